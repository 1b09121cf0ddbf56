// The DDL text of catalog objects: a table's CREATE TABLE text (columns
// with their types and key, identity and NOT NULL marks, then the partition
// clauses), an index's CREATE INDEX with its stored key list, a view's
// stored text, a sequence's CREATE SEQUENCE with its options. Names are written in double quotes with inner quotes doubled, so
// that the text reads back as the same names whatever they hold.
#include "catalog/cata_ddl_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/str_util.h"
#include "types/auth_check.h"
#include "types/ddl_text.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int32_t kRange = 1, kList = 2, kHash = 3;

void quoted(std::string& out, const char* name) {
  out.push_back('"');
  for (const char* p = name ? name : ""; *p; ++p) {
    if (*p == '"') out.push_back('"');
    out.push_back(*p);
  }
  out.push_back('"');
}

std::string fmt(const char* f, int64_t a, int64_t b = 0) {
  char buf[96];
  snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

const Index* primary_index(const Table* t) {
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x->is_primary) return x;
  }
  return nullptr;
}

bool primary_col(const Index* x, int col) {
  for (int k = 0; x && k < x->field_num; k++)
    if (!x->keys[k].func_expr && x->keys[k].field_no == col) return true;
  return false;
}

void type_text(std::string& out, const Field& f) {
  const char* name = f.type_name ? f.type_name : (f.type && f.type->name ? f.type->name : "");
  int32_t id = f.type ? f.type->type_id : 0;
  int32_t hi = static_cast<int16_t>(static_cast<uint32_t>(f.SCALE) >> 16);
  int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(f.SCALE) & 0xFFFF);
  switch (id) {
    case TYPE_NUMERIC:
    case TYPE_CHAR:
    case 31:
      if (f.VARYING && strncasecmp(name, "var", 3) != 0) out += "VAR";
      out += name;
      if (f.SCALE != -1) out += hi ? fmt("(%" PRId64 ",%" PRId64 ")", hi, lo) : fmt("(%" PRId64 ")", lo);
      return;
    case TYPE_DATETIME:
      out += f.ts_kind && f.ts_kind != 'n' ? "TIMESTAMP" : name;
      return;
    case 15: case 17: case 18: case 20: case 23:
      out += name;
      out += fmt("(%" PRId64 ")", hi);
      return;
    case 16: out += fmt("INTERVAL YEAR(%" PRId64 ") TO MONTH", hi); return;
    case 19: out += fmt("INTERVAL DAY(%" PRId64 ") TO HOUR", hi); return;
    case 21: out += fmt("INTERVAL DAY(%" PRId64 ") TO MINUTE", hi); return;
    case 22: out += fmt("INTERVAL HOUR(%" PRId64 ") TO MINUTE", hi); return;
    case 24:
      out += lo ? fmt("INTERVAL DAY(%" PRId64 ") TO SECOND(%" PRId64 ")", hi, lo)
                : fmt("INTERVAL DAY(%" PRId64 ") TO SECOND", hi);
      return;
    case 25:
      out += lo ? fmt("INTERVAL HOUR(%" PRId64 ") TO SECOND(%" PRId64 ")", hi, lo)
                : fmt("INTERVAL HOUR(%" PRId64 ") TO SECOND", hi);
      return;
    case 26:
      out += lo ? fmt("INTERVAL MINUTE(%" PRId64 ") TO SECOND(%" PRId64 ")", hi, lo)
                : fmt("INTERVAL MINUTE(%" PRId64 ") TO SECOND", hi);
      return;
    case 27:
      out += name;
      out += lo ? fmt("(%" PRId64 ",%" PRId64 ")", hi, lo) : fmt("(%" PRId64 ")", hi);
      return;
    default:
      out += name;
  }
}

void key_cols(std::string& out, const Table* t, const int16_t* cols, int n) {
  for (int i = 0; i < n; i++) {
    if (i) out.push_back(',');
    if (cols && cols[i] >= 0 && cols[i] < t->field_num) quoted(out, t->fields[cols[i]].name);
  }
}

