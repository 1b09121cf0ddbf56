// Spill files.
#include "server/err_no.h"
#include "storage/vfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "server/error.h"
#include "server/event_center.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thread.h"
#include "storage/lbuff.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/tmp_store.h"
#include "types/qvvar.h"

namespace {

int64_t chunk_bytes() { return g_chunk_size; }

// Casting back to VFile is valid because link is its first member, so the entry and the file share
// one address.
void release_entry(CleanupEntry* e) { delete_vfile(reinterpret_cast<VFile*>(e)); }

// An entry off the list points to itself, or is null while the record is still zeroed; both count
// as not linked.
bool linked(const VFile* f) { return f->link.next && f->link.next != &f->link; }

// Whether the calling thread still holds b: a failed task's resource release
// may have dropped the latch before the cleanup list deletes the file.
bool held_here(const Buffer* b) {
  // Without a thread object the index starts at -1, so the loop is skipped and the answer is
  // false. The scan runs from the newest hold backwards.
  Thd* t = curr_thd();
  for (int i = t ? t->held_num - 1 : -1; i >= 0; i--)
    if (t->held[i].kind == HELD_BUFFER && t->held[i].obj == b) return true;
  return false;
}

// Large block of the file holding the byte at pos.
int64_t lblk_of(int64_t pos) { return pos / g_lblk_size; }

struct VFileState {
  // Starts at 0 through the zeroed allocation, which matches cur_store being the first store.
  int64_t cur_idx;   // chunk index of cur_store in the segment
  // Meaningful only while the file's buffer is set.
  int64_t buf_lblk;  // large block of the file the held buffer is
};

// The record lives in one allocation with its private state behind it.
VFileState* st(VFile* f) { return reinterpret_cast<VFileState*>(f + 1); }

// Makes the store holding chunk idx current.
void move_to_chunk(VFile* f, int64_t idx) {
  VFileState* s = st(f);
  if (idx == s->cur_idx) return;
  // The step is relative to the current store and negative when moving back, so cur_idx must
  // change together with cur_store.
  f->cur_store = seek_store(f->cur_store, static_cast<int>(idx - s->cur_idx));
  s->cur_idx = idx;
}

// Latches large block lblk of the file (the held buffer when it is that one).
void latch(VFile* f, int64_t lblk, LockT mode, bool fresh) {
  // At most one large block is held per file, so moving to another gives up the old latch first.
  if (f->buffer && st(f)->buf_lblk != lblk) vf_release_buff(f);
  if (f->buffer) {
    // A block latched for reading is raised to exclusive before a write. One already held
    // exclusively also serves reads and is not lowered.
    if (mode == LOCK_X && buff_mode(f->buffer) != LOCK_X) chg_lbuff_lock(f->buffer, LOCK_X);
    return;
  }
  int64_t off = lblk * g_lblk_size;
  move_to_chunk(f, off / chunk_bytes());
  Store* s = f->cur_store;
  int i = static_cast<int>((off % chunk_bytes()) / g_lblk_size);
  // Turns the offset into a block number of the space. With chunks of four large blocks, large
  // block 6 lies in chunk 1 at i = 2, so two large blocks' worth of blocks are added to that
  // chunk's first block.
  int blk = s->chunk_no * blks_per_chunk() + i * (g_lblk_size / g_blk_size);
  Buffer* b = lock_space_lbuff(s->space_id, blk, mode, fresh ? BUF_NEW : 0);
  if (!b) {
    report_store_error(s->gsto_no, s->store_no, static_cast<int16_t>(i));
    qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), s->store_no, i);
  }
  f->buffer = b;
  st(f)->buf_lblk = lblk;
}

int64_t write_framed(VFile* f, const void* bytes, int64_t n, bool two) {
  // Checked on the 64-bit length, before the narrowing to 16 bits could wrap it.
  if (n > VF_ROW_MAX) qv_raise(ERR_ERROR, err::REC_LEN);
  int64_t at = f->position;
  uint16_t w = static_cast<uint16_t>(n);
  bool keep = f->keep;
  f->keep = true;  // one latch for the record's pieces
  try {
    vf_write(f, &w, 2);
    vf_write(f, bytes, n);
    if (two) vf_write(f, &w, 2);
  } catch (...) {
    f->keep = keep;
    if (!keep) vf_release_buff(f);
    throw;
  }
  f->keep = keep;
  if (!keep) vf_release_buff(f);
  return at;
}

uint16_t read_word(VFile* f) {
  uint16_t w = 0;
  // A word cut off by the end of the data reads as 0, so callers handle it like an end marker.
  if (vf_read(f, &w, 2) < 2) return 0;
  return w;
}

// Reads n bytes at the position into the cell. REQUIRES: n bytes remain.
void read_into(VFile* f, QVVar* v, uint16_t n) {
  char* dst = var_reserve(v, n);
  vf_read(f, dst, n);
}

}  // namespace

