-- The shipped packages: created with the system database, their members
-- bound to the built-in routines, callable by every user by their plain
-- names, each routine checking the caller's rights.
SELECT PACK_NAME, ALL_OK, IS_SYS FROM SYS_PACKAGES WHERE PACK_NAME LIKE 'QV\_%' ESCAPE '\' ORDER BY PACK_NAME;
-- rows
-- > QV_BACKUP | TRUE | TRUE
-- > QV_CRYPTO | TRUE | TRUE
-- > QV_DIAG | TRUE | TRUE
-- > QV_JOB | TRUE | TRUE
-- > QV_LOB | TRUE | TRUE
-- > QV_METADATA | TRUE | TRUE
-- > QV_OUTPUT | TRUE | TRUE
-- > QV_RAW | TRUE | TRUE
-- > QV_SESSION | TRUE | TRUE
-- > QV_SQL | TRUE | TRUE
-- > QV_STATS | TRUE | TRUE
-- They belong to the server: nobody replaces them.
CREATE OR REPLACE PACKAGE QV_OUTPUT AS
  PROCEDURE PUT_LINE(LINE VARCHAR);
END QV_OUTPUT;
/
-- error 5191
-- Output lines, and the listing of the data home's folders: the root lists
-- the mount entries (kind 0); a path with "." or "..", or not starting with
-- "/", lists nothing.
BEGIN
  QV_OUTPUT.PUT_LINE('first');
  QV_OUTPUT.PUT_LINE(NULL);
END;
/
-- message first
-- message NULL
CREATE TABLE sp_files (path VARCHAR(100), n INTEGER, dirs INTEGER);
DECLARE
  l QV_OUTPUT.FILE_ENTRIES;
  d INTEGER := 0;
BEGIN
  l := QV_OUTPUT.FILE_LIST('/');
  FOR i IN 1 .. l.COUNT LOOP
    d := d + l(i).KIND;
  END LOOP;
  INSERT INTO sp_files VALUES ('/', l.COUNT, d);
  INSERT INTO sp_files VALUES ('/..', CASE WHEN QV_OUTPUT.FILE_LIST('/..') IS NULL THEN 0 ELSE 1 END, 0);
  INSERT INTO sp_files VALUES ('/QVLOG/../SETUP', CASE WHEN QV_OUTPUT.FILE_LIST('/QVLOG/../SETUP') IS NULL THEN 0 ELSE 1 END, 0);
  INSERT INTO sp_files VALUES ('QVLOG', CASE WHEN QV_OUTPUT.FILE_LIST('QVLOG') IS NULL THEN 0 ELSE 1 END, 0);
END;
/
SELECT path, CASE WHEN n > 0 THEN 'some' ELSE 'none' END, dirs FROM sp_files;
-- rows
-- > / | some | 0
-- > /.. | none | 0
-- > /QVLOG/../SETUP | none | 0
-- > QVLOG | none | 0
-- RAW: arguments in the routines' order, number casts big-endian unless
-- told otherwise.
SELECT RAWTOHEX(QV_RAW.OVERLAY(HEXTORAW('010203040506'), HEXTORAW('AABB'), 2, 3)),
       RAWTOHEX(QV_RAW.CONCAT(HEXTORAW('01'), HEXTORAW('02'), HEXTORAW('03'))),
       QV_RAW.CAST_TO_INTEGER(HEXTORAW('00000100')), QV_RAW.CAST_TO_INTEGER(HEXTORAW('00000100'), 2),
       RAWTOHEX(QV_RAW.CAST_FROM_INTEGER(256)), QV_RAW.COMPARE(HEXTORAW('0102'), HEXTORAW('01020000'), HEXTORAW('FF'));
-- rows
-- > 01AABB040506 | 010203 | 256 | 65536 | 00000100 | 3
SELECT QV_RAW.SUBSTR(HEXTORAW('0102'), 0);
-- error 10034
-- LOB pieces read into a variable.
CREATE TABLE sp_lob (b BLOB, c CLOB);
INSERT INTO sp_lob VALUES (HEXTORAW('01020304'), 'hello');
-- count 1
CREATE TABLE sp_out (k INTEGER, v VARCHAR(200));
DECLARE
  buf BINARY;
  txt VARCHAR(100);
  ok BOOLEAN;
  b BLOB;
  c CLOB;
