-- Constructors of stored object types in procedural code: a CONSTRUCTOR of
-- the type's body, the attribute constructor beside it, a schema-qualified
-- constructor, and a constructor selected INTO an object variable.
CREATE TABLE tc_out (k INTEGER, v VARCHAR(100));
CREATE TYPE tc_money AS OBJECT (amount INTEGER, cur VARCHAR(3),
  CONSTRUCTOR FUNCTION tc_money(amount INTEGER) RETURN SELF AS RESULT,
  CONSTRUCTOR FUNCTION tc_money(major INTEGER, minor INTEGER, cur VARCHAR) RETURN SELF AS RESULT,
  MEMBER FUNCTION shown RETURN VARCHAR);
CREATE TYPE BODY tc_money AS
  CONSTRUCTOR FUNCTION tc_money(amount INTEGER) RETURN SELF AS RESULT AS
  BEGIN
    SELF.amount := amount;
    cur := 'EUR';
    RETURN;
  END;
  CONSTRUCTOR FUNCTION tc_money(major INTEGER, minor INTEGER, cur VARCHAR) RETURN SELF AS RESULT AS
  BEGIN
    IF minor < 0 OR minor > 99 THEN
      RAISE_APPLICATION_ERROR(-20001, 'bad minor');
    END IF;
    amount := major * 100 + minor;
    SELF.cur := cur;
    RETURN SELF;
  END;
  MEMBER FUNCTION shown RETURN VARCHAR AS BEGIN RETURN amount || ' ' || NVL(cur, '?'); END;
END;
/
SELECT CASE WHEN BODY IS NULL THEN 'none' ELSE 'body' END FROM SYS_TYPES WHERE TYPE_NAME = 'TC_MONEY';
-- rows
-- > body
-- The constructor whose parameters match runs; two arguments (as many as
-- the attributes) take the attribute constructor.
DECLARE
  a tc_money := tc_money(5);
  b tc_money;
  c tc_money := tc_money(7, 'USD');
BEGIN
  b := tc_money(3, 25, 'GBP');
  INSERT INTO tc_out VALUES (1, a.shown());
  INSERT INTO tc_out VALUES (2, b.shown());
  INSERT INTO tc_out VALUES (3, c.shown());
  a := tc_money(1, 2, 'CHF');
  INSERT INTO tc_out VALUES (4, a.amount);
  -- Schema-qualified, both kinds.
  a := SYSDBA.tc_money(9);
  c := SYSDBA.tc_money(8, 'JPY');
  INSERT INTO tc_out VALUES (5, a.shown() || '/' || c.shown());
END;
/
SELECT k, v FROM tc_out ORDER BY k;
-- rows
-- > 1 | 5 EUR
-- > 2 | 325 GBP
-- > 3 | 7 USD
-- > 4 | 102
-- > 5 | 9 EUR/8 JPY
-- An error raised in a constructor reaches the caller's handler.
DELETE FROM tc_out;
DECLARE
  m tc_money;
BEGIN
  m := tc_money(1, 250, 'EUR');
  INSERT INTO tc_out VALUES (1, 'not reached');
EXCEPTION
  WHEN OTHERS THEN
    INSERT INTO tc_out VALUES (2, 'caught');
END;
/
SELECT k, v FROM tc_out;
-- rows
-- > 2 | caught
-- SELECT of a constructor INTO an object variable, and of an object's
-- attributes into a record of the same shape.
DELETE FROM tc_out;
DECLARE
  m tc_money;
BEGIN
  SELECT tc_money(4, 'SEK') INTO m FROM DUAL;
  INSERT INTO tc_out VALUES (1, m.shown());
  SELECT tc_money(6, 'NOK').amount, 'DKK' INTO m FROM DUAL;
  INSERT INTO tc_out VALUES (2, m.shown());
END;
/
SELECT k, v FROM tc_out ORDER BY k;
-- rows
-- > 1 | 4 SEK
-- > 2 | 6 DKK
-- An object of another type does not go into it.
CREATE TYPE tc_other AS OBJECT (n INTEGER);
DECLARE
  m tc_money;
BEGIN
  SELECT tc_other(1) INTO m FROM DUAL;
