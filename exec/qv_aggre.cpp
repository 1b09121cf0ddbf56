// Aggr: aggregates over the whole input; one result row per begin.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eval_value.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/ttype.h"

namespace {

struct AggrWksp : ScanWksp {
  AggrSlot* slots;
  int32_t row_state;  // -1 until the row was returned
};
static_assert(sizeof(AggrWksp) <= 40);

AggrWksp* wk(const Aggr* a, char* ws) { return reinterpret_cast<AggrWksp*>(ws + a->wksp_off); }

}  // namespace

Aggr::Aggr(MemCtx*, Scan* c, Eval** a, int n, Aggre** ag, bool* dist, uint16_t st, uint8_t sd)
    : Scan(ST_AGGR, nullptr, n, sizeof(AggrWksp)), child(c), aggr_num(n), args(a), aggrs(ag), distinct(dist) {
  step = st;
  side = sd;
}

void Aggr::init(char* ws) {
  AggrWksp* w = wk(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(AggrWksp));
  child->init(ws);
  w->out_row = alloc_out_row(col_num);
}

bool Aggr::begin(char* ws) {
  AggrWksp* w = wk(this, ws);
  w->row_num = 0;
  w->row_state = -1;
  free_aggr_slots(w->slots, aggr_num);
  w->slots = nullptr;
  w->slots = new_aggr_slots(aggr_num, args, distinct);
  prepare(ws);
  return true;
}

void Aggr::prepare(char* ws) {
  AggrWksp* w = wk(this, ws);
  w->row_state = -1;
  for (int i = 0; i < aggr_num; i++) reset_aggr_slot(&w->slots[i], aggrs[i]);
  if (!child->begin(ws)) return;
  QVVar v{};
  try {
    while (child->next(ws)) {
      for (int i = 0; i < aggr_num; i++) {
        compute_expr(args[i], &v, ws);
        feed_aggr_slot(&w->slots[i], aggrs[i], &v);
      }
    }
    child->stop(ws);
  } catch (...) {
    var_release(&v);
    child->stop(ws);
    throw;
  }
  var_release(&v);
  for (int i = 0; i < aggr_num; i++) finish_aggr_slot(&w->slots[i], aggrs[i]);
}

bool Aggr::next(char* ws) {
  AggrWksp* w = wk(this, ws);
  w->row_num++;
  if (w->row_state >= 0 || !w->slots) return false;
  w->row_state = 0;
  for (int i = 0; i < aggr_num; i++) {
    if (w->null_row) var_set_absent(&w->out_row[i]);
    else aggrs[i]->result(w->slots[i].state, &w->out_row[i]);
  }
  return true;
}

void Aggr::stop(char* ws) {
  AggrWksp* w = wk(this, ws);
  if (!w->slots) return;
  for (int i = 0; i < aggr_num; i++) {
    if (w->slots[i].dsort) {
      mc_free(w->slots[i].dsort->keys);
      delete_sort(w->slots[i].dsort);
      w->slots[i].dsort = nullptr;
    }
    aggrs[i]->ini(w->slots[i].state);
  }
  free_aggr_slots(w->slots, aggr_num);
  w->slots = nullptr;
}

void Aggr::clean(char* ws) {
  AggrWksp* w = wk(this, ws);
  child->clean(ws);
  free_out_row(w->out_row, col_num);
}
