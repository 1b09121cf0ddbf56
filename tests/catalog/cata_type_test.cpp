// The type registry, the operator registry and the type aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "catalog/cata_type_map.h"
#include "parser/type_alias.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/row_image.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/support/test_dir.h"
#include "text/charset.h"
#include "types/conv_table.h"
#include "types/lob.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

using cattest::CatalogTest;

// Gathers the checks on type descriptors. They share the fixture's thread object, and several of
// them change state the calls read, such as the thread's character set or g_cata_caps.
class TypeTest : public CatalogTest {};

TEST_F(TypeTest, ThirtyNineBuiltInTypesById) {
  DataTypeRow rows[64];
  int n = datatype_rows(rows, 64);
  // Fatal rather than EXPECT, because the checks below index rows[0] and rows[n - 1], which a
  // count of zero would put outside the array.
  ASSERT_EQ(n, 39);
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(rows[i].type_id);
    EXPECT_TRUE(rows[i].is_sys);
    EXPECT_EQ(rows[i].type_uid, rows[i].type_id);
  }
  // Ids 1 to 39 without 31 make 38 entries, and 45 brings the list to 39. Comparing whole vectors
  // also fixes the order, so the rows must come in ascending id.
  std::vector<int> want;
  for (int id = 1; id <= 39; ++id)
    if (id != 31) want.push_back(id);
  want.push_back(45);
  EXPECT_EQ(ids, want);
  EXPECT_STREQ(rows[0].name, "NULL");
  EXPECT_STREQ(rows[n - 1].name, "ROWID");
  // The table is indexed by type id, not by row position, so ROWID sits at slot 45 although it is
  // the 39th row. A length of -1 stands where a type has no fixed size, as for CHAR and GEOMETRY.
  struct Case {
    int id;
    const char* name;
    int len;
  } cases[] = {{7, "NUMERIC", 9}, {12, "TIME WITH TIME ZONE", 6}, {14, "DATETIME WITH TIME ZONE", 10},
               {24, "INTERVAL DAY TO SECOND", 8}, {30, "CHAR", -1}, {35, "GEOMETRY", -1},
               {36, "POINT", 16}, {37, "BOX", 32}, {45, "ROWID", 24}};
  for (const Case& c : cases) {
    ASSERT_NE(sys_dtypes[c.id], nullptr) << c.id;
    EXPECT_STREQ(sys_dtypes[c.id]->name, c.name);
    EXPECT_EQ(sys_dtypes[c.id]->fixed_len, c.len) << c.name;
  }
  ASSERT_NE(SysTypeRefCur, nullptr);
  EXPECT_EQ(SysTypeRefCur->type_id, TYPE_REFCUR);
  EXPECT_STREQ(SysTypeRefCur->name, "REFCUR");
}

TEST_F(TypeTest, NamesFollowTheCaseRule) {
  EXPECT_EQ(get_type("integer"), SysTypeI4);
  EXPECT_EQ(get_type("INTEGER"), SysTypeI4);
  EXPECT_EQ(get_type("interval day to second"), SysTypeD2S);
  EXPECT_EQ(get_type("NOSUCH"), nullptr) << "no connection: no user-defined types";
  EXPECT_EQ(get_type(nullptr), nullptr);
  // With the flag off the name is taken as written: "integer" no longer finds anything, while
  // "INTEGER" still matches the stored spelling.
  g_cata_caps = false;
  EXPECT_EQ(get_type("integer"), nullptr);
  EXPECT_EQ(get_type("INTEGER"), SysTypeI4);
}

