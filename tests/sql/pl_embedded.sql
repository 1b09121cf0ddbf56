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
-- The session goes on.
SELECT 1;
-- rows
-- > 1
