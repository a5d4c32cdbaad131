// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

// Copies the current project's picture files into the FPGA's picture memory.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "pattern/loader.h"
#include "storage/durable_file.h"
#include "storage/info_file.h"
#include "storage/paths.h"
#include "storage/project_tree.h"

DispBitmapHeader BitmapDirectory[kBitmapSlots];
int32_t NextDdrAddress;

namespace {

constexpr const char* kProjectsDir = "/usr/projects";
constexpr size_t kMaxPath = 255;
// Words read and swapped at a time, so each piece is swapped in place while it is still in
// cache (measured faster than swapping from a mapping of the file, whose page faults cost
// more than the read's copy).
constexpr size_t kChunkWords = 65536;
// The wait for a block transfer gives up after this many busy requests (about two seconds
// of driver calls, far beyond a picture's transfer time), so a dead FPGA cannot hang the
// station at start.
constexpr uint32_t kMaxBusyPolls = 1u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

void open_file_error() { std::fputs("OPEN FILE ERROR!\n", stdout); }

bool fits_name(const char* name) { return std::strlen(name) < kBitmapNameSize; }

void set_name(char (&field)[kBitmapNameSize], const char* name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, std::min(std::strlen(name), sizeof field - 1));
}

// A simple loop the compiler turns into the target's best form: four instructions a word
// on ARMv4T, a byte shuffle of whole vectors on x86. The shuffle needs SSSE3 (AVX2 for
// 32-byte vectors), which the baseline x86-64 build does not assume, so there the CPU
// picks the variant at start.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target_clones("avx2", "ssse3", "default")))
#endif
void swap_words(uint32_t* words, size_t n) {
    for (size_t i = 0; i < n; ++i) words[i] = __builtin_bswap32(words[i]);
}

// Reads w words and reverses the byte order of each; false when fewer arrive.
bool read_swapped(FILE* f, uint32_t* words, size_t w) {
    for (size_t done = 0; done < w;) {
        const size_t want = std::min(kChunkWords, w - done);
        const size_t got = std::fread(words + done, 4, want, f);
        swap_words(words + done, got);
        done += got;
        if (got < want) return false;
    }
    return true;
}

// The cells of a listing (count first, then the names), or an empty list.
struct NameList {
    std::unique_ptr<char, FreeDeleter> cells;
    int count = 0;
    const char* operator[](int i) const {
        return cells.get() + static_cast<size_t>(i) * kNameCellSize;
    }
};

// -1 when the listing fails.
int list_names(int (*lister)(const char*, char*, int), const char* path, NameList& out) {
    const int n = lister(path, nullptr, 0);
    if (n <= 0) return n;
    out.cells.reset(static_cast<char*>(std::calloc(static_cast<size_t>(n), kNameCellSize)));
    if (!out.cells) return -1;
    out.count = lister(path, out.cells.get(), n);
    return out.count;
}

}  // namespace

uint32_t Padded_Words(int32_t bytes) {
    const uint32_t w = static_cast<uint32_t>(bytes) / 4;
    return (w % 32 == 0) ? w : (w / 32) * 32 + 32;
}

void Bitmap_Directory_Reset(void) {
    std::memset(BitmapDirectory, 0, sizeof BitmapDirectory);
    NextDdrAddress = 0;
}

