// The simulated station of a fuzz process: one board and one station root, made once and
// handed to each input in the same state: every process-wide state reset, what peers left
// queued or scheduled dropped, the station tree as it was made (a station information
// file naming project P1, which has a display "pattern"), the devices up when asked for.
// Building a board and a tree per input would cost most of each run; the board keeps the
// paths of the station's file changes, and only those are put back. The console goes to
// /dev/null so that a run is not dominated by printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/station_board.h"
#include "tests/support/temp_dir.h"

namespace fuzzsupport {

class FuzzStation {
public:
    // What an input does to the station tree, and so what is restored after it.
    enum class Tree {
        kStation,  // only the station writes: what it changed is restored
        kHarness,  // the input also stages files of its own (stage())
        kOwnFile,  // the input writes and checks one file of its own: left as it is
    };
    struct Setup {
        bool devices_up = true;
        Tree tree = Tree::kStation;
    };
    // The station for the next input.
    static FuzzStation& Next(Setup setup);
    static FuzzStation& Next() { return Next(Setup{}); }

    sim::StationBoard& hw() { return hw_; }
    testsupport::TempDir& root() { return root_; }

    // Files of the tree by their path below the root; an entry without content is a folder.
    struct Entry {
        bool folder = false;
        std::string content;
        bool operator==(const Entry&) const = default;
    };
    using Files = std::map<std::string, Entry>;
    // Makes the harness files of this input (Tree::kHarness) these, beside the tree as it
    // was made: what the last input staged and this one does not is removed, what it staged
    // alike and the station left alone is kept, the rest is written.
    void stage(const Files& wanted);
    // Writes a file below the root with plain system calls (its folder must exist); false
    // when it could not be written whole.
    bool put(const std::string& relative, std::string_view content);

private:
    FuzzStation();
    ~FuzzStation();
    void renew(Setup setup);
    void make_tree();
    void restore_changed();
    void unstage(const std::string& relative);

    bool up_ = false;
    bool tree_made_ = false;
    Tree last_tree_ = Tree::kStation;
    Files tree_;     // the station tree as made
    Files staged_;   // the harness files on disk now
    testsupport::TempDir root_;
    sim::StationBoard hw_;
};

// The input cut into pieces at `separator`, at most `limit` of them.
std::vector<std::string> Split(std::string_view data, char separator, size_t limit);

// Cuts every run of decimal digits to its first four; the rest of the run becomes spaces.
// Zero bytes within a run are passed over (the serial line drops them).
// A host may ask for millions of samples or wait units, which the station then takes its
// time over, as it should; inputs that reach commands pass through this. `run` is the
// length of a run the bytes continue (pieces of one stream); the run at their end is
// returned.
size_t CapDigitRuns(std::string& bytes, size_t run = 0);

// Stops the fuzzer with a crash report when a property does not hold.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzzsupport
