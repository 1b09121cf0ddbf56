// The interpreter: runs a compiled unit's instructions (compile/pl_opcodes.h)
// on the thread's value stack and frame records. One dispatch loop, plr_run,
// in a plain and a traced instance; the longer instructions are helpers
// above it. Every operand is checked where it is read, so code that does
// not hold raises 3 (ERR_ILL) instead of reaching memory it does not own.
#include "pl/run/pl_exec.h"

#include <limits>
#include <optional>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "net/session.h"
#include "net/wire_msg.h"
#include "pl/compile/pl_opcodes.h"
#include "pl/compile/pl_package.h"
#include "pl/pl_stmt.h"
#include "pl/procedure.h"
#include "pl/debug/pl_trace.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/thd.h"
#include "stmt/qv_trigger.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "types/conv_table.h"
#include "types/decimal.h"
#include "types/lob.h"
#include "types/proc_error.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/udt_pack.h"
#include "types/value_obj.h"
#include "types/var_fit.h"
#include "types/pls_coll.h"
#include "query/stmt_param.h"
#include "exec/eval_value.h"
#include "net/dispatch.h"
#include "pl/run/pl_sql_run.h"
#include "query/qv_plan.h"
#include "server/dbc.h"
#include "storage/lock_mode.h"
#include "stmt/dml_into.h"
#include "stmt/qv_cursor.h"
#include "query/qv_plan_target.h"
#include "trans/glock.h"

QVVar* (*g_pl_package_var)(int32_t operand) = nullptr;
void (*g_pl_package_enter)(PLPackage* p) = nullptr;
Procedure* (*g_pl_member_now)(Procedure* stale, UnitLinks* caller) = nullptr;
Procedure* (*g_pl_routine_now)(Procedure* stale, UnitLinks* caller) = nullptr;

namespace {

// The session reads request texts in the running routine's dialect while
// the guard lives.
class RoutineDialect {
 public:
  explicit RoutineDialect(const Procedure* proc) : dbc_(curr_thd()->dbc) {
    if (!dbc_ || !proc) return;
    saved_ = dbc_->sql_dialect;
    dbc_->sql_dialect = proc->language == PL_LANG_TSQL ? 1 : 0;
  }
  ~RoutineDialect() {
    if (saved_ >= 0) dbc_->sql_dialect = saved_;
  }
  RoutineDialect(const RoutineDialect&) = delete;
  RoutineDialect& operator=(const RoutineDialect&) = delete;

 private:
  DBC* dbc_;
  int32_t saved_ = -1;
};

// One frame record: a routine's frame, or a block's (PUSH_FRAME) inside it.
// Records live in Thd::call_stack; level 0 is never written.
struct PlRunFrame {
  int32_t user_id;
  int32_t schema_id;
  Procedure* proc;
  int32_t* code;
  char* consts;
  int32_t resume;       // caller: where to go on; handling: the handler; else the error's ip
  int32_t base;         // value-stack index of slot 0
  int32_t top_at_push;  // stack top when the frame was pushed
  int32_t xp;           // exception table (TSQL: CATCH ip), 0 none
  int32_t in_handler;   // one of this frame's handlers runs
  int32_t block;        // kFrameBlock, kFrameRoutine or kFrameAutonomous
};
// A routine frame whose routine began an autonomous level (and has not
// popped it yet) rolls that level back when an error unwinds it.
enum : int32_t { kFrameRoutine = 0, kFrameBlock = 1, kFrameAutonomous = 2 };
static_assert(sizeof(PlRunFrame) == 56, "three records per 168-byte call level");

// Record 0 is no frame: it holds the thread's executor state, the frame
// level and frame base of the innermost activation.
inline int32_t& plr_exec_level(PlRunFrame* frames) { return frames[0].resume; }
inline int32_t& plr_exec_base(PlRunFrame* frames) { return frames[0].base; }


// Rolls back and pops the autonomous level the thread works in, keeping the
// error being handled: the caller's transaction goes on with its own work.
bool plr_drop_own_level(Thd*) {
  PlSavedError handled;
  bool dropped = drop_autonomous_trans();
  handled.put_back();
  return dropped;
}

constexpr int kPlVarMaxSlot = 4095;
constexpr int kPlLoopCheck = 100;
constexpr int kPlLoopNotice = 10000;
// Fields of a record an instruction may make: more than a frame could fill.
constexpr int kPlMaxFields = 65536;

// The error a handler took, kept for a bare RAISE inside that handler:
// what the handler runs first (a call, a query) records and clears errors
// of its own in the thread.
struct PlHandledError {
  int32_t level;        // of the frame whose handler runs
  int32_t top_at_push;  // with proc: that frame, not a later one at its level
  const Procedure* proc;
  int32_t err_level;
  int32_t err_no;
  int32_t err_code;
  char text[256];
};

// The running activation.
struct PlRunAct {
  Thd* thd;
  QVVar* stack;
  PlRunFrame* frames;
  int32_t ip;
  int32_t* code;
  char* consts;
  Procedure* proc;
  int32_t base;
  int32_t top;
  int32_t level;
  int32_t entry_level;
  int32_t entry_top;   // stack top at entry: where the arguments end
  int32_t depth;       // routine calls active in this activation
  int32_t outer_depth; // those of the activations around it (a function called from their SQL)
  int32_t err_level;
  int32_t err_code;
  int64_t loops;
  int32_t no_more_rows;
  int8_t in_func;      // the function flag this activation started with
  QVVar* result;
  char saved_msg[256];
  std::vector<PlHandledError> handled;  // innermost last
};

// The thread fields an activation changes, put back on every exit: a normal
// return, an error no frame handled and an exception from a call.
class PlRunExitGuard {
 public:
  PlRunExitGuard(PlRunAct* a, Thd* thd)
      : a_(a), thd_(thd), user_(thd->user_id), schema_(thd->schema_id), in_func_(thd->in_func),
        nest_(thd->call_level), srow_(thd->cur_srow), rec_(thd->cur_rec), level_(plr_exec_level(static_cast<PlRunFrame*>(thd->call_stack))),
        base_(plr_exec_base(static_cast<PlRunFrame*>(thd->call_stack))), trans_(thd->curr_trans) {}
  ~PlRunExitGuard() {
    // Autonomous levels begun here and left by an exception that no frame
    // unwound: rolled back, the transaction the activation began in current.
    if (trans_ && thd_->curr_trans != trans_) {
      bool above = false;
      for (TransCtl* t = thd_->curr_trans; t && !above; t = t->outer) above = t == trans_;
      while (above && thd_->curr_trans != trans_ && plr_drop_own_level(thd_)) {
      }
    }
    if (a_ && a_->stack) {
      // Whatever the activation still holds above the arguments' start.
      int32_t from = a_->entry_top - arg_num;
      if (from < 0) from = 0;
      for (int32_t i = from; i < a_->top; ++i) var_release(&a_->stack[i]);
      thd_->value_top = from < a_->top ? from : a_->top;
    }
    thd_->user_id = user_;
    thd_->schema_id = schema_;
    thd_->in_func = in_func_;
    thd_->call_level = nest_;
    thd_->cur_srow = srow_;
    thd_->cur_rec = rec_;
    auto* frames = static_cast<PlRunFrame*>(thd_->call_stack);
    plr_exec_level(frames) = level_;
    plr_exec_base(frames) = base_;
  }
  PlRunExitGuard(const PlRunExitGuard&) = delete;
  PlRunExitGuard& operator=(const PlRunExitGuard&) = delete;
  int32_t arg_num = 0;

 private:
  PlRunAct* a_;
  Thd* thd_;
  int32_t user_, schema_;
  int8_t in_func_;
  int32_t nest_;
  SRow* srow_;
  Record* rec_;
  int32_t level_, base_;
  TransCtl* trans_;
};

// The frame of the running routine: the innermost one that is no block's.
PlRunFrame* plr_routine_frame(PlRunAct& a) {
  int32_t l = a.level;
  while (l > a.entry_level + 1 && a.frames[l].block == kFrameBlock) --l;
  return &a.frames[l];
}

// Operands are checked where they are read: code that no compiler made (or
// that a fault damaged) fails with 3 and never reaches outside the
// routine's code, constants or frame.
[[noreturn]] void plr_bad_code() { qv_raise(ERR_ERROR, err::ILL); }

void plr_forget_error(Thd* thd) {
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
}

// Cells.

inline void plr_set_null(QVVar* v) {
  v->data.i8 = 0;
  v->len &= VAR_REF | VAR_OUTLINE | VAR_OBJECT;
}

template <class T>
inline T plr_get(const QVVar* v) {
  T x;
  memcpy(&x, v->data.bytes, sizeof x);
  return x;
}

template <class T>
inline void plr_put(QVVar* v, T x) {
  v->data.i8 = 0;
  memcpy(v->data.bytes, &x, sizeof x);
  v->len = (v->len & (VAR_REF | VAR_OBJECT)) | VAR_PRESENT | static_cast<uint32_t>(sizeof x);
}

inline void plr_set_bool(QVVar* v, int8_t b) {
  v->len = VAR_PRESENT | 1;
  v->cap = 0;
  v->data.i8 = 0;
  v->data.i1 = b;
  v->buf = nullptr;
}

inline void plr_view(QVVar* dst, const QVVar* src) {
  dst->len = src->len;
  dst->cap = src->cap & ~CAP_OWNED;
  dst->data = src->data;
  dst->buf = nullptr;
}

inline const char* plr_bytes(const QVVar* v) {
  return (v->len & VAR_OUTLINE) ? static_cast<const char*>(v->data.ptr) : reinterpret_cast<const char*>(v->data.bytes);
}

inline bool plr_owns(const QVVar* v) {
  if ((v->len & VAR_OBJECT) && (v->cap & CAP_OWNED)) return true;
  return (v->len & VAR_OUTLINE) && v->buf && v->data.ptr == v->buf;
}

MemCtx* plr_gmem() { return proc_gmem ? proc_gmem : g_mem; }

// Copies the plain bytes of src into dst's own storage (inline up to 8
// bytes, else dst's buffer from `ctx`, reused when large enough, else grown
// to twice the length); dst's length and present bit follow src.
void plr_copy_bytes(QVVar* dst, const QVVar* src, MemCtx* ctx) {
  if ((dst->cap & CAP_OWNED) && !dst->buf && dst->data.ptr) free_obj(static_cast<PlsObj*>(dst->data.ptr));
  dst->cap &= ~CAP_OWNED;
  if (!var_present(src)) {
    dst->len &= ~(VAR_PRESENT | VAR_LEN_MASK | VAR_OUTLINE | VAR_OBJECT);
    dst->data.i8 = 0;
    return;
  }
  uint32_t n = var_len(src);
  if (n <= VAR_INLINE_MAX) {
    decltype(QVVar::data) d;
    d.i8 = 0;
    memcpy(d.bytes, plr_bytes(src), n);
    dst->data = d;
    dst->len = (dst->len & (VAR_FLAG_MASK & ~(VAR_OUTLINE | VAR_OBJECT | VAR_REF))) | VAR_PRESENT | n;
    return;
  }
  if (dst->buf && src->data.ptr == dst->buf) {  // the variable's own value again
    dst->len = (dst->len & ~(VAR_LEN_MASK | VAR_OBJECT | VAR_REF)) | VAR_PRESENT | VAR_OUTLINE | n;
    dst->data.ptr = dst->buf;
    return;
  }
  if (!dst->buf) {
    dst->buf = static_cast<char*>(mc_alloc(ctx, n));
    dst->cap = (dst->cap & VAR_FLAG_MASK) | n;
  } else if (var_cap(dst) < n) {
    uint32_t grown = n > VAR_MAX_LEN / 2 ? VAR_MAX_LEN : 2 * n;
    dst->buf = static_cast<char*>(mc_realloc(mc_owner(dst->buf), dst->buf, grown));
    dst->cap = (dst->cap & VAR_FLAG_MASK) | grown;
  }
  memmove(dst->buf, src->data.ptr, n);
  dst->data.ptr = dst->buf;
  dst->len = (dst->len & (VAR_FLAG_MASK & ~(VAR_OBJECT | VAR_REF))) | VAR_PRESENT | VAR_OUTLINE | n;
}

// Assignment of src to a variable: a value src owns is handed over to a
// local target, others are copied into the target's storage; objects are
// cloned. A global target (package variable, or a slot with the global
// mark) keeps everything in proc_gmem.
void plr_assign(QVVar* dst, QVVar* src, bool global) {
  if (dst == src) return;
  if (!global && plr_owns(src)) {
    if (dst->buf && dst->buf != src->buf)
      mc_free(dst->buf);
    else if (!dst->buf && (dst->cap & CAP_OWNED) && dst->data.ptr && dst->data.ptr != src->data.ptr)
      free_obj(static_cast<PlsObj*>(dst->data.ptr));
    uint32_t keep = dst->cap & CAP_GLOBAL;
    *dst = *src;
    dst->cap |= keep;
    src->buf = nullptr;
    src->cap &= VAR_FLAG_MASK & ~CAP_OWNED;
    return;
  }
  if ((src->len & VAR_OBJECT) && var_present(src)) {
    MemCtx* ctx = global ? plr_gmem() : curr_mem();
    PlsObj* copy = clone_obj(ctx, static_cast<PlsObj*>(src->data.ptr));
    uint32_t keep = dst->cap & CAP_GLOBAL;
    var_release(dst);
    dst->len = src->len & (VAR_LEN_MASK | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT);
    dst->cap = CAP_OWNED | keep;
    dst->data.ptr = copy;
    return;
  }
  plr_copy_bytes(dst, src, global ? plr_gmem() : curr_mem());
}

// Stores n bytes followed by two zero bytes (the character store): inline
// when n + 2 fits the payload, else the cell's own buffer from ctx.
void plr_set_str(QVVar* dst, const char* bytes, uint32_t n, MemCtx* ctx) {
  if ((dst->cap & CAP_OWNED) && !dst->buf && dst->data.ptr) free_obj(static_cast<PlsObj*>(dst->data.ptr));
  dst->cap &= ~CAP_OWNED;
  uint32_t m = n + 2;
  if (m <= VAR_INLINE_MAX) {
    decltype(QVVar::data) d;
    d.i8 = 0;
    memcpy(d.bytes, bytes, n);
    dst->data = d;
    dst->len = (dst->len & (VAR_FLAG_MASK & ~(VAR_OUTLINE | VAR_OBJECT | VAR_REF))) | VAR_PRESENT | n;
    return;
  }
  if (dst->buf && bytes >= dst->buf && bytes < dst->buf + var_cap(dst)) {
    // The value is (part of) the cell's own buffer: move it to the front.
    memmove(dst->buf, bytes, n);
  } else {
    if (!dst->buf) {
      dst->buf = static_cast<char*>(mc_alloc(ctx, m));
      dst->cap = (dst->cap & VAR_FLAG_MASK) | m;
    } else if (var_cap(dst) < m) {
      uint32_t grown = m > VAR_MAX_LEN / 2 ? VAR_MAX_LEN : 2 * m;
      dst->buf = static_cast<char*>(mc_realloc(mc_owner(dst->buf), dst->buf, grown));
      dst->cap = (dst->cap & VAR_FLAG_MASK) | grown;
    }
    memcpy(dst->buf, bytes, n);
  }
  dst->buf[n] = dst->buf[n + 1] = 0;
  dst->data.ptr = dst->buf;
  dst->len = (dst->len & (VAR_FLAG_MASK & ~(VAR_OBJECT | VAR_REF))) | VAR_PRESENT | VAR_OUTLINE | n;
}

// The activation.

inline void plr_sync(PlRunAct& a) {
  plr_exec_level(a.frames) = a.level;
  plr_exec_base(a.frames) = a.base;
  a.thd->value_top = a.top;
}

void plr_restore_from(PlRunAct& a, const PlRunFrame* f) {
  a.proc = f->proc;
  a.code = f->code;
  a.consts = f->consts;
  a.base = f->base;
  a.thd->user_id = f->user_id;
  a.thd->schema_id = f->schema_id;
}

void plr_release_range(PlRunAct& a, int32_t from) {
  if (from < 0) from = 0;
  for (int32_t i = from; i < a.top; ++i) var_release(&a.stack[i]);
  if (from < a.top) a.top = from;
}

// Position of the statement holding ip `e`, recorded with the error.
void plr_record_position(PlRunAct& a, int32_t e) {
  Procedure* p = a.proc;
  if (!p || !p->pos || p->pos_num <= 0) return;
  int lo = 0, hi = p->pos_num - 1, found = -1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (p->pos[mid].first_ip <= e) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // Records may nest: the innermost one whose range holds e.
  for (int i = found; i >= 0; --i) {
    if (p->pos[i].first_ip <= e && e <= p->pos[i].last_ip) {
      a.thd->parse_pos[2] = p->pos[i].start_pos;
      a.thd->parse_pos[3] = p->pos[i].end_pos;
      return;
    }
  }
}

// The handler of `f`'s exception table for the external code, 0 when none.
int32_t plr_find_handler(const PlRunFrame* f, int32_t code) {
  if (!f->xp || !f->code) return 0;
  int32_t size = f->proc ? f->proc->code_len : 0;
  if (f->xp < 0 || f->xp >= size) plr_bad_code();
  const int32_t* tab = f->code + f->xp;
  int32_t n = tab[0];
  if (n < 0 || n > (size - f->xp - 1) / static_cast<int32_t>(sizeof(PlExTabEntry) / 4)) plr_bad_code();
  for (int32_t i = 0; i < n; ++i) {
    PlExTabEntry e = pl_extab_entry(tab, i);
    if (e.error == code || e.error == PL_EXTAB_OTHERS) return e.handler;
  }
  return 0;
}

[[noreturn]] void plr_leave_with_error(PlRunAct&) {
  // The exit guard releases the cells and restores the thread.
  qv_raise0();
}

void plr_handle_or_leave(PlRunAct& a);

// Drops what handlers of frames at or above `level` had taken.
void plr_forget_handled(PlRunAct& a, int32_t level) {
  while (!a.handled.empty() && a.handled.back().level >= level) a.handled.pop_back();
}

// A handler of the current frame starts: the error it takes is the thread's.
void plr_keep_handled(PlRunAct& a) {
  plr_forget_handled(a, a.level);
  const PlRunFrame* f = &a.frames[a.level];
  PlHandledError h{a.level, f->top_at_push, f->proc, a.thd->err_level, a.thd->err_no, a.thd->err_code, {}};
  snprintf(h.text, sizeof h.text, "%s", a.thd->err_text);
  a.handled.push_back(h);
}

// The error the handler running in the current routine took; null outside
// its handlers.
const PlHandledError* plr_handled_now(PlRunAct& a) {
  plr_forget_handled(a, a.level + 1);
  if (a.handled.empty()) return nullptr;
  const PlHandledError& h = a.handled.back();
  const PlRunFrame* f = &a.frames[h.level];
  int32_t routine_level = static_cast<int32_t>(plr_routine_frame(a) - a.frames);
  if (h.level < routine_level || f->proc != h.proc || f->top_at_push != h.top_at_push) return nullptr;
  return &h;
}

// The error path, entered with the error in the activation (err_level 0:
// take it from the thread) and `e` the ip after the failing instruction.
// Continues the loop at a handler (a.ip set) or leaves the activation.
void plr_error_path(PlRunAct& a, int32_t e) {
  Thd* thd = a.thd;
  if (a.proc && a.proc->language == PL_LANG_TSQL) {
    PlRunFrame* f = &a.frames[a.level];
    f->resume = e;
    if (a.err_level == 0) {
      a.err_level = thd->err_level;
      a.err_code = thd->err_code;
      snprintf(a.saved_msg, sizeof a.saved_msg, "%s", thd->err_text);
    }
    if (a.err_level <= ERR_USEREX) {
      a.ip = e;
      return;
    }
    plr_record_position(a, e);
    plr_handle_or_leave(a);
    return;
  }
  if (a.err_level == 0) {
    a.err_level = thd->err_level;
    a.err_code = thd->err_code;
    snprintf(a.saved_msg, sizeof a.saved_msg, "%s", thd->err_text);
  } else if (a.err_level == ERR_USEREX) {
    if (!a.saved_msg[0]) snprintf(a.saved_msg, sizeof a.saved_msg, "%s", thd->err_text);
    set_error(ERR_USEREX, a.err_code, a.saved_msg);
  }
  a.frames[a.level].resume = e;
  plr_record_position(a, e);
  if (a.err_level <= ERR_NOTICE) {
    // A notice goes to the current frame's handler, unless that frame is
    // handling already (its handler would meet its own notice again);
    // otherwise it is dropped and execution goes on.
    PlRunFrame* f = &a.frames[a.level];
    int32_t h = a.level > a.entry_level && !f->in_handler ? plr_find_handler(f, a.err_code) : 0;
    if (h) {
      f->resume = h;
      a.ip = h;
      plr_keep_handled(a);
      return;
    }
    plr_forget_error(thd);
    thd->parse_errors = nullptr;
    a.err_level = 0;
    a.ip = e;
    return;
  }
  plr_handle_or_leave(a);
}

// The handler search of the error path, frames innermost first: a frame of
// a TSQL routine whose TRY is running takes any error at its CATCH
// statements (its XP), one of a PL/SQL routine by its exception table; a
// frame without one is unwound, so that an error in a nested block or a
// called routine reaches the TRY or handler around it. Leaves the
// activation when no frame takes it.
void plr_handle_or_leave(PlRunAct& a) {
  while (a.level > a.entry_level) {
    PlRunFrame* f = &a.frames[a.level];
    if (!f->in_handler && a.outer_depth + a.depth < g_max_call_level) {
      bool tsql = f->proc && f->proc->language == PL_LANG_TSQL;
      int32_t h = tsql ? f->xp : plr_find_handler(f, a.err_code);
      if (h) {
        f->resume = h;
        f->in_handler = 1;
        a.ip = h;
        // The failed statement's temporaries are gone: the handler starts
        // with the frame's variables only (a full stack could not run it).
        plr_release_range(a, f->top_at_push);
        // The handler runs in its routine.
        a.proc = f->proc;
        a.code = f->code;
        a.consts = f->consts;
        a.base = f->base;
        plr_sync(a);
        plr_keep_handled(a);
        return;
      }
    }
    // Unwind: a block frame gives back what the block pushed, a routine
    // frame its whole frame.
    f->in_handler = 0;
    plr_release_range(a, f->block == kFrameBlock ? f->top_at_push : f->base);
    if (f->block == kFrameAutonomous) plr_drop_own_level(a.thd);
    if (f->block != kFrameBlock) --a.depth;
    --a.level;
    plr_exec_level(a.frames) = a.level;
    if (a.level > a.entry_level) plr_restore_from(a, &a.frames[a.level]);
  }
  plr_leave_with_error(a);
}

// Records error `number` (level 3, row arguments after it) for the error path.
#define PL_FAIL(next, ...)             \
  do {                                 \
    set_error(ERR_ERROR, __VA_ARGS__); \
    a.err_level = 0;                   \
    plr_error_path(a, (next));         \
    goto dispatch;                     \
  } while (0)

// An instruction whose call raised (the error recorded in the thread):
// the function flag is the activation's again, and the error goes to the
// handlers with the statement going on at `next`.
#define PL_RAISED(next)         \
  do {                          \
    thd->in_func = a.in_func;   \
    a.err_level = 0;            \
    plr_error_path(a, (next));  \
    goto dispatch;              \
  } while (0)

QVVar* plr_package_var(PlRunAct& a, int32_t n) {
  plr_sync(a);
  QVVar* v = g_pl_package_var ? g_pl_package_var(n) : nullptr;
  if (!v) qv_raise(ERR_ERROR, err::PKG_OPEN_FAILED, n >> 12);
  return v;
}

// Slot n of the running routine's frame.
inline QVVar* plr_slot(PlRunAct& a, int32_t n) {
  if (n < 0 || n >= a.top - a.base) plr_bad_code();
  return &a.stack[a.base + n];
}

// n cells below the stack top, all of them in the running routine's frame.
inline void plr_need_cells(const PlRunAct& a, int64_t n) {
  if (n < 0 || n > a.top - a.base) plr_bad_code();
}

// The constant entry at byte offset `off`: its length word and its bytes.
inline const char* plr_const_entry(const PlRunAct& a, int32_t off, int32_t* len) {
  int32_t size = a.proc ? a.proc->const_len : 0;
  if (off < 0 || off > size - 4) plr_bad_code();
  PlConstHead head;
  memcpy(&head, a.consts + off, sizeof head);
  *len = head.len;
  if (*len < 0 || *len > size - off - PL_CONST_BYTES_AT) plr_bad_code();
  return a.consts + off + PL_CONST_BYTES_AT;
}

// The statement record at byte offset `off` (make_const_sql): its head lies
// in the constants and starts with the record's tag.
inline void plr_check_sql_record(const PlRunAct& a, int32_t off) {
  int32_t size = a.proc ? a.proc->const_len : 0;
  int32_t tag = 0;
  if (off < 0 || off > size - PL_SQL_TEXT_AT) plr_bad_code();
  memcpy(&tag, a.consts + off, 4);
  if (tag != PL_CONST_SQL_TAG) plr_bad_code();
}

inline QVVar* plr_var(PlRunAct& a, int32_t n, bool* global) {
  QVVar* v;
  if (n <= kPlVarMaxSlot) {
    v = plr_slot(a, n);
    if (v->len & VAR_REF) v = static_cast<QVVar*>(v->data.ptr);
    *global = (v->cap & CAP_GLOBAL) != 0;
  } else {
    v = plr_package_var(a, n);
    if (v->len & VAR_REF) v = static_cast<QVVar*>(v->data.ptr);
    *global = true;
  }
  return v;
}

inline QVVar* plr_var(PlRunAct& a, int32_t n) {
  bool g;
  return plr_var(a, n, &g);
}

const CharSet* plr_cset(Thd* thd) { return thd->cset ? thd->cset : qv_charset_utf8_general_ci; }

int plr_collate(Thd* thd, const char* a, uint32_t al, const char* b, uint32_t bl) {
  const CharSet* cs = plr_cset(thd);
  if (cs->coll && cs->coll->strnncoll) return cs->coll->strnncoll(cs, a, al, b, bl, false);
  int r = memcmp(a, b, al < bl ? al : bl);
  return r ? r : (al < bl ? -1 : al > bl ? 1 : 0);
}

uint32_t plr_trim_zeros(const char* s, uint32_t n) {
  while (n && s[n - 1] == 0) --n;
  return n;
}

void plr_load_gvar(Thd* thd, int32_t id, QVVar* cell) {
  DBC* c = thd->dbc;
  auto* s = c && c->kind != DBC_LINK ? static_cast<Session*>(c) : nullptr;
  memset(cell, 0, sizeof *cell);
  switch (id) {
    case 1:
      plr_put<int32_t>(cell, thd->err_no);
      break;
    case 2:
      plr_put<int32_t>(cell, s ? s->rowcount_var : 0);
      break;
    case 3:
      plr_put<int32_t>(cell, !c || !c->cursor_used ? -1 : c->row_found ? 0 : -2);
      break;
    case 4:
      plr_put<int64_t>(cell, s ? s->last_identity : 0);
      break;
    case 5:
      plr_put<int64_t>(cell, thd->curr_trans && thd->curr_trans->active ? 1 : 0);
      break;
    default:
      break;
  }
}

void plr_set_gvar(Thd* thd, int32_t id, const QVVar* cell) {
  DBC* c = thd->dbc;
  if (id == 2 && c && c->kind != DBC_LINK) static_cast<Session*>(c)->rowcount_var = var_present(cell) ? plr_get<int32_t>(cell) : 0;
}

// Every 100 iterations: the administrator's abort, the client gone, the
// loop limit; every 10000 a progress line to the client.
void plr_loop_checks(PlRunAct& a, int32_t here) {
  Thd* thd = a.thd;
  if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == 101) {
    thd->intr_code = 0;
    qv_raise(ERR_ABORT, err::ABORT);
  }
  DBC* c = thd->dbc;
  bool gone = c && c->kind == DBC_SOCKET && !alive_of(static_cast<Session*>(c));
  if (gone || (g_max_loop_num > 0 && a.loops > g_max_loop_num)) {
    plr_record_position(a, here);
    qv_raise(ERR_ERROR, err::LOOP_LIMIT, static_cast<long>(g_max_loop_num));
  }
  if (a.loops % kPlLoopNotice == 0 && c) {
    char text[64];
    int n = snprintf(text, sizeof text, "LOOP_NUM(%lld)", static_cast<long long>(a.loops));
    send_line(c, text, n, qv_charset_utf8_general_ci);
    c->flush(c);
  }
}

