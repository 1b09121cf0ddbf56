// Crash-test child processes: running a child to its end or to a kill, and
// the ready signal that starts the kill delay.
#include "tests/recov/crash_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "server/boot.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/support/cells.h"
#include "tests/support/node_db.h"
#include "tests/support/test_dir.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/qvvar.h"

namespace {
// Runs test bodies in forked children and turns each child's end into one number the parent can
// compare. The parent-side runners fork, wait out a delay and reap the child. ready_fd links the
// two sides, since the child inherits it through fork_child and writes one byte to it when its
// work begins. The rest are helpers for those bodies, such as a hook on redo registration that
// ends a child at a chosen record, and the copying of database homes between rounds.
int ready_fd = -1;  // write end of the ready pipe in a child, -1 elsewhere
}  // namespace

void child_ready() {
  if (ready_fd < 0) return;
  char c = 'r';
  if (write(ready_fd, &c, 1) != 1) _exit(5);
  close(ready_fd);
  // A second call then returns at the first test instead of writing to a closed descriptor.
  ready_fd = -1;
}

namespace {

// Forks a child that runs body and ends with its status; in the child,
// ready_w becomes the ready pipe's write end and ready_r is closed.
// Returns the child's id, or -1 when no child could be made.
pid_t fork_child(const std::function<void()>& body, int ready_r, int ready_w) {
  // Text still buffered here would be copied into the child and could be printed twice.
  fflush(stdout);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (ready_r >= 0) close(ready_r);
  ready_fd = ready_w;
  try {
    body();
  } catch (QVEx&) {
    Thd* t = curr_thd();
    fprintf(stderr, "child raised %d: %s\n", t ? t->err_no : 0, t ? t->err_text : "");
    // _exit skips the exit handlers and static destructors inherited from the parent's test run.
    _exit(7);
  }
  _exit(0);
}

// Kills the child first when kill_it, then waits for its end.
int wait_child(pid_t pid, bool kill_it) {
  // A child that already ended stays unreaped until waitpid, so its id cannot have been reused and
  // its own status is still returned.
  if (kill_it) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) return -1;
  // Exit status 3 gives 3; death by SIGSEGV (11) gives 111.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

}  // namespace

int run_child_after_ready(const std::function<void()>& body, int kill_after_us) {
  int p[2];
  if (pipe(p) != 0) return 200;
  pid_t pid = fork_child(body, p[0], p[1]);
  // The child must hold the only write end. Otherwise its early death would not close the pipe,
  // and poll would sit out the full 60 s.
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return 200;
  }
  pollfd pf{p[0], POLLIN, 0};
  if (poll(&pf, 1, 60000) == 1) {
    char c;
    // poll also reports a closed pipe, where read returns 0; only a real ready byte starts the
    // delay.
    if (read(p[0], &c, 1) == 1) usleep(kill_after_us);
  }
  close(p[0]);
  return wait_child(pid, true);
}

int run_child(const std::function<void()>& body, int kill_after_us) {
  pid_t pid = fork_child(body, -1, -1);
  if (pid < 0) return 200;
  if (kill_after_us > 0) usleep(kill_after_us);
  return wait_child(pid, kill_after_us > 0);
}

int crash_rounds(int def) {
  const char* v = getenv("QV_CRASH_ROUNDS");
  return v ? atoi(v) : def;
}

uint32_t crash_seed(uint32_t def) {
  const char* v = getenv("QV_CRASH_SEED");
  return v ? static_cast<uint32_t>(strtoul(v, nullptr, 10)) : def;
}

void append_line(int fd, const std::string& line) {
  // The line goes straight to the kernel with no user-space buffer, so it survives a SIGKILL of
  // this process.
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
}

