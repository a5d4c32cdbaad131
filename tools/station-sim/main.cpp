// station-sim: the station, with the test program it was built with, on the simulated
// board. The station's console is standard output; station-sim's own lines go to the
// error stream, each starting with "station-sim:".
//
//   station-sim --root build/run/root --usb-socket build/run/usb0.sock ...   (real time)
//   station-sim --virtual-time --root R --operator script.txt --trace t.txt
//   station-sim ctl press start       (the operator, live, through the control socket)
//   station-sim calibration > calibration.inf   (a calibration file for the board)
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/station_main.h"
#include "hw/device_nodes.h"
#include "sim/fpga_analog.h"
#include "sim/fpga_ident.h"
#include "sim/fpga_lines.h"
#include "sim/fpga_panel_bus.h"
#include "sim/model_sets.h"
#include "sim/serial_pty_bridge.h"
#include "sim/station_board.h"
#include "sim/usb_socket_bridge.h"
#include "tools/station-sim/error_tee.h"
#include "tools/station-sim/operator_control.h"
#include "tools/station-sim/web/web_server.h"

namespace {

// What each model keeps of its past in a session (items, or bytes of a byte record).
constexpr size_t kHistoryLimit = 1 << 16;

// Nanoseconds in a millisecond: actions are given in milliseconds, while the clock and schedule()
// count nanoseconds.
constexpr uint64_t kMs = 1000000;
// Only the ctl subcommand falls back to this path; the station itself opens a control socket only
// when --control names one.
constexpr const char* kDefaultControlSocket = "build/run/operator.sock";
// The banner ticker searches the screen for this text, so a change in the station's wording would
// keep the banner from printing.
constexpr const char* kReadyText = "***Turn on Key_Opt0 to return main menu";

// Counts SIGINT and SIGTERM together. It is atomic because the handler can run at any point while
// the ticker in main() reads it.
std::atomic<int> g_interrupts{0};

// Does nothing but count, since very little is allowed inside a signal handler; the ticker in
// main() prints the message and turns the key.
void on_interrupt(int) { g_interrupts.fetch_add(1); }

// `format` is used as a printf format and must hold exactly one %s. Text from the user belongs in
// `text`, where a percent sign is printed as it stands.
void note(const char* format, const std::string& text) {
    std::fprintf(stderr, "station-sim: ");
    std::fprintf(stderr, format, text.c_str());
    std::fprintf(stderr, "\n");
}

// Device names for --fault, and the node each stands for.
const std::map<std::string, std::string>& device_names() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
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
    // "usb0:write" splits into "usb0" and "write". Without a colon, substr takes the whole text as
    // the device and the kind becomes "open".
    const size_t colon = spec.find(':');
    const std::string device = spec.substr(0, colon);
    const std::string kind = colon == std::string::npos ? "open" : spec.substr(colon + 1);
    std::string path = device;
    auto named = device_names().find(device);
    // A short name is replaced by its node path. Other text is kept and passes the check below
    // only if it is itself one of the map's nodes.
    if (named != device_names().end()) path = named->second;
    bool known = false;
    for (const auto& [name, node] : device_names()) known = known || node == path;
    if (!known) {
        error = "no such device: " + device;
        return false;
    }
    // The kind picks the map and the errno the device will report. The maps are keyed by node
    // path, so "usb0:read" and "usb0:write" can both be in force.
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

// Reads a 32-bit number in any base strtoull detects: "16" and "0x10" both give 16, and "010"
// gives 8. `out` is left alone on failure.
bool parse_word(const std::string& text, uint32_t& out) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old value would look like a
    // failure here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Empty text must be refused by hand, as strtoull reads it as 0 with nothing left over. A
    // minus sign would wrap round to a large number. 0xFFFFFFFF is the largest value accepted.
    if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// `ok` tells only whether the file could be opened. An empty file also returns "", so a caller
// needs `ok` to tell the two apart.
std::string read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends one request to a running station-sim and prints the answer. Returns 0 for an answer, 1 for
// an answer that starts with "error:", and 2 when no answer came.
int run_ctl(const std::string& socket, const std::vector<std::string>& words, double timeout_s) {
    std::string line;
    std::vector<std::string> sent = words;
    // The station writes a screenshot where this shell means it.
    if (sent.size() == 2 && sent[0] == "screenshot") sent[1] = std::filesystem::absolute(sent[1]);
    // The words travel as one line with single spaces between them: "press" and "start" become
    // "press start".
    for (const std::string& w : sent) line += (line.empty() ? "" : " ") + w;
    std::string error;
    // The timeout goes over in whole milliseconds: the default of 5 seconds becomes 5000, and
    // 0.0004 would become 0.
    auto answer =
        stationsim::control_request(socket, line, static_cast<int>(timeout_s * 1000), error);
    if (!answer) {
        std::fprintf(stderr, "station-sim ctl: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", answer->c_str());
    return answer->rfind("error:", 0) == 0 ? 1 : 0;
}

}  // namespace

// Parses the command line, handles the two subcommands, and otherwise sets up the board and its
// bridges, runs the station and reports how it ended. The station starts only after every option
// has been applied; a failure before that returns 1 or 2. Objects already made are released by
// their destructors on each such return, so no branch has to clean up.
int main(int argc, char** argv) {
    CLI::App app{
        "The test station on the simulated board: the station runtime and its test program, "
        "with the host's USB endpoints as Unix sockets, the serial line as a pty and the "
        "operator's keys from a script or a control socket.\n"
        "Operator actions (script lines start with the station time in ms):\n"
        "  press KEY [HOLD_MS] | hold KEY | release KEY | switch continue on|off |\n"
        "  knob STEPS | quit      KEY: start continue halt opt0 key4 (or 0..4)\n"
        "The control socket also takes: jig present|absent, adc INPUT=SOURCE,\n"
        "and answers: screen, lamps, keys, time, help; screenshot FILE (with --web or\n"
        "--control) writes the whole front panel as a PNG file.\n"};
    app.set_help_flag("-h,--help", "this text");
    app.footer(
        "Examples:\n"
        "  station-sim --root build/run/root --usb-socket build/run/usb0.sock \\\n"
        "      --usb-data-socket build/run/usb1.sock --pty-link build/run/ttyS1 \\\n"
        "      --control build/run/operator.sock           (what make run starts)\n"
        "  station-sim ctl press start                     (START, live)\n"
        "  station-sim --virtual-time --root R --at '500 press start' --stop-after 2000 \\\n"
        "      --jig present --adc 3=1.5 --trace trace.txt (a scripted run, at full speed)\n"
        "Exit status: the station's, 0 when it ended through Key_Opt0 and 255 (-1) when its\n"
        "start-up failed; 1 when a socket or the pty link cannot be set up (a path taken by\n"
        "something else than a socket, or a link for --pty-link, is not replaced); 2 for\n"
        "wrong options.");

    std::string root = ".";
    bool virtual_time = false;
    std::string usb_socket, usb_data_socket, pty_link, control_socket, operator_script;
    std::vector<std::string> at_actions;
    std::string trace_file;
    bool trace_reads = false;
    std::vector<std::string> faults;
    std::string fpga_id;
    std::string jig = "absent";
    std::vector<std::string> adc_sources;
    uint32_t noise_seed = 1;
    double stop_after_ms = 0;
    std::string banner_file;
    std::vector<std::string> model_words;
    std::string web_address;

    app.add_option(
           "-r,--root", root,
           "station root: /usr/vqs and /usr/projects are ROOT/usr/vqs and ROOT/usr/projects")
        ->capture_default_str();
    app.add_flag("--virtual-time", virtual_time,
                 "station time runs only as the station spends it (as fast as the host can); "
                 "default: real time, idle waits sleep");
    // Clears the same variable that --virtual-time sets, so the two flags share one setting.
    app.add_flag(
        "--real-time", [&](int64_t) { virtual_time = false; },
        "station time follows the wall clock (default)");
    app.add_option("--usb-socket", usb_socket,
                   "Unix socket of USB endpoint 0 (command frames), for stationctl");
    app.add_option("--usb-data-socket", usb_data_socket,
                   "Unix socket of USB endpoint 1 (file upload)");
    app.add_option("--pty-link", pty_link,
                   "make the serial line a pty and put a symbolic link to it here (open it with "
                   "a terminal program that ends lines in a line feed, e.g. picocom --omap "
                   "crlf)");
    app.add_option("--control", control_socket,
                   "Unix socket of the live operator control (see 'ctl')");
    // The file check runs while the command line is parsed, so a missing script is refused before
    // any other work.
    app.add_option("--operator", operator_script, "operator script: one 'MS ACTION ...' per line")
        ->check(CLI::ExistingFile);
    app.add_option("--at", at_actions,
                   "one operator action at a station time, e.g. --at '500 press start'");
    app.add_option("--stop-after", stop_after_ms,
                   "switch Key_Opt0 on at this station time in ms (the station then ends)");
    app.add_option("--fault", faults,
                   "DEVICE[:KIND]: the device fails; DEVICE mem serial usb0 usb1 lcd keyled "
                   "encoder fpga, KIND open (default) mmap ioctl read write");
    // Parsing accepts only these two words, which is why a plain comparison with "present" is
    // enough further down.
    app.add_option("--jig", jig, "the test jig between station and panel: present or absent")
        ->check(CLI::IsMember({"present", "absent"}))
        ->capture_default_str();
    app.add_option("--adc", adc_sources,
                   "INPUT=SOURCE: what ADC input INPUT (0..32) reads; SOURCE is VOLTS, raw:CODE, "
                   "noise:MEAN:AMPLITUDE or dac:CHANNEL[:GAIN[:OFFSET]]; unset inputs read 0 V");
    app.add_option("--noise-seed", noise_seed, "seed of the noise sources")->capture_default_str();
    app.add_option("--fpga-id", fpga_id,
                   "FIRST,SECOND: the FPGA's identification words (registers 0x7F, 0x7E)");
    app.add_option("--trace", trace_file,
                   "write what the hardware saw to this file, one event a line");
    app.add_flag("--trace-reads", trace_reads, "trace register reads too (many)");
    app.add_option("--web", web_address,
                   "[ADDRESS:]PORT: the front panel for a browser on this port (on 127.0.0.1 "
                   "unless an address is named; 0: any free port)");
    std::string limits_file;
    app.add_option("--limits", limits_file,
                   "the product's limits file (label,low,high,unit): the front panel names "
                   "the limit a failed run broke")
        ->check(CLI::ExistingFile);
    app.add_option("--banner", banner_file,
                   "print this file's text once the information screen first shows")
        ->check(CLI::ExistingFile);

    auto* ctl =
        app.add_subcommand("ctl", "send one operator action or question to a running station-sim");
    std::string ctl_socket = kDefaultControlSocket;
    std::vector<std::string> ctl_words;
    double ctl_timeout_s = 5;
    ctl->add_option("-c,--control", ctl_socket, "the control socket")->capture_default_str();
    ctl->add_option("-t,--timeout", ctl_timeout_s, "seconds to wait for the answer")
        ->capture_default_str();
    ctl->add_option("words", ctl_words, "the action or question, e.g. press start")->required();

    auto* calibration = app.add_subcommand(
        "calibration", "print the calibration file that matches the simulated board (its "
                       "nominal scales: with it the station reads and sets volts)");

    // Null when the test program has no simulation models; the help text of --model then says so.
    const sim::ModelSet* models = sim::find_model_set(STATION_TEST_PROGRAM_NAME);
    app.add_option("--model", model_words,
                   std::string("KEY=VALUE: an option of the test program's simulation models") +
                       (models ? ":\n" + models->options_help : " (this one has none)"));

    // The macro returns from main() by itself, both for --help and for a command line that does
    // not parse.
    CLI11_PARSE(app, argc, argv);
    // A subcommand converts to true when it was given. Both are answered here, before a board
    // exists, so they open no sockets and start no station.
    if (*ctl) return run_ctl(ctl_socket, ctl_words, ctl_timeout_s);
    // fputs returns a negative number when writing fails, which becomes exit status 1.
    if (*calibration)
        return std::fputs(sim::FpgaAnalog::nominal_calibration_file().c_str(), stdout) < 0 ? 1 : 0;

    // Everything the script says, checked before the station starts.
    std::vector<stationsim::TimedAction> actions;
    std::string error;
    if (!operator_script.empty()) {
        bool ok = false;
        const std::string text = read_file(operator_script, ok);
        if (!ok || !stationsim::parse_script(text, actions, error)) {
            // `ok` tells which step failed: when the file was read, the parser's message applies,
            // otherwise the system's.
            note("%s", operator_script + ": " + (ok ? error : std::strerror(errno)));
            return 2;
        }
    }
    // Each --at text goes through the script parser into the same list, so both kinds of action
    // are scheduled by the one loop further down.
    for (const std::string& a : at_actions) {
        if (!stationsim::parse_script(a, actions, error)) {
            note("%s", "--at '" + a + "': " + error);
            return 2;
        }
    }
    // Without --fpga-id both words are passed to the board as 0.
    uint32_t id_first = 0, id_second = 0;
    if (!fpga_id.empty()) {
        // Split at the first comma. "0x10,16" gives 16 twice, while "1,2,3" leaves "2,3" as the
        // second word, which parse_word refuses.
        const size_t comma = fpga_id.find(',');
        if (comma == std::string::npos || !parse_word(fpga_id.substr(0, comma), id_first) ||
            !parse_word(fpga_id.substr(comma + 1), id_second)) {
            note("--fpga-id %s: two numbers FIRST,SECOND expected", fpga_id);
            return 2;
        }
    }

    // Line buffering lets each console line out as it ends, even into a pipe or a file. It must be
    // set before anything is written to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Declared before the bridges and the front panel that are built on it, so it is destroyed
    // after them.
    sim::StationBoard hw;
    hw.board.set_root(root);
    // The test program's models first, so that --adc and the other options override them.
    sim::ModelOptions model_options;
    // The words are gathered first because attach_model_set takes them together.
    for (const std::string& w : model_words) {
        if (!sim::add_model_option(model_options, w)) {
            note("--model %s: KEY=VALUE expected", w);
            return 2;
        }
    }
    if (!sim::attach_model_set(hw, STATION_TEST_PROGRAM_NAME, model_options, error)) {
        note("--model: %s", error);
        return 2;
    }
    hw.fpga_ident.set(id_first, id_second);
    hw.analog.set_jig(jig == "present");
    hw.analog.seed_noise(noise_seed);
    for (const std::string& a : adc_sources) {
        if (!hw.analog.set_source_text(a)) {
            note(
                "--adc %s: INPUT=VOLTS, INPUT=raw:CODE, INPUT=noise:MEAN:AMPLITUDE or "
                "INPUT=dac:CHANNEL[:GAIN[:OFFSET]] expected",
                a);
            return 2;
        }
    }
    // add_fault reports through the shared `error`, and the first bad --fault ends the start.
    for (const std::string& f : faults) {
        if (!add_fault(hw.faults(), f, error)) {
            note("--fault: %s", error);
            return 2;
        }
    }

    // fclose is the deleter, and unique_ptr does not call it for a null pointer, so a run without
    // --trace closes nothing.
    std::unique_ptr<FILE, int (*)(FILE*)> trace(nullptr, &std::fclose);
    hw.trace().set_keep(false);  // nobody reads it in memory; a long session must not grow
    hw.board.set_history_limit(kHistoryLimit);  // the models' records too
    if (!trace_file.empty()) {
        // Mode "w" empties an existing trace file as soon as it is opened.
        trace.reset(std::fopen(trace_file.c_str(), "w"));
        if (!trace) {
            note("%s", trace_file + ": " + std::strerror(errno));
            return 2;
        }
        // The board is given a bare pointer; `trace` stays the owner and keeps the file open
        // through the station's run.
        hw.trace().set_sink(trace.get());
        hw.trace().set_record_reads(trace_reads);
    }

    std::unique_ptr<sim::UsbSocketBridge> usb;
    if (!usb_socket.empty() || !usb_data_socket.empty()) {
        // One bridge serves both endpoints, so it needs both paths; naming just one is treated as
        // a wrong option.
        if (usb_socket.empty() || usb_data_socket.empty()) {
            note("%s", "--usb-socket and --usb-data-socket go together");
            return 2;
        }
        usb = std::make_unique<sim::UsbSocketBridge>(hw.usb0, hw.usb1, usb_socket, usb_data_socket);
        if (!usb->ok()) {
            note("USB bridge: %s", usb->error());
            // Status 1 stands for a socket or link that could not be set up, as the help text
            // says, while 2 stands for wrong options.
            return 1;
        }
        usb->on_note([](const std::string& text) { note("%s", text); });
    }
    std::unique_ptr<sim::SerialPtyBridge> pty;
    if (!pty_link.empty()) {
        pty = std::make_unique<sim::SerialPtyBridge>(hw.serial, pty_link);
        if (!pty->ok()) {
            note("serial pty: %s", pty->error());
            return 1;
        }
    }
    std::unique_ptr<stationsim::ControlSocket> control;
    // The control socket comes before the front panel because the panel's screenshot command is
    // added to it below.
    if (!control_socket.empty()) {
        control = std::make_unique<stationsim::ControlSocket>(hw, control_socket);
        if (!control->ok()) {
            note("control socket: %s", control->error());
            return 1;
        }
    }

    std::unique_ptr<stationsim::web::FrontPanel> front_panel;
    std::unique_ptr<stationsim::web::WebServer> web;
    // Either a page or a control socket is reason enough for a panel, since `ctl screenshot` works
    // without a page.
    if (!web_address.empty() || control) {
        stationsim::web::FrontPanel::Options options;
        options.trace = !web_address.empty();  // only the page shows the trace
        // Without a page only screenshots read the panel; an idle station stays quiet.
        if (web_address.empty()) options.wall_pace = std::chrono::milliseconds(1000);
        if (!limits_file.empty() &&
            !stationsim::web::load_limits(limits_file, options.limits, error)) {
            note("--limits: %s", error);
            return 2;
        }
        front_panel = std::make_unique<stationsim::web::FrontPanel>(hw, options);
        if (control) stationsim::web::add_screenshot_command(*control, *front_panel);
    }
    if (!web_address.empty()) {
        // An address that does not parse is refused before a server is made. The panel exists at
        // this point, because a web address alone is enough to make it.
        stationsim::web::WebAddress address;
        if (!stationsim::web::parse_web_address(web_address, address, error)) {
            note("--web: %s", error);
            return 2;
        }
        web = std::make_unique<stationsim::web::WebServer>(*front_panel, address);
        if (!web->ok()) {
            note("front panel: %s", web->error());
            return 2;
        }
    }

    // An action at 500 ms is scheduled at 500000000 ns of station time.
    for (const auto& a : actions) stationsim::schedule(hw, a.action, a.at_ms * kMs);
    // 0 means no timed stop. stop_after_ms is a double, so it is multiplied as one before the
    // cast: 1.5 ms becomes 1500000 ns. Key 3 is Key_Opt0.
    if (stop_after_ms > 0) {
        stationsim::Action quit{stationsim::Action::Kind::Quit, 3};
        stationsim::schedule(hw, quit, static_cast<uint64_t>(stop_after_ms * 1e6));
    }

    // The first Ctrl-C switches Key_Opt0 on, so the station ends as the operator would end
    // it; a second one ends station-sim at once.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Both signals share one handler and one counter, so a SIGINT followed by a SIGTERM counts as
    // two requests to stop.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sim::KeyLedModel& keys = hw.keyled;
    // The interrupt count is acted on here, at the station's next register access, where the
    // message and the key change run as ordinary code.
    hw.board.add_ticker([&keys] {
        // Static, so the count already handled survives from one run of the ticker to the next.
        static int seen = 0;
        const int n = g_interrupts.load();
        if (n == seen) return;
        seen = n;
        // Two signals that arrive between two runs end the program here without the key being
        // turned. std::_Exit runs no destructors and flushes no streams; 130 is the shell's usual
        // status for Ctrl-C, 128 + 2.
        if (n >= 2) std::_Exit(130);
        std::fprintf(stderr, "station-sim: Key_Opt0 on (Ctrl-C again to stop at once)\n");
        // The same key that --stop-after uses, so both ways of stopping look alike to the station.
        keys.set_key(3, true);
    });

    if (!banner_file.empty()) {
        bool ok = false;
        // The ticker outlives this block, so the text and its state are shared by pointer and
        // freed with the ticker.
        auto text = std::make_shared<std::string>(read_file(banner_file, ok));
        auto shown = std::make_shared<bool>(false);
        auto looked_ns = std::make_shared<uint64_t>(0);
        sim::LcdModel& lcd = hw.lcd;
        sim::VirtualClock& clock = hw.clock();
        // Tickers run at every register access: look at the screen once a millisecond.
        hw.board.add_ticker([text, shown, looked_ns, &lcd, &clock] {
            // Once shown, the banner costs one test per call. looked_ns starts at 0, so the first
            // look comes when the clock reaches 1 ms.
            if (*shown || clock.now_ns() - *looked_ns < kMs) return;
            *looked_ns = clock.now_ns();
            if (!lcd.find(kReadyText)) return;
            *shown = true;
            std::fflush(stdout);
            std::fputs(text->c_str(), stdout);
            std::fflush(stdout);
        });
    }

    // The comma operator joins both notes into one statement, so the `if` covers the two of them.
    if (usb)
        note("USB endpoint 0 on %s", usb_socket), note("USB endpoint 1 on %s", usb_data_socket);
    if (pty) note("serial line on %s", pty->device() + " (link " + pty_link + ")");
    if (control) note("operator control on %s", control_socket);
    // The address comes from the server and not from the option, since port 0 asks for any free
    // port.
    if (web) note("front panel on %s", web->url());
    hw.clock().set_real_time(!virtual_time);

    stationsim::ErrorStreamTee station_errors;
    // Blocks for the whole session; the tickers and scheduled actions do their work during this
    // call.
    const int status = Station_Main();
    // The station's last lines are collected here for the failure message below.
    const std::vector<std::string> reported = station_errors.stop();
    // Pushes out the rest of the station's console text before the closing notes go to the error
    // stream.
    std::fflush(stdout);
    if (front_panel) front_panel->station_ended();
    char when[64];
    // Milliseconds are shown as seconds with three decimals: 2500 becomes "2.500".
    std::snprintf(when, sizeof when, "%.3f", hw.clock().now_ms() / 1000.0);
    note("the station ended with status %s",
         std::to_string(status) + " after " + when + " s of station time");
    // Only the last line the station reported is quoted. With no line to quote, the branch below
    // offers the usual thing to check instead.
    if (status != 0 && !reported.empty())
        note("start-up failed: the station reported \"%s\"", reported.back());
    else if (status != 0)
        note("%s",
             "start-up failed: is --root a station root (usr/vqs/vqs.inf with "
             "[currentproject], usr/projects/<project>)?");
    // As the station's own exit: 0, or -1 (255) when start-up failed.
    return status;
}
