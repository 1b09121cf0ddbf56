-- Collections in blocks: nested tables, varrays and index-by tables, their
-- methods, constructors, records, BULK COLLECT, and the errors of members
-- that do not exist. Results are written to a table and read back.
CREATE TABLE c_out (k INTEGER, v VARCHAR(40));
-- A nested table after DELETE(2) on members 1..5.
DECLARE
  TYPE nt IS TABLE OF INTEGER;
  t nt := nt(10, 20, 30, 40, 50);
BEGIN
  t.DELETE(2);
  INSERT INTO c_out VALUES (1, t.COUNT);
  INSERT INTO c_out VALUES (2, t.LAST);
  INSERT INTO c_out VALUES (3, t.NEXT(4));
  INSERT INTO c_out VALUES (4, NVL(TO_CHAR(t.NEXT(5)), 'null'));
  INSERT INTO c_out VALUES (5, t.PRIOR(3));
  INSERT INTO c_out VALUES (6, t(3));
  IF t.EXIST(5) AND NOT t.EXIST(2) THEN INSERT INTO c_out VALUES (7, 'exist'); END IF;
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | 4
-- > 2 | 5
-- > 3 | 5
-- > 4 | null
-- > 5 | 1
-- > 6 | 30
-- > 7 | exist
DELETE FROM c_out;
-- count 7
-- Reading the deleted member fails, and an OTHERS handler does not catch it;
-- neither does it catch an index before the first member.
DECLARE
  TYPE nt IS TABLE OF INTEGER;
  t nt := nt(1, 2, 3);
  n INTEGER;
BEGIN
  t.DELETE(2);
  n := t(2);
EXCEPTION WHEN OTHERS THEN NULL;
END;
/
-- error 5149
DECLARE
  TYPE nt IS TABLE OF INTEGER;
  t nt := nt(1, 2, 3);
  n INTEGER;
BEGIN
  n := t(0);
EXCEPTION WHEN OTHERS THEN NULL;
END;
/
-- error 5210
DECLARE TYPE nt IS TABLE OF INTEGER; t nt := nt(1); n INTEGER; BEGIN n := t(2); END;
-- error 5210
DECLARE TYPE nt IS TABLE OF INTEGER; t nt := nt(1); BEGIN t(2) := 5; END;
-- error 5150
DECLARE TYPE nt IS TABLE OF INTEGER; t nt := nt(1); BEGIN t(0) := 5; END;
-- error 19192
-- A collection holds at most 2^25 members: a growth past it fails as an
-- allocation does, and so does a varray type declared larger.
DECLARE TYPE nt IS TABLE OF INTEGER; t nt := nt(1); BEGIN t.EXTEND(2000000000); END;
-- error 19016
DECLARE TYPE va IS VARRAY(100000000) OF INTEGER; v va := va(); BEGIN NULL; END;
-- error 19016
-- DELETE(0) removes every member; TRIM(5) of five leaves nothing; EXTEND
-- appends NULL members; a re-assigned deleted member counts again; a member
-- keeps the first 20 characters of a longer text, as a VARCHAR(20) variable.
DECLARE
  TYPE nt IS TABLE OF VARCHAR(20);
  t nt := nt('a', 'b', 'c', 'd', 'e');
BEGIN
  t.DELETE(0);
  INSERT INTO c_out VALUES (1, t.COUNT);
  t := nt('a', 'b', 'c', 'd', 'e');
  t.TRIM(5);
  INSERT INTO c_out VALUES (2, t.COUNT || '/' || NVL(TO_CHAR(t.FIRST), 'null') || '/' || NVL(TO_CHAR(t.LAST), 'null'));
  t.EXTEND(2);
  t(2) := 'a longer text than eight';
  INSERT INTO c_out VALUES (3, t.COUNT || '/' || NVL(t(1), 'null') || '/' || t(2));
  t.DELETE(1);
  t(1) := 'back';
  INSERT INTO c_out VALUES (4, t.COUNT || '/' || t(1));
  t.DELETE(1, 2);
  INSERT INTO c_out VALUES (5, t.COUNT || '/' || t.LAST);
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | 0
-- > 2 | 0/null/null
-- > 3 | 2/null/a longer text than e
-- > 4 | 2/back
-- > 5 | 0/
DELETE FROM c_out;
-- count 5
-- A varray of limit 3 takes three members; a fourth fails (and cannot be
-- caught); a member past LAST fails and can be caught; LIMIT is the limit.
DECLARE
  TYPE va IS VARRAY(3) OF INTEGER;
  v va := va();
