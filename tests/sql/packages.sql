-- Packages: the package head and body stored in SYS_PACKAGES, member calls
-- from blocks and SQL, package variables that live for the session, and
-- what is refused: a body without a head, a second body, a body that does
-- not compile, private members, calls without the execute right.
CREATE PACKAGE pk_counter AS
  n INTEGER := 0;
  total INTEGER;
  PROCEDURE bump(by IN INTEGER DEFAULT 1);
  FUNCTION value_of RETURN INTEGER;
  FUNCTION twice(x IN INTEGER) RETURN INTEGER;
END;
/
SELECT LANGUAGE, VALID, ALL_OK, CASE WHEN BODY IS NULL THEN 'none' ELSE 'body' END FROM SYS_PACKAGES WHERE PACK_NAME = 'PK_COUNTER';
-- rows
-- > PL/SQL | TRUE | FALSE | none
-- A member cannot run before the body exists: the block compiles against
-- the package head and fails when it runs.
BEGIN pk_counter.bump; END;
-- error 10093
CREATE PACKAGE BODY pk_nohead AS
  PROCEDURE p AS BEGIN NULL; END;
END;
/
-- error 8006
CREATE PACKAGE BODY pk_counter AS
  calls INTEGER := 0;
  PROCEDURE note AS BEGIN calls := calls + 1; END;
  PROCEDURE bump(by IN INTEGER DEFAULT 1) AS
  BEGIN
    note;
    n := n + by;
  END;
  FUNCTION value_of RETURN INTEGER AS BEGIN RETURN n; END;
  FUNCTION twice(x IN INTEGER) RETURN INTEGER AS BEGIN RETURN 2 * x; END;
BEGIN
  total := 100;
END;
/
SELECT ALL_OK, CASE WHEN BODY IS NULL THEN 'none' ELSE 'body' END FROM SYS_PACKAGES WHERE PACK_NAME = 'PK_COUNTER';
-- rows
-- > TRUE | body
-- A second body without OR REPLACE.
CREATE PACKAGE BODY pk_counter AS
  PROCEDURE bump(by IN INTEGER DEFAULT 1) AS BEGIN NULL; END;
  FUNCTION value_of RETURN INTEGER AS BEGIN RETURN 0; END;
  FUNCTION twice(x IN INTEGER) RETURN INTEGER AS BEGIN RETURN 0; END;
END;
/
-- error 9029
-- The variable keeps its value across requests of the session.
BEGIN pk_counter.bump; pk_counter.bump(5); END;
SELECT pk_counter.value_of(), pk_counter.twice(21) FROM DUAL;
-- rows
-- > 6 | 42
BEGIN pk_counter.bump(4); END;
CREATE TABLE pk_out (k INTEGER, v INTEGER);
BEGIN
  INSERT INTO pk_out VALUES (1, pk_counter.n);
  INSERT INTO pk_out VALUES (2, pk_counter.total);
  pk_counter.n := pk_counter.n + 100;
  INSERT INTO pk_out VALUES (3, pk_counter.value_of);
END;
/
SELECT k, v FROM pk_out ORDER BY k;
-- rows
-- > 1 | 10
-- > 2 | 100
-- > 3 | 110
-- Another session starts with its own instance.
-- session 2
SELECT pk_counter.value_of() FROM DUAL;
-- rows
-- > 0
BEGIN pk_counter.bump(2); END;
SELECT pk_counter.value_of() FROM DUAL;
-- rows
-- > 2
-- session 1
SELECT pk_counter.value_of() FROM DUAL;
-- rows
-- > 110
-- A private member called from outside; a member that does not exist.
BEGIN pk_counter.note; END;
-- error 8016
BEGIN pk_counter.nosuch; END;
-- error 19212
SELECT pk_counter.nosuch() FROM DUAL;
-- error 8009
SELECT pk_counter.note() FROM DUAL;
-- error 8016
-- A body that does not compile is refused and the stored one stays; with
-- FORCE it is stored with ALL_OK false.
CREATE OR REPLACE PACKAGE BODY pk_counter AS
  PROCEDURE bump(by IN INTEGER DEFAULT 1) AS BEGIN nosuch := by; END;
  FUNCTION value_of RETURN INTEGER AS BEGIN RETURN n; END;
  FUNCTION twice(x IN INTEGER) RETURN INTEGER AS BEGIN RETURN 2 * x; END;
