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
