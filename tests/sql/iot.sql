-- Index-organised tables: rows kept in primary-key order in the key index.
CREATE TABLE o (k INT PRIMARY KEY, v VARCHAR(100)) ORGANIZATION INDEX;
INSERT INTO o VALUES (5, 'five'), (1, 'one'), (3, 'three'), (9, NULL), (7, 'seven');
-- count 5
SELECT * FROM o;
-- rows
-- > 1 | one
-- > 3 | three
-- > 5 | five
-- > 7 | seven
-- > 9 | NULL
INSERT INTO o VALUES (3, 'again');
-- error 13001
INSERT INTO o VALUES (NULL, 'x');
-- error 16005

-- Key conditions read through the key index; ranges that overlap or touch
-- are read once.
EXPLAIN SELECT * FROM o;
-- rows
-- > 1   IotSeqScan[(1 1) cost=0,result_num=1](table=O)
SELECT v FROM o WHERE k = 5;
-- rows
-- > five
SELECT k FROM o WHERE k BETWEEN 2 AND 7;
-- rows
-- > 3
-- > 5
-- > 7
SELECT k FROM o WHERE k IN (9, 1, 5, 1, 4);
-- rows
-- > 1
-- > 5
-- > 9
SELECT k FROM o WHERE (k BETWEEN 5 AND 7) OR (k BETWEEN 1 AND 3) OR (k BETWEEN 3 AND 5);
-- rows
-- > 1
-- > 3
-- > 5
-- > 7
SELECT k FROM o WHERE k = NULL;
-- rows
SELECT k FROM o WHERE 1 = 0;
-- rows
SELECT k FROM o WHERE k > 3 AND v LIKE 's%';
-- rows
-- > 7

-- An update that assigns no key column keeps the row in place; one that
-- assigns a key column moves it, the other columns kept.
UPDATE o SET v = 'FIVE' WHERE k = 5;
-- count 1
UPDATE o SET k = 4 WHERE k = 9;
-- count 1
SELECT k, v FROM o;
-- rows
-- > 1 | one
-- > 3 | three
-- > 4 | NULL
-- > 5 | FIVE
-- > 7 | seven
UPDATE o SET k = 5 WHERE k = 4;
-- error 13001
UPDATE o SET k = k WHERE k = 4;
-- count 1
DELETE FROM o WHERE k < 4;
-- count 2
SELECT COUNT(*) FROM o;
-- rows
-- > 3

-- Transactions: rollback, and what another session sees.
SET AUTO_COMMIT TO OFF;
INSERT INTO o VALUES (2, 'two');
DELETE FROM o WHERE k = 7;
UPDATE o SET v = 'changed' WHERE k = 5;
SELECT k, v FROM o;
-- rows
-- > 2 | two
-- > 4 | NULL
-- > 5 | changed
-- session 2
SELECT k, v FROM o;
-- rows
-- > 4 | NULL
-- > 5 | FIVE
-- > 7 | seven
SELECT k, v FROM o WHERE k BETWEEN 2 AND 7;
-- rows
-- > 4 | NULL
-- > 5 | FIVE
-- > 7 | seven
-- session 1
ROLLBACK;
SELECT k, v FROM o;
-- rows
-- > 4 | NULL
-- > 5 | FIVE
-- > 7 | seven
INSERT INTO o VALUES (8, 'eight');
COMMIT;
-- session 2
SELECT k FROM o WHERE k >= 7;
-- rows
-- > 7
-- > 8

-- Repeatable read keeps its snapshot; a row changed since then cannot be
-- locked.
SET AUTO_COMMIT TO OFF;
SET TRANSACTION ISOLATION LEVEL REPEATABLE READ;
SELECT COUNT(*) FROM o;
-- rows
-- > 4
-- session 1
INSERT INTO o VALUES (6, 'six');
UPDATE o SET v = 'new' WHERE k = 8;
COMMIT;
-- session 2
SELECT COUNT(*) FROM o;
-- rows
-- > 4
SELECT v FROM o WHERE k = 8;
-- rows
-- > eight
SELECT v FROM o WHERE k = 8 FOR UPDATE;
-- error 14008
ROLLBACK;
SELECT COUNT(*) FROM o;
-- rows
-- > 5
COMMIT;
SET AUTO_COMMIT TO ON;

