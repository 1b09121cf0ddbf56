-- requires: create select insert index
-- IMPORT from a query and the checks before any row is stored; the stream
-- form through a client that offers no stream (the suite's) imports nothing.
CREATE TABLE imp_src (id INT, name VARCHAR(20), amount DOUBLE);
INSERT INTO imp_src VALUES (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5), (4, NULL, NULL);
-- count 4
CREATE TABLE imp_dst (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE);
CREATE INDEX imp_dst_name ON imp_dst (name);

-- The stream form waits for enable_stream_import (the refusal names it);
-- a query reads no stream and imports with the setting off. A query that
-- reads the target, directly or through a subquery, is refused first.
IMPORT TABLE imp_dst FROM STREAM;
-- error 19247
IMPORT TABLE imp_dst FROM SELECT id, name, amount FROM imp_dst;
-- error 5014
IMPORT TABLE imp_dst FROM SELECT id, name, amount FROM imp_src WHERE id NOT IN (SELECT id FROM imp_dst);
-- error 5014
IMPORT TABLE imp_dst FROM SELECT id, name, amount FROM imp_src;
-- count 4
SET ENABLE_STREAM_IMPORT TO TRUE;
-- Each index agrees with the rows.
SELECT id FROM imp_dst WHERE name = 'two';
-- rows
-- > 2
SELECT COUNT(*) FROM imp_dst WHERE id = 3;
-- rows
-- > 1
SELECT id, name, amount FROM imp_dst ORDER BY id;
-- rows
-- > 1 | one | 1.5
-- > 2 | two | 2.5
-- > 3 | three | 3.5
-- > 4 | NULL | NULL

-- A duplicate key fails the whole import: the table stays as it was.
IMPORT APPEND TABLE imp_dst FROM SELECT id + 10, name, amount FROM imp_src UNION ALL SELECT 1, 'dup', 0 FROM imp_src WHERE id = 1;
-- error 13001
SELECT COUNT(*) FROM imp_dst;
-- rows
-- > 4

-- An append to a table that holds rows keeps every index row by row; a
-- duplicate of a row of the same import fails it whole as well.
IMPORT APPEND TABLE imp_dst FROM SELECT id + 20, name, amount FROM imp_src;
-- count 4
IMPORT APPEND TABLE imp_dst FROM SELECT id + 30, 'x', 0 FROM imp_src UNION ALL SELECT 31, 'y', 0 FROM imp_src WHERE id = 1;
-- error 13001
SELECT COUNT(*) FROM imp_dst;
-- rows
-- > 8
SELECT COUNT(*) FROM imp_dst WHERE name = 'x';
-- rows
-- > 0
SELECT id FROM imp_dst WHERE name = 'two' ORDER BY id;
-- rows
-- > 2
-- > 22
SELECT COUNT(*) FROM imp_dst WHERE id = 23;
-- rows
-- > 1
DELETE FROM imp_dst WHERE id > 20;
-- count 4

-- A column list: the other columns take NULL (or their default).
IMPORT TABLE imp_dst (amount, id) FROM SELECT amount * 2, id + 100 FROM imp_src WHERE id <= 2;
-- count 2
SELECT id, name, amount FROM imp_dst WHERE id > 100 ORDER BY id;
-- rows
-- > 101 | NULL | 3
-- > 102 | NULL | 5

-- Checks before any row is stored.
IMPORT TABLE imp_dst FROM SELECT id, name FROM imp_src;
-- error 16002
IMPORT TABLE imp_dst (id, nope) FROM SELECT id, name FROM imp_src;
-- error 16007
IMPORT TABLE imp_dst FROM SELECT id + 1000, name, amount FROM imp_dst;
-- error 5014
IMPORT TABLE imp_dst FROM SELECT s.id + 1000, s.name, s.amount FROM imp_src s JOIN imp_dst d ON d.id = s.id;
-- error 5014
IMPORT TABLE imp_missing FROM SELECT id FROM imp_src;
-- error 5021
IMPORT TABLE imp_missing FROM STREAM;
-- error 5021
SELECT COUNT(*) FROM imp_dst;
-- rows
-- > 6

-- REPLACE empties the table first.
IMPORT REPLACE TABLE imp_dst FROM SELECT id, name, amount FROM imp_src WHERE id > 2;
-- count 2
SELECT id FROM imp_dst ORDER BY id;
-- rows
-- > 3
-- > 4
SELECT id FROM imp_dst WHERE name = 'one';
-- rows

-- A client that offers no stream sends no lines: nothing is imported.
IMPORT TABLE imp_dst FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- count 0
SELECT COUNT(*) FROM imp_dst;
-- rows
-- > 2

-- An empty table takes the direct road by each importer; with no lines it
-- stays empty, keeps its indexes and takes rows afterwards.
CREATE TABLE imp_e (id INT PRIMARY KEY, name VARCHAR(20));
CREATE INDEX imp_e_name ON imp_e (name);
IMPORT TABLE imp_e FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' USE MODE 3;
-- count 0
IMPORT TABLE imp_e FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' USE MODE 2;
-- count 0
INSERT INTO imp_e VALUES (1, 'a'), (2, 'b');
-- count 2
INSERT INTO imp_e VALUES (2, 'c');
-- error 13001
SELECT id FROM imp_e WHERE name = 'b';
-- rows
-- > 2

-- REPLACE from a stream without lines: the old rows go.
IMPORT REPLACE TABLE imp_e FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- count 0
SELECT COUNT(*) FROM imp_e;
-- rows
-- > 0
SELECT COUNT(*) FROM imp_e WHERE name = 'a';
-- rows
-- > 0

-- An index-organised table takes its rows through the row layer; REPLACE
-- appends to it, and a duplicate key fails the import.
CREATE TABLE imp_o (id INT PRIMARY KEY, name VARCHAR(20)) ORGANIZATION INDEX;
IMPORT TABLE imp_o FROM SELECT id, name FROM imp_src;
-- count 4
IMPORT REPLACE TABLE imp_o FROM SELECT id + 10, name FROM imp_src WHERE id <= 2;
-- count 2
IMPORT TABLE imp_o FROM SELECT id, name FROM imp_src WHERE id = 3;
-- error 13001
SELECT id, name FROM imp_o ORDER BY id;
-- rows
-- > 1 | one
-- > 2 | two
-- > 3 | three
-- > 4 | NULL
-- > 11 | one
-- > 12 | two

-- Automatic (interval) partitions are added for the imported rows: those
-- of January, February and March.
CREATE TABLE imp_iv (d DATE, n INT) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'));
IMPORT TABLE imp_iv FROM SELECT CAST('2024-03-05' AS DATE), id FROM imp_src;
-- count 4
SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IMP_IV';
-- rows
-- > 4
SELECT COUNT(*) FROM imp_iv WHERE d = '2024-03-05';
-- rows
-- > 4

-- System tables take no import.
IMPORT TABLE SYS_IMPORT_LOGS FROM SELECT 1, 1, 1, 1, 1 FROM imp_src;
-- error 5036
SET ENABLE_STREAM_IMPORT TO FALSE;
