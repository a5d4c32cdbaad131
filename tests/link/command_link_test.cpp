// Command frames in, response frames out, answer lines on the serial line.
#include "link/command_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "test_api.h"
#include "testapi/waits.h"
#include "tests/command/command_fixture.h"

namespace {

using commandtest::CommandTest;
using commandtest::kMs;

// The repeating alphabet makes a lost, doubled or shifted character visible, which a run of one
// letter would hide.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

class Transport : public CommandTest {};

TEST_F(Transport, FramesOfFiftyNineAndSixtyCharactersAreReadWholeAndNoFurther) {
    // Two frames back to back: the first must be read to its end and not into the second.
    for (size_t first : {0u, 1u, 59u, 60u, 123u, 124u, 1023u}) {
        const std::string a = letters(first);
        const std::string b = "second frame";
        hw().usb0.host_send(sim::UsbHostPeer::command_packets(a) +
                            sim::UsbHostPeer::command_packets(b));
        const int reads_before = hw().usb0.packets_read();
        char buffer[kCommandBufferSize];
        ASSERT_EQ(Receive_Usb_Command(buffer), static_cast<int64_t>(first));
        EXPECT_EQ(std::string(buffer), a);
        // Same rounding as the frame layout: 124 characters give 1 + (65 + 63) / 64 = 3 packets.
        // Reading one more would eat the second frame, one fewer would leave text in front of it.
        const int packets = first <= 59 ? 1 : 1 + static_cast<int>((first - 59 + 63) / 64);
        EXPECT_EQ(hw().usb0.packets_read() - reads_before, packets) << first;
        ASSERT_EQ(Receive_Usb_Command(buffer), static_cast<int64_t>(b.size()));
        EXPECT_EQ(std::string(buffer), b);
        EXPECT_EQ(hw().usb0.pending(), 0u);
    }
}

TEST_F(Transport, FirstPacketDeliveredInPiecesIsAssembledFirst) {
    const std::string frame = sim::UsbHostPeer::command_packets("initpower");
    // Three bytes are less than the four of the length field, so the receiver must wait before it
    // can even tell how many packets follow.
    hw().usb0.host_send(frame.substr(0, 3));  // not even the whole length yet
    host().send_bytes_at(2 * kMs, frame.substr(3, 20));
    host().send_bytes_at(5 * kMs, frame.substr(23));
    char buffer[kCommandBufferSize];
    EXPECT_EQ(Receive_Usb_Command(buffer), 9);
    EXPECT_STREQ(buffer, "initpower");
    // The last piece arrives at 5 ms, and although all nine characters are there by 2 ms, the call
    // must wait for the whole packet.
    EXPECT_GE(now_ns(), 5 * kMs);
}

TEST_F(Transport, TextEndsAtLengthOrAtAZeroByteOfEachPacket) {
    struct Case {
        uint32_t length;
        std::string text;  // the packets' characters, zero bytes included
        std::string expected;
    };
    // 3 letters, the zero byte and 55 z fill the 59 places of the first packet; the 11 x land in
    // the second. The z are dropped because they follow the zero, which ends that packet's text
    // but not the frame.
    std::string with_zero =
        "abc" + std::string(1, '\0') + std::string(55, 'z') + std::string(11, 'x');
    const Case cases[] = {
        {3, "versionXYZ", "ver"},                       // what follows character L is ignored
        {70, with_zero, "abc" + std::string(11, 'x')},  // the next packet's text is appended
        {7, std::string("ver\0ion", 7), "ver"},
    };
    for (const Case& c : cases) {
        hw().usb0.host_send(sim::UsbHostPeer::command_packets(c.length, c.text));
        char buffer[kCommandBufferSize];
        // The return value is the announced length, not the length of the text kept: the second
        // case returns 70 while the buffer holds 14 characters.
        EXPECT_EQ(Receive_Usb_Command(buffer), c.length);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(hw().usb0.pending(), 0u);
    }
}

TEST_F(Transport, ReadErrorEndsTheReceptionAndNothingIsAnswered) {
    hw().usb0.host_send(announced(letters(100)).substr(0, 40));
    // The fault is set before the call, so the bytes already queued make no difference to the
    // result.
    board().faults().read_errno["/dev/vqs_usbd/0"] = EIO;
    char buffer[kCommandBufferSize];
    hw().usb0.host_send(sim::UsbHostPeer::command_packets("version"));
    EXPECT_EQ(Receive_Usb_Command(buffer), -1);
    EXPECT_TRUE(hw().usb0.writes().empty());
}

TEST_F(Transport, EmptyFrameIsAnsweredUnknownCommand) {
    host().send("");
    Wait(0);
    ASSERT_EQ(host().frames().size(), 1u);
    EXPECT_EQ(host().frames()[0], "unknown command");
}

TEST_F(Transport, FrameOverTheBufferIsReadWholeAndRefusedAndTheChannelStaysInStep) {
    // As a command line this would be "version" (blanks behind it are ignored): it must be
    // refused without being executed, and the next frame must start where it ended.
    host().send("version" + std::string(1100 - 7, ' '));
    // Upper case matches no command, so this frame gets an answer that differs from the refusal
    // before it and shows that reading resumed at its first byte.
    host().send("VERSION");
    Wait(0);
    Wait(0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{"wrong parameter", "unknown command"}));
    EXPECT_EQ(hw().usb0.pending(), 0u);
}

