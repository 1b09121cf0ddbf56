// Index keys of the path search and their planned bound lists: B-tree keys
// per index shape, bitmap key combinations, full-text patterns, the index
// paths they give, and index scans run against the same query read
// sequentially.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/cata_scan_ops.h"
#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_ikey.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "query/qv_plan.h"
#include "query/scan.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "stmt/qv_table.h"
#include "storage/heap_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"

namespace {

using tabrows::IndexRow;
using tabrows::TableRow;

constexpr int32_t kT = 6201, kB = 6202, kD = 6203, kR = 6204;

class IKeyTest : public tabrows::TableRowsTest {
 protected:
  IKeyTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(kT, "T", {{"A"}, {"B"}, {"C"}, {"S", "CHAR", 20, true}, {"G", "BIGINT"}}, 1000);
    index(kT, 1, "T_AB", "\"A\",\"B\"", 2, 0);
    index(kT, 2, "T_S", "\"S\"", 1, 0);
    index(kT, 3, "T_G", "\"G\"", 1, 0);
    table(kB, "BM", {{"X"}, {"Y"}, {"Z"}}, 1000);
    index(kB, 1, "BM_X", "\"X\"", 1, 3);
    index(kB, 2, "BM_Y", "\"Y\"", 1, 3);
    table(kD, "D", {{"TXT", "CHAR", 100, true}}, 100);
    index(kD, 1, "D_TXT", "\"TXT\"", 1, 2);
    table(kR, "R", {{"K"}, {"V"}}, 10);
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols, int64_t rows) {
    TableRow d;
    d.id = id;
    d.record_num = rows;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }
  void index(int32_t table, int32_t id, const char* name, const char* keys, int n, int type) {
    IndexRow x;
    x.table = table;
    x.id = id;
    x.name = name;
    x.keys = keys;
    x.field_num = n;
    x.type = type;
    write_index(x);
  }

  static Query* analyse(const char* sql) { return qtest::analyse_select(sql); }
  static RTable* rel0(Query* q) { return static_cast<RTable*>(lfirst(q->rels)); }
  static Index* index_named(Table* t, const char* name) {
    for (List* c = t->indexes; c; c = lnext(c)) {
      auto* x = static_cast<Index*>(lfirst(c));
      if (std::string(x->index_name) == name) return x;
    }
    return nullptr;
  }

  static std::string text(Expr* e) { return e ? strof(reinterpret_cast<Node*>(e)) : "-"; }
  // "n=2 [1..1 5..9]": the bounded count and each leading column's bounds.
  static std::string dump_key(const void* k) {
    if (!k) return "none";
    switch (*static_cast<const NodeTag*>(k)) {
      case T_BKey: {
        auto* b = static_cast<const BKey*>(k);
        std::string s = "n=" + std::to_string(b->n) + " [";
        for (int j = 0; j < b->n; j++)
          s += (j ? " " : "") + text(b->lows[j]) + ".." + text(b->highs[j]);
        return s + "]";
      }
      case T_KeySet: {
        auto* s = static_cast<const KeySet*>(k);
        if (s->op == 0) return "{" + dump_keys(s->list) + "}";
        return "(" + dump_key(s->left) + " " + std::string(1, s->op) + " " + dump_key(s->right) + ")";
      }
      case T_FtKey: return "ft " + text(static_cast<const FtKey*>(k)->pattern);
      default: return "?";
    }
  }
  static std::string dump_keys(List* l) {
    if (!l) return "none";
    std::string s;
    for (List* c = l; c; c = lnext(c)) s += (s.empty() ? "" : " ; ") + dump_key(lfirst(c));
    return s;
  }
};

