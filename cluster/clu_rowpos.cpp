// Row positions from index tablets of another node, and tablet descriptors
// (see clu_rowpos.h).
#include "cluster/clu_rowpos.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_unit_scan.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/bitmap.h"
#include "storage/btree.h"
#include "storage/ftlet.h"
#include "storage/ftlet_page.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/remote_call.h"
#include "storage/rtlet.h"
#include "storage/rtree.h"
#include "storage/store.h"

using namespace pipe_serve;

namespace {

// Longest full-text word a request may name.
constexpr int16_t FT_WORD_MAX = 4096;
constexpr int TABLET_KIND_IOT = 1;

// A key of WIRE_KEY_MAX items in the request's memory, read from the pipe.
Key* read_key(RpcPipe* p) {
  // The items lie directly behind the Key header in one zeroed block, always sized for the full
  // WIRE_KEY_MAX however few arrive. The block comes from curr_mem(), so the services never free a
  // key themselves.
  auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * WIRE_KEY_MAX));
  get_wire_key(p, k);
  return k;
}

// The key column count of a request, 0 to WIRE_KEY_MAX; anything else is refused before a tablet
// function sees it.
int16_t read_columns(RpcPipe* p) {
  auto n = read_val<int16_t>(p);
  if (n < 0 || n > WIRE_KEY_MAX) bad_request();
  return n;
}

