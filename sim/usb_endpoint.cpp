/*
 * Carries bytes both ways between a host and the station, tracing each transfer at board time.
 * host_send() fills the queue that read() drains; write() stores station output, then tells the
 * listeners.
 */
#include "sim/usb_endpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/history.h"

namespace sim {

UsbEndpointModel::UsbEndpointModel(int endpoint) : Device(path_of(endpoint)), endpoint_(endpoint) {}

void UsbEndpointModel::host_send(std::string_view bytes) {
    board().trace().record(board().clock().now_ns(), path(), "rx", bytes.size(), 0, bytes);
    queue_.append(bytes);
}

void UsbEndpointModel::host_send_at(uint64_t t_ns, std::string bytes) {
    // The callback owns the bytes but holds a bare `this`, so the model must still exist when it
    // runs.
    board().clock().at(t_ns, [this, b = std::move(bytes)] { host_send(b); });
}

std::string UsbEndpointModel::take_output() {
    std::string out;
    out.swap(output_);
    return out;
}

ssize_t UsbEndpointModel::read(void* buf, size_t count) {
    if (queue_.empty() && !host_connected_) {
        errno = ESHUTDOWN;
        return -1;
    }
    // Send boundaries are not kept: 100 queued bytes read with a large count come as 64, then 36.
    const size_t n = std::min({count, kPacket, queue_.size()});
    std::memcpy(buf, queue_.data(), n);
    queue_.consume(n);
    if (n > 0) ++packets_read_;
    return static_cast<ssize_t>(n);
}

ssize_t UsbEndpointModel::write(const void* buf, size_t count) {
    const std::string_view bytes(static_cast<const char*>(buf), count);
    board().trace().record(board().clock().now_ns(), path(), "tx", count, 0, bytes);
    writes_.emplace_back(bytes);
    output_ += bytes;
    Bound_History(writes_, board().history_limit());
    Bound_History(output_, board().history_limit());
    // The view points into the caller's buffer, so a listener must copy what it keeps.
    for (auto& listener : listeners_) listener(bytes);
    return static_cast<ssize_t>(count);
}

}  // namespace sim