BEGIN
  SELECT b, c INTO b, c FROM sp_lob;
  ok := QV_LOB.BLOB_READ(b, 10, 1, buf);
  INSERT INTO sp_out VALUES (1, QV_LOB.BLOB_LENGTH(b) || ' ' || RAWTOHEX(buf) || ' ' || CASE WHEN ok THEN 'T' ELSE 'F' END);
  ok := QV_LOB.BLOB_READ(b, 10, 5, buf);
  INSERT INTO sp_out VALUES (2, NVL(RAWTOHEX(buf), 'null') || ' ' || CASE WHEN ok THEN 'T' ELSE 'F' END);
  ok := QV_LOB.CLOB_READ(c, 3, 2, txt);
  INSERT INTO sp_out VALUES (3, QV_LOB.CLOB_LENGTH(c) || ' ' || txt);
END;
/
SELECT k, v FROM sp_out ORDER BY k;
-- rows
-- > 1 | 4 01020304 T
-- > 2 | null F
-- > 3 | 5 ell
DELETE FROM sp_out;
-- count 3
-- AES with the package's type-code parts: AES-128, CBC, count padding.
BEGIN
  QV_OUTPUT.PUT_LINE(RAWTOHEX(QV_CRYPTO.ENCRYPT(HEXTORAW('4142434445464748494A4B4C4D4E4F50'),
                                                QV_CRYPTO.AES_128 + QV_CRYPTO.CHAIN_CBC + QV_CRYPTO.PAD_COUNT,
                                                HEXTORAW('30313233343536373839414243444546'))));
END;
/
-- message 707641A423A7904CF44884719B8D25DF85A87251B20C4164C1188DB510B5412C
SELECT RAWTOHEX(QV_CRYPTO.DECRYPT(QV_CRYPTO.ENCRYPT(HEXTORAW('01'), 8708, HEXTORAW('00112233445566778899AABBCCDDEEFF0011223344556677'), HEXTORAW('000102030405060708090A0B0C0D0E0F')),
                                  8708, HEXTORAW('00112233445566778899AABBCCDDEEFF0011223344556677'), HEXTORAW('000102030405060708090A0B0C0D0E0F')));
-- rows
-- > 01
-- A cipher text that is not whole blocks is refused, not cut short.
SELECT QV_CRYPTO.DECRYPT(HEXTORAW('00112233445566778899AABBCCDDEEFF0011'), 4358, HEXTORAW('00112233445566778899AABBCCDDEEFF'));
-- error 17003
SELECT QV_CRYPTO.DECRYPT(HEXTORAW('0011'), 9222, HEXTORAW('00112233445566778899AABBCCDDEEFF'));
-- error 17003
-- Statement handles: a query with a named parameter, bound by name, run and
-- read row by row; a change's row count; the kinds PARSE reports.
CREATE TABLE sp_t (id INTEGER, name VARCHAR(20));
INSERT INTO sp_t VALUES (1, 'one'), (2, 'two'), (3, 'three');
-- count 3
DECLARE
  h VARCHAR(16);
  p QV_SQL.PARAM_DESCS;
  cols QV_SQL.COLUMN_DESCS;
  k INTEGER;
  n INTEGER;
  txt VARCHAR(100);
BEGIN
  k := QV_SQL.PARSE('SELECT id, name FROM sp_t WHERE id >= :LO ORDER BY id', h, p, cols);
  INSERT INTO sp_out VALUES (1, k || ' ' || LENGTH(h) || ' ' || p.COUNT || ' ' || p(1).PARAM_NAME || ' ' || cols.COUNT);
  n := QV_SQL.BIND_BY_NAME(h, 'lo', 2);
  n := QV_SQL.EXECUTE_STMT(h);
  WHILE QV_SQL.FETCH_ROW(h) = 1 LOOP
    INSERT INTO sp_out VALUES (2, QV_SQL.GET_INTEGER(h, 1) || ' ' || QV_SQL.GET_VARCHAR(h, 2) || ' ' || QV_SQL.GET_VARCHAR(h, 1));
  END LOOP;
  INSERT INTO sp_out VALUES (3, QV_SQL.CLOSE_STMT(h));
  k := QV_SQL.PARSE('UPDATE sp_t SET name = :N WHERE id > 1', h, p, cols);
  n := QV_SQL.BIND(h, 1, 'x'' OR ''1''=''1');
  INSERT INTO sp_out VALUES (4, k || ' ' || QV_SQL.EXECUTE_STMT(h) || ' ' || CASE WHEN cols IS NULL THEN 'no columns' ELSE 'columns' END);
  n := QV_SQL.CLOSE_STMT(h);
  INSERT INTO sp_out VALUES (5, QV_SQL.PARSE('CREATE TABLE sp_x (a INTEGER)', h, p, cols) || ' ' || QV_SQL.PARSE(NULL, h, p, cols));
  k := QV_SQL.PARSE('SELECT id FROM sp_t WHERE id = :X OR id = ? ORDER BY id', h, p, cols);
  n := QV_SQL.BIND(h, 1, 1);
  n := QV_SQL.BIND(h, 2, 3);
  n := QV_SQL.EXECUTE_STMT(h);
  txt := p(1).PARAM_NAME || ' ' || p(2).PARAM_NAME;
  WHILE QV_SQL.FETCH_ROW(h) = 1 LOOP
    txt := txt || ' ' || QV_SQL.GET_VARCHAR(h, 1);
  END LOOP;
  n := QV_SQL.CLOSE_STMT(h);
  INSERT INTO sp_out VALUES (6, txt);
  QV_SQL.EXEC_SQL('INSERT INTO sp_t VALUES (4, ''four'')');
