// patgen: writes the product's test pictures as the station's picture files.
//
//   patgen [-W 800] [-H 480] [-o DIR] [PATTERN...]   all patterns when none is named
//   patgen --list                                    pattern names and file names
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/patgen/patterns.h"
#include "station_version.h"

// Returns 0 when the list was printed or every chosen file was written, 1 when a file could not be
// written and 2 for an unknown pattern name. A command line that CLI11 rejects, and --help or
// --version, return from inside CLI11_PARSE.
int main(int argc, char** argv) {
    CLI::App app{"Writes the product's test pictures (4 bytes per pixel: 0x00, R, G, B)"};
    app.set_version_flag("--version", "patgen " STATION_SOFTWARE_VERSION, "print the version and exit");
    uint32_t width = 800;
    uint32_t height = 480;
    std::string out_dir = ".";
    bool list = false;
    std::vector<std::string> names;
    app.add_option("-W,--width", width, "picture width in pixels")->check(CLI::Range(1u, 8192u));
    app.add_option("-H,--height", height, "picture height in pixels")->check(CLI::Range(1u, 8192u));
    app.add_option("-o,--out", out_dir, "directory to write into (created if missing)");
    app.add_flag("-l,--list", list, "list the patterns and their file names");
    app.add_option("patterns", names, "patterns to write (default: all)");
    CLI11_PARSE(app, argc, argv);

    if (list) {
        for (const auto& p : patgen::product_patterns())
            std::printf("%-16s %s\n", p.name.c_str(), patgen::file_name(p, width, height).c_str());
        return 0;
    }
    // Every name is looked up before the first file is written, so one misspelt name leaves the
    // directory untouched.
    std::vector<const patgen::Pattern*> chosen;
    if (names.empty()) {
        for (const auto& p : patgen::product_patterns()) chosen.push_back(&p);
    } else {
        for (const auto& n : names) {
            const patgen::Pattern* p = patgen::find_pattern(n);
            if (!p) {
                std::fprintf(stderr, "patgen: unknown pattern '%s' (see --list)\n", n.c_str());
                return 2;
            }
            chosen.push_back(p);
        }
    }
    // Given ec, this call does not throw; a directory that could not be made shows up below as a
    // file that cannot be written.
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    for (const auto* p : chosen) {
        const auto path = std::filesystem::path(out_dir) / patgen::file_name(*p, width, height);
        const std::string bytes = patgen::encode(patgen::render(*p, width, height));
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream before its state is tested, so a full disk is noticed too. A
        // failed open also ends here, since its error state stays set through write and close.
        out.close();
        if (!out) {
            std::fprintf(stderr, "patgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
