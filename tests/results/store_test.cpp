// The SQLite and PostgreSQL stores: the same behaviour on both, read back with plain SQL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/results/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tools/results/open_store.h"
#include "tools/results/pg_store.h"
#include "tools/results/schema.h"

namespace {

using dbtest::query;
using dbtest::Rows;
using dbtest::value;
using results::Measurement;
using RunRecord = results::Run;

// A run as it stands when it opens: verdict "incomplete", with finish() left to set the end, the
// line count and the complete flag. Two calls with the same serial describe the same station and
// program under different run ids.
RunRecord make_run(const std::string& id, const std::string& serial = "S1") {
    RunRecord r;
    r.id = id;
    r.session = "session-1";
    r.host = "pc1";
    r.started_ms = 1798800000000;
    r.station = {"9322 000 00001", serial, "2026-12-01", "", "1.1.2"};
    r.program = {"KW05", "123456789", "panelprog", "QA", "1.1.2", "2026-12-24"};
    r.dut_id = "DUT-" + id;
    r.verdict = "incomplete";
    return r;
}

Measurement float_test(uint32_t seq) {
    Measurement m;
    m.seq = seq;
    m.label = "Luminance WY";
    m.value = "4.812000E+02";
    m.number = 481.2;
    m.unit = "cd/m²";
    m.low = 450;
    m.high = 600;
    m.verdict = "pass";
    m.text = "Luminance WY = %4.812000E+02,";
    return m;
}

// Value, number, unit and verdict stay unset, as for a step that ended before it had a result.
// Read back, the number is NULL and the texts are empty strings.
Measurement aborted_test(uint32_t seq) {
    Measurement m;
    m.seq = seq;
    m.label = "Lines";
    m.low = 16;
    m.high = 16;
    m.aborted = true;
    m.text = "Lines (Max=16,Min=16)%, ";
    return m;
}

// Ends an opened run 2500 ms after its start, so 1798800000000 becomes 1798800002500. The count is
// taken as given and not compared with the measurements that were added.
void finish(RunRecord& r, const std::string& verdict, uint32_t count) {
    r.verdict = verdict;
    r.count = count;
    r.ended_ms = r.started_ms + 2500;
    r.complete = true;
}

enum class Backend { Sqlite, Postgres };
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Sqlite ? "SQLite" : "PostgreSQL"); }

// Gives each test a database of its own, a file in a temporary folder or one on a server started
// for that test. target_ names it both for the store and for query() and value(), so the checks
// read past the store.
class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            target_ = dir_ / "results.db";
        } else {
            server_ = std::make_unique<dbtest::PgServer>();
            if (server_->missing()) GTEST_SKIP() << "PostgreSQL's server is not installed";
            ASSERT_TRUE(server_->ok()) << server_->error();
            target_ = server_->create_database("results");
        }
        store_ = open();
        // A skip or a fatal failure in SetUp keeps GoogleTest from running the test body, which is
        // why the tests use store_ without checking it for null.
        ASSERT_NE(store_, nullptr);
    }
    std::unique_ptr<results::Store> open() {
        std::string error;
        auto store = results::open_store(target_, error);
        EXPECT_NE(store, nullptr) << error;
        return store;
    }
    std::string count(const std::string& table) {
        return value(target_, "SELECT count(*) FROM " + table);
    }
    // The verdict comes first, so tests that want just that read [0][0]. The cast gives 0 or 1 on
    // both backends. The id is pasted into the statement, so it must hold no quote.
    Rows run_row(const std::string& id) {
        return query(target_,
                     "SELECT verdict, CAST(complete AS INTEGER), line_count, ended_ms, dut_id, "
                     "started_ms FROM run WHERE id = '" + id + "'");
    }

    // Members are destroyed from the last to the first: the store goes before the server it talks
    // to, and the temporary folder goes last.
    testsupport::TempDir dir_;
    std::unique_ptr<dbtest::PgServer> server_;
    std::string target_;
    std::unique_ptr<results::Store> store_;
};

