-- Window functions, hierarchical queries, grouping sets and DISTINCT.
-- requires: create select
CREATE TABLE e (id INT PRIMARY KEY, boss INT, dept VARCHAR(5), pay INT);
-- requires: insert
INSERT INTO e VALUES (1, NULL, 'a', 50), (2, 1, 'a', 30), (3, 1, 'b', 30), (4, 2, 'a', 20), (5, 3, 'b', NULL), (6, 4, 'b', 10);
SELECT DISTINCT dept FROM e ORDER BY dept;
-- rows
-- > a
-- > b
SELECT COUNT(*) FROM (SELECT DISTINCT pay FROM e) d;
-- rows
-- > 5
SELECT DISTINCT dept, pay FROM e WHERE pay = 30 ORDER BY dept;
-- rows
-- > a | 30
-- > b | 30
SELECT dept, pay, COUNT(*), GROUPING(pay) FROM e GROUP BY ROLLUP(dept, pay) ORDER BY 1, 4, 2;
-- rows
-- > a | 20 | 1 | 0
-- > a | 30 | 1 | 0
-- > a | 50 | 1 | 0
-- > a | NULL | 3 | 1
-- > b | 10 | 1 | 0
-- > b | 30 | 1 | 0
-- > b | NULL | 1 | 0
-- > b | NULL | 3 | 1
-- > NULL | NULL | 6 | 1
SELECT dept, SUM(pay), GROUPING(dept) FROM e GROUP BY GROUPING SETS ((dept), ()) ORDER BY 3, 1;
-- rows
-- > a | 100 | 0
-- > b | 40 | 0
-- > NULL | 140 | 1
SELECT dept, COUNT(*) FROM e GROUP BY CUBE(dept) HAVING COUNT(*) > 3;
-- rows
-- > NULL | 6
SELECT id, ROW_NUMBER() OVER (PARTITION BY dept ORDER BY id), RANK() OVER (ORDER BY pay DESC) FROM e ORDER BY id;
-- rows
-- > 1 | 1 | 2
-- > 2 | 2 | 3
-- > 3 | 1 | 3
-- > 4 | 3 | 5
-- > 5 | 2 | 1
-- > 6 | 3 | 6
SELECT id, SUM(pay) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM e ORDER BY id;
-- rows
-- > 1 | 50
-- > 2 | 80
-- > 3 | 60
-- > 4 | 50
-- > 5 | 20
-- > 6 | 10
SELECT id, LAG(pay, 2, 0) OVER (ORDER BY id), NTILE(4) OVER (ORDER BY id) FROM e ORDER BY id;
-- rows
-- > 1 | 0 | 1
-- > 2 | 0 | 1
-- > 3 | 50 | 2
-- > 4 | 30 | 2
-- > 5 | 30 | 3
-- > 6 | 20 | 4
SELECT id, LEVEL FROM e START WITH boss IS NULL CONNECT BY PRIOR id = boss ORDER BY id;
-- rows
-- > 1 | 1
-- > 2 | 2
-- > 3 | 2
-- > 4 | 3
-- > 5 | 3
-- > 6 | 4
SELECT id FROM e START WITH id = 4 CONNECT BY id = PRIOR boss ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 4
UPDATE e SET boss = 6 WHERE id = 1;
-- count 1
SELECT id FROM e START WITH id = 1 CONNECT BY PRIOR id = boss;
-- error 19228
SELECT COUNT(*) FROM e START WITH id = 1 CONNECT BY NOCYCLE PRIOR id = boss;
-- rows
-- > 6

-- A ROWS offset must be a whole, non-negative, non-NULL number.
SELECT id, SUM(pay) OVER (ORDER BY id ROWS 1.5 PRECEDING) FROM e;
-- error 5255
SELECT id, SUM(pay) OVER (ORDER BY id ROWS NULL PRECEDING) FROM e;
-- error 5259
SELECT id, SUM(pay) OVER (ORDER BY id ROWS -1 PRECEDING) FROM e;
-- error 5258
SELECT id, SUM(pay) OVER (ORDER BY id ROWS BETWEEN CAST(NULL AS INT) PRECEDING AND CURRENT ROW) FROM e;
-- error 5259


-- Two windows whose orders differ only in where NULLs go sort apart.
SELECT id, ROW_NUMBER() OVER (ORDER BY pay NULLS FIRST, id), ROW_NUMBER() OVER (ORDER BY pay, id) FROM e ORDER BY id;
-- rows
-- > 1 | 6 | 5
-- > 2 | 4 | 3
-- > 3 | 5 | 4
-- > 4 | 3 | 2
-- > 5 | 1 | 6
-- > 6 | 2 | 1
