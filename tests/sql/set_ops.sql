-- requires: create select
CREATE TABLE x (v INT);
CREATE TABLE y (v INT);
-- requires: insert
INSERT INTO x VALUES (1), (2), (2), (3);
INSERT INTO y VALUES (2), (3), (4);
-- requires: setop
SELECT v FROM x UNION SELECT v FROM y ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > 3
-- > 4
SELECT v FROM x UNION ALL SELECT v FROM y;
-- rows unordered
-- > 1
-- > 2
-- > 2
-- > 3
-- > 2
-- > 3
-- > 4
SELECT v FROM x INTERSECT SELECT v FROM y ORDER BY 1;
-- rows
-- > 2
-- > 3
SELECT v FROM x EXCEPT SELECT v FROM y;
-- rows
-- > 1
SELECT v FROM x EXCEPT ALL SELECT v FROM y ORDER BY 1;
-- rows
-- > 1
-- > 2
SELECT v FROM x INTERSECT ALL SELECT v FROM y ORDER BY 1;
-- rows
-- > 2
-- > 3
SELECT v FROM x INTERSECT ALL SELECT v FROM x UNION ALL SELECT v FROM y WHERE v = 2 ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > 2
-- > 2
-- > 3
SELECT v FROM x EXCEPT ALL SELECT v FROM x WHERE v = 2;
-- rows unordered
-- > 1
-- > 3
SELECT v FROM y EXCEPT SELECT v FROM x WHERE v > 10 ORDER BY 1;
-- rows
-- > 2
-- > 3
-- > 4
SELECT v FROM x WHERE v > 10 INTERSECT SELECT v FROM y;
-- rows
SELECT v FROM x UNION SELECT v FROM y UNION ALL SELECT v FROM y ORDER BY 1 DESC;
-- rows
-- > 4
-- > 4
-- > 3
-- > 3
-- > 2
-- > 2
-- > 1
SELECT v, 'x' FROM x UNION SELECT v, NULL FROM y ORDER BY 1, 2;
-- rows
-- > 1 | x
-- > 2 | x
-- > 2 | NULL
-- > 3 | x
-- > 3 | NULL
-- > 4 | NULL
SELECT v, 0 AS w FROM x UNION CORRESPONDING SELECT 9 AS w, v FROM y ORDER BY v, w;
-- rows
-- > 1 | 0
-- > 2 | 0
-- > 2 | 9
-- > 3 | 0
-- > 3 | 9
-- > 4 | 9
SELECT v, 0 AS w FROM x INTERSECT CORRESPONDING BY v SELECT 9 AS w, v FROM y ORDER BY v;
-- rows
-- > 2
-- > 3
SELECT COUNT(*) FROM (SELECT v FROM x UNION SELECT v FROM y) u;
-- rows
-- > 4
SELECT v FROM x UNION SELECT v, v FROM y;
-- error 16003
(SELECT v FROM x ORDER BY v DESC LIMIT 2) UNION ALL (SELECT v FROM y ORDER BY v LIMIT 1 OFFSET 1);
-- rows
-- > 3
-- > 2
-- > 3
SELECT v FROM (SELECT v FROM x ORDER BY v LIMIT 2 OFFSET 1) s ORDER BY v;
-- rows
-- > 2
-- > 2
SELECT v FROM y WHERE v IN (SELECT v FROM x ORDER BY v DESC LIMIT 1);
-- rows
-- > 3
-- requires: with
WITH w AS (SELECT v FROM x WHERE v > 1) SELECT a.v, b.v FROM w a, w b WHERE a.v = b.v + 1 ORDER BY 1, 2;
-- rows
-- > 3 | 2
-- > 3 | 2
WITH w (n) AS (SELECT v FROM y), z AS (SELECT n * 10 AS m FROM w WHERE n < 4) SELECT m FROM z ORDER BY m;
-- rows
-- > 20
-- > 30
WITH w AS (SELECT v FROM x ORDER BY v DESC LIMIT 2) SELECT SUM(v) FROM w;
-- rows
-- > 5
WITH w AS (SELECT v FROM x WHERE v > 99) SELECT COUNT(*) FROM w;
-- rows
-- > 0
WITH w AS (SELECT v FROM x UNION SELECT v FROM y) SELECT v FROM w WHERE v NOT IN (SELECT v FROM x) ORDER BY v;
-- rows
-- > 4
CREATE TABLE z (v INT);
INSERT INTO z SELECT v FROM x ORDER BY v DESC LIMIT 2;
-- count 2
INSERT INTO z SELECT v FROM x UNION SELECT v FROM y;
-- count 4
INSERT INTO z WITH w AS (SELECT v FROM y WHERE v > 3) SELECT v FROM w;
-- count 1
SELECT v FROM z ORDER BY v;
-- rows
-- > 1
-- > 2
-- > 2
-- > 3
-- > 3
-- > 4
-- > 4
-- Numbers without a declared scale keep the scale they came with (a * 1.0,
-- a * 1.00, a sum of integers, ROUND(n, 1)): DISTINCT and the set
-- operations take 1, 1.0 and 1.00 for one value. Which of equal values is
-- kept is either's, so the answers are read at one scale.
CREATE TABLE sn (a INT, g INT, n NUMERIC(8,2));
INSERT INTO sn VALUES (1, 1, 1.50), (2, 1, 2.00), (3, 2, 3.00), (6, 3, 6);
SELECT COUNT(*) FROM (SELECT DISTINCT v FROM (SELECT 1.0 v UNION ALL SELECT 1.00 UNION ALL SELECT 1) x) d;
-- rows
-- > 1
SELECT COUNT(*) FROM (SELECT a * 1.0 FROM sn INTERSECT SELECT a * 1.00 FROM sn) x;
-- rows
-- > 4
SELECT CAST(v AS NUMERIC(8,3)) FROM (SELECT a * 1.0 v FROM sn EXCEPT SELECT a * 1.00 FROM sn WHERE a < 3) x ORDER BY 1;
-- rows
-- > 3
-- > 6
SELECT CAST(v AS NUMERIC(8,3)) FROM (SELECT a * 1.0 v FROM sn INTERSECT ALL SELECT a FROM sn WHERE a > 1
  UNION ALL SELECT a * 1.0 FROM sn EXCEPT ALL SELECT a * 1.000 FROM sn WHERE a = 3) x ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > 2
