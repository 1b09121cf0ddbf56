// The analysed query tree: the query block `Query`, the relations of its FROM
// list with their output columns, the clause items, and the expression kinds
// with their common head `Expr`. Nodes are zero-filled tree nodes made by
// newNode (or mcNewNode) in the statement's memory context and die with it;
// lists are server/list.h cells. The rewrite edits the tree in place and the
// planner annotates it (eval, rel_mask, exports, scan).
//
// Identity is pointer identity: one ExprAttr per column of a relation per
// block, one shared node per equivalent cast, operator or Boolean node of a
// block (its `pool`), one AggrItem per distinct aggregate.
#pragma once

#include <cstdint>

#include "parser/node.h"
#include "query/jtype.h"
#include "query/set_op_kind.h"
#include "query/sublk_kind.h"
#include "types/qvvar.h"
#include "types/ttype.h"

struct Aggre;
struct Eval;
struct List;
struct Operator;
struct Path;
struct Scan;
struct Table;
struct View;
struct WithQry;

enum : NodeTag {
  T_Query = 200,
  T_RTable = 202,
  T_RSubJoin = 203,
  T_RSubQry = 204,
  T_RSetOp = 205,
  T_RWithRef = 206,
  T_JoinPair = 207,
  T_RColumn = 208,
  T_SetItem = 209,
  T_AggrItem = 210,
  T_SortItem = 211,
  T_GroupRef = 212,
  T_ExprBare = 214,
  T_ExprCast = 215,
  T_ExprRowNum = 216,
  T_ExprLevelPseudo = 217,
  T_ExprMSubAttr = 218,
  T_ExprAttr = 219,
  T_ExprIdxFilter = 220,
  T_ExprConst = 221,
  T_ExprCountStar = 222,
  T_ExprParam = 223,
  T_ExprConstructor = 224,
  T_ExprFunc = 225,
  T_ExprOp = 226,
  T_ExprBetween = 227,
  T_ExprAnd = 228,
  T_ExprOr = 229,
  T_ExprNot = 230,
  T_ExprMax2 = 231,
  T_ExprMin2 = 232,
  T_ExprLeast = 233,
  T_ExprGreatest = 234,
  T_ExprAggRef = 235,
  T_ExprSubLink = 236,
  T_ExprCase = 237,
  T_ExprWhen = 238,
  T_ExprNvl = 239,
  T_ExprIsNull = 240,
  T_ExprNotNull = 241,
  T_ExprPrior = 242,
  T_ExprRecMember = 243,
  T_ExprRowMember = 244,
  T_ExprCurMember = 245,
  T_ExprTabElem = 246,
  T_ExprITabElem = 247,
  T_ExprVarrayElem = 248,
  T_ExprCVarrayElem = 249,
  T_ExprIn = 250,
  T_ExprVIn = 251,
  T_ExprGrouping = 252,
  T_ExprGroupingId = 253,
  T_ExprWindow = 254,
};

inline bool is_expr_tag(NodeTag t) { return t >= T_ExprBare && t <= T_ExprWindow; }
inline bool is_member_tag(NodeTag t) { return t >= T_ExprRecMember && t <= T_ExprCVarrayElem; }

// Relation numbers 0..127 of a block: bit i of w[0] below 64, bit i-64 of w[1].
struct BitMask {
  uint64_t w[2];
};

struct Expr;
struct Query;
struct Relation;
struct RColumn;
struct AggrItem;
struct ExprSubLink;
struct ExprAggRef;

// Query kinds.
enum QueryKind : int32_t { QRY_SELECT = 1, QRY_UPDATE = 2, QRY_INSERT = 3, QRY_DELETE = 4 };
// Analysis modes given by the caller; nested blocks inherit them.
enum QueryMode : int8_t { QMODE_DIRECT = 0, QMODE_PREPARED = 1, QMODE_VIEW_CREATE = 2, QMODE_COMPILE = 3 };
// The clause being analysed (Query::phase).
enum QueryPhase : int32_t {
  PHASE_DONE = 0, PHASE_FROM = 1, PHASE_TARGETS = 2, PHASE_WHERE = 3, PHASE_HIER = 4, PHASE_ORDER = 5,
  PHASE_GROUP = 6, PHASE_HAVING = 7,
};

