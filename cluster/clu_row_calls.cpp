// Remote heap row calls: the client stubs, the wire pieces they share with
// the servers, and the servers (see clu_row_calls.h).
#include "cluster/clu_row_calls.h"

#include <cstring>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_rfc.h"
#include "cluster/rtrans_wire.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/file_table.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/index_key.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "trans/dsync_apply.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/value_obj.h"

// Carries heap row operations to another node and serves them there. Each client stub writes its
// arguments and the handler registered under the same code reads them back in the same order, runs
// the local heap routine and writes the result. Except for the import, stubs open a RowCall, which
// puts the transaction head first, and servers create an OwnTransAgain before they read that head.
// Insert, update and delete calls also return the nodes their change was sent to, which the stub
// enters in the caller's transaction. Fields carry no names on the wire, so both sides of a call
// must change together.
static_assert(sizeof(ROWID) == 16);

namespace {

// The byte length written before the two uint16_t node ids; get_sync_nodes refuses any other
// value.
constexpr uint16_t SYNC_NODES_LEN = 4;
constexpr uint8_t CELL_VALUE = 0, CELL_NULL = 1;

// The request's (store, block, slot).
#pragma pack(push, 1)
struct RowAt {
  // Packed and copied as raw bytes, so field order and widths are the wire format: 4 + 2 + 2 = 8
  // bytes.
  int32_t store;
  int16_t blk;
  int16_t slot;
};
#pragma pack(pop)
static_assert(sizeof(RowAt) == 8);

void put_row_at(BodyWriter& out, uint32_t store, BlkNo blk, SlotNo slot) {
  RowAt a{static_cast<int32_t>(store), blk, slot};
  out.put_any(&a, sizeof a);
}
// A block outside the store's chunk would be another store's.
RowAt get_row_at(BodyReader& in) {
  RowAt a;
  in.get_any(&a, sizeof a);
  // Valid blocks run from 0 to blks_per_chunk() - 1. Checking here spares each server its own test
  // before it uses the block number.
  if (a.blk < 0 || a.blk >= blks_per_chunk()) refuse_row_call();
  return a;
}

// How long a remote import waits for the store without the server's default
// lock time-out.
constexpr int IMPORT_LOCK_WAIT_MS = 5000;

}  // namespace

// ---- The call frame

void refuse_row_call() { qv_raise(ERR_ERROR, ERR_RFC_ARG); }

// For stubs that cannot work without a transaction: raises when the thread has none or it is not
// active.
TransCtl* caller_trans() {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  if (!t || !t->active) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return t;
}

// The lenient form of caller_trans: returns null instead of raising, and also when the transaction
// has no id yet.
TransCtl* active_trans() {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  return t && t->active && t->id ? t : nullptr;
}

// Does nothing further when the pipe yields no transaction head.
void serve_pipe_trans(RpcPipe* p) {
  RTransHead h;
  if (get_rtrans_pipe(p, h)) touch_rtrans_pipe_head(h);
}

// The member call is built first, so a dead node raises before the transaction is touched. The
// head must be the first thing in the body, because the servers read it before their own
// arguments.
RowCall::RowCall(uint16_t node, int16_t code) : call(node, code) {
  TransCtl* t = caller_trans();
  // The own node needs no stub: the transaction is already here.
  if (node != my_node_id()) add_rtrans_stub(t, node);
  put_rtrans_head(call.args(), rtrans_head_of(t));
  trans = t;
}

