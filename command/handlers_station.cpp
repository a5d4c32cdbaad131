// Command handlers: station information, datalog control and calibration.
// Each row names a command code, its handler and the channels it is handled on.
#include "command/handlers_station.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "command/handlers.h"
#include "link/command_link.h"
#include "storage/calibration.h"
#include "storage/info_file.h"
#include "test_api.h"
#include "testapi/display_text.h"
#include "testapi/station_state.h"

namespace {

constexpr const char* kAnswerNoJig = "no";
constexpr uint32_t kDacChannelLast = kMainOutputRows - 1;  // 12
constexpr uint32_t kAdcChannelLast = kZuzaInputRows - 1;   // 25
// "help" lists entry 0 and then the entries from here on; 1 to 12 are left out.
constexpr size_t kHelpFirstListed = 13;
constexpr size_t kHelpBytesPerEntry = 128;
// Two "%f" of any float, a blank and the terminator.
constexpr size_t kReadbackBytes = 128;

int answer_done(Command_Call& call) {
    call.answer(kAnswerDone);
    return 0;
}

int answer_wrong(Command_Call& call) {
    call.answer(kAnswerWrongParameter);
    return -1;
}

// Range checks take a channel as unsigned: a negative one is out of range.
uint32_t channel_arg(const Command_Call& call, int index) {
    return static_cast<uint32_t>(call.integers[index]);
}

// --- Station and test-program information ---

int version(Command_Call& call) {
    call.answer(Station.Library_Version);
    return 0;
}

int get_vqs_info(Command_Call& call) {
    char value[kInfFieldSize];
    if (drvInfGet(call.strings[0], value) != 0) return answer_wrong(call);
    call.answer(value);
    return 0;
}

// The value is the rest of the line from the second string on: the separator that ended it
// goes back in when text follows. A value longer than a string argument is refused.
int set_vqs_info(Command_Call& call) {
    char value[kStringArgSize];
    const char* rest = call.rest;
    const int n = rest[0] == '\0' ? std::snprintf(value, sizeof value, "%s", call.strings[1])
                                  : std::snprintf(value, sizeof value, "%s%c%s", call.strings[1],
                                                  call.separator, rest);
    if (n < 0 || static_cast<size_t>(n) >= sizeof value) return answer_wrong(call);
    if (drvInfSet(call.strings[0], value) != 0) return answer_wrong(call);
    return answer_done(call);
}

int get_project_info(Command_Call& call) {
    struct Field {
        const char* name;
        const char* text;
    };
    const Field fields[] = {
        {"project", Project},
        {"9nc", Program_9nc},
        {"program", Program},
        {"author", Author},
        {"lib", Station.Library_Version},
        {"date", Update_date},
    };
    for (const Field& f : fields) {
        if (std::strcmp(call.strings[0], f.name) != 0) continue;
        call.answer(f.text);
        return 0;
    }
    return answer_wrong(call);
}

// The identification text of the FPGA, also shown on the console in its 12NC and
// revision-letter forms. A first word of 0 means no identification.
int read_fpga_12nc(Command_Call& call) {
    const uint32_t first = Read_Fpga_Id(1);
    const uint32_t second = Read_Fpga_Id(2);
    const long first_signed = static_cast<long>(static_cast<int32_t>(first));
    // Large enough for every pair of words: the answer is not cut to the display's width.
    char text[32];
    display_text::fpga_id(text, sizeof text, first, second);
    if (first == display_text::kTwelveNcFirstWord)
        std::printf("The FPGA 12nc is %ld%d.%d", first_signed, static_cast<int>(second / 100),
                    static_cast<int>((second / 10) % 10));
    else if (second != 0)
        std::printf("The FPGA 9nc is %ld.%d", first_signed, static_cast<int>(second));
    if (first == 0) return answer_wrong(call);
    call.answer(text);
    return 0;
}

// A jig that is found only on the second asking is not trusted either way.
int jig(Command_Call& call) {
    if (Jig_Present()) {
        call.answer("ZuzA is Present");
        return 0;
    }
    if (Jig_Present()) return answer_wrong(call);
    call.answer("No ZuzA");
    return 0;
}

// Terminal: one line per listed usage text, a busy wait unit after each, no closing answer.
int help(Command_Call& call) {
    if (call.channel == Command_Channel::Usb) {
        if (Send_Help() < 0) call.answer(kAnswerWrongParameter);
        return 0;
    }
    for (size_t i = kHelpFirstListed; i < Command_Table.size(); ++i) {
        call.answer(Command_Table[i].usage);
        Busy_Delay(1);
    }
    return 0;
}

// --- Datalog and mode flags ---

int datalogging(Command_Call& call) {
    Station.Datalog_Enabled = 1;
    return answer_done(call);
}

int end_of_datalogging(Command_Call& call) {
    Station.Datalog_Enabled = 0;
    return answer_done(call);
}

int start_logging(Command_Call& call) {
    Station.Datalog_Host_Ready = 1;
    return answer_done(call);
}

// Any mode above 0 as a signed value switches slave mode on.
int slave_function(Command_Call& call) {
    Station.Slave_Mode = call.integers[0] > 0 ? 1 : 0;
    return answer_done(call);
}

int end_calibration(Command_Call& call) { return answer_done(call); }

// --- Calibration: the new values are in the tables before the file is rewritten; a file
// that cannot be written leaves them there ---

int save_calibration(Command_Call& call) {
    if (drvSaveCalibration() != 1) return answer_wrong(call);
    return answer_done(call);
}

// The output table the DAC channels are calibrated through: the jig's when it is present.
Calibration_Row* output_table() { return Jig_Present() ? zuza_output : main_output; }

int cal_vqs_adc(Command_Call& call) {
    main_input = {call.floats[1], call.floats[0]};
    return save_calibration(call);
}

int cal_dac(Command_Call& call) {
    const uint32_t channel = channel_arg(call, 0);
    if (channel > kDacChannelLast) return answer_wrong(call);
    output_table()[channel] = {call.floats[1], call.floats[0]};
    return save_calibration(call);
}

int cal_jig_adc(Command_Call& call) {
    if (!Jig_Present()) {
        call.answer(kAnswerNoJig);
        return 0;
    }
    const uint32_t channel = channel_arg(call, 0);
    if (channel > kAdcChannelLast) return answer_wrong(call);
    zuza_input[channel].offset = call.floats[1];
    zuza_input[channel].span = call.floats[0];
    return save_calibration(call);
}

int cal_cor(Command_Call& call) {
    const uint32_t channel = channel_arg(call, 0);
    if (channel > kAdcChannelLast) return answer_wrong(call);
    if (!Jig_Present()) {
        call.answer(kAnswerNoJig);
        return 0;
    }
    zuza_input[channel].correction_channel = static_cast<float>(call.integers[1]);
    zuza_input[channel].correction_span = call.floats[0];
    return save_calibration(call);
}

int answer_span_offset(Command_Call& call, float span, float offset) {
    char text[kReadbackBytes];
    std::snprintf(text, sizeof text, "%f %f", static_cast<double>(span),
                  static_cast<double>(offset));
    call.answer(text);
    return 0;
}

// A channel number held as a float, towards zero; values no int holds (a file may carry
// any number) saturate, and NaN reads 0.
int channel_of(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value < -2147483648.0f) return INT32_MIN;
    return static_cast<int>(value);
}

