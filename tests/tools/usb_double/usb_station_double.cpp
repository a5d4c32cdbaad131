// A station on USB for the tests, without hardware: umockdev presents a USB device with the
// station's descriptors to one program (sysfs and udev for enumeration, usbdevfs ioctls for
// the transfers), and this process plays the device: its bulk endpoints are bridged to a
// simulated station's endpoint sockets, so the program's libusb talks to a live station.
//
//   usb_station_double [options] -- PROGRAM ARGS...
//     --usb-socket P --usb-data-socket P   the simulated station's endpoint sockets
//     --serial S            the serial number string (default "SIM0001")
//     --second-serial S     a second station on the same bus (enumerated, never answers)
//     --no-interface        the station's ids, but no station interface
//     --busy                the interface is claimed by another program
//     --garbage-after N     after N bytes out on the command endpoint, answer with a frame
//                           that declares 2^31 characters instead of the station's bytes
//     --stall-command       stall the command endpoint (every bulk transfer out fails)
//     --unplug-after N      unplug once N bytes went out on the upload endpoint (0: never)
//     --unplug-on-command   unplug once a whole command frame went out
//     --log FILE            one line per transfer: "out EP LEN", "in EP LEN", "control ..."
//
// Transfers that the device function does not define (other endpoints, other transfer
// types, a command frame not announced by its single byte) are stalled and logged as
// "violation ...", and the double exits 99 (instead of the program's own status, which it
// otherwise passes on), so a test fails when the program leaves the contract.
#include <fcntl.h>
#include <glib.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "hw/usb_device.h"
#include "hw/usb_frames.h"

extern char** environ;

