// The session's list of tables without catalog rows (external tables).
#include "catalog/cata_session_tab.h"

#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_tab_open.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"

void add_session_table(Table* t) {
  Thd* thd = curr_thd();
  DBC* s = thd ? thd->dbc : nullptr;
  if (!s) {
    free_table(t);
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  s->temp_tables = mc_lappend(g_mem, s->temp_tables, t);
}

Table* find_session_table(int32_t db, int32_t schema, const char* name) {
  Thd* thd = curr_thd();
  DBC* s = thd ? thd->dbc : nullptr;
  if (!s || !name) return nullptr;
  for (List* l = s->temp_tables; l; l = lnext(l)) {
    auto* t = static_cast<Table*>(lfirst(l));
    if (t->db_id == db && t->schema_id == schema && cata_name_eq(t->name, name)) return t;
  }
  return nullptr;
}

Table* find_session_table(int32_t db, const char* name) {
  Thd* thd = curr_thd();
  if (!thd || !thd->dbc || !thd->dbc->temp_tables || !name) return nullptr;
  const char* dot = strchr(name, '.');
  if (!dot) return find_session_table(db, thd->schema_id, name);
  std::string schema_name(name, static_cast<size_t>(dot - name));
  int32_t schema = cache_get_schema_id(db, schema_name.c_str());
  if (schema < 1) schema = get_schema_id(db, schema_name.c_str());
  return schema > 0 ? find_session_table(db, schema, dot + 1) : nullptr;
}

void close_session_tables(DBC* s) {
  while (s->temp_tables) {
    auto* t = static_cast<Table*>(lfirst(s->temp_tables));
    s->temp_tables = lremove(t, s->temp_tables);
    free_table(t);
  }
}
