// Picture files for the pattern-store tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace patterntest {

// A picture file whose words, once the loader has swapped them, are `words`.
inline std::string picture_file(const std::vector<uint32_t>& words) {
    std::string bytes;
    for (uint32_t w : words) {
        bytes.push_back(static_cast<char>(w >> 24));
        bytes.push_back(static_cast<char>(w >> 16));
        bytes.push_back(static_cast<char>(w >> 8));
        bytes.push_back(static_cast<char>(w));
    }
    return bytes;
}

// n bytes whose word i is 0x00RRGGBB-like and distinct: (seed << 24 | i) byte-swapped.
inline std::string numbered_file(size_t bytes, uint32_t seed) {
    std::vector<uint32_t> words((bytes + 3) / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (seed << 24) | static_cast<uint32_t>(i);
    std::string out = picture_file(words);
    out.resize(bytes);
    return out;
}

}  // namespace patterntest
