-- Full-text indexes: built over a filled table, kept through inserts,
-- updates, deletes and rollbacks, searched with CONTAINS through the index
-- (words matched by prefix, Latin letters in any case), reopened after a
-- restart, dropped.
CREATE TABLE doc (id INT PRIMARY KEY, body VARCHAR(200), n INT, c CLOB);
INSERT INTO doc VALUES (1, 'The database engine', 1, 'alpha beta'), (2, 'a Database server', 2, NULL), (3, 'engine room', 3, 'gamma delta'), (4, '分布式数据库系统', 4, '分布式数据库系统'), (5, NULL, 5, NULL), (6, 'storage ENGINE for the database', 6, 'beta');
-- count 6
-- What a user gets wrong: two columns, a function key, a column of
-- another type, no word length nor vocabulary, a unique index, a
-- vocabulary that does not exist.
CREATE INDEX fx ON doc (body, n) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
-- error 12013
CREATE INDEX fx ON doc (UPPER(body)) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
-- error 5224
CREATE INDEX fx ON doc (n) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
-- error 12012
CREATE INDEX fx ON doc (body) INDEXTYPE IS FULLTEXT;
-- error 19132
CREATE UNIQUE INDEX fx ON doc (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
-- error 5107
CREATE INDEX fx ON doc (body) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'nosuch';
-- error 5229
CREATE INDEX fi ON doc (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
CREATE INDEX fc ON doc (c) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
SELECT id FROM doc WHERE CONTAINS(body, 'database & engine');
-- rows
-- > 1
-- > 6
-- As a value, CONTAINS over a NULL text is the unknown truth value, which
-- a client shows as NULL.
SELECT id, CONTAINS(body, 'database') FROM doc WHERE id IN (1, 3, 5) ORDER BY id;
-- rows
-- > 1 | TRUE
-- > 3 | FALSE
-- > 5 | NULL
SELECT id FROM doc WHERE CONTAINS(body, 'server | room');
-- rows
-- > 2
-- > 3
SELECT id FROM doc WHERE CONTAINS(body, 'engine ^ database');
-- rows
-- > 3
SELECT id FROM doc WHERE CONTAINS(body, 'engine - storage');
-- rows
-- > 1
-- > 3
-- A bracketed word that occurs nowhere is ignored on the right of '&'; a
-- plain one empties the answer.
SELECT id FROM doc WHERE CONTAINS(body, 'engine & [nowhere]');
-- rows
-- > 1
-- > 3
-- > 6
SELECT id FROM doc WHERE CONTAINS(body, 'engine & [room]');
-- rows
-- > 3
SELECT id FROM doc WHERE CONTAINS(body, 'engine & nowhere');
-- rows
SELECT id FROM doc WHERE CONTAINS(body, 'nowhere | server');
-- rows
-- > 2
SELECT id FROM doc WHERE CONTAINS(body, '(room | server) & engine');
-- rows
-- > 3
-- Case and prefixes.
SELECT id FROM doc WHERE CONTAINS(body, 'DATA');
-- rows
-- > 1
-- > 2
-- > 6
SELECT id FROM doc WHERE CONTAINS(body, 'Engine') AND n > 1;
-- rows
-- > 3
-- > 6
-- CJK in groups of two: a group, a prefix of one, a longer word cut into
-- groups that must all be there.
SELECT id FROM doc WHERE CONTAINS(body, '数据');
-- rows
-- > 4
SELECT id FROM doc WHERE CONTAINS(body, '数');
-- rows
-- > 4
SELECT id FROM doc WHERE CONTAINS(body, '数据库');
-- rows
-- > 4
SELECT id FROM doc WHERE CONTAINS(body, '数据仓');
-- rows
-- A large-object column.
SELECT id FROM doc WHERE CONTAINS(c, 'beta');
-- rows
-- > 1
-- > 6
SELECT id FROM doc WHERE CONTAINS(c, '系统 & 分布');
-- rows
-- > 4
-- No pattern finds nothing; a pattern that does not parse is refused.
SELECT id FROM doc WHERE CONTAINS(body, '');
-- rows
SELECT id FROM doc WHERE CONTAINS(body, NULL);
-- rows
SELECT id FROM doc WHERE CONTAINS(body, 'engine &');
-- error 19132
SELECT id FROM doc WHERE CONTAINS(body, '& |');
-- error 19132
-- Upkeep: new rows, changed texts (a word both texts hold stays), NULL.
INSERT INTO doc VALUES (7, 'another engine', 7, NULL), (8, NULL, 8, NULL);
-- count 2
UPDATE doc SET body = 'database server engine' WHERE id = 2;
-- count 1
UPDATE doc SET body = 'the boiler room' WHERE id = 3;
-- count 1
UPDATE doc SET body = NULL WHERE id = 1;
-- count 1
UPDATE doc SET body = 'engine' WHERE id = 8;
-- count 1
SELECT id FROM doc WHERE CONTAINS(body, 'engine');
-- rows
-- > 2
-- > 6
-- > 7
-- > 8
SELECT id FROM doc WHERE CONTAINS(body, 'database & server');
-- rows
-- > 2
SELECT id FROM doc WHERE CONTAINS(body, 'room');
-- rows
-- > 3
DELETE FROM doc WHERE id = 7;
-- count 1
SELECT id FROM doc WHERE CONTAINS(body, 'another | boiler');
-- rows
-- > 3
-- A rolled-back transaction leaves the words as they were.
SET AUTO_COMMIT TO OFF;
INSERT INTO doc VALUES (9, 'rolled back engine', 9, NULL);
-- count 1
UPDATE doc SET body = 'changed' WHERE id = 6;
-- count 1
DELETE FROM doc WHERE id = 2;
-- count 1
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT id FROM doc WHERE CONTAINS(body, 'engine');
-- rows
-- > 2
-- > 6
-- > 8
SELECT id FROM doc WHERE CONTAINS(body, 'rolled | changed');
-- rows
-- A text changed and changed back in one transaction keeps its words,
-- committed or rolled back.
SET AUTO_COMMIT TO OFF;
UPDATE doc SET body = 'interim text' WHERE id = 6;
-- count 1
UPDATE doc SET body = 'storage ENGINE for the database' WHERE id = 6;
-- count 1
COMMIT;
UPDATE doc SET body = 'interim text' WHERE id = 6;
-- count 1
UPDATE doc SET body = 'storage ENGINE for the database' WHERE id = 6;
-- count 1
ROLLBACK;
SET AUTO_COMMIT TO ON;
SELECT id FROM doc WHERE CONTAINS(body, 'storage | interim');
-- rows
-- > 6
-- CONTAINS sees the row as the reading transaction does: the changing
-- transaction its new text at once, another session the committed text
-- until the commit (the index holds both texts' words meanwhile).
INSERT INTO doc VALUES (20, 'crimson apple', 20, NULL), (21, 'amber pear', 21, NULL);
-- count 2
SET AUTO_COMMIT TO OFF;
UPDATE doc SET body = 'violet plum' WHERE id = 20;
-- count 1
DELETE FROM doc WHERE id = 21;
-- count 1
INSERT INTO doc VALUES (22, 'violet fig', 22, NULL);
-- count 1
SELECT id FROM doc WHERE CONTAINS(body, 'crimson | amber');
-- rows
SELECT id FROM doc WHERE CONTAINS(body, 'violet') ORDER BY id;
-- rows
-- > 20
-- > 22
SELECT id FROM doc WHERE CONTAINS(body, 'violet ^ fig');
-- rows
-- > 20
-- session 2
SELECT id FROM doc WHERE CONTAINS(body, 'violet | plum | fig');
-- rows
SELECT id FROM doc WHERE CONTAINS(body, 'crimson | amber') ORDER BY id;
-- rows
-- > 20
-- > 21
-- session 1
COMMIT;
SET AUTO_COMMIT TO ON;
-- session 2
SELECT id FROM doc WHERE CONTAINS(body, 'crimson | amber');
-- rows
SELECT id FROM doc WHERE CONTAINS(body, 'violet') ORDER BY id;
-- rows
-- > 20
-- > 22
-- session 1
DELETE FROM doc WHERE id IN (20, 22);
-- count 2
-- Another condition on the row stays a filter.
SELECT id FROM doc WHERE CONTAINS(body, 'engine') AND id > 5 ORDER BY id DESC;
-- rows
-- > 8
-- > 6
-- Where the index does not answer a CONTAINS (under OR or NOT, in a
-- subquery's filter), the words still match as the index splits them, so
-- 'xdatabase' does not hold the word database.
CREATE TABLE kw (k INT PRIMARY KEY, t VARCHAR(100));
INSERT INTO kw VALUES (1, 'database engine'), (2, 'xdatabase'), (3, 'Databases rock'), (4, 'engine room'), (5, NULL);
-- count 5
CREATE INDEX kwi ON kw (t) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
SELECT k FROM kw WHERE CONTAINS(t, 'database') OR k = 4 ORDER BY k;
-- rows
-- > 1
-- > 3
-- > 4
SELECT k FROM kw WHERE NOT CONTAINS(t, 'database') ORDER BY k;
-- rows
-- > 2
-- > 4
SELECT k FROM kw WHERE CONTAINS(t, 'engine ^ room') OR k = 99;
-- rows
-- > 1
SELECT k FROM kw WHERE CONTAINS(t, 'database & [nowhere]') OR k = 99 ORDER BY k;
-- rows
-- > 1
-- > 3
SELECT k FROM kw WHERE CONTAINS(t, 'database & [room]') OR k = 99;
-- rows
SELECT k FROM kw WHERE CONTAINS(t, '') OR k = 99;
-- rows
SELECT k FROM kw a WHERE EXISTS (SELECT 1 FROM kw b WHERE b.k = a.k + 1 AND (CONTAINS(b.t, 'database') OR b.k = 0)) ORDER BY k;
-- rows
-- > 2
SELECT k FROM kw WHERE k IN (SELECT k FROM kw WHERE CONTAINS(t, 'DATA') OR k < 0) ORDER BY k;
-- rows
-- > 1
-- > 3
SELECT k FROM kw WHERE CONTAINS(t, 'engine &') OR k = 1;
-- error 19132
DROP TABLE kw;
-- Patterns as a user writes them: a hyphen is the minus operator, chains
-- of '&' (the rarer word read, the others looked up at its rows), a pattern
-- built by an expression, long CJK words cut into groups (no group crosses
-- a space), and the mistakes: a second index on the column, words without
-- an operator, an open parenthesis, wildcards, empty brackets, blanks, a
-- lone quote.
CREATE TABLE uw (k INT PRIMARY KEY, t VARCHAR(100));
INSERT INTO uw VALUES (1, 'the quick brown fox'), (2, 'Quick thinking fox'), (3, 'fox-trot and co-op'), (4, '分布式数据库系统 设计'), (5, 'quicksand');
-- count 5
CREATE INDEX uwi ON uw (t) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
CREATE INDEX uwj ON uw (t) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
-- error 12008
SELECT k FROM uw WHERE CONTAINS(t, 'fox-trot') ORDER BY k;
-- rows
-- > 1
-- > 2
SELECT k FROM uw WHERE CONTAINS(t, 'fox & trot') ORDER BY k;
-- rows
-- > 3
SELECT k FROM uw WHERE CONTAINS(t, 'quick & fox & brown') ORDER BY k;
-- rows
-- > 1
SELECT k FROM uw WHERE CONTAINS(t, 'fox & quick') ORDER BY k;
-- rows
-- > 1
-- > 2
SELECT k FROM uw WHERE CONTAINS(t, 'QUICK & [nowhere] & fox') ORDER BY k;
-- rows
-- > 1
-- > 2
SELECT k FROM uw WHERE CONTAINS(t, 'quick & nowhere & fox') ORDER BY k;
-- rows
SELECT k FROM uw WHERE CONTAINS(t, 'fox' || ' & ' || 'thinking');
-- rows
-- > 2
SELECT k FROM uw WHERE CONTAINS(t, '分布式数据库系统');
-- rows
-- > 4
SELECT k FROM uw WHERE CONTAINS(t, '系统设计');
-- rows
SELECT k FROM uw WHERE CONTAINS(t, '统 & 设计');
-- rows
-- > 4
SELECT k FROM uw WHERE CONTAINS(t, '数据 & quick');
-- rows
SELECT k FROM uw WHERE CONTAINS(t, 'quick fox');
-- error 19132
SELECT k FROM uw WHERE CONTAINS(t, '(quick');
-- error 19132
SELECT k FROM uw WHERE CONTAINS(t, 'qu*');
-- error 19132
SELECT k FROM uw WHERE CONTAINS(t, '[]');
-- error 19132
SELECT k FROM uw WHERE CONTAINS(t, '   ');
-- error 19132
SELECT k FROM uw WHERE CONTAINS(t, 'it''s');
-- error 19127
DROP TABLE uw;
-- A build over the rows of several partitions, each with its own tablets.
CREATE TABLE pd (k INT, body VARCHAR(200)) PARTITION BY HASH (k) PARTITIONS 3;
INSERT INTO pd VALUES (1, 'alpha beta');
-- count 1
INSERT INTO pd VALUES (2, 'beta gamma');
-- count 1
INSERT INTO pd VALUES (3, 'gamma alpha alpha');
-- count 1
INSERT INTO pd VALUES (4, NULL);
-- count 1
INSERT INTO pd VALUES (5, '');
-- count 1
INSERT INTO pd VALUES (6, 'delta beta');
-- count 1
INSERT INTO pd VALUES (7, 'alphabet');
-- count 1
CREATE INDEX pdf ON pd (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
SELECT k FROM pd WHERE CONTAINS(body, 'alpha') ORDER BY k;
-- rows
-- > 1
-- > 3
-- > 7
SELECT k FROM pd WHERE CONTAINS(body, 'gamma & alpha') ORDER BY k;
-- rows
-- > 3
-- restart
SELECT id FROM doc WHERE CONTAINS(body, 'engine | room');
-- rows
-- > 2
-- > 3
-- > 6
-- > 8
INSERT INTO doc VALUES (10, 'engine after restart', 10, NULL);
-- count 1
SELECT COUNT(*) FROM doc WHERE CONTAINS(body, 'engine & restart');
-- rows
-- > 1
INSERT INTO pd VALUES (8, 'beta epsilon');
-- count 1
DELETE FROM pd WHERE k = 2;
-- count 1
SELECT k FROM pd WHERE CONTAINS(body, 'beta') ORDER BY k;
-- rows
-- > 1
-- > 6
-- > 8
DROP TABLE pd;
DROP INDEX doc.fi;
DROP INDEX doc.fc;
INSERT INTO doc VALUES (11, 'engine again', 11, NULL);
-- count 1
DROP TABLE doc;
