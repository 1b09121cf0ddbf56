// Connection records: the pool, creation and release, the socket operations
// with the send buffer and the cipher hook. Replies gather in the 2048-byte
// buffer; a failed socket call marks the connection not alive, after which
// nothing more is written to it.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "catalog/cata_sequence.h"
#include "catalog/cata_tab_open.h"
#include "net/crypto/turing.h"
#include "net/session.h"
#include "net/wire_msg.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/prep_stmt.h"
#include "stmt/qv_cursor.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "trans/undo_maint.h"

pthread_mutex_t net_mutex = PTHREAD_MUTEX_INITIALIZER;
DLink dbc_list = {&dbc_list, &dbc_list};
int32_t conn_num = 0;
MemCtx* net_mem = nullptr;
uint64_t net_r_n = 0, net_w_n = 0;

namespace {

// Reads of at most this many bytes outside a framed request are served from
// the input buffer, which takes this much of the socket at a time.
constexpr int64_t STREAM_READ_ROOM = 32768;

BinMem net_mem_ctx;
TcpDBC* tcp_pool = nullptr;
int32_t tcp_pool_size = 0;
pthread_mutex_t tcp_pool_mutex = PTHREAD_MUTEX_INITIALIZER;
DLink free_tcp_list = {&free_tcp_list, &free_tcp_list};  // under tcp_pool_mutex
// Records from this index on were never handed out (zero, under
// tcp_pool_mutex): they go first, in order, and the free list's after them,
// oldest first, as if every record had been listed at the start.
int32_t tcp_fresh = 0;

TcpDBC* tcp_of(DBC* conn) { return static_cast<TcpDBC*>(conn); }

// Marks the connection failed after a socket error.
void mark_dead(TcpDBC* c) {
  set_alive(c, 0);
  c->close_reason = CLOSE_NET_FAIL;
}

// Writes all n bytes or fails (false); never raises SIGPIPE.
bool write_all(int sock, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(sock, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes a block past the buffer; an encrypted one from a copy.
bool write_out(TcpDBC* c, const void* bytes, int length) {
  if (!c->encrypted) return write_all(c->sock, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length));
  auto* tmp = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(length)));
  memcpy(tmp, bytes, static_cast<size_t>(length));
  encrypt_buff(c, tmp, length);
  bool ok = write_all(c->sock, tmp, static_cast<size_t>(length));
  mc_free(tmp);
  return ok;
}

[[noreturn]] void send_failed(TcpDBC* c) {
  mark_dead(c);
  c->send_len = 0;
  qv_raise(ERR_NETER, err::NET_SEND);
  __builtin_unreachable();
}

// Input back to the record's own small buffer, the request frame dropped.
void release_input(TcpDBC* c) {
  if (c->in && c->in != c->in_small) free(c->in);
  c->in = c->in_small;
  c->in_cap = TCP_BUF_SIZE;
  c->in_pos = c->in_len = c->req_end = 0;
  c->in_request = 0;
  c->partial_since = 0;
  frame_reset(&c->frame);
}

// Room for `want` more input bytes: the held ones move to the front, and
// the buffer grows (doubling) when that is not enough. False when memory
// runs out.
bool make_room(TcpDBC* c, int64_t want) {
  if (c->in_pos > 0 && !c->req_end) {
    int64_t held = c->in_len - c->in_pos;
    if (held > 0) memmove(c->in, c->in + c->in_pos, static_cast<size_t>(held));
    c->in_pos = 0;
    c->in_len = held;
  }
  if (c->in_cap - c->in_len >= want) return true;
  int64_t cap = c->in_cap;
  while (cap - c->in_len < want) cap *= 2;
  uint8_t* n = static_cast<uint8_t*>(malloc(static_cast<size_t>(cap)));
  if (!n) return false;
  memcpy(n, c->in, static_cast<size_t>(c->in_len));
  if (c->in != c->in_small) free(c->in);
  c->in = n;
  c->in_cap = cap;
  return true;
}

void trace_owner_list(TransCtl* ctl) {
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on deleting",
                static_cast<int>(ctl->ctl_no), static_cast<long>(ctl->id), ctl->owner_num, 0, 0L);
}

}  // namespace

uint64_t net_mem_bytes() { return __atomic_load_n(&net_mem_ctx.drawn, __ATOMIC_RELAXED); }

