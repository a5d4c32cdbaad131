// stationctl's datalog host: how it reads each frame, how it writes records, and the whole
// host against a station that runs a test program with limit tests in real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/formats/expected_record.h"
#include "tests/station/scripted_program.h"
#include "tests/support/running_station.h"
#include "tests/tools/station_host.h"
#include "tests/tools/stationctl_program.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/session.h"
#include "tools/results/run_builder.h"
#include "tools/results/store.h"

#ifdef STATIONCTL_JSON
#include <nlohmann/json.hpp>

#include "tools/stationctl/datalog_json.h"
#endif

namespace {

using namespace std::chrono_literals;
using stationctl::DatalogRecord;
using Kind = DatalogRecord::Kind;
using Verdict = DatalogRecord::Verdict;

using formatstest::Expected;
using formatstest::expect_record;

// ---- Writing records ----

using MemoryFile = hosttest::MemoryOut;

// Splits CSV text into rows of fields (quoted fields may hold commas, quotes, line feeds).
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // One pass with a single state bit, `quoted`, that decides whether a comma or line feed is
    // text or ends something. A row is stored when its line feed is met, so text after the last
    // line feed is not returned. The row counts the tests check therefore also prove that the last
    // record was ended with a line feed.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote, and this must be tested
            // before the closing quote. In `"odd, ""quoted"""` the first pair gives `"`, the
            // second pair after the word gives another, and the last single quote closes the
            // field, which leaves `odd, "quoted"`.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            // The pending field is stored even when it is empty, so a line that ends in a comma
            // still gives its last column and the column counts hold.
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// The twelve leading columns, in file order. Rows are cut to this length before they are compared
// whole, so a new column among these twelve breaks the tests while one added at the end changes
// just `kCsvColumns`.
const std::vector<std::string> kCsvHeader = {"run",     "kind",    "label", "unit",
                                             "min",     "max",     "value", "number",
                                             "verdict", "aborted", "count", "text"};
// These 12 columns and the 23 that follow them. The heading and the records must all have this
// width, also where a record leaves the run's columns empty.
constexpr size_t kCsvColumns = 35;

// The five frames cover the five outcomes of the frame parser: a limit test with its limits in the
// line, a limit test without a value, a closing status, a frame it cannot read and a data line.
// The fourth holds a comma, quotes and a line feed, so it comes back whole only if the writer
// quotes it.
TEST(DatalogCsv, EveryRecordIsOneRowThatReadsBackWhole) {
    const std::vector<std::string> frames = {"Lines (Max=16,Min=-3)%16_E,", "Vcc (V)%,",
                                             "Error Status % Fail!2", "odd, \"quoted\"\nframe",
                                             "data_VCOM=12"};
    MemoryFile out;
    {
        // The sink lives in its own block, so it is gone before the text is read and anything it
        // writes on its way out would be counted too.
        stationctl::CsvSink csv(out.file());
        for (const std::string& f : frames) csv.write(stationctl::parse_datalog_frame(f, 2), {});
    }
    auto rows = parse_csv(out.text());
    ASSERT_EQ(rows.size(), frames.size() + 1);
    // The old columns first, as files written before have them; the run's columns after.
    for (auto& row : rows) {
        ASSERT_EQ(row.size(), kCsvColumns);
        row.resize(kCsvHeader.size());
    }
    EXPECT_EQ(rows[0], kCsvHeader);
    // The verdict is the station's own mark, not worked out from the limits: 16 lies within -3 to
    // 16, yet the `_E` after the value makes the record a fail.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "limit", "Lines", "", "-3", "16", "16", "16",
                                                 "fail", "0", "", frames[0]}));
    // Nothing between `%` and the comma means the test was aborted: value, number and verdict stay
    // empty and the aborted column is 1. The unit comes from the brackets, and with no Max and Min
    // in them the limits stay empty.
    EXPECT_EQ(rows[2], (std::vector<std::string>{"2", "limit", "Vcc", "V", "", "", "", "", "", "1",
                                                 "", frames[1]}));
    // For a status line the number after the exclamation mark goes to the count column, not to
    // value or number.
    EXPECT_EQ(rows[3], (std::vector<std::string>{"2", "status", "", "", "", "", "", "", "fail", "0",
                                                 "2", frames[2]}));
    EXPECT_EQ(rows[4], (std::vector<std::string>{"2", "raw", "", "", "", "", "", "", "", "0", "",
                                                 frames[3]}));
    // A data line takes its label from between `data_` and the equals sign. Without an `_E` mark
    // it passes.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"2", "data", "VCOM", "", "", "", "12", "12",
                                                 "pass", "0", "", frames[4]}));
}

