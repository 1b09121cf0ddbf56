-- Security label values: a BIGINT with the level in bits 63-48 and the
-- categories in bits 47-0. LABEL_CMP answers 0 for equal labels, 1 when the
-- first strictly dominates the second, -1 otherwise (incomparable labels
-- both ways, a NULL operand).
SELECT LABEL_CMP(3 * 281474976710656 + 6, 2 * 281474976710656 + 2),
       LABEL_CMP(2 * 281474976710656 + 2, 3 * 281474976710656 + 6),
       LABEL_CMP(3 * 281474976710656 + 2, 2 * 281474976710656 + 16),
       LABEL_CMP(2 * 281474976710656 + 16, 3 * 281474976710656 + 2),
       LABEL_CMP(5, 5), LABEL_CMP(NULL, 5) FROM DUAL;
-- rows
-- > 1 | -1 | -1 | -1 | 0 | -1
SELECT LABEL_CMP(1) FROM DUAL;
-- error 10049

-- Label-security policies are the security officer's.
CREATE POLICY lp ADD LEVEL low AS 10;
-- error 18012
-- session 2 as SYSSSO file:syssso.pwd
CREATE POLICY lp ADD LEVEL low AS 10, ADD LEVEL high AS 30000, ADD CATEGORY c1, ADD CATEGORY c2;
CREATE POLICY lq ADD LEVEL x AS 30001;
-- error 18048
CREATE POLICY lp;
-- error 18020
ALTER POLICY lp ADD LEVEL low AS 5;
-- error 18022
ALTER POLICY lp ADD LEVEL mid AS 10;
-- error 18050
ALTER POLICY lp ADD CATEGORY c1;
-- error 18024
ALTER POLICY nosuch ADD CATEGORY c1;
-- error 18021
-- The policy is named as written in every member: once renamed, the next
-- member finds no policy and the statement is undone as a whole.
ALTER POLICY lp RENAME TO lr, ADD LEVEL x AS 1;
-- error 18021
ALTER POLICY lp ALTER LEVEL low RENAME TO bottom, ALTER CATEGORY c2 RENAME TO c3, DROP CATEGORY c1, ADD CATEGORY c4;
ALTER POLICY lp DROP LEVEL nosuch;
-- error 18023
ALTER POLICY lp DROP CATEGORY nosuch;
-- error 18025
-- session 1
SELECT p.POLICY_NAME, l.LID, l.NAME FROM SYS_POLICIES p JOIN SYS_LEVELS l ON l.PID = p.POLICY_ID ORDER BY l.LID;
-- rows
-- > LP | 10 | BOTTOM
-- > LP | 30000 | HIGH
SELECT c.CID, c.NAME FROM SYS_CATEGORIES c ORDER BY c.CID;
-- rows
-- > 0 | C4
-- > 1 | C3
SELECT COUNT(*) FROM SYS_POLICIES;
-- rows
-- > 1

