-- AUDIT and NOAUDIT, the audit definitions and the audit trail. Only a
-- holder of the audit right (the built-in auditor) defines audits and reads
-- the trail; the administrator is not one.
SET ENABLE_AUDIT TO ON;
CREATE TABLE au_t (a INT PRIMARY KEY, b VARCHAR(10));
CREATE INDEX au_i ON au_t (b);
CREATE SEQUENCE au_s;
CREATE USER au_user IDENTIFIED BY 'Au_user_pw1';
GRANT SELECT, INSERT ON au_t TO au_user;
AUDIT TABLE;
-- error 18012
-- session 2 as au_user Au_user_pw1
AUDIT TABLE;
-- error 18012
NOAUDIT ALL ON SYSDBA.au_t;
-- error 18012

-- The auditor: kinds the object does not have, unknown users, schemas and
-- objects are refused, and a refused statement defines nothing.
-- session 3 as SYSAUDITOR file:sysauditor.pwd
AUDIT EXECUTE ON SYSDBA.au_t;
-- error 18049
AUDIT ALL ON SYSDBA.au_t.au_i;
-- error 18049
AUDIT ALL ON au_t.au_i;
-- error 4002
AUDIT INSERT ON SYSDBA.au_s;
-- error 18049
AUDIT USER BY au_user, nosuchuser;
-- error 18003
AUDIT SELECT ON nosuch.au_t;
-- error 4002
AUDIT SELECT ON SYSDBA.nosuch;
-- error 9017
SELECT COUNT(*) FROM SYS_AUDIT_DEFS;
-- rows
-- > 0
AUDIT INSERT, SELECT ON SYSDBA.au_t WHENEVER NOT SUCCESSFUL;
AUDIT ALL ON SYSDBA.au_s BY au_user;
SELECT OBJ_TYPE, AUDIT_MASK FROM SYS_AUDIT_DEFS ORDER BY OBJ_TYPE;
-- rows
-- > 5 | 558345748480
-- > 8 | 876173328384

-- A user's statements: only the failing INSERT is recorded.
-- session 2
INSERT INTO SYSDBA.au_t VALUES (1, 'x');
-- count 1
INSERT INTO SYSDBA.au_t VALUES (1, 'y');
-- error 13001
SELECT a FROM SYSDBA.au_t;
-- rows
-- > 1
SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS;
-- error 18012
-- session 1
SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS;
-- error 18012
DROP TABLE SYSAUDITOR.SYS_AUDIT_RESULTS;
-- error 5191
-- session 3
SELECT USER_NAME, OBJ_NAME, OBJ_TYPE, AUDIT_KIND, SUCCESS, ERR_CODE, SQL_TEXT FROM SYS_AUDIT_RESULTS;
-- rows
-- > AU_USER | SYSDBA.AU_T | 5 | 16 | FALSE | 13001 | INSERT INTO SYSDBA.au_t VALUES (1, 'y')

-- LOCK TABLE and logins; NOAUDIT takes back just what it names.
AUDIT LOGIN WHENEVER NOT SUCCESSFUL;
AUDIT LOCK TABLE BY au_user WHENEVER SUCCESSFUL;
-- session 2
SET AUTO_COMMIT TO OFF;
LOCK TABLE SYSDBA.au_t IN SHARE MODE;
ROLLBACK;
-- refused AU_USER Wrong_pw1
-- session 3
NOAUDIT LOCK TABLE BY au_user;
SELECT AUDIT_KIND, ACTION, SUCCESS, ERR_CODE FROM SYS_AUDIT_RESULTS WHERE AUDIT_KIND <> 16 ORDER BY AUDIT_KIND;
-- rows
-- > 1 | 0 | FALSE | 18019
-- > 20 | 53 | TRUE | 0

-- With auditing switched off nothing is written.
-- session 1
SET ENABLE_AUDIT TO OFF;
-- session 2
INSERT INTO SYSDBA.au_t VALUES (1, 'z');
-- error 13001
-- session 1
SET ENABLE_AUDIT TO ON;
-- session 3
SELECT COUNT(*) FROM SYS_AUDIT_RESULTS;
-- rows
-- > 3