TEST(DatalogTable, ShowsEachRecordOnOneLine) {
    // The last frame has a line feed in it. Written as it is, it would give a sixth line, so the
    // count of five below also proves that it was escaped.
    MemoryFile out;
    {
        stationctl::TableSink table(out.file());
        for (const char* f : {"Vcc (V)%3.300000E+00,", "Lines (Max=16,Min=16)%, ",
                              "Error Status % Fail!2", "two\nlines"})
            table.write(stationctl::parse_datalog_frame(f, 1), {});
    }
    std::istringstream lines(out.text());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5u);  // the heading and one line per record
    // Looks for each word anywhere in the line, in any order, so these checks leave the column
    // widths free to change.
    const auto has = [](const std::string& line, std::vector<std::string> words) {
        for (const std::string& w : words)
            if (line.find(w) == std::string::npos) return false;
        return true;
    };
    EXPECT_TRUE(has(got[0], {"run", "label", "unit", "value", "verdict"})) << got[0];
    EXPECT_TRUE(has(got[1], {"1", "Vcc", "V", "3.300000E+00", "pass"})) << got[1];
    // Min and Max are both 16, and the range is still written with both ends. The missing value
    // shows as "aborted".
    EXPECT_TRUE(has(got[2], {"Lines", "16 .. 16", "aborted"})) << got[2];
    EXPECT_TRUE(has(got[3], {"FAIL", "2"})) << got[3];
    EXPECT_TRUE(has(got[4], {"(raw)", "two\\nlines"})) << got[4];
}

TEST(DatalogTable, ShowsTheRecordsLimitsUnitAndTheRunsReason) {
    // The frames below carry no limits, and the second has no unit either. What the table shows
    // for these must come from the measurement in the context, and the closing line's reason must
    // come from the run.
    MemoryFile out;
    results::Run run;
    run.complete = true;
    run.verdict = "fail";
    results::Measurement wy;
    wy.label = "WY";
    wy.unit = "cd/m²";
    wy.low = 450;
    wy.high = 3000;
    wy.value = "2.998000E+02";
    wy.number = 299.8;
    wy.verdict = "fail";
    // A copy of `wy`, so both rows have the same limits and value text and their columns can be
    // compared. The units differ in width on purpose: "V" is one byte, "cd/m²" is six bytes but
    // five characters.
    results::Measurement vcc = wy;
    vcc.label = "Vcc";
    vcc.unit = "V";
    // The value 299.8 lies below the low limit of 450 here too, but the verdict says pass. The
    // closing line must go by the verdict and name WY, although this measurement comes first in
    // the run.
    vcc.verdict = "pass";
    run.measurements = {vcc, wy};
    run.dut_id = "KW05-000123";
    {
        stationctl::TableSink table(out.file());
        // The context holds plain pointers to the locals above, so they must outlive the writes.
        // The same context is used for the three records, with just the measurement changed
        // between them.
        stationctl::RecordContext c;
        c.run = &run;
        c.measurement = &vcc;
        table.write(stationctl::parse_datalog_frame("Vcc (V)%2.998000E+02,", 1), c);
        c.measurement = &wy;
        table.write(stationctl::parse_datalog_frame("WY = %2.998000E+02_E,", 1), c);
        // A status line closes the run and belongs to no single test, so it has no measurement.
        // The run pointer stays set, as the reason is taken from there.
        c.measurement = nullptr;
        table.write(stationctl::parse_datalog_frame("Error Status % Fail!2", 1), c);
    }
    std::istringstream lines(out.text());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u);
    // The columns line up as the terminal shows them: "²" is one character.
    const auto column = [](const std::string& line, const std::string& word) {
        // The offset `find` gives is in bytes, so the bytes before it are counted again as
        // characters.
        const size_t at = line.find(word);
        size_t characters = 0;
        // In UTF-8 the bytes that continue a character have the form 10xxxxxx, which masks to
        // 0x80, and they are not counted. "²" is the bytes C2 B2: C2 counts and B2 does not. The
        // test on `at` in the loop condition stops the loop from running off the line when the
        // word is missing.
        for (size_t i = 0; i < at && at != std::string::npos; ++i)
            characters += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        return at == std::string::npos ? std::string::npos : characters;
    };
    EXPECT_NE(got[2].find(" cd/m² "), std::string::npos) << got[2];
    // Comes before the column checks for a reason: a word missing from both lines gives npos
    // twice, which would compare as equal.
    EXPECT_NE(got[2].find(" 450 .. 3000 "), std::string::npos) << got[2];
    EXPECT_EQ(column(got[1], "450 .. 3000"), column(got[2], "450 .. 3000"));
    EXPECT_EQ(column(got[1], "2.998000E+02"), column(got[2], "2.998000E+02"));
    // 299.8 against the low limit of 450 gives "below 450". The value is written as the number
    // here, not as the 2.998000E+02 of its row.
    EXPECT_NE(got[3].find("end of run: FAIL WY 299.8 cd/m² below 450 (2 limit-test lines, "
                          "module KW05-000123)"),
              std::string::npos)
        << got[3];
}