-- At most 48 categories in a policy: their numbers are bits 0-47 of a label.
-- session 2
CREATE POLICY lk ADD CATEGORY k0, ADD CATEGORY k1, ADD CATEGORY k2, ADD CATEGORY k3, ADD CATEGORY k4, ADD CATEGORY k5, ADD CATEGORY k6, ADD CATEGORY k7, ADD CATEGORY k8, ADD CATEGORY k9, ADD CATEGORY k10, ADD CATEGORY k11, ADD CATEGORY k12, ADD CATEGORY k13, ADD CATEGORY k14, ADD CATEGORY k15, ADD CATEGORY k16, ADD CATEGORY k17, ADD CATEGORY k18, ADD CATEGORY k19, ADD CATEGORY k20, ADD CATEGORY k21, ADD CATEGORY k22, ADD CATEGORY k23, ADD CATEGORY k24, ADD CATEGORY k25, ADD CATEGORY k26, ADD CATEGORY k27, ADD CATEGORY k28, ADD CATEGORY k29, ADD CATEGORY k30, ADD CATEGORY k31, ADD CATEGORY k32, ADD CATEGORY k33, ADD CATEGORY k34, ADD CATEGORY k35, ADD CATEGORY k36, ADD CATEGORY k37, ADD CATEGORY k38, ADD CATEGORY k39, ADD CATEGORY k40, ADD CATEGORY k41, ADD CATEGORY k42, ADD CATEGORY k43, ADD CATEGORY k44, ADD CATEGORY k45, ADD CATEGORY k46, ADD CATEGORY k47, ADD CATEGORY k48;
-- error 18027
CREATE POLICY lk ADD CATEGORY k0, ADD CATEGORY k1, ADD CATEGORY k2, ADD CATEGORY k3, ADD CATEGORY k4, ADD CATEGORY k5, ADD CATEGORY k6, ADD CATEGORY k7, ADD CATEGORY k8, ADD CATEGORY k9, ADD CATEGORY k10, ADD CATEGORY k11, ADD CATEGORY k12, ADD CATEGORY k13, ADD CATEGORY k14, ADD CATEGORY k15, ADD CATEGORY k16, ADD CATEGORY k17, ADD CATEGORY k18, ADD CATEGORY k19, ADD CATEGORY k20, ADD CATEGORY k21, ADD CATEGORY k22, ADD CATEGORY k23, ADD CATEGORY k24, ADD CATEGORY k25, ADD CATEGORY k26, ADD CATEGORY k27, ADD CATEGORY k28, ADD CATEGORY k29, ADD CATEGORY k30, ADD CATEGORY k31, ADD CATEGORY k32, ADD CATEGORY k33, ADD CATEGORY k34, ADD CATEGORY k35, ADD CATEGORY k36, ADD CATEGORY k37, ADD CATEGORY k38, ADD CATEGORY k39, ADD CATEGORY k40, ADD CATEGORY k41, ADD CATEGORY k42, ADD CATEGORY k43, ADD CATEGORY k44, ADD CATEGORY k45, ADD CATEGORY k46, ADD CATEGORY k47;
DROP POLICY lk;
DROP POLICY lp;
DROP POLICY lp;
-- error 18021
-- session 1
SELECT COUNT(*) FROM SYS_POLICIES;
-- rows
-- > 0
SELECT COUNT(*) FROM SYS_CATEGORIES;
-- rows
-- > 0
DROP POLICY lq;
-- error 18012

-- Labelled users and tables: a policy with two levels and two categories.
-- Failing label statements are audited.
SET ENABLE_AUDIT TO ON;
-- session 5 as SYSAUDITOR file:sysauditor.pwd
AUDIT USER POLICY, TABLE POLICY WHENEVER NOT SUCCESSFUL;
-- session 1
CREATE USER lo_user IDENTIFIED BY 'Lo_user_pw1';
CREATE USER hi_user IDENTIFIED BY 'Hi_user_pw1';
CREATE TABLE lt (id INT, v VARCHAR(20));
CREATE TABLE lio (k INT PRIMARY KEY, v VARCHAR(10)) ORGANIZATION INDEX;
INSERT INTO lio VALUES (1, 'base');
GRANT SELECT, INSERT, UPDATE, DELETE ON lio TO lo_user, hi_user;
CREATE INDEX lt_id ON lt(id);
INSERT INTO lt VALUES (1, 'base');
GRANT SELECT, INSERT, UPDATE, DELETE ON lt TO lo_user, hi_user;
CREATE VIEW lv AS SELECT id, v FROM lt;
GRANT SELECT ON lv TO lo_user, hi_user;
CREATE FUNCTION lt_count RETURN INTEGER AS
  n INTEGER;
BEGIN
  SELECT COUNT(*) INTO n FROM lt;
  RETURN n;
END;
/
GRANT EXECUTE ON lt_count TO lo_user, hi_user;
ALTER USER POLICY ls ADD lo_user LEVEL low;
-- error 18012
-- session 2
CREATE POLICY ls ADD LEVEL low AS 10, ADD LEVEL high AS 20, ADD CATEGORY c1, ADD CATEGORY c2;
ALTER USER POLICY ls ADD lo_user LEVEL nosuch;
-- error 18023
ALTER USER POLICY ls ADD lo_user LEVEL low CATEGORY nosuch;
-- error 18031
ALTER USER POLICY nosuch ADD lo_user LEVEL low;
-- error 18021
ALTER USER POLICY ls ADD nobody LEVEL low;
-- error 18003
ALTER USER POLICY ls ALTER lo_user CATEGORY c1;
-- error 22004
ALTER USER POLICY ls DROP lo_user;
-- error 22004
ALTER USER POLICY ls ADD lo_user LEVEL high CATEGORY c1;
-- ALTER of the level keeps the categories.
ALTER USER POLICY ls ALTER lo_user LEVEL low;
ALTER USER POLICY ls ADD hi_user LEVEL high CATEGORY c1, c2;
-- The label parser: level and categories by name, level 0 without a colon.
SELECT LABEL_FROM_CHAR('LS', 'LOW:C1'), LABEL_FROM_CHAR('LS', 'HIGH:C1,C2'), LABEL_FROM_CHAR('LS', 'C2'),
       LABEL_FROM_CHAR('LS', 'LOW:'), LABEL_FROM_CHAR('LS', NULL) FROM DUAL;
