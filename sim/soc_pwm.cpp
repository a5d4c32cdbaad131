/*
 * Models two PWM timers and works out what their output pins carry. Stores only change registers
 * and the timers' loaded and running flags; output() computes the result on demand from those, the
 * clock dividers and port B's pin functions. update() compares that result with the last one shown
 * and traces a difference, so it has to be called after a store to either block, as
 * SocModel::store32() does.
 */
#include "sim/soc_pwm.h"

#include <cmath>
#include <cstdio>

#include "sim/soc_gpio.h"

namespace sim {

namespace {
constexpr uint32_t kBase = 0x51000000;
}

SocPwm::SocPwm(SocModel& soc) : SocBlock(soc, "pwm") {}

std::string SocPwm::Output::describe() const {
    char text[96];
    switch (kind) {
        case Input:
            return "input";
        case Static:
            std::snprintf(text, sizeof text, "static %d", level);
            return text;
        case Idle:
            std::snprintf(text, sizeof text, "timer idle %d", level);
            return text;
        case Pwm:
            std::snprintf(text, sizeof text, "pwm %.3f Hz duty %.3f%%", frequency_hz, duty_percent);
            return text;
    }
    return {};
}

SocPwm::Output SocPwm::output(int channel) const {
    Output out;
    const SocGpio& gpio = soc_.gpio();
    const uint32_t function = gpio.function('B', channel);
    if (function == 1) {
        out.kind = Output::Static;
        out.level = gpio.level('B', channel);
        return out;
    }
    if (function != 2) return out;  // input (or a reserved function): not driven
    const Timer& t = timers_.at(channel);
    // Channel 1 has its divider selector in TCFG1 bits 7..4 and its inverter flag in TCON bit 10;
    // channel 0 uses bits 3..0 and bit 2.
    const uint32_t selector = (tcfg1_ >> (4 * channel)) & 0xF;
    const bool inverter = (tcon_ >> (8 * channel + 2)) & 1u;
    // Selectors above 3 are not one of the four dividers, so even a running timer counts as idle
    // with them.
    if (!t.running || selector > 3) {
        out.kind = Output::Idle;
        out.level = inverter ? 1 : 0;
        return out;
    }
    out.kind = Output::Pwm;
    out.selector = selector;
    out.period = t.tcntb + 1;
    out.compare = t.tcmpb + 1;
    // With prescaler 0 and selector 0 the timer ticks at 50.7 MHz / 1 / 2 = 25.35 MHz; TCNTB 25349
    // makes a period of 25350 ticks, hence 1000 Hz. TCMPB 12674 then gives 12675 / 25350 = 50%
    // duty.
    const double timer_hz =
        SocModel::kPclkHz / ((tcfg0_ & 0xFF) + 1) / static_cast<double>(2u << selector);
    out.frequency_hz = timer_hz / out.period;
    // A compare value at or beyond the period holds the output high throughout, so duty stops at
    // 100%, or 0% once inverted.
    double duty = out.compare >= out.period ? 100.0 : 100.0 * out.compare / out.period;
    if (inverter) duty = 100.0 - duty;
    out.duty_percent = duty;
    return out;
}

void SocPwm::update() {
    for (int ch = 0; ch < 2; ++ch) {
        const Output now_out = output(ch);
        if (now_out == shown_[ch]) continue;
        // Stored before the trace check, so later comparisons stay right even while no trace wants
        // the text. The comparison covers all fields, so a change of duty alone is also an event.
        shown_[ch] = now_out;
        if (!board().trace().wanted()) continue;  // the text only for a trace that keeps it
        trace("tout", static_cast<uint64_t>(ch),
              now_out.kind == Output::Pwm ? static_cast<uint64_t>(std::lround(now_out.frequency_hz))
                                          : 0,
              now_out.describe());
    }
}

bool SocPwm::load(uint32_t address, uint32_t& value) {
    switch (address - kBase) {
        case 0x00:
            value = tcfg0_;
            return true;
        case 0x04:
            value = tcfg1_;
            return true;
        case 0x08:
            value = tcon_;
            return true;
        case 0x0C:
            value = timers_[0].tcntb;
            return true;
        case 0x10:
            value = timers_[0].tcmpb;
            return true;
        case 0x18:
            value = timers_[1].tcntb;
            return true;
        case 0x1C:
            value = timers_[1].tcmpb;
            return true;
        default:
            return false;
    }
}

bool SocPwm::store(uint32_t address, uint32_t value) {
    switch (address - kBase) {
        case 0x00:
            tcfg0_ = value;
            return true;
        case 0x04:
            tcfg1_ = value;
            return true;
        case 0x0C:
            timers_[0].tcntb = value;
            return true;
        case 0x10:
            timers_[0].tcmpb = value;
            return true;
        case 0x18:
            timers_[1].tcntb = value;
            return true;
        case 0x1C:
            timers_[1].tcmpb = value;
            return true;
        case 0x08:
            tcon_ = value;
            for (int ch = 0; ch < 2; ++ch) {
                const uint32_t field = (value >> (8 * ch)) & 0xF;
                Timer& t = timers_[ch];
                // Starting takes two stores: 0x2 in the timer's field marks it loaded but keeps it
                // stopped, then 0x9 (start and auto-reload) runs it. The loaded mark stays set, so
                // a stopped timer restarts with 0x9 alone. Buffer values are not copied here;
                // output() reads them directly, so a new TCNTB or TCMPB takes effect at the next
                // evaluation.
                if (field & 0x2) t.loaded = true;  // manual update: buffers into the counter
                // Starting needs a loaded counter; auto-reload keeps it running.
                t.running = (field & 0x1) && (field & 0x8) && t.loaded && !(field & 0x2);
                if (!(field & 0x1)) t.running = false;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace sim
