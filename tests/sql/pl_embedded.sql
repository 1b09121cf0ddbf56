-- Embedded SQL in procedural blocks: statements run with their variables
-- as parameters, SELECT INTO reports a missing row and too many rows, and
-- the implicit cursor SQL tells what the last statement did.
CREATE TABLE pe_t (a INTEGER PRIMARY KEY, b CHAR(10));
CREATE TABLE pe_log (n INTEGER, msg CHAR(30));
-- Variables reach the statements as parameters; a loop inserts 1000 rows
-- with one INSERT.
DECLARE n INTEGER := 0; BEGIN WHILE n < 1000 LOOP n := n + 1; INSERT INTO pe_t VALUES (n, 'r'); END LOOP; END;
SELECT COUNT(*), MIN(a), MAX(a) FROM pe_t;
-- rows
-- > 1000 | 1 | 1000
DECLARE v CHAR(10); k INTEGER := 7; BEGIN UPDATE pe_t SET b = 'seven' WHERE a = k; SELECT b INTO v FROM pe_t WHERE a = k; INSERT INTO pe_log VALUES (k, v); END;
SELECT n, msg FROM pe_log;
-- rows
-- > 7 | seven
-- A simple CASE and DECODE over a variable compare it with each WHEN.
DECLARE k INTEGER := 3; BEGIN FOR i IN 1..4 LOOP INSERT INTO pe_log VALUES (300 + i, CASE MOD(i, 2) WHEN 0 THEN 'even' ELSE 'odd' END || DECODE(i, k, '=k', '') || CASE k WHEN i THEN '!' END); END LOOP; END;
SELECT n, msg FROM pe_log WHERE n > 300 ORDER BY n;
-- rows
-- > 301 | odd
-- > 302 | even
-- > 303 | odd=k!
-- > 304 | even
DELETE FROM pe_log WHERE n > 300;
-- count 4
-- No row: a handler for NO_DATA_FOUND in the block runs; without one the
-- block goes on with the target unchanged.
DECLARE v INTEGER := 5; BEGIN SELECT a INTO v FROM pe_t WHERE a = -1; INSERT INTO pe_log VALUES (v, 'unchanged'); EXCEPTION WHEN ERR_NO_DATA_FOUND THEN INSERT INTO pe_log VALUES (v, 'no data'); END;
DECLARE v INTEGER := 6; BEGIN SELECT a INTO v FROM pe_t WHERE a = -1; INSERT INTO pe_log VALUES (v, 'went on'); END;
SELECT n, msg FROM pe_log WHERE n IN (5, 6) ORDER BY n;
-- rows
-- > 5 | no data
-- > 6 | went on
-- Two rows: too many rows, a notice the block's handler can take.
DECLARE v INTEGER; BEGIN SELECT a INTO v FROM pe_t WHERE a < 3; EXCEPTION WHEN ERR_MORE_DATA_FOUND THEN INSERT INTO pe_log VALUES (2, 'too many'); END;
SELECT n, msg FROM pe_log WHERE n = 2;
-- rows
-- > 2 | too many
-- BULK COLLECT without a row empties the collection first; a handler
-- for NO_DATA_FOUND takes the notice, without one the block goes on.
DECLARE TYPE tt IS TABLE OF INTEGER; t tt := tt(1, 2); BEGIN SELECT a BULK COLLECT INTO t FROM pe_t WHERE a < 0; INSERT INTO pe_log VALUES (t.COUNT + 100, 'bulk went on'); END;
DECLARE TYPE tt IS TABLE OF INTEGER; t tt := tt(1, 2); BEGIN SELECT a BULK COLLECT INTO t FROM pe_t WHERE a < 0; INSERT INTO pe_log VALUES (-1, 'never'); EXCEPTION WHEN ERR_NO_DATA_FOUND THEN INSERT INTO pe_log VALUES (t.COUNT + 200, 'bulk no data'); END;
SELECT n, msg FROM pe_log WHERE n >= 100 OR n = -1 ORDER BY n;
-- rows
-- > 100 | bulk went on
-- > 200 | bulk no data
-- More columns than INTO targets: a static query does not compile.
DECLARE x INTEGER; y INTEGER; BEGIN SELECT a, a, a INTO x, y FROM pe_t; END;
-- error 19212
-- SQL%ROWCOUNT and SQL%FOUND after a change.
DECLARE c INTEGER; BEGIN DELETE FROM pe_t WHERE a > 990; c := SQL%ROWCOUNT; IF SQL%FOUND THEN INSERT INTO pe_log VALUES (c, 'deleted'); END IF; END;
SELECT n FROM pe_log WHERE msg = 'deleted';
-- rows
-- > 10
-- An error of a statement reaches the block's handlers; without one it
-- reaches the client.
DECLARE v INTEGER; BEGIN INSERT INTO pe_t VALUES (1, 'dup'); EXCEPTION WHEN OTHERS THEN INSERT INTO pe_log VALUES (1, 'caught'); END;
SELECT n, msg FROM pe_log WHERE n = 1;
-- rows
-- > 1 | caught
BEGIN INSERT INTO pe_t VALUES (1, 'dup'); END;
-- error 13001
-- A block is one command: ROLLBACK in it undoes its changes, and a block
-- that fails leaves none of them.
DECLARE k INTEGER := 2; BEGIN DELETE FROM pe_t WHERE a = k; ROLLBACK; END;
BEGIN DELETE FROM pe_t WHERE a = 3; INSERT INTO pe_t VALUES (4, 'dup'); END;
-- error 13001
SELECT COUNT(*) FROM pe_t WHERE a IN (2, 3);
-- rows
-- > 2
-- A statement whose table is gone when it runs fails with that table's
-- error, which a handler takes.
CREATE TABLE pe_gone (x INTEGER);
BEGIN DROP TABLE pe_gone; INSERT INTO pe_gone VALUES (1); EXCEPTION WHEN OTHERS THEN INSERT INTO pe_log VALUES (9, 'gone'); END;
SELECT n FROM pe_log WHERE msg = 'gone';
-- rows
-- > 9
-- A sub-query inside an expression.
DECLARE v INTEGER; BEGIN v := (SELECT COUNT(*) FROM pe_t WHERE a <= 10); INSERT INTO pe_log VALUES (v, 'counted'); END;
SELECT n FROM pe_log WHERE msg = 'counted';
-- rows
-- > 10
-- A cursor FOR loop over a query runs its body once per row.
DECLARE c INTEGER := 0; BEGIN FOR r IN (SELECT a FROM pe_t WHERE a <= 4) LOOP c := c + 1; END LOOP; INSERT INTO pe_log VALUES (c, 'looped'); END;
SELECT n FROM pe_log WHERE msg = 'looped';
-- rows
-- > 4
-- SQL the compiler keeps as text runs as dynamic SQL.
BEGIN CREATE TABLE pe_dyn (x INTEGER); INSERT INTO pe_dyn VALUES (1); END;
SELECT x FROM pe_dyn;
-- rows
-- > 1
-- Cursors as compiled: OPEN, FETCH until %NOTFOUND, CLOSE; %ROWCOUNT
-- counts the rows delivered.
CREATE TABLE pc_t (a INTEGER, b CHAR(10));
INSERT INTO pc_t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five');
-- count 5
CREATE TABLE pc_log (n INTEGER, msg CHAR(30));
DECLARE CURSOR c IS SELECT a, b FROM pc_t ORDER BY a; x INTEGER; y CHAR(10); s INTEGER := 0; n INTEGER; t CHAR(30) := ''; BEGIN OPEN c; LOOP FETCH c INTO x, y; EXIT WHEN c%NOTFOUND; s := s + x; t := t || SUBSTR(y, 1, 1); END LOOP; n := c%ROWCOUNT; CLOSE c; INSERT INTO pc_log VALUES (s, t); INSERT INTO pc_log VALUES (n, 'rowcount'); END;
SELECT n, msg FROM pc_log ORDER BY n;
-- rows
-- > 5 | rowcount
-- > 15 | ottff
-- After the last row every target is NULL.
DELETE FROM pc_log;
DECLARE CURSOR c IS SELECT a FROM pc_t WHERE a = 1; x INTEGER := 9; BEGIN OPEN c; FETCH c INTO x; FETCH c INTO x; INSERT INTO pc_log VALUES (x, 'after last'); CLOSE c; END;
SELECT n, msg FROM pc_log;
-- rows
-- > NULL | after last
-- A cursor FOR loop over a declared cursor with an argument, and over a
-- query: the loop record's fields read the current row, in expressions and
-- in statements; the cursor is closed at the loop's end.
DELETE FROM pc_log;
DECLARE CURSOR c(k INTEGER) IS SELECT a, b FROM pc_t WHERE a > k; s INTEGER := 0; o INTEGER := 0; BEGIN FOR r IN c(2) LOOP s := s + r.a; END LOOP; IF NOT c%ISOPEN THEN o := 1; END IF; INSERT INTO pc_log VALUES (s, 'for cursor'); INSERT INTO pc_log VALUES (o, 'closed at end'); END;
BEGIN FOR r IN (SELECT a, b FROM pc_t WHERE a < 3 ORDER BY a) LOOP INSERT INTO pc_log VALUES (r.a * 100, r.b); END LOOP; END;
SELECT n, msg FROM pc_log ORDER BY n;
-- rows
-- > 1 | closed at end
-- > 12 | for cursor
-- > 100 | one
-- > 200 | two
-- A REF CURSOR opened for a dynamic text with a bound value.
DELETE FROM pc_log;
DECLARE TYPE rc IS REF CURSOR; r rc; x INTEGER; s INTEGER := 0; BEGIN OPEN r FOR 'SELECT a FROM pc_t WHERE a >= :1' USING 4; LOOP FETCH r INTO x; EXIT WHEN r%NOTFOUND; s := s + x; END LOOP; CLOSE r; INSERT INTO pc_log VALUES (s, 'ref cursor'); END;
SELECT n, msg FROM pc_log;
-- rows
-- > 9 | ref cursor
-- A REF CURSOR opened for a static query over a variable; OPEN of the
-- open variable closes the old cursor first; %FOUND is NULL before the
-- first FETCH.
DELETE FROM pc_log;
DECLARE TYPE rc IS REF CURSOR; r rc; k INTEGER := 4; x INTEGER; f INTEGER := 0; BEGIN OPEN r FOR SELECT a FROM pc_t WHERE a = k; OPEN r FOR SELECT a FROM pc_t WHERE a = k + 1; IF r%FOUND IS NULL THEN f := 1; END IF; FETCH r INTO x; CLOSE r; INSERT INTO pc_log VALUES (x, 'static ref'); INSERT INTO pc_log VALUES (f, 'found null'); END;
SELECT n, msg FROM pc_log ORDER BY n;
-- rows
-- > 1 | found null
-- > 5 | static ref
-- REF CURSOR values cross routine boundaries: a procedure opens one into
-- its OUT parameter, a function returns one, and a cursor variable is
-- assigned to another of another REF CURSOR type. Both name the same
-- cursor: closed through one, the other reads as not open and fetches no
-- row.
CREATE OR REPLACE PROCEDURE pc_getc(k IN INTEGER, c OUT SYS_REFCURSOR) AS
BEGIN
  OPEN c FOR SELECT a, b FROM pc_t WHERE a > k ORDER BY a;
