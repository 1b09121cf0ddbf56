// Constraint records of open tables: reading the definition texts, choosing
// the index that serves a foreign key, loading a table's records (and the
// other half of each foreign-key pair on the related table), and the
// naming and dependency rules of the rows.
#include "catalog/cata_tab_cons.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_name_list.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_table.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/host_info.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"

namespace {

// A token buffer as long as the text.
struct TokBuf {
  explicit TokBuf(const char* text) : bytes(strlen(text) + 2, 0) {}
  char* get() { return bytes.data(); }
  std::vector<char> bytes;
};

Table* cons_table() { return sys_tables[kSysConstraints]; }

char* to_mem(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

bool first_row(CScanRef& s) { return s->begin() && s->next(); }

void free_block(void* p) {
  if (p) mc_free(p);
}

int32_t* copy_cols(MemCtx* ctx, const int32_t* cols, int32_t n) {
  auto* out = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * (static_cast<size_t>(n) + 1)));
  memcpy(out, cols, sizeof(int32_t) * static_cast<size_t>(n));
  return out;
}

// Appends a filled record to a table's list. The record and its cell are
// complete before the release fence, and the cell is linked by one store, so
// a reader walking the list of another open table sees either the old end
// or the whole record.
void add_cons(MemCtx* cell_ctx, Table* owner, Constraint* c) {
  List* cell = mc_lappend(cell_ctx, nullptr, c);
  std::atomic_thread_fence(std::memory_order_release);
  owner->constraints = lconc(owner->constraints, cell);
}

// The key_col flag says UPDATE plans must fetch the old value; it is part of
// the descriptor the catalog fills, so writing it here is the loader's.
void mark_key_cols(Table* t, const int32_t* cols, int32_t n) {
  auto* fields = const_cast<Field*>(t->fields);
  for (int32_t i = 0; i < n; i++)
    if (cols[i] >= 0 && cols[i] < t->field_num) fields[cols[i]].key_col = 1;
}

FkeyCons* find_fkey(Table* t, const char* name) {
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_FKEY && cata_name_eq(c->name, name)) return static_cast<FkeyCons*>(c);
  }
  return nullptr;
}

// Two referencing tables may each name a foreign key alike: the referencing
// table tells their records apart.
FkeyCons* find_refkey(Table* t, const char* name, int32_t fk_table_id) {
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind != CONS_REFKEY) continue;
    auto* r = static_cast<FkeyCons*>(c);
    if (r->fk_table_id == fk_table_id && cata_name_eq(c->name, name)) return r;
  }
  return nullptr;
}

// The first primary or unique index whose key text is key_text.
Index* find_puk_index(Table* t, const char* key_text) {
  if (!key_text) return nullptr;
  // An index-organised table's key index is kept apart from t->indexes.
  if (t->iot_index && (t->iot_index->is_primary || t->iot_index->is_unique)) {
    char* text = index_key2str(t->iot_index);
    bool same = cata_name_eq(text, key_text);
    mc_free(text);
    if (same) return t->iot_index;
  }
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!x->is_primary && !x->is_unique) continue;
    char* text = index_key2str(x);
    bool same = cata_name_eq(text, key_text);
    mc_free(text);
    if (same) return x;
  }
  return nullptr;
}

// One SYS_CONSTRAINTS row as the loaders read it; texts in curr_mem(),
// released with the row.
struct ConsRow {
  char* define = nullptr;
  char* name = nullptr;
  char type = 0;
  int32_t table_id = 0;
  int32_t ref_table_id = 0;
  char delete_action = 'n';
  char update_action = 'n';
  char match_type = 0;
  bool enable = false;
  bool valid = false;
  bool deferrable = false;
  bool initdeferred = false;

