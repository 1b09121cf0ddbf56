// R-tree index level: the tablet choice of inserts, removals and searches,
// entry upkeep with undo items and commit-time removal, the build and the
// position search.
#include "storage/rt_index.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/btree_undo.h"
#include "storage/column_desc.h"
#include "storage/ft_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/pos_list.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/rtlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// ---- The rectangle of a row's value.

// Unreadable bytes: an entry every search finds, so that the row's own
// predicate decides (and reports the value) as a full read would.
Rect everywhere() {
  double nan[4] = {NAN, NAN, NAN, NAN};
  return rect_of_mbr(nan);
}

Rect rect_of_bytes(int32_t type_id, const uint8_t* p, uint32_t len) {
  double m[4];
  if (type_id == TYPE_POINT && len == 16) {
    memcpy(m, p, 16);
    m[2] = m[0];
    m[3] = m[1];
  } else if (type_id != TYPE_POINT && len >= 32) {
    memcpy(m, p, 32);
  } else {
    return everywhere();
  }
  return rect_of_mbr(m);
}

struct ValueRect {
  bool present = false;
  Rect r{};
};

ValueRect rect_of_lob(int32_t type_id, const uint8_t* stored, uint32_t n) {
  ValueRect out;
  QVVar hold{};
  const char* p = nullptr;
  int len = 0;
  try {
    out.present = lob_text(stored, n, hold, p, len);
    if (out.present) out.r = rect_of_bytes(type_id, reinterpret_cast<const uint8_t*>(p), static_cast<uint32_t>(len));
  } catch (...) {
    var_release(&hold);
    throw;
  }
  var_release(&hold);
  return out;
}

// The indexed column as the rectangles of its values need it, copied so
// that a commit-time removal needs no descriptor.
struct ColInfo {
  int col = -1;
  int32_t type_id = 0;
  bool is_lob = false;
};

ColInfo col_info(const Index* x) {
  ColInfo ci;
  int c = x->keys[0].field_no;
  const Table* t = x->table;
  if (!t || c < 0 || c >= t->field_num) return ci;
  const Field& f = t->fields[c];
  ci.col = c;
  ci.type_id = f.type ? f.type->type_id : x->keys[0].type_id;
  ci.is_lob = f.is_lob != 0;
  return ci;
}

ValueRect value_rect(const ColInfo& ci, const Record* rec, const Row* row) {
  int c = ci.col;
  int32_t type_id = ci.type_id;
  ValueRect out;
  if (c < 0) return out;
  if (rec) {
    if (c >= rec->count) return out;
    const QVVar* v = var_deref(&rec->cells[c]);
    if (!var_present(v)) return out;
    if (ci.is_lob) {
      const Blob* h = lob_of(v);
      if (!h) return out;
      return rect_of_lob(type_id, reinterpret_cast<const uint8_t*>(h),
                         lob_kind(h) == LOB_INLINE ? 8 + h->len : sizeof(Blob));
    }
    out.present = true;
    out.r = rect_of_bytes(type_id, static_cast<const uint8_t*>(var_bytes(v)), var_len(v));
    return out;
  }
  SRow* r = const_cast<SRow*>(row_srow(row));
  if (c >= srow_col_num(r) || srow_is_null(r, c)) return out;
  int len = 0;
  const uint8_t* b = srow_col(r, c, len);
  if (ci.is_lob) return rect_of_lob(type_id, b, static_cast<uint32_t>(len));
  out.present = true;
  out.r = rect_of_bytes(type_id, b, static_cast<uint32_t>(len));
  return out;
}


// ---- Tablets.

constexpr int MAX_RETRIES = 100;

int slot_count(const Index* x) {
  int subs = x->subparti_num > 0 ? x->subparti_num : 1;
  return x->parti_type ? x->parti_num * subs : 1;
}

[[noreturn]] void unusable(const Index* x) { qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : ""); }

BtletList* slot_list(Index* x, int slot) {
  if (!x->btlets || slot < 0 || slot >= slot_count(x)) unusable(x);
  return &x->btlets[slot];
}

