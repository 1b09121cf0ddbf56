// The group record of the hash grouping operators and its table: one record
// per key combination in the work area (next, hash, col_num + 1 offsets from
// the start of the record (key j: where its bytes start, negated when NULL;
// aggregate k: its slot; the last: the record's size), the aggregate slots,
// then the key bytes). Private to exec/.
#pragma once

#include <cstdint>
#include <cstring>

#include "exec/aggr_slot.h"
#include "server/config.h"
#include "server/sga.h"
#include "types/qvvar.h"
#include "types/ttype.h"

struct GrpItem;

// Largest group record.
constexpr uint64_t GRP_ITEM_MAX = 32768;

inline GrpItem*& grp_next(GrpItem* g) { return *reinterpret_cast<GrpItem**>(g); }
inline uint32_t grp_hash(const GrpItem* g) {
  uint32_t h;
  std::memcpy(&h, reinterpret_cast<const char*>(g) + 8, 4);
  return h;
}
inline int32_t* grp_offs(GrpItem* g) { return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(g) + 12); }

// A key cell that groups as NULL: absent, or empty under empty_str_as_null.
inline bool grp_null_key(const QVVar* c) { return !var_present(c) || (g_empty_str_as_null && var_len(c) == 0); }

// Key j of a group: its bytes (null for NULL) and length.
inline const char* grp_key(GrpItem* g, int j, int key_num, int col_num, int* len) {
  int32_t* off = grp_offs(g);
  int32_t a = off[j] < 0 ? -off[j] : off[j];
  int32_t b = j + 1 < key_num ? (off[j + 1] < 0 ? -off[j + 1] : off[j + 1]) : off[col_num];
  *len = b - a;
  return off[j] < 0 ? nullptr : reinterpret_cast<char*>(g) + a;
}

inline AggrSlot* grp_slot(GrpItem* g, int key_num, int k) {
  return reinterpret_cast<AggrSlot*>(reinterpret_cast<char*>(g) + grp_offs(g)[key_num + k]);
}

// One grouping table: the keys' shape and the slot array. The owner
// allocates the first array (mc_alloc0) and frees the last one; the table
// replaces it by one of twice the slots, in the same context, whenever its
// groups pass two per slot, while that stays within slot_cap.
struct GrpTable {
  int32_t key_num;
  int32_t aggr_num;
  int32_t col_num;  // key_num + aggr_num
  CmpFn* key_cmps;
  Aggre** aggrs;
  GrpItem** slots;
  uint32_t slot_num;
  uint32_t slot_cap;   // grp_slot_cap of the first slot count
  uint64_t group_num;  // groups linked
};

// Hash of the key cells (those grouping as NULL add nothing); a NUMERIC or
// text key hashes as its compare (numeric_cmp, str_cmp) matches.
uint32_t grp_keys_hash(const QVVar* cells, int key_num, const CmpFn* cmps);
// The group of the key cells, created (aggregate slots reset) when missing:
// 230 (level 3) above GRP_ITEM_MAX, 1040 (level 3) when the work area
// refuses it. A new group may grow the slot array (t->slots changes): each
// chain keeps its groups newest first.
GrpItem* grp_find_or_add(GrpTable* t, SGACtl* sga, const QVVar* cells);
