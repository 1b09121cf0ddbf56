// The owner index: linear probing in a fixed table, removal by shifting the
// following entries back, every change framed by the sequence count.
#include "trans/lock_index.h"

#include "server/thread.h"

namespace {

constexpr uint32_t kMask = OwnerIndex::kSlots - 1;
constexpr int kReadTries = 4;

// The product's bits 40 to 45 become the home slot, so ids that differ only in a few low bits
// still spread over the table.
uint32_t home_of(uint64_t id) {
  static_assert((OwnerIndex::kSlots & kMask) == 0, "slots: a power of two");
  return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ULL) >> 40) & kMask;
}

// A change in progress: readers that saw the count before retry.
class Change {
 public:
  // The relaxed load is enough because the operation mutex admits one writer; a count of 4 goes to
  // 5 here and to 6 in the destructor.
  explicit Change(OwnerIndex& x) : x_(x), s_(x.seq.load(std::memory_order_relaxed)) {
    x_.seq.store(s_ + 1, std::memory_order_relaxed);
    // Keeps the slot stores that follow from becoming visible ahead of the odd count.
    std::atomic_thread_fence(std::memory_order_release);
  }
  ~Change() { x_.seq.store(s_ + 2, std::memory_order_release); }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

 private:
  OwnerIndex& x_;
  uint32_t s_;
};

// The owner goes last, with release, so a reader that loads it with acquire also sees the id
// stored before it.
void put(OwnerIndex::Slot& s, uint64_t id, LockOwner* o) {
  s.id.store(id, std::memory_order_relaxed);
  s.owner.store(o, std::memory_order_release);
}

}  // namespace

int owner_index_find(const OwnerIndex& x, uint64_t id, LockOwner** owner) {
  for (int tries = 0; tries < kReadTries; ++tries) {
    uint32_t s = x.seq.load(std::memory_order_acquire);
    if (s & 1) {
      cpu_relax();
      continue;
    }
    if (x.partial.load(std::memory_order_relaxed)) return INDEX_UNKNOWN;
    int r = INDEX_ABSENT;
    LockOwner* found = nullptr;
    uint32_t i = home_of(id);
    for (int n = 0; n < OwnerIndex::kSlots; ++n, i = (i + 1) & kMask) {
      LockOwner* o = x.slots[i].owner.load(std::memory_order_acquire);
      if (!o) break;
      if (x.slots[i].id.load(std::memory_order_relaxed) == id) {
        found = o;
        r = INDEX_FOUND;
        break;
      }
    }
    // Orders the slot reads before the second look at the count; if that differs, the result may
    // mix two states and is dropped.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (x.seq.load(std::memory_order_relaxed) != s) continue;
    if (r == INDEX_FOUND) *owner = found;
    return r;
  }
  return INDEX_UNKNOWN;
}

void owner_index_add(OwnerIndex& x, uint64_t id, LockOwner* o) {
  if (x.partial.load(std::memory_order_relaxed)) return;
  Change c(x);
  // Stopping at 48 of 64 keeps free slots in the table, which the probe below needs in order to
  // end.
  if (x.used >= OwnerIndex::kMaxUsed) {
    x.partial.store(1, std::memory_order_relaxed);
    return;
  }
  uint32_t i = home_of(id);
  while (x.slots[i].owner.load(std::memory_order_relaxed)) i = (i + 1) & kMask;
  put(x.slots[i], id, o);
  ++x.used;
}

int owner_index_slot(const OwnerIndex& x, uint64_t id) {
  uint32_t i = home_of(id);
  for (int n = 0; n < OwnerIndex::kSlots; ++n, i = (i + 1) & kMask) {
    if (!x.slots[i].owner.load(std::memory_order_relaxed)) break;
    if (x.slots[i].id.load(std::memory_order_relaxed) == id) return static_cast<int>(i);
  }
  return -1;
}

void owner_index_erase(OwnerIndex& x, int slot, bool list_empty) {
  // An owner that was never indexed still has work here when it was the last one: the partial mark
  // must be cleared.
  if (slot < 0 && !(list_empty && x.partial.load(std::memory_order_relaxed))) return;
  Change c(x);
  if (slot >= 0) {
    // Shift back every following entry whose home does not lie in (i, j].
    uint32_t i = static_cast<uint32_t>(slot), j = i;
    for (;;) {
      j = (j + 1) & kMask;
      LockOwner* at = x.slots[j].owner.load(std::memory_order_relaxed);
      if (!at) break;
      uint32_t k = home_of(x.slots[j].id.load(std::memory_order_relaxed));
      // With the hole at 62 and j at 1, an entry with home 63 stays, while one with home 61 moves,
      // since the hole would cut its probe short.
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      put(x.slots[i], x.slots[j].id.load(std::memory_order_relaxed), at);
      i = j;
    }
    put(x.slots[i], 0, nullptr);
    --x.used;
  }
  // Not before the list is empty, as owners left out of the index may remain until then.
  if (list_empty) x.partial.store(0, std::memory_order_relaxed);
}