-- FOR UPDATE waits for the row's writer: here until the lock time-out.
-- session 1
SET AUTO_COMMIT TO OFF;
UPDATE o SET v = 'held' WHERE k = 6;
-- count 1
-- session 2
SET LOCK_TIMEOUT TO 300;
SELECT v FROM o WHERE k = 6 FOR UPDATE;
-- error 14011
SELECT v FROM o WHERE k = 8 FOR UPDATE;
-- rows
-- > new
-- session 1
COMMIT;
-- session 2
SELECT v FROM o WHERE k = 6 FOR UPDATE;
-- rows
-- > held
COMMIT;

-- Foreign keys to an index-organised parent.
-- session 1
SET AUTO_COMMIT TO ON;
CREATE TABLE child (id INT PRIMARY KEY, k INT REFERENCES o(k));
INSERT INTO child VALUES (1, 5);
INSERT INTO child VALUES (2, 99);
-- error 13005
DELETE FROM o WHERE k = 5;
-- error 5058
DROP TABLE child;

-- Index-organised children are found like heap ones when their parent row
-- goes or its key changes: by reading every row (ic) or the key range the
-- child's key starts with (ik); the key's actions apply to them.
CREATE TABLE ip (id INT PRIMARY KEY, v INT);
INSERT INTO ip VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0);
-- count 6
CREATE TABLE ic (id INT PRIMARY KEY, pid INT REFERENCES ip (id)) ORGANIZATION INDEX;
CREATE TABLE ik (pid INT REFERENCES ip (id), id INT, PRIMARY KEY (pid, id)) ORGANIZATION INDEX;
CREATE TABLE icc (id INT PRIMARY KEY, pid INT REFERENCES ip (id) ON DELETE CASCADE ON UPDATE CASCADE) ORGANIZATION INDEX;
CREATE TABLE ikc (pid INT REFERENCES ip (id) ON DELETE CASCADE ON UPDATE CASCADE, id INT, PRIMARY KEY (pid, id)) ORGANIZATION INDEX;
CREATE TABLE icn (id INT PRIMARY KEY, pid INT REFERENCES ip (id) ON DELETE SET NULL ON UPDATE SET NULL) ORGANIZATION INDEX;
INSERT INTO ic VALUES (10, 1);
INSERT INTO ik VALUES (2, 20);
DELETE FROM ip WHERE id = 1;
-- error 5058
UPDATE ip SET id = 7 WHERE id = 1;
-- error 5058
DELETE FROM ip WHERE id = 2;
-- error 5058
UPDATE ip SET id = 7 WHERE id = 2;
-- error 5058
UPDATE ip SET v = 1 WHERE id IN (1, 2);
-- count 2
TRUNCATE TABLE ip;
-- error 5058
DROP TABLE ip;
-- error 5025
INSERT INTO icc VALUES (30, 3), (31, 3), (40, 4);
-- count 3
INSERT INTO ikc VALUES (3, 1), (3, 2), (4, 1), (5, 1);
-- count 4
INSERT INTO icn VALUES (30, 3), (40, 4), (50, 5), (60, 6);
-- count 4
DELETE FROM ip WHERE id = 3;
-- count 1
UPDATE ip SET id = 8 WHERE id = 4;
-- count 1
DELETE FROM ip WHERE id = 5;
-- count 1
SELECT * FROM icc;
-- rows
-- > 40 | 8
SELECT * FROM ikc;
-- rows
-- > 8 | 1
SELECT * FROM icn;
-- rows
-- > 30 | NULL
-- > 40 | NULL
-- > 50 | NULL
-- > 60 | 6
-- A child row another session has inserted and not committed is waited
-- for, up to the lock time-out.
-- session 2
SET AUTO_COMMIT TO OFF;
INSERT INTO ic VALUES (60, 6);
-- session 1
SET LOCK_TIMEOUT TO 300;
DELETE FROM ip WHERE id = 6;
-- error 14011
-- session 2
ROLLBACK;
-- session 1
DELETE FROM ip WHERE id = 6;
-- count 1
SELECT * FROM icn;
-- rows
-- > 30 | NULL
-- > 40 | NULL
-- > 50 | NULL
-- > 60 | NULL
DROP TABLE ic;
DROP TABLE ik;
DROP TABLE icc;
DROP TABLE ikc;
DROP TABLE icn;
DROP TABLE ip;

