// B-tree indexes over global stores on a single node: entry limits, random
// inserts and deletes through many tablet splits checked against an
// in-memory multimap (also from 8 threads), the unique check, a repeated
// split announcement, and the upkeep of a table's indexes through insert,
// update, move, delete and rollback.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/local_cluster.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/btree_page.h"
#include "storage/btree_redo.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "tests/support/session.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "trans/redo_log.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/type_ids.h"

namespace {

using cells::raised;
using cells::record_of;
using cells::text_cell;

std::string pad_key(int v, size_t width) {
  char b[16];
  snprintf(b, sizeof b, "k%07d", v);
  std::string s(b);
  s.resize(width, '.');
  return s;
}

class BtIndexTest : public IndexedTableTest {
 protected:
  BtIndexTest() : IndexedTableTest(16) {}
  void set_up_managers() override {
    IndexedTableTest::set_up_managers();
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }
  void SetUp() override {
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    checkpoint();
    start_checkpoints();
  }
  // A valid index over one column of the table, its tablet list open.
  Index* make_index(int col, uint8_t type, bool unique) {
    return add_index(unique ? "UK_T" : "IX_T", unique, col, type);
  }
  // Row positions of the entries with the key (one text item).
  std::multiset<long long> found(Index* x, const std::string& v, uint8_t type) {
    std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
    Key* k = reinterpret_cast<Key*>(kb.data());
    k->count = 1;
    k->items[0].type_id = type;
    k->items[0].val = cells::bytes_cell(v);
    std::multiset<long long> out;
    for (const Tablet& t : pick_btlets(x, 0, k, 0, true)) {
      XVector1K<long long> poss;
      btlet_get_rowposs(get_store(t.store), k, 1, -1, poss);
      for (int i = 0; i < poss.count; i++) out.insert(poss[i]);
      poss.clear();
    }
    return out;
  }
  // Row positions a scan of the calling thread's transaction takes for the
  // key: entries marked gone only with a snapshot.
  size_t scanned(Index* x, const std::string& v, uint8_t type) {
    std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
    Key* k = reinterpret_cast<Key*>(kb.data());
    k->count = 1;
    k->items[0].type_id = type;
    k->items[0].val = cells::bytes_cell(v);
    size_t n = 0;
    for (const Tablet& t : pick_btlets(x, 0, k, 0, true)) {
      XVector1K<long long> poss;
      btlet_get_rowposs(get_store(t.store), k, k, 1, nullptr, poss);
      n += static_cast<size_t>(poss.count);
      poss.clear();
    }
    return n;
  }
  // Every leaf entry, dead and gone ones too.
  int stored(Index* x) {
    int n = 0;
    for (const Tablet& t : pick_btlets(x, 0, 0)) n += btlet_get_irow_num(get_store(t.store));
    return n;
  }
  int tablets(Index* x) { return x->btlets[0].count; }
  // Live entries over every tablet.
  int entries(Index* x) {
    int n = 0;
    for (const Tablet& t : pick_btlets(x, 0, 0)) n += btlet_check_irows(get_store(t.store), x->key_types, 1);
    return n;
  }

};

TEST_F(BtIndexTest, EntryLimitsAndNullFirstKey) {
  Index* x = make_index(0, TYPE_CHAR, false);
  // 10 + 2 header bytes: a 1012-byte value makes a 1024-byte entry.
  struct Case {
    size_t len;
    int err;
  } cases[] = {{1012, 0}, {1013, err::IDX_DATA}};
  for (auto& c : cases) {
    Record* r = record_of({text_cell(std::string(c.len, 'a'))});
    EXPECT_EQ(raised([&] { insert_btidx(x, r, 77); }), c.err) << c.len;
  }
  Record* null_row = record_of({QVVar{}});
  BtLRow* e = make_bt_irow(x, null_row, 5, curr_mem());
  EXPECT_EQ(e, nullptr);
  insert_btidx(x, null_row, 5);
  EXPECT_EQ(entries(x), 1);
}

// A tablet whose major copy is on node 2: the calls that reach it, served
// here by the local store the record names.
struct FarTablet {
  int inserts = 0, deletes = 0, batches = 0;
  int fail_err = 0;           // the batch raises it
  bool answer_none = false;   // the batch's answer carries no descriptor
};
FarTablet far;

int far_insert(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* t, uint8_t n, bool by_pos, bool* alone) {
  far.inserts++;
  EXPECT_EQ(node, 2);
  return btlet_insert(get_store(store), e, t, n, alone, by_pos);
}
int far_delete(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* t, uint8_t n) {
  far.deletes++;
  EXPECT_EQ(node, 2);
  return btlet_delete(get_store(store), e, t, n);
}
void far_lets(LetFamily, int n, const LetFetch* fetch, int count, void** out) {
  far.batches++;
  if (far.fail_err) qv_raise(ERR_ERROR, far.fail_err);
  for (int i = 0; i < count; i++)
    out[i] = far.answer_none ? nullptr : get_btlet_info(0, fetch[i].store, n);
}

// Entries of a tablet of another node go through the tablet calls, its
// list is loaded by the descriptor batch, and a load that a node's silence
// or a failed answer broke is a passing failure, a local one is not.
// Of the failures of a build's parts the one of the highest level reaches
// the client: a node lost (level 3) beside an abort (level 4) raises the abort.
TEST_F(BtIndexTest, ABuildRaisesTheWorstFailureOfItsParts) {
  struct Part {
    int level, no;  // level 0: the part did not fail
  };
  auto failure_of = [](Part p) {
    BuildFailure f;
    if (!p.level) return f;
    try {
      qv_raise(p.level, p.no);
    } catch (QVEx&) {
      f.capture(curr_thd());
    }
    return f;
  };
  struct Case {
    const char* what;
    std::vector<Part> parts;
    int level, no;  // level 0: none raised
  } cases[] = {
      {"level 3 then level 4", {{ERR_ERROR, err::NODE_FAILED}, {ERR_ABORT, err::ABORT}}, ERR_ABORT, err::ABORT},
      {"level 4 then level 3", {{ERR_ABORT, err::ABORT}, {0, 0}, {ERR_ERROR, err::NODE_FAILED}}, ERR_ABORT,
       err::ABORT},
      {"equal levels: the first", {{0, 0}, {ERR_ERROR, err::NODE_FAILED}, {ERR_ERROR, err::DUP_VAL_ON_INDEX}},
       ERR_ERROR, err::NODE_FAILED},
      {"none failed", {{0, 0}, {0, 0}}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<BuildFailure> parts;
    for (Part p : c.parts) parts.push_back(failure_of(p));
    std::vector<const BuildFailure*> ptrs;
    for (const BuildFailure& f : parts) ptrs.push_back(&f);
    const BuildFailure* w = worst_failure(ptrs);
    if (!c.level) {
      EXPECT_EQ(w, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(w, nullptr) << c.what;
    curr_thd()->err_no = 0;
    int level = 0, no = 0;
    try {
      w->raise(curr_thd());
    } catch (QVEx& e) {
      level = e.level;
      no = e.err_no;
    }
    EXPECT_EQ(level, c.level) << c.what;
    EXPECT_EQ(no, c.no) << c.what;
    EXPECT_EQ(curr_thd()->err_no, c.no) << c.what;
  }
}

TEST_F(BtIndexTest, TabletsOfAnotherNodeAreReachedThroughTheTabletCalls) {
  Index* x = make_index(0, TYPE_CHAR, false);
  uint32_t head = x->btlets[0].head;
  GStore r;
  ASSERT_TRUE(get_gstore(head, r));
  int major = -1;
  for (int i = 0; i < 3; i++)
    if (gsto_copy_state(r, i) == GCPY_MAJOR) major = i;
  ASSERT_GE(major, 0);
  uint16_t saved_node = r.node_id[major];
  CluNode saved_slot = clu_nodes[2];
  RemoteCalls saved_calls = g_remote;
  r.node_id[major] = 2;
  cache_set_gstore(r);
  clu_nodes[2].node_id = 2;
  clu_nodes[2].state = NODE_ALIVE;
  g_remote.rfc_btlet_insert = far_insert;
  g_remote.rfc_btlet_delete = far_delete;
  g_remote.rbc_get_lets = far_lets;
  far = FarTablet{};

  insert_btidx(x, record_of({text_cell("far")}), 5);
  EXPECT_EQ(far.inserts, 1);
  EXPECT_EQ(found(x, "far", TYPE_CHAR), std::multiset<long long>{5});
  BtLRow* e = make_bt_irow(x, record_of({text_cell("far")}), 5, curr_mem());
  btidx_del_irow(x, 0, e);
  mc_free(e);
  EXPECT_EQ(far.deletes, 1);
  EXPECT_TRUE(found(x, "far", TYPE_CHAR).empty());

  EXPECT_EQ(open_btidx_parti(x, 0, head), 1);
  EXPECT_EQ(far.batches, 1);
  EXPECT_EQ(tablets(x), 1);
  struct Case {
    const char* what;
    int fail_err;
    bool none;
    bool passing;
  } cases[] = {
      {"the node does not answer", err::NODE_FAILED, false, true},
      {"an answer without a descriptor", 0, true, true},
      {"a fault the load cannot pass", err::BLK_ERROR, false, false},
  };
  for (const Case& c : cases) {
    far.fail_err = c.fail_err;
    far.answer_none = c.none;
    note_idx_open_failure(0);
    EXPECT_EQ(open_btidx_parti(x, 0, head), 0) << c.what;
    EXPECT_EQ(tablets(x), 0) << c.what;
    EXPECT_EQ(idx_open_failure_transient(), c.passing) << c.what;
  }
  far.fail_err = 0;
  far.answer_none = false;
  EXPECT_EQ(open_btidx_parti(x, 0, head), 1);

  g_remote = saved_calls;
  clu_nodes[2] = saved_slot;
  r.node_id[major] = saved_node;
  cache_set_gstore(r);
}

// Random inserts and deletes of 200-byte keys against a multimap: many
// splits, then every key is found exactly at its positions.
TEST_F(BtIndexTest, RandomChangesThroughSplitsMatchAMultimap) {
  Index* x = make_index(0, TYPE_CHAR, false);
  std::mt19937 rnd(7);
  std::multimap<std::string, long long> model;
  long long pos = 1;
  for (int step = 0; step < 3000; step++) {
    if (model.empty() || rnd() % 4 != 0) {
      std::string k = pad_key(static_cast<int>(rnd() % 700), 200);
      insert_btidx(x, record_of({text_cell(k)}), static_cast<uint64_t>(pos));
      model.emplace(k, pos++);
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rnd() % model.size()));
      delete_btidx_immediate(x, record_of({text_cell(it->first)}), static_cast<uint64_t>(it->second));
      model.erase(it);
    }
  }
  EXPECT_GT(tablets(x), 3) << "the tablets were split";
  EXPECT_EQ(entries(x), static_cast<int>(model.size()));
  for (int v = 0; v < 700; v += 7) {
    std::string k = pad_key(v, 200);
    std::multiset<long long> want;
    for (auto [a, b] = model.equal_range(k); a != b; ++a) want.insert(a->second);
    EXPECT_EQ(found(x, k, TYPE_CHAR), want) << k.substr(0, 8);
  }
  // The list follows the store chain, and a reopened list is the same.
  std::vector<uint32_t> chain;
  for (uint32_t g = x->btlets[0].head; g; g = get_next_gstore(g, nullptr)) chain.push_back(g);
  ASSERT_EQ(static_cast<int>(chain.size()), tablets(x));
  for (size_t i = 0; i < chain.size(); i++) EXPECT_EQ(rd<uint32_t>(row_bytes(x->btlets[0].items[i])), chain[i]);
  int before = tablets(x);
  ASSERT_EQ(open_btidx_parti(x, 0, x->btlets[0].head), 1);
  EXPECT_EQ(tablets(x), before);
}

TEST_F(BtIndexTest, EightThreadsInsertThroughSplitsAndEveryKeyIsFoundOnce) {
  Index* x = make_index(0, TYPE_CHAR, false);
  std::vector<std::thread> ts;
  std::vector<int> fails(8);
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      qvtest::ThdScope scope;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      begin_trans(false);
      std::mt19937 rnd(100 + t);
      for (int i = 0; i < 150; i++) {
        int v = t * 1000 + static_cast<int>(rnd() % 1000);
        try {
          insert_btidx(x, record_of({text_cell(pad_key(v, 200))}), static_cast<uint64_t>(t * 1000 + i + 1));
        } catch (QVEx& e) {
          fails[t] = e.err_no;
        }
      }
      clean_trans(ctl);
      give_back_trans_ctl(ctl);
    });
  }
  for (auto& t : ts) t.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(fails[t], 0) << "thread " << t << " raised";
  EXPECT_GT(tablets(x), 3);
  EXPECT_EQ(entries(x), 8 * 150);
  for (int t = 0; t < 8; t++) {
    std::mt19937 rnd(100 + t);
    for (int i = 0; i < 150; i++) {
      int v = t * 1000 + static_cast<int>(rnd() % 1000);
      auto got = found(x, pad_key(v, 200), TYPE_CHAR);
      EXPECT_EQ(got.count(t * 1000 + i + 1), 1u) << v;
    }
  }
}

