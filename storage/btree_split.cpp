// Splitting a full B-tree, bitmap, full-text or R-tree tablet on the serving master
// of its global-store group, the copy of its entries into the two halves, and the undo items of
// index entries with their appliers.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/kill_point.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/bitmap.h"
#include "storage/bitmap_index.h"
#include "storage/bitmap_internal.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/btree_internal.h"
#include "storage/btree_undo.h"
#include "storage/ft_index.h"
#include "storage/ftlet.h"
#include "storage/ftlet_internal.h"
#include "storage/rt_index.h"
#include "storage/rtlet.h"
#include "storage/space.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/iot.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "storage/trans_lock.h"

namespace {

// Rounds of a failed copy before the split gives up (a copy that keeps
// failing, a full disk, must not hold the tablet closed for ever).
constexpr int COPY_ROUNDS = 20;

// The major copy's (node, store) of a record; 847 at level 3 when none.
void major_copy(const GStore& r, uint16_t& node, uint32_t& store) {
  for (int i = 0; i < 3; i++) {
    if (gsto_copy_state(r, i) != GCPY_MAJOR) continue;
    if (!r.node_id[i]) break;
    node = r.node_id[i];
    store = r.store_no[i];
    return;
  }
  qv_raise(ERR_ERROR, err::STORE_SWITCHING);
}

// The leaf chain from block 1. REQUIRES: the store lock X (no change runs).
std::vector<std::pair<int16_t, int>> leaf_chain(Store* s) {
  std::vector<std::pair<int16_t, int>> out;
  int16_t blk = 1;
  for (int k = 0; blk > 0 && k < blks_per_chunk(); k++) {
    Buffer* b = bt::latch(s, blk, LOCK_S, 0);
    out.emplace_back(blk, blk_count(b->block));
    int16_t next = blk_get<int16_t>(b->block, BLK_NEXT);
    bt::release(b);
    blk = next;
  }
  return out;
}

void load_blocks(const bt::TreeShape& t, Store* from, Store* to, const std::vector<std::pair<int16_t, int>>& chain,
                 size_t first, size_t end, int n) {
  BtLoad L{};
  if ((from->marks & STO_GONE_ENTRIES) && !store_is_temp(to)) {
    // Entries marked gone move along: the new store is swept at start-up too.
    MutexGuard g(store_op_mutex(store_number(to)));
    to->marks |= STO_GONE_ENTRIES;
    save_store_ctl(to, true, false);
  }
  bt::load_begin(t, L, to, n, !store_is_temp(to));
  try {
    for (size_t k = first; k < end; k++) {
      Buffer* b = bt::latch(from, chain[k].first, LOCK_S, 0);
      try {
        for (int i = 0; i < blk_count(b->block); i++) {
          const uint8_t* e = bt::entry(from, chain[k].first, b->block, i);
          btlet_load_row(L, e, slot_len(bt::slot_word(b->block, i)));
        }
      } catch (...) {
        bt::release(b);
        throw;
      }
      bt::release(b);
    }
    btlet_load_end(L);
  } catch (...) {
    btlet_load_abort(L);
    throw;
  }
}

// Streams the leaves [first, end) of the chain to the major copy of r on
// another node, which builds the half from them.
void stream_blocks(LetFamily family, Store* from, const std::vector<std::pair<int16_t, int>>& chain, size_t first,
                   size_t end, uint16_t node, uint32_t store, int n) {
  if (!g_remote.rpc_build_let_begin) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  void* p = rpc_build_let_begin(family, node, store, n, true);
  Buffer* b = nullptr;
  try {
    for (size_t k = first; k < end; k++) {
      b = bt::latch(from, chain[k].first, LOCK_S, 0);
      for (int i = 0; i < blk_count(b->block); i++) {
        const uint8_t* e = bt::entry(from, chain[k].first, b->block, i);
        rpc_build_let_row(p, family, e, slot_len(bt::slot_word(b->block, i)));
      }
      bt::release(b);
      b = nullptr;
    }
    rpc_build_let_end(p);
  } catch (...) {
    if (b) bt::release(b);
    rpc_build_let_abort(p);
    throw;
  }
}

// One half: loaded here when its major copy is on this node, else
// streamed to its node.
void build_half(LetFamily family, const bt::TreeShape& t, Store* from, const GStore& r,
                const std::vector<std::pair<int16_t, int>>& chain, size_t first, size_t end, int n) {
  uint16_t node;
  uint32_t store;
  major_copy(r, node, store);
  if (node != my_node_id()) return stream_blocks(family, from, chain, first, end, node, store, n);
  Store* to = get_store(store);
  if (!to) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  load_blocks(t, from, to, chain, first, end, n);
}

}  // namespace

