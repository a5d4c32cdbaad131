// A serial line (/dev/ttyS1) as its tty driver presents it: one set of termios settings
// for the line (shared by every descriptor, as on Linux), a receive queue that peers fill,
// and the bytes the station transmitted.
// The sim seam hands the termios calls over as ioctls: TCGETS / TCSETS / TCSETSW / TCSETSF
// with a pointer to the C library's struct termios, TCFLSH with the queue selector.
// Reads: a non-blocking descriptor gets -1 (EAGAIN) when nothing waits. A blocking one
// follows VMIN/VTIME (non-canonical) or waits for a line (canonical), spending station time
// in 1 ms steps so that peers scheduled on the clock can answer; it gives up after
// kBlockLimitNs of station time with nothing to read and returns 0.
// Trace (source = path): "tx" and "rx" with the bytes in data; "ioctl" a = request,
// b = argument value, data = the settings for TCSETS*; "flush" a = queue.
#pragma once

#include <termios.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/device_nodes.h"
#include "sim/board.h"

namespace sim {

class SerialLineModel : public Device {
public:
    static constexpr const char* kPath = hw::kSerialNode;
    explicit SerialLineModel(std::string path = kPath);

    // The line's settings as the station last set them (driver defaults before that).
    const struct termios& settings() const { return settings_; }
    speed_t input_speed() const { return cfgetispeed(&settings_); }
    speed_t output_speed() const { return cfgetospeed(&settings_); }
    static std::string describe(const struct termios& t);

    // The far end sends bytes to the station: now, or when station time reaches `t_ns`.
    void send(std::string_view bytes);
    void send_at(uint64_t t_ns, std::string bytes);
    size_t pending_rx() const { return rx_.size(); }
    // Forgets what the far end sent and the station has not read.
    void drop_received() { rx_.clear(); }
    // The receive queue holds this much, as the tty driver's buffer does; a far end with
    // flow (the pty bridge) sends no more than receive_room(). send() itself takes all.
    static constexpr size_t kReceiveQueueBytes = 4096;
    size_t receive_room() const {
        return rx_.size() >= kReceiveQueueBytes ? 0 : kReceiveQueueBytes - rx_.size();
    }

    // Everything the station transmitted; take_tx() also forgets it.
    const std::string& tx() const { return tx_; }
    std::string take_tx();
    // Called with each write's bytes as the station transmits them (a peer's ear).
    void on_tx(std::function<void(std::string_view)> listener) {
        listeners_.push_back(std::move(listener));
    }

    // Called with the far end's bytes as they reach the receive queue.
    void on_rx(std::function<void(std::string_view)> listener) {
        rx_listeners_.push_back(std::move(listener));
    }

    int flushes() const { return flushes_; }
    static constexpr uint64_t kBlockLimitNs = 60000000000ull;  // 60 s

    ssize_t read(void* buf, size_t count) override;
    ssize_t write(const void* buf, size_t count) override;
    int ioctl(unsigned long request, uintptr_t arg) override;

private:
    size_t available_now() const;
    ssize_t read_blocking(void* buf, size_t count);
    ssize_t take(void* buf, size_t count);
    struct termios settings_ {};
    std::deque<unsigned char> rx_;
    std::string tx_;
    std::vector<std::function<void(std::string_view)>> listeners_;
    std::vector<std::function<void(std::string_view)>> rx_listeners_;
    int flushes_ = 0;
};

}  // namespace sim
