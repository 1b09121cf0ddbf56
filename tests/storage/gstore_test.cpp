// Global stores on the single-node cluster: record layout, numbering over
// master groups, control slots in the group's system space, creation,
// append, truncation, drop and delayed drop with number reuse, reload after
// a restart, the major-copy search and the placement that gives up.
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

#include "cluster/local_cluster.h"
#include "server/boot.h"
#include "server/config.h"
#include "storage/buff_flush.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "tests/storage/db_fixture.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

int sleeps = 0;

class GStores : public DbTest {
 protected:
  void SetUp() override {
    qvtest::start_lock_runtime();
    DbTest::SetUp();
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    set_single_node_cluster();
    have_err_no_space = false;
    sleeps = 0;
    gstore_sleep_ms = [](int) { sleeps++; };
    gsys_ = make_space("GSYS1", GSYS_SPACE, 64);
    ASSERT_EQ(gsys_->space_id, 1);
    make_store_db();
    if (with_data_) make_space("DATA1", DATA_SPACE, 256);
    init_gstore_mgr();
    sys_init_gstores();
  }
  void TearDown() override {
    clear_gstore_mgr();
    bind_trans(ctl_);
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
    set_single_node_cluster();
    DbTest::TearDown();
  }
  GStore rec(uint32_t n) {
    GStore r{};
    EXPECT_TRUE(get_gstore(n, r)) << "gstore " << n;
    return r;
  }
  // The control slot of number n (G = 1) as written to GSYS1.
  GStore on_disk(uint32_t n) {
    flush_space_buffs(gsys_);
    std::string f = qvtest::read_file(os("QHOME/DATA/GSYS1.DBF"));
    uint32_t i = n - 1;
    size_t off = size_t{i / 113} * 8192 + 12 + (i % 113) * 72;
    GStore r{};
    if (f.size() >= off + 72) memcpy(&r, f.data() + off, 72);
    return r;
  }

  bool with_data_ = true;
  TransCtl* ctl_ = nullptr;
  Tablespace* gsys_ = nullptr;
};

TEST(GStoreRecord, FieldsSitAtTheirOffsets) {
  EXPECT_EQ(sizeof(GStore), 72u);
  EXPECT_EQ(offsetof(GStore, obj_key), 16u);
  EXPECT_EQ(offsetof(GStore, gsto_bits), 28u);
  EXPECT_EQ(offsetof(GStore, store_sta), 29u);
  EXPECT_EQ(offsetof(GStore, node_id), 30u);
  EXPECT_EQ(offsetof(GStore, store_no), 36u);
  EXPECT_EQ(offsetof(GStore, dup_mask), 48u);
  EXPECT_EQ(offsetof(GStore, dup_sto_no), 56u);
  EXPECT_EQ(offsetof(GStore, lsn), 64u);
  GStore r{};
  set_gsto_copy_num(r, 1);
  set_gsto_copy_state(r, 2, GCPY_INVALID);
  EXPECT_EQ(r.store_sta, 0x70) << "count in bits 6-7, copy 2 in bits 4-5";
  EXPECT_TRUE(gsto_in_use(r));
}

// A local copy's mirror pairs against the record's copies.
TEST(GStoreRecord, ACopysMirrorPairsMustBeTheRecordsOtherCopies) {
  GStore rec{};
  rec.node_id[0] = 1, rec.store_no[0] = 10;
  rec.node_id[1] = 2, rec.store_no[1] = 20;
  rec.node_id[2] = 3, rec.store_no[2] = 0;  // not built
  struct Case {
    const char* what;
    uint16_t nodes[2];
    uint32_t stores[2];
    bool ok;
  } cases[] = {
      {"the other copy", {2, 0}, {20, 0}, true},
      {"no pair: one copy too few", {0, 0}, {0, 0}, false},
      {"a store the record does not name", {2, 0}, {21, 0}, false},
      {"a node the record does not name", {4, 0}, {20, 0}, false},
      {"the unbuilt copy too", {2, 3}, {20, 0}, false},
      {"a pair in the second slot", {0, 2}, {0, 20}, true},
  };
  for (const Case& c : cases) {
    Store s{};
    for (int k = 0; k < 2; k++) s.mirror_nid[k] = c.nodes[k], s.mirror_sto[k] = c.stores[k];
    EXPECT_EQ(sys_check_gstore(rec, s), c.ok) << c.what;
  }
  Store lone{};
  GStore one{};
  one.node_id[0] = 1, one.store_no[0] = 10;
  EXPECT_TRUE(sys_check_gstore(one, lone)) << "a single copy mirrors nowhere";
}

