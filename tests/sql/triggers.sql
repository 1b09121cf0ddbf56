-- Triggers: row and statement triggers of each event and timing, WHEN,
-- NEW and OLD, the event flags, a failing body, nesting, ENABLE/DISABLE,
-- OR REPLACE, the DDL errors by code, and triggers across a restart and a
-- DROP TABLE.
-- requires: create drop select insert update delete
CREATE TABLE tg_t (id INT, c VARCHAR(20), x INT);
CREATE TABLE tg_audit (ev VARCHAR(10), old_x INT, new_x INT, note VARCHAR(20));
-- BEFORE INSERT changes the stored row.
CREATE TRIGGER tg_upper BEFORE INSERT ON tg_t FOR EACH ROW
BEGIN
  :NEW.c := UPPER(:NEW.c);
END;
/
INSERT INTO tg_t VALUES (1, 'abc', 10);
-- count 1
SELECT id, c, x FROM tg_t;
-- rows
-- > 1 | ABC | 10
-- AFTER UPDATE sees the row before and after.
CREATE TRIGGER tg_upd AFTER UPDATE ON tg_t FOR EACH ROW
BEGIN
  INSERT INTO tg_audit VALUES ('U', :OLD.x, :NEW.x, :NEW.c);
END;
/
UPDATE tg_t SET x = 11 WHERE id = 1;
-- count 1
SELECT ev, old_x, new_x, note FROM tg_audit;
-- rows
-- > U | 10 | 11 | ABC
-- AFTER DELETE sees OLD; NEW reads NULL there.
CREATE TRIGGER tg_del AFTER DELETE ON tg_t FOR EACH ROW
BEGIN
  INSERT INTO tg_audit VALUES ('D', OLD.x, NEW.x, OLD.c);
END;
/
DELETE FROM tg_t WHERE id = 1;
-- count 1
SELECT ev, old_x, new_x, note FROM tg_audit WHERE ev = 'D';
-- rows
-- > D | 11 | NULL | ABC
-- WHEN: a false or NULL condition skips the row.
CREATE TRIGGER tg_when AFTER INSERT ON tg_t FOR EACH ROW WHEN (NEW.x > 100)
BEGIN
  INSERT INTO tg_audit VALUES ('W', NULL, :NEW.x, NULL);
END;
/
INSERT INTO tg_t VALUES (2, 'a', 5);
INSERT INTO tg_t VALUES (3, 'b', NULL);
INSERT INTO tg_t VALUES (4, 'c', 500);
SELECT ev, new_x FROM tg_audit WHERE ev = 'W';
-- rows
-- > W | 500
-- A statement trigger runs once per statement.
CREATE TRIGGER tg_stmt AFTER UPDATE ON tg_t
BEGIN
  INSERT INTO tg_audit VALUES ('S', NULL, NULL, NULL);
END;
/
UPDATE tg_t SET x = 1;
-- count 3
SELECT COUNT(*) FROM tg_audit WHERE ev = 'S';
-- rows
-- > 1
SELECT COUNT(*) FROM tg_audit WHERE ev = 'U';
-- rows
-- > 4
-- INSERTING, UPDATING and DELETING tell the event.
CREATE TABLE tg_ev (id INT);
CREATE TABLE tg_evlog (what VARCHAR(10));
CREATE TRIGGER tg_flags AFTER INSERT OR UPDATE OR DELETE ON tg_ev FOR EACH ROW
BEGIN
  IF INSERTING THEN
    INSERT INTO tg_evlog VALUES ('INS');
  ELSIF UPDATING THEN
    INSERT INTO tg_evlog VALUES ('UPD');
  ELSIF DELETING THEN
    INSERT INTO tg_evlog VALUES ('DEL');
  END IF;
