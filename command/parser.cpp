#include "command/parser.h"

#include <cmath>

namespace {
bool is_separator(char c) { return c == ' ' || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One step of the digit accumulation, (m * 10 + code) - 48, each operation rounded to
// single precision on its own.
float accumulate(float m, char c) {
    const float scaled = m * 10.0f;
    const float with_code = scaled + static_cast<float>(static_cast<unsigned char>(c));
    return with_code - 48.0f;
}
}  // namespace

int Skip_Separators(const char* text) {
    int i = 0;
    while (text[i] == ' ') ++i;
    if (text[i] == ',') ++i;
    while (text[i] == ' ') ++i;
    return i;
}

int Token_End(const char* text) {
    int i = Skip_Separators(text);
    while (text[i] != '\0' && !is_separator(text[i])) ++i;
    return i;
}

int32_t Parse_Integer(const char* token, int length) {
    int i = 0;
    bool negative = false;
    if (i < length && token[i] == '-') {
        negative = true;
        ++i;
    }
    uint32_t value = 0;
    for (; i < length && is_digit(token[i]); ++i)
        value = value * 10u + static_cast<uint32_t>(token[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

float Parse_Float(const char* token, int length) {
    int i = 0;
    bool negative = false;
    if (i < length && (token[i] == '-' || token[i] == '+')) {
        negative = token[i] == '-';
        ++i;
    }
    float m = 0.0f;
    for (; i < length && is_digit(token[i]); ++i) m = accumulate(m, token[i]);
    if (token[i] == '.') {
        ++i;
        float d = 1.0f;
        for (; i < length && is_digit(token[i]); ++i) {
            d = d * 10.0f;
            m = accumulate(m, token[i]);
        }
        m = m / d;
    }
    if (negative) m = -m;
    if (token[i] == 'e' || token[i] == 'E') {
        ++i;
        bool negative_exponent = false;
        if (token[i] == '-' || token[i] == '+') {
            negative_exponent = token[i] == '-';
            ++i;
        }
        float e = 0.0f;
        for (; i < length && is_digit(token[i]); ++i) e = accumulate(e, token[i]);
        // Once m is 0 or infinite a further step cannot change it; stopping there keeps
        // the value and ends the loop for exponents that float steps of 1 cannot count
        // down (from 2^24 on, e - 1 == e; a long digit run makes e infinite).
        while (e > 0.0f && m != 0.0f && std::isfinite(m)) {
            m = negative_exponent ? m / 10.0f : m * 10.0f;
            e = e - 1.0f;
        }
    }
    return m;
}

int Parse_Numbers(int32_t* integers, float* floats, const char* text, int int_count,
                  int float_count) {
    const int wanted = int_count + float_count;
    if (wanted <= 0 || text[0] == '\0') return 0;
    int pos = 0;
    int k = 0;
    do {
        pos += Skip_Separators(text + pos);
        if (text[pos] == '\0') break;
        const int length = Token_End(text + pos);
        if (k < int_count)
            integers[k] = Parse_Integer(text + pos, length);
        else
            floats[k - int_count] = Parse_Float(text + pos, length);
        pos += length;
        ++k;
    } while (k < wanted && text[pos] != '\0');
    return k;
}
