/*
 * Turns a parsed index statement into the keys of an index descriptor, builds the index's storage,
 * and writes, changes or removes its catalog rows. form_index picks the kind and fills the
 * descriptor, build_index hands it to the storage builder of that kind, and reg_index_info records
 * it in SYS_INDEXES. Later changes find that row by index id, or by table id and key text. A drop
 * by name passes its checks and an exclusive table lock, then clears constraint rows, frees the
 * descriptor and ends in disk_drop_index for catalog rows and stores. The descriptor is gone
 * midway, so ids are copied out of it first.
 */
#include "catalog/cata_index_ddl.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "catalog/row_layer_hooks.h"
#include "parser/ddl_nodes.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/rt_index.h"
#include "storage/bitmap_index.h"
#include "storage/ft_index.h"
#include "storage/ft_voc.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "types/auth_check.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Null until another layer sets it, so it must be tested before each call, as drop_index does.
void (*g_modi_send_ddl)(int32_t action, int32_t db, int32_t schema, int32_t obj_kind, int32_t obj_id,
                        const char* text, const Table* table, bool force) = nullptr;

namespace {

constexpr int32_t kMaxKeyBytes = 1024;
// Charged for a plain key column of any type but CHAR, whatever its real width.
constexpr int32_t kOtherKeyBytes = 8;

// Relies on the geometric type ids being contiguous from TYPE_GEOMETRY to TYPE_POLYGON; a new
// geometric type must get an id inside that span.
bool is_geometric(int32_t type_id) { return type_id >= TYPE_GEOMETRY && type_id <= TYPE_POLYGON; }

bool kind_is(const char* text, const char* kind) { return strcasecmp(text, kind) == 0; }

// Resolves a name to a number that can index t->fields directly. A null name, an unknown one and a
// number outside 0 .. field_num - 1 all raise, so callers do not check the result.
int column_of(Table* t, const char* name) {
  int fno = name ? get_field_no(t, name) : NO_FIELD;
  if (fno < 0 || fno >= t->field_num) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, name ? name : "");
  return fno;
}

// Falls back from the column's own type name to the type's, then to an empty string, so the error
// messages built from it never receive null.
const char* type_name_of(const Field& f) {
  if (f.type_name) return f.type_name;
  return f.type && f.type->name ? f.type->name : "";
}

// A missing index_type becomes an empty string, matches no kind and raises; a statement that names
// no kind must therefore carry "DEFAULT" to get one chosen here.
int32_t pick_kind(Table* t, const IndexStmt* stmt) {
  const char* kind = stmt->index_type ? stmt->index_type : "";
  if (kind_is(kind, "BTREE")) return IDX_BTREE;
  if (kind_is(kind, "RTREE")) return IDX_RTREE;
  if (kind_is(kind, "FULL_TEXT") || kind_is(kind, "FULLTEXT")) return IDX_FULLTEXT;
  if (kind_is(kind, "BITMAP")) return IDX_BITMAP;
  if (kind_is(kind, "DEFAULT")) {
    // DEFAULT looks at the first key element alone: a geometric column gives an R-tree, anything
    // else a B-tree. A function element gives a B-tree too, because get_func_idx_type answers
    // null.
    auto* first = stmt->params ? static_cast<IndexElem*>(lfirst(stmt->params)) : nullptr;
    if (!first) return IDX_BTREE;
    const TType* type = first->args ? get_func_idx_type(t, first->name, first->args)
                                    : t->fields[column_of(t, first->name)].type;
    return type && is_geometric(type->type_id) ? IDX_RTREE : IDX_BTREE;
  }
  qv_raise(ERR_ERROR, err::NO_SUPPORT_IDX, kind);
  return IDX_BTREE;
}

