// The host side of the station's USB frame protocol.
//
// Command frame (host to station): 64-byte packets; the first holds the line's length L
// (32-bit, most significant byte first) in bytes 0-3 and up to 59 characters in bytes
// 4-62 (byte 63 unused); each further packet holds the next 64 characters. Response
// frame (station to host): the same, but the first packet holds up to 60 characters in
// bytes 4-63. Unused bytes are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stationctl {

constexpr size_t kPacket = 64;
constexpr size_t kCommandFirstChars = 59;
constexpr size_t kResponseFirstChars = 60;
// The station's command buffer takes at most this many characters; it refuses longer
// frames with "wrong parameter".
constexpr size_t kCommandMaxChars = 1023;

// The packets of one command frame for `line`.
std::vector<uint8_t> encode_command(std::string_view line);

// Cuts the station's byte stream into response frames.
class ResponseDecoder {
public:
    void feed(std::span<const uint8_t> bytes);
    // The next complete frame's text, if one is complete.
    std::optional<std::string> next();
    // Bytes of a frame that has begun but not ended.
    size_t pending() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

}  // namespace stationctl
