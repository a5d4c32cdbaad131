// Limit tests and the datalog lines they send.
//
// A limit test judges a value against inclusive limits, shows it on the operator display
// (only while the continue switch is on) and, with the datalog switched on by the host,
// sends one datalog line per test to the host and the terminal. The test name is a printf
// format with one conversion: it formats the shown value, its text before the first "%"
// is the line's label, and in Test_Float its last character picks the unit tag.
//
// Every text is built in a fixed 128-byte buffer and cut to fit: the parts that carry
// the line's structure (unit tag or Max/Min head, separator, ending) stay whole, the
// value gives way only when nothing else is left, and the label takes what room remains.
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "command/transport.h"
#include "core/station_state.h"
#include "drv/drv.h"
#include "test_api.h"
#include "testapi/display_text.h"

namespace {

constexpr size_t kLineBytes = 128;  // 127 characters and the terminator
constexpr size_t kLineChars = kLineBytes - 1;
// The format tail of Test_Integer and Test_Long: 31 characters and the terminator.
constexpr size_t kTailBytes = 32;
// Datalog_Value's formatted value.
constexpr size_t kValueBytes = 64;

constexpr std::string_view kErrorMark = "ERROR";
constexpr std::string_view kPass = ",";
constexpr std::string_view kFail = "_E,";

using Line = std::array<char, kLineBytes>;

// How a piece of a line gives way when the line would outgrow its buffer.
enum class Cut { Never, Second, First };
struct Piece {
    std::string_view text;
    Cut cut = Cut::Never;
};

// Joins the pieces into `line`, 127 characters at most: the Never pieces keep their
// length, the Second pieces take what they need of the room left, the First pieces share
// what remains after that.
void build_line(Line& line, std::initializer_list<Piece> pieces) {
    std::array<size_t, 8> length{};
    if (pieces.size() > length.size()) {  // more pieces than any line has
        line[0] = '\0';
        return;
    }
    size_t room = kLineChars;
    for (Cut pass : {Cut::Never, Cut::Second, Cut::First}) {
        size_t i = 0;
        for (const Piece& p : pieces) {
            if (p.cut == pass) {
                length[i] = p.text.size() < room ? p.text.size() : room;
                room -= length[i];
            }
            ++i;
        }
    }
    size_t at = 0;
    size_t i = 0;
    for (const Piece& p : pieces) {
        std::memcpy(line.data() + at, p.text.data(), length[i]);
        at += length[i++];
    }
    line[at] = '\0';
}

std::string_view text_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The label: the name up to, not including, its first "%".
std::string_view label_of(std::string_view name) { return name.substr(0, name.find('%')); }

// " (A)%", " (V)%" or "%", by the last character of the whole name.
std::string_view unit_tag_of(std::string_view name) {
    const char last = name.empty() ? '\0' : name.back();
    if (last == 'a' || last == 'A') return " (A)%";
    if (last == 'v' || last == 'V') return " (V)%";
    return "%";
}

bool datalog_on() { return Station.Datalog_Enabled != 0; }

// The display step of a test that was not abandoned on entry: nothing is shown while the
// continue switch is off. `text` holds the formatted name; a failed test gets "ERROR",
// for which the text makes room if it must.
void show_result(Line& text, bool failed) {
    if (failed) {
        size_t n = std::strlen(text.data());
        if (n > kLineChars - kErrorMark.size()) n = kLineChars - kErrorMark.size();
        std::memcpy(text.data() + n, kErrorMark.data(), kErrorMark.size());
        text[n + kErrorMark.size()] = '\0';
    }
    drvLCDPrintf("%s\n", text.data());
    std::printf("%s\n", text.data());
}

// Sends one limit-test line: the host is asked to confirm readiness again before the
// next run, and the terminal gets the same line.
void send_limit_line(const Line& line) {
    Station.Datalog_Host_Ready = 0;
    Send_Usb_Response(line.data());
    Send_Terminal_Line(line.data());
}

// The format tail of an integer test: from the first "%" to the end, cut at the first line
// feed and to 31 characters. A cut that leaves a lone "%" at the end drops it, so the
// tail never ends inside a conversion.
std::array<char, kTailBytes> tail_of(std::string_view name) {
    std::array<char, kTailBytes> tail{};
    std::string_view t = name.substr(name.find('%'));
    t = t.substr(0, t.find('\n'));
    if (t.size() > kTailBytes - 1) {
        t = t.substr(0, kTailBytes - 1);
        size_t percents = 0;
        while (percents < t.size() && t[t.size() - 1 - percents] == '%') ++percents;
        if (percents % 2 == 1) t.remove_suffix(1);
    }
    std::memcpy(tail.data(), t.data(), t.size());
    return tail;
}

// Test_Integer and Test_Long: the same algorithm on int (16-bit values) or long (32-bit
// values), so that "%d" and "%ld" both print them on the 32-bit target and a 64-bit host.
template <class Value>
int integer_test(const char* name_arg, Value value, Value min, Value max, const char* head_format,
                 const char* aborted_head_format) {
    const std::string_view name = text_of(name_arg);
    const bool aborted_on_entry = Station.Program_Aborted != 0;
    const int verdict = aborted_on_entry || value < min || value > max ? 1 : 0;

    if (!aborted_on_entry && Check_Abort() != 0) {
        Line text;
        if (std::snprintf(text.data(), text.size(), name_arg, value) < 0) text[0] = '\0';
        show_result(text, verdict != 0);
    }

    if (!datalog_on()) return verdict;
    ++Station.Datalog_Count;
    Line line;
    const std::string_view label = label_of(name);
    if (label.size() == name.size()) {
        build_line(line, {{"Wrong Expression:"}, {name, Cut::First}, {kPass}});
    } else {
        char head[64];
        const bool aborted = Station.Program_Aborted != 0;
        // Only the head: the label is joined by build_line, cut to fit.
        std::snprintf(head, sizeof head, aborted ? aborted_head_format : head_format, "", max, min);
        if (aborted) {
            build_line(line, {{label, Cut::First}, {head}});
        } else {
            const std::array<char, kTailBytes> tail = tail_of(name);
            Line shown;
            if (std::snprintf(shown.data(), shown.size(), tail.data(), value) < 0) shown[0] = '\0';
            build_line(line, {{label, Cut::First},
                              {head},
                              {shown.data(), Cut::Second},
                              {verdict ? kFail : kPass}});
        }
    }
    send_limit_line(line);
    std::printf("USB Datalog is %s\n", line.data());
    return verdict;
}

}  // namespace

