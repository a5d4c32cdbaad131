/*
 * Serves the front panel over HTTP: its page, JSON state, pictures, an event stream and the
 * actions a page asks for. One thread accepts connections and gives each admitted one a detached
 * thread, which runs the library's request handling over a stream with this server's own time and
 * size bounds. Requests are checked before their body is read; routes then read published
 * snapshots, or submit an action and wait for the board's thread to answer. Stopping shuts the
 * front panel first, so that event streams wake, and then waits until the set of live connections
 * is empty, because their threads use the shared state.
 */
#include "tools/station-sim/web/web_server.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tools/station-sim/web/assets.h"
#include "tools/station-sim/web/picture.h"
#include "hw/usb_frames.h"

namespace stationsim::web {
namespace {

using nlohmann::json;

constexpr auto kActionTimeout = std::chrono::seconds(3);
// The longest an event stream stays silent before it sends a comment line.
constexpr auto kKeepAlive = std::chrono::seconds(10);
constexpr size_t kBodyLimit = 16384;
// What one request may read in all: its request line and headers (the library bounds each
// line to 8 KiB) and a body of kBodyLimit with its chunk framing. A connection that goes
// beyond is cut, whatever the routes did.
constexpr size_t kRequestReadLimit = 64 * 1024;
// What a refused connection's unread input may still be drained of, so that the client
// reads the refusal before the connection closes (closing with input unread resets it).
constexpr size_t kDrainLimit = 256 * 1024;
// Draining ends at this time or at kDrainLimit, whichever comes first.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kKeepAliveRequests = 100;
constexpr size_t kTerminalLineLimit = 255;
constexpr size_t kControlLineLimit = 255;
constexpr size_t kTraceLimit = 2000;

// Parts the snapshot does not hold become empty lists and zeros, so a page finds the same keys in
// each state. The serial, host and datalog lists are not in here; the callers add them, because
// how far back they reach depends on the reader.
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
    json last = json::array();
    if (s.runs)
        for (const RunOutcome& r : s.runs->last)
            last.push_back({{"run", r.run}, {"t_ms", r.t_ms}, {"verdict", r.passed ? "pass" : "fail"},
                            {"reason", r.reason}, {"lines", r.lines}});
    // The yield is null, not 0, until a run has been tested: a page can tell "no runs yet" from
    // "all failed".
    j["runs"] = {{"version", s.runs_version},
                 {"tested", s.runs ? s.runs->tested : 0},
                 {"passed", s.runs ? s.runs->passed : 0},
                 {"failed", s.runs ? s.runs->failed : 0},
                 {"yield", s.runs && s.runs->yield ? json(*s.runs->yield) : json(nullptr)},
                 {"last", last}};
    j["trace_seq"] = s.trace_seq;
    j["meter"] = {{"state", s.meter.state},
                  {"text", s.meter.text},
                  {"since_ms", s.meter.since_ms},
                  {"last_failure", s.meter.last_failure},
                  {"phase", s.meter.phase}};
    return j;
}

json serial_json(const SerialEntry& e) {
    // Indexed by SerialEntry::Kind, so the order must stay that of the enum: Text, Note, Sent.
    static const char* const kinds[] = {"text", "note", "sent"};
    json j{{"seq", e.seq}, {"t_ms", e.t_ms}, {"kind", kinds[static_cast<int>(e.kind)]}};
    // A notification without a payload has no "text" key; terminal text and sent lines have it
    // even when empty.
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

// The line, label and value may hold any bytes and are escaped for display. The unit is passed as
// it is, since escaping would turn the "²" of "cd/m²" into \xNN codes.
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

// Bytes that are not valid UTF-8 become the replacement character; with the default handler the
// library would throw on them.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The error handler set in routes() leaves a response alone once it has a body, so the reason
// given here reaches the client.
void fail(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(dump(json{{"error", reason}}), "application/json");
}

// A Host or Origin authority: the name (lower case, an IPv6 address in its brackets) and
// the port.
struct Authority {
    std::string name;
    // The default port of http, so that "localhost" and "localhost:80" compare equal.
    int port = 80;
    bool operator==(const Authority&) const = default;
};

// "[::1]:8080" gives the name "[::1]" and port 8080. Without brackets the first colon splits, so a
// bare "::1" has an empty name and is refused.
std::optional<Authority> parse_authority(std::string_view text) {
    Authority a;
    std::string_view rest;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        a.name = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const size_t colon = text.find(':');
        a.name = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) rest = text.substr(colon);
    }
    // These characters would mean a path, a query or user information around the name, which an
    // authority of this form does not have.
    if (a.name.empty() || a.name.find_first_of("/?#@ \t") != std::string::npos)
        return std::nullopt;
    for (char& c : a.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!rest.empty()) {
        // `rest` still starts with its colon, so 2 to 6 characters mean one to five digits. That
        // keeps the sum below within an int: at most 99999, before the test against 65535.
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
        int port = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return std::nullopt;
        a.port = port;
    }
    return a;
}

