// Default-dialect scanner: token tables, positions, look-ahead merges and
// scanner errors with their locations; keyword lookup of both dialects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser/gram_psql.hpp"
#include "parser/keywords.h"
#include "parser/parse.h"
#include "parser/scanner.h"
#include "server/error.h"
#include "server/thd.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"

namespace {

// Renders a token as its name, with its value in parentheses for numbers, strings, names and
// operators. Keywords and punctuation show the name alone, since their value is not part of what
// the tables check.
std::string show(int t, const YYSTYPE& v) {
  std::string s = psql_token_name(t);
  if (t == TK_ICONST) return s + "(" + std::to_string(v.ival) + ")";
  if (t == TK_IDENT || t == TK_FCONST || t == TK_SCONST || t == TK_BITCONST || t == TK_Op) {
    std::string val;
    // Byte 1 separates the parts of a dotted name inside quotes. It is unprintable, so it is
    // written as \1, and "My.Col" appears as My\1Col.
    for (const char* p = v.str; *p; ++p) val += *p == 1 ? std::string("\\1") : std::string(1, *p);
    return s + "(" + val + ")";
  }
  return s;
}

// All tokens of `text`, space separated, ending with $end.
std::string scan(const char* text, CharSet* cs = nullptr) {
  LexInfo info;
  init_lex_info(&info, cs, text);
  std::string out;
  // The cap stops a scanner that never reaches the end from hanging the test. The output then
  // lacks $end and the comparison fails, so a table text must stay below 100 tokens.
  for (int i = 0; i < 100; ++i) {
    // A fresh zeroed value for each token keeps the text of the previous one from showing up if
    // the scanner sets nothing.
    YYSTYPE v{};
    YYLTYPE l;
    int t = yylex(&v, &l, &info);
    if (!out.empty()) out += " ";
    out += show(t, v);
    if (t == 0) break;
  }
  return out;
}

struct ScanCase {
  const char* text;
  const char* tokens;
};

class ScannerTest : public ::testing::Test {
 protected:
  // The scanner works against the current thread: it takes the character set of literals from
  // there and leaves the location of an error there. Each test gets its own.
  qvtest::ThdScope thd;
};

// Unquoted names are folded to upper case; quoted ones keep their case but lose outer blanks. Bit
// strings need a capital prefix, so x'1f' falls apart into a name and a string. Number tokens do
// not go by value alone: 1234567890 would fit in 32 bits and is still an FCONST.
TEST_F(ScannerTest, TokenTable) {
  // Several rows depend on looking ahead. "1." is a number, yet 1..10 must give ICONST(1) and
  // TWO_DOT, so the first dot may not be taken too early. ACCOUNT and PARALLEL are keywords only
  // before LOCK or UNLOCK and before a number; otherwise they stay names. (+) is one token only
  // without blanks inside.
  const ScanCase cases[] = {
      {"select * from t", "SELECT '*' FROM IDENT(T) $end"},
      {"Select x_1$#, \"My.Col\"", "SELECT IDENT(X_1$#) ',' IDENT(My\\1Col) $end"},
      {"\" a \" `b`", "IDENT(a) IDENT(b) $end"},
      {"\"a\"\"b\"", "IDENT(a\"b) $end"},
      {"'it''s' N'x' M'y'", "SCONST(it's) SCONST(x) SCONST(y) $end"},
      {"X'1f' H'0A' B'10' x'1f'", "BITCONST(1f) BITCONST(0A) BITCONST(10) IDENT(X) SCONST(1f) $end"},
      {"123456789 1234567890", "ICONST(123456789) FCONST(1234567890) $end"},
      {"1. 1e .5 1.5E+3 1.5e", "FCONST(1.) FCONST(1e) FCONST(.5) FCONST(1.5E+3) FCONST(1.5e) $end"},
      {"12abc", "ICONST(12) IDENT(ABC) $end"},
      {"FOR i IN 1..10", "FOR IDENT(I) _IN ICONST(1) TWO_DOT ICONST(10) $end"},
      {". ..", "'.' TWO_DOT $end"},
      {"a(+) ( +)", "IDENT(A) _O_JOIN '(' '+' ')' $end"},
      {"<= >= <> != || :: := < > ! |", "LE GE NE NE Op(||) TYPECAST ASSIGN '<' '>' '!' '|' $end"},
      {"a--note\nb/* x\n y */c", "IDENT(A) IDENT(B) IDENT(C) $end"},
      {"a -- note", "IDENT(A) $end"},
      {"double precision", "_DOUBLE $end"},
      {"double x", "_DOUBLE IDENT(X) $end"},
      {"union join union all", "UNIONJOIN UNION ALL $end"},
      {"account lock account unlock account x", "ACCOUNT _LOCK ACCOUNT UNLOCK IDENT(ACCOUNT) IDENT(X) $end"},
      {"parallel 4 parallel x", "PARALLEL ICONST(4) IDENT(PARALLEL) IDENT(X) $end"},
      {"in reverse", "_IN REVERSE $end"},
      {"elseif elsif", "ELSIF ELSIF $end"},
      {"\xc3\xa9t\xc3\xa9 \xa1x", "IDENT(\xc3\x89T\xc3\x89) IDENT(X) $end"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << "input: " << c.text;
}

TEST_F(ScannerTest, TextInItsOwnCharacterSet) {
  // Names come out as upper-cased UTF-8, literals in the thread's set.
  struct Case {
    // A null set means UTF-8 on either side. With GBK text and no thread set, D6 D0 becomes E4 B8
    // AD; with the two swapped, the conversion runs the other way.
    CharSet* text_cs;
    CharSet* thread_cs;
    const char* text;
    const char* tokens;
  };
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  // The literal with A1 A1 is split before b because b is a hex digit and would otherwise be read
  // as part of the escape. That GBK character is the full-width space, and it separates names like
  // a blank.
  const Case cases[] = {
      {gbk, nullptr, "select \xD6\xD0 from t", "SELECT IDENT(\xE4\xB8\xAD) FROM IDENT(T) $end"},
      {gbk, nullptr, "\xA8\xA6x \"\xA8\xA6x\"", "IDENT(\xC3\x89X) IDENT(\xC3\xA9x) $end"},
      {gbk, nullptr, "a\xA1\xA1" "b", "IDENT(A) IDENT(B) $end"},
      // A trail byte equal to a quote does not end the name.
      {gbk, nullptr, "\"\x81\x60\"", "IDENT(\xE4\xB9\xA3) $end"},
      {gbk, nullptr, "'\xD6\xD0'", "SCONST(\xE4\xB8\xAD) $end"},
      {gbk, gbk, "'\xD6\xD0'", "SCONST(\xD6\xD0) $end"},
      {nullptr, gbk, "'\xE4\xB8\xAD'", "SCONST(\xD6\xD0) $end"},
  };
  for (const auto& c : cases) {
    thd.thd().cset = c.thread_cs;
    EXPECT_EQ(scan(c.text, c.text_cs), c.tokens) << "input: " << c.text;
  }
  // The last row leaves GBK on the thread; clearing it keeps that from affecting the scan below.
  thd.thd().cset = nullptr;
  // A GBK lead byte without its trail byte is no character.
  EXPECT_THROW(scan("a \xD6", gbk), QVEx);
}

// The order of the scans is the test. REVERSE is a keyword only right after IN, and the middle
// scan makes IN the last word read before the third begins.
TEST_F(ScannerTest, ReverseDependsOnPreviousTokenEvenAcrossParses) {
  EXPECT_EQ(scan("reverse"), "IDENT(REVERSE) $end");
  EXPECT_EQ(scan("in"), "_IN $end");
  EXPECT_EQ(scan("reverse"), "IDENT(REVERSE) $end");  // $end came after IN
}

TEST_F(ScannerTest, Positions) {
  // Token on line 1 from its first byte; columns count bytes.
  LexInfo info;
  const char* text = "ab\n  cd 'x\ny' e";
  init_lex_info(&info, nullptr, text);
  YYSTYPE v;
  YYLTYPE l;
  struct Want { int t, so, eo, sp, ep; } want[] = {
      {TK_IDENT, 0, 2, make_pos(0, 0), make_pos(0, 2)},
      {TK_IDENT, 5, 7, make_pos(1, 2), make_pos(1, 4)},
      {TK_SCONST, 8, 13, make_pos(1, 5), make_pos(2, 2)},
      {TK_IDENT, 14, 15, make_pos(2, 3), make_pos(2, 4)},
      {0, 15, 15, make_pos(2, 4), make_pos(2, 4)},
  };
  for (const auto& w : want) {
    int t = yylex(&v, &l, &info);
    EXPECT_EQ(t, w.t);
    EXPECT_EQ(l.start_off, w.so);
    EXPECT_EQ(l.end_off, w.eo);
    EXPECT_EQ(l.start_pos, w.sp) << "token at " << w.so;
    EXPECT_EQ(l.end_pos, w.ep) << "token at " << w.so;
  }
  // The merged pair keeps the first word's positions and ends at the second.
  init_lex_info(&info, nullptr, "x double  precision y");
  yylex(&v, &l, &info);
  EXPECT_EQ(yylex(&v, &l, &info), TK__DOUBLE);
  // The merge returns the first word's token but leaves the second word's text as its value.
  EXPECT_STREQ(v.str, "PRECISION");
  EXPECT_EQ(l.start_off, 2);
  EXPECT_EQ(l.end_off, 19);
  // The offset and the position disagree here on purpose: end_off 19 is the end of "precision",
  // while column 8 is the end of "double", 2 + 6.
  EXPECT_EQ(l.end_pos, make_pos(0, 8));
  EXPECT_EQ(yylex(&v, &l, &info), TK_IDENT);
  EXPECT_EQ(l.start_pos, make_pos(0, 20));
  // A look-ahead that does not merge leaves the next token to be scanned again.
  init_lex_info(&info, nullptr, "double\n x");
  EXPECT_EQ(yylex(&v, &l, &info), TK__DOUBLE);
  EXPECT_STREQ(v.str, "DOUBLE");
  EXPECT_EQ(l.end_pos, make_pos(0, 6));
  EXPECT_EQ(yylex(&v, &l, &info), TK_IDENT);
  // Looking ahead for PRECISION already crossed the line break. Unless the line count is put back
  // with the text, x would be counted one line too far.
  EXPECT_EQ(l.start_pos, make_pos(1, 1));
}

TEST_F(ScannerTest, IdentifierLengthLimit) {
  std::string ok(128, 'a'), long_word(129, 'a');
  EXPECT_EQ(scan(ok.c_str()), "IDENT(" + std::string(128, 'A') + ") $end");
  // The quotes do not count towards the limit: 130 bytes of text hold a name of 128 and pass.
  EXPECT_EQ(scan(("\"" + ok + "\"").c_str()), "IDENT(" + ok + ") $end");
  for (const std::string& text : {long_word, "\"" + long_word + "\""}) {
    try {
      scan(text.c_str());
      ADD_FAILURE() << "no error for " << text.size() << " bytes";
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, 586);
      EXPECT_EQ(thd.thd().parse_pos[0], 0);
    }
  }
}

// The last three fields are compared with parse_pos[0], [1] and [2] of the thread, in that order.
struct ErrCase {
  const char* text;
  int err_no;
  int start_off, end_off;  // thread error location
  int start_pos;
};

TEST_F(ScannerTest, ErrorsAndTheirLocations) {
  // The end offset shows how far the scanner got. An unterminated literal or comment runs to the
  // end of the text. A bad bit string stops before the offending byte: in the second row G is at
  // offset 7, so the end is 7. Unlike in a plain string, a doubled quote is an error there, and
  // the end is 4.
  const ErrCase cases[] = {
      {"a 'abc", 592, 2, 6, make_pos(0, 2)},
      {"x\n  X'1G'", 93, 4, 7, make_pos(1, 2)},
      {"X'1\n2'", 93, 0, 3, make_pos(0, 0)},
      {"X'12''3'", 93, 0, 4, make_pos(0, 0)},
      {"X'12", 592, 0, 4, make_pos(0, 0)},
      {"a /* x", 585, 2, 6, make_pos(0, 2)},
      {"\"\"", 588, 0, 2, make_pos(0, 0)},
      {"\"   \"", 588, 0, 5, make_pos(0, 0)},
      {"a \"bc", 591, 2, 5, make_pos(0, 2)},
      {"ab \x01", 584, 0, 2, make_pos(0, 0)},  // located at the last token
      {"ab \x80", 584, 0, 2, make_pos(0, 0)},
      {"ab \xc3(", 584, 0, 2, make_pos(0, 0)},
  };
  for (const auto& c : cases) {
    try {
      scan(c.text);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, c.err_no) << "input: " << c.text;
      EXPECT_EQ(e.level, 3);
      // The location has to come from the thread, as the LexInfo inside scan is already gone once
      // the exception arrives here.
      const int32_t* loc = thd.thd().parse_pos;
      EXPECT_EQ(loc[0], c.start_off) << "input: " << c.text;
      EXPECT_EQ(loc[1], c.end_off) << "input: " << c.text;
      EXPECT_EQ(loc[2], c.start_pos) << "input: " << c.text;
    }
  }
}

// Lookup ignores case and gives -1 for a word that is no keyword. The dialects must stay apart:
// ELSEIF exists only in the first, and CHAR equals CHARACTER there but is a token of its own in
// the other.
TEST(KeywordTest, LookupInBothDialects) {
  for (const char* w : {"SELECT", "select", "Select"}) EXPECT_EQ(psql_keyword_token(w), TK_SELECT) << w;
  EXPECT_EQ(psql_keyword_token("SELECTS"), -1);
  EXPECT_EQ(psql_keyword_token("_BEGIN"), -1);
  EXPECT_EQ(psql_keyword_token("ELSEIF"), psql_keyword_token("ELSIF"));
  EXPECT_EQ(psql_keyword_token("CHAR"), TK_CHARACTER);
  EXPECT_EQ(psql_keyword_token("READ_ONLY"), -1);
  EXPECT_EQ(tsql_keyword_token("ELSEIF"), -1);
  EXPECT_EQ(tsql_keyword_token("_BEGIN"), -1);
  EXPECT_NE(tsql_keyword_token("CHAR"), tsql_keyword_token("CHARACTER"));
  EXPECT_EQ(tsql_keyword_token("PROC"), tsql_keyword_token("PROCEDURE"));
  for (const char* w : {"BACKUP", "BADFILE", "READS", "READ_ONLY"}) EXPECT_GE(tsql_keyword_token(w), 0) << w;
}

TEST(KeywordTest, EveryEntryIsFoundAndTablesAreSorted) {
  for (int i = 0; i < psql_keyword_count; ++i) {
    if (i) {
      // Strictly less, so a duplicate entry fails as well as one out of order.
      EXPECT_LT(strcmp(psql_keywords[i - 1].name, psql_keywords[i].name), 0) << psql_keywords[i].name;
    }
    EXPECT_EQ(psql_keyword_token(psql_keywords[i].name), psql_keywords[i].token) << psql_keywords[i].name;
  }
  for (int i = 0; i < tsql_keyword_count; ++i) {
    if (i) {
      // The order is by byte value, where the underscore comes after the capital letters: READS
      // belongs before READ_ONLY.
      EXPECT_LT(strcmp(tsql_keywords[i - 1].name, tsql_keywords[i].name), 0) << tsql_keywords[i].name;
    }
    EXPECT_EQ(tsql_keyword_token(tsql_keywords[i].name), tsql_keywords[i].token) << tsql_keywords[i].name;
  }
}

}  // namespace
