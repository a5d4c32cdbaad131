// Single colours put straight on the data lines under software control.
#include "panelprog/panelprog.h"
#include "test_api.h"

// Keeps the last word put_colour sent, so it can be read outside this file; 0 until the first
// colour is shown.
uint32_t Result = 0;

namespace {

constexpr uint32_t kSoftwareControlLines = 0xFF70;
constexpr uint32_t kAllDataLines = 0xFFFFFFFF;

// Takes software control before touching the data lines, then resets the lines and sets the new
// word, so bits of the previous colour do not linger.
void put_colour(bool r, bool g, bool b, uint8_t level) {
    SelectDigitalSoftwareControl(kSoftwareControlLines, kAllDataLines);
    const uint32_t l = level;
    // Red takes bits 16-23, green 8-15 and blue 0-7, so Display_yellow(0x80) gives 0x808000.
    Result = (r ? l << 16 : 0) | (g ? l << 8 : 0) | (b ? l : 0);
    ResetDigitalData(kAllDataLines);
    SetDigitalData(Result);
}

}  // namespace

void Display_white(uint8_t level) { put_colour(true, true, true, level); }
void Display_red(uint8_t level) { put_colour(true, false, false, level); }
void Display_green(uint8_t level) { put_colour(false, true, false, level); }
void Display_blue(uint8_t level) { put_colour(false, false, true, level); }
void Display_cyan(uint8_t level) { put_colour(false, true, true, level); }
void Display_magenta(uint8_t level) { put_colour(true, false, true, level); }
void Display_yellow(uint8_t level) { put_colour(true, true, false, level); }
