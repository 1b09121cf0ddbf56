-- Columns of stored object and VARRAY types: created, filled with
-- constructors, read by attribute and element, updated, NULL, kept across a
-- restart; the types they use cannot be dropped or replaced meanwhile.
CREATE TYPE tc_addr AS OBJECT (street VARCHAR(40), num INTEGER);
CREATE TYPE tc_pt AS OBJECT (x INTEGER, y INTEGER);
CREATE TYPE tc_seg AS OBJECT (name VARCHAR(20), p tc_pt, q tc_pt);
CREATE TYPE tc_nums AS VARRAY(4) OF INTEGER;
CREATE TYPE tc_pts AS VARRAY(3) OF tc_pt;
CREATE TABLE tc_t (id INTEGER, a tc_addr, v tc_nums);
SELECT COL_NAME, TYPE_NAME FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'TC_T') ORDER BY COL_NO;
-- rows
-- > ID | INTEGER
-- > A | SYSDBA.TC_ADDR
-- > V | SYSDBA.TC_NUMS
INSERT INTO tc_t VALUES (1, tc_addr('Main', 2), tc_nums(10, 20, 30));
-- count 1
INSERT INTO tc_t VALUES (2, NULL, NULL);
-- count 1
-- An object whose attributes are all NULL is not a NULL object.
INSERT INTO tc_t VALUES (3, tc_addr(NULL, NULL), tc_nums());
-- count 1
SELECT id, t.a.street, t.a.num, t.v(1), t.v(3), t.v(4) FROM tc_t t ORDER BY id;
-- rows
-- > 1 | Main | 2 | 10 | 30 | NULL
-- > 2 | NULL | NULL | NULL | NULL | NULL
-- > 3 | NULL | NULL | NULL | NULL | NULL
SELECT id FROM tc_t WHERE a IS NULL;
-- rows
-- > 2
SELECT id FROM tc_t t WHERE t.a.num = 2 AND a.street = 'Main';
-- rows
-- > 1
-- Values longer than a cell's inline bytes, and an update to NULL.
UPDATE tc_t SET a = tc_addr('A street with a rather long name', 77) WHERE id = 2;
-- count 1
UPDATE tc_t SET a = NULL, v = tc_nums(5) WHERE id = 1;
-- count 1
SELECT id, t.a.street, t.a.num, t.v(1) FROM tc_t t ORDER BY id;
-- rows
-- > 1 | NULL | NULL | 5
-- > 2 | A street with a rather long name | 77 | NULL
-- > 3 | NULL | NULL | NULL
-- Objects inside objects and inside a VARRAY.
CREATE TABLE tc_s (id INTEGER, s tc_seg, ps tc_pts);
INSERT INTO tc_s VALUES (1, tc_seg('a', tc_pt(1, 2), tc_pt(3, 4)), tc_pts(tc_pt(5, 6), NULL, tc_pt(7, 8)));
-- count 1
INSERT INTO tc_s VALUES (2, tc_seg('b', NULL, tc_pt(5, 6)), NULL);
-- count 1
SELECT id, x.s.name, x.s.p.x, x.s.p.y, x.s.q.y, x.ps(1).y, x.ps(2).x, x.ps(3).x FROM tc_s x ORDER BY id;
-- rows
-- > 1 | a | 1 | 2 | 4 | 6 | NULL | 7
-- > 2 | b | NULL | NULL | 6 | NULL | NULL | NULL
-- Procedural code reads a stored value into a variable, changes it and
-- writes it back; a VARRAY keeps its type's limit.
CREATE TABLE tc_out (s VARCHAR(100));
DECLARE
  w tc_nums;
  x tc_addr;
BEGIN
  SELECT v, a INTO w, x FROM tc_t WHERE id = 2;
  SELECT v INTO w FROM tc_t WHERE id = 1;
  w.EXTEND;
  w(2) := 6;
  x.num := x.num + 1;
  INSERT INTO tc_out VALUES (w.LIMIT || '/' || w.COUNT || '/' || x.street);
  UPDATE tc_t SET v = w, a = x WHERE id = 3;
END;
/
SELECT s FROM tc_out;
-- rows
-- > 4/2/A street with a rather long name
SELECT t.a.num, t.v(2) FROM tc_t t WHERE id = 3;
-- rows
-- > 78 | 6
-- A cursor FOR loop, an explicit cursor and SELECT INTO a record read the
-- stored values as objects too; the loop's record also as a whole value.
DELETE FROM tc_out;
DECLARE
  CURSOR c IS SELECT id, a, v FROM tc_t ORDER BY id;
  r c%ROWTYPE;
  TYPE idaddr IS RECORD (id INTEGER, a tc_addr);
  x idaddr;
