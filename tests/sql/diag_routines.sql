-- The diagnostic routines declared as routines of language C: timing on a
-- single node, the test hook, the check of B-tree indexes and the checksum
-- of a store's rows.
CREATE FUNCTION dg_ping1(nid INTEGER, cnt INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_PING_PONG1;
/
CREATE FUNCTION dg_ping2(nid INTEGER, sz INTEGER, cnt INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_PING_PONG2;
/
CREATE FUNCTION dg_send1(nid INTEGER, sz INTEGER, cnt INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_MSG_SEND1;
/
CREATE FUNCTION dg_rpc(nid INTEGER, mb INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_RPC_SEND ;
/
CREATE FUNCTION dg_any(a VARCHAR, b VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_ANY;
/
CREATE FUNCTION dg_check(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CHECK_INDEX;
/
-- A node that is not alive, a ping too small, no megabytes: 0. A stream to
-- this node cannot be opened: NULL.
SELECT dg_ping1(2, 10), dg_ping2(1, 31, 10), dg_send1(7, 64, 10), dg_rpc(1, 0), dg_rpc(2, 1), dg_rpc(1, 1);
-- rows
-- > 0 | 0 | 0 | 0 | 0 | NULL
SELECT dg_any('short', 'x'), dg_any('a text longer than thirty bytes', 'x'), dg_any(NULL, 'x');
-- rows
-- > NULL | 0 | 0
-- Indexes: every B-tree index, one by name (in either case), none.
CREATE TABLE dg_t (id INT PRIMARY KEY, v VARCHAR(10), w INT);
INSERT INTO dg_t VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30);
CREATE INDEX dg_v ON dg_t (v);
CREATE TABLE dg_plain (n INT);
SELECT dg_check('dg_t', NULL), dg_check('dg_t', 'dg_v'), dg_check('dg_t', 'DG_V'), dg_check('dg_t', 'no_such'),
       dg_check('dg_plain', NULL), dg_check('no_such_table', NULL), dg_check(NULL, 'dg_v');
-- rows
-- > 2 | 1 | 1 | 0 | 0 | 0 | 0
-- The checksum of a store's live rows: the same for two tables of the
-- same rows, whatever order and statements wrote them, deleted rows aside;
-- NULL for no such store or one of the system's own.
CREATE FUNCTION dg_sum(s INTEGER) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_STORE_CHECKSUM;
/
CREATE TABLE dg_s1 (n INT, s VARCHAR(10));
CREATE TABLE dg_s2 (n INT, s VARCHAR(10));
INSERT INTO dg_s1 VALUES (1, 'a'), (2, 'b'), (3, NULL);
INSERT INTO dg_s2 VALUES (3, NULL);
INSERT INTO dg_s2 VALUES (2, 'b'), (1, 'a'), (4, 'gone');
DELETE FROM dg_s2 WHERE n = 4;
SELECT SUBSTR(dg_sum(a.STORE_NO), 1, 2), CASE WHEN dg_sum(a.STORE_NO) = dg_sum(b.STORE_NO) THEN 'same' ELSE 'differ' END
  FROM SYS_STORES a, SYS_TABLES ta, SYS_STORES b, SYS_TABLES tb
  WHERE a.GSTO_NO = ta.GSTO_NO AND ta.TABLE_NAME = 'DG_S1' AND b.GSTO_NO = tb.GSTO_NO AND tb.TABLE_NAME = 'DG_S2';
-- rows
-- > 3, | same
UPDATE dg_s2 SET s = 'c' WHERE n = 2;
SELECT CASE WHEN dg_sum(a.STORE_NO) = dg_sum(b.STORE_NO) THEN 'same' ELSE 'differ' END
  FROM SYS_STORES a, SYS_TABLES ta, SYS_STORES b, SYS_TABLES tb
  WHERE a.GSTO_NO = ta.GSTO_NO AND ta.TABLE_NAME = 'DG_S1' AND b.GSTO_NO = tb.GSTO_NO AND tb.TABLE_NAME = 'DG_S2';
-- rows
-- > differ
SELECT dg_sum(0), dg_sum(7), dg_sum(NULL), dg_sum(2000000000);
-- rows
-- > NULL | NULL | NULL | NULL
-- Only SYSDBA, whatever rights another user holds.
CREATE USER dg_user IDENTIFIED BY 'DgUser_Pw1';
GRANT DBA TO dg_user;
GRANT EXECUTE ON dg_check TO dg_user;
GRANT EXECUTE ON dg_sum TO dg_user;
-- session 2 as dg_user DgUser_Pw1
SELECT SYSDBA.dg_check('SYSDBA.dg_t', NULL);
-- error 18012
SELECT SYSDBA.dg_sum(40);
-- error 18012
-- session 1
DROP USER dg_user CASCADE;
-- Injected failures: refused while enable_fault_inject is off; with it on,
-- arguments out of range do nothing, a copy has nowhere to move on one
-- node, and a store taken out of service fails its readers until the next
-- start.
CREATE FUNCTION dg_migrate(g INTEGER, c INTEGER, n INTEGER) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_MIGRATE_STORE;
/
CREATE PROCEDURE dg_inv_store(s INTEGER, m INTEGER) AS LANGUAGE C NAME BLDIN_INVALID_STORE;
/
CREATE PROCEDURE dg_ov(s INTEGER) AS LANGUAGE C NAME BLDIN_GET_OV_BLK;
/
CREATE PROCEDURE dg_inv_space(s INTEGER) AS LANGUAGE C NAME BLDIN_INVALID_SPACE;
/
SELECT dg_migrate(300, 0, 2);
-- error 19067
EXECUTE dg_inv_store(40, 0);
-- error 19067
EXECUTE dg_inv_space(1);
-- error 19067
SET ENABLE_FAULT_INJECT TO TRUE;
SELECT dg_migrate(300, 0, 1), dg_migrate(300, 0, 2), dg_migrate(NULL, 0, 1), dg_migrate(300, 3, 1), dg_migrate(0, 0, 1);
-- rows
-- > ERR:para error. | ERR:para error. | ERR:para error. | ERR:para error. | ERR:para error.
EXECUTE dg_inv_store(34, 2);
EXECUTE dg_inv_store(40, 3);
EXECUTE dg_inv_store(40, -1);
EXECUTE dg_inv_store(NULL, 1);
EXECUTE dg_inv_space(0);
EXECUTE dg_inv_space(5000);
EXECUTE dg_ov(34);
EXECUTE dg_ov(NULL);
EXECUTE dg_inv_store(2000000000, 0);
-- error 19198
CREATE TABLE dg_hurt (n INT, s VARCHAR(2000));
INSERT INTO dg_hurt VALUES (1, 'x'), (2, 'y');
DECLARE sno INTEGER; BEGIN
  SELECT g.STORE_NO1 INTO sno FROM SYS_GSTORES g, SYS_TABLES t WHERE t.TABLE_NAME = 'DG_HURT' AND g.GSTO_NO = t.GSTO_NO;
  dg_ov(sno);
  dg_inv_store(sno, 0);
  dg_inv_store(sno, 2);
END;
/
SELECT COUNT(*) FROM dg_hurt;
-- error 3032
SELECT COUNT(*) FROM dg_t;
-- rows
-- > 3
SET ENABLE_FAULT_INJECT TO FALSE;