bool plr_is_zero_dec(const QVVar* v) {
  uint32_t n = var_len(v);
  if (n <= 1) return true;
  const auto* p = reinterpret_cast<const uint8_t*>(plr_bytes(v));
  for (uint32_t i = 1; i < n; ++i)
    if (p[i]) return false;
  return true;
}

enum PlRunRel { PLR_G, PLR_L, PLR_E, PLR_NE, PLR_GE, PLR_LE };

template <class T>
inline bool plr_rel(PlRunRel r, T x, T y) {
  switch (r) {
    case PLR_G: return x > y;
    case PLR_L: return x < y;
    case PLR_E: return x == y;
    case PLR_NE: return !(x == y);
    case PLR_GE: return x >= y;
    case PLR_LE: return x <= y;
  }
  return false;
}

inline bool plr_rel_sign(PlRunRel r, int c) { return plr_rel<int>(r, c, 0); }

// The relation and kind of a compare-and-jump opcode (145..198).
struct PlRunJmpKind {
  PlRunRel rel;
  char kind;  // '1' I1, '2' I2, 'I', 'L', 'F', 'D', 'N', 'S', 'B', 'O' LOB, 'G' GUID
};

PlRunJmpKind plr_jmp_kind(int32_t op) {
  static const char k8[] = "12ILFDNS";
  if (op >= OPC_CMPJGI1 && op <= OPC_CMPJGS) return {PLR_G, k8[op - OPC_CMPJGI1]};
  if (op >= OPC_CMPJLI1 && op <= OPC_CMPJLS) return {PLR_L, k8[op - OPC_CMPJLI1]};
  if (op == OPC_CMPJEB) return {PLR_E, 'B'};
  if (op >= OPC_CMPJEI1 && op <= OPC_CMPJES) return {PLR_E, k8[op - OPC_CMPJEI1]};
  if (op == OPC_CMPJELOB) return {PLR_E, 'O'};
  if (op == OPC_CMPJEGUID) return {PLR_E, 'G'};
  if (op == OPC_CMPJNEB) return {PLR_NE, 'B'};
  if (op >= OPC_CMPJNEI1 && op <= OPC_CMPJNES) return {PLR_NE, k8[op - OPC_CMPJNEI1]};
  if (op == OPC_CMPJNELOB) return {PLR_NE, 'O'};
  if (op == OPC_CMPJNEGUID) return {PLR_NE, 'G'};
  if (op >= OPC_CMPJGEI1 && op <= OPC_CMPJGES) return {PLR_GE, k8[op - OPC_CMPJGEI1]};
  return {PLR_LE, k8[op - OPC_CMPJLEI1]};
}

bool plr_cmpj_slow(Thd* thd, PlRunJmpKind k, QVVar* l, QVVar* r) {
  bool res = false;
  if (var_present(l) && var_present(r)) {
    const char* lb = plr_bytes(l);
    const char* rb = plr_bytes(r);
    uint32_t ll = var_len(l), rl = var_len(r);
    switch (k.kind) {
      case '1': res = plr_rel(k.rel, plr_get<int8_t>(l), plr_get<int8_t>(r)); break;
      case '2': res = plr_rel(k.rel, plr_get<int16_t>(l), plr_get<int16_t>(r)); break;
      case 'I': res = plr_rel(k.rel, plr_get<int32_t>(l), plr_get<int32_t>(r)); break;
      case 'L': res = plr_rel(k.rel, plr_get<int64_t>(l), plr_get<int64_t>(r)); break;
      case 'F': res = plr_rel(k.rel, plr_get<float>(l), plr_get<float>(r)); break;
      case 'D': res = plr_rel(k.rel, plr_get<double>(l), plr_get<double>(r)); break;
      case 'B': res = plr_rel(k.rel, plr_get<int8_t>(l), plr_get<int8_t>(r)); break;
      case 'N': res = plr_rel_sign(k.rel, numeric_cmp(lb, static_cast<int>(ll), rb, static_cast<int>(rl))); break;
      case 'S':
        res = plr_rel_sign(k.rel, plr_collate(thd, lb, plr_trim_zeros(lb, ll), rb, plr_trim_zeros(rb, rl)));
        break;
      case 'G': res = plr_rel_sign(k.rel, ll == rl && ll >= 16 ? memcmp(lb, rb, 16) : 1); break;
      case 'O': {
        TType* t = sys_type_by_id(TYPE_CLOB);
        int c = t && t->compare ? t->compare(lb, static_cast<int>(ll), rb, static_cast<int>(rl)) : 1;
        res = plr_rel_sign(k.rel, c);
        break;
      }
      default: break;
    }
  }
  if (k.kind == 'N' || k.kind == 'S' || k.kind == 'O' || k.kind == 'G') {
    var_release(l);
    var_release(r);
  }
  return res;
}

// Comparison into a Boolean cell (family by letter as above, no B/LOB/GUID).
void plr_cmp_cell(Thd* thd, PlRunRel rel, char kind, QVVar* a, QVVar* b) {
  if (!var_present(a) || !var_present(b)) {
    if (kind == 'N' || kind == 'S') {
      var_release(a);
      var_release(b);
    }
    plr_set_bool(a, static_cast<int8_t>(-1));
    return;
  }
  bool res = false;
  switch (kind) {
    case 'I': res = plr_rel(rel, plr_get<int32_t>(a), plr_get<int32_t>(b)); break;
    case 'L': res = plr_rel(rel, plr_get<int64_t>(a), plr_get<int64_t>(b)); break;
    case 'F': res = plr_rel(rel, plr_get<float>(a), plr_get<float>(b)); break;
    case 'D': res = plr_rel(rel, plr_get<double>(a), plr_get<double>(b)); break;
    case 'N':
      res = plr_rel_sign(rel, numeric_cmp(plr_bytes(a), static_cast<int>(var_len(a)), plr_bytes(b),
                                         static_cast<int>(var_len(b))));
      break;
    case 'S': res = plr_rel_sign(rel, plr_collate(thd, plr_bytes(a), var_len(a), plr_bytes(b), var_len(b))); break;
    default: break;
  }
  if (kind == 'N' || kind == 'S') {
    var_release(a);
    var_release(b);
  }
  plr_set_bool(a, res ? 1 : 0);
}

// MIN/MAX of the NUM and STR families: b replaces a only when it is
// strictly lower (MIN) or higher (MAX).
void plr_minmax_var(Thd* thd, bool is_max, bool num, QVVar* a, QVVar* b) {
  if (!var_present(a) || !var_present(b)) {
    var_release(a);
    var_release(b);
    return;
  }
  int c = num ? numeric_cmp(plr_bytes(b), static_cast<int>(var_len(b)), plr_bytes(a), static_cast<int>(var_len(a)))
              : plr_collate(thd, plr_bytes(b), var_len(b), plr_bytes(a), var_len(a));
  if (is_max ? c > 0 : c < 0) {
    var_release(a);
    var_move(a, b);
  } else {
    var_release(b);
  }
}

// NUMERIC arithmetic into a: 0, or the error number to raise.
int plr_num_op(int32_t op, QVVar* a, QVVar* b) {
  if (!var_present(a) || !var_present(b)) {
    var_release(a);
    var_release(b);
    return 0;
  }
  if (op == OPC_DIV_N && plr_is_zero_dec(b)) return err::DIV_ZERO;
  uint8_t r[DEC_MAX_LEN + 8];
  const auto* x = reinterpret_cast<const uint8_t*>(plr_bytes(a));
  const auto* y = reinterpret_cast<const uint8_t*>(plr_bytes(b));
  int xl = static_cast<int>(var_len(a)), yl = static_cast<int>(var_len(b));
  int rc = op == OPC_ADD_N   ? numeric_add(x, xl, y, yl, r)
           : op == OPC_SUB_N ? numeric_sub(x, xl, y, yl, r)
           : op == OPC_MUL_N ? numeric_mul(x, xl, y, yl, r)
                             : numeric_div(x, xl, y, yl, r);
  if (rc == NUM_DIV_ZERO) return err::DIV_ZERO;
  if (rc != NUM_OK) return err::DATA_LEN;
  QVVar t{};
  var_write(&t, r, static_cast<uint32_t>(numeric_trim_len(r)));
  var_release(a);
  var_release(b);
  var_move(a, &t);
  return 0;
}

void plr_concat(QVVar* a, QVVar* b) {
  if (!var_present(a)) {
    var_release(a);
    var_move(a, b);
    return;
  }
  if (!var_present(b)) {
    var_release(b);
    return;
  }
  uint32_t la = var_len(a), lb = var_len(b), m = la + lb + 2;
  if (m - 2 > VAR_MAX_LEN - 2) qv_raise(ERR_ERROR, err::DATA_LEN);
  QVVar t{};
  char* dst;
  if (m <= VAR_INLINE_MAX) {
    dst = reinterpret_cast<char*>(t.data.bytes);
  } else {
    t.buf = static_cast<char*>(mc_alloc(curr_mem(), m));
    t.cap = m;
    t.data.ptr = t.buf;
    t.len = VAR_OUTLINE;
    dst = t.buf;
  }
  memcpy(dst, plr_bytes(a), la);
  memcpy(dst + la, plr_bytes(b), lb);
  dst[la + lb] = dst[la + lb + 1] = 0;
  t.len |= VAR_PRESENT | (la + lb);
  var_release(a);
  var_release(b);
  *a = t;
}

// x IN (v1 .. vn), three-valued: true on a match, unknown when x or a
// list value is NULL and none matched, false otherwise.
int8_t plr_test_in(QVVar* x, QVVar* list, int32_t n, int32_t type_id) {
  TType* t = sys_type_by_id(type_id);
  CmpFn cmp = t ? t->compare : nullptr;
  if (!var_present(x)) return -1;
  bool unknown = false;
  for (int32_t i = 0; i < n; ++i) {
    QVVar* v = &list[i];
    if (!var_present(v)) {
      unknown = true;
      continue;
    }
    int c;
    if (cmp) {
      c = cmp(plr_bytes(x), static_cast<int>(var_len(x)), plr_bytes(v), static_cast<int>(var_len(v)));
    } else {
      c = var_len(x) == var_len(v) ? memcmp(plr_bytes(x), plr_bytes(v), var_len(x)) : 1;
    }
    if (c == 0) return 1;
  }
  return unknown ? -1 : 0;
}

// The value RET hands back, copied out of the frame before it is released.
void plr_take_ret(QVVar* top, QVVar* t) {
  memset(t, 0, sizeof *t);
  if ((top->len & VAR_OBJECT) && var_present(top)) {
    t->data.ptr = clone_obj(curr_mem(), static_cast<PlsObj*>(top->data.ptr));
    t->len = top->len & (VAR_LEN_MASK | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT);
    t->cap = CAP_OWNED;
    return;
  }
  if (var_len(top) == 0 || plr_owns(top)) {
    var_move(t, top);
    return;
  }
  if (!var_present(top)) return;
  plr_copy_bytes(t, top, curr_mem());
}


// Embedded SQL and calls.

// External code of error 10, which an executor may record for a query that
// delivered more rows than its statement takes.
constexpr int32_t kMoreDataCode = 19010;
// Object kinds and the right of sys_check_auth for a call.
constexpr signed char kObjRoutine = 7;
constexpr int kRightExecute = 4;

// A text cell in the thread's character set as a zero-terminated UTF-8
// copy in the current context.
char* plr_utf8_text(Thd* thd, const QVVar* t) {
  if (t->len & VAR_REF) t = static_cast<const QVVar*>(t->data.ptr);
  const char* s = var_present(t) ? plr_bytes(t) : "";
  int n = var_present(t) ? static_cast<int>(plr_trim_zeros(s, var_len(t))) : 0;
  const CharSet* from = plr_cset(thd);
  if (from->cset != qv_charset_utf8_general_ci->cset && n > 0)
    return strconv(curr_mem(), from, qv_charset_utf8_general_ci, s, n, nullptr);
  auto* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n) + 1));
  memcpy(out, s, static_cast<size_t>(n));
  out[n] = 0;
  return out;
}

