// Random WHERE clauses over the wire against an independent evaluation: AND,
// OR and NOT trees of comparisons (with constants and between columns), IN
// lists, BETWEEN and IS [NOT] NULL over small tables with NULLs and indexes,
// from a few leaves to a few hundred, on one table and on a comma join of
// two. The rows must be those the written condition selects under
// three-valued logic, however the planner rewrites it (NOT pushed down, ORs
// factored, IN lists, merged ranges, transferred constraints, index unions),
// and a long condition must be planned at all. QV_WHERE_CHECK_ROUNDS sets
// more rounds (default 40 per shape), QV_WHERE_CHECK_SEED another seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::WireClient;
using Val = std::optional<int>;

constexpr const char* kPassword = "WhereChk_81";
constexpr int kCols = 4;  // A, B, C, D

int env_int(const char* name, int def) {
  const char* v = getenv(name);
  return v && atoi(v) > 0 ? atoi(v) : def;
}

struct Row {
  int id;
  Val c[kCols];
};

// Three-valued truth: 1 TRUE, 0 FALSE, -1 UNKNOWN.
int t_not(int a) { return a < 0 ? -1 : 1 - a; }
int t_and(int a, int b) { return a == 0 || b == 0 ? 0 : a == 1 && b == 1 ? 1 : -1; }
int t_or(int a, int b) { return a == 1 || b == 1 ? 1 : a == 0 && b == 0 ? 0 : -1; }

// A condition tree and its text. Leaves read column `col` of relation `rel`
// (0 or 1), against a constant, another column, an IN list or a range.
struct Node {
  enum Kind { AND, OR, NOT, CMP, CMP_COL, IN, BETWEEN, IS_NULL, NOT_NULL } kind;
  int op = 0;  // CMP, CMP_COL: index into kOps
  int rel = 0, col = 0, rel2 = 0, col2 = 0, k = 0, k2 = 0;
  std::vector<int> list;
  int l = -1, r = -1;  // children (indexes into the tree's nodes)
};
const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};

bool cmp(int op, int x, int y) {
  switch (op) {
    case 0: return x == y;
    case 1: return x != y;
    case 2: return x < y;
    case 3: return x <= y;
    case 4: return x > y;
    default: return x >= y;
  }
}

struct Tree {
  std::vector<Node> n;
  int rels = 1;
  const char* names[2] = {"W", "V"};

  std::string col_text(int rel, int col) const {
    std::string c(1, static_cast<char>('A' + col));
    return rels > 1 ? std::string(names[rel]) + "." + c : c;
  }

  std::string text(int i) const {
    const Node& x = n[static_cast<size_t>(i)];
    switch (x.kind) {
      case Node::AND: return "(" + text(x.l) + " AND " + text(x.r) + ")";
      case Node::OR: return "(" + text(x.l) + " OR " + text(x.r) + ")";
      case Node::NOT: return "NOT " + text(x.l);
      case Node::CMP: return col_text(x.rel, x.col) + " " + kOps[x.op] + " " + std::to_string(x.k);
      case Node::CMP_COL: return col_text(x.rel, x.col) + " " + kOps[x.op] + " " + col_text(x.rel2, x.col2);
      case Node::IN: {
        std::string s = col_text(x.rel, x.col) + " IN (";
        for (size_t j = 0; j < x.list.size(); ++j) s += (j ? ", " : "") + std::to_string(x.list[j]);
        return s + ")";
      }
      case Node::BETWEEN:
        return col_text(x.rel, x.col) + " BETWEEN " + std::to_string(x.k) + " AND " + std::to_string(x.k2);
      case Node::IS_NULL: return col_text(x.rel, x.col) + " IS NULL";
      default: return col_text(x.rel, x.col) + " IS NOT NULL";
    }
  }

  int eval(int i, const Row* rows[2]) const {
    const Node& x = n[static_cast<size_t>(i)];
    Val v = rows[x.rel]->c[x.col];
    switch (x.kind) {
      case Node::AND: return t_and(eval(x.l, rows), eval(x.r, rows));
      case Node::OR: return t_or(eval(x.l, rows), eval(x.r, rows));
      case Node::NOT: return t_not(eval(x.l, rows));
      case Node::CMP: return v ? cmp(x.op, *v, x.k) : -1;
      case Node::CMP_COL: {
        Val w = rows[x.rel2]->c[x.col2];
        return v && w ? cmp(x.op, *v, *w) : -1;
      }
      case Node::IN:
        if (!v) return -1;
        return std::find(x.list.begin(), x.list.end(), *v) != x.list.end();
      case Node::BETWEEN: return v ? *v >= x.k && *v <= x.k2 : -1;
      case Node::IS_NULL: return !v;
      default: return v.has_value();
    }
  }
};

class WhereCheckTest : public qvtest::WireServerTest {
 protected:
  WhereCheckTest() : WireServerTest(kPassword) {}

