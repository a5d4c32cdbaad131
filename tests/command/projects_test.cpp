// The project-management commands: what the host sees, what the tree holds afterwards and
// what the console shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command/executor.h"
#include "command_fixture.h"
#include "storage/project_tree.h"
#include "storage/upload.h"

namespace {

namespace fs = std::filesystem;
using commandtest::CommandTest;

// Drives the project, display and file commands through the USB executor and compares the answer
// frame, the files left on disk and, in some tests, the text printed on stdout. Tests lay out
// files with put, send a line through usb, which expects one answer frame, and take tree before
// and after where nothing may change. Uploads are queued on endpoint 1 ahead of the command that
// reads them, so the bytes still pending tell whether they were consumed. The terminal executor is
// called only to show that it refuses these commands and leaves the tree alone.
class Projects : public CommandTest {
protected:
    // An empty `relative` gives the directory itself without a trailing slash. tree() depends on
    // that: cutting this prefix off the path of P1/a.bmp leaves "/P1/a.bmp", which can be appended
    // to "usr/projects" again.
    std::string host_path(const std::string& relative) {
        return root().path() + "/usr/projects" + (relative.empty() ? "" : "/" + relative);
    }
    void put(const std::string& relative, const std::string& content) {
        root().write("usr/projects/" + relative, content);
    }
    // Runs one line on the USB executor; returns its one answer.
    std::string usb(const std::string& line) {
        const size_t before = host().frames().size();
        Execute_Usb_Command(line.c_str());
        EXPECT_EQ(host().frames().size(), before + 1) << line << ": exactly one answer";
        return host().frames().size() > before ? host().frames().back() : "<none>";
    }
    // Every path below /usr/projects with its content ("/" for directories).
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(host_path(""))) {
            const std::string rel = e.path().string().substr(host_path("").size());
            out.push_back(rel + (e.is_directory() ? "/" : "=" + root().read("usr/projects" + rel)));
        }
        // Directory iteration has no defined order, so two snapshots are comparable only once
        // sorted.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Drops order and duplicates, so a caller that cares about repeated lines has to count them
    // separately. Empty text gives an empty set.
    std::set<std::string> lines_of(const std::string& text) {
        std::set<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    }
};

// The steps share one tree and depend on their order: each answer follows from what the earlier
// lines created or deleted. Repeated lines check that a second add or delete of the same name is
// refused. With P1.inf gone, listfile still answers the newline between the project's own files
// and those of its displays, hence "\npattern/a.bmp".
TEST_F(Projects, AProjectIsBuiltListedAndTakenApart) {
    fs::create_directories(host_path(""));
    const std::string inf = "[remark] = r\n";
    const std::string picture(20000, 'p');
    struct Step {
        std::string line;
        std::string upload;  // what the host sends on endpoint 1 first
        std::string answer;
    } steps[] = {
        {"listproject", "", ""},
        {"addproject P1", "", "done"},
        {"addproject P1", "", "wrong parameter"},
        {"adddisplay P2 pattern", "", "wrong parameter"},
        {"adddisplay P1 pattern", "", "done"},
        {"adddisplay P1 other", "", "done"},
        {"listfile P1", "", ""},
        {"addfile P1 none P1.inf", inf, "done"},
        {"addfile P1 pattern a.bmp", picture, "done"},
        {"addfile P1 pattern b.bmp", "b", "done"},
        {"listproject", "", "P1"},
        {"deletedisplay P1 other", "", "done"},
        {"deletedisplay P1 other", "", "wrong parameter"},
        {"listdisplay P1", "", "pattern"},
        {"listdisplay P9", "", "wrong parameter"},
        {"listfile P9", "", "wrong parameter"},
        {"deletefile P1 pattern b.bmp", "", "done"},
        {"listfile P1", "", "P1.inf\npattern/a.bmp"},
        {"deletefile P1 none P1.inf", "", "done"},
        {"listfile P1", "", "\npattern/a.bmp"},
        {"deletefile P1 none P1.inf", "", "wrong parameter"},
        {"deleteproject P1", "", "done"},
        {"deleteproject P1", "", "wrong parameter"},
        {"listproject", "", ""},
    };
    for (const Step& s : steps) {
        // The blocks must be waiting before the command runs, since the executor call returns only
        // with the answer already given.
        if (!s.upload.empty()) hw().usb1.host_send(sim::UsbHostPeer::upload_blocks(s.upload));
        EXPECT_EQ(usb(s.line), s.answer) << s.line;
        // Contents are compared here because later steps delete both files. P1.inf is read again
        // to show that the second upload left the first file intact.
        if (s.line == "addfile P1 pattern a.bmp") {
            EXPECT_EQ(root().read("usr/projects/P1/pattern/a.bmp"), picture);
            EXPECT_EQ(root().read("usr/projects/P1/P1.inf"), inf);
        }
        if (s.line == "deleteproject P1") {
            EXPECT_FALSE(fs::exists(host_path("P1")));
        }
    }
    // Nothing is left over, so each addfile took its whole upload, including the 20000-character
    // picture.
    EXPECT_EQ(hw().usb1.pending(), 0u);
}

