// ALTER TABLE ADD / ALTER / DROP of columns and ADD of table constraints.
// Every check runs before the first catalog row is written; a constraint is
// registered only after the table's rows were found to keep it. Changes that
// alter the stored form of the rows (dropping a column, a default for the
// existing rows, a new type or fixed length) rebuild the table: the rows are
// read through the old descriptor and inserted into new stores under the new
// definition, all in the statement's transaction: each row lands in the
// partition its keys choose (the partitioning is unchanged) and its LOB
// values are copied into the new LOB stores. A retyped column loses the
// foreign keys over it, the table's own and those referencing it.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_type.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/dml_change.h"
#include "stmt/dml_record.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_table.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_cursor.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/iot_table.h"
#include "storage/row_image.h"
#include "types/auth_check.h"
#include "types/conv_table.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

std::string sql_quoted(const char* name) {
  std::string out(3 * strlen(name) + 3, '\0');
  return std::string(std_name(name, out.data()));
}

std::string table_sql_text(const Table* t) {
  char* full = get_table_name(t->db_id, t->obj_id);
  std::string out = sql_quoted(full ? full : t->name);
  if (full) mc_free(full);
  return out;
}

namespace {

// Whether the query finds at least one row.
bool any_row(const std::string& sql) {
  Cursor* c = create_cursor(nullptr, sql.c_str());
  if (!c) return false;
  bool found = false;
  try {
    open_cursor(c);
    found = cursor_next(c, false);
  } catch (...) {
    close_cursor(nullptr, c);
    throw;
  }
  close_cursor(nullptr, c);
  return found;
}

// The double-quoted names of a definition text, list by list: `"A","B"` is
// one list, `("A")("X")` two.
std::vector<std::vector<std::string>> define_lists(const char* text) {
  std::vector<std::vector<std::string>> lists(1);
  for (const char* p = text ? text : ""; *p; p++) {
    if (*p == ')' && !lists.back().empty()) lists.emplace_back();
    if (*p != '"') continue;
    std::string name;
    for (p++; *p; p++) {
      if (*p == '"') {
        if (p[1] != '"') break;
        p++;
      }
      name += *p;
    }
    lists.back().push_back(name);
    if (!*p) break;
  }
  if (lists.back().empty() && lists.size() > 1) lists.pop_back();
  return lists;
}

void check_not_null_rows(Table* t, const std::vector<std::string>& cols) {
  for (const std::string& c : cols)
    if (any_row("SELECT 1 FROM " + table_sql_text(t) + " WHERE " + sql_quoted(c.c_str()) + " IS NULL"))
      qv_raise(ERR_ERROR, err::NULL_VAL, c.c_str());
}

void check_unique_rows(Table* t, const std::vector<std::string>& cols) {
  std::string list, all_set;
  for (const std::string& c : cols) {
    if (!list.empty()) {
      list += ",";
      all_set += " AND ";
    }
    list += sql_quoted(c.c_str());
    all_set += sql_quoted(c.c_str()) + " IS NOT NULL";
  }
  if (any_row("SELECT 1 FROM " + table_sql_text(t) + " WHERE " + all_set + " GROUP BY " + list +
              " HAVING COUNT(*) > 1"))
    qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
}

void check_fk_rows(Table* t, const std::string& ref, const std::vector<std::string>& cols,
                   const std::vector<std::string>& refs) {
  std::string set, join;
  for (size_t i = 0; i < cols.size() && i < refs.size(); i++) {
    if (i) {
      set += " AND ";
      join += " AND ";
    }
    set += "a__." + sql_quoted(cols[i].c_str()) + " IS NOT NULL";
    join += "b__." + sql_quoted(refs[i].c_str()) + " = a__." + sql_quoted(cols[i].c_str());
  }
  if (any_row("SELECT 1 FROM " + table_sql_text(t) + " a__ WHERE " + set + " AND NOT EXISTS (SELECT 1 FROM " + ref +
              " b__ WHERE " + join + ")"))
    qv_raise(ERR_ERROR, err::FK);
}

Field* find_field(Table* t, const char* name) {
  int no = get_field_no(t, name);
  if (no < 0 || t->fields[no].DELETED) return nullptr;
  return const_cast<Field*>(&t->fields[no]);
}

int live_columns(const Table* t) {
  int n = 0;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED) n++;
  return n;
}

bool has_rows(Table* t) { return any_row("SELECT 1 FROM " + table_sql_text(t)); }

bool col_is_all_null(Table* t, const char* col) {
  if (t->record_num > 999999) return false;
  return !any_row("SELECT 1 FROM " + table_sql_text(t) + " WHERE " + sql_quoted(col) + " IS NOT NULL");
}

char ts_letter(const Typenam* t) {
  if (t->auto_fill == 'u' || t->auto_fill == 'i') return static_cast<char>(t->auto_fill);
  return 'n';
}

// Whether a redefinition of the same type keeps the stored form: most
// types; fixed-length ones only with the same length (CHAR also when it
// becomes VARCHAR).
bool same_stored_form(const Field& f, const DType& to, bool varying) {
  int id = to.type->type_id;
  if (id != f.type->type_id) return false;
  bool sized = id == 28 || (id >= 30 && id <= 35) || id < 2 || id > 37;
  if (!sized) return true;
  return to.len == f.SCALE || (id == TYPE_CHAR && varying);
}

// The unique key an identity column brings, as CREATE TABLE gives it.
ConstraintDef* identity_key(const char* column) {
  auto* u = static_cast<ConstraintDef*>(mc_alloc0(curr_mem(), sizeof(ConstraintDef)));
  u->h.tag = T_ConstraintDef;
  u->kind = CONSTR_UNIQUE;
  u->enabled = 1;
  u->keys = lappend(nullptr, const_cast<char*>(column));
  return u;
}

// The hidden sequence of a new identity column of t; returns its id.
int32_t new_identity_sequence(const Table* t, const ColumnDef* cd, const TType* type) {
  auto* spec = reinterpret_cast<const IdentitySpec*>(cd->identity);
  int64_t start = identity_number(spec ? spec->start : nullptr, 1);
  int64_t step = identity_number(spec ? spec->increment : nullptr, 1);
  bool big = type->type_id == TYPE_BIGINT;
  int32_t seq = alloc_oid(t->db_id);
  create_identity_sequence(t->db_id, t->schema_id, seq, start, step, big ? INT64_MIN : INT32_MIN,
                           big ? INT64_MAX : INT32_MAX);
  return seq;
}

void check_identity_type(const ColumnDef* cd, const TType* type) {
  if (type->type_id != TYPE_INTEGER && type->type_id != TYPE_BIGINT) qv_raise(ERR_ERROR, err::IDENTITY_TYPE, cd->name);
}

