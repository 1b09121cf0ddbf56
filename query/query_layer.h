// The query layer's registration with the layers below it.
#pragma once

// Fills the catalog's SQL text hooks (catalog/sql_text_hooks.h). Called once
// before start-up (boot/layers.cpp).
void register_query_layer();
