// The collection runtime: nested-table members, deletes, trims and walks;
// chunk and directory growth; varray limits; index-by keys in order, range
// deletes, walks and growth; the store rule's inline limit and moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <climits>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "tests/support/test_thd.h"
#include "types/pls_coll.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Runs the three collection kinds inside a thread scope that lives as long as each test. Nested
// tables are driven by position and keep deleted members as gaps, varrays have a fixed limit and
// no gaps, and index-by tables keep their entries sorted by key. Members are QVVar cells, and the
// storage class passed with an assignment decides whether a buffer is copied or taken over. Small
// owners free their collection at scope end, so a test that changes counters by hand must restore
// them first.
class Collections : public ::testing::Test {
  qvtest::ThdScope scope;
};

QVVar int_cell(int32_t x) {
  QVVar v{};
  var_set<int32_t>(&v, x);
  return v;
}

// The caller must release this cell: a text over eight bytes lives in a buffer of its own.
QVVar str_cell(const char* s) {
  QVVar v{};
  var_write(&v, s, static_cast<uint32_t>(strlen(s)));
  return v;
}

// The error number a call raises, 0 when none.
template <class F>
int raised(F f) {
  // Only QVEx is turned into a number; any other exception passes through and fails the test.
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

struct Tab {
  PlsTab* t = make_pls_tab(0, false, TYPE_INTEGER);
  ~Tab() { free_obj(reinterpret_cast<PlsObj*>(t)); }
  // Members 1..n holding 10, 20, ...
  void fill(int n) {
    // The members must exist before they are assigned, since an assignment past the last one
    // raises instead of extending the table. The loop then overwrites the null members just added.
    tab_append(t, n, false);
    for (int i = 1; i <= n; ++i) {
      QVVar v = int_cell(10 * i);
      set_tab_member(t, i, &v, PLS_CURRENT);
    }
  }
};

TEST_F(Collections, NestedTableAfterDeletingOneMember) {
  Tab tab;
  tab.fill(5);
  // An end of -1 means that the single member named by the start is deleted.
  del_tab_member(tab.t, 2, -1);
  EXPECT_EQ(tab.t->count, 4);
  // The gap keeps its position: count falls to 4 while the last subscript stays 5, so count must
  // not be used as the end of a walk.
  EXPECT_EQ(tab_last(tab.t), 5);
  EXPECT_TRUE(tab_member_exist(tab.t, 5));
  EXPECT_FALSE(tab_member_exist(tab.t, 2));
  EXPECT_EQ(tab_next(tab.t, 4), 5);
  // 0 marks the end of a walk, which is unambiguous because subscripts start at 1.
  EXPECT_EQ(tab_next(tab.t, 5), 0);
  EXPECT_EQ(tab_prev(tab.t, 3), 1);
  EXPECT_EQ(tab_next(tab.t, 1), 3);
  // Reading a deleted member and reading outside 1..last raise different errors, so the gap is
  // still known as a position.
  EXPECT_EQ(raised([&] { nth_tab_member(tab.t, 2); }), err::TAB_MEMBER_DELETED);
  EXPECT_EQ(raised([&] { nth_tab_member(tab.t, 0); }), err::SUBSCRIPT_RANGE);
  EXPECT_EQ(raised([&] { nth_tab_member(tab.t, 6); }), err::SUBSCRIPT_RANGE);
  EXPECT_EQ(nth_tab_member(tab.t, 3)->data.i4, 30);
  // Assigning the deleted member brings it back and counts it.
  QVVar v = int_cell(7);
  set_tab_member(tab.t, 2, &v, PLS_CURRENT);
  EXPECT_EQ(tab.t->count, 5);
  EXPECT_TRUE(tab_member_exist(tab.t, 2));
}

// Removing members at the end moves last back: DELETE(4, 99) on five members leaves last at 3.
// DELETE(2, 4) leaves it at 5, since member 5 is still there.
TEST_F(Collections, NestedTableDeletesAndTrims) {
  struct Case {
    const char* what;
    int i, j;      // DELETE(i, j); trim when i == -9
    int trim;
    int count, first, last;
  };
  const Case cases[] = {
      {"DELETE(0) removes everything", 0, -1, 0, 0, 0, 0},
      {"DELETE without arguments", -1, -1, 0, 0, 0, 0},
      {"DELETE(2, 4)", 2, 4, 0, 2, 1, 5},
      {"DELETE(4, 99) stops at the last", 4, 99, 0, 3, 1, 3},
      {"DELETE(9) past the last does nothing", 9, -1, 0, 5, 1, 5},
      {"TRIM(5) on five members", -9, 0, 5, 0, 0, 0},
      {"TRIM(2)", -9, 0, 2, 3, 1, 3},
      {"TRIM(9) stops at the first", -9, 0, 9, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Tab tab;
    tab.fill(5);
    // -9 in i only marks a trim case; it is never passed on as a subscript.
    if (c.i == -9) tab_trim(tab.t, c.trim);
    else del_tab_member(tab.t, c.i, c.j);
    EXPECT_EQ(tab.t->count, c.count) << c.what;
    EXPECT_EQ(tab_first(tab.t), c.first) << c.what;
    EXPECT_EQ(tab_last(tab.t), c.last) << c.what;
  }
  // After a trim of everything an EXTEND gives null members, not deleted ones.
  Tab tab;
  tab.fill(5);
  tab_trim(tab.t, 5);
  tab_append(tab.t, 2, false);
  EXPECT_EQ(tab.t->count, 2);
  EXPECT_FALSE(var_present(nth_tab_member(tab.t, 2)));
  // Subscript 3 is one past the two members and raises TAB_ITEM_UNINIT, while 0 below can never be
  // a subscript and raises another error.
  EXPECT_EQ(raised([&] {
              QVVar v = int_cell(1);
              set_tab_member(tab.t, 3, &v, PLS_CURRENT);
            }),
            err::TAB_ITEM_UNINIT);
  EXPECT_EQ(raised([&] {
              QVVar v = int_cell(1);
              set_tab_member(tab.t, 0, &v, PLS_CURRENT);
            }),
            err::TAB_SUBSCRIPT_BAD);
}

// Cells come in chunks of 1000 and the directory of chunks starts with 100 slots. 1001 members
// take two chunks, so 2000 cells; 100001 members take 101 chunks, one more than the slots, and the
// directory grows to 200.
TEST_F(Collections, NestedTableChunksAndDirectory) {
  struct Case {
    int extend;
    int chunks_cells;
    int dir;
  };
  const Case cases[] = {
      {1000, 1000, 100},
      {1001, 2000, 100},
      {100 * 1000 + 1, 101 * 1000, 200},
      {150 * 1000, 150 * 1000, 200},
      {350 * 1000, 350 * 1000, 450},
  };
  for (const Case& c : cases) {
    Tab tab;
    tab_append(tab.t, c.extend, false);
    EXPECT_EQ(tab.t->allocated, c.chunks_cells) << c.extend;
    EXPECT_EQ(tab.t->dir_cap, c.dir) << c.extend;
    EXPECT_EQ(tab.t->count, c.extend);
    EXPECT_EQ(tab_last(tab.t), c.extend);
  }
}

// A growth past the most members a collection holds fails before taking
// the memory, and leaves the collection as it was.
TEST_F(Collections, GrowthPastTheMostMembersFailsAsAnAllocation) {
  Tab tab;
  tab.fill(3);
  // The table already holds three members, so adding the full maximum goes past the limit by
  // three.
  EXPECT_EQ(raised([&] { tab_append(tab.t, PLS_COLL_MAX_CELLS, false); }), err::MEM_ALLOC);
  EXPECT_EQ(tab.t->count, 3);
  EXPECT_EQ(tab_last(tab.t), 3);
  EXPECT_EQ(tab.t->allocated, PLS_TAB_CHUNK);
  // A varray meets the same limit when it is made, because its maximum size is given then.
  EXPECT_EQ(raised([&] { make_pls_varray(PLS_COLL_MAX_CELLS + 1, false, TYPE_INTEGER); }), err::MEM_ALLOC);
}

// The appends of fetched rows (BULK COLLECT) stop at the same most members
// as EXTEND. The table is made to look full: nothing past its first chunk
// is touched.
TEST_F(Collections, BulkAppendsStopAtTheMostMembers) {
  Tab tab;
  tab.fill(3);
  QVVar v = int_cell(7);
  struct Case {
    const char* what;
    // Captureless lambdas give both append routines one signature; the record case has no use for
    // the value.
    void (*append)(PlsTab* t, QVVar* v);
  };
  const Case cases[] = {
      {"a value", [](PlsTab* t, QVVar* v) { append_tab_with_data(t, v, false); }},
      {"a record",
       [](PlsTab* t, QVVar*) { append_set_new_rec(reinterpret_cast<PlsObj*>(t), TYPE_NESTED_TABLE, 2, false); }},
  };
  for (const Case& c : cases) {
    // Only the counters claim a full table and no memory stands behind them, so an append that
    // missed the limit would reach for chunks that do not exist.
    tab.t->last = tab.t->count = PLS_COLL_MAX_CELLS;
    int err = raised([&] { c.append(tab.t, &v); });
    EXPECT_EQ(tab.t->last, PLS_COLL_MAX_CELLS) << c.what;
    // The true counters go back before the checks and before the table is freed, as freeing it
    // must only see the three real members. That is why the error was kept in a variable.
    tab.t->last = tab.t->count = 3;
    EXPECT_EQ(err, err::MEM_ALLOC) << c.what;
    EXPECT_EQ(tab.t->allocated, PLS_TAB_CHUNK) << c.what;
  }
}

TEST_F(Collections, VarrayLimitAndTrim) {
  PlsVarray* v = make_pls_varray(3, false, TYPE_INTEGER);
  varray_append(v, 3, false);
  EXPECT_EQ(raised([&] { varray_append(v, 1, false); }), err::VARRAY_FULL);
  EXPECT_EQ(v->count, 3);
  EXPECT_EQ(v->last, 3);
  EXPECT_TRUE(varray_member_exist(v, 3));
  EXPECT_FALSE(varray_member_exist(v, 4));
  varray_trim(v, 1);
  EXPECT_EQ(v->last, 2);
  // Past the last member the varray lookup returns a null pointer, where the nested table's lookup
  // raises.
  EXPECT_EQ(varray_member(v, 3), nullptr);
  del_varray_member(v);
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(v->last, 0);
  // An assignment beyond the last member makes the members between live.
  QVVar x = int_cell(5);
  // The varray is empty at this point, yet assigning member 3 is allowed because it lies within
  // the limit of 3. A nested table would raise for a subscript past its last member.
  set_varray_member(v, 3, &x, PLS_CURRENT);
  EXPECT_EQ(v->last, 3);
  EXPECT_EQ(v->count, 3);
  EXPECT_TRUE(varray_member_exist(v, 2));
  free_obj(reinterpret_cast<PlsObj*>(v));
}

struct ITab {
  PlsITab* t;
  explicit ITab(int key_type = TYPE_INTEGER) : t(make_pls_itab(key_type, false, TYPE_INTEGER)) {}
  ~ITab() { free_obj(reinterpret_cast<PlsObj*>(t)); }
  // Both cells hold plain integers and own no buffer, so nothing is released here.
  void put(int32_t k, int32_t v) {
    QVVar key = int_cell(k), val = int_cell(v);
    set_itab_member(t, &key, &val, PLS_CURRENT);
  }
  std::vector<int32_t> keys() const {
    std::vector<int32_t> out;
    // Reads the entry array directly, not through the walk functions, so the stored order itself
    // is checked. The key is the entry's first cell, and i4 is only meaningful for integer keys.
    for (int i = 0; i < t->count; ++i) out.push_back(t->entries[i][0].data.i4);
    return out;
  }
};

// A null pointer, meaning no such key, becomes -1, which the tests calling this never use as a
// key.
int32_t key_of(const QVVar* k) { return k ? k->data.i4 : -1; }

TEST_F(Collections, IndexByKeysWalksAndDeletes) {
  ITab a;
  // The keys go in as 3, 1, 2, so a first key of 1 shows that the order comes from sorting and not
  // from insertion.
  a.put(3, 30);
  a.put(1, 10);
  a.put(2, 20);
  EXPECT_EQ(key_of(itab_first(a.t)), 1);
  QVVar k3 = int_cell(3), k1 = int_cell(1), k4 = int_cell(4), k2 = int_cell(2);
  EXPECT_EQ(key_of(itab_next(a.t, &k1)), 2);
  EXPECT_EQ(itab_next(a.t, &k3), nullptr);
  EXPECT_EQ(itab_prev(a.t, &k1), nullptr);
  EXPECT_EQ(get_itab_member(a.t, &k2)->data.i4, 20);

  ITab b;
  b.put(1, 1);
  b.put(3, 3);
  b.put(5, 5);
  EXPECT_EQ(key_of(itab_first_at(b.t, &k4)), 5);
  // The two lookups treat the absent key 4 differently: itab_first_at gives the first key at or
  // after it, 5, while itab_next needs the key to be present and finds nothing.
  EXPECT_EQ(itab_next(b.t, &k4), nullptr);
  EXPECT_EQ(get_itab_member(b.t, &k4), nullptr);
  EXPECT_FALSE(itab_member_exist(b.t, &k4));
  // A range whose start lies above its end deletes nothing.
  del_itab_member(b.t, &k4, &k2);
  EXPECT_EQ(b.keys(), (std::vector<int32_t>{1, 3, 5}));
  // The ends of a range need not be keys: 2 and 4 are absent, and the 3 between them goes.
  del_itab_member(b.t, &k2, &k4);
  EXPECT_EQ(b.keys(), (std::vector<int32_t>{1, 5}));
  // Taking the address of an absent key inserts it.
  QVVar k7 = int_cell(7);
  QVVar* cell = get_itab_member_addr(b.t, &k7, false);
  EXPECT_FALSE(var_present(cell));
  EXPECT_EQ(b.keys(), (std::vector<int32_t>{1, 5, 7}));
  // Null pointers for both ends clear the whole table.
  del_itab_member(b.t, nullptr, nullptr);
  EXPECT_EQ(b.t->count, 0);
  EXPECT_EQ(itab_first(b.t), nullptr);
}

TEST_F(Collections, IndexByGrowsByDoubling) {
  ITab a;
  // Descending keys put each new entry in front of the others, so the entries already there have
  // to shift every time. The thousandth entry still fits; the next one doubles the capacity.
  for (int i = 1000; i >= 1; --i) a.put(i, i);
  EXPECT_EQ(a.t->capacity, 1000);
  a.put(5000, 1);
  EXPECT_EQ(a.t->capacity, 2000);
  EXPECT_EQ(a.t->count, 1001);
  std::vector<int32_t> keys = a.keys();
  for (size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);
}

// Entries come from the table's slabs: their addresses hold while the
// entry array grows, deleted ones are reused, and clearing, copying and
// freeing a table with text values leave nothing behind (the sanitizer's
// leak check).
TEST_F(Collections, IndexByEntriesStayPutAndAreReused) {
  ITab a;
  QVVar k1 = int_cell(1);
  a.put(1, 1);
  QVVar* first = get_itab_member(a.t, &k1);
  for (int i = 2; i <= 5000; ++i) a.put(i, i);
  // The address was taken when the table held one entry. It must survive the growth, since callers
  // may hold on to a member's cell while others are added.
  EXPECT_EQ(get_itab_member(a.t, &k1), first);
  EXPECT_EQ(first->data.i4, 1);
  QVVar lo = int_cell(100), hi = int_cell(199);
  QVVar k150 = int_cell(150);
  QVVar* gone = get_itab_member(a.t, &k150);
  del_itab_member(a.t, &lo, &hi);
  EXPECT_EQ(a.t->count, 4900);
  std::set<QVVar*> reused;
  // One hundred entries were deleted and one hundred new keys, 0 down to -99, are inserted, enough
  // to use up each freed block. The block of key 150 must therefore be among the new addresses.
  for (int i = 0; i < 100; ++i) {
    QVVar k = int_cell(-i);
    reused.insert(get_itab_member_addr(a.t, &k, false));
  }
  EXPECT_TRUE(reused.count(gone)) << "a deleted entry's block is taken again";
  EXPECT_EQ(get_itab_member(a.t, &k1), first);
  std::vector<int32_t> keys = a.keys();
  for (size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);

  ITab text(TYPE_INTEGER);
  for (int i = 1; i <= 300; ++i) {
    // These values are too long for the inline form, so each entry owns a buffer that clearing,
    // cloning and freeing must handle.
    QVVar key = int_cell(i), val = str_cell(("a value longer than eight bytes " + std::to_string(i)).c_str());
    set_itab_member(text.t, &key, &val, PLS_CURRENT);
    var_release(&val);
  }
  auto* copy = reinterpret_cast<PlsITab*>(clone_obj(curr_mem(), reinterpret_cast<PlsObj*>(text.t)));
  // The source is cleared before the copy is read, so the check below fails if the clone shared
  // its entries or text buffers.
  clr_obj(reinterpret_cast<PlsObj*>(text.t));
  EXPECT_EQ(text.t->count, 0);
  ASSERT_EQ(copy->count, 300);
  QVVar k300 = int_cell(300);
  const QVVar* v = get_itab_member(copy, &k300);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(v)), var_len(v)), "a value longer than eight bytes 300");
  text.put(7, 7);
  EXPECT_EQ(text.keys(), (std::vector<int32_t>{7}));
  free_obj(reinterpret_cast<PlsObj*>(copy));
}

