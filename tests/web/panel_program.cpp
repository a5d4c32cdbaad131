// The test program of the front panel's browser test: each run shows a line, powers the
// panel and shows a picture of the demo project on it, lights lamps 1 and 2, and sends the
// product's kind of notifications on the serial line (a start tag, a flicker query that no
// meter answers, a flicker value whose bytes go one call each, a status), and judges one
// luminance test (the third run's fails), so that the page has every kind of thing to show.
// Its other hooks are the empty program's (examples/empty/empty_hooks.cpp).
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
    send_text("*vqs#start!");
    Wait(100);
    send_text(":*hyd?flick#");
    Wait(100);
    send_value("*vqs#flicker!", 10.0f + static_cast<float>(runs) * 0.25f);
    Wait(200);
    const float luminance = runs == 3 ? 299.8f : 790.3356f;
    const bool failed = Test_Float("WY = %.1f", luminance, 450.0f, 3000.0f) != 0;
    Led1(1);
    if (failed)
        RedLed(1);
    else
        GreenLed(1);
    send_text(failed ? "*vqs#status!FAIL" : "*vqs#status!PASS");
    Wait(100);
}

void Initialise_Names(void) {}
