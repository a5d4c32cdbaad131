// The optical meter link: flicker and colour readings from the optical meter on the
// station's serial line. Each reading opens the line, sends its query, awaits the answer
// and closes the line again; the raw 115200-baud settings it applies stay on the line.
// Results: 1 for a good reading, 0 for a failed one.
#pragma once

// Opens /dev/ttyS1 and sets it up (115200 baud, raw, 8 bits, no parity). 0, or -1 when the
// device cannot be opened or the settings are refused.
int uart_init(void);
// Closes the link's descriptor.
void uartClose(void);
// One flicker reading; 0.0 when no valid answer came. Shows the attempt count "k=%d ".
float read_flick(void);
// One colour reading into values[0..2] (X, Y, Z); on failure the values are left as they were.
int read_rgb(float* values);
// As read_rgb into x, y and z; on failure all three are set to 0.0.
int read_rgb2(float* x, float* y, float* z);
