// OrderBy: sorts its child's rows once per begin after stop; rescans
// reposition the sort. DISTINCT sorts with byte tie-breaking so that
// identical rows are adjacent and the previous-row test catches them all.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/sort.h"
#include "exec/store_scan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "storage/row_image.h"

namespace {

// Per-execution state. The workspace owns sort, bitmap and prev, a private copy of the last row
// returned; cur comes from the sort and is never freed here. The sorted flag survives a new begin,
// which is what makes a rescan cheap; only stop and clean reset it.
struct OrderByWksp : ScanWksp {
  Sort* sort;
  SortPos saved;
  uint8_t* bitmap;
  SRow* prev;
  SRow* cur;
  uint8_t sorted;
};
static_assert(sizeof(OrderByWksp) <= 80);

OrderByWksp* wk(const OrderBy* o, char* ws) { return reinterpret_cast<OrderByWksp*>(ws + o->wksp_off); }

SRow* copy_srow(const SRow* r) {
  int n = srow_len(r);
  auto* c = static_cast<SRow*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n)));
  memcpy(c, r, static_cast<size_t>(n));
  return c;
}

void drop_prev(OrderByWksp* w) {
  if (w->prev) mc_free(w->prev);
  w->prev = nullptr;
}

// Without value keys, rows are equal only if their images match byte for byte. Lengths are
// compared first so that memcmp cannot run past the shorter image.
bool same_row(const OrderBy* o, const SRow* a, const SRow* b) {
  if (o->vkeys) return vk_srow_equal(a, b, o->col_num, o->vkeys);
  int n = srow_len(a);
  return n == srow_len(b) && memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// Every key: both NULL, or neither NULL and compared equal.
bool ties(const CmpItem* k, const SRow* a, const SRow* b) {
  for (; k; k = k->next) {
    bool na = srow_is_null(a, k->column), nb = srow_is_null(b, k->column);
    // NULLs are settled here, so the compare function is called only with two real values. An
    // empty key list makes any two rows tie.
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    int la, lb;
    uint8_t* pa = srow_col(const_cast<SRow*>(a), k->column, la);
    uint8_t* pb = srow_col(const_cast<SRow*>(b), k->column, lb);
    if (k->compare(pa, la, pb, lb) != 0) return false;
  }
  return true;
}

}  // namespace

OrderBy::OrderBy(MemCtx* ctx, Scan* c, int n, Eval** cols, CmpItem* k, int ties, bool dist, bool opt, bool mk,
                 uint16_t st, uint8_t sd)
    : Scan(ST_ORDER_BY, nullptr, n, sizeof(OrderByWksp)),
      child(c), keys(k), columns(cols), ties_limit(ties), distinct(dist), option(opt), marks(mk),
      vkeys(dist ? value_keys_of(ctx, cols, n) : nullptr) {
  step = st;
  side = sd;
}

void OrderBy::init(char* ws) {
  OrderByWksp* w = wk(this, ws);
  // The zeroed state is what begin relies on: no previous row to free and sorted still 0.
  memset(static_cast<void*>(w), 0, sizeof(OrderByWksp));
  MemCtx* ctx = curr_mem();
  w->out_row = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(col_num > 0 ? col_num : 1)));
  w->sort = create_sort(ctx, SORT_SROW, option);
  w->sort->keys = keys;
  if (distinct) w->sort->flags |= SORT_BYTE_TIES;
  if (top_n > 0) sort_set_top(w->sort, top_n);
  child->init(ws);
}

bool OrderBy::begin(char* ws) {
  OrderByWksp* w = wk(this, ws);
  w->row_num = 0;
  w->end = 0;
  // A previous row left from the last pass would make DISTINCT skip the first row of a rescan:
  // with a single distinct row the second pass would return nothing.
  drop_prev(w);
  w->cur = nullptr;
  if (!w->sorted) {
    // With no child rows to read, sorted stays 0, so next returns false and a later begin tries
    // the child again.
    if (!child->begin(ws)) {
      child->stop(ws);
      return false;
    }
    auto* cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num)));
    // An error while reading must still free the cells and stop the child before it travels on.
    try {
      while (child->next(ws)) {
        for (int i = 0; i < col_num; i++) compute_expr(columns[i], &cells[i], ws);
        sort_add_srow(w->sort, cells, col_num);
      }
      child->stop(ws);
    } catch (...) {
      release_cells(cells, col_num);
      mc_free(cells);
      child->stop(ws);
      throw;
    }
    release_cells(cells, col_num);
    mc_free(cells);
    do_sort(w->sort);
    w->sorted = 1;
    // One zeroed bit per sorted row: 16 rows take 16 / 8 + 1 = 3 bytes, no rows take 1. Rescans
    // skip this block, so marks last until stop.
    if (marks) {
      if (w->bitmap) mc_free(w->bitmap);
      w->bitmap = static_cast<uint8_t*>(mc_alloc0(curr_mem(), static_cast<uint64_t>(w->sort->total / 8 + 1)));
    }
  }
  sort_begin(w->sort);
  return true;
}