TEST_P(StoreTest, ARunIsWrittenPieceByPieceAndEachPieceIsThereAtOnce) {
    RunRecord run = make_run("r1");
    ASSERT_TRUE(store_->begin_run(run)) << store_->error();
    // Opened: incomplete, no end yet, visible to another connection.
    EXPECT_EQ(run_row("r1"), (Rows{{"incomplete", "0", "NULL", "NULL", "DUT-r1", "1798800000000"}}));
    ASSERT_TRUE(store_->add_measurement("r1", float_test(1))) << store_->error();
    ASSERT_TRUE(store_->add_measurement("r1", aborted_test(2))) << store_->error();
    EXPECT_EQ(count("measurement"), "2");
    finish(run, "fail", 2);
    ASSERT_TRUE(store_->end_run(run)) << store_->error();
    EXPECT_EQ(run_row("r1"), (Rows{{"fail", "1", "2", "1798800002500", "DUT-r1", "1798800000000"}}));

    // The limits are cast so that both backends print 450 in the same form. The helper shows SQL
    // NULL as the text "NULL", which tells the aborted test's missing number from its empty
    // strings.
    EXPECT_EQ(query(target_,
                    "SELECT seq, label, value, number, unit, CAST(low AS INTEGER), CAST(high AS INTEGER), verdict, "
                    "CAST(aborted AS INTEGER), text FROM measurement ORDER BY seq"),
              (Rows{{"1", "Luminance WY", "4.812000E+02", "481.2", "cd/m²", "450", "600", "pass",
                     "0", "Luminance WY = %4.812000E+02,"},
                    {"2", "Lines", "", "NULL", "", "16", "16", "", "1",
                     "Lines (Max=16,Min=16)%, "}}));
    // The joins return a row only if the run's station_id and program_id point at existing rows,
    // so one query checks the links as well as the contents.
    EXPECT_EQ(query(target_,
                    "SELECT s.main12nc, s.mainserial, s.version, p.project, p.nc9, p.date "
                    "FROM run r JOIN station s ON s.id = r.station_id "
                    "JOIN program p ON p.id = r.program_id"),
              (Rows{{"9322 000 00001", "S1", "1.1.2", "KW05", "123456789", "2026-12-24"}}));
}

// Runs a and b go through one store, c and d through a second one open at the same time. Serial S1
// serves three runs and S2 one, which makes two stations; the program is the same throughout.
TEST_P(StoreTest, EachIdentityIsOneRowHoweverManyRunsAndStoresShareIt) {
    for (const char* id : {"a", "b"}) ASSERT_TRUE(store_->begin_run(make_run(id, "S1")));
    auto other = open();  // another host on the same database
    ASSERT_TRUE(other->begin_run(make_run("c", "S1")));
    ASSERT_TRUE(other->begin_run(make_run("d", "S2")));
    EXPECT_EQ(count("station"), "2");
    EXPECT_EQ(count("program"), "1");
    EXPECT_EQ(value(target_, "SELECT count(DISTINCT station_id) FROM run WHERE id IN ('a','b','c')"),
              "1");
}

TEST_P(StoreTest, WritingEveryPieceAgainKeepsOneOfEach) {
    RunRecord run = make_run("r1");
    results::RawRecord raw{"session-1", 1, "", 1798800000100, "hello"};
    // Copied before finish(), so run stays an opening with verdict "incomplete" while ended
    // carries the end of the same run.
    RunRecord ended = run;
    finish(ended, "pass", 1);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(store_->begin_run(run));
        ASSERT_TRUE(store_->add_measurement("r1", float_test(1)));
        ASSERT_TRUE(store_->end_run(ended));
        ASSERT_TRUE(store_->add_raw(raw));
    }
    // A late repeat of the opening does not undo the end.
    ASSERT_TRUE(store_->begin_run(run));
    EXPECT_EQ(count("run"), "1");
    EXPECT_EQ(count("measurement"), "1");
    EXPECT_EQ(count("raw_record"), "1");
    EXPECT_EQ(run_row("r1")[0][0], "pass");
    // An end whose opening never arrived still makes the run.
    RunRecord orphan = make_run("r2");
    finish(orphan, "fail", 0);
    ASSERT_TRUE(store_->end_run(orphan));
    EXPECT_EQ(run_row("r2")[0][0], "fail");
}

TEST_P(StoreTest, TextsGoInAsTheyCameThroughBoundParameters) {
    // Pasted into a statement, the quote would close the literal and the rest would drop the run
    // table. Bound as a parameter it is plain text.
    const std::string hostile = "x'); DROP TABLE run; --";
    RunRecord run = make_run(hostile);
    run.dut_id = "O'Brien \"7\"";
    ASSERT_TRUE(store_->begin_run(run)) << store_->error();
    Measurement m = float_test(1);
    m.label = hostile;
    m.text = "bad \xFF byte";  // not UTF-8: kept with the byte replaced, as in JSON lines
    ASSERT_TRUE(store_->add_measurement(hostile, m)) << store_->error();
    ASSERT_TRUE(store_->add_raw({"s", 1, hostile, 5, "%s%n'\\"})) << store_->error();
    EXPECT_EQ(query(target_, "SELECT id, dut_id FROM run"), (Rows{{hostile, run.dut_id}}));
    // The single byte FF comes back as the three bytes EF BF BD, the UTF-8 form of the replacement
    // character U+FFFD; the text around it is unchanged.
    EXPECT_EQ(query(target_, "SELECT label, text FROM measurement"),
              (Rows{{hostile, "bad \xEF\xBF\xBD byte"}}));
    EXPECT_EQ(query(target_, "SELECT run_id, text FROM raw_record"),
              (Rows{{hostile, "%s%n'\\"}}));
}

