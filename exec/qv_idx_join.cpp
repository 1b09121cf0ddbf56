// IndexJoin: joins a driving input with a table through a B-tree index in
// batches. Each batch stores up to 10000 driving rows in the work area,
// begins the index scan once with one search key per row, and pairs every
// index row with the stored rows of its hash chain. The right outer join
// marks matched rows and returns the batch's unmarked rows after its
// matches. Cancellation: intr_code 101, read at every next and per driving
// row read into a batch, stops the join with 1 at level 4.
#include <cstring>

#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/idx_batch.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/row_image.h"

namespace {

struct IdxJoinWksp : ScanWksp {
  SGACtl sga;
  int32_t index_done;  // right join: the batch's index scan ended, unmatched pass
  uint32_t slot_num;
  int32_t slot_cursor;
  uint32_t cur_hash;
  HashRow** slots;
  HashRow* chain;      // where the search for the current index row resumes
  SRow* cur_row;       // the stored driving row last delivered
  QVVar* index_keys;   // hash key values of the current index row
  QVVar* driving_keys; // of the stored row under test
  int64_t batches;
};

IdxJoinWksp* jws(const Scan* s, char* ws) { return static_cast<IdxJoinWksp*>(s->region(ws)); }

void release_cells(QVVar*& cells, int n, bool free_array) {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_release(&cells[i]);
  if (free_array) {
    mc_free(cells);
    cells = nullptr;
  }
}

// The stored row r in the driving side's output row, paired with the
// current index row: equal present hash key values and the join condition.
bool pairs(IndexJoin* j, IdxJoinWksp* w, HashRow* r, char* ws) {
  ScanWksp* d = j->driving->region(ws);
  unpack_srow(hrow_srow(r), d->out_row, j->driving->col_num);
  d->null_row = 0;
  w->cur_row = hrow_srow(r);
  if (j->hash_num) {
    for (int i = 0; i < j->hash_num; i++) compute_expr(j->driving_hash[i], &w->driving_keys[i], ws);
    if (!same_key_values(w->index_keys, w->driving_keys, j->hash_num, j->index_hash)) return false;
  }
  return check_filter(j->join_cond, ws);
}

// The next pair of the current batch; for the right join, then the batch's
// unmatched driving rows. False when the batch has no more.
bool batch_next(IndexJoin* j, IdxJoinWksp* w, char* ws) {
  bool right = j->join_type == JT_RIGHT;
  while (!w->index_done) {
    if (!w->chain) {
      if (!j->index_side->next(ws)) {
        w->cur_hash = 0;
        if (!right) return false;
        w->index_done = 1;
        w->slot_cursor = -1;
        break;
      }
      w->cur_hash = j->hash_num ? keys_hash(j->index_hash, j->hash_num, w->index_keys, ws) : 0;
      w->chain = w->slots[slot_of(w->cur_hash, w->slot_num)];
      continue;
    }
    HashRow* r = w->chain;
    w->chain = hrow_next(r);
    if (hrow_hash(r) != w->cur_hash || !pairs(j, w, r, ws)) continue;
    if (right) hrow_mark(r);
    if (check_filter(j->filter, ws)) return true;
  }
  ScanWksp* idx = j->index_side->region(ws);
  for (;;) {
    while (!w->chain) {
      if (++w->slot_cursor >= static_cast<int32_t>(w->slot_num)) return false;
      w->chain = w->slots[w->slot_cursor];
    }
    HashRow* r = w->chain;
    w->chain = hrow_next(r);
    if (hrow_marked(r)) continue;
    store_scan::poll_cancel(j, ws);
    ScanWksp* d = j->driving->region(ws);
    unpack_srow(hrow_srow(r), d->out_row, j->driving->col_num);
    d->null_row = 0;
    w->cur_row = hrow_srow(r);
    idx->null_row = 1;
    if (check_filter(j->filter, ws)) return true;
  }
}

}  // namespace

IndexJoin::IndexJoin(MemCtx*, int n, Eval** t, BtIdxScan* idx, Scan* drv, int kn, Eval** kx, int hn, Eval** ih,
                     Eval** dh, Eval* jc, Eval* f, JType type, uint16_t st, uint8_t sd)
    : Scan(ST_IDX_JOIN, t, n, sizeof(IdxJoinWksp)),
      join_cond(jc),
      filter(f),
      join_type(type),
      index_side(idx),
      driving(drv),
      key_num(kn),
      hash_num(hn),
      key_exprs(kx),
      index_hash(ih),
      driving_hash(dh) {
  step = st;
  side = sd;
}