// Turns a store number from a request into the local store. The raise leaves the handler and
// travels back to the caller with its level and number.
Store* row_call_store(int32_t no) {
  Store* s = get_store(static_cast<uint32_t>(no));
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// Clears what an earlier request left in the thread's sync fields, so that sync_nodes_of_call
// reports just this call's changes.
OwnTransAgain::OwnTransAgain() {
  Thd* thd = curr_thd();
  if (!thd) return;
  thd->serving_remote = 1;
  thd->dsync_dest_num = 0;
  thd->dsync_dest_nodes[0] = thd->dsync_dest_nodes[1] = 0;
  thd->dsync_dup_mask = 0;
}

// Runs when the handler returns or raises, and in both cases before rfc_req_handler posts its
// reply. The drain comes first because it needs the transaction served, which bind_trans then
// replaces with the worker's own.
OwnTransAgain::~OwnTransAgain() {
  Thd* thd = curr_thd();
  if (!thd) return;
  thd->serving_remote = 0;
  // Plain changes made for the caller ask for no answer: they are applied
  // on their copies before the call answers, as the caller's own would be
  // before its statement ends.
  if (thd->curr_trans) {
    // An exception leaving a destructor would end the process, so it is stopped here.
    try {
      drain_plain_sync(thd->curr_trans);
    } catch (QVEx&) {
    }
  }
  if (thd->own_trans) bind_trans(thd->own_trans);
}

// Must be called after the heap routine has run and while the scope is still open; without a
// thread context the result is a default SyncNodes.
SyncNodes sync_nodes_of_call() {
  SyncNodes s;
  Thd* thd = curr_thd();
  if (!thd) return s;
  s.count = thd->dsync_dest_num;
  s.nodes[0] = thd->dsync_dest_nodes[0];
  s.nodes[1] = thd->dsync_dest_nodes[1];
  s.dup_mask = thd->dsync_dup_mask;
  return s;
}

// Frees whatever the copy routine put into the cell, also when a later step raises.
ImageCell::~ImageCell() { var_release(&v); }

// Frees the record block alone; long cell values point into the request message and are not the
// record's to free.
ChangeList::~ChangeList() { mc_free(rec); }

RemoteImportLock::RemoteImportLock(uint32_t no, LockT mode) : id_(make_lock_id(LK_STORE_STRUCT, no)), mode_(mode) {
  int wait = IMPORT_LOCK_WAIT_MS;
  // The setting is multiplied by 1000 with a cap against overflow: 30 becomes 30000, while 2147483
  // and above become INT32_MAX. Zero or a negative value keeps the 5000 ms default.
  if (g_def_lock_timeout > 0) wait = g_def_lock_timeout >= INT32_MAX / 1000 ? INT32_MAX : g_def_lock_timeout * 1000;
  // Raising in the constructor means the destructor does not run, so a refused lock is not
  // unlocked.
  if (lock(id_, mode_, wait) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::LOCK_TIMEOUT);
}

RemoteImportLock::~RemoteImportLock() { unlock(id_, mode_); }

// ---- Wire pieces

void put_sync_nodes(BodyWriter& out, const SyncNodes& s) {
  // The node pair is present only for a nonzero count, and then both ids are sent even if the
  // count is 1.
  out.put_i4(s.count);
  if (s.count > 0) {
    out.put_ui2(SYNC_NODES_LEN);
    out.put_ui2(s.nodes[0]);
    out.put_ui2(s.nodes[1]);
  }
  out.put_ui8(s.dup_mask);
}

SyncNodes get_sync_nodes(BodyReader& in) {
  SyncNodes s;
  s.count = in.i4();
  // The count decides how many entries of nodes[] are used, and there are two.
  if (s.count < 0 || s.count > 2) refuse_row_call();
  if (s.count > 0) {
    if (in.ui2() != SYNC_NODES_LEN) refuse_row_call();
    s.nodes[0] = in.ui2();
    s.nodes[1] = in.ui2();
  }
  s.dup_mask = in.ui8();
  return s;
}

// Registers each node named in an answer as a participant of t and raises want_sync once per
// entry. For count 1 with node 5 and a dup_mask of 0x5, it enters nodes 5, 1 and 3.
void apply_sync_nodes(TransCtl* t, const SyncNodes& s) {
  auto enter = [t](uint16_t node) {
    if (node != my_node_id()) add_rtrans_stub(t, node);
    // want_sync is changed under the transaction's operation lock; the stub is added before that
    // lock is taken.
    MutexGuard op(trans_op_lock_of(t));
    t->want_sync++;
  };
  if (s.count >= 1) enter(s.nodes[0]);
  if (s.count == 2) enter(s.nodes[1]);
  for (int bit = 0; bit < 64; bit++)
    if (s.dup_mask & (uint64_t{1} << bit)) enter(static_cast<uint16_t>(bit + 1));
}

// The pipe form of put_sync_nodes. It has no length field before the node ids, so the two forms
// cannot be read by each other's reader.
void send_sync_nodes(RpcPipe* p, const SyncNodes& s) {
  pipe_serve::send_val<int32_t>(p, s.count);
  if (s.count > 0) {
    pipe_serve::send_val<uint16_t>(p, s.nodes[0]);
    pipe_serve::send_val<uint16_t>(p, s.nodes[1]);
  }
  pipe_serve::send_val<uint64_t>(p, s.dup_mask);
}

SyncNodes read_sync_nodes(RpcPipe* p) {
  SyncNodes s;
  s.count = pipe_serve::read_val<int32_t>(p);
  // Same limit as in get_sync_nodes, for the same two-entry array.
  if (s.count < 0 || s.count > 2) refuse_row_call();
  if (s.count > 0) {
    s.nodes[0] = pipe_serve::read_val<uint16_t>(p);
    s.nodes[1] = pipe_serve::read_val<uint16_t>(p);
  }
  s.dup_mask = pipe_serve::read_val<uint64_t>(p);
  return s;
}

void put_row_image(BodyWriter& out, const Row* row) {
  // The trailer travels with the row; get_row_image subtracts it again before checking the bytes.
  uint32_t len = static_cast<uint32_t>(row_len(row)) + ROW_TRAILER;
  if (len > BODY_DATA_MAX) refuse_row_call();
  out.put_data(row, len);
}

// Checks a row image before heap code relies on its inner lengths. At least two bytes must follow
// the prefix, because the column count is read from them.
bool row_bytes_ok(const unsigned char* p, uint32_t len) {
  if (len < ROW_PREFIX + 2) return false;
  int srow = static_cast<int>(len - ROW_PREFIX);
  const unsigned char* s = p + ROW_PREFIX;
  // The column count is the upper 10 bits of a little-endian 16-bit word: bytes 0x40 0x01 give
  // 0x0140 = 320, and 320 >> 6 = 5 columns.
  int cols = (s[0] | s[1] << 8) >> 6;
  return srow <= HEAP_SROW_MAX_LEN && srow_image_ok(s, srow, cols);
}

Row* get_row_image(BodyReader& in) {
  uint16_t len = in.ui2();
  if (len < ROW_PREFIX + ROW_TRAILER + 2) refuse_row_call();
  // The row is used in place inside the message, so it must not be kept beyond the request and
  // must not be freed by the handler.
  auto* p = const_cast<unsigned char*>(in.take(len));
  if (!row_bytes_ok(p, len - ROW_TRAILER)) refuse_row_call();
  return reinterpret_cast<Row*>(p);
}

void put_change_list(BodyWriter& out, const Record* rec) {
  int16_t sent = 0;
  // The number of cells goes ahead of the cells, so they are counted in a first pass. This test
  // and the skip in the second loop must agree, or the reader loses its place.
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = var_deref(&rec->cells[i]);
    if ((rec->cells[i].cap & CAP_MODIFIED) || v->len != 0) sent++;
  }
  out.put_i2(rec->count);
  out.put_i2(sent);
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = var_deref(&rec->cells[i]);
    bool mark = (rec->cells[i].cap & CAP_MODIFIED) != 0;
    // An unmarked cell of length 0 is left out; the fresh record on the other side stands for it.
    if (!mark && v->len == 0) continue;
    out.put_i2(static_cast<int16_t>(i));
    out.put_ui1(mark ? 1 : 0);
    if (var_present(v) && (v->len & VAR_OBJECT)) {
      // A record, varray or in-memory large object travels as the bytes a
      // row image holds for it, which the serving node stores as they are.
      uint32_t n = count_obj_len(v);
      if (n > BODY_DATA_MAX) refuse_row_call();
      std::vector<uint8_t> bytes(n);
      put_obj_bytes(v, bytes.data());
      out.put_ui1(CELL_VALUE);
      out.put_data(bytes.data(), n);
    } else if (var_present(v)) {
      out.put_ui1(CELL_VALUE);
      out.put_data(var_bytes(v), var_len(v));
    } else {
      out.put_ui1(CELL_NULL);
      // Only the low 16 bits of len are sent, and get_change_list stores them back unchanged.
      out.put_ui2(static_cast<uint16_t>(v->len & 0xFFFF));
    }
  }
}

