#include "storage/project_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "storage/durable_file.h"
#include "tests/storage/station_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using storagetest::StationFiles;

using Lister = int (*)(const char*, char*, int);

// Count, then names, as the callers do.
std::set<std::string> listed(Lister lister, const char* path) {
    // A null buffer with capacity 0 asks for the count alone, which then sizes the buffer of the
    // second call.
    const int n = lister(path, nullptr, 0);
    std::set<std::string> out;
    // An empty directory (0) and a failure (-1) both come back as an empty set, so tests that must
    // tell them apart call the lister directly.
    if (n <= 0) return out;
    std::vector<char> cells(static_cast<size_t>(n) * kNameCellSize);
    const int filled = lister(path, cells.data(), n);
    EXPECT_EQ(filled, n);
    // Cell i starts at i * kNameCellSize and holds a name ended by a null character. The set makes
    // the comparison independent of the order in which the directory is read.
    for (int i = 0; i < filled; ++i) out.insert(&cells[static_cast<size_t>(i) * kNameCellSize]);
    return out;
}

// The test framework builds a new fixture for every test, so each one starts with its own board
// and an empty projects directory.
class ProjectTree : public ::testing::Test {
protected:
    StationFiles files;

    // P1 holds its .inf file, the display "pattern" with two pictures and a nested
    // directory, and a link to another directory and to a file.
    void make_p1() {
        files.write("/usr/projects/P1/P1.inf", "[remark] = r\n");
        files.write("/usr/projects/P1/pattern/a.bmp", "aaaa");
        files.write("/usr/projects/P1/pattern/b.bmp", "bbbb");
        fs::create_directories(files.host("/usr/projects/P1/pattern/nested/deeper"));
        files.write("/usr/projects/P1/pattern/nested/deeper/c.bmp", "c");
        fs::create_directories(files.host("/usr/projects/other/display"));
        // The link has an absolute target on this machine and points to a sibling of P1, so
        // removals inside P1 can be checked for leaving that sibling alone.
        fs::create_directory_symlink(files.host("/usr/projects/other"),
                                     files.host("/usr/projects/P1/linked"));
        fs::create_symlink(files.host("/usr/projects/P1/P1.inf"),
                           files.host("/usr/projects/P1/pattern/link.bmp"));
    }
};