// Serves B-tree and bitmap indexes. The caller sets idx->field_num and provides that many keys
// beforehand, since the loop stops at whichever ends first, the statement's list or field_num.
void form_btree_keys(Table* t, Index* idx, const IndexStmt* stmt) {
  int32_t key_bytes = 0;
  int i = 0;
  for (List* c = stmt->params; c && i < idx->field_num; c = lnext(c), ++i) {
    auto* e = static_cast<IndexElem*>(lfirst(c));
    IdxKey& k = idx->keys[i];
    if (e->args) {
      // A function key is filled in whole by the parser and adds nothing to key_bytes, so the
      // length limit covers plain columns only.
      k = parse_func_idx_elem(idx->mem, t, e);
    } else {
      k.field_no = column_of(t, e->name);
      column_key_type(t, k.field_no, &k);
      if (!k.cmp_func) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, e->name);
      const Field& f = t->fields[k.field_no];
      // A CHAR column counts its declared length. For example CHAR(1000) with three integer
      // columns makes 1000 + 3 * 8 = 1024 and passes; a fourth integer column makes 1032 and
      // raises.
      key_bytes += f.type && f.type->type_id == TYPE_CHAR ? f.SCALE : kOtherKeyBytes;
    }
    // Set after both branches because the function branch assigns the whole key and would
    // overwrite an earlier value.
    k.desc = static_cast<int8_t>(e->descending ? 1 : 0);
  }
  if (key_bytes > kMaxKeyBytes) qv_raise(ERR_ERROR, err::IDX_KEY_LEN);
  // Compares each pair of plain columns once. Function keys are left out, so a column may be a key
  // itself and also an argument of a function key.
  for (int a = 0; a < i; ++a) {
    if (idx->keys[a].func_expr) continue;
    for (int b = a + 1; b < i; ++b)
      if (!idx->keys[b].func_expr && idx->keys[b].field_no == idx->keys[a].field_no)
        qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, t->fields[idx->keys[a].field_no].name);
  }
  idx->table = t;
}

void form_rtree_key(Table* t, Index* idx, const IndexStmt* stmt) {
  if (length(stmt->params) > 1) qv_raise(ERR_ERROR, err::RT_ONE_FIELD);
  idx->table = t;
  auto* e = static_cast<IndexElem*>(lfirst(stmt->params));
  if (e->args) qv_raise(ERR_ERROR, err::RT_FUNC_KEY);
  int fno = column_of(t, e->name);
  const Field& f = t->fields[fno];
  idx->keys[0].field_no = fno;
  // Unlike form_btree_keys, which accepts any column type with a comparison, this demands a
  // geometric type, so an explicit RTREE on another column raises instead of falling back to a
  // B-tree.
  if (!f.type || !is_geometric(f.type->type_id)) qv_raise(ERR_ERROR, err::TYPE_CANT_RT, type_name_of(f), f.name);
  idx->keys[0].type_id = f.type->type_id;
  idx->keys[0].cmp_func = f.type->compare;
  idx->field_num = 1;
}

void form_fulltext_key(Table* t, Index* idx, const IndexStmt* stmt) {
  if (length(stmt->params) > 1) qv_raise(ERR_ERROR, err::TANTO_FT_FIELD);
  idx->table = t;
  auto* e = static_cast<IndexElem*>(lfirst(stmt->params));
  if (e->args) qv_raise(ERR_ERROR, err::FT_FUNC_KEY);
  int fno = column_of(t, e->name);
  const Field& f = t->fields[fno];
  idx->keys[0].field_no = fno;
  bool is_char = f.type && f.type->type_id == TYPE_CHAR;
  // LOB columns are accepted beside CHAR; the key is then recorded as TYPE_CHAR for both.
  if (!is_char && !f.is_lob) qv_raise(ERR_ERROR, err::TYPE_CANT_FT, type_name_of(f), f.name);
  idx->field_num = 1;
  idx->keys[0].type_id = TYPE_CHAR;
  idx->keys[0].cmp_func = SysTypeI4 ? SysTypeI4->compare : nullptr;
  // Filters and lexers stay the defaults. A vocabulary must load now: its
  // splitter is the index's for good.
  if (stmt->vocable_table) {
    idx->vocable = load_vocable_table(stmt->vocable_table);
    if (!idx->vocable) qv_raise0();
    idx->word_len = 0;
  } else {
    // Without a vocabulary the word length must be positive, and zero or less raises. A word_len
    // of 0 in the finished descriptor therefore goes with a loaded vocabulary.
    idx->word_len = stmt->word_every;
    if (idx->word_len <= 0) qv_raise(ERR_ERROR, err::PARSE);
  }
  // The statement carries no transaction option: 0, not transactional.
  idx->enable_trans = false;
}

