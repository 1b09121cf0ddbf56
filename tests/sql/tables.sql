-- requires: create drop select insert
-- Identity columns: numbered from their start by their step; a DEFAULT or a
-- type other than INTEGER and BIGINT is refused.
CREATE TABLE ids (id INT IDENTITY(10, 5), v VARCHAR(10));
INSERT INTO ids (v) VALUES ('a');
INSERT INTO ids (v) VALUES ('b');
SELECT id, v FROM ids ORDER BY id;
-- rows
-- > 10 | a
-- > 15 | b
CREATE TABLE ids_down (id BIGINT IDENTITY(3, -2), v INT);
INSERT INTO ids_down (v) VALUES (1);
INSERT INTO ids_down (v) VALUES (2);
SELECT id, v FROM ids_down ORDER BY v;
-- rows
-- > 3 | 1
-- > 1 | 2
-- Bounded by the type: up from the start, or down from it for a negative step.
SELECT MIN_VAL, MAX_VAL, STEP_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME LIKE '$SYS_SEQ_%' ORDER BY STEP_VAL;
-- rows
-- > -9223372036854775808 | 3 | -2
-- > 10 | 2147483647 | 5
CREATE TABLE ids_small (id SMALLINT IDENTITY, v INT);
-- error 5168
CREATE TABLE ids_def (id INT IDENTITY DEFAULT 3);
-- error 5169
CREATE TABLE ids_big (id INT IDENTITY(3000000000, 1));
-- error 7010
CREATE TABLE ids_frac (id INT IDENTITY(1.5, 1));
-- error 17038
DROP TABLE ids;
DROP TABLE ids_down;
-- The hidden sequences go with their tables.
SELECT COUNT(*) FROM SYS_SEQUENCES WHERE SEQ_NAME LIKE '$SYS_SEQ_%';
-- rows
-- > 0
CREATE TABLE ids (id INT IDENTITY, v INT);
INSERT INTO ids (v) VALUES (7);
SELECT id, v FROM ids;
-- rows
-- > 1 | 7
-- RANGE partitions: rows go by their key; bounds are stored sorted, unnamed
-- items numbered in item order.
CREATE TABLE pr (k INT, v VARCHAR(10)) PARTITION BY RANGE (k)
  PARTITIONS (P1 VALUES LESS THAN (100), (10), P2 VALUES LESS THAN (1000), (MAXVALUES));
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'PR') ORDER BY PARTI_NO;
-- rows
-- > 0 | PART1 | 10
-- > 1 | P1 | 100
-- > 2 | P2 | 1000
-- > 3 | PART2 | MAXVALUES
INSERT INTO pr VALUES (5, 'a');
INSERT INTO pr VALUES (10, 'b');
INSERT INTO pr VALUES (999, 'c');
INSERT INTO pr VALUES (5000, 'd');
INSERT INTO pr VALUES (NULL, 'e');
SELECT k, v FROM pr WHERE k < 100 ORDER BY k;
-- rows
-- > 5 | a
-- > 10 | b
SELECT COUNT(*) FROM pr;
-- rows
-- > 5
-- Without a MAXVALUES partition a key above the last bound has no place.
CREATE TABLE pr2 (k INT) PARTITION BY RANGE (k) PARTITIONS ((10), (20));
INSERT INTO pr2 VALUES (15);
INSERT INTO pr2 VALUES (25);
-- error 5247
SELECT k FROM pr2;
-- rows
-- > 15
CREATE TABLE pr3 (k INT) PARTITION BY RANGE (k) PARTITIONS ((10), (10));
-- error 5102
CREATE TABLE pr3 (k INT) PARTITION BY RANGE (k) PARTITIONS (('x'));
-- error 5111
-- A bound is a constant: it reads no table.
CREATE TABLE pr3 (k INT) PARTITION BY RANGE (k) PARTITIONS (((SELECT MAX(k) FROM pr)));
-- error 5066
-- LIST partitions with text and date keys, and the catch-all.
CREATE TABLE pl (c VARCHAR(8), d DATE) PARTITION BY LIST (c)
  PARTITIONS (PN VALUES ('north'), PS VALUES ('south'), PO VALUES (OTHERVALUES));
INSERT INTO pl VALUES ('north', '2020-01-01');
INSERT INTO pl VALUES ('south', '2020-01-02');
INSERT INTO pl VALUES ('east', '2020-01-03');
SELECT c FROM pl WHERE c = 'south';
-- rows
-- > south
SELECT c FROM pl ORDER BY c;
-- rows
-- > east
-- > north
-- > south
CREATE TABLE pd (d DATE, v INT) PARTITION BY RANGE (d)
  PARTITIONS (Y2019 VALUES LESS THAN ('2020-01-01'), Y2020 VALUES LESS THAN ('2021-01-01'));
INSERT INTO pd VALUES ('2019-06-01', 1);
INSERT INTO pd VALUES ('2020-06-01', 2);
SELECT v FROM pd WHERE d >= '2020-01-01';
-- rows
-- > 2
-- Subpartitions: RANGE by HASH and LIST by RANGE.
CREATE TABLE ps (k INT, s INT) PARTITION BY RANGE (k) PARTITIONS ((10), (MAXVALUES))
  SUBPARTITION BY HASH (s) SUBPARTITIONS 3;
