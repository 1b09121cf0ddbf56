// The thread framework: keys, the thread list, striped mutexes, the common
// thread entry with its body table, the launchers, the crash handler with its
// trace file, and the held-resource stack. A thread's Thd lives on its own
// stack from the entry to its exit and is visible in thd_list meanwhile.
#include "server/dlist.h"
#include "server/err_no.h"
#include "server/lock_wait.h"
#include "server/qv_assert.h"
#include "server/store_drops.h"
#include "server/thread.h"

#include <execinfo.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC and clang announce sanitizers in different ways; both end in QV_SANITIZED, which picks how
// qv_assert_fail prints its stack.
#define QV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZED 1
#endif
#endif
#ifndef QV_SANITIZED
#define QV_SANITIZED 0
#else
#include <sanitizer/common_interface_defs.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/boot.h"
#include "server/config.h"
#include "server/error.h"
#include "server/fault.h"
#include "server/log.h"
#include "server/proc_env.h"

pthread_key_t _curr_thd_key, _idle_fiber_key, _curr_lwt_key, _last_lwt_key;
// Linked to itself, which is the empty state of this circular list, so link_thd works even before
// init_thd_mgr has run.
ThdLink thd_list = {&thd_list, &thd_list};
thread_local int32_t t_session_lock_timeout = 0;
pthread_mutex_t thd_que_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t __op_mutex1[128];
pthread_mutex_t __op_mutex2[128];
void (*release_held_buffer)(Buffer* buffer) = nullptr;
// While this is above zero, exception_handle ends the process instead of jumping to the fence.
thread_local int shared_holds = 0;
thread_local FaultFence* fault_fence = nullptr;

namespace {

// Set once by program_build_time, read by the fault report (which must not
// format or allocate).
char build_stamp[24];

constexpr uint32_t kServiceChunk = 64 * 1024;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Indexed directly by type code, so slot 0 stays unused. The slots are atomic because starting
// threads load them without a lock.
std::atomic<ThdBody> thd_bodies[THD_TYPE_MAX + 1];

void make_keys() {
  pthread_key_create(&_curr_thd_key, nullptr);
  pthread_key_create(&_idle_fiber_key, nullptr);
  pthread_key_create(&_curr_lwt_key, nullptr);
  pthread_key_create(&_last_lwt_key, nullptr);
}

void clear_lwt_keys() {
  pthread_setspecific(_idle_fiber_key, nullptr);
  pthread_setspecific(_curr_lwt_key, nullptr);
  pthread_setspecific(_last_lwt_key, nullptr);
}

// Only the main thread handles stop signals; everywhere else they stay
// blocked so that the handler always runs on the thread that polls for them.
void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGABRT, SIGPIPE}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Unlike the mask above, which belongs to the calling thread, this setting is process-wide.
  signal(SIGALRM, SIG_IGN);
}

void link_head(ThdLink* head, ThdLink* l) { dl_push_front(head, l); }

// Returns the address of the field, not its value, so that free_interp_stacks can null the pointer
// after freeing it.
void** alloc_stack_slot(Thd* thd, int which) {
  return which == 0 ? &thd->call_stack : which == 1 ? &thd->value_stack : &thd->except_stack;
}

void free_interp_stacks(Thd* thd) {
  for (int i = 0; i < 3; ++i) {
    void** slot = alloc_stack_slot(thd, i);
    if (*slot) mc_free(*slot);
    *slot = nullptr;
  }
}

