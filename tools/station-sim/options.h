// station-sim's command line: everything it was asked for, read and checked before the
// station starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/station-sim/operator_control.h"

namespace stationsim {

// station-sim's exit statuses beside the station's own (0 after Key_Opt0, 255 when it
// failed): a socket, the pty link, the web port or the station root cannot be had, wrong
// options, and a stop forced by a signal (128 + the signal's number).
constexpr int kExitCannotSetUp = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;

struct Options {
    std::string root = ".";
    bool virtual_time = false;
    std::string usb_socket, usb_data_socket, pty_link, control_socket;
    std::string web_address;
    std::string limits_file;  // the product's limits, for the front panel's failure reasons
    std::vector<TimedAction> actions;  // the operator script's and --at's
    double stop_after_ms = 0;
    std::string trace_file;
    bool trace_reads = false;
    std::vector<std::string> faults;  // DEVICE[:KIND]
    uint32_t fpga_id_first = 0, fpga_id_second = 0;
    bool jig_present = false;
    std::vector<std::string> adc_sources;  // INPUT=SOURCE
    uint32_t noise_seed = 1;
    std::string banner;  // the text itself
    bool banner_given = false;
    std::vector<std::string> model_words;  // KEY=VALUE
};

// Reads the command line. Returns an exit status when station-sim is done already (help,
// wrong options, the `ctl` subcommand), nullopt when the station is to run.
std::optional<int> parse_command_line(int argc, char** argv, Options& options);

// One line of station-sim's own on the error stream: "station-sim: TEXT".
void note(const std::string& text);

}  // namespace stationsim
