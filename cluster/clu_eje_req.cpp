// Requests that create ejectors on other nodes and the cancel of a run
// across nodes (see clu_eje_req.h). Every layout is one description
// (head_fields, kind_fields, plan_part) that the writer and the reader both
// run, each with an Io of its own.
#include "cluster/clu_eje_req.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_tab_open.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eje_isrc.h"
#include "cluster/clu_eje_kinds.h"
#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_par_kinds.h"
#include "cluster/clu_eje_query.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_plan_wire.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "query/cmp_item.h"
#include "cluster/ib_transport.h"
#include "exec/file_scan.h"
#include "exec/vt_scan.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "net/sys_var.h"
#include "server/config.h"
#include "storage/file_table.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"

namespace {

[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

struct KindCodes {
  int16_t rfc, rmc;
  bool trans;  // the kind's fields carry the caller's transaction
};
constexpr KindCodes kind_codes[EK_KIND_NUM] = {
    {RFC_CRE_FILT_EJ, RMC_CRE_FILT_EJ, true},         {RFC_CRE_HASHGRP_EJ, RMC_CRE_HASHGRP_EJ, false},
    {RFC_CRE_GRPING_EJ, RMC_CRE_GRPING_EJ, false},    {RFC_CRE_AGGR_EJ, RMC_CRE_AGGR_EJ, false},
    {RFC_CRE_DISTINCT_EJ, RMC_CRE_DISTINCT_EJ, false}, {RFC_CRE_HASHJOIN_EJ, RMC_CRE_HASHJOIN_EJ, false},
    {RFC_CRE_IDXJOIN_EJ, RMC_CRE_IDXJOIN_EJ, true},   {RFC_CRE_HASHLINK_EJ, RMC_CRE_HASHLINK_EJ, false},
    {RFC_CRE_IDXLINK_EJ, RMC_CRE_IDXLINK_EJ, true},
    {RFC_CRE_SORT_GRP_EJ, RMC_CRE_SORT_GRP_EJ, false}, {RFC_CRE_NESTJOIN_EJ, RMC_CRE_NESTJOIN_EJ, false},
    {RFC_CRE_SETOPER_EJ, RMC_CRE_SETOPER_EJ, false},   {RFC_CRE_ORDER_EJ, RMC_CRE_ORDER_EJ, false},
    {RFC_CRE_WINDOW_EJ, RMC_CRE_WINDOW_EJ, false},     {RFC_CRE_LTREE_EJ, RMC_CRE_LTREE_EJ, false},
    {RFC_CRE_SUBQRY_EJ, RMC_CRE_SUBQRY_EJ, false},     {0, RMC_CRE_WITH_REF_EJ, false},
    {RFC_CRE_BT_SCAN_EJ, RMC_CRE_BT_SCAN_EJ, true},
};

// A sort key as it travels: 48 bytes, the link and routine words zero (the
// reader relinks the items and takes each type's compare routine).
struct SortItemWire {
  uint64_t link;
  int32_t column;
  int32_t direction;
  int32_t type_id;
  int32_t pad1;
  uint64_t compare;
  uint64_t second;
  int32_t unused;
  uint8_t nulls_first;
  uint8_t pad2[3];
};
static_assert(sizeof(SortItemWire) == 48 && offsetof(SortItemWire, nulls_first) == 44);

// Most sort keys of one request: their bytes fit a u16 count.
constexpr int32_t SORT_ITEMS_MAX = 65535 / static_cast<int32_t>(sizeof(SortItemWire));

// The types a received key or compared value may have: each has a compare
// routine (237 for any other).
void check_cmp_type(int32_t t) {
  if (!((t >= 0 && t < 48) || t == 1008)) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, "");
}

// The compare routine of each type, refusing a type without one (237).
void check_types(const int32_t* types, int32_t n) {
  for (int32_t i = 0; i < n; i++) check_cmp_type(types[i]);
}

// The wire image of a key and back; the reader's key gets its type's
// compare routine (237 for a type without one).
SortItemWire sort_item_image(const CmpItem& k) {
  SortItemWire x;
  memset(&x, 0, sizeof x);
  x.column = k.column;
  x.direction = k.direction;
  x.type_id = static_cast<int32_t>(k.type_id);
  x.nulls_first = k.nulls_first;
  return x;
}

void sort_item_from(const SortItemWire& x, CmpItem& k) {
  check_cmp_type(x.type_id);
  k.column = x.column;
  k.direction = x.direction;
  k.type_id = static_cast<TypeID>(x.type_id);
  k.nulls_first = x.nulls_first;
  k.compare = wire_cmp_of(x.type_id);
}

// ---- The writer's and the reader's Io

class ReqPut {
 public:
  ReqPut(char* ws, BodyWriter& w, bool multi) : ws_(ws), w_(w), multi_(multi) {}
  bool multi() const { return multi_; }
  static constexpr bool reading = false;
  void u1(uint8_t& v) { w_.put_ui1(v); }
  void u2(uint16_t& v) { w_.put_ui2(v); }
  void i2(int16_t& v) { w_.put_i2(v); }
  void i4(int32_t& v) { w_.put_i4(v); }
  void u4(uint32_t& v) { w_.put_ui4(v); }
  void u8(uint64_t& v) { w_.put_ui8(v); }
  void count(int32_t& n) { w_.put_i4(n); }
  void expr(Eval*& e) { msg_put_eval(ws_, w_, e); }
  // n expressions; a null array: n null expressions.
  void exprs(Eval**& v, int32_t n) {
    for (int32_t i = 0; i < n; i++) msg_put_eval(ws_, w_, v ? v[i] : nullptr);
  }
  // u16 byte count and n elements of width bytes (zeros for a null array).
  template <class T>
  void block(T*& p, int32_t n) {
    size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if (bytes > BODY_DATA_MAX) refuse();
    if (p || n == 0) return w_.put_data(p, static_cast<uint32_t>(bytes));
    std::vector<T> zeros(static_cast<size_t>(n));
    w_.put_data(zeros.data(), static_cast<uint32_t>(bytes));
  }
  void trans(RTransHead& h) { put_rtrans_head(w_, h); }
  // u16 byte count and n sort-key items (an array).
  void sort_items(CmpItem*& k, int32_t n) {
    if (n < 0 || n > SORT_ITEMS_MAX) refuse();
    std::vector<SortItemWire> v;
    for (int32_t i = 0; i < n; i++) v.push_back(sort_item_image(k[i]));
    w_.put_data(v.data(), static_cast<uint32_t>(v.size() * sizeof(SortItemWire)));
  }
  // i32 n and the block of the keys of a list, n counted along the links.
  void sort_keys(CmpItem*& k, int32_t& n) {
    std::vector<SortItemWire> v;
    for (CmpItem* c = k; c; c = c->next) v.push_back(sort_item_image(*c));
    if (v.size() > static_cast<size_t>(SORT_ITEMS_MAX)) refuse();
    n = static_cast<int32_t>(v.size());
    w_.put_i4(n);
    SortItemWire* p = v.data();
    block(p, n);
  }
  void groups(WindGrp*& g, int32_t n) {
    for (int32_t i = 0; i < n; i++) msg_put_wingrp(ws_, w_, &g[i]);
  }
  void plan(Scan*& s) {
    w_.put_ui1(s ? 1 : 0);
    if (s) msg_put_plan(ws_, w_, s);
  }
  // The input: 0 none, 1 an operator of the plan already written (i16 its
  // ship index), 2 its own plan.
  void input(Scan*& in, bool inside) {
    uint8_t how = !in ? 0 : inside ? 1 : 2;
    w_.put_ui1(how);
    if (how == 1) w_.put_i2(static_cast<int16_t>(ship_find(in)));
    if (how == 2) msg_put_plan(ws_, w_, in);
  }

 private:
  char* ws_;
  BodyWriter& w_;
  bool multi_;
};

// n keys from their wire images, linked in block order; null for none.
CmpItem* linked_items(const SortItemWire* d, int32_t n) {
  if (n <= 0) return nullptr;
  auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; i++) {
    SortItemWire x;
    memcpy(&x, d + i, sizeof x);
    sort_item_from(x, k[i]);
    k[i].next = i + 1 < n ? &k[i + 1] : nullptr;
  }
  return k;
}

