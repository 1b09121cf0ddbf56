// Slotted-block primitives, verification and row-area scrambling. Every check
// precedes the first byte moved, so a raising primitive leaves the block as it
// was; the packed-row-area and zero-gap invariants hold after each call.
#include "storage/block.h"

#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

namespace {


// In an 8192-byte block slot 0 sits at 8188 and slot 1 at 8184, so adding a slot never moves the
// existing ones.
int slot_pos(int n) { return g_blk_size - 4 * (n + 1); }
void set_slot(Block* b, int n, uint32_t w) { blk_put<uint32_t>(b, slot_pos(n), w); }
void set_free(Block* b, int v) { blk_put<uint16_t>(b, BLK_FREE, static_cast<uint16_t>(v)); }
void set_count(Block* b, int v) { blk_put<uint16_t>(b, BLK_COUNT, static_cast<uint16_t>(v)); }
int dir_start(const Block* b) { return g_blk_size - 4 * blk_count(b); }
// The end of the row area is not stored but derived from count and free. With 8192 bytes, two
// slots and 8000 free, the directory starts at 8184 and the rows end at 184. Callers therefore
// read it before changing either field.
int row_end(const Block* b) { return dir_start(b) - blk_free(b); }

// Every slot (deleted ones too) whose piece lies after `off` moves by delta.
void shift_slots_after(Block* b, int off, int delta) {
  int count = blk_count(b);
  for (int i = 0; i < count; i++) {
    uint32_t w = blk_slot(b, i);
    // The offset is in the low bits of the word, so adding delta to the whole word moves the
    // offset and keeps length and flags.
    if (slot_off(w) > off) set_slot(b, i, w + delta);
  }
}

// Removes the bytes of slot n from the row area; returns the removed length.
int cut_piece(Block* b, int n) {
  // Closes the hole by moving the later bytes down and zeroes the tail this frees. Slot words,
  // count and free still describe the old layout on return; the caller has to correct them.
  uint32_t w = blk_slot(b, n);
  int o = slot_off(w), l = slot_len(w), end = row_end(b);
  if (o > end) qv_raise(ERR_SYSEX, err::REP_TUP_SIZE, o, end);
  uint8_t* p = blk_bytes(b);
  memmove(p + o, p + o + l, end - o - l);
  memset(p + end - l, 0, l);
  return l;
}

// XOR with the key repeated every 340 bytes, so a second run with the same key restores the rows.
// Header and directory stay readable, because count and free are needed to find the same end
// again.
void xor_row_area(Block* b, const char* key) {
  uint8_t* p = blk_bytes(b);
  int end = row_end(b);
  for (int i = BLK_HEAD_SIZE, k = 0; i < end; i++, k = (k + 1) % 340) p[i] ^= key[k];
}

[[maybe_unused]] bool blk_all_zero(const Block* b) {
  const uint8_t* p = blk_bytes(b);
  for (int i = 0; i < g_blk_size; i++)
    if (p[i]) return false;
  return true;
}

}  // namespace

// The LSN and the backup mark survive the wipe, so reformatting a page does not make it look older
// to replay. An empty 8192-byte block starts with 8168 bytes free.
void blk_format(Block* b, int kind, int16_t next) {
  uint8_t mark = blk_bytes(b)[BLK_KIND] & BLK_BACKUP_MARK;
  uint64_t lsn = blk_lsn(b);
  memset(b, 0, g_blk_size);
  blk_put<uint64_t>(b, BLK_LSN, lsn);
  blk_bytes(b)[BLK_KIND] = static_cast<uint8_t>(kind | mark);
  set_free(b, g_blk_size - BLK_HEAD_SIZE);
  blk_put<int16_t>(b, BLK_NEXT, next);
}

void blk_format_zeroed(Block* b, int kind, int16_t next) {
  QV_ASSERT(blk_all_zero(b));
  blk_bytes(b)[BLK_KIND] = static_cast<uint8_t>(kind);
  set_free(b, g_blk_size - BLK_HEAD_SIZE);
  blk_put<int16_t>(b, BLK_NEXT, next);
}

