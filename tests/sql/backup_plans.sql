-- Backup plans and their items: the routines of language C that keep
-- SYS_BACKUP_PLANS and SYS_BACKUP_ITEMS, their rows as DBA_BACKUP_PLANS and
-- DBA_BACKUP_ITEMS show them, and the refusals. Nothing here runs a plan.
CREATE PROCEDURE bp_create(name VARCHAR, kind VARCHAR, path VARCHAR, start_t DATETIME, period INTERVAL DAY TO MINUTE) AS LANGUAGE C NAME BLDIN_BAK_CREATE_PLAN;
/
CREATE PROCEDURE bp_state(name VARCHAR, state BOOLEAN) AS LANGUAGE C NAME BLDIN_BAK_MODIFY_PLAN_STATE;
/
CREATE PROCEDURE bp_drop(name VARCHAR) AS LANGUAGE C NAME BLDIN_BAK_DROP_PLAN;
/
CREATE PROCEDURE bp_curr(name VARCHAR, item INTEGER) AS LANGUAGE C NAME BLDIN_BAK_MODIFY_PLAN_CURR_ITEM;
/
CREATE PROCEDURE bp_full(name VARCHAR, file VARCHAR, off INTERVAL DAY TO MINUTE) AS LANGUAGE C NAME BLDIN_BAK_ADD_BAK_ITEM;
/
CREATE PROCEDURE bp_inc(name VARCHAR, off INTERVAL DAY TO MINUTE, sub INTERVAL DAY TO MINUTE) AS LANGUAGE C NAME BLDIN_BAK_ADD_INC_ITEM;
/
CREATE PROCEDURE bp_exp(name VARCHAR, obj VARCHAR, kind VARCHAR, file VARCHAR, off INTERVAL DAY TO MINUTE) AS LANGUAGE C NAME BLDIN_BAK_ADD_EXP_ITEM;
/
CREATE PROCEDURE bp_file(name VARCHAR, file VARCHAR, keep INTEGER, op VARCHAR, path VARCHAR) AS LANGUAGE C NAME BLDIN_BAK_ADD_FILE_ITEM;
/
CREATE PROCEDURE bp_drop_no(name VARCHAR, item INTEGER) AS LANGUAGE C NAME BLDIN_BAK_DROP_ITEM_BY_NO;
/
CREATE PROCEDURE bp_drop_obj(name VARCHAR, kind VARCHAR, obj VARCHAR) AS LANGUAGE C NAME BLDIN_BAK_DROP_ITEM_BY_OBJNAME;
/
CREATE PROCEDURE bp_run_time(name VARCHAR, item INTEGER, next_t DATETIME, istart DATETIME) AS LANGUAGE C NAME BLDIN_BAK_MODIFY_ITEM_RUN_TIME;
/
-- A plan: the kind in upper case, the name as given, a period below 10 minutes made 10,
-- disabled, at item 1.
EXECUTE bp_create('p_exp', 'exp', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '5' MINUTE);
SELECT PLAN_NAME, PTYPE, START_T, PERIOD, ENABLE, PATH, CURR_ITEM FROM DBA_BACKUP_PLANS;
-- rows
-- > p_exp | EXP | 2100-01-01 00:00:00 | 0 00:10 | FALSE | /BACKUP | 1
-- Refusals: any NULL first, a taken name, a kind, a path the mount map
-- does not place (or that leaves its folder).
EXECUTE bp_create('p_exp', 'exp', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 21075
EXECUTE bp_create('p_x', 'dump', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 21072
EXECUTE bp_create('p_x', 'exp', '/NO_SUCH_DIR', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 3015
EXECUTE bp_create('p_x', 'exp', '/BACKUP/../CATA', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 3015
EXECUTE bp_create('p_x', 'dump', '/NO_SUCH_DIR', NULL, INTERVAL '60' MINUTE);
-- error 21071
EXECUTE bp_create('', 'exp', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 21071
-- A system backup plan of 60 minutes: its full item at offset 59, not 60.
EXECUTE bp_create('p_bak', 'BAK', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
EXECUTE bp_full('p_bak', 'full.bak', INTERVAL '60' MINUTE);
-- error 21079
EXECUTE bp_inc('p_bak', INTERVAL '30' MINUTE, INTERVAL '10' MINUTE);
-- error 21084
EXECUTE bp_full('p_bak', 'full.bak', INTERVAL '59' MINUTE);
EXECUTE bp_full('p_bak', 'full2.bak', INTERVAL '1' MINUTE);
-- error 21080
SELECT ITEM_NO, OBJ_NAME, OBJ_TYPE, OP_TYPE, FILE_NAME, FILE_OP, FILE_KEEP_CNT, TIME_OFF, NEXT_RUN_T, IPERIOD, ISTART_T FROM DBA_BACKUP_ITEMS;
-- rows
-- > 1 | SYSTEM | SYSTEM | BACKUP | full.bak | NULL | 0 | 0 00:59 | 2100-01-01 00:59:00 | NULL | NULL
-- The incremental item: after the full one, its sub-period below the
-- period (0 made 1), once, with the full item's file and the next number.
EXECUTE bp_drop_no('p_bak', 1);
EXECUTE bp_full('p_bak', 'full.bak', INTERVAL '10' MINUTE);
EXECUTE bp_inc('p_bak', INTERVAL '10' MINUTE, INTERVAL '5' MINUTE);
-- error 21085
EXECUTE bp_inc('p_bak', INTERVAL '30' MINUTE, INTERVAL '60' MINUTE);
-- error 21083
EXECUTE bp_inc('p_bak', INTERVAL '60' MINUTE, INTERVAL '5' MINUTE);
-- error 21079
EXECUTE bp_inc('p_bak', INTERVAL '30' MINUTE, INTERVAL '0' MINUTE);
EXECUTE bp_inc('p_bak', INTERVAL '40' MINUTE, INTERVAL '5' MINUTE);
-- error 21081
SELECT ITEM_NO, OP_TYPE, FILE_NAME, TIME_OFF, NEXT_RUN_T, IPERIOD, ISTART_T FROM DBA_BACKUP_ITEMS WHERE PLAN_NAME = 'P_BAK' ORDER BY ITEM_NO;
-- rows
-- > 1 | BACKUP | full.bak | 0 00:10 | 2100-01-01 00:10:00 | NULL | NULL
-- > 2 | BACKUP_INC | full.bak | 0 00:30 | 2100-01-01 00:30:00 | 0 00:01 | 2100-01-01 00:00:00
-- The full item stays while the incremental one depends on it; unknown
-- items.
EXECUTE bp_drop_no('p_bak', 1);
-- error 21089
EXECUTE bp_drop_no('p_bak', 7);
-- error 21090
EXECUTE bp_drop_obj('p_bak', 'TABLE', 'SYSTEM');
-- error 21090
EXECUTE bp_drop_no('p_bak', 2);
EXECUTE bp_drop_no('p_bak', 1);
-- Items of the wrong plan kind.
EXECUTE bp_full('p_exp', 'f.bak', INTERVAL '1' MINUTE);
-- error 21078
EXECUTE bp_exp('p_bak', 'SYSTEM', 'DATABASE', 'f.dmp', INTERVAL '1' MINUTE);
-- error 21078
EXECUTE bp_full('no_plan', 'f.bak', INTERVAL '1' MINUTE);
-- error 21074
-- Export items: numbered after the highest, file names unique without
-- regard to case, one path component.
EXECUTE bp_exp('p_exp', 'SYSTEM', 'database', 'e1.dmp', INTERVAL '1' MINUTE);
EXECUTE bp_exp('p_exp', 'T1', 'TABLE', 'e2.dmp', INTERVAL '2' MINUTE);
EXECUTE bp_exp('p_exp', 'T2', 'TABLE', 'e3.dmp', INTERVAL '3' MINUTE);
EXECUTE bp_exp('p_exp', 'T3', 'TABLE', 'E3.DMP', INTERVAL '3' MINUTE);
-- error 21086
EXECUTE bp_exp('p_exp', 'T3', 'VIEW', 'e4.dmp', INTERVAL '3' MINUTE);
-- error 21072
EXECUTE bp_exp('p_exp', 'T3', 'TABLE', '../e4.dmp', INTERVAL '3' MINUTE);
-- error 21072
EXECUTE bp_exp('p_exp', 'T3', 'TABLE', '..', INTERVAL '3' MINUTE);
-- error 21072
EXECUTE bp_exp('p_exp', 'T3', 'TABLE', '', INTERVAL '3' MINUTE);
-- error 21071
EXECUTE bp_drop_no('p_exp', 2);
EXECUTE bp_exp('p_exp', 'T4', 'TABLE', 'e4.dmp', INTERVAL '4' MINUTE);
EXECUTE bp_drop_obj('p_exp', 'TABLE', 'T4');
EXECUTE bp_exp('p_exp', 'T5', 'TABLE', 'e5.dmp', INTERVAL '5' MINUTE);
SELECT ITEM_NO, OBJ_NAME, OBJ_TYPE, FILE_NAME FROM DBA_BACKUP_ITEMS WHERE PLAN_NAME = 'P_EXP' ORDER BY ITEM_NO;
-- rows
-- > 1 | SYSTEM | DATABASE | e1.dmp
-- > 3 | T2 | TABLE | e3.dmp
-- > 4 | T5 | TABLE | e5.dmp
-- A file already on disk.
CREATE TABLE bp_src (n INT);
BACKUP TABLE bp_src TO '/BACKUP/taken.dmp';
EXECUTE bp_exp('p_exp', 'BP_SRC', 'TABLE', 'taken.dmp', INTERVAL '5' MINUTE);
-- error 21082
-- File handling: DELETE or MOVE to another mapped directory.
EXECUTE bp_file('p_exp', 'e3.dmp', 3, 'delete', NULL);
EXECUTE bp_file('p_exp', 'e5.dmp', 2, 'Move', '/ARCH');
EXECUTE bp_file('p_exp', 'e5.dmp', 2, 'move', '/backup');
-- error 21087
EXECUTE bp_file('p_exp', 'e5.dmp', 2, 'move', '/BACK');
-- error 21087
EXECUTE bp_file('p_exp', 'e5.dmp', 2, 'move', NULL);
-- error 21072
EXECUTE bp_file('p_exp', 'e5.dmp', 2, 'copy', '/ARCH');
-- error 21072
EXECUTE bp_file('p_exp', 'none.dmp', 2, 'delete', NULL);
-- error 21088
EXECUTE bp_file('p_exp', 'e5.dmp', 2, 'move', '/NO_SUCH_DIR');
-- error 3015
SELECT ITEM_NO, FILE_OP, FILE_KEEP_CNT, FILE_MOVE_PATH FROM DBA_BACKUP_ITEMS WHERE PLAN_NAME = 'P_EXP' ORDER BY ITEM_NO;
-- rows
-- > 1 | NULL | 0 | NULL
-- > 3 | DELETE | 3 | NULL
-- > 4 | MOVE | 2 | /ARCH
-- The executor's reports: the current item, and run times (a past one is
-- now).
EXECUTE bp_curr('p_exp', 9);
EXECUTE bp_curr('no_plan', 1);
-- error 21074
EXECUTE bp_run_time('p_exp', 3, '2100-02-01 00:00:00', '2100-01-15 00:00:00');
EXECUTE bp_run_time('p_exp', 4, '2000-01-01 00:00:00', NULL);
EXECUTE bp_run_time('p_exp', 8, '2100-02-01 00:00:00', NULL);
-- error 21090
SELECT ITEM_NO, ISTART_T FROM DBA_BACKUP_ITEMS WHERE PLAN_NAME = 'P_EXP' AND ITEM_NO > 2 AND NEXT_RUN_T > SYSDATE - 1 ORDER BY ITEM_NO;
-- rows
-- > 3 | 2100-01-15 00:00:00
-- > 4 | NULL
SELECT ITEM_NO FROM DBA_BACKUP_ITEMS WHERE PLAN_NAME = 'P_EXP' AND NEXT_RUN_T < SYSDATE + 1;
-- rows
-- > 4
SELECT CURR_ITEM FROM DBA_BACKUP_PLANS WHERE PLAN_NAME = 'P_EXP';
-- rows
-- > 9
-- States: one enabled system backup plan at a time; export plans freely;
-- an enabled plan is not dropped.
EXECUTE bp_create('p_bak2', 'bak', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
EXECUTE bp_state('p_bak', TRUE);
EXECUTE bp_state('p_bak2', TRUE);
-- error 21076
EXECUTE bp_state('p_bak', TRUE);
-- error 21076
EXECUTE bp_state('no_plan', TRUE);
-- error 21076
EXECUTE bp_state('no_plan', FALSE);
-- error 21074
EXECUTE bp_state('p_exp', TRUE);
EXECUTE bp_state('p_exp', TRUE);
EXECUTE bp_drop('p_exp');
-- error 21077
EXECUTE bp_drop('p_bak');
-- error 21077
EXECUTE bp_state('p_exp', FALSE);
EXECUTE bp_drop('p_exp');
EXECUTE bp_drop('no_plan');
SELECT PLAN_NAME, ENABLE FROM DBA_BACKUP_PLANS ORDER BY PLAN_NAME;
-- rows
-- > p_bak | TRUE
-- > p_bak2 | FALSE
SELECT COUNT(*) FROM DBA_BACKUP_ITEMS WHERE PLAN_NAME = 'P_EXP';
-- rows
-- > 0
-- Other users: the backup right for export plans, and system backup plans
-- for SYSDBA only.
CREATE USER bp_user IDENTIFIED BY 'BpUser_Pw1';
GRANT EXECUTE ON bp_create TO bp_user;
GRANT EXECUTE ON bp_state TO bp_user;
-- session 2 as bp_user BpUser_Pw1
EXECUTE SYSDBA.bp_create('p_u', 'exp', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 18012
-- session 1
GRANT DBA TO bp_user;
-- session 2
EXECUTE SYSDBA.bp_create('p_u', 'exp', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
EXECUTE SYSDBA.bp_create('p_u2', 'bak', '/BACKUP', '2100-01-01 00:00:00', INTERVAL '60' MINUTE);
-- error 18012
EXECUTE SYSDBA.bp_state('p_bak', FALSE);
-- error 18012
-- session 1
DROP USER bp_user CASCADE;
EXECUTE bp_state('p_bak', FALSE);
EXECUTE bp_drop('p_bak');
EXECUTE bp_drop('p_bak2');
EXECUTE bp_drop('p_u');
SELECT COUNT(*) FROM SYS_BACKUP_PLANS;
-- rows
-- > 0
