-- requires: create drop select insert index
-- BACKUP TABLE / DATABASE and RESTORE TABLE / DATABASE: a table dumped,
-- dropped and restored keeps every value of the types a dump keeps; an
-- existing table gains the rows; the errors of paths, names and files.
CREATE TABLE bk (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, bi BIGINT, ok BOOLEAN, n NUMERIC(12,2),
  n0 NUMERIC(5,0), f FLOAT, d DOUBLE, dt DATE, tm TIME, ts TIMESTAMP, iv INTERVAL DAY(4) TO SECOND(6),
  vc VARCHAR(40), c CHAR(5), "we""ird col" VARCHAR(10), cl CLOB, bl BLOB);
CREATE INDEX bk_vc ON bk (vc);
INSERT INTO bk VALUES (1, -5, 300, 9000000000, TRUE, 1234567890.12, 99999, 1.5, 2.25, DATE '2024-01-15',
  TIME '10:20:30', TIMESTAMP '2024-01-15 10:20:30', INTERVAL '3 04:05:06.5' DAY TO SECOND, 'héllo wörld',
  'ab', 'q"t', 'short clob', HEXTORAW('616263'));
INSERT INTO bk VALUES (2, NULL, NULL, NULL, FALSE, -0.01, 0, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL,
  '', NULL);
INSERT INTO bk (id, ts) VALUES (3, NULL);
-- Values around the 32 KB length boundary and LOBs of several MB.
INSERT INTO bk (id, ts, vc, cl, bl) VALUES (4, NULL, 'long', REPLICATE('x', 32767), HEXTORAW(REPLICATE('79', 32768)));
INSERT INTO bk (id, ts, vc, cl, bl) VALUES (5, NULL, 'huge', REPLICATE('0123456789', 400000) || 'end',
  HEXTORAW(REPLICATE('62', 3000000)));
CREATE TABLE bk_copy (id INT, ti TINYINT, si SMALLINT, bi BIGINT, ok BOOLEAN, n NUMERIC(12,2),
  n0 NUMERIC(5,0), f FLOAT, d DOUBLE, dt DATE, tm TIME, ts TIMESTAMP, iv INTERVAL DAY(4) TO SECOND(6),
  vc VARCHAR(40), c CHAR(5), "we""ird col" VARCHAR(10), cl CLOB, bl BLOB);
INSERT INTO bk_copy SELECT * FROM bk;
-- count 5

BACKUP TABLE bk TO '/BACKUP/bk.dump';
DROP TABLE bk;
RESTORE TABLE bk FROM '/BACKUP/bk.dump';
SELECT COUNT(*) FROM bk;
-- rows
-- > 5
-- Every column compares equal to the copy taken before the dump (BLOBs,
-- which have no equality, by their length).
SELECT b.id FROM bk b JOIN bk_copy c ON b.id = c.id
 WHERE (b.ti = c.ti OR b.ti IS NULL AND c.ti IS NULL) AND (b.si = c.si OR b.si IS NULL AND c.si IS NULL)
   AND (b.bi = c.bi OR b.bi IS NULL AND c.bi IS NULL) AND (b.ok = c.ok OR b.ok IS NULL AND c.ok IS NULL)
   AND (b.n = c.n OR b.n IS NULL AND c.n IS NULL) AND (b.n0 = c.n0 OR b.n0 IS NULL AND c.n0 IS NULL)
   AND (b.f = c.f OR b.f IS NULL AND c.f IS NULL) AND (b.d = c.d OR b.d IS NULL AND c.d IS NULL)
   AND (b.dt = c.dt OR b.dt IS NULL AND c.dt IS NULL) AND (b.tm = c.tm OR b.tm IS NULL AND c.tm IS NULL)
   AND (b.ts = c.ts OR b.ts IS NULL AND c.ts IS NULL) AND (b.iv = c.iv OR b.iv IS NULL AND c.iv IS NULL)
   AND (b.vc = c.vc OR b.vc IS NULL AND c.vc IS NULL) AND (b.c = c.c OR b.c IS NULL AND c.c IS NULL)
   AND (b."we""ird col" = c."we""ird col" OR b."we""ird col" IS NULL AND c."we""ird col" IS NULL)
   AND (b.cl = c.cl OR b.cl IS NULL AND c.cl IS NULL)
   AND (LENGTH(b.bl) = LENGTH(c.bl) OR b.bl IS NULL AND c.bl IS NULL)
 ORDER BY b.id;
