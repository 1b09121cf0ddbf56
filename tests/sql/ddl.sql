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
