-- The procedure debugger's refusals and the instruction listing's errors.
-- Stepping two sessions against each other is tested over the wire
-- (tests/e2e/trace_test.cpp).
CREATE PROCEDURE dbg_p(a INT) AS
  x INT;
BEGIN
  x := a + 1;
END;
/
-- Nothing attached: every command but SESSION, SET and STOP is refused.
TRACE STEP;
-- error 10028
TRACE GET 1 + 1;
-- error 10028
TRACE ADD BREAK 3 OF dbg_p;
-- error 10028
TRACE STOP;
TRACE SESSION 987654;
-- error 1015
-- A name that is no routine cannot be listed; a routine without the
-- execute right cannot either.
CREATE TABLE dbg_t (a INT);
DISASSEMBLE dbg_t;
-- error 10012
DISASSEMBLE dbg_missing;
-- error 10012
CREATE USER dbg_user IDENTIFIED BY 'Dbg_user_pw1';
-- session 2 as dbg_user Dbg_user_pw1
DISASSEMBLE SYSDBA.dbg_p;
-- error 18012
TRACE SESSION 1;
-- error 18012
-- session 1
DROP TABLE dbg_t;
DROP PROCEDURE dbg_p;
