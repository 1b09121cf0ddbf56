// The pipe request that creates an index-source ejector on the node holding
// an index build's rows: it sends the rows of its stores (form 1), or of a
// file an earlier preparation left on that node (form 2), to an input of
// the build ejector on the builder's processing element.
//
// Stream after the pipe code, integers little-endian: the head (IsrcHead,
// written and read whole), then
//   form 1: i32 k key columns (1..ISRC_KEYS_MAX), k x i32 type ids, k + 1
//           expressions in the pipe form (the keys, then the row position),
//           i32 n (0..ISRC_STORES_MAX) and n x u32 local stores;
//   form 2: u64 the key of the file in the serving node's table of kept
//           files (storage/vfile.h), never its address.
// Answer u32 1 once the ejector is registered and queued; form 2 then
// streams the file's rows back to the builder on the same pipe, each as a
// B-tree build-stream frame (clu_build_pipes.h: i16 length, the entry), an
// i16 0 at the end, and deletes the file, also when the pipe ends first.
//
// Form 1 creates, registers and fires an index-source ejector (tag 845,
// step 1, aim step 2, its one output to input `input_no` of the builder's
// ejector at the builder's element, step 2): it reads the listed stores of
// the serving node with the index-source scan, sorts the k + 1 values of
// each row by the keys and then the position, sends the sorted rows and
// ends its output.
//
// The reader refuses a form other than 1 and 2, counts out of range or past
// the stream, a builder node outside the node table, a unit above 255 and an
// input outside 1..255 with 1138; a key type without a compare routine with
// 237; a file key that names no kept file with 1138. The serving node takes
// the file out of its table. The server also refuses with 1138 a form 1 run
// id whose node is not the builder's and more keys than IDX_PICK_KEYS_MAX.
#pragma once

#include <cstdint>
#include <vector>

#include "query/scan.h"

struct Eval;
struct Index;
struct WireOut;
struct WireIn;

enum : uint16_t { RPC_CRE_ISRC_SCAN_EJ = 42 };
constexpr uint32_t EJE_TAG_ISRC = 845;
enum IsrcForm : int32_t { ISRC_TABLETS = 1, ISRC_FILE = 2 };
constexpr int32_t ISRC_KEYS_MAX = 64;
constexpr int32_t ISRC_STORES_MAX = 1 << 20;

#pragma pack(push, 4)
struct IsrcHead {
  uint16_t pe_node;  // the builder's processing element
  uint8_t pe_lpu;
  uint8_t pad;
  int32_t charset_id;
  uint64_t tid;  // the build's run
  int32_t unit;  // processing unit of the new ejector
  int32_t input_no;
  int32_t form;
};
#pragma pack(pop)
static_assert(sizeof(IsrcHead) == 28);

// One request. Arrays read by the server live in curr_mem().
struct IsrcReq {
  IsrcHead head{};
  int32_t key_num = 0;
  int32_t* types = nullptr;  // key_num
  Eval** exprs = nullptr;    // key_num + 1
  int32_t store_num = 0;
  uint32_t* stores = nullptr;
  uint64_t file_key = 0;
};

// Writes q (expressions against ws, values the sender computes sent as
// constants); reads it back with the checks above.
void put_isrc_req(WireOut& out, const IsrcReq& q);
void get_isrc_req(WireIn& in, IsrcReq& q);
// The two halves of get_isrc_req: the head with its checks, the rest.
void get_isrc_head(WireIn& in, IsrcReq& q);
void get_isrc_rest(WireIn& in, IsrcReq& q);

// Clients: 1125 (level 3) before anything is sent for a node 0 or not
// alive; the serving node's error otherwise. Return the answer (1).
int rpc_cre_isrc_scan_ej(char* ws, uint16_t node, PE builder, uint64_t tid, int unit, int input, int k, Eval** exprs,
                         const int32_t* types, const uint32_t* stores, int n);
struct RpcPipe;
namespace clu {
// Form 2: the open pipe once the server answered 1; its frames are read with
// get_build_entry (clu_build_pipes.h) and the pipe stopped after the last.
RpcPipe* rpc_read_isrc_file(uint16_t node, PE builder, uint64_t tid, int unit, int input, uint64_t file_key);
}  // namespace clu

// One index source of a slot's build: the node, its processing unit there
// (distinct among the node's sources) and the node's local stores it reads.
struct IsrcSource {
  uint16_t node;
  uint8_t unit;
  std::vector<uint32_t> stores;
};
// Builds slot `slot` of local index x, empty, on this node: a build ejector
// (step 2) registered here takes one input per source (numbered from 1),
// the sources are created on their nodes (form 1 over the key columns and
// the row position) and the sorted runs they send are merged into the
// slot's tablets (build_btidx_slot_runs). A source's error, or the death of
// a source's node (1125), fails the build; the build ejector is unregistered
// and freed however it ends, so that sources still sending are told to
// stop. REQUIRES: 1..255 sources; x has no function keys.
void build_slot_from_sources(Index* x, int slot, const std::vector<IsrcSource>& sources);

// Installs the server of 42.
void register_isrc_req();