-- rows
-- > 2814749767106561 | 5629499534213123 | 2 | 2814749767106560 | NULL
SELECT LABEL_FROM_CHAR('LS', 'L9:C1') FROM DUAL;
-- error 18023
SELECT LABEL_FROM_CHAR('LS', 'LOW:C9') FROM DUAL;
-- error 18025
SELECT LABEL_FROM_CHAR('NOSUCH', 'LOW') FROM DUAL;
-- error 18025
SELECT LABEL_TO_CHAR('LS', 5629499534213123), LABEL_TO_CHAR('LS', 2814749767106560),
       LABEL_TO_CHAR('LS', 3), LABEL_TO_CHAR('NOSUCH', 2814749767106560) FROM DUAL;
-- rows
-- > HIGH:C1,C2 | LOW | NULL | NULL
SELECT LABEL_STR_CMP('LS', 'HIGH:C1,C2', 'LOW:C1'), LABEL_STR_CMP('LS', 'LOW:C1', 'LOW:C1'),
       LABEL_STR_CMP('LS', 'HIGH:C2', 'LOW:C1'), LABEL_STR_CMP('LS', 'LOW', NULL) FROM DUAL;
-- rows
-- > 1 | 0 | -1 | NULL
-- Names given as text follow the catalog's case rule, as the unquoted
-- names that made them (ls, low, c1) do in ALTER POLICY.
SELECT LABEL_FROM_CHAR('ls', 'low:c1'), LABEL_TO_CHAR('ls', 5629499534213123), LABEL_TO_CHAR('Ls', 2814749767106560),
       LABEL_STR_CMP('ls', 'high:c1,C2', 'Low:c1') FROM DUAL;
-- rows
-- > 2814749767106561 | HIGH:C1,C2 | LOW | 1
-- session 1
SELECT u.USER_NAME, u.XLS_LID, u.XLS_CIDS FROM SYS_USERS u JOIN SYS_POLICIES p ON p.POLICY_ID = u.XLS_PID ORDER BY 1;
-- rows
-- > HI_USER | 20 | 3
-- > LO_USER | 10 | 1
-- session 2
-- A policy in use by a user stays.
DROP POLICY ls;
-- error 18026

