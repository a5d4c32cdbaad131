// A test program's own models on the board: registered by name, attached with their
// options, kept by the board, and hooked to its panel interface.
#include "sim/model_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// A panel with its own controller on the panel bus, answering every data read with a word
// its option sets.
class WordPanel : public sim::PanelBusTarget {
public:
    explicit WordPanel(uint32_t word) : word_(word) {}
    void write_command(uint32_t command) override { commands.push_back(command); }
    void write_data(uint32_t) override {}
    uint32_t read_command() override { return 0; }
    uint32_t read_data() override { return word_; }
    std::vector<uint32_t> commands;

private:
    uint32_t word_;
};

// The panel made by the latest successful attach, kept here so that a test can look at what it
// recorded. The board owns the object, so the pointer must not be used once that board is gone.
WordPanel* g_attached = nullptr;

// The options are read through before anything is created, so an unknown key returns false with
// the error set and leaves the bus as it was.
bool attach_word_panel(sim::StationBoard& b, const sim::ModelOptions& options, std::string& error) {
    uint32_t word = 0x11;
    for (const auto& [key, value] : options) {
        if (key != "word") {
            error = "unknown option " + key;
            return false;
        }
        // Base 0 takes the notation from the text: "0x5A" and "90" both give 90. Text that does
        // not start with a number makes stoul throw.
        word = static_cast<uint32_t>(std::stoul(value, nullptr, 0));
    }
    g_attached = &b.own<WordPanel>(word);
    b.panel_bus.attach(g_attached);
    return true;
}

// Runs during static initialization, before main, so the set is known by name when the first test
// starts.
const bool registered =
    sim::register_model_set({"word-panel", "word=N  what data reads return\n", attach_word_panel});

class ModelSets : public testsupport::StationTest {};

TEST_F(ModelSets, ASetAttachedByNameReplacesTheGenericPanelOnTheBus) {
    ASSERT_TRUE(registered);
    sim::ModelOptions options;
    ASSERT_TRUE(sim::add_model_option(options, "word=0x5A"));
    std::string error;
    ASSERT_TRUE(sim::attach_model_set(hw(), "word-panel", options, error)) << error;
    Fpga_Send_Command(0x2C);
    EXPECT_EQ(Fpga_Read_Data(), 0x5Au);
    ASSERT_NE(g_attached, nullptr);
    EXPECT_EQ(g_attached->commands, (std::vector<uint32_t>{0x2C}));
    EXPECT_EQ(hw().panel_controller.command(), 0u) << "the generic controller is off the bus";
}

TEST_F(ModelSets, OptionsAreCheckedBeforeTheStationRuns) {
    struct {
        const char* name;
        std::vector<std::string> words;
        // The outcome of parsing the words into options. The outcome of attaching comes later and
        // is compared only in rows where this one is true.
        bool words_ok;
        bool attached;
    } const cases[] = {
        {"word-panel", {"colour=red"}, true, false},
        {"word-panel", {"word"}, false, false},
        {"word-panel", {"=3"}, false, false},
        {"no-such-program", {}, true, true},  // a program without models
        {"no-such-program", {"word=1"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.words.empty() ? std::string() : " " + c.words[0]));
        sim::ModelOptions options;
        bool ok = true;
        for (const auto& w : c.words) ok = ok && sim::add_model_option(options, w);
        EXPECT_EQ(ok, c.words_ok);
        if (!ok) continue;
        std::string error;
        EXPECT_EQ(sim::attach_model_set(hw(), c.name, options, error), c.attached);
        // The error text has to be filled exactly when attaching fails; for a program without
        // models and without options it stays empty.
        EXPECT_EQ(error.empty(), c.attached);
    }
    const auto names = sim::model_set_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "word-panel"), names.end());
}

}  // namespace
