// The bodies of the ejector creation requests: the common head at its
// offsets in both forms, each kind's fields in their order, what the reader
// gets back, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eje_isrc.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_eval_wire.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "types/ttype.h"
#include "cluster/clu_plan_wire.h"
#include "storage/remote_call.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "tests/cluster/body_bytes.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "types/ttype.h"
#include "types/type_ids.h"

using wire_bytes::at;
using wire_bytes::Bytes;

namespace {

EjeArgs sample_args() {
  EjeArgs a;
  a.pe_node = 0x0203;
  a.pe_unit = 7;
  a.tid = 0x1122334455667788ull;
  a.step = 0x0A0B;
  a.aim_step = 0x0C0D;
  a.lpu = 5;
  a.input_no = 2;
  a.charset_id = 0x0123;
  a.eje_mode = 4;
  a.start = 0x01020304;
  a.count = 3;
  return a;
}

Bytes body(const EjeArgs& a, const EjeReq& q, bool multi) {
  return wire_bytes::body_of([&](BodyWriter& w) {
    ShipScope ship;
    put_eje_req(nullptr, w, a, q, multi);
  });
}

struct Back {
  EjeArgs a;
  EjeReq q;
};
Back read_back(const Bytes& b, EjeKind kind, bool multi) {
  Back r;
  BodyReader in(b.data(), b.size());
  ShipScope ship;
  get_eje_head(in, kind, r.a, r.q, multi);
  get_eje_rest(in, r.a, r.q, multi);
  ship_finish_read();
  EXPECT_EQ(in.left(), 0u);
  return r;
}

// Bytes of an empty route list, target list and null filter.
constexpr size_t kEmptyExprs = 4 + 4 + 2;

}  // namespace

TEST(EjeReqWire, TheCommonHeadLiesAtItsOffsetsInBothForms) {
  qvtest::ThdScope scope;
  EjeReq q;
  q.kind = EK_FILT;
  q.producers = 0x55;
  q.trans.trans_id = 0x99;
  q.trans.node = 0x0203;
  struct Form {
    bool multi;
    size_t base;  // where the head starts (the multi-node form: after the transaction)
    size_t input_no, cs, mode, first, count, routes;
  };
  for (const Form& f : {Form{false, 0, 17, 18, 20, 24, 28, 32}, Form{true, 28, 16, 17, 19, 23, 27, 31}}) {
    Bytes b = body(sample_args(), q, f.multi);
    SCOPED_TRACE(f.multi ? "multi-node" : "single-node");
    EXPECT_EQ(at<uint16_t>(b, f.base + 0), 0x0203);
    EXPECT_EQ(at<uint8_t>(b, f.base + 2), 7);
    EXPECT_EQ(at<uint8_t>(b, f.base + 3), 0);
    EXPECT_EQ(at<uint64_t>(b, f.base + 4), 0x1122334455667788ull);
    EXPECT_EQ(at<uint16_t>(b, f.base + 12), 0x0A0B);
    EXPECT_EQ(at<uint16_t>(b, f.base + 14), 0x0C0D);
    if (!f.multi) {
      EXPECT_EQ(at<uint8_t>(b, 16), 5);
    }
    EXPECT_EQ(at<uint8_t>(b, f.base + f.input_no), 2);
    EXPECT_EQ(at<int16_t>(b, f.base + f.cs), 0x0123);
    EXPECT_EQ(at<int32_t>(b, f.base + f.mode), 4);
    EXPECT_EQ(at<int32_t>(b, f.base + f.first), 0x01020304);
    EXPECT_EQ(at<int32_t>(b, f.base + f.count), 3);
    EXPECT_EQ(at<int32_t>(b, f.base + f.routes), 0);
    // The filter kind's transaction: at offset 0 of the multi-node form,
    // right after the filter in the single-node one; then the producers.
    size_t after = f.base + f.routes + kEmptyExprs;
    size_t trans = f.multi ? 0 : after;
    EXPECT_EQ(at<uint64_t>(b, trans), 0x99u);
    EXPECT_EQ(at<int32_t>(b, f.multi ? after : after + 28), 0x55);
    Back r = read_back(b, EK_FILT, f.multi);
    EXPECT_EQ(r.a.tid, 0x1122334455667788ull);
    EXPECT_EQ(r.a.pe_node, 0x0203);
    EXPECT_EQ(r.a.eje_mode, 4);
    EXPECT_EQ(r.a.lpu, f.multi ? 0 : 5);
    EXPECT_EQ(r.q.producers, 0x55);
    EXPECT_EQ(r.q.trans.trans_id, 0x99u);
  }
}