// INTEGER keys spread evenly, clustered and far apart, negative and at the
// ends of the range, put, looked up, walked and deleted in step with an
// ordered map.
TEST_F(Collections, IndexByIntegerKeysAgreeWithAnOrderedMap) {
  ITab a;
  std::map<int32_t, int32_t> m;
  // A fixed seed makes each run take the same steps, so a failure can be repeated. The generator
  // relies on unsigned arithmetic wrapping at 32 bits.
  uint32_t seed = 7;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
  // Four kinds of keys: multiples of 3 up to 8997, a dense group of 50 from 1000000, values from 0
  // down to -99999, and the four values at either end of the int32_t range.
  auto key = [&](int kind) -> int32_t {
    switch (kind % 4) {
      case 0: return static_cast<int32_t>(rnd() % 3000) * 3;
      case 1: return 1000000 + static_cast<int32_t>(rnd() % 50);
      case 2: return -static_cast<int32_t>(rnd() % 100000);
      default: return (rnd() & 1) ? INT32_MAX - static_cast<int32_t>(rnd() % 4) : INT32_MIN + static_cast<int32_t>(rnd() % 4);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    // The kind is taken from higher bits because the lowest bits of such a generator repeat after
    // a few steps; the lowest two have a period of four.
    int32_t k = key(static_cast<int>(rnd() >> 8));
    // Out of ten operations about six insert or overwrite, three look up and step forward, and one
    // deletes a range.
    int op = static_cast<int>(rnd() % 10);
    QVVar kc = int_cell(k);
    if (op < 6) {
      a.put(k, i);
      m[k] = i;
    } else if (op < 9) {
      QVVar* v = get_itab_member(a.t, &kc);
      auto it = m.find(k);
      ASSERT_EQ(v != nullptr, it != m.end()) << k;
      if (v) {
        ASSERT_EQ(v->data.i4, it->second) << k;
      }
      const QVVar* nx = itab_next(a.t, &kc);
      // The next key is compared only when k is present, because itab_next finds nothing for an
      // absent key while the map could still name a successor.
      if (it != m.end()) {
        auto after = std::next(it);
        ASSERT_EQ(nx ? nx->data.i4 : -1, after == m.end() ? -1 : after->first) << k;
      }
    } else {
      // The range's end in 64 bits, held at INT32_MAX: a key near the top
      // must not overflow.
      auto hi = static_cast<int32_t>(std::min<int64_t>(int64_t{k} + rnd() % 10, INT32_MAX));
      QVVar hc = int_cell(hi);
      del_itab_member(a.t, &kc, &hc);
      // del_itab_member includes both ends, so the map is erased from the first key not below k to
      // the first key above hi.
      m.erase(m.lower_bound(k), m.upper_bound(hi));
    }
  }
  std::vector<int32_t> want;
  for (const auto& [k, v] : m) want.push_back(k);
  EXPECT_EQ(a.keys(), want);
}

TEST_F(Collections, IndexByTextKeysFollowTheCollation) {
  ITab a(TYPE_CHAR);
  for (const char* s : {"pear", "Apple", "banana"}) {
    QVVar key = str_cell(s), val = int_cell(1);
    set_itab_member(a.t, &key, &val, PLS_CURRENT);
    // The key is released inside the loop, so the table must not depend on this cell afterwards.
    var_release(&key);
  }
  std::vector<std::string> keys;
  for (int i = 0; i < a.t->count; ++i)
    keys.emplace_back(static_cast<const char*>(var_bytes(&a.t->entries[i][0])), var_len(&a.t->entries[i][0]));
  EXPECT_EQ(keys, (std::vector<std::string>{"Apple", "banana", "pear"}));
  QVVar probe = str_cell("BANANA");
  // The default collation ignores case.
  EXPECT_TRUE(itab_member_exist(a.t, &probe));
  var_release(&probe);
}

TEST_F(Collections, StoreRuleInlineLimitAndMove) {
  QVVar m{};
  QVVar nine = str_cell("123456789");
  pls_store(&m, &nine, PLS_PROC);
  EXPECT_TRUE(m.len & VAR_OUTLINE);
  // The copy's buffer is exactly as long as the nine bytes, one past the inline limit of eight.
  EXPECT_EQ(var_cap(&m), 9u);
  EXPECT_NE(nine.buf, nullptr);  // copied: the source keeps its buffer
  QVVar eight = str_cell("12345678");
  pls_store(&m, &eight, PLS_PROC);
  EXPECT_FALSE(m.len & VAR_OUTLINE);
  // Storing a value that fits inline also gives up the buffer the member had before, instead of
  // keeping it for later use.
  EXPECT_EQ(m.buf, nullptr);
  // The current class takes the source's buffer over.
  char* buf = nine.buf;
  pls_store(&m, &nine, PLS_CURRENT);
  EXPECT_EQ(m.buf, buf);
  EXPECT_EQ(nine.buf, nullptr);
  // After the move the source can still be read, but its bytes now lie in the buffer m owns, so it
  // stays usable only until m is changed or released.
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&nine)), 9), "123456789");
  var_release(&nine);  // frees nothing
  var_release(&eight);
  // Read after the source was released, this shows that the buffer really has m as its one owner.
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&m)), 9), "123456789");
  var_release(&m);
}

}  // namespace
