// HashGrouping: grouping sets over fine groups. The child's rows are grouped
// by all keys in the shared group table (NULL and '' keys apart, as in
// HashGroup), the aggregate states left unfinished; each chain sorts the
// fine groups by its keys and merges them in one pass into a running state
// per level, a level's row coming out when the next group leaves its key
// prefix. A DISTINCT aggregate's argument is a hidden key after the
// grouping keys: a fine group holds one of its values, which each level
// feeds to its DISTINCT sort instead of merging states. Cancellation: intr_code 101, read per input row, while sorting
// and at every next, stops the operator with 1 at level 4; the code stays
// for its owner.
#include <algorithm>
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/grp_item.h"
#include "exec/hash_table.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/qv_assert.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "types/ttype.h"

namespace {

// State of one level of the current chain: LV_IDLE holds nothing to give out, LV_ACCUM has merged
// at least one fine group, LV_DONE holds finished states whose row next still has to hand out.
enum LevelFlag : uint8_t { LV_IDLE = 0, LV_ACCUM = 1, LV_DONE = 2 };

// The group records themselves live in sga; table.slots and groups hold pointers to them, so both
// become useless once stop frees the sga. The arrays from levels to hidden belong to init and
// clean and outlive a stop.
struct GrpingWksp : ScanWksp {
  SGACtl sga;
  GrpTable table;    // its slots only while grouping
  GrpItem** groups;  // then every fine group
  // Laid out level by level: aggregate k of level l is at l * aggr_num + k.
  AggrSlot* levels;  // max_level_num x aggr_num running states
  uint8_t* flags;    // per level
  CmpFn* cmps;       // the keys', then the hidden keys' comparisons
  int32_t* hidden;   // the aggregate of each hidden key
  int32_t hidden_num;
  int32_t group_num;
  int32_t cursor;    // last fine group merged, -1 before the first
  int32_t chain;     // current chain, -1 before the first
  uint8_t prepared;
};

GrpingWksp* gw(const Scan* s, char* ws) { return static_cast<GrpingWksp*>(s->region(ws)); }

// How many comparisons the sort makes between reads of the cancel code.
constexpr uint32_t SORT_POLL = 4096;

}  // namespace

// The output row has kn + an + 1 cells: the keys, the aggregates and, last, the mask telling which
// keys the row's set leaves out.
HashGrouping::HashGrouping(MemCtx*, Scan* c, int kn, int an, Eval** ex, TypeID* kt, CmpFn* kc, double groups,
                           Aggre** ag, int cn, GroupingCore* ch, uint16_t st, uint8_t sd)
    : Scan(ST_HASH_GROUP, nullptr, kn + an + 1, sizeof(GrpingWksp)),
      child(c),
      key_num(kn),
      aggr_num(an),
      state_size(an * static_cast<int32_t>(sizeof(AggrSlot))),
      exprs(ex),
      key_types(kt),
      key_cmps(kc),
      aggrs(ag),
      slot_num(slots_for_groups(groups)),
      chain_num(cn),
      max_level_num(0),
      chains(ch) {
  // next builds that mask in a uint32_t with one bit per key, so the number of keys has to stay
  // bounded.
  QV_ASSERT(kn >= 0 && kn <= HASH_GROUPING_KEYS_MAX);
  // One array of level states serves the chains in turn, so it is sized for the longest of them.
  for (int i = 0; i < cn; i++) max_level_num = std::max(max_level_num, ch[i].level_num);
  result_num = groups;
  step = st;
  side = sd;
}

