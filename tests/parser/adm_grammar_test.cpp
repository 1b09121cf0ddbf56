// Default-dialect grammar of users, roles, schemas and privileges: SQL text
// → dumped tree or queued error lines.
#include "tests/parser/grammar_fixture.h"

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// Each row goes through check() to the fixture's parse(), which returns the dumped tree or, when
// QVEx is thrown, the error number with the queued messages. A tree that parses is also cloned,
// its source context emptied and the clone dumped again, so a new row tests the copy rules as well
// as the grammar. The dump leaves out fields that are zero, null or false, so a REVOKE row shows
// no is_grant.
TEST_F(GrammarTest, Privileges) {
  // Object privileges are collected as bits, so a repeated name adds nothing: SELECT, INSERT,
  // SELECT gives 1 | 4 = 5. ALL is -1, with each bit set, while DBA is 8388607, the low 23 bits. A
  // column list after the privileges changes the node to ChangeAttrACLStmt. An unexpected token is
  // reported at the column just after the previous token: CREATE ends at column 12, so CLUSTER is
  // reported at 13.
  const Case cases[] = {
      {"GRANT ALL ON t TO u", "((ChangeACLStmt object=T is_grant=1 grantees=((GranteeDef kind=U name=U)) "
       "privileges=-1))"},
      {"GRANT SELECT, INSERT, SELECT ON TABLE t TO ROLE r WITH GRANT OPTION",
       "((ChangeACLStmt object=T is_grant=1 grant_option=1 object_kind=5 grantees=((GranteeDef kind=R name=R)) "
       "privileges=5))"},
      {"GRANT CREATE TABLE, DBA TO u, ROLE r", "((ChangeACLStmt is_grant=1 sys_privs=((SysPrivDef privilege=128 "
       "object_kind=5) (SysPrivDef privilege=8388607)) grantees=((GranteeDef kind=U name=U) (GranteeDef kind=R "
       "name=R))))"},
      {"GRANT SELECT ANY TABLE, CREATE ANY DATABASE LINK IN SCHEMA s TO u",
       "((ChangeACLStmt schema=S is_grant=1 sys_privs=((SysPrivDef privilege=1 object_kind=5) (SysPrivDef "
       "privilege=256 object_kind=12)) grantees=((GranteeDef kind=U name=U))))"},
      {"GRANT UPDATE, REFERENCES (a, b) ON TABLE t TO u", "((ChangeAttrACLStmt object=T is_grant=1 columns=(A B) "
       "grantees=((GranteeDef kind=U name=U)) privileges=18))"},
      {"REVOKE GRANT OPTION FOR ALL PRIVILEGES ON t FROM u CASCADE",
       "((ChangeACLStmt object=T grant_option=1 grantees=((GranteeDef kind=U name=U)) privileges=-1 cascade=1))"},
      {"REVOKE EXECUTE ON PACKAGE p FROM u RESTRICT", "((ChangeACLStmt object=P object_kind=18 "
       "grantees=((GranteeDef kind=U name=U)) privileges=32))"},
      {"REVOKE BACKUP DATABASE, TRACE FROM u", "((ChangeACLStmt sys_privs=((SysPrivDef privilege=2048) "
       "(SysPrivDef privilege=524288)) grantees=((GranteeDef kind=U name=U))))"},
      {"GRANT CREATE CLUSTER TO u", "E90 [L1 C13] 意外符号: 'CLUSTER'"},
  };
  // Start 0 makes parse() read the text as whole statements through parse_request(); a nonzero
  // start would pick parse_fragment() instead. std::size keeps the count right when rows are
  // added.
  check(cases, std::size(cases), 0);
}

