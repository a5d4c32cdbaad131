// The USB endpoints as Unix stream sockets that host programs (stationctl) connect to.
//
// Endpoint 0: a host writes each command frame preceded by one announcing byte, as the
// station's endpoint driver expects. The bridge hands the endpoint one host's frame at a
// time: a frame the station can take as a command (up to 1023 characters) once it has come
// whole, a longer one as its bytes come, with other hosts' frames waiting until it has
// ended, so several connected hosts cannot interleave their frames. A frame that pauses
// part way as long as the station waits for a frame's next byte (3 s) is dropped: it is
// reported (on_note) and the host's next bytes start a new frame; when the station had part
// of it, the endpoint takes nothing until the station has given it up too. What the station
// writes on endpoint 0 goes to every connected host, whole frames only: a host that
// connects while a frame is going out receives from the next frame on.
// A host that closes its connection still has what it sent handed on: its whole frames
// are executed and answered (to the hosts still connected); only a frame it left incomplete
// is dropped (reported, on_note).
// Endpoint 1: bytes from a host go to the endpoint as they come (file upload blocks), also
// after the host has closed.
// Input held for the station stays bounded whatever a frame declares: while the endpoint
// or a host's share is full, the rest waits in the host's socket. Output held for a host
// is bounded too: a host that does not read and falls 4 MB behind is disconnected. Each
// socket serves 16 hosts at once; a further one is sent a response frame saying why and
// let go. Both are reported (on_note).
//
// The bridge works when station time passes (a paced board ticker, PacedTicker::kBridge:
// every 200 us of station time while bytes move, less often when all is quiet), when the
// station writes, and when a socket it watches becomes ready during a real-time sleep;
// run the board in real-time mode for interactive use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/usb_endpoint.h"

namespace sim {

class UsbSocketBridge {
public:
    // Listens on the two paths (a socket left there by an earlier run is replaced,
    // anything else refused). ok() tells whether both listen.
    UsbSocketBridge(UsbEndpointModel& ep0, UsbEndpointModel& ep1, std::string ep0_path,
                    std::string ep1_path);
    ~UsbSocketBridge();
    UsbSocketBridge(const UsbSocketBridge&) = delete;
    UsbSocketBridge& operator=(const UsbSocketBridge&) = delete;

    bool ok() const;
    const std::string& error() const;
    // Accepts hosts and moves their bytes to the endpoints now.
    void pump();
    size_t hosts() const;
    // Receives a line for the operator when the bridge drops a host's input.
    void on_note(std::function<void(const std::string&)> note);

    struct State;

private:
    std::shared_ptr<State> state_;  // shared with the board's ticker and the listener
};

}  // namespace sim