int64_t IndexJoin::batches(char* ws) const { return jws(this, ws)->batches; }

void IndexJoin::init(char* ws) {
  IdxJoinWksp* w = jws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(IdxJoinWksp));
  init_sga_ctl(&w->sga);
  w->slot_cursor = -1;
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  if (hash_num > 0) {
    w->index_keys = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * hash_num));
    w->driving_keys = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * hash_num));
  }
  driving->init(ws);
  index_side->init(ws);
}

bool IndexJoin::prepare(char* ws) {
  IdxJoinWksp* w = jws(this, ws);
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  w->index_done = 0;
  w->chain = nullptr;
  w->cur_row = nullptr;
  w->slot_cursor = -1;
  index_side->region(ws)->null_row = 0;
  QVVar* cells = driving->region(ws)->out_row;
  HashRow* list = nullptr;
  uint32_t count = 0;
  XVector<Key*> keys;
  try {
    while (count < IDX_BATCH_ROWS && driving->next(ws)) {
      store_scan::poll_cancel(this, ws);
      uint32_t h = hash_num ? keys_hash(driving_hash, hash_num, w->driving_keys, ws) : 0;
      HashRow* r = store_batch_row(&w->sga, cells, driving->col_num, h);
      keys.add(make_search_key(key_exprs, key_num, ws));
      hrow_next(r) = list;
      list = r;
      count++;
    }
    if (count == 0) return false;
    w->slots = link_batch(list, count);
    w->slot_num = count;
    w->batches++;
    index_side->begin(ws, keys);
  } catch (...) {
    free_search_keys(keys);
    throw;
  }
  free_search_keys(keys);
  return true;
}

bool IndexJoin::begin(char* ws) {
  IdxJoinWksp* w = jws(this, ws);
  w->index_done = 0;
  w->row_num = 0;
  w->end = 0;
  // The forms that keep index rows are never planned: a batch's keys reach
  // only the index rows they match, so the unmatched ones cannot be found.
  if (join_type != JT_INNER && join_type != JT_RIGHT) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (join_conds_fail(filter, join_cond, join_type == JT_INNER, ws) || !driving->begin(ws) || !prepare(ws)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool IndexJoin::next(char* ws) {
  IdxJoinWksp* w = jws(this, ws);
  w->row_num++;
  if (w->end) return false;
  store_scan::poll_cancel(this, ws);
  for (;;) {
    if (batch_next(this, w, ws)) {
      for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
      return true;
    }
    if (!prepare(ws)) break;
  }
  index_side->region(ws)->null_row = 0;
  w->cur_row = nullptr;
  release_cells(w->out_row, col_num, false);
  w->end = 1;
  return false;
}

void IndexJoin::pause(char* ws) {
  driving->pause(ws);
  index_side->pause(ws);
}

void IndexJoin::stop(char* ws) {
  IdxJoinWksp* w = jws(this, ws);
  driving->stop(ws);
  index_side->stop(ws);
  index_side->region(ws)->null_row = 0;
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  w->chain = nullptr;
  w->cur_row = nullptr;
  w->slot_cursor = -1;
  w->index_done = 0;
  w->null_row = 0;
}

void IndexJoin::clean(char* ws) {
  IdxJoinWksp* w = jws(this, ws);
  driving->clean(ws);
  index_side->clean(ws);
  release_cells(w->out_row, col_num, true);
  release_cells(w->index_keys, hash_num, true);
  release_cells(w->driving_keys, hash_num, true);
}

int IndexJoin::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                   int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (join_type != JT_INNER && join_type != JT_RIGHT) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Driving rows of equal keys meet in one instance, so that a batch's keys
  // repeat rather than spread; without hash keys any instance will do.
  int n = hash_num > 0 ? driving->run(ws, tid, first, count, step, PE{}, 1, hash_num, driving_hash, ejes, nullptr, 2)
                       : driving->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 2);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = targets;
  a.filter = filter;
  EjeLocal l{eje_plan_wksp(), driving};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_idx_join_ej(ws, pe, a, key_num, key_exprs, hash_num, index_hash, join_cond, join_type, n, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
