/*
 * Hands station paths to the platform layer for mapping.
 */
#include "storage/paths.h"

#include "platform/platform.h"

// Null is mapped as "".
std::string StationPath(const char* path) { return plat::station_path(path ? path : ""); }
