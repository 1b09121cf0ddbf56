-- ALTER TABLE ... RENAME: tables and columns, the stored texts that name a
-- renamed column, synonyms that follow a renamed table, session temporary
-- tables, and the refusals in the order they are checked.
-- requires: create drop select insert index
CREATE TABLE rn1 (id INT PRIMARY KEY, a INT, v VARCHAR(10) CHECK (v <> 'bad'));
INSERT INTO rn1 VALUES (1, 10, 'x');
CREATE TABLE rn_other (z INT);
-- Names that are no renamable table, and names already taken.
ALTER TABLE no_such RENAME TO rn9;
-- error 5021
ALTER TABLE SYS_TABLES RENAME TO my_tables;
-- error 5072
ALTER TABLE rn1 RENAME TO rn_other;
-- error 9005
CREATE SEQUENCE rn_seq;
ALTER TABLE rn1 RENAME TO rn_seq;
-- error 9005
ALTER TABLE rn1 RENAME COLUMN a TO a;
-- error 16008
ALTER TABLE rn1 RENAME COLUMN a TO V;
-- error 16008
ALTER TABLE rn1 RENAME COLUMN nope TO b;
-- error 16024
SELECT id, a, v FROM rn1;
-- rows
-- > 1 | 10 | x

-- A table renamed: the old name is gone, rows and keys go with the new one.
ALTER TABLE rn1 RENAME TO rn2;
SELECT id, a, v FROM rn1;
-- error 5021
SELECT id, a, v FROM rn2;
-- rows
-- > 1 | 10 | x
SELECT TABLE_NAME FROM SYS_TABLES WHERE TABLE_NAME IN ('RN1', 'RN2');
-- rows
-- > RN2
SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'RN1';
-- rows
-- > 0
INSERT INTO rn2 VALUES (1, 11, 'y');
-- error 13001
INSERT INTO rn2 VALUES (2, 20, 'bad');
-- error 13008
ALTER TABLE rn2 RENAME TO rn1;

-- A column renamed: the row, the index keys, the constraint texts follow.
CREATE INDEX rn1_a ON rn1 (a);
ALTER TABLE rn1 RENAME COLUMN v TO w;
ALTER TABLE rn1 RENAME COLUMN a TO b;
SELECT id, b, w FROM rn1;
-- rows
-- > 1 | 10 | x
SELECT a FROM rn1;
-- error 10049
SELECT COL_NAME FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'RN1') ORDER BY COL_NO;
-- rows
-- > ID
-- > B
-- > W
SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME = 'RN1_A';
-- rows
-- > "B"
INSERT INTO rn1 VALUES (2, 20, 'bad');
-- error 13008
INSERT INTO rn1 VALUES (2, 20, 'ok');
SELECT id FROM rn1 WHERE b = 20;
-- rows
-- > 2
-- The same after a restart, when the table is read from the catalog again.
-- restart
SELECT id, b, w FROM rn1 ORDER BY id;
-- rows
-- > 1 | 10 | x
-- > 2 | 20 | ok
INSERT INTO rn1 VALUES (3, 30, 'bad');
-- error 13008
INSERT INTO rn1 VALUES (2, 30, 'dup');
-- error 13001

-- A table that others depend on (a foreign key) needs CASCADE.
CREATE TABLE rn_child (id INT, p INT REFERENCES rn1 (id));
ALTER TABLE rn1 RENAME TO rn3;
-- error 5025
ALTER TABLE rn1 RENAME COLUMN w TO w2;
-- error 5025
ALTER TABLE rn1 RENAME COLUMN id TO pid CASCADE;
INSERT INTO rn_child VALUES (1, 2);
INSERT INTO rn_child VALUES (2, 99);
-- error 13005
ALTER TABLE rn1 RENAME TO rn3 CASCADE;
INSERT INTO rn_child VALUES (3, 1);
INSERT INTO rn_child VALUES (4, 98);
-- error 13005
SELECT pid FROM rn3 ORDER BY pid;
-- rows
-- > 1
-- > 2
DROP TABLE rn_child;
DROP TABLE rn3;

-- The partition-key column of a partitioned table and its local index.
CREATE TABLE rp (k INT, v VARCHAR(5)) PARTITION BY HASH (k) PARTITIONS 3;
CREATE INDEX rp_k ON rp (k);
INSERT INTO rp VALUES (1, 'a'), (2, 'b'), (3, 'c');
-- count 3
ALTER TABLE rp RENAME COLUMN k TO key2;
SELECT PARTI_KEY FROM SYS_TABLES WHERE TABLE_NAME = 'RP';
-- rows
-- > "KEY2"
SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME = 'RP_K';
-- rows
-- > "KEY2"
-- restart
SELECT v FROM rp WHERE key2 = 2;
-- rows
-- > b
INSERT INTO rp VALUES (4, 'd');
SELECT COUNT(*) FROM rp;
-- rows
-- > 4

-- Every synonym of a renamed table follows it.
CREATE TABLE rs (a INT);
INSERT INTO rs VALUES (5);
CREATE SYNONYM rs_syn1 FOR rs;
CREATE SYNONYM rs_syn2 FOR rs;
SELECT a FROM rs_syn1;
-- rows
-- > 5
ALTER TABLE rs RENAME TO rs2;
SELECT a FROM rs_syn1;
-- rows
-- > 5
SELECT a FROM rs_syn2;
-- rows
-- > 5
SELECT TARG_NAME FROM SYS_SYNONYMS WHERE SYNO_NAME IN ('RS_SYN1', 'RS_SYN2');
-- rows
-- > RS2
-- > RS2

-- A session temporary table is renamed in memory only.
CREATE TEMPORARY TABLE rt (a INT);
INSERT INTO rt VALUES (1);
ALTER TABLE rt RENAME COLUMN a TO b;
-- error 5073
CREATE TEMPORARY TABLE rt_other (a INT);
ALTER TABLE rt RENAME TO rt_other;
-- error 9005
ALTER TABLE rt RENAME TO rt2;
SELECT a FROM rt2;
-- rows
-- > 1
SELECT a FROM rt;
-- error 5021
PREPARE rtq AS SELECT a FROM rt2;
ALTER TABLE rt2 RENAME TO rt3;
-- error 5232
DEALLOCATE rtq;
ALTER TABLE rt2 RENAME TO rt3;
SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'RT%';
-- rows
-- > 0
