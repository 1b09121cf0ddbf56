-- requires: create drop select
CREATE TABLE dept (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL UNIQUE);
CREATE TABLE emp (
  id INT PRIMARY KEY,
  name VARCHAR(30) NOT NULL,
  dept_id INT REFERENCES dept(id),
  grade INT DEFAULT 7,
  salary NUMERIC(10, 2) CHECK (salary >= 0));
CREATE TABLE dept (id INT);
-- error 9016
SELECT id, name, dept_id, grade, salary FROM emp;
-- rows
DROP TABLE no_such_table;
-- error 5021
-- requires: insert
INSERT INTO dept VALUES (1, 'R&D');
-- A CHECK condition that is NULL refuses the row, as FALSE does.
INSERT INTO emp (id, name, dept_id) VALUES (1, 'ann', 1);
-- error 13008
INSERT INTO emp (id, name, dept_id, salary) VALUES (1, 'ann', 1, 5);
SELECT id, name, dept_id, grade, salary FROM emp;
-- rows
-- > 1 | ann | 1 | 7 | 5
INSERT INTO dept VALUES (1, 'dup');
-- error 13001
INSERT INTO dept VALUES (2, 'R&D');
-- error 13001
INSERT INTO dept VALUES (3, NULL);
-- error 16005
INSERT INTO emp VALUES (2, 'bob', 9, 1, 10);
-- error 13005
INSERT INTO emp VALUES (2, 'bob', 1, 1, -1);
-- error 13008
DELETE FROM dept WHERE id = 1;
-- error 5058
DROP TABLE emp;
SELECT * FROM emp;
-- error 5021
SELECT COUNT(*) FROM dept;
-- rows
-- > 1
-- DROP INDEX names the table; unknown objects are refused with their own errors.
CREATE TABLE dix (id INT PRIMARY KEY, v INT);
CREATE INDEX dix_v ON dix (v);
DROP INDEX dix_v;
-- error 5035
DROP INDEX dix.nosuch;
-- error 12007
DROP INDEX dix.dix_v;
DROP INDEX dix.dix_v;
-- error 12007
DROP VIEW no_such_view;
-- error 6005
DROP SEQUENCE no_such_seq;
-- error 7002
DROP TRIGGER no_such_trig;
-- error 11002
DROP SYNONYM no_such_syn;
-- error 20002
DROP PUBLIC SYNONYM no_such_syn;
-- error 20002
DROP SYNONYM a.b.c;
-- error 5043
DROP SYNONYM no_schema.s;
-- error 4002
DROP TABLE dix;
-- CREATE INDEX over the keys of an index that exists is refused (naming
-- that index).
CREATE TABLE dix2 (a INT, b INT);
CREATE INDEX dix2_a ON dix2 (a);
CREATE INDEX dix2_a2 ON dix2 (A);
-- error 12008
DROP INDEX dix2.dix2_a;
DROP TABLE dix2;
-- A default a lone row cannot compute (a subquery, an aggregate, a window
-- function, a parameter, a pseudo-column) is refused when it is defined, by
-- CREATE TABLE and by ALTER TABLE alike; nothing of the table is left.
CREATE TABLE dq (a INT, z INT DEFAULT (SELECT 1));
-- error 17030
CREATE TABLE dq (a INT, z INT DEFAULT 1 + (SELECT MAX(id) FROM SYS_TABLES));
-- error 17030
CREATE TABLE dq (a INT, z INT DEFAULT COUNT(*));
-- error 17030
CREATE TABLE dq (a INT, z INT DEFAULT ROWNUM);
-- error 17030
CREATE TABLE dq (a INT, z INT DEFAULT 40 + 2);
ALTER TABLE dq ADD COLUMN y INT DEFAULT (SELECT 1);
-- error 17030
ALTER TABLE dq ADD COLUMN y INT DEFAULT SUM(1);
-- error 17030
ALTER TABLE dq ALTER z SET DEFAULT (SELECT 2);
-- error 17030
ALTER TABLE dq ALTER z SET DEFAULT 7;
INSERT INTO dq (a) VALUES (1);
SELECT a, z FROM dq;
-- rows
-- > 1 | 7
DROP TABLE dq;
