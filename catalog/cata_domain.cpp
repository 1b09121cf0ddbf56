// Domains: SYS_DOMAINS rows, registry entries and look-ups.
#include "catalog/cata_domain.h"

#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "text/str_util.h"

namespace {

// Ignores case. The field text is a copy made for each row and is freed here, so long scans do not
// pile up memory; a null name matches nothing.
bool same_name(CScan* s, const char* name) {
  char* n = get_field_str(s, "DOMAIN_NAME");
  bool same = n && astricmp(n, name) == 0;
  if (n) mc_free(n);
  return same;
}

// Overwrites `out` without freeing texts it may hold, so pass one that owns none. The default and
// check texts are read only with `with_values`.
void read_row(CScan* s, bool with_values, Domain& out) {
  out = Domain{};
  out.owner_id = get_field_i4(s, "USER_ID");
  out.schema_id = get_field_i4(s, "SCHEMA_ID");
  out.domain_id = get_field_i4(s, "DOMAIN_ID");
  out.name = get_field_str(s, "DOMAIN_NAME");
  out.type_name = get_field_str(s, "TYPE_NAME");
  out.preci_scale = get_field_i4(s, "PRECI_SCALE");
  // Comparing with 1 makes every other answer of get_field_bool count as false.
  out.not_null = get_field_bool(s, "NOTNULL") == 1;
  out.varying = get_field_bool(s, "VARYING") == 1;
  if (with_values) {
    out.def_val = get_field_str(s, "DEF_VAL");
    out.check_val = get_field_str(s, "CHECK_VAL");
  }
}

// The domain of that name in the schema; with `global_too`, else a global
// one of any schema.
bool find_by_name(int32_t db, int32_t schema, const char* name, bool global_too, bool with_values, Domain& out) {
  Table* t = sys_tables[kSysDomains];
  if (!t || !name) return false;
  KeyCell dbk(db);
  // Scans all domains of the database and filters by name here, since global ones may sit in any
  // schema.
  CScanRef s(new_cscan(db, t, "DB_ID", &dbk.v, false));
  if (!s->begin()) return false;
  bool found_global = false;
  Domain global{};
  while (s->next()) {
    if (!same_name(s.get(), name)) continue;
    // The schema's own domain ends the search at once, even if a global one was met earlier. Asked
    // for schema 5, a global match in schema 2 is only remembered, and a later row in schema 5
    // still wins.
    if (get_field_i4(s.get(), "SCHEMA_ID") == schema) {
      read_row(s.get(), with_values, out);
      return true;
    }
    // Keeps the first global match in scan order; later ones are not read.
    if (global_too && !found_global && get_field_bool(s.get(), "IS_GLOBAL") == 1) {
      read_row(s.get(), with_values, global);
      found_global = true;
    }
  }
  if (found_global) out = global;
  return found_global;
}

bool by_name(int32_t db, const char* schema_name, const char* name, bool with_values, Domain& out) {
  // Before the system tables are open there is no domain (nor schema) to find.
  if (!sys_tables[kSysDomains]) return false;
  // A named schema is searched alone, without falling back to global domains; an unknown schema
  // finds nothing. Without a name, the session's schema comes first, then the global ones.
  if (schema_name) {
    int32_t schema = get_schema_id(db, schema_name);
    return schema > 0 && find_by_name(db, schema, name, false, with_values, out);
  }
  return find_by_name(db, curr_thd()->schema_id, name, true, with_values, out);
}

bool by_id(int32_t db, int32_t id, bool with_values, Domain& out) {
  Table* t = sys_tables[kSysDomains];
  if (!t) return false;
  KeyCell key(id);
  CScanRef s(new_cscan(db, t, "DOMAIN_ID", &key.v, false));
  // The first row for the id is taken; `out` is left as it was when there is none.
  if (!s->begin() || !s->next()) return false;
  read_row(s.get(), with_values, out);
  return true;
}

}  // namespace