// The checks before a stored routine runs: a callee at all (792), valid
// (794), the IS lock on it for the transaction, the caller's execute right
// (168); with `enter`, the definer's identity and the routine's access list
// (168). These leave the activation: the exit guard gives the caller's
// identity and function flag back.
void plr_enter_stored(Thd* thd, Procedure* callee, bool member, bool enter) {
  if (!callee) qv_raise(ERR_ERROR, err::PROC_PTR_NULL);
  if (!callee->valid || !callee->code) qv_raise(ERR_ERROR, err::PROC_INVALID, callee->name ? callee->name : "");
  if (callee->obj_id > 0) {
    glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(callee->db_id), static_cast<uint32_t>(callee->obj_id)),
          LOCK_IS, -1);
    // A member's right is its package's, or its object type's.
    signed char kind = member && callee->package ? static_cast<signed char>(callee->package->obj_kind) : kObjRoutine;
    if (!sys_check_auth(callee->db_id, thd->user_id, callee->obj_id, callee->schema_id, callee->owner_id, kind,
                        kRightExecute))
      qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  // The session's instance of the package exists before a member runs.
  if (member && callee->package && g_pl_package_enter) g_pl_package_enter(callee->package);
  if (!enter) return;
  if (callee->rights != PL_RIGHTS_INVOKER) {
    thd->user_id = callee->owner_id;
    thd->schema_id = callee->schema_id;
  }
  for (List* c = callee->access; c; c = lnext(c))
    if (!check_auth_tree(static_cast<const AuthChk*>(lfirst(c)), callee->db_id, thd->user_id))
      qv_raise(ERR_ERROR, err::NO_AUTH);
}

// The build of stored routine `callee` a call runs: the current one when
// the record the caller was compiled against has been replaced. A new
// build that takes other arguments than the caller pushed is refused.
Procedure* plr_current_build(Procedure* callee, UnitLinks* links) {
  Procedure* now = g_pl_routine_now ? g_pl_routine_now(callee, links) : nullptr;
  if (!now) return callee;
  if (now->param_num != callee->param_num)
    qv_raise(ERR_ERROR, err::PROC_INVALID, callee->name ? callee->name : "");
  return now;
}

// A call inside the loop: the caller's frame resumes at `resume`, the
// callee's frame starts at the stack top (its ADJ_SP takes the arguments)
// and its code at the word after `entry`.
void plr_push_call(PlRunAct& a, Procedure* callee, int32_t entry, int32_t resume) {
  a.frames[a.level].resume = resume;
  ++a.level;
  ++a.depth;
  plr_exec_level(a.frames) = a.level;
  a.frames[a.level] = PlRunFrame{a.thd->user_id, a.thd->schema_id, callee, callee->code, callee->consts, 0,
                                 a.top, a.top, pl_unit_header(callee->code, entry).extab, 0, kFrameRoutine};
  a.proc = callee;
  a.code = callee->code;
  a.consts = callee->consts;
  a.base = a.top;
  a.ip = entry + PL_UNIT_HEADER_WORDS;
}

// Cursor variables: a present inline cell whose payload is the cursor's
// serial (0: none). A value copied into another variable, a parameter or a
// result names the same cursor; once it is closed through any of them the
// serial finds nothing, and every copy reads as not open.

Cursor* plr_cursor_of(const QVVar* v) {
  if (v->len & VAR_REF) v = static_cast<const QVVar*>(v->data.ptr);
  if (!var_present(v) || (v->len & (VAR_OUTLINE | VAR_OBJECT)) || var_len(v) != 8) return nullptr;
  return find_cursor_serial(curr_thd()->dbc, v->data.i8);
}

// The cursor the variable held is closed; the new one (null: none, which
// counts as not open) takes its place and joins the session's lists. The
// session's cursor quota bounds the open cursors here too: a loop that
// keeps opening cursors that copies or other variables hold fails (1037)
// rather than growing the session until the call ends.
void plr_store_cursor(Thd* thd, QVVar* v, Cursor* c) {
  DBC* s = thd->dbc;
  if (Cursor* old = plr_cursor_of(v)) close_cursor(s, old);
  if (c && s && s->cursor_quota >= 0 && s->cursor_num >= s->cursor_quota) {
    close_cursor(nullptr, c);
    qv_raise(ERR_ERROR, err::CURSOR_QUOTA);
  }
  v->len = (v->len & (VAR_FLAG_MASK & ~(VAR_OBJECT | VAR_OUTLINE | VAR_REF | VAR_LEN_MASK))) | VAR_PRESENT | 8;
  v->cap &= VAR_FLAG_MASK & ~CAP_OWNED;
  v->buf = nullptr;
  v->data.i8 = c && s ? c->serial : 0;
  if (c && s) {
    s->cursors = mc_lappend(g_mem, s->cursors, c);
    s->proc_cursors = mc_lappend(g_mem, s->proc_cursors, c);
    __atomic_add_fetch(&s->cursor_num, 1, __ATOMIC_RELAXED);
  }
}

// The cursor's own copies of n (value, type id) pairs.
void plr_cursor_params(Cursor* c, QVVar* pairs, int32_t n) {
  if (n <= 0) return;
  auto* to = static_cast<StmtParam*>(mc_alloc0(c->mem, sizeof(StmtParam) * static_cast<uint64_t>(n)));
  for (int32_t i = 0; i < n; ++i) {
    const QVVar* v = &pairs[2 * i];
    if (v->len & VAR_REF) v = static_cast<const QVVar*>(v->data.ptr);
    to[i].type_id = var_present(&pairs[2 * i + 1]) ? pairs[2 * i + 1].data.i4 : 0;
    QVVar& d = to[i].val;
    if (!var_present(v)) continue;
    if (v->len & VAR_OBJECT) {
      d.data.ptr = clone_obj(c->mem, static_cast<PlsObj*>(v->data.ptr));
      d.len = v->len & (VAR_LEN_MASK | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT);
      d.cap = CAP_OWNED;
    } else {
      plr_copy_bytes(&d, v, c->mem);
    }
  }
  c->params = to;
  c->param_num = n;
}

// Column i of the cursor's current row as a value of (type, prec) into
// dst (an empty cell), cut or rescaled as a variable of that declaration
// keeps it; 361 when it cannot convert, 73 when it does not fit.
void plr_fetch_value(Cursor* c, int32_t i, int32_t type, int32_t prec, QVVar* dst) {
  QVVar* cell = &c->row[i];
  memset(dst, 0, sizeof *dst);
  if (!var_present(cell)) return;
  int32_t from = c->targets[i].type_id;
  int32_t from_prec = c->targets[i].typmod;
  if (type == from || type == TYPE_NULL) {
    // A column of an object or VARRAY type reads as its stored bytes: the
    // variable takes the object they make.
    if ((from == TYPE_RECORD || from == TYPE_VARRAY) && !(cell->len & VAR_OBJECT)) {
      const auto* bytes = static_cast<const uint8_t*>(var_bytes(cell));
      PlsObj* obj = from == TYPE_VARRAY
                        ? reinterpret_cast<PlsObj*>(unpack_udt_data(false, bytes, var_len(cell), 0))
                        : unpack_udt_object(false, bytes, var_len(cell));
      if (!obj) qv_raise(ERR_ERROR, err::DATA_FORMAT);
      dst->data.ptr = obj;
      dst->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
      dst->cap = CAP_OWNED;
      return;
    }
    if (cell->len & VAR_OBJECT) {
      dst->data.ptr = clone_obj(curr_mem(), static_cast<PlsObj*>(cell->data.ptr));
      dst->len = cell->len & (VAR_LEN_MASK | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT);
      dst->cap = CAP_OWNED;
    } else {
      plr_copy_bytes(dst, cell, curr_mem());
      fit_declared(dst, type, prec);
    }
    return;
  }
  if (!can_convert(from, from_prec, type, prec)) qv_raise(ERR_ERROR, err::BAD_TYPE_ID, type);
  convert_data(cell, from, dst, type, prec);
  fit_declared(dst, type, prec);
}

// ---- Collections and records.

// A cell of an object or VARRAY type that holds the packed bytes of a
// stored value (an attribute or element of one unpacked without its type)
// takes the object they make, in its own place and memory; 71 for bytes
// that make none.
void plr_unpack_in_place(QVVar* v, int32_t kind) {
  const auto* bytes = static_cast<const uint8_t*>(var_bytes(v));
  bool global = (v->cap & CAP_GLOBAL) != 0;
  PlsObj* obj = kind == TYPE_VARRAY ? reinterpret_cast<PlsObj*>(unpack_udt_data(global, bytes, var_len(v), 0))
                                    : unpack_udt_object(global, bytes, var_len(v));
  if (!obj) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_release(v);
  v->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  v->cap = CAP_OWNED | (global ? CAP_GLOBAL : 0);
  v->data.ptr = obj;
  v->buf = nullptr;
}

// The object of a collection cell of `kind`, null for an empty cell.
template <class T>
T* plr_coll(QVVar* c, int32_t kind) {
  QVVar* v = var_deref(c);
  if (!var_present(v)) return nullptr;
  if (!(v->len & VAR_OBJECT)) {
    if (kind != TYPE_RECORD && kind != TYPE_VARRAY) return nullptr;
    plr_unpack_in_place(v, kind);
  }
  if (!v->data.ptr) return nullptr;
  auto* o = static_cast<PlsObj*>(v->data.ptr);
  return (o->kind & 0xFFFFFF) == kind ? reinterpret_cast<T*>(o) : nullptr;
}

bool plr_coll_global(const QVVar* c) { return (var_deref(c)->cap & CAP_GLOBAL) != 0; }

// An object cell of obj, owned, with the global mark when global.
void plr_put_obj(QVVar* v, void* obj, bool global) {
  v->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  v->cap = CAP_OWNED | (global ? CAP_GLOBAL : 0);
  v->data.ptr = obj;
  v->buf = nullptr;
}

void plr_int_result(QVVar* c, int32_t x) {
  var_release(c);
  if (x) plr_put<int32_t>(c, x);
}

// c takes the value of member (null when none): a borrowed view, or a copy
// when c owns the collection, which goes with c.
void plr_member_result(QVVar* c, const QVVar* member) {
  QVVar r{};
  if (member) {
    if (c->cap & CAP_OWNED) pls_store(&r, const_cast<QVVar*>(member), PLS_PROC);
    else pls_view(&r, member);
  }
  var_release(c);
  *c = r;
}

// An address cell of cell (null gives an empty cell, which L_REF0 leaves
// without the reference mark).
void plr_addr_result(QVVar* c, QVVar* cell) {
  var_release(c);
  if (!cell) return;
  c->len = VAR_PRESENT | VAR_OUTLINE;
  c->data.ptr = cell;
}

int32_t plr_i4_arg(const QVVar* v) { return plr_get<int32_t>(var_deref(v)); }

