// Store replication (see clu_store_repli.h).
#include "cluster/clu_store_repli.h"

#include <cstring>
#include <optional>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_detect.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_rfc.h"
#include "server/err_no.h"
#include "server/kill_point.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/heap_block.h"
#include "storage/lob_tablet.h"
#include "storage/mem_store.h"
#include "storage/ov_store.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_copy.h"
#include "storage/store_drop.h"
#include "storage/tmp_store.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"
#include "trans/lock_mgr.h"

using namespace pipe_serve;

namespace {

constexpr int kStoreLockMs = 5000;
constexpr int kOvWork = 65536;  // one overflow body; an entry's length is a u16 below it
constexpr int kStageReplicable = 2;
constexpr int kHeapKind = 0;

// A store lock of the calling thread's transaction taken X with the copy's
// time-out, given back to the mode held before.
class StoreLockX {
 public:
  StoreLockX(LockKind kind, uint32_t no) : id_(make_lock_id(kind, no)), prev_(trans_held_mode(id_)) {
    held_ = lock(id_, LOCK_X, kStoreLockMs) != LOCK_REFUSED;
  }
  ~StoreLockX() {
    if (!held_) return;
    if (prev_ == LOCK_NONE) unlock(id_, LOCK_X);
    else degrade_lock(id_, prev_);
  }
  StoreLockX(const StoreLockX&) = delete;
  StoreLockX& operator=(const StoreLockX&) = delete;
  bool held() const { return held_; }

 private:
  uint64_t id_;
  LockT prev_;
  bool held_ = false;
};

// Both locks of a copy, structure before rows; held() false when either
// timed out (the one taken is released again).
class CopyLocks {
 public:
  explicit CopyLocks(uint32_t no) : structure_(LK_STORE_STRUCT, no) {
    if (structure_.held()) rows_.emplace(LK_STORE_ROWS, no);
  }
  bool held() const { return structure_.held() && rows_ && rows_->held(); }

