/*
 * Pins down how bracketed key/value information files are parsed, looked up and rewritten, first
 * on bare tables and then through the drv calls on files. The table tests feed single lines and
 * check slots directly, with no file involved. The fixture tests lay out files under station
 * paths, call a get or set, then compare the raw bytes, the directory listing and the board's sync
 * count. Those three together show whether a set replaced the file whole or left it alone. Limits
 * are tested on both sides, so a changed buffer size or separator shows up as a failure here.
 */
#include "storage/info_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/storage/station_files.h"

namespace {

using storagetest::StationFiles;

// The path as the station sees it; files.host() turns it into the path on the host where a test
// needs chmod.
constexpr const char* kVqs = "/usr/vqs/vqs.inf";

// Folds status and value into one string, so a test can compare either in one line. The buffer
// starts as "untouched", so a get that reports success without writing a value fails the
// comparison instead of reading uninitialised bytes.
std::string get(const char* key) {
    char value[256] = "untouched";
    return drvInfGet(key, value) == 0 ? std::string(value) : std::string("<fail>");
}

// ---- PathJoin ----

TEST(PathJoin, JoinsWithExactlyOneSlash) {
    // A null directory behaves like an empty one and gives a path from the root. Slashes on either
    // side of the joint collapse to one, so "/usr/projects" and "//P1/a" give
    // "/usr/projects/P1/a". An empty name still leaves the trailing slash.
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/usr/projects", "P1", "/usr/projects/P1"},
        {"/usr/projects/", "P1", "/usr/projects/P1"},
        {"/usr/projects", "", "/usr/projects/"},
        {"/usr/projects", "//P1/a", "/usr/projects/P1/a"},
        {"", "x", "/x"},
        {nullptr, "x", "/x"},
        {"/usr/vqs", "vqs.inf", "/usr/vqs/vqs.inf"},
    };
    for (const auto& c : cases) {
        char* p = PathJoin(c.dir, c.name);
        ASSERT_NE(p, nullptr);
        // One row has a null directory, and streaming a null char pointer is undefined, so the
        // message substitutes a text.
        EXPECT_STREQ(p, c.joined) << (c.dir ? c.dir : "(null)") << " + " << c.name;
        // The joined path is heap memory owned by the caller and released with free, not delete.
        std::free(p);
    }
}

// ---- Parsing one line ----

TEST(InfParseLine, SplitsKeyValueAndComment) {
    // The comment is split off at the first "#" before "=" is counted, which is why "# x = y = z"
    // passes. The key runs from the first "[" to the last "]" ahead of the "=", so "pre [k] x] =
    // v" gives "[k] x]". With no "]" it runs up to the "=", and the blank stays in "[k ". Blanks
    // and tabs around the value go, those inside it stay.
    struct Case {
        const char* line;
        int result;
        const char* key;
        const char* value;
        const char* comment;
    } cases[] = {
        {"[currentproject] = P1 # active\n", 0, "[currentproject]", "P1", "# active"},
        {"[currentproject]=P1\r\n", 0, "[currentproject]", "P1", ""},
        {"[k] =\t  v w \t\n", 0, "[k]", "v w", ""},
        {"# note\n", 0, "", "", "# note"},
        {"\n", 0, "", "", ""},
        {"a = b\n", 0, "", "b", ""},                              // no brackets: a comment line
        {"[a] = b = c\n", -1, nullptr, nullptr, nullptr},         // two "=": rejected
        {"[a] = b # x = y = z\n", 0, "[a]", "b", "# x = y = z"},  // "=" in a comment is fine
        {"pre [k] x] = v\n", 0, "[k] x]", "v", ""},
        {"[k = v\n", 0, "[k ", "v", ""},
        {"[k] = #only comment\n", 0, "[k]", "", "#only comment"},
    };
    for (const auto& c : cases) {
        InfTable t;
        // The table is an uninitialised local, so its slots must be cleared before the first parse
        // looks for a free one.
        InfTableClear(&t);
        EXPECT_EQ(InfParseLine(&t, c.line), c.result) << c.line;
        if (c.result == 0) {
            // A line without a key still takes a slot, which is what lets a rewrite put comments
            // and blank lines back in place.
            ASSERT_NE(t.slot[0], nullptr) << c.line;
            EXPECT_STREQ(t.slot[0]->key, c.key) << c.line;
            EXPECT_STREQ(t.slot[0]->value, c.value) << c.line;
            EXPECT_STREQ(t.slot[0]->comment, c.comment) << c.line;
        } else {
            // A rejected line takes up no slot.
            EXPECT_EQ(t.slot[0], nullptr) << c.line;
        }
        InfTableFree(&t);
    }
}

