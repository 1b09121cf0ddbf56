// Start-up and shutdown of the server process. boot_system walks one ordered
// table of steps (runtime, managers, service threads, database, open for
// work); a step whose subsystem is not built yet has a name and no function.
// exit_system walks the shutdown table the same way. The stop handler only
// records the signal: reporting it and shutting down happen on the main
// thread's 100 ms poll (and between shutdown steps), outside signal context.
#include "server/boot.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/host_info.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/runtime_thds.h"
#include "server/setup.h"
#include "server/sga.h"
#include "server/thd.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "cluster/local_cluster.h"
#include "storage/block_io.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/db_open.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/space.h"
#include "storage/store.h"
#include "text/charset.h"
#include "text/pcre_mem.h"
#include "text/timez.h"
#include "trans/checkpoint.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/undo_maint.h"
#include "trans/undo_space.h"
#include "types/conv_table.h"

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

// The built-in default client character set.

struct BootCtx {
  const char* home;      // the executable's folder; SETUP is under its parent
  const char* work_dir;
  Thd* thd;              // the main thread's context, on boot_system's stack
};

struct BootStep {
  const char* name;
  void (*run)(BootCtx& ctx);  // null: the subsystem is not built yet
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
  g_setup_hooks.charset_known = [](const char* name) { return check_charset(name) != 0; };
  g_setup_hooks.check_timez = [](const char* text) { return check_timez(text) != 0; };
  g_setup_hooks.timez2sec = timez2sec;
  int status = try_load_setups(c.home);
  if (status == SETUP_LOADED) return;
  fflush(stdout);
  // A second instance ends with 3 like an orderly stop, so that a watchdog
  // does not start it again and again.
  sys_exit(status == 0 ? 3 : status);
}

// Logical folders in creation order, with their default paths. mount.ini
// maps logical names to other paths once the catalog reads it; "./QHOME" and
// the vocabulary folder are only made sure to exist.
struct LogicalDir {
  const char* logical;  // null: not mapped
  const char* path;
};
const LogicalDir kLogicalDirs[] = {
    {"/QVLOG", "./QVLOG"},       {nullptr, "./QHOME"},          {"/CATA", "./QHOME/CATA"},
    {"/DATA", "./QHOME/DATA"},   {"/TEMP", "./QHOME/TEMP"},     {nullptr, "./QVOCA"},
    {"/REDO", "./QHOME/REDO"},   {"/BACKUP", "./QHOME/BACKUP"}, {"/ARCH", "./QHOME/ARCH"},
    {"/UNDO", "./QHOME/UNDO"},
};

void make_logical_dirs(BootCtx&) {
  for (const LogicalDir& d : kLogicalDirs)
    if (strcmp(d.path, "./QHOME/UNDO") != 0 || g_use_undo_space) make_dir(d.path);
}

void main_thd_work(BootCtx& c) {
  take_thd_trans(c.thd);
  c.thd->db_id = c.thd->user_id = c.thd->schema_id = 1;
  // qova.ini was checked against the registry, so the default set loads.
  c.thd->client_cset = load_charset(g_def_charset);
  c.thd->cset = qv_charset_utf8_general_ci;
}

void start_sys_maint(BootCtx&) {
  set_thd_body(THD_SYS_MAINT, system_maint_daem);
  make_sys_maint_thd();
}

