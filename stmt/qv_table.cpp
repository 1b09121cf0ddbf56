// The row layer's insert, update and delete of one table row, with the
// large-object columns, the row readers by ROWID and the deletion of a
// deleted row's LOBs at the commit. Heap tables store through storage's
// table operations, which also keep every valid B-tree index in step (an
// entry added at once, a removal registered for the commit). The trigger and
// constraint steps go through their hooks (qv_trigger.h, qv_constraints.h).
#include "stmt/qv_table.h"

#include <algorithm>
#include <cstring>

#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_trigger.h"
#include "storage/column_desc.h"
#include "storage/file_table.h"
#include "storage/heap_table.h"
#include "storage/iot_table.h"
#include "storage/lob.h"
#include "storage/row_pos.h"
#include "storage/row_version.h"
#include "storage/update_check.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "types/int_types.h"
#include "types/lob.h"
#include "types/value_obj.h"

namespace {

// Pieces of LOB copies and streamed values.
constexpr uint32_t LOB_PIECE = 65536;
// write_lob's append position.
constexpr uint32_t LOB_APPEND = 0xFFFFFFFFu;

// A block of curr_mem() freed when the scope ends.
struct ScratchBlock {
  explicit ScratchBlock(uint64_t n) : p(static_cast<char*>(mc_alloc(curr_mem(), n ? n : 1))) {}
  ~ScratchBlock() { mc_free(p); }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  char* p;
};

// The cell takes the handle h (len bytes) as a present, out-of-line, owned
// object; what it held is released and its assigned mark kept.
void set_handle(QVVar* cell, Blob* h, uint32_t len) {
  uint32_t mark = cell->cap & CAP_MODIFIED;
  var_release(cell);
  cell->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | len;
  cell->cap = CAP_OWNED | mark;
  cell->data.ptr = h;
}

void put_stored_ref(QVVar* cell, int64_t id, uint32_t len) {
  auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
  h->kind = LOB_STORED;
  h->len = len;
  h->u.lob_id = id;
  set_handle(cell, h, sizeof(Blob));
}

// An in-row value: the 8-byte head and the bytes (the block at least a
// handle long, so readers of the handle's words stay inside it).
void put_inrow(QVVar* cell, const char* bytes, uint32_t n) {
  uint64_t size = 8 + static_cast<uint64_t>(n > 8 ? n : 8);
  auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), size));
  h->kind = LOB_INLINE;
  h->len = n;
  if (n) memcpy(h->u.bytes, bytes, n);
  set_handle(cell, h, n + 8);
}

// A NULL cell without buffer or object; the assigned mark kept.
void put_null(QVVar* cell) {
  uint32_t mark = cell->cap & CAP_MODIFIED;
  var_release(cell);
  cell->cap = mark;
}

// Raw bytes into a new LOB of store (or in row when short enough).
void put_raw(QVVar* cell, const char* bytes, uint32_t n, uint32_t store, bool in_row, int mode) {
  if (in_row && n <= LOB_INROW_MAX) {
    put_inrow(cell, bytes, n);
    return;
  }
  LobCtl ctl{};
  create_lob(ctl, store, bytes, n, mode);
  put_stored_ref(cell, lob_id(ctl), n);
}

void read_fully(DBC* c, char* buf, int n) {
  while (n > 0) {
    int got = c->read(c, buf, n);
    if (got <= 0) qv_raise(ERR_NETER, err::NET_RECV);
    buf += got;
    n -= got;
  }
}

// Asks the client for the streamed value of handle h ('S' and its 8-byte
// handle) and appends the pieces it sends (a 4-byte big-endian length, then
// the bytes; length 0 ends) to ctl; the stored length follows the bytes.
void read_streamed(LobCtl& ctl, const Blob& h, int mode) {
  Thd* thd = curr_thd();
  DBC* c = thd ? thd->dbc : nullptr;
  if (!c) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  char ask[9];
  ask[0] = 'S';
  memcpy(ask + 1, &h.u, 8);
  if (c->send(c, ask, sizeof ask) != static_cast<int>(sizeof ask)) qv_raise(ERR_NETER, err::NET_SEND);
  if (c->flush && c->flush(c) < 0) qv_raise(ERR_NETER, err::NET_SEND);
  ScratchBlock buf(LOB_PIECE);
  for (;;) {
    uint8_t head[4];
    read_fully(c, reinterpret_cast<char*>(head), 4);
    uint32_t n = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    if (n == 0) break;
    // A length the LOB's 32-bit length cannot hold is no value of ours.
    if (static_cast<uint64_t>(ctl.length) + n > UINT32_MAX) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    while (n > 0) {
      uint32_t k = n < LOB_PIECE ? n : LOB_PIECE;
      read_fully(c, buf.p, static_cast<int>(k));
      write_lob(ctl, LOB_APPEND, buf.p, static_cast<int>(k), mode);
      n -= k;
    }
  }
  trunc_lob(ctl, ctl.length, mode);
}

