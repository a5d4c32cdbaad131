// The board's side of its bridges to the outside: the real-time sleep that listens to the
// bridges' descriptors, the byte queues they hold, the pty's flow into the serial line, and
// the paths they take over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sim/board.h"
#include "sim/byte_queue.h"
#include "sim/serial_line.h"
#include "sim/serial_pty_bridge.h"
#include "sim/unix_socket.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t kMs = 1000000;

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

TEST(ByteQueue, TakesFromTheFrontInOrderWithStorageBoundedByWhatIsHeld) {
    // Random appends and takes against a plain string; the storage never holds much more
    // than the bytes still waiting, however many went through.
    sim::ByteQueue queue;
    std::string expected;
    std::mt19937 random(7);
    size_t passed = 0;
    size_t most_held = 0;
    for (int round = 0; round < 20000; ++round) {
        const size_t add = random() % 700;
        std::string bytes(add, '\0');
        for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
        queue.append(bytes);
        expected += bytes;
        const size_t take = random() % 720;
        queue.consume(take);
        expected.erase(0, std::min(take, expected.size()));
        passed += add;
        most_held = std::max(most_held, expected.size() + take);
        ASSERT_EQ(queue.view(), expected) << "round " << round;
        ASSERT_LE(queue.capacity(), 4 * std::max<size_t>(most_held, 4096));
    }
    EXPECT_GT(passed, 5000000u);
    queue.consume(queue.size() + 1);
    EXPECT_TRUE(queue.empty());
}

// A watched ticker on one end of a socket pair, on a board in real time.
class WatchedSleep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
        board_.add_ticker(
            sim::PacedTicker::kBridge,
            [this] {
                ++pumps_;
                char buffer[256];
                const ssize_t n = ::recv(fds_[0], buffer, sizeof buffer, 0);
                if (n > 0) received_.append(buffer, static_cast<size_t>(n));
                return n > 0;
            },
            [this](std::vector<pollfd>& fds) {
                fds.push_back({fds_[0], POLLIN, 0});
                return true;
            });
        board_.clock().set_real_time(true);
    }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    sim::Board board_;
    int fds_[2] = {-1, -1};
    int pumps_ = 0;
    std::string received_;
};

TEST_F(WatchedSleep, AQuietTickerIsNotPumpedWhileTheSleepsWatchItsDescriptors) {
    const uint64_t wall_start = wall_ns();
    const uint64_t station_start = board_.clock().now_ns();
    // Its first pumps, until a sleep has watched its descriptors.
    board_.spend_ns(50 * kMs);
    board_.spend_ns(sim::Board::kBusCycleNs);
    const int first = pumps_;
    // 300 ms of waits, each followed by a register access that sleeps until the wall
    // clock is there: an unwatched bridge would pump every 5 ms.
    for (int pass = 0; pass < 6; ++pass) {
        board_.spend_ns(50 * kMs);
        board_.spend_ns(sim::Board::kBusCycleNs);
    }
    EXPECT_EQ(pumps_, first);

    // A peer that writes is heard within the next sleep: 50 wait units run ahead, and the
    // register access after them sleeps until the wall clock has caught up.
    ASSERT_EQ(::send(fds_[1], "ping", 4, 0), 4);
    board_.spend_ns(50 * kMs);
    EXPECT_EQ(received_, "");
    board_.spend_ns(sim::Board::kBusCycleNs);
    EXPECT_EQ(received_, "ping");
    EXPECT_EQ(pumps_, first + 1);
    // The sleep that heard the peer did not cut the step short: station time has not run
    // ahead of the wall clock (however slow the machine made the test, it can only lag).
    EXPECT_GE(wall_ns() - wall_start, board_.clock().now_ns() - station_start - kMs);
}

