// Default-dialect grammar of views, sequences, synonyms, links, triggers,
// domains, comments, directories, tablespaces and databases: SQL text →
// dumped tree or queued error lines.
#include "tests/parser/grammar_fixture.h"

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// A materialized view's PERIOD is converted to seconds: 2 DAY is 2 * 86400 = 172800 and 5 MINUTE
// is 300. The result must fit a signed 32-bit integer, so 30000 DAY, which is 2592000000, is
// refused. Without START WITH the start time is NOW.
TEST_F(GrammarTest, Views) {
  // Values equal to the default do not show in the dump: REFRESH FORCE ON DEMAND WITH PRIMARY KEY
  // prints no refresh field, and DISABLE QUERY REWRITE prints no rewrite field. Other refresh
  // choices are combined into one number: 273 is 256 + 16 + 1 and 288 is 256 + 32, with 256 common
  // to the two cases that say WITH ROWID. SNAPSHOT is another spelling of MATERIALIZED VIEW and
  // gives the same nodes.
  const Case cases[] = {
      {"CREATE OR REPLACE VIEW v (a, b) AS SELECT 1, 2 FROM t WITH CHECK OPTION COMMENT 'c'", "((ViewStmt "
       "create_mode=1 name=V columns=(A B) query=(Select ((Target (Int 1)) (Target (Int 2))) from=((Rel T))) "
       "check_option=2 comment=c))"},
      // A join as the whole query is SELECT * over it; in parentheses it takes the alias.
      {"CREATE FORCE VIEW v AS a JOIN b ON a.x = b.x WITH READ ONLY", "((ViewStmt create_mode=2 name=V query=(Select "
       "((Target (Alias *))) from=((Join 0 (Rel A) (Rel B) on=(= (Id A X) (Id B X))))) check_option=1))"},
      {"CREATE VIEW v AS (a JOIN b USING (x)) j", "((ViewStmt name=V query=(Select ((Target (Alias *))) from=((Join "
       "0 (Rel A) (Rel B) using=(X) alias=(Alias J))))))"},
      {"DROP VIEW v CASCADE; DROP TYPE s.ty", "((DropStmt kind=6 name=V cascade=1) (DropStmt kind=11 name=S.TY))"},
      {"CREATE MATERIALIZED VIEW m AS SELECT 1", "((CreateMViewStmt name=M physical_props=(PhysicalProps) "
       "start_time=NOW query=(Select ((Target (Int 1))))))"},
      {"CREATE SNAPSHOT s.m ON PREBUILT TABLE WITH REDUCED PRECISION (a) BUILD IMMEDIATE "
       "REFRESH FAST ON COMMIT WITH ROWID START WITH 'x' PERIOD 2 DAY ENABLE GLOBAL QUERY REWRITE AS SELECT a FROM t",
       "((CreateMViewStmt name=S.M columns=(A) prebuilt=2 physical_props=(PhysicalProps) build_immediate=1 "
       "refresh=273 rewrite=2 start_time=x period=172800 query=(Select ((Target (Id A))) from=((Rel T)))))"},
      {"CREATE MATERIALIZED VIEW m REFRESH FORCE ON DEMAND WITH PRIMARY KEY PERIOD 5 MINUTE AS SELECT 1; "
       "CREATE MATERIALIZED VIEW m REFRESH COMPLETE WITH ROWID PERIOD 7 SECOND DISABLE QUERY REWRITE AS SELECT 1",
       "((CreateMViewStmt name=M physical_props=(PhysicalProps) start_time=NOW period=300 query=(Select ((Target "
       "(Int 1))))) (CreateMViewStmt name=M physical_props=(PhysicalProps) refresh=288 start_time=NOW period=7 "
       "query=(Select ((Target (Int 1))))))"},
      {"CREATE MATERIALIZED VIEW m PERIOD 30000 DAY AS SELECT 1", "E90 [L1 C28] 数值超界"},
      {"DROP MATERIALIZED VIEW m KEEP TABLE; DROP SNAPSHOT m", "((DropStmt kind=17 name=M keep=1) (DropStmt kind=17 "
       "name=M))"},
  };
  // One text may hold several statements separated by semicolons; the dump then lists one node per
  // statement in the same order.
  check(cases, std::size(cases), 0);
}

