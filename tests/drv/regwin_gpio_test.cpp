// Register window bounds and the GPIO lines, as the SoC model saw them.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "drv/drv.h"
#include "sim/soc_gpio.h"
#include "tests/support/station_test.h"

namespace {

using testsupport::StationBoardTest;
using testsupport::StationTest;

// Counts stores to modelled and unmodelled registers alike, from any source. A test that expects a
// refusal can then rely on the number staying the same whichever address the store would have
// reached.
size_t register_writes(sim::Trace& t) {
    size_t n = 0;
    for (const auto& e : t.events())
        if (e.what == "write" || e.what == "unmodelled-write") ++n;
    return n;
}

class RegisterWindow : public StationTest {};

TEST_F(RegisterWindow, MapsTheWholeWindowOfDevMemReadWriteSync) {
    const sim::Device* mem = board().find("/dev/mem");
    EXPECT_EQ(mem->last_open_flags(), O_RDWR | O_SYNC);
    const auto maps = trace().of("/dev/mem", "mmap");
    ASSERT_EQ(maps.size(), 1u);
    // Field a is the length and b the offset, so the window runs from 0x48000000 up to, but not
    // including, 0x5B000000.
    EXPECT_EQ(maps[0].a, 0x13000000u);
    EXPECT_EQ(maps[0].b, 0x48000000u);
}

TEST_F(RegisterWindow, SwapAndPeekRefuseAddressesOutsideTheWindowOrUnaligned) {
    struct Case {
        uint32_t address;
        bool accepted;
    };
    // Both edges are tried from each side: 0x5AFFFFFC is the last whole word, and 0x5B000000 is
    // already outside. Addresses inside the window that are not a multiple of 4 are refused as
    // well, not rounded down.
    const Case cases[] = {
        {0x47FFFFFC, false}, {0x48000000, true},  {0x48000002, false},
        {0x48000001, false}, {0x5AFFFFFC, true},  {0x5AFFFFFF, false},
        {0x5B000000, false}, {0xFFFFFFFC, false}, {0x00000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        const size_t before = register_writes(trace());
        const uint32_t old = drvRegSwap(c.address, 0x12345678);
        if (!c.accepted) {
            // All ones is the refusal value, but a register may hold it too, so the return value
            // alone proves little. The unchanged store count is the firmer evidence.
            EXPECT_EQ(old, 0xFFFFFFFFu);
            EXPECT_EQ(drvRegPeek(c.address), 0xFFFFFFFFu);
            EXPECT_EQ(register_writes(trace()), before) << "a refused swap wrote";
            continue;
        }
        EXPECT_EQ(register_writes(trace()), before + 1);
        const auto& last = trace().events().back();
        EXPECT_EQ(last.a, c.address);
        EXPECT_EQ(last.b, 0x12345678u);
    }
}

TEST_F(RegisterWindow, SwapReturnsTheOldValueAndStoresTheNewOne) {
    const uint32_t gpbcon = 0x56000010;
    drvRegWrite(gpbcon, 0x00000155);
    EXPECT_EQ(drvRegSwap(gpbcon, 0x000002AA), 0x155u);
    EXPECT_EQ(drvRegPeek(gpbcon), 0x2AAu);
    // Asks the SoC model directly, so the check does not depend on the driver's own read path.
    EXPECT_EQ(hw().soc.gpio().con('B'), 0x2AAu);
}

TEST_F(RegisterWindow, UnmodelledRegistersReadZeroAndAreRecorded) {
    EXPECT_EQ(drvRegPeek(0x4A000000), 0u);  // interrupt controller: not modelled
    drvRegWrite(0x4A000008, 7);
    const auto& u = hw().soc.unmodelled();
    // Exactly one read and one write are expected, which also means that bring-up itself touched
    // no unmodelled register.
    ASSERT_EQ(u.size(), 2u);
    EXPECT_FALSE(u[0].write);
    EXPECT_EQ(u[0].address, 0x4A000000u);
    EXPECT_TRUE(u[1].write);
    EXPECT_EQ(u[1].value, 7u);
    // The 7 stored above is only recorded, not kept, so reading the address back still gives 0.
    EXPECT_EQ(drvRegRead(0x4A000008), 0u);
}

// The pin table: line number -> port, pin, function at bring-up, idle level.
struct Line {
    char port;
    int pin;
    uint32_t function;
    int idle;
};
constexpr Line kLines[10] = {
    {'D', 8, 0, 1},  {'D', 10, 1, 1}, {'D', 11, 1, 1}, {'D', 12, 1, 1}, {'D', 13, 1, 0},
    {'D', 14, 1, 1}, {'D', 15, 1, 0}, {'C', 5, 1, 0},  {'C', 6, 1, 0},  {'E', 0, 1, 1},
};

class Gpio : public StationBoardTest {};

TEST_F(Gpio, BringUpSetsEachPinsFunctionAndKeepsTheOtherPins) {
    ASSERT_EQ(drvMemMapInit(), 0);
    // Every field set to 3 first: bring-up must clear a field before it sets the function.
    for (uint32_t con : {0x56000020u, 0x56000030u, 0x56000040u}) drvRegWrite(con, 0xFFFFFFFF);
    ASSERT_EQ(drvGPIOInit(), 0);
    auto& gpio = hw().soc.gpio();
    for (const Line& l : kLines) {
        SCOPED_TRACE(sim::SocGpio::pin_name(l.port, l.pin));
        EXPECT_EQ(gpio.function(l.port, l.pin), l.function);
    }
    // These pins are not in the table and must keep the 3 written beforehand; three of them are
    // direct neighbours of table pins. Pin E15 is later handed to the IIC controller, but not by
    // this function.
    EXPECT_EQ(gpio.function('D', 9), 3u);
    EXPECT_EQ(gpio.function('C', 4), 3u);
    EXPECT_EQ(gpio.function('E', 1), 3u);
    EXPECT_EQ(gpio.function('E', 15), 3u);
    drvAllDeinit();
}

class GpioUp : public StationTest {};

TEST_F(GpioUp, SetDrivesOnlyItsPinWithBitZeroOfTheLevel) {
    auto& gpio = hw().soc.gpio();
    drvGPIOIdle();
    for (uint32_t index = 1; index < 10; ++index) {
        const Line& l = kLines[index];
        SCOPED_TRACE(index);
        // Only bit 0 decides: 2 and 0xFFFFFFFE drive the pin low, though a test for "non-zero"
        // would drive it high.
        for (uint32_t level : {0u, 1u, 2u, 3u, 0xFFFFFFFEu}) {
            const uint32_t other_before = gpio.dat(l.port) & ~(1u << l.pin);
            drvGPIOSet(index, level);
            EXPECT_EQ(gpio.level(l.port, l.pin), static_cast<int>(level & 1));
            EXPECT_EQ(gpio.dat(l.port) & ~(1u << l.pin), other_before) << "other pins changed";
            EXPECT_EQ(drvGPIOGet(index), level & 1);
        }
    }
}

TEST_F(GpioUp, LineTenIsIgnoredAndReadsMinusOne) {
    const size_t before = register_writes(trace());
    drvGPIOSet(10, 1);
    drvGPIOSet(0xFFFFFFFF, 0);
    EXPECT_EQ(register_writes(trace()), before);
    EXPECT_EQ(drvGPIOGet(10), 0xFFFFFFFFu);
    // As a signed number this index is negative and would pass a "less than 10" check, so the
    // comparison has to be unsigned. The refusal value cannot be mistaken for a level, which is 0
    // or 1.
    EXPECT_EQ(drvGPIOGet(0x80000000u), 0xFFFFFFFFu);
}

TEST_F(GpioUp, IdleDrivesTheTableLevelsInIndexOrder) {
    auto& gpio = hw().soc.gpio();
    // Every line is first set to the opposite of its idle level. A pin already at its idle level
    // would produce no change event, and the order check below would miss it.
    for (uint32_t i = 0; i < 10; ++i) drvGPIOSet(i, kLines[i].idle ^ 1);
    trace().clear();
    drvGPIOIdle();
    for (uint32_t i = 1; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gpio.level(kLines[i].port, kLines[i].pin), kLines[i].idle);
    }
    // Output pins change level in table order.
    const auto levels = trace().of("pin", "level");
    std::vector<std::string> order;
    for (const auto& e : levels) order.push_back(e.data);
    // GPD8 is absent because it is an input: going idle does not change its level.
    EXPECT_EQ(order, (std::vector<std::string>{"GPD10", "GPD11", "GPD12", "GPD13", "GPD14", "GPD15",
                                               "GPC5", "GPC6", "GPE0"}));
}

TEST_F(GpioUp, TheInputLineReadsTheLevelFromOutside) {
    auto& gpio = hw().soc.gpio();
    gpio.set_input('D', 8, 0);
    EXPECT_EQ(drvGPIOGet(0), 0u);
    gpio.set_input('D', 8, 1);
    EXPECT_EQ(drvGPIOGet(0), 1u);
}

}  // namespace
