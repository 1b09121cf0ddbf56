-- COMMENT ON: the COMMENTS column of the object's catalog row, cleared by an
-- empty text, and the refusals of names and kinds.
-- requires: create drop select
CREATE TABLE cm (a INT, b VARCHAR(5));
COMMENT ON TABLE cm IS 'fruit table';
SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'CM';
-- rows
-- > fruit table
COMMENT ON TABLE SYSDBA.cm IS 'it''s qualified';
SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'CM';
-- rows
-- > it's qualified
COMMENT ON TABLE cm IS '';
SELECT COMMENTS FROM SYS_TABLES WHERE TABLE_NAME = 'CM';
-- rows
-- > NULL
COMMENT ON COLUMN cm.b IS '名字';
COMMENT ON COLUMN SYSDBA.cm.a IS 'count';
SELECT COL_NAME, COMMENTS FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'CM') ORDER BY COL_NO;
-- rows
-- > A | count
-- > B | 名字
COMMENT ON SCHEMA SYSDBA IS 'the administrator''s';
SELECT COMMENTS FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'SYSDBA';
-- rows
-- > the administrator's
COMMENT ON DATABASE SYSTEM IS 'system database';
SELECT COMMENTS FROM SYS_DATABASES WHERE DB_NAME = 'SYSTEM';
-- rows
-- > system database

-- Refusals.
COMMENT ON TABLE nosuch_schema.cm IS 'x';
-- error 9017
COMMENT ON TABLE no_table IS 'x';
-- error 9017
COMMENT ON TABLE a.b.c IS 'x';
-- error 5043
COMMENT ON DATABASE a.b IS 'x';
-- error 5043
COMMENT ON DATABASE no_db IS 'x';
-- error 2006
COMMENT ON SCHEMA no_schema IS 'x';
-- error 9017
COMMENT ON INDEX i IS 'x';
-- error 19067
COMMENT ON USER sysdba IS 'x';
-- error 19067
COMMENT ON SYNONYM s IS 'x';
-- error 19067
COMMENT ON COLUMN a.b.c.d IS 'x';
-- error 5043
COMMENT ON COLUMN cm IS 'x';
-- error 5043
COMMENT ON COLUMN cm.missing IS 'x';
-- error 16007
COMMENT ON COLUMN no_table.a IS 'x';
-- error 5021
COMMENT ON COLUMN no_schema.cm.a IS 'x';
-- error 5021
DROP TABLE cm;
