// How stationctl reaches a station's USB endpoints. The socket transport talks to a
// simulated station; a transport for a real USB device port implements the same four
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace stationctl {

class Transport {
public:
    virtual ~Transport() = default;
    // Hands one command frame (its packets) to endpoint 0, announced as the station's
    // endpoint driver expects.
    virtual bool send_frame(std::span<const uint8_t> packets) = 0;
    // Bytes the station sent on endpoint 0: waits up to timeout_ms for some. Returns the
    // count, 0 when none came in time, -1 when the connection is gone.
    virtual int receive(std::span<uint8_t> buffer, int timeout_ms) = 0;
    // Bulk data for endpoint 1 (file upload).
    virtual bool send_data(std::span<const uint8_t> bytes) = 0;
    // A descriptor that becomes readable when receive has bytes, for poll(); -1 if none.
    virtual int wait_handle() const = 0;
};

// Default socket paths, relative to the project folder (where `make run` puts them).
constexpr const char* kDefaultCommandSocket = "build/run/usb0.sock";
constexpr const char* kDefaultDataSocket = "build/run/usb1.sock";

// Connects to the simulated station's endpoint sockets. The data socket is connected on
// first use. Returns nullptr (with `error` set) when the command socket cannot be reached.
std::unique_ptr<Transport> connect_socket_transport(const std::string& command_socket,
                                                    const std::string& data_socket,
                                                    std::string& error);

}  // namespace stationctl
