// The statements of stored routines: CREATE [OR REPLACE] PROCEDURE and
// FUNCTION, EXECUTE and EXECUTE IMMEDIATE, and stored functions called from
// SQL expressions. Declared in pl_stmt.h.
#include "pl/pl_stmt.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "exec/eval_value.h"
#include "net/dispatch.h"
#include "net/params.h"
#include "net/request.h"
#include "net/session.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_package.h"
#include "pl/pl_packages.h"
#include "pl/pl_routines.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_run.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_func.h"
#include "query/qv_plan_expr.h"
#include "server/cmd_text.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "stmt/dml_select.h"
#include "stmt/qv_cursor.h"
#include "text/str_util.h"
#include "trans/glock.h"
#include "trans/trans_ctl.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/wire.h"

namespace {

// The longest routine name taken as written (three dotted parts).
constexpr size_t kMaxRoutineName = 383;
constexpr int32_t SYS_DB = 1;
constexpr int32_t SYS_ADMIN = 1;
constexpr int32_t MODE_IN = 1, MODE_OUT = 2;
// Rows of the error table that carry no name of their own.

bool same_name(const char* a, const char* b) {
  if (!a || !b) return false;
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

std::vector<std::string> split_dots(const char* name) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  parts.push_back(cur);
  return parts;
}

// ---- CREATE PROCEDURE / FUNCTION

struct CreateOutcome {
  bool compile_notice = false;  // FORCE stored a routine that does not compile
};

const char* ret_type_text(const ProcDef* def) {
  if (!def->ret_type || def->ret_type->tag != T_Typenam) return nullptr;
  return reinterpret_cast<Typenam*>(def->ret_type)->name;
}

// Compiles the definition in the routine's schema; false when it did not
// compile and FORCE lets the statement go on.
bool compile_check(ProcDef* def, const char* text, int32_t schema, bool force) {
  Thd* thd = curr_thd();
  int32_t saved_schema = thd->schema_id;
  int32_t saved_mode = thd->compile_mode;
  thd->schema_id = schema;
  thd->compile_mode = 1;
  try {
    make_procedure(curr_mem(), def, text);
  } catch (const QVEx1& e) {
    thd->schema_id = saved_schema;
    thd->compile_mode = saved_mode;
    if (!force) throw;
    // The queued errors stay for the notice; anything else is forgotten.
    if (e.err_no != err::PL_COMPILE) thd->parse_errors = nullptr;
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    return false;
  }
  thd->schema_id = saved_schema;
  thd->compile_mode = saved_mode;
  return true;
}

void create_routine(const CreProcedureStmt* st, ProcDef* def, const char* text, CreateOutcome& out) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  const char* written = def->name ? def->name : "";
  audit_step(AUDIT_PROCEDURE, 0, 0, written, OBJ_PROCEDURE, AUTH_CREATE);
  if (!*written || strlen(written) > kMaxRoutineName)
    qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(written).substr(0, 30).c_str());
  std::vector<std::string> parts = split_dots(written);
  if (parts.size() > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  for (const std::string& p : parts)
    if (p.empty()) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  int32_t schema = thd->schema_id;
  std::string schema_name;
  if (parts.size() > 1) {
    schema_name = parts[parts.size() - 2];
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  }
  std::string name = parts.back();
  def->name = mc_strdup(curr_mem(), name.c_str());
  // A built-in handler checks nothing of its caller: binding one is the
  // system administrator's alone.
  if (def->ext_language && strcasecmp(def->ext_language, "C") == 0 && !(db == SYS_DB && thd->user_id == SYS_ADMIN))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  ObjInfo info = get_obj_info(db, schema, name.c_str());
  bool replace = false;
  int32_t id = 0;
  if (info.obj_type == OBJ_PROCEDURE) {
    if (!(st->create_mode & CREATE_OR_REPLACE))
      qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(OBJ_PROCEDURE), name.c_str());
    if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_PROCEDURE), name.c_str());
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PROCEDURE, AUTH_ALTER))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    replace = true;
    id = info.obj_id;
    schema = info.schema_id;
  } else if (info.obj_type != 0) {
    qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(info.obj_type), name.c_str());
  } else {
    if (!sys_check_auth(db, thd->user_id, 0, schema, 0, OBJ_PROCEDURE, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
    id = alloc_oid(db);
    glock(obj_lock_id(db, id), LOCK_X, -1);
  }
  if (!schema_exists(db, schema)) {
    std::string own = schema_name.empty() ? std::string(get_user_name(db, thd->user_id) ?: "") : schema_name;
    create_schema(db, own.c_str(), schema, true, false, nullptr);
  }
  int32_t owner = replace ? info.owner_id : schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);
  if (owner < 1) owner = thd->user_id;
  bool force = st->create_mode & CREATE_FORCE;
  out.compile_notice = !compile_check(def, text, schema, force);
  // The errors the notice reports are set aside while the routine is
  // registered: its first open compiles it again.
  List* notice_errors = thd->parse_errors;
  thd->parse_errors = nullptr;
  ProcReg r;
  r.db = db;
  r.schema = schema;
  r.owner = owner;
  r.id = id;
  r.name = def->name;
  r.language = st->language && !strcasecmp(st->language, "TSQL") ? "TSQL" : "PLSQL";
  r.ret_type = ret_type_text(def);
  r.define = text;
  r.is_sys = thd->user_id < 0;
  if (replace) {
    replace_proc(r);
    ddl_notify(DDL_CLOSE_OBJ, db, id, 0);
  } else {
    register_proc(r);
  }
  thd->parse_errors = notice_errors;
}

