/*
 * Gathers what the station does on the board's thread and hands it to the page's threads as
 * numbered snapshots. Hooks on the serial line, the USB endpoint and the trace fill private news
 * lists; a board ticker calls Core::pump(), which builds a PanelState when a model changed and
 * publishes it with the news under one lock. Readers wait in wait_newer(), then fetch the state
 * and the entries after the sequence number they know. Actions go the other way: submit() queues
 * them with a promise, and pump() carries them out and answers. station_ended() and shut_down()
 * answer those still waiting.
 */
#include "tools/station-sim/web/front_panel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>

#include "hw/usb_frames.h"
#include "sim/soc_gpio.h"
#include "tools/formats/serial_line.h"
#include "tools/station-sim/operator_control.h"

namespace stationsim::web {
namespace {

constexpr uint64_t kPaceNs = 10000000;  // publish at most every 10 ms of station time
// For work that is costly or always due: comparing the frame buffer, and publishing when only the
// trace or the station time moved.
constexpr auto kSlowPace = std::chrono::milliseconds(500);
constexpr size_t kTraceDataLimit = 48;
constexpr char kAnnounce = 0x01;

std::string shown(std::string_view bytes) { return shown_bytes(bytes); }

int64_t wall_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class T>
void keep_last(std::deque<T>& d, size_t n) {
    while (d.size() > n) d.pop_front();
}

// Entries numbered above `seq`. The binary search needs ascending numbers, which holds because one
// thread numbers and queues them: of 5, 6 and 7, seq 5 gives 6 and 7. Entries that keep_last()
// dropped are absent, so a late reader gets a gap, not an error.
template <class T>
std::vector<T> newer(const std::deque<T>& d, uint64_t seq) {
    auto from =
        std::upper_bound(d.begin(), d.end(), seq, [](uint64_t s, const T& e) { return s < e.seq; });
    return {from, d.end()};
}

}  // namespace

// Line feed and tab stay, carriage return vanishes, and other bytes outside 0x20 to 0x7E become an
// escape: 41 0D 0A 1B gives A, a line feed and \x1B. The cast keeps bytes from 0x80 up from being
// negative where char is signed.
std::string shown_bytes(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x20 && u < 0x7F) || c == '\n' || c == '\t') {
            out += c;
        } else if (c != '\r') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", u);
            out += esc;
        }
    }
    return out;
}

// The first match wins: the ready handshake is known by its text and the closing line by its kind,
// so the verdict is asked only of other entries that were not aborted.
const char* datalog_verdict(const DatalogEntry& d) {
    using Kind = formats::DatalogRecord::Kind;
    if (d.text == formats::kDatalogReady) return "ready";
    if (d.kind == Kind::Status) return "end";
    if (d.aborted) return "aborted";
    return formats::verdict_name(d.verdict);
}

// ---- The panel ----

struct Pending {
    FrontPanel::ActionKind kind;
    std::string text;
    std::promise<FrontPanel::Answer> answer;
};

// Each hook on the board shares ownership of this object, so one that fires after the FrontPanel
// is gone still finds it valid and sees `attached` false. The first group of fields has no lock;
// code for other threads must go through the group under `lock` or the atomics.
struct FrontPanel::Core {
    sim::StationBoard* hw = nullptr;
    Options options;

