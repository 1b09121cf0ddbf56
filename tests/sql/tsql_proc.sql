-- TSQL batches and procedures over the wire. A batch that holds a
-- procedural statement runs as one block in the session's transaction;
-- PRINT sends its text as a message. A procedure is created by a request of
-- its own (its body is everything after AS) and run by EXEC in the next.
-- requires: create select insert
CREATE TABLE tp_log (id INT PRIMARY KEY, note VARCHAR(40));
-- session 2 tsql
DECLARE @n INT = 0 WHILE @n < 3 BEGIN PRINT @n SET @n = @n + 1 END
/
-- message 0
-- message 1
-- message 2
PRINT 'hello';
-- message hello
-- A prepared statement runs by ? name or CALL name.
PREPARE tp_count AS SELECT COUNT(*) FROM tp_log;
? tp_count;
-- rows
-- > 0
CALL tp_count;
-- rows
-- > 0
-- Branches: an ELSE goes with the nearest IF; a body is one statement or a
-- BEGIN ... END block.
DECLARE @a INT = 5
IF @a > 3 PRINT 'big' ELSE PRINT 'small'
IF @a > 9 PRINT 'huge' ELSE BEGIN PRINT 'not huge' SET @a = @a * 2 END
IF @a = 10 IF @a > 20 PRINT 'wrong' ELSE PRINT 'inner else'
PRINT @a
/
-- message big
-- message not huge
-- message inner else
-- message 10
-- IN and NOT IN lists: a NULL in the list leaves the test unknown, so the
-- ELSE branch runs for both.
DECLARE @v INT = 5
IF @v NOT IN (1, 2) PRINT 'not in' ELSE PRINT 'wrong'
IF @v IN (1, 5) PRINT 'in' ELSE PRINT 'wrong'
IF @v NOT IN (1, NULL) PRINT 'wrong' ELSE PRINT 'unknown not in'
IF @v IN (1, NULL) PRINT 'wrong' ELSE PRINT 'unknown in'
IF 'x' NOT IN ('a', 'b') PRINT 'text not in'
/
-- message not in
-- message in
-- message unknown not in
-- message unknown in
-- message text not in
-- Loops with CONTINUE and BREAK, a label and GOTO.
DECLARE @i INT = 0, @s INT = 0
WHILE @i < 10 BEGIN
  SET @i = @i + 1
  IF @i = 3 CONTINUE
  IF @i > 5 BREAK
  SET @s = @s + @i
END
PRINT @s
DECLARE @k INT = 0
again:
SET @k = @k + 1
IF @k < 3 GOTO again
PRINT @k
/
-- message 12
-- message 3
-- Data changes in a batch are one command: they commit with it.
DECLARE @j INT = 1
WHILE @j <= 3 BEGIN
  INSERT INTO tp_log VALUES (@j, 'row ' || @j)
  SET @j = @j + 1
END
UPDATE tp_log SET note = 'last' WHERE id = @j - 1
/
DECLARE @note VARCHAR(40), @id INT
SELECT @note = note, @id = id FROM tp_log WHERE id = 2
PRINT @note || ' at ' || @id
/
-- message row 2 at 2
SELECT id, note FROM tp_log ORDER BY id;
-- rows
-- > 1 | row 1
-- > 2 | row 2
-- > 3 | last
-- TRY/CATCH: an error in TRY goes to CATCH and the batch goes on.
DECLARE @x INT, @zero INT = 0
BEGIN TRY
  PRINT 'before'
  SET @x = 1 / @zero
  PRINT 'not reached'
END TRY
BEGIN CATCH
  PRINT 'caught'
END CATCH
BEGIN TRY
  INSERT INTO tp_log VALUES (1, 'twice')
END TRY
BEGIN CATCH
  PRINT 'duplicate'
END CATCH
BEGIN TRY
  RAISERROR('mine %d', 16, 1, 5)
END TRY
BEGIN CATCH
  PRINT 'raised'
