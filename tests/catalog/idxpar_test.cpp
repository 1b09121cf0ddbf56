// Partition routing of one table and its local index in every row form,
// pruning of partitions by key ranges and exact keys, and clipping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_idxpar.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "storage/table_parti.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

using cells::int_cell;
using cells::raised;
using cells::record_of;

// The values go straight into PARTI_TYPE and SUBPARTI_TYPE; the tests pass 0 for a table without
// partitions.
enum { RANGE = 1, LIST = 2, HASH = 3 };
// Column numbers, used both as indexes into table_.fields and into the cell vectors of a row, so
// their order must match the types array in the fixture's constructor.
enum { C_INT = 0, C_CHAR = 1, C_SUB = 2, C_NUM = 3, C_ID = 4 };
constexpr int NONE = -1;  // "no partition fits"

// The length is passed because some values contain zero bytes or end in blanks, which a plain C
// string would cut or leave unclear.
QVVar text(const char* s, int len) {
  QVVar c = cells::text_cell(std::string(s, len));
  return c;
}
QVVar absent() { return QVVar{}; }

// A bound or search item: a value, or a mark (1 above every value, -1 below).
struct It {
  QVVar val;
  // Copied into the key item's bound field. With a nonzero mark the value is left absent.
  int mark = 0;
  // Has to agree with the column the item is compared with, so items for text or NUMERIC columns
  // set it explicitly.
  int32_t type = TYPE_INTEGER;
};
It v(int32_t i) { return {int_cell(i), 0, TYPE_INTEGER}; }
It mark(int m) { return {QVVar{}, m, TYPE_INTEGER}; }
// Neither value nor mark. As a LIST bound it matches the row without a value, and as both ends of
// a range it selects such rows; it is not an open side.
It none() { return {QVVar{}, 0, TYPE_INTEGER}; }

// Holds one five-column table and one index over all its columns. A test calls partition(), and
// subpartition() if wanted, which fill the table's description and copy it to the index through
// share(); it then asks the routing or clipping functions about rows and keys built here. The
// index points at the same bound and column arrays as the table, so neither may be repartitioned
// without the other.
class IdxParTest : public cattest::CatalogTest {
 protected:
  IdxParTest() {
    // The fields, the index, the bounds and the keys are all allocated from this context, so they
    // live until the destructor and no test frees them singly.
    mem_ = create_link_mem(cata_mem, true);
    MemCtx* m = &mem_->head;
    TType* types[] = {SysTypeI4, SysTypeChar, SysTypeI4, SysTypeNum, SysTypeI4};
    auto* f = static_cast<Field*>(mc_alloc0(m, sizeof(Field) * 5));
    for (int i = 0; i < 5; i++) f[i].type = types[i];
    table_.mem = m;
    table_.fields = f;
    table_.field_num = 5;
    // A table without subpartitions counts as having one, not none.
    table_.SUBPARTI_NUM = 1;
    // The key order differs from the column order on purpose: C_INT is column 0 but key 1. Routing
    // from a leaf row therefore has to map the partition column to its position in the key, and a
    // mix-up of the two numbers shows up as a wrong partition.
    index_ = qvtest::make_test_index(m, &table_, 7, "IX",
                                     false, {{C_ID, TYPE_INTEGER}, {C_INT, TYPE_INTEGER}, {C_SUB, TYPE_INTEGER},
                                             {C_CHAR, TYPE_CHAR}, {C_NUM, TYPE_NUMERIC}});
    for (int i = 0; i < index_->field_num; i++) index_->keys[i].cmp_func = types[index_->keys[i].field_no]->compare;
    index_->is_local = true;
  }
  ~IdxParTest() override {
    // The index was built in mem_, so it is released first. Left to the member's own destructor,
    // it would go only after this body had already freed the memory.
    index_.reset();
    mem_->head.clear(&mem_->head);
    mc_free(mem_);
  }

  // A key of the items in mem_, or packed keys of equal item counts.
  Key* key(const std::vector<It>& items) { return keys({items}); }
  // Lays the keys end to end, each sizeof(Key) plus n items long. The item count of the first key
  // sets the stride, so a longer key would lose items and a shorter one would be read past its
  // end. An empty list still yields one zeroed key, so callers with no ranges have a pointer to
  // pass.
  Key* keys(const std::vector<std::vector<It>>& all) {
    size_t n = all.empty() ? 0 : all[0].size(), stride = sizeof(Key) + sizeof(KeyItem) * n;
    auto* b = static_cast<uint8_t*>(mc_alloc0(&mem_->head, stride * (all.empty() ? 1 : all.size())));
    for (size_t k = 0; k < all.size(); k++) {
      auto* key = reinterpret_cast<Key*>(b + stride * k);
      key->count = static_cast<int32_t>(n);
      for (size_t i = 0; i < n; i++) key->items[i] = KeyItem{all[k][i].type, all[k][i].mark, all[k][i].val};
    }
    return reinterpret_cast<Key*>(b);
  }
  // Unlike keys(), this makes an array of pointers, each to a key of its own, which is the layout
  // of parti_bounds. The array has one zeroed slot more than there are bounds, so an empty list
  // also gets an allocation.
  Key** bounds(const std::vector<std::vector<It>>& all) {
    auto** b = static_cast<Key**>(mc_alloc0(&mem_->head, sizeof(Key*) * (all.size() + 1)));
    for (size_t i = 0; i < all.size(); i++) b[i] = key(all[i]);
    return b;
  }
  // Partitions the table (and its local index) by cols.
  void partition(int type, std::vector<int16_t> cols, const std::vector<std::vector<It>>& b, int num = 0) {
    // The table keeps a pointer into this member, not into the argument, which dies on return. The
    // assignment may move the vector's storage, so parti_keys is set again below and share() hands
    // the new address to the index.
    parti_cols_ = cols;
    table_.PARTI_TYPE = type;
    // HASH has no bounds to count, so its callers pass num; RANGE and LIST get one partition for
    // each bound.
    table_.PARTI_NUM = num ? num : static_cast<int>(b.size());
    table_.parti_key_num = static_cast<int>(cols.size());
    table_.parti_keys = parti_cols_.data();
    table_.parti_bounds = type == HASH ? nullptr : bounds(b);
    share();
  }
  // Works like partition() one level down. The two levels are independent: a later partition()
  // call leaves the subpartitioning set here in place.
  void subpartition(int type, std::vector<int16_t> cols, const std::vector<std::vector<It>>& b, int num = 0) {
    sub_cols_ = cols;
    table_.SUBPARTI_TYPE = type;
    table_.SUBPARTI_NUM = num ? num : static_cast<int>(b.size());
    table_.subparti_key_num = static_cast<int>(cols.size());
    table_.subparti_keys = sub_cols_.data();
    table_.subparti_bounds = type == HASH ? nullptr : bounds(b);
    share();
  }
  // Copies pointers, not contents, so it has to run after each change to the table's scheme. It
  // also puts back the table's scheme after a test has given the index one of its own.
  void share() {
    Index* x = index_.get();
    x->parti_type = table_.PARTI_TYPE;
    x->parti_num = table_.PARTI_NUM;
    x->parti_key_num = table_.parti_key_num;
    x->parti_keys = table_.parti_keys;
    x->parti_bounds = table_.parti_bounds;
    x->subparti_type = table_.SUBPARTI_TYPE;
    x->subparti_num = table_.SUBPARTI_NUM;
    x->subparti_key_num = table_.subparti_key_num;
    x->subparti_keys = table_.subparti_keys;
    x->subparti_bounds = table_.subparti_bounds;
  }