// Allocates what lasts until clean. With DISTINCT aggregates it also sets up the hidden keys: for
// two keys and the aggregates SUM(x), COUNT(DISTINCT y), hidden becomes {1} and cmps[2] compares
// values of y's type.
void HashGrouping::init(char* ws) {
  GrpingWksp* w = gw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(GrpingWksp));
  init_sga_ctl(&w->sga);
  MemCtx* ctx = curr_mem();
  w->out_row = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(col_num)));
  size_t lv = static_cast<size_t>(max_level_num > 0 ? max_level_num : 1);
  w->flags = static_cast<uint8_t*>(mc_alloc0(ctx, lv));
  w->levels = static_cast<AggrSlot*>(
      mc_alloc0(ctx, sizeof(AggrSlot) * lv * static_cast<size_t>(aggr_num > 0 ? aggr_num : 1)));
  // Without hidden keys this is the plan's own array, which clean must not free; it compares the
  // pointers to tell.
  w->cmps = key_cmps;
  for (int k = 0; distinct && k < aggr_num; k++) w->hidden_num += distinct[k];
  if (w->hidden_num) {
    w->hidden = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(w->hidden_num)));
    w->cmps = static_cast<CmpFn*>(mc_alloc0(ctx, sizeof(CmpFn) * static_cast<size_t>(key_num + w->hidden_num)));
    for (int j = 0; j < key_num; j++) w->cmps[j] = key_cmps[j];
    for (int k = 0, i = 0; k < aggr_num; k++) {
      if (!distinct[k]) continue;
      TType* t = sys_type_by_id(exprs[key_num + k]->type);
      if (!t || !t->compare) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, t && t->name ? t->name : "?");
      w->hidden[i] = k;
      w->cmps[key_num + i++] = t->compare;
    }
    for (size_t l = 0; l < lv; l++) {
      AggrSlot* made = new_aggr_slots(aggr_num, exprs + key_num, distinct);
      // The slots are moved bytewise: their DISTINCT sorts now belong to levels, so just the array
      // they came in is freed here and clean deletes the sorts.
      memcpy(static_cast<void*>(&w->levels[l * static_cast<size_t>(aggr_num)]), made,
             sizeof(AggrSlot) * static_cast<size_t>(aggr_num));
      mc_free(made);
    }
  }
  w->chain = -1;
  w->cursor = -1;
  child->init(ws);
}

// Reads the whole input into the group table, then flattens the table into w->groups and returns
// the number of fine groups. An input that begins with false still ends in a valid, empty array.
int HashGrouping::prepare(char* ws) {
  GrpingWksp* w = gw(this, ws);
  MemCtx* ctx = curr_mem();
  // A row's cells are the grouping keys, the hidden keys, then the aggregate arguments. With
  // key_num 2, one hidden key and two aggregates, tk is 3, n is 5, and the arguments are cells 3
  // and 4.
  const int tk = key_num + w->hidden_num, n = tk + aggr_num;
  auto** slots = static_cast<GrpItem**>(mc_alloc0(ctx, sizeof(GrpItem*) * slot_num));
  w->table = GrpTable{tk, aggr_num, n, w->cmps, aggrs, slots, slot_num, grp_slot_cap(slot_num), 0};
  w->group_num = 0;
  if (child->begin(ws)) {
    auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(n > 0 ? n : 1)));
    Thd* thd = curr_thd();
    // Merging: the child's row holds the keys and the partial states.
    QVVar* partial = grp_phase == GRP_MERGE ? child->region(ws)->out_row : nullptr;
    try {
      while (child->next(ws)) {
        if (thd->intr_code) store_scan::poll_cancel(this, ws);
        if (partial) {
          // The child's row has no cells for hidden keys. That fits because run plans a merging
          // step just when no aggregate is DISTINCT, so tk equals key_num here.
          GrpItem* g = grp_find_or_add(&w->table, &w->sga, partial);
          for (int k = 0; k < aggr_num; k++)
            merge_aggr_cell(grp_slot(g, tk, k), aggrs[k], &partial[key_num + k]);
          continue;
        }
        for (int i = 0; i < key_num; i++) compute_expr(exprs[i], &cells[i], ws);
        for (int k = 0; k < aggr_num; k++) compute_expr(exprs[key_num + k], &cells[tk + k], ws);
        for (int i = 0; i < w->hidden_num; i++) {
          const QVVar* v = var_deref(&cells[tk + w->hidden[i]]);
          // The hidden key borrows the bytes of the argument cell. grp_find_or_add copies key
          // bytes into a new group, so the view has to hold just until that call returns.
          if (var_present(v)) var_set_view(&cells[key_num + i], var_bytes(v), var_len(v));
          else var_set_absent(&cells[key_num + i]);
        }
        GrpItem* g = grp_find_or_add(&w->table, &w->sga, cells);
        for (int k = 0; k < aggr_num; k++) {
          QVVar* v = &cells[tk + k];
          // A DISTINCT argument is already in the group's key and must not be accumulated too, or
          // repeated rows would count. NULL arguments are skipped.
          if (!(distinct && distinct[k]) && var_present(var_deref(v)))
            aggrs[k]->accumulate(grp_slot(g, tk, k)->state, v);
        }
      }
    } catch (...) {
      // The table and its sga are left as they are; stop frees them. prepared is still 0, so a
      // half-read input is not taken for a complete one.
      release_cells(cells, n);
      mc_free(cells);
      child->stop(ws);
      throw;
    }
    release_cells(cells, n);
    mc_free(cells);
  }
  child->stop(ws);
  const uint64_t groups = w->table.group_num;
  w->groups = static_cast<GrpItem**>(mc_alloc(ctx, sizeof(GrpItem*) * (groups > 0 ? groups : 1)));
  int32_t i = 0;
  // The order is that of the slots and means nothing yet: next_core sorts the array anew for each
  // chain.
  for (uint32_t s = 0; s < w->table.slot_num; s++)
    for (GrpItem* g = w->table.slots[s]; g; g = grp_next(g)) w->groups[i++] = g;
  QV_ASSERT(static_cast<uint64_t>(i) == groups);
  // The slot count stays for table_slots.
  mc_free(w->table.slots);
  // The records stay in the sga and are reached through groups from here on; the null keeps stop
  // from freeing the slot array again.
  w->table.slots = nullptr;
  w->group_num = i;
  return i;
}

