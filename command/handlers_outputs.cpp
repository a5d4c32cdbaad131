// Command handlers: outputs, panel and test-program hooks.
// Each row names a command code, its handler and the channels it is handled on.
//
// Shared rules: integer arguments are range-checked as unsigned 32-bit values (a negative
// value is out of range); a refused argument is answered "wrong parameter" and nothing is
// done; 8-bit parameters receive the low byte of the integer. Every handler answers once,
// except "readdata" and "enablecalibrate", which answer nothing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "command/handlers.h"
#include "drv/drv.h"
#include "test_api.h"
#include "testapi/run_framing.h"

namespace {

constexpr uint32_t kHighestAdcChannel = 25;
constexpr uint32_t kHighestDacChannel = 12;

// Result of a refused argument for the commands that report it; the others return 0.
constexpr int kRefusedResult = -1;

int answer_done(Command_Call& call) {
    call.answer(kAnswerDone);
    return 0;
}

int refuse(Command_Call& call, int result = 0) {
    call.answer(kAnswerWrongParameter);
    return result;
}

uint8_t low_byte(int32_t value) { return static_cast<uint8_t>(value); }
int8_t signed_low_byte(int32_t value) { return static_cast<int8_t>(low_byte(value)); }
bool above(int32_t value, uint32_t highest) { return static_cast<uint32_t>(value) > highest; }
bool is_on_off(int32_t value) { return !above(value, 1); }

bool on_usb(const Command_Call& call) { return call.channel == Command_Channel::Usb; }

// Runs a hook and answers "done": on USB before the hook, so the host goes on while a long
// hook works; on the terminal after it. Returns the hook's result (0 for a hook without).
template <typename Hook>
int done_around_hook(Command_Call& call, Hook hook) {
    if (on_usb(call)) call.answer(kAnswerDone);
    int result = 0;
    if constexpr (std::is_void_v<decltype(hook())>)
        hook();
    else
        result = hook();
    if (!on_usb(call)) call.answer(kAnswerDone);
    return result;
}

// ---- Test-program hooks -------------------------------------------------------------------

int init_power(Command_Call& call) { return done_around_hook(call, Init_Power); }
int init_module(Command_Call& call) { return done_around_hook(call, Init_Module); }
int reset_module(Command_Call& call) { return done_around_hook(call, Reset_Module); }

int reset_power(Command_Call& call) {
    Reset_Power();
    return answer_done(call);
}

int backlight(Command_Call& call) {
    return done_around_hook(call, [&] { Backlight(signed_low_byte(call.integers[0])); });
}

int set_trim_parameter(Command_Call& call) {
    return done_around_hook(call,
                            [&] { return SetTrimParameter(call.strings[0], call.integers[0]); });
}

int freeze_trim_parameter(Command_Call& call) {
    return done_around_hook(call,
                            [&] { return FreezeTrimParameter(call.strings[0], call.integers[0]); });
}

// A hook on a display name whose negative result is an error; the executor's result is the
// hook's.
template <int8_t (*Hook)(const char*)>
int display_name_hook(Command_Call& call) {
    const int8_t result = Hook(call.strings[0]);
    call.answer(result < 0 ? kAnswerWrongParameter : kAnswerDone);
    return result;
}

template <void (*Hook)(int32_t)>
int value_hook(Command_Call& call) {
    Hook(call.integers[0]);
    return answer_done(call);
}

template <void (*Hook)(uint8_t)>
int byte_hook(Command_Call& call) {
    Hook(low_byte(call.integers[0]));
    return answer_done(call);
}

int inverse_screen(Command_Call& call) {
    Inverse_Screen(call.integers[0] > 0 ? 1 : 0);
    return answer_done(call);
}

int send_image(Command_Call& call) {
    const int8_t result = Display_Bitmap(call.strings[0], call.strings[1]);
    if (result < 0) {
        std::printf("error command!\n");
        return refuse(call, result);
    }
    return answer_done(call);
}

int send_unicolour(Command_Call& call) {
    const uint8_t result = Display_Unicolor(call.strings[0], low_byte(call.integers[0]),
                                            low_byte(call.integers[1]), low_byte(call.integers[2]));
    if (result != 0) {
        std::printf("Unknown name!\n");
        return refuse(call, result);
    }
    return answer_done(call);
}

int open_short_test(Command_Call& call) {
    const uint8_t result = Open_Short_Test();
    call.answer(kAnswerDone);
    return result;
}

int trim_electrical(Command_Call& call) {
    const int32_t result = TrimElectrical(call.strings[0], call.integers[0], call.integers[1],
                                          call.floats[0], call.floats[1]);
    if (result < 0) return refuse(call, result);
    return answer_done(call);
}

// The verdict of "misc" and "misc4" (0 passed): on USB the host gets "done" before the hook
// and the verdict goes to the console only; on the terminal the verdict is the answer.
template <typename Hook>
int answer_verdict(Command_Call& call, Hook hook) {
    if (on_usb(call)) call.answer(kAnswerDone);
    const uint8_t verdict = hook();
    const char* text = verdict == 0 ? "Test Passed!" : "Test Failed!";
    if (!on_usb(call)) call.answer(text);
    std::printf("%s\n", text);
    return 0;
}

int misc(Command_Call& call) {
    return answer_verdict(call, [&] { return Misc(low_byte(call.integers[0])); });
}

int misc4(Command_Call& call) {
    return answer_verdict(call, [&] {
        return Misc4(low_byte(call.integers[0]), call.integers[1], call.floats[0], call.floats[1]);
    });
}

// ---- Run framing --------------------------------------------------------------------------

int begin_of_test(Command_Call& call) {
    Begin_Of_Test();
    return answer_done(call);
}

int end_of_test(Command_Call& call) {
    End_Of_Test();
    return answer_done(call);
}

// ---- Digital lines, switches, PWM ---------------------------------------------------------

int software_control(Command_Call& call) {
    SelectDigitalSoftwareControl(static_cast<uint32_t>(call.integers[0]),
                                 static_cast<uint32_t>(call.integers[1]));
    return answer_done(call);
}

// Drives the group from the station, then sets (value 1) or clears (value 0) the lines of
// the mask.
template <void (*Drive)(int8_t), void (*Set)(uint32_t), void (*Clear)(uint32_t)>
int set_lines(Command_Call& call) {
    const uint32_t mask = static_cast<uint32_t>(call.integers[0]);
    const int32_t value = call.integers[1];
    if (!is_on_off(value)) return refuse(call, kRefusedResult);
    Drive(1);
    if (value == 1)
        Set(mask);
    else
        Clear(mask);
    return answer_done(call);
}

int enable_input(Command_Call& call) {
    const int32_t cont = call.integers[0];
    const int32_t data = call.integers[1];
    if (!is_on_off(cont) || !is_on_off(data)) return refuse(call);
    // A group switched to input is no longer driven by the station.
    Write_Cont(static_cast<int8_t>(1 - cont));
    EnableInputControl(low_byte(cont));
    Write_Data(static_cast<int8_t>(1 - data));
    EnableInputData(low_byte(data));
    return answer_done(call);
}

template <uint32_t (*Read)(void)>
int read_lines(Command_Call& call) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(Read()));
    call.answer(text);
    return 0;
}

