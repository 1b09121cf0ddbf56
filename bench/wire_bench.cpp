// The wire form of an evaluation tree of 50 nodes (a filter of 12
// comparisons of a row column with a constant chained by AND and OR, and an
// IN list of three values): written into a call body and read back into a
// context of its own (BM_WireRoundTrip), beside the deep copy of the
// analysed expression of the same filter (BM_NodeCopy, 53 nodes: the IN
// list's values are nodes there). The ratio is the copy's time over the
// round trip's: about 0.28 (1.16 us against 4.19 us CPU), the round trip
// spending its time in the per-field reads of the reader's dispatch, the
// body's fixed-width puts and the node allocations.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/udp_transport.h"
#include "query/eval_node.h"
#include "query/qv_expr_dup.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "types/conv_table.h"

namespace {

Thd* install_thd() {
  static Thd thd{};
  thd.cur_mem = g_mem;
  pthread_setspecific(_curr_thd_key, &thd);
  return &thd;
}

QVVar int_cell(int32_t v) {
  QVVar c{};
  c.len = VAR_PRESENT | 4;
  c.data.i4 = v;
  return c;
}

Eval* eval_filter() {
  MemCtx* m = g_mem;
  Operator* eq = get_operator("=", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
  Eval* top = nullptr;
  for (int i = 0; i < 12; i++) {
    QVVar v = int_cell(i);
    Eval* cmp = make_oper_node(m, eq, make_scan_data(m, nullptr, i % 3, TYPE_INTEGER),
                               make_const_node(m, &v, TYPE_INTEGER), nullptr);
    top = !top ? cmp : (i % 4 ? make_bool_or(m, top, cmp) : make_bool_and(m, top, cmp));
  }
  QVVar items[] = {int_cell(1), int_cell(2), int_cell(3)};
  return make_bool_and(m, top, make_in(m, make_scan_data(m, nullptr, 0, TYPE_INTEGER), items, 3, false));
}

Expr* expr_filter() {
  auto number = [](int v) {
    auto* c = new_qnode<ExprConst>(T_ExprConst);
    c->value = int_cell(v);
    return c;
  };
  auto column = [](int i) {
    auto* a = new_qnode<ExprAttr>(T_ExprAttr);
    a->col = i % 3;
    return a;
  };
  Expr* top = nullptr;
  for (int i = 0; i < 12; i++) {
    auto* o = new_qnode<ExprOp>(T_ExprOp);
    o->left = column(i);
    o->right = number(i);
    if (!top) {
      top = o;
      continue;
    }
    auto* b = new_qnode<ExprBool>(i % 4 ? T_ExprOr : T_ExprAnd);
    b->left = top;
    b->right = o;
    top = b;
  }
  auto* in = new_qnode<ExprIn>(T_ExprIn);
  in->arg = column(0);
  for (int k = 1; k <= 3; ++k) in->items = lappend(in->items, number(k));
  auto* a = new_qnode<ExprBool>(T_ExprAnd);
  a->left = top;
  a->right = in;
  return a;
}

struct Setup {
  Setup() {
    install_thd();
    init_catalog_cache(8192);
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    nodes[1].node_id = 1;
    nodes[1].state = NODE_ALIVE;
    UdpConfig c;
    c.nodes = nodes;
    c.msg_size = CALL_HEAD_SIZE + 8000;
    c.prefill = false;
    transport = new UdpTransport(c);
    eval = eval_filter();
    expr = expr_filter();
  }
  CluNode nodes[2] = {};
  UdpTransport* transport;
  Eval* eval;
  Expr* expr;
};
Setup& setup() {
  static Setup s;
  return s;
}
MsgBuff* alloc_large(uint32_t) { return setup().transport->alloc_lbuff(); }

// Each copy in a context of its own, made and deleted around it.
void BM_NodeCopy(benchmark::State& state) {
  Expr* e = setup().expr;
  Thd* thd = install_thd();
  for (auto _ : state) {
    BinMem* ctx = create_bin_mem(nullptr, 64 * 1024, false);
    thd->cur_mem = &ctx->head;
    benchmark::DoNotOptimize(Copy_Expr(e));
    thd->cur_mem = g_mem;
    ctx->head.clear(&ctx->head);
    mc_free(ctx);
  }
}

void BM_WireRoundTrip(benchmark::State& state) {
  Setup& s = setup();
  Thd* thd = install_thd();
  size_t bytes = 0;
  for (auto _ : state) {
    BinMem* ctx = create_bin_mem(nullptr, 64 * 1024, false);
    thd->cur_mem = &ctx->head;
    BodyWriter w(s.transport->alloc_lbuff(), 8000, alloc_large);
    msg_put_eval(nullptr, w, s.eval);
    bytes = w.size();
    MsgBuff* b = w.finish();
    BodyReader r(b);
    benchmark::DoNotOptimize(msg_get_eval(r));
    b->owner->free_buff(b);
    thd->cur_mem = g_mem;
    ctx->head.clear(&ctx->head);
    mc_free(ctx);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_NodeCopy);
BENCHMARK(BM_WireRoundTrip);
