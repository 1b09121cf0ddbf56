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
