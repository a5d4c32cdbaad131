// The spool in front of the database: nothing is lost while the database does not answer,
// everything arrives once and in order when it answers again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/results/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tools/results/open_store.h"
#include "tools/results/sqlite_store.h"
#include "tools/results/spooling_store.h"

namespace {

using dbtest::query;
using dbtest::Rows;
using dbtest::value;
using RunRecord = results::Run;

// A run as it stands at its start: verdict "incomplete" and no end yet. The tests change the same
// record and pass it to end_run().
RunRecord make_run(const std::string& id) {
    RunRecord r;
    r.id = id;
    r.session = "s";
    r.started_ms = 1798800000000;
    r.station = {"12nc", "serial", "", "", "1.1.2"};
    r.verdict = "incomplete";
    return r;
}

// The sequence number also becomes the value, so seq 2 reads "Vcc (V)%2," with value "2" and
// number 2.
results::Measurement measurement(uint32_t seq) {
    results::Measurement m;
    m.seq = seq;
    m.label = "Vcc";
    m.value = std::to_string(seq);
    m.number = seq;
    m.verdict = "pass";
    m.text = "Vcc (V)%" + std::to_string(seq) + ",";
    return m;
}

// A whole run, piece by piece.
void write_run(results::Store& store, const std::string& id, int measurements) {
    // Makes measurements + 2 pieces: one begin, the measurements and one end. The pending counts
    // in the tests build on this. A failed ASSERT leaves this helper, not the calling test.
    RunRecord r = make_run(id);
    ASSERT_TRUE(store.begin_run(r)) << store.error();
    for (int i = 1; i <= measurements; ++i)
        ASSERT_TRUE(store.add_measurement(id, measurement(static_cast<uint32_t>(i))))
            << store.error();
    r.verdict = "pass";
    r.count = static_cast<uint32_t>(measurements);
    r.ended_ms = r.started_ms + 1000;
    r.complete = true;
    ASSERT_TRUE(store.end_run(r)) << store.error();
}

// Leaves out the file of refused records, so what remains is spools still waiting. The folder must
// exist, as this iterator throws otherwise.
std::vector<std::string> spool_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "rejected.jsonl") out.push_back(e.path().string());
    return out;
}

results::SpoolOptions quiet_options(const std::string& dir, std::vector<std::string>& notices) {
    results::SpoolOptions o;
    o.spool_dir = dir;
    o.retry_ms = 0;  // try the database again with every piece
    // Keeps a reference to the caller's vector, which must therefore outlive the store; the tests
    // declare it first.
    o.notice = [&notices](const std::string& m) { notices.push_back(m); };
    return o;
}

bool said(const std::vector<std::string>& notices, const std::string& words) {
    for (const std::string& n : notices)
        if (n.find(words) != std::string::npos) return true;
    return false;
}

