/*
 * Turns the command line or the STATIONCTL_STATION variable into an open transport, and a
 * session's end into an exit status. add_station_options ties the options to a StationOptions and
 * stores the app in it, so that after parsing open_station can ask which of them were really
 * given. A station option on the command line keeps the variable from being read at all. After the
 * session, finish_session replaces the general connection status with the more exact one that the
 * session or the transport recorded.
 */
#include "tools/stationctl/station_options.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace stationctl {
namespace {

constexpr const char* kGroup = "Reaching the station";

// Counts appearances on the command line, so an option given with its default value still counts
// as chosen, which comparing values would not show. Without an app nothing counts as given.
bool given(const StationOptions& o, const char* name) {
    return o.app && o.app->get_option(name)->count() > 0;
}

// "WORDS,REST": the part before the first comma, and after it.
std::pair<std::string, std::string> split_comma(std::string_view text) {
    // Only the first comma splits: "a,b,c" gives "a" and "b,c".
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return {std::string(text), ""};
    return {std::string(text.substr(0, comma)), std::string(text.substr(comma + 1))};
}

// Fills the options from STATIONCTL_STATION; false (with `error`) when it makes no sense.
bool from_environment(StationOptions& o, const std::string& value, std::string& error) {
    // Cut at the first colon only, since the rest may hold more: "usb:1234:5678,S1" gives the kind
    // "usb", the selector "1234:5678" and the serial number "S1".
    const size_t colon = value.find(':');
    const std::string kind = value.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : value.substr(colon + 1);
    if (kind == "socket" && !rest.empty()) {
        auto [command, data] = split_comma(rest);
        o.socket = command;
        // Without a second path the data socket keeps the value it had.
        if (!data.empty()) o.data_socket = data;
        return true;
    }
    if (kind == "serial" && !rest.empty()) {
        auto [port, baud] = split_comma(rest);
        o.serial = port;
        if (!baud.empty()) {
            char* end = nullptr;
            const unsigned long rate = std::strtoul(baud.c_str(), &end, 10);
            // strtoul stops at the first character that is no digit, so "9600x" leaves `end` on
            // the x and is refused. The upper limit also keeps the cast to unsigned in range;
            // whether a port takes the rate is decided in open_serial_transport.
            if (*end != '\0' || rate == 0 || rate > 100000000) {
                error = "baud \"" + baud + "\" is no number";
                return false;
            }
            o.baud = static_cast<unsigned>(rate);
        }
        return true;
    }
    // Unlike the other kinds, this one may stand without a rest: both the selector and the serial
    // number are then empty.
    if (kind == "usb") {
        auto [selector, serial] = split_comma(rest);
        o.use_usb = true;
        o.usb = selector;
        o.usb_serial = serial;
        return true;
    }
    error =
        "\"" + value + "\" names no path (socket:PATH, serial:PORT[,BAUD] or usb:[ID][,SERIAL])";
    return false;
}

}  // namespace

void add_station_options(CLI::App& app, StationOptions& o) {
    o.app = &app;
    auto* socket =
        app.add_option("-s,--socket", o.socket, "socket of USB endpoint 0 (a simulated station)")
            ->capture_default_str()
            ->group(kGroup);
    app.add_option("--data-socket", o.data_socket, "socket of USB endpoint 1 (file upload)")
        ->capture_default_str()
        ->group(kGroup);
    auto* serial =
        app.add_option("--serial", o.serial,
                       "a station's serial port (the terminal channel), e.g. /dev/ttyUSB0")
            ->group(kGroup);
    app.add_option("--baud", o.baud, "the serial port's rate")
        ->capture_default_str()
        ->group(kGroup);
    // The value is optional, so --usb can stand alone; open_station therefore goes by the option's
    // presence and not by its text.
    auto* usb = app.add_option("--usb", o.usb,
                               "a station on USB: by VID:PID (hex; default the station's own), or "
                               "by port path BUS-PORT[.PORT...]")
                    ->expected(0, 1)
                    ->group(kGroup);
    app.add_option("--usb-serial", o.usb_serial,
                   "of several stations on USB, the one with this serial number")
        ->group(kGroup);
    // Together these two lines make --usb, --serial and --socket exclude one another, so at most
    // one way to the station is named.
    serial->excludes(usb);
    socket->excludes(serial)->excludes(usb);
    app.footer(
        "The station: --usb, --serial or the simulated station's sockets (default); "
        "scripts may name it in STATIONCTL_STATION (socket:PATH[,DATA_PATH], "
        "serial:PORT[,BAUD], usb:[VID:PID|BUS-PORT][,SERIAL]). Over --serial answers are "
        "the terminal's lines; the project commands and addfile need USB.");
    // Once every subcommand is there: what datalog does on the serial port.
    app.preparse_callback([&app](size_t) {
        // The filter makes get_subcommands search the registered subcommands; without an argument
        // it would list only those already parsed, and none are at this point.
        const auto is_datalog = [](CLI::App* a) { return a->get_name() == "datalog"; };
        for (CLI::App* sub : app.get_subcommands(is_datalog))
            sub->footer(
                "Over --serial the limit-test lines are read from the terminal, where the "
                "station writes them too; the ready handshake and the end of a run need USB, "
                "so there every record is of run 1 and -n is refused.");
    });
}