TEST(InfTable, HoldsAtMost1024EntriesAndFirstKeyWins) {
    InfTable t;
    InfTableClear(&t);
    for (int i = 0; i < 1030; ++i) {
        const std::string line = "[k" + std::to_string(i) + "] = " + std::to_string(i) + "\n";
        // Entries 0 to 1023 fill the table; the six after that are refused.
        EXPECT_EQ(InfParseLine(&t, line.c_str()), i < 1024 ? 0 : -1) << i;
    }
    // A key that is already present gets no special treatment: the line would need a slot of its
    // own, and the table is full.
    EXPECT_EQ(InfParseLine(&t, "[k0] = again\n"), -1);
    char v[256];
    EXPECT_EQ(InfTableGet(&t, "k1023", v), 0);
    EXPECT_STREQ(v, "1023");
    EXPECT_EQ(InfTableGet(&t, "k1024", v), -1);
    // Get and set both accept a key with or without its brackets, while the stored key keeps them.
    EXPECT_EQ(InfTableSet(&t, "[k5]", "five"), 0);
    EXPECT_EQ(InfTableGet(&t, "k5", v), 0);
    EXPECT_STREQ(v, "five");
    EXPECT_EQ(InfTableSet(&t, "missing", "x"), -1);
    InfTableFree(&t);
    // Freeing also resets the slots to null, so no dangling pointers remain in the table.
    for (auto* s : t.slot) EXPECT_EQ(s, nullptr);

    InfTableClear(&t);
    InfParseLine(&t, "[a] = first\n");
    InfParseLine(&t, "[a] = second\n");
    // Duplicates are both stored. The set stops at the first match, so slot 1 keeps "second".
    EXPECT_EQ(InfTableSet(&t, "a", "new"), 0);
    EXPECT_STREQ(t.slot[0]->value, "new");
    EXPECT_STREQ(t.slot[1]->value, "second");
    InfTableFree(&t);
}

TEST(InfTable, KeysAreLookedUpOnlyWhenTheyFitTheirBrackets) {
    InfTable t;
    InfTableClear(&t);
    const std::string k251(251, 'k');  // "[" + 251 + "]=v\n" is one 255-character piece
    std::string line = "[";
    line.append(k251).append("]=v\n");
    ASSERT_EQ(InfParseLine(&t, line.c_str()), 0);
    char v[256];
    EXPECT_EQ(InfTableGet(&t, k251.c_str(), v), 0);
    EXPECT_STREQ(v, "v");
    // 254 letters plus two brackets and the terminator come to 257 bytes, one more than a 256-byte
    // buffer holds.
    EXPECT_EQ(InfTableGet(&t, std::string(254, 'k').c_str(), v), -1);
    // The same limit for a key that brings its own brackets: 300 letters between them.
    std::string bracketed(302, 'k');
    bracketed.front() = '[';
    bracketed.back() = ']';
    EXPECT_EQ(InfTableGet(&t, bracketed.c_str(), v), -1);
    InfTableFree(&t);
}

// ---- The station information file ----

class StationInfo : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no files, faults or sync counts
    // carry over.
    StationFiles files;
};

TEST_F(StationInfo, SetRewritesEveryLineInTheStationFormat) {
    files.write(kVqs, "[currentproject] = P1 # active\n# note\n");
    EXPECT_EQ(get("currentproject"), "P1");
    EXPECT_EQ(get("[currentproject]"), "P1");
    // Taken as a baseline because the checks are about the difference: one sync for a successful
    // set, none for a failed one.
    const int syncs = files.board.sync_count();
    ASSERT_EQ(drvInfSet("currentproject", "P2"), 0);
    EXPECT_EQ(files.read(kVqs), "[currentproject]\t=\tP2\t# active\n# note\n");
    EXPECT_EQ(files.board.sync_count(), syncs + 1);
    EXPECT_EQ(get("currentproject"), "P2");
    EXPECT_EQ(files.entries("/usr/vqs"), std::vector<std::string>{"vqs.inf"});
}

