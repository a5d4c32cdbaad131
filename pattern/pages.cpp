// One picture sent as several equal pages in a row.
#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "pattern/loader.h"
#include "pattern/select.h"
#include "test_api.h"

// Returns the picture's slot, or -1 before any register is written when pages is 0 or the picture
// is not loaded. Sizes come from the file's own byte count, not from the padded count that
// Select_Ram_Bitmap uses.
int Show_Bitmap_Pages(const char* display, const char* bitmap, uint8_t pages) {
    if (pages == 0) return -1;
    const int slot = Find_Bitmap(display, bitmap);
    if (slot < 0) return -1;
    const DispBitmapHeader& h = BitmapDirectory[slot];
    Clear_Screen();
    Display_Message("\nDisplay Name: ");
    Display_Message(display);
    Display_Message("\nBitmap  Name: ");
    Display_Message(bitmap);
    Display_Message(" page 0");
    Display_Message("\n");

    const uint32_t n = pages;
    const uint32_t N = static_cast<uint32_t>(h.NrOfBytes);
    const uint32_t address = static_cast<uint32_t>(h.DdrAddress);
    // Length and panel bytes are per page and hold for the whole run. With N = 4096 and 4 pages
    // the length is 512, and interface 13 gets 510 panel bytes.
    drvFPGAWrite(fpga_map::kShowLength, (N / 2) / n);
    drvFPGAWrite(fpga_map::kShowAddress, address);
    switch (drvFPGARead(fpga_map::kInterface)) {
        case 13:
        case 14:
            drvFPGAWrite(fpga_map::kPanelBytes, (N / 2) / n - 2);
            break;
        case 1:
            drvFPGAWrite(fpga_map::kPanelBytes, (3 * (N / 4)) / n - 2);
            break;
        case 17:
            drvFPGAWrite(fpga_map::kPanelBytes, ((3 * (N / 4)) / 2) / n - 2);
            break;
        default:
            break;  // the byte count of the last selection stays
    }
    Start_Bitmap();
    // Page 0 is already out, so a single page skips this loop.
    for (uint32_t k = 1; k < n; ++k) {
        Display_Message("Bitmap  Name: ");
        Display_Message(bitmap);
        Display_Integer(" page %d", static_cast<int16_t>(k));
        Display_Message("\n");
        // Only the address moves between pages: with N = 4096 and 4 pages, k = 3 starts at address
        // + 3072.
        drvFPGAWrite(fpga_map::kShowAddress, address + (N / n) * k);
        Start_Bitmap();
    }
    return slot;
}
