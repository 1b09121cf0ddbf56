// Registration of every folder with the layers below it and with the
// start-up table.
#pragma once

// Calls each folder's register function, lowest layer first, so a start-up
// step filled by several folders runs their parts in layer order. Idempotent;
// called by the process entry and by every test and benchmark program before
// anything else runs.
void register_layers();