// Runs collection instruction op (245-318). Errors a handler may catch are
// returned with their argument in *arg (0: none); the others are raised.
int plr_coll_op(PlRunAct& a, int32_t op, const int32_t* w, int32_t* arg) {
  QVVar* s = a.stack;
  auto top = [&](int k) { return &s[a.top - k]; };  // top(1) is the top cell
  auto pop_to = [&](int32_t keep) {
    plr_release_range(a, keep);
  };
  switch (op) {
    case OPC_INIT_TAB:
    case OPC_INIT_ITAB:
    case OPC_INIT_REC:
    case OPC_INIT_VARRAY: {
      int32_t var = op == OPC_INIT_TAB    ? pl_operands<PlOpInitTab>(w).var
                    : op == OPC_INIT_ITAB ? pl_operands<PlOpInitITab>(w).var
                    : op == OPC_INIT_REC  ? pl_operands<PlOpInitRec>(w).var
                                          : pl_operands<PlOpInitVarray>(w).var;
      bool global = var > kPlVarMaxSlot;
      QVVar* v = plr_var(a, var);
      void* obj;
      if (op == OPC_INIT_TAB) {
        obj = make_pls_tab(0, global, pl_operands<PlOpInitTab>(w).elem_type);
      } else if (op == OPC_INIT_ITAB) {
        PlOpInitITab o = pl_operands<PlOpInitITab>(w);
        obj = make_pls_itab(o.key_type, global, o.elem_type);
      } else if (op == OPC_INIT_REC) {
        int32_t nfields = pl_operands<PlOpInitRec>(w).nfields;
        if (nfields < 0 || nfields > kPlMaxFields) plr_bad_code();
        obj = make_record(nfields, global);
      } else {
        PlOpInitVarray o = pl_operands<PlOpInitVarray>(w);
        if (o.limit < 0) plr_bad_code();
        obj = make_pls_varray(o.limit, global, o.elem_type);
      }
      var_release(v);
      plr_put_obj(v, obj, global);
      return 0;
    }
    case OPC_BUILD_TAB:
    case OPC_BUILD_ITAB:
    case OPC_BUILD_REC:
    case OPC_BUILD_VARRAY: {
      int32_t num = op == OPC_BUILD_VARRAY ? pl_operands<PlOpBuildVarray>(w).count
                    : op == OPC_BUILD_REC  ? pl_operands<PlOpNFields>(w).nfields
                    : op == OPC_BUILD_ITAB ? pl_operands<PlOpBuildITab>(w).count
                                           : pl_operands<PlOpBuildTab>(w).count;
      plr_need_cells(a, num);
      int32_t from = a.top - num;
      void* obj = nullptr;
      if (op == OPC_BUILD_TAB) {
        PlsTab* t = make_pls_tab(0, false, pl_operands<PlOpBuildTab>(w).elem_type);
        obj = t;
        try {
          tab_append(t, num, false);
          for (int32_t k = 0; k < num; ++k) pls_store(nth_tab_member(t, k + 1), &s[from + k], PLS_CURRENT);
        } catch (...) {
          free_obj(reinterpret_cast<PlsObj*>(t));
          throw;
        }
      } else if (op == OPC_BUILD_ITAB) {
        PlOpBuildITab o = pl_operands<PlOpBuildITab>(w);
        PlsITab* t = make_pls_itab(o.key_type, false, o.elem_type);
        obj = t;
        try {
          for (int32_t k = 0; k < num; ++k) append_itab_with_data(t, &s[from + k], false);
        } catch (...) {
          free_obj(reinterpret_cast<PlsObj*>(t));
          throw;
        }
      } else if (op == OPC_BUILD_REC) {
        Record* r = make_record(num, false);
        obj = r;
        try {
          for (int32_t k = 0; k < num; ++k) pls_store(&r->cells[k], &s[from + k], PLS_CURRENT);
        } catch (...) {
          free_obj(reinterpret_cast<PlsObj*>(r));
          throw;
        }
      } else {
        PlOpBuildVarray o = pl_operands<PlOpBuildVarray>(w);
        if (num > o.limit) qv_raise(ERR_ERROR, err::VARRAY_FULL);
        PlsVarray* v = make_pls_varray(o.limit, false, o.elem_type);
        obj = v;
        try {
          varray_append(v, num, false);
          for (int32_t k = 0; k < num; ++k) pls_store(&v->cells[k], &s[from + k], PLS_CURRENT);
        } catch (...) {
          free_obj(reinterpret_cast<PlsObj*>(v));
          throw;
        }
      }
      pop_to(from);
      plr_put_obj(&s[a.top++], obj, false);
      return a.top >= g_func_stack_size - 1 ? err::FUNC_STACK_OV : 0;
    }
    case OPC_NEW_REC:
      if (int32_t n = pl_operands<PlOpNFields>(w).nfields; n < 0 || n > kPlMaxFields) plr_bad_code();
      plr_put_obj(&s[a.top++], make_record(pl_operands<PlOpNFields>(w).nfields, false), false);
      return a.top >= g_func_stack_size - 1 ? err::FUNC_STACK_OV : 0;

    // Counts, limits and walks.
    case OPC_TAB_COUNT:
    case OPC_ITAB_COUNT:
    case OPC_VARRAY_COUNT:
    case OPC_VARRAY_LIMIT: {
      QVVar* c = top(1);
      QVVar r{};
      if (auto* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE); t && op == OPC_TAB_COUNT) plr_put<int32_t>(&r, t->count);
      if (auto* t = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE); t && op == OPC_ITAB_COUNT) plr_put<int32_t>(&r, t->count);
      if (auto* v = plr_coll<PlsVarray>(c, TYPE_VARRAY); v && op != OPC_TAB_COUNT && op != OPC_ITAB_COUNT)
        plr_put<int32_t>(&r, op == OPC_VARRAY_COUNT ? v->count : v->limit);
      var_release(c);
      *c = r;
      return 0;
    }
    case OPC_TAB_LIMIT:
    case OPC_ITAB_LIMIT:
      var_release(top(1));
      return 0;
    case OPC_TAB_FIRST:
    case OPC_TAB_LAST: {
      QVVar* c = top(1);
      PlsTab* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE);
      plr_int_result(c, !t ? 0 : op == OPC_TAB_FIRST ? tab_first(t) : tab_last(t));
      return 0;
    }
    case OPC_TAB_FIRST_AT:
    case OPC_TAB_NEXT:
    case OPC_TAB_PREV: {
      QVVar* c = top(2);
      QVVar* i = top(1);
      PlsTab* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE);
      int32_t r = 0;
      if (t && var_present(var_deref(i))) {
        int32_t x = plr_i4_arg(i);
        r = op == OPC_TAB_FIRST_AT ? tab_first_at(t, x) : op == OPC_TAB_NEXT ? tab_next(t, x) : tab_prev(t, x);
      }
      pop_to(a.top - 1);
      plr_int_result(c, r);
      return 0;
    }
    case OPC_ITAB_FIRST:
    case OPC_ITAB_LAST: {
      QVVar* c = top(1);
      PlsITab* t = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE);
      plr_member_result(c, !t ? nullptr : op == OPC_ITAB_FIRST ? itab_first(t) : itab_last(t));
      return 0;
    }
    case OPC_ITAB_FIRST_AT:
    case OPC_ITAB_NEXT:
    case OPC_ITAB_PREV: {
      QVVar* c = top(2);
      QVVar* k = top(1);
      PlsITab* t = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE);
      const QVVar* r = nullptr;
      if (t && var_present(var_deref(k))) {
        const QVVar* key = var_deref(k);
        r = op == OPC_ITAB_FIRST_AT ? itab_first_at(t, key) : op == OPC_ITAB_NEXT ? itab_next(t, key) : itab_prev(t, key);
      }
      plr_member_result(c, r);
      pop_to(a.top - 1);
      return 0;
    }
    case OPC_VARRAY_FIRST:
    case OPC_VARRAY_LAST: {
      QVVar* c = top(1);
      PlsVarray* v = plr_coll<PlsVarray>(c, TYPE_VARRAY);
      plr_int_result(c, !v || v->last <= 0 ? 0 : op == OPC_VARRAY_FIRST ? 1 : v->last);
      return 0;
    }
    case OPC_VARRAY_FIRST_AT:
    case OPC_VARRAY_NEXT:
    case OPC_VARRAY_PREV: {
      QVVar* c = top(2);
      QVVar* i = top(1);
      PlsVarray* v = plr_coll<PlsVarray>(c, TYPE_VARRAY);
      int32_t r = 0;
      if (v && var_present(var_deref(i))) {
        int32_t x = plr_i4_arg(i);
        if (op == OPC_VARRAY_FIRST_AT) r = v->last > 0 && x >= 1 && x <= v->last ? x : 0;
        else if (op == OPC_VARRAY_NEXT) r = x >= 1 && x < v->last ? x + 1 : 0;
        else r = x >= 2 && x <= v->last ? x - 1 : 0;
      }
      pop_to(a.top - 1);
      plr_int_result(c, r);
      return 0;
    }

    // Addresses.
    case OPC_GET_VAR_PTR: {
      QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var);
      QVVar* c = &s[a.top++];
      *c = QVVar{};
      plr_addr_result(c, v);
      return a.top >= g_func_stack_size - 1 ? err::FUNC_STACK_OV : 0;
    }
    case OPC_GET_TAB_MEMBER_PTR:
    case OPC_GET_ITAB_MEMBER_PTR:
    case OPC_GET_VARRAY_MEMBER_PTR: {
      QVVar* c = top(2);
      QVVar* i = var_deref(top(1));
      QVVar* cell = nullptr;
      int fail = 0;
      if (var_present(i)) {
        if (op == OPC_GET_TAB_MEMBER_PTR) {
          if (auto* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE); t && plr_i4_arg(i) >= 1 && plr_i4_arg(i) <= t->last)
            cell = nth_tab_member(t, plr_i4_arg(i));
        } else if (op == OPC_GET_ITAB_MEMBER_PTR) {
          if (auto* t = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE)) cell = get_itab_member_addr(t, i, plr_coll_global(c));
        } else if (auto* v = plr_coll<PlsVarray>(c, TYPE_VARRAY)) {
          cell = varray_member(v, plr_i4_arg(i));
          if (!cell) {
            fail = err::VARRAY_MEMBER_BAD;
            *arg = plr_i4_arg(i);
          }
        }
      }
      // The address outlives neither an owned temporary collection nor its cell.
      if (c->cap & CAP_OWNED) cell = nullptr;
      pop_to(a.top - 1);
      plr_addr_result(c, cell);
      return fail;
    }
    case OPC_GET_OBJ_MEMBER_PTR: {
      QVVar* r = top(1);
      Record* rec = plr_coll<Record>(r, TYPE_RECORD);
      QVVar* cell = nullptr;
      if (int32_t f = pl_operands<PlOpField>(w).field; rec && f >= 0 && f < rec->count && !(r->cap & CAP_OWNED)) {
        cell = &rec->cells[f];
        cell->cap = (cell->cap & ~CAP_GLOBAL) | (var_deref(r)->cap & CAP_GLOBAL);
      }
      plr_addr_result(r, cell);
      return 0;
    }

    // Member reads.
    case OPC_GET_TAB_MEMBER:
    case OPC_GET_TAB_UDT_MEMBER: {
      QVVar* c = top(2);
      QVVar* i = var_deref(top(1));
      const QVVar* m = nullptr;
      PlsTab* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE);
      if (t && var_present(i)) m = nth_tab_member(t, plr_i4_arg(i));
      pop_to(a.top - 1);
      plr_member_result(c, m);
      return 0;
    }
    case OPC_GET_ITAB_MEMBER:
    case OPC_GET_ITAB_UDT_MEMBER:
    case OPC_GET_ITAB_OBJ_MEMBER: {
      QVVar* c = top(2);
      QVVar* k = var_deref(top(1));
      const QVVar* m = nullptr;
      PlsITab* t = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE);
      if (t && var_present(k)) {
        if (op == OPC_GET_ITAB_OBJ_MEMBER && !(c->cap & CAP_OWNED))
          m = get_itab_rec_member(t, k, pl_operands<PlOpNFields>(w).nfields, plr_coll_global(c));
        else m = get_itab_member(t, k);
      }
      pop_to(a.top - 1);
      plr_member_result(c, m);
      return op == OPC_GET_ITAB_MEMBER && !m ? err::NO_DATA_FOUND : 0;
    }
    case OPC_GET_VARRAY_MEMBER:
    case OPC_GET_VARRAY_UDT_MEMBER: {
      QVVar* c = top(2);
      QVVar* i = var_deref(top(1));
      PlsVarray* v = plr_coll<PlsVarray>(c, TYPE_VARRAY);
      const QVVar* m = nullptr;
      int fail = 0;
      if (v && var_present(i)) {
        m = varray_member(v, plr_i4_arg(i));
        if (!m) {
          fail = err::VARRAY_MEMBER_BAD;
          *arg = plr_i4_arg(i);
        }
      }
      pop_to(a.top - 1);
      plr_member_result(c, m);
      return fail;
    }
    case OPC_GET_OBJ_MEMBER:
    case OPC_GET_OBJ_OBJ_MEMBER1:
    case OPC_GET_OBJ_OBJ_MEMBER2: {
      QVVar* r = top(1);
      Record* rec = plr_coll<Record>(r, TYPE_RECORD);
      int32_t fno =
          op == OPC_GET_OBJ_OBJ_MEMBER2 ? pl_operands<PlOpObjMember2>(w).field : pl_operands<PlOpField>(w).field;
      QVVar* f = rec && fno >= 0 && fno < rec->count ? &rec->cells[fno] : nullptr;
      // On the way to a target (obj.f.g := v) the field is an object (2) or
      // a collection (1), of which only a VARRAY is ever stored: packed
      // bytes are unpacked in the record itself, not in the view of them.
      if (f && op != OPC_GET_OBJ_MEMBER && var_present(f) && !(f->len & VAR_OBJECT))
        plr_unpack_in_place(f, op == OPC_GET_OBJ_OBJ_MEMBER2 ? TYPE_RECORD : TYPE_VARRAY);
      if (f && op == OPC_GET_OBJ_OBJ_MEMBER2 && !var_present(f) && !(r->cap & CAP_OWNED)) {
        bool global = plr_coll_global(r);
        var_release(f);
        int32_t nfields = pl_operands<PlOpObjMember2>(w).nfields;
        if (nfields < 0 || nfields > kPlMaxFields) plr_bad_code();
        plr_put_obj(f, make_record(nfields, global), global);
      }
      plr_member_result(r, f);
      return 0;
    }

    // Member writes.
    case OPC_SET_TAB_MEMBER:
    case OPC_SET_ITAB_MEMBER:
    case OPC_SET_VARRAY_MEMBER: {
      QVVar* c = top(3);
      QVVar* i = var_deref(top(2));
      QVVar* v = top(1);
      int fail = 0;
      int cls = plr_coll_global(c) ? PLS_GLOBAL : PLS_CURRENT;
      if (var_present(i)) {
        if (op == OPC_SET_TAB_MEMBER) {
          if (auto* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE)) set_tab_member(t, plr_i4_arg(i), v, cls);
        } else if (op == OPC_SET_ITAB_MEMBER) {
          if (auto* t = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE)) set_itab_member(t, i, v, cls);
        } else if (auto* va = plr_coll<PlsVarray>(c, TYPE_VARRAY)) {
          int32_t x = plr_i4_arg(i);
          if (x < 1 || x > va->limit) {
            fail = err::VARRAY_MEMBER_BAD;
            *arg = x;
          } else {
            set_varray_member(va, x, v, cls);
          }
        }
      }
      pop_to(a.top - 3);
      return fail;
    }
    case OPC_SET_OBJ_MEMBER: {
      QVVar* r = top(2);
      QVVar* v = top(1);
      Record* rec = plr_coll<Record>(r, TYPE_RECORD);
      int32_t fno = pl_operands<PlOpField>(w).field;
      if (rec && fno >= 0 && fno < rec->count)
        pls_store(&rec->cells[fno], v, plr_coll_global(r) ? PLS_GLOBAL : PLS_CURRENT);
      pop_to(a.top - 2);
      return 0;
    }
    case OPC_SET_PARAM: {
      Thd* thd = a.thd;
      QVVar* v = top(1);
      PlOpSetParam o = pl_operands<PlOpSetParam>(w);
      int32_t n = o.param;
      if (n >= 0 && n < thd->param_num && thd->params) {
        StmtParam* p = &thd->params[n];
        QVVar* dst = var_deref(&p->val);
        pls_store(dst, v, PLS_PROC);
        p->type_id = o.type_id;
      }
      pop_to(a.top - 1);
      return 0;
    }

    // Methods without a value: the collection and its operands leave the stack.
    case OPC_DEL_TAB_MEMBER:
    case OPC_DEL_TAB_MEMBER1:
    case OPC_DEL_TAB_MEMBER2:
    case OPC_APPEND_TAB:
    case OPC_APPEND_TAB_R:
    case OPC_APPEND_TAB_N:
    case OPC_APPEND_TAB_NR:
    case OPC_TRIM_TAB:
    case OPC_TRIM_TAB_N:
    case OPC_DEL_ITAB_MEMBER:
    case OPC_DEL_ITAB_MEMBER1:
    case OPC_DEL_ITAB_MEMBER2:
    case OPC_DEL_VARRAY_MEMBER:
    case OPC_APPEND_VARRAY:
    case OPC_APPEND_VARRAY_R:
    case OPC_APPEND_VARRAY_N:
    case OPC_APPEND_VARRAY_NR:
    case OPC_TRIM_VARRAY:
    case OPC_TRIM_VARRAY_N: {
      int nargs = (op == OPC_DEL_TAB_MEMBER1 || op == OPC_APPEND_TAB_N || op == OPC_APPEND_TAB_NR ||
                   op == OPC_TRIM_TAB_N || op == OPC_DEL_ITAB_MEMBER1 || op == OPC_APPEND_VARRAY_N ||
                   op == OPC_APPEND_VARRAY_NR || op == OPC_TRIM_VARRAY_N)
                      ? 1
                  : (op == OPC_DEL_TAB_MEMBER2 || op == OPC_DEL_ITAB_MEMBER2) ? 2
                                                                               : 0;
      QVVar* c = top(nargs + 1);
      QVVar* x = nargs > 0 ? var_deref(top(nargs)) : nullptr;
      QVVar* y = nargs > 1 ? var_deref(top(1)) : nullptr;
      bool skip = (x && !var_present(x)) || (y && !var_present(y));
      bool global = plr_coll_global(c);
      int32_t n = x && !skip && op != OPC_DEL_ITAB_MEMBER1 && op != OPC_DEL_ITAB_MEMBER2 ? plr_i4_arg(x) : 1;
      int32_t fields = op == OPC_APPEND_TAB_R || op == OPC_APPEND_TAB_NR || op == OPC_APPEND_VARRAY_R ||
                               op == OPC_APPEND_VARRAY_NR
                           ? pl_operands<PlOpNFields>(w).nfields
                           : 0;
      if (!skip) {
        if (auto* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE)) {
          switch (op) {
            case OPC_DEL_TAB_MEMBER: del_tab_member(t, -1, -1); break;
            case OPC_DEL_TAB_MEMBER1: del_tab_member(t, n, -1); break;
            case OPC_DEL_TAB_MEMBER2: del_tab_member(t, n, plr_i4_arg(y)); break;
            case OPC_APPEND_TAB:
            case OPC_APPEND_TAB_N: tab_append(t, n, global); break;
            case OPC_APPEND_TAB_R:
            case OPC_APPEND_TAB_NR: tab_append_r(t, fields, n, global); break;
            case OPC_TRIM_TAB:
            case OPC_TRIM_TAB_N: tab_trim(t, n); break;
            default: break;
          }
        } else if (auto* it = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE)) {
          if (op == OPC_DEL_ITAB_MEMBER) del_itab_member(it, nullptr, nullptr);
          else if (op == OPC_DEL_ITAB_MEMBER1) del_itab_member(it, x, nullptr);
          else if (op == OPC_DEL_ITAB_MEMBER2) del_itab_member(it, x, y);
        } else if (auto* v = plr_coll<PlsVarray>(c, TYPE_VARRAY)) {
          switch (op) {
            case OPC_DEL_VARRAY_MEMBER: del_varray_member(v); break;
            case OPC_APPEND_VARRAY:
            case OPC_APPEND_VARRAY_N: varray_append(v, n, global); break;
            case OPC_APPEND_VARRAY_R:
            case OPC_APPEND_VARRAY_NR: varray_append_r(v, fields, n, global); break;
            case OPC_TRIM_VARRAY:
            case OPC_TRIM_VARRAY_N: varray_trim(v, n); break;
            default: break;
          }
        }
      }
      pop_to(a.top - nargs - 1);
      return 0;
    }
    case OPC_TAB_MEMBER_EXIST:
    case OPC_ITAB_MEMBER_EXIST:
    case OPC_VARRAY_MEMBER_EXIST: {
      QVVar* c = top(2);
      QVVar* i = var_deref(top(1));
      bool r = false;
      if (var_present(i)) {
        if (auto* t = plr_coll<PlsTab>(c, TYPE_NESTED_TABLE); t && op == OPC_TAB_MEMBER_EXIST)
          r = tab_member_exist(t, plr_i4_arg(i));
        else if (auto* it = plr_coll<PlsITab>(c, TYPE_INDEX_TABLE); it && op == OPC_ITAB_MEMBER_EXIST)
          r = itab_member_exist(it, i);
        else if (auto* v = plr_coll<PlsVarray>(c, TYPE_VARRAY); v && op == OPC_VARRAY_MEMBER_EXIST)
          r = varray_member_exist(v, plr_i4_arg(i));
      }
      pop_to(a.top - 1);
      var_release(c);
      plr_set_bool(c, r ? 1 : 0);
      return 0;
    }
    default:
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

// BULK COLLECT of a cursor's rows into collections: d holds the targets'
// descriptors (4 per collection, or the collection and its kind then 2 per
// field for a collection of records). The collections are emptied first;
// at most limit rows are fetched (-1: all).
void plr_fetch_bulk(QVVar* d, bool records, int32_t fn, Cursor* c, int32_t limit) {
  int ntargets = records ? 1 : fn;
  for (int t = 0; t < ntargets; ++t) {
    QVVar* coll = var_deref(&d[records ? 0 : 4 * t]);
    if (!var_present(coll) || !(coll->len & VAR_OBJECT)) qv_raise(ERR_ERROR, err::INTO_NO_TARGET);
    clr_obj(static_cast<PlsObj*>(coll->data.ptr));
  }
  for (int32_t got = 0; limit < 0 || got < limit; ++got) {
    if (!cursor_next(c, true)) break;
    if (records) {
      QVVar* coll = var_deref(&d[0]);
      bool global = (coll->cap & CAP_GLOBAL) != 0;
      Record* r = append_set_new_rec(static_cast<PlsObj*>(coll->data.ptr), d[1].data.i4, fn, global);
      if (!r) qv_raise(ERR_ERROR, err::INTO_NO_TARGET);
      for (int32_t i = 0; i < fn && i < r->count; ++i) {
        QVVar v{};
        try {
          plr_fetch_value(c, i, d[2 + 2 * i].data.i4, d[3 + 2 * i].data.i4, &v);
          pls_store(&r->cells[i], &v, global ? PLS_GLOBAL : PLS_CURRENT);
        } catch (...) {
          var_release(&v);
          throw;
        }
        var_release(&v);
      }
      continue;
    }
    for (int32_t i = 0; i < fn; ++i) {
      QVVar* coll = var_deref(&d[4 * i]);
      bool global = (coll->cap & CAP_GLOBAL) != 0;
      auto* obj = static_cast<PlsObj*>(coll->data.ptr);
      QVVar v{};
      try {
        plr_fetch_value(c, i, d[4 * i + 2].data.i4, d[4 * i + 3].data.i4, &v);
        switch (d[4 * i + 1].data.i4) {
          case TYPE_NESTED_TABLE: append_tab_with_data(reinterpret_cast<PlsTab*>(obj), &v, global); break;
          case TYPE_INDEX_TABLE: append_itab_with_data(reinterpret_cast<PlsITab*>(obj), &v, global); break;
          case TYPE_VARRAY: append_varray_with_data(reinterpret_cast<PlsVarray*>(obj), &v, global); break;
          default: break;
        }
      } catch (...) {
        var_release(&v);
        throw;
      }
      var_release(&v);
    }
  }
}

// The dispatch loop of one activation, with the debugger's per-instruction
// look (kTraced) or without it.
// Integer widening, the common case of loop arithmetic, in place: false
// when the cell or the types are not of that case.
inline bool plr_widen_in_place(QVVar* top, int32_t from, int32_t to) {
  if (!var_present(top) || (top->len & (VAR_OUTLINE | VAR_OBJECT | VAR_REF)) ||
      (to != TYPE_BIGINT && to != TYPE_INTEGER) || from < TYPE_TINYINT || from > TYPE_INTEGER)
    return false;
  int64_t x = from == TYPE_TINYINT ? top->data.i1 : from == TYPE_SMALLINT ? top->data.i2 : top->data.i4;
  if (to == TYPE_BIGINT) plr_put<int64_t>(top, x);
  else plr_put<int32_t>(top, static_cast<int32_t>(x));
  return true;
}

// ---- Instructions too long to read inside the loop's switch. Each gets
// the activation, its instruction and its ip, and answers the ip to go on
// at, or kPlErrorPath once it has sent an error to the handlers (a.ip then
// holds where the loop goes on).
constexpr int32_t kPlErrorPath = INT32_MIN;
#define PLH_FAIL(next, ...)            \
  do {                                 \
    set_error(ERR_ERROR, __VA_ARGS__); \
    a.err_level = 0;                   \
    plr_error_path(a, (next));         \
    return kPlErrorPath;               \
  } while (0)
#define PLH_RAISED(next)         \
  do {                           \
    a.thd->in_func = a.in_func;  \
    a.err_level = 0;             \
    plr_error_path(a, (next));   \
    return kPlErrorPath;         \
  } while (0)
#define PLH_PUSH_CHECK(next)                                                        \
  do {                                                                              \
    if (a.top >= g_func_stack_size - 1) PLH_FAIL((next), err::FUNC_STACK_OV);       \
  } while (0)

// EXE_DML and its INTO forms: runs the slot's statement with the pushed values and binds its rows.
int32_t plr_exe_dml(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  const int32_t op = w[0];
  bool plain = op == OPC_EXE_DML;
  PlOpExeDmlInto o = plain ? PlOpExeDmlInto{.slot = pl_operands<PlOpExeDml>(w).slot,
                                            .ntargets = 0,
                                            .nparams = pl_operands<PlOpExeDml>(w).nparams}
                           : pl_operands<PlOpExeDmlInto>(w);
  int32_t k = o.ntargets;
  int32_t n = o.nparams;
  if (k < 0 || n < 0 || k > g_func_stack_size || n > g_func_stack_size) plr_bad_code();
  int32_t next = ip + pl_op_words(w[0]);
  int32_t mode = -1, ndesc = 0;
  switch (op) {
    case OPC_EXE_DML_INTO: mode = INTO_SCALARS; ndesc = 3 * k; break;
    case OPC_EXE_DML_REC: mode = INTO_RECORD; ndesc = 1 + 2 * k; break;
    case OPC_EXE_DML_BULK: mode = INTO_BULK; ndesc = 4 * k; break;
    case OPC_EXE_DML_BULK_REC: mode = INTO_BULK_RECORDS; ndesc = 2 + 2 * k; break;
    default: break;
  }
  plr_need_cells(a, ndesc + 2 * static_cast<int64_t>(n));
  int32_t from = a.top - ndesc - 2 * n;
  QVVar* pairs = &a.stack[from];
  QVVar* descri = pairs + 2 * n;
  QVVar* cell = plr_slot(a, o.slot);
  plr_sync(a);
  bool ok = true;
  int32_t tag = 0, rows = 0;
  // A second-dialect query without INTO sends its rows where the
  // caller asked (a function's never: it runs inside a statement).
  PlRowSink sink{PL_ROWS_DROP, nullptr};
  if (plain && a.proc->language == PL_LANG_TSQL && !thd->in_func) sink = pl_row_sink();
  const char* text = sink.to == PL_ROWS_TABLE ? pl_cell_text(cell) : nullptr;
  // A notice still recorded is the one a handler is taking: SQLCODE
  // and SQLERRM read it while the statement runs, and it is not the
  // statement's own.
  if (thd->err_level < ERR_NOTICE) plr_forget_error(thd);
  PlSavedError handled;
  try {
    PlStmtParams params(pairs, n);
    if (pl_cell_tag(cell) == PL_CONST_SQL_TAG)
      pl_set_cell(cell, pl_load_const_sql(a.proc, a.consts, static_cast<int32_t>(static_cast<char*>(cell->data.ptr) - a.consts)));
    DMLNode* plan = nullptr;
    DMLNode* once = nullptr;
    if (pl_cell_tag(cell) == PL_DEFERRED_TAG) {
      ok = pl_plan_once(static_cast<PlDeferred*>(cell->data.ptr)->text, &once);
      plan = once;
    } else if (pl_cell_tag(cell)) {
      plan = static_cast<DMLNode*>(cell->data.ptr);
    }
    if (plan) {
      try {
        if (plan->tag == T_SelectNode && text) ok = pl_run_insert_of(text, sink.target);
        else ok = pl_run_plan(plan, descri, k, mode, -1, sink.to == PL_ROWS_CLIENT);
      } catch (...) {
        pl_free_once(once);
        throw;
      }
      tag = plan->tag;
      rows = thd->dbc ? thd->dbc->row_count : 0;
    } else if (ok) {
      ok = false;  // not a statement of the four kinds: nothing ran
    }
    pl_free_once(once);
  } catch (...) {
    // The activation is left: FREE_DML will not run.
    pl_free_plan_cell(cell);
    throw;
  }
  plr_release_range(a, from);
  if (!ok) {
    // A handler or the caller goes on elsewhere: FREE_DML will not run.
    pl_free_plan_cell(cell);
    PLH_RAISED(next);
  }
  bool own_notice = thd->err_level == ERR_NOTICE && !(handled.level() == ERR_NOTICE && handled.still_recorded());
  int number = 0;
  if (tag == T_SelectNode && rows == 0) number = err::NO_DATA_FOUND;
  else if (tag == T_SelectNode && rows > 1 && (op == OPC_EXE_DML_INTO || op == OPC_EXE_DML_REC))
    number = err::MORE_DATA_FOUND;
  else if (op != OPC_EXE_DML_INTO && op != OPC_EXE_DML_REC && thd->err_code == kMoreDataCode &&
           (own_notice || thd->err_level != ERR_NOTICE))
    number = err::MORE_DATA_FOUND;
  if (number) {
    // A handler may take the notice and skip FREE_DML.
    pl_free_plan_cell(cell);
    set_error(ERR_NOTICE, number);
    a.err_level = 0;
    plr_error_path(a, next);
    return kPlErrorPath;
  }
  if (thd->err_level <= ERR_NOTICE) {
    if (own_notice || handled.level() != ERR_NOTICE) plr_forget_error(thd);
    else handled.put_back();
    thd->parse_errors = nullptr;
  }
  return next;
}

