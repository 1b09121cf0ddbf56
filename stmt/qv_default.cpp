// Default values: what a column takes when the statement gives it none. The
// default expression is planned once, when the catalog loads the table
// (Field::def_val), and computed afresh for every row here.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "catalog/cata_sequence.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan_expr.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "trans/trans_ctl.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

// Field::ts_kind of a column without time stamp.
constexpr char TS_NONE = 'n';

void assigned(QVVar* cell) { cell->cap |= CAP_MODIFIED; }

// The planned form of a stored default the row path cannot compute (one
// accepted before such defaults were refused): the table still opens, and a
// row that needs the default is refused with 407. No evaluator has tag 0.
constexpr int32_t EV_REFUSED_DEFAULT = 0;
struct RefusedDefault : Eval {
  const char* text;
};

// Nodes a default computed for a lone row, with no workspace and no query
// around it, cannot hold.
int8_t row_computable(Expr* e, void* refused, void*) {
  switch (e->tag) {
    case T_ExprSubLink: case T_ExprAggRef: case T_ExprCountStar: case T_ExprWindow: case T_ExprParam:
    case T_ExprRowNum: case T_ExprLevelPseudo: case T_ExprPrior: case T_ExprGrouping: case T_ExprGroupingId:
    case T_ExprAttr: case T_ExprMSubAttr: case T_ExprIdxFilter:
      *static_cast<bool*>(refused) = true;
      return 0;
    default: return 1;
  }
}

bool row_computable(const Query* q, Expr* e) {
  // No FROM list is written; a SELECT without one reads the one-row DUAL,
  // which a column reference (refused below) would show.
  if (q->where || q->having || q->aggregates || q->group_clause || q->sublinks || q->windows ||
      q->groupings || length(q->targets) != 1)
    return false;
  bool refused = false;
  traver_expr(e, row_computable, &refused, nullptr);
  return !refused;
}

// A default that must be planned again before a row uses it: one that did
// not plan when the table was loaded (a sequence or routine it names was
// dropped), or one drawing from sequences (seq.NEXTVAL), which gives NULL
// once a sequence it was planned against is gone. Planning again raises
// the error that names what is missing, or picks up an object made anew
// under the same name.
constexpr int32_t EV_REPLAN_DEFAULT = -1;
struct ReplanDefault : Eval {
  Eval* planned;       // null when planning failed
  const char* text;
  const TType* col_type;
  int32_t scale;
  List* seq_ids;       // (database id, sequence id) int cells of the
                       // sequences `planned` draws from
};

// traver_expr callback: records in the List** the id of each sequence a
// NEXTVAL or CURRVAL call of the analysis (two constant ids) reads.
int8_t pick_seq_id(Expr* e, void* ids, void* mem) {
  if (e->tag != T_ExprFunc) return 1;
  auto* f = reinterpret_cast<ExprFunc*>(e);
  if (f->call_kind || f->nargs != 2 || !f->fname || (strcasecmp(f->fname, "NEXTVAL") && strcasecmp(f->fname, "CURRVAL")))
    return 1;
  auto* list = static_cast<List**>(ids);
  for (List* c = f->args; c; c = lnext(c)) {
    auto* arg = static_cast<Expr*>(lfirst(c));
    const QVVar* v = arg->tag == T_ExprConst ? var_deref(&reinterpret_cast<ExprConst*>(arg)->value) : nullptr;
    if (!v || !var_present(v)) return 1;
  }
  // Database id then sequence id, in pairs.
  for (List* c = f->args; c; c = lnext(c)) {
    *list = mc_lappendi(static_cast<MemCtx*>(mem), *list, var_deref(&reinterpret_cast<ExprConst*>(lfirst(c))->value)->data.i4);
  }
  return 1;
}

