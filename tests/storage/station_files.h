// A simulated board whose station trees (/usr/vqs, /usr/projects) live in a fresh
// temporary directory.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/support/temp_dir.h"

namespace storagetest {

struct StationFiles {
    testsupport::TempDir root;
    sim::Board board;

    StationFiles() {
        board.set_root(root.path());
        std::filesystem::create_directories(root / "usr/vqs");
        std::filesystem::create_directories(root / "usr/projects");
    }

    // Station path ("/usr/...") to the file on this machine.
    std::string host(const std::string& station_path) const { return root.path() + station_path; }
    void write(const std::string& station_path, const std::string& content) const {
        root.write(station_path.substr(1), content);
    }
    std::string read(const std::string& station_path) const {
        return root.read(station_path.substr(1));
    }
    bool exists(const std::string& station_path) const {
        return root.exists(station_path.substr(1));
    }
    // Every entry of a directory, hidden ones included.
    std::vector<std::string> entries(const std::string& station_path) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(host(station_path)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    mode_t mode(const std::string& station_path) const {
        return static_cast<mode_t>(
            std::filesystem::symlink_status(host(station_path)).permissions());
    }
};

}  // namespace storagetest