// "127.d.d.d", each part a decimal 0 to 255 written without leading zeros.
bool loopback_quad(std::string_view name) {
    int parts = 0;
    while (true) {
        const size_t dot = name.find('.');
        const std::string_view part = name.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (n > 255 || (parts == 0 && n != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// Takes the address the server listens on, which parse_web_address stores without brackets: hence
// "::1" here, but "[::1]" in is_loopback_host, which reads a Host header.
bool loopback_address(const std::string& host) {
    return host == "localhost" || host == "::1" || loopback_quad(host);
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
        // Drawn without the lock, so that a slow picture does not hold up the others. Two threads
        // may then draw the same one, and the last to finish is kept. The version must match
        // exactly on a lookup, so an older picture stored late costs another drawing but is not
        // served for a newer version.
        std::string png = make();
        std::lock_guard<std::mutex> g(lock_);
        pictures_[key] = {version, png};
        return png;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::pair<uint64_t, std::string>> pictures_;
};

bool ci_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (or hung up) for at most `timeout`.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    // The end time is fixed once, so that signals interrupting poll do not lengthen the wait.
    const auto until = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd, events, 0};
        // Clamped at 0 because poll takes a negative timeout as "wait for ever". A hung-up or
        // failed socket also counts as ready; the read or write that follows reports what
        // happened.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// What the routes tell the connection they run on.
struct ConnectionState {
    bool close = false;   // close after this response: input is left unread
    bool memory = false;  // a request handed in without a socket
};
// Routes are handed a request and a response but no connection, so they find its state through the
// thread they run on. It is null outside serve() and respond().
thread_local ConnectionState* t_connection = nullptr;

// Both steps are needed: the flag makes serve() leave its loop and drain the input, the header
// tells the client. If the connection went on, the unread body would be parsed as the next
// request.
void close_after(httplib::Response& res) {
    if (t_connection) t_connection->close = true;
    res.set_header("Connection", "close");
}

void refuse(httplib::Response& res, int status, const std::string& reason) {
    close_after(res);
    fail(res, status, reason);
}

// A connection's socket as the library reads and writes it. A request (its line, headers
// and body) must arrive within the request timeout of its first byte and be at most
// kRequestReadLimit long; past either the stream is cut and every later read fails.
class SocketStream final : public httplib::Stream {
public:
    SocketStream(int fd, const WebLimits& limits) : fd_(fd), limits_(limits) {}

    // serve() calls this once input is waiting, so the idle time before a request does not count
    // against it. `cut_` is not reset: a stream once cut stays cut.
    void begin_request() {
        deadline_ = Clock::now() + limits_.request_timeout;
        read_ = 0;
    }
    bool cut() const { return cut_; }

    bool is_readable() const override {
        return !cut_ && wait_for(fd_, POLLIN, left());
    }
    bool is_writable() const override {
        return !cut_ && wait_for(fd_, POLLOUT, limits_.write_timeout);
    }
    ssize_t read(char* data, size_t size) override {
        if (cut_ || read_ >= kRequestReadLimit) return cut_ = true, -1;
        // Never reads past the request's bound: with 65000 bytes read, a read of 4096 is shortened
        // to 536, and the next one cuts the stream.
        size = std::min(size, kRequestReadLimit - read_);
        while (true) {
            // The deadline is that of the whole request, so a client sending a byte now and then
            // does not extend it.
            if (left().count() <= 0 || !wait_for(fd_, POLLIN, left())) return cut_ = true, -1;
            const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
            // The socket may be reported ready and still have nothing to give; the loop then waits
            // again under the same deadline. A result of 0, the client's end of input, is passed
            // on and does not cut the stream.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return cut_ = true, -1;
            read_ += static_cast<size_t>(n);
            return n;
        }
    }
    ssize_t write(const char* data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            // Each wait gets the full write timeout, so a slow client that keeps taking data is
            // not cut; one that takes nothing for that long is.
            if (cut_ || !wait_for(fd_, POLLOUT, limits_.write_timeout)) return cut_ = true, -1;
            // MSG_NOSIGNAL makes a closed connection an error here; otherwise SIGPIPE would by
            // default end the whole process.
            const ssize_t n = ::send(fd_, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return cut_ = true, -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) name(a, len, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) name(a, len, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    std::chrono::milliseconds left() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    }
    static void name(const sockaddr_storage& a, socklen_t len, std::string& ip, int& port) {
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        // Numeric forms only, so no name lookup can hold up the connection. On failure `ip` and
        // `port` stay as the caller set them.
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, host, sizeof host, serv,
                          sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return;
        ip = host;
        port = std::atoi(serv);
    }

    int fd_;
    // Refers to the limits in Impl, which outlive the stream because stop() waits for the live
    // connections.
    const WebLimits& limits_;
    Clock::time_point deadline_{};
    size_t read_ = 0;
    bool cut_ = false;
};

// A request handed in as bytes, and the response collected.
class MemoryStream final : public httplib::Stream {
public:
    // Keeps a view, not a copy: the request's bytes must stay in place while the stream is used.
    explicit MemoryStream(std::string_view in) : in_(in) {}
    std::string& out() { return out_; }

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* data, size_t size) override {
        // Once the input is used up this gives 0, which the library takes as the end of the
        // stream.
        size = std::min(size, in_.size());
        std::copy_n(in_.data(), size, data);
        in_.remove_prefix(size);
        return static_cast<ssize_t>(size);
    }
    ssize_t write(const char* data, size_t size) override {
        out_.append(data, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string_view in_;
    std::string out_;
};

// The library's request handling (parsing, routing, the responses) on the connections
// this server accepts and times itself: the library's own loop lends each connection a
// thread of a fixed pool for as long as it stays and times only each single read.
class HttpServer : public httplib::Server {
public:
    using httplib::Server::process_request;
    // Chunked responses (the event stream) go on while this holds a socket.
    void set_listening(int fd) { svr_sock_ = fd; }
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
    // An empty port needs its own test, because strtol would read it as 0 and leave `end` at the
    // terminator. A number too large for a long is clamped by strtol and so fails the range test.
    if (host.empty() || port.empty() || *end != '\0' || n < 0 || n > 65535) {
        error = "[ADDRESS:]PORT expected, PORT 0 to 65535 (0: any free port), not " + text;
        return false;
    }
    out.host = host;
    out.port = static_cast<int>(n);
    return true;
}

// The port plays no part: "localhost:9000" is a loopback host whatever port the server has.
bool is_loopback_host(std::string_view host) {
    const auto a = parse_authority(host);
    return a && (a->name == "localhost" || a->name == "[::1]" || loopback_quad(a->name));
}

bool is_same_origin(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !ci_equal(origin.substr(0, kScheme.size()), kScheme))
        return false;
    const auto from = parse_authority(origin.substr(kScheme.size()));
    const auto to = parse_authority(host);
    return from && to && *from == *to;
}

struct WebServer::Impl {
    FrontPanel& panel;
    WebAddress address;
    WebLimits limits;
    HttpServer server;
    std::thread thread;
    std::string error;
    int port = -1;
    bool running = false;
    PictureCache pictures;
    // Filled by routes() before the accepting thread starts and only read afterwards, so they need
    // no lock.
    std::set<std::string> get_paths, action_paths;
    std::atomic<int> event_clients{0};

    int listen_fd = -1, wake_fd = -1;
    std::atomic<bool> stopping{false};
    std::mutex live_lock;
    std::condition_variable live_done;
    // Guarded by live_lock. It stands in for joining the detached threads: an entry is there from
    // before its thread starts until that thread is done.
    std::set<int> live;  // the connections being served

    Impl(FrontPanel& p, WebAddress a, const WebLimits& l)
        : panel(p), address(std::move(a)), limits(l) {}

    // Before a request's body is read: who asks, and how the body comes.
    bool admit(const httplib::Request& req, httplib::Response& res) {
        const bool has_host = req.has_header("Host");
        const std::string host = req.get_header_value("Host");
        // A loopback server is reached under another name only through a rebinding of it.
        if (loopback_address(address.host) && has_host && !is_loopback_host(host)) {
            refuse(res, 403, "this server answers requests for a loopback host only");
            return false;
        }
        // The origin is compared with the Host of the same request, so the server needs no list of
        // its own names. Without a Host there is nothing to compare with, and the request is
        // refused.
        if (req.has_header("Origin") &&
            (!has_host || !is_same_origin(req.get_header_value("Origin"), host))) {
            refuse(res, 403, "this server takes requests from its own page only");
            return false;
        }
        const bool chunked = req.has_header("Transfer-Encoding");
        const bool sized = req.has_header("Content-Length");
        const std::string length = req.get_header_value("Content-Length");
        // Everything except a POST to an action path is settled in this block. GET and HEAD
        // without a body go on to the library even for unknown paths, and its 404 is worded by the
        // error handler.
        if (req.method != "POST" || action_paths.count(req.path) == 0) {
            if (req.method == "GET" || req.method == "HEAD") {
                if (!chunked && (!sized || length == "0")) return true;
                refuse(res, 400, "a " + req.method + " request carries no body");
            } else if (action_paths.count(req.path) != 0) {
                refuse(res, 405, "POST a JSON object to this address");
            } else if (get_paths.count(req.path) != 0) {
                refuse(res, 405, "this address is read with GET");
            } else {
                refuse(res, 404, "no such page: " + req.path);
            }
            return false;
        }
        // A chunked body does not tell its length beforehand, so the action route counts the bytes
        // as they come.
        if (chunked) {
            if (ci_equal(req.get_header_value("Transfer-Encoding"), "chunked")) return true;
            refuse(res, 501, "a body is sent with a Content-Length or chunked");
            return false;
        }
        if (!sized) {
            refuse(res, 411, "a body needs a Content-Length (or chunked framing)");
            return false;
        }
        // At most 12 digits, so that stoull below cannot overflow and throw; digits alone, because
        // stoull would also take a sign or leading blanks.
        if (length.empty() || length.size() > 12 ||
            length.find_first_not_of("0123456789") != std::string::npos) {
            refuse(res, 400, "the Content-Length is not a number");
            return false;
        }
        // A body of 16384 bytes passes and one of 16385 is refused, before any of it is read.
        if (std::stoull(length) > kBodyLimit) {
            refuse(res, 413, "the body is longer than " + std::to_string(kBodyLimit) + " bytes");
            return false;
        }
        return true;
    }

    // ---- connections ----

    bool listen_on(const WebAddress& a) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(a.host.c_str(), std::to_string(a.port).c_str(), &hints, &found) != 0)
            return false;
        // A name can stand for several addresses; the first that can be both bound and listened on
        // is used, and the others are left.
        for (addrinfo* i = found; i != nullptr && listen_fd < 0; i = i->ai_next) {
            const int fd = ::socket(i->ai_family, i->ai_socktype | SOCK_CLOEXEC, i->ai_protocol);
            if (fd < 0) continue;
            // Lets a restarted server bind its port again while connections of the previous one
            // are still in TIME_WAIT.
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(fd, i->ai_addr, i->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
                listen_fd = fd;
            else
                ::close(fd);
        }
        ::freeaddrinfo(found);
        if (listen_fd < 0) return false;
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &len);
        // Read back from the socket, because port 0 lets the system choose one. port() and url()
        // report this number.
        port = ntohs(bound.ss_family == AF_INET6
                         ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                         : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
        // Lets stop() wake the accepting thread, whose poll has no timeout. When this fails the
        // listening socket is already open, and the constructor closes it.
        wake_fd = ::eventfd(0, EFD_CLOEXEC);
        server.set_listening(listen_fd);
        return wake_fd >= 0;
    }

    void accept_loop() {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        while (!stopping) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // The event is not read, so it stays signalled once stop() has written it.
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the waiting connection stays queued for a moment.
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Sends small writes such as events at once; otherwise they could wait for the
            // acknowledgement of earlier data.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            bool room;
            {
                std::lock_guard<std::mutex> g(live_lock);
                room = static_cast<int>(live.size()) < limits.max_connections;
                // Entered before its thread starts, so that stop() also sees a connection whose
                // thread has not run yet.
                if (room) live.insert(fd);
            }
            if (!room) {
                turn_away(fd);
                continue;
            }
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    // A connection beyond the bound: a short answer, without waiting for the client.
    void turn_away(int fd) const {
        const std::string body = dump(json{
            {"error", "the front panel serves at most " + std::to_string(limits.max_connections) +
                          " connections at once"}});
        const std::string answer =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        char discard[4096];
        // Takes only what has already arrived, since closing with unread input would reset the
        // connection. This runs on the accepting thread, where waiting for one client would hold
        // up all new connections.
        while (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
        (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    void serve(int fd) {
        ConnectionState state;
        t_connection = &state;
        SocketStream stream(fd, limits);
        // Up to 100 requests on one connection. On the last, `left == 1` asks the library to
        // close, so the client is told in that response.
        for (size_t left = kKeepAliveRequests; left > 0 && !stopping; --left) {
            if (!wait_for(fd, POLLIN, limits.idle_timeout)) break;
            stream.begin_request();
            bool closed = false;
            const bool served =
                server.process_request(stream, left == 1, closed, [](httplib::Request&) {});
            if (!served || closed || state.close || stream.cut()) break;
        }
        // Only a refusal leaves input worth draining. A stream that was cut has used up its time
        // or size, or has failed, and is closed at once.
        if (state.close && !stream.cut()) linger(fd);
        t_connection = nullptr;
        std::lock_guard<std::mutex> g(live_lock);
        // Erased and closed under one lock. Otherwise stop() could shut down a descriptor number
        // the system had already given to something else, or a new connection with the same number
        // could lose its entry.
        live.erase(fd);
        ::close(fd);
        // Notified with the lock still held: stop() cannot return from its wait, and Impl be
        // destroyed, until this call is over.
        if (live.empty()) live_done.notify_all();
    }

    // After a refusal with input left unread: the answer is out, the rest of the input is
    // read and dropped for a moment, so that closing does not reset the connection before
    // the client has read the answer.
    static void linger(int fd) {
        ::shutdown(fd, SHUT_WR);
        const auto until = Clock::now() + kDrainTime;
        char discard[16384];
        for (size_t drained = 0; drained < kDrainLimit;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0 || !wait_for(fd, POLLIN, left)) break;
            const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
            // Ends when the client has closed or the socket fails; an interrupted or empty read
            // goes round again under the same deadline.
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) break;
            if (n > 0) drained += static_cast<size_t>(n);
        }
    }

    void stop() {
        stopping = true;
        panel.shut_down();  // wakes the event streams and refuses waiting actions
        const uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
        // Joined before `live` is walked, because after this no connection can be added to it.
        if (thread.joinable()) thread.join();
        server.set_listening(INVALID_SOCKET);
        std::unique_lock<std::mutex> g(live_lock);
        // Shut down but not closed: this wakes threads waiting on their sockets, while each thread
        // still closes its own descriptor.
        for (int fd : live) ::shutdown(fd, SHUT_RDWR);
        // The wait releases the lock so that the threads can remove themselves. It must come
        // before Impl goes away, since they use its server, panel and limits.
        live_done.wait(g, [&] { return live.empty(); });
        g.unlock();
        ::close(listen_fd);
        ::close(wake_fd);
        listen_fd = wake_fd = -1;
    }

    // The state is null until the board's thread has published one. On null the answer is already
    // written, and the caller just returns.
    std::shared_ptr<const PanelState> state_or_fail(httplib::Response& res) {
        auto s = panel.state();
        if (!s) fail(res, 503, "the station has not started yet");
        return s;
    }

    void png(httplib::Response& res, std::string bytes) {
        if (bytes.empty()) return fail(res, 500, "the picture could not be made");
        // The picture behind an address changes while the address stays the same, so the browser
        // must ask again each time; PictureCache spares the redrawing.
        res.set_header("Cache-Control", "no-store");
        res.set_content(bytes, "image/png");
    }

    // The JSON body's one string field; fails the request when it is not there.
    static std::optional<std::string> field(const std::string& raw, httplib::Response& res,
                                            const char* name, size_t limit) {
        // With exceptions turned off, text that is not JSON gives a discarded value, which the
        // next test catches.
        const json body = json::parse(raw, nullptr, false);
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
        // Counts the bytes of the string after its JSON escapes are resolved, so a "²" counts as
        // two.
        if (text.size() > limit) {
            fail(res, 400,
                 std::string("\"") + name + "\" is longer than " + std::to_string(limit) +
                     " characters");
            return std::nullopt;
        }
        // Tested after parsing, because an escaped \n in the JSON text is a real line break only
        // now. The station takes one line per action.
        if (text.find_first_of("\r\n") != std::string::npos) {
            fail(res, 400, std::string("\"") + name + "\" must be one line");
            return std::nullopt;
        }
        return text;
    }

    // Blocks this connection's thread, not the board's, until the board's thread has answered or
    // kActionTimeout has passed. The timeout does not withdraw the action, so a 503 does not tell
    // whether it is still done later.
    void act(httplib::Response& res, FrontPanel::ActionKind kind, std::string text) {
        std::future<FrontPanel::Answer> answer = panel.submit(kind, std::move(text));
        if (answer.wait_for(kActionTimeout) != std::future_status::ready)
            return fail(res, 503, "the station did not take the action in time");
        const FrontPanel::Answer a = answer.get();
        switch (a.status) {
            case FrontPanel::Answer::Status::Done:
                return res.set_content(dump(json{{"answer", a.text}}), "application/json");
            // 400 when the station does not take this action, 409 when the action may be fine but
            // the station has ended.
            case FrontPanel::Answer::Status::Refused: return fail(res, 400, a.text);
            case FrontPanel::Answer::Status::Ended: return fail(res, 409, a.text);
        }
    }

    // An action route: a JSON body of at most kBodyLimit bytes however it is framed, with
    // one string field for the station.
    void action(const std::string& path, const char* name, size_t limit,
                FrontPanel::ActionKind kind) {
        // This entry is what lets admit() pass a POST to the path.
        action_paths.insert(path);
        // A handler with a content reader is called before the body is read, so a wrong type is
        // refused without reading it.
        server.Post(path, [this, name, limit, kind](const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const httplib::ContentReader& read) {
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
                return refuse(res, 415, "the body must be JSON (Content-Type: application/json)");
            std::string body;
            bool too_long = false;
            const bool whole = read([&](const char* data, size_t n) {
                // Records the reason and returns false, which stops the reader. With 16000 bytes
                // held, a piece of 500 would make 16500, over 16384, and is not appended.
                if (body.size() + n > kBodyLimit) return !(too_long = true);
                body.append(data, n);
                return true;
            });
            // Tested before `whole`, because stopping the reader makes `whole` false as well, and
            // the client would get the wrong reason.
            if (too_long)
                return refuse(res, 413,
                              "the body is longer than " + std::to_string(kBodyLimit) + " bytes");
            if (!whole) return refuse(res, 400, "the body could not be read");
            if (auto text = field(body, res, name, limit)) act(res, kind, *text);
        });
    }

    void get(const std::string& path, httplib::Server::Handler handler) {
        // Lets admit() answer a wrong method on a known path with 405 instead of 404.
        get_paths.insert(path);
        server.Get(path, std::move(handler));
    }

    void routes() {
        // Handled means admit() has already written its refusal, and the library sends that
        // without looking for a route.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            // A body means that a route or admit() gave its own reason. What remains are errors
            // the library found itself, which get a JSON body of the same form here.
            if (!res.body.empty()) return;
            if (res.status == 404) return fail(res, 404, "no such page: " + req.path);
            if (res.status == 413) return fail(res, 413, "the body is too long");
            fail(res, res.status, "bad request");
        });
        for (const char* name :
             {"index.html", "panel.css", "panel.js", "uPlot.iife.min.js", "uPlot.min.css"}) {
            const std::string file = name;
            const std::string path = file == "index.html" ? "/" : "/" + file;
            const std::string type = file.ends_with(".html")  ? "text/html; charset=utf-8"
                                     : file.ends_with(".css") ? "text/css; charset=utf-8"
                                                              : "text/javascript; charset=utf-8";
            get(path, [file, type](const httplib::Request&, httplib::Response& res) {
                const auto bytes = asset(file);
                res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), type);
            });
        }
        get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            auto s = state_or_fail(res);
            if (!s) return;
            json j = state_json(*s);
            // Sequence number 0 asks for all entries still kept. The state was taken first, so the
            // lists may already be a little newer than it.
            j["serial"] = list_json(panel.serial_since(0), serial_json);
            j["frames"] = list_json(panel.frames_since(0), frame_json);
            j["datalog"] = list_json(panel.datalog_since(0), datalog_json);
            res.set_content(dump(j), "application/json");
        });
        get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
            // How far this one stream has got. All zero at the start, so its first event goes out
            // without waiting and carries the kept entries in full.
            struct Cursor {
                uint64_t version = 0, serial = 0, frames = 0, datalog = 0;
            };
            if (t_connection != nullptr && t_connection->memory)
                return fail(res, 503, "the event stream is served on a connection only");
            // Each stream holds its connection's thread: at most so many at once, and a
            // refused one gives its connection back.
            if (event_clients.fetch_add(1) >= limits.max_event_clients) {
                event_clients.fetch_sub(1);
                return refuse(res, 503,
                            "at most " + std::to_string(limits.max_event_clients) +
                                " event streams at once: close another page of the front panel");
            }
            struct Slot {
                explicit Slot(std::atomic<int>& c) : count(c) {}
                std::atomic<int>& count;
                // Runs when the last copy of the stream's provider is destroyed, so the place is
                // given back however the stream ends.
                ~Slot() { count.fetch_sub(1); }
            };
            // Shared, because the library keeps the provider as a copyable function: the copies
            // hold one slot between them, and the count goes down once.
            auto slot = std::make_shared<Slot>(event_clients);
            auto cursor = std::make_shared<Cursor>();
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream", [this, cursor, slot](size_t, httplib::DataSink& sink) {
                    // Returning false ends the stream, so its thread can finish while stop() waits
                    // for it.
                    if (panel.is_shut()) return false;
                    if (cursor->version != 0 && !panel.wait_newer(cursor->version, kKeepAlive)) {
                        const auto s = panel.state();
                        // A state came out between the end of the wait and this look. Returning
                        // true makes the library call the provider again, which then sends it.
                        if (s && s->version > cursor->version) return true;  // woke late
                        // Nothing new: a comment keeps the connection, or it ends.
                        static constexpr char kComment[] = ": quiet\n\n";
                        // Event stream readers skip a line that begins with a colon. Writing it
                        // also shows whether the client is still there, and `- 1` leaves out the
                        // terminating zero.
                        return sink.is_writable() && sink.write(kComment, sizeof kComment - 1) &&
                               panel.state() != nullptr;
                    }
                    const auto s = panel.state();
                    if (!s) {
                        // Before the first state there is nothing to send: wait for one, then let
                        // the library call again.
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
                    // JSON escapes line breaks inside strings, so the whole object fits on one
                    // data line; the blank line ends the event.
                    const std::string event = "event: update\ndata: " + dump(j) + "\n\n";
                    return sink.write(event.data(), event.size());
                });
        });
        get("/api/display.png", [this](const httplib::Request&, httplib::Response& res) {
            // Cached by the display's own version, not the state's, so that a turned knob or a new
            // serial line does not redraw it.
            if (auto s = state_or_fail(res); s && s->display)
                png(res, pictures.get("display", s->display_version,
                                      [&] { return display_png(*s->display); }));
        });
        get("/api/framebuffer.png", [this](const httplib::Request&, httplib::Response& res) {
            if (auto s = state_or_fail(res); s && s->display)
                png(res, pictures.get("frame", s->display_version,
                                      [&] { return frame_buffer_png(*s->display); }));
        });
        get("/api/panel.png", [this](const httplib::Request& req, httplib::Response& res) {
            auto number = [&](const char* key, int fallback) {
                if (!req.has_param(key)) return fallback;
                const std::string v = req.get_param_value(key);
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                // -1 stands for a value that is not a number from 16 to 2048, such as "400x"; an
                // empty value reads as 0 and fails as well. A missing parameter takes the
                // fallback.
                return *end == '\0' && n >= 16 && n <= 2048 ? static_cast<int>(n) : -1;
            };
            const int w = number("w", 400), h = number("h", 240);
            if (w < 0 || h < 0) return fail(res, 400, "w and h: 16 to 2048 pixels");
            auto s = state_or_fail(res);
            if (!s || !s->panel) return;
            // The size is part of the key, so that pages asking for different sizes do not push
            // out each other's picture.
            png(res, pictures.get("panel " + std::to_string(w) + "x" + std::to_string(h),
                                  s->panel_version, [&] { return panel_png(*s->panel, w, h); }));
        });
        get("/api/flicker.png", [this](const httplib::Request&, httplib::Response& res) {
            if (auto s = state_or_fail(res); s && s->flicker)
                png(res, pictures.get("flicker", s->flicker_version,
                                      [&] { return flicker_png(*s->flicker); }));
        });
        get("/api/screenshot.png", [this](const httplib::Request&, httplib::Response& res) {
            // This picture shows the whole state, so it goes by the version that changes with any
            // part.
            if (auto s = state_or_fail(res))
                png(res,
                    pictures.get("screenshot", s->version, [&] { return front_panel_png(*s); }));
        });
        get("/api/trace", [this](const httplib::Request& req, httplib::Response& res) {
            size_t limit = 200;
            if (req.has_param("limit")) {
                const std::string v = req.get_param_value("limit");
                char* end = nullptr;
                const unsigned long n = std::strtoul(v.c_str(), &end, 10);
                // strtoul turns "-1" into a huge number, which the upper bound refuses.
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
        get("/api/font", [](const httplib::Request&, httplib::Response& res) {
            json glyphs = json::object();
            // Codes 0x20 to 0x7E, 95 glyphs, each as the 16 row bytes of the built-in font, so a
            // page can draw the text just as the pictures show it.
            for (char c = 0x20; c < 0x7F; ++c) {
                const auto rows = Font::builtin().glyph(c);
                glyphs[std::string(1, c)] = std::vector<int>(rows.begin(), rows.end());
            }
            res.set_content(
                dump(json{{"width", Font::kWidth}, {"height", Font::kHeight}, {"glyphs", glyphs}}),
                "application/json");
        });
        // The second argument is the key the JSON body must have: {"line": ...} for control and
        // terminal, {"command": ...} for the host.
        action("/api/control", "line", kControlLineLimit, FrontPanel::ActionKind::Control);
        action("/api/host", "command", usb_frames::kCommandMaxChars, FrontPanel::ActionKind::Host);
        action("/api/terminal", "line", kTerminalLineLimit, FrontPanel::ActionKind::Terminal);
        // Reading paths asked for with the wrong method.
        for (const char* path : {"/api/control", "/api/host", "/api/terminal"})
            server.Get(path, [](const httplib::Request&, httplib::Response& res) {
                // Registered with the server directly, so that the action paths stay out of
                // get_paths. No body is waiting on such a GET, so the connection can stay open.
                fail(res, 405, "POST a JSON object to this address");
            });
    }
};

WebServer::WebServer(FrontPanel& panel, const WebAddress& address, const WebLimits& limits)
    : impl_(std::make_unique<Impl>(panel, address, limits)) {
    Impl& s = *impl_;
    // Routes and their path sets must be complete before the accepting thread starts, since
    // requests read them without a lock.
    s.routes();
    s.server.set_payload_max_length(kBodyLimit);
    // What the responses' Keep-Alive header tells the client (the serving loop keeps it).
    s.server.set_keep_alive_max_count(kKeepAliveRequests);
    // The header counts whole seconds: an idle timeout of 1500 ms is announced as 1, and 400 ms as
    // 1 instead of 0.
    s.server.set_keep_alive_timeout(
        std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count()));
    if (!s.listen_on(address)) {
        // A failure does not throw: ok() stays false, error() tells why, and respond() still
        // answers from the routes set up above.
        s.error = address.host + ":" + std::to_string(address.port) +
                  ": cannot listen there (in use, or not an address of this machine)";
        if (s.listen_fd >= 0) ::close(s.listen_fd);
        s.server.set_listening(INVALID_SOCKET);
        s.listen_fd = -1;
        return;
    }
    s.running = true;
    // The thread refers to Impl, which lives on the heap and stays in place until stop() has
    // joined it.
    s.thread = std::thread([&s] { s.accept_loop(); });
}

WebServer::~WebServer() {
    stop();
    impl_->server.set_listening(INVALID_SOCKET);
}

// A second call, or the destructor after an explicit stop, does nothing, so the descriptors are
// closed once. `running` is a plain bool, so stops must not race. Stopping also shuts the front
// panel itself down, for its other users too.
void WebServer::stop() {
    if (!impl_->running) return;
    impl_->running = false;
    impl_->stop();
}

std::string WebServer::respond(std::string_view request) {
    ConnectionState state;
    state.memory = true;
    // The previous pointer is put back afterwards, so a call from a thread that is serving a
    // connection does not lose that connection's state.
    ConnectionState* const outer = std::exchange(t_connection, &state);
    MemoryStream stream(request);
    bool closed = false;
    // `true` asks for a close after this response: one call answers one request.
    impl_->server.process_request(stream, true, closed, [](httplib::Request&) {});
    t_connection = outer;
    return std::move(stream.out());
}

bool WebServer::ok() const { return impl_->running; }
const std::string& WebServer::error() const { return impl_->error; }
// The port really bound, or -1 when the server could not listen.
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
