// Writes the product's limit table as the project's limits file, the one the host reads to
// give each float test its limits and unit:
//
//   label,low,high,unit
//   WY,450,3000,cd/m²
//
// The label is the datalog label (the test name up to its first "%") trimmed, without a
// trailing "=" or ":". Limits are the shortest decimal texts that read back as the same
// single-precision numbers the program compares with.
//
//   panelprog_limits FILE
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "panelprog/limit_table.h"

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string label_of(std::string_view name) {
    std::string_view s = trimmed(name.substr(0, name.find('%')));
    if (!s.empty() && (s.back() == '=' || s.back() == ':')) s = trimmed(s.substr(0, s.size() - 1));
    return std::string(s);
}

std::string number(float v) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: panelprog_limits FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string temporary = path + ".new";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) {
        std::perror(temporary.c_str());
        return 1;
    }
    std::string text = "label,low,high,unit\n";
    for (const panelprog::Limit* l : panelprog::kLimits)
        text += label_of(l->name) + "," + number(l->min) + "," + number(l->max) + "," + l->unit +
                "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
