// Chunk bitmaps, chunk allocation and tablespace creation and opening.
// Bitmap blocks are changed only under the space's mutex and their X latch;
// a data space logs each change first and stamps the buffer with the record's
// position, so write-back never writes the block ahead of its redo.
#include "storage/space_mgr.h"
#include "server/err_no.h"
#include "storage/ov_store.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage/remote_call.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/redo_ctl.h"
#include "storage/datafile.h"
#include "storage/dblwr.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "storage/space_redo.h"
#include "storage/store.h"

int32_t data_alloc_no, temp_alloc_no;

const uint8_t FreeNum[256] = {
#define Z(n) static_cast<uint8_t>(8 - __builtin_popcount(n))
#define R4(b) Z(b), Z(b + 1), Z(b + 2), Z(b + 3)
#define R16(b) R4(b), R4(b + 4), R4(b + 8), R4(b + 12)
#define R64(b) R16(b), R16(b + 16), R16(b + 32), R16(b + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef Z
};

namespace {


// Serialises tablespace creation on this node (the tablespace catalog lock).
pthread_mutex_t space_ddl_lock = PTHREAD_MUTEX_INITIALIZER;
// Set by hold_space_changes; read and written under space_ddl_lock.
bool space_changes_held = false;

void refuse_if_held() {
  if (space_changes_held) qv_raise(ERR_ERROR, err::BAK_RUNNING);
}

template <class R>
uint64_t log_rec(R& r, XType type) {
  r.h.type = type;
  return reg_redo_item(&r, sizeof r);
}

// The write-back must not write the block before its redo record; the X
// latch keeps the write path off the buffer while the position changes.
void stamp(Buffer* b, uint64_t pos) {
  if (pos > b->lsn) b->lsn = pos;
}

bool is_temp(const Tablespace* ts) { return ts->kind == TEMP_SPACE; }
bool has_bitmaps(const Tablespace* ts) { return ts->kind == DATA_SPACE || ts->kind == TEMP_SPACE; }

Buffer* latch_bmp(const Tablespace* ts, int blk, LockT mode, int flags = 0) {
  Buffer* b = lock_space_buff(ts->space_id, blk, mode, flags);
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, g_my_node_id, ts->space_id, blk);
  return b;
}

uint8_t* bmp(Buffer* b) { return blk_bytes(b->block); }
int32_t get_i32(Buffer* b, int off) { return blk_get<int32_t>(b->block, off); }
void put_i32(Buffer* b, int off, int32_t v) { blk_put<int32_t>(b->block, off, v); }
uint64_t raise_blk_lsn(Buffer* b) {
  uint64_t l = blk_lsn(b->block) + 1;
  blk_put<uint64_t>(b->block, BLK_LSN, l);
  return l;
}

int bmp_blk_range(const Tablespace* ts) {
  return std::min(ts->chunk_num / chunks_per_bmp_blk() + 1, bmp_blk_num());
}

bool file_full(const DataFile* f) { return f->max_size != -1 && f->curr_size >= f->max_size; }

// Searches the space's bitmap for its lowest free chunk and takes it.
// REQUIRES: ts->mutex. Returns 0 when none.
int take_lowest_chunk(Tablespace* ts) {
  for (int i = 0; i < bmp_blk_num(); i++) {
    if (ts->bmp_tab[i].free_num == 0) continue;
    Buffer* b = latch_bmp(ts, i, LOCK_X);
    int units = get_i32(b, BMP_UNIT_NUM);
    uint8_t* bits = bmp(b) + BMP_BITS;
    for (int j = 0; j < units / 8; j++) {
      if (!FreeNum[bits[j]]) continue;
      int k = __builtin_ctz(static_cast<unsigned>(~bits[j]) & 0xFF);
      bits[j] = static_cast<uint8_t>(bits[j] | (1 << k));
      int32_t free_num = get_i32(b, BMP_FREE_NUM) - 1;
      put_i32(b, BMP_FREE_NUM, free_num);
      ts->bmp_tab[i].free_num = static_cast<uint32_t>(free_num);
      ts->free_chunk_num--;
      if (!is_temp(ts)) {
        XAllocChunk r{};
        r.h.lsn = raise_blk_lsn(b);
        r.space = ts->space_id;
        r.free_num = free_num;
        r.byte_idx = i * (g_blk_size - BMP_BITS) + j;
        r.value = bits[j];
        stamp(b, log_rec(r, XT_ALLOC_CHUNK));
      }
      unlock_buff(b, REUSE_LAST);
      return (i * (g_blk_size - BMP_BITS) + j) * 8 + k;
    }
    unlock_buff(b, REUSE_LAST);
  }
  return 0;
}

// The next usable space of the kind, round robin; null when there is none.
Tablespace* pick_space(bool temp) {
  pthread_mutex_t* lock = temp ? &temp_cata_lock : &data_cata_lock;
  Tablespace** list = temp ? temp_spaces : data_spaces;
  int32_t& num = temp ? temp_space_num : data_space_num;
  int32_t& pos = temp ? temp_alloc_no : data_alloc_no;
  MutexGuard g(lock);
  if (num <= 0) return nullptr;
  // A failed space is never handed out, even when no other one is left.
  for (int n = 0; n < num; n++) {
    pos = pos + 1 >= num ? 0 : pos + 1;
    Tablespace* ts = list[pos];
    if (ts && !ts->media_error) return ts;
  }
  return nullptr;
}

