-- Domains: a named type with NOT NULL, a default and one check on VALUE;
-- columns declared with one take all four; changes reach the tables that
-- use it; a domain in use cannot be dropped without CASCADE.
-- requires: create drop select insert
CREATE DOMAIN d_bad INT NULL NOT NULL;
-- error 5198
CREATE DOMAIN d_bad INT NOT NULL NULL;
-- error 5198
CREATE DOMAIN d_bad INT NULL NULL;
-- error 5170
CREATE DOMAIN d_bad INT DEFAULT 1 DEFAULT 2;
-- error 5170
CREATE DOMAIN d_bad INT DEFAULT x;
-- error 5199
CREATE DOMAIN d_bad INT DEFAULT 'abc';
-- error 5199
CREATE DOMAIN d_bad INT CHECK (VALUE + 1);
-- error 5200
CREATE DOMAIN d_bad INT CHECK (other > 0);
-- error 5200
CREATE DOMAIN d_bad INT CHECK (VALUE > 0) CHECK (VALUE < 9);
-- error 5170
CREATE DOMAIN d_bad no_such_type;
-- error 17002
CREATE DOMAIN no_schema.d_bad INT;
-- error 4002
CREATE DOMAIN a.b.c.d_bad INT;
-- error 5043
SELECT COUNT(*) FROM SYS_DOMAINS;
-- rows
-- > 0

CREATE DOMAIN pos INT NOT NULL DEFAULT 7 CHECK (VALUE > 0);
SELECT DOMAIN_NAME, TYPE_NAME, NOTNULL, DEF_VAL, CONS_NAME, IS_GLOBAL FROM SYS_DOMAINS;
-- rows
-- > POS | INTEGER | TRUE | 7 | CHK_VAL | FALSE
CREATE DOMAIN pos INT;
-- error 9016
CREATE DOMAIN Pos VARCHAR(5);
-- error 9016
CREATE TABLE pos (a INT);
-- error 9016
CREATE DOMAIN sysdba.code AS VARCHAR(4) CONSTRAINT code_chk CHECK (VALUE <> 'none') COMMENT 'short code';
SELECT DOMAIN_NAME, TYPE_NAME, CONS_NAME, COMMENTS FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'CODE';
-- rows
-- > CODE | CHAR | CODE_CHK | short code
-- A global domain clashes with a domain of that name in any schema; a
-- user's default schema comes into being with its first domain.
CREATE USER other_s IDENTIFIED BY 'Other_s_pw1';
CREATE DOMAIN other_s.pos INT;
CREATE GLOBAL DOMAIN pos INT;
-- error 9016
CREATE GLOBAL DOMAIN g_only INT CHECK (VALUE < 100);
CREATE DOMAIN other_s.g_only INT;
-- error 9016

-- Columns declared with a domain take its type, default, NOT NULL and check.
CREATE TABLE dt (id INT, p pos, c code);
INSERT INTO dt (id, c) VALUES (1, 'ab');
SELECT id, p, c FROM dt;
-- rows
-- > 1 | 7 | ab
INSERT INTO dt VALUES (2, -1, 'ab');
-- error 13008
INSERT INTO dt VALUES (4, 4, 'none');
-- error 13008
INSERT INTO dt VALUES (6, 6, 'ok');
CREATE TABLE dg (g g_only);
INSERT INTO dg VALUES (100);
-- error 13008
INSERT INTO dg VALUES (99);

-- ALTER DOMAIN: each change reaches the table that uses the domain.
ALTER DOMAIN pos SET DEFAULT 5;
-- error 5201
ALTER DOMAIN pos DROP DEFAULT;
ALTER DOMAIN pos DROP DEFAULT;
-- error 5199
ALTER DOMAIN pos SET DEFAULT 9;
INSERT INTO dt (id, c) VALUES (7, 'x');
SELECT p FROM dt WHERE id = 7;
-- rows
-- > 9
ALTER DOMAIN pos DROP CONSTRAINT nope;
-- error 5205
ALTER DOMAIN pos ADD CHECK (VALUE < 10);
INSERT INTO dt VALUES (8, -3, 'x');
INSERT INTO dt VALUES (9, 10, 'x');
-- error 13008
ALTER DOMAIN pos ADD CHECK (VALUE || 'x');
-- error 5200
ALTER DOMAIN pos DROP CONSTRAINT chk_val;
INSERT INTO dt VALUES (10, 10, 'x');
ALTER DOMAIN pos DROP NOT NULL;
INSERT INTO dt VALUES (11, NULL, 'x');
ALTER DOMAIN pos SET NOT NULL;
INSERT INTO dt VALUES (12, NULL, 'x');
-- error 16005
ALTER DOMAIN pos OWNER TO nobody;
-- error 18003
ALTER DOMAIN no_domain SET NOT NULL;
-- error 5207
SELECT NOTNULL, DEF_VAL, CONS_NAME, CHECK_VAL FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'POS' AND SCHEMA_ID <> (SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'OTHER_S');
-- rows
-- > TRUE | 9 | NULL | NULL

-- DROP DOMAIN: refused while a column uses it, nothing changed.
DROP DOMAIN pos;
-- error 5206
DROP DOMAIN no_domain;
-- error 5207
SELECT COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_NAME = 'POS';
-- rows
-- > 2
DROP DOMAIN other_s.pos;
-- OWNER TO moves the domain into the new owner's schema, registry too.
ALTER DOMAIN g_only OWNER TO other_s;
SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'G_ONLY' AND USER_ID = SCHEMA_ID AND SCHEMA_ID = (SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'OTHER_S');
-- rows
-- > 1
INSERT INTO dg VALUES (100);
-- error 13008
DROP DOMAIN code CASCADE;
INSERT INTO dt VALUES (13, 1, 'none');
SELECT c FROM dt WHERE id = 13;
-- rows
-- > none
SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'CODE';
-- rows
-- > 0
DROP TABLE dt;
DROP DOMAIN pos;
DROP TABLE dg;
DROP DOMAIN g_only;
-- error 5207
DROP DOMAIN other_s.g_only;
DROP USER other_s;
SELECT COUNT(*) FROM SYS_DOMAINS;
-- rows
-- > 0