struct NewCol {
  ColumnDef* def;
  DType type;
  int32_t domain_id;
  bool not_null;
  Node* dflt;
};

void refuse_rewrite() { qv_raise(ERR_ERROR, err::NO_SUPPORT); }

std::vector<std::string> key_names(const List* keys) {
  std::vector<std::string> out;
  for (const List* l = keys; l; l = lnext(l)) out.emplace_back(static_cast<const char*>(lfirst(l)));
  return out;
}

std::string key_text(const std::vector<std::string>& cols) {
  std::string out;
  for (const std::string& c : cols) {
    if (!out.empty()) out += ",";
    out += sql_quoted(c.c_str());
  }
  return out;
}

Index* index_with_keys(const Table* t, const std::vector<std::string>& cols) {
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x->field_num != static_cast<int>(cols.size())) continue;
    bool same = true;
    for (int k = 0; k < x->field_num && same; k++)
      same = !x->keys[k].func_expr && cata_name_eq(t->fields[x->keys[k].field_no].name, cols[static_cast<size_t>(k)].c_str());
    if (same) return x;
  }
  return nullptr;
}

bool has_primary(const Table* t) {
  for (List* l = t->indexes; l; l = lnext(l))
    if (static_cast<Index*>(lfirst(l))->is_primary) return true;
  return false;
}

// A new unique (or primary) index `name` over cols, built from the rows.
void new_key_index(Table* t, const std::string& name, const std::vector<std::string>& cols, bool primary) {
  std::string keys = key_text(cols);
  IndexReg r;
  r.db = t->db_id;
  r.table_id = t->obj_id;
  r.index_id = alloc_oid(t->db_id);
  r.name = name.c_str();
  r.field_num = static_cast<int32_t>(cols.size());
  r.keys = keys.c_str();
  r.copy_num = t->copy_num > 0 ? t->copy_num : 1;
  r.is_primary = primary;
  r.is_unique = true;
  // A key that leads with the partition keys is kept per partition, any
  // other one over the whole table.
  bool local = false;
  if (t->PARTI_TYPE && !t->temp_type) {
    auto* x = static_cast<Index*>(mc_alloc0(curr_mem(), sizeof(Index) + sizeof(IdxKey) * cols.size()));
    x->field_num = static_cast<int>(cols.size());
    for (size_t i = 0; i < cols.size(); i++) x->keys[i].field_no = get_field_no(t, cols[i].c_str());
    local = key_leads_with_parti_keys(t, x);
    mc_free(x);
  }
  std::string pkey, skey;
  place_index_stores(t, local, r, pkey, skey);
  reg_index_info(r);
  // A temporary table's instances build their indexes over their own rows
  // when they load it.
  if (t->temp_type) return;
  open_table_index(t, r.index_id);
  Index* idx = get_index(t, r.index_id);
  if (!idx) qv_raise(ERR_ERROR, err::IDX_DAMAGE, r.name);
  build_index(idx, t, false, 1, 0);
  if (!idx->valid) qv_raise(ERR_ERROR, err::IDX_INVALID, r.name);
}

// A primary or unique key index that a retype of its columns takes away;
// the key's constraint stays, so the rebuilt table gets it again.
struct LostKey {
  std::string name;
  std::vector<std::string> cols;
  bool primary;
};

// A primary or unique key: checked against the rows, then backed by the
// existing index of the same keys (made unique) or by a new index.
void add_key(Table* t, ConstraintDef* c) {
  int32_t db = t->db_id;
  bool primary = c->kind == CONSTR_PRIMARY;
  std::vector<std::string> cols = key_names(c->keys);
  for (size_t i = 0; i < cols.size(); i++) {
    if (!find_field(t, cols[i].c_str())) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, cols[i].c_str());
    for (size_t j = 0; j < i; j++)
      if (cata_name_eq(cols[i].c_str(), cols[j].c_str())) qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, cols[i].c_str());
  }
  if (primary && has_primary(t)) qv_raise(ERR_ERROR, err::PK_EXISTS, t->name);
  Index* old = index_with_keys(t, cols);
  if (old && (old->is_primary || old->is_unique)) qv_raise(ERR_ERROR, err::UK_EXISTS);
  if (primary) check_not_null_rows(t, cols);
  check_unique_rows(t, cols);
  std::string keys = key_text(cols);
  if (!c->name) c->name = gen_cons_name(primary ? "PK" : "UK");
  if (old) {
    // An index kept per partition holds a key only within each partition:
    // the partition keys must lead it.
    if (old->is_local && !key_leads_with_parti_keys(t, old)) qv_raise(ERR_ERROR, err::UK_PARTI_KEY);
    cata_set_index_type(db, old->index_id, primary, true);
  } else {
    std::string name = gen_cons_name(primary ? "PK_IDX" : "UK_IDX");
    new_key_index(t, name, cols, primary);
  }
  if (primary)
    for (const std::string& col : cols) set_field_not_null(db, t->obj_id, get_field_no(t, col.c_str()), true);
  reg_constraint(db, t->obj_id, c->name, primary ? 'P' : 'U', keys.c_str());
}

Table* open_ref(int32_t db, const char* name, int mode) { return open_table(db, name, static_cast<LockT>(mode), -1); }

