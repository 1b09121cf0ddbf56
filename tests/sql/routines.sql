-- Stored procedures and functions: created, replaced, forced, called with
-- positional, named and default arguments, used in SELECT and WHERE,
-- invalidated by a dropped table, and dropped.
CREATE TABLE rt_t (a INTEGER, b CHAR(10));
INSERT INTO rt_t VALUES (1, 'one'), (2, 'two'), (3, 'three');
-- count 3
CREATE TABLE rt_log (n INTEGER, msg CHAR(30));
CREATE FUNCTION rt_inc(x INTEGER) RETURN INTEGER AS
BEGIN
  RETURN x + 1;
END;
/
SELECT rt_inc(a) FROM rt_t ORDER BY a;
-- rows
-- > 2
-- > 3
-- > 4
SELECT a FROM rt_t WHERE rt_inc(a) > 2 ORDER BY a;
-- rows
-- > 2
-- > 3
SELECT SUM(rt_inc(a)) FROM rt_t;
-- rows
-- > 9
-- Again without OR REPLACE: the name is taken.
CREATE FUNCTION rt_inc(x INTEGER) RETURN INTEGER AS
BEGIN
  RETURN x + 2;
END;
/
-- error 9016
-- OR REPLACE keeps the id and takes the new body.
CREATE OR REPLACE FUNCTION rt_inc(x INTEGER) RETURN INTEGER AS
BEGIN
  RETURN x + 10;
END;
/
SELECT rt_inc(a) FROM rt_t WHERE a = 1;
-- rows
-- > 11
SELECT COUNT(*) FROM SYS_PROCEDURES WHERE PROC_NAME = 'RT_INC' AND LANGUAGE = 'PLSQL' AND VALID = TRUE;
-- rows
-- > 1
-- A routine named like a table: refused, whatever OR REPLACE says.
CREATE OR REPLACE FUNCTION rt_t(x INTEGER) RETURN INTEGER AS
BEGIN
  RETURN x;
END;
/
-- error 9016
-- Four name parts; a schema that does not exist.
CREATE PROCEDURE a.b.c.d AS
BEGIN
  NULL;
END;
/
-- error 5043
CREATE PROCEDURE nosuch_schema.p AS
BEGIN
  NULL;
END;
/
-- error 4002
-- A body that does not compile is refused; with FORCE it is stored and
-- fails when it is used.
CREATE PROCEDURE rt_bad AS
BEGIN
  nosuch := 1;
END;
/
-- error 19212
CREATE FORCE PROCEDURE rt_bad AS
BEGIN
  nosuch := 1;
END;
/
EXECUTE rt_bad;
-- error 8013
-- Procedures: positional, named and default arguments.
CREATE PROCEDURE rt_put(k IN INTEGER, m IN CHAR DEFAULT 'default') AS
BEGIN
  INSERT INTO rt_log VALUES (k, m);
END;
/
EXECUTE rt_put(1, 'positional');
EXECUTE rt_put(2);
EXECUTE rt_put(m => 'named', k => 3);
SELECT n, msg FROM rt_log ORDER BY n;
-- rows
-- > 1 | positional
-- > 2 | default
-- > 3 | named
-- OUT and IN OUT arguments bound to "?" come back; a function's value is a
-- result of one column.
CREATE PROCEDURE rt_out(a IN INTEGER, b OUT INTEGER, c IN OUT CHAR) AS
BEGIN
  b := a + 1;
  c := c || '!';
END;
/
EXECUTE rt_out(6, ?, 'hi');
-- out 0: 7
EXECUTE rt_out(a => 1, b => ?, c => ?);
-- out 0: 2
-- out 1: !
EXECUTE rt_inc(5);
-- rows
-- > 15
-- Wrong calls: too few, too many, a missing named argument, an
-- incompatible type, an unknown routine.
CREATE PROCEDURE rt_two(a IN INTEGER, b IN INTEGER) AS
BEGIN
  NULL;
