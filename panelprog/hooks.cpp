// The panel hooks: display of stored patterns, the panel supply sequence, the interface and
// video timing, and the hooks this product leaves empty.
#include <cstdio>
#include <cstring>

#include "panelprog/panelprog.h"
#include "test_api.h"

namespace {

// Control lines of the panel's supplies and enables.
constexpr uint32_t kLine0200 = 0x0200;
constexpr uint32_t kLine0400 = 0x0400;
constexpr uint32_t kLine0800 = 0x0800;
constexpr uint32_t kLine1000 = 0x1000;
constexpr uint32_t kLine2000 = 0x2000;
constexpr uint32_t kLine4000 = 0x4000;

// The serial-bus pins (0x0170) and the supply lines (0xFE00) stay under software control.
constexpr uint32_t kSoftwareControlLines = 0xFF70;

bool is_display(const char* display) { return std::strcmp(display, pattern) == 0; }

}  // namespace

int8_t Display_Bitmap(const char* display, const char* bitmap) {
    if (Program_Aborted) return 0;
    if (!is_display(display)) {
        Display_Message("Unknown display or bitmap");
        return -1;
    }
    const int selected = Select_Ram_Bitmap(display, bitmap);
    if (selected <= -1) {
        Display_Message("Unknown bitmap in display_bitmap\n");
        return static_cast<int8_t>(selected);
    }
    Start_Bitmap();
    return 0;
}

void Init_Power(void) {
    ResetDigitalControl(kLine0400);
    Out_Dac(10, 0.0f);
    Out_Dac(3, 0.0f);
    Wait(500);
    Out_Dac(0, 0.0f);
    Out_Dac(2, 3.3f);
    Write_Cont(1);
    EnableInputControl(0);
    OutputDigitalControl(0);
    SelectDigitalSoftwareControl(0xFFFF, 0);
    Out_Dac(3, 0.52f);
    Out_Dac(10, 10.0f);
    Out_Dac(6, 16.0f);
    Wait(1000);
    SetDigitalControl(kLine0400);
    Wait(1000);
    Out_Dac(5, 6.7f);
    Out_Dac(7, -6.3f);
    Enable_Vlcd(1);
    Out_Dac(8, -7.0f);
    SetDigitalControl(kLine4000);
    Out_Dac(9, 7.5f);
    Enable_Votp(1);
    Pwm1(200, 100);
    Out_Dac(4, 18.0f);
    ResetDigitalControl(kLine1000);
    SetDigitalControl(kLine0200);
    SetDigitalControl(kLine0800);
    SetDigitalControl(kLine2000);
}

int8_t Init_Protocol(const char* display) {
    Initialise_Names();
    if (!is_display(display)) {
        Display_Message("Wrong Driver Name in Init_protocol\n");
        return -1;
    }
    Write_Data(1);
    EnableInputData(0);
    OutputDigitalData(0);
    SelectDigitalSoftwareControl(kSoftwareControlLines, 0);
    WriteFpgaReg(0x50, 9);
    WriteFpgaReg(0x5A, 3);
    SetFrequency(26360.0f);   // pixel clock, kHz: 832 x 528 at 60 frames per second
    WriteFpgaReg(0x5B, 800);  // active width
    WriteFpgaReg(0x5C, 480);  // active height
    WriteFpgaReg(0x5D, 832);  // total width
    WriteFpgaReg(0x5E, 528);  // total height
    WriteFpgaReg(0x5F, 8);
    WriteFpgaReg(0x60, 4);
    WriteFpgaReg(0x61, 8);
    WriteFpgaReg(0x62, 4);
    SelectDigitalSoftwareControl(kSoftwareControlLines, 0);
    return 0;
}

int8_t Init_Driver(const char* display) {
    if (!is_display(display)) {
        Display_Message("Wrong Driver Name in Init_Driver");
        return -1;
    }
    return 0;
}

void int2str(int32_t value, char* text) { std::snprintf(text, 12, "%d", static_cast<int>(value)); }

// Hooks with nothing to do for this product.
uint8_t Display_Unicolor(const char*, uint8_t, uint8_t, uint8_t) { return 0; }
void Inverse_Screen(int32_t) {}
void Set_GreyLevel(uint8_t) {}
void Set_GammaCurve(uint8_t) {}
void DMS_Image(uint8_t) {}
void Reset_Power(void) {}
void Backlight(int8_t) {}
uint8_t Open_Short_Test(void) { return 0; }
void Init_Module(void) {}
void Reset_Module(void) {}
int8_t Reset_Driver(const char*) { return 0; }
void Send_Command(int32_t) {}
void Send_Data(int32_t) {}
void Set_Vtrim(uint8_t) {}
uint8_t Misc4(uint8_t, int32_t, float, float) { return 0; }
int32_t SetTrimParameter(const char*, int32_t) { return 0; }
int32_t TrimElectrical(const char*, int32_t, int32_t, float, float) { return 0; }
int32_t FreezeTrimParameter(const char*, int32_t) { return 0; }