TEST_F(IKeyTest, BtreeKeysOnTwoColumnIndex) {
  struct Case {
    const char* where;
    const char* keys;
  };
  const Case cases[] = {
      {"a = 1 AND b > 5 AND b < 9", "n=2 [1..1 5..9]"},
      {"a = 1 AND b IN (2, 3, 4)", "n=2 [1..1 2..2] ; n=2 [1..1 3..3] ; n=2 [1..1 4..4]"},
      {"b = 3", "none"},
      {"a > 5 AND a > 7", "n=1 [7..-]"},
      {"10 > a", "n=1 [-..10]"},
      {"10 < a", "n=1 [10..-]"},
      {"a BETWEEN 2 AND 4", "n=1 [2..4]"},
      // Arithmetic on the column moves to the bound; over an INTEGER column
      // it is done in BIGINT, which bounds no INTEGER key.
      {"a + 1 > 5", "none"},
      {"a = 1 OR a = 2", "n=1 [1..1] ; n=1 [2..2]"},
      {"a = 1 OR c = 2", "none"},
      // A union of alternatives bounds the same leading columns.
      {"(a = 1 AND b = 2) OR a = 3", "n=1 [1..1] ; n=1 [3..3]"},
      {"a IN (1, 2)", "n=1 [1..1] ; n=1 [2..2]"},
      {"b IN (1, 2)", "none"},
      {"a NOT IN (1, 2)", "none"},
      // Neither operand of the AND bounds column a: the keys of the first
      // operand that has any.
      {"c = 1 AND (a = 2 OR a = 3)", "n=1 [2..2] ; n=1 [3..3]"},
      // A bound of another type than the key is left to the filter.
      {"a > 2.5", "none"},
      {"a = b", "none"},
  };
  for (const Case& c : cases) {
    Query* q = analyse((std::string("SELECT a FROM t WHERE ") + c.where).c_str());
    RTable* r = rel0(q);
    Index* x = index_named(r->table, "T_AB");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(dump_keys(get_btscan_ikeys(q, r, x, q->where)), c.keys) << c.where;
  }
}

TEST_F(IKeyTest, ArithmeticMovesToTheBound) {
  struct Case {
    const char* where;
    const char* keys;
  };
  const Case cases[] = {
      {"g + 1 > 5", "n=1 [(5)-(1)..-]"},
      {"1 + g > 5", "n=1 [(5)-(1)..-]"},
      {"g - 2 <= 5", "n=1 [-..(5)+(2)]"},
      {"5 < g + 1", "n=1 [(5)-(1)..-]"},
      {"g * 2 > 5", "none"},
      // An INTEGER constant bounds the BIGINT key as a BIGINT.
      {"g = 7", "n=1 [7..7]"},
  };
  for (const Case& c : cases) {
    Query* q = analyse((std::string("SELECT g FROM t WHERE ") + c.where).c_str());
    RTable* r = rel0(q);
    EXPECT_EQ(dump_keys(get_btscan_ikeys(q, r, index_named(r->table, "T_G"), q->where)), c.keys) << c.where;
  }
}