TEST_F(BtIndexTest, ARepeatedSplitAnnouncementChangesNothing) {
  Index* x = make_index(0, TYPE_CHAR, false);
  for (int i = 0; i < 400; i++) insert_btidx(x, record_of({text_cell(pad_key(i, 200))}), static_cast<uint64_t>(i + 1));
  ASSERT_GT(tablets(x), 1);
  int n = tablets(x);
  uint32_t g = rd<uint32_t>(row_bytes(x->btlets[0].items[0]));
  GStore a{}, b{};
  ASSERT_TRUE(get_gstore(g, a));
  ASSERT_TRUE(get_gstore(a.next_no, b));
  add_new_split_btlet(x, 0, g, x->btlets[0].items[1], a, b);
  EXPECT_EQ(tablets(x), n);
  // The split count of a tablet that split moved on.
  EXPECT_GT(gsto_split(a), 0);
}

TEST_F(BtIndexTest, TheSplitVersionWrapsAfterSixteenSplitsAndLeavesTheOtherBitsAlone) {
  Index* x = make_index(0, TYPE_CHAR, false);
  uint32_t g = rd<uint32_t>(row_bytes(x->btlets[0].items[0]));
  GStore first{};
  ASSERT_TRUE(get_gstore(g, first));
  // Keys falling ever lower all go to the head tablet, which splits again
  // and again keeping the lower half.
  int splits = 0, prev = gsto_split(first), v = 99999;
  for (; splits < 16 && v > 0; v--) {
    insert_btidx(x, record_of({text_cell(pad_key(v, 200))}), static_cast<uint64_t>(v));
    GStore now{};
    ASSERT_TRUE(get_gstore(g, now));
    if (gsto_split(now) == prev) continue;
    EXPECT_EQ(gsto_split(now), (prev + 1) & 15) << "one step per split";
    prev = gsto_split(now);
    splits++;
  }
  ASSERT_EQ(splits, 16);
  GStore last{};
  ASSERT_TRUE(get_gstore(g, last));
  EXPECT_EQ(gsto_split(last), gsto_split(first)) << "back where it started";
  EXPECT_EQ(gsto_is_head(last), gsto_is_head(first));
  EXPECT_EQ(gsto_kind(last), gsto_kind(first));
  EXPECT_EQ(tablets(x), 17);
  EXPECT_EQ(entries(x), 99999 - v);
}

