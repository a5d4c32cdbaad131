// A real station on USB through libusb: the device function of docs/usb_device.md. Every
// transfer is synchronous with a bound, so nothing waits forever on a station that
// stopped answering or was unplugged.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/usb_device.h"
#include "tools/stationctl/transport.h"

namespace stationctl {
namespace {

// Finds one USB device by id or port path, narrows the choice by serial number, claims its station
// interface and wraps the open handle as a Transport. The open function builds a candidate list,
// opens each candidate to read its serial number, and goes on only if exactly one is left. It then
// drains old input before handing the libusb context and handle to the transport, whose destructor
// gives them back. In the transport, both kinds of sending go through one bounded loop, and
// transfer errors are turned into a message and an exit status in one place.
std::string port_path(libusb_device* device) {
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(device));
    // Gives "1-2.3" for bus 1, port 2, then port 3 of a hub. When libusb reports no ports or an
    // error, the loop does not run and the bus number stands alone, which no port selector matches
    // because those need a dash.
    for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

// What --usb names: an id, or a port path.
struct Wanted {
    // An empty selector leaves these defaults in place; they are ignored once port is set.
    uint16_t vendor = usb_device::kVendorId;
    uint16_t product = usb_device::kProductId;
    std::string port;  // empty: any port
};

bool parse_selector(const std::string& selector, Wanted& wanted) {
    if (selector.empty()) return true;
    const size_t colon = selector.find(':');
    if (colon != std::string::npos) {
        char* end = nullptr;
        const unsigned long vendor = std::strtoul(selector.c_str(), &end, 16);
        // The number must end exactly at the colon, so "12x:34" is refused. With ":34" strtoul
        // reads nothing and end also sits on the colon, hence the separate test for position 0.
        if (end != selector.c_str() + colon || colon == 0) return false;
        const unsigned long product = std::strtoul(selector.c_str() + colon + 1, &end, 16);
        // "12:" ends on the terminator without a digit having been read, so the size test refuses
        // it. The range test comes before the casts, which would otherwise cut 12345 (hex) down to
        // 2345.
        if (*end != '\0' || colon + 1 == selector.size() || vendor > 0xFFFF || product > 0xFFFF)
            return false;
        wanted.vendor = static_cast<uint16_t>(vendor);
        wanted.product = static_cast<uint16_t>(product);
        return true;
    }
    // Only the characters are checked here. The text is later compared whole with what port_path
    // builds, so "01-2" passes but matches no device.
    if (selector.find('-') == std::string::npos ||
        selector.find_first_not_of("0123456789-.") != std::string::npos)
        return false;
    wanted.port = selector;
    return true;
}

// The station's interface on the device's active configuration: its number, or -1.
int station_interface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return -1;
    int found = -1;
    for (int i = 0; i < config->bNumInterfaces && found < 0; ++i) {
        // Only the first alternate setting is looked at, so an interface without one must be
        // skipped before altsetting[0] is read.
        if (config->interface[i].num_altsetting < 1) continue;
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        if (alt.bInterfaceClass != usb_device::kInterfaceClass ||
            alt.bInterfaceSubClass != usb_device::kInterfaceSubClass ||
            alt.bInterfaceProtocol != usb_device::kInterfaceProtocol)
            continue;
        bool out0 = false, in0 = false, out1 = false;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            // The low two bits of bmAttributes hold the transfer type; an endpoint with the right
            // address but another type does not count.
            if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            out0 |= ep.bEndpointAddress == usb_device::kCommandOut;
            in0 |= ep.bEndpointAddress == usb_device::kResponseIn;
            out1 |= ep.bEndpointAddress == usb_device::kUploadOut;
        }
        if (out0 && in0 && out1) found = alt.bInterfaceNumber;
    }
    libusb_free_config_descriptor(config);
    return found;
}

std::string serial_of(libusb_device_handle* handle, libusb_device* device) {
    libusb_device_descriptor desc{};
    // Index 0 means the device has no serial number string. That and a failed read both give an
    // empty string, so such a device never matches a requested serial number.
    if (libusb_get_device_descriptor(device, &desc) != 0 || desc.iSerialNumber == 0) return "";
    unsigned char text[128];
    const int n = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text);
    return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)) : "";
}

// Owns the context and the claimed handle from construction on; nobody else may close them.
class UsbTransport : public Transport {
public:
    UsbTransport(libusb_context* context, libusb_device_handle* handle, int interface,
                 std::string name, std::string serial, int timeout_ms)
        : context_(context),
          handle_(handle),
          interface_(interface),
          name_(std::move(name)),
          serial_(std::move(serial)),
          timeout_ms_(timeout_ms) {}
    ~UsbTransport() override {
        // The order matters: the interface is released through the open handle, and the handle
        // must be closed before its context goes.
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
        libusb_exit(context_);
    }

