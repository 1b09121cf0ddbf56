// The lock wait limit of the session a thread is serving, and the limit a
// statement's own wait clause (FOR UPDATE NOWAIT | WAIT [n]) puts on its
// waits for other transactions' row locks.
#pragma once

#include <cstdint>

// Milliseconds, 0 or less for no limit; the request handler sets it from the
// session before each request and when the session changes it.
extern thread_local int32_t t_session_lock_timeout;

// A statement's wait clause as the parser gives it: no clause, NOWAIT (0),
// WAIT without a limit (-1), or WAIT n with n > 0 seconds for row locks.
// Table locks (LOCK TABLE, and the tables a statement opens) take the same
// n as milliseconds: it is open_table's time-out.
constexpr int32_t LOCK_WAIT_NO_CLAUSE = -2;

// How long one wait for another transaction's row lock may last, in
// milliseconds (-1 no limit, 0 no wait at all): the clause's, or without
// one the session's lock time-out.
inline int row_lock_wait_ms(int32_t clause = LOCK_WAIT_NO_CLAUSE) {
  if (clause == 0 || clause == -1) return clause;
  if (clause > 0) return clause >= INT32_MAX / 1000 ? INT32_MAX : clause * 1000;
  return t_session_lock_timeout > 0 ? t_session_lock_timeout : -1;
}
