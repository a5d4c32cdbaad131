// stationctl's deploy, ls and rm against a station running in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/station_host.h"

// The project commands are built for the host only.
#ifdef STATIONCTL_PROJECTS
#include "tools/stationctl/projects.h"

namespace {

namespace fs = std::filesystem;
using hosttest::kTimeoutMs;
using hosttest::MemoryOut;

// Byte i is (i * 31 + seed) mod 256, so seed 1 gives 1, 32, 63 and so on. Two seeds below 256
// differ at every position, which makes files of equal size but different seed tell apart by
// content alone.
std::string pattern_bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// Fixture for the project commands: pc_ plays the PC and root() is the station's storage. Both
// last for a whole test, as does the record file in pc_, so a second deploy in the same test meets
// what the first one left on either side.
class Deploy : public hosttest::StationctlStation {
protected:
    void SetUp() override {
        StationctlStation::SetUp();
        fs::create_directories(root() / "usr/projects");
    }
    // A folder on the PC: its own file, two displays, and a folder inside a display.
    void make_folder() {
        pc_.write("P7/P7.inf", "[remark] = deployed\n");
        pc_.write("P7/pattern/red.bmp", pattern_bytes(20000, 1));
        pc_.write("P7/pattern/green.bmp", pattern_bytes(8188, 2));
        pc_.write("P7/pattern/blue.bmp", "b");
        // One level deeper than a display's own files, so a deploy skips it. That is why the tests
        // below count five files and not six.
        pc_.write("P7/pattern/deeper/ignored.bmp", "x");
        pc_.write("P7/second/one.bmp", pattern_bytes(100, 3));
    }
    std::string folder() { return pc_ / "P7"; }
    stationctl::DeployOptions options(const std::string& dir) {
        stationctl::DeployOptions o;
        o.dir = dir;
        o.station = socket0();
        // The record lies in the test's own folder: it carries over from one deploy to the next
        // within a test, but not into another test.
        o.record = pc_ / "record";
        o.timeout_ms = kTimeoutMs;
        return o;
    }
    // Every file below a folder, by relative path, with its content.
    static std::map<std::string, std::string> files_below(const std::string& dir) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            // Folders are not listed, so an empty folder on one side alone does not make two maps
            // differ.
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            out[fs::relative(e.path(), dir).string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    // Runs one deploy in a session of its own and hands back its exit status and both texts. The
    // texts are replaced, not appended to, so a test can pass the same two strings again and count
    // only the latest run.
    int deploy(const stationctl::DeployOptions& o, std::string& out_text, std::string& err_text) {
        MemoryOut out, err;
        // Stays -1 if the session never gets to run the deploy, so that does not pass for success.
        int status = -1;
        serve_session([&](stationctl::Session& session) {
            status = stationctl::run_deploy(session, o, out.file(), err.file());
        });
        out_text = out.text();
        err_text = err.text();
        return status;
    }
    // Lines (or pieces after a redrawn bar) that begin with `what`.
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The 'K' is the last character of the sequence ESC [ K that clears a line. In
        // "\r\033[Ksent a" the word counts as a beginning, while in "resent a" the letter before
        // it is an 'e' and it does not count.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            if (at == 0 || text[at - 1] == '\n' || text[at - 1] == 'K') ++n;
        return n;
    }
    testsupport::TempDir pc_;
};

// Walks one folder through four deploys: all new, nothing changed, one file resized and one lost,
// and forced. Each step relies on the files and the record left by the one before it, so their
// order matters.
TEST_F(Deploy, AFolderBecomesAProjectAndWhatIsHeldIsKept) {
    make_folder();
    std::string out, err;
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    auto expected = files_below(folder());
    // The skipped file is the one difference allowed between the two sides; names and contents of
    // the rest must match exactly.
    expected.erase("pattern/deeper/ignored.bmp");
    EXPECT_EQ(files_below(root() / "usr/projects/P7"), expected);
    EXPECT_EQ(count(out, "sent "), 5u) << out;
    EXPECT_NE(err.find("skipped pattern/deeper"), std::string::npos) << err;
    EXPECT_NE(out.find("made project P7"), std::string::npos);

    // Again: every file is held with its size; nothing is sent.
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    EXPECT_EQ(count(out, "sent "), 0u) << out;
    EXPECT_EQ(count(out, "kept "), 5u) << out;

    // A file of another size, and one the station lost, go again; --force sends all.
    pc_.write("P7/pattern/red.bmp", pattern_bytes(30000, 4));
    // The record still names this file with its right size and digest. It is sent again only
    // because the deploy also looks at what the station holds.
    fs::remove(root() / "usr/projects/P7/second/one.bmp");
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    // The resized picture and the lost file; the other three are kept.
    EXPECT_EQ(count(out, "sent "), 2u) << out;
    EXPECT_NE(out.find("sent pattern/red.bmp (30000 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("sent second/one.bmp"), std::string::npos) << out;
    EXPECT_EQ(root().read("usr/projects/P7/pattern/red.bmp"), pattern_bytes(30000, 4));
    auto o = options(folder());
    // Nothing has changed since the last deploy, so without force this would send none.
    o.force = true;
    ASSERT_EQ(deploy(o, out, err), stationctl::kExitOk) << out << err;
    EXPECT_EQ(count(out, "sent "), 5u) << out;
}

// The size alone cannot show this change: the station holds 20000 bytes and the PC offers 20000
// bytes. The recorded digest is what gives it away.
TEST_F(Deploy, AFileChangedAtTheSameSizeIsSentAgain) {
    make_folder();
    std::string out, err;
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    // Another picture of the same size under the same name, as `cp green.bmp red.bmp` of
    // two pictures of one panel makes.
    const std::string changed = pattern_bytes(20000, 9);
    pc_.write("P7/pattern/red.bmp", changed);
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    EXPECT_EQ(count(out, "sent "), 1u) << out;
    EXPECT_NE(out.find("sent pattern/red.bmp (20000 bytes"), std::string::npos) << out;
    EXPECT_EQ(count(out, "kept "), 4u) << out;
    EXPECT_EQ(root().read("usr/projects/P7/pattern/red.bmp"), changed);
    // The second deploy must have put the new digest into the record, or the picture would be sent
    // here once more.
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    EXPECT_EQ(count(out, "kept "), 5u) << out;
}

// Cuts the digest from each line of a real record and deploys again. A matching size without a
// digest is not enough to keep a file, so all five are sent once, and that deploy records the
// digests that let the next one keep them.
TEST_F(Deploy, ARecordWithoutDigestsSendsEveryFileOnceMore) {
    make_folder();
    std::string out, err;
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    // The record as an earlier stationctl wrote it: each line ends with the size.
    std::istringstream lines(pc_.read("record"));
    std::string older;
    size_t digests = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("\tsha256:");
        if (at != std::string::npos) {
            // The field is a tab, the 7 characters of "sha256:" and 64 hex digits, 72 in all, and
            // it must be the last on its line because the resize below cuts everything from the
            // tab on.
            EXPECT_EQ(line.size() - at, 1 + 7 + 64u) << line;
            line.resize(at);
            ++digests;
        }
        // getline took the line end away, so it is put back.
        older += line + "\n";
    }
    // Guards the test itself: had no digest been found, the record would go back unchanged and the
    // test would prove nothing.
    EXPECT_EQ(digests, 5u);
    pc_.write("record", older);
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    EXPECT_EQ(count(out, "sent "), 5u) << out;
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << out << err;
    EXPECT_EQ(count(out, "kept "), 5u) << out;
}

// Covers a linked file beside the project's own file, a linked file inside a display and a linked
// folder. Each is refused with its name and target, then deployed with follow_links set.
TEST_F(Deploy, SymbolicLinksAreRefusedUnlessFollowed) {
    testsupport::TempDir outside;
    outside.write("secret.key", "PRIVATE KEY");
    outside.write("pictures/far.bmp", "far");
    struct Case {
        const char* link;  // in the folder
        std::string target;
        const char* arrives;  // on the station, with --follow-links
    };
    const Case cases[] = {
        {"P8/id.key", outside / "secret.key", "id.key"},
        {"P8/pattern/key.bmp", outside / "secret.key", "pattern/key.bmp"},
        {"P8/elsewhere", outside / "pictures", "elsewhere/far.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Both sides start afresh for each link, so the refusal below can be checked by the
        // project's absence. Removing the folder removes the link in it, not what the link points
        // to.
        fs::remove_all(pc_ / "P8");
        fs::remove_all(root() / "usr/projects/P8");
        pc_.write("P8/pattern/fine.bmp", "f");
        fs::create_symlink(c.target, pc_ / c.link);
        std::string out, err;
        EXPECT_EQ(deploy(options(pc_ / "P8"), out, err), stationctl::kExitUsage);
        // Drops the leading "P8/", since the message names a file relative to the folder:
        // "P8/id.key" becomes "id.key".
        const std::string named = std::string(c.link).substr(3);
        EXPECT_NE(err.find("cannot deploy " + named + ": a symbolic link (to " + c.target + ")"),
                  std::string::npos)
            << err;
        // The good picture in the folder did not travel either: one link refuses the whole deploy
        // before the project is made.
        EXPECT_FALSE(fs::exists(root() / "usr/projects/P8"));

        auto o = options(pc_ / "P8");
        o.follow_links = true;
        ASSERT_EQ(deploy(o, out, err), stationctl::kExitOk) << out << err;
        // A followed folder keeps the link's name, not the target's: far.bmp from pictures arrives
        // under elsewhere.
        EXPECT_TRUE(root().exists(std::string("usr/projects/P8/") + c.arrives));
        EXPECT_TRUE(root().exists("usr/projects/P8/pattern/fine.bmp"));
    }
}

TEST_F(Deploy, AnotherNameAndAProgressBar) {
    make_folder();
    // The slash at the end must not upset how the folder is read.
    auto o = options(folder() + "/");
    // Takes the place of the folder's own name, so no P7 may appear on the station.
    o.project = "Other";
    o.progress_bar = true;
    std::string out, err;
    ASSERT_EQ(deploy(o, out, err), stationctl::kExitOk) << out << err;
    EXPECT_TRUE(fs::is_directory(root() / "usr/projects/Other/pattern"));
    EXPECT_FALSE(fs::exists(root() / "usr/projects/P7"));
    // The bar is drawn in place and cleared before each file's line.
    EXPECT_NE(out.find("\r\033[K["), std::string::npos);
    EXPECT_NE(out.find("B/s"), std::string::npos);
    EXPECT_NE(out.find(" left "), std::string::npos);
    // These lines follow a cleared bar, so they are found through the 'K' rule in count.
    EXPECT_EQ(count(out, "sent "), 5u);
}

// Each path breaks one rule: a blank, an empty file, a comma, a display folder called "none", and
// a name of 78 characters where 63 fit. The folder holds a good picture as well, so a deploy that
// checked file by file while sending would leave a project behind.
TEST_F(Deploy, AFolderThatCannotTravelIsRefusedBeforeAnythingIsMade) {
    const char* bad[] = {"P8/with blank.bmp", "P8/pattern/empty.bmp", "P8/pattern/a,b.bmp",
                         "P8/none/x.bmp",
                         "P8/pattern/a_name_much_longer_than_the_sixty_three_characters_a_string_"
                         "argument_holds.bmp"};
    for (const char* path : bad) {
        SCOPED_TRACE(path);
        fs::remove_all(pc_ / "P8");
        pc_.write("P8/pattern/fine.bmp", "f");
        // Only the path with "empty" in it gets no content. The others get one byte, so they can
        // fail for their names alone.
        pc_.write(path, std::string(path).find("empty") != std::string::npos ? "" : "x");
        std::string out, err;
        EXPECT_EQ(deploy(options(pc_ / "P8"), out, err), stationctl::kExitUsage);
        EXPECT_NE(err.find("cannot deploy"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(root() / "usr/projects/P8"));
    }
    std::string out, err;
    // A folder that does not exist ends with the same usage status.
    EXPECT_EQ(deploy(options(pc_ / "missing"), out, err), stationctl::kExitUsage);
}

TEST_F(Deploy, AFileThatDoesNotArriveFailsTheDeploy) {
    make_folder();
    board().faults().write_errno = ENOSPC;  // the station's storage is full
    std::string out, err;
    // The station does answer, but with a refusal, and the deploy as a whole still ends with
    // kExitNoAnswer.
    EXPECT_EQ(deploy(options(folder()), out, err), stationctl::kExitNoAnswer);
    EXPECT_NE(err.find("the station answered \"wrong parameter\""), std::string::npos) << err;
    EXPECT_NE(err.find("is not on the station"), std::string::npos) << err;
    EXPECT_NE(out.find("FAILED pattern/red.bmp"), std::string::npos) << out;
    board().faults().write_errno = 0;
    // Nothing failed was recorded as held: the next deploy sends it all.
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << err;
    EXPECT_EQ(count(out, "sent "), 5u) << out;
}

// Runs a list of ls and rm steps on one deployed project. Each step sees what the earlier ones
// removed, so inserting or moving a step changes what the later ones must print.
TEST_F(Deploy, LsAndRm) {
    make_folder();
    std::string out, err;
    ASSERT_EQ(deploy(options(folder()), out, err), stationctl::kExitOk) << err;
    // A project without files must be listed and removable too.
    fs::create_directories(root() / "usr/projects/Empty");

    struct Step {
        std::function<int(stationctl::Session&, FILE*, FILE*)> run;
        int status;
        std::vector<std::string> lines;  // what is printed, in any order
    };
    auto ls = [](std::string p) {
        // The name is captured by value because the returned function runs long after this call
        // has ended.
        return [p](stationctl::Session& s, FILE* o, FILE* e) {
            return stationctl::run_ls(s, p, kTimeoutMs, o, e);
        };
    };
    auto rm = [](std::string t) {
        return [t](stationctl::Session& s, FILE* o, FILE* e) {
            return stationctl::run_rm(s, t, kTimeoutMs, o, e);
        };
    };
    // The total is compared with du because disk usage depends on the file system. It is measured
    // before the steps run, since they delete files, so only the first listing of P7 can use it.
    // The / binds tighter than the +, so the path is joined first and then quoted.
    FILE* du = ::popen(("du -skl '" + root() / "usr/projects/P7'").c_str(), "r");
    ASSERT_NE(du, nullptr);
    unsigned long long kb = 0;
    ASSERT_EQ(std::fscanf(du, "%llu", &kb), 1);
    ::pclose(du);
    // In an rm path "none" stands where a display would, for a file of the project itself.
    // Removing "second" twice shows that the second attempt is refused with status 1, and four
    // path parts are a usage error that prints nothing.
    const Step steps[] = {
        {ls(""), 0, {"Empty", "P7"}},
        {ls("P7"),
         0,
         {"P7.inf", "pattern/red.bmp", "pattern/green.bmp", "pattern/blue.bmp", "second/one.bmp",
          "total " + std::to_string(kb) + " kB"}},
        {ls("P9"), 1, {}},
        {rm("P7/pattern/red.bmp"), 0, {"done"}},
        {rm("P7/none/P7.inf"), 0, {"done"}},
        {rm("P7/second"), 0, {"done"}},
        {rm("P7/second"), 1, {"wrong parameter"}},
        {ls("P7"), 0, {"pattern/green.bmp", "pattern/blue.bmp", ""}},
        {rm("Empty"), 0, {"done"}},
        {rm("a/b/c/d"), stationctl::kExitUsage, {}},
        {ls(""), 0, {"P7"}},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        MemoryOut o, e;
        int status = -1;
        // Each step gets a new session, so only the station's files carry over.
        serve_session(
            [&](stationctl::Session& session) { status = s.run(session, o.file(), e.file()); });
        EXPECT_EQ(status, s.status) << e.text();
        std::vector<std::string> printed;
        std::istringstream in(o.text());
        for (std::string line; std::getline(in, line);) printed.push_back(line);
        std::vector<std::string> want = s.lines;
        // A "" entry stands for the total line, whatever its figure.
        want.erase(std::remove(want.begin(), want.end(), ""), want.end());
        // A shorter list means there was a "" entry. In the second listing of P7 three wanted
        // lines become two, so the last printed line must begin with "total " and is taken off
        // before comparing. This has to come before the sort, which would move it.
        if (want.size() != s.lines.size()) {
            ASSERT_FALSE(printed.empty());
            EXPECT_EQ(printed.back().rfind("total ", 0), 0u);
            printed.pop_back();
        }
        // The order of the listing is not promised, so both sides are sorted.
        std::sort(printed.begin(), printed.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(printed, want);
    }
    EXPECT_FALSE(fs::exists(root() / "usr/projects/P7/second"));
    EXPECT_FALSE(fs::exists(root() / "usr/projects/P7/P7.inf"));
}

// The record file as stationctl reads it: each line's size is read from its own field,
// lines without a station, project and name are left out, the last line of a name wins.
TEST(DeployRecordFile, ReadsEachLineOnItsOwn) {
    const std::string digest = "sha256:" + std::string(64, 'a');
    struct Case {
        const char* name;
        std::string file;
        // An empty entry means that the record knows no such name, which differs from a recorded
        // size of 0.
        std::vector<std::optional<uint64_t>> sizes;  // of s/P/f, s/P/g and s/P/h
        std::string saved;
    };
    // In the second case the empty size reads as 0, the " 42" line has no tabs and is dropped, and
    // "+3" without a line end reads as 3. In the third, 2 replaces 1 and its carriage return is
    // gone on saving. In the last, the lone digest is dropped, f is not found as a name, and the
    // other line is saved with 0 where f stood.
    const std::vector<Case> cases = {
        {"SizesAndADigest", "s\tP\tf\t12\t" + digest + "\ns\tP\tg\t7\n", {12, 7, {}},
         "s\tP\tf\t12\t" + digest + "\ns\tP\tg\t7\n"},
        {"AnEmptySizeDoesNotReadTheNextLine", "s\tP\tf\t\n 42\ns\tP\tg\t+3", {0, 3, {}},
         "s\tP\tf\t0\ns\tP\tg\t3\n"},
        {"TheLastLineOfANameWins", "s\tP\th\t1\ns\tP\th\t2\r\nno tab\n\n", {{}, {}, 2},
         "s\tP\th\t2\n"},
        {"ADigestWithoutSize", digest + "\ns\tP\tf\t" + digest + "\n", {{}, {}, {}},
         "s\tP\t0\t" + digest + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        dir.write("deployed", c.file);
        stationctl::DeployRecord record(dir / "deployed");
        record.load();
        std::vector<std::optional<uint64_t>> sizes;
        for (const char* file : {"f", "g", "h"}) {
            const auto sent = record.sent("s", "P", file);
            sizes.push_back(sent ? std::optional<uint64_t>(sent->size) : std::nullopt);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(record.text(), c.saved);
        ASSERT_TRUE(record.save());
        // Saving must write the same text that text() gave, and leave no deployed.new beside it.
        EXPECT_EQ(dir.read("deployed"), c.saved);
        EXPECT_FALSE(fs::exists(dir / "deployed.new"));
    }
}

// Loading from a path whose folders do not exist is no error, and save makes those folders.
TEST(DeployRecordFile, AMissingFileIsAnEmptyRecordAndSavingMakesIt) {
    testsupport::TempDir dir;
    stationctl::DeployRecord record(dir / "state/stationctl/deployed");
    record.load();
    EXPECT_EQ(record.text(), "");
    record.set("s", "P", "pattern/p1.bmp", {5, "sha256:" + std::string(64, 'b')});
    ASSERT_TRUE(record.save());
    // A second object reads the file back, so the check rests on what was written and not on the
    // first object's memory.
    stationctl::DeployRecord again(dir / "state/stationctl/deployed");
    again.load();
    const auto sent = again.sent("s", "P", "pattern/p1.bmp");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size, 5u);
    EXPECT_EQ(sent->digest, "sha256:" + std::string(64, 'b'));
}

#ifdef STATIONCTL_PATH
// The same deploy through the real program, which parses its own arguments. The station lives in
// this process, so the Wait(1) in idle is there to let it run while the program waits for its
// answers.
TEST_F(Deploy, TheProgramDeploysAndLists) {
    make_folder();
    const testsupport::Program p =
        testsupport::run_stationctl({"-s", socket0(), "--data-socket", root() / "usb1.sock", "deploy",
                                  folder(), "--as", "Prog", "--record", pc_ / "record"},
                                 [](pid_t) { Wait(1); });
    EXPECT_EQ(p.status, 0) << p.output << p.error;
    // Not a terminal: one plain line per file, no bar.
    EXPECT_EQ(count(p.output, "sent "), 5u) << p.output;
    EXPECT_EQ(p.output.find('\r'), std::string::npos);
    auto expected = files_below(folder());
    expected.erase("pattern/deeper/ignored.bmp");
    EXPECT_EQ(files_below(root() / "usr/projects/Prog"), expected);
    const testsupport::Program ls = testsupport::run_stationctl({"-s", socket0(), "ls"}, [](pid_t) { Wait(1); });
    EXPECT_EQ(ls.status, 0);
    // The whole listing is compared, so nothing but the project may be printed.
    EXPECT_EQ(ls.output, "Prog\n");
}
#endif

}  // namespace
#endif
