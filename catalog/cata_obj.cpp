// The object registry over SYS_OBJECTS: row writers, name and id look-ups
// (cache, rows, synonym chains), qualified names, validity and owner changes
// in the kinds' own tables, and the per-kind close and drop dispatch.
#include "catalog/cata_obj.h"

#include <atomic>
#include <cstring>

#include "catalog/cata_index_ddl.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/qvvar.h"

namespace {

// Display names and the kinds' own tables, by type code.
struct ObjKind {
  const char* name;
  int32_t table;         // SysTab of the kind's own row, -1: none
  // The key column scan_by_id searches in that table; null exactly where table is -1, so callers
  // test table before they use it.
  const char* id_column;
};
// Indexed by type code, so the order of the entries is fixed: inserting one in the middle would
// shift the names and tables of all later kinds. Entry 0 is the name for codes out of range.
const ObjKind kObjKinds[OBJ_TYPE_MAX + 1] = {
    {"Unknow", -1, nullptr},
    {"Database", -1, nullptr},
    {"Tablespace", -1, nullptr},
    {"Undo segment", -1, nullptr},
    {"Shcema", -1, nullptr},
    {"Table", kSysTables, "TABLE_ID"},
    {"Field", -1, nullptr},
    {"Storaged procedure[Function]", kSysProcedures, "PROC_ID"},
    {"Sequence", kSysSequences, "SEQ_ID"},
    {"View", kSysViews, "VIEW_ID"},
    {"Index", -1, nullptr},
    {"Trigger", kSysTriggers, "TRIG_ID"},
    {"DBInfo link", -1, nullptr},
    {"Replication", -1, nullptr},
    {"MView", -1, nullptr},
    {"Synonym", -1, nullptr},
    {"User", -1, nullptr},
    {"Role", -1, nullptr},
    {"Package", kSysPackages, "PACK_ID"},
    {"UDT", kSysTypes, "TYPE_ID"},
    {"Directory", -1, nullptr},
    {"Cluster", -1, nullptr},
    {"Job", -1, nullptr},
    {"Policy", -1, nullptr},
    {"User policy", -1, nullptr},
    {"Table policy", -1, nullptr},
    {"Audit", -1, nullptr},
    {"Session", -1, nullptr},
    {"View field", -1, nullptr},
    {"Domain", -1, nullptr},
};

// Written at registration only.
ObjKindOps kind_ops[OBJ_TYPE_MAX + 1];

int32_t current_schema() {
  Thd* thd = curr_thd();
  return thd ? thd->schema_id : 0;
}

Table* objects_table() { return sys_tables[kSysObjects]; }

// The first row of the table in db whose column equals id, made current.
// Null scan holder content when there is none.
CScan* scan_by_id(int32_t db, Table* tab, const char* column, int32_t id, bool for_update) {
  KeyCell key(id);
  return new_cscan(db, tab, column, &key.v, for_update);
}

// True leaves the scan on the row it found, which is the row that the field reads, update and
// remove then work on; false means there is no such row.
bool first_row(CScanRef& s) { return s->begin() && s->next(); }

// One column of the current row rewritten.
void rewrite_i4(CScanRef& s, const char* column, int32_t v) {
  Record* rec = new_cata_record(s->table);
  set_field_i4(rec, s->table, column, v);
  s->update(rec);
}
void rewrite_bool(CScanRef& s, const char* column, bool v) {
  Record* rec = new_cata_record(s->table);
  set_field_bool(rec, s->table, column, v);
  s->update(rec);
}

// The name comes from the caller because the look-up by name already has the text, while the
// look-up by id reads it from the row.
ObjInfo info_of_row(CScan* s, const char* name) {
  ObjInfo r{};
  r.obj_id = get_field_i4(s, "OBJ_ID");
  r.obj_type = get_field_i4(s, "OBJ_TYPE");
  r.owner_id = get_field_i4(s, "USER_ID");
  r.schema_id = get_field_i4(s, "SCHEMA_ID");
  r.name = name;
  r.is_sys = get_field_i1(s, "IS_SYS") == 1;
  return r;
}

// The first row of (schema, name) not marked dropped; the name copied.
ObjInfo load_obj_info(int32_t db, int32_t schema, const char* name) {
  // These cells are declared before the scan, which keeps their addresses valid until after the
  // scan is destroyed.
  KeyCell n(name), sc(schema), no(false);
  CScanRef s(new_cscan(db, objects_table(), "OBJ_NAME", &n.v, false));
  s->add_key("SCHEMA_ID", &sc.v);
  s->add_key("DROPED", &no.v);
  if (!first_row(s)) return ObjInfo{};
  return info_of_row(s.get(), mc_strdup(curr_mem(), name));
}

ObjInfo find_in(int32_t db, int32_t schema, const char* name) {
  ObjInfo r{};
  if (cache_get_obj_info(db, schema, name, r)) return r;
  return load_obj_info(db, schema, name);
}

// Counts the first synonym look-up as well: one before the loop in get_obj_info and at most ten
// inside it.
constexpr int kSynonymHops = 11;

char* cache_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema) {
  return cache_get_synonym(db, schema < 1 ? current_schema() : schema, name, target_schema);
}

}  // namespace

