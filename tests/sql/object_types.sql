-- Stored types: VARRAY, nested-table and object types in SYS_TYPES, used
-- in procedural declarations and constructors, replaced under the same id,
-- kept across a restart and dropped; the errors of CREATE TYPE and TYPE
-- BODY.
CREATE TYPE ty_nums AS VARRAY(10) OF INTEGER;
SELECT UDT_TYPE, MEMBER_NUM, MEMBER_DT, LANGUAGE, VALID, CASE WHEN SPEC IS NULL THEN 'none' ELSE 'spec' END FROM SYS_TYPES WHERE TYPE_NAME = 'TY_NUMS';
-- rows
-- > 1004 | 10 | INTEGER | PL/SQL | TRUE | none
CREATE TYPE ty_names AS TABLE OF VARCHAR(20);
CREATE TYPE ty_point AS OBJECT (x INTEGER, y INTEGER);
CREATE TYPE ty_points AS VARRAY(3) OF ty_point;
SELECT TYPE_NAME, UDT_TYPE, SUPER_ID, MEMBER_SCALE, CASE WHEN SPEC IS NULL THEN 'none' ELSE 'spec' END FROM SYS_TYPES WHERE TYPE_NAME IN ('TY_NAMES', 'TY_POINT') ORDER BY TYPE_NAME;
-- rows
-- > TY_NAMES | 1005 | 0 | 20 | none
-- > TY_POINT | 1001 | 0 | -1 | spec
SELECT MEMBER_DT FROM SYS_TYPES WHERE TYPE_NAME = 'TY_POINTS';
-- rows
-- > SYSDBA.TY_POINT
-- An existing name without OR REPLACE, also of another kind of object.
CREATE TYPE ty_nums AS VARRAY(5) OF INTEGER;
-- error 9016
CREATE TABLE ty_out (k INTEGER, v VARCHAR(100));
CREATE TYPE ty_out AS TABLE OF INTEGER;
-- error 9016
-- An element type that does not resolve, for both collection kinds.
CREATE TYPE ty_bad AS VARRAY(3) OF no_such_type;
-- error 9019
CREATE TYPE ty_bad AS TABLE OF no_such_type;
-- error 9019
CREATE TYPE ty_bad AS OBJECT (a INTEGER, b no_such_type);
-- error 17002
SELECT COUNT(*) FROM SYS_TYPES WHERE TYPE_NAME = 'TY_BAD';
-- rows
-- > 0
-- Declarations, constructors, members and methods of the stored types.
DECLARE
  v ty_nums := ty_nums(1, 2, 3);
  p ty_point := ty_point(3, 4);
  n ty_names := ty_names('a', 'b');
  ps ty_points := ty_points();
BEGIN
  v.EXTEND;
  v(4) := 10;
  n.EXTEND;
  n(3) := 'c';
  p.y := p.y + 1;
  ps.EXTEND;
  ps(1) := p;
  INSERT INTO ty_out VALUES (1, v.COUNT || ',' || v(4) || ',' || v.LIMIT);
  INSERT INTO ty_out VALUES (2, p.x * p.y);
  INSERT INTO ty_out VALUES (3, n(1) || n(2) || n(3));
  INSERT INTO ty_out VALUES (4, ps(1).x || ',' || ps(1).y);
END;
/
SELECT k, v FROM ty_out ORDER BY k;
-- rows
-- > 1 | 4,10,10
-- > 2 | 15
-- > 3 | abc
-- > 4 | 3,5
-- Past the VARRAY's limit.
DECLARE
  v ty_nums := ty_nums();
BEGIN
  v.EXTEND(11);
END;
/
-- error 19193
-- A stored routine names a stored type.
CREATE OR REPLACE FUNCTION ty_sum(v IN ty_nums) RETURN INTEGER AS
  s INTEGER := 0;
BEGIN
  FOR i IN 1 .. v.COUNT LOOP s := s + v(i); END LOOP;
  RETURN s;
END;
/
DELETE FROM ty_out;
DECLARE
  v ty_nums := ty_nums(4, 5, 6);
  s INTEGER;
BEGIN
  s := ty_sum(v);
  INSERT INTO ty_out VALUES (5, s);