// The first matching SYS_INDEXES row changed by `set` and written back.
template <class Set>
void update_index_row(int32_t db, CScan* s, Set set) {
  (void)db;
  // No matching row is not an error: the callers' changes are then silently skipped.
  if (!s->begin() || !s->next()) return;
  // The record is made from the table alone and holds none of the row's present values; set
  // supplies just the columns that change.
  Record* r = new_cata_record(s->table);
  set(r, s->table);
  s->update(r);
}

void remove_key_constraint(Table* t, Index* x) {
  for (List* c = t->constraints; c; c = lnext(c)) {
    auto* k = static_cast<Constraint*>(lfirst(c));
    if (k->kind == CONS_UKEY && static_cast<UKeyCons*>(k)->index == x) {
      // The constraint leaves the list before it is freed, and the function returns at once,
      // because the loop's current cell may no longer be valid after the removal.
      t->constraints = lremove(k, t->constraints);
      free_constraint(k);
      return;
    }
  }
}

// Constraint rows are matched by table id and key text, as they are not looked up by index id
// here. The text comes from the descriptor, so this must run before the descriptor is freed.
void delete_key_cons_rows(Index* x) {
  char* keys = index_key2str(x);
  KeyCell tid(x->table_id), def(keys);
  CScanRef s(new_cscan(x->db_id, sys_tables[kSysConstraints], "TABLE_ID", &tid.v, true));
  s->add_key("DEFINE", &def.v);
  if (!s->begin()) return;
  while (s->next()) {
    char* type = get_field_str(s.get(), "CONS_TYPE");
    // Accepts exactly one letter, P or U in either case. Rows of other constraint types over the
    // same columns stay.
    if (type && type[0] && !type[1] && (type[0] == 'P' || type[0] == 'p' || type[0] == 'U' || type[0] == 'u'))
      s->remove();
  }
}

// Unlinks a descriptor from its table and frees it with its key record.
void discard_index(Table* t, Index* x) {
  // An index in the table's list goes through close_table_index; one not linked there is freed
  // directly. Both paths first drop the key constraint, which is found by its pointer to x and
  // would otherwise be left dangling.
  if (member(x, t->indexes)) {
    remove_key_constraint(t, x);
    close_table_index(t, x->index_id);
    return;
  }
  remove_key_constraint(t, x);
  free_index_desc(t, x);
}

}  // namespace

std::string drop_index_text(const char* schema, const char* table, const char* index) {
  std::string out = "DROP INDEX ";
  append_quoted_name(out, schema);
  out += ".";
  append_quoted_name(out, table);
  out += ".";
  append_quoted_name(out, index);
  out += ";";
  return out;
}

// Wraps the name and arguments in a temporary key element so that the ordinary function key parser
// can check them. The null result is what pick_kind reads as not geometric.
const TType* get_func_idx_type(Table* t, const char* func_name, List* args) {
  IndexElem e{};
  e.h.tag = T_IndexElem;
  e.name = const_cast<char*>(func_name);
  e.args = args;
  // Checks the call; its result type comes with the query analyser, until
  // then a function key never selects a geometric kind.
  IdxKey k = parse_func_idx_elem(curr_mem(), t, &e);
  (void)k;
  return nullptr;
}

