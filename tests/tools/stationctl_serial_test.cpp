// stationctl on a station's serial port: the terminal channel through a real terminal
// device (the simulated station's pty), in this process and as the stationctl program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command/command_table.h"
#include "sim/serial_pty_bridge.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"
#include "tests/tools/datalog_station.h"
#include "tests/tools/station_host.h"
#include "tests/tools/stationctl_program.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/session.h"
#include "tools/stationctl/transport.h"

namespace {

using namespace std::chrono_literals;
using hosttest::kTimeoutMs;
using hosttest::MemoryOut;
using hosttest::DatalogStation;
using hosttest::StationctlStation;

// Returns null after noting a test failure, because a function that returns a value cannot use
// ASSERT. Callers must check the result before using it.
std::unique_ptr<stationctl::Transport> open_serial(const std::string& port) {
    std::string error;
    int status = 0;
    auto transport = stationctl::open_serial_transport(port, 115200, kTimeoutMs, error, status);
    EXPECT_TRUE(transport) << error;
    return transport;
}

// Only lines closed by a line end are returned: "a\nb" gives just "a". A caller that counts lines
// therefore notices a last line that was cut short.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Adds the terminal path to the fixture, so one test can reach the same station over USB with
// serve_session and over the pty with serve_serial.
class SerialStation : public StationctlStation {
protected:
    // Runs `host` with a session on the pty while the station idles.
    void serve_serial(const std::function<void(stationctl::Session&)>& host) {
        serve_while([&] {
            auto transport = open_serial(tty_link());
            // The host is not run in this case, so a status that a test set to -1 stays -1.
            if (!transport) return;
            // The session works on the transport by reference, so it is declared after it and goes
            // away first.
            stationctl::Session session(*transport);
            host(session);
        });
    }
};

TEST_F(SerialStation, CommandsTheTerminalServesAreAnsweredAsOnUsb) {
    // Each answered on the terminal with the line USB answers with (as a frame).
    const char* lines[] = {"version",
                           "nonsense",
                           "VERSION",
                           "",
                           "measure 1",
                           "measure 99",
                           "getprojectinfo",
                           "readdigitalcont",
                           "readdigitaldata",
                           "jig",
                           "backlight 1",
                           "output 0 1.5",
                           "datalogging",
                           "endofdatalogging",
                           "getvqsinfo nosuchkey",
                           "readcalvqsadc 0",
                           "beginoftest",
                           "endoftest"};
    // Each line goes to the same station twice, first over USB and then over the terminal. A
    // command whose answer changes when it is repeated would not fit in this list.
    for (const char* line : lines) {
        MemoryOut usb, serial;
        int usb_status = -1, serial_status = -1;
        serve_session([&](stationctl::Session& s) {
            usb_status = stationctl::run_send(s, line, kTimeoutMs, usb.file());
        });
        serve_serial([&](stationctl::Session& s) {
            serial_status = stationctl::run_send(s, line, kTimeoutMs, serial.file());
        });
        // Two empty texts would be equal, so an answer is demanded first.
        EXPECT_FALSE(usb.text().empty()) << line;
        EXPECT_EQ(serial.text(), usb.text()) << line;
        // A refusal is one on either path.
        const std::string answer = usb.text().substr(0, usb.text().find('\n'));
        // The expected status is worked out from the first line of the USB answer, and the
        // terminal's status is then held to the same value.
        EXPECT_EQ(usb_status, stationctl::is_refusal(answer) ? stationctl::kExitRefused
                                                             : stationctl::kExitOk)
            << line;
        EXPECT_EQ(serial_status, usb_status) << line;
    }
}

TEST_F(SerialStation, HelpIsTheTerminalsSeventyLines) {
    MemoryOut out;
    int status = -1;
    serve_serial([&](stationctl::Session& s) {
        status = stationctl::run_send(s, "help", kTimeoutMs, out.file());
    });
    EXPECT_EQ(status, 0);
    const std::vector<std::string> lines = split_lines(out.text());
    // Stops the test on another count, since the loop below uses the line number as an index into
    // the command table.
    ASSERT_EQ(lines.size(), 70u);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], Command_Table[13 + i].usage);
}

