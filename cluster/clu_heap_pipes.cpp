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

// Reads one row's bytes and throws them away, so that the next read starts at the following
// frame's length. The stack buffer is reused: a length of 1300 takes reads of 512, 512 and 276
// bytes.
void drop_import_frame(RpcPipe* p, uint16_t len) {
  uint8_t sink[512];
  for (size_t left = len; left > 0;) {
    size_t n = left < sizeof sink ? left : sizeof sink;
    rpc_read(p, sink, n);
    left -= n;
  }
}

// Serves one import: the head, then row frames up to a zero length, then one reply with the
// counts. After the first row that fails to import, the remaining frames are still read but
// dropped, because the client sends its end mark before it reads the reply. The counts then cover
// just the rows before the failure.
void svc_import_rows(RpcPipe* p) {
  ServeScope scope;
  ImportHead head;
  rpc_read(p, &head, sizeof head);
  int32_t pct = head.pct;
  if (pct < 0 || pct > 100) bad_request();
  Store* s = row_call_store(head.store);
  RemoteImportLock store_lock(store_number(s), LOCK_X);
  ImportCounts counts{0, 0};
  bool failed = false;
  WireRead read = pipe_reader(p);
  for (;;) {
    uint16_t len = get_import_frame_len(read);
    if (len == 0) break;
    if (failed) {
      drop_import_frame(p, len);
      continue;
    }
    Row* row = get_import_frame(read, len);
    ROWID rid{};
    int rc = import_heap_row(s, row, pct, rid, HEAP_LOCAL_ONLY);
    // Freed before rc is tested, so that a failed row is released too.
    mc_free(row);
    if (rc != 0) {
      failed = true;
      continue;
    }
    counts.rows++;
    // Counts the row image alone, without its two-byte length prefix.
    counts.bytes += len;
  }
  rpc_send(p, &counts, sizeof counts);
  rpc_flush(p);
}

void svc_rebuild_heap(RpcPipe* p) {
  ServeScope scope;
  auto k = read_val<int32_t>(p);
  if (k < 0 || k > REBUILD_EXPR_MAX) bad_request();
  // With k = 0 the extra slot still gives a non-zero size.
  auto** exprs = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * static_cast<size_t>(k + 1)));
  auto* lens = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * static_cast<size_t>(k + 1)));
  curr_thd()->ws_counter = 0;
  for (int i = 0; i < k; i++) {
    exprs[i] = rpc_read_eval(p);
    if (!exprs[i]) bad_request();
    lens[i] = read_val<int32_t>(p);
    if (lens[i] < 0 || static_cast<uint32_t>(lens[i]) > VAR_MAX_LEN) bad_request();
  }
  // The whole store list is read before the first rebuild starts. Numbers for which get_store
  // finds nothing are skipped.
  for (uint32_t no : get_rebuild_stores(pipe_reader(p)))
    if (Store* s = get_store(no)) rebuild_heap(s, exprs, lens, k);
}

}  // namespace

// Appends a 16-bit length and the row image: a 300-byte row adds 302 bytes. A length of 0 is
// refused because on the wire it ends the stream, and a refused row leaves out unchanged.
void put_import_frame(std::vector<uint8_t>& out, const Row* row) {
  int len = row_len(row);
  if (len <= 0 || len > UINT16_MAX) pipe_serve::bad_request();
  auto l16 = static_cast<uint16_t>(len);
  size_t at = out.size();
  out.resize(at + sizeof l16 + l16);
  memcpy(out.data() + at, &l16, sizeof l16);
  memcpy(out.data() + at + sizeof l16, row, l16);
}

uint16_t get_import_frame_len(const WireRead& read) {
  uint16_t len;
  read(&len, sizeof len);
  return len;
}

// The zeroed ROW_TRAILER bytes follow the image and are not part of len. The caller owns the row
// and releases it with mc_free; an image that fails the check is freed here.
Row* get_import_frame(const WireRead& read, uint16_t len) {
  auto* b = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t{len} + ROW_TRAILER));
  read(b, len);
  if (!row_bytes_ok(b, len)) {
    mc_free(b);
    pipe_serve::bad_request();
  }
  return reinterpret_cast<Row*>(b);
}

// Appends the count, then the store numbers of tablets[first] onwards: first = 4 and n = 3 take
// tablets 4, 5 and 6 and add 16 bytes.
void put_rebuild_stores(std::vector<uint8_t>& out, const Tablet* tablets, int first, int n) {
  if (n < 0 || n > REBUILD_STORE_MAX) pipe_serve::bad_request();
  size_t at = out.size();
  out.resize(at + sizeof(int32_t) + sizeof(uint32_t) * static_cast<size_t>(n));
  auto n32 = static_cast<int32_t>(n);
  memcpy(out.data() + at, &n32, sizeof n32);
  for (int i = 0; i < n; i++)
    memcpy(out.data() + at + sizeof n32 + sizeof(uint32_t) * static_cast<size_t>(i), &tablets[first + i].store,
           sizeof(uint32_t));
}

std::vector<uint32_t> get_rebuild_stores(const WireRead& read) {
  int32_t n;
  read(&n, sizeof n);
  // Checked before the vector is sized, since a negative count would convert to a huge size.
  if (n < 0 || n > REBUILD_STORE_MAX) pipe_serve::bad_request();
  std::vector<uint32_t> stores(static_cast<size_t>(n));
  for (uint32_t& no : stores) read(&no, sizeof no);
  return stores;
}

RpcPipe* rpc_import_begin(uint16_t node, uint32_t store, int pct) {
  using namespace pipe_serve;
  OpenPipe pipe(node, RPC_IMPORT_ROWS);
  ImportHead head{static_cast<int32_t>(store), pct};
  rpc_send(pipe.get(), &head, sizeof head);
  // From here the caller holds the pipe and finishes it with rpc_import_end or rpc_import_abort.
  return pipe.release();
}

void rpc_import_row(RpcPipe* p, const Row* row) {
  std::vector<uint8_t> frame;
  put_import_frame(frame, row);
  rpc_send(p, frame.data(), frame.size());
}

void rpc_import_end(RpcPipe* p, int32_t& rows, int32_t& bytes) {
  using namespace pipe_serve;
  OpenPipe pipe(p);
  send_val<uint16_t>(p, 0);
  // Without the flush the end mark could stay buffered while both sides wait to read.
  rpc_flush(p);
  ImportCounts counts;
  rpc_read(p, &counts, sizeof counts);
  rows = counts.rows;
  bytes = counts.bytes;
  pipe.stop();
}

void rpc_import_abort(RpcPipe* p) { rpc_abort_quietly(p); }

// Sends k, each expression with its length, then the store list, in the order svc_rebuild_heap
// reads them. It returns once the request is flushed, without waiting for the rebuild; null means
// that a QVEx1 stopped the opening or the sending. A null lens sends 0 for each length.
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
    std::vector<uint8_t> stores;
    put_rebuild_stores(stores, tablets, first, n);
    rpc_send(p, stores.data(), stores.size());
    rpc_flush(p);
  } catch (const QVEx1&) {
    // Only this second block has an open pipe to abort; when rpc_begin throws, p was never set.
    rpc_abort(p);
    return nullptr;
  }
  return p;
}

void register_heap_pipes() {
  set_rpc_service(RPC_IMPORT_ROWS, svc_import_rows);
  set_rpc_service(RPC_REBUILD_HEAP, svc_rebuild_heap);
}
