// A draw limit on one thread's own memory context: while a worker serves a
// session's request, everything the request builds in the worker's context
// tree (collections, strings, rows, work areas drawn from it) counts against
// the session limit, and a draw past it fails the statement with error 1251
// at level 3 instead of taking the machine's memory.
#pragma once

#include <cstdint>

struct BinMem;

// Limits the calling thread's draws through ctx (a context without parent
// that only this thread uses) to `bytes` in all; 0 lifts the limit. Blocks
// already drawn stay: the next draw past the limit is refused, and after
// that refusal an eighth of the limit more is let through (for the
// unwinding and the handlers of the error) before the next one.
void set_mem_limit(const BinMem* ctx, uint64_t bytes);

// The limit of a session's statement: max_session_mem MB, or an eighth of
// the machine's memory (at least 256 MB) while the setting is 0.
uint64_t session_mem_limit();

// The limit on ctx for a scope (a request, a job's action), lifted however
// the scope ends; lift() lifts it earlier.
class MemLimitScope {
 public:
  MemLimitScope(const BinMem* ctx, uint64_t bytes) : ctx_(ctx) { set_mem_limit(ctx, bytes); }
  ~MemLimitScope() { lift(); }
  MemLimitScope(const MemLimitScope&) = delete;
  MemLimitScope& operator=(const MemLimitScope&) = delete;
  void lift() { set_mem_limit(ctx_, 0); }

 private:
  const BinMem* ctx_;
};