#ifdef STATIONCTL_JSON
TEST(DatalogJson, EveryRecordIsOneObjectWithItsFields) {
    using nlohmann::json;
    // Both sides are compared as parsed objects, so key order and spacing do not matter, but a key
    // too many or too few fails the test.
    const auto line = [](const char* frame) {
        return json::parse(
            stationctl::JsonLinesSink::line_of(stationctl::parse_datalog_frame(frame, 3)));
    };
    EXPECT_EQ(line("Lines (Max=16,Min=-3)%16_E,"),
              json::parse(R"({"run":3,"kind":"limit","label":"Lines","unit":"","min":-3,"max":16,
                  "value":"16","number":16,"verdict":"fail","aborted":false,
                  "text":"Lines (Max=16,Min=-3)%16_E,"})"));
    // Without limits in the frame the `min` and `max` keys are left out, while a number or verdict
    // that is not there is written as null. Readers of the file have to handle both forms.
    EXPECT_EQ(line("Vcc (V)%,"), json::parse(R"({"run":3,"kind":"limit","label":"Vcc","unit":"V",
                  "value":"","number":null,"verdict":null,"aborted":true,"text":"Vcc (V)%,"})"));
    // 0.25 is exact in binary, so plain equality works here.
    EXPECT_EQ(line("Icc (A)%2.500000E-01,")["number"], 0.25);
    // A status object has no label, value or number keys at all, not even as null.
    EXPECT_EQ(line("Error Status % Pass!6"), json::parse(R"({"run":3,"kind":"status",
                  "verdict":"pass","count":6,"text":"Error Status % Pass!6"})"));
    // The line feed at the end of the frame is kept in `text` but is not part of the value, and
    // the `_E` before it is still recognised.
    EXPECT_EQ(line("data_VCOM=12_E\n"), json::parse(R"({"run":3,"kind":"data","label":"VCOM",
                  "value":"12","number":12,"verdict":"fail","text":"data_VCOM=12_E\n"})"));
    // A frame that is not UTF-8 still gives one valid line, the bad byte replaced.
    const std::string raw =
        stationctl::JsonLinesSink::line_of(stationctl::parse_datalog_frame("bad \xFF byte", 3));
    // The sink writes one object per line, so a line feed inside the object would split the record
    // for whoever reads the file line by line.
    EXPECT_EQ(raw.find('\n'), std::string::npos);
    // The byte FF cannot occur in UTF-8, and U+FFFD takes its place. The text around it is kept.
    EXPECT_EQ(json::parse(raw), json::parse(R"({"run":3,"kind":"raw","text":"bad \ufffd byte"})"));
}
#endif

TEST(DatalogSinks, AFailedWriteIsReportedAndNothingMoreIsWritten) {
    // /dev/full takes the bytes into the stream's buffer and fails their flush.
    struct Case {
        const char* name;
        // Makes the sink under test on an open stream. The name given with the stream is what its
        // failure message starts with.
        std::function<std::unique_ptr<stationctl::StreamSink>(FILE*)> make;
        bool fails_at_once;  // a heading is written when the sink is made
    };
    const Case cases[] = {
        {"csv", [](FILE* f) { return std::make_unique<stationctl::CsvSink>(f, "/dev/full"); },
         true},
        {"table", [](FILE* f) { return std::make_unique<stationctl::TableSink>(f, "/dev/full"); },
         true},
#ifdef STATIONCTL_JSON
        {"json",
         [](FILE* f) { return std::make_unique<stationctl::JsonLinesSink>(f, "/dev/full"); },
         false},
#endif
    };
    const DatalogRecord record = stationctl::parse_datalog_frame("Vcc (V)%3.300000E+00,", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        auto sink = c.make(full);
        // A sink with a heading has already failed here, which shows that the heading is flushed
        // when it is made and does not wait in the buffer. The JSON sink has written nothing yet
        // and is still fine.
        EXPECT_EQ(sink->ok(), !c.fails_at_once);
        // The write itself must report the failure, so the record has to be flushed before the
        // call returns. A sink that left it in the buffer would return true and lose it later.
        EXPECT_FALSE(sink->write(record, {}));
        EXPECT_FALSE(sink->ok());
        EXPECT_EQ(sink->failure(), "/dev/full: No space left on device");
        // The failure is lasting: once a sink has failed, later writes are refused as well.
        EXPECT_FALSE(sink->write(record, {}));
        std::fclose(full);
    }
    // A working stream takes every record.
    MemoryFile out;
    stationctl::CsvSink csv(out.file(), "memory");
    EXPECT_TRUE(csv.ok());
    EXPECT_TRUE(csv.write(record, {}));
    // An empty text means no failure, so the cause can be asked for at any time.
    EXPECT_EQ(csv.failure(), "");
}

// ---- The host against a running station ----

class CollectSink : public stationctl::RecordSink {
public:
    // Takes each record it is offered and ignores the context, so it never ends a session itself.
    bool write(const DatalogRecord& record, const stationctl::RecordContext&) override {
        records.push_back(record);
        return true;
    }
    std::vector<DatalogRecord> records;
};

// Two runs of a product's test sequence: the continue switch is on in the first, off in
// the second, so the second is abandoned at its first failure.
std::vector<Expected> expected_records() {
    // Both runs give five records, ten in all, because an abandoned run still sends a line for
    // each test it skips.
    const std::nullopt_t none = std::nullopt;
    std::vector<Expected> e;
    for (unsigned run : {1u, 2u}) {
        const bool abandoned = run == 2;
        e.push_back({run, Kind::Limit, "Vcc", "V", none, none, "3.300000E+00", 3.3, Verdict::Pass});
        // 0.25 is above the high limit of 0.2, so this fails in both runs. In the second run it is
        // the failure after which the rest is skipped. Float tests do not send their limits, so
        // there are none to expect.
        e.push_back(
            {run, Kind::Limit, "Icc", "A", none, none, "2.500000E-01", 0.25, Verdict::Fail});
        if (abandoned) {
            // A skipped test sends its name and limits but no value, so it has neither a number
            // nor a verdict. It is not a fail.
            e.push_back({run, Kind::Limit, "Lines", "", 16, 16, "", none, Verdict::None, true});
            e.push_back(
                {run, Kind::Limit, "Leak", "", -50000, 50000, "", none, Verdict::None, true});
        } else {
            e.push_back({run, Kind::Limit, "Lines", "", 16, 16, "16", 16.0, Verdict::Pass});
            e.push_back(
                {run, Kind::Limit, "Leak", "", -50000, 50000, "-70000", -70000.0, Verdict::Fail});
        }
        // The 4 counts the limit-test lines of the run, with the skipped ones included, so it is
        // the same for both runs. It is not the number of failures, which is 2 in the first run
        // and 1 in the second.
        e.push_back({run, Kind::Status, "", "", none, none, "", none, Verdict::Fail, false, 4});
    }
    return e;
}

