// RETURNING targets and their INTO binding.
#include "stmt/dml_returning.h"

#include "exec/eval_value.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/dml_into.h"

namespace {

// The thread's NEW and OLD rows for the scope; a null leaves one as it was.
class RowsScope {
 public:
  RowsScope(Record* new_row, Record* old_row) : thd_(curr_thd()), new_(thd_->new_rec), old_(thd_->old_rec) {
    if (new_row) thd_->new_rec = new_row;
    if (old_row) thd_->old_rec = old_row;
  }
  // Runs on a raised error too, so a failing target cannot leave the thread pointing at this row's
  // records.
  ~RowsScope() {
    thd_->new_rec = new_;
    thd_->old_rec = old_;
  }
  RowsScope(const RowsScope&) = delete;
  RowsScope& operator=(const RowsScope&) = delete;

 private:
  // Declared before new_ and old_ because members initialise in declaration order and both are
  // read through it.
  Thd* thd_;
  Record* new_;
  Record* old_;
};

}  // namespace

ReturningCells::ReturningCells(const DMLNode* node)
    : cells_(static_cast<size_t>(node->target_num > 0 ? node->target_num : 1)) {}

ReturningCells::~ReturningCells() {
  for (QVVar& v : cells_) var_release(&v);
}

void check_returning_into(const DMLNode* node) {
  // An INTO list of two variables with into_ctl still 0 raises here; set_dml_into makes into_ctl
  // nonzero by writing its count.
  if (node->into_num > 0 && node->into_ctl == 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

void dml_returning(DMLNode* node, Record* new_row, Record* old_row, ReturningCells& cells, char* ws) {
  if (node->target_num <= 0) return;
  RowsScope rows(new_row, old_row);
  QVVar* out = cells.data();
  // Every target is computed before dml_into runs, so an expression that raises leaves the
  // variables without any of this row's values.
  for (int i = 0; i < node->target_num; i++) compute_expr(node->targets[i].eval, &out[i], ws);
  if (node->into_ctl != 0) dml_into(node->target_num, node->targets, out);
}
