// The procedure debugger (TRACE): the shared state of a debugging and a
// traced session under trace_mutex, the stops the interpreter makes through
// tracer_ctl and the commands that move it on. Declared in pl_trace.h.
#include "pl/debug/pl_trace.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_trigger.h"
#include "exec/eval_value.h"
#include "net/dispatch.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "net/wire_msg.h"
#include "parser/adm_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "pl/compile/pl_package.h"
#include "pl/pl_packages.h"
#include "pl/pl_routines.h"
#include "pl/pl_udt.h"
#include "pl/procedure.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_plan_expr.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_trigger.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "types/auth_check.h"
#include "types/char_coll.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int kMaxBreaks = 200;
constexpr int kActDebug = 56;            // the system right to debug sessions
constexpr useconds_t kPollUs = 1000;
constexpr int kAttachTries = 10000;      // looks at net_mutex while attaching

enum : int32_t { ST_SAME = 0, ST_DEEPER = 1, ST_BREAK = 2, ST_TARGET = 3, ST_SHALLOWER = 4, ST_ENDED = 6 };
enum : uint8_t { M_NONE = 0, M_STOP = 1, M_BREAKS = 2, M_NEXT = 3, M_STEP = 4, M_RUN_TO = 6, M_OUT = 7,
                 M_RUN_BREAK = 8, M_OUT_BREAK = 9 };

// A statement of a routine: a breakpoint or the run-to target.
struct TracePoint {
  const Procedure* routine;
  int32_t first_ip;
  int32_t start_pos;
  int32_t end_pos;
};

// What a reply shows of a stop or a breakpoint.
struct StopRow {
  int32_t obj_type;
  int64_t obj_id;
  int32_t start_pos;
  int32_t end_pos;
  int32_t status;
  bool none;  // a row of zeros
};

struct Tracer {
  DBC* owner;                 // the debugging session
  DBC* traced;                // null once the traced session ended
  const Procedure* stop_routine;
  int32_t depth;              // call depth at the stop
  int32_t stop_ip;
  CodeSrcPos stop_pos;
  int32_t obj_type;           // of the stop routine, taken at the stop
  int64_t obj_id;
  int32_t brk_num;
  TracePoint brks[kMaxBreaks];
  TracePoint target;
  int32_t stopped;            // the traced session waits at a stop (or ended)
  int32_t status;
};

pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;

class TraceLock {
 public:
  TraceLock() { pthread_mutex_lock(&trace_mutex); }
  ~TraceLock() {
    if (held_) pthread_mutex_unlock(&trace_mutex);
  }
  void unlock() {
    if (held_) pthread_mutex_unlock(&trace_mutex);
    held_ = false;
  }
  void lock() {
    if (!held_) pthread_mutex_lock(&trace_mutex);
    held_ = true;
  }
  TraceLock(const TraceLock&) = delete;
  TraceLock& operator=(const TraceLock&) = delete;

 private:
  bool held_ = true;
};

uint8_t mode_of(const DBC* c) { return __atomic_load_n(&c->trace_mode, __ATOMIC_ACQUIRE); }
void set_mode(DBC* c, uint8_t m) { __atomic_store_n(&c->trace_mode, m, __ATOMIC_RELEASE); }
Tracer* tracer_of(const DBC* c) { return static_cast<Tracer*>(c->tracer); }

// The record that starts at `ip` (the narrowest of those that do); null
// when no statement starts there.
const CodeSrcPos* stmt_start(const Procedure* p, int32_t ip) {
  int32_t lo = 0, hi = p->pos_num;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (p->pos[mid].first_ip < ip) lo = mid + 1;
    else hi = mid;
  }
  const CodeSrcPos* best = nullptr;
  for (int32_t k = lo; k < p->pos_num && p->pos[k].first_ip == ip; ++k)
    if (!best || p->pos[k].last_ip < best->last_ip) best = &p->pos[k];
  return best;
}

