// Heap row operations over pipes (clu_row_pipes.h): the cell image and
// change item forms, the clients and the services.
#include "cluster/clu_row_pipes.h"

#include <cstring>
#include <vector>

#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_row_calls.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

using namespace pipe_serve;

// The reader refuses kinds above ITEM_NULL, so a new kind also needs that bound in
// get_pipe_changes raised.
constexpr uint8_t ITEM_VALUE = 0, ITEM_NULL = 1;

// Copies the value's bytes as they lie in memory, so T must be trivially copyable, and both nodes
// must agree on its size, layout and byte order.
template <class T>
void append(std::vector<uint8_t>& out, const T& v) {
  const auto* b = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

template <class T>
T read_as(const WireRead& read) {
  T v;
  read(&v, sizeof v);
  return v;
}

void send_bytes(RpcPipe* p, const std::vector<uint8_t>& b) {
  if (!b.empty()) rpc_send(p, b.data(), b.size());
}

PipeRowAt read_row_at(RpcPipe* p) {
  auto a = read_val<PipeRowAt>(p);
  // A block outside the store's chunk would be another store's.
  if (a.blk < 0 || a.blk >= blks_per_chunk()) refuse_row_call();
  return a;
}

// ---- Clients

// A pipe of the current transaction (none when there is no active one):
// the peer becomes a participant before the request's header goes out.
struct RowPipe {
  // The pipe opens before the transaction is looked up, because members are initialised in their
  // order of declaration. With no active transaction trans is null, and apply then does nothing.
  RowPipe(uint16_t node, uint16_t code) : pipe(node, code), trans(active_trans()) {
    put_rtrans_pipe(pipe.get(), node, trans);
  }
  RpcPipe* get() const { return pipe.get(); }
  // The copies the change reached join the transaction.
  void apply(const SyncNodes& s) const {
    if (trans) apply_sync_nodes(trans, s);
  }
  OpenPipe pipe;
  TransCtl* trans;
};

void copy_image(uint16_t node, uint16_t code, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  RowPipe p(node, code);
  send_val(p.get(), PipeRowAt{static_cast<int32_t>(store), blk, slot});
  // The service answers only after it has read the whole request, so the request must be flushed
  // before the answer is awaited.
  rpc_flush(p.get());
  get_cell_image(pipe_reader(p.get()), cell);
  p.pipe.stop();
}

// ---- Services

void svc_copy(RpcPipe* p, uint16_t code) {
  // Declared first so that it is destroyed last: the image cell is released before the thread
  // returns to its own transaction, also when something below raises an error.
  OwnTransAgain again;
  serve_pipe_trans(p);
  PipeRowAt a = read_row_at(p);
  Store* s = row_call_store(a.store);
  ImageCell image;
  if (code == RPC_COPY_HEAP_VI) {
    copy_vi_row(s, a.blk, a.slot, &image.v);
  } else if (code == RPC_COPY_HEAP_AI) {
    copy_ai_row(s, a.blk, a.slot, &image.v);
  } else {
    // The before image is built from a block the caller must hold, here under a shared latch. The
    // latch's scope ends before the answer is sent, so a slow peer does not keep the block
    // latched.
    BuffLatch latch(latch_store_blk(s, a.blk, LOCK_S), REUSE_LATER);
    copy_bi_row(s, latch.get(), a.slot, &image.v);
  }
  std::vector<uint8_t> out;
  put_cell_image(out, &image.v);
  send_bytes(p, out);
}

void svc_copy_vi(RpcPipe* p) { svc_copy(p, RPC_COPY_HEAP_VI); }
void svc_copy_ai(RpcPipe* p) { svc_copy(p, RPC_COPY_HEAP_AI); }
void svc_copy_bi(RpcPipe* p) { svc_copy(p, RPC_COPY_HEAP_BI); }

// Reads store, length, row bytes, pct and flags, and answers sync nodes, rid and result code.
// rpc_insert_heap_row writes and reads these fields in the same order, without tags, so both must
// change together.
void svc_insert(RpcPipe* p) {
  OwnTransAgain again;
  serve_pipe_trans(p);
  auto store = read_val<int32_t>(p);
  auto len = read_val<int32_t>(p);
  // Checked before the buffer is sized: a negative length would turn into a huge size_t.
  if (len < ROW_PREFIX + 2 || len > static_cast<int32_t>(CELL_WIRE_MAX)) refuse_row_call();
  // The heap insert needs the spare bytes after the row.
  std::vector<uint8_t> row(static_cast<size_t>(len) + ROW_TRAILER, 0);
  rpc_read(p, row.data(), static_cast<size_t>(len));
  if (!row_bytes_ok(row.data(), static_cast<uint32_t>(len))) refuse_row_call();
  auto pct = read_val<int16_t>(p);
  auto flags = read_val<int16_t>(p);
  Store* s = row_call_store(store);
  ROWID rid{};
  int32_t rc = insert_heap_row(s, reinterpret_cast<Row*>(row.data()), pct, rid, flags);
  // Taken straight after the insert, since sync_nodes_of_call tells of the call's last
  // transactional change.
  send_sync_nodes(p, sync_nodes_of_call());
  rpc_send(p, &rid, sizeof rid);
  send_val(p, rc);
}

void svc_update(RpcPipe* p) {
  OwnTransAgain again;
  serve_pipe_trans(p);
  PipeRowAt a = read_row_at(p);
  auto flags = read_val<int16_t>(p);
  // Frees the received record on every way out, including an unknown store or an error from the
  // update.
  struct Changes {
    Record* rec;
    ~Changes() { free_pipe_changes(rec); }
  } changes{get_pipe_changes(pipe_reader(p))};
  int32_t rc = update_heap_row(row_call_store(a.store), a.blk, a.slot, changes.rec, flags);
  send_sync_nodes(p, sync_nodes_of_call());
  send_val(p, rc);
}

void svc_copy_delete(RpcPipe* p) {
  OwnTransAgain again;
  serve_pipe_trans(p);
  PipeRowAt a = read_row_at(p);
  auto flags = read_val<int16_t>(p);
  Store* s = row_call_store(a.store);
  ImageCell image;
  // The image must be taken before the delete, while the row is still there to copy. It is sent
  // whatever the delete returns, because the client reads it before the result code.
  copy_ai_row(s, a.blk, a.slot, &image.v);
  int32_t rc = delete_heap_row(s, a.blk, a.slot, flags);
  send_sync_nodes(p, sync_nodes_of_call());
  std::vector<uint8_t> out;
  put_cell_image(out, &image.v);
  send_bytes(p, out);
  send_val(p, rc);
}

}  // namespace

