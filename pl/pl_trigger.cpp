// Triggers in the procedural layer: CREATE and ALTER TRIGGER, and the hooks
// through which the row layer has a trigger's body compiled and run.
// Declared in pl_trigger.h.
#include "catalog/cata_index_ddl.h"
#include "pl/pl_trigger.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_audit.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "catalog/cata_trigger.h"
#include "catalog/cata_view.h"
#include "net/dispatch.h"
#include "net/request.h"
#include "net/session.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_run.h"
#include "query/qv_node_tostr.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_cursor.h"
#include "stmt/qv_trigger.h"
#include "storage/heap_table.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Rights on the target of a trigger: place a trigger on it, replace one of
// its triggers, take a trigger away from it.
constexpr int kActTrigOn = 23, kActTrigReplace = 24, kActTrigMove = 25;
constexpr int kTargetWaitMs = 2000;
constexpr const char* kTrigUnitName = "Trig@@##";
// The body's frame: the NEW and OLD records (hidden names: NEW.c reads the
// row fields), then the three event flags.
constexpr const char* kNewSlot = "#NEW";
constexpr const char* kOldSlot = "#OLD";

Typenam* boolean_type() {
  auto* t = make_node<Typenam>(T_Typenam);
  t->name = const_cast<char*>("BOOLEAN");
  t->typmod = -1;
  return t;
}

FuncArg* frame_arg(const char* name, int32_t mode) {
  auto* a = make_node<FuncArg>(T_FuncArg);
  a->mode = mode;
  a->name = const_cast<char*>(name);
  a->type_name = boolean_type();
  return a;
}

// The routine a trigger body compiles as.
ProcDef* trigger_routine(CreateTrigStmt* st) {
  auto* def = make_node<ProcDef>(T_ProcDef);
  def->name = const_cast<char*>(kTrigUnitName);
  List* args = nullptr;
  args = lappend(args, frame_arg(kNewSlot, 3));
  args = lappend(args, frame_arg(kOldSlot, 1));
  args = lappend(args, frame_arg("INSERTING", 1));
  args = lappend(args, frame_arg("UPDATING", 1));
  args = lappend(args, frame_arg("DELETING", 1));
  def->args = args;
  def->decls = st->decls;
  def->body = st->stmts;
  def->handlers = st->handlers;
  if (st->language && !strcasecmp(st->language, "TSQL")) def->ext_language = const_cast<char*>("TSQL");
  return def;
}

CreateTrigStmt* parse_trigger_text(const char* text, bool tsql) {
  List* stmts = tsql ? parse_str(text, false, DIALECT_TSQL) : parse_fragment(text, 0);
  auto* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  return n && n->tag == T_CreateTrigStmt ? reinterpret_cast<CreateTrigStmt*>(n) : nullptr;
}

// The thread's trigger compile state for one compilation, put back on
// every exit.
class CompileState {
 public:
  CompileState(Thd* thd, Table* target, const char* new_alias, const char* old_alias)
      : thd_(thd), mode_(thd->compile_mode), table_(thd->trig_table), new_(thd->trig_new_alias),
        old_(thd->trig_old_alias) {
    thd->trig_table = target;
    thd->trig_new_alias = const_cast<char*>(new_alias);
    thd->trig_old_alias = const_cast<char*>(old_alias);
  }
  ~CompileState() {
    thd_->compile_mode = mode_;
    thd_->trig_table = table_;
    thd_->trig_new_alias = new_;
    thd_->trig_old_alias = old_;
  }
  CompileState(const CompileState&) = delete;
  CompileState& operator=(const CompileState&) = delete;

 private:
  Thd* thd_;
  int32_t mode_;
  Table* table_;
  char* new_;
  char* old_;
};

// The body compiled in mem against the target (compile mode 1); raises 597
// with the queued errors, or the compiler's own error.
Procedure* compile_body(MemCtx* mem, CreateTrigStmt* st, Table* target, const char* text) {
  Thd* thd = curr_thd();
  CompileState state(thd, target, st->new_alias, st->old_alias);
  // Mode 3: the body's SQL reads NEW.c and OLD.c as the trigger's rows.
  thd->compile_mode = 3;
  return make_procedure(mem, trigger_routine(st), text);
}

// ---- The runtime hooks of stmt/qv_trigger.h.

