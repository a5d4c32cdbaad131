// The meter link's module state, for the runtime's own use (tests reset it).
#pragma once

// The link's descriptor on the serial line; -1 when closed.
int Lightprobe_Descriptor(void);
// Forgets the descriptor (without closing it), as at program start.
void Lightprobe_Reset(void);
