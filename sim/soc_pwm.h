// PWM timers 0 and 1 with their outputs TOUT0 (GPB0) and TOUT1 (GPB1).
// Registers: TCFG0 (prescaler 0 in bits 7..0, shared by timers 0 and 1), TCFG1 (4-bit
// divider selector per timer: 0..3 = 1/2..1/16), TCON (4-bit field per timer at bit 0 and
// bit 8: start, manual update, inverter, auto-reload), TCNTB/TCMPB of each timer.
// A timer runs once it has been loaded by a manual update and started with auto-reload;
// with its pin in the TOUT function it then produces
//   frequency = PCLK / (prescaler + 1) / 2^(selector + 1) / (TCNTB + 1)
//   duty      = (TCMPB + 1) / (TCNTB + 1), the high part of each period (inverter off).
// Trace: source "pwm", kind "tout" whenever an output changes: a = channel,
// b = frequency in Hz (rounded; 0 for a static or idle pin), data = a description.
#pragma once

#include <array>
#include <string>

#include "sim/soc.h"

namespace sim {

class SocPwm : public SocBlock {
public:
    explicit SocPwm(SocModel& soc);

    struct Output {
        enum Kind { Input, Static, Pwm, Idle } kind = Input;
        int level = 0;            // Static: the pin level; Idle: the timer output's rest level
        double frequency_hz = 0;  // Pwm
        double duty_percent = 0;  // Pwm
        uint32_t selector = 0;    // Pwm: TCFG1 divider selector
        uint32_t period = 0;      // Pwm: TCNTB + 1 timer ticks
        uint32_t compare = 0;     // Pwm: TCMPB + 1 timer ticks
        std::string describe() const;
        bool operator==(const Output&) const = default;
    };
    // What pin TOUT0/TOUT1 carries now.
    Output output(int channel) const;

    uint32_t tcfg0() const { return tcfg0_; }
    uint32_t tcfg1() const { return tcfg1_; }
    uint32_t tcon() const { return tcon_; }
    uint32_t tcntb(int channel) const { return timers_.at(channel).tcntb; }
    uint32_t tcmpb(int channel) const { return timers_.at(channel).tcmpb; }

    bool load(uint32_t address, uint32_t& value) override;
    bool store(uint32_t address, uint32_t value) override;
    // Re-evaluates both outputs and traces changes (after any timer or port B store).
    void update();

private:
    struct Timer {
        uint32_t tcntb = 0;
        uint32_t tcmpb = 0;
        bool loaded = false;
        bool running = false;
    };
    uint32_t tcfg0_ = 0;
    uint32_t tcfg1_ = 0;
    uint32_t tcon_ = 0;
    std::array<Timer, 2> timers_;
    std::array<Output, 2> shown_;
};

}  // namespace sim