// Each branch also sets idx->table, which drop_index later needs to find the table. The default
// branch is full text, the one kind pick_kind can return that has no case of its own.
void form_index(Table* t, Index* idx, const IndexStmt* stmt) {
  QV_ASSERT(t && idx && stmt);
  idx->index_type = pick_kind(t, stmt);
  switch (idx->index_type) {
    case IDX_BTREE:
    case IDX_BITMAP:
      form_btree_keys(t, idx, stmt);
      break;
    case IDX_RTREE:
      form_rtree_key(t, idx, stmt);
      break;
    default:
      form_fulltext_key(t, idx, stmt);
      break;
  }
}

void build_index(Index* idx, Table* t, bool flag, int arg1, int arg2) {
  (void)flag;
  // Only a B-tree is built whatever the table's tab_kind. For a nonzero tab_kind, bitmap and
  // full-text builds return without doing anything, while an R-tree raises.
  switch (idx->index_type) {
    case IDX_BTREE:
      // arg1, arg2: the statement's degree and source scans (PARALLEL n, s),
      // 0 for the settings.
      build_btree_index(idx, -1, arg2, arg1);
      break;
    case IDX_BITMAP:
      if (t->tab_kind != 0) return;
      build_bitmap_index(idx);
      break;
    case IDX_FULLTEXT:
      if (t->tab_kind != 0) return;
      build_fulltext_index(idx);
      break;
    case IDX_RTREE:
      if (t->tab_kind != 0) qv_raise(ERR_ERROR, err::NO_SUPPORT, idx->index_name ? idx->index_name : "");
      build_rtree_index(idx);
      break;
    default:
      return;
  }
}

void reg_index_info(const IndexReg& d) {
  Table* t = sys_tables[kSysIndexes];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", d.db);
  set_field_i4(r, t, "TABLE_ID", d.table_id);
  set_field_i4(r, t, "INDEX_ID", d.index_id);
  set_field_str(r, t, "INDEX_NAME", d.name);
  set_field_i4(r, t, "INDEX_TYPE", d.index_type);
  // Stored as a signed number and cast back when read: store 3000000000 is kept as -1294967296 and
  // disk_drop_index recovers 3000000000.
  set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(d.gsto_no));
  set_field_i4(r, t, "COPY_NUM", d.copy_num);
  set_field_i4(r, t, "FIELD_NUM", d.field_num);
  set_field_str(r, t, "KEYS", d.keys);
  // These three optional texts are left unset in the new record when absent.
  if (d.filter) set_field_str(r, t, "FILTER", d.filter);
  if (d.vocable) set_field_str(r, t, "VOCABLE", d.vocable);
  if (d.lexer) set_field_str(r, t, "LEXER", d.lexer);
  set_field_i4(r, t, "WORD_LEN", d.word_len);
  set_field_bool(r, t, "ENABLE_TRANS", d.enable_trans);
  set_field_bool(r, t, "IS_PRIMARY", d.is_primary);
  set_field_bool(r, t, "IS_UNIQUE", d.is_unique);
  set_field_bool(r, t, "NOLOGGING", d.nologging);
  set_field_bool(r, t, "IS_LOCAL", d.is_local);
  set_field_i4(r, t, "PARTI_TYPE", d.parti_type);
  set_field_i4(r, t, "PARTI_NUM", d.parti_num);
  set_field_str(r, t, "PARTI_KEY", d.parti_key);
  set_field_i4(r, t, "SUBPARTI_TYPE", d.subparti_type);
  set_field_i4(r, t, "SUBPARTI_NUM", d.subparti_num);
  set_field_str(r, t, "SUBPARTI_KEY", d.subparti_key);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "IS_SYS", curr_thd()->user_id < 0);
  set_field_bool(r, t, "VALID", true);
  g_row_layer.insert_table_row(t, r, 0);
}

