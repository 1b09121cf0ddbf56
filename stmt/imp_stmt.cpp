// The IMPORT statement (imp_stmt.h).
#include "stmt/imp_stmt.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/cata_scan.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/adm_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/node_fields.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "query/qv_parse_dml.h"
#include "query/qv_plan.h"
#include "query/qv_plan_insert.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/kill_point.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_select.h"
#include "stmt/imp_line.h"
#include "stmt/plan_lock.h"
#include "stmt/qv_table.h"
#include "stmt/table_import.h"
#include "stmt/table_loader.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"
#include "storage/store.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "trans/command.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

// ---- The import log: one row per (database, schema, table, import number).

CScan* log_scan(Table* t, int64_t no, QVVar* keys) {
  var_set<int32_t>(&keys[0], t->schema_id);
  var_set<int32_t>(&keys[1], t->obj_id);
  var_set<int64_t>(&keys[2], no);
  CScan* s = new_cscan(t->db_id, sys_tables[kSysImportLogs], "TABLE_ID", &keys[1], true);
  s->add_key("SCHEMA_ID", &keys[0]);
  s->add_key("IMPORT_NO", &keys[2]);
  return s;
}

int64_t logged_position(Table* t, int64_t no) {
  QVVar keys[3]{};
  CScanRef s(log_scan(t, no, keys));
  return s->begin() && s->next() ? get_field_i8(s.get(), "IMPORT_POS") : 0;
}

// The position after this import, in the statement's transaction.
void log_position(Table* t, int64_t no, int64_t pos) {
  QVVar keys[3]{};
  Table* logs = sys_tables[kSysImportLogs];
  {
    CScanRef s(log_scan(t, no, keys));
    if (s->begin() && s->next()) {
      Record* rec = new_cata_record(logs);
      set_field_i8(rec, logs, "IMPORT_POS", pos);
      s->update(rec);
      mc_free(rec);
      return;
    }
  }
  Record* rec = new_cata_record(logs);
  set_field_i4(rec, logs, "DB_ID", t->db_id);
  set_field_i4(rec, logs, "SCHEMA_ID", t->schema_id);
  set_field_i4(rec, logs, "TABLE_ID", t->obj_id);
  set_field_i8(rec, logs, "IMPORT_NO", no);
  set_field_i8(rec, logs, "IMPORT_POS", pos);
  insert_table_row(logs, rec, 0);
  mc_free(rec);
}

// ---- The target table.

bool replacing(const ImportStmt* s) { return s->append_mode == 2; }

// Opens the target under IX (X when it is to be emptied) and checks the
// rights: INSERT, and DELETE as well when the table is emptied first.
Table* open_target(const ImportStmt* s) {
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, s->name, replacing(s) ? LOCK_X : LOCK_IX, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
  if (t->is_sys) qv_raise(ERR_ERROR, err::INSERT_SYS_TAB, s->name);
  if (t->tab_kind != TAB_HEAP && t->tab_kind != TAB_IOT) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_INSERT) ||
      (replacing(s) &&
       !sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_DELETE)))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  return t;
}

// REPLACE: the rows go first, as TRUNCATE does it (not undone by a rollback),
// refused while another table's enabled foreign key refers to this one. An
// index-organised table is not emptied: REPLACE appends to it.
void empty_table(Table* t) {
  if (t->tab_kind == TAB_IOT) return;
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_REFKEY && c->enabled) qv_raise(ERR_ERROR, err::KEY_REFERENCED);
  }
  truncate_table(t, false);
}

// ---- The connection.

// The connection import_table_stream was given (its caller vouched that the
// client takes part), else null.
thread_local DBC* t_routine_client = nullptr;

// The statement's client: a request's own statement alone talks to it.
DBC* client() {
  Thd* thd = curr_thd();
  DBC* c = t_routine_client ? t_routine_client : thd->call_level == 0 ? thd->dbc : nullptr;
  if (!c || !c->read) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return c;
}

void send_bytes(DBC* c, const void* p, int n) {
  if (c->send(c, p, n) != n) qv_raise(ERR_NETER, err::NET_SEND);
}
void flush(DBC* c) {
  if (c->flush && c->flush(c) < 0) qv_raise(ERR_NETER, err::NET_SEND);
}
void read_exact(DBC* c, char* p, int64_t n) {
  while (n > 0) {
    int want = n > (1 << 30) ? (1 << 30) : static_cast<int>(n);
    int got = c->read(c, p, want);
    if (got <= 0) qv_raise(ERR_NETER, err::NET_RECV);
    p += got;
    n -= got;
  }
}
uint64_t read_be(DBC* c, int width) {
  uint8_t b[8];
  read_exact(c, reinterpret_cast<char*>(b), width);
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v = v << 8 | b[i];
  return v;
}
void put_be(char* to, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; i--, v >>= 8) to[i] = static_cast<char>(v & 0xFF);
}
// Reads and drops n bytes (a line too long to take).
void skip_bytes(DBC* c, uint64_t n) {
  char buf[4096];
  while (n > 0) {
    int k = n < sizeof buf ? static_cast<int>(n) : static_cast<int>(sizeof buf);
    read_exact(c, buf, k);
    n -= static_cast<uint64_t>(k);
  }
}

// A client sends each piece of a LOAD whole, and the rest of a refused
// stream at once: the server waits this long at most for the next byte of
// either. A byte count larger than what the client sends (it then waits for
// the reply) would otherwise hold the session and the table for ever.
constexpr int STREAM_PAUSE_MS = 3000;
constexpr int STREAM_POLL_US = 1000;