-- The table's policy: a view, an unknown table or policy, a system table
-- are refused; the label column gets every existing row.
ALTER TABLE POLICY SYSDBA.lv ADD ls COLUMN lab LABEL 'LOW:C1';
-- error 5021
ALTER TABLE POLICY nosuch ADD ls COLUMN lab LABEL 'LOW:C1';
-- error 5021
ALTER TABLE POLICY SYSDBA.lt ADD nosuch COLUMN lab LABEL 'LOW:C1';
-- error 18021
ALTER TABLE POLICY SYSDBA.lt ADD ls COLUMN v LABEL 'LOW:C1';
-- error 16008
ALTER TABLE POLICY SYSDBA.lt ADD ls COLUMN lab LABEL 'BAD:C1';
-- error 18023
ALTER TABLE POLICY SYSDBA.lt ALTER lab HIDE;
-- error 5045
-- An index-organised table is rewritten with its label column as well.
ALTER TABLE POLICY SYSDBA.lio ADD ls COLUMN lab LABEL 'LOW:C1';
ALTER TABLE POLICY SYSDBA.lt ADD ls COLUMN lab LABEL 'LOW:C1';
ALTER TABLE POLICY SYSDBA.lt ADD ls COLUMN lab2 LABEL 'LOW:C1';
-- error 22005
-- The statement works as the table's owner and gives the session back.
SELECT COUNT(*) FROM DUAL WHERE CURRENT_USERID = SYS_USERID AND CURRENT_SCHEMAID = SYS_USERID;
-- rows
-- > 1
-- session 1
SELECT p.POLICY_NAME, t.XLS_COL_NO, t.XLS_COL_OPT FROM SYS_TABLES t, SYS_POLICIES p WHERE t.XLS_PID = p.POLICY_ID AND t.TABLE_NAME = 'LT';
-- rows
-- > LS | 2 | 0
-- SYSDBA has no label: it reads only rows of label 0 and cannot change
-- the others.
SELECT COUNT(*) FROM lt;
-- rows
-- > 0
DELETE FROM lt;
-- count 0
-- session 3 as lo_user Lo_user_pw1
SELECT id, v, LABEL_TO_CHAR('LS', lab) FROM SYSDBA.lt;
-- rows
-- > 1 | base | LOW:C1
SELECT LABEL_TO_CHAR('LS', MY_LABEL('LS')), LABEL_CMP(MY_LABEL('ANY'), MY_LABEL('LS')) FROM DUAL;
-- rows
-- > LOW:C1 | 0
INSERT INTO SYSDBA.lt (id, v) VALUES (3, 'lo');
-- An INSERT without a column list leaves the label column out. Writing up
-- is allowed, writing down is not.
INSERT INTO SYSDBA.lt VALUES (5, 'lo', 0);
-- error 16002
INSERT INTO SYSDBA.lt (id, v, lab) VALUES (4, 'lo up', LABEL_FROM_CHAR('LS', 'HIGH:C1'));
INSERT INTO SYSDBA.lt (id, v, lab) VALUES (5, 'lo down', LABEL_FROM_CHAR('LS', 'LOW:'));
-- error 18033
-- session 4 as hi_user Hi_user_pw1
INSERT INTO SYSDBA.lt (id, v) VALUES (2, 'hi');
INSERT INTO SYSDBA.lt (id, v, lab) VALUES (6, 'hi null', NULL);
SELECT id, LABEL_TO_CHAR('LS', lab) FROM SYSDBA.lt ORDER BY id;
-- rows
-- > 1 | LOW:C1
-- > 2 | HIGH:C1,C2
-- > 3 | LOW:C1
-- > 4 | HIGH:C1
-- > 6 | HIGH:C1,C2
-- Rows of another label are neither changed nor deleted.
UPDATE SYSDBA.lt SET v = 'hi was here' WHERE id = 1;
-- error 18034
DELETE FROM SYSDBA.lt WHERE id = 3;
-- error 18034
UPDATE SYSDBA.lt SET lab = LABEL_FROM_CHAR('LS', 'LOW:C1') WHERE id = 2;
-- error 18033
DELETE FROM SYSDBA.lt WHERE id = 6;
-- count 1
INSERT INTO SYSDBA.lio (k, v) VALUES (2, 'hi');
SELECT k, v, LABEL_TO_CHAR('LS', lab) FROM SYSDBA.lio ORDER BY k;
-- rows
-- > 1 | base | LOW:C1
-- > 2 | hi | HIGH:C1,C2
-- session 3
-- Every read path sees only the rows lo_user's label dominates.
SELECT id FROM SYSDBA.lt ORDER BY id;
-- rows
-- > 1
-- > 3
SELECT COUNT(*), MAX(id), SUM(id) FROM SYSDBA.lt;
-- rows
-- > 2 | 3 | 4
SELECT COUNT(*), MAX(id) FROM SYSDBA.lt PARALLEL 2;
-- rows
-- > 2 | 3
SELECT v FROM SYSDBA.lt WHERE id = 2;
-- rows
SELECT COUNT(*) FROM SYSDBA.lv;
-- rows
-- > 2
SELECT COUNT(*) FROM (SELECT id FROM SYSDBA.lt WHERE id > 0) s;
-- rows
-- > 2
SELECT 1 FROM DUAL WHERE EXISTS (SELECT 1 FROM SYSDBA.lt WHERE id = 2);
-- rows
SELECT id FROM SYSDBA.lt WHERE id IN (SELECT id FROM SYSDBA.lt WHERE id >= 2);
-- rows
-- > 3
SELECT SYSDBA.lt_count() FROM DUAL;
-- rows
-- > 2
UPDATE SYSDBA.lt SET v = 'lo was here' WHERE id = 2;
-- count 0
DELETE FROM SYSDBA.lt WHERE id = 2;
-- count 0
UPDATE SYSDBA.lt SET v = 'lo2' WHERE id = 3;
-- count 1
SELECT k, v FROM SYSDBA.lio ORDER BY k;
-- rows
-- > 1 | base
SELECT v FROM SYSDBA.lio WHERE k = 2;
-- rows
UPDATE SYSDBA.lio SET v = 'lo' WHERE k = 2;
-- count 0
DELETE FROM SYSDBA.lio WHERE k = 2;
-- count 0
INSERT INTO SYSDBA.lio (k, v) VALUES (3, 'lo');
SELECT COUNT(*) FROM SYSDBA.lio;
-- rows
-- > 2
PREPARE lo_count AS SELECT COUNT(*) FROM SYSDBA.lt;
? lo_count;
-- rows
-- > 2
-- session 4
SELECT SYSDBA.lt_count() FROM DUAL;
-- rows
-- > 4
SELECT COUNT(*) FROM SYSDBA.lv;
-- rows
-- > 4
-- session 2
-- A label change reaches the user's open session, its kept plans included.
ALTER USER POLICY ls ALTER lo_user LEVEL high;
-- session 3
? lo_count;
-- rows
-- > 3
SELECT SYSDBA.lt_count() FROM DUAL;
-- rows
-- > 3
SELECT LABEL_TO_CHAR('LS', MY_LABEL('LS')) FROM DUAL;
-- rows
-- > HIGH:C1
-- session 2
ALTER USER POLICY ls DROP lo_user;
-- session 3
? lo_count;
-- rows
-- > 0
-- session 2
-- A hidden label column leaves SELECT * and is still read by name.
ALTER TABLE POLICY SYSDBA.lt ALTER lab HIDE;
-- session 4
SELECT * FROM SYSDBA.lt WHERE id = 2;
-- rows
-- > 2 | hi
SELECT LABEL_TO_CHAR('LS', lab) FROM SYSDBA.lt WHERE id = 2;
-- rows
-- > HIGH:C1,C2
-- session 2
ALTER TABLE POLICY SYSDBA.lt DROP ls;
ALTER TABLE POLICY SYSDBA.lio DROP ls;
DROP POLICY ls;
-- error 18026
ALTER USER POLICY ls DROP hi_user;
DROP POLICY ls;
-- session 1
-- Without the policy the rows are everyone's again.
SELECT COUNT(*) FROM lt;
-- rows
-- > 4
SELECT k, v FROM lio ORDER BY k;
-- rows
-- > 1 | base
-- > 2 | hi
-- > 3 | lo
-- session 5
SELECT AUDIT_KIND, COUNT(*) FROM SYS_AUDIT_RESULTS WHERE AUDIT_KIND IN (23, 24) GROUP BY AUDIT_KIND ORDER BY 1;
-- rows
-- > 23 | 7
-- > 24 | 7