TEST_F(IKeyTest, LikePrefixBoundsAndJoinValues) {
  // Text bounds need the session's character set to be the table's.
  Thd* thd = curr_thd();
  CharSet* saved = thd->cset;
  thd->cset = charset_by_id(45);
  ASSERT_NE(thd->cset, nullptr);
  Query* q = analyse("SELECT s FROM t WHERE s LIKE 'abc%'");
  RTable* r = rel0(q);
  Index* x = index_named(r->table, "T_S");
  List* k = get_btscan_ikeys(q, r, x, q->where);
  ASSERT_NE(k, nullptr);
  auto* b = static_cast<BKey*>(lfirst(k));
  ASSERT_EQ(b->n, 1);
  // The low bound is the literal prefix; the high bound the prefix followed
  // by the highest characters.
  auto bytes = [](Expr* e) {
    const QVVar* v = var_deref(&static_cast<ExprConst*>(e)->value);
    return std::string(static_cast<const char*>(var_bytes(v)), var_len(v));
  };
  EXPECT_EQ(bytes(b->lows[0]).substr(0, 3), "abc");
  std::string high = bytes(b->highs[0]);
  EXPECT_EQ(high.substr(0, 3), "abc");
  EXPECT_GT(high.size(), 3u);
  struct Case {
    const char* where;
    bool bounded;
  };
  const Case cases[] = {
      {"s LIKE '%abc'", false},
      {"s LIKE '_bc'", false},
      {"s LIKE 'ab!%c%' ESCAPE '!'", true},
      {"s LIKE 'ab%' ESCAPE ''", false},
  };
  for (const Case& c : cases) {
    Query* p = analyse((std::string("SELECT s FROM t WHERE ") + c.where).c_str());
    EXPECT_EQ(get_btscan_ikeys(p, rel0(p), index_named(rel0(p)->table, "T_S"), p->where) != nullptr, c.bounded)
        << c.where;
  }

  thd->cset = saved;
  // Join values: a column of another relation bounds, one of the same
  // relation does not.
  Query* j = analyse("SELECT t.a FROM t, r WHERE t.a = r.k AND t.a = t.c");
  RTable* t = rel0(j);
  Index* ab = index_named(t->table, "T_AB");
  auto* cond = static_cast<ExprBool*>(j->where);
  for (bool outer_only : {false, true}) {
    BKey* key = new_bkey(ab);
    get_btscan_ikey(j, t, ab, cond->left, key, outer_only, true);
    get_btscan_ikey(j, t, ab, cond->right, key, outer_only, true);
    key->n = bkey_leading(key);
    EXPECT_EQ(dump_key(key), outer_only ? "n=0 []" : "n=1 [R.K..R.K]");
  }
}

TEST_F(IKeyTest, BitmapAndFullTextKeys) {
  struct Case {
    const char* where;
    const char* keys;
  };
  const Case cases[] = {
      {"x = 1 AND y = 2", "(n=1 [1..1] & n=1 [2..2])"},
      {"x = 1 OR y = 2", "(n=1 [1..1] | n=1 [2..2])"},
      {"x = 1 OR z = 3", "none"},
      {"x = 1 AND z = 3", "n=1 [1..1]"},
      {"y IN (4, 5)", "{n=1 [4..4] ; n=1 [5..5]}"},
      {"NOT x = 1 AND NOT y = 2", "none"},
  };
  for (const Case& c : cases) {
    Query* q = analyse((std::string("SELECT x FROM bm WHERE ") + c.where).c_str());
    RTable* r = rel0(q);
    List* bitmaps = nullptr;
    for (List* l = r->table->indexes; l; l = lnext(l))
      if (static_cast<Index*>(lfirst(l))->index_type == 3) bitmaps = lappend(bitmaps, lfirst(l));
    ASSERT_EQ(length(bitmaps), 2);
    void* k = get_bmpscan_ikeys(q, r, bitmaps, q->where);
    EXPECT_EQ(dump_key(k), c.keys) << c.where;
    if (k) {
      EXPECT_TRUE(is_valid_iscan_key(k)) << c.where;
    }
  }

  // NOT over a comparison is folded into its negator by the analysis; the
  // difference comes from a NOT node that stays, as over a call.
  Query* n = analyse("SELECT x FROM bm WHERE x = 1 AND y = 2");
  RTable* nr = rel0(n);
  List* nb = nullptr;
  for (List* l = nr->table->indexes; l; l = lnext(l)) nb = lappend(nb, lfirst(l));
  auto* w = static_cast<ExprBool*>(n->where);
  auto* neg = new_qnode<ExprBool>(T_ExprNot);
  neg->opname = const_cast<char*>("NOT");
  neg->right = w->right;
  w->right = neg;
  EXPECT_EQ(dump_key(get_bmpscan_ikeys(n, nr, nb, w)), "(n=1 [1..1] - n=1 [2..2])");
  std::swap(w->left, w->right);
  EXPECT_EQ(dump_key(get_bmpscan_ikeys(n, nr, nb, w)), "(n=1 [1..1] - n=1 [2..2])");
  // Only a set that holds exactly the negated condition's rows is taken
  // away: a range bound is inclusive (y > 2 reads y = 2 too), so its rows
  // would take away rows the filter keeps.
  struct NegCase {
    const char* where;  // its second operand is negated
    const char* keys;
  } negs[] = {
      {"x = 1 AND y > 2", "n=1 [1..1]"},
      {"x = 1 AND y IN (4, 5)", "(n=1 [1..1] - {n=1 [4..4] ; n=1 [5..5]})"},
  };
  for (const NegCase& c : negs) {
    Query* g = analyse((std::string("SELECT x FROM bm WHERE ") + c.where).c_str());
    RTable* gr = rel0(g);
    auto* gw = static_cast<ExprBool*>(g->where);
    ASSERT_EQ(gw->tag, T_ExprAnd) << c.where;
    auto* gn = new_qnode<ExprBool>(T_ExprNot);
    gn->opname = const_cast<char*>("NOT");
    gn->right = gw->right;
    gw->right = gn;
    EXPECT_EQ(dump_key(get_bmpscan_ikeys(g, gr, nb, gw)), c.keys) << c.where;
  }

  Query* q = analyse("SELECT txt FROM d WHERE CONTAINS(txt, 'word')");
  RTable* r = rel0(q);
  Index* x = index_named(r->table, "D_TXT");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(dump_key(get_ftscan_ikeys(q, r, x, q->where)), "ft 'word'");
}

