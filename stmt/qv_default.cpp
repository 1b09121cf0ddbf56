// Default values: what a column takes when the statement gives it none. The
// default expression is planned once, when the catalog loads the table
// (Field::def_val), and computed afresh for every row here.
#include <atomic>

#include "exec/eval_value.h"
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
  // The session's security label and the column's sequence have no service
  // yet: such a column gets a clear refusal, never a wrong value.
  if (f.label_pid) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (f.def_val) {
    compute_expr(static_cast<Eval*>(f.def_val), cell, nullptr);
  } else if (f.ts_kind && f.ts_kind != TS_NONE) {
    var_set<int64_t>(cell, sys_time_us.load(std::memory_order_relaxed));
  } else if (f.IS_SERIAL) {
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  } else if (f.type && f.type->type_id == TYPE_ROWVERSION) {
    var_set<int64_t>(cell, static_cast<int64_t>(curr_thd()->curr_trans->id));
  } else if (f.NOT_NULL) {
    return;
  } else {
    var_release(cell);
  }
  assigned(cell);
}
