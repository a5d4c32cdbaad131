#include "fuzz/fuzz_station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "drv/drv.h"
#include "tests/support/station_test.h"

namespace fuzzsupport {

namespace {

void console_to_null() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        std::fflush(stdout);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

// Long enough for anything a peer scheduled: meter answers, conversions, frames.
constexpr uint64_t kDrainStepNs = 100ull * 1000000000ull;
constexpr int kDrainSteps = 64;
constexpr uint64_t kUploadHostStaysNs = 1000000;

}  // namespace

FuzzStation::FuzzStation() {
    hw_.board.set_root(root_.path());
    // Nothing reads the records; they would only grow with long commands.
    hw_.board.trace().set_keep(false);
    hw_.board.set_history_limit(1024);
    // The display folders here hold small pictures; a full reserve would only be poisoned
    // and cleared again by the address sanitizer.
    hw_.fpga.picture_memory_reserve_words = 1u << 16;
    // A quick converter: a host may ask for thousands of samples, each polled until it is
    // done; the station's polling is the same at any conversion time. Between one and two
    // bus cycles: the first poll finds the conversion running, the second finds it done.
    hw_.analog.conversion_ns = 100;
    tree_ = {
        {"usr", {true, {}}},
        {"usr/vqs", {true, {}}},
        {"usr/vqs/vqs.inf", {false, "[currentproject] = P1\n[main12nc] = 9322 000 00001\n"}},
        {"usr/projects", {true, {}}},
        {"usr/projects/P1", {true, {}}},
        {"usr/projects/P1/p1.inf", {false, "[remark] = fuzz\n"}},
        {"usr/projects/P1/pattern", {true, {}}},
        {"usr/projects/P1/pattern/a.bmp", {false, std::string(64, '\x11')}},
    };
}

FuzzStation& FuzzStation::Next(Setup setup) {
    static FuzzStation* station = nullptr;
    if (!station) {
        console_to_null();
        testsupport::ResetRuntimeState();
        station = new FuzzStation();
        // At the fuzzer's normal end the devices go down and the tree is removed.
        std::atexit([] {
            delete station;
            station = nullptr;
        });
    }
    station->renew(setup);
    return *station;
}

FuzzStation::~FuzzStation() {
    if (up_) drvAllDeinit();
}

void FuzzStation::renew(Setup setup) {
    if (up_) drvAllDeinit();
    up_ = false;
    // What the last input left on its way in: scheduled arrivals and completions run
    // now, into queues that are then emptied.
    for (int i = 0; i < kDrainSteps && hw_.clock().pending() > 0; ++i)
        hw_.clock().advance(kDrainStepNs);
    if (hw_.clock().pending() > 0) Fail("the board keeps scheduling actions");
    for (sim::UsbEndpointModel* endpoint : {&hw_.usb0, &hw_.usb1}) {
        endpoint->drop_queued();
        endpoint->set_host_connected(true);
        (void)endpoint->take_output();
    }
    // The upload endpoint's host leaves a millisecond into the input unless the input
    // streams there itself: an upload a command starts with nothing behind it waits a few
    // pauses and fails, where a silent host would keep it polling for the whole pause bound
    // (tens of thousands of empty reads; the bound itself is in the suite).
    hw_.clock().after(kUploadHostStaysNs, [this] { hw_.usb1.set_host_connected(false); });
    hw_.serial.drop_received();
    (void)hw_.serial.take_tx();
    hw_.faults() = sim::Faults{};
    hw_.fpga.picture_memory().clear();
    testsupport::ResetRuntimeState();
    if (!tree_made_ || hw_.board.changed_paths_overflowed() ||
        (last_tree_ == Tree::kOwnFile && setup.tree != Tree::kOwnFile)) {
        make_tree();
    } else if (setup.tree != Tree::kOwnFile) {
        restore_changed();
    }
    hw_.board.forget_changed_paths();
    // An input that keeps its own file needs no paths (each costs a look at /proc).
    hw_.board.track_changed_paths(setup.tree != Tree::kOwnFile);
    last_tree_ = setup.tree;
    if (setup.devices_up) {
        if (drvAllInit() != 0) Fail("bring-up on the simulated board failed");
        up_ = true;
    }
}

void FuzzStation::make_tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_ / "usr", ignored);
    for (const auto& [path, entry] : tree_) {
        if (entry.folder) {
            ::mkdir((root_ / path).c_str(), 0755);
        } else {
            put(path, entry.content);
        }
    }
    staged_.clear();
    tree_made_ = true;
}

