// Tablet split calls: the node whose insert found a tablet full asks the
// serving master of the tablet's global-store group to split it, and that
// master asks the node of the old tablet's major copy to copy the entries
// into the two new stores. Registration on the spare master and the split
// notices are the calls of sys_oper.h and listener_reg.h.
//
// Bodies (clu_body.h; "block" is a u16 length and that many bytes, a
// record the bare 72-byte GStore; cs the registry id of the caller's
// character set, which the server makes its own for the copy):
//   86 B-tree, 92 bitmap, 83 index-organised: i32 database, i32 table,
//      i32 index, i32 partition, u32 head global store, u32 global store,
//      u32 split version (0..15), i32 copies (1..3), i32 key columns n
//      (1..32), block n key types                          -> nothing
//   103 full-text, 98 R-tree: the first eight numbers of 86 -> nothing
//   89 B-tree, 85 index-organised: i32 cs, u32 old local store, record,
//      record, i32 n, block n key types -> i32 descriptor length (0: none
//      follows), block Btlet
//   95 bitmap: u32 store, record, record, i32 n, block key types, i32 cs
//                                                          -> block Bmplet
//   106 full-text, 100 R-tree: u32 store, record, record  -> block Ftlet /
//                                                            Rtlet (40)
// The master's server checks that it serves the tablet's group (1125
// otherwise, so that the caller asks again); a body that does not hold
// exactly these fields in range is refused with 1138.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/clu_body.h"
#include "storage/gstore.h"
#include "storage/remote_call.h"

enum SplitCallRfc : int16_t {
  RFC_SYS_SPLIT_IOTLET = 83,
  RFC_SPLIT_IOTLET = 85,
  RFC_SYS_SPLIT_BTLET = 86,
  RFC_SPLIT_BTLET = 89,
  RFC_SYS_SPLIT_BMPLET = 92,
  RFC_SPLIT_BMPLET = 95,
  RFC_SYS_SPLIT_RTLET = 98,
  RFC_SPLIT_RTLET = 100,
  RFC_SYS_SPLIT_FTLET = 103,
  RFC_SPLIT_FTLET = 106,
};

// Key columns a split request may name.
constexpr int SPLIT_KEY_MAX = 32;

// The request to the group master (86, 92, 83, 103, 98).
struct SysSplitAsk {
  int32_t db = 0, table = 0, index = 0, parti = 0;
  uint32_t head = 0, gsto = 0, version = 0;
  int32_t copies = 0;
  std::vector<uint8_t> types;  // one per key column; empty for full-text and R-tree
};
void put_sys_split(BodyWriter& w, LetFamily family, const SysSplitAsk& a);
SysSplitAsk get_sys_split(BodyReader& in, LetFamily family);

// The request to the node of the old tablet's major copy (89, 85, 95, 106,
// 100).
struct SplitLetAsk {
  int32_t cs_id = 0;
  uint32_t store = 0;
  GStore first{}, second{};
  std::vector<uint8_t> types;  // empty for full-text and R-tree
};
void put_split_let(BodyWriter& w, LetFamily family, const SplitLetAsk& a);
SplitLetAsk get_split_let(BodyReader& in, LetFamily family);
// The answer: the second half's descriptor (desc null: none, only in the
// forms with a length word), read back into the current memory context.
void put_split_answer(BodyWriter& w, LetFamily family, const void* desc);
void* get_split_answer(BodyReader& in, LetFamily family);

// The call codes of a family: to the master and to the major copy's node.
int16_t sys_split_code(LetFamily family);
int16_t split_let_code(LetFamily family);

namespace clu {
void rfc_sys_split_let(LetFamily family, uint16_t master, uint32_t db, uint32_t table, uint32_t index, int slot,
                       uint32_t head, uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types);
void* rfc_split_let(LetFamily family, uint16_t node, uint32_t store, const GStore& first, const GStore& second, int n,
                    const uint8_t* types);
}  // namespace clu

// Installs the handlers of the codes above.
void register_split_calls();
