// MDScan: a row of a table found by column values, then updated or
// removed. The targets, the filter and the key are built at construction
// and the operator at the first scan_begin, all in the scan's own context
// with the thread's workspace counter running from the scan's own size and
// put back afterwards. The row found is kept as an image in that context
// and decoded into the cells that update and remove read.
#include "stmt/md_scan.h"

#include <unistd.h>

#include <cstring>

#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Node failures retried by scan_begin before the error is raised.
constexpr int kNodeFailTries = 5;
constexpr int kNodeFailWaitSecs = 3;

// The thread's workspace counter runs from `start` and is put back on
// every way out.
class WsCounter {
 public:
  explicit WsCounter(int32_t start) : thd_(curr_thd()), saved_(thd_->ws_counter) { thd_->ws_counter = start; }
  ~WsCounter() { thd_->ws_counter = saved_; }
  int32_t now() const { return thd_->ws_counter; }
  WsCounter(const WsCounter&) = delete;
  WsCounter& operator=(const WsCounter&) = delete;

 private:
  Thd* thd_;
  int32_t saved_;
};

void delete_mem(MemCtx* m) {
  if (!m) return;
  m->clear(m);
  mc_free(m);
}

// Equality of a column with a value: the catalog's text equality for
// CHAR (as the catalog compares names), else the type's "=".
Operator* eq_operator(const Field& f) {
  TType* type = const_cast<TType*>(f.type);
  return get_operator(type && type->type_id == TYPE_CHAR ? "~2" : "=", type, type);
}

}  // namespace

Index* md_pick_index(const Table* t, const int* cols, int n, int* matched) {
  Index* best = nullptr;
  int best_n = 0;
  for (List* c = n > 0 ? t->indexes : nullptr; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    int k = 0;
    while (k < n && k < x->field_num && x->keys[k].field_no == cols[k]) k++;
    if (k > best_n) {
      best_n = k;
      best = x;
    }
  }
  *matched = best_n;
  return best;
}

MDScan::MDScan(Table* t, int n, const int* cols, QVVar* values, bool lock) : table(t), lock_(lock) {
  QV_ASSERT(t && n >= 0);
  for (int i = 0; i < n; i++)
    if (cols[i] < 0 || cols[i] >= t->field_num) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, t->name, "");
  WsCounter counter(0);
  mem_ = &create_link_mem(curr_mem(), false)->head;
  try {
    target_num_ = t->field_num + 1;
    targets_ = static_cast<Eval**>(mc_alloc0(mem_, sizeof(Eval*) * static_cast<size_t>(target_num_)));
    for (int i = 0; i < t->field_num; i++) targets_[i] = make_field_val(mem_, t, i, 0, 0);
    targets_[t->field_num] = make_field_val(mem_, t, -1, 0, 0);
    Eval** consts = static_cast<Eval**>(mc_alloc0(mem_, sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
      const Field& f = t->fields[cols[i]];
      Eval* cond;
      if (var_present(var_deref(&values[i]))) {
        consts[i] = make_const_node(mem_, &values[i], static_cast<TypeID>(f.type->type_id));
        cond = make_oper_node(mem_, eq_operator(f), targets_[cols[i]], consts[i], nullptr);
      } else {
        cond = make_isnul(mem_, targets_[cols[i]]);
      }
      filter_ = filter_ ? make_bool_and(mem_, filter_, cond) : cond;
    }
    index = md_pick_index(t, cols, n, &key_num);
    // A NULL leading value ends the key there: the index finds no NULL
    // through an equality bound.
    int k = 0;
    while (k < key_num && consts[k]) k++;
    key_num = k;
    if (!key_num) index = nullptr;
    key_vals_ = consts;
    ws_size_ = counter.now();
  } catch (QVEx&) {
    delete_mem(mem_);
    mem_ = nullptr;
    throw;
  }
}

// run_once stops and cleans the operator after every run.
MDScan::~MDScan() {
  if (curr_thd()->cur_srow == row_) curr_thd()->cur_srow = nullptr;
  delete_mem(mem_);
}

