/*
 * Keeps the control, data and pull-up registers of four ports and derives pin levels from them. A
 * store changes one register and then compares each pin's driven level with the one last shown,
 * recording differences and passing them to the listeners. A load of the data register computes
 * the levels afresh, mixing latch bits for outputs with outside levels for the rest.
 */
#include "sim/soc_gpio.h"

namespace sim {

namespace {
constexpr int kPins = 16;
}

SocGpio::SocGpio(SocModel& soc) : SocBlock(soc, "gpio") {
    // -1 marks a pin as not driven. With the default 0, a pin that first becomes an output at low
    // level would look unchanged and go unrecorded.
    for (auto& p : ports_) p.shown.fill(-1);
}

std::string SocGpio::pin_name(char port, int pin) {
    return std::string("GP") + port + std::to_string(pin);
}

int SocGpio::level(char port, int pin) const {
    if (auto d = driven(port, pin)) return *d;
    return static_cast<int>((ports_.at(index(port)).outside >> pin) & 1u);
}

std::optional<int> SocGpio::driven(char port, int pin) const {
    if (!is_output(port, pin)) return std::nullopt;
    return static_cast<int>((dat(port) >> pin) & 1u);
}

void SocGpio::set_input(char port, int pin, int level) {
    Port& p = ports_.at(index(port));
    if (level)
        p.outside |= 1u << pin;
    else
        p.outside &= ~(1u << pin);
}

void SocGpio::trace_levels(char port) {
    Port& p = ports_[index(port)];
    // The registers read once for all pins (as driven() reads them per pin).
    const uint32_t con = p.con;
    const uint32_t dat = p.dat;
    for (int pin = 0; pin < kPins; ++pin) {
        const bool output = ((con >> (2 * pin)) & 3u) == 1;
        const int now_level = output ? static_cast<int>((dat >> pin) & 1u) : -1;
        if (now_level == p.shown[pin]) continue;
        p.shown[pin] = now_level;
        // A pin that stops being an output is only remembered as -1, without event or listener
        // call; driving it again is then reported even at the same level as before.
        if (now_level < 0) continue;
        board().trace().record(now(), "pin", "level", pin_code(port, pin),
                               static_cast<uint64_t>(now_level), pin_name(port, pin));
        for (auto& listener : listeners_) listener(port, pin, now_level);
    }
}

bool SocGpio::load(uint32_t address, uint32_t& value) {
    const uint32_t rel = address - kBase;
    // Each port takes 16 bytes: 0x56000014 gives port 1, which is 'B' and ports_[0], and register
    // offset 4. Port 0 is rejected, and an address below the base wraps to a large number that
    // fails the range check.
    const uint32_t port = rel >> 4;
    if (port < 1 || port > 4 || (rel & 0xF) > 8) return false;
    const char name = static_cast<char>('A' + port);
    const Port& p = ports_[port - 1];
    switch (rel & 0xF) {
        case 0:
            value = p.con;
            return true;
        case 4: {
            uint32_t v = 0;
            // Bits 0 to 15 are pin levels; bits 16 to 31 have no pin and return what was last
            // stored.
            for (int pin = 0; pin < 32; ++pin)
                if (pin < kPins ? level(name, pin) : ((p.dat >> pin) & 1u)) v |= 1u << pin;
            value = v;
            return true;
        }
        case 8:
            value = p.up;
            return true;
        default:
            return false;
    }
}

bool SocGpio::store(uint32_t address, uint32_t value) {
    const uint32_t rel = address - kBase;
    const uint32_t port = rel >> 4;
    if (port < 1 || port > 4) return false;
    Port& p = ports_[port - 1];
    switch (rel & 0xF) {
        case 0:
            p.con = value;
            break;
        case 4:
            p.dat = value;
            break;
        case 8:
            p.up = value;
            break;
        default:
            return false;
    }
    trace_levels(static_cast<char>('A' + port));
    return true;
}

}  // namespace sim