END;
/
-- error 8007
SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK_COUNTER';
-- rows
-- > TRUE
SELECT pk_counter.value_of() FROM DUAL;
-- rows
-- > 110
-- Replacing the body starts every session's instance anew.
CREATE OR REPLACE PACKAGE BODY pk_counter AS
  PROCEDURE bump(by IN INTEGER DEFAULT 1) AS BEGIN n := n + 10 * by; END;
  FUNCTION value_of RETURN INTEGER AS BEGIN RETURN n; END;
  FUNCTION twice(x IN INTEGER) RETURN INTEGER AS BEGIN RETURN 3 * x; END;
END;
/
SELECT pk_counter.value_of(), pk_counter.twice(1) FROM DUAL;
-- rows
-- > 0 | 3
-- session 2
SELECT pk_counter.value_of() FROM DUAL;
-- rows
-- > 0
-- session 1
CREATE OR REPLACE FORCE PACKAGE BODY pk_counter AS
  PROCEDURE bump(by IN INTEGER DEFAULT 1) AS BEGIN nosuch := by; END;
  FUNCTION value_of RETURN INTEGER AS BEGIN RETURN n; END;
  FUNCTION twice(x IN INTEGER) RETURN INTEGER AS BEGIN RETURN 2 * x; END;
END;
/
SELECT ALL_OK FROM SYS_PACKAGES WHERE PACK_NAME = 'PK_COUNTER';
-- rows
-- > FALSE
SELECT pk_counter.twice(4) FROM DUAL;
-- rows
-- > 8
-- CREATE OR REPLACE PACKAGE drops the body.
CREATE OR REPLACE PACKAGE pk_counter AS
  n INTEGER := 0;
  FUNCTION value_of RETURN INTEGER;
END;
/
SELECT ALL_OK, CASE WHEN BODY IS NULL THEN 'none' ELSE 'body' END FROM SYS_PACKAGES WHERE PACK_NAME = 'PK_COUNTER';
-- rows
-- > FALSE | none
CREATE PACKAGE pk_counter AS n INTEGER; END;
-- error 9016
-- The execute right: another user may not call a member until granted.
CREATE OR REPLACE PACKAGE BODY pk_counter AS
  FUNCTION value_of RETURN INTEGER AS BEGIN RETURN n + 1; END;
END;
/
CREATE USER pk_user IDENTIFIED BY 'Pk_user_pw1';
SET SESSION_USER TO pk_user;
SELECT SYSDBA.pk_counter.value_of() FROM DUAL;
-- error 18012
BEGIN SYSDBA.pk_counter.n := 1; END;
-- error 18012
SET SESSION_USER TO SYSDBA;
GRANT EXECUTE ON pk_counter TO pk_user;
SET SESSION_USER TO pk_user;
SELECT SYSDBA.pk_counter.value_of() FROM DUAL;
-- rows
-- > 1
SET SESSION_USER TO SYSDBA;
DROP USER pk_user;
DROP PACKAGE pk_counter;
SELECT COUNT(*) FROM SYS_PACKAGES WHERE PACK_NAME = 'PK_COUNTER';
-- rows
-- > 0
BEGIN pk_counter.n := 1; END;
-- error 19212
DROP TABLE pk_out;
-- A package head without a body: its variables start with their defaults.
CREATE PACKAGE pk_defaults AS
  a INTEGER := 7;
  b VARCHAR(10) := 'seven';
  c INTEGER;
END;
/
CREATE TABLE pk_seen (v VARCHAR(40));
BEGIN INSERT INTO pk_seen VALUES (pk_defaults.a || pk_defaults.b || NVL(pk_defaults.c, -1)); END;
SELECT v FROM pk_seen;
-- rows
-- > 7seven-1
DROP PACKAGE pk_defaults;
-- A record stored into an index-by table of records, as whole values.
DELETE FROM pk_seen;
DECLARE
  TYPE rt IS RECORD (a INTEGER, b VARCHAR(10));
  TYPE tt IS TABLE OF rt INDEX BY INTEGER;
  r rt;
  t tt;
BEGIN
  r.a := 5;
  r.b := 'five';
  t(1) := r;
  r.a := 6;
  t(2) := r;
  r := t(1);
  INSERT INTO pk_seen VALUES (t(1).b || t(1).a || t(2).a || t.COUNT || r.a);
END;
/
SELECT v FROM pk_seen;
-- rows
-- > five5625
-- Types of a package head in other units: declarations, constructors and
-- IN OUT arguments of the package's routines.
CREATE PACKAGE pk_types AS
  TYPE nums IS TABLE OF INTEGER;
  TYPE rec IS RECORD (a INTEGER, b VARCHAR(10));
  FUNCTION total(v nums) RETURN INTEGER;
  PROCEDURE add(v IN OUT nums, x INTEGER);
