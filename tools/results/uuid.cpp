#include "tools/results/uuid.h"

#include <uuid/uuid.h>

namespace results {
namespace {

// The namespace of the ids made for records that came without one.
const uuid_t kNamespace = {0x5d, 0x0b, 0x6e, 0x1f, 0x2c, 0x4a, 0x4e, 0x59,
                           0x9a, 0x3e, 0x71, 0x0c, 0x52, 0x8d, 0x20, 0x27};

std::string text_of(const uuid_t id) {
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace

std::string name_uuid(std::string_view name) {
    uuid_t id;
    uuid_generate_sha1(id, kNamespace, name.data(), name.size());
    return text_of(id);
}

}  // namespace results
