// The project record and the pattern-name table.
#include <cstring>

#include "panelprog/panelprog.h"
#include "test_api.h"

// Each array of the record is exactly as long as its text plus the terminator, here 10 characters
// and 1. A longer text does not compile until the size here, and in a declaration that states it,
// grows with it.
char Project[11] = "KW05TR-02B";
char Author[12] = "QA.Engineer";
char Program_9nc[11] = "640017325F";
char Program[18] = "RUN7 test program";
char Update_date[9] = "20111003";

// This buffer is the display's own name: Init_Protocol, Init_Driver and Display_Bitmap compare
// their display argument with its text. Callers that pass the buffer itself therefore match
// whatever it holds.
char pattern[kPatternNameSize];
char grayscale_1[kPatternNameSize];
char grayscale_2[kPatternNameSize];
char grayscale_3[kPatternNameSize];
char red[kPatternNameSize];
char green[kPatternNameSize];
char blue[kPatternNameSize];
char black[kPatternNameSize];
char white[kPatternNameSize];
char color_bar_v[kPatternNameSize];
char default_pattern[kPatternNameSize];
char grayscale_v[kPatternNameSize];
char gray[kPatternNameSize];
// Stays on the panel while Flicker_measure streams its values and while the VCOM trim searches for
// the code with the least flicker.
char flicker_dot_186[kPatternNameSize];
char carbon[kPatternNameSize];
char border_cross[kPatternNameSize];
char xtalk_w[kPatternNameSize];
char xtalk_b[kPatternNameSize];
char flicker_dot_4[kPatternNameSize];
char flicker_dot_8[kPatternNameSize];
char flicker_dot_12[kPatternNameSize];
char flicker_dot_16[kPatternNameSize];
char flicker_dot_32[kPatternNameSize];
char flicker_dot_48[kPatternNameSize];
char flicker_dot_64[kPatternNameSize];
char flicker_dot_96[kPatternNameSize];
char flicker_dot_128[kPatternNameSize];
char flicker_dot_160[kPatternNameSize];
char flicker_dot_192[kPatternNameSize];
char flicker_dot_224[kPatternNameSize];
char flicker_dot_240[kPatternNameSize];
char flicker_dot_248[kPatternNameSize];
char flicker_dot_252[kPatternNameSize];
char flicker_dot_255[kPatternNameSize];
char chess_5[kPatternNameSize];
char chess_8[kPatternNameSize];
char cyan[kPatternNameSize];
char magenta[kPatternNameSize];
char yellow[kPatternNameSize];

// Pairs each buffer with the text Initialise_Names copies into it. The array has a fixed extent:
// an entry too many does not compile, but one too few leaves a null buffer and name at the end,
// which the copy loop would follow. Change kPatternNameCount together with the entries.
const Pattern_Name Pattern_Names[kPatternNameCount] = {
    {pattern, "pattern"},
    {grayscale_1, "800x480_grayscale_1.bmp"},
    {grayscale_2, "800x480_grayscale_2.bmp"},
    {grayscale_3, "800x480_grayscale_3.bmp"},
    {red, "800x480_red.bmp"},
    {green, "800x480_green.bmp"},
    {blue, "800x480_bule.bmp"},  // the project's file carries this spelling
    {black, "800x480_black.bmp"},
    {white, "800x480_white.bmp"},
    {color_bar_v, "800x480_color_bar_v.bmp"},
    {default_pattern, "800x480_default.bmp"},
    {grayscale_v, "800x480_grayscale_v.bmp"},
    {gray, "800x480_gray.bmp"},
    {flicker_dot_186, "800x480_186.bmp"},
    {carbon, "800x480_carbon.bmp"},
    {border_cross, "800x480_border_cross.bmp"},
    {xtalk_w, "800x480_xtalk_w.bmp"},
    {xtalk_b, "800x480_xtalk_b.bmp"},
    {flicker_dot_4, "800x480_4.bmp"},
    {flicker_dot_8, "800x480_8.bmp"},
    {flicker_dot_12, "800x480_12.bmp"},
    {flicker_dot_16, "800x480_16.bmp"},
    {flicker_dot_32, "800x480_32.bmp"},
    {flicker_dot_48, "800x480_48.bmp"},
    {flicker_dot_64, "800x480_64.bmp"},
    {flicker_dot_96, "800x480_96.bmp"},
    {flicker_dot_128, "800x480_128.bmp"},
    {flicker_dot_160, "800x480_160.bmp"},
    {flicker_dot_192, "800x480_192.bmp"},
    {flicker_dot_224, "800x480_224.bmp"},
    {flicker_dot_240, "800x480_240.bmp"},
    {flicker_dot_248, "800x480_248.bmp"},
    {flicker_dot_252, "800x480_252.bmp"},
    {flicker_dot_255, "800x480_255.bmp"},
    {chess_5, "800x480_chess_5.bmp"},
    {chess_8, "800x480_chess_8.bmp"},
    {cyan, "800x480_cyan.bmp"},
    {magenta, "800x480_magenta.bmp"},
    {yellow, "800x480_yellow.bmp"},
};

// Runs before any device is up: copies the names only.
void Initialise_Names(void) {
    // The table is const but the buffers behind its pointers are not. They are empty strings until
    // this loop has run, so Init_Protocol calls it before it compares the display name. Running it
    // again puts the table's names back.
    for (const Pattern_Name& n : Pattern_Names) {
        // Copies at most kPatternNameSize - 1 characters and fills the rest of that span with
        // zeros. strncpy adds no terminator when the name fills the span, so the last byte is set
        // separately; a longer name is cut.
        std::strncpy(n.buffer, n.name, kPatternNameSize - 1);
        n.buffer[kPatternNameSize - 1] = '\0';
    }
}
