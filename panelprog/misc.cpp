// The "misc" hook: nothing to do for this product yet.
#include "test_api.h"

uint8_t Misc(uint8_t) { return 0; }
