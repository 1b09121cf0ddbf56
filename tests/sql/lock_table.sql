-- LOCK TABLE: the tables named before a missing one stay locked until the
-- transaction ends; another session's write waits for them or gives up.
CREATE TABLE la (a INT);
CREATE TABLE lc (a INT);
INSERT INTO la VALUES (1);
SET AUTO_COMMIT TO OFF;
LOCK TABLE la, nosuch, lc IN EXCLUSIVE MODE;
-- error 5021
-- session 2
INSERT INTO la VALUES (2) NOWAIT;
-- error 14012
SELECT COUNT(*) FROM la NOWAIT;
-- error 14012
INSERT INTO lc VALUES (2) NOWAIT;
-- count 1
-- session 1
COMMIT;
-- session 2
INSERT INTO la VALUES (2) NOWAIT;
-- count 1

-- Share mode lets readers in and keeps writers out; every mode of the
-- grammar is taken.
-- session 1
LOCK TABLE la IN SHARE MODE;
-- session 2
SELECT COUNT(*) FROM la;
-- rows
-- > 2
DELETE FROM la NOWAIT;
-- error 14012
-- session 1
ROLLBACK;
LOCK TABLE la IN ROW SHARE MODE;
LOCK TABLE la IN ROW EXCLUSIVE MODE;
LOCK la;
ROLLBACK;

-- NOWAIT on a table lock another session holds in a conflicting mode fails
-- at once; a conversion refused so keeps the mode it held.
LOCK TABLE lc IN ROW SHARE MODE;
-- session 2
SET AUTO_COMMIT TO OFF;
LOCK TABLE lc IN ROW SHARE MODE;
LOCK TABLE lc IN EXCLUSIVE MODE NOWAIT;
-- error 14012
-- session 1
LOCK TABLE lc IN EXCLUSIVE MODE NOWAIT;
-- error 14012
-- session 2
ROLLBACK;
-- session 1
LOCK TABLE lc IN EXCLUSIVE MODE NOWAIT;
ROLLBACK;
