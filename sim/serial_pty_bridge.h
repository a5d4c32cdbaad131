// The serial line as a pseudo-terminal that a terminal program (picocom, screen,
// pyserial's miniterm) opens. What the terminal sends reaches the station's receive
// queue; what the station transmits appears on the terminal. A symbolic link at a fixed
// path names the pty's device node, which changes from run to run.
//
// The bridge keeps the pty's terminal side open itself, in raw mode, so the line survives
// a terminal program that comes and goes. The terminal's bytes go on only while the line's
// receive queue has room (the rest waits in the pty and holds the terminal up); station
// output no terminal takes is kept up to 64 KB, the oldest going first. Like the USB bridge
// it works from a paced board ticker (PacedTicker::kBridge) watching the pty, and when the
// station writes; run the board in real-time mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/serial_line.h"

namespace sim {

class SerialPtyBridge {
public:
    // Creates the pty and, when `link_path` is not empty, the link to it (replacing a
    // symbolic link there unless it leads to the pty of a live bridge, refusing anything
    // else). ok() tells whether it worked.
    SerialPtyBridge(SerialLineModel& line, std::string link_path);
    ~SerialPtyBridge();
    SerialPtyBridge(const SerialPtyBridge&) = delete;
    SerialPtyBridge& operator=(const SerialPtyBridge&) = delete;

    bool ok() const;
    const std::string& error() const;
    // The pty's terminal-side device node (/dev/pts/N).
    const std::string& device() const;
    void pump();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