END;
/
EXECUTE rt_two(1);
-- error 10019
EXECUTE rt_two(1, 2, 3);
-- error 10019
EXECUTE rt_two(a => 1);
-- error 9031
EXECUTE rt_two(1, DATE '2020-01-01');
-- error 10015
EXECUTE rt_nosuch(1);
-- error 10012
-- A name no parameter has is refused, not dropped while a default stands
-- in, by EXECUTE and by a call in a query.
EXECUTE rt_put(k => 4, msg => 'typo');
-- error 10082
SELECT rt_inc(x => 1, y => 2) FROM DUAL;
-- error 10082
-- So is a name written twice: one of its values would be dropped.
EXECUTE rt_put(k => 4, k => 5);
-- error 10082
SELECT rt_inc(x => 1, x => 2) FROM DUAL;
-- error 10082
SELECT COUNT(*) FROM rt_log WHERE n = 4;
-- rows
-- > 0
-- An error inside the procedure undoes what it did.
CREATE PROCEDURE rt_fail AS
  z INTEGER := 0;
BEGIN
  INSERT INTO rt_log VALUES (9, 'undone');
  z := 1 / z;
END;
/
EXECUTE rt_fail;
-- error 19005
SELECT COUNT(*) FROM rt_log WHERE n = 9;
-- rows
-- > 0
-- A function that changes data may not run in a SELECT.
CREATE FUNCTION rt_writes(x INTEGER) RETURN INTEGER AS
BEGIN
  INSERT INTO rt_log VALUES (x, 'written');
  RETURN x;
END;
/
SELECT rt_writes(a) FROM rt_t;
-- error 14021
CREATE FUNCTION rt_writes_dyn(x INTEGER) RETURN INTEGER AS
BEGIN
  EXECUTE IMMEDIATE 'DELETE FROM rt_log';
  RETURN x;
END;
/
SELECT rt_writes_dyn(a) FROM rt_t;
-- error 14021
SELECT COUNT(*) FROM rt_log WHERE n = 1;
-- rows
-- > 1
-- Functions call functions; a block calls both kinds.
CREATE FUNCTION rt_twice(x INTEGER) RETURN INTEGER AS
BEGIN
  RETURN rt_inc(rt_inc(x));
END;
/
SELECT rt_twice(1);
-- rows
-- > 21
DECLARE v INTEGER; BEGIN v := rt_twice(2); rt_put(v, 'from block'); END;
SELECT msg FROM rt_log WHERE n = 22;
-- rows
-- > from block
-- A function that reads a table: the table is not dropped without
-- CASCADE; dropped with it, the function is unusable; creating the table
-- again makes it work again, and it depends on the new table.
CREATE TABLE rt_src (v INTEGER);
INSERT INTO rt_src VALUES (5);
CREATE FUNCTION rt_read RETURN INTEGER AS
  r INTEGER;
BEGIN
  SELECT MAX(v) INTO r FROM rt_src;
  RETURN r;
END;
/
SELECT rt_read();
-- rows
-- > 5
DROP TABLE rt_src;
-- error 5025
DROP TABLE rt_src CASCADE;
SELECT rt_read();
-- error 10093
CREATE TABLE rt_src (v INTEGER);
INSERT INTO rt_src VALUES (7);
SELECT rt_read();
-- rows
-- > 7
DROP TABLE rt_src;
-- error 5025
DROP TABLE rt_src CASCADE;
SELECT rt_read();
-- error 10093
-- A function whose SQL calls itself is usable once created and once
-- replaced; recursion past the call depth limit is refused (19007).
CREATE FUNCTION rt_rec(n INT) RETURN INT AS r INT; BEGIN IF n <= 0 THEN RETURN 0; END IF; SELECT rt_rec(n - 1) + 1 INTO r; RETURN r; END;
SELECT rt_rec(3);
-- rows
-- > 3
CREATE OR REPLACE FUNCTION rt_rec(n INT) RETURN INT AS r INT; BEGIN IF n <= 0 THEN RETURN 0; END IF; SELECT rt_rec(n - 1) + 2 INTO r; RETURN r; END;
SELECT rt_rec(3);
-- rows
-- > 6
SELECT rt_rec(100000);
-- error 19007
-- The same through a scalar sub-query of an expression (a default, a
-- condition, a RETURN): it is planned when it runs. Recursion too deep for
-- the value stack is refused (19006) before the call depth limit.
CREATE FUNCTION rt_sub(n INT) RETURN INT AS
  below INT := CASE WHEN n > 0 THEN (SELECT rt_sub(n - 1) FROM DUAL) END;
