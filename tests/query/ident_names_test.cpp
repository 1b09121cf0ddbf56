// Names: quoting, the forms of dotted names, display names, renaming under
// the catalog case rule, and declared type names.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "tests/query/query_fixture.h"

namespace {

// Adds two helpers to the query fixture: one prints a list of name parts so that it can be
// compared as text, the other parses a type the way a declaration would and returns its node for
// parse_typenam.
class IdentNamesTest : public qtest::QueryTest {
 protected:
  static std::string parts(List* l) {
    std::string s;
    // The brackets make empty parts visible: "a..b" prints as "[a][][b]", where joining with dots
    // would not show whether the split was right.
    for (List* c = l; c; c = lnext(c)) s += "[" + std::string(static_cast<char*>(lfirst(c))) + "]";
    return s;
  }
  Typenam* type_name(const char* text) {
    // The parser returns a list even for a single type, and the node wanted is its first element.
    return static_cast<Typenam*>(lfirst(parse_fragment(text, PSQL_START_TYPE)));
  }
};

TEST_F(IdentNamesTest, Quoting) {
  // Dots split the name, each part gets its own quotes, and a quote inside a part is doubled. An
  // empty name or a trailing dot still yields an empty quoted part, and letter case and bytes
  // outside ASCII stay as they are.
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"a", "\"a\""},
      {"a.b", "\"a\".\"b\""},
      {"s.t.c", "\"s\".\"t\".\"c\""},
      {"", "\"\""},
      {"a.", "\"a\".\"\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"MiXed", "\"MiXed\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    // The output fits the stated room exactly in the worst case.
    std::string room(3 * strlen(c.name) + 3, '#');
    EXPECT_EQ(std_name(c.name, room.data()), std::string(c.quoted)) << c.name;
  }
  // Three dots separate four empty parts: 8 quotes and 3 dots make 11 characters, 12 with the
  // terminator, which is exactly 3 * 3 + 3. A dot costs three characters because it also closes
  // one pair of quotes and opens the next; a doubled quote costs only two.
  std::string worst(3 * 3 + 3, '#');
  EXPECT_STREQ(std_name("...", worst.data()), "\"\".\"\".\"\".\"\"");
}

TEST_F(IdentNamesTest, DottedNameForms) {
  EXPECT_EQ(parts(names2list("abc")), "[abc]");
  EXPECT_EQ(parts(names2list("s.t.c")), "[s][t][c]");
  EXPECT_EQ(parts(names2list("")), "[]");
  EXPECT_EQ(parts(names2list("a..b")), "[a][][b]");

  List* two = names2list("a.b");
  // The second argument is the number of parts wanted. Asking for more than the list has adds
  // empty ones, so 3 gives "a.b."; asking for fewer cuts the tail, and 0 still gives the first
  // part.
  EXPECT_STREQ(list2names(two, 2), "a.b");
  EXPECT_STREQ(list2names(two, 3), "a.b.");
  EXPECT_STREQ(list2names(two, 1), "a");
  EXPECT_STREQ(list2names(two, 0), "a");
  EXPECT_STREQ(list2names(nullptr, 2), "");

  // Splitting into an Ident chain and joining it again must return the same text, and the first
  // node must carry the tag and kind that code reading parsed names checks.
  Ident* id = names2ident("s.t.c");
  EXPECT_STREQ(ident2names(id), "s.t.c");
  EXPECT_EQ(id->kind, IDENT_NAME);
  EXPECT_EQ(id->h.tag, T_Ident);

  // A call: only the name before the argument list.
  auto* call = reinterpret_cast<Ident*>(lfirst(parse_fragment("f(1).x", PSQL_START_EXPR)));
  // The text stops at the argument list, so the ".x" after it is left out as well. The capital F
  // comes from the scanner.
  EXPECT_STREQ(ident2names(call), "F");
}

