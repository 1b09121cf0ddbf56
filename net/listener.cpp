// The client listener, select and epoll forms, the ban list of addresses
// with failed logins, and the refusal of sockets. The listener thread is the
// only one that accepts, reads idle sockets and runs logins; it holds
// net_mutex while it walks the ring. A connection whose request is queued or
// running (CONN_BUSY) belongs to its worker until set_state(CONN_IDLE),
// which in the select form also wakes the listener to watch it again.
#include "net/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "net/handshake.h"
#include "net/login.h"
#include "net/request.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "net/session_view.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/error.h"
#include "server/heap_trim.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/sga.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "trans/trans_ctl.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

volatile uint8_t enable_listen = 1;

namespace {

// Set by enable_net_trans; its own to the listener, apart from the hold of
// new writers of the transaction layer.
volatile uint8_t enable_new_trans = 1;

constexpr int LOGIN_BUF = 1028;
constexpr int LOGIN_CHUNK = 1024;        // one receive; 1024 bytes is too long
constexpr int ACCEPT_BURST = 20;         // accepts before the port sits out a pass
constexpr int SELECT_WAIT_US = 5000;
constexpr int EPOLL_WAIT_MS = 1000;
constexpr int EPOLL_EVENTS = 10000;
constexpr uint64_t EPOLL_KEY_LISTEN = UINT64_MAX;
constexpr int SYS_REPAIRING = 5;
constexpr int KEEPALIVE_S = 5;
constexpr int KEEPALIVE_PROBES = 3;
constexpr int CONN_HARD_LIMIT = 1022;    // select: at most this many sessions
constexpr int FORBID_BUCKETS = 64;
constexpr int FORBID_SWEEP_EVERY = 3;
constexpr int64_t SWEEP_EVERY_S = 1;
// Statement time-outs are looked at ten times a second.
constexpr int64_t RUNAWAY_EVERY_US = 100 * 1000;

std::atomic<bool> listen_stop{false};
std::atomic<bool> listen_running{false};
std::atomic<int> listen_sock{-1};
int epoll_fd = -1;

struct ForbidEntry {
  ForbidEntry* next;
  uint64_t ip;
  int32_t count;
  int64_t last;  // seconds
};
pthread_mutex_t forbid_mutex = PTHREAD_MUTEX_INITIALIZER;
ForbidEntry* forbid_tab[FORBID_BUCKETS];  // forbid_mutex
uint32_t forbid_adds = 0;                 // forbid_mutex

int64_t sys_seconds() { return sys_time.load(std::memory_order_relaxed); }
ForbidClock forbid_clock = sys_seconds;

int64_t now_s() { return sys_time.load(std::memory_order_relaxed); }

void write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The listening socket on any local address, or -1.
int create_server_port(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, SOMAXCONN) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void set_sock_options(int s, bool timeouts) {
  int on = 1, idle = KEEPALIVE_S, intvl = KEEPALIVE_S, cnt = KEEPALIVE_PROBES;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  if (g_nio_timeout <= 0) return;
  timeval tv{g_nio_timeout, 0};
  if (timeouts) setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Both forms: a client that stops reading fails the worker's send in time
  // instead of holding it (and its session's kill) for ever.
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

[[noreturn]] void start_failed(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
  sys_exit(3);
}

// An error that escaped a pass: the process restarts under the watchdog.
[[noreturn]] void pass_failed() {
  Thd* thd = curr_thd();
  printf("Tcp listen error\r");
  fflush(stdout);
  reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd->err_level, thd->err_no,
                thd->err_text);
  sys_exit(1);
}

void reset_thd_mem() {
  Thd* thd = curr_thd();
  thd->thd_mem.head.reset(&thd->thd_mem.head);
}

// Drops a connection out of the ring (net_mutex held).
void drop_conn(TcpDBC* c, bool full, const char* why) {
  unlink_dbc(c);
  if (full)
    delete_tcp_dbc(c);
  else
    free_tcp_dbc(c);
  if (why) reg_sys_trace("TCP_NET_ERR", "%s", why);
}

enum class Kind { Select, Epoll };

void set_dbc_state1(DBC* conn, int state);
void set_dbc_state0(DBC* conn, int state);
void tcp_close1(DBC* conn);
int next_request(Session* conn);

// The select form's wake-up pipe: a connection its worker hands back idle
// is not in the set the listener waits on, so the worker writes a byte and
// the listener rebuilds its set at once instead of after its wait.
int select_wake[2] = {-1, -1};

void wake_select() {
  int fd = select_wake[1];
  if (fd < 0) return;
  char b = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
}

void drain_select_wake() {
  char b[64];
  while (::read(select_wake[0], b, sizeof b) > 0) {
  }
}

void epoll_del(TcpDBC* c) {
  if (epoll_fd >= 0 && c->sock > 0) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->sock, nullptr);
}