TEST(EjeReqWire, EachKindSendsItsFieldsInItsOrder) {
  qvtest::ThdScope scope;
  EjeArgs a = sample_args();
  size_t f0 = EJE_HEAD_RFC + kEmptyExprs;  // the kind's first field

  EjeReq hg;  // hash grouping: producers, then buckets
  hg.kind = EK_HASHGRP;
  int32_t nos[2] = {1, 3};
  hg.key_num = 1;
  hg.aggr_num = 2;
  hg.aggr_nos = nos;
  hg.producers = 11;
  hg.buckets = 22;
  hg.phase = 2;
  Bytes b = body(a, hg, false);
  EXPECT_EQ(at<uint16_t>(b, f0 + 8), 8);
  EXPECT_EQ(at<int32_t>(b, f0 + 10 + 4), 3);
  EXPECT_EQ(at<int32_t>(b, f0 + 18), 11);
  EXPECT_EQ(at<uint32_t>(b, f0 + 22), 22u);
  EXPECT_EQ(at<int32_t>(b, f0 + 26), 2);

  EjeReq gs;  // grouping sets: buckets, then producers
  gs.kind = EK_GRPING;
  int32_t types[1] = {4}, keys[1] = {0}, prefix[2] = {1, 0};
  GroupingCore chain{1, 2, keys, prefix};
  gs.key_num = 1;
  gs.aggr_num = 2;
  gs.key_types = types;
  gs.aggr_nos = nos;
  gs.chain_num = 1;
  gs.chains = &chain;
  gs.buckets = 33;
  gs.producers = 44;
  b = body(a, gs, false);
  size_t sets = f0 + 8 + 2 + 4 + 2 + 8;
  EXPECT_EQ(at<int32_t>(b, sets), 1);
  size_t after_sets = sets + 4 + (4 + 2 + 4) + (4 + 2 + 8);
  EXPECT_EQ(at<uint32_t>(b, after_sets), 33u);
  EXPECT_EQ(at<int32_t>(b, after_sets + 4), 44);
  Back r = read_back(b, EK_GRPING, false);
  ASSERT_EQ(r.q.chain_num, 1);
  EXPECT_EQ(r.q.chains[0].level_num, 2);
  EXPECT_EQ(r.q.chains[0].prefix[0], 1);

  EjeReq dj;  // DISTINCT: producers, buckets
  dj.kind = EK_DISTINCT;
  dj.producers = 3;
  dj.buckets = 66;
  b = body(a, dj, false);
  EXPECT_EQ(at<int32_t>(b, f0), 3);
  EXPECT_EQ(at<uint32_t>(b, f0 + 4), 66u);

  // Hash join: the keys of input 2 first; the reader keeps the order.
  QVVar one = cells::of<int32_t>(1), two = cells::of<int64_t>(2);
  Eval* k2[1] = {make_const_node(curr_mem(), &two, TYPE_INTEGER)};
  Eval* k1[1] = {make_const_node(curr_mem(), &one, TYPE_INTEGER)};
  EjeReq hj;
  hj.kind = EK_HASHJOIN;
  hj.key_num = 1;
  hj.keys2 = k2;
  hj.keys1 = k1;
  hj.join_type = 1;
  hj.producers2 = 6;
  hj.producers = 7;
  b = body(a, hj, false);
  EXPECT_EQ(at<int32_t>(b, f0 + 2), 1);
  r = read_back(b, EK_HASHJOIN, false);
  ASSERT_TRUE(r.q.keys2[0] && r.q.keys1[0]);
  EXPECT_EQ(r.q.keys2[0]->tag, EV_CONST);
  EXPECT_EQ(*static_cast<const int32_t*>(var_bytes(&static_cast<ConstEval*>(r.q.keys2[0])->value)), 2);
  EXPECT_EQ(r.q.producers2, 6);
  EXPECT_EQ(r.q.producers, 7);

  // A hash sublink with no compared items carries neither block.
  EjeReq hl;
  hl.kind = EK_HASHLINK;
  hl.link_kind = 3;
  hl.cmp_op = 1;
  b = body(a, hl, false);
  EXPECT_EQ(at<int32_t>(b, f0 + 2 + 8), 0);     // m
  EXPECT_EQ(at<int32_t>(b, f0 + 2 + 12), 0);    // k, right after m
  r = read_back(b, EK_HASHLINK, false);
  EXPECT_EQ(r.q.cols, nullptr);
  EXPECT_EQ(r.q.types, nullptr);

  // An index join without hash keys writes only their count; its plan (none
  // here) comes before the head.
  EjeReq ij;
  ij.kind = EK_IDXJOIN;
  ij.join_type = 3;
  ij.producers = 9;
  b = body(a, ij, false);
  size_t h = 1 + EJE_HEAD_RFC + kEmptyExprs + 28 + 4;
  EXPECT_EQ(at<uint16_t>(b, 1), 0x0203);
  EXPECT_EQ(at<int32_t>(b, h), 0);
  EXPECT_EQ(at<int16_t>(b, h + 4), 0);  // the null join condition
  EXPECT_EQ(at<int32_t>(b, h + 6), 3);
  EXPECT_EQ(at<int32_t>(b, h + 10), 9);
}