END;
/
INSERT INTO tg_ev VALUES (1);
UPDATE tg_ev SET id = 2;
DELETE FROM tg_ev;
SELECT what FROM tg_evlog;
-- rows unordered
-- > INS
-- > UPD
-- > DEL
-- A body error fails the statement and undoes its changes.
CREATE TABLE tg_err (id INT);
CREATE TRIGGER tg_fail BEFORE INSERT ON tg_err FOR EACH ROW
BEGIN
  IF :NEW.id < 0 THEN
    RAISE_APPLICATION_ERROR(-20001, 'negative');
  END IF;
END;
/
INSERT INTO tg_err VALUES (1);
INSERT INTO tg_err SELECT -1 FROM DUAL UNION ALL SELECT 2 FROM DUAL;
-- error -20001
INSERT INTO tg_err SELECT 2 FROM DUAL UNION ALL SELECT -1 FROM DUAL;
-- error -20001
SELECT id FROM tg_err;
-- rows
-- > 1
-- A trigger changing its own table fires once per row.
CREATE TABLE tg_self (id INT);
CREATE TRIGGER tg_self_ins AFTER INSERT ON tg_self FOR EACH ROW
BEGIN
  INSERT INTO tg_self VALUES (:NEW.id + 100);
END;
/
INSERT INTO tg_self VALUES (1);
SELECT id FROM tg_self ORDER BY id;
-- rows
-- > 1
-- > 101
-- DISABLE stops a trigger; ENABLE brings it back.
ALTER TRIGGER tg_self_ins DISABLE;
INSERT INTO tg_self VALUES (2);
SELECT COUNT(*) FROM tg_self;
-- rows
-- > 3
SELECT ENABLE FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TG_SELF_INS';
-- rows
-- > FALSE
ALTER TRIGGER tg_self_ins ENABLE;
INSERT INTO tg_self VALUES (3);
SELECT COUNT(*) FROM tg_self;
-- rows
-- > 5
ALTER TRIGGER tg_no_such ENABLE;
-- error 11002
-- DDL errors by code.
CREATE TRIGGER tg_upper BEFORE INSERT ON tg_t FOR EACH ROW BEGIN NULL; END;
-- error 11001
CREATE TRIGGER tg_missing BEFORE INSERT ON tg_no_table FOR EACH ROW BEGIN NULL; END;
-- error 5021
CREATE TRIGGER a.b.c BEFORE INSERT ON tg_t FOR EACH ROW BEGIN NULL; END;
-- error 11003
CREATE TRIGGER nosuch.tg_x BEFORE INSERT ON tg_t FOR EACH ROW BEGIN NULL; END;
-- error 4002
CREATE TRIGGER tg_sys BEFORE INSERT ON SYS_TRIGGERS FOR EACH ROW BEGIN NULL; END;
-- error 5194
CREATE TRIGGER tg_badcond BEFORE INSERT ON tg_t FOR EACH ROW WHEN (NEW.nosuch > 1) BEGIN NULL; END;
-- error 11004
CREATE TRIGGER tg_notbool BEFORE INSERT ON tg_t FOR EACH ROW WHEN (NEW.x + 1) BEGIN NULL; END;
-- error 11004
CREATE TRIGGER tg_badbody BEFORE INSERT ON tg_t FOR EACH ROW
BEGIN
  :NEW.nosuch := 1;
END;
/
-- error 19212
CREATE TRIGGER tg_oldset BEFORE UPDATE ON tg_t FOR EACH ROW
BEGIN
  :OLD.x := 1;
END;
/
-- error 19212
CREATE TRIGGER tg_badsql AFTER INSERT ON tg_t FOR EACH ROW
BEGIN
  INSERT INTO tg_no_table VALUES (1);
