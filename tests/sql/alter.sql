-- requires: create drop select insert
CREATE TABLE at1 (id INT PRIMARY KEY, a INT, v VARCHAR(20), c CHAR(20));
INSERT INTO at1 VALUES (1, 10, 'x', 'y');
INSERT INTO at1 VALUES (2, 20, NULL, NULL);
-- Names that are no alterable table.
ALTER TABLE no_such ADD b INT;
-- error 5021
ALTER TABLE SYS_TABLES ADD b INT;
-- error 5072
-- Operation permissions: SELECT cannot be taken away; INSERT can, and back.
ALTER TABLE at1 DISABLE SELECT, INSERT;
-- error 5171
ALTER TABLE at1 DISABLE INSERT;
INSERT INTO at1 VALUES (3, 30, 'z', 'z');
-- error 5060
ALTER TABLE at1 ENABLE INSERT;
INSERT INTO at1 VALUES (3, 30, 'z', 'z');
DELETE FROM at1 WHERE id = 3;
-- count 1
-- Column changes that keep the stored rows.
ALTER TABLE at1 ADD n INT;
SELECT id, n FROM at1 ORDER BY id;
-- rows
-- > 1 | NULL
-- > 2 | NULL
ALTER TABLE at1 ADD n INT;
-- error 16008
ALTER TABLE at1 ADD m INT NOT NULL;
-- error 16005
ALTER TABLE at1 ALTER v VARCHAR(50);
INSERT INTO at1 (id, a, v) VALUES (3, 30, 'a value longer than twenty');
SELECT v FROM at1 WHERE id = 3;
-- rows
-- > a value longer than twenty
ALTER TABLE at1 ALTER v VARCHAR(5);
-- error 16034
ALTER TABLE at1 ALTER a SET NOT NULL;
ALTER TABLE at1 ALTER n SET NOT NULL;
-- error 16005
ALTER TABLE at1 ALTER id DROP NOT NULL;
-- error 13009
ALTER TABLE at1 ALTER a SET DEFAULT 7;
INSERT INTO at1 (id) VALUES (4);
SELECT a FROM at1 WHERE id = 4;
-- rows
-- > 7
ALTER TABLE at1 DROP COLUMN a, a;
-- error 16019
ALTER TABLE at1 DROP COLUMN id, a, v, c, n;
-- error 5040
-- Keys and checks added over existing rows are checked first.
ALTER TABLE at1 ADD PRIMARY KEY (a);
-- error 5074
CREATE INDEX at1_a ON at1 (a);
INSERT INTO at1 (id, a) VALUES (5, 7);
ALTER TABLE at1 ADD CONSTRAINT at1_ua UNIQUE (a);
-- error 13001
DELETE FROM at1 WHERE id = 5;
-- count 1
ALTER TABLE at1 ADD CONSTRAINT at1_ua UNIQUE (a);
INSERT INTO at1 (id, a) VALUES (6, 7);
-- error 13001
ALTER TABLE at1 ADD CONSTRAINT at1_ua2 UNIQUE (a);
-- error 21060
ALTER TABLE at1 ADD CONSTRAINT at1_ck CHECK (a < 25);
-- error 13008
ALTER TABLE at1 ADD CONSTRAINT at1_ck CHECK (a < 100);
INSERT INTO at1 (id, a) VALUES (6, 100);
-- error 13008
-- Constraint disable, enable and drop.
ALTER TABLE at1 DISABLE CONSTRAINT at1_ck, nosuch;
-- error 13010
INSERT INTO at1 (id, a) VALUES (6, 100);
-- error 13008
ALTER TABLE at1 DISABLE CONSTRAINT at1_ck;
INSERT INTO at1 (id, a) VALUES (6, 100);
ALTER TABLE at1 ENABLE CONSTRAINT at1_ck;
-- error 13008
DELETE FROM at1 WHERE id = 6;
-- count 1
ALTER TABLE at1 ENABLE CONSTRAINT at1_ck;
-- Foreign keys: types must match, rows must reference existing keys.
CREATE TABLE at2 (id BIGINT, r INT, s BIGINT);
ALTER TABLE at2 ADD FOREIGN KEY (s) REFERENCES at1 (id);
-- error 16014
INSERT INTO at2 VALUES (1, 99, NULL);
ALTER TABLE at2 ADD CONSTRAINT at2_fk FOREIGN KEY (r) REFERENCES at1 (id);
-- error 13005
DELETE FROM at2;
-- count 1
ALTER TABLE at2 ADD CONSTRAINT at2_fk FOREIGN KEY (r) REFERENCES at1 (id);
INSERT INTO at2 VALUES (1, 99, NULL);
-- error 13005
-- A foreign key's state reaches the referenced table at once: disabled, it
-- lets referenced keys go and the table be emptied; enabled again, it keeps
-- them, also when that table was loaded while the key was disabled.
CREATE TABLE fe_p (k INT PRIMARY KEY);
INSERT INTO fe_p VALUES (1), (2);
CREATE TABLE fe_c (r INT, CONSTRAINT fe_fk FOREIGN KEY (r) REFERENCES fe_p (k));
INSERT INTO fe_c VALUES (1);
DELETE FROM fe_p WHERE k = 1;
-- error 5058
ALTER TABLE fe_c DISABLE CONSTRAINT fe_fk;
DELETE FROM fe_p WHERE k = 1;
-- count 1
INSERT INTO fe_p VALUES (1);
ALTER TABLE fe_p ADD z INT;
ALTER TABLE fe_c ENABLE CONSTRAINT fe_fk;
DELETE FROM fe_p WHERE k = 1;
-- error 5058
TRUNCATE TABLE fe_p;
-- error 5058
ALTER TABLE fe_c DISABLE CONSTRAINT fe_fk;
TRUNCATE TABLE fe_p;
SELECT COUNT(*) FROM fe_p;
-- rows
-- > 0
ALTER TABLE fe_c ENABLE CONSTRAINT fe_fk;
-- error 13005
DROP TABLE fe_c;
DROP TABLE fe_p;
ALTER TABLE at1 DROP CONSTRAINT at1_ua KEEP INDEX;
INSERT INTO at1 (id, a) VALUES (8, 7);
SELECT COUNT(*) FROM at1 WHERE a = 7;
-- rows
-- > 2
-- REINDEX rebuilds what the rows hold.
REINDEX at1.nosuch;
-- error 12007
REINDEX at1.at1_a;
SELECT id FROM at1 WHERE a = 7 ORDER BY id;
-- rows
-- > 4
-- > 8
CREATE TABLE at3 (k INT PRIMARY KEY, w VARCHAR(10));
INSERT INTO at3 VALUES (1, 'one');
INSERT INTO at3 VALUES (2, 'two');
REINDEX at3.*;
SELECT w FROM at3 WHERE k = 2;
-- rows
-- > two
INSERT INTO at3 VALUES (2, 'again');
-- error 13001
DROP TABLE at3;
-- Rebuilding changes: the rows move into new stores under the new definition.
CREATE TABLE rb (id INT PRIMARY KEY, a INT, v VARCHAR(20), c CHAR(4), gone INT CHECK (gone > 0));
CREATE INDEX rb_a ON rb (a);
CREATE INDEX rb_gone ON rb (gone);
INSERT INTO rb VALUES (1, 10, 'x', 'ab', 1);
INSERT INTO rb VALUES (2, 20, NULL, NULL, 2);
INSERT INTO rb VALUES (3, NULL, '30', 'cd', 3);
ALTER TABLE rb ADD d INT DEFAULT 5;
SELECT id, a, v, c, gone, d FROM rb ORDER BY id;
-- rows
-- > 1 | 10 | x | ab | 1 | 5
-- > 2 | 20 | NULL | NULL | 2 | 5
-- > 3 | NULL | 30 | cd | 3 | 5
ALTER TABLE rb DROP COLUMN gone;
SELECT * FROM rb ORDER BY id;
-- rows
-- > 1 | 10 | x | ab | 5
-- > 2 | 20 | NULL | NULL | 5
-- > 3 | NULL | 30 | cd | 5
-- The dropped column's row is gone and the later one moved down.
SELECT COL_NO, COL_NAME FROM SYS_COLUMNS WHERE UPPER(COL_NAME) IN ('D', 'GONE');
-- rows
-- > 4 | D
ALTER TABLE rb ALTER a BIGINT;
ALTER TABLE rb ALTER c CHAR(8);
SELECT id FROM rb WHERE a = 20;
-- rows
-- > 2
INSERT INTO rb VALUES (4, 9000000000, 'big', 'efgh', 6);
INSERT INTO rb VALUES (4, 1, 'dup', 'x', 6);
-- error 13001
SELECT id, a, c, d FROM rb WHERE id > 2 ORDER BY id;
-- rows
-- > 3 | NULL | cd | 5
-- > 4 | 9000000000 | efgh | 6
-- Keys over a retyped column keep holding: their indexes are built again
-- over the new type, and a narrowing that makes two keys equal fails.
CREATE TABLE rk (id INT PRIMARY KEY, k INT, d DOUBLE, CONSTRAINT rk_u UNIQUE (k));
CREATE UNIQUE INDEX rk_d ON rk (d);
INSERT INTO rk VALUES (1, 1, 1.25);
INSERT INTO rk VALUES (2, 2, 1.5);
ALTER TABLE rk ALTER id BIGINT;
ALTER TABLE rk ALTER k BIGINT;
INSERT INTO rk VALUES (1, 3, 7);
-- error 13001
INSERT INTO rk VALUES (3, 2, 7);
-- error 13001
ALTER TABLE rk ALTER d INT FORCE;
-- error 13001
INSERT INTO rk VALUES (3, 3, 1.25);
-- error 13001
SELECT INDEX_NAME FROM SYS_INDEXES WHERE INDEX_NAME = 'RK_D';
-- rows
-- > RK_D
SELECT id, k, d FROM rk ORDER BY id;
-- rows
-- > 1 | 1 | 1.25
-- > 2 | 2 | 1.5
DROP TABLE rk;
-- Identity columns by ALTER TABLE. An added one numbers the existing rows
-- in turn from its start (the table is rebuilt) and then the new ones; it
-- is NOT NULL and has a unique key of its own, or the primary key the
-- statement gives it. A redefinition as an identity column keeps the
-- values the rows hold (each must have one) and numbers the rows that give
-- none from its start; a new start or step renews the sequence.
CREATE TABLE ria (n VARCHAR(10));
INSERT INTO ria VALUES ('a'), ('b');
-- count 2
ALTER TABLE ria ADD id INT IDENTITY(10, 5);
INSERT INTO ria (n) VALUES ('c');
SELECT n, id FROM ria ORDER BY n;
-- rows
-- > a | 10
-- > b | 15
-- > c | 20
INSERT INTO ria VALUES ('d', 20);
-- error 13001
INSERT INTO ria VALUES ('d', NULL);
-- error 16005
SELECT COL_NAME, NOT_NULL, IS_SERIAL FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'RIA') ORDER BY COL_NO;
-- rows
-- > N | FALSE | FALSE
-- > ID | TRUE | TRUE
ALTER TABLE ria ADD id2 VARCHAR(5) IDENTITY;
-- error 5168
ALTER TABLE ria ADD id2 INT IDENTITY DEFAULT 3;
-- error 5169
CREATE TABLE rip (a INT);
ALTER TABLE rip ADD id BIGINT IDENTITY PRIMARY KEY;
INSERT INTO rip (a) VALUES (7);
SELECT a, id FROM rip;
-- rows
-- > 7 | 1
SELECT IS_PRIMARY, IS_UNIQUE FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'RIP');
-- rows
-- > TRUE | TRUE
CREATE TABLE ri (id INT IDENTITY(1, 1), v INT);
INSERT INTO ri (v) VALUES (1), (2);
-- count 2
ALTER TABLE ri ALTER id INT IDENTITY;
-- error 16016
ALTER TABLE ri ALTER v VARCHAR(5) IDENTITY;
-- error 5168
ALTER TABLE ri ALTER id BIGINT IDENTITY(1000, 1);
ALTER TABLE ri ALTER v INT IDENTITY(100, 10);
INSERT INTO ri VALUES (DEFAULT, DEFAULT);
-- count 1
INSERT INTO ri (id, v) VALUES (5, 2);
-- error 13001
SELECT id, v FROM ri ORDER BY v;
-- rows
-- > 1 | 1
-- > 2 | 2
-- > 1000 | 100
CREATE TABLE rin (v INT);
INSERT INTO rin VALUES (NULL);
ALTER TABLE rin ALTER v INT IDENTITY;
-- error 16005
DROP TABLE rin;
DROP TABLE rip;
DROP TABLE ria;
DROP TABLE ri;
-- A failing rebuild leaves definition and rows as they were.
ALTER TABLE rb ADD e INT DEFAULT 1 / 0;
-- error 19005
SELECT * FROM rb WHERE id = 1;
-- rows
-- > 1 | 10 | x | ab | 5
DROP TABLE rb;
-- Rebuilds of partitioned tables: each row stays in the partition its keys
-- choose (a read by the keys, which skips the other partitions, finds it),
-- and local and global indexes agree with the rows.
CREATE TABLE rpr (k INT, s INT, v VARCHAR(10), gone INT) PARTITION BY RANGE (k)
  PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (100), P3 VALUES LESS THAN (MAXVALUES));
