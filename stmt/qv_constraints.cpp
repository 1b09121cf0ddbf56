// Constraint checks of the row layer: unique keys, CHECK conditions and
// foreign keys, checked before a row is stored, after the command (delayed
// unique keys) or at commit (deferred keys). CHECK texts are compiled once,
// when the catalog opens the table, into predicates over the row under test.
#include "stmt/qv_constraints.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_index_keys.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "query/eval_node.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_expr.h"
#include "query/qv_plan_expr.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/iot_table.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

// What a deferred or delayed check needs: the constraint, its table and the
// row as stored.
struct ConsItem {
  Constraint* cons;
  Table* table;
  ROWID rid;
};

const QVVar* cell(const Record* row, int col) {
  return row && col >= 0 && col < row->count ? var_deref(&row->cells[col]) : nullptr;
}

// Whether the update assigns column col a value other than the old one.
bool col_changed(Table* table, const Record* new_row, const Record* old_row, int col) {
  const QVVar* n = cell(new_row, col);
  if (!n || !(new_row->cells[col].cap & CAP_MODIFIED) || !var_present(n)) return false;
  if (col >= table->field_num) return false;
  CmpFn cmp = table->fields[col].type ? table->fields[col].type->compare : nullptr;
  if (!cmp) return false;
  const QVVar* o = cell(old_row, col);
  if (!o || !var_present(o)) return true;
  return cmp(var_bytes(o), static_cast<int>(var_len(o)), var_bytes(n), static_cast<int>(var_len(n))) != 0;
}

bool key_changed(Table* table, const Record* new_row, const Record* old_row, const int32_t* cols, int n) {
  for (int i = 0; i < n; i++)
    if (col_changed(table, new_row, old_row, cols[i])) return true;
  return false;
}

// The thread's current-row slots a check sets: the row under test is read
// through the NEW-row field with no serialised row current. Restored on
// every road, so a check may run inside a trigger or another check.
class TestRowScope {
 public:
  explicit TestRowScope(Record* row)
      : thd_(curr_thd()), srow_(thd_->cur_srow), rec_(thd_->cur_rec), new_(thd_->new_rec) {
    thd_->cur_srow = nullptr;
    thd_->cur_rec = nullptr;
    thd_->new_rec = row;
  }
  ~TestRowScope() {
    thd_->cur_srow = srow_;
    thd_->cur_rec = rec_;
    thd_->new_rec = new_;
  }
  TestRowScope(const TestRowScope&) = delete;
  TestRowScope& operator=(const TestRowScope&) = delete;

 private:
  Thd* thd_;
  SRow* srow_;
  Record* rec_;
  Record* new_;
};

// Whether the predicate is TRUE for the row (FALSE and NULL are not).
bool holds_for(Eval* pred, Record* row) {
  TestRowScope scope(row);
  QVVar r{};
  compute_expr(pred, &r, nullptr);
  const QVVar* v = var_deref(&r);
  bool yes = var_present(v) && var_len(v) >= 1 && *static_cast<const int8_t*>(var_bytes(v)) == EV_TRUE;
  var_release(&r);
  return yes;
}

bool check_val(CheckCons* c, Record* new_row, ConsOp op) {
  if (op == CONS_UPDATE) {
    bool read = false;
    for (int i = 0; i < c->key_num && !read; i++) {
      int col = c->cols[i];
      read = new_row && col >= 0 && col < new_row->count && (new_row->cells[col].cap & CAP_MODIFIED);
    }
    if (!read) return true;
  }
  if (!holds_for(c->check_eval, new_row)) qv_raise(ERR_ERROR, err::CHECK_VIOLATED);
  return true;
}

void raise_unique() { qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX); }
void raise_fkey() { qv_raise(ERR_ERROR, err::FK); }

// Number of live rows holding the row's key of u (the row itself counted
// when it is stored).
int unique_count(UKeyCons* u, const Record* row) {
  if (u->tab_kind != TAB_HEAP) return 0;
  return btidx_check_unique(u->index, row, u->cols, u->cols, u->key_num);
}

// Whether storing a new row checks u's key itself: a valid unique B-tree
// index over exactly the key's columns takes the row's entry and looks for
// another holder of the key unless the entry went in as the only one of
// its key (index_upkeep_after_insert, check_inserted in btree_index.cpp).
bool store_checks_key(const UKeyCons* u) {
  const Index* x = u->index;
  if (u->tab_kind != TAB_HEAP || !x || !x->valid || x->index_type != 0 || !(x->is_unique || x->is_primary) ||
      x->field_num != u->key_num)
    return false;
  for (int i = 0; i < u->key_num; i++)
    if (x->keys[i].func_expr || x->keys[i].field_no != u->cols[i]) return false;
  return true;
}

// Whether the key of u is computed by functions of its index: the store
// computes it and checks it for every row it stores (insert, update,
// import); u->cols are then the columns the key reads.
bool computed_ukey(const UKeyCons* u) { return has_func_keys(u->index); }