// Sequence options are kept as a list in written order, and the parser neither merges repeats nor
// refuses contradictions such as CACHE 10 with NOCACHE, so whoever reads the list has to settle
// them. NO CYCLE and NOCYCLE give the same option name. The case of the names is part of the
// result: INCREMENT and CYCLE are upper case, cache and order lower case.
TEST_F(GrammarTest, SequencesSynonymsAndLinks) {
  // A number that fits becomes an Integer with its sign folded in, as -2 does. One that is too
  // large, like the 20-digit MAXVALUE, or that has a fraction, like -1.5, is kept as a Value with
  // its digits intact. ALTER SEQUENCE without options also parses. Private and public synonyms use
  // separate drop kinds, 15 and 16, while creation uses one node with a flag. A link may leave out
  // FOR and IDENTIFIED BY, and its name may be a keyword such as max.
  const Case cases[] = {
      {"CREATE SEQUENCE s INCREMENT BY -2 START WITH 5 MAXVALUE 99999999999999999999 MINVALUE -1.5 CACHE 10 "
       "NOCACHE ORDER NOORDER CYCLE NO CYCLE NOCYCLE COMMENT 'c'", "((CreateSeqStmt name=S options=((SeqOption "
       "option=INCREMENT value=(Integer -2)) (SeqOption option=START value=(Integer 5)) (SeqOption option=MAXVALUE "
       "value=(Value 99999999999999999999)) (SeqOption option=MINVALUE value=(Value -1.5)) (SeqOption option=cache "
       "value=(Integer 10)) (SeqOption option=nocache) (SeqOption option=order) (SeqOption option=noorder) "
       "(SeqOption option=CYCLE) (SeqOption option=NOCYCLE) (SeqOption option=NOCYCLE)) comment=c))"},
      {"ALTER SEQUENCE s.q; ALTER SEQUENCE s.q MAXVALUE 9 CYCLE; DROP SEQUENCE q CASCADE", "((AlterSeqStmt name=S.Q) "
       "(AlterSeqStmt name=S.Q options=((SeqOption option=MAXVALUE value=(Integer 9)) (SeqOption option=CYCLE))) "
       "(DropStmt kind=5 name=Q cascade=1))"},
      {"CREATE OR REPLACE SYNONYM s FOR a.t; CREATE PUBLIC SYNONYM p FOR t; DROP SYNONYM s; DROP PUBLIC SYNONYM p",
       "((CreateSynonymStmt create_mode=1 name=S target=A.T) (CreateSynonymStmt name=P target=T is_public=1) "
       "(DropStmt kind=15 name=S) (DropStmt kind=16 name=P))"},
       
      {"CREATE PUBLIC DATABASE LINK l FOR 'odbc' CONNECT TO 'host:5236' USER u IDENTIFIED BY 'pw'; "
       "CREATE DATABASE LINK max CONNECT TO 'h' USER u; DROP DATABASE LINK l", "((CreateLinkStmt is_public=1 "
       "link_kind=odbc name=L connect_string=host:5236 user=U password=pw) (CreateLinkStmt name=MAX connect_string=h "
       "user=U) (DropStmt kind=14 name=L))"},
  };
  check(cases, std::size(cases), 0);
}

