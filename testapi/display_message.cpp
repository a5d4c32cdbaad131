// Plain text on the operator display, echoed on the console. A text is written as it is,
// never interpreted as a format.
#include <cstdio>

#include "drv/drv.h"
#include "test_api.h"

void Display_Message(const char* text) {
    drvLCDPrintf("%s", text);
    std::fputs(text, stdout);
}