BEGIN
  v.EXTEND;
  v.EXTEND(2);
  v(1) := 7;
  INSERT INTO c_out VALUES (1, v.COUNT || '/' || v.LIMIT || '/' || v.LAST || '/' || v(1));
  BEGIN
    v.EXTEND;
  EXCEPTION WHEN OTHERS THEN INSERT INTO c_out VALUES (9, 'caught');
  END;
END;
/
-- error 19193
SELECT COUNT(*) FROM c_out;
-- rows
-- > 0
DECLARE
  TYPE va IS VARRAY(10) OF INTEGER;
  v va := va(1, 2);
  n INTEGER;
BEGIN
  INSERT INTO c_out VALUES (1, v.LIMIT || '/' || v.NEXT(1) || '/' || NVL(TO_CHAR(v.NEXT(2)), 'null'));
  BEGIN
    n := v(3);
  EXCEPTION WHEN OTHERS THEN INSERT INTO c_out VALUES (2, 'caught');
  END;
  v.TRIM;
  INSERT INTO c_out VALUES (3, v.COUNT || '/' || v.LAST);
  v.DELETE;
  INSERT INTO c_out VALUES (4, v.COUNT || '/' || NVL(TO_CHAR(v.LAST), 'null'));
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | 10/2/null
-- > 2 | caught
-- > 3 | 1/1
-- > 4 | 0/null
DELETE FROM c_out;
-- count 4
DECLARE TYPE va IS VARRAY(2) OF INTEGER; v va := va(1, 2, 3); BEGIN NULL; END;
-- error 19212
-- LIMIT of a nested table and of an index-by table is NULL; EXISTS of a NULL
-- collection is FALSE.
DECLARE
  TYPE nt IS TABLE OF INTEGER;
  TYPE it IS TABLE OF INTEGER INDEX BY INTEGER;
  t nt := nt(1);
  i it;
  e nt;
BEGIN
  INSERT INTO c_out VALUES (1, NVL(TO_CHAR(t.LIMIT), 'null') || '/' || NVL(TO_CHAR(i.LIMIT), 'null'));
  e := NULL;
  IF NOT e.EXIST(1) THEN INSERT INTO c_out VALUES (2, 'false'); END IF;
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | null/null
-- > 2 | false
DELETE FROM c_out;
-- count 2
-- Index-by tables keep their keys in order; an absent key reads as
-- NO_DATA_FOUND, which a handler catches, while EXISTS is FALSE.
DECLARE
  TYPE it IS TABLE OF VARCHAR(10) INDEX BY INTEGER;
  a it;
  k INTEGER;
  s VARCHAR(10);
BEGIN
  a(3) := 'three';
  a(1) := 'one';
  a(2) := 'two';
  k := a.FIRST;
  WHILE k IS NOT NULL LOOP
    INSERT INTO c_out VALUES (k, a(k));
    k := a.NEXT(k);
  END LOOP;
  a.DELETE(2, 4);
  INSERT INTO c_out VALUES (10, a.COUNT || '/' || a.LAST);
  IF NOT a.EXIST(5) THEN INSERT INTO c_out VALUES (11, 'no 5'); END IF;
  BEGIN
    s := a(5);
  EXCEPTION WHEN ERR_NO_DATA_FOUND THEN INSERT INTO c_out VALUES (12, 'no data');
  END;
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | one
-- > 2 | two
-- > 3 | three
-- > 10 | 1/1
-- > 11 | no 5
-- > 12 | no data
DELETE FROM c_out;
-- count 6
-- With keys 1, 3, 5: NEXT of an absent key is NULL; DELETE(4, 2) removes
-- nothing, DELETE(2, 4) removes 3 only.
DECLARE
  TYPE it IS TABLE OF INTEGER INDEX BY INTEGER;
  a it;
