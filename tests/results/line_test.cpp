// A line of stations writing into one database: eight station-sims, each with its own
// `stationctl datalog --db` host, 50 runs each, into one PostgreSQL server or one SQLite
// file; and eight datalog hosts' record paths at once, with measurements.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/results/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tools/results/spooling_store.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/datalog_db.h"

// The C library's environment list; spawn() copies its entries behind the extra variables that a
// test gives to one child.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using dbtest::query;
using dbtest::Rows;
using dbtest::value;

// Kept to one digit: the station number is pasted onto serials and 12NCs, and the expected rows
// rely on text order. With more than ten stations "SIM-10010" would sort before "SIM-1002" and no
// longer match the order in which the rows are built.
constexpr int kStations = 8;
// Handed to the host as `-n` and used in the expected counts. It must stay below the 90 presses of
// the operator script, or a host would wait for runs that never come.
constexpr int kRuns = 50;

enum class Backend { Sqlite, Postgres };
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Sqlite ? "SQLite" : "PostgreSQL"); }

// Runs each TEST_P once per backend. The tests see just `target_`, a file path or a URI, which the
// stores and the query helpers take alike, so one test body serves both databases.
class Line : public ::testing::TestWithParam<Backend> {
protected:
    // For SQLite only the path is set and the file is left for the first store to create. A skip
    // or a failed assertion here keeps the test body from running.
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            target_ = dir_ / "results.db";
            return;
        }
        server_ = std::make_unique<dbtest::PgServer>();
        // Asked before ok(), which is false for a missing server too; the other way round a
        // machine without PostgreSQL would fail the test and not skip it.
        if (server_->missing()) GTEST_SKIP() << "PostgreSQL's server is not installed";
        ASSERT_TRUE(server_->ok()) << server_->error();
        target_ = server_->create_database("line");
    }
    testsupport::TempDir dir_;
    // Stays null for SQLite. Held by the fixture so that the server outlives the test body, its
    // hosts and its queries.
    std::unique_ptr<dbtest::PgServer> server_;
    std::string target_;
};

