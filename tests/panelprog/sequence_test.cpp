// The optical test sequence against a meter whose readings the test sets per pattern: the
// notifications on the serial line, the limits, the stop at the first failed test, the
// flicker loop's end, and the verdict the station records.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testapi/station_state.h"
#include "panelprog/panelprog.h"
#include "panelprog/sim/meter.h"
#include "test_api.h"
#include "tests/panelprog/product_fixture.h"

namespace {

using panelsim::Xyz;
using producttest::kMs;
using Notification = formats::LineItem;

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00,
                   kBlue = 0x0000FF;

// Readings that pass every limit.
std::map<uint32_t, Xyz> good_readings() {
    return {{kWhite, {760.0, 800.0, 860.0}},
            {kBlack, {0.76, 0.8, 0.86}},
            {kRed, {300.0, 160.0, 20.0}},
            {kGreen, {250.0, 470.0, 60.0}},
            {kBlue, {100.0, 70.0, 430.0}}};
}

class SequenceTest : public producttest::ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        readings_ = good_readings();
        meter_ = std::make_unique<panelsim::OpticalMeter>(
            hw().serial, hw().clock(), [this] { return reading(); }, [] { return 0.75; });
        meter_->noise = 0;
    }
    void TearDown() override {
        meter_.reset();
        ProductTest::TearDown();
    }
    // What the meter reads: the colour the panel shows, or nothing (no answer: silent).
    Xyz reading() {
        const auto colour = hw().panel.uniform_colour();
        if (colour && silent_for_ == *colour) meter_->fault = panelsim::MeterFault::Silent;
        if (colour && readings_.count(*colour)) return readings_[*colour];
        return {};
    }
    // Runs the sequence with START held, so the flicker loop makes one cycle.
    void run() {
        hw().keyled.set_key(0, true);
        TestProgram();
    }
    // The notifications a pattern's reading gives, up to (and including) the value `last`.
    static void append_pattern(std::vector<std::string>& out, const std::string& colour, Xyz v,
                               char last = 'y') {
        const float X = static_cast<float>(v.X), Y = static_cast<float>(v.Y),
                    Z = static_cast<float>(v.Z);
        const float sum = (X + Y) + Z;
        const std::pair<char, float> values[] = {
            {'X', X}, {'Y', Y}, {'Z', Z}, {'x', X / sum}, {'y', Y / sum}};
        for (const auto& [name, value] : values) {
            out.push_back(formats::encode_value("*vqs#" + colour + "_" + name + "!", value));
            if (name == last) break;
        }
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const Notification& n : notifications()) out.push_back(n.text);
        return out;
    }

    std::map<uint32_t, Xyz> readings_;
    std::optional<uint32_t> silent_for_;
    std::unique_ptr<panelsim::OpticalMeter> meter_;
};

