/*
 * Turns lines of text into operator actions on a simulated board, and carries such lines over a
 * Unix socket. A script is parsed ahead into timed actions, while a live line is split, answered
 * directly if it is a question or a front-end change, and otherwise parsed and put on the board's
 * clock at the current station time. The socket is served from a board ticker: received bytes are
 * gathered into lines per client, and each answer ends with an empty line, which is how the
 * requesting side knows it is complete. The ticker and the socket object share one state, so
 * closing the socket leaves the ticker a valid but idle state.
 */
#include "tools/station-sim/operator_control.h"

#include "sim/model_sets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

#include "sim/operator.h"
#include "sim/unix_socket.h"

namespace stationsim {
namespace {

// Nanoseconds in a millisecond: actions give milliseconds, the board's clock takes nanoseconds, so
// a hold of 200 becomes 200000000.
constexpr uint64_t kMs = 1000000;
// Operator actions need no finer step than a fixed 10 ms.
constexpr sim::PacedTicker::Pacing kControlPacing{10000000, 10000000, 0};
// Counted without the line feed: a line of 256 characters is still answered, one of 257 is
// refused.
constexpr size_t kLineLimit = 256;
// Clients served at once; a further one is answered why and let go.
constexpr size_t kMaxClients = 8;

// The index is the key number that key_by_name returns, so the order matters, and there must be a
// name for each of the kKeys keys it loops over.
const char* const kKeyNames[] = {"start", "continue", "halt", "opt0", "key4"};

// Takes the whole word or nothing; `out` is untouched on failure. A minus sign is refused first
// because strtoull would accept "-1" and wrap it to the largest value.
bool parse_u64(const std::string& word, uint64_t& out) {
    if (word.empty() || word[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    // On overflow strtoull returns its largest value, which is also a valid number, so only errno,
    // cleared beforehand, tells the two apart. A tail as in "12x" leaves `end` on the x.
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

// Like parse_u64, but signed. Where long has 64 bits, 3000000000 converts without an error, so the
// range is checked separately. An empty word would otherwise pass as 0, since `end` then points at
// its terminator.
bool parse_i32(const std::string& word, int32_t& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

std::string help_text() {
    return "press KEY [HOLD_MS] | hold KEY | release KEY | switch continue on|off | knob STEPS | "
           "quit | jig present|absent | adc INPUT=SOURCE | model KEY=VALUE... | screen | lamps | "
           "keys | time | help\n"
           "KEY: start continue halt opt0 key4 (or 0..4)";
}

// Frames the display between two rulers. Empty rows at the bottom are dropped, but empty rows
// above text stay, so the remaining rows keep their places.
std::string screen_text(const sim::LcdModel& lcd) {
    const std::string ruler = "+" + std::string(sim::LcdModel::kColumns, '-') + "+";
    std::string out = ruler;
    std::vector<std::string> rows = lcd.rows();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // Padding brings the right border into line. A row must not be longer than kColumns, because
    // the difference is unsigned and would wrap.
    for (const std::string& r : rows)
        out += "\n|" + r + std::string(sim::LcdModel::kColumns - r.size(), ' ') + "|";
    return out + "\n" + ruler;
}

// "model KEY=VALUE...": the test program's models change (a dim part put in, another lot),
// through the model set that has models on this board.
std::string change_models(sim::StationBoard& hw, const std::vector<std::string>& words) {
    // All words are read before any model set is asked, so one bad word means that nothing
    // changes.
    sim::ModelOptions options;
    for (size_t i = 1; i < words.size(); ++i)
        if (!sim::add_model_option(options, words[i]))
            return "error: model KEY=VALUE..., not " + words[i];
    if (options.empty()) return "error: model KEY=VALUE...";
    // The first set that accepts the options ends the search. A set that declines without an error
    // text lets the next one try; one that gives a text has its refusal reported at once.
    for (const std::string& name : sim::model_set_names()) {
        const sim::ModelSet* set = sim::find_model_set(name);
        if (!set || !set->change) continue;
        std::string error;
        if (set->change(hw, options, error)) return "ok";
        if (!error.empty()) return "error: " + error;
    }
    return "error: the test program's models cannot change while the station runs";
}

}  // namespace

// Splits at white space, with a run of blanks counting as one, so a blank line gives an empty
// vector.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A number must be spelled exactly as to_string writes it: "3" is a key, "03" is not.
int key_by_name(const std::string& name) {
    for (int k = 0; k < sim::KeyLedModel::kKeys; ++k)
        if (name == kKeyNames[k] || name == std::to_string(k)) return k;
    if (name == "key_opt0") return sim::Operator::kKeyOpt0;
    return -1;
}

// Works on the words after any time has been taken off, so scripts and the live socket share it.
// Nothing is carried out here; the result goes to schedule().
std::optional<Action> parse_action(const std::vector<std::string>& words, std::string& error) {
    if (words.empty()) {
        error = "no action";
        return std::nullopt;
    }
    const std::string& verb = words[0];
    // Fields that a verb does not set keep the defaults of Action, so "press start" has a hold
    // time of 100 ms.
    Action a{};
    // The limits count the verb too: need(2, 3) means a key and perhaps a hold time.
    auto need = [&](size_t low, size_t high) {
        if (words.size() >= low && words.size() <= high) return true;
        error = verb + ": wrong number of words";
        return false;
    };
    // Reads words[i] without a check, so need() has to succeed first; the || in the callers keeps
    // that order.
    auto key_at = [&](size_t i) {
        a.key = key_by_name(words[i]);
        if (a.key < 0) error = "no such key: " + words[i];
        return a.key >= 0;
    };
    if (verb == "press") {
        if (!need(2, 3) || !key_at(1)) return std::nullopt;
        a.kind = Action::Kind::Press;
        if (words.size() == 3 && !parse_u64(words[2], a.hold_ms)) {
            error = "press: hold time in milliseconds expected, not " + words[2];
            return std::nullopt;
        }
        return a;
    }
    if (verb == "hold" || verb == "release") {
        if (!need(2, 2) || !key_at(1)) return std::nullopt;
        a.kind = verb == "hold" ? Action::Kind::Hold : Action::Kind::Release;
        return a;
    }
    // The switch has no action kind of its own: on and off become Hold and Release of
    // kContinueSwitch.
    if (verb == "switch") {
        if (!need(3, 3)) return std::nullopt;
        if (words[1] != "continue" || (words[2] != "on" && words[2] != "off")) {
            error = "switch continue on|off";
            return std::nullopt;
        }
        a.kind = words[2] == "on" ? Action::Kind::Hold : Action::Kind::Release;
        a.key = sim::Operator::kContinueSwitch;
        return a;
    }
    if (verb == "knob") {
        if (!need(2, 2)) return std::nullopt;
        a.kind = Action::Kind::Knob;
        if (!parse_i32(words[1], a.steps)) {
            error = "knob: steps expected, not " + words[1];
            return std::nullopt;
        }
        return a;
    }
    // Quit names its key here, so that schedule() can treat it like a hold.
    if (verb == "quit") {
        if (!need(1, 1)) return std::nullopt;
        a.kind = Action::Kind::Quit;
        a.key = sim::Operator::kKeyOpt0;
        return a;
    }
    error = "unknown action: " + verb;
    return std::nullopt;
}

// Appends to `actions`, so several texts can be gathered in one vector. On failure the actions of
// the lines before the wrong one are already in it. Times need not ascend; the entries keep the
// order of the text.
bool parse_script(const std::string& text, std::vector<TimedAction>& actions, std::string& error) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, so that the number in a message matches the line in
        // the file.
        ++number;
        // A comment may also follow an action: "500 press start # go" keeps only the part before
        // the mark.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words = split_words(line);
        if (words.empty()) continue;
        uint64_t at_ms = 0;
        if (!parse_u64(words[0], at_ms)) {
            error = "line " + std::to_string(number) + ": time in milliseconds expected, not " +
                    words[0];
            return false;
        }
        // Without its time the line has the form parse_action expects. A line with a time alone
        // becomes empty here and is reported as "no action".
        words.erase(words.begin());
        std::string why;
        std::optional<Action> a = parse_action(words, why);
        if (!a) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        actions.push_back({at_ms, *a});
    }
    return true;
}

void schedule(sim::StationBoard& hw, const Action& a, uint64_t at_ns) {
    switch (a.kind) {
        case Action::Kind::Press:
            hw.keyled.press(a.key, at_ns, a.hold_ms * kMs);
            break;
        // Quit presses its key and never lets it go; no release is scheduled for it.
        case Action::Kind::Hold:
        case Action::Kind::Quit:
            hw.keyled.set_key_at(at_ns, a.key, true);
            break;
        case Action::Kind::Release:
            hw.keyled.set_key_at(at_ns, a.key, false);
            break;
        case Action::Kind::Knob: {
            // The callback runs later, when `a` may be gone, so it takes a copy of the steps. The
            // encoder is held by reference, so the board must still exist when the clock runs the
            // callback.
            sim::EncoderModel& knob = hw.encoder;
            const int32_t steps = a.steps;
            hw.clock().at(at_ns, [&knob, steps] { knob.turn(steps); });
            break;
        }
    }
}

// Questions and the jig, adc and model changes are dealt with directly. Whatever is left goes to
// parse_action, which also reports unknown verbs. Each failure starts with "error:", which ctl
// turns into its exit status.
std::string control_line(sim::StationBoard& hw, const std::string& line) {
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return "error: empty line";
    const std::string& verb = words[0];
    if (verb == "help") return help_text();
    if (verb == "screen") return screen_text(hw.lcd);
    if (verb == "time") {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f ms", hw.clock().now_ms());
        return text;
    }
    if (verb == "lamps") {
        // Each lamp by the Test API call that sets it: RedLed, Led1, GreenLed, Led3.
        static const char* const kLampNames[sim::KeyLedModel::kLamps] = {"red", "led1", "green",
                                                                         "led3"};
        std::string out = "lamps:";
        for (int i = 0; i < sim::KeyLedModel::kLamps; ++i)
            out += std::string(" ") + kLampNames[i] + "=" + std::to_string(hw.keyled.lamp(i));
        return out;
    }
    if (verb == "keys") {
        std::string out = "keys:";
        for (int i = 0; i < sim::KeyLedModel::kKeys; ++i) out += hw.keyled.key(i) ? " 1" : " 0";
        return out;
    }
    if (verb == "jig") {
        if (words.size() != 2 || (words[1] != "present" && words[1] != "absent"))
            return "error: jig present|absent";
        hw.analog.set_jig(words[1] == "present");
        return "ok";
    }
    if (verb == "adc") {
        if (words.size() != 2 || !hw.analog.set_source_text(words[1]))
            return "error: adc "
                   "INPUT=VOLTS|raw:CODE|noise:MEAN:AMPLITUDE|dac:CHANNEL[:GAIN[:OFFSET]]";
        return "ok";
    }
    if (verb == "model") return change_models(hw, words);
    std::string error;
    std::optional<Action> a = parse_action(words, error);
    if (!a) return "error: " + error;
    // "ok" means that the action is on the clock, not that it is over: a press is answered before
    // its hold time has passed.
    schedule(hw, *a, hw.clock().now_ns());
    return "ok";
}

// ---- The live socket ----

struct ControlSocket::State {
    sim::StationBoard* hw = nullptr;
    std::string path;
    std::string error;
    // -1 while there is no listening socket; close_all() relies on this to know whether there is a
    // path to remove.
    int listen_fd = -1;
    struct Client {
        int fd;
        std::string in;         // the line so far (at most kLineLimit characters)
        bool skipping = false;  // in a line found too long: up to its end
    };
    std::vector<Client> clients;
    // True from a successful listen until close_all(). The ticker outlives the socket object, so
    // it checks this before it pumps.
    bool alive = false;
    bool pumping = false;  // a pump is in progress
    struct Extra {
        std::string verb, usage;
        Command answer;
    };
    std::vector<Extra> extras;

    // Added commands are looked up first, in the order they were added, so one with the name of a
    // built-in verb takes its place. For the built-in help their usage lines are joined on at the
    // end.
    std::string answer(const std::string& line) {
        const std::vector<std::string> words = split_words(line);
        for (const Extra& e : extras)
            if (!words.empty() && words[0] == e.verb) return e.answer(words);
        std::string text = control_line(*hw, line);
        if (!words.empty() && words[0] == "help")
            for (const Extra& e : extras) text += "\n" + e.usage;
        return text;
    }

    // The pointer leads into the vector and is stale as soon as a client is added or removed, so
    // look it up again rather than keep it.
    Client* client(int fd) {
        for (Client& c : clients)
            if (c.fd == fd) return &c;
        return nullptr;
    }

    // The empty line marks the end of the answer for control_request, so `text` must not contain
    // an empty line itself.
    void reply(int fd, const std::string& text) {
        std::string out = text + "\n\n";
        const char* p = out.data();
        size_t left = out.size();
        // Answers are short; a client that does not read them loses the rest.
        while (left > 0) {
            // MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE in the station, and
            // MSG_DONTWAIT keeps a full socket buffer from holding up the board.
            const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    // Bytes from the client on `fd`: each line is answered as its end comes, so what is
    // held stays within one line however much arrives at once; a line too long is answered
    // so once and the rest of it skipped. An answer may let station time pass, so the
    // client is looked up again after each; false when it is no longer served.
    bool take(int fd, std::string_view bytes) {
        // For example "keys\ntime\nscr" gives two answers and leaves "scr" in the client until
        // more bytes come.
        for (;;) {
            Client* c = client(fd);
            if (!c) return false;
            const size_t nl = bytes.find('\n');
            if (!c->skipping) {
                c->in.append(bytes.substr(0, nl));
                // Checked before the line's end is known, so an endless line is refused as soon as
                // it passes the limit instead of growing.
                if (c->in.size() > kLineLimit) {
                    reply(fd, "error: line too long");
                    c->in.clear();
                    c->skipping = true;
                }
            }
            if (nl == std::string_view::npos) return true;
            // Line and flag are taken out before the answer runs, so the next line starts clean
            // and `c` is not used afterwards, when it may be stale. A line refused just above has
            // its flag set and is not answered a second time.
            const std::string line = std::exchange(c->in, {});
            const bool skipped = std::exchange(c->skipping, false);
            bytes.remove_prefix(nl + 1);
            if (!skipped) reply(fd, answer(line));
        }
    }

    // Reads and answers what the client on `fd` sent; lets it go when it hung up. True
    // when it sent something or went.
    bool serve(int fd) {
        char buffer[512];
        bool moved = false;
        // Reads until the socket is drained, as one buffer may hold only a part of what was sent.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                moved = true;
                // The client is gone and its descriptor no longer belongs to it, so it must not be
                // read or closed here.
                if (!take(fd, std::string_view(buffer, static_cast<size_t>(n)))) return true;
                continue;
            }
            // Only an empty socket keeps the client. A result of 0, the peer's hang-up, and other
            // errors fall through and end it.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return moved;
            ::close(fd);
            std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
            return true;
        }
    }

    // True when a client came, went or sent something.
    bool pump() {
        // An answer that lets station time pass runs the board's tickers, this pump among
        // them: the clients that moved meanwhile are served when the answer is done.
        if (pumping) return false;
        pumping = true;
        // Clears the flag on each way out, an exception from an answer included; left set, it
        // would stop all later pumps.
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{pumping};
        bool moved = false;
        // New clients are taken in before any is served, so a line sent right after connecting can
        // be answered in the same pass.
        for (;;) {
            const int fd = sim::accept_unix(listen_fd);
            if (fd < 0) break;
            moved = true;
            if (clients.size() >= kMaxClients) {
                reply(fd, "error: " + std::to_string(kMaxClients) +
                              " clients are connected, the most served; connection refused");
                ::close(fd);
                std::fprintf(stderr,
                             "station-sim: operator control: refused a client: %zu are "
                             "connected, the most served\n",
                             kMaxClients);
                continue;
            }
            clients.push_back({fd, {}, false});
        }
        // By descriptor: serving a client may let it go.
        int fds[kMaxClients];
        // Cannot exceed the size of `fds`, since the loop above admits no client beyond
        // kMaxClients.
        const size_t count = clients.size();
        for (size_t i = 0; i < count; ++i) fds[i] = clients[i].fd;
        for (size_t i = 0; i < count; ++i)
            if (client(fds[i]) && serve(fds[i])) moved = true;
        return moved;
    }

    // The listening socket and every client: nothing else gives the pump work.
    bool watch(std::vector<pollfd>& fds) const {
        // Once closed, the old descriptor numbers may belong to something else, so none is handed
        // out for polling.
        if (!alive) return true;
        fds.push_back({listen_fd, POLLIN, 0});
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        return true;
    }

    // Can be called twice, as it leaves no descriptor behind. The path is unlinked only if this
    // object was listening on it, so after a failed start another program's socket stays in place.
    void close_all() {
        for (Client& c : clients) ::close(c.fd);
        clients.clear();
        if (listen_fd >= 0) {
            ::close(listen_fd);
            ::unlink(path.c_str());
        }
        listen_fd = -1;
        alive = false;
    }
};

ControlSocket::ControlSocket(sim::StationBoard& hw, std::string path)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.hw = &hw;
    s.path = std::move(path);
    s.listen_fd = sim::listen_unix(s.path, 4, s.error);
    // On failure no ticker is added and `alive` stays false: ok() then tells the caller, and
    // error() says why.
    if (s.listen_fd < 0) return;
    s.alive = true;
    // The ticker's functions hold the state themselves, not the ControlSocket, so they stay valid
    // after it is destroyed. They do not keep the board alive; the state has only a plain pointer
    // to it.
    std::shared_ptr<State> state = state_;
    hw.board.add_ticker(
        kControlPacing, [state] { return state->alive && state->pump(); },
        [state](std::vector<pollfd>& fds) { return state->watch(fds); });
}

ControlSocket::~ControlSocket() { state_->close_all(); }
bool ControlSocket::ok() const { return state_->alive; }
const std::string& ControlSocket::error() const { return state_->error; }
void ControlSocket::add_command(const std::string& verb, const std::string& usage, Command answer) {
    state_->extras.push_back({verb, usage, std::move(answer)});
}
// Serves the clients right away, without waiting for the ticker. Called from within an answer it
// does nothing, as a pump is then already running.
void ControlSocket::pump() {
    if (state_->alive) state_->pump();
}

std::optional<std::string> control_request(const std::string& path, const std::string& line,
                                           int timeout_ms, std::string& error) {
    const int fd = sim::connect_unix(path, error);
    if (fd < 0) return std::nullopt;
    // The station answers only when the line feed arrives. `line` should hold none itself: each
    // would bring a further answer, and only the first is returned.
    const std::string out = line + "\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        error = std::string("send: ") + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    std::string answer;
    for (;;) {
        // The closing pair may be split over two reads, so the search covers all the text so far
        // and not just the latest piece.
        const size_t end = answer.find("\n\n");
        if (end != std::string::npos) {
            ::close(fd);
            return answer.substr(0, end);
        }
        // The timeout holds for each wait, not for the whole answer: a station that keeps sending
        // pieces can take longer than timeout_ms.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout_ms);
        char buffer[512];
        const ssize_t n = ready > 0 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) {
            error = ready == 0 ? "no answer in time" : "the station closed the connection";
            ::close(fd);
            return std::nullopt;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace stationsim