// Whether the update assigns any of the n columns, whatever the value: a
// computed key may change with a column set to NULL.
bool cols_assigned(const Record* new_row, const int32_t* cols, int n) {
  for (int i = 0; i < n; i++) {
    int c = cols[i];
    if (new_row && c >= 0 && c < new_row->count && (new_row->cells[c].cap & CAP_MODIFIED)) return true;
  }
  return false;
}

bool check_ukey(UKeyCons* u, Table* table, Record* new_row, Record* old_row, ConsOp op, bool row_stored) {
  if (g_check_unique_mode != 2 || computed_ukey(u)) return true;
  // The store's own check costs no descent when the key is new; a look-up
  // here would descend to the same leaf once more.
  if (op == CONS_INSERT && row_stored && store_checks_key(u)) return true;
  if (op == CONS_UPDATE && !key_changed(table, new_row, old_row, u->cols, u->key_num)) return true;
  if (unique_count(u, new_row) != 0) raise_unique();
  return true;
}

bool full_match(const FkeyCons* f) { return f->match_type == 'A' || f->match_type == 'F'; }

// The NULL rule of the key: true when the key needs no lookup. A key partly
// NULL under a full match is refused.
bool fkey_exempt(const FkeyCons* f, const Record* row) {
  int nulls = 0;
  for (int i = 0; i < f->key_num; i++) {
    const QVVar* v = cell(row, f->cols[i]);
    if (!v || !var_present(v)) nulls++;
  }
  if (nulls == 0) return false;
  if (!full_match(f)) return true;
  if (nulls != f->key_num) raise_fkey();
  return false;
}

// A row of a table referencing itself whose key equals its own referenced
// key.
bool refers_to_itself(const FkeyCons* f, Table* table, const Record* row) {
  if (f->ref_table_id != table->obj_id) return false;
  for (int i = 0; i < f->key_num; i++) {
    const QVVar* a = cell(row, f->cols[i]);
    const QVVar* b = cell(row, f->ref_cols[i]);
    if (!a || !b || !var_present(a) || !var_present(b)) return false;
    int col = f->cols[i];
    CmpFn cmp = col < table->field_num && table->fields[col].type ? table->fields[col].type->compare : nullptr;
    if (!cmp) return false;
    if (cmp(var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b))) != 0)
      return false;
  }
  return true;
}

Table* open_related(int32_t db, int32_t id) { return open_table(db, id, LOCK_NONE); }

void load_ref_index(FkeyCons* f, Table* table) {
  if (f->ref_index) return;
  if (!load_check_fkey(table, f, open_related) || !f->ref_index)
    qv_raise(ERR_ERROR, err::FK_UNUSABLE, f->name ? f->name : "");
}

// The lookup of the row's key in the referenced index; false for a
// referenced table kind that has no lookup.
bool fkey_found(FkeyCons* f, const Record* row) {
  if (f->ref_tab_kind == TAB_IOT) {
    // The parent's rows are its key index: the key is looked up there.
    Key* k = iot_record_key(f->ref_index, row, f->cols, f->key_num);
    int found;
    try {
      found = iot_check_fkey(f->ref_index, k);
    } catch (...) {
      mc_free(k);
      throw;
    }
    mc_free(k);
    if (found == 0) raise_fkey();
    return true;
  }
  if (f->ref_tab_kind != TAB_HEAP) return false;
  if (btidx_check_fkey(f->ref_index, row, f->cols, f->ref_cols, f->key_num) == 0) raise_fkey();
  return true;
}

bool check_fkey(FkeyCons* f, Table* table, Record* new_row, Record* old_row, ConsOp op) {
  if (op != CONS_INSERT && op != CONS_UPDATE) return true;
  if (fkey_exempt(f, new_row)) return true;
  load_ref_index(f, table);
  if (refers_to_itself(f, table, new_row)) return true;
  if (op == CONS_UPDATE && !key_changed(table, new_row, old_row, f->cols, f->key_num)) return true;
  return fkey_found(f, new_row);
}

// The stored row at rid as a record of the table's columns (curr_mem()),
// or null when no row is there any longer.
Record* stored_record(Table* table, ROWID rid) {
  if (rid.pos == -1 || (table->tab_kind != TAB_HEAP && table->tab_kind != TAB_IOT)) return nullptr;
  QVVar image{};
  load_table_ai_row(table, rid, &image);
  const QVVar* v = var_deref(&image);
  if (!var_present(v) || var_len(v) <= static_cast<uint32_t>(ROW_PREFIX)) {
    var_release(&image);
    return nullptr;
  }
  const auto* bytes = static_cast<const uint8_t*>(var_bytes(v));
  auto* srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(bytes) + ROW_PREFIX);
  if (srow_head(srow) & SROW_DELETED) {  // deleted later in the transaction
    var_release(&image);
    return nullptr;
  }
  Record* r = make_record(table->field_num, false);
  int n = srow_col_num(srow);
  for (int c = 0; c < n && c < table->field_num; c++) {
    if (srow_is_null(srow, c)) continue;
    int len;
    const uint8_t* p = srow_col(srow, c, len);
    var_write(&r->cells[c], p, static_cast<uint32_t>(len));
  }
  var_release(&image);
  return r;
}