int Load_Bitmap(const char* path, int slot) {
    if (slot < 0 || slot >= kBitmapSlots) return -1;
    DispBitmapHeader& h = BitmapDirectory[slot];
    // A reused slot holds no picture until this load has reached the transfer.
    h.UsedFlag = 0;
    std::printf("%s\n", path);

    const std::string file = StationPath(path);
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || st.st_size > INT32_MAX) {
        std::fputs("get file stat error\n ", stdout);
        return -1;
    }
    h.NrOfBytes = static_cast<int32_t>(st.st_size);

    std::unique_ptr<FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
    if (!f) {
        std::fputs("Open file error!\n", stdout);
        return -1;
    }
    // The words are read straight into the transfer buffer: the stream needs no buffer.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    const size_t w = static_cast<uint32_t>(h.NrOfBytes) / 4;
    const uint32_t p = Padded_Words(h.NrOfBytes);
    // The transfer sends p words: the buffer holds all of them, those past the file zeroed.
    std::unique_ptr<uint32_t, FreeDeleter> words(
        static_cast<uint32_t*>(std::malloc(std::max<size_t>(p, 1) * 4)));
    if (!words) {
        std::fputs("allocate memory fault", stdout);
        return -1;
    }
    if (!read_swapped(f.get(), words.get(), w)) {
        std::fputs("read error in getbmp info\n", stdout);
        return -1;
    }
    std::memset(words.get() + w, 0, (p - w) * 4);

    h.UsedFlag = 1;
    h.DdrAddress = NextDdrAddress;
    NextDdrAddress = static_cast<int32_t>(static_cast<uint32_t>(NextDdrAddress) + 4 * p);

    drvFPGAWrite(fpga_map::kLoadAddress, static_cast<uint32_t>(h.DdrAddress));
    drvFPGAWrite(fpga_map::kLoadLength, 2 * p);
    drvFPGAWrite(fpga_map::kDirection, fpga_map::kDirectionLoad);

    timeval before{}, after{};
    drvTimeOfDay(&before);
    int result = drvFPGAWriteBlock(words.get(), p);
    uint32_t polls = 0;
    while (drvFPGABusy() != 0) {
        if (++polls >= kMaxBusyPolls) {
            result = -1;  // the transfer never ended
            break;
        }
    }
    drvTimeOfDay(&after);
    words.reset();
    f.reset();

    std::printf("time lapse: %li  s :%li  us\n", static_cast<long>(after.tv_sec - before.tv_sec),
                static_cast<long>(after.tv_usec - before.tv_usec));
    std::fputs("DispBitmapHeade :", stdout);
    for (int i = 0; i < 11; ++i) std::printf("%c", h.BitmapName[i]);
    std::fputs("\n", stdout);
    std::printf("NrOfBytes :%d   ", static_cast<int>(h.NrOfBytes));
    std::printf("UsedFlag :%d   ", static_cast<int>(h.UsedFlag));
    std::printf("DdrAddress :%d", static_cast<int>(h.DdrAddress));
    std::printf("n_length :%d", static_cast<int>(p));
    std::fputs("\n", stdout);
    return result;
}

int Load_Project_Bitmaps(const char* project) {
    NameList displays;
    if (!project || !IsSinglePathComponent(project) ||
        list_names(drvListDirectories, project, displays) <= 0) {
        std::fputs("not display or error!\n", stdout);
        return -1;
    }
    NextDdrAddress = 0;
    int slot = 0;
    for (int d = 0; d < displays.count; ++d) {
        const char* display = displays[d];
        const std::string relative = std::string(project) + "/" + display;
        if (!fits_name(display) || relative.size() > kMaxPath) {
            open_file_error();
            continue;
        }
        NameList files;
        if (list_names(drvListFiles, relative.c_str(), files) <= 0) continue;
        for (int i = 0; i < files.count; ++i) {
            const char* name = files[i];
            // What an interrupted upload left is no picture (start-up removes it; one that
            // could not be removed is passed over).
            if (IsDurableTempName(name)) continue;
            const std::string full = std::string(kProjectsDir) + "/" + relative + "/" + name;
            if (!fits_name(name) || full.size() > kMaxPath) {
                open_file_error();
                continue;
            }
            set_name(BitmapDirectory[slot].BitmapName, name);
            set_name(BitmapDirectory[slot].DisplayName, display);
            if (Load_Bitmap(full.c_str(), slot) < 0) {
                open_file_error();
            } else {
                std::fputs("OPEN FILE SUCCESSFULLY\n", stdout);
                slot = (slot + 1) % kBitmapSlots;
            }
        }
    }
    return slot;
}
