// The store the datalog host writes to: the database, and a local spool file in front of it.
// While the database does not answer (a stopped server, a pulled cable, a locked file), each
// piece is appended to the spool (JSON lines, see record_json.h) and the database is tried
// again every `retry_ms`; once it answers, the spool is written into it in order before the
// next piece. Writes are idempotent, so a piece written twice (a crash during a replay) is
// kept once. A piece that the database refuses outright is moved to "rejected.jsonl" beside
// the spool with the reason, and named in a notice: nothing is dropped in silence.
//
// Each store holds its own spool file, locked while it lives, in a folder per database; a
// store opened later on the same database takes over the spools that no living store holds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tools/results/record_json.h"
#include "tools/results/store.h"

namespace results {

struct SpoolOptions {
    std::string spool_dir;  // empty: default_spool_dir(target)
    int retry_ms = 1000;
    // Messages for the operator (the spool taken into use, the database back, a piece
    // refused); default: standard error, led by "stationctl: ".
    std::function<void(const std::string&)> notice;
};

class SpoolingStore final : public Store {
public:
    using Options = SpoolOptions;
    // Opens the database behind a spool. When the database does not answer, the store
    // starts by spooling; nullptr with `error` when the database refuses to be used (a
    // missing folder, a read-only file, a newer schema) or the spool cannot be made.
    static std::unique_ptr<SpoolingStore> open(const std::string& target, std::string& error,
                                               Options options = {});

    using Opener = std::function<std::unique_ptr<Store>(std::string& error, bool& unreachable)>;
    static std::unique_ptr<SpoolingStore> open(Opener opener, const std::string& spool_dir,
                                               std::string& error, Options options = {});
    ~SpoolingStore() override;

    // Each returns true when the piece is in the database or waits in the spool; false
    // only when it could be put in neither.
    bool begin_run(const Run& run) override;
    bool add_measurement(const std::string& run_id, const Measurement& m) override;
    bool end_run(const Run& run) override;
    bool add_raw(const RawRecord& raw) override;
    bool write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) override;
    const std::string& error() const override { return error_; }

    // Tries the database now and writes what waits; true when nothing waits any more.
    bool flush();
    // Pieces waiting in the spool.
    size_t pending() const { return pending_; }
    const std::string& spool_path() const { return path_; }
    const std::string& rejected_path() const { return rejected_path_; }
    // Pieces the database refused (moved to rejected_path()).
    size_t rejected() const { return rejected_; }

private:
    SpoolingStore(Opener opener, Options options);
    bool put(const Piece& piece);
    bool append(const std::string& line);
    void reject(const std::string& line, const std::string& reason);
    bool adopt_leftovers(std::string& error);
    bool replay();  // true when the spool is empty afterwards
    void try_database(bool now);
    void say(const std::string& message) const;

    Opener opener_;
    Options options_;
    std::unique_ptr<Store> db_;
    std::string dir_, path_, rejected_path_;
    int fd_ = -1;
    size_t replayed_bytes_ = 0;  // the spool's head already in the database
    size_t pending_ = 0;
    size_t rejected_ = 0;
    bool spooling_said_ = false;
    std::chrono::steady_clock::time_point next_try_{};
    std::string error_;
};

// $XDG_STATE_HOME/stationctl/spool/KEY (or ~/.local/state/...), KEY naming the database.
std::string default_spool_dir(const std::string& target);

}  // namespace results