#if defined(STATION_SIM_PATH) && defined(STATIONCTL_PATH)
// Starts args[0] with stdin from /dev/null and both output streams in the file `out`, which is
// emptied first. Gives the pid, or -1 when nothing was started. The caller owns the child and has
// to reap it with wait_for(). The folder of `out` must exist already.
pid_t spawn(const std::vector<std::string>& args, const std::string& out,
            const std::vector<std::string>& env = {}) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added, so stderr is duplicated from stdout after
    // stdout points at the log.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // posix_spawn wants writable char pointers, so the strings are copied. The pointers in argv
    // lead into `copy`, which must not change or go away before the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The extra variables come before the inherited ones: a lookup that takes the first match then
    // finds the test's XDG_STATE_HOME even if the caller's environment has one.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (std::string& e : env_copy) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, not through errno. No PATH search is made, so
    // args[0] has to be a path.
    if (posix_spawn(&pid, copy[0].c_str(), &files, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Exit status, or -1 when the process had to be killed after `limit`.
int wait_for(pid_t pid, std::chrono::steady_clock::time_point limit) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 as long as the child is running, so the loop polls every 20 ms
    // and can look at the deadline in between.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            // Waits without WNOHANG, since SIGKILL cannot be ignored; this reaps the child and
            // leaves no zombie behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    // A child ended by a signal of its own, such as a crash, also gives -1, so -1 does not prove a
    // timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives "" for a file that cannot be opened, so a failure message can stream a log that was never
// made.
std::string read_file(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
        std::fclose(f);
    }
    return s;
}

TEST_P(Line, EightStationsEachRecordEveryRunOnceWithTheirIdentity) {
    std::vector<pid_t> sims, hosts;
    std::string script;
    // More presses than runs: a press that comes before the host switched the datalog on
    // makes a run nobody records.
    for (int k = 0; k < 90; ++k) script += std::to_string(1500 + 300 * k) + " press start\n";
    // The last press is at 1500 + 300 * 89 = 28200 and the quit at 29000, so the last run has 800
    // to finish before the simulator ends by itself.
    script += std::to_string(1500 + 300 * 90 + 500) + " quit\n";
    dir_.write("operator.txt", script);
    for (int i = 0; i < kStations; ++i) {
        const std::string n = std::to_string(i);
        const std::string root = dir_ / ("station" + n);
        // Gives each station its own identity: station 3 becomes 9322 000 00003, SIM-1003,
        // 20261203 and 9322 000 10003. The expected rows below are built from the same pieces, so
        // both places must change together.
        dir_.write("station" + n + "/usr/vqs/vqs.inf",
                   "[currentproject] = Demo\n[main12nc] = 9322 000 0000" + n +
                       "\n[mainserial] = SIM-100" + n + "\n[maincaldate] = 2026120" + n +
                       "\n[jig12nc] = 9322 000 1000" + n + "\n");
        dir_.write("station" + n + "/usr/projects/Demo/demo.inf", "[remark] = line\n");
        // All simulators start before any host and read the same operator script, so the stations
        // run side by side. Each has its own root and sockets.
        sims.push_back(spawn({STATION_SIM_PATH, "--root", root, "--usb-socket", root + "/usb0.sock",
                              "--usb-data-socket", root + "/usb1.sock", "--operator",
                              dir_ / "operator.txt"},
                             root + "/sim.log"));
        ASSERT_GT(sims.back(), 0);
    }
    // One deadline for the whole test, shared by every wait below; it is not a fresh 150 s per
    // process.
    const auto limit = std::chrono::steady_clock::now() + 150s;
    for (int i = 0; i < kStations; ++i) {
        const std::string root = dir_ / ("station" + std::to_string(i));
        const std::vector<std::string> sockets = {"-s", root + "/usb0.sock", "--data-socket",
                                                  root + "/usb1.sock"};
        // The host starts once the station answers (it drops what came before it was up).
        std::vector<std::string> ask = {STATIONCTL_PATH};
        ask.insert(ask.end(), sockets.begin(), sockets.end());
        ask.insert(ask.end(), {"-t", "1", "send", "version"});
        // Asks again until `send version` ends with 0. The deadline check ends the loop for a
        // station that never answers and shows the simulator's log.
        while (wait_for(spawn(ask, root + "/ask.log"), limit) != 0)
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << read_file(root + "/sim.log");
        std::vector<std::string> host = {STATIONCTL_PATH};
        host.insert(host.end(), sockets.begin(), sockets.end());
        host.insert(host.end(), {"datalog", "-n", std::to_string(kRuns), "--db", target_});
        // The hosts share one state folder inside the temporary one. The user's own state is left
        // alone, and the spool check at the end has a single tree to search.
        hosts.push_back(spawn(host, root + "/host.log", {"XDG_STATE_HOME=" + dir_ / "state"}));
        ASSERT_GT(hosts.back(), 0);
    }
    for (int i = 0; i < kStations; ++i)
        EXPECT_EQ(wait_for(hosts[i], limit), 0)
            << read_file(dir_ / ("station" + std::to_string(i) + "/host.log"));
    // The simulators get no signal; they end through the script's quit, and a status other than 0
    // fails the test.
    for (pid_t sim : sims) EXPECT_EQ(wait_for(sim, limit), 0);

    // 8 * 50 = 400 rows. A lost run lowers this count and a doubled one raises it; the distinct
    // count after it shows two runs under one id.
    EXPECT_EQ(value(target_, "SELECT count(*) FROM run"), std::to_string(kStations * kRuns));
    EXPECT_EQ(value(target_, "SELECT count(DISTINCT id) FROM run"),
              std::to_string(kStations * kRuns));
    // Every run whole: closed by the station, passed, its ids UUIDs.
    EXPECT_EQ(value(target_, "SELECT count(*) FROM run WHERE verdict = 'pass' AND "
                             "CAST(complete AS INTEGER) = 1 AND line_count = 0 AND "
                             "ended_ms >= started_ms AND length(id) = 36"),
              std::to_string(kStations * kRuns));
    // Each station's own identity, 50 runs each in one session of its own.
    Rows expected;
    // Built in rising station number, which is also the text order of mainserial that the query
    // sorts by.
    for (int i = 0; i < kStations; ++i) {
        const std::string n = std::to_string(i);
        expected.push_back({"9322 000 0000" + n, "SIM-100" + n, "2026120" + n,
                            "9322 000 1000" + n, "1.1.2", std::to_string(kRuns), "1"});
    }
    // Grouping by s.id makes a station stored twice appear as two rows with smaller counts, which
    // then differ from the expected eight rows.
    EXPECT_EQ(query(target_, "SELECT s.main12nc, s.mainserial, s.maincaldate, s.jig12nc, "
                             "s.version, count(*), count(DISTINCT r.session) FROM run r "
                             "JOIN station s ON s.id = r.station_id GROUP BY s.id, s.main12nc, "
                             "s.mainserial, s.maincaldate, s.jig12nc, s.version "
                             "ORDER BY s.mainserial"),
              expected);
    // The query above counts sessions per station and would miss two stations sharing one session
    // id; over the whole table that would give fewer than eight.
    EXPECT_EQ(value(target_, "SELECT count(DISTINCT session) FROM run"), std::to_string(kStations));
    // One program on every station, as the stations tell it.
    EXPECT_EQ(query(target_, "SELECT count(*), min(lib) FROM program"), (Rows{{"1", "1.1.2"}}));
    EXPECT_NE(value(target_, "SELECT project FROM program"), "");
    // Nothing waits in a spool.
    std::error_code ec;
    // Only files with content count, so an empty spool file is no failure. If the state folder was
    // never made, the error code turns the iterator into an end iterator and the sum stays 0.
    size_t spooled = 0;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(dir_ / "state", ec))
        spooled += e.is_regular_file() && e.file_size() > 0;
    EXPECT_EQ(spooled, 0u);
}

