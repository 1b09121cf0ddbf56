// BACKUP SYSTEM and RESTORE SYSTEM over the layout of sys_backup.h.
#include "stmt/sys_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/cata_dir.h"
#include "parser/adm_nodes.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "stmt/backup_file.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/backup_mark.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/db_open.h"
#include "storage/dblwr.h"
#include "storage/remote_call.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "server/mutex_guard.h"
#include "storage/wal.h"
#include "trans/checkpoint.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/transaction.h"
#include "types/time_mask.h"

namespace {

constexpr const char* kHeadEntry = SYSTEM_BACKUP_HEAD_ENTRY;
constexpr const char* kBanner = "Qova SQL Server 11.0.0";
constexpr int32_t kBannerLen = 22;
constexpr const char* kCtlEntry = "$CtlInfo";
constexpr const char* kXlogEntry = "$XLOG";
constexpr const char* kRequestPath = "/CATA/RESTORE.REQ";
constexpr uint32_t kRedoPiece = 1 << 20;
// How long an ONLINE backup waits at its end for open writers (seconds).
constexpr int kQuietWaitS = 60;
constexpr int32_t CTL_MAX = 64 << 20;
// Block record form: int32 count, that many never-used blocks from the number.
constexpr int16_t BLK_RUN_UNUSED = -4;
// Block record form: int32 count, then that many whole blocks from the number.
constexpr int16_t BLK_RUN_WHOLE = -5;
// Added to a data-file entry's kind: block records cover the file from its
// first block (its zero blocks left out), no block stands bare. A reader
// that does not know the flag refuses the kind.
constexpr int32_t KIND_ALL_RECORDS = 0x100;
// The kinds of space whose files a system backup holds (bit 1 << kind).
constexpr uint32_t kBackedUpKinds = 1u << GSYS_SPACE | 1u << LSYS_SPACE | 1u << DATA_SPACE | 1u << USYS_SPACE;

SysBackupNet g_net{};
std::atomic<int> backup_state{0};

template <class T>
void put(BackupFile* f, T v) {
  f->write_file(&v, sizeof v);
}

template <class T>
T get(BackupFile* f) {
  T v{};
  if (f->read_file(&v, sizeof v) != static_cast<int32_t>(sizeof v)) qv_raise(ERR_ERROR, err::BAK_DATA);
  return v;
}

void read_exact(BackupFile* f, void* buf, int64_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
    int32_t got = f->read_file(p, want);
    if (got <= 0) qv_raise(ERR_ERROR, err::BAK_DATA);
    p += got;
    n -= got;
  }
}

// The os path of a database path, or an error.
std::string os_path_of(const char* db_path) {
  char* os = db_path_to_os_path(db_path);
  if (!os) qv_raise(ERR_ERROR, err::PATH);
  std::string out = os;
  mc_free(os);
  return out;
}

std::string read_whole(const std::string& os_path) {
  int fd = open(os_path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) qv_raise(ERR_ERROR, err::BAK_DATA);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      qv_raise(ERR_ERROR, err::BAK_DATA);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > static_cast<size_t>(CTL_MAX)) break;
  }
  close(fd);
  return out;
}

// ---- writing

// One block record (the block's number within its file, then its form).
void write_blk_record(BackupFile* f, const uint8_t* b, int32_t number) {
  const int bs = g_blk_size;
  int type = b[BLK_KIND] & 0x7F;
  uint16_t free_n, count;
  memcpy(&free_n, b + BLK_FREE, 2);
  memcpy(&count, b + BLK_COUNT, 2);
  int slots = count & 0x3FFF;
  put<int32_t>(f, number);
  if (type == 0 && slots == 0) {
    put<int16_t>(f, -2);
    return;
  }
  if (type >= 1 && type <= 13 && bs <= 32767) {
    int lead = bs - 4 * slots - free_n;
    if (lead > 0 && lead + free_n + 4 * slots == bs) {
      put<int16_t>(f, static_cast<int16_t>(lead));
      put<uint16_t>(f, free_n);
      f->write_file(b, lead);
      f->write_file(b + bs - 4 * slots, 4 * slots);
      return;
    }
  }
  if (type >= 14 && type <= 16 && bs <= 32767 && free_n < bs) {
    int m = bs - free_n;
    put<int16_t>(f, -1);
    put<int16_t>(f, static_cast<int16_t>(m));
    f->write_file(b, m);
    return;
  }
  put<int16_t>(f, 0);
  f->write_file(b, bs);
}

// Copies one block image out of the cache (a shared latch: never a block
// half written by another thread).
void copy_cached_blk(int space, SpaceBlkNo blk, uint8_t* out) {
  Buffer* b = lock_space_buff(space, blk, LOCK_S, 0);
  if (!b) {
    reg_sys_trace("BACKUP", "block %d of space %d cannot be read", blk, space);
    qv_raise(ERR_ERROR, err::BAK_DATA);
  }
  BuffLatch latch(b, REUSE_FIRST);
  memcpy(out, b->block, static_cast<size_t>(g_blk_size));
}

// Blocks a full backup reads from a data file at once (1 MB of 8 KB blocks).
constexpr int32_t kReadBlks = 128;