END;
/
-- error 19212
SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME IN ('TG_MISSING', 'TG_BADCOND', 'TG_NOTBOOL', 'TG_BADBODY', 'TG_BADSQL', 'TG_OLDSET');
-- rows
-- > 0
-- A chain of triggers, each inserting into the next table: ten run, the
-- eleventh is skipped.
CREATE TABLE tg_c1 (id INT);
CREATE TABLE tg_c2 (id INT);
CREATE TABLE tg_c3 (id INT);
CREATE TABLE tg_c4 (id INT);
CREATE TABLE tg_c5 (id INT);
CREATE TABLE tg_c6 (id INT);
CREATE TABLE tg_c7 (id INT);
CREATE TABLE tg_c8 (id INT);
CREATE TABLE tg_c9 (id INT);
CREATE TABLE tg_c10 (id INT);
CREATE TABLE tg_c11 (id INT);
CREATE TABLE tg_c12 (id INT);
CREATE TRIGGER tg_c1_next AFTER INSERT ON tg_c1 FOR EACH ROW BEGIN INSERT INTO tg_c2 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c2_next AFTER INSERT ON tg_c2 FOR EACH ROW BEGIN INSERT INTO tg_c3 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c3_next AFTER INSERT ON tg_c3 FOR EACH ROW BEGIN INSERT INTO tg_c4 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c4_next AFTER INSERT ON tg_c4 FOR EACH ROW BEGIN INSERT INTO tg_c5 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c5_next AFTER INSERT ON tg_c5 FOR EACH ROW BEGIN INSERT INTO tg_c6 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c6_next AFTER INSERT ON tg_c6 FOR EACH ROW BEGIN INSERT INTO tg_c7 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c7_next AFTER INSERT ON tg_c7 FOR EACH ROW BEGIN INSERT INTO tg_c8 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c8_next AFTER INSERT ON tg_c8 FOR EACH ROW BEGIN INSERT INTO tg_c9 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c9_next AFTER INSERT ON tg_c9 FOR EACH ROW BEGIN INSERT INTO tg_c10 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c10_next AFTER INSERT ON tg_c10 FOR EACH ROW BEGIN INSERT INTO tg_c11 VALUES (:NEW.id + 1); END;
CREATE TRIGGER tg_c11_next AFTER INSERT ON tg_c11 FOR EACH ROW BEGIN INSERT INTO tg_c12 VALUES (:NEW.id + 1); END;
INSERT INTO tg_c1 VALUES (1);
SELECT (SELECT COUNT(*) FROM tg_c2) + (SELECT COUNT(*) FROM tg_c3) + (SELECT COUNT(*) FROM tg_c4) + (SELECT COUNT(*) FROM tg_c5) + (SELECT COUNT(*) FROM tg_c6) + (SELECT COUNT(*) FROM tg_c7) + (SELECT COUNT(*) FROM tg_c8) + (SELECT COUNT(*) FROM tg_c9) + (SELECT COUNT(*) FROM tg_c10) + (SELECT COUNT(*) FROM tg_c11) FROM DUAL;
-- rows
-- > 10
SELECT id FROM tg_c11;
-- rows
-- > 11
SELECT COUNT(*) FROM tg_c12;
-- rows
-- > 0
-- Two tables whose triggers insert into each other: each runs once.
CREATE TABLE tg_p (id INT);
CREATE TABLE tg_q (id INT);
CREATE TRIGGER tg_p_q AFTER INSERT ON tg_p FOR EACH ROW BEGIN INSERT INTO tg_q VALUES (:NEW.id); END;
CREATE TRIGGER tg_q_p AFTER INSERT ON tg_q FOR EACH ROW BEGIN INSERT INTO tg_p VALUES (:NEW.id + 1); END;
INSERT INTO tg_p VALUES (1);
SELECT id FROM tg_p ORDER BY id;
-- rows
-- > 1
-- > 2
SELECT id FROM tg_q;
-- rows
-- > 1
-- UPDATE OF fires only when a listed column is assigned; REFERENCING
-- renames the rows.
CREATE TABLE tg_uo (a INT, b INT);
CREATE TABLE tg_uolog (a_old INT, a_new INT);
CREATE TRIGGER tg_uo_a AFTER UPDATE OF a ON tg_uo REFERENCING OLD AS o NEW AS n FOR EACH ROW BEGIN INSERT INTO tg_uolog VALUES (:o.a, :n.a); END;
INSERT INTO tg_uo VALUES (1, 1);
UPDATE tg_uo SET b = 2;
-- count 1
UPDATE tg_uo SET a = 5;
-- count 1
SELECT a_old, a_new FROM tg_uolog;
-- rows
-- > 1 | 5
-- Triggers on views: only INSTEAD OF, never on a system view or one with
-- an option.
CREATE TABLE tg_vt (a INT);
CREATE VIEW tg_vv AS SELECT a FROM tg_vt;
CREATE VIEW tg_vro AS SELECT a FROM tg_vt WITH READ ONLY;
CREATE TRIGGER tg_v1 BEFORE INSERT ON tg_vv FOR EACH ROW BEGIN NULL; END;
-- error 5197
CREATE TRIGGER tg_v2 INSTEAD OF INSERT ON tg_vro FOR EACH ROW BEGIN NULL; END;
-- error 5196
CREATE TRIGGER tg_v3 INSTEAD OF INSERT ON DBA_TRIGGERS FOR EACH ROW BEGIN NULL; END;
-- error 5195
-- INSERT INTO a view with an INSTEAD OF trigger runs the trigger: the base
-- table changes only as the body says.
CREATE TABLE tg_ib (a INT, b VARCHAR(10));
CREATE TABLE tg_ilog (note VARCHAR(20));
CREATE VIEW tg_iv AS SELECT a, b FROM tg_ib;
CREATE TRIGGER tg_iv_ins INSTEAD OF INSERT ON tg_iv FOR EACH ROW
BEGIN
  INSERT INTO tg_ib VALUES (:NEW.a * 10, UPPER(:NEW.b));
  INSERT INTO tg_ilog VALUES ('ins ' || :NEW.b);
