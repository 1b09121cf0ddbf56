-- Databases, schemas, tablespaces, directories and the file functions, as
-- SYSDBA. The refusals come in the order they are checked; paths stay
-- inside the mount folders.

-- CREATE DATABASE: an unknown character set, a name taken, then a database
-- whose options land in its row (DEFAULT takes the configured client set).
CREATE DATABASE d1 CHARACTER SET nosuch;
-- error 2024
CREATE DATABASE system;
-- error 2007
CREATE DATABASE d1 CHARACTER SET default MAX USER 10 MAX TABLE 20 MAX SIZE 2 M ENABLE AUDIT DISABLE POLICY;
SELECT DB_NAME, CHAR_SET, MAX_USER_NUM, MAX_TAB_NUM, MAX_SIZE, ENABLE_AUDIT, ENABLE_POLICY FROM SYS_DATABASES WHERE DB_NAME = 'D1';
-- rows
-- > D1 | GBK | 10 | 20 | 2097152 | TRUE | FALSE
CREATE DATABASE d1;
-- error 2007
CREATE DATABASE d2 CHARACTER SET 'UTF8';
SELECT CHAR_SET FROM SYS_DATABASES WHERE DB_NAME = 'D2';
-- rows
-- > UTF8
-- The EUC-JP, Czech and Thai sets and collations; a set without a code page
-- is refused like an unknown one.
CREATE DATABASE dj CHARACTER SET 'ujis';
CREATE DATABASE dz CHARACTER SET 'latin2_czech_cs';
CREATE DATABASE dt CHARACTER SET 'tis620';
SELECT DB_NAME, CHAR_SET FROM SYS_DATABASES WHERE DB_NAME IN ('DJ', 'DZ', 'DT') ORDER BY DB_NAME;
-- rows
-- > DJ | ujis
-- > DT | tis620
-- > DZ | latin2_czech_cs
CREATE DATABASE dk CHARACTER SET 'keybcs2';
-- error 2024

-- A schema made before any account has an id of its own, not that of a
-- built-in user's default schema: its objects stay apart and it drops.
CREATE TABLE s0_keep (a INT);
CREATE SCHEMA s0;
CREATE TABLE s0.t0 (a INT);
SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S0' AND SCHEMA_ID < 100;
-- rows
-- > 0
SELECT COUNT(*) FROM t0;
-- error 5021
DROP SCHEMA s0 CASCADE;
SELECT COUNT(*) FROM s0_keep;
-- rows
-- > 0
DROP TABLE s0_keep;

-- CREATE SCHEMA: users and schemas share one name space.
CREATE USER su IDENTIFIED BY 'Su_pw_secret1';
CREATE USER sv IDENTIFIED BY 'Sv_pw_secret1';
CREATE SCHEMA su;
-- error 4006
CREATE SCHEMA s1 AUTHORIZATION nobody;
-- error 18003
CREATE SCHEMA s1 AUTHORIZATION su;
CREATE SCHEMA s1;
-- error 4006
SELECT s.SCHEMA_NAME, u.USER_NAME FROM SYS_SCHEMAS s, SYS_USERS u WHERE s.USER_ID = u.USER_ID AND s.SCHEMA_NAME = 'S1';
-- rows
-- > S1 | SU
CREATE TABLE s1.t (a INT);
INSERT INTO s1.t VALUES (1);
CREATE SEQUENCE s1.q;

-- ALTER SCHEMA RENAME: a user's default schema keeps its name, a taken name
-- is refused, an unknown schema too; a renamed schema finds its tables.
ALTER SCHEMA su RENAME TO su2;
-- error 4007
ALTER SCHEMA sysdba RENAME TO boss;
-- error 4007
ALTER SCHEMA s1 RENAME TO sv;
-- error 4006
ALTER SCHEMA nosuch RENAME TO x;
-- error 4002
ALTER SCHEMA s1 RENAME TO s2;
SELECT a FROM s2.t;
-- rows
-- > 1
SELECT a FROM s1.t;
-- error 4002
CREATE SCHEMA s1;

