// The poll step of the waits: where host and terminal commands are served.
//
// The poll step receives the commands; what runs them is installed from above (the
// station's command executors, installed at start-up). With no service installed a wait
// only waits and the poll step reads nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct Command_Service {
    // One USB command frame: its text, terminated, and the length L its first packet
    // declared. When L exceeds kCommandFrameLimit the text holds only its first
    // kCommandFrameLimit characters.
    void (*usb_frame)(const char* text, int64_t length);
    // One terminal line, without its line feed.
    void (*terminal_line)(const char* line);
};

// Installs the service the poll step hands commands to (nullptr: none). The service must
// outlive its installation.
void Install_Command_Service(const Command_Service* service);

// Serves at most one USB command, or one chunk read from the serial line. Zero bytes from
// the serial line are dropped wherever they stand; the rest of the chunk is served.
void Poll_Step(void);

// The terminal accumulator: the part of a terminal line received so far. It holds at most
// kTerminalPartialLimit characters between polls; while a chunk is appended it holds that
// partial line, one chunk and the terminator.
constexpr size_t kSerialChunkSize = 64;
constexpr size_t kTerminalPartialLimit = 64;
constexpr size_t kTerminalAccumulatorSize = kTerminalPartialLimit + kSerialChunkSize + 1;

// Empties the accumulator (tests; the station keeps it for its whole life).
void Terminal_Accumulator_Reset(void);
// What the accumulator holds now.
const char* Terminal_Accumulator(void);