-- rows
-- > 1
-- > 2
-- > 3
-- > 4
-- > 5
SELECT id, ti, bi, ok, n, n0, dt, tm, ts, vc, c, "we""ird col", LENGTH(cl), LENGTH(bl) FROM bk ORDER BY id;
-- rows
-- > 1 | -5 | 9000000000 | TRUE | 1234567890.12 | 99999 | 2024-01-15 | 10:20:30 | 2024-01-15 10:20:30 | héllo wörld | ab    | q"t | 10 | 3
-- > 2 | NULL | NULL | FALSE | -0.01 | 0 | NULL | NULL | NULL | '' |       | NULL | 0 | NULL
-- > 3 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL
-- > 4 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | long | NULL | NULL | 32767 | 32768
-- > 5 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | huge | NULL | NULL | 4000003 | 3000000
SELECT SUBSTR(cl, 3999998, 6) FROM bk WHERE id = 5;
-- rows
-- > 789end
-- The restored table has its key back: a duplicate is refused.
INSERT INTO bk (id) VALUES (1);
-- error 13001
SELECT id FROM bk WHERE vc = 'long';
-- rows
-- > 4

-- Into a table that exists the rows are added; RENAME TO makes a new table.
RESTORE TABLE bk FROM '/BACKUP/bk.dump';
-- error 13001
DELETE FROM bk WHERE id > 2;
-- count 3
CREATE TABLE bk_more (id INT, vc VARCHAR(40));
RESTORE TABLE bk RENAME TO bk2 FROM '/BACKUP/bk.dump';
SELECT COUNT(*), SUM(LENGTH(cl)) FROM bk2;
-- rows
-- > 5 | 4032780
DROP TABLE bk2;

-- APPEND adds a table to a dump; appending it again replaces its entry.
CREATE TABLE bk_small (k INT, v VARCHAR(10));
INSERT INTO bk_small VALUES (1, 'one'), (2, 'two');
-- count 2
BACKUP TABLE bk_small APPEND TO '/BACKUP/bk.dump';
INSERT INTO bk_small VALUES (3, 'three');
BACKUP TABLE bk_small APPEND TO '/BACKUP/bk.dump';
DROP TABLE bk_small;
RESTORE TABLE bk_small FROM '/BACKUP/bk.dump';
SELECT k, v FROM bk_small ORDER BY k;
-- rows
-- > 1 | one
-- > 2 | two
-- > 3 | three
-- APPEND to a file that does not exist makes a new dump.
BACKUP TABLE bk_small APPEND TO '/BACKUP/new.dump';
DROP TABLE bk_small;
RESTORE TABLE SYSDBA.bk_small FROM '/BACKUP/new.dump';
SELECT COUNT(*) FROM bk_small;
-- rows
-- > 3

-- A database dump holds every user table; restored into a database that
-- still has some of them, those are passed over, keep their rows and are
-- named in the error that ends the RESTORE once every other table is in.
CREATE TABLE bk_parts (k INT, v INT) PARTITION BY HASH (k) PARTITIONS 3;
INSERT INTO bk_parts VALUES (1, 10), (2, 20), (3, 30), (4, 40);
-- count 4
CREATE TABLE bk_range (k INT, v VARCHAR(5)) PARTITION BY RANGE (k) PARTITIONS (P1 VALUES LESS THAN (10),
  P2 VALUES LESS THAN (MAXVALUES));
INSERT INTO bk_range VALUES (1, 'a'), (50, 'b');
-- count 2
BACKUP DATABASE TO '/BACKUP/db.dump';
DROP TABLE bk_parts;
DROP TABLE bk_range;
DROP TABLE bk_copy;
DROP TABLE bk_more;
DELETE FROM bk_small;
-- count 3
RESTORE DATABASE SYSTEM FROM '/BACKUP/db.dump';
-- error 3121
SELECT SUM(v) FROM bk_parts;
-- rows
-- > 100
SELECT k, v FROM bk_range ORDER BY k;
-- rows
-- > 1 | a
-- > 50 | b
SELECT COUNT(*) FROM bk_copy;
-- rows
-- > 5
SELECT COUNT(*) FROM bk_small;
-- rows
-- > 0
SELECT COUNT(*) FROM bk;
-- rows
-- > 2