END;
/
INSERT INTO tg_iv VALUES (1, 'x');
-- count 1
INSERT INTO tg_iv (b) VALUES ('y');
-- count 1
SELECT a, b FROM tg_ib ORDER BY b;
-- rows
-- > 10 | X
-- > NULL | Y
SELECT note FROM tg_ilog ORDER BY note;
-- rows
-- > ins x
-- > ins y
-- DELETE through the view hands each old row to its trigger; without an
-- INSTEAD OF UPDATE trigger an UPDATE is refused.
CREATE TRIGGER tg_iv_del INSTEAD OF DELETE ON tg_iv FOR EACH ROW BEGIN INSERT INTO tg_ilog VALUES ('del ' || :OLD.b); END;
DELETE FROM tg_iv WHERE a = 10;
-- count 1
SELECT COUNT(*) FROM tg_ib;
-- rows
-- > 2
SELECT note FROM tg_ilog WHERE note LIKE 'del%';
-- rows
-- > del X
UPDATE tg_iv SET a = 1;
-- error 19067
-- UPDATE through a view runs its INSTEAD OF UPDATE triggers once per view
-- row, OLD and NEW over the view's columns; the base table changes only as
-- the body says.
CREATE TABLE tg_ub (id INT, a INT, b VARCHAR(10));
CREATE TABLE tg_ulog (id INT, ev VARCHAR(10), old_a INT, new_a INT, old_b VARCHAR(10), new_b VARCHAR(10));
INSERT INTO tg_ub VALUES (1, 10, 'p');
INSERT INTO tg_ub VALUES (2, 20, 'q');
INSERT INTO tg_ub VALUES (3, 30, 'r');
CREATE VIEW tg_uv AS SELECT id, a * 2 AS a2, b FROM tg_ub;
CREATE TRIGGER tg_uv_all INSTEAD OF UPDATE ON tg_uv FOR EACH ROW
BEGIN
  UPDATE tg_ub SET a = :NEW.a2 / 2, b = :NEW.b WHERE id = :OLD.id;
  INSERT INTO tg_ulog VALUES (:OLD.id, 'all', :OLD.a2, :NEW.a2, :OLD.b, :NEW.b);
