// Start-up and shutdown of the server process. boot_system walks one ordered
// table of named steps (runtime, managers, service threads, database, open
// for work): a step runs its own runtime work here, then what the folders
// registered under its name (boot/layers.cpp), lowest layer first; a step
// with neither belongs to a subsystem not built yet. exit_system walks the
// shutdown table the same way. The stop handler only
// records the signal: reporting it and shutting down happen on the main
// thread's 100 ms poll (and between shutdown steps), outside signal context.
#include "boot/boot.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/hook_table.h"
#include "boot/layers.h"
#include "boot/runtime_thds.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/host_info.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/setup.h"
#include "server/sga.h"
#include "server/thd.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "net/session.h"
#include "storage/wal.h"
#include "trans/redo_log.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGILL, SIGABRT};
constexpr int kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];
// Stop signals received and not yet reported, by index in kStopSignals.
std::atomic<int> pending_stops[kStopCount];
static_assert(std::atomic<int>::is_always_lock_free);

// The built-in default client character set.

struct BootCtx {
  const char* home;      // the executable's folder; SETUP is under its parent
  const char* work_dir;
  Thd* thd;              // the main thread's context, on boot_system's stack
};

// A step of the start-up: its own work here (null: none) and then the
// functions the folders registered under its name (server/boot.h). A step
// with neither belongs to a subsystem not built yet.
struct BootStep {
  const char* name;
  void (*run)(BootCtx& ctx);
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
  thd->os_tid = gettid();
  pthread_setspecific(_curr_thd_key, thd);
  pthread_setspecific(_idle_fiber_key, nullptr);
  pthread_setspecific(_curr_lwt_key, nullptr);
  pthread_setspecific(_last_lwt_key, nullptr);
}

// Existing folders are fine; any other failure shows up when the folder is
// first used.
void make_dir(const char* path) { mkdir(path, 0770); }

void enter_work_dir(BootCtx& c) {
  if (c.work_dir && chdir(c.work_dir) != 0) {
    // A restart cannot cure a missing directory: stop like an orderly exit.
    printf("Cannot change to working directory %s.\r\n", c.work_dir);
    fflush(stdout);
    sys_exit(3);
  }
  make_dir("./SETUP");
}

void load_config(BootCtx& c) {
  int status = try_load_setups(c.home);
  if (status == SETUP_LOADED) return;
  fflush(stdout);
  // A second instance ends with 3 like an orderly stop, so that a watchdog
  // does not start it again and again.
  sys_exit(status == 0 ? 3 : status);
}

// The data home and the vocabulary folder, which no logical path names; the
// catalog then loads mount.ini and makes the logical folders under the same
// step.
void make_home_dirs(BootCtx&) {
  make_dir("./QHOME");
  make_dir("./QVOCA");
}

void main_thd_work(BootCtx& c) { c.thd->db_id = c.thd->user_id = c.thd->schema_id = 1; }

void start_sys_maint(BootCtx&) {
  set_thd_body(THD_SYS_MAINT, system_maint_daem);
  make_sys_maint_thd();
}

void all_started(BootCtx&) {
  __atomic_store_n(&sys_state, 1, __ATOMIC_RELEASE);
  out("All service started.\r\n");
  reg_sys_event("SYS_START", "SYSTEM", "", "All service started.");
}

void start_task_check(BootCtx& c) {
  reg_sys_event("SYS_START", "SYSTEM", "", "starting");
  c.thd->thd_state = 1;
  set_thd_body(THD_TASK_CHK, task_handle_check_daem);
  set_thd_body(THD_DEAD_AUX, dead_proc_aux_daem);
  make_task_chk_thd();
}

