// Session variables: named values a session keeps for its lifetime, in a
// list from Session::session_vars, allocated from the session's own memory
// context. Names compare without regard to ASCII case. Only the thread
// serving the session's request touches them; no lock is taken.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct Session;

struct SessionVar {
  SessionVar* next;
  char* name;   // followed by two zero bytes
  char kind;    // set by the setter: 'S' text, 'I' integer, 'F' float, 'R' double; 0 when new or reset
  uint32_t value_bytes;  // room charged for the value's buffer
  QVVar value;  // buffer and objects in the session's context
};

// What one session's variables may hold in all (records, names, values).
constexpr int64_t SESSION_VARS_BYTES_MAX = int64_t{64} << 20;

// The variable whose name is the key: the first `length` bytes of `name`,
// or up to its zero byte when that comes first. The kind is not consulted.
SessionVar* get_session_var(Session* conn, const char* name, int length, char kind);
// The matching variable with its value released and kind 0, or a new one at
// the head of the list, with room charged for value_bytes more. Raises 64
// when memory runs out, 569 when the session's variables would pass
// SESSION_VARS_BYTES_MAX (nothing changed then).
SessionVar* create_session_var(Session* conn, const char* name, int length, uint32_t value_bytes = 0);
// Empties the list, releasing names and values.
void del_all_session_var(Session* conn);
// Lets the session functions of types/ (sess_func.h) reach the variables
// and send "M" messages.
void install_session_var_hooks();
