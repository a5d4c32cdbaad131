// Information files: small keyed text settings, one "[key] = value # comment" per line.
// The station information file is /usr/vqs/vqs.inf; each project directory holds one
// project information file, the first of its files whose name ends in ".inf".
//
// All operations return 0 for success and -1 for failure and print nothing.
#pragma once

#include <cstddef>

constexpr int kInfMaxEntries = 1024;
constexpr size_t kInfFieldSize = 256;  // key, value, comment: at most 255 characters
constexpr size_t kInfLineSize = 256;   // lines are read and written in 256-byte buffers

struct InfEntry {
    char key[kInfFieldSize];  // with its brackets; empty for a comment or blank line
    char value[kInfFieldSize];
    char comment[kInfFieldSize];  // from its "#" to the end of the line
};

// Slots are used from 0 upward without gaps; the first null slot ends the table. The
// table owns its entries. A table lives for one get or set.
struct InfTable {
    InfEntry* slot[kInfMaxEntries];
};

// Directory and name joined with one "/" into a newly allocated string (free() it). A null
// directory counts as "", leading "/" of the name are skipped, and no "/" is added after a
// directory that ends in one. Null only when memory runs out.
char* PathJoin(const char* directory, const char* name);

// The first entry of `directory` (in the system's order) whose name from its last "."
// equals `extension` ("." + letters); copied to `name` (256 bytes).
int FindFileByExtension(const char* directory, const char* extension, char* name);

void InfTableClear(InfTable* table);  // all slots null, nothing freed
void InfTableFree(InfTable* table);   // frees every entry, all slots null
int InfParseLine(InfTable* table, const char* line);
int InfTableGet(const InfTable* table, const char* key, char* value);
int InfTableSet(InfTable* table, const char* key, const char* value);

// The station information file. `value` receives at most 255 characters (256 bytes).
int drvInfGet(const char* key, char* value);
// Replaces the value of an existing key; never adds a key. A value holding "=", "#", a
// carriage return or a line feed, or one that would make its line overflow, is refused.
int drvInfSet(const char* key, const char* value);

// The project information file of `project` (a single name below /usr/projects).
int drvProjectInfGet(const char* project, const char* key, char* value);
int drvProjectInfSet(const char* project, const char* key, const char* value);

// True for a name that is one path component: not empty, no "/", not "." or "..".
bool IsSinglePathComponent(const char* name);
// True for a path that stays below the directory it is relative to: not absolute and no
// ".." component. The project tree's paths come from the host.
bool IsContainedRelativePath(const char* path);