int open_flags(int kind) {
  int flags = g_datafile_flag;
  if ((kind == GSYS_SPACE || kind == LSYS_SPACE) && g_catalog_write_through == 2) flags |= O_DSYNC;
  return flags;
}

// Enters a space in the table of all spaces and its kind's list.
// The kind's allocation list of a data or temporary space, with its lock.
struct KindList {
  pthread_mutex_t* lock;
  Tablespace** list;
  int32_t* num;
};
KindList kind_list(const Tablespace* ts) {
  if (ts->kind == TEMP_SPACE) return {&temp_cata_lock, temp_spaces, &temp_space_num};
  return {&data_cata_lock, data_spaces, &data_space_num};
}

// Takes the space off its kind's list, so that no chunk is handed out from
// it; false when it is the last one of its kind.
bool unlist_space(Tablespace* ts) {
  KindList k = kind_list(ts);
  MutexGuard g(k.lock);
  if (*k.num <= 1) return false;
  int at = 0;
  while (at < *k.num && k.list[at] != ts) at++;
  if (at == *k.num) return false;
  for (int i = at; i + 1 < *k.num; i++) {
    k.list[i] = k.list[i + 1];
    k.list[i]->kind_no = static_cast<uint16_t>(i);
  }
  k.list[--*k.num] = nullptr;
  return true;
}

void relist_space(Tablespace* ts) {
  {
    MutexGuard g(&ts->mutex);
    ts->dropping = false;
  }
  KindList k = kind_list(ts);
  MutexGuard g(k.lock);
  ts->kind_no = static_cast<uint16_t>(*k.num);
  k.list[(*k.num)++] = ts;
}

// Chunks handed out of the space, chunk 0 (its bitmaps) included.
// REQUIRES: ts->mutex.
int64_t used_chunks(const Tablespace* ts) {
  int64_t used = 0;
  for (int i = 0; i < bmp_blk_num(); i++) used += int64_t{ts->bmp_tab[i].unit_num} - ts->bmp_tab[i].free_num;
  return used;
}

void register_space(Tablespace* ts) {
  {
    MutexGuard g(&space_cata_lock);
    all_spaces[ts->space_id] = ts;
    if (all_space_num <= ts->space_id) all_space_num = ts->space_id + 1;
    if (ts->kind == LSYS_SPACE) {
      sys_space = ts;
      sys_space_id = ts->space_id;
    } else if (ts->kind == USYS_SPACE) {
      undo_sys_space = ts;
    }
  }
  auto add = [ts](pthread_mutex_t* lock, Tablespace** list, int32_t& num) {
    MutexGuard g(lock);
    ts->kind_no = static_cast<uint16_t>(num);
    list[num++] = ts;
  };
  if (ts->kind == DATA_SPACE) add(&data_cata_lock, data_spaces, data_space_num);
  else if (ts->kind == TEMP_SPACE) add(&temp_cata_lock, temp_spaces, temp_space_num);
  else if (ts->kind == UNDO_SPACE) add(&undo_cata_lock, undo_spaces, undo_space_num);
}

Tablespace* new_space(const char* name, int kind) {
  Tablespace* ts = static_cast<Tablespace*>(mc_alloc0(cata_mem, sizeof(Tablespace)));
  ts->kind = static_cast<uint32_t>(kind);
  ts->name = mc_strdup(cata_mem, name);
  pthread_mutex_init(&ts->mutex, nullptr);
  return ts;
}

void free_space(Tablespace* ts) {
  for (DataFile* f = ts->datafiles; f;) {
    DataFile* next = f->next;
    close_data_file(f);
    f = next;
  }
  pthread_mutex_destroy(&ts->mutex);
  mc_free(ts->name);
  mc_free(ts);
}

void append_file(Tablespace* ts, DataFile* f) {
  DataFile** tail = &ts->datafiles;
  while (*tail) tail = &(*tail)->next;
  *tail = f;
  ts->datafile_num++;
}

DataFile* last_file(Tablespace* ts) {
  DataFile* f = ts->datafiles;
  while (f && f->next) f = f->next;
  return f;
}

// The space an ALTER names, after clearing an earlier error of the thread.
// Raises 50 when there is none.
Tablespace* space_to_alter(const char* space_name) {
  Thd* thd = curr_thd();
  if (thd && thd->err_level > 1) {
    thd->err_level = 0;
    thd->err_no = 0;
    thd->err_text[0] = 0;
  }
  Tablespace* ts;
  {
    MutexGuard g(&space_cata_lock);
    ts = find_tablespace(space_name);
  }
  if (!ts) qv_raise(ERR_ERROR, err::SPACE_NO_EXIST, space_name);
  return ts;
}

void space_inited_event(const Tablespace* ts) {
  reg_sys_event("SYS_START", "SYSTEM", "", "tablespace(%d,%s) inited.", ts->space_id, ts->name);
}

}  // namespace