TEST(GStoreNumbering, GroupIndexAndFirstFreeNumber) {
  struct Case {
    uint32_t n;
    int G, group;
    uint32_t index;
  } cases[] = {{7, 3, 1, 2}, {3, 3, 3, 0}, {1, 1, 1, 0}, {201, 1, 1, 200}, {601, 3, 1, 200},
               {65537, 1, 1, 65536}, {10, 5, 5, 1}, {255, 255, 255, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(gsto_group(c.n, c.G), c.group) << "n " << c.n << " G " << c.G;
    EXPECT_EQ(gsto_index(c.n, c.G), c.index) << "n " << c.n << " G " << c.G;
    EXPECT_EQ(gsto_number(c.group, c.index, c.G), c.n) << "n " << c.n << " G " << c.G;
  }
  for (int G : {1, 3, 7})
    for (int g = 1; g <= G; g++) EXPECT_EQ(gsto_number(g, GSTO_FIXED_END, G), uint32_t(g + 200 * G));
  EXPECT_EQ(gsto_obj_group(uint64_t{5} << 32 | 9, 3), int(((uint64_t{5} << 32 | 9) - 1) % 3 + 1));
}

// The duplicate requests: once per number, oldest first, bounded; 0 and
// temporary numbers never queue.
TEST(GStoreDupRequests, QueueOncePerNumberInOrderAndBounded) {
  while (take_gstore_dup_req() != 0) {
  }
  for (uint32_t n : {7u, 0u, 9u, 7u, 0xC0000001u, 9u, 11u}) build_gstore_dup(n);
  EXPECT_EQ(take_gstore_dup_req(), 7u);
  EXPECT_EQ(take_gstore_dup_req(), 9u);
  build_gstore_dup(7);  // taken off: may queue again
  EXPECT_EQ(take_gstore_dup_req(), 11u);
  EXPECT_EQ(take_gstore_dup_req(), 7u);
  EXPECT_EQ(take_gstore_dup_req(), 0u);
  for (uint32_t n = 1; n <= DUP_REQ_MAX + 10; n++) build_gstore_dup(n);
  int taken = 0;
  while (take_gstore_dup_req() != 0) taken++;
  EXPECT_EQ(taken, DUP_REQ_MAX);
}

TEST_F(GStores, FreshGroupLayoutAndFirstCreation) {
  EXPECT_EQ(gstos_per_blk(), 113);
  GStore h = on_disk(1);
  EXPECT_EQ(h.gsto_no, 1u);
  EXPECT_EQ(h.next_no, 201u) << "free list starts after the fixed numbers";
  for (uint32_t n : {2u, 114u, 200u}) {
    GStore f = on_disk(n);
    EXPECT_EQ(f.gsto_no, n);
    EXPECT_EQ(f.next_no, 0u) << "fixed numbers carry only their number";
    EXPECT_FALSE(gsto_in_use(f));
  }
  EXPECT_EQ(on_disk(201).next_no, 202u);

  uint64_t key = uint64_t{1} << 32 | 77;
  uint32_t n = create_gstore(key, 3, 0);
  EXPECT_EQ(n, 201u);
  GStore r = rec(n);
  EXPECT_EQ(gsto_copy_num(r), 1) << "3 asked, 1 node";
  EXPECT_EQ(gsto_copy_state(r, 0), GCPY_MAJOR);
  EXPECT_EQ(r.node_id[0], 1);
  EXPECT_TRUE(gsto_is_head(r));
  EXPECT_EQ(r.link_no, n);
  EXPECT_EQ(r.obj_key, key);
  Store* s = get_store(r.store_no[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->gsto_no, n);
  EXPECT_EQ(store_state(s), STO_MAJOR);
  GStore d = on_disk(n);
  EXPECT_EQ(memcmp(&d, &r, 56), 0) << "control slot equals the cached record";
  EXPECT_EQ(on_disk(1).next_no, 202u);

  uint16_t node = 0;
  uint32_t store = 0, split = 9;
  get_major_info(n, node, store, split);
  EXPECT_EQ(node, 1);
  EXPECT_EQ(store, r.store_no[0]);
  EXPECT_EQ(split, 0u);
  EXPECT_TRUE(check_store_used(n, 1, r.store_no[0]));
  EXPECT_FALSE(check_store_used(n, 1, r.store_no[0] + 1));

  init_gstore(key, 5, 1, 0);
  EXPECT_EQ(rec(5).link_no, 5u);
  uint64_t lsn = rec(5).lsn;
  init_gstore(key, 5, 1, 0);
  EXPECT_EQ(rec(5).lsn, lsn) << "a fixed number in use is left alone";
}

TEST_F(GStores, AppendLinksTheListAndStaleAfterAppendsNothing) {
  uint32_t h = create_gstore(11, 1, 0);
  GStore out{};
  uint32_t a = append_gstore(h, h, &out);
  EXPECT_EQ(a, h + 1);
  EXPECT_EQ(out.link_no, h) << "members name their head";
  uint32_t b = append_gstore(h, a, nullptr);
  EXPECT_EQ(rec(h).link_no, b) << "the head names the tail";
  EXPECT_EQ(rec(h).next_no, a);
  EXPECT_EQ(rec(a).next_no, b);
  EXPECT_FALSE(gsto_is_head(rec(b)));
  EXPECT_EQ(append_gstore(h, a, &out), b) << "stale tail: the current tail comes back";
  EXPECT_EQ(out.gsto_no, b);
  EXPECT_EQ(rec(b).next_no, 0u);
  EXPECT_EQ(get_head_gstore(b, nullptr), h);
  EXPECT_EQ(get_tail_gstore(a, nullptr), b);
  EXPECT_EQ(get_next_gstore(h, nullptr), a);
  EXPECT_EQ(append_imp_gstore(h, nullptr), b + 1);
  EXPECT_EQ(get_tail_gstore(h, nullptr), b + 1);
}

TEST_F(GStores, DropFreesCopiesAndReleasedNumbersComeBackLastFirst) {
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t a = append_gstore(h, 0, nullptr);
  uint32_t b = append_gstore(h, 0, nullptr);
  uint32_t stores[3] = {rec(h).store_no[0], rec(a).store_no[0], rec(b).store_no[0]};
  int dropped = droped_store_num;
  drop_gstores(h);
  EXPECT_EQ(droped_store_num, dropped + 3);
  for (uint32_t s : stores) EXPECT_EQ(store_state(store_rec(s)), STO_DROPPED) << "local store " << s;
  GStore gone{};
  EXPECT_FALSE(get_gstore(h, gone));
  EXPECT_EQ(gone.gsto_no, 0u);
  EXPECT_FALSE(gsto_in_use(on_disk(a)));
  EXPECT_EQ(create_gstore(12, 1, 0), b);
  EXPECT_EQ(create_gstore(12, 1, 0), a);
  EXPECT_EQ(create_gstore(12, 1, 0), h);
  drop_gstores(0);
  drop_gstores(9999);  // not in use: nothing
}

TEST_F(GStores, TruncateKeepsTheHeadEmptyAndDropsTheRest) {
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t a = append_gstore(h, 0, nullptr);
  uint64_t lsn = rec(h).lsn;
  Store* major = get_store(rec(h).store_no[0]);
  major->hot_blk_no = 5;
  major->row_num = 9;
  truncate_gstores(h);
  GStore r = rec(h);
  EXPECT_EQ(r.next_no, 0u);
  EXPECT_EQ(r.link_no, h);
  EXPECT_GT(r.lsn, lsn);
  EXPECT_EQ(major->hot_blk_no, -1) << "the head's copy is emptied";
  EXPECT_EQ(major->row_num, 0u);
  GStore g{};
  EXPECT_FALSE(get_gstore(a, g));
  EXPECT_EQ(create_gstore(13, 1, 0), a);
}

TEST_F(GStores, DelayedDropsRunOnceAtTheEndOfTheStatement) {
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t k = create_gstore(12, 1, 0);
  delay_drop_gstores(h);
  delay_drop_gstores(h);
  delay_drop_gstores(0);
  delay_drop_gstores(k);
  EXPECT_EQ(thd_.thd().gsto_drop_num, 2);
  EXPECT_TRUE(rec(h).gsto_no) << "nothing dropped before the statement ends";
  drop_delay_gstores();
  GStore g{};
  EXPECT_FALSE(get_gstore(h, g));
  EXPECT_FALSE(get_gstore(k, g));
  EXPECT_EQ(thd_.thd().gsto_drops, nullptr);
  EXPECT_EQ(create_gstore(13, 1, 0), k) << "queue order: k released last";
}

TEST_F(GStores, RestartReloadsTheRecordsWithoutDuplicates) {
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t a = append_gstore(h, 0, nullptr);
  GStore* slot = cache_get_gstore(a);
  slot->dup_mask = 4;
  GStore with_dup = *slot;
  sys_save_gstore(with_dup, false);
  GStore before = rec(a);
  flush_space_buffs(gsys_);
  clear_gstore_mgr();
  init_gstore_mgr();
  sys_load_all_gstores();
  GStore after = rec(a);
  EXPECT_EQ(after.dup_mask, 0u);
  after.dup_mask = before.dup_mask;
  EXPECT_EQ(memcmp(&after, &before, 72), 0);
  EXPECT_EQ(rec(h).link_no, a);
  EXPECT_EQ(create_gstore(12, 1, 0), a + 1) << "the free list continues";
}

// The look-ups an insert makes for every row are remembered per thread: each
// change of the list, made here or by another thread, must show at once.
TEST_F(GStores, TailAndMajorLookUpsFollowEveryChangeOfTheList) {
  struct Look {
    uint32_t tail, store;
  };
  auto look = [](uint32_t head) {
    uint16_t node = 0;
    uint32_t store = 0, split = 0;
    get_major_info(head, node, store, split);
    return Look{get_tail_gstore(head, nullptr), store};
  };
  auto in_thread = [](auto fn) {
    std::thread t([&] {
      qvtest::ThdScope scope;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      fn();
      clean_trans(ctl);
      give_back_trans_ctl(ctl);
    });
    t.join();
  };
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t h_store = rec(h).store_no[0];
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<Look()> want;
  } cases[] = {
      {"append", [&] { append_gstore(h, h, nullptr); }, [&] { return Look{h + 1, h_store}; }},
      {"append by another thread", [&] { in_thread([&] { append_gstore(h, h + 1, nullptr); }); },
       [&] { return Look{h + 2, h_store}; }},
      {"major copy moved",
       [&] {
         GStore r = rec(h);
         r.store_no[0] = rec(h + 1).store_no[0];
         r.lsn++;
         cache_set_gstore(r);
       },
       [&] { return Look{h + 2, rec(h + 1).store_no[0]}; }},
      {"moved back",
       [&] {
         GStore r = rec(h);
         r.store_no[0] = h_store;
         r.lsn++;
         cache_set_gstore(r);
       },
       [&] { return Look{h + 2, h_store}; }},
      {"truncate", [&] { truncate_gstores(h); }, [&] { return Look{h, h_store}; }},
      {"reload", [&] {
         flush_space_buffs(gsys_);
         clear_gstore_mgr();
         init_gstore_mgr();
         sys_load_all_gstores();
       }, [&] { return Look{h, h_store}; }},
  };
  for (const Case& c : cases) {
    look(look(h).tail);  // the head and the tail remembered before the change
    c.change();
    Look want = c.want(), got = look(h);
    EXPECT_EQ(got.tail, want.tail) << c.what;
    EXPECT_EQ(got.store, want.store) << c.what;
  }
  // A dropped list's numbers serve a new list: the new list's answers.
  uint32_t a = append_gstore(h, h, nullptr);
  EXPECT_EQ(look(a).tail, a);
  drop_gstores(h);
  uint32_t n = create_gstore(12, 1, 0);
  ASSERT_TRUE(n == a || n == h) << n;
  Look got = look(n);
  EXPECT_EQ(got.tail, n);
  EXPECT_EQ(got.store, rec(n).store_no[0]);
  EXPECT_EQ(get_store(got.store)->gsto_no, n);
}

TEST_F(GStores, MajorCopySearchGivesUpAfter22Attempts) {
  uint32_t h = create_gstore(11, 1, 0);
  GStore r = rec(h);
  set_gsto_copy_state(r, 0, GCPY_REPLICA);  // switching: no major copy
  cache_set_gstore(r);
  uint16_t node = 0;
  uint32_t store = 0, split = 0;
  try {
    get_major_info(h, node, store, split);
    ADD_FAILURE() << "no error";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 847);
    EXPECT_EQ(e.level, 3);
  }
  EXPECT_EQ(sleeps, 21) << "22 attempts, 50 ms apart";
}