TEST_F(TypeTest, PresetLengths) {
  struct Case {
    const char* what;
    const TType* type;
    // For NUMERIC the precision sits above bit 16 and the scale below it, so (10 << 16) | 2 is
    // NUMERIC(10,2). For CHAR it is a count of characters, and -1 means nothing was declared.
    int32_t declared;
    CharSet* cs;
    int32_t want;
  } cases[] = {
      {"CHAR(0) UTF-8", SysTypeChar, 0, qv_charset_utf8_general_ci, 3},
      {"CHAR(0) GBK", SysTypeChar, 0, qv_charset_gbk_chinese_ci, 2},
      {"CHAR(0) no set", SysTypeChar, 0, nullptr, 4},
      {"CHAR(10) UTF-8", SysTypeChar, 10, qv_charset_utf8_general_ci, 30},
      {"NUMERIC(10,2)", SysTypeNum, (10 << 16) | 2, nullptr, 6},
      {"NUMERIC(38)", SysTypeNum, 38 << 16, nullptr, 17},
      {"NUMERIC(39)", SysTypeNum, 39 << 16, nullptr, 17},
      {"NUMERIC undeclared", SysTypeNum, -1, nullptr, 17},
      {"NUMERIC(2)", SysTypeNum, 2 << 16, nullptr, 2},
      {"BLOB", SysTypeBlob, 0, nullptr, 16},
      {"BINARY", SysTypeBin, 10, nullptr, 0},
      {"INTEGER", SysTypeI4, 0, nullptr, 4},
  };
  for (const Case& c : cases) {
    // The length of a CHAR depends on the thread's character set, so it is set before each call.
    // CHAR(10) in UTF-8 gives 10 * 3 = 30 bytes, and CHAR(0) counts as one character: 3 bytes in
    // UTF-8, 2 in GBK, 4 with no set. A NUMERIC precision of 39 or an undeclared one gives the
    // same 17 as precision 38.
    scope_.thd().cset = c.cs;
    EXPECT_EQ(get_preset_dlen(c.type, c.declared), c.want) << c.what;
  }
  // Leaves the thread without a character set whichever case happens to stand last in the table.
  scope_.thd().cset = nullptr;
}

TEST_F(TypeTest, ClonesAndSameness) {
  // A clone is a new descriptor with its own copy of the name: the text is equal but the pointers
  // differ. Code that compares descriptors by address therefore tells it from the built-in, while
  // is_same_type does not.
  TType* copy = clone_type(curr_mem(), SysTypeI4);
  ASSERT_NE(copy, SysTypeI4);
  EXPECT_STREQ(copy->name, "INTEGER");
  EXPECT_NE(copy->name, SysTypeI4->name);
  EXPECT_TRUE(is_same_type(copy, SysTypeI4));
  EXPECT_FALSE(is_same_type(SysTypeI4, SysTypeI8));
  EXPECT_FALSE(is_same_type(nullptr, SysTypeI4));
  EXPECT_EQ(clone_type(curr_mem(), nullptr), nullptr);

  // Stored types are the same by database, schema and name, whatever the
  // copy; a procedural type (no database) only as itself.
  auto composite = [](int32_t id, int32_t db, int32_t schema, const char* name) {
    // Zeroing the descriptor first keeps the fields not set here equal between any two composites,
    // so only the four arguments can make them differ.
    TType t{};
    t.type_id = id;
    t.db_id = db;
    t.schema_id = schema;
    t.name = name;
    return t;
  };
  // The second name differs only in case, and the pair must still count as the same type.
  TType a = composite(TYPE_RECORD, 1, 5, "ADDR_T"), a2 = composite(TYPE_RECORD, 1, 5, "addr_t");
  TType other_schema = composite(TYPE_RECORD, 1, 6, "ADDR_T"), other_name = composite(TYPE_RECORD, 1, 5, "PT_T");
  // The varray shares database, schema and name with the first record type, so only the type id
  // tells them apart. The local type has database 0, which is what makes it not stored.
  TType varray = composite(TYPE_VARRAY, 1, 5, "ADDR_T"), local = composite(TYPE_RECORD, 0, 0, "ADDR_T");
  // A field-by-field copy of a procedural type. Nothing but its address differs, and that is
  // enough to make it another type.
  TType local2 = local;
  EXPECT_TRUE(is_stored_type(&a));
  EXPECT_FALSE(is_stored_type(&local));
  EXPECT_FALSE(is_stored_type(SysTypeI4));
  EXPECT_TRUE(is_same_type(&a, &a2));
  EXPECT_FALSE(is_same_type(&a, &other_schema));
  EXPECT_FALSE(is_same_type(&a, &other_name));
  EXPECT_FALSE(is_same_type(&a, &varray));
  EXPECT_FALSE(is_same_type(&local, &local2));
  EXPECT_TRUE(is_same_type(&local, &local));
}

