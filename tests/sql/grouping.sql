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
