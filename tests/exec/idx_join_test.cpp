// Index joins and index sublink joins over a real B-tree index, against a
// naive evaluation of the same rows: NULL and empty keys, duplicate keys on
// both sides, batch boundaries, every sublink kind in both batch forms, the
// work-memory limit and cancellation during a long key list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/store.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "tests/support/test_index.h"
#include "tests/support/test_thd.h"
#include "trans/redo_log.h"
#include "types/ttype.h"

namespace {

using cells::raised;
using qvtest::Session;
using Val = std::optional<std::string>;  // raw bytes; nullopt is NULL
using Row = std::vector<Val>;
using Rows = std::vector<Row>;

const Val N = std::nullopt;

// 200-byte keys spread the index over several tablets.
std::string key_of(int v) {
  // Zero padding and equal length make byte order follow the number: K(7) is "k0007" and 195 dots.
  char b[16];
  snprintf(b, sizeof b, "k%04d", v);
  std::string s(b);
  s.resize(200, '.');
  return s;
}
Val K(int v) { return key_of(v); }
Val I(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A present text of no bytes. It must pair with another empty key but not with NULL, which pairs
// with nothing.
const Val EMPTY = std::string();

// Marker addresses for an open lower and upper bound, not expressions; they may be compared but
// must not be dereferenced.
Eval* const kLow = reinterpret_cast<Eval*>(intptr_t{-1});
Eval* const kHigh = reinterpret_cast<Eval*>(intptr_t{1});

// Rows of a vector: one cell per column, views of the vector's bytes.
class RowsScan : public Scan {
 public:
  // Keeps a pointer to the caller's rows, which must outlive the scan and stay unchanged while its
  // cells are in use.
  RowsScan(MemCtx*, const Rows* rows, int cols) : Scan(1, nullptr, cols, sizeof(Wksp)), rows_(rows) {}
  struct Wksp : ScanWksp {
    // Index of the next row. It lives in the workspace, so the scan object itself does not change
    // during a run.
    int64_t at;
  };
  void init(char* ws) override {
    auto* w = reinterpret_cast<Wksp*>(ws + wksp_off);
    w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  }
  bool begin(char* ws) override {
    // Rewinds, so the same rows can be read again.
    reinterpret_cast<Wksp*>(ws + wksp_off)->at = 0;
    return true;
  }
  bool next(char* ws) override {
    auto* w = reinterpret_cast<Wksp*>(ws + wksp_off);
    if (w->at >= static_cast<int64_t>(rows_->size())) return false;
    const Row& r = (*rows_)[w->at++];
    for (int i = 0; i < col_num; i++) {
      if (r[i]) var_set_view(&w->out_row[i], r[i]->data(), static_cast<uint32_t>(r[i]->size()));
      else var_set_absent(&w->out_row[i]);
    }
    return true;
  }

 private:
  const Rows* rows_;
};

int32_t as_int(const Val& v) {
  int32_t x;
  // Needs a present value of at least four bytes; callers test for NULL first.
  memcpy(&x, v->data(), 4);
  return x;
}

// One table T1 (K CHAR, V INTEGER) with a B-tree index on K.
class IdxJoinTest : public IndexedTableTest {
 protected:
  IdxJoinTest() : IndexedTableTest(16) {}
  void SetUp() override {
    qvtest::init_scan_env();
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    // The pool is set up once and shared by later tests in the process; max_sga_once is saved
    // after that.
    if (sga_blk_size == 0) init_sga_mgr(64);
    saved_once_ = max_sga_once;
    fields_[0].name = "K";
    fields_[0].type = sys_dtypes[TYPE_CHAR];
    fields_[1].name = "V";
    fields_[1].type = sys_dtypes[TYPE_INTEGER];
    table_.name = const_cast<char*>("T1");
    table_.fields = fields_;
    table_.field_num = 2;
    // The index is added while the table is empty, so the rows that fill() inserts later pass
    // through index maintenance.
    index_ = add_index("IX_K", false, 0, TYPE_CHAR);
    table_.indexes = qvtest::index_list(g_mem, {index_});
    checkpoint();
    start_checkpoints();
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    IndexedTableTest::TearDown();
  }

  // The table's rows, committed.
  void fill(const Rows& rows) {
    // Written and committed by a session of its own, so that a reading session begun afterwards
    // sees the rows.
    Session w;
    w.begin();
    w.run([&] {
      for (const Row& r : rows) {
        QVVar k = r[0] ? cells::text_cell(*r[0]) : cells::absent();
        QVVar v = r[1] ? cells::int_cell(as_int(r[1])) : cells::absent();
        insert_heap_table(&table_, cells::record_of({k, v}), 0);
      }
    });
    w.commit();
    // Replaces the expected rows while the table would keep the earlier ones, so a test calls
    // fill() once.
    table_rows_ = rows;
  }

  // An index scan of T1 (K, V) whose rows come only from begin with keys.
  BtIdxScan* keyed_scan(MemCtx* m) {
    auto* tg = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
    tg[0] = make_field_val(m, &table_, 0, 0, 0);
    tg[1] = make_field_val(m, &table_, 1, 0, 0);
    auto* lows = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
    auto* highs = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
    // One range with one key column, open at both ends. It gives the scan its shape, while the
    // keys to look up come with begin.
    lows[0] = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
    highs[0] = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
    lows[0].vals[0] = kLow;
    highs[0].vals[0] = kHigh;
    return new_scan<BtIdxScan>(m, index_, tg, 2, lows, highs, 1, static_cast<Eval*>(nullptr),
                               static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), false, false);
  }

  static Eval** cols(MemCtx* m, Scan* s, std::initializer_list<std::pair<int, TypeID>> cs) {
    // Each pair is a column number of s and its type; the order of the pairs is the order of the
    // expressions.
    auto** e = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * cs.size()));
    int i = 0;
    for (auto [c, t] : cs) e[i++] = make_scan_data(m, s, c, t);
    return e;
  }
  static CmpFn* int_cmps(MemCtx* m) {
    auto* c = static_cast<CmpFn*>(mc_alloc(m, sizeof(CmpFn)));
    c[0] = sys_dtypes[TYPE_INTEGER]->compare;
    return c;
  }

  // Drives the operator to its end (init, begin, next, stop, clean).
  static Rows drain(Scan* s, char* ws) {
    Rows out;
    s->init(ws);
    try {
      if (s->begin(ws)) {
        while (s->next(ws)) {
          Row r;
          QVVar* c = s->region(ws)->out_row;
          for (int i = 0; i < s->col_num; i++)
            r.push_back(var_present(&c[i]) ? Val(std::string(static_cast<const char*>(var_bytes(&c[i])),
                                                             var_len(&c[i])))
                                           : N);
          out.push_back(r);
        }
      }
    } catch (...) {
      // A failed run is stopped and cleaned like a complete one, then the error goes on to the
      // caller. Tests that expect an error can therefore check at once that memory came back.
      s->stop(ws);
      s->clean(ws);
      throw;
    }
    s->stop(ws);
    s->clean(ws);
    return out;
  }
  // Compared before and after a failing run to find blocks that were not returned.
  static int free_blocks() {
    int32_t cur, free_num, peak, size;
    get_sga_mem_info(&cur, &free_num, &peak, &size);
    return free_num;
  }

  Field fields_[2]{};
  Index* index_ = nullptr;
  Rows table_rows_;
  int32_t saved_once_ = 0;
};