TEST_F(IdentNamesTest, DisplayNames) {
  auto* rownum = new_qnode<ExprRowNum>(T_ExprRowNum);
  EXPECT_STREQ(get_expr_name(rownum), "ROWNUM");
  auto* k = new_qnode<ExprConst>(T_ExprConst);
  // A constant has no name, and both functions answer with an empty string, not null, so callers
  // can print the result directly.
  EXPECT_STREQ(get_expr_name(k), "");
  EXPECT_STREQ(get_detail_expr_name(k), "");

  // A relation of two columns under an alias: the second has a visible name.
  RColumn c0{T_RColumn, SysTypeI4, -1, const_cast<char*>("A"), nullptr, nullptr, nullptr, 0, 0};
  // X sits in the field after the column's own name B and takes precedence over it, as the cases
  // below show.
  RColumn c1{T_RColumn, SysTypeI4, -1, const_cast<char*>("B"), const_cast<char*>("X"), nullptr, nullptr, 0, 0};
  RColumn* cols[] = {&c0, &c1};
  RTable rel{};
  rel.tag = T_RTable;
  rel.ncols = 2;
  rel.cols = cols;
  auto* a = new_qnode<ExprAttr>(T_ExprAttr);
  a->rel = &rel;
  a->rel_name = const_cast<char*>("T");
  // Precedence of the name sources: the reference's own name, then the column's visible name, then
  // the column's real name. A column number of -1 selects no column, and the name comes from the
  // reference's col_name. The detailed form puts the relation name in front.
  const struct {
    int col;
    const char* own;
    const char* name;
    const char* detail;
  } cases[] = {
      {0, nullptr, "A", "T.A"},
      {1, nullptr, "X", "T.X"},
      {1, "Y", "Y", "T.Y"},
      {-1, nullptr, "ROWID", "T.ROWID"},
  };
  for (const auto& c : cases) {
    a->col = c.col;
    a->name = const_cast<char*>(c.own);
    // For real columns col_name is set to "?", so an answer taken from there and not from the
    // relation's column would fail the comparison.
    a->col_name = const_cast<char*>(c.col < 0 ? "ROWID" : "?");
    EXPECT_STREQ(get_expr_name(a), c.name) << c.col;
    EXPECT_STREQ(get_detail_expr_name(a), c.detail) << c.col;
  }
  // Names that do not fit the working buffers are refused, never cut.
  std::string own(256, 'n');
  a->name = own.data();
  // A name of 256 characters is refused and one of 255 accepted below, the limit of a 256-byte
  // buffer with its terminator.
  EXPECT_EQ(error_of([&] { get_detail_expr_name(a); }), 586);
  own.resize(255);
  a->name = own.data();
  std::string rel_name(300, 'r');
  a->rel_name = rel_name.data();
  // The column name now fits, so the error can come only from the relation name of 300 characters.
  EXPECT_EQ(error_of([&] { get_detail_expr_name(a); }), 586);
  rel_name.resize(200);
  a->rel_name = rel_name.data();
  // The longest form tried that succeeds: 200 for the relation, 1 for the dot and 255 for the
  // column, 456 characters with nothing cut.
  EXPECT_EQ(strlen(get_detail_expr_name(a)), 200u + 1 + 255);
}

TEST_F(IdentNamesTest, UnderlyingExpression) {
  Expr src{};
  src.tag = T_ExprBare;
  RColumn c0{T_RColumn, SysTypeI4, -1, const_cast<char*>("A"), nullptr, &src, nullptr, 0, 0};
  RColumn* cols[] = {&c0};
  RSubQry sub{};
  sub.tag = T_RSubQry;
  sub.ncols = 1;
  sub.cols = cols;
  auto* a = new_qnode<ExprAttr>(T_ExprAttr);
  a->rel = &sub;
  // A reference to a column of a plain subquery leads to the expression behind that column. The
  // steps after it set an alias, then a view, and each one makes the function return the reference
  // itself.
  EXPECT_EQ(get_orig_expr(a), &src);
  sub.alias = const_cast<char*>("S");
  EXPECT_EQ(get_orig_expr(a), a) << "an aliased subquery keeps the reference";
  sub.alias = nullptr;
  // The pointer does not lead to a real View, so the function may test it for null but not read
  // through it.
  sub.view = reinterpret_cast<View*>(&sub);
  EXPECT_EQ(get_orig_expr(a), a) << "a view keeps the reference";
  a->col = -1;
  EXPECT_EQ(get_orig_expr(a), a);
  // An expression that is not a column reference gives null, not itself; callers have to tell the
  // two apart.
  EXPECT_EQ(get_orig_expr(&src), nullptr);
}

