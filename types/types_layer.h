// What the types folder registers with the start-up table.
#pragma once

// Adds the start-up step of the conversion table. Called once before
// start-up (boot/layers.cpp).
void register_types_layer();
