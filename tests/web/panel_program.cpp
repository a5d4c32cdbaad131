// The test program of the front panel's browser test: each run shows a line, powers the
// panel and shows a picture of the demo project on it, lights lamps 1 and 2, and sends the
// product's kind of notifications on the serial line (a start tag, a flicker value whose
// bytes go one call each, a status), so that the page has every kind of thing to show.
#include <cstring>

#include "test_api.h"

char Project[] = "Panel";
char Program_9nc[] = "0000000001";
char Program[] = "Front panel test";
char Author[] = "Station";
char Update_date[] = "20261218";

namespace {

int runs = 0;

void send_text(const char* text) { drvUARTSend(text, static_cast<int>(std::strlen(text))); }

void send_value(const char* tag, float value) {
    send_text(tag);
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);  // little-endian on every station target
    for (unsigned char b : bytes) drvUARTSend(&b, 1);
}

}  // namespace

void TestProgram(void) {
    ++runs;
    Display_Message("Front panel run\n");
    Enable_Vlcd(1);
    if (Select_Ram_Bitmap("pattern", "800x480_color_bar_v.bmp") >= 0) Start_Bitmap();
    send_text("*web#start!");
    Wait(100);
    send_value("*web#flicker!", 10.0f + static_cast<float>(runs) * 0.25f);
    Wait(200);
    Led1(1);
    GreenLed(1);
    send_text("*web#status!PASS");
    Wait(100);
}

void Initialise_Names(void) {}
void Init_Power(void) {}
void Reset_Power(void) {}
int8_t Init_Protocol(const char*) { return 0; }
int8_t Init_Driver(const char*) { return 0; }
int8_t Reset_Driver(const char*) { return 0; }
int8_t Display_Bitmap(const char*, const char*) { return 0; }
uint8_t Display_Unicolor(const char*, uint8_t, uint8_t, uint8_t) { return 0; }
void Send_Command(int32_t) {}
void Send_Data(int32_t) {}
uint8_t Open_Short_Test(void) { return 0; }
void Backlight(int8_t) {}
uint8_t Misc(uint8_t) { return 0; }
uint8_t Misc4(uint8_t, int32_t, float, float) { return 0; }
void DMS_Image(uint8_t) {}
void Init_Module(void) {}
void Reset_Module(void) {}
void Set_GreyLevel(uint8_t) {}
void Set_GammaCurve(uint8_t) {}
void Set_Vtrim(uint8_t) {}
void Inverse_Screen(int32_t) {}
int32_t SetTrimParameter(const char*, int32_t) { return 0; }
int32_t FreezeTrimParameter(const char*, int32_t) { return 0; }
int32_t TrimElectrical(const char*, int32_t, int32_t, float, float) { return 0; }
