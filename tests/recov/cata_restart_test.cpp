// System rows across restarts: a child opens the system tables, writes
// SYS_TABLES rows through the record writers and commits them, leaves one
// more row uncommitted (its redo on disk) and then either stops cleanly or
// is killed with SIGKILL. The next start must find every committed row by
// a sequential scan and through each of its system indexes, and never the
// uncommitted one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_type.h"
#include "catalog/row_layer_hooks.h"
#include "server/mem.h"
#include "storage/buff_flush.h"
#include "storage/db_open.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/value_obj.h"

namespace {

constexpr int kRows = 30;
constexpr int32_t kDb = 5;
constexpr int32_t kFirstId = 1000;
constexpr int32_t kUncommittedId = 9999;

NodeDbKind kind() {
  NodeDbKind k{true};
  k.redo_mb = 16;  // the first start makes every system store
  return k;
}

void start(const std::string& dir) {
  redirect_child_err(dir);
  bool existed = open_node_db(dir, kind());
  recover_node_db(existed, kind());
  init_catalog_cache(8192);
  init_dtype_tab();
  init_converts_map();
  init_buildin_ops();
  begin_trans(false);
  open_system_tables();
  commit_trans(nullptr);
  forcibly_checkpoint(true);
}

std::string name_of(int32_t id) { return "T" + std::to_string(id); }

void insert_row(int32_t id) {
  Table* t = sys_tables[kSysTables];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", kDb);
  set_field_i4(r, t, "TABLE_ID", id);
  set_field_str(r, t, "TABLE_NAME", name_of(id).c_str());
  set_field_str(r, t, "COMMENTS", "a comment longer than eight bytes");
  begin_command(false);
  g_row_layer.insert_table_row(t, r, 0);
  end_command();
  for (int i = 0; i < r->count; i++) var_release(&r->cells[i]);
  mc_free(r);
}

[[noreturn]] void write_rows(const std::string& dir, bool kill) {
  start(dir);
  begin_trans(false);
  for (int i = 0; i < kRows; i++) insert_row(kFirstId + i);
  commit_trans(nullptr);
  flush_redo_log(0);
  if (!kill) {
    forcibly_checkpoint(true);
    flush_all_buffs();
    close_database();
    _exit(0);
  }
  begin_trans(false);
  insert_row(kUncommittedId);
  flush_redo_log(0);
  child_ready();
  for (;;) pause();
}

// Ids found by a scan of database kDb keyed by field (null: none).
std::vector<int32_t> ids(const char* field, QVVar* value, bool want_index) {
  CScanRef s(new_cscan(kDb, sys_tables[kSysTables], field, value, false));
  if (want_index != (s->index != nullptr)) {
    fprintf(stderr, "scan by %s: index %s\n", field ? field : "db", s->index ? s->index->index_name : "none");
    _exit(2);
  }
  std::vector<int32_t> v;
  if (s->begin())
    while (s->next()) v.push_back(get_field_i4(s.get(), "TABLE_ID"));
  std::sort(v.begin(), v.end());
  return v;
}

[[noreturn]] void check_rows(const std::string& dir) {
  start(dir);
  begin_trans(false);
  std::vector<int32_t> want;
  for (int i = 0; i < kRows; i++) want.push_back(kFirstId + i);
  QVVar db{};
  var_set<int32_t>(&db, kDb);
  if (ids("DB_ID", &db, true) != want) {
    fprintf(stderr, "database %d holds %zu rows, want %d\n", kDb, ids("DB_ID", &db, true).size(), kRows);
    _exit(2);
  }
  for (int32_t id : want) {
    QVVar key{};
    var_set<int32_t>(&key, id);
    std::string name = name_of(id);
    QVVar text{};
    var_write(&text, name.c_str(), static_cast<uint32_t>(name.size()));
    if (ids("TABLE_ID", &key, true) != std::vector<int32_t>{id} ||
        ids("TABLE_NAME", &text, true) != std::vector<int32_t>{id}) {
      fprintf(stderr, "row %d not found through both indexes\n", id);
      _exit(2);
    }
    var_release(&text);
  }
  QVVar gone{};
  var_set<int32_t>(&gone, kUncommittedId);
  if (!ids("TABLE_ID", &gone, true).empty()) {
    fprintf(stderr, "the uncommitted row came back\n");
    _exit(2);
  }
  commit_trans(nullptr);
  _exit(0);
}

TEST(CataRestart, CommittedSystemRowsSurviveAndUncommittedOnesGo) {
  struct Case {
    const char* what;
    bool kill;
  } cases[] = {{"clean stop", false}, {"killed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::TempDir dir;
    int rc = c.kill ? run_child_after_ready([&] { write_rows(dir.path(), true); }, 1000)
                    : run_child([&] { write_rows(dir.path(), false); }, 0);
    EXPECT_EQ(echo_child_err(dir.path(), rc), c.kill ? -1 : 0);
    EXPECT_EQ(echo_child_err(dir.path(), run_child([&] { check_rows(dir.path()); }, 0)), 0);
    // A second start after a clean check finds the stores again, loaded.
    EXPECT_EQ(echo_child_err(dir.path(), run_child([&] { check_rows(dir.path()); }, 0)), 0);
  }
}

}  // namespace