// Blocks [i, i + n) of a data file (n <= kReadBlks) into out, read from the
// file in one piece. A block the cache holds is taken from the cache under a
// shared latch (its latest image, never one half changed); any other is the
// file's image, unless a data-file write ran during the read, which may have
// been read half old and half new: such blocks are loaded through the cache.
void read_file_blks(Tablespace* ts, DataFile* df, SpaceBlkNo first_blk, int32_t i, int32_t n, uint8_t* out) {
  const size_t bs = static_cast<size_t>(g_blk_size);
  BlkWriteCount before = blk_write_count();
  size_t want = static_cast<size_t>(n) * bs, got = 0;
  while (got < want) {
    ssize_t r = pread(df->fd, out + got, want - got, static_cast<off_t>(static_cast<int64_t>(i) * g_blk_size) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  BlkWriteCount after = blk_write_count();
  bool quiet = got == want && before.begun == before.ended && after.begun == before.begun;
  for (int32_t k = 0; k < n; k++) {
    uint8_t* img = out + static_cast<size_t>(k) * bs;
    SpaceBlkNo blk = first_blk + i + k;
    if (Buffer* b = lock_cached_space_buff(ts->space_id, blk, LOCK_S)) {
      BuffLatch latch(b, REUSE_LATER);
      memcpy(img, b->block, bs);
    } else if (!quiet) {
      copy_cached_blk(ts->space_id, blk, img);
    }
  }
}

// The sums an incremental backup leaves for the next one in the home's
// catalog folder: for every marked block it met, the CRC-32C of the image
// (mark left out) that the backup chain now holds. The next incremental
// backup copies a marked block only when its sum differs, so marks are
// never cleared and no block is dirtied or written for them. The block's
// redo position is part of the image: a block changed since has another
// sum, also when a crash came between (its change is replayed). Written
// only once the backup file is in place; a full backup and a restore
// remove it (every marked block is copied again).
constexpr const char* kSumPath = "/CATA/BACKUP.SUM";
constexpr uint32_t kSumMagic = 0x4D555342;  // "BSUM"
// Blocks past this many get no sum (the next backup copies them again).
constexpr size_t kMaxSums = size_t{8} << 20;

// File layout: the head, then `count` records; crc covers the records.
struct SumHead {
  uint32_t magic;
  uint32_t count;
  uint32_t crc;
  uint32_t blk_size;
};
struct BlkSum {
  int32_t space;
  SpaceBlkNo blk;
  uint32_t sum;
};
static_assert(sizeof(SumHead) == 16 && sizeof(BlkSum) == 12);

uint64_t sum_key(int32_t space, SpaceBlkNo blk) {
  return static_cast<uint64_t>(static_cast<uint32_t>(space)) << 32 | static_cast<uint32_t>(blk);
}

// The sums of the last incremental backup; empty when there are none or the
// file is not whole (every marked block is then copied).
std::unordered_map<uint64_t, uint32_t> load_sums() {
  std::unordered_map<uint64_t, uint32_t> out;
  char* os = db_path_to_os_path(kSumPath);
  if (!os) return out;
  int fd = open(os, O_RDONLY | O_NOFOLLOW);
  mc_free(os);
  if (fd < 0) return out;
  SumHead h{};
  std::vector<BlkSum> recs;
  bool ok = pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.magic == kSumMagic &&
            h.blk_size == static_cast<uint32_t>(g_blk_size) && h.count <= kMaxSums;
  if (ok) {
    recs.resize(h.count);
    size_t want = recs.size() * sizeof(BlkSum);
    ok = want == 0 || pread(fd, recs.data(), want, sizeof h) == static_cast<ssize_t>(want);
    ok = ok && crc32c(0, recs.data(), want) == h.crc;
  }
  close(fd);
  if (!ok) return out;
  out.reserve(recs.size());
  for (const BlkSum& r : recs) out[sum_key(r.space, r.blk)] = r.sum;
  return out;
}

void remove_sums() {
  char* os = db_path_to_os_path(kSumPath);
  if (!os) return;
  unlink(os);
  mc_free(os);
}

// Puts the sums in place whole (a temporary file renamed over the old).
void save_sums(const std::vector<BlkSum>& recs) {
  std::string os = os_path_of(kSumPath);
  std::string tmp = os + ".tmp";
  SumHead h{kSumMagic, static_cast<uint32_t>(recs.size()), 0, static_cast<uint32_t>(g_blk_size)};
  size_t n = recs.size() * sizeof(BlkSum);
  h.crc = crc32c(0, recs.data(), n);
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  if (fd < 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  bool ok = write(fd, &h, sizeof h) == static_cast<ssize_t>(sizeof h) &&
            (n == 0 || write(fd, recs.data(), n) == static_cast<ssize_t>(n)) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), os.c_str()) != 0) {
    unlink(tmp.c_str());
    qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
}

// An incremental backup's view of the sums: the last backup's, and those
// it leaves for the next one.
struct IncSums {
  std::unordered_map<uint64_t, uint32_t> last;
  std::vector<BlkSum> next;
};

uint32_t unmarked_sum(const uint8_t* img) {
  uint8_t kind = img[BLK_KIND] & static_cast<uint8_t>(~BLK_BACKUP_MARK);
  uint32_t c = crc32c(0, img, BLK_KIND);
  c = crc32c(c, &kind, 1);
  return crc32c(c, img + BLK_KIND + 1, static_cast<size_t>(g_blk_size - BLK_KIND - 1));
}

// Whether an incremental backup copies this image: it is marked and differs
// from what the last one held. img's mark is cleared for the copy.
bool take_marked_blk(int32_t space, SpaceBlkNo blk, uint8_t* img, IncSums& sums) {
  if (!(img[BLK_KIND] & BLK_BACKUP_MARK)) return false;
  uint32_t sum = unmarked_sum(img);
  if (sums.next.size() < kMaxSums) sums.next.push_back(BlkSum{space, blk, sum});
  auto it = sums.last.find(sum_key(space, blk));
  if (it != sums.last.end() && it->second == sum) return false;
  img[BLK_KIND] &= static_cast<uint8_t>(~BLK_BACKUP_MARK);
  return true;
}

// The chunks of a data space in use: taken at the backup's opening
// checkpoint and asked again when a chunk is reached, so that only a chunk
// free at both times is left out. Chunks past the map count as used.
std::vector<bool> used_chunk_map(Tablespace* ts) {
  int n;
  {
    MutexGuard g(&ts->mutex);
    n = ts->chunk_num;
  }
  std::vector<bool> used(static_cast<size_t>(std::max(n, 0)));
  for (int c = 0; c < n; c++) used[static_cast<size_t>(c)] = is_used_unit(ts, c) != 0;
  return used;
}

bool chunk_free(Tablespace* ts, const std::vector<bool>& at_start, int64_t chunk) {
  if (chunk <= 0 || chunk >= static_cast<int64_t>(at_start.size()) || at_start[static_cast<size_t>(chunk)]) return false;
  return is_used_unit(ts, static_cast<int>(chunk)) == 0;
}

bool never_used_blk(const uint8_t* b) {
  uint16_t count;
  memcpy(&count, b + BLK_COUNT, 2);
  return (b[BLK_KIND] & 0x7F) == 0 && (count & 0x3FFF) == 0;
}

// A run of never-used blocks of a full backup, written as one record.
struct UnusedRun {
  BackupFile* f;
  int32_t first = 0, count = 0;
  void add(int32_t blk, int32_t n) {
    if (count > 0 && first + count != blk) end();
    if (count == 0) first = blk;
    count += n;
  }
  void end() {
    if (count == 0) return;
    put<int32_t>(f, first);
    put<int16_t>(f, BLK_RUN_UNUSED);
    put<int32_t>(f, count);
    count = 0;
  }
};

bool zero_blk(const uint8_t* b, int32_t bs) { return b[0] == 0 && memcmp(b, b + 1, static_cast<size_t>(bs) - 1) == 0; }

// n blocks of a part copied whole (from block number `first`): runs of zero
// blocks go to the unused run, the others as runs of whole blocks.
void write_whole_blks(BackupFile* f, UnusedRun& zeros, const uint8_t* buf, int32_t first, int32_t n) {
  const int32_t bs = g_blk_size;
  for (int32_t k = 0; k < n;) {
    int32_t e = k;
    while (e < n && zero_blk(buf + static_cast<size_t>(e) * bs, bs)) e++;
    if (e > k) {
      zeros.add(first + k, e - k);
      k = e;
      continue;
    }
    while (e < n && !zero_blk(buf + static_cast<size_t>(e) * bs, bs)) e++;
    zeros.end();
    put<int32_t>(f, first + k);
    put<int16_t>(f, BLK_RUN_WHOLE);
    put<int32_t>(f, e - k);
    f->write_file(buf + static_cast<size_t>(k) * bs, static_cast<int32_t>(static_cast<size_t>(e - k) * bs));
    k = e;
  }
}

// One data-file entry. The parts copied whole (the system spaces, a DATA
// file's first chunk) leave out their zero blocks. Of a DATA file's later
// chunks a full backup leaves out the chunks free in the space's map and the
// never-used blocks (runs of them as one record); an incremental one
// (copied given) takes only the marked blocks of the chunks in use.
void backup_datafile(BackupFile* f, Tablespace* ts, DataFile* df, SpaceBlkNo first_blk,
                     const std::vector<bool>& used_at_start, IncSums* copied) {
  f->entry_begin(df->path);
  int64_t size = static_cast<int64_t>(df->blk_num) * g_blk_size;
  put<int32_t>(f, static_cast<int32_t>(ts->kind) | KIND_ALL_RECORDS);
  put<int64_t>(f, size);
  put<int32_t>(f, g_blk_size);
  const size_t bs = static_cast<size_t>(g_blk_size);
  std::vector<uint8_t> buf(static_cast<size_t>(kReadBlks) * bs);
  int32_t per_chunk = blks_per_chunk();
  UnusedRun run{f};
  for (int32_t i = 0; i < df->blk_num;) {
    int64_t space_blk = static_cast<int64_t>(first_blk) + i;
    bool whole = ts->kind != DATA_SPACE || i < per_chunk;
    if (!whole && space_blk % per_chunk == 0 && i + per_chunk <= df->blk_num &&
        chunk_free(ts, used_at_start, space_blk / per_chunk)) {
      if (!copied) run.add(i, per_chunk);
      i += per_chunk;
      continue;
    }
    // A piece never spans a chunk boundary, so a free chunk is met at its start.
    int32_t n = static_cast<int32_t>(std::min<int64_t>({kReadBlks, df->blk_num - i, per_chunk - space_blk % per_chunk}));
    if (whole && per_chunk - i > 0) n = std::min(n, per_chunk - i);
    read_file_blks(ts, df, first_blk, i, n, buf.data());
    if (copied && !whole) {
      for (int32_t k = 0; k < n; k++) {
        uint8_t* img = buf.data() + static_cast<size_t>(k) * bs;
        if (!take_marked_blk(ts->space_id, first_blk + i + k, img, *copied)) continue;
        run.end();
        write_blk_record(f, img, i + k);
      }
    } else if (whole) {
      write_whole_blks(f, run, buf.data(), i, n);
    } else {
      for (int32_t k = 0; k < n; k++) {
        const uint8_t* img = buf.data() + static_cast<size_t>(k) * bs;
        if (never_used_blk(img)) {
          run.add(i + k, 1);
        } else {
          run.end();
          write_blk_record(f, img, i + k);
        }
      }
    }
    i += n;
  }
  run.end();
  f->entry_end();
}

void backup_redo_log(BackupFile* f, uint64_t start, uint64_t end) {
  f->entry_begin(kXlogEntry);
  put<int64_t>(f, static_cast<int64_t>(end));
  flush_redo_log(end);
  std::vector<uint8_t> buf(kRedoPiece);
  for (uint64_t pos = start; pos < end;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRedoPiece, end - pos));
    read_xbytes(1, n, pos, buf.data());
    f->write_file(buf.data(), static_cast<int32_t>(n));
  }
  f->entry_end();
}

