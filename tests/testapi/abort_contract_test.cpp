// The abort contract: one row per Test API function. While a run is abandoned an inert
// function touches no device at all (no register access, no system call, so no station
// time passes) and returns its fixed result; every other function still reaches its
// device. A new Test API function adds its row here and in core/abort_contract.md.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/station_state.h"
#include "sim/usb_host.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// What a function may do while the run is abandoned. The tests choose their checks by it: Logs
// rows have a test of their own, and State rows are left out of the normal run, where they reach
// no device either.
enum class WhileAborted {
    Inert,  // no device access; returns `result`
    Acts,   // reaches its device as usual
    State,  // reads station state only, aborted or not; returns `result`
    Logs,   // shows nothing, returns `result`; with the datalog on, sends `frame` to the host
};

// One function with fixed arguments and what is expected of it. Rows may leave out the last
// members, so a row that names no result expects 0 and one without a frame holds null.
struct Row {
    const char* name;
    WhileAborted aborted;
    // Results of different types are converted to int64_t, so that one table can hold every
    // function.
    std::function<int64_t()> call;
    // Compared for Inert, State and Logs rows; for Acts rows it is not looked at.
    int64_t result = 0;
    // Read for Logs rows only. Test_Integer("N%d", 5, 1, 9), for example, expects "N
    // (Max=9,Min=1)%, ", a frame with the limits but without the value 5.
    const char* frame = nullptr;
};

// Lets a function without a result fit into a row. The 0 equals the default result, so such rows
// need not state one.
int64_t none(const std::function<void()>& f) {
    f();
    return 0;
}

// Lives at namespace scope so that a lambda without captures can use it; its four words match the
// count passed with it.
const uint32_t kBlock[4] = {1, 2, 3, 4};

