// Index scans: UIdxScan fetches the rows of one range of a sorted list of
// local row positions, deciding each row as USeqScan does; BtIdxScan
// evaluates its key bounds, collects the positions of the matching entries
// of a B-tree index from every partition's tablets, maps them to the copies
// to read and feeds them to its UIdxScan range by range. Tablets of other
// nodes answer their positions over a pipe, and a range of rows on another
// node is fetched there and streamed back. Index joins and links begin it with search keys instead of its
// bounds. Cancellation: intr_code 101 stops the scan with error 1 at level 4
// at every next, after each tablet of the collection and every 64 keys.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/cata_idxpar.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_scan_ops.h"
#include "parser/ddl_nodes.h"
#include "parser/parse.h"
#include "exec/eval_value.h"
#include "exec/idx_batch.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/bitmap.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/ft_index.h"
#include "storage/rt_index.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/lock_mode.h"
#include "storage/pos_list.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "trans/glock.h"
#include "types/geometry.h"
#include "types/str_func.h"

using namespace store_scan;

namespace {

struct UIdxWksp : USeqWksp {
  XVector1K<LPos>* list;  // the owner's
  int32_t first;
  int32_t last;
  int32_t cur;
};

UIdxWksp* iws(const Scan* s, char* ws) { return static_cast<UIdxWksp*>(s->region(ws)); }

// Rows fetched by position lie in blocks scattered over the cache, each
// reached through a chain of dependent memory reads (descriptor, header,
// slot, row). The positions are known ahead, so the images of the rows
// kFar entries on are asked for (header and slot) and those of kNear on
// (the row itself) while the current one is read.
constexpr int kFar = 8, kNear = 4;

void hint_ahead(UIdxWksp* w) {
  XVector1K<LPos>& l = *w->list;
  for (int k : {kFar, kNear}) {
    int i = w->cur + k;
    if (i > w->last) continue;
    LPos p = l[i];
    if (p.store != w->store_no) continue;
    auto blk = static_cast<BlkNo>(lpos_blk(p));
    auto slot = static_cast<SlotNo>(lpos_row(p));
    if (blk == w->blk && w->buf) {
      // The current block is latched: its slot can be read directly.
      if (k == kNear && slot < blk_count(w->buf->block)) {
        uint32_t e = blk_slot(w->buf->block, slot);
        if (slot_off(e) < g_blk_size) __builtin_prefetch(blk_bytes(w->buf->block) + slot_off(e));
      }
      continue;
    }
    prefetch_store_blk(w->store, blk, slot, k == kNear);
  }
}

// Rewrites the entries up to last that name the old copy to the new one.
void move_entries(XVector1K<LPos>& list, int last, uint16_t old_node, uint32_t old_store, uint16_t node,
                  uint32_t store) {
  for (int i = 0; i <= last; i++) {
    LPos& p = list[i];
    if (lpos_node(p) == old_node && p.store == old_store) p = make_lpos(store, node, lpos_blk(p), lpos_row(p));
  }
}

}  // namespace

// ---- UIdxScan

UIdxScan::UIdxScan(Eval** t, int n, Eval* f, bool lock, bool keep)
    : USeqScan(ST_UIDX_SCAN, sizeof(UIdxWksp), t, n, f, lock, keep) {
  report_migration = true;
}

void UIdxScan::init(char* ws) {
  UIdxWksp* w = iws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(UIdxWksp));
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
}

void UIdxScan::set_range(char* ws, XVector1K<LPos>* list, int first, int last) const {
  UIdxWksp* w = iws(this, ws);
  w->list = list;
  w->first = first;
  w->last = last;
  if (list && first >= 0 && first < list->count) {
    w->node = static_cast<uint16_t>(lpos_node((*list)[first]));
    w->store_no = (*list)[first].store;
  }
}

int UIdxScan::range_last(char* ws) const { return iws(this, ws)->last; }

namespace {

// The range lies on another node: that node fetches the rows and streams
// them; a refusal reads as the local one (no rows, the error number and the
// refused global store in the region).
bool begin_remote(UIdxScan* s, UIdxWksp* w, char* ws) {
  if (!g_uscan_ops.uidx_scan) uscan_unset();
  stop_remote(w);
  release_latch(w);
  w->end = 0;
  w->err_no = 0;
  w->row_num = 0;
  w->store = nullptr;
  int32_t refused = 0;
  uint32_t gsto = 0;
  w->pipe = g_uscan_ops.uidx_scan(ws, w->node, w->store_no, s->col_num, s->targets, *w->list, w->first, w->last,
                                  s->filter, s->lock_rows != 0, s->keep_latch != 0, s->read_current != 0, refused,
                                  gsto);
  if (!w->pipe) {
    w->end = 1;
    w->err_no = refused;
    w->refused_gsto = gsto;
    return false;
  }
  return true;
}

}  // namespace

bool UIdxScan::begin(char* ws) {
  UIdxWksp* w = iws(this, ws);
  w->end = 0;
  w->err_no = 0;
  if (!w->list || w->list->count == 0 || w->last < w->first) {
    w->end = 1;
    return false;
  }
  for (int tries = 0;;) {
    if (w->node != my_node_id() ? begin_remote(this, w, ws) : USeqScan::begin(ws)) break;
    if (w->err_no != err::STORE_MOVED || report_migration) return false;
    // The store stopped being the major copy: wait for the move and read
    // the new one.
    uint32_t gsto = w->store ? store_gsto_no(w->store) : w->refused_gsto;
    w->store = nullptr;
    if (++tries > STORE_RETRY_MAX) qv_raise(ERR_ERROR, err::STORE_MOVED);
    w->err_no = 0;
    store_retry_sleep_us(STORE_RETRY_US);
    reget_gstore(gsto);
    uint16_t node;
    uint32_t store, split;
    get_major_info(gsto, node, store, split);
    if (node != w->node || store != w->store_no) {
      move_entries(*w->list, w->last, w->node, w->store_no, node, store);
      w->node = node;
      w->store_no = store;
    }
  }
  w->cur = w->first - 1;
  return true;
}

