// stationctl: the host end of the station's command protocol, for a station reached on USB,
// on its serial port or, simulated, through its sockets (station_options.h).
//
//   stationctl send version           one command, its answer on stdout
//   stationctl                        interactive on a terminal; scripted when stdin is not
//   stationctl script < lines.txt     one command per line, each answer printed
//   stationctl datalog --json runs.jsonl -n 2   the datalog host: records of each run
//   stationctl monitor                every frame the station sends, until Ctrl-C
//   stationctl addfile P1 pattern a.bmp
//   stationctl deploy DIR [--as NAME]  a folder of the PC as a project
//   stationctl ls [PROJECT]            the projects, or a project's files and size
//   stationctl rm PROJECT[/DISPLAY[/FILE]]
//   stationctl import runs.csv --db results.db   datalog files into a results database
//   stationctl report --db results.db  yield and capability from a results database
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/stationctl/datalog_cli.h"
#include "tools/stationctl/import_cli.h"
#include "tools/stationctl/projects.h"
#include "tools/stationctl/report_cli.h"
#include "tools/stationctl/session.h"
#include "tools/stationctl/station_options.h"
#include "tools/stationctl/transport.h"
#include "station_version.h"

namespace {

// Set by the signal handler and handed to the commands that run until interrupted.
std::atomic<bool> g_stop{false};

// Does no more than store the flag, since a handler may interrupt any code and few operations are
// allowed in it.
void on_interrupt(int) { g_stop.store(true); }

// The zeroed flags leave SA_RESTART off, so a blocking system call such as read returns with EINTR
// on Ctrl-C and its caller can look at the flag.
void catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Puts a line the shell has split back together: "addproject" and "P1" become "addproject P1".
std::string join(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += w;
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace stationctl;
    CLI::App app{
        "Host tool for the test station: sends command lines over USB, its serial port or "
        "a simulated station's sockets and prints the answers."};
    app.set_version_flag("--version", "stationctl " STATION_SOFTWARE_VERSION,
                         "print the version and exit");
    StationOptions station;
    add_station_options(app, station);
    double timeout_s = 5.0;
    app.add_option("-t,--timeout", timeout_s,
                   "seconds to wait for an answer (above 0, at most 1e9)")
        ->capture_default_str();
    AnswerChecks checks;
    app.add_flag("!--no-check", checks.refusals,
                 "exit 0 when the station refuses a command (send, script)");
    // After the station options' footer, which says how a station is named.
    app.footer(app.get_footer() + "\n\n" + kExitStatusHelp);

    auto* send = app.add_subcommand("send", "send one command line and print its answer");
    std::vector<std::string> words;
    send->add_option("line", words, "the command line (words are joined by blanks)");
    auto* interactive = app.add_subcommand("interactive", "type commands, see every frame");
    auto* script = app.add_subcommand("script", "send each line of standard input in turn");
    script->add_flag("--echo", checks.echo,
                     "print each command line (after \"> \") before its answer");
    DatalogCommand datalog;
    add_datalog_command(app, datalog);
    auto* monitor = app.add_subcommand("monitor", "print every frame until interrupted");
    unsigned count = 0;
    monitor->add_option("-n,--count", count, "stop after this many frames");
    auto* addfile = app.add_subcommand("addfile", "upload a file into a project");
    std::string project, display, file, name;
    addfile->add_option("project", project)->required();
    addfile->add_option("display", display, "display directory, or none")->required();
    addfile->add_option("file", file, "the local file")->required()->check(CLI::ExistingFile);
    addfile->add_option("--name", name, "name on the station (default: the file's name)");
    auto* deploy = app.add_subcommand(
        "deploy", "make a project of a folder: each subfolder a display, top files in \"none\"");
    DeployOptions deploy_options;
    deploy->add_option("dir", deploy_options.dir, "the folder")->required();
    deploy->add_option("--as", deploy_options.project, "project name (default: the folder's)");
    deploy->add_flag("--force", deploy_options.force, "send files the station already holds");
    deploy->add_flag("--follow-links", deploy_options.follow_links,
                     "deploy what symbolic links in the folder point to (refused otherwise)");
    deploy_options.record = DeployRecord::default_path();
    deploy->add_option("--record", deploy_options.record, "where sent files are recorded")
        ->capture_default_str();
    auto* ls = app.add_subcommand("ls", "list the projects, or a project's files and size");
    std::string ls_project;
    ls->add_option("project", ls_project);
    auto* rm = app.add_subcommand("rm", "remove a project, a display or a file");
    std::string rm_target;
    rm->add_option("target", rm_target,
                   "PROJECT[/DISPLAY[/FILE]], a project's own file as "
                   "PROJECT/none/FILE")
        ->required();
    ImportCommand import;
    add_import_command(app, import);
    ReportCommand report;
    add_report_command(app, report);
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
        if (*send && words.empty()) throw CLI::RequiredError("line: the command line to send");
        if (!timeout_from_seconds(timeout_s))
            throw CLI::ValidationError("--timeout",
                                       "seconds above 0 and at most 1e9, not " +
                                           join(app.get_option("--timeout")->results()));
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "stationctl: %s\n", e.what());
        // The usage line of the subcommand that was being parsed.
        const auto parsed = app.get_subcommands();
        const CLI::App* where = parsed.empty() ? &app : parsed.front();
        const std::string name = where == &app ? "" : " " + where->get_name();
        std::istringstream help(where->help("", CLI::AppFormatMode::Normal));
        for (std::string line; std::getline(help, line);) {
            if (line.rfind("Usage: ", 0) != 0) continue;
            const size_t args = line.find(' ', 7);
            std::fprintf(stderr, "usage: stationctl%s%s\n", name.c_str(),
                         args == std::string::npos ? "" : line.substr(args).c_str());
        }
        std::fprintf(stderr, "(stationctl%s --help tells more)\n", name.c_str());
        return kExitUsage;
    }

    if (*import.subcommand) return run_import_command(import);  // no station needed
    if (*report.subcommand) return run_report_command(report);  // no station needed

    const Millis timeout_ms = *timeout_from_seconds(timeout_s);
    int open_status = kExitConnection;
    auto transport = open_station(
        station, static_cast<int>(std::min<Millis>(timeout_ms, INT_MAX)), open_status);
    if (!transport) return open_status;
    const auto chosen = app.get_subcommands();
    if (!chosen.empty() &&
        !channel_serves(*transport, chosen.front()->get_name(), datalog.runs > 0))
        return kExitUsage;
    Session session(*transport);
    // A simulated station made by `make run` keeps its files in "root" beside its sockets.
    if (station.serial.empty() && !station.use_usb)
        datalog.default_root =
            station.socket.substr(0, station.socket.find_last_of('/') + 1) + "root";
    catch_interrupt();
    // The mode's status, mapped to the cause when the path to the station broke.
    const int status = [&] {
        if (*send) return run_send(session, join(words), timeout_ms, stdout, checks);
        if (*datalog.subcommand) return run_datalog_command(session, datalog, g_stop, timeout_ms);
        if (*monitor) return run_monitor(session, g_stop, count, stdout);
        if (*deploy) {
            deploy_options.timeout_ms = timeout_ms;
            deploy_options.progress_bar = isatty(STDOUT_FILENO) != 0;
            deploy_options.station = transport->name();
            return run_deploy(session, deploy_options, stdout, stderr);
        }
        if (*ls) return run_ls(session, ls_project, timeout_ms, stdout, stderr);
        if (*rm) return run_rm(session, rm_target, timeout_ms, stdout, stderr);
        if (*addfile) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream contents;
            contents << in.rdbuf();
            if (name.empty()) name = file.substr(file.find_last_of('/') + 1);
            return run_addfile(session, project, display, name, contents.str(), timeout_ms, stdout);
        }
        if (*script || (!*interactive && !isatty(STDIN_FILENO)))
            return run_script(session, std::cin, timeout_ms, stdout, checks);
        return run_interactive(session, STDIN_FILENO, isatty(STDIN_FILENO) != 0, g_stop, stdout);
    }();
    return finish_session(status, session, *transport);
}