END CATCH
BEGIN TRY
  IF @zero = 0 BEGIN
    WHILE 1 = 1 SET @x = 1 / @zero
  END
END TRY
BEGIN CATCH
  PRINT 'nested'
END CATCH
BEGIN TRY
  BEGIN TRY
    RAISERROR('first', 16, 50004)
  END TRY
  BEGIN CATCH
    PRINT 'inner catch'
    RAISERROR('second', 16, 50005)
  END CATCH
END TRY
BEGIN CATCH
  PRINT 'outer catch'
END CATCH
PRINT 'after'
/
-- message before
-- message caught
-- message duplicate
-- message raised
-- message nested
-- message inner catch
-- message outer catch
-- message after
-- RAISERROR: the text is formatted with the arguments; the third argument
-- is the error number the client gets, the second the severity. A number
-- as first argument names a row of the error table.
RAISERROR('bad value %d', 16, 50001, 7);
-- error 50001
RAISERROR(5, 16, 1);
-- error 19005
-- Severity 1 is a notice: the batch goes on.
BEGIN RAISERROR('just a note', 1, 1) PRINT 'went on' END;
-- message went on
RAISERROR('few', 16);
-- error 10027
-- A width or precision too long for a number still formats.
RAISERROR('[%99999999999999999999d] [%.99999999999999999999s]', 16, 50001, 7, 'ab');
-- error 50001
RAISERROR(1.5, 16, 1);
-- error 19212
-- An error outside TRY ends the batch and undoes what it changed.
DECLARE @y INT = 1
INSERT INTO tp_log VALUES (10, 'undone')
SET @y = @y / 0
/
-- error 19005
SELECT COUNT(*) FROM tp_log WHERE id = 10;
-- rows
-- > 0
-- Mistakes: an unknown variable, a missing END, a leading argument left
-- out, a label that does not exist.
PRINT @nope;
-- error 19212
BEGIN PRINT 1
/
-- error 19132
BEGIN TRY PRINT 1 END TRY
/
-- error 19132
EXEC tp_add , 1;
-- error 10034
DECLARE @g INT = 0 GOTO nowhere
/
-- error 19212
-- A loop closed by GOTO or by CONTINUE stops at the loop limit.
DECLARE @k INT = 0
again:
SET @k = @k + 1
GOTO again
/
-- error 21092
DECLARE @k INT = 0
WHILE 1 = 1 BEGIN SET @k = @k + 1 CONTINUE END
/
-- error 21092
-- Procedures: parameters without parentheses, a default, an OUTPUT
-- parameter; the body runs to the end of the request.
CREATE PROCEDURE tp_add @a INT, @b INT = 10, @r INT OUTPUT AS
  SET @r = @a + @b
  INSERT INTO tp_log VALUES (@a + 100, 'added')
/
EXEC tp_add 1, 2, ?;
-- out 0: 3
EXEC tp_add @a = 5, @b = DEFAULT, @r = ?;
-- out 0: 15
-- A misspelt name is refused, not dropped while the default stands in.
EXEC tp_add @a = 5, @bb = 1, @r = ?;
-- error 10082
EXEC tp_add @a = 5, @a = 6, @r = ?;
-- error 10082
DECLARE @out INT
EXEC tp_add 7, 1, @out OUTPUT
PRINT 'got ' || @out
/
-- message got 8
-- An OUTPUT variable that cannot take what the procedure wrote keeps its
-- value: the store after the call fails, inside TRY and outside.
CREATE PROCEDURE tp_big @n NUMERIC(10,1) OUTPUT AS SET @n = 12345.6
/
DECLARE @v NUMERIC(3,1) = 1.5
BEGIN TRY EXEC tp_big @v OUTPUT END TRY BEGIN CATCH PRINT 'caught' END CATCH
PRINT 'kept ' || @v
/
-- message caught
-- message kept 1.5
SELECT id, note FROM tp_log WHERE id > 100 ORDER BY id;
-- rows
-- > 101 | added
-- > 105 | added
-- > 107 | added
EXEC tp_add 1;
-- error 10019
CREATE FUNCTION tp_twice(@x INT) RETURNS INT AS RETURN @x * 2
/
SELECT tp_twice(21);
-- rows
-- > 42
-- A routine that calls another, with TRY/CATCH and RAISERROR inside.
CREATE PROCEDURE tp_safe @v INT AS
  DECLARE @r INT
  BEGIN TRY
    IF @v < 0 RAISERROR('negative %d', 16, 50002, @v)
    EXEC tp_add @v, 0, @r OUTPUT
    PRINT 'stored ' || @r
  END TRY
  BEGIN CATCH
    PRINT 'refused'
  END CATCH