-- No user expression sees a row the session may not read: the label
-- condition comes before the statement's own conditions on every access
-- path, so an error such a row would raise (here a division by zero at
-- the hidden salary 987654) never tells it is there. Each answer below is
-- the one a table without the hidden row gives.
-- session 2
CREATE POLICY lx ADD LEVEL low AS 10, ADD LEVEL high AS 20;
ALTER USER POLICY lx ADD lo_user LEVEL low;
ALTER USER POLICY lx ADD hi_user LEVEL high;
-- session 1
CREATE TABLE pay (id INT, dept INT, salary INT, note VARCHAR(100), pt POINT);
CREATE INDEX pay_id ON pay (id);
CREATE INDEX pay_dept ON pay (dept) INDEXTYPE IS BITMAP;
CREATE INDEX pay_note ON pay (note) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE;
CREATE INDEX pay_pt ON pay (pt);
BEGIN
  FOR i IN 1 .. 2000 LOOP
    IF i = 2 THEN
      INSERT INTO pay VALUES (i, 9, 1000 + i, 'secret other', POINT(5, 6));
    ELSE
      INSERT INTO pay VALUES (i, MOD(i, 100) + 10, 1000 + i, 'plain word', POINT(MOD(i, 100) + 10, MOD(i, 97) + 10));
    END IF;
  END LOOP;