class ReqGet {
 public:
  ReqGet(BodyReader& r, bool multi) : r_(r), multi_(multi) {}
  bool multi() const { return multi_; }
  static constexpr bool reading = true;
  void u1(uint8_t& v) { v = r_.ui1(); }
  void u2(uint16_t& v) { v = r_.ui2(); }
  void i2(int16_t& v) { v = r_.i2(); }
  void i4(int32_t& v) { v = r_.i4(); }
  void u4(uint32_t& v) { v = r_.ui4(); }
  void u8(uint64_t& v) { v = r_.ui8(); }
  // A count of items of at least one byte each: more than the body has
  // left cannot be right.
  void count(int32_t& n) {
    n = r_.i4();
    if (n < 0 || static_cast<size_t>(n) > r_.left()) refuse();
  }
  void expr(Eval*& e) { e = msg_get_eval(r_); }
  void exprs(Eval**& v, int32_t n) {
    v = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; i++) v[i] = msg_get_eval(r_);
  }
  // Exactly n elements (null for 0), copied into curr_mem().
  template <class T>
  void block(T*& p, int32_t n) {
    uint32_t len = 0;
    void* d = r_.read_data(&len);
    if (static_cast<uint64_t>(len) != static_cast<uint64_t>(n) * sizeof(T)) refuse();
    p = static_cast<T*>(d);
  }
  void trans(RTransHead& h) { h = get_rtrans_head(r_); }
  // Exactly n items (null for 0), linked in block order, each with its
  // type's compare routine (237 for a type without one).
  void sort_items(CmpItem*& k, int32_t n) {
    uint32_t len = 0;
    auto* d = static_cast<const SortItemWire*>(r_.read_data(&len));
    if (n > SORT_ITEMS_MAX || static_cast<uint64_t>(len) != static_cast<uint64_t>(n) * sizeof(SortItemWire))
      refuse();
    k = linked_items(d, n);
  }
  // i32 n and the block of n keys, as sort_items.
  void sort_keys(CmpItem*& k, int32_t& n) {
    count(n);
    if (n > SORT_ITEMS_MAX) refuse();
    SortItemWire* p = nullptr;
    block(p, n);
    k = linked_items(p, n);
  }
  void groups(WindGrp*& g, int32_t n) {
    g = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; i++) msg_get_wingrp(r_, g[i]);
  }
  void plan(Scan*& s) {
    uint8_t has = r_.ui1();
    if (has > 1) refuse();
    s = has ? msg_get_plan(r_) : nullptr;
  }
  void input(Scan*& in, bool) {
    uint8_t how = r_.ui1();
    in = nullptr;
    if (how == 1) {
      int16_t idx = r_.i2();
      if (idx < 0 || idx >= SHIP_MAX) refuse();
      ship_ref(idx, reinterpret_cast<void**>(&in));
    } else if (how == 2) {
      in = msg_get_plan(r_);
    } else if (how != 0) {
      refuse();
    }
  }

 private:
  BodyReader& r_;
  bool multi_;
};

// ---- The layouts

// The common head up to the route count (32 bytes single-node, 31
// multi-node: no processing unit, each node takes its elements' own).
template <class Io>
void head_fields(Io& io, EjeArgs& a) {
  io.u2(a.pe_node);
  io.u1(a.pe_unit);
  uint8_t spare = 0;
  io.u1(spare);
  io.u8(a.tid);
  io.u2(a.step);
  io.u2(a.aim_step);
  if (!io.multi()) io.u1(a.lpu);
  io.u1(a.input_no);
  io.i2(a.charset_id);
  int32_t mode = a.eje_mode;
  io.i4(mode);
  a.eje_mode = static_cast<uint8_t>(mode);
  io.i4(a.start);
  io.i4(a.count);
}

template <class Io>
void head_exprs(Io& io, EjeArgs& a) {
  io.count(a.route_num);
  if (Io::reading && a.route_num == 0) a.routes = nullptr;
  else io.exprs(a.routes, a.route_num);
  io.count(a.target_num);
  io.exprs(a.targets, a.target_num);
  io.expr(a.filter);
}

// Key of the host of a chain.
struct ChainHost {
  uint64_t tid = 0;
  uint16_t step = 0;
  uint8_t unit = 0;
};
template <class Io>
void chain_host(Io& io, ChainHost& h) {
  io.u8(h.tid);
  io.u2(h.step);
  io.u1(h.unit);
}

// The single-node form carries the transaction among the fields, the
// multi-node form at offset 0.
template <class Io>
void field_trans(Io& io, EjeReq& q) {
  if (!io.multi()) io.trans(q.trans);
}

template <class Io>
void grouping_sets(Io& io, EjeReq& q) {
  io.count(q.chain_num);
  if (Io::reading)
    q.chains = static_cast<GroupingCore*>(
        mc_alloc0(curr_mem(), sizeof(GroupingCore) * static_cast<size_t>(q.chain_num > 0 ? q.chain_num : 1)));
  for (int32_t i = 0; i < q.chain_num; i++) {
    GroupingCore& c = q.chains[i];
    io.count(c.sort_key_num);
    io.block(c.sort_keys, c.sort_key_num);
    io.count(c.level_num);
    io.block(c.prefix, c.level_num);
  }
}

// Sort grouping: the keys, the aggregate numbers and DISTINCT flags, the
// producers. Nested loop: the join condition, the join type, the producers
// of the inner (input 2) and the outer rows (input 1). Set operation: the
// operation, the ALL flag, the producers of the left and the right rows,
// and whether those route by the rows' hash (one instance of an
// operation that cannot spread is sent the rows unhashed).
template <class Io>
void order_fields(Io& io, EjeReq& q) {
  switch (q.kind) {
    case EK_SORTGRP:
      io.count(q.key_num);
      io.count(q.aggr_num);
      io.sort_items(q.sort_keys, q.key_num);
      io.block(q.aggr_nos, q.aggr_num);
      io.block(q.distinct, q.aggr_num);
      io.i4(q.producers);
      break;
    case EK_NESTJOIN:
      io.expr(q.cond);
      io.i4(q.join_type);
      io.i4(q.producers2);
      io.i4(q.producers);
      break;
    case EK_SETOPER:
      io.i4(q.set_op);
      io.u1(q.all);
      io.i4(q.producers);
      io.i4(q.producers2);
      io.u1(q.hashed);
      break;
    default: refuse();
  }
}

// The hierarchy's key pairs, the PRIOR side and the plain side of each
// pair in turn.
template <class Io>
void pairs(Io& io, EjeReq& q) {
  if (Io::reading) {
    size_t bytes = sizeof(Eval*) * static_cast<size_t>(q.pair_num > 0 ? q.pair_num : 1);
    q.prior_keys = static_cast<Eval**>(mc_alloc0(curr_mem(), bytes));
    q.plain_keys = static_cast<Eval**>(mc_alloc0(curr_mem(), bytes));
  }
  for (int32_t i = 0; i < q.pair_num; i++) {
    io.expr(q.prior_keys[i]);
    io.expr(q.plain_keys[i]);
  }
}

template <class Io>
void kind_fields(Io& io, EjeReq& q, const EjeArgs& a) {
  switch (q.kind) {
    case EK_FILT:
      field_trans(io, q);
      io.i4(q.producers);
      break;
    case EK_HASHGRP:
      io.count(q.key_num);
      io.count(q.aggr_num);
      io.block(q.aggr_nos, q.aggr_num);
      io.i4(q.producers);
      io.u4(q.buckets);
      io.i4(q.phase);
      break;
    case EK_GRPING:
      io.count(q.key_num);
      io.count(q.aggr_num);
      io.block(q.key_types, q.key_num);
      io.block(q.aggr_nos, q.aggr_num);
      grouping_sets(io, q);
      io.u4(q.buckets);
      io.i4(q.producers);
      break;
    case EK_AGGR:
      io.block(q.aggr_nos, a.target_num);
      io.block(q.distinct, a.target_num);
      io.i4(q.producers);
      io.i4(q.phase);
      break;
    case EK_DISTINCT:
      io.i4(q.producers);
      io.u4(q.buckets);
      break;
    case EK_HASHJOIN:
      io.expr(q.cond);
      io.count(q.key_num);
      io.exprs(q.keys2, q.key_num);
      io.exprs(q.keys1, q.key_num);
      io.i4(q.join_type);
      io.i4(q.producers2);
      io.i4(q.producers);
      break;
    case EK_HASHLINK:
      io.expr(q.cond);
      io.i4(q.link_kind);
      io.i4(q.cmp_op);
      io.count(q.left_num);
      io.exprs(q.left, q.left_num);
      if (q.left_num != 0) {
        io.block(q.cols, q.left_num);
        io.block(q.types, q.left_num);
      }
      io.count(q.hkey_num);
      io.exprs(q.hkeys, q.hkey_num);
      io.i4(q.res_a);
      io.i4(q.res_b);
      io.i4(q.producers);
      io.i4(q.producers2);
      io.i4(q.build);
      break;
    case EK_IDXJOIN:
      field_trans(io, q);
      io.count(q.idx_key_num);
      io.exprs(q.idx_keys, q.idx_key_num);
      io.count(q.hash_num);
      if (q.hash_num > 0) {
        io.exprs(q.outer_hash, q.hash_num);
        io.exprs(q.inner_hash, q.hash_num);
      }
      io.expr(q.cond);
      io.i4(q.join_type);
      io.i4(q.producers);
      break;
    case EK_IDXLINK:
      field_trans(io, q);
      io.i4(q.link_kind);
      io.i4(q.cmp_op);
      io.plan(q.op);
      io.count(q.idx_key_num);
      io.exprs(q.idx_keys, q.idx_key_num);
      io.count(q.left_num);
      io.exprs(q.left, q.left_num);
      if (q.left_num != 0) {
        io.block(q.cols, q.left_num);
        io.block(q.types, q.left_num);
      }
      io.count(q.hkey_num);
      io.exprs(q.hkeys, q.hkey_num);
      io.i4(q.link_option);
      io.i4(q.producers);
      io.i4(q.drive);
      break;
    case EK_SORTGRP:
    case EK_NESTJOIN:
    case EK_SETOPER: order_fields(io, q); break;
    case EK_ORDER:
      io.sort_keys(q.sort_keys, q.key_num);
      io.u1(q.distinct_rows);
      io.u1(q.sort_option);
      io.i4(q.row_limit);
      io.i4(q.producers);
      break;
    case EK_WINDOW:
      io.count(q.base_num);
      io.exprs(q.base, q.base_num);
      io.count(q.grp_num);
      io.groups(q.grps, q.grp_num);
      io.i4(q.producers);
      break;
    case EK_LTREE:
      io.count(q.kept_num);
      io.exprs(q.kept, q.kept_num);
      io.count(q.pair_num);
      pairs(io, q);
      io.expr(q.connect_by);
      io.expr(q.start_with);
      io.expr(q.keep_cond);
      io.u1(q.nocycle);
      io.i4(q.producers);
      break;
    case EK_SUBQRY:
      io.expr(q.stop_cond);
      io.i4(q.producers);
      break;
    case EK_WITHREF:
      io.u2(q.with_step);
      break;
    // The second condition, the transaction, the index, the producers of
    // the row positions.
    case EK_BTSCAN:
      io.expr(q.cond);
      field_trans(io, q);
      io.i4(q.db_id);
      io.i4(q.table_id);
      io.i4(q.index_id);
      io.i4(q.producers);
      break;
    case EK_KIND_NUM: refuse();
  }
}