END;
/
CREATE PACKAGE BODY pk_types AS
  FUNCTION total(v nums) RETURN INTEGER AS s INTEGER := 0;
  BEGIN
    FOR i IN 1 .. v.COUNT LOOP s := s + v(i); END LOOP;
    RETURN s;
  END;
  PROCEDURE add(v IN OUT nums, x INTEGER) AS BEGIN v.EXTEND; v(v.COUNT) := x; END;
END;
/
DELETE FROM pk_seen;
DECLARE
  x pk_types.nums := pk_types.nums(1, 2);
  r SYSDBA.pk_types.rec;
BEGIN
  pk_types.add(x, 10);
  r.a := pk_types.total(x);
  r.b := 'sum';
  INSERT INTO pk_seen VALUES (r.b || r.a || ',' || x.COUNT);
END;
/
SELECT v FROM pk_seen;
-- rows
-- > sum13,3
DECLARE
  x pk_types.no_such;
BEGIN
  NULL;
END;
/
-- error 19212
DROP PACKAGE pk_types;
DROP TABLE pk_seen;
-- Package variables of stored object and VARRAY types keep their values
-- for the session, start anew in another one, and their attributes and
-- elements are assigned from outside; a constant's are not.
CREATE TYPE pk_pt AS OBJECT (x INTEGER, y INTEGER);
CREATE TYPE pk_pts AS VARRAY(5) OF pk_pt;
CREATE PACKAGE pk_obj AS
  cur pk_pt;
  hist pk_pts;
  origin CONSTANT pk_pt := pk_pt(0, 0);
  PROCEDURE put(a INTEGER, b INTEGER);
  FUNCTION shown RETURN VARCHAR;
END;
/
CREATE PACKAGE BODY pk_obj AS
  total pk_pt := pk_pt(0, 0);
  PROCEDURE put(a INTEGER, b INTEGER) IS
  BEGIN
    cur := pk_pt(a, b);
    IF hist IS NULL THEN hist := pk_pts(); END IF;
    hist.EXTEND;
    hist(hist.COUNT) := cur;
    total.x := total.x + a;
    total.y := total.y + b;
  END;
  FUNCTION shown RETURN VARCHAR IS
  BEGIN
    RETURN total.x || '/' || total.y || ' ' || NVL(TO_CHAR(hist.COUNT), '-') || ' ' || cur.x || ',' || cur.y;
  END;
END;
/
CREATE TABLE pk_seen2 (v VARCHAR(40));
BEGIN pk_obj.put(1, 2); END;
BEGIN pk_obj.put(3, 4); END;
SELECT pk_obj.shown() FROM DUAL;
-- rows
-- > 4/6 2 3,4
BEGIN
  pk_obj.cur.x := 77;
  pk_obj.hist(1).y := 55;
  INSERT INTO pk_seen2 VALUES (pk_obj.cur.x || ' ' || pk_obj.hist(1).y || ' ' || pk_obj.hist(2).x || ' ' || pk_obj.origin.y);
END;
/
SELECT v FROM pk_seen2;
-- rows
-- > 77 55 3 0
SELECT pk_obj.shown() FROM DUAL;
-- rows
-- > 4/6 2 77,4
-- session 2
SELECT pk_obj.shown() FROM DUAL;
-- rows
-- > 0/0 0 ,
BEGIN pk_obj.put(9, 9); END;
SELECT pk_obj.shown() FROM DUAL;
-- rows
-- > 9/9 1 9,9
-- session 1
SELECT pk_obj.shown() FROM DUAL;
-- rows
-- > 4/6 2 77,4
BEGIN pk_obj.origin.x := 1; END;
-- error 19212
BEGIN pk_obj.nosuch.x := 1; END;
-- error 19212
DROP PACKAGE pk_obj;
DROP TABLE pk_seen2;
DROP TYPE pk_pts;
DROP TYPE pk_pt;

-- EXEC and CALL name a package member directly, with or without its
-- schema; the package's state is the session's, as from a block.
CREATE OR REPLACE PACKAGE pk_call AS
  n INT := 0;
  PROCEDURE bump(by INT);
  FUNCTION twice(v INT) RETURN INT;
END pk_call;
/
CREATE OR REPLACE PACKAGE BODY pk_call AS
  PROCEDURE bump(by INT) AS BEGIN n := n + by; SEND_MSG('n=' || n); END;
  FUNCTION twice(v INT) RETURN INT AS BEGIN RETURN v * 2; END;
