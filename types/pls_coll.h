// Operations on nested tables, varrays, index-by tables and records: member
// reads and writes, EXTEND, DELETE, TRIM, EXISTS and the index walks. Reads
// hand out borrowed views (the member's words without ownership), valid until
// the member changes or the collection is freed. Errors are raised (level 3)
// before anything changes. No locks: one activation or one session's package
// state owns a collection.
#pragma once

#include <cstdint>

#include "types/value_obj.h"

// Where new storage of a store comes from: PLS_GLOBAL proc_gmem (the member
// gets the global mark); PLS_PROC and PLS_CURRENT the current memory context,
// PLS_CURRENT also taking over what the source owns.
enum PlsClass : int { PLS_CURRENT = 0, PLS_GLOBAL = 1, PLS_PROC = 2 };

inline int pls_class_of(const QVVar* coll_cell, bool current) {
  if (coll_cell->cap & CAP_GLOBAL) return PLS_GLOBAL;
  return current ? PLS_CURRENT : PLS_PROC;
}

// The store rule: the member is released, then takes src (moved when the
// class is current and src owns its storage, else copied: objects cloned,
// values above 8 bytes into an own buffer of exactly their length).
void pls_store(QVVar* member, QVVar* src, int cls);
// result becomes a borrowed view of member (its own buffer untouched).
void pls_view(QVVar* result, const QVVar* member);

// ---- Nested tables (indexes are 1-based).
// The member cell: 1042 outside 1 .. last, 806 for a deleted member.
QVVar* nth_tab_member(PlsTab* t, int32_t i);
// Stores into member i: 808 below 1, 809 above last. A deleted member comes
// back and counts again.
void set_tab_member(PlsTab* t, int32_t i, QVVar* value, int cls);
// EXTEND n: null members after last; returns the previous count.
int32_t tab_append(PlsTab* t, int32_t n, bool global);
// EXTEND n of a table of records: each new member an empty record of
// `fields` fields; returns the new last index.
int32_t tab_append_r(PlsTab* t, int fields, int32_t n, bool global);
// DELETE: i and j <= 0 everything; j <= 0 member i; else members i .. j.
void del_tab_member(PlsTab* t, int32_t i, int32_t j);
void tab_trim(PlsTab* t, int32_t n);
bool tab_member_exist(const PlsTab* t, int32_t i);
// Walks: an index, or 0 for none.
int32_t tab_first(const PlsTab* t);
int32_t tab_first_at(const PlsTab* t, int32_t start);
int32_t tab_last(const PlsTab* t);
int32_t tab_next(const PlsTab* t, int32_t i);
int32_t tab_prev(const PlsTab* t, int32_t i);

// ---- Varrays.
// EXTEND n: 810 past the limit (nothing changes then).
void varray_append(PlsVarray* v, int32_t n, bool global);
int32_t varray_append_r(PlsVarray* v, int fields, int32_t n, bool global);
// DELETE of every member.
void del_varray_member(PlsVarray* v);
void varray_trim(PlsVarray* v, int32_t n);
bool varray_member_exist(const PlsVarray* v, int32_t i);
// The member cell for 1 <= i <= last and not deleted, else null.
QVVar* varray_member(PlsVarray* v, int32_t i);
// Stores into member i (1 <= i <= limit, checked by the caller); members up
// to i count as live afterwards.
void set_varray_member(PlsVarray* v, int32_t i, QVVar* value, int cls);

// ---- Index-by tables (keys are cells of the table's key type).
// The value cell of key, or null.
QVVar* get_itab_member(PlsITab* t, const QVVar* key);
void set_itab_member(PlsITab* t, const QVVar* key, QVVar* value, int cls);
// The value cell of key, inserted (null) when absent.
QVVar* get_itab_member_addr(PlsITab* t, const QVVar* key, bool global);
// The value cell of key holding a record of `fields` fields, made when the
// key is absent or its value null.
QVVar* get_itab_rec_member(PlsITab* t, const QVVar* key, int fields, bool global);
bool itab_member_exist(PlsITab* t, const QVVar* key);
// Walks: the key cell, or null (cursor -1).
const QVVar* itab_first(PlsITab* t);
const QVVar* itab_last(PlsITab* t);
const QVVar* itab_first_at(PlsITab* t, const QVVar* key);
const QVVar* itab_next(PlsITab* t, const QVVar* key);
const QVVar* itab_prev(PlsITab* t, const QVVar* key);
// DELETE: no keys everything; from only that key; both every key in
// from .. to.
void del_itab_member(PlsITab* t, const QVVar* from, const QVVar* to);
