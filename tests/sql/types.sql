-- requires: create select
CREATE TABLE ty (i INT, b BIGINT, n NUMERIC(8, 3), d DOUBLE, c VARCHAR(10), dt DATE, ok BOOLEAN);
SELECT CAST('42' AS INT) + 1, CAST(3 AS VARCHAR(5)), 7 / 2, MOD(7, 3);
-- rows
-- > 43 | 3 | 3.5 | 1
SELECT 1 / 0;
-- error 19005
-- Integer arithmetic that leaves its type's range fails instead of wrapping.
SELECT CAST(9223372036854775807 AS BIGINT) + 1;
-- error 17005
SELECT CAST(-9223372036854775807 AS BIGINT) - 10;
-- error 17005
SELECT CAST(4611686018427387904 AS BIGINT) * 2;
-- error 17005
SELECT CAST(-2147483648 AS INT) - CAST(1 AS INT);
-- error 17005
SELECT -CAST(-32768 AS SMALLINT);
-- error 17005
SELECT CAST(9223372036854775806 AS BIGINT) + 1, CAST(-2147483647 AS INT) - CAST(1 AS INT), CAST(2147483647 AS INT) + CAST(1 AS INT);
-- rows
-- > 9223372036854775807 | -2147483648 | 2147483648
-- requires: insert
INSERT INTO ty VALUES (-7, 9000000000, 12.5, 0.25, 'text', CAST('2024-02-29' AS DATE), TRUE);
SELECT i, b, n, d, c, dt, ok FROM ty;
-- rows
-- > -7 | 9000000000 | 12.5 | 0.25 | text | 2024-02-29 | TRUE
-- Too long a text is cut with a notice; with the warning off it is refused.
INSERT INTO ty (c) VALUES ('much too long text');
SET STR_TRUNC_WARNING TO OFF;
INSERT INTO ty (c) VALUES ('much too long text');
-- error 17090
UPDATE ty SET c = 'much too long text';
-- error 17090
SET STR_TRUNC_WARNING TO ON;
-- An empty large object is present and of length 0, not NULL.
CREATE TABLE lc (id INT, c CLOB, b BLOB);
INSERT INTO lc VALUES (1, '', NULL), (2, NULL, NULL), (3, 'abc', NULL);
SELECT id, LENGTH(c) FROM lc WHERE c IS NOT NULL ORDER BY id;
-- rows
-- > 1 | 0
-- > 3 | 3

-- Typed literals: the text converted to the named type.
SELECT DATE '2024-01-15', TIME '10:20:00', DATETIME '2024-01-15 10:20:30', TIMESTAMP '2024-01-15 10:20:30';
-- rows
-- > 2024-01-15 | 10:20:00 | 2024-01-15 10:20:30 | 2024-01-15 10:20:30
SELECT DATE '2024-02-30';
-- error 19138

-- Points in time plus or minus day-time intervals keep the time of day.
SELECT CAST('2024-02-28 23:30:00' AS DATETIME) + INTERVAL '1' HOUR,
       CAST('2024-02-28 23:30:00' AS DATETIME) - INTERVAL '1' HOUR,
       CAST('2024-02-28 23:30:00' AS DATETIME) + INTERVAL '1 02' DAY TO HOUR,
       CAST('2024-02-28 23:30:00' AS DATETIME) + INTERVAL '90' MINUTE,
       CAST('2024-02-28 23:30:00' AS DATETIME) + INTERVAL '1' DAY;
-- rows
-- > 2024-02-29 00:30:00 | 2024-02-28 22:30:00 | 2024-03-01 01:30:00 | 2024-02-29 01:00:00 | 2024-02-29 23:30:00
SELECT TIME '23:00:00' + INTERVAL '2' HOUR, TIME '10:20:00' + INTERVAL '90' MINUTE,
       TIME '00:30:00' - INTERVAL '1' HOUR, TIME '10:00:00' + INTERVAL '1:30' HOUR TO MINUTE,
       TIME '10:00:00' + INTERVAL '1 01' DAY TO HOUR;
-- rows
-- > 01:00:00 | 11:50:00 | 23:30:00 | 11:30:00 | 11:00:00
-- Intervals reach the client in their printed forms.
SELECT INTERVAL '1 02:03:04.5' DAY TO SECOND, INTERVAL '1-2' YEAR TO MONTH, INTERVAL '29' HOUR,
       INTERVAL '1:30' MINUTE TO SECOND, INTERVAL '10:5' HOUR TO MINUTE, DATE '2024-03-01' - DATE '2024-02-01';
-- rows
-- > 1 02:03:04.5 | 1-02 | 29 | 1:30 | 10:5 | 29 00:00:00

-- A BC suffix makes the year astronomical (1 - year); year 0 does not exist.
SELECT CAST('2024-01-01 BC' AS DATE), CAST('2024-01-01 AD' AS DATE);
-- rows
-- > 2024-01-01 BC | 2024-01-01
SELECT CAST('0001-01-01 BC' AS DATE);
-- error 19138
SELECT CAST('2024-01-01 xyz' AS DATE);
-- error 19138
-- A mask that repeats a token reads on into the same field: a year the
-- calendar cannot hold is refused.
SELECT TO_DATE('2024-03-05', 'YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY');
-- error 19138
SELECT TO_DATE('12345678901234567890', 'YYYYYYYYYYYYYYYYYYYY');
-- error 19138
-- NEXT_DAY by number: 1 (Sunday) to 7; any other number, the least
-- included, gives NULL.
SELECT NEXT_DAY(CAST('2024-01-15' AS DATE), 2), NEXT_DAY(CAST('2024-01-15' AS DATE), -2147483648),
       NEXT_DAY(DATETIME '2024-01-15 10:20:30', -2147483648), NEXT_DAY(DATETIME '2024-01-15 10:20:30', 8);
-- rows
-- > 2024-01-22 | NULL | NULL | NULL

-- A type alias of types.ini (TEXT is VARCHAR) names a usable type, with
-- and without a length.
CREATE TABLE tx (a TEXT, b TEXT(5));
INSERT INTO tx VALUES ('hello world', 'abc');
SELECT a, b FROM tx;
-- rows
-- > hello world | abc

-- NUMERIC arithmetic of stored values: mixed scales (an integer constant
-- against two fraction digits), signs, a zero difference, and aggregates of
-- the results, serial and parallel alike.
CREATE TABLE nar (p NUMERIC(15,2), d NUMERIC(15,2), q NUMERIC(17,0));
INSERT INTO nar VALUES (10.50, 0.05, 72057594037927935), (-3.25, 0.10, 72057594037927935), (0.01, 1.00, 72057594037927935);
-- count 3
SELECT p * (1 - d) * (1 + d), p - 1, d - p, 1 - d FROM nar ORDER BY p;
-- rows
-- > -3.2175 | -4.25 | 3.35 | 0.9
-- > 0 | -0.99 | 0.99 | 0
-- > 10.47375 | 9.5 | -10.45 | 0.95
SELECT SUM(p * (1 - d)), AVG(p), SUM(q), SUM(d - p), COUNT(*) FROM nar;
-- rows
-- > 7.05 | 2.42 | 216172782113783805 | -6.11 | 3
SELECT SUM(p * (1 - d)), AVG(p), SUM(q), SUM(d - p), COUNT(*) FROM nar PARALLEL 2;
-- rows
-- > 7.05 | 2.42 | 216172782113783805 | -6.11 | 3
DROP TABLE nar;