  // A row of the table: the given columns, the id column always present.
  Record* row_of(std::vector<QVVar> cols) {
    // Columns the caller left out become absent cells. The id is then overwritten whatever was
    // passed, so the leading key of a B-tree entry has a value.
    cols.resize(5);
    cols[C_ID] = int_cell(1);
    return record_of(cols);
  }
  // The leaf entry of a bitmap index over the same keys: the B-tree entry
  // with a row bitmap after its position (every offset 8 further).
  std::vector<uint8_t> bitmap_leaf(const BtLRow* e) {
    const auto* p = reinterpret_cast<const uint8_t*>(e);
    int16_t total;
    // The entry's total length is a 16-bit number at byte 8, behind the 8 bytes of the position,
    // and the key offsets follow from byte 10.
    memcpy(&total, p + 8, 2);
    std::vector<uint8_t> out(total + 8);
    // Bytes 8 to 15 of the result stay zero and stand for the row bitmap; everything that was at
    // byte 8 or later moves up by 8.
    memcpy(out.data(), p, 8);
    int16_t t2 = static_cast<int16_t>(total + 8);
    memcpy(&out[16], &t2, 2);
    for (int k = 0; k < index_->field_num; k++) {
      int16_t o;
      memcpy(&o, p + 10 + 2 * k, 2);
      // An offset may be negative, and its sign must survive the move, so the distance grows away
      // from zero: 20 becomes 28 and -20 becomes -28.
      o = static_cast<int16_t>(o < 0 ? o - 8 : o + 8);
      memcpy(&out[18 + 2 * k], &o, 2);
    }
    // The key data starts after the offset array. With five keys that is byte 20, which lands at
    // byte 28 of the result.
    int head = 10 + 2 * index_->field_num;
    memcpy(&out[head + 8], p + head, total - head);
    return out;
  }

  // The partition of the row in every form, in the order record, table
  // record, heap row, table heap row, index-organised row, B-tree leaf,
  // bitmap leaf, key. The leaf forms only when the id key leads.
  std::vector<int> parti_forms(Record* rec) {
    // Builds each stored form from the same record, so a difference among the eight results can
    // only come from how a form is read. Callers compare the result with a vector of eight equal
    // numbers; a form added here needs that count changed too.
    Index* x = index_.get();
    MemCtx* m = curr_mem();
    Row* row = make_heap_row(m, rec);
    BRow* brow = make_iot_row(m, rec);
    BtLRow* leaf = make_bt_irow(x, rec, 9, m);
    std::vector<uint8_t> bmp = bitmap_leaf(leaf);
    std::vector<It> items;
    // The key holds just the partition columns, in partition order, not the index's key order. An
    // absent cell becomes an item with neither value nor mark. Without partition columns the key
    // has no items.
    for (int16_t c : parti_cols_) items.push_back({rec->cells[c], 0, table_.fields[c].type->type_id});
    return {get_parti_no(x, rec),
            get_parti_no(&table_, rec),
            get_parti_no(x, row),
            get_parti_no(&table_, row),
            get_parti_no(x, brow),
            get_parti_no(x, leaf),
            get_parti_no(x, reinterpret_cast<const BmpLRow*>(bmp.data())),
            get_parti_no(x, key(items))};
  }

  LinkMem* mem_ = nullptr;
  Table table_{};
  // Its memory belongs to mem_, which is why the destructor resets it by hand.
  qvtest::IndexPtr index_;
  // Back the parti_keys and subparti_keys pointers of both the table and the index, so they must
  // not change outside partition() and subpartition().
  std::vector<int16_t> parti_cols_, sub_cols_;
};

