/*
 * Draws in memory and turns the result into PNG bytes. A Canvas is a row-by-row array of Rgb
 * pixels; shapes, pasted canvases and text reach it through set() and fill(), which clip, so
 * callers may draw partly outside it. A Font holds glyph bitmaps and a map from ASCII codes to
 * glyphs, both read from PSF data, and inks a canvas from them. encode_png comes last and only
 * reads the canvas. Nothing here locks a canvas, so one thread at a time may draw on it.
 */
#include "tools/station-sim/web/picture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>

#include "tools/station-sim/web/assets.h"

namespace stationsim::web {

// Each field is stretched so that its maximum gives 255: 0xE1 has red 7, green 0 and blue 1 and
// becomes 255, 0, 85.
Rgb rgb_of_display_byte(uint8_t byte) {
    const auto scale = [](unsigned v, unsigned max) { return static_cast<uint8_t>(v * 255 / max); };
    return {scale(byte >> 5, 7), scale((byte >> 2) & 7u, 7), scale(byte & 3u, 3)};
}

// Negative sizes become zero. pixels_ is sized from width_ and height_, so those must be declared
// before it.
Canvas::Canvas(int width, int height, Rgb fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), fill) {}

void Canvas::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<size_t>(y) * width_ + x] = c;
}

void Canvas::fill(int x, int y, int w, int h, Rgb c) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // For a rectangle outside the canvas x1 can fall below x0; the count is then held at zero.
    const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    for (int yy = y0; yy < y1; ++yy)
        std::fill_n(pixels_.begin() + static_cast<ptrdiff_t>(yy) * width_ + x0,
                    std::max(x1 - x0, 0), c);
}

void Canvas::frame(int x, int y, int w, int h, Rgb c) {
    fill(x, y, w, 1, c);
    fill(x, y + h - 1, w, 1, c);
    fill(x, y, 1, h, c);
    fill(x + w - 1, y, 1, h, c);
}

// Bresenham's line in any direction, both ends included: from (0,0) to (2,1) it sets (0,0), (1,1)
// and (2,1).
void Canvas::line(int x0, int y0, int x1, int y1, Rgb c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
        set(x0, y0, c);
        if (x0 == x1 && y0 == y1) return;
        // Both tests need the error from before this step; when both pass, the move is diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

void Canvas::disc(int cx, int cy, int radius, Rgb c) {
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x)
            if (x * x + y * y <= radius * radius) set(cx + x, cy + y, c);
}

void Canvas::paste(const Canvas& other, int x, int y) {
    for (int yy = 0; yy < other.height(); ++yy)
        for (int xx = 0; xx < other.width(); ++xx) set(x + xx, y + yy, other.at(xx, yy));
}

// Never enlarges: 640 x 240 into 320 x 192 takes the factor 0.5 and gives 320 x 120.
Canvas Canvas::scaled_to_fit(int max_width, int max_height) const {
    if (width_ == 0 || height_ == 0) return Canvas(0, 0);
    // The largest reduction of both sides by the same factor that fits.
    const double factor = std::min(
        {1.0, static_cast<double>(max_width) / width_, static_cast<double>(max_height) / height_});
    const int w = std::max(1, static_cast<int>(width_ * factor));
    const int h = std::max(1, static_cast<int>(height_ * factor));
    Canvas out(w, h);
    for (int y = 0; y < h; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y) * height_ / h);
        for (int x = 0; x < w; ++x)
            out.pixels_[static_cast<size_t>(y) * w + x] =
                at(static_cast<int>(static_cast<int64_t>(x) * width_ / w), sy);
    }
    return out;
}

// ---- Font ----

namespace {

uint32_t le32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// Decodes one UTF-8 code point at `at`; advances `at`.
uint32_t utf8_at(std::span<const uint8_t> d, size_t& at) {
    const uint8_t lead = d[at++];
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t cp = more == 3   ? lead & 0x07u
                  : more == 2 ? lead & 0x0Fu
                  : more == 1 ? lead & 0x1Fu
                              : lead;
    // Stops at a byte that is no continuation and leaves it unread, so a broken sequence cannot
    // swallow the 0xFF or 0xFE mark after it.
    for (; more > 0 && at < d.size() && (d[at] & 0xC0) == 0x80; --more)
        cp = cp << 6 | (d[at++] & 0x3Fu);
    return cp;
}

}  // namespace