VFile* create_vfile(bool keep) {
  VFile* f = static_cast<VFile*>(mc_alloc0(g_mem, sizeof(VFile) + sizeof(VFileState)));
  try {
    // The file is not on the cleanup list yet, so a failure here has to free the record itself.
    f->cur_store = create_store(0, TMP_STO_SPILL, STO_MAJOR, 0, 0, -1);
  } catch (...) {
    mc_free(f);
    throw;
  }
  f->first_store = f->cur_store->store_no;
  f->capacity = chunk_bytes();
  f->keep = keep;
  f->link.release = release_entry;
  f->link.next = f->link.prev = &f->link;
  vf_link(f);
  return f;
}

void vf_link(VFile* f) {
  Thd* t = curr_thd();
  if (!t || linked(f)) return;
  CleanupEntry* head = &t->cleanup_list;
  // The list is circular around its head, which is set up on first use. New entries go to the
  // front.
  if (!head->next) head->next = head->prev = head;
  f->link.next = head->next;
  f->link.prev = head;
  head->next->prev = &f->link;
  head->next = &f->link;
}

void vf_unlink(VFile* f) {
  if (!linked(f)) return;
  f->link.prev->next = f->link.next;
  f->link.next->prev = f->link.prev;
  f->link.next = f->link.prev = &f->link;
}

void delete_vfile(VFile* f) {
  if (!f) return;
  vf_unlink(f);
  // The latch may already be gone when the cleanup list calls this after a failed task; unlocking
  // it again would release something the thread does not hold.
  if (f->buffer && held_here(f->buffer)) unlock_lbuff(f->buffer, REUSE_FIRST);
  f->buffer = nullptr;
  if (f->first_store) drop_stores(f->first_store);
  mc_free(f);
}

void vf_release_buff(VFile* f) {
  if (!f || !f->buffer) return;
  Buffer* b = f->buffer;
  f->buffer = nullptr;
  if (held_here(b)) unlock_lbuff(b, REUSE_FIRST);
}

int64_t vf_seek(VFile* f, int64_t offset, int whence) {
  int64_t to = f->position;
  if (whence == 0) to = offset;
  else if (whence == 1) to = f->position + offset;
  else if (whence == 2) to = f->size + offset;
  // Clamping to the written data means a seek cannot leave a gap. Callers get the position
  // actually reached, and an unknown whence keeps the old one.
  to = std::clamp<int64_t>(to, 0, f->size);
  if (f->buffer && st(f)->buf_lblk != lblk_of(to)) vf_release_buff(f);
  f->position = to;
  return to;
}

int64_t vf_read(VFile* f, void* dst, int64_t n) {
  // Reads are cut at the end of the data, so the result may be less than n, and is 0 at the end.
  int64_t want = std::min(n, f->size - f->position);
  int64_t done = 0;
  char* out = static_cast<char*>(dst);
  try {
    while (done < want) {
      int64_t o = f->position % g_lblk_size;
      latch(f, lblk_of(f->position), LOCK_S, false);
      int64_t r = std::min<int64_t>(g_lblk_size - o, want - done);
      memcpy(out + done, reinterpret_cast<char*>(f->buffer->block) + o, r);
      f->position += r;
      done += r;
      // Once the position passes the block's last byte the next access needs another block, so the
      // latch goes even when keep is set.
      if (o + r == g_lblk_size) vf_release_buff(f);
    }
  } catch (...) {
    vf_release_buff(f);
    throw;
  }
  if (!f->keep) vf_release_buff(f);
  return done;
}

int64_t vf_write(VFile* f, const void* src, int64_t n) {
  const char* in = static_cast<const char*>(src);
  int64_t done = 0;
  try {
    // The segment always reaches past the data.
    while (f->position + n >= f->capacity) {
      Store* head = get_store(f->first_store);
      Store* added = head ? append_store(head, -1) : nullptr;
      if (!added) qv_raise(ERR_ERROR, err::STORE_DISK_ALLOC);
      f->capacity += chunk_bytes();
    }
    while (done < n) {
      int64_t o = f->position % g_lblk_size;
      // Only a block starting at the end of the data holds nothing yet. Any other block has bytes
      // around the written range that must survive.
      bool fresh = f->position >= f->size && o == 0;
      latch(f, lblk_of(f->position), LOCK_X, fresh);
      int64_t r = std::min<int64_t>(g_lblk_size - o, n - done);
      memcpy(reinterpret_cast<char*>(f->buffer->block) + o, in + done, r);
      f->position += r;
      done += r;
      f->size = std::max(f->size, f->position);
      if (o + r == g_lblk_size) vf_release_buff(f);
    }
  } catch (...) {
    vf_release_buff(f);
    throw;
  }
  if (!f->keep) vf_release_buff(f);
  return done;
}

int64_t vf_write_rec1(VFile* f, const void* bytes, int n) { return write_framed(f, bytes, n, false); }
int64_t vf_write_rec(VFile* f, const void* bytes, int n) { return write_framed(f, bytes, n, true); }
int64_t vf_write_srow1(VFile* f, const SRow* r) { return write_framed(f, r, srow_len(r), false); }
int64_t vf_write_srow(VFile* f, const SRow* r) { return write_framed(f, r, srow_len(r), true); }
int64_t vf_write_row1(VFile* f, const Row* r) {
  return write_framed(f, r, ROW_PREFIX + srow_len(row_srow(r)), false);
}
int64_t vf_write_row(VFile* f, const Row* r) {
  return write_framed(f, r, ROW_PREFIX + srow_len(row_srow(r)), true);
}

