// Model sets: the simulation models a test program's folder adds to the board (its panel's
// driver IC, its optics, its meter), registered under the test program's name. station-sim
// attaches the set of the test program it was built with; a test attaches the set it needs.
//
// In the product's folder (an object library made with station_add_sim_models, so that its
// registration is always linked):
//
//   const bool registered = sim::register_model_set(
//       {"panelprog", "part=NAME  the panel's part\n", attach_panelprog});
//
// The attach function builds its models on the board (StationBoard::own keeps them as long
// as the board lives) and hooks them to the board's panel interface (sim/panel_targets.h):
// FpgaLines::attach, FpgaPanelBus::attach, FpgaPicture::attach, FpgaAnalog sources, the
// serial line's peer side.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct StationBoard;

// A set's options, from "KEY=VALUE" words (station-sim --model KEY=VALUE).
using ModelOptions = std::map<std::string, std::string>;
// Splits "KEY=VALUE" into `options`; false when the word has no '=' or no key.
bool add_model_option(ModelOptions& options, std::string_view word);

struct ModelSet {
    std::string name;          // the test program's name
    std::string options_help;  // the options the set takes, one line each
    // Attaches the models; false, with `error` set, when an option is not understood.
    std::function<bool(StationBoard&, const ModelOptions&, std::string& error)> attach;
    // Changes the set's models on a board between runs (optional); false with `error`
    // set when refused, false with `error` empty when the board has none of its models.
    std::function<bool(StationBoard&, const ModelOptions&, std::string& error)> change = {};
};

// Registers a set (a later set of the same name replaces it); returns true.
bool register_model_set(ModelSet set);
const ModelSet* find_model_set(std::string_view name);
std::vector<std::string> model_set_names();

// Attaches the set of that name; true when there is none (a program without models).
bool attach_model_set(StationBoard& board, std::string_view name, const ModelOptions& options,
                      std::string& error);

}  // namespace sim
