-- requires: create select insert
-- BACKUP SYSTEM and RESTORE SYSTEM: who may run them, paths, and files that
-- are not a finished system backup of this version. (Round trips, which
-- restart the server, are in tests/e2e/sys_backup_test.cpp.)
CREATE TABLE sb_t (id INT PRIMARY KEY, v VARCHAR(10));
INSERT INTO sb_t VALUES (1, 'one');
CREATE USER sb_user IDENTIFIED BY 'Sb_user_pw1';
GRANT DBA TO sb_user;
-- A full backup cannot be appended to a file.
BACKUP SYSTEM APPEND TO '/BACKUP/sb.bak';
-- error 3067
-- No file can be made in the server's own folders (refused before the
-- backup starts, offline too) or outside a mapped one.
BACKUP SYSTEM TO '/CATA/sb.bak' ONLINE;
-- error 3095
BACKUP SYSTEM TO '/REDO/sb.bak' ONLINE;
-- error 3095
BACKUP SYSTEM TO '/QVLOG/EVENT.LOG';
-- error 3095
BACKUP SYSTEM TO '/BACKUP/../sb.bak' ONLINE;
-- error 3068
BACKUP SYSTEM TO '/NO_SUCH_DIR/sb.bak' ONLINE;
-- error 3068
BACKUP SYSTEM TO '/BACKUP/sb.bak' ONLINE;
-- Only SYSDBA in SYSTEM, whatever other rights a user holds.
-- session 2 as sb_user Sb_user_pw1
BACKUP SYSTEM TO '/BACKUP/sb2.bak' ONLINE;
-- error 18012
RESTORE SYSTEM FROM '/BACKUP/sb.bak';
-- error 18012
-- session 1
-- An incremental backup is appended only to a finished system backup.
BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sb_none.bak';
-- error 3075
BACKUP TABLE sb_t TO '/BACKUP/sb_t.dump';
BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sb_t.dump';
-- error 3076
BACKUP SYSTEM INCREMENT APPEND TO '/CATA/QOVA.CTL';
-- error 3095
-- A missing file, a dump, and a path the server refuses.
RESTORE SYSTEM FROM '/BACKUP/sb_none.bak';
-- error 3075
RESTORE SYSTEM FROM '/BACKUP/sb_t.dump';
-- error 3076
RESTORE SYSTEM FROM '/CATA/QOVA.CTL';
-- error 3075
RESTORE SYSTEM FROM '/BACKUP/sb.bak' UNTIL TIME 'not a time';
-- error 19138
-- Nothing of that changed the server.
SELECT v FROM sb_t;
-- rows
-- > one
