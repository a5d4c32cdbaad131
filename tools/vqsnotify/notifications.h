// The status notifications of the optical test as they go out on the serial line: texts
// that start with "*vqs#", some followed by a single-precision value (four bytes, least
// significant first). The decoder takes the line's bytes as they come and hands out each
// notification once complete; bytes outside a notification (terminal answers, the meter's
// queries) are kept apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqsnotify {

struct Notification {
    std::string tag;  // "*vqs#white_Y!", "*vqs#start!", "*vqs#PName!KD8", "*vqs#status!PASS"
    bool has_value = false;
    float value = 0;
    std::string bytes;  // as sent
};

// For a person: "white_Y  812.3456" or "status!PASS".
std::string describe(const Notification& n);

// The bytes of a value notification: the tag and the float's four bytes, least significant first.
std::string encode(std::string_view tag, float value);

class Decoder {
public:
    void feed(std::string_view bytes);
    // The line is quiet: a name still open ("*vqs#PName!...") is complete.
    void flush();
    // Notifications complete so far (and forgets them).
    std::vector<Notification> take();
    // Bytes that belonged to no notification, in order (and forgets them).
    std::string take_other();

private:
    bool step();  // one decision on the buffer; false when it needs more bytes
    std::string buffer_;
    std::vector<Notification> done_;
    std::string other_;
};

// Every notification in a whole recording of the line.
std::vector<Notification> decode_all(std::string_view bytes);

}  // namespace vqsnotify