END;
/
CREATE OR REPLACE FUNCTION pc_fc(k INTEGER) RETURN SYS_REFCURSOR AS
  c SYS_REFCURSOR;
BEGIN
  OPEN c FOR SELECT a FROM pc_t WHERE a <= k ORDER BY a;
  RETURN c;
END;
/
DELETE FROM pc_log;
DECLARE
  TYPE rc IS REF CURSOR;
  c1 SYS_REFCURSOR; c2 rc; x INTEGER; y CHAR(10); s INTEGER := 0; o INTEGER := 0;
BEGIN
  pc_getc(3, c1);
  FETCH c1 INTO x, y;
  INSERT INTO pc_log VALUES (x, 'out param');
  c2 := pc_fc(2);
  LOOP FETCH c2 INTO x; EXIT WHEN c2%NOTFOUND; s := s + x; END LOOP;
  INSERT INTO pc_log VALUES (s, 'function result');
  c2 := c1;
  FETCH c2 INTO x, y;
  INSERT INTO pc_log VALUES (x, 'assigned');
  CLOSE c1;
  IF NOT c2%ISOPEN THEN o := 1; END IF;
  x := 0;
  FETCH c2 INTO x, y;
  INSERT INTO pc_log VALUES (o, 'closed through the other');
  INSERT INTO pc_log VALUES (x, 'no row after the close');