void compile_trigger(Trigger* tr, Table* target) {
  CreateTrigStmt* st = parse_trigger_text(tr->define, tr->tsql);
  if (!st) qv_raise(ERR_ERROR, err::PL_COMPILE);
  tr->new_alias = st->new_alias ? mc_strdup(tr->mem, st->new_alias) : nullptr;
  tr->old_alias = st->old_alias ? mc_strdup(tr->mem, st->old_alias) : nullptr;
  int32_t n = length(st->update_columns);
  if (n > 0) {
    tr->upd_cols = static_cast<int16_t*>(mc_alloc0(tr->mem, sizeof(int16_t) * static_cast<size_t>(n)));
    for (List* l = st->update_columns; l; l = lnext(l)) {
      int f = get_field_no(target, static_cast<char*>(lfirst(l)));
      if (f >= 0) tr->upd_cols[tr->upd_col_num++] = static_cast<int16_t>(f);
    }
  }
  Thd* thd = curr_thd();
  int32_t saved_user = thd->user_id;
  thd->user_id = tr->owner_id;
  Procedure* p = nullptr;
  try {
    p = compile_body(tr->mem, st, target, tr->define);
  } catch (...) {
    thd->user_id = saved_user;
    throw;
  }
  thd->user_id = saved_user;
  p->obj_id = tr->id;
  p->owner_id = tr->owner_id;
  p->schema_id = tr->schema_id;
  tr->unit = p;
}

void set_bool(QVVar* c, bool b) {
  *c = QVVar{};
  c->len = VAR_PRESENT | 1;
  c->data.bytes[0] = b ? 1 : 0;
}

void set_record(QVVar* c, Record* r) {
  *c = QVVar{};
  if (!r) return;
  c->len = VAR_PRESENT | VAR_OUTLINE;
  c->data.ptr = r;
}

void run_trigger_body(Trigger* tr, Record* new_row, Record* old_row, int event) {
  Thd* thd = curr_thd();
  auto* unit = static_cast<Procedure*>(tr->unit);
  int32_t saved_top = thd->value_top;
  if (saved_top + 5 >= g_func_stack_size) qv_raise(ERR_ERROR, err::FUNC_STACK_OV);
  QVVar* cells = static_cast<QVVar*>(thd->value_stack) + saved_top;
  set_record(&cells[0], new_row);
  set_record(&cells[1], old_row);
  set_bool(&cells[2], event == TRIG_INSERT);
  set_bool(&cells[3], event == TRIG_UPDATE);
  set_bool(&cells[4], event == TRIG_DELETE);
  thd->value_top = saved_top + 5;
  // The body's statements are planned as they run: NEW.c and OLD.c in them
  // read the trigger's rows (the table is set by run_trigger).
  CompileState state(thd, thd->trig_table, tr->new_alias, tr->old_alias);
  thd->compile_mode = 3;
  // A trigger runs inside the statement that fired it: its queries send no
  // rows.
  PlRowsScope rows(PL_ROWS_DROP);
  PlClientCallScope client(false);
  try {
    call_user_func(unit, nullptr, PL_RUN_AS_OWNER);
  } catch (...) {
    if (thd->dbc) close_proc_cursors(thd->dbc);
    thd->value_top = saved_top;
    throw;
  }
  thd->value_top = saved_top;
}

void free_trigger_unit(Trigger* tr) {
  pl_free_proc_plans(static_cast<Procedure*>(tr->unit));
  tr->unit = nullptr;
}

// ---- CREATE TRIGGER

// The statement's own text within the request: the span the parser
// recorded, else the whole request.
std::string trigger_text(const Node* node) {
  const char* text = running_stmt_text();
  if (!text) text = curr_thd()->cmd_text ? curr_thd()->cmd_text : "";
  const YYLTYPE& loc = reinterpret_cast<const RawNode*>(node)->loc;
  size_t n = strlen(text);
  if (loc.end_off > loc.start_off && loc.start_off >= 0 && static_cast<size_t>(loc.end_off) <= n)
    return std::string(text + loc.start_off, static_cast<size_t>(loc.end_off - loc.start_off));
  return text;
}

// Every right the compiled body needs is the creator's: 927 naming the
// first object refused.
void check_body_rights(int32_t db, int32_t user, Procedure* p) {
  for (List* l = p->access; l; l = lnext(l)) {
    const AuthChk* failed = nullptr;
    if (check_auth_tree(static_cast<AuthChk*>(lfirst(l)), db, user, &failed)) continue;
    char* name = failed ? get_obj_name(db, failed->obj_id) : nullptr;
    if (name) qv_raise(ERR_ERROR, err::TRIG_BODY_OBJ_AUTH, obj_type_name(failed->obj_type), name);
    qv_raise(ERR_ERROR, err::TRIG_BODY_AUTH);
  }
}

// Checks the condition and compiles the body once against the target.
void try_compile_trig_def(Table* target, const char* cond_text, CreateTrigStmt* st, const char* text) {
  Thd* thd = curr_thd();
  if (cond_text) {
    CompileState state(thd, target, st->new_alias, st->old_alias);
    thd->compile_mode = 3;
    if (!parse_check_val(curr_mem(), target, cond_text)) qv_raise(ERR_ERROR, err::TRIG_COND, cond_text);
  }
  Procedure* p = compile_body(curr_mem(), st, target, text);
  check_body_rights(thd->db_id, thd->user_id, p);
  pl_free_proc_plans(p);
}