  explicit ConsRow(CScan* s) {
    define = get_field_str(s, "DEFINE");
    name = get_field_str(s, "CONS_NAME");
    type = get_field_char(s, "CONS_TYPE");
    table_id = get_field_i4(s, "TABLE_ID");
    ref_table_id = get_field_i4(s, "REF_TABLE_ID");
    delete_action = action_of(s, "DELETE_ACTION");
    update_action = action_of(s, "UPDATE_ACTION");
    match_type = get_field_char(s, "MATCH_TYPE");
    enable = get_field_bool(s, "ENABLE") == 1;
    valid = get_field_bool(s, "VALID") == 1;
    deferrable = get_field_bool(s, "DEFERRABLE") == 1;
    initdeferred = get_field_bool(s, "INITDEFERRED") == 1;
  }
  ~ConsRow() {
    free_block(define);
    free_block(name);
  }
  ConsRow(const ConsRow&) = delete;
  ConsRow& operator=(const ConsRow&) = delete;

  static char action_of(CScan* s, const char* column) {
    char c = get_field_char(s, column);
    return c ? c : 'n';
  }
};

FkeyCons* new_fkey_rec(MemCtx* ctx, int32_t kind, const char* name, bool enable) {
  auto* r = static_cast<FkeyCons*>(mc_alloc0(ctx, sizeof(FkeyCons)));
  r->kind = kind;
  r->enabled = enable ? 1 : 0;
  r->name = mc_strdup(ctx, name);
  return r;
}

// The referenced-key record kept by `ref` for foreign key `row` of table
// fk_table; the arrays are taken as they are.
FkeyCons* new_refkey(Table* ref, const ConsRow& row, Table* fk_table, int32_t n, int32_t* cols, int32_t* fk_cols) {
  FkeyCons* r = new_fkey_rec(ref->mem, CONS_REFKEY, row.name, row.enable);
  r->fk_table_id = row.table_id;
  r->key_num = n;
  r->cols = cols;
  r->fk_table = fk_table;
  r->fk_cols = fk_cols;
  r->delete_action = row.delete_action;
  r->update_action = row.update_action;
  return r;
}

// The foreign-key record kept by fk_table; the arrays are taken as they are.
FkeyCons* new_fkey(Table* fk_table, const ConsRow& row, Table* ref, Index* x, int32_t n, int32_t* cols,
                   int32_t* ref_cols) {
  FkeyCons* r = new_fkey_rec(fk_table->mem, CONS_FKEY, row.name, row.enable);
  r->deferred = fk_table->tab_kind == 0 && row.deferrable && row.initdeferred ? 1 : 0;
  r->ref_table_id = row.ref_table_id;
  r->ref_tab_kind = ref->tab_kind;
  r->key_num = n;
  r->cols = cols;
  r->ref_index = x;
  r->ref_cols = ref_cols;
  r->match_type = row.match_type;
  return r;
}

void load_check(Table* t, int32_t id, const ConsRow& row) {
  // Without a row layer that compiles checks nothing can be said of the text.
  if (!g_row_layer.make_check_val) return;
  Constraint* c = g_row_layer.make_check_val(t, row.define ? row.define : "");
  if (c) {
    c->enabled = row.enable ? 1 : 0;
    c->name = mc_strdup(cata_mem, row.name);
    add_cons(t->mem, t, c);
    return;
  }
  set_cons_valid(t->db_id, id, row.name, false);
  qv_notice(err::CHECK_EXPR_ERR, row.define ? row.define : "");
}

void load_ukey(Table* t, const ConsRow& row) {
  Index* x = find_puk_index(t, row.define);
  if (!x) return;
  Constraint* c = g_row_layer.make_check_ukey(row.name, x);
  if (!c) return;
  c->enabled = row.enable ? 1 : 0;
  add_cons(cata_mem, t, c);
}

