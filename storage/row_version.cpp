// Row versions: joining a row's parts into one image, rebuilding older
// versions through the undo chain, choosing the version a snapshot sees, and
// the key probes that wait for active writers. Visibility needs only the
// row's prefix; undo is read only for rows whose writer the reader cannot see.
#include "storage/row_version.h"

#include <cstddef>
#include <cstring>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_redo.h"
#include "storage/index_key.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "storage/row_writer.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "types/ttype.h"


namespace {

constexpr int WAIT_LIMIT = 100;

// The row at slot, or null for a missing, free or piece slot.
Row* slot_row(Buffer* b, int slot, int& len) {
  if (slot < 0 || slot >= blk_count(b->block)) return nullptr;
  uint32_t w = blk_slot(b->block, slot);
  if (w & (SLOT_DELETED | SLOT_OV)) return nullptr;
  len = slot_len(w);
  if (len < ROW_PREFIX + 2) return nullptr;
  return reinterpret_cast<Row*>(blk_bytes(b->block) + slot_off(w));
}

bool row_continued(const Row* r) { return srow_head(row_srow(r)) & SROW_CONTINUED; }
bool row_deleted(const Row* r) { return srow_head(row_srow(r)) & SROW_DELETED; }

void release(Buffer* b) { unlock_buff(b, REUSE_LATER); }

// Joins the image of a stored row into out (row_len bytes); the result is not
// marked continued. Raises 928 or 23 (level 7).
void join_row(Store* s, const Row* stored, int slen, uint8_t* out) {
  int len = row_len(stored);
  if (!row_continued(stored)) {
    if (slen < len) {
      reg_sys_trace("Row Error", "size=%d pice=%d", len, slen);
      qv_raise(ERR_SYSEX, err::ROW_LEN);
    }
    memcpy(out, stored, len);
    return;
  }
  int first = slen - 8 < len ? slen - 8 : len;
  memcpy(out, stored, first);
  long long pos;
  memcpy(&pos, row_bytes(stored) + slen - 8, 8);
  if (first < len) {
    int got = copy_ov_data(s, pos, reinterpret_cast<char*>(out + first), len - first);
    if (got < len - first) {
      reg_sys_trace("OV Error", "msto=%d opos=%ld size=%d rlen=%d", store_number(s), static_cast<long>(pos),
                    len - first, got);
      qv_raise(ERR_SYSEX, err::OV_DATA);
    }
  }
  SRow* img = row_srow(reinterpret_cast<Row*>(out));
  srow_set_head(img, srow_head(img) & ~SROW_CONTINUED);
}

void fill_cell(Store* s, const Row* stored, int slen, QVVar* cell) {
  int len = row_len(stored);
  // var_reserve keeps the cell unchanged when it raises.
  uint8_t* out = reinterpret_cast<uint8_t*>(var_reserve(cell, static_cast<uint32_t>(len)));
  join_row(s, stored, slen, out);
}

// The current image; raises 20 for a slot without a row. The latch stays.
void copy_current(Store* s, Buffer* b, SlotNo slot, QVVar* cell) {
  int slen;
  Row* row = slot_row(b, slot, slen);
  if (!row) qv_raise(ERR_SYSEX, err::EMP_TUP);
  fill_cell(s, row, slen, cell);
}

void empty_cell(QVVar* cell) {
  var_set_absent(cell);
  cell->len &= ~VAR_OUTLINE;
  cell->data.ptr = nullptr;
}

// The whole slot, stored length included, as the start of an undo walk.
void slot_to_cell(const Row* stored, int slen, QVVar* cell) { var_write(cell, stored, static_cast<uint32_t>(slen)); }

const TransCtl* reader() { return curr_thd()->curr_trans; }

int before_image(Store* s, Buffer* b, SlotNo slot, QVVar* cell, bool window, uint64_t low, uint64_t high) {
  int slen;
  Row* row = slot_row(b, slot, slen);
  if (!row) {
    empty_cell(cell);
    return 0;
  }
  // A joined image serves every chain: a part update never meets a continued
  // row, and a delete keeps the image it hides.
  if (row_continued(row)) {
    fill_cell(s, row, slen, cell);
  } else {
    slot_to_cell(row, slen, cell);
  }
  uint64_t p = static_cast<uint64_t>(row_undo_pos(row)), w = row_writer(row);
  return window ? undo_read_bi_row(p, w, low, high, cell) : undo_read_bi_row(p, w, cell);
}

const TType* key_type(int32_t id) {
  if (id >= 0 && id < SYS_DTYPE_SLOTS) return sys_dtypes[id];
  if (id == TYPE_REFCUR) return SysTypeRefCur;
  return nullptr;
}

enum class Probe { Unique, Foreign };

int probe(Store* s, XVector1K<long long>& poss, int from, int to, const Key* key, const int* cols, Probe kind,
          const RowKeyTest* test = nullptr) {
  const TransCtl* me = reader();
  uint64_t self = me ? trans_id(me) : 0;
  int count = 0, waits = 0;
  bool stop_next = false;
  MemCtx* mem = curr_mem();
  Row* joined = nullptr;
  int joined_cap = 0;
  struct Free {
    Row*& r;
    ~Free() {
      if (r) mc_free(r);
    }
  } keep{joined};
  for (int i = from; i < to; i++) {
    RowPos p = unpack_row_pos(poss[i]);
    BlkNo blk = p.blk;
    SlotNo slot = p.slot;
    for (;;) {
      Buffer* b = latch_store_blk(s, blk, LOCK_S);
      int slen;
      Row* row = slot_row(b, slot, slen);
      if (!row) {
        release(b);
        break;
      }
      uint64_t w = row_writer(row);
      if (w != self && row_writer_active(w)) {
        release(b);
        if (++waits == WAIT_LIMIT) {
          count++;
          waits = 0;
          if (kind == Probe::Foreign) stop_next = true;
          break;
        }
        wait_row_lock(w);
        continue;
      }
      int hit = 0;
      bool copied = false;
      {
        BuffLatch latch(b, REUSE_LATER);
        if (!row_deleted(row)) {
          if (test || row_continued(row)) {
            int len = row_len(row);
            if (len > joined_cap) {
              if (joined) mc_free(joined);
              joined = nullptr;
              joined = static_cast<Row*>(mc_alloc(mem, len));
              joined_cap = len;
            }
            join_row(s, row, slen, row_bytes(joined));
            if (test) copied = true;
            else hit = check_key(joined, key, cols);
          } else {
            hit = check_key(row, key, cols);
          }
        }
      }
      if (copied) hit = test->holds(test->ctx, joined);
      count += hit;
      if (kind == Probe::Foreign && (hit || stop_next)) return count;
      break;
    }
  }
  return count;
}

}  // namespace

