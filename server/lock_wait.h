// The lock wait limit of the session a thread is serving, for the waits on
// another transaction's row lock.
#pragma once

#include <cstdint>

// Milliseconds, 0 or less for no limit; the request handler sets it from the
// session before each request and when the session changes it.
extern thread_local int32_t t_session_lock_timeout;

// How long a wait for another transaction's row lock may last: the session's
// lock time-out, -1 (no limit) when it has none.
inline int row_lock_wait_ms() { return t_session_lock_timeout > 0 ? t_session_lock_timeout : -1; }
