// The points where the row layer asks for constraint checks and referential
// actions. Each walks the table's constraint list: unique keys (error 12)
// and foreign keys (233; 977 when the referenced table cannot be loaded)
// are checked before the row is stored, delayed unique keys when the
// command succeeds, deferred keys at commit (their error fails the commit).
// CHECK conditions are not compiled yet (no check record is loaded) and
// referenced keys have no scan of their referencing rows yet, so deleting
// or changing a referenced key acts on nothing. Unique keys of valid B-tree
// indexes are also enforced by storage when the entry is inserted.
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
// insert or update; a violated key raises its error, a constraint without a
// check 232. skip_unique leaves the unique
// keys to the end of the command (delay_check_unique).
void check_row_constraints(Table* table, Record* new_row, Record* old_row, ConsOp op, bool skip_unique);

// After the row is stored at rid: deferred checks registered for the commit
// and delayed unique checks for the end of the command.
void register_row_checks(Table* table, ROWID rid, Record* old_row, Record* new_row, ConsOp op);

// The referenced keys of a deleted row: the referential actions on the rows
// referring to it; a refusal raises 232.
void check_deleted_keys(Table* table, Record* old_row);

// The builders of the constraint records the catalog loads: the unique-key
// record of a primary or unique index (in cata_mem), and the scan of a
// referenced key's referencing rows (none is made yet).
Constraint* make_check_ukey(const char* cons_name, Index* index);
Scan* make_fkey_scan(Table* table, FkeyCons* rec);