/
EXEC tp_safe -4;
-- message refused
EXEC tp_safe 200;
-- message stored 200
-- An error in a called routine reaches the caller's CATCH.
CREATE PROCEDURE tp_fail @v INT AS
  DECLARE @z INT = 0
  IF @v > 0 RAISERROR('inner %d', 16, 50003, @v)
  SET @v = @v / @z
/
BEGIN TRY EXEC tp_fail 1 END TRY BEGIN CATCH PRINT 'raised in callee' END CATCH
BEGIN TRY EXEC tp_fail 0 END TRY BEGIN CATCH PRINT 'failed in callee' END CATCH
/
-- message raised in callee
-- message failed in callee
EXEC tp_fail 1;
-- error 50003
-- Dynamic text.
DECLARE @sql VARCHAR(100) = 'INSERT INTO tp_log VALUES (400, ''dynamic'')'
EXEC (@sql)
/
SELECT note FROM tp_log WHERE id = 400;
-- rows
-- > dynamic
-- A constant expression that fails is left to run time: CATCH takes its
-- error, and outside TRY it reaches the client from where it runs.
BEGIN TRY SELECT 1/0 END TRY BEGIN CATCH PRINT 'caught' END CATCH
BEGIN TRY SELECT CAST('abc' AS INT) END TRY BEGIN CATCH PRINT 'caught cast' END CATCH
BEGIN TRY SELECT TO_NUMBER('x') END TRY BEGIN CATCH PRINT 'caught call' END CATCH
BEGIN TRY INSERT INTO tp_log VALUES (1/0, 'never') END TRY BEGIN CATCH PRINT 'caught insert' END CATCH
/
-- message caught
-- message caught cast
-- message caught call
-- message caught insert
SELECT 1/0;
-- error 19005
-- SP_EXECUTESQL runs a batch with its parameters bound: a value is never
-- read as SQL. Named arguments go to their declarations; an OUTPUT one
-- comes back.
EXEC sp_executesql N'INSERT INTO tp_log VALUES (@id, @note)', N'@id INT, @note VARCHAR(40)', 500, 'x''); DROP TABLE tp_log; --';
EXEC sp_executesql N'INSERT INTO tp_log VALUES (@id, @note)', N'@id INT, @note VARCHAR(40)', @note = 'named', @id = 501;
SELECT id, note FROM tp_log WHERE id >= 500 ORDER BY id;
-- rows
-- > 500 | x'); DROP TABLE tp_log; --
-- > 501 | named
DECLARE @n INT
EXEC sp_executesql N'SELECT @c = COUNT(*) FROM tp_log WHERE id >= @low', N'@low INT, @c INT OUTPUT', @low = 500, @c = @n OUTPUT
PRINT 'count ' || @n
EXEC sp_executesql N'PRINT ''no parameters'''
/
-- message count 2
-- message no parameters
BEGIN TRY EXEC sp_executesql N'SELECT 1/0' END TRY BEGIN CATCH PRINT 'caught dynamic' END CATCH
/
-- message caught dynamic
-- Mistakes: too many arguments, an argument of another name, a batch that
-- does not parse, one that does not compile.
EXEC sp_executesql N'PRINT @a', N'@a INT', 1, 2;
-- error 10019
EXEC sp_executesql N'PRINT @a', N'@a INT', @b = 1;
-- error 19212
EXEC sp_executesql N'BEGIN PRINT 1';
-- error 19132
EXEC sp_executesql N'PRINT @nope';
-- error 19189
-- INSERT ... EXECUTE puts the rows of a dynamic query into the table, in
-- the columns named; a text that is no query just runs.
CREATE TABLE tp_copy (id INT, note VARCHAR(40));
DECLARE @q VARCHAR(80) = 'SELECT note, id + 100 FROM tp_log WHERE id = 501'
INSERT INTO tp_copy EXEC ('SELECT id, note FROM tp_log WHERE id >= 500')
INSERT INTO tp_copy (note, id) EXEC (@q)
INSERT INTO tp_copy EXEC ('DELETE FROM tp_copy WHERE id = 500')
/
SELECT id, note FROM tp_copy ORDER BY id;
-- rows
-- > 501 | named
-- > 601 | named
INSERT INTO tp_copy EXEC ('SELECT 1/0, ''x''');
-- error 19230
INSERT INTO tp_copy EXEC ('SELECT 1');
-- error 16002
-- A function sends no rows: it is refused.
INSERT INTO tp_copy EXEC tp_twice 1;
-- error 19212
-- A procedure's queries answer its caller as result sets, as the same
-- query sent alone would; so do a batch's and SP_EXECUTESQL's.
CREATE PROCEDURE tp_rows @low INT AS
  PRINT 'rows from ' || @low
  SELECT id, note FROM tp_log WHERE id >= @low ORDER BY id
