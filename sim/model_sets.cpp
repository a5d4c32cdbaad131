/*
 * Keeps a map from test program name to model set, filled by registration, and attaches the set
 * asked for to a board.
 */
#include "sim/model_sets.h"

namespace sim {

namespace {
// Built on the first call, so registrations run by static initialisers of other source files find
// it ready in whatever order they run.
std::map<std::string, ModelSet, std::less<>>& registry() {
    static std::map<std::string, ModelSet, std::less<>> sets;
    return sets;
}
}  // namespace

bool add_model_option(ModelOptions& options, std::string_view word) {
    // The first '=' splits, so "a=b=c" gives key a and value b=c; "part=" gives an empty value,
    // and a repeated key keeps the last one.
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    options[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
    return true;
}

bool register_model_set(ModelSet set) {
    // Copied first, because the move below takes the set's contents.
    std::string name = set.name;
    registry()[name] = std::move(set);
    return true;
}

const ModelSet* find_model_set(std::string_view name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : &it->second;
}

std::vector<std::string> model_set_names() {
    std::vector<std::string> names;
    for (const auto& [name, set] : registry()) names.push_back(name);
    return names;
}

bool attach_model_set(StationBoard& board, std::string_view name, const ModelOptions& options,
                      std::string& error) {
    const ModelSet* set = find_model_set(name);
    if (!set) {
        if (!options.empty()) {
            error = "the test program " + std::string(name) + " has no models to take options";
            return false;
        }
        return true;
    }
    return set->attach(board, options, error);
}

}  // namespace sim
