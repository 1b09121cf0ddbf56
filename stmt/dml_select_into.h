// SELECT into a new table: the third road of the SELECT executor.
#pragma once

struct SelectNode;

// Creates node->into_table from the targets (committed on its own, before
// any row), opens it in X and stores the kept rows into it in the current
// transaction. ws is the plan's workspace; the caller owns the WITH items.
// Raises 820 when the new table cannot be opened, 1249 when a user other
// than the built-in administrator copies more than tab_rebuild_limit x 2^20
// rows, and what CREATE TABLE, the operators and the row layer raise.
void select_into_table(SelectNode* node, char* ws);
