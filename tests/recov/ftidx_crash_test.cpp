// A full-text index over a table in a child process, across crashes: a
// sorted build after the last checkpoint, its tablets rotating, comes back
// from the log alone; then rows are deleted and the transaction's removals
// of their words run as at a commit, and the process ends before the commit
// record: the restart brings the rows back and every one of their words
// finds them again. After each restart every word finds exactly the rows
// whose text holds it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/ft_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/space.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/cells.h"
#include "tests/support/node_db.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_index.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/integer.h"
#include "types/type_ids.h"

namespace {

constexpr NodeDbKind kKind{true, 64, 16};
constexpr int kRows = 4000;

// Five-letter words that are no prefix of one another, a few of them in
// most rows.
std::string word_of(int k) {
  std::string w;
  for (int i = 0; i < 5; i++, k /= 7) w += static_cast<char>('A' + k % 7);
  return w;
}

std::string text_of(int row) {
  std::mt19937 rng(static_cast<uint32_t>(row) * 2654435761u + 1);
  std::string t;
  for (int j = 0; j < 10; j++) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    t += word_of(static_cast<int>(u * u * 60)) + " ";
  }
  return t;
}

struct Db {
  Table t{};
  Index* x = nullptr;
};

// The full-text index of the table over the chain from head.
void attach_index(Db& d, uint32_t head) {
  d.x = qvtest::make_test_index(g_mem, &d.t, 1, "FT", false, {{1, TYPE_CHAR}}).release();
  d.x->index_type = 2;
  d.x->word_len = 2;
  if (open_ftidx_parti(d.x, 0, head) != 1) _exit(4);
  d.x->valid = true;
  d.t.indexes = qvtest::index_list(g_mem, {d.x});
}

// Opens the database in dir with its recovery; the table (made when new)
// and, when head names its chain, the full-text index.
Db open_db(const std::string& dir, uint32_t& table, uint32_t head) {
  g_chunk_size = 32 * 8192;
  if (!sys_dtypes[TYPE_INTEGER]) sys_dtypes[TYPE_INTEGER] = make_type_integer();
  if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  bool existed = open_node_db(dir, kKind);
  recover_node_db(existed, kKind);
  Db d;
  d.t.db_id = 1;
  d.t.obj_id = 21;
  d.t.HOTSPOT_NUM = 1;
  if (!table) {
    begin_trans(false);
    table = create_gstore(21, 1, 0);
    commit_trans(nullptr);
  }
  d.t.first_gstore = table;
  if (head) attach_index(d, head);
  return d;
}

void statement(const std::function<void()>& fn) {
  TransCtl* ctl = curr_thd()->curr_trans;
  ctl->cmd_no++;
  begin_command(false);
  fn();
  end_command();
}

// Every word finds exactly the rows of the table whose text holds it; exits
// 2 on a difference, 3 when the table has not `rows` rows.
void check(Db& d, size_t rows) {
  begin_trans(false);
  std::map<std::string, std::set<long long>> want;
  size_t seen = 0;
  visit_table_rows(&d.t, -1, [&](const Row* row, uint64_t pos) {
    seen++;
    QVVar hold{};
    WordList wl = ftidx_row_words(d.x, row, hold);
    for (const Word& w : wl.words) want[std::string(w.text, w.length)].insert(static_cast<long long>(pos));
    var_release(&hold);
  });
  if (seen != rows) {
    fprintf(stderr, "%zu rows, %zu expected\n", seen, rows);
    _exit(3);
  }
  for (int k = 0; k < 60; k++) {
    std::string w = word_of(k);
    XVector1K<long long> got = ftidx_find_prefix(d.x, w.data(), static_cast<int>(w.size()));
    std::set<long long> g;
    for (int i = 0; i < got.count; i++) g.insert(got[i]);
    got.clear();
    if (g != want[w]) {
      fprintf(stderr, "%s: %zu rows found, %zu hold it\n", w.c_str(), g.size(), want[w].size());
      _exit(2);
    }
  }
  commit_trans(nullptr);
}

TEST(FtIndexCrash, ABuildAndRemovalsBeforeTheCommitRecordComeBackRight) {
  qvtest::TempDir dir;
  uint32_t table = 0, head = 0;
  // The rows, a checkpoint, then the build: its tablets are in the log only.
  ASSERT_EQ(echo_child_err(dir.path(), run_child(
                                           [&] {
                                             redirect_child_err(dir.path());
                                             Db d = open_db(dir.path(), table, 0);
                                             begin_trans(false);
                                             for (int r = 0; r < kRows; r++)
                                               statement([&] {
                                                 insert_heap_table(&d.t,
                                                                   cells::record_of({cells::int_cell(r),
                                                                                     cells::text_cell(text_of(r))}),
                                                                   0);
                                               });
                                             commit_trans(nullptr);
                                             forcibly_checkpoint(true);
                                             begin_trans(false);
                                             head = create_gstore(21, 1, 0);
                                             commit_trans(nullptr);
                                             forcibly_checkpoint(true);
                                             attach_index(d, head);
                                             d.x->valid = false;
                                             begin_trans(false);
                                             build_fulltext_index(d.x);
                                             commit_trans(nullptr);
                                             flush_redo_log(0);
                                             if (!d.x->valid || d.x->btlets[0].count < 3) _exit(9);  // the tablets rotate
                                             FILE* f = fopen((dir.path() + "/ids.txt").c_str(), "w");
                                             fprintf(f, "%u %u\n", table, head);
                                             fclose(f);
                                             _exit(0);
                                           },
                                           0)),
            0);
  {
    FILE* f = fopen((dir.path() + "/ids.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%u %u", &table, &head), 2);
    fclose(f);
  }
  // The build came back; a third of the rows deleted, their words removed
  // as the commit removes them, and the end before the commit record.
  ASSERT_EQ(echo_child_err(dir.path(), run_child(
                                           [&] {
                                             redirect_child_err(dir.path());
                                             Db d = open_db(dir.path(), table, head);
                                             check(d, kRows);
                                             begin_trans(false);
                                             TransCtl* ctl = curr_thd()->curr_trans;
                                             std::vector<long long> gone;
                                             visit_table_rows(&d.t, -1, [&](const Row*, uint64_t pos) {
                                               if (pos % 3 == 0) gone.push_back(static_cast<long long>(pos));
                                             });
                                             for (long long p : gone)
                                               statement([&] { delete_heap_table_row(&d.t, ROWID{p, 0}, 0); });
                                             do_all_on_cmd_ok(ctl);
                                             do_all_on_commit(ctl);
                                             // The removals ran: no word finds a deleted row.
                                             std::set<long long> del(gone.begin(), gone.end());
                                             for (int k = 0; k < 60; k++) {
                                               std::string w = word_of(k);
                                               XVector1K<long long> got =
                                                   ftidx_find_prefix(d.x, w.data(), static_cast<int>(w.size()));
                                               for (int i = 0; i < got.count; i++)
                                                 if (del.count(got[i])) _exit(8);
                                               got.clear();
                                             }
                                             flush_redo_log(0);
                                             _exit(gone.empty() ? 9 : 0);
                                           },
                                           0)),
            0);
  // Rolled back at the restart: the rows and their words.
  ASSERT_EQ(echo_child_err(dir.path(), run_child(
                                           [&] {
                                             redirect_child_err(dir.path());
                                             Db d = open_db(dir.path(), table, head);
                                             check(d, kRows);
                                             _exit(0);
                                           },
                                           0)),
            0)
      << "TRACE.LOG:\n" << qvtest::read_file(dir.path() + "/QVLOG/TRACE.LOG");
}

}  // namespace
