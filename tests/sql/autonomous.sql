-- Routines declared autonomous: their work commits or rolls back on its own,
-- and whatever ends it (ROLLBACK, a failed DDL statement, an error they do
-- not handle) leaves the caller's transaction going on with its own rows.
CREATE TABLE au (id INTEGER, who VARCHAR(20));
CREATE OR REPLACE PROCEDURE au_rollback IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  INSERT INTO au VALUES (2, 'autonomous');
  ROLLBACK;
END;
/
CREATE OR REPLACE PROCEDURE au_bad_ddl IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE au (x INTEGER)';
EXCEPTION WHEN OTHERS THEN
  INSERT INTO au VALUES (3, 'autonomous');
  ROLLBACK;
END;
/
CREATE OR REPLACE PROCEDURE au_fail IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  INSERT INTO au VALUES (6, 'autonomous');
  RAISE_APPLICATION_ERROR(-20001, 'boom');
END;
/
CREATE OR REPLACE PROCEDURE au_caller IS
BEGIN
  INSERT INTO au VALUES (5, 'caller');
  BEGIN
    au_fail();
  EXCEPTION WHEN OTHERS THEN NULL;
  END;
  INSERT INTO au VALUES (7, 'caller');
END;
/
CREATE OR REPLACE PROCEDURE au_commit IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  INSERT INTO au VALUES (8, 'autonomous');
  COMMIT;
END;
/
SET AUTO_COMMIT TO OFF;
INSERT INTO au VALUES (1, 'caller');
CALL au_rollback();
INSERT INTO au VALUES (4, 'caller');
CALL au_bad_ddl();
COMMIT;
SELECT id, who FROM au ORDER BY id;
-- rows
-- > 1 | caller
-- > 4 | caller

-- An error the routine lets out undoes its row, reaches the caller's
-- handler, and the caller's transaction is still its own to roll back.
CALL au_caller();
ROLLBACK;
SELECT COUNT(*) FROM au;
-- rows
-- > 2
CALL au_caller();
INSERT INTO au VALUES (10, 'caller');
CALL au_fail();
-- error -20001
COMMIT;
SELECT id, who FROM au ORDER BY id;
-- rows
-- > 1 | caller
-- > 4 | caller
-- > 5 | caller
-- > 7 | caller
-- > 10 | caller

-- A routine that commits keeps its row though the caller rolls back.
INSERT INTO au VALUES (9, 'caller');
CALL au_commit();
ROLLBACK;
SELECT id FROM au WHERE id > 7 ORDER BY id;
-- rows
-- > 8
-- > 10

-- A row the caller's transaction changed and holds cannot be changed by the
-- routine (it would wait for its own caller): a deadlock error ends the
-- routine, whose commit the caller's rollback could otherwise undo; rows
-- the caller does not hold it changes and keeps.
CREATE TABLE au_row (id INTEGER PRIMARY KEY, v INTEGER);
INSERT INTO au_row VALUES (1, 0), (2, 0);
COMMIT;
CREATE OR REPLACE PROCEDURE au_set(k INTEGER) IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  UPDATE au_row SET v = 9 WHERE id = k OR k IS NULL;
  COMMIT;
END;
/
UPDATE au_row SET v = 3 WHERE id = 1;
CALL au_set(NULL);
-- error 14001
CALL au_set(1);
-- error 14001
CALL au_set(2);
ROLLBACK;
SELECT id, v FROM au_row ORDER BY id;
-- rows
-- > 1 | 0
-- > 2 | 9