void redirect_child_err(const std::string& dir) {
  int efd = open((dir + "/child.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (efd >= 0) {
    dup2(efd, 2);
    close(efd);
  }
}

int echo_child_err(const std::string& dir, int rc) {
  fputs(qvtest::read_file(dir + "/child.err").c_str(), stderr);
  return rc;
}

TransCtl* begin_logged_trans(int fd, uint64_t& max_tid) {
  begin_trans(false);
  TransCtl* ctl = node_main_thd()->curr_trans;
  if (ctl->id <= max_tid) {
    fprintf(stderr, "transaction id %lu not above %lu\n", static_cast<unsigned long>(ctl->id),
            static_cast<unsigned long>(max_tid));
    _exit(3);
  }
  max_tid = ctl->id;
  // Logged before any work, so the id counts towards the highest seen even if the transaction
  // never commits.
  append_line(fd, "B " + std::to_string(ctl->id) + "\n");
  return ctl;
}

void copy_home(const std::string& dir, const std::string& before) {
  namespace fs = std::filesystem;
  // Without this, files left from an earlier copy would make fs::copy throw.
  fs::remove_all(before);
  fs::copy(dir, before, fs::copy_options::recursive);
}

std::string keep_home(const std::string& dir, const std::string& before, const std::string& tag) {
  namespace fs = std::filesystem;
  const char* root = getenv("QV_CRASH_KEEP");
  std::string tmpl = std::string(root && *root ? root : "/tmp") + "/qv_crash_" + tag + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return "(not kept: mkdtemp failed)";
  // With ec a failed copy does not throw, so the caller can still report the round's own failure.
  std::error_code ec;
  fs::copy(dir, tmpl + "/after", fs::copy_options::recursive, ec);
  if (!before.empty() && fs::exists(before)) fs::copy(before, tmpl + "/before", fs::copy_options::recursive, ec);
  fprintf(stderr, "home of the failed round kept in %s (after: as the round left it%s)\n", tmpl.c_str(),
          before.empty() ? "" : "; before: as the round found it");
  return tmpl;
}

namespace {
std::function<bool(const XItem*)> stop_when;
uint64_t (*registered_by)(void* rec, uint32_t len) = nullptr;

uint64_t register_or_stop(void* rec, uint32_t len) {
  uint64_t pos = registered_by(rec, len);
  if (stop_when && stop_when(static_cast<const XItem*>(rec))) {
    // _exit flushes nothing, so the record must be written out first.
    flush_redo_log(0);
    _exit(9);
  }
  return pos;
}
}  // namespace

void stop_after_record(std::function<bool(const XItem*)> when) {
  // Installed once: a second pass would save register_or_stop as its own target and recurse
  // without end.
  if (!registered_by) {
    registered_by = g_wal.reg_redo_item;
    g_wal.reg_redo_item = register_or_stop;
  }
  stop_when = std::move(when);
}

void stop_in_recovery_after(int k) {
  // n lives in the stored closure, and records outside state 5 leave it unchanged. With k = 3, the
  // first two recovery records pass and the third stops the child.
  stop_after_record([k, n = 0](const XItem*) mutable { return sys_state == 5 && ++n == k; });
}

std::string crash_at_every_recovery_step(const std::string& dir, const std::string& crashed,
                                         const std::function<void(int)>& recover,
                                         const std::function<void()>& check) {
  copy_home(dir, crashed);
  // Bounded: a recovery that never finishes is a failure of its own.
  for (int k = 1; k <= 500; k++) {
    // Each round starts from the same crashed state, not from what the previous recovery left.
    // This deletes dir first, so crashed must lie outside it.
    copy_home(crashed, dir);
    int rc = echo_child_err(dir, run_child([&] { recover(k); }, 0));
    if (rc != 0 && rc != 9) {
      keep_home(dir, crashed, "recovery");
      return "recovery stopped at its record " + std::to_string(k) + " ended with status " + std::to_string(rc);
    }
    int checked = echo_child_err(dir, run_child(check, 0));
    if (checked != 0) {
      keep_home(dir, crashed, "recovery");
      return "check after a crash at recovery record " + std::to_string(k) + (rc == 0 ? " (recovery done)" : "") +
             ": status " + std::to_string(checked);
    }
    // If recovery registers 4 records, rounds 1 to 4 end with 9, and round 5 ends with 0 and
    // finishes the loop.
    if (rc == 0) return "";
  }
  return "recovery registered more than 500 records";
}

Store* major_store(uint32_t gsto) {
  uint16_t node;
  uint32_t no, split;
  get_major_info(gsto, node, no, split);
  Store* s = get_store(no);
  if (!s) _exit(4);
  return s;
}

int store_rows_seen(Store* s) {
  int n = 0;
  QVVar cell{};
  for (int blk = 0; blk <= store_hot_blk(s); blk++) {
    // blk counts from the store's first chunk: with chunk 2 and 64 blocks per chunk, blk 3 is
    // block 131 of the space.
    Buffer* b = lock_space_buff(store_space(s), blk + store_chunk(s) * blks_per_chunk(), LOCK_S, 0);
    if (!b) _exit(4);
    int slots = blk_count(b->block);
    unlock_buff(b, REUSE_LATER);
    for (int slot = 0; slot < slots; slot++) {
      copy_vi_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &cell);
      if (var_present(&cell)) n++;
    }
  }
  return n;
}

void insert_numbered_rows(Table& t, int from, int to) {
  for (int k = from; k < to; k++) {
    TransCtl* ctl = curr_thd()->curr_trans;
    // Raised before begin_command, so each row is inserted under its own command number.
    ctl->cmd_no++;
    begin_command(false);
    Record* r = cells::record_of({cells::int_cell(k), cells::text_cell("row " + std::to_string(k))});
    insert_heap_table(&t, r, 0);
    end_command();
    // The text cell's buffer is freed separately, and before r, which holds the pointer to it.
    mc_free(r->cells[1].data.ptr);
    mc_free(r);
  }
}
