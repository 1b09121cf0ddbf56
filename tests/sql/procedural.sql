-- Blocks sent by a client are compiled: compile errors answer 19212, each
-- queued error following the main one with its line and column. Nothing
-- runs compiled code yet, so a block that compiles answers 19067.
BEGIN NULL; END;
-- error 19067
DECLARE n INTEGER; c CHAR(10); BEGIN COMMIT; END;
-- error 19067
BEGIN n := 1; END;
-- error 19212
DECLARE n INTEGER := 1; BEGIN NULL; END;
-- error 19067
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
