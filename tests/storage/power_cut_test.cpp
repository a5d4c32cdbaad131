// The power goes at every system call of a file rewrite or upload in turn; the next start
// over the same files must find the file whole (old or new), load the same pictures at
// the same places, clear away what the interrupted write left and reach the information
// screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/station_main.h"
#include "drv/drv.h"
#include "pattern/loader.h"
#include "sim/station_board.h"
#include "sim/usb_host.h"
#include "storage/calibration.h"
#include "storage/info_file.h"
#include "storage/upload.h"
#include "tests/support/station_test.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kInfoScreenTitle = "********* PROJECT INFORMATION **********";

// Picture bytes 0x00 R G B per pixel, a different colour every pixel, `seed` apart.
std::string picture(size_t pixels, uint32_t seed) {
    std::string out;
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t c = (static_cast<uint32_t>(i) * 2654435761u + seed) & 0xFFFFFFu;
        out += '\0';
        out += static_cast<char>(c >> 16);
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c);
    }
    return out;
}

// The upload replaces red.bmp with a picture of the same size (two upload blocks), so
// every picture keeps its place in picture memory whichever of the two the start finds.
const std::string kOldPicture = picture(2250, 1);
const std::string kNewPicture = picture(2250, 7);

// The station's files before the write.
void lay_out(const testsupport::TempDir& root) {
    root.write("usr/vqs/vqs.inf",
               "[currentproject] = Demo # the project loaded at start\n"
               "[main12nc] = 9322 000 00001\n");
    root.write("usr/vqs/calibration.inf", "[main_input]\n0.010000,1.000000\n");
    root.write("usr/projects/Demo/demo.inf", "[remark] = first remark\n");
    root.write("usr/projects/Demo/pattern/red.bmp", kOldPicture);
    root.write("usr/projects/Demo/second/blue.bmp", picture(64, 3));
    // A project being deployed while Demo is the current one.
    root.write("usr/projects/Next/next.inf", "[remark] = deployed next\n");
    root.write("usr/projects/Next/pat/p26.bmp", kOldPicture);
}

struct Writer {
    const char* name;
    std::string file;  // the file it replaces, relative to the root
    // Done on the running station before the power cut is armed.
    std::function<void(sim::StationBoard&)> prepare;
    // The write; true when it reports success.
    std::function<bool()> write;
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

const Writer kWriters[] = {
    {"StationInformation", "usr/vqs/vqs.inf", [](sim::StationBoard&) {},
     [] { return drvInfSet("main12nc", "9322 000 00002") == 0; }},
    {"Calibration", "usr/vqs/calibration.inf",
     [](sim::StationBoard&) {
         main_input = {0.02f, 1.01f};
         main_output[4] = {-0.5f, 0.998f};
         zuza_input[25] = {0.1f, 1.2f, 11.0f, 0.5f};
     },
     [] { return drvSaveCalibration() == 1; }},
    {"ProjectInformation", "usr/projects/Demo/demo.inf", [](sim::StationBoard&) {},
     [] { return drvProjectInfSet("Demo", "remark", "second remark") == 0; }},
    {"Upload", "usr/projects/Demo/pattern/red.bmp",
     [](sim::StationBoard& hw) { hw.usb1.host_send(sim::UsbHostPeer::upload_blocks(kNewPicture)); },
     [] { return drvAddProjectFile("Demo/pattern/red.bmp") == 0; }},
    {"UploadIntoAnotherProject", "usr/projects/Next/pat/p26.bmp",
     [](sim::StationBoard& hw) { hw.usb1.host_send(sim::UsbHostPeer::upload_blocks(kNewPicture)); },
     [] { return drvAddProjectFile("Next/pat/p26.bmp") == 0; }},
};

// A loaded picture: where it lies and what picture memory holds there.
struct Loaded {
    std::string display, name;
    int32_t bytes, address;
    std::vector<uint32_t> words;
    bool operator==(const Loaded&) const = default;
};

// What a write did on a running station.
struct WriteRun {
    bool reported_success = false;
    bool cut = false;
    uint64_t calls = 0;  // system calls of the seam the write made
};

// What the next start found.
struct StartUp {
    int status = 0;
    std::string title;  // the screen's first row
    std::vector<Loaded> pictures;
    std::vector<std::string> hidden;  // hidden entries left anywhere below the root
};

std::vector<std::string> hidden_entries(const testsupport::TempDir& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
        if (e.path().filename().string().front() == '.')
            out.push_back(fs::relative(e.path(), root.path()).string());
    return out;
}

// A running station (devices up) writes with the power cut at its `cut_at`-th system
// call of the write (0: no cut). The board goes with the station.
WriteRun write_with_cut(const testsupport::TempDir& root, const Writer& w, uint64_t cut_at) {
    testsupport::ResetRuntimeState();
    WriteRun run;
    sim::StationBoard hw;
    hw.board.set_root(root.path());
    if (drvAllInit() != 0) {
        ADD_FAILURE() << "bring-up failed";
        return run;
    }
    w.prepare(hw);
    const uint64_t before = hw.board.seam_calls();
    hw.board.faults().cut_at_call = cut_at;
    {
        testsupport::CaptureOutput errors(stderr);  // a failed upload reports its step
        run.reported_success = w.write();
    }
    run.calls = hw.board.seam_calls() - before;
    run.cut = hw.board.power_cut();
    // A station that lost its power runs nothing more; one that did not shuts down.
    if (!run.cut) drvAllDeinit();
    testsupport::ResetRuntimeState();
    return run;
}

// The next start on a fresh board over the same files, until the information screen
// (Key_Opt0 is on from the first moment, so the station ends once it shows).
StartUp start(const testsupport::TempDir& root) {
    testsupport::ResetRuntimeState();
    StartUp s;
    {
        sim::StationBoard hw;
        hw.board.set_root(root.path());
        hw.keyled.set_key(static_cast<int>(kKeyOpt0), true);
        hw.fpga.picture_memory_reserve_words = 1u << 16;  // the pictures here are small
        testsupport::CaptureOutput console(stdout);
        s.status = Station_Main();
        s.title = hw.lcd.row(0);
        for (const DispBitmapHeader& h : BitmapDirectory) {
            if (!h.UsedFlag) continue;
            Loaded p{h.DisplayName, h.BitmapName, h.NrOfBytes, h.DdrAddress, {}};
            for (int32_t at = 0; at < h.NrOfBytes / 4; ++at)
                p.words.push_back(
                    hw.fpga.picture_word(static_cast<uint32_t>(h.DdrAddress + 4 * at)));
            s.pictures.push_back(std::move(p));
        }
    }
    testsupport::ResetRuntimeState();
    s.hidden = hidden_entries(root);
    return s;
}

// A picture file's words as the loader puts them in picture memory: 0x00RRGGBB.
std::vector<uint32_t> words_of(const std::string& file) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 4 <= file.size(); i += 4)
        out.push_back(static_cast<uint32_t>(static_cast<uint8_t>(file[i])) << 24 |
                      static_cast<uint32_t>(static_cast<uint8_t>(file[i + 1])) << 16 |
                      static_cast<uint32_t>(static_cast<uint8_t>(file[i + 2])) << 8 |
                      static_cast<uint32_t>(static_cast<uint8_t>(file[i + 3])));
    return out;
}

