// The field table of the analysed expression kinds: a row for every tag that
// can describe its struct, a row check that catches the ways a row goes
// wrong, and the walkers and the copy reaching, for every kind, exactly the
// children its row gives them.
#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>

#include "query/qv_expr_dup.h"
#include "query/qv_expr_fields.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "tests/query/query_fixture.h"

namespace {

// Walks the tag range from T_ExprBare to T_ExprWindow and holds each row to four rules: it exists,
// it names its own tag, the row check accepts it, and its size equals what expr_node_size gives. A
// new kind placed in this range needs a row, or the assertion on a null layout ends the test.
TEST(ExprFields, EveryExpressionTagHasASoundRow) {
  for (NodeTag t = T_ExprBare; t <= T_ExprWindow; ++t) {
    const ExprLayout* l = expr_layout(t);
    ASSERT_NE(l, nullptr) << t;
    EXPECT_EQ(l->tag, t);
    EXPECT_TRUE(expr_row_sound(*l)) << l->name;
    EXPECT_EQ(expr_node_size(t), l->size) << l->name;
    // One set takes the names of both arrays, so a name repeated among the children, among the
    // data or across the two makes insert report false.
    std::set<std::string> names;
    for (int i = 0; i < l->nchildren; ++i) EXPECT_TRUE(names.insert(l->children[i].name).second) << l->name;
    for (int i = 0; i < l->ndata; ++i) EXPECT_TRUE(names.insert(l->data[i].name).second) << l->name;
  }
  // Query parts are not expressions, and the last two tags sit just outside each end of the range;
  // the lookup has to answer null for them instead of indexing past its rows.
  for (NodeTag t : std::initializer_list<NodeTag>{T_Query, T_RColumn, T_SortItem, T_AggrItem, T_GroupRef,
                                                  T_ExprBare - 1, T_ExprWindow + 1})
    EXPECT_EQ(expr_layout(t), nullptr) << t;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Offsets of the three pointer members, taken from the compiler so that the rows below follow the
// struct when its layout changes. The warning is silenced because offsetof on a struct with a base
// class is only conditionally supported.
constexpr uint16_t kFirst = offsetof(ExprNvl, first);
constexpr uint16_t kSecond = offsetof(ExprNvl, second);
constexpr uint16_t kThird = offsetof(ExprNvl, third);
#pragma GCC diagnostic pop

// Builds a row for ExprNvl around arrays the caller owns. The row points at them and copies
// nothing, so they must outlive it. The defaults describe a row with no data fields and the true
// struct size, which lets a case change only the part it is about.
ExprLayout nvl_row(const ExprField* children, int n, const ExprField* data = nullptr, int ndata = 0,
                   uint16_t size = sizeof(ExprNvl)) {
  return ExprLayout{T_ExprNvl, "ExprNvl", size, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(ndata),
                    children, data, {}, {}, {}};
}

// The good row has to pass first. Otherwise the rejections below could come from the way nvl_row
// fills a row and not from the change each case makes.
TEST(ExprFields, RowCheckCatchesRowsThatDisagree) {
  const ExprField good[] = {{"first", kFirst, 8, XF_EXPR, 0}, {"second", kSecond, 8, XF_EXPR, 0},
                            {"third", kThird, 8, XF_EXPR, 0}};
  EXPECT_TRUE(expr_row_sound(nvl_row(good, 3)));
  const ExprField missing[] = {{"first", kFirst, 8, XF_EXPR, 0}, {"third", kThird, 8, XF_EXPR, 0}};
  // The second field starts 4 bytes into the first. With widths of 8 they cover kFirst to kFirst +
  // 7 and kFirst + 4 to kFirst + 11, so four bytes belong to both.
  const ExprField overlap[] = {{"first", kFirst, 8, XF_EXPR, 0}, {"second", kFirst + 4, 8, XF_EXPR, 0},
                               {"third", kThird, 8, XF_EXPR, 0}};
  const ExprField past_end[] = {{"first", kFirst, 8, XF_EXPR, 0}, {"second", kSecond, 8, XF_EXPR, 0},
                                {"third", kThird + 8, 8, XF_EXPR, 0}};
  const ExprField in_head[] = {{"name", 8, 8, XF_EXPR, 0}, {"second", kSecond, 8, XF_EXPR, 0},
                               {"third", kThird, 8, XF_EXPR, 0}};
  // Offsets and widths are those of the good row; only the kind of the third entry differs, so a
  // check of the byte ranges alone would accept it.
  const ExprField data_as_child[] = {{"first", kFirst, 8, XF_EXPR, 0}, {"second", kSecond, 8, XF_EXPR, 0},
                                     {"third", kThird, 8, XF_STR, 0}};
  // Used together with the first two entries of the good row. All three pointers are then covered
  // exactly once, and the sole disagreement is that an expression stands in the data array.
  const ExprField child_as_data[] = {{"third", kThird, 8, XF_EXPR, 0}};
  struct Case {
    const char* what;
    ExprLayout row;
  } cases[] = {
      {"a pointer member left out", nvl_row(missing, 2)},
      {"two fields over the same bytes", nvl_row(overlap, 3)},
      {"a field past the struct's end", nvl_row(past_end, 3)},
      {"a field inside the head", nvl_row(in_head, 3)},
      {"a data field among the children", nvl_row(data_as_child, 3)},
      {"a child among the data", nvl_row(good, 2, child_as_data, 1)},
      {"a size shorter than the head", nvl_row(nullptr, 0, nullptr, 0, sizeof(Expr) - 8)},
      {"a size with room for one more pointer", nvl_row(good, 3, nullptr, 0, sizeof(ExprNvl) + 8)},
  };
  // The two size cases pull in opposite directions. A row with no fields at all still has to be as
  // long as Expr, and a row 8 bytes longer than its three children explain has a gap where an
  // undescribed pointer could hide.
  for (const Case& c : cases) EXPECT_FALSE(expr_row_sound(c.row)) << c.what;
}

// Every kind built with a distinct marker in each child (an IS NULL over
// the constant k, so that showing the marker and entering it differ), then
// walked, rewritten and copied.
class ExprFieldWalk : public qtest::QueryTest {
 protected:
  static Expr* num(int v) {
    auto* c = new_qnode<ExprConst>(T_ExprConst);
    c->type = SysTypeI4;
    var_set<int32_t>(&c->value, v);
    return c;
  }
  // The IS NULL and the constant under it yield the same number k, so a callback that sees either
  // one can tell which child it came from.
  static Expr* marker(int k) {
    auto* u = new_qnode<ExprUnary>(T_ExprIsNull);
    u->arg = num(k);
    return u;
  }
  // Accepts a marker or the constant inside it. Other tags would be read as a constant, so callers
  // filter by tag first or pass a node known to be a marker.
  static int mark_of(Expr* e) {
    if (e->tag == T_ExprIsNull) e = static_cast<ExprUnary*>(e)->arg;
    return static_cast<ExprConst*>(e)->value.data.i4;
  }

  // Child i of the row gets marker i + 1 (a list child one element, the
  // subquery its targets).
  Expr* build(const ExprLayout& l) {
    // The node is allocated from the row's size and tag and filled only through the row's offsets,
    // so one function builds every kind. That relies on the row being sound, which the first test
    // establishes.
    Expr* e = reinterpret_cast<Expr*>(newNode(l.size, l.tag));
    for (int i = 0; i < l.nchildren; ++i) {
      const ExprField& f = l.children[i];
      int k = i + 1;
      // Each case wraps the marker in the container its kind calls for, since walkers and copy
      // reach an expression differently through a plain pointer, a list, a list of lists, a sort
      // item, an aggregate item or a subquery.
      switch (f.kind) {
        case XF_EXPR: expr_field<Expr*>(e, f) = marker(k); break;
        case XF_LIST: expr_field<List*>(e, f) = lappend(nullptr, marker(k)); break;
        case XF_LISTS: expr_field<List*>(e, f) = lappend(nullptr, lappend(nullptr, marker(k))); break;
        case XF_SORTS: {
          auto* s = new_qnode<SortItem>(T_SortItem);
          s->expr = marker(k);
          expr_field<List*>(e, f) = lappend(nullptr, s);
          break;
        }
        case XF_AGGR: {
          auto* it = new_qnode<AggrItem>(T_AggrItem);
          it->arg = marker(k);
          expr_field<AggrItem*>(e, f) = it;
          break;
        }
        case XF_QUERY: {
          auto* q = new_qnode<Query>(T_Query);
          q->targets = lappend(nullptr, marker(k));
          expr_field<Query*>(e, f) = q;
          break;
        }
        default: ADD_FAILURE() << "data kind among children of " << l.name;
      }
    }
    return e;
  }

  // What a walker should have made of each marker: "" not reached, "s"
  // shown, "e" entered.
  static std::string expected(const ExprLayout& l, uint8_t skip, uint8_t show) {
    std::string s;
    for (int i = 0; i < l.nchildren; ++i) {
      // The skip bit wins over the show bit, and a child with neither is entered. With the first
      // child skipped, the second shown and the third plain, the result is "1- 2s 3e ".
      uint8_t w = l.children[i].walk;
      s += std::to_string(i + 1) + (w & skip ? "-" : w & show ? "s" : "e") + " ";
    }
    return s;
  }
  struct Seen {
    std::set<int> shown, entered;
    // Must be set before the walk starts, because note compares each node with it.
    Expr* root;
    std::string str(const ExprLayout& l) const {
      std::string s;
      // Entered is tested before shown: a marker that was entered normally has its IS NULL in the
      // shown set too, and the deeper result is the one that counts.
      for (int i = 1; i <= l.nchildren; ++i)
        s += std::to_string(i) + (entered.count(i) ? "e" : shown.count(i) ? "s" : "-") + " ";
      return s;
    }
  };
  // A marker's IS NULL alone is shown; its constant is reached only inside.
  static void note(Expr* e, Seen* s) {
    // The root carries no marker number. A root that is itself an IS NULL has a marker as its
    // argument, and mark_of would read that marker as a constant.
    if (e == s->root) return;
    if (e->tag == T_ExprConst) s->entered.insert(mark_of(e));
    else if (e->tag == T_ExprIsNull) s->shown.insert(mark_of(e));
  }
  static int8_t on_check(Expr* e, void* a, void*) {
    note(e, static_cast<Seen*>(a));
    // A search goes on while its callback answers -1; another value would end it before the later
    // children were reached.
    return -1;
  }
  static int8_t on_visit(Expr* e, void* a, void*) {
    note(e, static_cast<Seen*>(a));
    // Nonzero tells the visit to go into the node's children; zero would leave each marker merely
    // shown.
    return 1;
  }
  static Expr* on_modify(Expr* e, void* a, void*) {
    note(e, static_cast<Seen*>(a));
    // Handing back the same node leaves the tree as it was, so only the reach of the rewrite is
    // observed.
    return e;
  }
};

TEST_F(ExprFieldWalk, WalkersReachTheChildrenTheirRowsGive) {
  for (NodeTag t = T_ExprBare; t <= T_ExprWindow; ++t) {
    const ExprLayout& l = *expr_layout(t);
    if (!l.nchildren) continue;
    SCOPED_TRACE(std::string(l.name) + " " + std::to_string(t));
    Seen check, visit, modify;
    Expr* e = build(l);
    // The three walks share one tree but keep separate records, so a child reached by one walker
    // cannot hide that another missed it.
    check.root = visit.root = modify.root = e;
    EXPECT_EQ(traver_check_expr(e, on_check, &check, nullptr), -1);
    EXPECT_EQ(check.str(l), expected(l, XW_SEARCH_SKIP, XW_SEARCH_SHOW));
    traver_expr(e, on_visit, &visit, nullptr);
    EXPECT_EQ(visit.str(l), expected(l, XW_VISIT_SKIP, XW_VISIT_SHOW));
    EXPECT_EQ(traver_modify_expr(e, on_modify, &modify, nullptr), e);
    // The show mask is 0 because a rewrite has no halfway state: a child is either skipped or
    // entered.
    EXPECT_EQ(modify.str(l), expected(l, XW_MODIFY_SKIP, 0));
  }
}

TEST_F(ExprFieldWalk, CopyCopiesTheChildrenItsRowsDoNotShare) {
  for (NodeTag t = T_ExprCast; t <= T_ExprWindow; ++t) {
    const ExprLayout& l = *expr_layout(t);
    if (l.flags & XK_COPY_REFUSED) continue;
    SCOPED_TRACE(std::string(l.name) + " " + std::to_string(t));
    Expr* e = build(l);
    // The marker each child holds before the copy (a shared item or
    // subquery has its own marker replaced in place).
    auto child = [&](Expr* n, const ExprField& f) -> Expr* {
      switch (f.kind) {
        case XF_EXPR: return expr_field<Expr*>(n, f);
        case XF_AGGR: return expr_field<AggrItem*>(n, f)->arg;
        case XF_QUERY: return static_cast<Expr*>(lfirst(expr_field<Query*>(n, f)->targets));
        case XF_LISTS: return static_cast<Expr*>(lfirst(static_cast<List*>(lfirst(expr_field<List*>(n, f)))));
        case XF_SORTS: return static_cast<SortItem*>(lfirst(expr_field<List*>(n, f)))->expr;
        default: return static_cast<Expr*>(lfirst(expr_field<List*>(n, f)));
      }
    };
    // Indexed by child number, so a row tested here may have at most 16 children.
    Expr* before[16] = {};
    for (int i = 0; i < l.nchildren; ++i) before[i] = child(e, l.children[i]);
    Expr* c = Copy_Expr(e);
    // For these kinds the copy is the node itself, and comparing its children with their earlier
    // values would say nothing.
    if (l.flags & XK_COPY_SHARED) {
      EXPECT_EQ(c, e);
      continue;
    }
    ASSERT_NE(c, e);
    for (int i = 0; i < l.nchildren; ++i) {
      const ExprField& f = l.children[i];
      Expr* now = child(c, f);
      // The number has to survive whether the child was shared or copied; the pointer comparison
      // below then tells the two apart.
      EXPECT_EQ(mark_of(now), i + 1) << f.name;
      // A window's ORDER BY items stay shared in a new list.
      bool copied = !(f.walk & XW_COPY_SHARE) && f.kind != XF_SORTS;
      EXPECT_EQ(now != before[i], copied) << f.name;
    }
  }
}

}  // namespace