TEST_F(GStores, RollbackOfANewListDropsItOnlyWhileRunning) {
  uint32_t h = create_gstore(11, 1, 0);
  uint8_t item[44] = {};
  item[0] = 103;
  memcpy(item + 36, &h, 4);
  item[40] = 1;
  sys_state = 0;
  undo_new_gstos(item);
  EXPECT_TRUE(rec(h).gsto_no) << "not running: nothing";
  sys_state = 1;
  undo_new_gstos(item);
  sys_state = 0;
  GStore g{};
  EXPECT_FALSE(get_gstore(h, g));
}

// Recovery's rollback (sys_state 5) of a transaction that created a list
// cannot drop it yet: the drop is queued and done at start-up, once.
TEST_F(GStores, RecoveryRollbackDropsTheNewListAtStartUp) {
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t kept = create_gstore(11, 1, 0);
  uint8_t item[44] = {};
  item[0] = 103;
  memcpy(item + 36, &h, 4);
  item[40] = 1;
  sys_state = 5;
  undo_new_gstos(item);
  EXPECT_TRUE(rec(h).gsto_no) << "nothing during recovery";
  sys_state = 0;
  drop_recovered_gstores();
  GStore g{};
  EXPECT_FALSE(get_gstore(h, g));
  EXPECT_TRUE(get_gstore(kept, g));
  drop_recovered_gstores();
  EXPECT_TRUE(get_gstore(kept, g)) << "queued once";
}