BEGIN
  IF n <= 0 OR NOT EXISTS (SELECT 1 FROM DUAL WHERE rt_sub(0) = 0) THEN RETURN 0; END IF;
  RETURN n + (SELECT rt_sub(n - 1) FROM DUAL) * 2 - below;
END;
/
SELECT rt_sub(3);
-- rows
-- > 6
CREATE OR REPLACE FUNCTION rt_sub(n INT) RETURN INT AS BEGIN IF n <= 0 THEN RETURN 0; END IF; RETURN n + (SELECT rt_sub(n - 1) FROM DUAL); END;
SELECT rt_sub(100), rt_sub(0) FROM DUAL;
-- rows
-- > 5050 | 0
SELECT rt_sub(100000);
-- error 19006
DROP FUNCTION rt_sub;
-- Routines survive a restart.
-- restart
SELECT rt_inc(1);
-- rows
-- > 11
SELECT rt_rec(4);
-- rows
-- > 8
DROP FUNCTION rt_rec;
EXECUTE rt_put(40, 'after restart');
SELECT msg FROM rt_log WHERE n = 40;
-- rows
-- > after restart
-- EXECUTE IMMEDIATE: NULL does nothing, a failing text fails.
EXECUTE IMMEDIATE NULL;
EXECUTE IMMEDIATE 'INSERT INTO rt_log VALUES (50, ''immediate'')';
SELECT msg FROM rt_log WHERE n = 50;
-- rows
-- > immediate
EXECUTE IMMEDIATE 'INSERT INTO rt_nosuch VALUES (1)';
-- error 5021
-- Several statements of one request with a block among them run as one
-- block: all of them, or none when one fails.
INSERT INTO rt_log VALUES (60, 'multi'); BEGIN INSERT INTO rt_log VALUES (61, 'multi'); END;
INSERT INTO rt_log VALUES (62, 'multi'); BEGIN INSERT INTO rt_nosuch VALUES (1); END;
-- error 19212
SELECT n FROM rt_log WHERE msg = 'multi' ORDER BY n;
-- rows
-- > 60
-- > 61
-- DROP PROCEDURE and DROP FUNCTION; a dropped routine is gone.
DROP PROCEDURE rt_put;
EXECUTE rt_put(1);
-- error 10012
DROP FUNCTION rt_twice;
SELECT rt_twice(1);
-- error 10049
DROP FUNCTION rt_twice;
-- error 10012
-- A routine another transaction is running cannot be replaced until that
-- transaction ends: the replace waits, then gives up with the lock time-out.
CREATE OR REPLACE PROCEDURE rt_busy(n INT) IS
BEGIN
  SEND_MSG('old ' || n);
END;
/
-- session 2
SET AUTO_COMMIT TO OFF;
EXECUTE rt_busy(1);
-- message old 1
-- session 1
CREATE OR REPLACE PROCEDURE rt_busy(n INT) IS BEGIN SEND_MSG('new ' || n); END;
-- error 14012
-- session 2
ROLLBACK;
-- session 1
CREATE OR REPLACE PROCEDURE rt_busy(n INT) IS BEGIN SEND_MSG('new ' || n); END;
EXECUTE rt_busy(2);
-- message new 2