// After the kind's fields: what an ejector that runs a copy of a planned
// operator needs of the plan.
template <class Io>
void plan_part(Io& io, EjeReq& q, bool input_inside) {
  if (!kind_codes[q.kind].trans) io.trans(q.trans);
  if (q.kind != EK_IDXJOIN && q.kind != EK_IDXLINK) io.plan(q.op);
  io.input(q.input, input_inside);
  io.i4(q.store_num);
  if (q.store_num < -1) refuse();
  if (q.store_num >= 0) {
    io.u2(q.store_node);
    io.block(q.stores, q.store_num);
  }
  if (q.kind == EK_GRPING) io.i4(q.phase);
}

// Runs write over a scratch body that is thrown away: the operators it
// writes keep the ship indices they took.
void take_ship_indices(char*, const std::function<void(BodyWriter&)>& write) {
  static auto heap_alloc = [](uint32_t size) {
    auto* b = static_cast<MsgBuff*>(calloc(1, sizeof(MsgBuff) + size));
    if (!b) raise_mem_err(err::MEM_ALLOC);
    b->cap = size;
    return b;
  };
  auto free_chain = [](MsgBuff* b) {
    while (b) {
      MsgBuff* n = b->next_frag;
      free(b);
      b = n;
    }
  };
  BodyWriter scratch(heap_alloc(CALL_HEAD_SIZE + 60000), 60000, +heap_alloc);
  try {
    write(scratch);
  } catch (...) {
    free_chain(scratch.finish());
    throw;
  }
  free_chain(scratch.finish());
}

MsgBuff* alloc_body_buff(uint32_t) {
  MsgBuff* b = clu_alloc_buff(static_cast<uint32_t>(CALL_HEAD_SIZE + clu_cfg.msg_data_size));
  if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return b;
}

}  // namespace

int16_t eje_rfc_code(EjeKind k) { return kind_codes[k].rfc; }
int16_t eje_rmc_code(EjeKind k) { return kind_codes[k].rmc; }

void put_eje_req(char* ws, BodyWriter& w, const EjeArgs& args, const EjeReq& req, bool multi) {
  QV_ASSERT(req.kind < EK_KIND_NUM);
  EjeArgs a = args;
  EjeReq q = req;
  // The shipped operators take their ship indices first, in the order they
  // are written below, so that the expressions written before them can
  // name them.
  bool inside = false;
  take_ship_indices(ws, [&](BodyWriter& scratch) {
    if (q.op) msg_put_plan(ws, scratch, q.op);
    inside = q.input && ship_find(q.input) >= 0;
    if (q.input && !inside) msg_put_plan(ws, scratch, q.input);
  });
  ReqPut io(ws, w, multi);
  if (multi && kind_codes[q.kind].trans) io.trans(q.trans);
  if (!multi && q.kind == EK_IDXJOIN) io.plan(q.op);
  head_fields(io, a);
  if (multi && q.kind == EK_IDXJOIN) io.plan(q.op);
  head_exprs(io, a);
  kind_fields(io, q, a);
  plan_part(io, q, inside);
}

void get_eje_head(BodyReader& r, EjeKind kind, EjeArgs& a, EjeReq& q, bool multi) {
  if (kind >= EK_KIND_NUM) refuse();
  q.kind = kind;
  ReqGet io(r, multi);
  if (multi && kind_codes[kind].trans) io.trans(q.trans);
  if (!multi && kind == EK_IDXJOIN) io.plan(q.op);
  head_fields(io, a);
  if (a.eje_mode < 1 || a.eje_mode > 6 || a.start < 0 || a.count < 0 || a.count > 0xFFFF) refuse();
}

void get_eje_rest(BodyReader& r, EjeArgs& a, EjeReq& q, bool multi, bool serving) {
  ReqGet io(r, multi);
  if (multi && q.kind == EK_IDXJOIN) io.plan(q.op);
  head_exprs(io, a);
  kind_fields(io, q, a);
  // The index a fetching scan names must still be here before its scan is
  // read.
  if (serving && q.kind == EK_BTSCAN) check_idx_ids(q.db_id, q.table_id, q.index_id);
  plan_part(io, q, false);
}

// ---- Building the ejector a request names

namespace {

// The built-in aggregates of n numbers (578 for one that names none).
Aggre** aggrs_of(const int32_t* nos, int32_t n) {
  auto** v = static_cast<Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; i++) v[i] = get_aggregate(nos[i]);
  return v;
}

template <class T>
const T* op_as(const EjeReq& q, int32_t tag) {
  if (!q.op || q.op->node_tag != tag) refuse();
  return static_cast<const T*>(q.op);
}

// The sort grouping, nested-loop join and set operation a request names:
// its fields must agree with the shipped operator they run a copy of.
DataEj* make_order_ej(const EjeArgs& a, EjeReq& q, EjeLocal& l) {
  switch (q.kind) {
    case EK_SORTGRP: {
      const SortGroup* op = op_as<SortGroup>(q, ST_SORT_GROUP);
      if (q.key_num != op->key_num || q.aggr_num != op->aggr_num || a.target_num != q.key_num + q.aggr_num)
        refuse();
      for (int32_t i = 0; i < q.key_num; i++)
        if (q.sort_keys[i].column < 0 || q.sort_keys[i].column >= a.target_num) refuse();
      for (int32_t i = 0; i < q.aggr_num; i++)
        if (q.distinct[i] > 1) refuse();
      if (!l.input) l.input = op->child;
      return new SortGrpEj(a, q.key_num, q.aggr_num, aggrs_of(q.aggr_nos, q.aggr_num),
                           reinterpret_cast<const bool*>(q.distinct), q.producers, l, op, q.sort_keys);
    }
    case EK_NESTJOIN:
      if (q.join_type != JT_INNER && q.join_type != JT_LEFT && q.join_type != JT_FULL) refuse();
      return new NestJoinEj(a, q.cond, static_cast<JType>(q.join_type), q.producers2, q.producers, l,
                            op_as<NestJoin>(q, ST_NEST_JOIN));
    case EK_SETOPER:
      if (q.set_op < SETOP_UNION || q.set_op > SETOP_EXCEPT || q.all > 1 || q.hashed > 1) refuse();
      return new SetOperEj(a, q.set_op, q.all != 0, q.producers, q.producers2, q.hashed != 0, l,
                           op_as<SetOper>(q, ST_SET_OPER));
    default: refuse();
  }
}

}  // namespace

void eje_check_types(const int32_t* types, int32_t n) { check_types(types, n); }

