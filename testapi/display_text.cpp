/*
 * Builds texts in the caller's buffer and keeps no state between calls. A value is first scaled,
 * then printed, and its prefix letter is patched into the finished text. Identification words go
 * straight into one of three layouts.
 */
#include "testapi/display_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace display_text {

namespace {
struct Scale {
    double shown;
    char prefix;
};

// Zero falls below 0.001 and so gets 'u'; exactly 1000000 still gets 'K', shown as 1000.
Scale scale_of(double value, Thousand thousand) {
    const double a = std::fabs(value);
    if (a < 0.001) return {value * 1000000.0, 'u'};
    if (a < 1.0) return {value * 1000.0, 'm'};
    if (a < 1000.0 || (a == 1000.0 && thousand == Thousand::Unscaled)) return {value, ' '};
    if (a <= 1000000.0) return {value / 1000.0, 'K'};
    return {value / 1000000.0, 'M'};
}

constexpr uint32_t kTwelveNcFirstWord = 332005007;
}  // namespace

void with_si_prefix(char* out, size_t size, const char* format, float value, Thousand thousand) {
    if (size == 0) return;
    const Scale s = scale_of(static_cast<double>(value), thousand);
    if (std::snprintf(out, size, format, s.shown) < 0) out[0] = '\0';
    const size_t n = std::strlen(out);
    // With "%5.1f V", 0.5 prints as "500.0 V" and becomes "500.0mV".
    if (n >= 2) out[n - 2] = s.prefix;
}

// After the 12NC first word, a second word of 123 adds "1.2", dropping its last digit; otherwise
// 2000 to 2999 give 'B'.
void fpga_id(char* out, size_t size, uint32_t first, uint32_t second) {
    if (size == 0) return;
    // The first word prints as a signed number; the divisions use the second unsigned.
    const long first_signed = static_cast<long>(static_cast<int32_t>(first));
    int n;
    if (first == kTwelveNcFirstWord)
        n = std::snprintf(out, size, "%ld%d.%d", first_signed, static_cast<int>(second / 100),
                          static_cast<int>((second / 10) % 10));
    else if (second == 0)
        n = std::snprintf(out, size, "%ld", first_signed);
    else
        n = std::snprintf(out, size, "%ld.%c", first_signed,
                          static_cast<int>(static_cast<unsigned char>(64 + second / 1000)));
    if (n < 0) out[0] = '\0';
}

}  // namespace display_text
