// Default-dialect grammar of table, index and text-pattern statements: SQL
// text → dumped tree or queued error lines; node copy and equality.
#include "parser/ddl_nodes.h"
#include "server/config.h"
#include "tests/parser/grammar_fixture.h"

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// Expected dump of the column a INT, pasted into the rows below by string literal concatenation.
// The -1 is the type modifier when no length or precision is given.
#define COL_A "(ColumnDef name=A type_name=(Type INT -1))"
// Even a table with no ORGANIZATION clause carries an empty PhysicalProps node, so the expected
// trees need this text.
#define PHYS "physical_props=(PhysicalProps)"

// Columns and table-level constraints share one elements list in source order, while a column's
// own constraints hang below its ColumnDef. A constraint attribute such as DEFERRABLE after a
// column constraint is a separate entry (kind=7) in that column's list, not a field of the
// constraint before it.
TEST_F(GrammarTest, CreateTableColumnsAndConstraints) {
  // DEFAULT NULL still leaves a kind=3 entry, but without raw_expr. Constraints are enabled unless
  // DISABLE follows, so the disabled NOT NULL shows up as kind=2 alone. A bare IDENTITY gets start
  // 1 and increment 1. temp_kind is 2 for GLOBAL and 1 for LOCAL.
  const Case cases[] = {
      // DEFAULT NULL is no default; a typed NULL is an expression.
      {"CREATE TABLE t (a INT DEFAULT NULL, b INT DEFAULT CAST(NULL AS INT))",
       "((CreateTabStmt par=1 name=T elements=((ColumnDef name=A type_name=(Type INT -1) "
       "constraints=((ConstraintDef kind=3 enabled=1))) (ColumnDef name=B type_name=(Type INT -1) "
       "constraints=((ConstraintDef kind=3 raw_expr=(Cast (Null) (Type INT -1)) enabled=1)))) " PHYS "))"},
      {"CREATE GLOBAL TEMPORARY TABLE t (a INT IDENTITY(5, -1) NOT NULL DISABLE CONSTRAINT k PRIMARY KEY "
       "DEFERRABLE COMMENT 'c', CONSTRAINT c CHECK (a > 0), UNIQUE (a)) ON COMMIT DELETE ROWS COMMENT 'x'",
       "((CreateTabStmt par=1 temp_kind=2 name=T elements=((ColumnDef name=A type_name=(Type INT -1) "
       "is_identity=1 identity=(IdentitySpec start=(Integer 5) increment=(Integer -1)) "
       "constraints=((ConstraintDef kind=2) (ConstraintDef kind=5 name=K enabled=1) (ConstraintDef kind=7)) "
       "comment=c) (ConstraintDef kind=4 name=C raw_expr=(> (Id A) (Int 0)) enabled=1) "
       "(ConstraintDef kind=6 keys=(A) enabled=1)) " PHYS " on_commit_delete=1 comment=x))"},
      {"CREATE LOCAL TEMP TABLE t (a INT IDENTITY, PRIMARY KEY (a, b) DISABLE)",
       "((CreateTabStmt par=1 temp_kind=1 name=T elements=((ColumnDef name=A type_name=(Type INT -1) "
       "is_identity=1 identity=(IdentitySpec start=(Integer 1) increment=(Integer 1))) "
       "(ConstraintDef kind=5 keys=(A B))) " PHYS "))"},
      // COLLATE is refused but the column is built; the statement fails.
      {"CREATE TABLE t (a INT COLLATE x, b INT)", "E90 [L1 C23] CREATE TABLE/COLLATE X暂不支持"},
      {"CREATE TABLE t (a INT,)", "E90 [L1 C23] 意外符号: ')'"},
      {"CREATE TABLE t ()", "E90 [L1 C17] 意外符号: ')'"},
  };
  check(cases, std::size(cases), 0);
}

