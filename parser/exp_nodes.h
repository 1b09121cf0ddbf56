// Raw expression nodes and type names, as the grammars build them, and the
// row-comparison builders shared by the grammar actions. Fields not set by a
// production are zero or null; strings live in the statement's context.
// Builders allocate with newNode in curr_mem().
#pragma once

#include "parser/node.h"
#include "types/type_ids.h"

struct Ident;
struct TType;

// Operator, connective or null test.
struct OpNode {
  RawNode h;  // T_OpNode
  int32_t kind;  // 0 operator, 1 AND, 2 OR, 3 NOT, 4 IS NULL, 5 IS NOT NULL
  const char* opname;  // fixed text for kind 0, else null
  int32_t outer_join;  // 1 "(+)" after the right operand, 3 after the left
  Node* lexpr;
  Node* rexpr;
  Node* third;  // ESCAPE constant or the third CONTAINS argument
};
enum : int32_t { OP_OPER = 0, OP_AND = 1, OP_OR = 2, OP_NOT = 3, OP_ISNULL = 4, OP_NOTNULL = 5 };

struct PriorNode {
  RawNode h;  // T_PriorNode
  Node* expr;
};

// Literal constant; val_kind is one of T_Boolean .. T_Null.
struct ConstNode {
  RawNode h;  // T_ConstNode
  int32_t val_kind;
  union {
    int32_t ival;  // T_Integer
    char* str;     // T_Numeric, T_String, T_BitString
    int8_t bval;   // T_Boolean: 1, 0, or -1 for the null truth value
  } val;
  char* type_name;  // "BOOLEAN", an interval type name, or null
  int32_t typmod;   // -1 for Boolean, the qualifier's modifier for intervals
};

// One link of a name chain: name part, argument link (kind 5) or host
// parameter (kind 6).
struct Ident {
  RawNode h;  // T_Ident
  int32_t kind;  // 0 name, 1 insert column (TSQL), 2 @var, 3 @@var, 5 arguments, 6 host parameter
  Ident* next;
  char* name;
  List* args;
  int8_t mark;
  int8_t star;
  int8_t distinct;
  int32_t param_no;
  int32_t aux;
  // Written by the analysis when the name resolves as a procedural
  // variable or cursor parameter: the mark, the variable's index and its
  // type id, which the procedural compiler reads.
  int8_t var_resolved;
  int32_t var_index;
  int32_t var_type;
};
// IDENT_LOCAL and IDENT_GLOBAL: the TSQL variables @v and @@v.
enum : int32_t { IDENT_NAME = 0, IDENT_LOCAL = 2, IDENT_GLOBAL = 3, IDENT_ARGS = 5, IDENT_HOST = 6 };

struct CursorAttr {
  RawNode h;  // T_CursorAttr
  Ident* cursor;
  const char* attr;  // "ROWCOUNT", "FOUND", "NOFOUND" or "ISOPEN"
};

struct UpdatedCol {
  RawNode h;  // T_UpdatedCol
  char* column;
};

struct InListNode {
  RawNode h;  // T_InListNode
  int8_t is_not;
  Node* expr;
  List* items;
};

struct RowInNode {
  RawNode h;  // T_RowInNode
  int8_t is_not;
  List* row;
  List* rows;  // List of Lists
};

// LEAST and GREATEST share the layout.
struct LeastNode {
  RawNode h;  // T_LeastNode or T_GreatestNode
  List* args;
};

// A call with OVER, or one frame bound while the frame is parsed.
struct WindowNode {
  RawNode h;  // T_WindowNode
  Ident* func;
  int32_t frame;  // WIN_* bits
  List* partition;
  List* order;  // SortBy nodes
  int32_t start_off;
  int32_t end_off;
  Node* start_expr;
  Node* end_expr;
};
enum : int32_t {
  WIN_RANGE = 0x2, WIN_ROWS = 0x4, WIN_BETWEEN = 0x10,
  WIN_START_UNB_PREC = 0x20, WIN_START_UNB_FOLL = 0x80, WIN_START_CURRENT = 0x200,
  WIN_START_PREC = 0x800, WIN_START_FOLL = 0x2000,
  WIN_END_UNB_PREC = 0x40, WIN_END_UNB_FOLL = 0x100, WIN_END_CURRENT = 0x400,
  WIN_END_PREC = 0x1000, WIN_END_FOLL = 0x4000,
};
constexpr int32_t WIN_UNBOUNDED_PRECEDING = -2147483647;
constexpr int32_t WIN_UNBOUNDED_FOLLOWING = 2147483647;

