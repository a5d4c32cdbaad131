// What the front panel's server withstands: requests under other names and from other
// origins, bodies beyond the bound however they are framed, event streams and connections
// beyond their bounds, and clients that send their request slowly or not at all. The
// requests go on raw sockets so that every header and byte is the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/station_test.h"
#include "tools/station-sim/web/web_server.h"

namespace {

using nlohmann::json;
using stationsim::web::FrontPanel;
using stationsim::web::WebLimits;
using stationsim::web::WebServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// One millisecond in nanoseconds, the unit that spend_ns takes.
constexpr uint64_t kMs = 1000000;

// ---- a client on a raw socket ----

int connect_to(int port) {
    // A failed socket and a failed connect both give -1. In the second case the descriptor is
    // closed here, so the caller has nothing to release.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a connection the server has closed into an error; without it SIGPIPE would end
// the whole test process.
bool send_all(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits up to `timeout` for input; "" at a timeout, the bytes otherwise; `closed` tells
// whether the peer closed (or reset) the connection.
std::string receive(int fd, std::chrono::milliseconds timeout, bool& closed) {
    closed = false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset. Both count as
    // closed, which tells them apart from a timeout, where the text is empty too but closed stays
    // false.
    if (n <= 0) {
        closed = true;
        return "";
    }
    return std::string(buffer, static_cast<size_t>(n));
}

struct Response {
    int status = 0;  // 0: none came
    std::string head, body;
    bool closed = false;  // the server closed the connection after it
};

// One response: its head, and a body of its Content-Length (or up to the close).
Response read_response(int fd, std::chrono::milliseconds timeout = 5000ms) {
    Response r;
    std::string in;
    const auto until = Clock::now() + timeout;
    // npos means "not known yet" for both values. While the length is unknown the loop can only
    // end by a close or the timeout, which is how a body without a Content-Length is read.
    size_t head_end = std::string::npos, length = std::string::npos;
    while (Clock::now() < until) {
        // The 4 is the blank line after the head: with the head ending at byte 50 and a length of
        // 22, the response is complete at 76 bytes. Leaving here means that no close was seen, so
        // closed stays false even if the server closes afterwards.
        if (head_end != std::string::npos && length != std::string::npos &&
            in.size() >= head_end + 4 + length)
            break;
        const std::string more = receive(
            fd, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()),
            r.closed);
        if (r.closed) break;
        in += more;
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = in.substr(0, head_end);
            for (const char* name : {"Content-Length: ", "content-length: "})
                if (const size_t at = head.find(name); at != std::string::npos)
                    length = std::stoul(head.substr(at + std::strlen(name)));
        }
    }
    // Without a complete head the status stays 0, which none of the expected statuses equals.
    if (head_end == std::string::npos) return r;
    r.head = in.substr(0, head_end);
    r.body = in.substr(head_end + 4);
    // The status is the three digits after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 413"
    // gives 413.
    if (r.head.rfind("HTTP/1.1 ", 0) == 0) r.status = std::stoi(r.head.substr(9, 3));
    return r;
}

std::string error_of(const Response& r) {
    // Parsing with exceptions off turns a body that is no JSON into a value that is no object, so
    // the result is an empty string and the test fails on its own expectation instead of on an
    // exception.
    const json j = json::parse(r.body, nullptr, false);
    return j.is_object() ? j.value("error", "") : "";
}

// One request on a fresh connection.
Response request(int port, const std::string& bytes) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    // The result of sending is not checked, because a server may answer and close before it has
    // taken all the bytes. The response decides.
    send_all(fd, bytes);
    Response r = read_response(fd);
    ::close(fd);
    return r;
}

