// Snapshot refresh over database links (snapshot_refresh.h). The change
// result of a fast refresh is "#F" (the marker, "+" or "-" in its first
// byte) followed by the table's live columns in order: the type check and
// the applier both read column i of the table from result column i + 1.
#include "net/snapshot_refresh.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_db.h"
#include "catalog/cata_dblink.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "net/dblink.h"
#include "net/null_dbc.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_record.h"
#include "stmt/qv_table.h"
#include "stmt/run_tree.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "text/charset.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

constexpr int32_t kDefaultPeriod = 600;  // seconds, for a PERIOD of 0 or less
constexpr int kLockWaitMs = 60000;

// The thread's workspace counter for one operator tree built here.
class WsCount {
 public:
  WsCount() : thd_(curr_thd()), saved_(thd_->ws_counter) { thd_->ws_counter = 0; }
  ~WsCount() { thd_->ws_counter = saved_; }
  WsCount(const WsCount&) = delete;
  WsCount& operator=(const WsCount&) = delete;
  int32_t now() const { return thd_->ws_counter; }

 private:
  Thd* thd_;
  int32_t saved_;
};

std::vector<int> live_cols(const Table* t) {
  std::vector<int> c;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED) c.push_back(i);
  return c;
}

// The unique index the fast refresh finds rows by: the primary key scores
// above any other unique index, fewer key columns score higher, a tie keeps
// the earlier one. Only B-tree indexes of plain columns count. An
// index-organised table is found by the key that holds its rows.
Index* choose_index(Table* t) {
  if (t->tab_kind == TAB_IOT) return t->iot_index && t->iot_index->valid ? t->iot_index : nullptr;
  Index* best = nullptr;
  int best_score = -1;
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!x->valid || x->index_type != 0 || !(x->is_primary || x->is_unique)) continue;
    int k = x->field_num;
    if (k <= 0 || k >= 10) continue;
    bool plain = true;
    for (int i = 0; i < k; i++) plain = plain && !x->keys[i].func_expr && x->keys[i].field_no >= 0;
    if (!plain) continue;
    int score = (10 - k) * 10 + (x->is_primary ? 100 : 0);
    if (score > best_score) {
      best = x;
      best_score = score;
    }
  }
  return best;
}

// The rows of t whose key in index x equals the key of the thread's OLD
// record: ROWID, then every column.
struct Lookup {
  Scan* scan = nullptr;
  std::vector<char> ws;
};

Lookup build_lookup(Table* t, Index* x) {
  MemCtx* m = curr_mem();
  WsCount count;
  auto cs = static_cast<unsigned>(t->charset_id);
  int n = t->field_num + 1;
  auto** targets = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * static_cast<size_t>(n)));
  targets[0] = make_field_val(m, t, PC_ROWID, cs, cs);
  for (int c = 0; c < t->field_num; c++) targets[c + 1] = make_field_val(m, t, c, cs, cs);
  auto* key = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  key->count = x->field_num;
  key->vals = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * static_cast<size_t>(x->field_num)));
  Eval* filter = nullptr;
  for (int k = 0; k < x->field_num; k++) {
    int col = x->keys[k].field_no;
    const TType* type = t->fields[col].type;
    auto id = static_cast<TypeID>(type->type_id);
    key->vals[k] = make_old_data(m, col, id, cs, cs);
    Operator* eq = get_operator("=", const_cast<TType*>(type), const_cast<TType*>(type));
    if (!eq) qv_raise(ERR_ERROR, err::COL_NOT_INDEXABLE, t->fields[col].name);
    Eval* cond = make_oper_node(m, eq, make_field_val(m, t, col, cs, cs), make_old_data(m, col, id, cs, cs), nullptr);
    filter = filter ? make_bool_and(m, filter, cond) : cond;
  }
  Lookup l;
  // Both read the row's current image: the IOT scan by locking the row it
  // finds (the refresh changes it next anyway).
  if (t->tab_kind == TAB_IOT)
    l.scan = new_scan<IotScan>(m, t, targets, n, key, key, 1, filter, static_cast<Eval*>(nullptr), true,
                               static_cast<uint16_t>(0), static_cast<uint8_t>(0));
  else
    l.scan = new_scan<BtIdxScan>(m, x, targets, n, key, key, 1, static_cast<Eval*>(nullptr), filter,
                                 static_cast<Eval*>(nullptr), false, true);
  l.ws.assign(static_cast<size_t>(count.now()) + 8, 0);
  return l;
}