void add_fkey(Table* t, FkConstraint* fk) {
  Thd* thd = curr_thd();
  int32_t db = t->db_id;
  std::vector<std::string> cols = key_names(fk->fk_columns);
  for (const std::string& c : cols)
    if (!find_field(t, c.c_str())) qv_raise(ERR_ERROR, err::FK_NOT_FOUND, c.c_str());
  Table* ref = cata_name_eq(fk->ref_table, t->name) ? t : open_table(db, fk->ref_table, LOCK_IS, -1);
  if (!ref) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, fk->ref_table);
  // The REFERENCES right is the session user's, whoever owns the table.
  if (ref != t &&
      !sys_check_auth(db, thd->user_id, ref->obj_id, ref->schema_id, ref->owner_id, OBJ_TABLE, AUTH_REFERENCES))
    qv_raise(ERR_ERROR, err::NO_REF_AUTH, fk->ref_table);
  std::vector<std::string> refs;
  // Referenced columns come as identifier nodes or as plain names.
  for (List* l = fk->ref_columns; l; l = lnext(l)) {
    auto* n = static_cast<Node*>(lfirst(l));
    refs.emplace_back(n->tag == T_Ident ? reinterpret_cast<Ident*>(n)->name : reinterpret_cast<const char*>(n));
  }
  Index* key = nullptr;
  for (List* l = ref->indexes; l && !key; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (has_func_keys(x)) continue;  // its key is in no column a reference names
    if (refs.empty() ? x->is_primary : (x->is_primary || x->is_unique) && x->field_num == static_cast<int>(refs.size()))
      key = x;
    if (key && !refs.empty()) {
      std::vector<std::string> names;
      for (int k = 0; k < x->field_num; k++) names.emplace_back(ref->fields[x->keys[k].field_no].name);
      for (const std::string& r : refs) {
        bool in = false;
        for (const std::string& n : names) in = in || cata_name_eq(n.c_str(), r.c_str());
        if (!in) key = nullptr;
      }
    }
  }
  if (!key) {
    if (refs.empty()) qv_raise(ERR_ERROR, err::PK_NOT_FOUND, fk->ref_table);
    qv_raise(ERR_ERROR, err::UNIQUE_MISMATCH, fk->ref_table);
  }
  if (refs.empty()) {
    for (int k = 0; k < key->field_num; k++) {
      auto* id = static_cast<Ident*>(mc_alloc0(curr_mem(), sizeof(Ident)));
      id->h.tag = T_Ident;
      id->name = mc_strdup(curr_mem(), ref->fields[key->keys[k].field_no].name);
      fk->ref_columns = lappend(fk->ref_columns, id);
      refs.emplace_back(id->name);
    }
  }
  if (refs.size() != cols.size()) qv_raise(ERR_ERROR, err::FK_COUNT_MISMATCH);
  for (size_t i = 0; i < cols.size(); i++) {
    const TType* a = find_field(t, cols[i].c_str())->type;
    int rno = get_field_no(ref, refs[i].c_str());
    if (rno < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, refs[i].c_str());
    const TType* b = ref->fields[rno].type;
    if (a != b && (!a || !b || a->type_id != b->type_id))
      qv_raise(ERR_ERROR, err::FIELD_NOT_COMP, cols[i].c_str(), fk->ref_table, refs[i].c_str());
  }
  check_fk_rows(t, table_sql_text(ref), cols, refs);
  reg_fkconstraint(db, t->owner_id, t->schema_id, t->obj_id, fk, open_ref);
}

void add_check(Table* t, ConstraintDef* c) {
  char* raw = strof(c->raw_expr);
  std::string text = raw ? raw : "";
  if (raw) mc_free(raw);
  if (!c->name) c->name = gen_cons_name("CHK");
  // The text must make a predicate the row checks can compute (no subquery),
  // or the table would load it as an invalid check that holds nothing.
  if (!parse_check_val(curr_mem(), t, text.c_str())) qv_raise(ERR_ERROR, err::CHECK_EXPR_ERR, text.c_str());
  if (any_row("SELECT 1 FROM " + table_sql_text(t) + " WHERE CASE WHEN (" + text + ") THEN 0 ELSE 1 END = 1"))
    qv_raise(ERR_ERROR, err::CHECK_VIOLATED);
  reg_constraint(t->db_id, t->obj_id, c->name, 'C', text.c_str());
}

// ---- Rebuild: the rows are read through the old descriptor, kept out of
// the cache, and written into new stores through the new one. The new
// stores are dropped again by a rollback; the old ones are queued for the
// drop at the statement's commit, so a failure leaves them untouched.

// One column of the rebuilt table: the expression over the old row.
std::string cast_text(Node* expr, Typenam* type) {
  TypeCast c{};
  c.h.tag = T_TypeCast;
  c.expr = expr;
  c.type = type;
  char* text = strof(reinterpret_cast<Node*>(&c));
  std::string out = text ? text : "NULL";
  if (text) mc_free(text);
  return out;
}

std::string cast_text(const char* col, Typenam* type) {
  Ident id{};
  id.h.tag = T_Ident;
  id.name = const_cast<char*>(col);
  return cast_text(reinterpret_cast<Node*>(&id), type);
}

// The foreign keys a retyped column takes away: the table's own over the
// column and the other tables' that reference it (their key no longer
// matches in type). Their rows are deleted; the other tables' descriptors
// are listed in `others` to be loaded again.
void drop_fkeys_on_column(const Table* t, int col, std::vector<int32_t>& others) {
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind != CONS_FKEY && c->kind != CONS_REFKEY) continue;
    auto* f = static_cast<FkeyCons*>(c);
    bool uses = false;
    for (int k = 0; k < f->key_num; k++) uses = uses || f->cols[k] == col;
    if (!uses) continue;
    int32_t holder = c->kind == CONS_FKEY ? t->obj_id : f->fk_table_id;
    drop_cons_def(t->db_id, holder, c->name);
    int32_t other = c->kind == CONS_FKEY ? f->ref_table_id : f->fk_table_id;
    if (other != t->obj_id) others.push_back(other);
  }
}

// SYS_COLUMNS of the rebuilt table: dropped rows deleted, the others
// numbered by new_no (old number -> new number).
void renumber_columns(int32_t db, int32_t table_id, const std::vector<int>& new_no) {
  KeyCell tid(table_id);
  CScanRef s(new_cscan(db, sys_tables[kSysColumns], "TABLE_ID", &tid.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    int32_t no = get_field_i4(s.get(), "COL_NO");
    int32_t to = no >= 0 && no < static_cast<int32_t>(new_no.size()) ? new_no[static_cast<size_t>(no)] : no;
    if (to < 0) {
      s->remove();
      continue;
    }
    if (to == no) continue;
    Record* rec = new_cata_record(s->table);
    set_field_i4(rec, s->table, "COL_NO", to);
    s->update(rec);
    mc_free(rec);
  }
}

// The 4-byte store numbers of a catalog row's store-list column.
std::vector<uint32_t> store_list(CScan* s, const char* column) {
  std::vector<uint32_t> out;
  const uint8_t* b = get_field_bin(s, column);
  int32_t len = b ? get_field_len(s, column) : 0;
  for (int32_t i = 0; i + 4 <= len; i += 4) {
    uint32_t g;
    memcpy(&g, b + i, 4);
    out.push_back(g);
  }
  return out;
}

// Gives the row's store-list column as many new stores as it held, the old
// ones queued for the drop at the commit.
void renew_store_list(CScan* s, const char* column, int32_t db, int32_t table_id, int copies, int kind) {
  std::vector<uint32_t> stores = store_list(s, column);
  if (stores.empty()) return;
  for (uint32_t& g : stores) {
    if (g) delay_drop_gstores(g);
    g = new_table_store(db, table_id, copies, kind);
  }
  Record* rec = new_cata_record(s->table);
  set_field_data(rec, s->table, column, stores.data(), static_cast<int>(stores.size() * sizeof(uint32_t)));
  s->update(rec);
  mc_free(rec);
}

constexpr int kRowStore = 0;
constexpr int kLobStore = 2;

// The SYS_LOBS rows of LOB column col: one per partition, each with a new
// store per subpartition.
void add_lob_rows(const Table* t, int col) {
  Table* lobs = sys_tables[kSysLobs];
  int copies = t->copy_num > 0 ? t->copy_num : 1;
  int parts = t->PARTI_TYPE ? t->PARTI_NUM : 1;
  int subs = t->PARTI_TYPE && t->SUBPARTI_TYPE && t->SUBPARTI_NUM > 1 ? t->SUBPARTI_NUM : 1;
  for (int p = 0; p < parts; p++) {
    std::vector<uint32_t> stores;
    for (int j = 0; j < subs; j++) stores.push_back(new_table_store(t->db_id, t->obj_id, copies, kLobStore));
    Record* r = new_cata_record(lobs);
    set_field_i4(r, lobs, "DB_ID", t->db_id);
    set_field_i4(r, lobs, "TABLE_ID", t->obj_id);
    set_field_i4(r, lobs, "PARTI_NO", p);
    set_field_i4(r, lobs, "COL_NO", col);
    set_field_data(r, lobs, "LOB_GSTOS", stores.data(), static_cast<int>(stores.size() * sizeof(uint32_t)));
    insert_table_row(lobs, r, 0);
    mc_free(r);
  }
}

}  // namespace