-- Errors: no such table, a system table, no entry, no file, a path that
-- leaves its folder or names the server's own files.
BACKUP TABLE no_such TO '/BACKUP/x.dump';
-- error 5021
BACKUP TABLE SYS_TABLES TO '/BACKUP/x.dump';
-- error 5191
RESTORE TABLE no_such FROM '/BACKUP/bk.dump';
-- error 21068
RESTORE TABLE bk FROM '/BACKUP/missing.dump';
-- error 3075
BACKUP TABLE bk TO '/BACKUP/../../x.dump';
-- error 3072
-- A dump goes only into a folder meant for dumps: never over the server's
-- logs, catalog, control, data, temporary, redo or archived redo files.
BACKUP TABLE bk TO '/QVLOG/EVENT.LOG';
-- error 3095
BACKUP TABLE bk TO '/QVLOG/ERROR.LOG';
-- error 3095
BACKUP TABLE bk TO '/QVLOG/TRACE.LOG';
-- error 3095
BACKUP TABLE bk APPEND TO '/QVLOG/EVENT.LOG';
-- error 3095
BACKUP DATABASE TO '/QVLOG/x.dump';
-- error 3095
BACKUP TABLE bk TO '/CATA/QOVA.CTL';
-- error 3095
BACKUP TABLE bk TO '/DATA/x.dump';
-- error 3095
BACKUP TABLE bk TO '/TEMP/x.dump';
-- error 3095
BACKUP TABLE bk TO '/REDO/x.dump';
-- error 3095
BACKUP TABLE bk TO '/ARCH/x.dump';
-- error 3095
BACKUP TABLE bk TO '/BACKUP/ok.dump';
BACKUP TABLE bk TO '/BACKUP/no_dir/x.dump';
-- error 3072
RESTORE TABLE bk FROM '/BACKUP/../bk.dump';
-- error 3075
DROP TABLE bk;
DROP TABLE bk_small;
DROP TABLE bk_parts;
DROP TABLE bk_range;
DROP TABLE bk_copy;

-- What a definition carries comes back: IDENTITY (going on past the
-- restored rows), defaults (a '%' in one too), the primary key, named
-- unique, check and foreign-key constraints (one to the table itself, a
-- reference to a row restored after it), and the other indexes. The
-- catalog of the restored table equals the original's, generated names aside.
CREATE TABLE bk_ref (id INT PRIMARY KEY, code VARCHAR(10) UNIQUE);
INSERT INTO bk_ref VALUES (1, 'a'), (2, 'b');
-- count 2
CREATE TABLE bk_all (id INT IDENTITY(5, 1) PRIMARY KEY, ref INT, qty INT DEFAULT 7 NOT NULL,
  code VARCHAR(10), note VARCHAR(20) DEFAULT 'n%s%%', parent INT, amt NUMERIC(10,2), day DATE, stamp TIMESTAMP,
  span INTERVAL DAY(3) TO SECOND(2), flag BOOLEAN, doc CLOB, bin BLOB,
  CONSTRAINT bk_all_qty CHECK (qty > 0), CONSTRAINT bk_all_uk UNIQUE (code, ref),
  CONSTRAINT bk_all_fk FOREIGN KEY (ref) REFERENCES bk_ref (id) ON DELETE CASCADE,
  CONSTRAINT bk_all_self FOREIGN KEY (parent) REFERENCES bk_all (id));
