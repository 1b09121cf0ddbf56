-- requires: create select insert
-- TABLE(call) reads the collection a call gives as rows: one row per
-- existing element, a record element giving its fields as columns and a
-- scalar element the column COLUMN_VALUE. Deleted elements and NULL record
-- elements give no row; a NULL scalar element is a row with NULL.
CREATE TYPE tf_ints AS TABLE OF INTEGER;
CREATE TYPE tf_pt AS OBJECT (x INTEGER, y VARCHAR(10));
CREATE TYPE tf_pts AS TABLE OF tf_pt;
CREATE TYPE tf_arr AS VARRAY(5) OF VARCHAR(10);
CREATE OR REPLACE FUNCTION tf_gen(n INTEGER) RETURN tf_pts AS
  r tf_pts := tf_pts();
BEGIN
  FOR i IN 1 .. n LOOP
    r.EXTEND;
    r(r.COUNT) := tf_pt(i, 'p' || i);
  END LOOP;
  IF n >= 3 THEN r.DELETE(2); END IF;
  RETURN r;
END;
/
CREATE OR REPLACE FUNCTION tf_null RETURN tf_ints AS BEGIN RETURN NULL; END;
CREATE OR REPLACE FUNCTION tf_boom RETURN tf_ints AS BEGIN RAISE_APPLICATION_ERROR(-20001, 'called'); RETURN NULL; END;
SELECT x, y FROM TABLE(tf_gen(4)) ORDER BY x;
-- rows
-- > 1 | p1
-- > 3 | p3
-- > 4 | p4
SELECT * FROM TABLE(tf_ints(1, 2, NULL, 4));
-- rows
-- > 1
-- > 2
-- > NULL
-- > 4
SELECT * FROM TABLE(tf_pts(tf_pt(1, 'a'), NULL, tf_pt(3, 'c')));
-- rows
-- > 1 | a
-- > 3 | c
SELECT COLUMN_VALUE FROM TABLE(tf_arr('u', 'v'));
-- rows
-- > u
-- > v
-- Empty and NULL collections have no rows; a constant false condition
-- never calls the function, a true one does.
SELECT COUNT(*) FROM TABLE(tf_gen(0));
-- rows
-- > 0
SELECT COUNT(*) FROM TABLE(tf_null());
-- rows
-- > 0
SELECT * FROM TABLE(tf_boom()) WHERE 1 = 0;
-- rows
SELECT * FROM TABLE(tf_boom());
-- error -20001
-- Filters, aliases, joins with tables, subqueries and the plan line.
CREATE TABLE tf_t (a INT, b VARCHAR(10));
INSERT INTO tf_t VALUES (1, 'one'), (2, 'two'), (3, 'three');
-- count 3
SELECT COLUMN_VALUE * 2 FROM TABLE(tf_ints(1, 2, 3)) WHERE COLUMN_VALUE > 1;
-- rows
-- > 4
-- > 6
SELECT g.y FROM TABLE(tf_gen(3)) g WHERE g.x = 3;
-- rows
-- > p3
SELECT t.b, c.COLUMN_VALUE FROM tf_t t, TABLE(tf_ints(1, 3, 3, 5)) c WHERE t.a = c.COLUMN_VALUE ORDER BY 1;
-- rows
-- > one | 1
-- > three | 3
-- > three | 3
SELECT t.a, g.y FROM tf_t t LEFT JOIN TABLE(tf_gen(3)) g ON g.x = t.a ORDER BY 1;
-- rows
-- > 1 | p1
-- > 2 | NULL
-- > 3 | p3
SELECT a FROM tf_t WHERE a IN (SELECT COLUMN_VALUE FROM TABLE(tf_ints(2, 3))) ORDER BY 1;
-- rows
-- > 2
-- > 3
SELECT t.a, (SELECT COUNT(*) FROM TABLE(tf_gen(3)) g WHERE g.x >= t.a) FROM tf_t t ORDER BY 1;
-- rows
-- > 1 | 2
-- > 2 | 1
-- > 3 | 1
SELECT g.x, h.x FROM TABLE(tf_gen(2)) g, TABLE(tf_gen(2)) h ORDER BY 1, 2;
-- rows
-- > 1 | 1
-- > 1 | 2
-- > 2 | 1
-- > 2 | 2
EXPLAIN SELECT * FROM TABLE(tf_ints(1, 2));
-- rows
-- > 1   FuncTScan[(1 1) cost=0,result_num=1]
-- A call that gives no collection, a call that reads a column, and a
-- table function's rows have no ROWID (neither named nor qualified).
SELECT * FROM TABLE(5);
-- error 17080
SELECT * FROM tf_t, TABLE(tf_ints(tf_t.a, 7));
-- error 5275
SELECT * FROM tf_t t WHERE EXISTS (SELECT 1 FROM TABLE(tf_ints(t.a)));
-- error 5275
SELECT * FROM TABLE(tf_ints(1)) WHERE ROWID = 'AAAAAAAAAAAAAAAAAAAAAA==';
-- error 10049
SELECT g.ROWID FROM TABLE(tf_gen(2)) g;
-- error 10049
-- A block's own collection variables: the value each statement, cursor or
-- loop reads is the one the variable holds when it opens, record elements
-- of a local record type included. A stored routine's cached plan reads the
-- next call's values.
CREATE OR REPLACE PROCEDURE tf_local(k INTEGER) AS
  TYPE r_t IS RECORD (id INTEGER, tag VARCHAR(8));
  TYPE rs_t IS TABLE OF r_t;
  TYPE arr_t IS VARRAY(4) OF VARCHAR(8);
  rs rs_t := rs_t();
  pts tf_pts := tf_pts(tf_pt(1, 'a'), tf_pt(k, 'k'));
  arr arr_t := arr_t('x', 'y');
  s VARCHAR(200) := '';
