// SQL text of trees, byte for byte: raw statements and expressions as the
// grammar makes them (printed, parsed again and printed again to the same
// bytes), and analysed expressions, relations and query blocks.
#include <string>

#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "server/list.h"
#include "server/thd.h"
#include "server/xvector.h"
#include "tests/query/query_fixture.h"
#include "text/charset.h"

namespace {

// One check: the SQL to read and the exact bytes its tree must print. Blanks, CR LF pairs and
// letter case all count, so a text that is equivalent SQL but spaced differently fails.
struct Case {
  const char* sql;
  const char* text;
};

// Trees reach the printer two ways. Raw ones come straight from the grammar; analysed ones come
// from expr() or are put together by hand, so no table has to exist in a catalog. Both end in
// text_of, which makes texts and refusals comparable as plain strings.
class NodeTextTest : public qtest::QueryTest {
 protected:
  // Only the first statement of the parsed list is used, so sql should hold exactly one.
  Node* statement(const char* sql) { return static_cast<Node*>(lfirst(parse_str(sql, false, DIALECT_PSQL))); }
  // A refusal becomes "E<number> <message>", which lets a table of cases list refusals beside
  // texts. The number comes from the exception, the message from the session's err_text.
  std::string text_of(Node* n) {
    try {
      return strof(n);
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no) + " " + scope_.thd().err_text;
    }
  }
  // Takes the typed node pointers of the tests without a cast at each call. The pointer passes
  // through void unadjusted, so the node's tag must sit at the very start of the object. The cast
  // to Node* selects the overload above; without it this one would call itself.
  std::string text_of(const void* n) { return text_of(static_cast<Node*>(const_cast<void*>(n))); }
  // The text, and the text of the text parsed again, which must be the same.
  void round_trip(const char* sql, const std::string& want) {
    std::string first = text_of(statement(sql));
    EXPECT_EQ(first, want) << sql;
    // A refusal has no SQL to parse again. The test is just the first letter, so a statement whose
    // text starts with E gets no second pass; the texts expected here start with a blank, a
    // parenthesis, WITH or CREATE.
    if (first.empty() || first[0] == 'E') return;
    EXPECT_EQ(text_of(statement(first.c_str())), first) << "parsed again: " << first;
  }
  // An analysed column without a relation behind it, printed unquoted as T.A. The names point at
  // the caller's literals with const cast away, so nothing may write to them.
  Expr* col(const char* rel, const char* name, TType* t = SysTypeI4) {
    auto* a = new_qnode<ExprAttr>(T_ExprAttr);
    a->rel_name = const_cast<char*>(rel);
    a->name = a->col_name = const_cast<char*>(name);
    a->type = t;
    return a;
  }
  // Analysed with no query block around it, so it is used for constants; columns are made with
  // col().
  Expr* expr(const char* sql) { return parse_expr(nullptr, raw_expr(sql)); }
};

