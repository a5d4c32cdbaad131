// Run and session ids.
#pragma once

#include <string>
#include <string_view>

namespace results {

// A random (version 4) UUID in its text form.
std::string new_uuid();
// The name-based (version 5) UUID of `name`: the same name gives the same id.
std::string name_uuid(std::string_view name);

}  // namespace results