// Removes the order but keeps duplicates, so a row returned twice still makes a comparison fail.
Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// ---- Begin with keys.

TEST_F(IdxJoinTest, KeyListsFindEachRowOnceAndNullKeysNothing) {
  Rows t;
  // Each of the 150 keys has four rows, so a key must find all its duplicates.
  for (int i = 0; i < 600; i++) t.push_back({K(i % 150), I(i)});
  t.push_back({N, I(1000)});
  t.push_back({N, I(1001)});
  fill(t);
  struct Case {
    const char* what;
    std::vector<Val> keys;
  };
  const Case cases[] = {
      {"one key", {K(7)}},
      {"repeated keys", {K(3), K(149), K(3), K(3)}},
      {"NULL keys find nothing", {K(1), N, N}},
      {"no such key", {K(500)}},
      {"many keys over several tablets", {}},
  };
  Session r;
  r.begin();
  for (const Case& c : cases) {
    // An empty list stands for the even keys 0 to 298. Those below 150 exist, 75 of them with four
    // rows each, so 300 rows are expected and the other keys find nothing.
    std::vector<Val> keys = c.keys;
    if (keys.empty())
      for (int k = 0; k < 300; k += 2) keys.push_back(K(k));
    Rows want;
    for (const Row& row : table_rows_) {
      bool hit = false;
      // Marks the row once however many keys equal it, so repeated keys do not repeat rows. A NULL
      // on either side is no match.
      for (const Val& k : keys) hit |= k && row[0] && *k == *row[0];
      if (hit) want.push_back(row);
    }
    Rows got;
    r.run([&] {
      MemCtx* m = curr_mem();
      // Operators add their needs to this counter as they are constructed. It starts at zero
      // before the plan and is read after it, so it gives the size of the workspace for this plan
      // alone.
      curr_thd()->ws_counter = 0;
      BtIdxScan* s = keyed_scan(m);
      std::vector<char> ws(curr_thd()->ws_counter, 0);
      s->init(ws.data());
      EXPECT_TRUE(s->begin(ws.data())) << "a plain begin of placeholder bounds reads nothing";
      EXPECT_FALSE(s->next(ws.data()));
      XVector<Key*> kl;
      for (const Val& k : keys) {
        // A Key is followed directly by its items, hence the room for one KeyItem. The zeroed
        // memory leaves the value absent, which is how a NULL key is passed.
        auto* key = static_cast<Key*>(mc_alloc0(m, sizeof(Key) + sizeof(KeyItem)));
        key->count = 1;
        key->items[0].type_id = TYPE_CHAR;
        if (k) key->items[0].val = cells::text(*k);
        kl.add(key);
      }
      // The same scan begins a second time, now with keys, without a stop in between.
      if (s->begin(ws.data(), kl)) {
        while (s->next(ws.data())) {
          QVVar* c = s->region(ws.data())->out_row;
          got.push_back({var_present(&c[0]) ? Val(cells::str(c[0])) : N, I(cells::get<int32_t>(c[1]))});
        }
      }
      s->stop(ws.data());
      s->clean(ws.data());
      // The key texts and the keys belong to the test and are released only after the scan has
      // been stopped and cleaned.
      for (int i = 0; i < kl.count; i++) {
        var_release(&kl[i]->items[0].val);
        mc_free(kl[i]);
      }
      kl.clear();
    });
    EXPECT_EQ(sorted(got), sorted(want)) << c.what;
  }
}