    // Board thread only.
    formats::LineDecoder line_decoder;
    formats::MeterWatch meter_watch;
    formats::OpticalTestWatch optical;
    std::optional<formats::MeterReading> last_reading;
    std::string last_meter_failure;
    bool tx_since_pump = false;  // the station sent on the serial line since the last pump
    usb_frames::ResponseDecoder frame_decoder;
    // Entries not published yet; pump() moves them to the deques of the same kind below.
    std::vector<SerialEntry> serial_news;
    std::vector<HostFrame> frame_news;
    std::vector<DatalogEntry> datalog_news;
    std::vector<TraceEntry> trace_news;
    std::vector<float> flicker_news;
    uint64_t serial_seq = 0, frame_seq = 0, datalog_seq = 0, trace_seq = 0;
    uint64_t run = 0;
    bool run_open = false;
    RunHistory history;
    std::shared_ptr<const RunsView> runs;
    uint64_t runs_version = 0;
    std::vector<uint8_t> last_frame_memory;
    std::shared_ptr<const DisplayView> display;
    std::shared_ptr<const PanelView> panel;
    std::vector<float> flicker;
    // Raised when the view or the values are renewed, so that states are compared by number
    // instead of by pixel.
    uint64_t display_version = 0, panel_version = 0, flicker_version = 0;
    uint64_t last_pump_ns = 0;
    std::chrono::steady_clock::time_point last_pump_wall{};
    std::chrono::steady_clock::time_point last_publish_wall{};
    std::chrono::steady_clock::time_point last_memory_check{};
    uint64_t lcd_changes = 0;  // the display model's change count when last looked at
    uint64_t builds = 0;
    bool published_once = false;
    PanelState last;  // the last state built, for change detection
    std::atomic<bool> ended{false};

    // Shared, under the lock.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Replaced as a whole and not changed after publication, so a reader can use its copy of the
    // pointer without the lock.
    std::shared_ptr<const PanelState> state;
    std::deque<SerialEntry> serial;
    std::deque<HostFrame> frames;
    std::deque<DatalogEntry> datalog;
    std::deque<TraceEntry> trace;
    std::vector<Pending> actions;
    bool shut = false;
    std::atomic<bool> has_actions{false};
    std::atomic<bool> attached{true};

    // Each frame becomes a page entry, but only datalog and the ready handshake count towards a
    // run. Ready, two records and the Status line are all run 1; the next record finds run_open
    // false and opens run 2. A Status line with no run open makes a run of its own.
    void station_frame(std::string text) {
        const double t_ms = hw->clock().now_ms();
        DatalogEntry d = formats::parse_datalog_frame(text, 0);
        if (d.kind != DatalogEntry::Kind::Raw || text == formats::kDatalogReady) {
            // A run's entries run from its first one (the ready handshake, when the host
            // asked for it) to its "Error Status" line.
            if (!run_open) ++run;
            run_open = d.kind != DatalogEntry::Kind::Status;
            d.seq = ++datalog_seq;
            d.t_ms = t_ms;
            d.run = static_cast<unsigned>(run);
            history.record(d, t_ms);
            datalog_news.push_back(std::move(d));
        }
        frame_news.push_back({++frame_seq, t_ms, true, shown(text)});
    }

    // What the station sent on the serial line, decoded: entries for the page, and what
    // the meter link and the optical test are doing.
    void serial_items() {
        std::vector<formats::LineItem> items = line_decoder.take();
        if (items.empty()) return;
        const double t_ms = hw->clock().now_ms();
        for (formats::LineItem& item : items) {
            meter_watch.station_sent(item, t_ms);
            optical.station_sent(item);
            SerialEntry e;
            e.seq = ++serial_seq;
            e.t_ms = t_ms;
            if (item.kind == formats::LineItem::Kind::Notification) {
                e.kind = SerialEntry::Kind::Note;
                // Drops the first and last character of the tag, which must not be empty: five
                // characters leave the middle three.
                e.tag = item.tag.substr(1, item.tag.size() - 2);
                e.text = shown(item.payload);
                e.value = item.value;
                if (e.value && item.name() == "flicker") flicker_news.push_back(*e.value);
            } else {
                e.text = shown(item.text);
            }
            serial_news.push_back(std::move(e));
        }
        for (formats::MeterReading& r : meter_watch.take()) {
            if (!r.in_time()) last_meter_failure = formats::describe(r);
            last_reading = std::move(r);
        }
        refresh_meter();
    }

    MeterView meter;  // as it stands now
    uint64_t meter_version = 0, published_meter_version = 0;