bool ended_or_gone(Thd* thd) {
  if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) != 0) return true;
  DBC* c = thd->dbc;
  return c && c->kind == DBC_SOCKET && !alive_of(static_cast<Session*>(c));
}

// Detaches the session on its release: a traced one leaves its debugger a
// stop of status 6, a debugging one lets its traced session go.
void trace_detach(DBC* conn) {
  Tracer* freed = nullptr;
  {
    TraceLock g;
    Tracer* t = tracer_of(conn);
    if (!t) return;
    conn->tracer = nullptr;
    if (t->traced == conn) {
      set_mode(conn, M_NONE);
      t->traced = nullptr;
      t->stop_routine = nullptr;
      t->depth = 0;
      t->stop_pos = CodeSrcPos{};
      t->obj_type = 0;
      t->obj_id = 0;
      t->stopped = 1;
      t->status = ST_ENDED;
    } else if (t->owner == conn) {
      if (DBC* traced = t->traced) {
        set_mode(traced, M_NONE);
        traced->tracer = nullptr;
      }
      freed = t;
    }
  }
  delete freed;
}

// TRACE STOP and the release before a new attach: the traced session runs
// on untraced and the state is freed.
void trace_stop(DBC* me) {
  Tracer* freed = nullptr;
  {
    TraceLock g;
    Tracer* t = tracer_of(me);
    if (!t || t->owner != me) return;
    if (DBC* traced = t->traced) {
      set_mode(traced, M_NONE);
      traced->tracer = nullptr;
    }
    me->tracer = nullptr;
    freed = t;
  }
  delete freed;
}

void attach(int32_t id) {
  Thd* thd = curr_thd();
  DBC* me = thd->dbc;
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, kActDebug)) qv_raise(ERR_ERROR, err::NO_AUTH);
  trace_stop(me);
  auto t = std::make_unique<Tracer>();
  memset(t.get(), 0, sizeof(Tracer));
  t->owner = me;
  int failed = 0;
  {
    // net_mutex is only tried: a release holds it while it detaches.
    TraceLock g;
    int tries = 0;
    while (pthread_mutex_trylock(&net_mutex) != 0) {
      g.unlock();
      if (++tries > kAttachTries) qv_raise(ERR_ERROR, err::RES_BUSY);
      usleep(kPollUs);
      g.lock();
    }
    Session* s = find_dbc_locked(id);
    if (!s) failed = err::TRACE_NO_SESSION;
    else if (static_cast<DBC*>(s) == me) failed = err::TRACE_SELF;
    else if (s->tracer || (me->tracer && tracer_of(me)->owner != me)) failed = err::TRACE_BUSY;
    else {
      t->traced = s;
      s->tracer = t.get();
      me->tracer = t.release();
      set_mode(s, M_STOP);
    }
    pthread_mutex_unlock(&net_mutex);
  }
  if (failed) qv_raise(ERR_ERROR, failed, id);
}

// The debugging session's state, its traced session attached. REQUIRES:
// the lock held; raises 550 with it let go.
Tracer* attached(TraceLock& g, DBC* me) {
  Tracer* t = tracer_of(me);
  if (!t || t->owner != me || !t->traced || t->traced == me) {
    g.unlock();
    qv_raise(ERR_ERROR, err::TRACE_NOT_STARTED);
  }
  return t;
}

StopRow stop_row(const Tracer* t) {
  if (!t->stop_routine) return StopRow{0, 0, 0, 0, t->status, true};
  return StopRow{t->obj_type, t->obj_id, t->stop_pos.start_pos, t->stop_pos.end_pos, t->status, false};
}

void routine_obj(const Procedure* p, int32_t* type, int64_t* id) {
  if (p->package) {
    *type = p->obj_kind;
    *id = p->package->obj_id;
  } else {
    *type = OBJ_PROCEDURE;
    *id = p->obj_id;
  }
}