    bool send_frame(std::span<const uint8_t> packets) override {
        uint8_t announce = usb_device::kAnnounce;
        // The announcement is a transfer of its own, ahead of the packets. If it fails, no packet
        // is sent.
        if (!out(usb_device::kCommandOut, &announce, 1)) return false;
        // libusb takes a non-const pointer for both directions but only reads the buffer on an out
        // endpoint, so the cast changes nothing in the caller's bytes.
        return out(usb_device::kCommandOut, const_cast<uint8_t*>(packets.data()), packets.size());
    }

    int receive(std::span<uint8_t> buffer, int timeout_ms) override {
        // Whole packets only, so that a transfer never ends inside one (no overflow).
        const int size =
            static_cast<int>(buffer.size() / usb_device::kMaxPacket * usb_device::kMaxPacket);
        int got = 0;
        // libusb takes a timeout of 0 as no limit, so 0 or less becomes 1 ms. The buffer has to
        // hold at least one full packet, or the size rounds down to 0.
        const int result = libusb_bulk_transfer(handle_, usb_device::kResponseIn, buffer.data(),
                                                size, &got, timeout_ms > 0 ? timeout_ms : 1);
        // A transfer that timed out may still have delivered bytes, and got counts them; dropping
        // them would lose part of an answer.
        if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) return got;
        if (result == LIBUSB_ERROR_INTERRUPTED) return got;
        broken(result, "response endpoint");
        return -1;
    }

    bool send_data(std::span<const uint8_t> bytes) override {
        return out(usb_device::kUploadOut, const_cast<uint8_t*>(bytes.data()), bytes.size());
    }

    // There is nothing to poll, so a caller has to wait inside receive with a timeout.
    int wait_handle() const override { return -1; }
    // A station keeps its serial number wherever it is plugged in.
    std::string name() const override {
        // Without a serial number the name is the port path, so it changes when the station is
        // moved to another port.
        return serial_.empty() ? "usb:" + name_ : "usb:serial=" + serial_;
    }

private:
    // One bounded transfer out; larger ones go in pieces so that the bound holds per
    // piece however much a file holds.
    bool out(uint8_t endpoint, uint8_t* bytes, size_t count) {
        // 150000 bytes go out as 65536, 65536 and 18928, each with the full timeout. An empty span
        // sends nothing and succeeds.
        constexpr size_t kPiece = 64 * 1024;
        while (count > 0) {
            const int piece = static_cast<int>(count < kPiece ? count : kPiece);
            int sent = 0;
            const int result =
                libusb_bulk_transfer(handle_, endpoint, bytes, piece, &sent, timeout_ms_);
            if (result == LIBUSB_ERROR_TIMEOUT) {
                fail(kExitLost, name_ + ": the station took no data for " +
                                    std::to_string(timeout_ms_) + " ms on endpoint " +
                                    (endpoint == usb_device::kUploadOut ? "1" : "0"));
                return false;
            }
            if (result != 0) {
                broken(result,
                       endpoint == usb_device::kUploadOut ? "upload endpoint" : "command endpoint");
                return false;
            }
            // Advances by what was really taken, so a short transfer is continued from the right
            // byte.
            bytes += sent;
            count -= static_cast<size_t>(sent);
        }
        return true;
    }

    void broken(int result, const char* where) {
        if (result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_IO) {
            fail(kExitLost, name_ + ": the station went away (unplugged?) on its " + where);
        } else if (result == LIBUSB_ERROR_PIPE) {
            // The endpoint is recovered from the wording of `where`, so the callers' texts must
            // stay identical to these; any other text means the command endpoint.
            const uint8_t endpoint =
                std::string(where) == "response endpoint" ? usb_device::kResponseIn
                : std::string(where) == "upload endpoint" ? usb_device::kUploadOut
                                                          : usb_device::kCommandOut;
            // A stalled endpoint refuses transfers until its halt is cleared. The current call
            // still fails.
            libusb_clear_halt(handle_, endpoint);
            fail(kExitProtocol, name_ + ": the station stalled its " + where);
        } else {
            fail(kExitProtocol, name_ + ": " + where + ": " + libusb_strerror(result));
        }
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    int interface_;
    std::string name_;
    std::string serial_;
    int timeout_ms_;
};

}  // namespace