INSERT INTO ps VALUES (1, 1);
INSERT INTO ps VALUES (1, 2);
INSERT INTO ps VALUES (20, 3);
SELECT k, s FROM ps ORDER BY s;
-- rows
-- > 1 | 1
-- > 1 | 2
-- > 20 | 3
CREATE TABLE ps2 (k INT, s INT) PARTITION BY LIST (k) PARTITIONS ((1), (2))
  SUBPARTITION BY RANGE (s) SUBPARTITIONS ((0), SP VALUES LESS THAN (MAXVALUES));
INSERT INTO ps2 VALUES (1, -5);
INSERT INTO ps2 VALUES (2, 5);
SELECT SUBPARTI_NO, SUBPARTI_NAME, SUBPARTI_VAL FROM SYS_SUBPARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'PS2') ORDER BY 1;
-- rows
-- > 0 | SUBPART1 | 0
-- > 1 | SP | MAXVALUES
SELECT k, s FROM ps2 ORDER BY k;
-- rows
-- > 1 | -5
-- > 2 | 5
CREATE TABLE ps3 (k INT, s INT) PARTITION BY HASH (k) PARTITIONS 2 SUBPARTITION BY HASH (s) SUBPARTITIONS 2;
-- error 5125
-- Indexes of a RANGE-partitioned table: a unique key without the partition
-- key is global, LOCAL then refused; with it, local.
CREATE TABLE pi (k INT, a INT, b INT) PARTITION BY RANGE (k) PARTITIONS ((10), (MAXVALUES));
INSERT INTO pi VALUES (1, 1, 1);
INSERT INTO pi VALUES (20, 2, 2);
CREATE UNIQUE INDEX pi_a ON pi (a);
CREATE UNIQUE INDEX pi_b ON pi (b) LOCAL;
-- error 5081
CREATE UNIQUE INDEX pi_ka ON pi (k, a) LOCAL;
INSERT INTO pi VALUES (30, 1, 3);
-- error 13001
SELECT k FROM pi WHERE a = 2;
-- rows
-- > 20
DROP TABLE pi;
DROP TABLE pr;
DROP TABLE pr2;
DROP TABLE pl;
DROP TABLE pd;
DROP TABLE ps;
DROP TABLE ps2;
-- A table made from a query: names from the targets (qualifiers dropped),
-- types from their values; the copy counts no rows.
CREATE TABLE src (id INT, name VARCHAR(10), amt NUMERIC(10, 2), c CHAR(3));
INSERT INTO src VALUES (1, 'ann', 10, 'x');
INSERT INTO src VALUES (2, 'bob', 20, 'y');
INSERT INTO src VALUES (3, 'cid', 30, 'z');
-- A NUMERIC without precision becomes NUMERIC(38, 6).
CREATE TABLE cp AS SELECT src.id, SYSDBA.src.name, amt / 4 AS amt, c FROM src WHERE id > 1;
SELECT id, name, amt, c FROM cp ORDER BY id;
-- rows
-- > 2 | bob | 5 | y
-- > 3 | cid | 7.5 | z
SELECT COL_NAME, TYPE_NAME, "VARYING", SCALE FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'CP') ORDER BY COL_NO;
-- rows
-- > ID | INTEGER | FALSE | -1
-- > NAME | CHAR | TRUE | 10
-- > AMT | NUMERIC | FALSE | 2490374
-- > C | CHAR | FALSE | 3
CREATE TABLE cp2 (x, y) AS SELECT id * 2, name FROM src ORDER BY id LIMIT 2;
SELECT x, y FROM cp2 ORDER BY x;
-- rows
-- > 2 | ann
-- > 4 | bob
CREATE TABLE cp3 AS SELECT id FROM src LIMIT 0;
SELECT COUNT(*) FROM cp3;
-- rows
-- > 0
CREATE TABLE cp4 AS SELECT 7 AS seven;
SELECT seven FROM cp4;
-- rows
-- > 7
CREATE TABLE cp AS SELECT id FROM src;
-- error 9016
-- A copy that fails keeps its table, empty.
CREATE TABLE cp5 AS SELECT 10 / (id - 2) AS q FROM src;
-- error 19005
SELECT COUNT(*) FROM cp5;
-- rows
-- > 0
-- In an open transaction the new table is committed on its own; its rows
-- go with the transaction.
SET AUTO_COMMIT TO OFF;
INSERT INTO src VALUES (4, 'dan', 40, 'w');
CREATE TABLE cp6 AS SELECT id FROM src WHERE id > 2;
SELECT id FROM cp6 ORDER BY id;
-- rows
-- > 3
-- > 4
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT COUNT(*) FROM cp6;
-- rows
-- > 0
SELECT COUNT(*) FROM src;
-- rows
-- > 3
DROP TABLE cp6;
DROP TABLE cp;
DROP TABLE cp2;
DROP TABLE cp3;
DROP TABLE cp4;
DROP TABLE cp5;
DROP TABLE src;

-- Every system view row carries its defining text.
SELECT COUNT(*) FROM SYS_SYSTEM_VIEWS WHERE DEFINE IS NULL OR LENGTH(DEFINE) = 0;
-- rows
-- > 0
SELECT DEFINE FROM SYS_SYSTEM_VIEWS WHERE VIEW_NAME = 'DBA_METHODS';
-- rows
-- > CREATE VIEW DBA_METHODS AS SELECT * FROM SYS_METHODS;
-- The built-in operators and methods, all listed (the security-label
-- entries come with their type).
SELECT COUNT(*) FROM SYS_OPERATORS;
-- rows
-- > 564
SELECT COUNT(*) FROM SYS_METHODS;
-- rows
-- > 569