// Builds the whole table anew for each caller. Within one test the rows run in this order on the
// same board, so what one row leaves on a device is still there for the next.
std::vector<Row> rows() {
    using W = WhileAborted;
    return {
        // Digital lines, switches, PWM
        {"SelectDigitalSoftwareControl", W::Acts,
         [] { return none([] { SelectDigitalSoftwareControl(1, 2); }); }},
        {"OutputDigitalControl", W::Acts, [] { return none([] { OutputDigitalControl(1); }); }},
        {"OutputDigitalData", W::Acts, [] { return none([] { OutputDigitalData(1); }); }},
        {"SetDigitalControl", W::Acts, [] { return none([] { SetDigitalControl(1); }); }},
        {"SetDigitalData", W::Acts, [] { return none([] { SetDigitalData(1); }); }},
        {"ResetDigitalControl", W::Acts, [] { return none([] { ResetDigitalControl(1); }); }},
        {"ResetDigitalData", W::Acts, [] { return none([] { ResetDigitalData(1); }); }},
        {"EnableInputControl", W::Acts, [] { return none([] { EnableInputControl(1); }); }},
        {"EnableInputData", W::Acts, [] { return none([] { EnableInputData(1); }); }},
        {"InputDigitalControl", W::Acts, [] { return int64_t{InputDigitalControl()}; }},
        {"InputDigitalData", W::Acts, [] { return int64_t{InputDigitalData()}; }},
        {"Write_Cont", W::Acts, [] { return none([] { Write_Cont(1); }); }},
        {"Write_Data", W::Acts, [] { return none([] { Write_Data(1); }); }},
        {"Enable_Vlcd", W::Acts, [] { return none([] { Enable_Vlcd(1); }); }},
        {"Enable_Votp", W::Acts, [] { return none([] { Enable_Votp(1); }); }},
        {"Short_Vlcd", W::Acts, [] { return none([] { Short_Vlcd(1); }); }},
        {"Enable_Iout1", W::Acts, [] { return none([] { Enable_Iout1(1); }); }},
        {"Enable_Iout2", W::Acts, [] { return none([] { Enable_Iout2(1); }); }},
        {"Enable_Open_Test", W::Acts, [] { return none([] { Enable_Open_Test(1); }); }},
        {"Enable_Beeper", W::Acts, [] { return none([] { Enable_Beeper(1); }); }},
        {"Set_Spare_Line", W::Acts, [] { return none([] { Set_Spare_Line(1); }); }},
        {"Set_All_Digital_High", W::Acts, [] { return none([] { Set_All_Digital_High(); }); }},
        {"Pwm1", W::Acts, [] { return int64_t{Pwm1(1000, 50)}; }},
        {"Pwm2", W::Acts, [] { return int64_t{Pwm2(1000, 50)}; }},
        // Display, keys, lamps, knob
        {"Display_Message", W::Acts, [] { return none([] { Display_Message("m"); }); }},
        {"Display_Colour_Message", W::Acts,
         [] { return none([] { Display_Colour_Message(1, "c"); }); }},
        {"Display_Integer", W::Inert, [] { return none([] { Display_Integer("%d", 1); }); }},
        {"Display_Integer3", W::Inert,
         [] { return none([] { Display_Integer3("%d%d%d", 1, 2, 3); }); }},
        {"Display_Long", W::Inert, [] { return none([] { Display_Long("%ld", 1); }); }},
        {"Display_Long3", W::Inert,
         [] { return none([] { Display_Long3("%ld%ld%ld", 1, 2, 3); }); }},
        {"Display_Float", W::Inert, [] { return none([] { Display_Float("%.1f V", 1.0f); }); }},
        {"Display_Float3", W::Inert,
         [] { return none([] { Display_Float3("%f%f%f", 1, 2, 3); }); }},
        {"Clear_Screen", W::Acts, [] { return none([] { Clear_Screen(); }); }},
        {"Start_Pressed", W::Acts, [] { return int64_t{Start_Pressed()}; }},
        {"Halt_Pressed", W::Acts, [] { return int64_t{Halt_Pressed()}; }},
        {"Key4_Pressed", W::Acts, [] { return int64_t{Key4_Pressed()}; }},
        {"Check_Abort", W::Acts, [] { return int64_t{Check_Abort()}; }},
        {"Wait_Start", W::Inert, [] { return none([] { Wait_Start(1); }); }},
        {"RedLed", W::Inert, [] { return int64_t{RedLed(1)}; }, 1},
        {"GreenLed", W::Acts, [] { return int64_t{GreenLed(1)}; }},
        {"Led1", W::Acts, [] { return int64_t{Led1(1)}; }},
        {"Led3", W::Acts, [] { return int64_t{Led3(1)}; }},
        {"Get_Test_Failed", W::State, [] { return int64_t{Get_Test_Failed()}; }, 1},
        {"Init_Panel_Pot", W::Acts, [] { return int64_t{Init_Panel_Pot(0, 10, 5)}; }},
        {"Read_Panel_Pot", W::Acts, [] { return int64_t{Read_Panel_Pot()}; }},
        // Waits
        {"Wait", W::Inert, [] { return none([] { Wait(5); }); }},
        {"Wait_Fpga", W::Inert, [] { return none([] { Wait_Fpga(3); }); }},
        {"Wait_Halt", W::Acts, [] { return none([] { Wait_Halt(5); }); }},
        {"Busy_Delay", W::Acts, [] { return none([] { Busy_Delay(1); }); }},
        {"Slave_Function", W::Acts, [] { return none([] { Slave_Function(); }); }},
        // FPGA registers and panel bus
        {"WriteFpgaReg", W::Acts, [] { return none([] { WriteFpgaReg(0x30, 1); }); }},
        {"ReadFpgaReg", W::Acts, [] { return int64_t{ReadFpgaReg(0x30)}; }},
        {"Reset_Fpga", W::Acts, [] { return none([] { Reset_Fpga(); }); }},
        {"Fpga_Write_Block", W::Acts, [] { return int64_t{Fpga_Write_Block(kBlock, 4)}; }},
        {"Fpga_Busy", W::Acts, [] { return int64_t{Fpga_Busy()}; }},
        {"Read_Fpga_Id", W::Acts, [] { return int64_t{Read_Fpga_Id(1)}; }},
        {"Format_Fpga_Id", W::Acts,
         [] {
             // The buffer belongs to the outer lambda. Capturing it by reference is fine, because
             // none runs the inner one before returning.
             char id[16];
             return none([&] { Format_Fpga_Id(id); });
         }},
        {"Fpga_Send_Command", W::Inert, [] { return none([] { Fpga_Send_Command(0x11); }); }},
        {"Fpga_Send_Command8", W::Inert, [] { return none([] { Fpga_Send_Command8(0x11); }); }},
        {"Fpga_Send_Command32", W::Inert,
         [] { return none([] { Fpga_Send_Command32(0x110011); }); }},
        {"Fpga_Send_Data", W::Inert, [] { return none([] { Fpga_Send_Data(0x11); }); }},
        {"Fpga_Send_Data8", W::Inert, [] { return none([] { Fpga_Send_Data8(0x11); }); }},
        {"Fpga_Send_Data16", W::Inert, [] { return none([] { Fpga_Send_Data16(0x11); }); }},
        {"Fpga_Read_Command", W::Inert, [] { return int64_t{Fpga_Read_Command()}; }},
        {"Fpga_Read_Command8", W::Inert, [] { return int64_t{Fpga_Read_Command8()}; }},
        {"Fpga_Read_Command_High", W::Inert, [] { return int64_t{Fpga_Read_Command_High()}; }},
        {"Fpga_Read_Data", W::Inert, [] { return int64_t{Fpga_Read_Data()}; }},
        {"Fpga_Read_Data8", W::Inert, [] { return int64_t{Fpga_Read_Data8()}; }},
        {"Fpga_Read_Data_High", W::Inert, [] { return int64_t{Fpga_Read_Data_High()}; }},
        {"Fpga_Read_Result", W::Inert, [] { return int64_t{Fpga_Read_Result()}; }},
        {"In_Adc_During_Picture", W::Inert,
         [] { return static_cast<int64_t>(In_Adc_During_Picture(1, 2)); }},
        // Analogue inputs and outputs, jig, line tests, pixel clock.
        {"In_Adc", W::Inert, [] { return static_cast<int64_t>(In_Adc(1, 2)); }},
        {"In_Adc_Raw", W::Inert, [] { return int64_t{In_Adc_Raw(1)}; }},
        {"Out_Dac", W::Inert, [] { return none([] { Out_Dac(0, 1.0f); }); }},
        {"Set_Iout1", W::Inert, [] { return none([] { Set_Iout1(50.0f); }); }},
        {"Set_Iout2", W::Inert, [] { return none([] { Set_Iout2(50.0f); }); }},
        {"Jig_Present", W::Acts, [] { return int64_t{Jig_Present()}; }},
        {"SetFrequency", W::Acts, [] { return none([] { SetFrequency(26360.0f); }); }},
        // The line tests still switch the lines; their result is checked with the analogue tests.
        {"Measure_Lines_Low", W::Acts,
         [] { return static_cast<int64_t>(Measure_Lines_Low(1, 1, 5)); }},
        {"Measure_Lines_High", W::Acts,
         [] { return static_cast<int64_t>(Measure_Lines_High(1, 1, 5)); }},
        {"Open_Test_Lines", W::Acts,
         [] { return static_cast<int64_t>(Open_Test_Lines(1, 1, 5, 2.0f)); }},
        {"Short_Test_Lines", W::Acts,
         [] { return static_cast<int64_t>(Short_Test_Lines(1, 1, 5, 2.0f)); }},
        // Limit tests and datalog: every test of an abandoned run still reaches the host.
        {"Test_Float", W::Logs, [] { return int64_t{Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f)}; },
         1, "Vcc (V)%,"},
        {"Test_Integer", W::Logs, [] { return int64_t{Test_Integer("N%d", 5, 1, 9)}; }, 1,
         "N (Max=9,Min=1)%, "},
        {"Test_Long", W::Logs, [] { return int64_t{Test_Long("F%ld", 5, 1, 9)}; }, 1,
         "F (Max=9,Min=1)%, "},
        {"Datalog_Value", W::Logs, [] { return none([] { Datalog_Value("VCOM=%d", 12, 0); }); }, 0,
         "\n"},
        {"Datalog_Text", W::Logs, [] { return none([] { Datalog_Text("Serial", 0); }); }, 0,
         "Serial,"},
    };
}