// The cut of a leaf chain of these entry counts: the first half ends with
// the leaf that brings it to half the entries, and the second keeps at
// least one leaf; 0 when the chain cannot be divided.
size_t split_cut(const std::vector<int>& counts) {
  int count = 0;
  for (int c : counts) count += c;
  size_t cut = 0;
  for (int sent = 0; cut < counts.size() && sent < count / 2; cut++) sent += counts[cut];
  if (cut >= counts.size()) cut = counts.empty() ? 0 : counts.size() - 1;
  return cut;
}

namespace {

// Copies the entries of the full tablet into the first half a and the
// second half b, each logged as block images and a store record, and
// answers the descriptor of b (its first entry's key) made by describe.
template <class Describe>
void* split_tablet(LetFamily family, const bt::TreeShape& t, uint32_t old_store, const GStore& a, const GStore& b,
                   int n, Describe describe) {
  Store* s = get_store(old_store);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  auto chain = leaf_chain(s);
  std::vector<int> counts;
  for (auto& c : chain) counts.push_back(c.second);
  size_t cut = split_cut(counts);
  if (cut == 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  build_half(family, t, s, a, chain, 0, cut, n);
  // Tests kill the node here: the first half streamed, the second not.
  kill_point("tablet_split_halves");
  build_half(family, t, s, b, chain, cut, chain.size(), n);
  Buffer* first = bt::latch(s, chain[cut].first, LOCK_S, 0);
  void* d;
  try {
    d = describe(bt::entry(s, chain[cut].first, first->block, 0), b.gsto_no);
  } catch (...) {
    bt::release(first);
    throw;
  }
  bt::release(first);
  return d;
}

// A tablet family's copy: divides the old store's entries or rows between
// the halves a and b and answers b's descriptor.
using SplitCopy = void* (*)(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types);

void* copy_btlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types) {
  return split_btlet(old_store, a, b, n, types);
}
void* copy_bmplet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types) {
  return split_bmplet(old_store, a, b, n, types);
}
void* copy_iotlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types) {
  return split_iotlet(old_store, a, b, n, types);
}
void* copy_ftlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types) {
  return split_ftlet(old_store, a, b, n, types);
}
void* copy_rtlet(uint32_t old_store, const GStore& a, const GStore& b, int, const uint8_t*) {
  return split_rtlet(old_store, a, b);
}

// Best effort on a failed split: the copy sets of the old record sent
// again, which gives an old copy elsewhere its major role back.
void restore_copies(GStore& old) {
  try {
    sys_set_mirror_info(old);
  } catch (const QVEx& e) {
    reg_sys_trace("GSTO_WARNING", "split of gstore %u: copy set not restored (err %d)", old.gsto_no, e.err_no);
  }
}