// A foreign key written on a column leaves fk_columns empty, because the enclosing ColumnDef
// already names the column; the table-level form lists them. ref_columns stays empty when the
// reference names only the table.
TEST_F(GrammarTest, CreateTableForeignKeys) {
  // The actions field holds the delete action in its low four bits and the update action in the
  // next four: delete CASCADE is 2 and update SET NULL is 64, giving 66 whichever comes first.
  // INITIALLY DEFERRED alone implies deferrable=1, but with an explicit NOT DEFERRABLE it is
  // refused in either order. That error points at the first of the two attributes, column 53.
  const Case cases[] = {
      {"CREATE TABLE t (a INT REFERENCES s(x) ON DELETE CASCADE ON UPDATE SET NULL)",
       "((CreateTabStmt par=1 name=T elements=((ColumnDef name=A type_name=(Type INT -1) constraints=("
       "(FkConstraint ref_table=S match=UNSPECIFIED ref_columns=(X) actions=66 enabled=1)))) " PHYS "))"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES s ON UPDATE SET NULL ON DELETE CASCADE "
       "INITIALLY DEFERRED)",
       "((CreateTabStmt par=1 name=T elements=(" COL_A " (FkConstraint ref_table=S match=UNSPECIFIED "
       "fk_columns=(A) actions=66 deferrable=1 initially_deferred=1 enabled=1)) " PHYS "))"},
      {"CREATE TABLE t (a INT, CONSTRAINT f FOREIGN KEY (a) REFERENCES s (b, c) MATCH PARTIAL "
       "ON DELETE SET DEFAULT DEFERRABLE INITIALLY IMMEDIATE DISABLE)",
       "((CreateTabStmt par=1 name=T elements=(" COL_A " (FkConstraint name=F ref_table=S match=PARTIAL "
       "fk_columns=(A) ref_columns=(B C) actions=8 deferrable=1)) " PHYS "))"},
      {"CREATE TABLE t (a INT FOREIGN KEY fk REFERENCES s MATCH FULL ON UPDATE RESTRICT)",
       "((CreateTabStmt par=1 name=T elements=((ColumnDef name=A type_name=(Type INT -1) constraints=("
       "(FkConstraint name=FK ref_table=S match=FULL actions=16 enabled=1)))) " PHYS "))"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES s NOT DEFERRABLE INITIALLY DEFERRED)",
       "E90 [L1 C53] INITIALLY DEFERRED的约束必须具有DEFERRABLE属性"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES s INITIALLY DEFERRED NOT DEFERRABLE)",
       "E90 [L1 C53] INITIALLY DEFERRED的约束必须具有DEFERRABLE属性"},
  };
  check(cases, std::size(cases), 0);
}