// No command reaches outside /usr/projects, and a missing or dotted name never turns a
// command on one entry into one on its parent.
TEST_F(Projects, NamesThatAreNoSinglePathComponentAreRefusedAndNothingIsDone) {
    put("P1/P1.inf", "inf");
    put("P1/pattern/a.bmp", "a");
    // This file lies outside /usr/projects, where "deletefile .. vqs vqs.inf" would land if ".."
    // were followed. tree() does not cover it, so it is read back separately at the end.
    root().write("usr/vqs/vqs.inf", "[currentproject] = P1\n");
    const std::vector<std::string> before = tree();
    const char* lines[] = {
        "addproject ..",
        "addproject .",
        "adddisplay P1 ../x",
        "adddisplay P1 .",
        "adddisplay .. x",
        "adddisplay P1",
        "deletedisplay P1",
        "deletedisplay P1 .",
        "deletedisplay P1 ..",
        "deleteproject .",
        "deleteproject ..",
        "deletefile P1 pattern .",
        "deletefile P1 . a.bmp",
        "deletefile P1 .. vqs.inf",
        "deletefile .. vqs vqs.inf",
        "addfile P1 .. x",
        "addfile P1 pattern ..",
        "addfile .. vqs vqs.inf",
        "listdisplay ..",
        "listdisplay .",
        "listfile ..",
        "listfile .",
        "getprojectsize ..",
        "getprojectsize .",
        "addproject a/b",
        "deleteproject P1/pattern",
        "deletefile P1 pattern/a.bmp x",
    };
    // The text fits in one upload block. The same block stays queued through all the lines, so a
    // refused addfile that read it would show up in the pending count below.
    hw().usb1.host_send(sim::UsbHostPeer::upload_blocks("must stay unread"));
    for (const char* line : lines) {
        int result = 0;
        const size_t frames = host().frames().size();
        result = Execute_Usb_Command(line);
        // Fatal, because back() on an unanswered line would show the previous refusal and pass
        // wrongly.
        ASSERT_EQ(host().frames().size(), frames + 1) << line;
        EXPECT_EQ(host().frames().back(), "wrong parameter") << line;
        EXPECT_EQ(result, -1) << line;
    }
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(root().read("usr/vqs/vqs.inf"), "[currentproject] = P1\n");
    EXPECT_EQ(hw().usb1.pending(), kUploadBlockSize);
}

TEST_F(Projects, TheTerminalHasNoneOfThem) {
    put("P1/pattern/a.bmp", "a");
    const std::vector<std::string> before = tree();
    for (const char* line :
         {"addproject P2", "adddisplay P1 d", "addfile P1 pattern x.bmp", "deleteproject P1",
          "deletedisplay P1 pattern", "deletefile P1 pattern a.bmp", "listproject",
          "listdisplay P1", "listfile P1", "getprojectsize P1"}) {
        // Discards earlier serial output, so that the comparison below sees this command's answer
        // alone. The refusal returns 0 here, unlike the -1 of a wrong parameter over USB.
        hw().serial.take_tx();
        EXPECT_EQ(Execute_Terminal_Command(line), 0) << line;
        EXPECT_EQ(hw().serial.take_tx(), std::string(kAnswerNotInTerminal) + "\n") << line;
    }
    EXPECT_EQ(tree(), before);
}