// A GPIO switch taking 0 or 1; `kRefused` is the result of any other status.
template <void (*Switch)(uint8_t), int kRefused>
int switch_command(Command_Call& call) {
    const int32_t status = call.integers[0];
    if (!is_on_off(status)) return refuse(call, kRefused);
    Switch(low_byte(status));
    return answer_done(call);
}

// The PWM output directly, without the duty clamp of Pwm1 and Pwm2.
template <uint32_t kChannel>
int pwm(Command_Call& call) {
    drvPWMSet(kChannel, static_cast<uint32_t>(call.integers[0]),
              static_cast<uint32_t>(call.integers[1]));
    return answer_done(call);
}

// ---- Analogue side ------------------------------------------------------------------------

int measure(Command_Call& call) {
    const int32_t channel = call.integers[0];
    const int32_t count = call.integers[1] < 1 ? 1 : call.integers[1];
    if (above(channel, kHighestAdcChannel)) return refuse(call, kRefusedResult);
    const float reading = In_Adc(low_byte(channel), static_cast<uint32_t>(count));
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(reading));
    call.answer(text);
    return 0;
}

int output(Command_Call& call) {
    const int32_t channel = call.integers[0];
    if (above(channel, kHighestDacChannel)) return refuse(call, kRefusedResult);
    Out_Dac(low_byte(channel), call.floats[0]);
    return answer_done(call);
}