Rtlet* rt_item(const BtletList* l, int i) { return reinterpret_cast<Rtlet*>(l->items[i]); }

struct ListLock {
  ListLock(BtletList* l, bool write) : l_(l) {
    if (write) pthread_rwlock_wrlock(&l_->lock);
    else pthread_rwlock_rdlock(&l_->lock);
  }
  ~ListLock() { pthread_rwlock_unlock(&l_->lock); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  BtletList* l_;
};

struct Route {
  uint32_t gsto;
  int index;
};

// The tablet whose covering rectangle grows least by r (the first of
// equals).
Route route_insert(Index* x, int slot, const Rect& r) {
  BtletList* l = slot_list(x, slot);
  ListLock g(l, false);
  if (l->count == 0) unusable(x);
  int best = 0;
  double least = 0;
  for (int i = 0; i < l->count; i++) {
    const Rect& c = rt_item(l, i)->cover;
    double grow = c.x1 > c.x2 ? rect_area(r) : rect_area(rect_cover(c, r)) - rect_area(c);
    if (i == 0 || grow < least) least = grow, best = i;
  }
  return Route{rt_item(l, best)->gsto_no, best};
}

// The tablets of the slot whose rectangle holds r (those that may hold its
// entry).
std::vector<uint32_t> holders(Index* x, int slot, const Rect& r) {
  BtletList* l = slot_list(x, slot);
  ListLock g(l, false);
  std::vector<uint32_t> out;
  for (int i = 0; i < l->count; i++)
    if (rect_holds(rt_item(l, i)->cover, r)) out.push_back(rt_item(l, i)->gsto_no);
  return out;
}

// The tablets of the slot whose rectangle meets one of the search rectangles.
std::vector<uint32_t> pick_rtlets(Index* x, int slot, const Rect* rects, int n) {
  BtletList* l = slot_list(x, slot);
  ListLock g(l, false);
  std::vector<uint32_t> out;
  for (int i = 0; i < l->count; i++) {
    const Rect& c = rt_item(l, i)->cover;
    if (c.x1 > c.x2) continue;
    for (int k = 0; k < n; k++)
      if (rect_passes(c, rects[k])) {
        out.push_back(rt_item(l, i)->gsto_no);
        break;
      }
  }
  return out;
}

// The cached rectangle of the tablet grows to hold r.
void widen_cover(Index* x, int slot, uint32_t gsto, const Rect& r) {
  BtletList* l = slot_list(x, slot);
  ListLock g(l, true);
  for (int i = 0; i < l->count; i++)
    if (rt_item(l, i)->gsto_no == gsto) rt_item(l, i)->cover = rect_cover(rt_item(l, i)->cover, r);
}

// The local major copy of a global store; null when it is on no node here.
Store* major_store(uint32_t gsto, bool refresh) {
  if (refresh) reget_gstore(gsto);
  return major_local_store(gsto);
}

// ---- Upkeep.

void write_rt_undo(int op, uint32_t gsto, const Rect& r, uint64_t pos) {
  URtIdxEntry u{};
  u.u.type = static_cast<int16_t>(UT_RTIDX_INSERT);
  u.gsto = gsto;
  u.op = op;
  u.pos = static_cast<int64_t>(pos);
  u.rect[0] = r.x1, u.rect[1] = r.y1, u.rect[2] = r.x2, u.rect[3] = r.y2;
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  MutexGuard g(trans_op_mutex(ctl));
  write_heap_undo(ctl, &u, sizeof u);
}

bool has_entry(Index* x, int slot, const RtLRow& e) {
  for (uint32_t g : holders(x, slot, e.r))
    if (rtlet_has(major_store(g, false), &e)) return true;
  return false;
}

// Divides the full tablet gsto (split count gen when routed) on the serving
// master of its group.
void split_full(Index* x, int slot, uint32_t gsto, uint32_t gen) {
  if (x->temp_type) return split_tmp_tablet(x, slot, gsto, TabletFamily::rtree);
  request_split(LetFamily::rtree, static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id),
                static_cast<uint32_t>(x->index_id), slot, slot_list(x, slot)->head, gsto, gen,
                x->copy_num > 0 ? x->copy_num : 1, 0, nullptr);
}

