-- Built-in routines: functions and procedures of language C bound by name
-- to the server's table of built-in routines (only SYSDBA in SYSTEM may
-- declare them), called from SQL and from blocks: RAW values, AES, output
-- lines, LOB reads, table DDL text, statistics and dynamic SQL through
-- statement handles.
-- Binding: an unknown name (10060) and an external library (10059) are
-- compile errors, reported within 19212.
CREATE FUNCTION bi_nosuch(r BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_NOSUCH;
/
-- error 19212
CREATE FUNCTION bi_lib(r BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_LENGTH LIBRARY somelib PARAMETERS (CONTEXT);
/
-- error 19212
-- RAW routines.
CREATE FUNCTION bi_raw_length(r BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_LENGTH;
/
CREATE FUNCTION bi_raw_compare(r1 BINARY, r2 BINARY, pad BINARY DEFAULT NULL) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_COMPARE;
/
CREATE FUNCTION bi_raw_xrange(s BINARY, e BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_XRANGE;
/
CREATE FUNCTION bi_raw_overlay(t BINARY, o BINARY, p INTEGER, n INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_OVERLAY;
/
CREATE FUNCTION bi_raw_translate(r BINARY, f BINARY, t BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_TRANSLATE;
/
CREATE FUNCTION bi_raw_substr(r BINARY, p INTEGER, n INTEGER DEFAULT NULL) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_SUBSTR;
/
CREATE FUNCTION bi_raw2integer(r BINARY, e INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW2INTEGER;
/
CREATE FUNCTION bi_raw_copys(r BINARY, n INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_COPYS;
/
SELECT bi_raw_length(HEXTORAW('010203')), bi_raw_compare(HEXTORAW('0102'), HEXTORAW('01020000')),
       bi_raw_compare(HEXTORAW('0102'), HEXTORAW('01020000'), HEXTORAW('FF'));
-- rows
-- > 3 | 4 | 3
SELECT RAWTOHEX(bi_raw_xrange(HEXTORAW('FE'), HEXTORAW('01'))),
       RAWTOHEX(bi_raw_overlay(HEXTORAW('010203040506'), HEXTORAW('AABB'), 2, 3)),
       RAWTOHEX(bi_raw_translate(HEXTORAW('010203'), HEXTORAW('0203'), HEXTORAW('FF')));
-- rows
-- > FEFF0001 | 01AABB040506 | 01FF
SELECT RAWTOHEX(bi_raw_substr(HEXTORAW('01020304'), -2)), bi_raw2integer(HEXTORAW('00000100'), 1),
       bi_raw2integer(HEXTORAW('00000100'), 2), bi_raw_length(NULL);
-- rows
-- > 0304 | 256 | 65536 | NULL
SELECT bi_raw_substr(HEXTORAW('01020304'), 0);
-- error 10034
SELECT bi_raw_copys(HEXTORAW('0102'), 20000);
-- error 17090
-- A refusal of level 3 reaches the block's handler.
CREATE TABLE bi_log (n INTEGER, msg VARCHAR(200));
BEGIN
  INSERT INTO bi_log VALUES (1, RAWTOHEX(bi_raw_substr(HEXTORAW('0102'), 0)));
EXCEPTION WHEN OTHERS THEN
  INSERT INTO bi_log VALUES (2, 'caught');
END;
/
SELECT n, msg FROM bi_log;
-- rows
-- > 2 | caught
-- AES: 0x1106 is AES-128, CBC, count padding.
CREATE FUNCTION bi_encrypt(d BINARY, t INTEGER, k BINARY, iv BINARY DEFAULT NULL) RETURN BINARY AS LANGUAGE C NAME BLDIN_ENCRYPT1;
/
CREATE FUNCTION bi_decrypt(d BINARY, t INTEGER, k BINARY, iv BINARY DEFAULT NULL) RETURN BINARY AS LANGUAGE C NAME BLDIN_DECRYPT1;
/
SELECT RAWTOHEX(bi_encrypt(HEXTORAW('4142434445464748494A4B4C4D4E4F50'), 4358, HEXTORAW('30313233343536373839414243444546')));
-- rows
-- > 707641A423A7904CF44884719B8D25DF85A87251B20C4164C1188DB510B5412C
SELECT RAWTOHEX(bi_decrypt(HEXTORAW('707641A423A7904CF44884719B8D25DF85A87251B20C4164C1188DB510B5412C'), 4358,
                           HEXTORAW('30313233343536373839414243444546')));
-- rows
-- > 4142434445464748494A4B4C4D4E4F50
SELECT bi_encrypt(HEXTORAW('41'), 4359, HEXTORAW('30313233343536373839414243444546'));
-- error 10034
SELECT bi_encrypt(HEXTORAW('41'), 20742, HEXTORAW('30313233343536373839414243444546'));
-- error 10034
SELECT bi_encrypt(HEXTORAW('41'), 4358, HEXTORAW('30313233343536373839414243444546'), HEXTORAW('0102'));
-- error 10034
-- Output lines: 'M' messages sent while the block runs.
CREATE PROCEDURE bi_put_line(line VARCHAR) AS LANGUAGE C NAME BLDIN_PUTLINE;
/
BEGIN
  bi_put_line('hello');
  bi_put_line('');
  bi_put_line(NULL);
END;
/
-- message hello
-- message 
-- message NULL
-- Table DDL text.
CREATE FUNCTION bi_get_ddl(kind VARCHAR, name VARCHAR, sch VARCHAR DEFAULT NULL) RETURN CLOB AUTHID CURRENT_USER AS LANGUAGE C NAME BLDIN_GET_DDL;
/
CREATE TABLE bi_t (id INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(10));
INSERT INTO bi_t VALUES (1, 10, 'x'), (2, 10, 'y'), (3, 20, NULL);
-- count 3
SELECT REPLACE(TO_CHAR(bi_get_ddl('table', 'bi_t')), CHR(10), '~');
-- rows
-- > CREATE TABLE "BI_T" (~"ID" INTEGER PRIMARY KEY  NOT NULL ,~"A" INTEGER,~"B" VARCHAR(10)~)~~
SELECT bi_get_ddl('VIEW', 'bi_t'), bi_get_ddl('SEQUENCE', 'bi_t'), bi_get_ddl('TABLE', NULL);
-- rows
-- > NULL | NULL | NULL
SELECT bi_get_ddl('TABLE', 'no_such');
-- error 5021
-- Statistics.
CREATE PROCEDURE bi_analyze(name VARCHAR, cols VARCHAR DEFAULT NULL, pct INTEGER DEFAULT NULL, v INTEGER DEFAULT NULL) AS LANGUAGE C NAME BLDIN_ANALYZE_TABLE;
/
CREATE FUNCTION bi_stat_info(name VARCHAR) RETURN VARCHAR AUTHID CURRENT_USER AS LANGUAGE C NAME BLDIN_GET_STAT_INFO;
/
CREATE FUNCTION bi_set_optimize(name VARCHAR, period SMALLINT, mode TINYINT) RETURN BOOLEAN AUTHID CURRENT_USER AS LANGUAGE C NAME BLDIN_SET_ANALYZE_OPTIMIZE;
/
CREATE FUNCTION bi_set_param(name VARCHAR, mode TINYINT, threshold TINYINT, lvl TINYINT) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_ANALYZE_PARAM;
/
CREATE FUNCTION bi_set_scheme(name VARCHAR, scheme VARCHAR, onoff TINYINT) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_ANALYZE_SCHEME;
/
CREATE FUNCTION bi_set_columns(name VARCHAR, cols VARCHAR, flag TINYINT) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_ANALYZE_COLUMNS;
/
CREATE FUNCTION bi_set_stat(name VARCHAR, col VARCHAR, mx VARCHAR, mn VARCHAR, rep DOUBLE, disp DOUBLE) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_STAT_INFO;
/
EXECUTE bi_analyze('bi_t', 'A,B');
SELECT REPET_RATE, DISPERSION FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'BI_T') AND COL_NAME = 'A';
-- rows
-- > 1.5 | 2
EXECUTE bi_analyze('bi_t', 'A, B');
-- error 16007
SELECT bi_set_optimize('bi_t', 10, 1), bi_set_scheme('bi_t', 'time', 1), bi_set_param('bi_t', 5, 100, 9);
-- rows
-- > TRUE | TRUE | TRUE
SELECT ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD, ANA_LEVEL FROM SYS_TABLES WHERE TABLE_NAME = 'BI_T';
-- rows
-- > 33 | 30 | 100 | 6
SELECT bi_set_optimize('bi_t', 5000, NULL), bi_set_optimize('no_such', 50, 1), bi_set_columns('bi_t', 'A', 7);
-- rows
-- > TRUE | FALSE | TRUE
SELECT ANA_PERIOD FROM SYS_TABLES WHERE TABLE_NAME = 'BI_T';
-- rows
-- > 1440
SELECT bi_set_stat('bi_t', 'A', '99', '1', NULL, NULL), bi_set_stat('bi_t', 'A', NULL, NULL, NULL, NULL);
-- rows
-- > TRUE | FALSE
SELECT REPLACE(REPLACE(bi_stat_info('bi_t'), CHR(13), ''), CHR(10), '~');
-- rows
-- > TABLE(BI_T) TOTAL ROW NUM: 3~ANALYZE PARAMS: policy=>TIME/OPTIMIZE_1  threshold=>100  level=>6  period=>1440~COLUMNS ATTRIBUTES:~col_no:0  col_name:ID  type_name:INTEGER ana_flag:0  repeat:0 dist:0~col_no:1  col_name:A  type_name:INTEGER ana_flag:0  repeat:1.5 dist:2 min_val:1 max_val:99~col_no:2  col_name:B  type_name:CHAR ana_flag:0  repeat:1 dist:2 min_val:x max_val:y~
SELECT bi_stat_info(NULL);
-- rows
-- > NULL
SELECT bi_stat_info('no_such');
-- error 5021
-- Dynamic SQL through statement handles.
-- Statement handles (the parameter and column tables they hand out need
-- collection types shared by declaration and caller; the unit tests cover
-- PARSE, BIND, FETCH and GET).
CREATE FUNCTION bi_run(h VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_EXECUTE;
/
CREATE FUNCTION bi_close_stmt(h VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CLOSE_STMT;
/
-- A forged handle, a handle of no statement.
SELECT bi_run('00000000DEADBEEF');
-- error 19220
SELECT bi_run('not a handle');
-- error 19220
SELECT bi_close_stmt(NULL), bi_close_stmt('0000000000000000');
-- rows
-- > NULL | -1
-- Rights (routines declared AUTHID CURRENT_USER run as their caller): a
-- user without the right to read a table gets neither its DDL text nor its
-- statistics, nor changes its settings; FILE_LIST is for administrators.
CREATE FUNCTION bi_files(path VARCHAR) RETURN INTEGER AUTHID CURRENT_USER AS LANGUAGE C NAME BLDIN_FILE_LIST;
/
CREATE USER bi_user IDENTIFIED BY 'Bi_user_pw1';
GRANT EXECUTE ON bi_get_ddl TO bi_user;
GRANT EXECUTE ON bi_stat_info TO bi_user;
GRANT EXECUTE ON bi_set_optimize TO bi_user;
GRANT EXECUTE ON bi_files TO bi_user;
-- session 2 as bi_user Bi_user_pw1
SELECT SYSDBA.bi_get_ddl('TABLE', 'SYSDBA.bi_t');
-- error 18012
SELECT SYSDBA.bi_stat_info('SYSDBA.bi_t');
-- error 18012
SELECT SYSDBA.bi_set_optimize('SYSDBA.bi_t', 60, 1);
-- error 18012
SELECT SYSDBA.bi_files('/');
-- error 18012
-- session 1
DROP USER bi_user;
DROP TABLE bi_t;
DROP TABLE bi_log;