// The LOB store of a column for the row: the first store of a temporary or
// unpartitioned table, else the store of the row's (sub)partition.
uint32_t lob_store_of(Table* t, const LobStore& ls, Record* row) {
  if (t->temp_type || !t->PARTI_TYPE) return ls.gstores ? ls.gstores[0] : ls.gsto_no;
  // The slot first: finding it may add a partition, and with it the store
  // list that holds the slot.
  int slot = heap_table_slot_held(t, row);
  return ls.gstores ? ls.gstores[slot] : ls.gsto_no;
}

// The column's cell in the row, or null when the row is shorter.
QVVar* lob_cell(Record* row, const LobStore& ls) {
  return ls.field_no >= 0 && ls.field_no < row->count ? &row->cells[ls.field_no] : nullptr;
}

// Large objects hold no in-row flag of their own: every LOB column may keep
// short values in its row.
constexpr bool kInRowAllowed = true;

// The handle a LOB cell holds, copied out (a stored row's bytes need not be
// aligned); false when the cell holds none (NULL, or no value object).
bool cell_handle(const QVVar* cell, Blob& out) {
  out = Blob{};
  const QVVar* c = var_deref(cell);
  const Blob* h = lob_of(c);
  if (!h) return false;
  uint32_t n = (c->len & VAR_OBJECT) ? sizeof(Blob) : std::min<uint32_t>(var_len(c), sizeof(Blob));
  if (n < 8) return false;
  memcpy(&out, h, n);
  return true;
}

// The old row's LOB handle; kind 0 when the cell holds none.
Blob old_handle(Record* old_row, int col) {
  Blob out{};
  if (old_row && col >= 0 && col < old_row->count) cell_handle(&old_row->cells[col], out);
  return out;
}

bool is_stored(const Blob& h) { return lob_kind(&h) == LOB_STORED; }

// Before the partition of an updated row is computed from the new row: when
// a partition key column is assigned, the cells the update neither sets nor
// assigns borrow the old row's values (not owned). Returns the record to
// compute the partition from.
Record* partition_row(Table* t, Record* old_row, Record* new_row) {
  bool assigned = false;
  auto scan = [&](const int16_t* keys, int n) {
    for (int i = 0; keys && i < n; i++)
      if (keys[i] >= 0 && keys[i] < new_row->count && (new_row->cells[keys[i]].cap & CAP_MODIFIED)) assigned = true;
  };
  scan(t->parti_keys, t->parti_key_num);
  scan(t->subparti_keys, t->subparti_key_num);
  // With no key assigned the row stays in its partition: the old row tells
  // it (the new row may lack the key's cells).
  if (!assigned) return old_row ? old_row : new_row;
  for (int c = 0; old_row && c < new_row->count && c < old_row->count; c++) {
    QVVar* v = &new_row->cells[c];
    if (var_present(v) || (v->cap & CAP_MODIFIED)) continue;
    QVVar b = old_row->cells[c];
    b.cap &= ~CAP_OWNED;
    b.buf = nullptr;
    *v = b;
  }
  return new_row;
}

struct DelLobItem {
  int64_t lob_id;
};

}  // namespace

namespace {

thread_local int label_checks_off = 0;

int64_t cell_i8(const QVVar* v) {
  int64_t x;
  memcpy(&x, var_bytes(v), sizeof x);
  return x;
}

// A label cell of a new row: NULL takes the session's label, any other
// value must dominate the session's label (369).
void check_new_label(QVVar* cell, int64_t session) {
  if (!var_present(cell)) {
    var_set<int64_t>(cell, session);
    cell->cap |= CAP_MODIFIED;
    return;
  }
  int64_t v = cell_i8(cell);
  if (v != session && !label_dominates(v, session)) qv_raise(ERR_ERROR, err::LABEL_INSERT_LOW);
}

// Rows of another label than the session's are neither deleted nor changed
// (375).
void check_old_label(const Table* table, const Record* old_row, int64_t session) {
  for (int i = 0; i < table->field_num && i < old_row->count; i++) {
    if (!table->fields[i].label_pid) continue;
    const QVVar* cell = &old_row->cells[i];
    if (!var_present(cell) || cell_i8(cell) != session) qv_raise(ERR_ERROR, err::LABEL_DELETE_MAC);
  }
}

bool labelled(const Table* table) { return table->xls_pid != 0 && table->fields && !label_checks_off; }

}  // namespace

