// The hooks of a test program that drives no panel: each is defined and does nothing. The
// empty program uses them, and so does any program that only needs its own run.
#include "test_api.h"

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