END pk_call;
/
EXEC pk_call.bump(2);
-- message n=2
CALL SYSDBA.pk_call.bump(3);
-- message n=5
EXEC pk_call.twice(21);
-- rows
-- > 42
EXEC pk_call.nosuch(1);
-- error 8009
EXEC pk_call.bump(1, 2);
-- error 8009
EXEC no_such_pk.bump(1);
-- error 10012
CREATE USER pk_caller IDENTIFIED BY 'Pk_caller_1';
-- session 3 as pk_caller Pk_caller_1
EXEC SYSDBA.pk_call.bump(1);
-- error 18012
-- session 1
GRANT EXECUTE ON pk_call TO pk_caller;
-- session 3
EXEC SYSDBA.pk_call.bump(1);
-- message n=1
-- session 1
DROP USER pk_caller CASCADE;
DROP PACKAGE pk_call;

-- A body's SQL calls its own package's functions, named with or without
-- the package, from the first CREATE on.
CREATE TABLE pk_nums (a INTEGER);
INSERT INTO pk_nums VALUES (1), (2), (3);
-- count 3
CREATE PACKAGE pk_self AS
  FUNCTION tenfold(x INTEGER) RETURN INTEGER;
  FUNCTION via_sql(x INTEGER) RETURN INTEGER;
  FUNCTION total(x INTEGER) RETURN INTEGER;
END;
/
CREATE PACKAGE BODY pk_self AS
  FUNCTION tenfold(x INTEGER) RETURN INTEGER IS BEGIN RETURN x * 10; END;
  FUNCTION via_sql(x INTEGER) RETURN INTEGER IS y INTEGER;
  BEGIN
    SELECT pk_self.tenfold(x) INTO y FROM DUAL;
    RETURN y + (SELECT tenfold(1) FROM DUAL);
  END;
  FUNCTION total(x INTEGER) RETURN INTEGER IS y INTEGER;
  BEGIN
    SELECT SUM(tenfold(a)) INTO y FROM pk_nums WHERE a <= x;
    RETURN y;
  END;
END;
/
SELECT pk_self.via_sql(2), pk_self.total(2) FROM DUAL;
-- rows
-- > 30 | 30
-- Two packages whose bodies call each other: a body compiles against the
-- other package's head, so either may come first; a call that finds no
-- body fails when it runs.
CREATE PACKAGE pk_even AS FUNCTION is_even(n INTEGER) RETURN INTEGER; END;
CREATE PACKAGE pk_odd AS FUNCTION is_odd(n INTEGER) RETURN INTEGER; END;
CREATE PACKAGE BODY pk_even AS FUNCTION is_even(n INTEGER) RETURN INTEGER IS BEGIN IF n = 0 THEN RETURN 1; END IF; RETURN pk_odd.is_odd(n - 1); END; END;
SELECT pk_even.is_even(0) FROM DUAL;
-- rows
-- > 1
SELECT pk_even.is_even(3) FROM DUAL;
-- error 10093
SELECT pk_odd.is_odd(3) FROM DUAL;
-- error 8012
CREATE PACKAGE BODY pk_odd AS
  FUNCTION is_odd(n INTEGER) RETURN INTEGER IS r INTEGER;
  BEGIN
    IF n = 0 THEN RETURN 0; END IF;
    SELECT pk_even.is_even(n - 1) INTO r FROM DUAL;
    RETURN r;
  END;