ObjNameLookups g_obj_name_lookups{
    .schema_id = cache_get_schema_id, .schema_name = cache_get_schema_name, .synonym = cache_synonym};

const char* obj_type_name(int32_t code) {
  return code >= 1 && code <= OBJ_TYPE_MAX ? kObjKinds[code].name : kObjKinds[0].name;
}

void set_obj_kind_ops(int32_t code, const ObjKindOps& ops) {
  QV_ASSERT(code >= 1 && code <= OBJ_TYPE_MAX);
  kind_ops[code] = ops;
}

void reg_obj_info(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, int32_t type,
                  bool is_sys) {
  Table* t = objects_table();
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "USER_ID", owner);
  set_field_i4(rec, t, "SCHEMA_ID", schema);
  set_field_i4(rec, t, "OBJ_ID", id);
  set_field_str(rec, t, "OBJ_NAME", name);
  set_field_i4(rec, t, "OBJ_TYPE", type);
  set_field_bool(rec, t, "IS_SYS", is_sys);
  // load_obj_info searches with DROPED false as a key, so the column must be written here for the
  // new object to be found by name.
  set_field_bool(rec, t, "DROPED", false);
  g_row_layer.insert_table_row(t, rec, 0);
}

void delete_obj_info(int32_t db, int32_t id) {
  CScanRef s(scan_by_id(db, objects_table(), "OBJ_ID", id, true));
  if (first_row(s)) s->remove();
}

void set_obj_droped(int32_t db, int32_t id, bool flag) {
  CScanRef s(scan_by_id(db, objects_table(), "OBJ_ID", id, true));
  if (first_row(s)) rewrite_bool(s, "DROPED", flag);
}

ObjInfo get_obj_info(int32_t db, int32_t schema, const char* name) {
  if (!name) return ObjInfo{};
  if (const char* dot = strchr(name, '.')) {
    // Schema names are at most 128 characters held in 128 bytes: a longer
    // qualifier names no schema.
    size_t n = static_cast<size_t>(dot - name);
    if (n >= 128) return ObjInfo{};
    char qual[128];
    memcpy(qual, name, n);
    qual[n] = 0;
    schema = g_obj_name_lookups.schema_id(db, qual);
    // An unknown qualifier ends the search; the name is not tried in the current schema instead.
    if (schema == 0) return ObjInfo{};
    name = dot + 1;
  } else if (schema < 1) {
    schema = current_schema();
  }
  ObjInfo r = find_in(db, schema, name);
  // Objects win over synonyms: the synonym chain is followed only when neither the cache nor the
  // rows have an object of this name.
  if (r.obj_type != 0) return r;

  int32_t ts = schema;
  char* target = g_obj_name_lookups.synonym(db, schema, name, ts);
  if (!target) return ObjInfo{};
  // The limit also ends a cycle: with a naming b and b naming a, the loop stops after hop 10 and
  // the last target is looked up as an ordinary object.
  for (int hop = 1; hop < kSynonymHops; hop++) {
    int32_t next_schema = ts;
    char* next = g_obj_name_lookups.synonym(db, ts, target, next_schema);
    if (!next) break;
    // The old target is freed only after the look-up that reads it has returned its successor.
    mc_free(target);
    target = next;
    ts = next_schema;
  }
  if (ts < 1) ts = current_schema();
  // When the rows answer, the name is a copy of target, and when nothing is found it is null; in
  // both cases target is no longer needed and is freed below.
  r = find_in(db, ts, target);
  // A cache hit names the target text itself; keep it then.
  if (r.name != target) mc_free(target);
  return r;
}