-- OWNER TO gives the schema and every object in it to the new owner.
ALTER SCHEMA s2 OWNER TO nobody;
-- error 18003
ALTER SCHEMA s2 OWNER TO sv;
SELECT u.USER_NAME FROM SYS_SCHEMAS s, SYS_USERS u WHERE s.USER_ID = u.USER_ID AND s.SCHEMA_NAME = 'S2';
-- rows
-- > SV
SELECT COUNT(*) FROM SYS_OBJECTS o, SYS_SCHEMAS s, SYS_USERS u WHERE o.SCHEMA_ID = s.SCHEMA_ID AND s.SCHEMA_NAME = 'S2' AND o.USER_ID = u.USER_ID AND u.USER_NAME = 'SV';
-- rows
-- > 2
SELECT COUNT(*) FROM SYS_OBJECTS o, SYS_SCHEMAS s WHERE o.SCHEMA_ID = s.SCHEMA_ID AND s.SCHEMA_NAME = 'S2';
-- rows
-- > 2
-- restart
SELECT a FROM s2.t;
-- rows
-- > 1
SELECT u.USER_NAME FROM SYS_SCHEMAS s, SYS_USERS u WHERE s.USER_ID = u.USER_ID AND s.SCHEMA_NAME = 'S2';
-- rows
-- > SV

-- CREATE TABLESPACE: the extension check ignores case; paths stay inside
-- the mount folders; a node that is not alive gets nothing.
CREATE TABLESPACE ts1 DATAFILE 'ts1.dbf' SIZE 32 M;
CREATE TABLESPACE ts2 DATAFILE 'x.DBF2';
-- error 3084
CREATE TABLESPACE ts2 DATAFILE '.DBF';
-- error 3084
CREATE TABLESPACE ts2 DATAFILE 'a.dbf', 'b.txt';
-- error 3084
CREATE TABLESPACE ts2 ON NODE 2 DATAFILE 'ts2.dbf';
-- error 22001
CREATE TABLESPACE ts2 DATAFILE '/DATA/../ts2.dbf';
-- error 3035
CREATE TABLESPACE ts2 DATAFILE '/DATA/./ts2.dbf';
-- error 3035
CREATE TABLESPACE ts2 DATAFILE '/tmp/ts2.dbf';
-- error 3035
CREATE TABLESPACE ts2 DATAFILE '../ts2.dbf';
-- error 3035
CREATE TABLESPACE ts1 DATAFILE 'ts1b.dbf';
-- error 3020
CREATE TABLESPACE ts2 DATAFILE 'ts1.dbf';
-- error 3012
CREATE TABLESPACE ts2 ON NODE 1 DATAFILE 'ts2.dbf';
CREATE TABLESPACE ts3 ON ALL NODE DATAFILE '/DATA/ts3a.dbf' SIZE 64 M AUTO EXTEND OFF;
SELECT FILE_EXISTS('/DATA/ts1.dbf'), FILE_EXISTS('/DATA/ts2.dbf'), FILE_EXISTS('/DATA/ts3a.dbf'), FILE_EXISTS('/DATA/x.DBF2');
-- rows
-- > TRUE | TRUE | TRUE | FALSE

