-- requires: create select
CREATE TABLE ty (i INT, b BIGINT, n NUMERIC(8, 3), d DOUBLE, c VARCHAR(10), dt DATE, ok BOOLEAN);
SELECT CAST('42' AS INT) + 1, CAST(3 AS VARCHAR(5)), 7 / 2, MOD(7, 3);
-- rows
-- > 43 | 3 | 3.5 | 1
SELECT 1 / 0;
-- error 19005
-- requires: insert
INSERT INTO ty VALUES (-7, 9000000000, 12.5, 0.25, 'text', CAST('2024-02-29' AS DATE), TRUE);
SELECT i, b, n, d, c, dt, ok FROM ty;
-- rows
-- > -7 | 9000000000 | 12.5 | 0.25 | text | 2024-02-29 | TRUE
-- Too long a text is cut with a notice; with the warning off it is refused.
INSERT INTO ty (c) VALUES ('much too long text');
SET STR_TRUNC_WARNING TO OFF;
INSERT INTO ty (c) VALUES ('much too long text');
-- error 19230
-- An empty large object is present and of length 0, not NULL.
CREATE TABLE lc (id INT, c CLOB, b BLOB);
INSERT INTO lc VALUES (1, '', NULL), (2, NULL, NULL), (3, 'abc', NULL);
SELECT id, LENGTH(c) FROM lc WHERE c IS NOT NULL ORDER BY id;
-- rows
-- > 1 | 0
-- > 3 | 3
