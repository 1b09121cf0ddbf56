-- requires: create drop select insert
CREATE TABLE at1 (id INT PRIMARY KEY, a INT, v VARCHAR(20), c CHAR(20));
INSERT INTO at1 VALUES (1, 10, 'x', 'y');
INSERT INTO at1 VALUES (2, 20, NULL, NULL);
-- Names that are no alterable table.
ALTER TABLE no_such ADD b INT;
-- error 5021
ALTER TABLE SYS_TABLES ADD b INT;
-- error 5072
-- Operation permissions: SELECT cannot be taken away; INSERT can, and back.
ALTER TABLE at1 DISABLE SELECT, INSERT;
-- error 5171
ALTER TABLE at1 DISABLE INSERT;
INSERT INTO at1 VALUES (3, 30, 'z', 'z');
-- error 5060
ALTER TABLE at1 ENABLE INSERT;
INSERT INTO at1 VALUES (3, 30, 'z', 'z');
DELETE FROM at1 WHERE id = 3;
-- count 1
-- Column changes that keep the stored rows.
ALTER TABLE at1 ADD n INT;
SELECT id, n FROM at1 ORDER BY id;
-- rows
-- > 1 | NULL
-- > 2 | NULL
ALTER TABLE at1 ADD n INT;
-- error 16008
ALTER TABLE at1 ADD m INT NOT NULL;
-- error 16005
ALTER TABLE at1 ALTER v VARCHAR(50);
INSERT INTO at1 (id, a, v) VALUES (3, 30, 'a value longer than twenty');
SELECT v FROM at1 WHERE id = 3;
-- rows
-- > a value longer than twenty
ALTER TABLE at1 ALTER v VARCHAR(5);
-- error 16034
ALTER TABLE at1 ALTER a SET NOT NULL;
ALTER TABLE at1 ALTER n SET NOT NULL;
-- error 16005
ALTER TABLE at1 ALTER id DROP NOT NULL;
-- error 13009
ALTER TABLE at1 ALTER a SET DEFAULT 7;
INSERT INTO at1 (id) VALUES (4);
SELECT a FROM at1 WHERE id = 4;
-- rows
-- > 7
ALTER TABLE at1 DROP COLUMN a, a;
-- error 16019
ALTER TABLE at1 DROP COLUMN id, a, v, c, n;
-- error 5040
-- Keys and checks added over existing rows are checked first.
ALTER TABLE at1 ADD PRIMARY KEY (a);
-- error 5074
CREATE INDEX at1_a ON at1 (a);
INSERT INTO at1 (id, a) VALUES (5, 7);
ALTER TABLE at1 ADD CONSTRAINT at1_ua UNIQUE (a);
-- error 13001
DELETE FROM at1 WHERE id = 5;
-- count 1
ALTER TABLE at1 ADD CONSTRAINT at1_ua UNIQUE (a);
INSERT INTO at1 (id, a) VALUES (6, 7);
-- error 13001
ALTER TABLE at1 ADD CONSTRAINT at1_ua2 UNIQUE (a);
-- error 21060
ALTER TABLE at1 ADD CONSTRAINT at1_ck CHECK (a < 25);
-- error 13008
ALTER TABLE at1 ADD CONSTRAINT at1_ck CHECK (a < 100);
INSERT INTO at1 (id, a) VALUES (6, 100);
-- error 13008
-- Constraint disable, enable and drop.
ALTER TABLE at1 DISABLE CONSTRAINT at1_ck, nosuch;
-- error 13010
INSERT INTO at1 (id, a) VALUES (6, 100);
-- error 13008
ALTER TABLE at1 DISABLE CONSTRAINT at1_ck;
INSERT INTO at1 (id, a) VALUES (6, 100);
ALTER TABLE at1 ENABLE CONSTRAINT at1_ck;
-- error 13008
DELETE FROM at1 WHERE id = 6;
-- count 1
ALTER TABLE at1 ENABLE CONSTRAINT at1_ck;
-- Foreign keys: types must match, rows must reference existing keys.
CREATE TABLE at2 (id BIGINT, r INT, s BIGINT);
ALTER TABLE at2 ADD FOREIGN KEY (s) REFERENCES at1 (id);
-- error 16014
INSERT INTO at2 VALUES (1, 99, NULL);
ALTER TABLE at2 ADD CONSTRAINT at2_fk FOREIGN KEY (r) REFERENCES at1 (id);
-- error 13005
DELETE FROM at2;
-- count 1
ALTER TABLE at2 ADD CONSTRAINT at2_fk FOREIGN KEY (r) REFERENCES at1 (id);
INSERT INTO at2 VALUES (1, 99, NULL);
-- error 13005
ALTER TABLE at1 DROP CONSTRAINT at1_ua KEEP INDEX;
INSERT INTO at1 (id, a) VALUES (8, 7);
SELECT COUNT(*) FROM at1 WHERE a = 7;
-- rows
-- > 2
-- REINDEX rebuilds what the rows hold.
REINDEX at1.nosuch;
-- error 12007
REINDEX at1.at1_a;
SELECT id FROM at1 WHERE a = 7 ORDER BY id;
-- rows
-- > 4
-- > 8
CREATE TABLE at3 (k INT PRIMARY KEY, w VARCHAR(10));
INSERT INTO at3 VALUES (1, 'one');
INSERT INTO at3 VALUES (2, 'two');
REINDEX at3.*;
SELECT w FROM at3 WHERE k = 2;
-- rows
-- > two
INSERT INTO at3 VALUES (2, 'again');
-- error 13001
DROP TABLE at3;
-- Rebuilding changes: the rows move into new stores under the new definition.
CREATE TABLE rb (id INT PRIMARY KEY, a INT, v VARCHAR(20), c CHAR(4), gone INT CHECK (gone > 0));
CREATE INDEX rb_a ON rb (a);
CREATE INDEX rb_gone ON rb (gone);
INSERT INTO rb VALUES (1, 10, 'x', 'ab', 1);
INSERT INTO rb VALUES (2, 20, NULL, NULL, 2);
INSERT INTO rb VALUES (3, NULL, '30', 'cd', 3);
ALTER TABLE rb ADD d INT DEFAULT 5;
SELECT id, a, v, c, gone, d FROM rb ORDER BY id;
-- rows
-- > 1 | 10 | x | ab | 1 | 5
-- > 2 | 20 | NULL | NULL | 2 | 5
-- > 3 | NULL | 30 | cd | 3 | 5
ALTER TABLE rb DROP COLUMN gone;
SELECT * FROM rb ORDER BY id;
-- rows
-- > 1 | 10 | x | ab | 5
-- > 2 | 20 | NULL | NULL | 5
-- > 3 | NULL | 30 | cd | 5
-- The dropped column's row is gone and the later one moved down.
SELECT COL_NO, COL_NAME FROM SYS_COLUMNS WHERE UPPER(COL_NAME) IN ('D', 'GONE');
-- rows
-- > 4 | D
ALTER TABLE rb ALTER a BIGINT;
ALTER TABLE rb ALTER c CHAR(8);
SELECT id FROM rb WHERE a = 20;
-- rows
-- > 2
INSERT INTO rb VALUES (4, 9000000000, 'big', 'efgh', 6);
INSERT INTO rb VALUES (4, 1, 'dup', 'x', 6);
-- error 13001
SELECT id, a, c, d FROM rb WHERE id > 2 ORDER BY id;
-- rows
-- > 3 | NULL | cd | 5
-- > 4 | 9000000000 | efgh | 6
-- A failing rebuild leaves definition and rows as they were.
ALTER TABLE rb ADD e INT DEFAULT 1 / 0;
-- error 19005
SELECT * FROM rb WHERE id = 1;
-- rows
-- > 1 | 10 | x | ab | 5
DROP TABLE rb;
-- Partition changes and REBUILD HEAP are not kept.
ALTER TABLE at1 REBUILD HEAP;
-- error 19067
DROP TABLE at2;
DROP TABLE at1;
