// A transaction's lock owners by lock id, kept beside its owner list so that
// a request for a lock the transaction already holds is answered without the
// transaction's operation mutex. Changed only under that mutex, together with
// the list; read without it: a sequence count, odd while a change is under
// way, tells a reader to look again. While the transaction holds more owners
// than the index takes, look-ups answer "unknown" and the caller walks the
// list; the index is whole again once the list is empty.
#pragma once

#include <atomic>
#include <cstdint>

struct LockOwner;

struct OwnerIndex {
  static constexpr int kSlots = 64;    // a power of two
  static constexpr int kMaxUsed = 48;  // beyond this the index gives up
  struct Slot {
    std::atomic<uint64_t> id;
    std::atomic<LockOwner*> owner;  // null: free slot
  };
  std::atomic<uint32_t> seq;
  std::atomic<uint8_t> partial;  // some owners of the list are not indexed
  int32_t used;
  Slot slots[kSlots];
};

// Results of owner_index_find.
enum : int { INDEX_UNKNOWN = -1, INDEX_ABSENT = 0, INDEX_FOUND = 1 };

// The owner of id in the index: INDEX_FOUND (*owner set), INDEX_ABSENT (the
// transaction holds no owner of id) or INDEX_UNKNOWN (walk the list). Needs
// no mutex.
int owner_index_find(const OwnerIndex& x, uint64_t id, LockOwner** owner);
// REQUIRES: the transaction's operation mutex, o just linked into its list.
void owner_index_add(OwnerIndex& x, uint64_t id, LockOwner* o);
// The slot of id's owner, or -1 when the index does not have it (then the
// transaction holds none unless the index is partial). REQUIRES: the
// transaction's operation mutex.
int owner_index_slot(const OwnerIndex& x, uint64_t id);
// Drops the entry in slot (none for -1) of an owner just unlinked from the
// list; list_empty: the list is now empty. REQUIRES: the operation mutex.
void owner_index_erase(OwnerIndex& x, int slot, bool list_empty);
