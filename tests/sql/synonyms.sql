-- CREATE SYNONYM: private synonyms of a schema (a user's default schema is
-- made on first use), public ones, OR REPLACE, and reading through them;
-- ALTER ... RECOMPILE of a table.
-- requires: create drop select insert
CREATE TABLE sy_t (a INT);
INSERT INTO sy_t VALUES (1);
CREATE TABLE sy_u (b INT);
INSERT INTO sy_u VALUES (2);
CREATE SYNONYM sy_s FOR sy_t;
SELECT * FROM sy_s;
-- rows
-- > 1
CREATE SYNONYM sy_s FOR sy_u;
-- error 19081
CREATE SYNONYM sy_t FOR sy_u;
-- error 9005
CREATE OR REPLACE SYNONYM sy_s FOR sy_u;
SELECT * FROM sy_s;
-- rows
-- > 2
CREATE SYNONYM a.b.c FOR sy_t;
-- error 9021
CREATE SYNONYM nosuch.sy_s2 FOR sy_t;
-- error 4002
CREATE SYNONYM sy_s3 FOR a.b.c;
-- error 5043
-- A public synonym serves every schema; a private one of the schema wins.
CREATE PUBLIC SYNONYM sy_p FOR SYSDBA.sy_t;
SELECT * FROM sy_p;
-- rows
-- > 1
CREATE PUBLIC SYNONYM sy_p FOR SYSDBA.sy_u;
-- error 19081
CREATE OR REPLACE PUBLIC SYNONYM sy_p FOR SYSDBA.sy_u;
SELECT * FROM sy_p;
-- rows
-- > 2
SELECT SCHEMA_ID, IS_PUBLIC, TARG_NAME FROM SYS_SYNONYMS WHERE SYNO_NAME = 'SY_P';
-- rows
-- > 0 | TRUE | SY_U
-- The default schema of a user without one is made with the synonym.
CREATE USER sy_user IDENTIFIED BY 'Sy_user_pw1';
SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'SY_USER';
-- rows
-- > 0
CREATE SYNONYM sy_user.s FOR SYSDBA.sy_t;
SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'SY_USER';
-- rows
-- > 1
SELECT * FROM sy_user.s;
-- rows
-- > 1
DROP SYNONYM sy_user.s;
DROP PUBLIC SYNONYM sy_p;
DROP SYNONYM sy_s;
SELECT COUNT(*) FROM SYS_SYNONYMS WHERE SYNO_NAME LIKE 'SY_%';
-- rows
-- > 0

-- RECOMPILE of a table does nothing, even for a missing one.
ALTER TABLE sy_t RECOMPILE;
ALTER TABLE no_such_table RECOMPILE;
ALTER VIEW no_such_view RECOMPILE;
-- error 6005
ALTER PROCEDURE no_such_proc RECOMPILE;
-- error 19067
DROP TABLE sy_t;
DROP TABLE sy_u;
DROP USER sy_user;