TEST_F(IKeyTest, IndexFilterBeyondTheKey) {
  struct Case {
    const char* where;
    const char* filter;
  };
  // Key a = 1 on the first column of (a, b).
  const Case cases[] = {
      {"a = 1 AND b > 3", "(> (IdxCol 1) 3)"},
      {"c > 3", "none"},
      {"a = 1 AND 5 < b", "(< 5 (IdxCol 1))"},
      // BETWEEN is analysed as two comparisons.
      {"b BETWEEN 2 AND 4 AND c = 1", "(AND (>= (IdxCol 1) 2) (<= (IdxCol 1) 4))"},
      {"b IN (1, 2) AND a = 1", "(IN (IdxCol 1))"},
      {"b = a", "none"},
  };
  auto show = [](auto&& self, Expr* e) -> std::string {
    if (!e) return "none";
    switch (e->tag) {
      case T_ExprIdxFilter: return "(IdxCol " + std::to_string(static_cast<ExprIdxFilter*>(e)->key_col) + ")";
      case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        return "(" + std::string(o->opname) + " " + self(self, o->left) + " " + self(self, o->right) + ")";
      }
      case T_ExprBetween: return "(BETWEEN " + self(self, static_cast<ExprBetween*>(e)->arg) + ")";
      case T_ExprIn: return "(IN " + self(self, static_cast<ExprIn*>(e)->arg) + ")";
      case T_ExprAnd: {
        auto* b = static_cast<ExprBool*>(e);
        return "(AND " + self(self, b->left) + " " + self(self, b->right) + ")";
      }
      default: return text(e);
    }
  };
  for (const Case& c : cases) {
    Query* q = analyse((std::string("SELECT a FROM t WHERE ") + c.where).c_str());
    RTable* r = rel0(q);
    Index* x = index_named(r->table, "T_AB");
    BKey* key = new_bkey(x);
    Query* k = analyse("SELECT a FROM t WHERE a = 1");
    key->lows[0] = key->highs[0] = static_cast<ExprOp*>(k->where)->right;
    key->n = 1;
    EXPECT_EQ(show(show, pick_idx_filter(q, r, x, key, q->where)), c.filter) << c.where;
  }

  // A list of alternatives that all bound a leaves a out; the picked copy
  // does not keep the planned node of the condition it copies (that one
  // reads the row, not the entry).
  Query* q = analyse("SELECT a FROM t WHERE a IN (1, 2) AND b > 3");
  RTable* r = rel0(q);
  Index* x = index_named(r->table, "T_AB");
  auto* set = new_qnode<KeySet>(T_KeySet);
  for (int i = 0; i < 2; i++) {
    BKey* b = new_bkey(x);
    b->n = 1;
    set->list = lappend(set->list, b);
  }
  Eval planned{};
  auto* both = static_cast<ExprBool*>(q->where);
  (both->left->tag == T_ExprOp ? both->left : both->right)->eval = &planned;
  Expr* f = pick_idx_filter(q, r, x, set, q->where);
  EXPECT_EQ(show(show, f), "(> (IdxCol 1) 3)");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->eval, nullptr);
}