DataEj* make_requested_ej(const EjeArgs& a, EjeReq& q) {
  Thd* thd = curr_thd();
  EjeLocal l;
  l.wksp_size = thd ? thd->ws_counter : 0;
  l.input = q.input;
  l.store_num = q.store_num;
  l.stores = q.stores;
  l.store_node = q.store_node;
  if (q.store_num >= 0 && (!q.input || q.input->node_tag != ST_SEQ_SCAN)) refuse();
  if (q.left_num > 0 && q.types) check_types(q.types, q.left_num);
  DataEj* e = nullptr;
  switch (q.kind) {
    case EK_FILT:
      if (!q.input) refuse();
      e = new FilterEj(a, q.producers, l);
      break;
    case EK_AGGR: {
      if (a.target_num > 0 && !q.aggr_nos) refuse();
      const Aggr* op = op_as<Aggr>(q, ST_AGGR);
      if (!l.input) l.input = op->child;
      auto* dist = reinterpret_cast<const bool*>(q.distinct);
      if (q.distinct)
        for (int i = 0; i < a.target_num; i++)
          if (q.distinct[i] > 1) refuse();
      e = new AggrEj(a, aggrs_of(q.aggr_nos, a.target_num), dist, q.producers, q.phase, l, op);
      break;
    }
    case EK_HASHGRP:
      e = new HashGrpEj(a, q.key_num, q.aggr_num, aggrs_of(q.aggr_nos, q.aggr_num), q.producers, q.buckets, q.phase,
                        l, op_as<HashGroup>(q, ST_HASH_GROUP));
      break;
    case EK_GRPING: {
      check_types(q.key_types, q.key_num);
      if (q.key_num > HASH_GROUPING_KEYS_MAX) refuse();
      check_grouping_chains(q.chains, q.chain_num, q.key_num);
      // HashGrouping shares HashGroup's tag: only its own class will do.
      const auto* op = dynamic_cast<const HashGrouping*>(q.op);
      if (!op) refuse();
      e = new GroupingEj(a, q.key_num, q.aggr_num, aggrs_of(q.aggr_nos, q.aggr_num), q.producers, q.chain_num,
                         q.chains, q.buckets, q.phase, l, op);
      break;
    }
    case EK_DISTINCT:
      e = new DistinctEj(a, q.producers, q.buckets, l, op_as<Distinct>(q, ST_DISTINCT));
      break;
    case EK_HASHJOIN:
      if (q.join_type < JT_INNER || q.join_type > JT_RIGHT) refuse();
      // The keys of input 1 first, as the constructor takes them.
      e = new HashJoinEj(a, q.key_num, q.keys1, q.keys2, q.cond, static_cast<JType>(q.join_type), q.producers2,
                         q.producers, l, op_as<HashJoin>(q, ST_HASH_JOIN));
      break;
    case EK_HASHLINK: {
      const HashLink* op = op_as<HashLink>(q, ST_HASH_LINK);
      if (!op->inner || op->inner->node_tag != ST_SUB_QRY) refuse();
      e = new HashLinkEj(a, q.producers, q.producers2, q.build, l, op);
      break;
    }
    case EK_IDXJOIN:
      if (q.join_type < JT_INNER || q.join_type > JT_RIGHT) refuse();
      e = new IdxJoinEj(a, q.idx_key_num, q.idx_keys, q.hash_num, q.inner_hash, q.cond,
                        static_cast<JType>(q.join_type), q.producers, l, op_as<IndexJoin>(q, ST_IDX_JOIN));
      break;
    case EK_IDXLINK: {
      const IndexLink* op = op_as<IndexLink>(q, ST_IDX_LINK);
      if (!q.drive && (!op->subquery || op->subquery->node_tag != ST_SUB_QRY || !op->outer ||
                       op->outer->node_tag != ST_BTIDX_SCAN))
        refuse();
      e = new IdxLinkEj(a, q.producers, q.drive, l, op);
      break;
    }
    case EK_SORTGRP:
    case EK_NESTJOIN:
    case EK_SETOPER: e = make_order_ej(a, q, l); break;
    case EK_ORDER:
      e = new OrderEj(a, q.producers, l, op_as<OrderBy>(q, ST_ORDER_BY));
      break;
    case EK_WINDOW:
      e = new WindowEj(a, q.producers, l, op_as<Window>(q, ST_WINDOW));
      break;
    case EK_LTREE:
      e = new LevelTreeEj(a, q.producers, l, op_as<LevelTree>(q, ST_LEVEL_TREE));
      break;
    case EK_SUBQRY:
      // Its ROWNUM counts the rows of the copy this ejector runs (bound as
      // the plan was read).
      e = new SubQryEj(a, q.producers, l, op_as<SubQry>(q, ST_SUB_QRY));
      break;
    case EK_WITHREF:
      e = new WithRefEj(a, q.with_step, l, op_as<WithRef>(q, ST_WITH_REF));
      break;
    case EK_BTSCAN: {
      // The shipped scan must be the index the fields name; the constructor
      // opens it (1126 for the table, 1127 for the index).
      const BtIdxScan* op = op_as<BtIdxScan>(q, ST_BTIDX_SCAN);
      if (q.cond || q.producers < 0 || q.producers > 0xFFFF || op->db_id != q.db_id || op->table_id != q.table_id ||
          op->index_id != q.index_id || !op->splits_by_rowpos())
        refuse();
      e = new IdxScanEj(a, l, op, q.producers);
      break;
    }
    case EK_KIND_NUM: refuse();
  }
  return e;
}

// ---- Clients

namespace {

// The caller's transaction as the requests carry it, with node entered as
// a participant; none outside an active transaction.
RTransHead caller_head(uint16_t node) {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  if (!t || !t->active || t->id == 0) return RTransHead{};
  if (node != my_node_id()) add_rtrans_stub(t, node);
  return rtrans_head_of(t);
}

// The distinct nodes of the range, in order of first appearance.
std::vector<uint16_t> range_nodes(int first, int count) {
  std::vector<uint16_t> nodes;
  for (int i = 0; i < count && EJE_PE_NUM > 0; i++) {
    uint16_t n = eje_pe(first + i).node;
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  }
  return nodes;
}

// The body bytes of a finished chain.
std::vector<unsigned char> chain_bytes(MsgBuff* chain) {
  std::vector<unsigned char> out;
  for (MsgBuff* b = chain; b; b = b->next_frag) {
    uint32_t held = std::min(b->msg()->length, b->cap);
    if (held > CALL_HEAD_SIZE) out.insert(out.end(), b->bytes() + CALL_HEAD_SIZE, b->bytes() + held);
  }
  return out;
}

// Every node must be alive (this one is): 1125 before anything is sent.
void check_alive(const std::vector<uint16_t>& nodes) {
  for (uint16_t n : nodes)
    if (n == 0 || (n != my_node_id() && !node_alive(n))) qv_raise(ERR_ERROR, err::NODE_FAILED);
}

// A multi-node body written once: every target gets all of it, over as
// many buffers as it takes.
std::vector<unsigned char> multi_body(const std::function<void(BodyWriter&)>& write) {
  BodyWriter w(alloc_body_buff(0), clu_cfg.msg_data_size, alloc_body_buff);
  auto free_chain = [](MsgBuff* chain) {
    for (MsgBuff* b = chain; b;) {
      MsgBuff* n = b->next_frag;
      b->next_frag = nullptr;
      clu_free_buff(b);
      b = n;
    }
  };
  try {
    write(w);
  } catch (...) {
    free_chain(w.finish());
    throw;
  }
  MsgBuff* chain = w.finish();
  std::vector<unsigned char> body = chain_bytes(chain);
  free_chain(chain);
  return body;
}

}  // namespace

void rfc_cre_ej(char* ws, PE pe, const EjeArgs& args, const EjeReq& req) {
  QV_ASSERT(eje_rfc_code(req.kind) != 0);  // a kind with a single-node form
  RfcCall c(pe.node, eje_rfc_code(req.kind));
  EjeArgs a = args;
  a.lpu = pe.lpu;
  EjeReq q = req;
  q.trans = caller_head(pe.node);
  {
    ShipScope ship;
    put_eje_req(ws, c.args(), a, q, false);
  }
  // Abandoned on a kill (a statement time-out), the call would leave an
  // ejector made after the run's cancellation running on its node, never
  // cancelled: the kill is met at the run's next wait instead.
  c.wait_through_kills();
  c.call();
}

void rmc_cre_ej(char* ws, const EjeArgs& args, const EjeReq& req) {
  std::vector<uint16_t> nodes = range_nodes(args.start, args.count);
  rmc_cre_ej_on(ws, nodes.data(), static_cast<int>(nodes.size()), args, req);
}

