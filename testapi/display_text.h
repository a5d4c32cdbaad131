// Texts of the formatted display functions and of the FPGA identification, built without
// touching a device. Every result is cut to its buffer and always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace display_text {

// One display line: 39 characters and the terminator.
constexpr size_t kLineBytes = 40;
// The three-float text.
constexpr size_t kFloat3Bytes = 92;
// The FPGA identification text: 15 characters and the terminator.
constexpr size_t kFpgaIdBytes = 16;

// Where exactly 1000 falls: Display_Float shows it unscaled, the limit tests as 1 K.
enum class Thousand { Unscaled, Kilo };

// Formats `value` with the SI-prefix rule: scaled by its magnitude (u, m, none, K, M) and
// formatted as a double with `format`; the prefix letter then replaces the character
// before the last one (a format ends with a placeholder and its unit letter, "%5.1f V").
// A result shorter than two characters is left as it is.
void with_si_prefix(char* out, size_t size, const char* format, float value,
                    Thousand thousand = Thousand::Unscaled);

// The identification text of the FPGA's two identification words: "3320050071.2" for a
// 12NC, "12345" without a second word, "12345.B" for a 9NC with its revision letter.
void fpga_id(char* out, size_t size, uint32_t first, uint32_t second);

}  // namespace display_text
