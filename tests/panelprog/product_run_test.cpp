// The whole product in virtual time: the station started on the product's panel and optical
// meter, START pressed, the flicker loop ended with a second START, and the optical test run
// to its verdict. A host confirms the datalog. Then each panel and meter fault.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/station_main.h"
#include "panelprog/sim/models.h"
#include "sim/fpga_analog.h"
#include "tests/panelprog/product_fixture.h"

namespace {

using producttest::kMs;
using Notification = formats::LineItem;

// A station root for the product: the station information naming the project, the
// calibration of the simulated board, and the pictures the optical test shows.
void write_station_root(testsupport::TempDir& root) {
    root.write("usr/vqs/vqs.inf",
               std::string("[currentproject] = ") + producttest::kProject + "\n");
    root.write("usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
    root.write(std::string("usr/projects/") + producttest::kProject + "/kw05.inf",
               "[remark] = KD8 optical\n");
    producttest::write_pictures(root, producttest::test_patterns());
}

float big_endian(const std::string& a, size_t at) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(a[at + i]);
    return std::bit_cast<float>(bits);
}
float little_endian(const std::string& a, size_t at) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(static_cast<unsigned char>(a[at + i])) << (8 * i);
    return std::bit_cast<float>(bits);
}

class ProductRunTest : public testsupport::RunningStationTest {
protected:
    ProductRunTest() : RunningStationTest({.bring_up = false, .host = true}) {}
    // Starts the station with these model options and runs one test: START at 5 s, START
    // again once the second flicker value is out, Key_Opt0 once the status is out.
    int run(const sim::ModelOptions& options) {
        write_station_root(root());
        std::string error;
        EXPECT_TRUE(panelsim::attach_models(hw(), options, models_, error)) << error;
        host().send_at(1000 * kMs, "datalogging");
        host().on_frame([this](const std::string& f) {
            if (f == "datalogready%,") host().send_at(now_ns() + kMs, "startlogging");
        });
        hw().keyled.press(0, 5000 * kMs, 300 * kMs);
        auto heard = std::make_shared<std::string>();
        auto flickers = std::make_shared<int>(0);
        hw().serial.on_tx([this, heard, flickers](std::string_view b) {
            if (b == "*vqs#flicker!" && ++*flickers == 2)
                hw().keyled.press(0, now_ns() + kMs, 300 * kMs);
            heard->append(b);
            if (heard->size() >= 16 &&
                heard->find("*vqs#status!", heard->size() - 16) != std::string::npos)
                hw().keyled.set_key_at(now_ns() + 3000 * kMs, 3, true);
        });
        testsupport::CaptureOutput out(stdout);
        const int status = Station_Main();
        console_ = out.text();
        return status;
    }
    std::vector<Notification> notifications() {
        std::vector<Notification> out;
        for (auto& i : formats::decode_line(hw().serial.tx()))
            if (i.kind == Notification::Kind::Notification) out.push_back(std::move(i));
        return out;
    }
    std::vector<std::string> datalog() {
        std::vector<std::string> out;
        for (const std::string& f : host().frames())
            if (f != "done" && f != "datalogready%,") out.push_back(f);
        return out;
    }

    panelsim::Models models_;
    std::string console_;
};

// The display text of a limit test: the value scaled to its SI prefix, formatted with the
// test's name, the prefix in place of the second-to-last character.
std::string shown_value(const char* label, float value) {
    const float a = value < 0 ? -value : value;
    float scaled = value;
    char prefix = ' ';
    if (a < 0.001f)
        scaled = value * 1000000.0f, prefix = 'u';
    else if (a < 1.0f)
        scaled = value * 1000.0f, prefix = 'm';
    else if (a >= 1000.0f)
        scaled = value / 1000.0f, prefix = 'K';
    char text[128];
    std::snprintf(text, sizeof text, "%s%.4f", label, static_cast<double>(scaled));
    std::string s = text;
    s[s.size() - 2] = prefix;
    return s;
}

