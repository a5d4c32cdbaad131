#include "command/executor.h"

#include <cstring>

#include "command/parser.h"
#include "link/command_link.h"

namespace {

struct Executor {
    Command_Channel channel;
    int (*answer)(const char* text);
    const char* missing_handler_answer;
};

const Executor kUsbExecutor{Command_Channel::Usb, Send_Usb_Response, kAnswerNotInUsb};
const Executor kTerminalExecutor{Command_Channel::Terminal, Send_Terminal_Line,
                                 kAnswerNotInTerminal};

// Handlers by channel and code, filled from the rows on first use.
struct Handler_Lookup {
    Command_Handler by_code[2][kHighestCommandCode + 1];
};

Handler_Lookup build_lookup() {
    Handler_Lookup lookup{};
    for (std::span<const Handler_Row> rows :
         {Output_Handler_Rows, Station_Handler_Rows, Project_Handler_Rows}) {
        for (const Handler_Row& row : rows) {
            const uint8_t code = Code_Byte(row.code);
            if (code > kHighestCommandCode) continue;
            if (row.channels & kOnUsb) lookup.by_code[0][code] = row.handler;
            if (row.channels & kOnTerminal) lookup.by_code[1][code] = row.handler;
        }
    }
    return lookup;
}

// Cuts the string arguments at `pos` in the working copy. Each is a token (Token_End):
// the first starts at its first character; each further one directly behind the
// character that ended the previous one, so exactly one separator is consumed between
// two and any further separators begin the next string ("a, b" gives "a" and " b").
// Returns the number of strings found, or -1 when one does not fit its slot.
int cut_strings(Command_Call& call, int pos, int wanted) {
    char* work = call.work;
    for (int s = 0; s < wanted; ++s) {
        const int stop = pos + Token_End(work + pos);
        const size_t length = static_cast<size_t>(stop - pos);
        if (length >= kStringArgSize) return -1;
        std::memcpy(call.strings[s], work + pos, length);
        call.strings[s][length] = '\0';
        if (work[stop] != '\0') {
            call.separator = work[stop];
            work[stop] = '\0';
            pos = stop + 1;
        } else {
            call.separator = ' ';
            pos = stop;
        }
    }
    call.rest = work + pos;
    // One or two strings count as soon as any text follows the name; of three, the third
    // must not be empty.
    if (wanted == 3 && call.strings[2][0] == '\0') return wanted - 1;
    return wanted;
}

int execute(const char* line, const Executor& executor) {
    Command_Call call{};
    call.channel = executor.channel;
    call.answer = executor.answer;
    switch (Match_Command_Line(line, call)) {
        case Front_End_Result::Unknown_Command:
            call.answer(kAnswerUnknownCommand);
            return 2;
        case Front_End_Result::Wrong_Parameter:
            call.answer(kAnswerWrongParameter);
            return 1;
        case Front_End_Result::Too_Many_Strings:
            call.answer(kAnswerWrongParameter);
            return 10;
        case Front_End_Result::Ready:
            break;
    }
    Command_Handler handler = Find_Handler(executor.channel, call.entry->code());
    if (!handler) {
        call.answer(executor.missing_handler_answer);
        return 0;
    }
    return handler(call);
}

}  // namespace

Front_End_Result Match_Command_Line(const char* line, Command_Call& call) {
    const Command_Channel channel = call.channel;
    int (*const answer)(const char*) = call.answer;
    call = Command_Call{};
    call.channel = channel;
    call.answer = answer;

    const size_t length = strnlen(line, kCommandLineSize);
    if (length >= kCommandLineSize) return Front_End_Result::Wrong_Parameter;
    char* work = call.work;
    std::memcpy(work, line, length);
    work[length] = '\0';

    const int start = Skip_Separators(work);
    int end = Token_End(work);
    if (work[end] != '\0') work[end++] = '\0';
    const int args = end + Skip_Separators(work + end);

    const Command_Entry* entry = Find_Command(work + start);
    if (!entry) return Front_End_Result::Unknown_Command;
    call.entry = entry;
    const int string_count = entry->string_count();
    if (string_count > static_cast<int>(kMaxStringArgs)) return Front_End_Result::Too_Many_Strings;

    call.separator = ' ';
    call.rest = work + args;
    int strings_found = 0;
    if (string_count > 0 && work[args] != '\0') {
        strings_found = cut_strings(call, args, string_count);
        if (strings_found < 0) return Front_End_Result::Wrong_Parameter;
    }
    const int numbers_wanted = entry->int_count() + entry->float_count();
    const int numbers_found = Parse_Numbers(call.integers, call.floats, call.rest,
                                            entry->int_count(), entry->float_count());
    if (numbers_found != numbers_wanted || strings_found != string_count)
        return Front_End_Result::Wrong_Parameter;
    return Front_End_Result::Ready;
}

Command_Handler Find_Handler(Command_Channel channel, uint8_t code) {
    static const Handler_Lookup lookup = build_lookup();
    if (code > kHighestCommandCode) return nullptr;
    return lookup.by_code[static_cast<int>(channel)][code];
}

int Execute_Usb_Command(const char* line) { return execute(line, kUsbExecutor); }
int Execute_Terminal_Command(const char* line) { return execute(line, kTerminalExecutor); }

namespace {
void serve_usb_frame(const char* text, int64_t length) {
    // A frame too long for the command buffer was read to its end but is not run.
    if (length > kCommandFrameLimit)
        Send_Usb_Response(kAnswerWrongParameter);
    else
        Execute_Usb_Command(text);
}

void serve_terminal_line(const char* line) { Execute_Terminal_Command(line); }
}  // namespace

constinit const Command_Service Command_Executors{serve_usb_frame, serve_terminal_line};
