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