void free_record(Record* r) {
  for (int i = 0; i < r->count; i++) var_release(&r->cells[i]);
  mc_free(r);
}

}  // namespace

// ---- Referencing rows of a referenced key ----

namespace {

// The two records of one foreign key share its name and the referencing
// table.
bool same_fkey(const Constraint* c, const Constraint* key) {
  if (!key || !c->name || !key->name) return false;
  return strcmp(c->name, key->name) == 0;
}

const TType* col_type(const Table* t, int col) {
  return col >= 0 && col < t->field_num ? t->fields[col].type : nullptr;
}
TypeID col_type_id(const Table* t, int col) {
  const TType* ty = col_type(t, col);
  return ty ? static_cast<TypeID>(ty->type_id) : TYPE_NULL;
}

// The OLD row's referenced column i as a value of the referencing column's
// type.
Eval* old_key_value(MemCtx* m, Table* referenced, FkeyCons* r, int i) {
  Table* fk = r->fk_table;
  TypeID from = col_type_id(referenced, r->cols[i]);
  TypeID to = col_type_id(fk, r->fk_cols[i]);
  Eval* v = make_old_data(m, r->cols[i], from, referenced->charset_id, referenced->charset_id);
  if (from != to) v = make_cast_node(m, v, from, to, fk->fields[r->fk_cols[i]].SCALE);
  return v;
}

Eval* make_fkscan_filter(Table* referenced, FkeyCons* r, Eval** fields) {
  MemCtx* m = referenced->mem;
  Table* fk = r->fk_table;
  Eval* filter = nullptr;
  for (int i = 0; i < r->key_num; i++) {
    int col = r->fk_cols[i];
    TType* type = const_cast<TType*>(col_type(fk, col));
    Operator* eq = type ? get_operator("=", type, type) : nullptr;
    if (!eq) qv_raise(ERR_ERROR, err::CONSTRAINT);
    Eval* cond = make_oper_node(m, eq, fields[col], old_key_value(m, referenced, r, i), nullptr);
    filter = filter ? make_bool_and(m, filter, cond) : cond;
  }
  return filter;
}

// The position of fk column col in the key, or -1.
int key_pos(const FkeyCons* r, int col) {
  for (int i = 0; i < r->key_num; i++)
    if (r->fk_cols[i] == col) return i;
  return -1;
}

// The valid B-tree index of the referencing table whose leading columns are
// foreign-key columns, the longest such prefix winning; *n its length.
Index* serving_index(const FkeyCons* r, int* n) {
  Index* best = nullptr;
  *n = 0;
  for (List* l = r->fk_table->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!x->valid || x->index_type != 0) continue;
    int k = 0;
    while (k < x->field_num && !x->keys[k].func_expr && key_pos(r, x->keys[k].field_no) >= 0) k++;
    if (k > *n) {
      best = x;
      *n = k;
    }
  }
  return best;
}

// The workspace counter of the thread, put back on every road.
class WsCounterScope {
 public:
  WsCounterScope() : thd_(curr_thd()), saved_(thd_->ws_counter) { thd_->ws_counter = 0; }
  ~WsCounterScope() { thd_->ws_counter = saved_; }
  int32_t now() const { return thd_->ws_counter; }
  WsCounterScope(const WsCounterScope&) = delete;
  WsCounterScope& operator=(const WsCounterScope&) = delete;

 private:
  Thd* thd_;
  int32_t saved_;
};

// One referencing row found: its address and its columns, copied.
struct RefRow {
  ROWID rid;
  Record* image;
};

void free_record(Record* r);

// Takes the referencing table's catalog-object lock for the transaction;
// 900 with its name when the wait runs out.
void lock_referencing(Table* fk, LockT mode) {
  int wait = g_def_lock_timeout > 0 ? g_def_lock_timeout * 1000 : -1;
  uint64_t id = obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(fk->db_id), static_cast<uint32_t>(fk->obj_id));
  if (glock(id, mode, wait) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, fk->name);
}