// Moves to the next chain: sorts the fine groups by its keys, resets its levels and puts the
// cursor before the first group. Past the last chain it parks chain at chain_num, which makes
// further calls of next return false.
bool HashGrouping::next_core(char* ws) {
  GrpingWksp* w = gw(this, ws);
  if (w->chain + 1 >= chain_num) {
    w->chain = chain_num;
    return false;
  }
  const GroupingCore& c = chains[++w->chain];
  if (w->group_num >= 2) {
    Thd* thd = curr_thd();
    uint32_t tick = 0;
    const int tk = key_num + w->hidden_num, ckey_num = tk + aggr_num;
    std::sort(w->groups, w->groups + w->group_num, [&](GrpItem* a, GrpItem* b) {
      if (++tick % SORT_POLL == 0 && thd->intr_code) store_scan::poll_cancel(this, ws);
      // Hidden keys are not compared, so the values of a DISTINCT argument arrive in no particular
      // order within a level.
      for (int i = 0; i < c.sort_key_num; i++) {
        int j = c.sort_keys[i];
        int al, bl;
        const char* ap = grp_key(a, j, tk, ckey_num, &al);
        const char* bp = grp_key(b, j, tk, ckey_num, &bl);
        int r = key_cmps[j](ap, al, bp, bl);
        if (r) return r < 0;
      }
      return false;
    });
  }
  for (int l = 0; l < c.level_num; l++) {
    for (int k = 0; k < aggr_num; k++) reset_aggr_slot(&w->levels[l * aggr_num + k], aggrs[k]);
    w->flags[l] = LV_IDLE;
    // Without rows the empty grouping set still has its one row.
    if (w->group_num == 0 && c.prefix[l] == 0) {
      // For the sets (a, b), (a) and () the prefixes are 2, 1 and 0, so an empty input gives one
      // row, from the last level. With prefix 0, next takes no key from groups, which matters as
      // the cursor is -1 here.
      for (int k = 0; k < aggr_num; k++) aggrs[k]->final(w->levels[l * aggr_num + k].state);
      w->flags[l] = LV_DONE;
    }
  }
  w->cursor = -1;
  return true;
}

// The fine groups survive a repeated begin and are read again without running the child; a stop in
// between forces a new prepare.
bool HashGrouping::begin(char* ws) {
  GrpingWksp* w = gw(this, ws);
  w->row_num = 0;
  if (!w->prepared) {
    prepare(ws);
    w->prepared = 1;
  }
  // Every begin starts from the first chain.
  w->chain = -1;
  w->cursor = -1;
  // A partial grouping leaves the chains alone: next walks the fine groups with the cursor, in
  // slot order.
  if (grp_phase == GRP_PARTIAL) return w->group_num > 0;
  return next_core(ws);
}