// ---- EXECUTE

struct Bound {
  Expr* value = nullptr;   // cast to the formal's type (IN), or as given
  ExprParam* marker = nullptr;
};

ExprParam* as_marker(Expr* e) { return e && e->tag == T_ExprParam ? static_cast<ExprParam*>(e) : nullptr; }

Expr* cast_in(Query* q, Expr* e, const ProcParam* f, const char* names) {
  if (!f->type) return e;
  if (e->type && !can_convert(e->type, f->type)) qv_raise(ERR_ERROR, err::CALL_ARG_TYPE, names);
  try {
    return cast_to_formal(q, e, f->type, f->typmod);
  } catch (const QVEx1&) {
    qv_raise(ERR_ERROR, err::ARG_NO_VALUE, names, f->name ? f->name : "");
  }
  return nullptr;
}

Bound bind_one(Query* q, const ProcParam* f, Expr* given, const char* names) {
  Bound b;
  if (f->mode & MODE_IN) {
    b.marker = (f->mode & MODE_OUT) ? as_marker(given) : nullptr;
    b.value = cast_in(q, given, f, names);
  } else if (ExprParam* m = as_marker(given)) {
    b.marker = m;
  }
  return b;
}

Expr* default_of(Query* q, const ProcParam* f) {
  if (!f->dflt) return nullptr;
  return parse_expr(q, f->dflt);
}

std::vector<Bound> bind_args(Query* q, const RoutineDesc* r, List* acts, const char* names) {
  std::vector<Bound> out;
  bool named = !acts || static_cast<CallArg*>(lfirst(acts))->name;
  if (named) {
    // A named marker standing alone binds by its name if it can.
    check_arg_names(r, acts);
    for (List* c = r->params; c; c = lnext(c)) {
      auto* f = static_cast<ProcParam*>(lfirst(c));
      Expr* e = nullptr;
      for (List* k = acts; k && !e; k = lnext(k)) {
        auto* a = static_cast<CallArg*>(lfirst(k));
        if (same_name(a->name, f->name)) e = a->analysed;
      }
      if (!e) e = default_of(q, f);
      if (!e) qv_raise(ERR_ERROR, err::ARG_NO_VALUE, names, f->name ? f->name : "");
      out.push_back(bind_one(q, f, e, names));
    }
    return out;
  }
  List* next = acts;
  for (List* c = r->params; c; c = lnext(c)) {
    auto* f = static_cast<ProcParam*>(lfirst(c));
    Expr* e = nullptr;
    if (next) {
      e = static_cast<CallArg*>(lfirst(next))->analysed;
      next = lnext(next);
    } else {
      e = default_of(q, f);
    }
    if (!e) qv_raise(ERR_ERROR, err::ARG_COUNT, names);
    out.push_back(bind_one(q, f, e, names));
  }
  if (next) qv_raise(ERR_ERROR, err::ARG_COUNT, names);
  return out;
}

