// vqsnotify: the optical test's status notifications on the serial line, for a person.
// Reads the line's bytes from a file, a pty (station-sim --pty-link) or standard input and
// prints one notification a line, with the value of a value notification:
//
//   vqsnotify build/run/ttyS1
//   start
//   PName!KD8
//   flicker  0.412
//   white_X  760.1
//   ...
//   status!PASS
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "station_version.h"
#include "tools/formats/serial_line.h"

int main(int argc, char** argv) {
    CLI::App app{"Decodes the optical test's status notifications on the serial line."};
    app.set_version_flag("--version", "vqsnotify " STATION_SOFTWARE_VERSION, "print the version and exit");
    std::string path;
    bool other = false;
    app.add_option("path", path,
                   "the line (a pty such as build/run/ttyS1) or a recording; "
                   "default: standard input");
    app.add_flag("--other", other,
                 "also show the bytes that are no notification (text, the meter's queries)");
    CLI11_PARSE(app, argc, argv);

    int fd = STDIN_FILENO;
    if (!path.empty()) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
        if (fd < 0) {
            std::fprintf(stderr, "vqsnotify: %s: %s\n", path.c_str(), std::strerror(errno));
            return 2;
        }
    }
    struct termios t {};
    if (isatty(fd) && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    formats::LineDecoder decoder;
    const auto show = [&] {
        for (const formats::LineItem& item : decoder.take()) {
            if (item.kind == formats::LineItem::Kind::Notification)
                std::printf("%s\n", formats::describe(item).c_str());
            else if (other) {
                std::string_view text = item.text;
                if (text.ends_with('\n')) text.remove_suffix(1);
                std::printf("[other] %.*s\n", static_cast<int>(text.size()), text.data());
            }
        }
        std::fflush(stdout);
    };
    char buffer[512];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        decoder.feed(std::string_view(buffer, static_cast<size_t>(n)));
        show();
    }
    decoder.flush();
    show();
    return 0;
}
