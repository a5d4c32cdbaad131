// The command language's table: one row per command word, searched in table order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "command/command_codes.h"

struct Command_Entry {
    const char* name;  // the command word, lower case
    // code (lowest byte), int_count, float_count, string_count (highest byte)
    uint32_t packed;
    const char* usage;  // sent by "help"

    constexpr uint8_t code() const { return static_cast<uint8_t>(packed & 0xFF); }
    constexpr uint8_t int_count() const { return static_cast<uint8_t>((packed >> 8) & 0xFF); }
    constexpr uint8_t float_count() const { return static_cast<uint8_t>((packed >> 16) & 0xFF); }
    constexpr uint8_t string_count() const { return static_cast<uint8_t>(packed >> 24); }
};

constexpr uint32_t Command_Pack(Command_Code code, uint8_t int_count, uint8_t float_count,
                                uint8_t string_count) {
    return static_cast<uint32_t>(Code_Byte(code)) | static_cast<uint32_t>(int_count) << 8 |
           static_cast<uint32_t>(float_count) << 16 | static_cast<uint32_t>(string_count) << 24;
}

constexpr size_t kCommandCount = 83;
constexpr uint8_t kHighestCommandCode = 110;
// Argument slots of one execution; every signature of the table fits them.
constexpr size_t kMaxStringArgs = 3;
constexpr size_t kMaxIntegerArgs = 3;
constexpr size_t kMaxFloatArgs = 2;

extern const std::array<Command_Entry, kCommandCount> Command_Table;

// The row whose name equals `name` exactly, or nullptr.
const Command_Entry* Find_Command(const char* name);
