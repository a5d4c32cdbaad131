// Host programs on the USB socket bridge, in station time: frames that pause part way, hosts
// that take turns, and a frame that declares more than any buffer should hold.
#include "sim/usb_socket_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "drv/drv.h"
#include "hw/usb_frames.h"
#include "testapi/station_state.h"
#include "sim/usb_host.h"
#include "test_api.h"

namespace {

using commandtest::kMs;

constexpr uint64_t kSecond = 1000 * kMs;

// A host program on the endpoint 0 socket: writes bytes, cuts what it reads into frames.
class SocketHost {
public:
    explicit SocketHost(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SocketHost() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Writes what the socket takes now; returns the count.
    size_t write_some(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    void write(const std::string& bytes) { ASSERT_EQ(write_some(bytes), bytes.size()); }

    // The response frames complete so far.
    const std::vector<std::string>& frames() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            in_.append(buffer, static_cast<size_t>(n));
        if (n == 0) closed_ = true;
        for (;;) {
            if (in_.size() < 64) break;
            const auto byte = [&](size_t i) { return static_cast<uint32_t>(uint8_t(in_[i])); };
            const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
            const size_t further = length <= 60 ? 0 : (length - 60 + 63) / 64;
            if (in_.size() < 64 * (1 + further)) break;
            std::string text = in_.substr(4, 60);
            for (size_t p = 1; p <= further; ++p) text += in_.substr(64 * p, 64);
            frames_.push_back(text.substr(0, length));
            in_.erase(0, 64 * (1 + further));
        }
        return frames_;
    }

    // The bridge closed the connection (seen by frames()).
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string in_;
    std::vector<std::string> frames_;
};

class UsbSocketBridgeTest : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        bridge_ = std::make_unique<sim::UsbSocketBridge>(hw().usb0, hw().usb1, socket0(),
                                                         root() / "usb1.sock");
        ASSERT_TRUE(bridge_->ok()) << bridge_->error();
        bridge_->on_note([this](const std::string& text) { notes_.push_back(text); });
    }
    void TearDown() override {
        bridge_.reset();
        StationTest::TearDown();
    }
    std::string socket0() { return root() / "usb0.sock"; }
    // The station idles in Wait(1) until station time has moved on by `ns`.
    void idle_for(uint64_t ns) {
        const uint64_t end = now_ns() + ns;
        while (now_ns() < end) Wait(1);
    }
    // The host writes `bytes` when station time reaches `t_ns` (also while the station is
    // inside a command's reception).
    void write_at(SocketHost& host, uint64_t t_ns, std::string bytes) {
        board().clock().at(t_ns, [&host, b = std::move(bytes)] { host.write(b); });
    }
    static std::string frame(const std::string& line) {
        return sim::UsbHostPeer::announced_frame(line);
    }

    std::unique_ptr<sim::UsbSocketBridge> bridge_;
    std::vector<std::string> notes_;
};

