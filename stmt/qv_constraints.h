// The points where the row layer asks for constraint checks and referential
// actions. Each walks the table's constraint list: unique keys (error 12),
// CHECK conditions (366) and foreign keys (233; 977 when the referenced
// table cannot be loaded) are checked before the row is stored, delayed
// unique keys when the command succeeds, deferred keys at commit (their
// error fails the commit). Unique keys of valid B-tree indexes are also
// enforced by storage when the entry is inserted.
#pragma once

#include "storage/heap_block.h"

struct Constraint;
struct Eval;
struct FkeyCons;
struct IdxKey;
struct MemCtx;
struct Index;
struct Record;
class Scan;
struct Table;

// Row operation codes of the checks.
enum ConsOp : char { CONS_INSERT = 'i', CONS_UPDATE = 'u', CONS_DELETE = 'd' };

// The immediate checks of every enabled, not deferred constraint before an
// insert or update, and for an update the actions of the referenced keys it
// changes (refused with 365 while NO ACTION finds referencing rows); a
// violated key raises its error, a constraint without a check 232.
// skip_unique leaves the unique keys to the end of the command
// (delay_check_unique); copied_key, when given, is the referenced-key
// record whose new key a cascading update is copying into this table: its
// foreign key is not looked up, since the referenced row is stored after.
// row_stored says that an inserted row is stored next (no INSTEAD OF
// trigger took it): a unique key whose index checks each entry it takes is
// then left to that index.
void check_row_constraints(Table* table, Record* new_row, Record* old_row, ConsOp op, bool skip_unique,
                           const Constraint* copied_key = nullptr, bool row_stored = false);

// After the row is stored at rid: deferred checks registered for the commit
// and delayed unique checks for the end of the command.
void register_row_checks(Table* table, ROWID rid, Record* old_row, Record* new_row, ConsOp op);

// The referenced keys of a deleted row: the ON DELETE action of each on the
// rows referring to it (365 for NO ACTION and RESTRICT when there are any;
// CASCADE deletes them through the row layer; SET NULL and SET DEFAULT
// rewrite their key). Finding them takes the referencing table's catalog
// lock (IS to look, IX to change), 900 when it is not obtained.
void check_deleted_keys(Table* table, Record* old_row);
// Whether check_deleted_keys reads the old row: an enabled referenced key.
bool has_deleted_key_checks(const Table* table);

// The builders of the constraint records the catalog loads: the unique-key
// record of a primary or unique index (in cata_mem), and the scan (in
// table->mem) that finds the referencing rows holding the key of the
// thread's OLD row: through an index of the referencing table that leads
// with foreign-key columns, else sequentially; none for a referencing table
// that is not a heap table.
Constraint* make_check_ukey(const char* cons_name, Index* index);

// A check text as the planned predicate (in ctx) over the row under test,
// read as the condition of a query on the table alone; null, with no error
// left behind, when the text does not parse, does not analyse, is no
// BOOLEAN condition or holds a subquery (the predicate is computed for a
// lone row, without workspace). Errors above level 3 still raise.
Eval* parse_check_val(MemCtx* ctx, Table* table, const char* text);
// The check record (CheckCons, in cata_mem) of a check text: the predicate
// and the columns it reads, which are marked as needed in the old-row image
// of an update; null when parse_check_val answers null.
Constraint* make_check_val(Table* table, const char* text);
// Analyses and plans a function key of an index (g_row_layer.plan_func_key):
// the call text read as the one output of a query on the table alone.
void plan_func_key(MemCtx* ctx, Table* table, const char* call_text, IdxKey* key);

// The condition of a view with a check option over a new row: 939 unless it
// is TRUE.
bool check_view_cond(Table* table, Eval* condition, Record* row);
Scan* make_fkey_scan(Table* table, FkeyCons* rec);
