// Crash recovery over large objects: a child process creates LOBs, writes
// into and truncates committed ones, deletes some after their deleting
// transaction committed, aborts some transactions and leaves one open on a
// second thread, until it is killed at a random moment. Each restart reads
// every committed LOB back byte for byte at its committed length (changes of
// unfinished transactions are gone) and checks that no page belongs to two
// live LOBs and that every page a live LOB uses is marked used in its
// tablet's bitmap. QV_CRASH_ROUNDS sets the number of kill rounds (default
// 16), QV_CRASH_SEED the random sequence; a failing round's home is kept as
// the heap test keeps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/error.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/lob.h"
#include "storage/lob_tablet.h"
#include "storage/store.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

NodeDbKind lob_kind() {
  NodeDbKind k{true};
  k.redo_mb = 16;  // LOB bytes go through the log
  return k;
}

std::string bytes_of(uint32_t seed, uint32_t len) {
  std::string s(len, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < len; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// Mostly a few pages, some past the first index page, a few past the
// single-level index.
uint32_t random_len(std::mt19937& rnd) {
  int r = static_cast<int>(rnd() % 100);
  if (r < 75) return rnd() % 20000;
  if (r < 97) return 16200 + rnd() % 50000;
  return 530000 + rnd() % 20000;
}

struct Lob {
  int64_t id = 0;
  std::string content;
};
using Lobs = std::map<int, Lob>;  // by key

// The log of acknowledged work: "B tid", "P tid ops" before the commit,
// "C tid ops" once it is on disk, "X? k" before a delete and "X k" after.
// Ops: N/k/id/len/seed (new), W/k/off/len/seed/newlen (write, then truncate).
struct Expect {
  Lobs lobs;
  uint64_t pending = 0;
  std::string pending_ops;
  std::vector<int> deleting;
  uint64_t max_tid = 0;
  int max_key = 0;
};

void apply_ops(Lobs& lobs, const std::string& ops, int* max_key) {
  std::istringstream s(ops);
  for (std::string op; s >> op;) {
    int k;
    long long a;
    unsigned len, seed, newlen = 0;
    if (op[0] == 'N' && sscanf(op.c_str(), "N/%d/%lld/%u/%u", &k, &a, &len, &seed) == 4) {
      lobs[k] = Lob{a, bytes_of(seed, len)};
    } else if (op[0] == 'W' && sscanf(op.c_str(), "W/%d/%lld/%u/%u/%u", &k, &a, &len, &seed, &newlen) == 5) {
      std::string& c = lobs[k].content;
      size_t start = std::min<size_t>(static_cast<size_t>(a), c.size());
      if (start + len > c.size()) c.resize(start + len);
      c.replace(start, len, bytes_of(seed, len));
      c.resize(newlen);
    } else {
      continue;
    }
    if (max_key && k > *max_key) *max_key = k;
  }
}

Expect read_log(const std::string& path) {
  Expect e;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string kind;
    if (!(s >> kind)) continue;
    if (kind == "X?" || kind == "X") {
      int k;
      s >> k;
      if (kind == "X?") {
        e.deleting.push_back(k);
        e.lobs.erase(k);
      } else {
        e.deleting.erase(std::remove(e.deleting.begin(), e.deleting.end(), k), e.deleting.end());
      }
      continue;
    }
    uint64_t tid;
    if (!(s >> tid)) continue;
    e.max_tid = std::max(e.max_tid, tid);
    std::string ops;
    std::getline(s, ops);
    if (kind == "P") {
      e.pending = tid;
      e.pending_ops = ops;
      Lobs scratch;
      apply_ops(scratch, ops, &e.max_key);  // its keys are never reused
    } else if (kind == "C") {
      apply_ops(e.lobs, ops, &e.max_key);
      if (e.pending == tid) e.pending = 0;
    }
  }
  return e;
}

uint32_t lob_head(const std::string& dir) {
  std::ifstream in(dir + "/lobs.txt");
  uint32_t g = 0;
  in >> g;
  return g;
}

std::string read_whole(int64_t id) {
  LobCtl ctl{};
  open_lob(ctl, id, false);
  std::string out(ctl.length, '\0');
  int n = read_lob(ctl, 0, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The first difference between the LOBs found and what must be, or "".
std::string compare(const Lobs& want) {
  for (auto& [k, w] : want) {
    std::string got = read_whole(w.id);
    if (got == w.content) continue;
    size_t at = 0;
    while (at < got.size() && at < w.content.size() && got[at] == w.content[at]) at++;
    return "LOB " + std::to_string(k) + " (id " + std::to_string(w.id) + "): " + std::to_string(w.content.size()) +
           " bytes expected, " + std::to_string(got.size()) + " found, differing from byte " + std::to_string(at);
  }
  return "";
}

bool page_used(uint64_t p) {
  uint16_t node;
  uint32_t no, split;
  get_major_info(lob_pos_gsto(p), node, no, split);
  Store* s = get_store(no);
  if (!s) return false;
  Buffer* b = latch_store_blk(s, 0, LOCK_S);
  int blk = lob_pos_blk(p);
  uint8_t byte = blk_bytes(b->block)[LOB_BMP_BITS + (blk - 1) / 2];
  unlock_buff(b, REUSE_LATER);
  return byte & (1u << (lob_pos_page(p) + (blk % 2 == 0 ? 4 : 0)));
}

// Every data and index page of the live LOBs: owned once, marked used.
std::string check_pages(const Lobs& lobs) {
  std::map<uint64_t, int> owner;
  int f = lob_idx_fanout();
  for (auto& [k, w] : lobs) {
    LobCtl ctl{};
    open_lob(ctl, w.id, false);
    std::vector<uint64_t> pages(static_cast<size_t>(ctl.pages));
    get_lob_poss(ctl, 0, pages.data(), ctl.pages);
    std::vector<uint64_t> tops = {ctl.idx1, ctl.idx2, ctl.idx3};
    for (uint64_t t : tops) pages.push_back(t);
    std::vector<uint64_t> entries(static_cast<size_t>(f));
    auto add_entries = [&](uint64_t page) {
      if (!page) return;
      LobCtl probe{};
      probe.idx1 = page;
      // Entries 0 .. F - 1 of the page read as pages 8 .. F + 7 of a probe.
      get_lob_poss(probe, 8, entries.data(), f);
      for (uint64_t e : entries) pages.push_back(e);
    };
    add_entries(ctl.idx2);
    if (ctl.idx3) {
      std::vector<uint64_t> l2(static_cast<size_t>(f));
      LobCtl probe{};
      probe.idx1 = ctl.idx3;
      get_lob_poss(probe, 8, l2.data(), f);
      for (uint64_t p : l2) {
        pages.push_back(p);
        add_entries(p);
      }
    }
    for (uint64_t p : pages) {
      if (!p) continue;
      uint64_t base = lob_pos_base(p);
      auto [it, fresh] = owner.emplace(base, k);
      if (!fresh)
        return "page " + std::to_string(base) + " used by LOBs " + std::to_string(it->second) + " and " +
               std::to_string(k);
      if (!page_used(base)) return "page " + std::to_string(base) + " of LOB " + std::to_string(k) + " marked free";
    }
  }
  return "";
}

uint32_t open_lobs(const std::string& dir) {
  bool existed = open_node_db(dir, lob_kind());
  recover_node_db(existed, lob_kind());
  uint32_t head = lob_head(dir);
  if (!head) {
    begin_trans(false);
    head = create_gstore(23, 1, STO_TYPE_LOB);
    commit_trans(nullptr);
    forcibly_checkpoint(true);
    int fd = open((dir + "/lobs.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    append_line(fd, std::to_string(head) + "\n");
    fsync(fd);
    close(fd);
  }
  return head;
}

// Keys that are multiples of 10 belong, once committed, to the open
// transaction of the second thread; the main thread never changes them.
bool reserved(int k) { return k % 10 == 0; }

// Writes and truncates reserved LOBs in a transaction that never ends.
[[noreturn]] void open_forever(Lobs lobs, uint32_t seed) {
  bind_node_thd();
  bind_trans(take_trans_ctl());
  std::mt19937 rnd(seed);
  begin_trans(false);
  for (auto& [k, w] : lobs) {
    if (!reserved(k)) continue;
    LobCtl ctl{};
    open_lob(ctl, w.id, true);
    std::string b = bytes_of(static_cast<uint32_t>(rnd()), 3000);
    write_lob(ctl, static_cast<uint32_t>(rnd() % (w.content.size() + 1)), b.data(), 3000, 0);
    trunc_lob(ctl, static_cast<uint32_t>(rnd() % (ctl.length + 1)), 0);
  }
  flush_redo_log(0);
  for (;;) pause();
}

enum Mode { CHECK, WORK };

[[noreturn]] void child(const std::string& dir, Mode mode, uint32_t seed) {
  redirect_child_err(dir);
  uint32_t head = open_lobs(dir);
  std::string log_path = dir + "/lob.log";
  Expect e = read_log(log_path);
  int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);

  begin_trans(false);
  std::string miss = compare(e.lobs), with_miss;
  if (!miss.empty() && e.pending) {  // the unacknowledged commit: all of it or none
    Lobs with = e.lobs;
    apply_ops(with, e.pending_ops, nullptr);
    with_miss = compare(with);
    if (with_miss.empty()) {
      e.lobs = with;
      miss.clear();
      append_line(fd, "C " + std::to_string(e.pending) + e.pending_ops + "\n");
    }
  }
  if (miss.empty()) miss = check_pages(e.lobs);
  commit_trans(nullptr);
  if (!miss.empty()) {
    fprintf(stderr, "%s\n", miss.c_str());
    if (e.pending) fprintf(stderr, "  nor with the unacknowledged commit: %s\n", with_miss.c_str());
    _exit(2);
  }
  // Deletes cut short: their LOBs are no longer live; finish them.
  for (int k : e.deleting) {
    std::ifstream in(log_path);
    Lobs all;
    for (std::string line; std::getline(in, line);)
      if (line[0] == 'C') apply_ops(all, line.substr(line.find(' ', 2)), nullptr);
    begin_trans(false);
    delete_lob(all[k].id);
    commit_trans(nullptr);
    flush_redo_log(0);
    append_line(fd, "X " + std::to_string(k) + "\n");
  }
  if (mode == CHECK) _exit(0);

  std::mt19937 rnd(seed);
  int next_key = e.max_key + 1;
  child_ready();
  for (int n = 0;; ++n) {
    if (n == 3) std::thread(open_forever, e.lobs, static_cast<uint32_t>(rnd())).detach();
    TransCtl* ctl = begin_logged_trans(fd, e.max_tid);
    uint64_t tid = ctl->id;
    Lobs lobs = e.lobs;
    std::string ops;
    int count = 1 + static_cast<int>(rnd() % 3);
    for (int i = 0; i < count; i++) {
      std::vector<int> mine;
      for (auto& [k, w] : lobs)
        if (!reserved(k)) mine.push_back(k);
      if (mine.empty() || rnd() % 2) {
        int k = next_key++;
        uint32_t len = random_len(rnd), s = static_cast<uint32_t>(rnd());
        std::string b = bytes_of(s, len);
        LobCtl c{};
        create_lob(c, head, b.data(), len, 0);
        lobs[k] = Lob{lob_id(c), b};
        ops += " N/" + std::to_string(k) + "/" + std::to_string(lob_id(c)) + "/" + std::to_string(len) + "/" +
               std::to_string(s);
      } else {
        int k = mine[rnd() % mine.size()];
        Lob& w = lobs[k];
        uint32_t off = rnd() % 8 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rnd() % (w.content.size() + 1));
        uint32_t len = random_len(rnd) / 4, s = static_cast<uint32_t>(rnd());
        LobCtl c{};
        open_lob(c, w.id, true);
        std::string b = bytes_of(s, len);
        write_lob(c, off, b.data(), static_cast<int>(len), 0);
        uint32_t newlen = static_cast<uint32_t>(rnd() % (c.length + 1));
        if (rnd() % 2) newlen = c.length;
        trunc_lob(c, newlen, 0);
        std::string op = " W/" + std::to_string(k) + "/" + std::to_string(off) + "/" + std::to_string(len) + "/" +
                         std::to_string(s) + "/" + std::to_string(newlen);
        apply_ops(lobs, op, nullptr);
        ops += op;
      }
    }
    if (rnd() % 5 == 0) {  // aborted: must never show
      abort_trans(ctl);
      continue;
    }
    append_line(fd, "P " + std::to_string(tid) + ops + "\n");
    commit_trans(ctl);
    flush_redo_log(0);  // strict: acknowledged only once on disk
    append_line(fd, "C " + std::to_string(tid) + ops + "\n");
    e.lobs = std::move(lobs);
    // Now and then a committed LOB of the main thread goes, after its
    // deleting transaction committed.
    if (rnd() % 3 == 0) {
      std::vector<int> mine;
      for (auto& [k, w] : e.lobs)
        if (!reserved(k)) mine.push_back(k);
      if (!mine.empty()) {
        int k = mine[rnd() % mine.size()];
        append_line(fd, "X? " + std::to_string(k) + "\n");
        int64_t id = e.lobs[k].id;
        e.lobs.erase(k);
        begin_trans(false);
        delete_lob(id);
        commit_trans(nullptr);
        flush_redo_log(0);
        append_line(fd, "X " + std::to_string(k) + "\n");
      }
    }
    if (n % 3 == 2) forcibly_checkpoint(true);
  }
}

int run_lob_child(const std::string& dir, Mode mode, uint32_t seed, int kill_after_us) {
  return echo_child_err(dir, run_child([&] { child(dir, mode, seed); }, kill_after_us));
}

TEST(LobCrashRecovery, KilledAtRandomKeepsCommittedLobsOnly) {
  qvtest::TempDir dir, prev;
  int rounds = crash_rounds(16);
  uint32_t run_seed = crash_seed(5151);
  std::mt19937 rnd(run_seed);
  ASSERT_EQ(run_lob_child(dir.path(), CHECK, 1, 0), 0);
  std::string before = prev.path() + "/home";
  for (int r = 0; r < rounds; ++r) {
    uint32_t seed = static_cast<uint32_t>(rnd());
    copy_home(dir.path(), before);
    int rc = echo_child_err(dir.path(), run_child_after_ready([&] { child(dir.path(), WORK, seed); },
                                                              static_cast<int>(rnd() % 500000)));
    std::string kept;
    if (rc != -1) kept = keep_home(dir.path(), before, "lob_" + std::to_string(run_seed) + "_" + std::to_string(r));
    ASSERT_EQ(rc, -1) << "round " << r << " (child seed " << seed << "): child ended with " << rc
                      << ", home kept in " << kept;
  }
  copy_home(dir.path(), before);
  int rc = run_lob_child(dir.path(), CHECK, 1, 0);
  std::string kept = rc ? keep_home(dir.path(), before, "lob_" + std::to_string(run_seed) + "_final") : "";
  EXPECT_EQ(rc, 0) << "final check, home kept in " << kept;
  Expect e = read_log(dir.path() + "/lob.log");
  std::ifstream in(dir.path() + "/lob.log");
  int commits = 0, deletes = 0;
  for (std::string l; std::getline(in, l);) {
    commits += l[0] == 'C';
    deletes += l.rfind("X ", 0) == 0;
  }
  printf("%d rounds, %d acknowledged commits, %d deletes, %zu live LOBs\n", rounds, commits, deletes, e.lobs.size());
  EXPECT_GT(commits, 0);
}

}  // namespace
