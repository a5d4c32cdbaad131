// What travels on the station's serial line besides terminal text, as the host tools read
// it:
//
// - the product's status notifications, texts that start with "*vqs#" and end with "!":
//   "*vqs#start!", "*vqs#PName!KD8" (a name follows), "*vqs#status!PASS" / "FAIL" (four
//   letters follow); every other tag ("*vqs#flicker!", "*vqs#white_Y!", ...) is followed
//   by its value, a single-precision float in four bytes, least significant first;
// - the meter link's queries (":*hyd?flick#", ":*vqs?rgb#7") and, from the far end, the
//   meter's answers (5 and 13 bytes).
//
// Everything is decoded by its structure, never by when its bytes came: a tag and its value
// may come in one write or in many, early or late.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/formats/record.h"

namespace formats {

enum class MeterQuery { None, Flicker, Colour };
inline constexpr std::string_view kFlickerQuery = ":*hyd?flick#";
inline constexpr std::string_view kColourQuery = ":*vqs?rgb#7";
std::string_view query_text(MeterQuery q);
// The answer's length: a status byte, then one float (flicker, least significant byte
// first) or three (X, Y, Z, most significant byte first).
size_t answer_size(MeterQuery q);

// One piece of the station's output on the line; `text` holds its bytes as sent.
struct LineItem : Record {
    enum class Kind { Text, Notification, Query };
    Kind kind = Kind::Text;
    std::string tag;             // notification: "*vqs#white_Y!", "*vqs#status!"
    std::string payload;         // notification: the text after its tag ("KD8", "PASS")
    std::optional<float> value;  // value notification: the value
    MeterQuery query = MeterQuery::None;
    // The notification's name: its tag without "*vqs#" and "!" ("white_Y").
    std::string name() const;
};

// A notification for a person: "white_Y  812.3456", "status!FAIL", "start".
std::string describe(const LineItem& notification);

// The bytes of a value notification: the tag and the float's four bytes.
std::string encode_value(std::string_view tag, float value);

// Cuts the station's output into items, in order, whatever pieces it comes in. Text comes
// out a line at a time (its line feed included), and before the next notification or query.
class LineDecoder {
public:
    void feed(std::string_view bytes);
    // The line is quiet: a name still open is complete, text waiting is given out (the
    // start of a possible notification or query is kept).
    void quiet();
    // The end of the recording: everything still held is given out.
    void flush();
    // Items complete so far (and forgets them).
    std::vector<LineItem> take();

private:
    // The bytes are read once: each buffer keeps a read position, and the bytes before it
    // are dropped once the items they make are taken. An item is noted as its place in a
    // buffer and built when taken, so that a feed costs what it brings however much the
    // buffers hold, and the items are built once, into a list of their final size.
    struct Piece {
        LineItem::Kind kind = LineItem::Kind::Text;
        bool in_text = true;  // its bytes are in text_, else in buffer_
        bool value = false;   // a value notification: its value follows its tag
        MeterQuery query = MeterQuery::None;
        size_t at = 0, length = 0;  // its bytes
        size_t tag_length = 0;      // a notification: its tag, then its payload or value
    };
    bool step();  // one decision on the buffer; false when it needs more bytes
    void other(std::string_view bytes);
    void text_out(size_t length);
    void notification(size_t length, size_t tag_length, bool value);
    void compact();
    std::string_view unread() const {
        return {buffer_.data() + buffer_at_, buffer_.size() - buffer_at_};
    }
    std::string_view pending() const { return {text_.data() + text_at_, text_.size() - text_at_}; }
    std::string buffer_;     // from a notification's lead on
    size_t buffer_at_ = 0;   // the first byte of buffer_ not decoded
    std::string text_;       // other bytes; those from text_at_ on are not given out yet
    size_t text_at_ = 0;
    size_t text_scanned_ = 0;  // text_ before it holds no line feed and no whole query
    std::vector<Piece> pieces_;  // the items not taken yet
};

// Every item of a whole recording of the station's output.
std::vector<LineItem> decode_line(std::string_view bytes);

// One reading of the meter as the line shows it: the station's query, its re-sends, and
// what the far end answered to each.
struct MeterReading : Record {
    struct Exchange {
        double query_ms = 0;
        std::optional<double> answer_ms;  // when the first answer byte came
        std::string answer;               // the bytes the far end sent after this query
    };
    enum class Outcome {
        Waiting,      // the station may still read an answer
        Answered,     // an answer of the right length to the first query
        AnsweredLate, // the station queried again before an answer of the right length came
        NoAnswer,     // nothing came after the last query before the station went on
        WrongLength,  // the answer to the last query was too short or too long
    };
    MeterQuery query = MeterQuery::None;
    std::vector<Exchange> exchanges;  // one per query sent
    Outcome outcome = Outcome::Waiting;
    // The values of an answer of the right length to the last query.
    std::optional<float> flicker;
    std::optional<std::array<float, 3>> xyz;
    bool in_time() const { return outcome == Outcome::Answered; }
};
const char* outcome_name(MeterReading::Outcome outcome);
// For a person: "the meter answered :*vqs?rgb#7 in 800 ms: X 760.1, Y 790.3, Z 850.2",
// "the meter did not answer :*vqs?rgb#7 in time: 4 queries, no answer".
std::string describe(const MeterReading& reading);

// Follows the meter link: the station's items and the far end's bytes. A query opens a
// reading; the same query again with nothing else sent in between is a re-send within it
// (the link sends again only when its read got nothing it could take; a test program sends
// its notification between two readings); any other output ends the reading.
class MeterWatch {
public:
    void station_sent(const LineItem& item, double t_ms);
    void meter_sent(std::string_view bytes, double t_ms);
    // Readings finished since the last call (and forgets them).
    std::vector<MeterReading> take();
    // The reading under way, if any.
    const std::optional<MeterReading>& current() const { return open_; }

private:
    void close();
    std::optional<MeterReading> open_;
    std::vector<MeterReading> done_;
};

// Where the product's optical test stands, as its notifications and meter queries show it.
class OpticalTestWatch {
public:
    enum class Phase {
        Idle,     // no run seen yet
        Started,  // "*vqs#start!": the panel is being set up
        Flicker,  // the flicker loop: it goes on until START is pressed again
        Colour,   // the colour readings
        Passed,   // "*vqs#status!PASS"
        Failed,   // "*vqs#status!FAIL"
    };
    void station_sent(const LineItem& item);
    Phase phase() const { return phase_; }

private:
    Phase phase_ = Phase::Idle;
};
const char* phase_name(OpticalTestWatch::Phase phase);

}  // namespace formats