TEST_F(IKeyTest, PlannedBoundLists) {
  Query* q = analyse("SELECT a FROM t WHERE a = 5");
  RTable* r = rel0(q);
  Index* x = index_named(r->table, "T_AB");
  IKey *lo, *hi;
  // No key: one unbounded range over every key column.
  ASSERT_EQ(plan_btree_scan_keys(curr_mem(), x, nullptr, &lo, &hi), 1);
  EXPECT_EQ(lo[0].count, 2);
  for (int j = 0; j < 2; j++) {
    EXPECT_EQ(reinterpret_cast<intptr_t>(lo[0].vals[j]), kNoLowBound);
    EXPECT_EQ(reinterpret_cast<intptr_t>(hi[0].vals[j]), kNoHighBound);
  }
  // a = 5: the same node in both records for column 0, column 1 open.
  List* k = get_btscan_ikeys(q, r, x, q->where);
  ASSERT_EQ(plan_btree_scan_keys(curr_mem(), x, lfirst(k), &lo, &hi), 1);
  EXPECT_EQ(lo[0].count, 2);
  EXPECT_EQ(lo[0].vals[0], hi[0].vals[0]);
  EXPECT_EQ(reinterpret_cast<intptr_t>(lo[0].vals[1]), kNoLowBound);
  EXPECT_EQ(reinterpret_cast<intptr_t>(hi[0].vals[1]), kNoHighBound);
}

