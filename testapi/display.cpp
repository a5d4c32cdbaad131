// The operator display: coloured messages, the formatted values and clearing. Plain and
// coloured messages also go to the console and work during an abandoned run; formatted
// values go to the display only and show nothing while the run is abandoned. A formatted
// result is written as it is, never interpreted as a format again.
#include <cstdio>

#include "drv/drv.h"
#include "test_api.h"
#include "testapi/display_text.h"
#include "testapi/station_state.h"

namespace {

uint32_t colour_of(uint8_t code) {
    switch (code) {
        case 1:
            return kColourGreen;
        case 2:
            return kColourRed;
        default:
            return kColourDarkBlue;
    }
}

void show(const char* text) { drvLCDPrintf("%s", text); }

// The formatted functions take the test program's format and fill one display line, cut
// to fit.
template <size_t N, class... Values>
void show_formatted(const char* format, Values... values) {
    if (Station.Program_Aborted) return;
    char line[N];
    if (std::snprintf(line, sizeof line, format, values...) < 0) line[0] = '\0';
    show(line);
}
}  // namespace

void Display_Colour_Message(uint8_t colour, const char* text) {
    drvLCDSetColour(kLcdSlotText, colour_of(colour));
    Display_Message(text);
    drvLCDSetColour(kLcdSlotText, kColourDarkBlue);
}

// 16-bit values reach the format as int, 32-bit values as long, so that "%d" and "%ld"
// both print them on the 32-bit target and on a 64-bit host.
void Display_Integer(const char* format, int16_t value) {
    show_formatted<display_text::kLineBytes>(format, static_cast<int>(value));
}

void Display_Integer3(const char* format, int16_t a, int16_t b, int16_t c) {
    show_formatted<display_text::kLineBytes>(format, static_cast<int>(a), static_cast<int>(b),
                                             static_cast<int>(c));
}

void Display_Long(const char* format, int32_t value) {
    show_formatted<display_text::kLineBytes>(format, static_cast<long>(value));
}

void Display_Long3(const char* format, int32_t a, int32_t b, int32_t c) {
    show_formatted<display_text::kLineBytes>(format, static_cast<long>(a), static_cast<long>(b),
                                             static_cast<long>(c));
}

void Display_Float(const char* format, float value) {
    if (Station.Program_Aborted) return;
    char line[display_text::kLineBytes];
    display_text::with_si_prefix(line, sizeof line, format, value);
    show(line);
}

void Display_Float3(const char* format, float a, float b, float c) {
    show_formatted<display_text::kFloat3Bytes>(format, static_cast<double>(a),
                                               static_cast<double>(b), static_cast<double>(c));
}

void Clear_Screen(void) { drvLCDClear(); }
