/*
 * Stands in for a product's program: it records the calls the station makes into it and lets a
 * test decide their results. Product hooks go through call(), which appends the record to g_hooks,
 * exposes the raw text pointers and then asks product_hook for a result. Initialise_Names and
 * TestProgram bypass that path; they run the installed function, if there is one, and leave no
 * record. All of this state sits in one global, so records pile up until reset().
 */
#include "tests/station/scripted_program.h"

#include <initializer_list>

#include "test_api.h"

char Project[] = "Scripted";
char Program_9nc[] = "9322 111 22333";
char Program[] = "Scripted program";
char Author[] = "Test suite";
char Update_date[] = "20261218";

namespace scripted {
namespace {
Hooks g_hooks;

// The record is stored before product_hook runs, so a nested hook call comes after its outer call
// in the list. product_hook gets the local record, not the stored element, because a nested call
// may reallocate the vector.
int32_t call(Hook_Call record, std::initializer_list<const char*> texts = {}) {
    g_hooks.calls.push_back(record);
    g_hooks.texts_received = texts;
    return g_hooks.product_hook ? g_hooks.product_hook(record) : 0;
}
}  // namespace

Hooks& hooks() { return g_hooks; }
// This also destroys the installed functions, whose captures may refer to locals of a finished
// test.
void reset() { g_hooks = Hooks{}; }
}  // namespace scripted

using scripted::call;

void Initialise_Names(void) {
    if (scripted::hooks().initialise_names) scripted::hooks().initialise_names();
}
void TestProgram(void) {
    if (scripted::hooks().test_program) scripted::hooks().test_program();
}
void Init_Power(void) { call({"Init_Power"}); }
void Reset_Power(void) { call({"Reset_Power"}); }
int8_t Init_Protocol(const char* display) {
    // display must not be null, since a std::string is built from it. The result is narrowed: 200
    // comes back as -56.
    return static_cast<int8_t>(call({"Init_Protocol", {display}}, {display}));
}
int8_t Init_Driver(const char* display) {
    return static_cast<int8_t>(call({"Init_Driver", {display}}, {display}));
}
int8_t Reset_Driver(const char* display) {
    return static_cast<int8_t>(call({"Reset_Driver", {display}}, {display}));
}
int8_t Display_Bitmap(const char* display, const char* bitmap) {
    return static_cast<int8_t>(call({"Display_Bitmap", {display, bitmap}}, {display, bitmap}));
}
uint8_t Display_Unicolor(const char* display, uint8_t red, uint8_t green, uint8_t blue) {
    // The result is unsigned here, so -1 from product_hook comes back as 255.
    return static_cast<uint8_t>(
        call({"Display_Unicolor", {display}, {red, green, blue}}, {display}));
}
void Send_Command(int32_t value) { call({"Send_Command", {}, {value}}); }
void Send_Data(int32_t value) { call({"Send_Data", {}, {value}}); }
uint8_t Open_Short_Test(void) { return static_cast<uint8_t>(call({"Open_Short_Test"})); }
void Backlight(int8_t on) { call({"Backlight", {}, {on}}); }
uint8_t Misc(uint8_t number) { return static_cast<uint8_t>(call({"Misc", {}, {number}})); }
uint8_t Misc4(uint8_t number, int32_t value, float a, float b) {
    return static_cast<uint8_t>(call({"Misc4", {}, {number, value}, {a, b}}));
}
void DMS_Image(uint8_t image) { call({"DMS_Image", {}, {image}}); }
void Init_Module(void) { call({"Init_Module"}); }
void Reset_Module(void) { call({"Reset_Module"}); }
void Set_GreyLevel(uint8_t level) { call({"Set_GreyLevel", {}, {level}}); }
void Set_GammaCurve(uint8_t curve) { call({"Set_GammaCurve", {}, {curve}}); }
void Set_Vtrim(uint8_t trim) { call({"Set_Vtrim", {}, {trim}}); }
void Inverse_Screen(int32_t on) { call({"Inverse_Screen", {}, {on}}); }
int32_t SetTrimParameter(const char* driver, int32_t value) {
    return call({"SetTrimParameter", {driver}, {value}}, {driver});
}
int32_t FreezeTrimParameter(const char* driver, int32_t value) {
    return call({"FreezeTrimParameter", {driver}, {value}}, {driver});
}
int32_t TrimElectrical(const char* driver, int32_t min_reg, int32_t max_reg, float min_volts,
                       float max_volts) {
    return call({"TrimElectrical", {driver}, {min_reg, max_reg}, {min_volts, max_volts}}, {driver});
}
