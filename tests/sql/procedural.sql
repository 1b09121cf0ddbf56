-- Blocks sent by a client are compiled: compile errors answer 19212, each
-- queued error following the main one with its line and column. A block
-- that compiles runs.
BEGIN NULL; END;
DECLARE n INTEGER; c CHAR(10); BEGIN COMMIT; END;
BEGIN n := 1; END;
-- error 19212
DECLARE n INTEGER := 1; BEGIN NULL; END;
-- Errors of the running block reach the client: a division by zero, a
-- value that does not fit its variable.
DECLARE n INTEGER := 0; BEGIN n := 1 / n; END;
-- error 19005
DECLARE n INTEGER; BEGIN n := 2147483647 + 1; END;
-- error 17005
DECLARE n INTEGER := 2147483647; BEGIN n := n + 1; END;
-- error 17005
DECLARE n BIGINT := -9223372036854775807; BEGIN n := n - 2; END;
-- error 17005
DECLARE n INTEGER := 2147483646; s CHAR(4); BEGIN n := n + 1; s := 'ab' || NULL; s := NULL || NULL; END;
-- A loop whose bound is the type's largest or smallest value runs that
-- value last and ends.
CREATE TABLE pl_edge (i INTEGER);
DECLARE k INTEGER := 0; hi INTEGER := 2147483647; BEGIN FOR i IN hi - 1 .. hi LOOP k := k + 1; INSERT INTO pl_edge VALUES (i); EXIT WHEN k > 5; END LOOP; END;
DECLARE k INTEGER := 0; lo INTEGER := -2147483647; BEGIN lo := lo - 1; FOR i IN REVERSE lo + 1 .. lo LOOP k := k + 1; INSERT INTO pl_edge VALUES (i); EXIT WHEN k > 5; END LOOP; END;
SELECT i FROM pl_edge ORDER BY i;
-- rows
-- > -2147483648
-- > -2147483647
-- > 2147483646
-- > 2147483647
DROP TABLE pl_edge;
-- COMMIT and ROLLBACK in a block leave the session's transactions as the
-- statements do: later changes are committed and seen by others.
CREATE TABLE pl_t (a INTEGER);
INSERT INTO pl_t VALUES (1);
-- count 1
BEGIN COMMIT; END;
BEGIN ROLLBACK; END;
INSERT INTO pl_t VALUES (2);
-- count 1
-- session 2
SELECT COUNT(*) FROM pl_t;
-- rows
-- > 2
BEGIN COMMIT; END;
INSERT INTO pl_t VALUES (3);
-- count 1
-- session 1
SELECT COUNT(*) FROM pl_t;
-- rows
-- > 3
DROP TABLE pl_t;
-- Declarations, assignments, record fields, collections and calls of
-- built-in functions compile and run.
DECLARE TYPE r IS RECORD (a INTEGER, b CHAR(3) DEFAULT 'x'); v r; n NUMERIC(8,2); BEGIN v.a := 1; n := ABS(-2.5) + v.a; END;
DECLARE TYPE t IS TABLE OF CHAR(10) INDEX BY INTEGER; v t; BEGIN v(1) := 'one'; END;
-- A name declared twice, a value that does not fit its variable, a
-- constant assigned, a misspelt field: each is a compile error.
DECLARE x INTEGER; x CHAR(2); BEGIN NULL; END;
-- error 19212
DECLARE b BINARY; n INTEGER; BEGIN b := n + 1; END;
-- error 19212
DECLARE k CONSTANT INTEGER := 1; BEGIN k := 2; END;
-- error 19212
DECLARE TYPE r IS RECORD (a INTEGER); v r; BEGIN v.nosuch := 1; END;
-- error 19212
DECLARE m NOSUCHTYPE; BEGIN NULL; END;
-- error 19212
DECLARE r nosuch%ROWTYPE; BEGIN NULL; END;
-- error 19212
-- Blocks, branches, loops, jumps and exception sections compile and run:
-- the loop raises e, which its handler takes; a division by zero in the
-- loop reaches OTHERS; an exception with no handler reaches the client.
DECLARE n NUMERIC(5,1); BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; END;
DECLARE e EXCEPTION; n INTEGER := 0; BEGIN <<lo>> FOR i IN 1 .. 3 LOOP WHILE n < i LOOP n := n + 1; IF n = 2 THEN CONTINUE lo; END IF; END LOOP; IF n > 2 THEN RAISE e; ELSIF n IS NULL THEN EXIT; END IF; END LOOP; EXCEPTION WHEN e THEN NULL; WHEN ERR_NO_DATA_FOUND THEN RAISE; END;
DECLARE n INTEGER := 0; BEGIN FOR i IN 1 .. 5 LOOP n := 10 / (3 - i); END LOOP; EXCEPTION WHEN OTHERS THEN n := -1; END;
DECLARE n INTEGER := 0; BEGIN WHILE n < 5 LOOP n := n + 1; END LOOP; n := 1 / (n - 5); END;
-- error 19005
-- A loop closed by GOTO or by CONTINUE counts its rounds as any loop does:
-- it stops at the loop limit instead of running on.
DECLARE n INTEGER := 0; BEGIN <<again>> n := n + 1; GOTO again; END;
-- error 21092
DECLARE n INTEGER := 0; BEGIN LOOP n := n + 1; CONTINUE; END LOOP; END;
-- error 21092
-- A constant expression that fails is left to run time, where the block's
-- handler takes its error; without a handler it reaches the client.
CREATE TABLE pl_fold (a INTEGER);
BEGIN INSERT INTO pl_fold SELECT 1 / 0 FROM DUAL; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fold VALUES (-1); END;
DECLARE n INTEGER; BEGIN SELECT CAST('x' AS INTEGER) INTO n FROM DUAL; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fold VALUES (-2); END;
DECLARE n INTEGER; BEGIN SELECT 1 / 0 INTO n FROM DUAL; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fold VALUES (-3); END;
SELECT a FROM pl_fold ORDER BY a;
-- rows
-- > -3
-- > -2
-- > -1
BEGIN INSERT INTO pl_fold VALUES (1 / 0); END;
-- error 19230
DROP TABLE pl_fold;
-- EXECUTE IMMEDIATE ... BULK COLLECT takes its LIMIT from a variable: NULL
-- fetches every row, as no LIMIT does; a negative one is out of range.
CREATE TABLE pl_bulk (a INTEGER);
INSERT INTO pl_bulk VALUES (1), (2), (3), (4), (5);
-- count 5
DECLARE TYPE t IS TABLE OF INTEGER; v t; n INTEGER := 2; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM pl_bulk ORDER BY a' BULK COLLECT INTO v LIMIT n; INSERT INTO pl_bulk VALUES (100 + v.COUNT); END;
DECLARE TYPE t IS TABLE OF INTEGER; v t; n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM pl_bulk WHERE a < 100' BULK COLLECT INTO v LIMIT n; INSERT INTO pl_bulk VALUES (200 + v.COUNT); END;
DECLARE TYPE t IS TABLE OF INTEGER; v t; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM pl_bulk WHERE a < 100' BULK COLLECT INTO v; INSERT INTO pl_bulk VALUES (300 + v.COUNT); END;
SELECT a FROM pl_bulk WHERE a > 5 ORDER BY a;
-- rows
-- > 102
-- > 205
-- > 305
DECLARE TYPE t IS TABLE OF INTEGER; v t; n INTEGER := -1; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM pl_bulk' BULK COLLECT INTO v LIMIT n; END;
-- error 5210
DROP TABLE pl_bulk;
-- Jumps to nowhere, into a block, out of no loop; exceptions unknown,
-- numbered too low or declared twice.
BEGIN EXIT; END;
-- error 19212
BEGIN GOTO l; BEGIN <<l>> NULL; END; END;
-- error 19212
BEGIN RAISE nosuch; END;
-- error 19212
DECLARE e EXCEPTION 50000; BEGIN NULL; END;
-- error 19212
DECLARE e EXCEPTION; e EXCEPTION; BEGIN NULL; END;
-- error 19212
DECLARE b BINARY; BEGIN FOR i IN b .. 3 LOOP NULL; END LOOP; END;
-- error 19212
-- SQL inside a block is analysed against the tables it names; a table the
-- block creates is known to its later statements.
CREATE TABLE pl_t (a INTEGER, b CHAR(5));
DECLARE v INTEGER; BEGIN SELECT a INTO v FROM pl_t WHERE b = 'x'; INSERT INTO pl_t VALUES (v, 'y'); END;
SELECT a, b FROM pl_t;
-- rows
-- > NULL | y
DECLARE v INTEGER; BEGIN SELECT a, b INTO v FROM pl_t; END;
-- error 19212
BEGIN UPDATE pl_t SET nosuch = 1; END;
-- error 19212
BEGIN CREATE TABLE pl_t2 (x INTEGER); INSERT INTO pl_t2 VALUES (1); END;
BEGIN INSERT INTO pl_t2 VALUES (2); END;
SELECT x FROM pl_t2 ORDER BY x;
-- rows
-- > 1
-- > 2
BEGIN INSERT INTO pl_t3 VALUES (1); END;
-- error 19212
BEGIN SHOW x; END;
-- error 19212
BEGIN GRANT SELECT ON pl_t TO PUBLIC; END;
BEGIN NULL END;
-- error 19132
-- Cursors, dynamic SQL, collection methods and FORALL are checked when the
-- block compiles: an OPEN without its cursor argument, a FETCH of two
-- columns into one variable, a dynamic statement that is no text, a method
-- a VARRAY lacks, a FORALL over a collection of texts.
DECLARE CURSOR c(k INTEGER) IS SELECT a FROM pl_t WHERE a > k; BEGIN OPEN c; END;
-- error 19212
DECLARE v INTEGER; CURSOR c IS SELECT a, b FROM pl_t; BEGIN FETCH c INTO v; END;
-- error 19212
DECLARE TYPE rt IS REF CURSOR; r rt; BEGIN OPEN r FOR 42; END;
-- error 19212
BEGIN EXECUTE IMMEDIATE 42; END;
-- error 19212
DECLARE TYPE va IS VARRAY(3) OF INTEGER; v va; BEGIN v.DELETE(1); END;
-- error 19212
DECLARE TYPE nt IS TABLE OF CHAR(3); n nt; BEGIN FORALL i IN VALUES OF n DELETE FROM pl_t WHERE a = i; END;
-- error 19212
-- A value stored into a variable, a record field or a collection element
-- keeps what its declaration allows, whichever statement stores it: a text
-- is cut to the declared length, a NUMERIC brought to the declared scale.
-- One with more integer digits than the precision allows is refused with
-- the error a column of that type gives (17005), which a handler takes.
CREATE TABLE pl_fit (k INTEGER, s VARCHAR(20), n NUMERIC(12,4));
INSERT INTO pl_fit VALUES (1, 'abcdefgh', 12.3456), (2, 'xy', 1234.5);
-- count 2
CREATE TABLE pl_fit_out (k INTEGER, v VARCHAR(60));
DECLARE
  TYPE r_t IS RECORD (s VARCHAR(5), n NUMERIC(6,2));
  TYPE rs_t IS TABLE OF r_t;
  TYPE s_t IS TABLE OF VARCHAR(5);
  TYPE n_t IS TABLE OF NUMERIC(6,2) INDEX BY INTEGER;
  TYPE a_t IS VARRAY(4) OF NUMERIC(6,2);
  v VARCHAR(5); n NUMERIC(6,2); r r_t; rs rs_t; ss s_t; ns n_t; na a_t;
  CURSOR c IS SELECT s, n FROM pl_fit ORDER BY k;