// The rows of the referencing table holding old_row's key (at most `limit`,
// 0 for all), read to the end before any of them is changed, so that a
// rewritten row is never met again. The thread's OLD row is old_row
// meanwhile.
std::vector<RefRow> find_refs(FkeyCons* r, Record* old_row, LockT mode, size_t limit) {
  std::vector<RefRow> rows;
  // A referencing table closed since (a DDL rebuilt it) is opened again,
  // which attaches its new descriptor and scan to r.
  if (!r->fk_table) open_related(curr_thd()->db_id, r->fk_table_id);
  Table* fk = r->fk_table;
  if (!r->fk_scan || !fk) return rows;
  lock_referencing(fk, mode);
  Scan* s = r->fk_scan;
  auto* ws = static_cast<char*>(mc_alloc0(curr_mem(), static_cast<uint64_t>(r->fk_ws_size) + 8));
  Thd* thd = curr_thd();
  Record* saved_old = thd->old_rec;
  thd->old_rec = old_row;
  try {
    s->init(ws);
    if (s->begin(ws)) {
      while ((limit == 0 || rows.size() < limit) && s->next(ws)) {
        QVVar* out = s->region(ws)->out_row;
        RefRow found{};
        const QVVar* id = var_deref(&out[0]);
        if (!var_present(id) || var_len(id) < sizeof(ROWID)) continue;
        memcpy(&found.rid, var_bytes(id), sizeof(ROWID));
        found.image = make_record(fk->field_num, false);
        for (int c = 0; c < fk->field_num; c++) {
          const QVVar* v = var_deref(&out[c + 1]);
          if (var_present(v)) var_write(&found.image->cells[c], var_bytes(v), var_len(v));
        }
        rows.push_back(found);
      }
    }
    s->stop(ws);
    s->clean(ws);
  } catch (...) {
    thd->old_rec = saved_old;
    try {
      s->stop(ws);
      s->clean(ws);
    } catch (...) {
    }
    for (RefRow& f : rows) free_record(f.image);
    mc_free(ws);
    throw;
  }
  thd->old_rec = saved_old;
  mc_free(ws);
  return rows;
}

// Releases the found rows, also when an action raised.
class RefRowsScope {
 public:
  explicit RefRowsScope(std::vector<RefRow>& rows) : rows_(rows) {}
  ~RefRowsScope() {
    for (RefRow& f : rows_) free_record(f.image);
  }
  RefRowsScope(const RefRowsScope&) = delete;
  RefRowsScope& operator=(const RefRowsScope&) = delete;

 private:
  std::vector<RefRow>& rows_;
};

bool check_fk_ref(FkeyCons* r, Record* old_row) {
  std::vector<RefRow> rows = find_refs(r, old_row, LOCK_IS, 1);
  RefRowsScope keep(rows);
  return !rows.empty();
}

// A found row as it stands now: an action earlier in the same walk (a
// cascade through another path) may have changed or deleted it. Null when
// it is gone; else the record replaces the found image.
bool refresh(Table* fk, RefRow& f) {
  Record* now = stored_record(fk, f.rid);
  if (!now) return false;
  free_record(f.image);
  f.image = now;
  return true;
}

void del_fk_refs(FkeyCons* r, Record* old_row) {
  std::vector<RefRow> rows = find_refs(r, old_row, LOCK_IX, 0);
  RefRowsScope keep(rows);
  for (RefRow& f : rows)
    if (refresh(r->fk_table, f)) delete_table_row(r->fk_table, f.rid, f.image, 0);
}

// What the key columns of a referencing row become.
enum class NewKey { NULLS, DEFAULTS, COPIED };

void set_fk_refs(Table* referenced, FkeyCons* r, Record* old_row, Record* new_row, NewKey how) {
  std::vector<RefRow> rows = find_refs(r, old_row, LOCK_IX, 0);
  RefRowsScope keep(rows);
  Table* fk = r->fk_table;
  for (RefRow& f : rows) {
    if (!refresh(fk, f)) continue;
    Record* now = make_record(fk->field_num, false);
    try {
      for (int i = 0; i < r->key_num; i++) {
        int col = r->fk_cols[i];
        QVVar* cell = &now->cells[col];
        if (how == NewKey::DEFAULTS) {
          get_default_val(fk, now, col);
        } else if (how == NewKey::COPIED) {
          // A key column the update leaves alone keeps its old value.
          int ref = r->cols[i];
          bool assigned = new_row && ref < new_row->count && (new_row->cells[ref].cap & CAP_MODIFIED);
          QVVar* src = assigned ? &new_row->cells[ref] : &old_row->cells[ref];
          src = var_deref(src);
          QVVar copy{};
          if (var_present(src)) var_write(&copy, var_bytes(src), var_len(src));
          TypeID to = col_type_id(fk, col);
          TypeID src_type = col_type_id(referenced, ref);
          if (src_type == to || !var_present(&copy)) {
            var_move(cell, &copy);
          } else if (!convert_data(&copy, src_type, cell, to, fk->fields[col].SCALE)) {
            var_release(&copy);
            qv_raise(ERR_ERROR, err::CONSTRAINT);
          }
          var_release(&copy);
        }
        cell->cap |= CAP_MODIFIED;
      }
      update_ref_row(fk, f.rid, f.image, now, how == NewKey::COPIED ? r : nullptr, 0);
    } catch (...) {
      free_record(now);
      throw;
    }
    free_record(now);
  }
}