// Two domains of one name clash when they share a schema or when either is global. A new local D
// in schema 5 may stand beside a local D in schema 3, but a new global D may not.
bool domain_name_taken(int32_t db, int32_t schema, const char* name, bool is_global, int32_t except_id) {
  Table* t = sys_tables[kSysDomains];
  if (!t || !name) return false;
  KeyCell dbk(db);
  CScanRef s(new_cscan(db, t, "DB_ID", &dbk.v, false));
  if (!s->begin()) return false;
  while (s->next()) {
    // A nonzero except_id leaves that domain out, so it does not clash with its own row; 0
    // excludes nothing.
    if (!same_name(s.get(), name) || (except_id && get_field_i4(s.get(), "DOMAIN_ID") == except_id)) continue;
    if (get_field_i4(s.get(), "SCHEMA_ID") == schema || is_global || get_field_bool(s.get(), "IS_GLOBAL") == 1)
      return true;
  }
  return false;
}

// Does no check for duplicates itself; domain_name_taken is the test to make beforehand.
void create_domain_row(const DomainDef& d) {
  Table* t = sys_tables[kSysDomains];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", d.db);
  set_field_i4(r, t, "DOMAIN_ID", d.id);
  set_field_i4(r, t, "SCHEMA_ID", d.schema);
  set_field_i4(r, t, "USER_ID", d.owner);
  set_field_str(r, t, "DOMAIN_NAME", d.name);
  set_field_str(r, t, "TYPE_NAME", d.type_name);
  set_field_i4(r, t, "PRECI_SCALE", d.preci_scale);
  set_field_bool(r, t, "VARYING", d.varying);
  set_field_bool(r, t, "NOTNULL", d.not_null);
  if (d.def_val) set_field_str(r, t, "DEF_VAL", d.def_val);
  // The constraint name is stored only together with a check, and an unnamed check is called
  // CHK_VAL.
  if (d.check_val) {
    set_field_str(r, t, "CONS_NAME", d.cons_name ? d.cons_name : "CHK_VAL");
    set_field_str(r, t, "CHECK_VAL", d.check_val);
  }
  if (d.comments && *d.comments) set_field_dbstr(r, t, "COMMENTS", d.comments);
  set_field_bool(r, t, "IS_GLOBAL", d.is_global);
  set_field_bool(r, t, "IS_SYS", false);
  g_row_layer.insert_table_row(t, r, 0);
  // Registered after the insert, so an insert that raises leaves no registry entry without a row.
  reg_obj_info(d.db, d.owner, d.schema, d.id, d.name, OBJ_DOMAIN, false);
}

std::vector<int32_t> domain_user_tables(int32_t db, int32_t domain_id) {
  std::vector<int32_t> ids;
  Table* t = sys_tables[kSysColumns];
  // Ids below 1 are refused because 0 marks a column without a domain, as detach_domain_columns
  // writes it; searching for 0 would return unrelated tables.
  if (!t || domain_id < 1) return ids;
  KeyCell key(domain_id);
  CScanRef s(new_cscan(db, t, "DOMAIN_ID", &key.v, false));
  if (!s->begin()) return ids;
  while (s->next()) {
    if (get_field_bool(s.get(), "DELETED") == 1) continue;
    int32_t id = get_field_i4(s.get(), "TABLE_ID");
    bool seen = false;
    // A table appears once however many of its columns use the domain: rows of tables 7, 7 and 9
    // give 7, 9, in scan order.
    for (int32_t x : ids) seen = seen || x == id;
    if (!seen) ids.push_back(id);
  }
  return ids;
}

void detach_domain_columns(int32_t db, int32_t domain_id) {
  Table* t = sys_tables[kSysColumns];
  if (!t || domain_id < 1) return;
  KeyCell key(domain_id);
  // Opened with true, unlike the read-only scans above, because its rows are updated. Deleted
  // columns are not skipped, so they lose the reference too.
  CScanRef s(new_cscan(db, t, "DOMAIN_ID", &key.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    Record* r = new_cata_record(s->table);
    // Only this field is set in the new record; 0 means the column has no domain.
    set_field_i4(r, s->table, "DOMAIN_ID", 0);
    s->update(r);
  }
}

void register_domains() {
  // Both functions answer false while SYS_DOMAINS is not open, so they can be registered before
  // the system tables are.
  g_domain_scan.by_name = by_name;
  g_domain_scan.by_id = by_id;
}