int64_t session_label() {
  DBC* c = curr_thd() ? curr_thd()->dbc : nullptr;
  return c ? __atomic_load_n(&c->label_value, __ATOMIC_ACQUIRE) : 0;
}

LabelChecksOff::LabelChecksOff() { ++label_checks_off; }
LabelChecksOff::~LabelChecksOff() { --label_checks_off; }

void check_insert_record(Table* table, Record* row) {
  if (labelled(table)) {
    int64_t session = session_label();
    for (int i = 0; i < table->field_num && i < row->count; i++)
      if (table->fields[i].label_pid) check_new_label(&row->cells[i], session);
  }
  if (table->fields) check_insert_cells(table->fields, table->field_num, row);
}

void copy_lob(LobCtl& target, LobCtl& source, int length, int mode) {
  uint32_t want = length > 0 ? static_cast<uint32_t>(length) : 0;
  ScratchBlock buf(want < LOB_PIECE ? want : LOB_PIECE);
  uint32_t done = 0;
  while (done < want) {
    uint32_t k = want - done < LOB_PIECE ? want - done : LOB_PIECE;
    int got = lob_read(source, done, buf.p, static_cast<int>(k));
    if (got <= 0) break;
    write_lob(target, done, buf.p, got, mode);
    done += static_cast<uint32_t>(got);
  }
  trunc_lob(target, done, mode);
}

namespace {

// The LOB columns of a new row; bulk converts only raw bytes and leaves
// every other form as it is.
void insert_lobs(Table* table, Record* row, int mode, bool bulk) {
  for (int i = 0; i < table->lob_num; i++) {
    const LobStore& ls = table->lob_stores[i];
    QVVar* cell = lob_cell(row, ls);
    if (!cell) continue;
    if (!var_present(cell)) {
      put_null(cell);
      continue;
    }
    Blob h;
    bool has = cell_handle(cell, h);
    int kind = has ? lob_kind(&h) : 0;
    if (bulk && kind != LOB_BY_PTR && kind != LOB_OWNED) continue;
    if (!has) {
      put_inrow(cell, nullptr, 0);
      continue;
    }
    switch (kind) {
      case LOB_BY_PTR:
      case LOB_OWNED: {
        uint32_t n = h.len;
        bool in_row = kInRowAllowed && n <= LOB_INROW_MAX;
        put_raw(cell, h.u.ptr, n, in_row ? 0 : lob_store_of(table, ls, row), in_row, mode);
        break;
      }
      case LOB_STORED: {
        LobCtl src{}, dst{};
        lob_open(src, h.u.lob_id, false);
        create_lob(dst, lob_store_of(table, ls, row), nullptr, 0, mode);
        if (lob_id(dst) != lob_id(src)) copy_lob(dst, src, static_cast<int>(src.length), mode);
        put_stored_ref(cell, lob_id(dst), dst.length);
        break;
      }
      case LOB_STREAMED: {
        LobCtl dst{};
        create_lob(dst, lob_store_of(table, ls, row), nullptr, 0, mode);
        read_streamed(dst, h, mode);
        put_stored_ref(cell, lob_id(dst), dst.length);
        break;
      }
      case LOB_INLINE:
        break;
      default:
        qv_raise(ERR_ERROR, err::DATA_FORMAT);
    }
  }
}

}  // namespace

void try_insert_blob(Table* table, Record* row, int mode) { insert_lobs(table, row, mode, false); }
void try_insert_mblob(Table* table, Record* row, int mode) { insert_lobs(table, row, mode, true); }

