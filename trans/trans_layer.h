// What the transaction layer registers with the layers below it and with the
// start-up table.
#pragma once

// Fills storage's g_wal and g_trans_hooks, the runtime's per-thread
// transaction hooks, and the start-up and shutdown steps the transaction
// layer owns. Called once before start-up (boot/layers.cpp).
void register_trans_layer();
