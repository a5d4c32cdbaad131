// Tokens and number parsing of command lines.
#include "command/parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

struct OffsetCase {
    const char* text;
    int expected;
};

TEST(SkipSeparators, BlanksAtMostOneCommaBlanks) {
    const OffsetCase cases[] = {
        {"", 0},      {"abc", 0},   {"  abc", 2}, {" , abc", 3}, {",,abc", 1},
        {" ,, a", 2}, {"\tabc", 0}, {"\r", 0},    {",", 1},      {"   ", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Skip_Separators(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TokenEnd, LeadingSeparatorsThenUpToBlankOrComma) {
    const OffsetCase cases[] = {
        {"abc def", 3}, {"  abc", 5}, {",1,,2", 2},  {" , 12,3", 5},
        {"\r\n", 2},    {"", 0},      {"a\tb c", 3}, {",,2", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Token_End(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseInteger, LeadingDigitsWithOptionalMinusAndWrapping) {
    struct Case {
        const char* token;
        int32_t expected;
    };
    const Case cases[] = {
        {"-7", -7},
        {"--7", 0},
        {"abc", 0},
        {"12abc", 12},
        {"1.5", 1},
        {"0x10", 0},
        {"+5", 0},
        {"-", 0},
        {"4294967297", 1},
        {"2147483648", std::numeric_limits<int32_t>::min()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"99999999999", 1215752191},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse_Integer(c.token, static_cast<int>(std::strlen(c.token))), c.expected)
            << c.token;
    EXPECT_EQ(Parse_Integer("123", 2), 12) << "digits stop at the token's length";
}

// Expected values are the bit patterns of the step-by-step single-precision computation;
// several differ from the correctly rounded value (and from a fused multiply-add), which
// shows that no step is kept in higher precision.
TEST(ParseFloat, SinglePrecisionStepByStep) {
    struct Case {
        const char* token;
        uint32_t bits;
    };
    const Case cases[] = {
        {"1.5e1", 0x41700000},  // 15.0
        {"-.5", 0xbf000000},    // -0.5
        {"+2.25", 0x40100000},  // 2.25
        {"x", 0x00000000},      // no digits
        {"0.1", 0x3dcccccd},
        {"3.14159265", 0x40490fdc},   // correctly rounded would be 0x40490fdb
        {"2.718281828", 0x402df856},  // a fused multiply-add gives 0x402df854
        {"1e-5", 0x3727c5ab},         // correctly rounded would be 0x3727c5ac
        {"9.87654321e10", 0x51b7f708},
        {"1E+2", 0x42c80000},   // 100.0
        {"-1e39", 0xff800000},  // overflows to -infinity
        {"1e-46", 0x00000000},  // underflows to 0
        {"12abc", 0x41400000},  // 12.0, the rest ignored
        {"1.5.5", 0x3fc00000},  // 1.5
    };
    for (const auto& c : cases) {
        const float v = Parse_Float(c.token, static_cast<int>(std::strlen(c.token)));
        EXPECT_EQ(std::bit_cast<uint32_t>(v), c.bits) << c.token << " gave " << v;
    }
}

TEST(ParseFloat, HugeExponentsEndWithoutChangingTheValue) {
    // From 2^24 on a float exponent cannot be counted down by 1; the value is settled
    // long before (0 or infinity) and the parse must end.
    EXPECT_EQ(Parse_Float("2e99999999", 10), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Parse_Float("2e-99999999", 11), 0.0f);
    EXPECT_EQ(Parse_Float("0e99999999", 10), 0.0f);
    std::string digits = "1e" + std::string(60, '9');  // the exponent itself is infinite
    EXPECT_EQ(Parse_Float(digits.c_str(), static_cast<int>(digits.size())),
              std::numeric_limits<float>::infinity());
}

TEST(ParseFloat, DotAndExponentAreLookedForBehindTheDigitsEvenAtTheTokenEnd) {
    // A token cut short still sees the "." behind it, but no digit beyond its length.
    EXPECT_EQ(Parse_Float("1.5", 1), 1.0f);
    EXPECT_EQ(Parse_Float("2e3", 1), 2.0f);
}

TEST(ParseNumbers, FillsIntegersThenFloatsAndCountsWhatItFound) {
    struct Case {
        const char* text;
        int ints, floats;
        int found;
        int32_t i0, i1;
        float f0;
    };
    const Case cases[] = {
        {"1,,2", 2, 0, 2, 1, 0, 0.0f},   // the empty field's token is ",2"
        {"3 5 7", 2, 0, 2, 3, 5, 0.0f},  // text beyond the signature is left
        {"3", 2, 0, 1, 3, 0, 0.0f},      // one short
        {"", 1, 0, 0, 0, 0, 0.0f},
        {"   ", 1, 0, 0, 0, 0, 0.0f},
        {"2 1.5e1", 1, 1, 2, 2, 0, 15.0f},
        {"2 -.5", 1, 1, 2, 2, 0, -0.5f},
        {"2 x", 1, 1, 2, 2, 0, 0.0f},
        {"1,5", 0, 1, 1, 0, 0, 1.0f},  // the comma ends the token
        {" , 4 ,  9", 2, 0, 2, 4, 9, 0.0f},
        {"4 5", 0, 0, 0, 0, 0, 0.0f},  // nothing wanted
    };
    for (const auto& c : cases) {
        int32_t ints[3] = {};
        float floats[2] = {};
        EXPECT_EQ(Parse_Numbers(ints, floats, c.text, c.ints, c.floats), c.found) << c.text;
        EXPECT_EQ(ints[0], c.i0) << c.text;
        EXPECT_EQ(ints[1], c.i1) << c.text;
        EXPECT_EQ(floats[0], c.f0) << c.text;
    }
}

TEST(ParseNumbers, NeverWritesMoreSlotsThanAsked) {
    int32_t ints[4] = {0, 0, -1, -1};
    float floats[2] = {-1.0f, -1.0f};
    EXPECT_EQ(Parse_Numbers(ints, floats, "1 2 3 4 5 6", 2, 1), 3);
    EXPECT_EQ(ints[2], -1);
    EXPECT_EQ(floats[0], 3.0f);
    EXPECT_EQ(floats[1], -1.0f);
}

}  // namespace
