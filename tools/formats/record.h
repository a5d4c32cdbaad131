// What every host tool keeps of one piece of the station's output, whatever its form: the
// run it belongs to, where it stands among the tool's records, when it came, and its bytes
// as the station sent them. The records of each form (datalog, serial line) build on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace formats {

struct Record {
    unsigned run = 0;  // runs counted from 1 from where the tool started; 0: outside any run
    uint64_t seq = 0;  // the tool's own order of arrival, from 1; 0 where it keeps none
    std::optional<double> t_ms;  // station time in ms, where the tool knows it
    std::string text;            // as sent
};

}  // namespace formats
