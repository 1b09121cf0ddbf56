-- requires: create insert select index
-- CREATE INDEX over a filled table: the sorted entries are loaded into an
-- empty index (several leaves and levels here), NULL first keys are left
-- out, a duplicate under a unique index fails the statement and leaves no
-- index, and the built indexes serve queries, take changes and survive a
-- restart.
CREATE TABLE ib (id INT, k INT, s VARCHAR(32));
INSERT INTO ib VALUES (1, 10, 'a'), (2, 20, 'b'), (3, NULL, 'c'), (4, 10, NULL);
-- count 4
INSERT INTO ib SELECT id + 4, k + 4, s FROM ib;
-- count 4
INSERT INTO ib SELECT id + 8, k + 8, s FROM ib;
-- count 8
INSERT INTO ib SELECT id + 16, k + 16, s FROM ib;
-- count 16
INSERT INTO ib SELECT id + 32, k + 32, s FROM ib;
-- count 32
INSERT INTO ib SELECT id + 64, k + 64, s FROM ib;
-- count 64
INSERT INTO ib SELECT id + 128, k + 128, s FROM ib;
-- count 128
INSERT INTO ib SELECT id + 256, k + 256, s FROM ib;
-- count 256
INSERT INTO ib SELECT id + 512, k + 512, s FROM ib;
-- count 512
INSERT INTO ib SELECT id + 1024, k + 1024, s FROM ib;
-- count 1024
INSERT INTO ib SELECT id + 2048, k + 2048, s FROM ib;
-- count 2048
CREATE UNIQUE INDEX ib_id ON ib (id);
CREATE INDEX ib_k ON ib (k);
CREATE INDEX ib_sk ON ib (s, k);
SELECT COUNT(*) FROM ib WHERE id BETWEEN 1000 AND 1999;
-- rows
-- > 1000
SELECT id FROM ib WHERE id = 4000;
-- rows
-- > 4000
SELECT COUNT(*) FROM ib WHERE k = 10;
-- rows
-- > 2
SELECT COUNT(*) FROM ib WHERE s = 'b' AND k < 100;
-- rows
-- > 20
-- Equal keys under a unique index: the build fails and leaves no index.
CREATE UNIQUE INDEX ib_s_u ON ib (s);
-- error 13001
CREATE INDEX ib_s_u ON ib (id, s);
SELECT COUNT(*) FROM ib WHERE id = 5 AND k = 14;
-- rows
-- > 1
-- NULL keys of a later column never collide.
CREATE TABLE ibn (a INT, b INT);
INSERT INTO ibn VALUES (1, NULL), (1, NULL), (2, 3);
-- count 3
CREATE UNIQUE INDEX ibn_ab ON ibn (a, b);
INSERT INTO ibn VALUES (2, 3);
-- error 13001
-- A key computed by a function is refused over an empty table as over a
-- filled one, and leaves nothing: the stores keep no such key, and an index
-- holding one would refuse every row written later.
CREATE TABLE ibf (id INT, s VARCHAR(10));
CREATE INDEX ibf_u ON ibf (UPPER(s));
-- error 19067
CREATE INDEX ibf_u ON ibf (id, LOWER(s));
-- error 19067
INSERT INTO ibf VALUES (1, 'a');
-- count 1
CREATE INDEX ibf_u ON ibf (UPPER(s));
-- error 19067
SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'IBF_U';
-- rows
-- > 0
CREATE INDEX ibf_u ON ibf (s);
SELECT id FROM ibf WHERE s = 'a';
-- rows
-- > 1
DROP TABLE ibf;
-- Key columns that may exceed 1024 bytes are refused with the definition.
CREATE TABLE ibw (v VARCHAR(2000));
CREATE INDEX ibw_v ON ibw (v);
-- error 12020
-- The built index takes inserts and deletes, and its unique check.
INSERT INTO ib VALUES (5000, 1, 'z');
-- count 1
INSERT INTO ib VALUES (5000, 2, 'z');
-- error 13001
DELETE FROM ib WHERE id < 100;
-- count 99
SELECT COUNT(*) FROM ib WHERE id < 200;
-- rows
-- > 100
-- An index built over an empty table.
CREATE TABLE ibe (a INT);
CREATE INDEX ibe_a ON ibe (a);
INSERT INTO ibe VALUES (3);
-- count 1
SELECT a FROM ibe WHERE a = 3;
-- rows
-- > 3
-- Text keys equal under the collation (case, trailing spaces) or sharing a
-- long start are sorted as the collation orders them (the statement's
-- source count is taken; a table this small keeps the serial build).
CREATE TABLE ibt (id INT, s VARCHAR(40));
INSERT INTO ibt VALUES (1, 'abc'), (2, 'ABC'), (3, 'abc '), (4, 'abd'), (5, ''), (6, 'row12345678901234567'), (7, 'row12345678901234568'), (8, 'Row12345678901234567'), (9, NULL);
-- count 9
CREATE INDEX ibt_s ON ibt (s) PARALLEL 4, 4;
SELECT id FROM ibt WHERE s = 'abc' ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
SELECT id FROM ibt WHERE s > 'ROW12345678901234567' ORDER BY id;
-- rows
-- > 7
SELECT id FROM ibt WHERE s BETWEEN 'ab' AND 'abc' ORDER BY id;
-- rows
-- > 1
-- > 2
-- > 3
-- restart
SELECT COUNT(*) FROM ib WHERE id BETWEEN 1000 AND 1999;
-- rows
-- > 1000
SELECT COUNT(*) FROM ib WHERE s = 'a';
-- rows
-- > 999
INSERT INTO ib VALUES (4000, 1, 'dup');
-- error 13001
DROP TABLE ib;
DROP TABLE ibn;
DROP TABLE ibw;
DROP TABLE ibe;
DROP TABLE ibt;