bool allowed(int32_t db, int32_t obj, int32_t schema, int32_t owner, int type, int action) {
  return sys_check_auth(db, curr_thd()->user_id, obj, schema, owner, static_cast<signed char>(type), action);
}

// Drops the cached descriptor of a table so that its next open reads its
// triggers again (the caller holds the table's X lock).
void reload_table(int32_t db, int32_t id) {
  if (auto* t = static_cast<Table*>(cache_get_obj(db, id)); t && t->obj_type == OBJ_TABLE) close_table(t, 0);
}

void create_trigger(CreateTrigStmt* st) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  std::string cond;
  if (st->when) {
    char* s = strof(st->when);
    cond = s ? s : "";
  }
  const bool tsql = st->language && strcasecmp(st->language, "TSQL") == 0;
  // The TSQL grammar names the target's kind "TABLE"; its target is looked
  // up as the default dialect's is.
  if (!st->object_kind ||
      (strcasecmp(st->object_kind, "TABLE_OR_VIEW") != 0 && !(tsql && strcasecmp(st->object_kind, "TABLE") == 0)))
    qv_raise(ERR_ERROR, err::TRIG_OBJ_KIND, st->object_kind ? st->object_kind : "");
  const char* written = st->name ? st->name : "";
  audit_step(AUDIT_TRIGGER, 0, 0, written, OBJ_TRIGGER, AUTH_CREATE);
  int32_t schema = thd->schema_id;
  std::string name = written;
  if (const char* dot = strchr(written, '.')) {
    if (strchr(dot + 1, '.') || dot == written || !dot[1]) qv_raise(ERR_ERROR, err::TRIG_NAME, written);
    std::string schema_name(written, static_cast<size_t>(dot - written));
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
    name = dot + 1;
  }
  ObjInfo old = get_obj_info(db, schema, name.c_str());
  bool replace = false;
  if (old.obj_type == OBJ_TRIGGER) {
    if (old.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_TRIGGER), name.c_str());
    if (!(st->create_mode & CREATE_OR_REPLACE)) qv_raise(ERR_ERROR, err::SAME_NAME_TRIG, name.c_str());
    replace = true;
  } else if (old.obj_type != 0) {
    qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(old.obj_type), name.c_str());
  }
  const char* target_name = st->table ? st->table : "";
  ObjInfo target = get_obj_info(db, -1, target_name);
  ObjInfo former = replace ? get_trig_obj_info(db, old.obj_id) : ObjInfo{};
  bool same_target = replace && former.obj_id == target.obj_id && target.obj_type != 0;
  std::string text = trigger_text(reinterpret_cast<Node*>(st));
  const int kind = target.obj_type == OBJ_TABLE || target.obj_type == 0 ? OBJ_TABLE : OBJ_VIEW;
  Table* t = nullptr;
  View* v = nullptr;
  Table* shape = nullptr;
  if (kind == OBJ_TABLE) {
    if (target.obj_type == OBJ_TABLE && using_table(db, target.obj_id))
      qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, target_name);
    t = open_table(db, target_name, LOCK_X, kTargetWaitMs);
    if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, target_name);
    if (t->is_sys || t->temp_type) qv_raise(ERR_ERROR, err::TRIG_ON_SYS_TABLE, target_name);
    shape = t;
  } else {
    v = open_view(db, target_name, LOCK_X, kTargetWaitMs);
    if (!v) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, target_name);
    if (v->is_sys) qv_raise(ERR_ERROR, err::TRIG_ON_SYS_VIEW, target_name);
    if (v->option) qv_raise(ERR_ERROR, err::TRIG_ON_OPTION_VIEW, target_name);
    if (st->timing != TRIG_INSTEAD) qv_raise(ERR_ERROR, err::TRIG_VIEW_TIMING);
  }
  const QVDBObj* obj = t ? static_cast<const QVDBObj*>(t) : static_cast<const QVDBObj*>(v);
  // Placing a trigger on an object lets its body read and change the
  // object's rows as the trigger's owner: both the right to create in the
  // trigger's schema and the object's trigger right (or ownership) are
  // needed; replacing one on the same object needs the right to alter it.
  if (same_target) {
    if (!allowed(db, old.obj_id, old.schema_id, old.owner_id, OBJ_TRIGGER, AUTH_ALTER) &&
        !allowed(db, obj->obj_id, obj->schema_id, obj->owner_id, kind, kActTrigReplace))
      qv_raise(ERR_ERROR, err::NO_AUTH);
  } else {
    if (!allowed(db, 0, schema, 0, OBJ_TRIGGER, AUTH_CREATE) ||
        !allowed(db, obj->obj_id, obj->schema_id, obj->owner_id, kind, kActTrigOn))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    if (replace && !allowed(db, old.obj_id, old.schema_id, old.owner_id, OBJ_TRIGGER, AUTH_ALTER) &&
        !allowed(db, former.obj_id, former.schema_id, former.owner_id, former.obj_type, kActTrigMove))
      qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  if (v) {
    shape = view2table(v);
    if (!shape) qv_raise(ERR_ERROR, err::VIEW_INVALID, target_name);
  }
  try {
    try_compile_trig_def(shape, st->when ? cond.c_str() : nullptr, st, text.c_str());
  } catch (...) {
    if (v) free_view_table(shape);
    throw;
  }
  if (v) free_view_table(shape);
  const int32_t obj_id = obj->obj_id;
  // The drop reloads the descriptor of the trigger's table (t among them)
  // or closes the cached view (v among them).
  if (replace) drop_trigger(db, old);
  t = nullptr;
  v = nullptr;
  int32_t id = alloc_oid(db);
  glock(obj_lock_id(db, id), LOCK_X, -1);
  TriggerReg r;
  r.db = db;
  r.schema = schema;
  r.owner = thd->user_id;
  r.id = id;
  r.obj_id = obj_id;
  r.name = name.c_str();
  r.time = st->timing;
  r.event = st->events;
  r.type = st->for_each == TRIG_FOR_ROW ? TRIG_FOR_ROW : TRIG_FOR_STATEMENT;
  r.cond = st->when ? cond.c_str() : nullptr;
  r.language = tsql ? "TSQL" : "PLSQL";
  r.define = text.c_str();
  r.is_sys = thd->user_id < 0;
  reg_trigger(r);
  if (kind == OBJ_TABLE) reload_table(db, obj_id);
  else if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, obj_id)); o && o->obj_type == OBJ_VIEW)
    close_view(static_cast<View*>(o));
  ddl_notify(same_target ? DDL_REOPEN_TRIGGER : DDL_CREATE_TRIGGER, db, obj_id, id);
}

