// The station's own commands: station information, datalog control and calibration.
#pragma once

// Sends the USB help text as one response frame: the usage text of command table entry 0,
// then for each entry from 13 on a line feed and its usage text. Returns the sender's
// result.
int Send_Help(void);
