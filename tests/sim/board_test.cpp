/*
 * Checks the simulated board behind the station's platform calls: a test creates a sim::Board,
 * makes plat:: calls, and reads their effect back from the board's clock, counters and recorded
 * paths. Device nodes are added to the board, whereas file calls work on real files in a temporary
 * folder. Time is virtual and moves when a test advances the clock, spends time or runs a busy
 * loop, so expected times are exact. Faults must be set before the call that should meet them.
 */
#include "sim/board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

// The clock stands at 999 ns after the first step, which reaches nothing, at 2499 after the
// second, past both actions at 1000, and at 12499 after the third. Actions with equal times run in
// the order they were scheduled.
TEST(VirtualClock, RunsActionsInTimeOrderAsTimePasses) {
    sim::VirtualClock clock;
    std::vector<int> order;
    clock.at(3000, [&] { order.push_back(3); });
    clock.at(1000, [&] { order.push_back(1); });
    clock.at(1000, [&] { order.push_back(2); });
    clock.advance(999);
    EXPECT_TRUE(order.empty());
    clock.advance(1500);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    clock.advance(10000);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.now_ns(), 12499u);
}

TEST(VirtualClock, ActionsForThePastOrScheduledByActionsRunWhenAStepReachesThem) {
    sim::VirtualClock clock;
    std::vector<std::pair<int, uint64_t>> ran;  // action, station time it ran at
    const auto note = [&](int id) { ran.emplace_back(id, clock.now_ns()); };
    clock.advance(1000);
    clock.at(500, [&] { note(1); });  // already past: at the next step, at its own time
    // The overdue action sees 1000, the time this step starts from: the clock is not set back to
    // 500.
    clock.advance(1);
    EXPECT_EQ(ran, (std::vector<std::pair<int, uint64_t>>{{1, 1000}}));
    // An action that schedules one before the step's end, and one that spends time itself.
    clock.at(1100, [&] {
        note(2);
        clock.after(50, [&] { note(3); });
        clock.at(5000, [&] { note(5); });
    });
    // The 10 ns spent inside the action count towards the outer step and do not lengthen it: from
    // 1001 a step of 1000 ends at 2001, not 2011.
    clock.at(1200, [&] {
        note(4);
        clock.advance(10);
    });
    clock.advance(1000);
    EXPECT_EQ(ran, (std::vector<std::pair<int, uint64_t>>{{1, 1000}, {2, 1100}, {3, 1150}, {4, 1200}}));
    EXPECT_EQ(clock.now_ns(), 2001u);
    clock.advance(2998);
    EXPECT_EQ(ran.size(), 4u);
    clock.advance(1);
    EXPECT_EQ(ran.back(), (std::pair<int, uint64_t>{5, 5000}));
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(Board, BusyLoopOfOneWaitUnitIsOneMillisecond) {
    sim::Board board;
    plat::busy_loop(25344);
    EXPECT_EQ(board.clock().now_ns(), 1000000u);
    // A third of a unit is 333333 and a third ns. Cut to whole nanoseconds each time, the three
    // would add up to 999999, so the board has to carry the remainder from call to call.
    for (int i = 0; i < 3; ++i) plat::busy_loop(8448);  // a third of a unit, three times
    EXPECT_EQ(board.clock().now_ns(), 2000000u);
}

TEST(Board, InjectedOpenFaultFailsWithItsErrno) {
    sim::Board board;
    board.add<sim::Device>("/dev/thing");
    board.faults().open_errno["/dev/thing"] = ENOENT;
    errno = 0;
    EXPECT_EQ(plat::open("/dev/thing", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    board.faults().open_errno.clear();
    const int fd = plat::open("/dev/thing", 0);
    EXPECT_GE(fd, sim::Board::kFirstFd);
    EXPECT_TRUE(board.find("/dev/thing")->is_open());
    EXPECT_EQ(plat::close(fd), 0);
    EXPECT_FALSE(board.find("/dev/thing")->is_open());
}

TEST(Board, PowerCutFailsItsCallAndEveryLaterOneAndKeepsWhatReachedTheFile) {
    testsupport::TempDir root;
    sim::Board board;
    board.add<sim::Device>("/dev/thing");
    const int dir = plat::openat(AT_FDCWD, root.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const int device = plat::open("/dev/thing", O_RDWR);
    ASSERT_GE(device, sim::Board::kFirstFd);
    const uint64_t armed_at = board.seam_calls();
    // Counts from the moment it is set, not from the board's first call: the two opens above are
    // left out, and openat, write, fsync, write make four.
    board.faults().cut_at_call = 4;  // the second write below

    const int fd = plat::openat(dir, "f", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::write(fd, "abc", 3), 3);
    EXPECT_EQ(plat::fsync(fd), 0);
    EXPECT_FALSE(board.power_cut());
    errno = 0;
    EXPECT_EQ(plat::write(fd, "def", 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(board.power_cut());

    // Dead from here on, files and devices alike.
    const int syncs = board.sync_count();
    plat::sync();
    EXPECT_EQ(board.sync_count(), syncs);
    // The calls use descriptors opened before the cut, so EIO comes from the cut and not from a
    // bad descriptor. The fdopendir entry turns its null pointer into -1 to fit the shared check.
    const std::vector<std::pair<const char*, std::function<int()>>> later = {
        {"renameat", [&] { return plat::renameat(dir, "f", dir, "g"); }},
        {"unlinkat", [&] { return plat::unlinkat(dir, "f", 0); }},
        {"fchmod", [&] { return plat::fchmod(fd, 0600); }},
        {"openat", [&] { return plat::openat(dir, "h", O_WRONLY | O_CREAT, 0644); }},
        {"device write", [&] { return static_cast<int>(plat::write(device, "x", 1)); }},
        {"device ioctl", [&] { return plat::ioctl(device, 1, 0); }},
        {"fdopendir", [&] { return plat::fdopendir(dir) ? 0 : -1; }},
    };
    for (const auto& [name, call] : later) {
        errno = 0;
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(errno, EIO) << name;
    }
    // Close fails too, but the descriptors are gone all the same.
    EXPECT_EQ(plat::close(fd), -1);
    // Asks the system directly, past the board: -1 means the real descriptor was released even
    // though the close reported failure.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(plat::close(device), -1);
    EXPECT_FALSE(board.find("/dev/thing")->is_open());
    EXPECT_EQ(plat::close(dir), -1);
    // Four calls up to the cut, one sync, the seven in later and three closes make 15: calls that
    // fail after the cut are counted too.
    EXPECT_EQ(board.seam_calls() - armed_at, 4u + 1 + later.size() + 3);

    EXPECT_EQ(root.read("f"), "abc");
    EXPECT_FALSE(root.exists("g"));
    EXPECT_FALSE(root.exists("h"));
}

TEST(Board, CountsTheStationsCallsThatMayChangeFilesAndKeepsTheirPaths) {
    testsupport::TempDir root;
    root.write("d/f", "x");
    sim::Board board;
    board.track_changed_paths(true);
    const std::string dir = root / "d";
    // Opened past the board, so the board did not see which path dirfd stands for and still has to
    // name the files below it in full.
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    struct Step {
        const char* what;
        std::function<void()> call;
        uint64_t changes;
        std::vector<std::string> paths;  // below dir
    };
    // The steps build on one another and must keep their order: g is created, renamed to h, then
    // to i, has its mode changed and is removed. A call counts for what it may change, so O_CREAT
    // counts even with O_RDONLY, and so does an unlinkat that fails. A rename is one change with
    // two paths.
    const std::vector<Step> steps = {
        {"open to read", [&] { plat::close(plat::open((dir + "/f").c_str(), O_RDONLY)); }, 0, {}},
        {"openat to read",
         [&] { plat::close(plat::openat(AT_FDCWD, (dir + "/f").c_str(), O_RDONLY)); }, 0, {}},
        {"fstatat",
         [&] {
             struct stat st {};
             plat::fstatat(AT_FDCWD, dir.c_str(), &st, 0);
         },
         0, {}},
        {"open to write", [&] { plat::close(plat::open((dir + "/f").c_str(), O_WRONLY)); }, 1,
         {"f"}},
        {"openat to create, from a directory",
         [&] { plat::close(plat::openat(dirfd, "g", O_RDONLY | O_CREAT, 0644)); }, 1, {"g"}},
        {"mkdirat", [&] { plat::mkdirat(AT_FDCWD, (dir + "/s").c_str(), 0755); }, 1, {"s"}},
        {"renameat", [&] { plat::renameat(dirfd, "g", AT_FDCWD, (dir + "/h").c_str()); }, 1,
         {"g", "h"}},
        {"rename", [&] { plat::rename((dir + "/h").c_str(), (dir + "/i").c_str()); }, 1,
         {"h", "i"}},
        {"fchmod",
         [&] {
             const int fd = plat::open((dir + "/i").c_str(), O_RDONLY);
             plat::fchmod(fd, 0600);
             plat::close(fd);
         },
         1, {"i"}},
        {"unlinkat", [&] { plat::unlinkat(AT_FDCWD, (dir + "/i").c_str(), 0); }, 1, {"i"}},
        {"a failing unlinkat", [&] { plat::unlinkat(dirfd, "none", 0); }, 1, {"none"}},
    };
    for (const Step& step : steps) {
        const uint64_t before = board.file_changes();
        board.forget_changed_paths();
        step.call();
        EXPECT_EQ(board.file_changes() - before, step.changes) << step.what;
        std::vector<std::string> expected;
        for (const std::string& p : step.paths) expected.push_back(dir + "/" + p);
        EXPECT_EQ(board.changed_paths(), expected) << step.what;
        EXPECT_FALSE(board.changed_paths_overflowed()) << step.what;
    }
    ::close(dirfd);
}

// Descriptors the station opened through the board name their files by the path they were
// opened with, also after their descriptor number was used before or their folder moved.
TEST(Board, KeepsThePathsOfChangesThroughDescriptorsItOpened) {
    testsupport::TempDir root;
    root.write("d/f", "x");
    root.write("e/f", "x");
    sim::Board board;
    board.track_changed_paths(true);
    const std::string dir = root / "d";
    const int flags = O_RDONLY | O_DIRECTORY;
    int dirfd = -1;
    int sub = -1;
    struct Step {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> paths;  // below the root
    };
    // dirfd and sub pass from step to step, so the order matters. The folder's trailing "/./" is
    // dropped from recorded paths, yet a ".." in the name given to a call stays: s2/../none is not
    // resolved.
    const std::vector<Step> steps = {
        {"a folder opened with a trailing slash",
         [&] {
             dirfd = plat::openat(AT_FDCWD, (dir + "/./").c_str(), flags, 0);
             plat::close(plat::openat(dirfd, "g", O_WRONLY | O_CREAT, 0644));
         },
         {"d/g"}},
        {"a file created below it, its mode changed by descriptor",
         [&] {
             // Two changes of one file, the creating open and the fchmod, so its path is listed
             // twice: repeats are not merged.
             const int fd = plat::openat(dirfd, "t", O_WRONLY | O_CREAT, 0644);
             plat::fchmod(fd, 0600);
             plat::close(fd);
         },
         {"d/t", "d/t"}},
        {"a folder opened from a folder",
         [&] {
             plat::mkdirat(dirfd, "s", 0755);
             sub = plat::openat(dirfd, "s", flags, 0);
             plat::unlinkat(sub, "none", 0);
         },
         {"d/s", "d/s/none"}},
        {"the folder renamed while open",
         [&] {
             // sub was opened as d/s. After the rename, the folder made through it must be
             // recorded below d/s2, where it really lands; the exists() check after the loop
             // confirms that.
             plat::renameat(dirfd, "s", dirfd, "s2");
             plat::mkdirat(sub, "n", 0755);
         },
         {"d/s", "d/s2", "d/s2/n"}},
        {"a path with .. through a folder",
         [&] { plat::unlinkat(dirfd, "s2/../none", 0); },
         {"d/s2/../none"}},
        {"a descriptor number used again for another folder",
         [&] {
             // The system hands out the lowest free descriptor number, so the next openat is
             // likely to get one of these two. A path still remembered for the old number would
             // then give a wrong name.
             plat::close(sub);
             plat::close(dirfd);
             dirfd = plat::openat(AT_FDCWD, (root / "e").c_str(), flags, 0);
             plat::unlinkat(dirfd, "none", 0);
         },
         {"e/none"}},
    };
    for (const Step& step : steps) {
        board.forget_changed_paths();
        step.call();
        std::vector<std::string> expected;
        for (const std::string& p : step.paths) expected.push_back(root / p);
        EXPECT_EQ(board.changed_paths(), expected) << step.what;
    }
    EXPECT_TRUE(root.exists("d/s2/n"));
    // An injected fault of a file reached through such a descriptor.
    board.faults().file_errno[root / "e/f"] = EACCES;
    struct stat st {};
    errno = 0;
    EXPECT_EQ(plat::fstatat(dirfd, "f", &st, 0), -1);
    EXPECT_EQ(errno, EACCES);
    plat::close(dirfd);
}

// A node among others closed: the others keep answering, its descriptor is gone.
TEST(Board, ClosingOneNodeLeavesTheOthersOpenDescriptorsAlone) {
    // Answers a read with its own path, so the text read through a descriptor shows which node the
    // board took it to.
    class Named : public sim::Device {
    public:
        using sim::Device::Device;
        ssize_t read(void* buf, size_t count) override {
            const size_t n = std::min(count, path().size());
            std::copy_n(path().begin(), n, static_cast<char*>(buf));
            return static_cast<ssize_t>(n);
        }
    };
    sim::Board board;
    for (const char* path : {"/dev/a", "/dev/b", "/dev/c"}) board.add<Named>(path);
    const auto name_of = [](int fd) {
        char text[16] = {};
        const ssize_t n = plat::read(fd, text, sizeof text);
        return n < 0 ? std::string("failed") : std::string(text, static_cast<size_t>(n));
    };
    const int a = plat::open("/dev/a", O_RDWR);
    const int b = plat::open("/dev/b", O_RDWR);
    const int c = plat::open("/dev/c", O_RDWR);
    EXPECT_EQ(name_of(b), "/dev/b");
    EXPECT_EQ(plat::close(b), 0);
    EXPECT_EQ(name_of(c), "/dev/c");
    EXPECT_EQ(name_of(a), "/dev/a");
    errno = 0;
    EXPECT_EQ(plat::ioctl(b, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    const int b2 = plat::open("/dev/b", O_RDWR);
    // The reopened node gets a new number, so a caller still holding the old b does not reach the
    // new opening by mistake.
    EXPECT_NE(b2, b);
    EXPECT_EQ(name_of(b2), "/dev/b");
    EXPECT_EQ(name_of(a), "/dev/a");
    for (int fd : {a, c, b2}) EXPECT_EQ(plat::close(fd), 0);
    for (const char* path : {"/dev/a", "/dev/b", "/dev/c"}) EXPECT_FALSE(board.find(path)->is_open());
}

TEST(Board, KeepsABoundedNumberOfChangedPathsAndTellsWhenItDroppedSome) {
    testsupport::TempDir root;
    sim::Board board;
    const std::string dir = root.path();
    plat::mkdirat(AT_FDCWD, (dir + "/untracked").c_str(), 0755);
    EXPECT_TRUE(board.changed_paths().empty());
    board.track_changed_paths(true);
    // With <= this makes one call more than the limit. The targets do not exist, but failed calls
    // are recorded too; the list stops at kChangedPathsKept and the flag tells that something was
    // dropped.
    for (size_t i = 0; i <= sim::Board::kChangedPathsKept; ++i)
        plat::unlinkat(AT_FDCWD, (dir + "/none" + std::to_string(i)).c_str(), 0);
    EXPECT_EQ(board.changed_paths().size(), sim::Board::kChangedPathsKept);
    EXPECT_TRUE(board.changed_paths_overflowed());
    board.forget_changed_paths();
    EXPECT_TRUE(board.changed_paths().empty());
    EXPECT_FALSE(board.changed_paths_overflowed());
}

TEST(Board, StationPathsMoveBelowTheRoot) {
    sim::Board board;
    board.set_root("/tmp/root");
    EXPECT_EQ(plat::station_path("/usr/vqs/vqs.inf"), "/tmp/root/usr/vqs/vqs.inf");
    EXPECT_EQ(plat::station_path("/usr/projects"), "/tmp/root/usr/projects");
    // Begins with the same letters as /usr/vqs but is another folder, so it is left as it is: the
    // match has to end at a whole path component.
    EXPECT_EQ(plat::station_path("/usr/vqsx"), "/usr/vqsx");
}

// A paced ticker on a board in virtual time, its pump recording when it ran.
class PacedTickerTest : public ::testing::Test {
protected:
    static constexpr sim::PacedTicker::Pacing kPacing{100000, 800000, 1000000};
    static constexpr uint64_t kStepNs = 10000;

    sim::Board board;
    std::vector<uint64_t> pumps;
    // Asked at each pump whether data moved. It and pumps are declared before the ticker, as
    // members are initialised in that order and the ticker's callback uses both.
    std::function<bool()> moves = [] { return false; };
    sim::PacedTicker& ticker = board.add_ticker(kPacing, [this] {
        pumps.push_back(board.clock().now_ns());
        return moves();
    });

    void run_for(uint64_t ns) {
        for (uint64_t spent = 0; spent < ns; spent += kStepNs) board.spend_ns(kStepNs);
    }
    std::vector<uint64_t> gaps_from(size_t first) const {
        std::vector<uint64_t> gaps;
        for (size_t i = first + 1; i < pumps.size(); ++i) gaps.push_back(pumps[i] - pumps[i - 1]);
        return gaps;
    }
};

TEST_F(PacedTickerTest, PumpsAtTheShortestIntervalWhileDataMoves) {
    moves = [] { return true; };
    run_for(5000000);
    // 5000000 ns at one pump per 100000 ns gives 50. Without this floor a ticker that never pumped
    // would get through the loop below, which would have no gaps to check.
    ASSERT_GE(pumps.size(), 50u);
    for (uint64_t gap : gaps_from(0)) EXPECT_EQ(gap, kPacing.min_interval_ns);
    EXPECT_EQ(ticker.interval_ns(), kPacing.min_interval_ns);
}

TEST_F(PacedTickerTest, BacksOffByDoublingAfterAQuietStretchUpToTheLongest) {
    run_for(10000000);
    const std::vector<uint64_t> gaps = gaps_from(0);
    ASSERT_GE(gaps.size(), 15u);
    // Quiet for the stretch: still the shortest interval; then doubling, then the longest.
    size_t i = 0;
    // gaps[i] follows pump i, so it is the interval chosen at that pump. i carries on into the
    // next loop, where the backing off begins.
    for (; pumps[i] < kPacing.quiet_stretch_ns; ++i)
        EXPECT_EQ(gaps[i], kPacing.min_interval_ns) << i;
    EXPECT_EQ(i, kPacing.quiet_stretch_ns / kPacing.min_interval_ns);
    // Expects 200000, 400000 and 800000, then the longest interval, because the next doubling to
    // 1600000 is above it.
    for (uint64_t expected = 2 * kPacing.min_interval_ns; i < gaps.size(); ++i) {
        EXPECT_EQ(gaps[i], expected) << i;
        expected = std::min(expected * 2, kPacing.max_interval_ns);
    }
    EXPECT_EQ(ticker.interval_ns(), kPacing.max_interval_ns);
}

TEST_F(PacedTickerTest, TrafficOrAWakeBringsTheShortestIntervalBackAtOnce) {
    struct Case {
        const char* name;
        bool by_wake;
    };
    for (const Case c : {Case{"a pump that moved data", false}, Case{"a wake", true}}) {
        moves = [] { return false; };
        run_for(10000000);
        ASSERT_EQ(ticker.interval_ns(), kPacing.max_interval_ns) << c.name;
        run_for(kPacing.max_interval_ns / 2);
        const size_t before = pumps.size();
        const uint64_t from = board.clock().now_ns();
        // exchange() returns true once and false from then on, so a single pump reports data and
        // the quiet stretch starts right after it.
        bool once = true;
        if (c.by_wake)
            ticker.wake();
        else
            moves = [&once] { return std::exchange(once, false); };
        run_for(kPacing.max_interval_ns + kPacing.quiet_stretch_ns);
        ASSERT_GT(pumps.size(), before + 2) << c.name;
        // A wake pumps within the shortest interval; traffic is seen at the next pump.
        EXPECT_LE(pumps[before] - from,
                  c.by_wake ? kPacing.min_interval_ns : kPacing.max_interval_ns)
            << c.name;
        // From then on the shortest interval, for a quiet stretch.
        const uint64_t traffic_ns = c.by_wake ? from : pumps[before];
        size_t checked = 0;
        // The stretch counts from the wake itself, or from the pump that saw the data. The
        // condition looks at the previous pump's time, since that is where the gap under test
        // begins.
        for (size_t k = before + 1;
             k < pumps.size() && pumps[k - 1] < traffic_ns + kPacing.quiet_stretch_ns;
             ++k, ++checked)
            EXPECT_EQ(pumps[k] - pumps[k - 1], kPacing.min_interval_ns) << c.name << " " << k;
        EXPECT_GE(checked, 5u) << c.name;
        // In the traffic case moves still holds a reference to once, which ends with this round,
        // so it is replaced before the round is over.
        moves = [] { return false; };
    }
}

}  // namespace
