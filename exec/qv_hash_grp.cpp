// HashGroup: groups the child's rows in a hash table of group records in the
// work area, each holding its key values and aggregate slots, and hands the
// groups out slot by slot (each chain newest first) once the input ends.
// The slot array starts from the planner's estimate and doubles while the
// input is read, so that chains stay short however many groups come.
// Cancellation: intr_code 101, read per input row and at every next, stops
// the operator with 1 at level 4; the code stays for its owner.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/grp_item.h"
#include "exec/hash_table.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/sga.h"
#include "server/thd.h"
#include "types/value_hash.h"

namespace {

struct HashGrpWksp : ScanWksp {
  SGACtl sga;
  GrpTable table;  // its slots: null before prepare and after stop
  GrpItem* cur;
  int32_t slot_cursor;
  int32_t finished_slots;  // chains below this one hold finished states
  uint8_t prepared;
};

HashGrpWksp* hgw(const Scan* s, char* ws) { return static_cast<HashGrpWksp*>(s->region(ws)); }

uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Twice the slots, when within the cap. Slot s of n holds the groups whose
// remixed hash is s modulo n, so they move to s or s + n of 2n: appending
// them in chain order keeps both new chains newest first.
void grow_grp_slots(GrpTable* t) {
  const uint32_t n = t->slot_num;
  if (2 * static_cast<uint64_t>(n) > t->slot_cap) return;
  auto** to = static_cast<GrpItem**>(mc_alloc0(mc_owner(t->slots), sizeof(GrpItem*) * 2 * static_cast<uint64_t>(n)));
  for (uint32_t s = 0; s < n; s++) {
    GrpItem** low = &to[s];
    GrpItem** high = &to[s + n];
    for (GrpItem* g = t->slots[s]; g;) {
      GrpItem* next = grp_next(g);
      uint32_t at = slot_of(grp_hash(g), 2 * n);
      QV_ASSERT(at == s || at == s + n);
      GrpItem**& tail = at == s ? low : high;
      *tail = g;
      tail = &grp_next(g);
      g = next;
    }
    *low = nullptr;
    *high = nullptr;
  }
  mc_free(t->slots);
  t->slots = to;
  t->slot_num = 2 * n;
}

}  // namespace

uint32_t grp_keys_hash(const QVVar* cells, int n, const CmpFn* cmps) {
  int h = 0;
  for (int i = 0; i < n; i++) {
    const QVVar* c = var_deref(&cells[i]);
    if (!grp_null_key(c)) h = cell_tag_hash(h, c, cmps ? cmps[i] : nullptr);
  }
  return static_cast<uint32_t>(h);
}

GrpItem* grp_find_or_add(GrpTable* t, SGACtl* sga, const QVVar* cells) {
  const int key_num = t->key_num;
  const int col_num = t->col_num;
  uint32_t h = key_num ? grp_keys_hash(cells, key_num, t->key_cmps) : 0;
  GrpItem*& slot = t->slots[slot_of(h, t->slot_num)];
  for (GrpItem* g = slot; g; g = grp_next(g)) {
    if (grp_hash(g) != h) continue;
    int j = 0;
    for (; j < key_num; j++) {
      const QVVar* c = var_deref(&cells[j]);
      bool n = grp_null_key(c);
      int glen;
      const char* gk = grp_key(g, j, key_num, col_num, &glen);
      if (t->key_cmps[j](n ? nullptr : var_bytes(c), n ? 0 : static_cast<int>(var_len(c)), gk, glen) != 0) break;
    }
    if (j == key_num) return g;
  }
  const int aggr_num = t->aggr_num;
  const uint64_t head = align8(12 + 4 * static_cast<uint64_t>(col_num + 1));
  const uint64_t states = static_cast<uint64_t>(aggr_num) * sizeof(AggrSlot);
  uint64_t keys_len = 0;
  for (int j = 0; j < key_num; j++) {
    const QVVar* c = var_deref(&cells[j]);
    if (!grp_null_key(c)) keys_len += var_len(c);
  }
  uint64_t size = head + states + keys_len;
  if (size > GRP_ITEM_MAX) qv_raise(ERR_ERROR, err::REC_LEN);
  auto* g = static_cast<GrpItem*>(alloc_sga_mem(sga, size));
  if (!g) qv_raise(ERR_ERROR, err::SGA_MEM_FULL);
  // Every byte past the head is written below (slots reset, keys copied).
  memset(static_cast<void*>(g), 0, head);
  int32_t* off = grp_offs(g);
  for (int k = 0; k < aggr_num; k++) {
    off[key_num + k] = static_cast<int32_t>(head) + k * static_cast<int32_t>(sizeof(AggrSlot));
    AggrSlot* slot = grp_slot(g, key_num, k);
    memset(static_cast<void*>(slot), 0, sizeof(AggrSlot));
    reset_aggr_slot(slot, t->aggrs[k]);
  }
  int32_t at = static_cast<int32_t>(head + states);
  for (int j = 0; j < key_num; j++) {
    const QVVar* c = var_deref(&cells[j]);
    if (grp_null_key(c)) {
      off[j] = -at;
      continue;
    }
    off[j] = at;
    memcpy(reinterpret_cast<char*>(g) + at, var_bytes(c), var_len(c));
    at += static_cast<int32_t>(var_len(c));
  }
  off[col_num] = static_cast<int32_t>(size);
  memcpy(reinterpret_cast<char*>(g) + 8, &h, 4);
  grp_next(g) = slot;
  slot = g;
  if (++t->group_num > 2 * static_cast<uint64_t>(t->slot_num)) grow_grp_slots(t);
  return g;
}

HashGroup::HashGroup(MemCtx*, Scan* c, int kn, int an, Eval** ex, TypeID* kt, CmpFn* kc, double groups, Aggre** ag,
                     uint16_t st, uint8_t sd)
    : Scan(ST_HASH_GROUP, nullptr, kn + an, sizeof(HashGrpWksp)),
      child(c),
      key_num(kn),
      aggr_num(an),
      state_size(an * static_cast<int32_t>(sizeof(AggrSlot))),
      exprs(ex),
      key_types(kt),
      key_cmps(kc),
      aggrs(ag),
      slot_num(slots_for_groups(groups)) {
  result_num = groups;
  step = st;
  side = sd;
}

void HashGroup::init(char* ws) {
  HashGrpWksp* w = hgw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(HashGrpWksp));
  init_sga_ctl(&w->sga);
  w->slot_cursor = -1;
  w->out_row = alloc_out_row(col_num);
  child->init(ws);
}

void HashGroup::prepare(char* ws) {
  HashGrpWksp* w = hgw(this, ws);
  MemCtx* ctx = curr_mem();
  auto** slots = static_cast<GrpItem**>(mc_alloc0(ctx, sizeof(GrpItem*) * slot_num));
  w->table = GrpTable{key_num, aggr_num, col_num, key_cmps, aggrs, slots, slot_num, grp_slot_cap(slot_num), 0};
  if (!child || !child->begin(ws)) {
    if (child) child->stop(ws);
    return;
  }
  auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(col_num > 0 ? col_num : 1)));
  Thd* thd = curr_thd();
  // Merging: the child's row holds the keys and the partial states.
  QVVar* partial = grp_phase == GRP_MERGE ? child->region(ws)->out_row : nullptr;
  try {
    while (child->next(ws)) {
      if (thd->intr_code) store_scan::poll_cancel(this, ws);
      if (partial) {
        GrpItem* g = grp_find_or_add(&w->table, &w->sga, partial);
        for (int k = 0; k < aggr_num; k++) merge_aggr_cell(grp_slot(g, key_num, k), aggrs[k], &partial[key_num + k]);
        continue;
      }
      for (int i = 0; i < col_num; i++) compute_expr(exprs[i], &cells[i], ws);
      GrpItem* g = grp_find_or_add(&w->table, &w->sga, cells);
      for (int k = 0; k < aggr_num; k++) feed_aggr_slot(grp_slot(g, key_num, k), aggrs[k], &cells[key_num + k]);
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
}

bool HashGroup::begin(char* ws) {
  HashGrpWksp* w = hgw(this, ws);
  w->row_num = 0;
  if (!w->prepared) {
    prepare(ws);
    w->prepared = 1;
  }
  w->cur = nullptr;
  w->slot_cursor = -1;
  return true;
}

bool HashGroup::next(char* ws) {
  HashGrpWksp* w = hgw(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (!w->prepared || !w->table.slots) return false;
  QVVar* out = w->out_row;
  for (;;) {
    GrpItem* g = w->cur ? grp_next(w->cur) : nullptr;
    while (!g && w->slot_cursor + 1 < static_cast<int32_t>(w->table.slot_num)) {
      g = w->table.slots[++w->slot_cursor];
      // The states of a chain are finished when it is first reached.
      if (grp_phase != GRP_PARTIAL && w->slot_cursor >= w->finished_slots) {
        for (GrpItem* f = g; f; f = grp_next(f))
          for (int k = 0; k < aggr_num; k++) finish_aggr_slot(grp_slot(f, key_num, k), aggrs[k]);
        w->finished_slots = w->slot_cursor + 1;
      }
    }
    w->cur = g;
    release_cells(out, col_num);
    if (!g) return false;
    if (w->null_row) return true;
    for (int j = 0; j < key_num; j++) {
      int len;
      const char* p = grp_key(g, j, key_num, col_num, &len);
      if (p) var_set_view(&out[j], p, static_cast<uint32_t>(len));
      else var_set_absent(&out[j]);
    }
    if (grp_phase == GRP_PARTIAL) {
      for (int k = 0; k < aggr_num; k++) partial_aggr_cell(grp_slot(g, key_num, k), aggrs[k], &out[key_num + k]);
      return true;
    }
    for (int k = 0; k < aggr_num; k++) aggrs[k]->result(grp_slot(g, key_num, k)->state, &out[key_num + k]);
    if (check_filter(having, ws)) return true;
  }
}

void HashGroup::stop(char* ws) {
  HashGrpWksp* w = hgw(this, ws);
  if (w->table.slots) mc_free(w->table.slots);
  w->table = GrpTable{};
  w->cur = nullptr;
  w->slot_cursor = -1;
  w->finished_slots = 0;
  free_sga_mems(&w->sga);
  init_sga_ctl(&w->sga);
  w->prepared = 0;
}

uint32_t HashGroup::table_slots(char* ws) const { return hgw(this, ws)->table.slot_num; }

void HashGroup::clean(char* ws) {
  HashGrpWksp* w = hgw(this, ws);
  child->clean(ws);
  stop(ws);
  free_out_row(w->out_row, col_num);
}

int HashGroup::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                   int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  bool split = count > 1;
  for (int k = 0; k < aggr_num && split; k++) split = aggrs[k]->merge != nullptr;
  EjeLocal l{eje_plan_wksp(), child};
  // A final grouping sees the groups its keys' hash gives it.
  uint32_t part = slot_num / static_cast<uint32_t>(count > 0 ? count : 1);
  if (part < 200) part = 200;
  EjeArgs a;
  int n;
  // Partial groupings over a table scan read their share of its stores.
  std::vector<std::vector<uint32_t>> shares;
  if (!split) {
    // Equal keys hash alike, so each group meets one grouping.
    n = child->run(ws, tid, first, count, step, PE{}, 1, key_num, exprs, ejes, nullptr, 1);
    a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  } else {
    // Partial groups by the keys' columns (mode 2, typed by the keys) to the
    // final step.
    shares = deal_scan_stores(child, ws, count);
    n = shares.empty() ? child->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 1) : 0;
    a = eje_run_args(tid, step, first, count, step + 1, PE{}, 2, 1, key_num, exprs);
  }
  a.target_num = key_num + aggr_num;
  a.targets = exprs;
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_hash_grp_ej(ws, pe, a, key_num, aggr_num, aggrs, n, split ? slot_num : part,
                              split ? EJE_GRP_PARTIAL : EJE_GRP_COMPLETE,
                              shares.empty() ? l : with_stores(l, shares[static_cast<size_t>(k)]), this);
    ejes.add({pe.node, step, pe.lpu});
  }
  if (!split) return count;
  EjeArgs m = eje_run_args(tid, static_cast<uint16_t>(step + 1), first, count, aim_step, aim_pe, mode, input_no,
                           route_num, routes);
  m.target_num = a.target_num;
  m.targets = exprs;
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    m.lpu = pe.lpu;
    g_eje_ops.cre_hash_grp_ej(ws, pe, m, key_num, aggr_num, aggrs, count, part, EJE_GRP_MERGE, l, this);
    ejes.add({pe.node, m.step, pe.lpu});
  }
  return count;
}