CREATE INDEX rpr_s ON rpr (s);
CREATE INDEX rpr_v ON rpr (v) GLOBAL;
INSERT INTO rpr VALUES (1, 1, 'a', 0);
INSERT INTO rpr VALUES (50, 2, 'b', 0);
INSERT INTO rpr VALUES (500, 3, 'c', 0);
ALTER TABLE rpr ADD d INT DEFAULT 7;
ALTER TABLE rpr DROP COLUMN gone;
ALTER TABLE rpr ALTER d BIGINT;
SELECT a.k, (SELECT b.v FROM rpr b WHERE b.k = a.k), a.d FROM rpr a ORDER BY a.k;
-- rows
-- > 1 | a | 7
-- > 50 | b | 7
-- > 500 | c | 7
SELECT k FROM rpr WHERE s = 2;
-- rows
-- > 50
SELECT k FROM rpr WHERE v = 'c';
-- rows
-- > 500
INSERT INTO rpr VALUES (5, 9, 'e', 1);
SELECT COUNT(*) FROM rpr WHERE k < 10;
-- rows
-- > 2
-- A failing rebuild leaves the partitions' rows and indexes as they were.
ALTER TABLE rpr ADD e INT DEFAULT 1 / 0;
-- error 19005
SELECT a.k, (SELECT b.v FROM rpr b WHERE b.k = a.k), a.d FROM rpr a ORDER BY a.k;
-- rows
-- > 1 | a | 7
-- > 5 | e | 1
-- > 50 | b | 7
-- > 500 | c | 7
SELECT k FROM rpr WHERE v = 'e';
-- rows
-- > 5
CREATE TABLE rpl (c VARCHAR(8), n INT) PARTITION BY LIST (c)
  PARTITIONS (PN VALUES ('north'), PS VALUES ('south'), PO VALUES (OTHERVALUES));
