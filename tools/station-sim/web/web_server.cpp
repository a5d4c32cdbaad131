#include "tools/station-sim/web/web_server.h"

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/station-sim/web/assets.h"
#include "tools/station-sim/web/picture.h"
#include "hw/usb_frames.h"

namespace stationsim::web {
namespace {

using nlohmann::json;

constexpr auto kActionTimeout = std::chrono::seconds(3);
constexpr auto kKeepAlive = std::chrono::seconds(10);
constexpr size_t kBodyLimit = 16384;
constexpr size_t kTerminalLineLimit = 255;
constexpr size_t kControlLineLimit = 255;
constexpr size_t kTraceLimit = 2000;

json state_json(const PanelState& s) {
    json j;
    j["version"] = s.version;
    j["time_ms"] = s.time_ms;
    j["wall_ms"] = s.wall_ms;
    j["ended"] = s.ended;
    j["lamps"] = s.lamps;
    j["keys"] = s.keys;
    j["knob"] = {{"value", s.knob}, {"min", s.knob_min}, {"max", s.knob_max}};
    j["jig"] = s.jig;
    j["display"] = {{"version", s.display_version},
                    {"rows", s.display ? s.display->rows : std::vector<std::string>{}}};
    j["panel"] = {{"version", s.panel_version},
                  {"lit", s.panel && s.panel->lit},
                  {"frames", s.panel ? s.panel->frames : 0},
                  {"width", s.panel ? s.panel->width : 0},
                  {"height", s.panel ? s.panel->height : 0}};
    j["flicker"] = {{"version", s.flicker_version},
                    {"values", s.flicker ? *s.flicker : std::vector<float>{}}};
    j["trace_seq"] = s.trace_seq;
    j["meter"] = {{"state", s.meter.state},
                  {"text", s.meter.text},
                  {"since_ms", s.meter.since_ms},
                  {"last_failure", s.meter.last_failure},
                  {"phase", s.meter.phase}};
    return j;
}

json serial_json(const SerialEntry& e) {
    static const char* const kinds[] = {"text", "note", "sent"};
    json j{{"seq", e.seq}, {"t_ms", e.t_ms}, {"kind", kinds[static_cast<int>(e.kind)]}};
    if (!e.text.empty() || e.kind != SerialEntry::Kind::Note) j["text"] = e.text;
    if (e.kind == SerialEntry::Kind::Note) j["tag"] = e.tag;
    if (e.value) j["value"] = *e.value;
    return j;
}

json frame_json(const HostFrame& f) {
    return {{"seq", f.seq},
            {"t_ms", f.t_ms},
            {"from", f.from_station ? "station" : "page"},
            {"text", f.text}};
}

json datalog_json(const DatalogEntry& d) {
    json j{{"seq", d.seq},
           {"t_ms", d.t_ms.value_or(0)},
           {"run", d.run},
           {"kind", formats::kind_name(d.kind)},
           {"line", shown_bytes(d.text)},
           {"label", shown_bytes(d.label)},
           {"unit", d.unit},
           {"value", shown_bytes(d.value)},
           {"verdict", datalog_verdict(d)}};
    if (d.min) j["min"] = *d.min;
    if (d.max) j["max"] = *d.max;
    if (d.count) j["count"] = *d.count;
    return j;
}

template <class T, class F>
json list_json(const std::vector<T>& items, F f) {
    json a = json::array();
    for (const T& i : items) a.push_back(f(i));
    return a;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void fail(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(dump(json{{"error", reason}}), "application/json");
}

bool loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" ||
           host.rfind("127.", 0) == 0;
}

// A cache of one picture per kind, by the version it shows.
class PictureCache {
public:
    template <class Make>
    std::string get(const std::string& key, uint64_t version, Make make) {
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = pictures_.find(key);
            if (it != pictures_.end() && it->second.first == version) return it->second.second;
        }
        std::string png = make();
        std::lock_guard<std::mutex> g(lock_);
        pictures_[key] = {version, png};
        return png;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::pair<uint64_t, std::string>> pictures_;
};

}  // namespace

bool parse_web_address(const std::string& text, WebAddress& out, std::string& error) {
    std::string host = "127.0.0.1", port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "[ADDRESS]:PORT expected";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    if (host.empty() || port.empty() || *end != '\0' || n < 0 || n > 65535) {
        error = "[ADDRESS:]PORT expected, PORT 0 to 65535 (0: any free port), not " + text;
        return false;
    }
    out.host = host;
    out.port = static_cast<int>(n);
    return true;
}

struct WebServer::Impl {
    FrontPanel& panel;
    WebAddress address;
    httplib::Server server;
    std::thread thread;
    std::string error;
    int port = -1;
    bool running = false;
    PictureCache pictures;