// Everything the entry built, in reverse; safe on a partly built context.
void take_down(Thd* thd) {
  // Relies on the Thd having been zeroed before build: a null field means that step was never
  // reached and there is nothing to undo.
  forget_store_drops(thd);
  if (thd->own_trans) g_thd_hooks.give_back_trans(thd->own_trans);
  pthread_mutex_lock(&thd_que_lock);
  // A null link means build threw before link_thd. Unlinking comes before the frees below, so a
  // walker holding thd_que_lock never meets a context whose memory is gone.
  if (thd->thd_link.next) {
    thd->thd_link.prev->next = thd->thd_link.next;
    thd->thd_link.next->prev = thd->thd_link.prev;
    thd->thd_link.next = thd->thd_link.prev = nullptr;
  }
  pthread_mutex_unlock(&thd_que_lock);
  // These stacks were allocated from g_mem, so clearing the thread's own memory context below
  // would not free them.
  free_interp_stacks(thd);
  if (thd->thd_mem.head.clear) thd->thd_mem.head.clear(&thd->thd_mem.head);
  pthread_mutex_destroy(&thd->wait_mutex);
  sem_destroy(&thd->wait_sema);
  // The Thd is a local of the entry function; a key left set would point into a dead stack frame.
  pthread_setspecific(_curr_thd_key, nullptr);
}

// own_thread: the context owns its OS thread (detached, signals set up);
// a light-weight thread's carrier keeps its own.
void build(Thd* thd, bool own_thread = true) {
  // Can raise an error, as can the allocations below. The callers catch it and hand the partly
  // built context to take_down.
  take_thd_trans(thd);
  init_bin_mem(&thd->thd_mem, kServiceChunk, false, nullptr);
  thd->cur_mem = &thd->thd_mem.head;
  thd->cset = g_thd_hooks.text_cset;
  if (own_thread) {
    pthread_detach(pthread_self());
    block_stop_signals();
  }
  // Sized from the configured limits with some spare room: with the defaults, (128 + 10) * 168 =
  // 23184 bytes here, 1024 * 24 + 1024 = 25600 for the value stack and (128 + 128 + 10) * 4 = 1064
  // for the exception stack. The casts make the sums 64-bit before they can overflow.
  thd->call_stack = mc_alloc0(g_mem, (uint64_t(g_max_call_level) + 10) * 168);
  thd->value_stack = mc_alloc0(g_mem, uint64_t(g_func_stack_size) * 24 + 1024);
  thd->except_stack = mc_alloc0(g_mem, (uint64_t(g_max_except_level) + g_max_call_level + 10) * 4);
  thd->thd_state = 1;
  thd->wait_obj = 0;
  if (own_thread) set_signal_handler();
  thd->cleanup_list.next = thd->cleanup_list.prev = &thd->cleanup_list;
  // Comes last because other threads can find the context from here on, so every field set above
  // must already be in place.
  link_thd(thd);
}

void run_body(Thd* thd, int type) {
  // The range check keeps a bad type code from indexing outside thd_bodies; it then counts as a
  // type without a body.
  ThdBody body = type >= 1 && type <= THD_TYPE_MAX ? thd_bodies[type].load() : nullptr;
  if (!body) return;
  // This type is held back, checking once a millisecond, until sys_state becomes 1.
  if (type == THD_SYS_MAINT)
    while (sys_state != 1) usleep(1000);
  try {
    body(thd);
  } catch (QVEx& e) {
    // An error no handler of the body caught ends this thread, not the process.
    FreeAllRs(thd);
    reg_sys_event("EXCEPTION", "", "", "Thread type %d ended by error %d", type, e.err_no);
    return;
  }
  // After a normal return only task threads are swept. A body of another type must have popped and
  // released its own holds, because take_down does not look at the held stack.
  if (type == THD_TASK) FreeAllRs(thd);
}

// The type code travels inside the pointer argument, so nothing has to outlive this call. Stops at
// the first failure and returns how many threads did start; n of zero or less starts none.
int launch(int type, int n) {
  int started = 0;
  for (int i = 0; i < n; ++i) {
    pthread_t tid = 0;
    if (pthread_create(&tid, nullptr, service_proc_entry, reinterpret_cast<void*>(intptr_t{type})) != 0 || tid == 0)
      break;
    ++started;
  }
  return started;
}

