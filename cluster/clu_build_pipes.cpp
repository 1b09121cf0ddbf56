// Tablet build streams (clu_build_pipes.h): the client and the builder.
#include "cluster/clu_build_pipes.h"

#include <cstring>

#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_split_calls.h"
#include "cluster/clu_tablet_calls.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/bitmap_page.h"
#include "storage/block.h"
#include "storage/btree_page.h"
#include "storage/rtlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"

namespace {

using namespace pipe_serve;

// Keyed families carry a key-column count in the head, and their entries go through check_key_row;
// full-text and R-tree streams have neither.
bool keyed_family(LetFamily f) { return f == LetFamily::btree || f == LetFamily::bitmap; }

// Reverse of build_pipe_code; the two must stay in step. The B-tree code falls to the default.
LetFamily family_of(uint16_t code) {
  switch (code) {
    case RPC_BUILD_BMP: return LetFamily::bitmap;
    case RPC_BUILD_FT: return LetFamily::fulltext;
    case RPC_BUILD_RT: return LetFamily::rtree;
    default: return LetFamily::btree;
  }
}

// The longest entry a leaf takes: a block less its header and one slot.
int entry_max() { return g_blk_size - BLK_HEAD_SIZE - 4; }

// Hands each entry of the stream (R-tree: each leaf's entries) to load
// until the end mark.
template <class Load>
void read_entries(const WireRead& read, LetFamily family, int n, Load load) {
  // first is true for the opening frame alone, the one place where a minus-infinity entry may skip
  // the key check.
  for (bool first = true;; first = false) {
    int len = 0;
    uint8_t* e = get_build_entry(read, family, n, len, first);
    if (!e) return;
    // The buffer belongs to this loop, so it is freed on both paths before an error travels on to
    // the caller, which aborts the load.
    try {
      load(e, len);
    } catch (...) {
      mc_free(e);
      throw;
    }
    mc_free(e);
  }
}

// R-tree leaves: each frame one leaf of the new tablet.
void build_rtlet(RpcPipe* p, const WireRead& read, Store* s) {
  RtLoad L;
  rtlet_load_begin(L, s, 0);
  try {
    read_entries(read, LetFamily::rtree, 0,
                 [&L](const uint8_t* img, int len) { rtlet_load_leaf(L, img, static_cast<size_t>(len)); });
    rtlet_load_end(L);
  } catch (...) {
    rtlet_load_abort(L);
    throw;
  }
  send_val<int16_t>(p, 0);
  rpc_flush(p);
}

template <uint16_t Code>
void svc_build(RpcPipe* p) {
  ServeScope scope;
  LetFamily family = family_of(Code);
  WireRead read = pipe_reader(p);
  BuildHead h = get_build_head(read, family);
  // The head is read and range-checked before the store is looked up.
  Store* s = row_call_store(static_cast<int32_t>(h.store));
  // R-tree streams bring whole leaves and use a separate loader, so they branch off before a
  // BtLoad is begun.
  if (family == LetFamily::rtree) return build_rtlet(p, read, s);
  BtLoad L{};
  let_load_begin(family, L, s, h.n, h.log != 0);
  try {
    read_entries(read, family, h.n, [&L](const uint8_t* e, int len) { btlet_load_row(L, e, len); });
    // Kept inside the try, so that a failure while finishing also aborts the load.
    btlet_load_end(L);
  } catch (...) {
    btlet_load_abort(L);
    throw;
  }
  // The builder commits on the answer: the tablet's images are on disk first.
  if (h.log) flush_redo_log(get_redo_put_pos());
  send_val<int16_t>(p, 0);
  rpc_flush(p);
}

}  // namespace