// Whether the result can be applied to t: rows, the marker and one column
// per live column of t, of the same types.
bool result_fits(DBLkResult* r, const Table* t, const std::vector<int>& cols, int extra) {
  if (!r || !r->success || r->kind != DL_ROWS) return false;
  if (r->col_count != static_cast<int>(cols.size()) + extra) return false;
  for (size_t i = 0; i < cols.size(); i++) {
    const Field& f = t->fields[cols[i]];
    if (f.is_lob) return false;  // values arrive whole, not as LOB handles
    if (dl_get_col_typeid(r, static_cast<int>(i) + extra) != static_cast<int32_t>(f.type->type_id)) return false;
  }
  return true;
}

bool is_key_col(const Index* x, int col) {
  for (int k = 0; k < x->field_num; k++)
    if (x->keys[k].field_no == col) return true;
  return false;
}

// A key column found equal by the lookup is left unassigned unless its bytes
// differ (a collation may find 'a' equal to 'A'): assigning it would move an
// index-organised row and rewrite the heap row's index entries for nothing.
bool same_bytes(const QVVar* a, const QVVar* b) {
  a = var_deref(a);
  b = var_deref(b);
  if (var_present(a) != var_present(b)) return false;
  if (!var_present(a)) return true;
  const void* x = var_bytes(a);
  const void* y = var_bytes(b);
  return x && y && var_len(a) == var_len(b) && memcmp(x, y, var_len(a)) == 0;
}

void drain(DBLkResult* r) {
  while (dl_next_record(r)) {
  }
}

// The table's record of a received row: live columns from the cells after
// the first `extra` ones (sharing their bytes), dropped columns NULL.
Record* record_of(const Table* t, const std::vector<int>& cols, DlRow* row, int extra) {
  Record* rec = dml::new_record(t->field_num);
  for (size_t i = 0; i < cols.size(); i++) rec->cells[cols[i]] = row->cells[i + static_cast<size_t>(extra)];
  return rec;
}

struct LinkCloser {
  RDBC* c;
  ~LinkCloser() {
    if (c) dl_close(&c->head);
  }
};

// Removes every row of t in the running transaction (a failed refresh
// rolls the emptying back with the reload).
void delete_all_rows(Table* t) {
  MemCtx* m = curr_mem();
  std::vector<ROWID> rids;
  std::vector<Record*> olds;
  {
    WsCount count;
    auto cs = static_cast<unsigned>(t->charset_id);
    int n = t->field_num + 1;
    auto** targets = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * static_cast<size_t>(n)));
    targets[0] = make_field_val(m, t, PC_ROWID, cs, cs);
    for (int c = 0; c < t->field_num; c++) targets[c + 1] = make_field_val(m, t, c, cs, cs);
    Scan* s = t->tab_kind == TAB_IOT
                  ? static_cast<Scan*>(new_scan<IotScan>(m, t, targets, n, static_cast<IKey*>(nullptr),
                                                         static_cast<IKey*>(nullptr), 0, static_cast<Eval*>(nullptr),
                                                         static_cast<Eval*>(nullptr), false,
                                                         static_cast<uint16_t>(0), static_cast<uint8_t>(0)))
                  : new_scan<SeqScan>(m, t, targets, n, static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr),
                                      false, false);
    std::vector<char> ws(static_cast<size_t>(count.now()) + 8, 0);
    run_tree_rows(s, ws.data(), [&] {
      QVVar* out = s->region(ws.data())->out_row;
      ROWID rid{};
      const QVVar* v = var_deref(&out[0]);
      if (var_present(v) && var_len(v) == sizeof(ROWID)) memcpy(&rid, var_bytes(v), sizeof rid);
      Record* old = dml::new_record(t->field_num);
      for (int c = 0; c < t->field_num; c++) dml::own_copy(&old->cells[c], &out[c + 1]);
      rids.push_back(rid);
      olds.push_back(old);
      return true;
    });
  }
  for (size_t i = 0; i < rids.size(); i++) delete_table_row(t, rids[i], olds[i], 0);
}