// The bytes waiting on the connection (at most want), after waiting up to
// STREAM_PAUSE_MS for the first; 0 when none came. A connection without
// the test (an internal one) is read as it is.
int64_t paced_avail(DBC* c, int64_t want) {
  if (!c->test_in) return want;
  for (int waited_us = 0;; waited_us += STREAM_POLL_US) {
    int n = c->test_in(c);
    if (n > 0) return n < want ? n : want;
    if (waited_us >= STREAM_PAUSE_MS * 1000) return 0;
    usleep(STREAM_POLL_US);
  }
}

// read_exact (or, with no `p`, skip_bytes) that never blocks longer than
// STREAM_PAUSE_MS for a byte: only what is waiting is read. False when the
// bytes stopped coming.
bool read_paced(DBC* c, char* p, int64_t n) {
  char buf[4096];
  while (n > 0) {
    int64_t k = paced_avail(c, p ? n : std::min<int64_t>(n, sizeof buf));
    if (k == 0) return false;
    read_exact(c, p ? p : buf, k);
    if (p) p += k;
    n -= k;
  }
  return true;
}
bool read_be_paced(DBC* c, int width, uint32_t* out) {
  uint8_t b[4];
  if (!read_paced(c, reinterpret_cast<char*>(b), width)) return false;
  uint32_t v = 0;
  for (int i = 0; i < width; i++) v = v << 8 | b[i];
  *out = v;
  return true;
}

// "W": the error text `why` in the client's character set, its NUL, the line.
void send_reject(DBC* c, const char* why, const char* line, uint32_t n) {
  const CharSet* to = c->client_cset ? c->client_cset : qv_charset_utf8_general_ci;
  int len = static_cast<int>(strnlen(why, sizeof curr_thd()->err_text));
  char* text = const_cast<char*>(why);
  char* conv = nullptr;
  if (to != qv_charset_utf8_general_ci) text = conv = strconv(curr_mem(), qv_charset_utf8_general_ci, to, text, len, &len);
  char head[5];
  head[0] = 'W';
  put_be(head + 1, static_cast<uint64_t>(len) + 1 + n, 4);
  try {
    send_bytes(c, head, 5);
    send_bytes(c, text, len);
    send_bytes(c, "", 1);
    if (n) send_bytes(c, line, static_cast<int>(n));
    flush(c);
  } catch (...) {
    if (conv) mc_free(conv);
    throw;
  }
  if (conv) mc_free(conv);
}

// The bytes of a line too long to take that go back with its rejection.
constexpr uint32_t kRejectHead = 64;

// The line buffer: n bytes of line, a separator that may be appended and a NUL.
struct LineBuf {
  char* p = nullptr;
  uint32_t cap = 0;
  ~LineBuf() {
    if (p) mc_free(p);
  }
  char* need(uint32_t n) {
    if (n + 2 > cap) {
      if (p) mc_free(p);
      p = nullptr;
      cap = 0;
      p = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n) + 8));
      cap = n + 8;
    }
    return p;
  }
};

// One line as one command of the transaction, so that a rejected line's
// partial work (a row stored before its index refused it) is undone alone.
// LOAD appends no separator (add_sep false): its text lines end with one.
void store_line(Table* t, char* line, uint32_t n, char sep, Record* rec, const LineCtx& ctx, bool add_sep = true) {
  if (sep && add_sep && (n == 0 || line[n - 1] != sep)) line[n++] = sep;
  line[n] = '\0';
  TransCtl* ctl = curr_thd()->curr_trans;
  ++ctl->cmd_no;
  begin_command(false);
  try {
    text2record(t, line, static_cast<int>(n), sep, rec, ctx);
    insert_table_row(t, rec, 0);
  } catch (const QVEx&) {
    rollback_cmd(ctl->cmd_no);
    ctl->in_cmd = 0;
    throw;
  }
  end_command();
}

void release_cells(Record* rec) {
  for (int i = 0; i < rec->count; i++) var_release(&rec->cells[i]);
}

// ---- The direct path: an empty table (or one to be emptied) takes its rows
// through a table importer into stores of its own, which the statement's
// transaction gives the table: a rollback, or a crash before the commit,
// drops them and the table is as it was; the old stores go at the commit.
// The indexes are out of the descriptor meanwhile and built once at the end.

// A heap table whose rows need nothing beside the cell checks: no trigger,
// no CHECK or foreign key in force, no LOB column, not temporary, no
// automatic partitions.
bool direct_candidate(const Table* t) {
  if (t->tab_kind != TAB_HEAP || t->temp_type != 0 || t->triggers || t->lob_num > 0 || t->AUTO_PARTI_TYPE)
    return false;
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->enabled && (c->kind == CONS_FKEY || c->kind == CONS_CHECK)) return false;
  }
  return true;
}

int slot_count(const Table* t) {
  return t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
}

// Whether no store of the table counts a row (delete-marked rows count, so
// a table emptied by DELETE takes the logged road). REQUIRES: the table
// locked X, so that no writer is active.
bool stores_empty(Table* t) {
  for (int i = 0; i < slot_count(t); i++) {
    uint32_t g = t->slot_gstores ? t->slot_gstores[i] : t->first_gstore;
    while (g) {
      GStore r{};
      if (!get_gstore(g, r)) break;
      if (heap_major_record(g).row_num != 0) return false;
      g = r.next_no;
    }
  }
  return true;
}

