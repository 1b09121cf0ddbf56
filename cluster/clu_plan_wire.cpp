// Wire form of operator subtrees (see clu_plan_wire.h).
#include "cluster/clu_plan_wire.h"

#include <cstring>

#include "catalog/cata_aggr.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_tab_open.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eval_wire.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/list.h"
#include "server/thd.h"
#include "storage/heap_table.h"

namespace {

[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

constexpr int32_t PLAN_LIST_MAX = 1 << 20;

// ---- Writing

void put_targets(WireOut& o, Eval** t, int n) {
  o.i4(n);
  for (int i = 0; i < n; i++) wire_put_eval(o, t[i]);
}

void put_items(WireOut& o, const CmpItem* items, int n) {
  for (int i = 0; i < n; i++) {
    o.i4(items[i].column);
    o.i4(items[i].direction);
    o.i4(items[i].type_id);
    o.i1(items[i].nulls_first);
  }
}

void put_aggr_numbers(WireOut& o, Aggre** aggrs, int n) {
  // A block of n numbers (message form: u16 length, then the bytes).
  int32_t nums[256];
  if (n > 256) refuse();
  for (int i = 0; i < n; i++) nums[i] = aggrs[i] ? aggrs[i]->number : 0;
  o.block(nums, static_cast<uint32_t>(n) * 4);
}

void put_flags(WireOut& o, const bool* flags, int n) {
  uint8_t b[256];
  if (n > 256) refuse();
  for (int i = 0; i < n; i++) b[i] = flags && flags[i] ? 1 : 0;
  o.block(b, static_cast<uint32_t>(n));
}

void put_double(WireOut& o, double d) { o.fixed(&d, 8); }

void put_tab_head(WireOut& o, TabScan* t) {
  o.i4(t->db_id);
  o.i4(t->table_id);
}

}  // namespace

void wire_put_plan(WireOut& o, Scan* s) {
  check_stack();
  if (!s) refuse();
  switch (s->node_tag) {
    case ST_FTIDX_SCAN: case ST_IDX_JOIN: case ST_IDX_LINK:
    case ST_BTIDX_SCAN: case ST_IOT_SEQ_SCAN: case ST_IOT_IDX_SCAN: case ST_HASH_LINK: case ST_LEVEL_TREE:
    case ST_SEQ_SCAN: case ST_TID_SCAN: case ST_NEST_JOIN: case ST_HASH_JOIN: case ST_SET_OPER: case ST_SUB_QRY:
    case ST_SORT_GROUP: case ST_HASH_GROUP: case ST_AGGR: case ST_ORDER_BY: case ST_DISTINCT: case ST_EJ_COLLECTOR:
      break;
    default:
      refuse();
  }
  o.i4(s->node_tag);
  o.i2(static_cast<int16_t>(ship_take(s)));
  uint16_t one = 1;
  o.fixed(&one, 2);
  o.fixed(&s->step, 2);
  o.i1(s->side);
  switch (s->node_tag) {
    case ST_SEQ_SCAN: {
      auto* t = static_cast<SeqScan*>(s);
      put_tab_head(o, t);
      put_targets(o, t->targets, t->col_num);
      wire_put_ikeys(o, t->parti_lows, t->parti_highs, t->parti_num);
      wire_put_ikeys(o, t->subparti_lows, t->subparti_highs, t->subparti_num);
      wire_put_eval(o, t->filter);
      wire_put_eval(o, t->post_filter);
      return o.i1(t->lock_rows);
    }
    case ST_BTIDX_SCAN: {
      auto* t = static_cast<BtIdxScan*>(s);
      put_tab_head(o, t);
      o.i4(t->index ? t->index->index_id : 0);
      put_targets(o, t->targets, t->col_num);
      wire_put_ikeys(o, nullptr, nullptr, 0);
      wire_put_ikeys(o, nullptr, nullptr, 0);
      wire_put_ikeys(o, t->lows, t->highs, t->key_sets);
      wire_put_eval(o, t->index_filter);
      wire_put_eval(o, t->filter);
      wire_put_eval(o, t->post_filter);
      o.i1(t->lock_rows);
      // A union over several indexes names each key set's index.
      o.i4(t->set_indexes ? t->key_sets : 0);
      for (int i = 0; t->set_indexes && i < t->key_sets; i++) o.i4(t->set_indexes[i]->index_id);
      return;
    }
    case ST_FTIDX_SCAN: {
      auto* t = static_cast<FtIdxScan*>(s);
      put_tab_head(o, t);
      o.i4(t->index ? t->index->index_id : 0);
      put_targets(o, t->targets, t->col_num);
      wire_put_ikeys(o, nullptr, nullptr, 0);
      wire_put_ikeys(o, nullptr, nullptr, 0);
      wire_put_eval(o, t->pattern);
      wire_put_eval(o, t->filter);
      wire_put_eval(o, t->post_filter);
      return o.i1(t->lock_rows);
    }
    case ST_IDX_JOIN: {
      auto* j = static_cast<IndexJoin*>(s);
      o.i4(j->join_type);
      wire_put_plan(o, j->index_side);
      wire_put_plan(o, j->driving);
      o.i4(j->key_num);
      for (int i = 0; i < j->key_num; i++) wire_put_eval(o, j->key_exprs[i]);
      o.i4(j->hash_num);
      for (int i = 0; i < j->hash_num; i++) {
        wire_put_eval(o, j->index_hash[i]);
        wire_put_eval(o, j->driving_hash[i]);
      }
      put_targets(o, j->targets, j->col_num);
      wire_put_eval(o, j->join_cond);
      return wire_put_eval(o, j->filter);
    }
    case ST_IDX_LINK: {
      auto* l = static_cast<IndexLink*>(s);
      o.i4(l->kind);
      o.i4(l->op);
      wire_put_plan(o, l->outer);
      wire_put_plan(o, l->subquery);
      o.i4(l->key_num);
      for (int i = 0; i < l->key_num; i++) wire_put_eval(o, l->key_exprs[i]);
      o.i4(l->left_num);
      for (int i = 0; i < l->left_num; i++) wire_put_eval(o, l->left[i]);
      o.block(l->col_map, l->col_map ? static_cast<uint32_t>(l->left_num) * 4 : 0);
      o.block(l->left_types, l->left_types ? static_cast<uint32_t>(l->left_num) * 4 : 0);
      o.i4(l->hash_num);
      for (int i = 0; i < l->hash_num; i++) wire_put_eval(o, l->outer_hash[i]);
      wire_put_eval(o, l->residual);
      o.i4(l->attr_low);
      o.i4(l->mode_byte);
      o.i4(l->batch_side);
      return o.i1(l->attr_flag);
    }
    case ST_IOT_SEQ_SCAN: case ST_IOT_IDX_SCAN: {
      auto* t = static_cast<IotScan*>(s);
      put_tab_head(o, t);
      put_targets(o, t->targets, t->col_num);
      // An index-organised table has no partition key sets.
      wire_put_ikeys(o, nullptr, nullptr, 0);
      wire_put_ikeys(o, nullptr, nullptr, 0);
      if (s->node_tag == ST_IOT_IDX_SCAN) wire_put_ikeys(o, t->lows, t->highs, t->key_sets);
      wire_put_eval(o, t->filter);
      wire_put_eval(o, t->post_filter);
      return o.i1(t->lock_rows);
    }
    case ST_HASH_LINK: {
      auto* h = static_cast<HashLink*>(s);
      o.i4(h->kind);
      o.i4(h->op);
      wire_put_plan(o, h->outer);
      wire_put_plan(o, h->inner);
      o.i4(h->left_num);
      for (int i = 0; i < h->left_num; i++) wire_put_eval(o, h->left[i]);
      o.block(h->col_map, h->col_map ? static_cast<uint32_t>(h->left_num) * 4 : 0);
      o.block(h->type_ids, h->type_ids ? static_cast<uint32_t>(h->left_num) * 4 : 0);
      o.i4(h->key_num);
      for (int i = 0; i < h->key_num; i++) wire_put_eval(o, h->key_evals[i]);
      wire_put_eval(o, h->filter);
      wire_put_eval(o, h->residual);
      o.i4(h->attr_low);
      o.i4(h->mode_byte);
      // Decided by the planner's estimates, which do not travel.
      o.i1(h->attr_flag);
      o.i1(h->not_in);
      return o.i4(h->swapped);
    }
    case ST_LEVEL_TREE: {
      auto* l = static_cast<LevelTree*>(s);
      wire_put_plan(o, l->child);
      o.i4(l->stored_num);
      for (int i = 0; i < l->stored_num; i++) wire_put_eval(o, l->stored[i]);
      o.i4(l->key_num);
      for (int i = 0; i < l->key_num; i++) {
        wire_put_eval(o, l->prior_keys[i]);
        wire_put_eval(o, l->child_keys[i]);
      }
      wire_put_eval(o, l->connect_by);
      wire_put_eval(o, l->start_with);
      wire_put_eval(o, l->further);
      put_targets(o, l->targets, l->col_num);
      return o.i1(l->nocycle);
    }
    case ST_TID_SCAN: {
      auto* t = static_cast<TidScan*>(s);
      put_tab_head(o, t);
      put_targets(o, t->targets, t->col_num);
      o.i4(t->position_num);
      o.raw(t->positions, static_cast<size_t>(t->position_num) * 8);
      wire_put_eval(o, t->filter);
      wire_put_eval(o, t->post_filter);
      return o.i1(t->lock_rows);
    }
    case ST_NEST_JOIN: {
      auto* j = static_cast<NestJoin*>(s);
      o.i4(j->join_type);
      o.i1(j->materialised);
      wire_put_plan(o, j->outer);
      wire_put_plan(o, j->inner);
      put_targets(o, j->targets, j->col_num);
      wire_put_eval(o, j->join_cond);
      return wire_put_eval(o, j->filter);
    }
    case ST_HASH_JOIN: {
      auto* j = static_cast<HashJoin*>(s);
      o.i4(j->join_type);
      wire_put_plan(o, j->outer);
      wire_put_plan(o, j->inner);
      o.i4(j->key_num);
      for (int i = 0; i < j->key_num; i++) {
        wire_put_eval(o, j->outer_keys[i]);
        wire_put_eval(o, j->inner_keys[i]);
      }
      put_targets(o, j->targets, j->col_num);
      wire_put_eval(o, j->join_cond);
      return wire_put_eval(o, j->filter);
    }
    case ST_SET_OPER: {
      auto* u = static_cast<SetOper*>(s);
      o.i4(u->op);
      o.i1(u->all);
      o.block(u->col_types, u->col_types ? static_cast<uint32_t>(u->col_num) * 4 : 0);
      wire_put_plan(o, u->left);
      return wire_put_plan(o, u->right);
    }
    case ST_SUB_QRY: {
      auto* q = static_cast<SubQry*>(s);
      wire_put_plan(o, q->child);
      put_targets(o, q->targets, q->col_num);
      wire_put_eval(o, q->filter);
      wire_put_eval(o, q->stop_cond);
      return o.i1(q->single_instance);
    }
    case ST_SORT_GROUP: {
      auto* g = static_cast<SortGroup*>(s);
      wire_put_plan(o, g->child);
      o.i4(g->key_num);
      o.i4(g->aggr_num);
      for (int i = 0; i < g->key_num + g->aggr_num; i++) wire_put_eval(o, g->columns[i]);
      put_items(o, g->keys, g->key_num);
      put_aggr_numbers(o, g->aggrs, g->aggr_num);
      put_flags(o, g->distinct, g->aggr_num);
      put_double(o, g->result_num);
      return wire_put_eval(o, g->having);
    }
    case ST_HASH_GROUP: {
      auto* g = static_cast<HashGroup*>(s);
      wire_put_plan(o, g->child);
      o.i4(g->key_num);
      o.i4(g->aggr_num);
      for (int i = 0; i < g->key_num + g->aggr_num; i++) wire_put_eval(o, g->exprs[i]);
      static_assert(sizeof(TypeID) == 4);
      o.block(g->key_types, static_cast<uint32_t>(g->key_num) * 4);
      put_aggr_numbers(o, g->aggrs, g->aggr_num);
      put_double(o, g->result_num);
      return wire_put_eval(o, g->having);
    }
    case ST_AGGR: {
      auto* a = static_cast<Aggr*>(s);
      wire_put_plan(o, a->child);
      o.i4(a->aggr_num);
      put_aggr_numbers(o, a->aggrs, a->aggr_num);
      for (int i = 0; i < a->aggr_num; i++) wire_put_eval(o, a->args[i]);
      return put_flags(o, a->distinct, a->aggr_num);
    }
    case ST_ORDER_BY: {
      auto* b = static_cast<OrderBy*>(s);
      wire_put_plan(o, b->child);
      put_targets(o, b->columns, b->col_num);
      int g = 0;
      for (CmpItem* k = b->keys; k; k = k->next) g++;
      o.i4(g);
      for (CmpItem* k = b->keys; k; k = k->next) put_items(o, k, 1);
      o.i4(b->ties_limit);
      o.i1(b->distinct);
      o.i1(b->option);
      o.i1(b->marks);
      return o.fixed(&b->top_n, 8);
    }
    case ST_DISTINCT: {
      auto* d = static_cast<Distinct*>(s);
      wire_put_plan(o, d->child);
      put_targets(o, d->exprs, d->col_num);
      return o.u4(d->slot_num);
    }
    case ST_EJ_COLLECTOR: {
      auto* c = static_cast<EjCollector*>(s);
      wire_put_plan(o, c->child);
      put_targets(o, c->targets, c->col_num);
      return o.i4(c->plan_wksp);
    }
  }
}

// ---- Reading

namespace {

int32_t count_of(WireIn& in) {
  int32_t n = in.i4();
  if (n < 0 || n > PLAN_LIST_MAX) refuse();
  if (in.form == WIRE_MSG && static_cast<size_t>(n) * 2 > in.body->left()) refuse();
  return n;
}

Eval** get_exprs(WireIn& in, int32_t n) {
  auto** a = n ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(n))) : nullptr;
  for (int32_t i = 0; i < n; i++) a[i] = wire_get_eval(in);
  return a;
}

