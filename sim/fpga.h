// The FPGA on /dev/vqs_fpga: 256 32-bit registers behind a 1024-byte mapping, the busy
// ioctl, and the block-write ioctl that fills picture memory.
//
// The register file is plain storage; the FPGA's behaviour is added by hooks, one file per
// function (panel lines, panel bus, picture output, analogue front end): a write hook runs
// after the station's store has landed in the register, a read hook supplies the value the
// station's load sees.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "hw/device_nodes.h"
#include "hw/fpga_map.h"
#include "sim/board.h"

namespace sim {

class FpgaModel : public Device {
public:
    static constexpr const char* kPath = hw::kFpgaNode;
    FpgaModel();

    // Room for a full project's pictures; less where the address space is 32 bits wide.
    static constexpr size_t kPictureMemoryReserveWords =
        (sizeof(void*) >= 8 ? size_t{512} << 20 : size_t{64} << 20) / 4;

    using WriteHook = std::function<void(uint32_t value)>;
    using ReadHook = std::function<uint32_t()>;
    void on_write(uint32_t index, WriteHook hook);
    void on_read(uint32_t index, ReadHook hook);

    // The register as it stands, without hooks and without costing station time.
    uint32_t reg(uint32_t index) const { return regs_.at(index); }
    void set_reg(uint32_t index, uint32_t value) { regs_.at(index) = value; }
    // Every value the station stored in a register, in order.
    std::vector<uint32_t> writes_to(uint32_t index) const;

    // Picture memory, addressed in bytes; the block write stores 32-bit words.
    std::vector<uint32_t>& picture_memory() { return picture_memory_; }
    uint32_t picture_word(uint32_t byte_address) const;
    // Station time a block transfer keeps the busy ioctl non-zero, per word. A station that
    // spins on the busy ioctl (eight requests back to back, nothing else between) has station
    // time run on to the poll that sees the end at once, when no peer's action is due
    // before: the transfer ends for it at the station time it would in the spin, without
    // the thousands of polls between.
    uint64_t block_ns_per_word = 10;
    // The block transfers the driver received (command word, count, picture address).
    struct Block {
        uint32_t command;
        uint32_t count;
        uint32_t address;
    };
    const std::vector<Block>& blocks() const { return blocks_; }
    // Whether a block write copies its words into picture memory. Off, the block is still
    // recorded and keeps the FPGA busy as long, but the words are not looked at: for
    // measuring the station's own work, where the copy is the board driver's, not the
    // station's.
    bool store_block_data = true;
    // A dead FPGA: the block transfer never ends.
    bool stuck_busy = false;
    // Words of picture memory reserved at the first block write, room for a full
    // project's pictures. A test that starts many stations with small pictures lowers it:
    // under the address sanitizer a reservation costs shadow memory for its whole size.
    size_t picture_memory_reserve_words = kPictureMemoryReserveWords;

    int ioctl(unsigned long request, uintptr_t arg) override;
    void* map(size_t length, off_t offset) override;
    uint32_t load32(uint32_t offset) override;
    void store32(uint32_t offset, uint32_t value) override;

private:
    std::array<uint32_t, fpga_map::kRegisterCount> regs_{};
    std::array<std::vector<WriteHook>, fpga_map::kRegisterCount> write_hooks_;
    std::array<ReadHook, fpga_map::kRegisterCount> read_hooks_;
    std::vector<uint32_t> picture_memory_;
    std::vector<Block> blocks_;
    uint64_t busy_until_ns_ = 0;
    // The last busy request: the seam call it was and its station time.
    uint64_t busy_poll_call_ = 0;
    uint64_t busy_poll_ns_ = 0;
    int busy_polls_in_row_ = 0;
    void skip_spin(uint64_t now);
};

}  // namespace sim
