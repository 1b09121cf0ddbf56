// Store replication between two processes: this process is node 2 and holds
// the source store (rows of its own transaction, a row cut into pieces in
// the store's following blocks, a row whose body went to an overflow
// store); a forked child is node 3 and receives the copies. Test-only calls
// read back what the child holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_detect.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_store_calls.h"
#include "cluster/clu_store_repli.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/task_pool.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_redo.h"
#include "storage/mem_store.h"
#include "storage/ov_store.h"
#include "storage/row_image.h"
#include "storage/rtlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "storage/trans_hooks.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "trans/redo_log.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"

namespace {

constexpr uint32_t kGsto = 7;
constexpr int16_t kSnap = 133, kDupOf = 134;
constexpr size_t kRows = 32;

// ---- What a store holds, read the same way on both nodes.
struct RowSnap {
  int blk, slot;
  int64_t undo;
  uint64_t writer;
  uint32_t lock;
  std::string body;  // the joined row after its prefix
};
struct Snap {
  bool found = false;
  uint32_t gsto = 0, rows = 0, dels = 0;
  int type = 0, state = 0, hot = 0, root = 0;
  uint64_t lsn = 0;
  std::vector<RowSnap> rowv;
  // Block images with what a copy may change zeroed: live rows' prefixes
  // and the positions of bodies kept in another store.
  std::vector<std::string> images;
};

Snap snap_of(uint32_t no) {
  Snap s;
  Store* st = get_store(no);
  if (!st) return s;
  s.found = true;
  s.gsto = store_gsto_no(st);
  s.rows = st->row_num;
  s.dels = st->del_num;
  s.type = store_type(st);
  s.state = store_state(st);
  s.hot = store_hot_blk(st);
  s.root = st->root_blk_no;
  s.lsn = store_lsn(st);
  for (int b = 0; b <= s.hot; b++) {
    BuffLatch latch(latch_store_blk(st, static_cast<BlkNo>(b), LOCK_S), REUSE_LAST);
    Block* blk = latch->block;
    std::string img(reinterpret_cast<const char*>(blk_bytes(blk)), g_blk_size);
    for (int j = 0, n = blk_count(blk); blk_kind(blk) == HEAP_BLK_KIND && j < n; j++) {
      uint32_t w = blk_slot(blk, j);
      if (w & (SLOT_DELETED | SLOT_OV)) continue;
      const Row* r = reinterpret_cast<const Row*>(blk_bytes(blk) + slot_off(w));
      int len = 0;
      Row* joined = copy_ai_row(st, r, slot_len(w), len);
      s.rowv.push_back({b, j, row_undo_pos(r), row_writer(r), row_lock_id(r),
                        std::string(reinterpret_cast<const char*>(row_bytes(joined)) + ROW_PREFIX, len - ROW_PREFIX)});
      mc_free(joined);
      memset(img.data() + slot_off(w), 0, ROW_PREFIX - 1);
      int64_t pos;
      memcpy(&pos, blk_bytes(blk) + slot_off(w) + slot_len(w) - 8, 8);
      if ((srow_head(row_srow(r)) & SROW_CONTINUED) && unpack_row_pos(pos).store != 0)
        memset(img.data() + slot_off(w) + slot_len(w) - 8, 0, 8);
    }
    s.images.push_back(img);
  }
  return s;
}

void put_text(BodyWriter& w, const std::string& t) {
  w.put_ui4(static_cast<uint32_t>(t.size()));
  w.put_any(t.data(), t.size());
}
std::string get_text(BodyReader& r) {
  std::string t(r.ui4(), '\0');
  r.get_any(t.data(), t.size());
  return t;
}

// kSnap: u4 store -> the snapshot of that store on the child.
void h_snap(uint16_t, BodyReader& in, BodyWriter& out) {
  Snap s = snap_of(in.ui4());
  out.put_bool(s.found);
  out.put_ui4(s.gsto);
  out.put_ui4(s.rows);
  out.put_ui4(s.dels);
  out.put_i4(s.type);
  out.put_i4(s.state);
  out.put_i4(s.hot);
  out.put_i4(s.root);
  out.put_ui8(s.lsn);
  out.put_ui4(static_cast<uint32_t>(s.rowv.size()));
  for (const RowSnap& r : s.rowv) {
    out.put_i4(r.blk);
    out.put_i4(r.slot);
    out.put_ui8(static_cast<uint64_t>(r.undo));
    out.put_ui8(r.writer);
    out.put_ui4(r.lock);
    put_text(out, r.body);
  }
  out.put_ui4(static_cast<uint32_t>(s.images.size()));
  for (const std::string& i : s.images) put_text(out, i);
}
Snap child_snap(uint32_t no) {
  RfcCall c(3, kSnap);
  c.args().put_ui4(no);
  BodyReader& r = c.call();
  Snap s;
  s.found = r.boolean();
  s.gsto = r.ui4();
  s.rows = r.ui4();
  s.dels = r.ui4();
  s.type = r.i4();
  s.state = r.i4();
  s.hot = r.i4();
  s.root = r.i4();
  s.lsn = r.ui8();
  for (uint32_t n = r.ui4(); n > 0; n--) {
    RowSnap x;
    x.blk = r.i4();
    x.slot = r.i4();
    x.undo = static_cast<int64_t>(r.ui8());
    x.writer = r.ui8();
    x.lock = r.ui4();
    x.body = get_text(r);
    s.rowv.push_back(x);
  }
  for (uint32_t n = r.ui4(); n > 0; n--) s.images.push_back(get_text(r));
  return s;
}

// kDupOf: u4 global store -> u4 the duplicate the child's cached record names.
void h_dup_of(uint16_t, BodyReader& in, BodyWriter& out) { out.put_ui4(get_cache_store_no(in.ui4())); }

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .before_open =
                            [] {
                              for (uint16_t id : {uint16_t{2}, uint16_t{3}}) clu_nodes[id].flags = NODE_MASTER | NODE_STORE;
                            },
                        .handlers = [] {
                          register_store_calls();
                          set_rfc_handler(kSnap, h_snap);
                          set_rfc_handler(kDupOf, h_dup_of);
                        }});
}