int bmp_blk_num() {
  constexpr int table = static_cast<int>(sizeof(Tablespace::bmp_tab) / sizeof(BmpCount));
  return std::min(blks_per_chunk(), table);
}

int64_t min_space_bytes() { return std::max<int64_t>(DATAFILE_UNIT, int64_t{MIN_SPACE_CHUNKS} * g_chunk_size); }

int count_chunks(Tablespace* ts) {
  int64_t sum = 0;
  for (DataFile* f = ts->datafiles; f; f = f->next) {
    f->blk_num = static_cast<int32_t>(f->curr_size / g_blk_size);
    sum += int64_t{f->blk_num} * g_blk_size;
    if (!file_full(f)) break;
  }
  return static_cast<int>(sum / g_chunk_size);
}

void init_data_tablespace(Tablespace* ts) {
  int n = count_chunks(ts);
  ts->chunk_num = ts->free_chunk_num = n;
  int remaining = n;
  // A temporary space, formatted at every start, writes the bitmap blocks
  // its chunks need; growth formats the others as it reaches them.
  int formatted = is_temp(ts) ? bmp_blk_range(ts) : bmp_blk_num();
  for (int i = formatted; i < bmp_blk_num(); i++) ts->bmp_tab[i] = {0, 0};
  for (int i = 0; i < formatted; i++) {
    Buffer* b = latch_bmp(ts, i, LOCK_X, BUF_NEW);
    int cnt = std::min(remaining, chunks_per_bmp_blk());
    put_i32(b, BMP_UNIT_NUM, cnt);
    put_i32(b, BMP_FREE_NUM, cnt);
    ts->bmp_tab[i] = {static_cast<uint32_t>(cnt), static_cast<uint32_t>(cnt)};
    if (!is_temp(ts)) {
      XInitBmpBlk r{};
      r.space = ts->space_id;
      r.blk = i;
      r.units = cnt;
      stamp(b, log_rec(r, XT_INIT_BMP_BLK));
    }
    unlock_buff(b, REUSE_LAST);
    remaining -= cnt;
  }
  // Chunk 0 holds the bitmaps themselves.
  Buffer* b = latch_bmp(ts, 0, LOCK_X);
  bmp(b)[BMP_BITS] = 1;
  int32_t free_num = get_i32(b, BMP_FREE_NUM) - 1;
  put_i32(b, BMP_FREE_NUM, free_num);
  ts->bmp_tab[0].free_num = static_cast<uint32_t>(free_num);
  ts->free_chunk_num--;
  if (!is_temp(ts)) {
    XAllocChunk r{};
    r.h.lsn = raise_blk_lsn(b);
    r.space = ts->space_id;
    r.free_num = free_num;
    r.byte_idx = 0;
    r.value = 1;
    stamp(b, log_rec(r, XT_ALLOC_CHUNK));
  }
  unlock_buff(b, REUSE_LAST);
}

void build_space_ctl(Tablespace* ts) {
  ts->chunk_num = count_chunks(ts);
  if (!has_bitmaps(ts)) return;
  ts->free_chunk_num = 0;
  for (int i = 0; i < bmp_blk_range(ts); i++) {
    Buffer* b = latch_bmp(ts, i, LOCK_S);
    ts->bmp_tab[i] = {static_cast<uint32_t>(get_i32(b, BMP_UNIT_NUM)),
                      static_cast<uint32_t>(get_i32(b, BMP_FREE_NUM))};
    ts->free_chunk_num += get_i32(b, BMP_FREE_NUM);
    unlock_buff(b, REUSE_LAST);
  }
}

void check_space_bitmaps(Tablespace* ts) {
  ts->chunk_num = count_chunks(ts);
  ts->free_chunk_num = 0;
  int remaining = ts->chunk_num;
  for (int i = 0; i < bmp_blk_range(ts); i++) {
    Buffer* b = latch_bmp(ts, i, LOCK_X);
    int expect = std::min(remaining, chunks_per_bmp_blk());
    remaining -= expect;
    int units = get_i32(b, BMP_UNIT_NUM);
    if (units != expect) {
      reg_sys_trace("BmpErr", "Bitmap block %d unitnumber %d error,must be %d.", i, units, expect);
      units = expect;
      put_i32(b, BMP_UNIT_NUM, units);
    }
    const uint8_t* bits = bmp(b) + BMP_BITS;
    int counted = 0;
    for (int j = 0; j < units / 8; j++) counted += FreeNum[bits[j]];
    for (int k = 0; k < units % 8; k++)
      if (!(bits[units / 8] & (1 << k))) counted++;
    int stored = get_i32(b, BMP_FREE_NUM);
    if (stored != counted) {
      reg_sys_trace("BmpErr", "Bitmap block %d free unitnumber %d error,must be %d.", i, stored, counted);
      put_i32(b, BMP_FREE_NUM, counted);
    }
    ts->bmp_tab[i] = {static_cast<uint32_t>(units), static_cast<uint32_t>(counted)};
    ts->free_chunk_num += counted;
    unlock_buff(b, REUSE_LAST);
  }
}