void all_started(BootCtx&) {
  sys_state = 1;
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

void start_buffer_thds(BootCtx&) {
  set_thd_body(THD_BUFF_MEM, [](Thd*) { buff_mem_maintd(); });
  set_thd_body(THD_BUFF_MAINT, [](Thd*) { buff_maint_daem(); });
  if (g_datafile_use_aio) set_thd_body(THD_DISK_WRITER, [](Thd*) { async_wb_daem(); });
  else set_thd_body(THD_DISK_WRITER, [](Thd*) { sync_wb_daem(); });
  start_buff_thds();
}

// The whole start-up, in order. A failing step ends the process with status 3
// after saying why (load_config names the status of its own failures).
const BootStep kBootSteps[] = {
    // Runtime.
    {"thread keys", [](BootCtx&) { init_thd_keys(); }},
    {"global mutexes and thread list", [](BootCtx&) { init_spins(); init_thd_mgr(); }},
    {"main thread context", [](BootCtx& c) { init_main_thd(c.thd); }},
    {"stop signals", [](BootCtx&) { install_stop_handlers(); }},
    {"memory contexts", [](BootCtx&) { init_mem_mgr(); install_pcre_hooks(); }},
    {"working directory", enter_work_dir},
    {"logs", [](BootCtx&) { init_err_mgr(); }},
    {"qova.ini", load_config},
    {"trust.ini", nullptr},
    {"cluster.ini", nullptr},
    {"clock", [](BootCtx&) { set_sys_clock(); }},
    // Managers, one initialisation each.
    {"control file", [](BootCtx&) { init_ctl_mgr(); }},
    {"tablespaces", [](BootCtx&) { init_space_mgr(); }},
    {"authentication caches", nullptr},
    {"redo log", [](BootCtx&) { init_redo_mgr(); }},
    {"data buffers", [](BootCtx&) { init_buff_mgr(g_data_buff_mem); }},
    {"swap buffers", nullptr},
    {"buffer I/O", [](BootCtx&) { init_buff_io(); }},
    {"mount.ini and logical folders", make_logical_dirs},
    {"types.ini", nullptr},
    {"datafiles", [](BootCtx&) { init_datafile_mgr(); }},
    {"object ids", nullptr},
    {"random seed", [](BootCtx&) { init_rand_mgr(); }},
    {"built-in types, operators, methods and aggregates", nullptr},
    {"character sets", [](BootCtx&) { init_charsets(); }},
    {"conversion table", [](BootCtx&) { init_converts_map(); }},
    {"catalog cache", nullptr},
    {"local locks, global locks and deadlock checker", nullptr},
    {"audit", nullptr},
    {"transactions, remote-transaction proxy and checkpoints", [](BootCtx&) {
       init_checkpoint();
       g_event_hooks.smooth_checkpoint = smoothly_checkpoint;
     }},
    {"procedure environment", nullptr},
    {"task pool", [](BootCtx&) { init_task_pool(); }},
    {"sessions", nullptr},
    {"listener registry", nullptr},
    {"statistics analysis", nullptr},
    {"system global area", [](BootCtx&) { init_sga_mgr(g_system_sga_mem); }},
    {"system cooperation", nullptr},
    {"global and temporary stores", [](BootCtx&) { init_gstore_mgr(); }},
    {"traces", nullptr},
    {"command log", nullptr},
    {"job scheduler", nullptr},
    {"table manager", nullptr},
    {"event centre", [](BootCtx&) { init_event_center(); }},
    {"modification-log sender", nullptr},
    {"main thread transaction and character sets", main_thd_work},
    // Service threads.
    {"clock thread", [](BootCtx&) { set_thd_body(THD_CLOCK, clock_maint_daem); start_clock_maint_thd(); }},
    {"buffer threads", start_buffer_thds},
    {"cluster barriers", nullptr},
    {"cluster messaging", nullptr},
    {"global-lock server", nullptr},
    {"remote calls", nullptr},
    {"ejectors", nullptr},
    {"deadlock server", nullptr},
    {"modification-log write lock", nullptr},
    // Database: open or create.
    {"control file, redo log, tablespaces and stores", [](BootCtx&) { open_database(); }},
    // The heap's undo appliers must be in place before recovery rolls back.
    {"redo flush and overflow stores", [](BootCtx&) {
       init_heap_undo();
       init_heap_table_tasks();
       repair_database(opened_run_state());
     }},
    {"cluster join and rollback of unfinished transactions", nullptr},
    {"run state and transaction ids", [](BootCtx&) { mark_database_open(); }},
    {"undo spaces", [](BootCtx&) { open_undo_spaces(); start_undo_maint(); }},
    {"delayed store drops", [](BootCtx&) { settle_dropped_stores(); }},
    {"global stores and checkpoint", [](BootCtx&) {
       if ((clu_nodes[my_node_id()].flags & (NODE_MASTER | NODE_SPARE)) == NODE_MASTER) mount_all_gstores();
       forcibly_checkpoint(true);
     }},
    {"system database", nullptr},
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

// A checkpoint that fails at shutdown leaves recovery to the next start.
// Store counters first, so the blocks written after them never carry an LSN
// above their store's saved counter.
void flush_stores_and_buffs() {
  save_dirty_stores();
  flush_all_buffs();
}

void shutdown_checkpoint() {
  try {
    forcibly_checkpoint(true);
  } catch (QVEx&) {
  }
}

struct Slot {
  const char* name;
  void (*run)();  // null: the subsystem is not built yet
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
    {nullptr, nullptr, nullptr, {{"checkpoint", shutdown_checkpoint}}},
    // Stopping the listener includes its 3 s grace for closing connections.
    {"Closing net ...", "done.\r\n", "done.", {{"client listener", nullptr}}},
    {"Shutting down job manager...", "done.\r\n", "done.", {{"job scheduler", nullptr}}},
    {"Stopping sessions...", "done.\r\n", "done.", {{"sessions", nullptr}}},
    {"Waiting tasks finish...", "done.\r\n", "done.", {{"task queue empty", wait_tasks_done}}},
    {nullptr, nullptr, nullptr, {{"store maintenance and cluster barrier", nullptr}, {"checkpoint", shutdown_checkpoint}}},
    {"Closing storages ...", "done.\r\nSystem terminated.\r\n", "done,System terminated.",
     // Every dirty block reaches its datafile before the log marks the
     // database closed cleanly; the log is still open for the write-ahead rule.
     {{"command log", nullptr}, {"dirty buffers", flush_stores_and_buffs}, {"redo log", close_redo_log},
      {"buffer threads", stop_buff_thds}, {"write-back threads", stop_wb_thds}, {"control file", close_database}}},
};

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
  exit_event("System is doing cleanup,please wait a moment");
  for (const ExitStep& step : kExitSteps) {
    if (step.title) {
      out(step.title);
      exit_event(step.title);
    }
    for (const Slot& call : step.calls)
      if (call.run) call.run();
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

void boot_system(const char* home, const char* work_dir) {
  Thd thd;
  BootCtx ctx{home, work_dir, &thd};
  for (const BootStep& step : kBootSteps) {
    if (!step.run) continue;
    try {
      step.run(ctx);
    } catch (QVEx&) {
      fail_start(step);
    }
  }
  for (;;) {
    report_stop_signals();
    if (exit_signal) {
      if (g_b_exiting) return;
      exit_system(exit_state);
    }
    usleep(100 * 1000);
  }
}