// The rollback of an import's append cuts the list back to its old tail:
// the appended records are released, the tail and the head agree in the
// cache and on disk, a second application does nothing, recovery ends the
// list at once on disk and leaves the cut-off records marked for the
// start-up's drop, and the list takes appends again afterwards.
TEST_F(GStores, RollbackOfAnAppendCutsTheListBackToItsOldTail) {
  auto cut_item = [](uint32_t head, uint32_t after) {
    std::array<uint8_t, 52> item{};
    item[0] = 103;
    memcpy(item.data() + 36, &head, 4);
    item[40] = 3;
    memcpy(item.data() + 44, &after, 4);
    return item;
  };
  sys_state = 1;
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t a = append_gstore(h, 0, nullptr);
  uint32_t b = append_imp_gstore(h, nullptr);
  uint32_t c = append_imp_gstore(h, nullptr);
  ASSERT_EQ(rec(h).link_no, c);
  auto item = cut_item(h, a);
  undo_new_gstos(item.data());
  GStore g{};
  for (uint32_t n : {b, c}) EXPECT_FALSE(get_gstore(n, g)) << n << " still in use";
  for (const GStore& r : {rec(h), on_disk(h)}) EXPECT_EQ(r.link_no, a);
  for (const GStore& r : {rec(a), on_disk(a)}) EXPECT_EQ(r.next_no, 0u);
  EXPECT_EQ(rec(h).next_no, a);
  undo_new_gstos(item.data());
  EXPECT_EQ(rec(h).link_no, a) << "applied twice: nothing more";
  EXPECT_TRUE(get_gstore(a, g));

  // Cut back to the head itself in recovery: the list ends there on disk,
  // the cut-off records wait marked, and a second application changes
  // nothing more.
  uint32_t k = create_gstore(12, 1, 0);
  uint32_t d = append_imp_gstore(k, nullptr);
  uint32_t d2 = append_imp_gstore(k, nullptr);
  auto to_head = cut_item(k, k);
  sys_state = 5;
  undo_new_gstos(to_head.data());
  for (const GStore& r : {rec(k), on_disk(k)}) {
    EXPECT_EQ(r.next_no, 0u);
    EXPECT_EQ(r.link_no, k);
  }
  for (uint32_t n : {d, d2}) {
    EXPECT_TRUE(get_gstore(n, g)) << n << " released during recovery";
    EXPECT_TRUE(gsto_drop_marked(on_disk(n))) << n;
  }
  undo_new_gstos(to_head.data());
  EXPECT_EQ(on_disk(d).next_no, d2) << "applied twice: nothing more";
  sys_state = 0;
  drop_recovered_gstores();
  EXPECT_FALSE(get_gstore(d, g));
  EXPECT_FALSE(get_gstore(d2, g));
  EXPECT_EQ(rec(k).next_no, 0u);
  EXPECT_EQ(rec(k).link_no, k);
  EXPECT_TRUE(get_gstore(k, g));

  // Both lists grow again from where they were cut.
  uint32_t e = append_gstore(h, 0, nullptr);
  EXPECT_EQ(rec(a).next_no, e);
  EXPECT_EQ(rec(h).link_no, e);
  uint32_t f = append_gstore(k, 0, nullptr);
  EXPECT_EQ(rec(k).next_no, f);
}

