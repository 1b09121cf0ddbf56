// The double-write area: the ring of slots, the group sync of its entries and
// the copy back at start-up. Its file calls go straight to the system, past
// the fault table: the table's faults are the datafiles' and the log's.
#include "storage/dblwr.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "server/log.h"
#include "server/qv_assert.h"
#include "server/mem.h"
#include "storage/datafile.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

namespace {

constexpr uint32_t DW_MAGIC = 0x57445651;  // "QVDW"
constexpr const char* DW_PATH = "/CATA/DBLWR.DAT";

// Follows the image in its slot.
struct DwHead {
  uint32_t magic;
  uint16_t space;
  uint16_t unused;
  int32_t blk;
  uint32_t size;  // bytes of the image
  uint64_t seq;   // order of the entries since the area was emptied
  uint64_t check; // entry_check of the entry with this field 0
};
static_assert(sizeof(DwHead) == 32);

enum SlotState : uint8_t { SLOT_FREE = 0, SLOT_BUSY = 1, SLOT_FAILED = 2 };
struct SlotInfo {
  uint8_t state;
  int space;
  SpaceBlkNo blk;
};

// The ring, under dw_lock. Opened at the first use: -2 the area is off (no
// path for it: a storage set-up without the catalog's folders).
pthread_mutex_t dw_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t dw_freed = PTHREAD_COND_INITIALIZER;
int dw_fd = -1;
SlotInfo slot_tab[DW_SLOTS];
int free_num = DW_SLOTS;
int failed_num = 0;
int next_slot = 0;
uint64_t next_seq = 1;  // above every entry the start found, emptied or not
std::atomic<uint32_t> aside_kinds{0};  // bit 1 << kind: not covered

// Entries written, counted once their write returned, and those a sync
// covered (under sync_lock): one sync serves every entry written before it.
pthread_mutex_t sync_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint64_t> written{0};
uint64_t synced = 0;

// The area as the start found it, until reset_dblwr.
bool loaded = false;
std::vector<uint8_t> found_area;
std::map<uint64_t, std::pair<uint64_t, int>> newest;  // pack_space_blk -> (seq, slot)
// Slots the start found marked as entries (valid or not), when it found the
// whole ring written: emptying it then rewrites just their heads.
std::vector<int> marked_slots;
bool found_whole = false;

int64_t slot_size() { return g_blk_size + 4096; }
int64_t slot_pos(int slot) { return slot * slot_size(); }

uint64_t mix(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, b + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  return h;
}

uint64_t entry_check(const DwHead& head, const void* image) {
  DwHead h = head;
  h.check = 0;
  return mix(mix(0xcbf29ce484222325ull, &h, sizeof h), image, h.size);
}

// Opens the area (dw_lock held); false when it is off. A new file's folder
// is synced so that the file outlives a power loss.
bool open_area() {
  if (dw_fd >= 0) return true;
  if (dw_fd == -2) return false;
  char* os = g_catalog_hooks.db_path_to_os_path ? db_path_to_os_path(DW_PATH) : nullptr;
  if (!os) {
    dw_fd = -2;
    reg_sys_trace("DBLWR", "no path for %s: blocks are written without the double-write area", DW_PATH);
    return false;
  }
  bool existed = access(os, F_OK) == 0;
  int fd = open(os, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd >= 0 && !existed) sync_dir_of(os);
  if (fd < 0) reg_sys_trace("DBLWR", "%s cannot be opened: %s", os, strerror(errno));
  mc_free(os);
  dw_fd = fd;
  return fd >= 0;
}

// Frees slot (dw_lock held); its entry stays readable until written over.
void free_slot(int slot) {
  if (slot_tab[slot].state == SLOT_FAILED) failed_num--;
  slot_tab[slot].state = SLOT_FREE;
  free_num++;
  pthread_cond_broadcast(&dw_freed);
}

// Makes every entry written so far durable.
bool sync_entries(uint64_t upto) {
  pthread_mutex_lock(&sync_lock);
  bool ok = true;
  if (synced < upto) {
    uint64_t covers = written.load(std::memory_order_acquire);
    ok = fdatasync(dw_fd) == 0;
    if (ok) synced = covers;
  }
  pthread_mutex_unlock(&sync_lock);
  return ok;
}

// A failed write's slot whose block has a durable later entry: its entry is
// made unreadable first, so that it never outlives the later one.
void drop_failed(const DwBlock* blks, int n, const int* slots) {
  pthread_mutex_lock(&dw_lock);
  for (int s = 0; s < DW_SLOTS && failed_num > 0; s++) {
    if (slot_tab[s].state != SLOT_FAILED) continue;
    for (int i = 0; i < n; i++) {
      if (slots[i] == s || slot_tab[s].space != blks[i].space || slot_tab[s].blk != blks[i].blk) continue;
      DwHead none{};
      if (pwrite(dw_fd, &none, sizeof none, slot_pos(s) + g_blk_size) == static_cast<ssize_t>(sizeof none))
        free_slot(s);
      break;
    }
  }
  pthread_mutex_unlock(&dw_lock);
}

// Empties the open area (dw_lock held) and frees every slot. A new ring is
// written with zeros rather than allocated: an entry then neither waits for
// space the datafiles took meanwhile nor makes its sync commit the file
// system's journal (as the first write of an unwritten extent would). A
// ring the start read whole is already written: only the heads of its
// marked slots are cleared.
void empty_area() {
  bool ok = true;
  // A whole ring without marked slots is empty already: nothing to write or sync.
  bool wrote = !found_whole || !marked_slots.empty();
  if (found_whole) {
    DwHead none{};
    for (int s : marked_slots)
      if (ok) ok = pwrite(dw_fd, &none, sizeof none, slot_pos(s) + g_blk_size) == static_cast<ssize_t>(sizeof none);
  } else {
    constexpr int64_t PIECE = 1 << 20;
    std::vector<uint8_t> zero(PIECE);
    int64_t size = DW_SLOTS * slot_size();
    ok = ftruncate(dw_fd, size) == 0;
    for (int64_t pos = 0; ok && pos < size; pos += PIECE) {
      size_t n = static_cast<size_t>(std::min(PIECE, size - pos));
      ok = pwrite(dw_fd, zero.data(), n, pos) == static_cast<ssize_t>(n);
    }
  }
  found_whole = false;
  std::vector<int>().swap(marked_slots);
  if (!ok || (wrote && fdatasync(dw_fd) != 0))
    reg_sys_trace("DBLWR", "double-write area not emptied: %s", strerror(errno));
  for (SlotInfo& s : slot_tab) s = SlotInfo{};
  free_num = DW_SLOTS;
  failed_num = 0;
  next_slot = 0;
}

// Finds the marked slots of an area no start read (dw_lock held, the area
// open): the heads alone, a piece of the ring at a time. Only a ring
// written whole counts as found whole; later entries are numbered above
// the marked ones.
void find_marked_slots() {
  const int64_t size = DW_SLOTS * slot_size();
  struct stat st;
  if (fstat(dw_fd, &st) != 0 || st.st_size != size || st.st_blocks * 512 < size) return;
  constexpr int PIECE_SLOTS = 64;
  std::vector<uint8_t> piece(static_cast<size_t>(PIECE_SLOTS * slot_size()));
  std::vector<int> marked;
  uint64_t top_seq = 0;
  for (int first = 0; first < DW_SLOTS; first += PIECE_SLOTS) {
    int n = std::min(PIECE_SLOTS, DW_SLOTS - first);
    auto want = static_cast<ssize_t>(n * slot_size());
    if (pread(dw_fd, piece.data(), static_cast<size_t>(want), slot_pos(first)) != want) return;
    for (int i = 0; i < n; i++) {
      DwHead h;
      memcpy(&h, piece.data() + slot_pos(i) + g_blk_size, sizeof h);
      if (h.magic != DW_MAGIC) continue;
      marked.push_back(first + i);
      top_seq = std::max(top_seq, h.seq);
    }
  }
  marked_slots.swap(marked);
  found_whole = true;
  if (top_seq >= next_seq) next_seq = top_seq + 1;
}

void load_area() {
  loaded = true;
  newest.clear();
  found_area.clear();
  pthread_mutex_lock(&dw_lock);
  bool open = open_area();
  pthread_mutex_unlock(&dw_lock);
  if (!open) return;
  int64_t size = DW_SLOTS * slot_size();
  found_area.resize(static_cast<size_t>(size));
  ssize_t n = pread(dw_fd, found_area.data(), static_cast<size_t>(size), 0);
  if (n < 0) n = 0;
  found_whole = n == size;
  for (int s = 0; s < DW_SLOTS && slot_pos(s + 1) <= n; s++) {
    const uint8_t* image = found_area.data() + slot_pos(s);
    DwHead h;
    memcpy(&h, image + g_blk_size, sizeof h);
    if (h.magic == DW_MAGIC) marked_slots.push_back(s);
    if (h.magic != DW_MAGIC || h.size != static_cast<uint32_t>(g_blk_size) || h.check != entry_check(h, image)) continue;
    if (h.seq >= next_seq) next_seq = h.seq + 1;
    auto [it, fresh] = newest.try_emplace(pack_space_blk(h.space, h.blk), h.seq, s);
    if (!fresh && it->second.first < h.seq) it->second = {h.seq, s};
  }
}

}  // namespace