TEST_F(IdxJoinTest, AKillDuringALongKeyListStopsTheScan) {
  fill({{K(1), I(1)}});
  Session r;
  r.begin();
  r.run([&] {
    MemCtx* m = curr_mem();
    curr_thd()->ws_counter = 0;
    BtIdxScan* s = keyed_scan(m);
    std::vector<char> ws(curr_thd()->ws_counter, 0);
    s->init(ws.data());
    XVector<Key*> kl;
    // Only K(1) is in the table, so 199 of the 200 lookups find nothing. The interrupt must be
    // noticed between keys, not only when a row turns up.
    for (int k = 0; k < 200; k++) {
      auto* key = static_cast<Key*>(mc_alloc0(m, sizeof(Key) + sizeof(KeyItem)));
      key->count = 1;
      key->items[0].type_id = TYPE_CHAR;
      key->items[0].val = cells::text(key_of(k));
      kl.add(key);
    }
    curr_thd()->intr_code = 101;
    EXPECT_EQ(raised([&] { s->begin(ws.data(), kl); }), err::ABORT);
    EXPECT_EQ(curr_thd()->intr_code, 101) << "the code stays for its owner";
    curr_thd()->intr_code = 0;
    // Once the code is cleared, the same scan and the same key list work again without a stop
    // after the aborted begin.
    EXPECT_TRUE(s->begin(ws.data(), kl));
    s->stop(ws.data());
    s->clean(ws.data());
    for (int i = 0; i < kl.count; i++) {
      var_release(&kl[i]->items[0].val);
      mc_free(kl[i]);
    }
    kl.clear();
  });
}

// ---- IndexJoin.

// Driving rows (key, tag) joined with T1 on K: (tag, V) per pair; the right
// join adds (tag, NULL) for a driving row without a pair.
Rows naive_join(const Rows& drive, const Rows& table, bool right) {
  Rows out;
  for (const Row& d : drive) {
    bool any = false;
    for (const Row& t : table) {
      // NULL on either side pairs with nothing, while an empty key does equal another empty key.
      if (!d[0] || !t[0] || *d[0] != *t[0]) continue;
      out.push_back({d[1], t[1]});
      any = true;
    }
    if (right && !any) out.push_back({d[1], N});
  }
  return out;
}