// FETCH_REC, FETCH_BULK, FETCH_BULK_REC: the cursor's next row into a record, or its rows into collections.
int32_t plr_fetch_rows(PlRunAct& a, const int32_t* w, int32_t ip) {
  const int32_t op = w[0];
  PlOpFetchBulk o = op == OPC_FETCH_REC ? PlOpFetchBulk{.cursor = pl_operands<PlOpFetchRec>(w).cursor,
                                                        .ntargets = pl_operands<PlOpFetchRec>(w).nfields,
                                                        .limit = 0}
                                        : pl_operands<PlOpFetchBulk>(w);
  int32_t fn = o.ntargets;
  if (fn < 0 || fn > g_func_stack_size) plr_bad_code();
  int32_t ncells = op == OPC_FETCH_REC ? 2 * fn : op == OPC_FETCH_BULK ? 4 * fn : 2 * (fn + 1);
  int32_t next = ip + pl_op_words(w[0]);
  // A LIMIT given by a value (operand -1) lies above the targets.
  bool limit_cell = op != OPC_FETCH_REC && o.limit < 0;
  plr_need_cells(a, ncells + (limit_cell ? 1 : 0));
  int32_t from = a.top - ncells - (limit_cell ? 1 : 0);
  Cursor* c = plr_cursor_of(plr_var(a, o.cursor));
  if (op != OPC_FETCH_REC) {
    int32_t limit = o.limit > 0 ? o.limit : -1;
    if (limit_cell) {
      const QVVar* l = var_deref(&a.stack[a.top - 1]);
      limit = var_present(l) ? plr_get<int32_t>(l) : -1;
      if (limit < 0) {
        plr_release_range(a, from);
        PLH_FAIL(next, err::SUBSCRIPT_RANGE, limit);
      }
    }
    if (!c) {
      plr_release_range(a, from);
      return next;
    }
    if (fn != c->col_num) {
      plr_release_range(a, from);
      PLH_FAIL(next, err::FETCH_MISMATCH);
    }
    a.frames[a.level].resume = next;
    plr_sync(a);
    bool ok = true;
    try {
      plr_fetch_bulk(a.stack + from, op == OPC_FETCH_BULK_REC, fn, c, limit);
    } catch (const QVEx1&) {
      ok = false;
    }
    plr_release_range(a, from);
    if (!ok) PLH_RAISED(next);
    return next;
  }
  QVVar* pairs = &a.stack[from];
  QVVar res{};
  bool ok = true;
  if (c) {
    a.frames[a.level].resume = next;
    plr_sync(a);
    try {
      if (cursor_next(c, true)) {
        if (fn != c->col_num) {
          set_error(ERR_ERROR, err::FETCH_MISMATCH);
          ok = false;
        } else {
          Record* r = make_record(fn, false);
          for (int32_t i = 0; i < fn; ++i)
            plr_fetch_value(c, i, pairs[2 * i].data.i4, pairs[2 * i + 1].data.i4, &r->cells[i]);
          res.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
          res.cap = CAP_OWNED;
          res.data.ptr = r;
        }
      }
    } catch (const QVEx1&) {
      ok = false;
    }
  }
  plr_release_range(a, from);
  if (!ok) {
    var_release(&res);
    PLH_RAISED(next);
  }
  a.stack[a.top++] = res;
  return next;
}

// CALL_INTO (INSERT INTO target EXECUTE routine): the rows the routine's queries would send go into the target.
int32_t plr_call_into(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  // INSERT INTO target EXECUTE routine: the rows its queries would
  // send go into the target (its name as graft_insert reads it).
  auto* callee = pl_operands<PlOpCall>(w).callee.ptr<Procedure>();
  plr_sync(a);
  plr_enter_stored(thd, callee, false, false);
  QVVar* target = &a.stack[--a.top];
  char* into = plr_utf8_text(thd, target);
  var_release(target);
  int32_t args = callee->param_num;
  int32_t low = a.top - args;
  thd->value_top = a.top;
  if (callee->rights != PL_RIGHTS_INVOKER) {
    // The target is the caller's: named in its schema, written with
    // its right, whoever the routine runs as.
    char* bound = nullptr;
    try {
      bound = pl_bind_insert_target(into);
    } catch (const QVEx1&) {
    }
    mc_free(into);
    into = bound;
    if (!into) {
      plr_release_range(a, low);
      PLH_RAISED(ip + pl_op_words(w[0]));
    }
  }
  plr_exec_level(a.frames) = a.level;
  plr_exec_base(a.frames) = a.base;
  MemCtx* stmt_mem = &create_bin_mem(curr_mem(), 8192, false)->head;
  bool ok = true;
  int err_level = 0;
  // The INSERT is one statement inside the running one: when a later
  // query of the routine fails, the rows of its earlier ones go too.
  std::optional<InnerCmdScope> inner;
  if (thd->curr_trans && !thd->in_func) inner.emplace();
  try {
    CurrMemScope in_stmt(stmt_mem);
    PlRowsScope rows(PL_ROWS_TABLE, into);
    if (inner) begin_command(false);
    call_user_func(callee, nullptr, PL_RUN_BY_MODE);
    if (inner) end_command();
  } catch (const QVEx1& e) {
    ok = false;
    err_level = e.level;
  } catch (...) {
    stmt_mem->clear(stmt_mem);
    mc_free(stmt_mem);
    mc_free(into);
    throw;
  }
  if (inner) {
    try {
      inner->leave(ok, err_level);
    } catch (const QVEx1&) {
      ok = false;
    }
  }
  stmt_mem->clear(stmt_mem);
  mc_free(stmt_mem);
  mc_free(into);
  // The callee released its arguments.
  for (int32_t i = low; i < a.top; ++i) memset(&a.stack[i], 0, sizeof(QVVar));
  a.top = low;
  thd->value_top = a.top;
  if (!ok) PLH_RAISED(ip + pl_op_words(w[0]));
  return ip + pl_op_words(w[0]);
}

// DYNSQL_INTO and its record and bulk forms: a dynamic query's row or rows into the targets.
int32_t plr_dynsql_into(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  const int32_t op = w[0];
  bool bulk = op == OPC_DYNSQL_BULK || op == OPC_DYNSQL_BULK_REC;
  PlOpDynsqlBulk o = bulk ? pl_operands<PlOpDynsqlBulk>(w)
                          : PlOpDynsqlBulk{.ntargets = pl_operands<PlOpDynsqlInto>(w).ntargets,
                                           .limit = -1,
                                           .nparams = pl_operands<PlOpDynsqlInto>(w).nparams};
  int32_t k = o.ntargets;
  int32_t limit = o.limit;
  int32_t n = o.nparams;
  if (k < 0 || n < 0 || k > g_func_stack_size || n > g_func_stack_size) plr_bad_code();
  int32_t next = ip + pl_op_words(w[0]);
  int32_t mode, ndesc;
  switch (op) {
    case OPC_DYNSQL_INTO: mode = INTO_SCALARS; ndesc = 3 * k; break;
    case OPC_DYNSQL_INTO_REC: mode = INTO_RECORD; ndesc = 1 + 2 * k; break;
    case OPC_DYNSQL_BULK: mode = INTO_BULK; ndesc = 4 * k; break;
    default: mode = INTO_BULK_RECORDS; ndesc = 2 + 2 * k; break;
  }
  plr_need_cells(a, ndesc + 2 * static_cast<int64_t>(n) + 1 + (bulk && limit < 0 ? 1 : 0));
  // A LIMIT given by a value (word -1) lies above the descriptors; a
  // negative one is out of range.
  if (bulk && limit < 0) {
    const QVVar* l = var_deref(&a.stack[a.top - 1]);
    limit = var_present(l) ? plr_get<int32_t>(l) : 0;
    plr_release_range(a, a.top - 1);
    if (limit < 0) {
      plr_release_range(a, a.top - ndesc - 2 * n - 1);
      PLH_FAIL(next, err::SUBSCRIPT_RANGE, limit);
    }
  }
  // No LIMIT, LIMIT 0 and a NULL one take every row.
  if (bulk && limit == 0) limit = -1;
  int32_t from = a.top - ndesc - 2 * n - 1;
  QVVar* t = &a.stack[from];
  QVVar* descri = t + 1 + 2 * n;
  bool ok;
  {
    PlStmtParams params(t + 1, n);
    char* text = plr_utf8_text(thd, t);
    DMLNode* plan = nullptr;
    ok = pl_plan_once(text, &plan);
    mc_free(text);
    if (plan) {
      plr_sync(a);
      try {
        ok = pl_run_plan(plan, descri, k, mode, limit);
      } catch (...) {
        pl_free_once(plan);
        throw;
      }
      pl_free_once(plan);
    }
  }
  plr_release_range(a, from);
  if (!ok) PLH_RAISED(next);
  return next;
}

// CONST_CURSOR: opens a declared cursor over its statement record.
int32_t plr_const_cursor(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  PlOpConstCursor o = pl_operands<PlOpConstCursor>(w);
  int32_t n = o.nparams;
  plr_need_cells(a, 2 * static_cast<int64_t>(n));
  int32_t name_len;
  const char* name = o.name >= 0 ? plr_const_entry(a, o.name, &name_len) : nullptr;
  plr_check_sql_record(a, o.sql);
  int32_t from = a.top - 2 * n;
  QVVar* pairs = &a.stack[from];
  plr_sync(a);
  Cursor* c;
  {
    PlStmtParams params(pairs, n);
    void* got = pl_load_const_sql(a.proc, a.consts, o.sql);
    DMLNode* plan;
    if (static_cast<PlDeferred*>(got)->tag == PL_DEFERRED_TAG) {
      auto* d = static_cast<PlDeferred*>(got);
      plan = nullptr;
      // The plan lives with the cursor, which may outlive the request
      // (one returned to the client by name stays for FETCH).
      bool ok = pl_plan_once(d->text, &plan, g_mem);
      mc_free(d->text);
      mc_free(d);
      if (!ok) {
        plr_release_range(a, from);
        PLH_RAISED(ip + pl_op_words(w[0]));
      }
      plan->use_count = 1;
    } else {
      plan = static_cast<DMLNode*>(got);
    }
    if (plan->tag != T_SelectNode) {
      pl_release_plan(plan);
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
    }
    c = create_cursor(name, plan);
    plr_cursor_params(c, pairs, n);
    try {
      open_cursor(c);
    } catch (...) {
      close_cursor(nullptr, c);
      throw;
    }
  }
  plr_release_range(a, from);
  plr_store_cursor(thd, plr_var(a, o.var), c);
  return ip + pl_op_words(w[0]);
}

// TYPE_CONVERT: the stack top converted in place, or fitted to a length or scale.
int32_t plr_type_convert(PlRunAct& a, const int32_t* w, int32_t ip) {
  QVVar* top = &a.stack[a.top - 1];
  PlOpTypeConvert o = pl_operands<PlOpTypeConvert>(w);
  int32_t from = o.from_type, to = o.to_type;
  if (!sys_type_by_id(from) || !sys_type_by_id(to)) plr_bad_code();
  if (from == to && (to == TYPE_CHAR || to == TYPE_NUMERIC) && o.to_typmod >= 0) {
    // A value for a record field or a collection element, shaped by
    // the target's declared length or scale as STO_STR and STO_N
    // shape a variable's.
    if (var_present(top) && to == TYPE_CHAR) {
      uint32_t n = fit_text_len(plr_bytes(top), var_len(top), o.to_typmod);
      if (n < var_len(top)) top->len = (top->len & ~VAR_LEN_MASK) | n;
    } else if (var_present(top)) {
      uint8_t r[DEC_MAX_LEN + 8];
      bool rescaled;
      if (fit_numeric(reinterpret_cast<const uint8_t*>(plr_bytes(top)), static_cast<int>(var_len(top)), o.to_typmod, r,
                      &rescaled) != NUM_OK)
        PLH_FAIL(ip + pl_op_words(w[0]), err::DATA_LEN);
      if (rescaled) {
        QVVar n{};
        n.len = VAR_PRESENT | VAR_OUTLINE | DEC_MAX_LEN;
        n.data.ptr = r;
        QVVar t{};
        plr_copy_bytes(&t, &n, curr_mem());
        var_release(top);
        *top = t;
      }
    }
    return ip + pl_op_words(w[0]);
  }
  if (plr_widen_in_place(top, from, to)) return ip + pl_op_words(w[0]);
  if (var_present(top)) {
    QVVar t{};
    if (!convert_data(top, from, &t, to, o.to_typmod))
      qv_raise(ERR_ERROR, err::TYPE_CONVER, sys_type_by_id(from)->name, sys_type_by_id(to)->name);
    var_release(top);
    *top = t;
  } else {
    var_release(top);
  }
  return ip + pl_op_words(w[0]);
}

// THROW: raises the exception the operand names, or again what the running handler took.
int32_t plr_throw(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  QVVar* m = &a.stack[--a.top];
  int32_t n = pl_operands<PlOpThrow>(w).code;
  int32_t next = ip + pl_op_words(w[0]);
  if (n != 0) {
    if (var_present(m)) {
      strconv_into(plr_cset(thd), qv_charset_utf8_general_ci, plr_bytes(m), var_len(m), a.saved_msg,
                   sizeof a.saved_msg);
    } else {
      a.saved_msg[0] = 0;
    }
    var_release(m);
    thd->in_func = a.in_func;
    a.err_level = ERR_USEREX;
    a.err_code = n;
    plr_error_path(a, next);
    return kPlErrorPath;
  }
  var_release(m);
  if (const PlHandledError* h = plr_handled_now(a)) {
    // A bare RAISE in a handler raises what the handler took, whatever
    // the handler ran before it; a notice becomes an error.
    int level = h->err_level <= ERR_NOTICE ? ERR_ERROR : h->err_level;
    thd->err_level = level;
    thd->err_no = h->err_no;
    thd->err_code = h->err_code;
    snprintf(thd->err_text, sizeof thd->err_text, "%s", h->text);
    snprintf(a.saved_msg, sizeof a.saved_msg, "%s", h->text);
    a.err_level = level;
    a.err_code = h->err_code;
    thd->in_func = a.in_func;
    plr_error_path(a, next);
    return kPlErrorPath;
  }
  if (a.err_level == ERR_NOTICE || thd->err_level == ERR_NOTICE) {
    a.err_level = ERR_ERROR;
    thd->err_level = ERR_ERROR;
  }
  a.err_code = thd->err_code;
  if (a.err_code == 0) {
    return next;
  }
  if (a.err_level == 0) a.err_level = thd->err_level;
  plr_error_path(a, next);
  return kPlErrorPath;
}

// DYNA_CURSOR: opens a cursor over a text.
int32_t plr_dyna_cursor(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  PlOpDynaCursor o = pl_operands<PlOpDynaCursor>(w);
  int32_t n = o.nparams;
  plr_need_cells(a, 2 * static_cast<int64_t>(n) + 1);
  int32_t name_len;
  const char* name = o.name >= 0 ? plr_const_entry(a, o.name, &name_len) : nullptr;
  int32_t from = a.top - 2 * n - 1;
  QVVar* t = &a.stack[from];
  Cursor* c = nullptr;
  bool ok = true;
  {
    PlStmtParams params(t + 1, n);
    char* text = plr_utf8_text(thd, t);
    MemCtx* tmp = &create_bin_mem(curr_mem(), 8192, false)->head;
    try {
      {
        CurrMemScope in_tmp(tmp);
        c = create_cursor(name, text);
      }
      plr_sync(a);
      if (c) {
        plr_cursor_params(c, t + 1, n);
        open_cursor(c);
      }
    } catch (const QVEx1&) {
      if (c) close_cursor(nullptr, c);
      c = nullptr;
      ok = false;
    } catch (...) {
      if (c) close_cursor(nullptr, c);
      tmp->clear(tmp);
      mc_free(tmp);
      mc_free(text);
      throw;
    }
    tmp->clear(tmp);
    mc_free(tmp);
    mc_free(text);
  }
  plr_release_range(a, from);
  if (!ok) PLH_RAISED(ip + pl_op_words(w[0]));
  plr_store_cursor(thd, plr_var(a, o.var), c);
  return ip + pl_op_words(w[0]);
}

// DYNA_SQL and DYNSQL_INSERT: runs a text as a statement with the pushed values.
int32_t plr_dyna_sql(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  const int32_t op = w[0];
  // Text, the insert's target (INSERT ... EXEC), n parameter pairs.
  int32_t target_num = op == OPC_DYNSQL_INSERT ? 1 : 0;
  int32_t n = pl_operands<PlOpNParams>(w).nparams;
  plr_need_cells(a, 2 * static_cast<int64_t>(n) + 1 + target_num);
  int32_t from = a.top - 2 * n - 1 - target_num;
  QVVar* t = &a.stack[from];
  bool ok;
  {
    PlStmtParams params(t + 1 + target_num, n);
    char* text = plr_utf8_text(thd, t);
    char* target = nullptr;
    plr_sync(a);
    ok = true;
    if (target_num) {
      // The caller's table, also for a routine the text calls.
      char* named = plr_utf8_text(thd, t + 1);
      try {
        target = pl_bind_insert_target(named);
      } catch (const QVEx1&) {
        ok = false;
      }
      mc_free(named);
    }
    // Under INSERT ... EXECUTE of a routine, a second-dialect text's
    // rows go where the routine's own rows go.
    const char* into = target;
    if (!into && a.proc->language == PL_LANG_TSQL && !thd->in_func && pl_row_sink().to == PL_ROWS_TABLE)
      into = pl_row_sink().target;
    if (ok) {
      // A routine the text calls sends its rows into the same table.
      PlRowSink now = pl_row_sink();
      PlRowsScope rows(into ? PL_ROWS_TABLE : now.to, into ? into : now.target);
      ok = into ? exec_sql(text, static_cast<int>(strlen(text)), into)
                : exec_sql(text, static_cast<int>(strlen(text)));
    }
    if (target) mc_free(target);
    mc_free(text);
  }
  plr_release_range(a, from);
  if (!ok) PLH_RAISED(ip + pl_op_words(w[0]));
  return ip + pl_op_words(w[0]);
}