// New stores for the table's rows (one per partition slot), for each index
// it keeps (one, or one per slot of a local index) and for each LOB column
// of the new definition (lob_cols, new numbers: one SYS_LOBS row per
// partition). The new stores are undone by a rollback; the old ones are
// queued for the drop at the commit, so a failure leaves them untouched.
void recreate_table_stores(Table* t, const std::vector<int32_t>& dropped_indexes, const std::vector<int>& lob_cols) {
  int32_t db = t->db_id;
  int copies = t->copy_num > 0 ? t->copy_num : 1;
  KeyCell tid(t->obj_id);
  // An index-organised table keeps its rows in its primary index's stores,
  // renewed with the other indexes below.
  bool heap = t->tab_kind == 0;
  if (heap && !t->PARTI_TYPE) {
    CScanRef s(new_cscan(db, sys_tables[kSysTables], "TABLE_ID", &tid.v, true));
    if (s->begin() && s->next()) {
      Record* rec = new_cata_record(s->table);
      set_field_i4(rec, s->table, "GSTO_NO", static_cast<int32_t>(new_table_store(db, t->obj_id, copies, kRowStore)));
      s->update(rec);
      mc_free(rec);
    }
    if (t->first_gstore) delay_drop_gstores(t->first_gstore);
  } else if (heap) {
    CScanRef s(new_cscan(db, sys_tables[kSysPartis], "TABLE_ID", &tid.v, true));
    if (s->begin())
      while (s->next()) renew_store_list(s.get(), "GSTO_NOS", db, t->obj_id, copies, kRowStore);
  }
  {
    CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "TABLE_ID", &tid.v, true));
    if (s->begin())
      while (s->next()) {
        int32_t id = get_field_i4(s.get(), "INDEX_ID");
        bool gone = false;
        for (int32_t d : dropped_indexes) gone = gone || d == id;
        if (gone) continue;
        if (get_field_i4(s.get(), "PARTI_TYPE")) {
          KeyCell iid(id);
          CScanRef p(new_cscan(db, sys_tables[kSysIdxPartis], "INDEX_ID", &iid.v, true));
          if (p->begin())
            while (p->next()) renew_store_list(p.get(), "GSTO_NOS", db, t->obj_id, copies, kRowStore);
          continue;
        }
        int32_t old = get_field_i4(s.get(), "GSTO_NO");
        Record* rec = new_cata_record(s->table);
        set_field_i4(rec, s->table, "GSTO_NO",
                     static_cast<int32_t>(new_table_store(db, t->obj_id, copies, kRowStore)));
        s->update(rec);
        mc_free(rec);
        if (old) delay_drop_gstores(static_cast<uint32_t>(old));
      }
  }
  // LOB rows are written anew under the new column numbers: the values are
  // copied into the new stores, never shared with the old rows.
  {
    CScanRef s(new_cscan(db, sys_tables[kSysLobs], "TABLE_ID", &tid.v, true));
    if (s->begin())
      while (s->next()) {
        for (uint32_t g : store_list(s.get(), "LOB_GSTOS"))
          if (g) delay_drop_gstores(g);
        s->remove();
      }
  }
  for (int col : lob_cols) add_lob_rows(t, col);
}