TEST_F(StationInfo, SetDropsUnreadableLinesAndBlanksKeylessOnes) {
    files.write(kVqs,
                "[a] = b = c\n"
                "a = b\n"
                "\n"
                "# keep # this\n"
                "[main12nc]=1234\n"
                "[mainserial] = 77 # serial\r\n");
    // Neither candidate line counts: "[a] = b = c" is rejected, and "a = b" is stored with an
    // empty key.
    EXPECT_EQ(get("a"), "<fail>");
    ASSERT_EQ(drvInfSet("main12nc", "5678"), 0);
    // Six lines become five. The rejected first line is gone, and "a = b" comes back as a blank
    // line because it has neither key nor comment. An entry without a comment still gets the tab
    // after its value, and the CR of the last line is dropped.
    EXPECT_EQ(files.read(kVqs),
              "\n"
              "\n"
              "# keep # this\n"
              "[main12nc]\t=\t5678\t\n"
              "[mainserial]\t=\t77\t# serial\n");
}

TEST_F(StationInfo, FailedSetsLeaveTheFileByteForByte) {
    const std::string original = "[currentproject] = P1 # active\n[x]=y\n";
    // The longest value that fits beside this key and comment is 255 - 16 - 8 - 5 = 226
    // characters. The row with + 1 has 227, which makes a 256-character line.
    struct Case {
        std::string key;
        std::string value;
    } cases[] = {
        {"nokey", "P2"},                  // a set never adds a key
        {"currentproject", "P=2"},        // would be dropped at the next set
        {"currentproject", "P#2"},        // would be cut into a comment
        {"currentproject", "P2\n[y]=z"},  // would add an entry
        {"currentproject", "P2\r"},       // would be cut at the next read
        {"currentproject", std::string(256, 'v')},
        // key + value + comment + separators over 255 characters
        {"currentproject", std::string(255 - 16 - 8 - 5 + 1, 'v')},
        {std::string(254, 'k'), "v"},
    };
    for (const auto& c : cases) {
        // Restored for each row, so one case that wrongly wrote something cannot spoil the next.
        files.write(kVqs, original);
        const int syncs = files.board.sync_count();
        EXPECT_EQ(drvInfSet(c.key.c_str(), c.value.c_str()), -1) << c.value.substr(0, 20);
        EXPECT_EQ(files.read(kVqs), original) << c.value.substr(0, 20);
        EXPECT_EQ(files.board.sync_count(), syncs);
        EXPECT_EQ(files.entries("/usr/vqs"), std::vector<std::string>{"vqs.inf"});
    }
}

TEST_F(StationInfo, ALineThatJustFitsIsWrittenAndReadBack) {
    files.write(kVqs, "[currentproject] = P1 # active\n");
    // 16 (key) + 3 + value + 1 + 8 (comment) + 1 = 255 characters with the line feed
    const std::string value(255 - 16 - 8 - 5, 'v');
    ASSERT_EQ(drvInfSet("currentproject", value.c_str()), 0);
    EXPECT_EQ(files.read(kVqs).size(), 255u);
    EXPECT_EQ(get("currentproject"), value);
}

TEST_F(StationInfo, OnlyTheFirst1024EntriesAreSeenAndWrittenBack) {
    std::string text;
    for (int i = 0; i < 1030; ++i)
        text += "[k" + std::to_string(i) + "]=" + std::to_string(i) + "\n";
    files.write(kVqs, text);
    EXPECT_EQ(get("k1023"), "1023");
    EXPECT_EQ(get("k1024"), "<fail>");
    ASSERT_EQ(drvInfSet("k0", "zero"), 0);
    const std::string out = files.read(kVqs);
    // The set on k0 also shortens the file: entries 1024 to 1029 never reached the table, so they
    // are not written back.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1024);
    EXPECT_EQ(out.substr(0, 13), "[k0]\t=\tzero\t\n");
    EXPECT_NE(out.find("[k1023]\t=\t1023\t\n"), std::string::npos);
    EXPECT_EQ(out.find("[k1024]"), std::string::npos);
}

TEST_F(StationInfo, MissingFileFailsBothWays) {
    EXPECT_EQ(get("currentproject"), "<fail>");
    EXPECT_EQ(drvInfSet("currentproject", "P1"), -1);
    // A set does not create the file.
    EXPECT_FALSE(files.exists(kVqs));
}