END;
/
SELECT n, msg FROM pc_log ORDER BY msg;
-- rows
-- > 5 | assigned
-- > 1 | closed through the other
-- > 3 | function result
-- > NULL | no row after the close
-- > 4 | out param
-- A client's EXECUTE: a cursor output parameter's rows follow the
-- parameters as a result set, a function's cursor comes as its rows, and
-- the connection goes on in step.
EXECUTE pc_getc(3, ?);
-- rows
-- > 4 | four
-- > 5 | five
-- out 0: CURSOR
EXECUTE pc_fc(2);
-- rows
-- > 1
-- > 2
-- The values a cursor's query reads are taken when it opens: a function's
-- parameter in the select list, a procedure's local variable changed after
-- the OPEN, still hold when the rows go out after the call's frame is gone.
CREATE OR REPLACE FUNCTION pc_fv(n IN INTEGER) RETURN SYS_REFCURSOR AS
  c SYS_REFCURSOR;
BEGIN
  OPEN c FOR SELECT n AS v FROM DUAL;
  RETURN c;
END;
/
CREATE OR REPLACE PROCEDURE pc_pv(n IN INTEGER, pv OUT SYS_REFCURSOR) AS
  m INTEGER := n * 10;
BEGIN
  OPEN pv FOR SELECT n, m, a FROM pc_t WHERE a >= n ORDER BY a;
  m := 0;
