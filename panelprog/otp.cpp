/*
 * Finds the VCOM code with the least flicker and burns it into the panel's OTP memory. otp()
 * sweeps the codes around the default, write-verifies the chosen one, burns it only while no error
 * is recorded, then power cycles the panel and reads the code back. Is_fail carries the outcome
 * from step to step, and Run_Vcom_Trim turns it into the hook's answer. The panel must be powered
 * and showing the flicker pattern before otp() starts. The retry budget and the flicker log
 * outlive a call.
 */
#include "panelprog/otp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "panelprog/panelprog.h"
#include "panelprog/spi.h"
#include "test_api.h"

uint32_t VCOM_8 = 153;
uint32_t VCOM = 0;
uint8_t flicker_input = 15;
// Write-verify retries left. otp() only counts this down; Otp_Reset_State puts it back to 3.
uint32_t fail_time = 3;
uint32_t search_time = 0;
uint32_t Is_fail = 0;
uint32_t flicker_longging1[kFlickerEntries] = {};
float flicker_longging2[kFlickerEntries] = {};
char message[64] = "";
char temp_string[64] = "";
char temp_string2[64] = "";

namespace {

constexpr uint32_t kSearchHalfWindow = 25;
constexpr uint32_t kVcomLimit = 20;  // a best code this far from the default is refused
constexpr uint32_t kMaxSamples = 100;
constexpr float kOtpSupplyVolts = 7.5f;
constexpr uint8_t kOtpSupplyDac = 9;

// The first error wins: later steps still run after a failure, and their follow-on errors must not
// hide the cause.
void set_error(uint32_t code) {
    if (Is_fail == kOtpOk) Is_fail = code;
}

// The transfer is described in globals shared with read_register, so they must be filled before
// the burst starts.
void write_register(uint32_t reg, uint32_t value) {
    cmd = kBurstWrite;
    addr = reg;
    Input[0] = value;
    length = 1;
    SPI_RW_Burst(cmd, addr, &DataIn, DataOut, Length);
}

// Clears Input[0] first, since it may still hold the value of the last write.
uint32_t read_register(uint32_t reg) {
    cmd = kBurstRead;
    addr = reg;
    Input[0] = 0;
    length = 1;
    SPI_RW_Burst(cmd, addr, &DataIn, DataOut, Length);
    return Output[0];
}

void show_progress(const char* text = "OTP Process...") {
    Clear_Screen();
    Display_Message(text);
}

void progress_write(uint32_t reg, uint32_t value) {
    show_progress();
    write_register(reg, value);
}

}  // namespace

void Otp_Reset_State(void) {
    VCOM_8 = 153;
    VCOM = 0;
    fail_time = 3;
    search_time = 0;
    Is_fail = 0;
    std::fill(std::begin(flicker_longging1), std::end(flicker_longging1), 0u);
    std::fill(std::begin(flicker_longging2), std::end(flicker_longging2), 0.0f);
    message[0] = temp_string[0] = temp_string2[0] = '\0';
}

// Builds the test name from prefix, name and a number format, so prefix and name must hold no
// percent sign. For the "_SEN" names a is an ADC channel to measure; for other names it is the
// value itself.
int test_function(const char* prefix, const char* name, float a, float b, float c) {
    std::snprintf(message, sizeof message, "%s%s", prefix, name);
    const auto append = [](const char* tail) {
        const size_t used = std::strlen(message);
        std::snprintf(message + used, sizeof message - used, "%s", tail);
    };
    const auto channel = static_cast<uint8_t>(static_cast<int>(a) % 256);
    const auto is = [name](const char* label) { return std::strcmp(name, label) == 0; };
    if (is("(VBL_SEN)") || is("(VCC_SEN)")) {
        const float divisor = is("(VBL_SEN)") ? 0.12f : 0.47f;
        append("%5.3fA");
        // A reading of 0.6 under "(VBL_SEN)" gives 0.6 / 50 / 0.12 = 0.1 A.
        return Test_Float(message, In_Adc(channel, 10) / 50 / divisor, b, c);
    }
    if (is("(VDDP_SEN)") || is("(VDDN_SEN)") || is("(VGH_SEN)") || is("(VGL_SEN)")) {
        append("%5.3fA");
        return Test_Float(message, In_Adc(channel, 10), b, c);
    }
    if (is("(flicker)")) {
        append(" %5.3fV");
        return Test_Float(message, a, b, c);
    }
    append("%d");
    return Test_Integer(message, static_cast<int16_t>(static_cast<int32_t>(a)),
                        static_cast<int16_t>(static_cast<int32_t>(b)),
                        static_cast<int16_t>(static_cast<int32_t>(c)));
}