// ---- Wire pieces

void put_cell_image(std::vector<uint8_t>& out, const QVVar* v) {
  v = var_deref(v);
  CellWire w{};
  std::vector<uint8_t> obj;
  const void* bytes = nullptr;
  uint32_t n = 0;
  if (var_present(v) && (v->len & VAR_OBJECT)) {
    // A record, varray or in-memory large object goes as the bytes a row
    // image holds for it, as in the single calls.
    obj.resize(count_obj_len(v));
    put_obj_bytes(v, obj.data());
    bytes = obj.data();
    n = static_cast<uint32_t>(obj.size());
    if (n > CELL_WIRE_MAX) refuse_row_call();
    // The object is sent as a plain outline value, since get_cell_image refuses a header with the
    // object bit.
    w.len = VAR_PRESENT | VAR_OUTLINE | n;
  } else if (var_present(v) && (v->len & VAR_OUTLINE)) {
    n = var_len(v);
    if (n > CELL_WIRE_MAX) refuse_row_call();
    bytes = v->data.ptr;
    w.len = v->len;
  } else {
    // Inline values and NULLs both come here. Without the outline bit the reader expects no bytes
    // after the header.
    w.len = v->len & ~VAR_OUTLINE;
    memcpy(w.data, v->data.bytes, sizeof w.data);
  }
  // Only the flag bits travel; the capacity describes the sender's buffer and means nothing to the
  // receiver.
  w.cap = v->cap & VAR_FLAG_MASK;
  append(out, w);
  if (n) out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
}