// The crash handler's output, built without the C library's formatting
// (not async-signal-safe) and written with one write.
struct TraceLine {
  // Text beyond these 128 bytes is dropped silently, so a line can be cut short but never overruns
  // the buffer.
  char b[128];
  size_t n = 0;
  TraceLine& text(const char* s) {
    while (*s && n < sizeof b) b[n++] = *s++;
    return *this;
  }
  // Produces the digits lowest first into d, then copies them out in reverse. width pads with
  // zeros and does not count the sign: num(7, 2) gives 07 and num(-5, 2) gives -05.
  TraceLine& num(long v, int width = 1) {
    char d[24];
    int k = 0;
    bool neg = v < 0;
    // Negates in unsigned arithmetic because -v would overflow for the smallest long.
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      d[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (k < width) d[k++] = '0';
    if (neg && n < sizeof b) b[n++] = '-';
    while (k > 0 && n < sizeof b) b[n++] = d[--k];
    return *this;
  }
  void put(int fd) const {
    // A failed write is ignored: the crash handler has nowhere to report it.
    if (write(fd, b, n) < 0) return;
  }
};

void arm_trace() {
  void* frame[1];
  backtrace(frame, 1);  // loads the unwinder now, not inside the handler
}

// Appends the stack and the time stamp to ./qova_stack.trc, then `last`.
void write_stack_trace(const TraceLine* last) {
  // Opened for appending, so traces of earlier faults stay in the file. The path is relative to
  // the working directory of the process.
  int fd = open("qova_stack.trc", O_RDWR | O_CREAT | O_APPEND, 0660);
  if (fd < 0) return;
  void* frames[32];
  int n = backtrace(frames, 32);
  // Writes straight to the descriptor; backtrace_symbols would call malloc, which may be the very
  // thing that faulted.
  backtrace_symbols_fd(frames, n, fd);
  // In the server's zone, as every time it logs.
  long secs = static_cast<long>(time(nullptr)) + g_sys_timez;
  // Example: secs = 1000000000 gives days = 11574 and rem = 6400, which prints below as 01:46:40.
  long days = secs / 86400, rem = secs % 86400;
  // Civil date of a day count from 1970-01-01.
  long z = days + 719468, era = z / 146097, doe = z - era * 146097;
  // Counts years from 1 March, so the leap day falls at the end of a year and does not shift the
  // months. Day 11574 gives z = 731042, era = 5, doe = 557, yoe = 1, doy = 192 and mp = 6, hence
  // day 9, month 9 and year 1 + 5 * 400 = 2001. January and February belong to the previous March
  // year, so they add one.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  long year = yoe + era * 400 + (month <= 2);
  if (build_stamp[0]) {
    TraceLine build;
    build.text("program build time ").text(build_stamp).text("\r\n").put(fd);
  }
  TraceLine end;
  end.text("End of stack trace(").num(year, 4).text("-").num(month, 2).text("-").num(day, 2).text(" ");
  end.num(rem / 3600, 2).text(":").num(rem / 60 % 60, 2).text(":").num(rem % 60, 2).text(") \r\n\r\n").put(fd);
  // Null when the thread is about to jump back to its fence and the process goes on.
  if (last) last->put(fd);
  close(fd);
}

// A non-null result also marks the type as critical: exception_handle uses it to choose the exit
// status during start-up.
const char* critical_message(int type) {
  switch (type) {
    case THD_LISTENER: return "Net Listener error.";
    case THD_NET_MGR: return "Net manage thread error.";
    case THD_BUFF_MAINT: return "Buffer manage thread error.";
    case THD_DISK_WRITER: return "Disk writer thread error.";
    case THD_REDO_WRITER: return "Redo Log writer thread error.";
    default: return nullptr;
  }
}

}  // namespace

