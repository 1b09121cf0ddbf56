// The compiler driver: a routine's layout, its parameters and declarations,
// and the dispatch of statements to their compilers.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "catalog/cata_type.h"
#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_builtin.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_package.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/ttype.h"

namespace {

void set_cur_pos(const void* node) { set_compile_pos(node); }
void clear_cur_pos() { clear_compile_pos(); }

// Statements whose compilers come with later parts of the compiler.
void not_yet(Compiler*, Node*) { add_parse_error(err::NO_SUPPORT); }

void compile_trans_stmt(Compiler* c, TransactionStmt* t) {
  switch (t->command) {
    case TRANS_BEGIN: emit_op(c, OPC_TRANS_BEGIN); break;
    case TRANS_COMMIT: emit_op(c, OPC_TRANS_COMMIT); break;
    case TRANS_ROLLBACK:
      if (t->savepoint) emit_instr(c, OPC_TRANS_RB_TO, PlOpText{.text = make_const_utfstr(c, t->savepoint, 0)});
      else emit_op(c, OPC_TRANS_ABORT);
      break;
    case TRANS_SAVEPOINT:
      if (t->savepoint) emit_instr(c, OPC_TRANS_SAVEPOINT, PlOpText{.text = make_const_utfstr(c, t->savepoint, 0)});
      break;
    default: break;
  }
}

// Procedural statement tags, and the cursor statements of SQL's range.
bool is_pl_stmt_tag(int32_t tag) {
  return (tag >= T_ProcDef && tag <= T_NullStmt && tag != T_ExePrepareStmt) || tag == T_OpenCursorStmt ||
         tag == T_CloseCursorStmt || tag == T_FetchStmt;
}

bool is_loop(const Node* n) { return n->tag == T_LoopStmt || n->tag == T_ForStmt || n->tag == T_ForallStmt; }

// A label on a loop names the loop (EXIT and CONTINUE with a label).
void name_loop(LabelStmt* l) {
  if (!l->stmt || !is_loop(l->stmt)) return;
  switch (l->stmt->tag) {
    case T_LoopStmt: reinterpret_cast<LoopStmt*>(l->stmt)->spare_s = l->label; break;
    case T_ForStmt: reinterpret_cast<ForStmt*>(l->stmt)->spare_s = l->label; break;
    default: reinterpret_cast<ForallStmt*>(l->stmt)->spare_s = l->label; break;
  }
}

void compile_decl(Compiler* c, PlRoutine* r, Node* d) {
  set_cur_pos(d);
  switch (d->tag) {
    case T_VarDef: compile_vardef(c, reinterpret_cast<VarDef*>(d)); break;
    case T_PragmaDef: {
      const char* name = reinterpret_cast<PragmaDef*>(d)->name;
      if (name && (strcasecmp(name, "AUTONOMOUS_TRANSACTION") == 0 || strcasecmp(name, "AUTONOMOUS") == 0))
        r->autonomous = true;
      break;
    }
    case T_TypeDef: compile_typedef(c, reinterpret_cast<TypeDef*>(d), nullptr); break;
    case T_ExceptionDef: compile_exception_def(c, reinterpret_cast<ExceptionDef*>(d)); break;
    case T_CursorDef: compile_cursordef(c, reinterpret_cast<CursorDef*>(d)); break;
    default: break;
  }
  clear_cur_pos();
}

// The normal exit of a routine.
void emit_exit(Compiler* c, PlRoutine* r) {
  compile_drop_temp_tables(c, r);
  if (r->autonomous) {
    emit_op(c, OPC_TRANS_COMMIT);
    emit_op(c, OPC_ATRAN_POP);
  }
  emit_instr(c, r->def->member_kind == 1 ? OPC_RET_SELF : OPC_RET_NULL, PlOpRet{.frames = c->frame_depth + 1});
}

enum class Lang { PL, BUILTIN, OTHER };

// The system database and its administrator.
constexpr int32_t kSysDb = 1;
constexpr int32_t kSysAdmin = 1;

Lang language_of(const char* name) {
  if (!name || strcasecmp(name, "TSQL") == 0 || strcasecmp(name, "PLSQL") == 0) return Lang::PL;
  if (strcmp(name, "C") == 0 || strcmp(name, "c") == 0) return Lang::BUILTIN;
  return Lang::OTHER;
}

void compile_builtin_routine(Compiler* c, PlRoutine* r, TType* ret) {
  ProcDef* def = r->def;
  if (def->ext_library) {
    add_parse_error(err::PL_EXT_LIBRARY);
    return;
  }
  // Handlers check little of their callers: a top-level routine of
  // language C passed the administrator check of CREATE PROCEDURE; a nested
  // or package routine binds one only while the system database's
  // administrator compiles (a package compiles as its owner), or in a
  // package the server itself installed (the shipped packages of every
  // database: no user makes or replaces one).
  Thd* thd = curr_thd();
  bool server_package = c->package && c->package->is_sys;
  if ((c->package || r->header_ip != 0) && !server_package && !(thd->db_id == kSysDb && thd->user_id == kSysAdmin)) {
    add_parse_error(err::NO_AUTH);
    return;
  }
  const void* entry = get_buildin_func(def->ext_name);
  if (!entry) {
    add_parse_error(err::PL_NO_BUILTIN, def->ext_name ? def->ext_name : "");
    return;
  }
  emit_instr(c, OPC_ADJ_SP, PlOpAdjSp{.locals = 0, .args = r->nparams});
  emit_instr(c, OPC_SYS_CALL, PlOpSysCall{.entry = PlWord64::of(reinterpret_cast<int64_t>(entry)), .argc = r->nparams, .result_type = ret ? ret->type_id : TYPE_NULL});
  PlOp op = def->member_kind == 1 ? OPC_RET_SELF : (ret ? OPC_RET : OPC_RET_NULL);
  emit_instr(c, op, PlOpRet{.frames = c->frame_depth + 1});
  reg_local_var_info(c, r->header_ip, c->scope_vars[c->scope_depth - 1]);
  reg_proc_para_info(c, r->header_ip, r);
}

// Parameters: distinct names (679 ends the routine), then a slot and type
// for each. Returns false when the routine ends here.
bool compile_params(Compiler* c, PlRoutine* r) {
  ProcDef* def = r->def;
  for (List* a = def->args; a; a = lnext(a)) {
    auto* fa = static_cast<FuncArg*>(lfirst(a));
    for (List* b = lnext(a); b; b = lnext(b)) {
      auto* fb = static_cast<FuncArg*>(lfirst(b));
      if (!pl_name_eq(fa->name, fb->name)) continue;
      set_cur_pos(fb);
      add_parse_error(err::PL_PARAM_TWICE, def->name ? def->name : "");
      return false;
    }
  }
  MemCtx* mem = curr_mem();
  for (List* a = def->args; a; a = lnext(a)) {
    auto* fa = static_cast<FuncArg*>(lfirst(a));
    set_cur_pos(fa);
    auto* s = static_cast<PlSymbol*>(mc_alloc0(mem, sizeof(PlSymbol)));
    s->node = reinterpret_cast<Node*>(fa);
    s->name = fa->name;
    s->kind = SYM_PARAM;
    s->read_only = static_cast<uint8_t>((fa->mode & 2) == 0);
    s->addr = -1;
    if (fa->type_name) {
      PlDType d = compile_typenam(c, fa->type_name);
      s->type = d.type;
      s->typmod = d.typmod;
      s->has_type = d.type != nullptr;
      s->addr = take_frame_slot(c);
    } else {
      add_parse_error(err::PARAM_TYPE_ERR, fa->name ? fa->name : "");
    }
    r->params = mc_lappend(mem, r->params, s);
    ++r->nparams;
  }
  clear_cur_pos();
  return true;
}

// Steps of a routine up to its statements: header word, return type,
// parameters, language, ADJ_SP and declarations. False when the routine
// ends before its statements (an error, or a built-in routine).
bool compile_routine_head(Compiler* c, PlRoutine* r) {
  ProcDef* def = r->def;
  r->header_ip = emit_word(c, 0);  // PlUnitHeader: no handlers until the body has its table
  def->spare_i1 = r->header_ip;
  r->ret_type = nullptr;
  if (def->ret_type && def->ret_type->tag == T_Typenam) {
    set_cur_pos(def);
    PlDType d = compile_typenam(c, reinterpret_cast<Typenam*>(def->ret_type));
    r->ret_type = d.type;
    r->ret_typmod = d.typmod;
    clear_cur_pos();
  }
  if (!compile_params(c, r)) return false;
  Lang lang = language_of(def->ext_language);
  if (lang == Lang::OTHER) {
    set_cur_pos(def);
    add_parse_error(err::PL_LANGUAGE, def->ext_language);
    return false;
  }
  if (lang == Lang::BUILTIN) {
    set_cur_pos(def);
    compile_builtin_routine(c, r, r->ret_type);
    return false;
  }
  r->adj_sp_ip = emit_instr(c, OPC_ADJ_SP, PlOpAdjSp{.locals = 0, .args = r->nparams});
  List* decls = def->decls;
  def->decls = nullptr;  // a routine node is compiled once
  for (List* d = decls; d; d = lnext(d)) compile_decl(c, r, static_cast<Node*>(lfirst(d)));
  return true;
}

void compile_routine_body(Compiler* c, PlRoutine* r) {
  ProcDef* def = r->def;
  if (r->autonomous) emit_op(c, OPC_ATRAN_BEGIN);
  compile_stmt_list(c, def->body);
  patch_word(c, pl_operand_ip(r->adj_sp_ip, &PlOpAdjSp::locals), r->slot_counter - r->nparams);
  emit_exit(c, r);
  if (def->handlers) {
    patch_word(c, r->header_ip + static_cast<int32_t>(offsetof(PlUnitHeader, extab) / 4), c->code_len);
    compile_exception(c, def->handlers);
    emit_exit(c, r);
  }
  patch_word(c, pl_operand_ip(r->adj_sp_ip, &PlOpAdjSp::locals), r->slot_counter - r->nparams);
  reg_local_var_info(c, r->header_ip, c->scope_vars[c->scope_depth - 1]);
  reg_proc_para_info(c, r->header_ip, r);
  for (List* n = r->nested; n; n = lnext(n)) compile_procedure(c, static_cast<ProcDef*>(lfirst(n)));
}

// Puts the scope and frame depths back when a routine ends, also by an
// exception.
class RoutineScope {
 public:
  explicit RoutineScope(Compiler* c) : c_(c), depth_(c->scope_depth), frames_(c->frame_depth) {}
  ~RoutineScope() {
    clear_cur_pos();
    while (c_->scope_depth > depth_) close_scope(c_);
    c_->frame_depth = frames_;
  }
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;

