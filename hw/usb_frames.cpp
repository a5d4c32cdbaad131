/*
 * Builds and takes apart length-prefixed USB frames: a big-endian 32-bit length, then text, padded
 * with zeros to whole packets or upload blocks. The encoders take their sizes from one rounding
 * rule, and the decoder uses the same rule to find where a frame ends. Bytes go in through feed,
 * and next hands out one text per call until it has no whole frame left.
 */
#include "hw/usb_frames.h"

#include <algorithm>

#include "hw/byte_order.h"

namespace usb_frames {

using hw::put_be32;

uint32_t declared_length(const void* first_packet) {
    return hw::get_be32(static_cast<const uint8_t*>(first_packet));
}

// Rounds up to whole packets, and an empty text still takes one. With first_chars characters one
// packet is enough; one character more gives (1 + kPacket - 1) / kPacket = 1 further packet. The
// 64-bit sum keeps a length near the 32-bit limit from wrapping.
uint64_t frame_bytes(uint64_t length, size_t first_chars) {
    const uint64_t further =
        length <= first_chars ? 0 : (length - first_chars + kPacket - 1) / kPacket;
    return (1 + further) * kPacket;
}

// The declared length may differ from the text's size. The frame is sized for the larger of the
// two, so the copies below stay inside it and a missing tail reads as zeros.
std::vector<uint8_t> encode_command(uint32_t length, std::string_view text) {
    const uint64_t bytes = std::max(frame_bytes(length, kCommandFirstChars),
                                    frame_bytes(text.size(), kCommandFirstChars));
    std::vector<uint8_t> frame(static_cast<size_t>(bytes), 0);
    put_be32(frame.data(), length);
    const size_t first = std::min(text.size(), kCommandFirstChars);
    std::copy_n(text.begin(), first, frame.begin() + 4);
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(first), text.end(),
              frame.begin() + kPacket);
    return frame;
}

std::vector<uint8_t> encode_command(std::string_view line) {
    return encode_command(static_cast<uint32_t>(line.size()), line);
}

std::vector<uint8_t> encode_response(std::string_view text) {
    std::vector<uint8_t> frame(static_cast<size_t>(frame_bytes(text.size(), kResponseFirstChars)), 0);
    put_be32(frame.data(), static_cast<uint32_t>(text.size()));
    const size_t first = std::min(text.size(), kResponseFirstChars);
    std::copy_n(text.begin(), first, frame.begin() + 4);
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(first), text.end(),
              frame.begin() + kPacket);
    return frame;
}

std::string upload_blocks(std::string_view contents) {
    const size_t n = contents.size();
    const size_t first = std::min(n, kUploadBlock - 4);
    const size_t blocks = 1 + (n > first ? (n - first + kUploadBlock - 1) / kUploadBlock : 0);
    std::string stream(blocks * kUploadBlock, '\0');
    put_be32(reinterpret_cast<uint8_t*>(stream.data()), static_cast<uint32_t>(n));
    std::copy_n(contents.begin(), first, stream.begin() + 4);
    std::copy(contents.begin() + static_cast<std::ptrdiff_t>(first), contents.end(),
              stream.begin() + kUploadBlock);
    return stream;
}

void ResponseDecoder::feed(std::span<const uint8_t> bytes) {
    // Frames taken are dropped once they outweigh the frame still coming, so a stream that
    // never pauses between frames keeps only about one frame.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        // At most as many bytes move down as are dropped, which keeps the cost in proportion to
        // the stream.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::string> ResponseDecoder::next() {
    if (pending() < kPacket) return std::nullopt;
    const uint8_t* first = buffer_.data() + start_;
    const uint32_t length = declared_length(first);
    const uint64_t total = frame_bytes(length, kResponseFirstChars);
    // Nothing is consumed yet, so the same frame is tried again after more bytes are fed.
    if (pending() < total) return std::nullopt;
    std::string text;
    text.reserve(length);
    const size_t head = std::min<size_t>(length, kResponseFirstChars);
    text.append(reinterpret_cast<const char*>(first + 4), head);
    text.append(reinterpret_cast<const char*>(first + kPacket), length - head);
    // Steps over the padding too, to the next frame's length field.
    start_ += static_cast<size_t>(total);
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return text;
}

}  // namespace usb_frames
