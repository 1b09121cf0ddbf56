// LevelTree over the in-memory child operator: generated forests with
// loops and repeated keys against a naive depth-first walk.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/thd.h"
#include "tests/exec/op_rows.h"
#include "tests/support/cells.h"
#include "types/ttype.h"

namespace {

// Absent if either side is absent, so a null key never joins a parent to a child, the same rule
// Model::dfs applies with its has-value checks. Present values are compared on their four raw
// bytes, which fits only the TYPE_INTEGER operands that tree() passes in.
void eq_i4(QVVar* a, QVVar* r) {
  if (!var_present(&a[0]) || !var_present(&a[1])) return var_set_absent(r);
  var_set_bool(r, memcmp(var_bytes(&a[0]), var_bytes(&a[1]), 4) == 0);
}

// One output row: id, LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF,
// CONNECT_BY_SIBLINGS, the PRIOR row's id.
using Out = std::vector<std::optional<int32_t>>;

// The reference answer. id and parent are held by reference and must outlive the model, and the
// test fills the members by position, so their order matters. The vectors are indexed by input row
// and describe only the tree of the current root; loop stays set once a walk has hit one.
struct Model {
  const std::vector<std::optional<int32_t>>& id;
  const std::vector<std::optional<int32_t>>& parent;
  bool nocycle;
  std::vector<int> level, cycle, leaf, up;
  std::vector<int> tree;
  bool loop = false;

  // Visits the children of row p in input order, placing each at level lv before its own subtree,
  // so tree ends up in preorder.
  void dfs(int p, int lv) {
    for (size_t c = 0; c < id.size(); c++) {
      if (!parent[c] || !id[p] || *parent[c] != *id[p]) continue;
      // A nonzero level means the row is already in this root's tree, not necessarily as an
      // ancestor. With repeated ids, a row reached first under one parent and again under its twin
      // counts as a loop too.
      if (level[c] > 0) {
        if (!nocycle) {
          loop = true;
          return;
        }
        // The mark goes on the parent whose child was already placed, and that child is not output
        // a second time. leaf[p] is left alone here, so a row whose every child was already placed
        // is both a cycle row and a leaf.
        cycle[p] = 1;
        continue;
      }
      leaf[p] = 0;
      level[c] = lv;
      up[c] = p;
      tree.push_back(static_cast<int>(c));
      dfs(static_cast<int>(c), lv + 1);
      // Unwinds the recursion at once, since run() throws away the partial tree.
      if (loop) return;
    }
  }
  // Empty with loop set when a loop ends the walk.
  std::vector<Out> run(bool start_with) {
    std::vector<Out> out;
    size_t n = id.size();
    for (size_t r = 0; r < n; r++) {
      // With start_with only rows whose parent is null are roots; otherwise every row starts a
      // tree of its own.
      if (start_with && parent[r]) continue;
      // Cleared per root, so the same input row may appear again in a later tree without being
      // taken for a loop.
      level.assign(n, 0);
      cycle.assign(n, 0);
      leaf.assign(n, 1);
      up.assign(n, -1);
      tree = {static_cast<int>(r)};
      level[r] = 1;
      dfs(static_cast<int>(r), 2);
      if (loop) return {};
      for (int t : tree)
        out.push_back({id[t], level[t], cycle[t], leaf[t], 0, up[t] >= 0 ? id[up[t]] : std::nullopt});
    }
    int run = 0, prev = 0;
    for (auto& o : out) {
      // A new run opens whenever the level differs from the row before, across tree borders as
      // well: levels 1, 1, 2, 1 give 1, 1, 2, 3. Levels start at 1, so prev = 0 makes the first
      // row open run 1.
      if (*o[1] != prev) run++;
      o[4] = run;
      prev = *o[1];
    }
    return out;
  }
};

class LevelTreeTest : public OpTest {
 protected:
  // Builds the operator for PRIOR id = parent, with the target list in the column order of Out so
  // that results compare cell by cell with the model. The child's first two columns must be the
  // integer id and parent.
  LevelTree* tree(Scan* child, bool start_with, bool nocycle) {
    Eval** in = columns(child, {TYPE_INTEGER, TYPE_INTEGER});
    // Hierarchy row: the stored id at 6, parent at 7.
    auto** pk = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*)));
    auto** ck = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*)));
    pk[0] = make_prior_col(ctx_, 6, TYPE_INTEGER);
    ck[0] = make_ltree_col(ctx_, 7, TYPE_INTEGER);
    auto* cb = static_cast<OperNode*>(mc_alloc0(ctx_, sizeof(OperNode)));
    cb->tag = EV_OPER;
    cb->type = TYPE_BOOL;
    cb->fn = eq_i4;
    cb->args[0] = pk[0];
    cb->args[1] = ck[0];
    // Matches the parent[r] test in Model::run; a null start condition makes every row a root.
    Eval* sw = start_with ? make_isnul(ctx_, make_ltree_col(ctx_, 7, TYPE_INTEGER)) : nullptr;
    auto** tg = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 6));
    tg[0] = make_ltree_col(ctx_, 6, TYPE_INTEGER);
    for (int c = 1; c <= 4; c++) tg[c] = make_ltree_col(ctx_, c, TYPE_INTEGER);
    tg[5] = make_prior_col(ctx_, 6, TYPE_INTEGER);
    return new_scan<LevelTree>(ctx_, child, in, 2, pk, ck, 1, static_cast<Eval*>(cb), sw, nullptr, tg, 6, nocycle,
                               uint16_t{0}, uint8_t{0});
  }
};