// One node serves opposite requests here, so the sign of a field matters. account_lock is 1 for
// LOCK, -1 for UNLOCK and zero when neither was written, which lets ALTER USER leave the lock
// alone. GRANT ROLE and REVOKE ROLE share AlterRoleStmt in the same way, with direction 1 or -1.
TEST_F(GrammarTest, UsersRolesAndSchemas) {
  // Size quotas are stored in kilobytes: 2 M becomes 2 * 1024 = 2048 and 3 G becomes 3 * 1024 *
  // 1024 = 3145728. The session quota 10 is stored unscaled, and UNLIMITED is -1. The refused 2048
  // G would be 2147483648, one above the largest signed 32-bit value. A bare password is
  // upper-cased like an identifier (pw gives PW), while the quoted 'pw' keeps its case.
  const Case cases[] = {
      {"CREATE USER u", "((CreateUserStmt name=U))"},
      {"CREATE USER u LOGIN l PRIORITY 3 IDENTIFIED BY 'pw' DEFAULT ROLE a, b VALID UNTIL '2030-01-01' "
       "ACCOUNT LOCK PASSWORD EXPIRE '10.0.0.1' QUOTA 2 M ON MEMORY QUOTA UNLIMITED ON CURSOR QUOTA 10 ON SESSION "
       "QUOTA 3 G ON TEMP TABLESPACE",
       "((CreateUserStmt name=U alias=L password=pw valid_until=2030-01-01 trusted_ip=10.0.0.1 password_expire=1 "
       "priority=3 account_lock=1 default_roles=(A B) quotas=((UserQuotaDef resource=MEMORY amount=2048) "
       "(UserQuotaDef resource=CURSOR amount=-1) (UserQuotaDef resource=SESSION amount=10) (UserQuotaDef "
       "resource=TEMP_SPACE amount=3145728))))"},
      // A quota that does not fit 32 bits of kilobytes is refused.
      {"CREATE USER u QUOTA 2048 G ON TABLESPACE", "E90 [L1 C15] 数值超界"},
      {"ALTER USER u IDENTIFIED BY pw ACCOUNT UNLOCK; ALTER USER u RENAME TO v; ALTER USER u SET LOGIN l",
       "((AlterUserStmt name=U password=PW account_lock=-1) (AlterUserStmt name=U new_name=V) (AlterUserStmt "
       "name=U alias=L))"},
      {"DROP USER u CASCADE KEEP OBJECT; DROP ROLE r; DROP SCHEMA s",
       "((DropStmt kind=12 name=U keep=1 cascade=1) (DropStmt kind=13 name=R) (DropStmt kind=3 name=S))"},
      {"CREATE ROLE r; CREATE ROLE r INITIALLY USER a, b; GRANT ROLE r TO a; REVOKE ROLE r FROM a, b",
       "((CreateRoleStmt role=R) (CreateRoleStmt role=R initial_users=(A B)) (AlterRoleStmt role=R direction=1 "
       "users=(A)) (AlterRoleStmt role=R direction=-1 users=(A B)))"},
      {"CREATE SCHEMA s AUTHORIZATION u; ALTER SCHEMA s RENAME TO t; ALTER SCHEMA s OWNER TO v",
       "((CreateSchemaStmt schema=S owner=U) (AlterSchemaStmt schema=S new_name=T) (AlterSchemaStmt schema=S "
       "new_owner=V))"},
  };
  check(cases, std::size(cases), 0);
}

}  // namespace

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// Several spellings end in the same node, so later stages need to handle one form only. The
// special SET forms become a VariableSetStmt with a fixed variable name, ALTER SESSION SET gives
// the same node as SET, and ABORT gives the same command 8 as ROLLBACK.
TEST_F(GrammarTest, SessionAndTransactionStatements) {
  // SET values are kept as text, sign included. A form that names no concrete value, such as SET
  // TIME ZONE LOCAL or a bare SET NAMES, leaves value unset, whereas the word DEFAULT is stored as
  // a value. For FETCH, limit=-1 stands for no LIMIT. ANALYZE has column_mode=1 both for all
  // columns and for a column list; only the columns field tells them apart.
  const Case cases[] = {
      {"SET x TO 5; SET x TO -5; SET x TO -1.5; SET x TO DEFAULT; SET x TO TRUE; SET x TO y; SET x OFF",
       "((VariableSetStmt name=X value=5) (VariableSetStmt name=X value=-5) (VariableSetStmt name=X value=-1.5) "
       "(VariableSetStmt name=X value=DEFAULT) (VariableSetStmt name=X value=TRUE) (VariableSetStmt name=X value=Y) "
       "(VariableSetStmt name=X value=OFF))"},
      {"SET TIME ZONE LOCAL; SET TIME ZONE '+08:00'; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; "
       "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED; SET CURRENT SCHEMA DEFAULT; "
       "SET SCHEMA s; SET NAMES; SET NULL NULL; SET NULL ''; SET AUTO COMMIT OFF; ALTER SESSION SET a = 'b'",
       "((VariableSetStmt name=TIMEZONE) (VariableSetStmt name=TIMEZONE value=+08:00) (VariableSetStmt "
       "name=ISO_LEVEL value=3) (VariableSetStmt name=SESSION_ISO_LEVEL value=1) (VariableSetStmt "
       "name=CURRENT_SCHEMA value=DEFAULT) (VariableSetStmt name=CURRENT_SCHEMA value=S) (VariableSetStmt "
       "name=CLIENT_ENCODING) (VariableSetStmt name=EMPTY_STR_AS_NULL value=OFF) (VariableSetStmt "
       "name=EMPTY_STR_AS_NULL value=ON) (VariableSetStmt name=AUTO_COMMIT value=OFF) (VariableSetStmt name=A "
       "value=b))"},
      {"SHOW x; SHOW TIME ZONE; SHOW CURRENT SCHEMA",
       "((VariableShowStmt name=X) (VariableShowStmt name=TIMEZONE) (VariableShowStmt name=CURRENT_SCHEMA))"},
      // ROLLBACK TO [SAVEPOINT] sp give one node.
      {"BEGIN WORK; COMMIT AND NO CHAIN; ROLLBACK TO SAVEPOINT sp; ROLLBACK TO sp; SAVEPOINT sp; ABORT",
       "((TransactionStmt command=6) (TransactionStmt command=7) (TransactionStmt command=8 savepoint=SP) "
       "(TransactionStmt command=8 savepoint=SP) (TransactionStmt command=9 savepoint=SP) "
       "(TransactionStmt command=8))"},
      {"COMMIT WORK AND CHAIN", "E90 [L1 C13] 不支持连环提交"},
      {"FETCH -3 FROM c; FETCH c BULK COLLECT INTO a LIMIT 10",
       "((FetchStmt count=-3 cursor=C limit=-1) (FetchStmt cursor=C bulk=1 limit=10 into=((Id A))))"},
      // LIMIT 0 is told from no LIMIT.
      {"FETCH c; FETCH c LIMIT 0", "((FetchStmt cursor=C limit=-1) (FetchStmt cursor=C))"},
      {"VACUUM; VACUUM VERBOSE ANALYZE t (a, b); ANALYZE TABLE t COMPUTE STATISTICS FOR ALL COLUMNS; "
       "ANALYZE TABLE t COMPUTE STATISTICS FOR COLUMNS (a)",
       "((VacuumStmt) (VacuumStmt verbose=1 analyze=1 table=T columns=(A B)) (AnalyzeStmt table=T column_mode=1) "
       "(AnalyzeStmt table=T column_mode=1 columns=(A)))"},
      {"EXPLAIN VERBOSE SELECT 1; CHECKPOINT",
       "((ExplainStmt statement=(Select ((Target (Int 1)))) verbose=1) (CheckPointStmt))"},
      {"SHUTDOWN; SHUTDOWN RESTART IMMEDIATE; ALTER CLUSTER ADD NODE 2 DESCRIBE 'n2'; ALTER CLUSTER DROP NODE 2",
       "((ShutdownStmt) (ShutdownStmt restart=1 immediate=1) (AlterCluStmt node_id=2 action=1 description=n2) "
       "(AlterCluStmt node_id=2 action=3))"},
      {"USE db USER = u PASSWORD = 'pw'; LOGOUT DATABASE; NOTIFY c 'm'; LISTEN c; UNLISTEN *; DROP SESSION 5 "
       "IMMEDIATE; ABORT SESSION 6",
       "((LoginStmt database=DB user=U password=pw) (LogoutStmt) (NotifyStmt channel=C message=m) (ListenStmt "
       "channel=C) (ListenStmt channel=*) (DropSessionStmt session_id=5 immediate=1) (DropSessionStmt "
       "session_id=6))"},
  };
  check(cases, std::size(cases), 0);
}

}  // namespace

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// DROP ALL accepts fewer parts than ADD: the kind, the user and the LOGIN database may each be
// missing, and a missing part simply stays unset. ADD without LOGIN is a syntax error.
TEST_F(GrammarTest, ConnectPolicyForms) {
  // The kind values combine as bits: ENABLE is 1, DISABLE is 2, and DROP ALL with neither word
  // covers both with 1 | 2 = 3. ON ALL NODE is stored as node=-1, so it differs from a statement
  // with no node clause, where node stays zero.
  const Case cases[] = {
      {"ALTER CONNECT POLICY ADD ENABLE 'scott' LOGIN 'sys' FROM '10.0.0.1' TO '10.0.0.9'; "
       "ALTER CONNECT POLICY DROP DISABLE 'u' LOGIN 'd' FROM 'anywhere' ON NODE 2",
       "((ConnectPolicyStmt action=1 kind=1 user=scott database=sys from_ip=10.0.0.1 to_ip=10.0.0.9) "
       "(ConnectPolicyStmt action=2 kind=2 user=u database=d from_ip=anywhere node=2))"},
      {"ALTER CONNECT POLICY DROP ALL ENABLE; ALTER CONNECT POLICY DROP ALL DISABLE LOGIN 'd' ON ALL NODE; "
       "ALTER CONNECT POLICY DROP ALL ENABLE 'u' LOGIN 'd'; ALTER CONNECT POLICY DROP ALL",
       "((ConnectPolicyStmt action=2 kind=1 drop_all=1) (ConnectPolicyStmt action=2 kind=2 database=d drop_all=1 "
       "node=-1) (ConnectPolicyStmt action=2 kind=1 user=u database=d drop_all=1) (ConnectPolicyStmt action=2 kind=3 "
       "drop_all=1))"},
      {"ALTER CONNECT POLICY ADD ENABLE 'u' FROM '1.2.3.4'", "E90 [L1 C36] 缺少符号: 'LOGIN'"},
  };
  check(cases, std::size(cases), 0);
}