// The whole start-up, in order. A failing step ends the process with status 3
// after saying why (load_config names the status of its own failures).
const BootStep kBootSteps[] = {
    // Runtime.
    {"thread keys", [](BootCtx&) { init_thd_keys(); }},
    {"global mutexes and thread list", [](BootCtx&) { init_spins(); init_thd_mgr(); }},
    {"main thread context", [](BootCtx& c) { init_main_thd(c.thd); }},
    {"stop signals", [](BootCtx&) { install_stop_handlers(); }},
    {"memory contexts", [](BootCtx&) { init_mem_mgr(); }},
    {"working directory", enter_work_dir},
    {"logs", [](BootCtx&) { init_err_mgr(); }},
    {"qova.ini", load_config},
    {"trust.ini", nullptr},
    {"cluster.ini", nullptr},
    {"clock", [](BootCtx&) { set_sys_clock(); }},
    // Managers, one initialisation each.
    {"control file", nullptr},
    {"tablespaces", nullptr},
    {"authentication caches", nullptr},
    {"redo log", nullptr},
    {"data buffers", nullptr},
    {"swap buffers", nullptr},
    {"buffer I/O", nullptr},
    {"mount.ini and logical folders", make_home_dirs},
    {"types.ini", nullptr},
    {"datafiles", nullptr},
    {"object ids", nullptr},
    {"random seed", [](BootCtx&) { init_rand_mgr(); }},
    {"built-in types, operators, methods and aggregates", nullptr},
    {"character sets", nullptr},
    {"conversion table", nullptr},
    {"catalog cache", nullptr},
    {"local locks, global locks and deadlock checker", nullptr},
    {"audit", nullptr},
    {"transactions, remote-transaction proxy and checkpoints", nullptr},
    {"procedure environment", nullptr},
    {"task pool", [](BootCtx&) { init_task_pool(); }},
    {"sessions", nullptr},
    {"listener registry", nullptr},
    {"statistics analysis", nullptr},
    {"system global area", [](BootCtx&) { init_sga_mgr(g_system_sga_mem); }},
    {"system cooperation", nullptr},
    {"global and temporary stores", nullptr},
    {"traces", nullptr},
    {"command log", nullptr},
    {"job scheduler", nullptr},
    {"table manager", nullptr},
    {"event centre", [](BootCtx&) { init_event_center(); }},
    {"modification-log sender", nullptr},
    {"main thread transaction and character sets", main_thd_work},
    // Service threads.
    {"clock thread", [](BootCtx&) { set_thd_body(THD_CLOCK, clock_maint_daem); start_clock_maint_thd(); }},
    {"buffer threads", nullptr},
    {"cluster barriers", nullptr},
    {"cluster messaging", nullptr},
    {"global-lock server", nullptr},
    {"remote calls", nullptr},
    {"ejectors", nullptr},
    {"deadlock server", nullptr},
    {"modification-log write lock", nullptr},
    // Database: open or create.
    {"system restore", nullptr},
    {"control file, redo log, tablespaces and stores", nullptr},
    {"redo flush and overflow stores", nullptr},
    {"cluster join and rollback of unfinished transactions", nullptr},
    {"run state and transaction ids", nullptr},
    // A cluster that starts as a whole passes these barriers together.
    {"start barrier: transactions settled", nullptr},
    {"undo spaces", nullptr},
    {"delayed store drops", nullptr},
    {"start barrier: stores", nullptr},
    {"global stores", nullptr},
    {"start barrier: stores mounted", nullptr},
    {"checkpoint and node stage", nullptr},
    {"start barrier: system database", nullptr},
    {"system database", nullptr},
    {"start barrier: system database made", nullptr},
    // Open for work.
    {"main thread in thread list", [](BootCtx& c) { link_thd(c.thd); }},
    {"system tables and views", nullptr},
    {"store maintenance thread", nullptr},
    {"system maintenance thread", start_sys_maint},
    {"processing-element table", nullptr},
    {"modification logs", nullptr},
    {"live storage servers and cluster stage", nullptr},
    {"load jobs", [](BootCtx&) {
       out("Load all jobs...");
       reg_sys_event("SYS_START", "SYSTEM", "", "Load all jobs...");
     }},
    {"system jobs", nullptr},
    {"user jobs", nullptr},
    {"job scheduler start", nullptr},
    {"jobs loaded", [](BootCtx&) { out("ok\r\n"); }},
    {"all services started", all_started},
    {"client listener", nullptr},
    {"task check and dead-node threads", start_task_check},
};

// A shutdown call: its own work here (null: none) and then the functions the
// folders registered under its name.
struct Slot {
  const char* name;
  void (*run)();
};

// Shutdown, in order. A titled step prints its title, logs it, runs its
// calls and completes the line with `done` (also logged after the title).
struct ExitStep {
  const char* title;       // null: a silent step
  const char* done_print;
  const char* done_event;
  Slot calls[6];
};
const ExitStep kExitSteps[] = {
    {nullptr, nullptr, nullptr, {{"checkpoint", nullptr}}},
    // Stopping the listener includes its 3 s grace for closing connections.
    {"Closing net ...", "done.\r\n", "done.", {{"client listener", nullptr}}},
    {"Shutting down job manager...", "done.\r\n", "done.", {{"job scheduler", nullptr}}},
    {"Stopping sessions...", "done.\r\n", "done.", {{"sessions", nullptr}}},
    {"Waiting tasks finish...", "done.\r\n", "done.", {{"task queue empty", wait_tasks_done}}},
    {nullptr, nullptr, nullptr,
     {{"store maintenance and cluster barrier", nullptr}, {"lock threads", nullptr}, {"checkpoint", nullptr}}},
    {"Closing storages ...", "done.\r\nSystem terminated.\r\n", "done,System terminated.",
     // Every dirty block reaches its datafile before the log marks the
     // database closed cleanly; the log is still open for the write-ahead rule.
     {{"command log", nullptr}, {"dirty buffers", nullptr}, {"redo log", nullptr},
      {"buffer threads", nullptr}, {"write-back threads", nullptr}, {"control file", nullptr}}},
};

// The functions registered under name, or null.
const BootSlot* find_slot(const BootSlot* slots, int n, const char* name) {
  for (int i = 0; i < n; i++)
    if (strcmp(slots[i].name, name) == 0) return &slots[i];
  return nullptr;
}