TEST_F(ProductRunTest, GoodPanelPassesEndToEnd) {
    hw().keyled.set_key(1, true);  // continue switch on: the limit tests show their values
    ASSERT_EQ(run({}), 0);
    ASSERT_NE(models_.meter, nullptr);

    // What the meter answered, in order: two flicker readings, then white, black, red,
    // green and blue, each on its first query.
    const auto& ex = models_.meter->exchanges();
    ASSERT_EQ(ex.size(), 7u);
    std::vector<std::string> expected = {"*vqs#start!", "*vqs#PName!KD8"};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(ex[i].query, panelsim::OpticalMeter::kFlickerQuery);
        ASSERT_EQ(ex[i].answer.size(), 5u);
        expected.push_back(formats::encode_value("*vqs#flicker!", little_endian(ex[i].answer, 1)));
    }
    const char* colours[] = {"white", "black", "red", "green", "blue"};
    struct Judged {
        const char* label;
        float value;
    };
    std::vector<Judged> judged;
    for (size_t p = 0; p < 5; ++p) {
        const auto& e = ex[2 + p];
        ASSERT_EQ(e.query, panelsim::OpticalMeter::kColourQuery);
        ASSERT_EQ(e.answer.size(), 13u);
        const float X = big_endian(e.answer, 1), Y = big_endian(e.answer, 5),
                    Z = big_endian(e.answer, 9);
        const float sum = (X + Y) + Z;
        const float x = X / sum, y = Y / sum;
        const std::string c = colours[p];
        for (const auto& [name, v] : {std::pair{'X', X}, {'Y', Y}, {'Z', Z}, {'x', x}, {'y', y}})
            expected.push_back(formats::encode_value("*vqs#" + c + "_" + name + "!", v));
        if (c == "white") judged.insert(judged.end(), {{"WY = ", Y}, {"Wx = ", x}, {"Wy = ", y}});
        if (c == "red") judged.insert(judged.end(), {{"Rx = ", x}, {"Ry = ", y}});
        if (c == "green") judged.insert(judged.end(), {{"Gx = ", x}, {"Gy = ", y}});
        if (c == "blue") judged.insert(judged.end(), {{"Bx = ", x}, {"By = ", y}});
    }
    expected.push_back("*vqs#status!PASS");
    std::vector<std::string> sent;
    for (const Notification& n : notifications()) sent.push_back(n.text);
    EXPECT_EQ(sent, expected);

    // The host's datalog: one line per limit test, then the run's status with the count.
    std::vector<std::string> lines;
    for (const Judged& j : judged) {
        char line[128];
        std::snprintf(line, sizeof line, "%s%%%E,", j.label, static_cast<double>(j.value));
        lines.push_back(line);
    }
    lines.push_back("Error Status % Pass!9");
    EXPECT_EQ(datalog(), lines);

    // The operator saw the announcements, and the information screen says PASS.
    for (const char* text : {"Operation in 24bits mode.\n", "Show the Test pattern 'White'.\n",
                             "Show the Test pattern 'Blue'.\n"}) {
        bool seen = false;
        for (const auto& w : hw().lcd.writes()) seen = seen || w == text;
        EXPECT_TRUE(seen) << text;
    }
    for (const Judged& j : judged) {
        // Up to the prefix; the digit behind it depends on the rounding of the scaled value.
        const std::string text = shown_value(j.label, j.value);
        const std::string head = text.substr(0, text.size() - 1);
        bool seen = false;
        for (const auto& w : hw().lcd.writes())
            seen =
                seen || (w.rfind(head, 0) == 0 && w.size() == text.size() + 1 && w.back() == '\n');
        EXPECT_TRUE(seen) << text;
    }
    EXPECT_TRUE(hw().lcd.find("PASS!"));
    EXPECT_FALSE(hw().lcd.find("FAIL!"));
    EXPECT_EQ(hw().keyled.lamp(0), 0);
    // The flicker pattern was shown while the flicker values were read.
    EXPECT_GT(little_endian(ex[0].answer, 1), 0.0f);
}

struct FaultCase {
    const char* name;
    sim::ModelOptions options;
    bool passes;
    const char* last_value;  // the last value notification before the status
    int datalog_lines;       // limit tests judged
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
class ProductFaultTest : public ProductRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProductFaultTest, VerdictAndStop) {
    const FaultCase& c = GetParam();
    ASSERT_EQ(run(c.options), 0);
    const std::vector<Notification> n = notifications();
    ASSERT_GE(n.size(), 2u);
    EXPECT_EQ(n.back().text, c.passes ? "*vqs#status!PASS" : "*vqs#status!FAIL");
    EXPECT_EQ(n[n.size() - 2].tag, c.last_value);
    const std::vector<std::string> log = datalog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), std::string("Error Status % ") + (c.passes ? "Pass!" : "Fail!") +
                              std::to_string(c.datalog_lines));
    EXPECT_EQ(static_cast<bool>(hw().lcd.find(c.passes ? "PASS!" : "FAIL!")), true);
    EXPECT_EQ(hw().keyled.lamp(0), c.passes ? 0 : 1);
    // A meter that passes with a fault needed more queries than the seven readings.
    if (c.passes && models_.meter) {
        EXPECT_GT(models_.meter->queries(), 7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProductFaultTest,
    ::testing::Values(
        FaultCase{"dim_backlight", {{"panel", "dim"}}, false, "*vqs#white_Y!", 1},
        FaultCase{"red_out_of_window", {{"panel", "red-out"}}, false, "*vqs#red_x!", 4},
        FaultCase{"no_light", {{"panel", "dark"}}, false, "*vqs#white_Y!", 1},
        FaultCase{"no_meter", {{"meter", "none"}}, false, "*vqs#white_Y!", 1},
        FaultCase{"silent_meter", {{"meter", "silent"}}, false, "*vqs#white_Y!", 1},
        FaultCase{"short_answer", {{"meter", "short"}}, false, "*vqs#white_Y!", 1},
        FaultCase{"long_answer", {{"meter", "long"}}, false, "*vqs#white_Y!", 1},
        // A late answer lands in the next listening window: the reading is one query late.
        FaultCase{"late_answer", {{"meter", "late"}}, true, "*vqs#blue_y!", 9},
        // Every other query unanswered: each reading is sent again and then succeeds.
        FaultCase{"every_other_query", {{"meter", "every-other"}}, true, "*vqs#blue_y!", 9}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