// The rows loaded.
int64_t complete_refresh(int32_t db, int32_t snap_id, Table* t) {
  delete_all_rows(t);
  std::vector<int> cols = live_cols(t);
  std::vector<std::pair<std::string, std::string>> sources;
  {
    KeyCell id(snap_id);
    CScanRef sc(new_cscan(0, sys_tables[kSysSnapsrcs], "SNAPSHOT_ID", &id.v, false));
    if (sc->begin())
      while (sc->next()) {
        char* link = get_field_str(sc.get(), "DBLINK_NAME");
        char* query = get_field_str(sc.get(), "QUERY_STR");
        sources.emplace_back(link ? link : "", query ? query : "");
      }
  }
  int64_t loaded = 0;
  for (auto& [link, query] : sources) {
    LinkCloser conn{open_dblink(db, link.c_str())};
    if (!conn.c) continue;
    DBLkResult* r = dl_direct_execute(conn.c, query.c_str());
    if (!result_fits(r, t, cols, 0)) {
      if (r && r->kind == DL_ROWS) drain(r);
      continue;
    }
    while (DlRow* row = dl_next_record(r)) {
      insert_table_row(t, record_of(t, cols, row, 0), 0);
      loaded++;
    }
    if (!r->success) qv_raise(ERR_ERROR, err::NET_RECV);
  }
  return loaded;
}

// The change rows applied.
int64_t fast_refresh(int32_t db, int32_t snap_id, Table* t) {
  Index* x = choose_index(t);
  if (!x) qv_raise(ERR_ERROR, err::NO_UNIQUE_INDEX);
  std::vector<int> cols = live_cols(t);
  KeyCell id(snap_id);
  CScanRef sc(new_cscan(0, sys_tables[kSysSnapsrcs], "SNAPSHOT_ID", &id.v, true));
  int64_t applied = 0;
  if (!sc->begin()) return 0;
  while (sc->next()) {
    SyncCtl ctl{static_cast<uint64_t>(get_field_i8(sc.get(), "LAST_TRANS_ID")), 0,
                static_cast<uint64_t>(get_field_i8(sc.get(), "LAST_SYNC_POS"))};
    char* link = get_field_str(sc.get(), "DBLINK_NAME");
    char* query = get_field_str(sc.get(), "QUERY_STR");
    LinkCloser conn{open_dblink(db, link ? link : "")};
    if (!conn.c || !query) continue;
    char tail[96];
    snprintf(tail, sizeof tail, " FOR SNAPSHOT OF %d AFTER  %lld START AT %lld", static_cast<int>(g_my_node_id),
             static_cast<long long>(ctl.low), static_cast<long long>(ctl.pos));
    std::string text = std::string(query) + tail;
    DBLkResult* r = dl_direct_execute(conn.c, text.c_str());
    if (!result_fits(r, t, cols, 1)) {
      if (r && r->kind == DL_ROWS) drain(r);
      continue;
    }
    int64_t skipped = 0;
    sync_table_data(r, t, x, ctl, &skipped, &applied);
    if (skipped > 0)
      reg_sys_trace("SNAPSHOT", "snapshot %d: %lld change rows without a marker passed over", snap_id,
                    static_cast<long long>(skipped));
    Table* st = sys_tables[kSysSnapsrcs];
    Record* rec = new_cata_record(st);
    set_field_i8(rec, st, "LAST_TRANS_ID", static_cast<int64_t>(ctl.low));
    set_field_i8(rec, st, "LAST_SYNC_POS", static_cast<int64_t>(ctl.pos));
    sc->update(rec);
  }
  return applied;
}

struct SnapRow {
  int32_t db, id, table_id, period, mode, owner;
  int64_t start;
};

// START_T moved on by whole periods to the first value after now.
int64_t next_start(int64_t start, int32_t period_s, int64_t now) {
  int64_t p = static_cast<int64_t>(period_s > 0 ? period_s : kDefaultPeriod) * 1000000;
  if (start > now) return start;
  return start + ((now - start) / p + 1) * p;
}

