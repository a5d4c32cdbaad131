/*
 * Builds the host's byte streams and takes the station's apart again. Commands and uploads are
 * padded with zeros to whole packets or blocks behind a big-endian length, then queued on endpoint
 * 0 or 1. Station writes on endpoint 0 gather in a shared buffer until a whole response frame is
 * there, wherever the writes were split.
 */
#include "sim/usb_host.h"

#include <algorithm>

namespace sim {
namespace {
constexpr size_t kPacket = 64;
// With the 4 length bytes this leaves the last byte of a command's first packet zero; a response's
// 60 fill the packet.
constexpr size_t kCommandFirst = 59;
constexpr size_t kResponseFirst = 60;
constexpr size_t kUploadBlock = 8192;

void put_be32(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

// The casts to uint8_t keep bytes from 0x80 up from being sign-extended. s must hold at least 4
// bytes.
uint32_t get_be32(const std::string& s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Rounds up: with first = 60, length 124 needs 1 further packet and 125 needs 2.
size_t further_packets(uint64_t length, size_t first) {
    return length <= first ? 0 : static_cast<size_t>((length - first + kPacket - 1) / kPacket);
}
}  // namespace

UsbHostPeer::UsbHostPeer(UsbEndpointModel& ep0, UsbEndpointModel& ep1)
    : ep0_(ep0), ep1_(ep1), state_(std::make_shared<State>()) {
    // The listener holds the state by value, so it may outlive this peer.
    std::shared_ptr<State> state = state_;
    Board* board = &ep0.board();
    ep0.on_write([state, board](std::string_view bytes) {
        state->partial.append(bytes);
        while (state->partial.size() >= kPacket) {
            const uint32_t length = get_be32(state->partial);
            // Padding counts too: a length of 100 makes a frame of 128 bytes.
            const size_t total = (1 + further_packets(length, kResponseFirst)) * kPacket;
            if (state->partial.size() < total) break;
            const size_t head = std::min<size_t>(length, kResponseFirst);
            std::string text = state->partial.substr(4, head);
            // At least one packet is present, so the start is valid even for a short frame, where
            // this adds nothing.
            text += state->partial.substr(kPacket, length - head);
            state->frames.push_back(std::move(text));
            state->times.push_back(board->clock().now_ns());
            state->partial.erase(0, total);
            // A copy, so the text stays valid if a listener causes more frames to be added.
            const std::string frame = state->frames.back();
            for (const auto& listener : state->listeners) listener(frame);
        }
    });
}

std::string UsbHostPeer::command_packets(uint32_t length, std::string_view text) {
    // The larger need wins: length 200 with 3 characters still gives 4 packets, and text beyond
    // the declared length is carried whole.
    const size_t further = std::max(further_packets(length, kCommandFirst),
                                    further_packets(text.size(), kCommandFirst));
    std::string frame((1 + further) * kPacket, '\0');
    put_be32(frame, 0, length);
    const size_t head = std::min(text.size(), kCommandFirst);
    std::copy_n(text.begin(), head, frame.begin() + 4);
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(head), text.end(),
              frame.begin() + kPacket);
    return frame;
}

std::string UsbHostPeer::command_packets(std::string_view line) {
    return command_packets(static_cast<uint32_t>(line.size()), line);
}

std::string UsbHostPeer::upload_blocks(std::string_view contents) {
    // 10000 bytes put 8188 in the first block and 1812 in a second, 16384 bytes in all. An empty
    // file still gives one block, with length 0.
    const size_t first = std::min(contents.size(), kUploadBlock - 4);
    const size_t blocks =
        1 +
        (contents.size() > first ? (contents.size() - first + kUploadBlock - 1) / kUploadBlock : 0);
    std::string stream(blocks * kUploadBlock, '\0');
    put_be32(stream, 0, static_cast<uint32_t>(contents.size()));
    std::copy_n(contents.begin(), first, stream.begin() + 4);
    std::copy(contents.begin() + static_cast<std::ptrdiff_t>(first), contents.end(),
              stream.begin() + kUploadBlock);
    return stream;
}

std::string UsbHostPeer::announced_frame(std::string_view line) {
    const std::string packets = command_packets(line);
    std::string bytes;
    bytes.reserve(1 + packets.size());
    bytes.push_back(kAnnounce);
    bytes.append(packets);
    return bytes;
}

void UsbHostPeer::send(std::string_view line) { ep0_.host_send(announced_frame(line)); }

void UsbHostPeer::send_at(uint64_t t_ns, std::string_view line) {
    // The frame is built now, so `line` need not live until t_ns.
    ep0_.host_send_at(t_ns, announced_frame(line));
}

void UsbHostPeer::send_bytes_at(uint64_t t_ns, std::string bytes) {
    // No announcing byte or padding is added here.
    ep0_.host_send_at(t_ns, std::move(bytes));
}

void UsbHostPeer::upload_at(uint64_t t_ns, std::string_view contents) {
    ep1_.host_send_at(t_ns, upload_blocks(contents));
}

}  // namespace sim
