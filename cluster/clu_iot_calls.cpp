// Remote index-organised row calls: the wire pieces, the client stubs and
// the servers (see clu_iot_calls.h). The servers work on the received
// message in place: the row of an insert, the key of a check and the
// values of an update point into the body, which lives until they return.
#include "cluster/clu_iot_calls.h"

#include "cluster/clu_body.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/buffer_cache.h"
#include "storage/file_table.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_page.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/qvvar.h"

static_assert(sizeof(ROWID) == 16);

namespace {

// A row's place as it travels (IotRowRef, IotRowChange), checked.
template <class At>
At get_row_place(BodyReader& in) {
  At r;
  in.get_any(&r, sizeof r);
  if (r.blk < 0 || r.blk >= blks_per_chunk() || r.row_id > IOT_NO_ROW_ID) refuse_row_call();
  return r;
}

// One stored row of exactly len bytes.
bool brow_image_ok(const uint8_t* p, uint32_t len) {
  if (len < static_cast<uint32_t>(BROW_PREFIX) + 2) return false;
  uint16_t head = static_cast<uint16_t>(p[BROW_PREFIX] | p[BROW_PREFIX + 1] << 8);
  if (head & BROW_LOW_BOUND) return false;
  return srow_image_ok(p + BROW_PREFIX, static_cast<int>(len) - BROW_PREFIX, head >> 6);
}

}  // namespace

// ---- Wire pieces

void put_iot_row_ref(BodyWriter& out, const IotRowRef& r) { out.put_any(&r, sizeof r); }

IotRowRef get_iot_row_ref(BodyReader& in) { return get_row_place<IotRowRef>(in); }

void put_iot_row_change(BodyWriter& out, const IotRowChange& r) { out.put_any(&r, sizeof r); }

IotRowChange get_iot_row_change(BodyReader& in) { return get_row_place<IotRowChange>(in); }

void put_brow(BodyWriter& out, const BRow* row) {
  int len = brow_len(brow_bytes(row));
  if (len < 1 || static_cast<uint32_t>(len) > BODY_DATA_MAX) refuse_row_call();
  out.put_data(row, static_cast<uint32_t>(len));
}

BRow* get_brow(BodyReader& in) {
  uint16_t len = in.ui2();
  auto* p = const_cast<unsigned char*>(in.take(len));
  if (!brow_image_ok(p, len)) refuse_row_call();
  return reinterpret_cast<BRow*>(p);
}

void put_key_types(BodyWriter& out, const uint8_t* types, uint8_t k) {
  out.put_ui1(k);
  out.put_data(types, k);
}

const uint8_t* get_key_types(BodyReader& in, uint8_t& k) {
  k = in.ui1();
  if (k == 0 || in.ui2() != k) refuse_row_call();
  return in.take(k);
}

void get_brow_answer(BodyReader& in, QVVar* cell, bool absent_ok) {
  get_image_answer(in, cell, absent_ok);
  if (!var_present(cell) || var_len(cell) == 0) return;
  if (!brow_image_ok(static_cast<const uint8_t*>(var_bytes(cell)), var_len(cell))) {
    var_release(cell);
    refuse_row_call();
  }
}

// ---- Client stubs

namespace {

void copy_image(int16_t code, uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id,
                QVVar* cell) {
  RowCall c(node, code);
  put_iot_row_ref(c.args(), IotRowRef{store, blk, slot, row_id});
  get_brow_answer(c.call.call(), cell, true);
}

int check_key(int16_t code, uint16_t node, uint32_t store, const Key* key, int n) {
  RowCall c(node, code);
  c.args().put_i4(caller_cs_id());
  c.args().put_ui4(store);
  put_key_record(c.args(), key);
  c.args().put_i2(static_cast<int16_t>(n));
  return c.call.call().i4();
}

// A changing call's answer: its copy nodes, then what read reads, then the
// result; the copy nodes are applied once the answer was read whole.
template <class Read>
int change_answer(RowCall& c, Read read) {
  BodyReader& r = c.call.call();
  SyncNodes s = get_sync_nodes(r);
  read(r);
  int rc = r.i4();
  apply_sync_nodes(c.trans, s);
  return rc;
}

IotRowChange change_of(uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, int flags) {
  return IotRowChange{store, blk, slot, static_cast<int16_t>(flags), row_id};
}

}  // namespace

void rfc_copy_iot_vi(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell) {
  copy_image(RFC_COPY_IOT_VI, node, store, blk, slot, row_id, cell);
}

void rfc_copy_iot_ai(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell) {
  copy_image(RFC_COPY_IOT_AI, node, store, blk, slot, row_id, cell);
}

