#include "sim/usb_host.h"

#include <algorithm>

#include "hw/usb_frames.h"

namespace sim {
namespace {
std::string as_string(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

UsbHostPeer::UsbHostPeer(UsbEndpointModel& ep0, UsbEndpointModel& ep1)
    : ep0_(ep0), ep1_(ep1), state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    Board* board = &ep0.board();
    ep0.on_write([state, board](std::string_view bytes) {
        state->decoder.feed(bytes);
        while (std::optional<std::string> text = state->decoder.next()) {
            state->frames.push_back(std::move(*text));
            state->times.push_back(board->clock().now_ns());
            const std::string frame = state->frames.back();
            for (const auto& listener : state->listeners) listener(frame);
        }
    });
}

std::string UsbHostPeer::command_packets(uint32_t length, std::string_view text) {
    return as_string(usb_frames::encode_command(length, text));
}

std::string UsbHostPeer::command_packets(std::string_view line) {
    return as_string(usb_frames::encode_command(line));
}

std::string UsbHostPeer::upload_blocks(std::string_view contents) {
    return usb_frames::upload_blocks(contents);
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
    ep0_.host_send_at(t_ns, announced_frame(line));
}

void UsbHostPeer::send_bytes_at(uint64_t t_ns, std::string bytes) {
    ep0_.host_send_at(t_ns, std::move(bytes));
}

void UsbHostPeer::upload_at(uint64_t t_ns, std::string_view contents) {
    ep1_.host_send_at(t_ns, upload_blocks(contents));
}

}  // namespace sim