TEST_F(TypeTest, DomainNames) {
  // No domain is found without the system tables (or before the domain
  // scan is installed); a name with two dots is an error whatever the
  // catalog holds, and a long name is fine.
  Domain d = get_domain(1, "A.B", false);
  EXPECT_EQ(d.domain_id, 0);
  // The name goes through the same splitting as a short one, so a thousand characters must neither
  // raise an error nor find a domain.
  std::string long_name(1000, 'D');
  EXPECT_EQ(get_domain(1, long_name.c_str(), true).domain_id, 0);
  try {
    get_domain(1, "A.B.C", false);
    ADD_FAILURE() << "no error";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, err::OBJ_NAME_ERR);
    // The message quotes just the first part of the name, A, and not the whole of A.B.C.
    EXPECT_STREQ(scope_.thd().err_text, "对象名A错误");
  }
}

class OperatorTest : public CatalogTest {};

TEST_F(OperatorTest, SortedNumberedAndResolved) {
  // Every entry the type files offer; 516 once the security-label
  // comparisons and the spatial operators join with their type files.
  int n = buildin_op_count();
  // 516 less 10 and 156 is 350, the count without the two groups named above. A lower bound lets
  // the check hold both before and after they join.
  ASSERT_GE(n, 516 - 10 - 156);
  // Operator numbers start at 1 and follow the sorted order, so the number doubles as the
  // position. Neighbours may compare equal, since one symbol has an entry for each pair of operand
  // types.
  for (int i = 1; i <= n; ++i) {
    Operator* o = get_operator(i);
    EXPECT_EQ(o->number, i);
    if (i > 1) {
      EXPECT_LE(op_sym_cmp(get_operator(i - 1)->name, o->name), 0) << i;
    }
    EXPECT_NE(o->result, nullptr) << o->name;
    EXPECT_NE(o->right, nullptr) << o->name;
    // A prefix operator is marked twice, by an empty left name and by a null left type. The two
    // marks must agree in both directions, as look-ups may use either.
    EXPECT_EQ(*o->left_name == 0, o->left == nullptr) << o->name;
  }
  EXPECT_STREQ(get_operator(1)->name, "%");
  // The numbers just outside 1..n raise an error. That differs from the look-up by symbol and
  // types, which answers null when nothing fits.
  for (int bad : {0, -1, n + 1}) {
    try {
      get_operator(bad);
      ADD_FAILURE() << bad;
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, err::BAD_PARAM);
    }
  }
}

// A point in time plus or minus any day-time interval keeps its own type:
// no conversion to DATE (which drops the time of day) may win the look-up.
TEST_F(OperatorTest, DayTimeIntervalsKeepThePointType) {
  for (int point : {TYPE_TIME, TYPE_TIMEZ, TYPE_DATETIME, TYPE_DATETIMEZ}) {
    for (int iv = TYPE_INTERVAL_D; iv <= TYPE_INTERVAL_S; ++iv) {
      // The rule covers day-time intervals alone, so the month interval is passed over when the id
      // range reaches it.
      if (iv == TYPE_INTERVAL_MON) continue;
      for (const char* sym : {"+", "-"}) {
        Operator* o = find_buildin_operator(sym, sys_dtypes[point], sys_dtypes[iv], nullptr);
        ASSERT_NE(o, nullptr) << sys_dtypes[point]->name << " " << sym << " " << sys_dtypes[iv]->name;
        // Checking the left type as well as the result shows that the entry takes the point in
        // time directly. An entry reached by converting the left operand would carry another
        // descriptor here.
        EXPECT_EQ(o->left, sys_dtypes[point]) << sys_dtypes[point]->name << " " << sym << " " << sys_dtypes[iv]->name;
        EXPECT_EQ(o->result, sys_dtypes[point]) << sys_dtypes[point]->name << " " << sym << " " << sys_dtypes[iv]->name;
      }
    }
  }
}