bool OrderBy::next(char* ws) {
  OrderByWksp* w = wk(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (w->end || !w->sorted) return false;
  w->cur = sort_next_row(w->sort);
  // Skipped duplicates do not raise row_num, so a ties limit counts distinct rows.
  if (distinct) {
    while (w->prev && w->cur && same_row(this, w->prev, w->cur)) w->cur = sort_next_row(w->sort);
  }
  if (!w->cur) {
    release_cells(w->out_row, col_num);
    return false;
  }
  // Past the limit a row passes only while it ties with the row returned before it. With limit 2
  // and keys 5, 5, 5, 7 the third row is returned and the fourth ends the scan.
  if (ties_limit && w->row_num > ties_limit && keys && !ties(keys, w->prev, w->cur)) {
    fill_cells_from_srow(w->out_row, col_num, w->cur);
    w->end = 1;
    return false;
  }
  // The copy replaces prev only after both tests above have used the old one.
  if (distinct || ties_limit) {
    drop_prev(w);
    w->prev = copy_srow(w->cur);
  }
  fill_cells_from_srow(w->out_row, col_num, w->cur);
  return true;
}

bool OrderBy::marked(char* ws) {
  OrderByWksp* w = wk(this, ws);
  int64_t i = w->sort->read_idx;
  QV_ASSERT(marks && w->bitmap && i >= 0 && i < w->sort->total);
  return (w->bitmap[i / 8] >> (i % 8)) & 1;
}

void OrderBy::mark(char* ws) {
  OrderByWksp* w = wk(this, ws);
  int64_t i = w->sort->read_idx;
  QV_ASSERT(marks && w->bitmap && i >= 0 && i < w->sort->total);
  // The bit is chosen by position in the sort: row 10 is bit 2 of byte 1. Marking a row twice
  // changes nothing.
  w->bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

void OrderBy::label(char* ws) {
  OrderByWksp* w = wk(this, ws);
  // There is one saved position, so a second label replaces the first.
  w->saved = sort_get_scan_pos(w->sort);
}

void OrderBy::rewind(char* ws) {
  OrderByWksp* w = wk(this, ws);
  // A scan ended by the ties limit can go on after a rewind.
  w->end = 0;
  w->cur = reinterpret_cast<SRow*>(sort_set_scan_pos(w->sort, w->saved));
  // The previous row must be the one at the restored position, or the next row would be tested
  // against a row from further on.
  if (distinct || ties_limit) {
    drop_prev(w);
    if (w->cur) w->prev = copy_srow(w->cur);
  }
}

void OrderBy::pause(char* ws) {
  OrderByWksp* w = wk(this, ws);
  if (w->sort) sort_release_buffs(w->sort);
}

// The next begin reads and sorts the child again. The child needs no stop here, since begin stops
// it as soon as its rows are in the sort.
void OrderBy::stop(char* ws) {
  OrderByWksp* w = wk(this, ws);
  drop_prev(w);
  if (w->bitmap) mc_free(w->bitmap);
  w->bitmap = nullptr;
  w->cur = nullptr;
  if (w->sort) cleanup_sort(w->sort);
  w->sorted = 0;
}

void OrderBy::clean(char* ws) {
  OrderByWksp* w = wk(this, ws);
  child->clean(ws);
  // Freed here too, so clean does not depend on a stop before it.
  drop_prev(w);
  if (w->bitmap) mc_free(w->bitmap);
  w->bitmap = nullptr;
  delete_sort(w->sort);
  w->sort = nullptr;
  w->sorted = 0;
  free_out_row(w->out_row, col_num);
}

int OrderBy::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                 int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (marks) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // The whole order (DISTINCT and WITH TIES included) in one ejector.
  if (!per_unit)
    return eje_run_single(this, child, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes,
                          input_no, g_eje_ops.cre_order_ej);
  // Only a bounded sort keeps a unit's share small.
  if (top_n <= 0 || distinct || ties_limit) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Over a table scan each unit reads its share of the stores itself.
  std::vector<std::vector<uint32_t>> shares = deal_scan_stores(child, ws, count);
  // The child runs first because each sorting ejector is told how many ejectors feed it. When the
  // stores are dealt out, no child ejectors exist and n is 0.
  int n = shares.empty() ? child->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 1) : 0;
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = columns;
  EjeLocal l{eje_plan_wksp(), child};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    // Unit k gets share k, so a non-empty deal must hold an entry for each of the count units.
    g_eje_ops.cre_order_ej(ws, pe, a, n, shares.empty() ? l : with_stores(l, shares[static_cast<size_t>(k)]), this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
