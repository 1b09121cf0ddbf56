// Crash recovery: a child process opens (or recovers) a small database,
// checks it against the log of acknowledged commits, then runs transactions
// that set slots of one block with undo and redo until it is killed at a
// random moment, or ends itself with a torn redo write or an unfinished
// transaction. Every round must find each acknowledged commit present, no
// uncommitted value, ids that only grow; kills also land during recovery.
// QV_CRASH_ROUNDS sets the number of kill rounds (default 30), QV_CRASH_SEED
// the random sequence of kill moments and work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/clock.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "storage/redo_ctl.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"
#include "trans/undo_maint.h"
#include "trans/undo_space.h"

// Replay of the test's slot record, logged under type 78 and replayed by this
// routine (set_redo_applier) instead of the server's.
int replay_slot_record(XItem* rec);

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
  unlock_buff(b, REUSE_LATER);
}

uint64_t get_slot(int slot) {
  Buffer* b = lock_space_buff(data_space(), kBlk, LOCK_S, 0);
  if (!b) _exit(4);
  uint64_t v;
  memcpy(&v, reinterpret_cast<uint8_t*>(b->block) + kSlotOff + slot * 8, 8);
  unlock_buff(b, REUSE_LATER);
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

// An applier that cannot undo anything: recovery must stop and keep the work.
int undo_fails(UndoItem*) { return 0; }

void append(int fd, const std::string& line) { append_line(fd, line); }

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

// What a child does after opening the database.
enum Mode {
  CHECK,      // recover, check, exit 0
  WORK,       // recover, check, commit until killed
  TORN,       // ... after `stop_at` commits, a strict commit whose redo write is torn
  OPEN_TX,    // ... after `stop_at` commits, a transaction left open on disk, _exit(9)
  FAULT,      // ... then a fault (fault_sig) in the middle of a change under the block's X latch
  FAIL_UNDO,  // recover with an undo applier that fails: must end with status 3
  INSPECT,    // no recovery: write the redo start and the undo heads' transactions
  MAINT,      // checkpoint ring and delayed undo freeing on a fixed clock
};

// The open redo files of this process (the fault table matches by fd).
std::vector<int> redo_fds() {
  std::vector<int> fds;
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strstr(target, "/REDO/REDO")) fds.push_back(fd);
  }
  return fds;
}

// Writes three random slots of the current transaction with undo; returns
// the list for the log.
std::string write_slots(TransCtl* ctl, std::mt19937& rnd) {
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
  return list;
}

// The signal of the FAULT mode.
int fault_sig = SIGSEGV;

// A real fault for SIGSEGV (a write to a page that cannot be touched), the
// signal itself for the others.
void fault(int sig) {
  if (sig != SIGSEGV) raise(sig);
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// Leaves a transaction whose changes are on disk and whose commit never is:
// either none was asked for (OPEN_TX), a fault ends the process while the
// block's latch is held and a change is half made (FAULT), or its frame is torn by a short redo
// write followed by EIO (TORN; the writer then ends the process with 3).
[[noreturn]] void leave_unfinished(Mode mode, int fd, std::mt19937& rnd) {
  begin_trans(false);
  TransCtl* ctl = curr_thd()->curr_trans;
  append(fd, "B " + std::to_string(ctl->id) + "\n");
  write_slots(ctl, rnd);
  flush_redo_log(0);
  if (mode == OPEN_TX) _exit(9);
  if (mode == FAULT) {
    set_signal_handler();
    Buffer* b = lock_space_buff(data_space(), kBlk, LOCK_X, 0);
    if (!b) _exit(4);
    uint64_t half = ~uint64_t{0};  // never logged: must not reach the disk
    memcpy(reinterpret_cast<uint8_t*>(b->block) + kSlotOff, &half, 8);
    fault(fault_sig);
    _exit(8);  // the fault came back
  }
  // The commit record is the only record of the write that fails.
  append(fd, "T " + std::to_string(ctl->id) + " " + std::to_string(xlog_wrt_pos.load()) + "\n");
  for (int f : redo_fds()) {
    io_fault_add(IoFault{IO_WRITE, FAULT_SHORT, f, nullptr, -1, 1, 0});
    io_fault_add(IoFault{IO_WRITE, FAULT_EIO, f, nullptr, -1, -1, 0});
  }
  try {
    xlog_reg_trans_commit(ctl, true);  // a strict commit
  } catch (QVEx&) {
  }
  _exit(8);  // the failed redo write must have ended the process
}


#define MAINT_EXPECT(cond)                                               \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "line %d: %s does not hold\n", __LINE__, #cond);   \
      _exit(20);                                                         \
    }                                                                    \
  } while (0)

void commit_one(std::mt19937& rnd) {
  begin_trans(false);
  TransCtl* ctl = curr_thd()->curr_trans;
  write_slots(ctl, rnd);
  commit_trans(ctl);
  flush_redo_log(0);
}

// Checkpoint ring rules and delayed undo freeing with the clocks held still
// (no clock thread runs in the child). Exit 0 when all hold.
[[noreturn]] void maint_checks() {
  std::mt19937 rnd(3);
  sys_time = 600000;
  g_checkpoint_delay = 15;
  init_checkpoint();
  uint64_t start = ctl_redo_start();
  commit_one(rnd);
  uint64_t first = get_redo_put_pos();
  smoothly_checkpoint();  // records the end of the log; nothing is old enough
  MAINT_EXPECT(get_min_chk_no() == 1 && get_max_chk_no() == 2);
  MAINT_EXPECT(ctl_redo_start() == start);
  commit_one(rnd);
  sys_time += 14 * 60;
  smoothly_checkpoint();
  MAINT_EXPECT(ctl_redo_start() == start && get_max_chk_no() == 3);
  sys_time += 60;  // the first record is now checkpoint_delay minutes old
  commit_one(rnd);
  smoothly_checkpoint();
  MAINT_EXPECT(ctl_redo_start() == first && get_min_chk_no() == 2);
  forcibly_checkpoint(true);  // up to the end of the log, ring emptied
  MAINT_EXPECT(ctl_redo_start() == get_redo_put_pos());
  MAINT_EXPECT(get_min_chk_no() == get_max_chk_no());
  // A delay longer than the ring: the oldest record is applied, never lost.
  g_checkpoint_delay = 200;
  uint64_t forced = ctl_redo_start(), last = forced;
  for (int i = 0; i < 130; ++i) {
    commit_one(rnd);
    sys_time += 60;
    smoothly_checkpoint();
    MAINT_EXPECT(get_max_chk_no() - get_min_chk_no() <= static_cast<uint32_t>(CHKPT_RING));
    MAINT_EXPECT(ctl_redo_start() >= last);
    last = ctl_redo_start();
  }
  MAINT_EXPECT(last > forced);  // the full ring moved the start
  std::string events = qvtest::read_file("QVLOG/EVENT.LOG");
  MAINT_EXPECT(events.find("CKPT1") != std::string::npos);
  MAINT_EXPECT(events.find("Checkpoint(") != std::string::npos);
  size_t all = 0, periodic = 0;
  for (size_t at = 0; (at = events.find("CKPT", at)) != std::string::npos; at += 4) {
    ++all;
    periodic += events.compare(at, 5, "CKPT1") == 0;
  }
  MAINT_EXPECT(all > periodic);  // the forced one

  // The redo writer's checkpoint request (its barrier is up) moves the
  // recovery start in the maintenance thread's next round.
  uint64_t held = ctl_redo_start();
  commit_one(rnd);
  report_xlog_rewind();
  process_events();
  MAINT_EXPECT(ctl_redo_start() > held);

  // The early request, made once per recovery start, is served by the same
  // round while the barrier stays down.
  held = ctl_redo_start();
  commit_one(rnd);
  int64_t asked = g_ckpt_stats.early_asked.load();
  note_redo_fill(held, held + x_file_size);
  note_redo_fill(held, held + x_file_size);
  MAINT_EXPECT(g_ckpt_stats.early_asked.load() == asked + 1 && early_checkpoint_wanted());
  process_events();
  MAINT_EXPECT(ctl_redo_start() == get_redo_put_pos() && !early_checkpoint_wanted() && !xlog_barriar.load());

  // The barrier: registration past the recovery start plus 4/3 of a file
  // raises it, and it stays up until a checkpoint moved the start far enough
  // for all registered by then, also what writers that do not wait for it
  // (commits, system changes) registered after it went up.
  forcibly_checkpoint(true);
  uint64_t s0 = ctl_redo_start();
  auto fill_to = [](uint64_t pos) {
    SlotRec r{};
    r.h.type = XT_VACUUM_BLK;
    r.blk = kBlk;
    while (get_redo_put_pos() < pos) reg_redo_item(&r, sizeof r);
  };
  auto barrier_is = [](bool up) {  // the writer checks it once per cycle (10 ms at most)
    for (int i = 0; i < 500 && (xlog_barriar.load() != 0) != up; i++) usleep(1000);
    return (xlog_barriar.load() != 0) == up;
  };
  auto asked_for = [](int64_t n) {  // checkpoint requests made by the writer
    for (int i = 0; i < 500 && g_ckpt_stats.barrier_raised.load() < n; i++) usleep(1000);
    return g_ckpt_stats.barrier_raised.load() == n;
  };
  int64_t raised = g_ckpt_stats.barrier_raised.load();
  fill_to(s0 + x_file_size * 4 / 3 + 1);
  MAINT_EXPECT(xlog_barriar.load());  // by the registration itself, before any writer cycle
  MAINT_EXPECT(asked_for(raised + 1));
  fill_to(s0 + x_file_size * 19 / 10);
  hold_checkpoint_at(s0 + x_file_size / 2);
  forcibly_checkpoint(false);
  MAINT_EXPECT(ctl_redo_start() == s0 + x_file_size / 2);
  // Registered past the new limit: never down meanwhile, asked again.
  for (int i = 0; i < 500; i++) {
    MAINT_EXPECT(xlog_barriar.load());
    usleep(100);
  }
  MAINT_EXPECT(asked_for(raised + 2));
  hold_checkpoint_at(0);
  forcibly_checkpoint(false);
  MAINT_EXPECT(barrier_is(false));

  // Delayed undo freeing: units stay queued undo_delay_free ms after the end.
  g_undo_delay_free = 3000;
  my_sys_tick = 50000;
  int before = delay_undo_count();
  commit_one(rnd);
  MAINT_EXPECT(delay_undo_count() == before + 1);
  MAINT_EXPECT(undo_maint_pass(52999) == 0);
  MAINT_EXPECT(undo_maint_pass(53000) == before + 1 && delay_undo_count() == 0);
  g_undo_delay_free = 0;  // freed at once, nothing queued
  commit_one(rnd);
  MAINT_EXPECT(delay_undo_count() == 0);
  _exit(0);
}

