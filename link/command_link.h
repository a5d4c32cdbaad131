// The command link: command frames in and response frames out on USB endpoint 0, answer
// lines out on the serial line.
//
// A frame is a run of 64-byte packets. The first packet starts with the text's length L,
// unsigned 32-bit, most significant byte first. A command frame carries up to 59
// characters in its first packet (byte 63 unused), a response frame up to 60; every
// further packet carries 64. A zero byte inside a packet ends that packet's text.
#pragma once

#include <cstdint>

constexpr int kUsbPacketSize = 64;
// The command buffer a wait takes for each USB command: the line and its terminator.
constexpr int kCommandBufferSize = 1024;
constexpr int kCommandFrameLimit = kCommandBufferSize - 1;

// Station time a frame may pause between two of its bytes before the reception is given
// up: 3 s (wait units of one millisecond).
constexpr uint32_t kFrameStallUnits = 3000;

// Reads one command frame from endpoint 0 into `buffer` (kCommandBufferSize bytes) and
// terminates the text. Returns L, or -1 when a read failed or the frame stopped part way.
// A frame longer than kCommandFrameLimit is still read to its end, so the channel stays in
// step; the buffer then holds its first kCommandFrameLimit characters and the caller must
// refuse it.
int64_t Receive_Usb_Command(char* buffer);

// Sends `text` as one response frame on endpoint 0. Returns the result of the last packet
// write: 64 when everything went out, 0 or less when a write failed (the rest is dropped).
// An answer of at most 60 characters is also traced on the console.
int Send_Usb_Response(const char* text);

// Writes `text` and one line feed to the serial line in one write; returns its result.
int Send_Terminal_Line(const char* text);