TEST_F(Transport, FrameThatStopsPartWayIsGivenUpAfterThreeSecondsOfSilence) {
    const std::string frame = announced(letters(100));  // two packets after the announcement
    // One announcement byte, the full first packet and 10 bytes of the second, so the receiver is
    // left waiting in mid-packet.
    host().send_bytes_at(0, frame.substr(0, 1 + 64 + 10));
    Wait(0);
    EXPECT_TRUE(host().frames().empty());
    const double waited_ms = static_cast<double>(now_ns()) / kMs;
    EXPECT_GE(waited_ms, 3000.0);
    EXPECT_LT(waited_ms, 3100.0);
    // The station serves the next frame normally.
    host().send("VERSION");
    Wait(0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{"unknown command"}));
}

TEST_F(Transport, SilenceShorterThanTheBoundDoesNotGiveUp) {
    const std::string frame = announced("VERSION" + std::string(60, ' '));
    host().send_bytes_at(0, frame.substr(0, 30));
    // The gaps are 2900 ms, below the 3000 ms bound, yet the frame takes 5800 ms in total. It
    // passes only if the silence is timed from the latest bytes and not from the start of the
    // frame.
    host().send_bytes_at(2900 * kMs, frame.substr(30, 50));
    host().send_bytes_at(5800 * kMs, frame.substr(80));
    Wait(0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{"unknown command"}));
}

TEST_F(Transport, ResponseFramePacketsLengthAndZeroFill) {
    struct Case {
        size_t length;
        size_t packets;
        bool traced;
    };
    // Responses carry 60 characters in the first packet, so 124 = 60 + 64 still fits two and 125
    // needs three. The console trace is expected up to 60 characters, that is, for one-packet
    // answers.
    const Case cases[] = {{0, 1, true},    {5, 1, true},    {60, 1, true},    {61, 2, false},
                          {124, 2, false}, {125, 3, false}, {1821, 29, false}};
    for (const Case& c : cases) {
        hw().usb0.take_output();
        const size_t writes_before = hw().usb0.writes().size();
        const std::string text = letters(c.length);
        std::string console;
        int result;
        {
            // The capture is confined to this block, so its text has to be copied out before the
            // block ends.
            testsupport::CaptureOutput out(stdout);
            result = Send_Usb_Response(text.c_str());
            console = out.text();
        }
        // The result is the size of one packet however many were sent; 1821 characters in 29
        // packets still give 64.
        EXPECT_EQ(result, 64) << c.length;
        EXPECT_EQ(hw().usb0.writes().size() - writes_before, c.packets) << c.length;
        for (size_t i = writes_before; i < hw().usb0.writes().size(); ++i)
            EXPECT_EQ(hw().usb0.writes()[i].size(), 64u) << "each write is one packet";
        const std::string out = hw().usb0.take_output();
        ASSERT_EQ(out.size(), c.packets * 64);
        const uint32_t n = static_cast<uint8_t>(out[0]) << 24 | static_cast<uint8_t>(out[1]) << 16 |
                           static_cast<uint8_t>(out[2]) << 8 | static_cast<uint8_t>(out[3]);
        EXPECT_EQ(n, c.length);
        // Builds the expected bytes after the length field: the text padded to 60, then the rest
        // padded to whole packets.
        std::string expected = text.substr(0, 60);
        expected.resize(60, '\0');
        if (c.length > 60) {
            std::string rest = text.substr(60);
            rest.resize((c.packets - 1) * 64, '\0');
            expected += rest;
        }
        EXPECT_EQ(out.substr(4), expected) << c.length;
        EXPECT_EQ(console.find("\nThe VQS response: " + text) != std::string::npos, c.traced)
            << c.length;
    }
}

TEST_F(Transport, WorkedExampleAnswer) {
    Send_Usb_Response("1.1.2");
    // The explicit size 9 is needed because the literal starts with zero bytes, which would end a
    // C string at once. The literal is split after \x05 since the escape would otherwise take in
    // the following digit 1.
    std::string expected(
        "\0\0\0\x05"
        "1.1.2",
        9);
    expected.resize(64, '\0');
    EXPECT_EQ(hw().usb0.output(), expected);
}

TEST_F(Transport, FailedPacketWriteStopsTheFrame) {
    // The first packet goes out, then the endpoint fails.
    hw().usb0.on_write(
        [this](std::string_view) { board().faults().device_write_errno["/dev/vqs_usbd/0"] = EIO; });
    // 300 characters would need five packets; the hook sets the fault during the first write, so
    // the second fails and the other three must not be tried.
    EXPECT_LE(Send_Usb_Response(letters(300).c_str()), 0);
    EXPECT_EQ(hw().usb0.writes().size(), 1u);
    board().faults().device_write_errno.clear();
}

TEST_F(Transport, TerminalLineIsTheTextAndOneLineFeedInOneWrite) {
    // 15 characters and the line feed make 16, so the count includes the line feed.
    EXPECT_EQ(Send_Terminal_Line("wrong parameter"), 16);
    EXPECT_EQ(Send_Terminal_Line(""), 1);
    EXPECT_EQ(hw().serial.tx(), "wrong parameter\n\n");
    EXPECT_EQ(trace().count("/dev/ttyS1", "tx"), 2u);
}

}  // namespace