void compute_into(Expr* e, QVVar* cell) {
  if (!e) return;
  Eval* ev = plan_expr(curr_mem(), e);
  if (ev) compute_expr(ev, cell, nullptr);
}

// The request parameter a marker names; its type becomes the formal's and
// it is sent back as an output parameter.
QVParam* out_param(Session* s, const ExprParam* m) {
  if (m->pname) {
    for (int32_t i = 0; s && s->params && i < s->param_num; ++i)
      if (same_name(s->params[i].name, m->pname)) return &s->params[i];
    qv_raise(ERR_ERROR, err::PARAM_NOT_GIVEN, m->pname);
  }
  if (!s || !s->params || m->index < 0 || m->index >= s->param_num)
    qv_raise(ERR_ERROR, err::PARAM_NO_NOT_GIVEN, m->index + 1);
  return &s->params[m->index];
}

void send_be32(DBC* conn, int32_t v) { send_len(conn, static_cast<uint32_t>(v)); }

// The open cursor a cursor value names (its serial), or null.
Cursor* cursor_in(const QVVar* v) {
  v = var_deref(v);
  if (!var_present(v) || (v->len & (VAR_OUTLINE | VAR_OBJECT)) || var_len(v) != 8) return nullptr;
  return find_cursor_serial(curr_thd()->dbc, v->data.i8);
}

// A cursor the function returned: under RETURN_CURSOR_ID its name goes out
// and it stays open in the session for FETCH and CLOSE; otherwise its rows
// follow and it is closed.
void send_cursor_result(DBC* conn, QVVar* v) {
  Cursor* c = cursor_in(v);
  Session* s = as_session(conn);
  if (s && s->return_cursor_id) {
    conn->send(conn, "O", 1);
    send_be32(conn, TYPE_REFCUR);
    if (!c || !c->name) {
      send_be32(conn, 0);
      return;
    }
    int32_t n = static_cast<int32_t>(strlen(c->name)) + 1;
    send_be32(conn, n);
    conn->send(conn, c->name, n);
    // Off the list of the routine's cursors: it outlives the call.
    conn->proc_cursors = lremove(c, conn->proc_cursors);
    return;
  }
  if (!c || !c->is_open) return;
  send_field_descri(c->targets, c->col_num);
  for (int64_t sent = 0; cursor_next(c, false);) {
    send_row(c->targets, c->col_num, c->row);
    if (stream_cancelled(conn, ++sent)) break;
  }
  close_cursor(conn, c);
}

// "O": the function's type id and its value in the row form.
void send_result(DBC* conn, const Procedure* p, QVVar* v) {
  if (!conn || !p->ret_type || !var_present(var_deref(v))) return;
  int32_t type = p->ret_type->type_id;
  if (type == TYPE_REFCUR) return send_cursor_result(conn, v);
  if (type >= 100) qv_raise(ERR_ERROR, err::CALL_RET_TYPE, p->ret_type->name ? p->ret_type->name : "");
  conn->send(conn, "O", 1);
  send_be32(conn, type);
  if (p->ret_type->output) {
    p->ret_type->output(v, conn);
  } else {
    const QVVar* d = var_deref(v);
    send_var_bytes(conn, var_bytes(d), var_len(d));
  }
}

// The routine's cursors are closed on every way out, and the session's
// list of procedure cursors is put back.
struct ProcCursors {
  DBC* conn;
  List* saved;
  explicit ProcCursors(DBC* c) : conn(c), saved(c ? c->proc_cursors : nullptr) {
    if (conn) conn->proc_cursors = nullptr;
  }
  ~ProcCursors() {
    if (!conn) return;
    try {
      close_proc_cursors(conn);
    } catch (const QVEx&) {
    }
    conn->proc_cursors = saved;
  }
};

