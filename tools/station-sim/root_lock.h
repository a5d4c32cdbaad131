// One station-sim per station root: an exclusive lock on a file in the root, holding the
// process id of the station-sim that has it, kept until the process ends.
#pragma once

#include <string>

namespace stationsim {

class RootLock {
public:
    RootLock() = default;
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

    // Takes the lock of `root`. False with `error` naming the process that holds it; a
    // root that is not there (or cannot take the file) is not locked and not refused,
    // so that the station's own start-up says what is wrong with it.
    bool take(const std::string& root, std::string& error);

    static constexpr const char* kFileName = "station-sim.lock";

private:
    int fd_ = -1;
};

}  // namespace stationsim