// Storage clauses, constraint settings, partitioning and physical organization may follow the
// column list, and each goes to its own field of CreateTabStmt. ORGANIZATION fills the
// PhysicalProps node that is otherwise empty, which is why those two rows spell it out instead of
// using PHYS.
TEST_F(GrammarTest, CreateTableStorageOrganizationAndPartitions) {
  // PCTUSED is stored as its complement: PCTUSED 10 becomes pctfree 100 - 10 = 90, so its range of
  // 10 to 100 matches the PCTFREE range of 90 to 0. INTERVAL 1 MONTH packs the unit above the
  // step, 33554432 + 1 = 33554433, and a zero step is refused. MAXVALUES and OTHERVALUES are items
  // without values. HASH partitions given by number carry just a count; named ones also fill
  // hash_names.
  const Case cases[] = {
      {"CREATE TABLE t (a INT) PCTFREE 90", "((CreateTabStmt par=1 name=T elements=(" COL_A ") "
       "store_props=(StoreProps pctfree=90) " PHYS "))"},
      {"CREATE TABLE t (a INT) PCTFREE 91", "E90 [L1 C24] Pctfree 值必须介于0与90之间"},
      {"CREATE TABLE t (a INT) PCTUSED 9", "E90 [L1 C24] Pctused 值必须介于10与100之间"},
      {"CREATE TABLE t (a INT) PCTUSED 10", "((CreateTabStmt par=1 name=T elements=(" COL_A ") "
       "store_props=(StoreProps pctfree=90) " PHYS "))"},
      // A zero never overrides; flags accumulate; accepted-only clauses add nothing.
      {"CREATE TABLE t (a INT) COMPRESS PCTFREE 20 PCTFREE 0 CACHE LOGGING HOTSPOT 3 COPY NUMBER 2",
       "((CreateTabStmt par=1 name=T elements=(" COL_A ") "
       "store_props=(StoreProps hotspot=3 copy_num=2 pctfree=20 flags=18) " PHYS "))"},
      {"CREATE TABLE t (a INT) ENABLE TRANSACTION ORGANIZATION INDEX (a) UNIQUE (a) DISABLE NOVALIDATE "
       "EXCEPTIONS INTO e CASCADE PRIMARY KEY",
       "((CreateTabStmt par=1 name=T elements=(" COL_A ") constraint_props=((ConstraintProp target_kind=6 "
       "target_columns=(A) exceptions=E cascade=1) (ConstraintProp target_kind=5 enabled=1 validate=1)) "
       "physical_props=(PhysicalProps index_organized=1 iot_keys=(A))))"},
      {"CREATE TABLE t (a INT) ORGANIZATION EXTERNAL (TYPE csv DEFAULT DIR 'd' ACCESS PARAMETERS (RECORDS "
       "DELIMITED BY X'0D0A' FIELDS TERMINATED BY ',' BADFILE 'b' MISSING FIELD VALUES ARE NULL) LOCATION 'f')",
       "((CreateTabStmt par=1 name=T elements=(" COL_A ") physical_props=(PhysicalProps external=1 "
       "file_type=CSV default_dir=d record_delimiter=\r\n field_terminator=, bad_file=b location=f "
       "missing_value=(Null))))"},
      {"CREATE TABLE t (a INT) PARTITION BY RANGE (a) INTERVAL 1 MONTH PARTITIONS ((1), (MAXVALUES))",
       "((CreateTabStmt par=1 name=T elements=(" COL_A ") partitioning=(PartiProp kind=1 count=2 keys=(A) "
       "items=((PartiItem values=((Int 1))) (PartiItem)) interval=33554433) " PHYS "))"},
      {"CREATE TABLE t (a INT) PARTITION BY RANGE (a) INTERVAL 0 DAY PARTITIONS (p VALUES LESS THAN (10))",
       "E90 [L1 C47] 自动扩展分区间隔步长异常"},
      {"CREATE TABLE t (a INT) PARTITION BY LIST (a) PARTITIONS ((1, 2), p VALUES (OTHERVALUES)) "
       "SUBPARTITION BY HASH (a) SUBPARTITIONS (x, y)",
       "((CreateTabStmt par=1 name=T elements=(" COL_A ") partitioning=(PartiProp kind=2 count=2 keys=(A) "
       "items=((PartiItem values=((Int 1) (Int 2))) (PartiItem name=P))) subpartitioning=(PartiProp kind=3 "
       "count=2 keys=(A) hash_names=(X Y)) " PHYS "))"},
      {"CREATE TABLE t (a INT) PARTITION BY HASH (a) PARTITIONS 8",
       "((CreateTabStmt par=1 name=T elements=(" COL_A ") partitioning=(PartiProp kind=3 count=8 keys=(A)) "
       PHYS "))"},
  };
  check(cases, std::size(cases), 0);
}

// CREATE TABLE AS builds no CreateTabStmt: the result is the query tree itself with the new
// table's name in its table field, so code that looks only for CreateTabStmt does not see these
// statements.
TEST_F(GrammarTest, CreateTableAsQuery) {
  // The column labels become target aliases, so their number must match the target list: two
  // labels for one target fail. Both refusals are reported at the start of the statement.
  const Case cases[] = {
      // The leftmost block of a set operation names the table and takes the labels.
      {"CREATE TEMP TABLE t (x, y) AS SELECT a, b FROM s UNION SELECT c, d FROM r",
       "((Union (Select ((Target (Id A) AS X) (Target (Id B) AS Y)) table=T temp=1 from=((Rel S))) "
       "(Select ((Target (Id C)) (Target (Id D))) from=((Rel R)))))"},
      {"CREATE TABLE t AS SELECT a FROM s", "((Select ((Target (Id A))) table=T from=((Rel S))))"},
      {"CREATE TABLE t (x, y) AS SELECT a FROM s", "E90 [L1 C1] CREATE TABLE/AS SELECT语句字段不匹配"},
      {"CREATE TABLE t AS SELECT a INTO v FROM s", "E90 [L1 C1] CREATE TABLE/AS SELECT不能使用INTO子句"},
  };
  check(cases, std::size(cases), 0);
}