namespace {

// Whether `path` is `folder` or lies below it.
bool within(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

namespace {

// A path below the root as given, or its normal form where it has "." or ".." parts or
// doubled slashes (the normal form costs allocations the plain paths need not pay).
std::string normal_relative(std::string_view path) {
    const bool plain = !path.empty() && path.front() != '.' && path.back() != '/' &&
                       path.find("//") == std::string_view::npos &&
                       path.find("/.") == std::string_view::npos;
    if (plain) return std::string(path);
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

void FuzzStation::restore_changed() {
    // Below every path the station changed, the tree is made as it was: what the tree does
    // not have is removed, what it has is written again (a folder renamed or removed comes
    // back whole). Harness files there are forgotten and staged again by their input.
    const std::string prefix = root_.path() + "/";
    std::set<std::string> changed;
    for (const std::string& full : hw_.board.changed_paths()) {
        if (full.compare(0, prefix.size(), prefix) != 0) continue;  // not the station's tree
        const std::string relative = normal_relative(std::string_view(full).substr(prefix.size()));
        if (relative.empty() || relative == "." || relative.compare(0, 2, "..") == 0) {
            make_tree();
            return;
        }
        changed.insert(relative);
    }
    for (const std::string& relative : changed) {
        unstage(relative);
        const std::string full = root_ / relative;
        auto it = tree_.lower_bound(relative);
        const bool tree_file = it != tree_.end() && it->first == relative && !it->second.folder;
        // The common cases in place: a file of the tree rewritten (not through a link: put
        // never follows one), a file the tree lacks removed; anything else goes whole.
        if (tree_file && put(relative, it->second.content)) continue;
        const bool in_tree = it != tree_.end() && within(it->first, relative);
        if (!in_tree && (::unlink(full.c_str()) == 0 || errno == ENOENT)) continue;
        std::error_code ignored;
        std::filesystem::remove_all(full, ignored);
        for (; it != tree_.end() && within(it->first, relative); ++it) {
            if (it->second.folder) {
                ::mkdir((root_ / it->first).c_str(), 0755);
            } else {
                put(it->first, it->second.content);
            }
        }
    }
}

void FuzzStation::unstage(const std::string& relative) {
    for (auto it = staged_.lower_bound(relative); it != staged_.end() && within(it->first, relative);)
        it = staged_.erase(it);
}

void FuzzStation::stage(const Files& wanted) {
    for (auto it = staged_.begin(); it != staged_.end();) {
        const auto want = wanted.find(it->first);
        if (want != wanted.end() && want->second == it->second) {
            ++it;
            continue;
        }
        const std::string path = it->first;
        std::error_code ignored;
        std::filesystem::remove_all(root_ / path, ignored);
        unstage(path);
        // A harness file in the place of a tree file: the tree's comes back.
        if (const auto original = tree_.find(path); original != tree_.end())
            put(path, original->second.content);
        it = staged_.upper_bound(path);
    }
    for (const auto& [path, entry] : wanted) {
        if (staged_.count(path)) continue;
        // Tree folders stay; a tree file may be replaced by a harness file, not a folder.
        if (const auto original = tree_.find(path);
            original != tree_.end() && (original->second.folder || entry.folder))
            continue;
        if (entry.folder) {
            if (::mkdir((root_ / path).c_str(), 0755) != 0) continue;
        } else if (!put(path, entry.content)) {
            continue;
        }
        staged_[path] = entry;
    }
}

bool FuzzStation::put(const std::string& relative, std::string_view content) {
    const int fd =
        ::open((root_ / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool whole = true;
    for (size_t at = 0; at < content.size();) {
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        if (n <= 0) {
            whole = false;
            break;
        }
        at += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && whole;
}

std::vector<std::string> Split(std::string_view data, char separator, size_t limit) {
    std::vector<std::string> pieces;
    while (!data.empty() && pieces.size() < limit) {
        const size_t end = data.find(separator);
        pieces.emplace_back(data.substr(0, end));
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
    }
    return pieces;
}

size_t CapDigitRuns(std::string& bytes, size_t run) {
    for (char& c : bytes) {
        // The serial line drops zero bytes, so they join the digits on either side.
        if (c == '\0') continue;
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 4) c = ' ';
    }
    return run;
}

void Fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport
