-- Interval partitions: a row past the last bound of a RANGE table with an
-- INTERVAL adds the partitions whose bounds step by the interval from the
-- last partition of the definition until one holds it; local indexes gain
-- theirs. The partitions stay when the row's transaction rolls back.
CREATE TABLE iv (d DATE, n INT, note VARCHAR(10)) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'));
CREATE INDEX iv_n ON iv (n) LOCAL;
CREATE UNIQUE INDEX iv_dn ON iv (d, n) LOCAL;
SELECT PARTI_TYPE, PARTI_NUM, AUTO_PARTI_TYPE, AUTO_PARTI_SPAN, AUTO_PARTI_NO FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 1 | 1 | 2 | 1 | 0
INSERT INTO iv VALUES ('2023-12-31', 1, 'old');
-- count 1
-- A NULL key is past every bound, as in any RANGE table, and no interval
-- reaches it.
INSERT INTO iv VALUES (NULL, 9, 'nokey');
-- error 5247
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 1
INSERT INTO iv VALUES ('2024-03-15', 2, 'march');
-- count 1
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL, ONLINE FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IV') ORDER BY PARTI_NO;
-- rows
-- > 0 | P0 | '2024-01-01' | TRUE
-- > 1 | SYS_P1 | '2024-02-01' | TRUE
-- > 2 | SYS_P2 | '2024-03-01' | TRUE
-- > 3 | SYS_P3 | '2024-04-01' | TRUE
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 4
SELECT INDEX_NAME, PARTI_NUM FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IV') ORDER BY INDEX_NAME;
-- rows
-- > IV_DN | 4
-- > IV_N | 4
SELECT COUNT(*) FROM SYS_IDX_PARTIS WHERE INDEX_ID IN (SELECT INDEX_ID FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IV'));
-- rows
-- > 8
-- A row of a partition that exists adds none; the month of March holds it.
INSERT INTO iv VALUES ('2024-03-31', 3, 'march2');
-- count 1
INSERT INTO iv VALUES ('2024-02-01', 4, 'feb');
-- count 1
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 4
SELECT n, note FROM iv ORDER BY n;
-- rows
-- > 1 | old
-- > 2 | march
-- > 3 | march2
-- > 4 | feb
SELECT note FROM iv WHERE n = 3;
-- rows
-- > march2
SELECT note FROM iv WHERE d >= '2024-03-01' AND d < '2024-04-01' ORDER BY note;
-- rows
-- > march
-- > march2
-- The local unique index sees keys in the added partitions.
INSERT INTO iv VALUES ('2024-03-15', 2, 'dup');
-- error 13001
INSERT INTO iv VALUES ('2024-05-02', 5, 'may');
-- count 1
INSERT INTO iv VALUES ('2024-05-02', 5, 'dup');
-- error 13001
-- A rolled-back row leaves the partitions it added: they are committed on
-- their own.
BEGIN;
INSERT INTO iv VALUES ('2024-07-04', 6, 'july');
-- count 1
ROLLBACK;
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IV') AND PARTI_NO >= 4 ORDER BY PARTI_NO;
-- rows
-- > 4 | SYS_P4 | '2024-05-01'
-- > 5 | SYS_P5 | '2024-06-01'
-- > 6 | SYS_P6 | '2024-07-01'
-- > 7 | SYS_P7 | '2024-08-01'
SELECT COUNT(*) FROM iv WHERE d >= '2024-07-01';
-- rows
-- > 0
-- UPDATE moves a row into a partition it adds; DELETE reads them all.
UPDATE iv SET d = '2024-09-10' WHERE n = 4;
-- count 1
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 10
SELECT note FROM iv WHERE d > '2024-08-31';
-- rows
-- > feb
SELECT note FROM iv WHERE n = 4;
-- rows
-- > feb
DELETE FROM iv WHERE d >= '2024-05-01';
-- count 2
SELECT n FROM iv ORDER BY n;
-- rows
-- > 1
-- > 2
-- > 3
-- Partitions the rows added are truncated and dropped like others; the
-- partition of the definition stays.
ALTER TABLE iv TRUNCATE PARTITION SYS_P3;
SELECT n FROM iv ORDER BY n;
-- rows
-- > 1
ALTER TABLE iv DROP PARTITION SYS_P9;
ALTER TABLE iv DROP PARTITION P0;
-- error 21093
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 9
-- The dropped month comes back with the next row that needs it.
INSERT INTO iv VALUES ('2024-09-01', 8, 'sep');
-- count 1
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IV') AND PARTI_NO >= 8 ORDER BY PARTI_NO;
-- rows
-- > 8 | SYS_P8 | '2024-09-01'
-- > 9 | SYS_P9 | '2024-10-01'
SELECT note FROM iv WHERE n = 8;
-- rows
-- > sep
-- A value past the year 9999, or one needing more than 4096 partitions, has
-- no partition.
INSERT INTO iv VALUES ('9999-12-31', 10, 'far');
-- error 5247
INSERT INTO iv VALUES ('2400-01-01', 10, 'far');
-- error 5247
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IV';
-- rows
-- > 10
-- restart
SELECT n, note FROM iv ORDER BY n;
-- rows
-- > 1 | old
-- > 8 | sep
SELECT note FROM iv WHERE n = 8;
-- rows
-- > sep
INSERT INTO iv VALUES ('2024-10-20', 11, 'oct');
-- count 1
SELECT PARTI_NO, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IV') AND PARTI_NO >= 9 ORDER BY PARTI_NO;
-- rows
-- > 9 | '2024-10-01'
-- > 10 | '2024-11-01'
SELECT note FROM iv WHERE n = 11;
-- rows
-- > oct
-- Month steps keep the day of the last partition of the definition, or the
-- month's last day where it has fewer.
CREATE TABLE ie (d DATE) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2024-01-31'));
INSERT INTO ie VALUES ('2024-04-01');
-- count 1
SELECT PARTI_NO, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IE') ORDER BY PARTI_NO;
-- rows
-- > 0 | '2024-01-31'
-- > 1 | '2024-02-29'
-- > 2 | '2024-03-31'
-- > 3 | '2024-04-30'
-- Years, days and hours; hours on a DATETIME key.
CREATE TABLE iy (d DATE) PARTITION BY RANGE (d) INTERVAL 2 YEAR PARTITIONS (P0 VALUES LESS THAN ('2020-01-01'), P1 VALUES LESS THAN ('2022-01-01'));
INSERT INTO iy VALUES ('2025-06-30');
-- count 1
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IY') ORDER BY PARTI_NO;
-- rows
-- > 0 | P0 | '2020-01-01'
-- > 1 | P1 | '2022-01-01'
-- > 2 | SYS_P2 | '2024-01-01'
-- > 3 | SYS_P3 | '2026-01-01'
ALTER TABLE iy DROP PARTITION P1;
-- error 21093
CREATE TABLE idy (d DATE) PARTITION BY RANGE (d) INTERVAL 10 DAY PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'));
INSERT INTO idy VALUES ('2024-01-25');
-- count 1
SELECT PARTI_NO, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IDY') ORDER BY PARTI_NO;
-- rows
-- > 0 | '2024-01-01'
-- > 1 | '2024-01-11'
-- > 2 | '2024-01-21'
-- > 3 | '2024-01-31'
CREATE TABLE ih (t DATETIME, v INT) PARTITION BY RANGE (t) INTERVAL 6 HOUR PARTITIONS (P0 VALUES LESS THAN ('2024-01-01 00:00:00'));
INSERT INTO ih VALUES ('2024-01-01 13:30:00', 1);
-- count 1
SELECT PARTI_NO, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IH') ORDER BY PARTI_NO;
-- rows
-- > 0 | '2024-01-01 00:00:00'
-- > 1 | '2024-01-01 06:00:00'
-- > 2 | '2024-01-01 12:00:00'
-- > 3 | '2024-01-01 18:00:00'
INSERT INTO ih VALUES ('2024-01-01 18:00:00', 2);
-- count 1
-- GET_DDL names the interval; the partitions rows added are listed.
SELECT REPLACE(GET_DDL('TABLE', 'ih'), CHR(10), '~');
-- rows
-- > CREATE TABLE "IH" (~"T" DATETIME,~"V" INTEGER~)~ PARTITION BY RANGE("T") INTERVAL 6 HOUR~ PARTITIONS (P0 VALUES LESS THAN('2024-01-01 00:00:00'),SYS_P1 VALUES LESS THAN('2024-01-01 06:00:00'),SYS_P2 VALUES LESS THAN('2024-01-01 12:00:00'),SYS_P3 VALUES LESS THAN('2024-01-01 18:00:00'),SYS_P4 VALUES LESS THAN('2024-01-02 00:00:00')) ~
SELECT v FROM ih WHERE t >= '2024-01-01 12:00:00' ORDER BY v;
-- rows
-- > 1
-- > 2
-- A partition added by hand stays; later steps continue the grid above it,
-- and their names pass over the names taken.
ALTER TABLE idy ADD PARTITION SYS_P5 VALUES LESS THAN ('2024-02-05');
INSERT INTO idy VALUES ('2024-02-12');
-- count 1
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IDY') AND PARTI_NO >= 3 ORDER BY PARTI_NO;
-- rows
-- > 3 | SYS_P3 | '2024-01-31'
-- > 4 | SYS_P5 | '2024-02-05'
-- > 5 | SYS_P6 | '2024-02-10'
-- > 6 | SYS_P7 | '2024-02-20'
-- Import and INSERT ... SELECT add partitions as single rows do.
CREATE TABLE isrc (d DATE, n INT);
INSERT INTO isrc VALUES ('2025-01-05', 1);
INSERT INTO isrc VALUES ('2025-02-05', 2);
INSERT INTO isrc VALUES ('2024-12-05', 3);
CREATE TABLE idst (d DATE, n INT) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2025-01-01'));
CREATE INDEX idst_n ON idst (n) LOCAL;
INSERT INTO idst SELECT d, n FROM isrc;
-- count 3
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IDST';
-- rows
-- > 3
SELECT n FROM idst WHERE n >= 1 ORDER BY n;
-- rows
-- > 1
-- > 2
-- > 3