void init_session_mgr(int users) {
  if (net_mem) return;
  init_bin_mem(&net_mem_ctx, 4u << 20, true, nullptr);
  net_mem = &net_mem_ctx.head;
  // Zero pages, taken as connections first reach them.
  tcp_pool = static_cast<TcpDBC*>(map_zeroed_area(sizeof(TcpDBC) * static_cast<uint64_t>(users)));
  tcp_pool_size = users;
  tcp_fresh = 0;
}

TcpDBC* tcp_of_link(DLink* l) {
  QV_ASSERT(tcp_pool);
  ptrdiff_t off = reinterpret_cast<char*>(&tcp_pool->link) - reinterpret_cast<char*>(tcp_pool);
  return reinterpret_cast<TcpDBC*>(reinterpret_cast<char*>(l) - off);
}

TcpDBC* tcp_dbc_of_slot(uint32_t slot) {
  if (!tcp_pool || slot == 0 || slot > static_cast<uint32_t>(tcp_pool_size)) return nullptr;
  return &tcp_pool[slot - 1];
}

Session* as_session(DBC* conn) {
  if (!conn || !tcp_pool) return nullptr;
  auto* p = reinterpret_cast<TcpDBC*>(conn);
  if (p < tcp_pool || p >= tcp_pool + tcp_pool_size) return nullptr;
  return p;
}

TcpDBC* create_tcp_dbc(int sock, uint64_t client_ip) {
  QV_ASSERT(tcp_pool);
  TcpDBC* c;
  {
    pthread_mutex_lock(&tcp_pool_mutex);
    if (tcp_fresh < tcp_pool_size) {
      c = &tcp_pool[tcp_fresh];
      c->slot_no = static_cast<uint32_t>(++tcp_fresh);
    } else if (free_tcp_list.next != &free_tcp_list) {
      DLink* l = free_tcp_list.next;
      dl_unlink(l);
      c = tcp_of_link(l);
    } else {
      pthread_mutex_unlock(&tcp_pool_mutex);
      return nullptr;
    }
    pthread_mutex_unlock(&tcp_pool_mutex);
  }
  uint32_t slot = c->slot_no;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->slot_no = slot;
  c->session_id = static_cast<int32_t>(slot);
  c->kind = DBC_SOCKET;
  c->in = c->in_small;
  c->in_cap = TCP_BUF_SIZE;
  c->client_ip = client_ip;
  c->sock = sock;
  c->read = tcp_read;
  c->send = tcp_send;
  c->test_in = tcp_test_in;
  c->flush = tcp_flush;
  c->set_state = tcp_set_state;
  c->close = tcp_close;
  snprintf(c->ip_text, sizeof c->ip_text, "%u.%u.%u.%u", static_cast<unsigned>(client_ip >> 24 & 0xFF),
           static_cast<unsigned>(client_ip >> 16 & 0xFF), static_cast<unsigned>(client_ip >> 8 & 0xFF),
           static_cast<unsigned>(client_ip & 0xFF));
  try {
    c->mem = create_bin_mem(net_mem, TCP_BUF_SIZE, false);
    c->trans = take_trans_ctl();
  } catch (const QVEx&) {
    free_tcp_dbc(c);
    throw;
  }
  c->iso_level = ISO_READ_COMMITTED;
  set_alive(c, 1);
  c->return_cursor_id = 1;
  c->auto_commit = g_def_auto_commit ? 1 : 0;
  c->strict_commit = g_strictly_commit ? 1 : 0;
  c->client_version = 100;
  c->cursor_quota = -1;
  snprintf(c->charset_name, sizeof c->charset_name, "%s", g_def_charset);
  snprintf(c->timezone_name, sizeof c->timezone_name, "%s", g_def_timezone);
  set_active_time(c, sys_time.load(std::memory_order_relaxed));
  return c;
}

