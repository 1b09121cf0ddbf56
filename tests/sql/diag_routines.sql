-- The diagnostic routines declared as routines of language C: timing on a
-- single node, the test hook and the check of B-tree indexes.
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
-- Only SYSDBA, whatever rights another user holds.
CREATE USER dg_user IDENTIFIED BY 'DgUser_Pw1';
GRANT DBA TO dg_user;
GRANT EXECUTE ON dg_check TO dg_user;
-- session 2 as dg_user DgUser_Pw1
SELECT SYSDBA.dg_check('SYSDBA.dg_t', NULL);
-- error 18012
-- session 1
DROP USER dg_user CASCADE;
