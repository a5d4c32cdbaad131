// The station's output on the serial line, decoded by its structure: notifications told
// apart from text and the meter's queries however the bytes come, the meter's readings
// judged from the queries and answers, and the optical test's phase.
#include "tools/formats/serial_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hw/little_endian.h"

namespace {

using formats::encode_value;
using formats::LineDecoder;
using formats::LineItem;
using formats::MeterQuery;
using formats::MeterReading;
using formats::MeterWatch;

// With an empty tag encode_value leaves the four value bytes alone, least significant first, so a
// case can send a tag and its value in separate writes.
std::string float_bytes(float f) { return encode_value("", f); }

// An item as expected: "text:...", "note:NAME=VALUE", "note:NAME'PAYLOAD'", "query:...".
std::string item_text(const LineItem& i) {
    // Text and queries return at once, while a notification leaves the switch to be put together
    // below. There is no default, so a compiler that warns about switches can point out a new
    // kind.
    switch (i.kind) {
        case LineItem::Kind::Text:
            return "text:" + i.text;
        case LineItem::Kind::Query:
            return "query:" + std::string(formats::query_text(i.query));
        case LineItem::Kind::Notification:
            break;
    }
    std::string d = "note:" + i.name();
    if (i.value) {
        char v[32];
        // %g keeps six significant digits and drops trailing zeros, so 812.5f reads "=812.5". Even
        // a value with sign and exponent fits well within 32 characters.
        std::snprintf(v, sizeof v, "=%g", static_cast<double>(*i.value));
        d += v;
    }
    if (!i.payload.empty()) d += "'" + i.payload + "'";
    return d;
}

struct LineCase {
    const char* name;
    // The cuts between writes are part of the case: the test feeds each element by itself and
    // reports the line quiet after it.
    std::vector<std::string> writes;  // the station's writes, in order
    std::vector<std::string> expected;
};
// GoogleTest finds this overload by the argument's type and prints the case name in place of a
// dump of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> one_write_per_byte(const std::string& bytes) {
    std::vector<std::string> w;
    // The count-and-character constructor keeps zero bytes, which float values often hold: 23.5f
    // is 0x41BC0000, so two of its four writes are a single zero byte.
    for (char c : bytes) w.emplace_back(1, c);
    return w;
}

// Takes the first list by value because it extends and returns it. A whole tag followed by a value
// sent byte by byte makes five writes.
std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These cases run under the suite name Writes/LineDecoding, apart from the plain LineDecoding
// tests further down.
class LineDecoding : public ::testing::TestWithParam<LineCase> {};

// Items are gathered after each write and once more after the flush, so a row fixes how the line
// is cut and in what order, not which call gave an item out. In QueriesSentAByteAtATime quiet()
// follows a lone ":", which must still be held back and not come out as text.
TEST_P(LineDecoding, CutsTheLineIntoTextNotificationsAndQueries) {
    LineDecoder decoder;
    std::vector<std::string> got;
    for (const std::string& w : GetParam().writes) {
        decoder.feed(w);
        // The line going quiet between writes never cuts a notification short.
        decoder.quiet();
        for (const LineItem& i : decoder.take()) got.push_back(item_text(i));
    }
    // Ends the input, so that whatever the decoder still holds comes out in the last take.
    decoder.flush();
    for (const LineItem& i : decoder.take()) got.push_back(item_text(i));
    EXPECT_EQ(got, GetParam().expected);
}

