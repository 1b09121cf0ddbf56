-- requires: create select
CREATE TABLE a (id INT PRIMARY KEY, x VARCHAR(5));
CREATE TABLE b (id INT PRIMARY KEY, a_id INT, y VARCHAR(5));
-- requires: insert
INSERT INTO a VALUES (1, 'a1'), (2, 'a2'), (3, 'a3');
INSERT INTO b VALUES (10, 1, 'b1'), (11, 1, 'b2'), (12, 4, 'b3');
SELECT a.x, b.y FROM a JOIN b ON a.id = b.a_id ORDER BY b.y;
-- rows
-- > a1 | b1
-- > a1 | b2
-- A column name both members of a join have is ambiguous unqualified; a
-- qualified one, and the merged column of USING, are not.
SELECT id FROM a JOIN b ON a.id = b.a_id;
-- error 16033
SELECT x FROM a JOIN b ON id = b.a_id;
-- error 16033
SELECT a.id FROM a JOIN b ON a.id = b.a_id ORDER BY id;
-- rows
-- > 1
-- > 1
SELECT id FROM a JOIN b USING (id);
-- rows
SELECT a.x, b.y FROM a, b WHERE a.id = b.a_id AND b.y = 'b2';
-- rows
-- > a1 | b2
SELECT a.x, b.y FROM a LEFT JOIN b ON a.id = b.a_id ORDER BY a.x, b.y;
-- rows
-- > a1 | b1
-- > a1 | b2
-- > a2 | NULL
-- > a3 | NULL
SELECT a.x, b.y FROM a RIGHT JOIN b ON a.id = b.a_id ORDER BY b.y;
-- rows
-- > a1 | b1
-- > a1 | b2
-- > NULL | b3
SELECT a.x, b.y FROM a FULL JOIN b ON a.id = b.a_id;
-- rows unordered
-- > a1 | b1
-- > a1 | b2
-- > a2 | NULL
-- > a3 | NULL
-- > NULL | b3
SELECT COUNT(*) FROM a CROSS JOIN b;
-- rows
-- > 9
-- A large table probed through its indexes by a few driving rows: repeated,
-- NULL and missing keys, inner and outer.
CREATE TABLE digits (n INT);
INSERT INTO digits VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE big (id INT PRIMARY KEY, grp INT);
INSERT INTO big SELECT x.n * 100 + y.n * 10 + z.n, MOD(x.n * 100 + y.n * 10 + z.n, 7) FROM digits x, digits y, digits z;
-- count 1000
CREATE INDEX big_grp ON big(grp);
-- Column statistics: the distinct values of every column, for the planner.
ANALYZE TABLE big COMPUTE STATISTICS;
ANALYZE TABLE big COMPUTE STATISTICS FOR COLUMNS (grp);
ANALYZE TABLE nope COMPUTE STATISTICS;
-- error 5021
ANALYZE TABLE big COMPUTE STATISTICS FOR COLUMNS (nope);
-- error 16007
SELECT COUNT(*) FROM big WHERE grp = 3 OR grp = 5;
-- rows
-- > 286
CREATE TABLE probe (k INT, tag VARCHAR(5));
INSERT INTO probe VALUES (5, 'a'), (5, 'b'), (998, 'c'), (NULL, 'd'), (4000, 'e');
SELECT p.tag, g.id FROM probe p, big g WHERE g.id = p.k ORDER BY p.tag;
-- rows
-- > a | 5
-- > b | 5
-- > c | 998
SELECT p.tag, g.id FROM probe p LEFT JOIN big g ON g.id = p.k ORDER BY p.tag;
-- rows
-- > a | 5
-- > b | 5
-- > c | 998
-- > d | NULL
-- > e | NULL
SELECT p.tag FROM probe p LEFT JOIN big g ON g.id = p.k WHERE g.id IS NULL ORDER BY p.tag;
-- rows
-- > d
-- > e
SELECT p.tag, COUNT(*) FROM probe p, big g WHERE g.grp = p.k GROUP BY p.tag ORDER BY p.tag;
-- rows
-- > a | 143
-- > b | 143
SELECT p.tag, g.id FROM probe p, big g WHERE g.grp = p.k AND g.id < 20 ORDER BY g.id, p.tag;
-- rows
-- > a | 5
-- > b | 5
-- > a | 12
-- > b | 12
-- > a | 19
-- > b | 19
-- Conditions on FROM subqueries reach their WHERE.
SELECT s.x FROM (SELECT DISTINCT grp AS x FROM big) s WHERE s.x = 3;
-- rows
-- > 3
SELECT s.tag, s.g FROM (SELECT DISTINCT p.tag AS tag, g.grp AS g FROM probe p, big g WHERE g.id = p.k) s
WHERE s.g IN (5, 4) ORDER BY s.tag;
-- rows
-- > a | 5
-- > b | 5
-- > c | 4
-- WHERE and ON conditions pushed into explicit joins: a test on the
-- NULL-supplying side that rejects NULLs makes the join an inner one, IS
-- NULL and ORs keep the outer join.
SELECT a.x, b.y FROM a LEFT JOIN b ON a.id = b.a_id WHERE b.y = 'b2';
-- rows
-- > a1 | b2
SELECT a.x FROM a LEFT JOIN b ON a.id = b.a_id WHERE b.y IS NULL ORDER BY a.x;
-- rows
-- > a2
-- > a3
SELECT a.x, b.y FROM a LEFT JOIN b ON a.id = b.a_id AND b.y = 'b1' ORDER BY a.x;
-- rows
-- > a1 | b1
-- > a2 | NULL
-- > a3 | NULL
SELECT a.x, b.y FROM a LEFT JOIN b ON a.id = b.a_id WHERE a.id = 2;
-- rows
-- > a2 | NULL
SELECT a.x, b.y FROM a FULL JOIN b ON a.id = b.a_id WHERE b.id > 10 ORDER BY b.y;
-- rows
-- > a1 | b2
-- > NULL | b3
SELECT a.x, b.y FROM a RIGHT JOIN b ON a.id = b.a_id WHERE a.x = 'a1' OR a.x IS NULL ORDER BY b.y;
-- rows
-- > a1 | b1
-- > a1 | b2
-- > NULL | b3
SELECT p.tag, g.grp FROM probe p LEFT JOIN big g ON g.id = p.k WHERE g.grp = 5 ORDER BY p.tag;
-- rows
-- > a | 5
-- > b | 5
-- A member that is a plain subquery over one table joins as that table
-- with the subquery's WHERE; computed columns on a NULL-supplying side
-- still go NULL when nothing matches.
SELECT a.x, s.y FROM a LEFT JOIN (SELECT a_id, y FROM b WHERE y <> 'b2') s ON a.id = s.a_id ORDER BY a.x;
-- rows
-- > a1 | b1
-- > a2 | NULL
-- > a3 | NULL
SELECT a.x, s.k, s.one FROM a LEFT JOIN (SELECT a_id, NVL(y, 'none') AS k, 1 AS one FROM b) s ON a.id = s.a_id ORDER BY a.x, s.k;
-- rows
-- > a1 | b1 | 1
-- > a1 | b2 | 1
-- > a2 | NULL | NULL
-- > a3 | NULL | NULL
SELECT a.x, s.y FROM a FULL JOIN (SELECT a_id, y FROM b WHERE id > 10) s ON a.id = s.a_id;
-- rows unordered
-- > a1 | b2
-- > a2 | NULL
-- > a3 | NULL
-- > NULL | b3
SELECT s.one, b.y FROM (SELECT id, 1 AS one FROM a WHERE id < 3) s FULL JOIN b ON s.id = b.a_id;
-- rows unordered
-- > 1 | b1
-- > 1 | b2
-- > 1 | NULL
-- > NULL | b3
SELECT a.x, s.k FROM a RIGHT JOIN (SELECT a_id, NVL(y, 'z') AS k FROM b WHERE id <> 11) s ON a.id = s.a_id ORDER BY s.k;
-- rows
-- > a1 | b1
-- > NULL | b3
SELECT a.x, s.y FROM a LEFT JOIN (SELECT a_id, y FROM b) s ON a.id = s.a_id WHERE s.y = 'b2';
-- rows
-- > a1 | b2
-- Nine FROM items (past the exhaustive search's eight): the greedy order
-- joins them along their conditions; a member no condition joins (z)
-- comes in as a product.
CREATE TABLE jg1 (a INT, b INT);
INSERT INTO jg1 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg2 (a INT, b INT);
INSERT INTO jg2 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg3 (a INT, b INT);
INSERT INTO jg3 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg4 (a INT, b INT);
INSERT INTO jg4 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg5 (a INT, b INT);
INSERT INTO jg5 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg6 (a INT, b INT);
INSERT INTO jg6 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg7 (a INT, b INT);
INSERT INTO jg7 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg8 (a INT, b INT);
INSERT INTO jg8 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jg9 (a INT, b INT);
INSERT INTO jg9 VALUES (1, 1), (2, 2), (3, 3);
CREATE TABLE jgz (c INT);
INSERT INTO jgz VALUES (7), (8);
SELECT jg1.a, jg9.b FROM jg1, jg2, jg3, jg4, jg5, jg6, jg7, jg8, jg9 WHERE jg1.b = jg2.a AND jg2.b = jg3.a AND jg3.b = jg4.a AND jg4.b = jg5.a AND jg5.b = jg6.a AND jg6.b = jg7.a AND jg7.b = jg8.a AND jg8.b = jg9.a AND jg1.a IN (2, 3) AND jg5.b IN (1, 2);
-- rows
-- > 2 | 2
SELECT jg1.a, jgz.c FROM jg1, jg2, jg3, jg4, jg5, jg6, jg7, jg8, jgz WHERE jg1.b = jg2.a AND jg2.b = jg3.a AND jg3.b = jg4.a AND jg4.b = jg5.a AND jg5.b = jg6.a AND jg6.b = jg7.a AND jg7.b = jg8.a AND jg8.b IN (1, 3) ORDER BY 1, 2;
-- rows
-- > 1 | 7
-- > 1 | 8
-- > 3 | 7
-- > 3 | 8
-- Every table of a chain of four or more JOINs keeps its name, the first
-- two too.
SELECT w.a, x.a, y.a, z.a FROM jg1 w JOIN jg2 x ON w.b = x.a JOIN jg3 y ON x.b = y.a JOIN jg4 z ON y.b = z.a LEFT JOIN jgz v ON v.c = z.b WHERE w.a = 2;
-- rows
-- > 2 | 2 | 2 | 2
SELECT COUNT(*) FROM jg1 JOIN jg2 ON jg1.b = jg2.a JOIN jg3 ON jg2.b = jg3.a JOIN jg4 ON jg3.b = jg4.a WHERE jg1.a > 1;
-- rows
-- > 2
-- Two subqueries pulled up into joins, one over the other: the rows they
-- keep come back with their values.
CREATE TABLE sq1 (id INT PRIMARY KEY, a INT, b INT, c INT);
CREATE TABLE sq2 (id INT PRIMARY KEY, a INT, b INT, c INT);
INSERT INTO sq1 VALUES (1, 1, 1, 2), (2, 3, 0, 0);
INSERT INTO sq2 VALUES (1, NULL, 1, 3), (2, 2, 1, 1), (3, 2, 0, 5), (4, 9, 1, 1);
SELECT x.id, x.a FROM sq1 x WHERE x.a IN (SELECT b FROM sq2) AND x.c IN (SELECT a FROM sq2);
-- rows
-- > 1 | 1
SELECT x.id, x.c FROM sq1 x WHERE EXISTS (SELECT 1 FROM sq2 q WHERE q.b = x.a) AND EXISTS (SELECT 1 FROM sq2 q WHERE q.a = x.c);
-- rows
-- > 1 | 2
-- Rows compared by = and <>: a pair that differs decides even past a NULL.
SELECT y.id FROM sq2 y WHERE (y.id, y.c) NOT IN (SELECT q.a, q.c FROM sq2 q WHERE q.b = y.c) ORDER BY 1;
-- rows
-- > 1
-- > 3
-- > 4
SELECT y.id FROM sq2 y WHERE (3, y.b) IN (SELECT q.c, q.b FROM sq2 q WHERE q.id = y.id) ORDER BY 1;
-- rows
-- > 1
-- A NUMERIC without a declared scale (a sum, a product with 1.0) keeps the
-- scale of each value: joined to another number it matches by value.
CREATE TABLE jn (a INT, g INT, n NUMERIC(8,2));
INSERT INTO jn VALUES (1, 1, 1.50), (2, 1, 2.00), (3, 2, 3.00), (6, 3, 6);
SELECT x.a, y.s FROM jn x JOIN (SELECT SUM(a) s FROM jn GROUP BY g) y ON x.n = y.s ORDER BY 1, 2;
-- rows
-- > 3 | 3
-- > 3 | 3
-- > 6 | 6
SELECT x.a FROM jn x JOIN (SELECT a * 1.0 s FROM jn) y ON x.a = y.s ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > 3
-- > 6
-- Two such numbers are hash keys of each other, matched by value.
SELECT x.v, y.s FROM (SELECT a * 1.0 v FROM jn) x JOIN (SELECT SUM(a) s FROM jn GROUP BY g) y ON x.v = y.s ORDER BY 1, 2;
-- rows
-- > 3 | 3
-- > 3 | 3
-- > 6 | 6
SELECT COUNT(*), COUNT(y.s) FROM (SELECT a * 1.00 v FROM jn) x LEFT JOIN (SELECT ROUND(n, 1) s FROM jn) y ON x.v = y.s;
-- rows
-- > 4 | 3
DROP TABLE jn;
-- Text keys match as text "=" does; this database ignores case and trailing
-- blanks, so 'b', 'B' and 'b ' are one value to the hash join as to the
-- same test written with <= and >=.
CREATE TABLE jc (id INT, s VARCHAR(5));
INSERT INTO jc VALUES (1, 'b'), (2, 'B'), (3, 'b '), (4, 'c'), (5, NULL);
SELECT COUNT(*) FROM jc x JOIN jc y ON x.s = y.s;
-- rows
-- > 10
SELECT COUNT(*) FROM jc x JOIN jc y ON x.s <= y.s AND x.s >= y.s;
-- rows
-- > 10
SELECT x.id, COUNT(y.id) FROM jc x LEFT JOIN jc y ON x.s = y.s AND y.id <> x.id GROUP BY x.id ORDER BY 1;
-- rows
-- > 1 | 2
-- > 2 | 2
-- > 3 | 2
-- > 4 | 0
-- > 5 | 0
DROP TABLE jc;