  std::mt19937 rnd{static_cast<uint32_t>(env_int("QV_WHERE_CHECK_SEED", 81))};
  int below(int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); }

  int leaf(Tree& t) {
    Node x{};
    x.rel = below(t.rels);
    x.col = below(kCols);
    int k = below(100);
    if (k < 50) {
      x.kind = Node::CMP;
      x.op = below(6);
      x.k = below(10);
    } else if (k < 65) {
      x.kind = Node::CMP_COL;
      x.op = below(6);
      x.rel2 = below(t.rels);
      x.col2 = below(kCols);
    } else if (k < 80) {
      x.kind = Node::IN;
      for (int j = 1 + below(4); j > 0; --j) x.list.push_back(below(10));
    } else if (k < 90) {
      x.kind = Node::BETWEEN;
      x.k = below(6);
      x.k2 = 3 + below(7);
    } else {
      x.kind = below(2) ? Node::IS_NULL : Node::NOT_NULL;
    }
    t.n.push_back(x);
    return static_cast<int>(t.n.size()) - 1;
  }

  // A tree of `leaves` leaves: random splits, AND or OR, NOT now and then.
  int tree(Tree& t, int leaves) {
    if (leaves <= 1) return leaf(t);
    int k = 1 + below(leaves - 1);
    Node x{};
    x.kind = below(2) ? Node::AND : Node::OR;
    x.l = tree(t, k);
    x.r = tree(t, leaves - k);
    t.n.push_back(x);
    int i = static_cast<int>(t.n.size()) - 1;
    if (below(10) == 0) {
      Node y{};
      y.kind = Node::NOT;
      y.l = i;
      t.n.push_back(y);
      i++;
    }
    return i;
  }

  std::vector<Row> fill(WireClient& c, const char* name, int n) {
    std::vector<Row> out;
    std::string ins = std::string("INSERT INTO ") + name + " VALUES ";
    for (int i = 1; i <= n; ++i) {
      Row r{i, {}};
      for (Val& v : r.c)
        if (below(6)) v = below(10);
      out.push_back(r);
      ins += (i > 1 ? ", (" : "(") + std::to_string(i);
      for (Val& v : r.c) ins += ", " + (v ? std::to_string(*v) : std::string("NULL"));
      ins += ")";
    }
    EXPECT_EQ(error_text(run(c, ins.c_str())), "") << ins;
    return out;
  }

};

TEST_F(WhereCheckTest, RandomConditionsSelectTheRowsTheyDescribe) {
  WireClient c(port);
  login(c);
  for (const char* sql : {"CREATE TABLE W (ID INT PRIMARY KEY, A INT, B INT, C INT, D INT)",
                          "CREATE TABLE V (ID INT PRIMARY KEY, A INT, B INT, C INT, D INT)", "CREATE INDEX WA ON W(A)",
                          "CREATE INDEX WB ON W(B)", "CREATE INDEX VA ON V(A)"})
    ASSERT_EQ(error_text(run(c, sql)), "") << sql;
  std::vector<Row> w = fill(c, "W", 12), v = fill(c, "V", 8);
  const int rounds = env_int("QV_WHERE_CHECK_ROUNDS", 40);
  // (relations, leaves): short conditions, the 40-60 leaves under NOT that
  // once grew without bound, and a few hundred.
  const struct {
    int rels, lo, hi;
  } shapes[] = {{1, 1, 12}, {1, 40, 60}, {2, 2, 16}, {2, 40, 60}, {1, 200, 240}};
  for (const auto& s : shapes) {
    for (int round = 0; round < (s.hi > 100 ? std::max(rounds / 8, 2) : rounds); ++round) {
      Tree t;
      t.rels = s.rels;
      int root = tree(t, s.lo + below(s.hi - s.lo + 1));
      if (s.lo >= 40 && below(2)) {
        Node x{};
        x.kind = Node::NOT;
        x.l = root;
        t.n.push_back(x);
        root = static_cast<int>(t.n.size()) - 1;
      }
      std::string where = t.text(root);
      std::vector<std::string> want;
      if (s.rels == 1) {
        for (const Row& r : w) {
          const Row* rows[2] = {&r, &r};
          if (t.eval(root, rows) == 1) want.push_back(std::to_string(r.id));
        }
      } else {
        for (const Row& r : w)
          for (const Row& q : v) {
            const Row* rows[2] = {&r, &q};
            if (t.eval(root, rows) == 1) want.push_back(std::to_string(r.id) + "|" + std::to_string(q.id));
          }
      }
      std::sort(want.begin(), want.end());
      std::string sql = s.rels == 1 ? "SELECT ID FROM W WHERE " + where : "SELECT W.ID, V.ID FROM W, V WHERE " + where;
      ASSERT_EQ(sorted_int_rows(c, sql), want) << sql;
    }
  }
}

}  // namespace