struct JoinRun {
  Rows rows;
  int64_t batches = 0;
};

class IndexJoinTest : public IdxJoinTest {
 protected:
  JoinRun join(Session& s, const Rows& drive, JType type) {
    JoinRun out;
    s.run([&] {
      MemCtx* m = curr_mem();
      curr_thd()->ws_counter = 0;
      BtIdxScan* idx = keyed_scan(m);
      auto* d = new_scan<RowsScan>(m, &drive, 2);
      Eval** tg = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
      // Output column 0 is the tag of the driving row and column 1 is V from the index scan, the
      // layout that naive_join() builds.
      tg[0] = make_scan_data(m, d, 1, TYPE_INTEGER);
      tg[1] = make_scan_data(m, idx, 1, TYPE_INTEGER);
      Eval** key = cols(m, d, {{0, TYPE_CHAR}});
      auto* j = new_scan<IndexJoin>(m, 2, tg, idx, static_cast<Scan*>(d), 1, key, 1, cols(m, idx, {{0, TYPE_CHAR}}),
                                    key, static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), type, uint16_t{0},
                                    uint8_t{0});
      std::vector<char> ws(curr_thd()->ws_counter, 0);
      out.rows = drain(j, ws.data());
      // Read after drain() has stopped and cleaned the operator, so the batch count must survive
      // both in the workspace.
      out.batches = j->batches(ws.data());
    });
    return out;
  }
};

TEST_F(IndexJoinTest, InnerAndRightJoinsMatchANaiveJoinAcrossBatches) {
  Rows t;
  // Keys 0 to 199 have two rows each, so a driving row with such a key gives two pairs.
  for (int i = 0; i < 400; i++) t.push_back({K(i % 200), I(i)});
  t.push_back({N, I(900)});
  t.push_back({EMPTY, I(901)});
  fill(t);
  std::mt19937 rnd(51);
  Rows drive;
  for (int i = 0; i < 10001; i++) {
    // Of the values 0 to 259, those below 200 find rows and 200 to 249 find none. From 250 on, odd
    // ones become NULL and even ones the empty key, which pairs with the row holding 901.
    int k = static_cast<int>(rnd() % 260);
    drive.push_back({k >= 250 ? (k % 2 ? N : EMPTY) : K(k), I(i)});
  }
  Session r;
  r.begin();
  struct Case {
    size_t rows;
    int64_t batches;
  };
  // 10,000 driving rows fill exactly one batch; one more row needs a second batch, which holds
  // that row alone.
  for (Case c : {Case{10000, 1}, Case{10001, 2}}) {
    Rows part(drive.begin(), drive.begin() + static_cast<long>(c.rows));
    for (JType type : {JT_INNER, JT_RIGHT}) {
      JoinRun got = join(r, part, type);
      EXPECT_EQ(got.batches, c.batches) << c.rows << " driving rows";
      EXPECT_EQ(sorted(got.rows), sorted(naive_join(part, table_rows_, type == JT_RIGHT)))
          << c.rows << " rows, type " << type;
      if (type == JT_RIGHT && c.rows == 10001) {
        // The second batch's only row comes after everything of the first.
        EXPECT_EQ(got.rows.back()[0], part.back()[1]);
      }
    }
  }
  // The forms that keep index rows are refused, not answered with no rows.
  for (JType type : {JT_LEFT, JT_FULL})
    for (size_t n : {size_t{0}, size_t{5}, drive.size()}) {
      // The refusal must also come with no driving rows at all, and with enough of them for two
      // batches.
      Rows part(drive.begin(), drive.begin() + static_cast<long>(n));
      EXPECT_EQ(raised([&] { join(r, part, type); }), err::NO_SUPPORT) << "type " << type << ", " << n << " rows";
    }
}

TEST_F(IndexJoinTest, ATableRowPairsWithEveryDrivingRowInReadingOrder) {
  fill({{K(1), I(10)}, {K(2), I(20)}});
  const Rows drive = {{K(1), I(3)}, {K(2), I(4)}, {K(1), I(1)}, {K(1), I(2)}};
  Session r;
  r.begin();
  // Pairs come in the order of the index, K(1) before K(2). Within one table row they follow the
  // driving rows as read, tags 3, 1, 2, not sorted.
  EXPECT_EQ(join(r, drive, JT_INNER).rows, (Rows{{I(3), I(10)}, {I(1), I(10)}, {I(2), I(10)}, {I(4), I(20)}}));
  EXPECT_TRUE(join(r, {}, JT_INNER).rows.empty());
}

