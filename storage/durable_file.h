// Replacing a file without ever losing it: the new content goes to a temporary file in the
// target's directory, which is flushed to storage, renamed over the target and followed by
// the system-wide sync. Until commit() succeeds the target keeps its previous content (or
// stays absent); a DurableFile that is dropped or fails removes its temporary file.
//
// The temporary file is a hidden sibling with a name of its own, created exclusively:
// ".<name>,XXXXXX.tmp" (XXXXXX letters and digits). The comma keeps it apart from every
// name a host can give a file (a command argument ends at a comma), so it never collides
// with a file of the project, and the tree can tell leftovers of an interrupted write.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "storage/tree_fd.h"

class DurableFile {
public:
    DurableFile() = default;
    ~DurableFile() { discard(); }
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Starts the replacement of `target` (a system path). The new file gets the target's
    // permissions when it exists, else those a newly created file gets. A directory, a name
    // the file system cannot hold, or a target the station may not write (no write
    // permission for anyone) is refused before anything is created. False on failure,
    // errno set.
    bool open(const std::string& target);
    // The same for the entry `name` of the open directory `dir` (the descriptor is
    // duplicated; the caller keeps its own). A symbolic link named `name` is replaced, never
    // written through.
    bool open_at(int dir, const std::string& name);
    bool set_mode(mode_t mode);
    // Writes all `count` bytes or fails (errno set).
    bool write(const void* bytes, size_t count);
    bool write(const std::string& text) { return write(text.data(), text.size()); }

    // The steps of commit(), in order; the one that failed is kept in failed_step().
    enum class Step { none, fsync, close, rename };
    // Flushes the new content to storage and puts it in the target's place, then syncs.
    bool commit();
    Step failed_step() const { return failed_; }

    // Drops the new content; the target stays as it was.
    void discard();

    // The temporary file's name in the target's directory (empty when none is open).
    const std::string& temp_name() const { return temp_; }

private:
    UniqueFd dir_;
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    Step failed_ = Step::none;
};

// True for a name of the form DurableFile gives its temporary files.
bool IsDurableTempName(const char* name);

// Removes the temporary files that interrupted rewrites left in the open directory `dir`.
// Returns the number removed, or -1 when the directory cannot be read.
int RemoveDurableLeftovers(int dir);

// The same in the station's own directory (/usr/vqs: the station information and
// calibration files), as the station starts.
int drvRemoveStationLeftovers(void);

// The same in every directory of the project tree (/usr/projects, every project and every
// folder below it, links never followed), as the station starts: an upload cut off in any
// project, current or not, leaves nothing a listing, a size or the loader would count.
// Returns the number removed, or -1 when a directory of the tree cannot be read (the rest
// is still cleaned).
int drvRemoveProjectLeftovers(void);
