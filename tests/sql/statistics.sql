-- Column statistics: ANALYZE stores each column's extremes, distinct
-- values and a histogram, and the planner's estimates follow the data.
-- c holds 90% of its values in 1..10 and the rest up to 10^6: the extremes
-- alone make 1..10 look tiny and > 500000 look like half the table.
CREATE TABLE digits (n INT);
INSERT INTO digits VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE sk (id INT, c INT, s VARCHAR(20));
-- 10^5 rows in twenty statements (a transaction changes at most 10^4).
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 0 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 5000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 10000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 15000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 20000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 25000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 30000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 35000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 40000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 45000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 50000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 55000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 60000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 65000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 70000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 75000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 80000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 85000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 90000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
INSERT INTO sk SELECT v, CASE WHEN MOD(v, 10) <> 0 THEN MOD(v / 10, 10) + 1 ELSE 11 + MOD(v * 7919, 999989) END, CASE MOD(v, 4) WHEN 0 THEN 'ab' WHEN 1 THEN 'ac' WHEN 2 THEN 'ba' ELSE 'xy' END || MOD(v, 1000) FROM (SELECT 95000 + b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
CREATE INDEX sk_c ON sk(c);
SELECT COUNT(*) FROM sk WHERE c BETWEEN 1 AND 10;
-- rows
-- > 90000
SELECT COUNT(*) FROM sk WHERE c > 500000;
-- rows
-- > 5000
EXPLAIN SELECT id FROM sk WHERE c BETWEEN 1 AND 10;
-- rows
-- > 1   BtIdxScan[(1 1) cost=300,result_num=1](table=SK)(index=SK_C)
EXPLAIN SELECT id FROM sk WHERE c > 500000;
-- rows
-- > 1   SeqScan[(1 1) cost=100000,result_num=49999](table=SK)
ANALYZE TABLE sk COMPUTE STATISTICS;
SELECT COL_NAME, MIN_VAL, MAX_VAL, DISPERSION, REPET_RATE, SUBSTR(HISTOGRAM, 1, 3) FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'SK') ORDER BY COL_NO;
-- rows
-- > ID | 0 | 99999 | 100000 | 1 | 64[
-- > C | 1 | 999978 | 10010 | 9.99000999000999 | 64[
-- > S | ab0 | xy999 | 1000 | 100 | 5[0
-- With the histogram the estimates follow the data and the plans swap.
EXPLAIN SELECT id FROM sk WHERE c BETWEEN 1 AND 10;
-- rows
-- > 1   SeqScan[(1 1) cost=100000,result_num=88889](table=SK)
EXPLAIN SELECT id FROM sk WHERE c > 500000;
-- rows
-- > 1   BtIdxScan[(1 1) cost=50190,result_num=4999](table=SK)(index=SK_C)
EXPLAIN SELECT id FROM sk WHERE s LIKE 'ab%';
-- rows
-- > 1   SeqScan[(1 1) cost=100000,result_num=24999](table=SK)
-- Rows deleted before the analysis leave its statistics.
DELETE FROM sk WHERE id >= 50000 AND id < 55000;
-- count 5000
DELETE FROM sk WHERE id >= 55000 AND id < 60000;
-- count 5000
DELETE FROM sk WHERE id >= 60000 AND id < 65000;
-- count 5000
DELETE FROM sk WHERE id >= 65000 AND id < 70000;
-- count 5000
DELETE FROM sk WHERE id >= 70000 AND id < 75000;
-- count 5000
DELETE FROM sk WHERE id >= 75000 AND id < 80000;
-- count 5000
DELETE FROM sk WHERE id >= 80000 AND id < 85000;
-- count 5000
DELETE FROM sk WHERE id >= 85000 AND id < 90000;
-- count 5000
DELETE FROM sk WHERE id >= 90000 AND id < 95000;
-- count 5000
DELETE FROM sk WHERE id >= 95000 AND id < 100000;
-- count 5000
ANALYZE TABLE sk COMPUTE STATISTICS FOR COLUMNS (id);
SELECT MIN_VAL, MAX_VAL, DISPERSION FROM SYS_COLUMNS WHERE COL_NAME = 'ID' AND TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'SK');
-- rows
-- > 0 | 49999 | 50000
-- An empty table clears them.
DELETE FROM sk WHERE id >= 0 AND id < 5000;
-- count 5000
DELETE FROM sk WHERE id >= 5000 AND id < 10000;
-- count 5000
DELETE FROM sk WHERE id >= 10000 AND id < 15000;
-- count 5000
DELETE FROM sk WHERE id >= 15000 AND id < 20000;
-- count 5000
DELETE FROM sk WHERE id >= 20000 AND id < 25000;
-- count 5000
DELETE FROM sk WHERE id >= 25000 AND id < 30000;
-- count 5000
DELETE FROM sk WHERE id >= 30000 AND id < 35000;
-- count 5000
DELETE FROM sk WHERE id >= 35000 AND id < 40000;
-- count 5000
DELETE FROM sk WHERE id >= 40000 AND id < 45000;
-- count 5000
DELETE FROM sk WHERE id >= 45000 AND id < 50000;
-- count 5000
ANALYZE TABLE sk COMPUTE STATISTICS;
SELECT COUNT(*) FROM SYS_COLUMNS WHERE (MIN_VAL IS NOT NULL OR HISTOGRAM IS NOT NULL OR DISPERSION <> 0) AND TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'SK');
-- rows
-- > 0
-- Extremes and distinct values of each kind of column: negative and wide
-- integers, dates, doubles and texts longer than the histogram's prefix,
-- NULLs left out.
CREATE TABLE kinds (s SMALLINT, b BIGINT, d DATE, x DOUBLE, t VARCHAR(60));
INSERT INTO kinds VALUES (-300, -9000000000, DATE '1999-12-31', -2.5, 'a long text that runs past the first thirty-two bytes 1'), (7, 9000000000, DATE '2024-02-29', 1e300, 'a long text that runs past the first thirty-two bytes 2'), (-300, NULL, DATE '2000-01-01', 0.125, NULL), (NULL, 5, NULL, NULL, 'b');
-- count 4
ANALYZE TABLE kinds COMPUTE STATISTICS;
SELECT COL_NAME, MIN_VAL, MAX_VAL, DISPERSION FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'KINDS') ORDER BY COL_NO;
-- rows
-- > S | -300 | 7 | 2
-- > B | -9000000000 | 9000000000 | 3
-- > D | 1999-12-31 00:00:00 | 2024-02-29 00:00:00 | 3
-- > X | -2.5 | 1e+300 | 3
-- > T | a long text that runs past the first thirty-two bytes 1 | b | 3
-- A key range of a fifth of the rows: at one heap block per index entry the
-- full read wins, but the rows of ord_id lie in key order (sampled from its
-- leaves) and its range wins; the rows of ord_r are scattered and stay with
-- the full read. Both plans give the same rows.
CREATE TABLE ord (id INT, r INT);
INSERT INTO ord SELECT v, MOD(v * 7919, 5000) FROM (SELECT b.n * 1000 + d.n * 100 + e.n * 10 + f.n AS v FROM digits b, digits d, digits e, digits f WHERE b.n < 5) x;
-- count 5000
CREATE INDEX ord_id ON ord(id);
CREATE INDEX ord_r ON ord(r);
EXPLAIN SELECT r FROM ord WHERE id >= 1000 AND id < 2000;
-- rows
-- > 1   BtIdxScan[(1 1) cost=2257,result_num=1000](table=ORD)(index=ORD_ID)
EXPLAIN SELECT id FROM ord WHERE r >= 1000 AND r < 2000;
-- rows
-- > 1   SeqScan[(1 1) cost=5000,result_num=1000](table=ORD)
SELECT COUNT(*), SUM(r) FROM ord WHERE id >= 1000 AND id < 2000;
-- rows
-- > 1000 | 2505500
SELECT COUNT(*), SUM(id) FROM ord WHERE r >= 1000 AND r < 2000;
-- rows
-- > 1000 | 2505500
DELETE FROM ord WHERE id >= 1000 AND id < 2000;
-- count 1000
SELECT COUNT(*), SUM(id) FROM ord WHERE id >= 900 AND id < 2100;
-- rows
-- > 200 | 299900
-- A join that gives rows out of order and twice deletes each once.
CREATE TABLE ord_pick (k INT);
INSERT INTO ord_pick VALUES (4005), (3001), (4005), (2), (3001), (2);
-- count 6
DELETE FROM ord FROM ord_pick WHERE ord.id = ord_pick.k;
-- count 3
SELECT COUNT(*) FROM ord;
-- rows
-- > 3997
-- Mistakes.
ANALYZE TABLE nope COMPUTE STATISTICS;
-- error 5021
ANALYZE TABLE sk COMPUTE STATISTICS FOR COLUMNS (nope);
-- error 16007
-- A new table is analysed at the daily time by default.
SELECT ANA_POLICY FROM SYS_TABLES WHERE TABLE_NAME = 'SK';
-- rows
-- > 1
