/*
 * Turns the station's writes and ioctls into a grid of character cells, and holds the frame buffer
 * bytes apart from it: drawn text reaches only the cells, and mapped pixels never show up as text.
 * A clear is the one request that touches both. Colours and cursor persist between calls, so what
 * a write draws depends on the requests before it.
 */
#include "sim/lcd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hw/ioctl_abi.h"
#include "sim/history.h"

namespace sim {

LcdModel::LcdModel() : Device(kPath), cells_(kRows * kColumns) {
    memory_.assign(ioabi::kLcdMapLength, 0);
}

// Only trailing blanks go, so an index into the result is still a column; find() relies on this.
std::string LcdModel::row(int r) const {
    std::string text;
    for (int c = 0; c < kColumns; ++c) text += cell(r, c).ch;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::string> LcdModel::rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < kRows; ++r) out.push_back(row(r));
    return out;
}

std::string LcdModel::screen() const {
    auto all = rows();
    while (!all.empty() && all.back().empty()) all.pop_back();
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) out += '\n';
        out += all[i];
    }
    return out;
}

std::optional<std::pair<int, int>> LcdModel::find(std::string_view text) const {
    for (int r = 0; r < kRows; ++r) {
        const auto at = row(r).find(text);
        if (at != std::string::npos) return std::make_pair(r, static_cast<int>(at));
    }
    return std::nullopt;
}

// Flipping the low two bits of x reverses the bytes within a 32-bit word: x = 5 is read from byte
// 6 of its line.
uint8_t LcdModel::pixel(int x, int y) const {
    return memory_.at(static_cast<size_t>(y) * ioabi::kLcdLineBytes +
                      (static_cast<unsigned>(x) ^ 3u));
}

void LcdModel::clear() {
    for (Cell& c : cells_) c = Cell{' ', text_, background_};
    // The visible part of each line; the rest of the line's bytes stay as they are.
    for (uint32_t y = 0; y < ioabi::kLcdHeight; ++y)
        std::memset(memory_.data() + y * ioabi::kLcdLineBytes, background_, ioabi::kLcdWidth);
    row_ = 0;
    column_ = 0;
    ++clears_;
}

void LcdModel::new_line() {
    column_ = 0;
    if (++row_ < kRows) return;
    // Scroll: every row moves up one, the last row comes back empty.
    cells_.erase(cells_.begin(), cells_.begin() + kColumns);
    // Puts back as many cells as were just erased, so the row * kColumns indexing stays valid.
    cells_.insert(cells_.end(), kColumns, Cell{' ', text_, background_});
    row_ = kRows - 1;
}

ssize_t LcdModel::write(const void* buf, size_t count) {
    ++changes_;
    const std::string text(static_cast<const char*>(buf), count);
    board().trace().record(board().clock().now_ns(), path(), "text", static_cast<uint64_t>(row_),
                           static_cast<uint64_t>(column_), text);
    writes_.push_back(text);
    Bound_History(writes_, board().history_limit());
    for (char ch : text) {
        if (ch == '\n') {
            new_line();
            continue;
        }
        if (ch == '\r') {
            column_ = 0;
            continue;
        }
        // Other control characters are dropped without moving the cursor; the cast keeps bytes
        // from 0x80 up from comparing as negative.
        if (static_cast<unsigned char>(ch) < 0x20) continue;
        // The wrap waits for the next printable character, so 40 characters and then a line feed
        // move down one row, not two.
        if (column_ >= kColumns) new_line();
        cells_[row_ * kColumns + column_] = Cell{ch, text_, background_};
        ++column_;
    }
    return static_cast<ssize_t>(count);
}

int LcdModel::ioctl(unsigned long request, uintptr_t arg) {
    ++changes_;
    board().trace().record(board().clock().now_ns(), path(), "ioctl", request, arg);
    switch (request) {
        case ioabi::kLcdClear:
            clear();
            return 0;
        case ioabi::kLcdColours:
            text_ = static_cast<uint8_t>(arg >> 8);
            background_ = static_cast<uint8_t>(arg);
            return 0;
        case ioabi::kLcdCursor:
            row_ = std::min(static_cast<int>((arg >> 8) & 0xFF), kRows - 1);
            // The column is not clamped: 0x0532 gives row 5, column 50, and the next printable
            // character then wraps to row 6.
            column_ = static_cast<int>(arg & 0xFF);
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

void* LcdModel::map(size_t length, off_t offset) {
    if (length != ioabi::kLcdMapLength || offset != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return memory_.data();
}

}  // namespace sim
