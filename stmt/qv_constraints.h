// The points where the row layer asks for constraint checks and referential
// actions. Each walks the table's constraint list; until the constraint
// records and their checks (unique pre-check, foreign keys, referenced keys,
// CHECK conditions) are built, no constraint answers and nothing is checked
// or registered here. Unique keys of valid B-tree indexes are still enforced
// by storage when the entry is inserted (error 12).
#pragma once

#include "storage/heap_block.h"

struct Constraint;
struct FkeyCons;
struct Index;
struct Record;
class Scan;
struct Table;

// Row operation codes of the checks.
enum ConsOp : char { CONS_INSERT = 'i', CONS_UPDATE = 'u', CONS_DELETE = 'd' };

// The immediate checks of every enabled, not deferred constraint before an
// insert or update; a failing one raises 232. skip_unique leaves the unique
// keys to the end of the command (delay_check_unique).
void check_row_constraints(Table* table, Record* new_row, Record* old_row, ConsOp op, bool skip_unique);

// After the row is stored at rid: deferred checks registered for the commit
// and delayed unique checks for the end of the command.
void register_row_checks(Table* table, ROWID rid, Record* old_row, Record* new_row, ConsOp op);

// The referenced keys of a deleted row: the referential actions on the rows
// referring to it; a refusal raises 232.
void check_deleted_keys(Table* table, Record* old_row);

// The builders of the constraint records the catalog loads (unique keys and
// the scans of foreign keys); until the checks exist none is made, so a
// loaded table carries no record the checks above would have to honour.
Constraint* make_check_ukey(const char* cons_name, Index* index);
Scan* make_fkey_scan(Table* table, FkeyCons* rec);