namespace {

// Frees a descriptor closed with its memory kept.
void release_kept_table(Table* t) {
  while (t->indexes) close_table_index(t, static_cast<Index*>(lfirst(t->indexes))->index_id);
  free_table(t);
}

// The rows of t against one of its foreign keys, through the referenced
// table's indexes (raises 13005 as a row check would).
void check_moved_fkey(Table* t, const FkeyCons* f) {
  std::string ref;
  if (f->ref_table_id == t->obj_id) {
    ref = table_sql_text(t);
  } else {
    char* name = get_table_name(t->db_id, f->ref_table_id);
    if (!name) qv_raise(ERR_ERROR, err::FK_UNUSABLE, f->name ? f->name : "");
    ref = sql_quoted(name);
    mc_free(name);
  }
  Table* r = f->ref_table_id == t->obj_id ? t : open_table(t->db_id, f->ref_table_id, LOCK_NONE);
  if (!r) qv_raise(ERR_ERROR, err::FK_UNUSABLE, f->name ? f->name : "");
  std::vector<std::string> cols, refs;
  for (int i = 0; i < f->key_num; i++) {
    cols.emplace_back(t->fields[f->cols[i]].name);
    refs.emplace_back(r->fields[f->ref_cols[i]].name);
  }
  if (r != t) close_table(r, 1);
  check_fk_rows(t, ref, cols, refs);
}

// Copies every row the cursor gives into the new descriptor, then builds
// its B-tree indexes over the copied rows in key order: they are out of the
// descriptor's index list meanwhile, so no row upkeep reaches them (the new
// stores are private to the statement, and a failure rolls all of them
// back). The build checks the unique keys. The foreign keys are checked
// once the indexes are built, over all the rows: a key of the table
// itself (a row naming a row moved after it) would be looked up in an
// index still empty, and a check left for the commit would hold this
// descriptor, which the statement replaces. The rows move, they are not
// inserted by the user: the table's row triggers stay silent (a BEFORE
// trigger would rewrite them) and a disabled INSERT does not stop the move.
void copy_rows(Cursor* c, Table* nt) {
  struct Moving {
    Table* t;
    List* triggers;
    uint32_t acl;
    explicit Moving(Table* table) : t(table), triggers(table->triggers), acl(table->acl_mask) {
      t->triggers = nullptr;
      t->acl_mask |= ACL_INSERT;
    }
    ~Moving() {
      t->triggers = triggers;
      t->acl_mask = acl;
    }
    Moving(const Moving&) = delete;
    Moving& operator=(const Moving&) = delete;
  } moving(nt);
  // The enabled foreign keys, out of the row checks during the move.
  struct HeldKeys {
    std::vector<Constraint*> keys;
    explicit HeldKeys(Table* t) {
      for (List* l = t->constraints; l; l = lnext(l)) {
        auto* k = static_cast<Constraint*>(lfirst(l));
        if (k->kind == CONS_FKEY && k->enabled) keys.push_back(k);
      }
      for (Constraint* k : keys) k->enabled = 0;
    }
    ~HeldKeys() {
      for (Constraint* k : keys) k->enabled = 1;
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
  } held(nt);
  List* all = nt->indexes;
  List* upkept = nullptr;
  std::vector<Index*> later;
  for (List* l = all; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x->valid && x->index_type == IDX_BTREE) later.push_back(x);
    else upkept = lappend(upkept, x);
  }
  nt->indexes = upkept;
  // An index-organised table's rows go into its new stores by import: no
  // undo (a rollback drops the stores, the catalog keeps the old ones),
  // redo as for inserts. Rows with LOBs or CHECKs to test take the insert.
  bool import = nt->tab_kind == TAB_IOT && nt->lob_num == 0;
  for (List* l = nt->constraints; import && l; l = lnext(l)) {
    auto* k = static_cast<Constraint*>(lfirst(l));
    if (k->enabled && k->kind == CONS_CHECK) import = false;
  }
  Record* rec = dml::new_record(nt->field_num);
  int64_t rows = 0;
  try {
    while (cursor_next(c, false)) {
      for (int i = 0; i < nt->field_num && i < c->col_num; i++) var_move(&rec->cells[i], &c->row[i]);
      // An identity column added by the statement has no value yet.
      for (int i = 0; i < nt->field_num; i++)
        if (nt->fields[i].IS_SERIAL && !var_present(&rec->cells[i])) get_default_val(nt, rec, i);
      if (import) {
        check_insert_record(nt, rec);
        BRow* row = make_iot_row(curr_mem(), rec);
        try {
          import_iot_table(nt, row, 0);
        } catch (...) {
          mc_free(row);
          throw;
        }
        mc_free(row);
      } else {
        insert_table_row(nt, rec, 0);
      }
      for (int i = 0; i < nt->field_num; i++) var_release(&rec->cells[i]);
      rows++;
    }
    nt->indexes = all;
    for (Index* x : later) {
      x->build_flag = 0;
      build_index(x, nt, false, 1, 0);
      if (!x->valid) qv_raise(ERR_ERROR, err::IDX_INVALID, x->index_name);
    }
    for (Constraint* k : held.keys) check_moved_fkey(nt, static_cast<FkeyCons*>(k));
  } catch (...) {
    nt->indexes = all;
    for (int i = 0; i < nt->field_num; i++) var_release(&rec->cells[i]);
    mc_free(rec);
    throw;
  }
  mc_free(rec);
  nt->record_num = rows;
}

}  // namespace

void validate_constraint_rows(Table* t, char letter, const char* name, const char* define) {
  (void)name;
  auto lists = define_lists(define);
  switch (letter) {
    case 'N':
      check_not_null_rows(t, lists[0]);
      break;
    case 'P':
      check_not_null_rows(t, lists[0]);
      check_unique_rows(t, lists[0]);
      break;
    case 'U':
      check_unique_rows(t, lists[0]);
      break;
    case 'C':
      if (define && any_row("SELECT 1 FROM " + table_sql_text(t) + " WHERE CASE WHEN (" + define +
                            ") THEN 0 ELSE 1 END = 1"))
        qv_raise(ERR_ERROR, err::CHECK_VIOLATED);
      break;
    case 'F': {
      if (lists.size() < 2) break;
      for (List* l = t->constraints; l; l = lnext(l)) {
        auto* c = static_cast<Constraint*>(lfirst(l));
        if (c->kind != CONS_FKEY || !cata_name_eq(c->name, name)) continue;
        char* ref = get_table_name(t->db_id, static_cast<FkeyCons*>(c)->ref_table_id);
        if (!ref) break;
        std::string ref_text = sql_quoted(ref);
        mc_free(ref);
        check_fk_rows(t, ref_text, lists[0], lists[1]);
        break;
      }
      break;
    }
    default:
      break;
  }
}