void try_update_blob(Table* table, Record* old_row, Record* new_row, int mode) {
  Record* where = nullptr;  // the record the partition comes from, once needed
  auto store_of = [&](const LobStore& ls) {
    if (!where) where = table->PARTI_TYPE && !table->temp_type ? partition_row(table, old_row, new_row) : new_row;
    return lob_store_of(table, ls, where);
  };
  for (int i = 0; i < table->lob_num; i++) {
    const LobStore& ls = table->lob_stores[i];
    QVVar* cell = lob_cell(new_row, ls);
    if (!cell || !(cell->cap & CAP_MODIFIED) || !var_present(cell)) continue;
    Blob old = old_handle(old_row, ls.field_no);
    const Blob* stored = is_stored(old) ? &old : nullptr;
    Blob h;
    if (!cell_handle(cell, h)) {
      // An empty value: a stored LOB keeps its id at length 0.
      if (!stored) {
        put_inrow(cell, nullptr, 0);
      } else {
        LobCtl ctl{};
        lob_open(ctl, stored->u.lob_id, true);
        trunc_lob(ctl, 0, mode);
        put_stored_ref(cell, stored->u.lob_id, 0);
      }
      continue;
    }
    switch (lob_kind(&h)) {
      case LOB_BY_PTR:
      case LOB_OWNED: {
        uint32_t n = h.len;
        const char* bytes = h.u.ptr;
        if (stored) {
          LobCtl ctl{};
          lob_open(ctl, stored->u.lob_id, true);
          if (n) write_lob(ctl, 0, bytes, static_cast<int>(n), mode);
          trunc_lob(ctl, n, mode);
          put_stored_ref(cell, stored->u.lob_id, n);
        } else {
          // An old value read into memory (form 43) always leaves the row.
          bool in_row = kInRowAllowed && n <= LOB_INROW_MAX && lob_kind(&old) != LOB_OWNED;
          put_raw(cell, bytes, n, in_row ? 0 : store_of(ls), in_row, mode);
        }
        break;
      }
      case LOB_STORED: {
        LobCtl src{}, dst{};
        lob_open(src, h.u.lob_id, false);
        if (stored) {
          lob_open(dst, stored->u.lob_id, true);
          if (lob_id(dst) != lob_id(src)) copy_lob(dst, src, static_cast<int>(src.length), mode);
        } else {
          create_lob(dst, store_of(ls), nullptr, 0, mode);
          if (lob_id(dst) != lob_id(src)) copy_lob(dst, src, static_cast<int>(src.length), mode);
        }
        put_stored_ref(cell, lob_id(dst), dst.length);
        break;
      }
      case LOB_STREAMED: {
        LobCtl dst{};
        if (stored) {
          // The streamed value replaces the old content, not appends to it.
          lob_open(dst, stored->u.lob_id, true);
          trunc_lob(dst, 0, mode);
        } else {
          create_lob(dst, store_of(ls), nullptr, 0, mode);
        }
        read_streamed(dst, h, mode);
        put_stored_ref(cell, lob_id(dst), dst.length);
        break;
      }
      case LOB_INLINE:
        break;
      default:
        qv_raise(ERR_ERROR, err::DATA_FORMAT);
    }
  }
}

void delay_del_lob(void* item, bool ok) {
  if (ok) delete_lob(static_cast<DelLobItem*>(item)->lob_id);
}

void try_delete_blob(Table* table, Record* old_row) {
  for (int i = 0; i < table->lob_num; i++) {
    Blob h = old_handle(old_row, table->lob_stores[i].field_no);
    if (!is_stored(h)) continue;
    TransCtl* ctl = curr_thd()->curr_trans;
    MutexGuard g(trans_op_lock_of(ctl));
    auto* item = static_cast<DelLobItem*>(mc_alloc0(&ctl->mem.head, sizeof(DelLobItem)));
    item->lob_id = h.u.lob_id;
    on_trans_commit(delay_del_lob, item);
  }
}

ModiRowHooks g_modi_row_hooks{};

namespace {
bool captured(const Table* t) { return t->modi_flags != 0 && t->mkey_num > 0; }
}  // namespace

ROWID insert_table_row(Table* table, Record* row, int mode) {
  if (!(table->acl_mask & ACL_INSERT)) qv_raise(ERR_ERROR, err::INSERT_PROTECTED, table->name);
  bool replaced = fire_row_triggers(table, TRIG_INSERT, TRIG_BEFORE | TRIG_INSTEAD, row, nullptr, true);
  check_row_constraints(table, row, nullptr, CONS_INSERT, false, nullptr, !replaced);
  ROWID rid = NO_ROWID;
  if (!replaced) {
    check_insert_record(table, row);
    try_insert_blob(table, row, mode);
    if (table->tab_kind == TAB_HEAP) rid = insert_heap_table(table, row, mode);
    else if (table->tab_kind == TAB_IOT) rid = insert_iot_table(table, row, mode);
    else if (table->tab_kind == TAB_FILE && table->file_layout == FILE_LAYOUT_HEAP)
      rid = insert_file_table(static_cast<FileTable*>(table), row);
    if (table->temp_type) table->record_num++;
    if (captured(table) && g_modi_row_hooks.insert) g_modi_row_hooks.insert(table, rid, row);
  }
  register_row_checks(table, rid, nullptr, row, CONS_INSERT);
  fire_row_triggers(table, TRIG_INSERT, TRIG_AFTER, row, nullptr, false);
  return rid;
}

