// The composite types a unit declares (RECORD, VARRAY, TABLE OF, TABLE OF
// ... INDEX BY, REF CURSOR) and the record type of a table's or view's row.
// The compiler builds them in the thread's current memory context; they
// carry no name (a TYPE definition names its registered copy), are never
// marked shared, and nothing writes into a descriptor the catalog shares.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Ident;
struct Node;
struct MemCtx;
struct Table;
struct List;

// One field of a record type.
struct PlField {
  const char* name;
  uint8_t is_const;
  uint8_t not_null;
  TType* type;     // null when the field's type did not resolve
  int32_t typmod;
  Node* dflt;      // default expression, null when none
};

// Type id TYPE_RECORD, node tag 12.
struct PlRecordType : TType {
  int32_t nfields;
  PlField* fields;
};

// VARRAY (TYPE_VARRAY, tag 14), nested table (TYPE_NESTED_TABLE, tag 13),
// index-by table (TYPE_INDEX_TABLE, tag 13).
struct PlCollType : TType {
  TType* elem;
  int32_t elem_typmod;
  int32_t limit;        // VARRAY only
  int32_t key_type_id;  // index-by table only
};

// A declared cursor (PL_TYPE_CURSOR) or a REF CURSOR (TYPE_REFCUR), tag 15.
// A declared cursor's query is compiled once, with its declaration: the
// OPEN statements read its SQL constant and the values it reads. A REF
// CURSOR opened FOR a static query records the row on a copy that belongs
// to the variable.
struct PlCursorType : TType {
  PlRecordType* row;  // null: not known at compile time
  int32_t sql_off;    // SQL constant of the query, 0 none
  List* formals;      // FuncArg* of the declaration
  List* refs;         // Node*: the procedural values the query reads
};

constexpr int32_t PL_TYPE_CURSOR = 1007;

constexpr int32_t PL_TAG_RECORD = 12, PL_TAG_TABLE = 13, PL_TAG_VARRAY = 14, PL_TAG_REFCUR = 15;

// The row of `t` as a record named T<id>%ROWTYPE: one field per column, in
// column order, with the column's type, modifier and NOT NULL mark.
PlRecordType* make_table_row_type(const Table* t);
// The field of record type `type` named `name` (catalog-name comparison),
// -1 when none.
int32_t get_rec_field_no(const PlRecordType* type, const char* name);
// A copy of a composite descriptor (fields and element types copied
// too) in `ctx`; scalar types as clone_type gives them.
TType* clone_pl_type(MemCtx* ctx, TType* type);
// Whether values of two composite descriptors are interchangeable: the
// same descriptor, or copies of one (names equal where both have one, the
// same fields or element types, limit and key). Scalars: only a == b.
bool same_composite(const TType* a, const TType* b);
// A fresh record descriptor of n fields (zeroed) in mem.
PlRecordType* new_record_type(MemCtx* mem, int32_t n);
// A fresh collection descriptor (TYPE_VARRAY, TYPE_NESTED_TABLE or
// TYPE_INDEX_TABLE) in mem, element unset.
PlCollType* new_coll_type(MemCtx* mem, int32_t type_id);
// A fresh cursor descriptor of `type_id` (PL_TYPE_CURSOR or TYPE_REFCUR).
PlCursorType* new_cursor_type(MemCtx* ctx, int32_t type_id);