TEST(BtSplitCut, TheFirstHalfEndsWithTheLeafThatReachesHalfTheEntries) {
  struct Case {
    std::vector<int> leaves;  // entries per leaf, in chain order
    size_t cut;               // leaves in the first stream; 0: no split
    int first_stream;         // entries the first stream carries
  } cases[] = {
      {{100, 100, 50}, 2, 200},  // half 125: two leaves, the second half's low key from leaf 3
      {{100, 100, 51}, 2, 200},  // odd count: half is 125 by integer division
      {{10, 1, 1, 1}, 1, 10},    // half 6 reached by the first leaf alone
      {{5, 5, 5, 5, 5}, 3, 15},  // half 12
      {{1, 1}, 1, 1},
      {{300, 1}, 1, 300},        // the second half keeps its one leaf
      {{1, 300}, 1, 1},          // ... and the first its leaf short of half
      {{7}, 0, 0},               // one leaf cannot be divided
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    size_t cut = split_cut(c.leaves);
    EXPECT_EQ(cut, c.cut) << ::testing::PrintToString(c.leaves);
    int sent = 0;
    for (size_t i = 0; i < cut; i++) sent += c.leaves[i];
    EXPECT_EQ(sent, c.first_stream) << ::testing::PrintToString(c.leaves);
  }
}

// ---- Upkeep through the table operations.