TEST(SpoolingStore, AServerStoppedMidSessionLosesNothingAndDoublesNothing) {
    dbtest::PgServer server;
    if (server.missing()) GTEST_SKIP() << "PostgreSQL's server is not installed";
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string uri = server.create_database("line");
    testsupport::TempDir dir;
    std::vector<std::string> notices;
    std::string error;
    auto store = results::SpoolingStore::open(uri, error, quiet_options(dir / "spool", notices));
    ASSERT_NE(store, nullptr) << error;

    write_run(*store, "run-1", 3);
    // The server goes away in the middle of run 2.
    RunRecord r2 = make_run("run-2");
    ASSERT_TRUE(store->begin_run(r2));
    ASSERT_TRUE(store->add_measurement("run-2", measurement(1)));
    ASSERT_TRUE(server.stop());
    // The first piece after the stop is still accepted with true, but goes to the spool, hence one
    // pending.
    ASSERT_TRUE(store->add_measurement("run-2", measurement(2)));
    EXPECT_EQ(store->pending(), 1u);
    EXPECT_TRUE(said(notices, "records wait in " + store->spool_path()));
    r2.verdict = "fail";
    r2.count = 2;
    r2.complete = true;
    ASSERT_TRUE(store->end_run(r2));
    write_run(*store, "run-3", 2);
    ASSERT_TRUE(store->add_raw({"s", 1, "", 7, "between runs"}));
    // Seven pieces: measurement 2 and the end of run-2, four for run-3 (begin, two measurements,
    // end) and the raw record.
    EXPECT_EQ(store->pending(), 7u);
    // With the server still away flush() reports false.
    EXPECT_FALSE(store->flush());

    // Back: the spool goes in first, then the next piece.
    ASSERT_TRUE(server.start());
    // No flush is asked for: with retry_ms at 0 the first piece of run-4 tries the database again
    // and brings the seven waiting ones in ahead of itself.
    write_run(*store, "run-4", 1);
    EXPECT_EQ(store->pending(), 0u);
    EXPECT_TRUE(said(notices, "answers again: 7 records written"));
    // run-2 began in the database and ended in the spool, so its row shows that both halves met in
    // one run.
    EXPECT_EQ(query(uri, "SELECT id, verdict, line_count FROM run ORDER BY id"),
              (Rows{{"run-1", "pass", "3"}, {"run-2", "fail", "2"}, {"run-3", "pass", "2"},
                    {"run-4", "pass", "1"}}));
    // count(*) against the distinct count shows a measurement written twice; too low a number
    // shows a lost one.
    EXPECT_EQ(query(uri, "SELECT run_id, count(*), count(DISTINCT seq) FROM measurement "
                         "GROUP BY run_id ORDER BY run_id"),
              (Rows{{"run-1", "3", "3"}, {"run-2", "2", "2"}, {"run-3", "2", "2"},
                    {"run-4", "1", "1"}}));
    EXPECT_EQ(value(uri, "SELECT text FROM raw_record"), "between runs");
    EXPECT_EQ(store->rejected(), 0u);
    // Nothing waits, so the spool file goes with the store.
    const std::string spool = store->spool_path();
    // The path is copied first because the store is null after the reset.
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(spool));
}

// A store whose database never answers, then one on the same spool folder that reaches it.
TEST(SpoolingStore, ASpoolLeftByAnEarlierHostIsWrittenByTheNextOne) {
    testsupport::TempDir dir;
    const std::string db = dir / "results.db";
    const std::string spool_dir = dir / "spool";
    std::vector<std::string> notices;
    std::string error;
    {
        // The first host wrote run A into the database before it went away...
        auto direct = results::open_store(db, error);
        ASSERT_NE(direct, nullptr) << error;
        write_run(*direct, "A", 2);
    }
    {
        // ...and spooled it again with run B while the database did not answer (a replay
        // that was cut short), then ended.
        auto unreachable = [](std::string& e, bool& down) {
            // Setting `down` is what tells a database that does not answer from one that refuses;
            // open() then still gives a store, which spools.
            e = "down";
            down = true;
            return std::unique_ptr<results::Store>();
        };
        auto store = results::SpoolingStore::open(unreachable, spool_dir, error,
                                                  quiet_options(spool_dir, notices));
        ASSERT_NE(store, nullptr) << error;
        write_run(*store, "A", 2);
        write_run(*store, "B", 3);
        // Run A makes 2 + 2 pieces and run B 3 + 2, nine in all.
        EXPECT_EQ(store->pending(), 9u);
    }
    EXPECT_TRUE(said(notices, "9 records wait in"));
    ASSERT_EQ(spool_files(spool_dir).size(), 1u);
    // The host was killed while writing its last line.
    { std::ofstream(spool_files(spool_dir)[0], std::ios::app) << R"({"piece":"raw","ra)"; }

    // Opening on the same folder is enough to replay what the earlier store left: nothing is
    // pending before this store gets a piece of its own.
    auto store = results::SpoolingStore::open(db, error, quiet_options(spool_dir, notices));
    ASSERT_NE(store, nullptr) << error;
    EXPECT_EQ(store->pending(), 0u);
    // Run A was in the database already and came again from the spool, yet it stands there once
    // with its two lines.
    EXPECT_EQ(query(db, "SELECT id, line_count FROM run ORDER BY id"),
              (Rows{{"A", "2"}, {"B", "3"}}));
    // Two of A and three of B; a doubled replay of A would give 7.
    EXPECT_EQ(value(db, "SELECT count(*) FROM measurement"), "5");
    // The cut line is kept with its reason, never dropped.
    EXPECT_EQ(store->rejected(), 1u);
    std::ifstream rejected(store->rejected_path());
    std::string line;
    ASSERT_TRUE(std::getline(rejected, line));
    EXPECT_NE(line.find("cut off"), std::string::npos) << line;
    // The cut line is stored as a JSON string inside the rejected record, so its quotes appear
    // with backslashes.
    EXPECT_NE(line.find(R"({\"piece\":\"raw\",\"ra)"), std::string::npos) << line;
}

