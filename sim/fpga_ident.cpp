/*
 * Read hooks answer both identification registers from this object's current words, bypassing
 * register storage.
 */
#include "sim/fpga_ident.h"

#include "hw/fpga_map.h"

namespace sim {

FpgaIdent::FpgaIdent(FpgaModel& fpga) {
    fpga.on_read(fpga_map::kIdFirst, [this] { return first_; });
    fpga.on_read(fpga_map::kIdSecond, [this] { return second_; });
}

}  // namespace sim
