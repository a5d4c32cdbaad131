// Command handlers: station information, datalog control and calibration.
// Each row names a command code, its handler and the channels it is handled on.
#include "command/handlers.h"

#include "core/station_state.h"

namespace {

int answer_done(Command_Call& call) {
    call.answer(kAnswerDone);
    return 0;
}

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

constexpr Handler_Row kRows[] = {
    {32, datalogging, kOnBoth},         // datalogging
    {34, end_of_datalogging, kOnBoth},  // endofdatalogging
    {42, start_logging, kOnUsb},        // startlogging: the host's answer to "datalogready"
    {41, slave_function, kOnBoth},      // slavefunction
    {100, end_calibration, kOnBoth},    // endcalibration
};

}  // namespace

constinit const std::span<const Handler_Row> Station_Handler_Rows{kRows};