void epoll_add(int sock, uint64_t key) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = key;
  epoll_ctl(epoll_fd, EPOLL_CTL_ADD, sock, &ev);
}

// Accepts one connection; returns whether it counts as an accept.
bool accept_one(int lsock, Kind kind, int user_limit) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int s = ::accept4(lsock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (s < 0) {
    reg_sys_trace("TCP_NET_ERR", "Alloc socket failure");
    return true;
  }
  uint64_t ip = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
  // Both forms shut banned addresses out, so password guessing is throttled
  // whichever listener runs.
  if (test_forbid(ip)) {
    // Told why, so that a user does not take the ban for a wrong password;
    // logged as every refused login is (no user yet: the login text is
    // never read).
    refuse_socket(s, "Address banned after failed logins.");
    reg_sys_event("LOGIN_ERR", "", "", "Address banned after failed logins (%u.%u.%u.%u)",
                  static_cast<unsigned>(ip >> 24 & 0xFF), static_cast<unsigned>(ip >> 16 & 0xFF),
                  static_cast<unsigned>(ip >> 8 & 0xFF), static_cast<unsigned>(ip & 0xFF));
    return false;
  }
  set_sock_options(s, kind == Kind::Select);
  if (sys_state == SYS_REPAIRING) {
    refuse_socket(s, "System repairing");
    reg_sys_trace("TCP_NET_ERR", "System is repairing");
    return true;
  }
  // The select form cannot watch a socket at or above FD_SETSIZE: such a
  // connection is refused like one past the limit.
  bool room = kind == Kind::Select ? conn_num <= CONN_HARD_LIMIT && conn_num < user_limit - 1 && s < FD_SETSIZE
                                   : conn_num < user_limit;
  TcpDBC* c = nullptr;
  if (room) {
    try {
      c = create_tcp_dbc(s, ip);
    } catch (const QVEx&) {
      c = nullptr;
    }
  }
  if (!c) {
    // Also a pool without a free record or a failed creation.
    refuse_socket(s, "Connect exceeding");
    reg_sys_trace("TCP_NET_ERR", "Connect exceeding");
    return true;
  }
  if (kind == Kind::Epoll) {
    c->set_state = set_dbc_state1;
    c->close = tcp_close1;
  } else {
    c->set_state = set_dbc_state0;
  }
  c->next_request = next_request;
  pthread_mutex_lock(&net_mutex);
  link_dbc(c);
  if (kind == Kind::Epoll) epoll_add(s, c->slot_no);
  pthread_mutex_unlock(&net_mutex);
  return true;
}

Kind listen_kind = Kind::Select;

// Queues a whole request of a connection (CONN_BUSY from here): the select
// form parks it while new transactions are disabled and the session has
// none open.
void queue_request(TcpDBC* c) {
  set_conn_state(c, CONN_BUSY);
  if (listen_kind == Kind::Epoll || enable_new_trans || (c->trans && c->trans->active))
    add_task(TASK_CLIENT_REQ, static_cast<DBC*>(c), TASK_PRIO_TAIL);
  else
    pending_task(TASK_CLIENT_REQ, static_cast<DBC*>(c));
}

// New input of a logged-in idle connection is in `in` (n: what recv
// returned): queues the request once it is whole. Returns false when the
// connection was dropped. net_mutex held.
bool take_request(TcpDBC* c, int64_t n, Kind kind) {
  InputStep step = n > 0 ? take_input(c) : InputStep::Bad;
  if (step == InputStep::More) {
    set_conn_state(c, CONN_IDLE);
    return true;
  }
  if (kind == Kind::Epoll) epoll_del(c);
  if (step == InputStep::Ready) {
    queue_request(c);
    return true;
  }
  const char* why = step == InputStep::TooBig ? "Request too large" : "Datagram format error in io channel connecting";
  drop_conn(c, true, kind == Kind::Select || step == InputStep::TooBig ? why : nullptr);
  if (kind == Kind::Epoll) reset_thd_mem();
  return false;
}