void MDScan::run_once() {
  memset(ws_, 0, static_cast<size_t>(ws_size_) + 8);
  if (row_) {
    mc_free(row_);
    row_ = nullptr;
  }
  for (int i = 0; i < target_num_; i++) cells_[i] = QVVar{};
  struct Clean {
    Scan* s;
    char* ws;
    ~Clean() {
      s->stop(ws);
      s->clean(ws);
    }
  } clean{scan_, ws_};
  scan_->init(ws_);
  if (!scan_->begin(ws_) || !scan_->next(ws_)) return;
  // An image of the borrowed output cells, then cells viewing the image.
  QVVar* out = scan_->region(ws_)->out_row;
  auto* vals = static_cast<QVVar*>(mc_alloc0(mem_, sizeof(QVVar) * static_cast<size_t>(target_num_)));
  for (int i = 0; i < target_num_; i++) {
    vals[i] = *var_deref(&out[i]);
    vals[i].buf = nullptr;
    vals[i].cap = 0;
  }
  struct FreeVals {
    QVVar* v;
    ~FreeVals() { mc_free(v); }
  } free_vals{vals};
  int len;
  CurrMemScope in_own(mem_);
  row_ = make_srow(vals, target_num_, len);
  for (int i = 0; i < target_num_; i++) {
    if (srow_is_null(row_, i)) continue;
    int n;
    uint8_t* p = srow_col(row_, i, n);
    var_set_view(&cells_[i], p, static_cast<uint32_t>(n));
  }
}

bool MDScan::scan_begin() {
  if (!scan_) {
    WsCounter counter(ws_size_);
    if (index) {
      auto* key = static_cast<IKey*>(mc_alloc0(mem_, sizeof(IKey)));
      key->count = key_num;
      key->vals = key_vals_;
      scan_ = new_scan<BtIdxScan>(mem_, index, targets_, target_num_, key, key, 1, static_cast<Eval*>(nullptr),
                                  filter_, static_cast<Eval*>(nullptr), lock_, false);
    } else {
      scan_ = new_scan<SeqScan>(mem_, table, targets_, target_num_, filter_, static_cast<Eval*>(nullptr), lock_,
                                false);
    }
    ws_size_ = counter.now();
    ws_ = static_cast<char*>(mc_alloc0(mem_, static_cast<uint64_t>(ws_size_) + 8));
    cells_ = static_cast<QVVar*>(mc_alloc0(mem_, sizeof(QVVar) * static_cast<size_t>(target_num_)));
  }
  for (int tries = 1;; tries++) {
    try {
      run_once();
      return row_ != nullptr;
    } catch (QVEx& e) {
      Thd* thd = curr_thd();
      if (e.err_no != err::NODE_FAILED || tries >= kNodeFailTries) throw;
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_text[0] = 0;
    }
    sleep(kNodeFailWaitSecs);
  }
}

const QVVar* MDScan::value(int col) const { return &cells_[col]; }

Record* MDScan::found_record() {
  auto* rec = static_cast<Record*>(mc_alloc0(mem_, sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(table->field_num)));
  rec->kind = TYPE_RECORD;
  rec->count = static_cast<int16_t>(table->field_num);
  for (int i = 0; i < table->field_num; i++) rec->cells[i] = cells_[i];
  return rec;
}

void MDScan::update(Record* rec) {
  QV_ASSERT(row_);
  ROWID rid{0, 0};
  memcpy(&rid, var_bytes(&cells_[table->field_num]), sizeof rid);
  update_table_row(table, rid, found_record(), rec, false, 0);
}

void MDScan::remove() {
  if (!row_ || !var_present(&cells_[table->field_num])) return;
  ROWID rid{0, 0};
  memcpy(&rid, var_bytes(&cells_[table->field_num]), sizeof rid);
  if (rid.pos == 0) return;
  delete_table_row(table, rid, found_record(), 0);
}