// Trigger events are combined as bits: UPDATE alone is 2, and INSERT, UPDATE and DELETE together
// make 7. A repeated event is refused at its second appearance, column 46 here, instead of being
// merged. The name after END is optional; when given it must match the trigger's own name without
// the schema, so END trg closes s.trg and END xtrg fails.
TEST_F(GrammarTest, Triggers) {
  // Without FOR EACH the trigger gets for_each=2, and FOR EACH ROW gives 1. The column list after
  // UPDATE OF may stand with or without parentheses. The WHEN condition is stored with the alias
  // as written, N.A, so it can be resolved only together with new_alias.
  const Case cases[] = {
      {"CREATE OR REPLACE TRIGGER s.trg BEFORE INSERT OR UPDATE OF a, b OR DELETE ON t REFERENCING OLD AS o NEW AS n "
       "FOR EACH ROW WHEN (n.a > 0) COMMENT 'c' DECLARE x INT; BEGIN x := 1; EXCEPTION WHEN e THEN NULL; END trg",
       "((CreateTrigStmt create_mode=1 language=PLSQL name=S.TRG table=T object_kind=TABLE_OR_VIEW new_alias=N "
       "old_alias=O update_columns=(A B) for_each=1 timing=1 events=7 when=(> (Id N A) (Int 0)) decls=((VarDef "
       "name=X type_name=(Type INT -1))) stmts=((VarAssign target=(Id X) value=(Int 1))) handlers=((ExceptionItem "
       "exc_name=E stmts=((NullStmt)))) comment=c))"},
       
      {"CREATE TRIGGER trg INSTEAD OF UPDATE OF (a) ON v BEGIN NULL; END", "((CreateTrigStmt language=PLSQL name=TRG "
       "table=V object_kind=TABLE_OR_VIEW update_columns=(A) for_each=2 timing=2 events=2 stmts=((NullStmt))))"},
      {"CREATE TRIGGER s.trg AFTER INSERT ON t BEGIN NULL; END xtrg", "E90 [L1 C56] 名XTRG与触发器名S.TRG不对称"},
      {"CREATE TRIGGER trg AFTER INSERT OR DELETE OR INSERT ON t BEGIN NULL; END", "E90 [L1 C46] 触发事件重复"},
      {"DROP TRIGGER s.trg", "((DropStmt kind=10 name=S.TRG))"},
  };
  check(cases, std::size(cases), 0);
}

// The parser treats a null default differently in the two statements. CREATE DOMAIN with DEFAULT
// NULL leaves a kind 3 constraint without an expression, while ALTER DOMAIN SET DEFAULT NULL
// carries an explicit Null node. In ALTER the action number, 1 for SET DEFAULT and 2 for DROP
// DEFAULT, tells the two apart.
TEST_F(GrammarTest, DomainsCommentsAndDirectories) {
  // Constraint kinds are 1 for NULL, 2 for NOT NULL, 3 for DEFAULT and 4 for CHECK, listed in
  // written order. A drop or add with CASCADE dumps behavior 327, and DROP CONSTRAINT without a
  // word dumps 678, so a change in those constants changes these strings. For directories, ON ALL
  // NODE is stored as node -1, and without an ON clause no node is printed.
  const Case cases[] = {
      {"CREATE GLOBAL DOMAIN d AS INT NOT NULL DEFAULT 5 CONSTRAINT c CHECK (VALUE > 0) COMMENT 'x'",
       "((CreateDomainStmt name=D comment=x type_name=(Type INT -1) constraints=((ConstraintDef kind=2 enabled=1) "
       "(ConstraintDef kind=3 raw_expr=(Int 5) enabled=1) (ConstraintDef kind=4 name=C raw_expr=(> (Id VALUE) (Int "
       "0)) enabled=1)) global=1))"},
       
      {"CREATE DOMAIN d VARCHAR(10) NULL DEFAULT NULL CHECK (VALUE <> '')", "((CreateDomainStmt name=D "
       "type_name=(Type CHAR 10 varying) constraints=((ConstraintDef kind=1 enabled=1) (ConstraintDef kind=3 "
       "enabled=1) (ConstraintDef kind=4 raw_expr=(<> (Id VALUE) (Str '')) enabled=1))))"},
      {"ALTER DOMAIN d SET DEFAULT NULL; ALTER DOMAIN d DROP DEFAULT; ALTER DOMAIN d SET NOT NULL; "
       "ALTER DOMAIN d SET NULL; ALTER DOMAIN d ADD CONSTRAINT c CHECK (VALUE > 1) CASCADE; "
       "ALTER DOMAIN d DROP CONSTRAINT c; ALTER DOMAIN d OWNER TO u; DROP DOMAIN d CASCADE", "((AlterDomainStmt "
       "name=D action=1 default_expr=(Null)) (AlterDomainStmt name=D action=2) (AlterDomainStmt name=D action=3) "
       "(AlterDomainStmt name=D action=4) (AlterDomainStmt name=D action=5 constraint_name=C check=(ConstraintDef "
       "kind=4 name=C raw_expr=(> (Id VALUE) (Int 1)) enabled=1) behavior=327) (AlterDomainStmt name=D action=6 "
       "constraint_name=C behavior=678) (AlterDomainStmt name=D action=7 owner=U) (DropDomainStmt name=D "
       "behavior=327))"},
      {"COMMENT ON TABLE s.t IS 'tab'; COMMENT ON COLUMN t.a IS 'col'; COMMENT ON DATABASE LINK l IS 'x'",
       "((CommentStmt object_kind=5 name=S.T text=tab) (CommentStmt object_kind=6 name=T.A text=col) (CommentStmt "
       "object_kind=12 name=L text=x))"},
       
      {"CREATE DIR '/data/in'; CREATE DIR 'x' ON ALL NODE; SHOW DIR '/data' ON NODE 3", "((CreateDirStmt "
       "path=/data/in) (CreateDirStmt node=-1 path=x) (ShowDirStmt node=3 path=/data))"},
  };
  check(cases, std::size(cases), 0);
}