// Waits until no transaction but the caller's that may write is open, at
// most kQuietWaitS seconds; false when one stays open.
bool wait_writers_done() {
  TransCtl* own = curr_thd()->curr_trans;
  for (int i = 0; i < kQuietWaitS * 100; i++) {
    if (!other_writing_trans_active(own)) return true;
    usleep(10000);
  }
  return false;
}

// The switches a BACKUP SYSTEM turned off, turned on again on every way out.
struct BackupSwitches {
  bool listen_off = false;
  bool trans_held = false;
  bool redo_kept = false;
  ~BackupSwitches() {
    if (trans_held) enable_new_trans(true);
    if (listen_off && g_net.listen) g_net.listen(true);
    if (redo_kept) pin_redo_from(UINT64_MAX);
    hold_space_changes(false);
    backup_state = 0;
  }
};


void write_header(BackupFile* f, int64_t mark, int64_t time_us, int64_t start) {
  f->write_file("S", 1);
  put<int32_t>(f, kBannerLen);
  f->write_file(kBanner, kBannerLen);
  put<int64_t>(f, mark);
  put<int64_t>(f, time_us);
  put<int64_t>(f, start);
}

// ---- reading

struct Header {
  int64_t mark = 0, time_us = 0, start = 0;
};

// The header checks of RESTORE SYSTEM: 840, then the trailer (1199, 822;
// left out when the caller has verified this very file), then 841 and 1199
// for a backup that never finished.
Header read_header(BackupFile* f, const char* path, bool verified = false) {
  const char* first = f->first_entry();
  if (!first || !backup_name_equal(first, kHeadEntry)) qv_raise(ERR_ERROR, err::BAK_NOT_BACKUP, path, "SYSTEM");
  if (!verified) verify_backup_file(f, path);
  if (!f->to_entry(kHeadEntry)) qv_raise(ERR_ERROR, err::BAK_NOT_BACKUP, path, "SYSTEM");
  char marker = 0;
  int32_t n = 0;
  if (f->read_file(&marker, 1) != 1 || marker != 'S' || f->read_file(&n, 4) != 4 || n != kBannerLen)
    qv_raise(ERR_ERROR, err::BAK_VERSION);
  char banner[kBannerLen];
  if (f->read_file(banner, kBannerLen) != kBannerLen || memcmp(banner, kBanner, kBannerLen) != 0)
    qv_raise(ERR_ERROR, err::BAK_VERSION);
  Header h;
  if (f->read_file(&h.mark, 8) != 8 || f->read_file(&h.time_us, 8) != 8 || f->read_file(&h.start, 8) != 8 ||
      h.start == 0)
    qv_raise(ERR_ERROR, err::BAK_INCOMPLETE, path);
  return h;
}

BackupFileRef new_backup_file(const char* path) {
  BackupFileRef f = create_simple_backup_file(path);
  if (!f) qv_raise(ERR_ERROR, err::BAK_SYS_CREATE, path);
  f->entry_begin(kHeadEntry);
  write_header(f.get(), 0, 0, 0);
  f->entry_end();
  return f;
}

void read_ctl_entry(BackupFile* f, std::string& out);
uint64_t ident_of_ctl(const std::string& ctl);
bool other_database(uint64_t a, uint64_t b);

// An incremental backup appended to a finished system backup of this
// database (840 for another's): its header goes back to unfinished, its
// redo and trailer go; the new entries follow.
BackupFileRef open_for_append(const char* path) {
  BackupFileRef f = open_simple_backup_file(path, true);
  if (!f) qv_raise(ERR_ERROR, err::BAK_OPEN, path);
  read_header(f.get(), path);
  std::string base_ctl;
  if (!f->to_entry(kCtlEntry)) qv_raise(ERR_ERROR, err::BAK_NOT_BACKUP, path, "SYSTEM");
  read_ctl_entry(f.get(), base_ctl);
  if (other_database(ident_of_ctl(base_ctl), g_ctl_var.db_ident))
    qv_raise(ERR_ERROR, err::BAK_NOT_BACKUP, path, "SYSTEM");
  if (!f->to_entry(kHeadEntry) || !f->to_entry_begin()) qv_raise(ERR_ERROR, err::BAK_DATA);
  write_header(f.get(), 0, 0, 0);
  f->to_entry_end();
  f->delete_entry(CHECKSUM_ENTRY);
  while (f->to_entry(kXlogEntry)) f->delete_entry(kXlogEntry);
  return f;
}

// What a checked backup file holds beyond its header.
struct Plan {
  Header head;
  std::string ctl;            // the control image
  uint64_t xlog_end = 0;      // 0: no "$XLOG"
  int64_t xlog_bytes = 0;
};

bool listed_path(const std::vector<CtlSpaceInfo>& spaces, int kind, const char* name) {
  for (const CtlSpaceInfo& s : spaces)
    for (const CtlFileInfo& fi : s.files)
      if (s.kind == kind && backup_name_equal(fi.path.c_str(), name)) return true;
  // The global system spaces are not listed in the control file: their files
  // live in the catalog folder.
  return kind == GSYS_SPACE && strncmp(name, "/CATA/", 6) == 0 && !strstr(name, "..");
}

// Whether a database path has a place in this home's mount map (a backup of
// a home with a folder this one does not map could not be laid out).
bool maps_here(const char* name) {
  char* os = db_path_to_os_path(name);
  if (!os) return false;
  mc_free(os);
  return true;
}

// Checks one data-file entry through to its end (its payload current). An
// entry of the first backup in the file (base) holds every block; one of an
// appended incremental backup only the changed ones.
// The head of a data-file entry (payload current).
struct EntryHead {
  int32_t kind = 0;
  int64_t size = 0, blocks = 0;
  int32_t bs = 0;
  // Blocks that stand bare before the first record: none when the entry's
  // records cover the file.
  int64_t bare = 0;
};

