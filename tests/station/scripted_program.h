// A test program whose hooks a test fills in: the station runs it like any product's, and
// each hook calls what the test installed (nothing by default).
#pragma once

#include <functional>

namespace scripted {

struct Hooks {
    std::function<void()> initialise_names;
    std::function<void()> test_program;
};

Hooks& hooks();
// Empty hooks again.
void reset();

}  // namespace scripted
