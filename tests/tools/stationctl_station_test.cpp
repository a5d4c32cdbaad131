// stationctl against a station running in this process: the station polls in its waits on
// a simulated board in real time, its USB endpoints bridged to Unix sockets and its serial
// line to a pty; the host runs in another thread (or, on the host build, as the stationctl
// program in another process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command/executor.h"
#include "link/command_link.h"
#include "sim/serial_pty_bridge.h"
#include "sim/usb_socket_bridge.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/station_host.h"
#include "tools/stationctl/session.h"
#include "tools/stationctl/transport.h"

namespace {

using namespace std::chrono_literals;
using hosttest::kTimeoutMs;
using hosttest::MemoryOut;
using hosttest::StationctlStation;
#ifdef STATIONCTL_PATH
#endif

// The refusal that "readcommand" gets on this path. The tests below expect kExitRefused for it, so
// the check on answers has to know this sentence as well as "unknown command" and "wrong
// parameter".
constexpr const char* kNotInUsb = "The command is NOT implemented in USB mode!";
constexpr const char* kVersion = "1.1.2";  // the answer to "version"

// The monitor's lines with their time and direction taken off; a line without them fails.
std::string without_stamps(const std::string& text) {
    // Built once and kept for later calls. The widths are fixed: "22:13:20.045 < " is 15
    // characters, and a line with the hour in one digit or without the milliseconds does not
    // match.
    static const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d < )");
    std::istringstream in(text);
    std::string out;
    // getline takes the line feed off and each branch puts one back, so a last line without its
    // feed comes out with one.
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, stamp)) {
            ADD_FAILURE() << "no time and direction: " << line;
            // The line is kept as it came, so the caller's comparison still shows it in its place
            // among the others.
            out += line + "\n";
            continue;
        }
        // The pattern is anchored at the start of the line, so the length of the match is also the
        // offset of the text behind the stamp.
        out += line.substr(m.length()) + "\n";
    }
    return out;
}

// Each line is sent twice, in a session of its own each time: once with the check for refusals and
// once without it. The printed text has to be the same both times; only the status may differ.
TEST_F(StationctlStation, SendPrintsTheAnswerAndTellsARefusalByItsStatus) {
    struct Case {
        const char* line;
        std::string printed;
        int status;
    };
    // The empty line is a command here: run_send passes it on and the station refuses it.
    // run_script, in contrast, skips empty lines.
    const Case cases[] = {{"nonsense", "unknown command\n", stationctl::kExitRefused},
                          {"version", std::string(kVersion) + "\n", stationctl::kExitOk},
                          {"measure 1", "wrong parameter\n", stationctl::kExitRefused},
                          {"readcommand", std::string(kNotInUsb) + "\n", stationctl::kExitRefused},
                          {"", "unknown command\n", stationctl::kExitRefused}};
    for (const Case& c : cases) {
        for (const bool check : {true, false}) {
            MemoryOut out;
            // No exit status is negative, so if the session's body never ran, the -1 left here
            // would fail the comparison below.
            int status = -1;
            serve_session([&](stationctl::Session& session) {
                status = stationctl::run_send(session, c.line, kTimeoutMs, out.file(),
                                              {.refusals = check});
            });
            // Without the check every answer is a success, as a plain "done" is.
            EXPECT_EQ(status, check ? c.status : stationctl::kExitOk) << c.line;
            EXPECT_EQ(out.text(), c.printed) << c.line;
        }
    }
}

// Silence has a status of its own, apart from a refusal, and puts nothing on the output.
TEST_F(StationctlStation, SendWithoutAnAnswerInTimeFails) {
    // A command the station answers with nothing ("readdata" behaves so).
    MemoryOut out;
    int status = -1;
    serve_session([&](stationctl::Session& session) {
        // This wait runs to its end each time the test runs, hence 300 ms instead of kTimeoutMs.
        status = stationctl::run_send(session, "readdata 0 4", 300, out.file());
    });
    EXPECT_EQ(status, stationctl::kExitNoAnswer);
    EXPECT_EQ(out.text(), "");
}