struct StackCells {
  Thd* thd;
  int32_t saved;
  explicit StackCells(Thd* t) : thd(t), saved(t->value_top) {}
  ~StackCells() {
    auto* cells = static_cast<QVVar*>(thd->value_stack);
    for (int32_t i = saved; cells && i < thd->value_top; ++i) var_release(&cells[i]);
    thd->value_top = saved;
  }
  QVVar* push() {
    if (thd->value_top + 1 >= g_func_stack_size) qv_raise(ERR_ERROR, err::FUNC_STACK_OV);
    QVVar* c = static_cast<QVVar*>(thd->value_stack) + thd->value_top++;
    *c = QVVar{};
    return c;
  }
};

struct ProcRef {
  StoredProc* sp;
  ~ProcRef() { release_procedure(sp); }
};

struct PackRef {
  StoredPack* sp;
  ~PackRef() {
    if (sp) release_package(sp);
  }
};

// Binds the actual arguments to desc's parameters on the value stack, runs
// proc (inside its package's instance when pack is given) and, for the
// client's own call, sends the result.
void run_call(Query* q, const RoutineDesc* desc, Procedure* proc, PLPackage* pack, List* acts, const char* names) {
  Thd* thd = curr_thd();
  std::vector<Bound> bound = bind_args(q, desc, acts, names);
  Session* s = as_session(thd->dbc);
  StackCells cells(thd);
  std::vector<QVParam*> outs;
  size_t i = 0;
  for (List* c = desc->params; c; c = lnext(c), ++i) {
    auto* f = static_cast<ProcParam*>(lfirst(c));
    QVVar* cell = cells.push();
    const Bound& b = bound[i];
    if (!b.marker) {
      if (f->mode & MODE_IN) compute_into(b.value, cell);
      continue;
    }
    // OUT and IN OUT through a marker: the routine writes the request's
    // parameter, which goes back to the client after the statement.
    QVParam* p = out_param(s, b.marker);
    outs.push_back(p);
    QVVar in{};
    if (f->mode & MODE_IN) compute_into(b.value, &in);
    p->value = in;
    p->type = f->type ? f->type->type_id : p->type;
    p->mode |= PARAM_OUT;
    cell->len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
    cell->cap = 0;
    cell->data.ptr = &p->value;
    cell->buf = nullptr;
  }
  ProcCursors cursors(thd->dbc);
  QVVar result{};
  struct Release {
    QVVar* v;
    ~Release() { var_release(v); }
  } rel{&result};
  int32_t nesting = thd->call_level;
  {
    // A client's call answers with the rows of the routine's second-dialect
    // queries; run from procedural code, they go where the caller's go.
    PlRowSink now = pl_row_sink();
    PlRowsScope rows(nesting == 0 ? PL_ROWS_CLIENT : now.to, now.target);
    PlClientCallScope client(nesting == 0 || pl_client_call());
    if (pack) enter_package(pack);
    call_user_func(proc, &result, PL_RUN_BY_MODE);
  }
  // A cursor the routine opened into an output parameter of the request
  // outlives the call: the request handler sends it after the statement.
  for (QVParam* p : outs)
    if (Cursor* c = param_cursor(*p); c && thd->dbc) thd->dbc->proc_cursors = lremove(c, thd->dbc->proc_cursors);
  // Run from procedural code (dynamic SQL), the call answers no client.
  if (nesting == 0) send_result(thd->dbc, proc, &result);
}

