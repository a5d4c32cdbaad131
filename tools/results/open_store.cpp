#include "tools/results/open_store.h"

#include "tools/results/pg_store.h"
#include "tools/results/sqlite_store.h"

namespace results {

bool is_postgres_uri(const std::string& target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::unique_ptr<Store> open_store(const std::string& target, std::string& error,
                                  bool* unreachable) {
    if (unreachable) *unreachable = false;
    if (is_postgres_uri(target)) return PgStore::open(target, error, unreachable);
    return SqliteStore::open(target, error, 30000, unreachable);
}

}  // namespace results
