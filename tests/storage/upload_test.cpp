/*
 * Exercises drvAddProjectFile, which receives a file over a simulated USB endpoint and stores it
 * below the projects directory. blocks_for builds the host's stream, the endpoint model delivers
 * it at once or on a schedule, and the tests compare the stored file, its mode, the directory
 * entries, the stderr message and the bytes still pending. Two rules run through them: a failed
 * upload leaves the old target and no stray file, and an upload takes no bytes that belong to the
 * next one. Cases that share an endpoint drain it between uploads, or the leftovers would be read
 * as the next stream.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drv/drv.h"
#include "storage/project_tree.h"
#include "storage/upload.h"
#include "tests/support/station_test.h"

namespace {

namespace fs = std::filesystem;

// Nanoseconds in a millisecond; station time is counted in nanoseconds.
constexpr uint64_t kMs = 1000000;

// The host's side of an upload: the file in 8192-byte blocks, the first starting with
// the declared length big-endian; the unused tail of the last block is filler.
std::string blocks_for(const std::string& content, uint32_t declared) {
    // The declared length is passed apart from the content so that a test can announce a length
    // that does not match. 0x80000003 goes out as the bytes 80 00 00 03.
    std::string stream;
    stream.push_back(static_cast<char>(declared >> 24));
    stream.push_back(static_cast<char>(declared >> 16));
    stream.push_back(static_cast<char>(declared >> 8));
    stream.push_back(static_cast<char>(declared));
    stream += content;
    // Rounds up to whole blocks, the four length bytes included: 8188 bytes of content make 8192
    // and fit one block, 8189 make 8193 and need two.
    const size_t blocks = (stream.size() + kUploadBlockSize - 1) / kUploadBlockSize;
    stream.resize(std::max<size_t>(blocks, 1) * kUploadBlockSize, 'X');
    return stream;
}
std::string blocks_for(const std::string& content) {
    return blocks_for(content, static_cast<uint32_t>(content.size()));
}

// Makes content in which a lost, repeated or swapped block shows. The i * 7 part repeats every 256
// bytes, so i / 251 is added to make blocks differ: byte 0 is 0 and byte 8192 is 32.
std::string file_of(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// The exact stderr line of a failed upload: the step that failed and the system's text for the
// error. Comparing the whole text also proves that nothing else was printed.
std::string message(const char* step, int err) {
    return std::string("drvAddProjectFile()...") + step + ": " + std::strerror(err) + "\n";
}

// Adds an existing display directory to the station fixture, along with helpers that take station
// paths such as "/usr/projects/P1".
class Upload : public testsupport::StationTest {
protected:
    void SetUp() override {
        // The base class goes first, since it creates the board and brings up the devices that the
        // uploads use.
        StationTest::SetUp();
        // An upload does not create missing parent directories, so the target's directory has to
        // exist beforehand.
        fs::create_directories(host("/usr/projects/P1/pattern"));
    }
    std::string host(const std::string& station) { return root().path() + station; }
    std::string read(const std::string& station) { return root().read(station.substr(1)); }
    std::vector<std::string> entries(const std::string& station) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(host(station)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    mode_t mode(const std::string& station) {
        return static_cast<mode_t>(fs::status(host(station)).permissions());
    }
    sim::UsbEndpointModel& usb1() { return hw().usb1; }
};

TEST_F(Upload, ReadsExactlyTheBlocksOfTheDeclaredLength) {
    const std::string next_transfer(kUploadBlockSize, 'N');
    // The first block has room for 8188 bytes of content after the length, each further one for
    // 8192. The sizes lie on and just past those limits; 20000 bytes make 20004 with the length
    // and take three blocks.
    struct Case {
        size_t size;
        size_t blocks;
    } cases[] = {{1, 1}, {8188, 1}, {8189, 2}, {20000, 3}, {8188 + 8192, 2}, {8188 + 8193, 3}};
    for (const auto& c : cases) {
        const std::string content = file_of(c.size);
        const std::string stream = blocks_for(content);
        ASSERT_EQ(stream.size(), c.blocks * kUploadBlockSize) << c.size;
        usb1().host_send(stream);
        // A block of another transfer waits right behind the upload, so reading too far would show
        // as a lower pending count.
        usb1().host_send(next_transfer);
        const int syncs = board().sync_count();
        ASSERT_EQ(drvAddProjectFile("P1/pattern/f.bin"), 0) << c.size;
        EXPECT_EQ(read("/usr/projects/P1/pattern/f.bin"), content) << c.size;
        EXPECT_EQ(usb1().pending(), kUploadBlockSize) << c.size;  // the next one is untouched
        // A successful upload syncs the board exactly once.
        EXPECT_EQ(board().sync_count(), syncs + 1);
        // A single entry proves that no temporary file is left, also from the second case on, when
        // f.bin is replaced.
        EXPECT_EQ(entries("/usr/projects/P1/pattern"), std::vector<std::string>{"f.bin"});
        // Removes the untouched block, which would otherwise be taken for the start of the next
        // case's stream.
        while (usb1().pending()) {
            char sink[64];
            drvUSBRecv(1, sink, sizeof sink);
        }
    }
}

TEST_F(Upload, WaitsForTheRestOfABlockThatArrivesInPieces) {
    const std::string content = file_of(20000);
    const std::string stream = blocks_for(content);
    // A slow host: 1000-byte pieces, one every 100 ms, with a 4-second pause in the middle.
    uint64_t t = now_ns();
    // The stream is 24576 bytes long and makes 25 pieces. They do not line up with the blocks: the
    // first block ends at 8192, inside the ninth piece. The long pause before offset 9000
    // therefore falls within the second block.
    for (size_t at = 0; at < stream.size(); at += 1000) {
        t += (at == 9000 ? 4000 : 100) * kMs;
        usb1().host_send_at(t, stream.substr(at, 1000));
    }
    ASSERT_EQ(drvAddProjectFile("P1/pattern/slow.bmp"), 0);
    EXPECT_EQ(read("/usr/projects/P1/pattern/slow.bmp"), content);
    // The last piece starts at offset 24000, past the content's end at 20004, and holds only
    // filler. The call still has to wait for it, because blocks are read whole.
    EXPECT_GE(now_ns(), t);
}

TEST_F(Upload, AHostThatStopsMidFileIsGivenUp) {
    root().write("usr/projects/P1/pattern/f.bin", "previous");
    const std::string stream = blocks_for(file_of(20000));
    // Two full blocks and 100 bytes of the third arrive, so the host falls silent in the middle of
    // a block.
    usb1().host_send(stream.substr(0, 2 * kUploadBlockSize + 100));
    const uint64_t start = now_ns();
    testsupport::CaptureOutput err(stderr);
    EXPECT_EQ(drvAddProjectFile("P1/pattern/f.bin"), -1);
    const uint64_t waited = now_ns() - start;
    // All the data is there from the start, so the time spent in the call is in effect the stall
    // limit. The upper bound allows one more second of station time.
    EXPECT_GE(waited, uint64_t{kUploadStallMs} * kMs);
    EXPECT_LT(waited, uint64_t{kUploadStallMs + 1000} * kMs);
    EXPECT_EQ(err.text(), message("usb recv", ETIMEDOUT));
    // The old file is still complete, although two blocks of the new one had been received.
    EXPECT_EQ(read("/usr/projects/P1/pattern/f.bin"), "previous");
    EXPECT_EQ(entries("/usr/projects/P1/pattern"), std::vector<std::string>{"f.bin"});
}

TEST_F(Upload, VqsFilesBecomeExecutableOthersKeepTheirMode) {
    // Fixes the process-wide mask, on which the mode of a new file depends: 0644 here, or 0744
    // with the owner's execute bit added.
    const mode_t mask = ::umask(022);
    struct Case {
        const char* path;
        // The last case shows that ".vqs" need not end the name: "x.vqsa" becomes executable too.
        mode_t mode;
    } cases[] = {{"P1/pattern/tool.vqs", 0744}, {"P1/pattern/red.bmp", 0644}, {"P1/x.vqsa", 0744}};
    for (const auto& c : cases) {
        usb1().host_send(blocks_for("data"));
        ASSERT_EQ(drvAddProjectFile(c.path), 0) << c.path;
        EXPECT_EQ(mode(std::string("/usr/projects/") + c.path), c.mode) << c.path;
    }
    ::chmod(host("/usr/projects/P1/pattern/red.bmp").c_str(), 0600);
    // A replaced file keeps its own mode: the 0600 set above survives, although a new file would
    // get 0644.
    usb1().host_send(blocks_for("again"));
    ASSERT_EQ(drvAddProjectFile("P1/pattern/red.bmp"), 0);
    EXPECT_EQ(mode("/usr/projects/P1/pattern/red.bmp"), 0600u);
    ::umask(mask);
}

// Every way an upload can fail leaves the target as it was and no temporary file.
TEST_F(Upload, AFailedUploadLeavesTheTargetAsItWas) {
    struct Case {
        const char* name;
        std::string stream;
        // Points to the field of the board's faults that makes one system call fail. It is null
        // where the stream itself is at fault.
        int sim::Faults::*fault;
        // The step named in the message: a declared length of 0 is reported at "fwrite", one with
        // bit 31 set at "length".
        const char* step;
        int err;
        bool reads_stream;
    } cases[] = {
        {"declared length 0", blocks_for("", 0), nullptr, "fwrite", EINVAL, true},
        {"declared length with bit 31", blocks_for("abc", 0x80000003u), nullptr, "length", EFBIG,
         true},
        {"write fails", blocks_for(file_of(9000)), &sim::Faults::write_errno, "fwrite", ENOSPC,
         true},
        {"fsync fails", blocks_for(file_of(9000)), &sim::Faults::fsync_errno, "fsync", EIO, true},
        {"rename fails", blocks_for(file_of(9000)), &sim::Faults::rename_errno, "rename", EIO,
         true},
    };
    for (bool existing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", existing target" : ", new target"));
            // Clears what the previous case left; removing a file that does not exist is no error
            // here.
            fs::remove(host("/usr/projects/P1/pattern/f.bin"));
            if (existing) root().write("usr/projects/P1/pattern/f.bin", "previous");
            usb1().host_send(c.stream);
            // The fault is active only around the upload and cleared before the next case, which
            // has to fail for its own reason.
            if (c.fault) board().faults().*c.fault = c.err;
            const int syncs = board().sync_count();
            {
                testsupport::CaptureOutput err(stderr);
                EXPECT_EQ(drvAddProjectFile("P1/pattern/f.bin"), -1);
                EXPECT_EQ(err.text(), message(c.step, c.err));
            }
            if (c.fault) board().faults().*c.fault = 0;
            // A failed upload must not reach the sync of the board.
            EXPECT_EQ(board().sync_count(), syncs);
            if (existing) {
                EXPECT_EQ(read("/usr/projects/P1/pattern/f.bin"), "previous");
                EXPECT_EQ(entries("/usr/projects/P1/pattern"), std::vector<std::string>{"f.bin"});
            } else {
                EXPECT_TRUE(entries("/usr/projects/P1/pattern").empty());
            }
            while (usb1().pending()) {
                char sink[64];
                drvUSBRecv(1, sink, sizeof sink);
            }
        }
    }
}

TEST_F(Upload, ATargetThatCannotBeCreatedIsReportedBeforeTheStreamIsRead) {
    root().write("usr/projects/P1/pattern/red.bmp", "keep");
    // Each kind of unusable target has its own error: a missing parent ENOENT, a directory EISDIR,
    // a ".." component or a leading slash EINVAL.
    struct Case {
        const char* path;
        int err;
    } cases[] = {{"P1/missing/f.bin", ENOENT},
                 {"P1/pattern", EISDIR},
                 // Paths from the host never leave the projects directory.
                 {"P1/../../vqs/vqs.inf", EINVAL},
                 {"/P1/pattern/f.bin", EINVAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        usb1().host_send(blocks_for("abc"));
        {
            testsupport::CaptureOutput err(stderr);
            EXPECT_EQ(drvAddProjectFile(c.path), -1);
            EXPECT_EQ(err.text(), message("fopen", c.err));
        }
        // The whole block is still pending, so the target was rejected before the first read.
        EXPECT_EQ(usb1().pending(), kUploadBlockSize);
        EXPECT_EQ(entries("/usr/projects/P1"), std::vector<std::string>{"pattern"});
        EXPECT_EQ(entries("/usr/projects/P1/pattern"), std::vector<std::string>{"red.bmp"});
        while (usb1().pending()) {
            char sink[64];
            drvUSBRecv(1, sink, sizeof sink);
        }
    }
}

TEST_F(Upload, AFailingEndpointReadEndsTheUpload) {
    // Closes the USB endpoints, so that the first read fails with EBADF. The target can still be
    // created, which is why the message names the read and not fopen.
    drvUSBDeinit();
    testsupport::CaptureOutput err(stderr);
    EXPECT_EQ(drvAddProjectFile("P1/pattern/f.bin"), -1);
    EXPECT_EQ(err.text(), message("usb recv", EBADF));
    EXPECT_TRUE(entries("/usr/projects/P1/pattern").empty());
}

}  // namespace

namespace {

// The temporary file of an upload never collides with a file of the project: one named as
// an older station named its temporary files stays, and a directory of that name does not
// block the upload.
TEST_F(Upload, TheTemporaryFileNeverMeetsAFileOfTheProject) {
    root().write("usr/projects/P1/pattern/.t.bmp.tmp", "a file of the project");
    // A directory in place of the hidden name would make an attempt to create a file there fail.
    fs::create_directories(host("/usr/projects/P1/pattern/.u.bmp.tmp"));
    for (const char* name : {"t.bmp", "u.bmp"}) {
        SCOPED_TRACE(name);
        const std::string content = file_of(9000);
        usb1().host_send(blocks_for(content));
        ASSERT_EQ(drvAddProjectFile((std::string("P1/pattern/") + name).c_str()), 0);
        EXPECT_EQ(read(std::string("/usr/projects/P1/pattern/") + name), content);
    }
    EXPECT_EQ(read("/usr/projects/P1/pattern/.t.bmp.tmp"), "a file of the project");
    EXPECT_TRUE(fs::is_directory(host("/usr/projects/P1/pattern/.u.bmp.tmp")));
    // The list is sorted and complete: the two hidden entries made by the test, the two uploads
    // and nothing else.
    EXPECT_EQ(entries("/usr/projects/P1/pattern"),
              (std::vector<std::string>{".t.bmp.tmp", ".u.bmp.tmp", "t.bmp", "u.bmp"}));
}

// Targets that cannot be stored fail at once with the fopen message and leave the stream
// unread: a name too long for the file system, a path through a link to a folder outside
// the tree, a file the station may not write.
TEST_F(Upload, ATargetThatCannotBeStoredFailsBeforeTheStreamIsRead) {
    testsupport::TempDir outside;
    outside.write("victim/keep.bmp", "keep");
    fs::create_directory_symlink(outside.path(), host("/usr/projects/P1/linkdir"));
    root().write("usr/projects/P1/pattern/locked.bmp", "locked");
    ::chmod(host("/usr/projects/P1/pattern/locked.bmp").c_str(), 0444);
    // The name of 260 characters exceeds the usual limit of 255 for one component. An empty path
    // names the projects directory itself and so fails as a directory.
    struct Case {
        std::string path;
        int err;
    } cases[] = {{"P1/pattern/" + std::string(260, 'n'), ENAMETOOLONG},
                 {"P1/linkdir/new.bmp", ENOTDIR},
                 {"P1/linkdir/victim/keep.bmp", ENOTDIR},
                 {"P1/pattern/locked.bmp", EACCES},
                 {"", EISDIR}};
    for (const auto& c : cases) {
        // Shortens the very long name in failure messages.
        SCOPED_TRACE(c.path.substr(0, 40));
        usb1().host_send(blocks_for(file_of(20000)));
        {
            testsupport::CaptureOutput err(stderr);
            EXPECT_EQ(drvAddProjectFile(c.path.c_str()), -1);
            EXPECT_EQ(err.text(), message("fopen", c.err));
        }
        // 20000 bytes and the length take three blocks, and all three must still be waiting.
        EXPECT_EQ(usb1().pending(), 3 * kUploadBlockSize);
        while (usb1().pending()) {
            char sink[64];
            drvUSBRecv(1, sink, sizeof sink);
        }
    }
    EXPECT_EQ(outside.read("victim/keep.bmp"), "keep");
    EXPECT_FALSE(outside.exists("new.bmp"));
    EXPECT_EQ(read("/usr/projects/P1/pattern/locked.bmp"), "locked");
    EXPECT_EQ(entries("/usr/projects/P1/pattern"), std::vector<std::string>{"locked.bmp"});
}

// A link as the last component is replaced by the file, never written through.
TEST_F(Upload, ALinkAsTheTargetIsReplacedNotWrittenThrough) {
    testsupport::TempDir outside;
    outside.write("keep.bmp", "keep");
    fs::create_symlink(outside / "keep.bmp", host("/usr/projects/P1/pattern/l.bmp"));
    usb1().host_send(blocks_for("new"));
    ASSERT_EQ(drvAddProjectFile("P1/pattern/l.bmp"), 0);
    EXPECT_FALSE(fs::is_symlink(host("/usr/projects/P1/pattern/l.bmp")));
    EXPECT_EQ(read("/usr/projects/P1/pattern/l.bmp"), "new");
    // Writing through the link would have changed this file; it keeps its content while the link's
    // place is taken by a regular file.
    EXPECT_EQ(outside.read("keep.bmp"), "keep");
}

}  // namespace

namespace {

// A write that fails part way still reads the rest of the declared length: the next
// upload's blocks are its own.
TEST_F(Upload, AFailedWriteKeepsTheStreamInStep) {
    // The second upload takes two blocks (9004 bytes with the length) and follows directly behind
    // the three blocks of the first.
    const std::string next = file_of(9000);
    usb1().host_send(blocks_for(file_of(20000)));
    usb1().host_send(blocks_for(next));
    board().faults().write_errno = ENOSPC;
    {
        testsupport::CaptureOutput err(stderr);
        EXPECT_EQ(drvAddProjectFile("P1/pattern/f.bin"), -1);
        EXPECT_EQ(err.text(), message("fwrite", ENOSPC));
    }
    board().faults().write_errno = 0;
    // Of the five blocks queued, the failed upload took its own three. Had it stopped at the
    // failed write, the next upload would read file content as its length.
    EXPECT_EQ(usb1().pending(), 2 * kUploadBlockSize);
    ASSERT_EQ(drvAddProjectFile("P1/pattern/g.bin"), 0);
    EXPECT_EQ(read("/usr/projects/P1/pattern/g.bin"), next);
    EXPECT_EQ(entries("/usr/projects/P1/pattern"), std::vector<std::string>{"g.bin"});
}

}  // namespace