int frequency(Command_Call& call) {
    SetFrequency(call.floats[0]);
    return answer_done(call);
}

// ---- Operator panel and FPGA --------------------------------------------------------------

int clear_display(Command_Call& call) {
    const int cleared = drvLCDClear();
    call.answer(kAnswerDone);
    return cleared < 0 ? -1 : 0;
}

// Shows the rest of the line: the front end cut the text at its first separator, which
// goes back in when more text follows it.
int display_string(Command_Call& call) {
    char text[kCommandLineSize];
    std::snprintf(text, sizeof text, "%s", call.strings[0]);
    if (call.rest[0] != '\0') {
        const size_t length = std::strlen(text);
        std::snprintf(text + length, sizeof text - length, "%c%s", call.separator, call.rest);
    }
    Display_Message(text);
    Display_Message("\n");
    return answer_done(call);
}

int set_panel_lamp(Command_Call& call) {
    static constexpr int (*kLamps[])(uint8_t) = {RedLed, Led1, GreenLed, Led3};
    const uint32_t lamp = static_cast<uint32_t>(call.integers[0]);
    if (lamp >= std::size(kLamps)) return answer_done(call);
    const int result = kLamps[lamp](low_byte(call.integers[1]));
    if (result < 0) return refuse(call, result);
    return answer_done(call);
}

// The knob's range from the first two integers; it starts at their mean, taken wide so
// that no sum overflows and truncated towards zero. The third integer is not used.
int init_panel_pot(Command_Call& call) {
    const int64_t minimum = call.integers[0];
    const int64_t maximum = call.integers[1];
    const int64_t mean = (minimum + maximum) / 2;
    const int result = Init_Panel_Pot(static_cast<int8_t>(minimum), static_cast<int8_t>(maximum),
                                      static_cast<int8_t>(mean));
    if (result < 0) return refuse(call, result);
    return answer_done(call);
}

// The pot number is parsed and not used: the station has one knob.
int read_panel_pot(Command_Call& call) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", Read_Panel_Pot());
    call.answer(text);
    return 0;
}

int reset_fpga(Command_Call& call) {
    Reset_Fpga();
    return answer_done(call);
}

// ---- Commands that do nothing -------------------------------------------------------------

int play_video(Command_Call& call) { return answer_done(call); }
int silent(Command_Call&) { return 0; }

