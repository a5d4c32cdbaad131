// The device operations a test program reaches through test_api.h alone: this file sees
// no other station header, so it links only if every declaration there matches its
// definition, and each call must reach its device on the simulated board.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/eeprom.h"
#include "sim/soc_adc.h"
#include "sim/soc_gpio.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

class PublicHeader : public testsupport::StationTest {};

TEST_F(PublicHeader, RegistersAndGpioLines) {
    // The bounded register pair refuses what lies outside the window or is unaligned.
    EXPECT_EQ(drvRegPeek(0x5B000000), 0xFFFFFFFFu);
    EXPECT_EQ(drvRegPeek(0x48000002), 0xFFFFFFFFu);
    EXPECT_EQ(drvRegSwap(0x5B000000, 1), 0xFFFFFFFFu);
    // GPDDAT (0x56000034) holds the station's port D lines: swap returns the old value.
    const uint32_t before = drvRegPeek(0x56000034);
    EXPECT_EQ(drvRegSwap(0x56000034, before ^ (1u << 10)), before);
    EXPECT_EQ(drvGPIOGet(1), ((before >> 10) & 1u) ^ 1u);  // line 1 is GPD10
    EXPECT_EQ(drvGPIOGet(10), 0xFFFFFFFFu);

    Enable_Iout1(1);
    Enable_Vlcd(1);
    drvGPIOIdle();
    // Idle levels: VLCD off (line 3 high), current output 1 off (line 6 low).
    EXPECT_EQ(drvGPIOGet(3), 1u);
    EXPECT_EQ(drvGPIOGet(6), 0u);
    EXPECT_EQ(hw().soc.gpio().level('D', 12), 1);
    EXPECT_EQ(hw().soc.gpio().level('D', 15), 0);
}

TEST_F(PublicHeader, IicEepromAndSocAdc) {
    std::array<uint8_t, 20> written{};
    for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(0x30 + i);
    EXPECT_EQ(drvEEPROMWrite(0x1FA, written.data(), 20), 20);
    EXPECT_EQ(hw().soc.eeprom().at(0x1FA), 0x30);
    EXPECT_EQ(hw().soc.eeprom().at(0x20D), 0x43);
    std::array<uint8_t, 20> read{};
    EXPECT_EQ(drvEEPROMRead(0x1FA, read.data(), 20), 20);
    EXPECT_EQ(read, written);
    // A plain IIC transfer to the EEPROM's address.
    const uint8_t address[] = {0x00};
    EXPECT_EQ(drvIICWrite(0x50, address, 1), 1);
    uint8_t byte[1] = {};
    EXPECT_EQ(drvIICRead(0x50, byte, 1), 1);

    hw().soc.adc().set_sample(5, 700);
    EXPECT_EQ(drvADCRead(5), 700);
    EXPECT_EQ(drvADCRead(8), -1);
}

TEST_F(PublicHeader, FrameBufferKnobAndSerialLine) {
    // Red and white, as the display's RRRGGGBB bytes, from pixel (318, 0) on: the third
    // wraps to the start of line 1.
    const uint32_t colours[] = {0x0000FF, 0xFFFFFF, 0x0000FF};
    drvLCDPutPixels(318, colours, 3);
    EXPECT_EQ(hw().lcd.pixel(318, 0), 0xE0);
    EXPECT_EQ(hw().lcd.pixel(319, 0), 0xFF);
    EXPECT_EQ(hw().lcd.pixel(0, 1), 0xE0);

    ASSERT_EQ(Init_Panel_Pot(-3, 9, 4), 0);
    int32_t minimum = 0, maximum = 0, value = 0;
    EXPECT_EQ(drvEncoderGetRange(&minimum, &maximum, &value), 0);
    EXPECT_EQ(std::vector<int32_t>({minimum, maximum, value}), std::vector<int32_t>({-3, 9, 4}));
    EXPECT_EQ(drvEncoderGetRange(nullptr, &maximum, nullptr), 0);

    const std::string text = "status 1\n";
    EXPECT_EQ(drvUARTSend(text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    EXPECT_EQ(hw().serial.tx(), text);
}

}  // namespace