// Commands served only on USB are turned down on the PC's side. The script goes on with its next
// line, and the session stays usable afterwards.
TEST_F(SerialStation, UsbOnlyCommandsAreNotSentAndTheSessionGoesOn) {
    MemoryOut out;
    // Three lines that need USB, then one that the terminal serves.
    std::istringstream script("listproject\naddfile P1 none a.txt\nstartlogging\nversion\n");
    int status = -1;
    serve_serial([&](stationctl::Session& s) {
        status = stationctl::run_script(s, script, kTimeoutMs, out.file());
        // Nothing of the refused lines reached the station: the next answer is version's.
        EXPECT_EQ(stationctl::run_send(s, "nonsense", kTimeoutMs, out.file()),
                  stationctl::kExitRefused);
        // send_line itself reports the refusal, refused() holds its reason, and the session must
        // not count as closed because of it.
        EXPECT_FALSE(s.send_line("deletefile P1 none a.txt"));
        EXPECT_NE(s.refused().find("\"deletefile\" is served only on USB"), std::string::npos);
        EXPECT_FALSE(s.closed());
    });
    // The last line of the script succeeded, but the refused ones still decide its status.
    EXPECT_EQ(status, stationctl::kExitNoAnswer);
    // Two answers for the two lines that were sent. An answer to a refused line would show up
    // between or before them.
    EXPECT_EQ(out.text(), std::string(Station.Library_Version) + "\nunknown command\n");
}

// Checks bytes outside plain text in both directions: in a command sent to the station, and in
// lines the station writes on its own.
TEST_F(SerialStation, BytesThatAreNotTextNeitherWay) {
    MemoryOut out;
    bool sent = false;
    serve_while(
        [&] {
            auto transport = open_serial(tty_link());
            if (!transport) return;
            stationctl::Session s(*transport);
            // A command line with bytes that are no text: answered, and the line after it too.
            EXPECT_EQ(stationctl::run_send(s, "ver\xff\x01sion", kTimeoutMs, out.file()),
                      stationctl::kExitRefused);
            EXPECT_EQ(stationctl::run_send(s, "version", kTimeoutMs, out.file()), 0);
            // Set only after both answers are in, so the station's raw bytes cannot mix with them.
            sent = true;
            // What the station writes that is no text comes out escaped, a line at a time.
            const auto line = s.next_frame(kTimeoutMs);
            ASSERT_TRUE(line);
            // The backslashes are doubled in the source only: the byte 0x00 arrives as the four
            // characters \x00. The printable characters before it are unchanged.
            EXPECT_EQ(*line, "*vqs#Y!\\x00\\x80\\xff\\x1b");
            const auto next = s.next_frame(kTimeoutMs);
            ASSERT_TRUE(next);
            EXPECT_EQ(*next, "after");
        },
        [&, done = false]() mutable {
            // The idle function is called over and over, and done lets it send just once. It keeps
            // its value between calls because it belongs to the mutable lambda.
            if (!sent || done) return;
            const uint8_t bytes[] = {'*',  'v',  'q',  's', '#', 'Y', '!', 0x00, 0x80,
                                     0xff, 0x1b, '\n', 'a', 'f', 't', 'e', 'r',  '\n'};
            // The 18 bytes hold two line ends, so the host reads them as two frames, the second
            // being "after".
            drvUARTSend(bytes, sizeof bytes);
            done = true;
        });
    EXPECT_EQ(out.text(), "unknown command\n" + std::string(Station.Library_Version) + "\n");
}

// Closes the station's side of the pty while the host waits for a frame. The session must end as
// closed, with a cause and status kept in the transport, and not merely run into its timeout.
TEST_F(SerialStation, APortThatGoesAwayEndsTheSession) {
    std::atomic<bool> waiting{false};
    int64_t result = 0;
    std::string failure;
    int failure_status = 0;
    serve_while(
        [&] {
            auto transport = open_serial(tty_link());
            if (!transport) return;
            stationctl::Session s(*transport);
            // Raised only once the port is open, so the unplugging hits the wait and not the
            // opening.
            waiting = true;
            // The long timeout leaves room for the loss to be noticed first.
            const auto frame = s.next_frame(10000);
            // 1 means a frame came, -1 that the session closed, and 0 that the time ran out with
            // the port still open. Only -1 is right here.
            result = frame ? 1 : s.closed() ? -1 : 0;
            failure = transport->failure();
            failure_status = transport->failure_status();
        },
        [&] {
            if (waiting) unplug_pty();  // the other side of the pty closes
        });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(failure_status, stationctl::kExitLost);
    EXPECT_NE(failure.find("went away"), std::string::npos) << failure;
}

