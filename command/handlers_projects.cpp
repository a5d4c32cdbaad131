// Command handlers: project management.
// Each row names a command code, its handler and the channels it is handled on.
#include "command/handlers.h"

constinit const std::span<const Handler_Row> Project_Handler_Rows{};