// Returns null after printing the reason, with `status` set for the exit; `status` has no meaning
// when a transport is returned.
std::unique_ptr<Transport> open_station(StationOptions& o, int timeout_ms, int& status) {
    const bool chosen = given(o, "--socket") || given(o, "--data-socket") || given(o, "--serial") ||
                        given(o, "--usb") || given(o, "--usb-serial");
    // --usb-serial alone is enough to choose USB, with no selector given.
    if (given(o, "--usb") || given(o, "--usb-serial")) o.use_usb = true;
    std::string error;
    if (!chosen) {
        const char* env = std::getenv("STATIONCTL_STATION");
        // An unset or empty variable is no error: the options keep their defaults, which lead to
        // the sockets.
        if (env && *env && !from_environment(o, env, error)) {
            std::fprintf(stderr, "stationctl: STATIONCTL_STATION: %s\n", error.c_str());
            status = kExitUsage;
            return nullptr;
        }
    }
    std::unique_ptr<Transport> transport;
    // Set beforehand for the socket path, whose function reports no status; the serial one puts
    // its own in place when it fails.
    status = kExitConnection;
    if (o.use_usb) {
        transport = open_usb_transport(o.usb, o.usb_serial, timeout_ms, error, status);
    } else if (!o.serial.empty()) {
        transport = open_serial_transport(o.serial, o.baud, timeout_ms, error, status);
    } else {
        transport = connect_socket_transport(o.socket, o.data_socket, error, timeout_ms);
    }
    if (!transport)
        std::fprintf(stderr, "stationctl: cannot reach the station: %s\n", error.c_str());
    return transport;
}

// Stops a subcommand the terminal channel cannot serve before anything is sent, with a message
// that names the way out. A datalog passes there as long as it need not count runs.
bool channel_serves(const Transport& transport, const std::string& subcommand,
                    bool datalog_counts_runs) {
    if (transport.channel() != Channel::Terminal) return true;
    if (subcommand == "addfile" || subcommand == "deploy" || subcommand == "ls" ||
        subcommand == "rm") {
        std::fprintf(stderr,
                     "stationctl: %s needs the USB path (--usb): the serial port's terminal "
                     "channel has no project commands and no file upload\n",
                     subcommand.c_str());
        return false;
    }
    if (subcommand == "datalog" && datalog_counts_runs) {
        std::fprintf(stderr,
                     "stationctl: datalog -n needs the USB path (--usb): on the serial port "
                     "the end of a run is not sent, so runs cannot be counted\n");
        return false;
    }
    return true;
}

int finish_session(int status, const Session& session, const Transport& transport) {
    // Looked at first, because a bad frame also closes the session: the mode then returns
    // kExitConnection, which would read as a lost station.
    if (!session.protocol_error().empty()) {
        std::fprintf(stderr, "stationctl: %s\n", session.protocol_error().c_str());
        return kExitProtocol;
    }
    // kExitUsage has the same value, 2, so the recorded failure tells them apart: a line refused
    // before sending leaves failure() empty, and its status passes through unchanged.
    if (status == kExitConnection && !transport.failure().empty()) {
        std::fprintf(stderr, "stationctl: %s\n", transport.failure().c_str());
        return transport.failure_status();
    }
    return status;
}

}  // namespace stationctl
