// The row layer: the one road by which a table row is inserted, updated or
// deleted, system rows included. Each operation applies, in a fixed order,
// the table's protection flag, the row triggers, the constraint checks, the
// cell checks, the large-object columns, the storage operation (which keeps
// every valid B-tree index of a heap table) and the registration of deferred
// checks. All run in the caller's transaction and raise their errors; the
// statement undo reverses partial work. REQUIRES: a current read-write
// transaction. Cells and handles made here live in curr_mem().
#pragma once

#include <cstdint>

#include "storage/heap_block.h"

struct Constraint;
struct Node;
struct Table;
struct Record;
struct QVVar;
struct LobCtl;
struct MemCtx;
struct TType;

// Change capture of the rows of a table registered for it (modi_flags set,
// a modify key of at least one column), called after the row is stored.
// Filled by the cluster layer; null slots capture nothing.
struct ModiRowHooks {
  void (*insert)(const Table* table, ROWID rid, const Record* row);
  void (*update)(const Table* table, ROWID rid, const Record* old_row, const Record* new_row);
  void (*remove)(const Table* table, ROWID rid, const Record* old_row);
};
extern ModiRowHooks g_modi_row_hooks;

// The ROWID of no row: insert_table_row's answer when nothing was stored.
constexpr ROWID NO_ROWID{-1, 0xFFFFFFFFFFFFLL};
inline bool is_no_rowid(const ROWID& r) { return r.pos == -1; }

// Table kinds (Table::tab_kind, TABLE_TYPE) the row layer stores.
enum TabKind : int32_t { TAB_HEAP = 0, TAB_IOT = 1, TAB_FILE = 2 };

// Bits of Table::acl_mask: the row operations ALTER TABLE ENABLE / DISABLE
// allow.
constexpr uint32_t ACL_UPDATE = 2, ACL_INSERT = 4, ACL_DELETE = 8;

// LOB cells up to this many bytes stay in the row.
constexpr uint32_t LOB_INROW_MAX = 511;

// Inserts the row and returns its address, or NO_ROWID when an INSTEAD OF
// trigger replaced the insert or the table kind stores nothing. A heap-file
// table appends the row to its file (not undone by a rollback). mode goes to
// the storage and LOB operations unchanged (catalog and DDL pass 0). Raises
// 371 (inserts not allowed), 232 (a constraint), the cell checks' errors
// (134, 1212, 1213), 71 (an unknown LOB form), the partition errors (1142,
// 1143, 429) and what storage raises (12 for a duplicate unique key).
ROWID insert_table_row(Table* table, Record* row, int mode);

// Rewrites the row at rid with the cells of new_row that carry the assigned
// mark (CAP_MODIFIED); old_row holds the row as read. fire runs the row
// triggers and the immediate constraint checks; the referential actions and
// most catalog writers pass false. Returns the row's address afterwards (it
// may move). Raises 374 (updates not allowed), 232, 71 and storage's errors.
ROWID update_table_row(Table* table, ROWID rid, Record* old_row, Record* new_row, bool fire, int mode);

// The rewrite of a referencing row by a referential action: as
// update_table_row with fire false (no triggers), but the table's own
// immediate checks and referential actions run on the cells it changes, so
// a cascade reaches further tables and no action leaves an orphan.
// copied_key is the referenced-key record whose new key is being copied in
// (CASCADE), or null.
ROWID update_ref_row(Table* table, ROWID rid, Record* old_row, Record* new_row, const Constraint* copied_key,
                     int mode);

// Deletes the row at rid; old_row holds it as read. Its index entries go at
// the commit. Raises 376 (deletes not allowed), 232 and storage's errors
// (802 for a row already gone).
void delete_table_row(Table* table, ROWID rid, Record* old_row, int mode);
// Whether delete_table_row reads old_row (triggers, a label policy, rows
// referring to the table's keys); when not, old_row may be null.
bool delete_reads_old_row(const Table* table);

