// station-sim run as a user runs it: a station root on disk, options on the command line,
// the operator from a script or the live control socket, a host on the USB socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/usb_host.h"
#include "tests/support/temp_dir.h"
#include "tools/station-sim/operator_control.h"
#include "tools/stationctl/session.h"
#include "tools/stationctl/transport.h"

// Starts the real station-sim as a child process, steers it through options, a script, sockets and
// signals, and judges it by its exit status, its output and the files it leaves. The fixture lays
// out a small station root, spawn starts the child with its output going to files, and finish
// waits for it and yields the status. Output files have fixed names within a directory, so two
// processes whose output matters at the same time need two directories. Runs in virtual time are
// driven by options alone; the live tests first ask the control socket or retry a connection until
// the child is up.
extern char** environ;

namespace {

#ifdef STATION_SIM_PATH
using namespace std::chrono_literals;

// A plain record that neither stops nor reaps the child; a test does that through finish, once per
// process.
struct Process {
    // Stays -1 when the start failed. To kill, -1 means every process that may be signalled, so
    // tests that send a signal first check that it is above 0.
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
};

Process spawn(const std::vector<std::string>& args, const testsupport::TempDir& dir) {
    Process p;
    p.out_path = dir / "stdout.txt";
    p.err_path = dir / "stderr.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's descriptors 1 and 2 become files, emptied at each start. A test can read them
    // while the child still runs, and a full pipe cannot block it.
    posix_spawn_file_actions_addopen(&files, 1, p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, 2, p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    std::string program = STATION_SIM_PATH;
    argv.push_back(program.data());
    // argv wants writable char pointers, so they point into this copy. It is complete before the
    // first pointer is taken and lives until posix_spawn has returned.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // The result is an error number, not -1, and pid has no defined value after a failure, so it
    // is set back.
    if (posix_spawn(&p.pid, program.c_str(), &files, nullptr, argv.data(), environ) != 0)
        p.pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return p;
}

// Exit status, or -1 when the program had to be killed after `limit`.
int finish(const Process& p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG gives 0 as long as the child runs. Once it gives the pid the child is reaped, and
    // its status cannot be fetched again.
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(p.pid, SIGKILL);
            // Waits for the killed child, so that no zombie stays behind.
            waitpid(p.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal gives -1 too, which the test that kills the first station-sim
    // expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own directory with a root of one project, and holds the helpers that read
// output and talk to a running child.
class StationSimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The project named here must match the directory below root/usr/projects.
        dir_.write("root/usr/vqs/vqs.inf", "[currentproject] = Demo\n");
        dir_.write("root/usr/projects/Demo/demo.inf", "[remark] = from the test\n");
        dir_.write("root/usr/projects/Demo/pattern/a.bmp", std::string(256, 'a'));
    }
    std::string root() const { return dir_ / "root"; }
    std::string out(const Process& p) const { return read(p.out_path); }
    std::string err(const Process& p) const { return read(p.err_path); }
    // A file that does not exist yet reads as empty text, so polling loops may call this early.
    // Binary mode leaves the bytes as they are.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search goes on one character after each hit, so overlapping hits count: aa is found
        // twice in aaa.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The answer of a live station-sim's control socket, waiting for it to come up.
    static std::string ask(const std::string& control, const std::string& line) {
        std::string error;
        // Failed requests are repeated, as the socket may not exist yet; the pauses add up to 4 s.
        // After that the text starts with "no answer", which callers look for.
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto answer = stationsim::control_request(control, line, 5000, error);
            if (answer) return *answer;
            std::this_thread::sleep_for(20ms);
        }
        return "no answer: " + error;
    }
    // The answer to "version" through a station-sim's USB sockets.
    static std::string version_through(const std::string& usb0, const std::string& usb1) {
        std::string error;
        auto transport = stationctl::connect_socket_transport(usb0, usb1, error);
        if (!transport) return "not connected: " + error;
        stationctl::Session host(*transport);
        if (!host.send_line("version")) return "not sent";
        return host.next_frame(5000).value_or("<none>");
    }
    testsupport::TempDir dir_;
};

// One run of the program in virtual time: what it is given and what must or must not show in its
// output.
struct RunCase {
    // Also becomes the end of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::vector<std::string> args;  // after --virtual-time --root ROOT
    std::string script;             // operator script, when not empty
    // As the parent sees it: just the low eight bits are kept, so a station status of -1 appears
    // as 255.
    int exit_status;
    std::vector<std::string> in_stdout;
    std::vector<std::string> in_stderr;
    int runs;  // "Start Testprogram:" lines
    // These two have defaults and stand last, so that a row without forbidden texts can leave them
    // out.
    std::vector<std::string> not_in_stdout = {};
    std::vector<std::string> not_in_stderr = {};
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The fixture is already a GoogleTest test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class StationSimRun : public StationSimProgram, public ::testing::WithParamInterface<RunCase> {};

TEST_P(StationSimRun, VirtualTimeRunEndsAsTheOptionsSay) {
    const RunCase& c = GetParam();
    std::vector<std::string> args = {"--virtual-time", "--root", root()};
    // An empty script means no --operator option at all, not an empty file.
    if (!c.script.empty()) {
        dir_.write("operator.txt", c.script);
        args.push_back("--operator");
        args.push_back(dir_ / "operator.txt");
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Process p = spawn(args, dir_);
    ASSERT_GT(p.pid, 0);
    // The limit is real time, while the times in script and options are virtual: 60 s is there for
    // a hung program.
    EXPECT_EQ(finish(p, 60s), c.exit_status) << err(p);
    const std::string o = out(p), e = err(p);
    for (const std::string& s : c.in_stdout)
        EXPECT_NE(o.find(s), std::string::npos) << s << "\n" << o;
    for (const std::string& s : c.in_stderr)
        EXPECT_NE(e.find(s), std::string::npos) << s << "\n" << e;
    for (const std::string& s : c.not_in_stdout) EXPECT_EQ(o.find(s), std::string::npos) << s;
    for (const std::string& s : c.not_in_stderr) EXPECT_EQ(e.find(s), std::string::npos) << s;
    // An exact count, so a run too many fails as well as a missing one.
    EXPECT_EQ(count(o, "Start Testprogram:\n"), static_cast<size_t>(c.runs));
}

// Status 2 marks options or script lines that cannot be used, 255 a station that ended with -1. In
// the first row quit comes at 1500 ms, hence "after 1.5", and the two presses give two runs
// although the second is held for 300 ms. Rows with a failing driver forbid the hint about the
// root, because the station has already named the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationSimRun,
    ::testing::Values(
        RunCase{"ScriptedPressesThenQuit",
                {},
                "200 press start\n600 press start 300\n1500 quit\n",
                0,
                {"OPEN FILE SUCCESSFULLY", "PASS!\n", "OP0_Pressed and return to Main Menu! \n"},
                {"ended with status 0 after 1.5"},
                2},
        RunCase{"AtAndStopAfter",
                {"--at", "100 press start", "--stop-after", "400"},
                "",
                0,
                {"PASS!\n"},
                {"ended with status 0 after 0.4"},
                1},
        RunCase{"FailingFpga",
                {"--fault", "fpga", "--stop-after", "100"},
                "",
                255,
                {"initial drv error!"},
                {"drvAllInit() Fail...FPGA", "ended with status -1",
                 "start-up failed: the station reported \"drvAllInit() Fail...FPGA: "},
                0,
                {},
                {"is --root a station root"}},
        RunCase{"FailingLcdMapping",
                {"--fault", "lcd:mmap", "--stop-after", "100"},
                "",
                255,
                {"initial drv error!"},
                {"start-up failed: the station reported \"drvAllInit() Fail...LCD: "},
                0,
                {},
                {"is --root a station root"}},
        // Up and running, then its keys driver dies: the station's own words, not a hint
        // about the root.
        RunCase{"DeadKeysDriver",
                {"--fault", "keyled:ioctl", "--stop-after", "100"},
                "",
                255,
                {"Key_Opt0 cannot be read: the station stops!"},
                {"ended with status -1",
                 "the station stopped: it reported \"Key_Opt0 cannot be read: the station "
                 "stops!\""},
                0,
                {},
                {"start-up failed", "is --root a station root"}},
        RunCase{"BadScriptLine",
                {},
                "100 press start\n200 jump\n",
                2,
                {},
                {"line 2: unknown action: jump"},
                0},
        RunCase{"UnknownDevice", {"--fault", "printer"}, "", 2, {}, {"no such device: printer"}, 0},
        RunCase{"UnknownOption", {"--no-such-option"}, "", 2, {}, {"--no-such-option"}, 0},
        RunCase{"MissingValue", {"--jig"}, "", 2, {}, {"--jig"}, 0},
        RunCase{"BadWebAddress", {"--web", "nowhere:port"}, "", 2, {}, {"--web"}, 0},
        RunCase{"BadFpgaId", {"--fpga-id", "12"}, "", 2, {}, {"two numbers FIRST,SECOND"}, 0},
        // The idle outputs set at the end of a run look for the jig on every DAC channel.
        RunCase{"JigAbsent",
                {"--at", "100 press start", "--stop-after", "400"},
                "",
                0,
                {"\nNO ZUZA!!!!!!\n"},
                {},
                1},
        RunCase{"JigPresentWithSources",
                {"--jig", "present", "--adc", "3=1.5", "--adc", "4=noise:0:0.1", "--at",
                 "100 press start", "--stop-after", "2000"},
                "",
                0,
                {"PASS!\n"},
                {},
                1,
                {"NO ZUZA"}},
        RunCase{"BadAdcSource", {"--adc", "3=sine:1"}, "", 2, {}, {"--adc 3=sine:1"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the driver faults above: with no root at all the status is 255 too, but here
// the hint must appear.
TEST_F(StationSimProgram, MissingRootEndsWithTheStartUpHint) {
    const Process p =
        spawn({"--virtual-time", "--root", dir_ / "nothing-here", "--stop-after", "100"}, dir_);
    EXPECT_EQ(finish(p, 60s), 255);
    EXPECT_NE(err(p).find("is --root a station root"), std::string::npos) << err(p);
}

// A socket or link path taken by something else than a socket (a link for --pty-link) is
// left alone, and station-sim does not start.
TEST_F(StationSimProgram, APathTakenByAnotherFileIsNotReplaced) {
    struct Case {
        const char* option;
        const char* name;
    };
    // Each round blocks one of the four paths with an ordinary file.
    for (const Case c : {Case{"--usb-socket", "usb0.sock"}, Case{"--usb-data-socket", "usb1.sock"},
                         Case{"--pty-link", "ttyS1"}, Case{"--control", "operator.sock"}}) {
        SCOPED_TRACE(c.option);
        const std::string taken = dir_ / c.name;
        dir_.write(c.name, "someone's file\n");
        std::vector<std::string> args = {"--virtual-time", "--root", root(), "--stop-after", "100"};
        // The three paths not under test get free names with "ok-" in front, so the taken one is
        // the sole cause of a refusal. Option names are compared as strings, because equal
        // literals need not share an address.
        for (const auto& [option, name] :
             {std::pair{"--usb-socket", "usb0.sock"}, std::pair{"--usb-data-socket", "usb1.sock"},
              std::pair{"--pty-link", "ttyS1"}, std::pair{"--control", "operator.sock"}}) {
            args.push_back(option);
            args.push_back(dir_ /
                           (std::string(option) == c.option ? name : std::string("ok-") + name));
        }
        const Process p = spawn(args, dir_);
        // Status 1 stands for a path or socket that cannot be had, apart from 2 for unusable
        // options.
        EXPECT_EQ(finish(p, 60s), 1);
        // The text is cut where the messages for a socket and for a link part ways.
        EXPECT_NE(err(p).find(taken + ": exists and is not a"), std::string::npos) << err(p);
        EXPECT_EQ(read(taken), "someone's file\n");
        std::filesystem::remove(taken);
    }
}

TEST_F(StationSimProgram, TraceFileRecordsWhatTheHardwareSaw) {
    const std::string trace = dir_ / "trace.txt";
    const Process p = spawn({"--virtual-time", "--root", root(), "--at", "100 press start",
                             "--stop-after", "300", "--trace", trace},
                            dir_);
    // Fatal and before the read: the trace is complete once the program has ended.
    ASSERT_EQ(finish(p, 60s), 0) << err(p);
    const std::string t = read(trace);
    EXPECT_NE(t.find("/dev/vqs_lcd"), std::string::npos);
    EXPECT_NE(t.find("/dev/vqs_keyled"), std::string::npos);
}

// Real time: the operator live on the control socket, a host on the USB socket.
TEST_F(StationSimProgram, LiveOperatorAndHostReachTheRunningStation) {
    const std::string control = dir_ / "op.sock";
    const std::string usb0 = dir_ / "usb0.sock";
    const std::string usb1 = dir_ / "usb1.sock";
    dir_.write("banner.txt", "READY-BANNER\n");
    // Without --virtual-time the station runs by the real clock, so what a request causes has to
    // be polled for.
    const Process p = spawn({"--root", root(), "--control", control, "--usb-socket", usb0,
                             "--usb-data-socket", usb1, "--banner", dir_ / "banner.txt"},
                            dir_);
    ASSERT_GT(p.pid, 0);
    std::string error;
    // Hides the fixture's ask, which needs the control path, so the call inside has to name the
    // class.
    auto ask = [&](const std::string& line) { return StationSimProgram::ask(control, line); };
    const std::string time = ask("time");
    // Keeps size() - 3 from wrapping round on a short answer.
    ASSERT_GE(time.size(), 3u) << time;
    EXPECT_EQ(time.substr(time.size() - 3), " ms") << time;

    auto transport = stationctl::connect_socket_transport(usb0, usb1, error);
    ASSERT_TRUE(transport) << error;
    stationctl::Session host(*transport);
    ASSERT_TRUE(host.send_line("nosuchcommand"));
    // An unknown command still gets a frame back, so this proves the way there and back without
    // touching the station's state.
    EXPECT_EQ(host.next_frame(5000).value_or("<none>"), "unknown command");

    EXPECT_EQ(ask("press start"), "ok");
    std::string screen;
    // The test run takes a while after the press. The pauses add up to 4 s; then the last screen
    // goes on to the checks, which print it.
    for (int i = 0; i < 200 && screen.find("Last Result    = PASS!") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        screen = ask("screen");
    }
    // The blank after the 1 rules out 10 and higher numbers, so the unknown command and one press
    // have led to one test.
    EXPECT_NE(screen.find("|Tested Number  = 1 "), std::string::npos) << screen;
    EXPECT_NE(screen.find("|Last Result    = PASS!"), std::string::npos) << screen;

    EXPECT_EQ(ask("quit"), "ok");
    EXPECT_EQ(finish(p, 20s), 0) << err(p);
    EXPECT_EQ(count(out(p), "READY-BANNER"), 1u);
    EXPECT_FALSE(std::filesystem::exists(control));  // the socket is removed at the end
}
// A host that stops part way through a frame: the station-sim says so, and the host's next
// frame is served from its own start.
TEST_F(StationSimProgram, AHostFrameThatStallsIsDroppedAndReported) {
    const std::string usb0 = dir_ / "usb0.sock";
    // --stop-after ends the child by itself after 30 s, also when a fatal check leaves this test
    // early.
    const Process p = spawn({"--root", root(), "--usb-socket", usb0, "--usb-data-socket",
                             dir_ / "usb1.sock", "--stop-after", "30000"},
                            dir_);
    ASSERT_GT(p.pid, 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied into a zeroed struct, so the path keeps its
    // terminator.
    std::strncpy(address.sun_path, usb0.c_str(), sizeof address.sun_path - 1);
    bool connected = false;
    // Connecting fails until the child listens; the pauses allow it about 5 s.
    for (int attempt = 0; attempt < 500 && !connected; ++attempt) {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (!connected) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(connected);
    // The first 30 bytes of a frame, followed by silence on an open connection.
    const std::string stalled = sim::UsbHostPeer::announced_frame("measure 1").substr(0, 30);
    ASSERT_EQ(::write(fd, stalled.data(), stalled.size()), 30);
    const std::string reported = "station-sim: USB endpoint 0: a host's command frame paused";
    // The report is looked for in the child's growing stderr file, for about 10 s at most.
    for (int i = 0; i < 1000 && err(p).find(reported) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(err(p).find(reported), std::string::npos) << err(p);
    std::this_thread::sleep_for(500ms);  // the station has given the frame up too
    const std::string version = sim::UsbHostPeer::announced_frame("version");
    // The same connection goes on. Were the 30 bytes still kept, this frame would be read as their
    // continuation and not from its own start.
    ASSERT_EQ(::write(fd, version.data(), version.size()), static_cast<ssize_t>(version.size()));
    std::string answer;
    pollfd readable{fd, POLLIN, 0};
    // The 64 bytes may come in pieces, so a read asks for what is missing: after 20 bytes, at most
    // 44. A silence of 5 s or a closed socket ends the loop, and the size check below reports it.
    while (answer.size() < 64 && ::poll(&readable, 1, 5000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - answer.size());
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    ASSERT_EQ(answer.size(), 64u);
    // The frame opens with a four-byte length, high byte first: 5 for the five characters of
    // 1.1.2, so 4 + 5 = 9 bytes are compared. The explicit 4 is needed because a C string would
    // end at the first zero byte.
    EXPECT_EQ(answer.substr(0, 9), std::string("\0\0\0\x05", 4) + "1.1.2");
    kill(p.pid, SIGINT);
    EXPECT_EQ(finish(p, 20s), 0) << err(p);
}

// One station-sim per root, and none takes over the sockets of one that is running; one
// that died leaves its sockets and lock for the next to take.
TEST_F(StationSimProgram, ASecondStationSimDoesNotTakeOverALiveOne) {
    const std::string control = dir_ / "op.sock";
    const std::string usb0 = dir_ / "usb0.sock";
    const std::string usb1 = dir_ / "usb1.sock";
    const std::string link = dir_ / "ttyS1";
    // Used again at the end, so that the successor asks for exactly what the killed one held.
    const std::vector<std::string> first_args = {
        "--root", root(),       "--control", control, "--usb-socket", usb0, "--usb-data-socket",
        usb1,     "--pty-link", link};
    const Process first = spawn(first_args, dir_);
    ASSERT_GT(first.pid, 0);
    // Waits until the first one answers; a rival started earlier could win the sockets.
    ASSERT_EQ(ask(control, "time").find("no answer"), std::string::npos);
    const std::string first_pid = std::to_string(first.pid);

    // The rivals get their own directory, also for their output, so they do not empty the first
    // one's files.
    testsupport::TempDir other;
    other.write("root/usr/vqs/vqs.inf", "[currentproject] = Demo\n");
    other.write("root/usr/projects/Demo/pattern/a.bmp", std::string(256, 'a'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Ends right after the process number, so the refusal must name the first station-sim by
        // its pid.
        std::string refusal;
    };
    // A row shares one kind of thing with the first process and has its own for the rest, so each
    // guard is tested alone.
    const Case cases[] = {
        {"same root, other sockets",
         {"--root", root(), "--control", other / "op.sock", "--usb-socket", other / "usb0.sock",
          "--usb-data-socket", other / "usb1.sock", "--pty-link", other / "ttyS1"},
         root() + ": the station root is in use by another station-sim (process " + first_pid},
        {"other root, same USB sockets",
         {"--root", other / "root", "--usb-socket", usb0, "--usb-data-socket", usb1},
         usb0 + ": a live program answers on this socket (process " + first_pid},
        {"other root, same control socket",
         {"--root", other / "root", "--control", control},
         control + ": a live program answers on this socket (process " + first_pid},
        {"other root, same pty link",
         {"--root", other / "root", "--pty-link", link},
         link + ": links to the pty of a live station (process " + first_pid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Process second = spawn(c.args, other);
        EXPECT_EQ(finish(second, 20s), 1);
        EXPECT_NE(read(second.err_path).find(c.refusal), std::string::npos)
            << read(second.err_path);
        // The first goes on, reachable on every socket.
        EXPECT_EQ(ask(control, "press start"), "ok");
        // A full exchange and not just a connection: a rival that had replaced the socket files
        // would show here.
        EXPECT_EQ(version_through(usb0, usb1), "1.1.2");
    }

    // Killed, it leaves its sockets and its lock file behind: the next one takes them.
    kill(first.pid, SIGKILL);
    // -1 because SIGKILL leaves no exit status.
    EXPECT_EQ(finish(first, 20s), -1);
    ASSERT_TRUE(std::filesystem::exists(usb0));
    // The kernel lets go of a killed process's pty a moment after it has been reaped.
    const std::filesystem::path pty = std::filesystem::read_symlink(link);
    // As long as the link's target exists, the link looks like that of a live station and the next
    // start would be refused. The wait is at most 2 s.
    for (int i = 0; i < 200 && std::filesystem::exists(pty); ++i) std::this_thread::sleep_for(10ms);
    // Its output goes to the other directory, so the killed one's files stay readable.
    const Process next = spawn(first_args, other);
    ASSERT_GT(next.pid, 0);
    EXPECT_EQ(ask(control, "time").find("no answer"), std::string::npos);
    EXPECT_EQ(version_through(usb0, usb1), "1.1.2");
    EXPECT_EQ(ask(control, "quit"), "ok");
    EXPECT_EQ(finish(next, 20s), 0) << read(next.err_path);
}

// SIGTERM and SIGINT end station-sim within a second wherever the station is: idle it ends
// as on "quit"; inside a handler that runs for minutes it is stopped. Either way its
// sockets and pty link are gone.
TEST_F(StationSimProgram, SignalsEndItWithinASecondWhereverTheStationIs) {
    struct Case {
        int signal;
        bool long_handler;
        // Ending inside a handler is reported the way a shell reports a signal: 128 plus its
        // number, so 143 for SIGTERM and 130 for SIGINT.
        int exit_status;
    };
    for (const Case c : {Case{SIGTERM, false, 0}, Case{SIGINT, false, 0},
                         Case{SIGTERM, true, 128 + SIGTERM}, Case{SIGINT, true, 128 + SIGINT}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.long_handler ? " in a handler" : ""));
        const std::string control = dir_ / "op.sock";
        const std::string usb0 = dir_ / "usb0.sock";
        const std::string usb1 = dir_ / "usb1.sock";
        const std::string link = dir_ / "ttyS1";
        const Process p = spawn({"--root", root(), "--control", control, "--usb-socket", usb0,
                                 "--usb-data-socket", usb1, "--pty-link", link},
                                dir_);
        ASSERT_GT(p.pid, 0);
        // The signal must find a station that is up; sent earlier, it could meet the program
        // before it is ready for signals.
        ASSERT_EQ(ask(control, "time").find("no answer"), std::string::npos);
        // Declared outside the block so that the host is still connected when the signal arrives.
        std::unique_ptr<stationctl::Transport> transport;
        if (c.long_handler) {
            // A hundred million conversions: minutes of station time in one handler.
            std::string error;
            transport = stationctl::connect_socket_transport(usb0, usb1, error);
            ASSERT_TRUE(transport) << error;
            stationctl::Session host(*transport);
            ASSERT_TRUE(host.send_line("measure 3 100000000"));
            std::this_thread::sleep_for(500ms);  // served by the idle loop's next pass
        }
        kill(p.pid, c.signal);
        // The limit is the promise itself: after 1000 ms finish kills the child and gives -1,
        // which matches none of the statuses.
        EXPECT_EQ(finish(p, 1000ms), c.exit_status) << err(p);
        // symlink_status looks at the link itself. Following it would call a leftover link to a
        // vanished pty gone.
        for (const std::string& made : {control, usb0, usb1, link})
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made))) << made;
    }
}

// A web port that cannot be had is a socket that cannot be set up.
TEST_F(StationSimProgram, ATakenWebPortEndsWithTheSocketStatus) {
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 is left in the address, so the kernel picks a free port and the test does not depend
    // on a fixed one being unused.
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // getsockname reads this as the room available and writes back the length used.
    socklen_t size = sizeof address;
    // Overwrites the address with the port chosen, in network byte order; ntohs turns it round for
    // the command line.
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const Process p = spawn({"--virtual-time", "--root", root(), "--stop-after", "100", "--web",
                             std::to_string(ntohs(address.sin_port))},
                            dir_);
    // Status 1 and not 2: the address is well formed, unlike the one in the BadWebAddress row, but
    // the port is held by the socket above, which stays open until the child has ended.
    EXPECT_EQ(finish(p, 20s), 1);
    EXPECT_NE(err(p).find("station-sim: front panel: "), std::string::npos) << err(p);
    ::close(taken);
}
#endif

}  // namespace
