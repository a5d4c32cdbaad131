/*
 * Writes pieces of test results to a database, or to a local file while that database cannot take
 * them. The public writers wrap their data in a Piece and hand it to put, which either writes it
 * directly or appends it as one line. try_database reopens the database when needed and lets
 * replay move the waiting lines over. pending_ counts those lines and replayed_bytes_ marks how
 * far replay has come. While pending_ is above zero new pieces go behind the waiting ones, which
 * keeps a run's opening ahead of its measurements.
 */
#include "tools/results/spooling_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/results/open_store.h"
#include "tools/results/pg_store.h"

namespace results {
namespace {

namespace fs = std::filesystem;

// write may take fewer bytes than offered, so the rest is offered again. An interrupted call is
// repeated; a result of 0 counts as failure, as looping on it might never end. After a failure
// part of the bytes may be in the file.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads from `offset` to the end of the file. pread leaves the descriptor's own position alone. On
// false, `out` may hold the part read so far.
bool read_from(int fd, size_t offset, std::string& out) {
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
        offset += static_cast<size_t>(n);
    }
}

// Two draws of eight hex digits each, plus the closing zero, fill the 17 characters.
std::string random_hex() {
    std::random_device device;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return text;
}

// Multiplication wraps modulo 2^64. The result names a folder on disk, so it has to come out the
// same in each process: other constants would send later stores to a new folder and leave the old
// spools behind.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

// A variable that is set but empty counts as not set.
std::string default_spool_dir(const std::string& target) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/state";
    else
        base = "/tmp";
    std::error_code ec;
    // A file path is made absolute and tidied, so that different spellings share one spool folder:
    // from /data, both "r.db" and "./a/../r.db" become "/data/r.db". This works on the text alone
    // and does not follow symbolic links.
    const std::string key = is_postgres_uri(target)
                                ? without_password(target)
                                : fs::absolute(target, ec).lexically_normal().string();
    // A hint for people browsing the folder: up to 40 plain characters from behind the last '/' or
    // '@'. "/data/my results.db" gives "myresults.db". The hash added below keeps apart databases
    // whose hints are equal.
    std::string readable;
    for (char c : key.substr(key.find_last_of("/@") == std::string::npos
                                 ? 0
                                 : key.find_last_of("/@") + 1))
        if (readable.size() < 40 && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                                     c == '-' || c == '_'))
            readable += c;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
    return base + "/stationctl/spool/" + (readable.empty() ? "" : readable + "-") + hash;
}

SpoolingStore::SpoolingStore(Opener opener, Options options)
    : opener_(std::move(opener)), options_(std::move(options)) {}

std::unique_ptr<SpoolingStore> SpoolingStore::open(const std::string& target, std::string& error,
                                                   Options options) {
    // Taken before `options` is moved into the call below.
    const std::string dir =
        options.spool_dir.empty() ? default_spool_dir(target) : options.spool_dir;
    return open(
        [target](std::string& e, bool& unreachable) {
            return open_store(target, e, &unreachable);
        },
        dir, error, std::move(options));
}