/
EXEC tp_rows 500;
-- rows
-- > 500 | x'); DROP TABLE tp_log; --
-- > 501 | named
DECLARE @low INT = 501
PRINT 'batch'
SELECT note, id * 2 FROM tp_log WHERE id = @low
/
-- rows
-- > named | 1002
EXEC sp_executesql N'SELECT id FROM tp_log WHERE id > @a ORDER BY id', N'@a INT', 500;
-- rows
-- > 501
-- INSERT ... EXECUTE of a procedure takes the rows of its queries (also
-- of a procedure that a dynamic text calls) into the table; none reach the
-- client.
DELETE FROM tp_copy;
INSERT INTO tp_copy EXEC tp_rows 501;
INSERT INTO tp_copy (id, note) EXEC ('EXEC tp_rows 500');
INSERT INTO tp_copy EXEC tp_rows @low = 999;
SELECT id, note FROM tp_copy ORDER BY id, note;
-- rows
-- > 500 | x'); DROP TABLE tp_log; --
-- > 501 | named
-- > 501 | named
-- Rows that do not fit the target fail as the INSERT of a query would.
CREATE PROCEDURE tp_ids AS
  PRINT 'ids'
  SELECT id FROM tp_log WHERE id >= 500
/
INSERT INTO tp_copy EXEC tp_ids;
-- error 16002
BEGIN TRY INSERT INTO tp_copy EXEC tp_ids END TRY BEGIN CATCH PRINT 'caught rows' END CATCH
/
-- message ids
-- message caught rows
DROP PROCEDURE tp_ids;
-- A routine whose later query fails: the INSERT is undone whole, the rows
-- of its earlier queries with it.
CREATE PROCEDURE tp_half AS
  SELECT id, note FROM tp_log WHERE id = 501
  SELECT id, note || 1 / (id - 501) FROM tp_log WHERE id >= 500
