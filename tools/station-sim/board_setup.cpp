/*
 * Turns the parsed options into a simulated board that is ready to run. set_up_board applies them
 * in order (models, FPGA words, jig, analogue inputs, faults, trace, timed actions) and stops at
 * the first one it cannot apply, leaving the reason in `error` and the earlier ones in force.
 * add_fault translates a device name into the node path that keys the fault maps. print_banner
 * stands apart: it registers a ticker that watches the screen while the station runs.
 */
#include "tools/station-sim/board_setup.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "hw/device_nodes.h"
#include "sim/fpga_ident.h"
#include "sim/model_sets.h"

namespace stationsim {
namespace {

// What each model keeps of its past in a session (items, or bytes of a byte record).
constexpr size_t kHistoryLimit = 1 << 16;
// Nanoseconds in a millisecond: options give milliseconds, the clock and schedule() count
// nanoseconds.
constexpr uint64_t kMs = 1000000;
// print_banner searches the screen for this text, so the banner stays unprinted if the station
// words it differently.
constexpr const char* kReadyText = "***Turn on Key_Opt0 to return main menu";

// Device names for --fault, and the node each stands for.
const std::map<std::string, std::string>& device_names() {
    static const std::map<std::string, std::string> names = {
        {"mem", hw::kMemNode},
        {"serial", hw::kSerialNode},
        {"usb0", hw::kUsbNodes[0]},
        {"usb1", hw::kUsbNodes[1]},
        {"lcd", hw::kLcdNode},
        {"keyled", hw::kKeyLedNode},
        {"encoder", hw::kEncoderNode},
        {"fpga", hw::kFpgaNode},
    };
    return names;
}

// "DEVICE" or "DEVICE:KIND" into the board's faults.
bool add_fault(sim::Faults& faults, const std::string& spec, std::string& error) {
    // "serial:read" splits into "serial" and "read". Without a colon the whole text is the device
    // and the kind is "open".
    const size_t colon = spec.find(':');
    const std::string device = spec.substr(0, colon);
    const std::string kind = colon == std::string::npos ? "open" : spec.substr(colon + 1);
    std::string path = device;
    auto named = device_names().find(device);
    // A node path may be given in place of a short name; the loop below accepts it when it is one
    // of the map's nodes.
    if (named != device_names().end()) path = named->second;
    bool known = false;
    for (const auto& [name, node] : device_names()) known = known || node == path;
    if (!known) {
        error = "no such device: " + device;
        return false;
    }
    // Each kind has its own map keyed by node path, so several faults on one device add up.
    if (kind == "open")
        faults.open_errno[path] = ENODEV;
    else if (kind == "mmap")
        faults.map_errno[path] = ENOMEM;
    else if (kind == "ioctl")
        faults.ioctl_errno[path] = EIO;
    else if (kind == "read")
        faults.read_errno[path] = EIO;
    else if (kind == "write")
        faults.device_write_errno[path] = EIO;
    else {
        error = "no such fault: " + kind + " (open, mmap, ioctl, read, write)";
        return false;
    }
    return true;
}

}  // namespace

bool set_up_board(sim::StationBoard& hw, const Options& o, TraceFile& trace, std::string& error) {
    hw.board.set_root(o.root);
    // The test program's models first, so that --adc and the other options override them.
    sim::ModelOptions model_options;
    for (const std::string& w : o.model_words) {
        if (!sim::add_model_option(model_options, w)) {
            error = "--model " + w + ": KEY=VALUE expected";
            return false;
        }
    }
    if (!sim::attach_model_set(hw, STATION_TEST_PROGRAM_NAME, model_options, error)) {
        error = "--model: " + error;
        return false;
    }
    hw.fpga_ident.set(o.fpga_id_first, o.fpga_id_second);
    hw.analog.set_jig(o.jig_present);
    hw.analog.seed_noise(o.noise_seed);
    for (const std::string& a : o.adc_sources) {
        if (!hw.analog.set_source_text(a)) {
            error = "--adc " + a +
                    ": INPUT=VOLTS, INPUT=raw:CODE, INPUT=noise:MEAN:AMPLITUDE or "
                    "INPUT=dac:CHANNEL[:GAIN[:OFFSET]] expected";
            return false;
        }
    }
    for (const std::string& f : o.faults) {
        if (!add_fault(hw.faults(), f, error)) {
            error = "--fault: " + error;
            return false;
        }
    }

    hw.trace().set_keep(false);  // nobody reads it in memory; a long session must not grow
    hw.board.set_history_limit(kHistoryLimit);  // the models' records too
    if (!o.trace_file.empty()) {
        trace.reset(std::fopen(o.trace_file.c_str(), "w"));
        if (!trace) {
            error = o.trace_file + ": " + std::strerror(errno);
            return false;
        }
        // The board gets only the raw pointer; the caller's `trace` owns the file and must stay
        // open while the board can still write events.
        hw.trace().set_sink(trace.get());
        hw.trace().set_record_reads(o.trace_reads);
    }

    for (const auto& a : o.actions) schedule(hw, a.action, a.at_ms * kMs);
    // 0 means no timed stop. The value may have a fraction: 0.5 ms becomes 500000 ns. Key 3 is
    // Key_Opt0.
    if (o.stop_after_ms > 0) {
        const Action quit{Action::Kind::Quit, 3};
        schedule(hw, quit, static_cast<uint64_t>(o.stop_after_ms * 1e6));
    }
    return true;
}

void print_banner(sim::StationBoard& hw, const std::string& banner) {
    // The ticker outlives this call, so its state is shared by pointer. The screen and clock are
    // held by reference and must live as long as the ticker.
    auto text = std::make_shared<std::string>(banner);
    auto shown = std::make_shared<bool>(false);
    auto looked_ns = std::make_shared<uint64_t>(0);
    sim::LcdModel& lcd = hw.lcd;
    sim::VirtualClock& clock = hw.clock();
    // Tickers run at every register access: look at the screen once a millisecond.
    hw.board.add_ticker([text, shown, looked_ns, &lcd, &clock] {
        // With looked_ns starting at 0, the first look comes once the clock reaches 1 ms.
        if (*shown || clock.now_ns() - *looked_ns < kMs) return;
        *looked_ns = clock.now_ns();
        if (!lcd.find(kReadyText)) return;
        *shown = true;
        std::fflush(stdout);
        std::fputs(text->c_str(), stdout);
        std::fflush(stdout);
    });
}

}  // namespace stationsim