int32_t ddl_modify_fields(AlterTableStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  Table* t = open_table(db, st->table, LOCK_NONE, -1);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (t->is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, st->table);
  if (t->temp_type == 1) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->table);
  if (t->tab_kind > 1) qv_raise(ERR_ERROR, err::ALTER_FILE_TAB);
  bool rewrite = false;

  // Dropped columns.
  std::vector<int> dropped;
  for (List* l = st->drop_columns; l; l = lnext(l)) {
    auto* name = static_cast<const char*>(lfirst(l));
    Field* f = find_field(t, name);
    if (!f) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, name);
    int no = static_cast<int>(f - t->fields);
    for (int i = 0; i < t->parti_key_num; i++)
      if (t->parti_keys[i] == no) qv_raise(ERR_ERROR, err::DROP_PARTI_COL, name);
    for (int i = 0; i < t->subparti_key_num; i++)
      if (t->subparti_keys[i] == no) qv_raise(ERR_ERROR, err::DROP_PARTI_COL, name);
    for (int d : dropped)
      if (d == no) qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, name);
    dropped.push_back(no);
    rewrite = true;
  }

  // Added columns and constraints.
  std::vector<NewCol> added;
  std::vector<ConstraintDef*> keys, checks;
  std::vector<FkConstraint*> fkeys;
  for (List* l = st->add_columns; l; l = lnext(l)) {
    auto* n = static_cast<Node*>(lfirst(l));
    if (n->tag == T_ConstraintDef) {
      auto* c = reinterpret_cast<ConstraintDef*>(n);
      if (c->kind == CONSTR_CHECK) checks.push_back(c);
      else if (c->kind == CONSTR_PRIMARY || c->kind == CONSTR_UNIQUE) keys.push_back(c);
      else qv_raise(ERR_ERROR, err::NO_SUPPORT);
      continue;
    }
    if (n->tag == T_FkConstraint) {
      fkeys.push_back(reinterpret_cast<FkConstraint*>(n));
      continue;
    }
    if (n->tag != T_ColumnDef) qv_raise(ERR_ERROR, err::UNKNOW_NODE, static_cast<int>(n->tag));
    auto* cd = reinterpret_cast<ColumnDef*>(n);
    Field* same = find_field(t, cd->name);
    bool same_dropped = false;
    if (same)
      for (int d : dropped) same_dropped = same_dropped || d == static_cast<int>(same - t->fields);
    if (same && !same_dropped) qv_raise(ERR_ERROR, err::FIELD_EXIST1, t->name, cd->name);
    for (const NewCol& a : added)
      if (cata_name_eq(a.def->name, cd->name)) qv_raise(ERR_ERROR, err::FIELD_EXIST1, t->name, cd->name);
    NewCol c{cd, {}, 0, false, nullptr};
    Domain dom{};
    c.type = column_def_type(db, cd->type_name, dom);
    if (!c.type.type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, cd->type_name->name ? cd->type_name->name : "");
    c.domain_id = dom.domain_id;
    if (cd->is_identity) check_identity_type(cd, c.type.type);
    for (List* cl = cd->constraints; cl; cl = lnext(cl)) {
      auto* cn = static_cast<Node*>(lfirst(cl));
      if (cn->tag == T_FkConstraint) {
        auto* fk = reinterpret_cast<FkConstraint*>(cn);
        fk->fk_columns = lappend(nullptr, cd->name);
        fkeys.push_back(fk);
        continue;
      }
      auto* k = reinterpret_cast<ConstraintDef*>(cn);
      switch (k->kind) {
        case CONSTR_NOTNULL: c.not_null = true; break;
        case CONSTR_NULL: c.not_null = false; break;
        case CONSTR_DEFAULT: c.dflt = k->raw_expr; break;
        case CONSTR_CHECK: checks.push_back(k); break;
        case CONSTR_PRIMARY:
        case CONSTR_UNIQUE:
          if (!k->keys) k->keys = lappend(nullptr, cd->name);
          keys.push_back(k);
          break;
        default: break;
      }
    }
    if (cd->is_identity) {
      if (c.dflt) qv_raise(ERR_ERROR, err::IDENTITY_DEFAULT, cd->name);
      c.not_null = true;
      keys.push_back(identity_key(cd->name));
    }
    added.push_back(c);
  }

  // Column alterations.
  std::vector<AlterColumnDef*> items;
  std::vector<std::pair<ColumnDef*, DType>> redefs;
  for (List* l = st->alter_columns; l; l = lnext(l)) {
    auto* n = static_cast<Node*>(lfirst(l));
    if (n->tag == T_AlterColumnDef) {
      auto* a = reinterpret_cast<AlterColumnDef*>(n);
      Field* f = find_field(t, a->column);
      if (!f) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, a->column);
      int no = static_cast<int>(f - t->fields);
      if (a->action == ALTCOL_SET_DEFAULT && a->default_expr && f->IS_SERIAL)
        qv_raise(ERR_ERROR, err::IDENTITY_DEFAULT, a->column);
      if (a->action == ALTCOL_SET_DEFAULT) check_default_val(a->default_expr, f->type, f->SCALE);
      if (a->action == ALTCOL_DROP_NOTNULL && is_key_column(t, no)) qv_raise(ERR_ERROR, err::NOTNULL_KEY_COL);
      items.push_back(a);
      continue;
    }
    auto* cd = reinterpret_cast<ColumnDef*>(n);
    Field* f = find_field(t, cd->name);
    if (!f) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, cd->name);
    Domain dom{};
    DType to = column_def_type(db, cd->type_name, dom);
    if (!to.type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, cd->type_name->name ? cd->type_name->name : "");
    // No value converts to or from an object or VARRAY.
    if ((is_stored_type(to.type) || is_stored_type(f->type)) && !is_same_type(to.type, f->type))
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
    if (!dom.domain_id && to.type == f->type && to.len == f->SCALE && !cd->is_identity == !f->IS_SERIAL)
      qv_raise(ERR_ERROR, err::SAME_COL_DEF, cd->name);
    if (cd->is_identity) {
      check_identity_type(cd, to.type);
      // An identity column again: only new start or step values change it.
      auto* spec = reinterpret_cast<const IdentitySpec*>(cd->identity);
      if (f->IS_SERIAL && !dom.domain_id && to.type == f->type && to.len == f->SCALE &&
          (!spec || (!spec->start && !spec->increment)))
        qv_raise(ERR_ERROR, err::SAME_COL_DEF, cd->name);
      // The existing rows keep their values: each must have one, and the
      // column its unique key.
      check_not_null_rows(t, {cd->name});
      if (!f->IS_SERIAL) {
        std::vector<std::string> one{cd->name};
        Index* x = index_with_keys(t, one);
        if (!x || !(x->is_primary || x->is_unique)) keys.push_back(identity_key(cd->name));
      }
    }
    int from_id = f->type->type_id;
    if (st->force) {
      if (!can_convert_alt(from_id, f->SCALE, to.type->type_id, to.len) && !col_is_all_null(t, f->name))
        qv_raise(ERR_ERROR, err::CONV_NOT_EMPTY, cd->name);
    } else {
      int how = can_convert_alt(from_id, f->SCALE, to.type->type_id, to.len);
      if (how == 0 && !col_is_all_null(t, f->name)) qv_raise(ERR_ERROR, err::CONV_NOT_EMPTY, cd->name);
      if (how == 2 && !col_is_all_null(t, f->name)) qv_raise(ERR_ERROR, err::NARROW_NOT_EMPTY, cd->name);
    }
    if (!same_stored_form(*f, to, cd->type_name->varying != 0)) rewrite = true;
    redefs.emplace_back(cd, to);
  }

  int remaining = live_columns(t) - static_cast<int>(dropped.size()) + static_cast<int>(added.size());
  if (remaining > 1023) qv_raise(ERR_ERROR, err::TOO_MANY_FIELDS);
  if (remaining <= 0) qv_raise(ERR_ERROR, err::LAST_COL, t->name);
  for (const NewCol& a : added) {
    check_default_val(a.dflt, a.type.type, a.type.len);
    // Existing rows get the default or NULL: a default (or a NOT NULL column
    // they could not satisfy) needs them rewritten.
    if (a.dflt && has_rows(t)) rewrite = true;
    // The existing rows of a new identity column take the sequence's
    // values in turn as they are moved.
    if (a.def->is_identity) {
      if (has_rows(t)) rewrite = true;
    } else if (a.not_null && !a.dflt && has_rows(t)) {
      qv_raise(ERR_ERROR, err::NULL_VAL, a.def->name);
    }
  }
  Cursor* copy = nullptr;
  std::vector<bool> changed;  // by old column number: dropped or retyped
  std::vector<int32_t> fk_others;
  std::vector<int> new_no;  // old column number -> new one, -1 when dropped
  std::vector<int32_t> gone_indexes;
  std::vector<LostKey> lost_keys;
  auto redef_of = [&](const Field& f) -> std::pair<ColumnDef*, DType>* {
    for (auto& r : redefs)
      if (cata_name_eq(r.first->name, f.name)) return &r;
    return nullptr;
  };
  auto is_dropped = [&](int no) {
    for (int d : dropped)
      if (d == no) return true;
    return false;
  };
  if (rewrite) {
    if (g_tab_rebuild_limit > 0 && t->record_num > static_cast<int64_t>(g_tab_rebuild_limit) * 1048576 &&
        (thd->dbc ? thd->dbc->login_user_id : thd->user_id) != DBA_USER_ID)
      qv_raise(ERR_ERROR, err::TAB_TOO_BIG);
    // File, virtual and temporary tables are not rebuilt.
    if (t->tab_kind > 1 || t->temp_type != 0) refuse_rewrite();
    changed.assign(static_cast<size_t>(t->field_num), false);
    for (int i = 0; i < t->field_num; i++) {
      auto* r = redef_of(t->fields[i]);
      changed[static_cast<size_t>(i)] = is_dropped(i) || (r && (r->second.type != t->fields[i].type || t->fields[i].IS_SERIAL));
    }
    // An index-organised table's rows live in its key index: a dropped or
    // retyped key column would take the index, and the rows, with it.
    if (const Index* x = t->iot_index)
      for (int k = 0; k < x->field_num; k++) {
        int fno = x->keys[k].field_no;
        if (fno >= 0 && fno < t->field_num && changed[static_cast<size_t>(fno)])
          qv_raise(ERR_ERROR, err::IOT_DROP_INDEX, x->index_name ? x->index_name : "");
      }
    // The rows as the new definition holds them, read before anything changes.
    std::string list;
    int next = 0;
    new_no.assign(static_cast<size_t>(t->field_num), -1);
    for (int i = 0; i < t->field_num; i++) {
      if (is_dropped(i)) continue;
      new_no[static_cast<size_t>(i)] = next++;
      const Field& f = t->fields[i];
      std::string e = sql_quoted(f.name);
      if (f.DELETED) {
        e = "NULL";
      } else if (auto* r = redef_of(f)) {
        bool converts = can_convert(f.type->type_id, f.SCALE, r->second.type->type_id, r->second.len);
        e = converts ? cast_text(f.name, r->first->type_name) : "NULL";
      }
      list += (list.empty() ? "" : ",") + e;
    }
    // An added column's default in the column's type: the copy moves the
    // cells as they come, so a default of another type (7 for a DOUBLE or
    // a VARCHAR) would be stored in the wrong form.
    for (const NewCol& a : added)
      list += (list.empty() ? "" : ",") + (a.dflt ? cast_text(a.dflt, a.def->type_name) : std::string("NULL"));
    copy = create_cursor(nullptr, ("SELECT " + list + " FROM " + table_sql_text(t)).c_str());
    if (!copy) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    try {
      open_cursor(copy);
    } catch (...) {
      close_cursor(nullptr, copy);
      throw;
    }
    // Indexes over dropped or retyped columns go, with the constraints of
    // the dropped ones.
    for (List* l = t->indexes; l; l = lnext(l)) {
      auto* x = static_cast<Index*>(lfirst(l));
      bool hit = false;
      for (int k = 0; k < x->field_num; k++) {
        int fno = x->keys[k].field_no;
        hit = hit || (!x->keys[k].func_expr && fno >= 0 && fno < t->field_num && changed[static_cast<size_t>(fno)]);
        for (int a = 0; a < x->keys[k].arg_num; a++)
          hit = hit || changed[static_cast<size_t>(x->keys[k].arg_fields[a])];
      }
      if (!hit) continue;
      gone_indexes.push_back(x->index_id);
      if (!x->is_primary && !x->is_unique) continue;
      LostKey k{x->index_name, {}, x->is_primary != 0};
      bool kept = true;
      for (int j = 0; j < x->field_num && kept; j++) {
        int fno = x->keys[j].field_no;
        kept = !x->keys[j].func_expr && fno >= 0 && fno < t->field_num && !is_dropped(fno);
        if (kept) k.cols.emplace_back(t->fields[fno].name);
      }
      // A key the statement adds itself is built with the statement's keys.
      for (ConstraintDef* c : keys) {
        std::vector<std::string> own = key_names(c->keys);
        bool same = own.size() == k.cols.size();
        for (size_t j = 0; j < own.size() && same; j++) same = cata_name_eq(own[j].c_str(), k.cols[j].c_str());
        kept = kept && !same;
      }
      if (kept) lost_keys.push_back(std::move(k));
    }
  }
  Table* old = nullptr;
  try {
    for (int d : dropped) check_invalid_cons(t, t->fields[d].name);
    // A new type, or none: an identity column redefined with its own type
    // loses its indexes only.
    for (int i = 0; i < static_cast<int>(changed.size()); i++) {
      auto* r = redef_of(t->fields[i]);
      if (is_dropped(i) || (r && r->second.type != t->fields[i].type)) drop_fkeys_on_column(t, i, fk_others);
    }
    if (!fk_others.empty()) rebuild_tab_depends(db, t->owner_id, t->obj_id);
    for (int32_t id : gone_indexes) disk_drop_index(db, id);
    if (!dropped.empty()) renumber_columns(db, t->obj_id, new_no);
    auto new_col_no = [&](int no) { return rewrite ? new_no[static_cast<size_t>(no)] : no; };

  // Catalog rows.
  int32_t next_no = rewrite ? static_cast<int32_t>(t->field_num - dropped.size()) : t->field_num;
  for (const NewCol& a : added) {
    char* def_text = a.dflt ? strof(a.dflt) : nullptr;
    bool identity = a.def->is_identity != 0;
    int32_t serial_id = identity ? new_identity_sequence(t, a.def, a.type.type) : 0;
    reg_attr(db, t->obj_id, a.def->name, next_no++, a.domain_id, column_type_name(a.type.type), a.type.len,
             a.def->type_name->varying != 0, a.not_null, identity, serial_id, ts_letter(a.def->type_name), nullptr,
             def_text, a.def->comment);
    if (def_text) mc_free(def_text);
    // A rebuild writes every LOB column's rows with its new stores.
    if (!rewrite && a.type.type->lob_flag) add_lob_rows(t, next_no - 1);
  }
  if (!added.empty() || !dropped.empty()) set_table_field_num(db, t->obj_id, next_no);
  {
    // The stored types the columns use from now on: a dropped column's type
    // is free again.
    std::vector<TType*> types;
    bool any = false;
    for (int i = 0; i < t->field_num; ++i) {
      if (t->fields[i].DELETED) continue;
      bool gone = false;
      for (int d : dropped) gone = gone || d == i;
      any = any || (gone && is_stored_type(t->fields[i].type));
      if (!gone) types.push_back(const_cast<TType*>(t->fields[i].type));
    }
    for (const NewCol& a : added) types.push_back(a.type.type);
    if (any) remove_depend_of_kind(db, t->obj_id, OBJ_OBJECT);
    reg_udt_depends(db, t->owner_id, t->obj_id, types);
  }
  for (auto& [cd, to] : redefs) {
    const Field& f = t->fields[get_field_no(t, cd->name)];
    int32_t no = new_col_no(static_cast<int32_t>(&f - t->fields));
    char* def_text = get_field_def_val(db, t->obj_id, no);
    bool identity = cd->is_identity != 0;
    int32_t serial_id = identity ? new_identity_sequence(t, cd, to.type) : 0;
    alt_attr(db, t->obj_id, f.name, no, 0, column_type_name(to.type), to.len, cd->type_name->varying != 0,
             f.NOT_NULL || identity, identity, serial_id, ts_letter(cd->type_name), nullptr,
             identity ? nullptr : def_text);
  }
  for (AlterColumnDef* a : items) {
    int no = new_col_no(get_field_no(t, a->column));
    switch (a->action) {
      case ALTCOL_SET_DEFAULT:
      case ALTCOL_DROP_DEFAULT: {
        char* text = a->action == ALTCOL_SET_DEFAULT && a->default_expr ? strof(a->default_expr) : nullptr;
        set_field_def_val(db, t->obj_id, no, text);
        if (text) mc_free(text);
        break;
      }
      case ALTCOL_SET_NOTNULL:
        check_not_null_rows(t, {a->column});
        set_field_not_null(db, t->obj_id, no, true);
        break;
      case ALTCOL_DROP_NOTNULL:
        set_field_not_null(db, t->obj_id, no, false);
        break;
      default:
        qv_raise(ERR_ERROR, err::NO_SUPPORT);
    }
  }

  if (rewrite) {
    int32_t id = t->obj_id;
    std::vector<int> lob_cols;
    for (int i = 0; i < t->field_num; i++) {
      if (is_dropped(i)) continue;
      auto* r = redef_of(t->fields[i]);
      if ((r ? r->second.type : t->fields[i].type)->lob_flag) lob_cols.push_back(new_no[static_cast<size_t>(i)]);
    }
    for (size_t k = 0; k < added.size(); k++)
      if (added[k].type.type->lob_flag) lob_cols.push_back(t->field_num - static_cast<int>(dropped.size()) + static_cast<int>(k));
    recreate_table_stores(t, gone_indexes, lob_cols);
    old = t;
    close_table(old, 1);
    t = open_table(db, id, LOCK_NONE);
    if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
    copy_rows(copy, t);
    close_cursor(nullptr, copy);
    copy = nullptr;
    release_kept_table(old);
    old = nullptr;
    // The primary and unique keys over retyped columns keep holding: their
    // indexes are built again over the new types (a narrowing that made two
    // keys equal fails the statement).
    for (const LostKey& k : lost_keys) {
      check_unique_rows(t, k.cols);
      new_key_index(t, k.name, k.cols, k.primary);
    }
  }
  } catch (...) {
    if (copy) close_cursor(nullptr, copy);
    if (old) release_kept_table(old);
    throw;
  }

  // Constraints: each checked against the rows before it is registered.
  // New columns are read through the reopened descriptor.
  int32_t id = t->obj_id;
  if (!rewrite && (!added.empty() || !redefs.empty())) {
    close_table(t, 0);
    t = open_table(db, id, LOCK_NONE);
    if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  }
  // An identity column's own unique key gives way to a key the statement
  // states over that column alone.
  auto single = [](const ConstraintDef* k) {
    return length(k->keys) == 1 ? static_cast<const char*>(lfirst(k->keys)) : nullptr;
  };
  for (size_t i = 0; i < keys.size();) {
    bool dup = false;
    if (keys[i]->kind == CONSTR_UNIQUE && !keys[i]->name && single(keys[i]))
      for (size_t j = 0; j < keys.size() && !dup; j++)
        dup = j != i && single(keys[j]) && cata_name_eq(single(keys[i]), single(keys[j])) &&
              (keys[j]->name || keys[j]->kind == CONSTR_PRIMARY || j < i);
    if (dup) keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    else i++;
  }
  int primaries = 0;
  for (ConstraintDef* k : keys) primaries += k->kind == CONSTR_PRIMARY;
  if (primaries > 1) qv_raise(ERR_ERROR, err::MULT_PRIM_KEY, t->name);
  for (ConstraintDef* k : keys) add_key(t, k);
  for (ConstraintDef* c : checks) add_check(t, c);
  for (FkConstraint* fk : fkeys) add_fkey(t, fk);
  if (!fkeys.empty()) rebuild_tab_depends(db, t->owner_id, id);
  close_table(t, 0);
  open_table(db, id, LOCK_NONE);
  for (int32_t other : fk_others) close_cached_table(db, other);
  return rewrite ? 1 : 0;
}