// Each File prints its name, then maximum size, initial size and growth step, in bytes. 'b' SIZE 1
// M MAXSIZE 4 G thus gives 4294967296, 1048576 and -1. The maximum is -1 for UNLIMITED, and a
// growth step of -1 means none was given. AUTO EXTEND OFF sets the step to 0 and the maximum to
// the initial size, so 10 M appears twice as 10485760. These values need 64 bits: 2048 G is
// 2199023255552.
TEST_F(GrammarTest, TablespacesAndDatabases) {
  // In ALTER TABLESPACE a missing SIZE is 0, where CREATE uses -1, and NEXT 5 K alone leaves the
  // maximum at 0 too. Database options may repeat and the last one wins: MAX USER 5 followed by
  // MAX USER 7 gives 7, and ENABLE POLICY followed by DISABLE POLICY leaves no policy field. A
  // character set written as a word is upper-cased to GBK, while the quoted 'utf8' keeps its case.
  const Case cases[] = {
      {"CREATE TABLESPACE ts DATAFILE 'f', 'g' SIZE 10 M AUTO EXTEND OFF", "((CreatespacStmt space_kind=2 name=TS "
       "files=((File f -1 -1 -1) (File g 10485760 10485760 0))))"},
      {"CREATE TEMP TABLESPACE ts ON NODE 2 DATAFILE 'a' SIZE 1 G MAXSIZE UNLIMITED, 'b' SIZE 1 M MAXSIZE 4 G, "
       "'c' SIZE 2 K NEXT 1 M MAXSIZE UNLIMITED, 'd' SIZE 8 G NEXT 1 G MAXSIZE 2048 G", "((CreatespacStmt "
       "space_kind=4 node=2 name=TS files=((File a -1 1073741824 -1) (File b 4294967296 1048576 -1) (File c -1 2048 "
       "1048576) (File d 2199023255552 8589934592 1073741824))))"},
      {"ALTER TABLESPACE ts ADD DATAFILE 'e' AUTO EXTEND OFF; ALTER TABLESPACE ts ON ALL NODE ALTER DATAFILE 'e' "
       "NEXT 1 M MAXSIZE 2 M; ALTER TABLESPACE ts ADD DATAFILE 'e' MAXSIZE 3 K; "
       "ALTER TABLESPACE ts ADD DATAFILE 'e' NEXT 5 K; DROP TABLESPACE ts", "((AlterspacStmt action=+ name=TS "
       "file=(File e 0 0 0)) (AlterspacStmt node=-1 action=a name=TS file=(File e 2097152 0 1048576)) (AlterspacStmt "
       "action=+ name=TS file=(File e 3072 0 -1)) (AlterspacStmt action=+ name=TS file=(File e 0 0 5120)) (DropStmt "
       "kind=2 name=TS))"},
      {"CREATE DATABASE d MAX USER 5 MAX USER 7 CHARACTER SET gbk TIME ZONE '+08:00' MAX SIZE 100 M MAX CONNECT 2 "
       "MAX TABLE 3 MAX VIEW 4 MAX SEQUENCE 5 MAX TRIGGER 6 MAX PROCEDURE 7 MAX PACKAGE 8 MAX TYPE 9 MAX JOB 10 "
       "ENABLE ENCRYPT ENABLE POLICY DISABLE POLICY ENABLE AUDIT", "((CreatedbStmt name=D charset=GBK "
       "time_zone=+08:00 max_size=104857600 max_users=7 max_connects=2 max_tables=3 max_triggers=6 max_views=4 "
       "max_sequences=5 max_procedures=7 max_packages=8 max_types=9 max_jobs=10 encrypt=1 audit=1))"},
      // A database may be named LINK; LINK followed by an option word starts a link.
      {"CREATE DATABASE link; CREATE DATABASE d CHARACTER SET 'utf8'; DROP DATABASE link", "((CreatedbStmt "
       "name=LINK) (CreatedbStmt name=D charset=utf8) (DropStmt kind=1 name=LINK))"},
      // 2 G does not fit the 32-bit limit.
      {"CREATE DATABASE d MAX SIZE 2 G", "E90 [L1 C28] 数值超界"},
  };
  check(cases, std::size(cases), 0);
}

