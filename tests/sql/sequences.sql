-- Sequences: CREATE and ALTER SEQUENCE with their defaults and range
-- checks, seq.NEXTVAL and seq.CURRVAL across sessions and restarts.
-- requires: create drop select insert
CREATE SEQUENCE sq1;
SELECT STEP_VAL, MIN_VAL, MAX_VAL, CACHE_VAL, IS_CYCLE FROM SYS_SEQUENCES WHERE SEQ_NAME = 'SQ1';
-- rows
-- > 1 | -9223372036854775808 | 9223372036854775807 | 1 | FALSE
SELECT sq1.CURRVAL;
-- rows
-- > NULL
SELECT sq1.NEXTVAL;
-- rows
-- > 1
SELECT sq1.NEXTVAL, sq1.CURRVAL;
-- rows
-- > 2 | 2
-- Another session draws the next values; CURRVAL is each session's own.
-- session 2
SELECT sq1.CURRVAL;
-- rows
-- > NULL
SELECT sq1.NEXTVAL;
-- rows
-- > 3
-- session 1
SELECT sq1.CURRVAL;
-- rows
-- > 2
SELECT SYSDBA.sq1.NEXTVAL;
-- rows
-- > 4
CREATE TABLE sq_t (a BIGINT);
INSERT INTO sq_t VALUES (sq1.NEXTVAL);
INSERT INTO sq_t SELECT sq1.NEXTVAL FROM sq_t;
-- count 1
SELECT a FROM sq_t ORDER BY a;
-- rows
-- > 5
-- > 6
-- No value is handed out twice after a restart.
-- restart
SELECT sq1.NEXTVAL;
-- rows
-- > 7

-- Start values and bounds.
CREATE SEQUENCE sq_down INCREMENT BY -1;
SELECT sq_down.NEXTVAL;
-- rows
-- > -1
CREATE SEQUENCE sq_down2 INCREMENT BY -1 MAXVALUE 100;
SELECT sq_down2.NEXTVAL;
-- rows
-- > 100
CREATE SEQUENCE sq_min MINVALUE 10;
SELECT sq_min.NEXTVAL;
-- rows
-- > 10
CREATE SEQUENCE sq_bad MINVALUE 10 MAXVALUE 5;
-- error 7006
CREATE SEQUENCE sq_bad START WITH 3 MINVALUE 10;
-- error 7010
CREATE SEQUENCE sq_bad START WITH 30 MAXVALUE 10;
-- error 7010
CREATE SEQUENCE "$x";
-- error 7003
CREATE SEQUENCE sq_bad INCREMENT BY 0;
-- error 17028
CREATE SEQUENCE sq_bad START WITH 99999999999999999999;
-- error 17028
CREATE SEQUENCE sq_bad CACHE 0;
-- error 17028
CREATE SEQUENCE sq_t;
-- error 9005
CREATE SEQUENCE no_schema.sq_bad;
-- error 4002
CREATE SEQUENCE sq_c NOCACHE CACHE 20;
CREATE SEQUENCE sq_d CACHE 20 NOCACHE;
SELECT SEQ_NAME, CACHE_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME IN ('SQ_C', 'SQ_D') ORDER BY SEQ_NAME;
-- rows
-- > SQ_C | 20
-- > SQ_D | 1
SELECT COUNT(*) FROM SYS_SEQUENCES WHERE SEQ_NAME = 'SQ_BAD';
-- rows
-- > 0
SELECT no_such_seq.NEXTVAL;
-- error 10049
-- The function form by ids: a missing sequence or a NULL id gives NULL.
SELECT NEXTVAL(1, 2147483000), NEXTVAL(NULL, 5), CURRVAL(1, 2147483000);
-- rows
-- > NULL | NULL | NULL

-- Past MAXVALUE without CYCLE: the sequence's own error; ALTER changes
-- only the options written.
CREATE SEQUENCE sq_m MAXVALUE 2 CACHE 5;
SELECT sq_m.NEXTVAL;
-- rows
-- > 1
SELECT sq_m.NEXTVAL;
-- rows
-- > 2
SELECT sq_m.NEXTVAL;
-- error 7011
ALTER SEQUENCE sq_m MAXVALUE 3;
SELECT STEP_VAL, MIN_VAL, MAX_VAL, CACHE_VAL, IS_CYCLE FROM SYS_SEQUENCES WHERE SEQ_NAME = 'SQ_M';
-- rows
-- > 1 | -9223372036854775808 | 3 | 5 | FALSE
SELECT sq_m.NEXTVAL;
-- rows
-- > 3
ALTER SEQUENCE sq_m CYCLE MINVALUE 1;
SELECT sq_m.NEXTVAL;
-- rows
-- > 1
ALTER SEQUENCE sq_m START WITH 3;
SELECT sq_m.NEXTVAL;
-- rows
-- > 3
ALTER SEQUENCE sq_m MINVALUE 5;
-- error 7006
ALTER SEQUENCE sq_m START WITH 9;
-- error 7010
ALTER SEQUENCE sq_m INCREMENT BY 0;
-- error 17028
ALTER SEQUENCE no_such_seq CYCLE;
-- error 7002
-- A refused ALTER leaves the sequence as it was, here and after a restart.
SELECT sq_m.NEXTVAL;
-- rows
-- > 1
-- restart
SELECT MAX_VAL, IS_CYCLE FROM SYS_SEQUENCES WHERE SEQ_NAME = 'SQ_M';
-- rows
-- > 3 | TRUE
DROP TABLE sq_t;
DROP SEQUENCE sq1;
SELECT sq1.NEXTVAL;
-- error 10049
-- A column default drawing from a sequence: once the sequence is dropped a
-- row needing the default fails naming it, before and after a restart;
-- the table stays usable, and a sequence made anew under the name serves.
CREATE SEQUENCE sq_dflt START WITH 10;
CREATE TABLE sq_dt (id INT DEFAULT sq_dflt.NEXTVAL, v INT, w VARCHAR(10) DEFAULT 'n' || sq_dflt.CURRVAL);
INSERT INTO sq_dt (v) VALUES (1);
DROP SEQUENCE sq_dflt;
INSERT INTO sq_dt (v) VALUES (2);
-- error 7002
INSERT INTO sq_dt (id, v) VALUES (5, 3);
-- error 7002
INSERT INTO sq_dt VALUES (6, 4, 'x');
-- restart
SELECT id, v, w FROM sq_dt ORDER BY v;
-- rows
-- > 10 | 1 | n10
-- > 6 | 4 | x
INSERT INTO sq_dt (v) VALUES (5);
-- error 7002
UPDATE sq_dt SET v = v + 10;
-- count 2
CREATE SEQUENCE sq_dflt START WITH 100;
INSERT INTO sq_dt (v, w) VALUES (20, 'y');
SELECT id, v, w FROM sq_dt ORDER BY v;
-- rows
-- > 10 | 11 | n10
-- > 6 | 14 | x
-- > 100 | 20 | y
CREATE TABLE sq_bad (id INT DEFAULT no_such_seq.NEXTVAL);
-- error 7002
