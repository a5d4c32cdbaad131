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
#include "tools/formats/datalog.h"
#include "tools/station-sim/operator_control.h"
#include "tools/station-sim/web/run_history.h"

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

// What the serial line carried: terminal text (the meter's queries among it), the
// product's notifications (decoded by tools/formats), and lines a page sent.
struct SerialEntry {
    enum class Kind { Text, Note, Sent };
    uint64_t seq = 0;
    double t_ms = 0;
    Kind kind = Kind::Text;
    std::string text;  // text, sent line, or a notification's text payload ("KD8", "PASS")
    std::string tag;   // notification: the text between '*' and '!' ("vqs#white_Y")
    std::optional<float> value;
};

// Bytes a page can show as they are: printable ASCII, line feeds and tabs stay; others
// become \xNN.
std::string shown_bytes(std::string_view bytes);

// A frame on USB endpoint 0: a command a page sent, or a frame from the station.
struct HostFrame {
    uint64_t seq = 0;
    double t_ms = 0;
    bool from_station = true;
    std::string text;
};

// A datalog entry among the station's frames: a record of the formats library, its run
// counted from 1 since station-sim started, opened by the ready handshake when the host
// asked for one; its seq and station time are the front panel's.
using DatalogEntry = formats::DatalogRecord;
// The word a page shows for an entry: "pass", "fail", "aborted", "ready" (the handshake),
// "end" (the end-of-run line).
const char* datalog_verdict(const DatalogEntry& entry);

// The optical meter as the serial line shows it, and the product's optical test.
struct MeterView {
    std::string state;  // "" (no reading seen), "waiting", "answered", "answered-late",
                        // "no-answer", "wrong-length"
    std::string text;   // for a person: "the meter did not answer :*vqs?rgb#7 in time: ..."
    double since_ms = 0;  // when the reading's first query went out
    std::string last_failure;  // the last reading that was not answered in time, if any
    std::string phase;         // the optical test: "idle", "started", "flicker", "colour",
                               // "passed", "failed"
    bool operator==(const MeterView&) const = default;
};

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
    MeterView meter;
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
    // How many states the pumps have built: a pump builds one only when a model changed.
    uint64_t builds() const;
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