int vf_read_row1(VFile* f, QVVar* v) {
  int64_t at = f->position;
  uint16_t n = read_word(f);
  // A record that runs past the end counts as no record; the position returns to its length word
  // and the cell stays untouched.
  if (n == 0 || f->size - f->position < n) {
    vf_seek(f, at, 0);
    return 0;
  }
  read_into(f, v, n);
  return 1;
}

int vf_read_row(VFile* f, QVVar* v) {
  int64_t at = f->position;
  uint16_t n = read_word(f);
  // The payload and its trailing word must both remain.
  if (n == 0 || f->size - f->position < int64_t{n} + 2) {
    vf_seek(f, at, 0);
    return 0;
  }
  // The trailing word is checked before the cell is touched.
  vf_seek(f, n, 1);
  uint16_t tail = read_word(f);
  if (tail != n) {
    vf_seek(f, at, 0);
    return 0;
  }
  // For n = 10 at position 0, the tail check ended at 14; this returns to 2, the read ends at 12,
  // and the last seek steps over the tail to 14.
  vf_seek(f, at + 2, 0);
  read_into(f, v, n);
  vf_seek(f, 2, 1);
  return 1;
}

int vf_pread_row(VFile* f, int64_t pos, QVVar* v) {
  vf_seek(f, pos, 0);
  return vf_read_row1(f, v);
}

int vf_back_read_row(VFile* f, QVVar* v) {
  // The smallest record takes five bytes: two words and one byte of data.
  if (f->position <= 4) return 0;
  vf_seek(f, -2, 1);
  uint16_t n = read_word(f);
  if (n == 0 || f->position < int64_t{n} + 4) return 0;
  vf_seek(f, -(int64_t{n} + 2), 1);
  read_into(f, v, n);
  // Leaves the position at the record's leading word, ready for the next backward read. From 14
  // with n = 10: the tail is read at 12, the payload from 2 to 12, and this goes back to 0.
  vf_seek(f, -(int64_t{n} + 2), 1);
  return 1;
}

int64_t vf_skip_row(VFile* f, int64_t pos, int dir) {
  if (dir > 0) {
    if (pos >= f->size) return -1;
    vf_seek(f, pos, 0);
    uint16_t n = read_word(f);
    if (n == 0) return -1;
    // May return the end of the data, where the next forward call gives -1.
    return vf_seek(f, int64_t{n} + 2, 1);
  }
  if (pos <= 0) return -1;
  vf_seek(f, pos - 2, 0);
  uint16_t n = read_word(f);
  if (n == 0) return -1;
  // Reading the tail brought the position back to pos, so the payload and both words are
  // subtracted: from 14 with n = 10 this gives 0.
  return vf_seek(f, -(int64_t{n} + 4), 1);
}

int64_t vf_skip_row1(VFile* f, int64_t pos, int dir) {
  if (dir > 0) {
    if (pos >= f->size) return -1;
    vf_seek(f, pos, 0);
    uint16_t n = read_word(f);
    if (n == 0) return -1;
    return vf_seek(f, n, 1);
  }
  if (pos <= 0) return -1;
  vf_seek(f, pos - 2, 0);
  uint16_t n = read_word(f);
  return vf_seek(f, -(int64_t{n} + 2), 1);
}

// ---- Kept files

namespace {

struct KeptSlot {
  VFile* file = nullptr;
  // Survives the taking of the file, so a later file in the same slot gets a different key.
  uint32_t gen = 0;
};
std::mutex kept_mtx;  // guards kept
KeptSlot kept[VF_KEPT_MAX];

}  // namespace

uint64_t vf_keep(VFile* f) {
  QV_ASSERT(f);
  std::lock_guard<std::mutex> g(kept_mtx);
  for (uint32_t i = 0; i < VF_KEPT_MAX; i++) {
    KeptSlot& s = kept[i];
    if (s.file) continue;
    // Generation 0 is skipped on wrap-around, which keeps a key from ever being 0.
    if (++s.gen == 0) s.gen = 1;
    s.file = f;
    vf_unlink(f);
    // Generation in the high half, slot in the low: slot 3 at generation 2 gives 8589934595.
    return uint64_t{s.gen} << 32 | i;
  }
  raise_mem_err(64);
}

VFile* vf_take_kept(uint64_t key) {
  auto slot = static_cast<uint32_t>(key & 0xFFFFFFFFu);
  auto gen = static_cast<uint32_t>(key >> 32);
  VFile* f = nullptr;
  {
    std::lock_guard<std::mutex> g(kept_mtx);
    // The slot is range-checked before it indexes the table, since the key comes from another
    // node.
    if (slot >= VF_KEPT_MAX || gen == 0 || kept[slot].gen != gen || !kept[slot].file) return nullptr;
    f = kept[slot].file;
    // Emptied under the same lock as the lookup, so two requests with one key cannot both get the
    // file.
    kept[slot].file = nullptr;
  }
  vf_link(f);
  return f;
}
