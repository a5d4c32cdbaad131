// The product's hooks on the simulated board: the project record and pattern names, the
// display of stored patterns, the supply sequence, the interface and timing set-up, the
// colour routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testapi/station_state.h"
#include "panelprog/panelprog.h"
#include "panelprog/sim/models.h"
#include "sim/soc_gpio.h"
#include "test_api.h"
#include "tests/panelprog/product_fixture.h"

namespace {

using producttest::ProductTest;

class HooksTest : public ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        std::string error;
        ASSERT_TRUE(panelsim::attach_models(hw(), {}, models_, error)) << error;
    }
    size_t frames() const { return models_.panel->frames(); }
    panelsim::Models models_;
};

TEST_F(HooksTest, ProjectRecordAndNameTable) {
    EXPECT_STREQ(Project, "KW05TR-02B");
    EXPECT_STREQ(Author, "QA.Engineer");
    EXPECT_STREQ(Program_9nc, "640017325F");
    EXPECT_STREQ(Program, "RUN7 test program");
    EXPECT_STREQ(Update_date, "20111003");

    EXPECT_STREQ(pattern, "pattern");
    EXPECT_STREQ(blue, "800x480_bule.bmp");
    EXPECT_STREQ(flicker_dot_186, "800x480_186.bmp");
    EXPECT_STREQ(default_pattern, "800x480_default.bmp");
    EXPECT_STREQ(yellow, "800x480_yellow.bmp");
    // Every buffer but the display's names a picture of the product's pattern generator, in
    // the same order, so a project made by it holds every file the program asks for.
    const auto& generated = patgen::product_patterns();
    ASSERT_EQ(generated.size() + 1, static_cast<size_t>(kPatternNameCount));
    EXPECT_EQ(Pattern_Names[0].buffer, pattern);
    for (size_t i = 0; i < generated.size(); ++i)
        EXPECT_EQ(std::string(Pattern_Names[i + 1].buffer),
                  patgen::file_name(generated[i], 800, 480))
            << generated[i].name;
}

TEST_F(HooksTest, DisplayBitmapSendsTheSelectedPicture) {
    ASSERT_EQ(Display_Bitmap("pattern", "800x480_bule.bmp"), 0);
    ASSERT_EQ(frames(), 1u);
    EXPECT_EQ(hw().panel.uniform_colour(), std::optional<uint32_t>(0x0000FF));
    ASSERT_EQ(Display_Bitmap(pattern, red), 0);
    EXPECT_EQ(hw().panel.uniform_colour(), std::optional<uint32_t>(0xFF0000));
}