// The first chunk of a connection that is not logged in: the login text.
void take_login(TcpDBC* c, char* login_buf, Kind kind) {
  const bool sel = kind == Kind::Select;
  if (sel && c->test_in(c) <= 0) {
    drop_conn(c, false, "Login in with no data");
    return;
  }
  ssize_t n = ::recv(c->sock, login_buf, LOGIN_CHUNK, 0);
  if (n < 1 || n > LOGIN_CHUNK - 1) {
    if (!sel) epoll_del(c);
    drop_conn(c, false, sel ? "Login in with incorrected data format" : nullptr);
    return;
  }
  login_buf[n] = '\0';
  int len = static_cast<int>(n);
  if (!c->encrypted && is_handshake_hello(login_buf, len)) {
    if (!send_handshake_key(c)) {
      if (!sel) epoll_del(c);
      drop_conn(c, false, nullptr);
    }
    return;
  }
  if (c->encrypted) {
    len = open_key_message(c, login_buf, len);
    if (len < 0) {
      explicit_bzero(login_buf, LOGIN_BUF);
      if (!sel) epoll_del(c);
      drop_conn(c, false, nullptr);
      return;
    }
  }
  // A dropped login closed its socket, which also leaves the epoll set.
  build_tcp_dbc(c, login_buf, len, true);
  explicit_bzero(login_buf, LOGIN_BUF);
}

// Input of one ready connection of the select form. net_mutex held.
void serve_select(TcpDBC* c, char* login_buf) {
  set_active_time(c, now_s());
  if (!c->logged_in) {
    if (conn_state_of(c) == CONN_RELEASED) take_login(c, login_buf, Kind::Select);
    return;
  }
  uint8_t state = conn_state_of(c);
  if (state != CONN_IDLE && state != CONN_IDLE_PEER_GONE) return;
  int waiting = 0;
  if (ioctl(c->sock, FIONREAD, &waiting) != 0 || waiting <= 0) {
    if (conn_state_of(c) == CONN_IDLE_PEER_GONE)
      drop_conn(c, true, nullptr);
    else
      set_conn_state(c, CONN_IDLE_PEER_GONE);
    return;
  }
  take_request(c, recv_input(c, MSG_DONTWAIT), Kind::Select);
}

void serve_epoll(TcpDBC* c, char* login_buf) {
  set_active_time(c, now_s());
  if (!c->logged_in) {
    if (conn_state_of(c) == CONN_RELEASED) take_login(c, login_buf, Kind::Epoll);
    return;
  }
  if (conn_state_of(c) != CONN_IDLE) return;
  take_request(c, recv_input(c, MSG_DONTWAIT), Kind::Epoll);
}

// After a failed select: connections whose socket no longer answers.
void probe_sockets() {
  pthread_mutex_lock(&net_mutex);
  DLink* l = dbc_list.next;
  while (l != &dbc_list) {
    DLink* next = l->next;
    TcpDBC* c = tcp_of_link(l);
    int n = 0;
    if (ioctl(c->sock, FIONREAD, &n) != 0) {
      uint8_t state = conn_state_of(c);
      bool idle = state == CONN_IDLE || state == CONN_IDLE_PEER_GONE;
      drop_on_wait_error(c);
      reg_sys_trace("TCP_NET_ERR", idle ? "Socket error 1" : "Socket error 2");
    }
    l = next;
  }
  pthread_mutex_unlock(&net_mutex);
}

int64_t last_sweep = 0;
int64_t last_runaway_look_us = 0;

// Half-sent requests hold no worker, only their bytes: a request still
// incomplete after nio_timeout seconds ends its connection, and one address
// may hold at most PARTIAL_BYTES_PER_ADDR bytes of incomplete requests (the
// connections past it, newest last in the ring, are ended).
constexpr int64_t PARTIAL_BYTES_PER_ADDR = int64_t{256} << 20;