// Starts from a station with its devices up and prepares it so that any device access leaves a
// mark: in station time, in the trace or in the value returned.
class AbortContract : public testsupport::StationTest {
protected:
    // Register 0x5A is given a handler that stores every written value with bit 7 cleared: after a
    // write of 0x83 it holds 0x03, so a wait for that bit to fall does not hang.
    void SetUp() override {
        // The board exists only after this call, so everything below depends on it coming first.
        StationTest::SetUp();
        // Reads are recorded too; otherwise a function that only reads a register would leave the
        // number of events unchanged.
        trace().set_record_reads(true);
        // Values a function must not hand back while the run is abandoned.
        hw().fpga.set_reg(0x56, 0xBEEF);
        // 0xBEEF is not zero, so a read that got through would differ from the 0 that the inert
        // Fpga_Read rows expect.
        hw().panel_controller.set_status(0xBEEF);
        hw().panel_controller.set_read_values(0, {0xBEEF});
        // The FPGA ends a paced wait at once.
        hw().fpga.on_write(0x5A, [this](uint32_t v) { hw().fpga.set_reg(0x5A, v & ~0x80u); });
    }
    // A recorded failure with the continue switch off: the run is being abandoned.
    void abandon_run() {
        // The State row depends on this flag as well: Get_Test_Failed is expected to return 1.
        Station.Test_Failed = 1;
        Station.Program_Aborted = 1;
    }
};

