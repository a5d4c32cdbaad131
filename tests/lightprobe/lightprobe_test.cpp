// The optical meter link against a scripted meter on the simulated serial line: the queries
// on the wire, the answers taken, re-sent or read again, and the line's settings.
#include "lightprobe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv/drv.h"
#include "lightprobe/lightprobe_state.h"
#include "sim/serial_line.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

constexpr uint64_t kMs = 1000000;
const std::string kFlick = ":*hyd?flick#";
const std::string kRgb = ":*vqs?rgb#7";

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// A meter that answers its n-th query with the n-th reply of its script (none once the
// script is used up). A reply is a list of chunks: the first arrives `answer_ns` after the
// query, each further one as soon as the station has taken the one before, so that a
// reply can be read in several pieces.
class ScriptedMeter {
public:
    ScriptedMeter(sim::StationBoard& hw, std::vector<std::vector<std::string>> replies)
        : hw_(hw), replies_(std::move(replies)) {
        hw_.serial.on_tx([this](std::string_view b) { heard(b); });
    }
    int queries() const { return queries_; }
    uint64_t answer_ns = 500 * kMs;

private:
    void heard(std::string_view b) {
        heard_.append(b);
        for (const std::string& q : {kFlick, kRgb}) {
            if (heard_.size() >= q.size() &&
                heard_.compare(heard_.size() - q.size(), q.size(), q) == 0) {
                const int n = queries_++;
                if (n < static_cast<int>(replies_.size()) && !replies_[n].empty())
                    hw_.clock().after(answer_ns, [this, n] { deliver(n, 0); });
            }
        }
    }
    void deliver(int n, size_t chunk) {
        const auto& reply = replies_[n];
        if (chunk >= reply.size()) return;
        if (chunk == 0 || hw_.serial.pending_rx() == 0) {
            hw_.serial.send(reply[chunk]);
            ++chunk;
        }
        if (chunk < reply.size()) hw_.clock().after(50000, [this, n, chunk] { deliver(n, chunk); });
    }
    sim::StationBoard& hw_;
    std::vector<std::vector<std::string>> replies_;
    std::string heard_;
    int queries_ = 0;
};

class LightprobeTest : public testsupport::StationTest {
protected:
    size_t count(const std::string& what) const {
        const std::string& tx = const_cast<LightprobeTest*>(this)->hw().serial.tx();
        size_t n = 0;
        for (size_t at = tx.find(what); at != std::string::npos; at = tx.find(what, at + 1)) ++n;
        return n;
    }
    bool shown(const std::string& text) {
        for (const auto& w : hw().lcd.writes())
            if (w == text) return true;
        return false;
    }
};

const std::string kOne = bytes({0x00, 0x00, 0x80, 0x3F});  // 1.0f, least significant first

struct FlickCase {
    const char* name;
    std::vector<std::vector<std::string>> replies;
    float value;
    int queries;
    int attempts;  // the count shown as "k=%d "
};
void PrintTo(const FlickCase& c, std::ostream* os) { *os << c.name; }

class FlickTest : public LightprobeTest, public ::testing::WithParamInterface<FlickCase> {};