// The split of a full tablet on the master of its group: both halves get
// new local stores (the first keeps g's number, the second is a new global
// store linked after it), the list of every node that has the index open
// learns the second half, the records are saved with redo and the old
// copies are dropped later. A request whose generation is no longer g's
// split count does nothing (a split ran since its routing). copy divides
// the old store's entries or rows; closed_kind names the old store's lock
// that keeps changes out; family picks the announcements, let the call to
// the node of an old tablet elsewhere.
void sys_split(TabletFamily family, LetFamily let, uint32_t db, uint32_t table, uint32_t index, int slot,
               uint32_t head, uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types, SplitCopy copy,
               LockKind closed_kind) {
  // The head's own split takes its X lock at once: two splits of it that
  // each held IX first would wait for each other's conversion.
  ScopedTransLock head_lock(make_lock_id(LK_GSTORE, head), g == head ? LOCK_X : LOCK_IX);
  ScopedTransLock group_lock(make_lock_id(LK_GSTORE_GROUP, static_cast<uint64_t>(gsto_group(g, gsto_grp_num()))),
                             LOCK_IX);
  ScopedTransLock g_lock(make_lock_id(LK_GSTORE, g), LOCK_X);
  GStore old;
  if (!lock_cache_get_gstore(g, old) || !gsto_in_use(old) || static_cast<uint32_t>(gsto_split(old)) != gen) return;
  uint16_t old_node;
  uint32_t old_store;
  major_copy(old, old_node, old_store);
  // An old tablet here stays closed to changes until its copies are no
  // longer major: a change that waited answers 1132 afterwards and routes
  // again. One elsewhere is closed by its node for the copy (split_let_here).
  std::optional<ScopedTransLock> closed;
  if (old_node == my_node_id()) closed.emplace(make_lock_id(closed_kind, old_store), LOCK_X);
  if (old.dup_mask) {
    sys_drop_gstores_dups(g);
    old.dup_mask = 0;
  }
  int kind = gsto_kind(old);
  GStore a = old;
  a.gsto_bits = static_cast<uint8_t>((a.gsto_bits & 0x0F) | (((gsto_split(old) + 1) & 15) << 4));
  // The halves are written by the old tablet's node into its own stores,
  // so their major copies go there.
  sys_create_gstore_copys(a, copies, kind, old_node);
  GStore b{};
  uint32_t bn = sys_create_gstore(old.node_id[0], uint64_t{db} << 32 | table, head, copies, kind, &b, false, old_node);
  ScopedTransLock b_lock(make_lock_id(LK_GSTORE, bn), LOCK_X);
  void* d = nullptr;
  for (int round = 1;; round++) {
    try {
      d = old_node == my_node_id() ? copy(old_store, a, b, n, types)
                                   : rfc_split_let(let, old_node, old_store, a, b, n, types);
      if (!d) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
      break;
    } catch (QVEx& e) {
      if (e.level > ERR_ERROR || round >= COPY_ROUNDS || e.err_no == err::DISK_SPACE) throw;
      usleep(50000);
      // The copy sets again (an old copy elsewhere gets its major role
      // back), a live replica promoted when the major copy's node is gone.
      sys_set_mirror_info(old);
      sys_set_mirror_info(a);
      sys_set_mirror_info(b);
      sys_zero_gstore_copys(a);
      sys_zero_gstore_copys(b);
      major_copy(old, old_node, old_store);
      if (old_node == my_node_id() && !closed) closed.emplace(make_lock_id(closed_kind, old_store), LOCK_X);
    }
  }
  try {
    a.next_no = bn;
    b.next_no = old.next_no;
    if (!old.next_no && g == head) a.link_no = bn;
    a.lsn++;
    b.lsn++;
    int idb = static_cast<int>(db), it = static_cast<int>(table), ix = static_cast<int>(index);
    uint32_t id = 0;
    switch (family) {
      case TabletFamily::rtree:
        id = rfc_reg_split_rtlet(idb, it, ix, slot, g, d, a, b);
        // The R-tree descriptor is no key row: the lists of this node learn
        // the halves directly.
        if (Index* x = find_open_btidx(db, table, index))
          add_new_split_rtlet(x, slot, g, static_cast<const Rtlet*>(d), a, b);
        break;
      case TabletFamily::bitmap:
        id = rfc_reg_split_bmplet(idb, it, ix, slot, g, d, a, b);
        rnt_split_bmplet(db, table, index, slot, g, d, a, b);
        break;
      case TabletFamily::fulltext:
        id = rfc_reg_split_ftlet(idb, it, ix, slot, g, d, a, b);
        rnt_split_ftlet(db, table, index, slot, g, d, a, b);
        break;
      case TabletFamily::btree:
        id = rfc_reg_split_btlet(idb, it, ix, slot, g, d, a, b);
        rnt_split_btlet(db, table, index, slot, g, d, a, b);
        break;
    }
    // Tests kill the master here: the split announced, its records not yet
    // saved (the spare master holds them in the registered operation).
    kill_point("tablet_split_announced");
    sys_save_gstore(b, true);
    sys_save_gstore(a, true);
    if (!old.next_no && g != head) {
      // The chain's tail moved: the head names it.
      GStore h;
      if (lock_cache_get_gstore(head, h)) {
        h.link_no = bn;
        h.lsn++;
        sys_save_gstore(h, true);
      }
    }
    if (id) rfc_unreg_sys_oper(id);
    sys_delay_drop_gstore_copys(old);
  } catch (...) {
    mc_free(d);
    // A copy elsewhere gave up its major role for the split: it takes it
    // back while the old record stands (the split's own error goes on).
    if (!closed) restore_copies(old);
    throw;
  }
  mc_free(d);
}

}  // namespace

