// Command handlers: project management.
// Each row names a command code, its handler and the channels it is handled on.
//
// The host keeps the projects below /usr/projects: a project is a directory, a display a
// directory inside it, a file lies in a display or (display "none") in the project itself.
// Every name is one path component: an empty name, one holding "/", and "." or ".." are
// answered "wrong parameter" and nothing is done. Listings are answered whole, however
// many names they hold (an answer frame carries any length). After each command the
// console gets the project name and a line feed.
#include <sys/time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "command/handlers.h"
#include "drv/drv.h"
#include "storage/info_file.h"
#include "storage/project_tree.h"
#include "storage/upload.h"

namespace {

constexpr const char* kDisplayNone = "none";

// The differences of the seconds and of the microseconds since `since`, each on its own.
void print_time_lapse(const timeval& since) {
    timeval now{};
    drvTimeOfDay(&now);
    std::printf("time lapse: %li  s:%li  us\n", static_cast<long>(now.tv_sec - since.tv_sec),
                static_cast<long>(now.tv_usec - since.tv_usec));
}

timeval time_now() {
    timeval now{};
    drvTimeOfDay(&now);
    return now;
}

bool names_ok(const Command_Call& call, int count) {
    for (int i = 0; i < count; ++i)
        if (!IsSinglePathComponent(call.strings[i])) return false;
    return true;
}

int wrong_parameter(Command_Call& call) {
    call.answer(kAnswerWrongParameter);
    return -1;
}

int done_or_wrong(Command_Call& call, int result) {
    if (result < 0) return wrong_parameter(call);
    call.answer(kAnswerDone);
    return 0;
}

// project, project/display, or project/display/file (project/file for the display "none").
std::string project_path(const Command_Call& call, int components) {
    std::string path = call.strings[0];
    for (int i = 1; i < components; ++i) {
        if (i == 1 && components == 3 && std::string(call.strings[1]) == kDisplayNone) continue;
        path += '/';
        path += call.strings[i];
    }
    return path;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += '\n';
        text += name;
    }
    return text;
}

int make_dir(Command_Call& call, int components) {
    if (!names_ok(call, components)) return wrong_parameter(call);
    return done_or_wrong(call, drvMakeProjectDir(project_path(call, components).c_str()));
}

int remove_path(Command_Call& call, int components) {
    // The display "none" of deletefile is the project itself, not a name.
    const bool none = components == 3 && std::string(call.strings[1]) == kDisplayNone;
    if (!IsSinglePathComponent(call.strings[0]) ||
        (!none && components >= 2 && !IsSinglePathComponent(call.strings[1])) ||
        (components == 3 && !IsSinglePathComponent(call.strings[2])))
        return wrong_parameter(call);
    return done_or_wrong(call, drvRemoveProjectPath(project_path(call, components).c_str()));
}

int add_project(Command_Call& call) { return make_dir(call, 1); }
int add_display(Command_Call& call) { return make_dir(call, 2); }
int delete_project(Command_Call& call) { return remove_path(call, 1); }
int delete_display(Command_Call& call) { return remove_path(call, 2); }
int delete_file(Command_Call& call) { return remove_path(call, 3); }

int add_file(Command_Call& call) {
    const bool none = std::string(call.strings[1]) == kDisplayNone;
    if (!IsSinglePathComponent(call.strings[0]) ||
        (!none && !IsSinglePathComponent(call.strings[1])) ||
        !IsSinglePathComponent(call.strings[2]))
        return wrong_parameter(call);
    return done_or_wrong(call, drvAddProjectFile(project_path(call, 3).c_str()));
}

// The directories in /usr/projects (project null) or in a project, joined by line feeds.
int list_directories(Command_Call& call, const char* project) {
    std::vector<std::string> names;
    if (!ListNames(drvListDirectories, project, names)) return wrong_parameter(call);
    call.answer(joined(names).c_str());
    return 0;
}

int list_project(Command_Call& call) { return list_directories(call, nullptr); }

int list_display(Command_Call& call) {
    if (!names_ok(call, 1)) return wrong_parameter(call);
    return list_directories(call, call.strings[0]);
}

int list_file(Command_Call& call) {
    if (!names_ok(call, 1)) return wrong_parameter(call);
    const timeval start = time_now();
    const char* project = call.strings[0];
    std::vector<std::string> own, displays, files;
    if (!ListNames(drvListFiles, project, own)) return wrong_parameter(call);
    if (!ListNames(drvListDirectories, project, displays)) return wrong_parameter(call);
    std::string displays_part;
    size_t found = own.size();
    for (const std::string& display : displays) {
        const std::string relative = std::string(project) + "/" + display;
        if (!ListNames(drvListFiles, relative.c_str(), files)) return wrong_parameter(call);
        for (const std::string& file : files) {
            displays_part += '\n';
            displays_part += display;
            displays_part += '/';
            displays_part += file;
        }
        found += files.size();
    }
    const std::string answer = found == 0 ? std::string() : joined(own) + displays_part;
    print_time_lapse(start);
    call.answer(answer.c_str());
    print_time_lapse(start);
    std::printf("%s\n", answer.c_str());
    return 0;
}

int get_project_size(Command_Call& call) {
    if (!names_ok(call, 1)) return wrong_parameter(call);
    const timeval start = time_now();
    uint64_t kilobytes = 0;
    if (drvProjectDiskUsage(call.strings[0], &kilobytes) != 0) {
        // No such project: the empty answer. A project that exists but could not be
        // walked gets no figure that would be too small: "wrong parameter", as a listing.
        if (errno == ENOENT || errno == ENOTDIR) {
            call.answer("");
            return 0;
        }
        return wrong_parameter(call);
    }
    char figure[24];
    std::snprintf(figure, sizeof figure, "%" PRIu64, kilobytes);
    call.answer(figure);
    std::printf("total size:%s\n", figure);
    std::printf("%s\n", figure);
    print_time_lapse(start);
    return 0;
}

// Runs the command's handler, then puts the project name on the console.
template <Command_Handler Handler>
int with_project_line(Command_Call& call) {
    const int result = Handler(call);
    std::printf("%s\n", call.strings[0]);
    return result;
}

constexpr Handler_Row kRows[] = {
    {Command_Code::addproject, with_project_line<add_project>, kOnUsb},
    {Command_Code::adddisplay, with_project_line<add_display>, kOnUsb},
    {Command_Code::addfile, with_project_line<add_file>, kOnUsb},
    {Command_Code::deleteproject, with_project_line<delete_project>, kOnUsb},
    {Command_Code::deletedisplay, with_project_line<delete_display>, kOnUsb},
    {Command_Code::deletefile, with_project_line<delete_file>, kOnUsb},
    {Command_Code::listproject, with_project_line<list_project>, kOnUsb},
    {Command_Code::listdisplay, with_project_line<list_display>, kOnUsb},
    {Command_Code::listfile, with_project_line<list_file>, kOnUsb},
    {Command_Code::getprojectsize, with_project_line<get_project_size>, kOnUsb},
};

}  // namespace

constinit const std::span<const Handler_Row> Project_Handler_Rows{kRows};
