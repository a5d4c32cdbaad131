#include "tools/stationctl/datalog_db.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tools/results/import.h"
#include "tools/results/uuid.h"

namespace stationctl {

int64_t utc_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

StoreSink::StoreSink(results::Store& store, const results::Run& session)
    : store_(store), session_(session) {}

void StoreSink::check(bool written) {
    if (written) return;
    if (ok_) std::fprintf(stderr, "stationctl: %s\n", store_.error().c_str());
    ok_ = false;
}

void StoreSink::open_run() {
    run_ = session_;
    run_.id = results::new_uuid();
    run_.started_ms = utc_now_ms();
    run_.verdict = "incomplete";
    seq_ = 0;
    open_ = true;
    check(store_.begin_run(run_));
}

bool StoreSink::write(const DatalogRecord& r) {
    using Kind = DatalogRecord::Kind;
    if (r.kind == Kind::Raw) {
        results::RawRecord raw{session_.session, ++raw_seq_, open_ ? run_.id : std::string(),
                               utc_now_ms(), r.text};
        check(store_.add_raw(raw));
        return ok_;
    }
    if (!open_) open_run();
    if (r.kind == Kind::Status) {
        run_.verdict = verdict_name(r.verdict);
        if (r.count) run_.count = static_cast<uint32_t>(*r.count);
        run_.ended_ms = utc_now_ms();
        run_.complete = true;
        check(store_.end_run(run_));
        open_ = false;
        return ok_;
    }
    results::Measurement m;
    m.seq = ++seq_;
    m.label = results::clean_label(r.label);
    m.value = r.value;
    m.number = r.number;
    m.unit = r.unit;
    if (r.min) m.low = static_cast<double>(*r.min);
    if (r.max) m.high = static_cast<double>(*r.max);
    m.verdict = verdict_name(r.verdict);
    m.aborted = r.aborted;
    m.text = r.text;
    check(store_.add_measurement(run_.id, m));
    return ok_;
}

void StoreSink::finish() {
    if (!open_) return;
    open_ = false;
    run_.verdict = "incomplete";
    run_.complete = false;
    check(store_.end_run(run_));
}

namespace {

std::string ask(Session& session, const std::string& line, int timeout_ms, bool& answered) {
    if (!session.send_line(line)) {
        answered = false;
        return {};
    }
    const std::optional<std::string> frame = session.next_frame(timeout_ms);
    if (!frame) {
        answered = false;
        return {};
    }
    return *frame == "wrong parameter" ? std::string() : *frame;
}

}  // namespace

bool read_identity(Session& session, int timeout_ms, results::StationIdentity& s,
                   results::ProgramIdentity& p) {
    bool answered = true;
    s.main12nc = ask(session, "getvqsinfo main12nc", timeout_ms, answered);
    s.mainserial = ask(session, "getvqsinfo mainserial", timeout_ms, answered);
    s.maincaldate = ask(session, "getvqsinfo maincaldate", timeout_ms, answered);
    s.jig12nc = ask(session, "getvqsinfo jig12nc", timeout_ms, answered);
    s.version = ask(session, "version", timeout_ms, answered);
    p.project = ask(session, "getprojectinfo project", timeout_ms, answered);
    p.nc9 = ask(session, "getprojectinfo 9nc", timeout_ms, answered);
    p.program = ask(session, "getprojectinfo program", timeout_ms, answered);
    p.author = ask(session, "getprojectinfo author", timeout_ms, answered);
    p.lib = ask(session, "getprojectinfo lib", timeout_ms, answered);
    p.date = ask(session, "getprojectinfo date", timeout_ms, answered);
    return answered;
}

bool DatabaseOutput::close() {
    sink_.finish();
    if (!store_->flush() && store_->pending() > 0) {
        std::fprintf(stderr,
                     "stationctl: the results database did not take %zu records; they wait in "
                     "%s\n",
                     store_->pending(), store_->spool_path().c_str());
        return false;
    }
    if (store_->rejected() > 0) {
        std::fprintf(stderr, "stationctl: the results database refused %zu records; see %s\n",
                     store_->rejected(), store_->rejected_path().c_str());
        return false;
    }
    return sink_.ok();
}

std::unique_ptr<DatabaseOutput> open_database_output(Session& session, const std::string& target,
                                                     int timeout_ms) {
    std::string error;
    std::unique_ptr<results::SpoolingStore> store = results::SpoolingStore::open(target, error);
    if (!store) {
        std::fprintf(stderr, "stationctl: %s\n", error.c_str());
        return nullptr;
    }
    results::Run shared;
    shared.session = results::new_uuid();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) shared.host = host;
    if (!read_identity(session, timeout_ms, shared.station, shared.program))
        std::fprintf(stderr, "stationctl: the station did not tell its identity\n");
    return std::make_unique<DatabaseOutput>(std::move(store), shared);
}

}  // namespace stationctl