// A row's heap partition and its local index partition have to be the same number, whichever form
// the row is read from. Each scheme is checked by routing the same row in eight forms and
// expecting one answer.
TEST_F(IdxParTest, EveryRowFormRoutesAlike) {
  struct Case {
    const char* what;
    std::vector<QVVar> cols;
    int want;
  };
  // Makes a row with a value in one column only; the others stay absent.
  auto at = [](int col, QVVar c) {
    std::vector<QVVar> v(5);
    v[col] = c;
    return v;
  };
  // RANGE 10, 20, MAXVALUES.
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}, {mark(1)}});
  // RANGE bounds are exclusive upper limits: 10 is not below 10, so it goes to partition 1, and 20
  // goes to partition 2. The row without a value needs the MAXVALUES partition.
  std::vector<Case> with_max = {
      {"5", at(C_INT, int_cell(5)), 0},      {"10", at(C_INT, int_cell(10)), 1},
      {"19", at(C_INT, int_cell(19)), 1},    {"20", at(C_INT, int_cell(20)), 2},
      {"1000", at(C_INT, int_cell(1000)), 2}, {"no value sorts last", at(C_INT, absent()), 2},
  };
  for (const Case& c : with_max)
    EXPECT_EQ(parti_forms(row_of(c.cols)), std::vector<int>(8, c.want)) << "RANGE 10, 20, MAXVALUES: " << c.what;

  // Without a MAXVALUES partition, 20 is not below the last bound and the row without a value
  // sorts after it. Both give NONE as a result; at partition level no error is raised.
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}});
  for (const Case& c : std::vector<Case>{{"19", at(C_INT, int_cell(19)), 1},
                                         {"20", at(C_INT, int_cell(20)), NONE},
                                         {"no value", at(C_INT, absent()), NONE}})
    EXPECT_EQ(parti_forms(row_of(c.cols)), std::vector<int>(8, c.want)) << "RANGE 10, 20: " << c.what;

  // LIST compares for equality, so the partition number is the position of the matching bound. The
  // marked bound takes what matches none of the others.
  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {v(9)}, {mark(1)}});
  for (const Case& c : std::vector<Case>{{"1", at(C_INT, int_cell(1)), 0},
                                         {"5", at(C_INT, int_cell(5)), 1},
                                         {"9", at(C_INT, int_cell(9)), 2},
                                         {"7 to the catch-all", at(C_INT, int_cell(7)), 3}})
    EXPECT_EQ(parti_forms(row_of(c.cols)), std::vector<int>(8, c.want)) << "LIST 1, 5, 9, OTHERVALUES: " << c.what;

  // A bound item without value and mark matches the row without value.
  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {none()}});
  for (const Case& c : std::vector<Case>{{"7", at(C_INT, int_cell(7)), NONE},
                                         {"no value", at(C_INT, absent()), 2}})
    EXPECT_EQ(parti_forms(row_of(c.cols)), std::vector<int>(8, c.want)) << "LIST 1, 5, (none): " << c.what;

  partition(LIST, {C_INT}, {{mark(1)}});
  EXPECT_EQ(parti_forms(row_of(at(C_INT, int_cell(42)))), std::vector<int>(8, 0)) << "only the catch-all";

  // HASH: -1 hashes to -1, which is 2^32 - 1 unsigned: partition 0 of 3
  // (a signed remainder would give -1).
  partition(HASH, {C_INT}, {}, 3);
  EXPECT_EQ(parti_forms(row_of(at(C_INT, int_cell(-1)))), std::vector<int>(8, 0)) << "HASH of -1 over 3";
  // An absent column adds nothing to the hash.
  partition(HASH, {C_INT, C_SUB}, {}, 7);
  // One value is put into either of two hash columns. Since the absent column contributes nothing,
  // both rows hash the value alone and must meet in the same partition.
  std::vector<QVVar> first(5), second(5);
  first[C_SUB] = int_cell(123456);
  second[C_INT] = int_cell(123456);
  std::vector<int> a = parti_forms(row_of(first)), b = parti_forms(row_of(second));
  EXPECT_EQ(a, b) << "(none, X) and (X, none)";
  // The number itself is left open, so the test does not depend on the hash function, but the
  // eight forms still have to agree on it.
  EXPECT_EQ(a, std::vector<int>(8, a[0]));

  // Unpartitioned: everything in partition 0.
  partition(0, {}, {}, 1);
  EXPECT_EQ(parti_forms(row_of(at(C_INT, int_cell(77)))), std::vector<int>(8, 0));
}

// Routing a record first cuts padding from the hashed value, while the stored forms are hashed
// byte for byte. CHAR loses trailing blanks and zero bytes, even mixed ones. NUMERIC loses
// trailing zero bytes but keeps its first two: 02 00 00 becomes 02 00, not 02.
TEST_F(IdxParTest, RecordsHashTrimmedCharAndNumericValues) {
  struct Case {
    int col;
    QVVar val;
    QVVar trimmed;  // what a stored row must hold to land with it
  } cases[] = {
      {C_CHAR, text("AB  ", 4), text("AB", 2)},
      {C_CHAR, text("AB\0", 3), text("AB", 2)},
      {C_CHAR, text(" \0 ", 3), text("", 0)},
      {C_NUM, text("\x02\x07\x00\x00", 4), text("\x02\x07", 2)},
      {C_NUM, text("\x02\x00\x00", 3), text("\x02\x00", 2)},
  };
  for (const Case& c : cases) {
    // With this many partitions two different byte strings hardly ever share one, which the
    // EXPECT_NE below relies on. With a handful of partitions it could fail by chance.
    partition(HASH, {static_cast<int16_t>(c.col)}, {}, 1000003);
    std::vector<QVVar> cols(5), plain(5);
    cols[c.col] = c.val;
    plain[c.col] = c.trimmed;
    // Used for its length only, because the values contain bytes that would print badly in a
    // message.
    std::string shown(static_cast<const char*>(var_bytes(&c.val)), var_len(&c.val));
    Record* rec = row_of(cols);
    // The expected partition comes from a record that already holds the trimmed value, so no hash
    // result is written into the test.
    int want = get_parti_no(index_.get(), row_of(plain));
    EXPECT_EQ(get_parti_no(index_.get(), rec), want) << "column " << c.col << " value of " << shown.size() << " bytes";
    EXPECT_EQ(get_parti_no(&table_, rec), want);
    // Stored forms hash the bytes as they stand.
    EXPECT_NE(get_parti_no(index_.get(), make_heap_row(curr_mem(), rec)), want) << "column " << c.col;
  }
}

