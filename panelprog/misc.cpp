// The "misc" hook: misc 1 runs the VCOM trim (0 = passed when it ends with error code 0).
#include "panelprog/otp.h"
#include "test_api.h"

namespace {
constexpr uint8_t kMiscVcomTrim = 1;
}

uint8_t Misc(uint8_t number) { return number == kMiscVcomTrim ? Run_Vcom_Trim() : 0; }
