// The session record of a client connection: the runtime's DBC (server/dbc.h)
// followed by the session state this layer keeps, and the socket connection
// TcpDBC with its 2048-byte buffer (first the listener's input chunk, then
// the outgoing bytes). Records come from a fixed pool; live ones sit in the
// session ring dbc_list. While a request is queued or running (CONN_BUSY) only
// the worker serving it touches the socket and the cipher states.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "net/req_frame.h"
#include "server/dbc.h"
#include "server/dlist.h"
#include "server/mem.h"

struct QVParam;
struct TransCtl;
struct TuringState;

enum ConnState : uint8_t {
  CONN_RELEASED = 0, CONN_LOGGING_IN = 1, CONN_IDLE = 2, CONN_IDLE_PEER_GONE = 3, CONN_BUSY = 4,
};
enum : uint8_t { CLOSE_NET_FAIL = 10 };  // close_reason after a failed socket read or write

constexpr int TCP_BUF_SIZE = 2048;
constexpr int TCP_DIRECT_SEND = 1536;  // after a flush, longer blocks bypass the buffer
constexpr int TCP_POOL_USERS = 1024;

// DBC fields serve as: client_cset the session character set, db_cset the
// database's, user_name the current user, login_name the session user,
// text_flag result_as_char, lob_locator lob_descriptor; return_rowid and
// return_schema are there for the query analysis and the planner, which read
// them through Thd::dbc.
struct Session : DBC {
  DLink link;                 // dbc_list (net_mutex) or the pool's free list
  uint8_t return_cursor_id;   // 1 for socket connections
  uint8_t empty_str_as_null;
  char time_format[32];
  int32_t db_id;              // 0: none
  int32_t current_schema_id;
  int8_t priority;            // 1..3 from the login check
  uint8_t cursor_fetched;
  int64_t last_identity;
  int32_t affected_rows;
  int32_t rowcount_var;
  int64_t login_time;         // seconds
  int64_t active_time;        // seconds: creation, state changes, input
  BinMem* mem;                // the connection's context, over net_mem
  uint32_t slot_no;           // pool slot 1..N
  int32_t opti_level;         // optimizer mode: DBC::opti_mode
  uint8_t logged_in;
  uint8_t conn_state;         // ConnState
  uint8_t close_reason;
  uint8_t alive;              // the socket is usable
  int32_t client_version;
  // The login password lives here only until the login check is done
  // (end_login_check wipes it).
  char password[129];
  char charset_name[32];
  char timezone_name[32];
  int32_t filter_policy;
  TransCtl* trans;            // set from creation to release
  int32_t iso_level;          // 1..3
  int32_t lock_timeout;
  // STATEMENT_TIMEOUT: milliseconds a request may run, 0 without limit. The
  // running request's end (sys_time_us, 0 none) and why the session sweep
  // interrupted it (CancelWhy) are shared with the listener's sweep.
  int32_t stmt_timeout;
  int64_t stmt_deadline_us;
  uint8_t cancel_why;
  uint8_t auto_commit;
  uint8_t strict_commit;
  uint8_t encrypted;
  uint8_t no_binlog;
  uint32_t rsa_d[8];          // least significant digit first
  uint32_t rsa_n[8];
  TuringState* recv_cipher;   // keystream of bytes from the client
  TuringState* send_cipher;   // keystream of bytes to the client
  // The running request's parameter block (net/params.h), in the worker's
  // memory; null between requests.
  QVParam* params;
  int32_t param_num;          // per row
  int32_t param_rows;
  void* session_vars;         // SessionVar list (net/session_var.h), in mem
  int64_t session_var_bytes;  // what the list holds, against its budget
  // Called by the worker once a reply is flushed, the connection still
  // CONN_BUSY: 1 when the session's next request is whole in memory and the
  // worker should serve it now (still CONN_BUSY); 0 when the connection was
  // handed on (idle to the listener, or queued); -1 when it was closed (the
  // record must not be touched again). Null: set_state(CONN_IDLE).
  int (*next_request)(Session* conn);
};