TEST(EjeReqWire, TheReaderRefusesWhatTheBodyCannotHold) {
  qvtest::ThdScope scope;
  EjeArgs a = sample_args();
  EjeReq hl;
  hl.kind = EK_HASHLINK;
  int32_t cols[1] = {0}, types[1] = {60};
  hl.left_num = 1;
  hl.cols = cols;
  hl.types = types;
  Bytes good = body(a, hl, false);
  // A compared type without a compare routine: 237.
  Back r = read_back(good, EK_HASHLINK, false);
  EXPECT_EQ(r.q.types[0], 60);
  EXPECT_EQ(cells::raised([&] { make_requested_ej(r.a, r.q); }), err::NO_COMP_FUNC);

  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  size_t f0 = EJE_HEAD_RFC + kEmptyExprs;
  for (const Case& c : {Case{"route count past the body", EJE_HEAD_RFC, 1 << 20},
                        Case{"negative target count", EJE_HEAD_RFC + 4, -1},
                        Case{"mode outside 1..6", 20, 9},
                        Case{"compared items past the body", f0 + 2 + 8, 100000}}) {
    Bytes b = good;
    memcpy(b.data() + c.at, &c.value, 4);
    EXPECT_EQ(cells::raised([&] { read_back(b, EK_HASHLINK, false); }), err::RFC_ARG) << c.what;
  }
  Bytes cut(good.begin(), good.end() - 3);
  EXPECT_EQ(cells::raised([&] { read_back(cut, EK_HASHLINK, false); }), err::RFC_ARG);
  // A column block whose length is not 4 per item.
  Bytes b = good;
  size_t block = f0 + 2 + 12 + 2;
  ASSERT_EQ(at<uint16_t>(b, block), 4);
  uint16_t bad = 3;
  memcpy(b.data() + block, &bad, 2);
  EXPECT_EQ(cells::raised([&] { read_back(b, EK_HASHLINK, false); }), err::RFC_ARG);
}