// What happens when no subpartition fits depends on the form of the row. A record gives NONE under
// RANGE but raises NO_SUBPARTI under LIST, the stored rows raise under both, and the keys give
// NONE under both. Code that calls get_subparti_no has to handle the outcome of the form it
// passes.
TEST_F(IdxParTest, SubpartitionsThatFitNothing) {
  partition(RANGE, {C_INT}, {{v(10)}, {mark(1)}});
  struct Case {
    int type;
    int32_t sub;
    int want_record;  // a subpartition, NONE or an error
    int want_stored;
    int want_key;
  } cases[] = {
      {RANGE, 3, 0, 0, 0},
      {RANGE, 50, NONE, err::NO_SUBPARTI, NONE},
      {LIST, 4, 1, 1, 1},
      {LIST, 5, err::NO_SUBPARTI, err::NO_SUBPARTI, NONE},
  };
  for (const Case& c : cases) {
    // RANGE has no MAXVALUES bound and LIST no catch-all, so 50 and 5 have nowhere to go, while 3
    // falls below 10 and 4 equals the second LIST bound.
    if (c.type == RANGE) subpartition(RANGE, {C_SUB}, {{v(10)}, {v(20)}});
    else subpartition(LIST, {C_SUB}, {{v(2)}, {v(4)}});
    std::vector<QVVar> cols(5);
    cols[C_INT] = int_cell(1);
    cols[C_SUB] = int_cell(c.sub);
    Record* rec = row_of(cols);
    // Folds a result and a raised error into one number, so a case can state either as its
    // expected value. If nothing is raised, e is 0 and the returned number counts.
    auto call = [](auto fn) {
      int r = 0;
      int e = raised([&] { r = fn(); });
      return e ? e : r;
    };
    Index* x = index_.get();
    Row* row = make_heap_row(curr_mem(), rec);
    std::string what = "type " + std::to_string(c.type) + " value " + std::to_string(c.sub);
    EXPECT_EQ(call([&] { return get_subparti_no(x, rec); }), c.want_record) << what;
    EXPECT_EQ(call([&] { return get_subparti_no(&table_, rec); }), c.want_record) << what;
    EXPECT_EQ(call([&] { return get_subparti_no(x, row); }), c.want_stored) << what;
    EXPECT_EQ(call([&] { return get_subparti_no(&table_, row); }), c.want_stored) << what;
    EXPECT_EQ(call([&] { return get_subparti_no(x, make_iot_row(curr_mem(), rec)); }), c.want_stored) << what;
    EXPECT_EQ(call([&] { return get_subparti_no(x, make_bt_irow(x, rec, 1, curr_mem())); }), c.want_stored) << what;
    // The key carries the subpartition item alone, without the partition's item in front.
    EXPECT_EQ(get_subparti_no(x, key({v(c.sub)})), c.want_key) << what;
    // A full index key: partition key items, then the subpartition's.
    EXPECT_EQ(get_subparti_no1(x, key({v(1), v(c.sub)})), c.want_key) << what;
  }
  // The heap table never takes an unplaceable subpartition as a slot.
  subpartition(RANGE, {C_SUB}, {{v(10)}, {v(20)}});
  // The value 50 is beyond the last bound, 20. The record form reports that as NONE, which must
  // become an error here: added into the slot number, -1 would name the slot of another partition.
  std::vector<QVVar> cols(5);
  cols[C_INT] = int_cell(1);
  cols[C_SUB] = int_cell(50);
  EXPECT_EQ(raised([&] { heap_table_slot(&table_, row_of(cols), nullptr); }), err::NO_SUBPARTI);
  cols[C_SUB] = int_cell(15);
  // A slot is the partition number times the subpartition count, plus the subpartition. The value
  // 15 lies between 10 and 20, so it is subpartition 1, and with partition 0 the slot is 1.
  EXPECT_EQ(heap_table_slot(&table_, row_of(cols), nullptr), 0 * 2 + 1);
  cols[C_INT] = int_cell(11);
  // 11 is past the bound 10, so the partition is 1 and the slot 1 * 2 + 1 = 3.
  EXPECT_EQ(heap_table_slot(&table_, row_of(cols), nullptr), 1 * 2 + 1);
}

// The record routes to partition 1 by its B, but the entry made from it holds only the id and
// routes to partition 0, whose bound is the empty text. A leaf row thus gives its row's partition
// only if the partition columns are among the index keys.
TEST_F(IdxParTest, LeafRowsWithoutThePartitionColumnRouteAnEmptyValue) {
  Index* x = index_.get();
  // Keyed by the id only: the partition column is not in the entry.
  x->field_num = 1;
  partition(LIST, {C_CHAR}, {{{text("", 0), 0, TYPE_CHAR}}, {{text("B", 1), 0, TYPE_CHAR}}});
  std::vector<QVVar> cols(5);
  cols[C_CHAR] = text("B", 1);
  Record* rec = row_of(cols);
  EXPECT_EQ(get_parti_no(x, rec), 1);
  EXPECT_EQ(get_parti_no(x, make_bt_irow(x, rec, 1, curr_mem())), 0);
}

// Range keys of one INTEGER item; an empty vector is a key without items.
struct Range {
  // Both ends belong to the range. A low above its high describes an empty range, not an error.
  std::vector<It> low, high;
};

