/*
 * Turns the text of one datalog frame into a record by trying the known forms in turn: handshake,
 * status, data, limit test. Each parser answers false when the frame is not of its form, and a
 * frame that none accepts stays a raw record with its text whole. The status and data parsers
 * write to the record only after their last check, while the limit parser fills it as it goes and
 * therefore works on a copy. The name functions at the end give the words for the results.
 */
#include "tools/formats/datalog.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace formats {
namespace {

using Kind = DatalogRecord::Kind;
using Verdict = DatalogRecord::Verdict;

// False for an empty text, so "Pass!" without a count is no status frame.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class Number>
bool parse_whole(std::string_view s, Number& out) {
    // Succeeds only if the number takes up the whole text: "16" passes, while "16x", an empty text
    // and a number too large for the type fail.
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The leading number of a value text (" 12 mV" is 12), if it has one.
std::optional<double> leading_number(const std::string& value) {
    const char* begin = value.c_str();
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    // strtod() leaves the end at the start when it found no number.
    if (end == begin) return std::nullopt;
    return d;
}

// "Error Status % Pass!6"
bool parse_status(std::string_view text, DatalogRecord& r) {
    constexpr std::string_view kHead = "Error Status % ";
    if (!text.starts_with(kHead)) return false;
    text.remove_prefix(kHead.size());
    Verdict verdict;
    if (text.starts_with("Pass!"))
        verdict = Verdict::Pass;
    else if (text.starts_with("Fail!"))
        verdict = Verdict::Fail;
    else
        return false;
    // Both words are five characters long.
    text.remove_prefix(5);
    unsigned long count = 0;
    if (!all_digits(text) || !parse_whole(text, count)) return false;
    r.kind = Kind::Status;
    r.verdict = verdict;
    r.count = count;
    return true;
}

// "data_VCOM=12", "data_VCOM=12_E\n"
bool parse_data(std::string_view text, DatalogRecord& r) {
    constexpr std::string_view kHead = "data_";
    if (!text.starts_with(kHead)) return false;
    text.remove_prefix(kHead.size());
    // The mark counts only with its line feed; a bare "_E" at the end stays part of the value.
    const bool failed = text.ends_with("_E\n");
    if (failed) text.remove_suffix(3);
    // The first "=" separates, so later ones belong to the value.
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    r.kind = Kind::Data;
    r.label = std::string(text.substr(0, equals));
    r.value = std::string(text.substr(equals + 1));
    r.number = leading_number(r.value);
    r.verdict = failed ? Verdict::Fail : Verdict::Pass;
    return true;
}

// The limits at the end of an integer test's head: " (Max=9,Min=1)".
bool take_limits(std::string_view& head, DatalogRecord& r) {
    if (!head.ends_with(')')) return false;
    const size_t open = head.rfind(" (Max=");
    if (open == std::string_view::npos) return false;
    // For "Lines (Max=16,Min=16)" open is 5 and the size 21, so this takes 9 characters from
    // position 11: "16,Min=16". The closing bracket is left out.
    const std::string_view inside = head.substr(open + 6, head.size() - open - 7);
    const size_t comma = inside.find(",Min=");
    if (comma == std::string_view::npos) return false;
    long long max = 0, min = 0;
    if (!parse_whole(inside.substr(0, comma), max) || !parse_whole(inside.substr(comma + 5), min))
        return false;
    // Record and head change only once both numbers are read, so a bracket of another form stays
    // in the label.
    r.max = max;
    r.min = min;
    head = head.substr(0, open);
    return true;
}

// A limit-test line: the first "%" ends the label and its unit tag or limits.
bool parse_limit(std::string_view text, DatalogRecord& r) {
    const size_t percent = text.find('%');
    if (percent == std::string_view::npos) return false;
    std::string_view head = text.substr(0, percent);
    std::string_view rest = text.substr(percent + 1);

    const bool has_limits = take_limits(head, r);
    if (!has_limits) {
        if (head.ends_with(" (A)") || head.ends_with(" (V)")) {
            // The letter stands second from the end, before the closing bracket: "Vcc (V)" gives
            // unit "V" and, four characters shorter, label "Vcc".
            r.unit = std::string(1, head[head.size() - 2]);
            head.remove_suffix(4);
        }
    }
    if (rest == ", " && has_limits) {
        r.aborted = true;  // an integer test of an abandoned run
    } else if (rest.ends_with("_E,")) {
        r.value = std::string(rest.substr(0, rest.size() - 3));
        r.verdict = Verdict::Fail;
    } else if (rest.ends_with(",")) {
        r.value = std::string(rest.substr(0, rest.size() - 1));
        r.verdict = Verdict::Pass;
    } else {
        return false;
    }
    // "Vcc (V)%," arrives here with an empty value and the verdict Pass from its comma, which must
    // not stand.
    if (r.value.empty() && !has_limits) {
        r.aborted = true;  // a float test of an abandoned run
        r.verdict = Verdict::None;
    }
    if (r.aborted) r.verdict = Verdict::None;
    // A failure mark on a line without a value is no form the station sends.
    if (r.value.empty() && rest.ends_with("_E,")) return false;
    r.kind = Kind::Limit;
    r.label = std::string(head);
    r.number = leading_number(r.value);
    return true;
}

}  // namespace

DatalogRecord parse_datalog_frame(std::string_view text, unsigned run) {
    DatalogRecord r;
    r.run = run;
    r.text = std::string(text);
    if (text == kDatalogReady) return r;  // the handshake: no limit test
    if (parse_status(text, r) || parse_data(text, r)) return r;
    // A failed attempt may already have set limits, unit or verdict, and the raw record must not
    // carry them.
    DatalogRecord limit = r;
    if (parse_limit(text, limit)) return limit;
    return r;  // raw
}

const char* kind_name(DatalogRecord::Kind kind) {
    switch (kind) {
        case Kind::Limit:
            return "limit";
        case Kind::Data:
            return "data";
        case Kind::Status:
            return "status";
        case Kind::Raw:
            break;
    }
    return "raw";
}

// An empty word for None lets output print it without a special case.
const char* verdict_name(DatalogRecord::Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fail:
            return "fail";
        case Verdict::None:
            break;
    }
    return "";
}

}  // namespace formats