// ALTER TABLE is split by what follows the table name. Column changes leave command at zero and
// may combine adds, alters and drops in one node, other changes set a command number, and RENAME,
// RECOMPILE and CLUSTER BY yield different node types altogether.
TEST_F(GrammarTest, AlterDropTruncateRenameTable) {
  // The wait field is -2 when no clause is written, 0 for NOWAIT and the given number for WAIT 5,
  // so a zero must not be read as unset. SET DEFAULT NULL is action 0 without an expression, which
  // keeps it apart from DROP DEFAULT, action 1. FORCE is accepted after a parenthesized change
  // list but is a syntax error after a single unparenthesized ADD.
  const Case cases[] = {
      {"ALTER TABLE t ADD c INT, ALTER d DROP DEFAULT, DROP COLUMN e",
       "((AlterTableStmt table=T add_columns=((ColumnDef name=C type_name=(Type INT -1))) "
       "alter_columns=((AlterColumnDef action=1 column=D)) drop_columns=(E) wait=-2))"},
      {"ALTER TABLE t ADD COLUMN (c INT, UNIQUE (c)) DROP COLUMN e, f CASCADE WAIT 5",
       "((AlterTableStmt table=T add_columns=((ColumnDef name=C type_name=(Type INT -1)) "
       "(ConstraintDef kind=6 keys=(C) enabled=1)) drop_columns=(E F) cascade=1 wait=5))"},
      {"ALTER TABLE t ALTER (c SET DEFAULT NULL, d SET NOT NULL, e INT) FORCE NOWAIT",
       "((AlterTableStmt table=T alter_columns=((AlterColumnDef column=C) (AlterColumnDef action=2 column=D) "
       "(ColumnDef name=E type_name=(Type INT -1))) force=1))"},
      {"ALTER TABLE t ALTER c SET DEFAULT 1, d SET NULL", "((AlterTableStmt table=T alter_columns=("
       "(AlterColumnDef column=C default_expr=(Int 1)) (AlterColumnDef action=3 column=D)) wait=-2))"},
      {"ALTER TABLE t ADD c INT FORCE", "E90 [L1 C25] 语法错误"},
      {"ALTER TABLE t DROP CONSTRAINT a, b KEEP INDEX CASCADE",
       "((AlterTableStmt command=3 table=T constraint_names=(A B) cascade=1 keep_index=1 wait=-2))"},
      {"ALTER TABLE t MODIFY CONSTRAINT k DISABLE NOVALIDATE", "((AlterTableStmt command=2 table=T wait=-2))"},
      {"ALTER TABLE t ENABLE CONSTRAINT a", "((AlterTableStmt command=4 table=T constraint_names=(A) wait=-2))"},
      {"ALTER TABLE t OWNER TO u", "((AlterTableStmt command=6 table=T owner=U wait=-2))"},
      {"ALTER TABLE t ADD PARTITION p VALUES LESS THAN (10)",
       "((AlterTableStmt command=7 table=T partition=P parti_kind=1 parti_values=((Int 10)) wait=-2))"},
      {"ALTER TABLE t DROP PARTITION p REBUILD GLOBAL INDEX",
       "((AlterTableStmt command=8 table=T partition=P rebuild_global_index=1 wait=-2))"},
      {"ALTER TABLE t SET PARTITION p OFFLINE; ALTER TABLE t SET SLOW MODIFY ON",
       "((AlterTableStmt command=15 table=T partition=P wait=-2) (AlterTableStmt command=17 table=T wait=-2))"},
      {"ALTER TABLE t RENAME TO u", "((RenameStmt table=T new_name=U))"},
      {"ALTER TABLE t RENAME COLUMN a TO b CASCADE", "((RenameStmt table=T old_name=A new_name=B cascade=1))"},
      {"DROP TABLE s.t CASCADE; TRUNCATE t; TRUNCATE TABLE t NOWAIT",
       "((DropStmt kind=4 name=S.T cascade=1) (TruncateStmt table=T wait=-2) (TruncateStmt table=T))"},
      {"ALTER TABLE t RECOMPILE; ALTER TRIGGER g; ALTER TRIGGER g DISABLE",
       "((RecompileStmt object_kind=5 name=T) (EnableStmt object_kind=11 name=G enabled=1) "
       "(EnableStmt object_kind=11 name=G))"},
      {"SET CONSTRAINTS ALL IMMEDIATE; SET CONSTRAINTS a, b DEFERRED; CHECK TABLE t, u",
       "((ConstraintsSetStmt) (ConstraintsSetStmt names=(A B) deferred=1) (CheckTabStmt tables=(T U)))"},
      {"CLOSE; OPEN c (1); OPEN c FOR SELECT 1 USING a; OPEN c FOR 'SELECT ' || x",
       "((CloseCursorStmt) (OpenCursorStmt cursor=C args=((Int 1))) (OpenCursorStmt cursor=C "
       "query=(Select ((Target (Int 1)))) args=((Id A))) (OpenCursorStmt cursor=C query_text=(|| (Str 'SELECT ') "
       "(Id X))))"},
      {"ALTER TABLE t CLUSTER BY a, b", "((ClusterStmt table=T columns=(A B)))"},
  };
  check(cases, std::size(cases), 0);
}