 private:
  StoreLockX structure_;
  std::optional<StoreLockX> rows_;
};


bool stores_open() {
  return my_proc_stage.load() >= kStageReplicable && sys_space_id > 0 && sys_space_id < MAX_SPACE_NUM &&
         all_spaces[sys_space_id] != nullptr;
}

// The store kind without the temporary bit: a duplicate is the temporary
// form of its source's kind and is copied by the same rules.
int base_kind(int type) { return type & ~1; }

void set_store_kind(Store* s, int type) {
  uint8_t was = store_flags(s);
  while (!__atomic_compare_exchange_n(&s->flags, &was, static_cast<uint8_t>((was & ~7) | (type & 7)), true,
                                      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
}

// The source's shape: last block, root block and kind.
void take_shape(Store* t, const Store& src, int type) {
  store_set_hot_blk(t, src.hot_blk_no);
  t->root_blk_no = src.root_blk_no;
  set_store_kind(t, type);
}

// The source's shape and counts, LSN included.
void take_counts(Store* t, const Store& src, int type) {
  MutexGuard g(store_op_mutex(store_number(t)));
  take_shape(t, src, type);
  t->row_num = src.row_num;
  t->del_num = src.del_num;
  t->lsn = src.lsn;
}

void restore_role(uint32_t no, int role) {
  try {
    set_store_state(no, role);
  } catch (const QVEx&) {
    reg_sys_trace("REPGSTO", "replicate store(sto_no:%d) role %d not restored", no, role);
  }
}

// A store made by a service, dropped again unless the copy into it finished.
class NewStore {
 public:
  explicit NewStore(uint32_t no) : no_(no) {}
  ~NewStore() {
    if (!no_) return;
    try {
      if (is_tmp_store(no_)) drop_tmp_store(no_);
      else drop_store(no_);
    } catch (const QVEx&) {
    }
  }
  void keep() { no_ = 0; }
  NewStore(const NewStore&) = delete;
  NewStore& operator=(const NewStore&) = delete;

 private:
  uint32_t no_;
};

// Service 3 on the target node.
void svc_replicate_store(RpcPipe* p) {
  uint32_t target = read_val<uint32_t>(p);
  Store src = read_val<Store>(p);
  auto refuse = [&](uint32_t result) {
    send_val<int32_t>(p, 0);
    send_val<uint32_t>(p, result);
    rpc_flush(p);
  };
  // A temporary store never has copies.
  if (!stores_open() || store_is_temp(&src)) return refuse(0);
  Store* t = target ? get_store(target) : nullptr;
  if (t && (store_gsto_no(t) != src.gsto_no || (t->flags2 & STO_MEDIA_ERROR) || store_state(t) == STO_FREE))
    t = nullptr;
  std::optional<NewStore> made;
  if (!t) {
    rfc_quietly([&] { t = create_store(src.gsto_no, store_type(&src), STO_REPLICA, 0, 0, -1); });
    if (!t) return refuse(0);
    made.emplace(store_number(t));
  }
  uint32_t no = store_number(t);
  if (store_lsn(t) == src.lsn) {
    if (made) made->keep();
    return refuse(no);
  }
  send_val<int32_t>(p, 1);
  rpc_flush(p);
  if (t->ov_sto_no) {
    free_ov_blks(t->ov_sto_no, t->ov_blk_no);
    t->ov_sto_no = 0;
    t->ov_blk_no = 0;
    save_store_ctl(t, true, true);
  }
  {
    MutexGuard g(store_op_mutex(no));
    take_shape(t, src, store_type(&src));
  }
  receive_store(p, t, "store_copy_received_half");
  t->gsto_no = src.gsto_no;
  take_counts(t, src, store_type(&src));
  save_store_ctl(t, true, true);
  if (made) made->keep();
  send_val<uint32_t>(p, no);
  rpc_flush(p);
}

// Service 4 on the node that is to hold a duplicate.
void svc_build_store_dup(RpcPipe* p) {
  Store src = read_val<Store>(p);
  Store* t = nullptr;
  // The duplicate is named in this node's cached record of the global store.
  if (stores_open() && !store_is_temp(&src) && cache_get_gstore(src.gsto_no))
    rfc_quietly([&] { t = create_tmp_store(src.gsto_no, 1, 0, 0, -1); });
  if (!t) {
    send_val<int32_t>(p, 0);
    rpc_flush(p);
    return;
  }
  NewStore made(store_number(t));
  send_val<int32_t>(p, 1);
  rpc_flush(p);
  set_store_state_bits(t, STO_REPLICA);
  take_counts(t, src, store_type(&src) | 1);
  receive_store(p, t, "store_dup_received_half");
  uint32_t old = store_number(t);
  if (!swap_dup_store(src.gsto_no, old)) return;  // the record went meanwhile: the copy goes too
  made.keep();
  if (old && old != store_number(t)) drop_tmp_store(old);
}

// Service 44 on the target node: the image is read whole, then written as
// the local copy is, its blocks on disk before its control record.
void svc_replicate_mem_store(RpcPipe* p) {
  MemStoreHead h = read_val<MemStoreHead>(p);
  if (h.hot_blk < -1 || h.hot_blk >= blks_per_chunk() || h.row_num < 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  Store* t = h.store ? get_store(h.store) : nullptr;
  bool accept = t && store_gsto_no(t) == h.gstore && !store_is_temp(t);
  send_val<uint32_t>(p, accept ? h.store : 0);
  rpc_flush(p);
  if (!accept) return;
  MStore* m = new_mem_store(curr_mem());
  struct Free {
    MStore* m;
    ~Free() { free_mem_store(m); }
  } free_at_end{m};
  for (int blk = 0; blk <= h.hot_blk; blk++) {
    m->blocks[blk] = static_cast<uint8_t*>(mc_alloc(m->mem, g_blk_size));
    rpc_read(p, m->blocks[blk], g_blk_size);
  }
  m->hot_blk_no = h.hot_blk;
  m->row_num = static_cast<uint32_t>(h.row_num);
  m->lsn = h.lsn;
  if (!repli_local_memory_store(m, h.gstore, h.store)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
}

}  // namespace

void send_store(RpcPipe* p, Store* s, const char* kill_at) {
  std::vector<char> work;
  int blocks = blks_per_chunk();
  BlkNo hot = store_hot_blk(s);
  bool heap = store_type(s) == kHeapKind;
  for (int i = 0; i < blocks; i++) {
    if (kill_at && i == blocks / 2) {
      rpc_flush(p);
      kill_point_after(kill_at, 200);
    }
    BuffLatch b(latch_store_blk(s, static_cast<BlkNo>(i), LOCK_S), REUSE_FIRST);
    rpc_send(p, b->block, g_blk_size);
    if (heap && i <= hot && blk_kind(b->block) == HEAP_BLK_KIND) {
      for (int j = 0, n = blk_count(b->block); j < n; j++) {
        int64_t pos = 0;
        int need = 0;
        if (!heap_row_ov_elsewhere(s, b->block, j, pos, need)) continue;
        if (work.empty()) work.resize(kOvWork);
        int len = copy_ov_data(s, pos, work.data(), kOvWork);
        // A body the chain does not give whole, or one no u16 length can
        // carry, fails the copy: the row would arrive cut.
        if (len < need || len <= 0 || len >= kOvWork) {
          reg_sys_trace("REPGSTO", "send_store(sto_no:%d,blk_no:%d,tup_no:%d) overflow body %d of %d", store_number(s),
                        i, j, len, need);
          qv_raise(ERR_ERROR, err::OV_DATA);
        }
        send_val<uint16_t>(p, static_cast<uint16_t>(len));
        send_val<uint16_t>(p, static_cast<uint16_t>(j));
        rpc_send(p, work.data(), static_cast<size_t>(len));
      }
    }
    send_val<uint16_t>(p, 0);
  }
  rpc_flush(p);
}

void receive_store(RpcPipe* p, Store* s, const char* kill_at) {
  std::vector<char> work;
  int blocks = blks_per_chunk();
  int kind = base_kind(store_type(s));
  BlkNo hot = store_hot_blk(s);
  bool logged = !store_is_temp(s);
  uint64_t last = 0;
  for (int i = 0; i < blocks; i++) {
    if (kill_at && i == blocks / 2) {
      if (last) flush_redo_log(last);
      kill_point(kill_at);
    }
    wait_redo_barrier();
    BlkNo blk = static_cast<BlkNo>(i);
    BuffLatch b(latch_store_blk(s, blk, LOCK_X, BUF_NEW), REUSE_LATER);
    rpc_read(p, b->block, g_blk_size);
    int bk = blk_kind(b->block);
    if ((kind == kHeapKind && i <= hot && bk != LOB_PAGE_KIND) || (kind == STO_TYPE_LOB && bk == LOB_PAGE_KIND))
      reset_rows_trans(s, blk, b->block);
    for (uint16_t len = read_val<uint16_t>(p); len != 0; len = read_val<uint16_t>(p)) {
      uint16_t slot = read_val<uint16_t>(p);
      // Bodies travel only for the rows of a heap store's heap blocks.
      if (kind != kHeapKind || bk != HEAP_BLK_KIND) qv_raise(ERR_ERROR, ERR_RFC_ARG);
      if (work.empty()) work.resize(kOvWork);
      rpc_read(p, work.data(), len);
      int64_t pos = insert_ov(s, work.data(), len);
      set_heap_row_ov_pos(s, blk, b->block, slot, pos);
    }
    if (logged) last = b->lsn = xlog_reg_copy_blk(store_number(s), blk, b->block);
  }
  if (last) flush_redo_log(last);
}

uint32_t replicate_store(uint32_t store, uint16_t target_node, uint32_t target_store, bool& sent) {
  sent = false;
  Store* s = get_store(store);
  if (!s) return 0;
  int role = store_state(s);
  CopyLocks locks(store);
  if (!locks.held()) {
    reg_sys_trace("REPGSTO", "replicate store(sto_no:%d) lock timeout", store);
    return 0;
  }
  uint32_t result = 0;
  bool demoted = false;
  try {
    RpcOpen p(target_node, RPC_REPLI_STORE);
    set_store_state(store, STO_REPLICA);
    demoted = true;
    Store rec;
    get_store(store, rec);
    send_val<uint32_t>(p.get(), target_store);
    send_val<Store>(p.get(), rec);
    rpc_flush(p.get());
    if (read_val<int32_t>(p.get()) != 0) {
      send_store(p.get(), s, "store_copy_sent_half");
      sent = true;
    }
    result = read_val<uint32_t>(p.get());
    p.stop();
    if (result == 0) reg_sys_trace("REPGSTO", "rpc_repli_sto targ_sto=0");
  } catch (const QVEx&) {
    result = 0;
  }
  // After a success the source stays a replica until the copy set says
  // otherwise.
  if (result == 0 && demoted && role != STO_REPLICA) restore_role(store, role);
  return result;
}

int build_store_dup(uint32_t store, uint16_t dup_node) {
  Store* s = get_store(store);
  if (!s || dup_node == 0 || dup_node > 64) return 0;
  CopyLocks locks(store);
  if (!locks.held()) return 0;
  // A kind whose changes no duplicate could apply gets none.
  if (!store_takes_dup(s)) return 0;
  int result = 0;
  try {
    RpcOpen p(dup_node, RPC_BUILD_STORE_DUP);
    Store rec;
    get_store(store, rec);
    send_val<Store>(p.get(), rec);
    rpc_flush(p.get());
    bool made = read_val<int32_t>(p.get()) > 0;
    if (made) send_store(p.get(), s, "store_dup_sent_half");
    // The service's end mark says the duplicate holds the stream: only
    // then may reads go there.
    p.stop();
    if (made) {
      MutexGuard g(store_op_mutex(store));
      s->dup_mask |= uint64_t{1} << (dup_node - 1);
      result = 1;
    }
  } catch (const QVEx&) {
  }
  return result;
}

uint32_t replicate_memory_store_to(MStore* m, uint32_t gstore, uint16_t node, uint32_t store) {
  try {
    RpcOpen p(node, RPC_REPLI_MEM_STORE);
    MemStoreHead h{store, gstore, m->hot_blk_no, static_cast<int32_t>(m->row_num), m->lsn};
    send_val<MemStoreHead>(p.get(), h);
    rpc_flush(p.get());
    uint32_t answer = read_val<uint32_t>(p.get());
    if (answer) {
      std::vector<uint8_t> zero;
      for (int blk = 0; blk <= m->hot_blk_no; blk++) {
        const uint8_t* img = m->blocks[blk];
        if (!img) {
          zero.resize(g_blk_size);
          img = zero.data();
        }
        rpc_send(p.get(), img, g_blk_size);
      }
    }
    // The end mark comes once the target wrote the blocks and the record;
    // its failure is raised here.
    p.stop();
    return answer;
  } catch (const QVEx&) {
    return 0;
  }
}

void register_store_repli() {
  set_rpc_service(RPC_REPLI_STORE, svc_replicate_store);
  set_rpc_service(RPC_BUILD_STORE_DUP, svc_build_store_dup);
  set_rpc_service(RPC_REPLI_MEM_STORE, svc_replicate_mem_store);
}
