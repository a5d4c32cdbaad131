// The front panel on the board: what the board's thread publishes, and the actions it
// takes from other threads.
#include "tools/station-sim/web/front_panel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "drv/drv.h"
#include "lightprobe.h"
#include "test_api.h"
#include "tools/formats/serial_line.h"
#include "tests/support/station_test.h"

namespace {

using stationsim::web::FrontPanel;
// The clock's callbacks and spend_ns count station time in nanoseconds, so the tests scale their
// delays by this.
constexpr uint64_t kMs = 1000000;

class FrontPanelTest : public testsupport::StationTest {
protected:
    // The station's output on endpoint 0: one response frame (60 characters in its first
    // packet, 64 in each further one).
    void station_frame(const std::string& text) {
        // Rounds the characters beyond the first 60 up to whole packets, with zeros as padding.
        // For 130 characters, 70 are left over, (70 + 63) / 64 gives 2, and the frame is 3 packets
        // or 192 bytes. An empty text still takes one packet.
        std::string frame(64 * (1 + (text.size() > 60 ? (text.size() - 60 + 63) / 64 : 0)), '\0');
        const uint32_t n = static_cast<uint32_t>(text.size());
        // The character count goes first, high byte first, in four bytes; 130 becomes 00 00 00 82.
        // That header is why the first packet holds only 60 characters.
        frame[0] = static_cast<char>(n >> 24), frame[1] = static_cast<char>(n >> 16);
        frame[2] = static_cast<char>(n >> 8), frame[3] = static_cast<char>(n);
        // Character 59 lands in byte 63 and character 60 in byte 64, so further packets carry text
        // from their first byte and have no header of their own.
        for (size_t i = 0; i < text.size(); ++i) frame[i < 60 ? 4 + i : 64 + (i - 60)] = text[i];
        hw().usb0.write(frame.data(), frame.size());
    }
};

TEST_F(FrontPanelTest, PublishesLampsKeysKnobAndDisplay) {
    FrontPanel panel(hw());
    panel.pump(true);
    // This snapshot is kept until the end of the test, so that later changes can be checked not to
    // reach into it.
    const auto first = panel.state();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lamps, (std::array<int, 4>{0, 0, 0, 0}));

    drvLEDSet(2, 1);
    hw().keyled.set_key(4, true);
    hw().encoder.set_value(7);
    drvLCDPrintf("changed");
    panel.pump(true);
    const auto second = panel.state();
    EXPECT_GT(second->version, first->version);
    EXPECT_EQ(second->lamps, (std::array<int, 4>{0, 0, 1, 0}));
    EXPECT_TRUE(second->keys[4]);
    EXPECT_EQ(second->knob, 7);
    EXPECT_GT(second->display_version, first->display_version);
    EXPECT_NE(second->display->rows[0].find("changed"), std::string::npos);
    // The state published before stays as it was: readers hold snapshots.
    EXPECT_EQ(first->lamps[2], 0);

    // Nothing changed: no new state.
    panel.pump(true);
    // An equal version is how a reader learns that there is nothing new to fetch, so a pump
    // without a change must leave it alone.
    EXPECT_EQ(panel.state()->version, second->version);
}

TEST_F(FrontPanelTest, ShowsThePanelAtItsModelsSizeAndLitWhileItsSupplyIsOn) {
    // A 3 x 2 panel: no rule on the count of six pixels alone gives this shape.
    hw().panel.set_geometry({3, 2});
    FrontPanel panel(hw());
    panel.pump(true);
    ASSERT_TRUE(panel.state()->panel);
    // The panel entry is there from the first pump; a width of zero marks that no picture has come
    // in yet.
    EXPECT_EQ(panel.state()->panel->width, 0u) << "no picture yet";

    const std::vector<uint32_t> pixels{1, 2, 3, 4, 5, 6};
    hw().panel.receive({0, 3, 18, 0, hw().clock().now_ns()}, pixels);
    panel.pump(true);
    const auto shown = panel.state()->panel;
    // Six pixels could as well be 6 x 1 or 2 x 3, so 3 x 2 can only come from the geometry set on
    // the model.
    EXPECT_EQ(shown->width, 3u);
    EXPECT_EQ(shown->height, 2u);
    EXPECT_EQ(shown->pixels, pixels);

    // Lit as the board wires VLCD: switched on, shorted (off, and it stays off when the
    // short is lifted), switched on again, switched off.
    struct Step {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; a step that
        // needed the fixture would not convert to it.
        void (*act)();
        bool lit;
    };
    // The order matters, as each step starts from the supply state the one before it left. Lifting
    // the short proves something only after a short has switched the supply off.
    const Step steps[] = {
        {"Enable_Vlcd(1)", [] { Enable_Vlcd(1); }, true},
        {"Short_Vlcd(1)", [] { Short_Vlcd(1); }, false},
        {"Short_Vlcd(0)", [] { Short_Vlcd(0); }, false},
        {"Enable_Vlcd(1) again", [] { Enable_Vlcd(1); }, true},
        {"Enable_Vlcd(0)", [] { Enable_Vlcd(0); }, false},
    };
    for (const Step& step : steps) {
        step.act();
        panel.pump(true);
        // The published state and the board's own model are checked side by side, so a failure
        // shows which of the two is off.
        EXPECT_EQ(panel.state()->panel->lit, step.lit) << step.what;
        EXPECT_EQ(hw().panel.vlcd_on(), step.lit) << step.what;
    }
}

