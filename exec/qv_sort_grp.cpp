// SortGroup: sorts rows of (keys, aggregate arguments) on the keys, with
// byte tie-breaking so that byte-identical keys are adjacent, and folds each
// run of identical keys into one group.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/sort.h"
#include "exec/store_scan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/row_image.h"
#include "storage/vfile.h"
#include "types/ttype.h"

namespace {

// Drains the child into a sort, then reads the sorted rows back and returns one output row per
// group. Each sorted row holds the key cells first and the aggregate arguments after them, so
// argument i is column key_num + i. All run state sits in the workspace record: init clears it,
// begin fills and starts the sort, and next folds one group per call, keeping the row that ended
// it in next_row. stop clears prepared so that a later begin reads the child again.
struct SortGrpWksp : ScanWksp {
  Sort* sort;
  AggrSlot* slots;
  SRow* next_row;
  SRow* head;
  uint8_t prepared;
};
static_assert(sizeof(SortGrpWksp) <= 64);

SortGrpWksp* wk(const SortGroup* g, char* ws) { return reinterpret_cast<SortGrpWksp*>(ws + g->wksp_off); }

void drop_head(SortGrpWksp* w) {
  if (w->head) mc_free(w->head);
  w->head = nullptr;
}

// Two NULLs in a key column count as equal and so share a group; a NULL and a value do not. A
// column with a vk entry is compared by its type's routine, the others by length and then bytes.
bool same_keys(const SRow* a, const SRow* b, int k, const TType* const* vk) {
  for (int c = 0; c < k; c++) {
    bool na = srow_is_null(a, c), nb = srow_is_null(b, c);
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    int la, lb;
    uint8_t* pa = srow_col(const_cast<SRow*>(a), c, la);
    uint8_t* pb = srow_col(const_cast<SRow*>(b), c, lb);
    if (vk && vk[c] ? vk[c]->compare(pa, la, pb, lb) != 0 : la != lb || memcmp(pa, pb, static_cast<size_t>(la)) != 0)
      return false;
  }
  return true;
}

}  // namespace

SortGroup::SortGroup(MemCtx* ctx, Scan* c, int kn, int an, Eval** cols, CmpItem* k, Aggre** ag, bool* dist,
                     double groups, uint16_t st, uint8_t sd)
    : Scan(ST_SORT_GROUP, nullptr, kn + an, sizeof(SortGrpWksp)),
      child(c), key_num(kn), aggr_num(an), columns(cols), keys(k), aggrs(ag), distinct(dist),
      vkeys(value_keys_of(ctx, cols, kn)) {
  result_num = groups;
  step = st;
  side = sd;
}

void SortGroup::init(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(SortGrpWksp));
  MemCtx* ctx = curr_mem();
  w->out_row = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(col_num > 0 ? col_num : 1)));
  w->sort = create_sort(ctx, SORT_SROW, false);
  w->sort->keys = keys;
  w->sort->flags |= SORT_BYTE_TIES;
  child->init(ws);
}

int64_t SortGroup::prepare(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  int64_t rows = 0;
  if (child && child->begin(ws)) {
    auto* cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num)));
    try {
      while (child->next(ws)) {
        for (int i = 0; i < col_num; i++) compute_expr(columns[i], &cells[i], ws);
        // The header size depends on the data size: 255 bytes pass 1 to srow_header_len, 256 pass
        // 2. The sum is checked before the row goes to the sort.
        uint64_t d = count_vars_len(cells, col_num);
        if (static_cast<uint64_t>(srow_header_len(col_num, d > 255 ? 2 : 1)) + d > SROW_MAX_LEN)
          qv_raise(ERR_ERROR, err::REC_LEN);
        sort_add_srow(w->sort, cells, col_num);
        rows++;
      }
      child->stop(ws);
    } catch (...) {
      // The rethrow skips the normal release below, so the cells are freed and the child stopped
      // here as well.
      release_cells(cells, col_num);
      mc_free(cells);
      child->stop(ws);
      throw;
    }
    release_cells(cells, col_num);
    mc_free(cells);
    if (rows) do_sort(w->sort);
  }
  w->prepared = 1;
  return rows;
}

bool SortGroup::begin(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  w->row_num = 0;
  // Slots left by an earlier run are freed before new ones replace them.
  free_aggr_slots(w->slots, aggr_num);
  w->slots = nullptr;
  w->slots = new_aggr_slots(aggr_num, columns + key_num, distinct);
  bool ok = false;
  if (!w->prepared && prepare(ws) > 0) {
    sort_begin(w->sort);
    ok = true;
  }
  drop_head(w);
  w->next_row = nullptr;
  return ok;
}

bool SortGroup::next(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (!w->prepared || !w->slots) return false;
  QVVar arg{};
  for (;;) {
    drop_head(w);
    // The row that ended the last group opens this one. With sorted keys A, A, B the first call
    // folds both A rows and parks B; the second starts from B without reading the sort first.
    SRow* row = w->next_row ? w->next_row : sort_next_row(w->sort);
    w->next_row = nullptr;
    if (!row) {
      release_cells(w->out_row, col_num);
      return false;
    }
    int len = srow_len(row);
    // The first row is copied so that its keys stay readable, for same_keys and the output cells,
    // while sort_next_row moves on. The workspace owns the copy until drop_head.
    w->head = static_cast<SRow*>(mc_alloc(curr_mem(), static_cast<uint64_t>(len)));
    memcpy(w->head, row, static_cast<size_t>(len));
    for (int i = 0; i < aggr_num; i++) reset_aggr_slot(&w->slots[i], aggrs[i]);
    const SRow* cur = w->head;
    for (;;) {
      for (int i = 0; i < aggr_num; i++) {
        cell_from_srow(&arg, cur, key_num + i);
        feed_aggr_slot(&w->slots[i], aggrs[i], &arg);
      }
      SRow* r = sort_next_row(w->sort);
      if (!r) break;
      if (!same_keys(r, w->head, key_num, vkeys)) {
        w->next_row = r;
        break;
      }
      cur = r;
    }
    for (int i = 0; i < aggr_num; i++) finish_aggr_slot(&w->slots[i], aggrs[i]);
    fill_cells_from_srow(w->out_row, key_num, w->head);
    for (int i = 0; i < aggr_num; i++) aggrs[i]->result(w->slots[i].state, &w->out_row[key_num + i]);
    // HAVING can be tested only now, with the aggregate results in out_row. A rejected group loops
    // on to the next one without raising row_num again.
    if (check_filter(having, ws)) return true;
  }
}

void SortGroup::pause(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  if (w->sort && w->sort->file_a) vf_release_buff(w->sort->file_a);
}

// The child is not stopped here because prepare does that once its rows are read. The sort object
// survives for the next begin; clean deletes it.
void SortGroup::stop(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  drop_head(w);
  free_aggr_slots(w->slots, aggr_num);
  w->slots = nullptr;
  w->next_row = nullptr;
  w->prepared = 0;
  if (w->sort) cleanup_sort(w->sort);
}

void SortGroup::clean(char* ws) {
  SortGrpWksp* w = wk(this, ws);
  child->clean(ws);
  drop_head(w);
  free_aggr_slots(w->slots, aggr_num);
  w->slots = nullptr;
  free_out_row(w->out_row, col_num);
  delete_sort(w->sort);
  w->sort = nullptr;
}