// A foreign key of t itself: both records when an index serves it.
void load_own_fkey(Table* t, const ConsRow& row, TableByIdFn open) {
  if (find_fkey(t, row.name)) return;
  Table* ref = open(t->db_id, row.ref_table_id);
  if (!ref) return;
  // Opening ref may have loaded this key from its side.
  if (find_fkey(t, row.name)) return;
  int32_t *cols, *ref_cols;
  int32_t n = parse_fk_fields(t->mem, t, ref, row.define, &cols, &ref_cols);
  if (n == 0) return;
  Index* x = pick_fk_index(ref, cols, ref_cols, n);
  if (!x) {
    mc_free(cols);
    mc_free(ref_cols);
    return;
  }
  add_cons(t->mem, t, new_fkey(t, row, ref, x, n, cols, ref_cols));
  mark_key_cols(t, cols, n);
  if (FkeyCons* r = find_refkey(ref, row.name, row.table_id)) {
    // A record this table's earlier descriptor left (detach_fkey_neighbours)
    // points at this one now; its scan is made again in pass 3.
    if (!r->fk_table) {
      r->key_num = n;
      r->cols = copy_cols(ref->mem, ref_cols, n);
      r->fk_cols = copy_cols(ref->mem, cols, n);
      std::atomic_thread_fence(std::memory_order_release);
      r->fk_table = t;
    }
    return;
  }
  add_cons(ref->mem, ref,
           new_refkey(ref, row, t, n, copy_cols(ref->mem, ref_cols, n), copy_cols(ref->mem, cols, n)));
}

// A foreign key of another table referencing t: the referenced-key record
// even when no index serves the key, the other half only when one does.
void load_referencing_fkey(Table* t, const ConsRow& row, TableByIdFn open) {
  if (find_refkey(t, row.name, row.table_id)) return;
  Table* fk_table = open(t->db_id, row.table_id);
  if (!fk_table) return;
  if (find_refkey(t, row.name, row.table_id)) return;
  int32_t *fk_cols, *cols;
  int32_t n = parse_fk_fields(t->mem, fk_table, t, row.define, &fk_cols, &cols);
  if (n == 0) return;
  mark_key_cols(fk_table, fk_cols, n);
  add_cons(t->mem, t, new_refkey(t, row, fk_table, n, cols, fk_cols));
  if (find_fkey(fk_table, row.name)) return;
  // Reorders the arrays the referenced-key record shares.
  Index* x = pick_fk_index(t, fk_cols, cols, n);
  if (!x) return;
  add_cons(fk_table->mem, fk_table,
           new_fkey(fk_table, row, t, x, n, copy_cols(fk_table->mem, fk_cols, n), copy_cols(fk_table->mem, cols, n)));
}

void give_scan(Table* keeper, FkeyCons* r) {
  if (!r->fk_scan) r->fk_scan = g_row_layer.make_fkey_scan(keeper, r);
}

// One element of a stored list as the renames read it: a bracket, a quoted
// name with whatever follows it up to the next separator (" DESC" of a
// descending key), or an unquoted element (a function key) kept as written.
struct Elem {
  enum Kind { END, OPEN, CLOSE, NAME, RAW } kind = END;
  std::string name;    // NAME: unquoted
  std::string suffix;  // NAME: text after the closing quote
  std::string raw;     // RAW: the text itself
};

// Reads the element at *pos; on END *pos is past the separator, so the text
// from there is what remains.
Elem read_elem(const char* text, int32_t* pos) {
  Elem e;
  int32_t p = *pos;
  if (text[p] == '(' || text[p] == ')') {
    e.kind = text[p] == '(' ? Elem::OPEN : Elem::CLOSE;
    *pos = p + 1;
    return e;
  }
  if (text[p] == ',') p++;
  if (text[p] == '"') {
    p = read_quoted(text, p, e.name);
    while (text[p] && text[p] != ',' && text[p] != ')') e.suffix.push_back(text[p++]);
    e.kind = e.name.empty() && e.suffix.empty() ? Elem::END : Elem::NAME;
  } else {
    int depth = 0;
    bool in_quote = false;
    for (; text[p]; p++) {
      char c = text[p];
      if (c == '"' || c == '\'') in_quote = !in_quote;
      if (!in_quote) {
        if (c == ',' && depth == 0) break;
        if (c == ')' && depth == 0) break;
        if (c == '(') depth++;
        if (c == ')') depth--;
      }
      e.raw.push_back(c);
    }
    e.kind = e.raw.empty() ? Elem::END : Elem::RAW;
  }
  if (e.kind == Elem::END) {
    *pos = *pos + (text[*pos] == ',' ? 1 : 0);
    return e;
  }
  *pos = p;
  return e;
}

