// stationctl on USB through libusb's own code: the USB double (umockdev) presents the
// station's device to the stationctl program and bridges its endpoints to the station
// running in this process. The double stalls, logs and exits 99 on any transfer outside
// the device function, so each expected status also says that stationctl kept to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/tools/datalog_station.h"
#include "tools/stationctl/session.h"
#include "tests/tools/station_host.h"
#include "tests/tools/stationctl_program.h"

#if defined(STATIONCTL_PATH) && defined(USB_STATION_DOUBLE)
namespace {

using hosttest::DatalogStation;
using hosttest::StationctlStation;

constexpr int kViolation = 99;  // the double's status when stationctl left the contract

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller. Binary mode keeps each byte as it is.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A line feed at the end adds no empty line after it, while empty lines in between are kept.
// Callers rely on this when they count records or look at the last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs stationctl under the double while the station of the base fixture answers from this
// process. The double reaches that station through the two sockets in root(), and leaves its log
// there for the tests to read once the program has ended.
class UsbStation : public StationctlStation {
protected:
    // stationctl ARGS on the emulated device, with the double's OPTIONS; `log` gets the
    // transfers the double saw.
    testsupport::Program stationctl_usb(const std::vector<std::string>& options,
                                        const std::vector<std::string>& args) {
        // Everything before "--" is for the double; behind it come the program to start and that
        // program's own arguments.
        std::vector<std::string> all = {"--usb-socket",       socket0(), "--usb-data-socket",
                                        root() / "usb1.sock", "--log",   log_path()};
        all.insert(all.end(), options.begin(), options.end());
        all.push_back("--");
        all.push_back(STATIONCTL_PATH);
        all.insert(all.end(), args.begin(), args.end());
        // Wait(1) is where the station polls, so it serves the double's sockets for as long as the
        // program runs.
        return testsupport::run_program(USB_STATION_DOUBLE, all, [](pid_t) { Wait(1); });
    }
    std::string log_path() { return root() / "usb.log"; }
    std::vector<std::string> log() { return lines_of(read_file(log_path())); }
};

TEST_F(UsbStation, CommandsTravelAsTheDeviceFunctionHasThem) {
    const testsupport::Program p = stationctl_usb({}, {"--usb", "send", "version"});
    EXPECT_EQ(p.status, 0) << p.error;
    EXPECT_EQ(p.output, std::string(Station.Library_Version) + "\n");
    // The interface claimed, the one-byte announcement, one packet of frame, one packet
    // of answer, the interface released.
    std::vector<std::string> transfers;
    // Control transfers are left out, so the list compared below holds only the claim, the bulk
    // traffic and the release.
    for (const std::string& line : log())
        if (!line.starts_with("control")) transfers.push_back(line);
    // "version" has 7 characters, yet its frame and the answer's each travel as a full 64 bytes.
    // The release has to come last.
    EXPECT_EQ(transfers, (std::vector<std::string>{"claim 0", "out 01 1", "out 01 64", "in 81 64",
                                                   "release 0"}));
}

// The socket's answers are the reference: each command runs once on USB and once on the socket
// against the same station, and output and status have to agree. A change in the wording of an
// answer therefore does not break this test.
TEST_F(UsbStation, AnswersAreTheSameAsOnTheSocket) {
    // A long frame ("help" on USB), an empty line, a line of 60 characters (two packets).
    const std::vector<std::vector<std::string>> lines = {
        {"help"}, {""}, {std::string(60, 'x')}, {"measure", "1"}, {"getprojectinfo"}};
    for (const auto& line : lines) {
        std::vector<std::string> args = {"--usb", "send"};
        args.insert(args.end(), line.begin(), line.end());
        const testsupport::Program usb = stationctl_usb({}, args);
        std::vector<std::string> socket_args = {"-s", socket0(), "send"};
        socket_args.insert(socket_args.end(), line.begin(), line.end());
        const testsupport::Program socket =
            testsupport::run_stationctl(socket_args, [](pid_t) { Wait(1); });
        EXPECT_EQ(usb.output, socket.output) << line.front();
        // The same status on both paths: a refusal's, or done.
        const std::string answer = socket.output.substr(0, socket.output.find('\n'));
        EXPECT_EQ(socket.status, stationctl::is_refusal(answer) ? stationctl::kExitRefused
                                                                : stationctl::kExitOk)
            << line.front();
        EXPECT_EQ(usb.status, socket.status) << line.front() << usb.error;
    }
}

// Takes a project folder through deploy and compares the files on the station's side byte for
// byte, then lists them in a second run of the program.
TEST_F(UsbStation, DeployAndAFiveMegabyteUpload) {
    std::filesystem::create_directories(root() / "usr/projects");
    const std::filesystem::path folder = root() / "pc/Big";
    std::filesystem::create_directories(folder / "pattern");
    std::string big(5 * 1000 * 1000, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. Random
    // content has zeros and line feeds in it, which a transfer treating data as text would damage.
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the program reads it. The same goes for the next line.
    std::ofstream(folder / "pattern/big.bmp", std::ios::binary) << big;
    std::ofstream(folder / "Big.inf") << "[remark] = five megabytes\n";
    const testsupport::Program p = stationctl_usb(
        {}, {"--usb", "-t", "20", "deploy", folder, "--record", root() / "pc/record"});
    EXPECT_EQ(p.status, 0) << p.output << p.error;
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message, not two strings of
    // 5 MB.
    EXPECT_TRUE(read_file(root() / "usr/projects/Big/pattern/big.bmp") == big)
        << "the 5 MB file did not arrive whole";
    EXPECT_EQ(read_file(root() / "usr/projects/Big/Big.inf"), "[remark] = five megabytes\n");
    const testsupport::Program ls = stationctl_usb({}, {"--usb", "ls", "Big"});
    EXPECT_EQ(ls.status, 0) << ls.error;
    EXPECT_NE(ls.output.find("pattern/big.bmp"), std::string::npos) << ls.output;
}

// Each case breaks one thing, by an option of the double or by naming a device that is not there,
// and expects a status, a phrase on the error stream and the right end of the log.
TEST_F(UsbStation, WhatGoesWrongOnTheWayHasItsCauseAndStatus) {
    struct Case {
        std::vector<std::string> options;  // of the double
        std::vector<std::string> args;     // of stationctl
        int status;
        std::string said;
        bool released;  // the interface released at the end
    };
    const std::string file = root() / "upload.bin";
    // At 300000 bytes the upload is still under way when the double unplugs the device after
    // 100000.
    std::ofstream(file, std::ios::binary) << std::string(300000, 'u');
    // `released` is true just where the interface was claimed and the device is still there: after
    // a stall or a garbled answer. With no interface, a busy one or no device chosen there is
    // nothing to release, and an unplugged device can no longer take it.
    const Case cases[] = {
        {{"--no-interface"}, {"--usb", "send", "version"}, 7, "no station interface", false},
        {{"--busy"}, {"--usb", "send", "version"}, 6, "another program holds it", false},
        {{}, {"--usb", "1234:5678", "send", "version"}, 2, "no USB device 1234:5678", false},
        {{}, {"--usb", "1-9", "send", "version"}, 2, "no USB device at port 1-9", false},
        {{"--stall-command"}, {"--usb", "send", "version"}, 8, "stalled its command", true},
        {{"--garbage-after", "0"}, {"--usb", "send", "version"}, 8, "declaring 2147483648", true},
        {{"--unplug-on-command"}, {"--usb", "send", "version"}, 5, "went away", false},
        {{"--unplug-after", "100000"},
         {"--usb", "addfile", "Demo", "none", file},
         5,
         "went away",
         false},
        {{"--second-serial", "SIM0002"},
         {"--usb", "send", "version"},
         2,
         "several stations",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const testsupport::Program p = stationctl_usb(c.options, c.args);
        EXPECT_EQ(p.status, c.status) << p.error;
        EXPECT_NE(p.error.find(c.said), std::string::npos) << p.error;
        // The check for an empty log comes first because back() on an empty vector is undefined.
        EXPECT_EQ(!log().empty() && log().back() == "release 0", c.released)
            << read_file(log_path());
    }
}

// Both stations are present in each run. As the second one stalls, status 8 proves that it was the
// one addressed, and 0 that the first was; a serial neither of them has ends in 2.
TEST_F(UsbStation, OfSeveralStationsTheOnePicked) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The second station (port 1-4, serial SIM0002) is enumerated but stalls everything.
    const Case cases[] = {
        {{"--usb-serial", "SIM0001", "send", "version"}, 0},
        {{"--usb", "1-3", "send", "version"}, 0},
        {{"--usb", "1-4", "send", "version"}, 8},
        {{"--usb-serial", "SIM0002", "send", "version"}, 8},
        {{"--usb-serial", "SIM0009", "send", "version"}, 2},
    };
    for (const Case& c : cases) {
        const testsupport::Program p = stationctl_usb({"--second-serial", "SIM0002"}, c.args);
        EXPECT_EQ(p.status, c.status) << c.args[1] << ": " << p.error;
    }
}

// With two stations present and none picked, the program ends in status 2, as the case "several
// stations" shows. Success here thus means that the serial behind the comma was used.
TEST_F(UsbStation, TheEnvironmentNamesThePath) {
    // The child process inherits the variable from this one. It is removed right after the run so
    // that it does not steer the programs later tests start.
    setenv("STATIONCTL_STATION", "usb:,SIM0001", 1);
    const testsupport::Program p =
        stationctl_usb({"--second-serial", "SIM0002"}, {"send", "version"});
    unsetenv("STATIONCTL_STATION");
    EXPECT_EQ(p.status, 0) << p.error;
    EXPECT_EQ(p.output, std::string(Station.Library_Version) + "\n");
}

// Adds nothing to DatalogStation; the name of its own makes these tests a suite apart from those
// that use the base fixture directly.
class UsbDatalogStation : public DatalogStation {};

TEST_F(UsbDatalogStation, ADatalogRunThroughLibusb) {
    testsupport::Program p;
    const std::string json = root() / "runs.jsonl";
    run_station(
        [&] {
            // The program is started from within run_station's callable, so its callback only
            // sleeps, where stationctl_usb calls Wait to keep the station polling.
            p = testsupport::run_program(
                USB_STATION_DOUBLE,
                {"--usb-socket", socket0(), "--usb-data-socket", socket1(), "--", STATIONCTL_PATH,
                 "--usb", "datalog", "-n", "2", "--json", json},
                [](pid_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        },
        2);
    EXPECT_EQ(p.status, 0) << p.error;
    const std::vector<std::string> records = lines_of(read_file(json));
    // Two runs with three records each: "Vcc", "Lines" and a status. This is an ASSERT because the
    // lines below index up to records[5], which belongs to run 2.
    ASSERT_EQ(records.size(), 6u) << read_file(json);
    EXPECT_NE(records[0].find("\"label\":\"Vcc\""), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"label\":\"Lines\""), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("\"kind\":\"status\""), std::string::npos) << records[2];
    EXPECT_NE(records[5].find("\"run\":2"), std::string::npos) << records[5];
    // The datalog has to be off again at the station once the program has ended.
    EXPECT_EQ(Station.Datalog_Enabled, 0);
}

}  // namespace
#endif