Record* get_change_list(BodyReader& in) {
  int16_t count = in.i2(), sent = in.i2();
  // Bounds the record before it is allocated; sent cannot exceed count because each column appears
  // at most once.
  if (count < 1 || count > SROW_MAX_COLS || sent < 0 || sent > count) refuse_row_call();
  Record* rec = make_record(count, false);
  try {
    int prev = -1;
    for (int k = 0; k < sent; k++) {
      int16_t col = in.i2();
      uint8_t mark = in.ui1(), kind = in.ui1();
      // Columns must rise strictly. Starting from prev = -1 this refuses negative, repeated and
      // out-of-order numbers: after column 4, the next must be 5 or more and below count.
      if (col <= prev || col >= count || mark > 1 || kind > CELL_NULL) refuse_row_call();
      prev = col;
      QVVar* v = &rec->cells[col];
      if (mark) v->cap |= CAP_MODIFIED;
      uint16_t len = in.ui2();
      if (kind == CELL_NULL) {
        v->len = len;
      } else if (len <= VAR_INLINE_MAX) {
        // Short values are copied into the cell itself.
        in.get_any(v->data.bytes, len);
        v->len = VAR_PRESENT | len;
      } else {
        // Longer values are not copied: the cell points into the request, so the record is valid
        // only as long as that message.
        v->data.ptr = const_cast<unsigned char*>(in.take(len));
        v->len = VAR_PRESENT | VAR_OUTLINE | len;
      }
    }
  } catch (...) {
    // The caller has no pointer to the record yet, so it has to be freed here.
    mc_free(rec);
    throw;
  }
  return rec;
}