// Each port fails for a reason of its own, and both the status and a part of the message must fit.
// None of them needs a station.
TEST(SerialPort, WhatIsNoUsableTerminalIsRefusedWithItsCause) {
    const std::string dir = testing::TempDir();
    const std::string file = dir + "/not-a-tty";
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before it is tried as a port.
    std::ofstream(file) << "x";
    struct Case {
        std::string port;
        unsigned baud;
        int status;
        std::string said;
    };
    // /dev/null appears twice: at 115200 it is no terminal, while at 12345 the speed is named
    // instead, so the speed is checked first.
    const Case cases[] = {
        {dir + "/no-such-port", 115200, 2, "No such file"},
        {file, 115200, stationctl::kExitNotStation, "not a terminal"},
        {"/dev/null", 115200, stationctl::kExitNotStation, "not a terminal"},
        {"/dev/null", 12345, stationctl::kExitNotStation, "12345 baud"},
    };
    for (const Case& c : cases) {
        std::string error;
        int status = 0;
        auto t = stationctl::open_serial_transport(c.port, c.baud, 1000, error, status);
        EXPECT_FALSE(t) << c.port;
        EXPECT_EQ(status, c.status) << c.port;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.port << ": " << error;
    }
}

// Watches the terminal's settings through a second descriptor while a transport opens and closes
// the port. Settings belong to the device and not to a descriptor, so this one sees each change
// the transport makes.
TEST_F(SerialStation, ThePortIsHeldExclusivelyAndItsSettingsComeBack) {
    serve_while([&] {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        const int other = open(tty_link().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        termios before{};
        tcgetattr(other, &before);
        // Line editing, echo and 9600 baud are the opposite of what the transport sets. Had the
        // port started out raw at 115200, neither the change nor the restoring could be seen.
        before.c_lflag |= ICANON | ECHO;
        cfsetospeed(&before, B9600);
        cfsetispeed(&before, B9600);
        ASSERT_EQ(tcsetattr(other, TCSANOW, &before), 0);
        // Read back because the driver may adjust what it was given, and the comparison at the end
        // must be with what really applied.
        tcgetattr(other, &before);
        {
            auto transport = open_serial(tty_link());
            ASSERT_TRUE(transport);
            termios during{};
            tcgetattr(other, &during);
            // With line editing and echo off, bytes pass through as they come and the station's
            // output is not sent back to it.
            EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
            EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
            // A second opener is refused while it holds the port (a lock it takes).
            std::string error;
            int status = 0;
            EXPECT_FALSE(
                stationctl::open_serial_transport(tty_link(), 115200, 1000, error, status));
            // The plain open above does not stand in the way of the first transport. Only another
            // transport meets the lock and gets kExitBusy.
            EXPECT_EQ(status, stationctl::kExitBusy) << error;
        }
        // The transport was destroyed at the end of the block above, and that is what brings the
        // settings back.
        termios after{};
        tcgetattr(other, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
        // Released: it opens again.
        EXPECT_TRUE(open_serial(tty_link()));
        close(other);
    });
}

// Keeps the records it is given and raises stop when enough have come, which ends the datalog host
// that was handed the same flag.
class CollectSink : public stationctl::RecordSink {
public:
    bool write(const stationctl::DatalogRecord& r, const stationctl::RecordContext&) override {
        records.push_back(r);
        // The record is stored before the count is checked, so the last wanted one is kept. Set
        // wanted before the run: left at 0, the first record would stop the host.
        if (records.size() >= wanted) stop = true;
        return true;
    }
    std::vector<stationctl::DatalogRecord> records;
    size_t wanted = 0;
    std::atomic<bool> stop{false};
};

// The datalog host on the terminal: the station sends each limit-test line there too.
TEST_F(DatalogStation, FiveRunsOfLimitTestLinesFromTheTerminal) {
    constexpr unsigned kRuns = 5;
    CollectSink sink;
    // Each run gives two records, Vcc and then Lines, so five runs make ten.
    sink.wanted = 2 * kRuns;
    int status = -1;
    run_station(
        [&] {
            auto transport = open_serial(tty_link());
            if (!transport) return;
            stationctl::Session session(*transport);
            stationctl::RecordSink* sinks[] = {&sink};
            // The host watches the sink's own flag, so it returns once the tenth record is in.
            status = stationctl::run_datalog_host(session, sink.stop, 0, kTimeoutMs, sinks);
        },
        kRuns);
    EXPECT_EQ(status, stationctl::kExitOk);
    // Must stop the test on a wrong count, because the loop indexes up to record 9.
    ASSERT_EQ(sink.records.size(), 2 * kRuns);
    for (unsigned run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Records come in pairs: run 0 is at 0 and 1, run 4 at 8 and 9.
        const stationctl::DatalogRecord& vcc = sink.records[2 * run];
        const stationctl::DatalogRecord& lines = sink.records[2 * run + 1];
        EXPECT_EQ(vcc.kind, stationctl::DatalogRecord::Kind::Limit);
        EXPECT_EQ(vcc.label, "Vcc");
        EXPECT_EQ(vcc.unit, "V");
        EXPECT_EQ(vcc.text, "Vcc (V)%3.300000E+00,");
        EXPECT_EQ(lines.label, "Lines");
        EXPECT_EQ(lines.max, 18);
        // 17 and 18 pass, 19 and above fail.
        EXPECT_EQ(lines.verdict, run < 2 ? stationctl::DatalogRecord::Verdict::Pass
                                         : stationctl::DatalogRecord::Verdict::Fail);
    }
    EXPECT_EQ(Station.Datalog_Enabled, 0);  // switched off on the way out
}

#ifdef STATIONCTL_PATH
// Checks exit status, output and error text of the real program on the terminal path. Apart from
// the first, the cases are errors that must leave standard output empty.
TEST_F(SerialStation, TheProgramOnTheSerialPort) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
        // Left empty where no message is expected. An empty text is found in any string, so the
        // check below then passes whatever the error stream holds.
        std::string in_error = "";
    };
    const std::string tty = tty_link();
    // Status 2 goes with requests the serial path does not serve or options that exclude each
    // other, and 7 with a port or speed that cannot be used.
    const Case cases[] = {
        {{"--serial", tty, "send", "version"}, 0, std::string(Station.Library_Version) + "\n"},
        {{"--serial", tty, "send", "listfile", "P1", "none"}, 2, "", "served only on USB"},
        {{"--serial", tty, "ls"}, 2, "", "ls needs the USB path"},
        {{"--serial", tty, "deploy", std::string(root() / "usr")},
         2,
         "",
         "deploy needs the USB path"},
        {{"--serial", tty, "datalog", "-n", "1"}, 2, "", "datalog -n needs the USB path"},
        {{"--serial", tty, "--baud", "12345", "send", "version"}, 7, "", "12345 baud"},
        {{"--serial", "/dev/null", "send", "version"}, 7, "", "not a terminal"},
        {{"--serial", tty, "--usb", "send", "version"}, 2, "", "excludes"},
    };
    for (const Case& c : cases) {
        // The program talks to the station in this process, which gets its time through the
        // Wait(1) in idle.
        const testsupport::Program p = testsupport::run_stationctl(c.args, [](pid_t) { Wait(1); });
        EXPECT_EQ(p.status, c.status) << c.args.back() << ": " << p.error;
        EXPECT_EQ(p.output, c.output) << c.args.back();
        EXPECT_NE(p.error.find(c.in_error), std::string::npos) << c.args.back() << ": " << p.error;
    }
}

// The program version of a port that goes away: monitor runs until the pty closes under it.
TEST_F(SerialStation, TheProgramNamesAnUnpluggedPort) {
    const auto start = std::chrono::steady_clock::now();
    const testsupport::Program p =
        testsupport::run_stationctl({"--serial", tty_link(), "monitor"}, [&](pid_t) {
            Wait(1);
            // The half second gives the program time to start and open the port. Unplugged
            // earlier, it could fail on opening, which is another error. Later idle calls unplug
            // again until the program has ended.
            if (std::chrono::steady_clock::now() - start > 500ms) unplug_pty();
        });
    // A program that missed the loss would be killed after 30 s and give -1, so this also shows
    // that it ended by itself.
    EXPECT_EQ(p.status, stationctl::kExitLost) << p.error;
    EXPECT_NE(p.error.find("went away"), std::string::npos) << p.error;
}
#endif

}  // namespace