// Runs every row but the Logs ones in an abandoned run. Whether a device was reached is judged
// from outside, by station time and the trace, so the check needs no knowledge of which device a
// function uses.
TEST_F(AbortContract, WhileAbandonedInertFunctionsTouchNoDeviceAndTheOthersAct) {
    // Keeps whatever the functions print on stdout out of the test's own output.
    testsupport::CaptureOutput console(stdout);
    for (const Row& row : rows()) {
        // These rows may reach the host while the run is abandoned, so they fit neither branch
        // below and are checked in the next test.
        if (row.aborted == WhileAborted::Logs) continue;
        SCOPED_TRACE(row.name);
        // Set again for each row, so that no row depends on the flags the previous one left.
        abandon_run();
        // Station time moves with register accesses and system calls, not with plain computation,
        // so an unchanged clock means that no device was touched.
        const uint64_t t0 = now_ns();
        // A second witness beside the clock: the trace must not grow during an inert call.
        const size_t events = trace().events().size();
        const int64_t result = row.call();
        if (row.aborted == WhileAborted::Acts) {
            // Only the access is checked here; what these functions return is not part of the
            // contract.
            EXPECT_GT(now_ns(), t0) << "no device was reached";
        } else {
            // State rows come this way too: they must read the station's state without any device
            // access.
            EXPECT_EQ(now_ns(), t0) << "a device was reached";
            EXPECT_EQ(trace().events().size(), events);
            EXPECT_EQ(result, row.result);
        }
        // The continue switch is off, so nothing lifts the abandonment.
        EXPECT_EQ(Station.Program_Aborted, 1);
        // The recorded failure has to survive as well, also after the rows that reach their
        // devices.
        EXPECT_EQ(Station.Test_Failed, 1);
    }
}

// Runs the Logs rows twice, first with the datalog off and then with it on. In both passes the
// result must be the fixed one and the display must stay untouched; only the traffic to the host
// may differ.
TEST_F(AbortContract, WhileAbandonedTheDatalogSendersShowNothingAndStillReachTheHost) {
    // Plays the host on both USB endpoints and collects the frames that arrive.
    sim::UsbHostPeer host(hw().usb0, hw().usb1);
    for (const bool datalog : {false, true}) {
        for (const Row& row : rows()) {
            if (row.aborted != WhileAborted::Logs) continue;
            SCOPED_TRACE(std::string(row.name) + (datalog ? ", datalog on" : ", datalog off"));
            abandon_run();
            Station.Datalog_Enabled = datalog ? 1 : 0;
            // Frames and display writes add up over all rows, so each row is measured against the
            // counts taken just before its call.
            const size_t frames = host.frames().size();
            const size_t shown = hw().lcd.writes().size();
            // No row expects -1, so a result that was never assigned would be noticed.
            int64_t result = -1;
            {
                testsupport::CaptureOutput console(stdout);
                result = row.call();
            }
            EXPECT_EQ(result, row.result);
            // The limit tests and datalog senders must not write to the display in an abandoned
            // run, even when they send a frame.
            EXPECT_EQ(hw().lcd.writes().size(), shown);
            // The limit tests log only with the datalog on; the plain senders always send.
            const bool limit_test = std::string_view(row.name).starts_with("Test_");
            // With the datalog off, the three rows whose names start with "Test_" must send
            // nothing, while Datalog_Value and Datalog_Text still send one frame each.
            if (datalog || !limit_test) {
                // Exactly one frame per call. The assertion stops the test on a mismatch, so
                // back() below is not called on an empty list.
                ASSERT_EQ(host.frames().size(), frames + 1);
                EXPECT_EQ(host.frames().back(), row.frame);
            } else {
                EXPECT_EQ(host.frames().size(), frames);
            }
            EXPECT_EQ(Station.Program_Aborted, 1);
        }
    }
}

// The counterpart of the first test: it shows that the inert functions do reach a device when the
// run is not abandoned, so their silence there comes from the abort and not from a call without
// effect. The press for Wait_Start is scheduled one millisecond of station time ahead, so that it
// comes while the function is waiting.
TEST_F(AbortContract, InANormalRunEveryFunctionReachesItsDevice) {
    testsupport::CaptureOutput console(stdout);
    for (const Row& row : rows()) {
        // These rows read station state only, so the clock would not move for them in a normal run
        // either.
        if (row.aborted == WhileAborted::State) continue;
        SCOPED_TRACE(row.name);
        // Wait_Start needs a full press and release of START while it polls.
        if (std::string_view(row.name) == "Wait_Start")
            hw().operator_peer.press(sim::Operator::kStart, now_ns() + 1000000, 1000000);
        // Both flags are cleared before every row, so that nothing an earlier row did can leave
        // this one running as if abandoned.
        Station.Test_Failed = 0;
        Station.Program_Aborted = 0;
        const uint64_t t0 = now_ns();
        row.call();
        // Any advance of station time is enough; results and frames are not compared here.
        EXPECT_GT(now_ns(), t0);
    }
}

}  // namespace