// State that other threads read while the session's own thread changes it
// (listener, workers, kills, the idle scan, the session view): through these
// only.
inline uint8_t conn_state_of(const Session* c) { return __atomic_load_n(&c->conn_state, __ATOMIC_ACQUIRE); }
inline void set_conn_state(Session* c, uint8_t state) { __atomic_store_n(&c->conn_state, state, __ATOMIC_RELEASE); }
inline uint8_t alive_of(const Session* c) { return __atomic_load_n(&c->alive, __ATOMIC_ACQUIRE); }
inline void set_alive(Session* c, uint8_t alive) { __atomic_store_n(&c->alive, alive, __ATOMIC_RELEASE); }
inline int64_t active_time_of(const Session* c) { return __atomic_load_n(&c->active_time, __ATOMIC_RELAXED); }
inline void set_active_time(Session* c, int64_t t) { __atomic_store_n(&c->active_time, t, __ATOMIC_RELAXED); }

// Why the sweep interrupted a running request.
enum CancelWhy : uint8_t { CANCEL_NONE = 0, CANCEL_TIMEOUT = 1, CANCEL_PEER_GONE = 2 };
inline int64_t stmt_deadline_of(const Session* c) { return __atomic_load_n(&c->stmt_deadline_us, __ATOMIC_ACQUIRE); }
inline void set_stmt_deadline(Session* c, int64_t t) { __atomic_store_n(&c->stmt_deadline_us, t, __ATOMIC_RELEASE); }
inline uint8_t take_cancel_why(Session* c) { return __atomic_exchange_n(&c->cancel_why, CANCEL_NONE, __ATOMIC_ACQ_REL); }
inline void set_cancel_why(Session* c, uint8_t why) { __atomic_store_n(&c->cancel_why, why, __ATOMIC_RELEASE); }

// Input is gathered apart from output: the bytes received (and decrypted)
// and not yet consumed are in[in_pos, in_len). A request reaches a worker
// only when it is whole there (req_end set), so no worker waits on a socket
// for the rest of a request.
struct TcpDBC : Session {
  uint64_t client_ip;         // a.b.c.d = a<<24 | b<<16 | c<<8 | d
  int32_t sock;               // 0 when closed
  int32_t send_len;           // output bytes waiting in buf
  uint8_t* in;                // in_small or a larger malloc'd block
  int64_t in_cap;
  int64_t in_pos;             // next unconsumed input byte
  int64_t in_len;             // input bytes held
  // End of the whole request being read (reads then come from `in` only;
  // cleared once it is consumed); 0 otherwise.
  int64_t req_end;
  ReqFrame frame;             // the request being gathered, from in_pos
  uint8_t in_request;         // its "?" was taken
  int64_t partial_since;      // seconds: when the request being gathered began
  uint8_t release_held;       // closed, its release waiting for threads bound to its transaction
  uint16_t held_rounds;       // release attempts made while held
  uint8_t buf[TCP_BUF_SIZE];  // output
  uint8_t in_small[TCP_BUF_SIZE];
};

// What the input held so far makes of the next request.
enum class InputStep : uint8_t {
  More,     // nothing, keep-alive bytes or part of a request: wait for more
  Ready,    // a whole request (its marker taken): in_pos .. req_end
  Bad,      // a byte that starts no request
  TooBig,   // a request past REQ_BUF_MAX bytes
};
constexpr int64_t REQ_BUF_MAX = int64_t{1} << 30;  // bytes one request may gather

// Receives what the socket holds (up to the room the request being gathered
// needs, at least `room` bytes) into `in`, decrypting it; `flags` as for
// recv. Returns recv's count.
int64_t recv_input(TcpDBC* conn, int flags, int64_t room = TCP_BUF_SIZE);
// Skips keep-alive bytes and frames the next request from the input held.
InputStep take_input(TcpDBC* conn);
// After a request was served: what it left unread is dropped from the frame,
// and a large input block goes back when what remains fits the small one.
void shrink_input(TcpDBC* conn);
// Bytes the request being gathered holds (0 when none is).
inline int64_t partial_bytes(const TcpDBC* c) { return c->in_request ? c->in_len - c->in_pos : 0; }

