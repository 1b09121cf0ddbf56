// Operations on the session ring: counting, finding, killing and closing
// sessions, updating the sessions of a user, and the periodic sweep of idle
// and dead connections. Every operation takes net_mutex itself, so none may
// be called with it held. Internal sessions are never in the ring; those
// that do a user's work (a job's run) sit on a list of their own beside it.
#pragma once

#include <cstdint>
#include <vector>

struct Session;

// Internal sessions doing a user's work (a job's run) are listed beside the
// ring's sessions in the session views and are killed like them (kill and
// DROP SESSION find them by number), under numbers above every pool slot.
// Linking gives the session its number and marks it busy; its worker
// unlinks it before it frees the session. A kill marks it (session_killed),
// kills its transaction and waits until it is unlinked.
constexpr int32_t INTERNAL_SESSION_BASE = 1 << 20;
void link_internal_dbc(Session* conn);
void unlink_internal_dbc(Session* conn);
bool session_killed(const Session* conn);
// The linked internal sessions, oldest first. REQUIRES: net_mutex held
// while the list is read.
const std::vector<Session*>& internal_dbcs_locked();
// At shutdown: every internal session is marked killed and the threads of
// its transaction interrupted (they stop at their next check); no wait.
void stop_internal_dbcs();

// Seconds a connection may stay without a finished login.
constexpr int64_t LOGIN_WAIT_S = 15;

// Linked sessions that are busy or inside a transaction.
int32_t get_act_sess_num();
// The first linked session with that number, or null. The record may be
// released once the mutex is dropped: use it only for what survives that.
Session* find_dbc(int32_t session_id);
// find_dbc for a caller that holds net_mutex already.
Session* find_dbc_locked(int32_t session_id);

// The administrator right that kills need: the calling thread works in the
// system database as the built-in administrator, or holds the
// database-administration right there.
bool session_admin_right();
// Closes a session, marking a busy one to close after its request and
// killing its transaction (kill_root_trans, with net_mutex let go) first.
// Returns once it is gone. Raises 168 (level 3) without the administrator
// right, 55 (level 3) for the caller's own session, one running an
// autonomous transaction, or one still busy after the limit below.
void kill_session(int32_t session_id);
// kill_session without the right check, for callers that checked their own
// (DROP SESSION's privilege).
void end_session(int32_t session_id);
// The waits of the closes and kills above for busy sessions to be handed
// back: after shut_ms the sockets of those still busy are shut down (a
// worker blocked on its client fails and closes them); after wait_ms the
// wait gives up (traced): kill_session then raises 55, close_dbc returns.
struct SessionEndLimits {
  int shut_ms;
  int wait_ms;
};
constexpr SessionEndLimits SESSION_END_LIMITS = {5000, 60000};
extern SessionEndLimits session_end_limits;  // tests shorten it

// Kills the transaction a session runs (kill_root_trans); the session stays.
// Unknown numbers and sessions without a transaction are ignored. Raises 168
// as kill_session, 45 (level 3) when an autonomous transaction is on top.
void kill_session_trans(int32_t session_id);
// kill_session_trans without the right check, for callers that checked their
// own (the kill routines, the remote side of a kill).
void end_session_trans(int32_t session_id);

// Kills on another node, filled by the cluster layer: each asks the node to
// run end_session / end_session_trans there and waits for the answer.
// Raises 1125 (level 3) when the node is not alive or stops answering, and
// the target's own errors as they come.
struct SessionKillNet {
  void (*rfc_kill_session)(uint16_t node, int32_t session_id);
  void (*rfc_kill_session_trans)(uint16_t node, int32_t session_id);
};
extern SessionKillNet g_session_kill_net;
// Closes a session once it is idle, without aborting anything.
void close_dbc(int32_t session_id);
// Closes every session, every session of a database (but the caller's
// own), or all but one; busy ones are marked and their transactions killed,
// and the call waits for them. Raises 46 (level 3) when some are still busy
// after the limit below.
void close_all_dbcs();
void close_all_dbcs_of_db(int32_t db_id);
void close_all_dbcs_but(Session* keep);
// Every session of a user of a database (but the caller's own): DROP USER.
void close_all_dbcs_of_user(int32_t db_id, int32_t user_id);
// After ALTER USER: the session user's name of every session of that user.
void alter_user_dbc(int32_t db_id, int64_t user_id, const char* name);
// Gives the sessions running as user_id of db_id the security label `label`.
void set_user_label_dbc(int32_t db_id, int32_t user_id, int64_t label);

// Closes connections idle in a request-free state for longer than
// max_idle_time (when positive) and connections that did not finish their
// login within LOGIN_WAIT_S, with a "CLR_DBC" trace line each.
void clear_dead_dbc();
// Interrupts (as a kill does, interrupt 101 on the threads of its
// transaction) every running request past its STATEMENT_TIMEOUT and, with
// look_at_peers, every one whose client has hung up, recording why in the
// session; the worker ends the request at its next interrupt check and
// answers error 11. Never waits: the listener calls it between passes.
void stop_runaway_requests(bool look_at_peers);

// Test seam: the administrator check of the kills (default:
// session_admin_right).
using KillRight = bool (*)();
void set_kill_right(KillRight check);