struct Query {
  NodeTag tag;  // T_Query
  int32_t kind;  // QueryKind
  Query* parent;  // enclosing block; null for a statement's outermost one
  Query* owner;   // block whose level column references made here belong to
  Relation* setop;  // root RSetOp of a set-operation block
  Path* path;       // chosen access path, cached by the planner
  Scan* plan_top;   // operator built for the block's path
  Relation* target_rel;  // table written by INSERT, UPDATE or DELETE
  List* update_rels;     // Relation*: UPDATE's table list
  List* insert_cols;     // raw names, as written
  List* insert_rows;     // List of List of Expr*; null entry for DEFAULT
  List* set_items;       // SetItem, in written order
  List* targets;         // Expr*; hidden ones carry EXPR_HIDDEN_ROWID
  List* aggregates;      // AggrItem
  List* group_exprs;     // Expr*: distinct GROUP BY expressions, first seen first
  List* group_clause;    // GroupRef and analysed grouping-set items
  List* order;           // SortItem
  List* params;          // caller's parameter declarations (FuncArg), shared
  List* var_refs;        // ExprParam of procedural variables (outermost block)
  List* param_exprs;     // ExprParam by parameter index
  List* attrs;           // ExprAttr bound to this block, newest first
  List* pool;            // shared expression nodes of this block
  void* pool_index;      // hash index over `pool` once it is large (qv_pool_index.h)
  List* seq_calls;       // ExprFunc: sequence value calls of the statement
  List* groupings;       // ExprGrouping / ExprGroupingId
  List* rels;            // Relation*: the FROM list in written order
  List* join_pairs;      // JoinPair
  List* withs;           // RSubQry: WITH items (outermost block only)
  List* outer_refs;      // Query*: enclosing blocks referenced
  List* sublinks;        // ExprSubLink
  List* semi_sublinks;   // sublinks pulled up into joins
  List* exports;         // Expr*: column references needed above the scans
  List* windows;         // ExprWindow
  List* returning;       // Expr*
  List* into;            // raw INTO targets
  char* result_table;
  int8_t result_table_flag;
  int8_t has_rownum;
  int8_t remote_count;   // remote tables opened, counted up to 100
  int8_t mode;           // QueryMode
  int8_t read_only;      // tables opened under IS rather than IX
  int8_t distinct;
  int8_t bulk_into;
  int8_t with_ties;
  int8_t nocycle;
  int8_t siblings;
  int8_t limit_param;    // planned again for new parameter values
  int32_t param_count;
  int32_t limit;         // -1 none
  int32_t offset;        // 0 none
  Expr* where;
  Expr* having;
  Expr* connect_by;
  Expr* start_with;
  Expr* keep;
  void* cursor;          // WHERE CURRENT OF: the cursor's name (procedural code only)
  Query* insert_query;
  int32_t lock_wait;
  int32_t sync_param;
  int32_t parallel;
  int32_t stmt_word;
  int32_t phase;         // QueryPhase
  int8_t sync_read;
  int8_t in_returning;
  int64_t sync_from;
  int64_t sync_to;
  void* sync_cols;
  Expr* set_subquery;
  int8_t calls_routine;
  int8_t untyped_param;  // a built-in function looked up with untyped parameters
};

// Join kinds (RSubJoin::op_kind, JType of query/jtype.h) and set-operation
// kinds (RSetOp::op_kind, SetOpT of query/set_op_kind.h).

// Common head of the relations (tags 202-206).
struct Relation {
  NodeTag tag;
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  char* alias;   // as written in FROM, else null
  char* name;    // object name without schema; an RWithRef's WITH item name
  BitMask rel_mask;
  int32_t ncols;
  RColumn** cols;
  Expr* join_cond;  // RSubJoin: ON or USING condition
  Expr* filter;     // conditions pushed down to this relation
  List* exports;    // Expr*: column references delivered upward
  Scan* scan;
  int8_t flag0;     // rows locked or changed
  int8_t used;      // some column referenced
  int8_t is_view;
  int8_t with_refs;  // WITH item: RWithRef made to it
  int32_t op_kind;   // JType or SetOpT
};

struct RTable : Relation {
  Table* table;
  void* cursor;       // when the table stands for a cursor
  int32_t cursor_col;
};

struct RSubJoin : Relation {
  int8_t natural;
  int8_t has_rownum;
  int8_t pretreated;  // conditions pushed into the members (pretreat_join)
  Relation* left;
  Relation* right;
};

