// Start-up and shutdown of the server process. So far only the runtime step
// runs (keys, thread list, the main thread's context, stop signals, memory,
// working directory, logs); managers fill the ordered slots below. The stop
// handler only records the signal: reporting it and shutting down happen on
// the main thread's 100 ms poll, outside signal context.
#include "server/boot.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"

volatile sig_atomic_t exit_signal = 0;
volatile sig_atomic_t exit_state = 0;
volatile sig_atomic_t g_b_exiting = 0;
volatile sig_atomic_t sys_state = 0;

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGILL, SIGABRT};
constexpr int kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];
// Stop signals received and not yet reported, by index in kStopSignals.
std::atomic<int> pending_stops[kStopCount];
static_assert(std::atomic<int>::is_always_lock_free);

struct MgrSlot {
  const char* name;
  void (*run)();
};

// Managers, in start-up order. Each subsystem fills its slot as it lands.
const MgrSlot kManagers[] = {
    {"control file and tablespaces", nullptr}, {"authentication caches", nullptr},
    {"redo log", nullptr},                     {"buffers and buffer I/O", nullptr},
    {"mounts and logical folders", nullptr},   {"datafiles", nullptr},
    {"object ids", nullptr},                   {"built-in types", nullptr},
    {"character sets", nullptr},               {"conversion table", nullptr},
    {"catalog cache", nullptr},                {"locks and deadlock checker", nullptr},
    {"audit", nullptr},                        {"transactions and checkpoints", nullptr},
    {"procedure environment", nullptr},        {"task pool", nullptr},
    {"sessions", nullptr},                     {"listener registry", nullptr},
    {"statistics analysis", nullptr},          {"system global area", nullptr},
    {"system cooperation", nullptr},           {"global and temporary stores", nullptr},
    {"traces", nullptr},                       {"command log", nullptr},
    {"job scheduler", nullptr},                {"table manager", nullptr},
    {"event centre", nullptr},                 {"modification-log sender", nullptr},
};

// Shutdown steps, in order, each filled by the subsystem it stops.
const MgrSlot kShutdown[] = {
    {"checkpoint", nullptr},       {"close net", nullptr},          {"job manager", nullptr},
    {"sessions", nullptr},         {"wait tasks", nullptr},         {"final checkpoint", nullptr},
    {"close storages", nullptr},
};

void out(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

void on_signal_term(int sig, siginfo_t* info, void*) {
  // An illegal instruction of our own would repeat forever after return:
  // let it take the default action instead.
  if (sig == SIGILL && info && info->si_code > 0) {
    signal(SIGILL, SIG_DFL);
    return;
  }
  for (int i = 0; i < kStopCount; ++i)
    if (kStopSignals[i] == sig) pending_stops[i].fetch_add(1);
  if (!g_b_exiting) exit_state = 3;
  exit_signal = 1;
}

void install_stop_handlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_signal_term;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int s : kStopSignals) {
    sigaction(s, &sa, nullptr);
    sigaddset(&unblock, s);
  }
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, SIG_IGN);
}

void report_stop_signals() {
  for (int i = 0; i < kStopCount; ++i) {
    for (int n = pending_stops[i].exchange(0); n > 0; --n) {
      reg_sys_event("SYS_EXIT", "SYSTEM", "", "recieve sig(%d)", kStopSignals[i]);
      out("System exit signal recved.\r\n");
    }
  }
}

void run_slots(const MgrSlot* slots, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (slots[i].run) slots[i].run();
}

void init_main_thd(Thd* thd) {
  memset(static_cast<void*>(thd), 0, sizeof *thd);
  pthread_mutex_init(&thd->wait_mutex, nullptr);
  sem_init(&thd->wait_sema, 0, 0);
  thd->thd_type = THD_MAIN;
  thd->msg_lane = 1;
  init_bin_mem(&thd->thd_mem, 32 * 1024, false, nullptr);
  thd->cur_mem = &thd->thd_mem.head;
  thd->thd_state = 1;
  thd->cleanup_list.next = thd->cleanup_list.prev = &thd->cleanup_list;
  thd->os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  pthread_setspecific(_curr_thd_key, thd);
  pthread_setspecific(_idle_fiber_key, nullptr);
  pthread_setspecific(_curr_lwt_key, nullptr);
  pthread_setspecific(_last_lwt_key, nullptr);
}

}  // namespace

void signal_exit(int state) {
  exit_state = state;
  exit_signal = 1;
  out("System exit signal recved.\r\n");
}

void sys_exit(int status) { exit(status); }

void exit_system(int state) {
  if (g_b_exiting) return;
  g_b_exiting = 1;
  out("\r\nSystem is doing cleanup,please wait a moment\r\n");
  run_slots(kShutdown, sizeof kShutdown / sizeof kShutdown[0]);
  out("System terminated.\r\n");
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "exit(%d)", state);
  sys_exit(state);
}

void boot_system(const char* /*home*/, const char* work_dir) {
  init_thd_keys();
  init_spins();
  init_thd_mgr();
  Thd thd;
  init_main_thd(&thd);
  install_stop_handlers();
  init_mem_mgr();
  if (work_dir && chdir(work_dir) != 0) {
    // A restart cannot cure a missing directory: stop like an orderly exit.
    printf("Cannot change to working directory %s.\r\n", work_dir);
    fflush(stdout);
    sys_exit(3);
  }
  init_err_mgr();
  run_slots(kManagers, sizeof kManagers / sizeof kManagers[0]);

  sys_state = 1;
  out("All service started.\r\n");
  reg_sys_event("SYS_START", "SYSTEM", "", "All service started.");
  for (;;) {
    report_stop_signals();
    if (exit_signal) {
      if (g_b_exiting) return;
      exit_system(exit_state);
    }
    usleep(100 * 1000);
  }
}
