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
#include "query/qv_nodes.h"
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

}  // namespace

void get_default_val(Table* table, Record* row, int column) {
  QV_ASSERT(column >= 0 && column < row->count && column < table->field_num);
  const Field& f = table->fields[column];
  QVVar* cell = &row->cells[column];
  if (f.DELETED) {
    assigned(cell);
    return;
  }
  // The session's security label has no service yet: such a column gets a
  // clear refusal, never a wrong value.
  if (f.label_pid) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (f.def_val) {
    compute_expr(static_cast<Eval*>(f.def_val), cell, nullptr);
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
  size_t n = strlen(text) + 32;
  auto* sql = static_cast<char*>(mc_alloc0(curr_mem(), n));
  snprintf(sql, n, "SELECT %s;", text);
  List* stmts = parse_str(sql, false, DIALECT_PSQL);
  auto* stmt = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!stmt || stmt->tag != T_SelectStmt) qv_raise(ERR_ERROR, err::PARSE);
  Query* q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(stmt), QMODE_DIRECT, nullptr);
  auto* e = q->targets ? static_cast<Expr*>(lfirst(q->targets)) : nullptr;
  if (!e) qv_raise(ERR_ERROR, err::PARSE);
  if (type) e = cast_expr(e, const_cast<TType*>(type), scale);
  return plan_expr(ctx, e);
}