void test_sequence() {
    // A nonzero result is a failure and lights the red LED, as the test program's own code has to
    // do.
    const auto judge = [](int verdict) {
        if (verdict != 0) RedLed(1);
    };
    // The format string gives both names: what stands before the `%` is the label and what follows
    // the conversion is the unit, so "Vcc%5.3fV" is sent as "Vcc (V)".
    judge(Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f));
    judge(Test_Float("Icc%5.3fA", 0.25f, 0.0f, 0.2f));
    // Both limits are 16 and the value is 16, which passes: the limits themselves are within the
    // range.
    judge(Test_Integer("Lines%d", 16, 16, 16));
    // -70000 does not fit in 16 bits, so this one needs the long test. It fails against the low
    // limit of -50000.
    judge(Test_Long("Leak%ld", -70000, -50000, 50000));
}

// The fixture ties three parties together: the station under test, the host given to
// `run_station`, and a simulated operator who waits for both. `runs_done_` is the link between the
// test program, which counts it up, and the operator, who compares it with the presses made.
class DatalogHostStation : public testsupport::RunningStationTest {
protected:
    // The second host on the endpoint sees every frame the station sends.
    DatalogHostStation()
        : RunningStationTest({.bring_up = false,
                              .real_time = true,
                              .host = true,
                              .op = true,
                              .usb_sockets = true}) {}
    // The order matters: the base class makes the board and the file root first, and the reset has
    // to come before the hook is set, as it would clear it again.
    void SetUp() override {
        RunningStationTest::SetUp();
        scripted::reset();
        write_station_files();
        scripted::hooks().test_program = [this] {
            test_sequence();
            ++runs_done_;
        };
    }
    // The hook holds `this`, so it is dropped before the base class takes the station down.
    void TearDown() override {
        scripted::reset();
        RunningStationTest::TearDown();
    }

    // Runs the station until `host` returns. The operator presses START `presses` times:
    // once the host has switched the datalog on, then after each run, with the continue
    // switch on for the first run and off for the others.
    void run_station(const std::function<void()>& host, unsigned presses) {
        unsigned pressed = 0;
        uint64_t press_after = 0;
        // The lambda uses the counters above by reference, and the host's result is read by the
        // callers after this call, so it has to return no earlier than the station and the host
        // are finished with them.
        const testsupport::MainRun run = run_main_with(host, [&] {
            const uint64_t now = board().clock().now_ns();
            // A press needs the datalog on, so that no run goes by unrecorded, and the previous
            // run finished. With 0 pressed and 0 done the first press goes out; then 1 is not
            // equal to 0 and the operator waits until the program has counted the run.
            if (pressed < presses && Station.Datalog_Enabled == 1 && runs_done_ == pressed &&
                now >= press_after) {
                // The switch is set now and START follows 1 ms later, held for 150 ms, so the run
                // finds the switch already in its new position.
                op().continue_switch(pressed == 0, now);
                op().press(sim::Operator::kStart, now + 1000000, 150000000);
                ++pressed;
                press_after = now + 400000000;  // the run itself ends well before
            }
        });
        EXPECT_EQ(run.status, 0);
    }
    // Counts the frames that begin with the given text, as the fixture's own host on the endpoint
    // saw them. It does not depend on what the host under test reports.
    size_t frames_count(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& f : host().frames()) n += f.starts_with(prefix);
        return n;
    }
    // The frames that carry a run's records: the limit-test and closing lines (not the
    // handshake, nor the answers to the host's commands).
    std::vector<std::string> record_frames() {
        std::vector<std::string> out;
        // The run number plays no part in telling the kinds apart, so 0 will do. The frames are
        // kept in the order they were sent, which lets the tests pair them with the records by
        // index.
        for (const std::string& f : host().frames())
            if (stationctl::parse_datalog_frame(f, 0).kind != Kind::Raw) out.push_back(f);
        return out;
    }

    unsigned runs_done_ = 0;
};