// Right after traffic a ticker is at its quickest pace, yet while the station runs ahead of
// the wall clock (wait units, which take next to no wall time) it is not pumped: the sleep
// that ends the run hears the peer. A station that computes behind the wall clock is.
TEST_F(WatchedSleep, ATickerIsNotPumpedWhileTheStationRunsAheadOfTheWallClock) {
    board_.spend_ns(50 * kMs);
    board_.spend_ns(sim::Board::kBusCycleNs);  // a sleep has watched the quiet ticker
    ASSERT_EQ(::send(fds_[1], "a", 1, 0), 1);
    board_.spend_ns(50 * kMs);
    board_.spend_ns(sim::Board::kBusCycleNs);  // the sleep serves "a": back to 200 us
    ASSERT_EQ(received_, "a");
    const int served = pumps_;

    // 60 ms ahead at once, then unit by unit: only a stall of the test of over 60 ms of
    // wall time would let the wall clock catch up (and rightly bring a pump).
    ASSERT_EQ(::send(fds_[1], "b", 1, 0), 1);
    board_.spend_ns(60 * kMs);
    for (int unit = 0; unit < 30; ++unit) board_.spend_ns(kMs);
    EXPECT_EQ(pumps_, served) << "pumped while running ahead";
    EXPECT_EQ(received_, "a");
    board_.spend_ns(sim::Board::kBusCycleNs);
    EXPECT_EQ(received_, "ab");
    EXPECT_EQ(pumps_, served + 1);

    // Behind the wall clock (the station computed for 20 ms of wall time in 1 ms of its
    // own), the ticks pump at the ticker's pace.
    ASSERT_EQ(::send(fds_[1], "c", 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    board_.spend_ns(kMs);
    EXPECT_EQ(received_, "abc");
}

TEST_F(WatchedSleep, AManyUnitWaitSleepsOnceAndShortStepsCatchUpWithTheWallClock) {
    const uint64_t start_wall = wall_ns();
    const uint64_t start = board_.clock().now_ns();
    for (int unit = 0; unit < 50; ++unit) board_.spend_ns(kMs);  // one wait unit each
    // The units ran ahead; the next register access waits until the wall clock is there.
    EXPECT_LT(wall_ns() - start_wall, 40 * kMs);
    board_.spend_ns(sim::Board::kBusCycleNs);
    EXPECT_GE(wall_ns() - start_wall, board_.clock().now_ns() - start - kMs);
}

// The serial line and its pty, on a board in real time.
class PtyFlow : public ::testing::Test {
protected:
    void SetUp() override {
        board_.add<sim::SerialLineModel>();
        bridge_ = std::make_unique<sim::SerialPtyBridge>(board_.model<sim::SerialLineModel>(),
                                                         dir_ / "ttyS1");
        ASSERT_TRUE(bridge_->ok()) << bridge_->error();
    }
    sim::SerialLineModel& line() { return board_.model<sim::SerialLineModel>(); }
    testsupport::TempDir dir_;
    sim::Board board_;
    std::unique_ptr<sim::SerialPtyBridge> bridge_;
};

TEST_F(PtyFlow, ATerminalFloodWaitsInThePtyWhileTheLineIsFull) {
    const int terminal = ::open((dir_ / "ttyS1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
    // The station's settings: raw, so that bytes are read as they come.
    const int station = plat::open(sim::SerialLineModel::kPath, O_RDWR | O_NONBLOCK);
    ASSERT_GE(station, 0);
    termios settings{};
    ASSERT_EQ(plat::tcgetattr(station, &settings), 0);
    ::cfmakeraw(&settings);
    ASSERT_EQ(plat::tcsetattr(station, TCSANOW, &settings), 0);

    std::string flood(1 << 20, '\0');
    for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>('0' + i % 61);
    size_t written = 0;
    std::string read_back;
    size_t most_held = 0;
    bool writer_held_up = false;
    for (int round = 0; read_back.size() < flood.size() && round < 100000; ++round) {
        const ssize_t n = ::write(terminal, flood.data() + written,
                                  std::min<size_t>(65536, flood.size() - written));
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno == EAGAIN) writer_held_up = true;
        bridge_->pump();
        most_held = std::max(most_held, line().pending_rx());
        // The station reads only now and then, less than the terminal sends.
        if (round % 4 == 0) {
            char buffer[1024];
            const ssize_t got = plat::read(station, buffer, sizeof buffer);
            if (got > 0) read_back.append(buffer, static_cast<size_t>(got));
        }
    }
    EXPECT_TRUE(writer_held_up);
    EXPECT_LE(most_held, sim::SerialLineModel::kReceiveQueueBytes);
    EXPECT_EQ(read_back.size(), flood.size());
    EXPECT_TRUE(read_back == flood);
    plat::close(station);
    ::close(terminal);
}

// What is at a socket's or the pty link's path when a bridge starts there.
TEST(BridgePaths, OnlyAnOldSocketOrForTheLinkASymbolicLinkIsReplaced) {
    testsupport::TempDir dir;
    sim::Board board;
    auto& line = board.add<sim::SerialLineModel>();
    struct Case {
        const char* name;
        bool link;  // the pty link, or else a listening socket
        std::function<void(const std::string&)> make;
        bool replaced;
        std::string refusal = ": exists and is not a";  // after the path
    };
    const auto regular = [&](const std::string& path) { std::ofstream(path) << "keep me\n"; };
    const auto directory = [](const std::string& path) { ::mkdir(path.c_str(), 0755); };
    const auto socket_file = [](const std::string& path) {
        std::string error;
        ::close(sim::listen_unix(path, 1, error));  // left behind, as by a run that crashed
    };
    const auto symbolic = [&](const std::string& path) {
        ::symlink((dir / "elsewhere").c_str(), path.c_str());
    };
    std::vector<int> live;  // listening until the end of the test
    const auto live_socket = [&](const std::string& path) {
        std::string error;
        live.push_back(sim::listen_unix(path, 1, error));
    };
    std::vector<std::unique_ptr<sim::SerialPtyBridge>> live_ptys;
    const auto live_link = [&](const std::string& path) {
        live_ptys.push_back(std::make_unique<sim::SerialPtyBridge>(line, path));
    };
    const std::string us = "(process " + std::to_string(::getpid()) + ")";
    const std::string by_us = ": a live program answers on this socket " + us;
    const std::string our_pty = ": links to the pty of a live station " + us;
    const Case cases[] = {
        {"socket over a regular file", false, regular, false},
        {"socket over a directory", false, directory, false},
        {"socket over a symbolic link", false, symbolic, false},
        {"socket over an old socket", false, socket_file, true},
        {"socket over a socket a program listens on", false, live_socket, false, by_us},
        {"link over a regular file", true, regular, false},
        {"link over a socket", true, socket_file, false},
        {"link over an old link", true, symbolic, true},
        {"link over the link of a live bridge", true, live_link, false, our_pty},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / ("path" + std::to_string(n++));
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        std::string error;
        bool ok = false;
        if (c.link) {
            sim::SerialPtyBridge bridge(line, path);
            ok = bridge.ok();
            error = bridge.error();
            if (ok) {
                char target[256] = {};
                ASSERT_GT(::readlink(path.c_str(), target, sizeof target - 1), 0);
                EXPECT_EQ(std::string(target), bridge.device());
            }
        } else {
            const int fd = sim::listen_unix(path, 1, error);
            ok = fd >= 0;
            if (ok) ::close(fd);
        }
        EXPECT_EQ(ok, c.replaced) << error;
        if (!c.replaced) {
            EXPECT_NE(error.find(path + c.refusal), std::string::npos) << error;
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
    for (const int fd : live) ::close(fd);
    live_ptys.clear();
}

}  // namespace
