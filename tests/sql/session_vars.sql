-- requires: select
-- Session variables live as long as the session, are found whatever the
-- case of their name and are not seen by other sessions; session messages.
SELECT SET_IVAR('n', 5), SET_SVAR('s', 'a text longer than eight bytes'), SET_DVAR('d', 2.5), SET_FVAR('f', 1.5);
-- rows
-- > TRUE | TRUE | TRUE | TRUE
SELECT GET_IVAR('N'), GET_SVAR('S'), GET_DVAR('d'), GET_FVAR('F');
-- rows
-- > 5 | a text longer than eight bytes | 2.5 | 1.5
SELECT GET_IVAR('nn'), GET_DVAR('zz'), '[' || GET_SVAR('zz') || ']', '[' || GET_SVAR(NULL) || ']', GET_IVAR(NULL);
-- rows
-- > NULL | NULL | [] | [] | NULL
SELECT SET_IVAR(NULL, 1), SET_SVAR(NULL, 'x');
-- rows
-- > FALSE | FALSE
SELECT SET_IVAR('n', NULL), GET_IVAR('n');
-- rows
-- > TRUE | NULL
-- session 2
SELECT GET_IVAR('d'), GET_SVAR('s');
-- rows
-- > NULL | ''
-- session 1
-- A variable set by another kind of setter converts to the type asked for.
SELECT GET_IVAR('d'), GET_SVAR('d'), SET_SVAR('t', '42'), GET_IVAR('t'), GET_DVAR('t');
-- rows
-- > 2 | 2.5 | TRUE | 42 | 42
SELECT GET_IVAR('s');
-- error 17003
-- A text variable turned into a number, and a number into a text.
SELECT SET_IVAR('s', 7), GET_IVAR('s'), SET_SVAR('n', 'now text'), GET_SVAR('n');
-- rows
-- > TRUE | 7 | TRUE | now text
-- A value returned earlier does not change when the variable is set again
-- (a call without column arguments is evaluated once per statement).
CREATE TABLE sv_rows (id INT, v VARCHAR(40));
INSERT INTO sv_rows VALUES (1, 'first value of the row'), (2, 'second value of the row');
-- count 2
SELECT SET_SVAR('r', 'the first long value');
-- rows
-- > TRUE
SELECT id, GET_SVAR('r'), SET_SVAR('r', v) FROM sv_rows ORDER BY id;
-- rows
-- > 1 | the first long value | TRUE
-- > 2 | the first long value | TRUE
SELECT GET_SVAR('r');
-- rows
-- > second value of the row
SELECT CLR_VARS();
-- rows
-- > TRUE
SELECT GET_SVAR('r'), GET_IVAR('s'), GET_SVAR('n'), GET_DVAR('d');
-- rows
-- > '' | NULL | '' | NULL
SELECT SEND_MSG('hello'), SEND_MSG(NULL), WRITE_MSG('50%s of it'), WRITE_MSG(NULL);
-- rows
-- > TRUE | TRUE | TRUE | TRUE
SELECT id, SEND_MSG('row ' || id) FROM sv_rows ORDER BY id;
-- rows
-- > 1 | TRUE
-- > 2 | TRUE
-- PINYIN only converts in a GB or BIG5 database; here the text comes back.
SELECT PINYIN('abc'), PINYIN1('中文'), PINYIN(NULL), '[' || PINYIN1('') || ']';
-- rows
-- > abc | 中文 | NULL | []
