// R-tree index level: the registry of the index trees, entry upkeep with
// undo and commit-time removal, the builds and the position search.
#include "storage/rt_index.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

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
#include "storage/heap_table.h"
#include "storage/pos_list.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/trans_hooks.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

struct RtShared {
  std::shared_mutex latch;  // shared: searches; exclusive: entry changes
  RTree tree;
};

std::mutex reg_mutex;  // guards reg
std::map<uint64_t, std::shared_ptr<RtShared>> reg;

uint64_t reg_key(int32_t db, int32_t index_id) {
  return uint64_t{static_cast<uint32_t>(db)} << 32 | static_cast<uint32_t>(index_id);
}

std::shared_ptr<RtShared> find_tree(int32_t db, int32_t index_id) {
  std::lock_guard<std::mutex> g(reg_mutex);
  auto it = reg.find(reg_key(db, index_id));
  return it == reg.end() ? nullptr : it->second;
}

std::shared_ptr<RtShared> tree_of(const Index* x) {
  std::shared_ptr<RtShared> t = find_tree(x->db_id, x->index_id);
  if (!t) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : "");
  return t;
}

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

// ---- Upkeep.

void write_insert_undo(const Index* x, const Rect& r, uint64_t pos) {
  URtIdxEntry u{};
  u.u.type = static_cast<int16_t>(UT_RTIDX_INSERT);
  u.db = x->db_id;
  u.index_id = x->index_id;
  u.pos = static_cast<int64_t>(pos);
  u.rect[0] = r.x1, u.rect[1] = r.y1, u.rect[2] = r.x2, u.rect[3] = r.y2;
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  MutexGuard g(trans_op_mutex(ctl));
  write_heap_undo(ctl, &u, sizeof u);
}

void add_entry(Index* x, const Rect& r, uint64_t pos) {
  std::shared_ptr<RtShared> t = tree_of(x);
  {
    // Still there: the row left this rectangle earlier in the transaction
    // and the removal waits for the commit, which keeps it now.
    std::shared_lock<std::shared_mutex> s(t->latch);
    if (rtree_has(&t->tree, r, static_cast<int64_t>(pos))) return;
  }
  if (!x->temp_type) write_insert_undo(x, r, pos);
  std::unique_lock<std::shared_mutex> w(t->latch);
  if (!rtree_has(&t->tree, r, static_cast<int64_t>(pos))) rtree_insert(&t->tree, r, static_cast<int64_t>(pos));
}

void insert_row(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  ValueRect v = value_rect(col_info(x), rec, row);
  if (v.present) add_entry(x, v.r, pos);
}

void remove_entry(int32_t db, int32_t index_id, const Rect& r, int64_t pos) {
  std::shared_ptr<RtShared> t = find_tree(db, index_id);
  if (!t) return;
  std::unique_lock<std::shared_mutex> w(t->latch);
  rtree_remove(&t->tree, r, pos);
}

// An entry waiting for the commit, in the transaction's memory.
struct RtDelayDel {
  ColInfo col;
  int32_t db, index_id;
  uint64_t pos;
  Rect r;
};

// The rectangle of the row at pos as the committing transaction sees it.
ValueRect rect_now(const ColInfo& ci, uint64_t pos) {
  Store* s = heap_major_store(static_cast<uint32_t>(pos >> 32));
  QVVar cell{};
  ValueRect out;
  try {
    copy_vi_row(s, static_cast<BlkNo>((pos >> 16) & 0xFFFF), static_cast<SlotNo>(pos & 0xFFFF), &cell);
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
  if (!d) return;
  ValueRect now = rect_now(d->col, d->pos);
  if (now.present && memcmp(&now.r, &d->r, sizeof d->r) == 0) return;
  remove_entry(d->db, d->index_id, d->r, static_cast<int64_t>(d->pos));
}

void delete_row(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  ValueRect v = value_rect(col_info(x), rec, row);
  if (!v.present) return;
  if (x->temp_type) {
    remove_entry(x->db_id, x->index_id, v.r, static_cast<int64_t>(pos));
    return;
  }
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  RtDelayDel* d;
  {
    MutexGuard g(trans_op_mutex(ctl));
    d = static_cast<RtDelayDel*>(mc_alloc0(trans_mem(ctl), sizeof(RtDelayDel)));
  }
  d->col = col_info(x);
  d->db = x->db_id;
  d->index_id = x->index_id;
  d->pos = pos;
  d->r = v.r;
  cmd_idx_delay(delay_del_rtidx, d);
}

// A tree of every current row of the table.
std::shared_ptr<RtShared> load_tree(Index* x) {
  auto t = std::make_shared<RtShared>();
  ColInfo ci = col_info(x);
  visit_current_rows(x->table, [&](const Row* row, uint64_t pos) {
    ValueRect v = value_rect(ci, nullptr, row);
    if (v.present) rtree_insert(&t->tree, v.r, static_cast<int64_t>(pos));
  });
  return t;
}

}  // namespace