-- Planned ranges [5,7], [10,20], [1,12] are read as [1,20]; [1,5] and
-- [5,9] as [1,9]: no row twice, in key order.
CREATE TABLE r (k INT PRIMARY KEY) ORGANIZATION INDEX;
INSERT INTO r SELECT k FROM (SELECT 1 AS k FROM DUAL UNION ALL SELECT 2 FROM DUAL UNION ALL SELECT 3 FROM DUAL) x;
INSERT INTO r VALUES (5), (6), (7), (9), (10), (12), (15), (20), (21), (25);
SELECT k FROM r WHERE k BETWEEN 5 AND 7 OR k BETWEEN 10 AND 20 OR k BETWEEN 1 AND 12;
-- rows
-- > 1
-- > 2
-- > 3
-- > 5
-- > 6
-- > 7
-- > 9
-- > 10
-- > 12
-- > 15
-- > 20
SELECT COUNT(*) FROM r WHERE k BETWEEN 1 AND 5 OR k BETWEEN 5 AND 9;
-- rows
-- > 7
SELECT k FROM r WHERE k BETWEEN NULL AND 5 OR k = 25;
-- rows
-- > 25
DROP TABLE r;

-- A table grows past one tablet (a few thousand long rows) by splits.
-- Its rows stay in key order, key reads find them, and a rollback whose
-- transaction spans splits takes back every row it added or changed.
CREATE TABLE d (x INT);
INSERT INTO d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE big (k INT PRIMARY KEY, v VARCHAR(1000)) ORGANIZATION INDEX;
INSERT INTO big SELECT 2 * (a.x * 1000 + b.x * 100 + c.x * 10 + e.x), RPAD('e', 900, 'x') FROM d a, d b, d c, d e WHERE a.x < 6;
-- count 6000
SET AUTO_COMMIT TO OFF;
UPDATE big SET v = 'changed' WHERE k < 100;
-- count 50
DELETE FROM big WHERE k BETWEEN 6000 AND 6098;
-- count 50
INSERT INTO big SELECT 2 * (a.x * 1000 + b.x * 100 + c.x * 10 + e.x) + 1, RPAD('o', 900, 'x') FROM d a, d b, d c, d e WHERE a.x < 6;
-- count 6000
SELECT COUNT(*), MIN(k), MAX(k) FROM big;
-- rows
-- > 11950 | 0 | 11999
SELECT k, LENGTH(v) FROM big WHERE k BETWEEN 97 AND 100;
-- rows
-- > 97 | 900
-- > 98 | 7
-- > 99 | 900
-- > 100 | 900
ROLLBACK;
SELECT COUNT(*), MIN(k), MAX(k) FROM big;
-- rows
-- > 6000 | 0 | 11998
SELECT COUNT(*) FROM big WHERE MOD(k, 2) = 1 OR LENGTH(v) <> 900;
-- rows
-- > 0
SELECT k FROM big WHERE k BETWEEN 5997 AND 6003;
-- rows
-- > 5998
-- > 6000
-- > 6002
INSERT INTO big SELECT 2 * (a.x * 1000 + b.x * 100 + c.x * 10 + e.x) + 1, 'odd' FROM d a, d b, d c, d e WHERE a.x < 6;
-- count 6000
UPDATE big SET k = k + 100000 WHERE k < 10;
-- count 10
COMMIT;
SET AUTO_COMMIT TO ON;
-- restart
SELECT COUNT(*), MIN(k), MAX(k) FROM big;
-- rows
-- > 12000 | 10 | 100009
SELECT k, LENGTH(v) FROM big WHERE k IN (11, 12, 100001) OR k BETWEEN 11998 AND 100000;
-- rows
-- > 11 | 3
-- > 12 | 900
-- > 11998 | 900
-- > 11999 | 3
-- > 100000 | 900
-- > 100001 | 3
INSERT INTO big VALUES (11999, 'again');
-- error 13001
DROP TABLE big;
DROP TABLE d;