BEGIN
  a(5) := 50; a(1) := 10; a(3) := 30;
  INSERT INTO c_out VALUES (1, NVL(TO_CHAR(a.NEXT(4)), 'null') || '/' || NVL(TO_CHAR(a.PRIOR(1)), 'null'));
  a.DELETE(4, 2);
  INSERT INTO c_out VALUES (2, a.COUNT);
  a.DELETE(2, 4);
  INSERT INTO c_out VALUES (3, a.COUNT || '/' || a.FIRST || '/' || a.NEXT(1));
  a.DELETE;
  INSERT INTO c_out VALUES (4, a.COUNT);
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | null/null
-- > 2 | 3
-- > 3 | 2/1/5
-- > 4 | 0
DELETE FROM c_out;
-- count 4
-- VARCHAR keys in the session's collation.
DECLARE
  TYPE it IS TABLE OF INTEGER INDEX BY VARCHAR(10);
  a it;
  k VARCHAR(10);
  n INTEGER := 0;
BEGIN
  a('pear') := 1; a('apple') := 2; a('fig') := 3;
  k := a.FIRST;
  WHILE k IS NOT NULL LOOP
    n := n + 1;
    INSERT INTO c_out VALUES (n, k || '=' || a(k));
    k := a.NEXT(k);
  END LOOP;
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | apple=2
-- > 2 | fig=3
-- > 3 | pear=1
DELETE FROM c_out;
-- count 3
-- Records and collections of records.
DECLARE
  TYPE r IS RECORD (a INTEGER, b VARCHAR(20));
  TYPE rt IS TABLE OF r INDEX BY INTEGER;
  x r;
  t rt;
BEGIN
  x.a := 1;
  x.b := 'first record';
  t(1).a := x.a;
  t(1).b := x.b;
  t(2).a := 2;
  t(2).b := 'second';
  INSERT INTO c_out VALUES (t(1).a, t(1).b);
  INSERT INTO c_out VALUES (t(2).a, t(2).b);
  INSERT INTO c_out VALUES (3, t.COUNT);
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | first record
-- > 2 | second
-- > 3 | 2
DELETE FROM c_out;
-- count 3
-- BULK COLLECT from a query, from a cursor with a LIMIT given as a number
-- and as a variable, into nested tables, index-by tables and a table of
-- records.
CREATE TABLE c_src (id INTEGER, name VARCHAR(20));
INSERT INTO c_src VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five');
-- count 5
DECLARE
  TYPE nt IS TABLE OF INTEGER;
  TYPE st IS TABLE OF VARCHAR(20) INDEX BY INTEGER;
  ids nt;
  names st;
  CURSOR c IS SELECT id, name FROM c_src ORDER BY id;
  lim INTEGER := 2;
  rounds INTEGER := 0;
BEGIN
  ids := nt();
  SELECT id, name BULK COLLECT INTO ids, names FROM c_src ORDER BY id;
  INSERT INTO c_out VALUES (1, ids.COUNT || '/' || names(5));
  OPEN c;
  LOOP
    FETCH c BULK COLLECT INTO ids, names LIMIT lim;
    EXIT WHEN ids.COUNT = 0;
    rounds := rounds + 1;
    INSERT INTO c_out VALUES (10 + rounds, ids.COUNT || ':' || ids(1) || '-' || names(names.LAST));
  END LOOP;
  CLOSE c;
  OPEN c;
  FETCH c BULK COLLECT INTO ids, names LIMIT 4;
  INSERT INTO c_out VALUES (20, ids.COUNT || ':' || names(4));
  CLOSE c;
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | 5/five
-- > 11 | 2:1-two
-- > 12 | 2:3-four
-- > 13 | 1:5-five
-- > 20 | 4:four
DELETE FROM c_out;
-- count 5
DECLARE
  TYPE rt IS TABLE OF c_src%ROWTYPE;
  rows_ rt;
  CURSOR c IS SELECT id, name FROM c_src WHERE id > 2 ORDER BY id;