// Resets the pointer and both counters together, so a second call finds nothing to free and the
// list can be filled anew.
void forget_store_drops(Thd* thd) {
  if (thd->gsto_drops) mc_free(thd->gsto_drops);
  thd->gsto_drops = nullptr;
  thd->gsto_drop_num = 0;
  thd->gsto_drop_cap = 0;
}

// May be called again at any time: pthread_once keeps a later call from replacing the keys and
// losing the values stored under them.
void init_thd_keys() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, make_keys);
}

namespace {
// The keys exist from program load on, so curr_thd() is valid in any binary
// that links the runtime (tests and tools included), before boot_system runs.
const bool thd_keys_made = (init_thd_keys(), true);
}  // namespace

// Empties the list without looking at it, so it must run before the first context is linked.
void init_thd_mgr() {
  thd_list.next = thd_list.prev = &thd_list;
  pthread_mutex_init(&thd_que_lock, nullptr);
}

void init_spins() {
  for (int i = 0; i < 128; ++i) {
    pthread_mutex_init(&__op_mutex1[i], nullptr);
    pthread_mutex_init(&__op_mutex2[i], nullptr);
  }
}

// take_thd_trans calls through this without a null check, so the hooks must be filled before any
// context is built.
ThdHooks g_thd_hooks;

// These limits are read at each build; a change reaches only contexts built afterwards.
int32_t g_max_call_level = 128;
int32_t g_max_except_level = 128;
int32_t g_func_stack_size = 1024;

void take_thd_trans(Thd* thd) { g_thd_hooks.take_trans(thd); }

void link_thd(Thd* thd) {
  pthread_mutex_lock(&thd_que_lock);
  link_head(&thd_list, &thd->thd_link);
  pthread_mutex_unlock(&thd_que_lock);
}

// Codes out of range are ignored. A thread loads its body once, when it starts, so a later
// registration does not reach it.
void set_thd_body(int type, ThdBody body) {
  if (type >= 1 && type <= THD_TYPE_MAX) thd_bodies[type].store(body);
}

void* service_proc_entry(void* arg) {
  int type = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  Thd thd;
  // Must come before the mutex and semaphore are initialised, and it gives take_down the null
  // fields it tests.
  memset(static_cast<void*>(&thd), 0, sizeof thd);
  pthread_mutex_init(&thd.wait_mutex, nullptr);
  sem_init(&thd.wait_sema, 0, 0);
  thd.thd_type = static_cast<int8_t>(type);
  thd.msg_lane = 1;
  // Set before build, so that code called from there already finds this context through
  // curr_thd().
  pthread_setspecific(_curr_thd_key, &thd);
  clear_lwt_keys();
  thd.os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  // An exception leaving a pthread start routine would end the whole process, so a failed build
  // only ends this thread.
  try {
    build(&thd);
  } catch (QVEx& e) {
    reg_sys_event("EXCEPTION", "", "", "Thread type %d not started: error %d", type, e.err_no);
    take_down(&thd);
    return nullptr;
  }
  run_body(&thd, type);
  take_down(&thd);
  return nullptr;
}

void run_service_in(int type, void (*bind)(Thd* thd)) {
  Thd thd;
  memset(static_cast<void*>(&thd), 0, sizeof thd);
  pthread_mutex_init(&thd.wait_mutex, nullptr);
  sem_init(&thd.wait_sema, 0, 0);
  thd.thd_type = static_cast<int8_t>(type);
  thd.msg_lane = 1;
  thd.lwt_flag = 1;
  // From here until bind(nullptr) the caller's binding refers to this stack object, so both ways
  // out undo it before the frame goes.
  bind(&thd);
  thd.os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  try {
    build(&thd, false);
  } catch (QVEx& e) {
    reg_sys_event("EXCEPTION", "", "", "Thread type %d not started: error %d", type, e.err_no);
    take_down(&thd);
    bind(nullptr);
    return;
  }
  run_body(&thd, type);
  take_down(&thd);
  bind(nullptr);
}