// The function at the end turns the case name into the test name, so names must be unique and hold
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Writes, LineDecoding,
    ::testing::Values(
        LineCase{"ValueInTheTagsOwnWrite",
                 {encode_value("*vqs#white_Y!", 812.5f)},
                 {"note:white_Y=812.5"}},
        // However long the pause between them (the decoder knows no time at all).
        LineCase{"ValueInALaterWrite",
                 {"*vqs#white_Y!", float_bytes(812.5f)},
                 {"note:white_Y=812.5"}},
        LineCase{"ValueByteByByte",
                 then({"*vqs#flicker!"}, one_write_per_byte(float_bytes(23.5f))),
                 {"note:flicker=23.5"}},
        LineCase{"ValueInTwoPieces",
                 {"*vqs#white_x!", float_bytes(0.3125f).substr(0, 2),
                  float_bytes(0.3125f).substr(2)},
                 {"note:white_x=0.3125"}},
        LineCase{"StartNameAndStatus",
                 {"*vqs#start!", "*vqs#PName!KD8", "*vqs#status!FAIL"},
                 {"note:start", "note:PName'KD8'", "note:status'FAIL'"}},
        LineCase{"NameCompleteOnceTheLineIsQuiet", {"*vqs#PName!KD8"}, {"note:PName'KD8'"}},
        LineCase{"StatusTextByteByByte",
                 one_write_per_byte("*vqs#status!PASS"),
                 {"note:status'PASS'"}},
        LineCase{"QueriesSentAByteAtATime",
                 then(one_write_per_byte(":*hyd?flick#"), one_write_per_byte(":*vqs?rgb#7")),
                 {"query::*hyd?flick#", "query::*vqs?rgb#7"}},
        LineCase{"TerminalLines",
                 {"done\n", "wrong parameter\n"},
                 {"text:done\n", "text:wrong parameter\n"}},
        LineCase{"StarsThatAreText", {"***Press START***\n"}, {"text:***Press START***\n"}},
        LineCase{"TextBeforeANotificationComesFirst",
                 {"ok" + encode_value("*vqs#flicker!", 1.5f)},
                 {"text:ok", "note:flicker=1.5"}},
        LineCase{"UnfinishedLineGivenOutWhenQuiet", {"partial"}, {"text:partial"}},
        LineCase{"ALeadWithoutItsBangIsText",
                 {"*vqs#" + std::string(40, 'a') + "\n"},
                 {"text:*vqs#" + std::string(40, 'a') + "\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineDecoding, ValueBytesThatLookLikeALeadStayTheValue) {
    // 0x2A 0x76 0x71 0x73 is "*vqs": the four bytes after a tag are its value regardless.
    const std::string bytes = "*vqs#green_Z!*vqs*vqs#start!";
    const auto items = formats::decode_line(bytes);
    // Stops the test on a wrong count, since both elements are indexed below.
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items[0].value);
    // The bytes 2A 76 71 73 read least significant first are 0x7371762A, a finite number. Equality
    // therefore works here, as it would not for a NaN.
    EXPECT_EQ(*items[0].value, hw::get_le_float(reinterpret_cast<const uint8_t*>("*vqs")));
    // The text covers the 13 bytes of the tag and the 4 of the value, so the start notification
    // begins at byte 17.
    EXPECT_EQ(items[0].text, "*vqs#green_Z!*vqs");
    EXPECT_EQ(items[1].tag, "*vqs#start!");
}

// A line as the optical test leaves it, and what a person is shown of it.
TEST(LineDecoding, AWholeRecordingWholeOrByteByByte) {
    // No separator stands between most items: the name KD8 must end where the query's colon
    // begins, and the flicker value after exactly four bytes, with text following directly. The
    // negative zero shows whether the sign survives.
    const std::string line = std::string("*vqs#start!") + "*vqs#PName!KD8" + ":*hyd?flick#" +
                             encode_value("*vqs#flicker!", 0.25f) + "unknown command\n" +
                             ":*vqs?rgb#7" + encode_value("*vqs#white_Y!", 812.5f) +
                             encode_value("*vqs#red_x!", -0.0f) +
                             encode_value("*vqs#blue_y!", 1.0e-7f) + "*vqs#status!FAIL";
    // The shown form drops the "*vqs#" lead, sets a number two spaces after the name and leaves a
    // text payload behind its "!".
    const std::vector<std::string> expected = {
        "start", "PName!KD8", "flicker  0.25", "white_Y  812.5", "red_x  -0", "blue_y  1e-07",
        "status!FAIL"};
    for (const bool byte_by_byte : {false, true}) {
        SCOPED_TRACE(byte_by_byte ? "byte by byte" : "whole");
        LineDecoder d;
        if (byte_by_byte) {
            // The view points at the loop variable, which is gone after this round, so the decoder
            // has to keep its own copy of the byte. Unlike the cases above, quiet() is not called
            // between bytes.
            for (char c : line) d.feed(std::string_view(&c, 1));
        } else {
            d.feed(line);
        }
        d.flush();
        std::vector<std::string> notes, other;
        std::string concatenated;
        for (const LineItem& i : d.take()) {
            // Every kind of item adds its raw text, values included, so a byte lost, doubled or
            // moved shows up in the comparison with the line.
            concatenated += i.text;
            if (i.kind == LineItem::Kind::Notification)
                notes.push_back(formats::describe(i));
            else
                other.push_back(item_text(i));
        }
        EXPECT_EQ(notes, expected);
        EXPECT_EQ(other, (std::vector<std::string>{"query::*hyd?flick#", "text:unknown command\n",
                                                   "query::*vqs?rgb#7"}));
        EXPECT_EQ(concatenated, line);  // every byte in exactly one item, in order
    }
}

// Items left untaken over many feeds come out as the whole gives them: the decoder keeps
// the bytes they are made of until they are taken.
TEST(LineDecoding, ItemsTakenOnlyAtTheEndAreThoseOfTheWhole) {
    // The name ends at the space before "done", the status ends after PASS although "tail" follows
    // without a gap, and the 300 letters span several feeds even at the largest piece size. The
    // unterminated tail comes last.
    const std::string line = "boot\n" + encode_value("*vqs#white_Y!", 812.5f) + ":*hyd?flick#" +
                             "*vqs#PName!KD8 done\n" + std::string(300, 'x') + "\n" +
                             ":*vqs?rgb#7*vqs#status!PASS" + "tail";
    std::vector<std::string> whole;
    for (const LineItem& i : formats::decode_line(line)) whole.push_back(item_text(i));
    // The small sizes cut through tags, values and queries, while 64 puts several items into one
    // feed.
    for (const size_t piece : {1u, 2u, 5u, 13u, 64u}) {
        SCOPED_TRACE(piece);
        LineDecoder d;
        // substr shortens the last piece to what is left, so the line length need not be a
        // multiple of the piece.
        for (size_t at = 0; at < line.size(); at += piece)
            d.feed(std::string_view(line).substr(at, piece));
        d.flush();
        std::vector<std::string> got;
        for (const LineItem& i : d.take()) got.push_back(item_text(i));
        EXPECT_EQ(got, whole);
    }
    // Pins the reference list itself. Without this, a mistake made alike for the whole line and
    // for the pieces would pass.
    EXPECT_EQ(whole, (std::vector<std::string>{
                         "text:boot\n", "note:white_Y=812.5", "query::*hyd?flick#",
                         "note:PName'KD8'", "text: done\n", "text:" + std::string(300, 'x') + "\n",
                         "query::*vqs?rgb#7", "note:status'PASS'", "text:tail"}));
}

// ---- The meter link ----

// What happens on the line, in order: the station's queries and other output, the far
// end's bytes.
struct Event {
    char who;  // 'q' the station queries, 'o' the station sends something else, 'm' the meter
    // Times are handed to the watch as numbers, so a case spanning 11200 ms runs without waiting.
    double t_ms;
    // Stays empty for 'o', where the test sends a start notification of its own.
    std::string bytes;  // 'q': the query; 'm': the answer
};

// One lead byte and four value bytes make the 5 bytes that a flicker answer is expected to have.
std::string flicker_answer(float f) { return "\x06" + float_bytes(f); }
// The explicit length is needed because the literal contains zeros: without it the string would
// end after three bytes. One lead byte and three floats of four bytes make 13.
std::string colour_answer() {
    // X = 1.0, Y = 2.0, Z = -0.5, most significant byte first.
    return std::string("\x06\x3F\x80\x00\x00\x40\x00\x00\x00\xBF\x00\x00\x00", 13);
}
const std::string kFlick(formats::kFlickerQuery);
const std::string kRgb(formats::kColourQuery);

struct MeterCase {
    const char* name;
    std::vector<Event> events;
    MeterReading::Outcome outcome;
    // Counts repeated queries too, as each one is an exchange within the same reading.
    size_t queries;
    const char* description;
};
void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }

class MeterReadings : public ::testing::TestWithParam<MeterCase> {};

// Station output is decoded into items first, while the meter's bytes go to the watch as they are.
// Each row ends with an 'o' event, because other output from the station is what closes the open
// reading. Repeats of the same query do not close it: the four queries of Silent give one reading.
TEST_P(MeterReadings, AreJudgedFromQueriesAndAnswers) {
    const MeterCase& c = GetParam();
    MeterWatch watch;
    for (const Event& e : c.events) {
        if (e.who == 'm') {
            watch.meter_sent(e.bytes, e.t_ms);
            continue;
        }
        for (const LineItem& i : formats::decode_line(e.who == 'q' ? e.bytes : "*vqs#start!"))
            watch.station_sent(i, e.t_ms);
    }
    // After the closing event no reading may still be open, or take() would not hold the full
    // result.
    EXPECT_FALSE(watch.current());
    const auto readings = watch.take();
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].outcome, c.outcome);
    EXPECT_EQ(readings[0].exchanges.size(), c.queries);
    EXPECT_EQ(formats::describe(readings[0]), c.description);
}

using Outcome = MeterReading::Outcome;
// The last query decides between the two late outcomes. In LateAnswersComeAfterTheResend the
// answer at 2000 ms is followed by a repeat at 3200 that gets nothing, hence NoAnswer. In
// EveryOther the repeat at 3200 is answered at 4000, hence AnsweredLate with values. Short cuts a
// flicker answer to 4 of 5 bytes, and Long adds one byte to the 13 of a colour answer.
INSTANTIATE_TEST_SUITE_P(
    Meter, MeterReadings,
    ::testing::Values(
        MeterCase{"Answered",
                  {{'q', 0, kRgb}, {'m', 800, colour_answer()}, {'o', 1600, ""}},
                  Outcome::Answered, 1, "the meter answered :*vqs?rgb#7 in 800 ms: X 1, Y 2, Z -0.5"},
        MeterCase{"Silent",
                  {{'q', 0, kRgb}, {'q', 3200, kRgb}, {'q', 6400, kRgb}, {'q', 9600, kRgb},
                   {'o', 11200, ""}},
                  Outcome::NoAnswer, 4,
                  "the meter did not answer :*vqs?rgb#7 in time: 4 queries, no answer"},
        MeterCase{"LateAnswersComeAfterTheResend",
                  {{'q', 0, kFlick}, {'m', 2000, flicker_answer(1)}, {'q', 3200, kFlick},
                   {'o', 4800, ""}},
                  Outcome::NoAnswer, 2,
                  "the meter did not answer :*hyd?flick# in time: 2 queries, an answer came "
                  "2000 ms after its query, once the station had queried again"},
        MeterCase{"EveryOther",
                  {{'q', 0, kRgb}, {'q', 3200, kRgb}, {'m', 4000, colour_answer()},
                   {'o', 4800, ""}},
                  Outcome::AnsweredLate, 2,
                  "the meter did not answer :*vqs?rgb#7 in time: it answered only query 2 of 2; X 1, "
                  "Y 2, Z -0.5"},
        MeterCase{"Short",
                  {{'q', 0, kFlick}, {'m', 300, flicker_answer(1).substr(0, 4)},
                   {'q', 3200, kFlick}, {'m', 3500, flicker_answer(1).substr(0, 4)},
                   {'o', 5000, ""}},
                  Outcome::WrongLength, 2,
                  "the meter's answer to :*hyd?flick# was 4 bytes, 5 expected (2 queries)"},
        MeterCase{"Long",
                  {{'q', 0, kRgb}, {'m', 800, colour_answer() + "\r"}, {'o', 1600, ""}},
                  Outcome::WrongLength, 1,
                  "the meter's answer to :*vqs?rgb#7 was 14 bytes, 13 expected (1 query)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour query follows the flicker answer with no other output between them, and still two
// readings result: a different query closes the open reading and starts the next.
TEST(MeterWatch, DecodesTheValuesInTheirOwnByteOrders) {
    MeterWatch watch;
    for (const auto& q : {kFlick, kRgb}) {
        // at(0) throws if the query decodes to nothing, which fails the test instead of reading
        // past an empty vector.
        watch.station_sent(formats::decode_line(q).at(0), 0);
        EXPECT_TRUE(watch.current());
        EXPECT_EQ(watch.current()->outcome, Outcome::Waiting);
        // Flicker bytes 00 00 80 3F are 1.0, least significant first.
        watch.meter_sent(q == kFlick ? std::string("\x06\x00\x00\x80\x3F", 5) : colour_answer(),
                         100);
    }
    // Closes the colour reading, which no further query would end.
    watch.station_sent(formats::decode_line("*vqs#start!").at(0), 200);
    const auto r = watch.take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].flicker, 1.0f);
    ASSERT_TRUE(r[1].xyz);
    // Each group of four bytes is read most significant first, so 40 00 00 00 gives 2.0 in the
    // second place.
    EXPECT_EQ(*r[1].xyz, (std::array<float, 3>{1.0f, 2.0f, -0.5f}));
}

// A complete answer arrives 10 ms before the query. It must be dropped and not kept for the query
// that follows, which therefore ends as NoAnswer.
TEST(MeterWatch, BytesWithNoQueryOpenBelongToNoReading) {
    MeterWatch watch;
    watch.meter_sent(flicker_answer(1), 0);
    watch.station_sent(formats::decode_line(kFlick).at(0), 10);
    watch.station_sent(formats::decode_line("*vqs#start!").at(0), 2000);
    const auto r = watch.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].outcome, Outcome::NoAnswer);
}