CREATE INDEX bk_all_note ON bk_all (note, qty DESC);
CREATE UNIQUE INDEX bk_all_uq2 ON bk_all (parent, code);
INSERT INTO bk_all (ref, code, amt, day, flag, doc, bin) VALUES (1, 'x', 12.5, DATE '2024-02-29', TRUE, 'text', HEXTORAW('00FF'));
INSERT INTO bk_all (ref, qty, code, parent, span) VALUES (2, 3, 'y', 5, INTERVAL '1 02:03:04.5' DAY TO SECOND);
UPDATE bk_all SET parent = 6 WHERE id = 5;
-- count 1
CREATE VIEW bk_cat AS
  SELECT 'COL' AS k, c.COL_NAME AS n, c.TYPE_NAME AS a, CAST(c.SCALE AS VARCHAR(20)) AS b,
         CASE WHEN c.NOT_NULL THEN 'N' ELSE '-' END || CASE WHEN c.IS_SERIAL THEN 'S' ELSE '-' END AS c, c.DEF_VAL AS d
    FROM SYS_COLUMNS c JOIN SYS_TABLES t ON c.TABLE_ID = t.TABLE_ID WHERE t.TABLE_NAME = 'BK_ALL'
  UNION ALL
  SELECT 'CONS', CASE WHEN SUBSTR(x.CONS_NAME, 1, 4) IN ('PK_S', 'UK_S') THEN '-' ELSE x.CONS_NAME END, x.CONS_TYPE,
         x.DEFINE, x.DELETE_ACTION || x.UPDATE_ACTION, x.MATCH_TYPE
    FROM SYS_CONSTRAINTS x JOIN SYS_TABLES t ON x.TABLE_ID = t.TABLE_ID WHERE t.TABLE_NAME = 'BK_ALL'
  UNION ALL
  SELECT 'IDX', CASE WHEN SUBSTR(i.INDEX_NAME, 1, 7) IN ('PK_IDX_', 'UK_IDX_') THEN '-' ELSE i.INDEX_NAME END,
         i.KEYS, CASE WHEN i.IS_UNIQUE THEN 'U' ELSE '-' END, CASE WHEN i.IS_PRIMARY THEN 'P' ELSE '-' END,
         CAST(i.INDEX_TYPE AS VARCHAR(5))
    FROM SYS_INDEXES i JOIN SYS_TABLES t ON i.TABLE_ID = t.TABLE_ID WHERE t.TABLE_NAME = 'BK_ALL';
CREATE TABLE bk_cat_before (k VARCHAR(10), n VARCHAR(128), a VARCHAR(1000), b VARCHAR(1000), c VARCHAR(20), d VARCHAR(1000));
INSERT INTO bk_cat_before SELECT * FROM bk_cat;
CREATE TABLE bk_all_rows (id INT, ref INT, qty INT, code VARCHAR(10), note VARCHAR(20), parent INT, amt NUMERIC(10,2),
  day DATE, stamp TIMESTAMP, span INTERVAL DAY(3) TO SECOND(2), flag BOOLEAN, doc CLOB, bin BLOB);
INSERT INTO bk_all_rows SELECT * FROM bk_all;
-- count 2
BACKUP TABLE bk_all TO '/BACKUP/all.dump';
ALTER TABLE bk_all DROP CONSTRAINT bk_all_self;
DROP TABLE bk_all;
RESTORE TABLE bk_all FROM '/BACKUP/all.dump';
SELECT COUNT(*) FROM (SELECT * FROM bk_cat EXCEPT SELECT * FROM bk_cat_before);
-- rows
-- > 0
SELECT COUNT(*) FROM (SELECT * FROM bk_cat_before EXCEPT SELECT * FROM bk_cat);
-- rows
-- > 0
SELECT COUNT(*) FROM bk_cat WHERE k = 'CONS';
-- rows
-- > 6
SELECT COUNT(*) FROM bk_all a JOIN bk_all_rows r ON a.id = r.id
 WHERE a.ref = r.ref AND a.qty = r.qty AND a.code = r.code AND a.note = r.note AND a.parent = r.parent
   AND (a.amt = r.amt OR a.amt IS NULL AND r.amt IS NULL) AND (a.day = r.day OR a.day IS NULL AND r.day IS NULL)
   AND (a.span = r.span OR a.span IS NULL AND r.span IS NULL) AND (a.flag = r.flag OR a.flag IS NULL AND r.flag IS NULL)
   AND (a.doc = r.doc OR a.doc IS NULL AND r.doc IS NULL) AND (LENGTH(a.bin) = LENGTH(r.bin) OR a.bin IS NULL AND r.bin IS NULL);
