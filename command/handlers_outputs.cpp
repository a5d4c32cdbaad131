// Command handlers: outputs, panel and test-program hooks.
// Each row names a command code, its handler and the channels it is handled on.
#include "command/handlers.h"

constinit const std::span<const Handler_Row> Output_Handler_Rows{};
