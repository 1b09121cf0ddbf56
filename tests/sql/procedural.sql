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
