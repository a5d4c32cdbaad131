// Loading datalog files written before: the field set stationctl wrote so far (run numbers
// only) and the one with run ids, times, identities and limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/results/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tools/results/import.h"
#include "tools/results/open_store.h"
#include "tools/results/record_json.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/datalog_json.h"

namespace {

using dbtest::query;
using dbtest::Rows;
using dbtest::value;

// Two whole runs, a frame between them, and a third run cut off before its closing line.
const std::vector<std::string> kSession = {
    "Luminance WY = %4.812000E+02,", "Vcc (V)%3.300000E+00,", "Lines (Max=16,Min=16)%16,",
    "Error Status % Pass!3",         "stray frame",           "Luminance WY = %2.998000E+02_E,",
    "Icc (A)%,",                     "Lines (Max=16,Min=16)%, ", "Error Status % Fail!3",
    "Vcc (V)%3.310000E+00,",
};

// The file `stationctl datalog --csv` or `--json` wrote for these frames.
std::string datalog_file(const testsupport::TempDir& dir, const std::string& name, bool json,
                         const std::vector<std::string>& frames) {
    // Writes the frames through the sink of the chosen format and returns the path. A second call
    // with the same name replaces the file, which the test of a grown file relies on.
    const std::string path = dir / name;
    FILE* f = std::fopen(path.c_str(), "w");
    {
        // The inner block destroys the sink before the file is closed, so whatever a sink still
        // writes at its end goes to an open file.
        std::unique_ptr<stationctl::RecordSink> sink;
        if (json)
            sink = std::make_unique<stationctl::JsonLinesSink>(f);
        else
            sink = std::make_unique<stationctl::CsvSink>(f);
        // The number goes up after a status record, so the closing line still carries the number
        // of the run it ends. The stray frame after the first status gets number 2.
        unsigned run = 1;
        for (const std::string& frame : frames) {
            const stationctl::DatalogRecord r = stationctl::parse_datalog_frame(frame, run);
            // The empty context leaves out ids, times and station identity, as in a file that has
            // run numbers only.
            sink->write(r, stationctl::RecordContext{});
            if (r.kind == stationctl::DatalogRecord::Kind::Status) ++run;
        }
    }
    std::fclose(f);
    return path;
}

class Import : public ::testing::TestWithParam<bool> {  // true: JSON lines
protected:
    void SetUp() override {
        std::string error;
        store_ = results::open_store(db_, error);
        ASSERT_NE(store_, nullptr) << error;
    }
    // Loads one file into the fixture's store and returns the counts. A failed import is reported
    // here, and the test goes on with whatever was counted.
    results::ImportSummary load(const std::string& path) {
        results::ImportSummary summary;
        std::string error;
        EXPECT_TRUE(results::import_file(path, *store_, summary, error, 4)) << error;
        return summary;
    }
    // The order of these members matters: db_ is built from dir_, and store_ is declared last so
    // that it is destroyed first, before the folder that holds its database.
    testsupport::TempDir dir_;
    std::string db_ = dir_ / "results.db";
    std::unique_ptr<results::Store> store_;
};

TEST_P(Import, AnOlderFileBecomesRunsWithCleanLabelsLimitsAndVerdicts) {
    // The file has the same name without an extension in both formats, so the importer has to tell
    // CSV from JSON by the content.
    const std::string file = datalog_file(dir_, "session", GetParam(), kSession);
    const results::ImportSummary s = load(file);
    EXPECT_EQ(s.runs, 3u);
    // The two whole runs have three measurements each and the cut-off one has a single one. Status
    // lines close a run and are not counted as measurements.
    EXPECT_EQ(s.measurements, 7u);
    EXPECT_EQ(s.raw_records, 1u);
    // Old rows carry no times: their runs start at the file's modification time.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Compared in whole seconds, and the query divides started_ms by 1000 to match.
    const std::string mtime = std::to_string(st.st_mtim.tv_sec);
    // Sorting by verdict gives a fixed order of fail, incomplete, pass. The line count comes from
    // the closing line, as in "Pass!3", so the run without one has NULL there.
    EXPECT_EQ(query(db_, "SELECT verdict, line_count, CAST(complete AS INTEGER), "
                         "started_ms / 1000, (SELECT count(*) FROM measurement m "
                         "WHERE m.run_id = run.id) FROM run ORDER BY verdict"),
              (Rows{{"fail", "3", "1", mtime, "3"},
                    {"incomplete", "NULL", "0", mtime, "1"},
                    {"pass", "3", "1", mtime, "3"}}));
    // The frames of the failed run show how the parts are split: the unit leaves the label "Icc
    // (A)", the limits leave "Lines (Max=16,Min=16)", and the mark _E becomes the verdict "fail".
    // An empty value means an aborted test without a verdict. The value stays as the text that was
    // written.
    EXPECT_EQ(query(db_, "SELECT m.seq, m.label, m.unit, m.value, CAST(m.low AS INTEGER), "
                         "CAST(m.high AS INTEGER), m.verdict, CAST(m.aborted AS INTEGER) "
                         "FROM measurement m JOIN run r ON r.id = m.run_id "
                         "WHERE r.verdict = 'fail' ORDER BY m.seq"),
              (Rows{{"1", "Luminance WY", "", "2.998000E+02", "NULL", "NULL", "fail", "0"},
                    {"2", "Icc", "A", "", "NULL", "NULL", "", "1"},
                    {"3", "Lines", "", "", "16", "16", "", "1"}}));
    // The stray frame came between two runs, so it is kept but belongs to neither.
    EXPECT_EQ(query(db_, "SELECT text, run_id FROM raw_record"), (Rows{{"stray frame", "NULL"}}));
    // The runs of one file share a session; their ids are distinct.
    EXPECT_EQ(value(db_, "SELECT count(DISTINCT session) FROM run"), "1");
    // The file gives run numbers and no ids, so the importer has to make up ids that differ
    // between its runs.
    EXPECT_EQ(value(db_, "SELECT count(DISTINCT id) FROM run"), "3");
}

TEST_P(Import, LoadingAFileAgainAddsNothingAndAGrownFileOnlyItsNewRuns) {
    const std::string file = datalog_file(dir_, "session", GetParam(), kSession);
    load(file);
    // The second load must recognise the runs, the measurements and also the raw record, which
    // belongs to no run.
    load(file);
    EXPECT_EQ(value(db_, "SELECT count(*) FROM run"), "3");
    EXPECT_EQ(value(db_, "SELECT count(*) FROM measurement"), "7");
    EXPECT_EQ(value(db_, "SELECT count(*) FROM raw_record"), "1");
    // The session went on: its third run ended, a fourth came.
    std::vector<std::string> more = kSession;
    // The first of these frames closes the run that was cut off; the other two form a fourth run
    // with one measurement, which takes the total from 7 to 8.
    for (const char* f : {"Error Status % Pass!1", "Vcc (V)%3.300000E+00,", "Error Status % Pass!1"})
        more.push_back(f);
    // The longer session replaces the file at the same path, so its size and time change while its
    // first rows stay the same.
    load(datalog_file(dir_, "session", GetParam(), more));
    EXPECT_EQ(value(db_, "SELECT count(*) FROM run"), "4");
    EXPECT_EQ(value(db_, "SELECT count(*) FROM measurement"), "8");
    // The third run was completed in place. A second copy of it beside the incomplete one would
    // give five runs above and one here.
    EXPECT_EQ(value(db_, "SELECT count(*) FROM run WHERE verdict = 'incomplete'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Formats, Import, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "JsonLines" : "Csv"; });

TEST(ImportNewFields, RunIdsTimesIdentitiesAndLimitsAreKept) {
    testsupport::TempDir dir;
    // Two rows of one run: the first has no end time yet, the status row brings it together with
    // the verdict. Both have to end up in a single run row.
    dir.write("new.csv",
              "run,run_id,session,started,ended,main12nc,mainserial,project,dut_id,kind,label,"
              "unit,low,high,value,number,verdict,aborted,count,text\n"
              "1,6f1c,s9,2027-01-01T17:27:38.123Z,,9322,S7,KW05,M-1,limit,WY,cd/m²,450,600,"
              "4.8E+02,480,pass,0,,\"WY = %4.8E+02,\"\n"
              "1,6f1c,s9,2027-01-01T17:27:38.123Z,2027-01-01T17:27:40Z,9322,S7,KW05,M-1,status,,,"
              ",,,,pass,0,1,Error Status % Pass!1\n");
    // The same kind of data as JSON, with the station's identity in an object of its own and the
    // limits as numbers. There is no status record, so the run has to stay open.
    dir.write("new.jsonl",
              R"({"run":1,"run_id":"7a2d","session":"s9","started":"2027-01-01T18:00:00Z",)"
              R"("station":{"main12nc":"9322","mainserial":"S8"},"dut_id":"M-2","kind":"limit",)"
              R"("label":"WY","unit":"cd/m²","low":450,"high":600,"value":"3.0E+02",)"
              R"("number":300,"verdict":"fail","aborted":false,"text":"WY = %3.0E+02_E,"})"
              "\n");
    const std::string db = dir / "results.db";
    std::string error;
    auto store = results::open_store(db, error);
    ASSERT_NE(store, nullptr) << error;
    for (const char* f : {"new.csv", "new.jsonl"}) {
        results::ImportSummary s;
        ASSERT_TRUE(results::import_file(dir / f, *store, s, error)) << error;
    }
    // Run ids and sessions are taken over as given, and times become milliseconds: 17:27:38.123 is
    // 62858123 ms into a day that starts at 1798761600000, giving 1798824458123. The second run is
    // incomplete with no end, although its one measurement failed.
    EXPECT_EQ(query(db, "SELECT r.id, r.session, r.started_ms, r.ended_ms, r.verdict, "
                        "s.main12nc, s.mainserial, r.dut_id, m.label, m.unit, "
                        "CAST(m.low AS INTEGER), CAST(m.high AS INTEGER), m.verdict "
                        "FROM run r JOIN station s ON s.id = r.station_id "
                        "JOIN measurement m ON m.run_id = r.id ORDER BY r.id"),
              (Rows{{"6f1c", "s9", "1798824458123", "1798824460000", "pass", "9322", "S7", "M-1",
                     "WY", "cd/m²", "450", "600", "pass"},
                    {"7a2d", "s9", "1798826400000", "NULL", "incomplete", "9322", "S8", "M-2",
                     "WY", "cd/m²", "450", "600", "fail"}}));
}

TEST(ImportBadInput, AMalformedFileIsNamedWithItsLineAndAddsNothing) {
    testsupport::TempDir dir;
    // This header has 12 columns, with the limits named min and max and no run id, unlike the one
    // with low and high above.
    const std::string header = "run,kind,label,unit,min,max,value,number,verdict,aborted,count,text\n";
    const std::string good = "1,limit,Vcc,V,,,3.3,3.3,pass,0,,\"Vcc (V)%3.3,\"\n";
    struct Case {
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {header + good + "1,limit,Vcc,V,,,3.3\n", "line 3: 7 fields where the header names 12"},
        {header + good + "1,weird,,,,,,,,0,,x\n", "line 3: unknown kind \"weird\""},
        {header + good + "1,status,,,,,,,,0,,x\n", "line 3: a status without a verdict"},
        {header + good + "1,limit,\"Vcc,V\n", "line 3: a quoted field does not end"},
        {"name,value\nVcc,3\n", "line 1: no datalog header"},
        {"{\"run\":1,\"kind\":\"raw\",\"text\":\"x\"}\n{\"run\":1,\n", "line 2: not a JSON object"},
        {"{\"run\":1,\"kind\":\"limit\",\"started\":\"yesterday\"}\n",
         "line 1: \"yesterday\" is no ISO-8601 time"},
    };
    const std::string db = dir / "results.db";
    std::string error;
    // One store serves all the cases, so a run left behind by one of them would also show in the
    // count of the next.
    auto store = results::open_store(db, error);
    ASSERT_NE(store, nullptr) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        dir.write("bad", c.content);
        results::ImportSummary s;
        // The message has to name the file as well as the line, since several files can be
        // imported with one command.
        EXPECT_FALSE(results::import_file(dir / "bad", *store, s, error));
        EXPECT_NE(error.find(dir / "bad"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(value(db, "SELECT count(*) FROM run"), "0");
    }
}

// A spool file holds one piece per line as JSON and shares its extension with a datalog, so the
// content decides how it is read. Its pieces go to the store with the ids they carry.
TEST(ImportSpool, ASpoolFileIsWrittenPieceByPiece) {
    testsupport::TempDir dir;
    results::Piece begin;
    begin.kind = results::Piece::Kind::BeginRun;
    begin.run.id = "spooled";
    begin.run.started_ms = 5;
    results::Piece m;
    m.kind = results::Piece::Kind::Measurement;
    // The measurement is tied to its run by this id, which must equal the one in the begin piece.
    m.run_id = "spooled";
    m.measurement.seq = 1;
    m.measurement.label = "Vcc";
    dir.write("spool.jsonl", results::piece_line(begin) + "\n" + results::piece_line(m) + "\n");
    const std::string db = dir / "results.db";
    std::string error;
    auto store = results::open_store(db, error);
    ASSERT_NE(store, nullptr) << error;
    results::ImportSummary s;
    ASSERT_TRUE(results::import_file(dir / "spool.jsonl", *store, s, error)) << error;
    // Counted as pieces. No piece ends the run, so it is stored as incomplete.
    EXPECT_EQ(s.pieces, 2u);
    EXPECT_EQ(query(db, "SELECT r.id, r.verdict, m.label FROM run r JOIN measurement m "
                        "ON m.run_id = r.id"),
              (Rows{{"spooled", "incomplete", "Vcc"}}));
}

#ifdef STATIONCTL_PATH
// Returns the exit status and puts stdout and stderr together into output, which is cleared first
// so that one string can serve several calls. A program ended by a signal gives -1, which no check
// here expects.
int run_stationctl(const std::string& args, std::string& output) {
    const std::string line = std::string(STATIONCTL_PATH) + " " + args + " 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    char buffer[512];
    output.clear();
    while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StationctlImport, LoadsFilesWithoutAStationAndNamesWhatItCannotUse) {
    testsupport::TempDir dir;
    // The same frames as CSV and as JSON lines, so each file should give the same counts.
    const std::string csv = datalog_file(dir, "a.csv", false, kSession);
    const std::string jsonl = datalog_file(dir, "b.jsonl", true, kSession);
    std::string out;
    // No station socket anywhere: import needs none.
    EXPECT_EQ(run_stationctl("-s " + dir / "none.sock" + " import " + csv + " " + jsonl +
                                 " --db " + dir / "results.db",
                             out),
              0)
        << out;
    EXPECT_NE(out.find(csv + ": 3 runs, 7 measurements, 1 raw records"), std::string::npos) << out;
    // The same frames in two files of two sessions: their runs are kept apart.
    EXPECT_EQ(value(dir / "results.db", "SELECT count(*) FROM run"), "6");
    // The folder of the database does not exist; the command reports that instead of making it.
    EXPECT_EQ(run_stationctl("import " + csv + " --db " + dir / "missing/results.db", out), 3);
    EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
    // Here the database is fine and the input file is missing, which ends with the same status 3,
    // so the message has to tell the two apart.
    EXPECT_EQ(run_stationctl("import " + dir / "nothing.csv" + " --db " + dir / "results.db", out),
              3);
    EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
}
#endif

}  // namespace