TEST(SpoolingStore, ARecordTheDatabaseRefusesIsKeptAsideAndTheRestGoesOn) {
    testsupport::TempDir dir;
    const std::string db = dir / "results.db";
    std::vector<std::string> notices;
    std::string error;
    auto store = results::SpoolingStore::open(db, error, quiet_options(dir / "spool", notices));
    ASSERT_NE(store, nullptr) << error;
    RunRecord r = make_run("bad");
    ASSERT_TRUE(store->begin_run(r));
    // A verdict the database does not accept, so this piece is refused even though the database
    // answers.
    r.verdict = "maybe";
    EXPECT_TRUE(store->end_run(r));  // kept aside, not lost
    write_run(*store, "good", 1);
    EXPECT_EQ(store->rejected(), 1u);
    EXPECT_EQ(store->pending(), 0u);
    EXPECT_TRUE(said(notices, "refused a record"));
    // The refused end left the row as begin_run() wrote it, and the good run after it went in as
    // usual.
    EXPECT_EQ(query(db, "SELECT id, verdict FROM run ORDER BY id"),
              (Rows{{"bad", "incomplete"}, {"good", "pass"}}));
    std::ifstream rejected(store->rejected_path());
    std::string line;
    ASSERT_TRUE(std::getline(rejected, line));
    EXPECT_NE(line.find("maybe"), std::string::npos) << line;
}

TEST(SpoolingStore, AnSqliteFileLockedByAnotherWriterIsWaitedOutThroughTheSpool) {
    testsupport::TempDir dir;
    const std::string db = dir / "results.db";
    std::string error;
    // Creates the file with its tables and closes it again at the end of the statement, before the
    // store under test opens it.
    ASSERT_NE(results::open_store(db, error), nullptr) << error;
    std::vector<std::string> notices;
    auto store = results::SpoolingStore::open(
        [&db](std::string& e, bool& busy) -> std::unique_ptr<results::Store> {
            // A busy timeout of just 50 ms lets the locked writes give up quickly, and `busy`
            // reports a lock as something to try again, not as a refusal.
            return results::SqliteStore::open(db, e, 50, &busy);
        },
        dir / "spool", error, quiet_options(dir / "spool", notices));
    ASSERT_NE(store, nullptr) << error;
    write_run(*store, "first", 1);
    // Another process holds the write lock longer than this host's busy timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // Closes the connection even when a later ASSERT leaves the test early.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(other, sqlite3_close_v2);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write,
    // and the store would not be held up.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    write_run(*store, "waited", 2);
    // Begin, two measurements and end wait in the spool. None is rejected: a locked file is a
    // delay, not the database's verdict on the record.
    EXPECT_EQ(store->pending(), 4u);
    EXPECT_EQ(store->rejected(), 0u);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    // After the rollback has released the lock, one flush writes all that waited.
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(query(db, "SELECT id, line_count FROM run ORDER BY id"),
              (Rows{{"first", "1"}, {"waited", "2"}}));
}

TEST(SpoolingStore, ADatabaseThatRefusesToBeUsedIsAnErrorAtOnce) {
    testsupport::TempDir dir;
    std::string error;
    std::vector<std::string> notices;
    // A missing folder is not an outage that may pass, so open() gives no store and names the
    // cause, where the unreachable database above still got one that spools.
    EXPECT_EQ(results::SpoolingStore::open(dir / "missing/results.db", error,
                                           quiet_options(dir / "spool", notices)),
              nullptr);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

}  // namespace