EntryHead read_entry_head(BackupFile* f) {
  EntryHead h;
  int32_t kind = get<int32_t>(f);
  h.kind = kind & ~KIND_ALL_RECORDS;
  h.size = get<int64_t>(f);
  h.bs = get<int32_t>(f);
  h.blocks = h.bs > 0 ? h.size / h.bs : 0;
  if (!(kind & KIND_ALL_RECORDS)) h.bare = h.kind == DATA_SPACE ? std::min<int64_t>(h.blocks, blks_per_chunk()) : h.blocks;
  return h;
}

void check_datafile(BackupFile* f, const std::vector<CtlSpaceInfo>& spaces, const char* name, bool base) {
  EntryHead h = read_entry_head(f);
  int32_t kind = h.kind, bs = h.bs;
  int64_t size = h.size;
  if (bs != g_blk_size || size < 0 || size % g_chunk_size != 0 ||
      (kind != GSYS_SPACE && kind != LSYS_SPACE && kind != DATA_SPACE && kind != USYS_SPACE) ||
      !listed_path(spaces, kind, name) || !maps_here(name)) {
    reg_sys_trace("RESTORE", "entry %s refused (kind %d, size %" PRId64 ", block size %d)", name, kind, size, bs);
    qv_raise(ERR_ERROR, err::BAK_DATA);
  }
  int64_t blocks = h.blocks, whole = h.bare;
  std::vector<uint8_t> buf(static_cast<size_t>(g_chunk_size));
  for (int64_t i = 0; i < whole; i++) read_exact(f, buf.data(), bs);
  if (kind != DATA_SPACE && whole == blocks) return;
  int32_t num;
  int64_t records = 0;
  while (f->read_file(&num, 4) == 4) {
    int16_t form = get<int16_t>(f);
    if (num < whole || num >= blocks) qv_raise(ERR_ERROR, err::BAK_DATA);
    records++;
    if (form == BLK_RUN_UNUSED || form == BLK_RUN_WHOLE) {
      int32_t n = get<int32_t>(f);
      if (n < 1 || n > blocks - num) qv_raise(ERR_ERROR, err::BAK_DATA);
      records += n - 1;
      for (int64_t left = form == BLK_RUN_WHOLE ? n : 0; left > 0;) {
        int64_t k = std::min<int64_t>(left, g_chunk_size / bs);
        read_exact(f, buf.data(), k * bs);
        left -= k;
      }
    } else if (kind != DATA_SPACE) {
      qv_raise(ERR_ERROR, err::BAK_DATA);
    } else if (form > 0) {
      uint16_t free_n = get<uint16_t>(f);
      if (form + free_n > bs) qv_raise(ERR_ERROR, err::BAK_DATA);
      read_exact(f, buf.data(), bs - free_n);
    } else if (form == 0) {
      read_exact(f, buf.data(), bs);
    } else if (form == -1) {
      int16_t m = get<int16_t>(f);
      if (m < 0 || m > bs) qv_raise(ERR_ERROR, err::BAK_DATA);
      read_exact(f, buf.data(), m);
    } else if (form != -2) {
      qv_raise(ERR_ERROR, err::BAK_DATA);
    }
  }
  // An incremental backup restored without the backup it follows would
  // leave every unchanged block empty.
  if (base && records != blocks - whole) {
    reg_sys_trace("RESTORE", "entry %s holds %" PRId64 " of %" PRId64 " blocks: an incremental backup without its base",
                  name, records, blocks - whole);
    qv_raise(ERR_ERROR, err::BAK_DATA);
  }
}

// Reads a "$CtlInfo" payload (current) into out.
void read_ctl_entry(BackupFile* f, std::string& out) {
  int32_t n = get<int32_t>(f);
  if (n < CTL_HEAD_SIZE || n > CTL_MAX) qv_raise(ERR_ERROR, err::BAK_DATA);
  out.resize(static_cast<size_t>(n));
  read_exact(f, out.data(), n);
  CtlVar h;
  memcpy(&h, out.data(), sizeof h);
  if (h.magic != CTL_MAGIC) qv_raise(ERR_ERROR, err::BAK_DATA);
}

// The database identity of a control image; 0 when it has none.
uint64_t ident_of_ctl(const std::string& ctl) {
  CtlVar h;
  memcpy(&h, ctl.data(), sizeof h);
  return h.db_ident;
}

// Two identities of different databases (0 tells nothing).
bool other_database(uint64_t a, uint64_t b) { return a != 0 && b != 0 && a != b; }

enum class EntryKind { Skip, Ctl, Xlog, Data };

EntryKind kind_of(const char* name) {
  if (backup_name_equal(name, kHeadEntry) || backup_name_equal(name, CHECKSUM_ENTRY)) return EntryKind::Skip;
  if (backup_name_equal(name, kCtlEntry)) return EntryKind::Ctl;
  if (backup_name_equal(name, kXlogEntry)) return EntryKind::Xlog;
  return EntryKind::Data;
}

// Every check of a restore, before anything is changed. The entries come in
// file order: a full backup's control image and data files, then those of
// each appended incremental backup, then the redo of the last one.
Plan check_backup(BackupFile* f, const char* path) {
  Plan p;
  p.head = read_header(f, path);
  if (!f->to_entry(kCtlEntry)) qv_raise(ERR_ERROR, err::BAK_NOT_BACKUP, path, "System");
  std::vector<CtlSpaceInfo> spaces;
  int ctl_seen = 0;
  uint64_t base_ident = 0;
  bool xlog_seen = false;
  std::string name;
  for (const char* e = f->first_entry(); e; e = f->next_entry()) {
    name = e;
    EntryKind k = kind_of(name.c_str());
    if (k == EntryKind::Skip) continue;
    if (xlog_seen || (k != EntryKind::Ctl && ctl_seen == 0)) qv_raise(ERR_ERROR, err::BAK_DATA);
    if (k == EntryKind::Ctl) {
      read_ctl_entry(f, p.ctl);
      // An incremental backup holds blocks of the database of the backup it
      // follows, never of another.
      uint64_t ident = ident_of_ctl(p.ctl);
      if (ctl_seen == 0) base_ident = ident;
      else if (other_database(ident, base_ident)) {
        reg_sys_trace("RESTORE", "backup file %s: backup %d is of another database", path, ctl_seen + 1);
        qv_raise(ERR_ERROR, err::BAK_DATA);
      }
      spaces = parse_space_infos(p.ctl.substr(CTL_HEAD_SIZE));
      ctl_seen++;
    } else if (k == EntryKind::Xlog) {
      xlog_seen = true;
      p.xlog_end = static_cast<uint64_t>(get<int64_t>(f));
      uint8_t buf[65536];
      int32_t got;
      while ((got = f->read_file(buf, sizeof buf)) > 0) p.xlog_bytes += got;
      if (p.xlog_end != static_cast<uint64_t>(p.head.start) + static_cast<uint64_t>(p.xlog_bytes))
        qv_raise(ERR_ERROR, err::BAK_DATA);
    } else {
      check_datafile(f, spaces, name.c_str(), ctl_seen == 1);
    }
  }
  return p;
}

