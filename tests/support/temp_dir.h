// A fresh directory below the system's temporary directory, removed with everything in it.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Path of `relative` inside the directory.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file (creating its directories) and reads one back whole.
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

private:
    std::string path_;
};

}  // namespace testsupport
