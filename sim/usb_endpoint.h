// A USB device endpoint (/dev/vqs_usbd/0 or /1) as its gadget driver presents it, carrying
// the bytes of the device function in docs/usb_device.md (a packet per read).
// Host -> station: bytes a peer queues; a read returns one packet, min(count, 64, queued)
// bytes, and 0 at once when nothing waits (or, once the host has gone, -1 with ESHUTDOWN
// as the gadget driver answers after a disconnect). Station -> host: each write is one transfer,
// recorded with its size; the host side sees the bytes in order.
// Trace (source = path): "rx" (host -> station, when queued) and "tx" (station writes),
// a = byte count, data = the bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/device_nodes.h"
#include "sim/board.h"
#include "sim/byte_queue.h"

namespace sim {

class UsbEndpointModel : public Device {
public:
    static constexpr size_t kPacket = 64;
    explicit UsbEndpointModel(int endpoint);
    static std::string path_of(int endpoint) { return hw::kUsbNodes[endpoint == 0 ? 0 : 1]; }
    int endpoint() const { return endpoint_; }

    // The host sends bytes to the station: now, or when station time reaches `t_ns`.
    void host_send(std::string_view bytes);
    void host_send_at(uint64_t t_ns, std::string bytes);
    size_t pending() const { return queue_.size(); }
    // The host unplugs (reads fail once what it sent is read) or comes back; drop_queued()
    // forgets what it sent and the station has not read.
    void set_host_connected(bool connected) { host_connected_ = connected; }
    void drop_queued() { queue_.clear(); }

    // What the station wrote: every write as it came, and all bytes in order.
    const std::vector<std::string>& writes() const { return writes_; }
    const std::string& output() const { return output_; }
    std::string take_output();
    // Called with each write's bytes (a host peer's ear).
    void on_write(std::function<void(std::string_view)> listener) {
        listeners_.push_back(std::move(listener));
    }
    // Reads the station made that found something (packets delivered).
    int packets_read() const { return packets_read_; }

    ssize_t read(void* buf, size_t count) override;
    ssize_t write(const void* buf, size_t count) override;

private:
    int endpoint_;
    ByteQueue queue_;
    std::vector<std::string> writes_;
    std::string output_;
    std::vector<std::function<void(std::string_view)>> listeners_;
    int packets_read_ = 0;
    bool host_connected_ = true;
};

}  // namespace sim