void rebuild_space_bitmaps(Tablespace* ts) {
  if (!has_bitmaps(ts)) {
    build_space_ctl(ts);
    return;
  }
  int per = chunks_per_bmp_blk();
  int old_num = ts->chunk_num;
  int new_num = count_chunks(ts);
  for (int i = old_num / per; i <= new_num / per && i < bmp_blk_num(); i++) {
    int units = i < new_num / per ? per : new_num % per;
    // Past a temporary space's old range the block was never formatted.
    bool fresh = is_temp(ts) && i > old_num / per;
    Buffer* b = latch_bmp(ts, i, LOCK_X, fresh ? BUF_NEW : 0);
    int grow = units - get_i32(b, BMP_UNIT_NUM);
    int32_t free_num = get_i32(b, BMP_FREE_NUM) + grow;
    put_i32(b, BMP_UNIT_NUM, units);
    put_i32(b, BMP_FREE_NUM, free_num);
    XAppendChunk r{};
    r.h.lsn = raise_blk_lsn(b);
    r.space = ts->space_id;
    r.blk = i;
    r.unit_num = units;
    r.free_num = free_num;
    stamp(b, log_rec(r, XT_APPEND_CHUNK));
    ts->bmp_tab[i] = {static_cast<uint32_t>(units), static_cast<uint32_t>(free_num)};
    ts->free_chunk_num += grow;
    unlock_buff(b, REUSE_LAST);
  }
  ts->chunk_num = new_num;
}

void check_all_spaces() {
  for (int i = 1; i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (!ts || !has_bitmaps(ts) || ts->media_error) continue;
    MutexGuard g(&ts->mutex);
    check_space_bitmaps(ts);
  }
}

bool append_data_space(Tablespace* ts) {
  DataFile* f = ts->datafiles;
  while (f && file_full(f)) f = f->next;
  if (!f) return false;
  if (is_temp(ts) && g_max_temp_space_size > 0 && f->curr_size / QV_MB >= g_max_temp_space_size) {
    reg_sys_trace("SPACE", "append temp dataspace failed,temp dataspace %s size %ldM exceed %ldM", f->path,
                  static_cast<long>(f->curr_size / QV_MB), static_cast<long>(g_max_temp_space_size));
    return false;
  }
  if (append_data_file(f, 0) <= 0) return false;
  XAppendSpace r{};
  r.space = ts->space_id;
  r.kind = ts->kind;
  r.size = f->curr_size;
  log_rec(r, XT_APPEND_SPACE);
  rebuild_space_bitmaps(ts);
  return true;
}

bool append_sys_space(Tablespace* ts) {
  DataFile* f = ts->datafiles;
  while (f && !(f->curr_size < f->max_size || f->max_size <= 0)) f = f->next;
  if (!f || append_data_file(f, 0) <= 0) return false;
  build_space_ctl(ts);
  return true;
}

int alloc_chunk(int flags, int& space) {
  bool temp = flags & 1;
  int limit = space > 0 ? 1 : (temp ? temp_space_num : data_space_num);
  int failed = 0;
  bool grown = false;
  Tablespace* ts = nullptr;
  for (;;) {
    if (space > 0) {
      ts = space < MAX_SPACE_NUM ? all_spaces[space] : nullptr;
      if (ts && (ts->media_error || !has_bitmaps(ts) || is_temp(ts) != temp)) ts = nullptr;
    } else {
      ts = pick_space(temp);
    }
    if (!ts) return 0;
    MutexGuard g(&ts->mutex);
    // Picked before DROP TABLESPACE took it off the list: another one.
    if (ts->dropping) {
      g.release();
      if (space > 0 || ++failed > limit) return 0;
      continue;
    }
    if (grown || ts->free_chunk_num <= 8) {
      if (!append_data_space(ts)) {
        g.release();
        if (++failed > limit) return 0;
        continue;
      }
    }
    int chunk = take_lowest_chunk(ts);
    if (chunk > 0) {
      space = ts->space_id;
      return chunk;
    }
    // Grown and still nothing to hand out: counts as a failed growth so
    // that a space that cannot yield a chunk never loops for ever.
    if (grown && ++failed > limit) return 0;
    grown = true;
  }
}

void free_chunk(int space, int chunk) {
  if (space <= 0 || space >= MAX_SPACE_NUM || chunk <= 0) return;
  Tablespace* ts = all_spaces[space];
  if (!ts || !has_bitmaps(ts)) return;
  int i = (chunk / 8) / (g_blk_size - BMP_BITS);
  int j = (chunk / 8) % (g_blk_size - BMP_BITS);
  if (i >= bmp_blk_num()) return;
  for (int k = 0; k < blks_per_chunk(); k++) yield_buff(space, chunk * blks_per_chunk() + k);
  MutexGuard g(&ts->mutex);
  Buffer* b = latch_bmp(ts, i, LOCK_X);
  uint8_t& byte = bmp(b)[BMP_BITS + j];
  byte = static_cast<uint8_t>(byte & ~(1 << (chunk % 8)));
  int32_t free_num = get_i32(b, BMP_FREE_NUM) + 1;
  put_i32(b, BMP_FREE_NUM, free_num);
  ts->bmp_tab[i].free_num = static_cast<uint32_t>(free_num);
  ts->free_chunk_num++;
  if (!is_temp(ts)) {
    XFreeChunk r{};
    r.h.lsn = raise_blk_lsn(b);
    r.space = ts->space_id;
    r.chunk = chunk;
    r.free_num = free_num;
    r.byte_idx = i * (g_blk_size - BMP_BITS) + j;
    r.value = byte;
    stamp(b, log_rec(r, XT_FREE_CHUNK));
  }
  unlock_buff(b, REUSE_LAST);
}

