// The busy delay of the waits: n wait units of 25344 countdown steps, no command served.
#include "drv/drv.h"
#include "test_api.h"

namespace {
constexpr uint32_t kStepsPerUnit = 0x6300;
}

void Busy_Delay(uint32_t units) {
    for (uint32_t i = 0; i < units; ++i) drvBusyLoop(kStepsPerUnit);
}