END;
/
EXECUTE pc_fv(7);
-- rows
-- > 7
EXECUTE pc_pv(4, ?);
-- rows
-- > 4 | 40 | 4
-- > 4 | 40 | 5
-- out 0: CURSOR
-- A "?" given to the function's IN parameter goes back as an output
-- parameter after the cursor's rows.
EXECUTE pc_fv(?);
-- rows
-- > NULL
-- out 0: NULL
SELECT COUNT(*) FROM pc_t;
-- rows
-- > 5
-- A session that asked for cursor names gets the name, and the cursor
-- stays open for FETCH by name, its plan and its values with it.
SET RETURN_REFCUR_ID TO TRUE;
EXECUTE pc_getc(4, ?);
-- out 0: C
EXECUTE pc_pv(4, ?);
-- out 0: PV
FETCH 0 FROM PV;
-- rows
-- > 4 | 40 | 4
-- > 4 | 40 | 5
CLOSE PV;
-- C (over a > 4) is still open; a newer C over a > 2 hides it: FETCH and
-- CLOSE by the name take the newest, then the older one comes back.
EXECUTE pc_getc(2, ?);
-- out 0: C
FETCH 0 FROM C;
-- rows
-- > 3 | three
-- > 4 | four
-- > 5 | five
CLOSE C;
FETCH 0 FROM C;
-- rows
-- > 5 | five
CLOSE C;
SET RETURN_REFCUR_ID TO FALSE;
-- Cursors a block leaves open, copies and all, end with its request:
-- none stays with the session.
DECLARE c SYS_REFCURSOR; d SYS_REFCURSOR; BEGIN FOR i IN 1..20 LOOP OPEN c FOR SELECT a FROM pc_t; d := c; c := NULL; END LOOP; END;
SELECT MAX(CURSOR_NUM) FROM SYS_SESSIONS;
-- rows
-- > 0
-- EXECUTE IMMEDIATE with bound values, and with INTO.
DECLARE k INTEGER := 3; BEGIN EXECUTE IMMEDIATE 'UPDATE pc_t SET b = :1 WHERE a = :2' USING 'upd', k; END;
SELECT a, b FROM pc_t WHERE b = 'upd';
-- rows
-- > 3 | upd
DECLARE v CHAR(10); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT b, a FROM pc_t WHERE a = :1' USING 2 INTO v, n; INSERT INTO pc_log VALUES (n, v); END;
SELECT n, msg FROM pc_log WHERE msg = 'two';
-- rows
-- > 2 | two
-- No row leaves the target as it was and raises nothing.
DECLARE v INTEGER := 7; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM pc_t WHERE 1 = 0' INTO v; INSERT INTO pc_log VALUES (v, 'dyn no row'); END;
SELECT n FROM pc_log WHERE msg = 'dyn no row';
-- rows
-- > 7
-- FORALL over an index range, static and dynamic.
CREATE TABLE pc_f (i INTEGER, v INTEGER);
DECLARE n INTEGER := 4; BEGIN FORALL i IN 1..n INSERT INTO pc_f VALUES (i, i * 10); END;
BEGIN FORALL i IN 1..0 INSERT INTO pc_f VALUES (i, 0); END;
DECLARE k INTEGER := 100; BEGIN FORALL i IN 1..2 EXECUTE IMMEDIATE 'INSERT INTO pc_f VALUES (:1, :2)' USING i + k, i; END;
SELECT i, v FROM pc_f ORDER BY i;
-- rows
-- > 1 | 10
-- > 2 | 20
-- > 3 | 30
-- > 4 | 40
-- > 101 | 1
-- > 102 | 2
-- Mistakes: a FETCH from a closed cursor delivers nothing and leaves the
-- targets NULL; its attributes then fail as the cursor is not open.
DELETE FROM pc_log;
DECLARE CURSOR c IS SELECT a FROM pc_t; x INTEGER := 1; BEGIN OPEN c; CLOSE c; FETCH c INTO x; INSERT INTO pc_log VALUES (x, 'closed'); END;
SELECT n, msg FROM pc_log;
-- rows
-- > NULL | closed
DECLARE CURSOR c IS SELECT a FROM pc_t; x INTEGER; BEGIN OPEN c; CLOSE c; FETCH c INTO x; IF c%NOTFOUND THEN NULL; END IF; END;
-- error 19012
-- More targets than the dynamic query's columns fail at run time; more
-- columns than the INTO targets of EXECUTE IMMEDIATE fail before it runs,
-- past the block's handlers.
DECLARE TYPE rc IS REF CURSOR; r rc; x INTEGER; y INTEGER; BEGIN OPEN r FOR 'SELECT a FROM pc_t'; FETCH r INTO x, y; END;
-- error 16020
DECLARE x INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT a, b FROM pc_t WHERE a = 1' INTO x; END;
-- error 10102
DECLARE x INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT a, b FROM pc_t WHERE a = 1' INTO x; EXCEPTION WHEN OTHERS THEN NULL; END;
-- error 10102
-- A fetched text that is no number, into an INTEGER target.
DECLARE x INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT b FROM pc_t WHERE a = 1' INTO x; END;
-- error 17003
DECLARE TYPE rc IS REF CURSOR; r rc; x INTEGER; BEGIN OPEN r FOR 'SELECT b FROM pc_t WHERE a = 1'; FETCH r INTO x; END;
-- error 17003
-- A dynamic text with a syntax error, and one naming a missing table.
BEGIN EXECUTE IMMEDIATE 'UPDATE pc_t SET'; END;
-- error 19132
BEGIN EXECUTE IMMEDIATE 'DELETE FROM pc_missing'; END;
-- error 5021
-- The session goes on.
SELECT 1;
-- rows
-- > 1
-- A statement that fails partway is undone whole before a handler takes its
-- error: the rows it changed before the failing row go, while the block's
-- earlier statements and the handler's own stay and commit with the block.
-- Also in nested blocks and after a re-raise, around a savepoint, in a
-- FORALL run, a trigger body, an autonomous function called from a query
-- and a second-dialect TRY ... CATCH.
CREATE TABLE pu_t (a INTEGER PRIMARY KEY, b INTEGER);
CREATE TABLE pu_u (a INTEGER, b INTEGER CHECK (b < 100));
CREATE TABLE pu_src (a INTEGER);
CREATE TABLE pu_log (step INTEGER, note VARCHAR(20));
BEGIN
  INSERT INTO pu_src VALUES (1); INSERT INTO pu_src VALUES (2); INSERT INTO pu_src VALUES (10);
  INSERT INTO pu_u VALUES (1, 10); INSERT INTO pu_u VALUES (2, 20); INSERT INTO pu_u VALUES (3, 60);
  INSERT INTO pu_t VALUES (210, 0); INSERT INTO pu_t VALUES (310, 0); INSERT INTO pu_t VALUES (410, 0);