void send_i4(DBC* conn, int32_t v) {
  QVVar x{};
  var_set<int32_t>(&x, v);
  SysTypeI4->output(&x, conn);
}

void send_stop(DBC* conn, const StopRow& r) {
  static const WireColumn cols[] = {
      {"OBJTYPE", TYPE_INTEGER, -1, 0}, {"OBJID", TYPE_BIGINT, -1, 0}, {"L1", TYPE_INTEGER, -1, 0},
      {"C1", TYPE_INTEGER, -1, 0},      {"L2", TYPE_INTEGER, -1, 0},   {"C2", TYPE_INTEGER, -1, 0},
      {"STATUS", TYPE_INTEGER, -1, 0},
  };
  send_desc(conn, cols, 7);
  send_row_tag(conn);
  auto line = [&](int32_t pos) { return r.none ? 0 : static_cast<int16_t>(static_cast<uint32_t>(pos) >> 16) + 1; };
  auto col = [&](int32_t pos) { return r.none ? 0 : static_cast<int32_t>(static_cast<uint32_t>(pos) & 0xFFFFu) + 1; };
  send_i4(conn, r.none ? 0 : r.obj_type);
  QVVar id{};
  var_set<int64_t>(&id, r.none ? 0 : r.obj_id);
  SysTypeI8->output(&id, conn);
  send_i4(conn, line(r.start_pos));
  send_i4(conn, col(r.start_pos));
  send_i4(conn, line(r.end_pos));
  send_i4(conn, col(r.end_pos));
  send_i4(conn, r.none ? 0 : r.status);
}

// ---- Source positions.

// The statement of `p` that holds `pos`: the innermost record (the latest
// start) whose range holds it; false outside the routine's range.
bool point_in(const Procedure* p, int32_t pos, TracePoint* out) {
  if (!p || p->pos_num <= 0) return false;
  if (pos < p->pos[0].start_pos || pos > p->pos[p->pos_num - 1].end_pos) {
    // The range runs from the first record's start to the last one's end;
    // a nested last record may end early, so look at every record too.
    bool any = false;
    for (int32_t k = 0; k < p->pos_num && !any; ++k) any = p->pos[k].start_pos <= pos && pos <= p->pos[k].end_pos;
    if (!any) return false;
  }
  const CodeSrcPos* best = nullptr;
  for (int32_t k = 0; k < p->pos_num; ++k) {
    const CodeSrcPos& r = p->pos[k];
    if (r.start_pos > pos || pos > r.end_pos) continue;
    if (!best || r.start_pos > best->start_pos || (r.start_pos == best->start_pos && r.end_pos < best->end_pos)) best = &r;
  }
  if (!best) return false;
  *out = TracePoint{p, best->first_ip, best->start_pos, best->end_pos};
  return true;
}

const Procedure* trigger_unit(int32_t db, int32_t trig_id) {
  ObjInfo on = get_trig_obj_info(db, trig_id);
  if (on.obj_type != OBJ_TABLE) return nullptr;
  Table* t = open_table(db, on.obj_id, LOCK_S);
  if (!t) return nullptr;
  for (List* l = t->triggers; l; l = lnext(l)) {
    auto* tr = static_cast<Trigger*>(lfirst(l));
    if (tr->id != trig_id) continue;
    prepare_trigger(tr);
    return static_cast<const Procedure*>(tr->unit);
  }
  return nullptr;
}

