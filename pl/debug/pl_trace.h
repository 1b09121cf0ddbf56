// The procedure debugger: a debugging session attaches to another session
// (TRACE SESSION n) and steps the procedural code that session runs. Both
// sessions point to one shared state, changed only under the debugger's
// mutex; the traced session's step mode (DBC::trace_mode) is the one byte
// the interpreter tests before each instruction. A moving command waits,
// 1 ms between looks, until the traced session stops again or ends, and
// answers with the stop: OBJTYPE, OBJID, L1, C1, L2, C2 (from 1), STATUS
// (0 same depth, 1 deeper, 4 shallower, 2 breakpoint, 3 run-to target,
// 6 the traced session ended). Lock order: the debugger's mutex is never
// waited for by a holder of net_mutex except for the short detach; the
// attach only tries net_mutex.
#pragma once

#include <cstdint>

struct CodeSrcPos;
struct DBC;
struct Node;
struct Procedure;

// The interpreter's hook before the instruction at `ip` of `routine`, run
// while conn->trace_mode is not 0; `depth` grows by one per call level. It
// may wait, without the mutex, while the debugging session holds the
// session at a stop; the wait ends at a release, a detach, an interrupt of
// the session or the loss of its client.
void tracer_ctl(DBC* conn, const Procedure* routine, int32_t depth, int32_t ip);

// The innermost statement record that holds `ip`; null when none does.
const CodeSrcPos* get_pos_by_ip(const Procedure* routine, int32_t ip);

// TRACE statements (session, moves, breakpoints, GET, STOP).
void dml_do_trace(Node* node);

// Installs TRACE in the dispatcher and the detach of released connections.
void register_tracer();