// Divisions one insert may cause before it gives up (47).
constexpr int MAX_SPLITS = 4;

// fresh: a build into new tablets, which meets every row once and needs no
// undo item (the tablets go with a failed statement). kept: the row may
// hold the entry still (an update).
void add_entry(Index* x, int slot, const Rect& r, uint64_t pos, bool fresh, bool kept) {
  RtLRow e{r, pos};
  // Still there: the row left this rectangle earlier in the transaction
  // and the removal waits for the commit, which keeps it now.
  if (!fresh && kept && has_entry(x, slot, e)) return;
  bool refresh = false;
  int splits = 0, retries = 0;
  uint32_t undone = 0;  // the tablet the last undo item names
  // Each round divides a tablet (at most MAX_SPLITS) or retries on a new
  // major copy (at most MAX_RETRIES): the loop ends.
  for (;;) {
    Route to = route_insert(x, slot, r);
    if (refresh) reget_gstore(to.gsto);
    uint16_t at_node;
    uint32_t at_store, at_gen;
    get_major_info(to.gsto, at_node, at_store, at_gen);
    // The major copy of another node takes the entry there; its full
    // tablet is split on the group master.
    Store* s = at_node == my_node_id() ? major_store(to.gsto, false) : nullptr;
    if (!fresh && !x->temp_type && to.gsto != undone) {
      write_rt_undo(0, to.gsto, r, pos);
      undone = to.gsto;
    }
    int rc = s ? rtlet_insert(s, &e) : rfc_rtlet_insert(at_node, at_store, &e);
    if (rc == 0) {
      widen_cover(x, slot, to.gsto, r);
      return;
    }
    if (rc == err::DISK_SPACE) {
      if (++splits > MAX_SPLITS) qv_raise(ERR_ERROR, err::DISK_SPACE);
      uint16_t node;
      uint32_t store, gen;
      get_major_info(to.gsto, node, store, gen);
      // A division that ran meanwhile made the room already.
      if (node == at_node && store == at_store) split_full(x, slot, to.gsto, gen);
      refresh = true;
      continue;
    }
    if (rc == err::NOT_MAJOR && ++retries <= MAX_RETRIES) {
      refresh = true;
      continue;
    }
    qv_raise(ERR_ERROR, rc);
  }
}

// A new row's position holds no entry: a deleted row's slot is reused only
// once the deletion committed, and its entry went at that commit.
void insert_row(Index* x, const Record* rec, const Row* row, uint64_t pos, bool fresh = false, bool kept = false) {
  ValueRect v = value_rect(col_info(x), rec, row);
  if (v.present) add_entry(x, btidx_slot(x, rec, row), v.r, pos, fresh, kept);
}

