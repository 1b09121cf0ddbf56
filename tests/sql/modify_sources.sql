-- Change capture on one server: registering the database, a schema or a
-- table as a modify source (the REG_MODIFY flags), subscribers as the
-- DBA_ and USER_SUBSCRIBERS views show them, and the refusals. A server
-- alone is its own log server, so registering needs no cluster.
CREATE PROCEDURE ms_create(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE;
/
CREATE PROCEDURE ms_drop(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_MODIFY_SOURCE;
/
CREATE PROCEDURE sub_create(s VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER;
/
CREATE PROCEDURE sub_drop(s VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_SUBSCRIBER;
/
CREATE PROCEDURE ms_switch() AS LANGUAGE C NAME BLDIN_SWITCH_FILE;
/
CREATE SCHEMA ms_s;
CREATE TABLE ms_s.t1 (a INTEGER PRIMARY KEY, b VARCHAR(10));
CREATE TABLE ms_s.t2 (a INTEGER);
-- A table, then its schema, then the database; each flag on its own row.
EXECUTE ms_create('MS_S', 'T1');
SELECT TABLE_NAME, REG_MODIFY FROM SYS_TABLES WHERE TABLE_NAME LIKE 'T_' AND SCHEMA_ID = (SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'MS_S') ORDER BY 1;
-- rows
-- > T1 | TRUE
-- > T2 | NULL
EXECUTE ms_create('MS_S', 'T1');
EXECUTE ms_create('MS_S', '*');
SELECT REG_MODIFY FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'MS_S';
-- rows
-- > TRUE
-- NULL and '*' in the schema mean the database, whatever the table says.
EXECUTE ms_create(NULL, 'T2');
SELECT REG_MODIFY FROM SYS_DATABASES WHERE DB_NAME = 'SYSTEM';
-- rows
-- > TRUE
EXECUTE ms_drop('*', NULL);
SELECT REG_MODIFY FROM SYS_DATABASES WHERE DB_NAME = 'SYSTEM';
-- rows
-- > FALSE
EXECUTE ms_create('*X', NULL);
SELECT REG_MODIFY FROM SYS_DATABASES WHERE DB_NAME = 'SYSTEM';
-- rows
-- > TRUE
-- Dropping one level leaves the others; dropping what is not registered
-- still succeeds.
EXECUTE ms_drop('MS_S', 'T1');
EXECUTE ms_drop('MS_S', 'T1');
SELECT (SELECT REG_MODIFY FROM SYS_TABLES WHERE TABLE_NAME = 'T1' AND SCHEMA_ID = s.SCHEMA_ID), s.REG_MODIFY FROM SYS_SCHEMAS s WHERE s.SCHEMA_NAME = 'MS_S';
-- rows
-- > FALSE | TRUE
EXECUTE ms_drop('MS_S', NULL);
EXECUTE ms_drop(NULL, NULL);
-- Captured tables still take rows and DDL.
EXECUTE ms_create('MS_S', 'T1');
INSERT INTO ms_s.t1 VALUES (1, 'x');
ALTER TABLE ms_s.t1 ADD COLUMN c INTEGER;
EXECUTE ms_switch();
SELECT a, b, c FROM ms_s.t1;
-- rows
-- > 1 | x | NULL
-- Updates and deletes of a captured table carry the old row's key.
INSERT INTO ms_s.t1 VALUES (2, 'y', 2);
UPDATE ms_s.t1 SET b = 'z' WHERE a = 2;
DELETE FROM ms_s.t1 WHERE a = 2;
BEGIN;
DELETE FROM ms_s.t1;
ROLLBACK;
SELECT a, b FROM ms_s.t1;
-- rows
-- > 1 | x
-- Unknown schema and table.
EXECUTE ms_create('NO_S', 'T1');
-- error 4002
EXECUTE ms_create('NO_S', '*');
-- error 4002
EXECUTE ms_create('MS_S', 'NO_T');
-- error 5021
EXECUTE ms_drop('MS_S', 'NO_T');
-- error 5021
-- Subscribers: one name per user, the same name for another user.
CREATE USER ms_u IDENTIFIED BY 'MsUser_Pw1';
EXECUTE sub_create('SUB1', 'SYSDBA');
EXECUTE sub_create('SUB1', 'SYSDBA');
-- error 21056
EXECUTE sub_create('SUB1', 'MS_U');
SELECT u.USER_NAME, s.SUBS_NAME FROM DBA_SUBSCRIBERS s JOIN SYS_USERS u ON u.USER_ID = s.USER_ID ORDER BY 1;
-- rows
-- > MS_U | SUB1
-- > SYSDBA | SUB1
EXECUTE sub_create(NULL, 'SYSDBA');
-- error 10082
EXECUTE sub_drop('SUB1', NULL);
-- error 10082
EXECUTE sub_create('SUB2', 'NO_USER');
-- error 18003
EXECUTE sub_drop('SUB9', 'SYSDBA');
-- error 21055
-- A long name is kept to 127 bytes; the long name finds it again.
EXECUTE sub_create('S234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890XYZ', 'SYSDBA');
SELECT LENGTH(SUBS_NAME) FROM DBA_SUBSCRIBERS WHERE SUBS_NAME LIKE 'S2345%';
-- rows
-- > 127
EXECUTE sub_drop('S234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890ABC', 'SYSDBA');
-- Other users: registering needs the replication right; a user keeps its
-- own subscribers, another's need the right too.
GRANT EXECUTE ON ms_create TO ms_u;
GRANT EXECUTE ON sub_create TO ms_u;
GRANT EXECUTE ON sub_drop TO ms_u;
-- session 2 as ms_u MsUser_Pw1
EXECUTE SYSDBA.ms_create('MS_S', 'T2');
-- error 18012
EXECUTE SYSDBA.sub_create('SUB3', 'MS_U');
-- A definer routine's owner does not lend its rights: the session's user
-- counts.
EXECUTE SYSDBA.sub_create('SUB3', 'SYSDBA');
-- error 18012
EXECUTE SYSDBA.sub_drop('SUB1', 'SYSDBA');
-- error 18012
-- session 1
SELECT u.USER_NAME, s.SUBS_NAME FROM DBA_SUBSCRIBERS s JOIN SYS_USERS u ON u.USER_ID = s.USER_ID ORDER BY 1, 2;
-- rows
-- > MS_U | SUB1
-- > MS_U | SUB3
-- > SYSDBA | SUB1
GRANT DBA TO ms_u;
-- session 2
EXECUTE SYSDBA.ms_create('MS_S', 'T2');
EXECUTE SYSDBA.sub_drop('SUB1', 'SYSDBA');
EXECUTE SYSDBA.sub_drop('SUB3', 'MS_U');
-- session 1
SELECT u.USER_NAME, s.SUBS_NAME FROM DBA_SUBSCRIBERS s JOIN SYS_USERS u ON u.USER_ID = s.USER_ID;
-- rows
-- > MS_U | SUB1
EXECUTE sub_drop('SUB1', 'MS_U');
DROP USER ms_u CASCADE;
DROP SCHEMA ms_s CASCADE;
-- Polling: the first poll of a partition stores its start (the oldest file,
-- offset 0) even without saving; a negative byte limit sends no row.
CREATE PROCEDURE ms_poll(s VARCHAR, p INTEGER, f VARCHAR, lim BIGINT, sv INTEGER, fno INTEGER, off BIGINT, m INTEGER) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA;
/
CREATE SCHEMA mp_s;
CREATE TABLE mp_s.t (a INTEGER PRIMARY KEY, b VARCHAR(10));
EXECUTE ms_create('MP_S', 'T');
EXECUTE sub_create('PSUB', 'SYSDBA');
INSERT INTO mp_s.t VALUES (1, 'x');
EXECUTE ms_poll('PSUB', 0, NULL, -1, 0, -1, 0, 0);
-- rows
SELECT s.FILE_NO, s.FILE_OFF FROM SYS_STREAMS s JOIN DBA_SUBSCRIBERS b ON b.SUBS_ID = s.SUBS_ID WHERE b.SUBS_NAME = 'PSUB';
-- rows
-- > 0 | 0
-- Every partition has its log, in its first file.
SELECT COUNT(*), MIN(MIN_FILE_NO), MAX(MAX_FILE_NO) FROM SYS_MODIFY_LOGS;
-- rows
-- > 8 | 0 | 0
-- Refusals: another user's or no subscriber, a filter that is not one
-- condition over the header columns, a start file that is not there, a
-- start offset that is not an item's.
EXECUTE ms_poll('NOSUB', 0, NULL, -1, 0, -1, 0, 0);
-- error 21055
EXECUTE ms_poll('PSUB', 0, 'TRAN_ID+1', 10, 0, -1, 0, 0);
-- error 17009
EXECUTE ms_poll('PSUB', 0, 'ACTION=1) UNION (SELECT 1', 10, 0, -1, 0, 0);
-- error 19132
EXECUTE ms_poll('PSUB', 0, 'NO_COL = 1', 10, 0, -1, 0, 0);
-- error 16007
EXECUTE ms_poll('PSUB', 0, NULL, 10, 0, 999, 0, 0);
-- error 3010
EXECUTE ms_poll('PSUB', 0, NULL, 10, 0, 0, 7, 0);
-- error 10065
DROP SCHEMA mp_s CASCADE;
