-- The table import routines declared as routines of language C: missing
-- arguments and unknown modes answer 0 without a word to the client; the
-- right comes first. (Stream import is off in this suite's servers.)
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
-- error 19067
SELECT im_net('im_t', 2, FALSE);
-- error 19067
CREATE USER im_user IDENTIFIED BY 'ImUser_Pw1';
GRANT EXECUTE ON im_txt TO im_user;
-- session 2 as im_user ImUser_Pw1
SELECT SYSDBA.im_txt(NULL, NULL, NULL, NULL);
-- error 18012
-- session 1
DROP USER im_user CASCADE;
