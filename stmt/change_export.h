// The change export: the rows of a table changed between two transaction
// marks, sent to the client as a result set (EXPORT TABLE / DATABASE ...
// TRANSACTION BETWEEN). The window is [from, to), its end lowered to the
// oldest active transaction; rows come as SyncScan returns them.
#pragma once

#include <cstdint>

struct Node;
struct Table;

// One result for table t. REQUIRES: t opened by the caller (IS lock at
// least), a command begun. Raises 245 for an index-organised table.
void export_changes(Table* t, uint64_t from, uint64_t to);
// One result for the table named (resolved as a statement names it); 191
// when there is none.
void export_table(const char* name, uint64_t from, uint64_t to);
// One result per user heap table of the current database, in catalog order.
void export_database(uint64_t from, uint64_t to);
// EXPORT TABLE / EXPORT DATABASE (tag 743, kinds EXPORT_*): the backup
// right (168), then the export in a read-only command.
void exec_export(Node* node);