void rmc_cre_ej_on(char* ws, const uint16_t* targets, int n, const EjeArgs& args, const EjeReq& req) {
  std::vector<uint16_t> nodes(targets, targets + n);
  check_alive(nodes);
  EjeReq q = req;
  if (kind_codes[q.kind].trans) {
    Thd* thd = curr_thd();
    TransCtl* t = thd ? thd->curr_trans : nullptr;
    if (t && t->active && t->id != 0) {
      for (uint16_t m : nodes)
        if (m != my_node_id()) add_rtrans_stub(t, m);
      q.trans = rtrans_head_of(t);
    }
  }
  std::vector<unsigned char> body = multi_body([&](BodyWriter& w) {
    ShipScope ship;
    put_eje_req(ws, w, args, q, true);
  });
  rmc_call(eje_rmc_code(q.kind), nodes.data(), static_cast<int>(nodes.size()), RMC_ALL_ALIVE, body.data(),
           static_cast<int>(body.size()), nullptr, 0, 0);
}

void rfc_cre_subqry_chain(char* ws, PE host, uint16_t host_step, const EjeArgs& args) {
  RfcCall c(host.node, RFC_CRE_SUBQRY_CHAIN);
  EjeArgs a = args;
  ChainHost key{a.tid, host_step, host.lpu};
  ReqPut io(ws, c.args(), false);
  ShipScope ship;
  chain_host(io, key);
  a.lpu = host.lpu;
  head_fields(io, a);
  head_exprs(io, a);
  c.call();
}

// ---- The WITH items

namespace {

// Body of the creation of WITH-query ejectors. The plan travels last, its
// operators' ship indices taken before the columns that name its row.
struct WithQryReq {
  int32_t first = 0, count = 0;
  uint64_t tid = 0;
  uint16_t step = 0;
  int32_t col_num = 0;
  Eval** cols = nullptr;
  int32_t producers = 0;
  Scan* plan = nullptr;
};

// Up to the columns: what every element's ejector of a node shares.
template <class Io>
void with_qry_head(Io& io, WithQryReq& q) {
  io.i4(q.first);
  io.i4(q.count);
  io.u8(q.tid);
  io.u2(q.step);
}
// Read again for each element: its own copy of every tree.
template <class Io>
void with_qry_rest(Io& io, WithQryReq& q) {
  io.count(q.col_num);
  io.exprs(q.cols, q.col_num);
  io.i4(q.producers);
  io.plan(q.plan);
}

// Prepare and drop.
struct WithKey {
  uint64_t tid = 0;
  uint16_t step = 0;
  int32_t first = 0, count = 0;
};
template <class Io>
void with_key(Io& io, WithKey& k) {
  io.u8(k.tid);
  io.u2(k.step);
  io.i4(k.first);
  io.i4(k.count);
}

void check_range(int32_t first, int32_t count) {
  if (first < 0 || count < 0 || count > 0xFFFF) refuse();
}

int plain_answer(unsigned char* out, int cap) {
  int n = std::min(cap, 8);
  memset(out, 0, static_cast<size_t>(n));
  return n;
}

// A run's WITH items are its home node's to make, fill and drop.
void check_run_of(uint64_t tid, uint16_t src) {
  if ((tid >> 48) != src) refuse();
}

int serve_cre_with_qry(uint16_t src, const unsigned char* body, int len, unsigned char* out, int cap) {
  BodyReader r(body, static_cast<size_t>(len));
  WithQryReq q;
  {
    ReqGet io(r, true);
    with_qry_head(io, q);
  }
  check_range(q.first, q.count);
  check_run_of(q.tid, src);
  size_t rest = r.pos();
  uint16_t me = my_node_id();
  for (int i = 0; i < q.count && EJE_PE_NUM > 0; i++) {
    const PeItem& p = eje_pe(q.first + i);
    if (p.node != me) continue;
    eje_create_served([&]() -> DataEj* {
      WithQryReq x = q;
      {
        BodyReader ri(body + rest, static_cast<size_t>(len) - rest);
        ReqGet io(ri, true);
        ShipScope ship;
        with_qry_rest(io, x);
        ship_finish_read();
      }
      if (!x.plan) refuse();
      EjeArgs a;
      a.tid = x.tid;
      a.step = x.step;
      a.lpu = static_cast<uint8_t>(p.unit);
      a.eje_mode = 0;  // no outputs
      EjeLocal l;
      l.wksp_size = curr_thd()->ws_counter;
      l.input = x.plan;
      return new WithQryEj(a, x.producers, l, x.col_num, x.cols);
    });
  }
  return plain_answer(out, cap);
}

template <void (*Fn)(int, int, uint64_t, uint16_t)>
int serve_with_key(uint16_t src, const unsigned char* body, int len, unsigned char* out, int cap) {
  BodyReader r(body, static_cast<size_t>(len));
  WithKey k;
  ReqGet io(r, true);
  with_key(io, k);
  check_range(k.first, k.count);
  check_run_of(k.tid, src);
  Fn(k.first, k.count, k.tid, k.step);
  return plain_answer(out, cap);
}

void with_key_call(int16_t code, const uint16_t* targets, int n, int first, int count, uint64_t tid,
                   uint16_t step) {
  std::vector<uint16_t> nodes(targets, targets + n);
  check_alive(nodes);
  WithKey k{tid, step, first, count};
  std::vector<unsigned char> body = multi_body([&](BodyWriter& w) {
    ReqPut io(nullptr, w, true);
    with_key(io, k);
  });
  rmc_call(code, nodes.data(), n, RMC_ALL_ALIVE, body.data(), static_cast<int>(body.size()), nullptr, 0, 0);
}

}  // namespace

void rmc_cre_with_qry_ej(char* ws, const uint16_t* targets, int n, int first, int count, uint64_t tid,
                         uint16_t step, int col_num, Eval** cols, int producers, Scan* plan) {
  std::vector<uint16_t> nodes(targets, targets + n);
  check_alive(nodes);
  QV_ASSERT(plan);
  WithQryReq q{first, count, tid, step, col_num, cols, producers, plan};
  std::vector<unsigned char> body = multi_body([&](BodyWriter& w) {
    ShipScope ship;
    take_ship_indices(ws, [&](BodyWriter& scratch) { msg_put_plan(ws, scratch, plan); });
    ReqPut io(ws, w, true);
    with_qry_head(io, q);
    with_qry_rest(io, q);
  });
  rmc_call(RMC_CRE_WITH_QRY_EJ, nodes.data(), n, RMC_ALL_ALIVE, body.data(), static_cast<int>(body.size()), nullptr,
           0, 0);
}

void rmc_prepare_with_qry_ej(const uint16_t* nodes, int n, int first, int count, uint64_t tid, uint16_t step) {
  with_key_call(RMC_PREPARE_WITH_QRY_EJ, nodes, n, first, count, tid, step);
}

void rmc_clean_with_qry_ej(const uint16_t* nodes, int n, int first, int count, uint64_t tid, uint16_t step) {
  with_key_call(RMC_CLEAN_WITH_QRY_EJ, nodes, n, first, count, tid, step);
}

void rmc_cancel_ejector(const uint16_t* cands, int n, uint64_t tid, uint64_t receipt, uint16_t* counts) {
  for (int i = 0; i < n; i++) counts[i] = 0;
  // The answers land by target position: the alive nodes only, so that the
  // positions are the list's.
  std::vector<uint16_t> nodes;
  std::vector<int> at;
  for (int i = 0; i < n; i++)
    if (cands[i] != 0 && (cands[i] == my_node_id() || node_alive(cands[i]))) {
      nodes.push_back(cands[i]);
      at.push_back(i);
    }
  if (nodes.empty()) return;
  unsigned char body[16];
  memcpy(body, &tid, 8);
  memcpy(body + 8, &receipt, 8);
  std::vector<unsigned char> res(nodes.size() * 8, 0);
  // A failed or dead target leaves its answer 0: a cancel is best effort.
  try {
    rmc_call(RMC_CANCEL_EJECTOR, nodes.data(), static_cast<int>(nodes.size()), RMC_ALIVE_ONLY, body, sizeof body,
             res.data(), 8, 8);
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) throw;
  }
  for (size_t k = 0; k < nodes.size(); k++) memcpy(&counts[at[k]], &res[k * 8], 2);
}

// ---- Servers

