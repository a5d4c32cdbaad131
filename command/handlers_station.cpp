// Command handlers: station information, datalog control and calibration.
// Each row names a command code, its handler and the channels it is handled on.
#include "command/handlers.h"

constinit const std::span<const Handler_Row> Station_Handler_Rows{};