void rfc_copy_iot_bi(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell) {
  copy_image(RFC_COPY_IOT_BI, node, store, blk, slot, row_id, cell);
}

int rfc_iot_chk_uk(uint16_t node, uint32_t store, const Key* key, int n) {
  return check_key(RFC_IOT_CHK_UK, node, store, key, n);
}

int rfc_iot_chk_fk(uint16_t node, uint32_t store, const Key* key, int n) {
  return check_key(RFC_IOT_CHK_FK, node, store, key, n);
}

int rfc_import_iot_row(uint16_t node, uint32_t store, const BRow* row, const uint8_t* types, uint8_t n,
                       ROWID& rid) {
  RfcCall c(node, RFC_IMPORT_IOT_ROW);
  c.args().put_i4(caller_cs_id());
  c.args().put_ui4(store);
  put_brow(c.args(), row);
  put_key_types(c.args(), types, n);
  BodyReader& r = c.call();
  r.get_any(&rid, sizeof rid);
  return r.i4();
}

int rfc_insert_iot_row(uint16_t node, uint32_t store, const BRow* row, const uint8_t* types, uint8_t n,
                       ROWID& rid, int flags) {
  RowCall c(node, RFC_INSERT_IOT_ROW);
  c.args().put_i4(caller_cs_id());
  c.args().put_ui4(store);
  c.args().put_i2(static_cast<int16_t>(flags));
  put_brow(c.args(), row);
  put_key_types(c.args(), types, n);
  return change_answer(c, [&](BodyReader& r) { r.get_any(&rid, sizeof rid); });
}

int rfc_update_iot_row(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, const Record* rec,
                       int flags) {
  RowCall c(node, RFC_UPDATE_IOT_ROW);
  put_iot_row_change(c.args(), change_of(store, blk, slot, row_id, flags));
  put_change_list(c.args(), rec);
  return change_answer(c, [](BodyReader&) {});
}

int rfc_copy_delete_iot_row(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell,
                            int flags) {
  RowCall c(node, RFC_COPY_DELETE_IOT_ROW);
  put_iot_row_change(c.args(), change_of(store, blk, slot, row_id, flags));
  return change_answer(c, [&](BodyReader& r) { get_brow_answer(r, cell, false); });
}

int rfc_delete_iot_row(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, int flags) {
  RowCall c(node, RFC_DELETE_IOT_ROW);
  put_iot_row_change(c.args(), change_of(store, blk, slot, row_id, flags));
  return change_answer(c, [](BodyReader&) {});
}

// ---- Servers

