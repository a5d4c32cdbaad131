// Loading files written before into a results database: the CSV and JSON lines files of
// `stationctl datalog --csv/--json`, and spool files.
//
// A file is read whole and checked before anything is written, then written in batches of
// complete runs, one transaction each. Rows that carry a run id, session, start and the
// station's identity keep them. Rows of the older field set (run numbers only) get ids made
// from the file's rows (the same file loaded twice adds nothing; a file that grew since adds
// only its new runs), the file's modification time as their start, and an empty identity.
#pragma once

#include <cstddef>
#include <string>

#include "tools/results/store.h"

namespace results {

struct ImportSummary {
    size_t runs = 0;
    size_t measurements = 0;
    size_t raw_records = 0;
    size_t pieces = 0;  // of a spool file
};

// false with `error` naming the file, and the line where it is malformed.
bool import_file(const std::string& path, Store& store, ImportSummary& summary,
                 std::string& error, size_t batch_rows = 50000);

// The same for a file's contents, `mtime_ms` standing for its modification time.
bool import_text(const std::string& name, const std::string& text, int64_t mtime_ms,
                 Store& store, ImportSummary& summary, std::string& error,
                 size_t batch_rows = 50000);

// "2027-01-01T17:27:38.123Z" (or without the milliseconds, or "+00:00") in ms since the
// epoch; false when it is no such time.
bool parse_iso_time(std::string_view text, int64_t& ms);

}  // namespace results
