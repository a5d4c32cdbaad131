#include "sim/usb_socket_bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "hw/usb_frames.h"
#include "sim/unix_socket.h"

namespace sim {
namespace {

struct Host {
    int fd;
    std::string in;   // received from the host, not yet handed on
    std::string out;  // for the host, not yet written
    bool joined;      // receives station output (from a frame start on)
};

struct Endpoint {
    UsbEndpointModel* model;
    std::string path;
    int listen_fd = -1;
    std::vector<Host> hosts;
    bool framed;              // endpoint 0: whole frames in, whole frames out
    std::string station_out;  // station bytes of a frame not yet complete
    uint64_t frame_left = 0;  // bytes of the current outgoing frame still to come
};

// True when the host took bytes.
bool flush(Host& host) {
    bool moved = false;
    while (!host.out.empty()) {
        const ssize_t n =
            ::send(host.fd, host.out.data(), host.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;  // full for now, or gone (noticed when reading)
        host.out.erase(0, static_cast<size_t>(n));
        moved = true;
    }
    return moved;
}

}  // namespace

struct UsbSocketBridge::State {
    Endpoint ep[2];
    std::string error;
    bool alive = true;
    PacedTicker* ticker = nullptr;

    void station_wrote(Endpoint& e, std::string_view bytes) {
        if (!alive) return;
        if (!e.framed) {
            for (Host& h : e.hosts) {
                h.out.append(bytes);
                flush(h);
            }
            return;
        }
        e.station_out.append(bytes);
        size_t pos = 0;
        while (pos < e.station_out.size()) {
            if (e.frame_left == 0) {
                // A frame starts here: hosts that connected meanwhile join now.
                if (e.station_out.size() - pos < 4) break;
                e.frame_left = usb_frames::frame_bytes(
                    usb_frames::declared_length(e.station_out.data() + pos),
                    usb_frames::kResponseFirstChars);
                for (Host& h : e.hosts) h.joined = true;
            }
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(e.frame_left, e.station_out.size() - pos));
            for (Host& h : e.hosts)
                if (h.joined) h.out.append(e.station_out, pos, n);
            pos += n;
            e.frame_left -= n;
        }
        e.station_out.erase(0, pos);
        for (Host& h : e.hosts) flush(h);
    }

    // True when anything happened: a host came or went, or bytes moved.
    bool pump_endpoint(Endpoint& e) {
        bool moved = false;
        for (;;) {
            const int fd = accept_unix(e.listen_fd);
            if (fd < 0) break;
            // Between frames a new host joins at once, otherwise at the next frame.
            e.hosts.push_back(Host{fd, {}, {}, !e.framed || e.frame_left == 0});
            moved = true;
        }
        for (size_t i = 0; i < e.hosts.size();) {
            Host& h = e.hosts[i];
            bool gone = false;
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    h.in.append(buffer, static_cast<size_t>(n));
                    moved = true;
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    gone = true;
                break;
            }
            hand_on(e, h);
            if (flush(h)) moved = true;
            if (gone) {
                ::close(h.fd);
                e.hosts.erase(e.hosts.begin() + static_cast<std::ptrdiff_t>(i));
                moved = true;
            } else {
                ++i;
            }
        }
        return moved;
    }

    // Endpoint 0 takes a host's frames whole: the announcing byte and all packets.
    void hand_on(Endpoint& e, Host& h) {
        if (!e.framed) {
            if (!h.in.empty()) e.model->host_send(h.in);
            h.in.clear();
            return;
        }
        while (h.in.size() >= 1 + usb_frames::kPacket) {
            const uint64_t total =
                1 + usb_frames::frame_bytes(usb_frames::declared_length(h.in.data() + 1),
                                            usb_frames::kCommandFirstChars);
            if (h.in.size() < total) break;
            e.model->host_send(std::string_view(h.in.data(), static_cast<size_t>(total)));
            h.in.erase(0, static_cast<size_t>(total));
        }
    }

    bool pump() {
        if (!alive) return false;
        bool moved = false;
        for (Endpoint& e : ep)
            if (e.listen_fd >= 0 && pump_endpoint(e)) moved = true;
        return moved;
    }

    void close_all() {
        alive = false;
        for (Endpoint& e : ep) {
            for (Host& h : e.hosts) ::close(h.fd);
            e.hosts.clear();
            if (e.listen_fd >= 0) {
                ::close(e.listen_fd);
                ::unlink(e.path.c_str());
                e.listen_fd = -1;
            }
        }
    }
};

UsbSocketBridge::UsbSocketBridge(UsbEndpointModel& ep0, UsbEndpointModel& ep1, std::string ep0_path,
                                 std::string ep1_path)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.ep[0].model = &ep0;
    s.ep[0].path = std::move(ep0_path);
    s.ep[0].framed = true;
    s.ep[1].model = &ep1;
    s.ep[1].path = std::move(ep1_path);
    s.ep[1].framed = false;
    for (Endpoint& e : s.ep) {
        e.listen_fd = listen_unix(e.path, 8, s.error);
        if (e.listen_fd < 0) {
            s.close_all();
            return;
        }
    }
    std::shared_ptr<State> state = state_;
    s.ticker = &ep0.board().add_ticker(PacedTicker::kBridge, [state] { return state->pump(); });
    for (int i = 0; i < 2; ++i)
        s.ep[i].model->on_write([state, i](std::string_view bytes) {
            state->station_wrote(state->ep[i], bytes);
            state->ticker->wake();  // an answer: the host's next frame may follow at once
        });
}

UsbSocketBridge::~UsbSocketBridge() { state_->close_all(); }

bool UsbSocketBridge::ok() const { return state_->alive; }
const std::string& UsbSocketBridge::error() const { return state_->error; }
void UsbSocketBridge::pump() { state_->pump(); }
size_t UsbSocketBridge::hosts() const {
    return state_->ep[0].hosts.size() + state_->ep[1].hosts.size();
}

}  // namespace sim
