// The diagnostic routines: timing of the cluster transport, the test hook,
// the check of a table's B-tree indexes, the overflow chain of a store, the
// checksum of a local store's live rows, and the injected failures (a
// store's copy moved to another node, a store or a tablespace taken out of
// service). Only the built-in administrator, at a session of
// the system database, may call them; the injected failures also need the
// setting enable_fault_inject (245 while it is off). Invalid arguments never
// raise: the routines answer INTEGER 0, the parameter-error text or nothing.
//
// Timing needs the cluster transport, which this layer does not reach: a
// node that is not alive (every node but this one on a single node) answers
// 0 as the routines require, and so does this node, there being no
// transport between a node and itself to time; a stream answers NULL, as
// when none can be opened.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_tab_open.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/media_error.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "trans/lock_mgr.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "types/qvvar.h"

using namespace bldin;

namespace {

constexpr int32_t RPC_MAX_MB = 1000000;

// A node id argument that names an alive node of the node table.
bool alive_target(QVVar* args, int i, uint16_t* node) {
  int64_t v = 0;
  if (!int_arg(args, i, &v)) return false;
  auto n = static_cast<uint16_t>(v & 0xFFFF);
  if (n == 0 || n > clu_node_num || !node_alive(n)) return false;
  *node = n;
  return true;
}

// Stores up to this number (the system's own and the overflow stores) are
// never touched.
constexpr int32_t FIXED_STORES = 34;
// The first global stores of each master group never move.
constexpr int64_t FIXED_GSTORES = 200;
// Steps of an overflow chain walk: more than any chunk chain holds blocks.
constexpr int64_t OV_WALK_MAX = int64_t{1} << 26;

void need_fault_inject() {
  if (!g_enable_fault_inject) qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

// The store of that number in use; 847 (level 7) otherwise.
Store* store_in_use(int32_t no) {
  Store* s = get_store(static_cast<uint32_t>(no));
  if (!s || s->space_id == 0) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// A lock of the caller's transaction, released at scope end when this
// scope took it.
struct ScopedLock {
  uint64_t id;
  LockT mode;
  bool held = false, taken = false;
  ScopedLock(LockKind kind, uint64_t key, LockT m, int wait_ms) : id(make_lock_id(kind, key)), mode(m) {
    int rc = lock(id, mode, wait_ms);
    held = rc != LOCK_REFUSED;
    taken = held && rc != LOCK_HELD;
  }
  ~ScopedLock() {
    if (taken) unlock(id, mode);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
};
// The table-data lock of a copy's move waits at most this long.
constexpr int MIGRATE_DATA_LOCK_MS = 500;

void set_text(QVVar* r, const char* text) { set_bytes(r, text, static_cast<uint32_t>(strlen(text))); }

}  // namespace

// Round trips and one-way messages: nothing to time on this layer, whatever
// the arguments.
void bldin_test_timing(QVVar*, QVVar* result) {
  need_sys_admin();
  set_i4(result, 0);
}

void bldin_test_rpc_send(QVVar* args, QVVar* result) {
  need_sys_admin();
  uint16_t node = 0;
  int32_t mb = i4_arg(args, 1, 0);
  if (!present(args, 1) || !alive_target(args, 0, &node) || mb < 1 || mb > RPC_MAX_MB) {
    set_i4(result, 0);
    return;
  }
  set_null(result);
}

void bldin_test_any(QVVar* args, QVVar* result) {
  need_sys_admin();
  if (present(args, 0) && present(args, 1) && len_of(args, 0) <= 30) return;
  set_i4(result, 0);
}

void bldin_check_index(QVVar* args, QVVar* result) {
  need_sys_admin();
  set_i4(result, 0);
  if (!present(args, 0)) return;
  char* table = text_arg(args, 0, true);
  char* index = text_arg(args, 1, true);
  // A writer's open transaction holds the table: wait as DDL does, then 900.
  Table* t = open_table(curr_thd()->db_id, table, LOCK_S, ddl_wait_ms(0));
  if (!t) return;
  int32_t n = 0;
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x->index_type != IDX_BTREE) continue;
    if (index && !(x->index_name && cata_name_eq(x->index_name, index))) continue;
    check_index(x);
    ++n;
  }
  set_i4(result, n);
}

// Moves a copy of a global store to another live node, its role kept. The
// move runs on the serving master of the store's group (elsewhere, and on
// one node, the checks answer the parameter-error text), under the
// object's table-data lock (S, 500 ms) and the group's lock (X, no wait).
void bldin_migrate_store(QVVar* args, QVVar* result) {
  need_sys_admin();
  need_fault_inject();
  set_text(result, "ERR:para error.");
  int64_t gsto = 0, copy = 0, node = 0;
  if (!int_arg(args, 0, &gsto) || !int_arg(args, 1, &copy) || !int_arg(args, 2, &node)) return;
  auto g = static_cast<uint32_t>(static_cast<int32_t>(gsto));
  auto target = static_cast<uint16_t>(node & 0xFFFF);
  GStore rec{};
  if (g == 0 || !cache_get_gstore(g, rec) || !gsto_in_use(rec)) return;
  if (target == 0 || copy < 0 || copy > 2 || copy >= gsto_copy_num(rec) || target > clu_node_num ||
      !node_alive(target))
    return;
  for (int i = 0; i < 3; i++)
    if (rec.node_id[i] == target && rec.store_no[i] != 0) return;
  int64_t groups = master_grp_num > 0 ? master_grp_num : 1;
  if ((static_cast<int64_t>(g) - 1) / groups < FIXED_GSTORES) return;
  int group = static_cast<int>((static_cast<int64_t>(g) - 1) % groups + 1);
  if (!g_remote.migrate_gstore || serving_master(group) != my_node_id()) return;
  char text[128];
  uint64_t obj = rec.obj_key;
  ScopedLock data(LK_TAB_DATA, obj, LOCK_S, MIGRATE_DATA_LOCK_MS);
  if (!data.held) {
    snprintf(text, sizeof text, "obj(%d) lock timeout ", static_cast<int>(obj & 0xFFFFFFFF));
    set_text(result, text);
    return;
  }
  ScopedLock grp(LK_GSTORE_GROUP, static_cast<uint64_t>(group), LOCK_X, 0);
  if (!grp.held) {
    snprintf(text, sizeof text, "gsto_no(%d) lock timeout ", static_cast<int>(g));
    set_text(result, text);
    return;
  }
  // The record as it stands under the locks.
  if (!cache_get_gstore(g, rec) || !gsto_in_use(rec) || rec.obj_key != obj) return;
  auto i = static_cast<int>(copy);
  uint16_t src = rec.node_id[i];
  uint32_t src_sto = rec.store_no[i];
  int rc = -1;
  try {
    rc = g_remote.migrate_gstore(rec, i, target);
  } catch (const QVEx&) {
  }
  // A failed copy may leave the error it dropped in the thread: the answer
  // is the parameter-error text alone.
  if (rc != 0) {
    forget_error();
    return;
  }
  snprintf(text, sizeof text, "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d ", static_cast<int>(g),
           static_cast<int>(src), static_cast<int>(src_sto), static_cast<int>(target));
  set_text(result, text);
}

// Mode 1 lowers the store's LSN by one, mode 2 takes it out of service
// (on one node its copy is the only one: until the next start, as a media
// error would, not for good), mode 0 changes nothing; each time the record
// is saved and a store error posted. A lock not had in 5 s, or an error on
// the way, ends the call quietly, as the routine never fails its caller
// past its argument checks.
void bldin_invalid_store(QVVar* args, QVVar*) {
  need_sys_admin();
  need_fault_inject();
  int64_t no = 0, mode = 0;
  if (!int_arg(args, 0, &no) || !int_arg(args, 1, &mode)) return;
  auto m = static_cast<uint32_t>(static_cast<int32_t>(mode));
  auto sno = static_cast<int32_t>(no);
  if (m > 2 || sno <= FIXED_STORES) return;
  Store* s = store_in_use(sno);
  try {
    ScopedLock structure(LK_STORE_STRUCT, s->store_no, LOCK_X, 5000);
    if (!structure.held) return;
    ScopedLock rows(LK_STORE_ROWS, s->store_no, LOCK_X, 5000);
    if (!rows.held) return;
    reg_sys_trace("STO_MAINT", "invalid store(sto_no=%d,gsto_no=%d,chunk_no=%d,lsn=%d) mode=%d",
                  static_cast<int>(s->store_no), static_cast<int>(s->gsto_no), static_cast<int>(s->chunk_no),
                  static_cast<int>(s->lsn), static_cast<int>(m));
    if (m == 1) {
      MutexGuard op(store_op_mutex(s->store_no));
      --s->lsn;
    } else if (m == 2) {
      fail_store_for_run(s);
    }
    save_store_ctl(s, true, true);
    report_store_error(s->gsto_no, s->store_no, 0);
  } catch (const QVEx&) {
    forget_error();
  }
}

// The overflow chain of a store, one TRACE.LOG line per block. A block that
// cannot be read is reported against its store and ends the walk; so does
// any other error.
void bldin_get_ov_blk(QVVar* args, QVVar*) {
  need_sys_admin();
  int64_t v = 0;
  if (!int_arg(args, 0, &v)) return;
  auto msto = static_cast<int32_t>(v);
  if (msto <= FIXED_STORES) return;
  Store* s = store_in_use(msto);
  uint32_t sto = s->ov_sto_no;
  BlkNo blk = s->ov_blk_no;
  try {
    for (int64_t steps = 0; sto != 0 && sto != static_cast<uint32_t>(msto) && steps < OV_WALK_MAX; ++steps) {
      Store* o = store_in_use(static_cast<int32_t>(sto));
      BuffLatch b(latch_store_blk(o, blk, LOCK_S), REUSE_LATER);
      reg_sys_trace("OV_INFO", "msto=%d ov(%d,%d)", static_cast<int>(msto), static_cast<int>(sto), static_cast<int>(blk));
      sto = blk_get<uint32_t>(b.get()->block, BLK_NEXT_STORE);
      blk = sto ? blk_get<BlkNo>(b.get()->block, BLK_NEXT) : 0;
    }
  } catch (const QVEx&) {
    forget_error();
  }
}

// The live rows of a local heap store, as "<rows>,<sum>": the count of
// rows not delete-marked and the sum of a 64-bit FNV-1a hash of each one's
// whole image without its version prefix, so that every copy of a global
// store answers alike whatever transactions wrote it. A negative argument
// -g names this node's duplicate of global store g. NULL for a store that
// is not a heap store in use (or no duplicate); a block that cannot be read
// ends the call with NULL too. Reads only, under shared block latches.
void bldin_store_checksum(QVVar* args, QVVar* result) {
  need_sys_admin();
  int64_t v = 0;
  if (!int_arg(args, 0, &v) || v > INT32_MAX || v < -INT32_MAX) return;
  uint32_t no = static_cast<uint32_t>(v);
  if (v < 0) {
    no = get_cache_store_no(static_cast<uint32_t>(-v));
    if (no == 0 || no == 0xFFFFFFFFu) return;
  } else if (v <= FIXED_STORES) {
    return;
  }
  Store* s = get_store(no);
  // Type 0: a heap store (its duplicate the temporary form, type 1).
  if (!s || s->space_id == 0 || (store_type(s) & ~1) != 0 || (v > 0 && store_type(s) != 0)) return;
  uint64_t rows = 0, sum = 0;
  QVVar cell{};
  try {
    BlkNo hot = store_hot_blk(s);
    for (BlkNo blk = 0; blk <= hot && blk >= 0 && blk < blks_per_chunk(); blk++) {
      int slots = 0;
      {
        BuffLatch b(latch_store_blk(s, blk, LOCK_S), REUSE_LATER);
        if (blk_kind(b.get()->block) != HEAP_BLK_KIND) continue;
        slots = blk_count(b.get()->block);
      }
      for (int slot = 0; slot < slots; slot++) {
        copy_ai_row(s, blk, static_cast<SlotNo>(slot), &cell);
        if (!var_present(&cell) || var_len(&cell) < ROW_PREFIX + 2) continue;
        const auto* row = static_cast<const uint8_t*>(var_bytes(&cell));
        if (srow_head(reinterpret_cast<const SRow*>(row + ROW_PREFIX)) & SROW_DELETED) continue;
        uint64_t h = 1469598103934665603ull;
        for (uint32_t i = ROW_PREFIX; i < var_len(&cell); i++) h = (h ^ row[i]) * 1099511628211ull;
        rows++;
        sum += h;
      }
    }
  } catch (const QVEx&) {
    forget_error();
    var_release(&cell);
    return;
  }
  var_release(&cell);
  char text[48];
  snprintf(text, sizeof text, "%llu,%016llx", static_cast<unsigned long long>(rows), static_cast<unsigned long long>(sum));
  set_text(result, text);
}

// The tablespace fails as a media error would take it: out of service
// until the next start.
void bldin_invalid_space(QVVar* args, QVVar*) {
  need_sys_admin();
  need_fault_inject();
  int64_t v = 0;
  if (!int_arg(args, 0, &v)) return;
  auto space = static_cast<int32_t>(v);
  if (space < 1 || space >= MAX_SPACE_NUM) return;
  Tablespace* ts = all_spaces[space];
  if (!ts || ts->kind != DATA_SPACE || ts->media_error || space_media_failed(space)) return;
  try {
    on_space_error_batch(space, 0);
  } catch (const QVEx&) {
    forget_error();
  }
}
