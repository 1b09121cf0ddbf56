// Small operations on an open table descriptor: column numbers by name (with
// the pseudo columns behind the real ones and a sorted name map for the
// larger system tables), indexes by name or id, the modify key, the insert
// controls of hotspot tables, column renames and whether the current
// transaction uses a table. Look-ups only read the descriptor.
#pragma once

#include <cstdint>

struct IdxKey;
struct Index;
struct Table;

// Column number, -1..-5 for ROWID, ROWVER, ROWPOS, TRANID, ISDEL, or -101.
int get_field_no(const Table* t, const char* name);
int get_pseudo_field_no(const char* name);
// The pseudo-column words by -1 - column number.
extern const char* const pseudo_field_names[5];
constexpr int NO_FIELD = -101;

// Sorted name map in t->mem (the system tables of more than 8 columns).
void build_name2fno_tab(Table* t);

Index* get_index(const Table* t, const char* name);
Index* get_index(const Table* t, int32_t id);

// Chooses the modify key under build_modify_lock: the unique or primary index
// with the fewest keys (then the shorter estimated key, then the first),
// else every comparable column that is not dropped. Without force a table
// with a key keeps it.
void build_modify_key(Table* t, bool force);
// Estimated key bytes of an index.
int compute_idx_key_len(const Index* idx);

// Insert controls (HOTSPOT_NUM >= 2): per slot the last HOTSPOT_NUM stores
// of its list, stores appended while the list is shorter. A control holds at
// most 8 stores (InsertCtl::gstores).
void build_insert_ctls(Table* t);
void rebuild_insert_ctls(Table* t);

void change_col_name(Table* t, int col, const char* name);

// True when the current or an enclosing transaction holds the table's
// catalog-object lock.
bool using_table(int32_t db, int32_t id);

// Sets a column key's type_id and cmp_func from column fno's type.
void column_key_type(const Table* t, int fno, IdxKey* key);