// Index statements keep the two PARALLEL numbers apart, the first in the node head (par) and the
// second in parallel2, unlike LOAD TABLE, which packs both into one.
TEST_F(GrammarTest, IndexStatements) {
  // parti_kind is -1 without a partition clause, 0 for LOCAL and 1 for GLOBAL. Repeated options
  // differ: the last USING LEXER wins, so the lexer is y, but a later EVERY 0 does not replace the
  // 5. An index on f(b) is an IndexElem named F whose args hold the inner expressions.
  const Case cases[] = {
      {"CREATE INDEX i ON t(a)",
       "((IndexStmt par=1 index=I table=T index_type=DEFAULT params=((IndexElem name=A)) parti_kind=-1 wait=-2))"},
      {"CREATE UNIQUE INDEX i ON t(a DESC, f(b)) INDEXTYPE IS fulltext USING LEXER 'x' USING LEXER 'y' "
       "FOR EVERY 5 VOCABLE FOR EVERY 0 VOCABLE LOCAL ONLINE PARALLEL 4, 2",
       "((IndexStmt par=4 index=I table=T index_type=FULLTEXT lexer=y params=((IndexElem name=A descending=1) "
       "(IndexElem name=F args=((Id B)))) word_every=5 parallel2=2 unique=1 online=1 wait=-2))"},
      {"CREATE INDEX i ON t(a) GLOBAL PARTITION BY HASH (a) PARTITIONS 2 PARALLEL 8",
       "((IndexStmt par=8 index=I table=T index_type=DEFAULT params=((IndexElem name=A)) parti_kind=1 "
       "partitioning=(PartiProp kind=3 count=2 keys=(A)) wait=-2))"},
      {"ALTER INDEX i ADD PARTITION p VALUES (1, 2)",
       "((AlterIndexStmt command=7 index=I partition=P parti_kind=2 parti_values=((Int 1) (Int 2))))"},
      {"DROP INDEX s.i; EXTEND INDEX i WHERE a > 1",
       "((DropStmt kind=8 name=S.I) (ExtendStmt index=I where=(> (Id A) (Int 1))))"},
      {"REINDEX t.*", "((ReindexStmt par=1 scope=2 name=T wait=-2))"},
      {"REINDEX i PARTITION p FORCE FAST ONLINE PARALLEL 3, 1 NOWAIT",
       "((ReindexStmt par=3 scope=1 parallel2=1 name=I partition=P force=1 fast=1 online=1))"},
      {"LOAD VOCABLE TABLE 'v'; RECOMPILE VOCABLE TABLE 'v' AUTO LOAD; GET LOB 'l' OFFSET 2 LIMIT 10",
       "((LoadVocableStmt file=v) (CompileVocableStmt file=v auto_load=1) (GetLobStmt locator=l offset=2 "
       "limit=10))"},
  };
  check(cases, std::size(cases), 0);
}