class BtUpkeepTest : public BtIndexTest {
 protected:
  void SetUp() override {
    BtIndexTest::SetUp();
    if (HasFatalFailure()) return;
    uk_ = make_index(0, TYPE_BIGINT, true);
    ix_ = make_index(1, TYPE_CHAR, false);
    table_.indexes = qvtest::index_list(g_mem, {uk_, ix_});
  }
  Record* row(int64_t k, const std::string& v, bool changed = false) {
    return record_of({cells::fixed_cell(k, changed), text_cell(v, changed)});
  }
  std::string k8(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
  size_t uk_count(int64_t k) { return found(uk_, k8(k), TYPE_BIGINT).size(); }
  size_t ix_count(const std::string& v) { return found(ix_, v, TYPE_CHAR).size(); }
  size_t ix_count_in(Index* x, const std::string& v) { return found(x, v, TYPE_CHAR).size(); }
  // Commits the own transaction and one more: the second commit removes
  // the entries the first one left, when no other transaction may read them.
  void commit_and_settle() {
    commit_trans(ctl_);
    begin_trans(false);
    commit_trans(ctl_);
    begin_trans(false);
  }
  void statement(const std::function<void()>& fn) {
    ctl_->cmd_no++;
    begin_command(false);
    try {
      fn();
    } catch (QVEx&) {
      rollback_cmd(ctl_->cmd_no);
      throw;
    }
    end_command();
  }
  Index* uk_ = nullptr;
  Index* ix_ = nullptr;
};

TEST_F(BtUpkeepTest, InsertUpdateMoveDeleteAndRollbackKeepIndexesAndHeapAgreeing) {
  std::vector<ROWID> rids;
  for (int k = 1; k <= 5; k++) statement([&] { rids.push_back(insert_heap_table(&table_, row(k, "v" + std::to_string(k)), 0)); });
  EXPECT_EQ(uk_count(3), 1u);
  EXPECT_EQ(ix_count("v3"), 1u);

  // A duplicate: 12, and the statement's row and entries are gone.
  EXPECT_EQ(raised([&] { statement([&] { insert_heap_table(&table_, row(3, "dup"), 0); }); }),
            err::DUP_VAL_ON_INDEX);
  EXPECT_EQ(uk_count(3), 1u);
  EXPECT_EQ(ix_count("dup"), 0u);

  // An import (row image) gets entries too.
  Row* img = make_heap_row(curr_mem(), row(9, "imp"));
  statement([&] { import_heap_table(&table_, img, 0); });
  EXPECT_EQ(uk_count(9), 1u);
  EXPECT_EQ(ix_count("imp"), 1u);

  // An update of the text key: new entry now, the old one after the commit.
  Record* old = row(2, "v2");
  Record* upd = record_of({cells::fixed_cell(int64_t{2}), text_cell("w2", true)});
  ROWID r2 = rids[1];
  statement([&] { r2 = update_heap_table_row(&table_, r2, old, upd, 0); });
  EXPECT_EQ(ix_count("w2"), 1u);
  commit_and_settle();
  EXPECT_EQ(ix_count("v2"), 0u);
  EXPECT_EQ(uk_count(2), 1u);

  // A delete: the entries go at the commit; a rolled-back delete keeps them.
  statement([&] { delete_heap_table_row(&table_, rids[3], 0); });
  EXPECT_EQ(uk_count(4), 1u) << "still there before the commit";
  rollback_trans(ctl_);
  clean_trans(ctl_);
  begin_trans(false);
  EXPECT_EQ(uk_count(4), 1u);
  statement([&] { delete_heap_table_row(&table_, rids[3], 0); });
  commit_and_settle();
  EXPECT_EQ(uk_count(4), 0u);
  EXPECT_EQ(ix_count("v4"), 0u);

  // A rolled-back transaction takes its entries with it.
  statement([&] { insert_heap_table(&table_, row(20, "v20"), 0); });
  EXPECT_EQ(uk_count(20), 1u);
  rollback_trans(ctl_);
  EXPECT_EQ(uk_count(20), 0u);
  EXPECT_EQ(ix_count("v20"), 0u);
}

TEST_F(BtUpkeepTest, EntriesOfCommittedDeletesAndOldKeysStayWhileAnOlderSnapshotIsOpen) {
  std::vector<ROWID> rids;
  for (int k = 1; k <= 4; k++) statement([&] { rids.push_back(insert_heap_table(&table_, row(k, "v" + std::to_string(k)), 0)); });
  commit_and_settle();
  qvtest::Session snap(ISO_REPEATABLE_READ);
  snap.begin();
  int before = stored(ix_);

  // Row 2 takes another text key, row 3 goes; both commit after the snapshot.
  Record* upd = record_of({cells::fixed_cell(int64_t{2}), text_cell("w2", true)});
  statement([&] { update_heap_table_row(&table_, rids[1], row(2, "v2"), upd, 0); });
  statement([&] { delete_heap_table_row(&table_, rids[2], 0); });
  commit_and_settle();
  size_t snap_v2 = 0, snap_v3 = 0, snap_w2 = 0;
  snap.run([&] {
    snap_v2 = scanned(ix_, "v2", TYPE_CHAR);
    snap_v3 = scanned(uk_, k8(3), TYPE_BIGINT);
    snap_w2 = scanned(ix_, "w2", TYPE_CHAR);
  });
  EXPECT_EQ(snap_v2, 1u) << "the snapshot reads row 2 by its old key";
  EXPECT_EQ(snap_v3, 1u) << "and row 3 by its key";
  EXPECT_EQ(snap_w2, 1u) << "the new key's entry is there too (the row's version decides)";
  EXPECT_EQ(scanned(ix_, "v2", TYPE_CHAR), 0u) << "a reader without a snapshot passes them by";
  EXPECT_EQ(scanned(uk_, k8(3), TYPE_BIGINT), 0u);
  EXPECT_EQ(ix_count("v2"), 0u) << "and so do the key checks";
  EXPECT_EQ(entries(ix_), 3);

  // The deleted key is free for a new row; a live row's key is not.
  statement([&] { insert_heap_table(&table_, row(3, "n3"), 0); });
  EXPECT_EQ(uk_count(3), 1u);
  EXPECT_EQ(raised([&] { statement([&] { insert_heap_table(&table_, row(1, "x"), 0); }); }), err::DUP_VAL_ON_INDEX);
  commit_and_settle();
  // A rolled-back delete leaves its entries as they were.
  statement([&] { delete_heap_table_row(&table_, rids[3], 0); });
  rollback_trans(ctl_);
  clean_trans(ctl_);
  begin_trans(false);
  commit_and_settle();
  EXPECT_EQ(uk_count(4), 1u);
  EXPECT_EQ(stored(ix_), before + 2) << "w2 and n3 added, v2 and v3 kept for the snapshot";

  // The snapshot's end takes what only it could read.
  snap.commit();
  commit_and_settle();
  EXPECT_EQ(btidx_purge_backlog(), 0u);
  EXPECT_EQ(stored(ix_), before);
  qvtest::Session later(ISO_SERIALIZABLE);
  later.begin();
  later.run([&] {
    snap_v2 = scanned(ix_, "v2", TYPE_CHAR);
    snap_v3 = scanned(uk_, k8(3), TYPE_BIGINT);
  });
  EXPECT_EQ(snap_v2, 0u);
  EXPECT_EQ(snap_v3, 1u) << "row n3 only";
  later.commit();
}

// A statement's deletions are marked together at the commit, over many
// leaves and tablets, in key order or not; a failed statement between two
// others takes only its own deletions with it.
TEST_F(BtUpkeepTest, ManyDeletesOfStatementsAreMarkedAtTheCommitAndAFailedStatementsAreDropped) {
  constexpr int kRows = 1200;
  std::vector<ROWID> rids(kRows);
  auto text = [](int k) { return pad_key(k, 200); };
  statement([&] {
    for (int k = 0; k < kRows; k++) rids[k] = insert_heap_table(&table_, row(k, text(k)), 0);
  });
  commit_and_settle();
  ASSERT_GT(tablets(ix_), 2) << "the text index spans several tablets";
  int uk_before = stored(uk_), ix_before = stored(ix_);
  qvtest::Session snap(ISO_REPEATABLE_READ);
  snap.begin();

  std::set<int> gone;
  auto del = [&](int k) {
    delete_heap_table_row(&table_, rids[k], 0);
    gone.insert(k);
  };
  statement([&] {
    for (int k = 100; k < 700; k++) del(k);  // in key order
  });
  EXPECT_EQ(raised([&] {
              statement([&] {
                for (int k = 999; k >= 900; k--) delete_heap_table_row(&table_, rids[k], 0);
                qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
              });
            }),
            err::DUP_VAL_ON_INDEX);
  std::vector<int> mixed;
  for (int k = 1000; k < 1100; k++) mixed.push_back(k);
  std::shuffle(mixed.begin(), mixed.end(), std::mt19937(7));
  statement([&] {
    for (int k : mixed) del(k);
    del(5);  // far from the rest
  });
  EXPECT_EQ(uk_count(100), 1u) << "nothing is marked before the commit";
  commit_trans(ctl_);
  begin_trans(false);

  for (int k = 0; k < kRows; k++) {
    size_t want = gone.count(k) ? 0u : 1u;
    ASSERT_EQ(uk_count(k), want) << k;
    ASSERT_EQ(ix_count(text(k)), want) << k;
  }
  size_t seen_old = 0;
  snap.run([&] {
    for (int k : {5, 100, 699, 1000, 1099}) seen_old += scanned(uk_, k8(k), TYPE_BIGINT) + scanned(ix_, text(k), TYPE_CHAR);
  });
  EXPECT_EQ(seen_old, 10u) << "the snapshot still reads the deleted rows' entries";
  EXPECT_EQ(stored(uk_), uk_before);

  snap.commit();
  for (int i = 0; i < 50 && btidx_purge_backlog() > 0; i++) commit_and_settle();
  EXPECT_EQ(btidx_purge_backlog(), 0u);
  // Removed, not just marked: only a leaf's first entry stays, dead.
  int removed_at_least = static_cast<int>(gone.size()) - 40;
  EXPECT_LE(stored(uk_), uk_before - removed_at_least);
  EXPECT_LE(stored(ix_), ix_before - removed_at_least);
  EXPECT_EQ(entries(uk_), kRows - static_cast<int>(gone.size()));
  EXPECT_EQ(uk_count(950), 1u);
}

TEST_F(BtUpkeepTest, StartUpSweepsEntriesMarkedGoneAndMarksAreUndoneByARollback) {
  std::vector<ROWID> rids;
  for (int k = 1; k <= 3; k++) statement([&] { rids.push_back(insert_heap_table(&table_, row(k, "s" + std::to_string(k)), 0)); });
  commit_and_settle();
  int before = stored(uk_);
  {
    qvtest::Session snap(ISO_REPEATABLE_READ);
    snap.begin();
    statement([&] { delete_heap_table_row(&table_, rids[0], 0); });
    statement([&] { delete_heap_table_row(&table_, rids[1], 0); });
    commit_trans(ctl_);
    begin_trans(false);
    snap.run([] { clean_trans(curr_thd()->curr_trans); });  // ends without a commit: no purge pass
  }
  EXPECT_EQ(stored(uk_), before);
  // A copy whose record names another node's copy major (this node's copy
  // was left behind while it was away) keeps its marks for that major.
  GStore r;
  ASSERT_TRUE(get_gstore(uk_->btlets[0].head, r));
  const GStore here = r;
  const CluNode saved = clu_nodes[2];
  clu_nodes[2].node_id = 2;
  clu_nodes[2].state = NODE_ALIVE;
  int mine = 0;
  while (mine < 2 && gsto_copy_state(r, mine) != GCPY_MAJOR) mine++;
  ASSERT_EQ(gsto_copy_state(r, mine), GCPY_MAJOR);
  const int other = mine == 0 ? 1 : 0;
  set_gsto_copy_state(r, mine, GCPY_INVALID);
  r.node_id[other] = 2;
  r.store_no[other] = r.store_no[mine];  // the same number on node 2
  set_gsto_copy_state(r, other, GCPY_MAJOR);
  if (gsto_copy_num(r) <= other) set_gsto_copy_num(r, other + 1);
  r.lsn++;
  cache_set_gstore(r);
  sweep_gone_btidx_entries();
  EXPECT_EQ(stored(uk_), before);
  EXPECT_EQ(stores_with_gone_entries().size(), 1u) << "the marks wait for the refill";
  r = here;
  r.lsn += 2;
  cache_set_gstore(r);
  clu_nodes[2] = saved;
  // What the start-up runs once the node has joined and its copies know
  // their roles.
  sweep_gone_btidx_entries();
  EXPECT_EQ(stored(uk_), before - 2);
  EXPECT_EQ(entries(uk_), 1);
  EXPECT_EQ(stores_with_gone_entries(), std::vector<uint32_t>{});
  commit_and_settle();  // the queued removals find nothing left
  EXPECT_EQ(btidx_purge_backlog(), 0u);
  EXPECT_EQ(uk_count(3), 1u);

  // A commit cut short after its marks (a crash before its commit record
  // is rolled back the same way): the rollback clears them.
  statement([&] { delete_heap_table_row(&table_, rids[2], 0); });
  do_all_on_cmd_ok(ctl_);
  do_all_on_commit(ctl_);
  EXPECT_EQ(uk_count(3), 0u) << "marked gone";
  rollback_trans(ctl_);
  clean_trans(ctl_);
  begin_trans(false);
  commit_and_settle();
  EXPECT_EQ(uk_count(3), 1u);
  EXPECT_EQ(ix_count("s3"), 1u);
  EXPECT_EQ(scanned(uk_, k8(3), TYPE_BIGINT), 1u);
}

TEST_F(BtUpkeepTest, ARowBackOnItsOldKeyStillMeetsAnotherRowsKey) {
  // Row 1's old entry of key 5 waits for the snapshot when row 2 takes
  // key 5 and row 1 comes back to it: the check must not stop at the old
  // entry, which stands before row 2's.
  ROWID r1{};
  statement([&] { r1 = insert_heap_table(&table_, row(5, "a"), 0); });
  commit_and_settle();
  qvtest::Session snap(ISO_SERIALIZABLE);
  snap.begin();
  Record* to6 = record_of({cells::fixed_cell(int64_t{6}, true), text_cell("a")});
  statement([&] { r1 = update_heap_table_row(&table_, r1, row(5, "a"), to6, 0); });
  commit_and_settle();
  statement([&] { insert_heap_table(&table_, row(5, "b"), 0); });
  commit_and_settle();
  Record* to5 = record_of({cells::fixed_cell(int64_t{5}, true), text_cell("a")});
  EXPECT_EQ(raised([&] { statement([&] { update_heap_table_row(&table_, r1, row(6, "a"), to5, 0); }); }),
            err::DUP_VAL_ON_INDEX);
  snap.commit();
}

// Keys in order go into the leaf the previous insert went to, and the
// unique check of an entry whose leaf holds no entry of its key beside it
// ends there. Every key present is still refused: the last one, those at
// the bounds of leaves and of tablets (a tablet's low key may also end the
// tablet before it), keys loaded rising and falling, and a key another
// transaction inserted and commits while the insert waits.
TEST_F(BtUpkeepTest, EveryDuplicateOfKeysLoadedInOrderIsRefused) {
  Index* tk = make_index(1, TYPE_CHAR, true);
  table_.indexes = qvtest::index_list(g_mem, {uk_, ix_, tk});
  constexpr int N = 600;
  for (int v = 0; v < N; v += 2) statement([&] { insert_heap_table(&table_, row(v, pad_key(v, 200)), 0); });
  for (int v = N - 1; v > 0; v -= 2) statement([&] { insert_heap_table(&table_, row(v, pad_key(v, 200)), 0); });
  ASSERT_GT(tablets(tk), 2);
  for (int v = 0; v < N; v++) {
    EXPECT_EQ(raised([&] { statement([&] { insert_heap_table(&table_, row(N + v, pad_key(v, 200)), 0); }); }),
              err::DUP_VAL_ON_INDEX)
        << "text " << v;
    EXPECT_EQ(raised([&] { statement([&] { insert_heap_table(&table_, row(v, "fresh"), 0); }); }),
              err::DUP_VAL_ON_INDEX)
        << "id " << v;
  }
  EXPECT_EQ(entries(tk), N);
  EXPECT_EQ(entries(uk_), N);
  EXPECT_EQ(ix_count("fresh"), 0u);
  for (int v = 0; v < N; v += 13) EXPECT_EQ(ix_count_in(tk, pad_key(v, 200)), 1u) << v;

  // The next key from this transaction, then the same key from another one.
  statement([&] { insert_heap_table(&table_, row(N, pad_key(N, 200)), 0); });
  qvtest::Session other;
  other.begin();
  int other_rc = -1;
  auto done = other.post([&] {
    other_rc = raised([&] {
      TransCtl* c = curr_thd()->curr_trans;
      c->cmd_no++;
      begin_command(false);
      try {
        insert_heap_table(&table_, row(N + 1, pad_key(N, 200)), 0);
      } catch (QVEx&) {
        rollback_cmd(c->cmd_no);
        throw;
      }
      end_command();
    });
  });
  commit_trans(ctl_);
  begin_trans(false);
  done.get();
  EXPECT_EQ(other_rc, err::DUP_VAL_ON_INDEX);
  other.commit();
  EXPECT_EQ(ix_count_in(tk, pad_key(N, 200)), 1u);
}

TEST_F(BtUpkeepTest, RepeatedKeyUpdatesWithoutSnapshotsKeepTheIndexSmall) {
  ROWID r{};
  statement([&] { r = insert_heap_table(&table_, row(1, "k0"), 0); });
  commit_trans(ctl_);
  begin_trans(false);
  for (int i = 1; i <= 300; i++) {
    Record* upd = record_of({cells::fixed_cell(int64_t{i + 1}, true), text_cell("k" + std::to_string(i), true)});
    statement([&] { r = update_heap_table_row(&table_, r, row(i, "k" + std::to_string(i - 1)), upd, 0); });
    commit_trans(ctl_);
    begin_trans(false);
    ASSERT_LE(btidx_purge_backlog(), 4u) << "update " << i;
  }
  commit_and_settle();
  EXPECT_EQ(entries(uk_), 1);
  EXPECT_EQ(entries(ix_), 1);
  EXPECT_LE(stored(uk_), 4) << "the old keys' entries are gone, not just marked";
  EXPECT_LE(stored(ix_), 4);
  EXPECT_EQ(uk_count(301), 1u);
  EXPECT_EQ(ix_count("k300"), 1u);
}

TEST_F(BtUpkeepTest, SerialBuildIndexesEveryRowAndAUniqueBuildRefusesDuplicates) {
  freeList(table_.indexes);  // rows come in before the indexes are built
  table_.indexes = nullptr;
  for (int k = 1; k <= 30; k++) statement([&] { insert_heap_table(&table_, row(k % 10, "b" + std::to_string(k)), 0); });
  ix_->valid = false;
  build_btree_index(ix_);
  EXPECT_TRUE(ix_->valid);
  for (int k = 1; k <= 30; k++) EXPECT_EQ(ix_count("b" + std::to_string(k)), 1u) << k;
  uk_->valid = false;
  EXPECT_EQ(raised([&] { build_btree_index(uk_); }), err::DUP_VAL_ON_INDEX);
  EXPECT_FALSE(uk_->valid);
  EXPECT_EQ(raised([&] {
              Record* r = row(1, "x");
              int kc = 0, c = 0;
              btidx_check_unique(uk_, r, &kc, &c, 1);
            }),
            err::IDX_UNUSABLE);
}

// The build sorts integer keys by value: signed keys far apart stay
// distinct, and a repeated negative key among them is still refused.
TEST_F(BtUpkeepTest, SerialUniqueBuildOverSignedKeys) {
  table_.indexes = nullptr;
  const int64_t keys[] = {0, -1, 1, INT64_MIN + 1, INT64_MAX, -300, 300, int64_t{1} << 40, -(int64_t{1} << 40)};
  for (int64_t k : keys) statement([&] { insert_heap_table(&table_, row(k, "s"), 0); });
  uk_->valid = false;
  build_btree_index(uk_);
  ASSERT_TRUE(uk_->valid);
  for (int64_t k : keys) EXPECT_EQ(uk_count(k), 1u) << k;
  statement([&] { insert_heap_table(&table_, row(-300, "again"), 0); });
  uk_->valid = false;
  EXPECT_EQ(raised([&] { build_btree_index(uk_); }), err::DUP_VAL_ON_INDEX);
}

// ---- Bulk-loaded and parallel builds.

// Every leaf entry of the slot in list order (tablets, then each tablet's
// leaf chain from block 1), minus-infinity entries left out; checks that
// each tablet's root is block 0 over its leaves.
std::vector<std::vector<uint8_t>> leaf_walk(Index* x, int* tablets_out = nullptr) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<Tablet> tabs = pick_btlets(x, 0, 0);
  if (tablets_out) *tablets_out = static_cast<int>(tabs.size());
  for (const Tablet& t : tabs) {
    Store* s = get_store(t.store);
    Buffer* root = latch_store_blk(s, 0, LOCK_S);
    int kind = blk_kind(root->block);
    unlock_buff(root, REUSE_LAST);
    EXPECT_TRUE(kind == BT_LOWER || kind == BT_UPPER) << kind;
    for (int blk = 1, k = 0; blk > 0 && k < blks_per_chunk(); k++) {
      Buffer* b = latch_store_blk(s, blk, LOCK_S);
      EXPECT_EQ(blk_kind(b->block), BT_LEAF);
      for (int i = 0; i < blk_count(b->block); i++) {
        const uint8_t* r = blk_bytes(b->block) + slot_off(blk_get<uint32_t>(b->block, g_blk_size - 4 - 4 * i));
        if (row_minus_inf(r, LEAF_FORM)) continue;
        out.emplace_back(r, r + row_len(r, LEAF_FORM));
      }
      int next = blk_get<int16_t>(b->block, BLK_NEXT);
      unlock_buff(b, REUSE_LAST);
      blk = next;
    }
  }
  return out;
}

