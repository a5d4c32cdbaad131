// The front panel in a browser: an HTTP server beside the station that serves the page
// (built into station-sim), a small JSON API for state and actions, a live event stream
// (server-sent events) and the panel's pictures as PNG.
//
//   GET  /                      the page (and /panel.css, /panel.js)
//   GET  /api/state             the whole state as JSON
//   GET  /api/events            the state, then every change, as "update" events
//   GET  /api/display.png       the display's text, /api/framebuffer.png its frame buffer
//   GET  /api/panel.png?w=&h=   the panel under test, scaled down to fit w x h
//   GET  /api/flicker.png       the last flicker values; /api/screenshot.png everything
//   GET  /api/trace?filter=&limit=   the last trace events whose line has every word
//   GET  /api/font              the display font's glyphs of printable ASCII
//   POST /api/control  {"line": "press start"}   an operator action (as the control socket)
//   POST /api/host     {"command": "version"}    a command frame on USB endpoint 0
//   POST /api/terminal {"line": "version"}       a line on the serial line
//
// The server's threads read only what the board publishes (FrontPanel) and hand actions
// over; the station's thread never waits for them. It answers on loopback unless told
// otherwise; there it takes only requests that name a loopback host, and actions only as
// JSON, so that other web pages the browser shows cannot drive the station.
#pragma once

#include <memory>
#include <string>

#include "tools/station-sim/web/front_panel.h"

namespace stationsim::web {

struct WebAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
};
// "PORT", "HOST:PORT" or "[V6]:PORT"; false with `error` set when it is none of them.
bool parse_web_address(const std::string& text, WebAddress& out, std::string& error);

class WebServer {
public:
    WebServer(FrontPanel& panel, const WebAddress& address);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool ok() const;
    const std::string& error() const;
    int port() const;
    // The page's address, e.g. "http://127.0.0.1:8080/".
    std::string url() const;
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace stationsim::web