TEST_F(DatalogHostStation, RecordsEveryRunAndSwitchesTheDatalogOffAtTheEnd) {
    CollectSink sink;
    // Stays -1 if the host cannot connect and returns early, which matches none of the expected
    // statuses, so the test fails instead of passing unnoticed.
    int status = -1;
    std::atomic<bool> stop{false};
    run_station(
        [&] {
            std::string error;
            auto transport = stationctl::connect_socket_transport(socket0(), socket1(), error);
            if (!transport) return;
            stationctl::Session session(*transport);
            stationctl::RecordSink* sinks[] = {&sink};
            status = stationctl::run_datalog_host(session, stop, 2, 5000, sinks);
        },
        2);
    EXPECT_EQ(status, stationctl::kExitOk);
    const std::vector<Expected> expected = expected_records();
    const std::vector<std::string> frames = record_frames();
    // The sizes are asserted before the loop because it indexes all three lists together.
    ASSERT_EQ(sink.records.size(), expected.size());
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        expect_record(sink.records[i], expected[i]);
        // The record keeps the frame exactly as it went over the wire, compared here with what the
        // second host received.
        EXPECT_EQ(sink.records[i].text, frames[i]);
    }
    // Switched off on the way out, and every command it sent was answered.
    EXPECT_EQ(Station.Datalog_Enabled, 0);
    // One answer for each ready frame, and two more: for the command that switches the datalog on
    // and the one that switches it off.
    EXPECT_EQ(frames_count("done"), frames_count("datalogready%,") + 2);
}

TEST_F(DatalogHostStation, WithoutAConfirmationTheHostGivesUp) {
    // A station that never answers: nothing polls its endpoint, so no command is served.
    std::string error;
    auto transport = stationctl::connect_socket_transport(socket0(), socket1(), error);
    ASSERT_TRUE(transport) << error;
    stationctl::Session session(*transport);
    CollectSink sink;
    stationctl::RecordSink* sinks[] = {&sink};
    std::atomic<bool> stop{false};
    // `Station_Main` is not run here, yet the connection succeeds because the bridge's sockets are
    // open. The limit is 300 ms, not 5000, since the test has to wait all of it out.
    EXPECT_EQ(stationctl::run_datalog_host(session, stop, 1, 300, sinks),
              stationctl::kExitNoAnswer);
    EXPECT_TRUE(sink.records.empty());
}

// A sink whose output fails after `good` records.
class FailingSink : public stationctl::RecordSink {
public:
    explicit FailingSink(size_t good) : good_(good) {}
    bool write(const DatalogRecord& record, const stationctl::RecordContext&) override {
        // A refused record is not stored, so the size stays at `good_` and later records are
        // refused too. With 2, the first two are taken and the third fails.
        if (records.size() == good_) return false;
        records.push_back(record);
        return true;
    }
    std::string failure() const override { return "the test's output: it failed"; }
    std::vector<DatalogRecord> records;

private:
    size_t good_;
};

TEST_F(DatalogHostStation, AFailedOutputEndsTheSessionWithTheDatalogOff) {
    FailingSink failing(2);
    CollectSink other;
    int status = -1;
    std::string errors;
    std::atomic<bool> stop{false};
    run_station(
        [&] {
            std::string error;
            auto transport =
                stationctl::connect_socket_transport(socket0(), root() / "usb1.sock", error);
            if (!transport) return;
            stationctl::Session session(*transport);
            // The failing sink comes first on purpose: the other one gets the third record only if
            // the host goes on through the list after a failure.
            stationctl::RecordSink* sinks[] = {&failing, &other};
            testsupport::CaptureOutput err(stderr);
            // Asked for two runs: the failure in the first ends it.
            status = stationctl::run_datalog_host(session, stop, 2, 5000, sinks);
            // Copied out while the capture still exists, since it ends with this block.
            errors = err.text();
        },
        1);
    EXPECT_EQ(status, stationctl::kExitOutput);
    // The failure falls on the third of the run's five records, so the session ends in the middle
    // of a run and the datalog must still be switched off.
    EXPECT_EQ(failing.records.size(), 2u);
    // The record that failed still reached the other outputs; nothing after it did.
    EXPECT_EQ(other.records.size(), 3u);
    EXPECT_NE(errors.find("cannot write the test's output: it failed"), std::string::npos)
        << errors;
    EXPECT_EQ(Station.Datalog_Enabled, 0);
}

// A store that keeps every call, and refuses from the `fail_at`th on (0: never).
class FakeStore : public results::Store {
public:
    // The call is logged before it is accepted or refused, so a refused call also shows in `calls`
    // and counts towards `fail_at`.
    bool begin_run(const results::Run& run) override {
        calls.push_back("begin " + run.id);
        begun.push_back(run);
        return accept();
    }
    bool add_measurement(const std::string& run_id, const results::Measurement& m) override {
        calls.push_back("measurement " + run_id + " " + std::to_string(m.seq));
        measurements.push_back(m);
        return accept();
    }
    bool end_run(const results::Run& run) override {
        calls.push_back("end " + run.id);
        ended.push_back(run);
        return accept();
    }
    bool add_raw(const results::RawRecord& raw) override {
        calls.push_back("raw " + std::to_string(raw.seq));
        return accept();
    }
    const std::string& error() const override { return error_; }

    std::vector<std::string> calls;
    std::vector<results::Run> begun, ended;
    std::vector<results::Measurement> measurements;
    size_t fail_at = 0;

private:
    // With `fail_at` 3 the first two calls see sizes 1 and 2 and are accepted; the third sees 3
    // and is refused. Later ones are refused as well, because `calls` only grows. The error text
    // stays empty until then.
    bool accept() {
        if (fail_at == 0 || calls.size() < fail_at) return true;
        error_ = "disk I/O error";
        return false;
    }
    std::string error_;
};