TEST_F(IdentNamesTest, RenameFollowsTheCatalogCaseRule) {
  // Sets the global case rule before it parses and renames, so each call states the rule it runs
  // under. The rename edits the parsed tree in place, and each call parses its text afresh.
  auto rename = [&](const char* text, const char* old_name, bool caps) {
    g_cata_caps = caps;
    Node* n = static_cast<Node*>(lfirst(parse_fragment(text, PSQL_START_EXPR)));
    chg_ident_name(n, old_name, const_cast<char*>("NEW"));
    return n;
  };
  auto name_of = [](Node* n) { return std::string(ident2names(reinterpret_cast<Ident*>(n))); };
  // The scanner upper-cases plain names; "c" folds to them only while the
  // catalog folds case.
  auto* op = reinterpret_cast<OpNode*>(rename("c + t.c", "c", true));
  // The text parses as C + T.C. With folding on, the lower-case "c" matches both, and in the
  // dotted name only the last part changes.
  EXPECT_EQ(name_of(op->lexpr), "NEW");
  EXPECT_EQ(name_of(op->rexpr), "T.NEW") << "the qualifier stays";
  op = reinterpret_cast<OpNode*>(rename("c + t.c", "c", false));
  // With folding off, "c" and the scanner's "C" are different names, so nothing is renamed.
  EXPECT_EQ(name_of(op->lexpr), "C");
  // Inside CASE, NVL, BETWEEN, IN, casts and the arguments of calls.
  Node* big = rename("CASE WHEN c IS NULL THEN NVL(c, 1) END + CAST(c AS INT) + UPPER(c)", "C", true);
  Node* range = rename("c BETWEEN 1 AND c", "C", true);
  std::vector<std::string> names;
  // A struct with a static function, because the walk has to call itself and a function cannot be
  // defined inside another one.
  struct Walk {
    static void all(Node* n, std::vector<std::string>& out) {
      if (!n) return;
      switch (n->tag) {
        case T_Ident:
          for (auto* p = reinterpret_cast<Ident*>(n); p; p = p->next) {
            // An Ident is a chain of parts. Argument parts are descended into and named parts
            // collected, so UPPER(c) gives the function's name first and then that of its
            // argument.
            if (p->kind == IDENT_ARGS)
              for (List* c = p->args; c; c = lnext(c)) all(static_cast<Node*>(lfirst(c)), out);
            else if (p->name)
              out.push_back(p->name);
          }
          break;
        case T_OpNode:
          all(reinterpret_cast<OpNode*>(n)->lexpr, out);
          all(reinterpret_cast<OpNode*>(n)->rexpr, out);
          break;
        case T_CaseNode:
          // Only the WHEN branches are read, which is enough here because the CASE in the text has
          // no ELSE.
          for (List* c = reinterpret_cast<CaseNode*>(n)->whens; c; c = lnext(c)) {
            all(static_cast<WhenClause*>(lfirst(c))->cond, out);
            all(static_cast<WhenClause*>(lfirst(c))->result, out);
          }
          break;
        case T_NvlNode:
          all(reinterpret_cast<NvlNode*>(n)->expr, out);
          all(reinterpret_cast<NvlNode*>(n)->if_null, out);
          break;
        case T_TypeCast: all(reinterpret_cast<TypeCast*>(n)->expr, out); break;
        case T_BetweenNode:
          all(reinterpret_cast<BetweenNode*>(n)->expr, out);
          // The lower bound is the literal 1 in the text and holds no name, so only the tested
          // value and the upper bound are collected.
          all(reinterpret_cast<BetweenNode*>(n)->high, out);
          break;
        default: break;
      }
    }
  };
  Walk::all(big, names);
  Walk::all(range, names);
  std::string seen;
  for (const std::string& s : names) seen += s + " ";
  // In order: the IS NULL test, the NVL argument, the cast operand, UPPER with its argument, then
  // both ends of the BETWEEN. UPPER has to stay, since it is not the name being replaced.
  EXPECT_EQ(seen, "NEW NEW NEW UPPER NEW NEW NEW ");

  // Bytes outside a-z never fold: an accented name matches only itself.
  auto* id = make_node<Ident>(T_Ident);
  id->name = const_cast<char*>("\xc3\xa9");  // é
  // The second bytes of the two letters, a9 and 89, are 0x20 apart, the same distance as between
  // ASCII cases. A fold that shifted every byte would match them, so the rule is tested with
  // folding on.
  g_cata_caps = true;
  chg_ident_name(reinterpret_cast<Node*>(id), "\xc3\x89", const_cast<char*>("NEW"));  // É
  EXPECT_STREQ(id->name, "\xc3\xa9");
  chg_ident_name(reinterpret_cast<Node*>(id), "\xc3\xa9", const_cast<char*>("NEW"));
  EXPECT_STREQ(id->name, "NEW");
}

