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
-- still has one of them, that one is passed over and keeps its rows.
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