class StoreRepliNodes : public HeapDbTest {
 protected:
  StoreRepliNodes() { gsto_ = kGsto; }
  void set_up_managers() override {
    init_err_mgr();  // the trace log
    init_trans_proxy(64, 2, false);
    init_ov_mgr();
    init_heap_undo();
  }
  void TearDown() override {
    if (nodes_) {
      nodes_.reset();
      my_proc_stage = saved_stage_;
    }
    end_own_trans();
    clear_ov_mgr();
    HeapDbTest::TearDown();
  }

  ROWID insert(const std::string& v) {
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(store_, make_heap_row(curr_mem(), cells::record_of({cells::text_cell(v)})), 0, rid, 0),
              0);
    return rid;
  }

  // Forks node 3 over this database: it serves the calls and pipes with its
  // own redo writer and write-back, a temporary space for duplicates and a
  // cached record of the global store.
  void fork_nodes() {
    saved_stage_ = my_proc_stage.load();
    quiesce_before_fork();
    my_proc_stage = 2;
    nodes_.emplace(std::vector<uint16_t>{2, 3});
    int port = nodes_->port();
    forked_ = nodes_->fork_node(3, [this, port] {
      start_child_storage_threads();
      make_space("TEMP1", TEMP_SPACE, 64);
      init_tmp_store_mgr();
      init_gstore_mgr();
      GStore rec{};
      rec.gsto_no = kGsto;
      set_gsto_copy_num(rec, 1);
      cache_set_gstore(rec);
      become_node(3, port);
    });
    become_node(2, port);
  }
  void kill_child() {
    if (nodes_) nodes_->kill_node(3);
  }
  std::string trace() { return qvtest::read_file(os("QVLOG/TRACE.LOG")); }

  // The copy holds what the source holds, each row stamped as written by
  // transaction 1 without undo or row lock.
  void expect_copy_of_source(const Snap& copy, size_t rows = kRows) {
    Snap src = snap_of(store_number(store_));
    ASSERT_TRUE(copy.found);
    EXPECT_EQ(copy.gsto, kGsto);
    EXPECT_EQ(copy.hot, src.hot);
    EXPECT_EQ(copy.root, src.root);
    EXPECT_EQ(copy.rows, src.rows);
    EXPECT_EQ(copy.dels, src.dels);
    EXPECT_EQ(copy.lsn, src.lsn);
    EXPECT_EQ(copy.images, src.images);
    ASSERT_EQ(copy.rowv.size(), rows);
    for (size_t i = 0; i < src.rowv.size(); i++) {
      const RowSnap &c = copy.rowv[i], &s = src.rowv[i];
      EXPECT_EQ(c.body, s.body) << "row " << i;
      EXPECT_EQ(c.undo, -1) << "row " << i;
      EXPECT_EQ(c.writer, 1u) << "row " << i;
      EXPECT_EQ(c.lock, 1u) << "row " << i;
      EXPECT_EQ(s.writer, ctl_->id) << "the source keeps its history";
    }
  }

  std::optional<LoopbackNodes> nodes_;
  bool forked_ = false;
  int saved_stage_ = 0;
};