void run_registered(const BootSlot* slot) {
  if (slot)
    for (BootFn fn : slot->fns)
      if (fn) fn();
}

// A registered name that no row of the tables holds is a mistake of the
// build: it would silently never run.
bool all_registered_known(const char** unknown) {
  int n;
  const BootSlot* slots = boot_slots(&n);
  for (int i = 0; i < n; i++) {
    bool found = false;
    for (const BootStep& step : kBootSteps) found = found || strcmp(step.name, slots[i].name) == 0;
    if (!found) return *unknown = slots[i].name, false;
  }
  slots = exit_slots(&n);
  for (int i = 0; i < n; i++) {
    bool found = false;
    for (const ExitStep& step : kExitSteps)
      for (const Slot& call : step.calls) found = found || (call.name && strcmp(call.name, slots[i].name) == 0);
    if (!found) return *unknown = slots[i].name, false;
  }
  return true;
}

void exit_event(const char* text, const char* tail = "") {
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "%s%s", text, tail);
}

void fail_start(const BootStep& step) {
  Thd* thd = curr_thd();
  const char* why = thd && thd->err_text[0] ? thd->err_text : "error";
  printf("Start-up failed at %s: %s\r\n", step.name, why);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Start-up failed at %s: %s", step.name, why);
  // A start that failed fails again the same way: 3 keeps the watchdog from
  // restarting it forever.
  sys_exit(3);
}

}  // namespace

void exit_system(int state) {
  if (g_b_exiting) return;
  g_b_exiting = 1;
  out("\r\nSystem is doing cleanup,please wait a moment\r\n");
  exit_event("System is doing cleanup,please wait a moment");
  int n;
  const BootSlot* registered = exit_slots(&n);
  for (const ExitStep& step : kExitSteps) {
    if (step.title) {
      out(step.title);
      exit_event(step.title);
    }
    for (const Slot& call : step.calls) {
      if (!call.name) continue;
      if (call.run) call.run();
      run_registered(find_slot(registered, n, call.name));
    }
    if (step.title) {
      out(step.done_print);
      exit_event(step.title, step.done_event);
    }
    // Later stop signals are reported but change nothing.
    report_stop_signals();
  }
  char text[32];
  snprintf(text, sizeof text, "exit(%d)", state);
  exit_event(text);
  sys_exit(state);
}

namespace {

// The stop of signal_quick_exit: the listener stops, the connections get up
// to 3 s to end (the reply of the statement that asked for the stop leaves
// meanwhile), everything registered in the redo reaches its files, and the
// process ends with no checkpoint and no block written, as after a crash.
void quick_exit_system(int state) {
  if (g_b_exiting) return;
  g_b_exiting = 1;
  out("\r\nSystem is stopping without checkpoint\r\n");
  exit_event("System is stopping without checkpoint");
  int n;
  const BootSlot* registered = exit_slots(&n);
  run_registered(find_slot(registered, n, "client listener"));
  for (int i = 0; i < 300; ++i) {
    pthread_mutex_lock(&net_mutex);
    int open = conn_num;
    pthread_mutex_unlock(&net_mutex);
    if (open == 0) break;
    usleep(10000);
  }
  try {
    flush_redo_log(xlog_put_pos.load());
  } catch (QVEx&) {
    // A failed redo write: what was acknowledged is on disk already.
  }
  char text[32];
  snprintf(text, sizeof text, "exit(%d)", state);
  exit_event(text);
  sys_exit(state);
}

}  // namespace

void boot_system(const char* home, const char* work_dir) {
  register_layers();
  const char* unknown = nullptr;
  if (!all_registered_known(&unknown)) {
    printf("Start-up failed: no step named %s.\r\n", unknown);
    fflush(stdout);
    sys_exit(3);
  }
  // A required hook left null would crash at its first call, far from the
  // folder that forgot to fill it.
  if (const char* hook = first_unfilled_hook()) {
    printf("Start-up failed: hook %s is not filled.\r\n", hook);
    fflush(stdout);
    sys_exit(3);
  }
  Thd thd;
  g_boot_home = home;
  BootCtx ctx{home, work_dir, &thd};
  int n;
  const BootSlot* registered = boot_slots(&n);
  for (const BootStep& step : kBootSteps) {
    const BootSlot* slot = find_slot(registered, n, step.name);
    if (!step.run && !slot) continue;
    try {
      if (step.run) step.run(ctx);
      run_registered(slot);
    } catch (QVEx&) {
      // A wait of the start-up that a stop signal ended: stop as asked.
      if (exit_signal) {
        report_stop_signals();
        printf("Start-up stopped at %s.\r\n", step.name);
        fflush(stdout);
        reg_sys_event("SYS_START", "SYSTEM", "", "Start-up stopped at %s.", step.name);
        sys_exit(exit_state);
      }
      fail_start(step);
    }
  }
  for (;;) {
    report_stop_signals();
    if (exit_signal) {
      if (g_b_exiting) return;
      if (exit_quick) quick_exit_system(exit_state);
      exit_system(exit_state);
    }
    usleep(100 * 1000);
  }
}