bool on_fk_chged(FkeyCons* r, Table* table, Record* new_row, Record* old_row, ConsOp op) {
  if (op == CONS_DELETE) {
    switch (r->delete_action) {
      case 'c': del_fk_refs(r, old_row); break;
      case 'd': set_fk_refs(table, r, old_row, nullptr, NewKey::DEFAULTS); break;
      case 'u': set_fk_refs(table, r, old_row, nullptr, NewKey::NULLS); break;
      case 'n':
      case 'r':
        if (check_fk_ref(r, old_row)) qv_raise(ERR_ERROR, err::KEY_REFERENCED);
        break;
      default: break;
    }
    return true;
  }
  if (op != CONS_UPDATE || !key_changed(table, new_row, old_row, r->cols, r->key_num)) return true;
  switch (r->update_action) {
    case 'c':
    case 'r': set_fk_refs(table, r, old_row, new_row, NewKey::COPIED); break;
    case 'd': set_fk_refs(table, r, old_row, new_row, NewKey::DEFAULTS); break;
    case 'u': set_fk_refs(table, r, old_row, new_row, NewKey::NULLS); break;
    case 'n':
      if (check_fk_ref(r, old_row)) qv_raise(ERR_ERROR, err::KEY_REFERENCED);
      break;
    default: break;
  }
  return true;
}

}  // namespace

namespace {

void delay_chk_cons(void* data, bool) {
  auto* item = static_cast<ConsItem*>(data);
  Record* row = stored_record(item->table, item->rid);
  if (!row) return;
  try {
    if (item->cons->kind == CONS_UKEY) {
      if (unique_count(static_cast<UKeyCons*>(item->cons), row) > 1) raise_unique();
    } else if (item->cons->kind == CONS_FKEY) {
      auto* f = static_cast<FkeyCons*>(item->cons);
      if (!fkey_exempt(f, row)) {
        load_ref_index(f, item->table);
        if (!refers_to_itself(f, item->table, row)) fkey_found(f, row);
      }
    }
  } catch (...) {
    free_record(row);
    throw;
  }
  free_record(row);
}

// Registers the check of constraint c on the row at rid: at commit when
// deferred, else when the command succeeds.
void register_item(Constraint* c, Table* table, ROWID rid, bool at_commit) {
  if (rid.pos == -1) return;
  TransCtl* ctl = curr_thd()->curr_trans;
  MutexGuard g(trans_op_lock_of(ctl));
  auto* item = static_cast<ConsItem*>(mc_alloc0(&ctl->mem.head, sizeof(ConsItem)));
  *item = {c, table, rid};
  if (at_commit) on_commit_check(delay_chk_cons, item);
  else on_cmd_ok(delay_chk_cons, item);
}

}  // namespace

namespace {

// The row an update makes, as the checks read it: the assigned cells of
// new_row (with their mark), the old row's cells for the others, none
// owned. A caller may pass only the cells it assigns; a CHECK or a key
// then still sees the columns the update leaves alone. Freed by the scope.
class UpdatedRow {
 public:
  UpdatedRow(Table* table, Record* new_row, Record* old_row) {
    int n = table->field_num;
    rec_ = make_record(n, false);
    for (int c = 0; c < n; c++) {
      QVVar* from = nullptr;
      if (new_row && c < new_row->count && (new_row->cells[c].cap & CAP_MODIFIED)) from = &new_row->cells[c];
      else if (old_row && c < old_row->count) from = &old_row->cells[c];
      else if (new_row && c < new_row->count) from = &new_row->cells[c];
      if (!from) continue;
      QVVar b = *from;
      b.cap &= ~CAP_OWNED;
      b.buf = nullptr;
      rec_->cells[c] = b;
    }
  }
  ~UpdatedRow() { mc_free(rec_); }
  UpdatedRow(const UpdatedRow&) = delete;
  UpdatedRow& operator=(const UpdatedRow&) = delete;
  Record* get() const { return rec_; }

 private:
  Record* rec_;
};

void run_checks(Table* table, Record* new_row, Record* old_row, ConsOp op, bool skip_unique,
                const Constraint* copied_key, bool row_stored) {
  for (List* l = table->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (!c->enabled || c->deferred) continue;
    bool ok = true;
    switch (c->kind) {
      case CONS_UKEY:
        if (!skip_unique) ok = check_ukey(static_cast<UKeyCons*>(c), table, new_row, old_row, op, row_stored);
        break;
      case CONS_FKEY:
        if (!same_fkey(c, copied_key)) ok = check_fkey(static_cast<FkeyCons*>(c), table, new_row, old_row, op);
        break;
      case CONS_REFKEY: ok = on_fk_chged(static_cast<FkeyCons*>(c), table, new_row, old_row, op); break;
      case CONS_CHECK: ok = check_val(static_cast<CheckCons*>(c), new_row, op); break;
      default: ok = false;
    }
    if (!ok) qv_raise(ERR_ERROR, err::CONSTRAINT);
  }
}

}  // namespace

void check_row_constraints(Table* table, Record* new_row, Record* old_row, ConsOp op, bool skip_unique,
                           const Constraint* copied_key, bool row_stored) {
  if (!table->constraints) return;
  if (op != CONS_UPDATE) {
    run_checks(table, new_row, old_row, op, skip_unique, copied_key, row_stored);
    return;
  }
  UpdatedRow whole(table, new_row, old_row);
  run_checks(table, whole.get(), old_row, op, skip_unique, copied_key, row_stored);
}