// Unquoted names come back upper-cased and quoted, and comparison operands get parentheses. AND
// wraps its operands but OR does not, which still parses back to the same tree because AND binds
// tighter. FOR UPDATE OF accepts up to three name parts here; the four-part name is refused.
TEST_F(NodeTextTest, RawStatements) {
  const Case cases[] = {
      {"SELECT a, b x FROM t, u v WHERE a = 1",
       " SELECT\r\n\"A\",\r\n\"B\" AS \"X\"\r\nFROM\r\n\"T\",\r\n\"U\" AS \"V\"\r\nWHERE (\"A\") = (1)"},
      {"SELECT DISTINCT a FROM t WHERE a > 1 AND NOT b < 2 OR c IS NULL GROUP BY a HAVING a <> 3 ORDER BY a DESC NULLS LAST",
       " SELECT DISTINCT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE ((\"A\") > (1)) AND (NOT ((\"B\") < (2))) OR \"C\" ISNULL "
       "\r\nGROUP BY \"A\"\r\nHAVING (\"A\") <> (3)\r\nORDER BY \"A\" DESC NULLS LAST"},
      {"SELECT a FROM t UNION ALL SELECT b FROM u",
       "( SELECT\r\n\"A\"\r\nFROM\r\n\"T\")\r\nUNION  ALL \r\n( SELECT\r\n\"B\"\r\nFROM\r\n\"U\")"},
      {"SELECT * FROM t", " SELECT\r\n*\r\nFROM\r\n\"T\""},
      {"SELECT t.*, a FROM t", " SELECT\r\n\"T\".*,\r\n\"A\"\r\nFROM\r\n\"T\""},
      {"SELECT a FROM t LIMIT 5 OFFSET 2", " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nLIMIT 5\r\nOFFSET 2"},
      {"SELECT a FROM t FOR UPDATE OF s.t.a", " SELECT\r\n\"A\"\r\nFROM\r\n\"T\" FOR UPDATE OF \"S\".\"T\".\"A\""},
      {"SELECT a FROM t FOR UPDATE OF s.t.a.b", "E279 对象名S错误"},
      {"SELECT a FROM t1 JOIN t2 USING (k) LEFT JOIN t3 ON t3.k = t1.k",
       " SELECT\r\n\"A\"\r\nFROM\r\n((\"T1\" INNER JOIN \"T2\" USING (\"K\")) LEFT JOIN \"T3\" ON (\"T3\".\"K\") = (\"T1\".\"K\"))"},
      {"SELECT a FROM (SELECT b FROM u) s(a)", " SELECT\r\n\"A\"\r\nFROM\r\n( SELECT\r\n\"B\"\r\nFROM\r\n\"U\") AS \"S\"(\"A\")"},
      {"WITH w(c) AS (SELECT 1) SELECT c FROM w",
       "WITH \"W\"(\"C\") AS ( SELECT\r\n1)\r\n SELECT\r\n\"C\"\r\nFROM\r\n\"W\""},
      {"DELETE FROM t WHERE a = 1", " DELETE \"T\" WHERE (\"A\") = (1)"},
      {"UPDATE t SET a = 1, b = DEFAULT WHERE c = 2", " UPDATE \"T\" SET \"A\"=1,\"B\"=DEFAULT WHERE (\"C\") = (2)"},
      {"INSERT INTO t(a, b) VALUES (1, 'x'), (2, NULL)",
       " INSERT INTO \"T\"(\"A\",\"B\") VALUES (1,'x'),(2, NULL )"},
      {"CREATE OR REPLACE VIEW v(a) AS SELECT b FROM t WITH CHECK OPTION",
       "CREATE OR REPLACE VIEW \"V\"(\"A\")\r\nAS\r\n SELECT\r\n\"B\"\r\nFROM\r\n\"T\"\r\nWITH CHECK OPTION"},
  };
  for (const Case& c : cases) round_trip(c.sql, c.text);
}

// Names holding quotes, dots and SQL stay names when the text is parsed again.
TEST_F(NodeTextTest, NamesStayNames) {
  // A double quote inside a name has to be doubled again on output. Otherwise the USING name k")
  // OR 1=1 -- would end at its own quote and the rest would be read as SQL.
  const Case cases[] = {
      // A dot inside a quoted name is kept as byte 1 by the scanner.
      // A dot inside a quoted name is kept as byte 1 by the scanner.
      {"SELECT \"a\"\"b\" \"x.y\" FROM \"t; DROP TABLE u\"",
       " SELECT\r\n\"a\"\"b\" AS \"x\x01y\"\r\nFROM\r\n\"t; DROP TABLE u\""},
      {"SELECT 1 FROM t1 JOIN t2 USING (\"k\"\") OR 1=1 --\")",
       " SELECT\r\n1\r\nFROM\r\n(\"T1\" INNER JOIN \"T2\" USING (\"k\"\") OR 1=1 --\"))"},
  };
  for (const Case& c : cases) round_trip(c.sql, c.text);
}