void write_elem(std::string& out, const Elem& e, const char* old_name, const char* new_name) {
  if (e.kind == Elem::RAW) {
    out += e.raw;
  } else {
    bool hit = old_name && cata_name_eq(e.name.c_str(), old_name);
    append_quoted_name(out, hit ? new_name : e.name.c_str());
    out += e.suffix;
  }
  out.push_back(',');
}

// Writes the names of one list from *pos on, renamed, up to its ")" or the
// end, and then the rest of the text as it is.
void rename_list(std::string& out, const char* text, int32_t pos, bool copy_open, const char* old_name,
                 const char* new_name) {
  for (;;) {
    Elem e = read_elem(text, &pos);
    switch (e.kind) {
      case Elem::OPEN:
        if (copy_open) out.push_back('(');
        break;
      case Elem::NAME:
      case Elem::RAW: write_elem(out, e, old_name, new_name); break;
      case Elem::CLOSE:
        if (!out.empty() && out.back() == ',') out.pop_back();
        out.push_back(')');
        out += text + pos;
        return;
      case Elem::END:
        if (text[pos])
          out += text + pos;
        else if (!out.empty() && out.back() == ',')
          out.pop_back();
        return;
    }
  }
}

}  // namespace

char* replace_pk_str(const char* text, const char* old_name, const char* new_name) {
  std::string out;
  if (text) rename_list(out, text, 0, true, old_name, new_name);
  return to_mem(out);
}

char* replace_fk_str(const char* text, const char* old_name, const char* new_name) {
  if (!text) return to_mem("");
  // Up to and including the "(" that opens the second list, as it is.
  int32_t pos = 0;
  read_elem(text, &pos);
  for (;;) {
    Elem e = read_elem(text, &pos);
    if (e.kind == Elem::OPEN) break;
    if (e.kind == Elem::END) return to_mem(text);
  }
  std::string out(text, static_cast<size_t>(pos));
  rename_list(out, text, pos, true, old_name, new_name);
  return to_mem(out);
}

int32_t parse_fk_fields(MemCtx* ctx, Table* first, Table* second, const char* text, int32_t** first_cols,
                        int32_t** second_cols) {
  *first_cols = *second_cols = nullptr;
  if (!text) return 0;
  TokBuf buf(text);
  int32_t pos = 0, n = 0;
  for (TokKind k; (k = read_token(text, &pos, buf.get())) != TOK_END && k != TOK_CLOSE;)
    if (k == TOK_NAME) n++;
  if (n == 0) return 0;
  size_t bytes = sizeof(int32_t) * (static_cast<size_t>(n) + 1);
  auto* a = static_cast<int32_t*>(mc_alloc0(ctx, bytes));
  auto* b = static_cast<int32_t*>(mc_alloc0(ctx, bytes));
  pos = 0;
  int32_t i = 0;
  TokKind k;
  while ((k = read_token(text, &pos, buf.get())) != TOK_END && k != TOK_CLOSE)
    if (k == TOK_NAME) a[i++] = get_field_no(first, buf.get());
  bool ok = true;
  if (second) {
    // A second list shorter than the first would leave its tail naming
    // column 0: the text is damaged then.
    int32_t j = 0;
    if (k == TOK_CLOSE)
      while ((k = read_token(text, &pos, buf.get())) != TOK_END && k != TOK_CLOSE)
        if (k == TOK_NAME && j < n) b[j++] = get_field_no(second, buf.get());
    ok = j == n;
  }
  for (int32_t x = 0; ok && x < n; x++) ok = a[x] >= 0 && b[x] >= 0;
  if (!ok) {
    mc_free(a);
    mc_free(b);
    return 0;
  }
  *first_cols = a;
  *second_cols = b;
  return n;
}