TEST_F(DatalogHostStation, EachRunIsStoredWithTheStationsIdentityAndTheModuleTyped) {
    // Replaces the file that SetUp wrote, before the station starts, so that the identity has
    // known values to compare with.
    root().write("usr/vqs/vqs.inf",
                 "[currentproject] = Demo\n[main12nc] = 9322 000 00001\n[mainserial] = SIM-7\n"
                 "[maincaldate] = 20261218\n[jig12nc] = 9322 000 00002\n");
    results::LimitsFile limits;
    std::string error;
    // Limits for the two float tests alone, the ones whose lines carry none.
    ASSERT_TRUE(limits.parse("label,low,high,unit\nVcc,3,3.6,V\nIcc,0,0.2,A\n", "limits.csv", error));
    FakeStore store;
    // The pipe stands in for the scanner's input. Its 15 bytes are 2 spaces, 11 characters of the
    // module's number and a carriage return with line feed, and they wait in the pipe until the
    // host reads them. The write end stays open through the session, so the host never meets an
    // end of input.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The scanner's line comes before the first START; the second module has none.
    ASSERT_EQ(write(fds[1], "  KW05-000123\r\n", 15), 15);
    int status = -1;
    std::atomic<bool> stop{false};
    std::string messages;
    run_station(
        [&] {
            auto transport = stationctl::connect_socket_transport(socket0(), socket1(), error);
            if (!transport) return;
            stationctl::Session session(*transport);
            CollectSink sink;
            stationctl::RecordSink* sinks[] = {&sink};
            stationctl::DatalogOptions options;
            options.identity_refresh_ms = 0;  // after every run: reads between the runs
            options.runs = 2;
            options.limits = &limits;
            options.dut_fd = fds[0];
            options.store = &store;
            options.dut_id = "";
            testsupport::CaptureOutput err(stderr);
            status = stationctl::run_datalog_host(session, stop, options, sinks);
            messages = err.text();
        },
        2);
    // Closed after `run_station` has returned, when the host no longer reads from it.
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(status, stationctl::kExitOk);
    ASSERT_EQ(store.begun.size(), 2u);
    ASSERT_EQ(store.ended.size(), 2u);
    // Each piece in the order it came: the run, its four tests, its end.
    for (size_t r = 0; r < 2; ++r) {
        const std::string id = store.begun[r].id;
        // Six calls per run, so run `r` starts at index `r * 6`. The position also serves as the
        // measurement's number: index 0 is the begin, 1 to 4 are the tests and 5 is the end.
        for (size_t i = 0; i < 6; ++i) {
            const std::string want = i == 0   ? "begin " + id
                                     : i == 5 ? "end " + id
                                              : "measurement " + id + " " + std::to_string(i);
            EXPECT_EQ(store.calls.at(r * 6 + i), want);
        }
    }
    // The ids differ from run to run, while the session's id is shared by both and is not simply
    // the id of the first run.
    EXPECT_NE(store.begun[0].id, store.begun[1].id);
    EXPECT_EQ(store.begun[0].session, store.begun[1].session);
    EXPECT_NE(store.begun[0].session, store.begun[0].id);
    EXPECT_EQ(store.begun[0].host, results::host_name());
    // The spaces before the number and the line ending after it are gone. The number is used up by
    // this run, so the next one starts without a module instead of inheriting it.
    EXPECT_EQ(store.begun[0].dut_id, "KW05-000123");
    EXPECT_EQ(store.begun[1].dut_id, "");
    for (const results::Run& run : store.ended) {
        EXPECT_EQ(run.station, (results::StationIdentity{"9322 000 00001", "SIM-7", "20261218",
                                                         "9322 000 00002", "1.1.2"}));
        EXPECT_EQ(run.program.project, "Scripted");
        EXPECT_EQ(run.program.nc9, "9322 111 22333");
        EXPECT_EQ(run.program.author, "Test suite");
        EXPECT_EQ(run.program.lib, "1.1.2");
        EXPECT_EQ(run.verdict, "fail");
        EXPECT_EQ(run.count, 4u);
        EXPECT_TRUE(run.complete);
        // Asserted, not expected, because the next line reads through it.
        ASSERT_TRUE(run.ended_ms);
        EXPECT_GE(*run.ended_ms, run.started_ms);
        EXPECT_GT(run.started_ms, 1798824458123 - 86400000LL * 365 * 2);  // UTC, not uptime
    }
    const results::Measurement& icc = store.ended[0].measurements.at(1);
    EXPECT_EQ(icc.label, "Icc");
    EXPECT_EQ(icc.unit, "A");
    // These limits can only come from the limits file, since the Icc line has none in it.
    EXPECT_EQ(icc.low, 0.0);
    EXPECT_EQ(icc.high, 0.2);
    // Leak fails in this run as well, but the line names the first failure. 0.25 is compared with
    // the high limit, which gives "above 0.2".
    EXPECT_EQ(results::verdict_line(store.ended[0]), "FAIL Icc 0.25 A above 0.2");
    // Lines and Leak are integer tests with their limits in the line, so the file lacks them
    // rightly; nothing is missing from it.
    EXPECT_EQ(messages.find("no limits"), std::string::npos) << messages;
    EXPECT_NE(messages.find("module KW05-000123 for the next run"), std::string::npos) << messages;
    // The identity reads did not confuse the frame loop: every command was answered.
    EXPECT_EQ(Station.Datalog_Enabled, 0);
}

