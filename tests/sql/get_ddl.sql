-- GET_DDL(kind, name): the CREATE TABLE text of a table (names quoted, a
-- quote inside a name doubled; line feeds shown as ~), an index's CREATE
-- INDEX, a sequence's CREATE SEQUENCE from its next value, NULL for other
-- kinds and NULL arguments.
-- requires: create drop select
CREATE TABLE gd (id INT PRIMARY KEY, "we""ird" VARCHAR(20) NOT NULL, n NUMERIC(12,2), gone INT, c CHAR(3));
ALTER TABLE gd DROP COLUMN gone;
SELECT REPLACE(GET_DDL('TABLE', 'gd'), CHR(10), '~');
-- rows
-- > CREATE TABLE "GD" (~"ID" INTEGER PRIMARY KEY  NOT NULL ,~"we""ird" VARCHAR(20) NOT NULL ,~"N" NUMERIC(12,2),~"C" CHAR(3)~)~~
SELECT COUNT(*) FROM DUAL WHERE GET_DDL('table', 'SYSDBA.gd') = GET_DDL('TABLE', 'gd');
-- rows
-- > 1
CREATE TABLE gp (k INT, v INT) PARTITION BY HASH (k) PARTITIONS 2;
SELECT REPLACE(GET_DDL('TABLE', 'gp'), CHR(10), '~');
-- rows
-- > CREATE TABLE "GP" (~"K" INTEGER,~"V" INTEGER~)~ PARTITION BY HASH("K")~ PARTITIONS (PART1,PART2) ~
-- The text is one CREATE TABLE accepts: IDENTITY right after the type,
-- defaults, named constraints; run under another name it makes the same
-- table.
CREATE TABLE gi (id INT IDENTITY(3, 2) PRIMARY KEY, n INT DEFAULT 4 NOT NULL, c VARCHAR(5) DEFAULT '5%',
  CONSTRAINT gi_n CHECK (n > 0), CONSTRAINT gi_c UNIQUE (c));
SELECT REPLACE(GET_DDL('TABLE', 'gi'), CHR(10), '~');
-- rows
-- > CREATE TABLE "GI" (~"ID" INTEGER IDENTITY(1,2)  PRIMARY KEY  NOT NULL ,~"N" INTEGER DEFAULT 4  NOT NULL ,~"C" VARCHAR(5) DEFAULT '5%' ,~CONSTRAINT "GI_N" CHECK (("N") > (0)),~CONSTRAINT "GI_C" UNIQUE ("C")~)~~
DECLARE t VARCHAR(2000); BEGIN
  SELECT REPLACE(REPLACE(REPLACE(GET_DDL('TABLE', 'gi'), '"GI"', '"GI2"'), '"GI_N"', '"GI2_N"'), '"GI_C"', '"GI2_C"') INTO t FROM DUAL;
  EXECUTE IMMEDIATE t;
END;
/
INSERT INTO gi2 (c) VALUES ('x');
INSERT INTO gi2 (n, c) VALUES (0, 'y');
-- error 13008
INSERT INTO gi2 (c) VALUES ('x');
-- error 13001
SELECT id, n, c FROM gi2;
-- rows
-- > 1 | 4 | x
DROP TABLE gi2;
DROP TABLE gi;
CREATE SEQUENCE gs INCREMENT BY 5 MINVALUE 10 MAXVALUE 1000 CACHE 20 CYCLE;
SELECT gs.NEXTVAL;
-- rows
-- > 10
SELECT GET_DDL('SEQUENCE', 'gs');
-- rows
-- > CREATE SEQUENCE "SYSDBA"."GS" INCREMENT BY 5 START WITH 15 MINVALUE 10 MAXVALUE 1000 CACHE 20 CYCLE
SELECT GET_DDL('TRIGGER', 'gd'), GET_DDL(NULL, 'gd'), GET_DDL('TABLE', NULL);
-- rows
-- > NULL | NULL | NULL
-- An index, named after its table: its CREATE INDEX, a key computed by a
-- function written as its call; the text makes the same index again.
CREATE INDEX gd_f ON gd (UPPER("we""ird") DESC, id);
SELECT GET_DDL('INDEX', 'gd.gd_f');
-- rows
-- > CREATE INDEX "GD_F" ON "SYSDBA"."GD"(UPPER("we""ird") DESC,"ID")
DECLARE t VARCHAR(200) := GET_DDL('INDEX', 'SYSDBA.gd.gd_f'); BEGIN EXECUTE IMMEDIATE 'DROP INDEX gd.gd_f'; EXECUTE IMMEDIATE t; END;
SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME = 'GD_F';
-- rows
-- > UPPER("we""ird") DESC,"ID"
SELECT GET_DDL('INDEX', 'gd');
-- error 5035
SELECT GET_DDL('INDEX', 'gd.no_such');
-- error 12007
SELECT GET_DDL('TABLE', 'no_such');
-- error 5021
SELECT GET_DDL('SEQUENCE', 'no_such');
-- error 7002
DROP TABLE gd;
DROP TABLE gp;
DROP SEQUENCE gs;