namespace {

constexpr const char* kDevNode = "/dev/bus/usb/001/002";
constexpr const char* kSecondNode = "/dev/bus/usb/001/003";

struct Options {
    std::string socket0, socket1, serial = "SIM0001", second_serial, log;
    bool no_interface = false;
    bool busy = false;
    bool stall_command = false;
    bool unplug_on_command = false;
    long garbage_after = -1;
    long unplug_after = 0;
    std::vector<std::string> program;
};

// One submitted URB: the program's record and its buffer, as umockdev resolved them.
struct Urb {
    UMockdevIoctlData* record;  // the struct usbdevfs_urb
    UMockdevIoctlData* buffer;
    usbdevfs_urb* view() { return reinterpret_cast<usbdevfs_urb*>(record->data); }
};

struct Device {
    Options options;
    int fd0 = -1, fd1 = -1;
    std::deque<Urb> reading;  // bulk in, waiting for station bytes
    std::deque<Urb> done;     // completed, to be reaped
    bool unplugged = false;
    bool violated = false;
    long out0 = 0, out1 = 0;
    bool awaiting_frame = false;      // the announcement came; the frame's packets are next
    std::vector<uint8_t> pending_in;  // station bytes read but not yet delivered
    FILE* log = nullptr;
};

void note(Device& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(Device& d, const char* format, ...) {
    if (!d.log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(d.log, format, args);
    va_end(args);
    std::fputc('\n', d.log);
    std::fflush(d.log);
}

int connect_unix(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::vector<uint8_t> descriptors(bool station_interface) {
    const uint16_t vid = usb_device::kVendorId, pid = usb_device::kProductId;
    std::vector<uint8_t> d = {18,
                              1,
                              0x00,
                              0x02,
                              0,
                              0,
                              0,
                              64,
                              uint8_t(vid),
                              uint8_t(vid >> 8),
                              uint8_t(pid),
                              uint8_t(pid >> 8),
                              0x00,
                              0x01,
                              1,
                              2,
                              3,
                              1};
    const std::vector<uint8_t> config = {9, 2, 39, 0, 1, 1, 0, 0x80, 50};
    const std::vector<uint8_t> interface = {
        9,
        4,
        0,
        0,
        3,
        station_interface ? usb_device::kInterfaceClass : uint8_t(0x08),
        station_interface ? usb_device::kInterfaceSubClass : uint8_t(0x06),
        station_interface ? usb_device::kInterfaceProtocol : uint8_t(0x50),
        0};
    d.insert(d.end(), config.begin(), config.end());
    d.insert(d.end(), interface.begin(), interface.end());
    for (uint8_t ep : {usb_device::kCommandOut, usb_device::kResponseIn, usb_device::kUploadOut}) {
        const std::vector<uint8_t> e = {7, 5, ep, 2, uint8_t(usb_device::kMaxPacket), 0, 0};
        d.insert(d.end(), e.begin(), e.end());
    }
    return d;
}

std::string device_record(const char* sys, int devnum, const std::string& serial, bool station) {
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", usb_device::kVendorId);
    std::snprintf(pid, sizeof pid, "%04x", usb_device::kProductId);
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::string r;
    r += std::string("P: /devices/pci0000:00/0000:00:14.0/usb1/") + sys + "\n";
    r += std::string("N: ") + node + "\n";
    r += std::string("E: DEVNAME=/dev/") + node + "\n";
    r += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: BUSNUM=001\n";
    r += "E: DEVNUM=" + std::string(node + 12) + "\n";
    r += std::string("E: PRODUCT=") + vid + "/" + pid + "/100\n";
    r += "A: busnum=1\nA: devnum=" + std::to_string(devnum) + "\n";
    r += std::string("A: idVendor=") + vid + "\nA: idProduct=" + pid + "\n";
    r += "A: speed=12\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n";
    r += "A: serial=" + serial + "\nA: product=LCD module test station\n";
    r += "H: descriptors=" + hex(descriptors(station)) + "\n\n";
    return r;
}

std::string testbed_text(const Options& o) {
    std::string text = device_record("1-3", 2, o.serial, !o.no_interface);
    if (!o.second_serial.empty()) text += device_record("1-4", 3, o.second_serial, true);
    const std::vector<uint8_t> hub = {18,   1,    0x00, 0x02, 9, 0,    1, 64, 0x6b, 0x1d, 0x02,
                                      0x00, 0x00, 0x01, 0,    0, 0,    1, 9,  2,    25,   0,
                                      1,    1,    0,    0xe0, 0, 9,    4, 0,  0,    1,    9,
                                      0,    0,    0,    7,    5, 0x81, 3, 4,  0,    12};
    text +=
        "P: /devices/pci0000:00/0000:00:14.0/usb1\nN: bus/usb/001/001\n"
        "E: DEVNAME=/dev/bus/usb/001/001\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n"
        "E: BUSNUM=001\nE: DEVNUM=001\nA: busnum=1\nA: devnum=1\nA: idVendor=1d6b\n"
        "A: idProduct=0002\nA: speed=480\nA: bConfigurationValue=1\n"
        "A: bNumConfigurations=1\nH: descriptors=" +
        hex(hub) + "\n\n";
    return text;
}

// A control transfer: the standard requests libusb makes for string descriptors.
int control(Device& d, bool second, usbdevfs_urb* urb, uint8_t* buffer) {
    const uint8_t type = buffer[0], request = buffer[1];
    const uint16_t value = uint16_t(buffer[2] | buffer[3] << 8);
    const uint16_t length = uint16_t(buffer[6] | buffer[7] << 8);
    note(d, "control %02x %02x %04x %u", type, request, value, length);
    if (type != 0x80 || request != 6) return -EPIPE;
    std::vector<uint8_t> answer;
    if (value >> 8 == 3) {
        const unsigned index = value & 0xff;
        if (index == 0) {
            answer = {4, 3, 0x09, 0x04};
        } else {
            const std::string text = index == 3
                                         ? (second ? d.options.second_serial : d.options.serial)
                                     : index == 2 ? "LCD module test station"
                                                  : "Test station";
            answer = {uint8_t(2 + 2 * text.size()), 3};
            for (char c : text) answer.insert(answer.end(), {uint8_t(c), 0});
        }
    } else if (value >> 8 == 1) {
        const std::vector<uint8_t> all = descriptors(!d.options.no_interface);
        answer.assign(all.begin(), all.begin() + 18);
    } else {
        return -EPIPE;
    }
    const size_t n =
        std::min<size_t>(answer.size(), std::min<size_t>(length, urb->buffer_length - 8));
    std::memcpy(buffer + 8, answer.data(), n);
    return static_cast<int>(n);
}

void finish(Device& d, Urb urb, int status, int actual) {
    urb.view()->status = status;
    urb.view()->actual_length = actual;
    d.done.push_back(urb);
}

// Station bytes into waiting bulk-in URBs.
void feed_reading(Device& d) {
    if (d.fd0 >= 0) {
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(d.fd0, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                d.pending_in.insert(d.pending_in.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0) d.unplugged = true;  // the station went away: so does the device
            break;
        }
    }
    while (!d.reading.empty() && !d.pending_in.empty()) {
        Urb urb = d.reading.front();
        d.reading.pop_front();
        const size_t n = std::min<size_t>(d.pending_in.size(), urb.view()->buffer_length);
        std::memcpy(urb.buffer->data, d.pending_in.data(), n);
        d.pending_in.erase(d.pending_in.begin(), d.pending_in.begin() + static_cast<long>(n));
        note(d, "in 81 %zu", n);
        finish(d, urb, 0, static_cast<int>(n));
    }
}

void violation(Device& d, const std::string& what) {
    d.violated = true;
    note(d, "violation %s", what.c_str());
    std::fprintf(stderr, "usb_station_double: the program left the device function: %s\n",
                 what.c_str());
}

int bulk_out(Device& d, uint8_t endpoint, const uint8_t* bytes, int count) {
    note(d, "out %02x %d", endpoint, count);
    if (endpoint == usb_device::kUploadOut) {
        if (d.fd1 < 0) d.fd1 = connect_unix(d.options.socket1);
        if (d.fd1 < 0 || !write_all(d.fd1, bytes, static_cast<size_t>(count))) return -EPIPE;
        d.out1 += count;
        if (d.options.unplug_after > 0 && d.out1 >= d.options.unplug_after) d.unplugged = true;
        return count;
    }
    if (endpoint != usb_device::kCommandOut) {
        violation(d, "bulk out on endpoint " + std::to_string(endpoint));
        return -EPIPE;
    }
    if (d.options.stall_command) return -EPIPE;
    // The contract: a single announcing byte on its own, then the whole frame.
    if (!d.awaiting_frame) {
        if (count != 1 || bytes[0] != usb_device::kAnnounce) {
            violation(d, "a command transfer of " + std::to_string(count) +
                             " bytes without its announcement");
            return -EPIPE;
        }
        d.awaiting_frame = true;
    } else {
        const uint64_t need = count >= 4
                                  ? usb_frames::frame_bytes(usb_frames::declared_length(bytes),
                                                            usb_frames::kCommandFirstChars)
                                  : 0;
        if (count % usb_device::kMaxPacket != 0 || need != static_cast<uint64_t>(count)) {
            violation(d, "a command frame of " + std::to_string(count) + " bytes that declares " +
                             std::to_string(need));
            return -EPIPE;
        }
        d.awaiting_frame = false;
    }
    // Once the station has been replaced by garbage, what the program sends is swallowed.
    if (d.fd0 >= 0 && !write_all(d.fd0, bytes, static_cast<size_t>(count))) return -EPIPE;
    d.out0 += count;
    if (d.fd0 >= 0 && d.options.garbage_after >= 0 && d.out0 > d.options.garbage_after &&
        !d.awaiting_frame) {
        // The answer that comes declares 2^31 characters, and then some noise.
        std::vector<uint8_t> packet(64, 0x5a);
        packet[0] = 0x80;
        packet[1] = packet[2] = packet[3] = 0;
        d.pending_in.insert(d.pending_in.end(), packet.begin(), packet.end());
        ::close(d.fd0);
        d.fd0 = -1;
    }
    if (d.options.unplug_on_command && !d.awaiting_frame) d.unplugged = true;
    return count;
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Device& d = *static_cast<Device*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const bool second = std::strcmp(umockdev_ioctl_client_get_devnode(client), kSecondNode) == 0;
    GError* error = nullptr;
    auto reply = [&](long result, int errno_value) {
        umockdev_ioctl_client_complete(client, result, errno_value);
        return TRUE;
    };
    if (d.unplugged && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB)
        return reply(-1, ENODEV);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof caps, &error);
            if (!out) return reply(-1, EFAULT);
            std::memcpy(out->data, &caps, sizeof caps);
            return reply(0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_RELEASEINTERFACE: {
            // Each names the interface in its first field.
            const bool claim = request != USBDEVFS_RELEASEINTERFACE;
            if (claim && d.options.busy) return reply(-1, EBUSY);
            UMockdevIoctlData* in = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &error);
            if (!in) return reply(-1, EFAULT);
            unsigned number;
            std::memcpy(&number, in->data, sizeof number);
            note(d, "%s %u", claim ? "claim" : "release", number);
            return reply(number == 0 ? 0 : -1, number == 0 ? 0 : EINVAL);
        }
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            return reply(-1, ENODATA);  // no kernel driver on the interface
        case USBDEVFS_CLEAR_HALT:
            note(d, "clear-halt");
            return reply(0, 0);
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* record =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
            if (!record) return reply(-1, EFAULT);
            usbdevfs_urb* view = reinterpret_cast<usbdevfs_urb*>(record->data);
            UMockdevIoctlData* buffer =
                umockdev_ioctl_data_resolve(record, offsetof(usbdevfs_urb, buffer),
                                            static_cast<gsize>(view->buffer_length), &error);
            if (!buffer) return reply(-1, EFAULT);
            Urb urb{umockdev_ioctl_data_ref(record), umockdev_ioctl_data_ref(buffer)};
            if (view->type == USBDEVFS_URB_TYPE_CONTROL) {
                const int n = control(d, second, view, buffer->data);
                finish(d, urb, n < 0 ? n : 0, n < 0 ? 0 : n);
            } else if (second) {
                finish(d, urb, -EPIPE, 0);  // the second station is only enumerated
            } else if (view->type != USBDEVFS_URB_TYPE_BULK) {
                violation(d, "a transfer of type " + std::to_string(view->type));
                finish(d, urb, -EPIPE, 0);
            } else if (view->endpoint == usb_device::kResponseIn) {
                if (view->buffer_length % usb_device::kMaxPacket != 0)
                    violation(d, "a read of " + std::to_string(view->buffer_length) +
                                     " bytes, not whole packets");
                d.reading.push_back(urb);
                feed_reading(d);
            } else {
                const int n = bulk_out(d, view->endpoint, buffer->data, view->buffer_length);
                finish(d, urb, n < 0 ? n : 0, n < 0 ? 0 : n);
            }
            return reply(0, 0);
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's address in the program.
            gulong address = 0;
            std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, arg->data_len));
            for (auto it = d.reading.begin(); it != d.reading.end(); ++it) {
                if (it->record->client_addr != address) continue;
                Urb urb = *it;
                d.reading.erase(it);
                finish(d, urb, -ENOENT, 0);
                return reply(0, 0);
            }
            return reply(-1, EINVAL);
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            feed_reading(d);
            if (d.done.empty()) {
                if (d.unplugged) return reply(-1, ENODEV);
                return reply(-1, EAGAIN);
            }
            // The argument points at the program's slot for the reaped URB's address.
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
            if (!slot) return reply(-1, EFAULT);
            Urb urb = d.done.front();
            d.done.pop_front();
            umockdev_ioctl_data_set_ptr(slot, 0, urb.record);
            umockdev_ioctl_data_unref(urb.buffer);
            umockdev_ioctl_data_unref(urb.record);
            return reply(0, 0);
        }
        default:
            note(d, "ioctl %lx", request);
            return reply(-1, ENOTTY);
    }
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--") {
            for (++i; i < argc; ++i) o.program.push_back(argv[i]);
        } else if (a == "--usb-socket") {
            o.socket0 = value();
        } else if (a == "--usb-data-socket") {
            o.socket1 = value();
        } else if (a == "--serial") {
            o.serial = value();
        } else if (a == "--second-serial") {
            o.second_serial = value();
        } else if (a == "--busy") {
            o.busy = true;
        } else if (a == "--no-interface") {
            o.no_interface = true;
        } else if (a == "--stall-command") {
            o.stall_command = true;
        } else if (a == "--unplug-on-command") {
            o.unplug_on_command = true;
        } else if (a == "--garbage-after") {
            o.garbage_after = std::atol(value().c_str());
        } else if (a == "--unplug-after") {
            o.unplug_after = std::atol(value().c_str());
        } else if (a == "--log") {
            o.log = value();
        } else {
            return false;
        }
    }
    return !o.program.empty() && !o.socket0.empty();
}