// Resolves "line[:column] OF name" for the traced user: a routine, a
// package (its initialisation unit, else the first member holding the
// position), an object type (the first method holding it) or a trigger.
// Reply fields: the package's (or type's) kind and id for a member.
bool resolve_point(int32_t traced_user, const char* written, int32_t position, TracePoint* out, StopRow* row) {
  const int32_t line = static_cast<int32_t>(static_cast<uint32_t>(position) >> 16);
  const int32_t col = position & 0xFFFF;
  const int32_t pos = col != 0 ? ((line - 1) << 16) | (col - 1) : (line - 1) << 16;
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  int32_t schema;
  std::string name;
  if (!written || !strchr(written, '.')) {
    schema = traced_user;
    name = written ? written : "";
  } else {
    PlObjName n = split_pl_name(written);
    schema = n.schema;
    name = n.name;
  }
  *row = StopRow{};
  if (StoredProc* sp = open_procedure(db, schema, name.c_str(), LOCK_S)) {
    if (!point_in(sp->proc, pos, out)) return false;
    row->obj_type = OBJ_PROCEDURE;
    row->obj_id = sp->obj_id;
  } else if (StoredPack* pk = open_package(db, schema, name.c_str(), LOCK_S)) {
    PLPackage* p = pk->pack;
    if (!p) return false;
    bool found = p->init && point_in(&p->init->proc, pos, out);
    for (List* l = p->routines; l && !found; l = lnext(l))
      found = point_in(&static_cast<PackRoutine*>(lfirst(l))->proc, pos, out);
    if (!found) return false;
    row->obj_type = p->obj_kind;
    row->obj_id = p->obj_id;
  } else if (PLPackage* m = open_udt_methods(db, schema, name.c_str(), LOCK_S)) {
    bool found = false;
    for (List* l = m->routines; l && !found; l = lnext(l))
      found = point_in(&static_cast<PackRoutine*>(lfirst(l))->proc, pos, out);
    if (!found) return false;
    row->obj_type = m->obj_kind;
    row->obj_id = m->obj_id;
  } else {
    ObjInfo info = get_obj_info(db, schema, name.c_str());
    if (info.obj_type != OBJ_TRIGGER) return false;
    if (!point_in(trigger_unit(db, info.obj_id), pos, out)) return false;
    row->obj_type = OBJ_PROCEDURE;
    row->obj_id = info.obj_id;
  }
  row->start_pos = out->start_pos;
  row->end_pos = out->end_pos;
  return true;
}

// The traced session's user, read under the lock; raises 550 when not
// attached.
int32_t traced_user(DBC* me) {
  TraceLock g;
  Tracer* t = attached(g, me);
  return t->traced->curr_user_id;
}

// ---- Moving commands.

void move(DBC* me, uint8_t mode, const TracePoint* target) {
  Thd* thd = curr_thd();
  TraceLock g;
  Tracer* t = attached(g, me);
  if (mode == M_STOP && t->stopped) {
    // Already held at a stop: that stop is the answer.
    StopRow r = stop_row(t);
    g.unlock();
    send_stop(me, r);
    return;
  }
  if (target) t->target = *target;
  t->stopped = 0;
  set_mode(t->traced, mode);
  while (t->traced) {
    if (t->stopped) {
      StopRow r = stop_row(t);
      g.unlock();
      send_stop(me, r);
      return;
    }
    g.unlock();
    usleep(kPollUs);
    if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == 101) {
      thd->intr_code = 0;
      qv_raise(ERR_ABORT, err::ABORT);
    }
    if (ended_or_gone(thd)) return;  // the reply has no one to go to
    g.lock();
  }
  // The traced session ended while we waited.
  t->stop_routine = nullptr;
  t->depth = 0;
  t->stop_ip = 0;
  t->stop_pos = CodeSrcPos{};
  t->stopped = 1;
  t->status = ST_ENDED;
  g.unlock();
  send_stop(me, StopRow{0, 0, 0, 0, 0, true});
}

void run_free(DBC* me) {
  TraceLock g;
  Tracer* t = attached(g, me);
  t->stopped = 0;
  set_mode(t->traced, M_NONE);
}

void add_break(DBC* me, TraceStmt* st) {
  int32_t user = traced_user(me);
  TracePoint p{};
  StopRow row{};
  if (!resolve_point(user, st->object, st->position, &p, &row)) qv_raise(ERR_ERROR, err::TRACE_NO_TARGET);
  TraceLock g;
  Tracer* t = attached(g, me);
  if (t->brk_num >= kMaxBreaks) {
    g.unlock();
    qv_raise(ERR_ERROR, err::TRACE_BREAK_FULL, kMaxBreaks);
  }
  t->brks[t->brk_num++] = p;
  row.status = t->status;
  g.unlock();
  send_stop(me, row);
}

