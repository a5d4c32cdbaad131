// stationctl built without the results database's stores: --db names that.
#include "tools/results/open_store.h"

namespace results {

std::unique_ptr<Store> open_store(const std::string&, std::string& error) {
    error = "this stationctl is built without the results database";
    return nullptr;
}

}  // namespace results