void register_row_checks(Table* table, ROWID rid, Record* old_row, Record* new_row, ConsOp op) {
  for (List* l = table->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (!c->enabled) continue;
    if (op == CONS_INSERT) {
      if (c->deferred) register_item(c, table, rid, true);
      continue;
    }
    if (op != CONS_UPDATE) continue;
    if (c->kind != CONS_UKEY) {
      if (c->deferred) register_item(c, table, rid, true);
    } else if (c->deferred || g_delay_check_unique) {
      auto* u = static_cast<UKeyCons*>(c);
      bool changed = computed_ukey(u) ? cols_assigned(new_row, u->cols, u->key_num)
                                      : key_changed(table, new_row, old_row, u->cols, u->key_num);
      if (changed) register_item(c, table, rid, c->deferred != 0);
    }
  }
}

void check_deleted_keys(Table* table, Record* old_row) {
  for (List* l = table->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (!c->enabled || c->kind != CONS_REFKEY) continue;
    if (!on_fk_chged(static_cast<FkeyCons*>(c), table, nullptr, old_row, CONS_DELETE))
      qv_raise(ERR_ERROR, err::CONSTRAINT);
  }
}

bool has_deleted_key_checks(const Table* table) {
  for (List* l = table->constraints; l; l = lnext(l)) {
    auto* c = static_cast<const Constraint*>(lfirst(l));
    if (c->enabled && c->kind == CONS_REFKEY) return true;
  }
  return false;
}

Constraint* make_check_ukey(const char* cons_name, Index* index) {
  QV_ASSERT(index && index->table);
  auto* u = static_cast<UKeyCons*>(mc_alloc0(cata_mem, sizeof(UKeyCons)));
  u->kind = CONS_UKEY;
  u->enabled = 1;
  u->name = cons_name ? mc_strdup(cata_mem, cons_name) : nullptr;
  u->index = index;
  u->tab_kind = index->table->tab_kind;
  // A computed key lists the columns its keys read, each once.
  std::vector<int32_t> cols;
  for (int i = 0; i < index->field_num; i++) {
    const IdxKey& k = index->keys[i];
    if (!k.func_expr) {
      cols.push_back(k.field_no);
      continue;
    }
    for (int a = 0; a < k.arg_num && a < 8; a++)
      if (std::find(cols.begin(), cols.end(), k.arg_fields[a]) == cols.end()) cols.push_back(k.arg_fields[a]);
  }
  u->key_num = static_cast<int32_t>(cols.size());
  u->cols = static_cast<int32_t*>(mc_alloc0(cata_mem, sizeof(int32_t) * (cols.size() + 1)));
  std::copy(cols.begin(), cols.end(), u->cols);
  return u;
}

namespace {

// The reference scan of an index-organised referencing table: the rows of
// the key range when its key starts with foreign-key columns, else every
// row; current images, pending writers waited for.
Scan* make_iot_ref_scan(MemCtx* m, Table* table, FkeyCons* r, Eval** targets, int n, Eval* filter) {
  Index* x = r->fk_table->iot_index;
  int prefix = 0;
  while (x && prefix < x->field_num && !x->keys[prefix].func_expr && key_pos(r, x->keys[prefix].field_no) >= 0)
    prefix++;
  IKey *lo = nullptr, *hi = nullptr;
  if (prefix > 0) {
    lo = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
    hi = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
    lo->count = hi->count = x->field_num;
    lo->vals = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * x->field_num));
    hi->vals = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * x->field_num));
    for (int k = 0; k < x->field_num; k++) {
      if (k < prefix) {
        lo->vals[k] = hi->vals[k] = old_key_value(m, table, r, key_pos(r, x->keys[k].field_no));
      } else {
        lo->vals[k] = reinterpret_cast<Eval*>(kNoLowBound);
        hi->vals[k] = reinterpret_cast<Eval*>(kNoHighBound);
      }
    }
  }
  auto* s = new_scan<IotScan>(m, r->fk_table, targets, n, lo, hi, prefix > 0 ? 1 : 0, filter,
                              static_cast<Eval*>(nullptr), false, static_cast<uint16_t>(0), static_cast<uint8_t>(0));
  s->read_current = 1;
  s->wait_writers = 1;
  return s;
}

}  // namespace