ObjInfo get_obj_info(int32_t db, int32_t id) {
  ObjInfo r{};
  if (cache_get_obj_info(db, id, r)) return r;
  CScanRef s(scan_by_id(db, objects_table(), "OBJ_ID", id, false));
  if (!first_row(s)) return ObjInfo{};
  // Unlike the look-up by name, no DROPED key is added, so an object marked dropped can still be
  // described, and drop_obj can still find its kind.
  return info_of_row(s.get(), get_field_str(s.get(), "OBJ_NAME"));
}

char* get_obj_name(int32_t db, int32_t id) {
  ObjInfo r = get_obj_info(db, id);
  if (r.obj_type == 0) return nullptr;
  char* schema = g_obj_name_lookups.schema_name(db, r.schema_id);
  const char* s = schema ? schema : "";
  const char* n = r.name ? r.name : "";
  size_t ls = strlen(s), ln = strlen(n);
  // Two extra bytes hold the full stop and the closing NUL: "abc" and "t1" need 3 + 2 + 2 = 7. An
  // unknown schema gives an empty part, as in ".t1".
  char* out = static_cast<char*>(mc_alloc(curr_mem(), ls + ln + 2));
  memcpy(out, s, ls);
  out[ls] = '.';
  memcpy(out + ls + 1, n, ln + 1);
  if (schema) mc_free(schema);
  // The name is freed here whether the cache or the row supplied it, so this relies on the look-up
  // by id handing its caller an owned copy in both cases.
  if (r.name) mc_free(const_cast<char*>(r.name));
  return out;
}

void set_obj_valid(int32_t db, int32_t type, int32_t id, bool valid) {
  if (type < 1 || type > OBJ_TYPE_MAX || kObjKinds[type].table < 0) return;
  const ObjKind& k = kObjKinds[type];
  CScanRef s(scan_by_id(db, sys_tables[k.table], k.id_column, id, true));
  if (first_row(s)) rewrite_bool(s, "VALID", valid);
}

void set_pack_all_ok(int32_t db, int32_t pack, bool all_ok) {
  const ObjKind& k = kObjKinds[OBJ_PACKAGE];
  if (k.table < 0) return;
  CScanRef s(scan_by_id(db, sys_tables[k.table], k.id_column, pack, true));
  if (first_row(s)) rewrite_bool(s, "ALL_OK", all_ok);
}

void run_validity_change(const ValidityRec& rec) {
  TransCtl* ctl = curr_thd()->curr_trans;
  try {
    begin_trans(false);
    // The record's kind is used as the object type code in the last branch. A package whose ok is
    // 0 also ends there and loses VALID, while one with ok set has only ALL_OK written.
    if (rec.kind == VK_INDEX) set_index_valid(rec.db, rec.object, false);
    else if (rec.kind == VK_PACKAGE && rec.ok) set_pack_all_ok(rec.db, rec.object, rec.all_ok != 0);
    else set_obj_valid(rec.db, rec.kind, rec.object, false);
    commit_trans(ctl);
  } catch (const QVEx& e) {
    // Dropped: the object stays as the catalog has it, and the next open
    // that finds it broken reports it again.
    reg_sys_trace("VALIDITY", "kind=%d db=%d obj=%d errno=%d", rec.kind, rec.db, rec.object, e.err_no);
    // The error may have come after the transaction ended, so only an active one is rolled back.
    // If the rollback itself raises, clean_trans takes over and that error does not leave the task
    // either.
    if (ctl && ctl->active) {
      try {
        abort_trans(ctl);
      } catch (const QVEx&) {
        clean_trans(ctl);
      }
    }
  }
}