// AUDIT / NOAUDIT: items are the or of the kind bits; the object form
// keeps its dotted name; the condition is 3 without a WHENEVER clause.
TEST_F(GrammarTest, AuditStatements) {
  // The sums can be checked by hand. SELECT alone is 524288, and naming it twice changes nothing
  // because the bits are or-ed. INSERT with SELECT is 589824, so INSERT adds 65536. SELECT, LOCK
  // and EXECUTE make 3670016 = 524288 + 1048576 + 2097152. ALL is -1, which has every bit set.
  // LOGIN and CONNECT share the value 2. Scope is 1 for statement classes and 2 as soon as an
  // object is named.
  const Case cases[] = {
      {"AUDIT TABLE, VIEW BY u1, u2 WHENEVER NO SUCCESSFUL", "((AuditStmt scope=1 action=1 items=192 "
       "users=(U1 U2) condition=2))"},
      {"NOAUDIT ALL ON s.t", "((AuditStmt scope=2 action=2 items=-1 object=S.T condition=3))"},
      {"AUDIT SELECT, SELECT ON t", "((AuditStmt scope=2 action=1 items=524288 object=T condition=3))"},
      {"AUDIT LOGIN; AUDIT CONNECT WHENEVER SUCCESSFUL", "((AuditStmt scope=1 action=1 items=2 condition=3) "
       "(AuditStmt scope=1 action=1 items=2 condition=1))"},
      {"AUDIT INSERT, SELECT ON t WHENEVER NOT SUCCESSFUL", "((AuditStmt scope=2 action=1 items=589824 object=T "
       "condition=2))"},
      // The ANY and plain forms set one bit; two-word items beside one-word ones.
      {"AUDIT SELECT TABLE, SELECT ANY TABLE, LOCK ANY TABLE, EXECUTE PROCEDURE", "((AuditStmt scope=1 action=1 "
       "items=3670016 condition=3))"},
      {"NOAUDIT USER POLICY, TABLE POLICY, POLICY, DATABASE LINK, DATABASE, USER, TABLE BY a", "((AuditStmt scope=1 "
       "action=2 items=297795660 users=(A) condition=3))"},
      {"AUDIT DELETE, UPDATE, EXECUTE, INSERT ON p BY x", "((AuditStmt scope=2 action=1 items=2555904 users=(X) "
       "object=P condition=3))"},
      // Statement classes take no object; an object needs its items.
      {"AUDIT TABLE ON t", "E90 [L1 C12] 遇到不可识别的符号,导致分析过程无法继续"},
      {"AUDIT ON t", "E90 [L1 C6] 意外符号: 'ON'"},
  };
  check(cases, std::size(cases), 0);
}

