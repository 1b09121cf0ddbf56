// Column and index look-ups, the modify key and the KEYS text of indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_index_keys.h"
#include "catalog/cata_table.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "tests/catalog/cata_fixture.h"
#include "types/ttype.h"

namespace {

using cattest::CatalogTest;

struct Col {
  const char* name;
  TType* type;
  int32_t scale;
  bool deleted;
};

class TableTest : public CatalogTest {
 protected:
  // Tables, columns, names and indexes are all allocated in the memory of their table, so clearing
  // it releases them together. The head is part of the LinkMem, so clear has to come before the
  // free.
  ~TableTest() override {
    for (LinkMem* m : mems_) {
      m->head.clear(&m->head);
      mc_free(m);
    }
  }
  // Each table gets its own LinkMem, and the Table itself lives inside it, so no pointer to a
  // table may be used once the fixture is gone.
  Table* table(const char* name, const std::vector<Col>& cols) {
    LinkMem* m = create_link_mem(cata_mem, true);
    mems_.push_back(m);
    auto* t = static_cast<Table*>(mc_alloc0(&m->head, sizeof(Table)));
    t->mem = &m->head;
    t->name = mc_strdup(t->mem, name);
    t->obj_id = 77;
    t->field_num = static_cast<int>(cols.size());
    auto* f = static_cast<Field*>(mc_alloc0(t->mem, sizeof(Field) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      f[i].name = mc_strdup(t->mem, cols[i].name);
      f[i].type = cols[i].type;
      f[i].SCALE = cols[i].scale;
      f[i].DELETED = cols[i].deleted;
    }
    t->fields = f;
    return t;
  }
  // The keys follow the Index in the same allocation. Indexes are appended in call order, which
  // decides between equally good ones in the modify key test.
  Index* index(Table* t, const char* name, int32_t id, std::vector<int> keys, bool unique) {
    auto* idx = static_cast<Index*>(mc_alloc0(t->mem, sizeof(Index) + sizeof(IdxKey) * (keys.size() + 1)));
    idx->index_name = mc_strdup(t->mem, name);
    idx->index_id = id;
    idx->table = t;
    idx->mem = t->mem;
    idx->is_unique = unique;
    idx->field_num = static_cast<int>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) idx->keys[i].field_no = keys[i];
    t->indexes = mc_lappend(t->mem, t->indexes, idx);
    return idx;
  }
  std::vector<LinkMem*> mems_;
};

TEST_F(TableTest, ColumnNumbers) {
  // A deleted column keeps its place in the array, so "b" is number 2 although "Gone" can no
  // longer be found.
  Table* t = table("T", {{"A", SysTypeI4, 0, false}, {"Gone", SysTypeI4, 0, true}, {"b", SysTypeChar, 10, false}});
  // Eleven columns: a system table of that size bisects a sorted map.
  std::vector<Col> wide;
  const char* names[] = {"ZETA", "ALPHA", "MIKE", "BRAVO", "YANKEE", "ECHO", "KILO", "DELTA", "GOLF", "X", "CHARLIE"};
  for (const char* n : names) wide.push_back({n, SysTypeI4, 0, false});
  Table* w = table("SYS_WIDE", wide);
  build_name2fno_tab(w);
  ASSERT_NE(w->name2fno, nullptr);
  // Bisecting needs a strictly ascending map; an equal neighbour would mean a name entered twice.
  for (int i = 1; i < w->field_num; ++i) EXPECT_LT(strcmp(w->name2fno[i - 1].name, w->name2fno[i].name), 0);
  struct Case {
    const Table* t;
    const char* name;
    bool caps;
    int want;
  } cases[] = {
      {t, "A", true, 0},        {t, "a", true, 0},        {t, "a", false, -101},
      {t, "B", true, 2},        {t, "GONE", true, -101},  {t, "rowid", true, -1},
      {t, "rowid", false, -101}, {t, "ROWID", false, -1}, {t, "ROWVER", true, -2},
      {t, "rowpos", true, -3},  {t, "TRANID", true, -4},  {t, "isdel", true, -5},
      {t, "NOPE", true, -101},  {w, "ZETA", true, 0},     {w, "charlie", true, 10},
      {w, "KILO", true, 6},     {w, "MIKEY", true, -101}, {w, "ISDEL", true, -5},
  };
  // A hit returns the position in the column array, not in the sorted map: CHARLIE is 10 although
  // it sorts near the front. The names from ROWID to ISDEL give -1 to -5 without being in the
  // array, and -101 means no such column. With caps off the spelling must match exactly, so
  // "rowid" is not found. MIKEY makes sure that bisecting does not settle for the neighbour MIKE.
  for (const Case& c : cases) {
    g_cata_caps = c.caps;
    EXPECT_EQ(get_field_no(c.t, c.name), c.want) << c.t->name << "." << c.name << " caps " << c.caps;
  }
  g_cata_caps = true;
  change_col_name(t, 0, "RENAMED");
  EXPECT_EQ(get_field_no(t, "RENAMED"), 0);
  EXPECT_EQ(get_field_no(t, "A"), -101);
}

TEST_F(TableTest, IndexLookups) {
  Table* t = table("T", {{"A", SysTypeI4, 0, false}});
  Index* i1 = index(t, "I1", 11, {0}, false);
  Index* i2 = index(t, "I2", 12, {0}, false);
  EXPECT_EQ(get_index(t, "i2"), i2);
  EXPECT_EQ(get_index(t, 11), i1);
  EXPECT_EQ(get_index(t, 13), nullptr);
  EXPECT_EQ(get_index(t, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(get_index(nullptr, 11), nullptr);
  // From here the table counts as index-organised: I1 is still in the index list but is no longer
  // found, by design of the look-up.
  t->tab_kind = 1;
  t->iot_index = i2;
  EXPECT_EQ(get_index(t, 12), i2);
  EXPECT_EQ(get_index(t, 11), nullptr) << "an index-organised table finds only its row index";
}

TEST_F(TableTest, ModifyKey) {
  TType* lob = SysTypeBlob;
  struct Case {
    const char* what;
    std::vector<Col> cols;
    std::vector<std::pair<std::vector<int>, bool>> indexes;  // keys, unique
    std::vector<int32_t> want;
  } cases[] = {
      {"fewest keys", {{"A", SysTypeI4, 0, false}, {"B", SysTypeI4, 0, false}, {"C", SysTypeI4, 0, false}},
       {{{0, 1}, true}, {{2}, true}}, {2}},
      {"shorter key", {{"C10", SysTypeChar, 10, false}, {"I", SysTypeI4, 0, false}},
       {{{0}, true}, {{1}, true}}, {1}},
      {"first of equals", {{"X", SysTypeI4, 0, false}, {"Y", SysTypeI4, 0, false}},
       {{{1}, true}, {{0}, true}}, {1}},
      {"not unique: comparable columns", {{"A", SysTypeI4, 0, false}, {"L", lob, 0, false}, {"D", SysTypeI4, 0, true},
        {"C", SysTypeChar, 5, false}}, {{{0}, false}}, {0, 3}},
      {"numeric precision", {{"N", SysTypeNum, (3 << 16) | 0, false}, {"I", SysTypeI4, 0, false}},
       {{{1}, true}, {{0}, true}}, {0}},
  };
  // Among unique indexes fewer keys win, then the shorter key: an integer beats CHAR(10), and a
  // number of precision 3, held in the upper half of SCALE, beats an integer. On a tie the index
  // added first is taken. Without a unique index every column serves except the BLOB and the
  // deleted one, which leaves 0 and 3.
  for (const Case& c : cases) {
    Table* t = table("T", c.cols);
    for (auto& [keys, unique] : c.indexes) index(t, "I", 1, keys, unique);
    build_modify_key(t, false);
    std::vector<int32_t> got(t->mkey_cols, t->mkey_cols + t->mkey_num);
    EXPECT_EQ(got, c.want) << c.what;
    // The chosen columns are also marked in the column array, so a change to the selection has to
    // keep both in step.
    for (int fno : c.want) EXPECT_EQ(t->fields[fno].key_col, 1) << c.what;
  }
  // Built once; force rebuilds after an index change.
  Table* t = table("T", {{"A", SysTypeI4, 0, false}, {"B", SysTypeI4, 0, false}});
  // No index exists yet, so both columns form the key. Adding PK alone changes nothing because the
  // key is already built; only the forced call replaces it with column 1.
  build_modify_key(t, false);
  EXPECT_EQ(t->mkey_num, 2);
  index(t, "PK", 2, {1}, true);
  build_modify_key(t, false);
  EXPECT_EQ(t->mkey_num, 2);
  build_modify_key(t, true);
  ASSERT_EQ(t->mkey_num, 1);
  EXPECT_EQ(t->mkey_cols[0], 1);
}

class KeysTest : public TableTest {
 protected:
  // Unlike index(), this neither fills the keys nor adds the index to the table. The keys start
  // zeroed for parse_index_keys, and n is both the room allocated and the FIELD_NUM it is checked
  // against.
  Index* keyed(Table* t, const char* name, int n, int type = 0) {
    auto* idx = static_cast<Index*>(mc_alloc0(t->mem, sizeof(Index) + sizeof(IdxKey) * static_cast<size_t>(n)));
    idx->index_name = mc_strdup(t->mem, name);
    idx->table = t;
    idx->mem = t->mem;
    idx->field_num = n;
    idx->index_type = type;
    return idx;
  }
  // Returns 0 when nothing is thrown, also when parse_index_keys returns false, so a damaged key
  // text has to be checked through the return value instead.
  int err_of(Table* t, Index* idx, const char* keys) {
    try {
      parse_index_keys(t, idx, keys);
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }
};

TEST_F(KeysTest, ColumnKeysRoundTrip) {
  // Quotes inside names are doubled in the key text, so the column Na"me appears as "Na""me". The
  // table name has a quote as well.
  Table* t = table("T\"Q", {{"ID", SysTypeI4, 0, false}, {"Na\"me", SysTypeChar, 8, false}, {"lower", SysTypeI8, 0, false}});
  struct Case {
    const char* keys;
    std::vector<int> fields;
    std::vector<int> desc;
  } cases[] = {
      {"\"ID\"", {0}, {0}},
      {"\"Na\"\"me\" DESC,\"ID\"", {1, 0}, {1, 0}},
      {"\"lower\",\"Na\"\"me\",\"ID\" DESC", {2, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    // The index name holds a quote too: the statement built around the
    // keys still parses.
    Index* idx = keyed(t, "I\"X", static_cast<int>(c.fields.size()));
    EXPECT_TRUE(parse_index_keys(t, idx, c.keys)) << c.keys;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(idx->keys[i].field_no, c.fields[i]) << c.keys;
      EXPECT_EQ(idx->keys[i].desc, c.desc[i]) << c.keys;
      EXPECT_EQ(idx->keys[i].type_id, t->fields[c.fields[i]].type->type_id) << c.keys;
      EXPECT_NE(idx->keys[i].cmp_func, nullptr);
    }
    // Printing must give back the exact text: quotes doubled again, and DESC only on descending
    // keys.
    EXPECT_STREQ(index_key2str(idx), c.keys);
  }
  EXPECT_STREQ(index_key2str(keyed(t, "EMPTY", 0)), "");
  // More keys than FIELD_NUM: a damaged row, and only the room there is
  // gets written.
  Index* one = keyed(t, "I", 1);
  EXPECT_FALSE(parse_index_keys(t, one, "\"lower\",\"ID\""));
  // The first key, "lower", is column 2 and is stored; "ID" has no slot left and makes the call
  // return false without an exception.
  EXPECT_EQ(one->keys[0].field_no, 2);
  EXPECT_EQ(err_of(t, keyed(t, "I", 1), "\"NOPE\""), err::FIELD_NO_EXIST);
  EXPECT_STREQ(scope_.thd().err_text, "字段NOPE不存在");
  EXPECT_EQ(err_of(t, keyed(t, "I", 1), "\"ID\" ASC DESC"), 90) << "a text that does not parse";
}

TEST_F(KeysTest, FunctionKeys) {
  std::vector<Col> cols;
  const char* names[] = {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"};
  for (const char* n : names) cols.push_back({n, SysTypeI4, 0, false});
  Table* t = table("F", cols);
  Index* idx = keyed(t, "FI", 2);
  // Key 0 is a plain column, key 1 a function over two columns. Its argument columns are listed as
  // they appear in the text, also from inside the CAST, so C2 comes before C1; the constant 1 is
  // not counted.
  parse_index_keys(t, idx, "\"C0\",SUBSTR(\"C2\",1,CAST(\"C1\" AS INTEGER)) DESC");
  const IdxKey& k = idx->keys[1];
  EXPECT_NE(k.func_expr, nullptr);
  // Analysed and planned: the key is computed and compared by its result type.
  EXPECT_NE(k.func_eval, nullptr);
  EXPECT_NE(k.cmp_func, nullptr);
  EXPECT_NE(k.type_id, 0);
  EXPECT_EQ(k.desc, 1);
  ASSERT_EQ(k.arg_num, 2);
  EXPECT_EQ(k.arg_fields[0], 2);
  EXPECT_EQ(k.arg_fields[1], 1);
  // Printed and parsed again: the same key.
  const char* text = index_key2str(idx);
  Index* again = keyed(t, "FI", 2);
  parse_index_keys(t, again, text);
  EXPECT_EQ(again->keys[1].desc, 1);
  EXPECT_EQ(again->keys[1].arg_num, 2);
  EXPECT_EQ(again->keys[1].arg_fields[0], 2);
  EXPECT_EQ(again->keys[1].arg_fields[1], 1);
  // text is still read after the second call of index_key2str, so the comparison means something
  // only if each call returns its own storage.
  EXPECT_STREQ(index_key2str(again), text);

  struct Case {
    const char* keys;
    int err;
  } cases[] = {
      {"UPPER('a',1)", err::IDX_FUNC_NO_COL},
      {"F(\"C0\",\"C1\",\"C2\",\"C3\",\"C4\",\"C5\",\"C6\",\"C7\",\"C8\")", err::IDX_FUNC_COLS},
      // Eight columns pass the count; F is then no known function.
      {"F(\"C0\",\"C1\",\"C2\",\"C3\",\"C4\",\"C5\",\"C6\",\"C7\")", err::IDX_KEY_NOT_FUNC},
      {"INTEGER(\"C0\")", err::IDX_KEY_NOT_FUNC},
      {"F(\"C0\"+1)", err::IDX_FUNC_ARG},
      {"F(\"NOPE\")", err::FIELD_NO_EXIST},
  };
  // The order of the checks shows in these cases: F is no known function, yet too many columns, an
  // expression as argument or a missing column is reported first. Each case gets a fresh index, so
  // nothing is left over from a failed parse.
  for (const Case& c : cases) EXPECT_EQ(err_of(t, keyed(t, "I", 1), c.keys), c.err) << c.keys;
}

}  // namespace
