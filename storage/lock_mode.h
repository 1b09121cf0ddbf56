// Lock modes, the tables that decide between them, and the layout of 64-bit
// lock ids. Ids travel in cluster messages and show in the lock views, so the
// layout below is a wire and display format. Tables are constant; all
// functions are pure and thread-safe.
#pragma once

#include <cstdint>

using LockT = int32_t;
enum : LockT { LOCK_NONE = 0, LOCK_S = 1, LOCK_X = 2, LOCK_IS = 3, LOCK_IX = 4, LOCK_SIX = 5 };
constexpr int LOCK_MODE_NUM = 5;

// Display names of modes 1..5, indexed by mode - 1.
extern const char* const lockt_names[LOCK_MODE_NUM];
// [held - 1][requested - 1]: 1 when both may be granted to different holders.
extern const uint8_t lock_compatible_tab[LOCK_MODE_NUM][LOCK_MODE_NUM];
// [held][requested], 0 = none: 1 when holding the first needs nothing more.
extern const uint8_t lock_ge_tab[LOCK_MODE_NUM + 1][LOCK_MODE_NUM + 1];
// [held - 1][requested - 1]: the least mode covering both.
extern const int32_t lock_merge_tab[LOCK_MODE_NUM][LOCK_MODE_NUM];

// REQUIRES: modes 1..5 (covers: 0..5).
inline bool lock_compatible(LockT held, LockT req) { return lock_compatible_tab[held - 1][req - 1] != 0; }
inline bool lock_covers(LockT held, LockT req) { return lock_ge_tab[held][req] != 0; }
inline LockT lock_merge(LockT held, LockT req) { return lock_merge_tab[held - 1][req - 1]; }
inline const char* lockt_name(LockT m) { return lockt_names[m - 1]; }

// Kinds in bits 63-60 of a lock id.
enum LockKind : uint32_t {
  LK_PLAIN = 0,        // database id, tablespace-name hash
  LK_SINGLETON = 1,    // sub-kind in bits 57-56
  LK_CATA_OBJ = 2,     // database id << 32 | object id
  LK_TAB_DATA = 3,     // database id << 32 | object id
  LK_MEM_OBJ = 4,      // address >> 3
  LK_GSTORE = 5,       // global-store number
  LK_STORE1 = 6,       // local store number
  LK_STORE2 = 7,       // local store number
  LK_TRANS = 8,        // transaction id & 0xFFFFFF
  LK_NAMED = 9,        // name hash
  LK_LOAD = 10,        // database id << 32 | table id
  LK_GSTORE_GROUP = 11,
  LK_TAB_ACCESS = 12,  // database id << 32 | table id
};
// Sub-kinds of LK_SINGLETON.
enum : uint32_t { LKS_PE_TABLE = 0, LKS_AUDIT = 1, LKS_NAMESPACE = 2, LKS_USERS = 3 };

// Set by the global lock client on its cached entries; never by callers.
constexpr uint64_t LOCK_GLOBAL_BIT = uint64_t{1} << 59;

inline uint32_t lock_kind(uint64_t id) { return static_cast<uint32_t>(id >> 60); }
// Bits 59-0, as the lock views show LOCK_ID.
inline uint64_t lock_key(uint64_t id) { return id & ((uint64_t{1} << 60) - 1); }

// Kind bits over a key of at most 59 bits.
inline uint64_t make_lock_id(LockKind kind, uint64_t key) {
  return uint64_t{kind} << 60 | (key & (LOCK_GLOBAL_BIT - 1));
}
// Kinds 2, 3, 10, 12: database id in bits 59-32 (28 bits), object id below.
inline uint64_t obj_lock_id(LockKind kind, uint32_t db_id, uint32_t obj_id) {
  return uint64_t{kind} << 60 | uint64_t{db_id & 0x0FFFFFFFu} << 32 | obj_id;
}
inline uint64_t singleton_lock_id(uint32_t sub_kind, uint64_t key) {
  return uint64_t{LK_SINGLETON} << 60 | uint64_t{sub_kind & 3} << 56 | (key & ((uint64_t{1} << 56) - 1));
}
// The row-lock id a transaction holds X on from its first write to its end.
inline uint64_t trans_row_lock_id(uint64_t trans_id) { return uint64_t{LK_TRANS} << 60 | (trans_id & 0xFFFFFF); }

// Case-blind name hash (kinds 0 and 9): 0 for an empty name.
uint32_t lock_name_hash(const char* name);
inline uint64_t named_lock_id(const char* name) { return uint64_t{LK_NAMED} << 60 | lock_name_hash(name); }