// Six lines go in and three answers come out. The comment, the empty line and the line of blanks
// are skipped without being sent; "VERSION" is refused because command names are case-sensitive;
// the 1100 characters draw "wrong parameter".
TEST_F(StationctlStation, ScriptSendsEachLineAndPrintsEachAnswer) {
    MemoryOut out;
    int status = -1;
    serve_session([&](stationctl::Session& session) {
        std::istringstream script("VERSION\n# a comment\n\n   \nversion\n" +
                                  std::string(1100, 'x') + "\n");
        status = stationctl::run_script(session, script, kTimeoutMs, out.file());
    });
    // One refused line is enough for this status, although "version" in between succeeded. The
    // script also goes on after a refusal, or the second and third answers would be missing from
    // the output.
    EXPECT_EQ(status, stationctl::kExitRefused);
    EXPECT_EQ(out.text(), "unknown command\n" + std::string(kVersion) + "\nwrong parameter\n");
}

// Two callables work against each other here: the first connects and monitors as the host, the
// second sends on the station's side, one frame per call, until all three are out. The frames are
// unasked for, so no command precedes them.
TEST_F(StationctlStation, MonitorPrintsEveryFrameTheStationSends) {
    // The station sends frames of its own, as a running test's datalog does.
    int sent = 0;
    // The frames are printed with their closing comma. The third has 151 characters, more than two
    // 64-byte USB packets hold, and still has to come out as one line.
    const std::vector<std::string> lines = {"Vcc%3.300000,", "Icc mA%12.500000_E,",
                                            std::string(150, 'L') + ","};
    MemoryOut out;
    int status = -1;
    std::atomic<bool> stop{false};
    // Set by the host's callable and read by the station's, which run in different threads, hence
    // atomic. The counter of sent frames needs no such care, as only the station's callable
    // touches it.
    std::atomic<bool> connected{false};
    serve_while(
        [&] {
            auto transport = connect();
            if (!transport) return;
            connected = true;
            stationctl::Session session(*transport);
            // Nothing sets `stop` in this test, so the monitor can only return with success by
            // counting its 3 frames.
            status = stationctl::run_monitor(session, stop, 3, out.file());
        },
        [&] {
            // A Unix socket connects as soon as the listener's queue has room, which may be before
            // the bridge has taken the host on. Asking the bridge for its hosts as well keeps the
            // first frame from going out with nobody to receive it.
            if (connected && usb_bridge().hosts() > 0 && sent < 3)
                Send_Usb_Response(lines[sent++].c_str());
        });
    EXPECT_EQ(status, stationctl::kExitOk);
    EXPECT_EQ(without_stamps(out.text()), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
}

// A pipe takes the place of the keyboard. The session has to print each answer as it arrives and
// to end with success when its input ends.
TEST_F(StationctlStation, InteractiveSendsTypedLinesAndPrintsFramesAsTheyCome) {
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    MemoryOut out;
    int status = -1;
    std::atomic<bool> stop{false};
    serve_session([&](stationctl::Session& session) {
        // run_interactive holds this thread until the input ends, so the typing and the closing of
        // the pipe have to come from another one.
        std::thread typist([&] {
            const std::string typed = "VERSION\r\nversion\n";
            (void)!write(in[1], typed.data(), typed.size());
            // The input stays open for half a second after the typing, which leaves both answers
            // time to arrive before the end of input closes the session.
            std::this_thread::sleep_for(500ms);
            close(in[1]);  // end of input
        });
        status = stationctl::run_interactive(session, in[0], false, stop, out.file());
        // The thread uses `in` by reference, and destroying a std::thread that has not been joined
        // would terminate the program.
        typist.join();
    });
    // Only the read end is left to close; the typist closed the write end.
    close(in[0]);
    EXPECT_EQ(status, stationctl::kExitOk);
    EXPECT_EQ(out.text(), "unknown command\n" + std::string(kVersion) + "\n");
}

TEST_F(StationctlStation, TwoHostsEachGetWholeFrames) {
    // A datalog watcher stays connected while another host sends commands: both see every
    // frame whole and in order.
    MemoryOut watcher_out, sender_out;
    std::atomic<bool> stop{false};
    int watcher_status = -1, sender_status = -1;
    serve_while([&] {
        auto watcher_transport = connect();
        if (!watcher_transport) return;
        stationctl::Session watcher(*watcher_transport);
        // The monitor blocks until it has its frames, so it gets a thread of its own while this
        // one goes on to play the second host. Its 2 frames are the answers to the sender's two
        // lines.
        std::thread watch([&] {
            watcher_status = stationctl::run_monitor(watcher, stop, 2, watcher_out.file());
        });
        // Gives the watcher time to be in place. An answer sent before that would pass it by, and
        // the count of 2 would not be reached.
        std::this_thread::sleep_for(100ms);
        auto sender_transport = connect();
        if (sender_transport) {
            stationctl::Session sender(*sender_transport);
            // With its 100 blanks the second line is 107 characters long, more than one 64-byte
            // packet. It is still answered as "version", so blanks at the end do not change a
            // command.
            std::istringstream script("nonsense\nversion" + std::string(100, ' ') + "\n");
            sender_status = stationctl::run_script(sender, script, kTimeoutMs, sender_out.file());
        }
        // The watching thread uses the session and its transport by reference, so it has to finish
        // before both are destroyed at the end of this callable.
        watch.join();
    });
    const std::string expected = "unknown command\n" + std::string(kVersion) + "\n";
    EXPECT_EQ(sender_status, stationctl::kExitRefused);
    EXPECT_EQ(sender_out.text(), expected);
    EXPECT_EQ(watcher_status, stationctl::kExitOk);
    // The watcher sent nothing, yet it sees the answers to the other host's commands, in the same
    // order; only the stamps set its output apart.
    EXPECT_EQ(without_stamps(watcher_out.text()), expected);
}

// Reads from `fd` until `want` line feeds came or `timeout` passed.
std::string read_lines(int fd, int want, std::chrono::milliseconds timeout) {
    std::string got;
    // The steady clock is not moved by changes to the system time, so the deadline holds.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::count(got.begin(), got.end(), '\n') < want &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts at most 50 ms, after which the deadline is looked at again; a silent
        // line thus overruns the timeout by about that much and no more. A timeout of poll and an
        // error of poll are both just tried again.
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    // May hold fewer than `want` lines after a timeout, or more text than asked for, since
    // whatever a read brings beyond the last wanted feed is kept.
    return got;
}

TEST_F(StationctlStation, TerminalOnThePtyGetsTheTerminalAnswers) {
    std::string got;
    serve_while([&] {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        const int fd = open(tty_link().c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << tty_link();
            return;
        }
        termios raw{};
        tcgetattr(fd, &raw);
        // Raw mode turns off echo and the translation of line ends. With echo on, the terminal
        // would send the station's own answers back to it as input.
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        // The second line comes after a quiet spell, when the bridge polls less often.
        for (const std::string typed : {"nonsense\n", "version\n"}) {
            (void)!write(fd, typed.data(), typed.size());
            // The answer is awaited before the next line is typed, so `got` collects the answers
            // in the order of the commands.
            got += read_lines(fd, 1, 5000ms);
            std::this_thread::sleep_for(100ms);
        }
        close(fd);
    });
    EXPECT_EQ(got, "unknown command\n" + std::string(kVersion) + "\n");
}

// The result is empty for a value that cannot be a timeout, and otherwise a count of milliseconds
// that needs more than 32 bits.
TEST(StationctlTimeout, SecondsBecomeWholeMillisecondsWithinTheirRange) {
    struct Case {
        double seconds;
        std::optional<stationctl::Millis> ms;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The largest value taken is 1e9 seconds; 1'000'001'000 is already refused. 2.2e6 seconds make
    // 2'200'000'000 ms, above the 2'147'483'647 of a 32-bit int. NaN needs care because every
    // ordered comparison with it is false, so a test for `seconds <= 0` alone would let it
    // through.
    const Case cases[] = {
        {5, 5000},
        {0.3, 300},
        {2.2e6, 2'200'000'000},  // beyond what an int of milliseconds holds
        {1e9, 1'000'000'000'000},
        {0.0001, 1},  // rounded up: a positive timeout never becomes "no wait"
        {1e9 * 1.000001, std::nullopt},
        {0, std::nullopt},
        {-1, std::nullopt},
        {std::nan(""), std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stationctl::timeout_from_seconds(c.seconds), c.ms) << c.seconds;
}

TEST(StationctlMonitor, ALineShowsTheLocalTimeAndTheDirection) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returns.
    // `had` is kept apart, as an empty TZ and an unset one are different settings.
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool had = std::getenv("TZ") != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ for local time only after tzset, so the call follows
    // each change, the restoring one at the end included.
    tzset();
    // 2023-11-14 22:13:20.045 UTC
    EXPECT_EQ(stationctl::monitor_line(1'700'000'000'045, "done"), "22:13:20.045 < done");
    // The milliseconds are cut out of the count, not rounded: 999 stays in second 20. An empty
    // frame still gets its stamp and mark, with the blank behind them.
    EXPECT_EQ(stationctl::monitor_line(1'700'000'000'999, ""), "22:13:20.999 < ");
    if (had)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Answers and echoed lines go to the output, refusals and missing answers to the error stream;
// both are compared for each script.
TEST_F(StationctlStation, ScriptEchoesEachLineAndNamesEveryRefusal) {
    struct Case {
        const char* script;
        stationctl::AnswerChecks checks;
        int status;
        std::string printed;
        std::vector<std::string> errors;  // parts of the error stream, in order
    };
    const std::string version = kVersion;
    const Case cases[] = {
        {"version\nVERSION\n# note\nmeasure 1\n",
         {.refusals = true, .echo = true},
         stationctl::kExitRefused,
         "> version\n" + version + "\n> VERSION\nunknown command\n> measure 1\nwrong parameter\n",
         {"line 2, \"VERSION\": refused (\"unknown command\")",
          "line 4, \"measure 1\": refused (\"wrong parameter\")"}},
        {"VERSION\nversion\n",
         {.refusals = false},
         stationctl::kExitOk,
         "unknown command\n" + version + "\n",
         {}},
        // An unanswered line outweighs a refused one.
        {"VERSION\nreaddata 0 4\n",
         {},
         stationctl::kExitNoAnswer,
         "unknown command\n",
         {"refused", "no answer to \"readdata 0 4\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        MemoryOut out;
        int status = -1;
        std::string errors;
        {
            // The capture covers just this block, and its text is copied out before the block ends
            // because the checks below need it.
            testsupport::CaptureOutput err(stderr);
            serve_session([&](stationctl::Session& session) {
                std::istringstream script(c.script);
                // 500 ms is enough for an answer, and it is the price of the script whose last
                // line gets none.
                status = stationctl::run_script(session, script, 500, out.file(), c.checks);
            });
            errors = err.text();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.text(), c.printed);
        // Each search starts where the previous part was found, so parts in the wrong order fail.
        // After a miss `at` is npos, and the parts that follow fail too.
        size_t at = 0;
        for (const std::string& e : c.errors) {
            at = errors.find(e, at);
            EXPECT_NE(at, std::string::npos) << e << " in: " << errors;
        }
        if (c.errors.empty()) {
            EXPECT_EQ(errors, "");
        }
    }
}

// /dev/full opens normally and fails each write with ENOSPC. As stdio buffers a short answer, the
// error only shows at a flush, so both functions have to flush and look at the result before they
// return. The station did answer; the status tells of the output alone.
TEST_F(StationctlStation, AnAnswerThatCannotBeWrittenEndsInTheOutputStatus) {
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    int send_status = -1, script_status = -1;
    {
        testsupport::CaptureOutput err(stderr);
        serve_session([&](stationctl::Session& session) {
            send_status = stationctl::run_send(session, "version", kTimeoutMs, full);
            std::istringstream script("version\nversion\n");
            script_status = stationctl::run_script(session, script, kTimeoutMs, full);
        });
        EXPECT_NE(err.text().find("No space left on device"), std::string::npos) << err.text();
    }
    std::fclose(full);
    EXPECT_EQ(send_status, stationctl::kExitOutput);
    EXPECT_EQ(script_status, stationctl::kExitOutput);
}

#ifdef STATIONCTL_PATH
// The statuses are written as plain numbers, as a calling shell sees them. The words after "send"
// are joined with blanks into one command, as the message about "readdata 0 4" shows, and -t takes
// seconds, so 0.3 is the 300 ms of the tests above.
TEST_F(StationctlStation, TheProgramInAnotherProcess) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
        std::string in_error = "";  // a part of what it says on the error stream
    };
    const Case cases[] = {
        {{"-s", socket0(), "send", "nonsense"}, 4, "unknown command\n"},
        {{"--socket", socket0(), "send", "readcommand"}, 4, std::string(kNotInUsb) + "\n"},
        {{"-s", socket0(), "--no-check", "send", "nonsense"}, 0, "unknown command\n"},
        {{"-s", socket0(), "-t", "0.3", "send", "readdata", "0", "4"},
         1,
         "",
         "no answer to \"readdata 0 4\""},
        {{"-s", root() / "no-such.sock", "send", "version"}, 2, "", "cannot reach the station"},
        // Wrong arguments: a usage line, and the status of a station out of reach.
        {{"-s", socket0(), "send"}, 2, "", "usage: stationctl send"},
        {{"-s", socket0(), "rm"}, 2, "", "usage: stationctl rm"},
        {{"-s", socket0(), "--no-such-option"}, 2, "", "usage: stationctl"},
        // An output file that cannot be written: refused before the datalog is switched on.
        {{"-s", socket0(), "datalog", "--json", root() / "no/such/dir/runs.jsonl"}, 3, ""},
        // A long timeout is waited for as given; one out of range is refused.
        {{"-s", socket0(), "-t", "2.2e6", "send", "version"}, 0, std::string(kVersion) + "\n"},
        {{"-s", socket0(), "-t", "nan", "send", "version"}, 2, "", "--timeout"},
        {{"-s", socket0(), "-t", "inf", "send", "version"}, 2, "", "usage: stationctl"},
        {{"-s", socket0(), "-t", "1e10", "send", "version"}, 2, "", "--timeout"},
        {{"-s", socket0(), "-t", "0", "send", "version"}, 2, "", "--timeout"},
        {{"-s", socket0(), "-t", "-1", "send", "version"}, 2, "", "usage: stationctl"},
    };
    for (const Case& c : cases) {
        // The callback runs while the program does. Wait(1) lets the station poll in this process;
        // without it the program's commands would stay unanswered.
        const testsupport::Program p = testsupport::run_stationctl(c.args, [](pid_t) { Wait(1); });
        EXPECT_EQ(p.status, c.status) << c.args.back();
        EXPECT_EQ(p.output, c.output) << c.args.back();
        // An empty `in_error` is found at position 0, so for those cases the error stream is left
        // unchecked.
        EXPECT_NE(p.error.find(c.in_error), std::string::npos) << c.args.back() << ": " << p.error;
    }
    EXPECT_EQ(Station.Datalog_Enabled, 0);  // no "datalogging" went out
}

TEST(StationctlHelp, SaysHowAStationIsNamedAndEveryExitStatus) {
    // There is no fixture and no station here, so the callback merely sleeps between looks at the
    // program.
    const testsupport::Program p = testsupport::run_stationctl(
        {"--help"}, [](pid_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.output.find("STATIONCTL_STATION"), std::string::npos) << p.output;
    // Each status has to open a line of its own, set in by two blanks and followed by two; a digit
    // elsewhere in the text does not count.
    for (int status = 0; status <= 9; ++status)
        EXPECT_NE(p.output.find("\n  " + std::to_string(status) + "  "), std::string::npos)
            << "exit status " << status << " is not listed:\n" << p.output;
}
#endif

}  // namespace

// A station that takes the upload command and then stops reading its data endpoint: the
// socket path's upload gives up once nothing has been taken for the session's timeout,
// as a USB bulk transfer does, rather than holding stationctl forever.
TEST(StationctlSocketUpload, AStationThatStopsTakingDataEndsTheUploadWithinTheTimeout) {
    const testsupport::TempDir dir;
    auto listen_on = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long for sun_path and ends it with a zero in either
        // case.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The kernel completes connections from this queue without a call to accept, so the
        // transport connects although nothing here ever serves it.
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    };
    // Both sockets have to be listening before the transport connects, as a connection to a path
    // without a listener fails at once.
    const int command = listen_on(dir / "usb0.sock");
    const int data = listen_on(dir / "usb1.sock");
    std::string error;
    auto transport =
        stationctl::connect_socket_transport(dir / "usb0.sock", dir / "usb1.sock", error, 300);
    ASSERT_TRUE(transport) << error;
    // Far more than the socket buffers hold; the listener accepts and never reads.
    const std::vector<uint8_t> upload(16 * 1024 * 1024, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(transport->send_data(upload));
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound is far above the 300 ms because it is there to catch an upload that hangs, not to
    // measure the timeout on a busy machine.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(transport->failure_status(), stationctl::kExitLost);
    EXPECT_NE(transport->failure().find("the station took no data for 300 ms"), std::string::npos)
        << transport->failure();
    ::close(command);
    ::close(data);
}
