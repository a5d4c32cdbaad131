#include "sim/usb_socket_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "hw/usb_frames.h"
#include "sim/byte_queue.h"
#include "sim/unix_socket.h"

namespace sim {
namespace {

// Input held per host, and in the endpoint's queue, before reading from a host pauses: a
// host that sends faster than the station reads waits in its socket.
constexpr size_t kHeldInputLimit = 64 * 1024;
// Station output held for one host that does not read it, beyond what its socket holds:
// a host further behind is disconnected (a host reading only now and then keeps up).
constexpr size_t kHostOutputLimit = 4 * 1024 * 1024;
// Hosts served at once on each socket; a further one is refused.
constexpr size_t kMaxHosts = 16;
// The station gives up a command frame that pauses 3 s between two bytes (its count of busy
// steps between empty reads; the reads themselves add about 2 %).
constexpr uint64_t kStationFrameStallNs = 3000000000ull;
// After a frame was given up, nothing more goes in until the station has surely given up too.
constexpr uint64_t kStallSettleNs = 250000000ull;

// A frame of the most characters the station takes into its command buffer, with its
// announcing byte (1089 bytes): frames up to this size go to the endpoint whole, in one piece.
constexpr uint64_t kLongestCommand = 1023;
const uint64_t kWholeFrameLimit =
    1 + usb_frames::frame_bytes(kLongestCommand, usb_frames::kCommandFirstChars);

constexpr const char* kEndpointName[2] = {"USB endpoint 0", "USB endpoint 1"};

struct Host {
    int fd;
    ByteQueue in;           // received from the host, not yet handed on
    ByteQueue out;          // for the host, not yet written
    bool joined;            // receives station output (from a frame start on)
    uint64_t input_ns = 0;  // last station time it sent a byte (or had to wait for room)
    bool behind = false;    // fell more than the output bound behind: to be disconnected
    // The host has closed its side: it is read no more and sent nothing, but what it sent
    // before goes on (its whole frames, the rest of a frame in progress); it goes once
    // nothing of it can still reach the station.
    bool left = false;
    short ready = POLLIN;  // what the pump's poll found (a new host is read at once)
};

// A frame longer than the station takes whole that endpoint 0 is taking, passed on as its
// bytes come. Frames of other hosts wait until it has ended or has been given up.
struct Inbound {
    bool active = false;
    int fd = -1;               // its host; -1 once that host has gone
    uint64_t total = 0;        // bytes of the frame with its announcing byte
    uint64_t passed = 0;       // bytes handed to the endpoint so far
    uint64_t progress_ns = 0;  // last station time a byte came or the endpoint still held some
};

struct Endpoint {
    UsbEndpointModel* model;
    std::string path;
    int listen_fd = -1;
    std::vector<Host> hosts;
    bool framed;                   // endpoint 0: one host's frame at a time in, whole frames out
    ByteQueue station_out;         // station bytes of a frame not yet complete
    uint64_t frame_left = 0;       // bytes of the current outgoing frame still to come
    Inbound inbound;               // endpoint 0
    uint64_t closed_until_ns = 0;  // endpoint 0 takes nothing before this (after a stall)
    int last_fd = -1;              // the host whose frame came last (turns go round)
    short listen_ready = 0;        // what the pump's poll found on the listening socket
};

// True when the host took bytes.
bool flush(Host& host) {
    bool moved = false;
    while (!host.out.empty()) {
        const ssize_t n =
            ::send(host.fd, host.out.data(), host.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;  // full for now, or gone (noticed when reading)
        host.out.consume(static_cast<size_t>(n));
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
    std::function<void(const std::string&)> on_note;
    std::vector<pollfd> poll_fds;  // the pump's poll, reused

    void station_wrote(Endpoint& e, std::string_view bytes) {
        if (!alive) return;
        if (!e.framed) {
            for (Host& h : e.hosts) queue_out(h, bytes);
        } else {
            // The bytes are passed on from where they are; only a frame's start too short
            // to tell its length waits for the station's next write.
            std::string_view rest = bytes;
            if (!e.station_out.empty()) {
                e.station_out.append(bytes);
                rest = e.station_out.view();
            }
            while (!rest.empty()) {
                if (e.frame_left == 0) {
                    // A frame starts here: hosts that connected meanwhile join now.
                    if (rest.size() < 4) break;
                    e.frame_left = usb_frames::frame_bytes(usb_frames::declared_length(rest.data()),
                                                           usb_frames::kResponseFirstChars);
                    for (Host& h : e.hosts) h.joined = true;
                }
                const size_t n = static_cast<size_t>(std::min<uint64_t>(e.frame_left, rest.size()));
                for (Host& h : e.hosts)
                    if (h.joined) queue_out(h, rest.substr(0, n));
                rest.remove_prefix(n);
                e.frame_left -= n;
            }
            if (rest.empty()) {
                e.station_out.clear();
            } else if (e.station_out.empty()) {
                e.station_out.append(rest);
            } else {
                e.station_out.consume(e.station_out.size() - rest.size());
            }
        }
        drop_hosts_behind(e);
    }

    // Station bytes for a host: written at once as far as its socket takes them, the rest
    // held; a host that lets more than the bound pile up is marked to be disconnected.
    void queue_out(Host& h, std::string_view bytes) {
        if (h.behind || h.left) return;
        if (h.out.empty()) {
            // Nothing held before: what the socket takes goes straight from the bytes.
            const ssize_t n = ::send(h.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
            if (bytes.empty()) return;
        }
        h.out.append(bytes);
        flush(h);
        if (h.out.size() > kHostOutputLimit) h.behind = true;
    }

    void drop_hosts_behind(Endpoint& e) {
        for (size_t i = 0; i < e.hosts.size();) {
            if (!e.hosts[i].behind) {
                ++i;
                continue;
            }
            report(std::string(name_of(e)) + ": a host that did not read fell more than " +
                   std::to_string(kHostOutputLimit) + " bytes behind and was disconnected");
            drop_host(e, i);
        }
    }

    void drop_host(Endpoint& e, size_t i) {
        Host& h = e.hosts[i];
        if (e.inbound.active && e.inbound.fd == h.fd) e.inbound.fd = -1;
        ::close(h.fd);
        e.hosts.erase(e.hosts.begin() + static_cast<std::ptrdiff_t>(i));
    }

    const char* name_of(const Endpoint& e) const { return kEndpointName[&e == &ep[0] ? 0 : 1]; }

    // A host beyond the most a socket serves is told why in a response frame and let go.
    void refuse(Endpoint& e, int fd) {
        const std::string why = "station-sim: " + std::to_string(kMaxHosts) +
                                " hosts are connected to " + e.path +
                                ", the most it serves; connection refused";
        const std::vector<uint8_t> frame = usb_frames::encode_response(why);
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        report(std::string(name_of(e)) + ": refused a host: " + std::to_string(kMaxHosts) +
               " hosts are connected, the most it serves");
    }

    // The descriptors a pump acts on; true when nothing else is pending (no input held,
    // no frame in progress, no settling after a stall).
    bool watch(std::vector<pollfd>& fds) const {
        bool idle = true;
        for (const Endpoint& e : ep) {
            if (e.listen_fd < 0) continue;
            fds.push_back({e.listen_fd, POLLIN, 0});
            for (const Host& h : e.hosts) {
                if (!h.in.empty()) idle = false;
                if (h.left) continue;
                short events = 0;
                if (h.in.size() < kHeldInputLimit) events |= POLLIN;
                if (!h.out.empty()) events |= POLLOUT;
                fds.push_back({h.fd, events, 0});
            }
            if (e.inbound.active) idle = false;
        }
        return idle;
    }

    // True when anything happened: a host came or went, or bytes moved.
    bool pump_endpoint(Endpoint& e) {
        bool moved = false;
        while (e.listen_ready & POLLIN) {
            const int fd = accept_unix(e.listen_fd);
            if (fd < 0) break;
            moved = true;
            if (e.hosts.size() >= kMaxHosts) {
                refuse(e, fd);
                continue;
            }
            // Between frames a new host joins at once, otherwise at the next frame.
            e.hosts.push_back(Host{fd, {}, {}, !e.framed || e.frame_left == 0, now_ns(e)});
        }
        e.listen_ready = 0;
        for (Host& h : e.hosts) {
            // A host whose input is held up keeps the rest in its socket; waiting for room
            // is no pause of its own.
            if (h.in.size() >= kHeldInputLimit) h.input_ns = now_ns(e);
            if (!h.left && (h.ready & (POLLIN | POLLHUP | POLLERR)) && receive(e, h)) moved = true;
            if (!e.framed && hand_on_stream(e, h)) moved = true;
            if (!h.left && (h.ready & POLLOUT) && flush(h)) moved = true;
            h.ready = 0;
        }
        if (e.framed && hand_on_frames(e)) moved = true;
        if (drop_hosts_that_left(e)) moved = true;
        return moved;
    }

    // Reads what the host sent, as far as its share of held input goes, until a read
    // finds less than it asked for (what comes later, the next poll reports); a host that
    // has closed its side (or failed) is marked as left. True when anything happened.
    bool receive(Endpoint& e, Host& h) {
        char buffer[4096];
        bool moved = false;
        while (h.in.size() < kHeldInputLimit) {
            const size_t room = std::min(sizeof buffer, kHeldInputLimit - h.in.size());
            const ssize_t n = ::recv(h.fd, buffer, room, MSG_DONTWAIT);
            if (n > 0) {
                h.in.append(std::string_view(buffer, static_cast<size_t>(n)));
                h.input_ns = now_ns(e);
                moved = true;
                if (static_cast<size_t>(n) < room) break;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                h.left = true;
                h.joined = false;
                h.out.clear();
                moved = true;
            }
            break;
        }
        return moved;
    }

    // Hosts that left go once nothing they sent can still reach the station: on endpoint 1
    // when their bytes are all handed on, on endpoint 0 when no whole frame of theirs is
    // waiting and no frame of theirs is in progress with bytes still held. A frame left
    // incomplete is dropped with them.
    bool drop_hosts_that_left(Endpoint& e) {
        bool moved = false;
        for (size_t i = 0; i < e.hosts.size();) {
            Host& h = e.hosts[i];
            bool keep = !h.left;
            if (!keep && !h.in.empty()) {
                if (!e.framed || (e.inbound.active && e.inbound.fd == h.fd)) {
                    keep = true;
                } else {
                    const uint64_t total = front_frame(h.in);
                    keep = total > 0 && h.in.size() >= total;
                    if (!keep) report_pause(h.in.size(), total, true);
                }
            }
            if (keep) {
                ++i;
                continue;
            }
            drop_host(e, i);
            moved = true;
        }
        return moved;
    }

    // Endpoint 1 takes a host's bytes as they come, as far as the endpoint has room.
    bool hand_on_stream(Endpoint& e, Host& h) {
        const size_t held = e.model->pending();
        const size_t n =
            held >= kHeldInputLimit ? 0 : std::min(h.in.size(), kHeldInputLimit - held);
        if (n == 0) return false;
        e.model->host_send(h.in.view().substr(0, n));
        h.in.consume(n);
        return true;
    }

    Host* host_of(Endpoint& e, int fd) {
        for (Host& h : e.hosts)
            if (h.fd == fd) return &h;
        return nullptr;
    }

    static uint64_t now_ns(const Endpoint& e) { return e.model->board().clock().now_ns(); }

    // Bytes of the frame at the start of `in`, with its announcing byte; 0 while its length
    // has not come.
    static uint64_t front_frame(const ByteQueue& in) {
        return in.size() < 5
                   ? 0
                   : 1 + usb_frames::frame_bytes(usb_frames::declared_length(in.data() + 1),
                                                 usb_frames::kCommandFirstChars);
    }

    // A host whose next frame can go now: a frame the station takes whole that has come
    // whole, or a longer one (passed on as it comes). Turns go round the hosts.
    Host* next_sender(Endpoint& e) {
        const size_t count = e.hosts.size();
        size_t start = 0;
        for (size_t i = 0; i < count; ++i)
            if (e.hosts[i].fd == e.last_fd) start = i + 1;
        for (size_t k = 0; k < count; ++k) {
            Host& h = e.hosts[(start + k) % count];
            const uint64_t total = front_frame(h.in);
            if (total > kWholeFrameLimit || (total > 0 && h.in.size() >= total)) return &h;
        }
        return nullptr;
    }

    void report_pause(uint64_t passed, uint64_t total, bool host_left = false) {
        const std::string bytes = std::to_string(passed) +
                                  (total ? " of " + std::to_string(total) : std::string()) +
                                  " bytes";
        report(std::string(kEndpointName[0]) + ": " +
               (host_left
                   ? "a host left part way through its command frame, after " + bytes + "; dropped"
                   : "a host's command frame paused after " + bytes +
                         " for 3 s and was dropped; its next frame starts afresh"));
    }

    // Endpoint 0 takes one host's frame at a time, the announcing byte and all packets. A
    // frame the station takes whole goes on once it has come whole; a longer one goes on
    // as its bytes come, and other hosts' frames wait until it has ended. A frame that
    // pauses part way as long as the station waits for a frame's next byte is dropped, and
    // the host's following bytes start a new frame. When the station had part of it, the
    // endpoint takes nothing more until the station has given the frame up too.
    bool hand_on_frames(Endpoint& e) {
        const uint64_t now = now_ns(e);
        Inbound& in = e.inbound;
        bool moved = false;
        for (;;) {
            if (in.active) {
                // Bytes the station has not read yet are no pause of the frame.
                if (e.model->pending() > 0) in.progress_ns = now;
                if (now - in.progress_ns >= kStationFrameStallNs) {
                    report_pause(in.passed, in.total, in.fd < 0);
                    e.closed_until_ns = in.progress_ns + kStationFrameStallNs + kStallSettleNs;
                    in = Inbound{};
                    moved = true;
                }
            }
            if (now < e.closed_until_ns) break;
            if (e.model->pending() >= kHeldInputLimit) break;
            if (!in.active) {
                Host* sender = next_sender(e);
                if (!sender) break;
                e.last_fd = sender->fd;
                const uint64_t total = front_frame(sender->in);
                if (total <= kWholeFrameLimit) {
                    const size_t n = static_cast<size_t>(total);
                    e.model->host_send(sender->in.view().substr(0, n));
                    sender->in.consume(n);
                    moved = true;
                    continue;
                }
                in = Inbound{};
                in.active = true;
                in.fd = sender->fd;
                in.total = total;
                in.progress_ns = now;
            }
            Host* h = host_of(e, in.fd);
            if (!h || h->in.empty()) break;
            const size_t held = e.model->pending();
            const uint64_t want = std::min<uint64_t>(in.total - in.passed, kHeldInputLimit - held);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(want, h->in.size()));
            e.model->host_send(h->in.view().substr(0, n));
            h->in.consume(n);
            in.passed += n;
            in.progress_ns = now;
            moved = true;
            if (in.passed == in.total) in = Inbound{};
        }
        // Frames held back whole that stopped coming part way: nothing of them reached the
        // station, so the host's next bytes can start a frame at once.
        for (Host& h : e.hosts) {
            if (h.in.empty() || (in.active && in.fd == h.fd)) continue;
            const uint64_t total = front_frame(h.in);
            if (total > 0 && (total > kWholeFrameLimit || h.in.size() >= total)) continue;
            if (now - h.input_ns < kStationFrameStallNs) continue;
            report_pause(h.in.size(), total);
            h.in.clear();
            moved = true;
        }
        return moved;
    }

    void report(const std::string& text) {
        if (on_note) on_note(text);
    }

    // One poll over the descriptors; only those it reports ready are read, accepted on or
    // written to. With none ready and nothing held the pump is over at once.
    bool pump() {
        if (!alive) return false;
        poll_fds.clear();
        const bool idle = watch(poll_fds);
        const int ready = ::poll(poll_fds.data(), poll_fds.size(), 0);
        if (ready <= 0 && idle) return false;
        if (ready > 0) {
            size_t k = 0;
            for (Endpoint& e : ep) {
                if (e.listen_fd < 0) continue;
                e.listen_ready = poll_fds[k++].revents;
                for (Host& h : e.hosts)
                    if (!h.left) h.ready = poll_fds[k++].revents;
            }
        }
        bool moved = false;
        for (Endpoint& e : ep)
            if (e.listen_fd >= 0 && has_work(e) && pump_endpoint(e)) moved = true;
        return moved;
    }

    // Whether a pump has anything to do on the endpoint: a ready descriptor, input held,
    // a frame in progress, or a host that left.
    static bool has_work(const Endpoint& e) {
        if (e.listen_ready != 0 || e.inbound.active) return true;
        for (const Host& h : e.hosts)
            if (h.ready != 0 || h.left || !h.in.empty()) return true;
        return false;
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
    s.ticker = &ep0.board().add_ticker(
        PacedTicker::kBridge, [state] { return state->pump(); },
        [state](std::vector<pollfd>& fds) { return !state->alive || state->watch(fds); });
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
void UsbSocketBridge::on_note(std::function<void(const std::string&)> note) {
    state_->on_note = std::move(note);
}
size_t UsbSocketBridge::hosts() const {
    return state_->ep[0].hosts.size() + state_->ep[1].hosts.size();
}

}  // namespace sim
