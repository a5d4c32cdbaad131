// Station paths and where they live. The station names its files by their paths on the
// board ("/usr/vqs/...", "/usr/projects/..."); every file-system call goes to the mapped
// path, which on the board is the same path.
#pragma once

#include <string>

std::string StationPath(const char* path);
inline std::string StationPath(const std::string& path) { return StationPath(path.c_str()); }
