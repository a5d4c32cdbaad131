// Limit tests and datalog senders on the simulated board: the verdict, what the operator
// sees, and every byte the host and the terminal receive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/station_state.h"
#include "sim/usb_host.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// Runs the limit tests for integer, long and float values and the two plain datalog senders, and
// compares verdict, display, console, host frames and terminal bytes. Most tests are tables whose
// rows hold a call as a lambda with the output it must produce; a loop runs each call with the
// console captured. The fixture connects a host peer to both USB ports and turns the continue
// switch on. The flags and counters in Station carry over from call to call, so a test stores
// those it depends on first.
class Limits : public testsupport::StationTest {
protected:
    // The override replaces the base set-up, so that one is called by name. The switch is turned
    // on because with it off the limit tests show nothing on the display.
    void SetUp() override {
        StationTest::SetUp();
        host_ = std::make_unique<sim::UsbHostPeer>(hw().usb0, hw().usb1);
        continue_switch(true);
    }
    void continue_switch(bool on) { hw().keyled.set_key(1, on); }
    // Sets readiness to 1 in both cases: with the datalog on, a test can see a sent line clear it
    // to 0, and with it off, that the 1 stays.
    void datalog(bool on) {
        Station.Datalog_Enabled = on ? 1 : 0;
        Station.Datalog_Host_Ready = 1;
    }
    // What reached the display since the last call.
    std::vector<std::string> displayed() {
        const auto& w = hw().lcd.writes();
        // lcd_seen_ is the number of writes already handed out, so copying starts behind them and
        // each write is returned once. This relies on the display's list only growing during a
        // test.
        std::vector<std::string> out(w.begin() + static_cast<std::ptrdiff_t>(lcd_seen_), w.end());
        lcd_seen_ = w.size();
        return out;
    }
    // The list keeps the frames of the whole test, so callers compare its size before and after a
    // call or look at the last entry.
    const std::vector<std::string>& frames() { return host_->frames(); }
    // Runs `f` and returns what it wrote on the console.
    static std::string console_of(const std::function<void()>& f) {
        testsupport::CaptureOutput out(stdout);
        f();
        return out.text();
    }
    // Takes the transmitted bytes out of the serial model, so each call gives just what was sent
    // since the one before.
    std::string terminal() { return hw().serial.take_tx(); }

    std::unique_ptr<sim::UsbHostPeer> host_;
    size_t lcd_seen_ = 0;
};

// ---- Verdicts: both limits inclusive, in each value type ----

struct VerdictCase {
    const char* name;
    std::function<int()> call;
    // 0 stands for a value within its limits, 1 for one outside them.
    int verdict;
};

TEST_F(Limits, BothLimitsPassAndOneStepBeyondFails) {
    // Every ordered comparison with NaN is false, so a check written as "below min or above max"
    // would let it pass. The last row holds the test to a 1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const VerdictCase cases[] = {
        {"Integer at min", [] { return Test_Integer("i%d", -5, -5, 7); }, 0},
        {"Integer at max", [] { return Test_Integer("i%d", 7, -5, 7); }, 0},
        {"Integer below min", [] { return Test_Integer("i%d", -6, -5, 7); }, 1},
        {"Integer above max", [] { return Test_Integer("i%d", 8, -5, 7); }, 1},
        // 16-bit comparison: the extremes of the type.
        {"Integer full range", [] { return Test_Integer("i%d", INT16_MIN, INT16_MIN, INT16_MAX); },
         0},
        {"Long at min", [] { return Test_Long("l%ld", INT32_MIN, INT32_MIN, 0); }, 0},
        {"Long at max", [] { return Test_Long("l%ld", INT32_MAX, 0, INT32_MAX); }, 0},
        {"Long below min", [] { return Test_Long("l%ld", 99999, 100000, 200000); }, 1},
        {"Long above max", [] { return Test_Long("l%ld", 200001, 100000, 200000); }, 1},
        {"Float at min", [] { return Test_Float("f%5.3fV", 3.0f, 3.0f, 3.6f); }, 0},
        {"Float at max", [] { return Test_Float("f%5.3fV", 3.6f, 3.0f, 3.6f); }, 0},
        {"Float just below", [] { return Test_Float("f%5.3fV", 2.9999f, 3.0f, 3.6f); }, 1},
        {"Float just above", [] { return Test_Float("f%5.3fV", 3.6001f, 3.0f, 3.6f); }, 1},
        // A reading that is not a number is no pass.
        {"Float NaN", [nan] { return Test_Float("f%5.3fV", nan, 3.0f, 3.6f); }, 1},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -1, so a verdict that was never assigned cannot match by chance.
        int verdict = -1;
        console_of([&] { verdict = c.call(); });
        EXPECT_EQ(verdict, c.verdict);
        // The verdict is the caller's: no failure is recorded, no lamp lit.
        EXPECT_EQ(Station.Test_Failed, 0);
        EXPECT_EQ(Station.Program_Aborted, 0);
        EXPECT_EQ(hw().keyled.lamp(0), 0);
    }
}

