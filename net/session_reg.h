// Operations on the session ring: the periodic sweep of idle and dead
// connections. Every operation takes net_mutex itself.
#pragma once

#include <cstdint>

// Seconds a connection may stay without a finished login.
constexpr int64_t LOGIN_WAIT_S = 15;

// Closes connections idle in a request-free state for longer than
// max_idle_time (when positive) and connections that did not finish their
// login within LOGIN_WAIT_S, with a "CLR_DBC" trace line each.
void clear_dead_dbc();