// The removal, before the commit is logged: its undo item puts the entry
// back when a crash comes first. An entry no tablet holds is accepted.
void remove_entry(Index* x, int slot, const Rect& r, uint64_t pos) {
  RtLRow e{r, pos};
  for (int round = 0;; round++) {
    bool again = false;
    for (uint32_t g : holders(x, slot, r)) {
      Store* s = major_store(g, round > 0);
      if (!rtlet_has(s, &e)) continue;
      if (!x->temp_type) write_rt_undo(1, g, r, pos);
      int rc = rtlet_delete(s, &e);
      if (rc == 0 || rc == err::NOT_FOUND) return;
      if (rc == err::NOT_MAJOR) {
        again = true;
        break;
      }
      qv_raise(ERR_ERROR, rc);
    }
    if (!again) return;
    if (round >= MAX_RETRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
  }
}

// An entry waiting for the commit, in the transaction's memory.
struct RtDelayDel {
  Index* x;
  int slot;
  uint64_t pos;
  Rect r;
};

// The rectangle of the row at pos as the committing transaction sees it.
ValueRect rect_now(const ColInfo& ci, uint64_t pos) {
  QVVar cell{};
  ValueRect out;
  try {
    // Read where the rows live: here, or on the node of the major copy.
    copy_heap_major_row(static_cast<uint32_t>(pos >> 32), static_cast<BlkNo>((pos >> 16) & 0xFFFF),
                        static_cast<SlotNo>(pos & 0xFFFF), &cell, true);
    if (var_present(&cell)) out = value_rect(ci, nullptr, static_cast<const Row*>(var_bytes(&cell)));
  } catch (...) {
    var_release(&cell);
    throw;
  }
  var_release(&cell);
  return out;
}

// At the commit: a row holding the same rectangle again keeps its entry.
void delay_del_rtidx(void* data, bool) {
  auto* d = static_cast<RtDelayDel*>(data);
  if (!d || !d->x) return;
  ValueRect now = rect_now(col_info(d->x), d->pos);
  if (now.present && memcmp(&now.r, &d->r, sizeof d->r) == 0) return;
  remove_entry(d->x, d->slot, d->r, d->pos);
}

void delete_row(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  ValueRect v = value_rect(col_info(x), rec, row);
  if (!v.present) return;
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  RtDelayDel* d;
  {
    MutexGuard g(trans_op_mutex(ctl));
    d = static_cast<RtDelayDel*>(mc_alloc0(trans_mem(ctl), sizeof(RtDelayDel)));
  }
  d->x = x;
  d->slot = btidx_slot(x, rec, row);
  d->pos = pos;
  d->r = v.r;
  cmd_idx_delay(delay_del_rtidx, d);
}

}  // namespace

void insert_rtidx(Index* x, const Record* rec, uint64_t pos) { insert_row(x, rec, nullptr, pos); }
void insert_rtidx(Index* x, const Row* row, uint64_t pos) { insert_row(x, nullptr, row, pos); }
void delete_rtidx(Index* x, const Record* rec, uint64_t pos) { delete_row(x, rec, nullptr, pos); }
void delete_rtidx(Index* x, const Row* row, uint64_t pos) { delete_row(x, nullptr, row, pos); }

void update_rtidx(Index* x, const Record* old, const Record* now, uint64_t pos) {
  ColInfo ci = col_info(x);
  ValueRect a = value_rect(ci, old, nullptr), b = value_rect(ci, now, nullptr);
  if (a.present && b.present && memcmp(&a.r, &b.r, sizeof a.r) == 0 &&
      btidx_slot(x, old, nullptr) == btidx_slot(x, now, nullptr))
    return;
  delete_row(x, old, nullptr, pos);
  insert_row(x, now, nullptr, pos, false, true);
}

int open_rtidx_parti(Index* x, int slot, uint32_t head) { return open_rtlet_list(x, slot, head); }

namespace {

// Whether every slot's tablets hold no entry: a new index.
bool rtidx_empty(Index* x) {
  for (int slot = 0; slot < slot_count(x); slot++) {
    BtletList* l = slot_list(x, slot);
    ListLock g(l, false);
    for (int i = 0; i < l->count; i++)
      if (rt_item(l, i)->cover.x1 <= rt_item(l, i)->cover.x2) return false;
  }
  return true;
}

}  // namespace

int64_t g_rtidx_build_max = int64_t{8} << 20;

