// Evaluation nodes: the records of an executable expression tree, one kind
// per tag 882-926, their builders and the tree walker. The planner, the
// catalog and the DDL code build trees with these builders in the plan's
// memory context; trees are immutable once built and are computed by
// compute_expr (exec/eval_value.h) any number of times, from any thread.
// Builders raise only the memory error 64 (level 9); they check no operand.
// The implementations live in exec/.
#pragma once

#include <cstdint>

#include "query/stmt_param.h"
#include "query/sublk_kind.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

struct MemCtx;
struct Table;
struct Scan;
struct Cursor;
struct SubLk;
struct List;

enum EvalTag : int32_t {
  EV_UPD_COL = 882, EV_FIELD = 883, EV_IDX_KEY = 884, EV_NEW_DATA = 885, EV_OLD_DATA = 886,
  EV_PRIOR_COL = 887, EV_LTREE_COL = 888, EV_CB_ROOT = 889, EV_CB_PATH = 890, EV_SCAN_DATA = 891,
  EV_SIDE_DATA = 892, EV_CURSOR_DATA = 893, EV_FUNCALL = 894, EV_CTOR = 895, EV_CAST = 896,
  EV_OPER = 897, EV_ISNUL = 898, EV_NOTNUL = 899, EV_AND = 900, EV_OR = 901, EV_NOT = 902,
  EV_MAX = 903, EV_MIN = 904, EV_LEAST = 905, EV_GREATEST = 906, EV_ROW_MEMBER = 907,
  EV_REC_MEMBER = 908, EV_CUR_MEMBER = 909, EV_TAB_MEMBER = 910, EV_ITAB_MEMBER = 911,
  EV_VARRAY_MEMBER = 912, EV_CVARRAY_MEMBER = 913, EV_ROWNUM = 914, EV_EJ_ROWNUM = 915,
  EV_SUBLINK = 916, EV_SUBLK_REF = 917, EV_CASE = 918, EV_NVL = 919, EV_CONST = 920,
  EV_COUNT_STAR = 921, EV_PARAM = 922, EV_IN = 923, EV_VIN = 924, EV_GROUPING = 925,
  EV_GROUPING_ID = 926,
};

// Pseudo-columns of a column node (negative column numbers).
enum PseudoCol : int32_t { PC_ROWID = -1, PC_ROWVER = -2, PC_ROWPOS = -3, PC_TRANID = -4, PC_ISDEL = -5 };

// Boolean results: a one-byte cell read as a signed byte.
constexpr int8_t EV_TRUE = 1, EV_FALSE = 0, EV_UNKNOWN = -1;

// Every node starts with its tag and result type.
struct Eval {
  int32_t tag;
  TypeID type;
};

// 882, 885-890, 892: a column of a row in the thread's current-row slots.
struct ColData : Eval {
  int32_t column;
  int32_t extra;        // 882: the planner's; 892: the side
  uint32_t src_cset;    // character-set ids (885, 886: shipped only)
  uint32_t dst_cset;
  QVVar separator;      // 890
};

// 883: a column (or pseudo-column) of the current table row.
struct FieldVal : Eval {
  int32_t column;
  int32_t obj_id;       // copied from the column descriptor; travels with the node
  void* col_eval;
  uint32_t src_cset;
  uint32_t dst_cset;
};

// 884: key column of the current index row.
struct IdxKeyData : Eval {
  int16_t key_num;
  int16_t key_col;
  int32_t obj_id;
  uint32_t src_cset;
  uint32_t dst_cset;
};

// 891: a column of an operator's output row; 914: ROWNUM of that operator.
struct ScanData : Eval {
  Scan* scan;
  int32_t column;
};

// 893
struct CursorData : Eval {
  TypeID type2;
  Cursor* cursor;
  int32_t tab_index;
  int32_t column;
};

// Routine descriptor of a stored function or constructor as the evaluator
// reads it: the procedural catalog owns the record.
struct Procedure;

// 894: built-in function (kind 0: routine is a Method) or stored routine.
struct FunCall : Eval {
  int32_t func_no;
  int32_t kind;
  void* routine;
  int32_t nargs;
  Eval** args;
  const CmpForm* form;  // a built-in comparison of a column with constants; null otherwise
};

// 895
struct CtorNode : Eval {
  TType* otype;
  Procedure* ctor;
  int32_t nargs;
  Eval** args;
  int32_t limit;      // a VARRAY type's limit, 0 unknown
  int32_t elem_type;  // a VARRAY type's element type id, 0 unknown
};

// 896
struct CastNode : Eval {
  Eval* arg;
  TypeID from;
  TypeID to;
  int32_t param;
};

