// What the statement layer registers with the layers below it.
#pragma once

// Fills the catalog's row-layer hooks (catalog/row_layer_hooks.h) with the
// row layer's insert, update and delete. Called once before start-up
// (boot/layers.cpp).
void register_stmt_layer();
