// FuncTScan: one row per existing element of the collection a call gives.
// The collection cell lives in the workspace from the call in begin to
// stop, which releases it (an owned collection is freed, a borrowed one,
// such as a variable's, is left alone). The current row is published in
// Thd::cur_rec only while the filter and the targets read it.
#include "exec/func_t_scan.h"

#include <cstring>

#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "types/pls_coll.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

struct FuncTWksp : ScanWksp {
  QVVar coll;      // the call's value, held from begin to stop
  uint8_t called;  // coll holds this pass's value
  int32_t last;    // highest element index of the collection, 0 none
  int32_t pos;     // 1-based index of the element last looked at
  Record* one;     // one-cell record viewing a scalar element
};

FuncTWksp* fw(const Scan* s, char* ws) { return static_cast<FuncTWksp*>(s->region(ws)); }

PlsObj* coll_obj(FuncTWksp* w) {
  const QVVar* c = var_deref(&w->coll);
  if (!var_present(c) || !(c->len & VAR_OBJECT)) return nullptr;
  auto* o = static_cast<PlsObj*>(c->data.ptr);
  return o && (o->kind == TYPE_NESTED_TABLE || o->kind == TYPE_VARRAY) ? o : nullptr;
}

// The cell of element i, null when it does not exist (deleted).
QVVar* element(PlsObj* o, int32_t i) {
  if (o->kind == TYPE_VARRAY) return varray_member(static_cast<PlsVarray*>(static_cast<void*>(o)), i);
  auto* t = static_cast<PlsTab*>(static_cast<void*>(o));
  return tab_member_exist(t, i) ? nth_tab_member(t, i) : nullptr;
}

struct CurRec {
  Thd* thd;
  SRow* saved_srow;
  Record* saved_rec;
  CurRec(Thd* t, Record* rec) : thd(t), saved_srow(t->cur_srow), saved_rec(t->cur_rec) {
    t->cur_srow = nullptr;
    t->cur_rec = rec;
  }
  ~CurRec() {
    thd->cur_srow = saved_srow;
    thd->cur_rec = saved_rec;
  }
  CurRec(const CurRec&) = delete;
};

void release_out(QVVar* cells, int n) {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_release(&cells[i]);
}

}  // namespace

FuncTScan::FuncTScan(MemCtx*, Table* t, Eval** tg, int n, Eval* f, Eval* c, bool rec, uint16_t st, uint8_t sd)
    : TabScan(ST_FUNC_T_SCAN, tg, n, sizeof(FuncTWksp)), call(c), elem_record(rec ? 1 : 0) {
  table = t;
  filter = f;
  db_id = t ? t->db_id : 0;
  step = st;
  side = sd;
}

void FuncTScan::init(char* ws) {
  FuncTWksp* w = fw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(FuncTWksp));
  w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num + 1)));
  w->one = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar)));
  w->one->kind = TYPE_RECORD;
  w->one->count = 1;
}

bool FuncTScan::begin(char* ws) {
  FuncTWksp* w = fw(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->pos = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  if (!w->called) {
    var_release(&w->coll);
    compute_expr(call, &w->coll, ws);
    w->called = 1;
  }
  PlsObj* o = coll_obj(w);
  if (!o) w->last = 0;
  else if (o->kind == TYPE_VARRAY) w->last = static_cast<PlsVarray*>(static_cast<void*>(o))->last;
  else w->last = static_cast<PlsTab*>(static_cast<void*>(o))->last;
  if (w->last <= 0) w->end = 1;
  return w->last > 0;
}

bool FuncTScan::next(char* ws) {
  FuncTWksp* w = fw(this, ws);
  PlsObj* o = w->end ? nullptr : coll_obj(w);
  Thd* thd = curr_thd();
  while (o && w->pos < w->last) {
    QVVar* cell = element(o, ++w->pos);
    if (!cell) continue;
    Record* rec;
    if (elem_record) {
      const QVVar* c = var_deref(cell);
      if (!var_present(c) || !(c->len & VAR_OBJECT)) continue;
      rec = static_cast<Record*>(c->data.ptr);
      if (!rec || rec->kind != TYPE_RECORD) continue;
    } else {
      pls_view(&w->one->cells[0], cell);
      rec = w->one;
    }
    CurRec cur(thd, rec);
    if (filter && !check_filter(filter, ws)) continue;
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    w->row_num++;
    return true;
  }
  w->end = 1;
  release_out(w->out_row, col_num);
  return false;
}

void FuncTScan::stop(char* ws) {
  FuncTWksp* w = fw(this, ws);
  if (w->one) w->one->cells[0] = QVVar{};
  var_release(&w->coll);
  w->called = 0;
  w->pos = 0;
  w->last = 0;
}

void FuncTScan::clean(char* ws) {
  stop(ws);
  FuncTWksp* w = fw(this, ws);
  if (w->out_row) {
    release_out(w->out_row, col_num);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
  if (w->one) {
    mc_free(w->one);
    w->one = nullptr;
  }
}
