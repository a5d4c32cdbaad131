// The VCOM trim against the simulated panel: the search window and the flicker curve rules,
// the register traffic the driver IC decoded, what its OTP cell holds after the power
// cycle, the lamps, the screen texts and the datalog, for each part a station may meet.
#include "panelprog/otp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/station_state.h"
#include "panelprog/panelprog.h"
#include "panelprog/sim/models.h"
#include "panelprog/spi.h"
#include "sim/terminal_peer.h"
#include "test_api.h"
#include "tests/panelprog/panel_fixture.h"

namespace {

using Access = panelsim::DriverIc::Access;

static_assert(kOtpEnableCode == panelsim::kOtpEnableCode,
              "the trim writes the code the driver IC takes");

constexpr int kRed = 0;
constexpr int kGreen = 2;

class VcomTrim : public paneltest::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        Otp_Reset_State();
    }
    void TearDown() override {
        Otp_Reset_State();
        PanelTest::TearDown();
    }
    // The panel powered and its interface set up, as the trim's caller leaves it.
    void set_up_panel() {
        Init_Power();
        Init_Protocol("pattern");
    }
    // The hook behind "misc 1", its console captured.
    uint8_t quiet_misc1() {
        testsupport::CaptureOutput out(stdout);
        return Misc(1);
    }
    // The codes written to the VCOM register, in order.
    std::vector<uint32_t> vcom_writes() {
        std::vector<uint32_t> codes;
        for (const Access& a : ic().accesses())
            if (a.write && a.reg == 1) codes.push_back(a.value);
        return codes;
    }
    std::vector<Access> traffic_except_search() {
        std::vector<Access> out;
        for (const Access& a : ic().accesses())
            if (!(a.write && a.reg == 1)) out.push_back(a);
        return out;
    }
    // Every text drawn on the operator display, in order.
    std::vector<std::string> screen_texts() {
        std::vector<std::string> texts;
        for (const auto& e : trace().of("/dev/vqs_lcd", "text")) texts.push_back(e.data);
        return texts;
    }
    size_t count_text(const std::string& text) {
        const auto texts = screen_texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
    // A curve of peak-to-peak flicker values by VCOM code on the sensor input (a square wave
    // as the panel's sensor gives; codes not listed give 9 V).
    void flicker_curve(std::map<int, double> vpp) {
        sim::VirtualClock& clock = hw().clock();
        hw().analog.set_function(panelsim::kFlickerSensorInput, [this, vpp, &clock] {
            const auto it = vpp.find(ic().vcom());
            return (it == vpp.end() ? 9.0 : it->second) * panelsim::sensor_ripple(clock.now_ns());
        });
    }
};