namespace {

// The transaction a request names must be its sender's (or none).
void check_sender_trans(const RTransHead& h, uint16_t src) {
  if (h.trans_id != 0 && h.node != src) refuse();
}

void set_trans(DataEj* e, const RTransHead& h) {
  if (h.trans_id == 0) return;
  e->home_node = static_cast<int16_t>(h.node);
  e->trans.root_id = h.trans_id;
  e->trans.word2 = h.outer_id;
  e->trans.h1 = h.sp_num;
  e->trans.i1 = h.cmd_no;
  e->trans.h2 = h.iso_level;
  e->trans.b1 = h.read_only;
  e->trans.b2 = h.cmd_read_only;
}

// One ejector: read in a memory context of its own (read builds the
// arguments there), constructed, registered.
template <class Read>
void serve_one(Read read) {
  eje_create_served([&] {
    EjeArgs a;
    EjeReq q;
    {
      ShipScope ship;
      read(a, q);
      ship_finish_read();
    }
    DataEj* e = make_requested_ej(a, q);
    set_trans(e, q.trans);
    return e;
  });
}

template <EjeKind K>
void serve_rfc(uint16_t src, BodyReader& in, BodyWriter&) {
  serve_one([&](EjeArgs& a, EjeReq& q) {
    get_eje_head(in, K, a, q, false);
    get_eje_rest(in, a, q, false, true);
    check_sender_trans(q.trans, src);
  });
}

template <EjeKind K>
int serve_rmc(uint16_t src, const unsigned char* body, int len, unsigned char* out, int cap) {
  BodyReader r(body, static_cast<size_t>(len));
  EjeArgs a;
  EjeReq q;
  get_eje_head(r, K, a, q, true);
  check_sender_trans(q.trans, src);
  size_t rest = r.pos();
  uint16_t me = my_node_id();
  for (int i = 0; i < a.count && EJE_PE_NUM > 0; i++) {
    const PeItem& p = eje_pe(a.start + i);
    if (p.node != me) continue;
    // Each ejector reads the rest again: its own copy of every tree.
    serve_one([&](EjeArgs& x, EjeReq& y) {
      x = a;
      x.lpu = static_cast<uint8_t>(p.unit);
      y = q;
      BodyReader ri(body + rest, static_cast<size_t>(len) - rest);
      get_eje_rest(ri, x, y, true, true);
    });
  }
  int n = std::min(cap, 8);
  memset(out, 0, static_cast<size_t>(n));
  return n;
}

int serve_cancel(uint16_t src, const unsigned char* body, int len, unsigned char* out, int cap) {
  BodyReader r(body, static_cast<size_t>(len));
  uint64_t tid = r.ui8();
  uint64_t receipt = r.ui8();
  int n = on_cancel_ejector(tid, src, receipt);
  uint16_t count = static_cast<uint16_t>(std::min(n, 0xFFFF));
  int m = std::min(cap, 8);
  memset(out, 0, static_cast<size_t>(m));
  memcpy(out, &count, 2);
  return m;
}

// ---- Subquery chains

constexpr uint32_t EJE_TAG_CHAINED = 873;

// Builds the chained ejector the rest of the body describes, in the host's
// memory, and puts it in the host's chain (replacing one there). Only a
// host of the sender's own run takes a chain.
void attach_chain(uint16_t src, const ChainHost& key, BodyReader& r, bool multi) {
  DataEj* host = get_data_ej(key.tid, key.step, key.unit);
  if (!host || (key.tid >> 48) != src) {
    if (g_debug_print) {
      printf("Error(1155),tid:%lld, step:%d, lpu:%d\r\n", static_cast<long long>(key.tid), key.step, key.unit);
      fflush(stdout);
    }
    qv_raise(ERR_ERROR, err::EJE_CHAIN_FAILED);
  }
  auto* mem = static_cast<MemCtx*>(host->mem_ctx);
  if (!mem) refuse();
  DataEj* c = nullptr;
  {
    CurrMemScope scope(mem);
    EjeArgs a;
    ReqGet io(r, multi);
    ShipScope ship;
    head_fields(io, a);
    if (a.eje_mode < 1 || a.eje_mode > 6 || a.start < 0 || a.count < 0 || a.count > 0xFFFF) refuse();
    head_exprs(io, a);
    ship_finish_read();
    if (r.left() != 0) refuse();
    a.lpu = key.unit;
    c = new DataEj(a, EJE_TAG_SUB_QRY, 0, 0);
  }
  c->fired = 1;
  c->tag = EJE_TAG_CHAINED;
  DataEj* old = nullptr;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(host));
    old = host->chain;
    host->chain = c;
  }
  if (old) {
    unreg_ejector(old);
    delete old;
  }
}

void serve_chain_rfc(uint16_t src, BodyReader& in, BodyWriter&) {
  ChainHost key;
  ReqGet io(in, false);
  chain_host(io, key);
  attach_chain(src, key, in, false);
}

// Several hosts: one request per host, the host's unit in place of the
// head's processing unit.
int serve_chain_rmc(uint16_t src, const unsigned char* body, int len, unsigned char* out, int cap) {
  BodyReader r(body, static_cast<size_t>(len));
  ChainHost key;
  key.step = r.ui2();
  key.unit = r.ui1();
  // The host's run is the chained ejector's: the head's tid.
  if (r.left() < 12) refuse();
  memcpy(&key.tid, body + r.pos() + 4, 8);
  attach_chain(src, key, r, true);
  int n = std::min(cap, 8);
  memset(out, 0, static_cast<size_t>(n));
  return n;
}

// ---- The sequential-scan pipe

// Most routes and targets of a scan ejector, and most stores of one request.
constexpr int32_t SEQ_EXPRS_MAX = 4096;
constexpr int32_t SEQ_STORES_MAX = 1 << 20;

void pipe_head(RpcPipe* p, EjeArgs& a) {
  using pipe_serve::send_val;
  send_val<uint16_t>(p, a.pe_node);
  send_val<uint8_t>(p, a.pe_unit);
  send_val<uint8_t>(p, 0);
  send_val<uint64_t>(p, a.tid);
  send_val<uint16_t>(p, a.step);
  send_val<uint16_t>(p, a.aim_step);
  send_val<uint8_t>(p, a.input_no);
  send_val<int16_t>(p, a.charset_id);
  send_val<int32_t>(p, a.eje_mode);
  send_val<int32_t>(p, a.start);
  send_val<int32_t>(p, a.count);
}

void read_pipe_head(RpcPipe* p, EjeArgs& a) {
  using pipe_serve::read_val;
  a.pe_node = read_val<uint16_t>(p);
  a.pe_unit = read_val<uint8_t>(p);
  (void)read_val<uint8_t>(p);
  a.tid = read_val<uint64_t>(p);
  a.step = read_val<uint16_t>(p);
  a.aim_step = read_val<uint16_t>(p);
  a.input_no = read_val<uint8_t>(p);
  a.charset_id = read_val<int16_t>(p);
  a.eje_mode = static_cast<uint8_t>(read_val<int32_t>(p));
  a.start = read_val<int32_t>(p);
  a.count = read_val<int32_t>(p);
  if (a.eje_mode < 1 || a.eje_mode > 6 || a.start < 0 || a.count < 0 || a.count > 0xFFFF) refuse();
}

int32_t read_bounded(RpcPipe* p, int32_t most) {
  auto n = pipe_serve::read_val<int32_t>(p);
  if (n < 0 || n > most) refuse();
  return n;
}

// The head, routes, targets and filter that every scan pipe begins with.
void put_pipe_trees(char* ws, RpcPipe* p, EjeArgs& a) {
  pipe_head(p, a);
  pipe_serve::send_val<int32_t>(p, a.route_num);
  for (int i = 0; i < a.route_num; i++) rpc_send_eval(ws, p, a.routes ? a.routes[i] : nullptr, false);
  pipe_serve::send_val<int32_t>(p, a.target_num);
  for (int i = 0; i < a.target_num; i++) rpc_send_eval(ws, p, a.targets[i], false);
  rpc_send_eval(ws, p, a.filter, false);
}

// Reads what put_pipe_trees wrote, the arrays in mem (the caller owns the
// ship table's scope).
void get_pipe_trees(RpcPipe* p, EjeArgs& a, MemCtx* mem) {
  read_pipe_head(p, a);
  a.route_num = read_bounded(p, SEQ_EXPRS_MAX);
  if (a.route_num > 0) {
    a.routes = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * static_cast<size_t>(a.route_num)));
    for (int i = 0; i < a.route_num; i++) a.routes[i] = rpc_read_eval(p);
  }
  a.target_num = read_bounded(p, SEQ_EXPRS_MAX);
  a.targets = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * static_cast<size_t>(a.target_num + 1)));
  for (int i = 0; i < a.target_num; i++) a.targets[i] = rpc_read_eval(p);
  a.filter = rpc_read_eval(p);
}

// The caller's transaction (pipe form), which must name a live node.
void read_caller_trans(RpcPipe* p, RTransHead& trans) {
  if (get_rtrans_pipe(p, trans) && (trans.node == 0 || (trans.node != my_node_id() && !node_alive(trans.node))))
    refuse();
}

void pipe_sink(void*, const void*, size_t) {}
void pipe_out(void* to, const void* bytes, size_t n) { rpc_send(static_cast<RpcPipe*>(to), bytes, n); }
void pipe_in(void* from, void* out, size_t n) { rpc_read(static_cast<RpcPipe*>(from), out, n); }