// ---- The display step ----

struct ShownCase {
    const char* name;
    std::function<int()> call;
    std::string shown;  // without the line feed
};

// The value is scaled in steps of a thousand and the prefix goes in front of the unit: 0.1234 with
// "%5.3fA" is shown as 123.40mA. In these rows %5.3f comes out with two decimals while %5.1f keeps
// its one, so 0.0000123 becomes " 12.3", padded to five places. A value without a prefix gets a
// blank in that place, as in "3.30 A".
TEST_F(Limits, ShowsTheValueWithItsPrefixAndMarksAFailure) {
    const ShownCase cases[] = {
        {"milli", [] { return Test_Float("%5.3fA", 0.1234f, 0.0f, 1.0f); }, "123.40mA"},
        {"unscaled", [] { return Test_Float("%5.3fA", 3.3f, 0.0f, 5.0f); }, "3.30 A"},
        {"zero is micro", [] { return Test_Float("%5.3fA", 0.0f, 0.0f, 1.0f); }, "0.00uA"},
        {"micro", [] { return Test_Float("I=%5.1f A", 0.0000123f, 0.0f, 1.0f); }, "I= 12.3uA"},
        // 1000 is already kilo in a limit test; 1,000,000 is still kilo, above it mega.
        {"thousand", [] { return Test_Float("%5.3fH", 1000.0f, 0.0f, 2e6f); }, "1.00KH"},
        {"million", [] { return Test_Float("%5.3fH", 1e6f, 0.0f, 2e6f); }, "1000.00KH"},
        {"above million", [] { return Test_Float("%5.3fH", 1000064.0f, 0.0f, 2e6f); }, "1.00MH"},
        {"negative", [] { return Test_Float("%5.3fV", -0.5f, -1.0f, 0.0f); }, "-500.00mV"},
        {"float fails", [] { return Test_Float("Vcc %5.3fV", 3.3f, 0.0f, 1.0f); },
         "Vcc 3.30 VERROR"},
        // Fewer than two characters: nothing to overwrite.
        {"one character", [] { return Test_Float("%.0f", 5.0f, 0.0f, 9.0f); }, "5"},
        {"integer", [] { return Test_Integer("N=%d", -3, -5, 5); }, "N=-3"},
        {"integer fails", [] { return Test_Integer("N=%d ", 6, -5, 5); }, "N=6 ERROR"},
        {"long", [] { return Test_Long("L=%ld", INT32_MIN, INT32_MIN, 0); }, "L=-2147483648"},
        // A name without a conversion is shown as it is.
        {"no conversion", [] { return Test_Integer("plain", 1, 0, 5); }, "plain"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string console = console_of([&] { c.call(); });
        // Comparing with a one-element list also demands a single display write per test, with
        // ERROR and the line feed already in it.
        EXPECT_EQ(displayed(), std::vector<std::string>{c.shown + "\n"});
        EXPECT_EQ(console, c.shown + "\n");  // echoed on the console
    }
    EXPECT_TRUE(frames().empty());  // the datalog is off
}

TEST_F(Limits, WithTheContinueSwitchOffNothingIsShownButTheVerdictStands) {
    continue_switch(false);
    std::vector<int> verdicts;
    const std::string console = console_of([&] {
        verdicts = {Test_Float("%5.3fV", 9.0f, 0.0f, 1.0f), Test_Integer("%d", 1, 0, 5),
                    Test_Long("%ld", 1, 0, 5)};
    });
    EXPECT_EQ(verdicts, (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(displayed().empty());
    EXPECT_EQ(console, "");
    // No failure recorded: the switch off abandons nothing.
    EXPECT_EQ(Station.Program_Aborted, 0);
}

// ---- The datalog lines ----

struct LineCase {
    const char* name;
    std::function<int()> call;
    // The frame the host receives; the terminal gets the same text followed by a line feed.
    std::string line;
    // Float tests report just the number here, without the failure mark; integer and long tests
    // repeat the whole line.
    std::string console;  // what follows "USB Datalog is "
};

// A line consists of label, head, percent sign, value and a closing comma, with _E before the
// comma on failure. For a float the head names the unit when it is V or A in either case; for
// integers and longs it holds the limits. "Icc %5.3fa" with 0.25 against a maximum of 0.2 gives
// "Icc  (A)%2.500000E-01_E,": one blank comes from the name, the other from the head. Integers
// keep their own conversion and tail, so "%3d mV" gives " 12 mV".
TEST_F(Limits, EachTestSendsOneLineToHostAndTerminal) {
    const LineCase cases[] = {
        {"float volts", [] { return Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f); },
         "Vcc (V)%3.300000E+00,", "3.300000E+00"},
        {"float amps lower case", [] { return Test_Float("Icc %5.3fa", 0.25f, 0.0f, 0.2f); },
         "Icc  (A)%2.500000E-01_E,", "2.500000E-01"},
        {"float other unit", [] { return Test_Float("Lum%5.1fx", -120.5f, -200.0f, 0.0f); },
         "Lum%-1.205000E+02,", "-1.205000E+02"},
        {"float volts lower case", [] { return Test_Float("Vee%5.3fv", 3.3f, 3.0f, 3.6f); },
         "Vee (V)%3.300000E+00,", "3.300000E+00"},
        // Without a conversion the whole name is the label.
        {"float no conversion", [] { return Test_Float("Plain", 1.0f, 0.0f, 2.0f); },
         "Plain%1.000000E+00,", "1.000000E+00"},
        {"integer", [] { return Test_Integer("Count%d", 5, 1, 9); }, "Count (Max=9,Min=1)%5,",
         "Count (Max=9,Min=1)%5,"},
        {"integer fails", [] { return Test_Integer("Count%d", -1, 1, 9); },
         "Count (Max=9,Min=1)%-1_E,", "Count (Max=9,Min=1)%-1_E,"},
        // The tail ends at the first line feed.
        {"integer tail with line feed",
         [] { return Test_Integer("Ripple %3d mV\nnext", 12, 0, 50); },
         "Ripple  (Max=50,Min=0)% 12 mV,", "Ripple  (Max=50,Min=0)% 12 mV,"},
        {"long", [] { return Test_Long("Freq%ld", 26360000, 26000000, 27000000); },
         "Freq (Max=27000000,Min=26000000)%26360000,",
         "Freq (Max=27000000,Min=26000000)%26360000,"},
        {"long negative limits", [] { return Test_Long("Off%ld", INT32_MIN, INT32_MIN + 1, -1); },
         "Off (Max=-1,Min=-2147483647)%-2147483648_E,",
         "Off (Max=-1,Min=-2147483647)%-2147483648_E,"},
        {"integer without conversion", [] { return Test_Integer("No value", 1, 0, 2); },
         "Wrong Expression:No value,", "Wrong Expression:No value,"},
        {"long without conversion", [] { return Test_Long("Nothing", 1, 0, 2); },
         "Wrong Expression:Nothing,", "Wrong Expression:Nothing,"},
    };
    datalog(true);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sending a line clears readiness, so it is raised again for each row; otherwise the check
        // for 0 below would prove nothing after the first.
        Station.Datalog_Host_Ready = 1;
        // Starting at 41 makes the expected 42 show exactly one increment rather than a count that
        // was set to 1.
        Station.Datalog_Count = 41;
        const size_t before = frames().size();
        const std::string console = console_of([&] { c.call(); });
        // Stops the test when no frame arrived, because back() on an empty list is undefined.
        ASSERT_EQ(frames().size(), before + 1);
        EXPECT_EQ(frames().back(), c.line);
        EXPECT_EQ(terminal(), c.line + "\n");
        EXPECT_EQ(Station.Datalog_Count, 42u);
        EXPECT_EQ(Station.Datalog_Host_Ready, 0);
        // Searched for rather than compared whole, because the console also carries the echo of
        // the display line.
        EXPECT_NE(console.find("USB Datalog is " + c.console + "\n"), std::string::npos) << console;
    }
}

TEST_F(Limits, WithTheDatalogOffNothingIsSentAndNothingCounted) {
    datalog(false);
    Station.Datalog_Count = 3;
    std::vector<int> verdicts;
    const std::string console = console_of([&] {
        // A braced list is evaluated from left to right, so the three display lines checked below
        // must arrive in this order.
        verdicts = {Test_Float("Vcc%5.3fV", 9.0f, 3.0f, 3.6f), Test_Integer("n%d", 1, 0, 2),
                    Test_Long("n%ld", 1, 0, 2)};
    });
    EXPECT_EQ(verdicts, (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(terminal(), "");
    EXPECT_EQ(Station.Datalog_Count, 3u);
    EXPECT_EQ(Station.Datalog_Host_Ready, 1);
    // The display is the same as with the datalog on.
    EXPECT_EQ(displayed(), (std::vector<std::string>{"Vcc9.00 VERROR\n", "n1\n", "n1\n"}));
    EXPECT_EQ(console.find("USB Datalog"), std::string::npos);
}

struct AbortedCase {
    const char* name;
    std::function<int()> call;
    std::string line;
};

// In an abandoned run the label and head stay but the value is missing: a float line has nothing
// between percent sign and comma, an integer or long line has one blank. A name without a
// conversion gives the same line as in a normal run. All values lie within their limits, so a
// verdict of 1 can come only from the abandonment and not from the comparison.
const AbortedCase kAbortedCases[] = {
    {"float", [] { return Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f); }, "Vcc (V)%,"},
    {"float other unit", [] { return Test_Float("Lum%5.1f", 1.0f, 0.0f, 3.0f); }, "Lum%,"},
    {"integer", [] { return Test_Integer("Count%d", 5, 1, 9); }, "Count (Max=9,Min=1)%, "},
    {"long", [] { return Test_Long("Freq%ld", 5, 1, 90000); }, "Freq (Max=90000,Min=1)%, "},
    {"integer without conversion", [] { return Test_Integer("Nothing", 1, 0, 2); },
     "Wrong Expression:Nothing,"},
};

TEST_F(Limits, AnAbandonedRunFailsEveryTestAndStillLogsItWithoutAValue) {
    datalog(true);
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    continue_switch(true);  // not read: an abandoned test does not look at the switch
    // Gathers the output of all rows, since the search for ERROR is made once after the loop.
    std::string console;
    for (const AbortedCase& c : kAbortedCases) {
        SCOPED_TRACE(c.name);
        int verdict = -1;
        console += console_of([&] { verdict = c.call(); });
        EXPECT_EQ(verdict, 1);
        ASSERT_FALSE(frames().empty());
        EXPECT_EQ(frames().back(), c.line);
        EXPECT_EQ(terminal(), c.line + "\n");
        EXPECT_EQ(Station.Program_Aborted, 1);
    }
    // Lines without a value count as well, one for each row of the table.
    EXPECT_EQ(Station.Datalog_Count, std::size(kAbortedCases));
    EXPECT_TRUE(displayed().empty());
    EXPECT_EQ(console.find("ERROR"), std::string::npos);
}

TEST_F(Limits, ATestThatAbandonsTheRunKeepsItsVerdictButLogsNoValue) {
    // A failure is recorded and the switch is off: the test's own abort check abandons
    // the run, so its line goes out without a value although the value passed.
    datalog(true);
    continue_switch(false);
    for (const AbortedCase& c : kAbortedCases) {
        SCOPED_TRACE(c.name);
        Station.Test_Failed = 1;
        // The abort check inside the call leaves this flag at 1. Without clearing it, the next row
        // would enter as an already abandoned run and get the verdict 1 instead of its own.
        Station.Program_Aborted = 0;
        int verdict = -1;
        console_of([&] { verdict = c.call(); });
        EXPECT_EQ(verdict, 0);  // every value of the table lies within its limits
        EXPECT_EQ(Station.Program_Aborted, 1);
        ASSERT_FALSE(frames().empty());
        EXPECT_EQ(frames().back(), c.line);
    }
    EXPECT_TRUE(displayed().empty());
}

// ---- Datalog_Value and Datalog_Text ----

struct SenderCase {
    const char* name;
    std::function<void()> call;
    std::string frame;
};

// Datalog_Value puts "data_" in front of the name, then "=" and the value. It takes the name up to
// the first "=" or conversion, so "A=B%d" with 1 gives "data_A=1" and the B is dropped. A passing
// value has no ending, a failed one gets _E and a line feed. Datalog_Text closes with a comma in
// both cases and puts _E before it on failure.
TEST_F(Limits, PlainSendersBuildTheirLineAndLeaveTheCountAlone) {
    const SenderCase cases[] = {
        {"value", [] { Datalog_Value("VCOM=%d", 12, 0); }, "data_VCOM=12"},
        {"value failed", [] { Datalog_Value("VCOM=%d", -7, 1); }, "data_VCOM=-7_E\n"},
        {"value without format", [] { Datalog_Value("Trim", 300, 0); }, "data_Trim=300"},
        {"value format of its own", [] { Datalog_Value("Gain %+04d dB", 5, 0); },
         "data_Gain =+005 dB"},
        {"value name stops at =", [] { Datalog_Value("A=B%d", 1, 0); }, "data_A=1"},
        {"text", [] { Datalog_Text("Serial 1234", 0); }, "Serial 1234,"},
        {"text failed", [] { Datalog_Text("Serial 1234", 1); }, "Serial 1234_E,"},
    };
    // Neither sender looks at the datalog switch.
    datalog(false);
    Station.Datalog_Count = 5;
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = frames().size();
        console_of(c.call);
        ASSERT_EQ(frames().size(), before + 1);
        EXPECT_EQ(frames().back(), c.frame);
        EXPECT_EQ(terminal(), "");  // the host only
    }
    EXPECT_EQ(Station.Datalog_Count, 5u);
}

TEST_F(Limits, DatalogTextAsksForReadinessAgainAndDatalogValueDoesNot) {
    // Datalog_Value must leave this 1 in place, so the later drop to 0 can come only from
    // Datalog_Text.
    Station.Datalog_Host_Ready = 1;
    console_of([] { Datalog_Value("x%d", 1, 0); });
    EXPECT_EQ(Station.Datalog_Host_Ready, 1);
    const std::string console = console_of([] { Datalog_Text("t", 0); });
    EXPECT_EQ(Station.Datalog_Host_Ready, 0);
    EXPECT_NE(console.find("USB Datalog is t,\n"), std::string::npos);
}

TEST_F(Limits, InAnAbandonedRunDatalogValueSendsALoneLineFeedAndDatalogTextActs) {
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    console_of([] {
        Datalog_Value("VCOM=%d", 12, 1);
        Datalog_Text("note", 1);
    });
    EXPECT_EQ(frames(), (std::vector<std::string>{"\n", "note_E,"}));
}

// ---- Fixed buffers: nothing outgrows 127 characters, the line keeps its structure ----

struct CutCase {
    const char* name;
    std::function<void()> call;
    std::string frame;
};

// The label gives way so that head, value and ending fit into 127 characters. In the first row "
// (V)%" takes 5, "3.300000E+00" takes 12 and the comma 1, which leaves 109 of the 150 L. In the
// integer row the head takes 15, the digit 1 and the comma 1, which leaves 110. The other expected
// lengths are built the same way, by subtracting the fixed parts from 127.
TEST_F(Limits, LongNamesAndTextsAreCutToTheLineAndKeepTheirEnding) {
    // The lambdas below capture these strings by reference and pass on their c_str(), so the
    // strings must stay alive until the loop has run.
    const std::string label(150, 'L');
    const std::string long_text(300, 'T');
    const std::string float_name = label + "%5.3fV";
    const std::string int_name = label + "%d";
    // The conversion turns 5 into 119 blanks and the digit. Head and comma leave 127 - 15 - 1 =
    // 111 places, so the expected line holds blanks only: the digit is cut off and the label w is
    // gone.
    const std::string wide = "w%120d";
    // A tail of more than 31 characters: cut to 31, and never inside a "%%".
    const std::string long_tail = "n%d" + std::string(28, '.') + "%%" + std::string(10, 'z');
    const CutCase cases[] = {
        {"float label", [&] { Test_Float(float_name.c_str(), 3.3f, 0.0f, 5.0f); },
         std::string(127 - 5 - 12 - 1, 'L') + " (V)%3.300000E+00,"},
        {"integer label", [&] { Test_Integer(int_name.c_str(), 5, 1, 9); },
         std::string(127 - 15 - 1 - 1, 'L') + " (Max=9,Min=1)%5,"},
        {"integer label aborted head kept",
         [&] {
             // Raised for this one call and cleared after it; otherwise the following rows would
             // run abandoned and log no value.
             Station.Test_Failed = 1;
             Station.Program_Aborted = 1;
             Test_Integer(int_name.c_str(), 5, 1, 9);
             Station.Test_Failed = 0;
             Station.Program_Aborted = 0;
         },
         std::string(127 - 17, 'L') + " (Max=9,Min=1)%, "},
        // A value wider than the line takes the label's room and is cut itself; the
        // head and the ending stay.
        {"wide value", [&] { Test_Integer(wide.c_str(), 5, 1, 9); },
         " (Max=9,Min=1)%" + std::string(127 - 15 - 1, ' ') + ","},
        {"long tail", [&] { Test_Integer(long_tail.c_str(), 5, 1, 9); },
         "n (Max=9,Min=1)%5" + std::string(28, '.') + ","},
        {"wrong expression", [&] { Test_Integer(long_text.c_str(), 5, 1, 9); },
         "Wrong Expression:" + std::string(127 - 17 - 1, 'T') + ","},
        {"text", [&] { Datalog_Text(long_text.c_str(), 1); }, std::string(124, 'T') + "_E,"},
        {"value", [&] { Datalog_Value((long_text + "=%d").c_str(), 7, 1); },
         "data_" + std::string(127 - 5 - 1 - 1 - 3, 'T') + "=7_E\n"},
    };
    datalog(true);
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = frames().size();
        console_of(c.call);
        // Checked before back() is read, and it also shows that a long line is cut rather than
        // split over several frames.
        ASSERT_EQ(frames().size(), before + 1);
        EXPECT_EQ(frames().back(), c.frame);
        EXPECT_LE(frames().back().size(), 127u);
    }
}

TEST_F(Limits, AFailedValueTooLongForTheLineStillShowsError) {
    // The 140 x alone fill the 127 places, so the 9 is never shown. ERROR takes the last five of
    // them, leaving 122 x, and the line feed follows behind.
    const std::string name = std::string(140, 'x') + "%d";
    console_of([&] { Test_Integer(name.c_str(), 9, 0, 1); });
    EXPECT_EQ(displayed(), std::vector<std::string>{std::string(122, 'x') + "ERROR\n"});
}

}  // namespace
