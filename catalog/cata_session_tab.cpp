// The node's list of tables without catalog rows (external tables).
#include "catalog/cata_session_tab.h"

#include <atomic>

#include "catalog/cata_cache.h"
#include "catalog/cata_tab_open.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"

namespace {

QvMutex ext_mutex;
List* ext_tables QV_GUARDED_BY(ext_mutex) = nullptr;
std::atomic<int> ext_count{0};

}  // namespace

void add_session_table(Table* t) {
  Thd* thd = curr_thd();
  if (!thd || !thd->dbc) {
    free_table(t);
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  MutexGuard g(ext_mutex);
  ext_tables = cata_lappend(ext_tables, t);
  ext_count.fetch_add(1, std::memory_order_release);
}

bool have_external_tables() { return ext_count.load(std::memory_order_acquire) > 0; }

int32_t external_table_id(int32_t db, int32_t schema, const char* name) {
  MutexGuard g(ext_mutex);
  for (List* c = ext_tables; c; c = lnext(c)) {
    auto* t = static_cast<Table*>(lfirst(c));
    if (t->db_id == db && t->schema_id == schema && cata_name_eq(t->name, name)) return t->obj_id;
  }
  return 0;
}

Table* external_table(int32_t db, int32_t id) {
  MutexGuard g(ext_mutex);
  for (List* c = ext_tables; c; c = lnext(c)) {
    auto* t = static_cast<Table*>(lfirst(c));
    if (t->db_id == db && t->obj_id == id) return t;
  }
  return nullptr;
}

bool remove_external_table(Table* t) {
  MutexGuard g(ext_mutex);
  if (!member(t, ext_tables)) return false;
  ext_tables = lremove(t, ext_tables);
  ext_count.fetch_sub(1, std::memory_order_release);
  return true;
}