-- rows
-- > 2
-- The constraints act: the identity goes on past the rows, the default,
-- the check, the unique keys and both foreign keys.
INSERT INTO bk_all (ref, code) VALUES (1, 'z');
SELECT COUNT(*) FROM bk_all WHERE id > 6 AND qty = 7 AND note = 'n%s%%';
-- rows
-- > 1
INSERT INTO bk_all (ref, qty, code) VALUES (1, 0, 'w');
-- error 13008
INSERT INTO bk_all (ref, code) VALUES (1, 'x');
-- error 13001
INSERT INTO bk_all (ref, code) VALUES (3, 'v');
-- error 13005
UPDATE bk_all SET parent = 99 WHERE code = 'z';
-- error 13005
-- A RENAME TO restores beside it; the restored self reference is its own.
RESTORE TABLE bk_all RENAME TO bk_all2 FROM '/BACKUP/all.dump';
SELECT COUNT(*) FROM bk_all2;
-- rows
-- > 2
UPDATE bk_all2 SET parent = 7 WHERE id = 5;
-- error 13005
DROP TABLE bk_all2;
-- Row 6 goes with its parent key (ON DELETE CASCADE) once no row names it.
DELETE FROM bk_ref WHERE id = 2;
-- error 5058
UPDATE bk_all SET parent = NULL WHERE id = 5;
-- count 1
DELETE FROM bk_ref WHERE id = 2;
-- count 1
SELECT id, code FROM bk_all ORDER BY id;
-- rows
-- > 5 | x
-- > 7 | z
-- An identity goes on past the values the dumped table handed out, also
-- those of rows deleted since, and one never used starts at its start.
CREATE TABLE bk_id (id INT IDENTITY(3, 2), v INT);
CREATE TABLE bk_id0 (id INT IDENTITY(3, 2), v INT);
INSERT INTO bk_id (v) VALUES (1), (2), (3);
-- count 3
DELETE FROM bk_id WHERE v = 3;
-- count 1
BACKUP TABLE bk_id TO '/BACKUP/id.dump';
BACKUP TABLE bk_id0 APPEND TO '/BACKUP/id.dump';
DROP TABLE bk_id;
DROP TABLE bk_id0;
RESTORE TABLE bk_id FROM '/BACKUP/id.dump';
RESTORE TABLE bk_id0 FROM '/BACKUP/id.dump';
INSERT INTO bk_id (v) VALUES (4);
INSERT INTO bk_id0 (v) VALUES (1);
SELECT id, v FROM bk_id ORDER BY id;
-- rows
-- > 3 | 1
-- > 5 | 2
-- > 9 | 4
SELECT id FROM bk_id0;
-- rows
-- > 3
DROP TABLE bk_id;
DROP TABLE bk_id0;
-- Tables created in an order that their foreign keys do not follow come
-- back from a database dump in the order that creates them.
CREATE TABLE bk_child (id INT PRIMARY KEY, p INT);
CREATE TABLE bk_parent (id INT PRIMARY KEY);
ALTER TABLE bk_child ADD CONSTRAINT bk_child_fk FOREIGN KEY (p) REFERENCES bk_parent (id);
INSERT INTO bk_parent VALUES (1), (2);
-- count 2
INSERT INTO bk_child VALUES (10, 1), (20, 2);
-- count 2
BACKUP DATABASE TO '/BACKUP/fk.dump';
DROP TABLE bk_child;
DROP TABLE bk_parent;
RESTORE DATABASE SYSTEM FROM '/BACKUP/fk.dump';
-- error 3121
SELECT c.id, p.id FROM bk_child c JOIN bk_parent p ON c.p = p.id ORDER BY c.id;
-- rows
-- > 10 | 1
-- > 20 | 2
INSERT INTO bk_child VALUES (30, 3);
-- error 13005
-- The dump of a table whose definition CREATE TABLE refuses restores
-- nothing and leaves no table behind: an existing name for RENAME TO.
RESTORE TABLE bk_all RENAME TO bk_ref FROM '/BACKUP/all.dump';
-- error 9016
DROP TABLE bk_child;
DROP TABLE bk_parent;
DROP TABLE bk_all;
DROP TABLE bk_ref;
DROP VIEW bk_cat;
DROP TABLE bk_cat_before;
DROP TABLE bk_all_rows;