// The database is tried first, so a target that refuses to be used leaves no spool file behind.
// After that the order is fixed: lock the own spool, then copy leftovers into it, then replay.
std::unique_ptr<SpoolingStore> SpoolingStore::open(Opener opener, const std::string& spool_dir,
                                                   std::string& error, Options options) {
    std::unique_ptr<SpoolingStore> s(new SpoolingStore(std::move(opener), std::move(options)));
    std::string cause;
    bool unreachable = false;
    s->db_ = s->opener_(cause, unreachable);
    // Only a failure marked unreachable may be waited out; any other would not go away by
    // retrying.
    if (!s->db_ && !unreachable) {
        error = cause;
        return nullptr;
    }
    std::error_code ec;
    fs::create_directories(spool_dir, ec);
    s->dir_ = spool_dir;
    // Process numbers are reused and one process may open several stores, so the random part keeps
    // this name apart from a leftover one.
    s->path_ = spool_dir + "/" + std::to_string(::getpid()) + "-" + random_hex() + ".jsonl";
    s->rejected_path_ = spool_dir + "/rejected.jsonl";
    // The lock tells other stores that this spool is in use. The kernel drops it when the process
    // ends, however that happens. O_CLOEXEC matters here: a program started from this process
    // would otherwise inherit the descriptor and keep the lock alive.
    s->fd_ = ::open(s->path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (s->fd_ < 0 || ::flock(s->fd_, LOCK_EX | LOCK_NB) != 0) {
        error = "cannot make the spool file " + s->path_ + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!s->adopt_leftovers(error)) return nullptr;
    if (!s->db_) {
        s->say("the results database does not answer (" + cause + "); records wait in " +
               s->path_ + " until it does");
        s->spooling_said_ = true;
        // The opener has just failed, so the first piece should not wait on it again.
        s->next_try_ = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(s->options_.retry_ms);
    } else if (s->pending_ > 0) {
        s->say(std::to_string(s->pending_) + " records of an earlier session wait in the spool");
        s->spooling_said_ = true;
        s->replay();
    }
    return s;
}

// Makes one last attempt without regard to the retry time. An emptied spool is deleted; otherwise
// it is synced and left, and closing it releases the lock so that another store can adopt it.
SpoolingStore::~SpoolingStore() {
    if (fd_ < 0) return;
    if (pending_ > 0) try_database(true);
    if (pending_ == 0) {
        ::unlink(path_.c_str());
    } else {
        ::fsync(fd_);
        say(std::to_string(pending_) + " records wait in " + path_ +
            "; the next stationctl that opens this database writes them");
    }
    ::close(fd_);
}

void SpoolingStore::say(const std::string& message) const {
    if (options_.notice)
        options_.notice(message);
    else
        std::fprintf(stderr, "stationctl: %s\n", message.c_str());
}

// Copies the whole lines of unlocked spools into this store's own, and deletes each source only
// after its copy succeeded. A crash in between leaves lines twice, which the idempotent writes
// absorb. A folder that cannot be listed yields no entries, and a file that cannot be opened or
// read is passed over.
bool SpoolingStore::adopt_leftovers(std::string& error) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, ec)) {
        const std::string other = entry.path().string();
        if (other == path_ || other == rejected_path_ || entry.path().extension() != ".jsonl")
            continue;
        const int fd = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its store is alive
            ::close(fd);
            continue;
        }
        std::string content;
        if (!read_from(fd, 0, content)) {
            ::close(fd);
            continue;
        }
        // A last line without its line feed was being written when its host died.
        const size_t end = content.rfind('\n') == std::string::npos ? 0 : content.rfind('\n') + 1;
        // For "a\nb\nc" the last line feed is at 3 and `end` is 4: "c" is rejected, "a\nb\n" is
        // adopted and pending_ grows by 2.
        if (end < content.size())
            reject(content.substr(end), "the line was cut off when its host ended");
        content.resize(end);
        if (!write_all(fd_, content)) {
            error = "cannot write the spool file " + path_ + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        for (char c : content) pending_ += c == '\n';
        ::unlink(other.c_str());
        ::close(fd);
    }
    return true;
}

