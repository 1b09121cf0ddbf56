-- requires: create drop select insert update delete
-- Changed rows of a table: SELECT ... FOR SNAPSHOT marks each image "+"
-- (in the table) or "-" (deleted); EXPORT TABLE sends the same window with
-- a BOOLEAN marker and the row position. Windows that depend on live
-- transaction ids are checked by the e2e snapshot test.
CREATE TABLE cs_t (id INTEGER PRIMARY KEY, v VARCHAR(20));
INSERT INTO cs_t VALUES (1, 'one');
INSERT INTO cs_t VALUES (2, 'two');
INSERT INTO cs_t VALUES (3, 'three');
UPDATE cs_t SET v = 'uno' WHERE id = 1;
-- count 1
DELETE FROM cs_t WHERE id = 2;
-- count 1
-- From the first mark on: the row as it stands, the deleted one with its
-- last values.
SELECT id, v FROM cs_t FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- rows unordered
-- > + | 1 | uno
-- > - | 2 | two
-- > + | 3 | three
-- Expressions over the columns; offset and limit count change rows.
SELECT v || '!' FROM cs_t FOR SNAPSHOT OF 1 AFTER 0 START AT 0 LIMIT 0;
-- rows
SELECT COUNT(*) FROM (SELECT id FROM cs_t) x;
-- rows
-- > 2
-- A window past every transaction: no rows.
SELECT id FROM cs_t FOR SNAPSHOT OF 1 AFTER 999999999 START AT 0;
-- rows
-- One table source, and a table.
CREATE TABLE cs_u (id INTEGER);
CREATE VIEW cs_v AS SELECT id FROM cs_t;
SELECT cs_t.id FROM cs_t, cs_u FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- error 5141
SELECT id FROM cs_v FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- error 5142
SELECT id FROM (SELECT id FROM cs_t) s FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- error 5142
-- A condition would hide changes from a subscriber: refused.
SELECT id FROM cs_t WHERE id > 1 FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- error 19067
-- EXPORT (its rows, which carry positions, are checked by the e2e test).
EXPORT TABLE cs_t TRANSACTION BETWEEN 999999999 AND 999999999;
-- rows
-- The database form: one result per table (a client reads the first).
EXPORT DATABASE TRANSACTION BETWEEN 999999999 AND 999999999;
-- rows
EXPORT TABLE cs_none TRANSACTION BETWEEN 0 AND 10;
-- error 5021
-- An empty table that never had a row.
CREATE TABLE cs_empty (a INTEGER, b VARCHAR(10));
EXPORT TABLE cs_empty TRANSACTION BETWEEN 0 AND 999999999;
-- rows
-- A dropped column is not sent.
ALTER TABLE cs_u ADD COLUMN w INTEGER;
INSERT INTO cs_u VALUES (7, 8);
ALTER TABLE cs_u DROP COLUMN id;
SELECT * FROM cs_u FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- rows
-- > + | 8
-- The backup right.
CREATE USER cs_user IDENTIFIED BY 'Cs_user_pw1';
GRANT SELECT ON cs_t TO cs_user;
-- session 2 as CS_USER Cs_user_pw1
EXPORT TABLE SYSDBA.cs_t TRANSACTION BETWEEN 0 AND 10;
-- error 18012
SELECT id FROM SYSDBA.cs_t FOR SNAPSHOT OF 1 AFTER 999999999 START AT 0;
-- rows
-- session 1
-- Dropping links and snapshots: the rights come first, a name without an
-- object drops nothing, the snapshot's table stays.
CREATE DATABASE LINK cs_lk CONNECT TO '127.0.0.1:1' USER SYSDBA IDENTIFIED BY 'x';
CREATE TABLE cs_cp (id INT PRIMARY KEY, v VARCHAR(10));
CREATE SNAPSHOT cs_cp ON PREBUILT TABLE REFRESH FAST PERIOD 3600 SECOND AS SELECT id, v FROM cs_t@cs_lk;
-- session 2
DROP SNAPSHOT cs_cp;
-- error 18012
DROP DATABASE LINK cs_lk;
-- error 18012
DROP SNAPSHOT cs_none;
-- session 1
SELECT COUNT(*) FROM SYS_SNAPSHOTS s, SYS_SNAPSRCS r WHERE s.SNAPSHOT_ID = r.SNAPSHOT_ID AND s.SNAPSHOT_NAME = 'CS_CP';
-- rows
-- > 1
DROP SNAPSHOT cs_cp KEEP TABLE;
SELECT COUNT(*) FROM SYS_SNAPSHOTS;
-- rows
-- > 0
SELECT COUNT(*) FROM SYS_SNAPSRCS;
-- rows
-- > 0
SELECT COUNT(*) FROM cs_cp;
-- rows
-- > 0
DROP MATERIALIZED VIEW cs_cp;
DROP DATABASE LINK cs_lk;
DROP DATABASE LINK cs_lk;
SELECT COUNT(*) FROM SYS_DBLINKS;
-- rows
-- > 0
-- An index-organised table: the same changes, its row ids as positions.
CREATE TABLE cs_io (id INTEGER PRIMARY KEY, v VARCHAR(20)) ORGANIZATION INDEX;
INSERT INTO cs_io VALUES (1, 'one'), (2, 'two'), (3, 'three');
-- count 3
UPDATE cs_io SET v = 'uno' WHERE id = 1;
-- count 1
DELETE FROM cs_io WHERE id = 2;
-- count 1
SELECT id, v FROM cs_io FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- rows
-- > + | 1 | uno
-- > - | 2 | two
-- > + | 3 | three
EXPORT TABLE cs_io TRANSACTION BETWEEN 0 AND 999999999;
-- rows
-- > TRUE | 1 | 1 | uno
-- > FALSE | 2 | NULL | NULL
-- > TRUE | 3 | 3 | three
SELECT id FROM cs_io FOR SNAPSHOT OF 1 AFTER 999999999 START AT 0;
-- rows
SELECT id FROM cs_io WHERE id > 1 FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- error 19067