int is_used_unit(Tablespace* ts, int chunk) {
  int i = (chunk / 8) / (g_blk_size - BMP_BITS);
  int j = (chunk / 8) % (g_blk_size - BMP_BITS);
  Buffer* b = latch_bmp(ts, i, LOCK_S);
  int used = (bmp(b)[BMP_BITS + j] >> (chunk % 8)) & 1;
  unlock_buff(b, REUSE_LAST);
  return used;
}

namespace {

// The space a bitmap or growth record names, when it has anything to replay:
// a data space that is open and sound. Temporary spaces are formatted anew at
// every start, so their records have nothing left to restore.
Tablespace* replay_space(uint32_t id) {
  if (id == 0 || id >= MAX_SPACE_NUM) return nullptr;
  Tablespace* ts = all_spaces[id];
  return ts && ts->kind == DATA_SPACE && !ts->media_error ? ts : nullptr;
}

bool bmp_blk_ok(int blk) { return blk >= 0 && blk < bmp_blk_num(); }
bool units_ok(int units) { return units >= 0 && units <= chunks_per_bmp_blk(); }

// Stores a bitmap byte and its block's free count when the block has not
// seen the change yet.
int replay_bmp_byte(uint32_t space, uint64_t lsn, int32_t byte_idx, uint8_t value, int32_t free_num) {
  Tablespace* ts = replay_space(space);
  if (!ts) return 1;
  int per_blk = g_blk_size - BMP_BITS;
  if (byte_idx < 0 || !bmp_blk_ok(byte_idx / per_blk) || !units_ok(free_num)) return 0;
  MutexGuard g(&ts->mutex);
  Buffer* b = latch_bmp(ts, byte_idx / per_blk, LOCK_X);
  if (blk_lsn(b->block) < lsn) {
    bmp(b)[BMP_BITS + byte_idx % per_blk] = value;
    put_i32(b, BMP_FREE_NUM, free_num);
    blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  }
  unlock_buff(b, REUSE_LAST);
  return 1;
}

}  // namespace

int redo_init_bmp_blk(XItem* rec) {
  const auto* r = reinterpret_cast<const XInitBmpBlk*>(rec);
  Tablespace* ts = replay_space(r->space);
  if (!ts) return 1;
  if (!bmp_blk_ok(r->blk) || !units_ok(r->units)) return 0;
  // A block formatted again loses later changes, which follow in the log.
  MutexGuard g(&ts->mutex);
  Buffer* b = latch_bmp(ts, r->blk, LOCK_X, BUF_NEW);
  put_i32(b, BMP_UNIT_NUM, r->units);
  put_i32(b, BMP_FREE_NUM, r->units);
  ts->bmp_tab[r->blk] = {static_cast<uint32_t>(r->units), static_cast<uint32_t>(r->units)};
  unlock_buff(b, REUSE_LAST);
  return 1;
}

int redo_alloc_chunk(XItem* rec) {
  const auto* r = reinterpret_cast<const XAllocChunk*>(rec);
  return replay_bmp_byte(r->space, r->h.lsn, r->byte_idx, r->value, r->free_num);
}

int redo_free_chunk(XItem* rec) {
  const auto* r = reinterpret_cast<const XFreeChunk*>(rec);
  return replay_bmp_byte(r->space, r->h.lsn, r->byte_idx, r->value, r->free_num);
}

int redo_append_chunk(XItem* rec) {
  const auto* r = reinterpret_cast<const XAppendChunk*>(rec);
  Tablespace* ts = replay_space(r->space);
  if (!ts) return 1;
  if (!bmp_blk_ok(r->blk) || !units_ok(r->unit_num) || r->free_num < 0 || r->free_num > r->unit_num) return 0;
  MutexGuard g(&ts->mutex);
  Buffer* b = latch_bmp(ts, r->blk, LOCK_X);
  if (blk_lsn(b->block) < r->h.lsn) {
    put_i32(b, BMP_UNIT_NUM, r->unit_num);
    put_i32(b, BMP_FREE_NUM, r->free_num);
    blk_put<uint64_t>(b->block, BLK_LSN, r->h.lsn);
    ts->bmp_tab[r->blk] = {static_cast<uint32_t>(r->unit_num), static_cast<uint32_t>(r->free_num)};
  }
  unlock_buff(b, REUSE_LAST);
  return 1;
}