void rebld_tab_data_policy(Table* t, const char* column, int32_t col_no, const char* def_text, int32_t pid,
                           int32_t opt) {
  int32_t db = t->db_id;
  int32_t id = t->obj_id;
  if (t->tab_kind > 1 || t->temp_type != 0) refuse_rewrite();
  std::string list;
  std::vector<int> lob_cols;
  for (int i = 0; i < t->field_num; i++) {
    const Field& f = t->fields[i];
    list += (list.empty() ? "" : ",") + (f.DELETED ? std::string("NULL") : sql_quoted(f.name));
    if (f.type && f.type->lob_flag) lob_cols.push_back(i);
  }
  list += (list.empty() ? "" : ",") + std::string("CAST(") + def_text + " AS BIGINT)";
  Cursor* copy = create_cursor(nullptr, ("SELECT " + list + " FROM " + table_sql_text(t)).c_str());
  if (!copy) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Table* old = nullptr;
  try {
    open_cursor(copy);
    set_tab_policy_row(db, id, pid, col_no, opt);
    reg_attr(db, id, column, col_no, 0, "BIGINT", 8, false, false, false, 0, 'n', nullptr, def_text, nullptr);
    set_table_field_num(db, id, col_no + 1);
    recreate_table_stores(t, {}, lob_cols);
    old = t;
    close_table(old, 1);
    t = open_table(db, id, LOCK_NONE);
    if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, column);
    {
      LabelChecksOff off;
      copy_rows(copy, t);
    }
    close_cursor(nullptr, copy);
    copy = nullptr;
    release_kept_table(old);
    old = nullptr;
  } catch (...) {
    if (copy) close_cursor(nullptr, copy);
    if (old) release_kept_table(old);
    throw;
  }
}