void copy_ai_row(Store* s, Buffer* b, SlotNo slot, QVVar* cell) {
  QV_ASSERT(buff_latched(b, LOCK_S));
  BuffLatch on_raise(b, REUSE_LATER);  // the caller's again on return
  copy_current(s, b, slot, cell);
  on_raise.take();
}

void copy_ai_row(Store* s, BlkNo blk, SlotNo slot, QVVar* cell) {
  Buffer* b = latch_store_blk(s, blk, LOCK_S);
  int slen;
  if (!slot_row(b, slot, slen)) {
    release(b);
    empty_cell(cell);
    return;
  }
  copy_ai_row(s, b, slot, cell);
  release(b);
}

Row* copy_ai_row(Store* s, const Row* stored, int stored_len, int& len) {
  len = row_len(stored);
  Row* out = static_cast<Row*>(mc_alloc(curr_mem(), len));
  try {
    join_row(s, stored, stored_len, row_bytes(out));
  } catch (...) {
    mc_free(out);
    throw;
  }
  return out;
}

int copy_bi_row(Store* s, Buffer* b, SlotNo slot, QVVar* cell) {
  QV_ASSERT(buff_latched(b, LOCK_S));
  return before_image(s, b, slot, cell, false, 0, 0);
}

int copy_bi_row(Store* s, Buffer* b, SlotNo slot, QVVar* cell, uint64_t low, uint64_t high) {
  return before_image(s, b, slot, cell, true, low, high);
}

void copy_vi_row(Store* s, BlkNo blk, SlotNo slot, QVVar* cell) {
  const TransCtl* me = reader();
  BuffLatch latch(latch_store_blk(s, blk, LOCK_S), REUSE_LATER);
  Buffer* b = latch.get();
  int slen;
  Row* row = slot_row(b, slot, slen);
  if (!row) {
    empty_cell(cell);
  } else if (trans_sees(me, row_writer(row))) {
    if (row_deleted(row)) {
      empty_cell(cell);
    } else {
      copy_current(s, b, slot, cell);
    }
  } else if (row_undo_pos(row) == -1) {
    // An uncommitted insert is not there yet; a delete-marked row without
    // a chain is shown as stored.
    if (row_deleted(row)) {
      copy_current(s, b, slot, cell);
    } else {
      empty_cell(cell);
    }
  } else {
    int r = before_image(s, b, slot, cell, false, 0, 0);
    if (r < 0 && reader_takes_row_as_left(me, row_writer(row))) {
      // The row stands as its ended writer left it (the latch holds it).
      if (row_deleted(row)) {
        empty_cell(cell);
      } else {
        copy_current(s, b, slot, cell);
      }
      return;
    }
    if (r <= 0) empty_cell(cell);
    if (r < 0) qv_raise(ERR_ERROR, err::SNAP_GONE);
  }
}