// Overwrites the thread's current-Thd key and leaves it null, so it must not be called on a thread
// that already has a context. False means that fn was never called.
bool run_with_thd(void (*fn)(void* arg), void* arg) {
  Thd thd;
  memset(static_cast<void*>(&thd), 0, sizeof thd);
  pthread_mutex_init(&thd.wait_mutex, nullptr);
  sem_init(&thd.wait_sema, 0, 0);
  thd.thd_type = THD_TASK;
  thd.msg_lane = 1;
  pthread_setspecific(_curr_thd_key, &thd);
  thd.os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  try {
    // With false the calling thread is not detached and can still be joined by its creator; its
    // signal mask stays as it was.
    build(&thd, false);
  } catch (QVEx&) {
    take_down(&thd);
    return false;
  }
  // An exception escaping from fn would skip take_down and leave thd_list pointing into a dead
  // frame.
  fn(arg);
  FreeAllRs(&thd);
  take_down(&thd);
  return true;
}

void make_net_proc_thd() { launch(THD_NET_MGR, 1); }
void make_sys_maint_thd() { launch(THD_SYS_MAINT, 1); }
void make_udp_send_thd(int n) { launch(THD_UDP_SEND, n); }
void make_udp_recv_thd(int n) { launch(THD_UDP_RECV, n); }
// The count is ignored: one thread is started whatever the caller passes.
void make_udp_maint_thd(int) { launch(THD_UDP_MAINT, 1); }
void make_ib_listen_thd(int) { launch(THD_IB_LISTEN, 1); }
void make_ib_cq_proc_thd(int n) { launch(THD_IB_CQ, n); }
int make_task_thds(int n) { return launch(THD_TASK, n); }
void start_buff_thds() {
  launch(THD_BUFF_MEM, 1);
  launch(THD_BUFF_MAINT, 1);
  launch(THD_LBUFF_MAINT, 1);
  launch(THD_DISK_WRITER, g_write_back_thd_num);
}
void start_job_schedule() { launch(THD_JOB_SCHED, 1); }
void start_tcp_listen() { launch(THD_LISTENER, 1); }
void make_arch_thd() { launch(THD_REDO_ARCH, 1); }
void make_clu_maint_thd() { launch(THD_CLU_MAINT, 1); }
void start_glock_server_thd() { launch(THD_GLOCK_MSG, 1); }
void make_store_maint_thd() { launch(THD_STORE_MAINT, 1); }
void make_rtrans_thd(int n) { launch(THD_RTRANS, n); }
void make_dsync_thd(int n) { launch(THD_DATA_SYNC, n); }
void make_modi_srv_thds(int n) {
  launch(THD_MODI_MSG, 1);
  launch(THD_MODI_WRT, n);
}
void start_dlchk_server_thd() { launch(THD_DLOCK_CHK, 1); }
void start_xlog_wrt_thd() { launch(THD_REDO_WRITER, 1); }
void start_undo_maint_thd() { launch(THD_UNDO_MAINT, 1); }
void start_clock_maint_thd() { launch(THD_CLOCK, 1); }
void make_imme_ana_thd() { launch(THD_ANALYZE, 1); }
void make_task_chk_thd() {
  launch(THD_TASK_CHK, 1);
  launch(THD_DEAD_AUX, 1);
}
void make_modi_wlock_maint_thd() { launch(THD_MODI_WLOCK, 1); }

void set_signal_handler() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kFaultSignals) sigaddset(&set, s);
  // A new thread inherits its creator's mask, and a fault whose signal is blocked kills the
  // process without running the handler.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Leaves the default action in place, so that the kernel can write a core file.
  if (g_core_dump) return;
  // This and the next call do the loading and formatting that the handler must not do, so they
  // come before it is installed.
  arm_trace();
  program_build_time();
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = exception_handle;
  sigemptyset(&sa.sa_mask);
  for (int s : kFaultSignals) sigaction(s, &sa, nullptr);
}