TEST_F(LevelTreeTest, ForestsMatchADepthFirstWalk) {
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    int n = 1 + static_cast<int>(rng() % 25);
    std::vector<std::optional<int32_t>> id, parent;
    Rows in;
    for (int i = 0; i < n; i++) {
      // Repeated ids give rows under two parents; parents pointing forward
      // close loops.
      id.push_back(rng() % 10 == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(rng() % (n + 2))));
      // About a quarter of the parents are null and give roots. Values run from 0 to n + 1, so
      // some parents match no id, and a forest may have no root at all, in which case the
      // start_with runs expect zero rows.
      parent.push_back(rng() % 4 == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(rng() % (n + 2))));
      in.push_back({id.back() ? I(*id.back()) : N, parent.back() ? I(*parent.back()) : N});
    }
    for (bool start_with : {true, false}) {
      for (bool nocycle : {true, false}) {
        Model m{id, parent, nocycle, {}, {}, {}, {}, {}};
        std::vector<Out> want = m.run(start_with);
        curr_thd()->ws_counter = 0;
        auto* src = new_scan<RowsScan>(ctx_, &in, 2);
        LevelTree* t = tree(src, start_with, nocycle);
        char* ws = workspace();
        t->init(ws);
        if (m.loop) {
          // The loop must surface from begin, before any row is handed out.
          EXPECT_EQ(raised([&] { t->begin(ws); }), err::LTREE_CYCLE) << seed;
        } else {
          for (int pass = 0; pass < 2; pass++) {  // a begin again starts over
            // The size check is fatal because the loop below indexes both lists by the same row
            // number.
            Rows got = drain(t, ws);
            ASSERT_EQ(got.size(), want.size()) << seed;
            for (size_t r = 0; r < got.size(); r++)
              for (int c = 0; c < 6; c++)
                EXPECT_EQ(got[r][c] ? std::optional<int32_t>(as_int(got[r][c])) : std::nullopt, want[r][c])
                    << "seed " << seed << " row " << r << " col " << c;
          }
        }
        t->stop(ws);
        t->clean(ws);
      }
    }
  }
}

