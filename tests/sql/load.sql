-- requires: create select insert index
-- LOAD ... FROM STREAM: the refusals before any piece is read, and the
-- suite's client, which offers no stream, loading nothing.
CREATE TABLE ld_t (id INT PRIMARY KEY, name VARCHAR(20));
CREATE INDEX ld_t_name ON ld_t (name);
CREATE TABLE ld_iot (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX;
CREATE TABLE ld_iv (d DATE, n INT) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'));

-- Refused until enable_stream_import is on, with an error naming it.
LOAD TABLE ld_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- error 19247
SET ENABLE_STREAM_IMPORT TO TRUE;

-- Heap tables only, and none that adds partitions by itself.
LOAD TABLE ld_missing FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- error 5021
LOAD TABLE ld_iot FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- error 19067
LOAD TABLE ld_iv FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' PARALLEL 2, 4;
-- error 19067
LOAD TABLE SYS_TABLES FROM STREAM;
-- error 5036

-- No pieces: nothing loaded, every degree; the table keeps its indexes
-- and takes rows afterwards.
LOAD TABLE ld_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- count 0
LOAD TABLE ld_t FROM STREAM PARALLEL 16, 64;
-- count 0
INSERT INTO ld_t VALUES (1, 'a'), (2, 'b');
-- count 2
INSERT INTO ld_t VALUES (2, 'c');
-- error 13001
LOAD TABLE ld_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' PARALLEL 0;
-- count 0
SELECT id FROM ld_t WHERE name = 'b';
-- rows
-- > 2

-- REPLACE without pieces: the old rows go.
LOAD REPLACE TABLE ld_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- count 0
SELECT COUNT(*) FROM ld_t;
-- rows
-- > 0

-- Without the right to insert, refused.
CREATE USER ld_u IDENTIFIED BY 'Ld_user_pw1';
-- session 2 as ld_u Ld_user_pw1
LOAD TABLE SYSDBA.ld_t FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',';
-- error 18012
-- session 1
SET ENABLE_STREAM_IMPORT TO FALSE;
