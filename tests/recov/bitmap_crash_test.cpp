// A bitmap tablet killed at random: a child sets and clears bits in rounds,
// each round one transaction whose commit it logs, with splits and
// checkpoints under way, until the parent kills it. After each kill the next
// start replays the records 70-76 and must show every row of a committed
// round that no committed round deleted, none that one did, the key order
// intact, and a tree that takes new rows.
#include <gtest/gtest.h>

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
#include "storage/store.h"
#include "tests/recov/tablet_crash.h"
#include "tests/support/node_db.h"
#include "types/char_type.h"
#include "types/type_ids.h"

namespace {

constexpr NodeDbKind kKind{true, 64, 16};
const uint8_t kTypes[] = {TYPE_CHAR};

// Row i of round r: its key (one of 5, wide enough for splits) and position.
std::string key_of(int r, int i) { return std::to_string((r * 7 + i) % 5) + std::string(200, 'k'); }
long long pos_of(int r, int i) { return tablet_pos(r, i); }

std::vector<uint8_t> entry(int r, int i) {
  std::string key = key_of(r, i);
  std::vector<uint8_t> e(20);
  uint64_t pos = static_cast<uint64_t>(pos_of(r, i));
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

// Checks the tablet against the committed rounds; exits nonzero on a fault.
void check_tablet(Store* s, int last) {
  std::vector<long long> got = all_rows(s);
  std::set<long long> seen(got.begin(), got.end());
  if (seen.size() != got.size()) _exit(20);  // a row twice
  for (int r = 0; r <= last; r++)
    for (int i = 0; i < kTabletRows; i++) {
      // The round after the last committed one may have cleared some bits
      // before the kill: bitmap entries do not follow transactions here.
      if (deleted_later(i) && r + 2 == last + 1) continue;
      bool present = seen.count(pos_of(r, i)) > 0;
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
    if (p >= pos_of(last + 2, 0)) _exit(23);
  // Key order: each key's positions ascend, keys in order.
  std::string prev_key;
  long long prev = -1;
  for (long long p : got) {
    int r = static_cast<int>((p - 1000) / kTabletRows), i = static_cast<int>((p - 1000) % kTabletRows);
    std::string k = key_of(r, i);
    if (k < prev_key || (k == prev_key && p <= prev)) _exit(24);
    prev_key = k;
    prev = p;
  }
}

int put(Store* s, int r, int i) {
  auto e = entry(r, i);
  return bmplet_insert(s, reinterpret_cast<BmpLRow*>(e.data()), kTypes, 1);
}

bool found(Store* s, int r, int i) {
  auto got = all_rows(s);
  return std::find(got.begin(), got.end(), pos_of(r, i)) != got.end();
}

// Setting a bit twice sets it once, and a redone round clears its bits
// again.
constexpr TabletCrashOps kOps{
    .open_db = open_db,
    .make_tablet = [](Store* s) { mc_free(get_bmplet_info(0, store_number(s), 1)); },
    .check = check_tablet,
    .put = put,
    .del = [](Store* s, int r, int i) {
      auto e = entry(r, i);
      return bmplet_delete(s, reinterpret_cast<BmpLRow*>(e.data()), kTypes, 1) == 0;
    },
    .found = found,
};

TEST(BitmapCrash, KilledAtRandomKeepsCommittedBitsOnly) { run_tablet_crash(kOps); }

}  // namespace
