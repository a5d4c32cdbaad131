// A test program whose hooks a test fills in: the station runs it like any product's. Every
// hook records its call (name and arguments as the hook received them); the product hooks
// then call what the test installed, whose result becomes the hook's result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scripted {

struct Hook_Call {
    std::string name;                     // the hook's name, e.g. "Init_Power"
    std::vector<std::string> texts = {};  // display, bitmap and driver names
    std::vector<int64_t> integers = {};   // integer arguments, in the hook's own types
    std::vector<float> floats = {};

    bool operator==(const Hook_Call&) const = default;
};

struct Hooks {
    std::function<void()> initialise_names;
    std::function<void()> test_program;
    // Called by every other hook once it has recorded its call; its result, cast to the
    // hook's result type, is the hook's result (0 without it).
    std::function<int32_t(const Hook_Call&)> product_hook;
    // The text arguments of the latest hook call as the hook received them: pointers into
    // its caller's storage, valid while that hook runs. A product_hook that waits keeps a
    // copy of the pointers (a nested hook call replaces them) to see whether the texts stay
    // intact meanwhile. Empty for a hook without texts.
    std::vector<const char*> texts_received;
    // The calls of every hook but Initialise_Names and TestProgram, in order.
    std::vector<Hook_Call> calls;
};

Hooks& hooks();
// Empty hooks again, no calls recorded.
void reset();

}  // namespace scripted