TEST_F(SequenceTest, GoodReadingsSendEveryValueAndPass) {
    auto writes = std::make_shared<std::vector<std::string>>();
    hw().serial.on_tx([writes](std::string_view b) { writes->emplace_back(b); });
    run();
    // A value notification is its tag in one write, then the value's bytes one write each.
    size_t tagged = 0;
    for (size_t i = 0; i < writes->size(); ++i) {
        const std::string& w = (*writes)[i];
        if (w.rfind("*vqs#", 0) != 0 || w.find("start!") != std::string::npos ||
            w.find("PName!") != std::string::npos || w.find("status!") != std::string::npos)
            continue;
        ++tagged;
        ASSERT_LT(i + 4, writes->size());
        for (size_t k = 1; k <= 4; ++k) EXPECT_EQ((*writes)[i + k].size(), 1u) << w;
    }
    EXPECT_EQ(tagged, 1u + 25u);
    std::vector<std::string> expected = {"*vqs#start!", "*vqs#PName!KD8",
                                         formats::encode_value("*vqs#flicker!", 0.75f)};
    const auto r = good_readings();
    append_pattern(expected, "white", r.at(kWhite));
    append_pattern(expected, "black", r.at(kBlack));
    append_pattern(expected, "red", r.at(kRed));
    append_pattern(expected, "green", r.at(kGreen));
    append_pattern(expected, "blue", r.at(kBlue));
    expected.push_back("*vqs#status!PASS");
    EXPECT_EQ(sent(), expected);
    // Between the notifications only the meter's queries went out: one flicker and five
    // colour readings, each answered at once.
    std::string other;
    for (const auto& i : formats::decode_line(hw().serial.tx()))
        if (i.kind != Notification::Kind::Notification) other += i.text;
    std::string queries;
    queries += panelsim::OpticalMeter::kFlickerQuery;
    for (int i = 0; i < 5; ++i) queries += panelsim::OpticalMeter::kColourQuery;
    EXPECT_EQ(other, queries);

    EXPECT_EQ(Get_Test_Failed(), 0);
    EXPECT_EQ(hw().keyled.lamp(0), 0);
    // The panel showed the patterns in order and black at the end; line 0x8000 went off.
    EXPECT_EQ(hw().panel.uniform_colour(), std::optional<uint32_t>(kBlack));
    EXPECT_EQ(hw().fpga.reg(0x44) & 0x8000u, 0u);
    for (const char* text : {"Operation in 24bits mode.\n", "Resolution is 800 x 480.\n",
                             "KD 8' RUN7 test program.\n", "Show the Test pattern 'White'.\n",
                             "Show the Test pattern 'Black'.\n", "Show the Test pattern 'Red'.\n",
                             "Show the Test pattern 'Green'.\n", "Show the Test pattern 'Blue'.\n"})
        EXPECT_TRUE(written(text)) << text;
}

struct LuminanceCase {
    const char* name;
    double Y;
    bool passes;
};
void PrintTo(const LuminanceCase& c, std::ostream* os) { *os << c.name; }
class LuminanceTest : public SequenceTest, public ::testing::WithParamInterface<LuminanceCase> {};