Scan* make_fkey_scan(Table* table, FkeyCons* r) {
  Table* fk = r->fk_table;
  if (!fk || (fk->tab_kind != TAB_HEAP && fk->tab_kind != TAB_IOT) || r->key_num <= 0) return nullptr;
  MemCtx* m = table->mem;
  WsCounterScope counter;
  int n = fk->field_num + 1;
  auto** targets = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * n));
  targets[0] = make_field_val(m, fk, PC_ROWID, fk->charset_id, fk->charset_id);
  for (int c = 0; c < fk->field_num; c++) targets[c + 1] = make_field_val(m, fk, c, fk->charset_id, fk->charset_id);
  Eval* filter = make_fkscan_filter(table, r, targets + 1);
  int prefix = 0;
  Index* x = fk->tab_kind == TAB_IOT ? nullptr : serving_index(r, &prefix);
  Scan* s;
  if (fk->tab_kind == TAB_IOT) {
    s = make_iot_ref_scan(m, table, r, targets, n, filter);
  } else if (x) {
    // The key prefix the index serves is both bounds of the one key set.
    auto* key = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
    key->count = prefix;
    key->vals = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * prefix));
    for (int k = 0; k < prefix; k++) key->vals[k] = old_key_value(m, table, r, key_pos(r, x->keys[k].field_no));
    auto* b = new_scan<BtIdxScan>(m, x, targets, n, key, key, 1, static_cast<Eval*>(nullptr), filter,
                                  static_cast<Eval*>(nullptr), false, true);
    b->idx_scan.wait_writers = 1;
    s = b;
  } else {
    auto* q = new_scan<SeqScan>(m, fk, targets, n, filter, static_cast<Eval*>(nullptr), false, true);
    q->store_scan.wait_writers = 1;
    s = q;
  }
  // A referencing row another transaction has inserted, changed or deleted
  // and not ended is waited for: its outcome decides.
  r->fk_ws_size = counter.now();
  return s;
}

namespace {

// The thread's current memory context and current trigger table, set for
// the analysis of a check text and put back on every road.
class CheckParseScope {
 public:
  CheckParseScope(MemCtx* mem, Table* table)
      : thd_(curr_thd()), mem_(thd_->cur_mem), trig_(thd_->trig_table), errs_(thd_->parse_errors) {
    thd_->cur_mem = mem;
    thd_->trig_table = table;
  }
  ~CheckParseScope() {
    thd_->cur_mem = mem_;
    thd_->trig_table = trig_;
  }
  // A refused text leaves no queued parse error and no recorded error.
  void forget_error() {
    thd_->parse_errors = errs_;
    thd_->err_level = 0;
    thd_->err_no = 0;
    thd_->err_code = 0;
    thd_->err_text[0] = 0;
  }
  CheckParseScope(const CheckParseScope&) = delete;
  CheckParseScope& operator=(const CheckParseScope&) = delete;

 private:
  Thd* thd_;
  MemCtx* mem_;
  Table* trig_;
  List* errs_;
};

// The analysed block a check text is read in: the table as its one
// relation, its columns by name.
Query* check_block(Table* table) {
  auto* q = new_qnode<Query>(T_Query);
  q->kind = QRY_SELECT;
  q->owner = q;
  q->limit = -1;
  q->read_only = 1;
  q->phase = PHASE_WHERE;
  auto* r = new_qnode<RTable>(T_RTable);
  r->table = table;
  r->db_id = table->db_id;
  r->schema_id = table->schema_id;
  r->obj_id = table->obj_id;
  r->name = table->name;
  r->ncols = table->field_num;
  r->cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (table->field_num + 1)));
  for (int i = 0; i < table->field_num; i++) {
    const Field& f = table->fields[i];
    auto* c = new_qnode<RColumn>(T_RColumn);
    c->type = const_cast<TType*>(f.type);
    c->typmod = f.SCALE;
    c->name = const_cast<char*>(f.name);
    c->hidden = static_cast<int8_t>(f.hidden || f.DELETED);
    r->cols[i] = c;
  }
  q->rels = lappend(nullptr, r);
  return q;
}

int8_t pick_ref_field(Eval* node, void* list, void*) {
  if (node->tag == EV_FIELD) {
    auto* cols = static_cast<std::vector<int32_t>*>(list);
    cols->push_back(static_cast<FieldVal*>(node)->column);
  }
  return -1;
}

}  // namespace

Eval* parse_check_val(MemCtx* ctx, Table* table, const char* text) {
  CheckParseScope scope(ctx, table);
  try {
    // The table name is quoted so that no name can change what the text says.
    std::vector<char> quoted(3 * strlen(table->name) + 3);
    std_name(table->name, quoted.data());
    std::string sql = std::string("SELECT 0 FROM ") + quoted.data() + " WHERE " + text + ";";
    List* stmts = parse_str(sql.c_str(), true, DIALECT_PSQL);
    if (!stmts || lnext(stmts)) return nullptr;
    auto* raw = static_cast<Node*>(lfirst(stmts));
    if (!raw || raw->tag != T_SelectStmt) return nullptr;
    auto* sel = reinterpret_cast<SelectStmt*>(raw);
    if (sel->set_op || !sel->where_clause) return nullptr;
    Query* q = check_block(table);
    Expr* e = parse_expr(q, sel->where_clause);
    if (!e || !e->type || e->type->type_id != TYPE_BOOL) return nullptr;
    // The predicate is computed for a lone row, with no workspace and no
    // query around it: a subquery there cannot run.
    if (q->sublinks || q->semi_sublinks) return nullptr;
    return plan_expr(ctx, e);
  } catch (const QVEx& ex) {
    if (ex.level > ERR_ERROR) throw;
    scope.forget_error();
    return nullptr;
  }
}

