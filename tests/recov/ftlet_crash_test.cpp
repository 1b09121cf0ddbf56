// A full-text tablet killed at random: a child adds (word, position) items
// in rounds, many positions per word (full entries, moved items, page
// splits), deletes the items of some rows two rounds later, and logs each
// round's commit, with checkpoints under way, until the parent kills it.
// After each kill the next start replays records 62-69 and must show, for
// every word, the positions of the committed rounds that no committed round
// deleted and none that one did; then the tree takes new items.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "server/config.h"
#include "server/mem.h"
#include "storage/ft_split.h"
#include "storage/ftlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/recov/tablet_crash.h"
#include "tests/support/node_db.h"

namespace {

constexpr NodeDbKind kKind{true, 64, 16};
constexpr int kWords = 5;

std::string word_of(int k) { return "W" + std::to_string(k) + std::string(120, 'k'); }
int word_index(int r, int i) { return (r * 7 + i) % kWords; }
int64_t pos_of(int r, int i) { return tablet_pos(r, i); }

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

// Checks every word against the committed rounds; exits nonzero on a fault.
void check_tablet(Store* s, int last) {
  for (int k = 0; k < kWords; k++) {
    std::set<long long> got = rows_of(s, word_of(k));
    for (int r = 0; r <= last; r++)
      for (int i = 0; i < kTabletRows; i++) {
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
      int r = static_cast<int>((p - 1000) / kTabletRows), i = static_cast<int>((p - 1000) % kTabletRows);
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

// A round redone after the kill may put its items twice, which a delete
// marks together; it finds the items it marked before the kill (802).
constexpr TabletCrashOps kOps{
    .open_db = open_db,
    .make_tablet = [](Store* s) { mc_free(get_ftlet_info(0, store_number(s))); },
    .check = check_tablet,
    .put = put,
    .del = [](Store* s, int r, int i) {
      std::string w = word_of(word_index(r, i));
      int rc = ftlet_delete(s, w.data(), static_cast<int>(w.size()), pos_of(r, i));
      return rc == 0 || rc == 802;
    },
    .found = [](Store* s, int r, int i) { return rows_of(s, word_of(word_index(r, i))).count(pos_of(r, i)) > 0; },
};

TEST(FtletCrash, KilledAtRandomKeepsCommittedItemsOnly) { run_tablet_crash(kOps); }

}  // namespace