TEST_F(OperatorTest, ScoringAndCache) {
  struct Case {
    const char* sym;
    TType* left;
    TType* right;
    TType* want_result;  // null: no operator
    // Zero means that no exact score is expected: the winner is then only required to lie strictly
    // between 100 and 200.
    int score;
  } cases[] = {
      {"+", SysTypeI4, SysTypeI4, SysTypeI8, 200},
      {"-", nullptr, SysTypeI4, SysTypeI4, 200},
      {"=", SysTypeI4, SysTypeI4, SysTypeBool, 200},
      {"+", SysTypeI2, SysTypeI4, SysTypeI8, 0},  // by conversion: any winner below 200
      {"NOSUCH", SysTypeI4, SysTypeI4, nullptr, 0},
      {"+", nullptr, SysTypeI4, SysTypeI4, 0},  // the prefix entry: no two-operand entry takes a missing left
  };
  for (const Case& c : cases) {
    // Starts at a value no case accepts, so a look-up that finds an operator without writing the
    // score fails the comparisons below.
    int score = -1;
    Operator* o = find_buildin_operator(c.sym, c.left, c.right, &score);
    if (!c.want_result) {
      EXPECT_EQ(o, nullptr) << c.sym;
      continue;
    }
    ASSERT_NE(o, nullptr) << c.sym;
    // With no left operand the entry found must have no left type either. These cases end here,
    // before the result and score comparisons.
    if (!c.left) {
      EXPECT_EQ(o->left, nullptr) << "a prefix entry";
      continue;
    }
    // Operands that are the very descriptors of the entry score 200, as INTEGER + INTEGER does.
    // SMALLINT + INTEGER has one operand to convert and stays below that, and which result type
    // wins is left open.
    if (c.score) {
      EXPECT_EQ(o->result, c.want_result) << c.sym;
      EXPECT_EQ(score, c.score) << c.sym;
    } else {
      EXPECT_LT(score, 200) << c.sym;
      EXPECT_GT(score, 100) << c.sym;
    }
  }
  // A successful look-up stores the operator under the left type name, the symbol and the right
  // type name. The next line reads that entry back directly, and the repeated look-up must return
  // the same pointer.
  Operator* plus = get_operator("+", SysTypeI4, SysTypeI4);
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(cache_get_operator("INTEGER", "+", "INTEGER"), plus) << "cached";
  EXPECT_EQ(get_operator("+", SysTypeI4, SysTypeI4), plus);
  EXPECT_EQ(get_operator("nosuch", SysTypeI4, SysTypeI4), nullptr);
  EXPECT_EQ(cache_get_operator("INTEGER", "NOSUCH", "INTEGER"), nullptr) << "a miss is not cached";
  Operator* prefix = get_operator("-", nullptr, SysTypeI4);
  ASSERT_NE(prefix, nullptr);
  EXPECT_STREQ(prefix->left_name, "");
  // A clone scores by conversion (25 a side), not as the very descriptor.
  TType* copy = clone_type(curr_mem(), SysTypeI4);
  int score = 0;
  Operator* eq = find_buildin_operator("=", copy, copy, &score);
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(score, 50);
}

TEST_F(OperatorTest, TiesGoToTheFirstInSortedOrder) {
  // Two "=" entries over CLOB operands score 200 each: the one numbered
  // first wins, whatever the order they were offered in.
  Operator* a = &clob_ops[0];
  // This entry comes from the BLOB list, yet it competes for CLOB operands with the one above. The
  // assertions guard the array positions: if either list were reordered, the test would stop here
  // rather than compare unrelated operators.
  Operator* b = &blob_ops[0];
  ASSERT_STREQ(a->name, "=");
  ASSERT_STREQ(b->name, "=");
  ASSERT_NE(a->number, b->number);
  int score = 0;
  Operator* o = find_buildin_operator("=", SysTypeClob, SysTypeClob, &score);
  EXPECT_EQ(score, 200);
  // The winner is worked out from the numbers instead of being named, so the check holds whichever
  // of the two sorts first.
  EXPECT_EQ(o, a->number < b->number ? a : b);
  // Symbols match without regard to case.
  EXPECT_EQ(find_buildin_operator("contains", SysTypeClob, SysTypeChar, &score), &clob_ops[2]);
}

class AliasTest : public CatalogTest {};