int check_key(const Row* row, const Key* key, const int* cols) {
  const SRow* img = row_srow(row);
  int n = srow_col_num(img);
  for (int i = 0; i < key->count; i++) {
    const KeyItem& it = key->items[i];
    const TType* t = key_type(it.type_id);
    if (!t || !t->compare) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    const QVVar* v = var_deref(&it.val);
    int c = cols[i];
    if (!var_present(v) || c < 0 || c >= n || srow_is_null(img, c)) return 0;
    int len;
    const uint8_t* col = srow_col(const_cast<SRow*>(img), c, len);
    if (t->compare(var_bytes(v), static_cast<int>(var_len(v)), col, len) != 0) return 0;
  }
  return 1;
}

int heap_check_ukey(Store* s, XVector1K<long long>& poss, int from, int to, const Key* key, const int* cols) {
  return probe(s, poss, from, to, key, cols, Probe::Unique);
}

int heap_check_ukey(Store* s, XVector1K<long long>& poss, int from, int to, const RowKeyTest& test) {
  return probe(s, poss, from, to, nullptr, nullptr, Probe::Unique, &test);
}

int heap_check_fkey(Store* s, XVector1K<long long>& poss, int from, int to, const Key* key, const int* cols) {
  return probe(s, poss, from, to, key, cols, Probe::Foreign);
}

bool row_writer_active(uint64_t writer) {
  if (!(act_trans_masks[(writer % (uint64_t{TRANS_MASK_BYTES} * 8)) / 8] & (1u << (writer % 8)))) return false;
  return get_trans_ctl(writer) != nullptr;
}

// A reader with a snapshot (read only and above read committed) must not
// take a version newer than its snapshot.
bool reader_takes_row_as_left(const TransCtl* reader, uint64_t writer) {
  return trans_iso_level(reader) == ISO_LEVEL_READ_COMMITTED && !row_writer_active(writer);
}

int row_writers_since(Store* s, BlkNo blk, SlotNo slot, uint64_t writer, std::vector<uint64_t>& later) {
  constexpr int kVersionsMax = 64;
  later.clear();
  uint64_t p, w;
  {
    BuffLatch latch(latch_store_blk(s, blk, LOCK_S), REUSE_LATER);
    if (blk_kind(latch->block) != HEAP_BLK_KIND) return 0;
    int slen;
    Row* row = slot_row(latch.get(), slot, slen);
    if (!row) return -1;
    p = static_cast<uint64_t>(row_undo_pos(row));
    w = row_writer(row);
  }
  // Each item of the chain belongs to the version above it and names the
  // ids of the one below.
  for (int steps = 0; w != writer; steps++) {
    if (steps >= kVersionsMax || static_cast<int64_t>(p) < 0) return -1;
    if (later.empty() || later.back() != w) later.push_back(w);
    uint64_t at = p;
    uint32_t len = 0;
    UndoItem* it = undo_item_at(at, w, len);
    if (!it) return -1;
    const auto* b = reinterpret_cast<const uint8_t*>(it);
    bool ok = true;
    switch (it->type) {
      case UT_HEAP_INSERT: ok = false; break;
      case UT_HEAP_REPLACE: {
        uint16_t n;
        memcpy(&n, b + offsetof(UHeapReplace, len), sizeof n);
        ok = len >= sizeof(UHeapReplace) && n >= ROW_PREFIX + 2 && sizeof(UHeapReplace) + n <= len;
        if (ok) {
          const auto* img = reinterpret_cast<const Row*>(b + sizeof(UHeapReplace));
          p = static_cast<uint64_t>(row_undo_pos(img));
          w = row_writer(img);
        }
        break;
      }
      case UT_PART_UPDATE:
        ok = len >= sizeof(UPartUpdate);
        if (ok) {
          memcpy(&p, b + offsetof(UPartUpdate, prev_undo), 8);
          memcpy(&w, b + offsetof(UPartUpdate, prev_writer), 8);
        }
        break;
      case UT_HEAP_DEL:
        ok = len >= sizeof(UHeapDel);
        if (ok) {
          memcpy(&p, b + offsetof(UHeapDel, prev_undo), 8);
          memcpy(&w, b + offsetof(UHeapDel, prev_writer), 8);
        }
        break;
      default:
        // Not a version of its own: the chain goes on from the item before.
        p = it->prev;
        w = it->tid;
        break;
    }
    mc_free(it);
    if (!ok) return -1;
  }
  return 1;
}