// EXEC or CALL of [schema.]package.member: false when no such package.
bool call_pack_member(Query* q, const std::vector<std::string>& parts, List* acts, const char* names) {
  if (parts.size() < 2 || parts.size() > 3 || !g_routine_hooks.open_pack_member) return false;
  Thd* thd = curr_thd();
  int32_t schema = 0;
  if (parts.size() == 3) {
    schema = find_schema_id(thd->db_id, parts[0].c_str());
    if (schema <= 0) return false;
  }
  const std::string& pack = parts[parts.size() - 2];
  const std::string& member = parts.back();
  // The analysed actuals' types and names choose among overloads.
  std::vector<const TType*> types;
  std::vector<const char*> arg_names;
  bool named = false;
  for (List* c = acts; c; c = lnext(c)) {
    auto* a = static_cast<CallArg*>(lfirst(c));
    types.push_back(a->arg_type);
    arg_names.push_back(a->name);
    named |= a->name != nullptr;
  }
  RoutineDesc* r = g_routine_hooks.open_pack_member(thd->db_id, schema, pack.c_str(), member.c_str(), length(acts),
                                                    types.empty() ? nullptr : types.data(),
                                                    named ? arg_names.data() : nullptr);
  if (!r || !r->pack_member) return false;
  auto* m = reinterpret_cast<PackMemberDesc*>(r);
  PackRef ref{m->owner ? acquire_package(m->owner) : nullptr};
  if (!m->routine->compiled || !m->routine->proc.code) qv_raise(ERR_ERROR, err::PROC_UNAVAILABLE, names);
  if (m->owner)
    audit_step(AUDIT_EXECUTE, m->owner->schema_id, m->owner->obj_id, names, OBJ_PACKAGE, AUTH_EXECUTE);
  run_call(q, r, &m->routine->proc, m->routine->proc.package, acts, names);
  return true;
}

void execute_call(const ExecuteStmt* st) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  std::string names;
  std::vector<std::string> parts;
  Ident* args = nullptr;
  for (auto* id = reinterpret_cast<Ident*>(st->call); id; id = id->next) {
    if (id->kind == IDENT_ARGS) {
      args = id;
      break;
    }
    if (!id->name) continue;
    if (!names.empty()) names += '.';
    names += id->name;
  }
  // The parser hands a qualified name over as one dotted name.
  for (size_t from = 0; from <= names.size();) {
    size_t dot = names.find('.', from);
    if (dot == std::string::npos) dot = names.size();
    parts.emplace_back(names.substr(from, dot - from));
    from = dot + 1;
  }
  if (names.empty()) qv_raise(ERR_ERROR, err::CALL_NO_NAME);
  Query* q = new_qnode<Query>(T_Query);
  List* acts = parse_rparams(q, args ? args->args : nullptr);
  StoredProc* sp = open_procedure(db, 0, names.c_str(), LOCK_S);
  if (!sp) {
    if (thd->err_level > ERR_NOTICE) qv_raise0();
    if (call_pack_member(q, parts, acts, names.c_str())) return;
    qv_raise(ERR_ERROR, err::PROC_NO_EXIST, names.c_str());
  }
  ProcRef ref{acquire_procedure(sp)};
  if (!sp->valid || !sp->proc) qv_raise(ERR_ERROR, err::PROC_UNAVAILABLE, names.c_str());
  audit_step(AUDIT_EXECUTE, sp->schema_id, sp->obj_id, names.c_str(), OBJ_PROCEDURE, AUTH_EXECUTE);
  if (!sys_check_auth(db, thd->user_id, sp->obj_id, sp->schema_id, sp->owner_id, OBJ_PROCEDURE, AUTH_EXECUTE))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  run_call(q, &sp->desc, sp->proc, nullptr, acts, names.c_str());
}

void execute_immediate(const ExecuteStmt* st) {
  Query* q = new_qnode<Query>(T_Query);
  Expr* e = parse_expr(q, st->sql_text);
  if (!e) return;
  Eval* ev = plan_expr(curr_mem(), e);
  if (!ev) return;
  QVVar v{};
  struct Release {
    QVVar* v;
    ~Release() { var_release(v); }
  } rel{&v};
  compute_expr(ev, &v, nullptr);
  const QVVar* d = var_deref(&v);
  if (!var_present(d)) return;
  if (!exec_sql(static_cast<const char*>(var_bytes(d)), static_cast<int>(var_len(d)))) qv_raise0();
}

// ---- Stored functions in SQL expressions (exec/eval_value.h)

