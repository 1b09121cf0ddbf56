// Small operations on analysed expressions and paths shared by the rewrite,
// the path search, the operator-tree builder and the statement planners:
// the relation or base column an expression depends on, column references
// of an expression, evaluation order of conditions, selectivity defaults of
// a column, correlation depth of a subquery, a comparison rewritten so that
// a column stands alone, the larger or smaller of two constants, and column
// references of merged subqueries and joins redirected to what they stand
// for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/ttype.h"

struct Expr;
struct ExprAttr;
struct ExprConst;
struct ExprOp;
struct List;
struct Path;
struct Query;
struct Relation;
struct RSetOp;
struct Table;
struct Thd;
struct QVEx;

// The one relation all column references of e belong to; null for none or
// more than one.
Relation* get_depended_relation(Expr* e);
// traver_check_expr callback, b = Relation** slot: records the relation of a
// column reference in an empty slot; another relation empties the slot and
// ends the walk.
int8_t get_expr_ref_relation(Expr* e, void* unused, void* slot);
// traver_expr callback, a = Query*, b = List**: appends a column reference of
// that block (or of none) unless listed; always goes on.
int8_t pick_expr_fields(Expr* e, void* q, void* list);
// The operands of a tree of ANDs, left to right; a one-entry list otherwise.
List* expand_and_expr(Expr* e);
// The table column reference a join, subquery or view column stands for;
// null when a step is no column reference.
ExprAttr* get_under_attr(Relation* rel, int32_t col);
// Whether e can be computed from the rows of the path.
bool is_path_expr(Path* p, Expr* e);
// Whether r is join or one of its members, through nested joins.
bool rel_within_join(const Relation* join, const Relation* r);
// Correlation depth of q with respect to outer: 0 none, 1 outer only, 2 from
// further out or through a block nested in q.
int check_above_depend(Query* q, Query* outer);
int check_above_depend_setop(RSetOp* s, Query* outer);
// Evaluation weight of e; the operands of AND and OR are put cheaper first,
// except that a condition of a view that guards its rows is never moved
// behind a routine call from outside the view.
int adjust_expr(Expr* e);
// adjust_expr over the conditions of a path; in a table scan's filter the
// cost is weighed against the share of rows the table's statistics say each
// operand decides.
void adjust_path_expr(Path* p);
// Selectivity of an equality on column col of t; *from_stats false when the
// type default was used.
double get_field_select_rate(Table* t, int32_t col, bool* from_stats);
// Product of the selectivities of the grouping expressions that stand for a
// table column; 1 for none.
double compute_group_rate(List* exprs);
// ExprMax2 / ExprMin2 over a and b, typed as a.
Expr* make_max_expr(CmpFn cmp, Expr* a, Expr* b);
Expr* make_min_expr(CmpFn cmp, Expr* a, Expr* b);
// The larger / smaller constant; a NULL loses; a on a tie.
ExprConst* get_max_const(CmpFn cmp, ExprConst* a, ExprConst* b);
ExprConst* get_min_const(CmpFn cmp, ExprConst* a, ExprConst* b);
// A CHAR constant holding the text.
Expr* make_const_str_expr(const char* text);
// Moves the other operand of a column's addition or subtraction across the
// comparison: side 1, the arithmetic is the left operand. The comparison
// unchanged when no operator fits.
ExprOp* convert_rela_expr(ExprOp* cmp, int side);
// traver_modify_expr callbacks, a = Query* (the merging block), b = the
// merged subquery or join relation: a column reference of that relation
// becomes what it stands for. 220 for a negative column number.
Expr* redir_expr_to(Expr* e, void* q, void* rel);
Expr* redir_expr_to_join_inner(Expr* e, void* q, void* rel);

// The null-tolerant conjunction: AND of both, or whichever is present.
Expr* make_and_expr(Expr* a, Expr* b);

// Polled by every planning loop whose length a statement decides (rewrite
// steps, join attempts): a kill request (101) raises 1 at level 4 and is left
// for its owner to clear; a thread memory grown past `max_task_mem` MB (when
// set) raises 1251, so that no statement plans without bound.
void plan_poll();

// A root planner's hold on the thread's workspace counter: zeroed while the
// plan is built, the saved value put back when the planner leaves (errors
// included).
class WsCounterGuard {
 public:
  WsCounterGuard();
  ~WsCounterGuard();
  WsCounterGuard(const WsCounterGuard&) = delete;
  WsCounterGuard& operator=(const WsCounterGuard&) = delete;
  int32_t used() const;

 private:
  Thd* thd_;
  int32_t saved_;
};

struct ExprOp;

// The LIKE range of `col LIKE pattern` with a constant pattern: the smallest
// and largest strings of its literal prefix in the thread's character set,
// escapes read as the scan reads them (the ESCAPE constant, else
// backslash), and the prefix's length. False when the pattern bounds
// nothing: not a constant, opening with a wildcard, an ESCAPE that is not
// one constant byte, or a range beyond the buffers.
constexpr size_t kLikeRangeLen = 256;
struct LikeRange {
  char low[kLikeRangeLen], high[kLikeRangeLen];
  size_t low_len = 0, high_len = 0;
  size_t prefix = 0;  // literal bytes before the first wildcard
};
bool like_range_of(const ExprOp* o, LikeRange* r);

// Re-raises the level-3 failure `ex` of computing or casting the value of
// column `col` (named `name`): a CHAR value too long for it (963, raised
// when str_trunc_warning is off) as 1213, anything else as 1211 with the
// failure's text.
[[noreturn]] void raise_column_value_error(const QVEx& ex, int32_t col, const char* name);
