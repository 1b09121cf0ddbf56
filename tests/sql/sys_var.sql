-- Session variables and qova.ini parameters through SET and SHOW.
SHOW AUTO_COMMIT;
-- rows
-- > TRUE
SET AUTO_COMMIT TO OFF;
SHOW AUTO_COMMIT;
-- rows
-- > FALSE
SET AUTO_COMMIT TO ON;
-- Commits are durable unless the session (or qova.ini) chooses the relaxed
-- kind; a relaxed session commits as usual.
SHOW STRICTLY_COMMIT;
-- rows
-- > TRUE
SET STRICTLY_COMMIT TO OFF;
SHOW STRICTLY_COMMIT;
-- rows
-- > FALSE
CREATE TABLE sv_relaxed (a INT);
INSERT INTO sv_relaxed VALUES (1);
SELECT a FROM sv_relaxed;
-- rows
-- > 1
SET LOCK_TIMEOUT TO 4321;
SHOW LOCK_TIMEOUT;
-- rows
-- > 4321
SET TRANSACTION ISOLATION LEVEL SERIALIZABLE;
SHOW ISO_LEVEL;
-- rows
-- > SERIALIZABLE
SHOW VERSION;
-- rows
-- > Qova SQL Server 11.0.0
SET DDL_TIMEOUT TO 4567;
SHOW DDL_TIMEOUT;
-- rows
-- > 4567

-- A session variable belongs to its session.
-- session 2
SHOW LOCK_TIMEOUT;
-- rows
-- > 0
SHOW STRICTLY_COMMIT;
-- rows
-- > TRUE
SELECT a FROM sv_relaxed;
-- rows
-- > 1
-- session 1
SHOW LOCK_TIMEOUT;
-- rows
-- > 4321

-- qova.ini parameters survive a restart; session variables do not.
-- restart
SHOW DDL_TIMEOUT;
-- rows
-- > 4567
SHOW LOCK_TIMEOUT;
-- rows
-- > 0

-- SET SESSION_USER: the session acts as another user of its database,
-- which the administrator who logged in may switch back from.
CREATE USER sv_user IDENTIFIED BY 'Sv_user_pw1';
SET SESSION_USER TO sv_user;
SHOW SESSION_USER;
-- rows
-- > SV_USER
SET SESSION_USER TO nobody;
-- error 18038
SET SESSION_USER TO SYSSSO;
-- error 18012
SET SESSION_USER TO SYSDBA;
SHOW SESSION_USER;
-- rows
-- > SYSDBA
-- STATEMENT_TIMEOUT (milliseconds, 0 without limit) ends a longer request
-- with error 11 (E19011); the session goes on, and 0 lifts the limit.
SHOW STATEMENT_TIMEOUT;
-- rows
-- > 0
SET STATEMENT_TIMEOUT TO -1;
-- error 17038
-- requires: create insert select
CREATE TABLE st_ten (a INT);
INSERT INTO st_ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9);
SET STATEMENT_TIMEOUT TO 200;
SHOW STATEMENT_TIMEOUT;
-- rows
-- > 200
SELECT COUNT(*) FROM st_ten a, st_ten b, st_ten c, st_ten d, st_ten e, st_ten f, st_ten g, st_ten h, st_ten i;
-- error 19011
SELECT COUNT(*) FROM st_ten;
-- rows
-- > 10
-- session 2
SHOW STATEMENT_TIMEOUT;
-- rows
-- > 0
-- session 1
SET STATEMENT_TIMEOUT TO 0;
SELECT COUNT(*) FROM st_ten a, st_ten b, st_ten c;
-- rows
-- > 1000
DROP TABLE st_ten;

-- A server setting set by name is the whole server's, not the session's:
-- the other session shows it, and max_trans_modify acts there at once (a
-- transaction's change past the limit's next one fails).
SET MAX_TRANS_MODIFY TO 2;
-- session 2
SHOW MAX_TRANS_MODIFY;
-- rows
-- > 2
CREATE TABLE sv_many (a INT);
INSERT INTO sv_many VALUES (1),(2),(3),(4);
-- error 14024
INSERT INTO sv_many VALUES (1),(2);
-- session 1
SET MAX_TRANS_MODIFY TO 10000;
INSERT INTO sv_many VALUES (3),(4),(5);
SELECT COUNT(*) FROM sv_many;
-- rows
-- > 5
DROP TABLE sv_many;