int read_cal_vqs_adc(Command_Call& call) {
    return answer_span_offset(call, main_input.span, main_input.offset);
}

int read_cal_dac(Command_Call& call) {
    const uint32_t channel = channel_arg(call, 0);
    if (channel > kDacChannelLast) return answer_wrong(call);
    const Calibration_Row& row = output_table()[channel];
    return answer_span_offset(call, row.span, row.offset);
}

int read_cal_jig_adc(Command_Call& call) {
    if (!Jig_Present()) {
        call.answer(kAnswerNoJig);
        return 0;
    }
    const uint32_t channel = channel_arg(call, 0);
    if (channel > kAdcChannelLast) return answer_wrong(call);
    return answer_span_offset(call, zuza_input[channel].span, zuza_input[channel].offset);
}

int read_cal_cor(Command_Call& call) {
    if (!Jig_Present()) {
        call.answer(kAnswerNoJig);
        return 0;
    }
    const uint32_t channel = channel_arg(call, 0);
    if (channel > kAdcChannelLast) return answer_wrong(call);
    const Calibration_Corrected_Row& row = zuza_input[channel];
    char text[kReadbackBytes];
    std::snprintf(text, sizeof text, "%d %f", channel_of(row.correction_channel),
                  static_cast<double>(row.correction_span));
    call.answer(text);
    return 0;
}

constexpr Handler_Row kRows[] = {
    {Command_Code::version, version, kOnBoth},
    {Command_Code::getvqsinfo, get_vqs_info, kOnBoth},
    {Command_Code::setvqsinfo, set_vqs_info, kOnBoth},
    {Command_Code::getprojectinfo, get_project_info, kOnBoth},
    {Command_Code::readfpga12nc, read_fpga_12nc, kOnBoth},
    {Command_Code::jig, jig, kOnBoth},
    {Command_Code::help, help, kOnBoth},
    {Command_Code::datalogging, datalogging, kOnBoth},
    {Command_Code::endofdatalogging, end_of_datalogging, kOnBoth},
    {Command_Code::startlogging, start_logging, kOnUsb},  // the host's answer to "datalogready"
    {Command_Code::slavefunction, slave_function, kOnBoth},
    {Command_Code::endcalibration, end_calibration, kOnBoth},
    {Command_Code::calvqsadc, cal_vqs_adc, kOnBoth},
    {Command_Code::caldac, cal_dac, kOnBoth},
    {Command_Code::caljigadc, cal_jig_adc, kOnBoth},
    {Command_Code::calcor, cal_cor, kOnBoth},
    {Command_Code::readcalvqsadc, read_cal_vqs_adc, kOnBoth},
    {Command_Code::readcaldac, read_cal_dac, kOnBoth},
    {Command_Code::readcaljigadc, read_cal_jig_adc, kOnBoth},
    {Command_Code::readcalcor, read_cal_cor, kOnBoth},
};

}  // namespace

int Send_Help(void) {
    // Entry 0, then a line feed and the usage text of each listed entry.
    static_assert(kHelpFirstListed < kCommandCount);
    std::array<char, kCommandCount * kHelpBytesPerEntry> text{};
    size_t length = 0;
    auto append = [&](const char* piece) {
        const size_t n = std::min(std::strlen(piece), text.size() - 1 - length);
        std::memcpy(text.data() + length, piece, n);
        length += n;
    };
    append(Command_Table[0].usage);
    for (size_t i = kHelpFirstListed; i < Command_Table.size(); ++i) {
        append("\n");
        append(Command_Table[i].usage);
    }
    text[length] = '\0';
    return Send_Usb_Response(text.data());
}

constinit const std::span<const Handler_Row> Station_Handler_Rows{kRows};