// The child: open or recover, check, then act by mode. Exit 2 when the check
// fails.
[[noreturn]] void child(const std::string& dir, Mode mode, uint32_t seed, int stop_at) {
  bool existed = open_node_db(dir, {});
  if (mode == INSPECT) {
    std::vector<Trans> open_trans;
    load_uncommited_trans(open_trans);
    std::string line = std::to_string(ctl_redo_start());
    for (const Trans& t : open_trans) line += " " + std::to_string(t.id);
    int fd = open((dir + "/inspect.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    append(fd, line + "\n");
    close(fd);
    _exit(0);
  }
  set_undo_applier(UT_HEAP_INSERT, mode == FAIL_UNDO ? undo_fails : undo_slot);
  set_redo_applier(XT_VACUUM_BLK, replay_slot_record);
  if (mode == FAIL_UNDO) {
    repair_database(existed ? ctl_run_state() : -1);
    _exit(10);
  }
  recover_node_db(existed, {});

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
  if (mode == CHECK) _exit(0);
  if (mode == MAINT) maint_checks();

  int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  std::mt19937 rnd(seed);
  child_ready();
  for (int n = 0;; ++n) {
    if (mode != WORK && n == stop_at) leave_unfinished(mode, fd, rnd);
    TransCtl* ctl = begin_logged_trans(fd, e.max_tid);
    std::string list = write_slots(ctl, rnd);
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

int run_child(const std::string& dir, Mode mode, uint32_t seed, int kill_after_us, int stop_at = 0) {
  return ::run_child([&] { child(dir, mode, seed, stop_at); }, kill_after_us);
}

TEST(CrashRecovery, KilledAtRandomKeepsAcknowledgedCommitsOnly) {
  qvtest::TempDir dir;
  int rounds = crash_rounds(30);
  std::mt19937 rnd(crash_seed(12345));
  // Creating the database is not under test: it runs whole first.
  ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0);
  int killed = 0;
  for (int r = 0; r < rounds; ++r) {
    // Every fourth round is killed early, in start-up or recovery; the
    // others at a random moment of their work.
    uint32_t seed = static_cast<uint32_t>(rnd());
    int rc;
    if (r % 4 == 0)
      rc = run_child(dir.path(), WORK, seed, 2000 + static_cast<int>(rnd() % 30000));
    else
      rc = ::run_child_after_ready([&] { child(dir.path(), WORK, seed, 0); }, static_cast<int>(rnd() % 250000));
    ASSERT_TRUE(rc == -1) << "round " << r << ": child ended with " << rc
        << "\nEVENT.LOG:\n" << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG") << "TRACE.LOG:\n"
        << qvtest::read_file(dir.path() + "/QVLOG/TRACE.LOG");
    ++killed;
  }
  EXPECT_EQ(run_child(dir.path(), CHECK, 1, 0), 0) << "final check after " << killed << " kills";
  std::ifstream in(dir.path() + "/acks.log");
  int commits = 0;
  for (std::string l; std::getline(in, l);) commits += l[0] == 'C';
  printf("%d kill/restart rounds, %d acknowledged commits\n", killed, commits);
  EXPECT_GT(commits, 0);
}

std::string last_line(const std::string& path, char kind) {
  std::ifstream in(path);
  std::string found;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] == kind) found = l;
  return found;
}

// The u16 lengths at the two ends of the frame at redo position pos (files
// of 1 MB used in turn); {0, 0} when unreadable.
std::pair<uint16_t, uint16_t> frame_ends(const std::string& dir, uint64_t pos) {
  constexpr uint64_t file_size = 1 << 20;
  std::string path = dir + "/REDO/REDO" + std::to_string((pos / file_size) % 2 + 1) + ".LOG";
  int fd = open(path.c_str(), O_RDONLY);
  uint16_t head = 0, tail = 0;
  if (fd >= 0) {
    off_t off = static_cast<off_t>(pos % file_size);
    if (pread(fd, &head, 2, off) != 2 || pread(fd, &tail, 2, off + 2 + head) != 2) head = tail = 0;
    close(fd);
  }
  return {head, tail};
}

TEST(CrashRecovery, TornRedoTailEndsRollForwardAtLastWholeFrame) {
  qvtest::TempDir dir;
  std::mt19937 rnd(777);
  ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0);
  for (int r = 0; r < 6; ++r) {
    int stop_at = 2 + static_cast<int>(rnd() % 20);
    // The strict commit's redo write transfers half, then fails: status 3.
    ASSERT_EQ(run_child(dir.path(), TORN, static_cast<uint32_t>(rnd()), 0, stop_at), 3) << "round " << r;
    std::istringstream t(last_line(dir.path() + "/acks.log", 'T').substr(1));
    uint64_t tid = 0, pos = 0;
    ASSERT_TRUE(t >> tid >> pos) << "round " << r;
    if (pos < (2u << 20)) {  // first pass over the files: zeros follow the tail
      auto [head, tail] = frame_ends(dir.path(), pos);
      EXPECT_NE(head, 0) << "round " << r << ": no commit frame started at " << pos;
      EXPECT_NE(tail, head) << "round " << r << ": the commit frame at " << pos << " is whole";
    }
    // The restart ignores the torn commit: its transaction is rolled back
    // and every acknowledged commit is there.
    ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0) << "round " << r << ", torn commit of " << tid;
  }
}