struct Run {
    GMainLoop* loop;
    int status = -1;
};

}  // namespace

int main(int argc, char** argv) {
    Device d;
    if (!parse(argc, argv, d.options)) {
        std::fprintf(stderr,
                     "usage: usb_station_double --usb-socket P --usb-data-socket P [options] -- "
                     "PROGRAM ARGS...\n");
        return 2;
    }
    if (!d.options.log.empty()) d.log = std::fopen(d.options.log.c_str(), "w");
    d.fd0 = connect_unix(d.options.socket0);
    if (d.fd0 < 0) {
        std::fprintf(stderr, "usb_station_double: cannot connect to %s\n",
                     d.options.socket0.c_str());
        return 2;
    }
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, testbed_text(d.options).c_str(), &error)) {
        std::fprintf(stderr, "usb_station_double: %s\n", error->message);
        return 2;
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), &d);
    if (!umockdev_testbed_attach_ioctl(testbed, kDevNode, handler, &error) ||
        (!d.options.second_serial.empty() &&
         !umockdev_testbed_attach_ioctl(testbed, kSecondNode, handler, &error))) {
        std::fprintf(stderr, "usb_station_double: %s\n", error->message);
        return 2;
    }

    // The program sees the testbed through umockdev's preload library (behind any
    // sanitizer runtime, which then must not insist on coming first).
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.push_back(*e);
    std::string preload = "LD_PRELOAD=libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(":") + old;
    env_strings.push_back(preload);
    env_strings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : d.options.program) args.push_back(s.data());
    args.push_back(nullptr);
    GPid pid = 0;
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN);
    if (!g_spawn_async(nullptr, args.data(), envp.data(), flags, nullptr, nullptr, &pid, &error)) {
        std::fprintf(stderr, "usb_station_double: %s\n", error->message);
        return 2;
    }
    Run run{g_main_loop_new(nullptr, FALSE)};
    g_child_watch_add(
        pid,
        [](GPid, gint status, gpointer user) {
            Run& r = *static_cast<Run*>(user);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            g_main_loop_quit(r.loop);
        },
        &run);
    // Station bytes that arrive while the program waits in a reap loop are taken then; this
    // only keeps the socket drained when it does not ask.
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    umockdev_testbed_detach_ioctl(testbed, kDevNode, nullptr);
    g_object_unref(handler);
    g_object_unref(testbed);
    if (d.fd0 >= 0) ::close(d.fd0);
    if (d.fd1 >= 0) ::close(d.fd1);
    if (d.log) std::fclose(d.log);
    if (d.violated) return 99;
    return run.status;
}