// DYNA_TSQL: runs a second-dialect text with its declarations.
int32_t plr_dyna_tsql(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  // Text, declarations, n values, n type ids.
  int32_t n = pl_operands<PlOpNParams>(w).nparams;
  plr_need_cells(a, 2 * static_cast<int64_t>(n) + 2);
  int32_t from = a.top - 2 * n - 2;
  int32_t values = from + 2;
  auto* types = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(n + 1)));
  for (int32_t i = 0; i < n; ++i) types[i] = plr_get<int32_t>(var_deref(&a.stack[values + n + i]));
  plr_release_range(a, values + n);
  bool ok = true;
  char* batch = plr_utf8_text(thd, &a.stack[from]);
  char* decls = var_present(var_deref(&a.stack[from + 1])) ? plr_utf8_text(thd, &a.stack[from + 1]) : nullptr;
  plr_sync(a);
  MemCtx* stmt_mem = &create_bin_mem(curr_mem(), 8192, false)->head;
  try {
    CurrMemScope in_stmt(stmt_mem);
    exec_tsql(batch, decls, types, n);
  } catch (const QVEx1&) {
    ok = false;
  } catch (...) {
    stmt_mem->clear(stmt_mem);
    mc_free(stmt_mem);
    throw;
  }
  stmt_mem->clear(stmt_mem);
  mc_free(stmt_mem);
  mc_free(batch);
  if (decls) mc_free(decls);
  mc_free(types);
  // exec_tsql released the values.
  for (int32_t i = values; i < a.top; ++i) memset(&a.stack[i], 0, sizeof(QVVar));
  a.top = values;
  plr_release_range(a, from);
  thd->value_top = a.top;
  if (!ok) PLH_RAISED(ip + pl_op_words(w[0]));
  return ip + pl_op_words(w[0]);
}

// STO_N: stores a NUMERIC fitted to the variable's precision and scale.
int32_t plr_sto_n(PlRunAct& a, const int32_t* w, int32_t ip) {
  PlOpStoFit o = pl_operands<PlOpStoFit>(w);
  bool global;
  QVVar* v = plr_var(a, o.var, &global);
  QVVar* src = &a.stack[--a.top];
  int32_t next = ip + pl_op_words(w[0]);
  if (!var_present(src)) {
    plr_copy_bytes(v, src, curr_mem());
    var_release(src);
    return next;
  }
  uint8_t r[DEC_MAX_LEN + 8];
  bool rescaled;
  if (fit_numeric(reinterpret_cast<const uint8_t*>(plr_bytes(src)), static_cast<int>(var_len(src)), o.typmod, r,
                  &rescaled) != NUM_OK) {
    var_release(src);
    PLH_FAIL(next, err::DATA_LEN);
  }
  if (!rescaled) {
    plr_assign(v, src, global);
  } else {
    QVVar t{};
    t.len = VAR_PRESENT | VAR_OUTLINE | DEC_MAX_LEN;
    t.data.ptr = r;
    plr_copy_bytes(v, &t, global ? plr_gmem() : curr_mem());
  }
  if (global) v->cap |= CAP_GLOBAL;
  var_release(src);
  return next;
}

// SET_OBJ_MEMBER: stores the top into a field of the record below it.
int32_t plr_set_field(PlRunAct& a, const int32_t* w, int32_t ip) {
  // Field n of a record, or of a row record (a trigger's NEW row, a
  // bare record reference of no length): the value is copied into the
  // record's own storage (an object cloned there) and the column
  // marked assigned.
  QVVar* src = &a.stack[a.top - 1];
  const QVVar* holder = var_deref(&a.stack[a.top - 2]);
  Record* rec = nullptr;
  if (var_present(holder) && (holder->len & VAR_OUTLINE) && !(holder->len & VAR_OBJECT) && var_len(holder) == 0)
    rec = static_cast<Record*>(holder->data.ptr);
  else
    rec = plr_coll<Record>(&a.stack[a.top - 2], TYPE_RECORD);
  int32_t fno = pl_operands<PlOpField>(w).field;
  if (!rec || rec->kind != TYPE_RECORD || fno < 0 || fno >= rec->count) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  QVVar* dst = &rec->cells[fno];
  var_release(dst);
  *dst = QVVar{};
  const QVVar* from = var_deref(src);
  if (var_present(from) && (from->len & VAR_OBJECT)) {
    dst->data.ptr = clone_obj(mc_owner(rec), static_cast<PlsObj*>(from->data.ptr));
    dst->len = (from->len & VAR_LEN_MASK) | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
    dst->cap = CAP_OWNED;
  } else {
    plr_copy_bytes(dst, from, mc_owner(rec));
  }
  dst->cap |= CAP_MODIFIED;
  var_release(src);
  var_release(&a.stack[a.top - 2]);
  a.top -= 2;
  return ip + pl_op_words(w[0]);
}

// RAISE_T and RAISE_S: raises an error by number or by text with its message arguments.
int32_t plr_raise(PlRunAct& a, const int32_t* w, int32_t ip) {
  Thd* thd = a.thd;
  const int32_t op = w[0];
  int32_t n = pl_operands<PlOpRaise>(w).npairs;
  plr_need_cells(a, 2 * static_cast<int64_t>(n) + 3);
  a.top -= 2 * n + 3;
  QVVar* A = &a.stack[a.top];
  QVVar* pairs = A + 3;
  int level = var_present(A + 1) ? plr_get<int32_t>(A + 1) : ERR_ERROR;
  if (level < ERR_NOTICE) level = ERR_ERROR;
  // A severity above an error's level (RAISERROR(..., 16, ...)) is an
  // error that handlers catch: a statement may not end the session or
  // its transaction as a server failure would.
  if (level > ERR_ERROR) level = ERR_ERROR;
  if (op == OPC_RAISE_T) {
    int number = var_present(A) ? plr_get<int32_t>(A) : 0;
    if (number < 0 || number >= ERR_TAB_ROWS) number = 0;
    set_error(level, number, pairs, n);
  } else {
    int code = var_present(A + 2) ? plr_get<int32_t>(A + 2) : 0;
    char fmt[1024];
    fmt[0] = 0;
    if (var_present(A))
      strconv_into(plr_cset(thd), qv_charset_utf8_general_ci, plr_bytes(A), var_len(A), fmt, sizeof fmt);
    set_error(level, fmt, code, pairs, n);
  }
  for (int32_t i = 0; i < 2 * n + 3; ++i) var_release(&A[i]);
  a.err_level = thd->err_level;
  a.err_code = thd->err_code;
  plr_error_path(a, ip + pl_op_words(w[0]));
  return kPlErrorPath;
}

// SUB_LINK: runs a subquery's plan and pushes its value.
int32_t plr_sub_link(PlRunAct& a, const int32_t* w, int32_t ip) {
  PlOpSubLink o = pl_operands<PlOpSubLink>(w);
  auto* e = o.plan.ptr<Eval>();
  int32_t n = o.nparams;
  int32_t size = o.workspace;
  plr_need_cells(a, 2 * static_cast<int64_t>(n));
  if (size < 0) plr_bad_code();
  int32_t from = a.top - 2 * n;
  plr_sync(a);
  QVVar res{};
  bool ok = true;
  {
    PlStmtParams params(&a.stack[from], n);
    auto* ws = static_cast<char*>(mc_alloc0(curr_mem(), static_cast<uint64_t>(size) + 8));
    try {
      compute_expr(e, &res, ws);
    } catch (const QVEx1&) {
      ok = false;
    }
    mc_free(ws);
  }
  plr_release_range(a, from);
  if (!ok) {
    var_release(&res);
    PLH_RAISED(ip + pl_op_words(w[0]));
  }
  a.stack[a.top++] = res;
  return ip + pl_op_words(w[0]);
}
#undef PLH_FAIL
#undef PLH_RAISED
#undef PLH_PUSH_CHECK

template <bool kTraced>
void plr_run(PlRunAct& a, Thd* thd, PlRunExitGuard& guard) {
  const int32_t push_limit = g_func_stack_size - 1;
  const int32_t frame_limit = 3 * g_max_call_level;
  int32_t ip = a.ip;

#define PL_PUSH_CHECK(next)                                         \
  do {                                                              \
    if (a.top >= push_limit) PL_FAIL((next), err::FUNC_STACK_OV);   \
  } while (0)
// Goes on where an instruction helper answered: its next ip, or the
// handlers' ip after its error.
#define PL_GO(helper_call)                   \
  do {                                       \
    int32_t next_ip = (helper_call);         \
    if (next_ip == kPlErrorPath) goto dispatch; \
    ip = next_ip;                            \
  } while (0)

  // The traced loop looks at the debugger's step mode before every
  // instruction; the plain one only where control can come back (loop
  // checks, calls, returns, the error path) and goes over to the traced
  // loop once a debugger has set a mode.
  static const uint8_t kNotTraced = 0;
  const uint8_t* trace_mode = thd->dbc ? &thd->dbc->trace_mode : &kNotTraced;

#define PL_TRACE_POLL()                                                                   \
  do {                                                                                    \
    if (!kTraced && __builtin_expect(__atomic_load_n(trace_mode, __ATOMIC_RELAXED) != 0, 0)) { \
      a.ip = ip;                                                                          \
      plr_run<true>(a, thd, guard);                                                              \
      return;                                                                             \
    }                                                                                     \
  } while (0)

dispatch:
  ip = a.ip;
  PL_TRACE_POLL();
  for (;;) {
    if (kTraced && __builtin_expect(__atomic_load_n(trace_mode, __ATOMIC_RELAXED) != 0, 0))
      tracer_ctl(thd->dbc, a.proc, a.entry_level + a.depth, ip);
    if (ip < 0 || ip >= a.proc->code_len) plr_bad_code();
    const int32_t* w = a.code + ip;
    int32_t op = w[0];
    {
      // The whole instruction lies in the code, its operand cells in the frame.
      int words = pl_op_words(op);
      if (words && (words > a.proc->code_len - ip || a.top - a.base < pl_op_pops(op))) {
        plr_record_position(a, ip);
        plr_bad_code();
      }
    }
    switch (op) {
      case OPC_NULLOP:
        ip += kPlWords<OPC_NULLOP>;
        break;
      case OPC_TRANS_BEGIN:
        begin_trans(false, false);
        ip += kPlWords<OPC_TRANS_BEGIN>;
        break;
      case OPC_TRANS_ABORT:
        if (trigger_owns_trans()) PL_FAIL(ip + kPlWords<OPC_TRANS_ABORT>, err::TRIG_NO_DDL);
        abort_trans(thd->curr_trans);
        begin_trans(false, false);
        ip += kPlWords<OPC_TRANS_ABORT>;
        break;
      case OPC_TRANS_COMMIT:
        if (trigger_owns_trans()) PL_FAIL(ip + kPlWords<OPC_TRANS_COMMIT>, err::TRIG_NO_DDL);
        commit_trans(thd->curr_trans);
        begin_trans(false, false);
        ip += kPlWords<OPC_TRANS_COMMIT>;
        break;
      case OPC_TRANS_RB_TO:
        if (trigger_owns_trans()) PL_FAIL(ip + kPlWords<OPC_TRANS_RB_TO>, err::TRIG_NO_DDL);
        {
          int32_t len;
          rollback_trans_to(plr_const_entry(a, pl_operands<PlOpText>(w).text, &len));
        }
        ip += kPlWords<OPC_TRANS_RB_TO>;
        break;
      case OPC_TRANS_SAVEPOINT:
        if (trigger_owns_trans()) PL_FAIL(ip + kPlWords<OPC_TRANS_SAVEPOINT>, err::TRIG_NO_DDL);
        {
          int32_t len;
          create_savepoint(plr_const_entry(a, pl_operands<PlOpText>(w).text, &len));
        }
        ip += kPlWords<OPC_TRANS_SAVEPOINT>;
        break;
      case OPC_ATRAN_BEGIN:
        thd->in_func = 0;
        begin_autonomous_trans();
        plr_routine_frame(a)->block = kFrameAutonomous;
        ip += kPlWords<OPC_ATRAN_BEGIN>;
        break;
      case OPC_ATRAN_POP:
        thd->in_func = a.in_func;
        pop_autonomous_trans();
        plr_routine_frame(a)->block = kFrameRoutine;
        ip += kPlWords<OPC_ATRAN_POP>;
        break;
      case OPC_PUSH_FRAME: {
        ++a.level;
        plr_exec_level(a.frames) = a.level;
        a.frames[a.level] = PlRunFrame{thd->user_id, thd->schema_id, a.proc, a.code, a.consts, ip + 1,
                                    a.base, a.top, pl_operands<PlOpPushFrame>(w).extab, 0, kFrameBlock};
        if (a.level >= frame_limit) PL_FAIL(ip + kPlWords<OPC_PUSH_FRAME>, err::FRAME_STACK_OV);
        ip += kPlWords<OPC_PUSH_FRAME>;
        break;
      }
      case OPC_POP_FRAME: {
        plr_forget_handled(a, a.level);
        plr_release_range(a, a.frames[a.level].top_at_push);
        --a.level;
        plr_exec_level(a.frames) = a.level;
        ip += kPlWords<OPC_POP_FRAME>;
        break;
      }
      case OPC_CLR_EX:
        plr_forget_handled(a, a.level);
        a.saved_msg[0] = 0;
        if (thd->err_level > ERR_NOTICE) plr_forget_error(thd);
        a.err_level = 0;
        ip += kPlWords<OPC_CLR_EX>;
        break;
      case OPC_THROW: {
        PL_GO(plr_throw(a, w, ip));
        break;
      }
      case OPC_RAISE_T:
      case OPC_RAISE_S: {
        PL_GO(plr_raise(a, w, ip));
        break;
      }

      // Constants.
      case OPC_CONST_NULL:
        memset(&a.stack[a.top++], 0, sizeof(QVVar));
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_NULL>);
        ip += kPlWords<OPC_CONST_NULL>;
        break;
      case OPC_CONST_BOOL:
      case OPC_CONST_I1: {
        QVVar* c = &a.stack[a.top++];
        *c = QVVar{};
        plr_put<int8_t>(c, static_cast<int8_t>(op == OPC_CONST_BOOL ? pl_operands<PlOpBool>(w).value
                                                                    : pl_operands<PlOpImm>(w).value));
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_BOOL>);
        ip += kPlWords<OPC_CONST_BOOL>;
        break;
      }
      case OPC_CONST_I2: {
        QVVar* c = &a.stack[a.top++];
        *c = QVVar{};
        plr_put<int16_t>(c, static_cast<int16_t>(pl_operands<PlOpImm>(w).value));
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_I2>);
        ip += kPlWords<OPC_CONST_I2>;
        break;
      }
      case OPC_CONST_I: {
        QVVar* c = &a.stack[a.top++];
        *c = QVVar{};
        plr_put<int32_t>(c, pl_operands<PlOpImm>(w).value);
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_I>);
        ip += kPlWords<OPC_CONST_I>;
        break;
      }
      case OPC_CONST_F: {
        QVVar* c = &a.stack[a.top++];
        *c = QVVar{};
        plr_put<int32_t>(c, pl_operands<PlOpFloat>(w).bits);
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_F>);
        ip += kPlWords<OPC_CONST_F>;
        break;
      }
      case OPC_CONST_L:
      case OPC_CONST_D: {
        QVVar* c = &a.stack[a.top++];
        *c = QVVar{};
        plr_put<int64_t>(c, op == OPC_CONST_D ? pl_operands<PlOpDouble>(w).value.get()
                                              : pl_operands<PlOpLong>(w).value.get());
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_L>);
        ip += kPlWords<OPC_CONST_L>;
        break;
      }
      case OPC_CONST_N:
      case OPC_CONST_STR:
      case OPC_CONST_UTFSTR: {
        int32_t n;
        int32_t off = op == OPC_CONST_N ? pl_operands<PlOpNumeric>(w).num : pl_operands<PlOpText>(w).text;
        const char* bytes = plr_const_entry(a, off, &n);
        if (n > static_cast<int32_t>(VAR_LEN_MASK)) plr_bad_code();
        QVVar* c = &a.stack[a.top++];
        c->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(n);
        c->cap = 0;
        c->data.ptr = const_cast<char*>(bytes);
        c->buf = nullptr;
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_N>);
        ip += kPlWords<OPC_CONST_N>;
        break;
      }
      case OPC_CONST_CLOB: {
        // A large-object handle over the constant's bytes, not owning them.
        int32_t n;
        const char* bytes = plr_const_entry(a, pl_operands<PlOpText>(w).text, &n);
        auto* o = static_cast<Blob*>(mc_alloc(curr_mem(), sizeof(Blob)));
        o->kind = LOB_BY_PTR;
        o->len = static_cast<uint32_t>(n);
        o->u.ptr = const_cast<char*>(bytes);
        QVVar* c = &a.stack[a.top++];
        c->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
        c->cap = CAP_OWNED;
        c->data.ptr = o;
        c->buf = nullptr;
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_CLOB>);
        ip += kPlWords<OPC_CONST_CLOB>;
        break;
      }
      case OPC_LOAD_GVAR:
        plr_load_gvar(thd, pl_operands<PlOpGlobal>(w).global, &a.stack[a.top++]);
        PL_PUSH_CHECK(ip + kPlWords<OPC_LOAD_GVAR>);
        ip += kPlWords<OPC_LOAD_GVAR>;
        break;
      case OPC_STO_GVAR: {
        QVVar* c = &a.stack[--a.top];
        plr_set_gvar(thd, pl_operands<PlOpGlobal>(w).global, c);
        var_release(c);
        ip += kPlWords<OPC_STO_GVAR>;
        break;
      }
      case OPC_LOAD_VAR: {
        int32_t n = pl_operands<PlOpVar>(w).var;
        QVVar* v = n <= kPlVarMaxSlot ? plr_slot(a, n) : plr_package_var(a, n);
        if (v->len & VAR_REF) v = static_cast<QVVar*>(v->data.ptr);
        plr_view(&a.stack[a.top++], v);
        PL_PUSH_CHECK(ip + kPlWords<OPC_LOAD_VAR>);
        ip += kPlWords<OPC_LOAD_VAR>;
        break;
      }
      case OPC_LOAD_OBJ: {
        // Packed objects are unpacked by the collection runtime; a handle or
        // a plain value is pushed as LOAD_VAR pushes it.
        QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var);
        if (!(v->len & VAR_OBJECT) && (!var_present(v) || ((v->len & VAR_OUTLINE) && !v->data.ptr)))
          memset(v, 0, sizeof *v);
        plr_view(&a.stack[a.top++], v);
        PL_PUSH_CHECK(ip + kPlWords<OPC_LOAD_OBJ>);
        ip += kPlWords<OPC_LOAD_OBJ>;
        break;
      }
      case OPC_L_REF: {
        QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var);
        QVVar* c = &a.stack[a.top++];
        c->len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
        c->cap = 0;
        c->data.ptr = v;
        c->buf = nullptr;
        PL_PUSH_CHECK(ip + kPlWords<OPC_L_REF>);
        ip += kPlWords<OPC_L_REF>;
        break;
      }
      case OPC_L_REF0:
        // An empty address (no such member) passes a plain NULL instead.
        if (a.stack[a.top - 1].data.ptr) a.stack[a.top - 1].len |= VAR_REF;
        PL_PUSH_CHECK(ip + kPlWords<OPC_L_REF0>);
        ip += kPlWords<OPC_L_REF0>;
        break;
      case OPC_L_REF_CLR: {
        QVVar* v = plr_slot(a, pl_operands<PlOpVar>(w).var);
        if (v->len & VAR_REF) v = static_cast<QVVar*>(v->data.ptr);
        var_release(v);
        QVVar* c = &a.stack[a.top++];
        c->len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
        c->cap = 0;
        c->data.ptr = v;
        c->buf = nullptr;
        PL_PUSH_CHECK(ip + kPlWords<OPC_L_REF_CLR>);
        ip += kPlWords<OPC_L_REF_CLR>;
        break;
      }
      case OPC_PARA_REF: {
        int32_t n = pl_operands<PlOpParam>(w).param;
        if (n < 0 || n >= thd->param_num || !thd->params) qv_raise(ERR_ERROR, err::PARAM_NOT_EXIST, n + 1);
        QVVar* c = &a.stack[a.top++];
        c->len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
        c->cap = 0;
        c->data.ptr = &thd->params[n].val;
        c->buf = nullptr;
        PL_PUSH_CHECK(ip + kPlWords<OPC_PARA_REF>);
        ip += kPlWords<OPC_PARA_REF>;
        break;
      }

      // Stores.
      // A store finds its variable before it pops the value: the first use
      // of a package variable runs the package's initialisation above the
      // stack top, where a popped value would be overwritten.
      case OPC_STO: {
        bool global;
        QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var, &global);
        QVVar* src = &a.stack[--a.top];
        if (!global && !(src->len & (VAR_OUTLINE | VAR_OBJECT | VAR_REF)) && !(v->cap & CAP_OWNED)) {
          v->data = src->data;
          v->len = src->len;  // a fixed-width value: inline, keeps the variable's buffer
        } else {
          plr_assign(v, src, global);
        }
        ip += kPlWords<OPC_STO>;
        break;
      }
      case OPC_STO_NOPOP: {
        QVVar* src = &a.stack[a.top - 1];
        bool global;
        QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var, &global);
        plr_assign(v, src, global);
        ip += kPlWords<OPC_STO_NOPOP>;
        break;
      }
      case OPC_STO_REC:
      case OPC_STO_BIN:
      case OPC_STO_LOB:
      case OPC_STO_OBJ: {
        bool global;
        QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var, &global);
        QVVar* src = &a.stack[--a.top];
        plr_assign(v, src, global);
        if (global && op != OPC_STO_BIN) v->cap |= CAP_GLOBAL;
        var_release(src);
        ip += kPlWords<OPC_STO_REC>;
        break;
      }
      case OPC_STO_N: {
        PL_GO(plr_sto_n(a, w, ip));
        break;
      }
      case OPC_STO_STR: {
        PlOpStoFit o = pl_operands<PlOpStoFit>(w);
        bool global;
        QVVar* v = plr_var(a, o.var, &global);
        QVVar* src = &a.stack[--a.top];
        if (!var_present(src)) {
          plr_copy_bytes(v, src, curr_mem());
        } else {
          const char* s = plr_bytes(src);
          uint32_t n = fit_text_len(s, var_len(src), o.typmod);
          plr_set_str(v, s, n, global ? plr_gmem() : curr_mem());
        }
        var_release(src);
        ip += kPlWords<OPC_STO_STR>;
        break;
      }
      case OPC_TYPE_CONVERT: {
        // The widening of loop arithmetic stays in the loop; the rest is
        // plr_type_convert's.
        PlOpTypeConvert o = pl_operands<PlOpTypeConvert>(w);
        if (plr_widen_in_place(&a.stack[a.top - 1], o.from_type, o.to_type)) {
          ip += kPlWords<OPC_TYPE_CONVERT>;
          break;
        }
        PL_GO(plr_type_convert(a, w, ip));
        break;
      }

      // Arithmetic. An integer result that does not fit its width raises
      // 73, as the SQL operators do, instead of wrapping.
