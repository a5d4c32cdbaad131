// The operator knob /dev/vqs_encoder: a value inside a range.
#include <fcntl.h>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "hw/ioctl_abi.h"
#include "platform/platform.h"

using drv::g;

// The descriptor is kept in the shared g, where -1 means not open; the value and range calls below
// pass it on as it is, so this has to succeed first.
int drvEncoderInit(void) {
    g.encoder_fd = plat::open(hw::kEncoderNode, O_RDWR | O_SYNC);
    return g.encoder_fd == -1 ? -1 : 0;
}

void drvEncoderDeinit(void) {
    if (g.encoder_fd == -1) return;
    plat::close(g.encoder_fd);
    // Makes a second call do nothing instead of closing a number that may by then belong to
    // another file.
    g.encoder_fd = -1;
}

int32_t drvEncoderGet(void) {
    int32_t value = 0;
    // A failed request also gives 0, so 0 alone does not prove the knob stands there.
    if (plat::ioctl(g.encoder_fd, ioabi::kEncoderGet, reinterpret_cast<uintptr_t>(&value)) < 0)
        return 0;
    return value;
}

int drvEncoderSetRange(int32_t minimum, int32_t maximum, int32_t value) {
    ioabi::EncoderRange range{minimum, maximum, value};
    return plat::ioctl(g.encoder_fd, ioabi::kEncoderSetRange, reinterpret_cast<uintptr_t>(&range));
}

int drvEncoderGetRange(int32_t* minimum, int32_t* maximum, int32_t* value) {
    ioabi::EncoderRange range{};
    if (plat::ioctl(g.encoder_fd, ioabi::kEncoderGetRange, reinterpret_cast<uintptr_t>(&range)) < 0)
        return -1;
    // Reached only after the request succeeded; a null pointer skips its value.
    if (minimum) *minimum = range.minimum;
    if (maximum) *maximum = range.maximum;
    if (value) *value = range.value;
    return 0;
}
