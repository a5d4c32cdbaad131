// A PostgreSQL server of the test's own: a cluster made with initdb in a fresh folder (as
// "nobody" when the suite runs as root, since the server refuses to run as root), listening
// on a free loopback port, stopped and removed at the end.
#pragma once

#include <string>
#include <vector>

namespace dbtest {

class PgServer {
public:
    PgServer();  // made and started
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The server's programs are not installed: the test skips.
    bool missing() const { return missing_; }
    bool ok() const { return error_.empty() && !missing_; }
    const std::string& error() const { return error_; }

    bool start();
    bool stop();  // fast shutdown: connected clients are cut off
    // postgresql://postgres@127.0.0.1:PORT/DATABASE
    std::string uri(const std::string& database = "postgres") const;
    // A new, empty database; its URI.
    std::string create_database(const std::string& name);

private:
    bool run(const std::string& command);

    std::string bin_, dir_, user_;
    int port_ = 0;
    bool missing_ = false;
    bool running_ = false;
    std::string error_;
};

// Each row's fields as text; NULL as "NULL". `target` is an SQLite file or a PostgreSQL URI.
using Rows = std::vector<std::vector<std::string>>;
Rows query(const std::string& target, const std::string& sql);
// The one value of a one-row, one-column query ("" when there is none).
std::string value(const std::string& target, const std::string& sql);

}  // namespace dbtest
