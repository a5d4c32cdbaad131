// The optical test: power and set up the panel, stream the flicker value until the operator
// presses START again, then measure white, black, red, green and blue with the optical
// meter, send every value to the serial line and judge luminance and chromaticity. The run
// stops at the first value out of its limits.
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "lightprobe.h"
#include "panelprog/limit_table.h"
#include "panelprog/panelprog.h"
#include "test_api.h"

namespace {

using panelprog::Limit;

// The five values of a colour reading, in the order they are sent.
enum Value { kX, kY, kZ, kSmallX, kSmallY, kValueCount };

struct Colour_Step {
    const char* announce;  // shown before the pattern
    const char* bitmap;    // buffer of the pattern-name table
    const char* tags[kValueCount];
    std::optional<Limit> limits[kValueCount];  // judged right after the value is sent
    bool clear_first;
    bool keep_on_failure;  // read_rgb (values stay 0.0) rather than read_rgb2
};

const Colour_Step kSteps[] = {
    {"Show the Test pattern 'White'.\n",
     white,
     {"*vqs#white_X!", "*vqs#white_Y!", "*vqs#white_Z!", "*vqs#white_x!", "*vqs#white_y!"},
     {std::nullopt, panelprog::kWhiteY, std::nullopt,
      panelprog::kWhiteX,
      panelprog::kWhiteSmallY},
     false,
     true},
    {"Show the Test pattern 'Black'.\n",
     black,
     {"*vqs#black_X!", "*vqs#black_Y!", "*vqs#black_Z!", "*vqs#black_x!", "*vqs#black_y!"},
     {},
     true,
     false},
    {"Show the Test pattern 'Red'.\n",
     red,
     {"*vqs#red_X!", "*vqs#red_Y!", "*vqs#red_Z!", "*vqs#red_x!", "*vqs#red_y!"},
     {std::nullopt, std::nullopt, std::nullopt,
      panelprog::kRedX,
      panelprog::kRedY},
     true,
     false},
    {"Show the Test pattern 'Green'.\n",
     green,
     {"*vqs#green_X!", "*vqs#green_Y!", "*vqs#green_Z!", "*vqs#green_x!", "*vqs#green_y!"},
     {std::nullopt, std::nullopt, std::nullopt, panelprog::kGreenX,
      panelprog::kGreenY},
     true,
     false},
    {"Show the Test pattern 'Blue'.\n",
     blue,
     {"*vqs#blue_X!", "*vqs#blue_Y!", "*vqs#blue_Z!", "*vqs#blue_x!", "*vqs#blue_y!"},
     {std::nullopt, std::nullopt, std::nullopt, panelprog::kBlueX,
      panelprog::kBlueY},
     true,
     false},
};

void send_text(const char* text) { drvUARTSend(text, static_cast<int>(std::strlen(text))); }

// The tag, then the float's four bytes, least significant first, one call each.
void send_tagged(const char* tag, float value) {
    send_text(tag);
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = static_cast<uint8_t>(bits >> (8 * i));
        drvUARTSend(&byte, 1);
    }
}

void send_value(const char* tag, float value) {
    send_tagged(tag, value);
    Wait(200);
}

// x or y of a reading. A failed reading (X + Y + Z = 0) has no chromaticity: it gets 0.0,
// which lies below every chromaticity limit, so the test of a failed reading always fails.
float chromaticity(float part, float sum) {
    if (sum == 0.0f) return 0.0f;
    const float c = part / sum;
    return std::isfinite(c) ? c : 0.0f;
}

// Runs one pattern's measurement; returns the failed test, if any.
const Limit* measure(const Colour_Step& step) {
    if (step.clear_first) Clear_Screen();
    Display_Message(step.announce);
    Display_Bitmap(pattern, step.bitmap);
    Wait(1000);
    float v[kValueCount] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (step.keep_on_failure)
        read_rgb(v);
    else
        read_rgb2(&v[kX], &v[kY], &v[kZ]);
    const float sum = (v[kX] + v[kY]) + v[kZ];
    v[kSmallX] = chromaticity(v[kX], sum);
    v[kSmallY] = chromaticity(v[kY], sum);
    for (int i = 0; i < kValueCount; ++i) {
        send_value(step.tags[i], v[i]);
        const std::optional<Limit>& limit = step.limits[i];
        if (limit && Test_Float(limit->name, v[i], limit->min, limit->max) != 0) return &*limit;
    }
    return nullptr;
}

}  // namespace

void Flicker_measure(void) {
    do {
        const float flicker = read_flick();
        Wait(50);
        send_tagged("*vqs#flicker!", flicker);
        Wait(200);
    } while (Start_Pressed() == 0);
}

void TestProgram(void) {
    Init_Power();
    Init_Protocol(pattern);

    Clear_Screen();
    Display_Message("Operation in 24bits mode.\n");
    Display_Message("Resolution is 800 x 480.\n");
    Display_Message("KD 8' RUN7 test program.\n");
    Wait_Halt(100);

    send_text("*vqs#start!");
    Wait(100);
    send_text("*vqs#PName!KD8");
    Wait(100);

    Display_Bitmap(pattern, flicker_dot_186);
    Wait_Halt(300);
    Flicker_measure();

    const Limit* failed = nullptr;
    for (const Colour_Step& step : kSteps) {
        failed = measure(step);
        if (failed) break;
    }
    if (failed) {
        Display_Message(failed->message);
        send_text("*vqs#status!FAIL");
    } else {
        send_text("*vqs#status!PASS");
    }

    Wait(100);
    Display_Bitmap(pattern, black);
    Wait_Halt(100);
    ResetDigitalControl(0x8000);
    // The station's verdict follows the optical one: a failed test lights the red lamp, so
    // the information screen, the lamps and the datalog's end-of-run line say FAIL.
    if (failed) RedLed(1);
}