void drop_stalled_requests() {
  int64_t now = now_s();
  struct Held {
    uint64_t ip;
    int64_t bytes;
  };
  Held held[64];
  int addrs = 0;
  MutexGuard g(&net_mutex);
  DLink* l = dbc_list.next;
  while (l != &dbc_list) {
    DLink* next = l->next;
    TcpDBC* c = tcp_of_link(l);
    l = next;
    uint8_t state = conn_state_of(c);
    if (!c->in_request || (state != CONN_IDLE && state != CONN_IDLE_PEER_GONE)) continue;
    bool late = g_nio_timeout > 0 && now - c->partial_since > g_nio_timeout;
    bool over = false;
    int i = 0;
    while (i < addrs && held[i].ip != c->client_ip) ++i;
    if (i == addrs && addrs < static_cast<int>(std::size(held))) held[addrs++] = {c->client_ip, 0};
    if (i < addrs) {
      held[i].bytes += partial_bytes(c);
      over = held[i].bytes > PARTIAL_BYTES_PER_ADDR;
      if (over) held[i].bytes -= partial_bytes(c);
    }
    if (!late && !over) continue;
    reg_sys_trace("TCP_NET_ERR", "%s (dbc_no:%u ip:%s bytes:%ld)",
                  late ? "Request not completed in time" : "Incomplete requests over the address limit", c->slot_no,
                  c->ip_text, static_cast<long>(partial_bytes(c)));
    if (listen_kind == Kind::Epoll) epoll_del(c);
    drop_conn(c, true, nullptr);
  }
}

// Memory the requests drew stays in the heap for the next ones; after
// IDLE_TRIM_S seconds without a request it goes back, once per idle spell.
constexpr int64_t IDLE_TRIM_S = 2;
uint64_t trim_req_seen = 0;
int64_t trim_quiet_since = 0;
bool trimmed = true;

void maybe_give_back_memory(int64_t now) {
  uint64_t reqs = __atomic_load_n(&all_req_num, __ATOMIC_RELAXED);
  if (reqs != trim_req_seen) {
    trim_req_seen = reqs;
    trim_quiet_since = now;
    trimmed = false;
    return;
  }
  if (trimmed || now - trim_quiet_since < IDLE_TRIM_S) return;
  trimmed = true;
  // The cache's borrowed blocks first, so that the work-area pool, idle as
  // a whole, is cut afresh from untouched pages.
  if (g_give_back_lent) g_give_back_lent();
  give_back_idle_sga();
  give_back_free_heap();
}

void maybe_sweep() {
  int64_t now_us = sys_time_us.load(std::memory_order_relaxed);
  if (now_us - last_runaway_look_us >= RUNAWAY_EVERY_US) {
    last_runaway_look_us = now_us;
    int64_t now = now_s();
    bool second = now - last_sweep >= SWEEP_EVERY_S;
    stop_runaway_requests(second);
    if (!second) return;
    last_sweep = now;
    drop_stalled_requests();
    maybe_give_back_memory(now);
  }
}

void select_loop(int lsock, int user_limit, char* login_buf) {
  int accepts = 0;
  while (!listen_stop.load()) {
    reset_thd_mem();
    if (!enable_listen) {
      usleep(1000);
      continue;
    }
    maybe_sweep();
    fd_set rset;
    FD_ZERO(&rset);
    int width = 0;
    bool with_port = accepts < ACCEPT_BURST;
    if (with_port) {
      FD_SET(lsock, &rset);
      width = lsock + 1;
    } else {
      accepts = 0;
      usleep(1000);
    }
    pthread_mutex_lock(&net_mutex);
    for (DLink* l = dbc_list.next; l != &dbc_list; l = l->next) {
      TcpDBC* c = tcp_of_link(l);
      // Busy connections belong to their worker; logins run inside a pass.
      if (!alive_of(c) || c->sock <= 0 || c->sock >= FD_SETSIZE || conn_state_of(c) == CONN_BUSY ||
          conn_state_of(c) == CONN_LOGGING_IN)
        continue;
      FD_SET(c->sock, &rset);
      if (c->sock + 1 > width) width = c->sock + 1;
    }
    pthread_mutex_unlock(&net_mutex);
    FD_SET(select_wake[0], &rset);
    if (select_wake[0] + 1 > width) width = select_wake[0] + 1;
    timeval tv{0, SELECT_WAIT_US};
    int r = ::select(width, &rset, nullptr, nullptr, &tv);
    if (r < 0) {
      if (listen_stop.load()) return;
      if (errno != EINTR) probe_sockets();
      continue;
    }
    if (listen_stop.load()) return;
    if (r == 0) continue;
    if (FD_ISSET(select_wake[0], &rset)) {
      drain_select_wake();
      if (--r == 0) continue;
    }
    if (with_port && FD_ISSET(lsock, &rset)) {
      if (accept_one(lsock, Kind::Select, user_limit)) ++accepts;
      continue;
    }
    pthread_mutex_lock(&net_mutex);
    DLink* l = dbc_list.next;
    while (l != &dbc_list) {
      DLink* next = l->next;
      TcpDBC* c = tcp_of_link(l);
      if (c->sock > 0 && c->sock < FD_SETSIZE && FD_ISSET(c->sock, &rset)) serve_select(c, login_buf);
      l = next;
    }
    pthread_mutex_unlock(&net_mutex);
  }
}

