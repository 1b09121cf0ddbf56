-- requires: create insert select
-- SELECT ... PARALLEL n runs a scan, a hash, index or nested-loop join or
-- sublink of scans, a set operation, alone, under an aggregation, a
-- grouping or DISTINCT, on
-- at most max_parallel processing elements
-- (1 here), and gives what the serial plan gives.
CREATE TABLE pq (a INT, b VARCHAR(10), c INT);
INSERT INTO pq VALUES (1, 'x', 10), (2, 'y', 20), (3, NULL, 30), (NULL, 'x', NULL), (5, 'y', 50), (5, 'y', 50);
CREATE TABLE pq_empty (a INT, b VARCHAR(10));
SELECT COUNT(*), SUM(a), AVG(c), MIN(b), MAX(b) FROM pq WHERE c > 10 PARALLEL 4;
-- rows
-- > 4 | 15 | 37.5 | y | y
SELECT COUNT(*), COUNT(a), SUM(a), MIN(a), MAX(a) FROM pq PARALLEL 2;
-- rows
-- > 6 | 5 | 16 | 1 | 5
SELECT COUNT(DISTINCT b), SUM(DISTINCT a) FROM pq PARALLEL 4;
-- rows
-- > 2 | 11
SELECT a, b FROM pq WHERE a > 2 PARALLEL 4;
-- rows unordered
-- > 3 | NULL
-- > 5 | y
-- > 5 | y
SELECT DISTINCT b FROM pq PARALLEL 4;
-- rows unordered
-- > x
-- > y
-- > NULL
SELECT DISTINCT a, c FROM pq WHERE b = 'y' PARALLEL 3;
-- rows unordered
-- > 2 | 20
-- > 5 | 50
-- An empty input: one row of the aggregates over no rows, no other rows.
SELECT COUNT(*), SUM(a), MAX(b) FROM pq_empty PARALLEL 4;
-- rows
-- > 0 | NULL | NULL
SELECT DISTINCT a FROM pq_empty PARALLEL 4;
-- rows
SELECT a FROM pq_empty PARALLEL 4;
-- rows
-- PARALLEL alone asks for max_parallel; PARALLEL 1 and NOPARALLEL run serially.
SELECT COUNT(*) FROM pq PARALLEL;
-- rows
-- > 6
SELECT COUNT(*) FROM pq NOPARALLEL;
-- rows
-- > 6
-- A plan without a parallel form (here a sort) stays serial.
SELECT a FROM pq WHERE a < 3 ORDER BY a PARALLEL 4;
-- rows
-- > 1
-- > 2
-- An error inside an ejector reaches the client; the session goes on.
SELECT 10 / (a - 3) FROM pq WHERE a IS NOT NULL PARALLEL 4;
-- error 19005
SELECT SUM(10 / (a - a)) FROM pq PARALLEL 4;
-- error 19005
SELECT COUNT(*) FROM pq PARALLEL 4;
-- rows
-- > 6
-- LIMIT stops the run early.
SELECT a FROM pq WHERE a = 5 LIMIT 1 PARALLEL 4;
-- rows
-- > 5
-- A transaction sees its own uncommitted rows in parallel, another does not.
SET AUTO_COMMIT TO OFF;
INSERT INTO pq_empty VALUES (7, 'z');
SELECT COUNT(*), MAX(b) FROM pq_empty PARALLEL 4;
-- rows
-- > 1 | z
-- session 2
SELECT COUNT(*), MAX(b) FROM pq_empty PARALLEL 4;
-- rows
-- > 0 | NULL
-- session 1
ROLLBACK;
SET AUTO_COMMIT TO ON;
-- Hash joins and hash sublinks in parallel: each side routed by the hash of
-- its keys; NULL keys join nothing; an empty side; the answers are
-- PostgreSQL's for the same statements.
CREATE TABLE pj (k INT, w INT);
INSERT INTO pj VALUES (2, 200), (2, 201), (3, 300), (4, 400), (NULL, 0);
SELECT pq.a, pq.b, pj.w FROM pq JOIN pj ON pq.a = pj.k PARALLEL 4;
-- rows unordered
-- > 2 | y | 200
-- > 2 | y | 201
-- > 3 | NULL | 300
SELECT pq.a, pq.c, pj.k, pj.w FROM pq LEFT JOIN pj ON pq.a = pj.k PARALLEL 4;
-- rows unordered
-- > 1 | 10 | NULL | NULL
-- > 2 | 20 | 2 | 200
-- > 2 | 20 | 2 | 201
-- > 3 | 30 | 3 | 300
-- > 5 | 50 | NULL | NULL
-- > 5 | 50 | NULL | NULL
-- > NULL | NULL | NULL | NULL
SELECT pq.a, pj.k, pj.w FROM pq RIGHT JOIN pj ON pq.a = pj.k PARALLEL 4;
-- rows unordered
-- > 2 | 2 | 200
-- > 2 | 2 | 201
-- > 3 | 3 | 300
-- > NULL | 4 | 400
-- > NULL | NULL | 0
SELECT pq.a, pq.c, pj.k, pj.w FROM pq FULL JOIN pj ON pq.a = pj.k AND pj.w > 200 PARALLEL 4;
-- rows unordered
-- > NULL | NULL | 2 | 200
-- > 2 | 20 | 2 | 201
-- > 3 | 30 | 3 | 300
-- > NULL | NULL | 4 | 400
-- > NULL | NULL | NULL | 0
-- > NULL | NULL | NULL | NULL
-- > 5 | 50 | NULL | NULL
-- > 5 | 50 | NULL | NULL
-- > 1 | 10 | NULL | NULL
SELECT COUNT(*), SUM(pj.w) FROM pq JOIN pj ON pq.a = pj.k PARALLEL 4;
-- rows
-- > 3 | 701
SELECT pq.a, pe.b FROM pq JOIN pq_empty pe ON pq.a = pe.a PARALLEL 4;
-- rows
SELECT pq.a, pe.b FROM pq LEFT JOIN pq_empty pe ON pq.a = pe.a PARALLEL 4;
-- rows unordered
-- > 1 | NULL
-- > 2 | NULL
-- > 3 | NULL
-- > 5 | NULL
-- > 5 | NULL
-- > NULL | NULL
SELECT pe.a, pj.k FROM pq_empty pe FULL JOIN pj ON pe.a = pj.k PARALLEL 4;
-- rows unordered
-- > NULL | 2
-- > NULL | 2
-- > NULL | 3
-- > NULL | 4
-- > NULL | NULL
SELECT a, b FROM pq WHERE a IN (SELECT k FROM pj) PARALLEL 4;
-- rows unordered
-- > 2 | y
-- > 3 | NULL
SELECT a, b FROM pq WHERE EXISTS (SELECT 1 FROM pj WHERE pj.k = pq.a AND pj.w > 200) PARALLEL 4;
-- rows unordered
-- > 2 | y
-- > 3 | NULL
SELECT a, b FROM pq WHERE NOT EXISTS (SELECT 1 FROM pj WHERE pj.k = pq.a) PARALLEL 4;
-- rows unordered
-- > 1 | x
-- > NULL | x
-- > 5 | y
-- > 5 | y
SELECT a, c FROM pq WHERE c > ANY (SELECT w / 10 FROM pj WHERE pj.k = pq.a) PARALLEL 4;
-- rows
SELECT a, c FROM pq WHERE c < ALL (SELECT w / 10 FROM pj WHERE pj.k = pq.a) PARALLEL 4;
-- rows unordered
-- > 1 | 10
-- > NULL | NULL
-- > 5 | 50
-- > 5 | 50
SELECT a FROM pq WHERE NOT EXISTS (SELECT 1 FROM pq_empty pe WHERE pe.a = pq.a) PARALLEL 4;
-- rows unordered
-- > 1
-- > 2
-- > 3
-- > NULL
-- > 5
-- > 5
SELECT a FROM pq WHERE EXISTS (SELECT 1 FROM pq_empty pe WHERE pe.a = pq.a) PARALLEL 4;
-- rows
-- A join whose build side is empty ends early without reading its probe side.
SELECT pq.a FROM pq_empty pe JOIN pq ON pe.a = pq.a WHERE pq.a > 0 PARALLEL 4;
-- rows
-- A subquery evaluated as an expression runs serially inside a parallel
-- statement; a single-row subquery with two rows fails, the session goes on.
SELECT a FROM pq WHERE a = (SELECT k FROM pj WHERE w > 300) PARALLEL 4;
-- rows
SELECT a FROM pq WHERE a = (SELECT k FROM pj WHERE w >= 300) PARALLEL 4;
-- error 16031
SELECT a FROM pq WHERE a = (SELECT MIN(k) + 1 FROM pj WHERE k IS NOT NULL) PARALLEL 4;
-- rows
-- > 3
-- GROUP BY and grouping sets in parallel: NULL keys form one group, an
-- empty input gives no group, HAVING holds on the final groups; the
-- answers are PostgreSQL's for the same statements.
SELECT b, COUNT(*), SUM(a), AVG(c), MIN(a) FROM pq GROUP BY b PARALLEL 4;
-- rows unordered
-- > x | 2 | 1 | 10 | 1
-- > y | 3 | 12 | 40 | 2
-- > NULL | 1 | 3 | 30 | 3
SELECT a, COUNT(*) FROM pq GROUP BY a HAVING COUNT(*) > 1 PARALLEL 4;
-- rows
-- > 5 | 2
SELECT a, COUNT(*) FROM pq_empty GROUP BY a PARALLEL 4;
-- rows
SELECT b, COUNT(DISTINCT a) FROM pq GROUP BY b PARALLEL 4;
-- rows unordered
-- > x | 1
-- > y | 2
-- > NULL | 1
SELECT b, a, COUNT(*), SUM(c) FROM pq GROUP BY ROLLUP(b, a) PARALLEL 4;
-- rows unordered
-- > x | 1 | 1 | 10
-- > x | NULL | 1 | NULL
-- > x | NULL | 2 | 10
-- > y | 2 | 1 | 20
-- > y | 5 | 2 | 100
-- > y | NULL | 3 | 120
-- > NULL | 3 | 1 | 30
-- > NULL | NULL | 1 | 30
-- > NULL | NULL | 6 | 160
SELECT b, COUNT(*), GROUPING(b) FROM pq GROUP BY CUBE(b) PARALLEL 4;
-- rows unordered
-- > x | 2 | 0
-- > y | 3 | 0
-- > NULL | 1 | 0
-- > NULL | 6 | 1
SELECT b, c, COUNT(*) FROM pq GROUP BY GROUPING SETS ((b), (c)) PARALLEL 4;
-- rows unordered
-- > x | NULL | 2
-- > y | NULL | 3
-- > NULL | NULL | 1
-- > NULL | 10 | 1
-- > NULL | 20 | 1
-- > NULL | 30 | 1
-- > NULL | 50 | 2
-- > NULL | NULL | 1
-- Over an empty input only the grand total has a row, as in a serial plan.
SELECT a, COUNT(*) FROM pq_empty GROUP BY ROLLUP(a) PARALLEL 4;
-- rows
-- > NULL | 0
-- ORDER BY above a parallel grouping or aggregation sorts the collected
-- groups; ORDER BY ... LIMIT over a parallel scan or join keeps each
-- unit's first rows and sorts those; the answers are PostgreSQL's.
SELECT b, COUNT(*), SUM(a) FROM pq WHERE b IS NOT NULL GROUP BY b ORDER BY b DESC PARALLEL 4;
-- rows
-- > y | 3 | 12
-- > x | 2 | 1
SELECT a, COUNT(*) FROM pq WHERE a IS NOT NULL GROUP BY a ORDER BY 2 DESC, a PARALLEL 4;
-- rows
-- > 5 | 2
-- > 1 | 1
-- > 2 | 1
-- > 3 | 1
SELECT pq.b, SUM(pj.w) FROM pq JOIN pj ON pq.a = pj.k GROUP BY pq.b ORDER BY 2 PARALLEL 4;
-- rows
-- > NULL | 300
-- > y | 401
SELECT a, c FROM pq WHERE a IS NOT NULL ORDER BY c DESC, a LIMIT 3 PARALLEL 4;
-- rows
-- > 5 | 50
-- > 5 | 50
-- > 3 | 30
SELECT a, c FROM pq WHERE a IS NOT NULL ORDER BY c DESC, a LIMIT 2 OFFSET 2 PARALLEL 4;
-- rows
-- > 3 | 30
-- > 2 | 20
SELECT pq.a, pj.w FROM pq JOIN pj ON pq.a = pj.k ORDER BY pj.w DESC LIMIT 2 PARALLEL 4;
-- rows
-- > 3 | 300
-- > 2 | 201
SELECT a FROM pq_empty ORDER BY a LIMIT 2 PARALLEL 4;
-- rows
-- One DISTINCT aggregate beside others; NULLs are not counted.
SELECT COUNT(DISTINCT b), COUNT(*), MAX(c) FROM pq PARALLEL 4;
-- rows
-- > 2 | 6 | 50
-- Text keys equal under the default collation ('b', 'B', 'b ') form one
-- group apart from '' and NULL; numbers of other scales (1.5 and 1.500)
-- one group by value; the counts are PostgreSQL's over lower(rtrim(s)).
CREATE TABLE pt (s VARCHAR(5), d NUMERIC(8,2), n INT);
INSERT INTO pt VALUES ('b', 1.5, 1), ('B', 1.50, 2), ('b ', 2, 3), ('ab', 2.00, 4), ('AB ', NULL, 5), (NULL, 1.5, 6), ('', 2, 7);
SELECT COUNT(*), SUM(n), MIN(d) FROM pt GROUP BY s PARALLEL 4;
-- rows unordered
-- > 3 | 6 | 1.5
-- > 2 | 9 | 2
-- > 1 | 6 | 1.5
-- > 1 | 7 | 2
SELECT COUNT(DISTINCT s), COUNT(DISTINCT CASE MOD(n, 2) WHEN 0 THEN d ELSE d * 1.0 END) FROM pt PARALLEL 4;
-- rows
-- > 3 | 2
SELECT COUNT(*), SUM(n) FROM pt GROUP BY CASE MOD(n, 2) WHEN 0 THEN d ELSE d * 1.0 END PARALLEL 4;
-- rows unordered
-- > 3 | 9
-- > 3 | 14
-- > 1 | 5
SELECT COUNT(*), SUM(n) FROM pt GROUP BY ROLLUP(s, CASE MOD(n, 2) WHEN 0 THEN d ELSE d * 1.0 END) PARALLEL 4;
-- rows unordered
-- > 7 | 28
-- > 3 | 6
-- > 2 | 3
-- > 1 | 3
-- > 2 | 9
-- > 1 | 4
-- > 1 | 5
-- > 1 | 6
-- > 1 | 6
-- > 1 | 7
-- > 1 | 7
DROP TABLE pt;
-- Joins and sublinks over an indexed table (index joins where the planner
-- expects few driving rows).
CREATE TABLE pix (k INT, v VARCHAR(10));
INSERT INTO pix VALUES (1, 'one'), (2, 'two'), (2, 'deux'), (5, 'five'), (NULL, 'none');
CREATE INDEX pix_k ON pix (k);
SELECT pq.a, pix.v FROM pq JOIN pix ON pix.k = pq.a PARALLEL 4;
-- rows unordered
-- > 1 | one
-- > 2 | two
-- > 2 | deux
-- > 5 | five
-- > 5 | five
SELECT a, b FROM pq WHERE EXISTS (SELECT 1 FROM pix WHERE pix.k = pq.a) PARALLEL 4;
-- rows unordered
-- > 1 | x
-- > 2 | y
-- > 5 | y
-- > 5 | y
SELECT a, b FROM pq WHERE NOT EXISTS (SELECT 1 FROM pix WHERE pix.k = pq.a) PARALLEL 4;
-- rows unordered
-- > 3 | NULL
-- > NULL | x
SELECT a FROM pq WHERE a IN (SELECT k FROM pix) PARALLEL 4;
-- rows unordered
-- > 1
-- > 2
-- > 5
-- > 5
SELECT a FROM pq WHERE a = (SELECT k FROM pix WHERE pix.k = pq.a) PARALLEL 4;
-- error 15014
-- Nested-loop joins (conditions no hash serves), inner, left and full,
-- with empty sides.
SELECT COUNT(*) FROM pq x, pq y WHERE x.a < y.c PARALLEL 4;
-- rows
-- > 25
SELECT x.a, y.a FROM pq x LEFT JOIN pq y ON x.a > y.a + 2 PARALLEL 4;
-- rows unordered
-- > 1 | NULL
-- > 2 | NULL
-- > 3 | NULL
-- > NULL | NULL
-- > 5 | 1
-- > 5 | 2
-- > 5 | 1
-- > 5 | 2
SELECT x.a, y.a FROM pq_empty x FULL JOIN pq y ON x.a < y.a PARALLEL 4;
-- rows unordered
-- > NULL | 1
-- > NULL | 2
-- > NULL | 3
-- > NULL | NULL
-- > NULL | 5
-- > NULL | 5
SELECT x.a, y.a FROM pq x JOIN pq_empty y ON x.a < y.a PARALLEL 4;
-- rows
-- Set operations: distinct rows but for UNION ALL and the counted ALL
-- forms; an empty left side of INTERSECT gives nothing.
SELECT b FROM pq UNION SELECT b FROM pq_empty PARALLEL 4;
-- rows unordered
-- > x
-- > y
-- > NULL
SELECT b FROM pq UNION ALL SELECT b FROM pq WHERE a = 5 PARALLEL 4;
-- rows unordered
-- > x
-- > y
-- > NULL
-- > x
-- > y
-- > y
-- > y
-- > y
SELECT a FROM pq INTERSECT SELECT a FROM pq WHERE c > 15 PARALLEL 4;
-- rows unordered
-- > 2
-- > 3
-- > 5
SELECT a FROM pq INTERSECT ALL SELECT a FROM pq WHERE c > 15 PARALLEL 4;
-- rows unordered
-- > 2
-- > 3
-- > 5
-- > 5
SELECT a FROM pq EXCEPT SELECT a FROM pq WHERE c > 15 PARALLEL 4;
-- rows unordered
-- > 1
-- > NULL
SELECT a FROM pq_empty INTERSECT SELECT a FROM pq PARALLEL 4;
-- rows
-- GROUP BY with a DISTINCT aggregate (grouped by sorting) and HAVING.
SELECT b, COUNT(DISTINCT a), SUM(c) FROM pq GROUP BY b PARALLEL 4;
-- rows unordered
-- > x | 1 | 10
-- > y | 2 | 120
-- > NULL | 1 | 30
SELECT b, COUNT(DISTINCT a), SUM(c) FROM pq GROUP BY b HAVING COUNT(DISTINCT a) > 1 PARALLEL 4;
-- rows
-- > y | 2 | 120
-- An index-organised table read whole and by key range.
CREATE TABLE pio (k INT PRIMARY KEY, v VARCHAR(10)) ORGANIZATION INDEX;
INSERT INTO pio VALUES (4, 'four'), (1, 'one'), (3, 'three'), (2, 'two');
SELECT k, v FROM pio PARALLEL 4;
-- rows unordered
-- > 1 | one
-- > 2 | two
-- > 3 | three
-- > 4 | four
SELECT k, v FROM pio WHERE k BETWEEN 2 AND 3 PARALLEL 4;
-- rows unordered
-- > 2 | two
-- > 3 | three
SELECT pio.v, pq.b FROM pio, pq WHERE pio.k > pq.a PARALLEL 4;
-- rows unordered
-- > two | x
-- > three | x
-- > four | x
-- > three | y
-- > four | y
-- > four | NULL
DROP TABLE pio;
-- ORDER BY without a row limit, DISTINCT with ORDER BY, window functions,
-- START WITH / CONNECT BY, WITH items and a ROWNUM subquery run in one
-- ejector of their step (the WITH items on every element of the run) and
-- give the serial rows, in the serial order where ORDER BY asks.
SELECT a, c FROM pq WHERE a IS NOT NULL ORDER BY a DESC, c PARALLEL 4;
-- rows
-- > 5 | 50
-- > 5 | 50
-- > 3 | 30
-- > 2 | 20
-- > 1 | 10
SELECT DISTINCT b FROM pq WHERE b IS NOT NULL ORDER BY b DESC PARALLEL 4;
-- rows
-- > y
-- > x
SELECT a, RANK() OVER (ORDER BY c) FROM pq WHERE c IS NOT NULL PARALLEL 4;
-- rows unordered
-- > 1 | 1
-- > 2 | 2
-- > 3 | 3
-- > 5 | 4
-- > 5 | 4
SELECT b, COUNT(*) OVER (PARTITION BY b), DENSE_RANK() OVER (ORDER BY b) FROM pq WHERE b IS NOT NULL PARALLEL 4;
-- rows unordered
-- > x | 2 | 1
-- > x | 2 | 1
-- > y | 3 | 2
-- > y | 3 | 2
-- > y | 3 | 2
CREATE TABLE ptr (id INT, pid INT);
INSERT INTO ptr VALUES (1, NULL), (2, 1), (3, 1), (4, 3);
SELECT id, LEVEL, CONNECT_BY_ISLEAF FROM ptr START WITH pid IS NULL CONNECT BY PRIOR id = pid PARALLEL 4;
-- rows unordered
-- > 1 | 1 | 0
-- > 2 | 2 | 1
-- > 3 | 2 | 0
-- > 4 | 3 | 1
CREATE TABLE ploop (id INT, pid INT);
INSERT INTO ploop VALUES (1, 2), (2, 1);
SELECT id, LEVEL FROM ploop START WITH id = 1 CONNECT BY PRIOR id = pid PARALLEL 4;
-- error 19228
SELECT id, LEVEL, CONNECT_BY_ISCYCLE FROM ploop START WITH id = 1 CONNECT BY NOCYCLE PRIOR id = pid PARALLEL 4;
-- rows unordered
-- > 1 | 1 | 0
-- > 2 | 2 | 1
DROP TABLE ploop;
DROP TABLE ptr;
WITH w AS (SELECT a, b FROM pq WHERE a > 1) SELECT x.a, y.b FROM w x JOIN w y ON x.a = y.a PARALLEL 4;
-- rows unordered
-- > 2 | y
-- > 3 | NULL
-- > 5 | y
-- > 5 | y
-- > 5 | y
-- > 5 | y
WITH w AS (SELECT a FROM pq_empty) SELECT COUNT(*) FROM w PARALLEL 4;
-- rows
-- > 0
SELECT COUNT(*) FROM (SELECT a FROM pq WHERE ROWNUM <= 4) PARALLEL 4;
-- rows
-- > 4
-- A subquery of the statement's own block, in its condition and in its
-- select list.
SELECT a, (SELECT MAX(c) FROM pq) FROM pq WHERE a > (SELECT MIN(a) FROM pq) PARALLEL 4;
-- rows unordered
-- > 2 | 50
-- > 3 | 50
-- > 5 | 50
-- > 5 | 50
DROP TABLE pix;
DROP TABLE pj;
DROP TABLE pq;
DROP TABLE pq_empty;
