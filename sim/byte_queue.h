// Bytes waiting to be handed on, taken from the front: what was taken is skipped by an
// offset and the storage compacted only once the taken part outweighs what is left, so
// taking a burst piece by piece costs time linear in its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

class ByteQueue {
public:
    void append(std::string_view bytes) { bytes_.append(bytes); }
    // The bytes not yet taken.
    std::string_view view() const {
        return std::string_view(bytes_).substr(front_);
    }
    const char* data() const { return bytes_.data() + front_; }
    size_t size() const { return bytes_.size() - front_; }
    bool empty() const { return size() == 0; }
    // Drops the first `n` bytes (at most all of them).
    void consume(size_t n) {
        front_ += n < size() ? n : size();
        if (front_ == bytes_.size()) {
            clear();
        } else if (front_ >= kCompactAt && front_ >= bytes_.size() - front_) {
            bytes_.erase(0, front_);
            front_ = 0;
        }
    }
    void clear() {
        bytes_.clear();
        front_ = 0;
    }
    // Storage held, taken bytes included (for bounds checks in tests).
    size_t capacity() const { return bytes_.capacity(); }

private:
    static constexpr size_t kCompactAt = 4096;
    std::string bytes_;
    size_t front_ = 0;
};

}  // namespace sim
