// CREATE INDEX: the statement's checks, the index's id and layout (local
// with its partitioned table, or one store), its catalog rows and stores,
// the descriptor attached to the open table and built over its rows, all
// inside the DDL frame; a forced checkpoint follows a success.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "parser/node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/ddl_frame.h"
#include "stmt/ddl_parti.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "trans/checkpoint.h"
#include "types/auth_check.h"
#include "types/qvvar.h"

namespace {

constexpr int kStoreKindRows = 0;
constexpr int kStoreKindTemp = 1;
constexpr int32_t kPartiNone = -1;
constexpr int32_t kPartiLocal = 0;
constexpr int32_t kPartiGlobal = 1;

int list_len(const List* l) {
  int n = 0;
  for (; l; l = lnext(l)) n++;
  return n;
}

// A scratch descriptor for the statement's keys, in curr_mem().
Index* scratch_index(Table* t, const IndexStmt* st) {
  int n = list_len(st->params);
  if (n < 1) n = 1;
  auto* x = static_cast<Index*>(mc_alloc0(curr_mem(), sizeof(Index) + sizeof(IdxKey) * static_cast<size_t>(n)));
  x->field_num = n;
  x->table = t;
  x->mem = curr_mem();
  x->db_id = t->db_id;
  x->table_id = t->obj_id;
  x->index_name = st->index;
  x->is_unique = st->unique != 0;
  x->temp_type = t->temp_type;
  form_index(t, x, st);
  return x;
}

// 241 naming the index of the table that already has the same keys: the
// one the user has to drop or use.
void exists_index(Table* t, const char* keys) {
  QVVar id{};
  var_set<int32_t>(&id, t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysIndexes], "TABLE_ID", &id, false));
  if (!s->begin()) return;
  while (s->next()) {
    char* old = get_field_str(s.get(), "KEYS");
    bool same = old && strcasecmp(old, keys) == 0;
    if (old) mc_free(old);
    if (same) {
      char* name = get_field_str(s.get(), "INDEX_NAME");
      qv_raise(ERR_ERROR, err::IDX_EXIST, name ? name : "");
    }
  }
}

std::string parti_key_text(const Table* t, const int16_t* cols, int n) {
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i) out += ",";
    append_quoted_name(out, t->fields[cols[i]].name);
  }
  return out;
}

// Whether the index is local to its partitioned table; raises 420 for a
// LOCAL unique index whose key does not lead with the partition keys.
bool decide_local(Table* t, const IndexStmt* st, const Index* x) {
  if (t->temp_type != 0 || !t->PARTI_TYPE) return false;
  if (st->parti_kind == kPartiGlobal) return false;
  bool leads = key_leads_with_parti_keys(t, x);
  if (st->parti_kind == kPartiLocal) {
    if (x->is_unique && !leads) qv_raise(ERR_ERROR, err::UK_PARTI_KEY);
    return true;
  }
  return !x->is_unique || leads;
}

// One SYS_IDX_PARTIS row per table partition, each with its slot stores.
void write_local_partis(Table* t, int32_t index_id, int copies) {
  Table* s = sys_tables[kSysIdxPartis];
  int subs = t->SUBPARTI_TYPE && t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1;
  for (int p = 0; p < t->PARTI_NUM; p++) {
    std::vector<uint32_t> stores;
    for (int j = 0; j < subs; j++) stores.push_back(new_table_store(t->db_id, t->obj_id, copies, kStoreKindRows));
    Record* r = new_cata_record(s);
    set_field_i4(r, s, "DB_ID", t->db_id);
    set_field_i4(r, s, "INDEX_ID", index_id);
    set_field_i4(r, s, "PARTI_NO", p);
    if (t->parti_names && t->parti_names[p]) set_field_str(r, s, "PARTI_NAME", t->parti_names[p]);
    set_field_data(r, s, "GSTO_NOS", stores.data(), static_cast<int>(stores.size() * sizeof(uint32_t)));
    insert_table_row(s, r, 0);
    mc_free(r);
  }
}

std::vector<DdlColumn> own_parti_columns(const Table* t) {
  std::vector<DdlColumn> cols;
  for (int i = 0; i < t->field_num; i++) {
    const Field& f = t->fields[i];
    if (!f.DELETED) cols.push_back(DdlColumn{f.name, f.type, f.SCALE > 0 ? f.SCALE : -1});
  }
  return cols;
}