// Sort grouping, nested-loop join and set operation: each kind's fields at
// their offsets in both forms (the same bytes after the common part), and
// what the reader gets back.
TEST(EjeReqWire, SortGroupingNestedLoopAndSetOperationFields) {
  qvtest::ThdScope scope;
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  EjeArgs a = sample_args();
  a.target_num = 0;
  CmpItem keys[3] = {};
  TypeID key_types[3] = {TYPE_INTEGER, TYPE_CHAR, TYPE_NUMERIC};
  for (int i = 0; i < 3; i++) {
    keys[i].column = 2 - i;
    keys[i].direction = i == 1 ? -1 : 1;
    keys[i].type_id = key_types[i];
    keys[i].nulls_first = i == 2;
    keys[i].next = reinterpret_cast<CmpItem*>(0x1234);  // never shipped
  }
  int32_t nos[2] = {4, 7};
  uint8_t dist[2] = {1, 0};
  EjeReq sg;
  sg.kind = EK_SORTGRP;
  sg.key_num = 3;
  sg.aggr_num = 2;
  sg.sort_keys = keys;
  sg.aggr_nos = nos;
  sg.distinct = dist;
  sg.producers = 5;
  EjeReq nj;
  nj.kind = EK_NESTJOIN;
  nj.join_type = JT_FULL;
  nj.producers2 = 6;
  nj.producers = 7;
  EjeReq so;
  so.kind = EK_SETOPER;
  so.set_op = SETOP_INTERSECT;
  so.all = 1;
  so.producers = 8;
  so.producers2 = 0;
  so.hashed = 1;

  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-node" : "single-node");
    size_t f0 = (multi ? EJE_HEAD_RMC : EJE_HEAD_RFC) + kEmptyExprs;

    // Three keys: u16 144 and 144 key bytes, then the counted aggregate
    // numbers and flags, then the producers.
    Bytes b = body(a, sg, multi);
    EXPECT_EQ(at<int32_t>(b, f0), 3);
    EXPECT_EQ(at<int32_t>(b, f0 + 4), 2);
    EXPECT_EQ(at<uint16_t>(b, f0 + 8), 144);
    size_t item1 = f0 + 10 + 48;
    EXPECT_EQ(at<uint64_t>(b, item1), 0u);  // no address travels
    EXPECT_EQ(at<int32_t>(b, item1 + 8), 1);
    EXPECT_EQ(at<int32_t>(b, item1 + 12), -1);
    EXPECT_EQ(at<int32_t>(b, item1 + 16), TYPE_CHAR);
    EXPECT_EQ(at<uint64_t>(b, item1 + 24), 0u);
    EXPECT_EQ(at<uint8_t>(b, f0 + 10 + 96 + 44), 1);
    size_t after = f0 + 10 + 144;
    EXPECT_EQ(at<uint16_t>(b, after), 8);
    EXPECT_EQ(at<int32_t>(b, after + 2 + 4), 7);
    EXPECT_EQ(at<uint16_t>(b, after + 10), 2);
    EXPECT_EQ(at<uint8_t>(b, after + 12), 1);
    EXPECT_EQ(at<int32_t>(b, after + 14), 5);
    Back r = read_back(b, EK_SORTGRP, multi);
    ASSERT_EQ(r.q.key_num, 3);
    ASSERT_NE(r.q.sort_keys, nullptr);
    for (int i = 0; i < 3; i++) {
      const CmpItem& k = r.q.sort_keys[i];
      EXPECT_EQ(k.column, keys[i].column) << i;
      EXPECT_EQ(k.direction, keys[i].direction) << i;
      EXPECT_EQ(k.type_id, keys[i].type_id) << i;
      EXPECT_EQ(k.nulls_first, keys[i].nulls_first) << i;
      EXPECT_NE(k.compare, nullptr) << i;
      EXPECT_EQ(k.next, i < 2 ? &r.q.sort_keys[i + 1] : nullptr) << i;
    }
    EXPECT_EQ(r.q.aggr_nos[1], 7);
    EXPECT_EQ(r.q.distinct[0], 1);
    EXPECT_EQ(r.q.producers, 5);

    // Nested loop: the null condition, the join type, the inner rows'
    // producers before the outer rows'.
    b = body(a, nj, multi);
    EXPECT_EQ(at<int16_t>(b, f0), 0);
    EXPECT_EQ(at<int32_t>(b, f0 + 2), JT_FULL);
    EXPECT_EQ(at<int32_t>(b, f0 + 6), 6);
    EXPECT_EQ(at<int32_t>(b, f0 + 10), 7);
    r = read_back(b, EK_NESTJOIN, multi);
    EXPECT_EQ(r.q.cond, nullptr);
    EXPECT_EQ(r.q.join_type, JT_FULL);
    EXPECT_EQ(r.q.producers2, 6);
    EXPECT_EQ(r.q.producers, 7);

    // Set operation: the operation, the ALL byte, the left and the right
    // producers, the hash byte.
    b = body(a, so, multi);
    EXPECT_EQ(at<int32_t>(b, f0), SETOP_INTERSECT);
    EXPECT_EQ(at<uint8_t>(b, f0 + 4), 1);
    EXPECT_EQ(at<int32_t>(b, f0 + 5), 8);
    EXPECT_EQ(at<int32_t>(b, f0 + 9), 0);
    EXPECT_EQ(at<uint8_t>(b, f0 + 13), 1);
    r = read_back(b, EK_SETOPER, multi);
    EXPECT_EQ(r.q.set_op, SETOP_INTERSECT);
    EXPECT_EQ(r.q.all, 1);
    EXPECT_EQ(r.q.producers, 8);
    EXPECT_EQ(r.q.producers2, 0);
    EXPECT_EQ(r.q.hashed, 1);
  }

  // What the reader refuses in the sort keys: a type without a compare
  // routine (237), a block not 48 bytes a key (1138); and the builder an
  // operator other than the kind's (1138).
  size_t f0 = EJE_HEAD_RFC + kEmptyExprs;
  Bytes good = body(a, sg, false);
  Bytes b = good;
  int32_t no_cmp = 60;
  memcpy(b.data() + f0 + 10 + 16, &no_cmp, 4);
  EXPECT_EQ(cells::raised([&] { read_back(b, EK_SORTGRP, false); }), err::NO_COMP_FUNC);
  b = good;
  int32_t four = 4;
  memcpy(b.data() + f0, &four, 4);
  EXPECT_EQ(cells::raised([&] { read_back(b, EK_SORTGRP, false); }), err::RFC_ARG);
  for (EjeKind k : {EK_SORTGRP, EK_NESTJOIN, EK_SETOPER}) {
    Back r = read_back(body(a, k == EK_SORTGRP ? sg : k == EK_NESTJOIN ? nj : so, false), k, false);
    EXPECT_EQ(cells::raised([&] { make_requested_ej(r.a, r.q); }), err::RFC_ARG) << k;
  }
}

