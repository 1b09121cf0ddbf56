-- Temporary tables: local ones private to their session, global ones whose
-- definition every session shares while each session sees only its rows.
-- requires: create select insert update delete drop index
CREATE LOCAL TEMPORARY TABLE lt (id INT PRIMARY KEY, v VARCHAR(10)) ON COMMIT PRESERVE ROWS;
INSERT INTO lt VALUES (1, 'a'), (2, 'b');
-- count 2
UPDATE lt SET v = 'bb' WHERE id = 2;
-- count 1
SELECT id, v FROM lt ORDER BY id;
-- rows
-- > 1 | a
-- > 2 | bb
INSERT INTO lt VALUES (1, 'dup');
-- error 13001
CREATE TEMPORARY TABLE lt (x INT);
-- error 5022
CREATE TABLE lt (x INT);
-- error 5022
CREATE INDEX lt_v ON lt (v);
SELECT id FROM lt WHERE v = 'bb';
-- rows
-- > 2
ALTER TABLE lt ADD COLUMN w INT;
-- error 5073
CREATE LOCAL TEMPORARY TABLE lp (a INT) PARTITION BY HASH (a) PARTITIONS 2;
-- error 5124

-- Another session has its own table of the same name.
-- session 2
SELECT COUNT(*) FROM lt;
-- error 5021
CREATE TEMPORARY TABLE lt (id INT, note VARCHAR(5));
INSERT INTO lt VALUES (7, 'x');
-- count 1
SELECT id, note FROM lt;
-- rows
-- > 7 | x
-- session 1
SELECT COUNT(*) FROM lt;
-- rows
-- > 2

-- ON COMMIT DELETE ROWS empties the table at every transaction end.
CREATE TEMPORARY TABLE ld (a INT) ON COMMIT DELETE ROWS;
SET AUTO_COMMIT TO OFF;
INSERT INTO ld VALUES (1), (2);
-- count 2
INSERT INTO lt VALUES (3, 'c');
-- count 1
SELECT COUNT(*) FROM ld;
-- rows
-- > 2
COMMIT;
SELECT COUNT(*) FROM ld;
-- rows
-- > 0
SELECT COUNT(*) FROM lt;
-- rows
-- > 3
INSERT INTO lt VALUES (4, 'd');
-- count 1
ROLLBACK;
SELECT COUNT(*) FROM lt;
-- rows
-- > 3
SET AUTO_COMMIT TO ON;
TRUNCATE TABLE lt;
SELECT COUNT(*) FROM lt;
-- rows
-- > 0
DROP TABLE ld;
SELECT COUNT(*) FROM ld;
-- error 5021
-- A table that a prepared statement scans cannot be dropped.
PREPARE pq AS SELECT id FROM lt;
DROP TABLE lt;
-- error 5232
DEALLOCATE pq;

-- Global temporary tables need support_global_tab.
CREATE GLOBAL TEMPORARY TABLE gt (id INT PRIMARY KEY, v INT) ON COMMIT PRESERVE ROWS;
-- error 5073
SET SUPPORT_GLOBAL_TAB TO TRUE;
CREATE GLOBAL TEMPORARY TABLE gt (id INT PRIMARY KEY, v INT) ON COMMIT PRESERVE ROWS;
CREATE GLOBAL TEMPORARY TABLE gd (id INT) ON COMMIT DELETE ROWS;
INSERT INTO gt VALUES (1, 10), (2, 20);
-- count 2
CREATE INDEX gt_v ON gt (v);
SELECT id FROM gt WHERE v = 20;
-- rows
-- > 2
-- session 2
SELECT COUNT(*) FROM gt;
-- rows
-- > 0
INSERT INTO gt VALUES (1, 99);
-- count 1
SELECT id, v FROM gt WHERE v = 99;
-- rows
-- > 1 | 99
SET AUTO_COMMIT TO OFF;
INSERT INTO gd VALUES (5);
-- count 1
SELECT COUNT(*) FROM gd;
-- rows
-- > 1
ROLLBACK;
SELECT COUNT(*) FROM gd;
-- rows
-- > 0
INSERT INTO gd VALUES (6);
-- count 1
COMMIT;
SELECT COUNT(*) FROM gd;
-- rows
-- > 0
SET AUTO_COMMIT TO ON;
-- session 1
SELECT id, v FROM gt ORDER BY id;
-- rows
-- > 1 | 10
-- > 2 | 20

-- A restart keeps the global definitions, empty, and no local table.
-- restart
SELECT COUNT(*) FROM lt;
-- error 5021
SELECT COUNT(*) FROM gt;
-- rows
-- > 0
INSERT INTO gt VALUES (3, 30);
-- count 1
DROP TABLE gt;
SELECT COUNT(*) FROM gt;
-- error 5021
DROP TABLE gd;