// The evaluator holds the RoutineDesc the analysis found, the member desc
// of the cached StoredProc.
StoredProc* runtime_of(Procedure* p) {
  static const ptrdiff_t desc_at = [] {
    static StoredProc probe{};
    return reinterpret_cast<char*>(&probe.desc) - reinterpret_cast<char*>(&probe);
  }();
  return p ? reinterpret_cast<StoredProc*>(reinterpret_cast<char*>(p) - desc_at) : nullptr;
}

// The evaluator's routine is a package member's desc when marked so.
PackMemberDesc* member_of(Procedure* p) {
  auto* d = reinterpret_cast<RoutineDesc*>(p);
  return d && d->pack_member ? reinterpret_cast<PackMemberDesc*>(d) : nullptr;
}

}  // namespace

void ddl_cre_procedure(Node* node) {
  auto* st = reinterpret_cast<CreProcedureStmt*>(node);
  auto* def = reinterpret_cast<ProcDef*>(st->proc);
  if (!def || def->h.tag != T_ProcDef) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  const char* text = running_stmt_text();
  CreateOutcome out;
  run_ddl([&] { create_routine(st, def, text ? text : "", out); });
  ddl_log_command();
  // FORCE: stored, and the compile errors go back as a notice.
  if (out.compile_notice) set_error(ERR_NOTICE, err::PL_COMPILE);
}

void dyna_exec(const char* name, QVVar* pairs, int32_t n, QVVar* result) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  StoredProc* sp = open_procedure(db, 0, name, LOCK_S);
  if (!sp) {
    if (thd->err_level > ERR_NOTICE) qv_raise0();
    qv_raise(ERR_ERROR, err::DYNA_PROC_OPEN, name);
  }
  ProcRef ref{acquire_procedure(sp)};
  if (!sp->valid || !sp->proc) qv_raise(ERR_ERROR, err::PROC_UNAVAILABLE, name);
  audit_step(AUDIT_EXECUTE, sp->schema_id, sp->obj_id, name, OBJ_PROCEDURE, AUTH_EXECUTE);
  if (!sys_check_auth(db, thd->user_id, sp->obj_id, sp->schema_id, sp->owner_id, OBJ_PROCEDURE, AUTH_EXECUTE))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (length(sp->desc.params) != n) qv_raise(ERR_ERROR, err::ARG_COUNT, name);
  StackCells cells(thd);
  int32_t i = 0;
  for (List* c = sp->desc.params; c; c = lnext(c), ++i) {
    auto* f = static_cast<ProcParam*>(lfirst(c));
    QVVar* cell = cells.push();
    QVVar* value = var_deref(&pairs[2 * i]);
    const QVVar* type = var_deref(&pairs[2 * i + 1]);
    int32_t from = var_present(type) ? *static_cast<const int32_t*>(var_bytes(type)) : TYPE_NULL;
    int32_t to = f->type ? f->type->type_id : from;
    if (!convert_data(value, from, cell, to, -1)) qv_raise(ERR_ERROR, err::INTO_TYPE);
  }
  call_user_func(sp->proc, result, PL_RUN_BY_MODE);
}

