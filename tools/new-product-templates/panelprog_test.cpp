// The @NAME@ program and its models on the simulated board: the model set registered under
// the product's name attaches, and the program fills its pattern-name table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "@NAME@.h"
#include "sim/model_sets.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

class @NAME@Models : public testsupport::StationBoardTest {};

TEST_F(@NAME@Models, TheModelSetAttachesUnderTheProductsName) {
    std::string error;
    EXPECT_TRUE(sim::attach_model_set(hw(), "@NAME@", {}, error)) << error;
}

TEST_F(@NAME@Models, InitialiseNamesFillsThePatternTable) {
    Initialise_Names();
    for (const Pattern_Name& p : Pattern_Names) EXPECT_STREQ(p.buffer, p.name);
}

}  // namespace
