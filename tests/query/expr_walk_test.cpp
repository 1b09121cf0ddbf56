// The walkers, the copies and the query-level classification over small
// hand-built trees.
#include <string>
#include <vector>

#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_expr.h"
#include "server/list.h"
#include "server/mem.h"
#include "tests/query/query_fixture.h"

namespace {

// Supplies two nested query blocks and small builders for expression nodes, so that each test can
// write its tree as one nested call. The column nodes name the block they belong to, which is what
// the query-level test classifies by.
class ExprWalkTest : public qtest::QueryTest {
 protected:
  Query outer_{};
  Query inner_{};

  ExprWalkTest() {
    outer_.tag = inner_.tag = T_Query;
    // The parent link makes outer_ the enclosing block of inner_, so a column owned by outer_ is
    // an outer reference when seen from inner_.
    inner_.parent = &outer_;
  }

  Expr* attr(const char* name, Query* owner) {
    auto* a = new_qnode<ExprAttr>(T_ExprAttr);
    // The node keeps the pointer it is given, here to a string literal, so the name must not be
    // written through. The operator name in op is held in the same way.
    a->col_name = const_cast<char*>(name);
    a->owner = owner;
    a->type = SysTypeI4;
    return a;
  }
  Expr* num(int v) {
    auto* c = new_qnode<ExprConst>(T_ExprConst);
    c->type = SysTypeI4;
    var_set<int32_t>(&c->value, v);
    return c;
  }
  Expr* op(const char* name, Expr* l, Expr* r) {
    auto* o = new_qnode<ExprOp>(T_ExprOp);
    o->opname = const_cast<char*>(name);
    o->left = l;
    o->right = r;
    return o;
  }
  // Serves AND, OR and NOT alike. NOT has its single operand on the right and a null left, as
  // sample builds it.
  Expr* boolean(NodeTag tag, Expr* l, Expr* r) {
    auto* b = new_qnode<ExprBool>(tag);
    b->left = l;
    b->right = r;
    return b;
  }
  Expr* cast(Expr* x) {
    auto* c = new_qnode<ExprCast>(T_ExprCast);
    // The target type is fixed at BIGINT while attr and num make INTEGER nodes, so the cast
    // changes the type and shows up in the dumps.
    c->type = SysTypeI8;
    c->arg = x;
    return c;
  }
  Expr* unary(NodeTag tag, Expr* x) {
    auto* u = new_qnode<ExprUnary>(tag);
    u->arg = x;
    return u;
  }
  Expr* when(Expr* c, Expr* r) {
    auto* w = new_qnode<ExprWhen>(T_ExprWhen);
    w->cond = c;
    w->result = r;
    return w;
  }
  Expr* case_of(Expr* w, Expr* dflt) {
    auto* c = new_qnode<ExprCase>(T_ExprCase);
    c->whens = lappend(nullptr, w);
    c->dflt = dflt;
    return c;
  }
  Expr* in_list(Expr* x, Expr* a, Expr* b) {
    auto* i = new_qnode<ExprIn>(T_ExprIn);
    i->arg = x;
    // The tested value stays in arg, apart from the items; the query-level test depends on that
    // split.
    i->items = lappend(lappend(nullptr, a), b);
    return i;
  }
  Expr* nvl(Expr* a, Expr* b) {
    auto* n = new_qnode<ExprNvl>(T_ExprNvl);
    n->first = a;
    n->second = b;
    return n;
  }
  Expr* between(Expr* x, Expr* lo, Expr* hi) {
    auto* b = new_qnode<ExprBetween>(T_ExprBetween);
    b->arg = x;
    b->low = lo;
    b->high = hi;
    return b;
  }

