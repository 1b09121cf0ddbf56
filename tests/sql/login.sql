-- Logins. A refused link login is tried once; conn_fail_cnt (3) refusals
-- put the address on the ban list: from then on even the right password is
-- refused from it, while sessions already open go on.
-- session 2
SHOW AUTO_COMMIT;
-- rows
-- > TRUE
-- refused SYSDBA wrong_password
-- refused SYSDBA wrong_password
-- refused SYSDBA wrong_password
-- refused SYSDBA SqlSuite_Pw7
-- session 1
SHOW AUTO_COMMIT;
-- rows
-- > TRUE
-- session 2
SET LOCK_TIMEOUT TO 9;
