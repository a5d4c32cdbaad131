// Finding a loaded picture and sending it from picture memory to the panel.
#include <cstdio>
#include <cstring>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "pattern/loader.h"
#include "pattern/select.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {

// The field may fill all 32 characters without a terminator, so its length is taken with a bound.
// Equal lengths are required first, which stops a prefix from matching and keeps memcmp inside the
// field.
bool same_name(const char (&field)[kBitmapNameSize], const char* name) {
    const size_t n = strnlen(field, kBitmapNameSize);
    return std::strlen(name) == n && std::memcmp(field, name, n) == 0;
}

}  // namespace

// The result is a multiple of 128: a file of 1000 bytes has 250 words, padded to 256, hence 1024
// bytes.
uint32_t Padded_Bytes(int32_t bytes) { return 4 * Padded_Words(bytes); }

// Pure arithmetic on L. For L = 1024, H is 512 and rgb is 768, so type 4 gives 513, type 17 gives
// 382 and an unlisted type gives 768.
uint32_t Panel_Byte_Count(uint32_t interface_type, uint32_t padded_bytes) {
    const uint32_t L = padded_bytes;
    const uint32_t H = L / 2;
    const uint32_t rgb = 3 * (L / 4);
    switch (interface_type) {
        case 4:
            return H + 1;
        case 7:
        case 11:
            return L;
        case 5:
        case 10:
            return rgb + 1;
        case 13:
        case 14:
            return H - 2;
        case 1:
            return rgb - 2;
        case 17:
            return rgb / 2 - 2;
        case 2:
        case 3:
            return L - 2;
        default:
            return rgb;
    }
}

// The lowest matching slot wins when names repeat. The used flag is tested first, so names left in
// an unused slot never match.
int Find_Bitmap(const char* display, const char* bitmap) {
    if (!display || !bitmap) return -1;
    for (int i = 0; i < kBitmapSlots; ++i) {
        const DispBitmapHeader& h = BitmapDirectory[i];
        if (h.UsedFlag == 1 && same_name(h.DisplayName, display) &&
            same_name(h.BitmapName, bitmap)) {
            std::printf("Bitmap Found! Count=%d\n", i);
            return i;
        }
    }
    return -1;
}

// Only prepares the registers; Start_Bitmap does the sending. When the picture is not found, they
// keep the values of the previous selection and -1 is returned.
int Select_Ram_Bitmap(const char* display, const char* bitmap) {
    const int slot = Find_Bitmap(display, bitmap);
    if (slot >= 0) {
        const DispBitmapHeader& h = BitmapDirectory[slot];
        Display_Message("Bitmap  Name: ");
        Display_Message(bitmap);
        Display_Message("\nDisplay Name: ");
        Display_Message(display);
        Display_Message("\n");
        const uint32_t L = Padded_Bytes(h.NrOfBytes);
        drvFPGAWrite(fpga_map::kShowLength, L / 2);
        drvFPGAWrite(fpga_map::kShowAddress, static_cast<uint32_t>(h.DdrAddress));
        const uint32_t type = drvFPGARead(fpga_map::kInterface);
        drvFPGAWrite(fpga_map::kPanelBytes, Panel_Byte_Count(type, L));
    }
    // Read back from the FPGA, also after a failed search, so the log shows what the registers
    // hold.
    std::printf("lReadDataLength :%d  \n ", static_cast<int>(drvFPGARead(fpga_map::kShowLength)));
    std::printf("lNrDataBytes :%d  \n ", static_cast<int>(drvFPGARead(fpga_map::kPanelBytes)));
    return slot;
}

// Length, address and panel bytes must be set before this call. An aborted program writes nothing.
// The sequencer goes through idle before the start value, so a repeated start is still a change of
// its register.
void Start_Bitmap(void) {
    if (Station.Program_Aborted) return;
    drvFPGAWrite(fpga_map::kDirection, fpga_map::kDirectionShow);
    drvFPGAWrite(fpga_map::kSequencer, fpga_map::kSequencerIdle);
    drvFPGAWrite(fpga_map::kSequencer, fpga_map::kSequencerStartOutput);
    // Bounded like every sequencer poll: a dead FPGA does not hang the station.
    Fpga_Wait_Sequencer();
}