// The RANGE or LIST rows of SYS_PARTIS / SYS_SUBPARTIS.
void bound_rows(std::string& out, const Table* t, int table, const char* no_col, const char* name_col,
                const char* val_col, bool range) {
  KeyCell tid(t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[table], "TABLE_ID", &tid.v, false));
  if (!s->begin()) return;
  while (s->next()) {
    if (get_field_i4(s.get(), no_col) != 0) out.push_back(',');
    char* name = get_field_str(s.get(), name_col);
    char* val = get_field_str(s.get(), val_col);
    if (name) out += name;
    out += range ? " VALUES LESS THAN(" : " VALUES(";
    if (val) out += val;
    out.push_back(')');
  }
}

void parti_clause(std::string& out, const Table* t, bool sub) {
  int32_t type = sub ? t->SUBPARTI_TYPE : t->PARTI_TYPE;
  if (type != kRange && type != kList && type != kHash) return;
  const char* by = sub ? " SUBPARTITION BY " : " PARTITION BY ";
  out += by;
  out += type == kRange ? "RANGE(" : type == kList ? "LIST(" : "HASH(";
  if (sub) key_cols(out, t, t->subparti_keys, t->subparti_key_num);
  else
    key_cols(out, t, t->parti_keys, t->parti_key_num);
  out.push_back(')');
  // An interval table's step (the partitions it gained are listed as
  // partitions of the definition).
  static const char* const units[] = {"YEAR", "MONTH", "DAY", "HOUR"};
  if (!sub && t->AUTO_PARTI_TYPE >= 1 && t->AUTO_PARTI_TYPE <= 4)
    out += " INTERVAL " + std::to_string(t->auto_parti_span) + " " + units[t->AUTO_PARTI_TYPE - 1];
  out += sub ? "\n SUBPARTITIONS (" : "\n PARTITIONS (";
  if (type == kHash) {
    int n = sub ? t->SUBPARTI_NUM : t->PARTI_NUM;
    const char* const* names = sub ? t->subparti_names : t->parti_names;
    for (int i = 0; i < n; i++) {
      if (i) out.push_back(',');
      if (names && names[i]) out += names[i];
    }
  } else if (sub) {
    bound_rows(out, t, kSysSubpartis, "SUBPARTI_NO", "SUBPARTI_NAME", "SUBPARTI_VAL", type == kRange);
  } else {
    bound_rows(out, t, kSysPartis, "PARTI_NO", "PARTI_NAME", "PARTI_VAL", type == kRange);
  }
  out += ") ";
}

char* to_mem(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

void check_visible(const ObjInfo& info) {
  Thd* thd = curr_thd();
  if (!sys_check_any_auth(thd->db_id, thd->user_id, info.obj_id, info.schema_id, info.owner_id,
                          static_cast<signed char>(info.obj_type)))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

char* table_ddl(const char* name) {
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, name, LOCK_IS, g_ddl_timeout);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  if (t->temp_type != 1) {
    ObjInfo info = get_obj_info(thd->db_id, t->obj_id);
    if (info.obj_type) check_visible(info);
  }
  return table2sql(t, false);
}

// name: the table (schema-qualified or not), a dot, the index.
char* index_ddl(const char* name) {
  const char* dot = strrchr(name, '.');
  if (!dot) qv_raise(ERR_ERROR, err::IDX_TAB_NAME, name);
  std::string table(name, static_cast<size_t>(dot - name));
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, table.c_str(), LOCK_IS, g_ddl_timeout);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table.c_str());
  if (t->temp_type != 1) {
    ObjInfo info = get_obj_info(thd->db_id, t->obj_id);
    if (info.obj_type) check_visible(info);
  }
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (cata_name_eq(x->index_name, dot + 1)) return index2sql(t, x);
  }
  qv_raise(ERR_ERROR, err::IDX_NO_EXIST, dot + 1);
}

char* view_ddl(const char* name) {
  int32_t db = curr_thd()->db_id;
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_VIEW) qv_raise(ERR_ERROR, err::VIEW_NO_EXIST, name);
  check_visible(info);
  KeyCell key(info.obj_id);
  CScanRef s(new_cscan(db, sys_tables[kSysViews], "VIEW_ID", &key.v, false));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::VIEW_NO_EXIST, name);
  return get_field_clob(s.get(), "DEFINE");
}