END;
/
SELECT k, v FROM sp_out ORDER BY k, v;
-- rows
-- > 1 | 1 16 1 :LO 2
-- > 2 | 2 two 2
-- > 2 | 3 three 3
-- > 3 | 1
-- > 4 | 2 2 no columns
-- > 5 | 0 -1
-- > 6 | :X :2 1 3
SELECT COUNT(*) FROM sp_t WHERE name = 'x'' OR ''1''=''1';
-- rows
-- > 2
-- FETCH of a change, a closed handle.
DECLARE
  h VARCHAR(16);
  p QV_SQL.PARAM_DESCS;
  cols QV_SQL.COLUMN_DESCS;
  k INTEGER;
BEGIN
  k := QV_SQL.PARSE('DELETE FROM sp_t', h, p, cols);
  k := QV_SQL.FETCH_ROW(h);
END;
/
-- error 19194
DECLARE
  h VARCHAR(16);
  p QV_SQL.PARAM_DESCS;
  cols QV_SQL.COLUMN_DESCS;
  k INTEGER;
BEGIN
  k := QV_SQL.PARSE('DELETE FROM sp_t', h, p, cols);
  k := QV_SQL.CLOSE_STMT(h);
  k := QV_SQL.EXECUTE_STMT(h);
END;
/
-- error 19220
SELECT COUNT(*) FROM sp_t;
-- rows
-- > 4
-- Statistics and table DDL text.
CREATE TABLE sp_k (id INTEGER PRIMARY KEY);
SELECT REPLACE(TO_CHAR(QV_METADATA.GET_DDL('table', 'sp_k')), CHR(10), '~'), QV_METADATA.GET_DDL('VIEW', 'sp_k');
-- rows
-- > CREATE TABLE "SP_K" (~"ID" INTEGER PRIMARY KEY  NOT NULL ~)~~ | NULL
SELECT QV_STATS.SET_ANALYZE_PARAM('sp_k', 5, 200, -3), QV_STATS.SET_ANALYZE_OPTIMIZE('sp_k', 10, 1),
       QV_STATS.SET_ANALYZE_SCHEME('sp_k', 'time,opti', TRUE);
-- rows
-- > TRUE | TRUE | TRUE
SELECT ANA_POLICY, ANA_THRESHOLD, ANA_LEVEL, ANA_PERIOD FROM SYS_TABLES WHERE TABLE_NAME = 'SP_K';
-- rows
-- > 37 | 100 | 1 | 30
BEGIN QV_STATS.ANALYZE_TABLE('sp_k', 'ID, X'); END;
-- error 16007
-- Jobs.
BEGIN
  QV_JOB.CREATE_JOB('SP_JOB', 'PLSQL_COMMAND', 'SELECT 1', 0, '2100-01-01 00:00:00', 'FREQ=DAILY', NULL, NULL, FALSE, FALSE, 'shipped');
