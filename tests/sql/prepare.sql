-- Prepared statements run by name, and named cursors stepped by FETCH.
-- requires: create select insert delete
CREATE TABLE pt (id INT PRIMARY KEY, v VARCHAR(10));
PREPARE ins AS INSERT INTO pt VALUES (?, ?);
? ins(1, 'one');
? ins(2, 'two');
? ins(3, 'three');
PREPARE byid AS SELECT v FROM pt WHERE id = ?;
? byid(2);
-- rows
-- > two
? byid(3);
-- rows
-- > three
PREPARE Byid AS SELECT id FROM pt;
-- error 19104
? nosuch;
-- error 19106
PREPARE gone AS DELETE FROM pt WHERE id = ?;
? gone(1);
-- count 1
DEALLOCATE gone;
DEALLOCATE gone;
-- error 19105
SELECT id FROM pt ORDER BY id;
-- rows
-- > 2
-- > 3
DECLARE c CURSOR FOR SELECT id, v FROM pt ORDER BY id;
-- rows
FETCH 1 FROM c;
-- error 19102
OPEN c;
FETCH 1 FROM c;
-- rows
-- > 2 | two
FETCH 0 FROM c;
-- rows
-- > 3 | three
FETCH 1 FROM c;
-- rows
CLOSE c;
FETCH 1 FROM c;
-- error 19065
-- FETCH ... LIMIT n sends at most n rows; LIMIT 0 none, no LIMIT the rest.
DECLARE c2 CURSOR FOR SELECT id FROM pt ORDER BY id;
-- rows
OPEN c2;
FETCH c2 LIMIT 0;
-- rows
FETCH c2 LIMIT 1;
-- rows
-- > 2
FETCH c2;
-- rows
-- > 3
CLOSE c2;
CLOSE c;
DECLARE d CURSOR FOR ins;
-- error 19096
-- A prepared SELECT reads like SELECT inside a read-only transaction; a
-- prepared INSERT is refused there.
SET AUTO_COMMIT TO OFF;
SET TRANSACTION READ ONLY;
? byid(3);
-- rows
-- > three
? ins(9, 'nine');
-- error 19200
ROLLBACK;
SET AUTO_COMMIT TO ON;
? ins(9, 'nine');
? byid(9);
-- rows
-- > nine
-- A plan kept by PREPARE is refused once its table was changed or dropped,
-- by this session or another, and is dropped cleanly (by DEALLOCATE, or
-- with its session); prepared again, the statement sees the table as it is
-- now.
CREATE TABLE kept (a INT PRIMARY KEY, b INT);
PREPARE kins AS INSERT INTO kept VALUES (?, ?);
PREPARE ksel AS SELECT b FROM kept WHERE a = ?;
? kins(1, 10);
ALTER TABLE kept ADD COLUMN c INT;
? kins(2, 20);
-- error 5235
? ksel(1);
-- error 5235
DEALLOCATE kins;
DEALLOCATE ksel;
PREPARE kins AS INSERT INTO kept VALUES (?, ?, ?);
? kins(2, 20, 200);
SELECT a, b, c FROM kept ORDER BY a;
-- rows
-- > 1 | 10 | NULL
-- > 2 | 20 | 200
-- session 2
PREPARE kleft AS SELECT a FROM kept;
DROP TABLE kept;
-- session 1
? kins(3, 30, 300);
-- error 5235
CREATE TABLE kept (a INT PRIMARY KEY, b VARCHAR(10));
? kins(3, 30, 300);
-- error 5235
DEALLOCATE kins;
-- A kept plan takes its statement's table locks when it runs: while the
-- transaction that ran a prepared INSERT is open, another session cannot
-- drop the table. A cursor declared over a kept plan whose table went is
-- refused as EXECUTE refuses it.
CREATE TABLE kheld (a INT PRIMARY KEY);
PREPARE hins AS INSERT INTO kheld VALUES (?);
PREPARE hsel AS SELECT a FROM kheld ORDER BY a;
SET AUTO_COMMIT TO OFF;
? hins(1);
-- session 2
DROP TABLE kheld;
-- error 14011
-- session 1
COMMIT;
DECLARE hc CURSOR FOR hsel;
-- rows
OPEN hc;
FETCH 0 FROM hc;
-- rows
-- > 1
CLOSE hc;
COMMIT;
-- session 2
DROP TABLE kheld;
-- session 1
DECLARE hc CURSOR FOR hsel;
-- error 5235
? hins(2);
-- error 5235
ROLLBACK;
SET AUTO_COMMIT TO ON;
DEALLOCATE hins;
DEALLOCATE hsel;