END;
/
SELECT v FROM ty_out;
-- rows
-- > 15
-- OR REPLACE keeps the id and takes the new attributes.
CREATE TABLE ty_ids (id INTEGER);
INSERT INTO ty_ids SELECT TYPE_ID FROM SYS_TYPES WHERE TYPE_NAME = 'TY_POINT';
-- count 1
CREATE OR REPLACE TYPE ty_point AS OBJECT (x INTEGER, y INTEGER, label VARCHAR(10));
SELECT COUNT(*) FROM SYS_TYPES t, ty_ids i WHERE t.TYPE_ID = i.id AND t.TYPE_NAME = 'TY_POINT';
-- rows
-- > 1
DELETE FROM ty_out;
DECLARE
  p ty_point := ty_point(1, 2, 'one-two');
BEGIN
  INSERT INTO ty_out VALUES (6, p.label || ':' || (p.x + p.y));
END;
/
SELECT v FROM ty_out;
-- rows
-- > one-two:3
-- The old constructor no longer fits.
DECLARE
  p ty_point := ty_point(1, 2);
BEGIN
  NULL;
END;
/
-- error 19212
-- A body for a type that is not an object type, or no type at all.
CREATE TYPE BODY ty_nums AS
  MEMBER FUNCTION f RETURN INTEGER AS BEGIN RETURN 1; END;
END;
/
-- error 17033
CREATE TYPE BODY ty_nothing AS
  MEMBER FUNCTION f RETURN INTEGER AS BEGIN RETURN 1; END;
END;
/
-- error 17033
-- Member routines: MEMBER functions and procedures see SELF (its
-- attributes also by bare name), STATIC ones are called through the type.
CREATE TYPE ty_vec AS OBJECT (x INTEGER, y INTEGER,
  MEMBER FUNCTION total RETURN INTEGER,
  MEMBER FUNCTION scaled(k INTEGER) RETURN ty_vec,
  MEMBER PROCEDURE shift(d INTEGER),
  STATIC FUNCTION origin RETURN ty_vec);
SELECT CASE WHEN BODY IS NULL THEN 'none' ELSE 'body' END FROM SYS_TYPES WHERE TYPE_NAME = 'TY_VEC';
-- rows
-- > none
-- A body that does not compile, or defines a routine the type does not
-- declare, stores nothing.
CREATE TYPE BODY ty_vec AS
  MEMBER FUNCTION total RETURN INTEGER AS BEGIN RETURN no_such_name; END;
END;
/
-- error 19212
CREATE TYPE BODY ty_vec AS
  MEMBER FUNCTION other RETURN INTEGER AS BEGIN RETURN 1; END;
END;
/
-- error 19212
SELECT CASE WHEN BODY IS NULL THEN 'none' ELSE 'body' END FROM SYS_TYPES WHERE TYPE_NAME = 'TY_VEC';
-- rows
-- > none
CREATE TYPE BODY ty_vec AS
  MEMBER FUNCTION total RETURN INTEGER AS BEGIN RETURN x + SELF.y; END;
  MEMBER FUNCTION scaled(k INTEGER) RETURN ty_vec AS BEGIN RETURN ty_vec(x * k, y * k); END;
  MEMBER PROCEDURE shift(d INTEGER) AS BEGIN x := x + d; SELF.y := SELF.y + d; END;
  STATIC FUNCTION origin RETURN ty_vec AS BEGIN RETURN ty_vec(0, 0); END;
END;
/
DELETE FROM ty_out;
DECLARE
  p ty_vec := ty_vec(3, 4);
  q ty_vec;
BEGIN
  INSERT INTO ty_out VALUES (1, p.total());
  q := p.scaled(10);
  INSERT INTO ty_out VALUES (2, q.x || ',' || q.y || ',' || q.total);
  p.shift(5);
  INSERT INTO ty_out VALUES (3, p.x || ',' || p.y);
  q := ty_vec.origin();
  INSERT INTO ty_out VALUES (4, q.total() || ',' || p.scaled(2).total());
