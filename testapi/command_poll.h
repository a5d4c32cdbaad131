// The poll step of the waits: where host and terminal commands are served.
#pragma once

#include <cstddef>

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