// Listings of any length are answered whole: more than 255 files, and parts far beyond
// 511 and 1023 characters.
TEST_F(Projects, LongListingsAreAnsweredWhole) {
    std::set<std::string> want_files, want_projects;
    for (int i = 0; i < 300; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%03d_a_rather_long_picture_name_of_the_product.bmp", i);
        // Each name is 49 characters long, so the 300 files directly in P1 make a part of 300 * 49
        // + 299 = 14999 characters, and the display's part is longer still.
        put(std::string("P1/display_with_a_long_name/") + name, "");
        put(std::string("P1/") + name, "");
        want_files.insert(std::string("display_with_a_long_name/") + name);
        want_files.insert(name);
        std::snprintf(name, sizeof name, "project_number_%03d_of_many", i);
        fs::create_directories(host_path(name));
        want_projects.insert(name);
    }
    // P1 exists as a project too, because the files above were put into it.
    want_projects.insert("P1");
    const std::string files = usb("listfile P1");
    EXPECT_EQ(lines_of(files), want_files);
    // The sets would hide a repeated name, so the separators are counted as well: 600 files need
    // 599 newlines, with none after the last.
    EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 599);
    const std::string projects = usb("listproject");
    EXPECT_EQ(lines_of(projects), want_projects);
    EXPECT_GT(projects.size(), 1023u);
    // The 300 plain files beside the display must not be listed as displays.
    EXPECT_EQ(lines_of(usb("listdisplay P1")), std::set<std::string>{"display_with_a_long_name"});
}

TEST_F(Projects, ConsoleLinesOfListfile) {
    put("P1/P1.inf", "x");
    put("P1/pattern/a.bmp", "a");
    std::string first;
    for (int run = 0; run < 2; ++run) {
        // Lives for one round only, so each run's text is captured on its own.
        testsupport::CaptureOutput out(stdout);
        EXPECT_EQ(usb("listfile P1"), "P1.inf\npattern/a.bmp");
        const std::string text = out.text();
        // The answer is printed without a closing newline, so the second "time lapse" follows
        // directly on "a.bmp". Only the microseconds are left open; regex_match requires the whole
        // text to fit, so an extra line fails too.
        const std::regex expected(
            "time lapse: 0  s:[0-9]+  us\n"
            "\nThe VQS response: P1\\.inf\npattern/a\\.bmp"
            "time lapse: 0  s:[0-9]+  us\n"
            "P1\\.inf\npattern/a\\.bmp\n"
            "P1\n");
        EXPECT_TRUE(std::regex_match(text, expected)) << text;
        // Station time on the simulated board: the same work shows the same lapse.
        if (run == 0) {
            first = text;
        } else {
            EXPECT_EQ(text, first);
        }
    }
    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(usb("addproject P2"), "done");
    EXPECT_EQ(out.text(), "\nThe VQS response: doneP2\n");
}

// The figure is what the system's du prints for the project, hard links counted each
// time; a missing project gets the empty answer, a walk that fails "wrong parameter".
TEST_F(Projects, GetProjectSizeIsTheDiskUsageOfTheProject) {
    put("P1/P1.inf", "[remark] = r\n");
    put("P1/pattern/a.bmp", std::string(300000, 'a'));
    put("P1/pattern/sub/b.bmp", std::string(5000, 'b'));
    // The second name for the same 300000 bytes makes the two ways of counting differ by about 293
    // KB; a walk that counts each inode once would fall short of the expected figure.
    fs::create_hard_link(host_path("P1/pattern/a.bmp"), host_path("P1/pattern/same.bmp"));
    // Disk usage depends on the file system's block allocation, so the expected figure is asked of
    // du rather than written down. -s gives one total, -k units of 1024 bytes and -l counts hard
    // links each time.
    FILE* du = ::popen(("du -skl '" + host_path("P1") + "'").c_str(), "r");
    ASSERT_NE(du, nullptr);
    unsigned long long kb = 0;
    ASSERT_EQ(std::fscanf(du, "%llu", &kb), 1);
    ::pclose(du);
    const std::string figure = std::to_string(kb);

    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(usb("getprojectsize P1"), figure);
    const std::string text = out.text();
    const std::regex expected("\nThe VQS response: " + figure + "total size:" + figure + "\n" +
                              figure + "\ntime lapse: 0  s:[0-9]+  us\nP1\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    EXPECT_EQ(usb("getprojectsize P9"), "");
    // Makes the walk fail below an existing project, which must be told apart from the missing P9
    // just above.
    board().faults().file_errno[host_path("P1/pattern/sub")] = EIO;
    EXPECT_EQ(usb("getprojectsize P1"), "wrong parameter");
}

}  // namespace
