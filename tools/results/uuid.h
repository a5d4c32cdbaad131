// Ids made for records that came without one (a random id is new_uuid, run_builder.h).
#pragma once

#include <string>
#include <string_view>

namespace results {

// The name-based (version 5) UUID of `name`: the same name gives the same id.
std::string name_uuid(std::string_view name);

}  // namespace results