TEST_F(StationInfo, RewriteKeepsTheFilesPermissions) {
    files.write(kVqs, "[a]=1\n");
    ::chmod(files.host(kVqs).c_str(), 0600);
    ASSERT_EQ(drvInfSet("a", "2"), 0);
    // The rewrite renames a new file over the old one, so the old mode has to be carried across;
    // otherwise the new file's own mode would show here.
    EXPECT_EQ(files.mode(kVqs), 0600u);
}

// Every step of the rewrite can fail: the file keeps its old content and no temporary
// file is left behind.
TEST_F(StationInfo, AFaultAtAnyStepOfTheRewriteLosesNothing) {
    const std::string original = "[currentproject] = P1\n";
    struct Case {
        const char* step;
        // A pointer to member, so one loop can arm a different error field of the board's faults
        // for each step.
        int sim::Faults::*fault;
    } cases[] = {
        {"write", &sim::Faults::write_errno},
        {"fsync", &sim::Faults::fsync_errno},
        {"rename", &sim::Faults::rename_errno},
    };
    for (const auto& c : cases) {
        files.write(kVqs, original);
        files.board.faults().*c.fault = EIO;
        const int syncs = files.board.sync_count();
        EXPECT_EQ(drvInfSet("currentproject", "P2"), -1) << c.step;
        EXPECT_EQ(files.read(kVqs), original) << c.step;
        EXPECT_EQ(files.entries("/usr/vqs"), std::vector<std::string>{"vqs.inf"}) << c.step;
        // The sync belongs to a completed replacement, so a failure at any of these steps must not
        // reach it.
        EXPECT_EQ(files.board.sync_count(), syncs) << c.step;
        // Disarmed by hand, since the fault would otherwise stay set and hide which step the next
        // row tests.
        files.board.faults().*c.fault = 0;
    }
    // With the faults cleared the same set succeeds, so the failed attempts left nothing that
    // blocks a later one.
    EXPECT_EQ(drvInfSet("currentproject", "P2"), 0);
    EXPECT_EQ(get("currentproject"), "P2");
}

TEST_F(StationInfo, ALeftoverTemporaryFileIsReplaced) {
    files.write(kVqs, "[a]=1\n");
    // A leftover is recognised by the dot, the file's name, a comma, six characters and ".tmp".
    // Its mode is made read-only below, which must not stop its removal.
    files.write("/usr/vqs/.vqs.inf,Q7x2Lm.tmp", "stale half-written content");
    ::chmod(files.host("/usr/vqs/.vqs.inf,Q7x2Lm.tmp").c_str(), 0400);
    // Files that merely look alike are not the writer's and stay.
    files.write("/usr/vqs/.vqs.inf.tmp", "a file of its own");
    // Five characters after the comma instead of six, so the name does not match.
    files.write("/usr/vqs/.vqs.inf,Q7x2L.tmp", "a file of its own");
    ASSERT_EQ(drvInfSet("a", "2"), 0);
    EXPECT_EQ(files.read(kVqs), "[a]\t=\t2\t\n");
    EXPECT_EQ(files.entries("/usr/vqs"),
              (std::vector<std::string>{".vqs.inf,Q7x2L.tmp", ".vqs.inf.tmp", "vqs.inf"}));
}

// A rewrite changes the set key's line and nothing else's meaning: a carriage return
// inside another line (of a file written with CR LF) reads back the same afterwards.
TEST_F(StationInfo, OtherLinesReadTheSameAfterARewrite) {
    // The CR before a line feed is part of the line end and is stripped; a CR further inside is
    // ordinary text. So "v1\rv2\r\n" reads as "v1\rv2".
    files.write(kVqs, "[k] = v1\rv2\r\n[b] = old\r\n# c1\rc2\r\n[e] = \r\n");
    char before[256];
    ASSERT_EQ(drvInfGet("k", before), 0);
    ASSERT_STREQ(before, "v1\rv2");
    ASSERT_EQ(drvInfSet("b", "new"), 0);
    EXPECT_EQ(get("k"), "v1\rv2");
    EXPECT_EQ(get("b"), "new");
    // A key with an empty value is found and gives an empty string, which differs from the
    // "<fail>" of a missing key.
    EXPECT_EQ(get("e"), "");
    // A second rewrite changes nothing more.
    const std::string once = files.read(kVqs);
    ASSERT_EQ(drvInfSet("b", "new"), 0);
    EXPECT_EQ(files.read(kVqs), once);
    EXPECT_NE(once.find("# c1\rc2"), std::string::npos);
}