struct RefusedCase {
    const char* name;
    const char* display;
    const char* bitmap;
    const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
class DisplayRefusedTest : public HooksTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(DisplayRefusedTest, ShowsItsMessageAndSendsNothing) {
    const RefusedCase& c = GetParam();
    EXPECT_EQ(Display_Bitmap(c.display, c.bitmap), -1);
    EXPECT_TRUE(written(c.message));
    EXPECT_EQ(frames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DisplayRefusedTest,
    ::testing::Values(
        RefusedCase{"capital_p", "Pattern", "800x480_red.bmp", "Unknown display or bitmap"},
        RefusedCase{"other_display", "patterns", "800x480_red.bmp", "Unknown display or bitmap"},
        RefusedCase{"unknown_bitmap", "pattern", "800x480_blue.bmp",
                    "Unknown bitmap in display_bitmap\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HooksTest, DisplayBitmapWhileAbortedDoesNothingWhateverTheNames) {
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    const size_t writes = hw().lcd.writes().size();
    EXPECT_EQ(Display_Bitmap("pattern", "800x480_red.bmp"), 0);
    EXPECT_EQ(Display_Bitmap("Pattern", "none.bmp"), 0);
    EXPECT_EQ(hw().lcd.writes().size(), writes);
    EXPECT_EQ(frames(), 0u);
}

// The panel's supplies and control lines as the hardware saw them change, in order, with
// "wait" for a pause of 400 ms or more.
std::vector<std::string> power_events(const sim::Trace& trace) {
    std::vector<std::string> out;
    uint32_t control = 0;
    uint64_t last_ns = 0;
    for (const sim::TraceEvent& e : trace.events()) {
        std::vector<std::string> seen;
        if (e.source == "fpga" && e.what == "write" && e.a >= 0x14 && e.a <= 0x20) {
            seen.push_back("dac" + std::to_string(e.a - 0x14));
        } else if (e.source == "lines" && e.what == "level") {
            const uint32_t now = static_cast<uint32_t>(e.a) & 0x7E00;
            for (uint32_t bit = 0x0200; bit <= 0x4000; bit <<= 1) {
                if ((now ^ control) & bit) {
                    char s[16];
                    std::snprintf(s, sizeof s, "%c%04X", (now & bit) ? '+' : '-', bit);
                    seen.emplace_back(s);
                }
            }
            control = now;
        }
        if (seen.empty()) continue;
        if (e.t_ns - last_ns >= 400 * producttest::kMs && !out.empty()) out.push_back("wait");
        last_ns = e.t_ns;
        out.insert(out.end(), seen.begin(), seen.end());
    }
    return out;
}

TEST_F(HooksTest, InitPowerRunsTheSupplySequenceInOrder) {
    Set_All_Digital_High();  // as the runtime leaves the lines at the start of a run
    trace().clear();
    Init_Power();
    // The control lines reach the panel once they are outputs (EnableInputControl(0)): the
    // start-of-run levels show, and OutputDigitalControl(0) drops them. 0x0400 was switched
    // off before, and 0x1000 is already low when it is switched off at the end.
    const std::vector<std::string> expected = {
        "dac10", "dac3",  "wait",  "dac0",  "dac2",  "+0200", "+0800", "+1000", "+2000", "+4000",
        "-0200", "-0800", "-1000", "-2000", "-4000", "dac3",  "dac10", "dac6",  "wait",  "+0400",
        "wait",  "dac5",  "dac7",  "dac8",  "+4000", "dac9",  "dac4",  "+0200", "+0800", "+2000"};
    EXPECT_EQ(power_events(trace()), expected);
    for (const auto& s : panelsim::Panel::kSupplies)
        EXPECT_NEAR(hw().analog.dac_volts(s.channel), s.volts, 0.01) << "DAC " << s.channel;
    EXPECT_EQ(hw().lines.control() & 0x7E00u, 0x6E00u);
    EXPECT_EQ(hw().soc.gpio().level('D', 12), 0);  // VLCD on (active low)
    EXPECT_EQ(hw().soc.gpio().level('D', 14), 0);  // VOTP on (active low)
    EXPECT_EQ(hw().soc.gpio().level('D', 10), 1);  // the control-line buffer towards the panel
    EXPECT_EQ(hw().soc.gpio().level('B', 0), 1);   // PWM1 at 100 %: TOUT0 held high
}

TEST_F(HooksTest, InitProtocolWritesTheTimingInOrder) {
    trace().clear();
    ASSERT_EQ(Init_Protocol("pattern"), 0);
    // The timing registers in order, with the pixel clock's registers (0x48..0x4B) as one
    // entry where SetFrequency wrote them.
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    for (const auto& e : trace().of("fpga", "write")) {
        if (e.a >= 0x48 && e.a <= 0x4B) {
            if (writes.empty() || writes.back().first != 0x48) writes.emplace_back(0x48, 0);
        } else if (e.a == 0x50 || (e.a >= 0x5A && e.a <= 0x62)) {
            writes.emplace_back(e.a, e.b);
        }
    }
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x50, 9},   {0x5A, 3}, {0x48, 0}, {0x5B, 800}, {0x5C, 480}, {0x5D, 832},
        {0x5E, 528}, {0x5F, 8}, {0x60, 4}, {0x61, 8},   {0x62, 4}};
    EXPECT_EQ(writes, expected);
    // The serial-bus and supply lines under software control (6 and 7 always are).
    EXPECT_EQ(hw().fpga.reg(0x42) & 0xFFFFu, 0xFF70u | 0x00C0u);
    EXPECT_EQ(hw().fpga.reg(0x43), 0u);
}

TEST_F(HooksTest, InitProtocolRefillsTheNamesBeforeRefusing) {
    for (const Pattern_Name& n : Pattern_Names) std::memset(n.buffer, 0, kPatternNameSize);
    trace().clear();
    EXPECT_EQ(Init_Protocol("Pattern"), -1);
    EXPECT_TRUE(written("Wrong Driver Name in Init_protocol\n"));
    for (const Pattern_Name& n : Pattern_Names) EXPECT_STREQ(n.buffer, n.name);
    EXPECT_EQ(trace().count("fpga", "write"), 0u);
}

TEST_F(HooksTest, InitDriverChecksTheDisplayName) {
    EXPECT_EQ(Init_Driver("pattern"), 0);
    EXPECT_EQ(Init_Driver("PATTERN"), -1);
    EXPECT_TRUE(written("Wrong Driver Name in Init_Driver"));
}

TEST_F(HooksTest, PanelLightsOnlyAfterPowerAndTiming) {
    EXPECT_FALSE(models_.panel->lit());
    Set_All_Digital_High();
    Init_Power();
    EXPECT_EQ(models_.panel->dark_reason(), "no interface timing");
    Init_Protocol("pattern");
    EXPECT_EQ(models_.panel->dark_reason(), "");
    Display_Bitmap(pattern, white);
    EXPECT_GT(models_.panel->light().Y, 450.0);
    Enable_Vlcd(0);
    EXPECT_EQ(models_.panel->dark_reason(), "VLCD off");
    EXPECT_LT(models_.panel->light().Y, 1.0);
}

struct ColourCase {
    void (*routine)(uint8_t);
    uint8_t level;
    uint32_t word;
};

TEST_F(HooksTest, ColourRoutinesPutTheirWordOnTheDataLines) {
    const ColourCase cases[] = {
        {Display_white, 0x80, 0x808080},  {Display_red, 0x12, 0x120000},
        {Display_green, 0xFF, 0x00FF00},  {Display_blue, 0x01, 0x000001},
        {Display_cyan, 0x40, 0x004040},   {Display_magenta, 0x7F, 0x7F007F},
        {Display_yellow, 0xC0, 0xC0C000}, {Display_white, 0, 0},
    };
    Write_Data(1);
    EnableInputData(0);
    OutputDigitalData(0);
    for (const ColourCase& c : cases) {
        SetDigitalData(0xFFFFFF);  // whatever was there before is cleared first
        c.routine(c.level);
        EXPECT_EQ(Result, c.word);
        EXPECT_EQ(hw().fpga.reg(0x43), 0xFFFFFFFFu);
        EXPECT_EQ(hw().fpga.reg(0x42) & 0xFFFFu, 0xFF70u | 0x00C0u);
        EXPECT_EQ(hw().lines.data() & 0xFFFFFFu, c.word);
    }
}

TEST_F(HooksTest, Int2strWritesDecimal) {
    char text[12];
    for (int32_t v : {0, 7, -42, 2147483647, -2147483647 - 1}) {
        int2str(v, text);
        EXPECT_EQ(std::string(text), std::to_string(v));
    }
}

}  // namespace
