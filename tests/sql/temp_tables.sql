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
-- Its indexes drop as they were made, in memory.
DROP INDEX lt.lt_v;
DROP INDEX lt.lt_v;
-- error 12007
SELECT id FROM lt WHERE v = 'bb';
-- rows
-- > 2
CREATE INDEX lt_v ON lt (v);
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

-- A temporary table's index outgrows its first tablet (one 8 MB chunk):
-- full tablets are split on this node, B-tree and bitmap alike, and every
-- row stays reachable through the index. A DELETE that fails (here on the
-- change limit of a transaction) brings its rows back, and their entries.
CREATE TABLE ten (n INT);
INSERT INTO ten VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE LOCAL TEMPORARY TABLE big (k INT, c INT, v VARCHAR(1000));
CREATE INDEX big_kv ON big (k, v);
CREATE INDEX big_c ON big (c) INDEXTYPE IS BITMAP;
INSERT INTO big SELECT a.n * 1000 + b.n * 100 + c.n * 10 + d.n, d.n, RPAD('x', 960, 'y') FROM ten a, ten b, ten c, ten d WHERE a.n < 8;
-- count 8000
INSERT INTO big SELECT 8000 + a.n * 1000 + b.n * 100 + c.n * 10 + d.n, d.n, RPAD('z', 960, 'y') FROM ten a, ten b, ten c, ten d WHERE a.n < 8;
-- count 8000
SELECT COUNT(*), SUM(k) FROM big WHERE k BETWEEN 7990 AND 8010;
-- rows
-- > 21 | 168000
SELECT COUNT(*), SUM(k) FROM big WHERE k + 0 BETWEEN 7990 AND 8010;
-- rows
-- > 21 | 168000
SELECT COUNT(*) FROM big WHERE c = 3;
-- rows
-- > 1600
DELETE FROM big WHERE k >= 0;
-- error 14024
SELECT COUNT(*), MIN(k), MAX(k) FROM big WHERE k >= 0;
-- rows
-- > 16000 | 0 | 15999
SELECT COUNT(*) FROM big WHERE c = 3;
-- rows
-- > 1600
DELETE FROM big WHERE k < 6000;
-- count 6000
SELECT COUNT(*), MIN(k) FROM big WHERE k >= 0;
-- rows
-- > 10000 | 6000
SELECT COUNT(*) FROM big WHERE c = 3;
-- rows
-- > 1000
DROP TABLE big;
DROP TABLE ten;

-- A full-text index of a temporary table: its row positions (temporary
-- stores) are kept apart from removed items, and a rolled-back deletion
-- keeps the row's words.
CREATE LOCAL TEMPORARY TABLE td (k INT, body VARCHAR(100));
CREATE INDEX td_x ON td (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
INSERT INTO td VALUES (1, 'quick brown fox'), (2, 'lazy brown dog'), (3, 'quick red fox');
SELECT k FROM td WHERE CONTAINS(body, 'brown') ORDER BY k;
-- rows
-- > 1
-- > 2
UPDATE td SET body = 'lazy grey dog' WHERE k = 2;
-- count 1
SELECT k FROM td WHERE CONTAINS(body, 'brown | grey') ORDER BY k;
-- rows
-- > 1
-- > 2
SET AUTO_COMMIT TO OFF;
DELETE FROM td WHERE k = 1;
-- count 1
SELECT k FROM td WHERE CONTAINS(body, 'quick') ORDER BY k;
-- rows
-- > 3
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT k FROM td WHERE CONTAINS(body, 'quick & fox') ORDER BY k;
-- rows
-- > 1
-- > 3
DROP TABLE td;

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