// ---- The optical test ----

TEST(OpticalTestWatch, FollowsTheRunThroughItsFlickerLoop) {
    using Phase = formats::OpticalTestWatch::Phase;
    // One watch lives through all the steps, so each expected phase depends on the rows before it
    // and their order matters.
    formats::OpticalTestWatch watch;
    EXPECT_EQ(watch.phase(), Phase::Idle);
    // Two runs in a row. In the first, a repeated flicker query keeps the phase and the colour
    // query moves it on. A new start then leads out of Failed, and in the second run the flicker
    // value alone, without a query, is enough to enter Flicker, from where PASS ends the run
    // directly.
    const std::pair<std::string, Phase> steps[] = {
        {"*vqs#start!", Phase::Started},
        {"*vqs#PName!KD8\n", Phase::Started},
        {kFlick, Phase::Flicker},  // waits for the second START from here on
        {encode_value("*vqs#flicker!", 0.4f), Phase::Flicker},
        {kFlick, Phase::Flicker},
        {kRgb, Phase::Colour},
        {encode_value("*vqs#white_X!", 760), Phase::Colour},
        {"*vqs#status!FAIL", Phase::Failed},
        {"*vqs#start!", Phase::Started},
        {encode_value("*vqs#flicker!", 0.4f), Phase::Flicker},
        {"*vqs#status!PASS", Phase::Passed},
    };
    for (const auto& [bytes, phase] : steps) {
        // A row's bytes may decode to more than one item, so the phase is checked after the last
        // of them.
        for (const LineItem& i : formats::decode_line(bytes)) watch.station_sent(i);
        // The message gives the expected phase by name and the bytes that should have led to it.
        EXPECT_EQ(watch.phase(), phase) << formats::phase_name(phase) << " after " << bytes;
    }
}

}  // namespace