bool UIdxScan::next(char* ws) {
  UIdxWksp* w = iws(this, ws);
  if (w->end) return false;
  if (w->pipe) return next_remote(this, w);
  if (!w->store) return false;
  Thd* thd = curr_thd();
  auto finish = [&] {
    release_latch(w);
    clear_out(this, w);
    w->row = nullptr;
    w->cur = w->last + 1;
    return false;
  };
  if (w->cur > w->last) return finish();
  for (;;) {
    if (thd->intr_code == INTR_KILL) poll_cancel(this, ws);
    if (++w->cur > w->last) return finish();
    hint_ahead(w);
    LPos p = (*w->list)[w->cur];
    if (p.store != w->store_no) {
      release_latch(w);
      w->store = get_store(p.store);
      if (!w->store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      w->store_no = p.store;
      w->blk = -1;
    }
    auto blk = static_cast<BlkNo>(lpos_blk(p));
    // A block past the store's last one holds no row (a position from a
    // user may name one).
    if (blk > store_hot_blk(w->store)) continue;
    if (blk != w->blk || !w->buf) {
      if (blk != w->blk) release_latch(w);
      w->blk = blk;
      latch(w);
    }
    w->slot = static_cast<SlotNo>(lpos_row(p));
    if (blk_kind(w->buf->block) != HEAP_BLK_KIND) continue;
    if (take_row(this, w, ws, thd)) return true;
  }
}

// ---- BtIdxScan

namespace {

constexpr intptr_t kMinusInf = -1, kPlusInf = 1;

struct BtIdxWksp : TabScanWksp {
  Index* index;
  int32_t key_sets;
  Key** lows;
  Key** highs;
  XVector1K<LPos> list;
  uint8_t keys_begun;  // begun with keys for the plan above (set_begun_with_keys)
};

BtIdxWksp* bws(const Scan* s, char* ws) { return static_cast<BtIdxWksp*>(s->region(ws)); }

intptr_t marker_of(const Eval* e) { return reinterpret_cast<intptr_t>(e); }
bool is_marker(const Eval* e) { return marker_of(e) == kMinusInf || marker_of(e) == kPlusInf; }

// The run key of one key set: markers copied, bounds computed.
Key* eval_key(const Index* x, const IKey& k, char* ws) {
  int n = k.count < x->field_num ? k.count : x->field_num;
  if (n < 0) n = 0;
  auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n)));
  key->count = n;
  for (int i = 0; i < n; i++) {
    KeyItem& it = key->items[i];
    Eval* e = k.vals[i];
    if (is_marker(e)) {
      it.type_id = x->keys[i].type_id;
      it.bound = static_cast<int32_t>(marker_of(e));
      continue;
    }
    it.type_id = e->type ? static_cast<int32_t>(e->type) : x->keys[i].type_id;
    compute_expr(e, &it.val, ws);
  }
  return key;
}

void free_key(Key* k) {
  if (!k) return;
  for (int i = 0; i < k->count; i++) var_release(&k->items[i].val);
  mc_free(k);
}

void free_keys(BtIdxWksp* w) {
  for (int i = 0; i < w->key_sets; i++) {
    if (w->lows) free_key(w->lows[i]);
    if (w->highs) free_key(w->highs[i]);
  }
  if (w->lows) mc_free(w->lows);
  if (w->highs) mc_free(w->highs);
  w->lows = w->highs = nullptr;
  w->key_sets = 0;
}

int slot_num(const Index* x) {
  int subs = x->subparti_num > 0 ? x->subparti_num : 1;
  return x->parti_type ? x->parti_num * subs : 1;
}

// Holds the table's cluster-wide access lock (S) while positions are
// collected from a table marked for it, or from any table when `always`
// (a walk of its store lists, which a partition added meanwhile changes).
class AccessLock {
 public:
  explicit AccessLock(const Table* t, bool always = false) {
    if (!always && !t->need_access_lock) return;
    id_ = obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id));
    glock(id_, LOCK_S, -1);
    held_ = true;
  }
  ~AccessLock() {
    if (held_) gunlock(id_, LOCK_S);
  }
  AccessLock(const AccessLock&) = delete;
  AccessLock& operator=(const AccessLock&) = delete;

 private:
  uint64_t id_ = 0;
  bool held_ = false;
};

// Drops the positions of rows in offline partitions: an index keeps their
// entries, but the partitions' rows are out of reach as a full scan's are.
void drop_offline_rows(const Table* t, XVector1K<long long>& gpos) {
  if (!t || !t->PARTI_TYPE || !t->online_map || !t->slot_gstores || gpos.count == 0) return;
  int subs = t->SUBPARTI_TYPE ? (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  std::vector<uint32_t> off;
  for (int p = 0; p < t->PARTI_NUM; p++) {
    if (t->online_map[p / 8] & (1u << (p % 8))) continue;
    for (int sp = 0; sp < subs; sp++)
      for (uint32_t n = t->slot_gstores[p * subs + sp]; n; n = get_next_gstore(n, nullptr)) off.push_back(n);
  }
  if (off.empty()) return;
  std::sort(off.begin(), off.end());
  int kept = 0;
  for (int i = 0; i < gpos.count; i++)
    if (!std::binary_search(off.begin(), off.end(), unpack_row_pos(gpos[i]).store)) gpos[kept++] = gpos[i];
  gpos.count = kept;
}

}  // namespace