TEST_F(UsbSocketBridgeTest, AFramePausedLongerThanTheStationWaitsIsDroppedForItsHost) {
    const std::string version = Station.Library_Version;
    struct Case {
        const char* name;
        std::string first;  // sent, then the pause
        uint64_t pause_ns;
        std::string second;  // sent after the pause, followed by one whole "version" frame
        std::vector<std::string> answers;
        size_t notes;
    };
    const std::string measure = frame("measure 1");
    const std::string whole = frame("version");
    const Case cases[] = {
        {"resumed in time",
         whole.substr(0, 30),
         2 * kSecond,
         whole.substr(30),
         {version, version},
         0},
        {"stalled in the first packet",
         measure.substr(0, 30),
         4 * kSecond,
         whole,
         {version, version},
         1},
        {"stalled just beyond the bound",
         measure.substr(0, 30),
         3100 * kMs,
         whole,
         {version, version},
         1},
        {"stalled after the announcing byte",
         measure.substr(0, 1),
         4 * kSecond,
         whole,
         {version, version},
         1},
        {"stalled in the length", measure.substr(0, 3), 4 * kSecond, whole, {version, version}, 1},
        {"stalled in a further packet",
         frame(std::string(100, 'x')).substr(0, 70),
         4 * kSecond,
         whole,
         {version, version},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.clear();
        SocketHost host(socket0());
        ASSERT_TRUE(host.ok());
        const uint64_t t0 = now_ns();
        host.write(c.first);
        write_at(host, t0 + c.pause_ns, c.second);
        write_at(host, t0 + c.pause_ns + 100 * kMs, whole);
        idle_for(c.pause_ns + 4 * kSecond);
        EXPECT_EQ(host.frames(), c.answers);
        EXPECT_EQ(notes_.size(), c.notes);
    }
}

TEST_F(UsbSocketBridgeTest, AnotherHostWaitsOnlyForALongFrameInProgress) {
    struct Case {
        const char* name;
        std::string slow_part;  // the slow host sends this, then nothing
        bool quick_waits;       // the other host's frame waits until it is given up
    };
    const Case cases[] = {
        // A frame the station takes whole is held back until it has come whole.
        {"a command frame part way", frame("measure 1").substr(0, 30), false},
        {"a longer frame part way", frame(std::string(3000, 'x')).substr(0, 1500), true},
    };
    const std::string version = Station.Library_Version;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.clear();
        SocketHost slow(socket0());
        SocketHost quick(socket0());
        ASSERT_TRUE(slow.ok() && quick.ok());
        const uint64_t t0 = now_ns();
        slow.write(c.slow_part);
        write_at(quick, t0 + 10 * kMs, frame("version"));  // the slow host's frame has begun
        idle_for(2 * kSecond);
        EXPECT_EQ(quick.frames().empty(), c.quick_waits);
        idle_for(2 * kSecond);
        ASSERT_EQ(quick.frames(), (std::vector<std::string>{version}));
        const uint64_t answered = trace().of("/dev/vqs_usbd/0", "tx").back().t_ns - t0;
        if (c.quick_waits)
            EXPECT_GE(answered, 3 * kSecond) << "answered once the slow frame was given up";
        else
            EXPECT_LT(answered, 100 * kMs);
        ASSERT_EQ(notes_.size(), 1u);
        EXPECT_NE(notes_[0].find("dropped"), std::string::npos) << notes_[0];
        // Each host's next frame is whole again; answers go to every host.
        const uint64_t t1 = now_ns();
        write_at(slow, t1, frame("version"));
        write_at(quick, t1 + 100 * kMs, frame("nonsense"));
        idle_for(300 * kMs);
        const std::vector<std::string> all = {version, version, "unknown command"};
        EXPECT_EQ(slow.frames(), all);
        EXPECT_EQ(quick.frames(), all);
    }
}

TEST_F(UsbSocketBridgeTest, AHostThatLeavesPartWayHoldsTheOthersOnlyUntilTheStationGivesUp) {
    SocketHost quick(socket0());
    ASSERT_TRUE(quick.ok());
    const uint64_t t0 = now_ns();
    auto leaving = std::make_unique<SocketHost>(socket0());
    ASSERT_TRUE(leaving->ok());
    leaving->write(frame(std::string(3000, 'x')).substr(0, 1500));
    board().clock().at(t0 + 10 * kMs, [&] { leaving.reset(); });
    write_at(quick, t0 + 20 * kMs, frame("version"));
    idle_for(4 * kSecond);
    ASSERT_EQ(quick.frames(), (std::vector<std::string>{Station.Library_Version}));
    EXPECT_GE(trace().of("/dev/vqs_usbd/0", "tx").back().t_ns - t0, 3 * kSecond);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("left part way"), std::string::npos) << notes_[0];
}

TEST_F(UsbSocketBridgeTest, AHugeDeclaredFrameIsPassedOnAsItComesWithBoundedHolding) {
    SocketHost host(socket0());
    ASSERT_TRUE(host.ok());
    // Declares 2^31 characters; the station is not reading meanwhile.
    std::string start = std::string(1, sim::UsbHostPeer::kAnnounce) + std::string("\x80\0\0\0", 4) +
                        std::string(59, 'x') + '\0';
    size_t written = host.write_some(start);
    ASSERT_EQ(written, start.size());
    const std::string block(64 * 1024, 'y');
    const size_t offered = 16 * 1024 * 1024;
    int stuck_rounds = 0;
    while (written < offered && stuck_rounds < 20) {
        const size_t n = host.write_some(block);
        written += n;
        stuck_rounds = n == 0 ? stuck_rounds + 1 : 0;
        bridge_->pump();
    }
    // What the bridge took is bounded: the host's socket fills up and holds the rest.
    EXPECT_LT(written, 4u * 1024 * 1024);
    EXPECT_LE(hw().usb0.pending(), 64u * 1024);
    // The station reads it all as it comes.
    const int reads_before = hw().usb0.packets_read();
    Wait(0);  // reads until the frame pauses for good
    EXPECT_EQ(hw().usb0.pending(), 0u);
    EXPECT_GE(static_cast<size_t>(hw().usb0.packets_read() - reads_before), written / 64);
}