// A drop queued in a transaction marks the whole list, logged and on disk,
// so that a crash between the commit and the delayed drop cannot leak it;
// the rollback's undo clears the mark (at once, also in recovery, which
// queues it for the start-up as well), and
// the start-up drops what is still marked, also a list whose head was
// released before a crash cut its drop short.
TEST_F(GStores, DropMarksAreUndoneByRollbackAndFinishedAtStartUp) {
  sys_state = 1;
  uint32_t h = create_gstore(11, 1, 0);
  uint32_t a = append_gstore(h, 0, nullptr);
  uint32_t k = create_gstore(12, 1, 0);
  uint32_t m = create_gstore(13, 1, 0);
  uint32_t b = append_gstore(m, 0, nullptr);
  uint32_t bystander = create_gstore(14, 1, 0);
  Thd& thd = thd_.thd();
  auto forget_queue = [&] {
    mc_free(thd.gsto_drops);
    thd.gsto_drops = nullptr;
    thd.gsto_drop_num = thd.gsto_drop_cap = 0;
  };
  delay_drop_gstores(bystander);
  EXPECT_FALSE(gsto_drop_marked(rec(bystander))) << "no transaction: queued only";
  forget_queue();
  begin_trans(false);
  for (uint32_t n : {h, k, m}) delay_drop_gstores(n);
  for (uint32_t n : {h, a, k, m, b}) EXPECT_TRUE(gsto_drop_marked(rec(n))) << n;
  EXPECT_TRUE(gsto_drop_marked(on_disk(a))) << "the member's control slot";
  forget_queue();  // the crash: the delayed drop never runs

  uint8_t item[44] = {};
  item[0] = 103;
  item[40] = 2;
  memcpy(item + 36, &k, 4);
  undo_new_gstos(item);
  EXPECT_FALSE(gsto_drop_marked(rec(k))) << "rollback while running";
  sys_mark_gstores_drop(k, true);
  sys_state = 5;
  undo_new_gstos(item);
  EXPECT_FALSE(gsto_drop_marked(rec(k))) << "recovery clears it at once too, logged";
  EXPECT_FALSE(gsto_drop_marked(on_disk(k))) << "the head's control slot";
  sys_state = 0;
  cache_clear_gstore(m);  // the drop of m's list stopped after its head
  drop_recovered_gstores();
  GStore g{};
  for (uint32_t n : {h, a, b}) EXPECT_FALSE(get_gstore(n, g)) << n << " still in use";
  for (uint32_t n : {k, bystander}) {
    ASSERT_TRUE(get_gstore(n, g)) << n;
    EXPECT_FALSE(gsto_drop_marked(g)) << n;
  }
}

