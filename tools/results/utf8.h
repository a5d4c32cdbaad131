// Texts for the database: PostgreSQL takes only valid UTF-8, and every store keeps the same
// text, so bytes that are not UTF-8 become U+FFFD, as in the JSON lines output.
#pragma once

#include <string>
#include <string_view>

namespace results {

bool is_utf8(std::string_view s);
std::string as_utf8(std::string_view s);

}  // namespace results