/
BEGIN TRY INSERT INTO tp_copy EXEC tp_half END TRY BEGIN CATCH PRINT 'caught half' END CATCH
/
-- message caught half
DROP PROCEDURE tp_half;
SELECT COUNT(*) FROM tp_copy;
-- rows
-- > 3
-- An OUTPUT argument of SP_EXECUTESQL by position comes back too.
DECLARE @n INT
EXEC sp_executesql N'SELECT @c = COUNT(*) FROM tp_log WHERE id >= @low', N'@low INT, @c INT OUTPUT', 500, @n OUTPUT
PRINT 'positional ' || @n
/
-- message positional 2
-- A batch reads the table it creates in the sub-queries of IF, WHILE and
-- SET: they are analysed when reached, once the table exists. An unknown
-- truth value (NOT IN over a NULL) takes the ELSE branch.
DECLARE @x VARCHAR(10)
DECLARE @n INT
CREATE TABLE #tp_made (id INT, v VARCHAR(10))
INSERT INTO #tp_made VALUES (1, 'a')
INSERT INTO #tp_made VALUES (2, NULL)
SET @x = 'a'
IF EXISTS (SELECT 1 FROM #tp_made WHERE v = @x) PRINT 'has a' ELSE PRINT 'no a'
IF NOT EXISTS (SELECT 1 FROM #tp_made WHERE v = 'zz') PRINT 'no zz'
IF 'b' NOT IN (SELECT v FROM #tp_made) PRINT 'no b' ELSE PRINT 'b unknown'
WHILE (SELECT COUNT(*) FROM #tp_made) < 4 INSERT INTO #tp_made VALUES (9, 'w')
SET @n = (SELECT MAX(id) + COUNT(*) FROM #tp_made)
PRINT 'max and count ' || @n
/
-- message has a
-- message no zz
-- message b unknown
-- message max and count 13
-- SELECT ... INTO a new table stores its rows there (it sends none), and
-- the statements after it in the batch read that table; a table named with
-- one number sign is dropped when the batch ends.
DECLARE @n INT
SELECT 1 AS id, 'x' AS v INTO #tp_into
IF (SELECT COUNT(*) FROM #tp_into) = 1 PRINT 'one row'
WHILE EXISTS (SELECT * FROM #tp_into WHERE id < 3) UPDATE #tp_into SET id = id + 1
SELECT @n = id FROM #tp_into
PRINT 'id ' || @n
SELECT id * 10 AS big INTO tp_into_kept FROM #tp_into
SET @n = (SELECT big FROM tp_into_kept)
PRINT 'kept ' || @n
/
-- message one row
-- message id 3
-- message kept 30
SELECT * FROM #tp_into;
-- error 5021
SELECT big FROM tp_into_kept;
-- rows
-- > 30
-- A procedure of this dialect runs its statements in it whoever calls it:
-- SELECT ... INTO a table still fills the table when a session of the
-- default dialect calls the procedure.
CREATE PROCEDURE tp_into_proc AS
  SELECT 5 AS k INTO #tp_into_p
  PRINT 'rows ' || (SELECT COUNT(*) FROM #tp_into_p)
/
EXEC tp_into_proc;
-- message rows 1
-- session 1
CALL tp_into_proc();
-- message rows 1
-- session 2
-- The caller's rights: INSERT ... EXECUTE needs the execute right on the
-- procedure and the insert right on the target, whoever the procedure runs
-- as; EXEC @r = text needs the execute right.
-- session 1
CREATE USER tp_user IDENTIFIED BY 'Tp_user_pw1';
GRANT EXECUTE ON tp_rows TO tp_user;
-- session 3 tsql as tp_user Tp_user_pw1
INSERT INTO SYSDBA.tp_copy EXEC SYSDBA.tp_rows 500;
-- error 18012
DECLARE @r INT
EXEC @r = 'SYSDBA.tp_twice' 1
/
-- error 18012
-- session 1
GRANT INSERT ON tp_copy TO tp_user;
-- session 3
INSERT INTO SYSDBA.tp_copy EXEC SYSDBA.tp_rows 501;
-- session 1
SELECT COUNT(*) FROM tp_copy;
-- rows
-- > 4
DROP USER tp_user;
-- session 2
DROP PROCEDURE tp_rows;
-- EXEC @r = name runs the routine a text names and stores its value.
DECLARE @r INT, @p VARCHAR(20) = 'tp_twice'
EXEC @r = @p 21
PRINT 'twice ' || @r
/
-- message twice 42
DECLARE @r INT
EXEC @r = 'tp_twice' 1, 2
/
-- error 10019
DECLARE @r INT
EXEC @r = 'tp_nosuch' 1
/
-- error 21006
DECLARE @r INT
BEGIN TRY EXEC @r = 'tp_twice' 'abc' END TRY BEGIN CATCH PRINT 'no number' END CATCH
/
-- message no number
DROP TABLE tp_copy;
-- Triggers: the body is the rest of the request; a trigger is stored with
-- LANGUAGE "TSQL" and fires once per statement (AFTER or FOR, INSTEAD OF),
-- with the table's other triggers in the order they were created. Its
-- statements see the table as it stands; they get no rows of their own
-- (no inserted or deleted table).
CREATE TABLE tp_t (k INT);
CREATE TABLE tp_trlog (seq INT IDENTITY, note VARCHAR(40));
CREATE TRIGGER tp_tr_a ON tp_t AFTER INSERT, UPDATE AS
  INSERT INTO tp_trlog (note) VALUES ('a')
/
CREATE TRIGGER tp_tr_b ON tp_t FOR INSERT AS
  DECLARE @n INT
  SELECT @n = COUNT(*) FROM tp_t
  INSERT INTO tp_trlog (note) VALUES ('b ' + CAST(@n AS VARCHAR(10)))
/
-- session 1
CREATE TRIGGER tp_tr_p AFTER INSERT ON tp_t
BEGIN
  INSERT INTO tp_trlog (note) VALUES ('p');
END;
/
-- session 2
SELECT TRIG_NAME, LANGUAGE, TRIG_TIME, TRIG_EVENT, TRIG_TYPE FROM SYS_TRIGGERS WHERE TRIG_NAME LIKE 'TP_TR%' ORDER BY TRIG_NAME;
-- rows
-- > TP_TR_A | TSQL | 4 | 3 | 2
-- > TP_TR_B | TSQL | 4 | 1 | 2
-- > TP_TR_P | PLSQL | 4 | 1 | 2
INSERT INTO tp_t VALUES (1), (2);
-- count 2
UPDATE tp_t SET k = k + 1;
-- count 2
SELECT seq, note FROM tp_trlog ORDER BY seq;
-- rows
-- > 1 | a
-- > 2 | b 2
-- > 3 | p
-- > 4 | a
CREATE TRIGGER tp_tr_i ON tp_t INSTEAD OF DELETE AS
  INSERT INTO tp_trlog (note) VALUES ('kept')
/
DELETE FROM tp_t;
SELECT COUNT(*) FROM tp_t;
-- rows
-- > 2
ALTER TRIGGER tp_tr_i DISABLE;
DELETE FROM tp_t WHERE k = 2;
-- count 1
DROP TRIGGER tp_tr_i;
DROP TRIGGER tp_tr_b;
INSERT INTO tp_t VALUES (9);
-- count 1
SELECT seq, note FROM tp_trlog WHERE seq > 4 ORDER BY seq;
-- rows
-- > 5 | kept
-- > 6 | a
-- > 7 | p
CREATE TRIGGER tp_tr_a ON tp_t AFTER DELETE AS PRINT 'again'
/
-- error 11001
CREATE TRIGGER tp_tr_x ON tp_t AFTER INSERT AS
  INSERT INTO tp_trlog (note) SELECT 'ins' FROM inserted
/
-- error 19212
CREATE TRIGGER tp_tr_x ON tp_nosuch AFTER INSERT AS PRINT 'x'
/
-- error 5021
CREATE VIEW tp_tv AS SELECT k FROM tp_t;
CREATE TRIGGER tp_tr_x ON tp_tv AFTER INSERT AS PRINT 'x'
/
-- error 5197
SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TP_TR_X';
-- rows
-- > 0
DROP VIEW tp_tv;
DROP TABLE tp_t;
DROP TABLE tp_trlog;
-- The default dialect sees the TSQL routines.
-- session 1
SELECT tp_twice(4);
-- rows
-- > 8
DROP PROCEDURE tp_safe;
DROP PROCEDURE tp_fail;
DROP PROCEDURE tp_add;
DROP FUNCTION tp_twice;
DROP TABLE tp_log;