// Async-signal-safe only: the trace, then a jump to the thread's fence or
// the end of the process. The thread's Thd and the counters are its own.
void exception_handle(int sig) {
  Thd* thd = curr_thd();
  FaultFence* fence = fault_fence;
  // The jump runs no destructors and releases nothing. It is taken only when the thread holds
  // nothing shared, since a lock left behind would block other threads for good.
  if (fence && shared_holds == 0 && (!thd || thd->held_num == 0)) {
    write_stack_trace(nullptr);
    // The signal number becomes the return value of sigsetjmp at the fence.
    siglongjmp(fence->env, sig);
  }
  int type = thd ? thd->thd_type : 0;
  const char* msg = critical_message(type);
  TraceLine why;
  if (msg) why.text(msg).text(" ");
  why.text("Signal ").num(sig).text(" in thread type ").num(type).text(": process ended\r\n\r\n");
  write_stack_trace(&why);
  if (msg && sys_state != 1 && !g_b_exiting) {
    // A fault of a critical thread before the server is up recurs on every
    // start: say why and stop the watchdog instead of restarting forever.
    TraceLine line;
    line.text("Start-up failed: ").text(msg).text("\r\n").put(1);
    // Status 3 tells a failed start-up from an ordinary crash, which ends with 1. _exit skips exit
    // handlers and stdio flushing, which are not safe in a signal handler.
    _exit(3);
  }
  _exit(1);
}

// Logs, formats and throws, so it may run only after the jump back to the fence, never inside
// exception_handle. Signals other than SIGILL are all reported as err::SEGV.
void raise_fault_error(int sig) {
  if (sig == SIGILL) qv_raise(ERR_SYSEX, err::ILL);
  Thd* thd = curr_thd();
  int type = thd ? thd->thd_type : 0;
  if (type == THD_TASK) {
    reg_sys_event("EXCEPTION", "", "", "Task thread error.");
    qv_raise(ERR_SYSEX, err::SEGV);
  }
  char text[32];
  snprintf(text, sizeof text, "Exception (Thread type:%d)", type);
  reg_sys_event("EXCEPTION", "", "", "%s", text);
  qv_raise(ERR_SYSEX, err::SEGV, text);
  throw_ex(ERR_SYSEX, err::SEGV);  // qv_raise at this level always throws
}

// When the stack is full, obj is not recorded and FreeAllRs will not find it, so the caller still
// has to release it.
void push_held(Thd* thd, int kind, void* obj) {
  if (thd->held_num >= THD_HELD_MAX) {
    reg_sys_trace("HELD_FULL", "held-resource stack full (type %d)", thd->thd_type);
    qv_raise(ERR_SYSEX, err::FRAME_STACK_OV);
    throw_ex(ERR_SYSEX, err::FRAME_STACK_OV);
  }
  thd->held[thd->held_num].kind = kind;
  thd->held[thd->held_num].obj = obj;
  ++thd->held_num;
}

// Only removes the entry; releasing the resource is up to the caller. An object pushed twice loses
// its newest entry and keeps the older one.
bool pop_held(Thd* thd, void* obj) {
  for (int i = thd->held_num - 1; i >= 0; --i) {
    if (thd->held[i].obj != obj) continue;
    // Closes the gap when the entry is not the newest: removing B from A, B, C moves one entry (3
    // - 1 - 1) and leaves A, C.
    memmove(&thd->held[i], &thd->held[i + 1], sizeof(HeldRes) * (thd->held_num - i - 1));
    --thd->held_num;
    thd->held[thd->held_num] = HeldRes{};
    return true;
  }
  return false;
}

void FreeAllRs(Thd* thd) {
  while (thd->held_num > 0) {
    // The count drops before the release, so an entry is off the stack by the time its resource is
    // let go and cannot be released twice.
    HeldRes& r = thd->held[--thd->held_num];
    if (r.kind == HELD_MUTEX) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(r.obj));
    else if (r.kind == HELD_BUFFER && release_held_buffer) release_held_buffer(static_cast<Buffer*>(r.obj));
    r = HeldRes{};
  }
}

