/*
 * Reads the command line into Options and checks what can be checked before the station starts.
 * CLI11 fills the fields and a few local strings; scripts, timed actions, identification words and
 * the jig setting are then converted from those strings. The subcommands do their whole work here:
 * ctl sends a line to a running station over its control socket, and calibration prints a file.
 * The result is therefore either an exit status, with which the program should end, or nothing,
 * which means that the options are ready and the station can start.
 */
#include "tools/station-sim/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/fpga_analog.h"
#include "sim/model_sets.h"
#include "station_version.h"

namespace stationsim {
namespace {

// Where ctl looks when no socket is named. It is the path of the --control example in the footer,
// so keep the two alike.
constexpr const char* kDefaultControlSocket = "build/run/operator.sock";

// Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is octal 8 and "10" is ten.
// Values over 32 bits are refused rather than cut, and `out` is set only on success.
bool parse_word(const std::string& text, uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// False only when the file cannot be opened; an empty file gives an empty text. The caller reads
// errno after a failure, so nothing that could change it should come in between.
bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Exit status: 0 for an answer, 1 when the station answered with an error, 2 when no answer came.
int run_ctl(const std::string& socket, const std::vector<std::string>& words, double timeout_s) {
    std::string line;
    // A copy, because the screenshot path may be rewritten.
    std::vector<std::string> sent = words;
    // The station writes a screenshot where this shell means it.
    if (sent.size() == 2 && sent[0] == "screenshot") sent[1] = std::filesystem::absolute(sent[1]);
    // The words are joined with single blanks, the form in which the station splits them again:
    // "press" and "start" become "press start".
    for (const std::string& w : sent) line += (line.empty() ? "" : " ") + w;
    std::string error;
    // Whole milliseconds are passed on: 5 becomes 5000, 0.25 becomes 250, and anything finer is
    // cut off.
    auto answer = control_request(socket, line, static_cast<int>(timeout_s * 1000), error);
    if (!answer) {
        std::fprintf(stderr, "station-sim ctl: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", answer->c_str());
    // Searching backwards from position 0 tests only the beginning, so "error:" further into an
    // answer does not count as a failure.
    return answer->rfind("error:", 0) == 0 ? 1 : 0;
}

}  // namespace

void note(const std::string& text) { std::fprintf(stderr, "station-sim: %s\n", text.c_str()); }

// No value means go on and start the station; a value is the exit status to end with. Since `o` is
// filled step by step, it may be half set when a status is returned.
std::optional<int> parse_command_line(int argc, char** argv, Options& o) {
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
    app.set_version_flag("--version", "station-sim " STATION_SOFTWARE_VERSION,
                         "print the version and exit");
    app.footer(
        "Examples:\n"
        "  station-sim --root build/run/root --usb-socket build/run/usb0.sock \\\n"
        "      --usb-data-socket build/run/usb1.sock --pty-link build/run/ttyS1 \\\n"
        "      --control build/run/operator.sock           (what make run starts)\n"
        "  station-sim ctl press start                     (START, live)\n"
        "  station-sim --virtual-time --root R --at '500 press start' --stop-after 2000 \\\n"
        "      --jig present --adc 3=1.5 --trace trace.txt (a scripted run, at full speed)\n"
        "SIGINT or SIGTERM switches Key_Opt0 on; a station that has not ended half a second\n"
        "later (or a second signal) is stopped, its sockets and link removed.\n"
        "Exit status: the station's, 0 when it ended through Key_Opt0 and 255 (-1) when its\n"
        "start-up failed or it stopped on a failing device; 1 when the station root is in use\n"
        "by another station-sim, or a socket, the pty link or the web port cannot be set up (a\n"
        "path taken by something else than a socket, or a link for --pty-link, is not\n"
        "replaced, nor a socket a live program answers on); 2 for wrong options; 128 + N when\n"
        "signal N stopped it.");

    // These need more work than CLI11 does, so they are kept apart from `o` and converted after
    // parsing. CLI11 holds references to them, so they have to live until parse() has returned.
    std::string operator_script, fpga_id, jig = "absent", banner_file;
    std::vector<std::string> at_actions;

    app.add_option(
           "-r,--root", o.root,
           "station root: /usr/vqs and /usr/projects are ROOT/usr/vqs and ROOT/usr/projects")
        ->capture_default_str();
    app.add_flag("--virtual-time", o.virtual_time,
                 "station time runs only as the station spends it (as fast as the host can); "
                 "default: real time, idle waits sleep");
    app.add_flag(
        "--real-time", [&o](int64_t) { o.virtual_time = false; },
        "station time follows the wall clock (default)");
    app.add_option("--usb-socket", o.usb_socket,
                   "Unix socket of USB endpoint 0 (command frames), for stationctl");
    app.add_option("--usb-data-socket", o.usb_data_socket,
                   "Unix socket of USB endpoint 1 (file upload)");
    app.add_option("--pty-link", o.pty_link,
                   "make the serial line a pty and put a symbolic link to it here (open it with "
                   "a terminal program that ends lines in a line feed, e.g. picocom --omap "
                   "crlf)");
    app.add_option("--control", o.control_socket,
                   "Unix socket of the live operator control (see 'ctl')");
    // The file's existence is checked during parsing, so a missing script ends as a wrong option
    // before any of it is read.
    app.add_option("--operator", operator_script, "operator script: one 'MS ACTION ...' per line")
        ->check(CLI::ExistingFile);
    app.add_option("--at", at_actions,
                   "one operator action at a station time, e.g. --at '500 press start'");
    app.add_option("--stop-after", o.stop_after_ms,
                   "switch Key_Opt0 on at this station time in ms (the station then ends)");
    app.add_option("--fault", o.faults,
                   "DEVICE[:KIND]: the device fails; DEVICE mem serial usb0 usb1 lcd keyled "
                   "encoder fpga, KIND open (default) mmap ioctl read write");
    // IsMember lets only the two words through, which is why a single comparison is enough further
    // down.
    app.add_option("--jig", jig, "the test jig between station and panel: present or absent")
        ->check(CLI::IsMember({"present", "absent"}))
        ->capture_default_str();
    app.add_option("--adc", o.adc_sources,
                   "INPUT=SOURCE: what ADC input INPUT (0..32) reads; SOURCE is VOLTS, raw:CODE, "
                   "noise:MEAN:AMPLITUDE or dac:CHANNEL[:GAIN[:OFFSET]]; unset inputs read 0 V");
    app.add_option("--noise-seed", o.noise_seed, "seed of the noise sources")
        ->capture_default_str();
    app.add_option("--fpga-id", fpga_id,
                   "FIRST,SECOND: the FPGA's identification words (registers 0x7F, 0x7E)");
    app.add_option("--trace", o.trace_file,
                   "write what the hardware saw to this file, one event a line");
    app.add_flag("--trace-reads", o.trace_reads, "trace register reads too (many)");
    app.add_option("--web", o.web_address,
                   "[ADDRESS:]PORT: the front panel for a browser on this port (on 127.0.0.1 "
                   "unless an address is named; 0: any free port)");
    app.add_option("--limits", o.limits_file,
                   "the product's limits file (label,low,high,unit): the front panel names "
                   "the limit a failed run broke")
        ->check(CLI::ExistingFile);
    app.add_option("--banner", banner_file,
                   "print this file's text once the information screen first shows")
        ->check(CLI::ExistingFile);

    auto* ctl =
        app.add_subcommand("ctl", "send one operator action or question to a running station-sim");
    // Has to be set before the option is added, because capture_default_str() puts the value it
    // finds into the help text.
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

    // Null when the test program has no set of models. The option exists all the same, and its
    // help then says that there are none.
    const sim::ModelSet* models = sim::find_model_set(STATION_TEST_PROGRAM_NAME);
    // The words are only collected here; this function does not check them against the models.
    app.add_option("--model", o.model_words,
                   std::string("KEY=VALUE: an option of the test program's simulation models") +
                       (models ? ":\n" + models->options_help : " (this one has none)"));

    // CLI11 also reports --help and --version by throwing. app.exit() prints the text that belongs
    // to the case and gives 0 for these two, so they end the program with success instead of
    // starting the station.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help is no error; every wrong option is the one usage status, whatever CLI11's
        // own code for it.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    // The subcommands return before the checks below, so a mistake in, say, an --at action is not
    // reported when ctl is used.
    if (*ctl) return run_ctl(ctl_socket, ctl_words, ctl_timeout_s);
    // fputs gives a negative value when writing fails, which becomes status 1.
    if (*calibration)
        return std::fputs(sim::FpgaAnalog::nominal_calibration_file().c_str(), stdout) < 0 ? 1 : 0;

    // Everything the script says, checked before the station starts.
    std::string error;
    if (!operator_script.empty()) {
        std::string text;
        // Kept because the message depends on it: an unreadable file is explained by errno, a
        // readable but wrong one by the parser's text with its line number.
        const bool read = read_file(operator_script, text);
        if (!read || !parse_script(text, o.actions, error)) {
            note(operator_script + ": " + (read ? error : std::strerror(errno)));
            return kExitUsage;
        }
    }
    // Each --at is parsed as a script of its own and added after the actions of the script file.
    // "500 press start" becomes a press of key 0 at 500 ms with the default hold of 100 ms.
    for (const std::string& a : at_actions) {
        if (!parse_script(a, o.actions, error)) {
            note("--at '" + a + "': " + error);
            return kExitUsage;
        }
    }
    if (!fpga_id.empty()) {
        // Split at the first comma: "0x10,32" gives 16 and 32. With a second comma the rest is no
        // longer a number, so parse_word refuses it.
        const size_t comma = fpga_id.find(',');
        if (comma == std::string::npos || !parse_word(fpga_id.substr(0, comma), o.fpga_id_first) ||
            !parse_word(fpga_id.substr(comma + 1), o.fpga_id_second)) {
            note("--fpga-id " + fpga_id + ": two numbers FIRST,SECOND expected");
            return kExitUsage;
        }
    }
    // Anything but "present" can only be "absent" here, the default included.
    o.jig_present = jig == "present";
    // A banner that cannot be read is no reason to stop: banner_given stays false and the start
    // goes on.
    if (!banner_file.empty()) o.banner_given = read_file(banner_file, o.banner);
    // The comparison is true when just one of the two is named; both or neither is accepted.
    if (o.usb_socket.empty() != o.usb_data_socket.empty()) {
        note("--usb-socket and --usb-data-socket go together");
        return kExitUsage;
    }
    // All checks passed: no exit status, so the caller goes on with `o`.
    return std::nullopt;
}

}  // namespace stationsim