// One select-list item.
struct TargetEl {
  RawNode h;  // T_TargetEl
  Ident* target;
  char* label;
  Node* expr;  // null for DEFAULT
};

struct Typenam;

struct TypeCast {
  RawNode h;  // T_TypeCast
  Node* expr;
  Typenam* type;
};

struct SubLinkNode {
  RawNode h;  // T_SubLinkNode
  int32_t kind;  // SUBLINK_*
  const char* opname;
  int32_t match;
  List* lexprs;
  Node* subquery;
  int8_t flag;
};
enum : int32_t {
  SUBLINK_EXISTS = 0, SUBLINK_ALL = 3, SUBLINK_ANY = 4, SUBLINK_ROW = 6, SUBLINK_EXPR = 7,
  SUBLINK_UNIQUE = 8, SUBLINK_MATCH = 9,
};

struct CaseNode {
  RawNode h;  // T_CaseNode
  int32_t case_kind;
  Node* arg;
  List* whens;  // WhenClause nodes
  Node* dflt;
};

struct WhenClause {
  RawNode h;  // T_WhenClause
  Node* cond;
  Node* result;
  int32_t aux;
};

struct NvlNode {
  RawNode h;  // T_NvlNode
  Node* expr;
  Node* if_null;
  Node* if_not_null;
};

// The positional parameter '?'; the analyser numbers it.
struct ParamNode {
  RawNode h;  // T_ParamNode
  int32_t kind;
  int32_t number;
  char* name;
  int32_t aux;
};

struct BetweenNode {
  RawNode h;  // T_BetweenNode
  int8_t is_not;
  Node* expr;
  Node* low;
  Node* high;
};

// One UPDATE SET item.
struct UpdTarget {
  RawNode h;  // T_UpdTarget
  Ident* target;
  Node* column;  // TSQL only
  Node* value;   // null for DEFAULT and a bare column
};

// A type name. `resolved` caches the analyser's descriptor; copies share it.
struct Typenam {
  RawNode h;  // T_Typenam
  int32_t kind;  // TYPE_*
  TType* resolved;
  char* name;
  char* charset;
  char* collation;
  int32_t size;  // VARRAY limit
  List* members;
  Typenam* elem;
  Typenam* index;
  int8_t varying;
  int8_t is_timestamp;
  int8_t reserved;
  int8_t auto_fill;  // 'u' AUTO UPDATE, 'i' other TIMESTAMP, else 0
  int32_t typmod;    // -1 when none
};
// RECORD and VARRAY use their type ids (TYPE_RECORD, TYPE_VARRAY).
enum : int32_t {
  TYPE_SCALAR = 0, TYPE_TABLE = 1005, TYPE_INDEX_BY = 1006,
  TYPE_REF_CURSOR = 1008, TYPE_ROWTYPE = 1009, TYPE_ANCHORED = 1010,
};

// Names of the thirteen interval types, indexed by type number 1..13.
extern const char* const interval_names[14];

// (a1..an) op (b1..bn) as OpNode tree; lists of unequal length give error
// 153, an operator other than the six comparisons error 255. `raise` picks
// raising at level 3 over queueing (the parse then fails at its end).
Node* makeRowExpr(const char* op, List* left, List* right, bool raise);
// (a1 IS NULL) AND ...; null for an empty list.
Node* makeRowIsNull(List* row);
// (a1 IS NOT NULL) OR ...; null for an empty list.
Node* makeRowNotNull(List* row);
// True when an operator node names one of the geometric relations.
bool exprIsGeoOp(const OpNode* op);