TEST(EjeReqWire, WholeInputKindsSendTheirFieldsInTheirOrder) {
  qvtest::ThdScope scope;
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  EjeArgs a = sample_args();
  size_t f0 = EJE_HEAD_RFC + kEmptyExprs;
  QVVar v[5] = {cells::of<int32_t>(10), cells::of<int32_t>(11), cells::of<int32_t>(20), cells::of<int32_t>(21),
                cells::of<int32_t>(7)};
  auto c = [&](int i) { return make_const_node(curr_mem(), &v[i], TYPE_INTEGER); };
  auto value = [](Eval* e) { return *static_cast<const int32_t*>(var_bytes(&static_cast<ConstEval*>(e)->value)); };
  const size_t e = wire_bytes::body_of([&](BodyWriter& w) { msg_put_eval(nullptr, w, c(0)); }).size();

  // Ordering: the keys as one block of 48-byte images, then DISTINCT, the
  // sort option, the row limit and the producers.
  CmpItem keys[2] = {{&keys[1], 1, 1, TYPE_INTEGER, nullptr, 0}, {nullptr, 0, -1, TYPE_CHAR, nullptr, 1}};
  EjeReq o;
  o.kind = EK_ORDER;
  o.sort_keys = keys;
  o.distinct_rows = 1;
  o.row_limit = 2;
  o.producers = 5;
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-node" : "single-node");
    Bytes b = body(a, o, multi);
    size_t f = multi ? EJE_HEAD_RMC + kEmptyExprs : f0;
    EXPECT_EQ(at<int32_t>(b, f), 2);
    EXPECT_EQ(at<uint16_t>(b, f + 4), 96);
    EXPECT_EQ(at<int32_t>(b, f + 6 + 8), 1);
    EXPECT_EQ(at<int32_t>(b, f + 6 + 12), 1);
    EXPECT_EQ(at<int32_t>(b, f + 6 + 16), TYPE_INTEGER);
    EXPECT_EQ(at<int32_t>(b, f + 6 + 48 + 12), -1);
    EXPECT_EQ(at<uint8_t>(b, f + 6 + 48 + 44), 1);
    EXPECT_EQ(at<uint8_t>(b, f + 6 + 96), 1);
    EXPECT_EQ(at<uint8_t>(b, f + 6 + 97), 0);
    EXPECT_EQ(at<int32_t>(b, f + 6 + 98), 2);
    EXPECT_EQ(at<int32_t>(b, f + 6 + 102), 5);
    // Link bytes that arrive are not followed: the keys are relinked in
    // block order, each with its type's compare routine.
    memset(b.data() + f + 6, 0xAB, 8);
    Back r = read_back(b, EK_ORDER, multi);
    ASSERT_NE(r.q.sort_keys, nullptr);
    EXPECT_EQ(r.q.sort_keys->next, &r.q.sort_keys[1]);
    EXPECT_EQ(r.q.sort_keys[1].next, nullptr);
    EXPECT_EQ(r.q.sort_keys[1].compare, sys_dtypes[TYPE_CHAR]->compare);
    EXPECT_EQ(r.q.sort_keys[1].nulls_first, 1);
    EXPECT_EQ(r.q.row_limit, 2);
    EXPECT_EQ(r.q.producers, 5);
    // A key type without a compare routine is refused (237).
    int32_t bad = 60;
    memcpy(b.data() + f + 6 + 48 + 16, &bad, 4);
    EXPECT_EQ(cells::raised([&] { read_back(b, EK_ORDER, multi); }), err::NO_COMP_FUNC);
  }
  // No keys: count 0 and an empty block; none comes back.
  EjeReq none;
  none.kind = EK_ORDER;
  Bytes b = body(a, none, false);
  EXPECT_EQ(at<int32_t>(b, f0), 0);
  EXPECT_EQ(at<uint16_t>(b, f0 + 4), 0);
  EXPECT_EQ(read_back(b, EK_ORDER, false).q.sort_keys, nullptr);

  // Hierarchy: the kept columns, then the key pairs interleaved, PRIOR
  // side first.
  Eval* kept[1] = {c(4)};
  Eval* prior[2] = {c(0), c(2)};
  Eval* plain[2] = {c(1), c(3)};
  EjeReq t;
  t.kind = EK_LTREE;
  t.kept_num = 1;
  t.kept = kept;
  t.pair_num = 2;
  t.prior_keys = prior;
  t.plain_keys = plain;
  t.nocycle = 1;
  t.producers = 3;
  b = body(a, t, false);
  EXPECT_EQ(at<int32_t>(b, f0), 1);
  EXPECT_EQ(at<int32_t>(b, f0 + 4 + e), 2);
  size_t after = f0 + 4 + e + 4 + 4 * e + 3 * 2;  // the pairs, three null conditions
  EXPECT_EQ(at<uint8_t>(b, after), 1);
  EXPECT_EQ(at<int32_t>(b, after + 1), 3);
  Back r = read_back(b, EK_LTREE, false);
  ASSERT_EQ(r.q.pair_num, 2);
  EXPECT_EQ(value(r.q.prior_keys[0]), 10);
  EXPECT_EQ(value(r.q.plain_keys[0]), 11);
  EXPECT_EQ(value(r.q.prior_keys[1]), 20);
  EXPECT_EQ(value(r.q.plain_keys[1]), 21);
  EXPECT_EQ(value(r.q.kept[0]), 7);
  EXPECT_EQ(r.q.start_with, nullptr);

  // Window: the base columns, the groups, the producers.
  Eval* base[1] = {c(4)};
  WindGrp g{};
  EjeReq w;
  w.kind = EK_WINDOW;
  w.base_num = 1;
  w.base = base;
  w.grp_num = 1;
  w.grps = &g;
  w.producers = 4;
  b = body(a, w, false);
  EXPECT_EQ(at<int32_t>(b, f0), 1);
  EXPECT_EQ(at<int32_t>(b, f0 + 4 + e), 1);
  EXPECT_EQ(at<int32_t>(b, b.size() - 4 - 1 - 28 - 1 - 4), 4);  // before the plan part
  r = read_back(b, EK_WINDOW, false);
  EXPECT_EQ(r.q.grp_num, 1);
  EXPECT_EQ(r.q.producers, 4);

  // Subquery: the stop condition, then the producers.
  EjeReq s;
  s.kind = EK_SUBQRY;
  s.stop_cond = c(4);
  s.producers = 6;
  b = body(a, s, false);
  EXPECT_EQ(at<int32_t>(b, f0 + e), 6);
  r = read_back(b, EK_SUBQRY, false);
  EXPECT_EQ(value(r.q.stop_cond), 7);

  // WITH reference (multi-node only): the item's step after the filter.
  EjeReq ref;
  ref.kind = EK_WITHREF;
  ref.with_step = 0x0907;
  b = body(a, ref, true);
  EXPECT_EQ(at<uint16_t>(b, EJE_HEAD_RMC + kEmptyExprs), 0x0907);
  EXPECT_EQ(read_back(b, EK_WITHREF, true).q.with_step, 0x0907);
}