// Label-security policies: members in written order; CREATE POLICY takes
// only ADD LEVEL and ADD CATEGORY; the same productions in both dialects.
TEST_F(GrammarTest, PolicyStatements) {
  // The action number depends on the verb and on what follows it: ALTER USER POLICY ... ALTER is 2
  // with LEVEL and 3 with CATEGORY. Among the members of a policy, DROP CATEGORY is 6 and DROP
  // LEVEL is 7. Order matters to whoever applies the list, since DROP LEVEL y names the level that
  // an earlier member renamed from x. In ALTER TABLE POLICY, NOT HIDE and no hide clause give the
  // same dump.
  const Case cases[] = {
      {"CREATE POLICY p ADD LEVEL low AS 10, ADD CATEGORY c1", "((CreatePolicyStmt policy=P members=("
       "(PolicyMemberDef action=2 level=LOW level_value=10) (PolicyMemberDef action=4 category=C1))))"},
      {"CREATE POLICY p", "((CreatePolicyStmt policy=P))"},
      {"CREATE POLICY p RENAME TO q", "E90 [L1 C16] 遇到不可识别的符号,导致分析过程无法继续"},
      {"ALTER POLICY p RENAME TO q, ADD LEVEL x AS 1, ALTER LEVEL x RENAME TO y, ALTER CATEGORY c RENAME TO d, "
       "DROP CATEGORY d, DROP LEVEL y",
       "((AlterPolicyStmt policy=P members=((PolicyMemberDef action=1 new_name=Q) (PolicyMemberDef action=2 "
       "level=X level_value=1) (PolicyMemberDef action=3 level=X new_level=Y) (PolicyMemberDef action=5 "
       "category=C new_category=D) (PolicyMemberDef action=6 category=D) (PolicyMemberDef action=7 level=Y))))"},
      {"DROP POLICY p", "((DropStmt kind=20 name=P))"},
      {"ALTER USER POLICY p ADD u LEVEL secret CATEGORY c1, c2; ALTER USER POLICY p ALTER u CATEGORY c1; "
       "ALTER USER POLICY p ALTER u LEVEL low; ALTER USER POLICY p DROP u",
       "((AlterUserPolicyStmt action=1 policy=P user=U level=SECRET categories=(C1 C2)) (AlterUserPolicyStmt "
       "action=3 policy=P user=U categories=(C1)) (AlterUserPolicyStmt action=2 policy=P user=U level=LOW) "
       "(AlterUserPolicyStmt action=4 policy=P user=U))"},
      {"ALTER TABLE POLICY s.t ADD p COLUMN lab HIDE LABEL 'secret:c1'; ALTER TABLE POLICY t ALTER c NOT HIDE; "
       "ALTER TABLE POLICY t ALTER c; ALTER TABLE POLICY t DROP p",
       "((AlterTabPolicyStmt action=1 table=S.T target=P column=LAB hide=1 label=secret:c1) (AlterTabPolicyStmt "
       "action=2 table=T target=C) (AlterTabPolicyStmt action=2 table=T target=C) (AlterTabPolicyStmt action=3 "
       "table=T target=P))"},
  };
  check(cases, std::size(cases), 0);
}

}  // namespace