// Brings the row's cells to the form their columns store, in place: 134 for
// a NULL in a NOT NULL or serial column, CHAR trimmed, cut (notice 1213, or
// error 1213 with str_trunc_warning off) and padded, NUMERIC rescaled (1212
// when out of range). Also run by the import and bulk-load paths.
// On a table under a label policy a NULL label cell takes the session's
// label and any other must dominate it (369).
void check_insert_record(Table* table, Record* row);

// Label security: an UPDATE or DELETE of a labelled table's row whose label
// is not exactly the session's raises 375, and a new label is checked as an
// insert's. The session's label: 0 on a thread without a connection.
int64_t session_label();
// Switches the label checks off on this thread for its lifetime: the
// rebuild that gives a table its label column writes the policy's label.
class LabelChecksOff {
 public:
  LabelChecksOff();
  ~LabelChecksOff();
  LabelChecksOff(const LabelChecksOff&) = delete;
  LabelChecksOff& operator=(const LabelChecksOff&) = delete;
};

// Every LOB cell of the row becomes a stored reference (form 34) or an
// in-row value (form 40): raw bytes of at most LOB_INROW_MAX bytes stay in
// the row, longer ones go to a new LOB in the column's store; a reference to
// another LOB is copied into a new one; a streamed value is asked of the
// client ('S' and its handle) and read in length-prefixed pieces up to a 0
// length. Raises 71 for another form, 1142 / 1143 / 429 when the row's
// partition is not found.
void try_insert_blob(Table* table, Record* row, int mode);
// The bulk-import form: only raw bytes are converted, other forms are left.
void try_insert_mblob(Table* table, Record* row, int mode);
// The LOB columns new_row assigns, over the stored values of old_row: a
// stored LOB is rewritten in place (same id) and truncated to the new
// length; an empty value truncates it to 0.
void try_update_blob(Table* table, Record* old_row, Record* new_row, int mode);
// Copies length bytes of source over target in pieces of 64 KB and
// truncates target to the bytes copied. REQUIRES: target opened for change.
void copy_lob(LobCtl& target, LobCtl& source, int length, int mode);
// Registers, for the commit, the deletion of every stored LOB the old row
// refers to.
void try_delete_blob(Table* table, Record* old_row);
void delay_del_lob(void* item, bool ok);

// The row at rid: its current image (ai) or the version the current
// transaction's snapshot sees (vi), as a cell holding the stored row; an
// empty cell when none is visible. Raise 540 for position -1 and 541 for a
// table kind other than heap.
void load_table_ai_row(Table* table, ROWID rid, QVVar* out);
void load_table_vi_row(Table* table, ROWID rid, QVVar* out);

// Fills cell `column` of row with the value the column takes when the
// statement gives none: its default expression, the current time (a
// time-stamp column), the transaction id (ROWVERSION) or NULL; a NOT NULL
// column with none of these is left unmarked, so the insert refuses it.
// A serial column takes its sequence's next value (an INTEGER one the low 32
// bits). Raises 245 for a security-label column (no label service yet).
void get_default_val(Table* table, Record* row, int column);
// A column's DEFAULT text planned into ctx as an expression of the column's
// type (converted when type is given): the catalog's load hook. Raises 90
// for a text that is no expression and what the analysis raises.
// A text whose expression a lone row cannot compute (a subquery, an
// aggregate, a window function, a parameter, a pseudo-column or a column)
// plans to a marker on which get_default_val raises 407, so that a table
// holding such a definition still opens.
void* parse_default_val(MemCtx* ctx, const char* text, const TType* type, int32_t scale);
// DDL check of a column's DEFAULT: analysed and converted to the column's
// type as parse_default_val does; an expression a row cannot compute raises
// 407 ("默认值表达式%s错误") with its text.
void check_default_val(Node* dflt, const TType* type, int32_t scale);