// What the nodes of an analysed key show: a call whose value does not
// follow from its arguments, or a node no key may hold.
struct KeyCalls {
  bool volatile_call = false;
  bool refused = false;
};

int8_t look_at_key_node(Expr* e, void* calls, void*) {
  auto* k = static_cast<KeyCalls*>(calls);
  switch (e->tag) {
    case T_ExprFunc: {
      auto* f = static_cast<ExprFunc*>(e);
      const auto* m = static_cast<const Method*>(f->routine);
      if (f->call_kind != 0 || !m || m->ctx_flags != MCTX_PURE) k->volatile_call = true;
      return 1;
    }
    case T_ExprConstructor:
      k->volatile_call = true;
      return 1;
    case T_ExprAggRef:
    case T_ExprWindow:
    case T_ExprSubLink:
      k->refused = true;
      return 0;
    default: return 1;
  }
}

// Key type ids the tablets compare by fit in 7 bits (idx_key_type_byte).
constexpr int32_t kMaxKeyTypeId = 128;

void plan_func_key(MemCtx* ctx, Table* table, const char* call_text, IdxKey* key) {
  Expr* e = nullptr;
  Query* q = nullptr;
  {
    CheckParseScope scope(ctx, table);
    try {
      std::vector<char> quoted(3 * strlen(table->name) + 3);
      std_name(table->name, quoted.data());
      std::string sql = std::string("SELECT ") + call_text + " FROM " + quoted.data() + ";";
      List* stmts = parse_str(sql.c_str(), true, DIALECT_PSQL);
      auto* sel = stmts && !lnext(stmts) ? static_cast<SelectStmt*>(lfirst(stmts)) : nullptr;
      if (sel && sel->h.tag == T_SelectStmt && !sel->set_op && length(sel->target_list) == 1) {
        auto* target = static_cast<TargetEl*>(lfirst(sel->target_list));
        q = check_block(table);
        if (target->expr) e = parse_expr(q, target->expr);
      }
    } catch (const QVEx& ex) {
      if (ex.level > ERR_ERROR) throw;
      // An unknown function, wrong arguments, an aggregate: no valid call.
      scope.forget_error();
      e = nullptr;
    }
  }
  // An expression key (in parentheses) may be any computation over the
  // columns; a function key is one call.
  bool expr_key = call_text[0] == '(';
  bool valid = e && e->type && !q->sublinks && !q->semi_sublinks &&
               (expr_key ? e->tag != T_ExprAttr && e->tag != T_ExprConst : e->tag == T_ExprFunc);
  if (!valid) qv_raise(ERR_ERROR, err::IDX_KEY_NOT_FUNC, call_text);
  // Stored routines may read any data: only built-in functions whose value
  // follows from their arguments alone (no clock, session or connection).
  KeyCalls calls;
  traver_expr(e, look_at_key_node, &calls, nullptr);
  if (calls.refused) qv_raise(ERR_ERROR, err::IDX_KEY_NOT_FUNC, call_text);
  if (calls.volatile_call || q->calls_routine) qv_raise(ERR_ERROR, err::IDX_FUNC_VOLATILE, call_text);
  const TType* type = e->type;
  if (!type->compare || type->type_id < 0 || type->type_id >= kMaxKeyTypeId)
    qv_raise(ERR_ERROR, err::NO_COMP_FUNC, call_text);
  key->func_expr = e;
  key->func_eval = plan_expr(ctx, e);
  key->type_id = type->type_id;
  key->cmp_func = type->compare;
}

Constraint* make_check_val(Table* table, const char* text) {
  Eval* pred = parse_check_val(table->mem, table, text ? text : "");
  if (!pred) return nullptr;
  std::vector<int32_t> cols;
  traver_check_eval(pred, pick_ref_field, &cols, nullptr);
  auto* c = static_cast<CheckCons*>(mc_alloc0(cata_mem, sizeof(CheckCons)));
  c->kind = CONS_CHECK;
  c->enabled = 1;
  c->check_eval = pred;
  c->key_num = static_cast<int32_t>(cols.size());
  c->cols = static_cast<int32_t*>(mc_alloc0(cata_mem, sizeof(int32_t) * (cols.size() + 1)));
  auto* fields = const_cast<Field*>(table->fields);
  for (size_t i = 0; i < cols.size(); i++) {
    c->cols[i] = cols[i];
    if (cols[i] >= 0 && cols[i] < table->field_num) fields[cols[i]].key_col = 1;
  }
  return c;
}

bool check_view_cond(Table*, Eval* condition, Record* row) {
  if (!holds_for(condition, row)) qv_raise(ERR_ERROR, err::VIEW_COND_VIOLATED);
  return true;
}