// Each turn of the loop does the first of these that applies: give out a finished level, finish
// the levels that the next group leaves, change the chain, or merge the next group. With sets (a,
// b), (a), () and groups (1,1), (1,2), (2,1), merging (1,1) and seeing (1,2) ends the first level
// alone; seeing (2,1) after (1,2) ends the first two; the end of input ends all three, six rows in
// total.
bool HashGrouping::next(char* ws) {
  GrpingWksp* w = gw(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (grp_phase == GRP_PARTIAL) {
    // Each fine group's keys and partial states.
    QVVar* out = w->out_row;
    release_cells(out, col_num);
    if (!w->prepared || w->cursor + 1 >= w->group_num) return false;
    GrpItem* g = w->groups[++w->cursor];
    const int tk = key_num + w->hidden_num, ckey_num = tk + aggr_num;
    for (int j = 0; j < key_num; j++) {
      int len;
      const char* p = grp_key(g, j, tk, ckey_num, &len);
      if (p) var_set_view(&out[j], p, static_cast<uint32_t>(len));
    }
    for (int k = 0; k < aggr_num; k++) partial_aggr_cell(grp_slot(g, tk, k), aggrs[k], &out[key_num + k]);
    return true;
  }
  // Covers a call before begin or after stop, and calls after the last chain has ended.
  if (!w->prepared || w->chain < 0 || w->chain >= chain_num) return false;
  QVVar* out = w->out_row;
  const int tk = key_num + w->hidden_num, ckey_num = tk + aggr_num;
  for (;;) {
    const GroupingCore& c = chains[w->chain];
    // A complete level, the largest set first.
    for (int l = 0; l < c.level_num; l++) {
      if (w->flags[l] != LV_DONE) continue;
      // Cleared before the row is returned, so the next call goes on with the following level,
      // also when having rejects this row.
      w->flags[l] = LV_IDLE;
      release_cells(out, col_num);
      // Starts with a 1 for every key; key 0 has the highest bit. With three keys and a set of key
      // 0 alone, 7 becomes 3. A shift by 32 would be undefined, hence the separate case.
      uint32_t bits = key_num ? (key_num == 32 ? ~0u : (1u << key_num) - 1) : 0;
      // The cursor still stands on the last group merged into this level, so its prefix keys are
      // those of the row. That is why the cursor may not advance while a finished level waits.
      GrpItem* g = c.prefix[l] ? w->groups[w->cursor] : nullptr;
      for (int i = 0; i < c.prefix[l]; i++) {
        int j = c.sort_keys[i];
        int len;
        const char* p = grp_key(g, j, tk, ckey_num, &len);
        if (p) var_set_view(&out[j], p, static_cast<uint32_t>(len));
        // Cleared for a NULL key value as well: the mask is what tells a NULL in the data from a
        // key that the set leaves out.
        bits &= ~(1u << (key_num - 1 - j));
      }
      for (int k = 0; k < aggr_num; k++) {
        AggrSlot* st = &w->levels[l * aggr_num + k];
        // The result passes through a temporary because the state is reset right below, before
        // anyone reads the row.
        QVVar tmp{};
        try {
          aggrs[k]->result(st->state, &tmp);
          const QVVar* t = var_deref(&tmp);
          if (var_present(t)) var_write(&out[key_num + k], var_bytes(t), var_len(t));
        } catch (...) {
          var_release(&tmp);
          throw;
        }
        var_release(&tmp);
        reset_aggr_slot(st, aggrs[k]);
      }
      var_set(&out[col_num - 1], static_cast<int32_t>(bits));
      if (check_filter(having, ws)) return true;
    }
    GrpItem* nx = w->cursor + 1 < w->group_num ? w->groups[w->cursor + 1] : nullptr;
    bool done = false;
    for (int l = 0; l < c.level_num; l++) {
      // At the start of a chain the levels are idle, so groups is not read at cursor -1.
      if (w->flags[l] != LV_ACCUM) continue;
      // Without a next group any accumulating level ends. A level with prefix 0 has no key to
      // compare and ends in no other way.
      bool ends = !nx;
      GrpItem* g = w->groups[w->cursor];
      for (int i = 0; !ends && i < c.prefix[l]; i++) {
        int j = c.sort_keys[i];
        int al, bl;
        const char* ap = grp_key(g, j, tk, ckey_num, &al);
        const char* bp = grp_key(nx, j, tk, ckey_num, &bl);
        ends = key_cmps[j](ap, al, bp, bl) != 0;
      }
      if (!ends) continue;
      // Finishing comes before the output at the top of the loop, to which the continue below
      // returns before any further group is merged.
      for (int k = 0; k < aggr_num; k++) finish_aggr_slot(&w->levels[l * aggr_num + k], aggrs[k]);
      w->flags[l] = LV_DONE;
      done = true;
    }
    if (done) continue;
    if (!nx) {
      if (!next_core(ws)) {
        release_cells(out, col_num);
        return false;
      }
      continue;
    }
    w->cursor++;
    for (int l = 0; l < c.level_num; l++) {
      for (int i = 0; i < w->hidden_num; i++) {
        int len;
        const char* p = grp_key(nx, key_num + i, tk, ckey_num, &len);
        if (!p) continue;
        QVVar value{};
        var_set_view(&value, p, static_cast<uint32_t>(len));
        // A level can meet the same value several times: y = 5 in the groups a = 1 and a = 2
        // reaches the grand total twice. Removing the repeats is left to the level's DISTINCT
        // sort.
        feed_aggr_slot(&w->levels[l * aggr_num + w->hidden[i]], aggrs[w->hidden[i]], &value);
      }
      for (int k = 0; k < aggr_num; k++) {
        if (distinct && distinct[k]) continue;
        // The fine state has to stay unfinished, since later chains and a repeated begin merge it
        // again.
        void* fine = grp_slot(nx, tk, k)->state;
        void* lv = w->levels[l * aggr_num + k].state;
        // merge takes one of two forms: an aggregate with to_var expects the packed value, one
        // without it the raw state.
        if (!aggrs[k]->to_var) {
          aggrs[k]->merge(lv, fine);
          continue;
        }
        QVVar packed{};
        try {
          aggrs[k]->to_var(fine, &packed);
          aggrs[k]->merge(lv, &packed);
        } catch (...) {
          var_release(&packed);
          throw;
        }
        var_release(&packed);
      }
      w->flags[l] = LV_ACCUM;
    }
  }
}

// Drops the input's groups but keeps the output row and the level arrays, so that begin can follow
// without another init.
void HashGrouping::stop(char* ws) {
  GrpingWksp* w = gw(this, ws);
  if (w->table.slots) mc_free(w->table.slots);
  if (w->groups) mc_free(w->groups);
  w->table = GrpTable{};
  w->groups = nullptr;
  w->group_num = 0;
  w->cursor = -1;
  w->chain = -1;
  free_sga_mems(&w->sga);
  init_sga_ctl(&w->sga);
  w->prepared = 0;
}

// Gives the count after any doubling, not the planner's estimate, and 0 once stop has cleared the
// table.
uint32_t HashGrouping::table_slots(char* ws) const { return gw(this, ws)->table.slot_num; }

void HashGrouping::clean(char* ws) {
  GrpingWksp* w = gw(this, ws);
  child->clean(ws);
  stop(ws);
  free_out_row(w->out_row, col_num);
  if (w->flags) mc_free(w->flags);
  // Just init's DISTINCT branch puts sorts into the slots, so hidden_num must still have its value
  // here; it is zeroed at the end.
  if (w->levels && w->hidden_num) {
    // The level slots' DISTINCT sorts, then the array.
    int lv = max_level_num > 0 ? max_level_num : 1;
    for (int i = 0; i < lv * aggr_num; i++) {
      if (!w->levels[i].dsort) continue;
      // The keys array is freed separately and has to go first, while the sort that points to it
      // still exists.
      mc_free(w->levels[i].dsort->keys);
      delete_sort(w->levels[i].dsort);
    }
  }
  if (w->levels) mc_free(w->levels);
  if (w->hidden) mc_free(w->hidden);
  if (w->cmps && w->cmps != key_cmps) mc_free(w->cmps);
  w->hidden = nullptr;
  w->cmps = nullptr;
  w->hidden_num = 0;
  w->flags = nullptr;
  w->levels = nullptr;
}

// Returns the number of groupings that send rows to aim_step, which is 1 on both paths, as the
// sets are completed in one place.
int HashGrouping::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                      int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  // Every set's groups need every row: one grouping computes the sets. A
  // DISTINCT aggregate's partial states cannot be merged (each partial
  // grouping counts its own values once): all rows go to that grouping.
  PE head = g_eje_ops.pe_at(first);
  EjeLocal l{eje_plan_wksp(), child};
  bool any_distinct = false;
  for (int k = 0; distinct && k < aggr_num; k++) any_distinct = any_distinct || distinct[k];
  if (count <= 1 || any_distinct) {
    int n = child->run(ws, tid, first, count, step, head, 6, 0, nullptr, ejes, nullptr, 1);
    EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
    a.lpu = head.lpu;
    g_eje_ops.cre_grouping_ej(ws, head, a, key_num, aggr_num, aggrs, n, chain_num, chains, slot_num,
                              EJE_GRP_COMPLETE, l, this);
    ejes.add({head.node, step, head.lpu});
    return 1;
  }
  // With count 4, four partial groupings each read from the child's n senders and send fine groups
  // to step + 1, where one merging grouping expects 4 inputs and forms the chains.
  int n = child->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, step, first, count, step + 1, head, 6, 1, 0, nullptr);
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_grouping_ej(ws, pe, a, key_num, aggr_num, aggrs, n, chain_num, chains, slot_num, EJE_GRP_PARTIAL,
                              l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  EjeArgs m = eje_run_args(tid, static_cast<uint16_t>(step + 1), first, count, aim_step, aim_pe, mode, input_no,
                           route_num, routes);
  m.lpu = head.lpu;
  g_eje_ops.cre_grouping_ej(ws, head, m, key_num, aggr_num, aggrs, count, chain_num, chains, slot_num, EJE_GRP_MERGE,
                            l, this);
  ejes.add({head.node, m.step, head.lpu});
  return 1;
}
