// The host side of the frame protocol: command frames out, response frames in, upload blocks.
#include "hw/usb_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace {

using usb_frames::encode_command;
using usb_frames::ResponseDecoder;

// Casts the offsets to the signed type iterators use; the caller must keep from + count within
// bytes.
std::string text_of(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(CommandFrame, FiftyNineCharactersFitTheFirstPacketSixtyNeedASecond) {
    struct Case {
        size_t length;
        size_t packets;
    };
    // The first packet holds 4 length bytes, 59 characters and one unused byte; later packets hold
    // 64 characters. So 123 = 59 + 64 fills two packets, 124 needs a third, and 1023 leaves 964
    // characters for 16 further packets, 17 in all.
    const Case cases[] = {{0, 1}, {7, 1}, {59, 1}, {60, 2}, {123, 2}, {124, 3}, {1023, 17}};
    for (const Case& c : cases) {
        std::string line;
        for (size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
        const auto frame = encode_command(line);
        ASSERT_EQ(frame.size(), c.packets * 64) << c.length;
        // The length travels most significant byte first and counts characters, not the padding.
        EXPECT_EQ(frame[0] << 24 | frame[1] << 16 | frame[2] << 8 | frame[3],
                  static_cast<int>(c.length));
        const size_t head = std::min<size_t>(c.length, 59);
        EXPECT_EQ(text_of(frame, 4, head), line.substr(0, head));
        EXPECT_EQ(frame[63], 0) << "byte 63 of the first packet is unused";
        if (c.length > 59) {
            EXPECT_EQ(text_of(frame, 64, c.length - 59), line.substr(59));
        }
        // Checks the padding from the end of the text: 60 characters put one in the second packet,
        // so the fill starts at 65. Byte 63 is skipped because it was checked above, and for short
        // texts it lies inside this range.
        for (size_t i = (c.length <= 59 ? 4 + c.length : 64 + c.length - 59); i < frame.size(); ++i)
            if (i != 63) {
                ASSERT_EQ(frame[i], 0) << "fill at " << i << " for " << c.length;
            }
    }
}

TEST(CommandFrame, WorkedExampleVersion) {
    const auto frame = encode_command("version");
    ASSERT_EQ(frame.size(), 64u);
    EXPECT_EQ(frame[3], 7);
    EXPECT_EQ(text_of(frame, 4, 7), "version");
}

// A response frame as the station writes it: L, 60 characters, then 64 per packet.
std::vector<uint8_t> response(const std::string& text) {
    // Rounds up the packets after the first: 61 characters give (1 + 63) / 64 = 1, and 1821 give
    // 1824 / 64 = 28, so 29 packets in all.
    const size_t further = text.size() <= 60 ? 0 : (text.size() - 60 + 63) / 64;
    std::vector<uint8_t> frame((1 + further) * 64, 0);
    const auto n = static_cast<uint32_t>(text.size());
    frame[0] = n >> 24, frame[1] = n >> 16, frame[2] = n >> 8, frame[3] = n;
    // Both branches come to 4 + i: unlike a command, a response has no unused byte at 63, so its
    // text runs on without a gap.
    for (size_t i = 0; i < text.size(); ++i) frame[i < 60 ? 4 + i : 64 + i - 60] = text[i];
    return frame;
}

TEST(ResponseDecoder, SixtyCharactersInOnePacketSixtyOneInTwo) {
    for (size_t length : {0u, 5u, 60u, 61u, 124u, 125u, 1821u}) {
        const std::string text(length, 'x');
        const auto frame = response(text);
        ResponseDecoder decoder;
        // Holds back the last byte, which is padding for lengths such as 5, to show that a frame
        // counts as complete at its packet end and not at its last character.
        decoder.feed(std::span<const uint8_t>(frame.data(), frame.size() - 1));
        EXPECT_FALSE(decoder.next()) << length << ": one byte short";
        decoder.feed(std::span<const uint8_t>(frame.data() + frame.size() - 1, 1));
        auto got = decoder.next();
        ASSERT_TRUE(got) << length;
        EXPECT_EQ(*got, text);
        EXPECT_EQ(decoder.pending(), 0u);
    }
}

TEST(ResponseDecoder, FramesBackToBackInArbitraryPieces) {
    const std::vector<std::string> texts = {"done", std::string(61, 'y'), "", "1.1.2"};
    std::vector<uint8_t> stream;
    for (const auto& t : texts) {
        const auto f = response(t);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ResponseDecoder decoder;
    std::vector<std::string> got;
    // Seven does not divide 64, so pieces straddle frame borders: the tenth covers bytes 63 to 69,
    // ending the first frame and starting the second. The decoder must keep the surplus for the
    // next frame.
    for (size_t pos = 0; pos < stream.size(); pos += 7) {
        decoder.feed(std::span<const uint8_t>(stream.data() + pos,
                                              std::min<size_t>(7, stream.size() - pos)));
        while (auto t = decoder.next()) got.push_back(*t);
    }
    EXPECT_EQ(got, texts);
}

TEST(UploadBlocks, LengthFirstThenWholeBlocks) {
    struct Case {
        size_t length;
        size_t blocks;
    };
    // A block is 8192 bytes and the first gives 4 to the length, leaving 8188 for contents. For
    // 20000 bytes, 20004 / 8192 rounds up to 3 blocks.
    const Case cases[] = {{0, 1}, {8188, 1}, {8189, 2}, {20000, 3}};
    for (const Case& c : cases) {
        std::string contents;
        for (size_t i = 0; i < c.length; ++i) contents += static_cast<char>(i * 7);
        const std::string s = usb_frames::upload_blocks(contents);
        ASSERT_EQ(s.size(), c.blocks * 8192) << c.length;
        // Without the casts to uint8_t, a byte of 0x80 or more could be sign-extended where char
        // is signed and spoil the sum.
        const uint32_t n = static_cast<uint8_t>(s[0]) << 24 | static_cast<uint8_t>(s[1]) << 16 |
                           static_cast<uint8_t>(s[2]) << 8 | static_cast<uint8_t>(s[3]);
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(s.substr(4, std::min<size_t>(c.length, 8188)), contents.substr(0, 8188));
        if (c.length > 8188) {
            // Later blocks carry no length of their own, so the contents continue right at offset
            // 8192.
            EXPECT_EQ(s.substr(8192, c.length - 8188), contents.substr(8188));
        }
    }
}

}  // namespace