// ---- The index-source creation stream (pipe form)

namespace {

struct Stream {
  Bytes bytes;
  size_t at = 0;
};
void to_stream(void* to, const void* b, size_t n) {
  auto* s = static_cast<Stream*>(to);
  s->bytes.insert(s->bytes.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
}
void from_stream(void* from, void* out, size_t n) {
  auto* s = static_cast<Stream*>(from);
  if (s->bytes.size() - s->at < n) qv_raise(ERR_ERROR, err::RFC_ARG);
  memcpy(out, s->bytes.data() + s->at, n);
  s->at += n;
}

Bytes isrc_bytes(const IsrcReq& q) {
  Stream s;
  ShipScope ship;
  WireOut o{WIRE_PIPE, true, nullptr, nullptr, to_stream, &s};
  put_isrc_req(o, q);
  return s.bytes;
}

IsrcReq isrc_back(const Bytes& b) {
  Stream s{b, 0};
  IsrcReq q;
  ShipScope ship;
  WireIn in{WIRE_PIPE, nullptr, from_stream, &s};
  get_isrc_req(in, q);
  ship_finish_read();
  EXPECT_EQ(s.at, b.size()) << "the reader stops where the writer did";
  return q;
}

IsrcHead isrc_head(int32_t form) {
  IsrcHead h{};
  h.pe_node = 0x00FE;
  h.pe_lpu = 9;
  h.charset_id = 0x0A0B0C0D;
  h.tid = 0x1122334455667788ull;
  h.unit = 3;
  h.input_no = 5;
  h.form = form;
  return h;
}

}  // namespace

TEST(EjeReqWire, AnIndexSourceRequestCarriesItsHeadThenItsFormsTail) {
  qvtest::ThdScope scope;
  QVVar one = cells::of<int32_t>(1), two = cells::of<int64_t>(2);
  int32_t types[1] = {TYPE_INTEGER};
  Eval* exprs[2] = {make_const_node(curr_mem(), &one, TYPE_INTEGER), make_const_node(curr_mem(), &two, TYPE_BIGINT)};
  uint32_t stores[3] = {0x10, 0x20, 0x30};
  IsrcReq tab;
  tab.head = isrc_head(ISRC_TABLETS);
  tab.key_num = 1;
  tab.types = types;
  tab.exprs = exprs;
  tab.store_num = 3;
  tab.stores = stores;
  Bytes b;
  ASSERT_EQ(cells::raised([&] { b = isrc_bytes(tab); }), 0);
  // The head at its offsets: PE (node, unit, pad), character set, run, unit,
  // input, form; then k and the k type ids.
  EXPECT_EQ(at<uint16_t>(b, 0), 0x00FE);
  EXPECT_EQ(b[2], 9);
  EXPECT_EQ(at<int32_t>(b, 4), 0x0A0B0C0D);
  EXPECT_EQ(at<uint64_t>(b, 8), 0x1122334455667788ull);
  EXPECT_EQ(at<int32_t>(b, 16), 3);
  EXPECT_EQ(at<int32_t>(b, 20), 5);
  EXPECT_EQ(at<int32_t>(b, 24), ISRC_TABLETS);
  EXPECT_EQ(at<int32_t>(b, 28), 1);
  EXPECT_EQ(at<int32_t>(b, 32), TYPE_INTEGER);
  // The store list closes the stream.
  ASSERT_GE(b.size(), 36u + 16);
  EXPECT_EQ(at<int32_t>(b, b.size() - 16), 3);
  EXPECT_EQ(at<uint32_t>(b, b.size() - 4), 0x30u);
  IsrcReq r = isrc_back(b);
  EXPECT_EQ(memcmp(&r.head, &tab.head, sizeof r.head), 0);
  ASSERT_EQ(r.key_num, 1);
  EXPECT_EQ(r.types[0], TYPE_INTEGER);
  ASSERT_TRUE(r.exprs[0] && r.exprs[1]);
  EXPECT_EQ(*static_cast<const int64_t*>(var_bytes(&static_cast<ConstEval*>(r.exprs[1])->value)), 2);
  ASSERT_EQ(r.store_num, 3);
  EXPECT_EQ(r.stores[2], 0x30u);

  // The file form: the head, then the file's key and nothing else.
  IsrcReq file;
  file.head = isrc_head(ISRC_FILE);
  file.file_key = 0x0000000700000002ull;
  Bytes f = isrc_bytes(file);
  ASSERT_EQ(f.size(), sizeof(IsrcHead) + 8);
  EXPECT_EQ(at<uint64_t>(f, 28), 0x0000000700000002ull);
  EXPECT_EQ(isrc_back(f).file_key, 0x0000000700000002ull);

  struct Case {
    const char* what;
    const Bytes* from;
    size_t at;
    int32_t value;
    int err;
  };
  const size_t n_at = b.size() - 16;
  for (const Case& c : {Case{"form 3", &f, 24, 3, err::RFC_ARG}, Case{"form 0", &b, 24, 0, err::RFC_ARG},
                        Case{"builder node 0", &f, 0, 0, err::RFC_ARG},
                        Case{"builder node past the node table", &f, 0, MAX_NODE_ID + 1, err::RFC_ARG},
                        Case{"unit above 255", &f, 16, 256, err::RFC_ARG},
                        Case{"input 0", &f, 20, 0, err::RFC_ARG}, Case{"no key column", &b, 28, 0, err::RFC_ARG},
                        Case{"keys past the limit", &b, 28, ISRC_KEYS_MAX + 1, err::RFC_ARG},
                        Case{"a key type without compare routine", &b, 32, 60, err::NO_COMP_FUNC},
                        Case{"stores past the stream", &b, n_at, 4, err::RFC_ARG},
                        Case{"negative store count", &b, n_at, -1, err::RFC_ARG}}) {
    Bytes x = *c.from;
    memcpy(x.data() + c.at, &c.value, 4);
    EXPECT_EQ(cells::raised([&] { isrc_back(x); }), c.err) << c.what;
  }
  Bytes cut(f.begin(), f.end() - 1);
  EXPECT_EQ(cells::raised([&] { isrc_back(cut); }), err::RFC_ARG) << "a key cut short";
}

// ---- Grouping chains a peer sends (request and plan forms)

TEST(EjeReqWire, GroupingChainsThatNoGroupingCanRunAreRefused) {
  qvtest::ThdScope scope;
  int32_t keys[2] = {0, 1}, prefix[3] = {2, 1, 0};
  struct Case {
    const char* what;
    GroupingCore chain;
    int err;
  };
  int32_t far_key[2] = {0, 2}, minus[2] = {-1, 0}, long_prefix[3] = {3, 1, 0};
  for (const Case& c : {
           Case{"ROLLUP (a, b)", {2, 3, keys, prefix}, 0},
           Case{"the grand total alone", {0, 1, nullptr, prefix + 2}, 0},
           Case{"a sort key past the keys", {2, 3, far_key, prefix}, err::RFC_ARG},
           Case{"a negative sort key", {2, 3, minus, prefix}, err::RFC_ARG},
           Case{"a prefix longer than the sort keys", {2, 3, keys, long_prefix}, err::RFC_ARG},
           Case{"more sort keys than keys", {3, 3, keys, prefix}, err::RFC_ARG},
           Case{"more levels than key sets", {2, 4, keys, prefix}, err::RFC_ARG},
           Case{"no level", {2, 0, keys, prefix}, err::RFC_ARG},
       }) {
    GroupingCore chain = c.chain;
    EXPECT_EQ(cells::raised([&] { check_grouping_chains(&chain, 1, 2); }), c.err) << c.what;
  }
  EXPECT_EQ(cells::raised([&] { check_grouping_chains(nullptr, -1, 2); }), err::RFC_ARG);
}

// ---- The index scan that fetches the rows of the positions it is sent

TEST(EjeReqWire, AnIndexScanByRowPositionsCarriesItsIndexAndProducers) {
  qvtest::ThdScope scope;
  EjeArgs a = sample_args();
  EjeReq bt;
  bt.kind = EK_BTSCAN;
  bt.db_id = 0x01020304;
  bt.table_id = 0x0A0B0C0D;
  bt.index_id = 77;
  bt.producers = 3;
  EXPECT_EQ(eje_rfc_code(EK_BTSCAN), 122);
  EXPECT_EQ(eje_rmc_code(EK_BTSCAN), 5);
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-node" : "single-node");
    // The multi-node form has the transaction at offset 0, the single-node
    // form right after the second condition.
    size_t f0 = multi ? 28 + EJE_HEAD_RMC + kEmptyExprs : EJE_HEAD_RFC + kEmptyExprs;
    size_t ids = f0 + 2 + (multi ? 0 : 28);
    Bytes b = body(a, bt, multi);
    EXPECT_EQ(at<int16_t>(b, f0), 0);  // no second condition
    EXPECT_EQ(at<int32_t>(b, ids), 0x01020304);
    EXPECT_EQ(at<int32_t>(b, ids + 4), 0x0A0B0C0D);
    EXPECT_EQ(at<int32_t>(b, ids + 8), 77);
    EXPECT_EQ(at<int32_t>(b, ids + 12), 3);
    // No plan, no input, no store share of its own.
    ASSERT_EQ(b.size(), ids + 16 + 1 + 1 + 4);
    EXPECT_EQ(at<int32_t>(b, ids + 18), -1);
    Back r = read_back(b, EK_BTSCAN, multi);
    EXPECT_EQ(r.q.cond, nullptr);
    EXPECT_EQ(r.q.db_id, 0x01020304);
    EXPECT_EQ(r.q.table_id, 0x0A0B0C0D);
    EXPECT_EQ(r.q.index_id, 77);
    EXPECT_EQ(r.q.producers, 3);
    EXPECT_EQ(r.a.step, a.step);
    // Without the index scan it runs a copy of, nothing is built.
    EXPECT_EQ(cells::raised([&] { make_requested_ej(r.a, r.q); }), err::RFC_ARG);
    Bytes cut(b.begin(), b.end() - 1);
    EXPECT_EQ(cells::raised([&] { read_back(cut, EK_BTSCAN, multi); }), err::RFC_ARG) << "cut short";
  }
}