CREATE INDEX rpl_n ON rpl (n);
INSERT INTO rpl VALUES ('north', 1);
INSERT INTO rpl VALUES ('south', 2);
INSERT INTO rpl VALUES ('east', 3);
ALTER TABLE rpl ALTER n BIGINT;
ALTER TABLE rpl ADD d CHAR(3) DEFAULT 'x';
SELECT a.c, (SELECT b.n FROM rpl b WHERE b.c = a.c), a.d FROM rpl a ORDER BY a.c;
-- rows
-- > east | 3 | x
-- > north | 1 | x
-- > south | 2 | x
CREATE TABLE rph (k INT, s INT, v VARCHAR(10)) PARTITION BY HASH (k) PARTITIONS 4;
CREATE INDEX rph_s ON rph (s);
INSERT INTO rph VALUES (1, 10, 'a');
INSERT INTO rph VALUES (2, 20, 'b');
INSERT INTO rph VALUES (3, 30, 'c');
INSERT INTO rph VALUES (4, 40, 'd');
INSERT INTO rph VALUES (5, 50, 'e');
ALTER TABLE rph ADD d INT DEFAULT 1;
SELECT a.k, (SELECT b.v FROM rph b WHERE b.k = a.k), a.d FROM rph a ORDER BY a.k;
-- rows
-- > 1 | a | 1
-- > 2 | b | 1
-- > 3 | c | 1
-- > 4 | d | 1
-- > 5 | e | 1
SELECT k FROM rph WHERE s = 40;
-- rows
-- > 4
CREATE TABLE rps (k INT, s INT, v VARCHAR(10)) PARTITION BY RANGE (k) PARTITIONS ((10), (MAXVALUES))
  SUBPARTITION BY HASH (s) SUBPARTITIONS 3;