TEST_F(FrontPanelTest, KeepsItsOwnPaceAsStationTimePasses) {
    FrontPanel panel(hw());
    panel.pump(true);
    // The version is taken before the lamp changes, and no pump is called by hand afterwards;
    // whatever moves it must come from the board's tickers.
    const uint64_t v = panel.state()->version;
    drvLEDSet(1, 1);
    // The board's tickers pump as the station spends time; within a millisecond the
    // change is not yet out, after some tens of milliseconds (and wall time) it is.
    board().spend_ns(kMs / 2);
    EXPECT_EQ(panel.state()->version, v);
    // Both wall time and station time have to move on, so each round sleeps 2 ms and spends 5 ms
    // of the station's. The loop ends at the first new version, or after 50 rounds (250 ms of
    // station time), in which case the lamp check below fails instead of the test hanging.
    for (int i = 0; i < 50 && panel.state()->version == v; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        board().spend_ns(5 * kMs);
    }
    EXPECT_EQ(panel.state()->lamps[1], 1);
}

TEST_F(FrontPanelTest, ActionsFromAnotherThreadAreDoneOnTheBoardsThread) {
    FrontPanel panel(hw());
    panel.pump(true);
    // The futures live outside the thread so that the answers can be collected here after it has
    // ended.
    std::future<FrontPanel::Answer> hold, bad, host, terminal;
    std::thread page([&] {
        hold = panel.submit(FrontPanel::ActionKind::Control, "hold halt");
        // A knob value that is no number: the refusal has to come back through the future as an
        // answer whose text names the knob.
        bad = panel.submit(FrontPanel::ActionKind::Control, "knob many");
        host = panel.submit(FrontPanel::ActionKind::Host, "version");
        terminal = panel.submit(FrontPanel::ActionKind::Terminal, "help");
    });
    // Joining before any pump works only because submit returns without waiting for the action; if
    // it waited, this would block forever. The join also makes the futures ready to read from this
    // thread.
    page.join();
    // Nothing is done before the board's thread comes round.
    EXPECT_EQ(hold.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(hw().usb0.pending(), 0u);
    // The queued actions are taken up here, on the thread that owns the board. Without this step
    // the get calls below would have nothing to return.
    panel.pump(false);
    board().spend_ns(kMs);

    EXPECT_TRUE(hold.get().ok());
    EXPECT_TRUE(hw().keyled.key(2));
    const auto refused = bad.get();
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.text.find("knob"), std::string::npos) << refused.text;
    EXPECT_TRUE(host.get().ok());
    EXPECT_TRUE(terminal.get().ok());
    // The host's frame on endpoint 0: the announcing byte, then the command's packets.
    EXPECT_EQ(hw().usb0.pending(), 1u + 64u);
    EXPECT_EQ(hw().serial.pending_rx(), 5u);  // "help\n"

    panel.pump(true);
    const auto frames = panel.frames_since(0);
    // Only the host command counts as a frame; the two control actions and the terminal line leave
    // no entry here.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].from_station);
    EXPECT_EQ(frames[0].text, "version");
    const auto serial = panel.serial_since(0);
    ASSERT_EQ(serial.size(), 1u);
    EXPECT_EQ(serial[0].kind, stationsim::web::SerialEntry::Kind::Sent);
}