struct RSubQry : Relation {
  View* view;       // when made from a view
  Query* query;
  WithQry* with_op;  // operator of a WITH item, set by the planner
};

struct RSetOp : Relation {
  int8_t all;
  Relation* left;   // RSubQry holding an arm, or a nested RSetOp
  Relation* right;
};

struct RWithRef : Relation {
  RSubQry* with_item;
};

// One output column of a relation.
struct RColumn {
  NodeTag tag;  // T_RColumn
  TType* type;
  int32_t typmod;
  char* name;
  char* vname;  // visible name: only under an alias or for a WITH reference
  Expr* src;    // target of a subquery or view, merged expression of a join
  Expr* base;   // what the column stands for through views and joins
  int8_t hidden;
  int8_t merged;  // the one column USING or NATURAL makes of two
};

struct JoinPair {
  NodeTag tag;  // T_JoinPair
  Relation* rel1;
  Relation* rel2;
  Expr* cond;
};

// Flags of the expression head.
constexpr int32_t EXPR_PLANNER_COL = 0x100;   // planner-made column, never output
constexpr int32_t EXPR_HIDDEN_ROWID = 0x200;  // hidden ROWID target
// Condition of a merged view that guards the view's rows from its reader:
// never evaluated after a routine call from outside the view.
constexpr int32_t EXPR_VIEW_COND = 0x400;
// The label-security condition of a scan: evaluated before any other
// condition of its filter, so none meets a row the session may not read.
constexpr int32_t EXPR_LABEL_COND = 0x800;

struct Expr {
  NodeTag tag;  // 214..254
  char* name;   // output title: a column's name, kept by a cast of it
  TType* type;
  Eval* eval;   // written once by the planner
  int32_t typmod;  // -1 none
  int32_t flags;
};

struct SetItem {
  NodeTag tag;  // T_SetItem
  Expr* target;  // ExprAttr
  Expr* value;   // null for DEFAULT
  int32_t sub_pos;  // 1-based column of the SET subquery, 0 plain
};

struct AggrItem {
  NodeTag tag;  // T_AggrItem
  Expr* arg;
  int8_t star;
  int8_t distinct;
  int32_t out_index;  // among the grouping operator's outputs (planner)
  Aggre* aggr;
  Query* owner;
  Scan* scan;
  ExprAggRef* ref;
};

struct SortItem {
  NodeTag tag;  // T_SortItem
  Expr* expr;
  int32_t dir;  // 1 ascending, -1 descending
  int8_t nulls_first;
};

struct GroupRef {
  NodeTag tag;  // T_GroupRef
  int32_t index;  // into the block's group_exprs
};

struct ExprCast : Expr {
  Expr* arg;
};

struct ExprRowNum : Expr {
  Query* qry;  // block whose row counter it reads
};

struct ExprLevelPseudo : Expr {
  int32_t kind;
  Expr* arg;
  Expr* sep;  // SYS_CONNECT_BY_PATH's separator constant
};

struct ExprMSubAttr : Expr {
  Query* owner;
  ExprSubLink* sublink;
  int32_t col;
};

// Row modes of a column reference.
enum : int32_t { ROW_PLAIN = 0, ROW_NEW = 2, ROW_OLD = 3 };

struct ExprAttr : Expr {
  Query* owner;   // block the column belongs to
  Relation* rel;
  int32_t row_mode;
  int32_t col;    // -1 ROWID, other negatives the further pseudo columns
  int32_t schema_id;
  char* rel_name;
  char* col_name;
  double eq_sel;  // cached equality selectivity
  int32_t tab_cset;   // CHAR and CLOB columns of tables
  int32_t sess_cset;
  int8_t for_update;
  int8_t sel_flag;
  uint16_t ref_id;  // 0 until the path search needs it
};

// Made by the planner's index filters: a key column of the current index row.
struct ExprIdxFilter : Expr {
  int16_t key_num;  // key columns of the index
  int16_t key_col;  // position among them
  int32_t tab_cset;
  int32_t sess_cset;
  char* col_name;  // the column it stands for, as plan texts name it
};

struct ExprConst : Expr {
  QVVar value;
};

// Made by the path search: COUNT(*) read from the table's row count.
struct ExprCountStar : Expr {
  int32_t db_id;
  int32_t table_id;
};

struct ExprParam : Expr {
  void* source;
  int32_t index;
  char* pname;
};