// What one request received, read in the request's memory.
struct SeqReq {
  EjeArgs a;
  RTransHead trans{};
  int32_t store_num = 0;
  uint32_t* stores = nullptr;
  SeqScan* op = nullptr;
};

// One ejector's copy of the request's trees and scan, in curr_mem().
DataEj* make_seqscan_copy(const SeqReq& r, int lpu, int from, int len) {
  MemCtx* mem = curr_mem();
  auto* op = static_cast<SeqScan*>(dup_plan(mem, r.op));
  DupMap map{r.op, op};
  EjeArgs x = r.a;
  x.lpu = static_cast<uint8_t>(lpu);
  if (x.route_num > 0) {
    x.routes = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * static_cast<size_t>(x.route_num)));
    for (int i = 0; i < x.route_num; i++) x.routes[i] = dup_eval(mem, r.a.routes[i], &map);
  }
  x.targets = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * static_cast<size_t>(x.target_num + 1)));
  for (int i = 0; i < x.target_num; i++) x.targets[i] = dup_eval(mem, r.a.targets[i], &map);
  x.filter = dup_eval(mem, r.a.filter, &map);
  EjeLocal l;
  l.wksp_size = curr_thd()->ws_counter;
  l.input = op;
  // The constructor copies the slice.
  DataEj* e = new SeqScanEj(x, len, r.stores + from, my_node_id(), l, op);
  set_trans(e, r.trans);
  return e;
}

void serve_seqscan(RpcPipe* p) {
  pipe_serve::ServeScope scope;
  SeqReq r;
  {
    ShipScope ship;
    get_pipe_trees(p, r.a, scope.mem());
    read_caller_trans(p, r.trans);
    r.store_num = read_bounded(p, SEQ_STORES_MAX);
    r.stores = static_cast<uint32_t*>(mc_alloc0(scope.mem(), sizeof(uint32_t) * static_cast<size_t>(r.store_num + 1)));
    if (r.store_num > 0) rpc_read(p, r.stores, sizeof(uint32_t) * static_cast<size_t>(r.store_num));
    curr_thd()->ws_counter = 0;
    WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
    Scan* op = wire_get_plan(in);
    if (!op || op->node_tag != ST_SEQ_SCAN) refuse();
    r.op = static_cast<SeqScan*>(op);
    ship_finish_read();
  }
  int n = r.store_num;
  int t = std::clamp(static_cast<int>(g_para_eje_seqscan_num), 1, std::max(n, 1));
  int per = n / t;
  for (int i = 0; i < t; i++) {
    int len = i < t - 1 ? per : n - per * (t - 1);
    eje_create_served([&] { return make_seqscan_copy(r, i, i * per, len); });
  }
  pipe_serve::send_val<uint32_t>(p, static_cast<uint32_t>(t));
}

// ---- The pipe of the virtual-table and file-table scans

// This node's scan of the table a request names, over the received trees.
Scan* named_source_scan(int32_t id, int32_t kind, const EjeArgs& a) {
  MemCtx* m = curr_mem();
  if (kind == VTSCAN_HEAP_FILE || kind == VTSCAN_TEXT_FILE) {
    Table* t = open_table(1, id, LOCK_NONE);
    uint8_t layout = kind == VTSCAN_HEAP_FILE ? FILE_LAYOUT_HEAP : FILE_LAYOUT_TEXT;
    if (!t || t->tab_kind != 2 || t->file_layout != layout) qv_raise(ERR_ERROR, err::TAB_INVALID);
    auto* f = static_cast<FileTable*>(t);
    if (kind == VTSCAN_HEAP_FILE) return new_scan<HeapScan>(m, f, a.targets, a.target_num, a.filter, a.step, 0);
    return new_scan<TextScan>(m, f, a.targets, a.target_num, a.filter, a.step, 0);
  }
  if (kind != VTSCAN_VTAB) refuse();
  if (!vtab_id_known(id)) qv_raise(ERR_ERROR, err::TAB_INVALID);
  auto* v = new_scan<VTScan>(m, nullptr, a.targets, a.target_num, a.filter, a.step, 0);
  v->db_id = 1;
  v->table_id = id;
  v->here_only = 1;
  return v;
}

void serve_vtscan(RpcPipe* p) {
  eje_create_served([&]() -> DataEj* {
    EjeArgs a;
    ShipScope ship;
    get_pipe_trees(p, a, curr_mem());
    auto id = pipe_serve::read_val<int32_t>(p);
    auto kind = pipe_serve::read_val<int32_t>(p);
    Scan* s = named_source_scan(id, kind, a);
    ship_register(0, s);
    ship_finish_read();
    // The scan applies the filter.
    a.filter = nullptr;
    a.lpu = 0;
    EjeLocal l;
    l.input = s;
    return new_source_ej(a, l, s);
  });
  pipe_serve::send_val<uint32_t>(p, 1);
}

// ---- The pipes of the index-organised table scans

void serve_iotscan(RpcPipe* p, int32_t tag) {
  pipe_serve::ServeScope scope;
  eje_create_served([&]() -> DataEj* {
    EjeArgs a;
    RTransHead trans{};
    EjeLocal l;
    Scan* op = nullptr;
    {
      ShipScope ship;
      get_pipe_trees(p, a, curr_mem());
      read_caller_trans(p, trans);
      l.store_num = read_bounded(p, SEQ_STORES_MAX);
      if (l.store_num == 0) refuse();
      auto* stores = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(l.store_num)));
      rpc_read(p, stores, sizeof(uint32_t) * static_cast<size_t>(l.store_num));
      l.stores = stores;
      l.store_node = my_node_id();
      curr_thd()->ws_counter = 0;
      WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
      op = wire_get_plan(in);
      if (!op || op->node_tag != tag) refuse();
      ship_finish_read();
    }
    a.lpu = 0;
    l.wksp_size = curr_thd()->ws_counter;
    l.input = op;
    DataEj* e = new_source_ej(a, l, op);
    set_trans(e, trans);
    return e;
  });
  pipe_serve::send_val<uint8_t>(p, 1);
}

void serve_iotiscan(RpcPipe* p) { serve_iotscan(p, ST_IOT_IDX_SCAN); }
void serve_iotsscan(RpcPipe* p) { serve_iotscan(p, ST_IOT_SEQ_SCAN); }

// ---- The pipes of the index scans

struct IdxIds {
  int32_t db = 0, table = 0, index = 0;
};

void put_idx_ids(RpcPipe* p, const BtIdxScan* s) {
  pipe_serve::send_val<int32_t>(p, s->db_id);
  pipe_serve::send_val<int32_t>(p, s->table_id);
  pipe_serve::send_val<int32_t>(p, s->index_id);
}

// 1126 or 1127 when the table or index is no longer here.
IdxIds read_idx_ids(RpcPipe* p) {
  IdxIds x;
  x.db = pipe_serve::read_val<int32_t>(p);
  x.table = pipe_serve::read_val<int32_t>(p);
  x.index = pipe_serve::read_val<int32_t>(p);
  check_idx_ids(x.db, x.table, x.index);
  return x;
}

// The ids, then the shipped scan: a scan of the named index that locks no
// row (split: one that splits by row positions).
BtIdxScan* read_idx_scan(RpcPipe* p, bool split) {
  IdxIds x = read_idx_ids(p);
  curr_thd()->ws_counter = 0;
  WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
  Scan* op = wire_get_plan(in);
  if (!op || op->node_tag != ST_BTIDX_SCAN) refuse();
  auto* b = static_cast<BtIdxScan*>(op);
  if (b->db_id != x.db || b->table_id != x.table || b->index_id != x.index || b->lock_rows || b->read_current ||
      (split && !b->splits_by_rowpos()))
    refuse();
  return b;
}

// The plan an ejector over the received scan evaluates (unit 0).
EjeLocal served_local(EjeArgs& a, BtIdxScan* op) {
  a.lpu = 0;
  EjeLocal l;
  l.wksp_size = curr_thd()->ws_counter;
  l.input = op;
  return l;
}

void serve_bt_rpos(RpcPipe* p) {
  pipe_serve::ServeScope scope;
  eje_create_served([&]() -> DataEj* {
    EjeArgs a;
    int32_t n = 0;
    uint32_t* stores = nullptr;
    BtIdxScan* op = nullptr;
    {
      ShipScope ship;
      get_pipe_trees(p, a, curr_mem());
      n = read_bounded(p, SEQ_STORES_MAX);
      if (n == 0) refuse();
      stores = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n)));
      rpc_read(p, stores, sizeof(uint32_t) * static_cast<size_t>(n));
      op = read_idx_scan(p, true);
      ship_finish_read();
    }
    return new BtRowposEj(a, n, stores, served_local(a, op), op);
  });
  pipe_serve::send_val<uint32_t>(p, 1);
}

