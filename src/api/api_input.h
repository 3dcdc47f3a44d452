// Button state of a process, shared with the signal that blocks buttons.
#pragma once

struct process_record;

// Clears the current button bytes and blocks every button until it has been
// seen released; with history also clears the previous bytes and the btnp
// repeat counters.
void api_buttons_block(process_record* p, bool history);
