-- requires: create insert select
-- SELECT ... PARALLEL n runs a scan, alone, under an aggregation without
-- grouping or under DISTINCT, on at most max_parallel processing elements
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
DROP TABLE pq;
DROP TABLE pq_empty;