void exec_tsql(const char* batch, const char* decls, const int32_t* types, int32_t n) {
  Thd* thd = curr_thd();
  auto* args = static_cast<QVVar*>(thd->value_stack) + thd->value_top - n;
  // The argument cells are released on every way out (a routine that ran
  // has emptied them already).
  struct Args {
    QVVar* cells;
    int32_t n;
    ~Args() {
      for (int32_t i = 0; i < n; ++i) var_release(&cells[i]);
    }
  } owned{args, n};
  char* saved_text = thd->cmd_text;
  struct TextBack {
    Thd* thd;
    char* text;
    ~TextBack() { set_cmd_text(thd, text); }
  } text_back{thd, saved_text};
  std::string wrapper = "Create Procedure TempProc ";
  if (decls) wrapper.append(decls).append(" ");
  wrapper.append("AS ").append(batch);
  char* text = mc_strdup(curr_mem(), wrapper.c_str());
  publish_masked_text(thd, text, static_cast<int>(wrapper.size()));
  List* stmts = parse_str(text, false, DIALECT_TSQL);
  auto* st = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!st || st->tag != T_CreProcedureStmt) qv_raise(ERR_ERROR, err::PARSE);
  auto* def = reinterpret_cast<ProcDef*>(reinterpret_cast<CreProcedureStmt*>(st)->proc);
  if (!def || def->h.tag != T_ProcDef) qv_raise(ERR_ERROR, err::PARSE);
  Procedure* p = nullptr;
  // The units the batch calls into are held until it has ended.
  struct Links : UnitLinks {
    ~Links() { unlink_all(this); }
  } links;
  try {
    LinkSink sink(&links);
    p = make_procedure(curr_mem(), def, text);
  } catch (const QVEx1& e) {
    if (e.err_no != err::PL_COMPILE && !thd->parse_errors) throw;
    // The batch's own compile errors would follow a later reply: the
    // failure names the batch instead.
    thd->parse_errors = nullptr;
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    qv_raise(ERR_ERROR, err::EXEC_SQL_FAILED, batch);
  }
  if (p->param_num != n) qv_raise(ERR_ERROR, err::ARG_COUNT, "SP_EXECUTESQL");
  for (int32_t i = 0; i < n; ++i) {
    const PlParam& f = p->params[i];
    int32_t to = f.type ? f.type->type_id : types[i];
    if (types[i] == to) continue;
    // A variable passed for an OUTPUT parameter is written as it is.
    if (args[i].len & VAR_REF) qv_raise(ERR_ERROR, err::SPEXEC_ARG_TYPE, "SP_EXECUTESQL");
    QVVar cell{};
    if (!convert_data(&args[i], types[i], &cell, to, f.typmod)) qv_raise(ERR_ERROR, err::SPEXEC_ARG_TYPE, "SP_EXECUTESQL");
    var_release(&args[i]);
    args[i] = cell;
  }
  p->db_id = thd->db_id;
  p->schema_id = thd->schema_id;
  p->owner_id = thd->user_id;
  p->name = const_cast<char*>("TempProc");
  p->language = PL_LANG_TSQL;
  p->rights = PL_RIGHTS_INVOKER;
  p->valid = 1;
  p->links = &links;
  call_user_func(p, nullptr, PL_RUN_BY_MODE);
}

void dml_execute(Node* node) {
  auto* st = reinterpret_cast<ExecuteStmt*>(node);
  if (st->sql_text) execute_immediate(st);
  else if (st->call) execute_call(st);
}

void register_routine_stmts() {
  set_stmt_executor(T_CreProcedureStmt, ddl_cre_procedure);
  set_stmt_executor(T_ExecuteStmt, dml_execute);
  g_routine_calls.valid = [](Procedure* p) {
    if (PackMemberDesc* m = member_of(p)) return m->routine->compiled && m->routine->proc.code != nullptr;
    StoredProc* sp = runtime_of(p);
    return sp && sp->valid && sp->proc;
  };
  g_routine_calls.name = [](Procedure* p) -> const char* {
    if (PackMemberDesc* m = member_of(p)) return m->routine->proc.name;
    StoredProc* sp = runtime_of(p);
    return sp && sp->name ? sp->name : "";
  };
  g_routine_calls.package = [](Procedure* p) -> const char* {
    PackMemberDesc* m = member_of(p);
    if (!m) return nullptr;
    return m->owner ? m->owner->name : m->routine->proc.package->name;
  };
  g_routine_calls.member_count = [](TType*) { return 0; };
  g_routine_calls.call = [](Procedure* p, QVVar* result, int) {
    // Called inside a statement: the client is busy with its reply.
    PlClientCallScope client(false);
    if (PackMemberDesc* m = member_of(p)) {
      enter_package(m->routine->proc.package);
      call_user_func(&m->routine->proc, result, PL_RUN_BY_MODE);
      return;
    }
    call_user_func(runtime_of(p)->proc, result, PL_RUN_BY_MODE);
  };
}