// The session ring and its count; guarded by net_mutex, which is taken
// before any other mutex of this layer. A connection's close operation runs
// with net_mutex held and never takes it.
extern pthread_mutex_t net_mutex;
extern DLink dbc_list;
extern int32_t conn_num;
extern MemCtx* net_mem;       // this layer's context (locked)
uint64_t net_mem_bytes();     // what net_mem holds; statistics, read unlocked
extern uint64_t net_r_n, net_w_n;  // bytes read and written, statistics only

// Session manager start-up: net_mem, the ring, the pool of `users` records.
// Once; a second call does nothing. Raises 64 when memory runs out.
void init_session_mgr(int users = TCP_POOL_USERS);

// A ready connection for an accepted socket, not linked into the ring, or
// null when the pool is empty. Takes a transaction context (may raise 64).
TcpDBC* create_tcp_dbc(int sock, uint64_t client_ip);
// Full release of a connection that may have logged in: its transaction is
// aborted and its locks freed. A failure part way still closes the socket,
// frees the transaction context and returns the record to the pool. A record
// already released is left alone. REQUIRES: unlinked from the ring.
void delete_tcp_dbc(TcpDBC* conn);
// delete_tcp_dbc never waits for other threads bound to the connection's
// transaction (a kill, parallel tasks still ending): the socket is closed at
// once and the rest of the release is held until they let go, retried by
// release_held_dbcs (the listener's sweep, once a second). A record on hold
// is not in the ring and not in the pool; its close does nothing.
void release_held_dbcs();
// Records on hold, for tests.
int held_dbc_count();
// Light release of a connection that never finished a login.
void free_tcp_dbc(TcpDBC* conn);
// Links a connection into, or removes it from, the ring.
// REQUIRES: net_mutex held.
void link_dbc(Session* conn);
void unlink_dbc(Session* conn);

// The socket operations of every TcpDBC (the DBC operation slots).
int tcp_read(DBC* conn, char* buffer, int length);   // raises 572 (level 8) on failure
int tcp_send(DBC* conn, const void* bytes, int length);  // raises 574 (level 8) on failure
int tcp_flush(DBC* conn);                            // raises 574 on a dead connection
int tcp_test_in(DBC* conn);
// A client's request to stop a long reply: true, and the mark consumed, when
// the next byte waiting on a socket connection is "."; any other input (the
// next request) is left where it is. Never blocks.
bool take_stop_mark(DBC* conn);
// Default state and close operations until a listener installs its own:
// the state is stored with the time; close unlinks the connection and
// releases it. REQUIRES (close): net_mutex held.
void tcp_set_state(DBC* conn, int state);
void tcp_close(DBC* conn);

// A wait on a connection's socket failed: an idle connection is unlinked and
// released; one whose request is queued or running (CONN_BUSY) is only shut
// down (SHUT_RDWR), so that its socket number is not reused under the worker,
// which meets the failure and closes it. REQUIRES: net_mutex held.
void drop_on_wait_error(TcpDBC* conn);

// Encryption hook: both keystream states from the 32-byte session key (the
// length is not used); then every byte sent or received passes through them.
void init_turing_key(Session* conn, const uint8_t* key, int length);
void encrypt_buff(Session* conn, uint8_t* bytes, int length);
void decrypt_buff(Session* conn, uint8_t* bytes, int length);

// Ends the login check: the password given at login is wiped from the record.
void end_login_check(Session* conn);

// The record of pool slot 1..N, or null for another number.
TcpDBC* tcp_dbc_of_slot(uint32_t slot);
// The record whose `link` is l (in the ring or the free list).
TcpDBC* tcp_of_link(DLink* l);

// The Session of a connection record of this layer, or null for other DBCs
// (memory connections of tests).
Session* as_session(DBC* conn);
