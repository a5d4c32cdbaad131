/*
 * Holds the four calibration tables in memory and converts them to and from a sectioned text file.
 * Loading reads line by line: a header picks the table and restarts the row count, and each data
 * line that parses fills the next row in place, so an early stop leaves the tables partly updated.
 * Saving formats all the tables into one string first, then replaces the file through DurableFile.
 * Both directions share one path and one line size, and the tables are plain globals without
 * locking.
 */
#include "storage/calibration.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "storage/durable_file.h"
#include "storage/info_file.h"
#include "storage/paths.h"

Calibration_Row main_input;
Calibration_Row main_output[kMainOutputRows];
Calibration_Corrected_Row zuza_input[kZuzaInputRows];
Calibration_Row zuza_output[kZuzaOutputRows];

namespace {

constexpr const char* kDir = "/usr/vqs";
constexpr const char* kFile = "calibration.inf";
constexpr size_t kLineSize = 256;

enum Section { kNone = 0, kMainInput = 1, kMainOutput = 2, kZuzaInput = 3, kZuzaOutput = 4 };

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// PathJoin's result is released with std::free. A null result gives an empty path, which both load
// and save answer with -1.
std::string calibration_path() {
    std::unique_ptr<char, decltype(&std::free)> joined(PathJoin(kDir, kFile), &std::free);
    return joined ? StationPath(joined.get()) : std::string();
}

// The section a header line names; -1 for a name that is none of the four.
int header_section(const char* line) {
    const char* name = line + 1;
    while (*name == ' ' || *name == '\t') ++name;
    const size_t n = std::strcspn(name, " ]");
    static constexpr struct {
        const char* name;
        Section section;
    } kNames[] = {{"main_input", kMainInput},
                  {"main_output", kMainOutput},
                  {"zuza_input", kZuzaInput},
                  {"zuza_output", kZuzaOutput}};
    // Length and characters must both match, so a mere prefix such as "main_in" is refused.
    for (const auto& s : kNames)
        if (std::strlen(s.name) == n && std::strncmp(name, s.name, n) == 0) return s.section;
    return -1;
}

// The first `count` comma-separated numbers of a data line; false when the line has
// fewer fields.
bool parse_fields(const char* line, float* out, int count) {
    const char* field = line;
    // This first pass only proves that the commas exist. It leaves out untouched on failure and
    // lets the second pass use strchr without a null check.
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            field = std::strchr(field, ',');
            if (!field) return false;
            ++field;
        }
    }
    field = line;
    for (int i = 0; i < count; ++i) {
        // strtod stops at the comma or line end; a field without a number becomes 0.
        out[i] = static_cast<float>(std::strtod(field, nullptr));
        if (i + 1 < count) field = std::strchr(field, ',') + 1;
    }
    return true;
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so it is capped at the 255 characters the buffer
    // can hold. The longest row, four floats of up to 47 characters with separators, takes 192.
    if (n > 0) out.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace

int drvLoadCalibration(void) {
    const std::string path = calibration_path();
    std::unique_ptr<FILE, FileCloser> f(path.empty() ? nullptr : std::fopen(path.c_str(), "r"));
    if (!f) return -1;
    int section = kNone;
    int row = 0;
    char line[kLineSize];
    while (std::fgets(line, sizeof line, f.get())) {
        if (line[0] == '[') {
            section = header_section(line);
            if (section < 0) return 0;
            // A repeated header therefore overwrites its table from row 0.
            row = 0;
            continue;
        }
        // A data line of the current section; one with too few fields is skipped, rows
        // beyond a table's size are ignored.
        float v[4];
        switch (section) {
            case kMainInput:
                if (parse_fields(line, v, 2)) main_input = {v[0], v[1]};
                break;
            case kMainOutput:
                if (!parse_fields(line, v, 2)) break;
                // Only a parsed line advances row: if the third line is malformed, the fourth
                // lands in main_output[2].
                if (row < kMainOutputRows) main_output[row++] = {v[0], v[1]};
                break;
            case kZuzaInput:
                if (!parse_fields(line, v, 4)) break;
                if (row < kZuzaInputRows) zuza_input[row++] = {v[0], v[1], v[2], v[3]};
                break;
            case kZuzaOutput:
                if (!parse_fields(line, v, 2)) break;
                // No bounds check is needed, because the return below fires before row can reach
                // 13 and headers reset it.
                zuza_output[row] = {v[0], v[1]};
                // Reading ends with the last jig output row.
                if (++row == kZuzaOutputRows) return 1;
                break;
            default:
                break;
        }
    }
    return 1;
}

int drvSaveCalibration(void) {
    std::string text;
    append(text, "[main_input]\n");
    // %f keeps six decimals, so 0.0000004 is stored as 0.000000 and loads as 0.
    append(text, "%f,%f\n", main_input.offset, main_input.span);
    append(text, "[main_output]\n");
    for (const auto& r : main_output) append(text, "%f,%f\n", r.offset, r.span);
    append(text, "[zuza_input]\n");
    for (const auto& r : zuza_input)
        append(text, "%f,%f,%f,%f\n", r.offset, r.span, r.correction_channel, r.correction_span);
    // This section must stay last, since the loader stops after its 13th row and would not see
    // anything behind it.
    append(text, "[zuza_output]\n");
    for (const auto& r : zuza_output) append(text, "%f,%f\n", r.offset, r.span);

    const std::string path = calibration_path();
    if (path.empty()) return -1;
    DurableFile out;
    // The short circuit lets commit rename the new file into place only after the whole text was
    // written.
    if (!out.open(path) || !out.write(text) || !out.commit()) return -1;
    return 1;
}

// Clears memory only; the file stays as it is.
void Calibration_Reset(void) {
    main_input = {};
    for (auto& r : main_output) r = {};
    for (auto& r : zuza_input) r = {};
    for (auto& r : zuza_output) r = {};
}
