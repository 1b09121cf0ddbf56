-- The table import routines declared as routines of language C: missing
-- arguments and unknown modes answer 0 without a word to the client; the
-- right comes first. Stream import is off until the end.
CREATE FUNCTION im_txt(tab VARCHAR, mode INTEGER, sep VARCHAR, idx BOOLEAN) RETURN BIGINT AS LANGUAGE C NAME BLDIN_IMPORT_TABLE_FROM_TXT;
/
CREATE FUNCTION im_net(tab VARCHAR, mode INTEGER, idx BOOLEAN) RETURN BIGINT AS LANGUAGE C NAME BLDIN_IMPORT_TABLE_FROM_NET;
/
CREATE TABLE im_t (n INT, s VARCHAR(10));
SELECT im_txt(NULL, 0, ',', FALSE), im_txt('im_t', NULL, ',', FALSE), im_txt('im_t', 0, NULL, FALSE), im_txt('im_t', 0, ',', NULL),
       im_txt('im_t', 3, ',', FALSE), im_txt('im_t', -1, ',', FALSE), im_net('im_t', 3, TRUE), im_net(NULL, 0, TRUE);
-- rows
-- > 0 | 0 | 0 | 0 | 0 | 0 | 0 | 0
SELECT im_txt('im_t', 0, ',', FALSE);
-- error 19247
SELECT im_net('im_t', 2, FALSE);
-- error 19247
CREATE USER im_user IDENTIFIED BY 'ImUser_Pw1';
GRANT EXECUTE ON im_txt TO im_user;
-- session 2 as im_user ImUser_Pw1
SELECT SYSDBA.im_txt(NULL, NULL, NULL, NULL);
-- error 18012
-- session 1
DROP USER im_user CASCADE;
-- With the stream on: a query's function may not stream (the client reads
-- the query's rows), the client's own EXECUTE may; this client sends no
-- lines, so none are received.
SET ENABLE_STREAM_IMPORT TO TRUE;
SELECT im_txt('im_t', 0, ',', FALSE);
-- error 22009
EXECUTE im_txt('im_t', 0, ',', FALSE);
-- rows
-- > 0
DECLARE n BIGINT; BEGIN n := QV_BACKUP.IMPORT_TABLE_FROM_NET('im_t', 2, FALSE); END;
SET ENABLE_STREAM_IMPORT TO FALSE;
