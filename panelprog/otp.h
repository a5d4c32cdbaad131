// The VCOM trim: finds the VCOM code at which the panel flickers least, burns it into the
// driver IC's one-time-programmable memory, power-cycles the panel and reads it back. The
// outcome is an error code (Is_fail), the lamps and the datalog.
#pragma once

#include <cstdint>

// The driver IC's one-byte OTP enable code, written to its register 2 before programming.
constexpr uint32_t kOtpEnableCode = 0x5A;
// Driver IC registers and burst commands of the trim.
constexpr uint32_t kRegProgramMode = 0;
constexpr uint32_t kRegVcom = 1;
constexpr uint32_t kRegOtpEnable = 2;
constexpr uint32_t kRegOtpData = 3;
constexpr uint32_t kRegOtpControl = 4;
constexpr uint32_t kRegMode = 5;
constexpr uint32_t kBurstWrite = 0;
constexpr uint32_t kBurstRead = 4;
constexpr int kFlickerEntries = 50;

// Error codes; the first error found stays.
enum : uint32_t {
    kOtpOk = 0,
    kOtpVcomNotEmpty = 1,
    kOtpSensorNotReady = 2,
    kOtpVcomOutOfLimit = 3,
    kOtpDataRegisterFail = 4,
    kOtpBurnFail = 5,
};

extern uint32_t VCOM_8;        // the product's default code, 153
extern uint32_t VCOM;          // working code of the current trim
extern uint8_t flicker_input;  // ADC input of the flicker sensor, 15
extern uint32_t fail_time;     // write-verify retries left, shared by every trim of the run
extern uint32_t search_time;   // entries in the flicker log
extern uint32_t Is_fail;       // error code of the current trim
extern uint32_t flicker_longging1[kFlickerEntries];  // VCOM code of entry i
extern float flicker_longging2[kFlickerEntries];     // peak-to-peak sensor value of entry i
extern char message[64];
extern char temp_string[64];
extern char temp_string2[64];

// Returns 1; the outcome is in Is_fail.
int otp(void);
uint32_t find_flicker(uint32_t first, uint32_t last);
// The codes the search steps through around a default: 25 either side, kept inside 0..255.
void Vcom_Search_Window(uint32_t vcom, uint32_t* first, uint32_t* last);
// Peak-to-peak of n single samples (at most 100).
float Measure_Vpp(uint32_t n, uint8_t channel);
void Set_VCOM(uint32_t code);
// The limit test for prefix + name, picked by name; returns its verdict.
int test_function(const char* prefix, const char* name, float a, float b, float c);

// The caller of the trim (host command "misc 1"): powers the panel, sets its interface up,
// shows the flicker pattern and trims. Returns 0 when the trim succeeded, 1 otherwise.
uint8_t Run_Vcom_Trim(void);

// The trim's state at station start (for a fresh station in the tests).
void Otp_Reset_State(void);