BEGIN
  SELECT s, n INTO v, n FROM pl_fit WHERE k = 1;
  INSERT INTO pl_fit_out VALUES (1, v || '/' || n);
  SELECT s, n INTO r FROM pl_fit WHERE k = 1;
  INSERT INTO pl_fit_out VALUES (2, r.s || '/' || r.n);
  SELECT s, n INTO r.s, r.n FROM pl_fit WHERE k = 1;
  INSERT INTO pl_fit_out VALUES (3, r.s || '/' || r.n);
  SELECT s, n BULK COLLECT INTO ss, ns FROM pl_fit ORDER BY k;
  INSERT INTO pl_fit_out VALUES (4, ss(1) || '/' || ns(1) || '/' || ss.COUNT);
  SELECT s, n BULK COLLECT INTO rs FROM pl_fit ORDER BY k;
  INSERT INTO pl_fit_out VALUES (5, rs(1).s || '/' || rs(1).n);
  OPEN c; FETCH c BULK COLLECT INTO ss, na; CLOSE c;
  INSERT INTO pl_fit_out VALUES (6, ss(1) || '/' || na(1));
  OPEN c; FETCH c BULK COLLECT INTO rs; CLOSE c;
  INSERT INTO pl_fit_out VALUES (7, rs(1).s || '/' || rs(1).n);
  OPEN c; FETCH c INTO r; CLOSE c;
  INSERT INTO pl_fit_out VALUES (8, r.s || '/' || r.n);
  EXECUTE IMMEDIATE 'SELECT s, n FROM pl_fit WHERE k = 1' INTO v, n;
  INSERT INTO pl_fit_out VALUES (9, v || '/' || n);
  EXECUTE IMMEDIATE 'SELECT s FROM pl_fit ORDER BY k' BULK COLLECT INTO ss;
  INSERT INTO pl_fit_out VALUES (10, ss(1));
  UPDATE pl_fit SET k = k WHERE k = 1 RETURNING s INTO v;
  INSERT INTO pl_fit_out VALUES (11, v);
