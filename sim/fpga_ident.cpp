#include "sim/fpga_ident.h"

namespace sim {

FpgaIdent::FpgaIdent(FpgaModel& fpga) {
    fpga.on_read(0x7F, [this] { return first_; });
    fpga.on_read(0x7E, [this] { return second_; });
}

}  // namespace sim