// Writes a size, the Key head and the items as one fixed block, then the bytes of the out-of-line
// values in item order. get_key_items relies on exactly this layout.
void put_key_record(BodyWriter& out, const Key* key) {
  int n = key->count;
  if (n < 1 || n > KEY_WIRE_ITEMS) refuse_row_call();
  Key head{n, 0};
  out.put_ui2(static_cast<uint16_t>(sizeof(KeyItem) * n + sizeof(Key)));
  out.put_any(&head, sizeof head);
  for (int i = 0; i < n; i++) {
    KeyItem it = key->items[i];
    // Following the reference here lets VAR_REF be cleared below: the item then holds the value's
    // own header.
    it.val = *var_deref(&key->items[i].val);
    if (it.val.len & VAR_OBJECT) refuse_row_call();
    it.val.len &= ~VAR_REF;
    it.val.cap = 0;
    it.val.buf = nullptr;
    // An address has no meaning on the other node, so it is blanked; the bytes follow after the
    // last item.
    if (it.val.len & VAR_OUTLINE) it.val.data.ptr = nullptr;
    out.put_any(&it, sizeof it);
  }
  for (int i = 0; i < n; i++) {
    const QVVar* v = var_deref(&key->items[i].val);
    if (v->len & VAR_OUTLINE) out.put_data(v->data.ptr, var_len(v));
  }
}

// The key record followed by one column number per item, with its own byte length in front.
void put_key_block(BodyWriter& out, const Key* key, const int* cols) {
  put_key_record(out, key);
  int n = key->count;
  out.put_ui2(static_cast<uint16_t>(sizeof(int32_t) * n));
  for (int i = 0; i < n; i++) out.put_i4(cols[i]);
}

namespace {

// The key record with extra bytes after it in one block of curr_mem().
Key* get_key_items(BodyReader& in, size_t extra_per_item) {
  uint16_t b = in.ui2();
  // The size must hold the head and a whole number of items, at least one. The item count is
  // derived from it and later compared with key->count.
  if (b < sizeof(Key) + sizeof(KeyItem) || (b - sizeof(Key)) % sizeof(KeyItem) != 0) refuse_row_call();
  int n = static_cast<int>((b - sizeof(Key)) / sizeof(KeyItem));
  if (n > KEY_WIRE_ITEMS) refuse_row_call();
  // The extra room lets get_key_block put the column numbers behind the items, so one mc_free
  // releases both.
  auto* key = static_cast<Key*>(mc_alloc(curr_mem(), b + extra_per_item * n));
  try {
    in.get_any(key, b);
    if (key->count != n) refuse_row_call();
    for (int i = 0; i < n; i++) {
      QVVar& v = key->items[i].val;
      // The flags come from the message. Left set, they would make later code follow the cell's
      // data as an object or a reference.
      v.len &= ~(VAR_OBJECT | VAR_REF);
      v.cap = 0;
      v.buf = nullptr;
      // A value not marked out-of-line must fit the cell's inline bytes, or readers would run past
      // them.
      if (!(v.len & VAR_OUTLINE) && var_len(&v) > VAR_INLINE_MAX) refuse_row_call();
      if (v.len & VAR_OUTLINE) v.data.ptr = nullptr;
    }
    // A second pass, because the long values follow all the items. Each length must match the one
    // its item declares.
    for (int i = 0; i < n; i++) {
      QVVar& v = key->items[i].val;
      if (!(v.len & VAR_OUTLINE)) continue;
      uint16_t len = in.ui2();
      if (len != var_len(&v)) refuse_row_call();
      v.data.ptr = len ? const_cast<unsigned char*>(in.take(len)) : nullptr;
    }
  } catch (...) {
    mc_free(key);
    throw;
  }
  return key;
}

}  // namespace