// The importer of a direct import: the statement's choice (1, 2 or 3),
// else the direct-path TableImport3, which writes whole chunks at once
// where TableImport1 writes each block it fills through on its own.
int importer_kind(const ImportStmt* s) { return s->import_mode >= 1 && s->import_mode <= 3 ? s->import_mode : 3; }

struct Direct {
  Table* t = nullptr;
  List* indexes = nullptr;   // taken out of the descriptor for the import
  TableImport* imp = nullptr;
  int64_t rows = 0;
  bool append = false;       // into a table holding rows (begin_append)
  bool synced = false;       // the append's rows are in the files already
};

// Takes the direct road when the table allows it: locks it X, gives it new
// stores and opens it again on them. False (nothing changed) otherwise.
// with_importer false: the caller stores the rows (LOAD's pipeline).
bool begin_direct(Direct& d, Table*& t, const ImportStmt* s, bool with_importer = true) {
  if (!direct_candidate(t)) return false;
  Thd* thd = curr_thd();
  if (!replacing(s)) {
    // Looked at under IX first, so that an import into a table that holds
    // rows never keeps its readers out; then again under X.
    if (!stores_empty(t)) return false;
    t = open_table(thd->db_id, s->name, LOCK_X, ddl_wait_ms(0));
    if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
    if (!stores_empty(t)) return false;
  } else {
    for (List* l = t->constraints; l; l = lnext(l)) {
      auto* c = static_cast<Constraint*>(lfirst(l));
      if (c->kind == CONS_REFKEY && c->enabled) qv_raise(ERR_ERROR, err::KEY_REFERENCED);
    }
  }
  int32_t id = t->obj_id;
  recreate_table_stores(t, {}, {});
  close_table(t, 0);
  t = open_table(thd->db_id, id, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
  d.t = t;
  d.indexes = t->indexes;
  t->indexes = nullptr;
  if (with_importer) d.imp = new_table_import(importer_kind(s), t);
  return true;
}

// An append to a table that holds rows: the table locked SIX, so that
// readers go on (the import's rows are uncommitted inserts to them) while
// no other writer can place a row in the import's stores; the rows go into
// stores appended for the import, which a rollback, or the start-up after
// a crash, cuts off again, and each gets its index entries as it is stored
// (new_append_import). Taken by what the direct road takes, the table not
// being emptied.
bool begin_append(Direct& d, Table*& t, const ImportStmt* s) {
  if (replacing(s) || !direct_candidate(t)) return false;
  t = open_table(curr_thd()->db_id, s->name, LOCK_SIX, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
  d.t = t;
  d.append = true;
  d.imp = new_append_import(t);
  return true;
}

// The statistics after an import: the rows the table's stores count, less
// those marked deleted, as its row count when there are any, and the
// columns' repeat rates again.
void import_statistics(Table* t) {
  int64_t rows = 0;
  for (int i = 0; i < slot_count(t); i++)
    for (uint32_t g = t->slot_gstores ? t->slot_gstores[i] : t->first_gstore; g;) {
      GStore r{};
      if (!get_gstore(g, r)) break;
      Store st = heap_major_record(g);
      rows += st.row_num - std::min(st.del_num, st.row_num);
      g = r.next_no;
    }
  if (rows > 0) t->record_num = rows;
  compute_field_repeat(t);
}

// The rows in: the importer flushed, every index built over them (an
// append kept them row by row), and a checkpoint, so that the blocks the
// import wrote without redo are on disk before the commit that makes them
// the table's.
void finish_direct(Direct& d) {
  if (d.imp) d.imp->flush();
  delete d.imp;
  d.imp = nullptr;
  Table* t = d.t;
  if (d.append) {
    // The index entries are logged; the rows need the checkpoint unless
    // they were written and synced with their stores.
    import_statistics(t);
    if (!d.synced) ddl_index_checkpoint();
    return;
  }
  t->indexes = d.indexes;
  d.indexes = nullptr;
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!x->valid) continue;
    x->build_flag = 0;
    build_index(x, t, false, 1, 0);
    if (!x->valid) qv_raise(ERR_ERROR, err::IDX_INVALID, x->index_name);
    kill_point("import_index_built");
  }
  import_statistics(t);
  ddl_index_checkpoint();
  kill_point("import_checkpointed");
}

// The table's import lock, tried for a second; held until the scope ends.
struct ImportLock {
  uint64_t id = 0;
  bool held = false;
  bool taken = false;  // by this scope (not held before)
  explicit ImportLock(const Table* t)
      : id(obj_lock_id(LK_LOAD, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id))) {
    int rc = lock(id, LOCK_X, 1000);
    held = rc != LOCK_REFUSED;
    taken = held && rc != LOCK_HELD;
  }
  ~ImportLock() {
    if (taken) unlock(id, LOCK_X);
  }
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;
};

// After a failure: the importer's tasks ended, the index list back, and the
// descriptor uncached, so that the next open reads the catalog the rollback
// restores.
void abandon_direct(Direct& d) {
  if (!d.t) return;
  delete d.imp;
  d.imp = nullptr;
  if (d.indexes) d.t->indexes = d.indexes;
  d.indexes = nullptr;
  close_table(d.t, 0);
  d.t = nullptr;
}

// Errors of a row the importer refuses before it keeps anything of it; any
// other error of the importer ends the import.
bool row_error(int err_no) { return err_no == err::REC_LEN || err_no == err::NULL_VAL || err_no == err::COL_DATA_LEN; }

// An importer failure that ends the import (not a rejected line).
struct ImporterFailed {
  QVEx ex;
};