// 897
struct OperNode : Eval {
  int32_t op_no;
  OpFn fn;
  Eval* args[3];
  const CmpForm* form;  // as FunCall::form, valid while it names fn
};

// 898, 899, 902, 900, 901 (a, b), 903, 904 (a, b with cmp).
struct BoolNode : Eval {
  Eval* a;
  Eval* b;
};
struct MinMaxNode : Eval {
  CmpFn cmp;
  Eval* a;
  Eval* b;
};

// 905, 906
struct LeastEval : Eval {
  CmpFn cmp;
  Eval** args;
  int32_t nargs;
};

// 907-913: member of a row, record, cursor or collection value.
struct MemberNode : Eval {
  Eval* obj;
  Eval* index;   // 910-913
  int32_t field; // 907-909
};

// 915: ROWNUM received with a shipped plan; the ejector that reads it
// binds it to the operator (a Scan) whose rows it counts.
struct EjRownum : Eval {
  void* ejector;
};

// 917
struct SublkRef : Eval {
  SubLk* sublk;
  int32_t column;
};

// 916: a subquery inside an expression. Kinds (SubLkT) and comparison
// operators (ROp, query/sublk_kind.h) are shared with the sublink join
// operators.
// Preparation modes: what an execution keeps of the subquery's rows.
enum SubLkMode : int32_t {
  SLM_PLAIN = 0, SLM_MIN = 1, SLM_MAX = 2, SLM_ONE = 3, SLM_ALL_EQ = 4, SLM_ANY_NE = 5, SLM_HASH = 6,
  SLM_CORR_HASH = 7, SLM_MEMO = 8,
};
struct SubLk : Eval {
  int32_t kind;
  int32_t op;
  int32_t key_num;       // mode 6: the left count; modes 7, 8: correlation keys
  Eval** key_evals;      // modes 7, 8
  Eval* residual;        // mode 7
  uint8_t correlated;
  uint8_t zero_if_empty;
  uint8_t attr_flag;     // the sublink attribute exceeds 65535
  int8_t attr_low;
  int32_t mode;
  int32_t map_num;
  int32_t left_num;
  int32_t right_num;
  Scan* subquery;
  int32_t* col_map;
  Eval** left;
  Eval** right;
  CmpFn* cmps;
  CmpFn* key_cmps;
  int32_t wksp_off;
};
// Size of a sublink's record in the execution workspace.
constexpr int SUBLK_WKSP_SIZE = 208;

// 918
struct WhenNode {
  WhenNode* next;
  Eval* cond;
  Eval* result;
};
struct CaseEval : Eval {
  WhenNode* whens;
  Eval* else_val;
};

// 919: NVL (if_not_null null) and NVL2.
struct NvlEval : Eval {
  Eval* tested;
  Eval* if_null;
  Eval* if_not_null;
};

// 920
struct ConstEval : Eval {
  QVVar value;
};

// 921
struct CountStar : Eval {
  int32_t db_id;
  int32_t table_id;
};

// 922
struct ParamVal : Eval {
  char* name;
  int32_t number;  // 0-based
};


// 923: constants hashed into buckets of cells (InItem lists).
struct InItem {
  InItem* next;
  QVVar val;
};
struct InNode : Eval {
  TypeID arg_type;
  Eval* arg;
  CmpFn cmp;
  int32_t bucket_num;
  InItem** buckets;
  uint8_t not_in;
  uint8_t has_null;
};

// 924
struct VInNode : Eval {
  int32_t arity;
  int32_t rows;
  Eval** left;
  Eval*** lists;
  CmpFn* cmps;
  uint8_t not_in;
};

// 925, 926
struct GroupingNode : Eval {
  Eval* bits;
  int32_t mask;
};

