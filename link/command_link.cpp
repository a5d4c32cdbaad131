#include "link/command_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv/drv.h"
#include "hw/byte_order.h"

namespace {
constexpr uint32_t kEndpoint0 = 0;
constexpr size_t kCommandFirstChars = 59;
constexpr size_t kResponseFirstChars = 60;
using Packet = uint8_t[kUsbPacketSize];

// Reads one whole packet; false when a read failed or the host stalled inside the frame.
bool read_packet(Packet& packet) {
    return drvUSBRecvFull(kEndpoint0, packet, kUsbPacketSize, kFrameStallUnits) == 0;
}

// Appends the text of `count` packet bytes (up to a zero byte) behind the first `length`
// characters of the buffer, keeping what does not fit out of it.
void append_text(char* buffer, size_t& length, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count && bytes[i] != 0; ++i)
        if (length < static_cast<size_t>(kCommandFrameLimit))
            buffer[length++] = static_cast<char>(bytes[i]);
}

}  // namespace

using hw::get_be32;
using hw::put_be32;

int64_t Receive_Usb_Command(char* buffer) {
    Packet packet;
    if (!read_packet(packet)) return -1;
    const uint32_t declared = get_be32(packet);
    size_t length = 0;
    append_text(buffer, length, packet + 4, kCommandFirstChars);
    for (int64_t rest = static_cast<int64_t>(declared) - static_cast<int64_t>(kCommandFirstChars);
         rest > 0; rest -= kUsbPacketSize) {
        if (!read_packet(packet)) return -1;
        append_text(buffer, length, packet, kUsbPacketSize);
    }
    // What follows character L in the last packet is not part of the line.
    buffer[std::min<size_t>(length, declared)] = '\0';
    return declared;
}

int Send_Usb_Response(const char* text) {
    const size_t length = std::strlen(text);
    Packet packet{};
    put_be32(packet, static_cast<uint32_t>(length));
    std::memcpy(packet + 4, text, std::min(length, kResponseFirstChars));
    if (length <= kResponseFirstChars) {
        std::printf("\nThe VQS response: %s", text);
        return drvUSBSend(kEndpoint0, packet, kUsbPacketSize);
    }
    int result = drvUSBSend(kEndpoint0, packet, kUsbPacketSize);
    for (size_t pos = kResponseFirstChars; pos < length && result > 0; pos += kUsbPacketSize) {
        std::memset(packet, 0, sizeof packet);
        std::memcpy(packet, text + pos, std::min<size_t>(kUsbPacketSize, length - pos));
        result = drvUSBSend(kEndpoint0, packet, kUsbPacketSize);
    }
    return result;
}

int Send_Terminal_Line(const char* text) {
    const size_t length = std::strlen(text);
    char* line = static_cast<char*>(std::malloc(length + 1));
    if (!line) return -1;
    std::memcpy(line, text, length);
    line[length] = '\n';
    const int result = drvUARTSend(line, static_cast<int>(length + 1));
    std::free(line);
    return result;
}