void store_line_direct(Direct& d, char* line, uint32_t n, char sep, Record* rec, const LineCtx& ctx) {
  if (sep) {
    if (n == 0 || line[n - 1] != sep) line[n++] = sep;
  }
  line[n] = '\0';
  text2record(d.t, line, static_cast<int>(n), sep, rec, ctx);
  check_insert_record(d.t, rec);
  heap_table_slot(d.t, rec, nullptr);
  // An appended row is one command: a key an index refuses undoes the
  // entries the row got before, and the importer took the row back, so the
  // line alone is rejected.
  TransCtl* ctl = curr_thd()->curr_trans;
  if (d.append) {
    ++ctl->cmd_no;
    begin_command(false);
  }
  try {
    d.imp->insert(rec);
  } catch (const QVEx& ex) {
    if (d.append) {
      // The line undone: rejected, or (an interruption) left to the
      // resumed import like an unread one.
      rollback_cmd(ctl->cmd_no);
      ctl->in_cmd = 0;
      throw;
    }
    if (ex.level > 3 || !row_error(ex.err_no)) throw ImporterFailed{ex};
    throw;
  }
  if (d.append) end_command();
  d.rows++;
}

}  // namespace

namespace {

// The stream's handshake: "<", the client's import number, and the
// position the import log holds for it, where the stream resumes.
struct StreamStart {
  int64_t no;
  int64_t pos;
};

StreamStart stream_handshake(DBC* c, Table* t) {
  send_bytes(c, "<", 1);
  flush(c);
  auto no = static_cast<int64_t>(read_be(c, 8));
  int64_t pos = no > 0 ? logged_position(t, no) : 0;
  char b[8];
  put_be(b, static_cast<uint64_t>(pos), 8);
  send_bytes(c, b, 8);
  flush(c);
  return {no, pos};
}

// The bytes of lines the session gathers into one piece for the loader.
constexpr uint32_t kImportPiece = 1u << 20;

// The refused lines of the loader that are due go back to the client, in
// line order.
void send_due_rejects(DBC* c, TableLoader* l) {
  for (const LoadReject& r : loader_take_rejects(l))
    send_reject(c, r.why.c_str(), r.text.data(), static_cast<uint32_t>(r.text.size()));
}

// The same once the stream ended: not after the stream was stopped, and a
// send that fails stops it as a read would.
void send_last_rejects(DBC* c, TableLoader* l, QVEx* stopped) {
  if (stopped->level) return;
  try {
    send_due_rejects(c, l);
  } catch (const QVEx2& ex) {
    curr_thd()->intr_code = 0;
    *stopped = ex;
  }
}

// Lines gathered into pieces for the loader, each handed on when the next
// line does not fit.
class PieceFill {
 public:
  PieceFill(DBC* c, TableLoader* l) : c_(c), l_(l) {}
  ~PieceFill() {
    if (p_) mc_free(p_);
  }
  PieceFill(const PieceFill&) = delete;
  PieceFill& operator=(const PieceFill&) = delete;

  // Room for line `line_no` of n bytes (its length written ahead of it);
  // the line counts once add is called.
  char* room(uint32_t n, int64_t line_no) {
    if (p_ && used_ + 4 + uint64_t{n} > p_->len) put();
    if (!p_) {
      p_ = loader_new_piece(l_, 0, std::max(kImportPiece, n + 4));
      p_->first_line = line_no;
    }
    put_be(p_->data + used_, n, 4);
    return p_->data + used_ + 4;
  }
  void add(uint32_t n) {
    used_ += 4 + n;
    p_->lines++;
  }
  // Hands the piece in fill on.
  void hand_on() {
    if (!p_) return;
    LoadPiece* q = p_;
    p_ = nullptr;
    q->len = used_;
    memset(q->data + used_, 0, 8);  // a line read in part may have left bytes there
    used_ = 0;
    loader_put_piece(l_, q);
  }
  // Hands it on, then sends the refused lines due.
  void put() {
    hand_on();
    send_due_rejects(c_, l_);
  }

