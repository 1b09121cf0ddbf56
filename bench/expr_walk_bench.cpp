// The walkers over analysed expressions, in process, over a WHERE clause of
// 100 comparisons nested in AND and OR (the where100 statement of
// plan_bench, built by hand: column = constant, every fifth term a BETWEEN,
// every seventh an IN list of three, every eleventh a CASE over a NOT NULL
// test): a search that never stops, a visit of every node, a rewrite that
// keeps every node, and the deep copy, each per walk of the whole tree.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

Thd* install_thd() {
  static Thd thd{};
  thd.cur_mem = g_mem;
  pthread_setspecific(_curr_thd_key, &thd);
  return &thd;
}

Expr* column(int i) {
  auto* a = new_qnode<ExprAttr>(T_ExprAttr);
  a->col = i % 3;
  return a;
}

Expr* number(int v) {
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->value.data.i4 = v;
  return c;
}

Expr* term(int i) {
  if (i % 5 == 0) {
    auto* b = new_qnode<ExprBetween>(T_ExprBetween);
    b->arg = column(i);
    b->low = number(i);
    b->high = number(i + 10);
    return b;
  }
  if (i % 7 == 0) {
    auto* in = new_qnode<ExprIn>(T_ExprIn);
    in->arg = column(i);
    for (int k = 0; k < 3; ++k) in->items = lappend(in->items, number(i + k));
    return in;
  }
  if (i % 11 == 0) {
    auto* nn = new_qnode<ExprUnary>(T_ExprNotNull);
    nn->arg = column(i);
    auto* w = new_qnode<ExprWhen>(T_ExprWhen);
    w->cond = nn;
    w->result = number(1);
    auto* c = new_qnode<ExprCase>(T_ExprCase);
    c->whens = lappend(nullptr, w);
    c->dflt = number(0);
    auto* o = new_qnode<ExprOp>(T_ExprOp);
    o->left = c;
    o->right = number(1);
    return o;
  }
  auto* o = new_qnode<ExprOp>(T_ExprOp);
  o->left = column(i);
  o->right = number(i);
  return o;
}

// Groups of four terms OR'ed, the groups AND'ed, left-deep as the analyser
// builds a long chain.
Expr* where100() {
  Expr* top = nullptr;
  for (int g = 0; g < 25; ++g) {
    Expr* any = nullptr;
    for (int k = 0; k < 4; ++k) {
      Expr* t = term(g * 4 + k);
      if (!any) {
        any = t;
        continue;
      }
      auto* o = new_qnode<ExprBool>(T_ExprOr);
      o->left = any;
      o->right = t;
      any = o;
    }
    if (!top) {
      top = any;
      continue;
    }
    auto* a = new_qnode<ExprBool>(T_ExprAnd);
    a->left = top;
    a->right = any;
    top = a;
  }
  return top;
}

int8_t never_stop(Expr*, void* n, void*) {
  ++*static_cast<int*>(n);
  return -1;
}
int8_t enter(Expr*, void* n, void*) {
  ++*static_cast<int*>(n);
  return 1;
}
Expr* keep(Expr* e, void* n, void*) {
  ++*static_cast<int*>(n);
  return e;
}

struct Tree {
  Tree() {
    install_thd();
    root = where100();
  }
  Expr* root;
};
Tree& tree() {
  static Tree t;
  return t;
}

void BM_Search(benchmark::State& state) {
  Expr* e = tree().root;
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(traver_check_expr(e, never_stop, &n, nullptr));
  state.counters["nodes"] = n / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Search);

void BM_Visit(benchmark::State& state) {
  Expr* e = tree().root;
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(traver_expr(e, enter, &n, nullptr));
  state.counters["nodes"] = n / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Visit);

void BM_Rewrite(benchmark::State& state) {
  Expr* e = tree().root;
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(traver_modify_expr(e, keep, &n, nullptr));
  state.counters["nodes"] = n / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Rewrite);

// Each copy in a context of its own, made and deleted around it.
void BM_Copy(benchmark::State& state) {
  Expr* e = tree().root;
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
BENCHMARK(BM_Copy);

}  // namespace