int Test_Float(const char* name_arg, float value, float min, float max) {
    const std::string_view name = text_of(name_arg);
    const bool aborted_on_entry = Station.Program_Aborted != 0;
    // Written so that a value that is not a number fails instead of slipping through.
    const int verdict = aborted_on_entry || !(value >= min && value <= max) ? 1 : 0;

    if (!aborted_on_entry && Check_Abort() != 0) {
        Line text;
        display_text::with_si_prefix(text.data(), text.size(), name_arg, value,
                                     display_text::Thousand::Kilo);
        show_result(text, verdict != 0);
    }

    if (!datalog_on()) return verdict;
    ++Station.Datalog_Count;
    const bool aborted = Station.Program_Aborted != 0;
    char value_text[32] = "";
    if (!aborted) std::snprintf(value_text, sizeof value_text, "%E", static_cast<double>(value));
    Line line;
    build_line(line, {{label_of(name), Cut::First},
                      {unit_tag_of(name)},
                      {value_text},
                      {verdict && !aborted ? kFail : kPass}});
    send_limit_line(line);
    std::printf("USB Datalog is %s\n", value_text);
    return verdict;
}

int Test_Integer(const char* name, int16_t value, int16_t min, int16_t max) {
    return integer_test<int>(name, value, min, max, "%s (Max=%d,Min=%d)%%",
                             "%s (Max=%d,Min=%d)%%, ");
}

int Test_Long(const char* name, int32_t value, int32_t min, int32_t max) {
    return integer_test<long>(name, value, min, max, "%s (Max=%ld,Min=%ld)%%",
                              "%s (Max=%ld,Min=%ld)%%, ");
}

void Datalog_Value(const char* name_arg, int32_t value, int failed) {
    if (Station.Program_Aborted) {
        Send_Usb_Response("\n");
        return;
    }
    const std::string_view name = text_of(name_arg);
    const size_t percent = name.find('%');
    char shown[kValueBytes];
    const char* format = percent == std::string_view::npos ? "%d" : name_arg + percent;
    if (std::snprintf(shown, sizeof shown, format, static_cast<int>(value)) < 0) shown[0] = '\0';
    Line line;
    build_line(line, {{"data_"},
                      {name.substr(0, name.find_first_of("=%")), Cut::First},
                      {"="},
                      {shown, Cut::Second},
                      {failed ? "_E\n" : ""}});
    Send_Usb_Response(line.data());
}

void Datalog_Text(const char* text, int failed) {
    Line line;
    build_line(line, {{text_of(text), Cut::First}, {failed ? kFail : kPass}});
    Station.Datalog_Host_Ready = 0;
    Send_Usb_Response(line.data());
    std::printf("USB Datalog is %s\n", line.data());
}