 private:
  DBC* c_;
  TableLoader* l_;
  LoadPiece* p_ = nullptr;
  uint32_t used_ = 0;
};

// Reads the client's lines into the table (direct: through its importer;
// loader: gathered into pieces for its tasks, whose refused lines go back
// in line order) and logs the position; the lines received.
int64_t stream_lines(DBC* c, Table* t, char sep, Direct* direct, TableLoader* loader, QVEx* stopped) {
  auto [no, pos] = stream_handshake(c, t);

  LineCtx ctx = session_line_ctx();
  Record* rec = make_record(t->field_num, false);
  LineBuf buf;
  std::unique_ptr<PieceFill> fill(loader ? new PieceFill(c, loader) : nullptr);
  int64_t lines = 0;
  try {
    for (;;) {
      auto n = static_cast<uint32_t>(read_be(c, 4));
      if (n == 0) break;
      // A negative length is no count of bytes to skip: the stream is out
      // of step, and ends here with the error (the statement undone, the
      // table released).
      if (static_cast<int32_t>(n) < 0) qv_raise(ERR_ERROR, err::STREAM_FORMAT);
      // A line counts once its bytes are in: a connection that breaks
      // inside one leaves it to the resumed import.
      if (n > IMPORT_LINE_MAX) {
        // Refused unread: its head goes back with the error.
        char head[kRejectHead];
        read_exact(c, head, kRejectHead);
        skip_bytes(c, n - kRejectHead);
        lines++;
        try {
          qv_raise(ERR_ERROR, err::STREAM_FORMAT);
        } catch (const QVEx1&) {
          if (!fill) {
            send_reject(c, curr_thd()->err_text, head, kRejectHead);
          } else {
            // After the lines before it.
            fill->put();
            loader_note_reject(loader, {lines, curr_thd()->err_text, std::string(head, kRejectHead)});
          }
        }
        continue;
      }
      if (fill) {
        // A failed loader ends the import with its error once the stream
        // is read.
        if (loader_failed(loader)) {
          skip_bytes(c, n);
        } else {
          read_exact(c, fill->room(n, lines + 1), n);
          fill->add(n);
        }
        lines++;
        continue;
      }
      char* line = buf.need(n);
      read_exact(c, line, n);
      lines++;
      try {
        if (direct)
          store_line_direct(*direct, line, n, sep, rec, ctx);
        else
          store_line(t, line, n, sep, rec, ctx);
      } catch (const QVEx1&) {
        release_cells(rec);
        send_reject(c, curr_thd()->err_text, line, n);
      } catch (const QVEx2&) {
        lines--;  // undone, neither stored nor rejected: the resumed import sends it again
        throw;
      }
      release_cells(rec);
    }
  } catch (const QVEx2& ex) {
    // The client went away, or the session was interrupted (a kill, or the
    // sweep that saw the client hang up): reading ends here, and the lines
    // stored so far are kept with their position, so that the import
    // resumes after them. The interrupt has done its work.
    curr_thd()->intr_code = 0;
    if (stopped) *stopped = ex;
  }
  release_cells(rec);
  mc_free(rec);
  if (fill) fill->hand_on();
  if (no > 0 && lines > 0) log_position(t, no, pos + lines);
  return lines;
}

// The loader's degree for an IMPORT: PARALLEL n asks for n parse tasks,
// PARALLEL alone for the most the loader runs; else two parse tasks. One
// insert task, which keeps up with them.
int32_t import_degree(const ImportStmt* s) {
  int32_t n = s->h.parallel;
  return n < 0 ? n : (n > 1 ? n : 2) << 16 | 1;
}

}  // namespace

int64_t import_table_from_stream(ImportStmt* s, QVEx* stopped, int32_t* direct_table) {
  DBC* c = client();
  Table* t = open_target(s);
  char sep = s->field_terminator ? s->field_terminator[0] : '\0';
  Direct direct;
  TableLoader* loader = nullptr;
  try {
    // The direct road with the importer left to the server splits the
    // parsing and the storing of the lines over the loader's tasks.
    bool piped = s->import_mode < 1 || s->import_mode > 3;
    if (!begin_direct(direct, t, s, !piped)) {
      piped = false;
      if (!begin_append(direct, t, s) && replacing(s)) empty_table(t);
    }
    if (direct.t && direct_table) *direct_table = direct.t->obj_id;
    int64_t n;
    if (piped) {
      ImportLock import_lock(t);
      LoadSetup setup;
      setup.t = t;
      setup.sep = sep;
      setup.degree = import_degree(s);
      setup.ctx = session_line_ctx();
      setup.exclusive = import_lock.held;
      setup.import_lines = true;
      loader = new_table_loader(setup);
      QVEx ended{};
      n = stream_lines(c, t, sep, nullptr, loader, &ended);
      loader_finish(loader);
      send_last_rejects(c, loader, &ended);
      if (stopped) *stopped = ended;
      delete_table_loader(loader);
      loader = nullptr;
    } else {
      n = stream_lines(c, t, sep, direct.t ? &direct : nullptr, nullptr, stopped);
    }
    if (direct.t) finish_direct(direct);
    direct.t = nullptr;
    return n;
  } catch (const ImporterFailed& f) {
    delete_table_loader(loader);
    abandon_direct(direct);
    throw_ex(f.ex.level, f.ex.err_no);
  } catch (...) {
    delete_table_loader(loader);
    abandon_direct(direct);
    throw;
  }
}