float Measure_Vpp(uint32_t n, uint8_t channel) {
    float samples[kMaxSamples];
    n = std::min(n, kMaxSamples);
    // With no samples there is no minimum or maximum to dereference.
    if (n == 0) return 0.0f;
    for (uint32_t i = 0; i < n; ++i) samples[i] = In_Adc(channel, 1);
    const auto [lo, hi] = std::minmax_element(samples, samples + n);
    return *hi - *lo;
}

void Set_VCOM(uint32_t code) { write_register(kRegVcom, code); }

// The window spans 51 codes and is shifted, not cut, at the ends of 0-255: 153 gives 128-178, 10
// gives 0-50 and 240 gives 205-255.
void Vcom_Search_Window(uint32_t vcom, uint32_t* first, uint32_t* last) {
    if (vcom <= kSearchHalfWindow) {
        *first = 0;
        *last = 2 * kSearchHalfWindow;
    } else if (vcom > 255 - kSearchHalfWindow - 1) {
        *first = 255 - 2 * kSearchHalfWindow;
        *last = 255;
    } else {
        *first = vcom - kSearchHalfWindow;
        *last = vcom + kSearchHalfWindow;
    }
}

// prev is the lowest swing so far and best its code; an equal swing moves best to the later code.
// Swings of 5, 3, 4, 2 record an error at the fourth code, because 2 undercuts 3 after a rise, yet
// the sweep goes on and returns that code.
uint32_t find_flicker(uint32_t first, uint32_t last) {
    Set_VCOM(first);
    Wait(32);
    float prev = Measure_Vpp(kMaxSamples, flicker_input);
    uint32_t best = first;
    bool rising = false;
    for (uint32_t i = first + 1; i <= last; ++i) {
        Set_VCOM(i);
        Wait(32);
        const float v = Measure_Vpp(kMaxSamples, flicker_input);
        if (v > prev) {
            rising = true;
        } else {
            // A fall after a rise, away from the best so far: a second valley.
            if (rising && i - best > 1) set_error(kOtpSensorNotReady);
            rising = false;
            prev = v;
            best = i;
        }
        // The swing at the first code is not logged, and codes beyond the log's capacity are
        // dropped.
        if (search_time < kFlickerEntries) {
            flicker_longging1[search_time] = i;
            flicker_longging2[search_time] = v;
            ++search_time;
        }
    }
    return best;
}

namespace {

float as_float(uint32_t value) { return static_cast<float>(value); }

void log_code(const char* name, uint32_t value) {
    test_function("Auto flicker", name, as_float(value), 0, 255);
}

}  // namespace

