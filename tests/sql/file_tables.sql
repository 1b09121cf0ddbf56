-- requires: select
-- The node's log tables read its own log files; there is no trace file, so
-- its table is empty rather than an error.
SELECT COUNT(*) FROM SYS_TRACE_LOG;
-- rows
-- > 0
SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE NODEID < 0;
-- rows
-- > 0
-- Log tables take no changes.
INSERT INTO SYS_ERROR_LOG (NODEID) VALUES (1);
-- error 5036
UPDATE SYS_EVENT_LOG SET DB_NAME = 'X';
-- error 5038
DELETE FROM SYS_ERROR_LOG;
-- error 5037
-- The cluster-wide log tables read this node's files too: an error just
-- raised is in both error tables, the start-up in the events; they take no
-- changes either.
SELECT nosuch_col FROM DUAL;
-- error 10049
SELECT COUNT(*) FROM SYS_ALL_ERROR_LOG WHERE ERR_STR LIKE '%NOSUCH_COL%' AND NODEID = 1;
-- rows
-- > 1
SELECT (SELECT COUNT(*) FROM SYS_ALL_ERROR_LOG) - (SELECT COUNT(*) FROM SYS_ERROR_LOG) FROM DUAL;
-- rows
-- > 0
SELECT MIN(NODEID) FROM SYS_ALL_EVENT_LOG WHERE EVENT_TYPE LIKE '%SYS_START%';
-- rows
-- > 1
SELECT COUNT(*) FROM SYS_ALL_TRACE_LOG;
-- rows
-- > 0
DELETE FROM SYS_ALL_ERROR_LOG;
-- error 5037
INSERT INTO SYS_ALL_EVENT_LOG (NODEID) VALUES (1);
-- error 5036
-- External tables name their file inside a mount-map folder that is not
-- one of the server's own; these paths are refused.
CREATE TABLE ext1 (a INT) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/CATA/x.dat');
-- error 3057
CREATE TABLE ext2 (a INT) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '../x.dat');
-- error 3057
CREATE TABLE ext3 (a INT) ORGANIZATION EXTERNAL (TYPE ROW DEFAULT DIR '/QVLOG/..' LOCATION 'x.dat');
-- error 3057
SELECT a FROM ext1;
-- error 5021
