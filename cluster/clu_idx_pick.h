// Index-build data picked on the node that holds a table's stores: the
// key columns of a bitmap index, or the words of a text column split there,
// sorted, and streamed back to the building node, which merges the streams
// of every node.
//
// Requests after the u16 code (integers little-endian, back to back; the
// expressions in the pipe form of clu_eval_wire.h, as values):
//   33 i32 character set, i32 n key columns (1..IDX_PICK_KEYS_MAX), n x u32
//      type id, n + 1 targets (the key columns, the row position), filter
//      (none), i32 m, m x u32 local store
//   -> frames of u16 length (never 0) and a serialised row of the n + 1
//      target values, ascending by the n key columns (each by its type's
//      comparison, NULL last); u16 0 ends them.
//   34 i32 character set, i32 n (1), u8 large objects, i32 L vocabulary
//      name length (0: none) and L bytes (a plain name: letters, digits
//      and '_', at most VOC_MAX_NAME), i32 word length, n + 1 targets (the
//      text column, the row position), filter (none), i32 m, m x u32 local
//      store
//   -> frames of u16 length (never 0) and a serialised row of two columns,
//      the word item and the i64 row position, ascending by word, then
//      position; u16 0 ends them.
// Word item: u16 occurrences, u16 k, k bytes of the word. Items compare by
// their word bytes (a prefix first), positions as signed 64-bit integers.
// A store the node does not hold raises 847; a vocabulary that cannot be
// loaded its loader's error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Eval;
struct QVVar;
struct RpcPipe;
struct Sort;
struct SRow;
class UISrcScan;

enum IdxPickRpc : uint16_t {
  RPC_PICK_IDX_DATA = 33,
  RPC_PICK_FTIDX_DATA = 34,
};

// Key columns a 33 request names at most (an index's key columns), and the
// stores of one request.
constexpr int32_t IDX_PICK_KEYS_MAX = 32;
constexpr int32_t IDX_PICK_STORES_MAX = 1 << 20;

// Checks that len bytes hold one serialised row of n columns whose offsets
// stay inside it; 1138 otherwise.
void check_pick_row(const uint8_t* row, int len, int n);
// The values of such a row into cells (views of its bytes; absent for a
// NULL column).
void pick_row_cells(const uint8_t* row, int n, QVVar* cells);

// The sort of an index source: rows of n + 1 columns (the n key columns of
// the types given, then the 8-byte row position) ascending by the keys,
// each by its type's comparison (NULL last), then by position. 1138 for n
// outside 1..IDX_PICK_KEYS_MAX or a type id no column has, 237 for a type without a comparison. In
// curr_mem(); the caller deletes it.
Sort* new_key_sort(int n, const uint32_t* types);
// Adds the n + 1 targets of every row of the m local stores that scan (an
// index-source scan initialised over ws) takes to s.
void sort_store_rows(Sort* s, UISrcScan* scan, char* ws, const uint32_t* stores, int m, int n);
// Sorts s and calls fn with each of its rows in order.
void walk_sorted_rows(Sort* s, const std::function<void(const SRow* row, int len)>& fn);
// Checks a row of such a sort (len bytes) and reads its values into cells
// (n + 1); 1138 unless it holds them, an 8-byte position last, which it
// returns.
int64_t key_row_cells(const uint8_t* row, int len, int n, QVVar* cells);

// The head of a 34 request before its vocabulary name, and the word length
// after it; each end writes and reads them whole.
#pragma pack(push, 1)
struct FtPickHead {
  int32_t cset;
  int32_t n;
  uint8_t lob;
  int32_t voc_len;
};
#pragma pack(pop)
static_assert(sizeof(FtPickHead) == 13);

// Word item bytes: the head and the word.
constexpr int FT_WORD_ITEM_HEAD = 4;
void put_word_item(std::vector<uint8_t>& out, uint16_t count, const char* word, uint16_t len);
// The comparison of word items (a type's compare function).
int word_item_cmp(const void* a, int alen, const void* b, int blen);

// One decoded frame of a 34 stream.
struct FtPickRow {
  uint16_t count;
  std::string word;
  int64_t pos;
};
// Decodes the serialised row of a frame (len bytes); raises 1138 unless it
// is a well-formed row of a word item and an 8-byte position.
void get_ft_pick_row(const uint8_t* row, int len, FtPickRow& out);

namespace clu {
// Sends a 33 request for the n stores of node and returns the open pipe.
RpcPipe* rpc_pick_idx_data(uint16_t node, int32_t cset, int k, Eval** targets, const uint32_t* types,
                           const uint32_t* stores, int n);
// Reads one frame of k + 1 values into cells (views of buf); false at the
// end mark, after which the pipe is stopped and p cleared.
bool read_idx_pick(RpcPipe*& p, int k, std::vector<uint8_t>& buf, QVVar* cells);
// Sends a 34 request for the n stores of node and returns the open pipe.
RpcPipe* rpc_pick_ftidx_data(uint16_t node, int32_t cset, Eval* text, Eval* pos, bool lob, const char* vocabulary,
                             int32_t word_len, const uint32_t* stores, int n);
// Reads one frame; false at the end mark, after which the pipe is stopped
// and p cleared.
bool read_ft_pick(RpcPipe*& p, FtPickRow& out);
}  // namespace clu

// Installs the service; fills the storage hook (g_ft_pick_net).
void register_idx_pick_calls();
void fill_idx_pick_net();