namespace {

// The sort key of a rectangle on one axis: its middle (0 for a value
// without one, so that the order stays strict).
double mid(double a, double b) {
  double m = a / 2 + b / 2;
  return std::isnan(m) ? 0 : m;
}

// Sort-tile-recursive order: v[0, n) becomes runs of sizes[0] entries,
// each a tile of the plane (vertical slices cut by y), each run ordered
// likewise by the next sizes.
void tile_order(RtLRow* v, size_t n, const size_t* sizes, int levels) {
  if (levels == 0 || n <= 1) return;
  size_t per = sizes[0];
  if (n <= per) return tile_order(v, n, sizes + 1, levels - 1);
  size_t tiles = (n + per - 1) / per;
  auto slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(tiles))));
  size_t slice_n = (tiles + slices - 1) / slices * per;
  std::sort(v, v + n, [](const RtLRow& a, const RtLRow& b) { return mid(a.r.x1, a.r.x2) < mid(b.r.x1, b.r.x2); });
  for (size_t at = 0; at < n; at += slice_n)
    std::sort(v + at, v + std::min(n, at + slice_n),
              [](const RtLRow& a, const RtLRow& b) { return mid(a.r.y1, a.r.y2) < mid(b.r.y1, b.r.y2); });
  for (size_t at = 0; at < n; at += per) tile_order(v + at, std::min(per, n - at), sizes + 1, levels - 1);
}

// Writes the slot's entries into its one empty tablet and tablets appended
// after it, half a chunk of leaves each, in tile order.
void load_slot(Index* x, int slot, std::vector<RtLRow>& v) {
  if (v.empty()) return;
  uint32_t g, head;
  {
    BtletList* l = slot_list(x, slot);
    ListLock lk(l, false);
    if (l->count != 1) unusable(x);
    g = rt_item(l, 0)->gsto_no;
    head = l->head ? l->head : g;
  }
  size_t fill = static_cast<size_t>(rtlet_leaf_capacity()) * 9 / 10, inner = static_cast<size_t>(rtlet_inner_capacity());
  size_t leaves = static_cast<size_t>(std::max(1, blks_per_chunk() / 2));
  if (leaves >= inner) leaves -= leaves % inner;
  size_t sizes[3] = {leaves * fill, inner * fill, fill};
  tile_order(v.data(), v.size(), sizes, 3);
  for (size_t at = 0; at < v.size(); at += sizes[0]) {
    if (at > 0) {
      uint32_t next = append_gstore(head, g, nullptr);
      if (!next || next == g) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      g = next;
    }
    Store* s = major_store(g, at > 0);
    if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    RtLoad L;
    rtlet_load_begin(L, s, static_cast<int>(fill));
    try {
      for (size_t i = at, end = std::min(v.size(), at + sizes[0]); i < end; i++)
        if (!rtlet_load_row(L, v[i])) qv_raise(ERR_ERROR, err::DISK_SPACE);
      rtlet_load_end(L);
    } catch (...) {
      rtlet_load_abort(L);
      throw;
    }
    Rtlet* d = get_rtlet_info(my_node_id(), store_number(s));
    try {
      if (at > 0) {
        append_new_rtlet(x, slot, d);
        rnt_append_rtlet(static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id),
                         static_cast<uint32_t>(x->index_id), slot, d);
      } else {
        widen_cover(x, slot, g, d->cover);
      }
    } catch (...) {
      mc_free(d);
      throw;
    }
    mc_free(d);
  }
}

}  // namespace

void build_rtree_index(Index* x) {
  QV_ASSERT(x->table);
  x->valid = false;
  bool fresh = rtidx_empty(x);
  if (!fresh || x->temp_type) {
    visit_table_rows(x->table, -1, [&](const Row* row, uint64_t pos) { insert_row(x, nullptr, row, pos, fresh); });
    x->valid = true;
    return;
  }
  // A new index: the entries are gathered and written sorted; past the
  // batch limit the rest go in one by one.
  ColInfo ci = col_info(x);
  std::vector<std::vector<RtLRow>> by_slot(static_cast<size_t>(slot_count(x)));
  int64_t gathered = 0;
  bool loaded = false;
  auto load_all = [&] {
    for (size_t slot = 0; slot < by_slot.size(); slot++) {
      load_slot(x, static_cast<int>(slot), by_slot[slot]);
      std::vector<RtLRow>().swap(by_slot[slot]);
    }
    loaded = true;
  };
  visit_table_rows(x->table, -1, [&](const Row* row, uint64_t pos) {
    ValueRect v = value_rect(ci, nullptr, row);
    if (!v.present) return;
    int slot = btidx_slot(x, nullptr, row);
    if (loaded) return add_entry(x, slot, v.r, pos, true, false);
    by_slot[static_cast<size_t>(slot)].push_back(RtLRow{v.r, pos});
    if (++gathered >= g_rtidx_build_max) load_all();
  });
  if (!loaded) load_all();
  x->valid = true;
}