TEST_F(NodeTextTest, RawExpressions) {
  // The text shows the tree the grammar built, not the spelling typed: IS NOT TRUE turns into <>
  // against a cast TRUE, and DECODE prints as the same CASE as the simple form.
  const Case cases[] = {
      // The grammar writes the default precisions into the modifier.
      {"INTERVAL '5' DAY", "INTERVAL '5' DAY(9)"},
      {"CAST(a AS INTERVAL SECOND)", "CAST(\"A\" AS INTERVAL SECOND(9,6))"},
      {"CAST(a AS INTERVAL DAY(3) TO SECOND(2))", "CAST(\"A\" AS INTERVAL DAY(3) TO SECOND(2))"},
      {"CAST(a AS NUMERIC(5,2))", "CAST(\"A\" AS NUMERIC(5,2))"},
      {"CAST(a AS INTEGER)", "CAST(\"A\" AS INTEGER)"},
      {"a LIKE 'x!%' ESCAPE '!'", "(\"A\") LIKE ('x!%') ESCAPE '!' "},
      {"a NOT LIKE 'x!%' ESCAPE '!'", "(\"A\") NOT LIKE ('x!%')"},
      {"'it''s'", "'it''s'"},
      {"a IS NOT TRUE", "(\"A\") <> (CAST(TRUE AS BOOLEAN) )"},
      {"a BETWEEN 1 AND 2", "\"A\" BETWEEN 1 AND 2"},
      {"a NOT IN (1, 2)", "\"A\" NOT IN (1,2)"},
      {"CASE WHEN a = 1 THEN 'x' ELSE 'y' END", " CASE  WHEN (\"A\") = (1) THEN 'x' ELSE 'y' END "},
      // A simple CASE and DECODE keep their operand.
      {"CASE a WHEN 1 THEN 'x' ELSE 'y' END", " CASE \"A\" WHEN 1 THEN 'x' ELSE 'y' END "},
      {"DECODE(a, 1, 'x', 'y')", " CASE \"A\" WHEN 1 THEN 'x' ELSE 'y' END "},
      {"NVL(a, 0)", " NVL(\"A\",0)"},
      {"f(DISTINCT a)", "\"F\"(DISTINCT \"A\")"},
      {"EXISTS (SELECT 1)", " EXISTS ( SELECT\r\n1)"},
  };
  // Printed once only, since round_trip parses whole statements and these are bare expressions.
  for (const Case& c : cases) EXPECT_EQ(text_of(raw_expr(c.sql)), c.text) << c.sql;
}

// Literals and casts without precisions, as stored trees may hold them.
TEST_F(NodeTextTest, IntervalQualifiersWithoutPrecision) {
  // Built by hand because the grammar would fill in a precision, as in DAY(9) above. With a
  // modifier of -1 the qualifier prints without parentheses.
  auto* lit = make_node<ConstNode>(T_ConstNode);
  lit->val_kind = T_String;
  lit->val.str = const_cast<char*>("5");
  lit->type_name = const_cast<char*>("INTERVAL DAY");
  lit->typmod = -1;
  EXPECT_EQ(text_of(lit), "INTERVAL '5' DAY");
  auto* cast = reinterpret_cast<TypeCast*>(raw_expr("CAST(a AS INTERVAL SECOND)"));
  // The parsed cast is reused with its modifier overwritten; both values must print the same
  // fallback precisions.
  for (int32_t mod : {0, -1}) {
    cast->type->typmod = mod;
    EXPECT_EQ(text_of(cast), "CAST(\"A\" AS INTERVAL SECOND(8,0))") << mod;
  }
  // The leading precision is in the upper 16 bits and the fraction in the lower: 3 * 65536 + 2 =
  // 196610 prints as SECOND(3,2).
  cast->type->typmod = (3 << 16) | 2;
  EXPECT_EQ(text_of(cast), "CAST(\"A\" AS INTERVAL SECOND(3,2))");
}

TEST_F(NodeTextTest, LiteralsPrintInUtf8) {
  // "it's" and one character, in GBK bytes.
  scope_.thd().cset = qv_charset_gbk_chinese_ci;
  auto* raw = make_node<ConstNode>(T_ConstNode);
  raw->val_kind = T_String;
  raw->val.str = const_cast<char*>("it's\xD6\xD0");
  EXPECT_EQ(text_of(raw), "'it''s\xE4\xB8\xAD'");
  // The same literal after analysis must give the same bytes: quote doubled, D6 D0 turned into E4
  // B8 AD.
  EXPECT_EQ(text_of(parse_const(nullptr, reinterpret_cast<Node*>(raw))), "'it''s\xE4\xB8\xAD'");
  // Only the kind changes, the string stays; the refusal therefore depends on the kind alone.
  raw->val_kind = T_BitString;
  EXPECT_EQ(text_of(raw), "E850 无法转化为SQL语句");
}

