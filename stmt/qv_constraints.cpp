// Constraint checks of the row layer: unique keys and foreign keys, checked
// before a row is stored, after the command (delayed unique keys) or at
// commit (deferred keys). CHECK conditions are not compiled yet, so no check
// record is ever loaded; referenced keys find their referencing rows only
// once their scan exists (make_fkey_scan answers none), so deleting or
// changing a referenced key acts on nothing.
#include "stmt/qv_constraints.h"

#include <cstring>

#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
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

void raise_unique() { qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX); }
void raise_fkey() { qv_raise(ERR_ERROR, err::FK); }

// Number of live rows holding the row's key of u (the row itself counted
// when it is stored).
int unique_count(UKeyCons* u, const Record* row) {
  if (u->tab_kind != TAB_HEAP) return 0;
  return btidx_check_unique(u->index, row, u->cols, u->cols, u->key_num);
}

bool check_ukey(UKeyCons* u, Table* table, Record* new_row, Record* old_row, ConsOp op) {
  if (g_check_unique_mode != 2) return true;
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
  if (rid.pos == -1 || table->tab_kind != TAB_HEAP) return nullptr;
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

void check_row_constraints(Table* table, Record* new_row, Record* old_row, ConsOp op, bool skip_unique) {
  for (List* l = table->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (!c->enabled || c->deferred) continue;
    bool ok = true;
    switch (c->kind) {
      case CONS_UKEY:
        if (!skip_unique) ok = check_ukey(static_cast<UKeyCons*>(c), table, new_row, old_row, op);
        break;
      case CONS_FKEY: ok = check_fkey(static_cast<FkeyCons*>(c), table, new_row, old_row, op); break;
      case CONS_REFKEY:  // the referencing rows are out of reach without the key's scan
      case CONS_CHECK:   // no check record is built yet
        break;
      default: ok = false;
    }
    if (!ok) qv_raise(ERR_ERROR, err::CONSTRAINT);
  }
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
      if (key_changed(table, new_row, old_row, u->cols, u->key_num)) register_item(c, table, rid, c->deferred != 0);
    }
  }
}

void check_deleted_keys(Table*, Record*) {}

Constraint* make_check_ukey(const char* cons_name, Index* index) {
  QV_ASSERT(index && index->table);
  auto* u = static_cast<UKeyCons*>(mc_alloc0(cata_mem, sizeof(UKeyCons)));
  u->kind = CONS_UKEY;
  u->enabled = 1;
  u->name = cons_name ? mc_strdup(cata_mem, cons_name) : nullptr;
  u->index = index;
  u->tab_kind = index->table->tab_kind;
  u->key_num = index->field_num;
  u->cols = static_cast<int32_t*>(mc_alloc0(cata_mem, sizeof(int32_t) * (index->field_num + 1)));
  for (int i = 0; i < index->field_num; i++) u->cols[i] = index->keys[i].field_no;
  return u;
}

Scan* make_fkey_scan(Table*, FkeyCons*) { return nullptr; }
