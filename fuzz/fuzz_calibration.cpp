// The calibration loader on any file content; a file it reads whole is written back, and
// the file written reads back to the same tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_station.h"
#include "storage/calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return -1;
    fuzzsupport::FuzzStation& station = fuzzsupport::FuzzStation::Next(
        {.devices_up = false, .tree = fuzzsupport::FuzzStation::Tree::kOwnFile});
    station.put("usr/vqs/calibration.inf",
                         std::string(reinterpret_cast<const char*>(data), size));
    if (drvLoadCalibration() != 1) return 0;
    if (drvSaveCalibration() != 1) fuzzsupport::Fail("a loaded calibration could not be saved");
    const std::string written = station.root().read("usr/vqs/calibration.inf");
    Calibration_Reset();
    if (drvLoadCalibration() != 1) fuzzsupport::Fail("the saved calibration does not load");
    if (drvSaveCalibration() != 1) fuzzsupport::Fail("a second save failed");
    if (station.root().read("usr/vqs/calibration.inf") != written)
        fuzzsupport::Fail("saving what was loaded from a saved file changed it");
    return 0;
}
