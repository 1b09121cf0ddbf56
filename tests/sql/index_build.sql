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
-- A key computed by a function is built over an empty table as over a
-- filled one.
CREATE TABLE ibf (id INT, s VARCHAR(10));
CREATE INDEX ibf_u ON ibf (UPPER(s));
INSERT INTO ibf VALUES (1, 'a');
-- count 1
CREATE INDEX ibf_l ON ibf (id, LOWER(s));
SELECT id FROM ibf WHERE UPPER(s) = 'A';
-- rows
-- > 1
DROP TABLE ibf;
-- A unique key computed by a function checks the computed values, not the
-- columns read: at CREATE INDEX over stored rows, on insert, update and
-- import; NULL keys collide with nothing; a row whose key keeps its value
-- meets no copy of itself.
CREATE TABLE fu (id INT, s VARCHAR(10), c INT);
INSERT INTO fu VALUES (1, 'a', -1), (2, 'A', 1);
-- count 2
CREATE UNIQUE INDEX fu_up ON fu (UPPER(s));
-- error 13001
CREATE UNIQUE INDEX fu_abs ON fu (ABS(c));
-- error 13001
SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME LIKE 'FU_%';
-- rows
-- > 0
UPDATE fu SET s = 'b', c = 2 WHERE id = 2;
-- count 1
CREATE UNIQUE INDEX fu_up ON fu (UPPER(s));
CREATE UNIQUE INDEX fu_abs ON fu (id, ABS(c));
INSERT INTO fu VALUES (3, 'B', 3);
-- error 13001
INSERT INTO fu VALUES (2, 'c', -2);
-- error 13001
INSERT INTO fu VALUES (3, 'c', -2), (4, NULL, NULL), (5, NULL, NULL);
-- count 3
INSERT INTO fu VALUES (6, 'x', 6), (7, 'X', 7);
-- error 13001
UPDATE fu SET s = 'C' WHERE id = 1;
-- error 13001
UPDATE fu SET c = -3 WHERE id = 3;
-- count 1
UPDATE fu SET s = 'A' WHERE id = 1;
-- count 1
UPDATE fu SET s = 'z' WHERE id = 4;
-- count 1
UPDATE fu SET s = 'Z' WHERE id = 5;
-- error 13001
DELETE FROM fu WHERE id = 3;
-- count 1
INSERT INTO fu VALUES (3, 'c', 3);
-- count 1
SELECT id, s, c FROM fu WHERE UPPER(s) IN ('A', 'C', 'Z') ORDER BY id;
-- rows
-- > 1 | A | -1
-- > 3 | c | 3
-- > 4 | z | NULL
SELECT id FROM fu WHERE UPPER(s) = 'X';
-- rows
-- No column holds a computed key: a foreign key naming a column it reads
-- (or the first column) finds no unique key there.
CREATE TABLE fur (r VARCHAR(10) REFERENCES fu (s));
-- error 5017
CREATE TABLE fur (r INT);
ALTER TABLE fur ADD FOREIGN KEY (r) REFERENCES fu (id);
-- error 5017
DROP TABLE fur;
SET ENABLE_STREAM_IMPORT TO TRUE;
IMPORT APPEND TABLE fu FROM SELECT 8, 'a', 8 FROM DUAL;
-- error 13001
IMPORT APPEND TABLE fu FROM SELECT 8, 'y', 8 FROM DUAL;
-- count 1
SELECT COUNT(*) FROM fu;
-- rows
-- > 6
-- A bitmap index takes a computed key as a B-tree one does.
CREATE TABLE fb (id INT, s VARCHAR(10));
INSERT INTO fb VALUES (1, 'a'), (2, 'A'), (3, 'b');
-- count 3
CREATE INDEX fb_up ON fb (UPPER(s)) INDEXTYPE IS BITMAP;
CREATE UNIQUE INDEX fb_e ON fb (UPPER(s)) INDEXTYPE IS BITMAP;
-- error 5107
INSERT INTO fb VALUES (4, 'a');
-- count 1
UPDATE fb SET s = 'c' WHERE id = 2;
-- count 1
DELETE FROM fb WHERE id = 1;
-- count 1
SELECT id FROM fb WHERE UPPER(s) = 'A';
-- rows
-- > 4
SELECT id FROM fb WHERE UPPER(s) = 'C';
-- rows
-- > 2
DROP TABLE fb;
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
-- Keys computed by a function: analysed at CREATE INDEX, computed for every
-- row written, chosen by the planner for conditions on the same call, and
-- read back from the catalog after a restart.
CREATE TABLE fkd (n INT);
INSERT INTO fkd VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
-- count 10
CREATE TABLE fk (id INT, s VARCHAR(20), c INT, d INT);
CREATE INDEX fk_up ON fk (UPPER(s));
INSERT INTO fk SELECT a.n * 100 + b.n * 10 + c.n, 'n' || (a.n * 100 + b.n * 10 + c.n), a.n * 100 + b.n * 10 + c.n - 500, c.n FROM fkd a, fkd b, fkd c;
-- count 1000
CREATE INDEX fk_abs ON fk (ABS(c));
CREATE INDEX fk_len ON fk (LENGTH(s), id);
-- Calls that are no valid key, each with its number: an unknown function,
-- an aggregate, a subquery, another table's column, constants only, too
-- many columns, a value that depends on the session.
CREATE INDEX fk_e ON fk (NOSUCHFN(s));
-- error 5219
CREATE INDEX fk_e ON fk (COUNT(s));
-- error 5219
CREATE INDEX fk_e ON fk (UPPER((SELECT s FROM fkd)));
-- error 5220
CREATE INDEX fk_e ON fk (UPPER(fkd.n));
-- error 5220
CREATE INDEX fk_e ON fk (ABS(1));
-- error 5221
CREATE INDEX fk_e ON fk (F(id, c, d, id, c, d, id, c, d));
-- error 5222
CREATE INDEX fk_e ON fk (USERENV(s));
-- error 5272
CREATE INDEX fk_e ON fk (ABS("C"));
-- error 12008
SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'FK_E';
-- rows
-- > 0
SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME LIKE 'FK_%' ORDER BY INDEX_NAME;
-- rows
-- > ABS("C")
-- > LENGTH("S"),"ID"
-- > UPPER("S")
EXPLAIN SELECT id FROM fk WHERE UPPER(s) = 'N17';
-- rows
-- > 1   BtIdxScan[(1 1) cost=408,result_num=400](table=FK)(index=FK_UP)
EXPLAIN SELECT id FROM fk WHERE ABS(c) BETWEEN 3 AND 5;
-- rows
-- > 1   BtIdxScan[(1 1) cost=412,result_num=100](table=FK)(index=FK_ABS)
SELECT id FROM fk WHERE UPPER(s) = 'N17';
-- rows
-- > 17
SELECT id FROM fk WHERE ABS(c) BETWEEN 3 AND 5 ORDER BY id;
-- rows
-- > 495
-- > 496
-- > 497
-- > 503
-- > 504
-- > 505
-- The index answers as a scan of the table does (other arguments hide the
-- call from the planner).
SELECT COUNT(*) FROM fk WHERE ABS(c) < 250 AND LENGTH(s) = 4;
-- rows
-- > 499
SELECT COUNT(*) FROM fk WHERE ABS(c + 0) < 250 AND LENGTH(s || '') = 4;
-- rows
-- > 499
-- Updates and deletes move and remove the computed entries.
UPDATE fk SET c = -c WHERE id < 10;
-- count 10
UPDATE fk SET s = 'moved' WHERE id = 17;
-- count 1
DELETE FROM fk WHERE id = 997;
-- count 1
SELECT id FROM fk WHERE ABS(c) = 497 ORDER BY id;
-- rows
-- > 3
SELECT id FROM fk WHERE UPPER(s) = 'N17';
-- rows
SELECT id FROM fk WHERE UPPER(s) = 'MOVED';
-- rows
-- > 17
-- A key computed by an expression over the columns, in parentheses: the
-- same checks, stored as the printer writes it, bounded by the conditions
-- on the same expression (not moved to a column bound).
CREATE INDEX fk_x ON fk ((c + d));
CREATE INDEX fk_e ON fk ((c + (SELECT n FROM fkd)));
-- error 5220
CREATE INDEX fk_e ON fk ((c + fkd.n));
-- error 5220
CREATE INDEX fk_e ON fk ((1 + 2));
-- error 5221
CREATE INDEX fk_e ON fk ((c));
-- error 5219
CREATE INDEX fk_e ON fk ((c + USERENV(s)));
-- error 5272
SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME = 'FK_X';
-- rows
-- > (("C") + ("D"))
EXPLAIN SELECT id FROM fk WHERE c + d = 8;
-- rows
-- > 1   BtIdxScan[(1 1) cost=407,result_num=400](table=FK)(index=FK_X)
SELECT id FROM fk WHERE c + d = 8 ORDER BY id;
-- rows
-- > 499
-- > 504
SELECT COUNT(*) FROM fk WHERE c + d BETWEEN 0 AND 20;
-- rows
-- > 22
SELECT COUNT(*) FROM fk WHERE c + d + 0 BETWEEN 0 AND 20;
-- rows
-- > 22
-- An import computes the key of every row it stores, into an empty table
-- and when it appends.
SET ENABLE_STREAM_IMPORT TO TRUE;
CREATE TABLE fki (id INT, c INT);
CREATE INDEX fki_abs ON fki (ABS(c));
IMPORT TABLE fki FROM SELECT id, c FROM fk;
-- count 999
IMPORT APPEND TABLE fki FROM SELECT id + 1000, c FROM fk WHERE id < 500;
-- count 500
EXPLAIN SELECT id FROM fki WHERE ABS(c) < 100;
-- rows
-- > 1   BtIdxScan[(1 1) cost=844,result_num=600](table=FKI)(index=FKI_ABS)
SELECT COUNT(*) FROM fki WHERE ABS(c) < 100;
-- rows
-- > 298
SELECT COUNT(*) FROM fki WHERE ABS(c + 0) < 100;
-- rows
-- > 298
-- A key that cannot be computed fails the row's statement and leaves
-- nothing; over rows already there it fails CREATE INDEX.
CREATE TABLE fkc (s VARCHAR(10));
CREATE INDEX fkc_i ON fkc (ABS(CAST(s AS INT)));
INSERT INTO fkc VALUES ('-12');
-- count 1
INSERT INTO fkc VALUES ('x');
-- error 17003
SELECT s FROM fkc WHERE ABS(CAST(s AS INT)) = 12;
-- rows
-- > -12
CREATE INDEX fk_e ON fk (ABS(CAST(s AS INT)));
-- error 17003
SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'FK_E';
-- rows
-- > 0
-- restart
-- A unique computed key comes back with its check.
INSERT INTO fu VALUES (9, 'Y', 9);
-- error 13001
UPDATE fu SET s = NULL WHERE id = 8;
-- count 1
INSERT INTO fu VALUES (9, 'Y', 9);
-- count 1
DROP TABLE fu;
-- Function keys come back from their stored text.
EXPLAIN SELECT id FROM fk WHERE ABS(c) = 497;
-- rows
-- > 1   BtIdxScan[(1 1) cost=409,result_num=400](table=FK)(index=FK_ABS)
INSERT INTO fk VALUES (5000, 'zz', -497, 0);
-- count 1
SELECT id FROM fk WHERE ABS(c) = 497 ORDER BY id;
-- rows
-- > 3
-- > 5000
REINDEX fk.fk_up;
SELECT id FROM fk WHERE UPPER(s) = 'MOVED';
-- rows
-- > 17
REINDEX fk.fk_x;
SELECT id FROM fk WHERE c + d = 8 ORDER BY id;
-- rows
-- > 499
-- > 504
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
DROP TABLE fk;
DROP TABLE fkc;
DROP TABLE fki;
DROP TABLE fkd;