std::unique_ptr<Transport> open_usb_transport(const std::string& selector,
                                              const std::string& serial, int timeout_ms,
                                              std::string& error, int& status) {
    // The status for failures that set no other; it means something only when nullptr is returned.
    status = 2;
    Wanted wanted;
    if (!parse_selector(selector, wanted)) {
        error = "\"" + selector + "\" is neither VID:PID (hex) nor a port path BUS-PORT[.PORT]";
        return nullptr;
    }
    libusb_context* context = nullptr;
    if (const int r = libusb_init(&context); r != 0) {
        error = std::string("libusb: ") + libusb_strerror(r);
        // No context exists yet, so there is nothing for give_up to release.
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    struct Candidate {
        libusb_device* device;
        std::string port;
    };
    std::vector<Candidate> candidates;
    // A negative count, meaning the listing failed, simply leaves no candidates.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        const std::string port = port_path(list[i]);
        // A port path selects by place alone, whatever the device's ids; the interface check
        // further down then decides whether it is a station.
        if (!wanted.port.empty()
                ? port != wanted.port
                : desc.idVendor != wanted.vendor || desc.idProduct != wanted.product)
            continue;
        candidates.push_back({list[i], port});
    }
    char id[16];
    std::snprintf(id, sizeof id, "%04x:%04x", wanted.vendor, wanted.product);
    const std::string what = wanted.port.empty() ? std::string("no USB device ") + id
                                                 : "no USB device at port " + wanted.port;

    libusb_device_handle* handle = nullptr;
    Candidate chosen{nullptr, ""};
    std::string chosen_serial;
    std::string names;  // of several, when none was picked
    int refusal = 0;
    for (const Candidate& c : candidates) {
        libusb_device_handle* h = nullptr;
        if (const int r = libusb_open(c.device, &h); r != 0) {
            // A refused device does not end the search, since another candidate may still open.
            // The last refusal is kept for the case that none does.
            refusal = r;
            error = c.port + ": " + libusb_strerror(r);
            if (r == LIBUSB_ERROR_ACCESS)
                error += " (install tools/stationctl/70-lcd-test-station.rules for access)";
            continue;
        }
        const std::string s = serial_of(h, c.device);
        if (!serial.empty() && s != serial) {
            libusb_close(h);
            continue;
        }
        // The first match stays open as the chosen one; later matches are closed at once and only
        // add their names for the message.
        if (handle) {
            names += ", " + c.port + (s.empty() ? "" : " (serial " + s + ")");
            libusb_close(h);
            continue;
        }
        handle = h;
        chosen = c;
        chosen_serial = s;
        names = c.port + (s.empty() ? "" : " (serial " + s + ")");
    }
    // Callers set `error` first. It frees the device list too, so it may only be used while that
    // list is still held.
    auto give_up = [&](int why) -> std::unique_ptr<Transport> {
        status = why;
        if (handle) libusb_close(handle);
        libusb_free_device_list(list, 1);
        libusb_exit(context);
        return nullptr;
    };
    if (!handle) {
        // If a candidate refused to open, its own message is kept, as it says more than "no
        // device".
        if (refusal == 0 || candidates.empty())
            error =
                what + (serial.empty() ? "" : " with serial number " + serial) + " is connected";
        return give_up(refusal == LIBUSB_ERROR_BUSY ? kExitBusy : 2);
    }
    if (names.find(", ") != std::string::npos) {
        error = "several stations are connected: " + names +
                "; pick one with --usb BUS-PORT or --usb-serial";
        return give_up(2);
    }
    // Reads through the device pointer from the list, so it has to run before the list is freed.
    const int interface = station_interface(chosen.device);
    if (interface < 0) {
        error = chosen.port +
                ": the device has no station interface (vendor class with bulk "
                "endpoints 0x01, 0x81 and 0x02)";
        return give_up(kExitNotStation);
    }
    // Lets libusb detach a kernel driver when the interface is claimed and attach it again on
    // release, where the platform supports that; it must be set before the claim.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (const int r = libusb_claim_interface(handle, interface); r != 0) {
        error = chosen.port + ": cannot claim the station interface: " + libusb_strerror(r) +
                (r == LIBUSB_ERROR_BUSY ? " (another program holds it)" : "");
        return give_up(r == LIBUSB_ERROR_BUSY ? kExitBusy : 2);
    }
    // Drops the list's references; the open handle keeps its own reference to the device.
    libusb_free_device_list(list, 1);
    // Answers left from an earlier session are no answers to this one.
    uint8_t stale[4096];
    int got = 0;
    // Ends at the first error, timeout or empty read, so a quiet station costs one wait of 10 ms.
    // The limit of 64 reads, 262144 bytes in all, keeps a station that never stops sending from
    // blocking the opening.
    for (int i = 0; i < 64; ++i)
        if (libusb_bulk_transfer(handle, usb_device::kResponseIn, stale, sizeof stale, &got, 10) !=
                0 ||
            got == 0)
            break;
    return std::make_unique<UsbTransport>(context, handle, interface, chosen.port, chosen_serial,
                                          timeout_ms);
}

}  // namespace stationctl
