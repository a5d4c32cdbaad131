// The project information screen with the verdict of the last run, and the current
// project's name.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/project_info.h"
#include "drv/drv.h"
#include "link/command_link.h"
#include "storage/info_file.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {

constexpr uint32_t kPromptRow = 13;
constexpr size_t kFpgaIdSize = 16;

// Copies a value read into a 256-byte buffer, cut to the 31 characters the screen shows.
void cut_to_shown(char* out, const char* value) {
    // The search stops at 31 characters, which leaves the last byte for the terminator: a
    // 40-character value gives length 31 and the zero goes to out[31].
    const size_t length = strnlen(value, kProjectNameSize - 1);
    std::memcpy(out, value, length);
    out[length] = '\0';
}

// The doubled percent sign prints as one, so "Pass" with a count of 3 is sent as "Error Status %
// Pass!3".
void send_error_status(const char* verdict) {
    char text[64];
    std::snprintf(text, sizeof text, "Error Status %% %s!%" PRIu32, verdict, Station.Datalog_Count);
    Send_Usb_Response(text);
}

}  // namespace

int Read_Current_Project(char* name) {
    char value[kInfFieldSize];
    if (drvInfGet("currentproject", value) != 0) {
        name[0] = '\0';
        return -1;
    }
    cut_to_shown(name, value);
    return 0;
}

void Show_Project_Info(int32_t run_count) {
    char project[kProjectNameSize];
    // The result can be ignored because a failed read leaves an empty string, which is tested
    // before the remark is looked up.
    Read_Current_Project(project);
    char fpga_id[kFpgaIdSize];
    Format_Fpga_Id(fpga_id);

    drvLCDClear();
    drvLCDSetCursor(0, 0);
    drvLCDSetColour(kLcdSlotText, kColourDarkBlue);
    // Exactly the display's width: the display wraps to the next line by itself.
    drvLCDPrintf("********* PROJECT INFORMATION **********");
    drvLCDPrintf("Project Name   = %s\n", Project);
    drvLCDPrintf("Program 9nc    = %s\n", Program_9nc);
    drvLCDPrintf("Program Name   = %s\n", Program);
    drvLCDPrintf("Program Author = %s\n", Author);
    drvLCDPrintf("Upgrade Date   = %s\n", Update_date);
    drvLCDPrintf("VQS Library Ver= %s\n", Station.Library_Version);
    drvLCDPrintf("FPGA 12NC/9NC  = %s\n", fpga_id);
    // Without a current project there is no project information file to read.
    char value[kInfFieldSize];
    // If the remark cannot be read, its line and the blank line after it are both left out, and
    // the rows below move up.
    if (project[0] != '\0' && drvProjectInfGet(project, "remark", value) == 0) {
        char remark[kProjectNameSize];
        cut_to_shown(remark, value);
        drvLCDPrintf("Project Remark = %s\n\n", remark);
    }
    drvLCDPrintf("Tested Number  = %" PRId32 " \n", run_count);
    drvLCDPrintf("Last Result    = ");

    if (Station.Test_Failed == 1) {
        Station.Program_Aborted = 0;
        drvLCDSetColour(kLcdSlotText, kColourRed);
        drvLCDPrintf("FAIL!\n");
        std::printf("FAIL!\n");
        if (Station.Datalog_Enabled == 1) {
            std::printf("\nUSB send times: %" PRIu32 ", Test Result: Fail", Station.Datalog_Count);
            // The count belongs to the run just ended: run_test sets it to 0 before TestProgram
            // and draws this screen straight after.
            send_error_status("Fail");
        }
    } else if (run_count != 0) {
        // Any nonzero count gets here, including one that has wrapped to a negative number.
        drvLCDSetColour(kLcdSlotText, kColourGreen);
        drvLCDPrintf("PASS!\n");
        std::printf("PASS!\n");
        if (Station.Datalog_Enabled == 1) {
            send_error_status("Pass");
            std::printf("\nUSB send times: %" PRIu32 ", Test Result: Pass", Station.Datalog_Count);
        }
    }

    drvLCDSetColour(kLcdSlotText, kColourRed);
    // The fixed row keeps the prompt in place however many lines were printed above it.
    drvLCDSetCursor(kPromptRow, 0);
    drvLCDPrintf("***Press START Button to start test!***\n");
    drvLCDPrintf("***Turn on Key_Opt0 to return main menu");
    // The text colour stays set after this function returns, so without this step later text would
    // come out red.
    drvLCDSetColour(kLcdSlotText, kColourDarkBlue);
}