namespace {

const bt::TreeShape& shape_of(LetFamily family) {
  switch (family) {
    case LetFamily::bitmap: return bt::BMP_SHAPE;
    case LetFamily::fulltext: return bt::FT_SHAPE;
    default: return bt::BT_SHAPE;
  }
}

}  // namespace

void let_load_begin(LetFamily family, BtLoad& L, Store* s, int n, bool log) {
  bt::load_begin(shape_of(family), L, s, n, log);
}

int let_entry_len(LetFamily family, const uint8_t* e) { return bt::leaf_entry_len(shape_of(family), e); }

Btlet* split_btlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t*) {
  return static_cast<Btlet*>(split_tablet(LetFamily::btree, bt::BT_SHAPE, old_store, a, b, n, [n](const uint8_t* e, uint32_t g) {
    return static_cast<void*>(make_btlet(reinterpret_cast<const BtLRow*>(e), g, n));
  }));
}

Bmplet* split_bmplet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t*) {
  return static_cast<Bmplet*>(split_tablet(LetFamily::bitmap, bt::BMP_SHAPE, old_store, a, b, n, [n](const uint8_t* e, uint32_t g) {
    return static_cast<void*>(make_bmplet(reinterpret_cast<const BmpLRow*>(e), g, n));
  }));
}

Ftlet* split_ftlet(uint32_t old_store, const GStore& a, const GStore& b, int, const uint8_t*) {
  // The first leaf's empty entry stays with the first half; the second
  // half's low word is the word of its first entry, whose items may
  // continue those of the first half.
  return static_cast<Ftlet*>(split_tablet(LetFamily::fulltext, bt::FT_SHAPE, old_store, a, b, 0, [](const uint8_t* e, uint32_t g) {
    return static_cast<void*>(make_ftlet(e, g));
  }));
}

void sys_split_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                     int copies, int n, const uint8_t* types) {
  sys_split(TabletFamily::btree, LetFamily::btree, db, table, index, slot, head, g, gen, copies, n, types, copy_btlet,
            LK_STORE_STRUCT);
}

void sys_split_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                      int copies, int n, const uint8_t* types) {
  sys_split(TabletFamily::bitmap, LetFamily::bitmap, db, table, index, slot, head, g, gen, copies, n, types, copy_bmplet,
            LK_STORE_STRUCT);
}

void sys_split_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                     int copies) {
  sys_split(TabletFamily::fulltext, LetFamily::fulltext, db, table, index, slot, head, g, gen, copies, 0, nullptr,
            copy_ftlet, LK_STORE_STRUCT);
}

namespace {

// One half of an R-tree split: the leaves of set, each one leaf of r's
// major copy, loaded here or streamed to its node. Answers the copy.
std::pair<uint16_t, uint32_t> rt_half(Store* from, const int16_t* set, int n, const GStore& r) {
  uint16_t node;
  uint32_t store;
  major_copy(r, node, store);
  if (node == my_node_id()) {
    Store* to = get_store(store);
    if (!to) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    rtlet_copy_leaves(from, set, n, to);
    return {node, store};
  }
  if (!g_remote.rpc_build_let_begin) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  void* p = rpc_build_let_begin(LetFamily::rtree, node, store, 0, true);
  try {
    std::vector<uint8_t> img;
    for (int k = 0; k < n; k++) {
      rtlet_leaf_entries(from, set[k], img);
      if (!img.empty()) rpc_build_let_row(p, LetFamily::rtree, img.data(), static_cast<int>(img.size()));
    }
    rpc_build_let_end(p);
  } catch (...) {
    rpc_build_let_abort(p);
    throw;
  }
  return {node, store};
}

}  // namespace

Rtlet* split_rtlet(uint32_t old_store, const GStore& a, const GStore& b) {
  Store* s = get_store(old_store);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  int bpc = blks_per_chunk();
  std::vector<int16_t> set1(static_cast<size_t>(bpc)), set2(static_cast<size_t>(bpc));
  int n1 = 0, n2 = 0;
  rtlet_split_blks(s, set1.data(), n1, set2.data(), n2);
  // A tablet of one leaf cannot be divided (nor can it be full).
  if (n1 == 0 || n2 == 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  rt_half(s, set1.data(), n1, a);
  auto [node, store] = rt_half(s, set2.data(), n2, b);
  return static_cast<Rtlet*>(let_info_at(LetFamily::rtree, node, store, 0));
}

void sys_split_rtlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                     int copies) {
  sys_split(TabletFamily::rtree, LetFamily::rtree, db, table, index, slot, head, g, gen, copies, 0, nullptr, copy_rtlet,
            LK_STORE_STRUCT);
}