class BtBuildTest : public BtUpkeepTest {
 protected:
  void SetUp() override {
    BtUpkeepTest::SetUp();
    table_.indexes = nullptr;  // rows come in before the indexes are built
    saved_rows_ = g_btidx_serial_rows;
    saved_degree_ = g_para_eje_seqscan_num;
  }
  void TearDown() override {
    g_btidx_serial_rows = saved_rows_;
    g_para_eje_seqscan_num = saved_degree_;
    BtUpkeepTest::TearDown();
  }
  // A new index over the rows so far, built serially or by `degree`
  // sources (the serial limit lowered to parallel_limit_ to force them).
  Index* build(int col, uint8_t type, bool unique, int degree) {
    Index* x = make_index(col, type, unique);
    run_build(x, degree);
    return x;
  }
  void run_build(Index* x, int degree) {
    x->valid = false;
    g_para_eje_seqscan_num = degree;
    g_btidx_serial_rows = degree > 1 ? parallel_limit_ : saved_rows_;
    build_btree_index(x);
  }
  // An index over (text column 1, integer column 0).
  Index* make_pair_index(bool unique) {
    uint32_t id = static_cast<uint32_t>(idx_.size()) + 1;
    qvtest::IndexPtr x =
        qvtest::make_test_index(g_mem, &table_, id, unique ? "UK_P" : "IX_P", unique, {{1, TYPE_CHAR}, {0, TYPE_BIGINT}});
    EXPECT_EQ(open_btidx_parti(x.get(), 0, create_gstore(uint64_t{1} << 32 | 50, 1, 0)), 1);
    idx_.push_back(std::move(x));
    return idx_.back().get();
  }
  // Leaf entries in key order by the full comparison, equal keys by row
  // position.
  static void expect_ordered(Index* x, const std::vector<std::vector<uint8_t>>& got) {
    for (size_t i = 1; i < got.size(); i++) {
      int c = cmp_rows(got[i - 1].data(), LEAF_FORM, got[i].data(), LEAF_FORM, x->key_types, x->field_num);
      ASSERT_TRUE(c < 0 || (c == 0 && lrow_pos(got[i - 1].data()) < lrow_pos(got[i].data()))) << i;
    }
  }
  int64_t saved_rows_ = 0;
  int saved_degree_ = 0;
  int64_t parallel_limit_ = 0;
};

