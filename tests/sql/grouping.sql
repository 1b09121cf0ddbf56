-- requires: create select
CREATE TABLE s (id INT PRIMARY KEY, region VARCHAR(5), amount INT);
-- requires: insert
INSERT INTO s VALUES (1, 'n', 10), (2, 'n', 20), (3, 's', 5), (4, 's', NULL), (5, 'e', 7);
SELECT region, COUNT(*), COUNT(amount), SUM(amount), MIN(amount), MAX(amount) FROM s GROUP BY region ORDER BY region;
-- rows
-- > e | 1 | 1 | 7 | 7 | 7
-- > n | 2 | 2 | 30 | 10 | 20
-- > s | 2 | 1 | 5 | 5 | 5
SELECT region, SUM(amount) FROM s GROUP BY region HAVING SUM(amount) > 6 ORDER BY region;
-- rows
-- > e | 7
-- > n | 30
SELECT COUNT(*), SUM(amount), AVG(amount) FROM s WHERE id > 100;
-- rows
-- > 0 | NULL | NULL
SELECT COUNT(DISTINCT region) FROM s;
-- rows
-- > 3
SELECT region, id FROM s GROUP BY region;
-- error 19039
-- An expression of the GROUP BY list may be selected: CASE, COALESCE.
SELECT CASE WHEN amount > 8 THEN 'big' ELSE 'small' END, COUNT(*) FROM s GROUP BY CASE WHEN amount > 8 THEN 'big' ELSE 'small' END ORDER BY 1;
-- rows
-- > big | 2
-- > small | 3
SELECT COALESCE(amount, -1), COUNT(*) FROM s WHERE region = 's' GROUP BY COALESCE(amount, -1) ORDER BY 1;
-- rows
-- > -1 | 1
-- > 5 | 1
SELECT COALESCE(amount, 0), COUNT(*) FROM s GROUP BY COALESCE(amount, -1);
-- error 19039
-- The empty grouping set gives its row also without input rows.
SELECT region, COUNT(*), SUM(amount) FROM s WHERE id > 100 GROUP BY ROLLUP(region);
-- rows
-- > NULL | 0 | NULL
SELECT region, COUNT(*) FROM s WHERE id > 100 GROUP BY GROUPING SETS ((region));
-- rows
-- A DISTINCT aggregate of grouping sets counts a value once per set, also
-- where the value stands in several of the set's finer groups.
-- requires: create select
CREATE TABLE dg (id INT PRIMARY KEY, g INT, k VARCHAR(1), v INT);
-- requires: insert
INSERT INTO dg VALUES (1, 1, 'a', 5), (2, 1, 'a', 5), (3, 1, 'b', 5), (4, 2, 'a', 7), (5, 2, 'b', 5), (6, NULL, 'a', NULL);
SELECT g, k, COUNT(DISTINCT v), SUM(DISTINCT v), SUM(v) FROM dg GROUP BY ROLLUP(g, k);
-- rows unordered
-- > 1 | a | 1 | 5 | 10
-- > 1 | b | 1 | 5 | 5
-- > 1 | NULL | 1 | 5 | 15
-- > 2 | a | 1 | 7 | 7
-- > 2 | b | 1 | 5 | 5
-- > 2 | NULL | 2 | 12 | 12
-- > NULL | a | 0 | NULL | NULL
-- > NULL | NULL | 0 | NULL | NULL
-- > NULL | NULL | 2 | 12 | 27
SELECT k, COUNT(DISTINCT v), MAX(DISTINCT g), COUNT(DISTINCT g), COUNT(*) FROM dg GROUP BY CUBE(k);
-- rows unordered
-- > a | 2 | 2 | 2 | 4
-- > b | 1 | 2 | 2 | 2
-- > NULL | 2 | 2 | 2 | 6
-- A NUMERIC key without a declared scale groups by value: 1.0 and 1.00 are
-- one group.
CREATE TABLE gn (a INT);
INSERT INTO gn VALUES (1), (1), (2);
SELECT s, COUNT(*) FROM (SELECT a * 1.0 s FROM gn UNION ALL SELECT a * 1.00 FROM gn) t GROUP BY s ORDER BY s;
-- rows
-- > 1 | 4
-- > 2 | 2
DROP TABLE gn;
-- Text keys group as text "=" matches; this database ignores case and
-- trailing blanks: 'b', 'B' and 'b ' are one group, one DISTINCT value.
CREATE TABLE gc (id INT, s VARCHAR(5));
INSERT INTO gc VALUES (1, 'b'), (2, 'B'), (3, 'b '), (4, 'c'), (5, NULL), (6, 'C');
SELECT COUNT(*), MIN(id), MAX(id) FROM gc GROUP BY s ORDER BY 2;
-- rows
-- > 3 | 1 | 3
-- > 2 | 4 | 6
-- > 1 | 5 | 5
SELECT COUNT(*), MIN(id) FROM gc GROUP BY s, MOD(id, 2) ORDER BY 2;
-- rows
-- > 2 | 1
-- > 1 | 2
-- > 2 | 4
-- > 1 | 5
SELECT COUNT(*) FROM (SELECT DISTINCT s FROM gc) d;
-- rows
-- > 3
SELECT COUNT(DISTINCT s) FROM gc;
-- rows
-- > 2
DROP TABLE gc;
