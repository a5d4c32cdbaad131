// The notification decoder: notifications told apart from other bytes on the line, whole
// or fed in pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/vqsnotify/notifications.h"

namespace {

using vqsnotify::Decoder;
using vqsnotify::encode;

// A line as the optical test leaves it: notifications, meter queries and a terminal answer.
std::string line() {
    return std::string("*vqs#start!") + "*vqs#PName!KD8" + ":*hyd?flick#" +
           encode("*vqs#flicker!", 0.25f) + "unknown command\n" + ":*vqs?rgb#7" +
           encode("*vqs#white_Y!", 812.5f) + encode("*vqs#red_x!", -0.0f) +
           encode("*vqs#blue_y!", 1.0e-7f) + "*vqs#status!FAIL";
}

void check(Decoder& d) {
    d.flush();
    const auto n = d.take();
    ASSERT_EQ(n.size(), 7u);
    EXPECT_EQ(n[0].tag, "*vqs#start!");
    EXPECT_FALSE(n[0].has_value);
    EXPECT_EQ(n[1].tag, "*vqs#PName!KD8");
    EXPECT_EQ(n[2].tag, "*vqs#flicker!");
    EXPECT_EQ(n[2].value, 0.25f);
    EXPECT_EQ(n[3].value, 812.5f);
    EXPECT_EQ(n[3].bytes, encode("*vqs#white_Y!", 812.5f));
    EXPECT_TRUE(std::signbit(n[4].value));
    EXPECT_EQ(n[5].value, 1.0e-7f);
    EXPECT_EQ(n[6].tag, "*vqs#status!FAIL");
    EXPECT_EQ(d.take_other(), ":*hyd?flick#unknown command\n:*vqs?rgb#7");
    EXPECT_EQ(vqsnotify::describe(n[3]), "white_Y  812.5");
    EXPECT_EQ(vqsnotify::describe(n[6]), "status!FAIL");
}

TEST(VqsNotify, DecodesAWholeRecording) {
    Decoder d;
    d.feed(line());
    check(d);
}

TEST(VqsNotify, DecodesByteByByte) {
    Decoder d;
    for (char c : line()) d.feed(std::string_view(&c, 1));
    check(d);
}

TEST(VqsNotify, ValueBytesThatLookLikeALeadStayValue) {
    // The value's bytes are taken by count, whatever they are.
    const std::string bytes = encode("*vqs#green_Z!", 0.0f) + "*vqs#start!";
    const auto n = vqsnotify::decode_all(bytes);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].value, 0.0f);
    EXPECT_EQ(n[1].tag, "*vqs#start!");
}

}  // namespace
