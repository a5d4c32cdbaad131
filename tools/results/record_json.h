// Run records as JSON: the spool's lines, one piece each, in the order the pieces came.
//
//   {"piece":"begin_run","run":{...}}            {"piece":"end_run","run":{...}}
//   {"piece":"measurement","run_id":"...","measurement":{...}}
//   {"piece":"raw","raw":{...}}
//
// A run's object has the fields of results::Run (without its measurements), a
// measurement's those of results::Measurement; absent numbers are null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/results/run_record.h"
#include "tools/results/store.h"

namespace results {

struct Piece {
    enum class Kind { BeginRun, Measurement, EndRun, Raw };
    Kind kind = Kind::Raw;
    Run run;  // BeginRun, EndRun
    std::string run_id;  // Measurement
    Measurement measurement;
    RawRecord raw;
};

std::string piece_line(const Piece& piece);  // without the line feed
// nullopt when the line is no piece (a torn last line, another file).
std::optional<Piece> piece_of_line(const std::string& line);

// Writes the piece to `store` with the call it stands for.
bool write_piece(Store& store, const Piece& piece);

}  // namespace results