END;
/
UPDATE tg_uv SET a2 = a2 + 2 WHERE id <= 2;
-- count 2
SELECT id, a, b FROM tg_ub ORDER BY id;
-- rows
-- > 1 | 11 | p
-- > 2 | 21 | q
-- > 3 | 30 | r
SELECT id, old_a, new_a, old_b, new_b FROM tg_ulog ORDER BY id;
-- rows
-- > 1 | 20 | 22 | p | p
-- > 2 | 40 | 42 | q | q
-- UPDATE OF b and a WHEN condition: a row the trigger passes by is still
-- counted; no row matched counts 0.
CREATE TRIGGER tg_uv_b INSTEAD OF UPDATE OF b ON tg_uv FOR EACH ROW WHEN (NEW.b <> OLD.b)
BEGIN
  INSERT INTO tg_ulog VALUES (:OLD.id, 'b', NULL, NULL, :OLD.b, :NEW.b);
END;
/
DELETE FROM tg_ulog;
UPDATE tg_uv SET a2 = 0 WHERE id = 3;
-- count 1
UPDATE tg_uv SET b = 'r' WHERE id = 3;
-- count 1
UPDATE tg_uv SET b = 'z', a2 = a2 WHERE id = 3;
-- count 1
UPDATE tg_uv SET a2 = 1 WHERE id = 99;
-- count 0
SELECT id, ev, old_b, new_b FROM tg_ulog ORDER BY ev, new_b;
-- rows
-- > 3 | all | r | r
-- > 3 | all | r | r
-- > 3 | all | r | z
-- > 3 | b | r | z
SELECT id, a, b FROM tg_ub WHERE id = 3;
-- rows
-- > 3 | 0 | z
-- A disabled trigger does not run; a value that does not convert names
-- the view's column; a body error undoes the statement.
ALTER TRIGGER tg_uv_b DISABLE;
UPDATE tg_uv SET b = 'y' WHERE id = 3;
-- count 1
SELECT COUNT(*) FROM tg_ulog WHERE ev = 'b';
-- rows
-- > 1
UPDATE tg_uv SET a2 = 'abc' WHERE id = 1;
-- error 19230
CREATE OR REPLACE TRIGGER tg_uv_b INSTEAD OF UPDATE OF b ON tg_uv FOR EACH ROW
BEGIN
  IF :NEW.b = 'bad' THEN
    RAISE_APPLICATION_ERROR(-20002, 'bad b');
  END IF;
