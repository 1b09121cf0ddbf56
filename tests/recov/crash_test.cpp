// Crash recovery under SIGKILL: a child process opens (or recovers) a small
// database, checks it against the log of acknowledged commits, then runs
// transactions that set slots of one block with undo and redo until it is
// killed at a random moment. Every round must find each acknowledged commit
// present, no uncommitted value, ids that only grow; kills also land during
// recovery. QV_CRASH_ROUNDS sets the number of rounds (default 30).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/redo_ctl.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"

// Replay of the test's slot record (type 78, unused by the server).
int redo_vacuum_blk(XItem* rec);

namespace {

constexpr int kSlots = 32, kBlk = 7000, kSlotOff = 64;

struct SlotRec {
  XItem h;
  int32_t space, blk, slot, pad;
  uint64_t value;
};

int data_space() { return sys_space ? sys_space->space_id : 0; }

// Sets a slot under the block's X latch and logs it; the buffer's LSN makes
// the write-ahead rule hold.
void set_slot(int slot, uint64_t value) {
  Buffer* b = lock_space_buff(data_space(), kBlk, LOCK_X, 0);
  if (!b) _exit(4);
  SlotRec r{};
  r.h.type = XT_VACUUM_BLK;
  r.space = data_space();
  r.blk = kBlk;
  r.slot = slot;
  r.value = value;
  uint64_t pos = reg_redo_item(&r, sizeof r);
  memcpy(reinterpret_cast<uint8_t*>(b->block) + kSlotOff + slot * 8, &value, 8);
  b->lsn = std::max(b->lsn, pos);
  unlock_buff(b, 1, false);
}

uint64_t get_slot(int slot) {
  Buffer* b = lock_space_buff(data_space(), kBlk, LOCK_S, 0);
  if (!b) _exit(4);
  uint64_t v;
  memcpy(&v, reinterpret_cast<uint8_t*>(b->block) + kSlotOff + slot * 8, 8);
  unlock_buff(b, 1, false);
  return v;
}

int undo_slot(UndoItem* it) {
  int32_t slot;
  uint64_t old;
  memcpy(&slot, reinterpret_cast<uint8_t*>(it) + 36, 4);
  memcpy(&old, reinterpret_cast<uint8_t*>(it) + 40, 8);
  set_slot(slot, old);
  return 1;
}

void append(int fd, const std::string& line) {
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
}

// What the log of acknowledged work allows: per slot the last committed
// value; the transaction that asked to commit without an acknowledgement may
// be all there or all gone.
struct Expect {
  std::map<int, uint64_t> slot;
  uint64_t pending = 0;
  std::set<int> pending_slots;
  uint64_t max_tid = 0;
};

Expect read_log(const std::string& path) {
  Expect e;
  std::ifstream in(path);
  std::string kind;
  uint64_t tid;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    if (!(s >> kind >> tid)) continue;
    e.max_tid = std::max(e.max_tid, tid);
    std::set<int> slots;
    for (int k; s >> k;) slots.insert(k);
    if (kind == "P") {
      e.pending = tid;
      e.pending_slots = slots;
    } else if (kind == "C") {
      for (int k : slots) e.slot[k] = tid;
      if (e.pending == tid) e.pending = 0;
    }
  }
  return e;
}

void make_space(const char* name, int kind, const char* path, int mb) {
  TFile f{const_cast<char*>(path), -1, int64_t{mb} * QV_MB, 64 * QV_MB};
  create_tablespace(name, &f, 1, kind);
}