void serve_idxscan(RpcPipe* p) {
  pipe_serve::ServeScope scope;
  eje_create_served([&]() -> DataEj* {
    EjeArgs a;
    RTransHead trans{};
    XVector1K<LPos> pos;
    BtIdxScan* op = nullptr;
    {
      ShipScope ship;
      get_pipe_trees(p, a, curr_mem());
      read_caller_trans(p, trans);
      int32_t n = read_bounded(p, IDX_POS_MAX);
      if (n == 0) refuse();
      uint16_t me = my_node_id();
      LPos buf[512];
      for (int32_t done = 0; done < n;) {
        int32_t k = std::min<int32_t>(n - done, 512);
        rpc_read(p, buf, sizeof(LPos) * static_cast<size_t>(k));
        for (int32_t i = 0; i < k; i++) {
          if (lpos_node(buf[i]) != me) refuse();
          pos.add(buf[i]);
        }
        done += k;
      }
      op = read_idx_scan(p, false);
      ship_finish_read();
    }
    DataEj* e = new IdxScanEj(a, served_local(a, op), op, pos);
    set_trans(e, trans);
    return e;
  });
  pipe_serve::send_val<uint8_t>(p, 1);
}

template <EjeKind K>
void set_kind() {
  set_rfc_handler(kind_codes[K].rfc, serve_rfc<K>);
  set_rmc_handler(kind_codes[K].rmc, serve_rmc<K>);
}

}  // namespace

void register_eje_reqs() {
  set_kind<EK_BTSCAN>();
  set_kind<EK_FILT>();
  set_kind<EK_HASHGRP>();
  set_kind<EK_GRPING>();
  set_kind<EK_AGGR>();
  set_kind<EK_DISTINCT>();
  set_kind<EK_HASHJOIN>();
  set_kind<EK_IDXJOIN>();
  set_kind<EK_HASHLINK>();
  set_kind<EK_IDXLINK>();
  set_kind<EK_SORTGRP>();
  set_kind<EK_NESTJOIN>();
  set_kind<EK_SETOPER>();
  set_kind<EK_ORDER>();
  set_kind<EK_WINDOW>();
  set_kind<EK_LTREE>();
  set_kind<EK_SUBQRY>();
  set_rmc_handler(kind_codes[EK_WITHREF].rmc, serve_rmc<EK_WITHREF>);
  set_rmc_handler(RMC_CANCEL_EJECTOR, serve_cancel);
  set_rfc_handler(RFC_CRE_SUBQRY_CHAIN, serve_chain_rfc);
  set_rmc_handler(RMC_CRE_SUBQRY_CHAIN, serve_chain_rmc);
  set_rmc_handler(RMC_CRE_WITH_QRY_EJ, serve_cre_with_qry);
  set_rmc_handler(RMC_PREPARE_WITH_QRY_EJ, serve_with_key<eje_prepare_with_here>);
  set_rmc_handler(RMC_CLEAN_WITH_QRY_EJ, serve_with_key<eje_clean_with_here>);
  set_rpc_service(RPC_CRE_SEQSCAN_EJ, serve_seqscan);
  set_rpc_service(RPC_CRE_VTSCAN_EJ, serve_vtscan);
  set_rpc_service(RPC_CRE_IOTISCAN_EJ, serve_iotiscan);
  set_rpc_service(RPC_CRE_IOTSSCAN_EJ, serve_iotsscan);
  set_rpc_service(RPC_CRE_BT_RPOS_EJ, serve_bt_rpos);
  set_rpc_service(RPC_CRE_IDXSCAN_EJ, serve_idxscan);
  register_isrc_req();
}

int rpc_cre_vtscan_ej(char* ws, uint16_t node, const EjeArgs& args, int32_t table_id, int32_t kind, Scan* op) {
  QV_ASSERT(op);
  EjeArgs a = args;
  pipe_serve::OpenPipe pipe(node, RPC_CRE_VTSCAN_EJ);
  RpcPipe* p = pipe.get();
  ShipScope ship;
  // The scan the server builds takes index 0, before the trees name it.
  ship_take(op);
  put_pipe_trees(ws, p, a);
  pipe_serve::send_val<int32_t>(p, table_id);
  pipe_serve::send_val<int32_t>(p, kind);
  rpc_flush(p);
  auto t = pipe_serve::read_val<uint32_t>(p);
  pipe.stop();
  if (t != 1) refuse();
  return 1;
}

namespace {

// The request of a scan pipe, sent and flushed: the scan takes its ship
// index before the trees that name its row; then the trees, the kind's
// part (tail) and the scan.
template <class Tail>
void put_scan_req(char* ws, RpcPipe* p, EjeArgs& a, Scan* op, Tail tail) {
  {
    WireOut scratch{WIRE_PIPE, false, ws, nullptr, pipe_sink, nullptr};
    wire_put_plan(scratch, op);
  }
  put_pipe_trees(ws, p, a);
  tail();
  WireOut o{WIRE_PIPE, false, ws, nullptr, pipe_out, p};
  wire_put_plan(o, op);
  rpc_flush(p);
}

void put_stores(RpcPipe* p, const uint32_t* stores, int n) {
  pipe_serve::send_val<int32_t>(p, n);
  if (n > 0) rpc_send(p, stores, sizeof(uint32_t) * static_cast<size_t>(n));
}

// Over a node's stores: the caller's transaction and the store list.
void put_store_scan(char* ws, RpcPipe* p, uint16_t node, EjeArgs& a, const uint32_t* stores, int n, Scan* op) {
  put_scan_req(ws, p, a, op, [&] {
    put_rtrans_pipe(p, node, curr_thd()->curr_trans);
    put_stores(p, stores, n);
  });
}

}  // namespace

int rpc_cre_seqscan_ej(char* ws, uint16_t node, const EjeArgs& args, const uint32_t* stores, int n, SeqScan* op) {
  QV_ASSERT(op && n >= 0);
  EjeArgs a = args;
  pipe_serve::OpenPipe pipe(node, RPC_CRE_SEQSCAN_EJ);
  ShipScope ship;
  put_store_scan(ws, pipe.get(), node, a, stores, n, op);
  auto t = pipe_serve::read_val<uint32_t>(pipe.get());
  pipe.stop();
  if (t < 1 || t > 255) refuse();
  return static_cast<int>(t);
}

int rpc_cre_iotscan_ej(char* ws, uint16_t node, const EjeArgs& args, const uint32_t* stores, int n, IotScan* op) {
  QV_ASSERT(op && n > 0);
  EjeArgs a = args;
  uint16_t code = op->node_tag == ST_IOT_IDX_SCAN ? RPC_CRE_IOTISCAN_EJ : RPC_CRE_IOTSSCAN_EJ;
  pipe_serve::OpenPipe pipe(node, code);
  ShipScope ship;
  put_store_scan(ws, pipe.get(), node, a, stores, n, op);
  auto t = pipe_serve::read_val<uint8_t>(pipe.get());
  pipe.stop();
  if (t != 1) refuse();
  return 1;
}

int rpc_cre_bt_rpos_ej(char* ws, uint16_t node, const EjeArgs& args, const uint32_t* stores, int n, BtIdxScan* op) {
  QV_ASSERT(op && n > 0);
  EjeArgs a = args;
  pipe_serve::OpenPipe pipe(node, RPC_CRE_BT_RPOS_EJ);
  RpcPipe* p = pipe.get();
  ShipScope ship;
  put_scan_req(ws, p, a, op, [&] {
    put_stores(p, stores, n);
    put_idx_ids(p, op);
  });
  auto t = pipe_serve::read_val<uint32_t>(p);
  pipe.stop();
  if (t != 1) refuse();
  return 1;
}

void rpc_cre_idxscan_ej(char* ws, uint16_t node, const EjeArgs& args, const XVector1K<LPos>& pos, int from, int n,
                        BtIdxScan* op) {
  QV_ASSERT(op && n > 0 && n <= IDX_POS_MAX && from >= 0 && from + n <= pos.count);
  EjeArgs a = args;
  pipe_serve::OpenPipe pipe(node, RPC_CRE_IDXSCAN_EJ);
  RpcPipe* p = pipe.get();
  ShipScope ship;
  put_scan_req(ws, p, a, op, [&] {
    put_rtrans_pipe(p, node, curr_thd()->curr_trans);
    pipe_serve::send_val<int32_t>(p, n);
    // A page's positions lie together: one send per run within a page.
    constexpr int page = 1024;
    for (int i = from; i < from + n;) {
      int stop = std::min(from + n, (i / page + 1) * page);
      rpc_send(p, &pos[i], sizeof(LPos) * static_cast<size_t>(stop - i));
      i = stop;
    }
    put_idx_ids(p, op);
  });
  auto t = pipe_serve::read_val<uint8_t>(p);
  pipe.stop();
  if (t != 1) refuse();
}