XVector1K<long long> rtidx_find(Index* x, const Rect* rects, int n, bool sorted) {
  XVector1K<long long> out;
  if (!x->btlets) unusable(x);
  if (n <= 0) return out;
  for (int slot = 0; slot < slot_count(x); slot++)
    for (uint32_t g : pick_rtlets(x, slot, rects, n)) {
      uint16_t node;
      uint32_t store, split;
      get_major_info(g, node, store, split);
      if (node != my_node_id()) rpc_get_rt_rowposs(node, store, n, rects, out);
      else rtlet_get_rowposs(major_store(g, false), n, rects, out);
    }
  if (!sorted) return out;
  sort_rowpos_tab(out);
  distinct_rowpos_tab(out);
  return out;
}

bool rtidx_check(Index* x, int64_t* n) {
  if (!x->btlets) unusable(x);
  int64_t sum = 0;
  bool ok = true;
  for (int slot = 0; slot < slot_count(x); slot++) {
    std::vector<uint32_t> all;
    {
      BtletList* l = slot_list(x, slot);
      ListLock g(l, false);
      for (int i = 0; i < l->count; i++) all.push_back(rt_item(l, i)->gsto_no);
    }
    for (uint32_t g : all) {
      int64_t k = 0;
      ok = rtlet_check(major_store(g, false), &k) && ok;
      sum += k;
    }
  }
  if (n) *n = sum;
  return ok;
}

int undo_rtidx_insert(UndoItem* item) {
  auto* u = reinterpret_cast<URtIdxEntry*>(item);
  RtLRow e{Rect{u->rect[0], u->rect[1], u->rect[2], u->rect[3]}, static_cast<uint64_t>(u->pos)};
  // A division moves entries from the tablet named to one linked after
  // it: the chain is followed from there (a bounded walk).
  uint32_t g = u->gsto;
  bool put = false;  // a removal's entry: the tablet named takes it back
  int death_rounds = 0;
  for (int round = 0, step = 0; g && round < 200 && step < 100000;) {
    uint16_t node;
    uint32_t store, split;
    try {
      get_major_info(g, node, store, split);
    } catch (const QVEx& ex) {
      // No live major copy yet: its node is dying and the switch is to come.
      if (ex.err_no != err::STORE_SWITCHING || !wait_death_settled(death_rounds)) throw;
      reget_gstore(g);
      continue;
    }
    if (node != my_node_id()) {
      // A dying node's tablet is tried again once its replica is major.
      if ((node == 0 || !node_alive(node)) && wait_death_settled(death_rounds)) {
        reget_gstore(g);
        continue;
      }
      // No call removes an entry on another node: not applied.
      return 0;
    }
    Store* s = get_store(store);
    if (!s) return 1;  // the tablet is gone (the index was dropped)
    int rc;
    if (u->op == 0 || !put) {
      rc = u->op == 0 ? rtlet_delete(s, &e) : (rtlet_has(s, &e) ? 0 : err::NOT_FOUND);
      if (rc == 0) return 1;
      if (rc == err::NOT_FOUND) {
        g = get_next_gstore(g, nullptr);
        step++;
        if (!g && u->op == 1) {
          // Nowhere (a repeated rollback finds it): back into the tablet named.
          put = true;
          g = u->gsto;
        }
        continue;
      }
    } else {
      rc = rtlet_insert(s, &e);
      if (rc == 0) {
        Rtlet d{u->gsto, 0, e.r};
        widen_open_rtlet(&d);
        return 1;
      }
    }
    if (rc != err::NOT_MAJOR) return 0;
    round++;
    reget_gstore(g);
  }
  return u->op == 0 ? 1 : 0;
}