// ---- Builders (nodes zero-filled in ctx).
Eval* make_field_val(MemCtx* ctx, Table* t, int column, unsigned src_cset, unsigned dst_cset);
Eval* make_new_data(MemCtx* ctx, int column, TypeID type, unsigned src_cset, unsigned dst_cset);
Eval* make_old_data(MemCtx* ctx, int column, TypeID type, unsigned src_cset, unsigned dst_cset);
Eval* make_prior_col(MemCtx* ctx, int column, TypeID type);
Eval* make_ltree_col(MemCtx* ctx, int column, TypeID type);
Eval* make_connect_by_root(MemCtx* ctx, int column, TypeID type);
Eval* make_connect_by_path(MemCtx* ctx, int column, QVVar* separator);
Eval* make_scan_data(MemCtx* ctx, Scan* scan, int column, TypeID type);
Eval* make_cursor_data(MemCtx* ctx, Cursor* cursor, int tab_index, int column, TypeID type);
// kind 0: routine is a built-in Method, whose number is copied.
Eval* make_funcall_node(MemCtx* ctx, void* routine, Eval** args, int nargs, int kind);
// The constructor's arguments in list order (List of Eval*); the last
// argument is not used.
Eval* make_constructor(MemCtx* ctx, TType* type, Procedure* ctor, int nargs, List* args, int unused);
Eval* make_cast_node(MemCtx* ctx, Eval* arg, TypeID from, TypeID to, int param);
Eval* make_oper_node(MemCtx* ctx, Operator* op, Eval* a, Eval* b, Eval* c);
// The routine of CONTAINS over a full-text indexed column left in a filter:
// the pattern language over the words the index makes of the row's text.
// Operands: the text, the pattern, the index's ids (three u32: database,
// table, index).
void ft_contains_row(QVVar* args, QVVar* result);
Eval* make_isnul(MemCtx* ctx, Eval* a);
Eval* make_notnul(MemCtx* ctx, Eval* a);
Eval* make_bool_not(MemCtx* ctx, Eval* a);
Eval* make_bool_and(MemCtx* ctx, Eval* a, Eval* b);
Eval* make_bool_or(MemCtx* ctx, Eval* a, Eval* b);
Eval* make_max(MemCtx* ctx, CmpFn cmp, Eval* a, Eval* b);
Eval* make_min(MemCtx* ctx, CmpFn cmp, Eval* a, Eval* b);
// The planned arguments in order, compared by cmp (the result type's).
Eval* make_least(MemCtx* ctx, TypeID type, CmpFn cmp, Eval** args, int nargs);
Eval* make_greatest(MemCtx* ctx, TypeID type, CmpFn cmp, Eval** args, int nargs);
Eval* make_row_member(MemCtx* ctx, Eval* obj, int field);
Eval* make_cur_member(MemCtx* ctx, Eval* obj, int field);
Eval* make_rec_member(MemCtx* ctx, Eval* obj, int field);
Eval* make_tab_member(MemCtx* ctx, Eval* coll, Eval* index);
Eval* make_itab_member(MemCtx* ctx, Eval* coll, Eval* index);
Eval* make_varray_member(MemCtx* ctx, Eval* coll, Eval* index);
Eval* make_cvarray_member(MemCtx* ctx, Eval* coll, Eval* index);
Eval* make_rownum_node(MemCtx* ctx, Scan* scan);
// Column `column` of the subquery row a keyed sublink has matched, read as `type`.
Eval* make_sublk_ref(MemCtx* ctx, SubLk* sublk, int column, TypeID type);
Eval* make_case_node(MemCtx* ctx, WhenNode* whens, Eval* else_val);
Eval* make_nvl_node(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null);
// A null value leaves the constant NULL. Values are copied into ctx: objects
// cloned, longer than 8 bytes into a buffer of the node's own.
Eval* make_const_node(MemCtx* ctx, QVVar* value, TypeID type);
Eval* make_count_star(MemCtx* ctx, int db_id, int table_id);
// A null or empty name stores none; the name is copied into ctx.
Eval* make_param_node(MemCtx* ctx, TypeID type, const char* name, int number);
// IN list over the planned tested operand and n constant items (NULL items
// set has_null and are not stored).
Eval* make_in(MemCtx* ctx, Eval* arg, const QVVar* items, int n, bool not_in);
// Row-valued IN: arity left operands, rows lists of arity operands each.
Eval* make_vin(MemCtx* ctx, Eval** left, int arity, Eval*** lists, int rows, bool not_in);
Eval* make_grouping(MemCtx* ctx, Eval* bits, int mask, bool grouping_id);
// A sublink node: the arguments stored (the arrays are the caller's, in
// ctx), an identity column map over the right columns, its workspace record
// taken from Thd::ws_counter. The planner
// sets the result type and what the mode needs afterwards.
SubLk* make_sublink(MemCtx* ctx, int kind, int op, Eval** left, Eval** right, CmpFn* cmps, int left_num,
                    int right_num, Scan* subquery, bool correlated, int attr, int mode);

// Walks a tree and asks cb(node, a, b) about the nodes the kind's rule shows
// it: a negative answer goes on, 0 or 1 ends the walk with that answer. -1
// when the walk ends without an answer (also for a null tree).
using EvalCheckFn = int8_t (*)(Eval* node, void* a, void* b);
int8_t traver_check_eval(Eval* node, EvalCheckFn cb, void* a, void* b);