END;
/
SELECT JOB_NAME, COMMENTS FROM SYS_JOBS WHERE JOB_NAME = 'SP_JOB';
-- rows
-- > SP_JOB | shipped
BEGIN QV_JOB.DROP_JOB('SP_JOB'); END;
SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'SP_JOB';
-- rows
-- > 0
-- Another user, the first to open the packages after a restart: the plain
-- names reach them, their members bound; the routines refuse what the user
-- may not do.
CREATE USER sp_user IDENTIFIED BY 'Sp_user_pw1';
-- restart
-- session 2 as sp_user Sp_user_pw1
BEGIN QV_OUTPUT.PUT_LINE('from sp_user'); END;
-- message from sp_user
SELECT RAWTOHEX(QV_RAW.REVERSE_BYTES(HEXTORAW('0102')));
-- rows
-- > 0201
SELECT QV_METADATA.GET_DDL('TABLE', 'SYSDBA.sp_k');
-- error 18012
DECLARE l QV_OUTPUT.FILE_ENTRIES; BEGIN l := QV_OUTPUT.FILE_LIST('/'); END;
-- error 18012
BEGIN QV_SQL.EXEC_SQL('DELETE FROM SYSDBA.sp_t'); END;
-- error 18012
SELECT QV_STATS.SET_ANALYZE_OPTIMIZE('SYSDBA.sp_k', 60, 1);
-- error 18012
BEGIN QV_SESSION.KILL_SESSION(1, 99999); END;
-- error 18012
BEGIN QV_BACKUP.CREATE_PLAN('sp_plan', 'exp', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE); END;
-- error 18012
SELECT QV_DIAG.CHECK_INDEX('SYSDBA.sp_k');
-- error 18012
-- session 1
BEGIN QV_SESSION.KILL_SESSION(1, 99999); END;
DECLARE s INTEGER; BEGIN s := USERENV('SESSIONID'); QV_SESSION.KILL_SESSION(1, s); END;
-- error 14006
SELECT QV_DIAG.CHECK_INDEX('sp_k');
-- rows
-- > 1
SELECT COUNT(*) FROM sp_t;
-- rows
-- > 4
DROP USER sp_user;
DROP TABLE sp_files;
DROP TABLE sp_lob;
DROP TABLE sp_out;
DROP TABLE sp_t;
DROP TABLE sp_k;

-- A database made by CREATE DATABASE gets the shipped packages of its own,
-- installed by the server: its administrator and its users call them by
-- their plain names, and nobody there replaces them.
CREATE DATABASE sp_db;
SELECT COUNT(*) FROM SYS_PACKAGES p JOIN SYS_DATABASES d ON d.DB_ID = p.DB_ID
 WHERE d.DB_NAME = 'SP_DB' AND p.PACK_NAME LIKE 'QV\_%' ESCAPE '\' AND p.ALL_OK = TRUE AND p.IS_SYS = TRUE;
-- rows
-- > 11
-- session 3 as SYSDBA file:2.sysdba.pwd in SP_DB
BEGIN QV_OUTPUT.PUT_LINE('in sp_db'); END;
-- message in sp_db
BEGIN
  QV_JOB.CREATE_JOB('SP_DB_JOB', 'PLSQL_COMMAND', 'SELECT 1', 0, '2100-01-01 00:00:00', 'FREQ=DAILY', NULL, NULL, FALSE, FALSE, 'in sp_db');
END;
/
SELECT JOB_NAME, COMMENTS FROM SYS_JOBS WHERE JOB_NAME = 'SP_DB_JOB';
-- rows
-- > SP_DB_JOB | in sp_db
BEGIN QV_JOB.DROP_JOB('SP_DB_JOB'); END;
CREATE OR REPLACE PACKAGE QV_OUTPUT AS
  PROCEDURE PUT_LINE(LINE VARCHAR);
END QV_OUTPUT;
/
-- error 5191
-- Only the server binds built-in routines in a package there: the body
-- fails to compile (8007, for want of the right, 18012).
CREATE OR REPLACE PACKAGE sp_mine AS
  PROCEDURE SAY(LINE VARCHAR);
END sp_mine;
/
CREATE OR REPLACE PACKAGE BODY sp_mine AS
  PROCEDURE SAY(LINE VARCHAR) AS LANGUAGE C NAME BLDIN_PUTLINE;
END sp_mine;
/
-- error 8007
CREATE USER sp_db_user IDENTIFIED BY 'Sp_db_user_pw1';
-- After a restart the packages load from that database's catalog.
-- restart
-- session 4 as sp_db_user Sp_db_user_pw1 in SP_DB
BEGIN QV_OUTPUT.PUT_LINE('from sp_db_user'); END;
-- message from sp_db_user
-- session 1
DROP DATABASE sp_db;