BtIdxScan::BtIdxScan(MemCtx*, Index* x, Eval** tg, int n, IKey* lo, IKey* hi, int sets, Eval* ifilter, Eval* f,
                     Eval* post, bool lock, bool current)
    : TabScan(ST_BTIDX_SCAN, tg, n, 0), idx_scan(tg, n, f, lock, current ? false : !lock) {
  // The embedded scan took its region first; this one follows.
  wksp_off = take_wksp(sizeof(BtIdxWksp));
  index = x;
  table = x ? x->table : nullptr;
  if (x) {
    db_id = x->db_id;
    table_id = x->table_id;
    index_id = x->index_id;
  }
  filter = f;
  post_filter = post;
  index_filter = ifilter;
  lows = lo;
  highs = hi;
  key_sets = lo && hi && sets > 0 ? sets : 0;
  internal = 1;
  lock_rows = lock;
  read_current = current;
  keep_latch = current ? 0 : !lock;
  idx_scan.read_current = current;
  idx_scan.report_migration = false;
  if (key_sets > 0 && lo[0].count > 0 && hi[0].count > 0 && marker_of(lo[0].vals[0]) == kMinusInf &&
      marker_of(hi[0].vals[0]) == kPlusInf)
    placeholder = 1;
}

void BtIdxScan::init(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(BtIdxWksp));
  // Written only when it differs: ejectors init one plan's scan at once.
  if (idx_scan.keep_latch != keep_latch) idx_scan.keep_latch = keep_latch;
  idx_scan.init(ws);
  w->out_row = idx_scan.region(ws)->out_row;
  int kind = node_tag == ST_BMPIDX_SCAN  ? IDX_BITMAP
             : node_tag == ST_FTIDX_SCAN ? IDX_FULLTEXT
             : node_tag == ST_RTIDX_SCAN ? IDX_RTREE
                                         : IDX_BTREE;
  if (node_tag != ST_TID_SCAN && (!index || !index->btlets || index->index_type != kind))
    qv_raise(ERR_ERROR, err::IDX_INVALID);
  for (int k = 0; set_indexes && k < key_sets; k++) {
    Index* x = set_indexes[k];
    if (!x || !x->btlets || x->index_type != 0) qv_raise(ERR_ERROR, err::IDX_INVALID);
  }
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  w->table = table;
  w->index = index;
}

// Positions one range of another node holds at most.
constexpr int REMOTE_RANGE_MAX = 65536;

// Starts the range beginning at list index first: it runs on while entries
// lie on the same node (with lock_rows: in the same local store).
static bool begin_range(BtIdxScan* s, char* ws, int first) {
  BtIdxWksp* w = bws(s, ws);
  XVector1K<LPos>& l = w->list;
  LPos head = l[first];
  int last = first;
  // A range of another node travels in one request: it is kept to a size
  // that node takes.
  bool remote = lpos_node(head) != my_node_id();
  while (last + 1 < l.count && lpos_node(l[last + 1]) == lpos_node(head) &&
         (!s->lock_rows || l[last + 1].store == head.store) && (!remote || last - first + 1 < REMOTE_RANGE_MAX))
    last++;
  s->idx_scan.set_range(ws, &l, first, last);
  return s->idx_scan.begin(ws);
}

// Positions of the entries of every key set (over its index, bounds
// lows[k], highs[k]) and every partition's tablets, mapped to the copies to
// read, sorted and distinct. A kill found after a tablet stops `stopping`
// (when given) and raises.
static XVector1K<LPos> rowpos_of(const BtIdxScan* s, char* ws, Table* table, Key** lows, Key** highs, int sets,
                                 BtIdxScan* stopping) {
  Thd* thd = curr_thd();
  int mode = copy_choice(table, !s->lock_rows && !s->read_current);
  XVector1K<long long> gpos;
  // The index filter reads the entries' key columns; it tests only entries
  // of the scan's own index.
  EntryFilter entry_filter{s->index_filter, ws};
  try {
    {
      AccessLock access(table);
      for (int k = 0; k < sets; k++) {
        Index* xk = s->set_index(k);
        int slots = slot_num(xk);
        for (int slot = 0; slot < slots; slot++) {
          for (const Tablet& tl : pick_btlets(xk, slot, lows[k], highs[k], mode)) {
            const EntryFilter* f = xk == s->index && s->index_filter ? &entry_filter : nullptr;
            if (tl.node != my_node_id())
              rpc_get_bt_rowposs(tl.node, tl.store, lows[k], highs[k], xk->field_num, f, gpos);
            else
              btlet_get_rowposs(get_store(tl.store), lows[k], highs[k], xk->field_num, f, gpos);
            if (thd->intr_code == INTR_KILL) {
              if (stopping) stopping->stop(ws);
              qv_raise(ERR_ABORT, err::ABORT);
            }
          }
        }
      }
    }
    drop_offline_rows(table, gpos);
    return GPos2LPos(gpos, mode, true, true);
  } catch (QVEx&) {
    gpos.clear();
    throw;
  }
}

static void collect_rowpos(BtIdxScan* s, char* ws) {
  BtIdxWksp* w = bws(s, ws);
  w->list = rowpos_of(s, ws, w->table, w->lows, w->highs, w->key_sets, s);
}

void BtIdxScan::collect(char* ws) { collect_rowpos(this, ws); }

// The run keys of every key set, computed afresh (freed by stop).
static void eval_bounds(BtIdxScan* s, char* ws) {
  BtIdxWksp* w = bws(s, ws);
  free_keys(w);
  w->list.clear();
  size_t n = static_cast<size_t>(s->key_sets ? s->key_sets : 1);
  w->lows = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*) * n));
  w->highs = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*) * n));
  w->key_sets = s->key_sets;
  for (int k = 0; k < s->key_sets; k++) {
    w->lows[k] = eval_key(s->set_index(k), s->lows[k], ws);
    w->highs[k] = eval_key(s->set_index(k), s->highs[k], ws);
  }
}

