// The DDL text of catalog objects: a table's CREATE TABLE text (columns
// with their types, identity, defaults and key and NOT NULL marks, its named
// constraints, then the partition clauses) and the CREATE INDEX statements
// of its other indexes, an index's CREATE INDEX with its stored key list, a
// view's stored text, a sequence's CREATE SEQUENCE with its options. Every
// text is one CREATE TABLE (or CREATE INDEX) accepts. Names are written in double quotes with inner quotes doubled, so
// that the text reads back as the same names whatever they hold.
#include "catalog/cata_ddl_text.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/ft_voc.h"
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
  // An index-organised table's key index holds its rows.
  if (t->iot_index) return t->iot_index->is_primary ? t->iot_index : nullptr;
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

// The RANGE or LIST rows of SYS_PARTIS / SYS_SUBPARTIS; of an
// index-organised table, those of its key index in SYS_IDX_PARTIS.
void bound_rows(std::string& out, const Table* t, int table, const char* no_col, const char* name_col,
                const char* val_col, bool range) {
  bool iot = t->iot_index && table == kSysPartis;
  KeyCell tid(iot ? t->iot_index->index_id : t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[iot ? kSysIdxPartis : table], iot ? "INDEX_ID" : "TABLE_ID", &tid.v,
                       false));
  if (!s->begin()) return;
  // In PARTI_NO order: a partition added between others has the last row.
  std::vector<std::pair<int32_t, std::string>> items;
  while (s->next()) {
    std::string one;
    char* name = get_field_str(s.get(), name_col);
    char* val = get_field_str(s.get(), val_col);
    if (name) one += name;
    one += range ? " VALUES LESS THAN(" : " VALUES(";
    if (val) one += val;
    one.push_back(')');
    items.emplace_back(get_field_i4(s.get(), no_col), std::move(one));
  }
  std::sort(items.begin(), items.end());
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out.push_back(',');
    out += items[i].second;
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

namespace {

// A zero byte in a text being built stands where the table's name goes:
// no name, type or SQL text of the catalog holds one.
constexpr char kNameSlot = '\0';

// The text with the name slots filled: the quoted name, or with placeholder
// "%s" and every other '%' doubled, so that the text is a format with one
// argument, the name.
char* fill_name(const std::string& body, const Table* t, bool placeholder) {
  std::string out;
  for (char c : body) {
    if (c == kNameSlot) {
      if (placeholder) out += "%s";
      else
        quoted(out, t->name);
    } else if (c == '%' && placeholder) {
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  return to_mem(out);
}

// A row of SYS_CONSTRAINTS of the table.
struct ConsRow {
  std::string name, define;
  char kind = 0;
  int32_t ref_table = 0;
  char match = 'U', on_update = 'n', on_delete = 'n';
  bool deferrable = false, init_deferred = false, enabled = true;
};

std::string field_text(CScan* s, const char* col) {
  char* v = get_field_str(s, col);
  std::string out = v ? v : "";
  if (v) mc_free(v);
  return out;
}

std::vector<ConsRow> cons_rows(const Table* t) {
  std::vector<ConsRow> rows;
  // A session's temporary table has no catalog rows.
  if (t->temp_type == 1 || !sys_tables[kSysConstraints]) return rows;
  KeyCell tid(t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysConstraints], "TABLE_ID", &tid.v, false));
  if (!s->begin()) return rows;
  while (s->next()) {
    ConsRow r;
    r.name = field_text(s.get(), "CONS_NAME");
    r.define = field_text(s.get(), "DEFINE");
    std::string kind = field_text(s.get(), "CONS_TYPE");
    r.kind = kind.empty() ? 0 : kind[0];
    r.ref_table = get_field_i4(s.get(), "REF_TABLE_ID");
    std::string m = field_text(s.get(), "MATCH_TYPE"), u = field_text(s.get(), "UPDATE_ACTION"),
                d = field_text(s.get(), "DELETE_ACTION");
    if (!m.empty()) r.match = m[0];
    if (!u.empty()) r.on_update = u[0];
    if (!d.empty()) r.on_delete = d[0];
    r.deferrable = get_field_bool(s.get(), "DEFERRABLE") == 1;
    r.init_deferred = get_field_bool(s.get(), "INITDEFERRED") == 1;
    r.enabled = get_field_bool(s.get(), "ENABLE") != 0;
    rows.push_back(std::move(r));
  }
  return rows;
}

const char* action_text(char letter) {
  switch (letter) {
    case 'r': return "RESTRICT";
    case 'c': return "CASCADE";
    case 'u': return "SET NULL";
    case 'd': return "SET DEFAULT";
    default: return "NO ACTION";
  }
}

// The column DEFAULT text of SYS_COLUMNS (SQL text as CREATE TABLE stored it).
std::string default_text(const Table* t, int col) {
  if (t->temp_type == 1 || !t->fields[col].def_val) return "";
  char* v = get_field_def_val(t->db_id, t->obj_id, col);
  std::string out = v ? v : "";
  if (v) mc_free(v);
  return out;
}

// The index a key constraint made: its name was generated for it.
bool key_index_name(const char* name) {
  return name && (strncmp(name, "PK_IDX_", 7) == 0 || strncmp(name, "UK_IDX_", 7) == 0);
}

const Index* index_of_keys(const Table* t, const std::string& keys) {
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    char* k = index_key2str(x);
    bool same = k && strcasecmp(k, keys.c_str()) == 0;
    if (k) mc_free(k);
    if (same) return x;
  }
  return nullptr;
}