-- Definitions survive a restart and go with their object.
-- restart
-- session 2
INSERT INTO SYSDBA.au_t VALUES (1, 'w');
-- error 13001
-- session 3
SELECT COUNT(*) FROM SYS_AUDIT_RESULTS WHERE AUDIT_KIND = 16;
-- rows
-- > 2
-- session 1
DROP TABLE au_t;
DROP SEQUENCE au_s;
-- session 3
SELECT OBJ_TYPE, AUDIT_MASK FROM SYS_AUDIT_DEFS ORDER BY OBJ_TYPE;
-- rows
-- > 0 | 8
TRUNCATE TABLE SYS_AUDIT_RESULTS;
SELECT COUNT(*) FROM SYS_AUDIT_RESULTS;
-- rows
-- > 0

-- A kept plan run again is audited as its first run was: a prepared
-- statement at each EXECUTE (not at PREPARE), a procedure's statement at
-- each call. CREATE VIEW and CREATE TRIGGER are audited; CREATE VIEW does
-- not read its base table.
-- session 1
CREATE TABLE au_p (a INT);
GRANT SELECT, INSERT ON au_p TO au_user;
CREATE PROCEDURE au_proc AS
BEGIN
  INSERT INTO au_p VALUES (9);
END;
/
-- session 3
AUDIT INSERT, SELECT ON SYSDBA.au_p;
AUDIT VIEW, TRIGGER, USER;
-- session 2
PREPARE au_ins AS INSERT INTO SYSDBA.au_p VALUES (?);
? au_ins(1);
? au_ins(2);
-- session 1
EXECUTE au_proc;
EXECUTE au_proc;
CREATE VIEW au_v AS SELECT a FROM au_p;
CREATE TRIGGER au_tr AFTER INSERT ON au_p FOR EACH ROW
BEGIN
  NULL;
END;
/
CREATE VIEW au_v AS SELECT a FROM au_p;
-- error 9016
-- session 3
-- (Rows of one moment share AUDIT_TIME: the order is by what they hold.)
SELECT USER_NAME, OBJ_NAME, AUDIT_KIND, ACTION, SUCCESS FROM SYS_AUDIT_RESULTS
  ORDER BY USER_NAME, AUDIT_KIND DESC, SUCCESS DESC;
-- rows
-- > AU_USER | SYSDBA.AU_P | 16 | 16 | TRUE
-- > AU_USER | SYSDBA.AU_P | 16 | 16 | TRUE
-- > SYSDBA | SYSDBA.AU_P | 16 | 16 | TRUE
-- > SYSDBA | SYSDBA.AU_P | 16 | 16 | TRUE
-- > SYSDBA | AU_TR | 10 | 10 | TRUE
-- > SYSDBA | AU_V | 7 | 10 | TRUE
-- > SYSDBA | AU_V | 7 | 10 | FALSE

-- The trail keeps no password.
-- session 1
CREATE USER au_u2 IDENTIFIED BY 'Secret_pw1';
-- session 3
SELECT SQL_TEXT FROM SYS_AUDIT_RESULTS WHERE AUDIT_KIND = 3;
-- rows
-- > CREATE USER au_u2 IDENTIFIED BY ************

-- SET AUDIT OFF switches the database's auditing off until SET AUDIT ON;
-- only the auditor may.
-- session 1
SET AUDIT OFF;
-- error 18012
-- session 3
SET AUDIT OFF;
-- session 1
INSERT INTO au_p VALUES (5);
-- count 1
-- session 3
SELECT COUNT(*) FROM SYS_AUDIT_RESULTS;
-- rows
-- > 8
SET AUDIT ON;
-- session 1
INSERT INTO au_p VALUES (5);
-- count 1
-- session 3
SELECT COUNT(*) FROM SYS_AUDIT_RESULTS;
-- rows
-- > 9
