// The host side of the station's USB frame protocol, shared by the host tool and the
// simulated host and bridge (the station's own receiver is link/command_link).
//
// Command frame (host to station): 64-byte packets; the first holds the line's length L
// (32-bit, most significant byte first) in bytes 0-3 and up to 59 characters in bytes
// 4-62 (byte 63 unused); each further packet holds the next 64 characters. Response
// frame (station to host): the same, but the first packet holds up to 60 characters in
// bytes 4-63. Unused bytes are zero. An upload on endpoint 1 is a run of 8192-byte
// blocks, the first starting with the file's length in the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace usb_frames {

constexpr size_t kPacket = 64;
constexpr size_t kCommandFirstChars = 59;
constexpr size_t kResponseFirstChars = 60;
// The station's command buffer takes at most this many characters; it refuses longer
// frames with "wrong parameter".
constexpr size_t kCommandMaxChars = 1023;
constexpr size_t kUploadBlock = 8192;

// The length L at the start of a frame's first packet (four bytes).
uint32_t declared_length(const void* first_packet);
// Bytes of a whole frame that declares `length` characters, `first_chars` of them in the
// first packet (kCommandFirstChars or kResponseFirstChars).
uint64_t frame_bytes(uint64_t length, size_t first_chars);

// The packets of one command frame for `line`.
std::vector<uint8_t> encode_command(std::string_view line);
// Packets that declare `length` but carry `text`: as many as the larger of the two needs.
std::vector<uint8_t> encode_command(uint32_t length, std::string_view text);

// The packets of one response frame carrying `text` (what the station sends; the
// simulated bridge uses it to tell a host it refuses why).
std::vector<uint8_t> encode_response(std::string_view text);

// The upload stream of a file for endpoint 1.
std::string upload_blocks(std::string_view contents);

// Cuts the station's byte stream into response frames.
class ResponseDecoder {
public:
    void feed(std::span<const uint8_t> bytes);
    void feed(std::string_view bytes) {
        feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // The next complete frame's text, if one is complete.
    std::optional<std::string> next();
    // Bytes of a frame that has begun but not ended.
    size_t pending() const { return buffer_.size() - start_; }
    // The length the frame that has begun declares, once its first packet is in.
    std::optional<uint32_t> pending_declared() const {
        if (pending() < kPacket) return std::nullopt;
        return declared_length(buffer_.data() + start_);
    }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

}  // namespace usb_frames