// An index partitioned on its own: its partition keys, then its
// subpartition keys, lead its key (entries and search keys are routed by
// their leading items): 420 for a unique index, 464 for another.
void check_own_partitioning(const Table* t, const Index* x, const PartiProp* p, const PartiProp* sub,
                            const std::vector<DdlColumn>& cols) {
  check_parti_keys(cols, p);
  if (sub && p->kind == PARTI_HASH) qv_raise(ERR_ERROR, err::NO_SUBPARTI_ALLOWED);
  if (sub) check_parti_keys(cols, sub);
  if (p->interval) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int k = 0;
  for (const PartiProp* q : {p, sub}) {
    for (const List* c = q ? q->keys : nullptr; c; c = lnext(c), k++) {
      auto* name = static_cast<const char*>(lfirst(c));
      bool leads = k < x->field_num && !x->keys[k].func_expr && x->keys[k].field_no < t->field_num &&
                   cata_name_eq(t->fields[x->keys[k].field_no].name, name);
      if (leads) continue;
      if (x->is_unique) qv_raise(ERR_ERROR, err::UK_PARTI_KEY);
      qv_raise(ERR_ERROR, err::PARTI_KEY_ERR, name);
    }
  }
}

void create_index(IndexStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  Table* t = open_table(db, st->table, LOCK_X, ddl_wait_ms(st->wait));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (t->tab_kind > 1) qv_raise(ERR_ERROR, err::IDX_ON_VIRTUAL);
  if (t->tab_kind == 1 && t->iot_index) qv_raise(ERR_ERROR, err::IOT_OTHER_INDEX);
  if (get_index_id(db, t->obj_id, st->index)) qv_raise(ERR_ERROR, err::IDX_EXIST, st->index);
  if (st->subpartitioning && !st->partitioning) qv_raise(ERR_ERROR, err::TAB_NO_PARTI, st->table);
  if (t->temp_type != 1 &&
      !sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_CREATE_INDEX))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // An index of a temporary table is never partitioned.
  auto* own = t->temp_type == 0 ? reinterpret_cast<PartiProp*>(st->partitioning) : nullptr;
  auto* own_sub = own ? reinterpret_cast<PartiProp*>(st->subpartitioning) : nullptr;

  Index* x = scratch_index(t, st);
  if (x->is_unique && x->index_type != IDX_BTREE) qv_raise(ERR_ERROR, err::UK_NOT_BTREE);
  std::vector<DdlColumn> cols;
  if (own) {
    cols = own_parti_columns(t);
    check_own_partitioning(t, x, own, own_sub, cols);
  }
  char* keys = index_key2str(x);
  exists_index(t, keys);
  bool local = decide_local(t, st, x);

  int32_t index_id = alloc_oid(db);
  int copies = t->copy_num > 0 ? t->copy_num : 1;
  IndexReg r;
  r.db = db;
  r.table_id = t->obj_id;
  r.index_id = index_id;
  r.name = st->index;
  r.index_type = x->index_type;
  r.field_num = x->field_num;
  r.keys = keys;
  r.copy_num = copies;
  r.is_unique = x->is_unique;
  r.is_local = local;
  r.word_len = x->word_len;
  r.vocable = st->vocable_table;
  std::string pkey, skey;
  if (local || !own) {
    place_index_stores(t, local, r, pkey, skey);
  } else {
    r.parti_type = own->kind;
    r.parti_num = parti_count(own);
    r.parti_key = form_parti_key_str(own->keys);
    if (own_sub) {
      r.subparti_type = own_sub->kind;
      r.subparti_num = parti_count(own_sub);
      r.subparti_key = form_parti_key_str(own_sub->keys);
    }
    process_partition(db, t->obj_id, own, own_sub, cols, copies, 0, index_id);
  }
  reg_index_info(r);
  char* cons_name = nullptr;
  if (x->is_unique) {
    cons_name = gen_cons_name("UK");
    reg_constraint(db, t->obj_id, cons_name, 'U', keys);
  }

  // The descriptor is loaded from the rows just written and built; on any
  // failure it leaves the table again and the frame's rollback removes the
  // rows and stores.
  open_table_index(t, index_id);
  Index* idx = get_index(t, index_id);
  if (!idx) qv_raise(ERR_ERROR, err::IDX_DAMAGE, st->index);
  try {
    build_index(idx, t, st->online != 0, static_cast<int>(st->h.parallel), st->parallel2);
    if (!idx->valid) qv_raise(ERR_ERROR, err::IDX_INVALID, st->index);
    if (cons_name)
      if (Constraint* c = make_check_ukey(cons_name, idx)) t->constraints = cata_lappend(t->constraints, c);
  } catch (const QVEx&) {
    close_table_index(t, index_id);
    throw;
  }
  renew_referencing_scans(t);
  // The sessions' instances of a global temporary table keep the indexes
  // they were opened with; new instances load this one.
  if (t->temp_type == 0) ddl_notify(DDL_CREATE_INDEX, db, t->obj_id, index_id);
  // A new unique key may be the shorter modify key.
  if (t->modi_flags) build_modify_key(t, true);
  ddl_capture(MODI_DDL_CREATE_INDEX, t->schema_id, OBJ_TABLE, t->obj_id, t);
}