// Rejected data yields a font without glyphs, which draws no ink, instead of an error.
Font Font::from_psf(std::span<const uint8_t> d) {
    Font font;
    size_t glyph_start = 0, count = 0, table = 0;
    bool has_table = false, utf8 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        if (d[3] != kHeight) return font;
        glyph_start = 4;
        // In the PSF1 mode byte, bit 0 selects 512 glyphs and bit 1 announces a character table.
        count = (d[2] & 1) ? 512 : 256;
        has_table = (d[2] & 2) != 0;
    } else if (d.size() >= 32 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
        if (le32(d, 20) != kHeight || le32(d, 24) != kWidth || le32(d, 28) != kHeight * 1)
            return font;
        glyph_start = le32(d, 8);
        count = le32(d, 16);
        has_table = (le32(d, 12) & 1) != 0;
        utf8 = true;
    } else {
        return font;
    }
    // An 8-pixel row is one byte, so a glyph takes kHeight bytes; 256 glyphs after a 4-byte header
    // end at 4100, where a character table would start.
    table = glyph_start + count * kHeight;
    if (table > d.size()) return font;
    font.glyphs_.assign(d.begin() + static_cast<ptrdiff_t>(glyph_start),
                        d.begin() + static_cast<ptrdiff_t>(table));
    if (!has_table) {
        for (int c = 0; c < 128; ++c) font.ascii_[c] = static_cast<size_t>(c) < count ? c : -1;
        return font;
    }
    // The table lists each glyph's code points; only single characters matter here.
    size_t at = table;
    for (size_t g = 0; g < count && at < d.size(); ++g) {
        bool in_sequence = false;
        while (at < d.size()) {
            uint32_t cp = 0;
            if (utf8) {
                // Neither mark can occur in UTF-8 text, so both are tested before decoding.
                if (d[at] == 0xFF) {
                    ++at;
                    break;
                }
                if (d[at] == 0xFE) {
                    ++at;
                    in_sequence = true;
                    continue;
                }
                cp = utf8_at(d, at);
            } else {
                if (at + 1 >= d.size()) {
                    // Ends the outer loop too, as a lone last byte is no 16-bit unit.
                    at = d.size();
                    break;
                }
                cp = static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8;
                at += 2;
                if (cp == 0xFFFF) break;
                if (cp == 0xFFFE) {
                    in_sequence = true;
                    continue;
                }
            }
            // The first glyph to claim a character keeps it. After a sequence mark the rest of the
            // entry describes combinations, which are skipped.
            if (!in_sequence && cp < 128 && font.ascii_[cp] < 0)
                font.ascii_[cp] = static_cast<int>(g);
        }
    }
    return font;
}

const Font& Font::builtin() {
    // Parsed on the first call, and once even when threads race for it.
    static const Font font = from_psf(asset("font.psf"));
    return font;
}

std::span<const uint8_t> Font::glyph(char ch) const {
    const auto code = static_cast<unsigned char>(ch);
    // Control characters, codes from 0x7F up and unmapped ones show as '?'; without a '?' glyph
    // the span is empty.
    int index = code >= 0x20 && code < 0x7F ? ascii_[code] : -1;
    if (index < 0) index = ascii_['?'];
    if (index < 0 || glyphs_.empty()) return {};
    return std::span<const uint8_t>(glyphs_).subspan(static_cast<size_t>(index) * kHeight, kHeight);
}

void Font::draw(Canvas& canvas, int x, int y, char ch, Rgb ink, Rgb paper) const {
    const auto rows = glyph(ch);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            // Bit 7 is the leftmost pixel: 0x81 inks columns 0 and 7.
            const bool on = !rows.empty() && (rows[r] & (0x80 >> c)) != 0;
            canvas.set(x + c, y + r, on ? ink : paper);
        }
}

// Leaves the background untouched, unlike draw(), and does not wrap; a newline shows as '?'.
void Font::text(Canvas& canvas, int x, int y, std::string_view s, Rgb ink) const {
    for (char ch : s) {
        const auto rows = glyph(ch);
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            for (int c = 0; c < kWidth; ++c)
                if (rows[r] & (0x80 >> c)) canvas.set(x + c, y + r, ink);
        x += kWidth;
    }
}

// ---- PNG ----

std::string encode_png(const Canvas& canvas) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // An empty string stands for failure, and a canvas without pixels counts as one.
    if (!info || canvas.width() == 0 || canvas.height() == 0) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return out;
    }
    // libpng reports errors by longjmp; nothing here needs unwinding.
    if (setjmp(png_jmpbuf(png))) {
        // A libpng error lands here, and the bytes written so far are dropped.
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width()),
                 static_cast<png_uint_32>(canvas.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A low level favours speed over size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // Rows go to libpng as raw bytes, so an Rgb must be three bytes without padding.
    static_assert(sizeof(Rgb) == 3);
    for (int y = 0; y < canvas.height(); ++y) {
        auto* row = const_cast<png_bytep>(reinterpret_cast<const png_byte*>(
            canvas.pixels().data() + static_cast<size_t>(y) * canvas.width()));
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace stationsim::web