int blk_insert_tup(Block* b, const void* src, short len) {
  int free = blk_free(b);
  // Four bytes are held back for the new slot word: with 100 free, a piece may have at most 96.
  if (len > static_cast<short>(free - 4)) qv_raise(ERR_SYSEX, err::ROW_SIZE, len, free - 4);
  int count = blk_count(b), end = row_end(b);
  memcpy(blk_bytes(b) + end, src, len);
  set_slot(b, count, (static_cast<uint32_t>(len) << 16) | end);
  set_count(b, count + 1);
  set_free(b, free - len - 4);
  return count;
}

int blk_insert_ov_tup(Block* b, short n, const void* src, short len) {
  int free = blk_free(b), count = blk_count(b);
  if (len > static_cast<short>(free - 4)) qv_raise(ERR_SYSEX, err::ROW_SIZE, len, free - 4);
  if (n > count) qv_raise(ERR_SYSEX, err::ROW_NO, n, count);
  int end = row_end(b);
  memcpy(blk_bytes(b) + end, src, len);
  set_slot(b, n, (static_cast<uint32_t>(len) << 16) | SLOT_OV | end);
  // Only a new slot enlarges the directory, so reusing an existing one costs just the piece. Any
  // bytes that slot held before are not reclaimed here.
  if (n == count) {
    set_count(b, count + 1);
    set_free(b, free - len - 4);
  } else {
    set_free(b, free - len);
  }
  return n;
}

void blk_delete_nth_tup(Block* b, int n) {
  int count = blk_count(b);
  if (n < 0 || n >= count) qv_raise(ERR_SYSEX, err::ROW_NO, n, count - 1);
  int o = slot_off(blk_slot(b, n));
  int l = cut_piece(b, n);
  // The slot keeps its offset with length 0, so the other row numbers stay valid. With 40-byte
  // pieces at 24, 64 and 104, deleting slot 1 moves slot 2 to 64 and frees 40 bytes, not 44.
  set_slot(b, n, SLOT_DELETED | o);
  shift_slots_after(b, o, -l);
  set_free(b, blk_free(b) + l);
}

void blk_delete_nth_tup_i(Block* b, int n) {
  int count = blk_count(b);
  if (n < 0 || n >= count) qv_raise(ERR_SYSEX, err::ROW_NO, n, count - 1);
  int o = slot_off(blk_slot(b, n));
  int l = cut_piece(b, n);
  for (int i = n; i < count - 1; i++) set_slot(b, i, blk_slot(b, i + 1));
  // The vacated word now belongs to the gap and must be zero. The count drops before the offsets
  // are shifted, so that pass skips it.
  set_slot(b, count - 1, 0);
  set_count(b, count - 1);
  shift_slots_after(b, o, -l);
  set_free(b, blk_free(b) + l + 4);
}

int blk_replace_nth_tup(Block* b, int n, const void* src, short len) {
  int count = blk_count(b);
  if (n < 0 || n >= count) qv_raise(ERR_SYSEX, err::ROW_NO, n, count - 1);
  uint32_t w = blk_slot(b, n);
  int o = slot_off(w), l = slot_len(w), end = row_end(b), free = blk_free(b);
  if (o > end) qv_raise(ERR_SYSEX, err::REP_TUP_SIZE, o, end);
  uint8_t* p = blk_bytes(b);
  // A piece that is not longer is overwritten in place. The slot word stays, so slot_len still
  // reports the old length and the bytes after len keep their old content.
  if (len <= l) {
    memcpy(p + o, src, len);
    return 1;
  }
  int g = len - l;
  if (g > free) qv_raise(ERR_SYSEX, err::ROW_SIZE, g, free);
  // The tail has to move up before the new bytes are written, or they would overwrite it. Growing
  // from 40 to 56 bytes needs only 16 free, as the slot already exists.
  memmove(p + o + len, p + o + l, end - o - l);
  memcpy(p + o, src, len);
  shift_slots_after(b, o, g);
  // The low 16 bits carry over both the offset and the overflow flag.
  set_slot(b, n, (static_cast<uint32_t>(len) << 16) | (w & 0xFFFF));
  set_free(b, free - g);
  return 1;
}