namespace {

// The first part of every server but the import's: the caller's proxy.
void enter_caller(uint16_t src, BodyReader& in) { touch_rtrans_head(src, get_rtrans_head(in)); }

void serve_copy(uint16_t src, BodyReader& in, BodyWriter& out, bool visible) {
  OwnTransAgain again;
  enter_caller(src, in);
  IotRowRef a = get_iot_row_ref(in);
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  ImageCell image;
  if (visible) copy_vi_brow(s, a.blk, a.slot, a.row_id, &image.v);
  else copy_ai_brow(s, a.blk, a.slot, a.row_id, &image.v);
  put_image_answer(out, &image.v);
}

void on_copy_vi(uint16_t src, BodyReader& in, BodyWriter& out) { serve_copy(src, in, out, true); }
void on_copy_ai(uint16_t src, BodyReader& in, BodyWriter& out) { serve_copy(src, in, out, false); }

// The block latched shared while the row is found along the leaf chain
// and its before image copied; none when the row is gone or its undo
// chain yields no image.
void on_copy_bi(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  enter_caller(src, in);
  IotRowRef a = get_iot_row_ref(in);
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  ImageCell image;
  {
    BuffLatch first(latch_store_blk(s, a.blk, LOCK_S), REUSE_LATER);
    BuffLatch at(iot_repos(s, first.take(), a.blk, a.slot, a.row_id), REUSE_LATER);
    if (at.get() && copy_bi_brow(at.get(), a.slot, &image.v) != 1) var_release(&image.v);
  }
  put_image_answer(out, &image.v);
}

// A missing store is being moved: 847, for the caller to refresh and check
// again (a count of 0 would let a duplicate in).
void serve_key_check(uint16_t src, BodyReader& in, BodyWriter& out, bool unique) {
  OwnTransAgain again;
  enter_caller(src, in);
  CallerCharset cs(in.i4());
  uint32_t store = in.ui4();
  Key* key = get_key_record(in);
  int count;
  try {
    int16_t n = in.i2();
    if (n < 1 || n > key->count) refuse_row_call();
    Store* s = row_call_store(static_cast<int32_t>(store));
    count = unique ? iot_check_ukey(s, key, n) : iot_check_fkey(s, key, n);
  } catch (...) {
    mc_free(key);
    throw;
  }
  mc_free(key);
  out.put_i4(count);
}

void on_chk_uk(uint16_t src, BodyReader& in, BodyWriter& out) { serve_key_check(src, in, out, true); }
void on_chk_fk(uint16_t src, BodyReader& in, BodyWriter& out) { serve_key_check(src, in, out, false); }

// The key columns lead the row: a row with fewer columns than the key is
// not one of the table's.
void check_row_keys(const BRow* row, uint8_t k) {
  if (srow_col_num(brow_srow(brow_bytes(row))) < k) refuse_row_call();
}

// The import writes redo only; the store IX (which the import's own rows
// lock would take and keep) is held for this call alone, as no
// transaction of the caller's lasts on this node.
void on_import(uint16_t, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  CallerCharset cs(in.i4());
  uint32_t store = in.ui4();
  BRow* row = get_brow(in);
  uint8_t k;
  const uint8_t* types = get_key_types(in, k);
  check_row_keys(row, k);
  Store* s = row_call_store(static_cast<int32_t>(store));
  RemoteImportLock store_lock(store_number(s), LOCK_IX);
  ROWID rid{-1, static_cast<int64_t>(IOT_NO_ROW_ID)};
  int rc = import_iot_row(s, row, types, k, rid);
  out.put_any(&rid, sizeof rid);
  out.put_i4(rc);
}

void on_insert(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  enter_caller(src, in);
  CallerCharset cs(in.i4());
  uint32_t store = in.ui4();
  int16_t flags = in.i2();
  BRow* row = get_brow(in);
  uint8_t k;
  const uint8_t* types = get_key_types(in, k);
  check_row_keys(row, k);
  Store* s = row_call_store(static_cast<int32_t>(store));
  ROWID rid{-1, static_cast<int64_t>(IOT_NO_ROW_ID)};
  int rc = insert_iot_row(s, row, types, k, rid, flags);
  put_sync_nodes(out, sync_nodes_of_call());
  out.put_any(&rid, sizeof rid);
  out.put_i4(rc);
}

void on_update(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  enter_caller(src, in);
  IotRowChange a = get_iot_row_change(in);
  ChangeList changes(in);
  int rc = update_iot_row(row_call_store(static_cast<int32_t>(a.store)), a.blk, a.slot, a.row_id, changes.rec, a.flags);
  put_sync_nodes(out, sync_nodes_of_call());
  out.put_i4(rc);
}

// A row that is gone is not deleted: its image would be missing to the
// caller, which rebuilds the row from it.
void on_copy_delete(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  enter_caller(src, in);
  IotRowChange a = get_iot_row_change(in);
  Store* s = row_call_store(static_cast<int32_t>(a.store));
  ImageCell image;
  copy_ai_brow(s, a.blk, a.slot, a.row_id, &image.v);
  int rc = var_present(&image.v) ? delete_iot_row(s, a.blk, a.slot, a.row_id, a.flags) : err::NOT_FOUND;
  put_sync_nodes(out, sync_nodes_of_call());
  put_image_answer(out, &image.v);
  out.put_i4(rc);
}

void on_delete(uint16_t src, BodyReader& in, BodyWriter& out) {
  OwnTransAgain again;
  enter_caller(src, in);
  IotRowChange a = get_iot_row_change(in);
  int rc = delete_iot_row(row_call_store(static_cast<int32_t>(a.store)), a.blk, a.slot, a.row_id, a.flags);
  put_sync_nodes(out, sync_nodes_of_call());
  out.put_i4(rc);
}

}  // namespace

void register_iot_calls() {
  set_rfc_handler(RFC_COPY_IOT_VI, on_copy_vi);
  set_rfc_handler(RFC_COPY_IOT_AI, on_copy_ai);
  set_rfc_handler(RFC_COPY_IOT_BI, on_copy_bi);
  set_rfc_handler(RFC_IOT_CHK_UK, on_chk_uk);
  set_rfc_handler(RFC_IOT_CHK_FK, on_chk_fk);
  set_rfc_handler(RFC_IMPORT_IOT_ROW, on_import);
  set_rfc_handler(RFC_INSERT_IOT_ROW, on_insert);
  set_rfc_handler(RFC_UPDATE_IOT_ROW, on_update);
  set_rfc_handler(RFC_COPY_DELETE_IOT_ROW, on_copy_delete);
  set_rfc_handler(RFC_DELETE_IOT_ROW, on_delete);
}