void epoll_loop(int lsock, char* login_buf) {
  auto* events = static_cast<epoll_event*>(calloc(EPOLL_EVENTS, sizeof(epoll_event)));
  if (!events) start_failed("Fatal:Max user number is too big!");
  while (!listen_stop.load()) {
    if (!enable_listen) {
      usleep(1000);
      continue;
    }
    maybe_sweep();
    int max = conn_num + 1 < EPOLL_EVENTS ? conn_num + 1 : EPOLL_EVENTS;
    int n = epoll_wait(epoll_fd, events, max, EPOLL_WAIT_MS);
    if (listen_stop.load()) break;
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      uint64_t key = events[i].data.u64;
      if (key == EPOLL_KEY_LISTEN) {
        accept_one(lsock, Kind::Epoll, TCP_POOL_USERS);
        continue;
      }
      pthread_mutex_lock(&net_mutex);
      TcpDBC* c = tcp_dbc_of_slot(static_cast<uint32_t>(key));
      if (c && c->link.next && c->sock > 0) serve_epoll(c, login_buf);
      pthread_mutex_unlock(&net_mutex);
    }
  }
  free(events);
  ::close(epoll_fd);
  epoll_fd = -1;
}

void run_listener(int port, Kind kind) {
  init_session_mgr();
  listen_kind = kind;
  listen_stop.store(false);
  if (kind == Kind::Epoll) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < static_cast<rlim_t>(TCP_POOL_USERS)) {
      rl.rlim_cur = TCP_POOL_USERS;
      if (rl.rlim_max < rl.rlim_cur || setrlimit(RLIMIT_NOFILE, &rl) != 0)
        start_failed("Fatal:Max user number is too big!");
    }
  }
  int lsock = create_server_port(port);
  if (lsock < 0) start_failed("Fatal: create_server_port faild!");
  printf("Listening at port %d ... \r\n", port);
  fflush(stdout);
  int user_limit = TCP_POOL_USERS;
  if (kind == Kind::Select) {
    if (lsock >= FD_SETSIZE) start_failed("Fatal:Listening Socket greater than 1024 ");
    user_limit -= lsock;
    if (select_wake[0] < 0 && pipe2(select_wake, O_NONBLOCK | O_CLOEXEC) != 0)
      start_failed("Fatal: listener wake-up pipe failed!");
    if (select_wake[0] >= FD_SETSIZE) start_failed("Fatal:Listening Socket greater than 1024 ");
  } else {
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = EPOLL_KEY_LISTEN;
    if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, lsock, &ev) != 0) {
      fprintf(stderr, "epoll set insertion error: fd=%d\n", lsock);
      fflush(stderr);
      sys_exit(3);
    }
  }
  listen_sock.store(lsock);
  listen_running.store(true);
  char login_buf[LOGIN_BUF];
  try {
    if (kind == Kind::Select)
      select_loop(lsock, user_limit, login_buf);
    else
      epoll_loop(lsock, login_buf);
  } catch (const QVEx&) {
    pass_failed();
  }
  listen_running.store(false);
}

