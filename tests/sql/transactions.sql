-- requires: create select
CREATE TABLE acc (id INT PRIMARY KEY, bal INT);
-- requires: insert update delete savepoint
INSERT INTO acc VALUES (1, 100), (2, 50);
SET AUTO_COMMIT TO OFF;
UPDATE acc SET bal = bal - 30 WHERE id = 1;
-- count 1
ROLLBACK;
SELECT bal FROM acc WHERE id = 1;
-- rows
-- > 100
UPDATE acc SET bal = bal - 30 WHERE id = 1;
SAVEPOINT sp1;
UPDATE acc SET bal = bal + 30 WHERE id = 2;
ROLLBACK TO SAVEPOINT sp1;
COMMIT;
SELECT id, bal FROM acc ORDER BY id;
-- rows
-- > 1 | 70
-- > 2 | 50

-- Uncommitted changes stay invisible to another session.
INSERT INTO acc VALUES (3, 1);
-- session 2
SELECT COUNT(*) FROM acc;
-- rows
-- > 2
-- session 1
COMMIT;
-- session 2
SELECT COUNT(*) FROM acc;
-- rows
-- > 3
-- session 1
DELETE FROM acc WHERE id = 3;
-- count 1
ROLLBACK;

-- Committed data survives a clean restart.
-- restart
SELECT id, bal FROM acc ORDER BY id;
-- rows
-- > 1 | 70
-- > 2 | 50
-- > 3 | 1

-- A row update blocked by another transaction fails with the lock time-out
-- once the session's LOCK_TIMEOUT (milliseconds) has passed.
-- session 2
SET AUTO_COMMIT TO OFF;
UPDATE acc SET bal = 0 WHERE id = 2;
-- count 1
-- session 1
SET LOCK_TIMEOUT TO 300;
UPDATE acc SET bal = 1 WHERE id = 2;
-- error 14011
-- session 2
ROLLBACK;
-- session 1
UPDATE acc SET bal = 51 WHERE id = 2;
-- count 1
SELECT bal FROM acc WHERE id = 2;
-- rows
-- > 51
