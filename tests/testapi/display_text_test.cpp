// The texts of Display_Float and of the FPGA identification, without a device.
#include "testapi/display_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct SiCase {
    const char* format;
    float value;
    const char* shown;
};

class SiValue : public ::testing::TestWithParam<SiCase> {};

TEST_P(SiValue, ScalesAndPutsThePrefixBeforeTheUnit) {
    const SiCase& c = GetParam();
    char out[display_text::kLineBytes];
    display_text::with_si_prefix(out, sizeof out, c.format, c.value);
    EXPECT_STREQ(out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SiValue,
    ::testing::Values(
        // Zero belongs to the micro band.
        SiCase{"%.1f V", 0.0f, "0.0uV"},
        // Exactly 1000 stays unscaled; just above it goes to kilo.
        SiCase{"%.1f V", 1000.0f, "1000.0 V"}, SiCase{"%.4f V", 1000.5f, "1.0005KV"},
        // The band is chosen by the magnitude; the sign stays.
        SiCase{"%.1f V", -0.5f, "-500.0mV"}, SiCase{"%.1f V", 0.0123f, "12.3mV"},
        SiCase{"%.1f A", 0.001f, "1.0mA"}, SiCase{"%.1f A", 0.0005f, "500.0uA"},
        SiCase{"%.1f A", 1.0f, "1.0 A"}, SiCase{"%.1f H", 1000000.0f, "1000.0KH"},
        SiCase{"%.1f H", -2500000.0f, "-2.5MH"},
        // Two characters: the first is replaced; one character stays as it is.
        SiCase{"%.0fV", 5.0f, " V"}, SiCase{"%.0f", 5.0f, "5"}, SiCase{"", 5.0f, ""}));

TEST(SiValue, ALongResultIsCutToOneLineAndStillGetsItsPrefix) {
    char out[display_text::kLineBytes + 8];
    std::memset(out, 'x', sizeof out);
    display_text::with_si_prefix(out, display_text::kLineBytes, "%50.3f V", 0.25f);
    const std::string s(out);
    ASSERT_EQ(s.size(), display_text::kLineBytes - 1);
    EXPECT_EQ(s[s.size() - 2], 'm');
    EXPECT_EQ(out[display_text::kLineBytes], 'x');  // nothing written past the line
}

struct IdCase {
    uint32_t first;
    uint32_t second;
    const char* text;
};

class FpgaIdText : public ::testing::TestWithParam<IdCase> {};

TEST_P(FpgaIdText, FollowsTheFormOfTheWords) {
    const IdCase& c = GetParam();
    char out[display_text::kFpgaIdBytes + 4];
    std::memset(out, 'x', sizeof out);
    display_text::fpga_id(out, display_text::kFpgaIdBytes, c.first, c.second);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(out[display_text::kFpgaIdBytes], 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Table, FpgaIdText,
    ::testing::Values(
        // 12NC: the first word is the 12NC head, whatever the second word holds.
        IdCase{332005007, 123, "3320050071.2"}, IdCase{332005007, 0, "3320050070.0"},
        IdCase{332005007, 4567, "33200500745.6"},
        // Cut to 15 characters.
        IdCase{332005007, 0xFFFFFFFF, "332005007429496"},
        // Plain number without a second word; the first word prints signed.
        IdCase{12345, 0, "12345"}, IdCase{0xFFFFFFFF, 0, "-1"},
        // 9NC with its revision letter.
        IdCase{12345, 2000, "12345.B"}, IdCase{12345, 1999, "12345.A"},
        IdCase{12345, 999, "12345.@"}, IdCase{0x80000000, 26000, "-2147483648.Z"}));

}  // namespace
