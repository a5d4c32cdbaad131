// What a model keeps of its past (bytes sent, frames written, texts shown) for tests and
// tools to read. Tests keep everything; a long real-time session sets a limit on the board,
// and each record then keeps at least its newest `limit` items (bytes of a byte record):
// once it holds twice the limit, the older half goes, so the cost per item stays constant.
#pragma once

#include <cstddef>

namespace sim {

template <class Record>
void Bound_History(Record& record, size_t limit) {
    if (limit == 0 || record.size() < 2 * limit) return;
    record.erase(record.begin(), record.end() - static_cast<std::ptrdiff_t>(limit));
}

}  // namespace sim
