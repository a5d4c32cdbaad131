/*
 * Builds station-sim's connections to the outside from its options. Bridges::open checks the web
 * address and the limits file, then makes the USB sockets, the serial pty, the control socket, the
 * front panel and the web server, and returns an exit status at the first failure. The panel comes
 * after the control socket, which gets a screenshot command for it, and before the web server,
 * which is built on it. announce() is for use after a successful open().
 */
#include "tools/station-sim/bridges.h"

#include <chrono>

namespace stationsim {

int Bridges::open(sim::StationBoard& hw, const Options& o) {
    // Kept because announce() names the socket paths and the pty link from it.
    options_ = o;
    // A wrong address is a wrong option: found before any socket is made.
    web::WebAddress address;
    std::string error;
    if (!o.web_address.empty() && !web::parse_web_address(o.web_address, address, error)) {
        note("--web: " + error);
        return kExitUsage;
    }
    web::FrontPanel::Options options;
    if (!o.limits_file.empty() && !web::load_limits(o.limits_file, options.limits, error)) {
        note("--limits: " + error);
        return kExitUsage;
    }
    if (!o.usb_socket.empty()) {
        usb_ = std::make_unique<sim::UsbSocketBridge>(hw.usb0, hw.usb1, o.usb_socket,
                                                      o.usb_data_socket);
        if (!usb_->ok()) {
            note("USB bridge: " + usb_->error());
            return kExitCannotSetUp;
        }
        usb_->on_note([](const std::string& text) { note(text); });
        // Recorded only after ok(), so made_paths() lists no path of a bridge that failed.
        made_.push_back(o.usb_socket);
        made_.push_back(o.usb_data_socket);
    }
    if (!o.pty_link.empty()) {
        pty_ = std::make_unique<sim::SerialPtyBridge>(hw.serial, o.pty_link);
        if (!pty_->ok()) {
            note("serial pty: " + pty_->error());
            return kExitCannotSetUp;
        }
        made_.push_back(o.pty_link);
    }
    if (!o.control_socket.empty()) {
        control_ = std::make_unique<ControlSocket>(hw, o.control_socket);
        if (!control_->ok()) {
            note("control socket: " + control_->error());
            return kExitCannotSetUp;
        }
        made_.push_back(o.control_socket);
    }
    // The panel is needed by the page and by the control socket's screenshot command, so either
    // one is enough to make it.
    if (!o.web_address.empty() || control_) {
        options.trace = !o.web_address.empty();  // only the page shows the trace
        // Without a page only screenshots read the panel; an idle station stays quiet.
        if (o.web_address.empty()) options.wall_pace = std::chrono::milliseconds(1000);
        front_panel_ = std::make_unique<web::FrontPanel>(hw, options);
        if (control_) web::add_screenshot_command(*control_, *front_panel_);
    }
    if (!o.web_address.empty()) {
        // web_ is declared after front_panel_, so the server is destroyed before the panel it was
        // given.
        web_ = std::make_unique<web::WebServer>(*front_panel_, address);
        if (!web_->ok()) {
            // A port that is taken or may not be had: a socket that cannot be set up.
            note("front panel: " + web_->error());
            return kExitCannotSetUp;
        }
    }
    return 0;
}

void Bridges::announce() const {
    if (usb_) {
        note("USB endpoint 0 on " + options_.usb_socket);
        note("USB endpoint 1 on " + options_.usb_data_socket);
    }
    if (pty_) note("serial line on " + pty_->device() + " (link " + options_.pty_link + ")");
    if (control_) note("operator control on " + options_.control_socket);
    if (web_) note("front panel on " + web_->url());
}

void Bridges::station_ended() {
    if (front_panel_) front_panel_->station_ended();
}

}  // namespace stationsim