// The lists of one truncation come back from a crash all emptied or all
// untouched: a start-up empties every list still marked once the anchor
// says the truncation began, and only forgets the marks of one that did not.
TEST_F(GStores, TruncationMarksMakeSeveralListsWhole) {
  sys_state = 1;
  begin_trans(false);
  auto list = [] {
    uint32_t h = create_gstore(11, 1, 0);
    append_gstore(h, 0, nullptr);
    return h;
  };
  auto untouched = [&](uint32_t h) { return rec(h).next_no != 0; };
  auto no_marks = [&](uint32_t h) { return !gsto_trunc_marked(rec(h)) && !gsto_trunc_begun(rec(h)); };

  // Cut short before it began: each list marked, the anchor not yet.
  uint32_t a = list(), b = list();
  sys_mark_gstores_trunc(a, a, false);
  sys_mark_gstores_trunc(b, a, false);
  EXPECT_TRUE(gsto_trunc_marked(on_disk(b))) << "the control slot";

  // Cut short after its first list: the rest is owed.
  uint32_t c = list(), d = list(), e = list();
  const uint32_t heads[] = {c, 0, d, e};
  ASSERT_EQ(begin_gstores_trunc(heads, 4), c);
  EXPECT_TRUE(gsto_trunc_begun(on_disk(c)));
  for (uint32_t n : {c, d, e}) EXPECT_EQ(rec(n).trunc_anchor, c) << n;
  truncate_gstores(c);
  EXPECT_FALSE(gsto_trunc_marked(rec(c))) << "emptied";
  EXPECT_TRUE(gsto_trunc_begun(rec(c)));

  // Finished: nothing owed.
  uint32_t f = list(), g = list();
  const uint32_t done[] = {f, g};
  uint32_t anchor = begin_gstores_trunc(done, 2);
  truncate_gstores(f);
  truncate_gstores(g);
  end_gstores_trunc(anchor);
  for (uint32_t n : {f, g}) EXPECT_TRUE(no_marks(n)) << n;
  uint32_t h = list();
  sys_mark_gstores_trunc(h, f, false);  // marked for a truncation that ended

  sys_state = 0;
  drop_recovered_gstores();
  for (uint32_t n : {a, b, h}) {
    EXPECT_TRUE(untouched(n)) << n;
    EXPECT_TRUE(no_marks(n)) << n;
  }
  for (uint32_t n : {c, d, e}) {
    EXPECT_FALSE(untouched(n)) << n << " not emptied";
    EXPECT_TRUE(no_marks(n)) << n;
    EXPECT_FALSE(gsto_trunc_marked(on_disk(n))) << n;
  }
}