END;
/
CREATE TABLE payio (id INT PRIMARY KEY, salary INT) ORGANIZATION INDEX;
INSERT INTO payio VALUES (1, 1000), (2, 2000);
-- count 2
CREATE TABLE dep (d INT);
INSERT INTO dep VALUES (1), (2), (5000);
-- count 3
CREATE VIEW payv AS SELECT id, salary FROM pay;
GRANT SELECT, INSERT, UPDATE, DELETE ON pay TO lo_user, hi_user;
GRANT SELECT, INSERT ON payio TO lo_user, hi_user;
GRANT SELECT ON dep TO lo_user, hi_user;
GRANT SELECT ON payv TO lo_user, hi_user;
-- session 2
ALTER TABLE POLICY SYSDBA.pay ADD lx COLUMN lab HIDE LABEL 'LOW:';
ALTER TABLE POLICY SYSDBA.payio ADD lx COLUMN lab HIDE LABEL 'LOW:';
-- session 4
INSERT INTO SYSDBA.pay VALUES (5000, 9, 987654, 'secret word', POINT(5, 5));
INSERT INTO SYSDBA.payio VALUES (3, 987654);
-- session 3
-- The probe does fail on a row the session reads.
SELECT COUNT(*) FROM SYSDBA.pay WHERE 1 / (salary - 1001) < 0;
-- error 19005
-- table scan
SELECT COUNT(*) FROM SYSDBA.pay WHERE 1 / (salary - 987654) < 0;
-- rows
-- > 2000
SELECT COUNT(*) FROM SYSDBA.pay WHERE 1 / (salary - 987654) < 0 PARALLEL 2;
-- rows
-- > 2000
-- B-tree index: one key, a union of keys (and a range)
SELECT COUNT(*) FROM SYSDBA.pay WHERE id = 5000 AND 1 / (salary - 987654) < 0;
-- rows
-- > 0
SELECT COUNT(*) FROM SYSDBA.pay WHERE id BETWEEN 1999 AND 5000 AND 1 / (salary - 987654) < 0;
-- rows
-- > 2
SELECT COUNT(*) FROM SYSDBA.pay WHERE (id = 5000 OR id = 1) AND 1 / (salary - 987654) < 0;
-- rows
-- > 1
-- bitmap index
SELECT COUNT(*) FROM SYSDBA.pay WHERE dept = 9 AND 1 / (salary - 987654) < 0;
-- rows
-- > 1
-- full-text index
SELECT COUNT(*) FROM SYSDBA.pay WHERE CONTAINS(note, 'secret') AND 1 / (salary - 987654) < 0;
-- rows
-- > 1
-- R-tree index
SELECT COUNT(*) FROM SYSDBA.pay WHERE pt BWITHIN BOX(4, 4, 6, 6) AND 1 / (salary - 987654) < 0;
-- rows
-- > 1
-- index-organised table: whole, by key
SELECT COUNT(*) FROM SYSDBA.payio WHERE 1 / (salary - 987654) < 0;
-- rows
-- > 2
SELECT COUNT(*) FROM SYSDBA.payio WHERE id = 3 AND 1 / (salary - 987654) < 0;
-- rows
-- > 0
-- joins: probed through the index, hashed, nested, in the join condition
SELECT COUNT(*) FROM SYSDBA.dep d JOIN SYSDBA.pay p ON p.id = d.d WHERE 1 / (p.salary - 987654) < 0;
-- rows
-- > 2
SELECT COUNT(*) FROM SYSDBA.dep d JOIN SYSDBA.pay p ON p.id = d.d AND 1 / (p.salary - 987654) < d.d;
-- rows
-- > 2
SELECT COUNT(*) FROM SYSDBA.dep d JOIN SYSDBA.pay p ON 1 / (p.salary - 987654) < d.d;
-- rows
-- > 6000
SELECT COUNT(*) FROM SYSDBA.dep d LEFT JOIN SYSDBA.pay p ON p.id = d.d + 0 AND 1 / (p.salary - 987654) < 0;
-- rows
-- > 3
-- subqueries: in the conditions, in the targets, correlated, in FROM
SELECT COUNT(*) FROM SYSDBA.dep d WHERE EXISTS (SELECT 1 FROM SYSDBA.pay p WHERE p.id = d.d AND 1 / (p.salary - 987654) < 0);
-- rows
-- > 2
SELECT COUNT(*) FROM SYSDBA.dep d WHERE d.d IN (SELECT p.id FROM SYSDBA.pay p WHERE 1 / (p.salary - 987654) < 0);
-- rows
-- > 2
SELECT COUNT(*) FROM SYSDBA.dep d WHERE d.d + 0 IN (SELECT CASE WHEN 1 / (p.salary - 987654) < 0 THEN 1 END FROM SYSDBA.pay p);
-- rows
-- > 1
SELECT d.d, (SELECT COUNT(*) FROM SYSDBA.pay p WHERE p.id = d.d AND 1 / (p.salary - 987654) < 0) FROM SYSDBA.dep d ORDER BY 1;
-- rows
-- > 1 | 1
-- > 2 | 1
-- > 5000 | 0
SELECT d.d, (SELECT COUNT(1 / (p.salary - 987654)) FROM SYSDBA.pay p WHERE p.dept = d.d + 8) FROM SYSDBA.dep d ORDER BY 1;
-- rows
-- > 1 | 1
-- > 2 | 20
-- > 5000 | 0
SELECT COUNT(*) FROM (SELECT 1 / (salary - 987654) x FROM SYSDBA.pay) s;
-- rows
-- > 2000
SELECT COUNT(*) FROM SYSDBA.payv WHERE 1 / (salary - 987654) < 0;
-- rows
-- > 2000
-- grouping, ordering and the row sources of UPDATE and DELETE
SELECT COUNT(*) FROM SYSDBA.pay GROUP BY CASE WHEN 1 / (salary - 987654) < 0 THEN 1 END;
-- rows
-- > 2000
SELECT id FROM SYSDBA.pay WHERE id <= 2 OR id = 5000 ORDER BY 1 / (salary - 987654);
-- rows
-- > 2
-- > 1
UPDATE SYSDBA.pay SET note = note WHERE 1 / (salary - 987654) > 0;
-- count 0
DELETE FROM SYSDBA.pay WHERE 1 / (salary - 987654) > 0;
-- count 0
-- session 4
SELECT COUNT(*) FROM SYSDBA.pay WHERE 1 / (salary - 987654) < 0;
-- error 19005