    void refresh_meter() {
        MeterView v;
        const auto& open = meter_watch.current();
        // A reading still open goes before the last one taken; with neither, the view keeps its
        // defaults.
        const formats::MeterReading* r = open ? &*open : last_reading ? &*last_reading : nullptr;
        if (r) {
            v.state = formats::outcome_name(r->outcome);
            v.text = formats::describe(*r);
            v.since_ms = r->t_ms.value_or(0);
        }
        v.last_failure = last_meter_failure;
        v.phase = formats::phase_name(optical.phase());
        if (v == meter) return;
        meter = std::move(v);
        ++meter_version;
    }

    // Renews the view when the frame memory or a text cell differs from what was last copied; the
    // cells are looked at only if the memory is equal. lcd_changes is noted in either case, so a
    // counted change that left the picture as it was does not cause a build on every pump.
    bool display_changed() {
        const sim::LcdModel& lcd = hw->lcd;
        lcd_changes = lcd.changes();
        const auto memory = lcd.frame_memory();
        bool changed = !display || !std::equal(memory.begin(), memory.end(),
                                               last_frame_memory.begin(), last_frame_memory.end());
        if (!changed) {
            for (int r = 0; r < DisplayView::kRows && !changed; ++r)
                for (int c = 0; c < DisplayView::kColumns && !changed; ++c) {
                    const auto& a = lcd.cell(r, c);
                    const auto& b = display->cell(r, c);
                    changed = a.ch != b.ch || a.text != b.text || a.background != b.background;
                }
        }
        if (!changed) return false;
        last_frame_memory.assign(memory.begin(), memory.end());
        auto view = std::make_shared<DisplayView>();
        view->cells.reserve(DisplayView::kRows * DisplayView::kColumns);
        for (int r = 0; r < DisplayView::kRows; ++r)
            for (int c = 0; c < DisplayView::kColumns; ++c) view->cells.push_back(lcd.cell(r, c));
        view->frame.resize(DisplayView::kWidth * DisplayView::kHeight);
        for (int y = 0; y < DisplayView::kHeight; ++y)
            for (int x = 0; x < DisplayView::kWidth; ++x)
                view->frame[static_cast<size_t>(y * DisplayView::kWidth + x)] = lcd.pixel(x, y);
        view->rows = lcd.rows();
        display = std::move(view);
        ++display_version;
        return true;
    }

    // When only the vlcd_on() state changed, the pixels come from the old view, since the frame
    // count shows no new picture. A new view is made even then, because readers may still hold the
    // old one.
    bool panel_changed() {
        const sim::PanelModel& model = hw->panel;
        const bool lit = model.vlcd_on();
        if (panel && panel->frames == model.frame_count() && panel->lit == lit) return false;
        auto view = std::make_shared<PanelView>();
        view->frames = model.frame_count();
        view->lit = lit;
        if (panel && panel->frames == view->frames) {
            view->pixels = panel->pixels;
        } else {
            view->pixels = model.pixels();
        }
        if (!view->pixels.empty()) {  // no size until a picture came: "no picture"
            view->width = model.geometry().width;
            view->height = model.geometry().height;
        }
        panel = std::move(view);
        ++panel_version;
        return true;
    }

