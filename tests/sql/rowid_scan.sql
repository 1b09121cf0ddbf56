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
-- Members of a JOIN: each member's own ROWID, through nested joins and
-- USING, NULL on an outer join's missing side; a join's own alias or an
-- unknown name has none.
CREATE TABLE rj (a INT, w VARCHAR(5));
INSERT INTO rj VALUES (1, 'x'), (4, 'y');
-- count 2
SELECT x.a, CASE WHEN x.ROWID = p.ROWID AND y.ROWID = q.ROWID THEN 'same' ELSE 'other' END
  FROM rs x JOIN rj y ON x.a = y.a, rs p, rj q WHERE p.a = x.a AND q.a = y.a;
-- rows
-- > 1 | same
SELECT x.a, y.a, NVL2(x.ROWID, 'x', '-'), NVL2(y.ROWID, 'y', '-') FROM rs x FULL JOIN rj y ON x.a = y.a ORDER BY x.a, y.a;
-- rows
-- > 1 | 1 | x | y
-- > 2 | NULL | x | -
-- > 3 | NULL | x | -
-- > NULL | 4 | - | y
SELECT COUNT(*) FROM rs x JOIN rj y ON x.a = y.a JOIN rs z ON z.a = y.a WHERE x.ROWID = z.ROWID AND rj.ROWID IS NULL;
-- error 10049
SELECT COUNT(*) FROM rs x JOIN rj y ON x.a = y.a JOIN rs z ON z.a = y.a WHERE x.ROWID = z.ROWID AND y.ROWID IS NOT NULL;
-- rows
-- > 1
SELECT NVL2(rs.ROWID, 'rs', '-'), NVL2(rj.ROWID, 'rj', '-') FROM rs JOIN rj USING (a);
-- rows
-- > rs | rj
SELECT COUNT(DISTINCT y.ROWID) FROM rs x CROSS JOIN rj y GROUP BY x.ROWID;
-- rows
-- > 2
-- > 2
-- > 2
SELECT j.ROWID FROM (rs x JOIN rj y ON x.a = y.a) j;
-- error 10049
DELETE FROM rj WHERE ROWID IN (SELECT y.ROWID FROM rs x JOIN rj y ON x.a = y.a);
-- count 1
SELECT a FROM rj;
-- rows
-- > 4
