-- Vocabularies of full-text indexes: QVOCA/name.TXT compiled into
-- QVOCA/name.VOC and loaded. The server's folder holds no word list here, so
-- this script shows the refusals; tests/e2e/vocable_test.cpp compiles one.
RECOMPILE VOCABLE TABLE 'nosuch';
-- error 5227
RECOMPILE VOCABLE TABLE 'nosuch' AUTO LOAD;
-- error 5227
LOAD VOCABLE TABLE 'nosuch';
-- error 5229
-- Names that are not plain file names never reach the file system.
RECOMPILE VOCABLE TABLE '../SETUP/qova';
-- error 5227
LOAD VOCABLE TABLE '/etc/passwd';
-- error 5229
LOAD VOCABLE TABLE 'a b';
-- error 5229
RECOMPILE VOCABLE TABLE '';
-- error 5227
