// Index tablet calls: a node changes, reads and checks the index tablets
// whose major copy lives on another node. The serving node runs the same
// tablet operation a local caller would on its local store and answers
// with the operation's result; a store it does not have raises 847 at
// level 7 (the changing and checking calls). The tablet descriptors of a
// partition being opened come in one batch (sub-calls 8 to 10), an R-tree
// tablet's by call 57.
//
// Bodies (clu_body.h; "block" is a u16 length and that many bytes; cs the
// registry id of the caller's character set, which the server makes its
// own while the operation compares keys, 0 keeping the server's):
//   90  i32 cs, u32 store, block BtLRow, u8 key columns n, block n key
//       types, u8 order (1: among equal keys by row position)
//                                        -> i32 result, u8 alone
//   91  as 90 without the order byte     -> i32 result
//   96, 97  i32 cs, u32 store, block BmpLRow, u8 n, block key types
//                                        -> i32 result
//   101 u32 store, block RtLRow (40)     -> i32 result
//   107 i32 cs, u32 store, u16 word length, block word, i64 row position,
//       u16 occurrences of the word in its text  -> i32 result
//   108 i32 cs, u32 store, block FtLRow (each item's position removed)
//                                        -> i32 result
//   51, 55  u32 store, i32 n             -> block Btlet / Bmplet
//   56, 57  u32 store                    -> block Ftlet / Rtlet (40)
//   52, 53  u32 store, i32 n             -> n value cells: the greatest
//                                           (52) or smallest (53) key
//   54  i32 cs, u32 store, i32 n, block key types -> i32 live entries
// A row block is checked against the row's own length and key offsets (a
// B-tree row's length field may be negative: the block holds its absolute
// value), a word against its length; anything else is refused with 1138.
//
// Sub-calls (clu_rbc.h) 8 B-tree or index-organised, 9 bitmap, 10
// full-text tablet: LetArg -> the head, i32 position, the descriptor; a
// failure answers the position and the 8 bytes of a descriptor of global
// store 0, which the caller takes as a failed answer.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_rfc.h"
#include "storage/btree_page.h"
#include "storage/remote_call.h"

enum TabletCallRfc : int16_t {
  RFC_GET_BTLET_INFO = 51,
  RFC_BTLET_GET_MAX_VAL = 52,
  RFC_BTLET_GET_MIN_VAL = 53,
  RFC_CHECK_BTLET = 54,
  RFC_GET_BMPLET_INFO = 55,
  RFC_GET_FTLET_INFO = 56,
  RFC_GET_RTLET_INFO = 57,
  RFC_BTLET_INSERT = 90,
  RFC_BTLET_DELETE = 91,
  RFC_BMPLET_INSERT = 96,
  RFC_BMPLET_DELETE = 97,
  RFC_RTLET_INSERT = 101,
  RFC_FTLET_INSERT_ITEM = 107,
  RFC_FTLET_DELETE = 108,
};

// The argument of a descriptor sub-call. organisation: 0 a B-tree tablet,
// 1 the head tablet of an index-organised table, 2 a later one.
#pragma pack(push, 1)
struct LetArg {
  uint64_t routine;  // the reply routine's index
  uint64_t caller;   // the batch's handle on the calling node
  uint16_t organisation;
  uint16_t key_n;
  int32_t pos;       // the tablet's place in its partition's list
  uint32_t store;
  uint32_t pad;
};
#pragma pack(pop)
static_assert(sizeof(LetArg) == 32);
constexpr int LET_REPLY_DESC = 20;  // the descriptor's offset in a reply

// The serving side of a tablet call: the caller's character set (registry
// id; 0 keeps the server's) for the time of the operation, the thread's
// own transaction bound again afterwards. Raises 1138 for an unknown id.
class TabletServeScope {
 public:
  explicit TabletServeScope(int32_t cs_id);
  ~TabletServeScope();
  TabletServeScope(const TabletServeScope&) = delete;
  TabletServeScope& operator=(const TabletServeScope&) = delete;

 private:
  CallerCharset cs_;
};

// ---- Wire pieces, one writer and one reader each. A reader returns the
// row copied into out (8-byte aligned), checked for n key columns; it
// raises 1138 for a row that does not fit its block.
void put_btlrow(BodyWriter& w, const BtLRow* e);
const BtLRow* get_btlrow(BodyReader& in, int n, std::vector<uint64_t>& out);
void put_bmplrow(BodyWriter& w, const BmpLRow* e);
BmpLRow* get_bmplrow(BodyReader& in, int n, std::vector<uint64_t>& out);
// An FtLRow of the word and one item per position (value 0).
std::vector<uint8_t> make_ftlrow(const char* word, int len, const int64_t* poss, int count);
void put_ftlrow(BodyWriter& w, const uint8_t* row);
const uint8_t* get_ftlrow(BodyReader& in, std::vector<uint64_t>& out);
void put_rtlrow(BodyWriter& w, const RtLRow* e);
RtLRow get_rtlrow(BodyReader& in);
// A descriptor of the family as a block, and read back into the current
// memory context (1138 when the block is not one descriptor).
void put_let(BodyWriter& w, LetFamily family, const void* desc);
void* get_let(BodyReader& in, LetFamily family);

// A key row of form f with n key columns that fills exactly len bytes: its
// length field (absolute value when abs_len) is len, and every key offset
// lies in the row, none before the one before it; else 1138.
void check_key_row(const uint8_t* r, int len, RowForm f, int n, bool abs_len);

namespace clu {
int rfc_btlet_insert(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n, bool by_pos,
                     bool* alone);
int rfc_btlet_delete(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n);
int rfc_bmplet_insert(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n);
int rfc_bmplet_delete(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n);
int rfc_ftlet_insert_item(uint16_t node, uint32_t store, const char* word, int len, uint16_t count, int64_t pos);
int rfc_ftlet_delete(uint16_t node, uint32_t store, const char* word, int len, int64_t pos);
int rfc_rtlet_insert(uint16_t node, uint32_t store, const RtLRow* e);
int rfc_check_btlet(uint16_t node, uint32_t store, const uint8_t* types, uint8_t n);
void rfc_btlet_get_min_val(uint16_t node, uint32_t store, QVVar* cells, int n);
void rfc_btlet_get_max_val(uint16_t node, uint32_t store, QVVar* cells, int n);
void rbc_get_lets(LetFamily family, int key_n, const LetFetch* fetch, int count, void** out);
void* rfc_get_let_info(LetFamily family, uint16_t node, uint32_t store, int key_n);
}  // namespace clu

// Installs the handlers and reply routine of this file's calls.
void register_tablet_calls();
