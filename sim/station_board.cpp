#include "sim/station_board.h"

#include "sim/soc_gpio.h"

namespace sim {

StationBoard::StationBoard()
    : soc(board.add<SocModel>()),
      serial(board.add<SerialLineModel>()),
      usb0(board.add<UsbEndpointModel>(0)),
      usb1(board.add<UsbEndpointModel>(1)),
      lcd(board.add<LcdModel>()),
      keyled(board.add<KeyLedModel>()),
      encoder(board.add<EncoderModel>()),
      fpga(board.add<FpgaModel>()),
      picture(fpga),
      lines(fpga),
      panel_bus(fpga),
      fpga_ident(fpga),
      analog(fpga),
      operator_peer(board, keyled, encoder),
      panel(soc.gpio()) {
    attach_behaviours(*this);
}

void attach_behaviours(StationBoard& b) {
    // One line per behaviour file, e.g. attach_fpga_lines(b);
    attach_fpga_paced_wait(b);
    b.picture.attach(b.panel);
    b.panel_bus.attach(&b.panel_controller);
    // The line buffers point to the panel while GPD10 (control) and GPD11 (data) are high.
    b.lines.follow_buffers([&b] { return b.soc.gpio().level('D', 10) == 1; },
                           [&b] { return b.soc.gpio().level('D', 11) == 1; });
}

}  // namespace sim