bool dblwr_covers(int space) {
  Tablespace* ts = space >= 0 && space < MAX_SPACE_NUM ? all_spaces[space] : nullptr;
  return ts && ts->kind != TEMP_SPACE && !((aside_kinds.load(std::memory_order_acquire) >> ts->kind) & 1) &&
         !making_new_db();
}

void set_dblwr_aside(uint32_t kinds) { aside_kinds.store(kinds, std::memory_order_release); }

bool save_dblwr(const DwBlock* blks, int n, int* slots) {
  QV_ASSERT(n > 0 && n <= DW_MAX_RUN);
  pthread_mutex_lock(&dw_lock);
  // Written before any start read it: what it holds belongs to no block of
  // this database's files as they are.
  if (dw_fd == -1 && open_area()) empty_area();
  if (!open_area()) {
    pthread_mutex_unlock(&dw_lock);
    for (int i = 0; i < n; i++) slots[i] = -1;
    return true;  // the area is off
  }
  // All at once, so that no taker waits holding slots.
  while (free_num < n) pthread_cond_wait(&dw_freed, &dw_lock);
  std::vector<DwHead> heads(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    int s = next_slot;
    while (slot_tab[s].state != SLOT_FREE) s = (s + 1) % DW_SLOTS;
    next_slot = (s + 1) % DW_SLOTS;
    slot_tab[s] = SlotInfo{SLOT_BUSY, blks[i].space, blks[i].blk};
    free_num--;
    slots[i] = s;
    heads[i] = DwHead{DW_MAGIC, static_cast<uint16_t>(blks[i].space), 0, blks[i].blk,
                      static_cast<uint32_t>(g_blk_size), next_seq++, 0};
  }
  int fd = dw_fd;
  bool any_failed = failed_num > 0;
  pthread_mutex_unlock(&dw_lock);
  bool ok = true;
  for (int i = 0; i < n && ok; i++) {
    heads[i].check = entry_check(heads[i], blks[i].image);
    iovec iov[2] = {{const_cast<void*>(blks[i].image), static_cast<size_t>(g_blk_size)}, {&heads[i], sizeof(DwHead)}};
    ssize_t want = g_blk_size + static_cast<ssize_t>(sizeof(DwHead));
    ok = pwritev(fd, iov, 2, slot_pos(slots[i])) == want;
    if (!ok && errno == 0) errno = EIO;
  }
  uint64_t upto = written.fetch_add(static_cast<uint64_t>(n), std::memory_order_acq_rel) + static_cast<uint64_t>(n);
  if (ok) ok = sync_entries(upto);
  if (!ok) {
    int err = errno;
    reg_sys_trace("DBLWR", "double-write entry not saved: %s", strerror(err));
    pthread_mutex_lock(&dw_lock);
    for (int i = 0; i < n; i++) {
      free_slot(slots[i]);
      slots[i] = -1;
    }
    pthread_mutex_unlock(&dw_lock);
    errno = err;
    return false;
  }
  if (any_failed) drop_failed(blks, n, slots);
  return true;
}

