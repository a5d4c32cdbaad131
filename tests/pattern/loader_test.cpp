/*
 * Loads picture files from a temporary station root into the simulated FPGA's picture memory and
 * checks what each load leaves behind. A test lays out files with put(), calls Load_Bitmap for one
 * file or Load_Project_Bitmaps for a project, then compares the slots of BitmapDirectory,
 * NextDdrAddress, the console text and the blocks the FPGA model recorded. The directory and the
 * address are globals that carry over from one load to the next, so tests that load single files
 * in a loop set the address before each load. The expected slot order is read from the file
 * system, as it follows no sorting.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pattern/loader.h"
#include "pattern/select.h"
#include "storage/durable_file.h"
#include "tests/pattern/pictures.h"
#include "tests/support/station_test.h"

namespace {

namespace fs = std::filesystem;
using patterntest::numbered_file;

// The loader is given station paths such as "/usr/projects/P1/d/f.bmp", while the files lie below
// the temporary root. put() and host() take the part after "usr/projects/" and add the root
// themselves.
class Loader : public testsupport::StationTest {
protected:
    // Missing directories on the way are made too, so "P1/d/dir.bmp/x" also yields a directory
    // that is named like a picture.
    void put(const std::string& relative, const std::string& content) {
        root().write("usr/projects/" + relative, content);
    }
    std::string host(const std::string& relative) {
        return root().path() + "/usr/projects/" + relative;
    }
    // Regular files of a display in the order the system lists them (and so the loader).
    std::vector<std::string> listing(const std::string& relative) {
        std::vector<std::string> out;
        // is_regular_file() follows a link to its target, so links have to be ruled out
        // separately; a scan by the loader skips them as well.
        for (const auto& e : fs::directory_iterator(host(relative)))
            if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().filename());
        return out;
    }
    const sim::FpgaModel& fpga() { return hw().fpga; }
};

TEST_F(Loader, PaddedLengthArithmetic) {
    struct Case {
        int32_t bytes;
        // Only whole words count, rounded up to a multiple of 32: 132 bytes are 33 words and give
        // 64, 129 bytes are still 32 words and give 32, and 3 bytes hold no word at all and give
        // 0.
        uint32_t words;
    } cases[] = {{0, 0},    {3, 0},    {4, 32},     {100, 32},   {128, 32},
                 {129, 32}, {132, 64}, {1027, 256}, {1024, 256}, {1536000, 384000}};
    for (const auto& c : cases) EXPECT_EQ(Padded_Words(c.bytes), c.words) << c.bytes;
}

TEST_F(Loader, OneFileGoesToPictureMemoryPaddedAndSwapped) {
    struct Case {
        // 1027 bytes lose their last three, 160 bytes are 40 words padded to 64, and an empty file
        // still loads, with a block of zero words.
        size_t bytes;
        uint32_t sent;  // words of the transfer
    } cases[] = {{1027, 256}, {100, 32}, {0, 0}, {128, 32}, {4 * 40, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string content = numbered_file(c.bytes, 0x5A);
        put("P1/d/f.bmp", content);
        const int32_t start = 0x300;
        // The block list grows from case to case, but address and memory are set anew here. The
        // memory gets 192 + 512 words, so the word after the longest transfer (192 + 256) still
        // exists and can be checked.
        NextDdrAddress = start;
        // Old content where the padding goes: the transfer must overwrite it with zeros.
        hw().fpga.picture_memory().assign(0x300 / 4 + 512, 0xDEADBEEF);
        const size_t blocks = fpga().blocks().size();
        // Cleared right before the load, so the register writes compared below, in their order,
        // are those of this load alone.
        trace().clear();

        const int result = Load_Bitmap("/usr/projects/P1/d/f.bmp", 7);
        EXPECT_EQ(result, 0);
        const DispBitmapHeader& h = BitmapDirectory[7];
        EXPECT_EQ(h.NrOfBytes, static_cast<int32_t>(c.bytes));
        EXPECT_EQ(h.UsedFlag, 1);
        EXPECT_EQ(h.DdrAddress, start);
        // The address moves on by the padded length, not by the file size: 1027 bytes move it by
        // 1024, 100 bytes by 128.
        EXPECT_EQ(NextDdrAddress, start + static_cast<int32_t>(4 * c.sent));

        // Load address, length in 16-bit units, direction, then the one block.
        std::vector<std::pair<uint64_t, uint64_t>> writes;
        for (const auto& e : trace().of("fpga", "write")) writes.emplace_back(e.a, e.b);
        const std::vector<std::pair<uint64_t, uint64_t>> expected = {
            {0x04, static_cast<uint64_t>(start)}, {0x08, 2 * c.sent}, {0x0C, 2}};
        EXPECT_EQ(writes, expected);
        ASSERT_EQ(fpga().blocks().size(), blocks + 1);
        EXPECT_EQ(fpga().blocks().back().command, 0x80u);
        EXPECT_EQ(fpga().blocks().back().count, c.sent);
        EXPECT_EQ(fpga().blocks().back().address, static_cast<uint32_t>(start));

        // One to three bytes at the end that fill no word are not sent; for 1027 bytes the words 0
        // to 255 carry data.
        const size_t whole = c.bytes / 4;
        for (uint32_t i = 0; i < c.sent; ++i) {
            // The file stores each word with its high byte first, so finding the plain value (seed
            // << 24) | i in memory shows that the loader swapped the bytes.
            const uint32_t want = i < whole ? (0x5Au << 24) | i : 0;
            ASSERT_EQ(hw().fpga.picture_word(start + 4 * i), want) << "word " << i;
        }
        // Nothing beyond the padded picture was touched.
        EXPECT_EQ(hw().fpga.picture_word(start + 4 * c.sent), 0xDEADBEEFu);
    }
}

TEST_F(Loader, ConsoleLinesOfOneFile) {
    put("P1/d/800x480_red.bmp", numbered_file(1027, 1));
    BitmapDirectory[0] = {};
    // The printed name comes from the slot, not from the path, so a direct call of Load_Bitmap
    // needs it filled in beforehand.
    std::strcpy(BitmapDirectory[0].BitmapName, "800x480_red.bmp");
    testsupport::CaptureOutput out(stdout);
    ASSERT_EQ(Load_Bitmap("/usr/projects/P1/d/800x480_red.bmp", 0), 0);
    const std::string text = out.text();
    // The elapsed time differs from run to run, hence a pattern that also admits a minus sign. The
    // name is cut to 11 characters, which drops ".bmp" here, and n_length counts padded words:
    // 1027 bytes give 256.
    const std::regex expected(
        "/usr/projects/P1/d/800x480_red\\.bmp\n"
        "time lapse: -?[0-9]+  s :-?[0-9]+  us\n"
        "DispBitmapHeade :800x480_red\n"
        "NrOfBytes :1027   UsedFlag :1   DdrAddress :0n_length :256\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    // A short name prints its terminators too: exactly 11 bytes.
    std::strcpy(BitmapDirectory[1].BitmapName, "a.bmp");
    testsupport::CaptureOutput out2(stdout);
    Load_Bitmap("/usr/projects/P1/d/800x480_red.bmp", 1);
    const std::string t2 = out2.text();
    // The length 29 is given because a string built from the bare literal would end at the first
    // zero byte: 17 characters of label, 5 of name, 6 zeros and the line end.
    EXPECT_NE(t2.find(std::string("DispBitmapHeade :a.bmp\0\0\0\0\0\0\n", 29)), std::string::npos);
}

TEST_F(Loader, FailuresBeforeTheTransferSendNothing) {
    // A directory passes the size query and the open, and fails only when it is read.
    put("P1/d/dir.bmp/x", "");
    // The size query looks at the link itself and succeeds, so the missing target shows only at
    // the open.
    fs::create_symlink("/nonexistent/target", host("P1/d/dangling.bmp"));
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"/usr/projects/P1/d/missing.bmp", "get file stat error\n "},
        {"/usr/projects/P1/d/dangling.bmp", "Open file error!\n"},
        {"/usr/projects/P1/d/dir.bmp", "read error in getbmp info\n"},
    };
    for (const auto& c : cases) {
        // The flag and the address start with values that a failed load must clear and keep
        // respectively; starting from zero, the flag check would prove nothing.
        BitmapDirectory[2].UsedFlag = 1;  // a reused slot
        NextDdrAddress = 256;
        const size_t blocks = fpga().blocks().size();
        testsupport::CaptureOutput out(stdout);
        EXPECT_EQ(Load_Bitmap(c.path, 2), -1) << c.path;
        EXPECT_EQ(out.text(), std::string(c.path) + "\n" + c.message);
        EXPECT_EQ(BitmapDirectory[2].UsedFlag, 0) << c.path;
        EXPECT_EQ(NextDdrAddress, 256) << c.path;
        EXPECT_EQ(fpga().blocks().size(), blocks) << c.path;
    }
}

// The size is taken before the file is opened; a symbolic link gives its own size there
// (the length of its target's name) and the target's bytes after opening: a file that turns
// out longer gives the words that size covers, one that turns out shorter a read error.
TEST_F(Loader, AFileOfAnotherSizeThanItsStatGivesThoseWordsOrAReadError) {
    const std::string target(43, 't');  // the link's size: 10 words, 32 sent
    struct Case {
        size_t target_bytes;
        // The limit is 40 bytes, the ten whole words of the link's 43: the last three bytes are
        // not needed, but with 39 the tenth word is incomplete.
        bool loads;
    } cases[] = {{1027, true}, {43, true}, {40, true}, {39, false}, {8, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target_bytes);
        put("P1/d/" + target, numbered_file(c.target_bytes, 0x3C));
        fs::remove(host("P1/d/link.bmp"));
        // The target is given by its bare name, because the link's size is the length of this
        // text; a full path would change the 43.
        fs::create_symlink(target, host("P1/d/link.bmp"));
        hw().fpga.picture_memory().assign(64, 0xDEADBEEF);
        NextDdrAddress = 0;
        const size_t blocks = fpga().blocks().size();
        testsupport::CaptureOutput out(stdout);
        const int result = Load_Bitmap("/usr/projects/P1/d/link.bmp", 3);
        const std::string text = out.text();
        if (!c.loads) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(text, "/usr/projects/P1/d/link.bmp\nread error in getbmp info\n");
            EXPECT_EQ(BitmapDirectory[3].UsedFlag, 0);
            // The file is read before anything goes to the FPGA, so a short read leaves the block
            // count as it was.
            EXPECT_EQ(fpga().blocks().size(), blocks);
            continue;
        }
        EXPECT_EQ(result, 0);
        // The slot keeps the size taken before the open, 43, even when the target holds 1027 or 40
        // bytes.
        EXPECT_EQ(BitmapDirectory[3].NrOfBytes, 43);
        ASSERT_EQ(fpga().blocks().size(), blocks + 1);
        EXPECT_EQ(fpga().blocks().back().count, 32u);
        for (uint32_t i = 0; i < 32; ++i)
            ASSERT_EQ(hw().fpga.picture_word(4 * i), i < 10 ? (0x3Cu << 24) | i : 0)
                << "word " << i;
    }
}

// A file that is no regular file (here a pipe behind a link) is read like one, with the
// same result.
TEST_F(Loader, APipeIsReadLikeAFile) {
    const std::string fifo(23, 'f');  // the link's size: 5 words, 32 sent
    fs::create_directories(host("P1/d"));
    ASSERT_EQ(::mkfifo(host("P1/d/" + fifo).c_str(), 0600), 0);
    fs::create_symlink(fifo, host("P1/d/pipe.bmp"));
    struct Case {
        size_t written;
        // 23 bytes are five whole words, so 20 written bytes are enough and 19 are not.
        bool loads;
    } cases[] = {{23, true}, {20, true}, {19, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        hw().fpga.picture_memory().assign(64, 0xDEADBEEF);
        NextDdrAddress = 0;
        const size_t blocks = fpga().blocks().size();
        const std::string path = host("P1/d/" + fifo);
        const std::string content = numbered_file(c.written, 0x7E);
        // Opening a pipe for writing waits until a reader opens it, and the loader's open waits
        // for a writer, so the two ends need separate threads.
        std::thread writer([&] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            EXPECT_EQ(::write(fd, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            ::close(fd);
        });
        testsupport::CaptureOutput out(stdout);
        const int result = Load_Bitmap("/usr/projects/P1/d/pipe.bmp", 4);
        const std::string text = out.text();
        // Had the loader not opened the pipe, this releases the writer.
        const int release = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // The extra read end is closed only after the writer has ended; without a reader, its
        // write would raise SIGPIPE.
        writer.join();
        if (release >= 0) ::close(release);

        if (!c.loads) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(text, "/usr/projects/P1/d/pipe.bmp\nread error in getbmp info\n");
            EXPECT_EQ(fpga().blocks().size(), blocks);
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(fpga().blocks().size(), blocks + 1);
        EXPECT_EQ(fpga().blocks().back().count, 32u);
        for (uint32_t i = 0; i < 32; ++i)
            ASSERT_EQ(hw().fpga.picture_word(4 * i), i < 5 ? (0x7Eu << 24) | i : 0) << "word " << i;
    }
}

// The FPGA stays busy, so the load must give up by itself. The file was read by then, so the
// console lines are printed before the failure: 400 bytes are 100 words, padded to 128.
TEST_F(Loader, ADeadFpgaDoesNotHangTheLoad) {
    put("P1/d/f.bmp", numbered_file(400, 2));
    hw().fpga.stuck_busy = true;
    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(Load_Bitmap("/usr/projects/P1/d/f.bmp", 0), -1);
    EXPECT_NE(out.text().find("n_length :128\n"), std::string::npos);
}

TEST_F(Loader, ScanLoadsTheRegularFilesOfEveryDisplay) {
    put("P1/P1.inf", "[remark] = r\n");
    put("P1/A/a1.bmp", numbered_file(100, 0xA1));
    put("P1/A/a2.bmp", numbered_file(1536000, 0xA2));
    // Only files directly inside a display count: this one lies a level too deep, and P1.inf a
    // level too high.
    put("P1/A/sub/nested.bmp", numbered_file(8, 0xEE));
    put("P1/B/b1.bmp", numbered_file(0, 0xB1));
    put("P1/B/b2.bmp", numbered_file(1027, 0xB2));
    put("P1/B/a1.bmp", numbered_file(12, 0xB3));  // same name as in A
    // A scan passes over links, although Load_Bitmap called with a link's path follows it.
    fs::create_symlink(host("P1/A/a1.bmp"), host("P1/B/link.bmp"));

    EXPECT_EQ(Load_Project_Bitmaps("P1"), 5);

    // Slots in listing order; addresses follow one another, padded to 128 bytes.
    std::vector<std::string> order;
    // Walks the project unsorted, as the loader does; sorted names could put the displays in other
    // slots than the loader chose.
    for (const auto& e : fs::directory_iterator(host("P1")))
        if (e.is_directory()) order.push_back(e.path().filename());
    int slot = 0;
    int32_t address = 0;
    for (const auto& display : order) {
        for (const auto& file : listing("P1/" + display)) {
            const DispBitmapHeader& h = BitmapDirectory[slot];
            EXPECT_STREQ(h.DisplayName, display.c_str()) << slot;
            EXPECT_STREQ(h.BitmapName, file.c_str()) << slot;
            EXPECT_EQ(h.UsedFlag, 1) << slot;
            EXPECT_EQ(h.DdrAddress, address) << slot;
            EXPECT_EQ(h.NrOfBytes,
                      static_cast<int32_t>(fs::file_size(host("P1/" + display + "/" + file))));
            address += static_cast<int32_t>(4 * Padded_Words(h.NrOfBytes));
            ++slot;
        }
    }
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(NextDdrAddress, address);
    // In the order a1, a2, b1, b2 and B's a1. The empty b1 takes a slot but no memory, and the 12
    // bytes of the last still take 128. The sum holds for any listing order.
    EXPECT_EQ(address, 128 + 1536000 + 0 + 1024 + 128);
    EXPECT_EQ(BitmapDirectory[5].UsedFlag, 0);

    // The two a1.bmp are told apart by their display.
    const int in_a = Find_Bitmap("A", "a1.bmp");
    const int in_b = Find_Bitmap("B", "a1.bmp");
    ASSERT_GE(in_a, 0);
    ASSERT_GE(in_b, 0);
    EXPECT_NE(in_a, in_b);
    // Word 0 of a numbered file is its seed in the top byte, so the first word tells which file
    // was loaded.
    EXPECT_EQ(hw().fpga.picture_word(BitmapDirectory[in_a].DdrAddress), 0xA1000000u);
    EXPECT_EQ(hw().fpga.picture_word(BitmapDirectory[in_b].DdrAddress), 0xB3000000u);
}

// An upload cut off by the station's end leaves the writer's temporary file beside the
// pictures; one that is still there when the pictures load (start-up removes them first)
// takes no slot and no picture memory.
TEST_F(Loader, WhatAnInterruptedUploadLeftIsNoPicture) {
    put("P1/d/a.bmp", numbered_file(100, 1));
    put("P1/d/b.bmp", numbered_file(100, 2));
    // The ending ".tmp" and the leading dot do not by themselves keep a file out; it counts as the
    // third picture.
    put("P1/e/.c.bmp.tmp", numbered_file(100, 3));  // a file of the project after all
    DurableFile interrupted;
    ASSERT_TRUE(interrupted.open(host("P1/d/c.bmp")));
    // The writer is still open during the load, so its file is there to be found, and its 4096
    // bytes would shift the addresses if it were loaded.
    ASSERT_TRUE(interrupted.write(numbered_file(4096, 9)));
    const std::string leftover = interrupted.temp_name();
    ASSERT_TRUE(fs::exists(host("P1/d/" + leftover)));

    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(Load_Project_Bitmaps("P1"), 3);
    EXPECT_EQ(out.text().find(leftover), std::string::npos);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(std::string(BitmapDirectory[slot].BitmapName).find(','), std::string::npos);
        // Each 100-byte picture takes 128 bytes, so the slots lie without a gap where the leftover
        // was passed over.
        EXPECT_EQ(BitmapDirectory[slot].DdrAddress, 128 * slot) << slot;
    }
    EXPECT_EQ(BitmapDirectory[3].UsedFlag, 0);
    EXPECT_GE(Find_Bitmap("e", ".c.bmp.tmp"), 0);
    EXPECT_EQ(NextDdrAddress, 3 * 128);
}

TEST_F(Loader, AFileThatCannotBeOpenedLeavesItsSlotToTheNext) {
    put("P1/d/f1.bmp", numbered_file(100, 1));
    put("P1/d/f2.bmp", numbered_file(100, 2));
    put("P1/d/f3.bmp", numbered_file(100, 3));
    // Listed before the load, because listing() would leave out the second file once it has become
    // a link.
    const std::vector<std::string> files = listing("P1/d");
    ASSERT_EQ(files.size(), 3u);
    // While the first file is being transferred, the second becomes unopenable.
    const std::string second = host("P1/d/" + files[1]);
    board().clock().after(1000, [second] {
        fs::remove(second);
        fs::create_symlink("/nonexistent/target", second);
    });
    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(Load_Project_Bitmaps("P1"), 2);
    const std::string text = out.text();
    // The first message comes from Load_Bitmap, the second from the scan, which then goes on with
    // the third file.
    EXPECT_NE(text.find("Open file error!\nOPEN FILE ERROR!\n"), std::string::npos) << text;
    EXPECT_STREQ(BitmapDirectory[0].BitmapName, files[0].c_str());
    EXPECT_STREQ(BitmapDirectory[1].BitmapName, files[2].c_str());
    // The failed file used no memory either: the third picture follows directly after the 128
    // bytes of the first.
    EXPECT_EQ(BitmapDirectory[1].DdrAddress, 128);
    EXPECT_EQ(BitmapDirectory[2].UsedFlag, 0);
    EXPECT_EQ(Find_Bitmap("d", files[1].c_str()), -1);
}

TEST_F(Loader, NamesAndPathsThatDoNotFitAreSkippedWithoutASlot) {
    const std::string long_name(32, 'n');
    put("P1/d/" + long_name, numbered_file(100, 1));
    put("P1/d/ok.bmp", numbered_file(100, 2));
    put("P1/" + std::string(32, 'D') + "/x.bmp", numbered_file(100, 3));
    const std::string long_project(230, 'p');
    put(long_project + "/d/x.bmp", numbered_file(100, 4));

    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(Load_Project_Bitmaps("P1"), 1);
    EXPECT_STREQ(BitmapDirectory[0].BitmapName, "ok.bmp");
    EXPECT_EQ(BitmapDirectory[1].UsedFlag, 0);
    std::string text = out.text();
    size_t errors = 0;
    for (size_t at = 0; (at = text.find("OPEN FILE ERROR!\n", at)) != std::string::npos; ++at)
        ++errors;
    // One for the file name of 32 characters and one for the display whose name is that long.
    EXPECT_EQ(errors, 2u);

    // "/usr/projects/" + 230 + "/d/x.bmp" is 252 characters: it fits. One more does not.
    EXPECT_EQ(Load_Project_Bitmaps(long_project.c_str()), 1);
    const std::string longer(241, 'p');
    put(longer + "/d/x.bmp", numbered_file(100, 5));
    // The result is 0 and not -1, since the project does have a display; only its picture, with a
    // path of 263 characters, was skipped.
    EXPECT_EQ(Load_Project_Bitmaps(longer.c_str()), 0);
}

TEST_F(Loader, AProjectWithoutDisplaysGivesMinusOne) {
    put("P1/P1.inf", "");
    fs::create_directories(host("P2"));
    // The last three names would lead to directories that contain others, so -1 shows that such
    // names are refused and not followed.
    for (const char* project : {"P1", "P2", "missing", "", "..", "P1/.."}) {
        testsupport::CaptureOutput out(stdout);
        EXPECT_EQ(Load_Project_Bitmaps(project), -1) << project;
        EXPECT_EQ(out.text(), "not display or error!\n") << project;
    }
}

TEST_F(Loader, TheSlotIndexWrapsAfter400Pictures) {
    // The files are empty, so 401 of them need no picture memory and only the slot index is put to
    // the test.
    for (int i = 0; i < 401; ++i) put("P1/d/f" + std::to_string(i), "");
    testsupport::CaptureOutput out(stdout);
    // The result follows the slot index, not the number of pictures: after slot 399 it starts
    // again at 0, and the 401st picture overwrites slot 0 and makes it 1.
    EXPECT_EQ(Load_Project_Bitmaps("P1"), 1);
    const std::vector<std::string> files = listing("P1/d");
    EXPECT_STREQ(BitmapDirectory[0].BitmapName, files[400].c_str());
    EXPECT_STREQ(BitmapDirectory[399].BitmapName, files[399].c_str());
}

}  // namespace
