// A full-text tablet killed at random: a child adds (word, position) items
// in rounds, many positions per word (full entries, moved items, page
// splits), deletes the items of some rows two rounds later, and logs each
// round's commit, with checkpoints under way, until the parent kills it.
// After each kill the next start replays records 62-69 and must show, for
// every word, the positions of the committed rounds that no committed round
// deleted and none that one did; then the tree takes new items.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/mem.h"
#include "storage/ft_split.h"
#include "storage/ftlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/node_db.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

constexpr NodeDbKind kKind{true, 64, 16};
constexpr uint32_t kGsto = 9;
constexpr int kRows = 40;  // rows a round
constexpr int kWords = 5;
constexpr int kMaxRounds = 400;

std::string word_of(int k) { return "W" + std::to_string(k) + std::string(120, 'k'); }
int word_index(int r, int i) { return (r * 7 + i) % kWords; }
int64_t pos_of(int r, int i) { return 1000 + static_cast<int64_t>(r) * kRows + i; }
// Rows with i % 3 == 0 are deleted two rounds later.
bool deleted_later(int i) { return i % 3 == 0; }

void open_db(const std::string& dir) {
  g_chunk_size = 256 * 8192;
  bool existed = open_node_db(dir, kKind);
  recover_node_db(existed, kKind);
}

std::set<long long> rows_of(Store* s, const std::string& w) {
  XVector1K<long long> out;
  ftlet_get_rowposs(s, w.data(), static_cast<int>(w.size()), out);
  std::set<long long> v;
  for (int i = 0; i < out.count; i++) v.insert(out[i]);
  out.clear();
  return v;
}

uint32_t read_store_no(const std::string& home) {
  uint32_t no = 0;
  if (FILE* f = fopen((home + "/store").c_str(), "r")) {
    if (fscanf(f, "%u", &no) != 1) no = 0;
    fclose(f);
  }
  return no;
}

int last_round(const std::string& home) {
  int last = -1;
  if (FILE* f = fopen((home + "/rounds").c_str(), "r")) {
    int r;
    while (fscanf(f, "C %d\n", &r) == 1) last = std::max(last, r);
    fclose(f);
  }
  return last;
}

// Checks every word against the committed rounds; exits nonzero on a fault.
void check_tablet(Store* s, int last) {
  for (int k = 0; k < kWords; k++) {
    std::set<long long> got = rows_of(s, word_of(k));
    for (int r = 0; r <= last; r++)
      for (int i = 0; i < kRows; i++) {
        if (word_index(r, i) != k) continue;
        // The round after the last committed one may have deleted some.
        if (deleted_later(i) && r + 2 == last + 1) continue;
        bool present = got.count(pos_of(r, i)) > 0;
        bool gone = deleted_later(i) && r + 2 <= last;
        if (!gone && !present) {
          fprintf(stderr, "word %d round %d row %d lost (last %d)\n", k, r, i, last);
          _exit(21);
        }
        if (gone && present) {
          fprintf(stderr, "word %d round %d row %d back (last %d)\n", k, r, i, last);
          _exit(22);
        }
      }
    for (long long p : got) {
      int r = static_cast<int>((p - 1000) / kRows), i = static_cast<int>((p - 1000) % kRows);
      if (r > last + 1 || word_index(r, i) != k) {
        fprintf(stderr, "word %d has position %lld (last %d)\n", k, p, last);
        _exit(23);
      }
    }
  }
  // The prefix W finds every word's rows.
  size_t all = 0;
  for (int k = 0; k < kWords; k++) all += rows_of(s, word_of(k)).size();
  if (rows_of(s, "W").size() != all) _exit(24);
}

int put(Store* s, int r, int i) {
  std::string w = word_of(word_index(r, i));
  Word x{w.data(), static_cast<uint32_t>(w.size()), 1};
  return ftlet_insert_item(s, &x, pos_of(r, i));
}

[[noreturn]] void work(const std::string& home) {
  redirect_child_err(home);
  open_db(home);
  uint32_t no = read_store_no(home);
  int last = last_round(home);
  Store* s = no ? get_store(no) : nullptr;
  if (no && !s) _exit(11);
  if (s) {
    check_tablet(s, last);
  } else {
    begin_trans(false);
    s = create_store(kGsto, 0, STO_MAJOR, 0, 0, -1);
    mc_free(get_ftlet_info(0, store_number(s)));
    commit_trans(nullptr);
    forcibly_checkpoint(true);
    FILE* f = fopen((home + "/store").c_str(), "w");
    fprintf(f, "%u\n", store_number(s));
    fclose(f);
  }
  int fd = open((home + "/rounds").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  child_ready();
  // A round under way at the kill is done again: its items may come twice,
  // which a delete marks together.
  for (int r = last + 1;; r++) {
    while (r >= kMaxRounds) sleep(1);
    begin_trans(false);
    for (int i = 0; i < kRows; i++)
      if (int rc = put(s, r, i)) {
        fprintf(stderr, "insert of round %d row %d: %d (last block %d)\n", r, i, rc, store_hot_blk(s));
        _exit(12);
      }
    if (r >= 2)
      for (int i = 0; i < kRows; i++) {
        if (!deleted_later(i)) continue;
        std::string w = word_of(word_index(r - 2, i));
        int rc = ftlet_delete(s, w.data(), static_cast<int>(w.size()), pos_of(r - 2, i));
        // A redone round finds the items it marked before the kill.
        if (rc != 0 && rc != 802) _exit(13);
      }
    commit_trans(nullptr);
    // Tablet records alone make no change of the transaction's, so the round
    // is made durable here.
    flush_redo_log(0);
    append_line(fd, "C " + std::to_string(r));
    if (r % 15 == 14) smoothly_checkpoint();
  }
}

TEST(FtletCrash, KilledAtRandomKeepsCommittedItemsOnly) {
  qvtest::TempDir dir;
  std::string home = dir.path();
  uint32_t seed = crash_seed(7);
  srand(seed);
  int rounds = crash_rounds(4);
  for (int k = 0; k < rounds; k++) {
    int rc = run_child_after_ready([&] { work(home); }, 300000 + rand() % 900000);
    ASSERT_EQ(echo_child_err(home, rc), -1) << "round " << k << " seed " << seed << "\nEVENT.LOG:\n"
                                            << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
  }
  ASSERT_GE(last_round(home), 3) << "work went on between the kills";
  ASSERT_EQ(echo_child_err(home, run_child(
                                     [&] {
                                       redirect_child_err(home);
                                       open_db(home);
                                       Store* s = get_store(read_store_no(home));
                                       if (!s) _exit(11);
                                       int last = last_round(home);
                                       check_tablet(s, last);
                                       begin_trans(false);
                                       for (int i = 0; i < 5; i++)
                                         if (put(s, last + 1, i)) _exit(14);
                                       commit_trans(nullptr);
                                       for (int i = 0; i < 5; i++)
                                         if (!rows_of(s, word_of(word_index(last + 1, i))).count(pos_of(last + 1, i)))
                                           _exit(15);
                                       _exit(0);
                                     },
                                     0)),
            0)
      << "EVENT.LOG:\n" << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
}

}  // namespace