// An index of a local temporary table: in memory only, on a temporary
// store of its own; a failure leaves the table as it was.
void create_local_temp_index(Table* t, IndexStmt* st) {
  for (List* l = t->indexes; l; l = lnext(l))
    if (cata_name_eq(static_cast<Index*>(lfirst(l))->index_name, st->index))
      qv_raise(ERR_ERROR, err::IDX_EXIST, st->index);
  Index* x = scratch_index(t, st);
  if (x->is_unique && x->index_type != IDX_BTREE) qv_raise(ERR_ERROR, err::UK_NOT_BTREE);
  std::string keys = index_key2str(x);
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* other = static_cast<Index*>(lfirst(l));
    char* old = index_key2str(other);
    bool same = old && strcasecmp(old, keys.c_str()) == 0;
    if (same) qv_raise(ERR_ERROR, err::IDX_EXIST, other->index_name);
  }
  auto id = static_cast<int32_t>(alloc_temp_oid(t->db_id));
  Index* idx = nullptr;
  try {
    idx = add_temp_index(t, id, st->index, x->index_type, keys.c_str(), x->field_num, x->is_unique, false);
    idx->word_len = x->word_len;
    idx->vocable = x->vocable;
    build_index(idx, t, st->online != 0, static_cast<int>(st->h.parallel), st->parallel2);
    if (!idx->valid) qv_raise(ERR_ERROR, err::IDX_INVALID, st->index);
    if (x->is_unique)
      if (Constraint* c = make_check_ukey(gen_cons_name("UK"), idx)) t->constraints = cata_lappend(t->constraints, c);
  } catch (const QVEx&) {
    if (idx) drop_temp_index(t, idx);
    else release_temp_oid(t->db_id, static_cast<uint32_t>(id));
    throw;
  }
  renew_referencing_scans(t);
}

void checkpoint_all() { sys_checkpoint(); }

}  // namespace

void (*ddl_index_checkpoint)() = checkpoint_all;

// Whether the key begins with the table's partition key columns and then
// its subpartition key columns, each a plain column.
bool key_leads_with_parti_keys(const Table* t, const Index* x) {
  std::vector<int> need(t->parti_keys, t->parti_keys + t->parti_key_num);
  if (t->SUBPARTI_TYPE) need.insert(need.end(), t->subparti_keys, t->subparti_keys + t->subparti_key_num);
  if (x->field_num < static_cast<int>(need.size())) return false;
  for (size_t i = 0; i < need.size(); i++) {
    const IdxKey& k = x->keys[i];
    if (k.func_expr || k.field_no != need[i]) return false;
  }
  return true;
}

void place_index_stores(Table* t, bool local, IndexReg& r, std::string& pkey, std::string& skey) {
  if (local) {
    pkey = parti_key_text(t, t->parti_keys, t->parti_key_num);
    r.is_local = true;
    r.parti_type = t->PARTI_TYPE;
    r.parti_num = t->PARTI_NUM;
    r.parti_key = pkey.c_str();
    if (t->SUBPARTI_TYPE) {
      skey = parti_key_text(t, t->subparti_keys, t->subparti_key_num);
      r.subparti_type = t->SUBPARTI_TYPE;
      r.subparti_num = t->SUBPARTI_NUM;
      r.subparti_key = skey.c_str();
    }
    write_local_partis(t, r.index_id, r.copy_num);
  } else if (t->temp_type == 0) {
    r.gsto_no = new_table_store(t->db_id, t->obj_id, r.copy_num, kStoreKindRows);
  }
}

void create_index_in_frame(Node* node) {
  auto* st = reinterpret_cast<IndexStmt*>(node);
  Thd* thd = curr_thd();
  ObjInfo info = get_obj_info(thd->db_id, -1, st->table);
  if (info.obj_type == OBJ_TABLE) audit_step(AUDIT_INDEX, 0, 0, st->index, OBJ_INDEX, AUTH_CREATE);
  if (info.obj_type != OBJ_TABLE) {
    Table* tmp = get_temp_table(st->table);
    if (!tmp || tmp->temp_type != 1) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
    return create_local_temp_index(tmp, st);
  }
  if (info.is_sys) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (using_table(thd->db_id, info.obj_id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, st->table);
  create_index(st);
}

void ddl_cre_index(Node* node) {
  run_ddl([&] { create_index_in_frame(node); });
  ddl_index_checkpoint();
}