void end_dblwr(int slot, bool ok) {
  if (slot < 0) return;
  pthread_mutex_lock(&dw_lock);
  QV_ASSERT(slot < DW_SLOTS && slot_tab[slot].state == SLOT_BUSY);
  // Past a quarter of the ring (blocks of a failed space wait dirty for
  // good) a failed write gives its slot up rather than stop every writer.
  if (ok || failed_num >= DW_SLOTS / 4) {
    free_slot(slot);
  } else {
    slot_tab[slot].state = SLOT_FAILED;
    failed_num++;
  }
  pthread_mutex_unlock(&dw_lock);
}

bool restore_dblwr(int space) {
  if (!loaded) load_area();
  bool ok = true;
  int copied = 0;
  for (auto it = newest.lower_bound(pack_space_blk(space, 0)); it != newest.end(); ++it) {
    const uint8_t* image = found_area.data() + slot_pos(it->second.second);
    DwHead h;
    memcpy(&h, image + g_blk_size, sizeof h);
    if (h.space != space) break;
    // A block past the space's files (never reached): nothing to repair.
    if (blks_in_file(space, h.blk) <= 0) continue;
    if (!write_blk(space, h.blk, image, g_blk_size)) ok = false;
    else copied++;
  }
  if (copied > 0) {
    reg_sys_trace("DBLWR", "space %d: %d block(s) copied back from the double-write area", space, copied);
    if (!sync_space_files(all_spaces[space])) ok = false;
  }
  return ok;
}

void reset_dblwr() {
  newest.clear();
  std::vector<uint8_t>().swap(found_area);
  // A start that restored nothing (a clean stop's) did not read the area:
  // its marked heads are cleared rather than the ring written again.
  bool read = loaded;
  loaded = true;
  pthread_mutex_lock(&dw_lock);
  if (open_area()) {
    if (!read) find_marked_slots();
    empty_area();
  }
  pthread_mutex_unlock(&dw_lock);
}