 private:
  Compiler* c_;
  int32_t depth_;
  int32_t frames_;
};

// Orders the position table by first ip: pivots at 2/4, 3/4, 1/4, 2/4 ...
// of the ranges in turn.
void sort_positions(CodeSrcPos* t, int32_t start, int32_t end, int& k) {
  while (start < end) {
    int32_t pivot = t[start + (end - start) * k / 4].first_ip;
    k = k > 2 ? 1 : k + 1;
    int32_t i = start, j = end;
    while (i <= j) {
      while (t[i].first_ip < pivot && i < end) ++i;
      while (t[j].first_ip > pivot && j > start) --j;
      if (i <= j) {
        CodeSrcPos tmp = t[i];
        t[i] = t[j];
        t[j] = tmp;
        ++i;
        --j;
      }
    }
    // The smaller part by recursion, the larger by the loop: the stack
    // stays logarithmic whatever the order of the table.
    if (j - start < end - i) {
      if (start < j) sort_positions(t, start, j, k);
      start = i;
    } else {
      if (i < end) sort_positions(t, i, end, k);
      end = j;
    }
  }
}

// The thread words a compilation switches, put back at its end.
class ThdWords {
 public:
  explicit ThdWords(Compiler* c) : thd_(curr_thd()) {
    params_ = thd_->params;
    param_num_ = thd_->param_num;
    mode_ = thd_->compile_mode;
    compiler_ = thd_->compiler;
    thd_->params = nullptr;
    thd_->param_num = 0;
    // A trigger body (mode 3, its table set) keeps its mode: its SQL reads
    // NEW and OLD.
    thd_->compile_mode = mode_ == 3 && thd_->trig_table ? 3 : 1;
    thd_->compiler = c;
  }
  ~ThdWords() {
    thd_->params = params_;
    thd_->param_num = param_num_;
    thd_->compile_mode = mode_;
    thd_->compiler = compiler_;
  }
  ThdWords(const ThdWords&) = delete;
  ThdWords& operator=(const ThdWords&) = delete;