TEST_P(LuminanceTest, WhiteLuminanceLimitsAreInclusive) {
    const LuminanceCase& c = GetParam();
    const Xyz white{c.Y * 0.95, c.Y, c.Y * 1.075};
    readings_[kWhite] = white;
    run();
    const std::vector<std::string> got = sent();
    std::vector<std::string> head = {"*vqs#start!", "*vqs#PName!KD8",
                                     formats::encode_value("*vqs#flicker!", 0.75f)};
    append_pattern(head, "white", white, c.passes ? 'y' : 'Y');
    ASSERT_GE(got.size(), head.size());
    EXPECT_EQ(std::vector(got.begin(), got.begin() + static_cast<long>(head.size())), head);
    if (c.passes) {
        EXPECT_EQ(got.back(), "*vqs#status!PASS");
        EXPECT_EQ(Get_Test_Failed(), 0);
    } else {
        // Nothing further of white, and no other pattern: the status follows at once.
        ASSERT_EQ(got.size(), head.size() + 1);
        EXPECT_EQ(got.back(), "*vqs#status!FAIL");
        EXPECT_TRUE(written("luminance out of spec"));
        EXPECT_EQ(meter_->queries(), 2);  // the flicker reading and white's
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, LuminanceTest,
                         ::testing::Values(LuminanceCase{"at_min", 450.0, true},
                                           LuminanceCase{"at_max", 3000.0, true},
                                           LuminanceCase{"below_min", 449.9, false},
                                           LuminanceCase{"above_max", 3000.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequenceTest, RedOutOfItsWindowStopsAfterItsX) {
    readings_[kRed] = {70.0, 25.0, 5.0};  // x = 0.70
    run();
    std::vector<std::string> expected = {"*vqs#start!", "*vqs#PName!KD8",
                                         formats::encode_value("*vqs#flicker!", 0.75f)};
    const auto r = good_readings();
    append_pattern(expected, "white", r.at(kWhite));
    append_pattern(expected, "black", r.at(kBlack));
    append_pattern(expected, "red", readings_[kRed], 'x');
    expected.push_back("*vqs#status!FAIL");
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(notifications()[3 + 10 + 3].value, 0.7f);
    EXPECT_TRUE(written("Rx out of spec"));
    EXPECT_FALSE(written("Show the Test pattern 'Green'.\n"));
    EXPECT_FALSE(written("Show the Test pattern 'Blue'.\n"));
    EXPECT_EQ(hw().panel.uniform_colour(), std::optional<uint32_t>(kBlack));
}

// A failed reading (the meter answers no more once black is measured) gives X = Y = Z = 0;
// its chromaticity goes out as 0.0 and fails its test. A reading of zeros does the same.
struct ZeroCase {
    const char* name;
    bool meter_silent;
};
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }
class ZeroReadingTest : public SequenceTest, public ::testing::WithParamInterface<ZeroCase> {};

TEST_P(ZeroReadingTest, ChromaticityIsZeroAndFails) {
    if (GetParam().meter_silent) {
        auto heard = std::make_shared<std::string>();
        hw().serial.on_tx([this, heard](std::string_view b) {
            heard->append(b);
            if (heard->find("*vqs#black_y!") != std::string::npos)
                meter_->fault = panelsim::MeterFault::Silent;
        });
    } else {
        readings_[kRed] = {0.0, 0.0, 0.0};
    }
    run();
    const std::vector<Notification> got = notifications();
    ASSERT_GE(got.size(), 6u);
    const Notification& x = got[got.size() - 2];
    EXPECT_EQ(x.tag, "*vqs#red_x!");
    for (size_t i = got.size() - 5; i < got.size() - 1; ++i) EXPECT_EQ(got[i].value, 0.0f);
    EXPECT_EQ(got.back().text, "*vqs#status!FAIL");
    EXPECT_TRUE(written("Rx out of spec"));
}

INSTANTIATE_TEST_SUITE_P(Readings, ZeroReadingTest,
                         ::testing::Values(ZeroCase{"meter_silent", true},
                                           ZeroCase{"zeros_read", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The run's failure is recorded only once its final steps are done, so the station's
// verdict is FAIL; a passing run leaves it alone.
TEST_F(SequenceTest, FailedRunRecordsTheFailureAtItsEnd) {
    readings_[kWhite] = {1.0, 1.0, 1.0};
    uint64_t lamp_on_ns = 0;
    run();
    for (const auto& e : trace().of("/dev/vqs_keyled", "ioctl"))
        if (e.b == 0x01) lamp_on_ns = e.t_ns;
    EXPECT_EQ(Get_Test_Failed(), 1);
    EXPECT_EQ(hw().keyled.lamp(0), 1);
    // After the black pattern and line 0x8000 off.
    uint64_t last_line_ns = 0;
    for (const auto& e : trace().of("fpga", "write"))
        if (e.a == 0x44) last_line_ns = e.t_ns;
    EXPECT_GT(lamp_on_ns, last_line_ns);
    EXPECT_EQ(hw().fpga.reg(0x44) & 0x8000u, 0u);
}

TEST_F(SequenceTest, FlickerLoopRunsUntilStartIsPressedAgain) {
    // START goes down while the third flicker value is being sent: the loop sees it after
    // that cycle's wait and ends.
    auto flicker_sent = std::make_shared<int>(0);
    hw().serial.on_tx([this, flicker_sent](std::string_view b) {
        if (b == "*vqs#flicker!" && ++*flicker_sent == 3) hw().keyled.press(0, now_ns(), 500 * kMs);
    });
    TestProgram();
    size_t flicker = 0;
    for (const Notification& n : notifications()) flicker += n.tag == "*vqs#flicker!";
    EXPECT_EQ(flicker, 3u);
}

TEST_F(SequenceTest, StartHeldFromTheBeginningEndsTheFlickerLoopAfterOneCycle) {
    run();
    size_t flicker = 0;
    for (const Notification& n : notifications()) flicker += n.tag == "*vqs#flicker!";
    EXPECT_EQ(flicker, 1u);
}

}  // namespace
