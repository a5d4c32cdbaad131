#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/board.h"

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

TEST(Board, StationPathsMoveBelowTheRoot) {
    sim::Board board;
    board.set_root("/tmp/root");
    EXPECT_EQ(plat::station_path("/usr/vqs/vqs.inf"), "/tmp/root/usr/vqs/vqs.inf");
    EXPECT_EQ(plat::station_path("/usr/projects"), "/tmp/root/usr/projects");
    EXPECT_EQ(plat::station_path("/usr/vqsx"), "/usr/vqsx");
}

}  // namespace