-- The key: a primary key on the leading columns, in order, and no other.
CREATE TABLE o2 (k INT, v INT) ORGANIZATION INDEX;
-- error 5120
CREATE TABLE o3 (k INT PRIMARY KEY, v INT UNIQUE) ORGANIZATION INDEX;
-- error 5104
CREATE INDEX o_v ON o (v);
-- error 5104
CREATE TABLE o4 (v INT, k INT PRIMARY KEY) ORGANIZATION INDEX;
-- error 5273
CREATE TABLE o4 (a INT, b INT, PRIMARY KEY (b, a)) ORGANIZATION INDEX;
-- error 5273
CREATE TABLE o4 (a INT, b INT, PRIMARY KEY (a, b)) ORGANIZATION INDEX (b);
-- error 5104
CREATE TABLE o4 (a INT, b INT, PRIMARY KEY (a)) ORGANIZATION INDEX (c);
-- error 16007
-- Column changes that rebuild the table move its rows into new stores of
-- the key index; the key columns themselves cannot go or change type.
CREATE TABLE so2 (k INT PRIMARY KEY, v VARCHAR(10), w INT) ORGANIZATION INDEX;
INSERT INTO so2 VALUES (3, 'c', 30), (1, 'a', 10), (2, 'b', 20);
ALTER TABLE so2 ADD z INT DEFAULT 3;
SELECT * FROM so2;
-- rows
-- > 1 | a | 10 | 3
-- > 2 | b | 20 | 3
-- > 3 | c | 30 | 3
ALTER TABLE so2 DROP COLUMN w;
ALTER TABLE so2 ALTER z BIGINT;
INSERT INTO so2 VALUES (4, 'd', 9000000000);
INSERT INTO so2 VALUES (2, 'x', 1);
-- error 13001
SELECT k, v, z FROM so2 WHERE k >= 2;
-- rows
-- > 2 | b | 3
-- > 3 | c | 3
-- > 4 | d | 9000000000
ALTER TABLE so2 DROP COLUMN k;
-- error 5186
ALTER TABLE so2 ALTER k BIGINT;
-- error 5186
SELECT COUNT(*) FROM so2;
-- rows
-- > 4
DROP TABLE so2;
CREATE TABLE o5 (a INT, b INT, v INT, PRIMARY KEY (a, b)) ORGANIZATION INDEX (a, b);
INSERT INTO o5 VALUES (2, 1, 1), (1, 2, 2), (1, 1, 3);
SELECT a, b, v FROM o5;
-- rows
-- > 1 | 1 | 3
-- > 1 | 2 | 2
-- > 2 | 1 | 1
SELECT v FROM o5 WHERE a = 1 AND b > 1;
-- rows
-- > 2
DROP TABLE o5;

-- A partitioned index-organised table: partitioned by a prefix of its key,
-- each partition a tablet list of the key index; keys stay unique over all.
CREATE TABLE pi (k INT, s INT, v VARCHAR(10), PRIMARY KEY (k, s)) ORGANIZATION INDEX PARTITION BY RANGE (k)
  PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20));
INSERT INTO pi VALUES (5, 1, 'a'), (15, 1, 'b'), (5, 2, 'd'), (12, 7, 'e');
INSERT INTO pi VALUES (25, 1, 'c');
-- error 5247
INSERT INTO pi VALUES (15, 1, 'x');
-- error 13001
SELECT PARTI_NO, PARTI_NAME FROM SYS_IDX_PARTIS P, SYS_INDEXES I WHERE P.INDEX_ID = I.INDEX_ID AND I.TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'PI') ORDER BY 1;
-- rows
-- > 0 | P1
-- > 1 | P2
ALTER TABLE pi ADD PARTITION P3 VALUES LESS THAN (30);
INSERT INTO pi VALUES (25, 1, 'c');
UPDATE pi SET k = 3 WHERE k = 12;
-- count 1
SELECT k, s, v FROM pi WHERE k BETWEEN 3 AND 15;
-- rows
-- > 3 | 7 | e
-- > 5 | 1 | a
-- > 5 | 2 | d
-- > 15 | 1 | b
ALTER TABLE pi TRUNCATE PARTITION P2;
SELECT k FROM pi;
-- rows
-- > 3
-- > 5
-- > 5
-- > 25
ALTER TABLE pi DROP PARTITION P1;
ALTER TABLE pi ADD x INT DEFAULT 7;
SELECT * FROM pi;
-- rows
-- > 25 | 1 | c | 7
-- GET_DDL gives the organisation, the key and the partitions of the key
-- index, a text CREATE TABLE takes again.
SELECT REPLACE(GET_DDL('TABLE', 'pi'), CHR(10), '~');
-- rows
-- > CREATE TABLE "PI" (~"K" INTEGER NOT NULL ,~"S" INTEGER NOT NULL ,~"V" VARCHAR(10),~"X" INTEGER DEFAULT 7 ,~PRIMARY KEY ("K","S")~)~ ORGANIZATION INDEX~ PARTITION BY RANGE("K")~ PARTITIONS (P2 VALUES LESS THAN(20),P3 VALUES LESS THAN(30)) ~
DECLARE t VARCHAR(2000); BEGIN
  SELECT REPLACE(GET_DDL('TABLE', 'pi'), '"PI"', '"PI2"') INTO t FROM DUAL;
  EXECUTE IMMEDIATE t;