void qv_assert_fail(const char* cond, const char* file, int line) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
#if QV_SANITIZED
  __sanitizer_print_stack_trace();
#else
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
#endif
  // Ends the process even on threads where block_stop_signals blocked SIGABRT, since abort
  // unblocks it first.
  abort();
}

namespace {
constexpr int64_t kSpinNs = 5000;    // polling without leaving the processor
constexpr int64_t kPollNs = 200000;  // polling, yielding after kSpinNs, before a wait sleeps
}  // namespace

int64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool poll_sema(sem_t* s) {
  int64_t start = mono_ns();
  for (;;) {
    // Reads the clock once per 32 tries, so the limits are checked only between rounds and can be
    // overrun slightly.
    for (int i = 0; i < 32; ++i) {
      if (sem_trywait(s) == 0) return true;
      cpu_relax();
    }
    int64_t spent = mono_ns() - start;
    if (spent >= kPollNs) return false;
    if (spent >= kSpinNs) sched_yield();
  }
}

void sleep_until(Thd* t, WaitState why) {
  QV_ASSERT(why != WAIT_RUNNING);
  // A post taken by poll_sema replaces the first sem_wait; waiting again would sleep for a post
  // already used up. Later rounds always sleep.
  for (bool posted = poll_sema(&t->wait_sema);; posted = false) {
    if (!posted)
      while (sem_wait(&t->wait_sema) != 0 && errno == EINTR) {
      }
    pthread_mutex_lock(&t->wait_mutex);
    // The state decides, not the post: a leftover post finds the state still equal to why and the
    // loop goes back to sleep.
    bool woken = wait_state_of(t) != why;
    pthread_mutex_unlock(&t->wait_mutex);
    if (woken) return;
  }
}

bool sleep_until_ms(Thd* t, WaitState why, int ms) {
  QV_ASSERT(why != WAIT_RUNNING && ms > 0);
  timespec end{};
  // sem_timedwait takes an absolute time on this clock, so interrupted waits and leftover posts do
  // not extend the limit.
  clock_gettime(CLOCK_REALTIME, &end);
  // Carries whole seconds out of the nanoseconds: ms = 1500 at tv_nsec = 700000000 gives ns =
  // 1200000000, so tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
  int64_t ns = end.tv_nsec + int64_t{ms % 1000} * 1000000;
  end.tv_sec += ms / 1000 + ns / 1000000000;
  end.tv_nsec = ns % 1000000000;
  auto woken = [&] {
    pthread_mutex_lock(&t->wait_mutex);
    bool out = wait_state_of(t) != why;
    pthread_mutex_unlock(&t->wait_mutex);
    return out;
  };
  for (bool posted = poll_sema(&t->wait_sema);; posted = false) {
    if (!posted) {
      int r;
      while ((r = sem_timedwait(&t->wait_sema, &end)) != 0 && errno == EINTR) {
      }
      // Checks the state once more, because a waker may have changed it just as the time ran out.
      // Its post then stays behind for a later wait to discard.
      if (r != 0) return woken();
    }
    if (woken()) return true;
  }
}

const char* program_build_time() {
  if (!build_stamp[0]) {
    // The executable's own modification time is when it was linked.
    struct stat st{};
    if (stat("/proc/self/exe", &st) == 0) {
      // In the server's zone, as every time it shows.
      time_t built = st.st_mtime + g_sys_timez;
      struct tm t{};
      // The zone offset is already added, so localtime_r would shift the time twice.
      gmtime_r(&built, &t);
      strftime(build_stamp, sizeof build_stamp, "%Y-%m-%d %H:%M:%S", &t);
    }
  }
  return build_stamp;
}