    // Takes a snapshot of the models. The large parts (display, panel, runs, flicker values) are
    // pointers to constant data, renewed only when they changed, so a state in which one lamp
    // differs copies no picture. flicker_news is used up here; the other news lists wait for
    // pump() to publish them.
    std::shared_ptr<PanelState> build() {
        auto s = std::make_shared<PanelState>();
        s->time_ms = hw->clock().now_ms();
        s->ended = ended;
        for (int i = 0; i < sim::KeyLedModel::kLamps; ++i)
            s->lamps[static_cast<size_t>(i)] = hw->keyled.lamp(i);
        for (int i = 0; i < sim::KeyLedModel::kKeys; ++i)
            s->keys[static_cast<size_t>(i)] = hw->keyled.key(i);
        s->knob = hw->encoder.value();
        s->knob_min = hw->encoder.minimum();
        s->knob_max = hw->encoder.maximum();
        s->jig = hw->analog.jig_present();
        display_changed();
        panel_changed();
        if (!flicker_news.empty()) {
            flicker.insert(flicker.end(), flicker_news.begin(), flicker_news.end());
            flicker_news.clear();
            // The oldest values go: with flicker_keep 100 and 130 held, the first 30 are erased.
            if (flicker.size() > options.flicker_keep)
                flicker.erase(flicker.begin(),
                              flicker.begin() +
                                  static_cast<ptrdiff_t>(flicker.size() - options.flicker_keep));
            ++flicker_version;
        }
        s->display = display;
        s->panel = panel;
        s->display_version = display_version;
        s->panel_version = panel_version;
        s->flicker_version = flicker_version;
        // `last` is set at publication; if it has the current version, its values are shared
        // instead of copied.
        s->flicker = last.flicker && last.flicker_version == flicker_version
                         ? last.flicker
                         : std::make_shared<const std::vector<float>>(flicker);
        if (!runs || history.version() != runs_version) {
            runs = std::make_shared<const RunsView>(history.view());
            runs_version = history.version();
        }
        s->runs = runs;
        s->runs_version = runs_version;
        s->serial_seq = serial_seq;
        s->frame_seq = frame_seq;
        s->datalog_seq = datalog_seq;
        s->trace_seq = trace_seq;
        s->meter = meter;
        published_meter_version = meter_version;
        return s;
    }

    // Leaves out time_ms and trace_seq, which move all the time and would make nearly every state
    // a new one; pump() covers them with slow_news.
    static bool same(const PanelState& a, const PanelState& b) {
        return a.ended == b.ended && a.lamps == b.lamps && a.keys == b.keys && a.knob == b.knob &&
               a.knob_min == b.knob_min && a.knob_max == b.knob_max && a.jig == b.jig &&
               a.display_version == b.display_version && a.panel_version == b.panel_version &&
               a.flicker_version == b.flicker_version && a.serial_seq == b.serial_seq &&
               a.frame_seq == b.frame_seq && a.datalog_seq == b.datalog_seq &&
               a.meter == b.meter && a.runs_version == b.runs_version;
    }

    // Whether a model the state is built from may have changed since the last state built:
    // the cheap readings compared, the display's change count, the frame buffer at the
    // slow pace (the station writes it directly).
    bool models_changed(std::chrono::steady_clock::time_point wall) {
        const sim::LcdModel& lcd = hw->lcd;
        // The display, panel and flicker versions are compared with the published state, not with
        // the previous build, so a change that was built while a reader held the lock is built
        // again.
        if (lcd.changes() != lcd_changes || display_version != last.display_version ||
            panel_version != last.panel_version || !flicker_news.empty() ||
            flicker_version != last.flicker_version || meter_version != published_meter_version ||
            serial_seq != last.serial_seq || frame_seq != last.frame_seq ||
            datalog_seq != last.datalog_seq || history.version() != last.runs_version ||
            ended != last.ended)
            return true;
        for (int i = 0; i < sim::KeyLedModel::kLamps; ++i)
            if (hw->keyled.lamp(i) != last.lamps[static_cast<size_t>(i)]) return true;
        for (int i = 0; i < sim::KeyLedModel::kKeys; ++i)
            if (hw->keyled.key(i) != last.keys[static_cast<size_t>(i)]) return true;
        if (hw->encoder.value() != last.knob || hw->encoder.minimum() != last.knob_min ||
            hw->encoder.maximum() != last.knob_max || hw->analog.jig_present() != last.jig)
            return true;
        if (!panel || panel->frames != hw->panel.frame_count() || panel->lit != hw->panel.vlcd_on())
            return true;
        // A picture written straight into the memory can thus show about half a second late,
        // unless another change causes a build, which compares the memory too.
        if (wall - last_memory_check >= kSlowPace) {
            last_memory_check = wall;
            const auto memory = lcd.frame_memory();
            return !std::equal(memory.begin(), memory.end(), last_frame_memory.begin(),
                               last_frame_memory.end());
        }
        return false;
    }

