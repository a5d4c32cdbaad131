// What the front panel makes of the station's output: notifications and text on the
// serial line, datalog entries among the frames, the shape of the panel's picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/station-sim/web/front_panel.h"

namespace {

using stationsim::web::DatalogEntry;
using stationsim::web::SerialDecoder;
using stationsim::web::SerialEntry;
constexpr uint64_t kMs = 1000000;

std::string float_bytes(float f) {
    std::string b(4, '\0');
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
    return b;
}

// One write of the station: its bytes at a station time.
struct Write {
    uint64_t at_ms;
    std::string bytes;
};
// An entry as expected: "text:...", "note:TAG=VALUE", "note:TAG'TEXT'", "note:TAG".
std::string describe(const SerialEntry& e) {
    if (e.kind == SerialEntry::Kind::Text) return "text:" + e.text;
    std::string d = "note:" + e.tag;
    if (e.value) {
        char v[32];
        std::snprintf(v, sizeof v, "=%g", *e.value);
        d += v;
    }
    if (!e.text.empty()) d += "'" + e.text + "'";
    return d;
}

struct SerialCase {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::string> expected;
};
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialDecoding : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialDecoding, CutsTheLineIntoTextAndNotifications) {
    SerialDecoder decoder;
    uint64_t last = 0;
    for (const Write& w : GetParam().writes) {
        decoder.idle(w.at_ms * kMs);
        decoder.feed(w.bytes, w.at_ms * kMs);
        last = w.at_ms;
    }
    decoder.idle((last + 1000) * kMs);  // everything waited out
    std::vector<std::string> got;
    for (const SerialEntry& e : decoder.take()) got.push_back(describe(e));
    EXPECT_EQ(got, GetParam().expected);
}

std::vector<Write> value_bytes_one_write_each(uint64_t at_ms, float f) {
    std::vector<Write> w;
    for (char c : float_bytes(f)) w.push_back({at_ms, std::string(1, c)});
    return w;
}

std::vector<Write> concat(std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialDecoding,
    ::testing::Values(
        SerialCase{"ValueByteByByte",
                   concat({{10, "*vqs#flicker!"}}, value_bytes_one_write_each(10, 23.5f)),
                   {"note:vqs#flicker=23.5"}},
        SerialCase{"ValueInTwoWrites",
                   {{10, "*vqs#white_x!"},
                    {10, float_bytes(0.3125f).substr(0, 2)},
                    {10, float_bytes(0.3125f).substr(2)}},
                   {"note:vqs#white_x=0.3125"}},
        SerialCase{"TagWithoutPayloadThenAnother",
                   {{10, "*vqs#start!"}, {110, "*vqs#PName!KD8"}},
                   {"note:vqs#start", "note:vqs#PName'KD8'"}},
        SerialCase{
            "TextPayloadInTheTagsWrite", {{5, "*vqs#status!FAIL"}}, {"note:vqs#status'FAIL'"}},
        SerialCase{"BinaryValueInTheTagsWrite", {{5, "*t!" + float_bytes(-2.0f)}}, {"note:t=-2"}},
        SerialCase{"LateBytesAreNoValue",
                   {{10, "*vqs#start!"}, {200, "AB"}, {201, "\n"}},
                   {"note:vqs#start", "text:AB\n"}},
        SerialCase{"TerminalLines",
                   {{1, "done\n"}, {2, "wrong parameter\n"}},
                   {"text:done\n", "text:wrong parameter\n"}},
        SerialCase{"StarsThatAreText", {{1, "***Press START***\n"}}, {"text:***Press START***\n"}},
        SerialCase{"TextBeforeANotificationComesFirst",
                   concat({{1, "ok\n*f!"}}, value_bytes_one_write_each(1, 1.5f)),
                   {"text:ok\n", "note:f=1.5"}},
        SerialCase{"UnfinishedLineShownAfterSilence", {{1, "partial"}}, {"text:partial"}},
        SerialCase{
            "ControlBytesEscaped", {{1, std::string("a\x01\xff\n", 4)}}, {"text:a\\x01\\xFF\n"}}));

struct DatalogCase {
    const char* frame;
    bool entry;
    const char* head;
    const char* value;
    const char* verdict;
};
void PrintTo(const DatalogCase& c, std::ostream* os) { *os << '"' << c.frame << '"'; }

class DatalogFrames : public ::testing::TestWithParam<DatalogCase> {};

TEST_P(DatalogFrames, SplitsLabelValueAndVerdict) {
    const DatalogCase& c = GetParam();
    const auto e = stationsim::web::datalog_entry(c.frame);
    ASSERT_EQ(e.has_value(), c.entry);
    if (!c.entry) return;
    EXPECT_EQ(e->line, c.frame);
    EXPECT_EQ(e->head, c.head);
    EXPECT_EQ(e->value, c.value);
    EXPECT_EQ(e->verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DatalogFrames,
    ::testing::Values(DatalogCase{"VDD (V)%3.300000E+00,", true, "VDD (V)", "3.300000E+00", "pass"},
                      DatalogCase{"WY = %4.499000E+02_E,", true, "WY = ", "4.499000E+02", "fail"},
                      DatalogCase{"I (Max=5,Min=1)%3,", true, "I (Max=5,Min=1)", "3", "pass"},
                      DatalogCase{"I (Max=5,Min=1)%, ", true, "I (Max=5,Min=1)", "", "aborted"},
                      DatalogCase{"Wx = (A)%,", true, "Wx = (A)", "", "aborted"},
                      DatalogCase{"datalogready%,", true, "datalogready", "", "ready"},
                      DatalogCase{"Error Status % Pass!3", true, "Error Status", "Pass!3", "end"},
                      DatalogCase{"Error Status % Fail!0", true, "Error Status", "Fail!0", "end"},
                      DatalogCase{"data_VCOM=12", true, "data_VCOM", "12", "pass"},
                      DatalogCase{"data_VCOM=99_E\n", true, "data_VCOM", "99", "fail"},
                      DatalogCase{"Wrong Expression:I,", true, "Wrong Expression:I", "", "pass"},
                      DatalogCase{"done", false, "", "", ""},
                      DatalogCase{"wrong parameter", false, "", "", ""},
                      DatalogCase{"50%", false, "", "", ""}));

}  // namespace