// The child: open or recover, check, then work until killed. Exit 0 after
// the check when check_only; 2 when the check fails.
[[noreturn]] void child(const std::string& dir, bool check_only, uint32_t seed) {
  if (chdir(dir.c_str()) != 0) _exit(6);
  for (const char* d : {"QHOME", "QHOME/CATA", "QHOME/DATA", "QHOME/UNDO", "REDO"}) mkdir(d, 0770);
  init_thd_keys();
  init_thd_mgr();
  init_spins();
  init_mem_mgr();
  init_trans_mgr(0);
  init_lock_mgr(64);
  static Thd thd;
  memset(static_cast<void*>(&thd), 0, sizeof thd);
  sem_init(&thd.wait_sema, 0, 0);
  pthread_mutex_init(&thd.wait_mutex, nullptr);
  thd.os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  thd.wait_state = 1;
  pthread_setspecific(_curr_thd_key, &thd);
  init_bin_mem(&thd.thd_mem, 64 * 1024, false, nullptr);
  thd.cur_mem = &thd.thd_mem.head;
  g_blk_size = 8192;
  g_cata_parti_num = 1;
  g_datafile_use_aio = false;
  g_block_data_crc = false;
  g_catalog_write_through = 1;
  g_def_undo_space_size = 64;
  g_def_file_step_size = 64;
  g_use_undo_space = true;
  g_undo_delay_free = 0;
  all_space_num = 1;
  init_buff_mgr(64);
  init_buff_io();
  std::thread([] {
    static Thd wt;
    memset(static_cast<void*>(&wt), 0, sizeof wt);
    sem_init(&wt.wait_sema, 0, 0);
    pthread_mutex_init(&wt.wait_mutex, nullptr);
    pthread_setspecific(_curr_thd_key, &wt);
    init_bin_mem(&wt.thd_mem, 64 * 1024, false, nullptr);
    wt.cur_mem = &wt.thd_mem.head;
    for (;;) sync_wb_step(20);
  }).detach();
  g_xlog_buff_mem = 2;
  init_redo_mgr();
  static std::string redo = dir + "/REDO";
  g_redo_dir = redo.c_str();
  g_def_redo_file_size = 1;
  g_log_archive_mode = 0;
  g_exit_when_redo_err = true;
  init_ctl_mgr();
  TransCtl* own = take_trans_ctl();
  thd.own_trans = own;
  bind_trans(own);
  bool existed = load_ctl();
  if (!existed) {
    create_redo_log();
    make_space("LSYS1", LSYS_SPACE, "/CATA/LSYS1.SYS", 64);
    make_space("UNDO_SYS", USYS_SPACE, "/UNDO/UNDO_SYS.DBF", 64);
    make_space("UNDO1", UNDO_SPACE, "/UNDO/UNDO1.DBF", 64);
    ctl_set_run_state(1);
    save_ctl_all();
    init_stores();
  } else {
    open_redo_log(ctl_redo_start());
    open_all_tablespace();
    load_stores();
  }
  set_undo_applier(UT_HEAP_INSERT, undo_slot);
  repair_database(existed ? ctl_run_state() : -1);
  ctl_set_run_state(1);
  advance_trans_ids_at_start();
  save_ctl();
  init_undo_spaces();
  init_checkpoint();

  std::string log_path = dir + "/acks.log";
  Expect e = read_log(log_path);
  for (int k = 0; k < kSlots; ++k) {
    uint64_t v = get_slot(k), want = e.slot.count(k) ? e.slot[k] : 0;
    bool pending_ok = e.pending && e.pending_slots.count(k) && v == e.pending;
    if (v != want && !pending_ok) {
      fprintf(stderr, "slot %d: expected %lu (or pending %lu), found %lu\n", k, static_cast<unsigned long>(want),
              static_cast<unsigned long>(e.pending), static_cast<unsigned long>(v));
      _exit(2);
    }
  }
  if (e.pending) {  // all of the pending transaction or none of it
    int seen = 0;
    for (int k : e.pending_slots) seen += get_slot(k) == e.pending;
    if (seen != 0 && seen != static_cast<int>(e.pending_slots.size())) _exit(2);
    if (seen) {
      std::string l = "C " + std::to_string(e.pending);
      for (int k : e.pending_slots) l += " " + std::to_string(k);
      int fd0 = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      append(fd0, l + "\n");
      close(fd0);
    }
  }
  if (check_only) _exit(0);

  int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  std::mt19937 rnd(seed);
  for (int n = 0;; ++n) {
    begin_trans(false);
    TransCtl* ctl = thd.curr_trans;
    if (ctl->id <= e.max_tid) {
      fprintf(stderr, "transaction id %lu not above %lu\n", static_cast<unsigned long>(ctl->id),
              static_cast<unsigned long>(e.max_tid));
      _exit(3);
    }
    e.max_tid = ctl->id;
    append(fd, "B " + std::to_string(ctl->id) + "\n");
    std::set<int> slots;
    while (slots.size() < 3) slots.insert(static_cast<int>(rnd() % kSlots));
    std::string list;
    for (int k : slots) {
      uint8_t item[48] = {};
      UndoItem* it = reinterpret_cast<UndoItem*>(item);
      it->type = UT_HEAP_INSERT;
      uint64_t old = get_slot(k);
      memcpy(item + 36, &k, 4);
      memcpy(item + 40, &old, 8);
      pthread_mutex_lock(trans_op_mutex(ctl));
      write_trans_undo(ctl, item, sizeof item);
      pthread_mutex_unlock(trans_op_mutex(ctl));
      set_slot(k, ctl->id);
      list += " " + std::to_string(k);
    }
    if (rnd() % 5 == 0) {  // abandoned: must never show after a crash
      abort_trans(ctl);
      continue;
    }
    append(fd, "P " + std::to_string(ctl->id) + list + "\n");
    uint64_t id = ctl->id;
    commit_trans(ctl);
    flush_redo_log(0);  // strict: acknowledged only once on disk
    append(fd, "C " + std::to_string(id) + list + "\n");
    if (n % 7 == 3) forcibly_checkpoint(true);
    if (n % 5 == 1) smoothly_checkpoint();
  }
}