// Threads of this process.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

// Sizes around a leaf's and a tablet's capacity: every entry in key and
// position order, found through the upper levels, and the tablets rotate.
TEST_F(BtBuildTest, BulkLoadAroundPageAndTabletBoundaries) {
  // Entries of 8 + 2 + 2 + 24 bytes: a leaf closes past four fifths full.
  int per_leaf = (g_blk_size * 4 / 5) / (36 + 4) + 1;
  int sizes[] = {0, 1, per_leaf - 1, per_leaf, per_leaf + 1, 3 * per_leaf, 40 * per_leaf};
  int rows = 0;
  for (int size : sizes) {
    SCOPED_TRACE(size);
    for (; rows < size; rows++) statement([&] { insert_heap_table(&table_, row(rows, pad_key(rows / 2, 24)), 0); });
    Index* x = build(1, TYPE_CHAR, false, 1);
    ASSERT_TRUE(x->valid);
    int tabs = 0;
    auto got = leaf_walk(x, &tabs);
    ASSERT_EQ(static_cast<int>(got.size()), size);
    for (size_t i = 1; i < got.size(); i++) {
      int c = cmp_rows(got[i - 1].data(), LEAF_FORM, got[i].data(), LEAF_FORM, x->key_types, 1);
      ASSERT_TRUE(c < 0 || (c == 0 && lrow_pos(got[i - 1].data()) < lrow_pos(got[i].data()))) << i;
    }
    for (int k = 0; k < size; k += std::max(1, size / 50)) EXPECT_EQ(ix_count_in(x, pad_key(k / 2, 24)), k / 2 * 2 + 1 < size ? 2u : 1u) << k;
    EXPECT_EQ(entries(x), size);
    if (size == 40 * per_leaf) {
      EXPECT_GT(tabs, 1);
      // Loaded by two key ranges at once: the same entries, each range
      // moving on to new tablets as the serial load does, and lookups
      // routed across the seams.
      parallel_limit_ = size - 1;
      Index* para = build(1, TYPE_CHAR, false, 2);
      ASSERT_TRUE(para->valid);
      int para_tabs = 0;
      EXPECT_TRUE(leaf_walk(para, &para_tabs) == got);
      EXPECT_GE(para_tabs, tabs);
      EXPECT_LE(para_tabs, tabs + 1);
      for (int k = 0; k < size; k += 7) EXPECT_EQ(ix_count_in(para, pad_key(k / 2, 24)), k / 2 * 2 + 1 < size ? 2u : 1u) << k;
    }
    // The loaded tree takes ordinary inserts afterwards.
    insert_btidx(x, record_of({cells::fixed_cell(int64_t{-1}), text_cell(pad_key(-1, 24))}), 1);
    EXPECT_EQ(ix_count_in(x, pad_key(-1, 24)), 1u);
  }
}

// A table one row above the serial limit, read by sources over shares of
// its blocks, gives the serial build's entries in its order (each key range
// in tablets of its own), for integer, text with NULLs and composite keys,
// unique or not; a duplicate under a unique index fails both and leaves the
// index invalid.
TEST_F(BtBuildTest, ParallelBuildMatchesSerialAndRefusesDuplicates) {
  const int rows = 3000;
  for (int k = 0; k < rows; k++) {
    Record* r = k % 7 == 0 ? record_of({cells::fixed_cell(int64_t{k} * 7919 % 3001 - 1500), QVVar{}})
                           : row(int64_t{k} * 7919 % 3001 - 1500, "text-" + std::to_string(k % 500));
    statement([&] { insert_heap_table(&table_, r, 0); });
  }
  parallel_limit_ = rows - 1;
  struct Case {
    int col;  // -1: (text, integer)
    uint8_t type;
    bool unique;
    size_t entries;
  } cases[] = {{0, TYPE_BIGINT, true, rows},
               {1, TYPE_CHAR, false, rows - rows / 7 - 1},
               {-1, 0, false, rows - rows / 7 - 1},
               {-1, 0, true, rows - rows / 7 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.col << " unique " << c.unique);
    Index* serial = c.col < 0 ? make_pair_index(c.unique) : make_index(c.col, c.type, c.unique);
    run_build(serial, 1);
    Index* para = c.col < 0 ? make_pair_index(c.unique) : make_index(c.col, c.type, c.unique);
    run_build(para, 4);
    ASSERT_TRUE(serial->valid && para->valid);
    int tabs_a = 0, tabs_b = 0;
    auto a = leaf_walk(serial, &tabs_a), b = leaf_walk(para, &tabs_b);
    EXPECT_EQ(a.size(), c.entries);
    EXPECT_TRUE(a == b);
    // Each of the four key ranges may end its slot's last tablet early.
    EXPECT_GE(tabs_b, tabs_a);
    EXPECT_LE(tabs_b, tabs_a + 3);
    if (c.col < 0) {
      EXPECT_GT(tabs_b, 1) << "small chunks: the load moved on to new tablets";
    }
    expect_ordered(para, b);
    // The list follows the store chain, and lookups route to the right
    // tablet on both sides of every range and tablet seam.
    std::vector<uint32_t> chain;
    for (uint32_t g = para->btlets[0].head; g; g = get_next_gstore(g, nullptr)) chain.push_back(g);
    ASSERT_EQ(static_cast<int>(chain.size()), tabs_b);
    for (size_t i = 0; i < chain.size(); i++) EXPECT_EQ(rd<uint32_t>(row_bytes(para->btlets[0].items[i])), chain[i]);
    if (c.col == 0) {
      for (int k = 0; k < rows; k++) ASSERT_EQ(found(para, k8(int64_t{k} * 7919 % 3001 - 1500), TYPE_BIGINT).size(), 1u) << k;
    }
    if (c.col == 1) {
      for (int t = 0; t < 500; t++) {
        size_t want = 0;
        for (int k = t; k < rows; k += 500) want += k % 7 != 0;
        ASSERT_EQ(ix_count_in(para, "text-" + std::to_string(t)), want) << t;
      }
    }
  }
  // A key repeated in another store.
  statement([&] { insert_heap_table(&table_, row(0, "again"), 0); });
  for (int degree : {1, 4}) {
    Index* x = make_index(0, TYPE_BIGINT, true);
    EXPECT_EQ(raised([&] { run_build(x, degree); }), err::DUP_VAL_ON_INDEX) << degree;
    EXPECT_FALSE(x->valid);
  }
}

