#include "sim/usb_socket_bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace sim {
namespace {

constexpr size_t kPacket = 64;
// Bytes of endpoint 1 taken from the host ahead of the station (128 upload blocks).
constexpr size_t kDataBacklog = 128 * 8192;

uint32_t be32(const char* p) {
    return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
}

// Bytes of a whole frame whose first packet starts at `header`, `first` characters fitting
// the first packet.
uint64_t frame_bytes(const char* header, size_t first) {
    const uint64_t length = be32(header);
    const uint64_t further = length <= first ? 0 : (length - first + kPacket - 1) / kPacket;
    return (1 + further) * kPacket;
}

int listen_on(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": path too long for a socket";
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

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
                e.frame_left = frame_bytes(e.station_out.data() + pos, 60);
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
            const int fd = ::accept4(e.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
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
                // Bulk data waits in the host's socket while the station has enough to read,
                // as a USB endpoint holds the host off: a host sees the station's pace.
                if (!e.framed && e.model->pending() >= kDataBacklog) break;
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
        while (h.in.size() >= 1 + kPacket) {
            const uint64_t total = 1 + frame_bytes(h.in.data() + 1, 59);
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
        e.listen_fd = listen_on(e.path, s.error);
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
