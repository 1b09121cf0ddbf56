// Storage system views: one record of cells per global or local store,
// turned into an SRow with make_srow. Global-store records are copied out of
// their group's cache under its read lock; list walks of local stores hold
// the system space's mutex, which every list change takes.
#include "storage/store_views.h"

#include <pthread.h>

#include <cstring>
#include <vector>

#include "server/mutex_guard.h"
#include "storage/gstore.h"
#include "storage/media_error.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/view_row.h"
#include "storage/store.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Most rows are made in two steps: records are copied into a local vector under a lock, and once
// it is released add_gstore_row or add_store_row turns each copy into an SRow. The makers at the
// end differ mainly in their source: the cached pages of a group, a group's free list, the local
// store table, or a list headed by a reserved local record. The walk over the local store table is
// the exception and builds its rows straight from the records. Cell positions are fixed by the two
// row builders, so a view's column order depends on them.
constexpr int GSTO_COLS = 16;
constexpr int STO_COLS = 25;
constexpr uint32_t FREE_STORES_MAX = 100000;

// Cells are signed, so a number above 0x7FFFFFFF shows as negative: 0xC0000000 becomes
// -1073741824.
void i4(QVVar* v, uint32_t x) { var_set<int32_t>(v, static_cast<int32_t>(x)); }

void add_gstore_row(MemCtx* ctx, XVector<SRow*>& rows, const GStore& r, bool with_owner) {
  RowBuf<GSTO_COLS> b;
  QVVar* v = b.clear();
  bool head = gsto_is_head(r);
  i4(&v[0], r.gsto_no);
  // A head's link_no names the last member of its list, while a member's names the head. Cell 1 is
  // therefore the head in both cases, and cell 2 the tail, filled for heads only. With head 7 and
  // tail 9, record 7 gives 7 and 9, and record 9 gives 7 and 0.
  i4(&v[1], head ? r.gsto_no : r.link_no);
  i4(&v[2], head ? r.link_no : 0);
  i4(&v[3], r.next_no);
  i4(&v[4], static_cast<uint32_t>(gsto_split(r)));
  i4(&v[5], r.store_sta & 0x3Fu);
  i4(&v[6], static_cast<uint32_t>(gsto_copy_num(r)));
  for (int i = 0; i < 3; i++) {
    i4(&v[7 + i], r.node_id[i]);
    i4(&v[10 + i], r.store_no[i]);
  }
  var_set<int64_t>(&v[13], static_cast<int64_t>(r.lsn));
  // The high half of obj_key is the database id and the low half the object id: 0x0000000500000012
  // gives 5 and 18. Without the owner both cells stay as clear() left them.
  if (with_owner) {
    i4(&v[14], static_cast<uint32_t>(r.obj_key >> 32));
    i4(&v[15], static_cast<uint32_t>(r.obj_key));
  }
  rows.add(make_srow(ctx, b.rec()));
}

// Every cached record of group g in use, copied page by page under the
// group's read lock (the rows are built after it is released).
template <class Fn>
void for_cached_gstores(int g, Fn fn) {
  GStoreTab* t = gstore_tab(g);
  if (!t) return;
  std::vector<GStore> page;
  for (uint32_t p = 0;; p++) {
    page.clear();
    {
      // The lock is taken anew for each page, which keeps each hold short. The rows are thus
      // consistent within a page but not across the whole group, and page_num is read again each
      // time, so pages added meanwhile are visited too.
      pthread_rwlock_rdlock(&t->lock);
      bool more = p < t->page_num;
      // A page not cached is a null pointer and is passed over; only reaching page_num ends the
      // walk.
      if (more && t->pages[p])
        for (uint32_t s = 0; s < GSTO_PAGE; s++) {
          const GStore& r = t->pages[p][s];
          if (r.gsto_no != 0 && gsto_in_use(r)) page.push_back(r);
        }
      pthread_rwlock_unlock(&t->lock);
      if (!more) return;
    }
    for (const GStore& r : page) fn(r);
  }
}