TEST_F(IndexJoinTest, ABatchBeyondWorkMemoryFailsWith1040AndGivesItBack) {
  Rows t;
  for (int i = 0; i < 20; i++) t.push_back({K(i), I(i)});
  fill(t);
  Rows drive;
  // Ten thousand keys of 200 bytes are about 2 MB, twice the limit set below, and they all belong
  // to one batch.
  for (int i = 0; i < 10000; i++) drive.push_back({K(i % 20), I(i)});
  Session r;
  r.begin();
  // Taken before the limit is lowered and the join starts, so that the count after the failure can
  // be held against it.
  int before = free_blocks();
  max_sga_once = (1 << 20) / sga_blk_size;  // 1 MB
  int err = 0;
  try {
    join(r, drive, JT_INNER);
  } catch (const QVEx& x) {
    err = x.err_no;
  }
  EXPECT_EQ(err, err::SGA_MEM_FULL);
  EXPECT_EQ(free_blocks(), before) << "the batch's blocks went back to the pool";
  max_sga_once = saved_once_;
  // Each of the 20 keys has one table row, so every driving row gives exactly one pair.
  EXPECT_EQ(join(r, drive, JT_INNER).rows.size(), drive.size()) << "the session goes on";
}

// ---- IndexLink.

int8_t naive_cmp(int op, const Val& l, const Val& r) {
  // Three results: 1 for true, 0 for false and -1 for unknown, when either side is NULL.
  if (!l || !r) return -1;
  int a = as_int(l), b = as_int(r);
  switch (op) {
    case ROP_EQ: return a == b;
    case ROP_GT: return a > b;
    case ROP_LT: return a < b;
    case ROP_GE: return a >= b;
    case ROP_LE: return a <= b;
    case ROP_NE: return a != b;
  }
  return 0;
}

// Outer rows (key, x) against subquery rows (key, v), paired by present,
// equal keys, x op v compared: the outer rows for which the sublink holds,
// or 960 when one of them has a second candidate where one is allowed.
struct LinkWant {
  Rows rows;
  int err = 0;
};
LinkWant naive_link(const Rows& outer, const Rows& sub, int kind, int op) {
  LinkWant w;
  for (const Row& o : outer) {
    // One pass tallies the candidates and their comparison results; each sublink kind is then
    // decided from these four counts alone.
    int cands = 0, trues = 0, falses = 0, unknowns = 0;
    for (const Row& q : sub) {
      if (!o[0] || !q[0] || *o[0] != *q[0]) continue;
      cands++;
      int8_t c = naive_cmp(op, o[1], q[1]);
      trues += c == 1;
      falses += c == 0;
      unknowns += c < 0;
    }
    bool take = false;
    switch (kind) {
      case SUBLK_EXISTS: take = cands > 0; break;
      case SUBLK_ONE_ROW:
        if (cands > 1) w.err = err::SUBQRY_VALUES;
        take = cands == 1;
        break;
      case SUBLK_NOT_EXISTS: take = cands == 0; break;
      // True when there are no candidates. One NULL among them is enough to keep the row out, even
      // if all other comparisons hold.
      case SUBLK_ALL: take = falses == 0 && unknowns == 0; break;
      case SUBLK_ANY: take = trues > 0; break;
      case SUBLK_SINGLE_CMP:
        // Counts true comparisons, where SUBLK_ROW_CMP counts candidates. With v 2 and 3 and the
        // operator >=, x = 2 has one true result and is taken here, but raises the error under
        // SUBLK_ROW_CMP; x = 3 has two and raises it here too.
        if (trues > 1) w.err = err::SUBQRY_VALUES;
        take = trues == 1;
        break;
      case SUBLK_ROW_CMP:
        if (cands > 1) w.err = err::SUBQRY_VALUES;
        take = cands == 1 && trues == 1;
        break;
      case SUBLK_UNIQUE: take = cands <= 1; break;
      // SUBLK_EXPR ends here: no outer row is expected for it.
      default: break;
    }
    // Rows are still collected after an error was noted, so they mean something only while err is
    // 0.
    if (take) w.rows.push_back(o);
  }
  return w;
}