namespace {

// ---- LOAD: pieces of many lines, parsed and stored by the parallel loader
// (table_loader.h) on the direct road (an empty table, or one to be
// emptied: new stores, the indexes built once at the end) and on the
// append road of a table that holds rows (stores appended for the load,
// cut off again by a rollback, each row an uncommitted insert until the
// commit; once every row is stored, the statement's own transaction gives
// the rows of those stores their index entries, logged and undone by a
// rollback, so that a key a unique index refuses fails the whole load).
// Either way a failed load leaves the table as it was and a checkpoint
// comes before the commit. Any other table takes the lines through the
// row layer, one command each.

bool has_valid_index(const Table* t) {
  for (List* l = t->indexes; l; l = lnext(l))
    if (static_cast<Index*>(lfirst(l))->valid) return true;
  return false;
}

// The append road for LOAD: every slot's list cut back to its present tail
// by a rollback. The tails, by slot. REQUIRES: the table locked SIX.
std::vector<uint32_t> begin_load_append(Table* t) {
  std::vector<uint32_t> tails;
  for (int i = 0; i < slot_count(t); i++) {
    uint32_t head = t->slot_gstores ? t->slot_gstores[i] : t->first_gstore;
    uint32_t tail = get_tail_gstore(head, nullptr);
    if (!tail) qv_raise(ERR_ERROR, err::DISK_SPACE);
    undo_reg_cut_gstores(head, tail);
    tails.push_back(tail);
  }
  return tails;
}

// The index entries of the rows the append road stored: those of the
// stores after each slot's old tail, as one command of the statement's
// transaction. Raises the indexes' errors (a duplicate key among them).
void index_appended_rows(Table* t, const std::vector<uint32_t>& tails) {
  if (!has_valid_index(t)) return;
  std::vector<uint32_t> stores;
  for (uint32_t tail : tails)
    for (uint32_t g = get_next_gstore(tail, nullptr); g; g = get_next_gstore(g, nullptr)) stores.push_back(g);
  TransCtl* ctl = curr_thd()->curr_trans;
  ++ctl->cmd_no;
  begin_command(false);
  index_upkeep_after_import(t, stores);
  end_command();
}

// A piece's buffer of the row-layer road, from curr_mem().
struct PieceBuf {
  LoadPiece* p = nullptr;
  ~PieceBuf() {
    if (p) mc_free(p);
  }
};

// The row-layer road: each line of the piece as one command; a line the
// row layer refuses (up to level 3) is dropped. The rows stored.
int64_t store_piece(Table* t, LoadPiece* p, char sep, Record* rec, const LineCtx& ctx, LoadDrop& drop) {
  int64_t rows = 0;
  char* at = p->data;
  for (uint32_t i = 0; i < p->lines; i++) {
    uint32_t n = load_line_len(at);
    char* line = at + 4;
    at = line + n;
    char saved = line[n];
    try {
      store_line(t, line, n, sep, rec, ctx, false);
      rows++;
    } catch (const QVEx1&) {
      drop.note(p->first_line + i, curr_thd()->err_text);
    } catch (...) {
      line[n] = saved;
      release_cells(rec);
      throw;
    }
    line[n] = saved;
    release_cells(rec);
  }
  return rows;
}

// The exchange of LOAD: the handshake, then pieces until a line count of 0.
// A piece that is too large, or whose lengths do not fill it exactly, is
// refused (1160) and its bytes are read and dropped, as are the bytes that
// follow once the loader failed, so that the client's stream ends in step
// with the reply. A head whose counts cannot be true (a negative count, or
// more lines than its bytes hold) ends the stream at once with 1160: what
// follows is out of step. A piece's bytes, and everything after a refusal,
// are read only as they keep coming (read_paced), so that a byte count
// larger than what the client sent is answered too. An error above level 3
// while reading (the client gone, the session interrupted) ends the stream
// as its end mark would, left in *stopped. The rows stored by the row-layer
// road.
int64_t stream_pieces(DBC* c, Table* t, char sep, TableLoader* loader, QVEx* stopped, LoadReport& report) {
  stream_handshake(c, t);

  LineCtx ctx = session_line_ctx();
  Record* rec = loader ? nullptr : make_record(t->field_num, false);
  int64_t rows = 0;
  bool refused = false;
  try {
    for (;;) {
      // Once the load failed the rest is read only to end in step with the
      // client: bytes that stop coming end it as the end mark would, and the
      // failure is reported.
      const bool draining = refused || (loader && loader_failed(loader));
      uint32_t n = 0, len = 0;
      if (!draining) {
        n = static_cast<uint32_t>(read_be(c, 4));
      } else if (!read_be_paced(c, 4, &n)) {
        break;
      }
      if (n == 0) break;
      if (!read_be_paced(c, 4, &len)) {
        if (draining) break;
        qv_raise(ERR_ERROR, err::STREAM_FORMAT);
      }
      if (static_cast<int32_t>(n) < 0 || static_cast<int32_t>(len) < 0 || n > len / 4)
        qv_raise(ERR_ERROR, err::STREAM_FORMAT);
      if (len > LOAD_PIECE_MAX) refused = true;
      if (refused || (loader && loader_failed(loader))) {
        if (!read_paced(c, nullptr, len)) break;
        continue;
      }
      PieceBuf buf;
      if (loader) {
        buf.p = loader_new_piece(loader, n, len);
      } else {
        buf.p = static_cast<LoadPiece*>(mc_alloc0(curr_mem(), offsetof(LoadPiece, data) + uint64_t{len} + 8));
        buf.p->lines = n;
        buf.p->len = len;
      }
      if (!read_paced(c, buf.p->data, len)) qv_raise(ERR_ERROR, err::STREAM_FORMAT);
      if (!load_piece_sound(buf.p->data, n, len)) {
        refused = true;
        continue;
      }
      buf.p->first_line = report.lines + 1;
      report.lines += n;
      if (loader) {
        LoadPiece* p = buf.p;
        buf.p = nullptr;
        loader_put_piece(loader, p);
      } else {
        rows += store_piece(t, buf.p, sep, rec, ctx, report.drop);
      }
    }
  } catch (const QVEx2& ex) {
    curr_thd()->intr_code = 0;
    if (stopped) *stopped = ex;
  } catch (...) {
    if (rec) mc_free(rec);
    throw;
  }
  if (rec) mc_free(rec);
  if (refused) qv_raise(ERR_ERROR, err::STREAM_FORMAT);
  return rows;
}

}  // namespace

