// The project tree below /usr/projects: one directory per project, one per display inside
// it, the display's picture files inside that. Paths given here are relative to
// /usr/projects. Results: 0 or a count for success, -1 for failure.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kNameCellSize = 256;  // listing cells: entry k at byte 256*k

int drvMakeProjectDir(const char* path);     // mode 0755; -1 if it exists or its parent is missing
int drvRemoveProjectPath(const char* path);  // a file, or a directory with all below it
int RemoveTree(const char* path);            // the same on a station path; links are never followed

// Number of subdirectories (or regular files) of the directory, or -1. A null path lists
// /usr/projects itself. Symbolic links count as neither. With `names`, the names are also
// copied into cells of 256 bytes, at most `capacity` of them (the count an earlier call
// returned), and the result is the number of cells filled.
int drvListDirectories(const char* path, char* names, int capacity);
int drvListFiles(const char* path, char* names, int capacity);