void free_tcp_dbc(TcpDBC* c) {
  // Neither side of a debugging pair may wait on a session that is gone.
  if (g_trace_detach) g_trace_detach(c);
  c->tracer = nullptr;
  c->trace_mode = 0;
  // Keystream states and the private exponent are key material.
  for (TuringState* st : {c->recv_cipher, c->send_cipher}) {
    if (!st) continue;
    explicit_bzero(st, sizeof *st);
    mc_free(st);
  }
  c->recv_cipher = c->send_cipher = nullptr;
  explicit_bzero(c->rsa_d, sizeof c->rsa_d);
  release_input(c);
  if (c->mem) {
    c->mem->head.clear(&c->mem->head);
    mc_free(c->mem);
    c->mem = nullptr;
  }
  if (TransCtl* ctl = c->trans) {
    if (ctl->undo) delay_drop_undo(ctl->undo);
    ctl->undo = nullptr;
    if (ctl->owners.next && ctl->owners.next != &ctl->owners) trace_owner_list(ctl);
    give_back_trans_ctl(ctl);
    c->trans = nullptr;
  }
  if (c->sock > 0) ::close(c->sock);
  explicit_bzero(c->password, sizeof c->password);
  set_conn_state(c, CONN_RELEASED);
  c->logged_in = 0;
  c->sock = 0;
  set_alive(c, 0);
  pthread_mutex_lock(&tcp_pool_mutex);
  dl_push_back(&free_tcp_list, &c->link);
  pthread_mutex_unlock(&tcp_pool_mutex);
}

namespace {

std::mutex held_dbc_mutex;
std::vector<TcpDBC*> held_dbcs;  // under held_dbc_mutex

// The release waits for threads still bound to the transaction: the client
// sees the end now, the record and its transaction stay as they are.
void hold_release(TcpDBC* c) {
  if (c->sock > 0) {
    ::shutdown(c->sock, SHUT_RDWR);
    ::close(c->sock);
    c->sock = 0;
  }
  set_alive(c, 0);
  c->release_held = 1;
  if (c->held_rounds++ % 60 == 0)
    reg_sys_trace("DBC", "release of connection %u waits: transaction %ld still used by other threads",
                  c->slot_no, static_cast<long>(c->trans->id));
  std::lock_guard<std::mutex> g(held_dbc_mutex);
  held_dbcs.push_back(c);
}

}  // namespace

void release_held_dbcs() {
  std::vector<TcpDBC*> held;
  {
    std::lock_guard<std::mutex> g(held_dbc_mutex);
    held.swap(held_dbcs);
  }
  for (TcpDBC* c : held) {
    c->release_held = 0;
    delete_tcp_dbc(c);  // holds it again while the threads stay
  }
}

int held_dbc_count() {
  std::lock_guard<std::mutex> g(held_dbc_mutex);
  return static_cast<int>(held_dbcs.size());
}

void delete_tcp_dbc(TcpDBC* c) {
  TransCtl* ctl = c->trans;
  if (!ctl || c->release_held) return;
  Thd* thd = curr_thd();
  TransCtl* saved = thd->curr_trans;
  // A kill or a parallel task still working on the transaction finishes
  // first; the release is not waited for here (this may be the listener,
  // or a thread holding net_mutex).
  if (!try_bind_trans_alone(ctl)) return hold_release(c);
  // Cursors first: a cursor may share a prepared statement's plan.
  DBC* saved_dbc = thd->dbc;
  thd->dbc = c;
  close_all_cursor(c);
  close_all_prepares(c);
  forget_seq_currs(c);
  if (g_forget_pack_insts) g_forget_pack_insts(c);
  if (g_forget_dyn_stmts) g_forget_dyn_stmts(c);
  try {
    // The rollback still sees the session's temporary tables; they go
    // after it, with their stores.
    if (ctl->active) abort_trans(ctl);
    free_trans_locks(ctl);
    close_temp_tables(c);
    thd->dbc = saved_dbc;
  } catch (const QVEx& e) {
    try {
      close_temp_tables(c);
    } catch (const QVEx&) {
    }
    thd->dbc = saved_dbc;
    // The release goes on: the context is cleaned by force so that the
    // record, its socket and the context all return.
    reg_sys_trace("DBC", "release of connection %u failed (err_no:%d), cleaned by force", c->slot_no, e.err_no);
    try {
      if (ctl->active) inactive_trans(ctl);
      free_trans_locks(ctl);
      reset_trans_ctl(ctl);
    } catch (const QVEx&) {
    }
  }
  bind_trans(saved);
  free_tcp_dbc(c);
}

void link_dbc(Session* c) {
  dl_push_back(&dbc_list, &c->link);
  ++conn_num;
}

void unlink_dbc(Session* c) {
  if (!c->link.next) return;
  dl_remove(&c->link);
  --conn_num;
}