int otp(void) {
    // 1-2: the VCOM register must be empty.
    VCOM = VCOM_8;
    const uint32_t before = read_register(kRegVcom);
    Display_Integer("\nVcom is %d\n", static_cast<int16_t>(before));
    log_code(" Panel Vcom before otp", before);
    // Clears the result of an earlier trim; otherwise set_error would keep the old code and the
    // burn would be skipped.
    Is_fail = kOtpOk;
    if (before != 0) {
        Wait_Halt(100);
        Is_fail = kOtpVcomNotEmpty;
    } else {
        GreenLed(1);
    }

    // 3-5: the search around the default.
    Clear_Screen();
    write_register(kRegMode, 8);
    search_time = 0;
    uint32_t first = 0, last = 0;
    Vcom_Search_Window(VCOM, &first, &last);
    const uint32_t best = find_flicker(first, last);
    log_code(" Sensor Vcom", best);
    log_code(" Default Vcom", VCOM);

    // 6: a best code too far from the default is not taken.
    const uint32_t distance = best > VCOM ? best - VCOM : VCOM - best;
    // With the default at 153, codes 134 to 172 are taken; 133 and 173 are refused and VCOM stays
    // at the default.
    if (distance >= kVcomLimit)
        set_error(kOtpVcomOutOfLimit);
    else
        VCOM = best;

    // 7: programming mode, OTP enabled, OTP supply up.
    progress_write(kRegProgramMode, 7);
    progress_write(kRegOtpEnable, kOtpEnableCode);
    show_progress();
    Out_Dac(kOtpSupplyDac, kOtpSupplyVolts);
    Wait_Halt(100);

    // 8: write-verify the data register; the retries are shared by every trim of the run.
    progress_write(kRegOtpData, VCOM);
    uint32_t readback = read_register(kRegOtpData);
    while (readback != VCOM && fail_time != 0) {
        --fail_time;
        progress_write(kRegOtpData, VCOM);
        readback = read_register(kRegOtpData);
    }
    if (readback != VCOM) {
        Display_Integer("Votp_DIN is %d", static_cast<int16_t>(readback));
        Wait_Halt(100);
        set_error(kOtpDataRegisterFail);
    }

    // 9: burn, only when nothing failed so far.
    if (Is_fail == kOtpOk) {
        progress_write(kRegMode, 8);
        // The control value changes one bit per write, up through 2, 3, 7 and back through 3, 2,
        // 0; 7 is held for the long wait.
        progress_write(kRegOtpControl, 2);
        progress_write(kRegOtpControl, 3);
        progress_write(kRegOtpControl, 7);
        Wait(1000);
        progress_write(kRegOtpControl, 3);
        progress_write(kRegOtpControl, 2);
        progress_write(kRegOtpControl, 0);
        Wait(100);
        show_progress("OTP Process...\n");
        write_register(kRegOtpEnable, 0);
        Out_Dac(kOtpSupplyDac, 0.0f);
        Wait(100);
        Clear_Screen();
    }

    // 10-11: power cycle, then the VCOM register must hold the trimmed code.
    Init_Power();
    Init_Protocol(pattern);
    Display_Bitmap(pattern, flicker_dot_186);
    Wait_Halt(100);
    Display_Message("\nOTP finish: check the vcom value.\n");
    const uint32_t after = read_register(kRegVcom);
    Display_Integer("Vcom is %d", static_cast<int16_t>(after));
    log_code(" Panel Vcom after otp", after);
    // Also compares when the burn was skipped, but the earlier error then stays in place.
    if (after != VCOM) set_error(kOtpBurnFail);

    // 12-13: the error code and the whole flicker log.
    test_function("Error massage:", " error code", as_float(Is_fail), 0, 255);
    // Writes every entry, including those this search did not fill. With a window from 128 the
    // first name reads "VCOM 0 at 129(Vp-p)(flicker)".
    for (int i = 0; i < kFlickerEntries; ++i) {
        std::snprintf(temp_string, sizeof temp_string, "VCOM ");
        int2str(i, temp_string2);
        std::strncat(temp_string, temp_string2, sizeof temp_string - std::strlen(temp_string) - 1);
        std::strncat(temp_string, " at ", sizeof temp_string - std::strlen(temp_string) - 1);
        int2str(static_cast<int>(flicker_longging1[i]), temp_string2);
        std::strncat(temp_string, temp_string2, sizeof temp_string - std::strlen(temp_string) - 1);
        std::strncat(temp_string, "(Vp-p)", sizeof temp_string - std::strlen(temp_string) - 1);
        test_function(temp_string, "(flicker)", flicker_longging2[i], 0.0f, 18.0f);
    }

    // 14: the outcome.
    static const char* const kMessages[] = {
        "\nThe OTP is successful!!\n",
        "\nVCOM is not empty...\n",
        "\nThe sensor is not ready...\n",
        "\nVCOM is out of limit.\n",
        "\nThe OTP is fail!!, SPI communication error.\n",
        "\nThe OTP is fail!!\n",
    };
    if (Is_fail == kOtpOk) {
        GreenLed(1);
        Display_Message(kMessages[0]);
    } else {
        // The error code is the index, so the messages must keep the order of the codes, with
        // kOtpBurnFail last.
        Display_Message(kMessages[std::min<uint32_t>(Is_fail, kOtpBurnFail)]);
        Wait_Halt(100);
        if (Is_fail != kOtpVcomNotEmpty) RedLed(1);
    }
    return 1;
}

uint8_t Run_Vcom_Trim(void) {
    Init_Power();
    // Fills the pattern names that Display_Bitmap looks up, so it must come first.
    Init_Protocol(pattern);
    Display_Bitmap(pattern, flicker_dot_186);
    otp();
    // otp() returns 1 whatever happens, so the verdict is taken from Is_fail.
    return Is_fail == kOtpOk ? 0 : 1;
}