TEST_F(DatalogHostStation, AStoreThatRefusesAWriteEndsTheSessionNamingTheCause) {
    FakeStore store;
    // The calls are the begin, the first measurement and then the second, which is refused in the
    // middle of the run.
    store.fail_at = 3;
    int status = -1;
    std::string errors;
    std::atomic<bool> stop{false};
    run_station(
        [&] {
            std::string error;
            auto transport = stationctl::connect_socket_transport(socket0(), socket1(), error);
            if (!transport) return;
            stationctl::Session session(*transport);
            stationctl::DatalogOptions options;
            options.identity_refresh_ms = 0;  // after every run: reads between the runs
            options.runs = 2;
            options.store = &store;
            testsupport::CaptureOutput err(stderr);
            // No sinks at all: the store alone is enough of an output to run with, and enough to
            // end the session.
            status = stationctl::run_datalog_host(session, stop, options, {});
            errors = err.text();
        },
        1);
    EXPECT_EQ(status, stationctl::kExitOutput);
    // The refused call is the last one. The store gets no further measurement and no end for the
    // run it could not finish.
    EXPECT_EQ(store.calls.size(), 3u);
    EXPECT_NE(errors.find("cannot write a measurement to the results database: disk I/O error"),
              std::string::npos)
        << errors;
    EXPECT_EQ(Station.Datalog_Enabled, 0);
}

#if defined(STATIONCTL_PATH) && defined(STATIONCTL_JSON)
// A file that does not exist yet gives an empty list and no error, so a test can poll for it while
// the program is still starting. A last line without a line feed counts as a line.
std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void expect_json(const nlohmann::json& j, const Expected& e, const std::string& frame) {
    EXPECT_EQ(j["run"], e.run);
    EXPECT_EQ(j["kind"], e.kind == Kind::Status ? "status" : "limit");
    EXPECT_EQ(j["text"], frame);
    // Status objects are checked for their count and verdict and then left, because they have none
    // of the fields below.
    if (e.kind == Kind::Status) {
        EXPECT_EQ(j["count"], *e.count);
        EXPECT_EQ(j["verdict"], "fail");
        return;
    }
    EXPECT_EQ(j["label"], e.label);
    EXPECT_EQ(j["unit"], e.unit);
    EXPECT_EQ(j["value"], e.value);
    EXPECT_EQ(j["aborted"], e.aborted);
    // The limits come as a pair, so the presence of `min` decides for both.
    EXPECT_EQ(j.contains("min"), e.min.has_value());
    if (e.min) {
        EXPECT_EQ(j["min"], *e.min);
        EXPECT_EQ(j["max"], *e.max);
    }
    if (e.number) {
        EXPECT_EQ(j["number"], *e.number);
    } else {
        EXPECT_TRUE(j["number"].is_null());
    }
    if (e.verdict == Verdict::None) {
        EXPECT_TRUE(j["verdict"].is_null());
    } else {
        EXPECT_EQ(j["verdict"], e.verdict == Verdict::Pass ? "pass" : "fail");
    }
}

TEST_F(DatalogHostStation, TheProgramWritesTwoRunsAsJsonAndCsv) {
    const std::string json_path = root() / "runs.jsonl";
    const std::string csv_path = root() / "runs.csv";
    testsupport::Program p;
    run_station(
        [&] {
            // The station runs in this process and the program in another, so they meet only on
            // the sockets. The program is given the first socket alone and no time limit of its
            // own.
            p = testsupport::run_stationctl(
                {"-s", socket0(), "datalog", "--json", json_path, "--csv", csv_path, "-n", "2"},
                [](pid_t) { std::this_thread::sleep_for(10ms); });
        },
        2);
    EXPECT_EQ(p.status, 0);
    const std::vector<Expected> expected = expected_records();
    const std::vector<std::string> frames = record_frames();
    ASSERT_EQ(frames.size(), expected.size());

    const std::vector<std::string> json_lines = file_lines(json_path);
    // One line per record and no heading, unlike the CSV file below, which has one line more.
    ASSERT_EQ(json_lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        expect_json(nlohmann::json::parse(json_lines[i]), expected[i], frames[i]);
    }

    std::ifstream csv_in(csv_path);
    std::stringstream csv_text;
    csv_text << csv_in.rdbuf();
    // Parsed rather than split into lines, because a quoted frame may hold commas or line feeds.
    const auto rows = parse_csv(csv_text.str());
    ASSERT_EQ(rows.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 12), kCsvHeader);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(rows[i + 1].size(), kCsvColumns);
        // Columns 0, 2, 6 and 11 are run, label, value and text in `kCsvHeader`.
        EXPECT_EQ(rows[i + 1][0], std::to_string(expected[i].run));
        EXPECT_EQ(rows[i + 1][2], expected[i].label);
        EXPECT_EQ(rows[i + 1][6], expected[i].value);
        EXPECT_EQ(rows[i + 1][11], frames[i]);
    }
    // The table on the terminal closes each run with its status.
    EXPECT_EQ(std::count(p.output.begin(), p.output.end(), '\n'), 1 + 10);
    // with the first failed test as its reason (no limits file: Icc has no limits to name).
    EXPECT_NE(p.output.find("end of run: FAIL Icc 0.25 A (4 limit-test lines)"), std::string::npos)
        << p.output;
    EXPECT_EQ(Station.Datalog_Enabled, 0);
}