// Checks two ways of asking the same question: test_parti_cond answers for one partition at a
// time, and clip_partitions fills a bitmap for all of them. Keeping a partition without matching
// rows is allowed; dropping one that might have them is not.
TEST_F(IdxParTest, RangesPruneAndClipPartitions) {
  // Asks about each partition in turn, so the expected vector has one entry for each partition of
  // the current scheme.
  auto check = [&](const char* scheme, const std::vector<Range>& ranges, const std::vector<int>& want) {
    Index* x = index_.get();
    std::vector<std::vector<It>> lows, highs;
    for (const Range& r : ranges) {
      lows.push_back(r.low);
      highs.push_back(r.high);
    }
    // Lows and highs are packed separately, so one side may have no items while the other has one.
    // This works for a whole list only if all keys of a side have the same item count.
    Key* l = keys(lows);
    Key* h = keys(highs);
    int n = static_cast<int>(ranges.size());
    std::vector<int> got;
    for (int p = 0; p < x->parti_num; p++) got.push_back(test_parti_cond(x, l, h, n, p));
    EXPECT_EQ(got, want) << scheme;
  };
  auto clipped = [&](const std::vector<Range>& ranges) {
    std::vector<std::vector<It>> lows, highs;
    for (const Range& r : ranges) {
      lows.push_back(r.low);
      highs.push_back(r.high);
    }
    // Four bytes hold 32 partitions, so a test with more of them needs a larger buffer.
    unsigned char bits[4] = {};
    clip_partitions(index_.get(), keys(lows), keys(highs), static_cast<int>(ranges.size()), bits);
    std::vector<int> got;
    // Partition p is bit p % 8 of byte p / 8, lowest bit first: partition 9 would be bit 1 of byte
    // 1.
    for (int p = 0; p < index_->parti_num; p++) got.push_back(bits[p / 8] >> (p % 8) & 1);
    return got;
  };

  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}, {v(30)}, {mark(1)}});
  check("RANGE [5, 15]", {{{v(5)}, {v(15)}}}, {1, 1, 0, 0});
  // The range is one point on a bound. Since 20 is excluded from the partition it limits, only the
  // next one is kept.
  check("RANGE [20, 20]", {{{v(20)}, {v(20)}}}, {0, 0, 1, 0});
  check("RANGE [25, +inf]", {{{v(25)}, {mark(1)}}}, {0, 0, 1, 1});
  // The high end is included, and a row with 10 lives in partition 1, so that partition stays as
  // well.
  check("RANGE [-inf, 10]", {{{mark(-1)}, {v(10)}}}, {1, 1, 0, 0});
  check("RANGE low without items is open", {{{}, {v(15)}}}, {1, 1, 0, 0});
  check("RANGE [15, open]", {{{v(15)}, {}}}, {0, 1, 1, 1});
  check("RANGE two ranges", {{{v(1)}, {v(2)}}, {{v(35)}, {v(40)}}}, {1, 0, 0, 1});
  // With no ranges nothing can match, which is different from one range open on both sides.
  check("RANGE no ranges", {}, {0, 0, 0, 0});
  EXPECT_EQ(clipped({{{v(12)}, {v(25)}}}), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(clipped({{{v(35)}, {v(15)}}}), (std::vector<int>{0, 0, 0, 0})) << "low routed to 3, high to 1";
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}});
  // 25 fits no partition, so the low end has no partition number to start from. The range must
  // still come out empty instead of falling back to all partitions.
  EXPECT_EQ(clipped({{{v(25)}, {v(5)}}}), (std::vector<int>{0, 0})) << "empty range";

  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {v(9)}, {mark(1)}});
  // The partition of 5 lies in the range. The catch-all is kept as well, since 4 or 6 would be
  // stored there.
  check("LIST [4, 6]", {{{v(4)}, {v(6)}}}, {0, 1, 0, 1});
  check("LIST [5, 9]", {{{v(5)}, {v(9)}}}, {0, 1, 1, 1});
  check("LIST open low", {{{}, {v(1)}}}, {1, 0, 0, 1});
  // 4 and 6 both route to the catch-all; 5 lies between them.
  EXPECT_EQ(clipped({{{v(4)}, {v(6)}}}), (std::vector<int>{0, 1, 0, 1}));
  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {v(9)}});
  // Without the catch-all both ends route nowhere, yet the partition of 5 must stay. LIST clipping
  // therefore cannot go by the partitions of the two ends alone.
  EXPECT_EQ(clipped({{{v(4)}, {v(6)}}}), (std::vector<int>{0, 1, 0}));

  partition(HASH, {C_INT}, {}, 4);
  // Taken from the key form's routing, so the expected vector follows the hash function.
  int p7 = get_parti_no(index_.get(), key({v(7)}));
  std::vector<int> only(4, 0);
  only[p7] = 1;
  check("HASH point", {{{v(7)}, {v(7)}}}, only);
  // Hashing keeps no order, so a range prunes only if its two ends are the same value. Even [7,
  // 8], which spans two integers, reads all partitions.
  check("HASH not a point", {{{v(7)}, {v(8)}}}, {1, 1, 1, 1});
  check("HASH marked", {{{v(7)}, {mark(1)}}}, {1, 1, 1, 1});
  EXPECT_EQ(clipped({{{v(7)}, {v(7)}}}), only);
  EXPECT_EQ(clipped({{{v(7)}, {v(9)}}}), (std::vector<int>{1, 1, 1, 1}));

  partition(0, {}, {}, 1);
  check("unpartitioned", {{{v(7)}, {v(9)}}}, {1});
  EXPECT_EQ(clipped({{{v(7)}, {v(9)}}}), (std::vector<int>{1}));
}