// A refusal is a false return with refused() set and an error naming the piece. It concerns that
// one piece: the run opened before stays, and the next success clears refused().
TEST_P(StoreTest, APieceTheDatabaseCannotTakeIsRefusedByName) {
    RunRecord run = make_run("r1");
    ASSERT_TRUE(store_->begin_run(run));
    finish(run, "maybe", 0);  // no verdict the schema knows
    EXPECT_FALSE(store_->end_run(run));
    EXPECT_TRUE(store_->refused());
    EXPECT_NE(store_->error().find("the end of a run"), std::string::npos) << store_->error();
    // A measurement of a run that was never opened.
    EXPECT_FALSE(store_->add_measurement("nowhere", float_test(1)));
    EXPECT_TRUE(store_->refused());
    // The store goes on.
    finish(run, "pass", 0);
    EXPECT_TRUE(store_->end_run(run)) << store_->error();
    EXPECT_FALSE(store_->refused());
}

TEST_P(StoreTest, ABatchIsWrittenWholeOrNotAtAll) {
    std::vector<RunRecord> runs;
    for (int i = 0; i < 3; ++i) {
        RunRecord r = make_run("b" + std::to_string(i), "S" + std::to_string(i));
        r.measurements = {float_test(1), aborted_test(2)};
        finish(r, "pass", 2);
        runs.push_back(r);
    }
    // The bad run is the last one, so two good runs with their measurements come before it in the
    // batch. The zero counts below show that those were undone too.
    runs[2].verdict = "maybe";
    const results::RawRecord raws[] = {{"s", 1, "", 5, "raw"}};
    EXPECT_FALSE(store_->write_batch(runs, raws));
    EXPECT_EQ(count("run"), "0");
    EXPECT_EQ(count("measurement"), "0");
    EXPECT_EQ(count("raw_record"), "0");
    runs[2].verdict = "fail";
    // The same batch with just the verdict changed goes through, so the failed try left nothing in
    // the way. Three runs of two measurements give 6, and serials S0 to S2 give three stations.
    ASSERT_TRUE(store_->write_batch(runs, raws)) << store_->error();
    EXPECT_EQ(count("run"), "3");
    EXPECT_EQ(count("measurement"), "6");
    EXPECT_EQ(count("raw_record"), "1");
    EXPECT_EQ(count("station"), "3");
    EXPECT_EQ(run_row("b2")[0][0], "fail");
}

TEST_P(StoreTest, TheSchemaIsVersionedAndANewerOneIsRefused) {
    EXPECT_EQ(query(target_, "SELECT version FROM schema_version"), (Rows{{"1"}}));
    ASSERT_TRUE(store_->begin_run(make_run("kept")));
    store_.reset();
    // Opened again: nothing migrated twice, nothing lost.
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(query(target_, "SELECT version FROM schema_version"), (Rows{{"1"}}));
    EXPECT_EQ(count("run"), "1");

    // Plays a database with a newer schema: version 3 against the 1 this code knows. The error has
    // to give both numbers, and no store may come back.
    query(target_, "UPDATE schema_version SET version = 3");
    std::string error;
    EXPECT_EQ(results::open_store(target_, error), nullptr);
    EXPECT_NE(error.find("version 3"), std::string::npos) << error;
    EXPECT_NE(error.find("up to 1"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

// ---- Databases that cannot be used ----

TEST(SqliteStoreOpen, EachUnusablePathIsNamedWithItsCause) {
    testsupport::TempDir dir;
    // An empty file counts as an empty SQLite database, so this one fails for its permissions and
    // not for its contents.
    dir.write("readonly.db", "");
    chmod((dir / "readonly.db").c_str(), 0444);
    std::filesystem::create_directories(dir / "locked");
    chmod((dir / "locked").c_str(), 0555);
    dir.write("notes.db", std::string(4096, 'x'));
    struct Case {
        std::string path;
        std::string cause;
    };
    const Case cases[] = {
        {dir / "missing/results.db", "the folder " + dir.path() + "/missing does not exist"},
        {dir / "readonly.db", "the file is read-only"},
        {dir / "locked/results.db", "the folder " + dir.path() + "/locked is read-only"},
        {dir / "notes.db", "it is not an SQLite database"},
        {dir.path(), "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(results::open_store(c.path, error), nullptr);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    }
    chmod((dir / "locked").c_str(), 0755);
}

TEST(PgStoreOpen, AServerThatDoesNotAnswerIsNamedWithoutThePassword) {
    dbtest::PgServer server;  // for a port nobody listens on once it is stopped
    if (server.missing()) GTEST_SKIP() << "PostgreSQL's server is not installed";
    ASSERT_TRUE(server.stop());
    std::string uri = server.uri();
    // Nine is the length of "postgres@". The URI must contain it, as replace() throws when find()
    // returns npos. The password put in here is what the last check looks for in the error.
    uri.replace(uri.find("postgres@"), 9, "postgres:s3cret@");
    std::string error;
    bool unreachable = false;
    EXPECT_EQ(results::open_store(uri, error, &unreachable), nullptr);
    EXPECT_TRUE(unreachable);
    EXPECT_NE(error.find("does not answer"), std::string::npos) << error;
    EXPECT_NE(error.find("postgres:***@127.0.0.1"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

}  // namespace
