// The waits that serve commands, and their poll step.
#include <cstdio>
#include <cstring>

#include "command/executor.h"
#include "command/transport.h"
#include "core/station_state.h"
#include "drv/drv.h"
#include "drv/fpga_map.h"
#include "test_api.h"
#include "testapi/command_poll.h"
#include "testapi/fpga_sequencer.h"

namespace {

constexpr uint32_t kUsbCommandEndpoint = 0;
constexpr uint32_t kFpgaPacedPauseSteps = 32768;
char g_accumulator[kTerminalAccumulatorSize];
size_t g_accumulated = 0;

void accumulate(const char* piece, size_t length) {
    // A nested poll may leave a partial line of its own behind; a line that would outgrow
    // the accumulator is dropped rather than overrun it.
    if (g_accumulated + length > kTerminalAccumulatorSize - 1) g_accumulated = 0;
    std::memcpy(g_accumulator + g_accumulated, piece, length);
    g_accumulated += length;
    g_accumulator[g_accumulated] = '\0';
}

void serve_usb_command() {
    // Each command has its own buffer, so a command that waits may serve further ones.
    char buffer[kCommandBufferSize];
    const int64_t length = Receive_Usb_Command(buffer);
    if (length < 0) return;
    if (length > kCommandFrameLimit)
        Send_Usb_Response(kAnswerWrongParameter);
    else
        Execute_Usb_Command(buffer);
}

void serve_serial_chunk() {
    char chunk[kSerialChunkSize + 1];
    const int received = drvUARTRecv(chunk, kSerialChunkSize);
    if (received <= 0) return;
    // Zero bytes are fill characters of the line, not text: they are dropped, so that
    // neither they nor what follows them in the chunk are lost.
    size_t length = 0;
    for (int i = 0; i < received; ++i)
        if (chunk[i] != '\0') chunk[length++] = chunk[i];
    if (length == 0) return;
    chunk[length] = '\0';

    size_t piece = 0;
    bool had_line_feed = false;
    for (size_t i = 0; i < length; ++i) {
        if (chunk[i] != '\n') continue;
        had_line_feed = true;
        accumulate(chunk + piece, i - piece);
        std::printf("\nOK!The complete command is:%s\n", g_accumulator);
        // The line leaves the accumulator before it runs: a command that waits starts the
        // nested polls from an empty accumulator.
        char line[kTerminalAccumulatorSize];
        std::memcpy(line, g_accumulator, g_accumulated + 1);
        g_accumulated = 0;
        g_accumulator[0] = '\0';
        Execute_Terminal_Command(line);
        piece = i + 1;
    }
    if (piece == length && had_line_feed) return;
    accumulate(chunk + piece, length - piece);
    std::printf("\nReceived part of the command:%s\n", g_accumulator);
    if (g_accumulated > kTerminalPartialLimit) {
        // Too long for a command line: dropped without a message.
        g_accumulated = 0;
        g_accumulator[0] = '\0';
    }
}

}  // namespace

void Poll_Step(void) {
    uint8_t announce;
    if (drvUSBRecv(kUsbCommandEndpoint, &announce, 1) > 0)
        serve_usb_command();
    else
        serve_serial_chunk();
}

void Terminal_Accumulator_Reset(void) {
    g_accumulated = 0;
    g_accumulator[0] = '\0';
}

const char* Terminal_Accumulator(void) { return g_accumulator; }

void Wait(uint32_t units) {
    if (Station.Program_Aborted == 1) return;
    Busy_Delay(units);
    Poll_Step();
}

void Wait_Halt(uint32_t units) {
    Check_Abort();
    if (Station.Program_Aborted == 1) return;
    Wait(units);
    if (Halt_Pressed() == 0) return;
    // Paused: START must be released once before a press can end the pause.
    while (Start_Pressed() != 0) {
    }
    while (Halt_Pressed() != 0 && Start_Pressed() == 0) Poll_Step();
}

void Slave_Function(void) {
    do {
        Poll_Step();
    } while (Station.Slave_Mode == 1);
}

void Wait_Fpga(uint32_t count) {
    if (Station.Program_Aborted == 1 || count == 0) return;
    for (uint32_t n = 0; n < count; ++n) {
        drvFPGAWrite(fpga_map::kPacedWait,
                     drvFPGARead(fpga_map::kPacedWait) | fpga_map::kPacedWaitBusy);
        // The FPGA clears bit 7 when the paced wait ends; a dead FPGA would fail every
        // remaining wait the same way.
        if (!Fpga_Poll_Register(fpga_map::kPacedWait, fpga_map::kPacedWaitBusy, 0)) return;
        drvBusyLoop(kFpgaPacedPauseSteps);
    }
}
