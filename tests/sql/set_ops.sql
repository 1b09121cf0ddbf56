-- requires: create select
CREATE TABLE x (v INT);
CREATE TABLE y (v INT);
-- requires: insert
INSERT INTO x VALUES (1), (2), (2), (3);
INSERT INTO y VALUES (2), (3), (4);
-- requires: setop
SELECT v FROM x UNION SELECT v FROM y ORDER BY 1;
-- rows
-- > 1
-- > 2
-- > 3
-- > 4
SELECT v FROM x UNION ALL SELECT v FROM y;
-- rows unordered
-- > 1
-- > 2
-- > 2
-- > 3
-- > 2
-- > 3
-- > 4
SELECT v FROM x INTERSECT SELECT v FROM y ORDER BY 1;
-- rows
-- > 2
-- > 3
SELECT v FROM x EXCEPT SELECT v FROM y;
-- rows
-- > 1