void drop_break(DBC* me, TraceStmt* st) {
  int32_t user = traced_user(me);
  TracePoint p{};
  StopRow row{};
  if (!resolve_point(user, st->object, st->position, &p, &row)) qv_raise(ERR_ERROR, err::TRACE_NO_TARGET);
  TraceLock g;
  Tracer* t = attached(g, me);
  for (int32_t k = 0; k < t->brk_num; ++k) {
    if (t->brks[k].routine != p.routine || t->brks[k].first_ip != p.first_ip) continue;
    memmove(&t->brks[k], &t->brks[k + 1], sizeof(TracePoint) * static_cast<size_t>(t->brk_num - k - 1));
    --t->brk_num;
    break;
  }
}

// ---- GET.

void send_text(DBC* conn, const char* text, uint32_t n) { charcoll::send_text(conn, qv_charset_utf8_general_ci, text, n); }

void forget_error(Thd* thd) {
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = '\0';
}

// One row: the expression's type name and its value as text, analysed and
// computed in the debugging session's own context; two empty texts when
// it does not analyse.
void get_row(DBC* conn, Node* n) {
  Thd* thd = curr_thd();
  std::string type, value;
  bool ok = false;
  try {
    Expr* e = parse_expr(new_qnode<Query>(T_Query), n);
    if (e && e->type) {
      type = e->type->name ? e->type->name : "";
      Expr* c = e->type->type_id == TYPE_CHAR ? e : cast_expr(e, SysTypeChar, -1);
      if (Eval* ev = plan_expr(curr_mem(), c)) {
        QVVar v{};
        compute_expr(ev, &v, nullptr);
        const QVVar* d = var_deref(&v);
        if (var_present(d)) value.assign(static_cast<const char*>(var_bytes(d)), var_len(d));
        var_release(&v);
        ok = true;
      }
    }
  } catch (const QVEx& ex) {
    if (ex.level > ERR_ERROR) throw;
    forget_error(thd);
  }
  if (!ok) type.clear(), value.clear();
  send_row_tag(conn);
  send_text(conn, type.data(), static_cast<uint32_t>(type.size()));
  send_text(conn, value.data(), static_cast<uint32_t>(value.size()));
}

void get_values(DBC* me, TraceStmt* st) {
  {
    TraceLock g;
    Tracer* t = attached(g, me);
    if (!t->stopped) {
      g.unlock();
      qv_raise(ERR_ERROR, err::TRACE_NOT_STARTED);
    }
  }
  static const WireColumn cols[] = {{"TYPE", TYPE_CHAR, 8, 0}, {"VALUE", TYPE_CHAR, 256, 0}};
  send_desc(me, cols, 2);
  for (List* l = st->watches; l; l = lnext(l)) get_row(me, static_cast<Node*>(lfirst(l)));
}

// ---- The hook's tests.

int32_t depth_status(const Tracer* t, int32_t depth) {
  return depth > t->depth ? ST_DEEPER : depth == t->depth ? ST_SAME : ST_SHALLOWER;
}

const CodeSrcPos* at_break(const Tracer* t, const Procedure* routine, int32_t ip) {
  for (int32_t k = 0; k < t->brk_num; ++k)
    if (t->brks[k].routine == routine && t->brks[k].first_ip == ip) return stmt_start(routine, ip);
  return nullptr;
}

}  // namespace

const CodeSrcPos* get_pos_by_ip(const Procedure* p, int32_t ip) {
  const CodeSrcPos* best = nullptr;
  for (int32_t k = 0; k < p->pos_num && p->pos[k].first_ip <= ip; ++k)
    if (ip <= p->pos[k].last_ip && (!best || p->pos[k].first_ip >= best->first_ip)) best = &p->pos[k];
  return best;
}

