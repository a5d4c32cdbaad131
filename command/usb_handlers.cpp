// The USB executor's handlers: one row per command code. A code without a row is answered
// with the executor's not-implemented text.
#include "command/handlers.h"

constinit const Handler_Table Usb_Handlers = Make_Handler_Table({});
