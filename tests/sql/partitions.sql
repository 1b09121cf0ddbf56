-- Partitioned tables (HASH: RANGE and LIST tables are not made by DDL
-- yet) read through conditions on their partition keys give
-- what a read that cannot skip a partition gives (the key hidden in an
-- expression), with constants, prepared parameters and values of an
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
-- requires: scalar_subquery
-- A value of the enclosing row bounds the partitions of each inner read.
CREATE TABLE pk (k INT);
INSERT INTO pk VALUES (1), (4), (6), (9);
-- count 4
SELECT k, (SELECT v FROM ph WHERE ph.id = pk.k) FROM pk ORDER BY k;
-- rows
-- > 1 | a
-- > 4 | d
-- > 6 | f
-- > 9 | NULL