// The rows loaded or applied; -1 when the snapshot is gone.
int64_t refresh_one(const SnapRow& s) {
  uint64_t lock_id = obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(s.db), static_cast<uint32_t>(s.id));
  if (glock(lock_id, LOCK_X, kLockWaitMs) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
  struct Unlock {
    uint64_t id;
    ~Unlock() { gunlock(id, LOCK_X); }
  } unlock{lock_id};
  // Dropped since the job read the list.
  if (!snapshot_exists(s.db, s.id)) return -1;
  Table* t = open_table(s.db, s.table_id, LOCK_IX);
  if (!t) qv_raise(ERR_ERROR, err::ID_TAB_NO_EXIST, s.table_id);
  if (t->tab_kind != TAB_HEAP && t->tab_kind != TAB_IOT) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  BinMem* mem = create_bin_mem(curr_mem(), 16384, false);
  struct Drop {
    BinMem* m;
    ~Drop() {
      m->head.clear(&m->head);
      mc_free(m);
    }
  } drop{mem};
  int64_t rows = 0;
  {
    CurrMemScope scope(&mem->head);
    rows = s.mode == 1 ? fast_refresh(s.db, s.id, t) : complete_refresh(s.db, s.id, t);
  }
  KeyCell id(s.id);
  CScanRef sc(new_cscan(s.db, sys_tables[kSysSnapshots], "SNAPSHOT_ID", &id.v, true));
  if (sc->begin() && sc->next()) {
    Table* st = sys_tables[kSysSnapshots];
    Record* rec = new_cata_record(st);
    set_field_i8(rec, st, "START_T", next_start(s.start, s.period, sys_time_us.load()));
    sc->update(rec);
  }
  return rows;
}

std::vector<SnapRow> snapshot_rows(int32_t db) {
  std::vector<SnapRow> rows;
  CScanRef sc(new_cscan(db, sys_tables[kSysSnapshots], nullptr, nullptr, false));
  if (sc->begin())
    while (sc->next())
      rows.push_back({get_field_i4(sc.get(), "DB_ID"), get_field_i4(sc.get(), "SNAPSHOT_ID"),
                      get_field_i4(sc.get(), "TABLE_ID"), get_field_i4(sc.get(), "PERIOD"),
                      get_field_i4(sc.get(), "REFRESH_MODE"), get_field_i4(sc.get(), "USER_ID"),
                      get_field_i8(sc.get(), "START_T")});
  return rows;
}

// Ends a transaction a failure interrupted: a rollback alone leaves it open
// (a read-only one untouched), and the job's block would go back to the
// pool with it. A rollback that fails itself leaves the transaction cleaned.
void end_failed_trans(TransCtl* ctl) {
  try {
    abort_trans(ctl);
  } catch (const QVEx&) {
    clean_trans(ctl);
  }
}

void reset_thd_error(Thd* thd) {
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_text[0] = 0;
}

}  // namespace

RDBC* open_dblink(int32_t db, const char* name) {
  DbLinkRow row;
  if (!find_dblink(db, name, &row)) return nullptr;
  std::string pw;
  if (!open_link_password(row.password, pw)) {
    reg_sys_trace("SNAPSHOT", "database link %s: the password does not open", name);
    return nullptr;
  }
  const CharSet* cs = curr_thd()->cset;
  RDBC* c = dl_login(row.host.c_str(), row.port, row.database.c_str(), row.user.c_str(), pw.c_str(),
                     cs && cs->charset_name ? cs->charset_name : "UTF8", nullptr, nullptr, 0, true, false);
  OPENSSL_cleanse(pw.data(), pw.size());
  return c;
}