// Plans the default text into ctx; raises what the analysis raises.
Eval* plan_default(MemCtx* ctx, const char* text, const TType* type, int32_t scale, List** seq_ids) {
  size_t n = strlen(text) + 32;
  auto* sql = static_cast<char*>(mc_alloc0(curr_mem(), n));
  snprintf(sql, n, "SELECT %s;", text);
  List* stmts = parse_str(sql, false, DIALECT_PSQL);
  auto* stmt = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!stmt || stmt->tag != T_SelectStmt) qv_raise(ERR_ERROR, err::PARSE);
  SeqNamesOnlyScope seq_names;
  Query* q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(stmt), QMODE_DIRECT, nullptr);
  auto* e = q->targets ? static_cast<Expr*>(lfirst(q->targets)) : nullptr;
  if (!e) qv_raise(ERR_ERROR, err::PARSE);
  if (!row_computable(q, e)) {
    auto* r = static_cast<RefusedDefault*>(mc_alloc0(ctx, sizeof(RefusedDefault)));
    r->tag = EV_REFUSED_DEFAULT;
    r->type = type ? static_cast<TypeID>(type->type_id) : TYPE_NULL;
    r->text = mc_strdup(ctx, text);
    return r;
  }
  if (seq_ids) traver_expr(e, pick_seq_id, seq_ids, ctx);
  if (type) e = cast_expr(e, const_cast<TType*>(type), scale);
  return plan_expr(ctx, e);
}

bool sequence_gone(List* ids) {
  for (List* c = ids; c && lnext(c); c = lnext(lnext(c)))
    if (!open_sequence(lfirsti(c), lfirsti(lnext(c)))) return true;
  return false;
}

// The planned default a row computes now.
Eval* current_default(ReplanDefault* d) {
  if (d->planned && !sequence_gone(d->seq_ids)) return d->planned;
  return plan_default(curr_mem(), d->text, d->col_type, d->scale, nullptr);
}

}  // namespace

void get_default_val(Table* table, Record* row, int column) {
  QV_ASSERT(column >= 0 && column < row->count && column < table->field_num);
  const Field& f = table->fields[column];
  QVVar* cell = &row->cells[column];
  if (f.DELETED) {
    assigned(cell);
    return;
  }
  // A row inserted without its label gets the session's.
  if (f.label_pid) {
    var_set<int64_t>(cell, session_label());
    assigned(cell);
    return;
  }
  if (f.def_val) {
    auto* e = static_cast<Eval*>(f.def_val);
    if (e->tag == EV_REPLAN_DEFAULT) e = current_default(static_cast<ReplanDefault*>(e));
    if (e->tag == EV_REFUSED_DEFAULT) qv_raise(ERR_ERROR, err::DEFAULT_EXPR_ERR, static_cast<RefusedDefault*>(e)->text);
    compute_expr(e, cell, nullptr);
  } else if (f.ts_kind && f.ts_kind != TS_NONE) {
    var_set<int64_t>(cell, sys_time_us.load(std::memory_order_relaxed));
  } else if (f.IS_SERIAL) {
    // A serial column whose sequence could not be opened gets no made-up value.
    if (!f.serial) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    int64_t next = get_next_seq_val(f.serial);
    if (f.type && f.type->type_id == TYPE_BIGINT) var_set<int64_t>(cell, next);
    else var_set<int32_t>(cell, static_cast<int32_t>(static_cast<uint32_t>(next)));
  } else if (f.type && f.type->type_id == TYPE_ROWVERSION) {
    var_set<int64_t>(cell, static_cast<int64_t>(curr_thd()->curr_trans->id));
  } else if (f.NOT_NULL) {
    return;
  } else {
    var_release(cell);
  }
  assigned(cell);
}

void* parse_default_val(MemCtx* ctx, const char* text, const TType* type, int32_t scale) {
  Thd* thd = curr_thd();
  List* seq_ids = nullptr;
  Eval* planned = nullptr;
  try {
    planned = plan_default(ctx, text, type, scale, &seq_ids);
  } catch (const QVEx& ex) {
    // The table opens all the same; a row needing the default fails.
    if (ex.level > ERR_ERROR) throw;
    thd->err_level = 0;
    thd->err_no = 0;
    thd->err_code = 0;
    thd->err_text[0] = 0;
  }
  if (planned && !seq_ids) return planned;
  auto* d = static_cast<ReplanDefault*>(mc_alloc0(ctx, sizeof(ReplanDefault)));
  d->tag = EV_REPLAN_DEFAULT;
  d->type = type ? static_cast<TypeID>(type->type_id) : TYPE_NULL;
  d->planned = planned;
  d->text = mc_strdup(ctx, text);
  d->col_type = type;
  d->scale = scale;
  d->seq_ids = seq_ids;
  return d;
}

void check_default_val(Node* dflt, const TType* type, int32_t scale) {
  if (!dflt) return;
  char* text = strof(dflt);
  Eval* e = plan_default(curr_mem(), text, type, scale, nullptr);
  if (e->tag == EV_REFUSED_DEFAULT) qv_raise(ERR_ERROR, err::DEFAULT_EXPR_ERR, text);
  mc_free(text);
}