CREATE INDEX rps_v ON rps (v);
INSERT INTO rps VALUES (1, 1, 'a');
INSERT INTO rps VALUES (1, 2, 'b');
INSERT INTO rps VALUES (20, 3, 'c');
INSERT INTO rps VALUES (20, 4, 'd');
ALTER TABLE rps ADD d INT DEFAULT 2;
ALTER TABLE rps DROP COLUMN d;
SELECT a.k, a.s, (SELECT b.v FROM rps b WHERE b.k = a.k AND b.s = a.s) FROM rps a ORDER BY a.s;
-- rows
-- > 1 | 1 | a
-- > 1 | 2 | b
-- > 20 | 3 | c
-- > 20 | 4 | d
SELECT k, s FROM rps WHERE v = 'd';
-- rows
-- > 20 | 4
DROP TABLE rpr;
DROP TABLE rpl;
DROP TABLE rph;
DROP TABLE rps;
-- LOB columns are copied into the new LOB stores: in-row and out-of-row
-- values, empty values and NULL keep their contents; the SYS_LOBS rows of a
-- dropped LOB column go and the later column's follow its new number.
CREATE TABLE rl (id INT PRIMARY KEY, c CLOB, g CLOB, b BLOB) PARTITION BY HASH (id) PARTITIONS 2;
INSERT INTO rl VALUES (1, 'short', 'x', NULL);
INSERT INTO rl VALUES (2, REPLICATE('ab', 1500) || 'end', REPLICATE('y', 900), NULL);
INSERT INTO rl VALUES (3, NULL, NULL, NULL);
INSERT INTO rl VALUES (4, '', '', NULL);
SELECT id, LENGTH(c), SUBSTR(c, 2998, 6), LENGTH(g) FROM rl ORDER BY id;
-- rows
-- > 1 | 5 |  | 1
-- > 2 | 3003 | babend | 900
-- > 3 | NULL | NULL | NULL
-- > 4 | 0 |  | 0
ALTER TABLE rl ADD d INT DEFAULT 3;
ALTER TABLE rl DROP COLUMN g;
SELECT COL_NO FROM SYS_LOBS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'RL') ORDER BY 1;
-- rows
-- > 1
-- > 1
-- > 2
-- > 2
SELECT id, LENGTH(c), SUBSTR(c, 2998, 6), d FROM rl ORDER BY id;
-- rows
-- > 1 | 5 |  | 3
-- > 2 | 3003 | babend | 3
-- > 3 | NULL | NULL | 3
-- > 4 | 0 |  | 3
SELECT c FROM rl WHERE id = 1;
-- rows
-- > short
UPDATE rl SET c = REPLICATE('z', 1000) WHERE id = 2;
SELECT LENGTH(c) FROM rl ORDER BY id;
-- rows
-- > 5
-- > 1000
-- > NULL
-- > 0
-- A LOB column added without a rebuild gets its stores in every partition.
ALTER TABLE rl ADD h CLOB;
INSERT INTO rl (id, h) VALUES (5, REPLICATE('h', 800));
INSERT INTO rl (id, h) VALUES (6, REPLICATE('i', 900));
SELECT id, LENGTH(h) FROM rl WHERE h IS NOT NULL ORDER BY id;
-- rows
-- > 5 | 800
-- > 6 | 900
DROP TABLE rl;
-- A rebuild stores each added column's default in the column's type.
CREATE TABLE adf (id INT PRIMARY KEY);
INSERT INTO adf VALUES (1), (2);
ALTER TABLE adf ADD k BIGINT DEFAULT 7, d DOUBLE DEFAULT 7, n NUMERIC(8,2) DEFAULT 7, s SMALLINT DEFAULT 7, v VARCHAR(10) DEFAULT 7;
SELECT id, k, d, n, s, v FROM adf ORDER BY id;
-- rows
-- > 1 | 7 | 7 | 7 | 7 | 7
-- > 2 | 7 | 7 | 7 | 7 | 7
SELECT COUNT(*) FROM adf WHERE d = 7 AND n = 7 AND v = '7';
-- rows
-- > 2
CREATE UNIQUE INDEX adf_k ON adf (k);
-- error 13001
CREATE INDEX adf_d ON adf (d);
SELECT id FROM adf WHERE d = 7 ORDER BY id;
-- rows
-- > 1
-- > 2
DROP TABLE adf;
-- A rebuild moves the rows: it fires no row trigger and passes a disabled
-- INSERT.
CREATE TABLE atr (id INT PRIMARY KEY, a INT);
CREATE TABLE atr_log (id INT);
INSERT INTO atr VALUES (1, 5), (2, 6);
CREATE TRIGGER atr_b BEFORE INSERT ON atr FOR EACH ROW BEGIN NEW.a := NEW.a * 10; END;
CREATE TRIGGER atr_a AFTER INSERT ON atr FOR EACH ROW BEGIN INSERT INTO atr_log VALUES (NEW.id); END;
ALTER TABLE atr ADD c INT DEFAULT 3;
ALTER TABLE atr DISABLE INSERT;
ALTER TABLE atr ADD d INT DEFAULT 4;
ALTER TABLE atr DROP COLUMN c;
SELECT id, a, d FROM atr ORDER BY id;
-- rows
-- > 1 | 5 | 4
-- > 2 | 6 | 4
SELECT COUNT(*) FROM atr_log;
-- rows
-- > 0
INSERT INTO atr VALUES (3, 1, 1);
-- error 5060
ALTER TABLE atr ENABLE INSERT;
INSERT INTO atr VALUES (3, 1, 1);
SELECT id, a FROM atr WHERE id = 3;
-- rows
-- > 3 | 10
SELECT id FROM atr_log;
-- rows
-- > 3
DROP TABLE atr;
DROP TABLE atr_log;
-- A rebuild moves the rows of a table whose foreign key names the table
-- itself, a row naming one moved after it: the keys are checked once the
-- indexes are built, immediate and deferred keys alike, and hold after.
CREATE TABLE aself (id INT PRIMARY KEY, parent INT REFERENCES aself(id), v INT);
INSERT INTO aself VALUES (1, NULL, 1);
INSERT INTO aself VALUES (2, 1, 1);
INSERT INTO aself VALUES (3, 2, 1);
UPDATE aself SET parent = 3 WHERE id = 1;
-- count 1
ALTER TABLE aself ADD w VARCHAR(10) DEFAULT 'x';
ALTER TABLE aself DROP COLUMN v;
SELECT id, parent, w FROM aself ORDER BY id;
-- rows
-- > 1 | 3 | x
-- > 2 | 1 | x
-- > 3 | 2 | x
INSERT INTO aself (id, parent) VALUES (4, 9);
-- error 13005
INSERT INTO aself (id, parent) VALUES (4, 3);
DELETE FROM aself WHERE id = 4;
-- count 1
CREATE TABLE aselfd (id INT PRIMARY KEY, parent INT REFERENCES aselfd(id) DEFERRABLE INITIALLY DEFERRED);
SET AUTO_COMMIT TO OFF;
INSERT INTO aselfd VALUES (2, 1);
INSERT INTO aselfd VALUES (1, NULL);
COMMIT;
SET AUTO_COMMIT TO ON;
ALTER TABLE aselfd ADD w INT DEFAULT 5;
SELECT id, parent, w FROM aselfd ORDER BY id;
-- rows
-- > 1 | NULL | 5
-- > 2 | 1 | 5
INSERT INTO aselfd VALUES (3, 7, 0);
-- error 13005
DROP TABLE aselfd;
DROP TABLE aself;
-- A retyped column takes away the foreign keys over it: the table's own,
-- and, on the referenced side (CASCADE, other tables depend on it), the
-- other tables' that reference it; their rows are no longer checked. A
-- longer type of the same kind keeps them.
CREATE TABLE fkp (id INT PRIMARY KEY, s VARCHAR(5) UNIQUE);
CREATE TABLE fkc (x INT CHECK (x > 0), pid INT REFERENCES fkp (id));
CREATE TABLE fkd (pid INT REFERENCES fkp (id), ps VARCHAR(5) REFERENCES fkp (s));
INSERT INTO fkp VALUES (1, 'a');
INSERT INTO fkc VALUES (5, 1);
INSERT INTO fkd VALUES (1, 'a');
ALTER TABLE fkc ALTER pid BIGINT;
SELECT CONS_TYPE FROM SYS_CONSTRAINTS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'FKC');
-- rows
-- > C
INSERT INTO fkc VALUES (6, 99);
INSERT INTO fkc VALUES (0, 1);
-- error 13008
ALTER TABLE fkd ALTER ps VARCHAR(20);
INSERT INTO fkd VALUES (1, 'zz');
-- error 13005
ALTER TABLE fkp ALTER id BIGINT;
-- error 5025
ALTER TABLE fkp ALTER id BIGINT CASCADE;
SELECT COUNT(*) FROM SYS_CONSTRAINTS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'FKD');
-- rows
-- > 1
INSERT INTO fkd VALUES (42, 'a');
DELETE FROM fkp WHERE id = 1;
-- error 5058
DELETE FROM fkd WHERE ps = 'a';
-- count 2
DELETE FROM fkp WHERE id = 1;
-- count 1
INSERT INTO fkp VALUES (7, 'b');
INSERT INTO fkp VALUES (7, 'c');
-- error 13001
DROP TABLE fkd;
DROP TABLE fkc;
DROP TABLE fkp;
-- Primary and unique keys added to a partitioned table: one that leads
-- with the partition keys is kept per partition, any other over the whole
-- table; an index kept per partition can back a key only when the
-- partition keys lead it.
CREATE TABLE kp (k INT, a INT) PARTITION BY RANGE (k) PARTITIONS (P0 VALUES LESS THAN (10), P1 VALUES LESS THAN (20));
INSERT INTO kp VALUES (1, 1);
INSERT INTO kp VALUES (11, 1);
ALTER TABLE kp ADD PRIMARY KEY (a);
-- error 13001
UPDATE kp SET a = 2 WHERE k = 11;
-- count 1
ALTER TABLE kp ADD PRIMARY KEY (a);
ALTER TABLE kp ADD UNIQUE (k, a);
SELECT IS_PRIMARY, IS_UNIQUE, PARTI_TYPE FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'KP') ORDER BY IS_PRIMARY;
-- rows
-- > FALSE | TRUE | 1
-- > TRUE | TRUE | 0
INSERT INTO kp VALUES (12, 1);
-- error 13001
INSERT INTO kp VALUES (3, 3);
SELECT k FROM kp WHERE a = 3;
-- rows
-- > 3
CREATE INDEX kp_k ON kp (k) LOCAL;
ALTER TABLE kp ADD UNIQUE (k);
INSERT INTO kp VALUES (3, 4);
-- error 13001
CREATE TABLE kp2 (k INT, a INT) PARTITION BY RANGE (k) PARTITIONS (P0 VALUES LESS THAN (10), P1 VALUES LESS THAN (20));
CREATE INDEX kp2_a ON kp2 (a) LOCAL;
ALTER TABLE kp2 ADD UNIQUE (a);
-- error 5081
DROP TABLE kp2;
DROP TABLE kp;
-- A global temporary table takes them too; the session's rows go with its
-- instance, which the change replaces (a local temporary table is not
-- altered).
SET SUPPORT_GLOBAL_TAB TO TRUE;
CREATE GLOBAL TEMPORARY TABLE kt (a INT, b INT) ON COMMIT PRESERVE ROWS;
INSERT INTO kt VALUES (1, 1);
ALTER TABLE kt ADD PRIMARY KEY (a);
SELECT COUNT(*) FROM kt;
-- rows
-- > 0
INSERT INTO kt VALUES (1, 1);
INSERT INTO kt VALUES (1, 2);
-- error 13001
-- session 2
SET SUPPORT_GLOBAL_TAB TO TRUE;
INSERT INTO kt VALUES (1, 5);
INSERT INTO kt VALUES (1, 6);
-- error 13001
-- session 1
DROP TABLE kt;
-- REBUILD HEAP is not kept.
ALTER TABLE at1 REBUILD HEAP;
-- error 19067
DROP TABLE at2;
DROP TABLE at1;