// ---- ALTER TRIGGER ... ENABLE / DISABLE

void enable_trigger(EnableStmt* st) {
  if (st->object_kind != OBJ_TRIGGER) return;
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  const char* name = st->name ? st->name : "";
  audit_step(AUDIT_TRIGGER, 0, 0, name, OBJ_TRIGGER, AUTH_ALTER);
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_TRIGGER) qv_raise(ERR_ERROR, err::TRIG_NO_EXIST, name);
  if (glock(obj_lock_id(db, info.obj_id), LOCK_X, g_ddl_timeout) == LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name);
  if (!allowed(db, info.obj_id, info.schema_id, info.owner_id, OBJ_TRIGGER, AUTH_DROP)) qv_raise(ERR_ERROR, err::NO_AUTH);
  ObjInfo on = get_trig_obj_info(db, info.obj_id);
  bool table = on.obj_type == OBJ_TABLE && open_table(db, on.obj_id, LOCK_X);
  KeyCell key(info.obj_id);
  Table* trig = sys_tables[kSysTriggers];
  CScanRef s(new_cscan(db, trig, "TRIG_ID", &key.v, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::TRIG_NO_EXIST, name);
  Record* r = new_cata_record(trig);
  set_field_bool(r, trig, "ENABLE", st->enabled != 0);
  s->update(r);
  if (table) {
    reload_table(db, on.obj_id);
  } else if (on.obj_type == OBJ_VIEW) {
    if (glock(obj_lock_id(db, on.obj_id), LOCK_X, g_ddl_timeout) == LOCK_REFUSED)
      qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name);
    if (auto* v = static_cast<QVDBObj*>(cache_get_obj(db, on.obj_id)); v && v->obj_type == OBJ_VIEW)
      close_view(static_cast<View*>(v));
  }
  ddl_notify(DDL_REOPEN_TRIGGER, db, on.obj_id, info.obj_id);
}

void ddl_cre_trig(Node* node) {
  auto* st = reinterpret_cast<CreateTrigStmt*>(node);
  run_ddl([&] {
    create_trigger(st);
    ddl_capture_named(MODI_DDL_CREATE, st->name);
  });
}

void ddl_enable(Node* node) {
  auto* st = reinterpret_cast<EnableStmt*>(node);
  run_ddl([&] {
    enable_trigger(st);
    Thd* thd = curr_thd();
    if (thd->err_level > ERR_NOTICE) qv_raise0();
  });
}

}  // namespace

void register_triggers_runtime() {
  g_trigger_hooks.compile = compile_trigger;
  g_trigger_hooks.run = run_trigger_body;
  g_trigger_hooks.free_unit = free_trigger_unit;
  set_stmt_executor(T_CreateTrigStmt, ddl_cre_trig);
  set_stmt_executor(T_EnableStmt, ddl_enable);
}
