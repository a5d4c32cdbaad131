// A serial line opened by a module of its own (the optical meter link): open, close, read,
// write and the termios calls, on the descriptor the caller holds. The station's own
// descriptor of /dev/ttyS1 (drvUARTInit) stays separate; the line's settings are shared.
#pragma once

#include <termios.h>

// Opens `path` read-write, not as the controlling terminal, non-blocking. -1 on failure.
int drvTTYOpen(const char* path);
int drvTTYClose(int fd);
int drvTTYRead(int fd, void* buffer, int maximum);
int drvTTYWrite(int fd, const void* bytes, int count);
int drvTTYGetAttr(int fd, struct termios* settings);
int drvTTYSetAttr(int fd, int when, const struct termios* settings);
int drvTTYFlush(int fd, int queue);
// Sets input and output speed in the settings (no call on the line).
int drvTTYSetSpeed(struct termios* settings, speed_t speed);
