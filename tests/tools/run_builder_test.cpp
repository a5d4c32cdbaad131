// Run records from datalog frames: labels, limits files, ids and times, and the runs a
// session's frames make, with the raw records and warnings around them.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tools/formats/datalog.h"
#include "tools/results/run_builder.h"

namespace {

using results::RunBuilder;

// One trailing sign goes, together with the blanks around it: "WY = " is trimmed to "WY =", loses
// the sign and then the blank before it. A second sign stays, so "x==" gives "x=", and a sign
// inside the label, as in "a=b =", is kept. A label of blanks becomes empty, which the limits file
// refuses.
TEST(RunLabels, AreTrimmedWithoutTheirTrailingSign) {
    const std::pair<const char*, const char*> cases[] = {
        {"WY = ", "WY"}, {"Vcc", "Vcc"}, {" Icc: ", "Icc"}, {"a=b =", "a=b"},
        {"Lines", "Lines"}, {"   ", ""}, {"x==", "x="},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(results::clean_label(raw), clean) << raw;
}

TEST(RunIds, AreRandomVersion4Uuids) {
    // The fixed 4 is the UUID's version digit, and [89ab] holds its variant bits; the other digits
    // are free, in lower case.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = results::new_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(RunTimes, AreIso8601Utc) {
    EXPECT_EQ(results::iso8601(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(results::iso8601(1798824458123), "2027-01-01T17:27:38.123Z");
    // Times before the epoch round down: -1 ms is the last millisecond of the previous second, not
    // a negative fraction of second 0.
    EXPECT_EQ(results::iso8601(-1), "1969-12-31T23:59:59.999Z");
    // The host clock is the real time, not a count from boot.
    EXPECT_GT(results::utc_now_ms(), 1798824458123 - 86400000LL * 365 * 2);
}

TEST(LimitsFile, ReadsEachLimitWithItsUnit) {
    results::LimitsFile f;
    std::string error;
    // The input mixes a CRLF header with LF lines, and has a comment, a blank line, a label with
    // its trailing sign and an empty unit. All of them must parse, leaving just the two limits.
    ASSERT_TRUE(f.parse("label,low,high,unit\r\n# luminance\nWY = ,450,3000,cd/m²\n\nWx,0.25,0.33,\n",
                        "limits.csv", error))
        << error;
    ASSERT_EQ(f.limits().size(), 2u);
    // Limits are stored under the cleaned label, so "WY = " in the file is found as "WY". The
    // lookup respects case, which is why "Wy" below finds nothing.
    const results::Limit* wy = f.find("WY");
    ASSERT_NE(wy, nullptr);
    EXPECT_EQ(wy->low, 450.0);
    EXPECT_EQ(wy->high, 3000.0);
    EXPECT_EQ(wy->unit, "cd/m²");
    EXPECT_EQ(f.find("Wx")->unit, "");
    EXPECT_EQ(f.find("Wy"), nullptr);
}

TEST(LimitsFile, AMalformedLineIsNamedWithItsCause) {
    const std::pair<const char*, const char*> cases[] = {
        {"WY,450,3000,cd/m²\n", "limits.csv, line 1: the header \"label,low,high,unit\" is missing"},
        {"label,low,high,unit\nWY,450,3000\n",
         "limits.csv, line 2: 4 fields expected (label,low,high,unit), 3 found"},
        {"label,low,high,unit\nWY,low,3000,cd\n",
         "limits.csv, line 2: the limits of \"WY\" are not numbers"},
        {"label,low,high,unit\nWY,450,3e,cd\n",
         "limits.csv, line 2: the limits of \"WY\" are not numbers"},
        {"label,low,high,unit\n\nWY,3000,450,cd\n",
         "limits.csv, line 3: the low limit of \"WY\" is above its high limit"},
        {"label,low,high,unit\nWY,1,2,\nWY = ,1,2,\n", "limits.csv, line 3: \"WY\" is given twice"},
        {"label,low,high,unit\n = ,1,2,\n", "limits.csv, line 2: the label is empty"},
        {"", "limits.csv: the header \"label,low,high,unit\" is missing"},
    };
    for (const auto& [text, message] : cases) {
        results::LimitsFile f;
        std::string error;
        EXPECT_FALSE(f.parse(text, "limits.csv", error)) << text;
        EXPECT_EQ(error, message) << text;
        // A refused file leaves no limits behind, not even those of good lines before the bad one,
        // as in the case with "WY" given twice.
        EXPECT_TRUE(f.limits().empty());
    }
    results::LimitsFile missing;
    std::string error;
    // A file that can't be opened is reported with the system's error text and without a line
    // number.
    EXPECT_FALSE(missing.load("/nonexistent/limits.csv", error));
    EXPECT_EQ(error, "/nonexistent/limits.csv: No such file or directory");
}

// A session's frames through the builder, keeping every step.
struct Session {
    explicit Session(const results::LimitsFile* limits) : builder("session-1", "pc-7") {
        // Null means that the session has no limits file. The tests declare the file before the
        // Session, so it outlives the builder that is given its address.
        builder.set_limits(limits);
        results::StationIdentity s;
        s.mainserial = "SIM-0001";
        s.version = "1.1.2";
        builder.set_station(s);
        results::ProgramIdentity p;
        p.project = "KD8";
        builder.set_program(p);
    }
    RunBuilder::Step frame(const std::string& text, int64_t at) {
        // The handshake is not parsed: the caller must recognise it and open the run itself.
        // Everything else goes through the parser into add(), with `at` as the receive time in
        // milliseconds.
        if (text == formats::kDatalogReady) return keep(builder.begin_run(at));
        return keep(builder.add(formats::parse_datalog_frame(text, 1), at));
    }
    // One step can carry several results at once, such as an abandoned run together with the start
    // of the next. Ended and abandoned runs share one list, so `runs` is in the order in which
    // they closed.
    RunBuilder::Step keep(RunBuilder::Step s) {
        for (const std::string& w : s.warnings) warnings.push_back(w);
        if (s.raw) raws.push_back(*s.raw);
        if (s.ended) runs.push_back(*s.ended);
        if (s.abandoned) runs.push_back(*s.abandoned);
        return s;
    }
    RunBuilder builder;
    std::vector<std::string> warnings;
    std::vector<results::RawRecord> raws;
    std::vector<results::Run> runs;
};

results::LimitsFile product_limits() {
    results::LimitsFile f;
    std::string error;
    // EXPECT instead of ASSERT, because a fatal assertion can't be used in a function that returns
    // a value. Ghost is in the file for the warning test: no frame in these tests carries that
    // label.
    EXPECT_TRUE(f.parse("label,low,high,unit\nWY,450,3000,cd/m²\nWx,0.25,0.33,\nGhost,1,2,V\n",
                        "limits.csv", error))
        << error;
    return f;
}

TEST(RunBuilder, MakesAWholeRunWithLimitsUnitsAndItsIdentity) {
    const results::LimitsFile limits = product_limits();
    Session s(&limits);
    s.builder.set_dut_id("MOD-17");
    s.frame("stray before any run", 100);
    EXPECT_TRUE(s.frame("datalogready%,", 1000).run_begun);
    // 2.998000E+02 is 299.8, below the low limit of 450 from the file, so this measurement fails
    // although the frame itself carries no limits.
    const RunBuilder::Step wy = s.frame("WY = %2.998000E+02_E,", 1200);
    ASSERT_TRUE(wy.measurement);
    s.frame("Lines (Max=18,Min=16)%17,", 1300);
    s.frame("data_VCOM=12", 1350);
    s.frame("garbled\x01", 1400);
    s.frame("Error Status % Fail!2", 1500);

    ASSERT_EQ(s.runs.size(), 1u);
    const results::Run& run = s.runs[0];
    EXPECT_EQ(run.session, "session-1");
    EXPECT_EQ(run.host, "pc-7");
    EXPECT_EQ(run.station.mainserial, "SIM-0001");
    EXPECT_EQ(run.program.project, "KD8");
    EXPECT_EQ(run.dut_id, "MOD-17");
    EXPECT_EQ(run.started_ms, 1000);
    EXPECT_EQ(run.ended_ms, 1500);
    EXPECT_EQ(run.verdict, "fail");
    // Two limit tests were sent, as the closing line says; the data line is kept as a third
    // measurement but is not part of this count.
    EXPECT_EQ(run.count, 2u);
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(run.measurements.size(), 3u);
    const results::Measurement& m = run.measurements[0];
    EXPECT_EQ(m.seq, 1u);
    EXPECT_EQ(m.label, "WY");
    EXPECT_EQ(m.value, "2.998000E+02");
    // The comparison is exact, so the text has to be converted straight to double; a detour
    // through float would give a slightly different number.
    EXPECT_EQ(m.number, 299.8);
    EXPECT_EQ(m.unit, "cd/m²");
    EXPECT_EQ(m.low, 450.0);
    EXPECT_EQ(m.high, 3000.0);
    EXPECT_EQ(m.verdict, "fail");
    EXPECT_EQ(m.text, "WY = %2.998000E+02_E,");
    // An integer test keeps the limits of its line; a data line has none.
    EXPECT_EQ(run.measurements[1].label, "Lines");
    EXPECT_EQ(run.measurements[1].low, 16.0);
    EXPECT_EQ(run.measurements[1].high, 18.0);
    EXPECT_EQ(run.measurements[1].verdict, "pass");
    EXPECT_EQ(run.measurements[2].label, "VCOM");
    EXPECT_FALSE(run.measurements[2].low);
    EXPECT_EQ(run.measurements[2].seq, 3u);

    // The frame outside the run and the one of no known form are kept, in order.
    ASSERT_EQ(s.raws.size(), 2u);
    EXPECT_EQ(s.raws[0].seq, 1u);
    // The stray frame came before the handshake, so it has no run to belong to. Raw records are
    // numbered separately from measurements, starting at 1.
    EXPECT_EQ(s.raws[0].run_id, "");
    EXPECT_EQ(s.raws[0].text, "stray before any run");
    EXPECT_EQ(s.raws[1].seq, 2u);
    EXPECT_EQ(s.raws[1].run_id, run.id);
    EXPECT_EQ(s.raws[1].received_ms, 1400);

    // The line shows the converted number, not the station's text 2.998000E+02, and only the limit
    // that was missed.
    EXPECT_EQ(results::verdict_line(run), "FAIL WY 299.8 cd/m² below 450");
}

TEST(RunBuilder, ARunWithoutItsEndIsIncompleteAndEveryRunHasItsOwnId) {
    Session s(nullptr);
    s.frame("datalogready%,", 10);
    s.frame("Vcc (V)%3.300000E+00,", 20);
    // The station restarted: the next run begins before the first one closed.
    const RunBuilder::Step next = s.frame("datalogready%,", 30);
    ASSERT_TRUE(next.abandoned);
    EXPECT_EQ(next.abandoned->verdict, "incomplete");
    EXPECT_FALSE(next.abandoned->complete);
    EXPECT_FALSE(next.abandoned->ended_ms);
    EXPECT_EQ(next.abandoned->measurements.size(), 1u);
    s.frame("Vcc (V)%3.300000E+00,", 40);
    s.frame("Error Status % Pass!1", 50);
    // A limit line with no handshake before it (another host confirmed the run) opens one.
    EXPECT_TRUE(s.frame("Vcc (V)%3.300000E+00,", 60).run_begun);
    // Closes the run opened at 60. finish() does not pass through frame(), so its step has to be
    // handed to keep() by hand to be listed.
    const RunBuilder::Step end = s.builder.finish(70);
    ASSERT_TRUE(end.abandoned);
    s.keep(end);
    // In closing order: the run cut off at 30, the one passed at 50, and the one that finish()
    // abandoned.
    ASSERT_EQ(s.runs.size(), 3u);
    EXPECT_EQ(s.runs[1].verdict, "pass");
    EXPECT_EQ(results::verdict_line(s.runs[1]), "PASS");
    EXPECT_EQ(results::verdict_line(s.runs[2]), "INCOMPLETE");
    EXPECT_NE(s.runs[0].id, s.runs[1].id);
    EXPECT_NE(s.runs[1].id, s.runs[2].id);
    // No limits file: a float test has no limits, and nobody is warned per test.
    EXPECT_FALSE(s.runs[1].measurements[0].low);
    EXPECT_TRUE(s.warnings.empty());
}

TEST(RunBuilder, LabelsTheFileAndTheProgramDoNotShareAreNamedOncePerSession) {
    const results::LimitsFile limits = product_limits();
    Session s(&limits);
    // A run joined halfway (its handshake and first tests came before the session) does
    // not show which of the file's tests the program sends.
    s.frame("Wx = %2.900000E-01,", 1);
    s.frame("Error Status % Pass!3", 2);
    EXPECT_TRUE(s.warnings.empty());
    // Three whole runs, because one would not show that warnings are given once: repeated per run,
    // the two would make six.
    for (int run = 1; run <= 3; ++run) {
        s.frame("datalogready%,", run * 100);
        s.frame("WY = %8.000000E+02,", run * 100 + 1);
        s.frame("Wx = %2.900000E-01,", run * 100 + 2);
        s.frame("Extra = %1.000000E+00,", run * 100 + 3);
        s.frame("Error Status % Pass!3", run * 100 + 4);
    }
    EXPECT_EQ(s.warnings, (std::vector<std::string>{
                              "limits.csv has no limits for \"Extra\"",
                              "limits.csv: \"Ghost\" is no test the program sends",
                          }));
}

TEST(RunVerdicts, NameTheFirstFailedTestAndWhichLimitItMissed) {
    results::Run run;
    run.complete = true;
    run.verdict = "fail";
    results::Measurement ok;
    ok.label = "Wx";
    ok.verdict = "pass";
    results::Measurement high;
    high.label = "Lines";
    high.value = "19";
    high.number = 19;
    // 19 against 16 to 18 misses the high limit only, so the line says "above 18". The passing Wx
    // stands first in the list and has to be skipped.
    high.low = 16;
    high.high = 18;
    high.verdict = "fail";
    run.measurements = {ok, high};
    EXPECT_EQ(results::verdict_line(run), "FAIL Lines 19 above 18");
    // The station failed a value inside the limits the host knows: both are shown.
    run.measurements[1].number = 17;
    run.measurements[1].value = "17";
    EXPECT_EQ(results::verdict_line(run), "FAIL Lines 17 outside 16 .. 18");
    // A failed run whose tests all passed failed elsewhere (the program's own check).
    run.measurements.pop_back();
    EXPECT_EQ(results::verdict_line(run), "FAIL");
}

}  // namespace

namespace stepwrite {

using results::RunBuilder;

// A store that keeps the calls it gets, in order.
class CallLog : public results::Store {
public:
    bool begin_run(const results::Run& r) override { return log("begin " + r.id); }
    bool add_measurement(const std::string& id, const results::Measurement& m) override {
        return log("measure " + id + " " + m.label);
    }
    bool end_run(const results::Run& r) override { return log("end " + r.id + " " + r.verdict); }
    bool add_raw(const results::RawRecord& r) override { return log("raw " + r.text); }
    const std::string& error() const override { return error_; }
    std::vector<std::string> calls;
    // When set, only end_run fails; the other calls still succeed, so a test can tell which piece
    // was refused.
    bool refuse_ends = false;

private:
    bool log(std::string call) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It must come before the move below, which gives the text away. A refused
        // call is still logged.
        const bool refused = refuse_ends && call.rfind("end ", 0) == 0;
        calls.push_back(std::move(call));
        return !refused;
    }
    std::string error_ = "refused";
};

TEST(RunSteps, GoIntoTheStoreInOrderAlsoWhenARunIsOnlyItsClosingLine) {
    RunBuilder b("session-1", "pc-7");
    CallLog store;
    const auto feed = [&](const std::string& frame) {
        const RunBuilder::Step step =
            frame == formats::kDatalogReady ? b.begin_run(1)
                                            : b.add(formats::parse_datalog_frame(frame, 1), 1);
        // A null result means the store took every piece of the step.
        EXPECT_EQ(results::write_step(store, b, step), nullptr) << frame;
        return step;
    };
    // A whole run.
    const RunBuilder::Step opened = feed(std::string(formats::kDatalogReady));
    // Read while the run is still open, so that the calls logged for it can be checked by id at
    // the end.
    const std::string first = b.current()->id;
    feed("Vcc (V)%3.300000E+00,");
    feed("Error Status % Pass!1");
    // The host joined after the run's limit lines: its closing line alone is a run.
    const RunBuilder::Step alone = feed("Error Status % Fail!2");
    ASSERT_TRUE(alone.run_begun && alone.ended);
    const std::string second = alone.ended->id;
    feed("no known form");
    EXPECT_TRUE(opened.run_begun);
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"begin " + first, "measure " + first + " Vcc",
                                        "end " + first + " pass", "begin " + second,
                                        "end " + second + " fail", "raw no known form"}));
}

TEST(RunSteps, NameThePieceTheStoreRefused) {
    RunBuilder b("session-1", "pc-7");
    CallLog store;
    store.refuse_ends = true;
    // This step is not written to the store, so the end is the only piece that reaches it.
    b.begin_run(1);
    const RunBuilder::Step end = b.add(formats::parse_datalog_frame("Error Status % Pass!0", 1), 2);
    ASSERT_NE(results::write_step(store, b, end), nullptr);
    // The same step is written a second time and is refused again with the same name: writing a
    // step does not use it up.
    EXPECT_STREQ(results::write_step(store, b, end), "a run's end");
}

}  // namespace stepwrite