// A file the station may not write is left as it is. The mode bits decide, so this holds
// for the superuser too, whom access(2) would let through.
TEST_F(StationInfo, AReadOnlyFileIsNotRewritten) {
    const std::string original = "[currentproject] = P1\n";
    files.write(kVqs, original);
    ASSERT_EQ(::chmod(files.host(kVqs).c_str(), 0444), 0);
    // Renaming over a file needs write permission on the directory, not on the file, so the rename
    // alone would not refuse this.
    EXPECT_EQ(drvInfSet("currentproject", "P2"), -1);
    EXPECT_EQ(files.read(kVqs), original);
    EXPECT_EQ(files.mode(kVqs), 0444u);
    EXPECT_EQ(files.entries("/usr/vqs"), std::vector<std::string>{"vqs.inf"});
    // Only the mode changes before the same set is tried again, which shows that the mode caused
    // the refusal.
    ASSERT_EQ(::chmod(files.host(kVqs).c_str(), 0644), 0);
    EXPECT_EQ(drvInfSet("currentproject", "P2"), 0);
    EXPECT_EQ(get("currentproject"), "P2");
}

// ---- Project information files ----

class ProjectInfo : public ::testing::Test {
protected:
    StationFiles files;
};

TEST_F(ProjectInfo, ReadsAndWritesTheProjectsInfFile) {
    files.write("/usr/projects/P1/P1.inf", "[remark] = first run # r\n");
    // Holds the same key under another extension, so a lookup that took just any file in the
    // directory could return "no".
    files.write("/usr/projects/P1/notes.txt", "[remark] = no\n");
    char v[256];
    ASSERT_EQ(drvProjectInfGet("P1", "remark", v), 0);
    EXPECT_STREQ(v, "first run");
    ASSERT_EQ(drvProjectInfSet("P1", "remark", "second"), 0);
    EXPECT_EQ(files.read("/usr/projects/P1/P1.inf"), "[remark]\t=\tsecond\t# r\n");
    EXPECT_EQ(drvProjectInfGet("P2", "remark", v), -1);
    EXPECT_EQ(drvProjectInfGet("P1", "absent", v), -1);
}

TEST_F(ProjectInfo, ProjectNamesStayInsideTheProjectTree) {
    // Bait for the names below: "../vqs" would lead to this file, and "" or "." would lead to the
    // one in the project tree itself.
    files.write("/usr/vqs/x.inf", "[remark] = outside\n");
    files.write("/usr/projects/a.inf", "[remark] = tree itself\n");
    char v[256];
    for (const char* name : {"../vqs", "", ".", "..", "P1/.."})
        EXPECT_EQ(drvProjectInfGet(name, "remark", v), -1) << name;
}

TEST_F(ProjectInfo, FindFileByExtensionTakesTheFirstListedExactMatch) {
    files.write("/usr/projects/P1/a.info", "");
    files.write("/usr/projects/P1/inf", "");
    files.write("/usr/projects/P1/b.x.inf", "");
    files.write("/usr/projects/P1/c.inf", "");
    std::string first;
    // Directory order is not specified, so either b.x.inf or c.inf may come first. The expected
    // name is found by walking the same directory rather than being fixed in the test.
    for (const auto& e : std::filesystem::directory_iterator(files.host("/usr/projects/P1"))) {
        const std::string n = e.path().filename().string();
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".inf") == 0) {
            first = n;
            break;
        }
    }
    char name[256];
    ASSERT_EQ(FindFileByExtension("/usr/projects/P1", ".inf", name), 0);
    EXPECT_EQ(std::string(name), first);
    // The extension is compared together with its dot, so the file named plain "inf" is no match.
    EXPECT_EQ(FindFileByExtension("/usr/projects/P1", "inf", name), -1);
    EXPECT_EQ(FindFileByExtension("/usr/projects/P1", ".bmp", name), -1);
    EXPECT_EQ(FindFileByExtension("/usr/projects/P9", ".inf", name), -1);
    // The path names a file, not a directory, and fails like the missing directory above.
    EXPECT_EQ(FindFileByExtension("/usr/projects/P1/c.inf", ".inf", name), -1);
    std::filesystem::create_directory_symlink(files.host("/usr/projects/P1"),
                                              files.host("/usr/projects/link"));
    // The link's target holds matching files, so the -1 shows that a symbolic link is not accepted
    // as the directory.
    EXPECT_EQ(FindFileByExtension("/usr/projects/link", ".inf", name), -1);
}

}  // namespace
