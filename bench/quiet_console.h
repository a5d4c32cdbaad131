// The station's console goes to /dev/null while this lives: its trace lines would
// otherwise dominate what a benchmark measures.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace benchsupport {

class QuietConsole {
public:
    QuietConsole() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int saved_;
};

}  // namespace benchsupport