TEST_F(NodeTextTest, AnalysedConstants) {
  // Values print from their analysed form, so 12.50 loses its trailing zero. DATETIME seconds
  // carry six decimals and no leading zero: 09 gives 9.000000. An analysed interval is refused,
  // although the raw literal prints.
  const Case cases[] = {
      {"TRUE", "TRUE"},
      {"-5", "-5"},
      {"40000", "40000"},
      {"CAST(-9000000000 AS BIGINT)", "-9000000000"},
      {"12.50", "12.5"},
      {"CAST(1.5 AS DOUBLE)", "1.5"},
      {"CAST(0.1 AS FLOAT)", "0.1"},
      {"NULL", " NULL "},
      {"CAST('2024-02-29' AS DATE)", "TO_XDATE('2024-02-29','YYYY-MM-DD')"},
      {"CAST('2024-02-29 13:05:09' AS DATETIME)", "TO_DATE('2024-02-29 13:05:9.000000','YYYY-MM-DD HH24:MI:SSSSSSSS')"},
      {"CAST('13:05:09' AS TIME)", "'13:05:09'"},
      {"INTERVAL '5' DAY", "E850 无法转化为SQL语句"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(expr(c.sql)), c.text) << c.sql;
}

TEST_F(NodeTextTest, AnalysedExpressions) {
  Expr* a = col("T", "A");
  Expr* sum = make_expr_op("+", a, expr("1"), nullptr);
  EXPECT_EQ(text_of(sum), "(T.A)+(1)");
  auto* cast = new_qnode<ExprCast>(T_ExprCast);
  cast->arg = a;
  EXPECT_EQ(text_of(cast), "T.A") << "the conversion is not printed";

  auto* both = new_qnode<ExprBool>(T_ExprAnd);
  both->left = sum;
  both->right = new_qnode<ExprUnary>(T_ExprIsNull);
  static_cast<ExprUnary*>(both->right)->arg = a;
  EXPECT_EQ(text_of(both), "((T.A)+(1) ) AND (T.A ISNULL )");

  auto* between = new_qnode<ExprBetween>(T_ExprBetween);
  between->arg = a;
  between->low = expr("1");
  between->high = expr("9");
  // Only the low end is flagged inclusive, so the range 1 to 9 prints as >= 1 and < 9.
  between->incl = BETWEEN_LOW_INCL;
  EXPECT_EQ(text_of(between), "(T.A)>=(1) AND (T.A)<(9)");

  auto* nvl2 = new_qnode<ExprNvl>(T_ExprNvl);
  nvl2->first = a;
  nvl2->second = expr("2");
  nvl2->third = expr("3");
  // The third field prints before the second. In SQL the last argument of NVL2 is the result for a
  // NULL operand, so second holds that result (2) and third the other (3).
  EXPECT_EQ(text_of(nvl2), " NVL2( T.A,3,2)");

  Aggre sum_fn{};
  sum_fn.name = "SUM";
  auto* item = new_qnode<AggrItem>(T_AggrItem);
  item->arg = a;
  item->aggr = &sum_fn;
  auto* ref = new_qnode<ExprAggRef>(T_ExprAggRef);
  ref->item = item;
  EXPECT_EQ(text_of(ref), "SUM(T.A) ");
  ref->name = const_cast<char*>("TOTAL");
  EXPECT_EQ(text_of(ref), "SUM(T.A)  ASTOTAL");

  // Kinds without a template leave their place empty.
  auto* least = new_qnode<ExprList>(T_ExprLeast);
  // An operand without text does not make the whole expression fail; the + prints around empty
  // parentheses.
  least->args = lappend(nullptr, a);
  least->type = SysTypeI4;
  EXPECT_EQ(text_of(make_expr_op("+", least, expr("1"), nullptr)), "()+(1)");
  // Only the tag is chosen per kind, with one node size for all four, so the empty text must
  // follow from the tag.
  for (NodeTag t : {T_ExprGreatest, T_ExprWindow, T_ExprParam, T_ExprRowNum})
    EXPECT_EQ(text_of(newNode(sizeof(ExprWindow), t)), "") << t;
}

TEST_F(NodeTextTest, AnalysedQueryBlock) {
  auto* t = new_qnode<RTable>(T_RTable);
  t->name = const_cast<char*>("T");
  t->alias = const_cast<char*>("t");
  Query q{};
  // A block on the stack does not go through new_qnode, so its tag is set by hand; the printer
  // needs it to know the node.
  q.tag = T_Query;
  q.kind = QRY_SELECT;
  q.targets = lappend(lappend(nullptr, col("T", "A")), col("T", "B"));
  q.rels = lappend(nullptr, t);
  q.where = make_expr_op("=", col("T", "A"), expr("1"), nullptr);
  auto* sort = new_qnode<SortItem>(T_SortItem);
  sort->expr = col("T", "B");
  q.order = lappend(nullptr, sort);
  const char* want = "SELECT T.A,T.B FROM \"T\" WHERE (T.A)=(1)ORDER BY T.B";
  EXPECT_EQ(text_of(&q), want);
  // The alias differs from the table name only in case. It is left out while this global is true
  // and printed once it is false. The flag is put back right after, because the next check and
  // later tests read it too.
  g_cata_caps = false;
  EXPECT_EQ(text_of(&q), "SELECT T.A,T.B FROM \"T\" AS \"t\" WHERE (T.A)=(1)ORDER BY T.B");
  g_cata_caps = true;
  // q.order is still set, yet a DISTINCT block prints without its ORDER BY.
  q.distinct = 1;
  EXPECT_EQ(text_of(&q), "SELECT  DISTINCT T.A,T.B FROM \"T\" WHERE (T.A)=(1)");
}

TEST_F(NodeTextTest, AnalysedRelations) {
  auto table = [](const char* name) {
    auto* t = new_qnode<RTable>(T_RTable);
    t->name = const_cast<char*>(name);
    return t;
  };
  // A one-column SELECT over one table, wrapped as a subquery without an alias, so it prints as
  // just the block in parentheses.
  auto block = [&](const char* tab, const char* c) {
    auto* q = new_qnode<Query>(T_Query);
    q->kind = QRY_SELECT;
    q->targets = lappend(nullptr, col(tab, c));
    q->rels = lappend(nullptr, table(tab));
    auto* s = new_qnode<RSubQry>(T_RSubQry);
    s->query = q;
    return s;
  };
  RColumn x{}, y{};
  x.vname = const_cast<char*>("X");
  // ncols counts both columns, so the list ending after "X" is due to y having no name, not to the
  // count.
  RColumn* cols[] = {&x, &y};

  auto* join = new_qnode<RSubJoin>(T_RSubJoin);
  join->left = table("T");
  join->right = table("U");
  join->op_kind = JOIN_LEFT;
  join->join_cond = make_expr_op("=", col("T", "A"), col("U", "A"), nullptr);
  EXPECT_EQ(text_of(join), "(\"T\" LEFT JOIN \"U\" ON (T.A)=(U.A))");
  join->alias = const_cast<char*>("J");
  join->ncols = 2;
  join->cols = cols;
  EXPECT_EQ(text_of(join), "(\"T\" LEFT JOIN \"U\" ON (T.A)=(U.A)) AS \"J\"(\"X\")") << "up to the first unnamed column";

  RSubQry* sub = block("T", "A");
  sub->alias = const_cast<char*>("S");
  EXPECT_EQ(text_of(sub), "(SELECT T.A FROM \"T\")as \"S\"()");
  // With this alias both the "as" part and the column list vanish; the ordinary alias above keeps
  // an empty list even without columns.
  sub->alias = const_cast<char*>("<made>");
  EXPECT_EQ(text_of(sub), "(SELECT T.A FROM \"T\")");

  auto* setop = new_qnode<RSetOp>(T_RSetOp);
  setop->op_kind = SETOP_EXCEPT;
  setop->all = 1;
  setop->left = block("T", "A");
  setop->right = block("U", "B");
  Query q{};
  q.tag = T_Query;
  q.setop = setop;
  // Each side has two pairs of parentheses, one from the subquery and one from the set operation.
  EXPECT_EQ(text_of(&q), "((SELECT T.A FROM \"T\"))EXCEPT ALL((SELECT U.B FROM \"U\"))");
}

// A null tree yields a real buffer rather than a null pointer, with two zero bytes at its start.
TEST_F(NodeTextTest, NullTreeIsEmptyText) {
  char* s = strof(nullptr);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 0);
}

}  // namespace
