// Bring-up and tear-down of every device: the messages of a failed step, the order in
// which nodes are released, and tear-down after a partial bring-up or a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "drv/drv.h"
#include "tests/support/station_test.h"

namespace {

// Device nodes in bring-up order.
const std::vector<std::string> kNodes{"/dev/mem",         "/dev/ttyS1",   "/dev/vqs_usbd/0",
                                      "/dev/vqs_usbd/1",  "/dev/vqs_lcd", "/dev/vqs_keyled",
                                      "/dev/vqs_encoder", "/dev/vqs_fpga"};
// The order tear-down releases them in, each mapping before its node.
const std::vector<std::string> kRelease{
    "munmap /dev/vqs_fpga",  "close /dev/vqs_fpga",   "close /dev/vqs_encoder",
    "close /dev/vqs_keyled", "munmap /dev/vqs_lcd",   "close /dev/vqs_lcd",
    "close /dev/vqs_usbd/1", "close /dev/vqs_usbd/0", "close /dev/ttyS1",
    "munmap /dev/mem",       "close /dev/mem"};

class BringUp : public testsupport::StationBoardTest {
protected:
    // Builds strings in the form of the kRelease entries, such as "close /dev/ttyS1", in trace
    // order, so one comparison checks both which releases happened and their sequence. It reads
    // the whole trace, so a test that brings the station up twice would see both rounds.
    std::vector<std::string> releases() {
        std::vector<std::string> out;
        for (const auto& e : trace().events())
            if (e.what == "close" || e.what == "munmap") out.push_back(e.what + " " + e.source);
        return out;
    }
    // Asks each node for its own state instead of relying on the trace, and includes nodes that
    // were never opened.
    void expect_all_closed() {
        for (const auto& node : kNodes)
            EXPECT_FALSE(board().find(node)->is_open()) << node << " left open";
    }
};

TEST_F(BringUp, SucceedsAndTearsDownInItsOrder) {
    testsupport::CaptureOutput err(stderr);
    ASSERT_EQ(drvAllInit(), 0);
    for (const auto& node : kNodes) EXPECT_TRUE(board().find(node)->is_open()) << node;
    std::vector<std::string> opens;
    for (const auto& e : trace().events())
        if (e.what == "open") opens.push_back(e.source);
    // Equality over the whole list also rules out a node opened twice or an extra one.
    EXPECT_EQ(opens, kNodes);
    drvAllDeinit();
    EXPECT_EQ(releases(), kRelease);
    expect_all_closed();
    EXPECT_EQ(err.text(), "");
}

TEST_F(BringUp, TearDownTwiceDoesNothingTheSecondTime) {
    ASSERT_EQ(drvAllInit(), 0);
    drvAllDeinit();
    const size_t events = trace().events().size();
    // The clock is compared as well as the event count, to catch work that takes time but leaves
    // no event.
    const uint64_t t = now_ns();
    drvAllDeinit();
    EXPECT_EQ(trace().events().size(), events);
    EXPECT_EQ(now_ns(), t) << "the second tear-down touched the hardware";
    // And the station can come up again afterwards.
    ASSERT_EQ(drvAllInit(), 0);
}

TEST_F(BringUp, TearDownWithNothingUpIsHarmless) {
    drvAllDeinit();
    drvAllDeinit();
    EXPECT_TRUE(trace().events().empty());
}

// One row makes a single step fail. A node whose open fails isn't counted in opened, so
// kNodes[opened] is the failing node; one that fails in its map or ioctl is already open and is
// counted. For /dev/mem that gives 0 for the failed open and 1 for the failed map.
struct Failure {
    const char* name;
    enum Kind { Open, Map, Ioctl } kind;
    const char* node;
    int error;
    const char* message;
    size_t opened;  // nodes (in bring-up order) open when the step fails
};

class BringUpFails : public BringUp, public testing::WithParamInterface<Failure> {};

TEST_P(BringUpFails, ReportsTheStepAndReleasesWhatWasOpened) {
    const Failure& f = GetParam();
    auto& faults = board().faults();
    // Faults are keyed by node, so the steps before the chosen one succeed as usual.
    switch (f.kind) {
        case Failure::Open:
            faults.open_errno[f.node] = f.error;
            break;
        case Failure::Map:
            faults.map_errno[f.node] = f.error;
            break;
        case Failure::Ioctl:
            faults.ioctl_errno[f.node] = f.error;
            break;
    }
    std::string report;
    {
        testsupport::CaptureOutput err(stderr);
        EXPECT_EQ(drvAllInit(), -1);
        report = err.text();
    }
    // The text after the colon must belong to the injected error, so the errno of the failed step
    // has to survive until the message is printed.
    EXPECT_EQ(report, std::string(f.message) + ": " + std::strerror(f.error) + "\n");

    // Released: exactly the nodes that were open, in tear-down order.
    std::vector<std::string> open(kNodes.begin(), kNodes.begin() + static_cast<long>(f.opened));
    std::vector<std::string> expected;
    // Filtering kRelease keeps its order, so the expectation follows the full tear-down sequence.
    // In the LcdMap row five nodes are open: the FPGA, encoder and key entries drop out, as does
    // "munmap /dev/vqs_lcd" because that mapping never came about, leaving "close /dev/vqs_lcd" as
    // the first release.
    for (const auto& r : kRelease) {
        const std::string node = r.substr(r.find(' ') + 1);
        const bool was_open = std::find(open.begin(), open.end(), node) != open.end();
        const bool mapping_failed = f.kind == Failure::Map && node == f.node;
        if (was_open && !(r.rfind("munmap", 0) == 0 && mapping_failed)) expected.push_back(r);
    }
    // The test hasn't called drvAllDeinit() yet, so these releases must come from the failing
    // drvAllInit() itself.
    EXPECT_EQ(releases(), expected);
    expect_all_closed();
    // Starts at the first node that must not have been tried. After a failed open the failing node
    // is skipped, since its open was attempted: Usb0Open has opened 2 and starts at index 3,
    // /dev/vqs_usbd/1. For both FPGA rows the start is 8 and the loop checks nothing.
    for (size_t i = f.opened + (f.kind == Failure::Open ? 1 : 0); i < kNodes.size(); ++i)
        EXPECT_EQ(board().find(kNodes[i])->open_count(), 0)
            << kNodes[i] << " opened after the failure";

    // Nothing is left for a second tear-down.
    const size_t events = trace().events().size();
    drvAllDeinit();
    EXPECT_EQ(trace().events().size(), events);
}

// Steps of one device share a message, as do both USB nodes, so the errno and the release list
// tell such rows apart. The lambda turns the name field into the test's suffix, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachDevice, BringUpFails,
    testing::Values(
        Failure{"MemOpen", Failure::Open, "/dev/mem", EACCES, "drvAllInit() Fail...MemMap", 0},
        Failure{"MemMap", Failure::Map, "/dev/mem", EPERM, "drvAllInit() Fail...MemMap", 1},
        Failure{"UartOpen", Failure::Open, "/dev/ttyS1", ENOENT, "drvAllInit() Fail...UART", 1},
        Failure{"UartSettings", Failure::Ioctl, "/dev/ttyS1", EIO, "drvAllInit() Fail...UART", 2},
        Failure{"Usb0Open", Failure::Open, "/dev/vqs_usbd/0", ENODEV, "drvAllInit() Fail...USB", 2},
        Failure{"Usb1Open", Failure::Open, "/dev/vqs_usbd/1", EBUSY, "drvAllInit() Fail...USB", 3},
        Failure{"LcdOpen", Failure::Open, "/dev/vqs_lcd", ENOENT, "drvAllInit() Fail...LCD", 4},
        Failure{"LcdMap", Failure::Map, "/dev/vqs_lcd", ENOMEM, "drvAllInit() Fail...LCD", 5},
        Failure{"KeyLedOpen", Failure::Open, "/dev/vqs_keyled", ENXIO,
                "drvAllInit() Fail...KEY&LED", 5},
        Failure{"EncoderOpen", Failure::Open, "/dev/vqs_encoder", ENOENT,
                "drvAllInit() Fail...ENCODER", 6},
        Failure{"FpgaOpen", Failure::Open, "/dev/vqs_fpga", ENOENT, "drvAllInit() Fail...FPGA", 7},
        Failure{"FpgaMap", Failure::Map, "/dev/vqs_fpga", EINVAL, "drvAllInit() Fail...FPGA", 8}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