void sys_split_iotlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                      int copies, int n, const uint8_t* types) {
  // Writers of index-organised rows keep only the store lock IX to their
  // end; the rows lock X waits for the row changes under way, not for
  // their transactions.
  sys_split(TabletFamily::btree, LetFamily::iot, db, table, index, slot, head, g, gen, copies, n, types, copy_iotlet,
            LK_STORE_ROWS);
}

void sys_split_let(LetFamily family, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g,
                   uint32_t gen, int copies, int n, const uint8_t* types) {
  switch (family) {
    case LetFamily::btree: return sys_split_btlet(db, table, index, slot, head, g, gen, copies, n, types);
    case LetFamily::bitmap: return sys_split_bmplet(db, table, index, slot, head, g, gen, copies, n, types);
    case LetFamily::iot: return sys_split_iotlet(db, table, index, slot, head, g, gen, copies, n, types);
    case LetFamily::fulltext: return sys_split_ftlet(db, table, index, slot, head, g, gen, copies);
    case LetFamily::rtree: return sys_split_rtlet(db, table, index, slot, head, g, gen, copies);
  }
}

void request_split(LetFamily family, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head,
                   uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types) {
  uint16_t master = serving_master(gsto_group(g, gsto_grp_num()));
  if (master == my_node_id())
    sys_split_let(family, db, table, index, slot, head, g, gen, copies, n, types);
  else
    rfc_sys_split_let(family, master, db, table, index, slot, head, g, gen, copies, n, types);
}

void* split_let_here(LetFamily family, uint32_t old_store, const GStore& a, const GStore& b, int n,
                     const uint8_t* types) {
  void* d;
  {
    // Index-organised writers keep the store lock IX to their end; the
    // rows lock X waits for the row changes under way only.
    ScopedTransLock closed(make_lock_id(family == LetFamily::iot ? LK_STORE_ROWS : LK_STORE_STRUCT, old_store), LOCK_X);
    switch (family) {
      case LetFamily::btree: d = copy_btlet(old_store, a, b, n, types); break;
      case LetFamily::bitmap: d = copy_bmplet(old_store, a, b, n, types); break;
      case LetFamily::iot: d = copy_iotlet(old_store, a, b, n, types); break;
      case LetFamily::fulltext: d = copy_ftlet(old_store, a, b, n, types); break;
      case LetFamily::rtree: d = copy_rtlet(old_store, a, b, n, types); break;
      default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
    }
    // The master saves the halves after this answer: changes that waited
    // for the lock, and later ones, answer 1132 and route again rather
    // than go into a store that is dropped. The master's copy sets give
    // the role back when the split fails.
    try {
      set_store_state(old_store, STO_REPLICA);
    } catch (...) {
      mc_free(d);
      throw;
    }
  }
  return d;
}

// ---- Undo items of entries.

namespace {

void write_idx_entry_undo(int type, uint32_t gsto, const uint8_t* types, uint8_t n, const uint8_t* e, int len,
                         uint8_t flags = 0) {
  uint32_t size = sizeof(UBtIdxEntry) + n + static_cast<uint32_t>(len);
  auto* u = static_cast<UBtIdxEntry*>(mc_alloc0(curr_mem(), size));
  u->u.type = static_cast<int16_t>(type);
  u->gsto = gsto;
  u->n = n;
  u->flags = flags;
  u->len = static_cast<uint16_t>(len);
  auto* p = reinterpret_cast<uint8_t*>(u + 1);
  memcpy(p, types, n);
  memcpy(p + n, e, len);
  try {
    TransCtl* ctl = curr_thd()->curr_trans;
    MutexGuard g(trans_op_mutex(ctl));
    write_heap_undo(ctl, u, size);
  } catch (...) {
    mc_free(u);
    throw;
  }
  mc_free(u);
}

}  // namespace

void write_btidx_undo(int type, uint32_t gsto, const uint8_t* types, uint8_t n, const BtLRow* e, uint8_t flags) {
  write_idx_entry_undo(type, gsto, types, n, row_bytes(e), row_len(row_bytes(e), LEAF_FORM), flags);
}

