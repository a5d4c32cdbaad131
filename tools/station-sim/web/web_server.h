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
// over; the station's thread never waits for them.
//
// Who may ask: on a loopback address the server takes only requests whose Host names the
// loopback exactly ("localhost", a 127.x.y.z address or "[::1]", with or without a port;
// a request without Host, from an HTTP/1.0 tool, is taken), so that a name rebound to
// 127.0.0.1 reaches nothing. A request that carries an Origin must come from the page's
// own origin, "http://" and its Host; one without Origin comes from a tool such as curl
// and is taken. Actions take only a JSON body: a cross-site form cannot send one, and a
// cross-site script would need a CORS preflight, which this server never grants.
//
// What it holds: each connection has a thread of its own, up to `max_connections` (one
// more is answered 503 and closed); a request's header and body must arrive within
// `request_timeout` of its first byte and the next one within `idle_timeout`, or the
// connection is closed; a body is read only on the action routes, at most 16 KiB however
// it is framed (a longer one is answered 413, one that is read until the connection
// closes 411, and the connection is closed without reading the rest); at most
// `max_event_clients` event streams run at once (one more is answered 503), so the state
// and the actions keep answering while they run.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "tools/station-sim/web/front_panel.h"

namespace stationsim::web {

struct WebAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
};
// "PORT", "HOST:PORT" or "[V6]:PORT"; false with `error` set when it is none of them.
bool parse_web_address(const std::string& text, WebAddress& out, std::string& error);

// A Host header that names this machine's loopback: "localhost", a dotted quad in
// 127.0.0.0/8 or "[::1]", each with or without ":PORT".
bool is_loopback_host(std::string_view host);
// An Origin header that is the origin of a page served under `host` (a Host header):
// "http://" and the same name and port (80 when none is given).
bool is_same_origin(std::string_view origin, std::string_view host);

// What the server holds for its clients (see above); the defaults are station-sim's.
struct WebLimits {
    int max_connections = 256;   // served at once, event streams included
    int max_event_clients = 32;  // event streams at once
    std::chrono::milliseconds request_timeout{5000};  // a whole request, from its first byte
    std::chrono::milliseconds idle_timeout{5000};     // until the next request begins
    std::chrono::milliseconds write_timeout{5000};    // a client that reads nothing
};

class WebServer {
public:
    WebServer(FrontPanel& panel, const WebAddress& address, const WebLimits& limits = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool ok() const;
    const std::string& error() const;
    int port() const;
    // The page's address, e.g. "http://127.0.0.1:8080/".
    std::string url() const;
    void stop();
    // One whole request (request line, headers, body) through the routes without a socket,
    // and the response as sent; the event stream is not served this way.
    std::string respond(std::string_view request);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace stationsim::web