int redo_append_space(XItem* rec) {
  const auto* r = reinterpret_cast<const XAppendSpace*>(rec);
  Tablespace* ts = replay_space(r->space);
  if (!ts || r->kind == TEMP_SPACE) return 1;
  MutexGuard g(&ts->mutex);
  // The growth went to the first file that was not full. When every file is
  // full now, it reached its file, which stands at its maximum.
  DataFile* f = ts->datafiles;
  while (f && file_full(f)) f = f->next;
  if (!f) return 1;
  int64_t want = f->max_size > 0 ? std::min(r->size, f->max_size) : r->size;
  if (f->curr_size >= want) return 1;
  if (qv_append_file(f->fd, want) != 0) return 0;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return 0;
  f->curr_size = st.st_size;
  f->blk_num = static_cast<int32_t>(f->curr_size / g_blk_size);
  return qv_fdatasync(f->fd) == 0 && f->curr_size >= want;
}

namespace {

// The space list of one tablespace statement, removed at scope end when
// this statement opened it.
struct SpaceFilesScope {
  bool opened = begin_space_files();
  SpaceFilesScope() = default;
  ~SpaceFilesScope() {
    if (opened) end_space_files();
  }
  SpaceFilesScope(const SpaceFilesScope&) = delete;
  SpaceFilesScope& operator=(const SpaceFilesScope&) = delete;
};

}  // namespace

Tablespace* create_tablespace(const char* name, TFile* files, int n, int kind) {
  if (all_space_num > 1022) qv_raise(ERR_ERROR, err::SPACE_MAX);
  for (int i = 0; i < n; i++) {
    const TFile& f = files[i];
    bool fixed = f.max_size > 0 && f.max_size <= f.init_size;
    if (fixed) {
      if (f.init_size != -1 && f.max_size < f.init_size) qv_raise(ERR_ERROR, err::MAX_BELOW_INIT, f.path);
      continue;
    }
    if (i != n - 1) qv_raise(ERR_ERROR, err::LAST_FILE, f.path);
    if (f.max_size != -1 && f.init_size != -1 && f.max_size < f.init_size)
      qv_raise(ERR_ERROR, err::MAX_BELOW_INIT, f.path);
  }
  MutexGuard ddl(&space_ddl_lock);
  refuse_if_held();
  if (find_tablespace(name)) {
    ddl.release();
    qv_raise(ERR_ERROR, err::SPACE_EXIST);
  }
  if (kind == DATA_SPACE && data_space_num > 31) qv_raise(ERR_ERROR, err::DATA_SPACES);
  if (kind == TEMP_SPACE && temp_space_num > 31) qv_raise(ERR_ERROR, err::TEMP_SPACES);
  if (kind == UNDO_SPACE && undo_space_num > 255) qv_raise(ERR_ERROR, err::UNDO_SPACES);
  // A kill before the control file names the new files leaves them on the
  // list, and the next start removes them.
  SpaceFilesScope listed;
  try {
    create_data_files(files, n);
  } catch (QVEx&) {
    // create_data_files removed what it made; its own error (path, existing
    // file, disk space) says more than the generic one.
    throw;
  }
  Tablespace* ts = new_space(name, kind);
  for (int i = 0; i < n; i++) {
    DataFile* f = open_data_file(files[i].path, files[i].max_size, files[i].step, open_flags(kind));
    if (!f) {
      free_space(ts);
      delete_files(files, n);
      qv_raise(ERR_ERROR, err::CRE_FILE);
    }
    append_file(ts, f);
  }
  // Chunk 0 holds the bitmaps: a space of a few chunks (or less than one)
  // has nothing to hand out and no room for its own bitmap blocks.
  if (has_bitmaps(ts) && count_chunks(ts) < MIN_SPACE_CHUNKS) {
    std::string path = files[0].path;
    free_space(ts);
    delete_files(files, n);
    qv_raise(ERR_ERROR, err::FILE_TOO_SMALL, path.c_str());
  }
  {
    MutexGuard g(&space_cata_lock);
    ts->space_id = static_cast<uint16_t>(kind == USYS_SPACE ? UNDO_SYS_ID : all_space_num);
    if (kind != USYS_SPACE) all_space_num++;
  }
  register_space(ts);
  {
    MutexGuard g(&ts->mutex);
    if (has_bitmaps(ts)) init_data_tablespace(ts);
    else build_space_ctl(ts);
  }
  save_ctl_all();
  init_ov_mgr4new_space(ts);
  space_inited_event(ts);
  return ts;
}

namespace {

// A clean stop synced every datafile after its last write (the run state
// says closed only then): until this run writes one, it has nothing to
// make durable. After a crash nothing is known of what the stopped run
// left unsynced, and every file is synced before a checkpoint counts.
void note_synced_at_close(Tablespace* ts) {
  for (DataFile* f = ts->datafiles; f; f = f->next) f->synced_changes = io_change_count(f->fd) + 1;
}

}  // namespace