// The bytes always go to the end of the row area; only the directory holds the order of the rows.
// Inserting at slot 1 of 3 moves word 2 to 3, then 1 to 2, running from the top so that no word is
// lost.
int blk_insert_nth_tup_i(Block* b, int n, const void* src, int len) {
  int free = blk_free(b), count = blk_count(b);
  if (len > free - 4) qv_raise(ERR_SYSEX, err::ROW_SIZE, len, free - 4);
  int end = row_end(b);
  memcpy(blk_bytes(b) + end, src, len);
  // The directory grows towards the block start: slot count is the new lowest.
  for (int i = count; i > n; i--) set_slot(b, i, blk_slot(b, i - 1));
  set_slot(b, n, (static_cast<uint32_t>(len) << 16) | end);
  set_count(b, count + 1);
  set_free(b, free - len - 4);
  return count;
}

bool check_block(unsigned store_no, BlkNo blk_no, int blk_sn, Block* b) {
  int count = blk_count(b);
  int dir = g_blk_size - 4 * count;
  // With no slots, or a directory reaching the header, no row can be located and the block is
  // emptied; its LSN, kind and next link stay. At 8192 bytes, 2041 slots still pass and 2042 do
  // not.
  if (count == 0 || dir <= BLK_HEAD_SIZE) {
    memset(blk_bytes(b) + BLK_HEAD_SIZE, 0, g_blk_size - BLK_HEAD_SIZE);
    set_count(b, 0);
    set_free(b, g_blk_size - BLK_HEAD_SIZE);
    reg_sys_trace("BLK_ERR", "Tup num error(STORE_NO=%d,BLK_NO=%d,BLK_SN=%d)", store_no, blk_no, blk_sn);
    return true;
  }
  bool changed = false;
  int high = BLK_HEAD_SIZE;
  for (int i = 0; i < count; i++) {
    uint32_t w = blk_slot(b, i);
    int end = slot_off(w) + slot_len(w);
    if (end > dir) {
      // Its bytes run into the directory and cannot be moved: the slot is
      // kept for its number but holds nothing, and its end does not count.
      reg_sys_trace("BLK_ERR", "Row len error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)", store_no,
                    blk_no, blk_sn, i + 1);
      set_slot(b, i, SLOT_DELETED);
      changed = true;
      continue;
    }
    if (slot_len(w) > 0 && end > high) high = end;
  }
  // Free must equal the gap between the highest row end and the directory: 2000 for a directory at
  // 8000 and rows ending at 6000. Otherwise the gap is zeroed and free set from the slots.
  if (blk_free(b) != dir - high) {
    reg_sys_trace("BLK_ERR", "Free size error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d)", store_no, blk_no, blk_sn);
    memset(blk_bytes(b) + high, 0, dir - high);
    set_free(b, dir - high);
    return true;
  }
  return changed;
}

void encrypt_blk(int key_no, Block* b) {
  const char* key = get_encrypt_key(key_no);
  if (!key) return;
  // The key number goes into the header, which is not scrambled, so decrypt_blk can find the key
  // without being told.
  blk_bytes(b)[BLK_KEYNO] = static_cast<uint8_t>(key_no);
  xor_row_area(b, key);
}

void decrypt_blk(Block* b) {
  const char* key = get_encrypt_key(blk_bytes(b)[BLK_KEYNO]);
  if (!key) return;
  blk_bytes(b)[BLK_KEYNO] = 0;
  xor_row_area(b, key);
}
