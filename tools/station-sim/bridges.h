// station-sim's bridges to the outside: the USB endpoints as Unix sockets, the serial line
// as a pty, the live operator control and the front panel for a browser.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/serial_pty_bridge.h"
#include "sim/station_board.h"
#include "sim/usb_socket_bridge.h"
#include "tools/station-sim/operator_control.h"
#include "tools/station-sim/options.h"
#include "tools/station-sim/web/front_panel.h"
#include "tools/station-sim/web/web_server.h"

namespace stationsim {

class Bridges {
public:
    // Opens every bridge the options name. 0 when all are up; otherwise the exit status,
    // with station-sim's line about it written (what is open already closes again).
    int open(sim::StationBoard& hw, const Options& options);
    // Says where each bridge is, one line each.
    void announce() const;
    // The station program has returned.
    void station_ended();
    // The paths the bridges made (sockets, the pty link), for a stop that cannot wait for
    // their own tear-down.
    const std::vector<std::string>& made_paths() const { return made_; }

private:
    std::unique_ptr<sim::UsbSocketBridge> usb_;
    std::unique_ptr<sim::SerialPtyBridge> pty_;
    std::unique_ptr<ControlSocket> control_;
    std::unique_ptr<web::FrontPanel> front_panel_;
    std::unique_ptr<web::WebServer> web_;
    std::vector<std::string> made_;
    Options options_;
};

}  // namespace stationsim
