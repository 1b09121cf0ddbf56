// What the catalog registers with the layers below it.
#pragma once

// Fills storage's catalog hooks (logical folders, basic and undo tablespaces,
// storage keys) and the parser's type aliases, installs the replay of redo
// item 82 and the undo of item 113, and adds the start-up steps of mount.ini
// and the logical folders, types.ini, the object ids, the type and operator
// tables and the catalog cache. Called once before start-up (boot/layers.cpp).
void register_catalog_layer();
