// The station's switched supplies and auxiliary circuits on the SoC GPIO lines, the
// all-high start state of the digital lines, and the two PWM outputs.
#include "drv/drv.h"
#include "test_api.h"

namespace {
// GPIO line numbers of the station's pin table.
constexpr uint32_t kLineSpare = 0;
constexpr uint32_t kLineWriteCont = 1;  // 1 = the station drives the control lines
constexpr uint32_t kLineWriteData = 2;  // 1 = the station drives the data lines
constexpr uint32_t kLineVlcd = 3;       // active low
constexpr uint32_t kLineVlcdShort = 4;
constexpr uint32_t kLineVotp = 5;  // active low
constexpr uint32_t kLineIout1 = 6;
constexpr uint32_t kLineIout2 = 7;
constexpr uint32_t kLineOpenTest = 8;
constexpr uint32_t kLineBeeper = 9;  // active low

void set_bit0(uint32_t line, uint32_t v) { drvGPIOSet(line, v & 1u); }
void set_active_low(uint32_t line, uint8_t on) { drvGPIOSet(line, on != 0 ? 0 : 1); }

uint32_t pwm(uint32_t channel, uint32_t frequency, uint32_t duty) {
    uint32_t percent = duty & 0xFF;
    if (percent > 99) percent = 100;
    return drvPWMSet(channel, frequency, percent);
}
}  // namespace

void Write_Cont(int8_t v) { set_bit0(kLineWriteCont, static_cast<uint8_t>(v)); }
void Write_Data(int8_t v) { set_bit0(kLineWriteData, static_cast<uint8_t>(v)); }
void Set_Spare_Line(uint8_t v) { set_bit0(kLineSpare, v); }
void Enable_Iout1(uint8_t v) { set_bit0(kLineIout1, v); }
void Enable_Iout2(uint8_t v) { set_bit0(kLineIout2, v); }
void Enable_Open_Test(uint8_t v) { set_bit0(kLineOpenTest, v); }

void Enable_Vlcd(uint8_t on) { set_active_low(kLineVlcd, on); }
void Enable_Votp(uint8_t on) { set_active_low(kLineVotp, on); }
void Enable_Beeper(uint8_t on) { set_active_low(kLineBeeper, on); }

// Shorting switches VLCD off first; releasing the short leaves VLCD off.
void Short_Vlcd(uint8_t on) {
    if (on != 0) {
        drvGPIOSet(kLineVlcd, 1);
        drvGPIOSet(kLineVlcdShort, 1);
    } else {
        drvGPIOSet(kLineVlcdShort, 0);
    }
}

void Set_All_Digital_High(void) {
    OutputDigitalControl(0xFFFF);
    OutputDigitalData(0xFFFFFFFF);
    SelectDigitalSoftwareControl(0xFFFF, 0xFFFFFFFF);
    drvGPIOSet(kLineWriteCont, 1);
    drvGPIOSet(kLineWriteData, 1);
}

uint32_t Pwm1(uint32_t frequency, uint32_t duty) { return pwm(0, frequency, duty); }
uint32_t Pwm2(uint32_t frequency, uint32_t duty) { return pwm(1, frequency, duty); }