int tcp_read(DBC* conn, char* buffer, int length) {
  TcpDBC* c = tcp_of(conn);
  if (!alive_of(c)) return 0;
  const bool framed = c->req_end != 0;
  int64_t end = framed ? c->req_end : c->in_len;
  int64_t held = end - c->in_pos;
  int done = 0;
  if (held > 0) {
    int n = held < length ? static_cast<int>(held) : length;
    memcpy(buffer, c->in + c->in_pos, static_cast<size_t>(n));
    c->in_pos += n;
    done = n;
    if (c->req_end && c->in_pos == c->req_end) c->req_end = 0;
    if (c->in_pos == c->in_len && !c->in_request) c->in_pos = c->in_len = 0;
  }
  if (done == length) {
    net_r_n += static_cast<uint64_t>(length);
    return length;
  }
  if (framed) {
    // The request was framed whole: a reader that wants more than it holds
    // disagrees with the framer, and nothing is waited for.
    mark_dead(c);
    pthread_mutex_lock(&net_mutex);
    unlink_dbc(c);
    pthread_mutex_unlock(&net_mutex);
    qv_raise(ERR_NETER, err::NET_RECV);
  }
  if (length - done <= STREAM_READ_ROOM && __atomic_load_n(&c->logged_in, __ATOMIC_RELAXED)) {
    // Short reads after a request (an import stream's lines) go through the
    // input buffer, filled with whatever has come: one receive serves many
    // of them. Bytes read ahead stay for the next read or request.
    while (done < length) {
      if (c->in_pos == c->in_len) {
        c->in_pos = c->in_len = 0;
        if (recv_input(c, 0, STREAM_READ_ROOM) <= 0) {
          mark_dead(c);
          pthread_mutex_lock(&net_mutex);
          unlink_dbc(c);
          pthread_mutex_unlock(&net_mutex);
          qv_raise(ERR_NETER, err::NET_RECV);
        }
      }
      int64_t have = c->in_len - c->in_pos;
      int n = have < length - done ? static_cast<int>(have) : length - done;
      memcpy(buffer + done, c->in + c->in_pos, static_cast<size_t>(n));
      c->in_pos += n;
      done += n;
    }
    if (c->in_pos == c->in_len && !c->in_request) c->in_pos = c->in_len = 0;
    return length;
  }
  int fresh = done;
  while (done < length) {
    ssize_t r = ::recv(c->sock, buffer + done, static_cast<size_t>(length - done), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      mark_dead(c);
      pthread_mutex_lock(&net_mutex);
      unlink_dbc(c);
      pthread_mutex_unlock(&net_mutex);
      qv_raise(ERR_NETER, err::NET_RECV);
    }
    done += static_cast<int>(r);
  }
  // Held bytes were decrypted when they were received.
  if (c->encrypted) decrypt_buff(c, reinterpret_cast<uint8_t*>(buffer) + fresh, length - fresh);
  net_r_n += static_cast<uint64_t>(length);
  return length;
}

