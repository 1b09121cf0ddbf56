// rebuild_heap: a first pass computes every new row from the old ones under
// shared latches, a second replaces them block by block under exclusive
// latches; the old images are kept until the end so that a failed replace
// can be undone without undo items.
#include "storage/heap_rebuild.h"

#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "types/value_obj.h"

void (*g_rebuild_eval)(Eval* e, QVVar* result) = nullptr;

namespace {

struct Rewrite {
  BlkNo blk;
  SlotNo slot;
  Row* old_row;
  Row* new_row;
};

// Releases the pass's context on every way out.
struct OwnMem {
  LinkMem* ctx;
  ~OwnMem() {
    ctx->head.clear(&ctx->head);
    mc_free(ctx);
  }
};

void replace_at(Store* s, const Rewrite& r, Row* row) {
  BuffLatch latch(latch_store_blk(s, r.blk, LOCK_X), REUSE_SOONER);
  replace_heap_row(s, r.blk, latch.ref(), r.slot, row, 0, false);
}

}  // namespace

void rebuild_heap(Store* s, Eval** exprs, const int* lens, int k) {
  if (!g_rebuild_eval) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  save_store_ctl(s, true, true);
  Thd* thd = curr_thd();
  SRow* saved_row = thd->cur_srow;
  OwnMem mem{create_link_mem(curr_mem(), false)};
  MemCtx* ctx = reinterpret_cast<MemCtx*>(mem.ctx);
  std::vector<Rewrite> rows;
  Record* rec = make_record(k, false);
  struct Done {
    Thd* thd;
    SRow* row;
    Record* rec;
    ~Done() {
      thd->cur_srow = row;
      free_obj(reinterpret_cast<PlsObj*>(rec));
    }
  } done{thd, saved_row, rec};
  BlkNo last = store_hot_blk(s);
  for (BlkNo b = 0; b <= last && b >= 0; b++) {
    int count;
    {
      BuffLatch latch(latch_store_blk(s, b, LOCK_S), REUSE_LATER);
      count = blk_count(latch->block);
    }
    for (int i = 0; i < count; i++) {
      QVVar cell{};
      copy_ai_row(s, b, static_cast<SlotNo>(i), &cell);
      if (!var_present(&cell)) continue;
      int len = static_cast<int>(var_len(&cell));
      Row* old_row = static_cast<Row*>(mc_alloc(ctx, len));
      memcpy(old_row, var_bytes(&cell), len);
      var_release(&cell);
      if (srow_head(row_srow(old_row)) & SROW_DELETED) continue;
      thd->cur_srow = row_srow(old_row);
      for (int c = 0; c < k; c++) {
        g_rebuild_eval(exprs[c], &rec->cells[c]);
        if (lens && lens[c]) rec->cells[c].len = (rec->cells[c].len & VAR_FLAG_MASK) | lens[c];
      }
      rows.push_back({b, static_cast<SlotNo>(i), old_row, make_heap_row(ctx, rec)});
      for (int c = 0; c < k; c++) var_release(&rec->cells[c]);
    }
  }
  size_t n = 0;
  try {
    for (; n < rows.size(); n++) replace_at(s, rows[n], rows[n].new_row);
  } catch (QVEx&) {
    // Put the old rows back; the first error is the one reported.
    for (size_t i = 0; i < n; i++) {
      try {
        replace_at(s, rows[i], rows[i].old_row);
      } catch (QVEx&) {
      }
    }
    throw;
  }
}