// A fault while a buffer latch is held ends the process (status 1) after
// its trace; the next start recovers every acknowledged commit and rolls the
// open transaction back.
TEST(CrashRecovery, FaultUnderBufferLatchEndsProcessAndRestartRecovers) {
  qvtest::TempDir dir;
  ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0);
  int stop_at = 3;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    fault_sig = sig;
    ASSERT_EQ(run_child(dir.path(), FAULT, static_cast<uint32_t>(sig), 0, stop_at++), 1) << "signal " << sig;
    ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0) << "restart after signal " << sig;
  }
  std::string trace = qvtest::read_file(dir.path() + "/qova_stack.trc");
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    EXPECT_NE(trace.find("Signal " + std::to_string(sig) + " in thread type"), std::string::npos) << trace;
}

TEST(Maintenance, CheckpointRingAndDelayedUndoFreeing) {
  qvtest::TempDir dir;
  ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0);
  EXPECT_EQ(run_child(dir.path(), MAINT, 1, 0), 0) << "see the failed condition above";
}

std::string inspect(const std::string& dir) {
  if (run_child(dir, INSPECT, 1, 0) != 0) return "inspect failed";
  std::ifstream in(dir + "/inspect.txt");
  std::string l;
  std::getline(in, l);
  return l;
}

uint64_t first_number(const std::string& s) { return strtoull(s.c_str(), nullptr, 10); }

