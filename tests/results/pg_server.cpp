/*
 * Runs a private PostgreSQL server through its command-line programs and gives tests one way to
 * query either database. The constructor finds the programs, makes a folder, picks a port, runs
 * initdb and starts the server; a step that fails leaves its reason in `error_` and ends the
 * setup. Folder and port stay the same for the object's life, so a URI handed out earlier works
 * again after stop() and start(). query() chooses libpq or SQLite by the form of the target and
 * reports a refused statement as a row, which value() passes on.
 */
#include "tests/results/pg_server.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tools/results/open_store.h"

namespace dbtest {
namespace {

namespace fs = std::filesystem;

// The installed server's programs, the newest version first.
std::string find_bin() {
    // Without the folder the error code makes the iterator empty, and the result is "", which the
    // constructor takes as missing.
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl"))
            found.push_back((e.path() / "bin").string());
    // Compares the version folder as a number: for /usr/lib/postgresql/16/bin that is 16, which
    // beats 9, while text order would put "9" first.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(fs::path(a).parent_path().filename().c_str()) >
               std::atoi(fs::path(b).parent_path().filename().c_str());
    });
    return found.empty() ? std::string() : found.front();
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. Gives 0
// if either call fails.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

}  // namespace

PgServer::PgServer() {
    bin_ = find_bin();
    if (bin_.empty()) {
        missing_ = true;
        return;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/pg-test-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = pattern;
    // The folder changes hands before initdb, which runs as `user_` and creates the data and its
    // log in there.
    if (::geteuid() == 0) {
        if (::chown(dir_.c_str(), 65534, 65534) != 0) {
            error_ = "cannot hand " + dir_ + " to nobody";
            return;
        }
        user_ = "nobody";
    }
    port_ = free_port();
    if (!run(bin_ + "/initdb -D " + dir_ + "/data -A trust -U postgres -E UTF8 --locale=C "
                    "--no-sync >" + dir_ + "/initdb.log 2>&1"))
        return;
    start();
}

PgServer::~PgServer() {
    if (running_) stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool PgServer::run(const std::string& command) {
    // The command is wrapped in single quotes, so it may hold double quotes, as start() does, but
    // no single ones.
    const std::string line = user_.empty() ? command
                                           : "runuser -u " + user_ + " -- sh -c '" + command + "'";
    if (std::system(line.c_str()) == 0) return true;
    error_ = "failed: " + line;
    return false;
}

bool PgServer::start() {
    // -w holds the call until the server accepts connections or 30 s are over, so callers can
    // connect straight away. -k puts the Unix socket into the test's own folder.
    if (!run(bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 30 -o \"-p " +
             std::to_string(port_) + " -k " + dir_ +
             " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=60\" start "
             ">/dev/null"))
        return false;
    running_ = true;
    return true;
}

bool PgServer::stop() {
    // On failure `running_` stays true, and the destructor tries again before it removes the
    // folder.
    if (!run(bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w -t 30 stop >/dev/null")) return false;
    running_ = false;
    return true;
}

std::string PgServer::uri(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PgServer::create_database(const std::string& name) {
    // Sent to the default "postgres" database, as a connection is needed before the new one
    // exists. The name is not quoted, so PostgreSQL folds it to lower case while the URI keeps it
    // as given: use plain lower-case names.
    query(uri(), "CREATE DATABASE " + name);
    return uri(name);
}

Rows query(const std::string& target, const std::string& sql) {
    Rows rows;
    if (results::is_postgres_uri(target)) {
        PGconn* c = PQconnectdb(target.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        // A statement without a result set has zero tuples, so a successful command gives no rows.
        for (int i = 0; i < PQntuples(r); ++i) {
            auto& row = rows.emplace_back();
            for (int k = 0; k < PQnfields(r); ++k)
                row.push_back(PQgetisnull(r, i, k) ? "NULL" : PQgetvalue(r, i, k));
        }
        if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
            rows.push_back({"ERROR", PQresultErrorMessage(r)});
        PQclear(r);
        PQfinish(c);
        return rows;
    }
    sqlite3* db = nullptr;
    sqlite3_open(target.c_str(), &db);
    // Waits up to 10 s for a lock, since tests may query while hosts are still writing.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        rows.push_back({"ERROR", sqlite3_errmsg(db)});
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int k = 0; k < sqlite3_column_count(s); ++k) {
                const unsigned char* t = sqlite3_column_text(s, k);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

std::string value(const std::string& target, const std::string& sql) {
    // For a failed statement this gives "ERROR", which makes a comparison fail where "" could pass
    // for an empty result.
    const Rows rows = query(target, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

}  // namespace dbtest
