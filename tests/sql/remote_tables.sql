-- Tables over database links that reach no server of this kind: an
-- undefined link, a link of the foreign kind and a server that does not
-- answer are errors naming the link, never an empty result.
-- requires: select create
CREATE DATABASE LINK rt_dead CONNECT TO '127.0.0.1:1/SYSTEM' USER SYSDBA IDENTIFIED BY 'Rt_pw_123';
CREATE DATABASE LINK rt_ora FOR 'oracle' CONNECT TO '127.0.0.1:1/SYSTEM' USER SYSDBA IDENTIFIED BY 'Rt_pw_123';
CREATE DATABASE LINK rt_odd FOR 'OTHER' CONNECT TO '127.0.0.1:1/SYSTEM' USER SYSDBA IDENTIFIED BY 'Rt_pw_123';
-- error 19067
SELECT DBLK_NAME, DB_TYPE FROM SYS_DBLINKS WHERE DBLK_NAME LIKE 'RT%' ORDER BY 1;
-- rows
-- > RT_DEAD | 0
-- > RT_ORA | 1
SELECT * FROM t@rt_none;
-- error 1006
SELECT * FROM t@rt_dead;
-- error 21059
SELECT t.a FROM t@rt_dead t WHERE t.a > 1;
-- error 21059
SELECT * FROM t@rt_ora;
-- error 21059
EXPLAIN SELECT * FROM t@rt_dead;
-- error 21059
SELECT * FROM a.b.c@rt_dead;
-- error 5021
INSERT INTO t@rt_dead VALUES (1);
-- error 21059
DROP DATABASE LINK rt_dead;
DROP DATABASE LINK rt_ora;
SELECT * FROM t@rt_dead;
-- error 1006