void add_store_row(MemCtx* ctx, XVector<SRow*>& rows, const Store& s) {
  RowBuf<STO_COLS> b;
  QVVar* v = b.clear();
  i4(&v[0], my_node_id());
  i4(&v[1], s.store_no);
  i4(&v[2], s.prev_no);
  i4(&v[3], s.next_no);
  i4(&v[4], s.gsto_no);
  var_set<int32_t>(&v[5], s.chunk_no);
  var_set<int32_t>(&v[6], g_blk_size);
  var_set<int32_t>(&v[7], g_blk_size ? g_chunk_size / g_blk_size : 0);
  i4(&v[8], s.space_id);
  // The cast to int16_t shows a stored 0xFFFF as -1, the value that marks no such block.
  var_set<int32_t>(&v[9], static_cast<int16_t>(s.hot_blk_no));
  var_set<int32_t>(&v[10], static_cast<int16_t>(s.root_blk_no));
  // Bits 0-2 of flags are the store type and bits 5-6 its copy state: 0x23 gives type 3 and state
  // 1.
  i4(&v[11], s.flags & 7u);
  i4(&v[12], (s.flags >> 5) & 3u);
  i4(&v[13], s.flags2 & 0xFu);
  for (int i = 0; i < 2; i++) {
    i4(&v[14 + i], s.mirror_nid[i]);
    i4(&v[16 + i], s.mirror_sto[i]);
  }
  i4(&v[18], s.row_num);
  i4(&v[19], s.del_num);
  var_set<int64_t>(&v[20], static_cast<int64_t>(s.lsn));
  var_set_bool(&v[21], (s.flags & STO_DELAY_DROP) != 0);
  var_set_bool(&v[22], (s.flags2 & STO_MEDIA_ERROR) != 0 || store_media_failed(&s));
  i4(&v[23], s.ov_sto_no);
  var_set<int32_t>(&v[24], static_cast<int16_t>(s.ov_blk_no));
  rows.add(make_srow(ctx, b.rec()));
}

// The list headed by record `head` (0 delayed drop, 1 dropped, 2 free).
void add_store_list(MemCtx* ctx, XVector<SRow*>& rows, uint32_t head, uint32_t max_rows) {
  if (!sys_space) return;
  std::vector<Store> list;
  {
    MutexGuard m(&sys_space->mutex);
    Store* h = store_rec(head);
    // The head record only anchors the list and gives no row. The walk ends at number 0, at a
    // number without a record, or at max_rows.
    for (uint32_t n = h ? h->next_no : 0; n && list.size() < max_rows;) {
      Store* s = store_rec(n);
      if (!s) break;
      list.push_back(*s);
      n = s->next_no;
    }
  }
  for (const Store& s : list) add_store_row(ctx, rows, s);
}

}  // namespace

void sys_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (int g = 1; g <= gsto_grp_num(); g++)
    if (serving_master(g) == my_node_id())
      for_cached_gstores(g, [&](const GStore& r) { add_gstore_row(ctx, rows, r, true); });
}

void sys_lgstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (int g = 1; g <= gsto_grp_num(); g++)
    for_cached_gstores(g, [&](const GStore& r) { add_gstore_row(ctx, rows, r, true); });
}

void sys_free_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (int g = 1; g <= gsto_grp_num(); g++) {
    // The bound is tested before all_spaces is indexed, and a group without an open space is
    // skipped because its list cannot be walked without that space's mutex.
    Tablespace* ts = g < MAX_SPACE_NUM ? all_spaces[g] : nullptr;
    if (!ts || !gstore_tab(g)) continue;
    std::vector<GStore> list;
    {
      MutexGuard m(&ts->mutex);
      // The record numbered g heads the free list of group g, so the list of group 3 starts at the
      // next_no of record 3.
      const GStore* h = cache_get_gstore(static_cast<uint32_t>(g));
      for (uint32_t n = h ? h->next_no : 0; n;) {
        const GStore* r = cache_get_gstore(n);
        if (!r) break;
        list.push_back(*r);
        n = r->next_no;
      }
    }
    for (const GStore& r : list) add_gstore_row(ctx, rows, r, false);
  }
}

void sys_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (uint32_t b = 0; b < store_batch_num; b++)
    for (uint32_t i = 0; i < STO_BATCH; i++) {
      Store* s = store_rec(b * STO_BATCH + i);
      // This leaves only the current batch; the outer loop goes on with the next one.
      if (!s) break;
      if (s->gsto_no != 0) add_store_row(ctx, rows, *s);
    }
}

void sys_free_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { add_store_list(ctx, rows, 2, FREE_STORES_MAX); }
void sys_droped_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { add_store_list(ctx, rows, 1, UINT32_MAX); }
void sys_delay_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { add_store_list(ctx, rows, 0, UINT32_MAX); }
