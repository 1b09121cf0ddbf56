-- The TSQL dialect over the wire. Session 2 logs in with LANGUAGE=TSQL and
-- every request it sends is read in that dialect; session 1 speaks the
-- default dialect. Where both apply, the same statement gives the same rows.
-- requires: create select insert
CREATE TABLE fruit (id INT PRIMARY KEY, name VARCHAR(20), qty INT, region VARCHAR(5));
INSERT INTO fruit VALUES (1, 'apple', 5, 'n'), (2, 'pear', NULL, 'n'), (3, 'plum', 7, 's'), (4, 'fig', 2, 's');
SELECT id, name FROM fruit WHERE qty > 1 ORDER BY id;
-- rows
-- > 1 | apple
-- > 3 | plum
-- > 4 | fig
-- session 2 tsql
SELECT id, name FROM fruit WHERE qty > 1 ORDER BY id;
-- rows
-- > 1 | apple
-- > 3 | plum
-- > 4 | fig
-- x = NULL tests for NULL in this dialect.
SELECT id, name FROM fruit WHERE qty = NULL;
-- rows
-- > 2 | pear
SELECT [id], [name] FROM fruit WITH (NOLOCK) WHERE id BETWEEN 2 AND 3 ORDER BY id;
-- rows
-- > 2 | pear
-- > 3 | plum
SELECT id FROM fruit WHERE id NOT BETWEEN 2 AND 3 ORDER BY id;
-- rows
-- > 1
-- > 4
SELECT TOP 2 id FROM fruit ORDER BY id;
-- rows
-- > 1
-- > 2
-- LIMIT a, b is count a, offset b.
SELECT id FROM fruit ORDER BY id LIMIT 2, 1;
-- rows
-- > 2
-- > 3
SELECT TOP 3 id FROM fruit LIMIT 4;
-- error 19051
SELECT ISNULL(qty, 0), CONVERT(VARCHAR(10), id), SUBSTRING(name FROM 2) FROM fruit WHERE id = 2;
-- rows
-- > 0 | 2 | ear
-- || binds more loosely than +.
SELECT name || 1 + 2 FROM fruit WHERE id = 1;
-- rows
-- > apple3
SELECT region, SUM(qty) FROM fruit GROUP BY region WITH ROLLUP ORDER BY 1;
-- rows
-- > n | 5
-- > s | 9
-- > NULL | 14
-- Statements follow one another without separators and run in order.
INSERT INTO fruit VALUES (5, 'kiwi', 1, 'e')
UPDATE fruit SET qty = qty + 10 WHERE id = 5
DELETE FROM fruit WHERE id = 4
SELECT id, qty FROM fruit WHERE id >= 4 ORDER BY id;
-- rows
-- > 5 | 11
SELECT id, name INTO fruit_copy FROM fruit WHERE region = 'n';
SELECT id, name FROM fruit_copy ORDER BY id;
-- rows
-- > 1 | apple
-- > 2 | pear
CREATE INDEX fruit_name ON fruit (name);
-- Defaults and checks are stored in the default dialect whatever the session
-- speaks, and hold in both.
CREATE TABLE basket (id INT PRIMARY KEY, n INT DEFAULT 3 CHECK (n BETWEEN 0 AND 9), tag VARCHAR(9) DEFAULT 'x' || 'y');
INSERT INTO basket (id) VALUES (1);
INSERT INTO basket (id, n) VALUES (2, 10);
-- error 13008
-- The default dialect's words and forms this dialect does not have.
COMMENT ON TABLE fruit IS 'x';
-- error 19132
SELECT id FROM fruit f MINUS SELECT id FROM fruit_copy;
-- error 19132
SELECT 1.;
-- error 19129
SELECT [id FROM fruit;
-- error 19126
SELECT id FROM fruit WHERE name LIKE 'a' ESCAPE 'xy';
-- error 19208
SELECT id, n, tag FROM basket;
-- rows
-- > 1 | 3 | xy
-- MAX is a keyword of this dialect and still names the aggregate.
SELECT MAX(qty), MIN(qty), COUNT(*) FROM fruit;
-- rows
-- > 11 | 5 | 4
-- session 1
INSERT INTO basket (id) VALUES (3);
INSERT INTO basket (id, n) VALUES (4, 10);
-- error 13008
SELECT id, n, tag FROM basket ORDER BY id;
-- rows
-- > 1 | 3 | xy
-- > 3 | 3 | xy
-- The default dialect keeps its own reading of the same texts.
SELECT id FROM fruit ORDER BY id LIMIT 2, 1;
-- rows
-- > 3
SELECT TOP 3 id FROM fruit LIMIT 4;
-- error 19132
-- The session setting switches a session's dialect both ways.
-- session 3
SET PROCEDURE_LANGUAGE TO 'TSQL';
SELECT COUNT([id]) FROM fruit WHERE qty = NULL;
-- rows
-- > 1
SET PROCEDURE_LANGUAGE TO 'PL/SQL';
SELECT COUNT(*) FROM fruit WHERE qty = NULL;
-- rows
-- > 0
-- session 1
DROP TABLE basket;
DROP TABLE fruit_copy;
DROP TABLE fruit;