namespace {

ROWID update_row(Table* table, ROWID rid, Record* old_row, Record* new_row, bool fire, bool checks,
                 const Constraint* copied_key, int mode) {
  if (!(table->acl_mask & ACL_UPDATE)) qv_raise(ERR_ERROR, err::UPDATE_PROTECTED, table->name);
  bool replaced = false;
  if (fire) replaced = fire_row_triggers(table, TRIG_UPDATE, TRIG_BEFORE | TRIG_INSTEAD, new_row, old_row, false);
  if (checks) check_row_constraints(table, new_row, old_row, CONS_UPDATE, g_delay_check_unique, copied_key);
  ROWID now = rid;
  if (!replaced) {
    if (labelled(table)) {
      int64_t session = session_label();
      check_old_label(table, old_row, session);
      for (int i = 0; i < table->field_num && i < new_row->count; i++)
        if (table->fields[i].label_pid && (new_row->cells[i].cap & CAP_MODIFIED))
          check_new_label(&new_row->cells[i], session);
    }
    try_update_blob(table, old_row, new_row, mode);
    if (table->tab_kind == TAB_IOT)
      now = update_iot_table_row(table, rid, new_row, mode);
    else if (table->tab_kind == TAB_HEAP)
      now = update_heap_table_row(table, rid, old_row, new_row, mode);
    else
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
    register_row_checks(table, now, old_row, new_row, CONS_UPDATE);
    if (captured(table) && g_modi_row_hooks.update) g_modi_row_hooks.update(table, now, old_row, new_row);
  }
  if (fire) fire_row_triggers(table, TRIG_UPDATE, TRIG_AFTER, new_row, old_row, false);
  return now;
}

}  // namespace

ROWID update_table_row(Table* table, ROWID rid, Record* old_row, Record* new_row, bool fire, int mode) {
  return update_row(table, rid, old_row, new_row, fire, fire, nullptr, mode);
}

ROWID update_ref_row(Table* table, ROWID rid, Record* old_row, Record* new_row, const Constraint* copied_key,
                     int mode) {
  return update_row(table, rid, old_row, new_row, false, true, copied_key, mode);
}

void delete_table_row(Table* table, ROWID rid, Record* old_row, int mode) {
  if (!(table->acl_mask & ACL_DELETE)) qv_raise(ERR_ERROR, err::DELETE_PROTECTED, table->name);
  bool replaced = fire_row_triggers(table, TRIG_DELETE, TRIG_BEFORE | TRIG_INSTEAD, nullptr, old_row, false);
  if (!replaced) {
    if (labelled(table)) check_old_label(table, old_row, session_label());
    if (table->tab_kind == TAB_IOT)
      delete_iot_table_row(table, rid, mode);
    else if (table->tab_kind == TAB_HEAP)
      delete_heap_table_row(table, rid, mode);
    else
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
    if (table->temp_type && table->record_num > 0) table->record_num--;
    if (captured(table) && g_modi_row_hooks.remove) g_modi_row_hooks.remove(table, rid, old_row);
  }
  check_deleted_keys(table, old_row);
  fire_row_triggers(table, TRIG_DELETE, TRIG_AFTER, nullptr, old_row, false);
}

bool delete_reads_old_row(const Table* table) {
  return table->triggers || labelled(table) || has_deleted_key_checks(table);
}

namespace {

void load_row(Table* table, ROWID rid, QVVar* out, bool visible) {
  if (rid.pos == -1) qv_raise(ERR_ERROR, err::BAD_BOOKMARK);
  if (table->tab_kind == TAB_IOT) return load_iot_row(table, rid, out, visible);
  if (table->tab_kind != TAB_HEAP) qv_raise(ERR_ERROR, err::NO_BASE_ROW);
  RowPos p = unpack_row_pos(rid.pos);
  copy_heap_major_row(p.store, p.blk, p.slot, out, visible);
}

}  // namespace

void load_table_ai_row(Table* table, ROWID rid, QVVar* out) { load_row(table, rid, out, false); }
void load_table_vi_row(Table* table, ROWID rid, QVVar* out) { load_row(table, rid, out, true); }
