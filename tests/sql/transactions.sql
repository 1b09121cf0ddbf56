-- requires: create select
CREATE TABLE acc (id INT PRIMARY KEY, bal INT);
-- requires: insert update delete savepoint
INSERT INTO acc VALUES (1, 100), (2, 50);
SET AUTO_COMMIT TO OFF;
UPDATE acc SET bal = bal - 30 WHERE id = 1;
-- count 1
ROLLBACK;
SELECT bal FROM acc WHERE id = 1;
-- rows
-- > 100
UPDATE acc SET bal = bal - 30 WHERE id = 1;
SAVEPOINT sp1;
UPDATE acc SET bal = bal + 30 WHERE id = 2;
ROLLBACK TO SAVEPOINT sp1;
COMMIT;
SELECT id, bal FROM acc ORDER BY id;
-- rows
-- > 1 | 70
-- > 2 | 50

-- Uncommitted changes stay invisible to another session.
INSERT INTO acc VALUES (3, 1);
-- session 2
SELECT COUNT(*) FROM acc;
-- rows
-- > 2
-- session 1
COMMIT;
-- session 2
SELECT COUNT(*) FROM acc;
-- rows
-- > 3
-- session 1
DELETE FROM acc WHERE id = 3;
-- count 1
ROLLBACK;

-- Committed data survives a clean restart.
-- restart
SELECT id, bal FROM acc ORDER BY id;
-- rows
-- > 1 | 70
-- > 2 | 50
-- > 3 | 1

-- A row update blocked by another transaction fails with the lock time-out
-- once the session's LOCK_TIMEOUT (milliseconds) has passed.
-- session 2
SET AUTO_COMMIT TO OFF;
UPDATE acc SET bal = 0 WHERE id = 2;
-- count 1
-- session 1
SET LOCK_TIMEOUT TO 300;
UPDATE acc SET bal = 1 WHERE id = 2;
-- error 14011
-- session 2
ROLLBACK;
-- session 1
UPDATE acc SET bal = 51 WHERE id = 2;
-- count 1
SELECT bal FROM acc WHERE id = 2;
-- rows
-- > 51

-- With auto commit off a failing statement is undone whole, the dynamic
-- statements run inside it included (a query among them), and the
-- transaction goes on; the client gets the outer statement's own count.
-- A failed dynamic statement that a handler catches is undone back to its
-- own start, and the statement around it goes on.
ROLLBACK;
SET AUTO_COMMIT TO OFF;
CREATE TABLE dyn_t (id INT PRIMARY KEY);
CREATE TABLE dyn_log (id INT);
CREATE TRIGGER dyn_t_log AFTER INSERT ON dyn_t FOR EACH ROW
BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO dyn_log VALUES (' || :NEW.id || ')';
  IF :NEW.id < 0 THEN
    EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM dyn_log';
    RAISE_APPLICATION_ERROR(-20001, 'negative');
  END IF;
END;
/
CREATE PROCEDURE dyn_fill(n INT) AS
BEGIN
  FOR i IN 1 .. n LOOP
    EXECUTE IMMEDIATE 'INSERT INTO dyn_log VALUES (' || (100 + i) || ')';
  END LOOP;
  IF n > 2 THEN
    RAISE_APPLICATION_ERROR(-20002, 'too many');
  END IF;
END;
/
INSERT INTO dyn_t VALUES (1);
-- count 1
INSERT INTO dyn_t SELECT 2 FROM DUAL UNION ALL SELECT 3 FROM DUAL;
-- count 2
INSERT INTO dyn_t SELECT 4 FROM DUAL UNION ALL SELECT -5 FROM DUAL;
-- error -20001
CALL dyn_fill(3);
-- error -20002
BEGIN
  INSERT INTO dyn_log VALUES (200);
  dyn_fill(3);
END;
/
-- error -20002
SELECT (SELECT COUNT(*) FROM dyn_t), (SELECT COUNT(*) FROM dyn_log) FROM DUAL;
-- rows
-- > 3 | 3
DECLARE
  n INT;
BEGIN
  INSERT INTO dyn_log VALUES (300);
  BEGIN
    EXECUTE IMMEDIATE 'INSERT INTO dyn_t SELECT 6 FROM DUAL UNION ALL SELECT 1 FROM DUAL';
  EXCEPTION WHEN OTHERS THEN
    INSERT INTO dyn_log VALUES (301);
  END;
  EXECUTE IMMEDIATE 'UPDATE dyn_log SET id = id WHERE id >= 300';
  n := SQL%ROWCOUNT;
  INSERT INTO dyn_log VALUES (310 + n);
  dyn_fill(2);
