// Tokens and numbers of a command line. Blank and comma are the only separators.
#pragma once

#include <cstdint>

// Length of the separator run at the start of `text`: blanks, at most one comma, blanks.
int Skip_Separators(const char* text);
// Offset at which the first token of `text` ends (its leading separators included).
int Token_End(const char* text);

// Decimal integer with an optional leading "-", wrapping modulo 2^32; stops at the first
// character that is not a digit. No digits give 0.
int32_t Parse_Integer(const char* token, int length);
// Decimal number with sign, fraction and exponent, computed in single precision one
// rounded step at a time. `token` lies inside a zero-terminated text: the checks for "."
// and "e" look at the character behind the digits even at the token's end.
float Parse_Float(const char* token, int length);

// Fills up to int_count integers and then up to float_count floats from `text`; returns
// the number of values found.
int Parse_Numbers(int32_t* integers, float* floats, const char* text, int int_count,
                  int float_count);
