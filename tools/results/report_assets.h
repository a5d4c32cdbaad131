// The report page's files, built into the program (embed_assets.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace results::page {

// The bytes of the named file ("uPlot.iife.min.js", "uPlot.min.css", "report.html"); empty
// when there is none.
std::span<const uint8_t> asset(std::string_view name);

}  // namespace results::page
