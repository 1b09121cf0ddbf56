// Default-dialect grammar of users, roles, schemas and privileges: SQL text
// → dumped tree or queued error lines.
#include "tests/parser/grammar_fixture.h"

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

TEST_F(GrammarTest, Privileges) {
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
  check(cases, std::size(cases), 0);
}

TEST_F(GrammarTest, UsersRolesAndSchemas) {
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

TEST_F(GrammarTest, SessionAndTransactionStatements) {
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
       "((FetchStmt count=-3 cursor=C) (FetchStmt cursor=C bulk=1 limit=10 into=((Id A))))"},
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