// The table's own clipping takes range keys of every key column with open
// sides as marked items, as a scan evaluates them.
TEST_F(IdxParTest, TableRangesWithOpenSidesClip) {
  // The same steps as in the previous test, but through the table's entry point and its partition
  // count.
  auto clipped = [&](const std::vector<Range>& ranges) {
    std::vector<std::vector<It>> lows, highs;
    for (const Range& r : ranges) {
      lows.push_back(r.low);
      highs.push_back(r.high);
    }
    unsigned char bits[4] = {};
    clip_table_partitions(&table_, keys(lows), keys(highs), static_cast<int>(ranges.size()), bits);
    std::vector<int> got;
    for (int p = 0; p < table_.PARTI_NUM; p++) got.push_back(bits[p / 8] >> (p % 8) & 1);
    return got;
  };
  struct Case {
    const char* what;
    std::vector<Range> ranges;
    std::vector<int> want;
  };
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}, {mark(1)}});
  for (const Case& c : std::vector<Case>{
           {"open low", {{{mark(-1)}, {v(15)}}}, {1, 1, 0}},
           {"open high", {{{v(15)}, {mark(1)}}}, {0, 1, 1}},
           {"open both", {{{mark(-1)}, {mark(1)}}}, {1, 1, 1}},
           {"point on a bound", {{{v(20)}, {v(20)}}}, {0, 0, 1}},
           {"empty range", {{{v(15)}, {v(5)}}}, {0, 0, 0}},
           {"two ranges", {{{v(1)}, {v(2)}}, {{v(25)}, {mark(1)}}}, {1, 0, 1}},
       })
    EXPECT_EQ(clipped(c.ranges), c.want) << c.what;
  // Two key columns, the second open: rows (5, x) lie on both sides of (5, 10).
  partition(RANGE, {C_INT, C_SUB}, {{v(5), v(10)}, {mark(1), mark(1)}});
  // Rows with 5 in the first column and less than 10 in the second are in partition 0, the other
  // rows with 5 in partition 1, so both are kept.
  EXPECT_EQ(clipped({{{v(5), mark(-1)}, {v(5), mark(1)}}}), (std::vector<int>{1, 1}));
  // Here the first column decides: 6 is above 5, so the open second column cannot bring partition
  // 0 back.
  EXPECT_EQ(clipped({{{v(6), mark(-1)}, {v(6), mark(1)}}}), (std::vector<int>{0, 1}));

  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {mark(1)}});
  // 1 is in the range and 5 is not; the catch-all stays because it may hold values such as 2.
  EXPECT_EQ(clipped({{{mark(-1)}, {v(3)}}}), (std::vector<int>{1, 0, 1}));

  // HASH: a point of integers goes to its row's partition; anything else,
  // and any key over text (equal by collation, not by bytes), reads all.
  partition(HASH, {C_INT}, {}, 4);
  std::vector<int> only(4, 0);
  only[get_parti_no(index_.get(), key({v(7)}))] = 1;
  EXPECT_EQ(clipped({{{v(7)}, {v(7)}}}), only);
  EXPECT_EQ(clipped({{{v(7)}, {mark(1)}}}), (std::vector<int>{1, 1, 1, 1}));
  partition(HASH, {C_CHAR}, {}, 4);
  It a{text("a", 1), 0, TYPE_CHAR};
  EXPECT_EQ(clipped({{{a}, {a}}}), (std::vector<int>{1, 1, 1, 1}));
}

