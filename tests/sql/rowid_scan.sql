-- requires: create select insert
-- Conditions naming rows by ROWID read those positions only; a text that
-- names no row of the table finds nothing, and file tables have no row
-- positions.
CREATE TABLE rs (a INT, b INT);
INSERT INTO rs VALUES (1, 10), (2, 20), (3, 30);
-- count 3
SELECT a FROM rs WHERE ROWID = 'not a rowid';
-- rows
SELECT a FROM rs WHERE ROWID IN ('', 'AAAAAAAAAAAAAAAAAAAAAA==', '////////////////////////') OR ROWID = '!';
-- rows
SELECT a FROM rs WHERE ROWID = 'AAAAAAAAAAAAAAAAAAAAAA==' AND b > 3;
-- rows
SELECT a FROM rs WHERE ROWID IN (SELECT ROWID FROM rs WHERE b > 10) ORDER BY a;
-- rows
-- > 2
-- > 3
UPDATE rs SET b = 0 WHERE ROWID = 'garbage';
-- count 0
SELECT COUNT(*) FROM SYS_ERROR_LOG WHERE ROWID = 'AAAAAAAAAAAAAAAAAAAAAA==';
-- error 5192
