// How stationctl reaches a station. Three transports implement the same calls: the Unix
// sockets of a simulated station, a real station's USB device port (libusb, the device
// function described in docs/usb_device.md) and its serial port (the terminal channel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace stationctl {

// Exit statuses for what goes wrong with the path to the station itself; the modes' own
// statuses (0 done, 1 no answer, 2 not reached or wrong arguments, 3 an output file) are
// in session.h.
constexpr int kExitLost = 5;        // the station went away mid-session (unplugged, port closed)
constexpr int kExitBusy = 6;        // the port or interface is held by another program
constexpr int kExitNotStation = 7;  // not a terminal, no station interface, baud refused
constexpr int kExitProtocol = 8;    // what came back is no station's answer (garbage, stall)

// The two command channels of a station: frames on USB endpoint 0, or lines on the
// serial port (answered by the terminal executor, which lacks some commands).
enum class Channel { Usb, Terminal };

class Transport {
public:
    virtual ~Transport() = default;
    virtual Channel channel() const { return Channel::Usb; }
    // USB: hands one command frame (its packets) to endpoint 0, announced as the station's
    // endpoint driver expects. Terminal: writes the bytes of one line, line feed included.
    virtual bool send_frame(std::span<const uint8_t> packets) = 0;
    // Bytes the station sent: waits up to timeout_ms for some. Returns the count, 0 when
    // none came in time, -1 when the connection is gone (failure() says why).
    virtual int receive(std::span<uint8_t> buffer, int timeout_ms) = 0;
    // Bulk data for endpoint 1 (file upload).
    virtual bool send_data(std::span<const uint8_t> bytes) = 0;
    // A descriptor that becomes readable when receive has bytes, for poll(); -1 if none.
    virtual int wait_handle() const = 0;
    // Why the last call failed, empty when nothing did; and the exit status it maps to.
    virtual std::string failure() const { return failure_; }
    virtual int failure_status() const { return failure_status_; }
    // Names the station for records kept per station (deploy's): its socket, port or device.
    virtual std::string name() const = 0;

protected:
    void fail(int status, std::string why) {
        failure_status_ = status;
        failure_ = std::move(why);
    }

private:
    std::string failure_;
    int failure_status_ = 2;
};

// Default socket paths, relative to the project folder (where `make run` puts them).
constexpr const char* kDefaultCommandSocket = "build/run/usb0.sock";
constexpr const char* kDefaultDataSocket = "build/run/usb1.sock";

// Connects to the simulated station's endpoint sockets. The data socket is connected on
// first use; a send on it fails once the station has taken none of it for data_stall_ms
// (0: no bound).
// Returns nullptr (with `error` set) when the command socket cannot be reached.
std::unique_ptr<Transport> connect_socket_transport(const std::string& command_socket,
                                                    const std::string& data_socket,
                                                    std::string& error,
                                                    int data_stall_ms = 10000);

// Opens a serial port for the terminal channel: raw 8N1 at `baud`, held exclusively
// (TIOCEXCL and flock) until the transport is destroyed, when the port's own settings are
// restored. Returns nullptr with `error` and `status` (kExitConnection, kExitBusy,
// kExitNotStation) when the port cannot be used. `write_timeout_ms` bounds a write that
// the port does not take (flow control held).
std::unique_ptr<Transport> open_serial_transport(const std::string& port, unsigned baud,
                                                 int write_timeout_ms, std::string& error,
                                                 int& status);

// Picks a station on USB and claims its interface (docs/usb_device.md). `selector` is empty
// (the station's own vendor and product id), "VID:PID" in hex, or a port path "BUS-PORT[.PORT]";
// `serial`, when not empty, picks among several by their serial number string.
// `timeout_ms` bounds every transfer out (a station that takes no frame). Returns nullptr
// with `error` and `status` when no single station can be used.
std::unique_ptr<Transport> open_usb_transport(const std::string& selector,
                                              const std::string& serial, int timeout_ms,
                                              std::string& error, int& status);

}  // namespace stationctl
