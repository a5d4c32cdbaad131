#include "tools/stationctl/datalog_json.h"

#include <nlohmann/json.hpp>

namespace stationctl {

std::string JsonLinesSink::line_of(const DatalogRecord& r) {
    using Kind = DatalogRecord::Kind;
    using Verdict = DatalogRecord::Verdict;
    nlohmann::ordered_json j;
    j["run"] = r.run;
    j["kind"] = kind_name(r.kind);
    const auto verdict = [&]() -> nlohmann::ordered_json {
        if (r.verdict == Verdict::None) return nullptr;
        return verdict_name(r.verdict);
    };
    const auto number = [&]() -> nlohmann::ordered_json {
        if (!r.number) return nullptr;
        return *r.number;
    };
    switch (r.kind) {
        case Kind::Limit:
            j["label"] = r.label;
            j["unit"] = r.unit;
            if (r.min) j["min"] = *r.min;
            if (r.max) j["max"] = *r.max;
            j["value"] = r.value;
            j["number"] = number();
            j["verdict"] = verdict();
            j["aborted"] = r.aborted;
            break;
        case Kind::Data:
            j["label"] = r.label;
            j["value"] = r.value;
            j["number"] = number();
            j["verdict"] = verdict();
            break;
        case Kind::Status:
            j["verdict"] = verdict();
            j["count"] = r.count.value_or(0);
            break;
        case Kind::Raw:
            break;
    }
    j["text"] = r.text;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool JsonLinesSink::write(const DatalogRecord& record) { return put(line_of(record) + "\n"); }

}  // namespace stationctl
