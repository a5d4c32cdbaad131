// Writing run records into SQLite: through the datalog host's own path (each frame parsed,
// turned into a store piece and committed on its own, behind the spool), and a batched
// import of a CSV file. The database lives in $RESULTS_BENCH_DIR (default: the working
// folder), on the disk a factory PC would use.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/results/import.h"
#include "tools/results/open_store.h"
#include "tools/results/spooling_store.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/datalog_db.h"

namespace {

// Counts the test frames only; run_frames adds a closing status frame, so a run is 21 frames.
constexpr int kTestsPerRun = 20;

// An unset or empty variable both fall back to the working folder. The process id keeps concurrent
// runs apart, but both benchmarks in one process get the same folder, and each deletes it when it
// finishes.
std::string bench_dir() {
    const char* dir = std::getenv("RESULTS_BENCH_DIR");
    std::string base = dir && *dir ? dir : ".";
    base += "/results-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(base);
    return base;
}

// SQLite's write-ahead log lives in the two side files; left behind, they could be taken as
// belonging to the next database of that name. Removing a file that does not exist is no error.
void remove_db(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// A product's run: float tests with units and an integer test with its limits.
std::vector<std::string> run_frames(int run) {
    std::vector<std::string> frames;
    for (int t = 0; t < kTestsPerRun; ++t) {
        char frame[96];
        // Tests 3, 7, 11, 15 and 19 are the integer ones. The float value varies with run and
        // test: run 100, test 2 gives 450 + 3 + 2, sent as 4.550000E+02.
        if (t % 4 == 3)
            std::snprintf(frame, sizeof frame, "Lines%d (Max=16,Min=16)%%16,", t);
        else
            std::snprintf(frame, sizeof frame, "Luminance%d (V)%%%E,", t, 450.0 + run % 97 + t);
        frames.push_back(frame);
    }
    frames.push_back("Error Status % Pass!" + std::to_string(kTestsPerRun));
    return frames;
}

void BM_DatalogHostIntoSqlite(benchmark::State& state) {
    const std::string dir = bench_dir();
    const std::string db = dir + "/results.db";
    std::string error;
    results::SpoolOptions options;
    options.spool_dir = dir + "/spool";
    auto store = results::SpoolingStore::open(db, error, options);
    if (!store) {
        state.SkipWithError(error.c_str());
        return;
    }
    results::Run session;
    session.session = "bench";
    session.station = {"9322 000 00001", "SIM-0001", "20261218", "", "1.1.2"};
    // Frames are built before the timed loop so their formatting is not measured. The 64 runs are
    // reused in turn while the run number keeps rising: the 65th iteration sends runs[0] as run
    // 65.
    std::vector<std::vector<std::string>> runs;
    for (int r = 0; r < 64; ++r) runs.push_back(run_frames(r));
    stationctl::StoreSink sink(*store, session);
    unsigned run = 0;
    for (auto _ : state) {
        for (const std::string& frame : runs[run % runs.size()])
            sink.write(stationctl::parse_datalog_frame(frame, run + 1));
        ++run;
    }
    // A record still pending in the spool has not reached the database, so the rate would count
    // rows that were not stored.
    if (!sink.ok() || store->pending() > 0) state.SkipWithError("records were not written");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTestsPerRun);
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTestsPerRun, benchmark::Counter::kIsRate);
    // Let go of the store before its folder is deleted.
    store.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DatalogHostIntoSqlite)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// A datalog CSV file of `runs` runs, as `stationctl datalog --csv` writes it.
std::string csv_file(int runs) {
    char* data = nullptr;
    size_t size = 0;
    // The buffer and size are only dependable after fclose, so the sink's scope ends first, and
    // the malloc'd buffer is freed once copied.
    FILE* f = open_memstream(&data, &size);
    {
        stationctl::CsvSink csv(f);
        for (int r = 0; r < runs; ++r)
            for (const std::string& frame : run_frames(r))
                csv.write(stationctl::parse_datalog_frame(frame, static_cast<unsigned>(r + 1)),
                          stationctl::RecordContext{});
    }
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

void BM_BatchedImportIntoSqlite(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    const std::string text = csv_file(runs);
    const std::string dir = bench_dir();
    const std::string db = dir + "/import.db";
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration imports into a new database; deleting and opening are untimed, but the
        // store closes at the end of the body, with the clock running.
        remove_db(db);
        std::string error;
        auto store = results::open_store(db, error);
        state.ResumeTiming();
        results::ImportSummary summary;
        if (!store || !results::import_text("bench.csv", text, 0, *store, summary, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    // The status row counts here, unlike above: 10000 runs make 210000 rows.
    const double rows = static_cast<double>(runs) * (kTestsPerRun + 1);
    state.counters["rows_per_s"] = benchmark::Counter(
        rows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BatchedImportIntoSqlite)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