// Here | binds tighter than & and ^, the reverse of the usual order, so a | b & c groups as (a |
// b) & c.
TEST_F(GrammarTest, TextPatterns) {
  // A comma is another spelling of & and a minus another spelling of ^. The minus needs a left
  // operand, so LEXER -7 is refused. Keywords and numbers count as ordinary words.
  const Case cases[] = {
      {"LEXER a, b - c", "((TextPattern op=^ left=(TextPattern op=& left=(TextPattern op=t left=A) "
       "right=(TextPattern op=t left=B)) right=(TextPattern op=t left=C)))"},
      {"LEXER a - b | c", "((TextPattern op=^ left=(TextPattern op=t left=A) right=(TextPattern op=| "
       "left=(TextPattern op=t left=B) right=(TextPattern op=t left=C))))"},
      {"LEXER a | b & c", "((TextPattern op=& left=(TextPattern op=| left=(TextPattern op=t left=A) "
       "right=(TextPattern op=t left=B)) right=(TextPattern op=t left=C)))"},
      {"LEXER [x] ^ (select | 1.5)", "((TextPattern op=^ left=(TextPattern op=[ left=X) right=(TextPattern "
       "op=| left=(TextPattern op=t left=SELECT) right=(TextPattern op=t left=1.5))))"},
      {"LEXER 120", "((TextPattern op=t left=120))"},
      {"LEXER -7", "E90 [L1 C6] 意外符号: '-'"},
  };
  check(cases, std::size(cases), 0);
}

// The search pattern has its own entry: its text cannot close the pattern
// and go on with another statement.
TEST_F(GrammarTest, TextPatternEntryTakesOnlyAPattern) {
  // parse_text_pattern() returns a single node and takes no LEXER prefix, so the node is wrapped
  // in a one-element list for dump_list().
  std::string tree = qvtest::dump_list(lappend(nullptr, parse_text_pattern("a & [b]")));
  EXPECT_EQ(tree, "((TextPattern op=& left=(TextPattern op=t left=A) right=(TextPattern op=[ left=B)))");
  EXPECT_THROW(parse_text_pattern("a; DROP TABLE t"), QVEx);
  // Empty text must throw too; callers cannot count on a null pattern for empty input.
  EXPECT_THROW(parse_text_pattern(""), QVEx);
}

// Gives direct access to the nodes, because clone_node() and equal() have to be called on them
// rather than on their dumps.
class NodeCopyTest : public GrammarTest {
 protected:
  // Returns the first node of the parsed list, allocated in the current context. A QVEx is not
  // caught here, so a syntax error in the text fails the test.
  Node* one(const char* text, int start = 0) {
    return static_cast<Node*>(lfirst(start ? parse_fragment(text, start) : parse_request(nullptr, text)));
  }
};