class PowerCut : public ::testing::TestWithParam<Writer> {
protected:
    void TearDown() override { testsupport::ResetRuntimeState(); }
};

TEST_P(PowerCut, NextStartFindsTheOldOrTheNewFileAndNothingElse) {
    const Writer& w = GetParam();

    // Before: the pictures a start loads, the file's content.
    testsupport::TempDir before_root;
    lay_out(before_root);
    const std::string old_content = before_root.read(w.file);
    const StartUp before = start(before_root);
    ASSERT_EQ(before.status, 0);
    ASSERT_EQ(before.title, kInfoScreenTitle);
    ASSERT_EQ(before.pictures.size(), 2u);
    ASSERT_TRUE(before.hidden.empty());

    // The write with the power on throughout: the new content, and how many calls it takes.
    testsupport::TempDir whole_root;
    lay_out(whole_root);
    const WriteRun whole = write_with_cut(whole_root, w, 0);
    ASSERT_TRUE(whole.reported_success);
    const std::string new_content = whole_root.read(w.file);
    ASSERT_NE(new_content, old_content);
    ASSERT_GT(whole.calls, 0u);

    // Each system call of the write in turn is the one the power goes at.
    uint64_t cut_points = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("power cut at call " + std::to_string(n));
        ASSERT_LE(n, whole.calls + 1) << "the write makes more calls than it did uncut";
        testsupport::TempDir root;
        lay_out(root);
        const WriteRun run = write_with_cut(root, w, n);
        const StartUp next = start(root);

        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.title, kInfoScreenTitle);
        const std::string content = root.read(w.file);
        EXPECT_TRUE(content == old_content || content == new_content)
            << "the file holds " << content.size() << " bytes, neither the old "
            << old_content.size() << " nor the new " << new_content.size();
        if (run.reported_success) {
            EXPECT_EQ(content, new_content) << "success was reported";
        }
        EXPECT_TRUE(next.hidden.empty())
            << "left behind: " << ::testing::PrintToString(next.hidden);

        // The same pictures at the same places; the one the upload replaces holds the old
        // or the new picture whole, as its file does.
        ASSERT_EQ(next.pictures.size(), before.pictures.size());
        for (size_t i = 0; i < before.pictures.size(); ++i) {
            const Loaded& was = before.pictures[i];
            const Loaded& now = next.pictures[i];
            EXPECT_EQ(now.display, was.display);
            EXPECT_EQ(now.name, was.name);
            EXPECT_EQ(now.bytes, was.bytes);
            EXPECT_EQ(now.address, was.address);
            const bool replaced = was.name == "red.bmp" && w.file.ends_with("red.bmp");
            EXPECT_EQ(now.words, replaced ? words_of(content) : was.words)
                << "picture memory holds another picture";
        }

        if (!run.cut) {
            EXPECT_TRUE(run.reported_success);
            EXPECT_EQ(content, new_content);
            break;
        }
        ++cut_points;
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Every call of the uncut write was a cut point.
    EXPECT_EQ(cut_points, whole.calls);
    RecordProperty("cut_points", static_cast<int>(cut_points));
    std::printf("%s: %llu cut points\n", w.name, static_cast<unsigned long long>(cut_points));
}

INSTANTIATE_TEST_SUITE_P(Writers, PowerCut, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
