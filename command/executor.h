// The two command executors and what their handlers receive.
//
// Both executors share one front end: copy the line, find the command word in
// Command_Table, cut the string arguments, parse the numbers, check them against the
// signature, and run the handler that the executor's own table holds for the command's
// code. Each executor has one handler table (usb_handlers.cpp, terminal_handlers.cpp); a
// handler is added by adding its row there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "command/command_table.h"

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

struct Handler_Row {
    uint8_t code;
    Command_Handler handler;
};

// Handlers of one executor, indexed by command code.
struct Handler_Table {
    Command_Handler by_code[kHighestCommandCode + 1];
};

constexpr Handler_Table Make_Handler_Table(std::initializer_list<Handler_Row> rows) {
    Handler_Table table{};
    for (const Handler_Row& row : rows) {
        // A code outside the table or a second handler for one code does not compile.
        if (row.code > kHighestCommandCode || table.by_code[row.code] != nullptr)
            throw "bad handler row";
        table.by_code[row.code] = row.handler;
    }
    return table;
}

extern const Handler_Table Usb_Handlers;
extern const Handler_Table Terminal_Handlers;

// Result: 2 for a name not in the table, 1 for arguments that do not fit (also a line
// over 255 characters or a string argument over 63), 10 for a row with more than three
// strings, otherwise the handler's result (0 for a code without a handler here).
int Execute_Usb_Command(const char* line);
int Execute_Terminal_Command(const char* line);

constexpr const char* kAnswerDone = "done";
constexpr const char* kAnswerWrongParameter = "wrong parameter";
constexpr const char* kAnswerUnknownCommand = "unknown command";
constexpr const char* kAnswerNotInUsb = "The command is NOT implemented in USB mode!";
constexpr const char* kAnswerNotInTerminal =
    "The command is NOT implemented in this version library!";

// For tests: a handler used by one executor for `code` in place of its table's row
// (nullptr restores the table). Command_Reset_Test_Handlers removes every replacement.
void Command_Set_Test_Handler(Command_Channel channel, uint8_t code, Command_Handler handler);
void Command_Reset_Test_Handlers();
