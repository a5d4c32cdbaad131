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

TEST(Board, BusyLoopOfOneWaitUnitIsOneMillisecond) {
    sim::Board board;
    plat::busy_loop(25344);
    EXPECT_EQ(board.clock().now_ns(), 1000000u);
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
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(plat::close(device), -1);
    EXPECT_FALSE(board.find("/dev/thing")->is_open());
    EXPECT_EQ(plat::close(dir), -1);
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
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    struct Step {
        const char* what;
        std::function<void()> call;
        uint64_t changes;
        std::vector<std::string> paths;  // below dir
    };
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

TEST(Board, KeepsABoundedNumberOfChangedPathsAndTellsWhenItDroppedSome) {
    testsupport::TempDir root;
    sim::Board board;
    const std::string dir = root.path();
    plat::mkdirat(AT_FDCWD, (dir + "/untracked").c_str(), 0755);
    EXPECT_TRUE(board.changed_paths().empty());
    board.track_changed_paths(true);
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
    EXPECT_EQ(plat::station_path("/usr/vqsx"), "/usr/vqsx");
}

// A paced ticker on a board in virtual time, its pump recording when it ran.
class PacedTickerTest : public ::testing::Test {
protected:
    static constexpr sim::PacedTicker::Pacing kPacing{100000, 800000, 1000000};
    static constexpr uint64_t kStepNs = 10000;

    sim::Board board;
    std::vector<uint64_t> pumps;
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
    for (; pumps[i] < kPacing.quiet_stretch_ns; ++i)
        EXPECT_EQ(gaps[i], kPacing.min_interval_ns) << i;
    EXPECT_EQ(i, kPacing.quiet_stretch_ns / kPacing.min_interval_ns);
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
        for (size_t k = before + 1;
             k < pumps.size() && pumps[k - 1] < traffic_ns + kPacing.quiet_stretch_ns;
             ++k, ++checked)
            EXPECT_EQ(pumps[k] - pumps[k - 1], kPacing.min_interval_ns) << c.name << " " << k;
        EXPECT_GE(checked, 5u) << c.name;
        moves = [] { return false; };
    }
}

}  // namespace