TEST_F(AliasTest, DefaultFileCreatedAndRead) {
  qvtest::TempDir dir;
  // The loader is given the bin directory but keeps its file in the sibling SETUP directory, so
  // both must exist beforehand.
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0770), 0);
  ASSERT_EQ(mkdir((dir / "SETUP").c_str(), 0770), 0);
  load_type_maps((dir / "bin").c_str());
  std::string path = dir / "SETUP/types.ini";
  // Compared byte for byte with the file, so the CRLF line ends and the column padding count as
  // much as the names.
  std::string want =
      "BOOL      BOOLEAN\r\nINT       INTEGER\r\nSHORT     SMALLINT\r\nLONGINT   BIGINT\r\n"
      "LONG      BIGINT\r\nREAL      FLOAT\r\nDECIMAL   NUMERIC\r\nTEXT      VARCHAR\r\n"
      "NCHAR     CHAR\r\nNVARCHAR  VARCHAR\r\nNVARCHAR2 VARCHAR\r\nVARCHAR2  VARCHAR\r\n"
      "NCLOB     CLOB\r\nPLS_INTEGER INTEGER\r\nBINARY_INTEGER INTEGER\r\nBINARY_DOUBLE DOUBLE\r\n"
      "BINARY_FLOAT FLOAT\r\nRAW BINARY\r\n";
  EXPECT_EQ(qvtest::read_file(path), want);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // Aliases match in any case. A name that is no alias comes back as it was given: INT2 is not
  // taken for INT, and VARCHAR is already a real type name.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"VarChar2", "VARCHAR"}, {"varchar2", "VARCHAR"}, {"VARCHAR", "VARCHAR"},
               {"INTEGER", "INTEGER"}, {"RAW", "BINARY"}, {"BINARY_FLOAT", "FLOAT"}, {"INT2", "INT2"}};
  for (const Case& c : cases) EXPECT_STREQ(type_alias_of(c.in), c.out) << c.in;
  EXPECT_STREQ(xlateSqlType("long"), "BIGINT") << "the grammars' entry";

  // The first of two entries wins, an odd last token is ignored, an empty
  // file stays empty.
  auto reload = [&](const std::string& text) {
    // Binary mode keeps the bytes as given. Loading again replaces the earlier list and does not
    // add to it, which is why INT is unknown after the empty file.
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    load_type_maps((dir / "bin").c_str());
  };
  // Tokens are taken in pairs across spaces, tabs and line ends: INT INTEGER, then INT BIGINT,
  // then LONG without a partner. INT keeps INTEGER, and LONG translates to itself because the
  // default LONG entry went with the old list.
  reload("INT INTEGER\n\tINT   BIGINT LONG");
  EXPECT_STREQ(type_alias_of("int"), "INTEGER");
  EXPECT_STREQ(type_alias_of("LONG"), "LONG");
  // The default list is written when the file is missing, not when it is empty.
  reload("");
  EXPECT_STREQ(type_alias_of("INT"), "INT");
  EXPECT_EQ(qvtest::read_file(path), "");
  std::string long_tok(300, 'Q');
  reload(long_tok + " INTEGER");
  EXPECT_STREQ(type_alias_of(long_tok.c_str()), "INTEGER");
  // Later tests translate by the default list again.
  reload(want);
}

}  // namespace

namespace {

// A connection that keeps what is sent; the client sends nothing.
struct CaptureDbc {
  // Must stay the first member: the send callback gets the DBC pointer and casts it back to the
  // whole struct.
  DBC dbc{};
  std::string out;
  CaptureDbc() {
    // Returning the full length reports everything as sent, so the caller has no remainder to send
    // again.
    dbc.send = [](DBC* c, const void* b, int n) {
      reinterpret_cast<CaptureDbc*>(c)->out.append(static_cast<const char*>(b), static_cast<size_t>(n));
      return n;
    };
    dbc.flush = [](DBC*) { return 0; };
    dbc.test_in = [](DBC*) { return 0; };
    dbc.read = [](DBC*, char*, int) { return 0; };
  }
};

// A cursor over captured bytes. Each read moves the position on, so calls must follow the order of
// the wire format. It holds a reference, so the string has to outlive it.
struct Reader {
  const std::string& s;
  size_t at = 0;
  char byte() { return s.at(at++); }
  // Four bytes, most significant first: 0 0 0 2 reads as 2. Running past the end throws from at()
  // instead of returning a wrong number.
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s.at(at++));
    return static_cast<int32_t>(v);
  }
  std::string text() {
    int32_t n = i32();
    std::string t = s.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return t;
  }
};

// Reads a listing: the column names, then each row's values as texts.
std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>> read_listing(const std::string& s) {
  Reader r{s};
  // EXPECT is used throughout because the fatal assertions of gtest need a function that returns
  // void.
  EXPECT_EQ(r.byte(), 'A');
  int cols = r.i32();
  std::vector<std::string> names;
  for (int i = 0; i < cols; ++i) {
    names.push_back(r.text());
    // Each column name is followed by three integers. The first two are skipped unchecked, and the
    // third must be zero.
    r.i32();
    r.i32();
    EXPECT_EQ(r.i32(), 0);
  }
  std::vector<std::vector<std::string>> rows;
  // No row count is sent ahead, so rows are read until the bytes run out, and each must open with
  // its own marker byte.
  while (r.at < s.size()) {
    EXPECT_EQ(r.byte(), 'R');
    std::vector<std::string> row;
    for (int i = 0; i < cols; ++i) row.push_back(r.text());
    rows.push_back(row);
  }
  return {names, rows};
}