constexpr Handler_Row kRows[] = {
    // Test-program hooks
    {Command_Code::initpower, init_power, kOnBoth},
    {Command_Code::resetpower, reset_power, kOnBoth},
    {Command_Code::initmodule, init_module, kOnBoth},
    {Command_Code::resetmodule, reset_module, kOnBoth},
    {Command_Code::initprotocol, display_name_hook<Init_Protocol>, kOnBoth},
    {Command_Code::initdriver, display_name_hook<Init_Driver>, kOnBoth},
    {Command_Code::resetdriver, display_name_hook<Reset_Driver>, kOnBoth},
    {Command_Code::sendcommand, value_hook<Send_Command>, kOnBoth},
    {Command_Code::senddata, value_hook<Send_Data>, kOnBoth},
    {Command_Code::sendimage, send_image, kOnBoth},
    {Command_Code::senduni, send_unicolour, kOnBoth},
    {Command_Code::senddmsimage, byte_hook<DMS_Image>, kOnBoth},
    {Command_Code::setgreylevel, byte_hook<Set_GreyLevel>, kOnBoth},
    {Command_Code::setgammacurve, byte_hook<Set_GammaCurve>, kOnBoth},
    {Command_Code::setvtrim, byte_hook<Set_Vtrim>, kOnBoth},
    {Command_Code::inversescreen, inverse_screen, kOnBoth},
    {Command_Code::backlight, backlight, kOnBoth},
    {Command_Code::openshorttest, open_short_test, kOnBoth},
    {Command_Code::misc, misc, kOnBoth},
    {Command_Code::misc4, misc4, kOnBoth},
    {Command_Code::set_trim_par, set_trim_parameter, kOnBoth},
    {Command_Code::freeze_trim_par, freeze_trim_parameter, kOnBoth},
    {Command_Code::electr_trim, trim_electrical, kOnBoth},
    // Run framing
    {Command_Code::beginoftest, begin_of_test, kOnBoth},
    {Command_Code::endoftest, end_of_test, kOnBoth},
    // Digital lines, switches, PWM
    {Command_Code::softwarecontrol, software_control, kOnBoth},
    {Command_Code::setdigitalcont, set_lines<Write_Cont, SetDigitalControl, ResetDigitalControl>,
     kOnBoth},
    {Command_Code::setdigitaldata, set_lines<Write_Data, SetDigitalData, ResetDigitalData>,
     kOnBoth},
    {Command_Code::enableinput, enable_input, kOnBoth},
    {Command_Code::readdigitalcont, read_lines<InputDigitalControl>, kOnBoth},
    {Command_Code::readdigitaldata, read_lines<InputDigitalData>, kOnBoth},
    {Command_Code::enavlcd, switch_command<Enable_Vlcd, 0>, kOnBoth},
    {Command_Code::enavotp, switch_command<Enable_Votp, kRefusedResult>, kOnBoth},
    {Command_Code::shortvlcd, switch_command<Short_Vlcd, kRefusedResult>, kOnBoth},
    {Command_Code::enableiout1, switch_command<Enable_Iout1, 0>, kOnBoth},
    {Command_Code::enableiout2, switch_command<Enable_Iout2, 0>, kOnBoth},
    {Command_Code::enableopentest, switch_command<Enable_Open_Test, 0>, kOnBoth},
    {Command_Code::enablebeeper, switch_command<Enable_Beeper, 0>, kOnBoth},
    {Command_Code::pwm1, pwm<0>, kOnBoth},
    {Command_Code::pwm2, pwm<1>, kOnBoth},
    // Analogue side
    {Command_Code::measure, measure, kOnBoth},
    {Command_Code::output, output, kOnBoth},
    {Command_Code::freq, frequency, kOnBoth},
    // Operator panel and FPGA
    {Command_Code::cleardisplay, clear_display, kOnBoth},
    {Command_Code::dispstring, display_string, kOnBoth},
    {Command_Code::setpanleds, set_panel_lamp, kOnBoth},
    {Command_Code::initpanpot, init_panel_pot, kOnBoth},
    {Command_Code::readpanpot, read_panel_pot, kOnBoth},
    {Command_Code::resetfpga, reset_fpga, kOnBoth},
    // Commands that do nothing ("readcommand" has no row)
    {Command_Code::playvideo, play_video, kOnBoth},
    {Command_Code::readdata, silent, kOnBoth},
    {Command_Code::enablecalibrate, silent, kOnBoth},
};

}  // namespace

constinit const std::span<const Handler_Row> Output_Handler_Rows{kRows};