void write_bmpidx_undo(int type, uint32_t gsto, const uint8_t* types, uint8_t n, const BmpLRow* e) {
  write_idx_entry_undo(type, gsto, types, n, row_bytes(e), row_len(row_bytes(e), BMP_LEAF_FORM));
}

namespace {

// An applier's answer for an entry that cannot be put back: the item is
// reported not applied rather than passed over.
constexpr int kUndoNotApplied = -2;

// The major copy of one tablet: its local store on this node, else null
// and the node and store number of the copy elsewhere.
struct LetCopy {
  Store* s;
  uint16_t node;
  uint32_t store;
};

// The tablets from gsto on that may hold the entry: gsto, then each next
// one of its chain while its low key is at most the entry's key. fn gets
// the order of the key against the next tablet's low key (-1 when there is
// none) and answers -1 to go on to the next one. A tablet whose node is
// dying is tried again once its replica is major (the rollback of a
// statement cut short by the death runs while it is settled); one on a
// node that is not alive after that leaves the item not applied. In the
// start-up's crash repair, before the node joins, only tablets of this
// node are tried: another node rolled back this node's entries when it
// declared it dead, and this node's copies are made again from the major
// ones when it joins.
template <class Fn>
int walk_tablets(UndoItem* item, bool bitmap, Fn fn) {
  auto* u = reinterpret_cast<UBtIdxEntry*>(item);
  const uint8_t* types = reinterpret_cast<const uint8_t*>(u + 1);
  const uint8_t* e = types + u->n;
  uint32_t g = u->gsto;
  int death_rounds = 0, switch_rounds = 0;
  while (g) {
    int rc;
    uint32_t next = 0;
    int next_cmp = -1;
    try {
      uint16_t node;
      uint32_t store, split;
      get_major_info(g, node, store, split);
      LetCopy at{nullptr, node, store};
      if (node == my_node_id()) {
        at.s = get_store(store);
        if (!at.s) return 0;
      } else if (walk_ends_alone(node)) {
        return 1;
      } else if (node == 0 || !node_alive(node)) {
        if (!wait_death_settled(death_rounds)) return 0;
        reget_gstore(g);
        continue;
      }
      next = get_next_gstore(g, nullptr);
      try {
        if (next) {
          uint16_t nn;
          uint32_t ns, nsp;
          get_major_info(next, nn, ns, nsp);
          const auto* db =
              static_cast<const uint8_t*>(let_info_at(bitmap ? LetFamily::bitmap : LetFamily::btree, nn, ns, u->n));
          next_cmp = row_minus_inf(db, BTLET_FORM) ? 1 : cmp_rows(e, bitmap ? BMP_LEAF_FORM : LEAF_FORM, db, BTLET_FORM, types, u->n);
          mc_free(const_cast<uint8_t*>(db));
        }
      } catch (const QVEx& ex) {
        // Alone, the walk ends at the last tablet of this node.
        if (!walk_ends_alone_after(ex.err_no)) throw;
        next = 0;
        next_cmp = -1;
      }
      rc = fn(at, reinterpret_cast<const BtLRow*>(e), types, u->n, next_cmp);
    } catch (const QVEx& ex) {
      // No live major copy yet, or its node died under the call.
      if (walk_ends_alone_after(ex.err_no)) return 1;
      if (!major_away(ex.err_no) || !wait_death_settled(death_rounds)) throw;
      reget_gstore(g);
      continue;
    }
    if (rc == err::NOT_MAJOR) {
      // A split is settling: read the record again and retry.
      if (++switch_rounds > 200) return 0;
      reget_gstore(g);
      usleep(10000);
      continue;
    }
    if (rc == kUndoNotApplied) return 0;
    if (rc >= 0) return 1;
    if (next_cmp < 0) return 1;
    g = next;
  }
  return 1;
}

}  // namespace

int undo_btidx_insert(UndoItem* item) {
  return walk_tablets(item, false, [](const LetCopy& at, const BtLRow* e, const uint8_t* types, uint8_t n, int) {
    int rc = at.s ? btlet_delete(at.s, e, types, n) : rfc_btlet_delete(at.node, at.store, e, types, n);
    return rc == err::NOT_FOUND ? -1 : rc;
  });
}