void open_all_tablespace() {
  // After a crash a datafile write may have been cut short; after a clean
  // close every write ended and the area holds nothing newer than the files.
  bool repair = ctl_run_state() != CTL_CLOSED, restored = true;
  // Global system spaces of the groups this node masters: never listed in
  // the control file, found by name; a missing file leaves the group out.
  if (clu_nodes[my_node_id()].flags & NODE_MASTER) {
    for (int g = 1; g <= master_grp_num && g < MAX_SPACE_NUM; g++) {
      if (!serves_group(g) || all_spaces[g]) continue;
      char path[64], name[16];
      snprintf(path, sizeof path, "/CATA/GSYS%d.SYS", g);
      DataFile* f = open_data_file(path, -1, 64 * QV_MB, open_flags(GSYS_SPACE));
      if (!f) continue;
      // The name the first start gave it (GSYS<g>), so that a restart does
      // not rename the space in the views.
      snprintf(name, sizeof name, "GSYS%d", g);
      Tablespace* ts = new_space(name, GSYS_SPACE);
      ts->space_id = static_cast<uint16_t>(g);
      append_file(ts, f);
      register_space(ts);
      if (!repair) note_synced_at_close(ts);
      if (repair) restored &= restore_dblwr(ts->space_id);
      MutexGuard mg(&ts->mutex);
      build_space_ctl(ts);
    }
  }
  ctl_seek_space_info();
  CtlSpaceInfo info;
  for (;;) {
    bool has_files = load_space_info(info);
    if (info.id == 0 && info.files.empty() && info.name.empty()) break;
    if (!has_files || info.id <= 0 || info.id >= MAX_SPACE_NUM || all_spaces[info.id]) continue;
    Tablespace* ts = new_space(info.name.c_str(), info.kind);
    ts->space_id = static_cast<uint16_t>(info.id);
    bool ok = true;
    for (const CtlFileInfo& cf : info.files) {
      DataFile* f = open_data_file(cf.path.c_str(), cf.max_size, cf.step, open_flags(info.kind));
      if (!f) {
        ok = false;
        break;
      }
      append_file(ts, f);
    }
    if (!ok) {
      reg_sys_trace("SPACE", "tablespace(%d,%s) left out: a datafile cannot be opened", info.id, info.name.c_str());
      free_space(ts);
      continue;
    }
    register_space(ts);
    if (!repair) note_synced_at_close(ts);
    // Torn blocks are whole again before the first read of the space.
    if (repair && !is_temp(ts)) restored &= restore_dblwr(ts->space_id);
    MutexGuard g(&ts->mutex);
    DataFile* last = last_file(ts);
    if (is_temp(ts) && last->max_size == -1) {
      // Never cut below what a creation gives: a space under
      // MIN_SPACE_CHUNKS chunks has no room for its bitmaps and chunks.
      int64_t want = std::max(int64_t{g_def_temp_space_size} * QV_MB, min_space_bytes());
      int mb = static_cast<int>((want + QV_MB - 1) / QV_MB);
      if (last->curr_size > want) trunc_data_file(last, mb);
      else if (last->curr_size < want) append_data_file(last, mb);
    }
    if (is_temp(ts)) init_data_tablespace(ts);
    else build_space_ctl(ts);
  }
  // A copy that failed keeps the area for the next start.
  if (restored) reset_dblwr();
  else reg_sys_trace("DBLWR", "a block could not be copied back: the double-write area is kept");
}

void settle_space_files() {
  if (!space_files_left()) return;
  std::vector<std::string> listed;
  ctl_seek_space_info();
  CtlSpaceInfo info;
  for (;;) {
    load_space_info(info);
    if (info.id == 0 && info.files.empty() && info.name.empty()) break;
    for (const CtlFileInfo& cf : info.files) {
      char* os = db_path_to_os_path(cf.path.c_str());
      if (os) listed.emplace_back(os), mc_free(os);
    }
  }
  for (const std::string& path : read_space_files()) {
    if (std::find(listed.begin(), listed.end(), path) != listed.end()) continue;
    if (unlink(path.c_str()) == 0)
      reg_sys_event("SYS_START", "SYSTEM", "", "datafile %s of an interrupted tablespace statement removed",
                    path.c_str());
  }
  drop_space_files_list();
}

void close_all_space() {
  flush_all_buffs();
  for (int i = 1; i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (!ts) continue;
    all_spaces[i] = nullptr;
    free_space(ts);
  }
  sys_space = nullptr;
  sys_space_id = 0;
  undo_sys_space = nullptr;
  data_space_num = temp_space_num = undo_space_num = 0;
  data_alloc_no = temp_alloc_no = 0;
}

void hold_space_changes(bool on) {
  MutexGuard ddl(&space_ddl_lock);
  space_changes_held = on;
}