struct LinkCase {
  int kind;
  int op;
};
const LinkCase kLinkCases[] = {
    {SUBLK_EXISTS, ROP_NONE},   {SUBLK_ONE_ROW, ROP_NONE}, {SUBLK_NOT_EXISTS, ROP_NONE}, {SUBLK_ALL, ROP_GT},
    {SUBLK_ALL, ROP_NE},        {SUBLK_ANY, ROP_EQ},       {SUBLK_ANY, ROP_LE},          {SUBLK_SINGLE_CMP, ROP_GE},
    {SUBLK_ROW_CMP, ROP_LT},    {SUBLK_EXPR, ROP_NONE},    {SUBLK_UNIQUE, ROP_NONE},
};

class IndexLinkTest : public IdxJoinTest {
 protected:
  struct LinkRun {
    Rows rows;
    int err = 0;
    int64_t batches = 0;
    int32_t side = -1;
  };
  // Outer-batched: outer rows (key, x) from memory, the subquery T1 through
  // its index driven by their keys. Subquery-batched: the subquery rows
  // (key, v) from memory, the outer side T1 through its index.
  LinkRun link(Session& s, const Rows& mem_rows, int kind, int op, bool outer_batched) {
    LinkRun out;
    s.run([&] {
      MemCtx* m = curr_mem();
      curr_thd()->ws_counter = 0;
      BtIdxScan* idx = keyed_scan(m);
      auto* mem = new_scan<RowsScan>(m, &mem_rows, 2);
      // The two inputs swap roles: the rows in memory are the batched side, and the index scan of
      // T1 is the side looked up with their keys.
      Scan* outer = outer_batched ? static_cast<Scan*>(mem) : idx;
      Scan* sub_child = outer_batched ? static_cast<Scan*>(idx) : mem;
      auto* sub = new_scan<SubQry>(m, 2, cols(m, sub_child, {{0, TYPE_CHAR}, {1, TYPE_INTEGER}}), sub_child,
                                   static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), uint16_t{0}, uint8_t{0});
      Eval** outer_key = cols(m, outer, {{0, TYPE_CHAR}});
      // Lookup keys are taken from the batched side: the outer rows in one form, the subquery's
      // output in the other.
      Eval** keys = outer_batched ? outer_key : cols(m, sub, {{0, TYPE_CHAR}});
      auto* map = static_cast<int32_t*>(mc_alloc(m, sizeof(int32_t)));
      // Column 1 of the subquery, v, is what x is compared with.
      map[0] = 1;
      auto* l = new_scan<IndexLink>(m, kind, op, outer, static_cast<Scan*>(sub), 1, keys, 1,
                                    cols(m, outer, {{1, TYPE_INTEGER}}), map, static_cast<TypeID*>(nullptr),
                                    int_cmps(m), 1, outer_key, static_cast<Eval*>(nullptr), 0, 7,
                                    outer_batched ? 1 : 0, uint16_t{0}, uint8_t{0});
      // Read from the operator and not from the argument, because it may choose another side than
      // the one asked for.
      out.side = l->batch_side;
      std::vector<char> ws(curr_thd()->ws_counter, 0);
      // On an error drain() throws before the assignment, so rows stays empty and only err tells
      // what happened.
      out.err = raised([&] { out.rows = drain(l, ws.data()); });
      out.batches = l->batches(ws.data());
    });
    return out;
  }
};

Rows link_table() {
  Rows t;
  // Key k has k % 4 + 1 rows, taken from the front of this list: K(0) has 2; K(1) has 2 and 3;
  // K(2) adds a NULL; K(3) adds a second 3. K(4) to K(7) repeat the pattern, which covers one
  // candidate, several, an unknown comparison and a duplicate value.
  const Val vs[] = {I(2), I(3), N, I(3)};
  for (int k = 0; k < 8; k++)
    for (int i = 0; i <= k % 4; i++) t.push_back({K(k), vs[i]});
  t.push_back({N, I(2)});
  t.push_back({EMPTY, I(2)});
  return t;
}

Rows link_memory() {
  Rows o;
  // Five x values for each of eight keys make 40 rows. K(9) has no partner in link_table(), and
  // NULL must find none either, though the table has a NULL key too.
  for (Val k : {N, EMPTY, K(0), K(1), K(2), K(3), K(5), K(9)})
    for (Val x : {N, I(1), I(2), I(3), I(4)}) o.push_back({k, x});
  return o;
}

