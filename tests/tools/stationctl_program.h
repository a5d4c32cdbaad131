// The stationctl program itself, run in another process (host builds, where the suite
// knows its path as STATIONCTL_PATH).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Program {
    int status = -1;     // exit status; -1 when it could not start or was killed
    std::string output;  // its standard output
    std::string error;   // what it wrote on its error stream
};

// Runs stationctl with `args` and collects its output; `idle` is called with its process
// id over and over while it runs. A program still running after 30 s is killed.
Program run_stationctl(const std::vector<std::string>& args,
                       const std::function<void(pid_t)>& idle);
// The same for another program (its path and arguments).
Program run_program(const std::string& path, const std::vector<std::string>& args,
                    const std::function<void(pid_t)>& idle);

}  // namespace testsupport