END;
/
INSERT INTO pi2 VALUES (25, 1, 'c', 1);
INSERT INTO pi2 VALUES (35, 1, 'c', 1);
-- error 5247
DROP TABLE pi2;
ALTER TABLE pi DROP PARTITION P9;
-- error 5069
ALTER TABLE pi ADD PARTITION P4 VALUES LESS THAN (25);
-- error 5063
DROP TABLE pi;
-- Many rows over three partitions: key ranges read the partitions they reach.
CREATE TABLE pi_d (n INT);
INSERT INTO pi_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE TABLE pbig (k INT, s INT, PRIMARY KEY (k, s)) ORGANIZATION INDEX PARTITION BY RANGE (k)
  PARTITIONS (P1 VALUES LESS THAN (300), P2 VALUES LESS THAN (600), P3 VALUES LESS THAN (MAXVALUES));
INSERT INTO pbig SELECT x.n * 100 + y.n * 10 + z.n, w.n FROM pi_d x, pi_d y, pi_d z, pi_d w;
EXPLAIN SELECT s FROM pbig WHERE k BETWEEN 295 AND 305;
-- rows
-- > 1   IotIdxScan[(1 1) cost=250,result_num=1](table=PBIG)
SELECT COUNT(*), MIN(k), MAX(k) FROM pbig WHERE k BETWEEN 295 AND 305;
-- rows
-- > 110 | 295 | 305
SELECT COUNT(*) FROM pbig WHERE k IN (299, 300, 600, 5) AND s > 4;
-- rows
-- > 20
DROP TABLE pbig;
CREATE TABLE ph (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX PARTITION BY HASH (k) PARTITIONS 3;
INSERT INTO ph VALUES (1, 1), (3, 3), (2, 2), (4, 4), (5, 5);
SELECT v FROM ph WHERE k = 4;
-- rows
-- > 4
SELECT COUNT(*) FROM ph;
-- rows
-- > 5
DROP TABLE ph;
CREATE TABLE pe (k INT, s INT, PRIMARY KEY (k, s)) ORGANIZATION INDEX PARTITION BY RANGE (s) PARTITIONS (P1 VALUES LESS THAN (10));
-- error 5237
CREATE TABLE pe (k INT, s INT, PRIMARY KEY (k)) ORGANIZATION INDEX PARTITION BY RANGE (k, s) PARTITIONS (P1 VALUES LESS THAN (10, 1));
-- error 5237
CREATE TABLE pe (k INT, s INT, PRIMARY KEY (k)) ORGANIZATION INDEX PARTITION BY RANGE (zz) PARTITIONS (P1 VALUES LESS THAN (10));
-- error 5110
CREATE TABLE pe (k INT, s INT, PRIMARY KEY (k)) ORGANIZATION INDEX PARTITION BY RANGE (k) PARTITIONS ((10), (MAXVALUES))
  SUBPARTITION BY HASH (s) SUBPARTITIONS 2;
-- error 5125
-- A foreign key finds its parent key in any partition; a partition of a
-- referenced table is not emptied.
CREATE TABLE pt6 (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX PARTITION BY RANGE (k)
  PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (MAXVALUES));
CREATE TABLE pt6c (id INT PRIMARY KEY, r INT REFERENCES pt6(k));
INSERT INTO pt6 VALUES (1, 1), (20, 2);
INSERT INTO pt6c VALUES (1, 20), (2, 1);
INSERT INTO pt6c VALUES (3, 30);
-- error 13005
ALTER TABLE pt6 TRUNCATE PARTITION P2;
-- error 5058
DROP TABLE pt6c;
ALTER TABLE pt6 TRUNCATE PARTITION P2;
SELECT k FROM pt6;
-- rows
-- > 1
TRUNCATE TABLE pt6;
SELECT COUNT(*) FROM pt6;
-- rows
-- > 0
DROP TABLE pt6;
-- ORGANIZATION INDEX (cols) without a primary key: rows in the order of a
-- plain key index named after the table; equal keys are kept, each row apart.
CREATE TABLE nu (g INT, s INT, v VARCHAR(10)) ORGANIZATION INDEX (g, s);
INSERT INTO nu VALUES (2, 1, 'b'), (1, 5, 'a'), (2, 1, 'c'), (1, 5, 'a'), (1, 2, 'd');
SELECT g, s FROM nu;
-- rows
-- > 1 | 2
-- > 1 | 5
-- > 1 | 5
-- > 2 | 1
-- > 2 | 1
SELECT v FROM nu WHERE g = 2 AND s = 1 ORDER BY v;
-- rows
-- > b
-- > c
UPDATE nu SET v = 'z' WHERE g = 2 AND v = 'c';
-- count 1
UPDATE nu SET g = 3 WHERE v = 'a';
-- count 2
DELETE FROM nu WHERE g = 2 AND v = 'b';
-- count 1
SELECT g, s, v FROM nu;
-- rows
-- > 1 | 2 | d
-- > 2 | 1 | z
-- > 3 | 5 | a
-- > 3 | 5 | a
SELECT INDEX_NAME, IS_PRIMARY, IS_UNIQUE FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'NU');
-- rows
-- > NU | FALSE | FALSE
-- The key columns take no NULL: a row is placed by its key.
INSERT INTO nu VALUES (NULL, 1, 'n');
-- error 16005
SELECT REPLACE(GET_DDL('TABLE', 'nu'), CHR(10), '~');
-- rows
-- > CREATE TABLE "NU" (~"G" INTEGER,~"S" INTEGER,~"V" VARCHAR(10)~)~ ORGANIZATION INDEX ("G","S")~~
DECLARE t VARCHAR(2000); BEGIN
  SELECT REPLACE(GET_DDL('TABLE', 'nu'), '"NU"', '"NU_2"') INTO t FROM DUAL;
  EXECUTE IMMEDIATE t;
