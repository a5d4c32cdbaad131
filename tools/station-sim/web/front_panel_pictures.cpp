// The PNG pictures of the front panel: the display's text and frame buffer, the panel
// under test, the flicker plot, and the whole panel in one picture (screenshots).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/station-sim/web/front_panel.h"
#include "tools/station-sim/web/picture.h"

namespace stationsim::web {
namespace {

constexpr Rgb kBackground{0x20, 0x24, 0x2a};
constexpr Rgb kBezel{0x3a, 0x40, 0x48};
constexpr Rgb kLabel{0xd8, 0xdc, 0xe0};
constexpr Rgb kDim{0x80, 0x88, 0x90};
constexpr Rgb kLampOff{0x30, 0x30, 0x30};
// Lamp 0 red, 2 green; 1 and 3 have no fixed colour: amber and white.
constexpr Rgb kLampOn[] = {
    {0xff, 0x30, 0x30}, {0xff, 0xb0, 0x20}, {0x30, 0xe0, 0x40}, {0xf0, 0xf0, 0xf0}};
// front_panel_png indexes this with 0 to 4, so it needs at least five names that fit a 50-pixel
// box.
const char* const kKeyNames[] = {"START", "CONT", "HALT", "OPT0", "KEY4"};
constexpr int kFlickerWidth = 320;
constexpr int kFlickerHeight = 96;

// Font::draw paints paper as well as ink, so each cell fills its rectangle. cell() has no bounds
// check: the view must hold all kRows x kColumns cells.
Canvas display_text(const DisplayView& view) {
    const Font& font = Font::builtin();
    Canvas c(DisplayView::kColumns * Font::kWidth, DisplayView::kRows * Font::kHeight);
    for (int r = 0; r < DisplayView::kRows; ++r)
        for (int col = 0; col < DisplayView::kColumns; ++col) {
            const auto& cell = view.cell(r, col);
            font.draw(c, col * Font::kWidth, r * Font::kHeight, cell.ch,
                      rgb_of_display_byte(cell.text), rgb_of_display_byte(cell.background));
        }
    return c;
}

// Reads kWidth x kHeight = 76800 bytes unchecked, so the view must carry a full frame.
Canvas frame_buffer(const DisplayView& view) {
    Canvas c(DisplayView::kWidth, DisplayView::kHeight);
    for (int y = 0; y < DisplayView::kHeight; ++y)
        for (int x = 0; x < DisplayView::kWidth; ++x)
            c.set(
                x, y,
                rgb_of_display_byte(view.frame[static_cast<size_t>(y * DisplayView::kWidth + x)]));
    return c;
}

// Keeps the picture's shape and never enlarges it, so the result is often smaller than the limits
// and callers must ask the canvas for its size. A view without width or height gets a placeholder.
Canvas panel_picture(const PanelView& view, int max_width, int max_height) {
    if (view.width == 0 || view.height == 0) {
        Canvas c(std::min(max_width, 320), std::min(max_height, 192), {0, 0, 0});
        Font::builtin().text(c, 8, 8, view.lit ? "no picture" : "dark", kDim);
        return c;
    }
    // Sample the picture straight to the size shown: a whole 800 x 480 picture is large.
    const double factor = std::min({1.0, static_cast<double>(max_width) / view.width,
                                    static_cast<double>(max_height) / view.height});
    // An 800 x 480 picture limited to 320 x 192 gives factor 0.4 and exactly 320 x 192. The
    // minimum of one pixel keeps a very flat picture from rounding to nothing.
    const int w = std::max(1, static_cast<int>(view.width * factor));
    const int h = std::max(1, static_cast<int>(view.height * factor));
    Canvas c(w, h);
    for (int y = 0; y < h; ++y) {
        const uint64_t sy = static_cast<uint64_t>(y) * view.height / h;
        for (int x = 0; x < w; ++x) {
            const uint64_t i = sy * view.width + static_cast<uint64_t>(x) * view.width / w;
            // If width x height covers more pixels than are stored, those past the end take the
            // default Rgb.
            Rgb p = i < view.pixels.size() ? rgb_of_word(view.pixels[i]) : Rgb{};
            // A panel without its supply shows nothing of its picture.
            if (!view.lit)
                p = {static_cast<uint8_t>(p.r / 12), static_cast<uint8_t>(p.g / 12),
                     static_cast<uint8_t>(p.b / 12)};
            c.set(x, y, p);
        }
    }
    return c;
}

Canvas flicker_plot(const std::vector<float>& values) {
    const Font& font = Font::builtin();
    Canvas c(kFlickerWidth, kFlickerHeight, {0x10, 0x14, 0x18});
    c.frame(0, 0, kFlickerWidth, kFlickerHeight, kBezel);
    if (values.empty()) {
        font.text(c, 8, 8, "flicker: no values yet", kDim);
        return c;
    }
    auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
    double lo = *lo_it, hi = *hi_it;
    // Equal values would make the divisor of y zero. Widening by half each way puts them
    // mid-height: for 5 and 5 the range is 4.5 to 5.5 and y is 92 - 37 = 55.
    if (hi - lo < 1e-6) lo -= 0.5, hi += 0.5;
    const int top = 18, bottom = kFlickerHeight - 4, left = 4, right = kFlickerWidth - 4;
    char label[64];
    // Prints the measured minimum and maximum, not the widened lo and hi.
    std::snprintf(label, sizeof label, "flicker %.3g  (%.3g..%.3g)", values.back(), *lo_it, *hi_it);
    font.text(c, 6, 2, label, kLabel);
    const size_t n = values.size();
    int px = -1, py = -1;
    for (size_t i = 0; i < n; ++i) {
        // A lone value goes to the right edge, since n - 1 would divide by zero; otherwise the
        // first lands on x 4 and the last on 316.
        const int x = n == 1 ? right : left + static_cast<int>((right - left) * i / (n - 1));
        // Canvas y grows downwards, so lo maps to bottom (92) and hi to top (18).
        const int y = bottom - static_cast<int>((bottom - top) * (values[i] - lo) / (hi - lo));
        // px is -1 until the first point is placed, so that point starts no line.
        if (px >= 0) c.line(px, py, x, y, {0x40, 0xc0, 0xff});
        c.disc(x, y, n == 1 ? 3 : 1, {0x40, 0xc0, 0xff});
        px = x, py = y;
    }
    return c;
}

}  // namespace

std::string display_png(const DisplayView& view) { return encode_png(display_text(view)); }
std::string frame_buffer_png(const DisplayView& view) { return encode_png(frame_buffer(view)); }
std::string panel_png(const PanelView& view, int max_width, int max_height) {
    return encode_png(panel_picture(view, max_width, max_height));
}
std::string flicker_png(const std::vector<float>& values) {
    return encode_png(flicker_plot(values));
}

std::string front_panel_png(const PanelState& s) {
    const Font& font = Font::builtin();
    constexpr int kMargin = 16;
    const int text_w = DisplayView::kColumns * Font::kWidth;  // 320
    const int text_h = DisplayView::kRows * Font::kHeight;    // 480
    // With 320 x 480 text the right column starts at x 352, its parts at y 44, 312 and 514, and
    // the whole picture is 688 x 672.
    const int right_x = kMargin * 2 + text_w;
    const int top = kMargin + 28;
    const int panel_y = top + 240 + 28;
    const int flicker_y = panel_y + 192 + 10;
    // The bottom row clears the taller column: the left ends at 524, the right at 610, so it
    // starts at 624.
    const int row_y = std::max(top + text_h, flicker_y + kFlickerHeight) + 14;
    Canvas c(right_x + 320 + kMargin, row_y + 48, kBackground);
    char line[128];
    std::snprintf(line, sizeof line, "station-sim front panel   station time %.3f s%s",
                  s.time_ms / 1000.0, s.ended ? "   (ended)" : "");
    font.text(c, kMargin, kMargin - 8, line, kLabel);

    // The operator display: text on the left, frame buffer top right.
    c.frame(kMargin - 2, top - 2, text_w + 4, text_h + 4, kBezel);
    // A null display leaves just its frame and the background.
    if (s.display) c.paste(display_text(*s.display), kMargin, top);
    font.text(c, right_x, top - 20, "frame buffer", kDim);
    c.frame(right_x - 2, top - 2, 320 + 4, 240 + 4, kBezel);
    if (s.display) c.paste(frame_buffer(*s.display), right_x, top);

    // The panel under test, scaled into 320 x 192.
    std::snprintf(line, sizeof line, "panel under test: %s, pictures sent: %llu",
                  s.panel && s.panel->lit ? "lit" : "dark",
                  static_cast<unsigned long long>(s.panel ? s.panel->frames : 0));
    font.text(c, right_x, panel_y - 20, line, kDim);
    if (s.panel) {
        Canvas p = panel_picture(*s.panel, 320, 192);
        // The frame follows the real size of p, which may be below 320 x 192.
        c.frame(right_x - 2, panel_y - 2, p.width() + 4, p.height() + 4, kBezel);
        c.paste(p, right_x, panel_y);
    }
    if (s.flicker) c.paste(flicker_plot(*s.flicker), right_x, flicker_y);

    // Lamps, keys and knob along the bottom.
    for (int i = 0; i < 4; ++i) {
        const int x = kMargin + 14 + i * 40;
        // lamps holds ints, and a nonzero one draws as lit.
        c.disc(x, row_y + 12, 10, s.lamps[static_cast<size_t>(i)] ? kLampOn[i] : kLampOff);
        std::snprintf(line, sizeof line, "%d", i);
        font.text(c, x - 4, row_y + 26, line, kDim);
    }
    for (int k = 0; k < 5; ++k) {
        // The boxes run from x 196 to 470, and the knob text starts at 484.
        const int x = kMargin + 180 + k * 56;
        const bool down = s.keys[static_cast<size_t>(k)];
        c.fill(x, row_y, 50, 24, down ? Rgb{0xe0, 0xe0, 0x60} : kBezel);
        font.text(c, x + 5, row_y + 4, kKeyNames[k], down ? Rgb{0x10, 0x10, 0x10} : kLabel);
    }
    std::snprintf(line, sizeof line, "knob %d [%d..%d]  jig %s", s.knob, s.knob_min, s.knob_max,
                  s.jig ? "present" : "absent");
    font.text(c, kMargin + 180 + 5 * 56 + 8, row_y + 4, line, kLabel);
    return encode_png(c);
}

void add_screenshot_command(stationsim::ControlSocket& control, FrontPanel& panel) {
    // The handler keeps a reference to panel, so panel must outlive the command, and it calls
    // pump(), so it must run on the board's thread.
    control.add_command("screenshot", "screenshot FILE: the whole front panel as a PNG file",
                        [&panel](const std::vector<std::string>& words) -> std::string {
                            if (words.size() != 2) return "error: screenshot FILE";
                            // Forced, so the picture shows the present and not the last paced
                            // state.
                            panel.pump(true);
                            // Holding the pointer keeps this snapshot alive while it is drawn and
                            // encoded.
                            const auto state = panel.state();
                            if (!state) return "error: the station has not started yet";
                            const std::string png = front_panel_png(*state);
                            // The operator names the file; writing it where they say is the point.
                            FILE* f = std::fopen(words[1].c_str(), "wb");
                            if (!f) return "error: " + words[1] + ": " + std::strerror(errno);
                            const bool written =
                                std::fwrite(png.data(), 1, png.size(), f) == png.size();
                            // fclose comes first so that the file is closed even after a short
                            // write, and because buffered bytes can still fail to reach the disk
                            // there.
                            if (std::fclose(f) != 0 || !written)
                                return "error: " + words[1] + ": " + std::strerror(errno);
                            return "ok: " + words[1];
                        });
}

}  // namespace stationsim::web