class GStoresNoRoom : public GStores {
 protected:
  void SetUp() override {
    with_data_ = false;
    GStores::SetUp();
  }
};

TEST_F(GStoresNoRoom, PlacementGivesUpAfterOnePassInsteadOfSpinning) {
  int e = raised([] { create_gstore(11, 1, 0); });
  EXPECT_EQ(e, 47) << "no data space on the only store server";
  EXPECT_TRUE(have_err_no_space);
  EXPECT_EQ(on_disk(1).next_no, 201u) << "the number is not consumed";
  have_err_no_space = false;
  stosrvs[0] = 2;  // a store server that is not alive
  EXPECT_EQ(raised([] { create_gstore(11, 1, 0); }), 1125);
  cluster_fault_level = 1;
  EXPECT_EQ(raised([] { create_gstore(11, 1, 0); }), 1210);
}

// Major copies go round robin over the live store servers once the server
// serves; while it starts (the system database being created or opened)
// they stay on this node. Replicas go to other live store servers.
TEST_F(GStores, MajorCopiesGoRoundRobinOnceServingAndStayHereWhileStarting) {
  static int remote_creates;
  remote_creates = 0;
  auto saved = g_remote.rfc_create_store;
  g_remote.rfc_create_store = [](uint16_t, uint32_t, int, int) -> uint32_t { return ++remote_creates, 900; };
  clu_nodes[2].node_id = 2;
  clu_nodes[2].flags = NODE_STORE;
  clu_nodes[2].state = NODE_ALIVE;
  stosrvs[0] = 2;
  stosrvs[1] = my_node_id();
  stosrv_num = stosrv_rnum = 2;
  auto saved_state = sys_state;
  struct Case {
    int state;
    int kind;
    bool spread;  // three creations in a row alternate between the two nodes
  } cases[] = {{0, 0, false}, {1, 0, true}, {1, STO_TYPE_LOB, true}};
  int elsewhere = 0;
  for (const Case& c : cases) {
    sys_state = c.state;
    uint16_t majors[3];
    for (int i = 0; i < 3; i++) {
      GStore r = rec(create_gstore(11, 1, c.kind));
      majors[i] = r.node_id[0];
      elsewhere += majors[i] == 2;
      EXPECT_EQ(r.store_no[0] == 900u, majors[i] == 2) << "state " << c.state << " creation " << i;
    }
    if (c.spread) {
      EXPECT_NE(majors[0], majors[1]) << "state " << c.state << " kind " << c.kind;
      EXPECT_EQ(majors[0], majors[2]);
    } else {
      for (uint16_t m : majors) EXPECT_EQ(m, my_node_id()) << "state " << c.state << " kind " << c.kind;
    }
  }
  EXPECT_EQ(remote_creates, elsewhere) << "a store is made on the node of its major copy";
  // Replicas go to the other store server; a third copy has no node left
  // and stays missing for the maintenance to place.
  int32_t saved_max = max_node_num;
  for (int nodes : {2, 3}) {
    max_node_num = nodes;
    GStore r = rec(create_gstore(11, 3, 0));
    EXPECT_EQ(gsto_copy_num(r), nodes) << "3 asked, " << nodes << " nodes";
    EXPECT_EQ(gsto_copy_state(r, 0), GCPY_MAJOR);
    EXPECT_EQ(gsto_copy_state(r, 1), GCPY_REPLICA) << nodes;
    EXPECT_NE(r.node_id[1], 0);
    EXPECT_NE(r.node_id[1], r.node_id[0]);
    EXPECT_NE(r.store_no[1], 0u);
    if (nodes == 3) {
      EXPECT_EQ(gsto_copy_state(r, 2), GCPY_INVALID);
      EXPECT_EQ(r.node_id[2], 0);
    }
  }
  max_node_num = saved_max;
  sys_state = saved_state;
  g_remote.rfc_create_store = saved;
}

// A master that keeps failing is waited out within a bound, and a stop
// signal ends the wait at once: a node whose master never answers neither
// hangs nor ignores a shutdown.
TEST_F(GStores, FailingMasterIsWaitedOutWithinABoundAndNotAfterAStopSignal) {
  masters[0].first = 2;  // a master that is not alive: every call raises 1125
  struct Case {
    int stop_signal;
    int sleeps;
  } cases[] = {{0, 3000}, {1, 0}};
  for (const Case& c : cases) {
    sleeps = 0;
    exit_signal = c.stop_signal;
    EXPECT_EQ(raised([] {
                GStore r;
                reget_gstore(5, r);
              }),
              1125)
        << c.stop_signal;
    EXPECT_EQ(sleeps, c.sleeps) << c.stop_signal;
  }
  exit_signal = 0;
}

}  // namespace