int64_t load_table_from_stream(ImportStmt* s, QVEx* stopped, int32_t* direct_table, LoadReport* report) {
  LoadReport own;
  if (!report) report = &own;
  DBC* c = client();
  Table* t = open_target(s);
  if (t->tab_kind != TAB_HEAP || t->AUTO_PARTI_TYPE) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  char sep = s->field_terminator ? s->field_terminator[0] : '\0';
  Direct direct;
  TableLoader* loader = nullptr;
  try {
    LoadSetup setup;
    std::vector<uint32_t> tails;  // the append road's
    bool piped = begin_direct(direct, t, s, false);
    if (!piped && direct_candidate(t) && !replacing(s)) {
      t = open_table(curr_thd()->db_id, s->name, LOCK_SIX, ddl_wait_ms(0));
      if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
      piped = direct_candidate(t);
      if (piped) {
        tails = begin_load_append(t);
        direct.t = t;
        direct.append = true;
        setup.writer = trans_id(curr_thd()->curr_trans);
      }
    }
    if (!piped && replacing(s)) empty_table(t);
    if (direct.t && direct_table) *direct_table = direct.t->obj_id;
    int64_t rows;
    if (piped) {
      ImportLock import_lock(t);
      setup.t = t;
      setup.sep = sep;
      setup.degree = s->h.parallel;
      setup.ctx = session_line_ctx();
      // The append road never fills a store that held rows before it.
      setup.exclusive = import_lock.held && !direct.append;
      loader = new_table_loader(setup);
      stream_pieces(c, t, sep, loader, stopped, *report);
      rows = loader_finish(loader);
      report->drop = loader_first_drop(loader);
      direct.synced = loader_images(loader);
      delete_table_loader(loader);
      loader = nullptr;
      if (direct.append) index_appended_rows(t, tails);
      finish_direct(direct);
      direct.t = nullptr;
    } else {
      rows = stream_pieces(c, t, sep, nullptr, stopped, *report);
    }
    return rows;
  } catch (...) {
    delete_table_loader(loader);
    abandon_direct(direct);
    throw;
  }
}

namespace {

struct SourceCheck {
  const Table* target;
  bool reads_target;
};

void note_source(Table* table, void* arg) {
  auto* chk = static_cast<SourceCheck*>(arg);
  if (table->db_id == chk->target->db_id && table->obj_id == chk->target->obj_id) chk->reads_target = true;
}

// Whether the query text names the target anywhere: its FROM lists, joins,
// subqueries of its conditions and targets, set operations. The plan's
// scans cover what the planner kept, this the rest (a subquery's table is
// read while the rows go in).
bool names_target(const Node* n, const Table* target) {
  if (!n) return false;
  check_stack();
  if (n->tag == T_RelationExpr) {
    const auto* r = reinterpret_cast<const RelationExpr*>(n);
    if (r->rel_name && !r->db_link) {
      ObjInfo info = get_obj_info(target->db_id, -1, r->rel_name);
      if (info.obj_type == OBJ_TABLE && info.obj_id == target->obj_id) return true;
    }
  }
  const NodeLayout* layout = node_layout(n->tag);
  if (!layout) return false;
  const auto* base = reinterpret_cast<const char*>(n);
  for (uint16_t i = 0; i < layout->nfields; i++) {
    const NodeField& f = layout->fields[i];
    const void* at = base + f.offset;
    if (f.kind == NF_NODE) {
      if (names_target(*static_cast<Node* const*>(at), target)) return true;
    } else if (f.kind == NF_LIST || f.kind == NF_LISTS) {
      for (List* l = *static_cast<List* const*>(at); l; l = lnext(l)) {
        if (f.kind == NF_LIST) {
          if (names_target(static_cast<Node*>(lfirst(l)), target)) return true;
          continue;
        }
        for (List* m = static_cast<List*>(lfirst(l)); m; m = lnext(m))
          if (names_target(static_cast<Node*>(lfirst(m)), target)) return true;
      }
    }
  }
  return false;
}

// The IMPORT's column names as the INSERT analysis takes them.
List* column_idents(List* names) {
  List* out = nullptr;
  for (List* l = names; l; l = lnext(l)) {
    Ident* id = make_node<Ident>(T_Ident);
    id->name = static_cast<char*>(lfirst(l));
    out = lappend(out, id);
  }
  return out;
}

}  // namespace

namespace {

// The IMPORT's query analysed and planned as INSERT ... SELECT, so that the
// column list, the casts and the defaults follow the same rules; 135 when
// it reads the target. Every check comes before any row is stored.
InsertNode* plan_import(ImportStmt* s, Table* t) {
  if (names_target(s->query, t)) qv_raise(ERR_ERROR, err::TARG_SRC, s->name);
  auto* rel = make_node<RelationExpr>(T_RelationExpr);
  rel->rel_name = s->name;
  auto* ins = make_node<InsertStmt>(T_InsertStmt);
  ins->relation = reinterpret_cast<Node*>(rel);
  ins->columns = column_idents(s->columns);
  ins->query = s->query;
  Query* q = parse_insert(ins, QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_InsertNode || !p->top) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  SourceCheck chk{t, false};
  for_each_scan_table(p->top, note_source, &chk);
  if (chk.reads_target) qv_raise(ERR_ERROR, err::TARG_SRC, s->name);
  return static_cast<InsertNode*>(p);
}

}  // namespace

int64_t import_table_from_select(ImportStmt* s, int32_t* direct_table) {
  Table* t = open_target(s);
  InsertNode* node = plan_import(s, t);
  DMLNode* p = node;
  Direct direct;
  try {
    if (begin_direct(direct, t, s) || begin_append(direct, t, s)) {
      node->table = direct.t;
      if (direct_table) *direct_table = direct.t->obj_id;
      TransCtl* ctl = curr_thd()->curr_trans;
      ++ctl->cmd_no;
      begin_command(false);
      lock_dml_objs(p);
      for_each_source_row(node, [&](Record* rec) {
        check_insert_record(direct.t, rec);
        direct.imp->insert(rec);
        direct.rows++;
      });
      end_command();
      int64_t n = direct.rows;
      finish_direct(direct);
      direct.t = nullptr;
      Thd* thd = curr_thd();
      if (thd->dbc) thd->dbc->row_count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
      return n;
    }
  } catch (...) {
    abandon_direct(direct);
    throw;
  }
  if (replacing(s)) empty_table(t);
  TransCtl* ctl = curr_thd()->curr_trans;
  ++ctl->cmd_no;
  begin_command(false);
  lock_dml_objs(p);
  do_insert_table(node);
  end_command();
  DBC* c = curr_thd()->dbc;
  return c ? c->row_count : 0;
}