END;
/
-- A plain key is no parent key.
CREATE TABLE nu_c (g INT, s INT, FOREIGN KEY (g, s) REFERENCES nu_2 (g, s));
-- error 5017
INSERT INTO nu_2 VALUES (1, 1, 'a'), (1, 1, 'b');
-- count 2
SELECT COUNT(*) FROM nu_2 WHERE g = 1 AND s = 1;
-- rows
-- > 2
DROP TABLE nu_2;
DROP TABLE nu;
-- A UNIQUE key with the listed columns holds the rows and stays unique.
CREATE TABLE nu2 (k INT UNIQUE, v INT) ORGANIZATION INDEX (k);
INSERT INTO nu2 VALUES (1, 1);
INSERT INTO nu2 VALUES (1, 2);
-- error 13001
DROP TABLE nu2;
-- Keys the table cannot be kept by.
CREATE TABLE nu3 (g INT, v INT) ORGANIZATION INDEX;
-- error 5120
CREATE TABLE nu3 (g INT, v INT, UNIQUE (v)) ORGANIZATION INDEX (g);
-- error 5104
CREATE TABLE nu3 (g INT, v INT) ORGANIZATION INDEX (v);
-- error 5273
CREATE TABLE nu3 (g INT, v INT) ORGANIZATION INDEX (zz);
-- error 16007
-- Interval partitions: a row past the last bound adds the partitions of its
-- key index up to the one that holds it, committed on their own.
CREATE TABLE oi (d DATE, n INT, v VARCHAR(10), PRIMARY KEY (d, n)) ORGANIZATION INDEX
  PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'));