END;
/
SELECT k, v FROM ty_out ORDER BY k;
-- rows
-- > 1 | 7
-- > 2 | 30,40,70
-- > 3 | 8,9
-- > 4 | 0,34
-- From SQL: constructors, attributes, member and STATIC functions.
SELECT ty_vec(1, 2).x, ty_vec(1, 2).total(), ty_vec(3, 4).scaled(2).y, ty_vec.origin().total() FROM DUAL;
-- rows
-- > 1 | 3 | 8 | 0
SELECT COUNT(*) FROM DUAL WHERE ty_vec(2, 3).total() = 5;
-- rows
-- > 1
DELETE FROM ty_out;
DECLARE
  n INTEGER;
BEGIN
  SELECT ty_vec(1, 1).scaled(3).total() INTO n FROM DUAL;
  INSERT INTO ty_out VALUES (9, n);
END;
/
SELECT v FROM ty_out;
-- rows
-- > 6
-- Too few attributes, an unknown member, and an object as a result
-- column, which has no wire form.
SELECT ty_vec(1).x FROM DUAL;
-- error 10019
SELECT ty_vec(1, 2).nosuch FROM DUAL;
-- error 17046
SELECT ty_vec(1, 2) FROM DUAL;
-- error 5274
-- Using a type from SQL takes the EXECUTE right on it; changing its body
-- the ALTER right.
CREATE USER ty_user IDENTIFIED BY 'Ty_user_pw1';
SET SESSION_USER TO ty_user;
SELECT SYSDBA.ty_vec(1, 2).total() FROM DUAL;
-- error 18012
SELECT SYSDBA.ty_vec.origin().x FROM DUAL;
-- error 18012
CREATE OR REPLACE TYPE BODY SYSDBA.ty_vec AS
  MEMBER FUNCTION total RETURN INTEGER AS BEGIN RETURN 0; END;
  MEMBER FUNCTION scaled(k INTEGER) RETURN ty_vec AS BEGIN RETURN SELF; END;
  MEMBER PROCEDURE shift(d INTEGER) AS BEGIN NULL; END;
  STATIC FUNCTION origin RETURN ty_vec AS BEGIN RETURN NULL; END;
END;
/
-- error 18012
SET SESSION_USER TO SYSDBA;
GRANT EXECUTE ON ty_vec TO ty_user;
SET SESSION_USER TO ty_user;
SELECT SYSDBA.ty_vec(1, 2).total() FROM DUAL;
-- rows
-- > 3
SET SESSION_USER TO SYSDBA;
DROP USER ty_user;
-- An IN OUT parameter of a stored nested-table type.
CREATE TYPE ty_ints AS TABLE OF INTEGER;
CREATE OR REPLACE PROCEDURE ty_add(v IN OUT ty_ints) AS BEGIN v.EXTEND; v(v.COUNT) := 99; END;
DELETE FROM ty_out;
DECLARE
  v ty_ints := ty_ints(1, 2);
BEGIN
  ty_add(v);
  INSERT INTO ty_out VALUES (5, v.COUNT || ',' || v(3));
END;
/
SELECT v FROM ty_out;
-- rows
-- > 3,99
-- Types live on across a restart.
-- restart
DELETE FROM ty_out;
DECLARE
  p ty_point := ty_point(7, 8, 'after');
  v ty_nums := ty_nums(9);
BEGIN
  INSERT INTO ty_out VALUES (7, p.label || (p.x + p.y + v(1)));
END;
/
SELECT v FROM ty_out;
-- rows
-- > after24
DELETE FROM ty_out;
DECLARE
  p ty_vec := ty_vec(1, 2);
BEGIN
  p.shift(1);
  INSERT INTO ty_out VALUES (8, p.total());
END;
/
SELECT v FROM ty_out;
-- rows
-- > 5
-- DROP TYPE removes the row; declarations of it fail afterwards.
DROP TYPE ty_names;
SELECT COUNT(*) FROM SYS_TYPES WHERE TYPE_NAME = 'TY_NAMES';
-- rows
-- > 0
DECLARE
  n ty_names;
BEGIN
  NULL;
END;
/
-- error 19212
DROP TYPE ty_names;
-- error 9017
-- Columns of stored types: tests/sql/type_columns.sql.
