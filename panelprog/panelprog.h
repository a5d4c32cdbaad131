// The KW05TR-02B test program's own names: the pattern-name table, the colour word and
// routines, and the steps of its optical test. The station calls only the hooks of
// test_api.h; this header is for the program's own files and its tests.
#pragma once

#include <cstdint>

// Pattern-name table: the display name and the bitmap file names of that display, filled by
// Initialise_Names.
constexpr int kPatternNameSize = 32;
extern char pattern[kPatternNameSize];
extern char grayscale_1[kPatternNameSize];
extern char grayscale_2[kPatternNameSize];
extern char grayscale_3[kPatternNameSize];
extern char red[kPatternNameSize];
extern char green[kPatternNameSize];
extern char blue[kPatternNameSize];
extern char black[kPatternNameSize];
extern char white[kPatternNameSize];
extern char color_bar_v[kPatternNameSize];
extern char default_pattern[kPatternNameSize];
extern char grayscale_v[kPatternNameSize];
extern char gray[kPatternNameSize];
extern char flicker_dot_186[kPatternNameSize];
extern char carbon[kPatternNameSize];
extern char border_cross[kPatternNameSize];
extern char xtalk_w[kPatternNameSize];
extern char xtalk_b[kPatternNameSize];
extern char flicker_dot_4[kPatternNameSize];
extern char flicker_dot_8[kPatternNameSize];
extern char flicker_dot_12[kPatternNameSize];
extern char flicker_dot_16[kPatternNameSize];
extern char flicker_dot_32[kPatternNameSize];
extern char flicker_dot_48[kPatternNameSize];
extern char flicker_dot_64[kPatternNameSize];
extern char flicker_dot_96[kPatternNameSize];
extern char flicker_dot_128[kPatternNameSize];
extern char flicker_dot_160[kPatternNameSize];
extern char flicker_dot_192[kPatternNameSize];
extern char flicker_dot_224[kPatternNameSize];
extern char flicker_dot_240[kPatternNameSize];
extern char flicker_dot_248[kPatternNameSize];
extern char flicker_dot_252[kPatternNameSize];
extern char flicker_dot_255[kPatternNameSize];
extern char chess_5[kPatternNameSize];
extern char chess_8[kPatternNameSize];
extern char cyan[kPatternNameSize];
extern char magenta[kPatternNameSize];
extern char yellow[kPatternNameSize];

// The buffers in table order (display name first) with the literal each is filled with.
struct Pattern_Name {
    char* buffer;
    const char* name;
};
constexpr int kPatternNameCount = 39;
extern const Pattern_Name Pattern_Names[kPatternNameCount];

// The last colour the colour routines put on the data lines: red in bits 16 to 23, green
// in 8 to 15, blue in 0 to 7.
extern uint32_t Result;

// Single colours on the data lines, under software control; level 0 to 255.
void Display_white(uint8_t level);
void Display_red(uint8_t level);
void Display_green(uint8_t level);
void Display_blue(uint8_t level);
void Display_cyan(uint8_t level);
void Display_magenta(uint8_t level);
void Display_yellow(uint8_t level);

// The value in decimal into `text` (room for 12 characters).
void int2str(int32_t value, char* text);

// The live flicker loop: streams the flicker value to the serial line until START.
void Flicker_measure(void);