    // Carries out one action; pump() calls it with the lock released. "sent" tells that the bytes
    // were handed over, not that the station took them. Host and Terminal also leave an entry in
    // the news, for a later publication.
    Answer act(FrontPanel::ActionKind kind, const std::string& text) {
        switch (kind) {
            case ActionKind::Control: {
                const std::string answer = control_line(*hw, text);
                // The prefix is seven characters long and is cut off: "error: no key" is refused
                // with "no key".
                if (answer.rfind("error: ", 0) == 0) return {Answer::Status::Refused, answer.substr(7)};
                return {Answer::Status::Done, answer};
            }
            case ActionKind::Host: {
                const std::vector<uint8_t> packets = usb_frames::encode_command(text);
                std::string bytes(1, kAnnounce);
                bytes.append(packets.begin(), packets.end());
                // One call: the whole frame reaches the endpoint between two station reads.
                hw->usb0.host_send(bytes);
                frame_news.push_back({++frame_seq, hw->clock().now_ms(), false, shown(text)});
                return {Answer::Status::Done, "sent"};
            }
            case ActionKind::Terminal: {
                hw->serial.send(text + "\n");
                SerialEntry e;
                e.seq = ++serial_seq;
                e.t_ms = hw->clock().now_ms();
                e.kind = SerialEntry::Kind::Sent;
                e.text = shown(text);
                serial_news.push_back(std::move(e));
                return {Answer::Status::Done, "sent"};
            }
        }
        return {Answer::Status::Refused, "unknown action"};
    }

    // The station-time test comes first, so a ticker call within 10 ms of the last pump returns
    // before the wall clock is read. A waiting action, or no state published yet, skips both paces
    // but still only tries the lock. `force` skips them and waits for the lock.
    void pump(bool force) {
        const uint64_t now = hw->clock().now_ns();
        const bool urgent = force || has_actions.load(std::memory_order_relaxed) || !published_once;
        if (!urgent && now - last_pump_ns < kPaceNs) return;
        const auto wall = std::chrono::steady_clock::now();
        if (!urgent && wall - last_pump_wall < options.wall_pace) return;
        last_pump_ns = now;
        last_pump_wall = wall;
        // A quiet line completes an open name and gives out text waiting for its line feed.
        if (!std::exchange(tx_since_pump, false)) {
            // Reached only if no byte was sent since the last pump that got this far, so that text
            // still coming in is not cut in two.
            line_decoder.quiet();
            serial_items();
        }

        // A state is built only when a model changed; the trace and the station time move
        // all the time, and on their own they make a new state only twice a second.
        const bool slow_news =
            (trace_seq != last.trace_seq || hw->clock().now_ms() != last.time_ms) &&
            wall - last_publish_wall >= kSlowPace;
        std::shared_ptr<PanelState> next;
        if (!published_once || slow_news || models_changed(wall)) {
            next = build();
            ++builds;
        }
        // A build can turn out equal to the last state, for instance when lcd.changes() rose but
        // the picture is as before; then the version stays and no reader is woken.
        const bool news = next && (!published_once || !same(*next, last) || slow_news);
        if (!news && !urgent) return;  // nothing to publish, no action waiting
        std::unique_lock<std::mutex> guard(lock, std::defer_lock);
        // Unless forced, the board's thread does not wait for a reader: when try_lock fails, the
        // news lists, the actions and `last` stay as they are for another try.
        if (force ? (guard.lock(), true) : guard.try_lock()) {
            // Taken out under the lock but carried out after its release, so submit() and the
            // readers do not wait for the models. The state published here is older than these
            // actions; what they change shows in a later one.
            std::vector<Pending> todo = std::move(actions);
            actions.clear();
            has_actions.store(false, std::memory_order_relaxed);
            if (news) {
                // Versions start at 1, so a reader that waits for news after 0 gets the first
                // state.
                next->version = (state ? state->version : 0) + 1;
                next->wall_ms = wall_ms_now();
                last = *next;
                state = next;
                last_publish_wall = wall;
                // State and entries change under the same lock: a reader that sees serial_seq 12
                // finds entry 12 as well, unless serial_keep has pushed it out.
                for (auto& e : serial_news) serial.push_back(std::move(e));
                for (auto& e : frame_news) frames.push_back(std::move(e));
                for (auto& e : datalog_news) datalog.push_back(std::move(e));
                for (auto& e : trace_news) trace.push_back(std::move(e));
                serial_news.clear(), frame_news.clear(), datalog_news.clear(), trace_news.clear();
                keep_last(serial, options.serial_keep);
                keep_last(frames, options.frames_keep);
                keep_last(datalog, options.datalog_keep);
                keep_last(trace, options.trace_keep);
                published_once = true;
            }
            guard.unlock();
            if (news) changed.notify_all();
            for (Pending& p : todo)
                p.answer.set_value(ended ? Answer::ended()
                                         : act(p.kind, p.text));
        } else {
            // A reader holds the lock: keep the news for the next pump, and come back soon.
            last_pump_ns = now - kPaceNs;
        }
    }
};

