-- Bitmap indexes: built over a filled table, kept through inserts, key
-- updates, deletes and rollbacks, reopened after a restart, dropped.
CREATE TABLE bm (id INT PRIMARY KEY, c INT, s VARCHAR(1016));
INSERT INTO bm VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 1, 'c'), (4, NULL, 'd'), (5, 3, NULL);
-- count 5
CREATE INDEX bm_c ON bm (c) INDEXTYPE IS BITMAP;
CREATE INDEX bm_s ON bm (s) INDEXTYPE IS bitmap;
-- A unique or primary key needs a B-tree.
CREATE UNIQUE INDEX bm_u ON bm (id) INDEXTYPE IS BITMAP;
-- error 5107
-- An entry above 1024 bytes (20 bytes of head and the value) is refused,
-- and the row with it.
INSERT INTO bm VALUES (6, 1, 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx');
-- error 12001
SELECT COUNT(*) FROM bm;
-- rows
-- > 5
INSERT INTO bm VALUES (6, 2, 'e'), (7, 1, 'f');
-- count 2
UPDATE bm SET c = 2 WHERE id = 1;
-- count 1
DELETE FROM bm WHERE id = 3;
-- count 1
SELECT id FROM bm WHERE c = 1;
-- rows
-- > 7
SELECT id FROM bm WHERE c = 2 ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 6
-- A rolled-back transaction leaves the index as it was.
SET AUTO_COMMIT TO OFF;
INSERT INTO bm VALUES (8, 1, 'g');
-- count 1
UPDATE bm SET c = 3 WHERE id = 2;
-- count 1
DELETE FROM bm WHERE id = 7;
-- count 1
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT id, c FROM bm ORDER BY id;
-- rows
-- > 1 | 2
-- > 2 | 2
-- > 4 | NULL
-- > 5 | 3
-- > 6 | 2
-- > 7 | 1
-- restart
INSERT INTO bm VALUES (9, 3, 'h');
-- count 1
DELETE FROM bm WHERE c = 2;
-- count 3
SELECT id, c, s FROM bm ORDER BY id;
-- rows
-- > 4 | NULL | d
-- > 5 | 3 | NULL
-- > 7 | 1 | f
-- > 9 | 3 | h
DROP INDEX bm.bm_c;
DROP INDEX bm.bm_s;
DROP TABLE bm;
