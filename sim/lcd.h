// The text display /dev/vqs_lcd: a 40-column text screen drawn by the driver, and the
// 320 x 240 pixel frame buffer the station maps (256 lines of 512 bytes, one RRRGGGBB byte
// per pixel, bytes reversed within each 32-bit word).
// ioctls: clear (text cleared to the background colour, cursor home, visible pixels filled
// with the background byte), colours ((text byte << 8) | background byte), cursor
// ((row << 8) | column). A write draws its text at the cursor in the current colours; the
// text wraps at column 40 and a line feed starts the next row; below the last row the
// screen scrolls up.
// Trace (source = path): "ioctl" a = request, b = argument value; "text" a = row,
// b = column where the text started, data = the text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hw/device_nodes.h"
#include "sim/board.h"

namespace sim {

class LcdModel : public Device {
public:
    static constexpr const char* kPath = hw::kLcdNode;
    static constexpr int kColumns = 40;
    static constexpr int kRows = 30;
    LcdModel();

    struct Cell {
        char ch = ' ';
        uint8_t text = 0;        // RRRGGGBB of the character
        uint8_t background = 0;  // RRRGGGBB behind it
    };
    const Cell& cell(int row, int column) const { return cells_.at(row * kColumns + column); }
    // A row as the operator reads it (trailing blanks removed), and all rows.
    std::string row(int r) const;
    std::vector<std::string> rows() const;
    // The non-empty part of the screen: rows joined by '\n', trailing empty rows dropped.
    std::string screen() const;
    // Where `text` first appears on one row, if anywhere.
    std::optional<std::pair<int, int>> find(std::string_view text) const;

    uint8_t text_colour() const { return text_; }
    uint8_t background_colour() const { return background_; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    int clears() const { return clears_; }
    // Counts the station's writes and requests, each of which may change what the display
    // shows (the mapped frame buffer, written directly, is not counted).
    uint64_t changes() const { return changes_; }
    // Every write's text, in order.
    const std::vector<std::string>& writes() const { return writes_; }

    // The frame buffer byte of pixel (x, y).
    uint8_t pixel(int x, int y) const;
    // The whole mapped frame buffer as the station wrote it (see pixel() for its layout).
    std::span<const uint8_t> frame_memory() const { return memory_; }

    ssize_t write(const void* buf, size_t count) override;
    int ioctl(unsigned long request, uintptr_t arg) override;
    void* map(size_t length, off_t offset) override;

private:
    void clear();
    void new_line();
    std::vector<Cell> cells_;
    uint8_t text_ = 0xFF;
    uint8_t background_ = 0x00;
    int row_ = 0;
    int column_ = 0;
    int clears_ = 0;
    uint64_t changes_ = 0;
    std::vector<std::string> writes_;
};

}  // namespace sim
