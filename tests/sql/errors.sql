-- Refused statements answer their numbered error and the session goes on.
SHOW NO_SUCH_VAR;
-- error 1004
SET NO_SUCH_VAR TO 1;
-- error 1004
SET LOCK_TIMEOUT TO -5;
-- error 17038
SET AUTO_COMMIT TO 'maybe';
-- error 17037
THIS IS NOT A STATEMENT;
-- error 19132
SELECT FROM WHERE;
-- error 19132
SHOW AUTO_COMMIT;
-- rows
-- > TRUE

-- SELECT ... FOR SNAPSHOT reads exactly one table.
CREATE TABLE snap1 (a INT);
CREATE TABLE snap2 (b INT);
SELECT * FROM snap1, snap2 FOR SNAPSHOT OF 1 AFTER 0 START AT 0;
-- error 5141
DROP TABLE snap1;
DROP TABLE snap2;