int run_child(const std::string& dir, bool check_only, uint32_t seed, int kill_after_us) {
  pid_t pid = fork();
  if (pid == 0) {
    try {
      child(dir, check_only, seed);
    } catch (QVEx&) {
      Thd* t = curr_thd();
      fprintf(stderr, "child raised %d: %s\n", t ? t->err_no : 0, t ? t->err_text : "");
      _exit(7);
    }
  }
  if (kill_after_us > 0) {
    usleep(kill_after_us);
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

TEST(CrashRecovery, KilledAtRandomKeepsAcknowledgedCommitsOnly) {
  qvtest::TempDir dir;
  int rounds = getenv("QV_CRASH_ROUNDS") ? atoi(getenv("QV_CRASH_ROUNDS")) : 30;
  std::mt19937 rnd(12345);
  // Creating the database is not under test: it runs whole first.
  ASSERT_EQ(run_child(dir.path(), true, 1, 0), 0);
  int killed = 0;
  for (int r = 0; r < rounds; ++r) {
    // Short delays hit the start-up and recovery, longer ones the work.
    int delay = r % 4 == 0 ? 2000 + static_cast<int>(rnd() % 30000) : 60000 + static_cast<int>(rnd() % 250000);
    int rc = run_child(dir.path(), false, static_cast<uint32_t>(rnd()), delay);
    ASSERT_TRUE(rc == -1) << "round " << r << ": child ended with " << rc;
    ++killed;
  }
  EXPECT_EQ(run_child(dir.path(), true, 1, 0), 0) << "final check after " << killed << " kills";
  std::ifstream in(dir.path() + "/acks.log");
  int commits = 0;
  for (std::string l; std::getline(in, l);) commits += l[0] == 'C';
  printf("%d kill/restart rounds, %d acknowledged commits\n", killed, commits);
  EXPECT_GT(commits, 0);
}

}  // namespace

int redo_vacuum_blk(XItem* rec) {
  SlotRec r;
  memcpy(&r, rec, sizeof r);
  if (r.slot < 0 || r.slot >= kSlots) return 0;
  Buffer* b = lock_space_buff(r.space, r.blk, LOCK_X, 0);
  if (!b) return 0;
  memcpy(reinterpret_cast<uint8_t*>(b->block) + kSlotOff + r.slot * 8, &r.value, 8);
  unlock_buff(b, 1, false);
  return 1;
}