// Looks a store up or raises, so the services can use the result without a null test. They call it
// only after reading their request to its end.
Store* held_store(uint32_t no) {
  Store* s = get_store(no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// Count first, then the positions as 64-bit values; finding nothing is a plain 0. This is the form
// read_positions expects.
void send_positions(RpcPipe* p, XVector1K<long long>& poss) {
  send_val<int32_t>(p, poss.count);
  for (int i = 0; i < poss.count; i++) send_val<int64_t>(p, poss[i]);
}

// The answer's positions appended to out.
void read_positions(RpcPipe* p, XVector1K<long long>& out) {
  // The count is checked before the loop, and positions are added as they arrive. If the pipe
  // fails half way, out already holds the ones read so far.
  auto n = read_val<int32_t>(p);
  if (n < 0) bad_request();
  for (int i = 0; i < n; i++) out.add(read_val<int64_t>(p));
}

// ---- Servers

void svc_bt_range(RpcPipe* p) {
  // The reads below must keep the order in which rpc_get_bt_rowposs sends, since nothing on the
  // wire names the fields.
  ServeScope scope;
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  Key* low = read_key(p);
  Key* high = read_key(p);
  int cols = read_columns(p);
  // Reading the expression advances this counter, so it starts from 0 to measure this filter
  // alone. A filter that lays out 40 bytes then gets a workspace of 48.
  curr_thd()->ws_counter = 0;
  Eval* cond = rpc_read_eval(p);
  // The filter's workspace: what reading it laid out.
  EntryFilter filter{cond, static_cast<char*>(mc_alloc0(curr_mem(), static_cast<size_t>(curr_thd()->ws_counter) + 8))};
  XVector1K<long long> poss;
  // Without a condition the tablet function gets a null filter, although the small workspace was
  // still allocated.
  btlet_get_rowposs(held_store(store), low, high, cols, cond ? &filter : nullptr, poss);
  send_positions(p, poss);
}

void svc_bt_key(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  Key* key = read_key(p);
  int cols = read_columns(p);
  auto stop = read_val<int64_t>(p);
  XVector1K<long long> poss;
  // The positions go out before the flag; rpc_get_bt_rowposs1 reads them in that order and accepts
  // only 0 or 1 for the flag.
  int met = btlet_get_rowposs(held_store(store), key, cols, stop, poss);
  send_positions(p, poss);
  send_val<uint8_t>(p, met ? 1 : 0);
}

void svc_bt_keys(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  int cols = read_columns(p);
  auto k = read_val<int32_t>(p);
  // Bounded before the loop, as each key costs a full WIRE_KEY_MAX block of request memory.
  if (k > ROWPOS_KEYS_MAX) bad_request();
  std::vector<Key*> keys;
  for (int i = 0; i < k; i++) {
    keys.push_back(read_key(p));
    // A key may have fewer items than the index has key columns, never more.
    if (keys.back()->count > cols) bad_request();
  }
  XVector1K<long long> poss;
  // With no keys the store is not even looked up, and the answer is an empty list.
  if (k > 0) {
    Store* s = held_store(store);
    // All keys share one result list, so the client cannot tell which key a position came from.
    // Whether a stop position was met is ignored here.
    for (Key* key : keys) btlet_get_rowposs(s, key, cols, -1, poss);
  }
  send_positions(p, poss);
}

void svc_bt_runs(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  int cols = read_columns(p);
  // stores and keys run in parallel: entry i of one belongs to entry i of the other, and the
  // lookup below relies on the shared index.
  std::vector<uint32_t> stores;
  XVector<KeyEx*> keys;
  for (;;) {
    auto store = read_val<uint32_t>(p);
    // Store number 0 ends the list. The test stands before the limit, so exactly ROWPOS_KEYS_MAX
    // entries and their terminator are still accepted.
    if (store == 0) break;
    if (static_cast<int32_t>(stores.size()) >= ROWPOS_KEYS_MAX) bad_request();
    Key* key = read_key(p);
    if (key->count > cols) bad_request();
    auto* e = static_cast<KeyEx*>(mc_alloc0(curr_mem(), sizeof(KeyEx)));
    e->key = key;
    stores.push_back(store);
    keys.add(e);
  }
  XVector1K<long long> poss;
  // Consecutive entries of one store are looked up together.
  for (int i = 0; i < static_cast<int>(stores.size());) {
    // j moves to the first entry of another store. Stores 7, 7, 9 give two lookups, (start 0, 2
    // keys) and (start 2, 1 key); 7, 9, 7 gives three, because only neighbours are joined.
    int j = i;
    while (j < static_cast<int>(stores.size()) && stores[static_cast<size_t>(j)] == stores[static_cast<size_t>(i)]) j++;
    btlet_get_rowposs(held_store(stores[static_cast<size_t>(i)]), keys, cols, i, j - i, poss);
    i = j;
  }
  send_positions(p, poss);
}

// Checks the count before the callers size a vector with it, so a negative or huge number never
// reaches the allocation.
int32_t read_store_count(RpcPipe* p) {
  auto s = read_val<int32_t>(p);
  if (s < 0 || s > ROWPOS_KEYS_MAX) bad_request();
  return s;
}

void svc_load_btlets(RpcPipe* p) {
  ServeScope scope;
  auto kind = read_val<int32_t>(p);
  auto cols = read_val<int32_t>(p);
  // The column count is an i32 in this request, so read_columns, which takes an i16, cannot be
  // used; the range is the same.
  if (cols < 0 || cols > WIRE_KEY_MAX) bad_request();
  int32_t s = read_store_count(p);
  std::vector<uint32_t> stores(static_cast<size_t>(s));
  // The store numbers are all read before the first descriptor is sent, which keeps request and
  // answer from interleaving on the pipe.
  for (uint32_t& no : stores) no = read_val<uint32_t>(p);
  for (uint32_t no : stores) {
    Btlet* b = kind == TABLET_KIND_IOT ? get_iotlet_info(my_node_id(), no, cols) : get_btlet_info(my_node_id(), no, cols);
    // The row's length is a 16-bit word at byte offset 4 and may be negative, in which case its
    // magnitude counts: -120 sends the length 120 and then 120 bytes. It is widened to int before
    // abs, so -32768 works too.
    int16_t len;
    memcpy(&len, row_bytes(b) + 4, sizeof len);
    auto d = static_cast<uint32_t>(std::abs(static_cast<int>(len)));
    send_val<uint32_t>(p, d);
    rpc_send(p, row_bytes(b), d);
    // Freed inside the loop, so that a long request holds one descriptor at a time.
    mc_free(b);
  }
  // A zero length ends the answer.
  send_val<uint32_t>(p, 0);
}

void svc_load_ftlets(RpcPipe* p) {
  ServeScope scope;
  int32_t s = read_store_count(p);
  std::vector<uint32_t> stores(static_cast<size_t>(s));
  for (uint32_t& no : stores) no = read_val<uint32_t>(p);
  for (uint32_t no : stores) {
    Ftlet* f = get_ftlet_info(my_node_id(), no);
    // The descriptor is its fixed part plus the len bytes that follow it, sent as one block.
    auto d = static_cast<uint32_t>(sizeof(Ftlet) + f->len);
    send_val<uint32_t>(p, d);
    rpc_send(p, f, d);
    mc_free(f);
  }
  send_val<uint32_t>(p, 0);
}

// Takes the same fields as svc_bt_range up to the column count, but no entry filter.
void svc_bmp_range(RpcPipe* p) {
  ServeScope scope;
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  Key* low = read_key(p);
  Key* high = read_key(p);
  int cols = read_columns(p);
  XVector1K<long long> poss;
  bmplet_get_rowposs(held_store(store), low, high, cols, poss);
  send_positions(p, poss);
}

void svc_rt_rects(RpcPipe* p) {
  ServeScope scope;
  RTransHead h;
  // The transaction head comes first in the request and is touched only when one was really sent.
  if (get_rtrans_pipe(p, h)) touch_rtrans_pipe_head(h);
  auto store = read_val<uint32_t>(p);
  auto r = read_val<int32_t>(p);
  if (r < 0 || r > ROWPOS_RECTS_MAX) bad_request();
  std::vector<Rect> rects(static_cast<size_t>(r));
  // Rectangles travel as raw structures, so both nodes must agree on the layout of Rect.
  for (Rect& x : rects) rpc_read(p, &x, sizeof x);
  XVector1K<long long> poss;
  rtlet_get_rowposs(held_store(store), r, rects.data(), poss);
  send_positions(p, poss);
}

void svc_ft_word(RpcPipe* p) {
  ServeScope scope;
  RTransHead h;
  if (get_rtrans_pipe(p, h)) touch_rtrans_pipe_head(h);
  read_charset(p);
  auto store = read_val<uint32_t>(p);
  auto w = read_val<int16_t>(p);
  if (w < 0 || w > FT_WORD_MAX) bad_request();
  // One byte more than the word and zero-filled: the word is terminated, and an empty word still
  // has a valid buffer.
  std::vector<char> word(static_cast<size_t>(w) + 1, 0);
  rpc_read(p, word.data(), static_cast<size_t>(w));
  XVector1K<long long> poss;
  ftlet_get_rowposs(held_store(store), word.data(), w, poss);
  send_positions(p, poss);
}

}  // namespace

// ---- Clients

namespace clu {

void rpc_get_bt_rowposs(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                        const EntryFilter* filter, XVector1K<long long>& out) {
  OpenPipe pipe(node, RPC_GET_BT_ROWPOSS);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<uint32_t>(p, store);
  send_wire_key(p, low);
  send_wire_key(p, high);
  send_val<int16_t>(p, static_cast<int16_t>(key_columns));
  // Values the filter cannot carry as nodes are computed in the caller's
  // workspace.
  rpc_send_eval(filter ? filter->ws : nullptr, p, filter ? filter->cond : nullptr, false);
  // The server answers only after reading the whole request, so everything must be flushed before
  // the first read or both sides would wait.
  rpc_flush(p);
  read_positions(p, out);
  pipe.stop();
}

bool rpc_get_bt_rowposs1(uint16_t node, uint32_t store, const Key* key, int key_columns, long long stop,
                         XVector1K<long long>& out) {
  OpenPipe pipe(node, RPC_GET_BT_ROWPOSS1);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<uint32_t>(p, store);
  send_wire_key(p, key);
  send_val<int16_t>(p, static_cast<int16_t>(key_columns));
  send_val<int64_t>(p, stop);
  rpc_flush(p);
  read_positions(p, out);
  // Follows the positions, as svc_bt_key sends it.
  auto met = read_val<uint8_t>(p);
  if (met > 1) bad_request();
  pipe.stop();
  return met == 1;
}

// No entry count is sent; the server reads until store number 0. The stores given must therefore
// all be nonzero, and n may not exceed ROWPOS_KEYS_MAX.
void rpc_get_bt_rowposs3(uint16_t node, const uint32_t* stores, Key* const* keys, int n, int key_columns,
                         XVector1K<long long>& out) {
  OpenPipe pipe(node, RPC_GET_BT_ROWPOSS3);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<int16_t>(p, static_cast<int16_t>(key_columns));
  for (int i = 0; i < n; i++) {
    send_val<uint32_t>(p, stores[i]);
    send_wire_key(p, keys[i]);
  }
  send_val<uint32_t>(p, 0);
  rpc_flush(p);
  read_positions(p, out);
  pipe.stop();
}

void rpc_get_bmp_rowposs(uint16_t node, uint32_t store, const Key* low, const Key* high, int key_columns,
                         XVector1K<long long>& out) {
  OpenPipe pipe(node, RPC_GET_BMP_ROWPOSS);
  RpcPipe* p = pipe.get();
  send_val<int32_t>(p, charset_id_now());
  send_val<uint32_t>(p, store);
  send_wire_key(p, low);
  send_wire_key(p, high);
  send_val<int16_t>(p, static_cast<int16_t>(key_columns));
  rpc_flush(p);
  read_positions(p, out);
  pipe.stop();
}

void rpc_get_rt_rowposs(uint16_t node, uint32_t store, int count, const Rect* rects, XVector1K<long long>& out) {
  OpenPipe pipe(node, RPC_GET_RT_ROWPOSS);
  RpcPipe* p = pipe.get();
  // The transaction precedes the store number, and no character set is sent, unlike in the key
  // requests.
  put_rtrans_pipe(p, node, curr_thd()->curr_trans);
  send_val<uint32_t>(p, store);
  send_val<int32_t>(p, count);
  for (int i = 0; i < count; i++) rpc_send(p, &rects[i], sizeof(Rect));
  rpc_flush(p);
  read_positions(p, out);
  pipe.stop();
}

void rpc_get_ft_rowposs(uint16_t node, uint32_t store, const char* word, int length, XVector1K<long long>& out) {
  // Tested before a pipe is opened, against the server's own limit; it also keeps the cast to
  // int16_t below from losing bits.
  if (length < 0 || length > FT_WORD_MAX) qv_raise(ERR_ERROR, err::RFC_ARG);
  OpenPipe pipe(node, RPC_GET_FT_ROWPOSS);
  RpcPipe* p = pipe.get();
  put_rtrans_pipe(p, node, curr_thd()->curr_trans);
  send_val<int32_t>(p, charset_id_now());
  send_val<uint32_t>(p, store);
  send_val<int16_t>(p, static_cast<int16_t>(length));
  rpc_send(p, word, static_cast<size_t>(length));
  rpc_flush(p);
  read_positions(p, out);
  pipe.stop();
}

}  // namespace clu

// Codes 11, 13 and 14 get a service only; the others also get their client entry in g_remote,
// through which the storage layer reaches them.
void register_rowpos_calls() {
  set_rpc_service(RPC_GET_BT_ROWPOSS, svc_bt_range);
  set_rpc_service(RPC_GET_BT_ROWPOSS1, svc_bt_key);
  set_rpc_service(RPC_GET_BT_ROWPOSS2, svc_bt_keys);
  set_rpc_service(RPC_GET_BT_ROWPOSS3, svc_bt_runs);
  set_rpc_service(RPC_LOAD_BTLETS, svc_load_btlets);
  set_rpc_service(RPC_LOAD_FTLETS, svc_load_ftlets);
  set_rpc_service(RPC_GET_BMP_ROWPOSS, svc_bmp_range);
  set_rpc_service(RPC_GET_RT_ROWPOSS, svc_rt_rects);
  set_rpc_service(RPC_GET_FT_ROWPOSS, svc_ft_word);
  g_remote.rpc_get_bt_rowposs = clu::rpc_get_bt_rowposs;
  g_remote.rpc_get_bt_rowposs1 = clu::rpc_get_bt_rowposs1;
  g_remote.rpc_get_bt_rowposs3 = clu::rpc_get_bt_rowposs3;
  g_remote.rpc_get_bmp_rowposs = clu::rpc_get_bmp_rowposs;
  g_remote.rpc_get_rt_rowposs = clu::rpc_get_rt_rowposs;
  g_remote.rpc_get_ft_rowposs = clu::rpc_get_ft_rowposs;
}