uint16_t build_pipe_code(LetFamily family) {
  switch (family) {
    case LetFamily::btree: return RPC_BUILD_BT;
    case LetFamily::bitmap: return RPC_BUILD_BMP;
    case LetFamily::fulltext: return RPC_BUILD_FT;
    case LetFamily::rtree: return RPC_BUILD_RT;
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

void put_build_head(std::vector<uint8_t>& out, LetFamily family, const BuildHead& h) {
  // Remembered as an offset, not a pointer, because resize may move the data. A keyed head adds 6
  // bytes (4 store, 1 n, 1 log), the others 5.
  size_t at = out.size();
  bool keyed = keyed_family(family);
  out.resize(at + sizeof h.store + (keyed ? 2 : 1));
  memcpy(out.data() + at, &h.store, sizeof h.store);
  at += sizeof h.store;
  if (keyed) out[at++] = h.n;
  out[at] = h.log;
}

BuildHead get_build_head(const WireRead& read, LetFamily family) {
  BuildHead h;
  read(&h.store, sizeof h.store);
  if (keyed_family(family)) {
    read(&h.n, 1);
    if (h.n < 1 || h.n > SPLIT_KEY_MAX) bad_request();
  }
  read(&h.log, 1);
  if (h.log > 1) bad_request();
  return h;
}

void put_build_entry(std::vector<uint8_t>& out, LetFamily family, const uint8_t* e, int len) {
  // Zero must be refused here: a frame of length 0 would read as the end mark. The check precedes
  // the resize, so a refused entry leaves out unchanged.
  if (len <= 0 || len > entry_max() || (family == LetFamily::rtree && len % RT_LEAF_LEN)) bad_request();
  // An R-tree frame counts the leaf's entries, the others bytes.
  auto l16 = static_cast<int16_t>(family == LetFamily::rtree ? len / RT_LEAF_LEN : len);
  size_t at = out.size();
  // A 100-byte B-tree entry appends 102 bytes with 100 in the prefix; an R-tree leaf of three
  // 40-byte entries appends 122 with 3 in the prefix.
  out.resize(at + sizeof l16 + static_cast<size_t>(len));
  memcpy(out.data() + at, &l16, sizeof l16);
  memcpy(out.data() + at + sizeof l16, e, static_cast<size_t>(len));
}

uint8_t* get_build_entry(const WireRead& read, LetFamily family, int n, int& len, bool first) {
  int16_t l16;
  read(&l16, sizeof l16);
  if (l16 == 0) return nullptr;
  bool rtree = family == LetFamily::rtree;
  // Bounds the count from the wire before it is multiplied and sizes the allocation.
  if (l16 < 0 || (rtree ? l16 > rtlet_leaf_capacity() : l16 > entry_max())) bad_request();
  len = rtree ? l16 * RT_LEAF_LEN : l16;
  // Zeroed and 8 bytes longer: the checks below read length fields.
  auto* e = static_cast<uint8_t*>(mc_alloc0(curr_mem(), static_cast<size_t>(len) + 8));
  try {
    read(e, static_cast<size_t>(len));
    RowForm f = family == LetFamily::bitmap ? BMP_LEAF_FORM : LEAF_FORM;
    // The first tablet of a chain starts with the minus-infinity entry.
    bool minus_inf = first && len == f.offs_at + 2 && row_len(e, f) == len && row_minus_inf(e, f);
    if (keyed_family(family)) {
      // The minus-infinity entry is matched by its exact length instead of by its key columns.
      if (!minus_inf) check_key_row(e, len, f, n, false);
    } else if (!rtree && (len < 2 || let_entry_len(family, e) != len))
      bad_request();
  } catch (...) {
    mc_free(e);
    throw;
  }
  // The caller now owns the buffer and must free it with mc_free.
  return e;
}

namespace clu {

RpcPipe* rpc_build_let_begin(LetFamily family, uint16_t node, uint32_t store, int n, bool log) {
  std::vector<uint8_t> head;
  put_build_head(head, family, BuildHead{store, static_cast<uint8_t>(keyed_family(family) ? n : 0), log});
  OpenPipe pipe(node, build_pipe_code(family));
  rpc_send(pipe.get(), head.data(), head.size());
  // Until here the guard holds the pipe, covering a failed send; from here the caller must finish
  // with rpc_build_let_end or rpc_build_let_abort, not both.
  return pipe.release();
}

void rpc_build_let_row(RpcPipe* p, LetFamily family, const uint8_t* e, int len) {
  // One frame buffer per thread: a build sends an entry at a time.
  thread_local std::vector<uint8_t> frame;
  // put_build_entry appends, so the previous frame has to go first; clear keeps the capacity for
  // reuse.
  frame.clear();
  put_build_entry(frame, family, e, len);
  rpc_send(p, frame.data(), frame.size());
}

void rpc_build_let_end(RpcPipe* p) {
  OpenPipe pipe(p);
  send_val<int16_t>(p, 0);
  // The end mark must leave before the read below, or each side would wait for the other.
  rpc_flush(p);
  if (read_val<int16_t>(p) != 0) bad_request();
  pipe.stop();
}

// Sends no end mark itself, and the end mark is the builder's only normal way out of read_entries.
void rpc_build_let_abort(RpcPipe* p) { rpc_abort_quietly(p); }

}  // namespace clu

void register_build_pipes() {
  // Each code must match its template argument, since svc_build derives the family from that
  // argument alone.
  set_rpc_service(RPC_BUILD_BT, svc_build<RPC_BUILD_BT>);
  set_rpc_service(RPC_BUILD_BMP, svc_build<RPC_BUILD_BMP>);
  set_rpc_service(RPC_BUILD_FT, svc_build<RPC_BUILD_FT>);
  set_rpc_service(RPC_BUILD_RT, svc_build<RPC_BUILD_RT>);
}
