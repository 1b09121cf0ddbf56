-- requires: select
-- A SELECT without FROM reads the one row of DUAL: expressions, functions,
-- CASE and NULL handling as a user checks them before any table exists.
SELECT 1 + 1;
-- rows
-- > 2
SELECT 2 * 3 - 4, 10 / 4, -5 + 2, MOD(-7, 3);
-- rows
-- > 2 | 2.5 | -3 | -1
SELECT 1.5 + 2.25, 10.0 / 4;
-- rows
-- > 3.75 | 2.5
SELECT 9000000000 + 1;
-- rows
-- > 9000000001
SELECT 'ab' || 'cd', UPPER('abc'), LOWER('XY'), LENGTH('hello'), 'it''s';
-- rows
-- > abcd | ABC | xy | 5 | it's
SELECT SUBSTR('database', 1, 4), TRIM('  pad  '), REPLACE('a-b-c', '-', '+');
-- rows
-- > data | pad | a+b+c
SELECT ABS(-3), MOD(7, 3), ROUND(2.567, 2), FLOOR(2.7), CEIL(2.1);
-- rows
-- > 3 | 1 | 2.57 | 2 | 3
SELECT CAST('12.5' AS NUMERIC(4, 1)), CAST(42 AS VARCHAR(5)) || '!';
-- rows
-- > 12.5 | 42!
SELECT CASE WHEN 1 < 2 THEN 'yes' ELSE 'no' END, CASE 3 WHEN 1 THEN 'one' WHEN 3 THEN 'three' END;
-- rows
-- > yes | three
SELECT CASE 4 WHEN 1 THEN 'one' END;
-- rows
-- > NULL
SELECT NULL, NULL + 1, NVL(NULL, 'x'), COALESCE(NULL, NULL, 3);
-- rows
-- > NULL | NULL | x | 3
SELECT 1 WHERE NULL = NULL;
-- rows
SELECT 1 WHERE NULL IS NULL AND 1 IN (1, 2) AND 'b' BETWEEN 'a' AND 'c';
-- rows
-- > 1
SELECT 1 WHERE 1 = 0;
-- rows
SELECT 1 LIMIT 0;
-- rows
SELECT 1 WHERE CAST('2024-02-29' AS DATE) > CAST('2000-01-01' AS DATE);
-- rows
-- > 1
SELECT 1 WHERE SYSDATE > CAST('2000-01-01' AS DATETIME);
-- rows
-- > 1
SELECT id FROM DUAL;
-- rows
-- > 1
SELECT id + 1 FROM dual WHERE id = 1;
-- rows
-- > 2
SELECT 1 / 0;
-- error 19005
SELECT CAST('abc' AS INT);
-- error 17003
-- Text read as a number: anything but a number is refused on every path;
-- blanks around, signs, points and exponents are read.
SELECT SQRT('a');
-- error 17003
SELECT CAST('a' AS DOUBLE);
-- error 17003
SELECT CAST('12abc' AS DOUBLE);
-- error 17003
SELECT CAST('1.2.3' AS FLOAT);
-- error 17003
SELECT CAST('1.2.3' AS BIGINT);
-- error 17003
SELECT CAST('1 2' AS SMALLINT);
-- error 17003
SELECT CAST('- 1' AS NUMERIC);
-- error 17003
SELECT CAST('0000000000000000000000000000042x' AS INT);
-- error 17003
SELECT 'a' + 1;
-- error 17003
SELECT 2.5 * 'x';
-- error 17003
SELECT CAST('1e400' AS DOUBLE);
-- error 17005
SELECT CAST('1e39' AS FLOAT);
-- error 17005
SELECT CAST(' 42 ' AS INT), CAST(' -.5e1 ' AS DOUBLE), CAST('5.' AS FLOAT), CAST('+1e3' AS SMALLINT),
       CAST(' 42 ' AS NUMERIC(5, 1)), CAST('00000000000000000000000000000000007' AS INT);