TEST_F(LevelTreeTest, SiblingRunsAndDepthLimit) {
  // Levels 1, 2, 2, 3, 1 number their runs 1, 2, 2, 3, 4.
  Rows in = {{I(1), N}, {I(2), I(1)}, {I(3), I(1)}, {I(4), I(3)}, {I(5), N}};
  curr_thd()->ws_counter = 0;
  auto* src = new_scan<RowsScan>(ctx_, &in, 2);
  LevelTree* t = tree(src, true, false);
  char* ws = workspace();
  t->init(ws);
  Rows got = drain(t, ws);
  ASSERT_EQ(got.size(), 5u);
  // Row 2 is a leaf because no row names it as parent, while row 3 has row 4 below it. Row 5 drops
  // back from level 3 to 1, which opens run 4.
  int32_t lv[] = {1, 2, 2, 3, 1}, sib[] = {1, 2, 2, 3, 4}, leaf[] = {0, 1, 0, 1, 1};
  for (int r = 0; r < 5; r++) {
    EXPECT_EQ(as_int(got[r][1]), lv[r]);
    EXPECT_EQ(as_int(got[r][4]), sib[r]);
    EXPECT_EQ(as_int(got[r][3]), leaf[r]);
  }
  t->stop(ws);
  t->clean(ws);

  // A chain of 1025 rows passes the deepest level; 1024 reaches it.
  for (int len : {1024, 1025}) {
    Rows chain;
    // Row i hangs under row i - 1 and so sits at level i + 1: id 1023 is at level 1024, and id
    // 1024 would need level 1025.
    for (int i = 0; i < len; i++) chain.push_back({I(i), i ? I(i - 1) : N});
    curr_thd()->ws_counter = 0;
    src = new_scan<RowsScan>(ctx_, &chain, 2);
    t = tree(src, true, false);
    ws = workspace();
    t->init(ws);
    if (len == 1024) {
      EXPECT_EQ(drain(t, ws).size(), 1024u);
    } else {
      EXPECT_EQ(raised([&] { t->begin(ws); }), err::LTREE_DEPTH);
    }
    t->stop(ws);
    t->clean(ws);
  }
}

TEST_F(LevelTreeTest, RootAndPathFollowTheParents) {
  // 1 a (root), 2 b under 1, 3 NULL name under 2, 4 d under 3; 9 z a root.
  Rows in = {{I(1), N, S("a")}, {I(2), I(1), S("b")}, {I(3), I(2), N}, {I(4), I(3), S("d")}, {I(9), N, S("z")}};
  curr_thd()->ws_counter = 0;
  auto* src = new_scan<RowsScan>(ctx_, &in, 3);
  Eval** in_cols = columns(src, {TYPE_INTEGER, TYPE_INTEGER, TYPE_CHAR});
  // Built only to lend its keys, connect condition and start condition to the scan below; it is
  // never run itself. Those expressions still fit because id and parent keep positions 6 and 7
  // when a third column is added.
  LevelTree* base = tree(src, true, false);
  QVVar sep{};
  var_set_view(&sep, "/", 1);
  auto** tg = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 2));
  // Position 8 is the name, the input column after id at 6 and parent at 7.
  tg[0] = make_connect_by_root(ctx_, 8, TYPE_CHAR);
  tg[1] = make_connect_by_path(ctx_, 8, &sep);
  auto* t = new_scan<LevelTree>(ctx_, src, in_cols, 3, base->prior_keys, base->child_keys, 1, base->connect_by,
                                base->start_with, nullptr, tg, 2, false, uint16_t{0}, uint8_t{0});
  char* ws = workspace();
  t->init(ws);
  Rows got = drain(t, ws);
  // A null name adds nothing to the path but its separator stays, so row 3 ends in a bare slash
  // and row 4 below it shows two in a row. The path starts afresh at root 9.
  Rows want = {{S("a"), S("/a")}, {S("a"), S("/a/b")}, {S("a"), S("/a/b/")}, {S("a"), S("/a/b//d")},
               {S("z"), S("/z")}};
  EXPECT_EQ(got, want);
  t->stop(ws);
  t->clean(ws);
}

}  // namespace