bool BtIdxScan::splits_by_rowpos() const {
  return node_tag == ST_BTIDX_SCAN && !set_indexes && !placeholder && key_sets > 0 && !lock_rows && !read_current;
}

std::vector<Tablet> BtIdxScan::rowpos_tablets(char* ws) {
  QV_ASSERT(splits_by_rowpos());
  std::vector<Tablet> out;
  if (!index || !index->btlets || index->index_type != IDX_BTREE) qv_raise(ERR_ERROR, err::IDX_INVALID);
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) return out;
  // The bounds live only for the call: the scan's region belongs to the
  // plan above, which may have begun.
  std::vector<std::unique_ptr<Key, void (*)(Key*)>> keys;
  for (int k = 0; k < key_sets; k++) {
    keys.emplace_back(eval_key(index, lows[k], ws), free_key);
    keys.emplace_back(eval_key(index, highs[k], ws), free_key);
  }
  {
    AccessLock access(table);
    int slots = slot_num(index);
    for (int k = 0; k < key_sets; k++)
      for (int slot = 0; slot < slots; slot++)
        for (const Tablet& tl : pick_btlets(index, slot, keys[2 * k].get(), keys[2 * k + 1].get(), 1))
          out.push_back(tl);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void BtIdxScan::collect_store(char* ws, uint32_t store, XVector1K<long long>& out) {
  QV_ASSERT(splits_by_rowpos());
  BtIdxWksp* w = bws(this, ws);
  if (!w->lows) eval_bounds(this, ws);
  Store* st = get_store(store);
  if (!st) return;
  EntryFilter entry_filter{index_filter, ws};
  AccessLock access(w->table);
  for (int k = 0; k < w->key_sets; k++)
    btlet_get_rowposs(st, w->lows[k], w->highs[k], index->field_num, index_filter ? &entry_filter : nullptr, out);
}

bool BtIdxScan::begin_rowpos(char* ws, XVector1K<long long>& gpos) {
  BtIdxWksp* w = bws(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->list.clear();
  drop_offline_rows(w->table, gpos);
  // The positions of a global store that is gone (dropped meanwhile) name
  // no row: the rest are read.
  sort_rowpos_tab(gpos);
  int kept = 0;
  uint32_t prev = 0;
  bool known = false;
  for (int i = 0; i < gpos.count; i++) {
    uint32_t g = unpack_row_pos(gpos[i]).store;
    if (i == 0 || g != prev) {
      GStore rec;
      known = get_gstore(g, rec);
      prev = g;
    }
    if (known) gpos[kept++] = gpos[i];
  }
  gpos.count = kept;
  if (gpos.count > 0) w->list = GPos2LPos(gpos, 1, true, true);
  if (w->list.count == 0) {
    w->end = 1;
    return false;
  }
  begin_range(this, ws, 0);
  return true;
}

XVector1K<LPos> BtIdxScan::row_positions(char* ws) {
  QV_ASSERT(node_tag == ST_BTIDX_SCAN);
  if (placeholder || key_sets <= 0) return {};
  if (!index || !index->btlets || index->index_type != IDX_BTREE) qv_raise(ERR_ERROR, err::IDX_INVALID);
  for (int k = 0; set_indexes && k < key_sets; k++)
    if (!set_indexes[k] || !set_indexes[k]->btlets || set_indexes[k]->index_type != IDX_BTREE)
      qv_raise(ERR_ERROR, err::IDX_INVALID);
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) return {};
  // The bounds live only for the call, as in rowpos_tablets.
  std::vector<std::unique_ptr<Key, void (*)(Key*)>> keys;
  std::vector<Key*> lo, hi;
  for (int k = 0; k < key_sets; k++) {
    keys.emplace_back(eval_key(set_index(k), lows[k], ws), free_key);
    lo.push_back(keys.back().get());
    keys.emplace_back(eval_key(set_index(k), highs[k], ws), free_key);
    hi.push_back(keys.back().get());
  }
  return rowpos_of(this, ws, table, lo.data(), hi.data(), key_sets, nullptr);
}

bool BtIdxScan::begin_lpos(char* ws, XVector1K<LPos>& list) {
  BtIdxWksp* w = bws(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->list.clear();
  sort_lpos_tab(list);
  distinct_lpos_tab(list);
  // Positions of a local store that is gone (dropped meanwhile) name no row.
  int kept = 0;
  for (int i = 0; i < list.count; i++)
    if (lpos_node(list[i]) != my_node_id() || get_store(list[i].store)) list[kept++] = list[i];
  list.count = kept;
  w->list = list;
  list = XVector1K<LPos>{};
  if (w->list.count == 0) {
    w->end = 1;
    return false;
  }
  begin_range(this, ws, 0);
  return true;
}

bool BtIdxScan::begin(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  if (w->keys_begun) return true;
  w->row_num = 0;
  w->end = 0;
  if (placeholder) return true;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  eval_bounds(this, ws);
  collect(ws);
  if (w->list.count == 0) {
    w->end = 1;
    return false;
  }
  // An empty first range (every slot gone) still lets next go on.
  begin_range(this, ws, 0);
  return true;
}

// ---- Supplied keys.

namespace {

// Comparison function of a key item's type, or null.
CmpFn item_cmp_fn(int32_t type_id) {
  if (type_id >= 0 && type_id < SYS_DTYPE_SLOTS && sys_dtypes[type_id]) return sys_dtypes[type_id]->compare;
  if (type_id == TYPE_REFCUR && SysTypeRefCur) return SysTypeRefCur->compare;
  return nullptr;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// Key order: minus infinity, NULL, values (their type's order; bytes when
// it has none), plus infinity, column by column; a key that is a prefix of
// the other comes first. A total order, as sorting needs.
int key_cmp(const Key* a, const Key* b) {
  int n = a->count < b->count ? a->count : b->count;
  for (int i = 0; i < n; i++) {
    const KeyItem& x = a->items[i];
    const KeyItem& y = b->items[i];
    if (x.bound || y.bound) {
      int c = sign(x.bound) - sign(y.bound);
      if (c) return c;
      continue;
    }
    const QVVar* u = var_deref(&x.val);
    const QVVar* v = var_deref(&y.val);
    bool un = !var_present(u), vn = !var_present(v);
    if (un || vn) {
      if (un != vn) return un ? -1 : 1;
      continue;
    }
    int c;
    if (CmpFn f = item_cmp_fn(x.type_id)) {
      c = f(var_bytes(u), static_cast<int>(var_len(u)), var_bytes(v), static_cast<int>(var_len(v)));
    } else {
      uint32_t lu = var_len(u), lv = var_len(v);
      c = memcmp(var_bytes(u), var_bytes(v), lu < lv ? lu : lv);
      if (!c) c = (lu > lv) - (lu < lv);
    }
    if (c) return sign(c);
  }
  return (a->count > b->count) - (a->count < b->count);
}

namespace {

// Two keys that find the same entries: equal in every column; a marker
// makes them unequal.
bool same_key(const Key* a, const Key* b) {
  if (a->count != b->count) return false;
  for (int i = 0; i < a->count; i++)
    if (a->items[i].bound || b->items[i].bound) return false;
  return key_cmp(a, b) == 0;
}

// A search key holding a NULL: no entry equals it.
bool has_null(const Key* k) {
  for (int i = 0; i < k->count; i++)
    if (!k->items[i].bound && !var_present(var_deref(&k->items[i].val))) return true;
  return false;
}

// The partition slot a key routes to (-1: none), or -2 when keys cannot be
// routed and every slot is visited with every key.
int route_slot(const Index* x, const Key* k) {
  if (!x->parti_type) return 0;
  int subs_keys = x->subparti_type ? x->subparti_key_num : 0;
  if (!x->clip_flag || x->parti_key_num <= 0 || k->count < x->parti_key_num + subs_keys) return -2;
  int p = get_parti_no(x, k);
  if (p < 0 || p >= x->parti_num) return -1;
  if (!x->subparti_type) return p;
  int subs = x->subparti_num > 0 ? x->subparti_num : 1;
  int sp = get_subparti_no1(x, k);
  if (sp < 0 || sp >= subs) return -1;
  return p * subs + sp;
}

// One search key bound to the tablet that may hold it.
struct TabletKey {
  Tablet tablet;
  KeyEx key;
};

void check_kill(BtIdxScan* s, char* ws, Thd* thd) {
  if (thd->intr_code == INTR_KILL) {
    s->stop(ws);
    qv_raise(ERR_ABORT, err::ABORT);
  }
}

}  // namespace

// Positions of the entries equal to the supplied keys, mapped to the copies
// to read, sorted and distinct.
static void collect_rowpos(BtIdxScan* s, char* ws, XVector<Key*>& keys) {
  BtIdxWksp* w = bws(s, ws);
  Index* x = w->index;
  Thd* thd = curr_thd();
  int mode = copy_choice(w->table, !s->lock_rows && !s->read_current);
  std::vector<Key*> sorted;
  sorted.reserve(static_cast<size_t>(keys.count));
  for (int i = 0; i < keys.count; i++)
    if (keys[i]) sorted.push_back(keys[i]);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Key* a, const Key* b) { return key_cmp(a, b) < 0; });
  for (size_t i = 0; i < sorted.size(); i++) keys[static_cast<int>(i)] = sorted[i];
  // Keys holding a NULL keep their place in the caller's order but find
  // nothing.
  sorted.erase(std::remove_if(sorted.begin(), sorted.end(), has_null), sorted.end());
  std::vector<TabletKey> picked;
  int seen = 0;
  auto pick = [&](int slot, Key* k) {
    if (++seen % 64 == 0) check_kill(s, ws, thd);
    for (const Tablet& t : pick_btlets(x, slot, k, mode, true)) picked.push_back({t, KeyEx{k}});
  };
  {
    AccessLock access(w->table);
    int routed = sorted.empty() ? 0 : route_slot(x, sorted[0]);
    Key* prev = nullptr;
    if (routed != -2) {
      for (Key* k : sorted) {
        if (prev && same_key(prev, k)) continue;
        prev = k;
        int slot = route_slot(x, k);
        if (slot >= 0) pick(slot, k);
      }
    } else {
      for (int slot = 0; slot < slot_num(x); slot++) {
        prev = nullptr;
        for (Key* k : sorted) {
          if (prev && same_key(prev, k)) continue;
          prev = k;
          pick(slot, k);
        }
      }
    }
  }
  // One look-up per run of keys on one local store; one request per run of
  // keys on another node.
  XVector1K<long long> gpos;
  XVector<KeyEx*> run;
  try {
    for (size_t i = 0; i < picked.size();) {
      size_t j = i;
      uint16_t node = picked[i].tablet.node;
      if (node != my_node_id()) {
        std::vector<uint32_t> stores;
        std::vector<Key*> keys;
        for (; j < picked.size() && picked[j].tablet.node == node; j++) {
          stores.push_back(picked[j].tablet.store);
          keys.push_back(picked[j].key.key);
        }
        rpc_get_bt_rowposs3(node, stores.data(), keys.data(), static_cast<int>(keys.size()), x->field_num, gpos);
        check_kill(s, ws, thd);
        i = j;
        continue;
      }
      while (j < picked.size() && picked[j].tablet.node == picked[i].tablet.node &&
             picked[j].tablet.store == picked[i].tablet.store)
        j++;
      for (size_t k = i; k < j; k++) run.add(&picked[k].key);
      btlet_get_rowposs(get_store(picked[i].tablet.store), run, x->field_num, 0, run.count, gpos);
      run.clear();
      check_kill(s, ws, thd);
      i = j;
    }
    drop_offline_rows(w->table, gpos);

    w->list = GPos2LPos(gpos, mode, true, true);
  } catch (QVEx&) {
    run.clear();
    gpos.clear();
    throw;
  }
}

bool BtIdxScan::begin(char* ws, XVector<Key*>& keys) {
  BtIdxWksp* w = bws(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->keys_begun = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  idx_scan.stop(ws);
  w->list.clear();
  collect_rowpos(this, ws, keys);
  if (w->list.count == 0) {
    w->end = 1;
    return false;
  }
  begin_range(this, ws, 0);
  return true;
}

void BtIdxScan::set_begun_with_keys(char* ws) const { bws(this, ws)->keys_begun = 1; }

bool BtIdxScan::next(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  if (w->end) return false;
  poll_cancel(this, ws);
  w->row_num++;
  for (;;) {
    while (idx_scan.next(ws)) {
      w->out_row = idx_scan.region(ws)->out_row;
      if (!post_filter || check_filter(post_filter, ws)) return true;
    }
    idx_scan.stop(ws);
    int last = idx_scan.range_last(ws);
    if (w->list.count == 0 || last + 1 >= w->list.count) return false;
    begin_range(this, ws, last + 1);
  }
}

void BtIdxScan::pause(char* ws) { idx_scan.pause(ws); }

void BtIdxScan::stop(char* ws) {
  idx_scan.stop(ws);
  BtIdxWksp* w = bws(this, ws);
  free_keys(w);
  w->list.clear();
  w->keys_begun = 0;
}

void BtIdxScan::clean(char* ws) {
  idx_scan.clean(ws);
  BtIdxWksp* w = bws(this, ws);
  w->out_row = nullptr;
  w->table = nullptr;
  w->index = nullptr;
}

// ---- BmpIdxScan

BmpIdxScan::BmpIdxScan(MemCtx* ctx, Index* x, Eval** tg, int n, void* set, Eval* f, Eval* post, bool lock)
    : BtIdxScan(ctx, x, tg, n, nullptr, nullptr, 0, nullptr, f, post, lock, false) {
  node_tag = ST_BMPIDX_SCAN;
  internal = 0;
  bmp_set = set;
}

namespace {

// Whether a computed bound is NULL (no entry compares equal or in range).
bool null_bound(const Key* k) {
  for (int i = 0; i < k->count; i++)
    if (!k->items[i].bound && !var_present(var_deref(&k->items[i].val))) return true;
  return false;
}

// The positions of one node of the set, sorted and distinct.
XVector1K<long long> bmp_positions(BtIdxScan* s, char* ws, const void* node, int mode) {
  check_stack();
  XVector1K<long long> out;
  Thd* thd = curr_thd();
  if (*static_cast<const int32_t*>(node) == BMP_RANGE) {
    auto* r = static_cast<const BmpRange*>(node);
    Index* x = r->index;
    if (!x || !x->valid || !x->btlets || x->index_type != IDX_BITMAP) qv_raise(ERR_ERROR, err::IDX_INVALID);
    Key* low = eval_key(x, *r->low, ws);
    Key* high = nullptr;
    try {
      high = eval_key(x, *r->high, ws);
      if (!null_bound(low) && !null_bound(high)) {
        for (int slot = 0; slot < slot_num(x); slot++)
          for (const Tablet& tl : pick_btlets(x, slot, low, high, mode)) {
            if (tl.node != my_node_id()) {
              rpc_get_bmp_rowposs(tl.node, tl.store, low, high, x->field_num, out);
              check_kill(s, ws, thd);
              continue;
            }
            Store* st = get_store(tl.store);
            if (!st) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
            bmplet_get_rowposs(st, low, high, x->field_num, out);
            check_kill(s, ws, thd);
          }
      }
    } catch (QVEx&) {
      free_key(low);
      free_key(high);
      out.clear();
      throw;
    }
    free_key(low);
    free_key(high);
    sort_rowpos_tab(out);
    distinct_rowpos_tab(out);
    return out;
  }
  auto* c = static_cast<const BmpRangeSet*>(node);
  XVector1K<long long> a = bmp_positions(s, ws, c->left, mode);
  // An empty left side of '&' or '-' gives nothing whatever the right one holds.
  if (a.count == 0 && c->op != '|') return a;
  XVector1K<long long> b;
  try {
    b = bmp_positions(s, ws, c->right, mode);
  } catch (QVEx&) {
    a.clear();
    throw;
  }
  switch (c->op) {
    case '|': return merge_rowpos_tab(a, b);
    case '&': return intersect_rowpos_tab(a, b);
    default: return minus_rowpos_tab(a, b);
  }
}

}  // namespace

void BmpIdxScan::collect(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  int mode = copy_choice(w->table, !lock_rows && !read_current);
  XVector1K<long long> gpos;
  {
    AccessLock access(w->table);
    if (bmp_set) gpos = bmp_positions(this, ws, bmp_set, mode);
  }
  try {
    drop_offline_rows(w->table, gpos);

    w->list = GPos2LPos(gpos, mode, true, true);
  } catch (QVEx&) {
    gpos.clear();
    throw;
  }
}

// ---- FtIdxScan

FtIdxScan::FtIdxScan(MemCtx* ctx, Index* x, Eval** tg, int n, Eval* pat, Eval* f, Eval* post, bool lock)
    : BtIdxScan(ctx, x, tg, n, nullptr, nullptr, 0, nullptr, f, post, lock, false) {
  node_tag = ST_FTIDX_SCAN;
  internal = 0;
  pattern = pat;
}

namespace {

bool is_bracket(const Node* n) {
  return n && n->tag == T_TextPattern && reinterpret_cast<const TextPattern*>(n)->op == '[';
}

// The word of a plain search word node, else null.
const char* plain_word(const Node* n) {
  if (!n || n->tag != T_TextPattern) return nullptr;
  auto* p = reinterpret_cast<const TextPattern*>(n);
  const auto* w = static_cast<const char*>(p->left);
  return p->op == 't' && w && *w ? w : nullptr;
}

int word_len(const char* w) { return static_cast<int>(strlen(w)); }

// The rows of "a & b", two plain words: the rarer one is read whole and the
// other only looked up at its rows. Which is rarer is learned by reading
// both with a growing cap, so the work follows the rarer word's count.
XVector1K<long long> ft_and_words(BtIdxScan* s, char* ws, Index* x, const char* a, const char* b) {
  XVector1K<long long> rare;
  for (int64_t cap = 2048;; cap *= 4) {
    if (ftidx_find_term_upto(x, a, word_len(a), cap, rare)) break;
    if (ftidx_find_term_upto(x, b, word_len(b), cap, rare)) {
      std::swap(a, b);
      break;
    }
    check_kill(s, ws, curr_thd());
  }
  check_kill(s, ws, curr_thd());
  if (rare.count == 0) return rare;
  return ftidx_filter_term(x, b, word_len(b), std::move(rare));
}

// The positions of a pattern node, sorted and distinct. An empty left side
// of '&' or '^' skips the right one.
XVector1K<long long> ft_positions(BtIdxScan* s, char* ws, Index* x, const Node* n) {
  check_stack();
  XVector1K<long long> out;
  if (!n || n->tag != T_TextPattern) return out;
  auto* p = reinterpret_cast<const TextPattern*>(n);
  switch (p->op) {
    case 't':
    case '[': {
      const auto* w = static_cast<const char*>(p->left);
      if (w && *w) out = ftidx_find_term(x, w, static_cast<int>(strlen(w)));
      check_kill(s, ws, curr_thd());
      return out;
    }
    case '&':
    case '|':
    case '^': break;
    default: return out;
  }
  const char* rw = plain_word(p->right);
  if (p->op == '&' && rw) {
    if (const char* lw = plain_word(static_cast<const Node*>(p->left))) return ft_and_words(s, ws, x, lw, rw);
  }
  XVector1K<long long> a = ft_positions(s, ws, x, static_cast<const Node*>(p->left));
  if (a.count == 0 && p->op != '|') return a;
  // A plain word on the right of '&' is looked up at the left side's rows.
  if (p->op == '&' && rw) return ftidx_filter_term(x, rw, word_len(rw), std::move(a));
  XVector1K<long long> b = ft_positions(s, ws, x, p->right);
  if (p->op == '&') {
    if (b.count == 0) return is_bracket(p->right) ? std::move(a) : std::move(b);
    return intersect_rowpos_tab(a, b);
  }
  if (p->op == '|') {
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    return merge_rowpos_tab(a, b);
  }
  if (b.count == 0) return a;
  return minus_rowpos_tab(a, b);
}

}  // namespace

namespace {

// Whether the row's words answer one search word: each of its pieces
// begins some word of the row, as the index answers it.
bool term_in_row(Index* x, const std::vector<std::string>& words, const char* w) {
  if (!w || !*w) return false;
  std::vector<std::string> pieces = ftidx_term_pieces(x, w, static_cast<int>(strlen(w)));
  if (pieces.empty()) return false;
  for (const std::string& p : pieces) {
    bool found = false;
    for (const std::string& r : words)
      if (r.compare(0, p.size(), p) == 0) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// The pattern over one row, with the meaning ft_positions gives it over
// the index: "[w]" that no row holds leaves its left side alone.
bool pattern_in_row(Index* x, const std::vector<std::string>& words, const Node* n) {
  check_stack();
  if (!n || n->tag != T_TextPattern) return false;
  auto* p = reinterpret_cast<const TextPattern*>(n);
  switch (p->op) {
    case 't':
    case '[': return term_in_row(x, words, static_cast<const char*>(p->left));
    case '&': {
      if (!pattern_in_row(x, words, static_cast<const Node*>(p->left))) return false;
      if (pattern_in_row(x, words, p->right)) return true;
      if (!is_bracket(p->right)) return false;
      const auto* w = static_cast<const char*>(reinterpret_cast<const TextPattern*>(p->right)->left);
      return !w || !*w || ftidx_find_term(x, w, static_cast<int>(strlen(w))).count == 0;
    }
    case '|':
      return pattern_in_row(x, words, static_cast<const Node*>(p->left)) || pattern_in_row(x, words, p->right);
    case '^':
      return pattern_in_row(x, words, static_cast<const Node*>(p->left)) && !pattern_in_row(x, words, p->right);
    default: return false;
  }
}

// The parsed tree of a non-empty pattern value.
Node* parse_pattern_value(const QVVar* d) {
  uint32_t len = var_len(d);
  auto* text = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
  memcpy(text, var_bytes(d), len);
  text[len] = 0;
  Node* tree = nullptr;
  try {
    tree = parse_text_pattern(text);
  } catch (...) {
    mc_free(text);
    throw;
  }
  mc_free(text);
  if (!tree) qv_raise(ERR_ERROR, err::PARSE);
  return tree;
}

}  // namespace

void ft_contains_row(QVVar* args, QVVar* r) {
  const QVVar* ids = var_deref(&args[2]);
  uint32_t id[3] = {};
  if (var_present(ids) && var_len(ids) == sizeof id) memcpy(id, var_bytes(ids), sizeof id);
  Index* x = find_open_btidx(id[0], id[1], id[2]);
  // The index went away since the plan was made: the plan is made again
  // before it runs next; the substring meaning stands in meanwhile.
  if (!x || !x->valid) return str_contains(args, r);
  const QVVar* pat = var_deref(&args[1]);
  if (!var_present(var_deref(&args[0])) || !var_present(pat)) return var_set_unknown(r);
  // A NULL or empty pattern finds nothing and is not parsed.
  if (var_len(pat) == 0) return var_set_bool(r, false);
  var_set_bool(r, pattern_in_row(x, ftidx_cell_words(x, &args[0]), parse_pattern_value(pat)));
}

void FtIdxScan::collect(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  int mode = copy_choice(w->table, !lock_rows && !read_current);
  XVector1K<long long> gpos;
  QVVar v{};
  try {
    compute_expr(pattern, &v, ws);
    const QVVar* d = var_deref(&v);
    // A NULL or empty pattern finds nothing and is not parsed.
    if (var_present(d) && var_len(d) > 0) {
      Node* tree = parse_pattern_value(d);
      AccessLock access(w->table);
      gpos = ft_positions(this, ws, index, tree);
    }
  } catch (...) {
    var_release(&v);
    throw;
  }
  var_release(&v);
  drop_offline_rows(w->table, gpos);

  w->list = GPos2LPos(gpos, mode, true, true);
}

// ---- RtIdxScan

RtIdxScan::RtIdxScan(MemCtx* ctx, Index* x, Eval** tg, int n, RtSearch* k, Eval* f, Eval* post, bool lock)
    : BtIdxScan(ctx, x, tg, n, nullptr, nullptr, 0, nullptr, f, post, lock, false) {
  node_tag = ST_RTIDX_SCAN;
  internal = 0;
  key = k;
}

// ---- TidScan

TidScan::TidScan(MemCtx* ctx, Table* t, Eval** tg, int n, const int64_t* pos, int count, Eval* f, Eval* post,
                 bool lock)
    : BtIdxScan(ctx, nullptr, tg, n, nullptr, nullptr, 0, nullptr, f, post, lock, false) {
  node_tag = ST_TID_SCAN;
  internal = 0;
  table = t;
  if (t) {
    db_id = t->db_id;
    table_id = t->obj_id;
  }
  if (count > 0) {
    positions = static_cast<int64_t*>(mc_alloc(ctx, sizeof(int64_t) * static_cast<size_t>(count)));
    memcpy(positions, pos, sizeof(int64_t) * static_cast<size_t>(count));
    std::sort(positions, positions + count);
    position_num = static_cast<int32_t>(std::unique(positions, positions + count) - positions);
  }
}

namespace {

std::vector<Rect> rt_rects(BtIdxScan* s, char* ws, const RtSearch* k) {
  check_stack();
  if (!k) return {};
  if (k->left) {
    std::vector<Rect> a = rt_rects(s, ws, k->left);
    // Nothing on the left of an AND: nothing to intersect with.
    if (a.empty() && k->relation == 5) return a;
    std::vector<Rect> b = rt_rects(s, ws, k->right);
    return k->relation == 5 ? rects_inter(a, b) : rects_union(a, b);
  }
  QVVar v{};
  double r[4];
  bool present;
  try {
    compute_expr(k->value, &v, ws);
    present = geom_search_rect(k->op, k->col_right, &v, r);
  } catch (...) {
    var_release(&v);
    throw;
  }
  var_release(&v);
  if (!present) return {};
  return {Rect{r[0], r[1], r[2], r[3]}};
}

constexpr size_t kMaxTableStores = size_t{1} << 22;

// The global stores holding the table's rows (every partition's list),
// sorted; read under the table's access lock so that a partition added
// meanwhile does not change the lists during the walk.
std::vector<uint32_t> table_gstores(const Table* t) {
  AccessLock access(t, true);
  std::vector<uint32_t> out;
  int parts = t->PARTI_TYPE ? t->PARTI_NUM : 1;
  int subs = t->PARTI_TYPE && t->SUBPARTI_TYPE ? (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  for (int p = 0; p < parts; p++)
    for (int sp = 0; sp < subs; sp++) {
      uint32_t head = t->PARTI_TYPE && t->slot_gstores ? t->slot_gstores[p * subs + sp] : t->first_gstore;
      for (uint32_t n = head; n && out.size() < kMaxTableStores; n = get_next_gstore(n, nullptr)) out.push_back(n);
      if (!t->PARTI_TYPE || !t->slot_gstores) break;
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

void RtIdxScan::collect(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  int mode = copy_choice(w->table, !lock_rows && !read_current);
  std::vector<Rect> rects = rt_rects(this, ws, key);
  XVector1K<long long> gpos;
  if (!rects.empty()) {
    AccessLock access(w->table);
    // Sorted and made distinct once, as local positions.
    gpos = rtidx_find(index, rects.data(), static_cast<int>(rects.size()), false);
  }
  drop_offline_rows(w->table, gpos);

  w->list = GPos2LPos(gpos, mode, true, true);
}

void TidScan::collect(char* ws) {
  BtIdxWksp* w = bws(this, ws);
  if (position_num == 0) return;
  std::vector<uint32_t> stores = table_gstores(w->table);
  // Only positions that can name a row of this table are mapped: its own
  // stores, a block and slot a local position can hold.
  int blk_limit = std::min(1024, blks_per_chunk());
  XVector1K<long long> gpos;
  try {
    for (int i = 0; i < position_num; i++) {
      RowPos r = unpack_row_pos(positions[i]);
      if (r.blk < 0 || r.blk >= blk_limit || r.slot < 0 || r.slot >= 1024) continue;
      if (!std::binary_search(stores.begin(), stores.end(), r.store)) continue;
      gpos.add(positions[i]);
    }
    w->list = GPos2LPos(gpos, 0, true, true);
  } catch (QVEx&) {
    gpos.clear();
    throw;
  }
}
