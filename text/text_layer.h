// What the text folder registers with the runtime and the start-up table.
#pragma once

// Fills the configuration checks of character sets and time zones, the
// charset of new threads, and the start-up steps of the character sets.
// Called once before start-up (boot/layers.cpp).
void register_text_layer();
