// Bulk heap operations over pipes (clu_heap_pipes.h): the import stream's
// client and service, and the rebuild of heap stores.
#include "cluster/clu_heap_pipes.h"

#include <cstring>
#include <new>
#include <vector>

#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_row_calls.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/heap_block.h"
#include "storage/heap_rebuild.h"
#include "storage/pos_list.h"
#include "storage/row_image.h"
#include "storage/store.h"

namespace {

using namespace pipe_serve;

// The row bytes a frame carries: prefix and serialised row, no spare bytes.
uint16_t import_frame_len(const Row* row) {
  int len = row_len(row);
  if (len <= 0 || len > UINT16_MAX) refuse_row_call();
  return static_cast<uint16_t>(len);
}

// One received row into a buffer of L + ROW_TRAILER bytes of the request's
// memory (the heap import needs the spare bytes after the row).
Row* read_import_frame(RpcPipe* p, uint16_t len) {
  auto* b = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t{len} + ROW_TRAILER));
  rpc_read(p, b, len);
  if (!row_bytes_ok(b, len)) refuse_row_call();
  return reinterpret_cast<Row*>(b);
}

void drop_import_frame(RpcPipe* p, uint16_t len) {
  uint8_t sink[512];
  for (size_t left = len; left > 0;) {
    size_t n = left < sizeof sink ? left : sizeof sink;
    rpc_read(p, sink, n);
    left -= n;
  }
}

void svc_import_rows(RpcPipe* p) {
  ServeScope scope;
  auto store = read_val<int32_t>(p);
  auto pct = read_val<int32_t>(p);
  if (pct < 0 || pct > 100) bad_request();
  Store* s = row_call_store(store);
  RemoteImportLock store_lock(store_number(s), LOCK_X);
  int32_t rows = 0, bytes = 0;
  bool failed = false;
  for (;;) {
    auto len = read_val<uint16_t>(p);
    if (len == 0) break;
    if (failed) {
      drop_import_frame(p, len);
      continue;
    }
    Row* row = read_import_frame(p, len);
    ROWID rid{};
    int rc = import_heap_row(s, row, pct, rid, HEAP_LOCAL_ONLY);
    mc_free(row);
    if (rc != 0) {
      failed = true;
      continue;
    }
    rows++;
    bytes += len;
  }
  send_val<int32_t>(p, rows);
  send_val<int32_t>(p, bytes);
  rpc_flush(p);
}

void svc_rebuild_heap(RpcPipe* p) {
  ServeScope scope;
  auto k = read_val<int32_t>(p);
  if (k < 0 || k > REBUILD_EXPR_MAX) bad_request();
  auto** exprs = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * static_cast<size_t>(k + 1)));
  auto* lens = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * static_cast<size_t>(k + 1)));
  curr_thd()->ws_counter = 0;
  for (int i = 0; i < k; i++) {
    exprs[i] = rpc_read_eval(p);
    if (!exprs[i]) bad_request();
    lens[i] = read_val<int32_t>(p);
    if (lens[i] < 0 || static_cast<uint32_t>(lens[i]) > VAR_MAX_LEN) bad_request();
  }
  auto n = read_val<int32_t>(p);
  if (n < 0 || n > REBUILD_STORE_MAX) bad_request();
  std::vector<uint32_t> stores(static_cast<size_t>(n));
  for (uint32_t& no : stores) no = read_val<uint32_t>(p);
  for (uint32_t no : stores)
    if (Store* s = get_store(no)) rebuild_heap(s, exprs, lens, k);
}

}  // namespace

RpcPipe* rpc_import_begin(uint16_t node, uint32_t store, int pct) {
  using namespace pipe_serve;
  OpenPipe pipe(node, RPC_IMPORT_ROWS);
  send_val<int32_t>(pipe.get(), static_cast<int32_t>(store));
  send_val<int32_t>(pipe.get(), pct);
  return pipe.release();
}

void rpc_import_row(RpcPipe* p, const Row* row) {
  using namespace pipe_serve;
  uint16_t len = import_frame_len(row);
  send_val<uint16_t>(p, len);
  rpc_send(p, row, len);
}

void rpc_import_end(RpcPipe* p, int32_t& rows, int32_t& bytes) {
  using namespace pipe_serve;
  OpenPipe pipe(p);
  send_val<uint16_t>(p, 0);
  rpc_flush(p);
  rows = read_val<int32_t>(p);
  bytes = read_val<int32_t>(p);
  pipe.stop();
}

void rpc_import_abort(RpcPipe* p) {
  if (!p) return;
  // Runs while errors unwind: nothing may escape.
  try {
    rpc_abort(p);
  } catch (...) {
  }
}

RpcPipe* rpc_rebuild_heap(char* ws, uint16_t node, int k, Eval** exprs, const int* lens, const Tablet* tablets,
                          int first, int n) {
  using namespace pipe_serve;
  RpcPipe* p;
  try {
    p = rpc_begin(node, RPC_REBUILD_HEAP);
  } catch (const QVEx1&) {
    return nullptr;
  }
  try {
    send_val<int32_t>(p, k);
    for (int i = 0; i < k; i++) {
      rpc_send_eval(ws, p, exprs[i], true);
      send_val<int32_t>(p, lens ? lens[i] : 0);
    }
    send_val<int32_t>(p, n);
    for (int i = first; i < first + n; i++) send_val<uint32_t>(p, tablets[i].store);
    rpc_flush(p);
  } catch (const QVEx1&) {
    rpc_abort(p);
    return nullptr;
  }
  return p;
}

void register_heap_pipes() {
  set_rpc_service(RPC_IMPORT_ROWS, svc_import_rows);
  set_rpc_service(RPC_REBUILD_HEAP, svc_rebuild_heap);
}