// The index and table entry points prune alike, and never a partition that
// holds a row of the range: the rows are routed as stored and matched
// against the range in routing order (an absent value after every value,
// so [NULL, NULL] meets the rows without a value).
TEST_F(IdxParTest, EveryEntryPointKeepsThePartitionsOfMatchingRows) {
  It none_i = none();
  // Takes its length from strlen, which suits text without zero bytes. The NUMERIC images contain
  // zero bytes, so num needs the length from the caller.
  auto ch = [](const char* s) { return It{text(s, static_cast<int>(strlen(s))), 0, TYPE_CHAR}; };
  auto num = [](const char* s, int len) { return It{text(s, len), 0, TYPE_NUMERIC}; };
  struct Case {
    const char* what;
    // Values of the partition column, one for each row. They are used to work out which partitions
    // really hold matches.
    std::vector<It> rows;
    std::vector<Range> ranges;
    std::vector<int> want;
  };
  // Computes the partitions of the matching rows by brute force and compares all three pruning
  // functions with the case. col has to be the column the current scheme partitions by, since each
  // row gets a value only there.
  auto run = [&](int col, const Case& c) {
    Index* x = index_.get();
    std::vector<std::vector<It>> lows, highs;
    for (const Range& r : c.ranges) {
      lows.push_back(r.low);
      highs.push_back(r.high);
    }
    Key* l = keys(lows);
    Key* h = keys(highs);
    int n = static_cast<int>(c.ranges.size());
    CmpFn cmp = table_.fields[col].type->compare;
    // An item: -2 open below, 2 open above, else the value compared.
    auto order = [&](const It& row, const It* bound, int open) {
      // Gives the sign of row against bound. A mark of 1 is above the row and yields -1, a mark of
      // -1 yields 1. A missing bound takes its side from open: -1 for a low end yields 1, and 1
      // for a high end yields -1, so the row passes either way.
      if (!bound || bound->mark) return bound ? -bound->mark : -open;
      const QVVar* a = var_deref(&row.val);
      const QVVar* b = var_deref(&bound->val);
      // An absent value sorts after every present one and equals another absent one, so the range
      // [none, none] matches exactly the rows without a value.
      if (!var_present(a) || !var_present(b)) return var_present(a) ? -1 : (var_present(b) ? 1 : 0);
      int r = cmp(var_bytes(a), var_len(a), var_bytes(b), var_len(b));
      return (r > 0) - (r < 0);
    };
    std::vector<int> naive(x->parti_num, 0);
    for (const It& row : c.rows) {
      std::vector<QVVar> cols(5);
      cols[col] = row.val;
      // May be NONE, as for 25 under the bounds 10 and 20. Such a row is in no partition, so the
      // check on p below skips it and also keeps the index into naive valid.
      int p = get_parti_no(x, row_of(cols));
      for (const Range& r : c.ranges)
        if (p >= 0 && order(row, r.low.empty() ? nullptr : &r.low[0], -1) >= 0 &&
            order(row, r.high.empty() ? nullptr : &r.high[0], 1) <= 0)
          naive[p] = 1;
    }
    unsigned char ib[4] = {}, tb[4] = {};
    clip_partitions(x, l, h, n, ib);
    clip_table_partitions(&table_, l, h, n, tb);
    std::vector<int> by_index, by_table, tested;
    for (int p = 0; p < x->parti_num; p++) {
      by_index.push_back(ib[p / 8] >> (p % 8) & 1);
      by_table.push_back(tb[p / 8] >> (p % 8) & 1);
      tested.push_back(test_parti_cond(x, l, h, n, p));
      // Only one direction is checked here: a partition with a match must be kept. Extra
      // partitions are legal, as for a HASH range, and the comparisons with want settle which ones
      // are expected.
      EXPECT_TRUE(!naive[p] || by_index[p]) << c.what << ": partition " << p << " holds a matching row";
    }
    EXPECT_EQ(by_index, c.want) << c.what;
    EXPECT_EQ(by_table, c.want) << c.what;
    EXPECT_EQ(tested, c.want) << c.what;
  };
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}, {mark(1)}});
  // Values on and beside the bounds, so that an end wrongly taken as included or excluded changes
  // the result, plus one row without a value for the MAXVALUES partition.
  std::vector<It> ints{v(5), v(10), v(19), v(20), v(25), none_i};
  for (const Case& c : std::vector<Case>{
           {"RANGE [12, 25]", ints, {{{v(12)}, {v(25)}}}, {0, 1, 1}},
           {"RANGE below 10 marked", ints, {{{mark(-1)}, {v(10)}}}, {1, 1, 0}},
           {"RANGE below 15, low without items", ints, {{{}, {v(15)}}}, {1, 1, 0}},
           {"RANGE from 15, high without items", ints, {{{v(15)}, {}}}, {0, 1, 1}},
           {"RANGE NULL goes to MAXVALUES", ints, {{{none_i}, {none_i}}}, {0, 0, 1}},
           {"RANGE empty range", ints, {{{v(25)}, {v(12)}}}, {0, 0, 0}},
           {"RANGE two ranges", ints, {{{v(1)}, {v(5)}}, {{v(20)}, {v(20)}}}, {1, 0, 1}},
       })
    run(C_INT, c);
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}});
  run(C_INT, {"RANGE past the last bound", {v(5), v(15), v(25)}, {{{v(25)}, {v(30)}}}, {0, 0}});
  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {v(9)}, {mark(1)}});
  // 7 and the absent value match no listed bound and so go to the catch-all.
  std::vector<It> listed{v(1), v(5), v(7), v(9), none_i};
  for (const Case& c : std::vector<Case>{
           {"LIST [4, 6]", listed, {{{v(4)}, {v(6)}}}, {0, 1, 0, 1}},
           {"LIST from 5 open", listed, {{{v(5)}, {mark(1)}}}, {0, 1, 1, 1}},
           {"LIST NULL", listed, {{{none_i}, {none_i}}}, {0, 0, 0, 1}},
       })
    run(C_INT, c);
  partition(HASH, {C_INT}, {}, 4);
  std::vector<int> only7(4, 0);
  only7[get_parti_no(index_.get(), key({v(7)}))] = 1;
  // The absent value is among the rows because [none, none] has equal ends but is not treated as a
  // point: that case keeps all partitions.
  std::vector<It> hashed{v(1), v(2), v(3), v(7), v(8), none_i};
  for (const Case& c : std::vector<Case>{
           {"HASH integer point", hashed, {{{v(7)}, {v(7)}}}, only7},
           {"HASH integer range", hashed, {{{v(7)}, {v(8)}}}, {1, 1, 1, 1}},
           {"HASH NULL", hashed, {{{none_i}, {none_i}}}, {1, 1, 1, 1}},
       })
    run(C_INT, c);
  // Text and NUMERIC points: equal values with other images.
  partition(HASH, {C_CHAR}, {}, 4);
  // The text a can be stored with different numbers of trailing blanks, and stored forms hash
  // their bytes as they stand. Going to the one partition of the search key could miss equal rows,
  // so all are read.
  run(C_CHAR, {"HASH text point", {ch("a"), ch("a  "), ch("b")}, {{{ch("a ")}, {ch("a ")}}}, {1, 1, 1, 1}});
  partition(HASH, {C_NUM}, {}, 4);
  // The key has two trailing zero bytes more than the first row's value. Equal numbers may differ
  // in their bytes, so a NUMERIC point does not prune either.
  run(C_NUM, {"HASH NUMERIC point", {num("\x02\x07", 2), num("\x02\x09", 2)},
              {{{num("\x02\x07\x00\x00", 4)}, {num("\x02\x07\x00\x00", 4)}}}, {1, 1, 1, 1}});
}

// Uses the overload that takes one exact key in place of low and high arrays with a count.
TEST_F(IdxParTest, ExactKeysPrunePartitions) {
  Index* x = index_.get();
  struct Case {
    const char* scheme;
    int32_t value;
    std::vector<int> want;
  };
  auto run = [&](const Case& c) {
    std::vector<int> got;
    for (int p = 0; p < x->parti_num; p++) got.push_back(test_parti_cond(x, key({v(c.value)}), p));
    EXPECT_EQ(got, c.want) << c.scheme << " " << c.value;
  };
  partition(RANGE, {C_INT}, {{v(10)}, {v(20)}, {mark(1)}});
  for (const Case& c : std::vector<Case>{{"RANGE", 5, {1, 0, 0}}, {"RANGE", 10, {0, 1, 0}}, {"RANGE", 99, {0, 0, 1}}})
    run(c);
  partition(LIST, {C_INT}, {{v(1)}, {v(5)}, {mark(1)}});
  // For 5 the catch-all is kept beside the partition that lists 5, although the row itself would
  // route to partition 1 only. The test is wider than routing, so it cannot stand in for
  // get_parti_no.
  for (const Case& c : std::vector<Case>{{"LIST", 5, {0, 1, 1}}, {"LIST", 6, {0, 0, 1}}}) run(c);
  partition(HASH, {C_INT}, {}, 3);
  std::vector<int> want(3, 0);
  want[get_parti_no(x, key({v(-1)}))] = 1;
  run({"HASH", -1, want});
}