-- ALTER TABLESPACE: sizes that contradict each other, then a file added
-- after a full one and its sizes changed.
ALTER TABLESPACE ts3 ADD DATAFILE 'y.DBF' SIZE 10 M MAXSIZE 5 M;
-- error 13093
ALTER TABLESPACE ts3 ADD DATAFILE 'y.DBF' SIZE 10 M NEXT 5 M MAXSIZE 12 M;
-- error 13094
ALTER TABLESPACE ts3 ADD DATAFILE 'y.txt' SIZE 10 M;
-- error 3084
ALTER TABLESPACE ts3 ON NODE 7 ADD DATAFILE 'y.DBF' SIZE 10 M;
-- error 22001
ALTER TABLESPACE nosuch ADD DATAFILE 'y.DBF' SIZE 10 M;
-- error 3021
ALTER TABLESPACE ts3 ADD DATAFILE '/DATA/../y.DBF' SIZE 10 M;
-- error 3035
ALTER TABLESPACE ts3 ADD DATAFILE 'ts3b.DBF' SIZE 64 M NEXT 64 M MAXSIZE UNLIMITED;
ALTER TABLESPACE ts1 ADD DATAFILE 'ts1c.dbf' SIZE 64 M;
-- error 3036
ALTER TABLESPACE ts3 ALTER DATAFILE 'ts3b.DBF' MAXSIZE 512 M;
ALTER TABLESPACE ts3 ALTER DATAFILE 'ts3a.dbf' MAXSIZE 512 M;
-- error 3040
ALTER TABLESPACE ts3 ALTER DATAFILE 'nosuch.dbf' MAXSIZE 512 M;
-- error 3041
SELECT FILE_EXISTS('/DATA/ts3b.DBF'), FILE_EXISTS('/DATA/y.DBF'), FILELEN('/DATA/ts3b.DBF');
-- rows
-- > TRUE | FALSE | 67108864
CREATE TABLE in_ts (id INT PRIMARY KEY, v VARCHAR(20));
INSERT INTO in_ts VALUES (1, 'one'), (2, 'two');
-- restart
SELECT id, v FROM in_ts ORDER BY id;
-- rows
-- > 1 | one
-- > 2 | two
CREATE TABLESPACE ts1 DATAFILE 'ts1d.dbf';
-- error 3020
-- DROP TABLESPACE: an unknown name, a system space, the last temporary
-- space, a space holding stores (DATA1 holds the tables made before the
-- others existed) and a user without the right are refused; an empty data
-- space goes with its file, and stays gone after a restart.
DROP TABLESPACE nosuch;
-- error 3021
DROP TABLESPACE LSYS1;
-- error 3022
DROP TABLESPACE TEMP1;
-- error 3039
DROP TABLESPACE DATA1;
-- error 3023
-- session 3 as su Su_pw_secret1
DROP TABLESPACE ts1;
-- error 18012
-- session 1
CREATE TABLESPACE dts DATAFILE 'dts.dbf' SIZE 64 M;
SELECT FILE_EXISTS('/DATA/dts.dbf');
-- rows
-- > TRUE
DROP TABLESPACE dts;
SELECT FILE_EXISTS('/DATA/dts.dbf'), (SELECT COUNT(*) FROM SYS_TABLESPACES WHERE SPACE_NAME = 'DTS');
-- rows
-- > FALSE | 0
DROP TABLESPACE dts;
-- error 3021
CREATE TABLESPACE dts DATAFILE 'dts.dbf' SIZE 64 M;
DROP TABLESPACE dts;
-- restart
SELECT FILE_EXISTS('/DATA/dts.dbf'), (SELECT COUNT(*) FROM SYS_TABLESPACES WHERE SPACE_NAME = 'DTS');
-- rows
-- > FALSE | 0
SELECT id, v FROM in_ts ORDER BY id;
-- rows
-- > 1 | one
-- > 2 | two

-- CREATE DIRECTORY: only below a logical directory, inside its folder.
CREATE DIR '/DATA';
-- error 2019
CREATE DIR 'DATA/x';
-- error 3051
CREATE DIR '/DATA/x';
CREATE DIR '/DATA/x';
-- error 3052
CREATE DIR '/DATA/x/y/z';
-- error 3051
CREATE DIR '/DATA/x/y';
CREATE DIR '/DATA/../x';
-- error 3035
CREATE DIR '/DATA/x/./w';
-- error 3035
CREATE DIR '/NOSUCH/x';
-- error 3035
CREATE DIR '/DATA/w' ON NODE 3;
-- error 22001
CREATE DIR '/DATA/w' ON ALL NODE;
SELECT DIR_EXISTS('/DATA/x/y'), DIR_EXISTS('/NOSUCH/x'), FILE_EXISTS('/DATA/x/y'), FILE_EXISTS('/DATA/w');
-- rows
-- > TRUE | FALSE | TRUE | TRUE