// Index scans return the rows a plain evaluation of the condition picks,
// over rows with NULLs and repeated values.
TEST_F(IKeyTest, IndexScansMatchNaiveEvaluation) {
  Table* t = open_table(1, kT, LOCK_IX);
  ASSERT_NE(t, nullptr);
  struct Row {
    bool a_null;
    int a, b, c;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 60; i++) {
    Row r{i % 7 == 0, i % 10, i % 13, i};
    rows.push_back(r);
    std::vector<QVVar> cells = {r.a_null ? QVVar{} : cells::int_cell(r.a), cells::int_cell(r.b), cells::int_cell(r.c),
                                QVVar{}};
    insert_table_row(t, cells::record_of(cells), 0);
  }
  end_command();
  begin_command(false);
  // Index reads made free, so that every case is read through the index.
  int32_t saved_cost = ISCAN_ONE_COST, saved_ini = ISCAN_INI_COST;
  ISCAN_ONE_COST = ISCAN_INI_COST = 0;
  using Pred = bool (*)(int a, int b);
  struct Case {
    const char* where;
    Pred pred;
  };
  const Case cases[] = {
      {"a = 3", [](int a, int) { return a == 3; }},
      {"a = 3 AND b > 4 AND b < 11", [](int a, int b) { return a == 3 && b > 4 && b < 11; }},
      {"a > 6", [](int a, int) { return a > 6; }},
      {"a <= 2", [](int a, int) { return a <= 2; }},
      {"a BETWEEN 4 AND 5", [](int a, int) { return a >= 4 && a <= 5; }},
      {"a = 1 OR a = 8", [](int a, int) { return a == 1 || a == 8; }},
      {"a IN (2, 9, 11)", [](int a, int) { return a == 2 || a == 9; }},
      {"a = 2 AND b IN (2, 3, 12)", [](int a, int b) { return a == 2 && (b == 2 || b == 3 || b == 12); }},
      {"a > 20", [](int, int) { return false; }},
      {"(a = 1 AND b = 1) OR a = 5", [](int a, int b) { return (a == 1 && b == 1) || a == 5; }},
  };
  for (const Case& c : cases) {
    Query* q = analyse((std::string("SELECT c FROM t WHERE ") + c.where).c_str());
    SelectNode* node = plan_select(curr_mem(), q);
    ASSERT_NE(node, nullptr) << c.where;
    EXPECT_EQ(node->top->node_tag, ST_BTIDX_SCAN) << c.where;
    std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
    Scan* top = node->top;
    top->init(ws.data());
    std::vector<int> got;
    if (top->begin(ws.data())) {
      while (top->next(ws.data())) {
        QVVar v{};
        compute_expr(static_cast<Expr*>(lfirst(q->targets))->eval, &v, ws.data());
        got.push_back(v.data.i4);
      }
    }
    top->stop(ws.data());
    top->clean(ws.data());
    std::sort(got.begin(), got.end());
    std::vector<int> want;
    for (const Row& r : rows)
      if (!r.a_null && c.pred(r.a, r.b)) want.push_back(r.c);
    EXPECT_EQ(got, want) << c.where;
  }
  ISCAN_ONE_COST = saved_cost;
  ISCAN_INI_COST = saved_ini;
}