-- rows
-- > 42 | -5 | 5 | 1000 | 42 | 7
SELECT CAST('' AS DOUBLE), CAST('' AS INT), CAST('' AS NUMERIC), SQRT(' 16 ');
-- rows
-- > 0 | NULL | NULL | 4
CREATE TABLE txt_num (i INT, d DOUBLE, f FLOAT, n NUMERIC(6, 2));
INSERT INTO txt_num VALUES (1, 2.5, 1.5, 3.25);
INSERT INTO txt_num (d) VALUES ('abc');
-- error 19230
INSERT INTO txt_num (i) VALUES ('4x');
-- error 19230
UPDATE txt_num SET f = '1.5.1';
-- error 19230
UPDATE txt_num SET f = '1e300';
-- error 19230
SELECT COUNT(*) FROM txt_num WHERE d = 'abc';
-- error 17003
SELECT COUNT(*) FROM txt_num WHERE n > 'x';
-- error 17003
UPDATE txt_num SET d = ' 2e1 ', i = ' 7 ';
-- count 1
SELECT i, d FROM txt_num WHERE d = '20' AND f < ' 2';
-- rows
-- > 7 | 20
PREPARE txt_put AS UPDATE txt_num SET d = ?;
? txt_put('zz');
-- error 19230
? txt_put('-1.5e1');
-- count 1
SELECT d FROM txt_num;
-- rows
-- > -15
DROP TABLE txt_num;
-- A text argument goes to the widest numeric entry, keeping its fraction.
SELECT ROUND(POWER(2, '0.5'), 4), ROUND(POWER(CAST(2 AS INT), '0.5'), 4), ROUND(POWER(2, 0.5), 4), MOD(7, '3');
-- rows
-- > 1.4142 | 1.4142 | 1.4142 | 1
SELECT no_such_column;
-- error 10049
SELECT no_such_function(1);
-- error 10049
SELECT 1 +;
-- error 19132
SELECT 2 + 2;
-- rows
-- > 4
-- ROUND and TRUNC with digits stay exact: NUMERIC's, also for integers
-- (half away from zero).
SELECT TRUNC(4.35, 2), TRUNC(-983.34, 2), TRUNC(1234.5678, 2), TRUNC(-1234.5, -2);
-- rows
-- > 4.35 | -983.34 | 1234.56 | -1200
CREATE TABLE rnd_int (i INT, g BIGINT);
INSERT INTO rnd_int VALUES (-5, -5), (15, 15), (-25, -25), (123456789, 123456789);
SELECT i, ROUND(i, -1), ROUND(g, -1), ROUND(i, 1) FROM rnd_int ORDER BY i;
-- rows
-- > -25 | -30 | -30 | -25
-- > -5 | -10 | -10 | -5
-- > 15 | 20 | 20 | 15
-- > 123456789 | 123456790 | 123456790 | 123456789
-- A fractional argument keeps its fraction when a version of the function
-- takes it: POWER of an integer base and a fractional exponent is computed
-- in DOUBLE (a negative base then has no real result), while integer
-- arguments keep the integer version.
CREATE TABLE pw (i INT, b BIGINT, n NUMERIC(5, 2), d DOUBLE);
INSERT INTO pw VALUES (2, 2, 0.5, 0.5);
SELECT POWER(2, 0.5), POWER(i, n), POWER(i, d), POWER(b, n), POWER(i, 0.5), POWER(-8, 0.5), POWER(-8, n) FROM pw;
-- rows
-- > 1.4142135623731 | 1.4142135623731 | 1.4142135623731 | 1.4142135623731 | 1.4142135623731 | NULL | NULL
SELECT POWER(2, 10), POWER(i, i), POWER(n, i), MOD(7, 2.5), MOD(i, n), MOD(7, 3) FROM pw;
-- rows
-- > 1024 | 4 | 0.25 | 2 | 0 | 1
