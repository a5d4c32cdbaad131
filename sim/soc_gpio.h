// GPIO ports B to E: GPxCON (2-bit function per pin: 0 input, 1 output, 2/3 the pin's
// peripheral function), GPxDAT (the data latch; a load reads the pin levels), GPxUP.
// A pin's level is what the latch drives while the pin is an output; an input pin reads the
// level applied from outside (set_input; 1 by default, as the pull-ups give).
// Trace: source "pin", kind "level", a = pin code (see pin_code), b = level, data = "GPD12",
// whenever an output pin's driven level changes or a pin becomes an output.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/soc.h"

namespace sim {

class SocGpio : public SocBlock {
public:
    explicit SocGpio(SocModel& soc);

    static constexpr uint32_t kBase = 0x56000000;  // GPACON; port B at +0x10, C +0x20, ...
    // Ports are named by their letter, 'B' to 'E'.
    uint32_t con(char port) const { return ports_.at(index(port)).con; }
    uint32_t dat(char port) const { return ports_.at(index(port)).dat; }
    uint32_t up(char port) const { return ports_.at(index(port)).up; }
    uint32_t function(char port, int pin) const { return (con(port) >> (2 * pin)) & 3u; }
    bool is_output(char port, int pin) const { return function(port, pin) == 1; }
    // The level on the pin: the latch when it is an output, the outside level otherwise.
    int level(char port, int pin) const;
    // The level the latch drives, or nothing when the pin is not an output.
    std::optional<int> driven(char port, int pin) const;
    void set_input(char port, int pin, int level);

    static uint32_t pin_code(char port, int pin) {
        return (static_cast<uint32_t>(port) << 8) | static_cast<uint32_t>(pin);
    }
    static std::string pin_name(char port, int pin);

    // Called whenever an output pin's driven level changes (as traced), for models that
    // follow a switched supply.
    using PinListener = std::function<void(char port, int pin, int level)>;
    void on_level(PinListener listener) { listeners_.push_back(std::move(listener)); }

    bool load(uint32_t address, uint32_t& value) override;
    bool store(uint32_t address, uint32_t value) override;

private:
    struct Port {
        uint32_t con = 0;
        uint32_t dat = 0;
        uint32_t up = 0;
        uint32_t outside = 0xFFFFFFFF;
        std::array<int, 32> shown{};  // last traced driven level, -1 = not driven
    };
    static size_t index(char port) { return static_cast<size_t>(port - 'B'); }
    void trace_levels(char port);
    std::array<Port, 4> ports_;
    std::vector<PinListener> listeners_;
};

}  // namespace sim