#define PL_BIN_INT(OPC, T, CHECKED)                        \
  case OPC: {                                              \
    QVVar* b = &a.stack[--a.top];                          \
    QVVar* x = b - 1;                                      \
    if (!var_present(x) || !var_present(b)) {              \
      plr_set_null(x);                                     \
    } else {                                               \
      T p = plr_get<T>(x), q = plr_get<T>(b), r;           \
      if (CHECKED(p, q, &r)) PL_FAIL(ip + kPlWords<OPC>, err::DATA_LEN); \
      plr_put<T>(x, r);                                    \
    }                                                      \
    ip += kPlWords<OPC>;                                \
    break;                                                 \
  }
      PL_BIN_INT(OPC_ADD_I, int32_t, __builtin_add_overflow)
      PL_BIN_INT(OPC_ADD_L, int64_t, __builtin_add_overflow)
      PL_BIN_INT(OPC_SUB_I, int32_t, __builtin_sub_overflow)
      PL_BIN_INT(OPC_SUB_L, int64_t, __builtin_sub_overflow)
      PL_BIN_INT(OPC_MUL_I, int32_t, __builtin_mul_overflow)
      PL_BIN_INT(OPC_MUL_L, int64_t, __builtin_mul_overflow)
#undef PL_BIN_INT
#define PL_BIN_REAL(OPC, T, EXPR)                    \
  case OPC: {                                        \
    QVVar* b = &a.stack[--a.top];                    \
    QVVar* x = b - 1;                                \
    if (!var_present(x) || !var_present(b))          \
      plr_set_null(x);                                \
    else                                             \
      plr_put<T>(x, plr_get<T>(x) EXPR plr_get<T>(b));  \
    ip += kPlWords<OPC>;                        \
    break;                                           \
  }
      PL_BIN_REAL(OPC_ADD_F, float, +)
      PL_BIN_REAL(OPC_ADD_D, double, +)
      PL_BIN_REAL(OPC_SUB_F, float, -)
      PL_BIN_REAL(OPC_SUB_D, double, -)
      PL_BIN_REAL(OPC_MUL_F, float, *)
      PL_BIN_REAL(OPC_MUL_D, double, *)
#undef PL_BIN_REAL
#define PL_DIV_INT(OPC, T, IS_MOD)                                       \
  case OPC: {                                                            \
    QVVar* b = &a.stack[--a.top];                                        \
    QVVar* x = b - 1;                                                    \
    if (!var_present(x) || !var_present(b)) {                            \
      plr_set_null(x);                                                    \
    } else {                                                             \
      T p = plr_get<T>(x), q = plr_get<T>(b);                              \
      if (q == 0) {                                                      \
        thd->in_func = a.in_func;                                        \
        PL_FAIL(ip + kPlWords<OPC>, err::DIV_ZERO);                 \
      }                                                                  \
      if (q == -1 && !IS_MOD && p == std::numeric_limits<T>::min()) PL_FAIL(ip + kPlWords<OPC>, err::DATA_LEN); \
      if (q == -1) plr_put<T>(x, IS_MOD ? T(0) : static_cast<T>(-p));    \
      else plr_put<T>(x, IS_MOD ? static_cast<T>(p % q) : static_cast<T>(p / q)); \
    }                                                                    \
    ip += kPlWords<OPC>;                                            \
    break;                                                               \
  }
      PL_DIV_INT(OPC_DIV_I, int32_t, false)
      PL_DIV_INT(OPC_DIV_L, int64_t, false)
      PL_DIV_INT(OPC_MOD_I, int32_t, true)
      PL_DIV_INT(OPC_MOD_L, int64_t, true)
#undef PL_DIV_INT
#define PL_DIV_REAL(OPC, T)                   \
  case OPC: {                                 \
    QVVar* b = &a.stack[--a.top];             \
    QVVar* x = b - 1;                         \
    if (!var_present(x) || !var_present(b)) { \
      plr_set_null(x);                         \
    } else {                                  \
      T q = plr_get<T>(b);                     \
      if (q == T(0)) {                        \
        thd->in_func = a.in_func;             \
        PL_FAIL(ip + kPlWords<OPC>, err::DIV_ZERO); \
      }                                       \
      plr_put<T>(x, plr_get<T>(x) / q);         \
    }                                         \
    ip += kPlWords<OPC>;                 \
    break;                                    \
  }
      PL_DIV_REAL(OPC_DIV_F, float)
      PL_DIV_REAL(OPC_DIV_D, double)
#undef PL_DIV_REAL
      case OPC_ADD_N:
      case OPC_SUB_N:
      case OPC_MUL_N:
      case OPC_DIV_N: {
        QVVar* b = &a.stack[--a.top];
        int e = plr_num_op(op, b - 1, b);
        if (e) {
          var_release(b);
          if (e == err::DIV_ZERO) thd->in_func = a.in_func;
          PL_FAIL(ip + kPlWords<OPC_ADD_N>, e);
        }
        ip += kPlWords<OPC_ADD_N>;
        break;
      }
      case OPC_ADD_STR: {
        QVVar* b = &a.stack[--a.top];
        plr_concat(b - 1, b);
        ip += kPlWords<OPC_ADD_STR>;
        break;
      }
#define PL_NEG(OPC, T)                                                                 \
  case OPC: {                                                                          \
    QVVar* x = &a.stack[a.top - 1];                                                    \
    if (var_present(x)) {                                                              \
      if (plr_get<T>(x) == std::numeric_limits<T>::min()) PL_FAIL(ip + kPlWords<OPC_ADD_STR>, err::DATA_LEN); \
      plr_put<T>(x, static_cast<T>(-plr_get<T>(x)));                                   \
    }                                                                                  \
    ip += kPlWords<OPC_ADD_STR>;                                                                           \
    break;                                                                             \
  }
      PL_NEG(OPC_NEG_I1, int8_t)
      PL_NEG(OPC_NEG_I2, int16_t)
      PL_NEG(OPC_NEG_I, int32_t)
      PL_NEG(OPC_NEG_L, int64_t)
#undef PL_NEG
      case OPC_NEG_F: {
        QVVar* x = &a.stack[a.top - 1];
        if (var_present(x)) plr_put<float>(x, -plr_get<float>(x));
        ip += kPlWords<OPC_NEG_F>;
        break;
      }
      case OPC_NEG_D: {
        QVVar* x = &a.stack[a.top - 1];
        if (var_present(x)) plr_put<double>(x, -plr_get<double>(x));
        ip += kPlWords<OPC_NEG_D>;
        break;
      }
      case OPC_NEG_N: {
        QVVar* x = &a.stack[a.top - 1];
        if (var_present(x) && var_len(x) > 0) {
          uint8_t r[DEC_MAX_LEN];
          uint32_t n = var_len(x) > DEC_MAX_LEN ? DEC_MAX_LEN : var_len(x);
          memcpy(r, plr_bytes(x), n);
          r[0] ^= DEC_SIGN;
          QVVar t{};
          var_write(&t, r, n);
          var_release(x);
          *x = t;
        }
        ip += kPlWords<OPC_NEG_N>;
        break;
      }

      // Booleans: three-valued, NULL taken as unknown.
      case OPC_AND:
      case OPC_OR: {
        QVVar* b = &a.stack[--a.top];
        QVVar* x = b - 1;
        int p = var_present(x) ? (x->data.i1 > 0 ? 1 : x->data.i1 == 0 ? 0 : -1) : -1;
        int q = var_present(b) ? (b->data.i1 > 0 ? 1 : b->data.i1 == 0 ? 0 : -1) : -1;
        int r;
        if (op == OPC_AND) r = (p == 0 || q == 0) ? 0 : (p == 1 && q == 1) ? 1 : -1;
        else r = (p == 1 || q == 1) ? 1 : (p == 0 && q == 0) ? 0 : -1;
        plr_set_bool(x, static_cast<int8_t>(r));
        ip += kPlWords<OPC_AND>;
        break;
      }
      case OPC_NOT: {
        QVVar* x = &a.stack[a.top - 1];
        int p = var_present(x) ? (x->data.i1 > 0 ? 1 : x->data.i1 == 0 ? 0 : -1) : -1;
        plr_set_bool(x, static_cast<int8_t>(p < 0 ? -1 : 1 - p));
        ip += kPlWords<OPC_NOT>;
        break;
      }

      // Comparisons into a Boolean.
      case OPC_CMPGI: case OPC_CMPGL: case OPC_CMPGF: case OPC_CMPGD: case OPC_CMPGN: case OPC_CMPGS:
      case OPC_CMPLI: case OPC_CMPLL: case OPC_CMPLF: case OPC_CMPLD: case OPC_CMPLN: case OPC_CMPLS:
      case OPC_CMPEI: case OPC_CMPEL: case OPC_CMPEF: case OPC_CMPED: case OPC_CMPEN: case OPC_CMPES:
      case OPC_CMPNEI: case OPC_CMPNEL: case OPC_CMPNEF: case OPC_CMPNED: case OPC_CMPNEN: case OPC_CMPNES:
      case OPC_CMPGEI: case OPC_CMPGEL: case OPC_CMPGEF: case OPC_CMPGED: case OPC_CMPGEN: case OPC_CMPGES:
      case OPC_CMPLEI: case OPC_CMPLEL: case OPC_CMPLEF: case OPC_CMPLED: case OPC_CMPLEN: case OPC_CMPLES: {
        static const PlRunRel rels[] = {PLR_G, PLR_L, PLR_E, PLR_NE, PLR_GE, PLR_LE};
        static const char kinds[] = "ILFDNS";
        int i = op - OPC_CMPGI;
        QVVar* b = &a.stack[--a.top];
        plr_cmp_cell(thd, rels[i / 6], kinds[i % 6], b - 1, b);
        ip += kPlWords<OPC_CMPGI>;
        break;
      }

      // LEAST and GREATEST, pairwise.
#define PL_MINMAX(OPC, T, IS_MAX)                                \
  case OPC: {                                                    \
    QVVar* b = &a.stack[--a.top];                                \
    QVVar* x = b - 1;                                            \
    if (!var_present(x) || !var_present(b)) {                    \
      plr_set_null(x);                                            \
    } else {                                                     \
      T p = plr_get<T>(x), q = plr_get<T>(b);                      \
      if (IS_MAX ? q > p : q < p) plr_put<T>(x, q);               \
    }                                                            \
    ip += kPlWords<OPC>;                                    \
    break;                                                       \
  }
      PL_MINMAX(OPC_MIN_I1, int8_t, false)
      PL_MINMAX(OPC_MIN_I2, int16_t, false)
      PL_MINMAX(OPC_MIN_I, int32_t, false)
      PL_MINMAX(OPC_MIN_L, int64_t, false)
      PL_MINMAX(OPC_MIN_F, float, false)
      PL_MINMAX(OPC_MIN_D, double, false)
      PL_MINMAX(OPC_MAX_I1, int8_t, true)
      PL_MINMAX(OPC_MAX_I2, int16_t, true)
      PL_MINMAX(OPC_MAX_I, int32_t, true)
      PL_MINMAX(OPC_MAX_L, int64_t, true)
      PL_MINMAX(OPC_MAX_F, float, true)
      PL_MINMAX(OPC_MAX_D, double, true)
