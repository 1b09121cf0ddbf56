// What the catalog registers with the layers below it.
#pragma once

// Fills storage's catalog hooks (logical folders, basic and undo tablespaces,
// storage keys). Called once before start-up (boot/layers.cpp).
void register_catalog_layer();
