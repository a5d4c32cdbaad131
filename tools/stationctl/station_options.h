// The one set of options that says how every stationctl subcommand reaches the station:
// the simulated station's sockets (the default), a serial port or a USB device, also
// given by the environment variable STATIONCTL_STATION for scripts:
//
//   STATIONCTL_STATION=socket:PATH[,DATA_PATH]
//   STATIONCTL_STATION=serial:PORT[,BAUD]
//   STATIONCTL_STATION=usb:[VID:PID|BUS-PORT][,SERIAL]
//
// Options on the command line win over the variable.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "tools/stationctl/session.h"
#include "tools/stationctl/transport.h"

namespace stationctl {

struct StationOptions {
    std::string socket = kDefaultCommandSocket;
    std::string data_socket = kDefaultDataSocket;
    std::string serial;
    unsigned baud = 115200;
    std::string usb;  // VID:PID or BUS-PORT, empty for the station's own id
    std::string usb_serial;
    bool use_usb = false;
    CLI::App* app = nullptr;  // where the options were added, to see which were given
};

void add_station_options(CLI::App& app, StationOptions& options);

// Opens the path the options (or else STATIONCTL_STATION) name. nullptr, with the message
// printed and `status` set, when the station cannot be reached that way.
std::unique_ptr<Transport> open_station(StationOptions& options, int timeout_ms, int& status);

// Whether `subcommand` works on the transport's channel; prints why not when it does not.
bool channel_serves(const Transport& transport, const std::string& subcommand,
                    bool datalog_counts_runs);

// The exit status of a mode that has ended: when the session broke (station gone, no
// frames), says why and gives the status of that cause.
int finish_session(int status, const Session& session, const Transport& transport);

}  // namespace stationctl