END;
/
BEGIN
  INSERT INTO pu_t VALUES (10, 60);
  INSERT INTO pu_t SELECT a, a FROM pu_src ORDER BY a;
EXCEPTION WHEN OTHERS THEN
  INSERT INTO pu_log VALUES (1, 'duplicate');
END;
/
BEGIN
  BEGIN
    UPDATE pu_u SET b = b + 50;
  EXCEPTION WHEN OTHERS THEN
    INSERT INTO pu_log VALUES (2, 'inner');
    RAISE;
  END;
EXCEPTION WHEN OTHERS THEN
  INSERT INTO pu_log VALUES (3, 'outer');
END;
/
BEGIN
  INSERT INTO pu_log VALUES (4, 'kept');
  SAVEPOINT pu_sp;
  INSERT INTO pu_log VALUES (5, 'rolled back');
  BEGIN
    INSERT INTO pu_t SELECT a + 100, 0 FROM pu_src UNION ALL SELECT 101, 0 FROM DUAL;
  EXCEPTION WHEN OTHERS THEN
    INSERT INTO pu_log VALUES (6, 'rolled back');
  END;
  ROLLBACK TO pu_sp;
  INSERT INTO pu_log VALUES (7, 'after');
END;
/
DECLARE
  TYPE nums IS TABLE OF INTEGER;
  d nums := nums(5, 50, 1);