// Changes the catalog row only; a descriptor already in memory keeps its state. The same holds for
// the next two functions.
void set_index_valid(int32_t db, int32_t index_id, bool valid) {
  KeyCell iid(index_id);
  CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "INDEX_ID", &iid.v, true));
  update_index_row(db, s.get(), [&](Record* r, Table* t) { set_field_bool(r, t, "VALID", valid); });
}

void cata_set_index_type(int32_t db, int32_t index_id, bool primary, bool unique) {
  KeyCell iid(index_id);
  CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "INDEX_ID", &iid.v, true));
  update_index_row(db, s.get(), [&](Record* r, Table* t) {
    set_field_bool(r, t, "IS_PRIMARY", primary);
    set_field_bool(r, t, "IS_UNIQUE", unique);
  });
}

// Finds the index by its key text, so keys must be written just as the KEYS column holds it. Only
// the first matching row is changed.
void set_index_not_uk(Table* t, const char* keys) {
  KeyCell tid(t->obj_id), k(keys);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysIndexes], "TABLE_ID", &tid.v, true));
  s->add_key("KEYS", &k.v);
  update_index_row(t->db_id, s.get(), [&](Record* r, Table* st) {
    set_field_bool(r, st, "IS_PRIMARY", false);
    set_field_bool(r, st, "IS_UNIQUE", false);
  });
}

// Rewrites KEYS from the descriptor's current keys. set_index_not_uk and drop_uk_index search by
// this text, so a stale value would make them miss the index.
void rebuild_index_keys(Index* idx) {
  char* keys = index_key2str(idx);
  KeyCell iid(idx->index_id);
  CScanRef s(new_cscan(idx->db_id, sys_tables[kSysIndexes], "INDEX_ID", &iid.v, true));
  update_index_row(idx->db_id, s.get(), [&](Record* r, Table* t) { set_field_str(r, t, "KEYS", keys); });
}

