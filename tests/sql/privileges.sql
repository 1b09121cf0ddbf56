-- Users, roles and privileges as SYSDBA: the refusals of CREATE USER, role
-- grants and GRANT, in the order they are checked, and the grants that pass.
CREATE USER u1;
-- error 18037
CREATE USER u1 IDENTIFIED BY 'U1_pw_secret' DEFAULT ROLE DB_AUDIT_ADMIN;
-- error 18036
CREATE USER u1 IDENTIFIED BY 'U1_pw_secret' DEFAULT ROLE DB_POLICY_OPER;
-- error 18051
CREATE USER u1 IDENTIFIED BY 'U1_pw_secret' '10.0.0.9-10.0.0.5';
-- error 18058
CREATE USER u1 IDENTIFIED BY 'U1_pw_secret' VALID UNTIL 'soon';
-- error 19138
CREATE USER u1 IDENTIFIED BY 'U1_pw_secret' '10.0.0.1,10.0.0.5-10.0.0.9';
CREATE USER u1 IDENTIFIED BY 'U1_pw_other';
-- error 18002
CREATE ROLE r1 INIT USER u1;
GRANT ROLE r1 TO sysdba;
-- error 18039
GRANT ROLE r1 TO sysauditor;
-- error 18035
GRANT ROLE DB_POLICY_ADMIN TO u1;
-- error 18036
CREATE TABLE t (a INT);
GRANT SELECT ON t TO PUBLIC;
GRANT SELECT ON t TO DB_ADMIN;
-- error 18041
GRANT SELECT ON t TO nobody;
-- error 18038
GRANT EXECUTE ON t TO u1;
-- error 9020
GRANT ALL ON t TO u1, r1;
GRANT SSO TO u1;
-- error 18042
REVOKE ALL ON t FROM u1;
REVOKE SELECT ON t FROM PUBLIC;
DROP ROLE r1;
DROP USER u1;
DROP USER u1;
-- error 18003
-- Renaming and login aliases: a taken name or alias is refused, a built-in
-- account keeps its name, the old name is free afterwards.
CREATE USER u2 IDENTIFIED BY 'U2_pw_secret';
CREATE USER u3 IDENTIFIED BY 'U3_pw_secret';
ALTER USER u2 RENAME TO u3;
-- error 18002
ALTER USER sysdba RENAME TO boss;
-- error 21095
ALTER USER u3 SET LOGIN u2;
-- error 18002
ALTER USER u2 RENAME TO u4;
ALTER USER u3 SET LOGIN u2;
ALTER USER u2 IDENTIFIED BY 'U2_pw_again';
-- error 18003

-- A new password keeps min_pass_len (8) and pass_mode (3: a letter, a digit
-- and another character), in CREATE USER and ALTER USER.
CREATE USER pw1 IDENTIFIED BY 'a';
-- error 18001
CREATE USER pw1 IDENTIFIED BY 'Password123';
-- error 18001
CREATE USER pw1 IDENTIFIED BY 'Pw_12';
-- error 18001
CREATE USER pw1 IDENTIFIED BY 'Pass_word1';
ALTER USER pw1 IDENTIFIED BY 'short';
-- error 18001
ALTER USER pw1 IDENTIFIED BY 'Other_pass2';
DROP USER pw1;

-- requires: view
-- Column grants on a view's columns.
CREATE VIEW pv AS SELECT a, a * 2 AS twice FROM t;
GRANT SELECT (twice) ON pv TO u4;
GRANT SELECT (thrice) ON pv TO u4;
-- error 16024
REVOKE SELECT (twice) ON pv FROM u4;
DROP USER u4;
DROP USER u3;