BEGIN
  FORALL i IN 1 .. 3 UPDATE pu_u SET b = b + d(i);
EXCEPTION WHEN OTHERS THEN
  INSERT INTO pu_log VALUES (8, 'forall');
END;
/
CREATE TABLE pu_trig (a INTEGER);
CREATE TRIGGER pu_copy AFTER INSERT ON pu_trig FOR EACH ROW
BEGIN
  INSERT INTO pu_t SELECT a + :NEW.a, 0 FROM pu_src ORDER BY a;
EXCEPTION WHEN OTHERS THEN
  INSERT INTO pu_log VALUES (9, 'trigger');
END;
/
INSERT INTO pu_trig VALUES (200);
-- count 1
CREATE FUNCTION pu_fn(k INTEGER) RETURN INTEGER AS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  INSERT INTO pu_t SELECT a + k, 0 FROM pu_src ORDER BY a;
  RETURN 0;
EXCEPTION WHEN OTHERS THEN
  INSERT INTO pu_log VALUES (10, 'function');
  RETURN 1;
END;
/
SELECT pu_fn(300) FROM DUAL;
-- rows
-- > 1
-- session 2 tsql
BEGIN TRY
  INSERT INTO pu_t SELECT a + 400, 0 FROM pu_src ORDER BY a
END TRY
BEGIN CATCH
  INSERT INTO pu_log VALUES (11, 'catch')
END CATCH
/
-- session 1
SELECT a, b FROM pu_t ORDER BY a;
-- rows
-- > 10 | 60
-- > 210 | 0
-- > 310 | 0
-- > 410 | 0
SELECT a, b FROM pu_u ORDER BY a;
-- rows
-- > 1 | 15
-- > 2 | 25
-- > 3 | 65
SELECT step, note FROM pu_log ORDER BY step;
-- rows
-- > 1 | duplicate
-- > 2 | inner
-- > 3 | outer
-- > 4 | kept
-- > 7 | after
-- > 8 | forall
-- > 9 | trigger
-- > 10 | function
-- > 11 | catch
-- UPDATE and DELETE ... WHERE CURRENT OF a cursor of procedural code change
-- the row the cursor's last FETCH gave, in its table, also through an ORDER
-- BY and over a join; before the first FETCH and after the last they
-- change nothing (count 0). A cursor without FOR UPDATE locates no row, a
-- closed one is refused, a name that is no cursor does not compile, and a
-- client's own statement keeps the refusal.
CREATE TABLE wc_t (id INT PRIMARY KEY, v INT, s VARCHAR(10));
INSERT INTO wc_t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'), (4, 40, 'd');
-- count 4
CREATE TABLE wc_log (step INT, n INT);
DECLARE
  CURSOR c IS SELECT id, v FROM wc_t WHERE id < 4 ORDER BY id DESC FOR UPDATE;
  r c%ROWTYPE;
  n INT;