END;
/
SELECT k, v FROM pl_fit_out ORDER BY k;
-- rows
-- > 1 | abcde/12.34
-- > 2 | abcde/12.34
-- > 3 | abcde/12.34
-- > 4 | abcde/12.34/2
-- > 5 | abcde/12.34
-- > 6 | abcde/12.34
-- > 7 | abcde/12.34
-- > 8 | abcde/12.34
-- > 9 | abcde/12.34
-- > 10 | abcde
-- > 11 | abcde
DECLARE v NUMERIC(4,1); BEGIN v := 999.96 + 0; INSERT INTO pl_fit_out VALUES (20, v); END;
INSERT INTO pl_fit VALUES (3, 'z', 12345.6);
-- count 1
CREATE TABLE pl_fit_col (n NUMERIC(4,1));
INSERT INTO pl_fit_col VALUES (12345.6);
-- error 17005
DROP TABLE pl_fit_col;
DECLARE v NUMERIC(4,1); BEGIN v := 12345.6 + 0; END;
-- error 17005
DECLARE TYPE r_t IS RECORD (n NUMERIC(4,1)); r r_t; BEGIN r.n := 12345.6 + 0; END;
-- error 17005
DECLARE TYPE n_t IS TABLE OF NUMERIC(4,1); a n_t := n_t(0); BEGIN a(1) := 12345.6 + 0; END;
-- error 17005
DECLARE v NUMERIC(4,1); BEGIN SELECT n INTO v FROM pl_fit WHERE k = 3; END;
-- error 17005
DECLARE TYPE n_t IS TABLE OF NUMERIC(4,1); a n_t; BEGIN SELECT n BULK COLLECT INTO a FROM pl_fit; END;
-- error 17005
DECLARE v NUMERIC(4,1); CURSOR c IS SELECT n FROM pl_fit WHERE k = 3; BEGIN OPEN c; FETCH c INTO v; END;
-- error 17005
DECLARE TYPE r_t IS RECORD (s VARCHAR(5), n NUMERIC(4,1)); TYPE rs_t IS TABLE OF r_t; a rs_t; CURSOR c IS SELECT s, n FROM pl_fit ORDER BY k; BEGIN OPEN c; FETCH c BULK COLLECT INTO a; END;
-- error 17005
DECLARE v NUMERIC(4,1); CURSOR c IS SELECT n FROM pl_fit WHERE k = 3; BEGIN OPEN c; FETCH c INTO v; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (21, 'fetch'); END;
DECLARE v NUMERIC(4,1); BEGIN SELECT n INTO v FROM pl_fit WHERE k = 3; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (22, 'select'); END;
SELECT k, v FROM pl_fit_out WHERE k >= 20 ORDER BY k;
-- rows
-- > 20 | 999.9
-- > 21 | fetch
-- > 22 | select
-- An OUT or IN OUT argument keeps what the caller's variable allows, as an
-- assignment to it would: the routine writes in its formal's shape, the
-- call cuts or rescales the caller's variable, or refuses (17005) a value
-- with too many integer digits, whether a statement or an expression calls.
CREATE PROCEDURE pl_fit_p(s OUT VARCHAR, n IN OUT NUMERIC(12,4)) AS BEGIN s := 'abcdefgh'; n := n + 100.1234; END;
CREATE FUNCTION pl_fit_f(s OUT VARCHAR) RETURN INTEGER AS BEGIN s := 'abcdefgh'; RETURN 1; END;
DECLARE v VARCHAR(5); w VARCHAR(3); n NUMERIC(6,2) := 1; k INTEGER; BEGIN pl_fit_p(v, n); k := pl_fit_f(w) + 1; INSERT INTO pl_fit_out VALUES (30, v || '/' || n || '/' || w || '/' || k); END;
DECLARE v VARCHAR(5); n NUMERIC(3,1) := 1; BEGIN pl_fit_p(v, n); END;
-- error 17005
DECLARE v VARCHAR(5); n NUMERIC(3,1) := 1; BEGIN pl_fit_p(v, n); EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (31, 'refused'); END;
SELECT k, v FROM pl_fit_out WHERE k >= 30 ORDER BY k;
-- rows
-- > 30 | abcde/101.12/abc/2
-- > 31 | refused
-- A call that fails leaves the caller's variables as they were before it,
-- whether the value does not fit or the routine raises after writing them:
-- stored, recursive and package routines alike.
CREATE PROCEDURE pl_keep_big(n IN OUT NUMERIC) AS BEGIN n := 12345.6; END;
CREATE PROCEDURE pl_keep_raise(s IN OUT VARCHAR, n OUT INTEGER) AS BEGIN s := s || 'x'; n := 5; RAISE_APPLICATION_ERROR(-20001, 'boom'); END;
CREATE PROCEDURE pl_keep_self(k INTEGER, n OUT NUMERIC) AS BEGIN IF k > 0 THEN pl_keep_self(k - 1, n); ELSE n := 12345.6; END IF; END;
CREATE PACKAGE pl_keep_pk AS PROCEDURE put(n OUT NUMERIC); END;
CREATE PACKAGE BODY pl_keep_pk AS PROCEDURE put(n OUT NUMERIC) IS BEGIN n := 12345.6; END; END;
DECLARE v NUMERIC(3,1) := 1.5; BEGIN pl_keep_big(v); EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (40, 'kept ' || v); END;
DECLARE v VARCHAR(10) := 'old'; n INTEGER := 1; BEGIN pl_keep_raise(v, n); EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (41, 'kept ' || v || n); END;
DECLARE v NUMERIC(3,1) := 2.5; BEGIN pl_keep_self(3, v); EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (42, 'kept ' || v); END;
DECLARE v NUMERIC(3,1) := 3.5; BEGIN pl_keep_pk.put(v); EXCEPTION WHEN OTHERS THEN INSERT INTO pl_fit_out VALUES (43, 'kept ' || v); END;
DECLARE v NUMERIC(3,1) := 4.5; BEGIN v := 5.5; pl_keep_big(v); END;
-- error 17005
SELECT k, v FROM pl_fit_out WHERE k >= 40 ORDER BY k;
-- rows
-- > 40 | kept 1.5
-- > 41 | kept old1
-- > 42 | kept 2.5
-- > 43 | kept 3.5
DROP PACKAGE pl_keep_pk;
DROP PROCEDURE pl_keep_self;
DROP PROCEDURE pl_keep_raise;
DROP PROCEDURE pl_keep_big;
DROP FUNCTION pl_fit_f;
DROP PROCEDURE pl_fit_p;
DROP TABLE pl_fit_out;
DROP TABLE pl_fit;
-- The session goes on.
SELECT 1;
-- rows
-- > 1
-- SQLCODE and SQLERRM read in a handler give the error it took, in every
-- statement of the handler (SQL ones too, whose planning records errors of
-- its own), for system errors, notices and the user's own.
CREATE TABLE pl_err (k INTEGER, c INTEGER, m VARCHAR(60));
DECLARE v NUMERIC(4,1); BEGIN v := 12345.6 + 0; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_err VALUES (1, SQLCODE, NVL2(SQLERRM, 'set', 'null')); END;
DECLARE n INTEGER := 0; BEGIN n := 1 / n; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_err VALUES (2, SQLCODE, NVL2(SQLERRM, 'set', 'null')); END;
DECLARE n INTEGER; BEGIN SELECT 1 INTO n FROM pl_err WHERE k < 0; EXCEPTION WHEN OTHERS THEN INSERT INTO pl_err VALUES (3, SQLCODE, 'a'); INSERT INTO pl_err SELECT 4, SQLCODE, 'b' FROM DUAL; n := SQLCODE; INSERT INTO pl_err VALUES (5, n, 'c'); END;
DECLARE n INTEGER; BEGIN SELECT 1 INTO n FROM pl_err; EXCEPTION WHEN OTHERS THEN UPDATE pl_err SET m = m WHERE k = 1; INSERT INTO pl_err VALUES (6, SQLCODE, 'more'); END;
BEGIN RAISE_APPLICATION_ERROR(-20001, 'mine'); EXCEPTION WHEN OTHERS THEN INSERT INTO pl_err VALUES (7, SQLCODE, SQLERRM); END;
SELECT k, c, m FROM pl_err ORDER BY k;
-- rows
-- > 1 | 73 | set
-- > 2 | 5 | set
-- > 3 | 9 | a
-- > 4 | 9 | b
-- > 5 | 9 | c
-- > 6 | 10 | more
-- > 7 | -20001 | mine
DROP TABLE pl_err;
-- IN and NOT IN lists in conditions: a NULL in the list or as
-- the tested value makes the test unknown, so neither IN nor NOT IN holds.
CREATE TABLE pl_in (s VARCHAR(40));
DECLARE s VARCHAR(40) := '-'; n INTEGER;
BEGIN
  IF 5 NOT IN (1, 2) THEN s := s || 'a'; END IF;
  IF 5 IN (1, 5) THEN s := s || 'b'; END IF;
  IF 5 NOT IN (1, NULL) THEN s := s || 'X'; ELSE s := s || 'c'; END IF;
  IF 5 IN (1, NULL) THEN s := s || 'X'; ELSE s := s || 'd'; END IF;
  IF 5 IN (5, NULL) THEN s := s || 'e'; END IF;
  IF n IN (1, 2) OR n NOT IN (1, 2) THEN s := s || 'X'; ELSE s := s || 'f'; END IF;
  IF 'x' NOT IN ('a', 'b', 'c') THEN s := s || 'g'; END IF;
  IF 2.5 IN (1, 2, 3) THEN s := s || 'X'; ELSE s := s || 'h'; END IF;
  INSERT INTO pl_in VALUES (s);