BEGIN
  OPEN c;
  FETCH c BULK COLLECT INTO rows_;
  CLOSE c;
  FOR i IN 1 .. rows_.COUNT LOOP
    INSERT INTO c_out VALUES (rows_(i).id, rows_(i).name);
  END LOOP;
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 3 | three
-- > 4 | four
-- > 5 | five

-- A record field and an element keep what a variable of their type keeps:
-- the declared length's characters and the declared scale.
DELETE FROM c_out;
-- count 3
DECLARE
  TYPE r_t IS RECORD (s VARCHAR(5), n NUMBER(6,1));
  r r_t;
  TYPE it IS TABLE OF VARCHAR(5) INDEX BY INTEGER;
  a it;
  TYPE vt IS VARRAY(2) OF VARCHAR(5);
  va vt := vt('x');
  v VARCHAR(5);
  CURSOR c IS SELECT 'abcdefgh' FROM dual;
BEGIN
  v := 'abcdefgh';
  r.s := 'abcdefgh';
  r.n := 1.26 + 0;
  a(1) := UPPER('abcdefgh');
  va(1) := 'abcdefgh';
  INSERT INTO c_out VALUES (1, v || '/' || r.s || '/' || r.n || '/' || a(1) || '/' || va(1));
  OPEN c;
  FETCH c INTO r.s;
  CLOSE c;
  INSERT INTO c_out VALUES (2, r.s);
END;
/
SELECT k, v FROM c_out ORDER BY k;
-- rows
-- > 1 | abcde/abcde/1.2/ABCDE/abcde
-- > 2 | abcde
DROP TABLE c_src;
DROP TABLE c_out;

-- A statement's memory is bounded by max_session_mem (MB): a collection grown
-- past it, or filled past it by BULK COLLECT, fails the statement with error
-- 19240; the session goes on, and with the limit back at its default the
-- same fetch goes through.
CREATE TABLE c_many (k INT);
BEGIN
  FOR i IN 1 .. 40 LOOP
    INSERT INTO c_many VALUES (i);
  END LOOP;
END;
/
CREATE TABLE c_got (n INT);
SET MAX_SESSION_MEM TO 16;
SHOW MAX_SESSION_MEM;
-- rows
-- > 16
DECLARE
  TYPE t IS TABLE OF VARCHAR(32767);
  v t := t();
BEGIN
  FOR i IN 1 .. 2000 LOOP
    v.EXTEND;
    v(v.LAST) := REPLICATE('x', 32000);
  END LOOP;
END;
/
-- error 19240
DECLARE
  TYPE t IS TABLE OF VARCHAR(32767);
  v t;
BEGIN
  SELECT REPLICATE('y', 32000) BULK COLLECT INTO v FROM c_many a, c_many b;
  INSERT INTO c_got VALUES (v.COUNT);
END;
/
-- error 19240
SELECT COUNT(*) FROM c_many;
-- rows
-- > 40
SET MAX_SESSION_MEM TO 0;
DECLARE
  TYPE t IS TABLE OF VARCHAR(32767);
  v t;
BEGIN
  SELECT REPLICATE('y', 32000) BULK COLLECT INTO v FROM c_many a, c_many b;
  INSERT INTO c_got VALUES (v.COUNT);
END;
/
SELECT n FROM c_got;
-- rows
-- > 1600
DROP TABLE c_many;
DROP TABLE c_got;