// A slot built from runs of key values sent by other nodes: runs in key
// order and one out of it (sorted on arrival) give the serial build's
// entries; a row of a store the slot has not fails the build with 1138 and
// leaves the index invalid; no run, or only empty ones, give an empty valid
// index.
TEST_F(BtBuildTest, RunsOfSentKeysMergeIntoTheSerialBuildsEntries) {
  const int rows = 900;
  for (int k = 0; k < rows; k++) {
    Record* r = k % 7 == 0 ? record_of({cells::fixed_cell(int64_t{k}), QVVar{}})
                           : row(k, "text-" + std::to_string(k * 7919 % 401));
    statement([&] { insert_heap_table(&table_, r, 0); });
  }
  Index* serial = make_index(1, TYPE_CHAR, false);
  run_build(serial, 1);
  const auto want = leaf_walk(serial);
  // The table's (key, position) pairs, dealt out to three runs.
  struct Sent {
    bool null;
    std::string key;
    int64_t pos;
  };
  std::vector<Sent> all;
  visit_table_rows(&table_, -1, [&](const Row* r, uint64_t pos) {
    const SRow* sr = row_srow(r);
    int len = 0;
    const uint8_t* p = srow_is_null(sr, 1) ? nullptr : srow_col(const_cast<SRow*>(sr), 1, len);
    std::string key = p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : "";
    all.push_back(Sent{p == nullptr, key, static_cast<int64_t>(pos)});
  });
  ASSERT_EQ(all.size(), static_cast<size_t>(rows));
  auto by_key = [](const Sent& a, const Sent& b) {
    if (a.null != b.null) return b.null;  // NULL last
    return a.key != b.key ? a.key < b.key : a.pos < b.pos;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<Sent>> runs;
    int err;
    size_t entries;
  };
  std::vector<std::vector<Sent>> dealt(3);
  for (size_t i = 0; i < all.size(); i++) dealt[i % 3].push_back(all[i]);
  for (int r = 0; r < 2; r++) std::sort(dealt[r].begin(), dealt[r].end(), by_key);
  std::sort(dealt[2].begin(), dealt[2].end(), [&](const Sent& a, const Sent& b) { return by_key(b, a); });
  std::vector<std::vector<Sent>> stray = dealt;
  stray[1].push_back(Sent{false, "stray", int64_t{999} << 32 | 1});
  for (const Case& c : std::vector<Case>{{"three runs, the last descending", dealt, 0, want.size()},
                                         {"a row of a store the slot has not", stray, err::RFC_ARG, 0},
                                         {"no run", {}, 0, 0},
                                         {"empty runs", {{}, {}}, 0, 0}}) {
    SCOPED_TRACE(c.what);
    Index* x = make_index(1, TYPE_CHAR, false);
    x->valid = false;
    std::vector<size_t> at(c.runs.size(), 0);
    QVVar cell{};
    int got = raised([&] {
      build_btidx_slot_runs(x, 0, static_cast<int>(c.runs.size()), [&](int run, const QVVar*& values, int64_t& pos) {
        size_t& i = at[static_cast<size_t>(run)];
        if (i >= c.runs[static_cast<size_t>(run)].size()) return false;
        const Sent& e = c.runs[static_cast<size_t>(run)][i++];
        cell = e.null ? QVVar{} : text_cell(e.key);
        values = &cell;
        pos = e.pos;
        return true;
      });
    });
    EXPECT_EQ(got, c.err);
    EXPECT_EQ(x->valid, c.err == 0);
    if (c.err) continue;
    auto entries_of = leaf_walk(x);
    EXPECT_EQ(entries_of.size(), c.entries);
    if (c.entries == want.size()) {
      EXPECT_TRUE(entries_of == want);
    }
  }
}

// A key computed from column 0 (its value modulo 1000), standing in for
// the executor's evaluator of function keys: read from a record's cell or a
// stored row's column.
void mod_key_eval(Eval*, const Record* rec, const Row* row, QVVar* out) {
  int64_t v = 0;
  if (rec) {
    memcpy(&v, var_bytes(var_deref(&rec->cells[0])), sizeof v);
  } else {
    int len = 0;
    const uint8_t* p = srow_col(const_cast<SRow*>(row_srow(row)), 0, len);
    memcpy(&v, p, sizeof v);
  }
  int64_t k = v % 1000;
  var_write(out, &k, sizeof k);
}

// A function key: every road computes it (the serial and the parallel
// build, the unique checks of the builds and of an insert, which compare the
// computed values of the stored rows, not their column).
TEST_F(BtBuildTest, FunctionKeyBuildsSeriallyAndInParallelAndChecksComputedValues) {
  auto saved_eval = g_func_key_eval;
  g_func_key_eval = mod_key_eval;
  struct Restore {
    decltype(g_func_key_eval) e;
    ~Restore() { g_func_key_eval = e; }
  } restore{saved_eval};
  int marker = 0;  // any non-null tree: the evaluator ignores it
  auto func_index = [&](bool unique) {
    Index* x = make_index(0, TYPE_BIGINT, unique);
    x->keys[0].func_expr = reinterpret_cast<Expr*>(&marker);
    x->keys[0].func_eval = reinterpret_cast<Eval*>(&marker);
    x->keys[0].arg_num = 1;
    x->keys[0].arg_fields[0] = 0;
    return x;
  };
  // Values 7k modulo 1000: distinct for k below 500 (4 is not among them).
  const int rows = 500;
  for (int k = 0; k < rows; k++) statement([&] { insert_heap_table(&table_, row(int64_t{k} * 7 + 1000, "r"), 0); });
  parallel_limit_ = rows - 1;
  Index* serial = func_index(true);
  run_build(serial, 1);
  Index* para = func_index(true);
  run_build(para, 4);
  ASSERT_TRUE(serial->valid && para->valid);
  auto a = leaf_walk(serial), b = leaf_walk(para);
  ASSERT_EQ(a.size(), static_cast<size_t>(rows));
  EXPECT_TRUE(a == b);
  for (int k = 0; k < rows; k += 37) EXPECT_EQ(found(para, k8(k * 7 % 1000), TYPE_BIGINT).size(), 1u) << k;
  // 2007 computes to 7 as 1007 does; its column value is new.
  table_.indexes = qvtest::index_list(g_mem, {para});
  EXPECT_EQ(raised([&] { statement([&] { insert_heap_table(&table_, row(2007, "dup"), 0); }); }),
            err::DUP_VAL_ON_INDEX);
  statement([&] { insert_heap_table(&table_, row(2004, "new"), 0); });
  EXPECT_EQ(found(para, k8(4), TYPE_BIGINT).size(), 1u);
  table_.indexes = nullptr;
  statement([&] { insert_heap_table(&table_, row(3007, "again"), 0); });
  // Two computed values equal now: both builds refuse a unique index.
  for (int degree : {1, 4}) {
    Index* x = func_index(true);
    EXPECT_EQ(raised([&] { run_build(x, degree); }), err::DUP_VAL_ON_INDEX) << degree;
    EXPECT_FALSE(x->valid);
  }
}