namespace {

// A name in double quotes, inner quotes doubled.
void put_quoted(std::string& out, const std::string& name) {
  out += '"';
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace

std::string transfer_import_text(const std::string& target, const std::vector<std::string>& columns,
                                 const std::string& select_list, const std::string& source) {
  std::string out = "IMPORT TABLE ";
  put_quoted(out, target);
  out += '(';
  for (size_t i = 0; i < columns.size(); i++) {
    if (i) out += ',';
    put_quoted(out, columns[i]);
  }
  out += ") FROM SELECT " + select_list + " FROM ";
  put_quoted(out, source);
  out += ';';
  return out;
}

int64_t import_table_for_transfer(const char* text) {
  List* stmts = parse_str(text, false, DIALECT_PSQL);
  auto* s = stmts && !lnext(stmts) ? static_cast<ImportStmt*>(lfirst(stmts)) : nullptr;
  if (!s || s->h.tag != T_ImportStmt || s->kind != IMPORT_TABLE || !s->query) qv_raise(ERR_ERROR, err::PARSE);
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, s->name, LOCK_IX, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, s->name);
  if (t->tab_kind != TAB_HEAP) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  InsertNode* node = plan_import(s, t);
  node->table = t;
  // The target's stores are the caller's new ones: its rows need no undo,
  // its indexes are built once at the end.
  Direct d;
  d.t = t;
  d.indexes = t->indexes;
  t->indexes = nullptr;
  try {
    d.imp = new_table_import(1, t);
    TransCtl* ctl = thd->curr_trans;
    ++ctl->cmd_no;
    begin_command(false);
    lock_dml_objs(node);
    for_each_source_row(node, [&](Record* rec) {
      check_insert_record(t, rec);
      if (t->lob_num) try_insert_mblob(t, rec, 2);
      d.imp->insert(rec);
      d.rows++;
    });
    end_command();
    finish_direct(d);
  } catch (...) {
    delete d.imp;
    d.imp = nullptr;
    if (d.indexes) t->indexes = d.indexes;
    throw;
  }
  return d.rows;
}

int64_t run_import(ImportStmt* s, bool* direct_or_stream) {
  if (s->kind != IMPORT_TABLE && s->kind != LOAD_TABLE) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Only the forms that read the client's stream need the setting: an
  // IMPORT from a query reads the database alone.
  if ((s->kind == LOAD_TABLE || !s->query) && !g_enable_stream_import)
    qv_raise(ERR_ERROR, err::SETTING_OFF, "enable_stream_import");
  // The lines are commands of the statement's transaction, which none of
  // them commits alone.
  DdlTrans saved = ddl_begin();
  int64_t n = 0;
  QVEx stopped{};
  int32_t direct = 0;
  LoadReport load;
  try {
    n = s->kind == LOAD_TABLE ? load_table_from_stream(s, &stopped, &direct, &load)
        : s->query            ? import_table_from_select(s, &direct)
                              : import_table_from_stream(s, &stopped, &direct);
  } catch (const QVEx& ex) {
    ddl_fail(saved, ex);
  } catch (...) {
    ddl_abort(saved);
    throw;
  }
  try {
    ddl_end(saved);
  } catch (const QVEx&) {
    // The commit failed and the rollback dropped the direct road's stores:
    // the cached descriptor that names them goes too.
    if (direct)
      if (Table* t = open_cached_table(curr_thd()->db_id, direct, LOCK_NONE)) close_table(t, 0);
    throw;
  }
  // A stream cut short by the session's interruption: its lines are in, the
  // statement still reports the interruption.
  if (stopped.level && stopped.level != ERR_NETER) qv_raise(stopped.level, stopped.err_no);
  if (direct_or_stream) *direct_or_stream = !s->query || direct;
  // LOAD drops the lines it cannot take without a word each: a load that
  // took none of the lines it read says why, with the first one.
  if (s->kind == LOAD_TABLE && n == 0 && load.lines > 0 && load.drop.line > 0)
    qv_notice(err::LOAD_NONE, static_cast<int>(std::min<int64_t>(load.lines, INT32_MAX)),
              static_cast<int>(std::min<int64_t>(load.drop.line, INT32_MAX)), load.drop.why.c_str());
  return n;
}

void exec_import(Node* node) {
  bool counted = false;
  int64_t n = run_import(reinterpret_cast<ImportStmt*>(node), &counted);
  Thd* thd = curr_thd();
  if (counted && thd->dbc && g_result_writers.affected)
    g_result_writers.affected(thd->dbc, n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
}

int64_t import_table_stream(DBC* conn, const char* table, int32_t mode, char separator, bool reindex) {
  QV_ASSERT(conn && conn->read);
  struct Client {
    DBC* saved = t_routine_client;
    ~Client() { t_routine_client = saved; }
  } scope;
  t_routine_client = conn;
  ImportStmt s{};
  s.h.tag = T_ImportStmt;
  s.kind = IMPORT_TABLE;
  s.name = const_cast<char*>(table);
  char sep[2] = {separator, '\0'};
  s.field_terminator = separator ? sep : nullptr;
  s.append_mode = mode == 2 ? 2 : 1;
  s.reindex = reindex ? 1 : 0;
  return run_import(&s, nullptr);
}