    Impl(FrontPanel& p, WebAddress a) : panel(p), address(std::move(a)) {}

    // Requests on a loopback server must name a loopback host (no other name can reach
    // it except through a rebinding of that name).
    bool host_allowed(const httplib::Request& req) const {
        if (!loopback(address.host)) return true;
        std::string host = req.get_header_value("Host");
        if (host.empty()) return true;  // HTTP/1.0 clients
        if (host[0] == '[') {
            host = host.substr(1, host.find(']') - 1);
        } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
            host = host.substr(0, colon);
        }
        return loopback(host);
    }

    std::shared_ptr<const PanelState> state_or_fail(httplib::Response& res) {
        auto s = panel.state();
        if (!s) fail(res, 503, "the station has not started yet");
        return s;
    }

    void png(httplib::Response& res, std::string bytes) {
        if (bytes.empty()) return fail(res, 500, "the picture could not be made");
        res.set_header("Cache-Control", "no-store");
        res.set_content(bytes, "image/png");
    }

    // The JSON body's one string field; fails the request when it is not there.
    std::optional<std::string> field(const httplib::Request& req, httplib::Response& res,
                                     const char* name, size_t limit) {
        const std::string type = req.get_header_value("Content-Type");
        if (type.rfind("application/json", 0) != 0) {
            fail(res, 415, "the body must be JSON (Content-Type: application/json)");
            return std::nullopt;
        }
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            fail(res, 400, "the body is not a JSON object");
            return std::nullopt;
        }
        auto it = body.find(name);
        if (it == body.end() || !it->is_string()) {
            fail(res, 400, std::string("\"") + name + "\" (a string) expected");
            return std::nullopt;
        }
        std::string text = it->get<std::string>();
        if (text.size() > limit) {
            fail(res, 400,
                 std::string("\"") + name + "\" is longer than " + std::to_string(limit) +
                     " characters");
            return std::nullopt;
        }
        if (text.find_first_of("\r\n") != std::string::npos) {
            fail(res, 400, std::string("\"") + name + "\" must be one line");
            return std::nullopt;
        }
        return text;
    }

    void act(httplib::Response& res, FrontPanel::ActionKind kind, std::string text) {
        std::future<FrontPanel::Answer> answer = panel.submit(kind, std::move(text));
        if (answer.wait_for(kActionTimeout) != std::future_status::ready)
            return fail(res, 503, "the station did not take the action in time");
        const FrontPanel::Answer a = answer.get();
        if (!a.ok) return fail(res, a.text == "the station has ended" ? 409 : 400, a.text);
        res.set_content(dump(json{{"answer", a.text}}), "application/json");
    }

    void routes() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
            fail(res, 403, "this server answers requests for a loopback host only");
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return;
            if (res.status == 404) return fail(res, 404, "no such page: " + req.path);
            if (res.status == 413) return fail(res, 413, "the body is too long");
            fail(res, res.status, "bad request");
        });
        for (const char* name : {"index.html", "panel.css", "panel.js"}) {
            const std::string file = name;
            const std::string path = file == "index.html" ? "/" : "/" + file;
            const std::string type = file.ends_with(".html")  ? "text/html; charset=utf-8"
                                     : file.ends_with(".css") ? "text/css; charset=utf-8"
                                                              : "text/javascript; charset=utf-8";
            server.Get(path, [file, type](const httplib::Request&, httplib::Response& res) {
                const auto bytes = asset(file);
                res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), type);
            });
        }
        server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            auto s = state_or_fail(res);
            if (!s) return;
            json j = state_json(*s);
            j["serial"] = list_json(panel.serial_since(0), serial_json);
            j["frames"] = list_json(panel.frames_since(0), frame_json);
            j["datalog"] = list_json(panel.datalog_since(0), datalog_json);
            res.set_content(dump(j), "application/json");
        });
        server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
            struct Cursor {
                uint64_t version = 0, serial = 0, frames = 0, datalog = 0;
            };
            auto cursor = std::make_shared<Cursor>();
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
                    if (panel.is_shut()) return false;
                    if (cursor->version != 0 && !panel.wait_newer(cursor->version, kKeepAlive)) {
                        const auto s = panel.state();
                        if (s && s->version > cursor->version) return true;  // woke late
                        // Nothing new: a comment keeps the connection, or it ends.
                        static constexpr char kComment[] = ": quiet\n\n";
                        return sink.is_writable() && sink.write(kComment, sizeof kComment - 1) &&
                               panel.state() != nullptr;
                    }
                    const auto s = panel.state();
                    if (!s) {
                        panel.wait_newer(0, kKeepAlive);
                        return sink.is_writable();
                    }
                    json j{{"state", state_json(*s)}};
                    // The lists may already hold entries of a state published after `s`:
                    // each cursor moves to the last entry sent, so none is sent twice.
                    const auto serial = panel.serial_since(cursor->serial);
                    const auto frames = panel.frames_since(cursor->frames);
                    const auto datalog = panel.datalog_since(cursor->datalog);
                    j["serial"] = list_json(serial, serial_json);
                    j["frames"] = list_json(frames, frame_json);
                    j["datalog"] = list_json(datalog, datalog_json);
                    cursor->version = s->version;
                    if (!serial.empty()) cursor->serial = serial.back().seq;
                    if (!frames.empty()) cursor->frames = frames.back().seq;
                    if (!datalog.empty()) cursor->datalog = datalog.back().seq;
                    const std::string event = "event: update\ndata: " + dump(j) + "\n\n";
                    return sink.write(event.data(), event.size());
                });
        });
        server.Get("/api/display.png", [this](const httplib::Request&, httplib::Response& res) {
            if (auto s = state_or_fail(res); s && s->display)
                png(res, pictures.get("display", s->display_version,
                                      [&] { return display_png(*s->display); }));
        });
        server.Get("/api/framebuffer.png", [this](const httplib::Request&, httplib::Response& res) {
            if (auto s = state_or_fail(res); s && s->display)
                png(res, pictures.get("frame", s->display_version,
                                      [&] { return frame_buffer_png(*s->display); }));
        });
        server.Get("/api/panel.png", [this](const httplib::Request& req, httplib::Response& res) {
            auto number = [&](const char* key, int fallback) {
                if (!req.has_param(key)) return fallback;
                const std::string v = req.get_param_value(key);
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                return *end == '\0' && n >= 16 && n <= 2048 ? static_cast<int>(n) : -1;
            };
            const int w = number("w", 400), h = number("h", 240);
            if (w < 0 || h < 0) return fail(res, 400, "w and h: 16 to 2048 pixels");
            auto s = state_or_fail(res);
            if (!s || !s->panel) return;
            png(res, pictures.get("panel " + std::to_string(w) + "x" + std::to_string(h),
                                  s->panel_version, [&] { return panel_png(*s->panel, w, h); }));
        });
        server.Get("/api/flicker.png", [this](const httplib::Request&, httplib::Response& res) {
            if (auto s = state_or_fail(res); s && s->flicker)
                png(res, pictures.get("flicker", s->flicker_version,
                                      [&] { return flicker_png(*s->flicker); }));
        });
        server.Get("/api/screenshot.png", [this](const httplib::Request&, httplib::Response& res) {
            if (auto s = state_or_fail(res))
                png(res,
                    pictures.get("screenshot", s->version, [&] { return front_panel_png(*s); }));
        });
        server.Get("/api/trace", [this](const httplib::Request& req, httplib::Response& res) {
            size_t limit = 200;
            if (req.has_param("limit")) {
                const std::string v = req.get_param_value("limit");
                char* end = nullptr;
                const unsigned long n = std::strtoul(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || n < 1 || n > kTraceLimit)
                    return fail(res, 400, "limit: 1 to " + std::to_string(kTraceLimit));
                limit = n;
            }
            json rows = json::array();
            for (const TraceEntry& e : panel.trace(req.get_param_value("filter"), limit))
                rows.push_back({{"seq", e.seq},
                                {"t_ns", e.event.t_ns},
                                {"source", e.event.source},
                                {"what", e.event.what},
                                {"a", e.event.a},
                                {"b", e.event.b},
                                {"line", e.event.to_string()}});
            res.set_content(dump(json{{"events", rows}}), "application/json");
        });
        server.Get("/api/font", [](const httplib::Request&, httplib::Response& res) {
            json glyphs = json::object();
            for (char c = 0x20; c < 0x7F; ++c) {
                const auto rows = Font::builtin().glyph(c);
                glyphs[std::string(1, c)] = std::vector<int>(rows.begin(), rows.end());
            }
            res.set_content(
                dump(json{{"width", Font::kWidth}, {"height", Font::kHeight}, {"glyphs", glyphs}}),
                "application/json");
        });
        server.Post("/api/control", [this](const httplib::Request& req, httplib::Response& res) {
            if (auto line = field(req, res, "line", kControlLineLimit))
                act(res, FrontPanel::ActionKind::Control, *line);
        });
        server.Post("/api/host", [this](const httplib::Request& req, httplib::Response& res) {
            if (auto command = field(req, res, "command", usb_frames::kCommandMaxChars))
                act(res, FrontPanel::ActionKind::Host, *command);
        });
        server.Post("/api/terminal", [this](const httplib::Request& req, httplib::Response& res) {
            if (auto line = field(req, res, "line", kTerminalLineLimit))
                act(res, FrontPanel::ActionKind::Terminal, *line);
        });
        // Reading paths asked for with the wrong method.
        for (const char* path : {"/api/control", "/api/host", "/api/terminal"})
            server.Get(path, [](const httplib::Request&, httplib::Response& res) {
                fail(res, 405, "POST a JSON object to this address");
            });
    }
};