-- A dump holds every row of a labelled table with its label, whoever takes
-- it (SYSDBA reads none of them); RESTORE puts the rows back under the
-- policy, the label column hidden as it was.
-- session 1
SELECT COUNT(*) FROM pay;
-- rows
-- > 0
BACKUP TABLE pay TO '/BACKUP/pay.dump';
RESTORE TABLE pay RENAME TO pay2 FROM '/BACKUP/pay.dump';
GRANT SELECT ON pay2 TO lo_user, hi_user;
SELECT COUNT(*) FROM pay2;
-- rows
-- > 0
-- session 4
SELECT LABEL_TO_CHAR('LX', lab), COUNT(*) FROM SYSDBA.pay2 GROUP BY LABEL_TO_CHAR('LX', lab) ORDER BY 1;
-- rows
-- > HIGH | 1
-- > LOW | 2000
SELECT * FROM SYSDBA.pay2 WHERE id = 5000;
-- rows
-- > 5000 | 9 | 987654 | secret word | NULL
-- session 3
SELECT COUNT(*), MAX(id) FROM SYSDBA.pay2;
-- rows
-- > 2000 | 2000
-- session 1
-- A database dump: a table it creates gets the policy. The tables still
-- there are passed over, and the statement says so.
BACKUP DATABASE TO '/BACKUP/labels_db.dump';
DROP TABLE payio;
RESTORE DATABASE SYSTEM FROM '/BACKUP/labels_db.dump';
-- error 3121
GRANT SELECT ON payio TO lo_user;
-- session 3
SELECT id, salary FROM SYSDBA.payio ORDER BY id;
-- rows
-- > 1 | 1000
-- > 2 | 2000
-- session 2
-- Labelled rows go into no table outside their policy.
ALTER TABLE POLICY SYSDBA.payio DROP lx;
-- session 1
DELETE FROM payio;
-- count 3
RESTORE TABLE payio FROM '/BACKUP/labels_db.dump';
-- error 18030
SELECT COUNT(*) FROM payio;
-- rows
-- > 0

