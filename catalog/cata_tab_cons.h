// Table constraints: the rows of SYS_CONSTRAINTS, their definition texts and
// the in-memory records hung on an open table's `constraints` list.
//
// Definition texts name columns in double quotes with inner quotes doubled,
// lists without blanks: a key `"ID","SEQ_NO"`, a foreign key
// `("CUST_ID","REGION")("ID","REGION")` (referencing list, then referenced
// list), a NOT NULL `"PRICE"`, checks and defaults as SQL text.
//
// Rows are read through catalog scans and written through the row layer in
// the caller's transaction. Names and texts compare under the catalog case
// rule (g_cata_caps). Records of other open tables are appended to in place
// without a lock of their own: the caller holds what opening or the DDL
// statement takes (see catalog/README.md for how readers stay safe).
#pragma once

#include <cstdint>

struct FkConstraint;
struct Index;
struct MemCtx;
struct Scan;
struct Eval;
struct Table;

enum ConsKind : int32_t {
  CONS_UKEY = 0,    // primary or unique key ("P", "U")
  CONS_FKEY = 1,    // foreign key, kept by the referencing table
  CONS_REFKEY = 2,  // referenced key, kept by the referenced table
  CONS_CHECK = 3,   // check ("C")
};

// The head every record begins with.
struct Constraint {
  int32_t kind;      // ConsKind
  uint8_t enabled;   // the row layer checks only enabled records
  uint8_t deferred;  // CONS_FKEY: checked at commit
  char* name;        // in the record's own context
};

// Built by the row layer (make_check_ukey) in cata_mem.
struct UKeyCons : Constraint {
  Index* index;      // the backing index
  int32_t tab_kind;  // Table::tab_kind of the index's table
  int32_t key_num;
  int32_t* cols;     // column of each key, in key order; under function
                     // keys the columns the keys read
};

// Built by the row layer (make_check_val) in cata_mem.
struct CheckCons : Constraint {
  Eval* check_eval;  // the compiled predicate, owned by the row layer
  int32_t key_num;   // columns the predicate reads
  int32_t* cols;
};

// One foreign key lives as a pair of these with the same name: kind
// CONS_FKEY on the referencing table, kind CONS_REFKEY on the referenced one
// (both on one descriptor for a table that references itself). Each is
// allocated with its arrays in the mem of the table that keeps it. Column
// arrays hold key_num + 1 entries, the last 0, in the key order of the index
// that serves the key.
struct FkeyCons : Constraint {
  int32_t key_num;
  int32_t* cols;          // the keeping table's columns

  // CONS_FKEY.
  int32_t ref_table_id;
  int32_t ref_tab_kind;
  Index* ref_index;       // serves the key on the referenced table; null until resolved
  int32_t* ref_cols;      // the referenced columns matching cols
  char match_type;        // MATCH_TYPE: "F" (or "A") full, "P" partial, "U" simple

  // CONS_REFKEY.
  int32_t fk_table_id;
  Table* fk_table;        // the referencing table's descriptor
  int32_t* fk_cols;       // the referencing columns matching cols
  Scan* fk_scan;          // finds the referencing rows of a key; null until built
  int32_t fk_ws_size;     // workspace bytes one run of fk_scan needs
  char delete_action;     // "n", "r", "c", "u" or "d"
  char update_action;
};
// What the row layer asks to resolve again: a CONS_FKEY record.
using CheckFKey = FkeyCons;

// How constraint code reaches another table: the table opener's open by id
// with lock mode 0 (which hands a thread the descriptor it is itself
// opening), null when the table cannot be opened. May raise.
using TableByIdFn = Table* (*)(int32_t db, int32_t id);
// Open by name (plain, or schema and table joined by a full stop) under a
// lock mode; null when there is no such table. May raise.
using TableByNameFn = Table* (*)(int32_t db, const char* name, int lock_mode);

// ---- Reading definition texts (tokens: cata_name_list.h) ----

// Column numbers of a name list: the first list of `text` (up to its ")")
// in `first`, then, when `second` is given, the next list in `second`. Both
// arrays (n + 1 zero-filled entries, in ctx) go to *first_cols and
// *second_cols; without a second table the second stays zero. Returns n, or
// 0 (both outputs null) for an empty list or a name that is no column of
// its table (pseudo columns included).
int32_t parse_fk_fields(MemCtx* ctx, Table* first, Table* second, const char* text, int32_t** first_cols,
                        int32_t** second_cols);

// The index of the referenced table `ref` whose first n keys are exactly
// ref_cols in any order (a heap table's indexes in list order, the
// organising index of an index-organised table; function keys never match).
// On success both arrays (n entries) are rewritten into that key order.
// Null, arrays untouched, when none qualifies.
Index* pick_fk_index(Table* ref, int32_t* cols, int32_t* ref_cols, int32_t n);

// ---- Records of an open table ----