void disk_drop_index(int32_t db, int32_t index_id) {
  KeyCell iid(index_id);
  int32_t parti_type, subparti_type;
  {
    CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "INDEX_ID", &iid.v, true));
    // Without a SYS_INDEXES row nothing more is removed, since the partition types that steer the
    // later steps are read from it.
    if (!s->begin() || !s->next()) return;
    parti_type = get_field_i4(s.get(), "PARTI_TYPE");
    subparti_type = get_field_i4(s.get(), "SUBPARTI_TYPE");
    // Store number 0 means there is no store to drop. The number has to be read before the row is
    // removed.
    if (uint32_t g = static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NO"))) delay_drop_gstores(g);
    s->remove();
  }
  if (parti_type) {
    CScanRef s(new_cscan(db, sys_tables[kSysIdxPartis], "INDEX_ID", &iid.v, true));
    if (s->begin())
      while (s->next()) {
        // One store per partition, or one per subpartition; the column holds
        // native 4-byte numbers either way.
        const uint8_t* b = get_field_bin(s.get(), "GSTO_NOS");
        int32_t len = b ? get_field_len(s.get(), "GSTO_NOS") : 0;
        // Takes whole numbers only: 12 bytes give those at offsets 0, 4 and 8, while 10 bytes
        // would give two and ignore the rest. memcpy is used because the column's bytes need not
        // be aligned for a 4-byte read.
        for (int32_t i = 0; i + 4 <= len; i += 4) {
          uint32_t g;
          memcpy(&g, b + i, 4);
          if (g) delay_drop_gstores(g);
        }
        s->remove();
      }
  }
  // Only rows are removed here; the subpartitions' stores were already dropped through GSTO_NOS
  // above.
  if (subparti_type) {
    CScanRef s(new_cscan(db, sys_tables[kSysIdxSubpartis], "INDEX_ID", &iid.v, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
}

// The order matters: constraint rows need the descriptor's key text, the ids must be copied before
// discard_index frees it, and the catalog rows go last by those copies. idx is unusable
// afterwards, and an index without a table is left alone.
void drop_index(Index* idx) {
  Table* t = idx->table;
  if (!t) return;
  // A single node holds no duplicate stores of other nodes to drop.
  if (idx->is_primary || idx->is_unique) delete_key_cons_rows(idx);
  int32_t db = idx->db_id, id = idx->index_id;
  discard_index(t, idx);
  disk_drop_index(db, id);
}

// The inner block ends the scan before drop_index removes the very row it stands on. If the table
// has no descriptor for the id, nothing is dropped.
void drop_uk_index(Table* t, const char* keys) {
  int32_t index_id = 0;
  {
    KeyCell tid(t->obj_id), k(keys);
    CScanRef s(new_cscan(t->db_id, sys_tables[kSysIndexes], "TABLE_ID", &tid.v, true));
    s->add_key("KEYS", &k.v);
    if (!s->begin() || !s->next()) return;
    index_id = get_field_i4(s.get(), "INDEX_ID");
  }
  if (index_id < 1) return;
  if (Index* x = get_index(t, index_id)) drop_index(x);
}

void drop_index(int32_t db, const char* name) {
  const char* dot = name ? strrchr(name, '.') : nullptr;
  if (!dot) qv_raise(ERR_ERROR, err::IDX_TAB_NAME, name ? name : "");
  // Splits at the last dot: "S.T.I" gives table "S.T" and index "I". A name without a dot raises,
  // as the table must be given.
  std::string table_part(name, static_cast<size_t>(dot - name));
  const char* index_part = dot + 1;

  // A session's local temporary table keeps its indexes in memory only, as
  // CREATE INDEX made them there.
  if (Table* tmp = get_temp_table(table_part.c_str()); tmp && tmp->temp_type == 1 && tmp->tab_kind == 0) {
    if (tmp->stmt_refs > 0) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, table_part.c_str());
    Index* x = get_index(tmp, index_part);
    if (!x) qv_raise(ERR_ERROR, err::IDX_NO_EXIST, index_part);
    if (x->is_primary || x->is_unique) qv_raise(ERR_ERROR, err::DROP_KEY_INDEX, index_part);
    drop_temp_index(tmp, x);
    return;
  }

  // Existence, use and privilege are checked from the catalog first, so a hopeless request fails
  // without waiting for the exclusive lock.
  ObjInfo info = get_obj_info(db, 0, table_part.c_str());
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table_part.c_str());
  if (using_table(db, info.obj_id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, table_part.c_str());
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE,
                      AUTH_DROP_INDEX))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  int32_t index_id = get_index_id(db, info.obj_id, index_part);
  if (index_id == 0) qv_raise(ERR_ERROR, err::IDX_NO_EXIST, index_part);

  Table* t = open_table(db, table_part.c_str(), LOCK_X, g_ddl_timeout);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table_part.c_str());
  if (t->tab_kind == 1) qv_raise(ERR_ERROR, err::IOT_DROP_INDEX, index_part);
  // The index may have a catalog row but no descriptor in the opened table; then the rows and
  // stores are dropped by id alone. A primary or unique index is refused, as it belongs to a
  // constraint.
  if (Index* x = get_index(t, index_part)) {
    if (x->is_primary || x->is_unique) qv_raise(ERR_ERROR, err::DROP_KEY_INDEX, index_part);
    // Read before drop_index frees x, because the notification below still needs the id.
    index_id = x->index_id;
    drop_index(x);
  } else {
    disk_drop_index(db, index_id);
  }
  ddl_notify(DDL_DROP_INDEX, db, t->obj_id, index_id);

  // The drop is forwarded as statement text with the schema spelled out. The modify key is rebuilt
  // after the index is gone, whether or not a send hook is set.
  if (t->modi_flags) {
    char* schema = get_schema_name(db, t->schema_id);
    std::string text = drop_index_text(schema, t->name, index_part);
    build_modify_key(t, true);
    if (g_modi_send_ddl) g_modi_send_ddl(MODI_DDL_DROP_INDEX, db, t->schema_id, OBJ_TABLE, t->obj_id, text.c_str(), t, false);
  }
}