// Whether the unique key of this define is one CREATE UNIQUE INDEX made
// (the index statement, not the constraint, brings it back).
bool index_made_key(const Table* t, const std::string& define) {
  const Index* x = index_of_keys(t, define);
  return x && !x->is_primary && !key_index_name(x->index_name);
}

// A name gen_cons_name made ("PK_S" and digits, ...): the text leaves it
// out, and the table that reads the text back makes one of its own.
bool generated_name(const std::string& name) {
  static const char* const prefixes[] = {"PK_S", "UK_S", "CHK_S", "CONS_S"};
  for (const char* p : prefixes) {
    size_t n = strlen(p);
    if (name.size() > n && name.compare(0, n, p) == 0 &&
        name.find_first_not_of("0123456789", n) == std::string::npos)
      return true;
  }
  return false;
}

// " CONSTRAINT "name" " unless the name was generated.
void constraint_name(std::string& out, const std::string& name) {
  if (generated_name(name)) return;
  out += "CONSTRAINT ";
  quoted(out, name.c_str());
  out.push_back(' ');
}

// The unique key CREATE TABLE gives an identity column by itself.
bool identity_key(const Table* t, const ConsRow& r) {
  if (!generated_name(r.name)) return false;
  for (int i = 0; i < t->field_num; i++) {
    if (!t->fields[i].IS_SERIAL || t->fields[i].DELETED) continue;
    std::string key;
    quoted(key, t->fields[i].name);
    if (key == r.define) return true;
  }
  return false;
}

void constraint_head(std::string& out, const ConsRow& r) {
  out += ",\n";
  constraint_name(out, r.name);
}

void constraint_tail(std::string& out, const ConsRow& r) {
  if (!r.enabled) out += " DISABLE";
}

void foreign_key(std::string& out, const Table* t, const ConsRow& r) {
  // The define is the two lists: ("A","B")("X","Y").
  size_t split = r.define.find(")(");
  if (split == std::string::npos) return;
  constraint_head(out, r);
  out += "FOREIGN KEY " + r.define.substr(0, split + 1) + " REFERENCES ";
  if (r.ref_table == t->obj_id) {
    out.push_back(kNameSlot);
  } else {
    ObjInfo info = get_obj_info(t->db_id, r.ref_table);
    if (char* schema = get_schema_name(t->db_id, info.schema_id)) {
      quoted(out, schema);
      out.push_back('.');
    }
    quoted(out, info.name);
  }
  out += r.define.substr(split + 1);
  if (r.match == 'F' || r.match == 'A') out += " MATCH FULL";
  else if (r.match == 'P')
    out += " MATCH PARTIAL";
  out += std::string(" ON DELETE ") + action_text(r.on_delete) + " ON UPDATE " + action_text(r.on_update);
  if (r.init_deferred) out += " DEFERRABLE INITIALLY DEFERRED";
  else if (r.deferrable)
    out += " DEFERRABLE";
  constraint_tail(out, r);
}

