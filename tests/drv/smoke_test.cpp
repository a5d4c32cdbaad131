/*
 * Exercises PWM, EEPROM, ADC, LCD and GPIO drivers once against the simulated board, comparing
 * what each call returns with what the simulated hardware saw.
 */
#include <gtest/gtest.h>

#include "drv/drv.h"
#include "sim/eeprom.h"
#include "sim/soc_adc.h"
#include "sim/soc_gpio.h"
#include "sim/soc_pwm.h"
#include "tests/support/station_test.h"

namespace {

class Smoke : public testsupport::StationTest {};

TEST_F(Smoke, DevicesWork) {
    EXPECT_EQ(drvPWMSet(0, 200, 50), 200u);
    auto out = hw().soc.pwm().output(0);
    EXPECT_EQ(out.kind, sim::SocPwm::Output::Pwm);
    EXPECT_NEAR(out.frequency_hz, 200.0, 0.01);
    EXPECT_NEAR(out.duty_percent, 50.0, 0.01);

    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i + 1);
    // Six bytes fit below 0x200 and fourteen follow, so the write must be split in two.
    EXPECT_EQ(drvEEPROMWrite(0x1FA, data, 20), 20);
    ASSERT_EQ(hw().soc.eeprom().page_writes().size(), 2u);
    uint8_t back[20] = {};
    EXPECT_EQ(drvEEPROMRead(0x1FA, back, 20), 20);
    EXPECT_EQ(0, memcmp(back, data, 20));

    // Bits 10 to 14 are set as noise; the driver must return just the low ten.
    hw().soc.adc().set_sample(3, 0x7C00 | 0x155);
    EXPECT_EQ(drvADCRead(3), 0x155);

    drvLCDSetCursor(2, 38);
    drvLCDPrintf("abcd");
    EXPECT_EQ(hw().lcd.row(2), std::string(38, ' ') + "ab");
    EXPECT_EQ(hw().lcd.row(3), "cd");

    drvGPIOSet(3, 0);
    EXPECT_EQ(hw().soc.gpio().level('D', 12), 0);
    EXPECT_EQ(drvGPIOGet(3), 0u);
}

}  // namespace
