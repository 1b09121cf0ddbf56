-- requires: create select insert
-- Merge joins: two index-organised tables read in key order are merged on
-- their leading key without a sort; an input not in key order is sorted.
-- Duplicate keys on both sides, NULL keys that never match, and the rows
-- of the full join without a partner once each.
CREATE TABLE mo (k INT, id INT, v VARCHAR(10), PRIMARY KEY (k, id)) ORGANIZATION INDEX;
CREATE TABLE mi (k INT, id INT, w VARCHAR(10), PRIMARY KEY (k, id)) ORGANIZATION INDEX;
INSERT INTO mo VALUES (1, 1, 'o1'), (2, 1, 'o2a'), (2, 2, 'o2b'), (4, 1, 'o4'), (5, 1, 'o5a'), (5, 2, 'o5b');
-- count 6
INSERT INTO mi VALUES (0, 1, 'i0'), (2, 1, 'i2a'), (2, 2, 'i2b'), (2, 3, 'i2c'), (3, 1, 'i3'), (5, 1, 'i5'), (6, 1, 'i6');
-- count 7
SELECT mo.v, mi.w FROM mo JOIN mi ON mo.k = mi.k ORDER BY 1, 2;
-- rows
-- > o2a | i2a
-- > o2a | i2b
-- > o2a | i2c
-- > o2b | i2a
-- > o2b | i2b
-- > o2b | i2c
-- > o5a | i5
-- > o5b | i5
SELECT mo.v, mi.w FROM mo LEFT JOIN mi ON mo.k = mi.k AND mi.id > 1 ORDER BY 1, 2;
-- rows
-- > o1 | NULL
-- > o2a | i2b
-- > o2a | i2c
-- > o2b | i2b
-- > o2b | i2c
-- > o4 | NULL
-- > o5a | NULL
-- > o5b | NULL
SELECT mo.v, mi.w FROM mo RIGHT JOIN mi ON mo.k = mi.k WHERE mi.k <> 2 ORDER BY 2, 1;
-- rows
-- > NULL | i0
-- > NULL | i3
-- > o5a | i5
-- > o5b | i5
-- > NULL | i6
SELECT mo.v, mi.w FROM mo FULL JOIN mi ON mo.k = mi.k AND mo.id = mi.id;
-- rows unordered
-- > NULL | i0
-- > o1 | NULL
-- > o2a | i2a
-- > o2b | i2b
-- > NULL | i2c
-- > NULL | i3
-- > o4 | NULL
-- > o5a | i5
-- > o5b | NULL
-- > NULL | i6
SELECT COUNT(*) FROM mo FULL JOIN mi ON mo.k = mi.k;
-- rows
-- > 13
-- A heap table with NULL and repeated keys joined to an index-organised
-- one: the same rows whichever join the planner takes.
CREATE TABLE mh (k INT, tag VARCHAR(10));
INSERT INTO mh VALUES (2, 'h2'), (NULL, 'hn1'), (5, 'h5a'), (9, 'h9'), (5, 'h5b'), (NULL, 'hn2');
-- count 6
SELECT mh.tag, mi.w FROM mh FULL JOIN mi ON mh.k = mi.k;
-- rows unordered
-- > h2 | i2a
-- > h2 | i2b
-- > h2 | i2c
-- > hn1 | NULL
-- > h5a | i5
-- > h9 | NULL
-- > h5b | i5
-- > hn2 | NULL
-- > NULL | i0
-- > NULL | i3
-- > NULL | i6
SELECT a.tag, b.tag FROM mh a JOIN mh b ON a.k = b.k ORDER BY 1, 2;
-- rows
-- > h2 | h2
-- > h5a | h5a
-- > h5a | h5b
-- > h5b | h5a
-- > h5b | h5b
-- > h9 | h9
-- Keys of different types are not merged; the answer is the same.
CREATE TABLE mb (k BIGINT PRIMARY KEY, x VARCHAR(10)) ORGANIZATION INDEX;
INSERT INTO mb VALUES (2, 'b2'), (3, 'b3'), (5, 'b5');
-- count 3
SELECT mo.v, mb.x FROM mo JOIN mb ON mo.k = mb.k ORDER BY 1;
-- rows
-- > o2a | b2
-- > o2b | b2
-- > o5a | b5
-- > o5b | b5
-- Rows changed in the transaction are merged in key order too.
UPDATE mi SET w = 'i5x' WHERE k = 5;
-- count 1
DELETE FROM mo WHERE k = 2 AND id = 1;
-- count 1
INSERT INTO mo VALUES (3, 1, 'o3');
-- count 1
SELECT mo.v, mi.w FROM mo JOIN mi ON mo.k = mi.k ORDER BY 1, 2;
-- rows
-- > o2b | i2a
-- > o2b | i2b
-- > o2b | i2c
-- > o3 | i3
-- > o5a | i5x
-- > o5b | i5x
