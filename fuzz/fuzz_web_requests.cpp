// The front panel's HTTP server with any requests, each answered through the server's
// own checks and routes without a socket: the server answers each well-formed request
// with a status line and never fails inside itself (500), and an action it may take (a
// JSON object naming one short line, for a loopback host, with the page's own Origin or
// none) is taken. The board beside it is pumped by its own thread, as in station-sim (an
// action waits for the pump that hands it over); the station does not run, so actions end
// in the board's queues, which that thread empties.
// The first byte picks a route (bits 0-5) and whether the request carries the page's
// Origin (bit 6); the rest, cut at 0xFF, is the query, the content type, the host and the
// body. With bit 7 set the rest is the request's head as it is (the blank line follows).
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "sim/station_board.h"
#include "tools/station-sim/web/front_panel.h"
#include "tools/station-sim/web/web_server.h"

namespace {

using fuzzsupport::Fail;
using stationsim::web::FrontPanel;
using stationsim::web::WebServer;

struct Route {
    const char* method;
    const char* path;
    const char* field;  // an action's field; nullptr for reading routes
    size_t limit;       // its longest line
    bool sends;         // the action is a line sent on (always taken, unlike a control line)
};
// Every route but the event stream, which stays open; the pictures are few and slow.
constexpr Route kRoutes[] = {
    {"GET", "/", nullptr, 0, false},
    {"GET", "/panel.js", nullptr, 0, false},
    {"GET", "/api/state", nullptr, 0, false},
    {"GET", "/api/trace", nullptr, 0, false},
    {"GET", "/api/font", nullptr, 0, false},
    {"GET", "/api/panel.png", nullptr, 0, false},
    {"GET", "/api/display.png", nullptr, 0, false},
    {"GET", "/api/host", nullptr, 0, false},
    {"GET", "/api/nothing", nullptr, 0, false},
    {"POST", "/api/control", "line", 255, false},
    {"POST", "/api/host", "command", 1023, true},
    {"POST", "/api/terminal", "line", 255, true},
    {"PUT", "/api/host", nullptr, 0, false},
};

// A board with its front panel and web server, and the thread that pumps them.
class Panel {
public:
    Panel() {
        FrontPanel::Options options;
        options.trace = false;
        // The lists the state carries are kept short: every state read writes them out,
        // and with station-sim's lengths a process's reads slow down as they fill.
        options.serial_keep = 16;
        options.frames_keep = 16;
        options.datalog_keep = 16;
        panel_ = std::make_unique<FrontPanel>(hw_, options);
        panel_->pump(true);
        server_ = std::make_unique<WebServer>(*panel_, stationsim::web::WebAddress{"127.0.0.1", 0});
        if (!server_->ok()) Fail("the web server did not start");
        board_ = std::thread([this] {
            while (!stop_) {
                hw_.board.spend_ns(1000000);
                panel_->pump();  // at once when an action waits
                hw_.usb0.drop_queued();
                hw_.serial.drop_received();
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    ~Panel() {
        stop_ = true;
        board_.join();
        server_.reset();
        panel_.reset();
    }
    std::string respond(std::string_view request) { return server_->respond(request); }

private:
    sim::StationBoard hw_;
    std::unique_ptr<FrontPanel> panel_;
    std::unique_ptr<WebServer> server_;
    std::thread board_;
    std::atomic<bool> stop_{false};
};

// The status of an answer, or -1 when it does not start with an HTTP status line.
int status_of(std::string_view answer) {
    if (answer.size() < 12 || answer.substr(0, 9) != "HTTP/1.1 ") return -1;
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return -1;
        status = status * 10 + (answer[i] - '0');
    }
    return status;
}

bool one_line(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Printable ASCII, blanks too when `blanks`: what a header may hold.
bool printable(std::string_view s, bool blanks) {
    for (const unsigned char c : s)
        if (c > 0x7E || c < (blanks ? 0x20 : 0x21)) return false;
    return true;
}

// What a query may hold unescaped. A second "?" is legal in a URL, but the HTTP library
// refuses such a target (400) before any route sees it; the page escapes its queries.
bool query_text(std::string_view s) {
    for (const unsigned char c : s)
        if (!std::isalnum(c) && std::string_view("-._~!$&'()*+,;=:@/%").find(static_cast<char>(c)) ==
                                    std::string_view::npos)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192) return -1;
    static Panel* panel = new Panel();  // lives as long as the process
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (data[0] & 0x80) {
        const int status = status_of(panel->respond(std::string(input.substr(1)) + "\r\n\r\n"));
        if (status == 500) Fail("the server failed inside itself");
        return 0;
    }
    const Route& route = kRoutes[(data[0] & 0x3F) % std::size(kRoutes)];
    const bool with_origin = data[0] & 0x40;
    std::vector<std::string> parts = fuzzsupport::Split(input.substr(1), '\xFF', 4);
    parts.resize(4);
    const std::string& query = parts[0];
    const std::string type = parts[1].empty() ? "application/json" : parts[1];
    const std::string host = parts[2].empty() ? "127.0.0.1" : parts[2];
    const std::string& body = parts[3];
    const bool well_formed = query_text(query) && printable(type, true) &&
                             printable(host, false) && host.find(':') == std::string::npos;
    const std::string request =
        std::string(route.method) + " " + route.path + (query.empty() ? "" : "?" + query) +
        " HTTP/1.1\r\nHost: " + host + (with_origin ? "\r\nOrigin: http://" + host : "") +
        "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const std::string answer = panel->respond(request);
    const int status = status_of(answer);
    if (status == 500) Fail("the server failed inside itself");
    if (!well_formed) return 0;
    if (status < 0) {
        std::fprintf(stderr, "%s\n--- answered (%zu bytes):\n%s\n", request.c_str(), answer.size(),
                     answer.c_str());
        Fail("a well-formed request got no status line");
    }

    // An action for a loopback host, as JSON, naming one short line: taken.
    if (!route.sends || (host != "127.0.0.1" && host != "localhost") || type != "application/json")
        return 0;
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return 0;
    const auto it = j.find(route.field);
    if (it == j.end() || !it->is_string()) return 0;
    const std::string line = it->get<std::string>();
    if (line.size() > route.limit || !one_line(line)) return 0;
    if (status != 200) {
        std::fprintf(stderr, "%s %s: %d\n%s\n", route.method, route.path, status, answer.c_str());
        Fail("an action the server may take was refused");
    }
    return 0;
}