 private:
  Thd* thd_;
  StmtParam* params_;
  int32_t param_num_;
  int32_t mode_;
  void* compiler_;
};

}  // namespace

void set_compile_pos(const void* node) {
  const YYLTYPE& l = static_cast<const RawNode*>(node)->loc;
  int32_t* p = curr_thd()->parse_pos;
  p[0] = l.start_off;
  p[1] = l.end_off;
  p[2] = l.start_pos;
  p[3] = l.end_pos;
}

void clear_compile_pos() { memset(curr_thd()->parse_pos, 0, sizeof curr_thd()->parse_pos); }

const char* text_of(Node* n) {
  try {
    return strof(n);
  } catch (const QVEx1&) {
    return "";
  }
}

int queued_errors() { return length(curr_thd()->parse_errors); }

void compile_stmt_list(Compiler* c, List* stmts) {
  for (List* cell = stmts; cell; cell = lnext(cell)) {
    auto* stmt = static_cast<Node*>(lfirst(cell));
    if (stmt->tag == T_ProcDef) {
      PlRoutine* r = current_routine(c);
      QV_ASSERT(r);
      r->nested = mc_lappend(curr_mem(), r->nested, stmt);
      continue;
    }
    if (stmt->tag == T_LabelStmt) {
      auto* l = reinterpret_cast<LabelStmt*>(stmt);
      if (l->stmt) {
        name_loop(l);
      } else if (lnext(cell)) {
        // A TSQL label line names the statement after it.
        LabelStmt next = *l;
        next.stmt = static_cast<Node*>(lfirst(lnext(cell)));
        name_loop(&next);
      }
    }
    compile_stmt(c, stmt);
  }
}