END;
/
-- error 19212
-- A constructor that names no parameter set is refused at compile time;
-- a schema that holds no such type is an unknown name.
DECLARE
  m tc_money;
BEGIN
  m := tc_money(1, 2, 3, 4);
END;
/
-- error 19212
DECLARE
  m tc_money;
BEGIN
  m := nosuchschema.tc_money(1);
END;
/
-- error 19212
DROP TYPE tc_other;
-- Plain SQL calls the body's constructors too: the one whose parameters
-- fit the arguments' types best, the attribute constructor when none has
-- as many parameters, and a body constructor over an attribute
-- constructor of the same parameters.
CREATE TYPE tc_lbl AS OBJECT (n INTEGER, tag VARCHAR(20),
  CONSTRUCTOR FUNCTION tc_lbl(n INTEGER) RETURN SELF AS RESULT,
  CONSTRUCTOR FUNCTION tc_lbl(tag VARCHAR) RETURN SELF AS RESULT);
CREATE TYPE BODY tc_lbl AS
  CONSTRUCTOR FUNCTION tc_lbl(n INTEGER) RETURN SELF AS RESULT AS
  BEGIN SELF.n := n; tag := 'number'; RETURN; END;
  CONSTRUCTOR FUNCTION tc_lbl(tag VARCHAR) RETURN SELF AS RESULT AS
  BEGIN SELF.tag := tag; n := LENGTH(tag); RETURN; END;
END;
/
CREATE TABLE tc_money_t (id INTEGER, m tc_money, l tc_lbl);
INSERT INTO tc_money_t VALUES (1, tc_money(5), tc_lbl(42));
-- count 1
INSERT INTO tc_money_t VALUES (2, tc_money(3, 25, 'GBP'), tc_lbl('seven'));
-- count 1
INSERT INTO tc_money_t VALUES (3, tc_money(7, 'USD'), tc_lbl(1, 'attr'));
-- count 1
INSERT INTO tc_money_t SELECT 4, tc_money(id), tc_lbl(tag => 'named') FROM (SELECT 11 id FROM DUAL);
-- count 1
SELECT id, t.m.amount, t.m.cur, t.m.shown(), t.l.n, t.l.tag FROM tc_money_t t ORDER BY id;
-- rows
-- > 1 | 5 | EUR | 5 EUR | 42 | number
-- > 2 | 325 | GBP | 325 GBP | 5 | seven
-- > 3 | 7 | USD | 7 USD | 1 | attr
-- > 4 | 11 | EUR | 11 EUR | 5 | named
SELECT tc_money(2).shown(), tc_lbl('abc').n FROM DUAL;
-- rows
-- > 2 EUR | 3
UPDATE tc_money_t SET m = tc_money(1, 5, 'NOK') WHERE id = 1;
-- count 1
SELECT t.m.shown() FROM tc_money_t t WHERE id = 1;
-- rows
-- > 105 NOK
-- An error the constructor raises ends the statement (as the column's
-- value); no constructor of that many arguments, a wrong named argument
-- and an argument of no fitting type are refused.
INSERT INTO tc_money_t VALUES (9, tc_money(1, 250, 'EUR'), NULL);
-- error 19230
SELECT tc_money(1, 2, 3, 4) FROM DUAL;
-- error 10019
SELECT tc_lbl(nosuch => 1) FROM DUAL;
-- error 17046
SELECT tc_lbl(tc_lbl(1)) FROM DUAL;
-- error 17007
SELECT COUNT(*) FROM tc_money_t;
-- rows
-- > 4
-- Procedural code chooses among them the same way.
DELETE FROM tc_out;
DECLARE
  a tc_lbl := tc_lbl('abcd');
  b tc_lbl := tc_lbl(6);
  c tc_lbl := tc_lbl(2, 'attr');
BEGIN
  INSERT INTO tc_out VALUES (a.n, a.tag || ' ' || b.tag || ' ' || b.n || ' ' || c.tag);
END;
/
SELECT k, v FROM tc_out;
-- rows
-- > 4 | abcd number 6 attr
DROP TABLE tc_money_t;
DROP TYPE tc_lbl;
DROP TYPE tc_money;
DROP TABLE tc_out;
