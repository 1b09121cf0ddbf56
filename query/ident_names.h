// Names and type names: quoting of (dotted) names, the three forms of a
// dotted name (text, list of parts, identifier chain; the chain-to-text join
// the grammars use is parser/ident_names.h), the display names of analysed
// expressions, and the resolution of declared type names. Everything is made
// in curr_mem(); nothing here takes a lock of its own.
#pragma once

#include <cstdint>

#include "parser/ident_names.h"
#include "types/ttype.h"

struct Domain;
struct Expr;
struct Ident;
struct List;
struct Node;
struct Typenam;

// Writes `name` quoted into `out`: each "." part in its own double quotes,
// inner double quotes doubled, bytes otherwise unchanged. `out` holds
// 3 x strlen(name) + 3 bytes. Returns out.
const char* std_name(const char* name, char* out);

// The parts of a dotted text, copied; an empty text gives one empty part.
List* names2list(const char* text);
// The first `count` parts joined by "."; a null list gives "", a count of 1
// or less the first part, a list shorter than `count` a trailing ".".
char* list2names(List* parts, int32_t count);
// A chain of name parts (kind 0), one per dotted part.
Ident* names2ident(const char* text);

// Output title of an expression; "" when it has none.
const char* get_expr_name(Expr* e);
// The name printed for an expression in SQL text: a column reference
// qualified by its relation name. Raises 586 when the name does not fit its
// buffer (255 bytes of own name, 511 in all).
const char* get_detail_expr_name(Expr* e);
// What a column of an unaliased subquery or join (not of a view) stands for;
// the reference itself otherwise; null for other kinds.
Expr* get_orig_expr(Expr* e);

// Record and nested-table descriptors made for declarations (node_tag 12
// and 13, type ids 1003 and 1005); REF CURSOR descriptors have node_tag 15.
enum : int32_t { TTAG_RECORD = 12, TTAG_NESTED_TABLE = 13, TTAG_VARRAY = 14, TTAG_REFCUR = 15 };

struct RecField {
  char* name;
  int8_t is_constant;
  int8_t not_null;
  TType* type;
  int32_t typmod;
  Node* dflt;  // copy of the default expression, or null
};

struct RecordType : TType {
  int32_t nfields;
  RecField* fields;
};

struct NestedTabType : TType {
  TType* elem;
  int32_t elem_typmod;
};

// Resolves a declared type name in database `db` and caches the result in
// `t` (later calls return it at once). `dom` is filled when a domain is
// consulted. A name that does not resolve gives a null type; the caller
// reports it.
DType parse_typenam(int32_t db, Typenam* t, Domain& dom);
