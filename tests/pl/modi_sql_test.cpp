// SQL text of captured changes: one literal per (type, stored bytes), and
// whole statements built from payloads laid out as the capture side writes
// them, against the table definition read from a DDL item's block; and the
// header filter of a poll: which items pass, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pl/builtin/modi_filter.h"
#include "pl/builtin/modi_log_fmt.h"
#include "pl/builtin/modi_sql.h"
#include "server/err_no.h"
#include "server/error.h"
#include "types/type_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value's bytes as they lie in memory, so the order is the host's and matches the
// stored layout on a little-endian machine. T fixes the width and is named at the call:
// le<int16_t>(-300) gives the two bytes D4 FE, where a plain le(-300) would give the four of an
// int.
template <typename T>
Bytes le(T v) {
  Bytes b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Collects into a fresh buffer, so a variable may be among the parts and also receive the result,
// as blk does in ddl_payload.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Passes the whole buffer as the stored length and checks that modi_bin2str moved the cursor
// exactly to its end. This holds even where no text results: a value left half read would shift
// every later value of a row.
std::string lit(int type, const Bytes& b) {
  std::string out;
  const uint8_t* cur = b.data();
  modi_bin2str(out, type, cur, b.data() + b.size(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(cur, b.data() + b.size()) << "type " << type;
  return out;
}

// The count covers v alone, without its own four bytes.
Bytes lob(const Bytes& v) { return cat({le<int32_t>(static_cast<int32_t>(v.size())), v}); }

struct LitCase {
  int type;
  Bytes bytes;
  const char* want;
};

TEST(ModiSqlText, LiteralOfEveryStoredType) {
  // Sixteen different bytes, so that a misplaced one shows; the expected text has all of them
  // reversed, from 0F down to 00.
  Bytes guid(16);
  for (int i = 0; i < 16; i++) guid[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // Intervals are one signed count split into fields, the sign written once in front: -35 months
  // is 2 * 12 + 11, so '-2-11'; -428 minutes is 7 * 60 + 8, so '-7:8'. Day-to-second values and
  // datetimes count microseconds. Floats need 9 significant digits and doubles 17 to read back as
  // the same number. A zero byte ends a CHAR's text, and a POINT gives no text, yet lit still
  // expects all their bytes consumed.
  const LitCase cases[] = {
      {TYPE_BOOL, {1}, "'T'"},
      {TYPE_BOOL, {0}, "'F'"},
      {TYPE_TINYINT, {0xFF}, "-1"},
      {TYPE_SMALLINT, le<int16_t>(-300), "-300"},
      {TYPE_INTEGER, le<int32_t>(5), "5"},
      {TYPE_BIGINT, le<int64_t>(-9000000000LL), "-9000000000"},
      {TYPE_NUMERIC, text("12.50"), "12.50"},
      {TYPE_FLOAT, le<float>(0.1f), "0.100000001"},
      {TYPE_DOUBLE, le<double>(0.1), "0.10000000000000001"},
      {TYPE_DATE, le<int32_t>(0), "'1970-01-01'"},
      {TYPE_DATETIME, le<int64_t>(86400LL * 1000000 + 1500000), "'1970-01-02 00:00:01.500000'"},
      {TYPE_INTERVAL_Y, le<int32_t>(-3), "'-3'"},
      {TYPE_INTERVAL_D, le<int32_t>(12), "'12'"},
      {TYPE_INTERVAL_Y2M, le<int32_t>(-35), "'-2-11'"},
      {TYPE_INTERVAL_D2H, le<int32_t>(29), "'1 05'"},
      {TYPE_INTERVAL_D2H, le<int32_t>(-53), "'-2 05'"},
      {TYPE_INTERVAL_H2M, le<int32_t>(-428), "'-7:8'"},
      {TYPE_INTERVAL_D2S, le<int64_t>(273906500000LL), "'3 04:05:06.5'"},
      {TYPE_FLOAT, le<float>(3.40282347e38f), "3.40282347e+38"},
      {TYPE_DOUBLE, le<double>(0.30000000000000004), "0.30000000000000004"},
      {TYPE_DOUBLE, le<double>(2.2250738585072014e-308), "2.2250738585072014e-308"},
      {TYPE_ROWVERSION, le<int64_t>(77), "77"},
      {TYPE_GUID, guid, "'0F0E0D0C-0B0A-0908-0706-050403020100'"},
      {TYPE_CHAR, text("O'Hara"), "'O''Hara'"},
      {TYPE_CHAR, Bytes{'a', 'b', 0, 'c', 'd'}, "'ab'"},
      {TYPE_BINARY, Bytes{0x0A, 0xFF}, "HEXTORAW('0AFF')"},
      {TYPE_ROWID, Bytes{1, 2, 3}, "'AQID'"},
      {TYPE_POINT, Bytes{1, 2, 3, 4}, ""},
  };
  for (const LitCase& c : cases) EXPECT_EQ(lit(c.type, c.bytes), c.want) << "type " << c.type;
}

// Checks the quotes alone, for the interval types whose exact text is not spelled out above as
// well as for those where it is.
TEST(ModiSqlText, EveryIntervalIsQuoted) {
  const int four[] = {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_MON, TYPE_INTERVAL_D2H, TYPE_INTERVAL_H,
                      TYPE_INTERVAL_D2M, TYPE_INTERVAL_H2M, TYPE_INTERVAL_MI};
  for (int t : four) {
    std::string s = lit(t, le<int32_t>(25));
    // At least one character must stand between the quotes. ASSERT leaves the test here, because
    // front() and back() on an empty string are undefined.
    ASSERT_GE(s.size(), 3u) << t;
    EXPECT_EQ(s.front(), '\'') << t;
    EXPECT_EQ(s.back(), '\'') << t;
  }
  const int eight[] = {TYPE_INTERVAL_D2S, TYPE_INTERVAL_H2S, TYPE_INTERVAL_M2S, TYPE_INTERVAL_S};
  for (int t : eight) {
    // 90061 seconds are 1 day, 1 hour, 1 minute and 1 second, so no field of a day-to-second value
    // is zero.
    std::string s = lit(t, le<int64_t>(90061000000LL));
    ASSERT_GE(s.size(), 3u) << t;
    EXPECT_EQ(s.front(), '\'') << t;
    EXPECT_EQ(s.back(), '\'') << t;
  }
}

TEST(ModiSqlText, LargeObjectsAndShortValues) {
  // CLOB and BLOB: stored length 4, then i32 n and n bytes.
  Bytes clob = lob(text("it's"));
  std::string out;
  const uint8_t* cur = clob.data();
  // The stored length given is 4, the size of the count, while the end pointer covers the text
  // too. The length therefore can't bound a large object; the count inside does, and the cursor
  // must end behind the text.
  modi_bin2str(out, TYPE_CLOB, cur, clob.data() + clob.size(), 4);
  EXPECT_EQ(out, "'it''s'");
  EXPECT_EQ(cur, clob.data() + clob.size());
  Bytes blob = lob(Bytes{0x00, 0x10});
  out.clear();
  cur = blob.data();
  modi_bin2str(out, TYPE_BLOB, cur, blob.data() + blob.size(), 4);
  EXPECT_EQ(out, "HEXTORAW('0010')");
  // A large object claiming more bytes than remain, and a fixed-width value
  // stored shorter than its type: null, nothing read past the end.
  Bytes bad = cat({le<int32_t>(1000), Bytes{1, 2}});
  out.clear();
  cur = bad.data();
  modi_bin2str(out, TYPE_BLOB, cur, bad.data() + bad.size(), 4);
  EXPECT_EQ(out, "null");
  // The cursor goes to the end although the count was refused, so a caller looping over values has
  // nothing left to misread.
  EXPECT_EQ(cur, bad.data() + bad.size());
  Bytes two{1, 2};
  EXPECT_EQ(lit(TYPE_BIGINT, two), "null");
  out.clear();
  cur = two.data();
  // Here the stored length itself is too large, 9 with two bytes left; the end pointer has to win
  // over it.
  modi_bin2str(out, TYPE_CHAR, cur, two.data() + two.size(), 9);
  EXPECT_EQ(out, "null");
  EXPECT_EQ(cur, two.data() + two.size());
}

// A blank or a leading digit forces the quotes, and a quote inside the name is doubled.
TEST(ModiSqlText, NamesThatAreNotIdentifiersAreDelimited) {
  EXPECT_EQ(modi_printed_name("T1"), "T1");
  EXPECT_EQ(modi_printed_name("my table"), "\"my table\"");
  EXPECT_EQ(modi_printed_name("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(modi_printed_name("1x"), "\"1x\"");
}

// ---- Statements

Bytes name16(const std::string& s) { return cat({le<int16_t>(static_cast<int16_t>(s.size())), text(s)}); }

// The DDL payload of table tab (id 70 in schema 3 of database 9) with the
// given columns.
Bytes ddl_payload(const std::string& stmt, const std::string& tab, const std::vector<std::string>& cols) {
  // Block layout: three i32 ids (database, schema, table), the table name behind an i16 length, an
  // i16 column count, then an i16 column number and a name for each column.
  Bytes blk = cat({le<int32_t>(9), le<int32_t>(3), le<int32_t>(70), name16(tab),
                   le<int16_t>(static_cast<int16_t>(cols.size()))});
  for (size_t i = 0; i < cols.size(); i++) blk = cat({blk, le<int16_t>(static_cast<int16_t>(i)), name16(cols[i])});
  // The statement stands first behind an i32 length, the block second behind a u16 one, so a
  // test's block must stay below 65536 bytes.
  return cat({le<int32_t>(static_cast<int32_t>(stmt.size())), text(stmt),
              le<uint16_t>(static_cast<uint16_t>(blk.size())), blk});
}

// The statement text is only a filler, since name, ids and columns are read from the block. EXPECT
// is used because ASSERT can't return from a function that yields a value.
ModiTable table_of(const std::string& tab, const std::vector<std::string>& cols) {
  Bytes p = ddl_payload("CREATE TABLE x", tab, cols);
  ModiTable t{};
  EXPECT_TRUE(modi_parse_table_block(p.data(), p.size(), &t));
  return t;
}

// Sixteen bytes precede the full table name; none of the expected texts depends on their content.
Bytes row_head(const std::string& full) {
  return cat({Bytes(16, 0xEE), le<uint16_t>(static_cast<uint16_t>(full.size())), text(full)});
}

// A length of 0 is how a null is stored: typed(TYPE_CHAR, {}) comes out as null in an INSERT.
Bytes val(const Bytes& v) { return cat({le<uint16_t>(static_cast<uint16_t>(v.size())), v}); }
Bytes typed(int type, const Bytes& v) { return cat({le<int16_t>(static_cast<int16_t>(type)), val(v)}); }
// Updates and deletes name the column of each value by number. Inserts use typed() without one,
// their values standing in column order.
Bytes entry(int col, int type, const Bytes& v) { return cat({le<int16_t>(static_cast<int16_t>(col)), typed(type, v)}); }

// The user name U1 shows up only in the text of kind 14.
std::string sql(const ModiTable* t, int kind, const Bytes& p) { return modi_item_sql(t, kind, p.data(), p.size(), "U1"); }

TEST(ModiSqlText, RowStatements) {
  ModiTable t = table_of("T", {"A", "B"});
  EXPECT_EQ(t.tab_id, 70);
  EXPECT_EQ(t.db_id, 9);
  ASSERT_EQ(t.cols.size(), 2u);
  Bytes ins = cat({row_head("S.T"), le<uint16_t>(2), typed(TYPE_INTEGER, le<int32_t>(5)), typed(TYPE_CHAR, text("O'Hara"))});
  EXPECT_EQ(sql(&t, 1, ins), "INSERT INTO S.T ( A,B ) VALUES (5,'O''Hara')");
  Bytes ins_null = cat({row_head("S.T"), le<uint16_t>(2), typed(TYPE_INTEGER, le<int32_t>(6)), typed(TYPE_CHAR, {})});
  EXPECT_EQ(sql(&t, 1, ins_null), "INSERT INTO S.T ( A,B ) VALUES (6,null)");
  // Two counted lists: the first holds the old values and becomes the WHERE, the second the new
  // ones and becomes the SET, though SET is printed first.
  Bytes upd = cat({row_head("S.T"), le<uint16_t>(2), le<int16_t>(1), entry(0, TYPE_INTEGER, le<int32_t>(5)),
                   le<int16_t>(1), entry(1, TYPE_CHAR, {})});
  EXPECT_EQ(sql(&t, 2, upd), "UPDATE S.T SET B= null WHERE A=5");
  // Column B is in both lists, so its old value 'x' must land in the WHERE and its new value 'y'
  // in the SET.
  Bytes upd2 = cat({row_head("S.T"), le<uint16_t>(2), le<int16_t>(2), entry(0, TYPE_INTEGER, le<int32_t>(5)),
                    entry(1, TYPE_CHAR, text("x")), le<int16_t>(1), entry(1, TYPE_CHAR, text("y"))});
  EXPECT_EQ(sql(&t, 2, upd2), "UPDATE S.T SET B='y' WHERE A=5 AND B='x'");
  // A null old value needs IS NULL, because a comparison with null is never true in SQL and the
  // statement would match no row.
  Bytes del = cat({row_head("S.T"), le<int16_t>(1), entry(0, TYPE_INTEGER, {})});
  EXPECT_EQ(sql(&t, 3, del), "DELETE FROM S.T WHERE A IS NULL");
  Bytes del0 = cat({row_head("S.T"), le<int16_t>(0)});
  EXPECT_EQ(sql(&t, 3, del0), "DELETE FROM S.T WHERE");
}

TEST(ModiSqlText, DelimitedNamesAndShortPayloads) {
  ModiTable t = table_of("my tab", {"A", "b c"});
  Bytes ins = cat({row_head("S.x.my tab"), le<uint16_t>(2), typed(TYPE_INTEGER, le<int32_t>(1)),
                   typed(TYPE_INTEGER, le<int32_t>(2))});
  // The full name is split into schema S.x and table my tab; the dot inside the one and the blank
  // inside the other make both need quotes.
  EXPECT_EQ(sql(&t, 1, ins), "INSERT INTO \"S.x\".\"my tab\" ( A,\"b c\" ) VALUES (1,2)");
  // Cut anywhere: no read past the payload, whatever text results.
  for (size_t n = 0; n < ins.size(); n++) {
    // Each prefix gets a buffer of its own, so a read past n leaves that buffer and a memory
    // checker can report it. At n = 0 the data pointer may even be null.
    Bytes cut(ins.begin(), ins.begin() + static_cast<long>(n));
    (void)sql(&t, 1, cut);
  }
  // The count promises 30000 entries and none follow; the end of the payload has to stop the loop.
  Bytes del = cat({row_head("S.x.my tab"), le<int16_t>(30000)});
  EXPECT_EQ(sql(&t, 3, del), "DELETE FROM \"S.x\".\"my tab\" WHERE");
}

TEST(ModiSqlText, DdlAndOtherItems) {
  std::string stmt = "SET SCHEMA TO S;CREATE TABLE T(A INT)";
  Bytes ddl = ddl_payload(stmt, "T", {"A"});
  // A DDL item gives back its statement unchanged, without the block behind it, and needs no table
  // definition.
  EXPECT_EQ(sql(nullptr, 8, ddl), stmt);
  Bytes as_user = cat({le<int32_t>(4), text("X;Y;")});
  EXPECT_EQ(sql(nullptr, 14, as_user), "X;Y;SET SESSION AUTHORIZATION U1;");
  EXPECT_EQ(sql(nullptr, 15, ddl), "");
  EXPECT_EQ(sql(nullptr, 4, ddl), "");
  // A statement length of 1000 over three bytes gives empty text, not the part that is there.
  Bytes lying = cat({le<int32_t>(1000), text("abc")});
  EXPECT_EQ(sql(nullptr, 9, lying), "");
}

}  // namespace

// ---- Header filter

namespace {

// File number and offset are the same for all heads, so FNO * 1000 + FPOS is 3 * 1000 + 600 = 3600
// for each.
ModiItemHead header(uint8_t action, int32_t obj, uint64_t trans) {
  ModiItemHead h{};
  h.action = action;
  h.obj_id = obj;
  h.trans_id = trans;
  h.file_no = 3;
  h.file_off = 600;
  return h;
}

TEST(ModiFilterCond, WhichItemsPass) {
  const ModiItemHead ins = header(1, 1234, 7), del = header(3, 1234, 8), other = header(1, 99, 9);
  struct Case {
    const char* cond;
    bool ins, del, other;
  };
  // Conditions follow SQL's three-valued logic and only true lets an item pass. ACTION NOT IN (2,
  // NULL) is unknown even for action 1, and a division by zero makes the comparison unknown
  // instead of raising; NULL = NULL OR TRUE passes because one true side settles an OR.
  const Case cases[] = {
      {"ACTION=1 AND OBJ_ID=1234", true, false, false},
      {"action = 1 or obj_id = 1234", true, true, true},
      {"NOT ACTION = 1", false, true, false},
      {"ACTION IN (2, 3)", false, true, false},
      {"ACTION NOT IN (2, NULL)", false, false, false},
      {"TRAN_ID BETWEEN 8 AND 9", false, true, true},
      {"TRAN_ID NOT BETWEEN 8 AND 9", true, false, false},
      {"FNO * 1000 + FPOS = 3600", true, true, true},
      {"TRAN_ID / 0 = 1", false, false, false},
      {"OBJ_ID IS NOT NULL AND (ACTION <> 3)", true, false, true},
      {"NULL = NULL OR TRUE", true, true, true},
      {"((((((ACTION = -(-1)))))))", true, false, true},
  };
  for (const Case& c : cases) {
    ModiFilter f(c.cond);
    EXPECT_EQ(f.pass(ins), c.ins) << c.cond;
    EXPECT_EQ(f.pass(del), c.del) << c.cond;
    EXPECT_EQ(f.pass(other), c.other) << c.cond;
  }
}

TEST(ModiFilterCond, RefusedBeforeAnythingRuns) {
  struct Case {
    const char* cond;
    int err;
  };
  // A number is not accepted as a condition, neither alone nor as an operand of AND. The long
  // literal, about 1e20, exceeds even an unsigned 64-bit integer.
  const Case cases[] = {
      {"TRAN_ID+1", err::MUST_BOOL},
      {"ACTION", err::MUST_BOOL},
      {"ACTION AND 1", err::MUST_BOOL},
      {"NOPE = 1", err::FIELD_NO_EXIST},
      {"ACTION = 1; DROP TABLE T", err::SYNTAX_UNEXPECTED},
      {"ACTION = 1 UNION SELECT 1", err::SYNTAX_UNEXPECTED},
      {"(SELECT 1) = 1", err::SYNTAX_UNEXPECTED},
      {"LENGTH(ACTION) = 1", err::SYNTAX_UNEXPECTED},
      {"ACTION = 'x'", err::SYNTAX_UNEXPECTED},
      {"ACTION = 99999999999999999999", err::SYNTAX_UNEXPECTED},
      {"ACTION = (1", err::SYNTAX_EXPECTED},
      {"", err::SYNTAX_MISSING},
  };
  for (const Case& c : cases) {
    // Stays 0 when the constructor accepts the text, so a condition wrongly let through fails the
    // comparison below.
    int got = 0;
    try {
      ModiFilter f(c.cond);
    } catch (QVEx& e) {
      got = e.err_no;
    }
    EXPECT_EQ(got, c.err) << c.cond;
  }
  // Nesting is bounded: a deep text is refused, not followed.
  std::string deep(5000, '(');
  // A parser that calls itself for each parenthesis could exhaust the stack on 5000 of them.
  int got = 0;
  try {
    ModiFilter f(deep.c_str());
  } catch (QVEx& e) {
    got = e.err_no;
  }
  EXPECT_EQ(got, err::SYNTAX_UNEXPECTED);
}

}  // namespace