void tracer_ctl(DBC* conn, const Procedure* routine, int32_t depth, int32_t ip) {
  {
    TraceLock g;
    Tracer* t = tracer_of(conn);
    if (!t || t->traced != conn) {
      set_mode(conn, M_NONE);
      return;
    }
    const CodeSrcPos* p = nullptr;
    int32_t status = -1;
    switch (mode_of(conn)) {
      case M_STOP:
        // Held already (a stop answered and not moved on): no new stop.
        if (t->stopped) return;
        if ((p = stmt_start(routine, ip))) status = depth_status(t, depth);
        break;
      case M_BREAKS:
      case M_RUN_BREAK:
        if ((p = at_break(t, routine, ip))) status = ST_BREAK;
        break;
      case M_NEXT:
        if ((t->depth == 0 || depth <= t->depth) && (p = stmt_start(routine, ip))) status = depth_status(t, depth);
        break;
      case M_STEP:
        if ((p = stmt_start(routine, ip))) status = depth_status(t, depth);
        break;
      case M_RUN_TO:
        if (routine == t->target.routine && ip == t->target.first_ip && (p = stmt_start(routine, ip))) status = ST_TARGET;
        break;
      case M_OUT_BREAK:
        if ((p = at_break(t, routine, ip))) {
          status = ST_BREAK;
          break;
        }
        [[fallthrough]];
      case M_OUT:
        if (depth < t->depth && (p = stmt_start(routine, ip))) status = ST_SHALLOWER;
        break;
      default: break;
    }
    if (status < 0) return;
    t->stop_routine = routine;
    t->depth = depth;
    t->stop_ip = ip;
    t->stop_pos = *p;
    routine_obj(routine, &t->obj_type, &t->obj_id);
    t->status = status;
    t->stopped = 1;
    set_mode(conn, M_STOP);
  }
  // Held until the debugging session moves it on or lets it go.
  Thd* thd = curr_thd();
  while (mode_of(conn) == M_STOP) {
    usleep(kPollUs);
    if (ended_or_gone(thd)) {
      TraceLock g;
      if (mode_of(conn) == M_STOP) set_mode(conn, M_NONE);
      return;
    }
  }
}

void dml_do_trace(Node* node) {
  auto* st = reinterpret_cast<TraceStmt*>(node);
  DBC* me = curr_thd()->dbc;
  switch (st->command) {
    case TRACE_SESSION: attach(st->session_id); break;
    case TRACE_STEP: move(me, M_STEP, nullptr); break;
    case TRACE_NEXT: move(me, M_NEXT, nullptr); break;
    case TRACE_OUT: move(me, M_OUT, nullptr); break;
    case TRACE_OUT_BREAK: move(me, M_OUT_BREAK, nullptr); break;
    case TRACE_RUN_BREAK: move(me, M_RUN_BREAK, nullptr); break;
    case TRACE_BREAK: move(me, M_STOP, nullptr); break;
    case TRACE_CONTINUE: move(me, M_BREAKS, nullptr); break;
    case TRACE_RUN_TO: {
      int32_t user = traced_user(me);
      TracePoint p{};
      StopRow row{};
      if (!resolve_point(user, st->object, st->position, &p, &row)) qv_raise(ERR_ERROR, err::TRACE_NO_TARGET);
      move(me, M_RUN_TO, &p);
      break;
    }
    case TRACE_RUN: run_free(me); break;
    case TRACE_STOP: trace_stop(me); break;
    case TRACE_ADD_BREAK: add_break(me, st); break;
    case TRACE_DROP_BREAK: drop_break(me, st); break;
    case TRACE_GET: get_values(me, st); break;
    default: break;  // TRACE SET is accepted and does nothing
  }
}

void register_tracer() {
  set_stmt_executor(T_TraceStmt, dml_do_trace);
  g_trace_detach = trace_detach;
}