TEST_F(IdentNamesTest, OuterJoinMarksCleared) {
  auto* n = static_cast<Node*>(lfirst(parse_fragment("a = b(+) AND (c = d(+) OR e(+) = f)", PSQL_START_EXPR)));
  auto* top = reinterpret_cast<OpNode*>(n);
  auto* left = reinterpret_cast<OpNode*>(top->lexpr);
  auto* ors = reinterpret_cast<OpNode*>(top->rexpr);
  // Makes sure that the parser did set a mark; without it the zero checked below would prove
  // nothing.
  ASSERT_NE(left->outer_join, 0);
  chg_ora_join_attr(n);
  EXPECT_EQ(left->outer_join, 0);
  // These two comparisons lie under an OR inside the AND, so clearing has to go down both sides at
  // each level and not stop at the first comparison.
  EXPECT_EQ(reinterpret_cast<OpNode*>(ors->lexpr)->outer_join, 0);
  EXPECT_EQ(reinterpret_cast<OpNode*>(ors->rexpr)->outer_join, 0);
}

TEST_F(IdentNamesTest, DeclaredTypeNames) {
  Domain dom{};
  Typenam* t = type_name("INTEGER");
  DType d = parse_typenam(0, t, dom);
  ASSERT_NE(d.type, nullptr);
  EXPECT_EQ(d.type->type_id, TYPE_INTEGER);
  // parse_typenam writes its answer back into the node it is given, so the node is changed by the
  // lookup.
  EXPECT_EQ(t->kind, TYPE_INTEGER) << "the kind becomes the type id";
  // Cached: the second call answers from the node without looking again.
  t->name = const_cast<char*>("NOSUCH");
  // The name is now one that cannot be found, so getting the same type again is possible only from
  // what the first call stored in the node.
  EXPECT_EQ(parse_typenam(0, t, dom).type, d.type);

  Typenam* num = type_name("NUMERIC(10,2)");
  d = parse_typenam(0, num, dom);
  EXPECT_EQ(d.type, SysTypeNum);
  // For NUMERIC the length field carries precision and scale packed into one value, so it has to
  // be compared through make_prec_scale and not read as a length.
  EXPECT_EQ(d.len, make_prec_scale(10, 2));

  // An unknown name is reported through a null type, not an error, so callers have to test the
  // type before they use it.
  EXPECT_EQ(parse_typenam(0, type_name("NOSUCH_TYPE"), dom).type, nullptr);

  d = parse_typenam(0, type_name("RECORD(a INTEGER NOT NULL, b VARCHAR(10) DEFAULT 'x')"), dom);
  ASSERT_NE(d.type, nullptr);
  auto* rec = static_cast<RecordType*>(d.type);
  EXPECT_EQ(rec->type_id, TYPE_RECORD);
  EXPECT_EQ(d.len, -1);
  // Asserted, not just expected, because the lines below index both fields.
  ASSERT_EQ(rec->nfields, 2);
  EXPECT_STREQ(rec->fields[0].name, "A");
  EXPECT_EQ(rec->fields[0].type, SysTypeI4);
  EXPECT_EQ(rec->fields[0].not_null, 1);
  EXPECT_EQ(rec->fields[1].type, SysTypeChar);
  // The declared length of VARCHAR(10) belongs to the field, while the record as a whole has no
  // length and reports -1.
  EXPECT_EQ(rec->fields[1].typmod, 10);
  EXPECT_NE(rec->fields[1].dflt, nullptr);

  d = parse_typenam(0, type_name("TABLE OF SMALLINT"), dom);
  ASSERT_NE(d.type, nullptr);
  EXPECT_EQ(d.type->type_id, TYPE_NESTED_TABLE);
  EXPECT_EQ(static_cast<NestedTabType*>(d.type)->elem, SysTypeI2);
  // An element type that cannot be found makes the whole table type null; no table with an empty
  // element comes back.
  EXPECT_EQ(parse_typenam(0, type_name("TABLE OF NOSUCH_TYPE"), dom).type, nullptr);

  d = parse_typenam(0, type_name("REF CURSOR"), dom);
  ASSERT_NE(d.type, nullptr);
  EXPECT_EQ(d.type->type_id, TYPE_REFCUR);
  // The built type carries the fixed name REFCUR, not the words written in the declaration.
  EXPECT_STREQ(d.type->name, "REFCUR");
}

}  // namespace