Index* pick_fk_index(Table* ref, int32_t* cols, int32_t* ref_cols, int32_t n) {
  if (n <= 0) return nullptr;
  Index* x = nullptr;
  std::vector<int32_t> pos_of(static_cast<size_t>(n));
  auto qualifies = [&](const Index* c) {
    if (!c || c->field_num < n) return false;
    std::vector<bool> marked(static_cast<size_t>(n), false);
    for (int32_t i = 0; i < n; i++) {
      int32_t j = 0;
      // A function key carries column 0 in field_no: it never stands for a column.
      while (j < n && (c->keys[j].func_expr || c->keys[j].field_no != ref_cols[i])) j++;
      if (j == n) return false;
      marked[j] = true;
      pos_of[i] = j;
    }
    for (int32_t j = 0; j < n; j++)
      if (!marked[j]) return false;
    return true;
  };
  if (ref->tab_kind == 0) {
    for (List* l = ref->indexes; l && !x; l = lnext(l))
      if (qualifies(static_cast<Index*>(lfirst(l)))) x = static_cast<Index*>(lfirst(l));
  } else if (ref->tab_kind == 1 && qualifies(ref->iot_index)) {
    x = ref->iot_index;
  }
  if (!x) return nullptr;
  std::vector<int32_t> a(cols, cols + n), b(ref_cols, ref_cols + n);
  for (int32_t i = 0; i < n; i++) {
    cols[pos_of[i]] = a[i];
    ref_cols[pos_of[i]] = b[i];
  }
  return x;
}

void load_constraints(Table* t, int32_t id, TableByIdFn open) {
  QV_ASSERT(t && t->mem && open);
  KeyCell key(id);
  // The table's own rows.
  {
    CScanRef s(new_cscan(t->db_id, cons_table(), "TABLE_ID", &key.v, false));
    if (s->begin())
      while (s->next()) {
        ConsRow row(s.get());
        if (!row.valid || row.table_id != t->obj_id) continue;
        switch (row.type) {
          case 'C': load_check(t, id, row); break;
          case 'P':
          case 'U': load_ukey(t, row); break;
          case 'F': load_own_fkey(t, row, open); break;
          default: break;  // NOT NULL and DEFAULT live in the column flags
        }
      }
  }
  // Foreign keys of other tables (or of t) that reference t.
  {
    CScanRef s(new_cscan(t->db_id, cons_table(), "REF_TABLE_ID", &key.v, false));
    if (s->begin())
      while (s->next()) {
        ConsRow row(s.get());
        if (row.valid) load_referencing_fkey(t, row, open);
      }
  }
  // Every referenced-key record this opening made, here or on the tables it
  // references, gets its scan.
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_REFKEY) {
      give_scan(t, static_cast<FkeyCons*>(c));
    } else if (c->kind == CONS_FKEY) {
      Table* ref = open(t->db_id, static_cast<FkeyCons*>(c)->ref_table_id);
      for (List* m = ref ? ref->constraints : nullptr; m; m = lnext(m)) {
        auto* r = static_cast<Constraint*>(lfirst(m));
        if (r->kind == CONS_REFKEY && static_cast<FkeyCons*>(r)->fk_table_id == id)
          give_scan(ref, static_cast<FkeyCons*>(r));
      }
    }
  }
}

namespace {
Table* cached_table(int32_t db, int32_t id) {
  auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id));
  return o && o->obj_type == OBJ_TABLE ? static_cast<Table*>(o) : nullptr;
}
}  // namespace

void detach_fkey_neighbours(Table* t) {
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_FKEY) {
      Table* ref = cached_table(t->db_id, static_cast<FkeyCons*>(c)->ref_table_id);
      for (List* m = ref && ref != t ? ref->constraints : nullptr; m; m = lnext(m)) {
        auto* r = static_cast<FkeyCons*>(lfirst(m));
        if (r->kind != CONS_REFKEY || r->fk_table != t) continue;
        r->fk_table = nullptr;
        r->fk_scan = nullptr;  // its memory goes with ref's descriptor
      }
    } else if (c->kind == CONS_REFKEY) {
      Table* fk = cached_table(t->db_id, static_cast<FkeyCons*>(c)->fk_table_id);
      for (List* m = fk && fk != t ? fk->constraints : nullptr; m; m = lnext(m)) {
        auto* f = static_cast<FkeyCons*>(lfirst(m));
        if (f->kind == CONS_FKEY && f->ref_index && f->ref_index->table == t) f->ref_index = nullptr;
      }
    }
  }
}