// The select form wakes the listener when a socket turns idle.
void set_dbc_state0(DBC* conn, int state) {
  tcp_set_state(conn, state);
  if (state == CONN_IDLE) wake_select();
}

// The epoll form hands an idle socket back to the listener's set.
void set_dbc_state1(DBC* conn, int state) {
  auto* c = static_cast<TcpDBC*>(conn);
  pthread_mutex_lock(&net_mutex);
  set_conn_state(c, static_cast<uint8_t>(state));
  set_active_time(c, now_s());
  if (state == CONN_IDLE && c->sock > 0 && epoll_fd >= 0) epoll_add(c->sock, c->slot_no);
  pthread_mutex_unlock(&net_mutex);
}

// A released record is left alone; otherwise the socket leaves the set first.
void tcp_close1(DBC* conn) {
  auto* c = static_cast<TcpDBC*>(conn);
  if (conn_state_of(c) == CONN_RELEASED && !c->trans) return;
  epoll_del(c);
  tcp_close(conn);
}

// The worker that answered a session looks for its next request itself: a
// whole one already held, or one that comes within INLINE_WAIT_US while no
// other task waits, is served on the same thread without passing through the
// listener and the queue. A part of a request goes back to the listener,
// which gathers the rest; the worker never waits for it. The worker parks
// on the socket and its wake-up descriptor in one poll: the request's bytes
// or a task that no idle worker takes end the poll, whichever comes first.
// A kill, a shutdown or a dropped connection is seen within the wait.
constexpr int64_t INLINE_WAIT_US = 2000;

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int next_request(Session* conn) {
  auto* c = static_cast<TcpDBC*>(conn);
  shrink_input(c);
  int64_t start = 0;
  for (;;) {
    if (!alive_of(c) || c->close_reason == CLOSE_NET_FAIL || !enable_listen) break;
    InputStep step = take_input(c);
    if (step == InputStep::Ready) {
      if (!task_queue_waiting() && (listen_kind == Kind::Epoll || enable_new_trans || (c->trans && c->trans->active)))
        return 1;
      // Others wait: this one queues behind them.
      queue_request(c);
      return 0;
    }
    if (step != InputStep::More) {
      MutexGuard g(&net_mutex);
      reg_sys_trace("TCP_NET_ERR", "%s",
                    step == InputStep::TooBig ? "Request too large" : "Datagram format error in io channel connecting");
      set_alive(c, 0);
      c->close(c);
      return -1;
    }
    int64_t now = mono_us();
    if (start == 0) start = now;
    int64_t left = INLINE_WAIT_US - (now - start);
    if (left <= 0 || task_queue_waiting()) break;
    int wake = task_park();
    if (wake == TASK_PARK_BUSY) break;
    pollfd p[2] = {{c->sock, POLLIN, 0}, {wake, POLLIN, 0}};
    timespec ts{0, left * 1000L};
    int r = ::ppoll(p, wake >= 0 ? 2 : 1, &ts, nullptr);
    bool woken = wake >= 0 && task_unpark();
    if (woken || (r < 0 && errno != EINTR)) break;
    if (r <= 0 || !p[0].revents) continue;
    // End of stream or an error: the listener meets it and drops the session.
    if (recv_input(c, MSG_DONTWAIT) <= 0) break;
  }
  c->set_state(c, CONN_IDLE);
  return 0;
}

void stop_listener() {
  listen_stop.store(true);
  int s = listen_sock.exchange(-1);
  if (s >= 0) {
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
  }
}

}  // namespace

void enable_net_listen(bool on) { enable_listen = on ? 1 : 0; }

void enable_net_trans(bool on) {
  enable_new_trans = on ? 1 : 0;
  if (on) add_pending();
}

void tcp_listen_daem(int port) { run_listener(port, Kind::Select); }
void tcp_listen_daem1(int port) { run_listener(port, Kind::Epoll); }
void stop_net_listen() { stop_listener(); }
void stop_net_listen1() { stop_listener(); }
bool net_listen_running() { return listen_running.load(); }