// Text keys whose order the collation decides (case, trailing spaces and
// NULs, long shared starts, accents, control characters): both builds keep
// the full comparison's order.
TEST_F(BtBuildTest, TextKeysKeepTheCollationOrder) {
  const std::string texts[] = {"abc",   "ABC",   "abc ",  std::string("abc\0", 4), "abd", "ab",   "",
                               "a\tb", "a b",   "a~",    "row12345678901234567",  "row12345678901234568",
                               "Row12345678901234567 ", "\xc3\xa9t\xc3\xa9", "Et\xc3\xa9", "ete",  "zz",  "Z"};
  int n = 0;
  for (int rep = 0; rep < 40; rep++)
    for (const std::string& t : texts) {
      std::string v = rep % 2 ? t : t + std::to_string(rep % 5);
      statement([&] { insert_heap_table(&table_, row(n++, v), 0); });
    }
  Index* serial = build(1, TYPE_CHAR, false, 1);
  Index* para = build(1, TYPE_CHAR, false, 3);
  ASSERT_TRUE(serial->valid && para->valid);
  auto a = leaf_walk(serial), b = leaf_walk(para);
  EXPECT_EQ(static_cast<int>(a.size()), n);
  expect_ordered(serial, a);
  EXPECT_TRUE(a == b);
}

// A failed build, serial or parallel (an entry over 1024 bytes, a killed
// statement, a duplicate under a unique index), raises its error, leaves the
// index invalid and no thread behind; a later build of the table succeeds.
// A parallel build's console line is written out as the build ends, not
// whenever buffered standard output happens to be flushed (a server's
// standard output is a file).
TEST_F(BtBuildTest, ParallelBuildLineIsOutWhenTheBuildEnds) {
  for (int k = 0; k < 300; k++) statement([&] { insert_heap_table(&table_, row(k, "p" + std::to_string(k)), 0); });
  parallel_limit_ = 299;
  char path[] = "/tmp/qv_btbuild_outXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fd, STDOUT_FILENO);
  Index* x = build(1, TYPE_CHAR, false, 2);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0) out.append(buf, static_cast<size_t>(n));
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  unlink(path);
  EXPECT_TRUE(x->valid);
  EXPECT_NE(out.find("built,index rows: 300"), std::string::npos) << out;
}

TEST_F(BtBuildTest, FailedBuildsLeaveNothingBehind) {
  for (int k = 0; k < 600; k++) statement([&] { insert_heap_table(&table_, row(k, "f" + std::to_string(k)), 0); });
  struct Case {
    const char* what;
    int err;
    int col;  // the indexed column: 0 unique integer, 1 text
    int64_t key;
    std::string text;
  } cases[] = {{"long", err::IDX_DATA, 1, 100000, std::string(1013, 'l')},
               {"killed", err::ABORT, 1, 100001, "g"},
               {"duplicate", err::DUP_VAL_ON_INDEX, 0, 7, "g"}};
  Thd* thd = curr_thd();
  for (const Case& c : cases) {
    for (int degree : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << " degree " << degree);
      ROWID rid{};
      statement([&] { rid = insert_heap_table(&table_, row(c.key, c.text), 0); });
      int threads = thread_count();
      Index* x = make_index(c.col, c.col == 0 ? TYPE_BIGINT : TYPE_CHAR, c.col == 0);
      if (c.err == err::ABORT) thd->intr_code = 101;
      int got = raised([&] { run_build(x, degree); });
      thd->intr_code = 0;
      EXPECT_EQ(got, c.err);
      EXPECT_FALSE(x->valid);
      EXPECT_EQ(thread_count(), threads);
      statement([&] { delete_heap_table_row(&table_, rid, 0); });
    }
  }
  // Without the offending rows the table builds.
  Index* x = build(1, TYPE_CHAR, false, 4);
  EXPECT_TRUE(x->valid);
  EXPECT_EQ(entries(x), 600);
}
}  // namespace

namespace {

// Replay of records 42 and 45 on a tablet's first leaf: only pages older
// than the record change; the store's counter never goes down.
TEST_F(BtIndexTest, ReplayChangesOnlyOlderPagesAndSlotZeroIsMarkedDead) {
  Index* x = make_index(0, TYPE_CHAR, false);
  for (int i = 1; i <= 3; i++) insert_btidx(x, record_of({text_cell(pad_key(i, 20))}), static_cast<uint64_t>(i));
  Store* s = get_store(pick_btlets(x, 0, 0)[0].store);
  auto page = [&] {
    Buffer* b = latch_store_blk(s, 1, LOCK_S);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(b->block), reinterpret_cast<uint8_t*>(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST);
    return v;
  };
  std::vector<uint8_t> before = page();
  uint64_t lsn = rd<uint64_t>(before.data());
  std::vector<uint8_t> ins(sizeof(XBtInsert) + 64, 0);
  auto* r = reinterpret_cast<XBtInsert*>(ins.data());
  r->head.type = XT_BTLET_INSERT;
  r->head.lsn = lsn;
  r->store_no = store_number(s);
  r->blk = 1;
  r->slot = 1;
  r->len = LEAF_MINUS_INF_LEN;
  wr<int16_t>(r->row + 8, LEAF_MINUS_INF_LEN);
  EXPECT_EQ(redo_btlet_insert(&r->head), 1);
  EXPECT_EQ(page(), before) << "a page as new as the record is left alone";
  EXPECT_GE(store_lsn(s), lsn);

  XBtDel d{};
  d.head.type = XT_BTLET_DEL;
  d.head.lsn = lsn + 1;
  d.store_no = store_number(s);
  d.blk = 1;
  d.slot = 0;
  EXPECT_EQ(redo_btlet_del(&d.head), 1);
  std::vector<uint8_t> after = page();
  EXPECT_EQ(rd<uint64_t>(after.data()), lsn + 1);
  EXPECT_EQ(blk_count(reinterpret_cast<Block*>(after.data())), blk_count(reinterpret_cast<Block*>(before.data())));
  Block* blk = reinterpret_cast<Block*>(after.data());
  EXPECT_EQ(lrow_pos(blk_bytes(blk) + slot_off(rd<uint32_t>(after.data() + g_blk_size - 4))), NO_ROW)
      << "slot 0 stays as the page's first entry, marked dead";
  EXPECT_GE(store_lsn(s), lsn + 1);
  d.store_no = 0x7FFFFFF0u;
  EXPECT_EQ(redo_btlet_del(&d.head), 0) << "no such store";

  // Record 81 sets slot 2's position on an older page only.
  auto pos_at = [&](const std::vector<uint8_t>& v, int slot) {
    const Block* b = reinterpret_cast<const Block*>(v.data());
    return lrow_pos(blk_bytes(b) + slot_off(rd<uint32_t>(v.data() + g_blk_size - 4 * (slot + 1))));
  };
  XBtSetPos m{};
  m.head.type = XT_BTLET_SET_POS;
  m.store_no = store_number(s);
  m.blk = 1;
  m.slot = 2;
  m.pos = 2 | BT_GONE;
  struct Case {
    uint64_t lsn;
    uint64_t want;
  } cases[] = {{lsn + 1, 2}, {lsn + 2, 2 | BT_GONE}, {lsn + 2, 2 | BT_GONE}};
  for (const Case& c : cases) {
    m.head.lsn = c.lsn;
    EXPECT_EQ(redo_btlet_set_pos(&m.head), 1);
    EXPECT_EQ(pos_at(page(), 2), c.want) << c.lsn;
  }
}

}  // namespace
