// Replacing a file without ever losing it: the new content goes to a temporary file in the
// target's directory, which is flushed to storage, renamed over the target and followed by
// the system-wide sync. Until commit() succeeds the target keeps its previous content (or
// stays absent); a DurableFile that is dropped or fails removes its temporary file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class DurableFile {
public:
    DurableFile() = default;
    ~DurableFile() { discard(); }
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Starts the replacement of `target` (a system path). The new file gets the target's
    // permissions when it exists, else those a newly created file gets. False on failure,
    // errno set.
    bool open(const std::string& target);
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

    const std::string& temp_path() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    Step failed_ = Step::none;
};

// The temporary file that DurableFile uses for `target`.
std::string DurableTempPath(const std::string& target);
