// A host PC on the USB endpoints, scripted at station times. It sends command frames on
// endpoint 0, each announced by one byte (the station's poll reads one byte; a byte read
// announces a frame), uploads files on endpoint 1, and cuts what the station writes on
// endpoint 0 into response frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hw/usb_device.h"
#include "hw/usb_frames.h"
#include "sim/usb_endpoint.h"

namespace sim {

class UsbHostPeer {
public:
    static constexpr char kAnnounce = static_cast<char>(usb_device::kAnnounce);

    UsbHostPeer(UsbEndpointModel& ep0, UsbEndpointModel& ep1);

    // The packets of a command frame for `line` (without the announcing byte).
    static std::string command_packets(std::string_view line);
    // The announcing byte and the packets, as the host writes them.
    static std::string announced_frame(std::string_view line);
    // Packets that declare `length` but carry `text` (a length that lies, for tests).
    static std::string command_packets(uint32_t length, std::string_view text);
    // The upload stream of a file for endpoint 1: 8192-byte blocks, the first starting
    // with the file's length.
    static std::string upload_blocks(std::string_view contents);

    // Sends an announced command frame now or when station time reaches `t_ns`.
    void send(std::string_view line);
    void send_at(uint64_t t_ns, std::string_view line);
    // Raw bytes on endpoint 0 (a frame in pieces, a lone announcing byte, ...).
    void send_bytes_at(uint64_t t_ns, std::string bytes);
    // A file upload on endpoint 1.
    void upload_at(uint64_t t_ns, std::string_view contents);

    // The response frames received so far, in order, and the station time each one was
    // complete.
    const std::vector<std::string>& frames() const { return state_->frames; }
    const std::vector<uint64_t>& frame_times() const { return state_->times; }
    // Bytes of a response frame that has begun but not ended.
    size_t partial_bytes() const { return state_->decoder.pending(); }
    // Called with each response frame's text once it is complete (a host that answers
    // what the station sends unasked, such as the datalog handshake).
    void on_frame(std::function<void(const std::string&)> listener) {
        state_->listeners.push_back(std::move(listener));
    }

private:
    struct State {
        usb_frames::ResponseDecoder decoder;
        std::vector<std::string> frames;
        std::vector<uint64_t> times;
        std::vector<std::function<void(const std::string&)>> listeners;
    };
    UsbEndpointModel& ep0_;
    UsbEndpointModel& ep1_;
    std::shared_ptr<State> state_;  // shared with the endpoint's listener
};

}  // namespace sim