// The program with an output file that fails: it says so, ends with the output status and
// leaves the datalog off.
class DatalogOutputFails : public DatalogHostStation {
protected:
    // `presses` is how many runs the operator starts before the program is expected to stop, and
    // the number of runs that must have finished in the end.
    void expect_stop(const std::vector<std::string>& output, unsigned presses) {
        testsupport::Program p;
        run_station(
            [&] {
                // Two runs are asked for while the tests allow at most one, so the program has to
                // end because of the failure and not because its count was reached.
                std::vector<std::string> args = {"-s", socket0(), "datalog", "-n", "2"};
                args.insert(args.end(), output.begin(), output.end());
                p = testsupport::run_stationctl(args,
                                                [](pid_t) { std::this_thread::sleep_for(10ms); });
            },
            presses);
        EXPECT_EQ(p.status, stationctl::kExitOutput);
        EXPECT_NE(p.error.find("cannot write /dev/full: No space left on device"),
                  std::string::npos)
            << p.error;
        EXPECT_EQ(Station.Datalog_Enabled, 0);
        EXPECT_EQ(runs_done_, presses);
    }
};

TEST_F(DatalogOutputFails, ACsvFileFailsAtItsHeadingBeforeTheDatalogIsOn) {
    // The CSV heading is written as soon as the file is opened, so no run is needed to make it
    // fail.
    expect_stop({"--csv", "/dev/full"}, 0);
    EXPECT_EQ(frames_count("done"), 0u);  // not even "datalogging" went out
}

TEST_F(DatalogOutputFails, AJsonFileFailsAtTheFirstRecord) {
    // A JSON file has no heading, so its first write is the first record, and that takes one run.
    expect_stop({"--json", "/dev/full"}, 1);
}

// The program with an input it cannot use: it says why and ends before the datalog is on.
class DatalogRefusesInput : public DatalogHostStation {
protected:
    void expect_refused(const std::vector<std::string>& options, int status,
                        const std::string& message) {
        testsupport::Program p;
        // The operator presses nothing. A program that took the input would wait for a run, so it
        // is the refusal that ends it.
        run_station(
            [&] {
                std::vector<std::string> args = {"-s", socket0(), "datalog", "-n", "1"};
                args.insert(args.end(), options.begin(), options.end());
                p = testsupport::run_stationctl(args,
                                                [](pid_t) { std::this_thread::sleep_for(10ms); });
            },
            0);
        EXPECT_EQ(p.status, status);
        EXPECT_NE(p.error.find(message), std::string::npos) << p.error;
        EXPECT_EQ(frames_count("done"), 0u);  // "datalogging" never went out
    }
};

TEST_F(DatalogRefusesInput, ALimitsFileWithAMalformedLine) {
    root().write("bad-limits.csv", "label,low,high,unit\nWY,450\n");
    expect_refused({"--limits", root() / "bad-limits.csv"}, stationctl::kExitUsage,
                   "bad-limits.csv, line 2: 4 fields expected (label,low,high,unit), 2 found");
}

TEST_F(DatalogRefusesInput, ALimitsFileThatIsMissing) {
    // The message ends in the system's own text for the error, and the match starts at the file's
    // name because the directory changes from one test to the next.
    expect_refused({"--limits", root() / "none.csv"}, stationctl::kExitUsage,
                   "none.csv: No such file or directory");
}

#ifdef STATIONCTL_WITHOUT_STORE
TEST_F(DatalogRefusesInput, ADatabaseWhenTheStoresAreNotBuiltIn) {
    const std::string db = root() / "results.db";
    // A database that cannot be opened gives the output status, while a limits file that cannot be
    // used gives the usage status above.
    expect_refused({"--db", db}, stationctl::kExitOutput,
                   "cannot open the results database " + db +
                       ": this stationctl is built without the results database");
}
#endif

TEST_F(DatalogHostStation, CtrlCEndsTheProgramWithTheDatalogOff) {
    const std::string json_path = root() / "runs.jsonl";
    testsupport::Program p;
    run_station(
        [&] {
            // Interrupted once the first run is on file.
            bool sent = false;
            // There is no `-n` here, so the interrupt is what ends the program.
            p = testsupport::run_stationctl({"-s", socket0(), "datalog", "--json", json_path},
                                            [&](pid_t pid) {
                                                // One run is four limit tests and a status line, so
                                                // five lines mean it is complete. They can be seen
                                                // from outside because the sink flushes each record.
                                                // The flag keeps it to one signal, as this is called
                                                // again and again until the program ends.
                                                if (!sent && file_lines(json_path).size() == 5) {
                                                    kill(pid, SIGINT);
                                                    sent = true;
                                                }
                                                std::this_thread::sleep_for(10ms);
                                            });
        },
        1);
    // An interrupt is a normal way to end: the program catches it, switches the datalog off and
    // exits with 0, instead of being killed by the signal.
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(file_lines(json_path).size(), 5u);  // the one run, whole
    EXPECT_EQ(Station.Datalog_Enabled, 0);
}
#endif

}  // namespace