TEST(CrashRecovery, RollbackThatCannotFinishKeepsTheWorkForALaterStart) {
  qvtest::TempDir dir;
  ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0);
  ASSERT_EQ(run_child(dir.path(), OPEN_TX, 5, 0, 9), 9);
  std::string open_tid = last_line(dir.path() + "/acks.log", 'B').substr(2);
  uint64_t start0 = first_number(inspect(dir.path()));
  ASSERT_GT(start0, 0u);

  // Recovery cannot undo the open transaction: the start fails loudly and
  // saves neither a new redo start nor cleared undo heads.
  ASSERT_EQ(run_child(dir.path(), FAIL_UNDO, 1, 0), 3);
  EXPECT_NE(qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG").find("REPAIR_ERR"), std::string::npos);
  std::string after = inspect(dir.path());
  EXPECT_EQ(first_number(after), start0) << after;
  EXPECT_EQ(after, std::to_string(start0) + " " + open_tid);
  // A second failing start changes nothing either.
  ASSERT_EQ(run_child(dir.path(), FAIL_UNDO, 1, 0), 3);
  EXPECT_EQ(inspect(dir.path()), after);

  // With a working applier the start recovers: acknowledged commits present,
  // the open transaction gone, the heads free and the redo start moved on.
  ASSERT_EQ(run_child(dir.path(), CHECK, 1, 0), 0);
  std::string done = inspect(dir.path());
  EXPECT_GT(first_number(done), start0) << done;
  EXPECT_EQ(done.find(' '), std::string::npos) << done;
}

}  // namespace

int replay_slot_record(XItem* rec) {
  SlotRec r;
  memcpy(&r, rec, sizeof r);
  if (r.slot < 0 || r.slot >= kSlots) return 0;
  Buffer* b = lock_space_buff(r.space, r.blk, LOCK_X, 0);
  if (!b) return 0;
  memcpy(reinterpret_cast<uint8_t*>(b->block) + kSlotOff + r.slot * 8, &r.value, 8);
  unlock_buff(b, REUSE_LATER);
  return 1;
}
