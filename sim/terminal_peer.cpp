/*
 * Cuts what the station transmits into lines and passes typed text to the serial line; the
 * callback shares ownership of the collected text, so it stays valid after the peer is gone.
 */
#include "sim/terminal_peer.h"

namespace sim {

TerminalPeer::TerminalPeer(SerialLineModel& line) : line_(line), state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    line.on_tx([state](std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n') {
                // The move leaves partial unspecified, hence the clear().
                state->lines.push_back(std::move(state->partial));
                state->partial.clear();
            } else {
                state->partial += c;
            }
        }
    });
}

void TerminalPeer::type(std::string_view text) { line_.send(text); }
void TerminalPeer::type_at(uint64_t t_ns, std::string text) {
    line_.send_at(t_ns, std::move(text));
}

}  // namespace sim