struct ExprConstructor : Expr {
  char* fname;
  int32_t nargs;
  List* args;
  void* routine;  // Procedure
};

struct ExprFunc : Expr {
  char* fname;
  int32_t nargs;
  List* args;
  void* routine;  // stored routine or built-in routine record
  int32_t call_kind;  // 1 member routine
};

// Operators; AND, OR and NOT share the layout (NOT's operand is `right`).
struct ExprOp : Expr {
  char* opname;
  Expr* left;   // null for a prefix operator
  Expr* right;
  Expr* third;  // ESCAPE of LIKE
  Operator* op;
};

struct ExprBool : Expr {
  char* opname;  // "AND", "OR", "NOT"
  Expr* left;
  Expr* right;
  Expr* third;   // always null
};

// Inclusion bits of ExprBetween.
enum : int32_t { BETWEEN_LOW_INCL = 1, BETWEEN_HIGH_INCL = 2 };

struct ExprBetween : Expr {
  int32_t incl;
  Expr* low;
  Expr* arg;
  Expr* high;
  CmpFn cmp;
};

struct ExprMinMax2 : Expr {
  CmpFn cmp;
  Expr* a;
  Expr* b;
};

// LEAST and GREATEST.
struct ExprList : Expr {
  List* args;
};

struct ExprAggRef : Expr {
  AggrItem* item;
};


struct ExprSubLink : Expr {
  BitMask rel_mask;
  int32_t kind;  // SubLkT
  int32_t op;    // ROp
  Query* sub;
  List* lefts;        // left operands
  List* corr_outer;   // outer expressions of correlated equalities
  List* corr_picked;  // expressions picked from enclosing blocks
  Expr* corr_cond;    // remaining correlated condition
  int32_t* col_map;
  int32_t col_count;
  int32_t match_code;  // kind 9
  int8_t op_flag;  // COUNT byte: a grouped scalar COUNT reads 0 for a missing group
};

struct ExprCase : Expr {
  List* whens;  // ExprWhen
  Expr* dflt;
};

struct ExprWhen : Expr {
  Expr* cond;
  Expr* result;
};

struct ExprNvl : Expr {
  Expr* first;
  Expr* second;
  Expr* third;  // NVL2 only
};

// IS NULL, IS NOT NULL and PRIOR.
struct ExprUnary : Expr {
  Expr* arg;
};

// Field of a record, row or cursor value (243-245).
struct ExprMember : Expr {
  Expr* base;
  int32_t field;
  int8_t flag;
};

// Element of a collection (246-249).
struct ExprElem : Expr {
  Expr* base;
  Expr* index;
  int8_t flag;
};

struct ExprIn : Expr {
  int8_t is_not;
  Expr* arg;
  List* items;  // Expr*
};

struct ExprVIn : Expr {
  int8_t is_not;
  List* row;   // Expr*
  List* rows;  // List of List of constants or parameters
};

// `reader`: the grouping-set number reader the grouping planner attaches.
struct ExprGrouping : Expr {
  int32_t mask;
  Expr* arg;
  Eval* reader;
};

struct ExprGroupingId : Expr {
  int32_t mask;
  List* args;
  Eval* reader;
};

// Window function kinds.
enum : int32_t {
  WIN_ROW_NUMBER = 1, WIN_RANK = 2, WIN_DENSE_RANK = 3, WIN_NTILE = 4, WIN_LEAD = 5, WIN_LAG = 6,
  WIN_FIRST_VALUE = 7, WIN_LAST_VALUE = 8, WIN_AGGR = 9,
};

struct ExprWindow : Expr {
  int32_t fkind;
  int32_t start;  // rows before the current row
  int32_t end;    // rows after it
  int8_t default_frame;
  int32_t int_arg;  // NTILE's bucket count
  Expr* arg;
  int32_t lag_offset;
  int32_t aggr_no;
  int8_t distinct;
  int32_t frame_flags;
  Expr* lag_default;
  Expr* start_expr;
  Expr* end_expr;
  List* partition;  // Expr*
  List* order;      // SortItem
};

// The zero-filled node of kind T with its tag, in curr_mem() (error 64 when
// memory runs out).
template <class T>
inline T* new_qnode(NodeTag tag) {
  return reinterpret_cast<T*>(newNode(static_cast<int>(sizeof(T)), tag));
}
