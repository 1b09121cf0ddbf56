// COUNT(*) of a whole table (evaluation kind 921): the table's row count
// from its stores where that count is the one a scan of the statement's
// snapshot would give, else a count of the rows a sequential scan sees. The
// planner takes the form only where count_star_exact answers yes; a plan
// kept for later runs (a prepared statement, a routine's cached plan) may
// run where it does not, and then counts by the scan.
#include "exec/count_star.h"

#include <chrono>
#include <thread>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "query/scan.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/media_error.h"
#include "storage/remote_call.h"
#include "trans/table_rows.h"
#include "trans/trans_row_num.h"
#include "trans/trans_ctl.h"
#include "trans/tx.h"

namespace {

bool all_online(const Table* t) {
  if (!t->PARTI_TYPE || !t->online_map) return true;
  for (int p = 0; p < t->PARTI_NUM; p++)
    if (!(t->online_map[p / 8] & (1u << (p % 8)))) return false;
  return true;
}

// The rows of t that a sequential scan of the statement's snapshot returns.
int64_t scanned_rows(Table* t) {
  Thd* thd = curr_thd();
  int32_t saved = thd->ws_counter;
  thd->ws_counter = 0;
  Scan* s = nullptr;
  try {
    s = new_scan<SeqScan>(curr_mem(), t, static_cast<Eval**>(nullptr), 0, static_cast<Eval*>(nullptr),
                          static_cast<Eval*>(nullptr), false, false);
  } catch (...) {
    thd->ws_counter = saved;
    throw;
  }
  std::vector<char> ws(static_cast<size_t>(thd->ws_counter) + 8);
  thd->ws_counter = saved;
  int64_t n = 0;
  try {
    s->init(ws.data());
    if (s->begin(ws.data()))
      while (s->next(ws.data())) n++;
  } catch (...) {
    s->stop(ws.data());
    s->clean(ws.data());
    throw;
  }
  s->stop(ws.data());
  s->clean(ws.data());
  return n;
}

}  // namespace

bool count_star_exact(Table* t) {
  const TransCtl* tc = curr_thd()->curr_trans;
  // Stores count every commit up to now; only a snapshot taken for the
  // statement sees them all (a transaction-long one is older).
  if (!tc || tx::trans_iso_level(tc) != ISO_READ_COMMITTED) return false;
  // Heap tables whose stores this node holds: the count of other kinds,
  // temporary tables and stores held elsewhere is not kept here.
  if (!t || t->tab_kind != 0 || t->temp_type || (!t->slot_gstores && !t->first_gstore)) return false;
  if (max_node_num > 1) return false;
  // A scan refuses an offline partition, or a store out of service, that
  // the count would pass over.
  if (!all_online(t)) return false;
  std::vector<Store*> stores;
  table_local_stores(t, stores);
  for (const Store* s : stores)
    if (store_media_failed(s)) return false;
  return true;
}

int64_t count_star_rows(int32_t db, int32_t table) {
  Table* t = open_table(db, table, LOCK_IS);
  if (!t) return 0;
  if (!count_star_exact(t)) return scanned_rows(t);
  // A commit adds its counts before its rows become visible: counts read
  // while one to these stores is between the two are not the rows a scan
  // sees, and a short wait lets it end.
  std::vector<Store*> stores;
  table_local_stores(t, stores);
  for (int tries = 0; tries < 50; ++tries) {
    uint64_t before = count_span_version(stores.data(), stores.size());
    if (before) {
      int64_t n = table_row_count(t, true);
      if (count_span_version(stores.data(), stores.size()) == before) return n;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return scanned_rows(t);
}
