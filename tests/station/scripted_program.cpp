#include "tests/station/scripted_program.h"

#include "test_api.h"

char Project[] = "Scripted";
char Program_9nc[] = "9322 111 22333";
char Program[] = "Scripted program";
char Author[] = "Test suite";
char Update_date[] = "20261218";

namespace scripted {
namespace {
Hooks g_hooks;
}
Hooks& hooks() { return g_hooks; }
void reset() { g_hooks = Hooks{}; }
}  // namespace scripted

void Initialise_Names(void) {
    if (scripted::hooks().initialise_names) scripted::hooks().initialise_names();
}
void TestProgram(void) {
    if (scripted::hooks().test_program) scripted::hooks().test_program();
}
void Init_Power(void) {}
void Reset_Power(void) {}
int8_t Init_Protocol(const char*) { return 0; }
int8_t Init_Driver(const char*) { return 0; }
int8_t Reset_Driver(const char*) { return 0; }
int8_t Display_Bitmap(const char*, const char*) { return 0; }
uint8_t Display_Unicolor(const char*, uint8_t, uint8_t, uint8_t) { return 0; }
void Send_Command(int32_t) {}
void Send_Data(int32_t) {}
uint8_t Open_Short_Test(void) { return 0; }
void Backlight(int8_t) {}
uint8_t Misc(uint8_t) { return 0; }
uint8_t Misc4(uint8_t, int32_t, float, float) { return 0; }
void DMS_Image(uint8_t) {}
void Init_Module(void) {}
void Reset_Module(void) {}
void Set_GreyLevel(uint8_t) {}
void Set_GammaCurve(uint8_t) {}
void Set_Vtrim(uint8_t) {}
void Inverse_Screen(int32_t) {}
int32_t SetTrimParameter(const char*, int32_t) { return 0; }
int32_t FreezeTrimParameter(const char*, int32_t) { return 0; }
int32_t TrimElectrical(const char*, int32_t, int32_t, float, float) { return 0; }