std::string table_text(Table* t) {
  std::string out = "CREATE ";
  if (t->temp_type == 1) out += "LOCAL TEMP ";
  else if (t->temp_type == 2)
    out += "GLOBAL TEMP ";
  out += "TABLE ";
  out.push_back(kNameSlot);
  out += " (\n";
  std::vector<ConsRow> cons = cons_rows(t);
  const ConsRow* pk_row = nullptr;
  for (const ConsRow& r : cons)
    if (r.kind == 'P') pk_row = &r;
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
    // IDENTITY follows the type: the grammar takes it nowhere else.
    if (f.IS_SERIAL && f.serial) {
      int64_t last;
      {
        MutexGuard g(f.serial->lock);
        last = f.serial->last;
      }
      out += fmt(" IDENTITY(%" PRId64 ",%" PRId64 ") ", last, f.serial->step);
    }
    std::string dflt = f.IS_SERIAL ? "" : default_text(t, i);
    if (!dflt.empty()) out += " DEFAULT " + dflt + " ";
    bool key_col = primary_col(pk, i);
    if (key_col && !pk_clause) {
      if (pk_row && !generated_name(pk_row->name)) {
        out += " CONSTRAINT ";
        quoted(out, pk_row->name.c_str());
      }
      out += " PRIMARY KEY ";
    }
    if (f.NOT_NULL || key_col) out += " NOT NULL ";
  }
  if (pk_clause) {
    out += ",\n";
    if (pk_row) constraint_name(out, pk_row->name);
    out += "PRIMARY KEY (";
    for (int k = 0; k < pk->field_num; k++) {
      if (k) out.push_back(',');
      int col = pk->keys[k].field_no;
      if (col >= 0 && col < t->field_num) quoted(out, t->fields[col].name);
    }
    out += ")";
  }
  for (const ConsRow& r : cons) {
    if (r.kind == 'U' && !index_made_key(t, r.define) && !identity_key(t, r)) {
      constraint_head(out, r);
      out += "UNIQUE (" + r.define + ")";
      constraint_tail(out, r);
    } else if (r.kind == 'C') {
      constraint_head(out, r);
      out += "CHECK (" + r.define + ")";
      constraint_tail(out, r);
    } else if (r.kind == 'F') {
      foreign_key(out, t, r);
    }
  }
  out += "\n)\n";
  if (const Index* x = t->iot_index) {
    out += " ORGANIZATION INDEX";
    // Any key but the primary one is named by its columns.
    if (!x->is_primary) {
      out += " (";
      for (int k = 0; k < x->field_num; k++) {
        if (k) out.push_back(',');
        int col = x->keys[k].field_no;
        if (col >= 0 && col < t->field_num) quoted(out, t->fields[col].name);
      }
      out += ")";
    }
    out += "\n";
  }
  parti_clause(out, t, false);
  out += "\n";
  parti_clause(out, t, true);
  return out;
}

const char* index_kind(int32_t type) {
  switch (type) {
    case 1: return "RTREE";
    case 2: return "FULLTEXT";
    case 3: return "BITMAP";
    default: return nullptr;
  }
}

// The INDEXTYPE clause of a CREATE INDEX (none for a B-tree). A full-text
// index names how its text splits into words: CREATE INDEX takes no
// full-text index without it.
void index_type_clause(std::string& out, const Index* x) {
  const char* kind = index_kind(x->index_type);
  if (!kind) return;
  out += " INDEXTYPE IS ";
  out += kind;
  if (x->index_type != 2) return;
  if (x->vocable) {
    out += " USING VOCABLE TABLE '";
    out += static_cast<const VocableTable*>(x->vocable)->name;
    out += "'";
  } else {
    out += " FOR EVERY " + std::to_string(x->word_len > 0 ? x->word_len : 1) + " VOCABLE";
  }
}

}  // namespace

char* table2sql(Table* t, bool placeholder) { return fill_name(table_text(t), t, placeholder); }

char* table_index_sql(Table* t, bool placeholder) {
  std::string out;
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x->is_primary || (x->is_unique && key_index_name(x->index_name))) continue;
    char* keys = index_key2str(x);
    out += x->is_unique ? ";\nCREATE UNIQUE INDEX " : ";\nCREATE INDEX ";
    quoted(out, x->index_name);
    out += " ON ";
    out.push_back(kNameSlot);
    out += "(";
    out += keys ? keys : "";
    out += ")";
    if (keys) mc_free(keys);
    index_type_clause(out, x);
  }
  return fill_name(out, t, placeholder);
}

char* index2sql(Table* t, Index* x) {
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
  index_type_clause(out, x);
  return to_mem(out);
}

void register_ddl_text() { g_ddl_text.get_ddl = get_obj_ddl; }

char* mask_password_literals(const char* text) {
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  memcpy(copy, text, n + 1);
  mask_secrets(copy, n);
  return copy;
}