// The plan of a file check_backup accepted before (the same file, unchanged
// since): the header, the last control image and the redo's end, read
// without walking the data.
Plan plan_of_checked(BackupFile* f, const char* path) {
  Plan p;
  p.head = read_header(f, path, true);
  for (const char* e = f->first_entry(); e; e = f->next_entry()) {
    EntryKind k = kind_of(e);
    if (k == EntryKind::Ctl) read_ctl_entry(f, p.ctl);
    else if (k == EntryKind::Xlog)
      p.xlog_end = static_cast<uint64_t>(get<int64_t>(f));
  }
  if (p.ctl.empty()) qv_raise(ERR_ERROR, err::BAK_NOT_BACKUP, path, "System");
  return p;
}

// What tells a file apart from any other or a later state of itself: a
// write or a rename changes one of these.
struct FileIdent {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileIdent&) const = default;
};

bool ident_of(const std::string& os_path, FileIdent& out) {
  struct stat st;
  if (stat(os_path.c_str(), &st) != 0) return false;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.size = st.st_size;
  out.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

// ---- the restore at start-up

void fail_start(const char* fmt, const char* arg) {
  char text[1024];
  snprintf(text, sizeof text, fmt, arg);
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", text);
  fprintf(stdout, "%s\r\n", text);
  fflush(stdout);
  sys_exit(3);
}

struct Request {
  std::string path;  // operating-system path of the backup file
  int64_t stop_time = 0;
  uint64_t stop_tid = 0;
  // The file as RESTORE SYSTEM checked it; size 0: never checked.
  FileIdent checked;
  // The redo the stopped server kept for the restore, from the backup's
  // start to at least live_end; both 0 when it kept none.
  uint64_t live_start = 0, live_end = 0;
};

bool read_request(Request& r) {
  std::string os = os_path_of(kRequestPath);
  FILE* fp = fopen(os.c_str(), "r");
  if (!fp) return false;
  char line[4200];
  bool ok = fgets(line, sizeof line, fp) != nullptr;
  if (ok) {
    line[strcspn(line, "\n")] = 0;
    r.path = line;
    long long t = 0;
    unsigned long long tid = 0;
    if (fscanf(fp, "%lld %llu", &t, &tid) == 2) {
      r.stop_time = t;
      r.stop_tid = tid;
    }
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mt = 0, ct = 0;
    if (fscanf(fp, "%llu %llu %lld %lld %lld", &dev, &ino, &size, &mt, &ct) == 5)
      r.checked = FileIdent{dev, ino, size, mt, ct};
    unsigned long long from = 0, to = 0;
    if (fscanf(fp, "%llu %llu", &from, &to) == 2 && from > 0 && to >= from) {
      r.live_start = from;
      r.live_end = to;
    }
  }
  fclose(fp);
  return ok && !r.path.empty();
}

void write_request(const Request& r) {
  std::string os = os_path_of(kRequestPath);
  std::string tmp = os + ".tmp";
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  if (fd < 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  char tail[320];
  const FileIdent& c = r.checked;
  snprintf(tail, sizeof tail, "\n%lld %llu\n%llu %llu %lld %lld %lld\n%llu %llu\n", static_cast<long long>(r.stop_time),
           static_cast<unsigned long long>(r.stop_tid), static_cast<unsigned long long>(c.dev),
           static_cast<unsigned long long>(c.ino), static_cast<long long>(c.size), static_cast<long long>(c.mtime_ns),
           static_cast<long long>(c.ctime_ns), static_cast<unsigned long long>(r.live_start),
           static_cast<unsigned long long>(r.live_end));
  std::string text = r.path + tail;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), os.c_str()) != 0) {
    unlink(tmp.c_str());
    qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
  sync_dir_of(os.c_str());
}

bool restore_pending_after_creation = false;
bool restored_now = false;
// Set once the first file of the home is changed.
bool files_touched = false;

// Bytes written to one file between two starts of their disk writes.
constexpr size_t kWritebackStep = size_t{32} << 20;
thread_local size_t unstarted_bytes = 0;

