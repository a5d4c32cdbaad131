// The front panel's web server on a real socket: requests from a client thread while the
// board's thread runs, the answers to bad requests, the live event stream, and the
// screenshot command of the control socket.
#include "tools/station-sim/web/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/station_test.h"
#include "tools/station-sim/operator_control.h"

namespace {

using nlohmann::json;
using stationsim::web::FrontPanel;
using stationsim::web::WebServer;
// Nanoseconds in one millisecond, since spend_ns() counts in nanoseconds.
constexpr uint64_t kMs = 1000000;

// Gives each test a panel and a listening server, but no running board: a test calls run_board()
// once everything the board's thread will touch is in place. Tests that look into hw() directly
// call stop_board() first, so that the two threads never use the station at once.
class WebServerTest : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        panel_ = std::make_unique<FrontPanel>(hw());
        panel_->pump(true);  // the first state is out before any request
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // client() asks the server which one it got.
        server_ = std::make_unique<WebServer>(*panel_, stationsim::web::WebAddress{"127.0.0.1", 0});
        // A fatal failure here skips the test's body but still runs TearDown(), which therefore
        // has to cope with a board thread that was never started.
        ASSERT_TRUE(server_->ok()) << server_->error();
    }
    // The order matters: the thread that uses the other objects ends first, and the server goes
    // before the panel it was given by reference.
    void TearDown() override {
        stop_board();
        control_.reset();
        server_.reset();
        panel_.reset();
        StationTest::TearDown();
    }
    // The board's thread: station time passes (and the panel pumps) until stopped.
    void run_board() {
        // Each pass advances the station by 1 ms and then sleeps at least 0.5 ms, so station time
        // runs at no more than about twice real time and the loop does not take a whole core.
        board_ = std::thread([this] {
            while (!stop_) {
                board().spend_ns(kMs);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    // May be called more than once, by a test and again by TearDown(): after the first join the
    // thread is no longer joinable. The flag is never cleared, so a board stopped once cannot be
    // run again in the same test.
    void stop_board() {
        stop_ = true;
        if (board_.joinable()) board_.join();
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server_->port());
        // A request without an answer fails after 5 s without data instead of blocking the test
        // for good.
        c.set_read_timeout(5, 0);
        return c;
    }

    // Declared before the server, so that implicit destruction, which goes in reverse order, also
    // removes the server first.
    std::unique_ptr<FrontPanel> panel_;
    std::unique_ptr<WebServer> server_;
    // Pumped on the board's thread: it goes after that thread stopped, also when a test
    // ends early.
    std::unique_ptr<stationsim::ControlSocket> control_;
    // Destroying a thread that is still joinable ends the process, which is why TearDown() starts
    // with stop_board().
    std::thread board_;
    // Set on the test's thread and read on the board's, hence atomic.
    std::atomic<bool> stop_{false};
};

// One request and the refusal it must get. The row only borrows its strings, so whatever they
// point to must outlive the test run. For a GET the content type and body are not used.
struct BadRequest {
    const char* name;
    const char* method;
    const char* path;
    const char* content_type;
    const char* body;
    int status;
    const char* reason;  // part of the "error" text
};
// GoogleTest finds this by the argument's type and prints a failing case by its name instead of as
// raw bytes.
void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.name; }

class WebServerBadRequests : public WebServerTest,
                             public ::testing::WithParamInterface<BadRequest> {};

// Sends one refused request and checks three things: the status, a JSON object whose "error" text
// contains the expected reason, and a station left untouched.
TEST_P(WebServerBadRequests, AnswerWithTheirReason) {
    const BadRequest& c = GetParam();
    run_board();
    auto cli = client();
    httplib::Result r =
        std::string(c.method) == "GET" ? cli.Get(c.path) : cli.Post(c.path, c.body, c.content_type);
    // The result is true as soon as any response came, whatever its status; false means the
    // connection itself failed.
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
    // With exceptions off, a body that is no JSON gives a discarded value, so the next check fails
    // with the body in its message instead of throwing.
    const json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_NE(j.value("error", "").find(c.reason), std::string::npos) << r->body;
    stop_board();
    // Nothing reached the station.
    EXPECT_EQ(hw().usb0.pending(), 0u);
    EXPECT_EQ(hw().serial.pending_rx(), 0u);
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(hw().keyled.key(k));
}

// These strings live at namespace scope because the table below keeps only their c_str() pointers.
// 300 characters exceed the limit of 255 for a line, and 1024 are one more than the 1023 allowed
// for a command.
const std::string kLong(300, 'a');
const std::string kLongCommand = "{\"command\": \"" + std::string(1024, 'v') + "\"}";
const std::string kLongLine = "{\"line\": \"" + kLong + "\"}";

// In the TwoLines row the raw string keeps the backslash and the n as two characters, so the body
// is valid JSON and the line feed appears only once the server has decoded the string.
INSTANTIATE_TEST_SUITE_P(
    Requests, WebServerBadRequests,
    ::testing::Values(
        BadRequest{"NoSuchKey", "POST", "/api/control", "application/json",
                   R"({"line": "press nokey"})", 400, "no such key: nokey"},
        BadRequest{"UnknownAction", "POST", "/api/control", "application/json",
                   R"({"line": "dance"})", 400, "unknown action: dance"},
        BadRequest{"NotJson", "POST", "/api/control", "text/plain", "press start", 415, "JSON"},
        BadRequest{"BrokenJson", "POST", "/api/control", "application/json", "{\"line\":", 400,
                   "not a JSON object"},
        BadRequest{"FieldMissing", "POST", "/api/host", "application/json", R"({"line": "x"})", 400,
                   "\"command\""},
        BadRequest{"FieldNotAString", "POST", "/api/terminal", "application/json", R"({"line": 5})",
                   400, "\"line\""},
        BadRequest{"TwoLines", "POST", "/api/terminal", "application/json",
                   R"({"line": "version\nhelp"})", 400, "one line"},
        BadRequest{"CommandTooLong", "POST", "/api/host", "application/json", kLongCommand.c_str(),
                   400, "longer than 1023"},
        BadRequest{"LineTooLong", "POST", "/api/control", "application/json", kLongLine.c_str(),
                   400, "longer than 255"},
        BadRequest{"ReadAnAction", "GET", "/api/control", "", "", 405, "POST"},
        BadRequest{"NoSuchPage", "GET", "/api/nothing", "", "", 404, "/api/nothing"},
        BadRequest{"PanelTooSmall", "GET", "/api/panel.png?w=4", "", "", 400, "w and h"},
        BadRequest{"TraceLimitZero", "GET", "/api/trace?limit=0", "", "", 400, "limit"}));

TEST_F(WebServerTest, RefusesAHostThatIsNotLoopback) {
    run_board();
    auto cli = client();
    auto r = cli.Get("/api/state", {{"Host", "station.example.com"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // The port in the header is made up: a loopback name is enough, whatever port follows it.
    auto ok = cli.Get("/api/state", {{"Host", "localhost:1234"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(WebServerTest, ServesThePageAndItsPictures) {
    run_board();
    auto cli = client();
    auto page = cli.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("/panel.js"), std::string::npos);
    // rfind() from position 0 tests for a prefix, so a charset may follow the type.
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    auto script = cli.Get("/panel.js");
    ASSERT_TRUE(script);
    EXPECT_NE(script->body.find("EventSource"), std::string::npos);
    // The charting library the flicker plot is drawn with, served from the program itself.
    EXPECT_NE(page->body.find("/uPlot.iife.min.js"), std::string::npos);
    auto chart = cli.Get("/uPlot.iife.min.js");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->status, 200);
    EXPECT_NE(chart->body.find("uPlot"), std::string::npos);
    EXPECT_EQ(chart->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
    // Every picture must be a real PNG: its signature holds the letters "PNG" at bytes 1 to 3,
    // after one non-text byte.
    for (const char* path : {"/api/display.png", "/api/framebuffer.png", "/api/panel.png",
                             "/api/flicker.png", "/api/screenshot.png"}) {
        auto r = cli.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png") << path;
        EXPECT_EQ(r->body.substr(1, 3), "PNG") << path;
    }
}

TEST_F(WebServerTest, ActionsReachTheStationAndTheirAnswersComeBack) {
    run_board();
    auto cli = client();
    auto hold = cli.Post("/api/control", R"({"line": "hold key4"})", "application/json");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->status, 200) << hold->body;
    EXPECT_EQ(json::parse(hold->body)["answer"], "ok");
    auto question = cli.Post("/api/control", R"({"line": "keys"})", "application/json");
    ASSERT_TRUE(question);
    // The answer lists the five keys in index order, so the held key4 shows as the last 1.
    EXPECT_EQ(json::parse(question->body)["answer"], "keys: 0 0 0 0 1");
    auto host = cli.Post("/api/host", R"({"command": "version"})", "application/json");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->status, 200) << host->body;
    // The board has to stand still before the station is read directly from this thread.
    stop_board();
    EXPECT_TRUE(hw().keyled.key(4));
    // Set against the 0 expected after refused requests, this shows that the host command really
    // arrived.
    EXPECT_EQ(hw().usb0.pending(), 1u + 64u);
}

TEST_F(WebServerTest, TheEventStreamFollowsTheStation) {
    run_board();
    // The reader thread shares only these two atomics with the test; the buffer is touched by the
    // reader alone until it is joined.
    std::atomic<int> updates{0};
    std::atomic<bool> saw_key{false};
    std::string buffer;
    std::thread reader([&] {
        auto cli = client();
        cli.Get("/api/events", [&](const char* data, size_t n) {
            buffer.append(data, n);
            // A chunk may hold part of an event or several of them. Bytes gather in the buffer,
            // and each blank line, the end of an event, releases one; an unfinished rest waits for
            // the next chunk.
            for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                const std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                const size_t at = event.find("data: ");
                // Events of other kinds and updates without data are passed over and not counted.
                if (event.rfind("event: update", 0) != 0 || at == std::string::npos) continue;
                const json j = json::parse(event.substr(at + 6), nullptr, false);
                if (j.is_discarded()) continue;
                ++updates;
                if (j["state"]["keys"][2] == true) saw_key = true;
            }
            return !saw_key;  // done once the key shows
        });
    });
    // The first update is the whole state; the press comes after it.
    for (int i = 0; i < 500 && updates == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(updates.load(), 0);
    // A second client, because the reader's own is held by its open stream.
    auto cli = client();
    auto r = cli.Post("/api/control", R"({"line": "hold halt"})", "application/json");
    ASSERT_TRUE(r);
    for (int i = 0; i < 500 && !saw_key; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(saw_key.load());
    // One update from before the press and at least one that carries it.
    EXPECT_GE(updates.load(), 2);
    // Without the key the receiver keeps asking for more, and join() would wait for a stream that
    // does not end by itself.
    if (!saw_key) server_->stop();  // ends the stream
    reader.join();
}

// A stream that waits for the next change ends when the server stops: stop() returns
// and the client sees its connection end, both within a bound (a thread left hanging
// would keep the test from ending, so a miss ends the process with the reason).
TEST_F(WebServerTest, StoppingEndsAWaitingEventStream) {
    using namespace std::chrono_literals;
    run_board();
    std::atomic<size_t> received{0};
    std::promise<void> ended;
    std::future<void> reader_ended = ended.get_future();
    std::thread reader([&] {
        auto cli = client();
        // The receiver never asks to end, so only the server can finish this request.
        cli.Get("/api/events", [&](const char*, size_t n) {
            received += n;
            return true;
        });
        // Reached once Get() has returned. The future allows a wait with a time limit, which
        // join() does not have.
        ended.set_value();
    });
    for (int i = 0; i < 500 && received == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(received.load(), 0u) << "the stream did not start";
    // stop() runs on its own thread so that the test can give up on it. The future's destructor
    // would wait for stop() to return, so a plain failed assertion could still hang here.
    std::future<void> stopped = std::async(std::launch::async, [&] { server_->stop(); });
    const bool stop_returned = stopped.wait_for(5s) == std::future_status::ready;
    const bool stream_ended = reader_ended.wait_for(5s) == std::future_status::ready;
    if (!stop_returned || !stream_ended) {
        std::fprintf(stderr, "StoppingEndsAWaitingEventStream: %s\n",
                     stop_returned ? "the client's stream did not end within 5 s"
                                   : "stop() did not return within 5 s");
        // Leaves without running destructors, since those would wait for the very threads that
        // hang.
        std::_Exit(1);
    }
    reader.join();
    // Nothing more comes from a stopped server.
    EXPECT_FALSE(client().Get("/api/state"));
}

TEST_F(WebServerTest, ControlSocketScreenshotWritesThePanelAsPng) {
    // The socket and its extra command are set up before the board's thread starts, as that thread
    // pumps them.
    control_ = std::make_unique<stationsim::ControlSocket>(hw(), root() / "op.sock");
    ASSERT_TRUE(control_->ok()) << control_->error();
    stationsim::web::add_screenshot_command(*control_, *panel_);
    run_board();
    std::string error;
    const std::string file = root() / "panel.png";
    auto answer =
        stationsim::control_request(root() / "op.sock", "screenshot " + file, 5000, error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(*answer, "ok: " + file);
    const std::string png = root().read("panel.png");
    // The height is the last field read, at bytes 20 to 23, so at least 24 bytes are needed.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Reads a big-endian number: the bytes 00 00 02 80 give 640. The step through uint8_t keeps a
    // char above 127 from being sign-extended. In a PNG the width stands at byte 16 and the height
    // at byte 20.
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
    };
    EXPECT_GE(be32(16), 640u);  // width: the display and the panel beside it
    EXPECT_GE(be32(20), 480u);

    auto bad = stationsim::control_request(
        root() / "op.sock", "screenshot " + root().path() + "/no/such/dir/x.png", 5000, error);
    // The request itself succeeds; that the file could not be written is told in the answer's
    // text.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->rfind("error: ", 0), 0u) << *bad;
    auto help = stationsim::control_request(root() / "op.sock", "help", 5000, error);
    ASSERT_TRUE(help);
    EXPECT_NE(help->find("screenshot FILE"), std::string::npos);
}

TEST(WebAddress, PortOrHostAndPort) {
    stationsim::web::WebAddress a;
    std::string error;
    ASSERT_TRUE(stationsim::web::parse_web_address("8080", a, error));
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 8080);
    ASSERT_TRUE(stationsim::web::parse_web_address("0.0.0.0:0", a, error));
    EXPECT_EQ(a.host, "0.0.0.0");
    EXPECT_EQ(a.port, 0);
    ASSERT_TRUE(stationsim::web::parse_web_address("[::1]:81", a, error));
    EXPECT_EQ(a.host, "::1");
    // In turn: nothing, no number, a port above 65535, no port, no host, a negative port, and no
    // colon after the bracket.
    for (const char* bad : {"", "x", "70000", "host:", ":80", "-1", "[::1]80"})
        EXPECT_FALSE(stationsim::web::parse_web_address(bad, a, error)) << bad;
}

}  // namespace