char* sequence_ddl(const char* name) {
  int32_t db = curr_thd()->db_id;
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_SEQUENCE) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, name);
  check_visible(info);
  Sequence* q = open_sequence(db, info.obj_id);
  if (!q) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, name);
  int64_t last;
  {
    MutexGuard g(q->lock);
    last = q->last;
  }
  // The next value the sequence hands out starts the text's sequence.
  int64_t start;
  if (__builtin_add_overflow(last, q->step, &start) || start > q->max_val || start < q->min_val)
    start = q->step > 0 ? q->min_val : q->max_val;
  std::string out = "CREATE SEQUENCE ";
  if (char* schema = get_schema_name(db, info.schema_id)) {
    quoted(out, schema);
    out.push_back('.');
  }
  quoted(out, q->name);
  out += fmt(" INCREMENT BY %" PRId64 " START WITH %" PRId64, q->step, start);
  out += fmt(" MINVALUE %" PRId64 " MAXVALUE %" PRId64, q->min_val, q->max_val);
  out += fmt(" CACHE %" PRId64, q->cache_val);
  out += q->is_cycle ? " CYCLE" : " NOCYCLE";
  return to_mem(out);
}

char* get_obj_ddl(const char* kind, const char* name) {
  if (!kind || !name) return nullptr;
  if (astricmp(kind, "TABLE") == 0) return table_ddl(name);
  if (astricmp(kind, "INDEX") == 0) return index_ddl(name);
  if (astricmp(kind, "VIEW") == 0) return view_ddl(name);
  if (astricmp(kind, "SEQUENCE") == 0) return sequence_ddl(name);
  return nullptr;
}

}  // namespace

char* table2sql(Table* t, bool placeholder) {
  std::string out = "CREATE ";
  if (t->temp_type == 1) out += "LOCAL TEMP ";
  else if (t->temp_type == 2)
    out += "GLOBAL TEMP ";
  out += "TABLE ";
  if (placeholder) out += "%s";
  else
    quoted(out, t->name);
  out += " (\n";
  bool first = true;
  // A key of one column is marked on its column; a key of several is a
  // clause of its own (a mark on each column would declare several keys).
  const Index* pk = primary_index(t);
  bool pk_clause = pk && pk->field_num > 1;
  for (int i = 0; i < t->field_num; i++) {
    const Field& f = t->fields[i];
    if (f.DELETED) continue;
    if (!first) out += ",\n";
    first = false;
    quoted(out, f.name);
    out.push_back(' ');
    type_text(out, f);
    bool key_col = primary_col(pk, i);
    if (key_col && !pk_clause) out += " PRIMARY KEY ";
    if (f.IS_SERIAL && f.serial) {
      int64_t last;
      {
        MutexGuard g(f.serial->lock);
        last = f.serial->last;
      }
      out += fmt(" IDENTITY(%" PRId64 ",%" PRId64 ") ", last, f.serial->step);
    }
    if (f.NOT_NULL || key_col) out += " NOT NULL ";
  }
  if (pk_clause) {
    out += ",\nPRIMARY KEY (";
    for (int k = 0; k < pk->field_num; k++) {
      if (k) out.push_back(',');
      int col = pk->keys[k].field_no;
      if (col >= 0 && col < t->field_num) quoted(out, t->fields[col].name);
    }
    out += ")";
  }
  out += "\n)\n";
  parti_clause(out, t, false);
  out += "\n";
  parti_clause(out, t, true);
  return to_mem(out);
}

char* index2sql(Table* t, Index* x) {
  static const char* const kinds[] = {"BTREE", "RTREE", "FULLTEXT", "BITMAP"};
  std::string out = x->is_unique || x->is_primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  quoted(out, x->index_name);
  out += " ON ";
  if (t->temp_type == 0) {
    if (char* schema = get_schema_name(t->db_id, t->schema_id)) {
      quoted(out, schema);
      out.push_back('.');
    }
  }
  quoted(out, t->name);
  out.push_back('(');
  out += index_key2str(x);
  out.push_back(')');
  if (x->index_type > 0 && x->index_type < 4) {
    out += " INDEXTYPE IS ";
    out += kinds[x->index_type];
  }
  return to_mem(out);
}

void register_ddl_text() { g_ddl_text.get_ddl = get_obj_ddl; }
