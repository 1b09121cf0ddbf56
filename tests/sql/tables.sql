-- requires: create drop select insert
-- Identity columns: numbered from their start by their step; a DEFAULT or a
-- type other than INTEGER and BIGINT is refused.
CREATE TABLE ids (id INT IDENTITY(10, 5), v VARCHAR(10));
INSERT INTO ids (v) VALUES ('a');
INSERT INTO ids (v) VALUES ('b');
SELECT id, v FROM ids ORDER BY id;
-- rows
-- > 10 | a
-- > 15 | b
CREATE TABLE ids_down (id BIGINT IDENTITY(3, -2), v INT);
INSERT INTO ids_down (v) VALUES (1);
INSERT INTO ids_down (v) VALUES (2);
SELECT id, v FROM ids_down ORDER BY v;
-- rows
-- > 3 | 1
-- > 1 | 2
CREATE TABLE ids_small (id SMALLINT IDENTITY, v INT);
-- error 5168
CREATE TABLE ids_def (id INT IDENTITY DEFAULT 3);
-- error 5169
CREATE TABLE ids_big (id INT IDENTITY(3000000000, 1));
-- error 7010
CREATE TABLE ids_frac (id INT IDENTITY(1.5, 1));
-- error 17038
DROP TABLE ids;
DROP TABLE ids_down;
-- The hidden sequences go with their tables.
SELECT COUNT(*) FROM SYS_SEQUENCES WHERE SEQ_NAME LIKE '$SYS_SEQ_%';
-- rows
-- > 0
CREATE TABLE ids (id INT IDENTITY, v INT);
INSERT INTO ids (v) VALUES (7);
SELECT id, v FROM ids;
-- rows
-- > 1 | 7
