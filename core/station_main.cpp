// Start-up and the main loop: bring the station up with the current project's pictures in
// picture memory, then idle in Wait (serving host and terminal commands) and run the test
// program once per START press, until Key_Opt0 is switched on.
#include "core/station_main.h"

#include <cinttypes>
#include <cstdio>

#include "command/executor.h"
#include "core/project_info.h"
#include "drv/drv.h"
#include "link/command_link.h"
#include "pattern/loader.h"
#include "storage/calibration.h"
#include "storage/durable_file.h"
#include "test_api.h"
#include "testapi/run_framing.h"
#include "testapi/station_state.h"
#include "testapi/waits.h"

namespace {

constexpr uint32_t kIdleWaitUnits = 50;
// The datalog handshake: at most this many ready texts, one Wait apart.
constexpr int kReadySends = 20;
constexpr uint32_t kReadyWaitUnits = 10;

// Runs since the program started: +1 per START press, never reset while it runs.
int32_t g_run_count = 0;
// The project whose pictures were loaded at start.
char g_project[kProjectNameSize];

int32_t next_run_count(int32_t count) {
    // Wraps like the 32-bit counter it is instead of overflowing.
    return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
}

// Asks a host that has switched the datalog on to confirm it is ready; the run starts
// whether it answers or not.
void ready_handshake() {
    if (Station.Datalog_Enabled != 1 || Station.Datalog_Host_Ready != 0) return;
    for (int sent = 0; sent < kReadySends && Station.Datalog_Host_Ready != 1; ++sent) {
        Send_Usb_Response("datalogready%,");
        Wait(kReadyWaitUnits);
    }
}

void run_test() {
    // START must be let go first; holding it does not repeat runs.
    while (drvKeyGet(kKeyStart) == 1) {
    }
    drvLCDClear();
    std::printf("Start Testprogram:\n");
    g_run_count = next_run_count(g_run_count);
    Station.Program_Aborted = 0;
    ready_handshake();
    Begin_Of_Test();
    Station.Datalog_Count = 0;
    TestProgram();
    Show_Project_Info(g_run_count);
    End_Of_Test();
    Station.Datalog_Host_Ready = 0;
    std::printf("datalog_flag :%d\n", Station.Datalog_Enabled);
}

// Start-up steps 1 to 9; false when the station cannot start.
bool start_up() {
    // A file that cannot be opened leaves the tables at zero; a malformed one is fatal.
    if (drvLoadCalibration() == 0) return false;
    Initialise_Names();
    if (drvAllInit() != 0) {
        Display_Message("initial drv error!");
        return false;
    }
    // What a rewrite of the station's files or an upload into any project left when the
    // power went is no setting and no picture: it goes before anything reads the files.
    drvRemoveStationLeftovers();
    drvRemoveProjectLeftovers();
    if (Read_Current_Project(g_project) != 0) return false;
    Bitmap_Directory_Reset();

    drvLCDSetColour(kLcdSlotBackground, kColourWhite);
    drvLCDSetColour(kLcdSlotText, kColourDarkBlue);
    Clear_Screen();
    Display_Message("Now loading all bitmaps.......");
    if (Load_Project_Bitmaps(g_project) < 0) {
        std::printf("\nNo Bitmap is found in this project!\n");
        Display_Message("No Bitmap is found in this Project!\n");
    } else {
        Display_Message("DONE!\n");
    }
    Begin_Of_Test();
    Show_Project_Info(0);
    return true;
}

}  // namespace

int Station_Main(void) {
    Install_Command_Service(&Command_Executors);
    if (!start_up()) return -1;
    // Key_Opt0 switched on is the operator's way out; a key read that fails is a dead
    // keys-and-lamps driver and must not pass for it.
    int opt0 = drvKeyGet(kKeyOpt0);
    if (opt0 == 0) {
        for (;;) {
            Wait(kIdleWaitUnits);
            if (drvKeyGet(kKeyStart) == 1) run_test();
            opt0 = drvKeyGet(kKeyOpt0);
            if (opt0 > 0) {
                std::printf("OP0_Pressed and return to Main Menu! \n");
                break;
            }
            if (opt0 < 0) break;
        }
    }
    int status = 0;
    if (opt0 < 0) {
        std::printf("Key_Opt0 cannot be read: the station stops!\n");
        status = -1;
    }
    End_Of_Test();
    drvAllDeinit();
    return status;
}

int32_t Station_Run_Count(void) { return g_run_count; }

void Station_Main_Reset(void) {
    g_run_count = 0;
    g_project[0] = '\0';
}
