// One text per station or program identity, for the stores' caches of their row ids.
#pragma once

#include <string>

#include "tools/results/run_record.h"

namespace results {

inline std::string identity_key(const StationIdentity& s) {
    return s.main12nc + '\x1f' + s.mainserial + '\x1f' + s.maincaldate + '\x1f' + s.jig12nc +
           '\x1f' + s.version;
}

inline std::string identity_key(const ProgramIdentity& p) {
    return p.project + '\x1f' + p.nc9 + '\x1f' + p.program + '\x1f' + p.author + '\x1f' + p.lib +
           '\x1f' + p.date;
}

}  // namespace results
