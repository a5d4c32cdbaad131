// Opens the store a `--db` target names: a SQLite file ("results.db") or a PostgreSQL
// server ("postgresql://..."). nullptr with `error` naming the cause when it cannot be
// opened.
#pragma once

#include <memory>
#include <string>

#include "tools/results/store.h"

namespace results {

std::unique_ptr<Store> open_store(const std::string& target, std::string& error);

}  // namespace results