// The line feed marks a record as complete, so `line` must not contain one itself.
bool SpoolingStore::append(const std::string& line) {
    if (!write_all(fd_, line + "\n")) {
        error_ = "cannot write the spool file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    ++pending_;
    return true;
}

// Leaves pending_ alone; replay does that counting. Bytes that are not UTF-8 are replaced, because
// dump would otherwise throw on them. If the file cannot be written, the notice carries the whole
// line instead.
void SpoolingStore::reject(const std::string& line, const std::string& reason) {
    nlohmann::json entry = {{"error", reason}, {"line", line}};
    const std::string text =
        entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const int fd = ::open(rejected_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const bool kept = fd >= 0 && write_all(fd, text);
    if (fd >= 0) ::close(fd);
    ++rejected_;
    say("the results database refused a record (" + reason + "); " +
        (kept ? "it is kept in " + rejected_path_ : "it could not be kept: " + line));
}

// With `now` false, at most one attempt is made per retry_ms: with 1000, after a try at 5000 ms,
// calls before 6000 return at once. The steady clock keeps this right when the system time is
// changed.
void SpoolingStore::try_database(bool now) {
    const auto clock = std::chrono::steady_clock::now();
    if (!now && clock < next_try_) return;
    next_try_ = clock + std::chrono::milliseconds(options_.retry_ms);
    if (!db_) {
        std::string cause;
        bool unreachable = false;
        db_ = opener_(cause, unreachable);
        if (!db_) return;
    }
    replay();
}

// Each line is written, rejected, or stops the replay because the database is away again. With
// three lines of 100 bytes and a failure at the third, replayed_bytes_ is 200 and pending_ is 1,
// so the next call starts at that third line.
bool SpoolingStore::replay() {
    std::string content;
    if (!read_from(fd_, replayed_bytes_, content)) return false;
    size_t written = 0;
    size_t at = 0;
    for (size_t end; (end = content.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = content.substr(at, end - at);
        const std::optional<Piece> piece = piece_of_line(line);
        // A line that cannot be parsed is set aside, since it would otherwise block those behind
        // it for good.
        if (!piece) {
            reject(line, "the line is no record");
        } else if (write_piece(*db_, *piece)) {
            ++written;
        } else if (db_->refused()) {
            reject(line, db_->error());
        } else {
            next_try_ = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(options_.retry_ms);
            return false;
        }
        // Counts the line feed too. The mark lives in memory only: a store that adopts this file
        // replays it from the start.
        replayed_bytes_ += end + 1 - at;
        if (pending_ > 0) --pending_;
    }
    // If truncating fails, the mark stays and the next replay skips what is already written. After
    // a success, O_APPEND puts the next line at the new end, offset 0.
    if (::ftruncate(fd_, 0) == 0) replayed_bytes_ = 0;
    pending_ = 0;
    if (spooling_said_) {
        say("the results database answers again: " + std::to_string(written) +
            " records written from the spool");
        spooling_said_ = false;
    }
    return true;
}

// Returns true for a refused piece as well: reject has dealt with it, and trying again would bring
// the same refusal.
bool SpoolingStore::put(const Piece& piece) {
    if (pending_ > 0 || !db_) try_database(false);
    if (pending_ == 0 && db_) {
        if (write_piece(*db_, piece)) return true;
        if (db_->refused()) {
            reject(piece_line(piece), db_->error());
            return true;
        }
        // The piece is appended below, so pending_ becomes 1 and later pieces queue behind it
        // until a replay gets through.
        next_try_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.retry_ms);
        if (!spooling_said_) {
            say(db_->error() + "; records wait in " + path_ + " until the database answers");
            spooling_said_ = true;
        }
    }
    return append(piece_line(piece));
}

// Measurements are dropped from the copy because they travel as pieces of their own.
bool SpoolingStore::begin_run(const Run& run) {
    Piece p;
    p.kind = Piece::Kind::BeginRun;
    p.run = run;
    p.run.measurements.clear();
    return put(p);
}

bool SpoolingStore::add_measurement(const std::string& run_id, const Measurement& m) {
    Piece p;
    p.kind = Piece::Kind::Measurement;
    p.run_id = run_id;
    p.measurement = m;
    return put(p);
}

bool SpoolingStore::end_run(const Run& run) {
    Piece p;
    p.kind = Piece::Kind::EndRun;
    p.run = run;
    p.run.measurements.clear();
    return put(p);
}

bool SpoolingStore::add_raw(const RawRecord& raw) {
    Piece p;
    p.kind = Piece::Kind::Raw;
    p.raw = raw;
    return put(p);
}

// The quick way hands everything to the database in one call. Any failure there falls back to
// single pieces, so one refused record does not hold up the others. A false return can leave
// earlier pieces stored.
bool SpoolingStore::write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) {
    if (pending_ > 0 || !db_) try_database(false);
    if (pending_ == 0 && db_ && db_->write_batch(runs, raws)) return true;
    // Piece by piece: into the spool, or past the one piece the database refused.
    for (const RawRecord& raw : raws)
        if (!add_raw(raw)) return false;
    // The opening goes first because a measurement row refers to its run. Raw records have no such
    // reference and may precede it.
    for (const Run& run : runs) {
        if (!begin_run(run)) return false;
        for (const Measurement& m : run.measurements)
            if (!add_measurement(run.id, m)) return false;
        if (!end_run(run)) return false;
    }
    return true;
}

// Also tries to connect when nothing waits, and returns false if there is still no database.
bool SpoolingStore::flush() {
    if (pending_ > 0 || !db_) try_database(true);
    return pending_ == 0 && db_ != nullptr;
}

}  // namespace results
