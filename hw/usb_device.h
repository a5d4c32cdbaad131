// The station's USB device function as host software and the station's endpoint driver
// both see it (docs/usb_device.md describes it in full): one vendor-specific interface
// with three bulk endpoints, full speed, 64-byte packets.
#pragma once

#include <cstdint>

namespace usb_device {

// The ids the station presents (pid.codes' test id; a factory's own may replace them,
// and the host tool takes others with --usb VID:PID).
constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x0001;
constexpr uint8_t kInterfaceClass = 0xFF;  // vendor specific
constexpr uint8_t kInterfaceSubClass = 0x56;
constexpr uint8_t kInterfaceProtocol = 0x01;

// Endpoint 0 of the station (/dev/vqs_usbd/0): commands out, responses in.
constexpr uint8_t kCommandOut = 0x01;
constexpr uint8_t kResponseIn = 0x81;
// Endpoint 1 of the station (/dev/vqs_usbd/1): upload data out.
constexpr uint8_t kUploadOut = 0x02;
constexpr uint16_t kMaxPacket = 64;

// A command frame is announced by one transfer of this single byte; the station's poll
// step reads one byte, and a byte read announces that a frame follows.
constexpr uint8_t kAnnounce = 0x01;

}  // namespace usb_device