void renew_referencing_scans(Table* t) {
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind != CONS_FKEY) continue;
    Table* ref = cached_table(t->db_id, static_cast<FkeyCons*>(c)->ref_table_id);
    for (List* m = ref ? ref->constraints : nullptr; m; m = lnext(m)) {
      auto* r = static_cast<FkeyCons*>(lfirst(m));
      if (r->kind != CONS_REFKEY || r->fk_table != t) continue;
      // The old scan's memory goes with ref's descriptor.
      r->fk_scan = g_row_layer.make_fkey_scan ? g_row_layer.make_fkey_scan(ref, r) : nullptr;
    }
  }
}

void free_constraint(Constraint* c) {
  if (!c) return;
  switch (c->kind) {
    case CONS_FKEY:
      free_block(static_cast<FkeyCons*>(c)->ref_cols);
      free_block(static_cast<FkeyCons*>(c)->cols);
      break;
    case CONS_REFKEY:
      free_block(static_cast<FkeyCons*>(c)->fk_cols);
      free_block(static_cast<FkeyCons*>(c)->cols);
      break;
    case CONS_CHECK: free_block(static_cast<CheckCons*>(c)->cols); break;
    // Built in cata_mem like the others: released too, or every reload of a
    // keyed table would leave one behind.
    case CONS_UKEY: free_block(static_cast<UKeyCons*>(c)->cols); break;
    default: break;
  }
  free_block(c->name);
  mc_free(c);
}

bool load_check_fkey(Table* t, CheckFKey* rec, TableByIdFn open) {
  QV_ASSERT(t && rec && rec->kind == CONS_FKEY && open);
  KeyCell tid(t->obj_id), name(rec->name ? rec->name : "");
  int32_t ref_id;
  char delete_action, update_action;
  bool enable;
  char* define;
  {
    CScanRef s(new_cscan(t->db_id, cons_table(), "TABLE_ID", &tid.v, false));
    s->add_key("CONS_NAME", &name.v);
    if (!first_row(s)) return false;
    ref_id = get_field_i4(s.get(), "REF_TABLE_ID");
    delete_action = ConsRow::action_of(s.get(), "DELETE_ACTION");
    update_action = ConsRow::action_of(s.get(), "UPDATE_ACTION");
    define = get_field_str(s.get(), "DEFINE");
    enable = get_field_bool(s.get(), "ENABLE") == 1;
  }
  struct Release {
    char* define;
    int32_t *a = nullptr, *b = nullptr;
    ~Release() {
      free_block(define);
      free_block(a);
      free_block(b);
    }
  } tmp{define};
  Table* ref = open(t->db_id, ref_id);
  if (!ref) return false;
  int32_t n = parse_fk_fields(curr_mem(), t, ref, define, &tmp.a, &tmp.b);
  if (n == 0) return false;
  Index* x = pick_fk_index(ref, tmp.a, tmp.b, n);
  // The record's builder sized its arrays by key_num.
  if (!x || n > rec->key_num || !rec->cols || !rec->ref_cols) return false;
  rec->ref_table_id = ref_id;
  rec->ref_tab_kind = ref->tab_kind;
  rec->ref_index = x;
  memcpy(rec->cols, tmp.a, sizeof(int32_t) * static_cast<size_t>(n));
  memcpy(rec->ref_cols, tmp.b, sizeof(int32_t) * static_cast<size_t>(n));
  rec->cols[n] = rec->ref_cols[n] = 0;
  rec->key_num = n;
  FkeyCons* r = new_fkey_rec(ref->mem, CONS_REFKEY, rec->name, enable);
  r->fk_table_id = t->obj_id;
  r->key_num = n;
  r->cols = copy_cols(ref->mem, tmp.b, n);
  r->fk_table = t;
  r->fk_cols = copy_cols(ref->mem, tmp.a, n);
  r->delete_action = delete_action;
  r->update_action = update_action;
  give_scan(ref, r);
  add_cons(ref->mem, ref, r);
  return true;
}

