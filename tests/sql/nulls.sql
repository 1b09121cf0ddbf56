-- requires: create select
CREATE TABLE n (id INT PRIMARY KEY, v INT, s VARCHAR(5));
-- requires: insert
INSERT INTO n VALUES (1, NULL, NULL), (2, 5, 'x'), (3, NULL, '');
SELECT id FROM n WHERE v = NULL;
-- rows
SELECT id FROM n WHERE v IS NULL ORDER BY id;
-- rows
-- > 1
-- > 3
SELECT id FROM n WHERE v <> 5;
-- rows
SELECT id, v + 1, COALESCE(v, -1) FROM n ORDER BY id;
-- rows
-- > 1 | NULL | -1
-- > 2 | 6 | 5
-- > 3 | NULL | -1
SELECT COUNT(v), COUNT(*), SUM(v) FROM n;
-- rows
-- > 1 | 3 | 5
SELECT id FROM n WHERE id NOT IN (SELECT v FROM n);
-- rows
SELECT id FROM n ORDER BY v, id;
-- rows
-- > 2
-- > 1
-- > 3
