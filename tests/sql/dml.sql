-- requires: create select
CREATE TABLE t (id INT PRIMARY KEY, v INT, s VARCHAR(10));
-- requires: insert update delete
INSERT INTO t VALUES (1, 10, 'a');
-- count 1
INSERT INTO t VALUES (2, 20, 'b'), (3, 30, 'c'), (4, 40, NULL);
-- count 3
UPDATE t SET v = v + 1 WHERE id >= 3;
-- count 2
UPDATE t SET v = 0 WHERE id > 100;
-- count 0
DELETE FROM t WHERE s IS NULL;
-- count 1
SELECT id, v, s FROM t ORDER BY id;
-- rows
-- > 1 | 10 | a
-- > 2 | 20 | b
-- > 3 | 31 | c
UPDATE t SET id = 1 WHERE id = 2;
-- error 13001
INSERT INTO t (id, v) VALUES (5, 50);
SELECT s FROM t WHERE id = 5;
-- rows
-- > NULL
INSERT INTO t (v) VALUES (1);
-- error 16005
UPDATE t SET nope = 1;
-- error 16007
UPDATE t SET v = v + 1 WHERE id = 1 RETURNING v INTO x;
-- error 19067
DELETE FROM t WHERE id = 1 RETURNING v INTO x;
-- error 19067
UPDATE t SET v = 1 WHERE CURRENT OF k;
-- error 19067
SELECT v FROM t WHERE id = 1;
-- rows
-- > 10
UPDATE t SET v = v + 1 WHERE id = 1 RETURNING v;
-- count 1
DELETE FROM t;
-- count 4
SELECT COUNT(*) FROM t;
-- rows
-- > 0
-- SET c = DEFAULT assigns the column's default; a NOT NULL column without
-- one is refused, not left as it was.
CREATE TABLE ud (x INT NOT NULL, y INT DEFAULT 7, z INT);
INSERT INTO ud VALUES (1, 1, 1);
-- count 1
UPDATE ud SET x = DEFAULT;
-- error 16005
UPDATE ud SET y = 2, x = DEFAULT;
-- error 16005
UPDATE ud SET y = DEFAULT, z = DEFAULT;
-- count 1
SELECT x, y, z FROM ud;
-- rows
-- > 1 | 7 | NULL
DROP TABLE ud;
-- Cascading deletes find child rows through an index made after the key,
-- and go on working once that index is dropped.
CREATE TABLE fp (id INT PRIMARY KEY);
CREATE TABLE fc (id INT PRIMARY KEY, p INT REFERENCES fp (id) ON DELETE CASCADE);
INSERT INTO fp VALUES (1), (2), (3);
-- count 3
INSERT INTO fc VALUES (10, 1), (11, 1), (20, 2), (30, 3);
-- count 4
CREATE INDEX fc_p ON fc (p);
DELETE FROM fp WHERE id = 1;
-- count 1
REINDEX fc.fc_p;
DELETE FROM fp WHERE id = 2;
-- count 1
DROP INDEX fc.fc_p;
INSERT INTO fp VALUES (5);
-- count 1
INSERT INTO fc VALUES (50, 5);
-- count 1
DELETE FROM fp WHERE id = 5;
-- count 1
CREATE INDEX fc_p ON fc (p);
ALTER TABLE fc ALTER id BIGINT;
INSERT INTO fp VALUES (4);
-- count 1
INSERT INTO fc VALUES (40, 4);
-- count 1
DELETE FROM fp WHERE id = 4;
-- count 1
SELECT id FROM fc;
-- rows
-- > 30
DROP TABLE fc;
DROP TABLE fp;
-- requires: scalar_subquery
CREATE TABLE m (a INT, b INT);
INSERT INTO m VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5);
-- count 5
DELETE FROM m WHERE a = (SELECT MAX(a) FROM m);
-- count 1
UPDATE m SET a = a + 10 WHERE a < (SELECT MAX(a) FROM m);
-- count 3
UPDATE m SET b = (SELECT MAX(a) FROM m) WHERE a = 4;
-- count 1
DELETE FROM m WHERE a > (SELECT AVG(a) FROM m);
-- count 3
SELECT a, b FROM m ORDER BY a;
-- rows
-- > 4 | 13
-- SET (columns) = (subquery): each changed row takes the subquery's one
-- row, correlated or not; no row gives NULLs, two rows or a column count
-- that differs are refused and change nothing.
CREATE TABLE ms (id INT PRIMARY KEY, a INT, b VARCHAR(10));
CREATE TABLE mr (k INT PRIMARY KEY, x INT, y VARCHAR(10));
INSERT INTO ms VALUES (1, 1, 'one'), (2, 2, 'two'), (3, 3, 'three');
-- count 3
INSERT INTO mr VALUES (1, 10, 'ten'), (2, 20, 'twenty');
-- count 2
UPDATE ms SET (a, b) = (SELECT x, y FROM mr WHERE mr.k = ms.id);
-- count 3
SELECT id, a, b FROM ms ORDER BY id;
-- rows
-- > 1 | 10 | ten
-- > 2 | 20 | twenty
-- > 3 | NULL | NULL
UPDATE ms SET (b, a) = (SELECT 'max', MAX(x) + ms.id FROM mr) WHERE id >= 2;
-- count 2
UPDATE ms SET (a, b) = (SELECT x, y FROM mr);
-- error 16031
UPDATE ms SET (a, b, id) = (SELECT x, y FROM mr WHERE k = 1);
-- error 21058
SELECT id, a, b FROM ms ORDER BY id;
-- rows
-- > 1 | 10 | ten
-- > 2 | 22 | max
-- > 3 | 23 | max
-- requires: view
-- Changes through views: to the table beneath, or refused.
CREATE TABLE vt (a INT PRIMARY KEY, b INT);
CREATE TABLE vu (x INT PRIMARY KEY, y INT);
INSERT INTO vt VALUES (1, 1), (2, 2);
-- count 2
INSERT INTO vu VALUES (1, 10), (2, 20);
-- count 2
CREATE VIEW v_one AS SELECT a, b FROM vt;
INSERT INTO v_one VALUES (3, 3);
-- count 1
UPDATE v_one SET b = 30 WHERE a = 3;
-- count 1
CREATE VIEW v_join AS SELECT vt.a, vt.b, vu.y FROM vt, vu WHERE vt.b = vu.x;
INSERT INTO v_join (a, y) VALUES (9, 9);
-- error 6016
CREATE VIEW v_both AS SELECT vt.a, vu.y FROM vt, vu WHERE vt.a = vu.x;
DELETE FROM v_both;
-- error 6021
CREATE VIEW v_none AS SELECT vt.a, vu.y FROM vt, vu WHERE vt.b = vu.y;
DELETE FROM v_none;
-- error 6022
CREATE VIEW v_agg AS SELECT b, COUNT(*) n FROM vt GROUP BY b;
DELETE FROM v_agg;
-- error 6008
DELETE FROM v_join WHERE y = 10;
-- count 1
SELECT a, b FROM vt ORDER BY a;
-- rows
-- > 2 | 2
-- > 3 | 30
-- Changes through JOIN ... ON views go to the table the view column comes
-- from, and a DELETE to the key-preserved table, whichever table the plan
-- reads first: a condition on jt's key reads ju first, one on ju.y reads
-- jt first. jv3 nests one join in another.
CREATE TABLE jt (a INT PRIMARY KEY, b INT);
CREATE TABLE ju (x INT PRIMARY KEY, y INT);
CREATE TABLE jw (k INT PRIMARY KEY, w INT);
INSERT INTO jt VALUES (1, 10), (2, 20), (3, 30), (4, 97), (5, 98);
-- count 5
INSERT INTO ju VALUES (10, 100), (20, 200), (30, 300);
-- count 3
INSERT INTO jw VALUES (100, 7), (200, 8), (300, 9);
-- count 3
CREATE VIEW jv1 AS SELECT jt.a, jt.b, ju.y FROM jt JOIN ju ON ju.x = jt.b;
CREATE VIEW jv2 AS SELECT jt.a, jt.b, ju.y FROM ju JOIN jt ON ju.x = jt.b;
CREATE VIEW jv3 AS SELECT jt.a, jt.b, ju.y, jw.w FROM jw JOIN ju ON jw.k = ju.y JOIN jt ON ju.x = jt.b;
UPDATE jv3 SET w = 70 WHERE a = 1;
-- count 1
UPDATE jv3 SET w = 80, b = 25 WHERE y = 200;
-- count 2
UPDATE jv1 SET b = 20 WHERE a = 1;
-- count 1
UPDATE jv2 SET b = 10 WHERE y = 300;
-- count 1
UPDATE jv1 SET y = 201 WHERE a = 1;
-- count 1
UPDATE jv2 SET y = 101 WHERE y = 100;
-- count 1
SELECT * FROM jt ORDER BY a;
-- rows
-- > 1 | 20
-- > 2 | 25
-- > 3 | 10
-- > 4 | 97
-- > 5 | 98
SELECT * FROM ju ORDER BY x;
-- rows
-- > 10 | 101
-- > 20 | 201
-- > 30 | 300
SELECT * FROM jw ORDER BY k;
-- rows
-- > 100 | 70
-- > 200 | 80
-- > 300 | 9
DELETE FROM jv1 WHERE a = 1;
-- count 1
DELETE FROM jv2 WHERE y = 101;
-- count 1
SELECT a FROM jt ORDER BY a;
-- rows
-- > 2
-- > 4
-- > 5
SELECT COUNT(*) FROM ju;
-- rows
-- > 3
-- UPDATE through views WITH CHECK OPTION: the new row must stay visible
-- through each checked view on the way down, and the blocks beneath it.
CREATE TABLE ck (k INT PRIMARY KEY, v INT, w INT);
INSERT INTO ck VALUES (1, 5, 0), (2, 15, 0), (3, 50, 0), (4, 95, 0);
-- count 4
CREATE VIEW ck_low AS SELECT k, v, w FROM ck WHERE v > 0 WITH CHECK OPTION;
CREATE VIEW ck_mid AS SELECT k, v, w FROM ck_low WHERE v < 100;
CREATE VIEW ck_top AS SELECT k, v FROM ck_mid WHERE v >= 10 WITH CHECK OPTION;
-- Rows that stay; a column the statement leaves is checked at its old value.
UPDATE ck_top SET v = v + 1 WHERE k = 2;
-- count 1
UPDATE ck_top SET k = 14 WHERE k = 4;
-- count 1
UPDATE ck_mid SET v = 150 WHERE k = 1;
-- count 1
-- Rows that would leave: the view's own condition, that of a block beneath
-- it, that of a checked view beneath an unchecked one, a NULL.
UPDATE ck_top SET v = 5 WHERE k = 2;
-- error 6017
UPDATE ck_top SET v = 100 WHERE k = 3;
-- error 6017
UPDATE ck_mid SET v = 0 WHERE k = 3;
-- error 6017
UPDATE ck_low SET v = NULL WHERE k = 3;
-- error 6017
-- One failing row of several leaves every row as it was.
UPDATE ck_top SET v = v - 40;
-- error 6017
SELECT k, v, w FROM ck ORDER BY k;
-- rows
-- > 1 | 150 | 0
-- > 2 | 16 | 0
-- > 3 | 50 | 0
-- > 14 | 95 | 0
-- A checked join view: each table's own conditions; a column of the join
-- condition is not changed through it.
CREATE TABLE ckp (p INT PRIMARY KEY, name VARCHAR(10));
INSERT INTO ckp VALUES (1, 'one');
-- count 1
CREATE VIEW ck_join AS SELECT ck.k, ck.w, ckp.name FROM ck, ckp WHERE ck.w = ckp.p - 1 AND ck.k < 10 WITH CHECK OPTION;
UPDATE ck_join SET w = 5 WHERE k = 2;
-- error 6019
UPDATE ck_join SET k = 20 WHERE k = 2;
-- error 6017
UPDATE ck_join SET k = 5 WHERE k = 2;
-- count 1
SELECT k FROM ck_join ORDER BY k;
-- rows
-- > 1
-- > 3
-- > 5
-- Deletes through a non-unique index whose keys repeat over many pages
-- (wide keys, NULL keys among them) leave the index in step with the table,
-- also when new rows take the key again before the next delete.
CREATE TABLE gm_d (n INT);
INSERT INTO gm_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
-- count 10
CREATE TABLE gm (id INT, w VARCHAR(300));
CREATE INDEX gm_w ON gm (w);
INSERT INTO gm SELECT a.n * 100 + b.n * 10 + c.n, CASE MOD(c.n, 5) WHEN 0 THEN NULL WHEN 1 THEN RPAD('k', 250, '1')
  WHEN 2 THEN RPAD('k', 250, '2') WHEN 3 THEN RPAD('k', 250, '3') ELSE RPAD('k', 250, '4') END FROM gm_d a, gm_d b, gm_d c;