// The keys hold the subpartition column alone; the HASH scheme above it plays no part. 150 falls
// in subpartition 1, from 100 up to 200, and 250 in the last, so bits 1 and 2 are set, which is
// 0b110.
TEST_F(IdxParTest, SubpartitionRangesPruneAndClip) {
  Index* x = index_.get();
  partition(HASH, {C_INT}, {}, 2);
  subpartition(RANGE, {C_SUB}, {{v(100)}, {v(200)}, {mark(1)}});
  Key* l = key({v(150)});
  Key* h = key({v(250)});
  std::vector<int> got;
  for (int s = 0; s < 3; s++) got.push_back(test_subparti_cond(x, l, h, 1, s));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 1}));
  unsigned char bits[1] = {};
  clip_subpartitions(x, l, h, 1, bits);
  EXPECT_EQ(bits[0], 0b110);
}

// The flag is set when the index keys start with the partition columns followed directly by the
// subpartition columns. Further keys may follow, but a swapped order, a missing subpartition
// column or another column in between clears it.
TEST_F(IdxParTest, ClipFlagFollowsTheLeadingKeys) {
  partition(RANGE, {C_INT}, {{mark(1)}});
  subpartition(HASH, {C_SUB}, {}, 4);
  Index* x = index_.get();
  struct Case {
    std::vector<int> keys;
    bool want;
  } cases[] = {
      {{C_INT, C_SUB, C_CHAR}, true},
      {{C_INT, C_SUB}, true},
      {{C_SUB, C_INT}, false},
      {{C_INT}, false},
      {{C_INT, C_CHAR, C_SUB}, false},
  };
  for (const Case& c : cases) {
    x->field_num = static_cast<int>(c.keys.size());
    // Only the column numbers are replaced. The cases use at most three keys, so they fit in the
    // five the index was made with.
    for (size_t i = 0; i < c.keys.size(); i++) x->keys[i].field_no = c.keys[i];
    // Preset to the opposite of the expected value, so the check fails if the function leaves the
    // flag untouched.
    x->clip_flag = !c.want;
    EXPECT_EQ(pre_set_clip_flag(x)->clip_flag, c.want) << "keys of " << c.keys.size() << " led by " << c.keys[0];
  }
}

// A bound word is recognised in either case but only as the whole text, and it marks each column
// of the bound, not just the first. A null text gives false without raising.
TEST_F(IdxParTest, BoundWordsMarkEveryItem) {
  int16_t cols[] = {C_INT, C_CHAR};
  struct Case {
    const char* text;
    int want;  // the mark, or a raised error
    bool ok;
  } cases[] = {
      {"maxvalues", 1, true}, {"OTHERVALUES", 1, true}, {"MinValues", -1, true},
      {"MAXVALUES ", err::NO_SUPPORT, false},  // not the whole word: a value list
      {nullptr, 0, false},
  };
  // Without a value-list computation, a list is refused rather than guessed.
  PartiValsFn saved_hook = g_parti_vals_hook;
  // With the hook cleared, text that is not a bound word ends in NO_SUPPORT, which is what the
  // case with the trailing blank expects.
  g_parti_vals_hook = nullptr;
  // The hook is global and other tests may need it. A destructor restores it even when ASSERT_EQ
  // leaves the test early.
  struct Restore {
    PartiValsFn hook;
    ~Restore() { g_parti_vals_hook = hook; }
  } restore{saved_hook};
  for (const Case& c : cases) {
    // Allocates room for two items and fills them with 3 and 4. The count is then zeroed, so the
    // function has to set it, and the old values have to be gone afterwards.
    Key* k = key({v(3), v(4)});
    k->count = 0;
    bool ok = false;
    int err = raised([&] { ok = set_parti_key_vals(index_.get(), cols, 2, k, c.text); });
    std::string what = c.text ? c.text : "(null)";
    EXPECT_EQ(ok, c.ok) << what;
    if (err) {
      EXPECT_EQ(err, c.want) << what;
      continue;
    }
    if (!c.ok) continue;
    ASSERT_EQ(k->count, 2) << what;
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(k->items[i].bound, c.want) << what;
      EXPECT_FALSE(var_present(&k->items[i].val)) << what;
      // The item type comes from the column, so each item of a marked bound has the type of its
      // own column.
      EXPECT_EQ(k->items[i].type_id, i == 0 ? TYPE_INTEGER : TYPE_CHAR) << what;
    }
  }
}

// A local index puts an entry in the slot of the table's partition, here by C_INT; a global one
// uses the scheme stored in the index itself, here HASH by C_SUB. There are no subpartitions, so a
// slot equals a partition number.
TEST_F(IdxParTest, BtreeEntriesFollowTheTablesOrTheirOwnPartitioning) {
  partition(RANGE, {C_INT}, {{v(10)}, {mark(1)}});
  Index* x = index_.get();
  // The global index: HASH over 3 by the subpartition column.
  int16_t own_key[1] = {C_SUB};
  struct Case {
    int32_t int_col, sub_col;
  } cases[] = {{5, 7}, {50, 7}, {5, -1}, {50, 123456}};
  for (const Case& c : cases) {
    std::vector<QVVar> cols(5);
    cols[C_INT] = int_cell(c.int_col);
    cols[C_SUB] = int_cell(c.sub_col);
    Record* rec = row_of(cols);
    Row* row = make_heap_row(curr_mem(), rec);
    std::string what = std::to_string(c.int_col) + ", " + std::to_string(c.sub_col);
    // Undoes the global scheme that the previous case left in the index. is_local is not part of
    // what share() copies, so it is set separately.
    share();
    x->is_local = true;
    EXPECT_EQ(btidx_slot(x, rec, nullptr), c.int_col < 10 ? 0 : 1) << what;
    x->is_local = false;
    // Changes only the index; the table keeps its RANGE scheme, so a slot taken from the table by
    // mistake would be 0 or 1 by C_INT.
    x->parti_type = HASH;
    x->parti_num = 3;
    x->parti_keys = own_key;
    x->parti_bounds = nullptr;
    int want = get_parti_no(x, key({v(c.sub_col)}));
    EXPECT_EQ(btidx_slot(x, rec, nullptr), want) << what;
    // The entry point takes either a record or a stored heap row, with null for the other, and
    // both must lead to the same slot.
    EXPECT_EQ(btidx_slot(x, nullptr, row), want) << what;
  }
}

}  // namespace