void cache_add_forbid(uint64_t ip) {
  int64_t now = forbid_clock();
  pthread_mutex_lock(&forbid_mutex);
  ForbidEntry** head = &forbid_tab[ip % FORBID_BUCKETS];
  ForbidEntry* e = *head;
  while (e && e->ip != ip) e = e->next;
  if (e) {
    ++e->count;
    e->last = now;
  } else {
    e = static_cast<ForbidEntry*>(malloc(sizeof(ForbidEntry)));
    if (e) {
      *e = {*head, ip, 1, now};
      *head = e;
    }
  }
  if (forbid_adds++ % FORBID_SWEEP_EVERY == 0) {
    for (ForbidEntry*& b : forbid_tab) {
      for (ForbidEntry** p = &b; *p;) {
        if (now - (*p)->last > FORBID_WINDOW_S) {
          ForbidEntry* old = *p;
          *p = old->next;
          free(old);
        } else {
          p = &(*p)->next;
        }
      }
    }
  }
  pthread_mutex_unlock(&forbid_mutex);
}

bool test_forbid(uint64_t ip) {
  int64_t now = forbid_clock();
  pthread_mutex_lock(&forbid_mutex);
  ForbidEntry* e = forbid_tab[ip % FORBID_BUCKETS];
  while (e && e->ip != ip) e = e->next;
  bool out = false;
  if (e) {
    if (now - e->last <= FORBID_WINDOW_S)
      out = e->count >= g_conn_fail_cnt;
    else
      e->count = 0;
  }
  pthread_mutex_unlock(&forbid_mutex);
  return out;
}

void set_forbid_clock(ForbidClock clock) { forbid_clock = clock ? clock : sys_seconds; }

void clear_forbid_list() {
  pthread_mutex_lock(&forbid_mutex);
  for (ForbidEntry*& b : forbid_tab) {
    while (b) {
      ForbidEntry* e = b;
      b = e->next;
      free(e);
    }
  }
  forbid_adds = 0;
  pthread_mutex_unlock(&forbid_mutex);
}

void sys_forbidden_ips_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  constexpr int64_t US_PER_S = 1000000;
  alignas(Record) unsigned char raw[sizeof(Record) + SYS_FORBIDDEN_IPS_COLS * sizeof(QVVar)];
  auto* rec = reinterpret_cast<Record*>(raw);
  rec->kind = TYPE_RECORD;
  rec->count = SYS_FORBIDDEN_IPS_COLS;
  QVVar* v = rec->cells;
  MutexGuard g(&forbid_mutex);
  for (ForbidEntry* b : forbid_tab) {
    for (ForbidEntry* e = b; e; e = e->next) {
      memset(v, 0, SYS_FORBIDDEN_IPS_COLS * sizeof(QVVar));
      char ip[16];
      ip_to_str(e->ip, ip);
      var_set_view(&v[1], ip, static_cast<uint32_t>(strlen(ip)));
      int64_t now = forbid_clock();
      var_set<int32_t>(&v[0], g_my_node_id);
      var_set<int32_t>(&v[2], e->count);
      var_set<int32_t>(&v[3], g_conn_fail_cnt);
      var_set<int64_t>(&v[4], sys_time_us.load(std::memory_order_relaxed));
      var_set<int64_t>(&v[5], e->last * US_PER_S);
      var_set<int32_t>(&v[6], static_cast<int32_t>(FORBID_WINDOW_S));
      var_set_bool(&v[7], e->count >= g_conn_fail_cnt && now - e->last <= FORBID_WINDOW_S);
      rows.add(make_srow(ctx, rec));
    }
  }
}

void ip_to_str(uint64_t ip, char* text) {
  snprintf(text, 16, "%u.%u.%u.%u", static_cast<unsigned>(ip >> 24 & 0xFF), static_cast<unsigned>(ip >> 16 & 0xFF),
           static_cast<unsigned>(ip >> 8 & 0xFF), static_cast<unsigned>(ip & 0xFF));
}

void refuse_socket(int sock, const char* text) {
  // One segment, then the end of sending. Closing a socket whose peer's
  // bytes (its login) lie unread answers with a reset that drops what is
  // not yet sent: the bytes that came are read away first.
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(strlen(text), 250));
  uint8_t msg[5 + 250];
  msg[0] = 'F';
  write_be32(msg + 1, n);
  memcpy(msg + 5, text, n);
  ::send(sock, msg, 5 + n, MSG_NOSIGNAL);
  ::shutdown(sock, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0; i++) {
  }
  ::close(sock);
}
