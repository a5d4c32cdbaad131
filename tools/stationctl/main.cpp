// stationctl: the host end of the station's command protocol, for a simulated station
// reached over its USB sockets.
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
//   stationctl report --db results.db  yield and capability from a results database
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/stationctl/datalog_cli.h"
#include "tools/stationctl/projects.h"
#include "tools/stationctl/report_cli.h"
#include "tools/stationctl/session.h"
#include "tools/stationctl/transport.h"

namespace {

std::atomic<bool> g_stop{false};

void on_interrupt(int) { g_stop.store(true); }

void catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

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
        "Host tool for the simulated test station: sends command lines over its USB "
        "socket and prints the frames it answers with."};
    std::string command_socket = kDefaultCommandSocket;
    std::string data_socket = kDefaultDataSocket;
    double timeout_s = 5.0;
    app.add_option("-s,--socket", command_socket, "socket of USB endpoint 0")
        ->capture_default_str();
    app.add_option("--data-socket", data_socket, "socket of USB endpoint 1 (file upload)")
        ->capture_default_str();
    app.add_option("-t,--timeout", timeout_s, "seconds to wait for an answer")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);

    auto* send = app.add_subcommand("send", "send one command line and print its answer");
    std::vector<std::string> words;
    send->add_option("line", words, "the command line (words are joined by blanks)");
    auto* interactive = app.add_subcommand("interactive", "type commands, see every frame");
    auto* script = app.add_subcommand("script", "send each line of standard input in turn");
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
    ReportCommand report;
    add_report_command(app, report);
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
        if (*send && words.empty()) throw CLI::RequiredError("line: the command line to send");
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

    if (*report.subcommand) return run_report_command(report);  // needs no station

    std::string error;
    auto transport = connect_socket_transport(command_socket, data_socket, error);
    if (!transport) {
        std::fprintf(stderr, "stationctl: cannot reach the station: %s\n", error.c_str());
        return kExitConnection;
    }
    Session session(*transport);
    const int timeout_ms = static_cast<int>(timeout_s * 1000.0);
    catch_interrupt();

    if (*send) return run_send(session, join(words), timeout_ms, stdout);
    if (*datalog.subcommand) return run_datalog_command(session, datalog, g_stop, timeout_ms);
    if (*monitor) return run_monitor(session, g_stop, count, stdout);
    if (*deploy) {
        deploy_options.timeout_ms = timeout_ms;
        deploy_options.progress_bar = isatty(STDOUT_FILENO) != 0;
        char* socket_path = realpath(command_socket.c_str(), nullptr);
        deploy_options.station = socket_path ? socket_path : command_socket;
        std::free(socket_path);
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
        return run_script(session, std::cin, timeout_ms, stdout);
    return run_interactive(session, STDIN_FILENO, isatty(STDIN_FILENO) != 0, g_stop, stdout);
}