// Hooks the panel into the board. The hooks capture the core, not `this`, and use `hw` through it,
// so the board must outlive the panel. refresh_meter() gives the first state a meter view before a
// byte has passed.
FrontPanel::FrontPanel(sim::StationBoard& hw, Options options) : core_(std::make_shared<Core>()) {
    Core& c = *core_;
    c.hw = &hw;
    c.options = options;
    c.refresh_meter();
    c.history = RunHistory(options.limits);
    std::shared_ptr<Core> core = core_;
    sim::VirtualClock& clock = hw.clock();
    hw.serial.on_tx([core](std::string_view bytes) {
        if (!core->attached) return;
        core->tx_since_pump = true;
        core->line_decoder.feed(bytes);
        core->serial_items();
    });
    hw.serial.on_rx([core, &clock](std::string_view bytes) {
        if (!core->attached) return;
        core->meter_watch.meter_sent(bytes, clock.now_ms());
        core->refresh_meter();
    });
    // One write may complete several frames or none, hence the loop until next() has no more text.
    hw.usb0.on_write([core](std::string_view bytes) {
        if (!core->attached) return;
        core->frame_decoder.feed(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        while (auto text = core->frame_decoder.next()) core->station_frame(std::move(*text));
    });
    if (options.trace) {
        hw.trace().set_listener([core](const sim::TraceEvent& ev) {
            if (!core->attached) return;
            TraceEntry e{++core->trace_seq, ev};
            // The entry is a copy, so the cut leaves the trace's own event whole.
            if (e.event.data.size() > kTraceDataLimit) e.event.data.resize(kTraceDataLimit);
            // With trace_keep 1000 the list grows to 2001 entries and then loses the oldest 1000.
            // The 1001 left are enough, as a publication keeps no more than 1000.
            core->trace_news.push_back(std::move(e));
            // A long silence of the page must not let the news grow without end.
            if (core->trace_news.size() > 2 * core->options.trace_keep)
                core->trace_news.erase(
                    core->trace_news.begin(),
                    core->trace_news.begin() + static_cast<ptrdiff_t>(core->options.trace_keep));
        });
    }
    // Tickers run at every register access; the pump keeps its own pace.
    hw.board.add_ticker([core] {
        if (core->attached) core->pump(false);
    });
}

// shut_down() comes first, to wake the waiters and answer the queue; then `attached` silences the
// hooks. Those on the serial line, the endpoint and the ticker stay registered and do nothing from
// then on; only the trace listener is removed.
FrontPanel::~FrontPanel() {
    shut_down();
    core_->attached = false;
    if (core_->options.trace) core_->hw->trace().set_listener(nullptr);
}

std::shared_ptr<const PanelState> FrontPanel::state() const {
    std::lock_guard<std::mutex> g(core_->lock);
    return core_->state;
}

std::vector<SerialEntry> FrontPanel::serial_since(uint64_t seq) const {
    std::lock_guard<std::mutex> g(core_->lock);
    return newer(core_->serial, seq);
}

std::vector<HostFrame> FrontPanel::frames_since(uint64_t seq) const {
    std::lock_guard<std::mutex> g(core_->lock);
    return newer(core_->frames, seq);
}

std::vector<DatalogEntry> FrontPanel::datalog_since(uint64_t seq) const {
    std::lock_guard<std::mutex> g(core_->lock);
    return newer(core_->datalog, seq);
}

// Gives the newest `limit` entries whose text contains each word of `filter`, oldest first. Words
// are split at spaces and may match in any order; case counts, and an empty filter matches
// everything.
std::vector<TraceEntry> FrontPanel::trace(std::string_view filter, size_t limit) const {
    std::vector<TraceEntry> all;
    {
        // Copied, so that the slow text search runs without the lock and pump() can get it
        // meanwhile.
        std::lock_guard<std::mutex> g(core_->lock);
        all.assign(core_->trace.begin(), core_->trace.end());
    }
    std::vector<std::string> words;
    for (size_t at = 0; at < filter.size();) {
        const size_t space = filter.find(' ', at);
        const size_t end = space == std::string_view::npos ? filter.size() : space;
        if (end > at) words.emplace_back(filter.substr(at, end - at));
        at = end + 1;
    }
    std::vector<TraceEntry> out;
    // Walks back from the newest entry so that it can stop at the limit; the reversal below
    // restores the order of time.
    for (auto it = all.rbegin(); it != all.rend() && out.size() < limit; ++it) {
        const std::string line = it->event.to_string();
        if (std::all_of(words.begin(), words.end(),
                        [&](const std::string& w) { return line.find(w) != std::string::npos; }))
            out.push_back(std::move(*it));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// True as soon as a state above `version` exists, at once if it is there already. False after the
// timeout, and after shut_down(), which also ends the wait. Before the first publication there is
// no state, and the wait goes on.
bool FrontPanel::wait_newer(uint64_t version, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(core_->lock);
    core_->changed.wait_for(g, timeout, [&] {
        return core_->shut || (core_->state && core_->state->version > version);
    });
    return !core_->shut && core_->state && core_->state->version > version;
}

// The check and the queueing share one hold of the lock, the one shut_down() empties the queue
// under, so an action is either refused here or queued before that and answered later. Do not wait
// for the future on the board's thread: that thread runs the pump() that answers it.
std::future<FrontPanel::Answer> FrontPanel::submit(ActionKind kind, std::string text) {
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    std::lock_guard<std::mutex> g(core_->lock);
    if (core_->shut || core_->ended) {
        promise.set_value(Answer::ended());
        return future;
    }
    core_->actions.push_back({kind, std::move(text), std::move(promise)});
    core_->has_actions.store(true, std::memory_order_relaxed);
    return future;
}

// The queue is moved out under the lock and answered after its release. A second call finds it
// empty, so the destructor may follow an explicit call.
void FrontPanel::shut_down() {
    std::vector<Pending> refused;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        core_->shut = true;
        refused = std::move(core_->actions);
        core_->actions.clear();
    }
    for (Pending& p : refused) p.answer.set_value(Answer::ended());
    core_->changed.notify_all();
}

bool FrontPanel::is_shut() const {
    std::lock_guard<std::mutex> g(core_->lock);
    return core_->shut;
}

void FrontPanel::pump(bool force) { core_->pump(force); }

uint64_t FrontPanel::builds() const { return core_->builds; }

// Belongs on the board's thread, as pump() does. `ended` is set before the forced pump, which
// therefore publishes a last state marked as ended and answers the queued actions without carrying
// them out. From then on submit() refuses at once.
void FrontPanel::station_ended() {
    core_->ended = true;
    core_->pump(true);
    std::vector<Pending> refused;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        refused = std::move(core_->actions);
        core_->actions.clear();
    }
    for (Pending& p : refused) p.answer.set_value(Answer::ended());
}

}  // namespace stationsim::web