// Frames the body as a single chunk: its size in hexadecimal, the bytes, then the zero chunk that
// ends the body. A body of 22 bytes starts with "16".
std::string chunked(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// Fills in every "{port}" mark, 6 characters long. The digits put in never form a new mark, so the
// loop ends, and a text without the mark comes back unchanged.
std::string replace_port(std::string text, int port) {
    for (size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(port));
    return text;
}

// The second field of statm is the number of resident pages, here turned into bytes. The server
// runs inside the test process, so its memory is part of this figure.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Each test gets its own station, panel and server. A test calls start() before it sends anything,
// and run_board() as well when station time has to pass during its requests.
class WebDefencesTest : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        panel_ = std::make_unique<FrontPanel>(hw());
        panel_->pump(true);
    }
    void TearDown() override {
        // The order matters: the board thread is joined before anything it uses goes, and the
        // server goes before the panel because it was built on a reference to it. The station
        // itself is taken down last.
        stop_board();
        server_.reset();
        panel_.reset();
        StationTest::TearDown();
    }
    void start(const WebLimits& limits = {}) {
        // Port 0 lets the system pick a free port, which port() then tells, so tests running at
        // the same time do not collide. The assertion below leaves only this helper, not the test
        // that called it.
        server_ = std::make_unique<WebServer>(
            *panel_, stationsim::web::WebAddress{"127.0.0.1", 0}, limits);
        ASSERT_TRUE(server_->ok()) << server_->error();
        port_ = server_->port();
    }
    void run_board() {
        // Spends one millisecond of station time and then sleeps half a millisecond, over and
        // over, so station time runs at most about twice as fast as the clock.
        board_ = std::thread([this] {
            while (!stop_) {
                board().spend_ns(kMs);
                std::this_thread::sleep_for(500us);
            }
        });
    }
    // TearDown calls this for every test, also for those that never started the thread, hence the
    // check for joinable. The flag is not reset, so a board started again afterwards would stop at
    // once.
    void stop_board() {
        stop_ = true;
        if (board_.joinable()) board_.join();
    }
    Response get_state() {
        return request(port_, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Opens an event stream and waits for its first update; -1 when none came.
    int open_events(Response* refusal = nullptr) {
        // On success the descriptor is returned open and the caller has to close it; holding it
        // open is what keeps the stream's place taken.
        const int fd = connect_to(port_);
        send_all(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string in;
        bool closed = false;
        for (auto until = Clock::now() + 5s; Clock::now() < until && !closed;) {
            in += receive(fd, 200ms, closed);
            // The search covers everything received so far, so a marker split over two reads is
            // still found.
            if (in.find("event: update") != std::string::npos) return fd;
        }  // a refusal is read up to the close that follows it
        if (refusal != nullptr) {
            // The number starts at offset 9, after "HTTP/1.1 ", and atoi stops at the blank behind
            // it. An input too short to hold a status gives 0.
            refusal->status = in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
            if (const size_t at = in.find("\r\n\r\n"); at != std::string::npos)
                refusal->body = in.substr(at + 4);
        }
        ::close(fd);
        return -1;
    }

    std::unique_ptr<FrontPanel> panel_;
    std::unique_ptr<WebServer> server_;
    int port_ = 0;
    std::thread board_;
    // Atomic because the board thread reads it while the test's thread sets it.
    std::atomic<bool> stop_{false};
};

// ---- who may ask ----

TEST(WebNames, OnlyExactLoopbackNamesAreLoopback) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"LocalHost:8080", true},
        {"127.0.0.1", true},
        {"127.0.0.1:65535", true},
        {"127.255.3.4:80", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"127.0.0.1.evil.example", false},
        {"127.0.0.1.evil.example:8080", false},
        {"127.evil.example", false},
        {"localhost.evil.example", false},
        {"evil.localhost", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"127.0.0.1.", false},
        {"127.0.0.01", false},
        {"0x7f.0.0.1", false},
        {"2130706433", false},
        {"128.0.0.1", false},
        {"[::2]:8080", false},
        {"[::1", false},
        {"::1", false},
        {"localhost:", false},
        {"localhost:99999", false},
        {"localhost:80x", false},
        {"user@localhost", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stationsim::web::is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(WebNames, AnOriginIsTheSameOnlyWithSchemeNameAndPort) {
    struct Case {
        const char* origin;
        const char* host;
        bool same;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://localhost:8080", "localhost:8080", true},
        {"HTTP://LOCALHOST:8080", "localhost:8080", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://localhost", "localhost:80", true},
        {"http://localhost:80", "localhost", true},
        {"http://localhost:8081", "localhost:8080", false},
        {"http://127.0.0.1:8080", "localhost:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1.evil.example:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/page", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"http://", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stationsim::web::is_same_origin(c.origin, c.host), c.same)
            << c.origin << " for " << c.host;
}

TEST_F(WebDefencesTest, ActionsAndReadsAreTakenOnlyUnderLoopbackNamesFromTheirOwnPage) {
    struct Case {
        const char* name;
        const char* host;    // "{port}": the server's port; nullptr: no Host header
        const char* origin;  // nullptr: no Origin header
        int status;
    };
    // Both headers have to pass. A matching Origin does not help a name that is not loopback, and
    // an Origin without a Host has nothing to be compared with, so both are refused. A request
    // with neither header is taken.
    const Case cases[] = {
        {"rebinding name", "127.0.0.1.evil.example:{port}", nullptr, 403},
        {"name under localhost", "localhost.evil.example:{port}", nullptr, 403},
        {"name beginning 127", "127.evil.example", nullptr, 403},
        {"loopback quad", "127.1.2.3:{port}", nullptr, 200},
        {"localhost", "localhost:{port}", nullptr, 200},
        {"IPv6 loopback", "[::1]:{port}", nullptr, 200},
        {"a tool that sends no Host", nullptr, nullptr, 200},
        {"own page", "127.0.0.1:{port}", "http://127.0.0.1:{port}", 200},
        {"cross-site page", "127.0.0.1:{port}", "http://evil.example", 403},
        {"rebound page, same name", "127.0.0.1.evil.example:{port}",
         "http://127.0.0.1.evil.example:{port}", 403},
        {"another loopback origin", "127.0.0.1:{port}", "http://localhost:{port}", 403},
        {"sandboxed page", "127.0.0.1:{port}", "null", 403},
        {"origin without Host", nullptr, "http://127.0.0.1:{port}", 403},
    };
    start();
    run_board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string headers;
        if (c.host) headers += "Host: " + replace_port(c.host, port_) + "\r\n";
        if (c.origin) headers += "Origin: " + replace_port(c.origin, port_) + "\r\n";
        const std::string body = R"({"command": "version"})";
        // Read anew for each case, since the commands accepted in earlier cases may still be
        // pending.
        const size_t before = hw().usb0.pending();
        const Response action = request(
            port_, "POST /api/host HTTP/1.1\r\n" + headers +
                       "Content-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(action.status, c.status) << action.body;
        // The same headers go with a plain read, which has to get the same status as the action:
        // reading the state is guarded as strictly as changing it.
        const Response read = request(port_, "GET /api/state HTTP/1.1\r\n" + headers + "\r\n");
        EXPECT_EQ(read.status, c.status) << read.body;
        if (c.status == 403) {
            EXPECT_EQ(hw().usb0.pending(), before) << "a refused command reached the station";
            EXPECT_FALSE(error_of(action).empty()) << action.body;
        }
    }
}

// A browser asks with OPTIONS before it sends JSON to another origin, and sends the POST only if
// the answer carries Access-Control-Allow headers. So the refusal has to lack them as well as have
// the status 403.
TEST_F(WebDefencesTest, ACrossSitePreflightIsNeverGranted) {
    start();
    const Response r = request(port_,
                               "OPTIONS /api/host HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: "
                               "http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                               "Access-Control-Request-Headers: content-type\r\n\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.head.find("Access-Control-Allow"), std::string::npos) << r.head;
}

// ---- bodies ----

TEST_F(WebDefencesTest, EveryBodyIsBoundedHoweverItIsFramed) {
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::string head = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const std::string command = R"({"command": "version"})";
    // Valid JSON of 20015 bytes, so it is its size alone that has it refused. The short command
    // above is 22 bytes, the number given as Content-Length in the PUT case.
    const std::string over = R"({"command": ")" + std::string(20000, 'v') + "\"}";
    // Several cases send only a head, or a length with no body behind it. The server has to answer
    // those from the head alone; if it waited for the body, read_response would time out with
    // status 0.
    const std::vector<Case> cases = {
        {"chunked within the bound",
         "POST /api/host HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(command),
         200},
        {"chunked beyond the bound",
         "POST /api/host HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(over),
         413},
        {"length beyond the bound, body not sent",
         "POST /api/host HTTP/1.1\r\n" + head + "Content-Length: 1000000000\r\n\r\n", 413},
        {"no length: read until the close",
         "POST /api/host HTTP/1.1\r\n" + head + "\r\n" + command, 411},
        {"another transfer coding",
         "POST /api/host HTTP/1.1\r\n" + head + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"a length that is no number",
         "POST /api/host HTTP/1.1\r\n" + head + "Content-Length: -5\r\n\r\n", 400},
        {"chunked to a page that is read",
         "POST /api/state HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(command),
         405},
        {"chunked to no page",
         "POST /api/nothing HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(command),
         404},
        {"a reading request with a body",
         "GET /api/state HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(command),
         400},
        {"an action with another method",
         "PUT /api/host HTTP/1.1\r\n" + head + "Content-Length: 22\r\n\r\n" + command, 405},
    };
    start();
    run_board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = hw().usb0.pending();
        // The connection is opened here and not through request(), which closes it, because the
        // test goes on to watch whether the server closes it.
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        send_all(fd, c.request);
        const Response r = read_response(fd);
        EXPECT_EQ(r.status, c.status) << r.head << "\n" << r.body;
        // Fails only for a refusal without an error text; an accepted request need not have one.
        EXPECT_FALSE(error_of(r).empty() && c.status != 200) << r.body;
        if (c.status == 200) {
            EXPECT_GT(hw().usb0.pending(), before);
        } else {
            EXPECT_EQ(hw().usb0.pending(), before);
            // The rest of the input is never read as a request: the connection closes.
            bool closed = false;
            // Whatever still arrives is thrown away; only the close counts. If read_response has
            // already met the close, the next receive reports it again at once.
            for (auto until = Clock::now() + 3s; !closed && Clock::now() < until;)
                receive(fd, 100ms, closed);
            EXPECT_TRUE(closed);
        }
        ::close(fd);
    }
}

TEST_F(WebDefencesTest, AChunkedFloodIsRefusedBeforeItIsSent) {
    start();
    run_board();
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd,
                         "POST /api/host HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // The size is hexadecimal: 65536 bytes of data, 65545 with the framing. The zero chunk that
    // would end the body is never sent, so the server cannot wait for the end before it judges the
    // size.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'v') + "\r\n";
    constexpr size_t kFlood = size_t{256} << 20;  // far beyond any bound of the server
    const size_t resident_before = resident_bytes();
    // sent counts all the bytes taken so far, while at is the place within the current chunk.
    size_t sent = 0, at = 0;
    std::string answer;
    while (sent < kFlood) {
        // Waits for both directions, so that an answer is noticed in the middle of sending. Input
        // is looked at first, and an answer ends the flood.
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            bool closed = false;
            answer += receive(fd, 1000ms, closed);
            break;
        }
        // Without MSG_DONTWAIT the call could block on a full buffer once the server stops
        // reading, and its answer would go unseen. EAGAIN only means that poll has to wait again.
        const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        // A partial send moves the place forward and the remainder brings it back to 0 at the
        // chunk's end: at 65000 with 545 bytes sent it becomes 65545, which wraps to 0. The
        // framing stays correct however the bytes are split.
        if (n > 0) sent += static_cast<size_t>(n), at = (at + static_cast<size_t>(n)) % chunk.size();
    }
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    // Refused after a few socket buffers, not after the flood.
    EXPECT_LT(sent, size_t{32} << 20);
    // The allowance is a quarter of the flood, so a server that stored the body as it came would
    // exceed it if the flood ran through.
    EXPECT_LT(resident_bytes(), resident_before + (size_t{64} << 20));
    EXPECT_EQ(hw().usb0.pending(), 0u);
}

// ---- event streams, connections, slow clients ----

TEST_F(WebDefencesTest, EventStreamsBeyondTheBoundAreRefusedAndTheStateStillAnswers) {
    WebLimits limits;
    limits.max_event_clients = 3;
    start(limits);
    run_board();
    std::vector<int> streams;
    // The streams stay open in the list, because closing one would free its place and the fourth
    // would be let in.
    for (int i = 0; i < 3; ++i) {
        streams.push_back(open_events());
        ASSERT_GE(streams.back(), 0) << "stream " << i;
    }
    Response refusal;
    EXPECT_LT(open_events(&refusal), 0);
    EXPECT_EQ(refusal.status, 503);
    EXPECT_NE(refusal.body.find("event streams"), std::string::npos) << refusal.body;

    // With every stream place taken, a read and an action still have to be answered, so open
    // streams must not use up what ordinary requests need.
    EXPECT_EQ(get_state().status, 200);
    const std::string body = R"({"line": "hold continue"})";
    const Response action = request(
        port_, "POST /api/control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(action.status, 200) << action.body;

    // A stream that goes gives its place to the next.
    ::close(streams.back());
    streams.pop_back();
    int next = -1;
    // The server may notice the closed stream only some time later, so a refusal is tried again
    // for up to ten seconds.
    for (auto until = Clock::now() + 10s; next < 0 && Clock::now() < until;)
        if ((next = open_events()) < 0) std::this_thread::sleep_for(100ms);
    EXPECT_GE(next, 0);
    // Only an open descriptor goes into the list, since every entry is closed below.
    if (next >= 0) streams.push_back(next);
    for (int fd : streams) ::close(fd);
}

TEST_F(WebDefencesTest, ConnectionsBeyondTheBoundAreTurnedAway) {
    WebLimits limits;
    limits.max_connections = 4;
    start(limits);
    std::vector<int> idle;
    // These connections send nothing; being connected is enough to take a place.
    for (int i = 0; i < 4; ++i) idle.push_back(connect_to(port_));
    // The fifth is answered at once, without being asked.
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // No request was sent on this connection, so a response can only come from the server turning
    // it away by itself.
    const Response r = read_response(fd, 3000ms);
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(error_of(r).find("connections"), std::string::npos) << r.body;
    ::close(fd);
    for (int i : idle) ::close(i);
    // Their places are free again once they are gone.
    Response state;
    // The server may still count the closed connections for a moment, so anything other than 200
    // is tried again until the three seconds are over.
    for (auto until = Clock::now() + 3s; state.status != 200 && Clock::now() < until;)
        state = get_state();
    EXPECT_EQ(state.status, 200);
}

TEST_F(WebDefencesTest, SlowAndSilentClientsAreCutAfterTheTimeout) {
    WebLimits limits;
    limits.request_timeout = 400ms;
    limits.idle_timeout = 400ms;
    start(limits);
    run_board();
    // A header line every 100 ms: each read is quick, the request as a whole is not.
    const int slow = connect_to(port_);
    const int silent = connect_to(port_);
    ASSERT_GE(slow, 0);
    ASSERT_GE(silent, 0);
    // The head lacks its closing blank line, so the request stays unfinished whatever header lines
    // follow.
    ASSERT_TRUE(send_all(slow, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    bool slow_cut = false, silent_cut = false;
    // Waiting for the slow client's input takes about 100 ms a pass, so 40 passes are about 4 s,
    // ten times the timeouts set above.
    for (int line = 0; line < 40 && !(slow_cut && silent_cut); ++line) {
        if (!slow_cut && !send_all(slow, "X-Slow: " + std::to_string(line) + "\r\n")) slow_cut = true;
        bool closed = false;
        // Only a close without bytes counts as a cut. If the server sends an answer before it
        // closes, this pass reads the answer and a later one sees the close.
        if (!slow_cut && receive(slow, 100ms, closed).empty() && closed) slow_cut = true;
        if (!silent_cut && receive(silent, 1ms, closed).empty() && closed) silent_cut = true;
        // By the third pass about 300 ms have gone by, which is still within the 400 ms, so both
        // clients hold their connections while a third one is served.
        if (line == 2) {
            EXPECT_EQ(get_state().status, 200) << "while both are connected";
        }
    }
    EXPECT_TRUE(slow_cut) << "a request taking 4 s was not cut";
    EXPECT_TRUE(silent_cut) << "a connection silent for 4 s was not cut";
    ::close(slow);
    ::close(silent);

    // Stopping does not wait for a connection that is still silent.
    const int waiting = connect_to(port_);
    const auto t0 = Clock::now();
    // TearDown later destroys this server, so destroying it after an explicit stop has to work
    // too.
    server_->stop();
    EXPECT_LT(Clock::now() - t0, 3s);
    ::close(waiting);
}

// ---- answers ----

TEST_F(WebDefencesTest, AnActionAfterTheStationEndedIsAConflict) {
    start();
    // The server keeps running after this call; only the station behind it is over. No board
    // thread runs here, so the refusal has to come without station time passing.
    panel_->station_ended();
    const std::string body = R"({"line": "press start"})";
    const Response r = request(
        port_, "POST /api/control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(error_of(r), "the station has ended");
}

TEST_F(WebDefencesTest, RequestsAreAnsweredWithoutASocketThroughTheSameChecks) {
    start();
    // respond takes a whole request as text and returns the whole response as text, so the status
    // line, the head and the body are all found in one string.
    const std::string state = server_->respond("GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(state.rfind("HTTP/1.1 200", 0), 0u) << state.substr(0, 200);
    const json j = json::parse(state.substr(state.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_TRUE(j.contains("keys"));
    EXPECT_EQ(server_->respond("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n")
                  .rfind("HTTP/1.1 403", 0),
              0u);
    // An event stream needs a connection that stays open, which a call returning one string cannot
    // offer, so it is refused even under a loopback name.
    EXPECT_EQ(server_->respond("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
                  .rfind("HTTP/1.1 503", 0),
              0u);
    // This body is not JSON either, yet the answer is 413: its size is judged before its content.
    const std::string over =
        "POST /api/host HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(20000, 'v'));
    EXPECT_EQ(server_->respond(over).rfind("HTTP/1.1 413", 0), 0u);
}

}  // namespace