// The registry row is changed first because it supplies the type that selects the kind's own
// table. Without that row type stays 0 and the second update is skipped, but a cached object still
// gets the new owner. The inner block closes the first scan before the second one opens.
void chg_obj_owner(int32_t db, int32_t id, int32_t owner) {
  int32_t type = 0;
  {
    CScanRef s(scan_by_id(db, objects_table(), "OBJ_ID", id, true));
    if (first_row(s)) {
      type = get_field_i4(s.get(), "OBJ_TYPE");
      rewrite_i4(s, "USER_ID", owner);
    }
  }
  if (type >= 1 && type <= OBJ_TYPE_MAX && kObjKinds[type].table >= 0) {
    const ObjKind& k = kObjKinds[type];
    CScanRef s(scan_by_id(db, sys_tables[k.table], k.id_column, id, true));
    if (first_row(s)) rewrite_i4(s, "USER_ID", owner);
  }
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) o->owner_id = owner;
}

// Only the registry row and the cached object are changed; unlike an owner change, the kind's own
// table is not touched.
void set_obj_schema(int32_t db, int32_t id, int32_t schema) {
  {
    CScanRef s(scan_by_id(db, objects_table(), "OBJ_ID", id, true));
    if (first_row(s)) rewrite_i4(s, "SCHEMA_ID", schema);
  }
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) o->schema_id = schema;
}

namespace {
std::atomic<uint64_t> g_descriptor_epoch{1};
}  // namespace

uint64_t descriptor_epoch() { return g_descriptor_epoch.load(std::memory_order_acquire); }
// The release half of this increment pairs with the acquire load in descriptor_epoch: a thread
// that reads the new value also sees what the freeing thread wrote before it. Comparing a
// remembered value with the current one therefore shows whether a descriptor was freed in between.
void note_descriptor_freed() { g_descriptor_epoch.fetch_add(1, std::memory_order_acq_rel); }

void close_obj(QVDBObj* obj, int keep) {
  // The range test protects the index into kind_ops. A kind that has installed no close routine
  // leaves the object as it is.
  int32_t type = obj->obj_type;
  if (type >= 1 && type <= OBJ_TYPE_MAX && kind_ops[type].close) kind_ops[type].close(obj, keep);
}

void drop_obj(int32_t db, int32_t id) {
  // An id without a row gives type 0, which fails the range test below, so dropping an unknown id
  // does nothing.
  ObjInfo info = get_obj_info(db, id);
  int32_t type = info.obj_type;
  if (type >= 1 && type <= OBJ_TYPE_MAX && kind_ops[type].drop) kind_ops[type].drop(db, info);
}

void close_all_objs(int32_t db) {
  CScanRef s(new_cscan(db, objects_table(), nullptr, nullptr, false));
  if (!s->begin()) return;
  // The rows only supply the ids: an object that is not in the cache has nothing to close and is
  // passed over, and no row is changed here.
  while (s->next())
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, get_field_i4(s.get(), "OBJ_ID")))) close_obj(o, 0);
}

void drop_all_objs(int32_t db) {
  // Opened for update, and kept open while the drop routine of each object runs. Kinds without a
  // drop routine are passed over.
  CScanRef s(new_cscan(db, objects_table(), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) drop_obj(db, get_field_i4(s.get(), "OBJ_ID"));
}

int undo_open_obj(UndoItem* item) {
  UndoOpenObj u;
  // The item is the head of a packed record, so the whole record is copied into a local before its
  // ids are read.
  memcpy(&u, item, sizeof u);
  auto* o = static_cast<QVDBObj*>(cache_get_obj(static_cast<int32_t>(u.db_id), static_cast<int32_t>(u.obj_id)));
  // The object may have left the cache since the item was written; the undo then has nothing to do
  // and still returns 1.
  if (o) close_obj(o, 0);
  return 1;
}