// Builds the records of table t (id = t->obj_id) while it is being opened,
// after its indexes: its checks, keys and foreign keys, and the referenced-
// key records of foreign keys of other tables that reference it, opening
// those tables with `open` (and so filling their lists too); ends by giving
// every referenced-key record involved its scan. A check that no longer
// compiles is marked invalid (VALID false) with notice 1050 and skipped.
// Raises the errors of the scans, of opening and of memory.
void load_constraints(Table* t, int32_t id, TableByIdFn open);

// Releases a record and its column arrays (the list cell is the caller's).
void free_constraint(Constraint* c);
// Cuts what cached neighbours hold of a closing table t: the referenced
// tables' records of t's foreign keys lose t's descriptor and scan (t's next
// opening fills them again), the referencing tables' foreign-key records
// lose t's index (looked up again at their next check).
void detach_fkey_neighbours(Table* t);
// After an index of t came or went: the scans cached referenced tables keep
// to find t's rows by their keys are made again over t's current indexes
// (a scan over a dropped index would read freed memory; one made before a
// new index would read the whole table per key).
void renew_referencing_scans(Table* t);

// Resolves again a CONS_FKEY record of t that has no ref_index: finds the
// row by name, the referenced table and its serving index, fills the record
// and adds the referenced-key record with its scan to the referenced table.
// False when the row, the table, a column or the index is missing, or when
// the key has more columns than the record has room for.
bool load_check_fkey(Table* t, CheckFKey* rec, TableByIdFn open);

// ---- Rules for the rows ----

// Raises 333 when table `table_id` has a constraint `name` of this letter,
// 975 (existing name, new name) when one of this letter has this define
// (and this referenced table when ref_table_id > 0). Returns false.
bool check_exist_cons(int32_t db, int32_t table_id, int32_t ref_table_id, const char* name, char letter,
                      const char* define);
// Name (curr_mem()) of the "P" or "U" constraint whose define is key_text.
char* get_puk_cons_name(int32_t db, int32_t table_id, const char* key_text);
// True when a foreign key references exactly key_text (same order).
bool have_fk_depend(int32_t db, int32_t ref_table_id, const char* key_text);
// Deletes the rows of t's constraints that name column `col` (checks,
// NOT NULL, primary and unique keys), clearing NOT_NULL where it came from
// them. In the caller's transaction.
void check_invalid_cons(Table* t, const char* col);

// A generated constraint name "<prefix>_S<random><seconds><counter>" in
// curr_mem(). Draws from rand_seed.
char* gen_cons_name(const char* prefix);

// ---- Catalog changes (DDL) ----

// Inserts a constraint row (letter "P", "U", "C", "N" or "D"); a null name
// is generated. Raises 333 or 975 first, then the row layer's errors.
void reg_constraint(int32_t db, int32_t table_id, const char* name, char letter, const char* define);
// Inserts the "F" row of table `table_id` and its dependency on the
// referenced table, opened by name under lock mode 1 with `open`. Raises,
// before anything is written, 1136 for a missing referenced table, 229 for
// an action code other than 0, 1, 2, 4, 8, 191 when SYS_CONSTRAINTS is not
// open, 333 or 975.
void reg_fkconstraint(int32_t db, int32_t owner_id, int32_t schema_id, int32_t table_id, const FkConstraint* fk,
                      TableByNameFn open);

// Single rows; a missing row is no error.
void set_cons_valid(int32_t db, int32_t table_id, const char* name, bool valid);
int set_field_not_null(int32_t db, int32_t table_id, int32_t col_no, bool not_null);
int set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* text);  // null: NULL
char* get_field_def_val(int32_t db, int32_t table_id, int32_t col_no);                 // curr_mem(), or null
char* get_check_define(int32_t db, int32_t table_id, const char* name);                // curr_mem(), or null
void drop_cons_def(int32_t db, int32_t table_id, const char* name);

// Deletes the table's constraint rows and every row that references it.
void remove_constraints(int32_t db, int32_t table_id);
// Deletes the foreign keys that reference key `key_text` of `ref` (a
// primary or unique key being dropped) and their records on cached
// referencing tables.
void drop_fk_constraints(int32_t db, Table* ref, const char* key_text);
// Removes from cached table `ref` the first referenced-key record of
// referencing table `fk_table_id`.
void remove_fkey_cons(Table* ref, int32_t fk_table_id);

// Rewrites every definition that names column old_name of the table (and
// the referenced lists of foreign keys to it) to new_name. Check texts are
// reprinted. Raises the parser's error for a check that does not parse.
void update_cons_col_name(int32_t db, int32_t table_id, const char* old_name, const char* new_name);
// The text with old_name renamed in its first list (a null old_name renames
// nothing); curr_mem().
char* replace_pk_str(const char* text, const char* old_name, const char* new_name);
// The foreign-key text with the names of its second list renamed.
char* replace_fk_str(const char* text, const char* old_name, const char* new_name);
