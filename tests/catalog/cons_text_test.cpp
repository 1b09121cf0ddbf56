// Constraint definition texts on in-memory descriptors: the list tokenizer,
// column lists of foreign keys, the choice and key order of the index that
// serves a foreign key, column renames in the texts and generated names.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "catalog/cata_name_list.h"
#include "catalog/cata_tab_cons.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "tests/catalog/cata_fixture.h"

namespace {

using cattest::CatalogTest;

// Each test runs a table of cases against descriptors built by hand, so no catalog rows are read
// to describe a table. The table and index helpers zero-fill the descriptors and set the fields
// the cases need, and each index shares the memory of its table. Column numbers are positions in
// the name list given to the table helper, and the expected numbers in the cases rely on that.
// Every case passes its text or description to the checks, so a failure names the case.
class ConsText : public CatalogTest {
 protected:
  // The clear function and the context head sit inside the block that mc_free releases, so
  // clearing has to come first. Indexes need no step of their own because they were allocated from
  // their table's context.
  ~ConsText() override {
    for (LinkMem* m : mems_) {
      m->head.clear(&m->head);
      mc_free(m);
    }
  }
  Table* table(std::vector<const char*> cols, int32_t kind = 0) {
    LinkMem* m = create_link_mem(cata_mem, true);
    mems_.push_back(m);
    auto* t = static_cast<Table*>(mc_alloc0(&m->head, sizeof(Table)));
    t->mem = &m->head;
    t->tab_kind = kind;
    t->field_num = static_cast<int>(cols.size());
    auto* f = static_cast<Field*>(mc_alloc0(t->mem, sizeof(Field) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) f[i].name = mc_strdup(t->mem, cols[i]);
    t->fields = f;
    return t;
  }
  // Keys are column numbers; -1 is a function key.
  Index* index(Table* t, std::vector<int> keys, bool on_list = true) {
    // One allocation holds the index and its trailing key array, so the size must grow with the
    // number of keys.
    auto* x = static_cast<Index*>(mc_alloc0(t->mem, sizeof(Index) + sizeof(IdxKey) * keys.size()));
    x->table = t;
    x->field_num = static_cast<int>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      x->keys[i].field_no = keys[i] < 0 ? 0 : keys[i];
      // Only a non-null marker: the pointer leads back to the index, not to an expression, and
      // must not be followed as one. Its field_no stays 0, so matching on the number alone would
      // mistake it for column 0.
      if (keys[i] < 0) x->keys[i].func_expr = reinterpret_cast<Expr*>(x);
    }
    if (on_list) t->indexes = mc_lappend(t->mem, t->indexes, x);
    return x;
  }
  std::vector<LinkMem*> mems_;
};

std::vector<std::string> tokens(const char* text) {
  std::vector<std::string> out;
  // No token in these cases is longer than the text, so this size leaves room for the terminator.
  // The buffer is handed over again on each call, which is why every token is copied into a string
  // at once.
  std::vector<char> buf(strlen(text) + 1);
  int32_t pos = 0;
  while (char* tok = next_token(text, &pos, buf.data())) out.emplace_back(tok);
  return out;
}

// A doubled quote yields one quote character. An unquoted name runs up to the comma and keeps
// brackets and blanks, as "X) " shows. An empty quoted name ends the reading, so in the fourth
// case A is never reached.
TEST_F(ConsText, NextTokenReadsListsNamesAndBrackets) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {R"(("A","B")("C","D"))", {"(", "A", "B", ")", "(", "C", "D", ")"}},
      {R"("A""B",C)", {"A\"B", "C"}},
      {"X) ,Y", {"X) ", "Y"}},
      {R"("",A)", {}},
      {R"("A","")", {"A"}},
      {R"("unterminated)", {"unterminated"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

// Names become column numbers followed by one trailing 0: "B","A" gives {1, 0, 0}. A surplus name
// in the second list is ignored, while an unknown name or a short second list fails the whole
// text. Without a referenced table the second array is all zeros.
TEST_F(ConsText, ForeignKeyColumnLists) {
  Table* fk = table({"A", "B", "C"});
  Table* ref = table({"ID", "REGION"});
  struct Case {
    const char* text;
    bool with_second;
    int32_t n;
    std::vector<int32_t> first, second;  // n + 1 entries when n > 0
  } cases[] = {
      {R"(("B","A")("REGION","ID"))", true, 2, {1, 0, 0}, {1, 0, 0}},
      {R"("C","A")", false, 2, {2, 0, 0}, {0, 0, 0}},
      {R"(("A","ROWID")("ID","REGION"))", true, 0, {}, {}},
      {R"(("A","NOPE")("ID","REGION"))", true, 0, {}, {}},
      {R"(("A","B")("ID"))", true, 0, {}, {}},       // second list too short
      {R"(("A","B"))", true, 0, {}, {}},             // no second list
      {R"(("A")("ID","REGION"))", true, 1, {0, 0}, {0, 0}},
      {"()", true, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // Both pointers start as a non-null dummy, so finding null after a failed parse proves that
    // the function itself reset them.
    int32_t *a = reinterpret_cast<int32_t*>(1), *b = reinterpret_cast<int32_t*>(1);
    int32_t n = parse_fk_fields(curr_mem(), fk, c.with_second ? ref : nullptr, c.text, &a, &b);
    ASSERT_EQ(n, c.n) << c.text;
    if (n == 0) {
      EXPECT_EQ(a, nullptr) << c.text;
      EXPECT_EQ(b, nullptr) << c.text;
      continue;
    }
    EXPECT_EQ(std::vector<int32_t>(a, a + n + 1), c.first) << c.text;
    EXPECT_EQ(std::vector<int32_t>(b, b + n + 1), c.second) << c.text;
  }
}

// In the first case the pairs are 1 with 10 and 0 with 11. The index keys begin 0, 1, so the pairs
// are sorted to {0, 1} and {11, 10}. Without a fitting index both arrays keep their order.
TEST_F(ConsText, ServingIndexAndKeyOrder) {
  // Referenced table columns A=0, B=1, C=2; referencing columns 10, 11, ...
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<std::vector<int>> indexes;  // in list order
    int iot;                                // index of `indexes` used as iot_index, -1 none
    std::vector<int32_t> ref_cols;
    int want;                               // position in `indexes`, -1 none
    std::vector<int32_t> want_ref, want_cols;
  } cases[] = {
      {"reordered to the key", 0, {{0, 1, 2}}, -1, {1, 0}, 0, {0, 1}, {11, 10}},
      {"not the leading keys", 0, {{0, 2, 1}}, -1, {1, 0}, -1, {1, 0}, {10, 11}},
      {"a column twice", 0, {{0, 1}}, -1, {0, 0}, -1, {0, 0}, {10, 11}},
      {"too few keys", 0, {{1}}, -1, {1, 0}, -1, {1, 0}, {10, 11}},
      {"first that qualifies", 0, {{2}, {1, 0}, {0, 1}}, -1, {0, 1}, 1, {1, 0}, {11, 10}},
      {"function key is no column 0", 0, {{-1, 1}}, -1, {0, 1}, -1, {0, 1}, {10, 11}},
      {"organising index only", 1, {{0, 1}, {1, 0}}, 1, {0, 1}, 1, {1, 0}, {11, 10}},
      {"other kinds have none", 2, {{0, 1}}, -1, {0, 1}, -1, {0, 1}, {10, 11}},
  };
  for (const Case& c : cases) {
    Table* ref = table({"A", "B", "C"}, c.kind);
    std::vector<Index*> xs;
    // Only kind 0 puts its indexes on the table's list; the organising index of kind 1 can be
    // reached through iot_index alone.
    for (const auto& keys : c.indexes) xs.push_back(index(ref, keys, c.kind == 0));
    if (c.iot >= 0) ref->iot_index = xs[static_cast<size_t>(c.iot)];
    std::vector<int32_t> ref_cols = c.ref_cols, cols;
    // Numbers from 10 up cannot be confused with referenced columns, so a pair torn apart by the
    // reordering shows.
    for (size_t i = 0; i < ref_cols.size(); ++i) cols.push_back(10 + static_cast<int32_t>(i));
    Index* got = pick_fk_index(ref, cols.data(), ref_cols.data(), static_cast<int32_t>(cols.size()));
    EXPECT_EQ(got, c.want < 0 ? nullptr : xs[static_cast<size_t>(c.want)]) << c.what;
    EXPECT_EQ(ref_cols, c.want_ref) << c.what;
    EXPECT_EQ(cols, c.want_cols) << c.what;
  }
}

// The primary key variant touches only the first list and the foreign key variant only the second,
// so a text without a second list comes back unchanged. Names match regardless of case. A name
// inside a function expression is left alone, and a null old name changes nothing.
TEST_F(ConsText, RenamesInDefinitions) {
  struct Case {
    bool second_list;  // replace_fk_str, else replace_pk_str
    const char* text;
    const char* old_name;
    const char* want;
  } cases[] = {
      {false, R"("A","B")", "A", R"("X","B")"},
      {false, R"("a","B")", "A", R"("X","B")"},
      {false, R"(("A","B")("A"))", "A", R"(("X","B")("A"))"},
      {true, R"(("A","B")("A"))", "A", R"(("A","B")("X"))"},
      {true, R"(("C")("A","D"))", "A", R"(("C")("X","D"))"},
      {false, R"("Q""R","A")", "A", R"("Q""R","X")"},
      {false, R"("A" DESC,"B")", "A", R"("X" DESC,"B")"},
      {false, R"(UPPER("A"),"A")", "A", R"(UPPER("A"),"X")"},
      {false, R"("A","B")", nullptr, R"("A","B")"},
      {false, R"("A","")", "A", R"("X","")"},
      {true, R"(("A"))", "A", R"(("A"))"},
  };
  for (const Case& c : cases) {
    char* got = c.second_list ? replace_fk_str(c.text, c.old_name, "X") : replace_pk_str(c.text, c.old_name, "X");
    EXPECT_STREQ(got, c.want) << c.text;
  }
}

TEST_F(ConsText, GeneratedNames) {
  std::string a = gen_cons_name("CONS"), b = gen_cons_name("CONS");
  EXPECT_TRUE(std::regex_match(a, std::regex("^CONS_S[0-9]+$"))) << a;
  EXPECT_NE(a, b);
}

}  // namespace