#undef PL_MINMAX
      case OPC_MIN_NUM:
      case OPC_MAX_NUM:
      case OPC_MIN_STR:
      case OPC_MAX_STR: {
        QVVar* b = &a.stack[--a.top];
        plr_minmax_var(thd, op == OPC_MAX_NUM || op == OPC_MAX_STR, op == OPC_MIN_NUM || op == OPC_MAX_NUM, b - 1, b);
        ip += kPlWords<OPC_MIN_NUM>;
        break;
      }

      // Returns.
      case OPC_RET:
      case OPC_RET_SELF:
      case OPC_RET_NULL: {
        int32_t k = pl_operands<PlOpRet>(w).frames;
        // The routine's frames: its own and the blocks it is inside.
        if (k < 1 || k > a.level - a.entry_level) plr_bad_code();
        QVVar ret{};
        int32_t frame_base = a.base;
        if (op == OPC_RET) plr_take_ret(&a.stack[a.top - 1], &ret);
        a.level -= k;
        --a.depth;
        plr_exec_level(a.frames) = a.level;
        thd->err_level = 0;
        a.saved_msg[0] = 0;
        bool entry = a.level <= a.entry_level;
        if (op == OPC_RET_SELF) {
          if (entry) {
            if (a.result) var_move(a.result, &a.stack[frame_base]);
            plr_release_range(a, frame_base);
          } else {
            plr_release_range(a, frame_base + 1);
          }
        } else {
          plr_release_range(a, frame_base);
          if (op == OPC_RET_NULL) {
            if (entry && a.result) memset(a.result, 0, sizeof(QVVar));
          } else if (entry) {
            if (a.result) var_move(a.result, &ret);
            else var_release(&ret);
          }
        }
        if (entry) {
          a.top = frame_base;
          return;  // the exit guard restores the thread
        }
        PlRunFrame* f = &a.frames[a.level];
        plr_restore_from(a, f);
        ip = f->resume;
        if (op == OPC_RET) a.stack[frame_base] = ret;
        else if (op == OPC_RET_NULL) memset(&a.stack[frame_base], 0, sizeof(QVVar));
        a.top = frame_base + 1;
        a.err_level = 0;
        PL_TRACE_POLL();
        break;
      }

      // Jumps and tests.
      case OPC_JTRUE: {
        PlOpJump2 o = pl_operands<PlOpJump2>(w);
        QVVar* b = &a.stack[--a.top];
        ip = b->data.i1 > 0 ? o.then_ip : o.else_ip;
        break;
      }
      case OPC_CMPJGI: case OPC_CMPJLI: case OPC_CMPJEI: case OPC_CMPJNEI: case OPC_CMPJGEI: case OPC_CMPJLEI: {
        a.top -= 2;
        QVVar* l = &a.stack[a.top];
        QVVar* r = l + 1;
        bool res = false;
        if (var_present(l) && var_present(r)) {
          int32_t p = l->data.i4, q = r->data.i4;
          switch (op) {
            case OPC_CMPJGI: res = p > q; break;
            case OPC_CMPJLI: res = p < q; break;
            case OPC_CMPJEI: res = p == q; break;
            case OPC_CMPJNEI: res = p != q; break;
            case OPC_CMPJGEI: res = p >= q; break;
            default: res = p <= q; break;
          }
        }
        PlOpJump2 o = pl_operands<PlOpJump2>(w);
        ip = res ? o.then_ip : o.else_ip;
        break;
      }
      case OPC_CMPJGI1: case OPC_CMPJGI2: case OPC_CMPJGL: case OPC_CMPJGF: case OPC_CMPJGD: case OPC_CMPJGN:
      case OPC_CMPJGS: case OPC_CMPJLI1: case OPC_CMPJLI2: case OPC_CMPJLL: case OPC_CMPJLF: case OPC_CMPJLD:
      case OPC_CMPJLN: case OPC_CMPJLS: case OPC_CMPJEB: case OPC_CMPJEI1: case OPC_CMPJEI2: case OPC_CMPJEL:
      case OPC_CMPJEF: case OPC_CMPJED: case OPC_CMPJEN: case OPC_CMPJES: case OPC_CMPJELOB: case OPC_CMPJEGUID:
      case OPC_CMPJNEB: case OPC_CMPJNEI1: case OPC_CMPJNEI2: case OPC_CMPJNEL: case OPC_CMPJNEF: case OPC_CMPJNED:
      case OPC_CMPJNEN: case OPC_CMPJNES: case OPC_CMPJNELOB: case OPC_CMPJNEGUID: case OPC_CMPJGEI1:
      case OPC_CMPJGEI2: case OPC_CMPJGEL: case OPC_CMPJGEF: case OPC_CMPJGED: case OPC_CMPJGEN: case OPC_CMPJGES:
      case OPC_CMPJLEI1: case OPC_CMPJLEI2: case OPC_CMPJLEL: case OPC_CMPJLEF: case OPC_CMPJLED: case OPC_CMPJLEN:
      case OPC_CMPJLES: {
        a.top -= 2;
        QVVar* l = &a.stack[a.top];
        PlOpJump2 o = pl_operands<PlOpJump2>(w);
        ip = plr_cmpj_slow(thd, plr_jmp_kind(op), l, l + 1) ? o.then_ip : o.else_ip;
        break;
      }
      case OPC_JZ:
        ip = a.no_more_rows == 1 ? pl_operands<PlOpJump>(w).target : ip + kPlWords<OPC_JZ>;
        break;
      case OPC_JMP:
        ip = pl_operands<PlOpJump>(w).target;
        break;
      case OPC_POP:
        var_release(&a.stack[--a.top]);
        ip += kPlWords<OPC_POP>;
        break;
      case OPC_GOTO: {
        PlOpGoto o = pl_operands<PlOpGoto>(w);
        int32_t n = o.frames;
        // Only block frames of the running routine can be left.
        if (n < 0 || n >= a.level - a.entry_level) plr_bad_code();
        for (int32_t l = a.level - n + 1; l <= a.level; ++l)
          if (a.frames[l].block != kFrameBlock) plr_bad_code();
        if (n > 0) {
          plr_release_range(a, a.frames[a.level - n + 1].top_at_push);
          a.level -= n;
          plr_exec_level(a.frames) = a.level;
        }
        ip = o.target;
        PL_TRACE_POLL();
        break;
      }
      case OPC_REP: {
        int32_t here = ip;
        ip = pl_operands<PlOpJump>(w).target;
        if (++a.loops % kPlLoopCheck == 0) {
          plr_loop_checks(a, here);
          PL_TRACE_POLL();
        }
        break;
      }
      case OPC_IF_NULL:
      case OPC_IF_NULL_KEEP:
      case OPC_IF_NOTNULL: {
        QVVar* x = &a.stack[a.top - 1];
        bool null = !var_present(x) || (g_empty_str_as_null && var_len(x) == 0);
        if (op != OPC_IF_NULL_KEEP) --a.top;
        PlOpJump2 o = pl_operands<PlOpJump2>(w);
        ip = (op == OPC_IF_NOTNULL ? !null : null) ? o.then_ip : o.else_ip;
        break;
      }
      case OPC_ADJ_SP: {
        PlOpAdjSp o = pl_operands<PlOpAdjSp>(w);
        int32_t locals = o.locals, args = o.args;
        // The arguments lie above the caller's frame (the entry routine's
        // were pushed by whoever called the activation).
        int32_t floor = a.level > a.entry_level + 1 ? a.frames[a.level - 1].base : 0;
        if (locals < 0 || args < 0 || args > a.top - floor) plr_bad_code();
        a.base = a.top - args;
        a.frames[a.level].base = a.base;
        if (a.level == a.entry_level + 1 && a.depth == 1) guard.arg_num = args;
        if (a.top + locals >= push_limit) {
          int32_t room = push_limit - a.top;
          if (room > 0) memset(&a.stack[a.top], 0, sizeof(QVVar) * static_cast<size_t>(room));
          if (room > 0) a.top += room;
          PL_FAIL(ip + kPlWords<OPC_ADJ_SP>, err::FUNC_STACK_OV);
        }
        memset(&a.stack[a.top], 0, sizeof(QVVar) * static_cast<size_t>(locals));
        a.top += locals;
        a.frames[a.level].top_at_push = a.top;
        ip += kPlWords<OPC_ADJ_SP>;
        break;
      }
      // A loop counter's step. Stepping past the type's end leaves the
      // counter NULL instead of wrapping: the loop head's comparison then
      // ends the loop, which has run its last value.
      case OPC_INC_I:
      case OPC_DEC_I: {
        QVVar* v = plr_slot(a, pl_operands<PlOpVar>(w).var);
        int32_t x;
        if (__builtin_add_overflow(v->data.i4, op == OPC_INC_I ? 1 : -1, &x)) {
          plr_set_null(v);
        } else {
          v->len = (v->len & ~(VAR_LEN_MASK | VAR_OUTLINE)) | VAR_PRESENT | 4;
          v->data.i4 = x;
        }
        ip += kPlWords<OPC_INC_I>;
        break;
      }
      case OPC_INC_L:
      case OPC_DEC_L: {
        QVVar* v = plr_slot(a, pl_operands<PlOpVar>(w).var);
        int64_t x;
        if (__builtin_add_overflow(v->data.i8, op == OPC_INC_L ? 1 : -1, &x)) {
          plr_set_null(v);
        } else {
          v->len = (v->len & ~(VAR_LEN_MASK | VAR_OUTLINE)) | VAR_PRESENT | 8;
          v->data.i8 = x;
        }
        ip += kPlWords<OPC_INC_L>;
        break;
      }
      case OPC_TEST_IN: {
        PlOpTestIn o = pl_operands<PlOpTestIn>(w);
        int32_t n = o.val_num;
        plr_need_cells(a, static_cast<int64_t>(n) + 1);
        a.top -= n + 1;
        QVVar* x = &a.stack[a.top];
        int8_t r = plr_test_in(x, x + 1, n, o.type_id);
        for (int32_t i = 0; i <= n; ++i) var_release(&x[i]);
        plr_set_bool(x, r);
        ++a.top;
        PL_PUSH_CHECK(ip + kPlWords<OPC_TEST_IN>);
        ip += kPlWords<OPC_TEST_IN>;
        break;
      }
      case OPC_GET_OLD_FIELD:
      case OPC_GET_NEW_FIELD: {
        // A trigger without that row (OLD of an insert, NEW of a delete, a
        // statement trigger) reads NULL.
        Record* rec = op == OPC_GET_NEW_FIELD ? thd->new_rec : thd->old_rec;
        QVVar* c = &a.stack[a.top++];
        int32_t fno = pl_operands<PlOpField>(w).field;
        if (rec && fno >= 0 && fno < rec->count) plr_view(c, var_deref(&rec->cells[fno]));
        else *c = QVVar{};
        PL_PUSH_CHECK(ip + kPlWords<OPC_GET_OLD_FIELD>);
        ip += kPlWords<OPC_GET_OLD_FIELD>;
        break;
      }
      case OPC_SET_OBJ_MEMBER: {
        PL_GO(plr_set_field(a, w, ip));
        break;
      }
      case OPC_CHK_UPDATED:
        // No UPDATE publishes the columns it assigns yet.
        plr_set_bool(&a.stack[a.top++], 0);
        PL_PUSH_CHECK(ip + kPlWords<OPC_CHK_UPDATED>);
        ip += kPlWords<OPC_CHK_UPDATED>;
        break;

      // Embedded SQL.
      case OPC_CONST_DML: {
        // The record is looked up when the statement runs, with its
        // parameters' types installed (EXE_DML and the INTO forms).
        PlOpConstDml o = pl_operands<PlOpConstDml>(w);
        QVVar* cell = plr_slot(a, o.slot);
        plr_check_sql_record(a, o.sql);
        pl_set_cell(cell, a.consts + o.sql);
        PL_PUSH_CHECK(ip + kPlWords<OPC_CONST_DML>);
        ip += kPlWords<OPC_CONST_DML>;
        break;
      }
      case OPC_DYNA_DML: {
        QVVar* t = &a.stack[a.top - 1];
        char* text = plr_utf8_text(thd, t);
        plr_sync(a);
        DMLNode* plan = nullptr;
        bool ok = pl_plan_once(text, &plan);
        var_release(t);
        --a.top;
        QVVar* cell = plr_slot(a, pl_operands<PlOpVar>(w).var);
        if (plan) {
          mc_free(text);
          plan->use_count = 1;
          pl_set_cell(cell, plan);
        } else {
          auto* d = static_cast<PlDeferred*>(mc_alloc0(curr_mem(), sizeof(PlDeferred)));
          d->tag = PL_DEFERRED_TAG;
          d->text = text;
          pl_set_cell(cell, d);
          if (!ok && thd->err_level > ERR_NOTICE) plr_forget_error(thd);
        }
        ip += kPlWords<OPC_DYNA_DML>;
        PL_TRACE_POLL();
        break;
      }
      case OPC_FREE_DML:
        pl_free_plan_cell(plr_slot(a, pl_operands<PlOpVar>(w).var));
        ip += kPlWords<OPC_FREE_DML>;
        break;
      case OPC_EXE_DML:
      case OPC_EXE_DML_INTO:
      case OPC_EXE_DML_REC:
      case OPC_EXE_DML_BULK:
      case OPC_EXE_DML_BULK_REC: {
        PL_GO(plr_exe_dml(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_SUB_LINK: {
        PL_GO(plr_sub_link(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_GET_SQL_ATTR: {
        DBC* c = thd->dbc;
        QVVar* x = &a.stack[a.top];
        *x = QVVar{};
        switch (pl_operands<PlOpSqlAttr>(w).attr) {
          case 0: plr_set_bool(x, c && c->row_found ? 1 : 0); break;
          case 1: plr_set_bool(x, c && c->row_found ? 0 : 1); break;
          case 2: plr_set_bool(x, c && c->cursor_used ? 1 : 0); break;
          case 3: plr_put<int32_t>(x, c ? c->row_count : 0); break;
          default: ip += kPlWords<OPC_GET_SQL_ATTR>; continue;
        }
        ++a.top;
        PL_PUSH_CHECK(ip + kPlWords<OPC_GET_SQL_ATTR>);
        ip += kPlWords<OPC_GET_SQL_ATTR>;
        break;
      }

      // Dynamic SQL.
      case OPC_DYNA_UTFSQL: {
        plr_sync(a);
        QVVar* t = &a.stack[a.top - 1];
        bool ok;
        {
          // The text is the routine's own: it is read in the routine's dialect,
          // whatever the calling session speaks.
          RoutineDialect dialect(a.proc);
          ok = exec_sql(plr_bytes(t), static_cast<int>(var_len(t)));
        }
        var_release(t);
        --a.top;
        if (!ok) PL_RAISED(ip + kPlWords<OPC_DYNA_UTFSQL>);
        ip += kPlWords<OPC_DYNA_UTFSQL>;
        PL_TRACE_POLL();
        break;
      }
      case OPC_DYNA_SQL:
      case OPC_DYNSQL_INSERT: {
        PL_GO(plr_dyna_sql(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_DYNA_EXEC: {
        int32_t n = pl_operands<PlOpNParams>(w).nparams;
        plr_need_cells(a, 2 * static_cast<int64_t>(n) + 1);
        int32_t from = a.top - 2 * n - 1;
        QVVar* t = &a.stack[from];
        QVVar result{};
        bool ok = true;
        {
          char* name = plr_utf8_text(thd, t);
          plr_sync(a);
          try {
            dyna_exec(name, t + 1, n, &result);
          } catch (const QVEx1&) {
            ok = false;
          }
          mc_free(name);
        }
        // The routine's value takes the name's place.
        plr_release_range(a, from);
        a.stack[a.top++] = result;
        if (!ok) PL_RAISED(ip + kPlWords<OPC_DYNA_EXEC>);
        ip += kPlWords<OPC_DYNA_EXEC>;
        PL_TRACE_POLL();
        break;
      }
      case OPC_DYNA_TSQL: {
        PL_GO(plr_dyna_tsql(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_DYNSQL_INTO:
      case OPC_DYNSQL_INTO_REC:
      case OPC_DYNSQL_BULK:
      case OPC_DYNSQL_BULK_REC: {
        PL_GO(plr_dynsql_into(a, w, ip));
        PL_TRACE_POLL();
        break;
      }

      // Calls.
      case OPC_CALL:
      case OPC_PACK_CALL: {
        auto* callee = pl_operands<PlOpCall>(w).callee.ptr<Procedure>();
        plr_sync(a);
        // A member its package's build left out may be in a later build.
        if (op == OPC_PACK_CALL && callee && !callee->code && g_pl_member_now)
          if (Procedure* now = g_pl_member_now(callee, a.proc->links)) callee = now;
        // A call made after the routine was replaced runs the new body.
        if (op == OPC_CALL && callee) callee = plr_current_build(callee, a.proc->links);
        plr_enter_stored(thd, callee, op == OPC_PACK_CALL, true);
        plr_sync(a);
        plr_push_call(a, callee, callee->entry, ip + kPlWords<OPC_CALL>);
        ip = a.ip;
        if (a.outer_depth + a.depth >= g_max_call_level) {
          a.frames[a.level].xp = 0;  // the callee has not started: its handlers do not run
          PL_FAIL(ip, err::FRAME_STACK_OV);
        }
        PL_TRACE_POLL();
        break;
      }
      case OPC_LCALL: {
        // A stored routine calling itself by name after it was replaced (a
        // CREATE OR REPLACE it ran) runs the new body.
        Procedure* target = a.proc;
        int32_t entry = pl_operands<PlOpLocalCall>(w).header;
        if (entry == a.proc->entry && a.proc->obj_id > 0 && !a.proc->package) {
          Procedure* now = plr_current_build(a.proc, a.proc->links);
          if (now != a.proc) {
            plr_sync(a);
            plr_enter_stored(thd, now, false, true);
            plr_sync(a);
            target = now;
            entry = now->entry;
          }
        }
        plr_push_call(a, target, entry, ip + kPlWords<OPC_LCALL>);
        ip = a.ip;
        if (a.outer_depth + a.depth >= g_max_call_level) {
          a.frames[a.level].xp = 0;
          PL_FAIL(ip, err::FRAME_STACK_OV);
        }
        PL_TRACE_POLL();
        break;
      }
      case OPC_CALL_INTO: {
        PL_GO(plr_call_into(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_SYS_CALL: {
        using Handler = void (*)(QVVar*, QVVar*);
        PlOpSysCall o = pl_operands<PlOpSysCall>(w);
        auto h = reinterpret_cast<Handler>(static_cast<intptr_t>(o.entry.get()));
        int32_t n = o.argc;
        plr_need_cells(a, n);
        plr_sync(a);
        QVVar* args = &a.stack[a.top - n];
        QVVar res{};
        try {
          h(args, &res);
        } catch (const QVEx1&) {
          var_release(&res);
          PL_RAISED(ip + kPlWords<OPC_SYS_CALL>);
        }
        plr_release_range(a, a.top - n);
        a.stack[a.top++] = res;
        PL_PUSH_CHECK(ip + kPlWords<OPC_SYS_CALL>);
        ip += kPlWords<OPC_SYS_CALL>;
        PL_TRACE_POLL();
        break;
      }

      // Cursors.
      case OPC_CLOSE_CURSOR: {
        QVVar* v = plr_var(a, pl_operands<PlOpVar>(w).var);
        if (Cursor* c = plr_cursor_of(v)) {
          close_cursor(thd->dbc, c);
          v->data.i8 = 0;
          if (thd->dbc) thd->dbc->cursor_used = 0;
        }
        ip += kPlWords<OPC_CLOSE_CURSOR>;
        break;
      }
      case OPC_CONST_CURSOR: {
        PL_GO(plr_const_cursor(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_DYNA_CURSOR: {
        PL_GO(plr_dyna_cursor(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_CURSOR_NEXT: {
        Cursor* c = plr_cursor_of(plr_var(a, pl_operands<PlOpVar>(w).var));
        a.no_more_rows = 1;
        if (!c) {
          if (thd->dbc) thd->dbc->row_found = 0;
          ip += kPlWords<OPC_CURSOR_NEXT>;
          break;
        }
        a.frames[a.level].resume = ip + kPlWords<OPC_CURSOR_NEXT>;
        plr_sync(a);
        bool got;
        try {
          got = cursor_next(c, true);
        } catch (const QVEx1&) {
          PL_RAISED(ip + kPlWords<OPC_CURSOR_NEXT>);
        }
        a.no_more_rows = got ? 0 : 1;
        ip += kPlWords<OPC_CURSOR_NEXT>;
        PL_TRACE_POLL();
        break;
      }
      case OPC_FETCH: {
        QVVar* top = &a.stack[a.top - 1];
        Cursor* c = plr_cursor_of(top);
        PlOpFetch o = pl_operands<PlOpFetch>(w);
        int32_t fno = o.field;
        if (!c || c->found == CUR_NOT_FOUND) {
          memset(top, 0, sizeof *top);
          ip += kPlWords<OPC_FETCH>;
          break;
        }
        if (fno < 0 || fno >= c->col_num) {
          --a.top;
          PL_FAIL(ip + kPlWords<OPC_FETCH>, err::CUR_FIELD_NO);
        }
        QVVar got{};
        try {
          plr_fetch_value(c, fno, o.type_id, o.typmod, &got);
        } catch (const QVEx1&) {
          // A value that does not fit its target is the block's to handle,
          // as in an assignment.
          if (thd->err_no != err::BAD_TYPE_ID && thd->err_no != err::DATA_LEN) throw;
          var_release(&got);
          --a.top;
          PL_RAISED(ip + kPlWords<OPC_FETCH>);
        }
        *top = got;
        ip += kPlWords<OPC_FETCH>;
        break;
      }
      case OPC_FETCH_REC:
      case OPC_FETCH_BULK:
      case OPC_FETCH_BULK_REC: {
        PL_GO(plr_fetch_rows(a, w, ip));
        PL_TRACE_POLL();
        break;
      }
      case OPC_GET_CUR_ATTR: {
        PlOpCurAttr o = pl_operands<PlOpCurAttr>(w);
        Cursor* c = plr_cursor_of(plr_var(a, o.cursor));
        int32_t code = o.attr;
        if (code > 3) {
          ip += kPlWords<OPC_GET_CUR_ATTR>;
          break;
        }
        if (!c && code != 2) {
          thd->in_func = a.in_func;
          PL_FAIL(ip + kPlWords<OPC_GET_CUR_ATTR>, err::CUR_NO_OPEN);
        }
        QVVar* x = &a.stack[a.top];
        *x = QVVar{};
        if (code == 2) plr_set_bool(x, c ? 1 : 0);
        else if (code == 3) plr_put<int32_t>(x, c->fetched);
        else if (c->found == CUR_NOT_FETCHED) memset(x, 0, sizeof *x);
        else plr_set_bool(x, static_cast<int8_t>(code == 0 ? c->found == CUR_FOUND : c->found != CUR_FOUND));
        ++a.top;
        PL_PUSH_CHECK(ip + kPlWords<OPC_GET_CUR_ATTR>);
        ip += kPlWords<OPC_GET_CUR_ATTR>;
        break;
      }

      default: {
        if (op < 0 || op >= PL_OP_COUNT || pl_op_words(op) == 0) {
          // Not an instruction: the activation ends without a value.
          return;
        }
        if (op < OPC_INIT_TAB || op > OPC_TRIM_VARRAY_N) qv_raise(ERR_ERROR, err::NO_SUPPORT);
        int32_t next = ip + pl_op_words(op);
        int32_t arg = 0;
        int fail;
        try {
          fail = plr_coll_op(a, op, w, &arg);
        } catch (...) {
          plr_record_position(a, ip);
          throw;
        }
        if (fail) PL_FAIL(next, fail, arg);
        ip = next;
        break;
      }
    }
  }
#undef PL_TRACE_POLL
#undef PL_PUSH_CHECK
#undef PL_GO
}

}  // namespace

void call_user_func(Procedure* unit, QVVar* result, int32_t rights) {
  Thd* thd = curr_thd();
  assert(thd->value_stack && thd->call_stack);
  if (!unit || !unit->valid || !unit->code)
    qv_raise(ERR_ERROR, err::PROC_UNAVAILABLE, unit && unit->name ? unit->name : "");
  if (thd->err_level >= ERR_USEREX) plr_forget_error(thd);

  // The activation holds the record the unit lives in (the units it calls
  // are held by that record's links) until it has left.
  struct Held {
    QVDBObj* o;
    ~Held() { drop_unit(o); }
  } held{unit->holder};
  hold_unit(unit->holder);

  PlRunAct a;
  a.thd = thd;
  a.stack = static_cast<QVVar*>(thd->value_stack);
  a.frames = static_cast<PlRunFrame*>(thd->call_stack);
  a.entry_top = a.top = thd->value_top;
  PlRunExitGuard guard(&a, thd);
  bool as_owner = rights == PL_RUN_AS_OWNER || (rights == PL_RUN_BY_MODE && unit->rights != PL_RIGHTS_INVOKER);
  if (as_owner) {
    thd->user_id = unit->owner_id;
    thd->schema_id = unit->schema_id;
  }
  for (List* c = unit->access; c; c = lnext(c))
    if (!check_auth_tree(static_cast<const AuthChk*>(lfirst(c)), unit->db_id, thd->user_id))
      qv_raise(ERR_ERROR, err::NO_AUTH);

  a.entry_level = plr_exec_level(a.frames);
  a.level = a.entry_level + 1;
  if (a.level >= 3 * g_max_call_level) qv_raise(ERR_ERROR, err::FRAME_STACK_OV);
  // The routines of the activations around this one count toward the call
  // depth: a function recursing through its own SQL stops at the limit too.
  a.outer_depth = 0;
  for (int32_t l = 1; l <= a.entry_level; ++l)
    if (a.frames[l].block != kFrameBlock) ++a.outer_depth;
  if (a.outer_depth + 1 >= g_max_call_level) qv_raise(ERR_ERROR, err::FRAME_STACK_OV);
  a.in_func = thd->in_func;
  if (unit->ret_type) thd->in_func = 1;
  thd->call_level = 2;
  a.proc = unit;
  a.code = unit->code;
  a.consts = unit->consts;
  a.base = a.top;
  PlRunFrame* f0 = &a.frames[a.level];
  *f0 = PlRunFrame{thd->user_id, thd->schema_id, unit, unit->code, unit->consts, 0, a.base, a.base,
                pl_unit_header(unit->code, unit->entry).extab, 0, kFrameRoutine};
  plr_exec_level(a.frames) = a.level;
  a.ip = unit->entry + PL_UNIT_HEADER_WORDS;
  a.err_level = 0;
  a.err_code = 0;
  a.saved_msg[0] = 0;
  a.loops = 0;
  a.no_more_rows = 0;
  a.depth = 1;
  a.result = result;
  if (thd->dbc && __atomic_load_n(&thd->dbc->trace_mode, __ATOMIC_RELAXED) != 0) plr_run<true>(a, thd, guard);
  else plr_run<false>(a, thd, guard);
}

#undef PL_FAIL
