// The two command executors and what their handlers receive.
//
// Both executors share one front end (Match_Command_Line): copy the line, find the command
// word in Command_Table, cut the string arguments, parse the numbers and check them against
// the signature. The executor answers the front end's refusals and otherwise runs the
// handler that its channel holds for the command's code. One table of handler rows serves
// both executors; a row names the channels it is handled on, and a handler that answers
// differently per channel reads `call.channel`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "command/command_table.h"
#include "testapi/waits.h"

constexpr size_t kCommandLineSize = 256;  // a command line holds at most 255 characters
constexpr size_t kStringArgSize = 64;     // a string argument holds at most 63

enum class Command_Channel : uint8_t { Usb, Terminal };

// One execution's arguments, owned by that execution (executions may nest).
struct Command_Call {
    const Command_Entry* entry;
    Command_Channel channel;
    // Sends one answer on the channel the command came from (Send_Usb_Response or
    // Send_Terminal_Line).
    int (*answer)(const char* text);
    char strings[kMaxStringArgs][kStringArgSize];
    int32_t integers[kMaxIntegerArgs];
    float floats[kMaxFloatArgs];
    // The character that ended the last string argument (blank or comma; a blank when the
    // string ended the line) and the text behind it, empty when the string ended the line.
    // A handler that takes the rest of the line ("dispstring", "setvqsinfo") joins the
    // last string, the separator and `rest` when `rest` is not empty.
    char separator;
    const char* rest;
    char work[kCommandLineSize];  // the working copy of the line; `rest` points into it
};

using Command_Handler = int (*)(Command_Call& call);

// Channels a handler row serves. A command whose row leaves a channel out is answered there
// with that executor's not-implemented text.
enum Channel_Set : uint8_t { kOnUsb = 1, kOnTerminal = 2, kOnBoth = kOnUsb | kOnTerminal };

struct Handler_Row {
    Command_Code code;
    Command_Handler handler;
    uint8_t channels;  // Channel_Set
};

// The handler rows, grouped by subject, one span per handler source: outputs and panel
// (handlers_outputs.cpp), station information and calibration (handlers_station.cpp),
// projects (handlers_projects.cpp). Every code has at most one row in all of them.
extern const std::span<const Handler_Row> Output_Handler_Rows;
extern const std::span<const Handler_Row> Station_Handler_Rows;
extern const std::span<const Handler_Row> Project_Handler_Rows;

// The handler that serves `code` on `channel`, or nullptr.
Command_Handler Find_Handler(Command_Channel channel, uint8_t code);

// What the front end made of a line.
enum class Front_End_Result : uint8_t {
    Ready,             // the call is filled; its handler may run
    Unknown_Command,   // the command word is not in the table
    Wrong_Parameter,   // the line, a string or the numbers do not fit the signature
    Too_Many_Strings,  // the table's row asks for more strings than a call holds
};

// Matches `line` against Command_Table and fills `call`'s entry, strings, numbers,
// separator, rest and working copy (everything but `channel` and `answer`, which it keeps).
// The call is complete only when the result is Ready. Sends nothing.
Front_End_Result Match_Command_Line(const char* line, Command_Call& call);

// Result: 2 for a name not in the table, 1 for arguments that do not fit (also a line
// over 255 characters or a string argument over 63), 10 for a row with more than three
// strings, otherwise the handler's result (0 for a code without a handler here).
int Execute_Usb_Command(const char* line);
int Execute_Terminal_Command(const char* line);

// The two executors as the waits' command service (Install_Command_Service): a USB frame
// longer than kCommandFrameLimit is answered "wrong parameter" and not run.
extern const Command_Service Command_Executors;

constexpr const char* kAnswerDone = "done";
constexpr const char* kAnswerWrongParameter = "wrong parameter";
constexpr const char* kAnswerUnknownCommand = "unknown command";
constexpr const char* kAnswerNotInUsb = "The command is NOT implemented in USB mode!";
constexpr const char* kAnswerNotInTerminal =
    "The command is NOT implemented in this version library!";
