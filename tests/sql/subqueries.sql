-- requires: create select
CREATE TABLE c (id INT PRIMARY KEY, name VARCHAR(5));
CREATE TABLE o (id INT PRIMARY KEY, c_id INT, total INT);
-- requires: insert
INSERT INTO c VALUES (1, 'ann'), (2, 'bob'), (3, 'cid');
INSERT INTO o VALUES (10, 1, 5), (11, 1, 7), (12, 2, 9);
SELECT name FROM c WHERE id IN (SELECT c_id FROM o) ORDER BY name;
-- rows
-- > ann
-- > bob
SELECT name FROM c WHERE NOT EXISTS (SELECT 1 FROM o WHERE o.c_id = c.id);
-- rows
-- > cid
SELECT n FROM (SELECT name AS n, id FROM c WHERE id > 1) d ORDER BY n;
-- rows
-- > bob
-- > cid
-- requires: index
CREATE INDEX o_cid ON o (c_id);
CREATE INDEX c_name ON c (name);
SELECT name FROM c WHERE id IN (SELECT c_id FROM o WHERE total > 6) ORDER BY name;
-- rows
-- > ann
-- > bob
SELECT name FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.c_id = c.id AND o.total < 6);
-- rows
-- > ann
SELECT id FROM o WHERE c_id IN (SELECT id FROM c WHERE name > 'ann') ORDER BY id;
-- rows
-- > 12
SELECT name FROM c WHERE NOT EXISTS (SELECT 1 FROM o WHERE o.c_id = c.id AND o.total > 6) ORDER BY name;
-- rows
-- > cid
-- requires: scalar_subquery
SELECT name, (SELECT SUM(total) FROM o WHERE o.c_id = c.id) FROM c ORDER BY id;
-- rows
-- > ann | 12
-- > bob | 9
-- > cid | NULL
SELECT id FROM o WHERE total > (SELECT AVG(total) FROM o) ORDER BY id;
-- rows
-- > 12
SELECT id FROM o WHERE total >= (SELECT AVG(total) FROM o) ORDER BY id;
-- rows
-- > 11
-- > 12
-- A correlated COUNT reads 0 where no row matches.
SELECT name, (SELECT COUNT(*) FROM o WHERE o.c_id = c.id) FROM c ORDER BY id;
-- rows
-- > ann | 2
-- > bob | 1
-- > cid | 0
SELECT name FROM c WHERE id IN (SELECT c_id FROM o ORDER BY total DESC LIMIT 1);
-- rows
-- > bob
SELECT COUNT(*) FROM (SELECT id FROM o ORDER BY id LIMIT 1, 5) d;
-- rows
-- > 2
SELECT name FROM c WHERE id IN (SELECT c_id FROM o INTERSECT SELECT 2) ORDER BY name;
-- rows
-- > bob
SELECT name, (SELECT MAX(x) FROM (SELECT 1 AS x FROM o UNION SELECT 2 FROM o) u) FROM c WHERE EXISTS (SELECT 1 FROM o UNION SELECT 2 FROM o) ORDER BY name;
-- rows
-- > ann | 2
-- > bob | 2
-- > cid | 2
SELECT name FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.c_id = c.id UNION SELECT 1 FROM o WHERE o.total = c.id * 3);
-- error 19067
-- Inside FROM o AS x the name o means the o outside, so these count
-- against the outer row.
SELECT id, (SELECT COUNT(*) FROM o AS x WHERE x.total < o.total) FROM o ORDER BY id;
-- rows
-- > 10 | 0
-- > 11 | 1
-- > 12 | 2
SELECT id FROM o WHERE EXISTS (SELECT 1 FROM o AS x WHERE x.total < o.total) ORDER BY id;
-- rows
-- > 11
-- > 12
-- Without an o around it, a table under an alias still answers to its name.
SELECT o.total FROM o x WHERE x.id = 10;
-- rows
-- > 5
-- A correlated scalar subquery compared in WHERE gives one row or fails,
-- whether or not its other rows would pass the comparison.
SELECT name FROM c WHERE id = (SELECT c_id FROM o WHERE o.c_id = c.id);
-- error 15014
SELECT name FROM c WHERE 7 = (SELECT total FROM o WHERE o.c_id = c.id);
-- error 15014
SELECT name FROM c WHERE id = (SELECT c_id FROM o WHERE o.c_id = c.id AND o.total > 6) ORDER BY name;
-- rows
-- > ann
-- > bob
-- Compared with no row it is unknown, also under NOT.
SELECT name FROM c WHERE id = (SELECT c_id FROM o WHERE o.id = 99);
-- rows
SELECT name FROM c WHERE NOT (id = (SELECT c_id FROM o WHERE o.id = 99));
-- rows
-- requires: view
CREATE VIEW top_o AS SELECT id, total FROM o ORDER BY total DESC LIMIT 2;
SELECT id FROM top_o WHERE total > 5 ORDER BY id;
-- rows
-- > 11
-- > 12
SELECT COUNT(*) FROM top_o;
-- rows
-- > 2
-- IN, NOT IN and EXISTS against a NUMERIC without a declared scale (a sum,
-- a product with 1.0) match by value.
CREATE TABLE sn (a INT, g INT, n NUMERIC(8,2));
INSERT INTO sn VALUES (1, 1, 1.50), (2, 1, 2.00), (3, 2, 3.00), (6, 3, 6);
SELECT a FROM sn WHERE a IN (SELECT SUM(a) FROM sn GROUP BY g) ORDER BY a;
-- rows
-- > 3
-- > 6
SELECT a FROM sn WHERE a NOT IN (SELECT SUM(a) FROM sn GROUP BY g) ORDER BY a;
-- rows
-- > 1
-- > 2
SELECT a FROM sn WHERE n IN (SELECT SUM(a) FROM sn GROUP BY g) ORDER BY a;
-- rows
-- > 3
-- > 6
SELECT a FROM sn x WHERE EXISTS (SELECT 1 FROM sn y WHERE y.a * 1.0 = x.n) ORDER BY a;
-- rows
-- > 2
-- > 3
-- > 6
DELETE FROM sn WHERE a IN (SELECT SUM(a) FROM sn GROUP BY g);
-- count 2
DROP TABLE sn;
-- A subquery inside a larger expression, whose WHERE is copied while it is
-- planned, still reads its grouping expressions and window functions from
-- the operators that compute them: a correlated aggregate keyed by a wider
-- outer column, GROUP BY and HAVING over an expression, a COUNT in a set
-- operation's arm, window functions.
CREATE TABLE sg (id INT PRIMARY KEY, a INT, b BIGINT);
INSERT INTO sg VALUES (1, 1, 1), (2, 1, 2), (3, 2, 1), (4, NULL, 3), (5, 3, NULL);
SELECT id FROM sg x WHERE COALESCE((SELECT MAX(y.id) FROM sg y WHERE y.a = x.b), 0) > 0 ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
-- > 4
SELECT id FROM sg WHERE a IN (SELECT y.a + 1 FROM sg y GROUP BY y.a + 1) OR id = 0 ORDER BY id;
-- rows
-- > 3
-- > 5
SELECT id FROM sg WHERE a IN (SELECT y.a + 1 FROM sg y GROUP BY y.a + 1 HAVING y.a + 1 > 2) OR id = 0;
-- rows
-- > 5
SELECT id FROM sg x WHERE x.b <= (SELECT COUNT(*) FROM sg y WHERE y.a = x.b) UNION SELECT 0 FROM sg ORDER BY 1;
-- rows
-- > 0
-- > 1
-- > 3
SELECT id FROM sg x WHERE x.a = (SELECT MAX(y.a) OVER () FROM sg y WHERE y.id = 2) OR id = 0 ORDER BY id;
-- rows
-- > 1
-- > 2
-- A window function of a correlated subquery sees only the rows its whole
-- WHERE leaves, correlation included.
SELECT id, (SELECT ROW_NUMBER() OVER (ORDER BY y.id) FROM sg y WHERE y.id = x.id) FROM sg x ORDER BY id;
-- rows
-- > 1 | 1
-- > 2 | 1
-- > 3 | 1
-- > 4 | 1
-- > 5 | 1
SELECT id FROM sg x WHERE x.id IN (SELECT ROW_NUMBER() OVER (ORDER BY y.id) FROM sg y WHERE y.a = x.a) ORDER BY id;
-- rows
-- > 1
-- > 2
SELECT id FROM sg x WHERE COALESCE((SELECT COUNT(*) OVER () FROM sg y WHERE y.id = x.id), 0) = 1 ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
-- > 4
-- > 5
DROP TABLE sg;
-- IN against text matches as text "=" does; this database ignores case and
-- trailing blanks.
CREATE TABLE sc (id INT, s VARCHAR(5));
INSERT INTO sc VALUES (1, 'b'), (2, 'B'), (3, 'b '), (4, 'c'), (5, NULL);
SELECT COUNT(*) FROM sc WHERE s IN (SELECT 'B' FROM dual);
-- rows
-- > 3
SELECT id FROM sc x WHERE x.s IN (SELECT y.s FROM sc y WHERE y.id = 3) ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
SELECT id FROM sc WHERE s NOT IN (SELECT s FROM sc WHERE id = 2) ORDER BY id;
-- rows
-- > 4
SELECT id FROM sc x WHERE EXISTS (SELECT 1 FROM sc y WHERE y.s = x.s AND y.id = 2) ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
SELECT id FROM sc WHERE s IN ('B ', 'x') ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
DROP TABLE sc;
-- A conversion above a correlated scalar subquery applies to the values
-- outer rows get, not to every row a lookup over the subquery reads; a
-- value an outer row does get still fails to convert.
CREATE TABLE ca (id INT, b BIGINT);
CREATE TABLE cb (id INT, a INT);
INSERT INTO ca VALUES (1, 5), (2, 99999999999), (3, NULL), (NULL, 7), (4, 8), (4, 6);
INSERT INTO cb VALUES (1, 3), (3, 4), (5, 1), (NULL, 2), (1, 2), (4, 1);
SELECT x.id, CAST((SELECT q.b FROM ca q WHERE q.id = x.id AND q.id < 4) AS INT) FROM cb x ORDER BY 1, 2;
-- rows
-- > 1 | 5
-- > 1 | 5
-- > 3 | NULL
-- > 4 | NULL
-- > 5 | NULL
-- > NULL | NULL
SELECT x.id FROM cb x WHERE CAST((SELECT q.b FROM ca q WHERE q.id = x.id AND q.id < 4) AS INT) = 5 ORDER BY 1;
-- rows
-- > 1
-- > 1
UPDATE cb x SET a = (SELECT q.b FROM ca q WHERE q.id = x.id AND q.id < 4) WHERE x.id <> 4;
-- count 4
SELECT id, a FROM cb ORDER BY 1, 2;
-- rows
-- > 1 | 5
-- > 1 | 5
-- > 3 | NULL
-- > 4 | 1
-- > 5 | NULL
-- > NULL | 2
INSERT INTO cb VALUES (2, 0);
SELECT x.id, CAST((SELECT q.b FROM ca q WHERE q.id = x.id AND q.id < 4) AS INT) FROM cb x;
-- error 17005
UPDATE cb x SET a = (SELECT q.b FROM ca q WHERE q.id = x.id AND q.id < 4);
-- error 19230
DELETE FROM cb WHERE id = 2;
-- count 1
CREATE INDEX ca_id ON ca (id);
SELECT x.id, CAST((SELECT q.b FROM ca q WHERE q.id = x.id AND q.id < 4) AS SMALLINT) FROM cb x ORDER BY 1, 2;
-- rows
-- > 1 | 5
-- > 1 | 5
-- > 3 | NULL
-- > 4 | NULL
-- > 5 | NULL
-- > NULL | NULL
UPDATE cb SET a = id;
-- count 6
-- A grouped block's subquery may read the block's grouping columns and
-- aggregates; it is evaluated once per group, the NULL group included.
SELECT x.id, (SELECT COUNT(*) FROM ca q WHERE q.id = x.id) FROM cb x GROUP BY x.id ORDER BY 1;
-- rows
-- > 1 | 1
-- > 3 | 1
-- > 4 | 2
-- > 5 | 0
-- > NULL | 0
SELECT x.id, (SELECT MAX(q.b) FROM ca q WHERE q.id = x.id) FROM cb x GROUP BY x.id HAVING x.id > 0 ORDER BY 1;
-- rows
-- > 1 | 5
-- > 3 | NULL
-- > 4 | 8
-- > 5 | NULL
SELECT x.id, COUNT(*), (SELECT MAX(q.b) + SUM(x.a) + x.id FROM ca q WHERE q.id = x.id) FROM cb x GROUP BY x.id ORDER BY 1;
-- rows
-- > 1 | 2 | 8
-- > 3 | 1 | NULL
-- > 4 | 1 | 16
-- > 5 | 1 | NULL
-- > NULL | 1 | NULL
SELECT x.id FROM cb x GROUP BY x.id HAVING (SELECT COUNT(*) FROM ca q WHERE q.id = x.id) = 1
ORDER BY (SELECT MIN(q.b) FROM ca q WHERE q.id = x.id);
-- rows
-- > 1
-- > 3
SELECT x.id, (SELECT COUNT(*) FROM ca q WHERE q.id = x.id) FROM cb x WHERE x.id > 100 GROUP BY x.id;
-- rows
SELECT x.a, (SELECT y.id + x.a FROM cb y GROUP BY y.id HAVING y.id = x.a) FROM cb x ORDER BY 1;
-- rows
-- > 1 | 2
-- > 1 | 2
-- > 3 | 6
-- > 4 | 8
-- > 5 | 10
-- > NULL | NULL
-- A column the grouping does not fix is still refused, inside a subquery too.
SELECT x.id, (SELECT COUNT(*) FROM ca q WHERE q.id = x.a) FROM cb x GROUP BY x.id;
-- error 19039
SELECT COUNT(*), (SELECT COUNT(*) FROM ca q WHERE q.id = x.id) FROM cb x;
-- error 19039
SELECT x.id FROM cb x GROUP BY x.id HAVING (SELECT COUNT(*) FROM ca q WHERE q.id = x.a) = 1;
-- error 5013
SELECT x.id FROM cb x GROUP BY x.id ORDER BY (SELECT COUNT(*) FROM ca q WHERE q.id = x.a);
-- error 19045
DROP TABLE cb;
DROP TABLE ca;
-- An aggregate over columns of an enclosing block only belongs to that
-- block: computed per group there (per whole table when it has no GROUP BY),
-- an outer value inside the subquery, in its WHERE or select list alike.
CREATE TABLE og (g INT, a INT);
CREATE TABLE iq (b INT, g INT);
INSERT INTO og VALUES (1, 1), (1, 2), (2, 5), (2, NULL), (3, NULL), (NULL, 4);
INSERT INTO iq VALUES (1, 1), (2, 1), (3, 2), (4, 2), (5, 3), (6, NULL), (NULL, 1);
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)) FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 3
-- > 2 | 1
-- > 3 | 0
-- > NULL | 2
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(DISTINCT x.a) AND q.b < COUNT(DISTINCT x.a) + 5)
FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 3
-- > 2 | 0
-- > 3 | 0
-- > NULL | 1
SELECT (SELECT COUNT(*) FROM iq q WHERE q.b > MIN(x.a)), COUNT(*) FROM og x;
-- rows
-- > 5 | 6
SELECT (SELECT COUNT(*) FROM iq q WHERE q.b > COUNT(DISTINCT x.g)) FROM og x;
-- rows
-- > 3
SELECT (SELECT COUNT(*) FROM iq q WHERE q.b > COALESCE(SUM(x.a), 0)) FROM og x WHERE x.g > 100;
-- rows
-- > 6
SELECT x.g, (SELECT MAX(q.b) - SUM(x.a) FROM iq q WHERE q.g = x.g), (SELECT SUM(x.a) * 10 + q.b FROM iq q WHERE q.b = 1)
FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | -1 | 31
-- > 2 | -1 | 51
-- > 3 | NULL | NULL
-- > NULL | NULL | 41
-- In HAVING and ORDER BY, and under EXISTS and IN.
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)) FROM og x GROUP BY x.g
HAVING (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)) >= 2 ORDER BY (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)), 1;
-- rows
-- > NULL | 2
-- > 1 | 3
SELECT x.g FROM og x GROUP BY x.g HAVING (SELECT COUNT(*) FROM iq q WHERE q.b <= SUM(x.a)) >= 2 ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > NULL
SELECT x.g FROM og x GROUP BY x.g HAVING EXISTS (SELECT 1 FROM iq q WHERE q.b = MAX(x.a)) ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > NULL
SELECT x.g, CASE WHEN COUNT(*) IN (SELECT q.b FROM iq q WHERE q.b < SUM(x.a)) THEN 1 ELSE 0 END FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 1
-- > 2 | 1
-- > 3 | 0
-- > NULL | 1
-- Two levels down, and an argument that mixes levels: the innermost level
-- among its columns owns the aggregate.
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE EXISTS (SELECT 1 FROM iq r WHERE r.b = q.b AND r.b > SUM(x.a)))
FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 3
-- > 2 | 1
-- > 3 | 0
-- > NULL | 2
SELECT x.g, (SELECT SUM(x.g * 10 + q.b) FROM iq q WHERE q.g = x.g) FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 23
-- > 2 | 47
-- > 3 | 35
-- > NULL | NULL
SELECT x.g, (SELECT (SELECT SUM(x.g + q.b) FROM iq r WHERE r.b = 1) FROM iq q WHERE q.b > 4) FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 13
-- > 2 | 15
-- > 3 | 17
-- > NULL | NULL
SELECT q.g, (SELECT COUNT(*) + SUM(q.b) FROM iq r WHERE r.b < 3) FROM iq q GROUP BY q.g ORDER BY 1;
-- rows
-- > 1 | 5
-- > 2 | 9
-- > 3 | 7
-- > NULL | 8
-- Refused where the owning level allows no aggregate or breaks its grouping.
SELECT x.a, (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)) FROM og x;
-- error 19039
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a) + x.a) FROM og x GROUP BY x.g;
-- error 19039
SELECT x.g FROM og x WHERE x.a > (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a));
-- error 17011
SELECT x.g FROM og x JOIN iq y ON y.b = (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)) GROUP BY x.g;
-- error 17011
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE SUM(x.a + q.b) > 1) FROM og x GROUP BY x.g;
-- error 17011
SELECT COUNT(*) FROM og x GROUP BY (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a));
-- error 19043
SELECT (SELECT SUM(SUM(x.a)) FROM iq q) FROM og x;
-- error 10044
-- A block's own aggregate is no grouping key of it, however it is named;
-- an enclosing block's is one value in a subquery's GROUP BY.
SELECT x.g FROM og x GROUP BY SUM(x.a);
-- error 19043
SELECT SUM(x.a) FROM og x GROUP BY SUM(x.a);
-- error 19043
SELECT COUNT(*) FROM og x GROUP BY x.g, COUNT(*);
-- error 19043
SELECT x.g FROM og x GROUP BY ROLLUP(x.g, MAX(x.a));
-- error 19043
SELECT SUM(x.a) FROM og x GROUP BY 1;
-- error 19043
SELECT SUM(x.a) s FROM og x GROUP BY s;
-- error 19043
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE q.b > 2 GROUP BY SUM(x.a)) FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 4
-- > 2 | 4
-- > 3 | 4
-- > NULL | 4
-- session 2 tsql
SELECT x.g, (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a)) FROM og x GROUP BY x.g ORDER BY 1;
-- rows
-- > 1 | 3
-- > 2 | 1
-- > 3 | 0
-- > NULL | 2
SELECT x.g FROM og x WHERE x.a > (SELECT COUNT(*) FROM iq q WHERE q.b > SUM(x.a));
-- error 17011
SELECT x.g FROM og x GROUP BY SUM(x.a);
-- error 19043
SELECT SUM(x.a) FROM og x GROUP BY 1;
-- error 19043
-- session 1
DROP TABLE iq;
DROP TABLE og;
-- A correlated subquery kept as an expression (under OR) checks the rest of
-- its condition, a row IN list over inner and outer columns, on each row
-- its key matches; also nested one level deeper.
CREATE TABLE vo (id INT PRIMARY KEY, a INT, b INT);
CREATE TABLE vi (id INT PRIMARY KEY, a INT, b INT);
INSERT INTO vo VALUES (1, 0, 3), (2, 0, 1), (3, 0, 4), (4, 1, 3), (5, 4, 4);
INSERT INTO vi VALUES (1, 3, 0), (2, 1, 0), (3, 4, NULL), (4, 2, 2);
SELECT vo.id FROM vo WHERE EXISTS (SELECT 1 FROM vi WHERE vi.a = vo.b AND (vo.a, vi.b) IN ((0, 0))) OR vo.id = -1 ORDER BY 1;
-- rows
-- > 1
-- > 2
SELECT vo.id FROM vo WHERE EXISTS (SELECT 1 FROM vi WHERE vi.a = vo.b - 2 AND (vo.b, vi.a) IN ((4, 3))) OR vo.id = -1;
-- rows
SELECT g.id FROM vo g WHERE g.b >= ANY (SELECT s.b FROM vo s WHERE s.b - 2 IN (SELECT vi.a FROM vi WHERE (s.a, vi.a) IN ((0, 2)))) ORDER BY 1;
-- rows
-- > 3
-- > 5
DROP TABLE vo;
DROP TABLE vi;