Key* get_key_record(BodyReader& in) { return get_key_items(in, 0); }

Key* get_key_block(BodyReader& in, const int** cols) {
  // The key, then its column numbers, in one block.
  Key* key = get_key_items(in, sizeof(int32_t));
  int n = key->count;
  try {
    // Exactly one column number per key item is accepted, which is also the room reserved in the
    // block.
    if (in.ui2() != sizeof(int32_t) * n) refuse_row_call();
    auto* c = reinterpret_cast<int*>(reinterpret_cast<char*>(key) + sizeof(Key) + sizeof(KeyItem) * n);
    for (int i = 0; i < n; i++) c[i] = in.i4();
    *cols = c;
  } catch (...) {
    mc_free(key);
    throw;
  }
  return key;
}

// Length 0 stands for a missing image; an object value has no form here and is refused.
void put_image_answer(BodyWriter& out, const QVVar* image) {
  if (!var_present(image)) return out.put_ui2(0);
  if (image->len & VAR_OBJECT) refuse_row_call();
  out.put_data(var_bytes(image), var_len(image));
}

// Replaces the cell's value with the image. For a zero length, absent_ok decides between an absent
// cell and an empty value.
void get_image_answer(BodyReader& in, QVVar* cell, bool absent_ok) {
  uint16_t n = in.ui2();
  const unsigned char* bytes = in.take(n);
  // An object or reference has to be released before the cell is overwritten, or what it holds
  // would leak.
  if (cell->len & (VAR_OBJECT | VAR_REF)) var_release(cell);
  if (n == 0 && absent_ok) {
    var_set_absent(cell);
    return;
  }
  var_write(cell, bytes, n);
}

// ---- Client stubs

namespace {

// Shared by the three copy stubs, which differ only in the code. A row without an image leaves the
// cell absent, which is no error.
void copy_image(uint16_t node, int16_t code, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  RowCall c(node, code);
  put_row_at(c.args(), store, blk, slot);
  BodyReader& r = c.call.call();
  get_image_answer(r, cell, true);
}

}  // namespace

void rfc_copy_heap_vi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  copy_image(node, RFC_COPY_HEAP_VI, store, blk, slot, cell);
}

void rfc_copy_heap_ai(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  copy_image(node, RFC_COPY_HEAP_AI, store, blk, slot, cell);
}

void rfc_copy_heap_bi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell) {
  copy_image(node, RFC_COPY_HEAP_BI, store, blk, slot, cell);
}

namespace {

int check_keys(uint16_t node, int16_t code, uint32_t store, XVector1K<long long>& poss, int from, int to,
               const Key* key, const int* cols) {
  RowCall c(node, code);
  c.args().put_i4(static_cast<int32_t>(store));
  // An empty or reversed range sends no positions. With from 3 and to 7, k is 4 and positions 3 to
  // 6 go out; the server checks them as 0 to 3.
  int k = to > from ? to - from : 0;
  c.args().put_i4(k);
  for (int i = from; i < from + k; i++) c.args().put_ui8(static_cast<uint64_t>(poss[i]));
  put_key_block(c.args(), key, cols);
  return c.call.call().i4();
}

}  // namespace

int rfc_heap_chk_uk(uint16_t node, uint32_t store, XVector1K<long long>& poss, int from, int to, const Key* key,
                    const int* cols) {
  return check_keys(node, RFC_HEAP_CHK_UK, store, poss, from, to, key, cols);
}

int rfc_heap_chk_fk(uint16_t node, uint32_t store, XVector1K<long long>& poss, int from, int to, const Key* key,
                    const int* cols) {
  return check_keys(node, RFC_HEAP_CHK_FK, store, poss, from, to, key, cols);
}

int rfc_import_heap_row(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags) {
  // A plain RfcCall, not a RowCall: on_import reads the store number first and expects no
  // transaction head.
  RfcCall c(node, RFC_IMPORT_HEAP_ROW);
  c.args().put_i4(static_cast<int32_t>(store));
  c.args().put_i4(flags);
  put_row_image(c.args(), row);
  c.args().put_i4(pct);
  BodyReader& r = c.call();
  r.get_any(&rid, sizeof rid);
  return r.i4();
}