END;
/
UPDATE tg_uv SET b = 'bad' WHERE id >= 1;
-- error -20002
SELECT id, a, b FROM tg_ub ORDER BY id;
-- rows
-- > 1 | 11 | p
-- > 2 | 21 | q
-- > 3 | 0 | y
-- A multi-column SET subquery (no row: NULLs), SET DEFAULT (NULL: a view
-- column has no default, as for an INSERT through the view) and RETURNING
-- (the NEW and OLD rows over the view's columns) reach the triggers and
-- the caller.
CREATE TABLE tg_usrc (k INT, x INT, y VARCHAR(10));
INSERT INTO tg_usrc VALUES (1, 100, 'hundred'), (2, 200, 'twohund');
UPDATE tg_uv SET (a2, b) = (SELECT x, y FROM tg_usrc WHERE tg_usrc.k = tg_uv.id);
-- count 3
SELECT id, a, b FROM tg_ub ORDER BY id;
-- rows
-- > 1 | 50 | hundred
-- > 2 | 100 | twohund
-- > 3 | NULL | NULL
UPDATE tg_uv SET b = DEFAULT WHERE id = 1;
-- count 1
DECLARE n INT; o INT; w VARCHAR(10);
BEGIN
  UPDATE tg_uv SET a2 = a2 + 2 WHERE id = 2 RETURNING a2, OLD.a2, b INTO n, o, w;
  INSERT INTO tg_ulog VALUES (2, 'ret', o, n, w, NULL);
END;
/
SELECT id, a, b FROM tg_ub ORDER BY id;
-- rows
-- > 1 | 50 | NULL
-- > 2 | 101 | twohund
-- > 3 | NULL | NULL
SELECT old_a, new_a, old_b FROM tg_ulog WHERE ev = 'ret';
-- rows
-- > 200 | 202 | twohund
-- Nesting: an INSTEAD OF trigger of a table whose body makes the same
-- change on its own table is refused by the guard, so that change is made
-- for real; a view trigger refused so has no change of its own to make and
-- fails the statement.
CREATE TABLE tg_inst (id INT, note VARCHAR(10));
CREATE TRIGGER tg_inst_ins INSTEAD OF INSERT ON tg_inst FOR EACH ROW
BEGIN
  INSERT INTO tg_inst VALUES (:NEW.id * 10, 'real');
END;
/
INSERT INTO tg_inst VALUES (1, 'x');
-- count 1
SELECT id, note FROM tg_inst;
-- rows
-- > 10 | real
CREATE VIEW tg_selfv AS SELECT id, note FROM tg_inst;
CREATE TRIGGER tg_selfv_ins INSTEAD OF INSERT ON tg_selfv FOR EACH ROW
BEGIN
  INSERT INTO tg_selfv VALUES (:NEW.id + 1, :NEW.note);
END;
/
INSERT INTO tg_selfv VALUES (5, 'v');
-- error 6008
SELECT COUNT(*) FROM tg_inst;
-- rows
-- > 1
-- OR REPLACE of a trigger of another table moves it.
CREATE TABLE tg_m1 (id INT);
CREATE TABLE tg_m2 (id INT);
CREATE TABLE tg_mlog (id INT);
CREATE TRIGGER tg_mv AFTER INSERT ON tg_m1 FOR EACH ROW BEGIN INSERT INTO tg_mlog VALUES (1); END;
CREATE OR REPLACE TRIGGER tg_mv AFTER INSERT ON tg_m2 FOR EACH ROW BEGIN INSERT INTO tg_mlog VALUES (2); END;
INSERT INTO tg_m1 VALUES (0);
INSERT INTO tg_m2 VALUES (0);
SELECT id FROM tg_mlog;
-- rows
-- > 2
-- A trigger survives a restart and goes with its table.
-- restart
INSERT INTO tg_iv VALUES (2, 'z');
-- count 1
SELECT a, b FROM tg_ib WHERE a = 20;
-- rows
-- > 20 | Z
INSERT INTO tg_t VALUES (9, 'low', 1);
SELECT c FROM tg_t WHERE id = 9;
-- rows
-- > LOW
DROP TABLE tg_t;
SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME IN ('TG_UPPER', 'TG_UPD', 'TG_DEL', 'TG_WHEN', 'TG_STMT');
-- rows
-- > 0
CREATE TABLE tg_t (id INT, c VARCHAR(20), x INT);
CREATE TRIGGER tg_upper BEFORE INSERT ON tg_t FOR EACH ROW
BEGIN
  :NEW.c := LOWER(:NEW.c);
END;
/
INSERT INTO tg_t VALUES (1, 'ABC', 1);
SELECT c FROM tg_t;
-- rows
-- > abc
-- A routine's kept INSERT plan is made again once a trigger is created on
-- (and dropped from) its table: the table's descriptor was read anew.
CREATE TABLE tg_kept (id INT, c VARCHAR(20));
CREATE PROCEDURE tg_kept_add(v INT) AS
BEGIN
  INSERT INTO tg_kept VALUES (v, 'abc');
END;
/
EXECUTE tg_kept_add(1);
CREATE TRIGGER tg_kept_up BEFORE INSERT ON tg_kept FOR EACH ROW
BEGIN
  :NEW.c := UPPER(:NEW.c);
END;
/
EXECUTE tg_kept_add(2);
DROP TRIGGER tg_kept_up;
EXECUTE tg_kept_add(3);
SELECT id, c FROM tg_kept ORDER BY id;
-- rows
-- > 1 | abc
-- > 2 | ABC
-- > 3 | abc
-- COMMIT, ROLLBACK, SAVEPOINT and DDL are refused inside a trigger, also
-- from a routine it calls: the statement is undone whole and the open
-- transaction goes on. A handler in the body may catch the refusal; an
-- autonomous trigger ends its own transaction.
CREATE TABLE tg_tx (id INT);
CREATE TABLE tg_txlog (id INT);
CREATE TABLE tg_txo (id INT);
CREATE PROCEDURE tg_tx_commit AS BEGIN COMMIT; END;
CREATE OR REPLACE TRIGGER tg_tx_ctl AFTER INSERT ON tg_tx FOR EACH ROW
BEGIN
  INSERT INTO tg_txlog VALUES (:NEW.id);
  IF :NEW.id = 2 THEN COMMIT; END IF;
  IF :NEW.id = 3 THEN ROLLBACK; END IF;
  IF :NEW.id = 4 THEN SAVEPOINT tg_sp; END IF;
  IF :NEW.id = 5 THEN EXECUTE IMMEDIATE 'CREATE TABLE tg_tx_ddl (a INT)'; END IF;
  IF :NEW.id = 6 THEN tg_tx_commit; END IF;
  IF :NEW.id = 7 THEN
    BEGIN
      COMMIT;
    EXCEPTION WHEN OTHERS THEN
      INSERT INTO tg_txlog VALUES (99);
    END;
  END IF;
END;
/
SET AUTO_COMMIT TO OFF;
INSERT INTO tg_txo VALUES (1);
INSERT INTO tg_tx SELECT 1 FROM DUAL UNION ALL SELECT 2 FROM DUAL;
-- error 11013
INSERT INTO tg_tx VALUES (3);
-- error 11013
INSERT INTO tg_tx VALUES (4);
-- error 11013
INSERT INTO tg_tx VALUES (6);
-- error 11013
INSERT INTO tg_tx VALUES (7);
-- count 1
SELECT (SELECT COUNT(*) FROM tg_tx), (SELECT COUNT(*) FROM tg_txo) FROM DUAL;
-- rows
-- > 1 | 1
SELECT id FROM tg_txlog ORDER BY id;
-- rows
-- > 7
-- > 99
ROLLBACK;
SET AUTO_COMMIT TO ON;
INSERT INTO tg_tx VALUES (5);
-- error 11013
SELECT (SELECT COUNT(*) FROM tg_tx) + (SELECT COUNT(*) FROM tg_txlog) + (SELECT COUNT(*) FROM tg_txo) FROM DUAL;
-- rows
-- > 0
SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'TG_TX_DDL';
-- rows
-- > 0
CREATE OR REPLACE TRIGGER tg_tx_ctl AFTER INSERT ON tg_tx FOR EACH ROW
DECLARE
  PRAGMA AUTONOMOUS_TRANSACTION;
BEGIN
  INSERT INTO tg_txlog VALUES (:NEW.id);
  COMMIT;
END;
/
SET AUTO_COMMIT TO OFF;
INSERT INTO tg_tx VALUES (8);
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT (SELECT COUNT(*) FROM tg_tx), (SELECT MAX(id) FROM tg_txlog) FROM DUAL;
-- rows
-- > 0 | 8
-- A trigger body's own variables and parameters of its statements are read
-- in its SQL, beside the NEW and OLD rows.
CREATE TABLE tg_var (id INT);
CREATE OR REPLACE TRIGGER tg_var_t AFTER INSERT ON tg_var FOR EACH ROW
DECLARE
  n INT := 5;
BEGIN
  n := n + :NEW.id;
  INSERT INTO tg_txlog VALUES (n * 100);
  INSERT INTO tg_txlog SELECT n * 1000 FROM DUAL WHERE n > :NEW.id;
END;
/
INSERT INTO tg_var VALUES (2);
SELECT id FROM tg_txlog WHERE id >= 700 ORDER BY id;
-- rows
-- > 700
-- > 7000