int undo_btidx_del(UndoItem* item) {
  if (reinterpret_cast<UBtIdxEntry*>(item)->flags & 1) {
    // The mark is cleared where it is; none found: it was never made (or
    // was cleared by an earlier pass of this rollback).
    // Only tablets of this node mark entries gone.
    return walk_tablets(item, false, [](const LetCopy& at, const BtLRow* e, const uint8_t* types, uint8_t n, int) {
      if (!at.s) return -1;
      int rc = btlet_set_pos(at.s, e, lrow_pos(row_bytes(e)) & ~BT_GONE, types, n);
      return rc == err::NOT_FOUND ? -1 : rc;
    });
  }
  return walk_tablets(item, false, [](const LetCopy& at, const BtLRow* e, const uint8_t* types, uint8_t n,
                                      int next_cmp) {
    // Back into the last tablet whose low key is at most the key, unless a
    // repeated rollback finds it there already.
    if (next_cmp >= 0) return -1;
    if (!at.s) {
      int rc = rfc_btlet_insert(at.node, at.store, e, types, n, false, nullptr);
      return rc == err::DISK_SPACE ? 0 : rc;
    }
    if (check_irow_exist(at.s, e, types, n)) return 0;
    int rc = btlet_insert(at.s, e, types, n);
    return rc == err::DISK_SPACE ? 0 : rc;
  });
}

namespace {

// The bitmap calls rewrite the entry they are given (position to base), so
// each call gets a fresh copy.
std::vector<uint8_t> bmp_entry_copy(const BtLRow* e) {
  const uint8_t* b = row_bytes(e);
  return std::vector<uint8_t>(b, b + row_len(b, BMP_LEAF_FORM));
}

}  // namespace

int undo_bmpidx_insert(UndoItem* item) {
  return walk_tablets(item, true, [](const LetCopy& at, const BtLRow* e, const uint8_t* types, uint8_t n, int) {
    // Rows of one key may have entries of the same run in two tablets of
    // the chain (equal keys route left, a split moves them right): the bit
    // is cleared in each, which leaves every other row's bit as it was.
    std::vector<uint8_t> copy = bmp_entry_copy(e);
    auto* w = reinterpret_cast<BmpLRow*>(copy.data());
    int rc = at.s ? bmplet_delete(at.s, w, types, n) : rfc_bmplet_delete(at.node, at.store, w, types, n);
    return rc == err::NOT_MAJOR ? rc : -1;
  });
}

int undo_bmpidx_del(UndoItem* item) {
  // The bit goes back into the entry it was cleared in: a deletion keeps
  // its entry, which a split copies along, so it needs no room. Equal keys
  // order their runs by position, so a tablet whose low key equals the key
  // may begin above the entry: an entry that is nowhere (nothing was
  // cleared) goes where an insert of the key routes, the tablet before it.
  bool set = false;
  int r = walk_tablets(item, true, [&set](const LetCopy& at, const BtLRow* e, const uint8_t* types, uint8_t n, int) {
    // A tablet elsewhere takes the bit back by an insert, below.
    if (!at.s) return -1;
    std::vector<uint8_t> copy = bmp_entry_copy(e);
    int rc = bmplet_set_bit(at.s, reinterpret_cast<BmpLRow*>(copy.data()), types, n);
    if (rc == err::NOT_MAJOR) return rc;
    set = rc == 0;
    return set ? 0 : -1;
  });
  if (!r || set) return r;
  return walk_tablets(item, true, [](const LetCopy& at, const BtLRow* e, const uint8_t* types, uint8_t n,
                                     int next_cmp) {
    if (next_cmp > 0) return -1;
    std::vector<uint8_t> copy = bmp_entry_copy(e);
    auto* w = reinterpret_cast<BmpLRow*>(copy.data());
    int rc = at.s ? bmplet_insert(at.s, w, types, n, true) : rfc_bmplet_insert(at.node, at.store, w, types, n);
    return rc == err::DISK_SPACE ? kUndoNotApplied : rc;
  });
}

void init_btidx_undo() {
  set_undo_applier(UT_BTIDX_INSERT, undo_btidx_insert);
  set_undo_applier(UT_BTIDX_DEL, undo_btidx_del);
  set_undo_applier(UT_BMPIDX_INSERT, undo_bmpidx_insert);
  set_undo_applier(UT_BMPIDX_DEL, undo_bmpidx_del);
  set_undo_applier(UT_FTIDX_INSERT, undo_ftidx_insert);
  set_undo_applier(UT_FTIDX_DEL, undo_ftidx_del);
  set_undo_applier(UT_RTIDX_INSERT, undo_rtidx_insert);
}
