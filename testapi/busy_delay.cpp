// The busy delay of the waits: n wait units of countdown steps, no command served.
#include "drv/drv.h"
#include "hw/timing.h"
#include "test_api.h"

void Busy_Delay(uint32_t units) {
    for (uint32_t i = 0; i < units; ++i) drvBusyLoop(hw::kStepsPerWaitUnit);
}
