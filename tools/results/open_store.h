// The store a target names: "postgresql://..." (or "postgres://...") a PostgreSQL server,
// anything else the path of an SQLite file.
#pragma once

#include <memory>
#include <string>

#include "tools/results/store.h"

namespace results {

bool is_postgres_uri(const std::string& target);

// nullptr with `error` naming the cause; `unreachable` (when given) tells whether the
// database did not answer, so that a later try may succeed.
std::unique_ptr<Store> open_store(const std::string& target, std::string& error,
                                  bool* unreachable = nullptr);

}  // namespace results
