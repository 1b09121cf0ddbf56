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
-- A qualified ROWID names the row of the table its qualifier names: the
-- alias, or the table's name when it has none.
SELECT t.a FROM rs t WHERE t.ROWID IN (SELECT ROWID FROM rs WHERE b >= 20) ORDER BY 1;
-- rows
-- > 2
-- > 3
EXPLAIN SELECT t.a FROM rs t WHERE t.ROWID = 'AAAAAAAAAAAAAAAAAAAAAA==';
-- rows
-- > 1   TidScan[(1 1) cost=2,result_num=1](table=RS)
SELECT rs.a FROM rs WHERE rs.ROWID = (SELECT ROWID FROM rs WHERE a = 3);
-- rows
-- > 3
SELECT COUNT(*), SUM(CASE WHEN x.a = y.a THEN 1 ELSE 0 END) FROM rs x, rs y WHERE x.ROWID = y.ROWID;
-- rows
-- > 3 | 3
SELECT CASE WHEN x.ROWID = y.ROWID THEN 'same' ELSE 'other' END FROM rs x, rs y WHERE x.a = 1 AND y.a = 2;
-- rows
-- > other
SELECT rs.a FROM rs x WHERE rs.ROWID = 'x';
-- error 10049
SELECT nosuch.ROWID FROM rs;
-- error 10049
-- An inner block reads the outer table's ROWID.
SELECT t.a FROM rs t WHERE EXISTS (SELECT 1 FROM rs u WHERE u.ROWID = t.ROWID AND u.b >= 20) ORDER BY 1;
-- rows
-- > 2
-- > 3
