/*
 * Runs a child program with its standard output on a pipe and its error stream in a temporary
 * file. A single loop drains the pipe, polls for the exit and calls the idle callback, so the
 * caller can serve the child from the same thread. When setup or spawning fails, the result keeps
 * status -1 and empty texts.
 */
#include "tests/tools/stationctl_program.h"

#ifdef STATIONCTL_PATH
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace testsupport {

Program run_stationctl(const std::vector<std::string>& args,
                       const std::function<void(pid_t)>& idle) {
    return run_program(STATIONCTL_PATH, args, idle);
}

Program run_program(const std::string& path, const std::vector<std::string>& args,
                    const std::function<void(pid_t)>& idle) {
    using namespace std::chrono_literals;
    int out[2];
    Program result;
    if (pipe(out) != 0) return result;
    char error_path[] = "/tmp/stationctl-stderr-XXXXXX";
    const int error_fd = mkstemp(error_path);
    if (error_fd < 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    std::string program = path;
    argv.push_back(program.data());
    // The argument array holds pointers into these strings, so they must live, unchanged, until
    // the spawn returns.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        close(error_fd);
        unlink(error_path);
        return result;
    }
    // Without this, read would block on an empty pipe, and the exit poll, the deadline and idle
    // would not get their turn.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int wstatus = 0;
    for (;;) {
        char buffer[512];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        idle(pid);
    }
    char buffer[512];
    ssize_t n;
    // Picks up what the child wrote between the last drain and its exit.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // The child wrote through the same file offset, which now stands at the end.
    lseek(error_fd, 0, SEEK_SET);
    while ((n = read(error_fd, buffer, sizeof buffer)) > 0)
        result.error.append(buffer, static_cast<size_t>(n));
    close(error_fd);
    unlink(error_path);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

}  // namespace testsupport
#endif