void insert_rtidx(Index* x, const Record* rec, uint64_t pos) { insert_row(x, rec, nullptr, pos); }
void insert_rtidx(Index* x, const Row* row, uint64_t pos) { insert_row(x, nullptr, row, pos); }
void delete_rtidx(Index* x, const Record* rec, uint64_t pos) { delete_row(x, rec, nullptr, pos); }
void delete_rtidx(Index* x, const Row* row, uint64_t pos) { delete_row(x, nullptr, row, pos); }

void update_rtidx(Index* x, const Record* old, const Record* now, uint64_t pos) {
  ColInfo ci = col_info(x);
  ValueRect a = value_rect(ci, old, nullptr), b = value_rect(ci, now, nullptr);
  if (a.present && b.present && memcmp(&a.r, &b.r, sizeof a.r) == 0) return;
  delete_row(x, old, nullptr, pos);
  insert_row(x, now, nullptr, pos);
}

int open_rtidx_parti(Index* x, int slot, uint32_t head) {
  if (!open_btidx_parti(x, slot, head)) return 0;
  // A temporary table's R-tree is never built (build_rtree_index).
  if (x->temp_type || !x->table || find_tree(x->db_id, x->index_id)) return 1;
  try {
    std::shared_ptr<RtShared> t = load_tree(x);
    std::lock_guard<std::mutex> g(reg_mutex);
    reg.emplace(reg_key(x->db_id, x->index_id), std::move(t));
  } catch (QVEx&) {
    return 0;
  }
  return 1;
}

void build_rtree_index(Index* x) {
  QV_ASSERT(x->table);
  if (x->temp_type) qv_raise(ERR_ERROR, err::NO_SUPPORT, x->index_name ? x->index_name : "");
  x->valid = false;
  std::shared_ptr<RtShared> t = load_tree(x);
  {
    std::lock_guard<std::mutex> g(reg_mutex);
    reg[reg_key(x->db_id, x->index_id)] = std::move(t);
  }
  x->valid = true;
}

namespace {

void forget_now(int32_t db, int32_t index_id) {
  std::lock_guard<std::mutex> g(reg_mutex);
  reg.erase(reg_key(db, index_id));
}

struct RtForget {
  int32_t db, index_id;
};

void forget_at_commit(void* data, bool) {
  auto* f = static_cast<RtForget*>(data);
  if (f) forget_now(f->db, f->index_id);
}

void reload_at_commit(void* data, bool) {
  auto* x = static_cast<Index*>(data);
  if (!x || !x->table) return;
  std::shared_ptr<RtShared> t = load_tree(x);
  std::lock_guard<std::mutex> g(reg_mutex);
  reg[reg_key(x->db_id, x->index_id)] = std::move(t);
}

}  // namespace

void forget_rtidx(int32_t db, int32_t index_id) {
  TransCtl* ctl = curr_thd() ? curr_thd()->curr_trans : nullptr;
  if (!ctl) return forget_now(db, index_id);
  RtForget* f;
  {
    MutexGuard g(trans_op_mutex(ctl));
    f = static_cast<RtForget*>(mc_alloc0(trans_mem(ctl), sizeof(RtForget)));
  }
  f->db = db;
  f->index_id = index_id;
  cmd_idx_delay(forget_at_commit, f);
}

void reload_rtidx_at_commit(Index* x) {
  if (x->index_type != 1 || x->temp_type) return;
  TransCtl* ctl = curr_thd() ? curr_thd()->curr_trans : nullptr;
  if (!ctl) return reload_at_commit(x, true);
  cmd_idx_delay(reload_at_commit, x);
}

XVector1K<long long> rtidx_find(Index* x, const Rect* rects, int n) {
  XVector1K<long long> out;
  if (n <= 0) return out;
  std::shared_ptr<RtShared> t = tree_of(x);
  std::vector<int64_t> found;
  {
    std::shared_lock<std::shared_mutex> s(t->latch);
    rtree_search(&t->tree, rects, n, found);
  }
  for (int64_t p : found) out.add(p);
  sort_rowpos_tab(out);
  distinct_rowpos_tab(out);
  return out;
}

bool rtidx_check(Index* x, int64_t* n) {
  std::shared_ptr<RtShared> t = tree_of(x);
  std::shared_lock<std::shared_mutex> s(t->latch);
  if (n) *n = t->tree.entries;
  return rtree_check(&t->tree);
}

int undo_rtidx_insert(UndoItem* item) {
  auto* u = reinterpret_cast<URtIdxEntry*>(item);
  Rect r{u->rect[0], u->rect[1], u->rect[2], u->rect[3]};
  remove_entry(u->db, u->index_id, r, u->pos);
  return 1;
}