// The stepping commands carry just a command number, and an added BREAK selects a different number
// instead of setting a flag: OUT is 4 and OUT BREAK is 5, RUN is 6 and RUN BREAK is 7.
TEST_F(GrammarTest, TraceStatements) {
  const Case cases[] = {
      {"TRACE SESSION 7; TRACE STEP; TRACE NEXT; TRACE OUT; TRACE OUT BREAK; TRACE RUN; TRACE RUN BREAK; "
       "TRACE BREAK; TRACE CONTINUE; TRACE STOP",
       "((TraceStmt command=1 session_id=7) (TraceStmt command=2) (TraceStmt command=3) (TraceStmt command=4) "
       "(TraceStmt command=5) (TraceStmt command=6) (TraceStmt command=7) (TraceStmt command=9) (TraceStmt "
       "command=10) (TraceStmt command=11))"},
      // A break position is line << 16 | column.
      {"TRACE RUN TO 12:5 OF p; TRACE ADD BREAK 3 OF s.p; TRACE DROP BREAK 32767:65535 OF p",
       "((TraceStmt command=8 object=P position=786437) (TraceStmt command=12 object=S.P position=196608) (TraceStmt "
       "command=13 object=P position=2147483647))"},
      {"TRACE ADD BREAK 32768 OF p", "E90 [L1 C17] 数值超界"},
      {"TRACE RUN TO 1:65536 OF p", "E90 [L1 C14] 数值超界"},
      {"TRACE SET r.f TO 'x'; TRACE GET a + 1, b",
       "((TraceStmt command=15 variable=R.F value=(Str 'x')) (TraceStmt command=16 watches=((+ (Id A) (Int 1)) (Id "
       "B))))"},
      {"TRACE SET f(1) TO 2", "E90 [L1 C11] 语法错误"},
  };
  check(cases, std::size(cases), 0);
}

