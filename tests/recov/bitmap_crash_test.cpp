// A bitmap tablet killed at random: a child sets and clears bits in rounds,
// each round one transaction whose commit it logs, with splits and
// checkpoints under way, until the parent kills it. After each kill the next
// start replays the records 70-76 and must show every row of a committed
// round that no committed round deleted, none that one did, the key order
// intact, and a tree that takes new rows.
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
#include "storage/bitmap.h"
#include "storage/index_key.h"
#include "storage/space.h"
#include "storage/wal.h"
#include "storage/store.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/node_db.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/type_ids.h"

namespace {

constexpr NodeDbKind kKind{true, 64, 16};
constexpr uint32_t kGsto = 9;
constexpr int kRows = 40;  // rows a round
constexpr int kMaxRounds = 400;
const uint8_t kTypes[] = {TYPE_CHAR};

// Row i of round r: its key (one of 5, wide enough for splits) and position.
std::string key_of(int r, int i) { return std::to_string((r * 7 + i) % 5) + std::string(200, 'k'); }
uint64_t pos_of(int r, int i) { return 1000 + static_cast<uint64_t>(r) * kRows + static_cast<uint64_t>(i); }
// Rows with i % 3 == 0 are deleted two rounds later.
bool deleted_later(int i) { return i % 3 == 0; }

std::vector<uint8_t> entry(int r, int i) {
  std::string key = key_of(r, i);
  std::vector<uint8_t> e(20);
  uint64_t pos = pos_of(r, i);
  memcpy(e.data(), &pos, 8);
  int16_t off = 20, len = static_cast<int16_t>(20 + key.size());
  memcpy(e.data() + 16, &len, 2);
  memcpy(e.data() + 18, &off, 2);
  e.insert(e.end(), key.begin(), key.end());
  return e;
}

void open_db(const std::string& dir) {
  g_chunk_size = 256 * 8192;
  if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  bool existed = open_node_db(dir, kKind);
  recover_node_db(existed, kKind);
}

// Every row position of the tablet, in index order.
std::vector<long long> all_rows(Store* s) {
  std::vector<uint8_t> lo(8 + 32, 0), hi(8 + 32, 0);
  auto* kl = reinterpret_cast<Key*>(lo.data());
  auto* kh = reinterpret_cast<Key*>(hi.data());
  kl->count = kh->count = 1;
  kl->items[0].type_id = kh->items[0].type_id = TYPE_CHAR;
  kl->items[0].bound = -1;
  kh->items[0].bound = 1;
  XVector1K<long long> out;
  bmplet_get_rowposs(s, kl, kh, 1, out);
  std::vector<long long> v;
  for (int i = 0; i < out.count; i++) v.push_back(out[i]);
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

// Rounds whose commit was logged ("C r" lines).
int last_round(const std::string& home) {
  int last = -1;
  if (FILE* f = fopen((home + "/rounds").c_str(), "r")) {
    int r;
    while (fscanf(f, "C %d\n", &r) == 1) last = std::max(last, r);
    fclose(f);
  }
  return last;
}

// Checks the tablet against the committed rounds; exits nonzero on a fault.
void check_tablet(Store* s, int last) {
  std::vector<long long> got = all_rows(s);
  std::set<long long> seen(got.begin(), got.end());
  if (seen.size() != got.size()) _exit(20);  // a row twice
  for (int r = 0; r <= last; r++)
    for (int i = 0; i < kRows; i++) {
      // The round after the last committed one may have cleared some bits
      // before the kill: bitmap entries do not follow transactions here.
      if (deleted_later(i) && r + 2 == last + 1) continue;
      bool present = seen.count(static_cast<long long>(pos_of(r, i))) > 0;
      bool gone = deleted_later(i) && r + 2 <= last;
      if (!gone && !present) {
        fprintf(stderr, "round %d row %d lost (last %d)\n", r, i, last);
        _exit(21);
      }
      if (gone && present) {
        fprintf(stderr, "round %d row %d back (last %d)\n", r, i, last);
        _exit(22);
      }
    }
  // Rows past the last committed round belong to at most the round after it.
  for (long long p : got)
    if (p >= static_cast<long long>(pos_of(last + 2, 0))) _exit(23);
  // Key order: each key's positions ascend, keys in order.
  std::string prev_key;
  long long prev = -1;
  for (long long p : got) {
    int r = static_cast<int>((p - 1000) / kRows), i = static_cast<int>((p - 1000) % kRows);
    std::string k = key_of(r, i);
    if (k < prev_key || (k == prev_key && p <= prev)) _exit(24);
    prev_key = k;
    prev = p;
  }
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
    mc_free(get_bmplet_info(0, store_number(s), 1));
    commit_trans(nullptr);
    forcibly_checkpoint(true);
    FILE* f = fopen((home + "/store").c_str(), "w");
    fprintf(f, "%u\n", store_number(s));
    fclose(f);
  }
  int fd = open((home + "/rounds").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  child_ready();
  // Rounds after the last committed one; a round that was under way at the
  // kill is done again (setting a bit twice sets it once).
  for (int r = last + 1;; r++) {
    // Enough rounds for several splits; then wait for the kill.
    while (r >= kMaxRounds) sleep(1);
    begin_trans(false);
    for (int i = 0; i < kRows; i++) {
      auto e = entry(r, i);
      if (int rc = bmplet_insert(s, reinterpret_cast<BmpLRow*>(e.data()), kTypes, 1)) {
        fprintf(stderr, "insert of round %d row %d: %d (last block %d)\n", r, i, rc, store_hot_blk(s));
        _exit(12);
      }
    }
    if (r >= 2)
      for (int i = 0; i < kRows; i++) {
        if (!deleted_later(i)) continue;
        auto e = entry(r - 2, i);
        if (bmplet_delete(s, reinterpret_cast<BmpLRow*>(e.data()), kTypes, 1) != 0) _exit(13);
      }
    commit_trans(nullptr);
    // Tablet records alone make no change of the transaction's (the index
    // level adds undo items), so the round is made durable here.
    flush_redo_log(0);
    append_line(fd, "C " + std::to_string(r));
    if (r % 15 == 14) smoothly_checkpoint();
  }
}

TEST(BitmapCrash, KilledAtRandomKeepsCommittedBitsOnly) {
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
  // The last start: check, then the tree takes a new row of every key.
  ASSERT_EQ(echo_child_err(home, run_child(
                                     [&] {
                                       redirect_child_err(home);
                                       open_db(home);
                                       Store* s = get_store(read_store_no(home));
                                       if (!s) _exit(11);
                                       int last = last_round(home);
                                       check_tablet(s, last);
                                       begin_trans(false);
                                       for (int i = 0; i < 5; i++) {
                                         auto e = entry(last + 1, i);
                                         if (bmplet_insert(s, reinterpret_cast<BmpLRow*>(e.data()), kTypes, 1))
                                           _exit(14);
                                       }
                                       commit_trans(nullptr);
                                       auto got = all_rows(s);
                                       for (int i = 0; i < 5; i++)
                                         if (std::find(got.begin(), got.end(),
                                                       static_cast<long long>(pos_of(last + 1, i))) == got.end())
                                           _exit(15);
                                       _exit(0);
                                     },
                                     0)),
            0)
      << "EVENT.LOG:\n" << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
}

}  // namespace