-- SHOW DIRECTORY: this node's entries of a logical directory.
SHOW DIR '/DATA/x';
-- rows
-- > /DATA/x/y | ./QHOME/DATA/x/y | TRUE
SHOW DIR '/DATA/x/y';
-- rows
SHOW DIR '/DATA/x/..';
-- error 3035
SHOW DIR '/NOSUCH';
-- error 3035
SHOW DIR '/DATA/x' ON NODE 3;
-- error 22001
SHOW DIR '/DATA/x' ON ALL NODE;
-- rows
-- > /DATA/x/y | ./QHOME/DATA/x/y | TRUE

-- The file functions on logical paths.
SELECT OS_PATH('/DATA/x/y'), OS_PATH('/NOSUCH/y'), OS_PATH(NULL), FILELEN(NULL), FILELEN('/DATA/none.txt');
-- rows
-- > ./QHOME/DATA/x/y | NULL | NULL | NULL | NULL
SELECT OS_PATH('/DATA/../SETUP');
-- error 3035
SELECT FILE_EXISTS(NULL), DIR_EXISTS(NULL), FILE_EXISTS('/DATA/../DATA/ts1.dbf'), FILE_EXISTS('DATA/ts1.dbf');
-- rows
-- > FALSE | FALSE | FALSE | FALSE
SELECT BACKFILE_TYPE('/DATA/ts1.dbf'), BACKFILE_TYPE('/NOSUCH/f'), BACKFILE_TYPE(NULL);
-- rows
-- > unknown | unknown | NULL
SELECT FILELEN('/DATA/x');
-- rows
-- > NULL
SELECT DROP_FILE('/DATA/ts1.dbf');
-- error 3095
SELECT DROP_FILE('/DATA/x/y/../../ts1.dbf');
-- error 3095
SELECT RENAME_FILE('/DATA/w', '/DATA/w.log');
-- error 3095
SELECT RENAME_FILE('/QVLOG/EVENT.LOG', '/DATA/e');
-- error 3095
SELECT DROP_OS_FILE('/etc/passwd');
-- error 3035
SELECT RENAME_OS_FILE('/etc/hostname', '/tmp/h');
-- error 3035
SELECT OS_FILE_EXISTS('/etc/passwd'), OS_FILE_EXISTS('./QHOME/DATA/x'), OS_FILE_EXISTS(NULL);
-- rows
-- > FALSE | TRUE | FALSE
SELECT RENAME_FILE('/DATA/w', '/DATA/x/w2'), FILE_EXISTS('/DATA/x/w2'), DIR_EXISTS('/DATA/x/w2');
-- rows
-- > TRUE | TRUE | TRUE
SELECT DROP_FILE('/DATA/x/w2'), FILE_EXISTS('/DATA/x/w2'), DROP_FILE('/DATA/x/w2'), DROP_FILE(NULL);
-- rows
-- > TRUE | FALSE | FALSE | FALSE
SELECT RENAME_FILE('/DATA/x/y', '/NOSUCH/y'), RENAME_FILE(NULL, '/DATA/q'), RENAME_OS_FILE('./QHOME/DATA/x/y', './QHOME/DATA/x/y2');
-- rows
-- > FALSE | FALSE | TRUE
SELECT DROP_OS_FILE('./QHOME/DATA/x/y2'), OS_FILE_EXISTS('./QHOME/DATA/x/y2');
-- rows
-- > TRUE | FALSE