void get_cell_image(const WireRead& read, QVVar* v) {
  auto w = read_as<CellWire>(read);
  // Tested before the release, so a header refused here leaves the caller's cell as it was.
  if (w.len & (VAR_OBJECT | VAR_REF)) refuse_row_call();
  var_release(v);
  *v = QVVar{};
  uint32_t n = w.len & VAR_LEN_MASK;
  bool outline = (w.len & VAR_PRESENT) && (w.len & VAR_OUTLINE);
  if (!outline) {
    // An inline value holds at most its 8 bytes.
    if ((w.len & VAR_PRESENT) && n > VAR_INLINE_MAX) refuse_row_call();
    v->len = w.len & ~VAR_OUTLINE;
    memcpy(v->data.bytes, w.data, sizeof w.data);
  } else {
    if (n > CELL_WIRE_MAX) refuse_row_call();
    // A short outline value becomes inline on arrival: with n = 5 the bytes go into data.bytes and
    // the outline bit is dropped. Longer ones get a buffer of the cell's own from var_reserve.
    if (n > VAR_INLINE_MAX) {
      read(var_reserve(v, n), n);
    } else {
      read(v->data.bytes, n);
      v->len = VAR_PRESENT | n;
    }
  }
  // A received cell owns no object: the sender's ownership mark is dropped.
  v->cap = (v->cap & ~(CAP_DELETED | CAP_MODIFIED)) | (w.cap & (CAP_DELETED | CAP_MODIFIED));
}

// Counts the marked cells first because the count precedes the items. With 5 cells of which 1 and
// 3 are modified, it writes 5, 2, then the items for columns 1 and 3.
void put_pipe_changes(std::vector<uint8_t>& out, const Record* rec) {
  int16_t sent = 0;
  for (int i = 0; i < rec->count; i++) sent += (rec->cells[i].cap & CAP_MODIFIED) ? 1 : 0;
  append<int16_t>(out, static_cast<int16_t>(rec->count));
  append<int16_t>(out, sent);
  for (int i = 0; i < rec->count; i++) {
    // The mark is read from the record's own cell, not from the value it may refer to.
    if (!(rec->cells[i].cap & CAP_MODIFIED)) continue;
    const QVVar* v = var_deref(&rec->cells[i]);
    append<int16_t>(out, static_cast<int16_t>(i));
    if (var_present(v)) {
      append<uint8_t>(out, ITEM_VALUE);
      put_cell_image(out, v);
    } else {
      append<uint8_t>(out, ITEM_NULL);
      append<uint16_t>(out, static_cast<uint16_t>(v->len & 0xFFFF));
    }
  }
}

Record* get_pipe_changes(const WireRead& read) {
  auto count = read_as<int16_t>(read), sent = read_as<int16_t>(read);
  if (count < 1 || count > SROW_MAX_COLS || sent < 0 || sent > count) refuse_row_call();
  Record* rec = make_record(count, false);
  try {
    int prev = -1;
    for (int k = 0; k < sent; k++) {
      auto col = read_as<int16_t>(read);
      auto kind = read_as<uint8_t>(read);
      // Strictly rising columns rule out duplicates, so no cell is filled twice: 3 followed by 3
      // is refused.
      if (col <= prev || col >= count || kind > ITEM_NULL) refuse_row_call();
      prev = col;
      QVVar* v = &rec->cells[col];
      if (kind == ITEM_NULL) v->len = read_as<uint16_t>(read);
      else
        get_cell_image(read, v);
      // Set after the value is read, because get_cell_image replaces the cell's marks with those
      // of the sender.
      v->cap |= CAP_MODIFIED;
    }
  } catch (...) {
    // Values already read may own buffers, so a failure partway must release them with the record.
    free_pipe_changes(rec);
    throw;
  }
  return rec;
}

