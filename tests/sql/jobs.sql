-- Jobs: the job routines of the built-in routine table declared as routines
-- of language C, their rows in SYS_JOBS and its views, the next-run-time
-- arithmetic, and the refusals. Runs themselves are timed and are checked by
-- the e2e job test, which polls for them.
CREATE PROCEDURE jb_create(name VARCHAR, type VARCHAR, action VARCHAR, nargs INTEGER, start_t DATETIME, rule VARCHAR, end_t DATETIME, cls VARCHAR, enabled BOOLEAN, auto_drop BOOLEAN, comments VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_JOB;
/
CREATE FUNCTION jb_next(rule VARCHAR, t DATETIME) RETURN DATETIME AS LANGUAGE C NAME BLDIN_GET_NEXT_RUNTIME;
/
CREATE FUNCTION jb_job_next(name VARCHAR, t DATETIME) RETURN DATETIME AS LANGUAGE C NAME BLDIN_GET_JOB_NEXT_RUNTIME;
/
CREATE PROCEDURE jb_enable(name VARCHAR) AS LANGUAGE C NAME BLDIN_ENABLE_JOB;
/
CREATE PROCEDURE jb_disable(name VARCHAR) AS LANGUAGE C NAME BLDIN_DISABLE_JOB;
/
CREATE PROCEDURE jb_drop(name VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_JOB;
/
CREATE PROCEDURE jb_set_str(name VARCHAR, attr VARCHAR, v VARCHAR) AS LANGUAGE C NAME BLDIN_SET_SET_STR_ATTRIBUTE;
/
CREATE PROCEDURE jb_set_int(name VARCHAR, attr VARCHAR, v INTEGER) AS LANGUAGE C NAME BLDIN_SET_SET_I4_ATTRIBUTE;
/
CREATE PROCEDURE jb_set_dt(name VARCHAR, attr VARCHAR, v DATETIME) AS LANGUAGE C NAME BLDIN_SET_SET_DT_ATTRIBUTE;
/
-- Next run times, from reference times in the future: the 10-second grid
-- on the reference, BYHOUR in written order, the last day of February by
-- the leap rule, the first Friday of the month.
SELECT jb_next('FREQ=SECONDLY;INTERVAL=10;', '2100-01-01 00:00:05'),
       jb_next('FREQ=DAILY;BYHOUR=18,9', '2100-03-10 08:00:00'),
       jb_next('FREQ=DAILY;BYHOUR=9,18', '2100-03-10 08:00:00');
-- rows
-- > 2100-01-01 00:00:15 | 2100-03-10 18:00:00 | 2100-03-10 09:00:00
SELECT jb_next('FREQ=MONTHLY;BYMONTHDAY=-1', '2100-02-03 00:00:00'),
       jb_next('FREQ=MONTHLY;BYMONTHDAY=-1', '2104-02-03 00:00:00'),
       jb_next('FREQ=MONTHLY;BYDAY=FRI', '2100-03-20 00:00:00');
-- rows
-- > 2100-02-28 00:00:00 | 2104-02-29 00:00:00 | 2100-04-02 00:00:00
-- No further run, and NULL arguments: NULL.
SELECT jb_next('FREQ=ONCE', '2100-01-01 00:00:00'), jb_next('FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31', '2100-04-01 00:00:00'),
       jb_next(NULL, '2100-01-01 00:00:00'), jb_next('FREQ=DAILY', NULL);
-- rows
-- > NULL | NULL | NULL | NULL
-- Rules that do not parse.
SELECT jb_next('FREQ=FORTNIGHTLY', '2100-01-01 00:00:00');
-- error 21011
SELECT jb_next('FREQ=DAILY;BYHOUR=25', '2100-01-01 00:00:00');
-- error 21020
SELECT jb_next('FREQ=DAILY;COLOUR=RED', '2100-01-01 00:00:00');
-- error 21033
-- A job: its row, the views, and its next run bounded by its end.
CREATE TABLE jb_runs (n INTEGER);
EXECUTE jb_create('JB_NIGHTLY', 'PLSQL_COMMAND', 'INSERT INTO jb_runs VALUES (1)', 0, '2100-01-01 00:00:00', 'FREQ=DAILY;BYHOUR=3', '2100-01-03 00:00:00', NULL, TRUE, FALSE, 'nightly');
SELECT JOB_NAME, JOB_TYPE, JOB_ACTION, REPET_INTERVAL, STATE, ENABLE, AUTO_DROP, BEGIN_T, END_T, LAST_RUN_T, COMMENTS FROM SYS_JOBS;
-- rows
-- > JB_NIGHTLY | PLSQL_COMMAND | INSERT INTO jb_runs VALUES (1) | FREQ=DAILY;BYHOUR=3 | IDLE | TRUE | FALSE | 2100-01-01 00:00:00 | 2100-01-03 00:00:00 | NULL | nightly
SELECT COUNT(*) FROM DBA_JOBS WHERE JOB_NAME = 'JB_NIGHTLY';
-- rows
-- > 1
SELECT COUNT(*) FROM USER_JOBS WHERE JOB_NAME = 'JB_NIGHTLY';
-- rows
-- > 1
SELECT jb_job_next('JB_NIGHTLY', '2100-01-01 12:00:00'), jb_job_next('JB_NIGHTLY', '2100-01-03 12:00:00');
-- rows
-- > 2100-01-02 03:00:00 | NULL
-- A second job of the same name.
EXECUTE jb_create('JB_NIGHTLY', 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, 'FREQ=DAILY', NULL, NULL, TRUE, FALSE, NULL);
-- error 9005
-- Missing name or rule; a bad rule writes nothing.
EXECUTE jb_create(NULL, 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, 'FREQ=DAILY', NULL, NULL, TRUE, FALSE, NULL);
-- error 21034
EXECUTE jb_create('JB_X', 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, NULL, NULL, NULL, TRUE, FALSE, NULL);
-- error 21034
EXECUTE jb_create('JB_X', 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, 'FREQ=HOURLY;BYMINUTE=61', NULL, NULL, TRUE, FALSE, NULL);
-- error 21021
SELECT COUNT(*) FROM SYS_JOBS;
-- rows
-- > 1
-- Attributes: a new rule, a comment, a wrong type, an unknown attribute.
EXECUTE jb_set_str('JB_NIGHTLY', 'repeat_interval', 'FREQ=WEEKLY;BYDAY=MON');
EXECUTE jb_set_str('JB_NIGHTLY', 'COMMENTS', 'weekly');
EXECUTE jb_set_int('JB_NIGHTLY', 'NUMBER_OF_ARGUMENTS', 2);
EXECUTE jb_set_dt('JB_NIGHTLY', 'END_DATE', '2100-02-01 00:00:00');
SELECT REPET_INTERVAL, COMMENTS, JOB_PARAM_NUM, END_T FROM SYS_JOBS WHERE JOB_NAME = 'JB_NIGHTLY';
-- rows
-- > FREQ=WEEKLY;BYDAY=MON | weekly | 2 | 2100-02-01 00:00:00
EXECUTE jb_set_str('JB_NIGHTLY', 'REPEAT_INTERVAL', 'FREQ=WEEKLY;BYDAY=2MON');
-- error 21019
EXECUTE jb_set_int('JB_NIGHTLY', 'COMMENTS', 5);
-- error 21030
EXECUTE jb_set_int('JB_NIGHTLY', 'NUMBER_OF_ARGUMENTS', 101);
-- error 21031
EXECUTE jb_set_str('JB_NIGHTLY', 'COLOUR', 'red');
-- error 21035
-- Unknown jobs; a NULL name does nothing.
EXECUTE jb_enable('JB_NOSUCH');
-- error 21028
EXECUTE jb_set_str('JB_NOSUCH', 'COMMENTS', 'x');
-- error 21028
EXECUTE jb_drop(NULL);
EXECUTE jb_disable(NULL);
-- Argument values of a job: by position and by parameter name, NULL
-- allowed; positions outside the job's count, unknown names, names asked of
-- a job that calls no procedure, unknown jobs.
CREATE PROCEDURE jb_arg_i4(name VARCHAR, pos INTEGER, v INTEGER) AS LANGUAGE C NAME BLDIN_SET_JOB_I4_ARG_BY_ORD;
/
CREATE PROCEDURE jb_arg_i4_named(name VARCHAR, param VARCHAR, v INTEGER) AS LANGUAGE C NAME BLDIN_SET_JOB_I4_ARG_BY_NAME;
/
CREATE PROCEDURE jb_arg_str_named(name VARCHAR, param VARCHAR, v VARCHAR) AS LANGUAGE C NAME BLDIN_SET_JOB_STR_ARG_BY_NAME;
/
CREATE PROCEDURE jb_target(a INTEGER, b VARCHAR) AS BEGIN INSERT INTO jb_runs VALUES (a); END;
EXECUTE jb_create('JB_PROC', 'STORED_PROCEDURE', 'jb_target', 2, '2100-01-01 00:00:00', 'FREQ=DAILY', NULL, NULL, FALSE, FALSE, NULL);
SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'JB_PROC' AND JOB_PARAM IS NULL;
-- rows
-- > 1
EXECUTE jb_arg_i4('JB_PROC', 1, 42);
EXECUTE jb_arg_str_named('JB_PROC', 'b', 'it''s; DROP TABLE jb_runs');
EXECUTE jb_arg_i4_named('JB_PROC', 'A', NULL);
EXECUTE jb_arg_i4('JB_PROC', 1, 7);
SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'JB_PROC' AND JOB_PARAM IS NOT NULL;
-- rows
-- > 1
EXECUTE jb_arg_i4('JB_PROC', 3, 1);
-- error 21035
EXECUTE jb_arg_i4('JB_PROC', 0, 1);
-- error 21035
EXECUTE jb_arg_str_named('JB_PROC', 'c', 'x');
-- error 21035
EXECUTE jb_arg_str_named('JB_NIGHTLY', 'a', 'x');
-- error 21035
-- A value that does not come as the routine's type.
CREATE PROCEDURE jb_arg_i4_text(name VARCHAR, pos INTEGER, v VARCHAR) AS LANGUAGE C NAME BLDIN_SET_JOB_I4_ARG_BY_ORD;
/
EXECUTE jb_arg_i4_text('JB_PROC', 1, 'abc');
-- error 21030
EXECUTE jb_arg_i4('JB_NOSUCH', 1, 1);
-- error 21028
EXECUTE jb_arg_i4(NULL, 1, 1);
EXECUTE jb_arg_i4('JB_PROC', NULL, 1);
EXECUTE jb_arg_i4('JB_NIGHTLY', 2, 5);
-- RUN_JOB in the caller's session runs the action at once, in a
-- transaction of its own: the procedure with its stored arguments, a
-- command; an action that fails has its work undone and its error reaches
-- the caller, as does a procedure that is gone.
CREATE PROCEDURE jb_run(name VARCHAR, here BOOLEAN) AS LANGUAGE C NAME BLDIN_RUN_JOB;
/
DELETE FROM jb_runs;
EXECUTE jb_run('JB_PROC', TRUE);
EXECUTE jb_run('JB_NIGHTLY', TRUE);
SELECT n FROM jb_runs ORDER BY n;
-- rows
-- > 1
-- > 7
EXECUTE jb_create('JB_BAD', 'PLSQL_BLOCK', 'BEGIN INSERT INTO jb_runs VALUES (5); INSERT INTO jb_runs VALUES (1 / 0); END;', 0, '2100-01-01 00:00:00', 'FREQ=DAILY', NULL, NULL, FALSE, FALSE, NULL);
EXECUTE jb_run('JB_BAD', TRUE);
-- error 19230
EXECUTE jb_create('JB_GONE', 'STORED_PROCEDURE', 'jb_none', 0, '2100-01-01 00:00:00', 'FREQ=DAILY', NULL, NULL, FALSE, FALSE, NULL);
EXECUTE jb_run('JB_GONE', TRUE);
-- error 21006
EXECUTE jb_run('JB_NOSUCH', TRUE);
-- error 21028
SELECT COUNT(*) FROM jb_runs;
-- rows
-- > 2
SELECT STATE, LAST_RUN_T FROM SYS_JOBS WHERE JOB_NAME = 'JB_PROC';
-- rows
-- > IDLE | NULL
EXECUTE jb_drop('JB_BAD');
EXECUTE jb_drop('JB_GONE');
EXECUTE jb_drop('JB_PROC');
-- Disable and enable.
EXECUTE jb_disable('JB_NIGHTLY');
SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'JB_NIGHTLY';
-- rows
-- > FALSE
EXECUTE jb_enable('JB_NIGHTLY');
SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'JB_NIGHTLY';
-- rows
-- > TRUE
-- The row survives a restart.
-- restart
SELECT JOB_NAME, STATE FROM SYS_JOBS;
-- rows
-- > JB_NIGHTLY | IDLE
-- A user without the right to create jobs is refused, also through
-- routines SYSDBA declared with definer rights: a job always belongs to
-- the session's user.
CREATE USER jb_user IDENTIFIED BY 'JbUser_Pw1';
GRANT EXECUTE ON jb_create TO jb_user;
GRANT EXECUTE ON jb_drop TO jb_user;
-- session 2 as jb_user JbUser_Pw1
EXECUTE SYSDBA.jb_create('JB_MINE', 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, 'FREQ=DAILY', NULL, NULL, TRUE, FALSE, NULL);
-- error 18012
EXECUTE SYSDBA.jb_drop('JB_NIGHTLY');
-- error 18012
-- session 1
DROP USER jb_user;
-- A dropped user's jobs go with the user; with KEEP OBJECT they pass to
-- the DBO disabled, never to run with rights their creator lacked.
CREATE USER jb_owner IDENTIFIED BY 'JbOwner_Pw1';
CREATE USER jb_keeper IDENTIFIED BY 'JbKeeper_Pw1';
GRANT DBA TO jb_owner;
GRANT DBA TO jb_keeper;
GRANT EXECUTE ON jb_create TO jb_owner;
GRANT EXECUTE ON jb_create TO jb_keeper;
-- session 3 as jb_owner JbOwner_Pw1
EXECUTE SYSDBA.jb_create('JB_OWNED', 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, 'FREQ=DAILY', NULL, NULL, TRUE, FALSE, NULL);
-- session 4 as jb_keeper JbKeeper_Pw1
EXECUTE SYSDBA.jb_create('JB_KEPT', 'PLSQL_COMMAND', 'SELECT 1', 0, NULL, 'FREQ=DAILY', NULL, NULL, TRUE, FALSE, NULL);
-- session 1
SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME IN ('JB_OWNED', 'JB_KEPT') AND ENABLE = TRUE AND USER_ID > 1;
-- rows
-- > 2
DROP USER jb_owner CASCADE;
DROP USER jb_keeper KEEP OBJECT;
SELECT JOB_NAME, USER_ID, ENABLE FROM SYS_JOBS WHERE JOB_NAME IN ('JB_OWNED', 'JB_KEPT');
-- rows
-- > JB_KEPT | 1 | FALSE
EXECUTE jb_drop('JB_KEPT');
EXECUTE jb_drop('JB_NIGHTLY');
SELECT COUNT(*) FROM SYS_JOBS;
-- rows
-- > 0
