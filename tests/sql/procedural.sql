-- Blocks sent by a client are compiled: compile errors answer 19212, each
-- queued error following the main one with its line and column. A block
-- that compiles runs; records, collections and calls of built-in functions
-- do not run yet and answer 19067.
BEGIN NULL; END;
DECLARE n INTEGER; c CHAR(10); BEGIN COMMIT; END;
BEGIN n := 1; END;
-- error 19212
DECLARE n INTEGER := 1; BEGIN NULL; END;
-- Errors of the running block reach the client: a division by zero, a
-- value that does not fit its variable.
DECLARE n INTEGER := 0; BEGIN n := 1 / n; END;
-- error 19005
DECLARE n INTEGER; BEGIN n := 2147483647 + 1; END;
-- error 17005
DECLARE n INTEGER := 2147483647; s CHAR(4); BEGIN n := n + 1; s := 'ab' || NULL; s := NULL || NULL; END;
-- COMMIT and ROLLBACK in a block leave the session's transactions as the
-- statements do: later changes are committed and seen by others.
CREATE TABLE pl_t (a INTEGER);
INSERT INTO pl_t VALUES (1);
-- count 1
BEGIN COMMIT; END;
BEGIN ROLLBACK; END;
INSERT INTO pl_t VALUES (2);
-- count 1
-- session 2
SELECT COUNT(*) FROM pl_t;
-- rows
-- > 2
BEGIN COMMIT; END;
INSERT INTO pl_t VALUES (3);
-- count 1
-- session 1
SELECT COUNT(*) FROM pl_t;
-- rows
-- > 3
DROP TABLE pl_t;
-- Declarations, assignments, record fields, collections and calls of
-- built-in functions compile.
DECLARE TYPE r IS RECORD (a INTEGER, b CHAR(3) DEFAULT 'x'); v r; n NUMERIC(8,2); BEGIN v.a := 1; n := ABS(-2.5) + v.a; END;
-- error 19067
DECLARE TYPE t IS TABLE OF CHAR(10) INDEX BY INTEGER; v t; BEGIN v(1) := 'one'; END;
-- error 19067
-- A name declared twice, a value that does not fit its variable, a
-- constant assigned, a misspelt field: each is a compile error.
DECLARE x INTEGER; x CHAR(2); BEGIN NULL; END;
-- error 19212
DECLARE b BINARY; n INTEGER; BEGIN b := n + 1; END;
-- error 19212
DECLARE k CONSTANT INTEGER := 1; BEGIN k := 2; END;
-- error 19212
DECLARE TYPE r IS RECORD (a INTEGER); v r; BEGIN v.nosuch := 1; END;
-- error 19212
DECLARE n NUMERIC(5,1); BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; END;
-- error 19212
DECLARE m NOSUCHTYPE; BEGIN NULL; END;
-- error 19212
DECLARE r nosuch%ROWTYPE; BEGIN NULL; END;
-- error 19212
BEGIN NULL END;
-- error 19132
-- The session goes on.
SELECT 1;
-- rows
-- > 1
