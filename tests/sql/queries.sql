-- requires: create select
CREATE TABLE p (id INT PRIMARY KEY, name VARCHAR(10), price INT);
-- requires: insert
INSERT INTO p VALUES (1, 'pen', 3), (2, 'ink', 7), (3, 'pad', 5), (4, 'cap', 7), (5, 'box', NULL);
SELECT name FROM p WHERE price > 4 ORDER BY name;
-- rows
-- > cap
-- > ink
-- > pad
SELECT id, name FROM p WHERE price IS NOT NULL ORDER BY price DESC, id;
-- rows
-- > 2 | ink
-- > 4 | cap
-- > 3 | pad
-- > 1 | pen
SELECT DISTINCT price FROM p WHERE price IS NOT NULL ORDER BY price;
-- rows
-- > 3
-- > 5
-- > 7
SELECT id FROM p ORDER BY id LIMIT 2;
-- rows
-- > 1
-- > 2
SELECT id FROM p ORDER BY id LIMIT 2 OFFSET 2;
-- rows
-- > 3
-- > 4
SELECT TOP 1 name FROM p ORDER BY id DESC;
-- rows
-- > box
SELECT id, price * 2 AS twice FROM p WHERE name LIKE 'p%' ORDER BY id;
-- rows
-- > 1 | 6
-- > 3 | 10
SELECT id FROM p WHERE price BETWEEN 4 AND 7 AND id IN (2, 3, 5) ORDER BY id;
-- rows
-- > 2
-- > 3
SELECT id FROM p WHERE id = 99;
-- rows
SELECT nope FROM p;
-- error 10049
SELECT * FROM no_such_table;
-- error 5021
-- ORDER BY ... LIMIT keeps only the rows the limit reaches (a bounded
-- heap): the same rows as sorting everything, under OFFSET, in subqueries,
-- with NULLs and descending keys; equal keys keep the order the rows came in.
CREATE TABLE tn (id INT PRIMARY KEY, k INT, v VARCHAR(10));
INSERT INTO tn VALUES (1, 5, 'a'), (2, 3, 'b'), (3, 5, 'c'), (4, NULL, 'd'), (5, 1, 'e'), (6, 3, 'f'), (7, 9, 'g'), (8, 5, 'h'), (9, NULL, 'i'), (10, 2, 'j');
SELECT id, k FROM tn ORDER BY k, id LIMIT 4;
-- rows
-- > 5 | 1
-- > 10 | 2
-- > 2 | 3
-- > 6 | 3
SELECT id, k FROM tn ORDER BY k DESC, id LIMIT 3;
-- rows
-- > 4 | NULL
-- > 9 | NULL
-- > 7 | 9
SELECT id FROM tn ORDER BY k, id LIMIT 3 OFFSET 3;
-- rows
-- > 6
-- > 1
-- > 3
SELECT id FROM tn ORDER BY k, id LIMIT 5 OFFSET 8;
-- rows
-- > 4
-- > 9
SELECT id FROM tn ORDER BY v DESC LIMIT 1;
-- rows
-- > 10
SELECT id FROM tn ORDER BY k LIMIT 0;
-- rows
-- The limit cuts a run of equal keys (5 for ids 1, 3, 8): the rows kept
-- and their order are those the table gave first.
SELECT id, k FROM tn ORDER BY k LIMIT 6;
-- rows
-- > 5 | 1
-- > 10 | 2
-- > 2 | 3
-- > 6 | 3
-- > 1 | 5
-- > 3 | 5
SELECT s.id FROM (SELECT id, k FROM tn ORDER BY k DESC, id LIMIT 2 OFFSET 1) s ORDER BY s.id;
-- rows
-- > 7
-- > 9
SELECT id FROM tn WHERE id IN (SELECT id FROM tn ORDER BY k, id LIMIT 2) ORDER BY id;
-- rows
-- > 5
-- > 10
SELECT COUNT(*) FROM (SELECT id FROM tn ORDER BY v LIMIT 7) s;
-- rows
-- > 7
SELECT DISTINCT k FROM tn ORDER BY k LIMIT 3;
-- rows
-- > 1
-- > 2
-- > 3
-- A limit far past the rows keeps no heap of its size; mistaken limits are
-- refused by the parser.
SELECT id FROM tn ORDER BY k, id LIMIT 999999999 OFFSET 8;
-- rows
-- > 4
-- > 9
SELECT id FROM tn ORDER BY k LIMIT 999999999 OFFSET 999999999;
-- rows
SELECT id FROM tn ORDER BY k LIMIT -1;
-- error 19132
SELECT id FROM tn ORDER BY k LIMIT 'x';
-- error 19132
SELECT id FROM tn ORDER BY k LIMIT NULL;
-- error 19132
-- Long conditions are planned in bounded time and answer as written: an AND
-- of 18 ORs (2^18 disjuncts if distributed for an index union), and the same
-- shape under NOT.
CREATE INDEX tn_k ON tn (k);
SELECT id FROM tn WHERE (id = 1 OR k < 0) AND (id = 1 OR k < -1) AND (id = 1 OR k < -2) AND (id = 1 OR k < -3) AND (id = 1 OR k < -4) AND (id = 1 OR k < -5) AND (id = 1 OR k < -6) AND (id = 1 OR k < -7) AND (id = 1 OR k < -8) AND (id = 1 OR k < -9) AND (id = 1 OR k < -10) AND (id = 1 OR k < -11) AND (id = 1 OR k < -12) AND (id = 1 OR k < -13) AND (id = 1 OR k < -14) AND (id = 1 OR k < -15) AND (id = 1 OR k < -16) AND (id = 1 OR k < -17) ORDER BY id;
-- rows
-- > 1
SELECT id FROM tn WHERE NOT ((id <> 2 AND k > -20) OR (id <> 2 AND k > -19) OR (id <> 2 AND k > -18) OR (id <> 2 AND k > -17) OR (id <> 2 AND k > -16) OR (id <> 2 AND k > -15) OR (id <> 2 AND k > -14) OR (id <> 2 AND k > -13) OR (id <> 2 AND k > -12) OR (id <> 2 AND k > -11) OR (id <> 2 AND k > -10) OR (id <> 2 AND k > -9) OR (id <> 2 AND k > -8) OR (id <> 2 AND k > -7) OR (id <> 2 AND k > -6) OR (id <> 2 AND k > -5) OR (id <> 2 AND k > -4) OR (id <> 2 AND k > -3)) ORDER BY id;
-- rows
-- > 2
-- An output name does not hide a column of the FROM list in WHERE; where no
-- column has the name, it stands for its select-list item.
SELECT price AS id FROM p WHERE id >= 4 ORDER BY 1;
-- rows
-- > 7
-- > NULL
SELECT price AS cost FROM p WHERE cost > 5 ORDER BY 1;
-- rows
-- > 7
-- > 7
-- A GROUP BY item written twice is refused.
SELECT price FROM p GROUP BY price, price;
-- error 19044
-- A predicate is not a select-list value.
SELECT 1 IN (2);
-- error 19132
-- Conditions on index key columns past the ones the key bounds are tested
-- on the index entries before the rows are read; the answers are the ones
-- the rows give: NULL keys, padded CHAR keys, lists and column pairs.
CREATE TABLE qf_d (n INT);
INSERT INTO qf_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE qf (a INT, b INT, c INT, s CHAR(6), v VARCHAR(10));
INSERT INTO qf SELECT x.n * 10 + y.n, z.n, w.n, CASE WHEN w.n = 3 THEN 'ab' ELSE 'cd' END, CASE WHEN w.n = 4 THEN NULL ELSE 'v' || w.n END FROM qf_d x, qf_d y, qf_d z, qf_d w;
CREATE INDEX qf_abc ON qf (a, b, c);
CREATE INDEX qf_asv ON qf (a, s, v);
SELECT COUNT(*) FROM qf WHERE a BETWEEN 10 AND 12 AND c = 7;
-- rows
-- > 30
SELECT COUNT(*) FROM qf WHERE a BETWEEN 10 AND 12 AND c <> 7;
-- rows
-- > 270
SELECT COUNT(*) FROM qf WHERE a BETWEEN 10 AND 12 AND c IN (1, 9);
-- rows
-- > 60
SELECT COUNT(*) FROM qf WHERE a BETWEEN 10 AND 12 AND b = c;
-- rows
-- > 30
SELECT b, c FROM qf WHERE a = 42 AND c > 7 AND b < 2 ORDER BY b, c;
-- rows
-- > 0 | 8
-- > 0 | 9
-- > 1 | 8
-- > 1 | 9
SELECT COUNT(*) FROM qf WHERE a = 11 AND v = 'v5';
-- rows
-- > 10
SELECT COUNT(*) FROM qf WHERE a = 11 AND v <> 'v5';
-- rows
-- > 80
SELECT COUNT(*) FROM qf WHERE a = 11 AND v IN ('v1', 'v2');
-- rows
-- > 20
SELECT COUNT(*) FROM qf WHERE a = 11 AND s <> 'ab';
-- rows
-- > 90
-- A row whose key changes in an open transaction is seen by another
-- session as it was.
-- session 2
SET AUTO_COMMIT TO OFF;
UPDATE qf SET c = 100 WHERE a = 42 AND b = 0 AND c = 9;
-- count 1
-- session 1
SELECT COUNT(*) FROM qf WHERE a = 42 AND c = 9;
-- rows
-- > 10
SELECT COUNT(*) FROM qf WHERE a = 42 AND c = 100;
-- rows
-- > 0
-- session 2
ROLLBACK;
-- session 1