END;
/
SELECT s FROM pl_in;
-- rows
-- > -abcdefgh
DROP TABLE pl_in;
BEGIN IF 5 NOT IN (1, 2) THEN NULL; END IF; END;
-- A bare RAISE in a handler raises the error the handler took, though the
-- handler called a routine first: the caller gets its number and the
-- failed block is undone, the handler's own log line with it.
CREATE TABLE pl_rr (a INTEGER);
CREATE TABLE pl_rr_log (m VARCHAR(20));
CREATE PROCEDURE pl_rr_logp(m VARCHAR) AS BEGIN INSERT INTO pl_rr_log VALUES (m); END;
BEGIN INSERT INTO pl_rr VALUES (1); INSERT INTO pl_rr VALUES (1 / 0); EXCEPTION WHEN OTHERS THEN pl_rr_logp('x'); RAISE; END;
-- error 19230
DECLARE n INTEGER; BEGIN INSERT INTO pl_rr VALUES (2); SELECT a INTO n FROM pl_rr WHERE a = 99; EXCEPTION WHEN ERR_NO_DATA_FOUND THEN pl_rr_logp('y'); RAISE; END;
-- error 19009
DECLARE e EXCEPTION; BEGIN INSERT INTO pl_rr VALUES (3); RAISE e; EXCEPTION WHEN e THEN pl_rr_logp('z'); pl_rr_logp('z2'); RAISE; END;
-- error 50001
SELECT COUNT(*) FROM pl_rr;
-- rows
-- > 0
SELECT COUNT(*) FROM pl_rr_log;
-- rows
-- > 0
-- An outer handler takes the re-raised error as the one raised first.
DECLARE c INTEGER;
BEGIN
  BEGIN INSERT INTO pl_rr VALUES (4); c := 1 / 0; EXCEPTION WHEN OTHERS THEN pl_rr_logp('in'); RAISE; END;