int rfc_insert_heap_row(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags) {
  RowCall c(node, RFC_INSERT_HEAP_ROW);
  c.args().put_i4(static_cast<int32_t>(store));
  put_row_image(c.args(), row);
  // pct and flags are 16 bits wide here but 32 in the import call; each server reads the matching
  // width.
  c.args().put_i2(static_cast<int16_t>(pct));
  c.args().put_i2(static_cast<int16_t>(flags));
  BodyReader& r = c.call.call();
  SyncNodes s = get_sync_nodes(r);
  r.get_any(&rid, sizeof rid);
  int rc = r.i4();
  // Entered only after the whole answer has been read, so an answer refused on the way leaves the
  // transaction's count alone.
  apply_sync_nodes(c.trans, s);
  return rc;
}

int rfc_update_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, const Record* rec, int flags) {
  RowCall c(node, RFC_UPDATE_HEAP_ROW);
  put_row_at(c.args(), store, blk, slot);
  put_change_list(c.args(), rec);
  c.args().put_i2(static_cast<int16_t>(flags));
  BodyReader& r = c.call.call();
  SyncNodes s = get_sync_nodes(r);
  int rc = r.i4();
  apply_sync_nodes(c.trans, s);
  return rc;
}

int rfc_copy_delete_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell, int flags) {
  RowCall c(node, RFC_COPY_DELETE_HEAP_ROW);
  put_row_at(c.args(), store, blk, slot);
  c.args().put_i2(static_cast<int16_t>(flags));
  BodyReader& r = c.call.call();
  SyncNodes s = get_sync_nodes(r);
  // A zero length becomes an empty value here, not an absent cell. The image sits between the sync
  // nodes and the result code.
  get_image_answer(r, cell, false);
  int rc = r.i4();
  apply_sync_nodes(c.trans, s);
  return rc;
}

int rfc_delete_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, int flags) {
  RowCall c(node, RFC_DELETE_HEAP_ROW);
  put_row_at(c.args(), store, blk, slot);
  c.args().put_i2(static_cast<int16_t>(flags));
  BodyReader& r = c.call.call();
  SyncNodes s = get_sync_nodes(r);
  int rc = r.i4();
  apply_sync_nodes(c.trans, s);
  return rc;
}

// ---- Servers

namespace {

// Answers the visible and the ai copy; the bi copy has its own server because it needs the block
// latched.
void serve_copy(uint16_t src, BodyReader& in, BodyWriter& out, bool visible) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  RowAt a = get_row_at(in);
  Store* s = row_call_store(a.store);
  ImageCell image;
  if (visible) copy_vi_row(s, a.blk, a.slot, &image.v);
  else copy_ai_row(s, a.blk, a.slot, &image.v);
  put_image_answer(out, &image.v);
}

void on_copy_vi(uint16_t src, BodyReader& in, BodyWriter& out) { serve_copy(src, in, out, true); }

void on_copy_bi(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  RowAt a = get_row_at(in);
  Store* s = row_call_store(a.store);
  ImageCell image;
  {
    // The inner scope drops the shared latch before the answer is written; the image is already in
    // its own cell.
    BuffLatch latch(latch_store_blk(s, a.blk, LOCK_S), REUSE_LATER);
    copy_bi_row(s, latch.get(), a.slot, &image.v);
  }
  put_image_answer(out, &image.v);
}

// A missing store is being moved: the caller refreshes and checks again (a
// count of 0 would let a duplicate in).
void serve_key_check(uint16_t src, BodyReader& in, BodyWriter& out, bool unique) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  int32_t store = in.i4(), k = in.i4();
  // Bounds k by the bytes really left before the loop runs: with 80 bytes left, at most 10
  // positions are accepted.
  if (k < 0 || static_cast<size_t>(k) > in.left() / sizeof(uint64_t)) refuse_row_call();
  // The destructor empties the array on every way out, including a refused position halfway
  // through the loop.
  struct Positions {
    XVector1K<long long> v;
    ~Positions() { v.clear(); }
  } poss;
  for (int i = 0; i < k; i++) {
    auto pos = static_cast<long long>(in.ui8());
    BlkNo blk = unpack_row_pos(pos).blk;
    if (blk < 0 || blk >= blks_per_chunk()) refuse_row_call();
    poss.v.add(pos);
  }
  const int* cols = nullptr;
  Key* key = get_key_block(in, &cols);
  int count;
  try {
    Store* s = row_call_store(store);
    count = unique ? heap_check_ukey(s, poss.v, 0, k, key, cols) : heap_check_fkey(s, poss.v, 0, k, key, cols);
  } catch (...) {
    // The key is a bare block without an owner object, so both the failing and the normal path
    // free it.
    mc_free(key);
    throw;
  }
  mc_free(key);
  out.put_i4(count);
}

