// The station's front panel as a web page sees it: what the operator display, lamps, keys,
// knob, panel under test, serial line, host endpoint, datalog and trace show, published by
// the board's thread as immutable snapshots that any thread may read, and the actions a
// page asks for, handed to the board's thread and done there.
//
// The board's thread never waits for a reader: it publishes only when the lock is free and
// otherwise keeps its news for the next pump.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/station_board.h"
#include "tools/station-sim/web/run_history.h"
#include "tools/station-sim/operator_control.h"

namespace stationsim::web {

// The operator display: its text cells and its frame buffer.
struct DisplayView {
    static constexpr int kColumns = sim::LcdModel::kColumns;
    static constexpr int kRows = sim::LcdModel::kRows;
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    std::vector<sim::LcdModel::Cell> cells;  // kRows x kColumns, row by row
    std::vector<uint8_t> frame;              // kWidth x kHeight RRRGGGBB bytes, line by line
    std::vector<std::string> rows;           // the text rows, trailing blanks removed
    const sim::LcdModel::Cell& cell(int row, int column) const {
        return cells[static_cast<size_t>(row * kColumns + column)];
    }
};

// The panel under test: the last picture the FPGA sent it, and whether its supply is on.
struct PanelView {
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, line by line
    uint32_t width = 0;
    uint32_t height = 0;
    bool lit = false;
    uint64_t frames = 0;
};

// What the serial line carried: terminal text, the product's notifications ("*tag!",
// then a value of four bytes, a little-endian float, or a text), and lines a page sent.
struct SerialEntry {
    enum class Kind { Text, Note, Sent };
    uint64_t seq = 0;
    double t_ms = 0;
    Kind kind = Kind::Text;
    std::string text;  // text, sent line, or a notification's text payload
    std::string tag;   // notification: the text between '*' and '!'
    std::optional<float> value;
};

// Cuts the station's serial output into entries. A notification's value is the four
// bytes that follow its '!' in later writes of their own (within kValueWindowNs); bytes
// in the same write as the '!' are its text, unless they are four bytes that are not all
// printable, which make a value too.
class SerialDecoder {
public:
    static constexpr uint64_t kValueWindowNs = 50000000;  // 50 ms
    void feed(std::string_view bytes, uint64_t t_ns);
    // Station time passed: finishes what has waited its window out.
    void idle(uint64_t now_ns);
    std::vector<SerialEntry> take() { return std::exchange(out_, {}); }

private:
    enum class Mode { Text, Tag, Payload };
    void byte_in_text(char c, uint64_t t_ns);
    void flush_text(uint64_t t_ns);
    void finish_note(uint64_t t_ns);
    Mode mode_ = Mode::Text;
    std::string text_;
    uint64_t text_ns_ = 0;
    std::string tag_;
    std::string same_;   // payload bytes in the tag's own write
    std::string later_;  // payload bytes of later writes
    uint64_t bang_ns_ = 0;
    uint64_t last_ns_ = 0;  // the last byte
    std::vector<SerialEntry> out_;
};

// A frame on USB endpoint 0: a command a page sent, or a frame from the station.
struct HostFrame {
    uint64_t seq = 0;
    double t_ms = 0;
    bool from_station = true;
    std::string text;
};

// A datalog entry among the station's frames.
struct DatalogEntry {
    uint64_t seq = 0;
    double t_ms = 0;
    uint64_t run = 0;  // runs counted from 1 since station-sim started
    std::string line;
    std::string head;     // up to the first '%': the label and its unit tag or Max/Min head
    std::string value;    // after the '%', without the closing "," or "_E,"
    std::string verdict;  // "pass", "fail", "aborted" (no value), "ready", "end"
};
// The datalog entry a station frame is, if it is one.
std::optional<DatalogEntry> datalog_entry(std::string_view frame);

struct TraceEntry {
    uint64_t seq = 0;
    sim::TraceEvent event;
};

// One published state of the whole panel.
struct PanelState {
    uint64_t version = 0;
    double time_ms = 0;
    int64_t wall_ms = 0;  // wall clock (ms since the epoch) when it was published
    bool ended = false;   // the station program has returned
    std::array<int, sim::KeyLedModel::kLamps> lamps{};
    std::array<bool, sim::KeyLedModel::kKeys> keys{};
    int32_t knob = 0, knob_min = 0, knob_max = 0;
    bool jig = false;
    uint64_t display_version = 0, panel_version = 0, flicker_version = 0;
    std::shared_ptr<const DisplayView> display;
    std::shared_ptr<const PanelView> panel;
    std::shared_ptr<const std::vector<float>> flicker;  // the last flicker values, oldest first
    uint64_t runs_version = 0;
    std::shared_ptr<const RunsView> runs;  // the datalog's runs: verdicts, counters, history
    uint64_t serial_seq = 0, frame_seq = 0, datalog_seq = 0, trace_seq = 0;
};

class FrontPanel {
public:
    struct Options {
        bool trace = true;  // keep the last trace events for the page
        size_t serial_keep = 2000, frames_keep = 500, datalog_keep = 1000, trace_keep = 4000;
        size_t flicker_keep = 120;
        // How often the board thread publishes a new state at most, in wall time: often
        // for a page that is watched, seldom when only a screenshot (which publishes at
        // once) reads it.
        std::chrono::milliseconds wall_pace{5};
        // Limits and units of the tests whose datalog lines carry none, for the reasons of
        // failed runs.
        LimitTable limits;
    };
    enum class ActionKind { Control, Host, Terminal };
    struct Answer {
        // Done: the station took the action; Refused: it is not one it takes; Ended: the
        // station has ended and takes no more actions.
        enum class Status { Done, Refused, Ended };
        Status status = Status::Refused;
        std::string text;  // the answer, or the reason it was refused
        bool ok() const { return status == Status::Done; }
        static Answer ended() { return {Status::Ended, "the station has ended"}; }
    };