PlRoutine* open_routine(Compiler* c, ProcDef* def) {
  open_scope(c, reinterpret_cast<Node*>(def));
  auto* r = static_cast<PlRoutine*>(mc_alloc0(curr_mem(), sizeof(PlRoutine)));
  r->def = def;
  r->adj_sp_ip = -1;
  c->scope_routine[c->scope_depth - 1] = r;
  return compile_routine_head(c, r) ? r : nullptr;
}

// Takes a routine's provisional tables off the session's list when its
// compilation ends, also by an exception.
class PlProvisionalTablesGuard {
 public:
  explicit PlProvisionalTablesGuard(PlRoutine* r) : r_(r) {}
  ~PlProvisionalTablesGuard() { untie_temp_tables(r_); }
  PlProvisionalTablesGuard(const PlProvisionalTablesGuard&) = delete;
  PlProvisionalTablesGuard& operator=(const PlProvisionalTablesGuard&) = delete;

 private:
  PlRoutine* r_;
};

void compile_procedure(Compiler* c, ProcDef* def) {
  RoutineScope guard(c);
  if (PlRoutine* r = open_routine(c, def)) {
    PlProvisionalTablesGuard tables(r);
    compile_routine_body(c, r);
  }
}

void compile_stmt(Compiler* c, Node* stmt) {
  int32_t first_ip = c->code_len;
  set_cur_pos(stmt);
  bool entry = true;
  switch (stmt->tag) {
    case T_TransactionStmt:
      compile_trans_stmt(c, reinterpret_cast<TransactionStmt*>(stmt));
      entry = false;
      break;
    case T_VarDef:
      compile_vardef(c, reinterpret_cast<VarDef*>(stmt));
      entry = false;
      break;
    case T_NullStmt: break;
    case T_VarAssign: compile_varassign(c, reinterpret_cast<VarAssign*>(stmt)); break;
    case T_GotoStmt: compile_goto(c, reinterpret_cast<GotoStmt*>(stmt)); break;
    case T_BreakStmt: compile_break(c, reinterpret_cast<BreakStmt*>(stmt)); break;
    case T_ContinueStmt: compile_continue(c, reinterpret_cast<ContinueStmt*>(stmt)); break;
    case T_ReturnStmt: compile_return(c, reinterpret_cast<ReturnStmt*>(stmt)); break;
    case T_ThrowStmt: compile_throw(c, reinterpret_cast<ThrowStmt*>(stmt)); break;
    case T_RaiseStmt: compile_raise(c, reinterpret_cast<RaiseStmt*>(stmt)); break;
    case T_SelectStmt: compile_select(c, reinterpret_cast<SelectStmt*>(stmt)); break;
    case T_InsertStmt:
    case T_UpdateStmt:
    case T_DeleteStmt: compile_dmlstmt(c, stmt); break;
    // Statements without a position entry of their own (the constructs
    // register their parts).
    case T_StmtBlock: compile_stmt_block(c, reinterpret_cast<StmtBlock*>(stmt)); entry = false; break;
    case T_IfElseStmt: compile_ifelse(c, reinterpret_cast<IfElseStmt*>(stmt)); entry = false; break;
    case T_CaseStmt: compile_case_stmt(c, reinterpret_cast<CaseStmt*>(stmt)); entry = false; break;
    case T_LoopStmt: compile_loop(c, reinterpret_cast<LoopStmt*>(stmt)); entry = false; break;
    case T_ForStmt: compile_for(c, reinterpret_cast<ForStmt*>(stmt)); entry = false; break;
    case T_LabelStmt: compile_label(c, reinterpret_cast<LabelStmt*>(stmt)); entry = false; break;
    case T_ExceptionDef:
      compile_exception_def(c, reinterpret_cast<ExceptionDef*>(stmt));
      entry = false;
      break;
    case T_CreateTabStmt: compile_create_table(c, reinterpret_cast<CreateTabStmt*>(stmt)); entry = false; break;
    case T_CursorDef:
      compile_cursordef(c, reinterpret_cast<CursorDef*>(stmt));
      entry = false;
      break;
    case T_OpenCursorStmt: compile_open_cursor(c, reinterpret_cast<OpenCursorStmt*>(stmt)); break;
    case T_FetchStmt: compile_fetch(c, reinterpret_cast<FetchStmt*>(stmt)); break;
    case T_CloseCursorStmt: compile_close_cursor(c, reinterpret_cast<CloseCursorStmt*>(stmt)); break;
    case T_ExecuteStmt: compile_execute(c, reinterpret_cast<ExecuteStmt*>(stmt)); break;
    case T_ForallStmt:
      compile_forall(c, reinterpret_cast<ForallStmt*>(stmt));
      entry = false;
      break;
    case T_VarDefStmt:
      // TSQL DECLARE: each variable as a declaration of its own.
      for (List* cell = reinterpret_cast<VarDefStmt*>(stmt)->vars; cell; cell = lnext(cell))
        compile_stmt(c, static_cast<Node*>(lfirst(cell)));
      entry = false;
      break;
    default:
      // Procedural statements of later parts of the compiler (cursor
      // statements, calls, FORALL) queue 245; any other SQL statement is
      // run as written.
      if (is_pl_stmt_tag(stmt->tag)) not_yet(c, stmt);
      else compile_sql(c, stmt);
      break;
  }
  if (entry) reg_stmt_info(c, first_ip, stmt);
  clear_cur_pos();
}

void init_unit(Compiler* c, MemCtx* mem, const char* text) {
  *c = Compiler{};
  c->unit_mem = mem;
  c->code = static_cast<int32_t*>(mc_alloc0(curr_mem(), PL_CODE_STEP));
  c->code_cap = PL_CODE_STEP;
  c->consts = static_cast<char*>(mc_alloc0(curr_mem(), PL_CONST_START));
  c->const_cap = PL_CONST_START;
  c->source = text;
}

void sort_code_positions(CodeSrcPos* table, int32_t n) {
  int k = 2;
  if (n >= 2) sort_positions(table, 0, n - 1, k);
}

Compiler compile(MemCtx* mem, ProcDef* def, const char* text) {
  Compiler c;
  init_unit(&c, mem, text);
  ThdWords words(&c);
  compile_procedure(&c, def);
  sort_code_positions(c.pos, c.pos_len);
  return c;
}