BEGIN
  FOR q IN (SELECT id, a FROM tc_t WHERE id IN (2, 3) ORDER BY id) LOOP
    INSERT INTO tc_out VALUES ('for ' || q.id || ' ' || q.a.street || ' ' || q.a.num);
  END LOOP;
  FOR q IN (SELECT v FROM tc_t WHERE id = 3) LOOP
    INSERT INTO tc_out VALUES ('varray ' || q.v.COUNT || ' ' || q.v(2) || ' ' || q.v.LAST);
  END LOOP;
  FOR q IN (SELECT id, a FROM tc_t WHERE id = 2) LOOP
    x := q;
    INSERT INTO tc_out VALUES ('copy ' || x.id || ' ' || x.a.num);
  END LOOP;
  SELECT id, a INTO x FROM tc_t WHERE id = 3;
  INSERT INTO tc_out VALUES ('into ' || x.id || ' ' || x.a.num);
  OPEN c;
  FETCH c INTO r;
  FETCH c INTO r;
  INSERT INTO tc_out VALUES ('fetch ' || r.id || ' ' || r.a.num);
  CLOSE c;
END;
/
SELECT s FROM tc_out ORDER BY s;
-- rows
-- > copy 2 77
-- > fetch 2 77
-- > for 2 A street with a rather long name 77
-- > for 3 A street with a rather long name 78
-- > into 3 78
-- > varray 2 6 2
-- Objects inside a stored object read and change in procedural code: by
-- attribute, a whole attribute replaced, and written back.
DELETE FROM tc_out;
DECLARE
  g tc_seg;
  w tc_pts;
BEGIN
  SELECT s, ps INTO g, w FROM tc_s WHERE id = 1;
  INSERT INTO tc_out VALUES ('read ' || g.p.x || ' ' || g.q.y || ' ' || w(3).y);
  g.p.x := g.p.x + 10;
  g.q := tc_pt(30, 40);
  w(1).y := 60;
  INSERT INTO tc_out VALUES ('set ' || g.p.x || ' ' || g.q.y || ' ' || w(1).y);
  UPDATE tc_s SET s = g, ps = w WHERE id = 1;
  FOR r IN (SELECT s FROM tc_s WHERE id = 1) LOOP
    INSERT INTO tc_out VALUES ('loop ' || r.s.p.x || ' ' || r.s.q.x);
  END LOOP;
END;
/
SELECT s FROM tc_out ORDER BY s;
-- rows
-- > loop 11 30
-- > read 1 4 8
-- > set 11 40 60
SELECT x.s.p.x, x.s.q.y, x.ps(1).y FROM tc_s x WHERE id = 1;
-- rows
-- > 11 | 40 | 60
-- Through a view and a subquery as on the table, an element's index from
-- another column.
CREATE VIEW tc_v AS SELECT id, a, v FROM tc_t;
SELECT w.id, w.a.num, w.v(1) FROM tc_v w WHERE w.a.street LIKE 'A%' ORDER BY w.id;
-- rows
-- > 2 | 77 | NULL
-- > 3 | 78 | 5
SELECT q.n FROM (SELECT t.a.num n FROM tc_t t) q WHERE q.n > 77;
-- rows
-- > 78
SELECT x.ps(x.id).y, x.s.p.y FROM (SELECT id, s, ps FROM tc_s) x WHERE id = 1;
-- rows
-- > 60 | 2
DROP VIEW tc_v;
-- Elements of a VARRAY attribute of an object column, in the select list,
-- WHERE, through a subquery and from a constructed value; an attribute
-- that is no VARRAY takes no index.
CREATE TYPE tc_box AS OBJECT (name VARCHAR(10), v tc_nums, ps tc_pts);
CREATE TABLE tc_b (id INTEGER, b tc_box);
INSERT INTO tc_b VALUES (1, tc_box('a', tc_nums(10, 20, 30), tc_pts(tc_pt(1, 2))));
-- count 1
INSERT INTO tc_b VALUES (2, tc_box('b', NULL, NULL));
-- count 1
INSERT INTO tc_b VALUES (3, NULL);
-- count 1
SELECT id, t.b.name, t.b.v(1), t.b.v(3), t.b.v(4), t.b.v(t.id), t.b.ps(1).y FROM tc_b t ORDER BY id;
-- rows
-- > 1 | a | 10 | 30 | NULL | 10 | 2
-- > 2 | b | NULL | NULL | NULL | NULL | NULL
-- > 3 | NULL | NULL | NULL | NULL | NULL | NULL
SELECT id FROM tc_b t WHERE t.b.v(2) = 20 AND t.b.ps(1).x = 1;
-- rows
-- > 1
SELECT x.b.v(2) FROM (SELECT id, b FROM tc_b) x WHERE x.id = 1;
-- rows
-- > 20
SELECT tc_box('c', tc_nums(7, 8), NULL).v(2) FROM DUAL;
-- rows
-- > 8
SELECT t.b.name(1) FROM tc_b t;
-- error 17046
SELECT t.b.v(1, 2) FROM tc_b t;
-- error 17046
DROP TABLE tc_b;
DROP TYPE tc_box;
UPDATE tc_t SET a = tc_addr(NULL, NULL), v = tc_nums() WHERE id = 3;
-- count 1
-- A member function of a stored value gets it as SELF.
CREATE TYPE tc_sum AS OBJECT (a INTEGER, b INTEGER, MEMBER FUNCTION total RETURN INTEGER);
CREATE TYPE BODY tc_sum AS
  MEMBER FUNCTION total RETURN INTEGER IS
  BEGIN
    RETURN a + b;
  END;
