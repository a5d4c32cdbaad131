// The operator keys: each reading function answers for its own key only.
#include <gtest/gtest.h>

#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// Puts one simulated key down at a time and asks all four reading functions after each change, so
// the whole grid of function against key is checked. A function that read a neighbour's key would
// give a 1 in the wrong row.
class Keys : public testsupport::StationTest {};

TEST_F(Keys, EachFunctionReadsItsOwnKey) {
    struct Reader {
        const char* name;
        int8_t (*read)(void);
        int key;
    } const readers[] = {
        {"Start_Pressed", Start_Pressed, sim::Operator::kStart},
        {"Halt_Pressed", Halt_Pressed, sim::Operator::kHalt},
        {"Key4_Pressed", Key4_Pressed, sim::Operator::kKey4},
        {"Check_Abort", Check_Abort, sim::Operator::kContinueSwitch},
    };
    for (int pressed = 0; pressed < sim::KeyLedModel::kKeys; ++pressed) {
        // Writes the state of every key in each round, which also releases the key of the round
        // before.
        for (int k = 0; k < sim::KeyLedModel::kKeys; ++k) hw().keyled.set_key(k, k == pressed);
        for (const Reader& r : readers) {
            SCOPED_TRACE(::testing::Message() << r.name << " with key " << pressed << " down");
            EXPECT_EQ(r.read(), r.key == pressed ? 1 : 0);
        }
    }
}

}  // namespace