bool sync_table_data(DBLkResult* res, Table* table, Index* index, SyncCtl& ctl, int64_t* skipped,
                     int64_t* applied) {
  Thd* thd = curr_thd();
  std::vector<int> cols = live_cols(table);
  Lookup look = build_lookup(table, index);
  Record* saved_old = thd->old_rec;
  struct Restore {
    Thd* thd;
    Record* old;
    ~Restore() { thd->old_rec = old; }
  } restore{thd, saved_old};
  try {
    while (DlRow* row = dl_next_record(res)) {
      const QVVar* mark = var_deref(&row->cells[0]);
      char sign = var_present(mark) && var_len(mark) > 0 ? static_cast<const char*>(var_bytes(mark))[0] : 0;
      if (sign != '+' && sign != '-') {
        ++*skipped;
        continue;
      }
      Record* rec = record_of(table, cols, row, 1);
      thd->old_rec = rec;
      bool found = false;
      ROWID rid{};
      Record* old = nullptr;
      run_tree_rows(look.scan, look.ws.data(), [&] {
        QVVar* out = look.scan->region(look.ws.data())->out_row;
        const QVVar* v = var_deref(&out[0]);
        if (var_present(v) && var_len(v) == sizeof(ROWID)) memcpy(&rid, var_bytes(v), sizeof rid);
        old = dml::new_record(table->field_num);
        for (int c = 0; c < table->field_num; c++) dml::own_copy(&old->cells[c], &out[c + 1]);
        found = true;
        return false;
      });
      thd->old_rec = saved_old;
      if (sign == '+') {
        if (found) {
          for (int c : cols)
            if (!is_key_col(index, c) || !same_bytes(&rec->cells[c], &old->cells[c]))
              rec->cells[c].cap |= CAP_MODIFIED;
          update_table_row(table, rid, old, rec, true, 0);
        } else {
          insert_table_row(table, rec, 0);
        }
      } else if (found) {
        delete_table_row(table, rid, old, 0);
      }
      ++*applied;
    }
    if (!res->success) qv_raise(ERR_ERROR, err::NET_RECV);
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) throw;
    drain(res);
    reg_sys_trace("SNAPSHOT", "change rows of table %s not applied, errno=%d", table->name, e.err_no);
    reset_thd_error(thd);
    return false;
  }
  ctl.low = static_cast<uint64_t>(res->end_nums[0]);
  ctl.pos = static_cast<uint64_t>(res->end_nums[1]);
  return true;
}

int do_snapshot(int32_t db, bool all) {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd->curr_trans;
  std::vector<SnapRow> rows;
  begin_trans(true);
  try {
    rows = snapshot_rows(db);
    commit_trans(ctl);
  } catch (...) {
    end_failed_trans(ctl);
    throw;
  }
  int done = 0;
  int64_t now = sys_time_us.load();
  for (const SnapRow& s : rows) {
    if (!all && s.start > now) continue;
    try {
      auto began = std::chrono::steady_clock::now();
      begin_trans(false);
      int64_t changed = refresh_one(s);
      commit_trans(ctl);
      if (changed >= 0) done++;
      // Refreshes that found nothing to do are not traced: a short period
      // would fill the trace.
      if (changed > 0) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        reg_sys_trace("SNAPSHOT", "snapshot %d of database %d: %s refresh, %lld rows in %lld us", s.id, s.db,
                      s.mode == 1 ? "fast" : "complete", static_cast<long long>(changed),
                      static_cast<long long>(us.count()));
      }
    } catch (const QVEx& e) {
      reg_sys_trace("SNAPSHOT", "snapshot %d of database %d not refreshed, errno=%d", s.id, s.db, e.err_no);
      // The refresh's error is the one traced.
      end_failed_trans(ctl);
      reset_thd_error(thd);
    }
  }
  return done;
}

void refresh_snapshots_job(void*) {
  Thd* thd = curr_thd();
  std::vector<int32_t> dbs;
  std::vector<int32_t> owners;
  Session* conn = new_null_dbc();
  struct Free {
    Thd* thd;
    Session* c;
    DBC* dbc;
    ~Free() {
      bind_trans(thd->own_trans);
      thd->dbc = dbc;
      free_null_dbc(c);
    }
  } free_conn{thd, conn, thd->dbc};
  TransCtl* ctl = conn->trans;
  conn->auto_commit = 0;
  thd->dbc = conn;
  bind_trans(ctl);
  begin_trans(true);
  try {
    for (const SnapRow& s : snapshot_rows(0)) {
      bool seen = false;
      for (int32_t d : dbs) seen = seen || d == s.db;
      if (!seen) {
        dbs.push_back(s.db);
        owners.push_back(s.owner);
      }
    }
    commit_trans(ctl);
  } catch (...) {
    end_failed_trans(ctl);
    throw;
  }
  for (size_t i = 0; i < dbs.size(); i++) {
    DBInfo info{};
    if (!get_db_info(dbs[i], info) || !info.charset) continue;
    conn->db_id = dbs[i];
    conn->login_user_id = conn->curr_user_id = conn->current_schema_id = owners[i];
    conn->db_cset = info.charset;
    conn->client_cset = qv_charset_utf8_general_ci;
    thd->db_id = dbs[i];
    thd->user_id = thd->schema_id = owners[i];
    thd->cset = info.charset;
    thd->client_cset = qv_charset_utf8_general_ci;
    do_snapshot(dbs[i], false);
  }
}