EXCEPTION WHEN OTHERS THEN c := SQLCODE; INSERT INTO pl_rr VALUES (c);
END;
/
SELECT a FROM pl_rr ORDER BY a;
-- rows
-- > 4
-- > 5
DROP PROCEDURE pl_rr_logp;
DROP TABLE pl_rr_log;
DROP TABLE pl_rr;
-- A parameter's and the result's declared types convert the argument and
-- the returned value on every path: a query, a client's EXECUTE and a call
-- from procedural code see the same value (NUMERIC alone has scale 0).
CREATE FUNCTION pl_num6(x NUMERIC) RETURN NUMERIC AS BEGIN RETURN x * 1.25; END;
CREATE FUNCTION pl_num6b(x NUMERIC(8,1)) RETURN NUMERIC(10,3) AS BEGIN RETURN x * 1.25; END;
CREATE TABLE pl_t6 (k INTEGER, a NUMERIC(12,4));
SELECT pl_num6(809.68), pl_num6b(809.68) FROM DUAL;
-- rows
-- > 1011 | 1012
EXECUTE pl_num6(809.68);
-- rows
-- > 1011
EXECUTE pl_num6b(809.68);
-- rows
-- > 1012
DECLARE v NUMERIC(10,2) := 809.68; n NUMERIC(12,4); BEGIN n := pl_num6(809.68); INSERT INTO pl_t6 VALUES (1, n); n := pl_num6(v); INSERT INTO pl_t6 VALUES (2, n); n := pl_num6b(v); INSERT INTO pl_t6 VALUES (3, n); END;
SELECT k, a FROM pl_t6 ORDER BY k;
-- rows
-- > 1 | 1011
-- > 2 | 1011
-- > 3 | 1012
-- The same calls inside the block's SQL, the variable bound as a statement
-- parameter: k 10-15 call pl_num6, k 20-25 pl_num6b; the row is inserted
-- with the value (k 10, 20), or the value stored through SELECT INTO, a
-- cursor's FETCH and dynamic SQL's INTO and USING (k 11-13, 21-23), or
-- written by UPDATE (k 14, 24) and by dynamic SQL's INSERT (k 15, 25).
DELETE FROM pl_t6;
-- count 3
DECLARE
  v NUMERIC(10,2) := 809.68;
  n NUMERIC(12,4);
  c SYS_REFCURSOR;