-- count 1000
DELETE FROM gm WHERE w = RPAD('k', 250, '1') AND MOD(id, 3) <> 0;
-- count 133
DELETE FROM gm WHERE w IS NULL AND id < 500;
-- count 100
SELECT COUNT(*) FROM gm WHERE w = RPAD('k', 250, '1');
-- rows
-- > 67
SELECT COUNT(*) FROM gm WHERE w = RPAD('k', 250, '2');
-- rows
-- > 200
SELECT COUNT(*) FROM gm WHERE w IS NULL;
-- rows
-- > 100
SELECT SUBSTR(w, 2, 1), COUNT(*) FROM gm GROUP BY SUBSTR(w, 2, 1) ORDER BY 1;
-- rows
-- > 1 | 67
-- > 2 | 200
-- > 3 | 200
-- > 4 | 200
-- > NULL | 100
INSERT INTO gm SELECT a.n * 100 + b.n * 10 + c.n + 1000, RPAD('k', 250, '1') FROM gm_d a, gm_d b, gm_d c
  WHERE MOD(c.n, 5) = 1 AND MOD(a.n * 100 + b.n * 10 + c.n, 3) <> 0;
-- count 133
DELETE FROM gm WHERE w = RPAD('k', 250, '1');
-- count 200
SELECT COUNT(*) FROM gm WHERE w = RPAD('k', 250, '1');
-- rows
-- > 0
SELECT COUNT(*) FROM gm WHERE w = RPAD('k', 250, '3');
-- rows
-- > 200
SELECT COUNT(*) FROM gm;
-- rows
-- > 700
DROP TABLE gm;
DROP TABLE gm_d;