END;
/
SELECT pk_even.is_even(10), pk_even.is_even(7), pk_odd.is_odd(7) FROM DUAL;
-- rows
-- > 1 | 0 | 1
-- A function and a package member calling each other run whichever is
-- loaded first: here the function (the body's creation invalidated it).
CREATE PACKAGE pk_ring AS FUNCTION m(n INTEGER) RETURN INTEGER; END;
CREATE FUNCTION pk_ring_f(n INTEGER) RETURN INTEGER AS BEGIN IF n <= 0 THEN RETURN 0; END IF; RETURN pk_ring.m(n - 1) + 1; END;
CREATE PACKAGE BODY pk_ring AS FUNCTION m(n INTEGER) RETURN INTEGER AS BEGIN IF n <= 0 THEN RETURN 0; END IF; RETURN pk_ring_f(n - 1) + 10; END; END;
SELECT pk_ring_f(3) FROM DUAL;
-- rows
-- > 12
SELECT pk_ring.m(3) FROM DUAL;
-- rows
-- > 21
-- Built again from their texts, whichever is used first.
-- restart
SELECT pk_odd.is_odd(5), pk_self.via_sql(1) FROM DUAL;
-- rows
-- > 1 | 20
BEGIN SEND_MSG(pk_ring_f(4)); END;
-- message 22
SELECT pk_ring.m(4) FROM DUAL;
-- rows
-- > 22
DROP FUNCTION pk_ring_f;
DROP PACKAGE pk_ring;
CREATE OR REPLACE PACKAGE BODY pk_even AS FUNCTION is_even(n INTEGER) RETURN INTEGER IS BEGIN IF n <= 0 THEN RETURN 1; END IF; RETURN pk_odd.is_odd(n - 1); END; END;
SELECT pk_odd.is_odd(4), pk_even.is_even(4) FROM DUAL;
-- rows
-- > 0 | 1
-- Without the other package the body's member does not compile.
DROP PACKAGE pk_odd;
SELECT pk_even.is_even(2) FROM DUAL;
-- error 8012
DROP PACKAGE pk_even;
DROP PACKAGE pk_self;
DROP TABLE pk_nums;
-- A package head naming a type that does not exist yet is stored with
-- FORCE and does not build; once a later DDL statement has created the
-- type, the package is built again from its stored texts.
CREATE OR REPLACE FORCE PACKAGE pk_late AS v pk_late_t; FUNCTION f RETURN INTEGER; END;
CREATE OR REPLACE FORCE PACKAGE BODY pk_late AS FUNCTION f RETURN INTEGER AS BEGIN RETURN 7; END; END;
SELECT pk_late.f() FROM DUAL;
-- error 8010
CREATE TYPE pk_late_t AS OBJECT (a INTEGER);
SELECT pk_late.f() FROM DUAL;
-- rows
-- > 7
DROP PACKAGE pk_late;
DROP TYPE pk_late_t;
-- A body member naming a table that does not exist yet is left out, the
-- others run; once a later DDL statement has created the table, the
-- package is built again and the member runs too.
CREATE PACKAGE pk_mend AS FUNCTION f RETURN INTEGER; FUNCTION g RETURN INTEGER; END;
CREATE OR REPLACE FORCE PACKAGE BODY pk_mend AS
  FUNCTION f RETURN INTEGER AS r pk_mend_tab%ROWTYPE; BEGIN SELECT COUNT(*) INTO r.a FROM pk_mend_tab; RETURN r.a; END;
  FUNCTION g RETURN INTEGER AS BEGIN RETURN 5; END;
END;
/
SELECT pk_mend.g() FROM DUAL;
-- rows
-- > 5
SELECT pk_mend.f() FROM DUAL;
-- error 8012
CREATE FUNCTION pk_mend_caller RETURN INTEGER AS BEGIN RETURN pk_mend.f() * 10; END;
SELECT pk_mend_caller() FROM DUAL;
-- error 10093
CREATE TABLE pk_mend_tab (a INTEGER);
INSERT INTO pk_mend_tab VALUES (1), (2);
-- count 2
-- A unit compiled against the build that left the member out reaches it
-- once the package is built again, before anything names the package.
SELECT pk_mend_caller() FROM DUAL;
-- rows
-- > 20
BEGIN SEND_MSG(pk_mend_caller() + 1); END;
-- message 21
SELECT pk_mend.f(), pk_mend.g() FROM DUAL;
-- rows
-- > 2 | 5
BEGIN SEND_MSG(pk_mend.f() + pk_mend.g()); END;
-- message 7
-- A function compiled against the package as it was is compiled again.
SELECT pk_mend_caller() FROM DUAL;
-- rows
-- > 20
DROP FUNCTION pk_mend_caller;
DROP PACKAGE pk_mend;
DROP TABLE pk_mend_tab;
-- A body replaced again and again: the units calling the package (another
-- package's body, a function, a function the body itself calls back) are
-- invalidated each time, record again what they call when they are built
-- anew, and run the new body.
CREATE PACKAGE pk_base AS FUNCTION f(n INTEGER) RETURN INTEGER; END;
CREATE PACKAGE BODY pk_base AS FUNCTION f(n INTEGER) RETURN INTEGER IS BEGIN RETURN n; END; END;
CREATE PACKAGE pk_user AS FUNCTION g RETURN INTEGER; END;
CREATE PACKAGE BODY pk_user AS FUNCTION g RETURN INTEGER IS BEGIN RETURN pk_base.f(1) * 10; END; END;
CREATE FUNCTION pk_back(n INTEGER) RETURN INTEGER AS BEGIN IF n <= 0 THEN RETURN 0; END IF; RETURN pk_base.f(n - 1) + 1; END;
SELECT pk_user.g(), pk_back(3) FROM DUAL;
-- rows
-- > 10 | 3
CREATE OR REPLACE PACKAGE BODY pk_base AS FUNCTION f(n INTEGER) RETURN INTEGER IS BEGIN RETURN pk_back(n) * 2; END; END;
-- The function the new body calls, invalidated by the statement, compiled
-- again by its compile and recorded valid by it.
SELECT VALID FROM SYS_PROCEDURES WHERE PROC_NAME = 'PK_BACK';
-- rows
-- > TRUE
SELECT pk_base.f(3), pk_user.g(), pk_back(3) FROM DUAL;
-- rows
-- > 14 | 20 | 7
CREATE OR REPLACE PACKAGE BODY pk_base AS FUNCTION f(n INTEGER) RETURN INTEGER IS BEGIN RETURN pk_back(n) * 3; END; END;
SELECT pk_base.f(3), pk_user.g(), pk_back(3) FROM DUAL;
-- rows
-- > 39 | 30 | 13
CREATE OR REPLACE PACKAGE BODY pk_base AS FUNCTION f(n INTEGER) RETURN INTEGER IS BEGIN RETURN n + 100; END; END;
SELECT pk_user.g(), pk_back(3), pk_base.f(3) FROM DUAL;
-- rows
-- > 1010 | 103 | 103
SELECT COUNT(*) FROM SYS_DEPENDS d, SYS_PACKAGES p WHERE d.OBJ_ID1 = p.PACK_ID AND p.PACK_NAME = 'PK_BASE';
-- rows
-- > 2
DROP FUNCTION pk_back;
DROP PACKAGE pk_user;
DROP PACKAGE pk_base;
-- Overloads are chosen by the arguments' types, from outside the package
-- as from inside it.
CREATE OR REPLACE PACKAGE pk_ov AS
  FUNCTION f(n INTEGER) RETURN VARCHAR;
  FUNCTION f(s VARCHAR) RETURN VARCHAR;
  FUNCTION g RETURN VARCHAR;
END pk_ov;
/
CREATE OR REPLACE PACKAGE BODY pk_ov AS
  FUNCTION f(n INTEGER) RETURN VARCHAR AS BEGIN RETURN 'int ' || n; END;
  FUNCTION f(s VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'text ' || s; END;
  FUNCTION g RETURN VARCHAR AS BEGIN RETURN f('b') || ', ' || f(2); END;
END pk_ov;
/
CREATE TABLE pk_ov_t (v VARCHAR(40));
BEGIN INSERT INTO pk_ov_t VALUES (pk_ov.f('a')); INSERT INTO pk_ov_t VALUES (pk_ov.f(1)); INSERT INTO pk_ov_t VALUES (pk_ov.g()); END;
DECLARE v VARCHAR(40); BEGIN v := pk_ov.f('c'); INSERT INTO pk_ov_t VALUES (v); END;
SELECT v FROM pk_ov_t ORDER BY v;
-- rows
-- > int 1
-- > text a
-- > text b, int 2
-- > text c
SELECT pk_ov.f('d'), pk_ov.f(4) FROM DUAL;
-- rows
-- > text d | int 4
DROP TABLE pk_ov_t;
DROP PACKAGE pk_ov;
-- The text overload declared first: each actual still goes to its closest
-- overload, numbers (literal, expression, NUMERIC, cast, column, variable)
-- to the numeric one, texts and an untyped NULL to the first; the same
-- from SQL and from a procedural block.
CREATE TABLE pk_ovt_t (i INT, s VARCHAR(80));
INSERT INTO pk_ovt_t VALUES (7, '7');
CREATE OR REPLACE PACKAGE pk_ovt AS
  FUNCTION f(x VARCHAR) RETURN VARCHAR;
  FUNCTION f(x INT) RETURN VARCHAR;
  FUNCTION g(x DATE) RETURN VARCHAR;
  FUNCTION g(x INT) RETURN VARCHAR;
  PROCEDURE p(x VARCHAR);
  PROCEDURE p(x INT);
  FUNCTION h RETURN VARCHAR;
END pk_ovt;
/
CREATE OR REPLACE PACKAGE BODY pk_ovt AS
  FUNCTION f(x VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'text'; END;
  FUNCTION f(x INT) RETURN VARCHAR AS BEGIN RETURN 'int'; END;
  FUNCTION g(x DATE) RETURN VARCHAR AS BEGIN RETURN 'date'; END;
  FUNCTION g(x INT) RETURN VARCHAR AS BEGIN RETURN 'int'; END;
  PROCEDURE p(x VARCHAR) AS BEGIN UPDATE pk_ovt_t SET s = 'p text'; END;
  PROCEDURE p(x INT) AS BEGIN UPDATE pk_ovt_t SET s = 'p int'; END;
  -- The body's own SQL, the package named and not.
  FUNCTION h RETURN VARCHAR AS
    v VARCHAR(80);
  BEGIN
    SELECT f(1) || ',' || f(1.5) || ',' || pk_ovt.f(2) || ',' || f('a') INTO v FROM DUAL;
    RETURN v;
  END;
END pk_ovt;
/
SELECT pk_ovt.f('a'), pk_ovt.f(1), pk_ovt.f(1 + 0), pk_ovt.f(1.5), pk_ovt.f(CAST(1 AS INT)), pk_ovt.f(NULL),
       pk_ovt.f(x => 1), pk_ovt.f(x => 'a') FROM DUAL;
-- rows
-- > text | int | int | int | int | text | int | text
SELECT pk_ovt.f(i), pk_ovt.f(s), pk_ovt.f(i || ''), pk_ovt.g(DATE '2024-01-15'), pk_ovt.g(DATETIME '2024-01-15 10:20:30') FROM pk_ovt_t;
-- rows
-- > int | text | text | date | date
DECLARE
  v VARCHAR(80);
  n INT := 1;
  t VARCHAR(10) := 'x';
BEGIN
  v := pk_ovt.f('a') || ',' || pk_ovt.f(1) || ',' || pk_ovt.f(1 + 0) || ',' || pk_ovt.f(1.5) || ',' ||
       pk_ovt.f(CAST(1 AS INT)) || ',' || pk_ovt.f(NULL) || ',' || pk_ovt.f(n) || ',' || pk_ovt.f(t) || ',' ||
       pk_ovt.f(x => 1) || ',' || pk_ovt.f(x => 'a');
  UPDATE pk_ovt_t SET s = v;
END;
/
SELECT s FROM pk_ovt_t;
-- rows
-- > text,int,int,int,int,text,int,text,int,text
-- SQL inside a block picks as plain SQL does.
DECLARE n INT := 1; BEGIN UPDATE pk_ovt_t SET s = pk_ovt.f(1) || ',' || pk_ovt.f(1.5) || ',' || pk_ovt.f(n) || ',' || pk_ovt.f('a'); END;
SELECT s FROM pk_ovt_t;
-- rows
-- > int,int,int,text
SELECT pk_ovt.h() FROM DUAL;
-- rows
-- > int,int,int,text
EXEC pk_ovt.p(1);
SELECT s FROM pk_ovt_t;
-- rows
-- > p int
EXEC pk_ovt.p('a');
SELECT s FROM pk_ovt_t;
-- rows
-- > p text
EXEC pk_ovt.p(x => 1);
SELECT s FROM pk_ovt_t;
-- rows
-- > p int
-- No overload takes a TIME: refused, not given to the first one.
SELECT pk_ovt.g(TIME '10:20:00') FROM DUAL;
-- error 8009
DECLARE v VARCHAR(10); BEGIN v := pk_ovt.g(TIME '10:20:00'); END;
-- error 19212
-- A stored function that is not overloaded converts what it is given.
CREATE OR REPLACE FUNCTION pk_ovt_sf(x VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'sf ' || x; END;
SELECT pk_ovt_sf(1), pk_ovt_sf(1.5), pk_ovt_sf('a') FROM DUAL;
-- rows
-- > sf 1 | sf 1.5 | sf a
DROP FUNCTION pk_ovt_sf;
DROP PACKAGE pk_ovt;
DROP TABLE pk_ovt_t;
-- A package variable assigned from outside the package keeps the value,
-- a constant as an expression.
CREATE OR REPLACE PACKAGE pk_v AS
  v INTEGER := 0;
  s VARCHAR(20);
  FUNCTION val RETURN INTEGER;
END pk_v;
/
CREATE OR REPLACE PACKAGE BODY pk_v AS
  FUNCTION val RETURN INTEGER AS BEGIN RETURN v; END;
END pk_v;
/
BEGIN pk_v.v := 42; END;
SELECT pk_v.val() FROM DUAL;
-- rows
-- > 42
BEGIN pk_v.v := 40 + 3; pk_v.s := 'abc'; END;
SELECT pk_v.val() FROM DUAL;
-- rows
-- > 43
DECLARE n INTEGER; BEGIN pk_v.v := 7; n := pk_v.v; pk_v.v := n + pk_v.v; END;
SELECT pk_v.val() FROM DUAL;
-- rows
-- > 14
DROP PACKAGE pk_v;
-- A package head's cursor is read from outside the package by its dotted
-- name: pkg.cur%ISOPEN, %FOUND, %NOTFOUND, %ROWCOUNT.
CREATE TABLE pl_cur_t (k INTEGER, v INTEGER);
CREATE OR REPLACE PACKAGE pl_pkc AS
  CURSOR cur IS SELECT 7 AS a FROM DUAL;
  PROCEDURE open_it;
  FUNCTION next_one RETURN INTEGER;
END pl_pkc;
/
CREATE OR REPLACE PACKAGE BODY pl_pkc AS
  PROCEDURE open_it AS BEGIN OPEN cur; END;
  FUNCTION next_one RETURN INTEGER AS a INTEGER; BEGIN FETCH cur INTO a; RETURN a; END;
END pl_pkc;
/
DECLARE a INTEGER; n INTEGER;
BEGIN
  IF NOT pl_pkc.cur%ISOPEN THEN INSERT INTO pl_cur_t VALUES (1, 0); END IF;
  pl_pkc.open_it;
  a := pl_pkc.next_one;
  IF pl_pkc.cur%FOUND THEN INSERT INTO pl_cur_t VALUES (2, a); END IF;
  a := pl_pkc.next_one;
  n := pl_pkc.cur%ROWCOUNT;
  IF pl_pkc.cur%NOTFOUND THEN INSERT INTO pl_cur_t VALUES (3, n); END IF;
END;
/
DECLARE b BOOLEAN; BEGIN b := pl_pkc.nosuch%NOTFOUND; END;
-- error 19212
SELECT k, v FROM pl_cur_t ORDER BY k;
-- rows
-- > 1 | 0
-- > 2 | 7
-- > 3 | 1
DROP PACKAGE pl_pkc;
DROP TABLE pl_cur_t;
-- FETCH and CLOSE of a package's cursor from outside by its dotted name
-- work on the session's state of the package (the cursor opened by the
-- package itself, here by its own dotted name); OPEN from outside is
-- refused, as is a name that is no cursor of the package.
CREATE TABLE pl_cur2_t (k INTEGER, v VARCHAR(10));
INSERT INTO pl_cur2_t VALUES (1, 'one');
INSERT INTO pl_cur2_t VALUES (2, 'two');
INSERT INTO pl_cur2_t VALUES (3, 'three');
CREATE TABLE pl_cur2_log (n INTEGER, k INTEGER, v VARCHAR(10));
CREATE OR REPLACE PACKAGE pl_pkc2 AS
  CURSOR cur IS SELECT k, v FROM pl_cur2_t ORDER BY k;
  PROCEDURE open_it;
END pl_pkc2;
/
CREATE OR REPLACE PACKAGE BODY pl_pkc2 AS
  PROCEDURE open_it AS BEGIN OPEN pl_pkc2.cur; END;
END pl_pkc2;
/
DECLARE k INTEGER; v VARCHAR(10); r pl_cur2_t%ROWTYPE;
BEGIN
  pl_pkc2.open_it;
  FETCH pl_pkc2.cur INTO k, v;
  INSERT INTO pl_cur2_log VALUES (1, k, v);
  FETCH pl_pkc2.cur INTO r;
  INSERT INTO pl_cur2_log VALUES (2, r.k, r.v);
  CLOSE pl_pkc2.cur;
  IF NOT pl_pkc2.cur%ISOPEN THEN INSERT INTO pl_cur2_log VALUES (3, NULL, 'closed'); END IF;
END;
/
SELECT n, k, v FROM pl_cur2_log ORDER BY n;
-- rows
-- > 1 | 1 | one
-- > 2 | 2 | two
-- > 3 | NULL | closed
BEGIN OPEN pl_pkc2.cur; END;
-- error 19212
DECLARE k INTEGER; BEGIN FETCH pl_pkc2.nosuch INTO k; END;
-- error 19212
BEGIN CLOSE pl_pkc2.nosuch; END;
-- error 19212
DROP PACKAGE pl_pkc2;
DROP TABLE pl_cur2_log;
DROP TABLE pl_cur2_t;