INSERT INTO oi VALUES ('2023-12-31', 1, 'old');
-- count 1
INSERT INTO oi VALUES ('2024-03-15', 2, 'march');
-- count 1
SELECT PARTI_NUM, AUTO_PARTI_TYPE, AUTO_PARTI_SPAN, AUTO_PARTI_NO FROM SYS_TABLES WHERE TABLE_NAME = 'OI';
-- rows
-- > 4 | 2 | 1 | 0
SELECT PARTI_NO, PARTI_NAME, PARTI_VAL FROM SYS_IDX_PARTIS WHERE INDEX_ID = (SELECT INDEX_ID FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'OI')) ORDER BY PARTI_NO;
-- rows
-- > 0 | P0 | '2024-01-01'
-- > 1 | SYS_P1 | '2024-02-01'
-- > 2 | SYS_P2 | '2024-03-01'
-- > 3 | SYS_P3 | '2024-04-01'
SET AUTO_COMMIT TO OFF;
INSERT INTO oi VALUES ('2024-05-02', 3, 'may');
-- count 1
ROLLBACK;
SET AUTO_COMMIT TO ON;
INSERT INTO oi VALUES ('2024-03-15', 2, 'dup');
-- error 13001
INSERT INTO oi VALUES ('2024-02-10', 4, 'feb'), ('2024-03-20', 5, 'march2');
-- count 2
UPDATE oi SET d = '2024-06-30' WHERE n = 5;
-- count 1
SELECT d, n, v FROM oi;
-- rows
-- > 2023-12-31 | 1 | old
-- > 2024-02-10 | 4 | feb
-- > 2024-03-15 | 2 | march
-- > 2024-06-30 | 5 | march2
SELECT v FROM oi WHERE d >= '2024-03-01' AND d < '2024-04-01';
-- rows
-- > march
SELECT REPLACE(GET_DDL('TABLE', 'oi'), CHR(10), '~');
-- rows
-- > CREATE TABLE "OI" (~"D" DATE NOT NULL ,~"N" INTEGER NOT NULL ,~"V" VARCHAR(10),~PRIMARY KEY ("D","N")~)~ ORGANIZATION INDEX~ PARTITION BY RANGE("D") INTERVAL 1 MONTH~ PARTITIONS (P0 VALUES LESS THAN('2024-01-01'),SYS_P1 VALUES LESS THAN('2024-02-01'),SYS_P2 VALUES LESS THAN('2024-03-01'),SYS_P3 VALUES LESS THAN('2024-04-01'),SYS_P4 VALUES LESS THAN('2024-05-01'),SYS_P5 VALUES LESS THAN('2024-06-01'),SYS_P6 VALUES LESS THAN('2024-07-01')) ~
ALTER TABLE oi DROP PARTITION P0;
-- error 21093
ALTER TABLE oi DROP PARTITION SYS_P4;
-- restart
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'OI';
-- rows
-- > 6
INSERT INTO oi VALUES ('2024-08-01', 6, 'aug');
-- count 1
SELECT COUNT(*), MAX(d) FROM oi;
-- rows
-- > 5 | 2024-08-01
DROP TABLE oi;
-- A plain key index takes the partitions too.
CREATE TABLE ev (day DATE, who VARCHAR(10), n INT) ORGANIZATION INDEX (day, who)
  PARTITION BY RANGE (day) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2025-01-01'));
INSERT INTO ev VALUES ('2025-02-02', 'a', 1), ('2025-02-02', 'a', 2), ('2024-05-01', 'b', 3);
-- count 3
SELECT PARTI_NAME, PARTI_VAL FROM SYS_IDX_PARTIS WHERE INDEX_ID = (SELECT INDEX_ID FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'EV')) ORDER BY PARTI_NO;
-- rows
-- > P0 | '2025-01-01'
-- > SYS_P1 | '2025-02-01'
-- > SYS_P2 | '2025-03-01'
SELECT n FROM ev WHERE day >= '2025-02-01';
-- rows unordered
-- > 1
-- > 2
DROP TABLE ev;