BEGIN
  INSERT INTO pl_t6 VALUES (10, pl_num6(v));
  SELECT pl_num6(v) INTO n FROM DUAL; INSERT INTO pl_t6 VALUES (11, n);
  OPEN c FOR SELECT pl_num6(v) FROM DUAL; FETCH c INTO n; CLOSE c; INSERT INTO pl_t6 VALUES (12, n);
  EXECUTE IMMEDIATE 'SELECT pl_num6(:1) FROM DUAL' USING v INTO n; INSERT INTO pl_t6 VALUES (13, n);
  INSERT INTO pl_t6 VALUES (14, 0); UPDATE pl_t6 SET a = pl_num6(v) WHERE k = 14;
  EXECUTE IMMEDIATE 'INSERT INTO pl_t6 VALUES (15, pl_num6(:1))' USING v;
  INSERT INTO pl_t6 VALUES (20, pl_num6b(v));
  SELECT pl_num6b(v) INTO n FROM DUAL; INSERT INTO pl_t6 VALUES (21, n);
  OPEN c FOR SELECT pl_num6b(v) FROM DUAL; FETCH c INTO n; CLOSE c; INSERT INTO pl_t6 VALUES (22, n);
  EXECUTE IMMEDIATE 'SELECT pl_num6b(:1) FROM DUAL' USING v INTO n; INSERT INTO pl_t6 VALUES (23, n);
  INSERT INTO pl_t6 VALUES (24, 0); UPDATE pl_t6 SET a = pl_num6b(v) WHERE k = 24;
  EXECUTE IMMEDIATE 'INSERT INTO pl_t6 VALUES (25, pl_num6b(:1))' USING v;