WebServer::WebServer(FrontPanel& panel, const WebAddress& address)
    : impl_(std::make_unique<Impl>(panel, address)) {
    Impl& s = *impl_;
    s.routes();
    s.server.set_payload_max_length(kBodyLimit);
    s.server.set_tcp_nodelay(true);
    s.server.set_keep_alive_timeout(5);
    s.server.set_address_family(address.host.find(':') != std::string::npos ? AF_INET6 : AF_UNSPEC);
    if (address.port == 0) {
        s.port = s.server.bind_to_any_port(address.host);
    } else {
        s.port = s.server.bind_to_port(address.host, address.port) ? address.port : -1;
    }
    if (s.port <= 0) {
        s.error = address.host + ":" + std::to_string(address.port) +
                  ": cannot listen there (in use, or not an address of this machine)";
        return;
    }
    s.running = true;
    s.thread = std::thread([&server = s.server] { server.listen_after_bind(); });
}

WebServer::~WebServer() { stop(); }

void WebServer::stop() {
    if (!impl_->running) return;
    impl_->running = false;
    impl_->panel.shut_down();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool WebServer::ok() const { return impl_->running; }
const std::string& WebServer::error() const { return impl_->error; }
int WebServer::port() const { return impl_->port; }
std::string WebServer::url() const {
    const std::string& h = impl_->address.host;
    const std::string shown = h == "0.0.0.0"                     ? "127.0.0.1"
                              : h == "::"                        ? "[::1]"
                              : h.find(':') != std::string::npos ? "[" + h + "]"
                                                                 : h;
    return "http://" + shown + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace stationsim::web