void on_chk_uk(uint16_t src, BodyReader& in, BodyWriter& out) { serve_key_check(src, in, out, true); }
void on_chk_fk(uint16_t src, BodyReader& in, BodyWriter& out) { serve_key_check(src, in, out, false); }
void on_copy_ai(uint16_t src, BodyReader& in, BodyWriter& out) { serve_copy(src, in, out, false); }

void on_insert(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  int32_t store = in.i4();
  Row* row = get_row_image(in);
  int16_t pct = in.i2(), flags = in.i2();
  Store* s = row_call_store(store);
  ROWID rid{};
  int rc = insert_heap_row(s, row, pct, rid, flags);
  // Read after the insert, which is what fills the thread's sync fields.
  put_sync_nodes(out, sync_nodes_of_call());
  out.put_any(&rid, sizeof rid);
  out.put_i4(rc);
}

// The heap import takes the store in X, which waits for every transaction
// holding it IX, the caller's own proxy here among them (rows it inserted
// before the import).
void on_import(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  int32_t store = in.i4(), flags = in.i4();
  Row* row = get_row_image(in);
  int32_t pct = in.i4();
  // Refused before the store is looked up and locked.
  if (flags & HEAP_LOCAL_ONLY) refuse_row_call();
  Store* s = row_call_store(store);
  // Held until the handler returns. It is declared after OwnTransAgain and so is released before
  // that scope's destructor runs.
  RemoteImportLock store_lock(store_number(s), LOCK_X);
  ROWID rid{};
  int rc = import_heap_row(s, row, pct, rid, flags);
  out.put_any(&rid, sizeof rid);
  out.put_i4(rc);
}

void on_update(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  RowAt a = get_row_at(in);
  // Owns the decoded record, so it is freed even if the update raises.
  ChangeList changes(in);
  int16_t flags = in.i2();
  int rc = update_heap_row(row_call_store(a.store), a.blk, a.slot, changes.rec, flags);
  put_sync_nodes(out, sync_nodes_of_call());
  out.put_i4(rc);
}

void on_copy_delete(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  RowAt a = get_row_at(in);
  int16_t flags = in.i2();
  Store* s = row_call_store(a.store);
  ImageCell image;
  // The image must be taken before the delete, while the row is still there to copy.
  copy_ai_row(s, a.blk, a.slot, &image.v);
  int rc = delete_heap_row(s, a.blk, a.slot, flags);
  put_sync_nodes(out, sync_nodes_of_call());
  put_image_answer(out, &image.v);
  out.put_i4(rc);
}

void on_delete(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  touch_rtrans_head(src, get_rtrans_head(in));
  RowAt a = get_row_at(in);
  int16_t flags = in.i2();
  int rc = delete_heap_row(row_call_store(a.store), a.blk, a.slot, flags);
  put_sync_nodes(out, sync_nodes_of_call());
  out.put_i4(rc);
}

}  // namespace

// Ties each code to its server; until this has run, such requests are answered with NO_SUPPORT.
void register_row_calls() {
  set_rfc_handler(RFC_COPY_HEAP_VI, on_copy_vi);
  set_rfc_handler(RFC_COPY_HEAP_AI, on_copy_ai);
  set_rfc_handler(RFC_COPY_HEAP_BI, on_copy_bi);
  set_rfc_handler(RFC_HEAP_CHK_UK, on_chk_uk);
  set_rfc_handler(RFC_HEAP_CHK_FK, on_chk_fk);
  set_rfc_handler(RFC_IMPORT_HEAP_ROW, on_import);
  set_rfc_handler(RFC_INSERT_HEAP_ROW, on_insert);
  set_rfc_handler(RFC_UPDATE_HEAP_ROW, on_update);
  set_rfc_handler(RFC_COPY_DELETE_HEAP_ROW, on_copy_delete);
  set_rfc_handler(RFC_DELETE_HEAP_ROW, on_delete);
}
