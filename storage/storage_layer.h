// What storage registers with the start-up table.
#pragma once

// Adds the start-up and shutdown steps storage owns (control file,
// tablespaces, buffers and their threads, datafiles, stores, opening and
// closing the database). Called once before start-up (boot/layers.cpp).
void register_storage_layer();