TEST_F(ProjectTree, ListingsCountOnlyTheirKindAndNeverLinks) {
    make_p1();
    // P1 holds two entries that lead to directories, the real "pattern" and the link "linked";
    // only the first may be counted.
    EXPECT_EQ(listed(drvListDirectories, "P1"), (std::set<std::string>{"pattern"}));
    EXPECT_EQ(drvListDirectories("P1", nullptr, 0), 1);
    EXPECT_EQ(listed(drvListFiles, "P1"), (std::set<std::string>{"P1.inf"}));
    EXPECT_EQ(listed(drvListFiles, "P1/pattern"), (std::set<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_EQ(listed(drvListDirectories, "P1/pattern"), (std::set<std::string>{"nested"}));
    // A null path and an empty path both name the projects directory itself.
    EXPECT_EQ(listed(drvListDirectories, nullptr), (std::set<std::string>{"P1", "other"}));
    EXPECT_EQ(listed(drvListDirectories, ""), (std::set<std::string>{"P1", "other"}));
}

TEST_F(ProjectTree, MissingAndEmptyDirectories) {
    EXPECT_EQ(drvListDirectories(nullptr, nullptr, 0), 0);
    EXPECT_EQ(drvListFiles(nullptr, nullptr, 0), 0);
    // A missing directory gives -1, while the empty one above gives 0, so a caller can tell the
    // two apart.
    EXPECT_EQ(drvListDirectories("P9", nullptr, 0), -1);
    EXPECT_EQ(drvListFiles("P9", nullptr, 0), -1);
    files.write("/usr/projects/file", "x");
    // A regular file is no directory to list and fails like a missing one.
    EXPECT_EQ(drvListFiles("file", nullptr, 0), -1);
}

TEST_F(ProjectTree, TheSecondCallFillsNoMoreCellsThanTheFirstCounted) {
    for (int i = 0; i < 5; ++i) files.write("/usr/projects/P1/d/f" + std::to_string(i), "");
    const int counted = 3;  // the directory grew after the caller counted
    // One cell more than the capacity is allocated and filled with '#'. With a capacity of 3 the
    // calls may write cells 0 to 2, and cell 3 shows whether anything ran past the end.
    std::vector<char> cells(static_cast<size_t>(counted + 1) * kNameCellSize, '#');
    EXPECT_EQ(drvListFiles("P1/d", cells.data(), counted), counted);
    // Which three of the five files are returned depends on the directory order, so only the
    // common first letter is checked.
    for (int i = 0; i < counted; ++i)
        EXPECT_EQ(std::string(&cells[static_cast<size_t>(i) * kNameCellSize]).substr(0, 1), "f");
    EXPECT_EQ(cells[static_cast<size_t>(counted) * kNameCellSize], '#');
    // With a real buffer, capacity 0 means that no cell may be filled, and the result is 0. The
    // count is given only for a null buffer.
    EXPECT_EQ(drvListFiles("P1/d", cells.data(), 0), 0);
}

TEST_F(ProjectTree, MakeDirectory) {
    // The mask is process-wide. It is fixed here so that the expected 0755 does not depend on the
    // caller's environment, and put back at the end.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(drvMakeProjectDir("P1"), 0);
    EXPECT_EQ(files.mode("/usr/projects/P1"), 0755u);
    files.write("/usr/projects/P1/keep", "k");
    // A directory that already exists is an error, and its contents stay.
    EXPECT_EQ(drvMakeProjectDir("P1"), -1);
    EXPECT_EQ(files.read("/usr/projects/P1/keep"), "k");
    // Only the last component is created: with P2 missing, the call fails and does not leave a P2
    // behind.
    EXPECT_EQ(drvMakeProjectDir("P2/pattern"), -1);
    EXPECT_FALSE(files.exists("/usr/projects/P2"));
    EXPECT_EQ(drvMakeProjectDir("P1/pattern"), 0);
    ::umask(mask);
}

TEST_F(ProjectTree, RemovingADirectoryRemovesEverythingBelowIt) {
    make_p1();
    // The display holds two levels of nested directories and a link to P1.inf, so the removal has
    // to descend and still unlink the link itself.
    EXPECT_EQ(drvRemoveProjectPath("P1/pattern"), 0);
    EXPECT_FALSE(files.exists("/usr/projects/P1/pattern"));
    EXPECT_TRUE(files.exists("/usr/projects/P1/P1.inf"));  // the link to it went, not it
    EXPECT_EQ(drvRemoveProjectPath("P1/P1.inf"), 0);
    EXPECT_FALSE(files.exists("/usr/projects/P1/P1.inf"));
    EXPECT_EQ(drvRemoveProjectPath("P1/P1.inf"), -1);
    EXPECT_EQ(drvRemoveProjectPath("P9"), -1);
}

TEST_F(ProjectTree, RemovalNeverFollowsASymbolicLink) {
    make_p1();
    // The trailing slash matters: in POSIX path lookup it makes the system resolve the link to its
    // target directory. Both spellings must remove the link and spare the target.
    for (const char* path : {"P1/linked", "P1/linked/"}) {
        // The first pass uses the link from make_p1 and removes it, so the second pass has to make
        // it again.
        if (!files.exists("/usr/projects/P1/linked"))
            fs::create_directory_symlink(files.host("/usr/projects/other"),
                                         files.host("/usr/projects/P1/linked"));
        EXPECT_EQ(drvRemoveProjectPath(path), 0) << path;
        EXPECT_FALSE(files.exists("/usr/projects/P1/linked")) << path;
        EXPECT_TRUE(files.exists("/usr/projects/other/display")) << path;
    }
    EXPECT_EQ(drvRemoveProjectPath("P1"), 0);
    EXPECT_FALSE(files.exists("/usr/projects/P1"));
    EXPECT_TRUE(files.exists("/usr/projects/other/display"));
}

}  // namespace

namespace {

// Paths from the host are relative to the projects directory and never leave it.
TEST_F(ProjectTree, PathsThatWouldLeaveTheProjectsDirectoryAreRefused) {
    make_p1();
    // This file lies beside the projects directory, where "../vqs" leads, and shows whether a
    // refused path had any effect.
    files.write("/usr/vqs/vqs.inf", "[currentproject] = P1\n");
    // "P1/.." would resolve to the projects directory and so stay inside the tree, yet it is
    // refused like the paths that leave it.
    for (const char* path : {"..", "../vqs", "P1/../../vqs", "/usr/vqs", "P1/.."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(drvListDirectories(path, nullptr, 0), -1);
        EXPECT_EQ(drvListFiles(path, nullptr, 0), -1);
        EXPECT_EQ(drvMakeProjectDir(path), -1);
        EXPECT_EQ(drvRemoveProjectPath(path), -1);
    }
    EXPECT_EQ(drvMakeProjectDir("../escaped"), -1);
    EXPECT_FALSE(files.exists("/usr/escaped"));
    EXPECT_EQ(files.read("/usr/vqs/vqs.inf"), "[currentproject] = P1\n");
    EXPECT_TRUE(files.exists("/usr/projects/P1/pattern/a.bmp"));
    // Names that merely contain dots are ordinary names.
    EXPECT_EQ(drvMakeProjectDir("P1/..x"), 0);
    // Only a component that is exactly ".." is refused; dots within a longer name do no harm.
    EXPECT_EQ(drvMakeProjectDir("P1/a..b"), 0);
}

}  // namespace

namespace {

// Nothing that names the projects directory itself, or a directory through ".", is removed.
TEST_F(ProjectTree, RemovalNeverTakesTheProjectsDirectoryOrADotPath) {
    make_p1();
    // "P1/./pattern" leads to an existing directory that could be removed as "P1/pattern"; the "."
    // component alone makes it fail.
    for (const char* path : {"", ".", "./", "P1/.", "P1/./pattern", "/", "//", "P1/pattern/."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(drvRemoveProjectPath(path), -1);
        EXPECT_EQ(drvMakeProjectDir(path), -1);
    }
    // Null is refused here, although the listing functions accept it as the projects directory.
    EXPECT_EQ(drvRemoveProjectPath(nullptr), -1);
    EXPECT_TRUE(files.exists("/usr/projects/P1/P1.inf"));
    EXPECT_TRUE(files.exists("/usr/projects/P1/pattern/a.bmp"));
    EXPECT_TRUE(files.exists("/usr/projects/other/display"));
}

// A link inside the tree to a folder outside it is never gone through: nothing is made,
// removed or listed there. A link as the last component is unlinked itself.
TEST_F(ProjectTree, ALinkInsideTheTreeLeadsNowhere) {
    make_p1();
    testsupport::TempDir outside;
    outside.write("victim/keep.bmp", "keep");
    outside.write("victim/sub/deep.bmp", "deep");
    fs::create_directory_symlink(outside.path(), files.host("/usr/projects/P1/linkdir"));
    // One link lies inside a project and one directly in the projects directory, so the check has
    // to cover the first component as well as later ones.
    fs::create_directory_symlink(outside.path(), files.host("/usr/projects/Plink"));

    for (const char* path : {"P1/linkdir/victim", "P1/linkdir/victim/keep.bmp", "Plink/victim",
                             "P1/linkdir/victim/sub"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(drvRemoveProjectPath(path), -1);
        EXPECT_EQ(drvListFiles(path, nullptr, 0), -1);
        EXPECT_EQ(drvListDirectories(path, nullptr, 0), -1);
    }
    for (const char* path : {"P1/linkdir/new", "P1/linkdir/victim/new", "Plink/new"})
        EXPECT_EQ(drvMakeProjectDir(path), -1) << path;
    // The link itself, as a listing target, is no directory of the tree.
    EXPECT_EQ(drvListFiles("P1/linkdir", nullptr, 0), -1);
    EXPECT_EQ(drvListFiles("Plink", nullptr, 0), -1);

    EXPECT_EQ(outside.read("victim/keep.bmp"), "keep");
    EXPECT_EQ(outside.read("victim/sub/deep.bmp"), "deep");
    EXPECT_FALSE(outside.exists("new"));
    EXPECT_FALSE(outside.exists("victim/new"));

    EXPECT_EQ(drvRemoveProjectPath("P1/linkdir"), 0);
    // symlink_status looks at the link itself, so this proves that the link is gone and not merely
    // that its target cannot be reached.
    EXPECT_FALSE(fs::exists(fs::symlink_status(files.host("/usr/projects/P1/linkdir"))));
    EXPECT_EQ(outside.read("victim/keep.bmp"), "keep");
}

// The disk usage a summarising count in kilobytes prints, hard links counted each time,
// checked against the system's own du on the same files.
TEST_F(ProjectTree, DiskUsageIsWhatDuCountsWithEveryLink) {
    make_p1();
    // Disk usage counts allocated blocks, not file lengths: a file of 100000 bytes and one of a
    // single byte exercise the rounding.
    files.write("/usr/projects/P1/pattern/big.bmp", std::string(100000, 'x'));
    files.write("/usr/projects/P1/pattern/odd.bmp", std::string(1, 'x'));
    fs::create_hard_link(files.host("/usr/projects/P1/pattern/big.bmp"),
                         files.host("/usr/projects/P1/pattern/again.bmp"));
    fs::create_directories(files.host("/usr/projects/P1/empty"));
    // The options ask for one total (-s), in kilobytes (-k), with every hard link counted (-l).
    // The quotes keep the shell from splitting the path.
    const std::string command = "du -s -k -l '" + files.host("/usr/projects/P1") + "'";
    FILE* du = ::popen(command.c_str(), "r");
    ASSERT_NE(du, nullptr);
    unsigned long long expected = 0;
    ASSERT_EQ(std::fscanf(du, "%llu", &expected), 1);
    ::pclose(du);

    uint64_t kb = 0;
    ASSERT_EQ(drvProjectDiskUsage("P1", &kb), 0);
    EXPECT_EQ(kb, expected);
    // Both copies of the hard-linked file count.
    EXPECT_GE(kb, 2 * 100000 / 1024);

    errno = 0;
    EXPECT_EQ(drvProjectDiskUsage("P9", &kb), -1);
    // errno carries the reason for the -1: ENOENT stands for a missing project, as opposed to a
    // walk that failed.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(drvProjectDiskUsage("P1/linked", &kb), -1);  // a link is no project
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(ProjectTree, ADiskUsageWalkThatFailsIsNoMissingProject) {
    make_p1();
    // The fault is keyed by the path on this machine and sits two levels below P1, so the walk has
    // already begun when it meets the error.
    files.board.faults().file_errno[files.host("/usr/projects/P1/pattern/nested")] = EACCES;
    uint64_t kb = 0;
    errno = 0;
    EXPECT_EQ(drvProjectDiskUsage("P1", &kb), -1);
    EXPECT_EQ(errno, EACCES);
}

// Start-up clears what interrupted uploads and rewrites left in every project, current or
// not, at any depth; a user's file that only looks alike stays, and a link is never
// followed out of the tree.
TEST_F(ProjectTree, StartUpCleanUpTakesOnlyTheWritersLeftoversAnywhereInTheTree) {
    const std::vector<std::string> leftovers = {
        "/usr/projects/.P9,Ab12Cd.tmp",
        "/usr/projects/P1/.P1.inf,zzzzzz.tmp",
        "/usr/projects/P1/pattern/.p26.bmp,XY34zw.tmp",
        "/usr/projects/other/pat/.p26.bmp,000000.tmp",
        "/usr/projects/other/pat/deep/er/.x.bmp,aBcDeF.tmp",
    };
    const std::vector<std::string> kept = {
        "/usr/projects/P1/pattern/a.bmp",
        "/usr/projects/P1/pattern/.a.bmp.tmp",         // no unique part
        "/usr/projects/P1/pattern/.a.bmp,12345.tmp",   // five characters, not six
        "/usr/projects/P1/pattern/.a.bmp,12-456.tmp",  // not letters and digits
        "/usr/projects/P1/pattern/a.bmp,123456.tmp",   // not hidden
        "/usr/projects/P1/pattern/.a.bmp,123456.tmpx",
    };
    for (const auto& f : leftovers) files.write(f, "half a picture");
    for (const auto& f : kept) files.write(f, "a file of the project");
    // A leftover-looking directory is no leftover; a link to a folder outside is not entered.
    fs::create_directories(files.host("/usr/projects/P1/.d,123456.tmp"));
    testsupport::TempDir outside;
    outside.write(".o.bmp,123456.tmp", "not the station's");
    fs::create_directory_symlink(outside.path(), files.host("/usr/projects/P1/pattern/out"));

    EXPECT_EQ(drvRemoveProjectLeftovers(), static_cast<int>(leftovers.size()));
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(files.host(f))) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(files.host(f))) << f;
    EXPECT_TRUE(fs::is_directory(files.host("/usr/projects/P1/.d,123456.tmp")));
    EXPECT_TRUE(fs::exists(outside.path() + "/.o.bmp,123456.tmp"));
    EXPECT_EQ(drvRemoveProjectLeftovers(), 0);
}

}  // namespace
