// The project information screen and the current project's name.
#pragma once

#include <cstddef>
#include <cstdint>

// The project information screen with the verdict of the last run; run_count 0 shows no
// verdict (the screen after start-up).
void Show_Project_Info(int32_t run_count);

// The key "currentproject" of the station information file into `name`
// (kProjectNameSize bytes; a longer name is cut to 31 characters). 0, or -1 with `name`
// empty when the key or the file is missing.
constexpr size_t kProjectNameSize = 32;
int Read_Current_Project(char* name);
