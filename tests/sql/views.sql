-- CREATE VIEW: column names (the column list, a selected column's name,
-- "#COL<n>" for an expression), the errors of the name, the query and the
-- column list, OR REPLACE, FORCE, and reading and changing rows through a
-- created view. Answers agree with PostgreSQL 15 where both name things the
-- same way.
-- requires: create drop select insert update view
CREATE TABLE vw_t (a INT, b INT);
INSERT INTO vw_t VALUES (1, 10);
INSERT INTO vw_t VALUES (2, 20);
CREATE VIEW vw_v AS SELECT a, b + 1 FROM vw_t;
SELECT a, "#COL2" FROM vw_v ORDER BY a;
-- rows
-- > 1 | 11
-- > 2 | 21
SELECT COL_NAME, COL_NO FROM SYS_VIEW_COLUMNS WHERE VIEW_ID = (SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VW_V') ORDER BY COL_NO;
-- rows
-- > A | 0
-- > #COL2 | 1
-- A shorter column list names the first columns; the rest keep their own.
CREATE VIEW vw_short (x) AS SELECT a, b, a * b FROM vw_t;
SELECT x, b, "#COL3" FROM vw_short ORDER BY x;
-- rows
-- > 1 | 10 | 10
-- > 2 | 20 | 40
-- Errors by code: too many names, a repeated name, no FROM, a name taken
-- by a table or view, a bad name, an unknown schema, a missing table.
CREATE VIEW vw_long (x, y, z) AS SELECT a, b FROM vw_t;
-- error 5211
CREATE VIEW vw_dup (x, x) AS SELECT a, b FROM vw_t;
-- error 6011
CREATE VIEW vw_dup2 AS SELECT a, a FROM vw_t;
-- error 6011
CREATE VIEW vw_nofrom AS SELECT 1;
-- error 5180
CREATE VIEW vw_t AS SELECT a FROM vw_t;
-- error 9016
CREATE VIEW vw_v AS SELECT a FROM vw_t;
-- error 9016
CREATE VIEW a.b.c.d AS SELECT a FROM vw_t;
-- error 5043
CREATE VIEW nosuch.vw_x AS SELECT a FROM vw_t;
-- error 4002
CREATE VIEW vw_missing AS SELECT a FROM vw_no_such_table;
-- error 5021
SELECT COUNT(*) FROM SYS_VIEWS WHERE VIEW_NAME IN ('VW_LONG', 'VW_DUP', 'VW_DUP2', 'VW_NOFROM', 'VW_MISSING');
-- rows
-- > 0
-- A system table may be read by a view.
CREATE VIEW vw_sys AS SELECT VIEW_NAME FROM SYS_VIEWS WHERE VIEW_NAME = 'VW_V';
SELECT * FROM vw_sys;
-- rows
-- > VW_V
-- OR REPLACE keeps the id and takes the new query.
CREATE TABLE vw_ids (id INT);
INSERT INTO vw_ids SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VW_V';
CREATE OR REPLACE VIEW vw_v AS SELECT b FROM vw_t WHERE a = 2;
SELECT * FROM vw_v;
-- rows
-- > 20
SELECT COUNT(*) FROM SYS_VIEWS WHERE VIEW_NAME = 'VW_V' AND VIEW_ID = (SELECT id FROM vw_ids);
-- rows
-- > 1
-- FORCE over a missing table: an invalid view without columns; reading it
-- fails as invalid.
CREATE FORCE VIEW vw_force AS SELECT a FROM vw_later;
SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'VW_FORCE';
-- rows
-- > FALSE
SELECT COUNT(*) FROM SYS_VIEW_COLUMNS WHERE VIEW_ID = (SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VW_FORCE');
-- rows
-- > 0
SELECT * FROM vw_force;
-- error 6013
-- Rows change through a created view as through the table.
CREATE VIEW vw_upd AS SELECT a, b FROM vw_t;
INSERT INTO vw_upd VALUES (3, 30);
-- count 1
UPDATE vw_upd SET b = 31 WHERE a = 3;
-- count 1
SELECT a, b FROM vw_t WHERE a = 3;
-- rows
-- > 3 | 31
CREATE VIEW vw_ro AS SELECT a, b FROM vw_t WITH READ ONLY;
INSERT INTO vw_ro VALUES (4, 40);
-- error 6008
-- Dependency rows: a view depends on each table and view it reads, through
-- joins, set operations and FROM subqueries.
CREATE TABLE vd_t (a INT, b INT);
CREATE TABLE vd_u (a INT, c INT);
CREATE TABLE vd_x (a INT);
INSERT INTO vd_t VALUES (1, 2);
INSERT INTO vd_u VALUES (5, 6);
CREATE VIEW vd_v AS SELECT a, b FROM vd_t;
CREATE VIEW vd_w AS SELECT a FROM vd_v UNION SELECT a FROM (SELECT a FROM vd_u) s;
CREATE VIEW vd_j AS SELECT vd_t.a, vd_x.a AS xa FROM vd_t, vd_x WHERE vd_t.a = vd_x.a;
SELECT o2.OBJ_NAME, o1.OBJ_NAME, d.OBJ_TYPE1, d.OBJ_TYPE2 FROM SYS_DEPENDS d, SYS_OBJECTS o1, SYS_OBJECTS o2 WHERE o1.DB_ID = d.DB_ID AND o1.OBJ_ID = d.OBJ_ID1 AND o2.DB_ID = d.DB_ID AND o2.OBJ_ID = d.OBJ_ID2 AND o2.OBJ_NAME LIKE 'VD%' ORDER BY 1, 2;
-- rows
-- > VD_J | VD_T | 5 | 9
-- > VD_J | VD_X | 5 | 9
-- > VD_V | VD_T | 5 | 9
-- > VD_W | VD_U | 5 | 9
-- > VD_W | VD_V | 9 | 9
-- What a dependant refuses or allows, by statement.
DROP TABLE vd_t;
-- error 5025
ALTER TABLE vd_t DROP COLUMN b;
-- error 5025
ALTER TABLE vd_t RENAME TO vd_t2;
-- error 5025
ALTER TABLE vd_t ADD d INT;
DROP VIEW vd_v;
-- error 6006
DROP TABLE vd_x;
-- error 5025
SELECT a FROM vd_w ORDER BY a;
-- rows
-- > 1
-- > 5
-- OR REPLACE of a view marks the views over it invalid (their rows go);
-- RECOMPILE makes them valid and writes their rows again.
CREATE OR REPLACE VIEW vd_v AS SELECT a, b FROM vd_t WHERE a > 0;
SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'VD_W';
-- rows
-- > FALSE
SELECT a FROM vd_w;
-- error 6013
SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_ID2 = (SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VD_W');
-- rows
-- > 0
SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_ID2 = (SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VD_V');
-- rows
-- > 1
ALTER VIEW vd_w RECOMPILE;
SELECT a FROM vd_w ORDER BY a;
-- rows
-- > 1
-- > 5
SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_ID2 = (SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VD_W');
-- rows
-- > 2
-- CASCADE drops the table and leaves the view invalid without rows.
DROP TABLE vd_x CASCADE;
SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'VD_J';
-- rows
-- > FALSE
SELECT * FROM vd_j;
-- error 6013
SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_ID2 = (SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = 'VD_J');
-- rows
-- > 0
ALTER VIEW vd_j RECOMPILE;
-- error 5021
CREATE TABLE vd_x (a INT);
ALTER VIEW vd_j RECOMPILE;
SELECT COUNT(*) FROM vd_j;
-- rows
-- > 0
-- The rows outlive a restart; dropping the dependants frees the table.
-- restart
DROP TABLE vd_u;
-- error 5025
DROP VIEW vd_w;
DROP VIEW vd_v;
DROP VIEW vd_j;
DROP TABLE vd_t;
DROP TABLE vd_u;
SELECT COUNT(*) FROM SYS_DEPENDS d, SYS_OBJECTS o WHERE o.DB_ID = d.DB_ID AND o.OBJ_ID = d.OBJ_ID1 AND o.OBJ_NAME LIKE 'VD%';
-- rows
-- > 0
-- A view outlives a restart and is dropped.
-- restart
SELECT x FROM vw_short ORDER BY x;
-- rows
-- > 1
-- > 2
-- > 3
DROP VIEW vw_short;
SELECT * FROM vw_short;
-- error 5021
-- A view replaced by one that reads itself is refused (the old text
-- stays); made so by FORCE, it is refused when read, not expanded without
-- end; replacing it again mends it.
CREATE VIEW vw_self AS SELECT 1 AS x FROM DUAL;
CREATE OR REPLACE VIEW vw_self AS SELECT x FROM vw_self;
-- error 6013
SELECT x FROM vw_self;
-- rows
-- > 1
CREATE OR REPLACE FORCE VIEW vw_self AS SELECT x FROM vw_self WHERE x > 0;
SELECT x FROM vw_self;
-- error 6013
SELECT 1 FROM DUAL WHERE EXISTS (SELECT x FROM vw_self);
-- error 6013
CREATE OR REPLACE VIEW vw_self AS SELECT 2 AS x FROM DUAL;
SELECT x FROM vw_self;
-- rows
-- > 2
DROP VIEW vw_self;