// Unlike a ChangeList, whose cells point into the body, these cells can own their buffers and are
// released one by one before the record. Null is accepted.
void free_pipe_changes(Record* rec) {
  if (!rec) return;
  for (int i = 0; i < rec->count; i++) var_release(&rec->cells[i]);
  mc_free(rec);
}

// ---- Clients

void rpc_copy_heap_vi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  copy_image(node, RPC_COPY_HEAP_VI, store, blk, slot, cell);
}
void rpc_copy_heap_ai(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  copy_image(node, RPC_COPY_HEAP_AI, store, blk, slot, cell);
}
void rpc_copy_heap_bi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  copy_image(node, RPC_COPY_HEAP_BI, store, blk, slot, cell);
}

int rpc_insert_heap_row(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags) {
  int32_t len = row_len(row);
  // Checked before the pipe opens, so an oversized row sends nothing to the peer. The length
  // leaves out the spare bytes, which the service adds itself.
  if (len > static_cast<int32_t>(CELL_WIRE_MAX)) refuse_row_call();
  RowPipe p(node, RPC_INSERT_HEAP_ROW);
  send_val<int32_t>(p.get(), static_cast<int32_t>(store));
  send_val<int32_t>(p.get(), len);
  rpc_send(p.get(), row, static_cast<size_t>(len));
  send_val<int16_t>(p.get(), static_cast<int16_t>(pct));
  send_val<int16_t>(p.get(), static_cast<int16_t>(flags));
  rpc_flush(p.get());
  SyncNodes s = read_sync_nodes(p.get());
  rpc_read(p.get(), &rid, sizeof rid);
  auto rc = read_val<int32_t>(p.get());
  p.pipe.stop();
  // Applied only once the whole answer has arrived, and whatever the result code is.
  p.apply(s);
  return rc;
}

int rpc_update_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, const Record* rec, int flags) {
  std::vector<uint8_t> items;
  // Built before the pipe opens, so a value too long for the wire is refused without starting a
  // request.
  put_pipe_changes(items, rec);
  RowPipe p(node, RPC_UPDATE_HEAP_ROW);
  send_val(p.get(), PipeRowAt{static_cast<int32_t>(store), blk, slot});
  send_val<int16_t>(p.get(), static_cast<int16_t>(flags));
  send_bytes(p.get(), items);
  rpc_flush(p.get());
  SyncNodes s = read_sync_nodes(p.get());
  auto rc = read_val<int32_t>(p.get());
  p.pipe.stop();
  p.apply(s);
  return rc;
}

int rpc_copy_delete_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell, int flags) {
  RowPipe p(node, RPC_COPY_DELETE_HEAP_ROW);
  send_val(p.get(), PipeRowAt{static_cast<int32_t>(store), blk, slot});
  send_val<int16_t>(p.get(), static_cast<int16_t>(flags));
  rpc_flush(p.get());
  SyncNodes s = read_sync_nodes(p.get());
  // The image lies between the sync nodes and the result code, so it must be read even if the
  // delete was refused; the caller's cell is replaced either way.
  get_cell_image(pipe_reader(p.get()), cell);
  auto rc = read_val<int32_t>(p.get());
  p.pipe.stop();
  p.apply(s);
  return rc;
}

void register_row_pipes() {
  set_rpc_service(RPC_COPY_HEAP_VI, svc_copy_vi);
  set_rpc_service(RPC_COPY_HEAP_AI, svc_copy_ai);
  set_rpc_service(RPC_COPY_HEAP_BI, svc_copy_bi);
  set_rpc_service(RPC_INSERT_HEAP_ROW, svc_insert);
  set_rpc_service(RPC_UPDATE_HEAP_ROW, svc_update);
  set_rpc_service(RPC_COPY_DELETE_HEAP_ROW, svc_copy_delete);
}