TEST_P(FlickTest, AnswerDecidesValueQueriesAndAttempts) {
    const FlickCase& c = GetParam();
    ScriptedMeter meter(hw(), c.replies);
    const int opens_before = hw().serial.open_count();
    const float value = read_flick();
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(meter.queries(), c.queries);
    EXPECT_EQ(count(kFlick), static_cast<size_t>(c.queries));
    EXPECT_TRUE(shown("k=" + std::to_string(c.attempts) + " "));
    // Opened once at the start and once more for every re-send; closed at the end.
    EXPECT_EQ(hw().serial.open_count() - opens_before, c.queries);
    EXPECT_EQ(Lightprobe_Descriptor(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FlickTest,
    ::testing::Values(
        FlickCase{"five_bytes", {{"\x07" + kOne}}, 1.0f, 1, 0},
        FlickCase{"negative_value", {{bytes({0x55, 0x00, 0x00, 0x20, 0xC1})}}, -10.0f, 1, 0},
        // Too short: re-opened and sent again; the second answer counts.
        FlickCase{
            "four_then_five", {{bytes({1, 2, 3, 4})}, {std::string(1, 0) + kOne}}, 1.0f, 2, 1},
        // Too long: read again without a new query; the five bytes that follow count.
        FlickCase{"six_then_five",
                  {{std::string(1, 0) + kOne + "x", std::string(1, 0) + kOne}},
                  1.0f,
                  1,
                  1},
        FlickCase{"three_times_six",
                  {{std::string(1, 0) + kOne + "x", std::string(1, 0) + kOne + "y",
                    std::string(1, 0) + kOne + "z"}},
                  0.0f,
                  1,
                  3},
        // Silence: the first query and three re-sends, three reads, then 0.0.
        FlickCase{"no_answer", {}, 0.0f, 4, 3},
        FlickCase{"short_every_time",
                  {{bytes({1, 2})}, {bytes({1, 2})}, {bytes({1, 2})}, {bytes({1, 2})}},
                  0.0f,
                  4,
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LightprobeTest, ColourAnswerIsThreeBigEndianFloatsInXyzOrder) {
    ScriptedMeter meter(
        hw(),
        {{bytes({0x09, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x44, 0x61, 0x00, 0x00})}});
    float v[3] = {-1, -1, -1};
    EXPECT_EQ(read_rgb(v), 1);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 900.0f);
    EXPECT_EQ(count(kRgb), 1u);
    EXPECT_EQ(Lightprobe_Descriptor(), -1);
}

TEST_F(LightprobeTest, LongColourAnswerIsReadAgainWithoutResending) {
    const std::string good = bytes({0, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0});
    ScriptedMeter meter(hw(), {{good + "+", good}});
    float v[3] = {};
    EXPECT_EQ(read_rgb(v), 1);
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_EQ(meter.queries(), 1);
}

TEST_F(LightprobeTest, FailedColourReadingLeavesValuesOrZeroesThem) {
    ScriptedMeter meter(hw(), {{"short"}, {"short"}, {"short"}});
    float v[3] = {7, 8, 9};
    EXPECT_EQ(read_rgb(v), 0);
    EXPECT_EQ(v[0], 7.0f);
    EXPECT_EQ(v[1], 8.0f);
    EXPECT_EQ(v[2], 9.0f);
    EXPECT_EQ(meter.queries(), 4);  // first send and three re-sends

    float x = 5, y = 5, z = 5;
    EXPECT_EQ(read_rgb2(&x, &y, &z), 0);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
}

TEST_F(LightprobeTest, ReadRgb2StoresTheReadingInOrder) {
    ScriptedMeter meter(hw(), {{bytes({0, 0x40, 0x40, 0, 0, 0x40, 0, 0, 0, 0x3F, 0x80, 0, 0})}});
    float x = 0, y = 0, z = 0;
    EXPECT_EQ(read_rgb2(&x, &y, &z), 1);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 1.0f);
}

TEST_F(LightprobeTest, UnopenableLineSendsNothingAndFails) {
    hw().faults().open_errno["/dev/ttyS1"] = ENODEV;
    EXPECT_EQ(uart_init(), -1);
    EXPECT_EQ(Lightprobe_Descriptor(), -1);
    EXPECT_EQ(read_flick(), 0.0f);
    EXPECT_TRUE(shown("k=3 "));
    float x = 1, y = 1, z = 1;
    EXPECT_EQ(read_rgb2(&x, &y, &z), 0);
    EXPECT_EQ(x + y + z, 0.0f);
    EXPECT_EQ(hw().serial.tx(), "");
}

TEST_F(LightprobeTest, LineIsLeftRawAt115200AfterTheReading) {
    ScriptedMeter meter(hw(), {{std::string(1, 0) + kOne}});
    read_flick();
    const struct termios& t = hw().serial.settings();
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(LightprobeTest, UartInitTwiceKeepsOneDescriptor) {
    ASSERT_EQ(uart_init(), 0);
    ASSERT_EQ(uart_init(), 0);
    uartClose();
    // Only the station's own descriptor is left on the line.
    EXPECT_TRUE(hw().serial.is_open());
    drvAllDeinit();
    EXPECT_FALSE(hw().serial.is_open());
    ASSERT_EQ(drvAllInit(), 0);
}

TEST_F(LightprobeTest, DelaySpendsStationTimeAndServesNoCommands) {
    // A meter that never answers: four delays of 2000 rounds around each query and re-open
    // (40,000,000 steps each), plus the Wait(100) before the first.
    ScriptedMeter meter(hw(), {});
    const uint64_t start = now_ns();
    read_flick();
    const double ms = static_cast<double>(now_ns() - start) / 1e6;
    const double one_delay = 40000000.0 / 25344.0;
    EXPECT_GE(ms, 100 + 7 * one_delay);
    EXPECT_LT(ms, 100 + 7 * one_delay + 200);
}

}  // namespace