BEGIN
  OPEN c;
  UPDATE wc_t SET v = -1 WHERE CURRENT OF c;
  n := SQL%ROWCOUNT; INSERT INTO wc_log VALUES (1, n);
  FETCH c INTO r;
  UPDATE wc_t SET v = v + 100, s = 'x' || s WHERE CURRENT OF c;
  n := SQL%ROWCOUNT; INSERT INTO wc_log VALUES (2, n);
  FETCH c INTO r;
  DELETE FROM wc_t WHERE CURRENT OF c;
  n := SQL%ROWCOUNT; INSERT INTO wc_log VALUES (3, n);
  FETCH c INTO r;
  FETCH c INTO r;
  UPDATE wc_t SET v = -2 WHERE CURRENT OF c;
  n := SQL%ROWCOUNT; INSERT INTO wc_log VALUES (4, n);
  CLOSE c;
  -- A loop over the cursor changes each row it passes.
  FOR x IN c LOOP
    UPDATE wc_t SET s = s || '!' WHERE CURRENT OF c;
  END LOOP;
END;
/
SELECT id, v, s FROM wc_t ORDER BY id;
-- rows
-- > 1 | 10 | a!
-- > 3 | 130 | xc!
-- > 4 | 40 | d
SELECT step, n FROM wc_log ORDER BY step;
-- rows
-- > 1 | 0
-- > 2 | 1
-- > 3 | 1
-- > 4 | 0
DECLARE
  CURSOR c IS SELECT a.id, b.n FROM wc_t a, wc_log b WHERE b.step = a.id ORDER BY a.id FOR UPDATE;
  r c%ROWTYPE;
BEGIN
  OPEN c;
  FETCH c INTO r;
  UPDATE wc_log SET n = 9 WHERE CURRENT OF c;
  DELETE FROM wc_t WHERE CURRENT OF c;
END;
/
SELECT id FROM wc_t ORDER BY id;
-- rows
-- > 3
-- > 4
SELECT step, n FROM wc_log ORDER BY step;
-- rows
-- > 1 | 9
-- > 2 | 1
-- > 3 | 1
-- > 4 | 0
DECLARE
  CURSOR c IS SELECT id FROM wc_t;
  i INT;
BEGIN
  OPEN c;
  FETCH c INTO i;
  UPDATE wc_t SET v = 0 WHERE CURRENT OF c;
END;
/
-- error 19199
DECLARE
  CURSOR c IS SELECT id FROM wc_t FOR UPDATE;
BEGIN
  DELETE FROM wc_t WHERE CURRENT OF c;
END;
/
-- error 19012
DECLARE
  i INT;
BEGIN
  DELETE FROM wc_t WHERE CURRENT OF i;
END;
/
-- error 19212
DECLARE wc_k CURSOR FOR SELECT id FROM wc_t FOR UPDATE;
-- rows
OPEN wc_k;
FETCH 1 FROM wc_k;
-- rows
-- > 3
UPDATE wc_t SET v = 0 WHERE CURRENT OF wc_k;
-- error 19067
CLOSE wc_k;
-- session 3 tsql
DECLARE @id INT, @v INT
DECLARE c CURSOR FOR SELECT id, v FROM wc_t ORDER BY id FOR UPDATE
OPEN c
FETCH c INTO @id, @v
UPDATE wc_t SET v = v + 1000 WHERE CURRENT OF c
FETCH c INTO @id, @v
DELETE FROM wc_t WHERE CURRENT OF c
CLOSE c
/
-- session 1
SELECT id, v FROM wc_t ORDER BY id;
-- rows
-- > 3 | 1130
DROP TABLE wc_t;
DROP TABLE wc_log;
