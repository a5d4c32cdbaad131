// The station's simulated board: a sim::Board with one model per device node of the
// station attached, and the FPGA behaviours and board peers added by their own files.
// Every test and tool builds its board through this one type, so all rooms see the same
// hardware. Constructing it makes its board the current one.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "sim/encoder.h"
#include "sim/fpga.h"
#include "sim/fpga_analog.h"
#include "sim/fpga_ident.h"
#include "sim/fpga_lines.h"
#include "sim/fpga_panel_bus.h"
#include "sim/fpga_picture.h"
#include "sim/keyled.h"
#include "sim/lcd.h"
#include "sim/operator.h"
#include "sim/panel_controller.h"
#include "sim/serial_line.h"
#include "sim/soc.h"
#include "sim/usb_endpoint.h"

namespace sim {

struct StationBoard {
    StationBoard();
    StationBoard(const StationBoard&) = delete;
    StationBoard& operator=(const StationBoard&) = delete;

    Board board;
    SocModel& soc;  // /dev/mem: GPIO, PWM, IIC + EEPROM, ADC
    SerialLineModel& serial;
    UsbEndpointModel& usb0;
    UsbEndpointModel& usb1;
    LcdModel& lcd;
    KeyLedModel& keyled;
    EncoderModel& encoder;
    FpgaModel& fpga;
    FpgaPicture picture;     // picture output, 0x02..0x54 and 0x51
    FpgaLines lines;         // control and data lines, 0x40..0x47
    FpgaPanelBus panel_bus;  // panel bus, 0x51..0x57
    FpgaIdent fpga_ident;    // identification words, 0x7E and 0x7F
    FpgaAnalog analog;       // DAC outputs, ADC inputs and the jig
    Operator operator_peer;  // keys, continue switch and knob at station times
    // The generic panel on the board's panel interface: the frames it received, and its
    // controller on the panel bus. A product's model set adds its own models beside them
    // (or attaches its own panel on the bus in place of the controller).
    PanelModel panel;
    PanelController panel_controller;

    // Keeps a model (a product's, see sim/model_sets.h) as long as the board lives.
    template <class T, class... Args>
    T& own(Args&&... args) {
        auto model = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *model;
        models_.push_back(std::move(model));
        return ref;
    }

    VirtualClock& clock() { return board.clock(); }
    Trace& trace() { return board.trace(); }
    Faults& faults() { return board.faults(); }
    UsbEndpointModel& usb(int endpoint) { return endpoint == 0 ? usb0 : usb1; }

private:
    std::vector<std::shared_ptr<void>> models_;  // last: they go before what they hook
};

// FPGA behaviours and peers, one file each (sim/fpga_<behaviour>.cpp), each with an attach
// function that hooks its registers (fpga.on_write / on_read) or schedules its actions.
// Declare it here and call it from attach_behaviours() in station_board.cpp.
void attach_behaviours(StationBoard& b);

// Register 0x5A: bit 7 set by the station clears at the end of the panel frame.
constexpr uint64_t kPanelFrameNs = 16666667;
void attach_fpga_paced_wait(StationBoard& b);

}  // namespace sim