bool add_space_file(const char* space_name, TFile* tf) {
  MutexGuard ddl(&space_ddl_lock);
  refuse_if_held();
  Tablespace* ts = space_to_alter(space_name);
  DataFile* last = last_file(ts);
  if (last && !(last->max_size > 0 && last->curr_size >= last->max_size))
    qv_raise(ERR_ERROR, err::LAST_FILE, last->path);
  int64_t step = tf->step > 0 ? tf->step : int64_t{g_def_file_step_size} * QV_MB;
  int64_t init = tf->init_size > 0 ? tf->init_size : int64_t{g_def_data_space_size} * QV_MB;
  char* os = db_path_confined(tf->path) ? db_path_to_os_path(tf->path) : nullptr;
  if (!os) qv_raise(ERR_ERROR, err::PATH);
  struct stat st;
  if (lstat(os, &st) == 0) {
    mc_free(os);
    qv_raise(ERR_ERROR, err::FILE_EXIST, tf->path);
  }
  SpaceFilesScope listed;
  if (!note_created(os)) {
    mc_free(os);
    qv_raise(ERR_ERROR, err::CRE_FILE, tf->path);
  }
  int fd = open_noatime(os, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  if (fd < 0) {
    int exist = errno == EEXIST;
    mc_free(os);
    qv_raise(ERR_ERROR, exist ? err::FILE_EXIST : err::CRE_FILE, tf->path);
  }
  bool sized = qv_ftruncate(fd, init) == 0 && qv_append_file(fd, init) == 0;
  close(fd);
  if (!sized) {
    unlink(os);  // created by this call (O_EXCL)
    mc_free(os);
    qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
  DataFile* f = open_data_file(tf->path, tf->max_size, step, open_flags(ts->kind));
  if (!f) {
    unlink(os);
    mc_free(os);
    qv_raise(ERR_ERROR, err::CRE_FILE, tf->path);
  }
  mc_free(os);
  // The control file names the file before any of its chunks can be taken,
  // so no logged change ever lands in a file a restart would not open.
  {
    MutexGuard g(&ts->mutex);
    append_file(ts, f);
  }
  save_ctl_all();
  {
    MutexGuard g(&ts->mutex);
    rebuild_space_bitmaps(ts);
  }
  return true;
}

bool chg_space_file_attr(const char* space_name, TFile* tf) {
  Tablespace* ts = space_to_alter(space_name);
  int rc;
  {
    MutexGuard g(&ts->mutex);
    DataFile* f = ts->datafiles;
    for (; f; f = f->next)
      if (g_cata_caps ? strcasecmp(f->path, tf->path) == 0 : strcmp(f->path, tf->path) == 0) break;
    if (!f) {
      g.release();
      qv_raise(ERR_ERROR, err::DFILE_NOT_EXIST, space_name, tf->path);
    }
    if (f->next) {
      std::string p = f->path;
      g.release();
      qv_raise(ERR_ERROR, err::MODI_FILE_SIZE, p.c_str());
    }
    rc = chg_data_file_attr(f, tf);
  }
  if (!rc) qv_raise0();
  save_ctl_all();
  {
    MutexGuard g(&ts->mutex);
    rebuild_space_bitmaps(ts);
  }
  return rc != 0;
}

void drop_tablespace(const char* name) {
  MutexGuard ddl(&space_ddl_lock);
  refuse_if_held();
  Tablespace* ts;
  {
    MutexGuard g(&space_cata_lock);
    ts = find_tablespace(name);
  }
  if (!ts) qv_raise(ERR_ERROR, err::SPACE_NO_EXIST, name);
  if (ts->kind != DATA_SPACE && ts->kind != TEMP_SPACE) qv_raise(ERR_ERROR, err::DEL_SYS_SPACE);
  if (!unlist_space(ts)) qv_raise(ERR_ERROR, is_temp(ts) ? err::DROP_LAST_TEMP_SPACE : err::DEL_USE_SPACE);
  {
    MutexGuard g(&ts->mutex);
    ts->dropping = true;
  }
  release_free_chunks(ts->space_id);
  {
    MutexGuard g(&ts->mutex);
    if (used_chunks(ts) > 1) {
      g.release();
      relist_space(ts);
      qv_raise(ERR_ERROR, err::DEL_USE_SPACE);
    }
  }
  // Nothing can dirty the space any more: its blocks leave the cache.
  flush_space_buffs(ts);
  for (int k = 0; k < blks_per_chunk(); k++) yield_buff(ts->space_id, k);
  // The files go on the statement's list before the control file drops
  // them, so that a crash in between leaves them to the next start.
  SpaceFilesScope listed;
  for (DataFile* f = ts->datafiles; f; f = f->next) {
    char* os = db_path_to_os_path(f->path);
    bool noted = os && note_created(os);
    if (os) mc_free(os);
    if (!noted) {
      relist_space(ts);
      qv_raise(ERR_ERROR, err::DROP_DFILE);
    }
  }
  {
    MutexGuard g(&space_cata_lock);
    all_spaces[ts->space_id] = nullptr;
  }
  try {
    save_ctl_all();
  } catch (const QVEx&) {
    {
      MutexGuard g(&space_cata_lock);
      all_spaces[ts->space_id] = ts;
    }
    relist_space(ts);
    throw;
  }
  if (Store* ov = ov_store_of_space(ts->space_id)) {
    ov->space_id = OV_NO_SPACE;
    save_store_ctl(ov, true, false);
  }
  reg_sys_event("SYS_START", "SYSTEM", "", "tablespace(%d,%s) dropped.", ts->space_id, ts->name);
  std::vector<std::string> paths;
  for (DataFile* f = ts->datafiles; f; f = f->next) {
    char* os = db_path_to_os_path(f->path);
    if (os) paths.emplace_back(os), mc_free(os);
  }
  free_space(ts);
  for (const std::string& p : paths) unlink(p.c_str());
}
