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
-- IN is three-valued: a list holding NULL makes a miss unknown, and a NULL
-- tested value is unknown whatever the list holds, so that NOT keeps it out.
SELECT id FROM n WHERE NULL IN (1, NULL);
-- rows
SELECT id FROM n WHERE NOT 5 IN (1, NULL);
-- rows
SELECT id FROM n WHERE NOT v IN (id, CAST(NULL AS INTEGER));
-- rows
SELECT id FROM n WHERE 5 NOT IN (1, NULL);
-- rows
SELECT id FROM n WHERE v IN (5, NULL);
-- rows
-- > 2
SELECT id FROM n WHERE NOT (v NOT IN (5, NULL));
-- rows
-- > 2
-- A row matches when every position is equal, misses at one unequal
-- position, and is unknown otherwise.
SELECT id FROM n WHERE (id, v) IN ((2, 5), (1, NULL));
-- rows
-- > 2
SELECT id FROM n WHERE NOT ((id, v) IN ((2, 5), (1, NULL)));
-- rows
-- > 3
SELECT id FROM n WHERE NOT ((id, v) NOT IN ((2, 5), (3, 1)));
-- rows
-- > 2
SELECT id FROM n WHERE NOT ((NULL, id) IN ((1, 2), (2, 3)));
-- rows
-- > 1
-- The same rule against a subquery: a subquery row unequal at no position
-- but NULL at one makes NOT IN unknown; an outer NULL is harmless where a
-- position differs.
SELECT id FROM n WHERE (id + 1, 5) NOT IN (SELECT id, v FROM n);
-- rows
-- > 3
SELECT id FROM n WHERE (id, v) NOT IN (SELECT id + 10, v FROM n) ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
SELECT id FROM n WHERE (id, v) NOT IN (SELECT id, v FROM n WHERE id = 2) ORDER BY id;
-- rows
-- > 1
-- > 3
SELECT id FROM n WHERE (id, v) IN ((1, 2), (3));
-- error 19181
-- A NULL literal in BETWEEN takes the type of the other operands.
SELECT id FROM n WHERE NULL BETWEEN NULL AND id;
-- rows
SELECT id FROM n WHERE NULL NOT BETWEEN NULL AND 5;
-- rows
SELECT id FROM n WHERE id BETWEEN NULL AND 2;
-- rows
SELECT id FROM n WHERE id NOT BETWEEN NULL AND 2;
-- rows
-- > 3
-- Two calls of one function over the same column and a NULL constant share
-- one evaluation; comparing the NULL constants must not read their bytes.
SELECT MOD(id, NULLIF(0, 0)), MOD(id, NULLIF(0, 0)) FROM n WHERE id = 1;
-- rows
-- > NULL | NULL
-- Comparisons of a column with constants in filters, either side and as
-- ranges: a row stored before its column was added reads it as NULL, and
-- NOT keeps an unknown comparison out.
CREATE TABLE cmpn (id INT, q NUMERIC(15,2));
INSERT INTO cmpn VALUES (1, 0.06), (2, 0.10), (3, NULL), (4, 5);
ALTER TABLE cmpn ADD k INT;
INSERT INTO cmpn VALUES (5, 0.05, 7);
SELECT id FROM cmpn WHERE q BETWEEN 0.05 AND 0.07 ORDER BY id;
-- rows
-- > 1
-- > 5
SELECT id FROM cmpn WHERE 0.06 < q ORDER BY id;
-- rows
-- > 2
-- > 4
SELECT id FROM cmpn WHERE NOT (q >= 0.1) ORDER BY id;
-- rows
-- > 1
-- > 5
SELECT id FROM cmpn WHERE q <> 0.060 AND id >= 2 ORDER BY id;
-- rows
-- > 2
-- > 4
-- > 5
SELECT id FROM cmpn WHERE k < 10 OR q = 5 ORDER BY id;
-- rows
-- > 4
-- > 5
SELECT id FROM cmpn WHERE NOT (k < 10);
-- rows
SELECT id FROM cmpn WHERE k IS NULL AND id BETWEEN 2 AND 4 AND id <> 3 ORDER BY id;
-- rows
-- > 2
-- > 4
