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
-- A grouped column or expression under another output name is still the
-- grouped value: selected beside itself, in an expression, named in ORDER
-- BY, in a FROM subquery, under ROLLUP; a column outside GROUP BY is still
-- refused under an alias.
SELECT region, region AS r FROM s GROUP BY region ORDER BY region;
-- rows
-- > e | e
-- > n | n
-- > s | s
SELECT region AS r, SUM(amount) FROM s GROUP BY region ORDER BY r DESC;
-- rows
-- > s | 5
-- > n | 30
-- > e | 7
SELECT amount + 1 AS a1, amount AS a FROM s WHERE id < 4 GROUP BY amount ORDER BY a1;
-- rows
-- > 6 | 5
-- > 11 | 10
-- > 21 | 20
SELECT amount * 2, amount * 2 AS d, COUNT(*) FROM s GROUP BY amount * 2 HAVING COUNT(*) = 1 ORDER BY d + 1 DESC NULLS LAST;
-- rows
-- > 40 | 40 | 1
-- > 20 | 20 | 1
-- > 14 | 14 | 1
-- > 10 | 10 | 1
-- > NULL | NULL | 1
SELECT r, g, n FROM (SELECT region AS g, region AS r, COUNT(*) AS n FROM s GROUP BY region) x ORDER BY r;
-- rows
-- > e | e | 1
-- > n | n | 2
-- > s | s | 2
SELECT region, region AS r, COUNT(*) FROM s GROUP BY ROLLUP(region) ORDER BY 1 NULLS LAST;
-- rows
-- > e | e | 1
-- > n | n | 2
-- > s | s | 2
-- > NULL | NULL | 5
SELECT id AS k FROM s GROUP BY region;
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
-- A DISTINCT aggregate counts a value once whatever its spelling: text
-- equal under the collation, numbers of other scales, a float's two
-- zeros; NULL is not counted. PostgreSQL gives the same counts over
-- lower(rtrim(s)), over 1.5, 1.50 and 1.500, and over float8 0 and -0.
SELECT COUNT(DISTINCT s), COUNT(s), COUNT(*) FROM gc;
-- rows
-- > 2 | 5 | 6
SELECT COUNT(DISTINCT CASE MOD(id, 3) WHEN 0 THEN 1.5 WHEN 1 THEN 1.50 ELSE 1.500 END), COUNT(DISTINCT CASE WHEN id < 4 THEN id * 1.0 ELSE id * 1.00 END) FROM gc;
-- rows
-- > 1 | 6
SELECT COUNT(DISTINCT CAST(id - id AS DOUBLE) * CASE MOD(id, 2) WHEN 0 THEN 1 ELSE -1 END) FROM gc;
-- rows
-- > 1
DROP TABLE gc;
-- Many more groups than the planner expects of an expression over a
-- join: 100,000 rows in 30,000 groups of 3 or 4 rows, each group once.
CREATE TABLE gx_d (n INT);
INSERT INTO gx_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE gx (id INT);
INSERT INTO gx SELECT a.n * 1000 + b.n * 100 + c.n * 10 + d.n FROM gx_d a, gx_d b, gx_d c, gx_d d;
-- count 10000
SELECT COUNT(*), SUM(k), SUM(c), SUM(s), MIN(c), MAX(c) FROM (SELECT MOD(id * 7, 30000) k, COUNT(*) c, SUM(id) s FROM (SELECT g.id * 10 + d.n id FROM gx g, gx_d d) r GROUP BY MOD(id * 7, 30000)) t;
-- rows
-- > 30000 | 449985000 | 100000 | 4999950000 | 3 | 4
SELECT COUNT(*), SUM(c), COUNT(k) FROM (SELECT MOD(id * 7, 30000) k, COUNT(*) c FROM (SELECT g.id * 10 + d.n id FROM gx g, gx_d d) r GROUP BY ROLLUP(MOD(id * 7, 30000))) t;
-- rows
-- > 30001 | 200000 | 30000
DROP TABLE gx;
DROP TABLE gx_d;