TEST_F(StoreRepliNodes, CopiesTravelWholeAndFailWithoutChangingTheSource) {
  uint32_t sto = store_number(store_);
  for (int i = 0; i < 30; i++) insert(std::string(200, static_cast<char>('a' + i % 26)));
  insert(std::string(20000, 'L'));  // cut into pieces in the following blocks
  ROWID grown = insert("short");
  {
    // The counters as a commit leaves them: they travel with the record.
    MutexGuard g(store_op_mutex(sto));
    store_->row_num = kRows;
    store_->del_num = 1;
  }
  fork_nodes();
  ASSERT_TRUE(forked_);

  // A duplicate: a temporary copy named in node 3's cached record, the
  // node's bit in the major copy's mask; dropped once, then nothing.
  EXPECT_EQ(build_store_dup(sto, 3), 1);
  EXPECT_EQ(store_->dup_mask, uint64_t{1} << 2);
  uint32_t dup = [] {
    RfcCall c(3, kDupOf);
    c.args().put_ui4(kGsto);
    return c.call().ui4();
  }();
  ASSERT_TRUE(is_tmp_store(dup));
  Snap dsnap = child_snap(dup);
  EXPECT_EQ(dsnap.type, store_type(store_) | 1);
  EXPECT_EQ(dsnap.state, STO_REPLICA);
  expect_copy_of_source(dsnap);
  clu::rfc_drop_dup_store(3, kGsto);
  clu::rfc_drop_dup_store(3, kGsto);
  EXPECT_FALSE(child_snap(dup).found);
  {
    RfcCall c(3, kDupOf);
    c.args().put_ui4(kGsto);
    EXPECT_EQ(c.call().ui4(), 0u);
  }

  // Only heap stores and B-tree tablets get duplicates: no duplicate could
  // apply an R-tree tablet's changes. (Of the global store node 3 knows, so
  // that only the kind refuses it.)
  {
    Store* rt = create_store(kGsto, 0, STO_MAJOR, 0, 0, data_->space_id);
    ASSERT_NE(rt, nullptr);
    RtLRow e{Rect{1, 2, 3, 4}, 9};
    ASSERT_EQ(rtlet_insert(rt, &e), 0);
    EXPECT_EQ(build_store_dup(store_number(rt), 3), 0);
    EXPECT_EQ(rt->dup_mask, 0u);
  }

  // A row whose body now lives in the overflow store of the space.
  ASSERT_EQ(update_heap_row(store_, static_cast<BlkNo>(grown.pos >> 16), static_cast<SlotNo>(grown.pos),
                            cells::record_of({cells::text_cell(std::string(30000, 'g'), true)}), 0),
            0);
  // A duplicate cannot keep bodies in overflow stores (temporary stores
  // have none): the build fails and the mask stays.
  store_->dup_mask = 0;
  EXPECT_EQ(build_store_dup(sto, 3), 0);
  EXPECT_EQ(store_->dup_mask, 0u);

  // Into a new store: a replica of the source's kind, shape, counts and LSN,
  // the overflow body in a chain of its own.
  bool sent = false;
  uint32_t copy = replicate_store(sto, 3, 0, sent);
  ASSERT_NE(copy, 0u);
  EXPECT_TRUE(sent);
  Snap c1 = child_snap(copy);
  EXPECT_EQ(c1.type, store_type(store_));
  EXPECT_EQ(c1.state, STO_REPLICA);
  expect_copy_of_source(c1);
  EXPECT_EQ(store_state(store_), STO_REPLICA) << "until the copy set says otherwise";

  // Into a copy with the source's LSN: nothing travels.
  EXPECT_EQ(replicate_store(sto, 3, copy, sent), copy);
  EXPECT_FALSE(sent);
  EXPECT_EQ(clu::rfc_get_store_row_num(3, copy), kRows);
  EXPECT_EQ(clu::rfc_get_store_row_num(3, copy + 100), 0u);

  // Through node 3: it has no such store, so nothing is copied.
  EXPECT_EQ(clu::rfc_replicate_store(3, copy + 100, 2, 0, sent), 0u);
  EXPECT_FALSE(sent);

  // A memory store's image into the copy: its rows and last block, the
  // copy's LSN not lowered; into a store of another global store, refused.
  MStore* m = new_mem_store(curr_mem());
  ROWID unused{};
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(insert_mem_heap(m, make_heap_row(curr_mem(), cells::record_of({cells::text_cell("mem")})), 0, unused), 0);
  EXPECT_EQ(replicate_memory_store(m, kGsto + 1, 3, copy), 0u);
  EXPECT_EQ(replicate_memory_store(m, kGsto, 3, copy), copy);
  Snap c2 = child_snap(copy);
  EXPECT_EQ(c2.rows, 5u);
  EXPECT_EQ(c2.hot, m->hot_blk_no);
  EXPECT_EQ(c2.lsn, c1.lsn);
  ASSERT_EQ(c2.rowv.size(), 5u);
  EXPECT_EQ(c2.rowv[0].writer, 1u);
  free_mem_store(m);

  // The rows lock held by another transaction: no copy after the time-out,
  // and the source keeps its role.
  set_store_state(sto, STO_MAJOR);
  std::atomic<int> holding{0};
  std::thread holder([&] {
    TransThd t;
    begin_trans(false);
    lock(make_lock_id(LK_STORE_ROWS, sto), LOCK_X, -1);
    holding = 1;
    while (holding.load() != 2) usleep(1000);
  });
  while (holding.load() != 1) usleep(1000);
  EXPECT_EQ(replicate_store(sto, 3, 0, sent), 0u);
  EXPECT_FALSE(sent);
  holding = 2;
  holder.join();
  EXPECT_EQ(store_state(store_), STO_MAJOR);
  EXPECT_NE(trace().find("replicate store(sto_no:" + std::to_string(sto) + ") lock timeout"), std::string::npos);

  // Into an existing copy whose LSN differs: copied over, same store.
  insert("one more");
  EXPECT_EQ(replicate_store(sto, 3, copy, sent), copy);
  EXPECT_TRUE(sent);
  expect_copy_of_source(child_snap(copy), kRows + 1);
  set_store_state(sto, STO_MAJOR);
  EXPECT_EQ(clu::rfc_build_store_dup(3, copy + 100, 2), 0) << "node 3 has no such store";

  // An overflow body that cannot travel whole fails the copy rather than
  // send an entry the receiver would misread (length 0, or 65,536 and more
  // cut to a u16); the source keeps its role.
  int64_t row_pos = 0;
  auto row_tail = [&](Buffer* b) {
    SlotNo slot = static_cast<SlotNo>(grown.pos);
    uint32_t w = blk_slot(b->block, slot);
    return blk_bytes(b->block) + slot_off(w) + slot_len(w) - 8;
  };
  {
    BuffLatch b(latch_store_blk(store_, static_cast<BlkNo>(grown.pos >> 16), LOCK_S), REUSE_LAST);
    memcpy(&row_pos, row_tail(b.get()), 8);
  }
  RowPos first = unpack_row_pos(row_pos);
  Store* ov_holder = get_store(first.store);
  ASSERT_NE(ov_holder, nullptr);
  ASSERT_NE(first.store, sto) << "the body lives in another store";
  auto piece_tail = [&](Buffer* b) {
    uint32_t w = blk_slot(b->block, first.slot);
    return blk_bytes(b->block) + slot_off(w) + slot_len(w) - 8;
  };
  struct Broken {
    const char* what;
    Store* s;
    BlkNo blk;
    std::function<uint8_t*(Buffer*)> at;
    int64_t value;
  };
  for (const Broken& c : std::vector<Broken>{
           {"a chain naming no piece", store_, static_cast<BlkNo>(grown.pos >> 16), row_tail,
            pack_row_pos(first.store, first.blk, 0x7FFF)},
           {"a chain running in a circle", ov_holder, first.blk, piece_tail, row_pos},
       }) {
    int64_t was = 0;
    {
      BuffLatch b(latch_store_blk(c.s, c.blk, LOCK_X), REUSE_LAST);
      memcpy(&was, c.at(b.get()), 8);
      memcpy(c.at(b.get()), &c.value, 8);
    }
    EXPECT_EQ(replicate_store(sto, 3, 0, sent), 0u) << c.what;
    EXPECT_FALSE(sent) << c.what;
    EXPECT_EQ(store_state(store_), STO_MAJOR) << c.what;
    BuffLatch b(latch_store_blk(c.s, c.blk, LOCK_X), REUSE_LAST);
    memcpy(c.at(b.get()), &was, 8);
  }
  EXPECT_NE(trace().find("send_store(sto_no:" + std::to_string(sto)), std::string::npos);

  // The copy list without both of its data blocks is refused whole.
  uint16_t nodes[3] = {3, 0, 0};
  for (int blocks : {0, 1}) {
    RfcCall c(3, RFC_SET_STORE_MIRROR);
    c.args().put_ui4(copy);
    c.args().put_i4(1);
    c.args().put_data(nodes, sizeof nodes);
    if (blocks == 1) c.args().put_data(nodes, 0);
    EXPECT_EQ(err_of([&] { c.call(); }), ERR_RFC_ARG) << blocks << " data blocks";
  }
  EXPECT_EQ(child_snap(copy).state, STO_REPLICA);

  // Node 3 dead: the copies answer 0 without an error and leave the source
  // as it was; the calls that name it raise 1125, the quiet ones do not.
  kill_child();
  EXPECT_EQ(replicate_store(sto, 3, 0, sent), 0u);
  EXPECT_FALSE(sent);
  EXPECT_EQ(store_state(store_), STO_MAJOR);
  EXPECT_EQ(build_store_dup(sto, 3), 0);
  EXPECT_EQ(clu::rfc_replicate_store(3, sto, 2, 0, sent), 0u);
  EXPECT_EQ(err_of([&] { clu::rfc_drop_dup_store(3, kGsto); }), 0);
  EXPECT_EQ(err_of([&] { clu::rfc_get_store_row_num(3, copy); }), err::NODE_FAILED);
  EXPECT_EQ(err_of([&] { clu::rfc_build_store_dup(3, sto, 2); }), err::NODE_FAILED);
}

}  // namespace