// BACKUP and EXPORT share BackupStmt, and RESTORE shares ImportStmt with the IMPORT and LOAD TABLE
// forms of the next test. The kind number is what separates them, so a new form needs a number
// that is free in its node.
TEST_F(GrammarTest, BackupRestoreAndExport) {
  // EXPORT without a range runs from 0 to -1, where -1 marks an open end. Transaction numbers are
  // read as exact 64-bit integers: 9223372036854775807.0 keeps its last digit, which a double
  // would lose by rounding. A fraction is cut off, so 12345678901.5 becomes 12345678901.
  const Case cases[] = {
      {"BACKUP SYSTEM INCREMENT APPEND TO '/b' ONLINE PARALLEL 4; BACKUP DATABASE ALL TO '/b'; "
       "BACKUP TABLE s.t TO '/t'",
       "((BackupStmt par=4 path=/b incremental=1 append=1 online=1) (BackupStmt par=1 kind=1 path=/b) (BackupStmt "
       "kind=2 table=S.T path=/t))"},
      {"EXPORT DATABASE; EXPORT TABLE t TRANSACTION BETWEEN 5 AND 99999999999 NOPARALLEL; "
       "EXPORT DATABASE TRANSACTION BETWEEN 9223372036854775807.0 AND 7",
       "((BackupStmt par=1 kind=3 to_trans=-1) (BackupStmt par=1 kind=4 table=T from_trans=5 to_trans=99999999999) "
       "(BackupStmt par=1 kind=3 from_trans=9223372036854775807 to_trans=7))"},
      // Transaction numbers beyond 64 bits are refused.
      {"EXPORT DATABASE TRANSACTION BETWEEN 1 AND 9223372036854775808", "E90 [L1 C43] 数值超界"},
      {"RESTORE DATABASE d FROM '/b'; RESTORE TABLE t FROM '/t' PARALLEL 2; RESTORE TABLE t RENAME TO u FROM '/t'",
       "((ImportStmt par=1 kind=1 name=D source=/b) (ImportStmt par=2 kind=2 name=T source=/t) (ImportStmt par=1 "
       "kind=2 name=T new_name=U source=/t))"},
      {"RESTORE SYSTEM FROM 'f' UNTIL CURRENT TIME; RESTORE SYSTEM FROM 'f' ENCRYPTOR IS 'k' UNTIL TIME "
       "'2030-01-01'; RESTORE SYSTEM FROM 'f' UNTIL TRANSACTION 12345678901.5",
       "((ImportStmt par=1 source=f until_time=NOW) (ImportStmt par=1 source=f encryptor=k until_time=2030-01-01) "
       "(ImportStmt par=1 source=f until_trans=12345678901))"},
  };
  check(cases, std::size(cases), 0);
}

