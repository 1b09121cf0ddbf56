// What the catalog needs of the SQL text printer above it, to rewrite the
// stored check texts when a column gets a new name: renaming column
// references in a raw expression and printing it back. Filled by the query
// layer (register_query_layer) before start-up.
#pragma once

struct Node;

struct SqlTextHooks {
  // Renames in place the column names equal to old_name (catalog case rule).
  void (*chg_ident_name)(Node* n, const char* old_name, char* new_name);
  // The SQL text of a raw tree in curr_mem() (mc_free releases it).
  char* (*strof)(Node* n);
};
extern SqlTextHooks g_sql_text_hooks;