-- The same for every kind of row: an index-organised table's row, a row
-- with large objects, a unique key the caller added and a parent row the
-- caller added. The caller can handle the error and go on; its rollback
-- leaves none of its changes, and the routine committed none on those rows.
CREATE TABLE au_iot (id INTEGER PRIMARY KEY, v INTEGER) ORGANIZATION INDEX;
CREATE TABLE au_lob (id INTEGER PRIMARY KEY, c CLOB, b BLOB);
CREATE TABLE au_parent (id INTEGER PRIMARY KEY);
CREATE TABLE au_child (id INTEGER, pid INTEGER REFERENCES au_parent (id));
CREATE TABLE au_seen (what VARCHAR(10));
INSERT INTO au_iot VALUES (1, 0), (2, 0);
INSERT INTO au_lob VALUES (1, 'one', NULL), (2, RPAD('two', 3000, '.'), NULL);
COMMIT;
CREATE OR REPLACE PROCEDURE au_change(what VARCHAR, k INTEGER) IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  IF what = 'iot' THEN
    UPDATE au_iot SET v = 9 WHERE id = k;
  ELSIF what = 'lob' THEN
    UPDATE au_lob SET c = RPAD('routine', 2000, '?') WHERE id = k;
  ELSIF what = 'key' THEN
    INSERT INTO au_row VALUES (k, 9);
  ELSE
    INSERT INTO au_child VALUES (k, k);
  END IF;
  COMMIT;
END;
/
CREATE OR REPLACE PROCEDURE au_try(what VARCHAR, k INTEGER) IS
BEGIN
  au_change(what, k);
EXCEPTION WHEN OTHERS THEN
  INSERT INTO au_seen VALUES (what);
END;
/
UPDATE au_iot SET v = 3 WHERE id = 1;
UPDATE au_lob SET c = 'caller' WHERE id = 1;
UPDATE au_lob SET c = RPAD('caller', 3000, '!') WHERE id = 2;
INSERT INTO au_row VALUES (5, 3);
INSERT INTO au_parent VALUES (7);
CALL au_change('iot', 1);
-- error 14001
CALL au_change('lob', 1);
-- error 14001
CALL au_change('lob', 2);
-- error 14001
CALL au_change('key', 5);
-- error 14001
CALL au_change('child', 7);
-- error 14001
CALL au_change('iot', 2);
CALL au_try('iot', 1);
CALL au_try('lob', 2);
SELECT what FROM au_seen ORDER BY what;
-- rows
-- > iot
-- > lob
SELECT id, v FROM au_iot ORDER BY id;
-- rows
-- > 1 | 3
-- > 2 | 9
ROLLBACK;
SELECT id, v FROM au_iot ORDER BY id;
-- rows
-- > 1 | 0
-- > 2 | 9
SELECT id, SUBSTR(c, 1, 3), LENGTH(c) FROM au_lob ORDER BY id;
-- rows
-- > 1 | one | 3
-- > 2 | two | 3000
SELECT id, v FROM au_row ORDER BY id;
-- rows
-- > 1 | 0
-- > 2 | 9
SELECT COUNT(*) FROM au_child;
-- rows
-- > 0

-- A row the caller read keeps the large object of its own version: a
-- routine that changes the row and its object and commits before the
-- caller reads the object leaves the caller the object it read with the
-- row; one that changes the row alone leaves the object as it stands.
CREATE TABLE au_ver (id INTEGER, n INTEGER, c CLOB);
INSERT INTO au_ver VALUES (1, 1, RPAD('a', 3000, 'a'));
COMMIT;
CREATE OR REPLACE PROCEDURE au_ver_next(lob_too INTEGER) IS
PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  IF lob_too = 1 THEN
    UPDATE au_ver SET n = n + 1, c = RPAD('b', 2000, 'b') WHERE id = 1;
  ELSE
    UPDATE au_ver SET n = n + 1 WHERE id = 1;
  END IF;
  COMMIT;
END;
/
CREATE OR REPLACE FUNCTION au_ver_read(lob_too INTEGER) RETURN VARCHAR IS
  v CLOB;
  k INTEGER;
BEGIN
  SELECT n, c INTO k, v FROM au_ver WHERE id = 1;
  au_ver_next(lob_too);
  RETURN k || ':' || SUBSTR(v, 1, 3) || ':' || LENGTH(v);
END;
/
SELECT au_ver_read(1) FROM DUAL;
-- rows
-- > 1:aaa:3000
SELECT au_ver_read(0) FROM DUAL;
-- rows
-- > 2:bbb:2000
SELECT n, SUBSTR(c, 1, 3), LENGTH(c) FROM au_ver;
-- rows
-- > 3 | bbb | 2000