TEST_F(IndexLinkTest, OuterBatchedKindsMatchANaiveEvaluation) {
  fill(link_table());
  const Rows outer = link_memory();
  Session r;
  r.begin();
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " op " << c.op);
    LinkWant want = naive_link(outer, table_rows_, c.kind, c.op);
    LinkRun got = link(r, outer, c.kind, c.op, true);
    EXPECT_EQ(got.err, want.err);
    // Rows are compared only when no error is expected; a run that raised returns none.
    if (!want.err) {
      EXPECT_EQ(sorted(got.rows), sorted(want.rows));
    }
  }
}

// The table is the outer side; the subquery rows come in memory, a NULL
// key among them next to a table row whose key is empty.
TEST_F(IndexLinkTest, SubqueryBatchedKindsMatchANaiveEvaluation) {
  fill(link_table());
  const Rows sub = link_memory();
  Session r;
  r.begin();
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " op " << c.op);
    // The table rows as outer rows (key, V): x is V, compared with v.
    LinkWant want = naive_link(table_rows_, sub, c.kind, c.op);
    LinkRun got = link(r, sub, c.kind, c.op, false);
    // For these kinds an outer row can qualify because it has no partner. A lookup driven by the
    // subquery's keys would not find such a row.
    bool anti = c.kind == SUBLK_NOT_EXISTS || c.kind == SUBLK_ALL || c.kind == SUBLK_UNIQUE;
    EXPECT_EQ(got.side, anti ? 1 : 0) << "anti-joins run outer-batched";
    if (anti) continue;  // their key expressions are the other form's
    EXPECT_EQ(got.err, want.err);
    if (!want.err) {
      EXPECT_EQ(sorted(got.rows), sorted(want.rows));
    }
  }
}

// Keys repeated across batches find the same outer rows again: each is
// returned once; a kind-1 row paired in two batches still raises 960.
TEST_F(IndexLinkTest, OuterRowsFoundByTwoBatchesComeOnce) {
  Rows t;
  for (int k = 0; k < 30; k++) t.push_back({K(k), I(k)});
  fill(t);
  Rows sub;
  // The last five rows have the keys 10 to 14, since 10000 % 30 is 10. Those outer rows are found
  // by the second batch after the first has already returned them.
  for (int i = 0; i < 10005; i++) sub.push_back({K(i % 30), I(5)});
  Session r;
  r.begin();
  for (int rows : {10000, 10005}) {
    Rows part(sub.begin(), sub.begin() + rows);
    LinkRun got = link(r, part, SUBLK_EXISTS, ROP_NONE, false);
    EXPECT_EQ(got.batches, rows == 10000 ? 1 : 2);
    EXPECT_EQ(sorted(got.rows), sorted(t));
    got = link(r, part, SUBLK_ANY, ROP_GT, false);
    // Every v is 5 and V equals the key number, so keys 6 to 29 qualify, 24 rows.
    EXPECT_EQ(got.rows.size(), 24u) << "V > 5";
  }
  // K(40) is in no table row: only the two K(1) rows pair, one per batch.
  Rows two = {{K(1), I(1)}};
  // The first K(1) and these 9999 rows fill the first batch, so the last K(1) is alone in the
  // second. Neither batch sees two candidates by itself; the error depends on remembering the
  // match from the first.
  for (int i = 0; i < 9999; i++) two.push_back({K(40), I(1)});
  two.push_back({K(1), I(1)});
  EXPECT_EQ(link(r, two, SUBLK_ONE_ROW, ROP_NONE, false).err, err::SUBQRY_VALUES);
}

TEST_F(IndexLinkTest, ABatchBeyondWorkMemoryFailsWith1040) {
  fill({{K(1), I(1)}});
  Rows outer;
  // The keys alone take about 2 MB against a limit of 1 MB. K(1) is the key of every fortieth row,
  // so the run without the limit returns 10000 / 40 = 250 rows.
  for (int i = 0; i < 10000; i++) outer.push_back({K(i % 40), I(i)});
  Session r;
  r.begin();
  int before = free_blocks();
  max_sga_once = (1 << 20) / sga_blk_size;
  EXPECT_EQ(link(r, outer, SUBLK_EXISTS, ROP_NONE, true).err, err::SGA_MEM_FULL);
  EXPECT_EQ(free_blocks(), before);
  max_sga_once = saved_once_;
  EXPECT_EQ(link(r, outer, SUBLK_EXISTS, ROP_NONE, true).rows.size(), 250u);
}

}  // namespace