// One station's host while its PostgreSQL server is stopped and started again: the runs in
// between wait in the spool and arrive once the server is back, each once.
TEST(LineOutage, AServerStoppedMidSessionGetsEveryRunOnceWhenItIsBack) {
    dbtest::PgServer server;
    if (server.missing()) GTEST_SKIP() << "PostgreSQL's server is not installed";
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string uri = server.create_database("outage");
    testsupport::TempDir dir;
    // Half of the 60 scripted presses, which leaves spare ones for those made before the host
    // listens.
    constexpr int kOutageRuns = 30;
    std::string script;
    for (int k = 0; k < 60; ++k) script += std::to_string(1500 + 300 * k) + " press start\n";
    script += std::to_string(1500 + 300 * 60 + 500) + " quit\n";
    dir.write("operator.txt", script);
    dir.write("root/usr/vqs/vqs.inf", "[currentproject] = Demo\n[mainserial] = SIM-1\n");
    const std::string root = dir / "root";
    const pid_t sim = spawn({STATION_SIM_PATH, "--root", root, "--usb-socket", root + "/usb0.sock",
                             "--usb-data-socket", root + "/usb1.sock", "--operator",
                             dir / "operator.txt"},
                            dir / "sim.log");
    ASSERT_GT(sim, 0);
    const auto limit = std::chrono::steady_clock::now() + 120s;
    const std::vector<std::string> sockets = {"-s", root + "/usb0.sock", "--data-socket",
                                              root + "/usb1.sock"};
    std::vector<std::string> ask = {STATIONCTL_PATH};
    ask.insert(ask.end(), sockets.begin(), sockets.end());
    ask.insert(ask.end(), {"-t", "1", "send", "version"});
    while (wait_for(spawn(ask, dir / "ask.log"), limit) != 0)
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << read_file(dir / "sim.log");
    std::vector<std::string> host = {STATIONCTL_PATH};
    host.insert(host.end(), sockets.begin(), sockets.end());
    host.insert(host.end(), {"datalog", "-n", std::to_string(kOutageRuns), "--db", uri});
    const pid_t h = spawn(host, dir / "host.log", {"XDG_STATE_HOME=" + dir / "state"});
    ASSERT_GT(h, 0);
    // Before the table exists, or when the query fails, value() gives "ERROR", which atoi turns
    // into 0, so the loop below simply goes on polling.
    const auto runs = [&] { return std::atoi(value(uri, "SELECT count(*) FROM run").c_str()); };
    // Five recorded runs prove that the host reached the database directly before the server is
    // taken away.
    while (runs() < 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << read_file(dir / "host.log");
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(server.stop());
    std::this_thread::sleep_for(2500ms);  // several runs while the server is away
    // Starts on the same port and data folder, so the URI the host was given is valid again and
    // the earlier runs are still there.
    ASSERT_TRUE(server.start());
    EXPECT_EQ(wait_for(h, limit), 0) << read_file(dir / "host.log");
    EXPECT_EQ(wait_for(sim, limit), 0);
    const std::string log = read_file(dir / "host.log");
    // Both messages are required: without them the test would also pass if the host had never
    // noticed the outage.
    EXPECT_NE(log.find("records wait in"), std::string::npos) << log;
    EXPECT_NE(log.find("answers again"), std::string::npos) << log;
    EXPECT_EQ(value(uri, "SELECT count(*) FROM run WHERE verdict = 'pass' AND "
                         "CAST(complete AS INTEGER) = 1"),
              std::to_string(kOutageRuns));
    EXPECT_EQ(value(uri, "SELECT count(DISTINCT id) FROM run"), std::to_string(kOutageRuns));
}

// A database that cannot be used is named before the session starts, and nothing is begun.
TEST(LineBadDatabase, TheHostNamesTheCauseAndEndsWithStatus3) {
    testsupport::TempDir dir;
    dir.write("root/usr/vqs/vqs.inf", "[currentproject] = Demo\n");
    dir.write("readonly.db", "");
    // Done after the write, which needs the file to be writable.
    chmod((dir / "readonly.db").c_str(), 0444);
    dir.write("newer.db", "");
    // An empty file is a valid empty SQLite database, so this statement is enough to make one that
    // holds nothing but a version table. Version 2 is one above what the expected message says the
    // program knows.
    dbtest::query(dir / "newer.db", "CREATE TABLE schema_version (version INTEGER NOT NULL)");
    dbtest::query(dir / "newer.db", "INSERT INTO schema_version VALUES (2)");
    const std::string root = dir / "root";
    const pid_t sim = spawn({STATION_SIM_PATH, "--root", root, "--usb-socket", root + "/usb0.sock",
                             "--usb-data-socket", root + "/usb1.sock", "--stop-after", "20000"},
                            dir / "sim.log");
    ASSERT_GT(sim, 0);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    const std::vector<std::string> base = {STATIONCTL_PATH, "-s", root + "/usb0.sock",
                                           "--data-socket", root + "/usb1.sock"};
    std::vector<std::string> ask = base;
    ask.insert(ask.end(), {"-t", "1", "send", "version"});
    while (wait_for(spawn(ask, dir / "ask.log"), limit) != 0)
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << read_file(dir / "sim.log");
    struct Case {
        std::string db, cause;
    };
    const Case cases[] = {
        {dir / "missing/results.db", "the folder " + dir / "missing" + " does not exist"},
        {dir / "readonly.db", "the file is read-only"},
        {dir / "newer.db", "holds results schema version 2; this stationctl knows versions up to 1"},
    };
    for (const Case& c : cases) {
        // Adds the database's path to each failure below, since the three cases share the same
        // lines.
        SCOPED_TRACE(c.db);
        std::vector<std::string> host = base;
        host.insert(host.end(), {"datalog", "-n", "1", "--db", c.db});
        EXPECT_EQ(wait_for(spawn(host, dir / "host.log", {"XDG_STATE_HOME=" + dir / "state"}),
                           limit),
                  3);
        // spawn() empties host.log on each start, so the text read here belongs to this case
        // alone.
        const std::string log = read_file(dir / "host.log");
        EXPECT_NE(log.find(c.cause), std::string::npos) << log;
        EXPECT_NE(log.find(c.db), std::string::npos) << log;
    }
    // The result is not checked: a simulator that dies of SIGTERM gives -1 here. The wait is there
    // to reap it.
    kill(sim, SIGTERM);
    wait_for(sim, limit);
}
#endif

// The datalog hosts' record path at once, each with its own store on the one database: every
// measurement of every run exactly once.
TEST_P(Line, EightHostsWritingMeasurementsAtOnceLoseAndDoubleNothing) {
    constexpr int kTests = 10;
    std::vector<std::thread> hosts;
    // One slot per thread, sized before the threads start, so they write without a lock. The main
    // thread reads them after the joins and does the expectations there.
    std::vector<std::string> errors(kStations);
    for (int i = 0; i < kStations; ++i)
        hosts.emplace_back([&, i] {
            // Declared before the store because the notice callback refers to it; locals go in
            // reverse order, so it is still alive while the store closes.
            std::vector<std::string> notices;
            results::SpoolOptions options;
            options.spool_dir = dir_ / ("spool" + std::to_string(i));
            options.notice = [&notices](const std::string& m) { notices.push_back(m); };
            std::string error;
            auto store = results::SpoolingStore::open(target_, error, options);
            if (!store) {
                errors[i] = error;
                return;
            }
            results::Run session;
            session.session = "session-" + std::to_string(i);
            session.station.mainserial = "SIM-" + std::to_string(i);
            {
                // The inner block ends the sink before the store is asked what is pending, and
                // before the store it refers to goes away.
                stationctl::StoreSink sink(*store, session);
                // Host 3 in run 7 sends "Vcc0 (V)%3.7," up to "Vcc9 (V)%3.7,": ten labels with one
                // value that names both station and run. "Error Status % Pass!10" then closes the
                // run with its count.
                for (unsigned run = 1; run <= kRuns; ++run) {
                    for (int t = 0; t < kTests; ++t)
                        sink.write(stationctl::parse_datalog_frame(
                            "Vcc" + std::to_string(t) + " (V)%" + std::to_string(i) + "." +
                                std::to_string(run) + ",",
                            run));
                    sink.write(stationctl::parse_datalog_frame(
                        "Error Status % Pass!" + std::to_string(kTests), run));
                }
                if (!sink.ok()) errors[i] = "a record was lost";
            }
            // Stricter than losing nothing: a record that took the way through the spool fails the
            // test as well, so the eight writers must get through to the database directly.
            if (store->pending() != 0 || !notices.empty())
                errors[i] = "records were spooled: " + (notices.empty() ? "" : notices[0]);
        });
    for (std::thread& t : hosts) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    // The 10 in this and the last query is kTests written out; change them together.
    EXPECT_EQ(value(target_, "SELECT count(*) FROM run WHERE line_count = 10 AND verdict = 'pass'"),
              std::to_string(kStations * kRuns));
    EXPECT_EQ(value(target_, "SELECT count(*) FROM measurement"),
              std::to_string(kStations * kRuns * kTests));
    // Each run's own ten tests, with its station's values.
    EXPECT_EQ(value(target_, "SELECT count(*) FROM (SELECT m.run_id FROM measurement m "
                             "JOIN run r ON r.id = m.run_id JOIN station s ON s.id = r.station_id "
                             "WHERE m.value LIKE substr(s.mainserial, 5) || '.%' "
                             "GROUP BY m.run_id HAVING count(DISTINCT m.seq) = 10 AND "
                             "count(DISTINCT m.label) = 10 AND count(DISTINCT m.value) = 1) t"),
              std::to_string(kStations * kRuns));
}

// The names become the last part of the test's name, as in Backends/Line.…/Sqlite; GoogleTest
// allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, Line, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
