// The run framing: the start-of-run and idle states of the outputs.
#include "testapi/run_framing.h"

#include <cstdint>

#include "hw/fpga_map.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {

constexpr float kIdleVoltsChannel1 = 1.3f;
constexpr float kIdleVoltsCurrentOutputs = 8.0f;  // channels 11 and 12

float idle_volts(uint8_t channel) {
    if (channel == 1) return kIdleVoltsChannel1;
    if (channel == 11 || channel == 12) return kIdleVoltsCurrentOutputs;
    return 0.0f;
}

}  // namespace

void Begin_Of_Test(void) {
    // The station drives every digital line.
    Write_Cont(1);
    EnableInputControl(0);
    Write_Data(1);
    EnableInputData(0);
    Enable_Iout1(0);
    Enable_Iout2(0);
    // All lines under software control, all high.
    SelectDigitalSoftwareControl(0xFFFF, 0xFFFFFFFF);
    OutputDigitalControl(0xFFFF);
    OutputDigitalData(0xFFFFFFFF);
    Clear_Screen();
    // Lamp 3 keeps what it shows.
    RedLed(0);
    GreenLed(0);
    Led1(0);
}

void Reset_Outputs(void) {
    // Out_Dac is inert while a run is abandoned; End_Of_Test's callers clear the flag
    // first where the outputs must follow.
    for (uint8_t channel = 0; channel < fpga_map::kDacChannels; ++channel)
        Out_Dac(channel, idle_volts(channel));
    Enable_Iout1(0);
    Enable_Iout2(0);
}

void End_Of_Test(void) {
    Reset_Outputs();
    Station.Program_Aborted = 0;
    Station.Test_Failed = 0;
}