// LOAD followed by TABLE is a data import and yields ImportStmt, while LOAD followed by a string
// yields LoadStmt, so the second token decides between two unrelated statements.
TEST_F(GrammarTest, ImportLoadAndEncryption) {
  // PARALLEL 2, 3 on LOAD TABLE is packed into one number, 3 * 65536 + 2 = 196610. append_mode is
  // 1 both by default and for APPEND, and 2 for REPLACE. ENCRYPT ALL is a list holding one null
  // entry, so code walking tables must test the entry before using it as a name.
  const Case cases[] = {
      {"IMPORT TABLE t FROM STREAM", "((ImportStmt par=1 kind=3 name=T append_mode=1))"},
      {"IMPORT REPLACE TABLE t (a, b) FROM STREAM RECORDS DELIMITED BY X'0D0A' FIELDS TERMINATED BY ',' "
       "WITH REINDEX USE MODE 3 PARALLEL 2",
       "((ImportStmt par=2 kind=3 name=T field_terminator=, record_delimiter=\r\n append_mode=2 import_mode=3 "
       "reindex=1))"},
      {"IMPORT APPEND TABLE t (a) FROM SELECT a FROM u USE MODE AUTO",
       "((ImportStmt par=1 kind=3 name=T columns=(A) query=(Select ((Target (Id A))) from=((Rel U))) append_mode=1))"},
      {"LOAD TABLE t FROM STREAM PARALLEL 2, 3; LOAD 'lib.so'",
       "((ImportStmt par=196610 kind=4 name=T append_mode=1) (LoadStmt file=lib.so))"},
      {"ENCRYPT ALL; ENCRYPT TABLE a, s.b; DECRYPT ALL; DECRYPT TABLE a; CREATE ENCRYPTOR IDENTIFIED BY 'k'; "
       "DROP ENCRYPTOR; START DATABASE WITH PASSWORD 'p'",
       "((EncryptStmt tables=(null)) (EncryptStmt tables=(A S.B)) (DecryptStmt tables=(null)) (DecryptStmt "
       "tables=(A)) (CreateEncryptStmt password=k) (DropEncryptStmt) (StartEncryptStmt password=p))"},
  };
  check(cases, std::size(cases), 0);
}

}  // namespace