// Index joins and hash joins return the rows of a plain nested evaluation,
// NULL keys and repeated keys included; the index join is the batched
// operator over the index scan, the driving side planned first.
TEST_F(IKeyTest, JoinsMatchNaiveEvaluation) {
  Table* t = open_table(1, kT, LOCK_IX);
  Table* r = open_table(1, kR, LOCK_IX);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(r, nullptr);
  struct Row {
    bool null;
    int key, b, val;
  };
  std::vector<Row> ts, rs;
  for (int i = 0; i < 40; i++) {
    ts.push_back({i % 9 == 0, i % 6, i % 5, i});
    std::vector<QVVar> cells = {ts.back().null ? QVVar{} : cells::int_cell(i % 6), cells::int_cell(i % 5),
                                cells::int_cell(i), QVVar{}};
    insert_table_row(t, cells::record_of(cells), 0);
  }
  for (int i = 0; i < 8; i++) {
    rs.push_back({i == 3, i % 4 + 3, 0, 100 + i});
    std::vector<QVVar> cells = {rs.back().null ? QVVar{} : cells::int_cell(i % 4 + 3), cells::int_cell(100 + i)};
    insert_table_row(r, cells::record_of(cells), 0);
  }
  end_command();
  begin_command(false);
  // Pairs (t row y, r row x) for which on holds; a left join keeps each r
  // row without a pair once, NULL-extended; keep judges the joined row.
  using On = bool (*)(const Row& y, const Row& x);
  auto naive = [&](On on, bool left, bool only_unmatched) {
    std::vector<std::string> out;
    for (const Row& x : rs) {
      bool hit = false;
      for (const Row& y : ts)
        if (!x.null && !y.null && on(y, x)) {
          if (!only_unmatched) out.push_back(std::to_string(y.val) + "," + std::to_string(x.val));
          hit = true;
        }
      if (left && !hit) out.push_back("N," + std::to_string(x.val));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto run = [](const char* sql, Scan** top_out) {
    Query* q = analyse(sql);
    SelectNode* node = plan_select(curr_mem(), q);
    *top_out = node->top;
    std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
    Scan* top = node->top;
    top->init(ws.data());
    std::vector<std::string> got;
    if (top->begin(ws.data())) {
      while (top->next(ws.data())) {
        std::string row;
        for (List* l = q->targets; l; l = lnext(l)) {
          QVVar v{};
          compute_expr(static_cast<Expr*>(lfirst(l))->eval, &v, ws.data());
          row += (row.empty() ? "" : ",") + (var_present(&v) ? std::to_string(v.data.i4) : std::string("N"));
        }
        got.push_back(row);
      }
    }
    top->stop(ws.data());
    top->clean(ws.data());
    std::sort(got.begin(), got.end());
    return got;
  };
  int32_t saved_ini = ISCAN_INI_COST, saved_one = ISCAN_ONE_COST;
  // Start costs of index reads that turn index joins into hash joins, or
  // (free index reads) the reverse.
  constexpr int32_t kDear = 1000000, kFree = 0;
  struct Case {
    const char* sql;
    On on;
    bool left, only_unmatched;
    int32_t iscan_ini;
    int tag;
    int key_num;  // of the index join
  };
  const On eq = [](const Row& y, const Row& x) { return y.key == x.key; };
  const Case cases[] = {
      {"SELECT t.c, r.v FROM t, r WHERE t.a = r.k", eq, false, false, kFree, ST_IDX_JOIN, 1},
      {"SELECT t.c, r.v FROM t, r WHERE t.a = r.k", eq, false, false, kDear, ST_HASH_JOIN, 0},
      {"SELECT t.c, r.v FROM r LEFT JOIN t ON t.a = r.k", eq, true, false, kFree, ST_IDX_JOIN, 1},
      {"SELECT t.c, r.v FROM r LEFT JOIN t ON t.a = r.k", eq, true, false, kDear, ST_HASH_JOIN, 0},
      // The inner table's own equality bounds the second key column.
      {"SELECT t.c, r.v FROM t, r WHERE t.a = r.k AND t.b = 3",
       [](const Row& y, const Row& x) { return y.key == x.key && y.b == 3; }, false, false, kFree, ST_IDX_JOIN, 2},
      // A range on the inner table stays its filter, not a search key.
      {"SELECT t.c, r.v FROM r LEFT JOIN t ON t.a = r.k AND t.b < 3",
       [](const Row& y, const Row& x) { return y.key == x.key && y.b < 3; }, true, false, kFree, ST_IDX_JOIN, 1},
      // A test of the NULL-supplied side judges the joined rows: only the
      // driving rows without a pair remain.
      {"SELECT t.c, r.v FROM r LEFT JOIN t ON t.a = r.k WHERE t.c IS NULL", eq, true, true, kFree, ST_IDX_JOIN, 1},
  };
  for (const Case& c : cases) {
    ISCAN_INI_COST = c.iscan_ini;
    ISCAN_ONE_COST = c.iscan_ini == kFree ? 0 : saved_one;
    Scan* top = nullptr;
    EXPECT_EQ(run(c.sql, &top), naive(c.on, c.left, c.only_unmatched)) << c.sql << " " << c.iscan_ini;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->node_tag, c.tag) << c.sql << " " << c.iscan_ini;
    if (top->node_tag != ST_IDX_JOIN) continue;
    auto* j = static_cast<IndexJoin*>(top);
    EXPECT_EQ(j->key_num, c.key_num) << c.sql;
    EXPECT_EQ(j->join_type, c.left ? JT_RIGHT : JT_INNER) << c.sql;
    // The driving side is planned first, as the second input.
    EXPECT_EQ(j->index_side->node_tag, ST_BTIDX_SCAN) << c.sql;
    EXPECT_LT(j->driving->step, j->index_side->step) << c.sql;
    EXPECT_EQ(j->driving->side, 2) << c.sql;
    EXPECT_EQ(j->index_side->side, 1) << c.sql;
  }
  ISCAN_INI_COST = saved_ini;
  ISCAN_ONE_COST = saved_one;
}

}  // namespace