bool check_exist_cons(int32_t db, int32_t table_id, int32_t ref_table_id, const char* name, char letter,
                      const char* define) {
  const char type[2] = {letter, 0};
  KeyCell tid(table_id), kind(type);
  {
    KeyCell n(name ? name : "");
    CScanRef s(new_cscan(db, cons_table(), "TABLE_ID", &tid.v, false));
    s->add_key("CONS_TYPE", &kind.v);
    s->add_key("CONS_NAME", &n.v);
    if (first_row(s)) qv_raise(ERR_ERROR, err::CONS_EXIST, name);
  }
  KeyCell def(define ? define : ""), rid(ref_table_id);
  CScanRef s(new_cscan(db, cons_table(), "TABLE_ID", &tid.v, false));
  s->add_key("CONS_TYPE", &kind.v);
  if (ref_table_id > 0) s->add_key("REF_TABLE_ID", &rid.v);
  s->add_key("DEFINE", &def.v);
  if (first_row(s)) {
    char* existing = get_field_str(s.get(), "CONS_NAME");
    qv_raise(ERR_ERROR, err::CONS_SAME_DEFINE, existing ? existing : "", name);
  }
  return false;
}

char* get_puk_cons_name(int32_t db, int32_t table_id, const char* key_text) {
  if (!key_text) return nullptr;
  KeyCell tid(table_id), def(key_text);
  CScanRef s(new_cscan(db, cons_table(), "TABLE_ID", &tid.v, false));
  s->add_key("DEFINE", &def.v);
  if (s->begin())
    while (s->next()) {
      char type = get_field_char(s.get(), "CONS_TYPE");
      if (type == 'P' || type == 'U') return get_field_str(s.get(), "CONS_NAME");
    }
  return nullptr;
}

void check_invalid_cons(Table* t, const char* col) {
  QV_ASSERT(t && col);
  std::string q;
  append_quoted_name(q, col);
  const std::string in_parens = "(" + q + ")";
  int32_t col_no = get_field_no(t, col);
  KeyCell tid(t->obj_id);
  CScanRef s(new_cscan(t->db_id, cons_table(), "TABLE_ID", &tid.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    char type = static_cast<char>(toupper(static_cast<unsigned char>(get_field_char(s.get(), "CONS_TYPE"))));
    char* define = get_field_str(s.get(), "DEFINE");
    const char* d = define ? define : "";
    bool drop = false, clear_not_null = false;
    switch (type) {
      case 'C': drop = strstr(d, in_parens.c_str()) != nullptr; break;
      case 'N': drop = clear_not_null = cata_name_eq(d, q.c_str()); break;
      case 'P': drop = clear_not_null = strstr(d, q.c_str()) != nullptr; break;
      case 'U': drop = strstr(d, q.c_str()) != nullptr; break;
      default: break;
    }
    free_block(define);
    if (!drop) continue;
    s->remove();
    if (clear_not_null && col_no >= 0) set_field_not_null(t->db_id, t->obj_id, col_no, false);
  }
}

char* gen_cons_name(const char* prefix) {
  static std::atomic<uint32_t> counter{1};
  uint32_t r = qv_rand_next(&rand_seed);
  auto secs = static_cast<uint32_t>(sys_time.load(std::memory_order_relaxed));
  uint32_t c = counter.fetch_add(1, std::memory_order_relaxed);
  char buf[160];
  snprintf(buf, sizeof buf, "%.100s_S%u%u%u", prefix ? prefix : "", r, secs, c);
  return mc_strdup(curr_mem(), buf);
}