END;
/
SELECT id FROM dyn_log ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
-- > 101
-- > 102
-- > 300
-- > 301
-- > 312
SELECT id FROM dyn_t ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
ROLLBACK;
SELECT COUNT(*) FROM dyn_log;
-- rows
-- > 0

-- A transaction begun at READ COMMITTED and then set to SERIALIZABLE reads
-- by a snapshot taken then: what committed before is seen; a change of a
-- transaction still open then, or of one begun later, is not, even once
-- committed.
SET AUTO_COMMIT TO ON;
CREATE TABLE iso_t (id INT PRIMARY KEY, v INT);
INSERT INTO iso_t VALUES (1, 10), (2, 20);
-- count 2
-- session 3
BEGIN;
UPDATE iso_t SET v = 11 WHERE id = 1;
-- count 1
-- session 2
BEGIN;
-- session 4
UPDATE iso_t SET v = 21 WHERE id = 2;
-- count 1
-- session 2
SET TRANSACTION ISOLATION LEVEL SERIALIZABLE;
SELECT id, v FROM iso_t ORDER BY id;
-- rows
-- > 1 | 10
-- > 2 | 21
-- session 3
COMMIT;
-- session 4
UPDATE iso_t SET v = 22 WHERE id = 2;
-- count 1
-- session 2
SELECT id, v FROM iso_t ORDER BY id;
-- rows
-- > 1 | 10
-- > 2 | 21
SELECT v FROM iso_t WHERE id = 1;
-- rows
-- > 10
COMMIT;
SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
SELECT id, v FROM iso_t ORDER BY id;
-- rows
-- > 1 | 11
-- > 2 | 22
-- session 1
-- FOR UPDATE OF names the table whose rows are locked: any column of it,
-- whether the query reads it or not, under its name or alias. Session 2
-- holds row 1 of fu_b; only a statement locking fu_b meets its lock.
CREATE TABLE fu_a (id INT PRIMARY KEY, note VARCHAR(10));
CREATE TABLE fu_b (id INT PRIMARY KEY, memo VARCHAR(10));
INSERT INTO fu_a VALUES (1, 'a1'), (2, 'a2');
INSERT INTO fu_b VALUES (1, 'b1'), (2, 'b2');
COMMIT;
-- session 2
SET AUTO_COMMIT TO OFF;
UPDATE fu_b SET memo = 'held' WHERE id = 1;
-- count 1
-- session 1
SET AUTO_COMMIT TO OFF;
SELECT x.id FROM fu_a x JOIN fu_b y ON x.id = y.id WHERE x.id = 1 FOR UPDATE OF y.memo NOWAIT;
-- error 14011
SELECT fu_a.id FROM fu_a, fu_b WHERE fu_a.id = fu_b.id AND fu_a.id = 1 FOR UPDATE OF memo NOWAIT;
-- error 14011
SELECT x.id FROM fu_a x JOIN fu_b y ON x.id = y.id WHERE x.id = 1 FOR UPDATE OF x.note NOWAIT;
-- rows
-- > 1
SELECT fu_b.id FROM fu_a, fu_b WHERE fu_a.id = fu_b.id AND fu_b.id = 1 FOR UPDATE OF note NOWAIT;
-- rows
-- > 1
SELECT y.id FROM fu_a x JOIN fu_b y ON x.id = y.id WHERE y.id = 2 FOR UPDATE OF y.memo NOWAIT;
-- rows
-- > 2
SELECT id FROM fu_a FOR UPDATE OF fu_a.missing;
-- error 16023
ROLLBACK;
-- session 2
ROLLBACK;
SET AUTO_COMMIT TO ON;
-- session 1
SET AUTO_COMMIT TO ON;
DROP TABLE fu_a;
DROP TABLE fu_b;
-- SELECT ... FOR UPDATE as a transaction's first statement locks the rows
-- it returns, in a join the rows of each table; others wait for them.
CREATE TABLE fl_a (id INT PRIMARY KEY, note VARCHAR(10));
CREATE TABLE fl_b (id INT PRIMARY KEY, memo VARCHAR(10));
INSERT INTO fl_a VALUES (1, 'a1'), (2, 'a2');
INSERT INTO fl_b VALUES (1, 'b1'), (2, 'b2');
SET AUTO_COMMIT TO OFF;
SELECT note FROM fl_a WHERE id = 2 FOR UPDATE;
-- rows
-- > a2
-- session 2
SET LOCK_TIMEOUT TO 300;
UPDATE fl_a SET note = 'lost' WHERE id = 2;
-- error 14011
SELECT id FROM fl_a WHERE id = 2 FOR UPDATE NOWAIT;
-- error 14011
-- session 1
COMMIT;
SELECT x.note, y.memo FROM fl_a x JOIN fl_b y ON x.id = y.id WHERE x.id = 1 FOR UPDATE;
-- rows
-- > a1 | b1
-- session 2
UPDATE fl_a SET note = 'lost' WHERE id = 1;
-- error 14011
UPDATE fl_b SET memo = 'lost' WHERE id = 1;
-- error 14011
UPDATE fl_b SET memo = 'free' WHERE id = 2;
-- count 1
-- session 1
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT x.note, y.memo FROM fl_a x JOIN fl_b y ON x.id = y.id ORDER BY x.id;
-- rows
-- > a1 | b1
-- > a2 | free
DROP TABLE fl_a;
DROP TABLE fl_b;
-- A snapshot reads through the indexes the rows that later commits deleted
-- or gave another key, as a full scan does; the deleted key is free at once.
CREATE TABLE sn_i (id INT PRIMARY KEY, k INT, v VARCHAR(10));
CREATE INDEX sn_i_k ON sn_i (k);
INSERT INTO sn_i VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c');
-- count 3
-- session 2
BEGIN;
SET TRANSACTION ISOLATION LEVEL SERIALIZABLE;
SELECT COUNT(*) FROM sn_i;
-- rows
-- > 3
-- session 1
DELETE FROM sn_i WHERE id = 1;
-- count 1
UPDATE sn_i SET k = 21 WHERE id = 2;
-- count 1
INSERT INTO sn_i VALUES (1, 11, 'new');
-- count 1
-- session 2
SELECT k, v FROM sn_i WHERE id = 1;
-- rows
-- > 10 | a
SELECT id, v FROM sn_i WHERE k = 20;
-- rows
-- > 2 | b
SELECT id, v FROM sn_i WHERE k + 0 = 20;
-- rows
-- > 2 | b
SELECT id FROM sn_i WHERE k IN (10, 11, 21);
-- rows
-- > 1
COMMIT;
SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
SELECT id, k, v FROM sn_i WHERE id = 1;
-- rows
-- > 1 | 11 | new
SELECT id FROM sn_i WHERE k = 20;
-- rows
SELECT id FROM sn_i WHERE k IN (10, 11, 21) ORDER BY id;
-- rows
-- > 1
-- > 2
-- session 1
DROP TABLE sn_i;