END;
/
SELECT k, a FROM pl_t6 ORDER BY k;
-- rows
-- > 10 | 1011
-- > 11 | 1011
-- > 12 | 1011
-- > 13 | 1011
-- > 14 | 1011
-- > 15 | 1011
-- > 20 | 1012
-- > 21 | 1012
-- > 22 | 1012
-- > 23 | 1012
-- > 24 | 1012
-- > 25 | 1012
DROP TABLE pl_t6;
DROP FUNCTION pl_num6b;
DROP FUNCTION pl_num6;
-- The declared return type shapes the value RETURN gives, whatever the
-- expression: a query and procedural code get the same value, and one
-- that does not fit fails in both.
CREATE FUNCTION pl_ret5(x NUMERIC(10,4)) RETURN NUMERIC(5,2) AS BEGIN RETURN x; END;
CREATE FUNCTION pl_ret3(x VARCHAR(20)) RETURN VARCHAR(3) AS BEGIN RETURN x; END;
CREATE TABLE pl_t7 (k INTEGER, a NUMERIC(10,4), b VARCHAR(20));
SELECT pl_ret5(1.234), pl_ret3('abcdef') FROM DUAL;
-- rows
-- > 1.23 | abc
DECLARE n NUMERIC(10,4); s VARCHAR(20); BEGIN n := pl_ret5(1.234); s := pl_ret3('abcdef'); INSERT INTO pl_t7 VALUES (1, n, s); END;
SELECT k, a, b FROM pl_t7;
-- rows
-- > 1 | 1.23 | abc
SELECT pl_ret5(12345.6) FROM DUAL;
-- error 17005
DECLARE n NUMERIC(10,4); BEGIN n := pl_ret5(12345.6); END;
-- error 17005
DROP TABLE pl_t7;
DROP FUNCTION pl_ret3;
DROP FUNCTION pl_ret5;
-- A block's UPDATE in its SET (columns) = (query) and FROM forms runs as
-- the same statement sent alone, from a client's block, a stored
-- procedure's cached plan and a second-dialect batch.
CREATE TABLE pl_us (k INTEGER, x INTEGER, y VARCHAR(10));
INSERT INTO pl_us VALUES (1, 10, 'ten');
INSERT INTO pl_us VALUES (2, 20, 'twenty');
CREATE TABLE pl_ut (k INTEGER, a INTEGER, b VARCHAR(10));
INSERT INTO pl_ut VALUES (1, 0, 'none');
INSERT INTO pl_ut VALUES (2, 0, 'none');
INSERT INTO pl_ut VALUES (3, 0, 'none');
DECLARE d INTEGER := 5; BEGIN UPDATE pl_ut SET (a, b) = (SELECT x + d, y FROM pl_us WHERE pl_us.k = pl_ut.k) WHERE k <= 2; END;
SELECT k, a, b FROM pl_ut ORDER BY k;
-- rows
-- > 1 | 15 | ten
-- > 2 | 25 | twenty
-- > 3 | 0 | none
CREATE PROCEDURE pl_up(d INTEGER) AS BEGIN UPDATE pl_ut SET (b, a) = (SELECT y || d, x * d FROM pl_us WHERE pl_us.k = pl_ut.k) WHERE k >= 2; END;
EXEC pl_up(2);
EXEC pl_up(3);
SELECT k, a, b FROM pl_ut ORDER BY k;
-- rows
-- > 1 | 15 | ten
-- > 2 | 60 | twenty3
-- > 3 | NULL | NULL
DECLARE d INTEGER := 1; BEGIN UPDATE pl_ut SET a = pl_us.x - d, b = 'from' FROM pl_us WHERE pl_us.k = pl_ut.k; END;
SELECT k, a, b FROM pl_ut ORDER BY k;
-- rows
-- > 1 | 9 | from
-- > 2 | 19 | from
-- > 3 | NULL | NULL
-- session 3 tsql
DECLARE @d INT = 2
UPDATE pl_ut SET a = pl_us.x * @d FROM pl_us WHERE pl_us.k = pl_ut.k
/
-- session 1
SELECT k, a FROM pl_ut ORDER BY k;
-- rows
-- > 1 | 20
-- > 2 | 40
-- > 3 | NULL
DROP PROCEDURE pl_up;
DROP TABLE pl_ut;
DROP TABLE pl_us;
-- A routine replaced while it runs (its own CREATE OR REPLACE through
-- dynamic SQL): a call made after the replacement runs the new body, by
-- its own name as from another routine.
CREATE TABLE pl_self_t (a INTEGER);
CREATE PROCEDURE pl_self(n INTEGER) AS BEGIN IF n = 0 THEN EXECUTE IMMEDIATE 'CREATE OR REPLACE PROCEDURE pl_self(n INTEGER) AS BEGIN INSERT INTO pl_self_t VALUES (n + 100); END;'; pl_self(1); ELSE INSERT INTO pl_self_t VALUES (n); END IF; END;
EXEC pl_self(0);
CREATE PROCEDURE pl_other(n INTEGER) AS BEGIN INSERT INTO pl_self_t VALUES (n); END;
CREATE PROCEDURE pl_caller AS BEGIN pl_other(1); EXECUTE IMMEDIATE 'CREATE OR REPLACE PROCEDURE pl_other(n INTEGER) AS BEGIN INSERT INTO pl_self_t VALUES (n + 200); END;'; pl_other(2); END;
EXEC pl_caller;
SELECT a FROM pl_self_t ORDER BY a;
-- rows
-- > 1
-- > 101
-- > 202
DROP PROCEDURE pl_caller;
DROP PROCEDURE pl_other;
DROP PROCEDURE pl_self;
DROP TABLE pl_self_t;
-- Long chains of operators compile by a loop, however many operands: an
-- INTEGER sum of 20,000 ones, a chain whose type widens to NUMERIC midway,
-- a concatenation of 20,000 texts.
CREATE TABLE pl_long (k INTEGER, n NUMERIC(20,2));
DECLARE t CLOB := 'CREATE OR REPLACE PROCEDURE pl_long_p AS n INTEGER; BEGIN n := 1'; BEGIN FOR i IN 2 .. 20000 LOOP t := t || '+1'; END LOOP; EXECUTE IMMEDIATE t || '; INSERT INTO pl_long VALUES (1, n); END;'; END;
EXEC pl_long_p;
DECLARE t CLOB := 'CREATE OR REPLACE PROCEDURE pl_long_p AS n NUMERIC(20,2); BEGIN n := 1'; BEGIN FOR i IN 2 .. 5000 LOOP t := t || '+1'; END LOOP; FOR i IN 1 .. 5000 LOOP t := t || '+0.5'; END LOOP; FOR i IN 1 .. 2000 LOOP t := t || '*1-1'; END LOOP; EXECUTE IMMEDIATE t || '; INSERT INTO pl_long VALUES (2, n); END;'; END;
EXEC pl_long_p;
DECLARE t CLOB := 'CREATE OR REPLACE PROCEDURE pl_long_p AS s CLOB; BEGIN s := ''a'''; BEGIN FOR i IN 2 .. 20000 LOOP t := t || '||''a'''; END LOOP; EXECUTE IMMEDIATE t || '; INSERT INTO pl_long VALUES (3, LENGTH(s)); END;'; END;
EXEC pl_long_p;
SELECT k, n FROM pl_long ORDER BY k;
-- rows
-- > 1 | 20000
-- > 2 | 5500
-- > 3 | 20000
DROP PROCEDURE pl_long_p;
DROP TABLE pl_long;
-- Parts after a call reach into its result, in queries and in procedural
-- code: a field of a stored or package function's object, an element of
-- its VARRAY.
CREATE TYPE pl_pt AS OBJECT (x INTEGER, y INTEGER);
CREATE TYPE pl_va AS VARRAY(5) OF INTEGER;
CREATE FUNCTION pl_mkpt(a INTEGER) RETURN pl_pt AS BEGIN RETURN pl_pt(a, a * 10); END;
CREATE FUNCTION pl_mkva(a INTEGER) RETURN pl_va AS BEGIN RETURN pl_va(a, a + 1, a + 2); END;
CREATE OR REPLACE PACKAGE pl_pk AS
  FUNCTION pt(a INTEGER) RETURN pl_pt;
  FUNCTION va(a INTEGER) RETURN pl_va;