  // One tree with every common kind: CASE WHEN a IS NULL THEN CAST(b) ELSE
  // NVL(a, 1) END = 2 AND NOT (a BETWEEN 1 AND 3 OR b IN (1, 2)).
  Expr* sample() {
    // The node for A is used in three places and the node for B in two, so walks meet the same
    // pointer again under different parents. Each call builds new nodes, which lets one test
    // rewrite its tree without touching the next one.
    Expr* a = attr("A", &inner_);
    Expr* b = attr("B", &inner_);
    Expr* c = case_of(when(unary(T_ExprIsNull, a), cast(b)), nvl(a, num(1)));
    Expr* ors = boolean(T_ExprOr, between(a, num(1), num(3)), in_list(b, num(1), num(2)));
    return boolean(T_ExprAnd, op("=", c, num(2)), boolean(T_ExprNot, nullptr, ors));
  }
};

// The walk as the list of printed nodes the callback saw.
struct Seen {
  std::vector<std::string> nodes;
  // Returned by check_cb only at the node labelled stop_at. Left at -1, it lets the search run to
  // its end.
  int8_t answer = -1;
  std::string stop_at;
};

std::string label(Expr* e) {
  switch (e->tag) {
    case T_ExprAttr: return static_cast<ExprAttr*>(e)->col_name;
    case T_ExprConst: return std::to_string(static_cast<ExprConst*>(e)->value.data.i4);
    case T_ExprOp: return static_cast<ExprOp*>(e)->opname;
    case T_ExprAnd: return "AND";
    case T_ExprOr: return "OR";
    case T_ExprNot: return "NOT";
    case T_ExprCast: return "CAST";
    case T_ExprCase: return "CASE";
    case T_ExprWhen: return "WHEN";
    case T_ExprIsNull: return "ISNULL";
    case T_ExprNvl: return "NVL";
    case T_ExprIn: return "IN";
    case T_ExprBetween: return "BETWEEN";
    // Tags without a name of their own print as numbers, which is why a sublink appears as 236 and
    // a window as 254 in the expected walks.
    default: return std::to_string(e->tag);
  }
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

int8_t check_cb(Expr* e, void* a, void*) {
  auto* s = static_cast<Seen*>(a);
  // Recorded before the answer is chosen, so the node that stops a search is the last one in the
  // list.
  s->nodes.push_back(label(e));
  return label(e) == s->stop_at ? s->answer : -1;
}

int8_t visit_cb(Expr* e, void* a, void*) {
  auto* s = static_cast<Seen*>(a);
  s->nodes.push_back(label(e));
  return label(e) != s->stop_at;  // the stop label's children are skipped
}

// Both walks go parent first, then children from left to right. They differ at two kinds: the
// search goes from CASE straight to ISNULL and from there to B, where the visit also reports the
// WHEN and the CAST in between.
TEST_F(ExprWalkTest, WalkOrders) {
  Seen check, visit;
  EXPECT_EQ(traver_check_expr(sample(), check_cb, &check, nullptr), -1);
  // Casts and WHEN branches are passed through unseen.
  EXPECT_EQ(joined(check.nodes), "AND = CASE ISNULL A B NVL A 1 2 NOT OR BETWEEN A 1 3 IN B 1 2");
  traver_expr(sample(), visit_cb, &visit, nullptr);
  EXPECT_EQ(joined(visit.nodes), "AND = CASE WHEN ISNULL A CAST B NVL A 1 2 NOT OR BETWEEN A 1 3 IN B 1 2");
}

TEST_F(ExprWalkTest, SearchStopsAndVisitSkips) {
  Seen check;
  check.stop_at = "NVL";
  check.answer = 1;
  // The callback's answer comes back as the result of the whole search. NVL is listed, but its
  // arguments and the right side of the AND are not, because nothing is shown after the stop.
  EXPECT_EQ(traver_check_expr(sample(), check_cb, &check, nullptr), 1);
  EXPECT_EQ(joined(check.nodes), "AND = CASE ISNULL A B NVL");

  Seen visit;
  // A zero from the visit callback prunes only the node's own subtree. OR is the last branch of
  // the sample, so BETWEEN, IN and all below them vanish from the end of the list.
  visit.stop_at = "OR";
  traver_expr(sample(), visit_cb, &visit, nullptr);
  EXPECT_EQ(joined(visit.nodes), "AND = CASE WHEN ISNULL A CAST B NVL A 1 2 NOT OR");
  // A null tree gives each walker its neutral result: -1, nothing found, for the search and 0 for
  // the visit.
  EXPECT_EQ(traver_check_expr(nullptr, check_cb, &check, nullptr), -1);
  EXPECT_EQ(traver_expr(nullptr, visit_cb, &visit, nullptr), 0);
}

// A sublink shows its left operands and subquery targets to the search
// without entering them and walks its subquery's WHERE; a window walks its
// argument, PARTITION BY and ORDER BY expressions.
TEST_F(ExprWalkTest, SublinkAndWindowChildren) {
  // The subquery lives on the stack and the link holds only its address, so the link is usable
  // only inside this test.
  Query sub{};
  sub.tag = T_Query;
  sub.parent = &inner_;
  sub.targets = lappend(nullptr, op("+", attr("T", &sub), num(1)));
  sub.where = unary(T_ExprIsNull, attr("W", &sub));
  auto* link = new_qnode<ExprSubLink>(T_ExprSubLink);
  link->sub = &sub;
  link->lefts = lappend(nullptr, cast(attr("L", &inner_)));
  link->corr_cond = op("=", attr("K", &sub), attr("A", &inner_));

  Seen check, visit;
  traver_check_expr(link, check_cb, &check, nullptr);
  // CAST and + appear without L, T or 1 below them, since the search does not enter the left
  // operands or targets. The WHERE and the correlation condition are walked in full, giving ISNULL
  // W and = K A.
  EXPECT_EQ(joined(check.nodes), "236 CAST + ISNULL W = K A");
  traver_expr(link, visit_cb, &visit, nullptr);
  EXPECT_EQ(joined(visit.nodes), "236 CAST L + T 1 ISNULL W = K A");

  auto* win = new_qnode<ExprWindow>(T_ExprWindow);
  win->arg = attr("X", &inner_);
  win->partition = lappend(nullptr, attr("P", &inner_));
  auto* key = new_qnode<SortItem>(T_SortItem);
  // The cast around O tells the walkers apart: the search passes through it and reports only O,
  // the visit reports CAST and then O.
  key->expr = cast(attr("O", &inner_));
  key->dir = -1;
  win->order = lappend(nullptr, key);
  Seen wcheck, wvisit;
  traver_check_expr(win, check_cb, &wcheck, nullptr);
  EXPECT_EQ(joined(wcheck.nodes), "254 X P O");
  traver_expr(win, visit_cb, &wvisit, nullptr);
  EXPECT_EQ(joined(wvisit.nodes), "254 X P CAST O");
  // The copy has its own PARTITION BY list and shares the ORDER BY items.
  auto* wcopy = static_cast<ExprWindow*>(Copy_Expr(win));
  // Equal dumps show that the content survived, which a shared node would satisfy as well; the
  // pointer comparisons after it settle what was really copied.
  EXPECT_EQ(qvtest::dump_expr(wcopy), qvtest::dump_expr(win));
  EXPECT_NE(wcopy->partition, win->partition);
  EXPECT_EQ(lfirst(wcopy->order), key);
}

// Rewrites: A becomes 9; a node named in `drop` becomes null.
struct Rewrite {
  std::string drop;
};
Expr* modify_cb(Expr* e, void* a, void* b) {
  auto* r = static_cast<Rewrite*>(a);
  // One node stands in for every A, so after a rewrite the tree holds the same constant in several
  // places. The test for A comes first, so dropping "A" would have no effect.
  auto* nine = static_cast<Expr*>(b);
  if (label(e) == "A") return nine;
  if (label(e) == r->drop) return nullptr;
  return e;
}

TEST_F(ExprWalkTest, RewriteReplacesAndCollapses) {
  Expr* nine = num(9);
  Rewrite none;
  Expr* e = traver_modify_expr(sample(), modify_cb, &none, nine);
  EXPECT_EQ(qvtest::dump_expr(e),
            "(AND (= (Case ((When (IsNull (Const INTEGER 9)) (Cast BIGINT (Attr B #0)))) "
            "else=(Nvl (Const INTEGER 9) (Const INTEGER 1))) (Const INTEGER 2)) (NOT (OR (Between 0 (Const "
            "INTEGER 9) (Const INTEGER 1) (Const INTEGER 3)) (In (Attr B #0) ((Const INTEGER 1) (Const INTEGER "
            "2))))))");
  // An AND or OR that loses an operand is its other operand; losing both, null.
  Rewrite drop_between{"BETWEEN"};
  // Only the start of the dump is compared: losing BETWEEN inside the OR must leave the outer AND
  // standing.
  EXPECT_EQ(qvtest::dump_expr(traver_modify_expr(sample(), modify_cb, &drop_between, nine)).substr(0, 5), "(AND ");
  // From the AND, right is the NOT, and the NOT's right is the OR. Rewriting that OR alone shows
  // the collapse directly: BETWEEN becomes null and the IN takes the place of the OR.
  Expr* ors = static_cast<ExprBool*>(static_cast<ExprBool*>(sample())->right)->right;
  EXPECT_EQ(qvtest::dump_expr(traver_modify_expr(ors, modify_cb, &drop_between, nine)),
            "(In (Attr B #0) ((Const INTEGER 1) (Const INTEGER 2)))");
  Rewrite drop_eq{"="};
  // Both operands carry the label "=", so both become null and the OR has nothing left to stand
  // for it.
  Expr* both = boolean(T_ExprOr, op("=", num(1), num(1)), op("=", num(2), num(2)));
  EXPECT_EQ(traver_modify_expr(both, modify_cb, &drop_eq, nine), nullptr);
  EXPECT_EQ(traver_modify_expr(nullptr, modify_cb, &drop_eq, nine), nullptr);
}

// Every node of a tree in visiting order.
int8_t collect_cb(Expr* e, void* a, void*) {
  static_cast<std::vector<Expr*>*>(a)->push_back(e);
  // Every node is entered, so the vectors of two trees of the same shape line up index by index.
  return 1;
}

TEST_F(ExprWalkTest, DeepCopyPrintsTheSameAndSharesOnlyLeaves) {
  Expr* src = sample();
  std::string before = qvtest::dump_expr(src);
  Expr* copy = Copy_Expr(src);
  EXPECT_EQ(qvtest::dump_expr(copy), before);
  std::vector<Expr*> a, b;
  traver_expr(src, collect_cb, &a, nullptr);
  traver_expr(copy, collect_cb, &b, nullptr);
  // The loop below indexes both vectors by the first one's size, so a difference in length has to
  // end the test here.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Column and constant nodes are the same pointers in source and copy; every node above them
    // must be new.
    bool leaf = a[i]->tag == T_ExprAttr || a[i]->tag == T_ExprConst;
    EXPECT_EQ(a[i] == b[i], leaf) << "node " << i << " " << label(a[i]);
  }
  // Changing the copy leaves the source as it was.
  static_cast<ExprOp*>(static_cast<ExprBool*>(copy)->left)->right = num(5);
  // The writes land on the copied = and NOT nodes. Had either been shared, the source's dump would
  // change as well.
  static_cast<ExprBool*>(static_cast<ExprBool*>(copy)->right)->right = nullptr;
  EXPECT_EQ(qvtest::dump_expr(src), before);
  EXPECT_EQ(Copy_Expr(nullptr), nullptr);
}

TEST_F(ExprWalkTest, OneLevelCopyIntoAnotherContext) {
  // A second memory context, so that the owner of the duplicated node can be told from that of its
  // source.
  BinMem other;
  init_bin_mem(&other, 16 * 1024, false, nullptr);
  Expr* src = op("+", attr("A", &inner_), num(1));
  src->typmod = 7;
  auto* d = static_cast<ExprOp*>(dup_expr(&other.head, src));
  EXPECT_NE(d, src);
  EXPECT_EQ(qvtest::dump_expr(d), qvtest::dump_expr(src));
  EXPECT_EQ(d->typmod, 7);
  EXPECT_EQ(d->left, static_cast<ExprOp*>(src)->left) << "children shared";
  // Only the top node belongs to the new context. Its operands still belong to the source's tree,
  // so the duplicate is good only as long as they are.
  EXPECT_EQ(mc_owner(d), &other.head);
  auto* star = new_qnode<ExprCountStar>(T_ExprCountStar);
  // COUNT(*) is handed back as it is, even when another context is asked for.
  EXPECT_EQ(dup_expr(&other.head, star), star);
  // Comes last because d lives in this context and may not be used once it is cleared.
  other.head.clear(&other.head);
}

TEST_F(ExprWalkTest, QueryLevelOfAnExpression) {
  Expr* a = attr("A", &inner_);
  Expr* outer_b = attr("B", &outer_);
  // The result is a set of bits relative to the given block: 1 for its own columns, 2 for columns
  // from further out. A gives 1 and the outer B gives 2, so their sum expression gives 3;
  // constants add nothing and leave 0.
  EXPECT_EQ(qry_expr_relevancy(&inner_, op("+", a, outer_b)), 3);
  EXPECT_EQ(qry_expr_relevancy(&inner_, cast(a)), 1);
  EXPECT_EQ(qry_expr_relevancy(&inner_, nvl(num(1), outer_b)), 2);
  EXPECT_EQ(qry_expr_relevancy(&inner_, num(1)), 0);
  EXPECT_EQ(qry_expr_relevancy(&inner_, nullptr), 0);
  // IN classifies by its tested value only.
  EXPECT_EQ(qry_expr_relevancy(&inner_, in_list(num(1), a, outer_b)), 0);

  // A sublink of the inner block whose subquery reads a column of the inner
  // block and one of its own.
  Query sub{};
  sub.tag = T_Query;
  sub.parent = &inner_;
  sub.where = op("=", attr("C", &sub), attr("A", &inner_));
  auto* link = new_qnode<ExprSubLink>(T_ExprSubLink);
  link->sub = &sub;
  // Seen from inner_, A is its own column and gives 1, while C belongs to the subquery and adds
  // nothing.
  EXPECT_EQ(qry_expr_relevancy(&inner_, link), 1);
  // Seen from the subquery itself, C is its own column and A an outer one, so the same link gives
  // 1 and 2 together, 3.
  EXPECT_EQ(qry_expr_relevancy(&sub, link), 3);
  sub.where = attr("B", &outer_);
  // With only a column of outer_ left in the WHERE, the link no longer depends on inner_ and keeps
  // just the outer bit.
  EXPECT_EQ(qry_expr_relevancy(&inner_, link), 2);
}

}  // namespace