Eval** get_targets(WireIn& in, int32_t* n) {
  *n = count_of(in);
  return get_exprs(in, *n);
}

CmpItem* get_items(WireIn& in, int32_t n) {
  if (n == 0) return nullptr;
  auto* items = static_cast<CmpItem*>(wire_alloc0(sizeof(CmpItem) * static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; i++) {
    CmpItem& k = items[i];
    k.column = in.i4();
    k.direction = in.i4();
    k.type_id = static_cast<TypeID>(in.i4());
    k.nulls_first = in.i1();
    k.compare = wire_cmp_of(k.type_id);
    k.next = i + 1 < n ? &items[i + 1] : nullptr;
  }
  return items;
}

// A block of exactly n bytes.
void* get_block(WireIn& in, uint32_t n) {
  uint32_t got = 0;
  void* d = in.block(&got);
  if (got != n) refuse();
  return d;
}

// A block of n bytes or an empty one (the writer had no array).
void* get_block_or_none(WireIn& in, uint32_t n) {
  uint32_t got = 0;
  void* d = in.block(&got);
  if (got != 0 && got != n) refuse();
  return d;
}

// The comparison functions of n key types; null when there are no types.
CmpFn* cmps_of(const TypeID* types, int32_t n) {
  if (!types || n <= 0) return nullptr;
  auto* cmps = static_cast<CmpFn*>(wire_alloc0(sizeof(CmpFn) * static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; i++) cmps[i] = wire_cmp_of(types[i]);
  return cmps;
}

// A link's key columns: their position map and types, each absent or n
// entries, and the types' comparison functions.
struct LinkKeys {
  int32_t* map;
  TypeID* types;
  CmpFn* cmps;
};
LinkKeys get_link_keys(WireIn& in, int32_t n) {
  LinkKeys k{};
  k.map = static_cast<int32_t*>(get_block_or_none(in, static_cast<uint32_t>(n) * 4));
  k.types = static_cast<TypeID*>(get_block_or_none(in, static_cast<uint32_t>(n) * 4));
  k.cmps = cmps_of(k.types, n);
  return k;
}

Aggre** get_aggrs(WireIn& in, int32_t n) {
  auto* nums = static_cast<int32_t*>(get_block(in, static_cast<uint32_t>(n) * 4));
  if (n == 0) return nullptr;
  auto** a = static_cast<Aggre**>(wire_alloc0(sizeof(Aggre*) * static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; i++) {
    if (nums[i] < 1 || nums[i] > buildin_aggr_count()) refuse();
    a[i] = get_aggregate(nums[i]);
  }
  return a;
}

bool* get_flags(WireIn& in, int32_t n) {
  auto* b = static_cast<uint8_t*>(get_block(in, static_cast<uint32_t>(n)));
  if (n == 0) return nullptr;
  auto* f = static_cast<bool*>(wire_alloc0(static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; i++) f[i] = b[i] != 0;
  return f;
}

double get_double(WireIn& in) {
  double d;
  in.fixed(&d, 8);
  return d;
}

template <class T, class... A>
T* build(A... args) {
  T* s = new_scan<T>(curr_mem(), args...);
  wire_track(s);
  return s;
}

Table* get_table(WireIn& in) {
  int32_t db = in.i4();
  int32_t id = in.i4();
  Table* t = open_table(db, id, LOCK_IS);
  if (!t) refuse();
  return t;
}

// The table's index of that id and kind (0 B-tree, 2 full-text).
Index* index_of(Table* t, int32_t id, int32_t kind = 0) {
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->index_id == id && x->index_type == kind) return x;
  }
  refuse();
}

Scan* get_plan(WireIn& in) {
  check_stack();
  int32_t tag = in.i4();
  int index = in.i2();
  uint16_t one, step;
  in.fixed(&one, 2);
  in.fixed(&step, 2);
  uint8_t side = in.i1();
  Scan* s = nullptr;
  switch (tag) {
    case ST_SEQ_SCAN: {
      Table* t = get_table(in);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      IKey *pl = nullptr, *ph = nullptr, *sl = nullptr, *sh = nullptr;
      int pn = wire_get_ikeys(in, pl, ph);
      int sn = wire_get_ikeys(in, sl, sh);
      Eval* filter = wire_get_eval(in);
      Eval* post = wire_get_eval(in);
      bool lock = in.i1() != 0;
      s = build<SeqScan>(t, targets, n, pl, ph, pn, sl, sh, sn, filter, post, lock, step, side);
      break;
    }
    case ST_BTIDX_SCAN: {
      Table* t = get_table(in);
      Index* index = index_of(t, in.i4());
      int32_t n;
      Eval** targets = get_targets(in, &n);
      IKey *pl = nullptr, *ph = nullptr, *lo = nullptr, *hi = nullptr;
      if (wire_get_ikeys(in, pl, ph) || wire_get_ikeys(in, pl, ph)) refuse();
      int sets = wire_get_ikeys(in, lo, hi);
      Eval* index_filter = wire_get_eval(in);
      Eval* filter = wire_get_eval(in);
      Eval* post = wire_get_eval(in);
      bool lock = in.i1() != 0;
      int32_t set_num = count_of(in);
      if (set_num && set_num != sets) refuse();
      Index** set_indexes = nullptr;
      if (set_num) {
        set_indexes = static_cast<Index**>(wire_alloc0(sizeof(Index*) * static_cast<size_t>(set_num)));
        for (int32_t i = 0; i < set_num; i++) set_indexes[i] = index_of(t, in.i4());
      }
      auto* b = build<BtIdxScan>(index, targets, n, lo, hi, sets, index_filter, filter, post, lock, false);
      b->set_indexes = set_indexes;
      s = b;
      break;
    }
    case ST_FTIDX_SCAN: {
      Table* t = get_table(in);
      Index* index = index_of(t, in.i4(), 2);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      IKey *pl = nullptr, *ph = nullptr;
      if (wire_get_ikeys(in, pl, ph) || wire_get_ikeys(in, pl, ph)) refuse();
      Eval* pattern = wire_get_eval(in);
      Eval* filter = wire_get_eval(in);
      Eval* post = wire_get_eval(in);
      bool lock = in.i1() != 0;
      s = build<FtIdxScan>(index, targets, n, pattern, filter, post, lock);
      break;
    }
    case ST_IDX_JOIN: {
      auto type = static_cast<JType>(in.i4());
      Scan* index_side = get_plan(in);
      if (index_side->node_tag != ST_BTIDX_SCAN) refuse();
      Scan* driving = get_plan(in);
      int32_t k = count_of(in);
      Eval** keys = get_exprs(in, k);
      int32_t m = count_of(in);
      auto** ih = m ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(m))) : nullptr;
      auto** dh = m ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(m))) : nullptr;
      for (int32_t i = 0; i < m; i++) {
        ih[i] = wire_get_eval(in);
        dh[i] = wire_get_eval(in);
      }
      int32_t n;
      Eval** targets = get_targets(in, &n);
      Eval* cond = wire_get_eval(in);
      Eval* filter = wire_get_eval(in);
      s = build<IndexJoin>(static_cast<int>(n), targets, static_cast<BtIdxScan*>(index_side), driving,
                           static_cast<int>(k), keys, static_cast<int>(m), ih, dh, cond, filter, type, step, side);
      break;
    }
    case ST_IDX_LINK: {
      int32_t kind = in.i4(), op = in.i4();
      Scan* outer = get_plan(in);
      Scan* sub = get_plan(in);
      int32_t k = count_of(in);
      Eval** keys = get_exprs(in, k);
      int32_t n = count_of(in);
      Eval** left = get_exprs(in, n);
      LinkKeys lk = get_link_keys(in, n);
      int32_t* map = lk.map;
      TypeID* types = lk.types;
      CmpFn* cmps = lk.cmps;
      int32_t m = count_of(in);
      Eval** hash = get_exprs(in, m);
      Eval* residual = wire_get_eval(in);
      int32_t attr_low = in.i4(), mode = in.i4(), batch_side = in.i4();
      uint8_t attr_flag = in.i1();
      int attr = (attr_flag ? 65536 : 0) | (attr_low & 0xFF);
      s = build<IndexLink>(static_cast<int>(kind), static_cast<int>(op), outer, sub, static_cast<int>(k), keys,
                           static_cast<int>(n), left, map, types, cmps, static_cast<int>(m), hash, residual, attr,
                           static_cast<int>(mode), static_cast<int>(batch_side), step, side);
      break;
    }
    case ST_IOT_SEQ_SCAN: case ST_IOT_IDX_SCAN: {
      Table* t = get_table(in);
      if (!t->iot_index) refuse();
      int32_t n;
      Eval** targets = get_targets(in, &n);
      IKey *pl = nullptr, *ph = nullptr, *lo = nullptr, *hi = nullptr;
      if (wire_get_ikeys(in, pl, ph) || wire_get_ikeys(in, pl, ph)) refuse();
      int sets = tag == ST_IOT_IDX_SCAN ? wire_get_ikeys(in, lo, hi) : 0;
      if (tag == ST_IOT_IDX_SCAN && sets == 0) refuse();
      Eval* filter = wire_get_eval(in);
      Eval* post = wire_get_eval(in);
      bool lock = in.i1() != 0;
      s = build<IotScan>(t, targets, n, lo, hi, sets, filter, post, lock, step, side);
      break;
    }
    case ST_HASH_LINK: {
      int32_t kind = in.i4(), op = in.i4();
      Scan* outer = get_plan(in);
      Scan* inner = get_plan(in);
      int32_t n = count_of(in);
      Eval** left = get_exprs(in, n);
      LinkKeys lk = get_link_keys(in, n);
      int32_t* map = lk.map;
      TypeID* types = lk.types;
      CmpFn* cmps = lk.cmps;
      int32_t m = count_of(in);
      Eval** keys = get_exprs(in, m);
      Eval* filter = wire_get_eval(in);
      Eval* residual = wire_get_eval(in);
      int32_t attr_low = in.i4(), mode = in.i4();
      uint8_t attr_flag = in.i1();
      bool not_in = in.i1() != 0;
      int32_t swapped = in.i4();
      int attr = (attr_flag ? 65536 : 0) | (attr_low & 0xFF);
      auto* h = build<HashLink>(static_cast<int>(kind), static_cast<int>(op), outer, inner, static_cast<int>(n), left,
                                map, types, cmps, static_cast<int>(m), keys, filter, residual, attr,
                                static_cast<int>(mode), not_in, step, side);
      h->swapped = swapped;
      s = h;
      break;
    }
    case ST_LEVEL_TREE: {
      Scan* child = get_plan(in);
      int32_t a = count_of(in);
      Eval** stored = get_exprs(in, a);
      int32_t b = count_of(in);
      auto** pk = b ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(b))) : nullptr;
      auto** ck = b ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(b))) : nullptr;
      for (int32_t i = 0; i < b; i++) {
        pk[i] = wire_get_eval(in);
        ck[i] = wire_get_eval(in);
      }
      Eval* cb = wire_get_eval(in);
      Eval* sw = wire_get_eval(in);
      Eval* fu = wire_get_eval(in);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      bool nocycle = in.i1() != 0;
      s = build<LevelTree>(child, stored, static_cast<int>(a), pk, ck, static_cast<int>(b), cb, sw, fu, targets,
                           static_cast<int>(n), nocycle, step, side);
      break;
    }
    case ST_TID_SCAN: {
      Table* t = get_table(in);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      int32_t m = count_of(in);
      auto* pos = static_cast<int64_t*>(wire_alloc0(static_cast<size_t>(m) * 8));
      in.raw(pos, static_cast<size_t>(m) * 8);
      Eval* filter = wire_get_eval(in);
      Eval* post = wire_get_eval(in);
      bool lock = in.i1() != 0;
      s = build<TidScan>(t, targets, n, static_cast<const int64_t*>(pos), static_cast<int>(m), filter, post, lock);
      break;
    }
    case ST_NEST_JOIN: {
      auto type = static_cast<JType>(in.i4());
      bool mat = in.i1() != 0;
      Scan* outer = get_plan(in);
      Scan* inner = get_plan(in);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      Eval* cond = wire_get_eval(in);
      Eval* filter = wire_get_eval(in);
      s = build<NestJoin>(static_cast<int>(n), targets, outer, inner, cond, filter, type, mat, step, side);
      break;
    }
    case ST_HASH_JOIN: {
      auto type = static_cast<JType>(in.i4());
      Scan* outer = get_plan(in);
      Scan* inner = get_plan(in);
      int32_t k = count_of(in);
      auto** ok = k ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(k))) : nullptr;
      auto** ik = k ? static_cast<Eval**>(wire_alloc0(sizeof(Eval*) * static_cast<size_t>(k))) : nullptr;
      for (int32_t i = 0; i < k; i++) {
        ok[i] = wire_get_eval(in);
        ik[i] = wire_get_eval(in);
      }
      int32_t n;
      Eval** targets = get_targets(in, &n);
      Eval* cond = wire_get_eval(in);
      Eval* filter = wire_get_eval(in);
      s = build<HashJoin>(static_cast<int>(n), targets, outer, inner, static_cast<int>(k), ok, ik, cond, filter, type,
                          step, side);
      break;
    }
    case ST_SET_OPER: {
      auto op = static_cast<SetOpT>(in.i4());
      if (op < SETOP_UNION || op > SETOP_EXCEPT) refuse();
      bool all = in.i1() != 0;
      uint32_t tn = 0;
      auto* types = static_cast<TypeID*>(in.block(&tn));
      Scan* left = get_plan(in);
      Scan* right = get_plan(in);
      if (tn != 0 && tn != static_cast<uint32_t>(left->col_num) * 4) refuse();
      s = build<SetOper>(left, right, op, all, tn ? types : nullptr, step, side);
      break;
    }
    case ST_SUB_QRY: {
      Scan* child = get_plan(in);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      Eval* filter = wire_get_eval(in);
      Eval* stop = wire_get_eval(in);
      auto* q = build<SubQry>(static_cast<int>(n), targets, child, filter, stop, step, side);
      q->single_instance = in.i1();
      s = q;
      break;
    }
    case ST_SORT_GROUP: {
      Scan* child = get_plan(in);
      int32_t g = count_of(in), a = count_of(in);
      Eval** cols = get_exprs(in, g + a);
      CmpItem* keys = get_items(in, g);
      Aggre** aggrs = get_aggrs(in, a);
      bool* dist = get_flags(in, a);
      double groups = get_double(in);
      Eval* having = wire_get_eval(in);
      auto* sg = build<SortGroup>(child, static_cast<int>(g), static_cast<int>(a), cols, keys, aggrs, dist, groups, step, side);
      sg->having = having;
      s = sg;
      break;
    }
    case ST_HASH_GROUP: {
      Scan* child = get_plan(in);
      int32_t g = count_of(in), a = count_of(in);
      Eval** exprs = get_exprs(in, g + a);
      auto* types = static_cast<TypeID*>(get_block(in, static_cast<uint32_t>(g) * 4));
      CmpFn* cmps = cmps_of(types, g);
      Aggre** aggrs = get_aggrs(in, a);
      double groups = get_double(in);
      Eval* having = wire_get_eval(in);
      auto* hg = build<HashGroup>(child, static_cast<int>(g), static_cast<int>(a), exprs, types, cmps, groups, aggrs,
                                  step, side);
      hg->having = having;
      s = hg;
      break;
    }
    case ST_AGGR: {
      Scan* child = get_plan(in);
      int32_t a = count_of(in);
      Aggre** aggrs = get_aggrs(in, a);
      Eval** args = get_exprs(in, a);
      bool* dist = get_flags(in, a);
      s = build<Aggr>(child, args, static_cast<int>(a), aggrs, dist, step, side);
      break;
    }
    case ST_ORDER_BY: {
      Scan* child = get_plan(in);
      int32_t n;
      Eval** cols = get_targets(in, &n);
      int32_t g = count_of(in);
      CmpItem* keys = get_items(in, g);
      int32_t ties = in.i4();
      bool distinct = in.i1() != 0, option = in.i1() != 0, marks = in.i1() != 0;
      int64_t top_n;
      in.fixed(&top_n, 8);
      auto* b = build<OrderBy>(child, static_cast<int>(n), cols, keys, static_cast<int>(ties), distinct, option, marks,
                               step, side);
      b->top_n = top_n;
      s = b;
      break;
    }
    case ST_DISTINCT: {
      Scan* child = get_plan(in);
      int32_t n;
      Eval** exprs = get_targets(in, &n);
      uint32_t slots = in.u4();
      s = build<Distinct>(child, exprs, static_cast<int>(n), slots, step, side);
      break;
    }
    case ST_EJ_COLLECTOR: {
      Scan* child = get_plan(in);
      int32_t n;
      Eval** targets = get_targets(in, &n);
      auto* c = build<EjCollector>(static_cast<int>(n), targets, child);
      c->plan_wksp = in.i4();
      s = c;
      break;
    }
    default:
      refuse();
  }
  (void)one;
  s->step = step;
  s->side = side;
  ship_register(index, s);
  return s;
}

}  // namespace

Scan* wire_get_plan(WireIn& in) {
  WireReadGuard g;
  Scan* s = get_plan(in);
  g.keep();
  return s;
}

void msg_put_plan(char* ws, BodyWriter& w, Scan* root) {
  WireOut o = wire_msg_out(ws, w);
  wire_put_plan(o, root);
}

Scan* msg_get_plan(BodyReader& r) {
  WireIn in = wire_msg_in(r);
  return wire_get_plan(in);
}