END;
/
CREATE TABLE tc_m (id INTEGER, m tc_sum);
INSERT INTO tc_m VALUES (1, tc_sum(2, 3));
-- count 1
SELECT t.m.total(), t.m.b FROM tc_m t;
-- rows
-- > 5 | 3
DROP TABLE tc_m;
DROP TYPE tc_sum;
-- A constructor as a column default.
CREATE TABLE tc_d (id INTEGER, a tc_addr DEFAULT tc_addr('home', 1));
INSERT INTO tc_d (id) VALUES (1);
-- count 1
SELECT t.a.street FROM tc_d t;
-- rows
-- > home
-- A trigger sets an object column of the new row.
CREATE TABLE tc_tr (id INTEGER, p tc_pt);
CREATE TRIGGER tc_tr_b BEFORE INSERT ON tc_tr FOR EACH ROW BEGIN :NEW.p := tc_pt(:NEW.id, 5); END;
INSERT INTO tc_tr (id) VALUES (3);
-- count 1
SELECT id, t.p.x, t.p.y FROM tc_tr t;
-- rows
-- > 3 | 3 | 5
DROP TABLE tc_tr;
-- Mistakes: another type, a scalar, wrong attribute counts, a VARRAY over
-- its limit, an unknown attribute, a nested table column.
INSERT INTO tc_s VALUES (3, tc_pt(1, 2), NULL);
-- error 19230
INSERT INTO tc_t VALUES (4, 5, NULL);
-- error 19230
INSERT INTO tc_t VALUES (4, tc_addr('x'), NULL);
-- error 10019
INSERT INTO tc_t VALUES (4, tc_addr('x', 1, 2), NULL);
-- error 10019
INSERT INTO tc_t VALUES (4, NULL, tc_nums(1, 2, 3, 4, 5));
-- error 10019
SELECT t.a.nosuch FROM tc_t t;
-- error 17046
CREATE TYPE tc_tab AS TABLE OF INTEGER;
CREATE TABLE tc_bad (id INTEGER, n tc_tab);
-- error 5276
-- The whole value has no wire form.
SELECT a FROM tc_t;
-- error 5274
SELECT id, v FROM tc_t;
-- error 5274
-- A type a table uses is neither dropped nor replaced, nor are the types
-- its attributes use.
DROP TYPE tc_addr;
-- error 17025
DROP TYPE tc_pt;
-- error 17025
CREATE OR REPLACE TYPE tc_addr AS OBJECT (x INTEGER);
-- error 17025
-- Added columns count too.
ALTER TABLE tc_t ADD w tc_pts;
UPDATE tc_t SET w = tc_pts(tc_pt(9, 9)) WHERE id = 3;
-- count 1
-- restart
-- The first use of the types after the start is a block's.
DELETE FROM tc_out;
DECLARE w tc_pts; g tc_seg; BEGIN SELECT s, ps INTO g, w FROM tc_s WHERE id = 1; INSERT INTO tc_out VALUES (g.p.x || ' ' || w(3).x); END;
SELECT s FROM tc_out;
-- rows
-- > 11 7
SELECT t.a.street FROM tc_d t;
-- rows
-- > home
SELECT id, t.a.street, t.a.num, t.v(1), t.w(1).x FROM tc_t t ORDER BY id;
-- rows
-- > 1 | NULL | NULL | 5 | NULL
-- > 2 | A street with a rather long name | 77 | NULL | NULL
-- > 3 | NULL | NULL | NULL | 9
SELECT x.s.q.x, x.ps(3).y FROM tc_s x WHERE id = 1;
-- rows
-- > 30 | 8
-- Dropping a column or the table frees its types.
DROP TABLE tc_d;
ALTER TABLE tc_t DROP COLUMN a;
DROP TYPE tc_addr;
SELECT id, t.v(1) FROM tc_t t WHERE id = 1;
-- rows
-- > 1 | 5
DROP TABLE tc_s;
DROP TYPE tc_seg;
DROP TABLE tc_t;
DROP TYPE tc_pts;
DROP TYPE tc_pt;
DROP TYPE tc_nums;
SELECT COUNT(*) FROM SYS_TYPES WHERE TYPE_NAME LIKE 'TC_%';
-- rows
-- > 1
