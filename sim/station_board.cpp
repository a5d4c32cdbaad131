#include "sim/station_board.h"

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
      analog(fpga) {
    attach_behaviours(*this);
}

void attach_behaviours(StationBoard& b) {
    // One line per behaviour file, e.g. attach_fpga_lines(b);
    attach_fpga_paced_wait(b);
}

}  // namespace sim
