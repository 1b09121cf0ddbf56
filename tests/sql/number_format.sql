-- requires: select create insert
-- TO_CHAR of numbers under a mask and TO_NUMBER reading such texts back.
-- Brackets show the blanks a mask puts in front.
SELECT '[' || TO_CHAR(1234.567, '9999.99') || ']', TO_CHAR(1234.567, '9,999.99'), TO_CHAR(1234.567, '$9,999.99');
-- rows
-- > [1234.57] | 1,234.57 | $1,234.57
SELECT TO_CHAR(1234.567, 'S9999.99'), TO_CHAR(1234.567, '9999.99S'), TO_CHAR(1234.567, '99.9'), TO_CHAR(1234.567, '9G999D99');
-- rows
-- > +1234.57 | 1234.57+ | ###### | 1,234.57
SELECT '[' || TO_CHAR(1234.567, '99 99') || ']', '[' || TO_CHAR(0, '9999.99') || ']', TO_CHAR(0, 'FM9999.99');
-- rows
-- > [12 35] | [   0.00] | 0.00
SELECT TO_CHAR(5, '0999'), '[' || TO_CHAR(5, '9099') || ']', TO_CHAR(0.95, '9.9'), '[' || TO_CHAR(-0.5, '9999.99S') || ']', '[' || TO_CHAR(5, 'S$999') || ']';
-- rows
-- > 0005 | [ 005] | 1.0 | [   0.50-] | [  +$5]
SELECT TO_CHAR(-1234.567, '9999.99'), TO_CHAR(-0.5, 'FM$9,999.99'), TO_CHAR(123, 'fm9');
-- rows
-- > -1234.57 | -$0.50 | ###
-- Integers and doubles reach the same routine.
SELECT TO_CHAR(42, '0,000'), TO_CHAR(CAST(9000000000 AS BIGINT), '9,999,999,999'), TO_CHAR(CAST(2.5 AS DOUBLE), '9.99');
-- rows
-- > 0,042 | 9,000,000,000 | 2.50
-- Only the first 47 bytes of a mask count.
SELECT TO_CHAR(CAST(NULL AS NUMERIC), '999'), LENGTH(TO_CHAR(12, '99999999999999999999999999999999999999999999999X')), TRIM(TO_CHAR(12, '99999999999999999999999999999999999999999999999X'));
-- rows
-- > NULL | 47 | 12
SELECT TO_CHAR(5, '.99');
-- error 19091
SELECT TO_CHAR(5, '999.');
-- error 19091
SELECT TO_CHAR(5, '9.9.9');
-- error 19091
SELECT TO_CHAR(5, '99X');
-- error 19091
SELECT TO_CHAR(5, 'SS999');
-- error 19091
SELECT TO_CHAR(5, 'FMS999');
-- error 19091
SELECT TO_CHAR(5, 'F999');
-- error 19091
SELECT TO_CHAR(5, '9.9,9');
-- error 19091
-- TO_NUMBER reads what TO_CHAR prints under the same mask.
SELECT TO_NUMBER('1,234.57', '9,999.99'), TO_NUMBER('$1,234.57', '$9,999.99'), TO_NUMBER('   0.50-', '9999.99S'), TO_NUMBER('  +$5', 'S$999');
-- rows
-- > 1234.57 | 1234.57 | -0.5 | 5
SELECT TO_NUMBER(TO_CHAR(-1234.567, 'FM$9,999.99S'), 'FM$9,999.99S'), TO_NUMBER('0005', '0999'), TO_NUMBER(NULL, '999');
-- rows
-- > -1234.57 | 5 | NULL
SELECT TO_NUMBER('1234', '999');
-- error 17003
SELECT TO_NUMBER('######', '99.9');
-- error 17003
SELECT TO_NUMBER('12', '9X');
-- error 19091
CREATE TABLE fmt_amounts (id INT, amount NUMERIC(10, 2));
INSERT INTO fmt_amounts VALUES (1, 1234.5), (2, -7.25), (3, NULL), (4, 0);
-- count 4
SELECT id, TO_CHAR(amount, 'FM$99,999.00'), TO_NUMBER(TO_CHAR(amount, 'S99999.99'), 'S99999.99') FROM fmt_amounts ORDER BY id;
-- rows
-- > 1 | $1,234.50 | 1234.5
-- > 2 | -$7.25 | -7.25
-- > 3 | NULL | NULL
-- > 4 | $0.00 | 0
