-- Partitioned tables read through conditions on their partition keys: the
-- rows must be those of a read that cannot skip a partition (the key hidden
-- in an expression), with constants, prepared parameters and values of an
-- enclosing query.
-- requires: create insert select
CREATE TABLE ph (id INT, v VARCHAR(10)) PARTITION BY HASH (id) PARTITIONS 4;
INSERT INTO ph VALUES (1, 'a');
INSERT INTO ph VALUES (2, 'b');
INSERT INTO ph VALUES (3, 'c');
INSERT INTO ph VALUES (4, 'd');
INSERT INTO ph VALUES (5, 'e');
INSERT INTO ph VALUES (6, 'f');
INSERT INTO ph VALUES (7, 'g');
INSERT INTO ph VALUES (8, 'h');
INSERT INTO ph VALUES (NULL, 'n');
SELECT v FROM ph WHERE id = 3;
-- rows
-- > c
SELECT v FROM ph WHERE id + 0 = 3;
-- rows
-- > c
SELECT v FROM ph WHERE id IN (2, 5, 8, 11) ORDER BY v;
-- rows
-- > b
-- > e
-- > h
SELECT v FROM ph WHERE id = 1 OR id = 6 ORDER BY v;
-- rows
-- > a
-- > f
SELECT v FROM ph WHERE id BETWEEN 3 AND 5 ORDER BY v;
-- rows
-- > c
-- > d
-- > e
SELECT v FROM ph WHERE id = NULL;
-- rows
SELECT COUNT(*) FROM ph WHERE id IS NULL;
-- rows
-- > 1
CREATE TABLE pr (id INT, k INT) PARTITION BY RANGE (id) PARTITIONS (p1 VALUES LESS THAN (10), p2 VALUES LESS THAN (20), p3 VALUES LESS THAN (MAXVALUES));
INSERT INTO pr VALUES (1, 1);
INSERT INTO pr VALUES (9, 2);
INSERT INTO pr VALUES (10, 3);
INSERT INTO pr VALUES (19, 4);
INSERT INTO pr VALUES (20, 5);
INSERT INTO pr VALUES (35, 6);
SELECT k FROM pr WHERE id >= 9 AND id <= 19 ORDER BY k;
-- rows
-- > 2
-- > 3
-- > 4
SELECT k FROM pr WHERE id > 9 AND id < 20 ORDER BY k;
-- rows
-- > 3
-- > 4
SELECT k FROM pr WHERE 20 <= id ORDER BY k;
-- rows
-- > 5
-- > 6
SELECT k FROM pr WHERE id < 10 ORDER BY k;
-- rows
-- > 1
-- > 2
SELECT k FROM pr WHERE id = 10 OR id = 35 ORDER BY k;
-- rows
-- > 3
-- > 6
CREATE TABLE pl (c VARCHAR(10), n INT) PARTITION BY LIST (c) PARTITIONS (pa VALUES ('a'), pb VALUES ('b'), pc VALUES ('c'), po VALUES (OTHERVALUES));
INSERT INTO pl VALUES ('a', 1);
INSERT INTO pl VALUES ('b', 2);
INSERT INTO pl VALUES ('c', 3);
INSERT INTO pl VALUES ('z', 4);
SELECT n FROM pl WHERE c = 'b';
-- rows
-- > 2
SELECT n FROM pl WHERE c = 'z';
-- rows
-- > 4
SELECT n FROM pl WHERE c IN ('a', 'c', 'q') ORDER BY n;
-- rows
-- > 1
-- > 3
-- Parameters are bound anew at each run: every run reads its own partitions.
PREPARE hq AS SELECT v FROM ph WHERE id = ?;
? hq(5);
-- rows
-- > e
? hq(6);
-- rows
-- > f
? hq(12);
-- rows
PREPARE rq AS SELECT k FROM pr WHERE id >= ? AND id < ? ORDER BY k;
? rq(5, 15);
-- rows
-- > 2
-- > 3
? rq(19, 100);
-- rows
-- > 4
-- > 5
-- > 6
PREPARE lq AS SELECT n FROM pl WHERE c = ?;
? lq('c');
-- rows
-- > 3
? lq('x');
-- rows
-- requires: scalar_subquery
-- A value of the enclosing row bounds the partitions of each inner read.
SELECT k, (SELECT v FROM ph WHERE ph.id = pr.k) FROM pr ORDER BY k;
-- rows
-- > 1 | a
-- > 2 | b
-- > 3 | c
-- > 4 | d
-- > 5 | e
-- > 6 | f