END pl_pk;
/
CREATE OR REPLACE PACKAGE BODY pl_pk AS
  FUNCTION pt(a INTEGER) RETURN pl_pt AS BEGIN RETURN pl_pt(a, a * 100); END;
  FUNCTION va(a INTEGER) RETURN pl_va AS BEGIN RETURN pl_va(a * 2, a * 3); END;
END pl_pk;
/
SELECT pl_mkpt(3).y, pl_mkva(7)(2), pl_pk.pt(2).y, pl_pk.va(5)(2) FROM DUAL;
-- rows
-- > 30 | 8 | 200 | 15
CREATE TABLE pl_mem (k INTEGER, v INTEGER);
DECLARE n INTEGER; BEGIN n := pl_mkpt(3).y; INSERT INTO pl_mem VALUES (1, n); n := pl_mkva(7)(3); INSERT INTO pl_mem VALUES (2, n); n := pl_pk.pt(4).y; INSERT INTO pl_mem VALUES (3, n); n := pl_pk.va(5)(1); INSERT INTO pl_mem VALUES (4, n); END;
SELECT k, v FROM pl_mem ORDER BY k;
-- rows
-- > 1 | 30
-- > 2 | 9
-- > 3 | 400
-- > 4 | 10
DROP TABLE pl_mem;
DROP PACKAGE pl_pk;
DROP FUNCTION pl_mkva;
DROP FUNCTION pl_mkpt;
DROP TYPE pl_va;
DROP TYPE pl_pt;
