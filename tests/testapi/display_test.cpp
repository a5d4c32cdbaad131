// The operator display as the operator reads it: formatted values, messages and colours.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drv/drv.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"

namespace {

// Checks what the operator sees on the simulated display: formatted numbers, plain and coloured
// messages, and the silence of values after an aborted run. Value functions format into a limited
// buffer and write to the display alone, while message functions also print to the console. Tests
// therefore compare the last display write or the whole screen with captured standard output. The
// set-up gives each test known colours and an empty screen, which the row and colour checks rely
// on.
class Display : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // The station's own colours, as start-up sets them.
        drvLCDSetColour(0, kColourWhite);
        drvLCDSetColour(1, kColourDarkBlue);
        // Comes after the colours, so the test starts on an empty screen with them already set.
        Clear_Screen();
    }
    // The text of the last write to the display.
    std::string last_write() {
        // Guards back(), which is undefined on an empty list; before any write the text is empty.
        const auto& w = hw().lcd.writes();
        return w.empty() ? std::string{} : w.back();
    }
};

struct Shown {
    const char* name;
    std::function<void()> call;
    std::string text;
};

// The int16_t case wraps as 40000 - 65536 = -25536. Display_Float scales and puts the prefix where
// the space before the unit was: 0.0123 with "%.1f V" reads 12.3mV.
TEST_F(Display, FormattedValuesReachTheDisplayOnly) {
    int16_t wrapped = 0;
    const uint32_t big = 40000;
    wrapped = static_cast<int16_t>(big);  // what a caller passing 40000 hands over
    const Shown cases[] = {
        {"Integer", [] { Display_Integer("k=%d ", -3); }, "k=-3 "},
        {"Integer 16 bits", [&] { Display_Integer("%d", wrapped); }, "-25536"},
        {"Integer3", [] { Display_Integer3("%d/%d/%d", 1, -2, 32767); }, "1/-2/32767"},
        {"Long", [] { Display_Long("%ld", INT32_MIN); }, "-2147483648"},
        {"Long3", [] { Display_Long3("%ld %ld %ld", 1, -1, INT32_MAX); }, "1 -1 2147483647"},
        {"Float", [] { Display_Float("%.1f V", 0.0123f); }, "12.3mV"},
        {"Float kilo", [] { Display_Float("%.4f V", 1000.5f); }, "1.0005KV"},
        {"Float3", [] { Display_Float3("%.2f %.2f %.2f", 1.5f, -2.25f, 3.0f); }, "1.50 -2.25 3.00"},
    };
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so console output is pinned to the call that made it.
        testsupport::CaptureOutput console(stdout);
        c.call();
        EXPECT_EQ(last_write(), c.text);
        EXPECT_EQ(console.text(), "");
    }
}

// The formatted text may itself hold percent signs. Formatting it a second time would read
// arguments that do not exist, and %n would even write through one.
TEST_F(Display, AFormattedResultIsNeverReadAsAFormatAgain) {
    const Shown cases[] = {
        {"Integer", [] { Display_Integer("%%s%%n%%d=%d", 7); }, "%s%n%d=7"},
        {"Long", [] { Display_Long("%%ld %ld", 9); }, "%ld 9"},
        {"Float", [] { Display_Float("%%n%.1f V", 2.0f); }, "%n2.0 V"},
        {"Float3", [] { Display_Float3("%%s %.0f %.0f %.0f", 1, 2, 3); }, "%s 1 2 3"},
        {"Message", [] { Display_Message("100% %s %n"); }, "100% %s %n"},
        {"Colour message", [] { Display_Colour_Message(2, "%d%%"); }, "%d%%"},
    };
    testsupport::CaptureOutput console(stdout);
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(last_write(), c.text);
    }
}

// Overlong results are cut, not dropped. "%-60ld|" makes 61 characters, of which 39 remain: the 5
// and 38 spaces. Display_Float3 keeps 91 of 120; its second 40-wide field ends at column 79, so "
// 2.0" at 76..79 survives whole.
TEST_F(Display, LongResultsAreCutToTheirBuffers) {
    Display_Long("%-60ld|", 5);
    EXPECT_EQ(last_write(), "5" + std::string(38, ' '));
    Display_Integer3("%30d%30d%30d", 1, 2, 3);
    EXPECT_EQ(last_write().size(), 39u);
    Display_Float3("%40.1f%40.1f%40.1f", 1, 2, 3);
    EXPECT_EQ(last_write().size(), 91u);
    EXPECT_EQ(last_write().substr(76, 4), " 2.0");
}

TEST_F(Display, MessagesGoToTheDisplayAndTheConsole) {
    testsupport::CaptureOutput console(stdout);
    Display_Message("hello\n");
    Display_Colour_Message(1, "green\n");
    // The display turns the newline into a row change and shows none after the last row, whereas
    // the console receives it unchanged.
    EXPECT_EQ(hw().lcd.screen(), "hello\ngreen");
    EXPECT_EQ(console.text(), "hello\ngreen\n");
}

// Codes 1 and 2 have colours of their own; the others tried here, 0, 3 and 255, fall back to 0x02,
// the dark blue that is also restored after each message.
TEST_F(Display, ColourMessageShowsItsColourAndLeavesDarkBlue) {
    struct {
        uint8_t code;
        uint8_t byte;
    } const cases[] = {{1, 0x1C}, {2, 0xE0}, {0, 0x02}, {3, 0x02}, {255, 0x02}};
    testsupport::CaptureOutput console(stdout);
    int row = 0;
    for (const auto& c : cases) {
        // Widened to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int{c.code});
        Display_Colour_Message(c.code, "ab\n");
        EXPECT_EQ(hw().lcd.cell(row, 0).text, c.byte);
        EXPECT_EQ(hw().lcd.cell(row, 1).text, c.byte);
        EXPECT_EQ(hw().lcd.text_colour(), 0x02);
        // Each message ends in a newline, so the next one starts a row lower; after the loop row
        // is 5, where the plain text lands.
        ++row;
    }
    // Plain text after it is dark blue again.
    Display_Message("x");
    EXPECT_EQ(hw().lcd.cell(row, 0).text, 0x02);
}

// Both flags are set together, so this does not tell which one silences the values.
TEST_F(Display, AnAbandonedRunStillShowsMessagesButNoValues) {
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    testsupport::CaptureOutput console(stdout);
    Display_Integer("value %d\n", 5);
    Display_Float("%.1f V\n", 1.0f);
    Display_Message("message\n");
    Display_Colour_Message(2, "coloured\n");
    EXPECT_EQ(hw().lcd.screen(), "message\ncoloured");
    Clear_Screen();
    EXPECT_EQ(hw().lcd.screen(), "");
}

}  // namespace
