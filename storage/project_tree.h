// The project tree below /usr/projects: one directory per project, one per display inside
// it, the display's picture files inside that. Paths given here are relative to
// /usr/projects. Results: 0 or a count for success, -1 for failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kNameCellSize = 256;  // listing cells: entry k at byte 256*k

// Host-given paths are resolved below /usr/projects one component at a time: "." and ".."
// components, absolute paths and symbolic links on the way are refused, and the operations
// that act on an entry never act on the projects directory itself.
int drvMakeProjectDir(const char* path);     // mode 0755; -1 if it exists or its parent is missing
int drvRemoveProjectPath(const char* path);  // a file, or a directory with all below it
int RemoveTree(const char* path);            // the same on a station path; links are never followed

// The disk usage of a directory and everything below it in kilobytes, each entry counted
// every time it is met (hard links included), as a summarising disk-usage count prints it.
// 0, or -1 with errno set: ENOENT or ENOTDIR when there is no such directory, another
// value when it exists but could not be walked.
int drvProjectDiskUsage(const char* path, uint64_t* kilobytes);

// Number of subdirectories (or regular files) of the directory, or -1. A null path lists
// /usr/projects itself. Symbolic links count as neither. With `names`, the names are also
// copied into cells of 256 bytes, at most `capacity` of them (the count an earlier call
// returned), and the result is the number of cells filled.
int drvListDirectories(const char* path, char* names, int capacity);
int drvListFiles(const char* path, char* names, int capacity);

// The names a listing gives, of any number: the count first, then the names (never more
// than were counted). False when the listing fails.
bool ListNames(int (*lister)(const char* path, char* names, int capacity), const char* path,
               std::vector<std::string>& names);