-- > 3
-- > 6
-- > 6
SELECT CAST(v AS NUMERIC(8,3)) FROM (SELECT a v FROM sn UNION SELECT SUM(a) FROM sn GROUP BY g) x ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > 3
-- > 6
SELECT CAST(v AS NUMERIC(8,3)) FROM (SELECT n v FROM sn INTERSECT SELECT SUM(a) FROM sn GROUP BY g) x ORDER BY 1;
-- rows
-- > 3
-- > 6
SELECT COUNT(DISTINCT v), COUNT(*) FROM (SELECT a * 1.0 v FROM sn UNION ALL SELECT a * 1.00 FROM sn UNION ALL SELECT n FROM sn) x;
-- rows
-- > 5 | 12
-- DISTINCT under ORDER BY drops its duplicates after sorting.
SELECT CAST(v AS NUMERIC(8,3)) FROM (SELECT DISTINCT v FROM (SELECT a * 1.0 v FROM sn UNION ALL SELECT ROUND(n, 1) FROM sn) x ORDER BY v) y;
-- rows
-- > 1
-- > 1.5
-- > 2
-- > 3
-- > 6
SELECT a FROM sn WHERE a * 1.00 IN (3, 6.0, 7.5) ORDER BY a;
-- rows
-- > 3
-- > 6
DROP TABLE sn;
-- Text compares ignoring case and trailing blanks in this database: the
-- set operations take 'b', 'B' and 'b ' for one value.
CREATE TABLE sc (id INT, s VARCHAR(5));
INSERT INTO sc VALUES (1, 'b'), (2, 'B'), (3, 'b '), (4, 'c'), (5, NULL);
SELECT COUNT(*) FROM (SELECT s FROM sc WHERE id = 1 INTERSECT SELECT s FROM sc WHERE id = 2) x;
-- rows
-- > 1
SELECT COUNT(*) FROM (SELECT s FROM sc EXCEPT SELECT s FROM sc WHERE id = 3) x;
-- rows
-- > 2
SELECT COUNT(*) FROM (SELECT s FROM sc WHERE id < 3 UNION SELECT s FROM sc WHERE id > 2) x;
-- rows
-- > 3
DROP TABLE sc;