int64_t recv_input(TcpDBC* c, int flags, int64_t room) {
  // A request whose length is known gets room for more of it at once, but
  // never more than it already holds: memory follows the bytes that came.
  int64_t held = c->in_len - c->in_pos;
  int64_t want = room;
  if (c->in_request && c->frame.pos > held) {
    int64_t need = c->frame.pos - held;
    want = need < held ? need : held;
    if (want < TCP_BUF_SIZE) want = TCP_BUF_SIZE;
  }
  if (!make_room(c, want)) return -1;
  ssize_t n;
  do {
    n = ::recv(c->sock, c->in + c->in_len, static_cast<size_t>(c->in_cap - c->in_len), flags);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  if (c->encrypted) decrypt_buff(c, c->in + c->in_len, static_cast<int>(n));
  c->in_len += n;
  net_r_n += static_cast<uint64_t>(n);
  return n;
}

InputStep take_input(TcpDBC* c) {
  if (!c->in_request) {
    while (c->in_pos < c->in_len && (c->in[c->in_pos] == '.' || c->in[c->in_pos] == '>')) ++c->in_pos;
    if (c->in_pos == c->in_len) {
      c->in_pos = c->in_len = 0;
      return InputStep::More;
    }
    if (c->in[c->in_pos] != '?') return InputStep::Bad;
    ++c->in_pos;
    c->in_request = 1;
    c->partial_since = sys_time.load(std::memory_order_relaxed);
    frame_reset(&c->frame);
  }
  int64_t n = frame_request(&c->frame, c->in + c->in_pos, c->in_len - c->in_pos);
  if (n > 0) {
    c->req_end = c->in_pos + n;
    c->in_request = 0;
    c->partial_since = 0;
    return InputStep::Ready;
  }
  if (c->in_len - c->in_pos > REQ_BUF_MAX || c->frame.pos > REQ_BUF_MAX) return InputStep::TooBig;
  return InputStep::More;
}

void shrink_input(TcpDBC* c) {
  c->req_end = 0;
  int64_t held = c->in_len - c->in_pos;
  if (c->in == c->in_small || held > TCP_BUF_SIZE) return;
  // A large request is done: its block goes back.
  memmove(c->in_small, c->in + c->in_pos, static_cast<size_t>(held));
  free(c->in);
  c->in = c->in_small;
  c->in_cap = TCP_BUF_SIZE;
  c->in_pos = 0;
  c->in_len = held;
}

int tcp_send(DBC* conn, const void* bytes, int length) {
  TcpDBC* c = tcp_of(conn);
  if (!alive_of(c)) return -1;
  if (length <= 0) return 0;
  if (c->send_len + length <= TCP_BUF_SIZE) {
    uint8_t* at = c->buf + c->send_len;
    memcpy(at, bytes, static_cast<size_t>(length));
    if (c->encrypted) encrypt_buff(c, at, length);
    c->send_len += length;
    return length;
  }
  if (c->send_len > 0) {
    if (!write_all(c->sock, c->buf, static_cast<size_t>(c->send_len))) send_failed(c);
    net_w_n += static_cast<uint64_t>(c->send_len);
    c->send_len = 0;
  }
  if (length <= TCP_DIRECT_SEND) {
    memcpy(c->buf, bytes, static_cast<size_t>(length));
    if (c->encrypted) encrypt_buff(c, c->buf, length);
    c->send_len = length;
    return length;
  }
  if (!write_out(c, bytes, length)) send_failed(c);
  net_w_n += static_cast<uint64_t>(length);
  return length;
}

int tcp_flush(DBC* conn) {
  TcpDBC* c = tcp_of(conn);
  if (!alive_of(c)) send_failed(c);
  if (c->send_len == 0) return 0;
  if (!write_all(c->sock, c->buf, static_cast<size_t>(c->send_len))) send_failed(c);
  net_w_n += static_cast<uint64_t>(c->send_len);
  c->send_len = 0;
  return 0;
}

int tcp_test_in(DBC* conn) {
  TcpDBC* c = tcp_of(conn);
  int n = 0;
  if (c->in_pos < c->in_len) return static_cast<int>(c->in_len - c->in_pos);
  if (ioctl(c->sock, FIONREAD, &n) != 0) return 0;
  return n;
}

bool take_stop_mark(DBC* conn) {
  if (conn->kind != DBC_SOCKET) return false;
  TcpDBC* c = tcp_of(conn);
  if (c->in_request) return false;
  if (c->in_pos == c->in_len && recv_input(c, MSG_DONTWAIT) <= 0) return false;
  if (c->in[c->in_pos] != REQ_CANCEL) return false;
  ++c->in_pos;
  return true;
}

void tcp_set_state(DBC* conn, int state) {
  TcpDBC* c = tcp_of(conn);
  set_conn_state(c, static_cast<uint8_t>(state));
  set_active_time(c, sys_time.load(std::memory_order_relaxed));
}

void tcp_close(DBC* conn) {
  TcpDBC* c = tcp_of(conn);
  if (!c->trans || c->release_held) return;  // released already, or on hold
  unlink_dbc(c);
  delete_tcp_dbc(c);
}

void drop_on_wait_error(TcpDBC* c) {
  if (conn_state_of(c) == CONN_BUSY) {
    if (c->sock > 0) ::shutdown(c->sock, SHUT_RDWR);
    return;
  }
  c->close(c);
}

void init_turing_key(Session* c, const uint8_t* key, int) {
  c->recv_cipher = static_cast<TuringState*>(mc_alloc0(net_mem, sizeof(TuringState)));
  c->send_cipher = static_cast<TuringState*>(mc_alloc0(net_mem, sizeof(TuringState)));
  turing_setup(c->recv_cipher, key);
  turing_setup(c->send_cipher, key);
  c->encrypted = 1;
}

void encrypt_buff(Session* c, uint8_t* bytes, int length) {
  QV_ASSERT(c->send_cipher);
  turing_apply(c->send_cipher, bytes, static_cast<size_t>(length));
}

void decrypt_buff(Session* c, uint8_t* bytes, int length) {
  QV_ASSERT(c->recv_cipher);
  turing_apply(c->recv_cipher, bytes, static_cast<size_t>(length));
}

void end_login_check(Session* c) { explicit_bzero(c->password, sizeof c->password); }