TEST_F(NodeCopyTest, CopiesLiveInTheTargetWithAZeroHead) {
  // Cloning null gives null, so optional child nodes need no test by the caller.
  EXPECT_EQ(clone_node(&thd.thd().thd_mem.head, nullptr), nullptr);
  BinMem src, dst;
  init_bin_mem(&src, 8192, false, nullptr);
  init_bin_mem(&dst, 8192, false, nullptr);
  MemCtx* saved = thd.thd().cur_mem;
  // The parser allocates in the current context, so this switch places both trees in src, which
  // can then be dropped on its own.
  thd.thd().cur_mem = &src.head;
  Node* n = one("CREATE INDEX i ON t(f(1.25))");
  Node* type = one("NUMERIC(5, 2)", PSQL_START_TYPE);
  // The old context is restored before cloning, so the copies can reach dst only through the
  // argument of clone_node().
  thd.thd().cur_mem = saved;
  Node* copy = clone_node(&dst.head, n);
  Node* type_copy = clone_node(&dst.head, type);
  src.head.clear(&src.head);  // the copies must not point into the source
  EXPECT_EQ(mc_owner(copy), &dst.head);
  // The parsed CREATE INDEX has par=1 in its head, yet the copy must have 0: the head words are
  // not copied. This is also why the dump below shows no par.
  EXPECT_EQ(reinterpret_cast<RawNode*>(copy)->parallel, 0);
  EXPECT_EQ(qvtest::dump_node(copy),
            "(IndexStmt index=I table=T index_type=DEFAULT params=((IndexElem name=F args=((Num 1.25)))) "
            "parti_kind=-1 wait=-2)");
  const RawNode* h = reinterpret_cast<RawNode*>(type_copy);
  // OR-ing the four location fields gives 0 only if each of them is 0.
  EXPECT_EQ(h->loc.start_off | h->loc.end_off | h->loc.start_pos | h->loc.end_pos, 0);
  dst.head.clear(&dst.head);
}

// Covers equal() where tree dumps cannot help: name case, literals, list lengths, differing tags
// and nodes without a comparison rule.
TEST_F(NodeCopyTest, EqualityRules) {
  Node* a = one("CREATE INDEX i ON t(Abc)");
  Node* b = one("CREATE INDEX i ON t(\"ABC\")");
  // g_cata_caps is global and outlives this test, so its value is saved here and put back once the
  // name checks are done.
  bool saved = g_cata_caps;
  g_cata_caps = false;
  EXPECT_TRUE(equal(a, one("CREATE INDEX i ON t(abc)")));
  EXPECT_TRUE(equal(a, b));  // identifiers are upper-cased unless quoted
  // Quoting keeps abc in lower case, so it differs from the upper-cased Abc in a until g_cata_caps
  // is set to true, when names compare without regard to case.
  Node* lower = one("CREATE INDEX i ON t(\"abc\")");
  EXPECT_FALSE(equal(a, lower));
  g_cata_caps = true;
  EXPECT_TRUE(equal(a, lower));
  // Literals compare exactly whatever the name rule.
  EXPECT_FALSE(equal(one("'abc'", PSQL_START_EXPR), one("'ABC'", PSQL_START_EXPR)));
  g_cata_caps = saved;
  // Case is reused here with another meaning: result holds a second input text, not an expected
  // dump.
  const Case unequal[] = {
      {"CREATE INDEX i ON t(a, b)", "CREATE INDEX i ON t(a, b, c)"},  // list lengths
      {"DROP TABLE t", "DROP INDEX t"},                                 // kinds
      {"a = 1", "a = 1.0"},                                             // literal kinds
  };
  for (const Case& c : unequal) {
    // The lower-case first letter marks an expression row. A new expression that starts with
    // another character would be parsed as a statement.
    int start = c.text[0] == 'a' ? PSQL_START_EXPR : 0;
    EXPECT_FALSE(equal(one(c.text, start), one(c.result, start))) << c.text;
  }
  // Different tags never compare equal; CREATE TABLE statements always do;
  // a node without a comparison rule equals only itself.
  EXPECT_FALSE(equal(one("DROP TABLE t"), one("TRUNCATE t")));
  // Since this comparison is true for two different tables, the fixture's equality check proves
  // nothing about copies of CREATE TABLE; for those, the dump comparison does the work.
  EXPECT_TRUE(equal(one("CREATE TABLE t (a INT)"), one("CREATE TABLE u (b CHAR)")));
  Node* p = one("LEXER a");
  EXPECT_TRUE(equal(p, p));
  EXPECT_FALSE(equal(p, one("LEXER a")));
}

}  // namespace