TEST_F(VcomTrim, TheSearchWindowLiesAroundTheDefaultWithinTheCodeRange) {
    struct {
        uint32_t default_code;
        uint32_t first, last;
    } const cases[] = {{153, 128, 178}, {20, 0, 50},     {25, 0, 50},    {26, 1, 51},
                       {229, 204, 254}, {230, 205, 255}, {240, 205, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.default_code);
        uint32_t first = 999, last = 999;
        Vcom_Search_Window(c.default_code, &first, &last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST_F(VcomTrim, TheTrimSearchesTheWindowOfItsDefault) {
    // A part whose default sits near the top of the code range.
    VCOM_8 = 240;
    panel();
    {
        testsupport::CaptureOutput out(stdout);
        Init_Power();
        Init_Protocol(pattern);
        Display_Bitmap(pattern, flicker_dot_186);
        otp();
    }
    std::vector<uint32_t> expected;
    for (uint32_t code = 205; code <= 255; ++code) expected.push_back(code);
    EXPECT_EQ(vcom_writes(), expected);
    EXPECT_EQ(search_time, 50u);
    EXPECT_EQ(flicker_longging1[0], 206u) << "the first code is measured, not logged";
    EXPECT_EQ(flicker_longging1[49], 255u);
    // The panel flickers least near 153: the best code is the window's lowest, 35 away.
    EXPECT_EQ(VCOM, 240u);
    EXPECT_EQ(Is_fail, kOtpVcomOutOfLimit);
}

TEST_F(VcomTrim, ACurveThatFallsAgainAfterRisingIsASecondValley) {
    panel();
    set_up_panel();
    struct {
        const char* name;
        std::vector<double> vpp;  // at codes 100, 101, 102
        uint32_t best;
        uint32_t error;
    } const cases[] = {
        {"fall after a rise, gap 2", {5, 6, 4}, 102, kOtpSensorNotReady},
        {"equal values move the best on", {5, 4, 4}, 102, kOtpOk},
        {"rise only", {4, 5, 6}, 100, kOtpOk},
        {"a rise and a fall right after the best", {5, 4, 5}, 101, kOtpOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flicker_curve({{100, c.vpp[0]}, {101, c.vpp[1]}, {102, c.vpp[2]}});
        Is_fail = 0;
        search_time = 0;
        EXPECT_EQ(find_flicker(100, 102), c.best);
        EXPECT_EQ(Is_fail, c.error);
        ASSERT_EQ(search_time, 2u);
        EXPECT_EQ(flicker_longging1[0], 101u);
        EXPECT_NEAR(flicker_longging2[1], c.vpp[2], 0.01);
    }
    // A fall after a rise with a gap of one code: 5, 6, 4 at n, n + 1, n + 2 but the best
    // moved on at n + 1 first.
    flicker_curve({{100, 5}, {101, 4}, {102, 6}, {103, 3}});
    Is_fail = 0;
    EXPECT_EQ(find_flicker(100, 103), 103u);
    EXPECT_EQ(Is_fail, kOtpSensorNotReady) << "103 - 101 > 1";
    // The first error found stays.
    Is_fail = kOtpVcomNotEmpty;
    flicker_curve({{100, 5}, {101, 6}, {102, 4}});
    find_flicker(100, 102);
    EXPECT_EQ(Is_fail, kOtpVcomNotEmpty);
}

TEST_F(VcomTrim, PeakToPeakTakesAtMostAHundredSamples) {
    panel();
    // Input 3 rises by 10 mV at each of its conversions (each sample follows one the
    // converter discards).
    hw().analog.set_function(3, [n = 0]() mutable { return 0.01 * n++; });
    const auto conversions = [this] {
        size_t n = 0;
        for (const auto& e : trace().of("adc", "sample")) n += e.a == 3;
        return n;
    };
    EXPECT_NEAR(Measure_Vpp(100, 3), 1.98, 0.002);
    EXPECT_EQ(conversions(), 200u);
    EXPECT_NEAR(Measure_Vpp(500, 3), 1.98, 0.002) << "cut to 100 samples";
    EXPECT_EQ(conversions(), 400u);
    EXPECT_EQ(Measure_Vpp(0, 3), 0.0f);
    EXPECT_EQ(conversions(), 400u);
}

// One run of "misc 1" from the terminal on each part.
constexpr int kBest = -2;  // the panel's code of least flicker

struct PartCase {
    const char* variant;
    uint32_t error;
    int otp;       // the cell after the trim, -1 blank, kBest
    int after;     // the VCOM register after the power cycle, or kBest
    int seen;      // what the station read there, or kBest
    int verifies;  // write-verify rounds of the OTP data register
    int red, green;
    const char* final_text;
    const char* answer;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.variant; }

class VcomTrimParts : public VcomTrim, public ::testing::WithParamInterface<PartCase> {
protected:
    // Types "misc 1" and serves commands until the answer came.
    std::string misc1(sim::TerminalPeer& terminal) {
        const size_t before = terminal.lines().size();
        terminal.type("misc 1\n");
        for (int i = 0; i < 200; ++i) {
            Wait(1);
            for (size_t k = before; k < terminal.lines().size(); ++k)
                if (terminal.lines()[k].rfind("Test ", 0) == 0) return terminal.lines()[k];
        }
        return "no answer";
    }
};

TEST_P(VcomTrimParts, MiscOneTrimsThePartAndLogsEveryStep) {
    const PartCase& c = GetParam();
    panel(c.variant);
    sim::TerminalPeer terminal(hw().serial);
    Station.Datalog_Enabled = 1;
    std::string answer;
    {
        testsupport::CaptureOutput out(stdout);
        answer = misc1(terminal);
    }
    const int best = panel().panel->best_vcom();
    const auto code_of = [best](int v) { return static_cast<uint32_t>(v == kBest ? best : v); };
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(Is_fail, c.error);
    if (c.otp == -1)
        EXPECT_FALSE(ic().otp().has_value());
    else
        EXPECT_EQ(ic().otp(), code_of(c.otp));
    EXPECT_EQ(ic().vcom(), code_of(c.after));
    EXPECT_EQ(hw().keyled.lamp(kRed), c.red);
    EXPECT_EQ(hw().keyled.lamp(kGreen), c.green);
    EXPECT_EQ(count_text(c.final_text), 1u);

    // The register traffic, apart from the search's VCOM writes: what a part that programs
    // sees, and what one that does not.
    const uint8_t before = c.error == kOtpVcomNotEmpty ? ic().accesses().front().value : 0;
    const uint8_t code = static_cast<uint8_t>(VCOM);
    const uint8_t data = std::string(c.variant) == "bad-data" ? code ^ 1 : code;
    std::vector<Access> expected = {
        {false, 1, before, 0}, {true, 5, 8, 0}, {true, 0, 7, 0}, {true, 2, kOtpEnableCode, 0}};
    const int verifies = c.verifies;
    for (int i = 0; i < verifies; ++i) {
        expected.push_back({true, 3, code, 0});
        expected.push_back({false, 3, data, 0});
    }
    const bool programs = c.error == kOtpOk || c.error == kOtpBurnFail;
    if (programs) {
        expected.push_back({true, 5, 8, 0});
        for (uint8_t step : {2, 3, 7, 3, 2, 0}) expected.push_back({true, 4, step, 0});
        expected.push_back({true, 2, 0, 0});
    }
    expected.push_back({false, 1, static_cast<uint8_t>(code_of(c.after)), 0});
    EXPECT_EQ(traffic_except_search(), expected);
    EXPECT_EQ(vcom_writes().size(), 51u);
    EXPECT_EQ(ic().power_ups(), 2) << "powered by the caller, power-cycled by the trim";
    EXPECT_EQ(count_text("OTP Process...\n"), programs ? 1u : 0u);
    EXPECT_EQ(count_text("OTP Process..."), (programs ? 10u : 3u) + static_cast<size_t>(verifies));

    // The datalog: the five codes, the error code and the 50 flicker entries.
    std::vector<std::string> log;
    for (const std::string& line : terminal.lines())
        if (line.find('%') != std::string::npos) log.push_back(line);
    ASSERT_EQ(log.size(), 55u);
    EXPECT_EQ(log[0].rfind("Auto flicker Panel Vcom before otp (Max=255,Min=0)%", 0), 0u);
    EXPECT_EQ(log[1].rfind("Auto flicker Sensor Vcom (Max=255,Min=0)%", 0), 0u);
    EXPECT_EQ(log[2], "Auto flicker Default Vcom (Max=255,Min=0)%153,");
    EXPECT_EQ(log[3], "Auto flicker Panel Vcom after otp (Max=255,Min=0)%" +
                          std::to_string(code_of(c.seen)) + ",");
    EXPECT_EQ(log[4], "Error massage: error code (Max=255,Min=0)%" + std::to_string(c.error) + ",");
    for (int i = 0; i < 50; ++i) {
        const std::string head = "VCOM " + std::to_string(i) + " at " +
                                 std::to_string(flicker_longging1[i]) + "(Vp-p)(flicker)  (V)%";
        EXPECT_EQ(log[5 + i].rfind(head, 0), 0u) << log[5 + i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, VcomTrimParts,
    ::testing::Values(PartCase{"blank", kOtpOk, kBest, kBest, kBest, 1, 0, 1,
                               "\nThe OTP is successful!!\n", "Test Passed!"},
                      PartCase{"far19", kOtpOk, kBest, kBest, kBest, 1, 0, 1,
                               "\nThe OTP is successful!!\n", "Test Passed!"},
                      PartCase{"far20", kOtpVcomOutOfLimit, -1, 0, 0, 1, 1, 1,
                               "\nVCOM is out of limit.\n", "Test Failed!"},
                      PartCase{"burnt", kOtpVcomNotEmpty, 7, 7, 7, 1, 0, 0,
                               "\nVCOM is not empty...\n", "Test Failed!"},
                      PartCase{"two-valleys", kOtpSensorNotReady, -1, 0, 0, 1, 1, 1,
                               "\nThe sensor is not ready...\n", "Test Failed!"},
                      PartCase{"bad-data", kOtpDataRegisterFail, -1, 0, 0, 4, 1, 1,
                               "\nThe OTP is fail!!, SPI communication error.\n", "Test Failed!"},
                      PartCase{"no-burn", kOtpBurnFail, -1, 0, 0, 1, 1, 1, "\nThe OTP is fail!!\n",
                               "Test Failed!"},
                      // Data out stuck high reads as a full VCOM register.
                      PartCase{"mute", kOtpVcomNotEmpty, -1, 0, 255, 4, 0, 0,
                               "\nVCOM is not empty...\n", "Test Failed!"}),
    [](const auto& info) {
        std::string name = info.param.variant;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(VcomTrim, ASecondTrimOfABurntPartEndsWithErrorOne) {
    panel("blank");
    const auto best = static_cast<uint8_t>(panel().panel->best_vcom());
    EXPECT_EQ(quiet_misc1(), 0);
    EXPECT_EQ(ic().otp(), best);
    EXPECT_EQ(quiet_misc1(), 1);
    EXPECT_EQ(Is_fail, kOtpVcomNotEmpty);
    EXPECT_EQ(ic().otp(), best);
    EXPECT_EQ(ic().refusals().size(), 0u) << "nothing programmed the second time";
}

TEST_F(VcomTrim, TheRetriesAreSharedByEveryTrimWhileTheStationRuns) {
    panel("bad-data");
    // The continue switch on: the failure the first trim records does not abandon the next.
    hw().keyled.set_key(sim::Operator::kContinueSwitch, true);
    auto data_writes = [&] {
        size_t n = 0;
        for (const Access& a : ic().accesses()) n += a.write && a.reg == 3;
        return n;
    };
    quiet_misc1();
    EXPECT_EQ(data_writes(), 4u);
    EXPECT_EQ(fail_time, 0u);
    quiet_misc1();
    EXPECT_EQ(data_writes(), 5u) << "no retry left";
    EXPECT_EQ(Is_fail, kOtpDataRegisterFail);
    EXPECT_EQ(count_text("Votp_DIN is " + std::to_string(VCOM)), 0u);
    EXPECT_EQ(count_text("Votp_DIN is " + std::to_string(VCOM ^ 1)), 2u);
}

TEST_F(VcomTrim, TheLimitTestIsPickedByTheName) {
    panel();
    hw().analog.set_constant(7, 1.2);
    Station.Datalog_Enabled = 1;
    sim::TerminalPeer terminal(hw().serial);
    struct {
        const char* name;
        float a, b, c;
        int verdict;
        const char* head;  // the datalog line up to its value
        double value;
        const char* tail;
    } const cases[] = {
        {"(VBL_SEN)", 7, 0, 1, 0, "P(VBL_SEN) (A)%", 1.2 / 50 / 0.12, ","},
        // Channel 263 is input 7 (modulo 256).
        {"(VCC_SEN)", 263, 0, 0.01f, 1, "P(VCC_SEN) (A)%", 1.2 / 50 / 0.47, "_E,"},
        {"(VGH_SEN)", 7, 1, 2, 0, "P(VGH_SEN) (A)%", 1.2, ","},
        {"(flicker)", 0.25f, 0, 18, 0, "P(flicker)  (V)%", 0.25, ","},
        {"(VCOM)", 300, 0, 255, 1, "P(VCOM) (Max=255,Min=0)%", 300, "_E,"},
        {"anything", 12.9f, 0, 255, 0, "Panything (Max=255,Min=0)%", 12, ","},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int verdict;
        {
            testsupport::CaptureOutput out(stdout);
            verdict = test_function("P", c.name, c.a, c.b, c.c);
        }
        EXPECT_EQ(verdict, c.verdict);
        ASSERT_FALSE(terminal.lines().empty());
        const std::string line = terminal.lines().back();
        const std::string head = c.head, tail = c.tail;
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        ASSERT_GE(line.size(), head.size() + tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        const std::string number =
            line.substr(head.size(), line.size() - head.size() - tail.size());
        EXPECT_NEAR(std::stod(number), c.value, 0.001 * c.value) << line;
    }
}

}  // namespace