-- A label function in a condition reads the policy catalog for every row it
-- tests; the row's own columns stay what they are. Through a table scan, an
-- index on the label column, an index-organised table, for a labelled user
-- and for SYSDBA (whose rows have label 0), and on a table without a policy.
-- session 1
CREATE TABLE who (u VARCHAR(20), n INT);
CREATE TABLE whoio (k INT PRIMARY KEY, u VARCHAR(20)) ORGANIZATION INDEX;
GRANT SELECT, INSERT ON who TO lo_user, hi_user;
GRANT SELECT, INSERT ON whoio TO lo_user, hi_user;
-- session 2
ALTER TABLE POLICY SYSDBA.who ADD lx COLUMN lab LABEL 'LOW:';
ALTER TABLE POLICY SYSDBA.whoio ADD lx COLUMN lab LABEL 'LOW:';
-- session 3
INSERT INTO SYSDBA.who (u, n) VALUES ('alice', 1), ('bob', 2);
-- count 2
INSERT INTO SYSDBA.whoio (k, u) VALUES (1, 'alice');
-- session 4
INSERT INTO SYSDBA.who (u, n) VALUES ('carol', 3);
INSERT INTO SYSDBA.whoio (k, u) VALUES (2, 'carol');
-- session 1
INSERT INTO who (u, n) VALUES ('dba new', 4);
SELECT u FROM who WHERE lab = LABEL_FROM_CHAR('LX', '') ORDER BY u;
-- rows
-- > dba new
SELECT n, u FROM who WHERE LABEL_TO_CHAR('LX', lab) IS NULL ORDER BY n;
-- rows
-- > 4 | dba new
-- session 3
SELECT u FROM SYSDBA.who WHERE lab = LABEL_FROM_CHAR('LX', 'LOW:') ORDER BY u;
-- rows
-- > alice
-- > bob
SELECT n, u FROM SYSDBA.who WHERE LABEL_TO_CHAR('LX', lab) = 'LOW' AND n > 1;
-- rows
-- > 2 | bob
SELECT k, u FROM SYSDBA.whoio WHERE lab = LABEL_FROM_CHAR('LX', 'LOW:');
-- rows
-- > 1 | alice
-- session 4
SELECT u FROM SYSDBA.who WHERE lab = LABEL_FROM_CHAR('LX', 'HIGH:');
-- rows
-- > carol
SELECT u, n FROM SYSDBA.who WHERE LABEL_TO_CHAR('LX', lab) = 'LOW' ORDER BY n;
-- rows
-- > alice | 1
-- > bob | 2
SELECT u FROM SYSDBA.whoio WHERE k = 2 AND LABEL_TO_CHAR('LX', lab) = 'HIGH';
-- rows
-- > carol
-- session 1
CREATE INDEX who_lab ON who (lab);
SELECT u FROM who WHERE lab = LABEL_FROM_CHAR('LX', '');
-- rows
-- > dba new
-- session 3
SELECT u FROM SYSDBA.who WHERE lab = LABEL_FROM_CHAR('LX', 'LOW:') ORDER BY u;
-- rows
-- > alice
-- > bob
SELECT n, u FROM SYSDBA.who WHERE lab + 0 = LABEL_FROM_CHAR('LX', 'LOW:') AND n < 2;
-- rows
-- > 1 | alice
-- session 4
SELECT u, n FROM SYSDBA.who WHERE lab = LABEL_FROM_CHAR('LX', 'HIGH:');
-- rows
-- > carol | 3
-- session 1
CREATE TABLE nolab (u VARCHAR(20), n INT, k BIGINT);
INSERT INTO nolab VALUES ('alice', 1, LABEL_FROM_CHAR('LX', 'LOW:')), ('bob', 2, 7);
-- count 2
SELECT u, n FROM nolab WHERE k = LABEL_FROM_CHAR('LX', 'LOW:');
-- rows
-- > alice | 1
SELECT u FROM nolab WHERE LABEL_TO_CHAR('LX', k) IS NOT NULL;
-- rows
-- > alice
CREATE INDEX nolab_k ON nolab (k);
SELECT n, u FROM nolab WHERE k + 0 = LABEL_FROM_CHAR('LX', 'LOW:');
-- rows
-- > 1 | alice
SELECT u FROM nolab WHERE k = LABEL_FROM_CHAR('LX', 'LOW:');
-- rows
-- > alice
