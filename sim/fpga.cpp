#include "sim/fpga.h"

#include <cerrno>
#include <cstring>

#include "hw/fpga_map.h"
#include "hw/ioctl_abi.h"
#include "sim/history.h"

namespace sim {

FpgaModel::FpgaModel() : Device(kPath) {}

// An index can have several write hooks, run in the order they were added, but just one read hook,
// which a later on_read() replaces.
void FpgaModel::on_write(uint32_t index, WriteHook hook) {
    write_hooks_.at(index).push_back(std::move(hook));
}

void FpgaModel::on_read(uint32_t index, ReadHook hook) { read_hooks_.at(index) = std::move(hook); }

std::vector<uint32_t> FpgaModel::writes_to(uint32_t index) const {
    std::vector<uint32_t> out;
    for (const auto& ev : board().trace().events())
        if (ev.source == "fpga" && ev.what == "write" && ev.a == index)
            out.push_back(static_cast<uint32_t>(ev.b));
    return out;
}

uint32_t FpgaModel::picture_word(uint32_t byte_address) const {
    const size_t i = byte_address / 4;
    return i < picture_memory_.size() ? picture_memory_[i] : 0;
}

void* FpgaModel::map(size_t length, off_t offset) {
    if (length != ioabi::kFpgaMapLength || offset != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return Device::map(length, offset);
}

uint32_t FpgaModel::load32(uint32_t offset) {
    const uint32_t index = offset / 4;
    // A read hook overrides the stored value without changing it.
    uint32_t value = read_hooks_[index] ? read_hooks_[index]() : regs_[index];
    if (board().trace().record_reads())
        board().trace().record(board().clock().now_ns(), "fpga", "read", index, value);
    return value;
}

void FpgaModel::store32(uint32_t offset, uint32_t value) {
    const uint32_t index = offset / 4;
    // The register and the trace are updated before the hooks run, so a hook finds the new value
    // in place and whatever it records comes after the write that caused it.
    regs_[index] = value;
    board().trace().record(board().clock().now_ns(), "fpga", "write", index, value);
    for (auto& hook : write_hooks_[index]) hook(value);
}

namespace {
// Busy requests back to back, with no other call of the seam and no time between, that make
// a spin.
constexpr int kSpinPolls = 8;
}  // namespace

// A station that spins on the busy request would find the transfer running at every poll
// until the one that ends it, and nothing else can happen meanwhile when no action is due on
// the clock: station time runs on at once as those polls would have spent it, so the next
// poll comes at the very time the spin's last one would, and finds the transfer ended.
void FpgaModel::skip_spin(uint64_t now) {
    const uint64_t calls = board().seam_calls();
    const bool next = calls == busy_poll_call_ + 1 && now == busy_poll_ns_ + Board::kSyscallNs;
    busy_polls_in_row_ = next ? busy_polls_in_row_ + 1 : 1;
    busy_poll_call_ = calls;
    busy_poll_ns_ = now;
    if (busy_polls_in_row_ < kSpinPolls || board().clock().next_action_ns() < busy_until_ns_)
        return;
    // The polls that would still come before the transfer's end.
    const uint64_t polls = (busy_until_ns_ - now - 1) / Board::kSyscallNs;
    if (polls == 0) return;
    board().spend_ns(polls * Board::kSyscallNs);
    busy_poll_ns_ += polls * Board::kSyscallNs;
    busy_poll_call_ = board().seam_calls();
}

int FpgaModel::ioctl(unsigned long request, uintptr_t arg) {
    const uint64_t now = board().clock().now_ns();
    switch (request) {
        case ioabi::kFpgaBusy:
            if (stuck_busy) return 1;
            if (now >= busy_until_ns_) return 0;
            skip_spin(now);
            return 1;
        case ioabi::kFpgaWriteBlock: {
            ioabi::FpgaBlock rec;
            std::memcpy(&rec, reinterpret_cast<const void*>(arg), sizeof rec);
            // The load goes to the picture-memory address the station set for it.
            const uint32_t address = regs_[fpga_map::kLoadAddress];
            board().trace().record(now, "fpga", "block", rec.command, rec.count);
            blocks_.push_back(Block{rec.command, rec.count, address});
            Bound_History(blocks_, board().history_limit());
            if (store_block_data && rec.count) {
                const auto* words = reinterpret_cast<const uint32_t*>(rec.address);
                const size_t first = address / 4;
                if (picture_memory_.size() < first + rec.count) {
                    // Reserved once, so that a project's load does not reallocate and copy
                    // every earlier picture as the memory grows; untouched pages cost nothing.
                    if (picture_memory_.capacity() < picture_memory_reserve_words)
                        picture_memory_.reserve(picture_memory_reserve_words);
                    picture_memory_.resize(first + rec.count, 0);
                }
                std::memcpy(&picture_memory_[first], words, rec.count * 4ull);
            }
            busy_until_ns_ = now + block_ns_per_word * rec.count;
            return 0;
        }
        case ioabi::kFpgaReadBlock:
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

}  // namespace sim
