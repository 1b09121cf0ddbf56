-- The kill routines declared as routines of language C: who may call them,
-- the node and the caller's own session and transaction. (Kills of another
-- session's work are in tests/e2e/kill_routines_test.cpp.)
CREATE PROCEDURE kr_trans(nid INTEGER, tid BIGINT) AS LANGUAGE C NAME BLDIN_KILL_TRANS;
/
CREATE PROCEDURE kr_sess(nid INTEGER, sid INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION;
/
CREATE PROCEDURE kr_sess_trans(nid INTEGER, sid INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION_TRANS;
/
-- Ids no session or transaction has: nothing to do. Node 65537 is node 1.
EXECUTE kr_sess(1, 99999);
EXECUTE kr_sess(65537, 99999);
EXECUTE kr_sess_trans(1, 99999);
EXECUTE kr_trans(1, 99999);
-- Nodes outside 1 .. the node count, and missing arguments.
EXECUTE kr_trans(0, 99999);
-- error 10034
EXECUTE kr_sess(2, 99999);
-- error 10034
EXECUTE kr_sess_trans(65536, 1);
-- error 10034
EXECUTE kr_trans(1, NULL);
-- error 10034
EXECUTE kr_sess(NULL, 1);
-- error 10034
-- The caller's own session and transaction.
DECLARE s INTEGER; BEGIN s := USERENV('SESSIONID'); kr_sess(1, s); END;
-- error 14006
DECLARE s INTEGER; BEGIN s := USERENV('SESSIONID'); kr_sess_trans(1, s); END;
-- error 14006
CREATE TABLE kr_t (n INT);
DECLARE t BIGINT; BEGIN INSERT INTO kr_t VALUES (1); SELECT CURR_TID INTO t FROM SYS_SESSIONS WHERE SESSION_ID = USERENV('SESSIONID'); kr_trans(1, t); END;
-- error 14026
SELECT COUNT(*) FROM kr_t;
-- rows
-- > 0
-- Only SYSDBA, whatever rights another user holds, also through the
-- administrator's own definer-rights routines.
CREATE USER kr_user IDENTIFIED BY 'KrUser_Pw1';
GRANT DBA TO kr_user;
GRANT EXECUTE ON kr_sess TO kr_user;
GRANT EXECUTE ON kr_trans TO kr_user;
-- session 2 as kr_user KrUser_Pw1
EXECUTE SYSDBA.kr_sess(1, 99999);
-- error 18012
EXECUTE SYSDBA.kr_trans(NULL, NULL);
-- error 18012
-- session 1
DROP USER kr_user CASCADE;