    FrontPanel(sim::StationBoard& hw, Options options);
    explicit FrontPanel(sim::StationBoard& hw) : FrontPanel(hw, Options{}) {}
    ~FrontPanel();
    FrontPanel(const FrontPanel&) = delete;
    FrontPanel& operator=(const FrontPanel&) = delete;

    // ---- any thread ----
    std::shared_ptr<const PanelState> state() const;
    // Entries newer than the sequence numbers given, oldest first.
    std::vector<SerialEntry> serial_since(uint64_t seq) const;
    std::vector<HostFrame> frames_since(uint64_t seq) const;
    std::vector<DatalogEntry> datalog_since(uint64_t seq) const;
    // The last `limit` trace events whose line contains every word of `filter`.
    std::vector<TraceEntry> trace(std::string_view filter, size_t limit) const;
    // Waits until a state newer than `version` is out, the panel shuts down or `timeout`
    // passes; true when there is a newer state.
    bool wait_newer(uint64_t version, std::chrono::milliseconds timeout) const;
    // Hands an action to the board's thread; the future holds its answer once done.
    std::future<Answer> submit(ActionKind kind, std::string text);
    // Wakes every waiter and refuses further actions.
    void shut_down();
    bool is_shut() const;

    // ---- the board's thread ----
    // Publishes what changed and does the actions waiting; `force` ignores the pace.
    void pump(bool force = false);
    // The station program has returned: a last state, and no more actions.
    void station_ended();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// "screenshot FILE" on the control socket: the whole front panel, now, as a PNG file.
void add_screenshot_command(stationsim::ControlSocket& control, FrontPanel& panel);

// The PNG pictures of a published state.
std::string display_png(const DisplayView& view);  // the text, 8x16 per character
std::string frame_buffer_png(const DisplayView& view);
std::string panel_png(const PanelView& view, int max_width, int max_height);
std::string flicker_png(const std::vector<float>& values);
std::string front_panel_png(const PanelState& state);  // everything, in one picture

}  // namespace stationsim::web