void pwrite_all(int fd, const void* data, size_t n, off_t at) {
  // The disk writes of a restored file start while it is being written, so
  // that its final sync waits only for the rest (a hint: its failure is
  // caught by that sync).
  unstarted_bytes += n;
  if (unstarted_bytes >= kWritebackStep) {
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    unstarted_bytes = 0;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
}

int open_or_create(const std::string& os, const char* name) {
  int fd = open(os.c_str(), O_RDWR | O_NOFOLLOW);
  if (fd < 0) fd = open(os.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0660);
  if (fd < 0) qv_raise(ERR_ERROR, err::BAK_DATAFILE, name);
  return fd;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Consecutive blocks of one data file, gathered into one write.
struct BlkWriter {
  int fd;
  int32_t bs;
  std::vector<uint8_t> buf;
  int64_t first = 0;
  int32_t n = 0;
  BlkWriter(int fd_, int32_t bs_) : fd(fd_), bs(bs_), buf(static_cast<size_t>(std::max(bs_, 1 << 20))) {}
  // The image of block num, to fill (zeroed).
  uint8_t* next(int64_t num) {
    if (n > 0 && (first + n != num || static_cast<size_t>(n + 1) * static_cast<size_t>(bs) > buf.size())) flush();
    if (n == 0) first = num;
    uint8_t* p = buf.data() + static_cast<size_t>(n) * static_cast<size_t>(bs);
    memset(p, 0, static_cast<size_t>(bs));
    n++;
    return p;
  }
  void flush() {
    if (n == 0) return;
    pwrite_all(fd, buf.data(), static_cast<size_t>(n) * static_cast<size_t>(bs), static_cast<off_t>(first * bs));
    n = 0;
  }
};

// Writes one data file from its entry (current, payload unread). The first
// backup's entry (base) makes the file anew: what it leaves out stays a
// hole. An appended incremental backup's blocks go over what the entries
// before it wrote.
// n whole blocks of an entry from block number `first` into the file. Zero
// blocks of a base entry stay holes of the new file.
void restore_whole_blks(BackupFile* f, int fd, int64_t first, int64_t count, int32_t bs, bool base, std::vector<uint8_t>& buf) {
  for (int64_t i = 0; i < count;) {
    int64_t n = std::min<int64_t>(count - i, static_cast<int64_t>(buf.size()) / bs);
    read_exact(f, buf.data(), n * bs);
    for (int64_t k = 0; k < n;) {
      int64_t e = k;
      while (e < n && !(base && zero_blk(buf.data() + e * bs, bs))) e++;
      if (e > k)
        pwrite_all(fd, buf.data() + k * bs, static_cast<size_t>((e - k) * bs), static_cast<off_t>((first + i + k) * bs));
      k = e;
      while (k < n && base && zero_blk(buf.data() + k * bs, bs)) k++;
    }
    i += n;
  }
}

// Makes the folders below its logical folder that a data file's path needs
// and this home lacks (a tablespace in a folder of CREATE DIR, restored into
// a fresh home); the file's open reports what cannot be made.
void make_parent_dirs(const char* name) {
  std::string p = name;
  size_t root_end = p.find('/', 1);
  if (p.empty() || p[0] != '/' || root_end == std::string::npos) return;
  for (size_t at = p.find('/', root_end + 1); at != std::string::npos; at = p.find('/', at + 1)) {
    int e = create_db_dir(p.substr(0, at).c_str());
    if (e != 0 && e != err::DIR_EXIST) return;
  }
}

void restore_data_file(BackupFile* f, const char* name, bool base) {
  std::string os = os_path_of(name);
  if (base) make_parent_dirs(name);
  EntryHead h = read_entry_head(f);
  int32_t kind = h.kind, bs = h.bs;
  int64_t size = h.size;
  Fd fd{open_or_create(os, name)};
  if ((base && ftruncate(fd.fd, 0) != 0) || ftruncate(fd.fd, size) != 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  reg_sys_trace("RESTORE", "restore database file %s,size %" PRId64 " ", os.c_str(), size);
  int64_t blocks = h.blocks, whole = h.bare;
  std::vector<uint8_t> buf(static_cast<size_t>(g_chunk_size));
  restore_whole_blks(f, fd.fd, 0, whole, bs, base, buf);
  if (kind == DATA_SPACE || whole < blocks) {
    BlkWriter out(fd.fd, bs);
    int32_t num;
    while (f->read_file(&num, 4) == 4) {
      int16_t form = get<int16_t>(f);
      if (num < whole || num >= blocks) qv_raise(ERR_ERROR, err::BAK_DATA);
      if (form == BLK_RUN_WHOLE) {
        int32_t n = get<int32_t>(f);
        if (n < 1 || n > blocks - num) qv_raise(ERR_ERROR, err::BAK_DATA);
        out.flush();
        restore_whole_blks(f, fd.fd, num, n, bs, base, buf);
        continue;
      }
      if (form == BLK_RUN_UNUSED || form == -2) {
        int32_t n = form == -2 ? 1 : get<int32_t>(f);
        if (n < 1 || n > blocks - num) qv_raise(ERR_ERROR, err::BAK_DATA);
        if (base) continue;
        out.flush();
        // Over an earlier image: zeros.
        if (fallocate(fd.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(num) * bs,
                      static_cast<off_t>(n) * bs) != 0) {
          for (int32_t k = 0; k < n; k++) out.next(static_cast<int64_t>(num) + k);
        }
        continue;
      }
      uint8_t* blk = out.next(num);
      if (form > 0) {
        uint16_t free_n = get<uint16_t>(f);
        if (form + free_n > bs) qv_raise(ERR_ERROR, err::BAK_DATA);
        read_exact(f, blk, form);
        read_exact(f, blk + form + free_n, bs - form - free_n);
      } else if (form == 0) {
        read_exact(f, blk, bs);
      } else if (form == -1) {
        int16_t m = get<int16_t>(f);
        if (m < 0 || m > bs) qv_raise(ERR_ERROR, err::BAK_DATA);
        read_exact(f, blk, m);
      } else {
        qv_raise(ERR_ERROR, err::BAK_DATA);
      }
    }
    out.flush();
  }
  if (fsync(fd.fd) != 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
}

std::string redo_os_path(int index) {
  char name[64];
  snprintf(name, sizeof name, "%s/REDO%d.LOG", g_redo_dir, index + 1);
  return os_path_of(name);
}

// The restoring home's redo files: their size, or 0 when missing / unequal.
int64_t redo_file_size() {
  struct stat a, b;
  if (stat(redo_os_path(0).c_str(), &a) != 0 || stat(redo_os_path(1).c_str(), &b) != 0) return 0;
  return a.st_size == b.st_size ? a.st_size : 0;
}

// Empties both redo files (zeros: no record of another history reads back)
// and lays the backup's redo at its stream positions.
void lay_backup_redo(BackupFile* f, uint64_t start, int64_t fsize) {
  Fd fds[2] = {{-1}, {-1}};
  for (int i = 0; i < 2; i++) {
    fds[i].fd = open(redo_os_path(i).c_str(), O_RDWR | O_NOFOLLOW);
    if (fds[i].fd < 0 || ftruncate(fds[i].fd, 0) != 0 || ftruncate(fds[i].fd, fsize) != 0)
      qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
  if (f->to_entry(kXlogEntry)) {
    get<int64_t>(f);
    std::vector<uint8_t> buf(kRedoPiece);
    uint64_t pos = start;
    int32_t got;
    while ((got = f->read_file(buf.data(), static_cast<int32_t>(kRedoPiece))) > 0) {
      for (int32_t done = 0; done < got;) {
        uint64_t fsz = static_cast<uint64_t>(fsize);
        uint64_t in_file = fsz - pos % fsz;
        int32_t n = static_cast<int32_t>(std::min<uint64_t>(in_file, static_cast<uint64_t>(got - done)));
        pwrite_all(fds[(pos / fsz) & 1].fd, buf.data() + done, static_cast<size_t>(n), static_cast<off_t>(pos % fsz));
        pos += static_cast<uint64_t>(n);
        done += n;
      }
    }
  }
  for (Fd& d : fds)
    if (fsync(d.fd) != 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
}

void write_ctl_image(const std::string& os, const std::string& image) {
  Fd fd{open_or_create(os, "/CATA/QOVA.CTL")};
  pwrite_all(fd.fd, image.data(), image.size(), 0);
  if (ftruncate(fd.fd, static_cast<off_t>(image.size())) != 0 || fsync(fd.fd) != 0)
    qv_raise(ERR_ERROR, err::DISK_SPACE);
}

// Whether every file (but a temporary space's) that the home's control
// file lists is one the backup's control image lists too. The live redo
// may change a space made after the backup, which the restored image would
// not open: such a home is not replayed past the backup.
bool live_files_in_backup(const std::string& ctl_os, const std::string& image) {
  std::string live = read_whole(ctl_os);
  if (live.size() <= static_cast<size_t>(CTL_HEAD_SIZE) || image.size() <= static_cast<size_t>(CTL_HEAD_SIZE))
    return false;
  std::vector<CtlSpaceInfo> backed = parse_space_infos(image.substr(CTL_HEAD_SIZE));
  for (const CtlSpaceInfo& sp : parse_space_infos(live.substr(CTL_HEAD_SIZE))) {
    if (sp.kind == TEMP_SPACE) continue;
    for (const CtlFileInfo& fi : sp.files)
      if (!listed_path(backed, sp.kind, fi.path.c_str())) {
        reg_sys_trace("RESTORE", "file %s is not in the backup: the live redo is not replayed", fi.path.c_str());
        return false;
      }
  }
  return true;
}

// Replaces the files of this home from the backup; the control file keeps
// the restore mark until finish_restore_at_start.
void restore_files(const Request& req) {
  BackupFileRef f = open_backup_file_os(req.path.c_str(), false);
  if (!f) qv_raise(ERR_ERROR, err::BAK_OPEN, req.path.c_str());
  // RESTORE SYSTEM checked the whole file before it stopped the server: the
  // same file, unchanged since, is not read through again.
  FileIdent now;
  bool unchanged = req.checked.size > 0 && ident_of(req.path, now) && now == req.checked;
  Plan plan = unchanged ? plan_of_checked(f.get(), req.path.c_str()) : check_backup(f.get(), req.path.c_str());
  std::string ctl_os = os_path_of(ctl_db_path());
  CtlVar live{};
  bool have_live = false;
  {
    int fd = open(ctl_os.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      have_live = pread(fd, &live, sizeof live, 0) == static_cast<ssize_t>(sizeof live) && live.magic == CTL_MAGIC;
      close(fd);
    }
  }
  CtlVar img;
  memcpy(&img, plan.ctl.data(), sizeof img);
  uint64_t start = static_cast<uint64_t>(plan.head.start);
  int64_t fsize = redo_file_size();
  if (fsize <= 0) qv_raise(ERR_ERROR, err::BAK_DATA);
  uint64_t end = plan.xlog_end ? plan.xlog_end : start;
  // The live redo continues the backup's only for the same database whose
  // redo files still hold everything from the backup's start: kept from it
  // by the server that stopped for this restore, or, after a clean stop,
  // ending at a checkpoint close enough to it.
  bool same = have_live && img.db_ident != 0 && live.db_ident == img.db_ident &&
              live_files_in_backup(ctl_os, plan.ctl);
  // A restore that continues leaves the redo files as they are, so a start
  // that tries again after one was cut short (the home marked) continues
  // too: its replay meets what the first one's recovery added as well.
  bool kept = req.live_start == start && req.live_end >= end;
  bool continues = same && (kept || (live.restore_mark != CTL_RESTORING && live.chkpt_xpos >= end &&
                                     3 * (live.chkpt_xpos - start) <= 2 * static_cast<uint64_t>(fsize)));
  if (!continues && end - start > 2 * static_cast<uint64_t>(fsize)) {
    reg_sys_trace("RESTORE", "the backup's redo (%" PRIu64 " bytes) does not fit the redo files", end - start);
    qv_raise(ERR_ERROR, err::BAK_DATA);
  }
  reg_sys_event("RESTORE", "SYSTEM", "", "restore system from %s", req.path.c_str());
  // From here on the home is half restored until the mark is cleared.
  files_touched = true;
  if (have_live) {
    live.restore_mark = CTL_RESTORING;
    Fd fd{open(ctl_os.c_str(), O_RDWR | O_NOFOLLOW)};
    if (fd.fd < 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
    pwrite_all(fd.fd, &live, sizeof live, 0);
    if (fsync(fd.fd) != 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
  img.restore_mark = CTL_RESTORING;
  img.run_state = CTL_OPEN;
  img.chkpt_xpos = start;
  img.last_xfn = -1;
  if (plan.head.mark > 0 && img.trans_id < static_cast<uint64_t>(plan.head.mark))
    img.trans_id = static_cast<uint64_t>(plan.head.mark);
  // A restore that does not replay the whole live history starts a new one.
  if (!continues || req.stop_time > 0 || req.stop_tid != 0) img.db_ident = new_db_ident();
  std::string image = plan.ctl;
  memcpy(image.data(), &img, sizeof img);
  write_ctl_image(ctl_os, image);
  reg_sys_trace("RESTORE", "restore ctl:%" PRId64 "...", plan.head.start);
  // The data files in file order: the full backup's, then the blocks of
  // each appended incremental backup over them.
  std::string name;
  int ctl_seen = 0;
  for (const char* e = f->first_entry(); e; e = f->next_entry()) {
    name = e;
    EntryKind k = kind_of(name.c_str());
    if (k == EntryKind::Ctl) ctl_seen++;
    if (k == EntryKind::Data) restore_data_file(f.get(), name.c_str(), ctl_seen == 1);
  }
  if (!continues) lay_backup_redo(f.get(), start, fsize);
  // Blocks saved for the double-write area belong to the replaced files.
  std::string dw = os_path_of("/CATA/DBLWR.DAT");
  if (unlink(dw.c_str()) != 0 && errno != ENOENT) qv_raise(ERR_ERROR, err::DISK_SPACE);
  // So are the sums of the last incremental backup.
  std::string sums = os_path_of(kSumPath);
  if (unlink(sums.c_str()) != 0 && errno != ENOENT) qv_raise(ERR_ERROR, err::DISK_SPACE);
  sync_dir_of(ctl_os.c_str());
  set_repair_limits(req.stop_time, req.stop_tid);
  if (!continues) set_repair_limits(0, 0);
  // Until the restore is recorded as finished, a crash makes the next start
  // lay every file of the backup out again: a block of those the replay
  // tears is rebuilt from there, so their writes skip the double-write area
  // (the undo space's still go through it).
  set_dblwr_aside(kBackedUpKinds);
  restored_now = true;
}

// The live redo a restore of this database replays after the backup's:
// kept from the backup's start on (registration waits rather than wrap over
// it) until the process ends, and flushed to where it stands now. Nothing
// kept for a backup of another database or when the redo from its start
// is no longer whole, and the restore then ends at the backup's end.
void keep_live_redo(const Plan& plan, Request& req) {
  CtlVar img;
  memcpy(&img, plan.ctl.data(), sizeof img);
  uint64_t start = static_cast<uint64_t>(plan.head.start);
  uint64_t end = plan.xlog_end ? plan.xlog_end : start;
  if (img.db_ident == 0 || img.db_ident != g_ctl_var.db_ident || start == 0) return;
  pin_redo_from(start);
  flush_redo_log(xlog_put_pos.load());
  uint64_t wrt = xlog_wrt_pos.load();
  if (wrt >= end && wrt - start <= x_file_size * 4 / 3) {
    req.live_start = start;
    req.live_end = wrt;
  } else {
    pin_redo_from(UINT64_MAX);
  }
}

}  // namespace

void set_sys_backup_net(const SysBackupNet& net) { g_net = net; }

void exec_backup_system(Node* node) {
  auto* s = reinterpret_cast<BackupStmt*>(node);
  Thd* thd = curr_thd();
  if (!s->path || !*s->path) qv_raise(ERR_ERROR, err::BAK_NO_PATH);
  if (clu_node_num > 1) qv_raise(ERR_ERROR, err::BAK_CLUSTER);
  if (thd->db_id != 1 || thd->user_id != 1) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (s->append && !s->incremental) qv_raise(ERR_ERROR, err::BAK_APPEND_FULL);
  // Before the service is stopped for it.
  check_backup_target(s->path);
  int idle = 0;
  if (!backup_state.compare_exchange_strong(idle, 1)) qv_raise(ERR_ERROR, err::BAK_RUNNING);
  BackupSwitches sw;
  // The control image and the list of files stay those of the start.
  hold_space_changes(true);
  if (!s->online) {
    if (g_net.listen) g_net.listen(false);
    sw.listen_off = true;
    if (g_net.close_others) g_net.close_others();
  }
  // An ONLINE incremental backup replays from the last checkpoint instead of
  // forcing one: every change before it is in the files, every later one in
  // the redo it keeps or in the cache it copies from, and the blocks its
  // update dirtied are not all written first.
  bool from_last_ckpt = s->online && s->incremental;
  if (!from_last_ckpt) forcibly_checkpoint(true);
  std::vector<std::vector<bool>> used_at_start(MAX_SPACE_NUM);
  for (int i = 0; i < MAX_SPACE_NUM; i++)
    if (all_spaces[i] && all_spaces[i]->kind == DATA_SPACE) used_at_start[static_cast<size_t>(i)] = used_chunk_map(all_spaces[i]);
  int64_t time_us = local_time_us();
  uint64_t start = g_ctl_var.chkpt_xpos;
  if (s->online) {
    int64_t begin_time = 0;
    int64_t first = get_trans_min_xpos(begin_time);
    if (first > 0 && static_cast<uint64_t>(first) < start) start = static_cast<uint64_t>(first);
    pin_redo_from(start);
    sw.redo_kept = true;
  }
  // Replay from before the checkpoint may reach blocks of a chunk freed
  // since: restored as a hole, such a block would take redo written for its
  // old store. Only a replay from the checkpoint just taken leaves free
  // chunks out (the chunk map is taken now).
  if (start < g_ctl_var.chkpt_xpos || from_last_ckpt)
    for (auto& used : used_at_start) used.clear();
  BackupFileRef f = s->incremental && s->append ? open_for_append(s->path) : new_backup_file(s->path);
  const char* verb = s->incremental && s->append ? "append " : "";
  reg_sys_event("BACKUP", "SYSTEM", "", "backup system %sto %s", verb, s->path);
  reg_sys_trace("BACKUP", "backup system %sto %s start", verb, s->path);
  IncSums sums;
  if (s->incremental) sums.last = load_sums();
  else
    remove_sums();
  std::string ctl = read_whole(os_path_of(ctl_db_path()));
  f->entry_begin(kCtlEntry);
  put<int32_t>(f.get(), static_cast<int32_t>(ctl.size()));
  f->write_file(ctl.data(), static_cast<int32_t>(ctl.size()));
  f->entry_end();
  for (int i = 0; i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (!ts || !((kBackedUpKinds >> ts->kind) & 1)) continue;
    SpaceBlkNo first_blk = 0;
    const std::vector<bool>& used = used_at_start[static_cast<size_t>(i)];
    for (DataFile* df = ts->datafiles; df; df = df->next) {
      backup_datafile(f.get(), ts, df, first_blk, used, s->incremental ? &sums : nullptr);
      first_blk += df->blk_num;
    }
  }
  if (sw.listen_off) {
    g_net.listen(true);
    sw.listen_off = false;
  }
  if (s->online) {
    // New writers wait (readers and the writers already open go on) until
    // the end position is fixed and the redo up to it copied.
    enable_new_trans(false);
    sw.trans_held = true;
    if (!wait_writers_done()) qv_raise(ERR_ERROR, err::BAK_NO_QUIET_END);
    uint64_t end = xlog_put_pos.load();
    reg_sys_trace("BACKUP", "    backup log from %" PRIu64 " to %" PRIu64 "...", start, end);
    if (start < end) backup_redo_log(f.get(), start, end);
    enable_new_trans(true);
    sw.trans_held = false;
  }
  if (!f->to_entry(kHeadEntry) || !f->to_entry_begin()) qv_raise(ERR_ERROR, err::BAK_DATA);
  write_header(f.get(), static_cast<int64_t>(g_ctl_var.trans_id), time_us, static_cast<int64_t>(start));
  f->to_entry_end();
  f->finish_file();
  f.reset();
  if (s->incremental) save_sums(sums.next);
  reg_sys_trace("BACKUP", "backup system finish");
}

void exec_restore_system(Node* node) {
  auto* s = reinterpret_cast<ImportStmt*>(node);
  Thd* thd = curr_thd();
  Request req;
  if (s->until_time && strcasecmp(s->until_time, "NOW") != 0) req.stop_time = str2dt(s->until_time, thd->time_fmt, 6);
  req.stop_tid = static_cast<uint64_t>(s->until_trans);
  if (thd->db_id != 1 || thd->user_id != 1) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (!s->source || !*s->source) qv_raise(ERR_ERROR, err::BAK_NO_PATH);
  bool refused = false;
  // The file's state before it is opened and after the check: the restart
  // trusts the check only for a file that stood still throughout.
  FileIdent before, after;
  bool known = false;
  if (char* os = db_path_to_os_path(s->source)) {
    known = ident_of(os, before);
    mc_free(os);
  }
  // No backup runs meanwhile (it would release the redo kept below).
  int idle = 0;
  if (!backup_state.compare_exchange_strong(idle, 2)) qv_raise(ERR_ERROR, err::BAK_RUNNING);
  struct StateBack {
    bool on = true;
    ~StateBack() {
      if (on) {
        pin_redo_from(UINT64_MAX);
        hold_space_changes(false);
        backup_state = 0;
      }
    }
  } state_back;
  // A space made now would be missing from the control image laid back.
  hold_space_changes(true);
  BackupFileRef f = open_simple_backup_file(s->source, false, &refused);
  if (!f) qv_raise(ERR_ERROR, err::BAK_OPEN, s->source);
  Plan plan = check_backup(f.get(), s->source);
  f.reset();
  req.path = os_path_of(s->source);
  if (known && ident_of(req.path, after) && after == before) req.checked = before;
  if (clu_node_num > 1) qv_raise(ERR_ERROR, err::BAK_CLUSTER);
  // The stop takes no checkpoint only when the restart replays the whole
  // live redo: its rollback then finds in the live undo space just the
  // transactions the replay met. A restore that stops earlier (UNTIL, no
  // kept redo) needs the clean stop, which leaves no transaction open and
  // runs with the redo free to wrap.
  if (req.stop_time == 0 && req.stop_tid == 0) keep_live_redo(plan, req);
  bool quick = req.live_end != 0;
  if (!quick) {
    pin_redo_from(UINT64_MAX);
    // The restart lays the backup's redo into the redo files: one that does
    // not fit them is refused now, not after the server stopped for it.
    uint64_t start = static_cast<uint64_t>(plan.head.start);
    uint64_t span = plan.xlog_end > start ? plan.xlog_end - start : 0;
    if (span > 2 * x_file_size) {
      reg_sys_trace("RESTORE", "the backup's redo (%" PRIu64 " bytes) does not fit the redo files", span);
      qv_raise(ERR_ERROR, err::BAK_DATA);
    }
  }
  write_request(req);
  sys_state = 5;
  if (g_net.listen) g_net.listen(false);
  if (g_net.close_others) g_net.close_others();
  reg_sys_event("SYS_EXIT", "SERVER", "", "exiting after restore system");
  // The restart finds the request and restores before it opens. Without a
  // checkpoint the files it replaces are not written first (every
  // acknowledged commit is in the redo already), and a start that finds the
  // request without restoring opens the home as after a crash.
  state_back.on = false;
  if (quick) signal_quick_exit(1);
  else
    signal_exit(1);
}

void restore_files_at_start() {
  Request req;
  if (g_boot_restore) {
    req.path = g_boot_restore;
    write_request(req);
  } else if (!read_request(req)) {
    std::string ctl_os = os_path_of(ctl_db_path());
    int fd = open(ctl_os.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      CtlVar h{};
      bool marked = pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.magic == CTL_MAGIC &&
                    h.restore_mark == CTL_RESTORING;
      close(fd);
      if (marked)
        fail_start("The files of this home were being replaced by a system restore that did not finish: start "
                   "the server with -restore and a backup file (%s).",
                   ctl_os.c_str());
    }
    return;
  }
  // A home without a database is made first; the restore follows at a restart.
  std::string ctl_os = os_path_of(ctl_db_path());
  if (access(ctl_os.c_str(), F_OK) != 0) {
    restore_pending_after_creation = true;
    return;
  }
  try {
    restore_files(req);
  } catch (const QVEx&) {
    Thd* thd = curr_thd();
    char text[64];
    snprintf(text, sizeof text, "error %d", thd ? thd->err_no : 0);
    std::string msg = "System restore from " + req.path + " failed (" + text + ")";
    if (files_touched) {
      // The request stays: the next start tries again, and none opens the
      // half-restored home meanwhile.
      fail_start("%s; this home cannot be opened until a restore completes.", msg.c_str());
    }
    // Nothing was changed: the home opens as it was.
    unlink(os_path_of(kRequestPath).c_str());
    if (g_boot_restore) fail_start("%s; nothing was changed.", msg.c_str());
    reg_sys_event("RESTORE", "SYSTEM", "", "%s; nothing was changed", msg.c_str());
    if (thd) {
      thd->err_level = 0;
      thd->err_no = 0;
    }
  }
}

void finish_restore_at_start() {
  if (!restored_now) return;
  // What was written without the double-write area is durable before the
  // home stops being restored again at a start.
  set_dblwr_aside(0);
  if (!flush_all_buffs())
    fail_start("The blocks of the restored files could not be written (%s): the restore is done again at the "
               "next start.",
               os_path_of(ctl_db_path()).c_str());
  g_ctl_var.restore_mark = 0;
  save_ctl();
  std::string os = os_path_of(kRequestPath);
  unlink(os.c_str());
  sync_dir_of(os.c_str());
  restored_now = false;
  reg_sys_event("RESTORE", "SYSTEM", "", "restore system finished");
}

void restart_for_restore() {
  if (!restore_pending_after_creation) return;
  reg_sys_event("SYS_EXIT", "SERVER", "", "restarting to restore system");
  fputs("Restarting to restore the system backup...\r\n", stdout);
  fflush(stdout);
  forcibly_checkpoint(true);
  sys_exit(1);
}