TEST_F(UsbSocketBridgeTest, AHostThatDoesNotReadIsDisconnectedOnceTooFarBehind) {
    SocketHost reader(socket0());
    SocketHost sleeper(socket0());
    ASSERT_TRUE(reader.ok() && sleeper.ok());
    bridge_->pump();
    ASSERT_EQ(bridge_->hosts(), 2u);
    // The station sends 6 MB of frames unasked (a long datalog); one host reads along.
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back(std::to_string(i) + std::string(60000, 'd'));
        const std::vector<uint8_t> bytes = usb_frames::encode_response(sent.back());
        hw().usb0.write(bytes.data(), bytes.size());
        reader.frames();
        bridge_->pump();
    }
    EXPECT_EQ(reader.frames(), sent);
    EXPECT_FALSE(reader.closed());
    EXPECT_EQ(bridge_->hosts(), 1u);
    // The sleeper finds whole frames up to where it fell behind, then the end.
    const std::vector<std::string>& kept = sleeper.frames();
    EXPECT_TRUE(sleeper.closed());
    EXPECT_LT(kept.size(), sent.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sent.begin()));
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("behind and was disconnected"), std::string::npos) << notes_[0];
}

TEST_F(UsbSocketBridgeTest, AHostBeyondTheMostASocketServesIsToldWhyAndLetGo) {
    for (const std::string& path : {socket0(), std::string(root() / "usb1.sock")}) {
        SCOPED_TRACE(path);
        notes_.clear();
        std::vector<std::unique_ptr<SocketHost>> served;
        for (int i = 0; i < 16; ++i) {
            served.push_back(std::make_unique<SocketHost>(path));
            bridge_->pump();
        }
        ASSERT_EQ(bridge_->hosts(), 16u);
        SocketHost refused(path);
        ASSERT_TRUE(refused.ok());
        bridge_->pump();
        EXPECT_EQ(bridge_->hosts(), 16u);
        const std::vector<std::string>& told = refused.frames();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("16 hosts are connected to " + path), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("connection refused"), std::string::npos) << told[0];
        EXPECT_TRUE(refused.closed());
        ASSERT_EQ(notes_.size(), 1u);
        EXPECT_NE(notes_[0].find("refused a host"), std::string::npos) << notes_[0];
        // Once one leaves, a newcomer is served.
        served.pop_back();
        bridge_->pump();
        SocketHost later(path);
        bridge_->pump();
        EXPECT_EQ(bridge_->hosts(), 16u);
        later.frames();
        EXPECT_FALSE(later.closed());
        served.clear();
        bridge_->pump();
        bridge_->pump();
    }
}

// A host that sends and closes at once: every whole frame it sent is executed and answered
// (to the hosts still connected), and only a frame it left incomplete is dropped.
TEST_F(UsbSocketBridgeTest, WhatAHostSentBeforeItClosedIsExecutedUnlessIncomplete) {
    const std::string version = Station.Library_Version;
    struct Case {
        const char* name;
        std::string sent;  // then the host closes
        std::vector<std::string> answers;
        size_t notes;
    };
    const std::string long_frame = frame(std::string(1500, 'x'));
    const Case cases[] = {
        {"one command", frame("measure 1"), {"wrong parameter"}, 0},
        {"two commands", frame("version") + frame("nonsense"), {version, "unknown command"}, 0},
        {"a command and the start of another",
         frame("version") + frame("measure 1").substr(0, 30),
         {version},
         1},
        {"a frame longer than the station takes whole", long_frame, {"wrong parameter"}, 0},
        {"only the start of a command", frame("version").substr(0, 3), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.clear();
        SocketHost listener(socket0());
        ASSERT_TRUE(listener.ok());
        bridge_->pump();
        {
            SocketHost sender(socket0());
            ASSERT_TRUE(sender.ok());
            sender.write(c.sent);
        }
        idle_for(500 * kMs);
        EXPECT_EQ(listener.frames(), c.answers);
        EXPECT_EQ(bridge_->hosts(), 1u);
        ASSERT_EQ(notes_.size(), c.notes);
        if (c.notes) {
            EXPECT_NE(notes_[0].find("left part way"), std::string::npos) << notes_[0];
        }
        // The station goes on serving: the next frame is whole.
        listener.write(frame("version"));
        idle_for(100 * kMs);
        EXPECT_EQ(listener.frames().back(), version);
    }
}

// Endpoint 1: the bytes of an upload that its host sent and closed at once all reach the
// endpoint, also where more came than the bridge holds at a time.
TEST_F(UsbSocketBridgeTest, AnUploadWhoseHostClosedAtOnceArrivesWhole) {
    std::string bytes(150 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    {
        SocketHost sender(root() / "usb1.sock");
        ASSERT_TRUE(sender.ok());
        sender.write(bytes);
    }
    std::string received;
    for (int round = 0; round < 20 && received.size() < bytes.size(); ++round) {
        bridge_->pump();
        char packet[64];
        int n;
        while ((n = drvUSBRecv(1, packet, sizeof packet)) > 0)
            received.append(packet, static_cast<size_t>(n));
    }
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the bytes differ";
    EXPECT_EQ(bridge_->hosts(), 0u);
}

}  // namespace