TEST_F(FrontPanelTest, AfterTheStationEndedActionsAreRefused) {
    FrontPanel panel(hw());
    panel.pump(true);
    // No pump follows this submit, so the action is still waiting when the station ends.
    auto pending = panel.submit(FrontPanel::ActionKind::Control, "press start");
    panel.station_ended();
    EXPECT_TRUE(panel.state()->ended);
    // Done in the last pump, or refused: never left without an answer.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Nothing pumps any more, so submit itself has to supply the answer; if it queued the action,
    // get would never return.
    const auto late = panel.submit(FrontPanel::ActionKind::Control, "press start").get();
    EXPECT_EQ(late.status, FrontPanel::Answer::Status::Ended);
    EXPECT_EQ(late.text, "the station has ended");
}

TEST_F(FrontPanelTest, FramesDatalogRunsAndFlickerValues) {
    FrontPanel panel(hw());
    // The texts cover a repeated announcement, a record that passes, a closing status, and then a
    // record with no announcement before it.
    for (const char* f : {"done", "datalogready%,", "datalogready%,", "VDD (V)%3.300000E+00,",
                          "Error Status % Pass!1", "I (Max=5,Min=1)%9_E,", "Error Status % Fail!1"})
        station_frame(f);
    station_frame(std::string(130, 'x'));  // three packets
    const char tag[] = "*vqs#flicker!";
    // The tag goes out without its terminating zero; a zero byte here would be taken as the first
    // byte of the value.
    drvUARTSend(tag, static_cast<int>(std::strlen(tag)));
    const float value = 42.5f;
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    // The value follows as raw bytes, one write each, so the decoder has to collect all four
    // across separate writes.
    for (unsigned char b : bytes) drvUARTSend(&b, 1);
    panel.pump(true);

    const auto frames = panel.frames_since(0);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].text, "done");
    EXPECT_EQ(frames[7].text, std::string(130, 'x'));
    // The given sequence number is itself left out: after frame 5 of 0 to 7, only frames 6 and 7
    // are returned. A reader can therefore pass the last number it has seen.
    EXPECT_EQ(panel.frames_since(frames[5].seq).size(), 2u);

    const auto log = panel.datalog_since(0);
    ASSERT_EQ(log.size(), 6u);  // "done" and the long frame are no datalog
    std::vector<uint64_t> runs;
    for (const auto& e : log) runs.push_back(e.run);
    // The second "datalogready" opens no new run, because no record came between the two. The
    // status line closes run 1 and still belongs to it, so the next record starts run 2 although
    // nothing announced it.
    EXPECT_EQ(runs, (std::vector<uint64_t>{1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(log[2].value, "3.300000E+00");
    // The "_E" after the value marks the record as failed; the field before it, which the text
    // leaves as 9, plays no part in this check.
    EXPECT_EQ(log[4].verdict, formats::DatalogRecord::Verdict::Fail);
    EXPECT_STREQ(stationsim::web::datalog_verdict(log[0]), "ready");
    EXPECT_STREQ(stationsim::web::datalog_verdict(log[3]), "end");

    const auto state = panel.state();
    ASSERT_TRUE(state->flicker);
    EXPECT_EQ(*state->flicker, std::vector<float>{42.5f});
    const auto serial = panel.serial_since(0);
    ASSERT_EQ(serial.size(), 1u);
    // The entry's tag drops the leading star and the closing exclamation mark that go over the
    // line.
    EXPECT_EQ(serial[0].tag, "vqs#flicker");
}

TEST_F(FrontPanelTest, RunsOfTheDatalogWithTheirVerdictsCountersAndReasons) {
    FrontPanel::Options options;
    // For WY there is a lower limit of 450 and no upper one. The limit and its unit are used to
    // word the reason of a failed run.
    options.limits = {{"WY", {450.0, std::nullopt, "cd/m²"}}};
    FrontPanel panel(hw(), options);
    panel.pump(true);
    ASSERT_TRUE(panel.state()->runs);
    // The counters are published before any run has finished, starting from zero.
    EXPECT_EQ(panel.state()->runs->tested, 0u);
    const uint64_t before = panel.state()->version;
    // Two complete runs: the first measures 790.3356 and passes, the second measures 299.8 with
    // the failure mark.
    for (const char* f : {"datalogready%,", "WY =%7.903356E+02,", "Error Status % Pass!1",
                          "datalogready%,", "WY =%2.998000E+02_E,", "Error Status % Fail!1",
                          "done"})
        station_frame(f);
    panel.pump(true);
    const auto s = panel.state();
    EXPECT_GT(s->version, before);
    ASSERT_TRUE(s->runs);
    EXPECT_EQ(s->runs->tested, 2u);
    EXPECT_EQ(s->runs->passed, 1u);
    EXPECT_EQ(s->runs->failed, 1u);
    EXPECT_DOUBLE_EQ(*s->runs->yield, 0.5);
    ASSERT_EQ(s->runs->last.size(), 2u);
    // The newest run comes first, so the failed one is at index 0. Its 2.998000E+02 is written as
    // 299.8 and set against the limit of 450.
    EXPECT_EQ(s->runs->last[0].reason, "FAIL WY 299.8 cd/m² below 450");
    EXPECT_EQ(s->runs->last[1].reason, "PASS");
}

TEST_F(FrontPanelTest, TraceFilteredByEveryWord) {
    FrontPanel panel(hw());
    drvLEDSet(0, 1);
    drvLEDSet(3, 1);
    drvLCDPrintf("x");
    panel.pump(true);
    // An event must match both words, which keeps out the display's event from the same pump.
    const auto lamps = panel.trace("/dev/vqs_keyled ioctl", 100);
    ASSERT_EQ(lamps.size(), 2u);
    // The lamp number sits above the low four bits and the on state in the lowest bit, so lamp 3
    // switched on is 0x31.
    EXPECT_EQ(lamps[0].event.b, (0u << 4) | 1u);
    EXPECT_EQ(lamps[1].event.b, (3u << 4) | 1u);
    EXPECT_EQ(panel.trace("/dev/vqs_keyled ioctl", 1).size(), 1u);  // the last one
    EXPECT_EQ(panel.trace("/dev/vqs_keyled ioctl", 1)[0].event.b, (3u << 4) | 1u);
    EXPECT_TRUE(panel.trace("no-such-source", 100).empty());
    EXPECT_FALSE(panel.trace("", 100).empty());
}

// ---- The serial line: notifications, the meter, the optical test ----

void uart_text(const std::string& s) { drvUARTSend(s.data(), static_cast<int>(s.size())); }

TEST_F(FrontPanelTest, NotificationValuesArriveHoweverTheirBytesAreWritten) {
    FrontPanel panel(hw());
    // The tag and its value in one write; then the tag, 60 ms of the station's time with
    // the panel pumping, and the value's bytes one write each.
    uart_text(formats::encode_value("*vqs#white_Y!", 812.5f));
    const std::string late = formats::encode_value("*vqs#white_x!", 0.3125f);
    // The last four bytes of the encoded text are the value, so this sends the tag alone.
    uart_text(late.substr(0, late.size() - 4));
    // The tickers pump during this wait while the value is still missing; the tag has to be held
    // back and not published as text or without its value.
    Wait(60);
    for (size_t i = late.size() - 4; i < late.size(); ++i) uart_text(late.substr(i, 1));
    // Text right after the value shows that exactly four bytes were taken: one too many would eat
    // the "d", one too few would leave a stray byte in the text.
    uart_text("done\n");
    panel.pump(true);

    const auto serial = panel.serial_since(0);
    ASSERT_EQ(serial.size(), 3u);
    EXPECT_EQ(serial[0].tag, "vqs#white_Y");
    EXPECT_EQ(serial[0].value, 812.5f);
    EXPECT_EQ(serial[0].text, "");
    EXPECT_EQ(serial[1].tag, "vqs#white_x");
    EXPECT_EQ(serial[1].value, 0.3125f);
    EXPECT_EQ(serial[2].kind, stationsim::web::SerialEntry::Kind::Text);
    EXPECT_EQ(serial[2].text, "done\n");
}

// A far end that answers each colour query after `answer_ns` (never when silent).
struct ColourMeter {
    // The handler keeps a pointer to this object, so the meter must stay alive and in place for as
    // long as the line is in use.
    ColourMeter(sim::StationBoard& hw, bool silent) : hw(hw), silent(silent) {
        hw.serial.on_tx([this](std::string_view b) {
            // Bytes are gathered because a query may come in several writes, and only the end is
            // compared, so notifications sent earlier do not hide it.
            heard.append(b);
            if (!heard.ends_with(formats::kColourQuery)) return;
            // Cleared even when silent, so that each repeated query is matched afresh.
            heard.clear();
            // Here the plain name would mean the constructor's parameter, which is not captured.
            // Going through the object also lets a test switch the meter between silent and
            // answering later on.
            if (this->silent) return;
            // The answer comes after 800 ms of station time, not at once, so the station has to
            // wait for it.
            this->hw.clock().after(800 * kMs, [this] {
                // The length is given explicitly because the answer contains zero bytes, and a
                // string made from the literal alone would stop at the first one.
                this->hw.serial.send(
                    std::string("\x06\x3F\x80\x00\x00\x3F\x80\x00\x00\x3F\x80\x00\x00", 13));
            });
        });
    }
    sim::StationBoard& hw;
    bool silent;
    std::string heard;
};

TEST_F(FrontPanelTest, NamesAMeterThatDidNotAnswerInTime) {
    FrontPanel panel(hw());
    ColourMeter meter(hw(), true);
    float xyz[3];
    ASSERT_EQ(read_rgb(xyz), 0);
    // The station reports a value even after the failed reading; the panel must still show that
    // the meter gave no answer.
    uart_text(formats::encode_value("*vqs#white_X!", 0.0f));
    panel.pump(true);
    const auto failed = panel.state()->meter;
    EXPECT_EQ(failed.state, "no-answer");
    EXPECT_EQ(failed.text, "the meter did not answer :*vqs?rgb#7 in time: 4 queries, no answer");
    EXPECT_EQ(failed.last_failure, failed.text);

    // The meter answers again: the reading is shown answered, the failure stays in view.
    meter.silent = false;
    ASSERT_EQ(read_rgb(xyz), 1);
    uart_text(formats::encode_value("*vqs#white_X!", 1.0f));
    panel.pump(true);
    const auto answered = panel.state()->meter;
    EXPECT_EQ(answered.state, "answered");
    // A search backwards from position 0 can match only at the start, which leaves the measured
    // time after the prefix free to vary.
    EXPECT_EQ(answered.text.rfind("the meter answered :*vqs?rgb#7 in ", 0), 0u) << answered.text;
    EXPECT_EQ(answered.last_failure, failed.text);
}

TEST_F(FrontPanelTest, ShowsWhenTheFlickerLoopWaitsForStart) {
    FrontPanel panel(hw());
    panel.pump(true);
    EXPECT_EQ(panel.state()->meter.phase, "idle");
    // The steps follow one test from start to verdict, and each phase is reached from the one
    // before. The flicker step sends the query together with its value, as the two share the line.
    const std::pair<std::string, const char*> steps[] = {
        {"*vqs#start!", "started"},
        {std::string(formats::kFlickerQuery) + formats::encode_value("*vqs#flicker!", 0.4f),
         "flicker"},
        {formats::encode_value("*vqs#white_X!", 760.0f), "colour"},
        {"*vqs#status!PASS", "passed"},
    };
    for (const auto& [bytes, phase] : steps) {
        uart_text(bytes);
        panel.pump(true);
        EXPECT_EQ(panel.state()->meter.phase, phase);
    }
}

// ---- Costs ----

TEST_F(FrontPanelTest, AnIdlePumpBuildsNoStateAndAChangeStillGetsOut) {
    FrontPanel panel(hw());
    panel.pump(true);
    const uint64_t builds = panel.builds();
    const uint64_t version = panel.state()->version;
    for (int i = 0; i < 20; ++i) panel.pump(true);
    // An unchanged version alone would not show that a state was built and then thrown away, so
    // the builds are counted too.
    EXPECT_EQ(panel.builds(), builds);
    EXPECT_EQ(panel.state()->version, version);

    // Each kind of change the state is built from reaches it at the next pump.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"lamp", [] { drvLEDSet(3, 1); }},
        {"key", [this] { hw().keyled.set_key(2, true); }},
        {"knob", [this] { hw().encoder.set_value(3); }},
        {"display text", [] { drvLCDPrintf("idle?"); }},
        {"serial line", [] { uart_text("done\n"); }},
    };
    // Each change gets a pump of its own and is compared with the version just before it, so one
    // kind that goes unnoticed cannot hide behind another.
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const uint64_t before = panel.state()->version;
        change();
        panel.pump(true);
        EXPECT_GT(panel.state()->version, before);
    }
    // The last state must carry the earlier changes as well, not only the one that caused it to be
    // built.
    const auto s = panel.state();
    EXPECT_EQ(s->lamps[3], 1);
    EXPECT_TRUE(s->keys[2]);
    EXPECT_EQ(s->knob, 3);
    EXPECT_NE(s->display->rows[0].find("idle?"), std::string::npos);
}

}  // namespace
