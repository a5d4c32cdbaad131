// Files built into station-sim: the front panel page (HTML, CSS, JavaScript) and the
// display font. The build generates their table from the files in this folder.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace stationsim::web {

// The file's bytes; empty when no file of that name is built in.
std::span<const uint8_t> asset(std::string_view name);

}  // namespace stationsim::web