BEGIN
  FOR i IN 1 .. k LOOP
    rs.EXTEND;
    rs(rs.COUNT).id := i;
    rs(rs.COUNT).tag := 't' || i;
  END LOOP;
  FOR q IN (SELECT t.b, r.tag FROM tf_t t JOIN TABLE(rs) r ON r.id = t.a ORDER BY t.a) LOOP
    s := s || q.b || '=' || q.tag || ' ';
  END LOOP;
  SEND_MSG(RTRIM(s));
  SELECT SUM(x) INTO s FROM TABLE(pts) WHERE y = 'k';
  SEND_MSG('pts ' || s);
  arr.EXTEND;
  arr(3) := 'z';
  SELECT MAX(COLUMN_VALUE) INTO s FROM TABLE(arr);
  SEND_MSG('arr ' || s);
  rs.DELETE(1);
  SELECT COUNT(*) INTO s FROM TABLE(rs);
  SEND_MSG('left ' || s);
END;
/
CALL tf_local(2);
-- message one=t1 two=t2
-- message pts 2
-- message arr z
-- message left 1
CALL tf_local(3);
-- message one=t1 two=t2 three=t3
-- message pts 3
-- message arr z
-- message left 2
DECLARE
  TYPE rc_t IS REF CURSOR;
  v tf_ints;
  n INTEGER;
  c rc_t;
  CURSOR d IS SELECT COUNT(*) FROM TABLE(v);
BEGIN
  SELECT COUNT(*) INTO n FROM TABLE(v);
  SEND_MSG('null ' || n);
  v := tf_ints(2, 3, 9);
  OPEN d;
  FETCH d INTO n;
  CLOSE d;
  SEND_MSG('cursor ' || n);
  OPEN c FOR SELECT COLUMN_VALUE FROM TABLE(v) WHERE COLUMN_VALUE > 2 ORDER BY 1;
  FETCH c INTO n;
  CLOSE c;
  SEND_MSG('ref ' || n);
  UPDATE tf_t SET b = 'hit' WHERE a IN (SELECT COLUMN_VALUE FROM TABLE(v));
  INSERT INTO tf_t SELECT COLUMN_VALUE, 'new' FROM TABLE(v) WHERE COLUMN_VALUE = 9;
END;
/
-- message null 0
-- message cursor 3
-- message ref 3
SELECT a, b FROM tf_t ORDER BY a;
-- rows
-- > 1 | one
-- > 2 | hit
-- > 3 | hit
-- > 9 | new
-- An index-by table or a scalar variable is no collection TABLE reads; a
-- cursor's own parameters stay scalar.
DECLARE
  TYPE ix_t IS TABLE OF INTEGER INDEX BY INTEGER;
  ix ix_t;
  n INTEGER;
BEGIN
  SELECT COUNT(*) INTO n FROM TABLE(ix);
END;
/
-- error 19212
DECLARE
  n INTEGER := 4;
BEGIN
  SELECT COUNT(*) INTO n FROM TABLE(n);
END;
/
-- error 19212
DECLARE
  v tf_ints := tf_ints(1);
  CURSOR c(p tf_ints) IS SELECT COLUMN_VALUE FROM TABLE(p);
BEGIN
  OPEN c(v);
END;
/
-- error 19212
