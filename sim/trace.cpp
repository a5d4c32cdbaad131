/*
 * Formats trace events, delivers them and searches the kept ones. record() calls keep() only if
 * memory, a sink or a listener wants the event; of() and count() see only events held in memory,
 * so they miss those recorded while keeping is off.
 */
#include "sim/trace.h"

#include <cinttypes>

namespace sim {

std::string TraceEvent::to_string() const {
    char head[160];
    // Time prints in milliseconds: t_ns 1500000 gives 1.500000.
    std::snprintf(head, sizeof head, "%12.6f ms %-16s %-8s 0x%08" PRIx64 " 0x%08" PRIx64,
                  static_cast<double>(t_ns) / 1e6, source.c_str(), what.c_str(), a, b);
    std::string line = head;
    if (!data.empty()) {
        line += " \"";
        for (unsigned char c : data) {
            // Quotes and backslashes are escaped too, so the quoted text stays unambiguous; a line
            // feed becomes \x0A, keeping each event on one line.
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                line += static_cast<char>(c);
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                line += esc;
            }
        }
        line += '"';
    }
    return line;
}

void Trace::keep(uint64_t t_ns, std::string_view source, std::string_view what, uint64_t a,
                 uint64_t b, std::string_view data) {
    TraceEvent ev{t_ns, std::string(source), std::string(what), a, b, std::string(data)};
    if (sink_) std::fprintf(sink_, "%s\n", ev.to_string().c_str());
    if (listener_) listener_(ev);
    // Moved last, because the sink and listener still need the event.
    if (keep_) events_.push_back(std::move(ev));
}

std::vector<TraceEvent> Trace::of(const std::string& source, const std::string& what) const {
    std::vector<TraceEvent> out;
    for (const auto& ev : events_)
        if (ev.source == source && (what.empty() || ev.what == what)) out.push_back(ev);
    return out;
}

size_t Trace::count(const std::string& source, const std::string& what) const {
    size_t n = 0;
    for (const auto& ev : events_)
        if (ev.source == source && (what.empty() || ev.what == what)) ++n;
    return n;
}

}  // namespace sim