-- COUNT(*) of a whole table is read from the table's row count where that
-- is what the statement's snapshot holds (READ COMMITTED): the count follows
-- the transaction's own inserts and deletes, savepoints and rollbacks, and
-- leaves out what another session has not committed. At REPEATABLE READ a
-- scan counts, also for a plan made at READ COMMITTED.
CREATE TABLE cnt (id INT PRIMARY KEY, v VARCHAR(10));
INSERT INTO cnt VALUES (1, 'a'), (2, 'b'), (3, 'c');
-- count 3
SELECT COUNT(*) FROM cnt;
-- rows
-- > 3
SELECT COUNT(*) FROM cnt HAVING COUNT(*) > 3;
-- rows
SELECT COUNT(*) FROM cnt HAVING COUNT(*) = 3;
-- rows
-- > 3
BEGIN;
INSERT INTO cnt VALUES (4, 'd'), (5, 'e');
-- count 2
DELETE FROM cnt WHERE id = 1;
-- count 1
SELECT COUNT(*) AS n, COUNT(*) + 1 FROM cnt;
-- rows
-- > 4 | 5
SAVEPOINT s1;
DELETE FROM cnt WHERE id > 3;
-- count 2
SELECT COUNT(*) FROM cnt;
-- rows
-- > 2
ROLLBACK TO SAVEPOINT s1;
SELECT COUNT(*) FROM cnt;
-- rows
-- > 4
-- session 2
SELECT COUNT(*) FROM cnt;
-- rows
-- > 3
PREPARE cnt_all AS SELECT COUNT(*) FROM cnt;
-- session 1
ROLLBACK;
SELECT COUNT(*) FROM cnt;
-- rows
-- > 3
-- session 2
SET TRANSACTION ISOLATION LEVEL REPEATABLE READ;
BEGIN;
? cnt_all;
-- rows
-- > 3
-- session 1
INSERT INTO cnt VALUES (6, 'f');
-- count 1
SELECT COUNT(*) FROM cnt;
-- rows
-- > 4
-- session 2
? cnt_all;
-- rows
-- > 3
SELECT COUNT(*) FROM cnt;
-- rows
-- > 3
COMMIT;
SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
? cnt_all;
-- rows
-- > 4
DEALLOCATE cnt_all;
-- session 1
TRUNCATE TABLE cnt;
SELECT COUNT(*) FROM cnt;
-- rows
-- > 0
DROP TABLE cnt;