using cattest::CatalogTest;
class ListingTest : public CatalogTest {};

TEST_F(ListingTest, DataTypesAndOperatorsOnTheWireAndAsRows) {
  CaptureDbc types;
  send_datatype_info(&types.dbc);
  auto [tnames, trows] = read_listing(types.out);
  EXPECT_EQ(tnames, (std::vector<std::string>{"DOMAIN_NAME", "TYPE_UID", "TYPE_ID", "IS_SYS"}));
  ASSERT_EQ(trows.size(), 39u);
  EXPECT_EQ(trows[0][0], "NULL");
  // Integers travel as four raw bytes, so type 1 is 0 0 0 1. The explicit length is needed because
  // a plain literal would end at the first zero byte.
  EXPECT_EQ(trows[0][1], std::string("\0\0\0\1", 4));
  EXPECT_EQ(trows[38][0], "ROWID");
  EXPECT_EQ(trows[38][3], "T");

  CaptureDbc ops;
  send_operator_info(&ops.dbc);
  auto [onames, orows] = read_listing(ops.out);
  EXPECT_EQ(onames.size(), 5u);
  ASSERT_EQ(static_cast<int>(orows.size()), buildin_op_count());
  EXPECT_EQ(orows[0][0], "%");

  LinkMem mem;
  init_link_mem(&mem, false, nullptr);
  XVector<SRow*> rows;
  sys_datatypes_rows_maker(&mem.head, rows);
  EXPECT_EQ(rows.count, 39);
  // The second maker appends to the same vector, so the count becomes 39 plus the number of
  // operators.
  sys_operators_rows_maker(&mem.head, rows);
  EXPECT_EQ(rows.count, 39 + buildin_op_count());
  // The pointers go before the memory context their rows were made in.
  rows.clear();
  mem.head.clear(&mem.head);
}

TEST_F(ListingTest, MethodsOnTheWireAndAsRows) {
  // Static storage, because the registry is handed a pointer and the test never takes the method
  // out again. The arguments form a chain, INTEGER then CHAR, which is the order of the PARAMS
  // text.
  static const MethodArg c{"CHAR", nullptr};
  static const MethodArg i{"INTEGER", &c};
  static Method plug{"LISTED_PLUG", "CHAR", 2, &i, nullptr, 0, 0};
  add_blade_method(&plug);
  CaptureDbc out;
  send_method_info(&out.dbc);
  auto [names, rows] = read_listing(out.out);
  EXPECT_EQ(names, (std::vector<std::string>{"NAME", "RET_TYPE", "PARAM_NUM", "PARAMS", "IS_SYS"}));
  int n = buildin_mthd_count();
  // At least n + 1 rows and not exactly, since plug-ins registered elsewhere in the same process
  // may be listed too.
  ASSERT_GE(static_cast<int>(rows.size()), n + 1);
  for (int k = 0; k < n; ++k) {
    // Methods are numbered from 1 and rows from 0, so row k shows method k + 1. Plug-ins follow
    // the built-ins, with the latest at the back.
    const Method* m = get_method(k + 1);
    EXPECT_EQ(rows[static_cast<size_t>(k)][0], m->name);
    EXPECT_EQ(rows[static_cast<size_t>(k)][4], "T");
  }
  const std::vector<std::string>& last = rows.back();
  EXPECT_EQ(last[0], "LISTED_PLUG");
  EXPECT_EQ(last[2], std::string("\0\0\0\2", 4));
  EXPECT_EQ(last[3], "INTEGER,CHAR");
  EXPECT_EQ(last[4], "F") << "a plug-in is no system method";

  LinkMem mem;
  init_link_mem(&mem, false, nullptr);
  XVector<SRow*> srows;
  sys_methods_rows_maker(&mem.head, srows);
  EXPECT_EQ(srows.count, static_cast<int>(rows.size()));
  srows.clear();
  mem.head.clear(&mem.head);
}

}  // namespace
