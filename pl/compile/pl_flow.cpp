// Blocks, branches and loops; labels, GOTO, EXIT, CONTINUE and RETURN.
//
// Every construct opens one scope (the 101st open scope raises 266) and
// closes it on every exit, also by exception. A block owns one exception
// frame; each jump carries the number of frames it leaves. Forward jumps
// are written as 0 and patched once their target is known.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/conv_table.h"
#include "types/ttype.h"

namespace {

// Closes the scopes a construct opened and puts the frame depth back.
class FlowScope {
 public:
  // Remembers the scope and frame depth from before the construct, so the guard must be declared
  // ahead of the first open_scope.
  explicit FlowScope(Compiler* c) : c_(c), depth_(c->scope_depth), frames_(c->frame_depth) {}
  // Closes only scopes deeper than the remembered depth, so a scope that close_with_vars has
  // already closed is not closed twice, while an early return or a throw still leaves none open.
  ~FlowScope() {
    while (c_->scope_depth > depth_) close_scope(c_);
    c_->frame_depth = frames_;
  }
  FlowScope(const FlowScope&) = delete;
  FlowScope& operator=(const FlowScope&) = delete;

 private:
  Compiler* c_;
  int32_t depth_;
  int32_t frames_;
};

int32_t ip_cell(List* cell) { return lfirsti(cell); }

// The list holds positions of operand words, not of instructions, because patch_word overwrites
// just that word. An empty list patches nothing.
void patch_all(Compiler* c, List* ips, int32_t target) {
  for (List* cell = ips; cell; cell = lnext(cell)) patch_word(c, ip_cell(cell), target);
}

// Puts the loop record in the slot of the scope just opened. The recorded frame depth is the one
// outside any block in the body; compile_break and compile_continue subtract it from the current
// depth to learn how many frames their jump leaves.
PlLoop* open_loop(Compiler* c, Node* node, PlLoopKind kind) {
  open_scope(c, node);
  auto* l = static_cast<PlLoop*>(mc_alloc0(curr_mem(), sizeof(PlLoop)));
  l->node = node;
  l->kind = kind;
  l->frames = c->frame_depth;
  c->scope_loop[c->scope_depth - 1] = l;
  return l;
}

// The scope's variables for the debugger, then the scope closed.
void close_with_vars(Compiler* c, int32_t from_ip) {
  // Must come before close_scope, since the variable list is looked up through the current scope
  // depth.
  reg_local_var_info(c, from_ip, c->scope_vars[c->scope_depth - 1]);
  close_scope(c);
}

void branch_stmts(Compiler* c, Node* owner, List* stmts, int32_t vars_from) {
  open_branch_scope(c, owner, stmts);
  compile_stmt_list(c, stmts);
  close_with_vars(c, vars_from);
}

// One IF, ELSIF or WHEN part: the condition's jumps, the statements, the
// jump to the end (appended to `ends`).
void cond_branch(Compiler* c, Node* owner, Node* cond, const Node* pos_node, List* stmts, List** ends) {
  int32_t cond_ip = c->code_len;
  List* jumps = compile_cond(c, cond);
  reg_stmt_info(c, cond_ip, pos_node);
  // Taken before the statements are emitted, as this is where a true condition must arrive.
  int32_t true_target = c->code_len;
  branch_stmts(c, owner, stmts, cond_ip);
  int32_t end = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = 0});
  *ends = mc_lappendi(curr_mem(), *ends, pl_operand_ip(end, &PlOpGoto::target));
  write_back_true(c, jumps, true_target);
  write_back_false(c, jumps, c->code_len);
}

bool is_literal(const Node* n) { return n && n->tag == T_ConstNode; }

// can_convert is asked only when both type ids are at most 47. Beyond that a value passes only if
// it has the target's type or is of the null type.
bool type_converts(const PlDType& from, const PlDType& to) {
  int f = from.type->type_id, t = to.type->type_id;
  return from.type == to.type || f == TYPE_NULL || f == t || (f <= 47 && t <= 47 && can_convert(f, -1, t, -1));
}

// QUEUED means the expression got no type and its error is already recorded, so the caller just
// stops. NO_CONVERT leaves the error to the caller, because functions and procedures report
// different ones.
enum class RetValue { OK, QUEUED, NO_CONVERT };

// RETURN's value converted to `target`: a literal directly in that type.
// The returned value shaped by the declared length or precision and scale,
// as a variable of that declaration keeps it (73 when it does not fit):
// every caller, procedural or SQL, gets the same value. A literal compiled
// as the type has its scale already.
void fit_return(Compiler* c, const PlDType& target, bool literal) {
  int t = target.type->type_id;
  // CHAR with a length is shaped even for a literal, NUMERIC only for a computed value. A NUMERIC
  // typmod of -1, or one whose low 16 bits are all ones, emits nothing: 0x000A0002 gets the
  // conversion, 0x000AFFFF does not.
  if ((t == TYPE_CHAR && target.typmod > 0) ||
      (!literal && t == TYPE_NUMERIC && target.typmod >= 0 && (target.typmod & 0xFFFF) != 0xFFFF))
    emit_instr(c, OPC_TYPE_CONVERT,
               PlOpTypeConvert{.from_type = t, .from_typmod = -1, .to_type = t, .to_typmod = target.typmod});
}

RetValue return_value(Compiler* c, Node* value, const PlDType& target) {
  if (is_literal(value)) {
    PlDType d = get_expr_dtype(c, value);
    if (!d.type) {
      // Compiled only so that its error gets recorded; the caller gives up on QUEUED.
      compile_expr(c, value);
      return RetValue::QUEUED;
    }
    if (!type_converts(d, target)) return RetValue::NO_CONVERT;
    compile_const_as(c, value, target);
    fit_return(c, target, true);
    return RetValue::OK;
  }
  PlDType d = compile_expr(c, value);
  if (!d.type) return RetValue::QUEUED;
  if (!compile_type_convert(c, d, target)) return RetValue::NO_CONVERT;
  fit_return(c, target, false);
  return RetValue::OK;
}

}  // namespace

// Emits PUSH_FRAME, the statements, a GOTO over the handler code, the handlers, then POP_FRAME.
// Normal and handled paths meet at POP_FRAME, so the frame is popped once on either. The guard
// closes the scope and lowers the frame depth again.
void compile_stmt_block(Compiler* c, StmtBlock* b) {
  FlowScope guard(c);
  open_scope(c, reinterpret_cast<Node*>(b));
  // Raised before any statement is compiled, so that jumps and returns inside the block, its
  // handlers included, count this block's frame.
  ++c->frame_depth;
  b->spare_i1 = c->frame_depth;
  int32_t push = emit_instr(c, OPC_PUSH_FRAME, PlOpPushFrame{.extab = 0});
  int32_t vars_from = c->code_len;
  compile_stmt_list(c, b->stmts);
  if (b->catch_stmts || b->handlers) {
    int32_t skip = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = 0});
    // The handler code starts here, behind the GOTO. A block without handlers keeps 0 in this
    // operand.
    patch_word(c, pl_operand_ip(push, &PlOpPushFrame::extab), c->code_len);
    if (b->catch_stmts) {
      compile_stmt_list(c, b->catch_stmts);
      emit_op(c, OPC_CLR_EX);
    } else {
      compile_exception(c, b->handlers);
    }
    patch_word(c, pl_operand_ip(skip, &PlOpGoto::target), c->code_len);
  }
  emit_op(c, OPC_POP_FRAME);
  reg_local_var_info(c, vars_from, c->scope_vars[c->scope_depth - 1]);
}

// Each part gets its own scope through cond_branch. The end jumps gathered from IF and every ELSIF
// are patched together once the ELSE code is laid out, because only then is the end known.
void compile_ifelse(Compiler* c, IfElseStmt* s) {
  FlowScope guard(c);
  Node* owner = reinterpret_cast<Node*>(s);
  List* ends = nullptr;
  cond_branch(c, owner, s->cond, s->cond, s->then_stmts, &ends);
  for (List* cell = s->elsif_list; cell; cell = lnext(cell)) {
    auto* e = static_cast<ElsIfItem*>(lfirst(cell));
    set_compile_pos(e);
    cond_branch(c, owner, e->cond, e->cond, e->stmts, &ends);
  }
  branch_stmts(c, owner, s->else_stmts, c->code_len);
  patch_all(c, ends, c->code_len);
}

// With a selector, each WHEN value is wrapped as `selector = value` and compiled like an IF
// condition; without one, the WHEN expression is the condition itself. Parts are tried in order
// and the first true one runs.
void compile_case_stmt(Compiler* c, CaseStmt* s) {
  FlowScope guard(c);
  Node* owner = reinterpret_cast<Node*>(s);
  const char* selector = nullptr;
  if (s->arg) {
    // The selector is evaluated once, into a constant the WHEN values are
    // compared with.
    int32_t first = c->code_len;
    PlDType d = compile_expr(c, s->arg);
    if (!d.type) return;
    char buf[40];
    // The node's address makes the name differ between nested CASE statements, so an inner
    // selector does not hide the outer one.
    snprintf(buf, sizeof buf, "CaseArg%p", static_cast<void*>(s->arg));
    // Copied out of `buf`, which ends with this block, while the Ident nodes built below keep
    // pointing to the name.
    char* name = static_cast<char*>(mc_alloc(curr_mem(), strlen(buf) + 1));
    memcpy(name, buf, strlen(buf) + 1);
    int32_t slot = take_frame_slot(c);
    declare_hidden_var(c, name, d.type, d.typmod, slot);
    emit_instr(c, OPC_STO, PlOpVar{.var = slot});
    reg_stmt_info(c, first, s->arg);
    selector = name;
  }
  List* ends = nullptr;
  for (List* cell = s->when_list; cell; cell = lnext(cell)) {
    auto* w = static_cast<WhenItem*>(lfirst(cell));
    set_compile_pos(w);
    Node* cond = w->cond;
    if (selector) {
      auto* id = make_node<Ident>(T_Ident);
      // The made-up nodes take the WHEN value's source position, having none of their own.
      id->h.loc = reinterpret_cast<RawNode*>(w->cond)->loc;
      id->name = const_cast<char*>(selector);
      auto* eq = make_node<OpNode>(T_OpNode);
      eq->h.loc = id->h.loc;
      eq->kind = OP_OPER;
      eq->opname = "=";
      eq->lexpr = reinterpret_cast<Node*>(id);
      eq->rexpr = w->cond;
      cond = reinterpret_cast<Node*>(eq);
    }
    cond_branch(c, owner, cond, w->cond, w->stmts, &ends);
  }
  if (s->else_stmts) branch_stmts(c, owner, s->else_stmts, c->code_len);
  patch_all(c, ends, c->code_len);
}

// Serves loops with and without a condition. The condition sits at the head, so REP at the end of
// the body and CONTINUE both evaluate it again. A false condition and every EXIT land behind REP.
void compile_loop(Compiler* c, LoopStmt* s) {
  FlowScope guard(c);
  PlLoop* l = open_loop(c, reinterpret_cast<Node*>(s), PL_LOOP);
  // Must be set before the body is compiled, because a CONTINUE in it jumps straight to this
  // value.
  l->head_ip = c->code_len;
  s->spare_i1 = l->head_ip;
  s->spare_i2 = l->frames;
  List* jumps = nullptr;
  if (s->cond) {
    jumps = compile_cond(c, s->cond);
    reg_stmt_info(c, l->head_ip, s->cond);
  }
  int32_t body = c->code_len;
  compile_stmt_list(c, s->stmts);
  emit_instr(c, OPC_REP, PlOpJump{.target = l->head_ip});
  write_back_true(c, jumps, body);
  write_back_false(c, jumps, c->code_len);
  patch_all(c, l->exits, c->code_len);
  close_with_vars(c, l->head_ip);
}

namespace {

// Stores both bounds once, then tests, runs the body, steps and repeats. For 1..3 the test is
// bound >= variable: 3>=1, 3>=2 and 3>=3 run the body, 3>=4 leaves. The variable starts at
// s->lower in reverse too, so 3 in s->lower and 1 in s->upper give 3, 2, 1.
void numeric_for(Compiler* c, ForStmt* s, PlLoop* l) {
  int32_t first = c->code_len;
  PlDType lo = get_expr_dtype(c, s->lower);
  PlDType hi = get_expr_dtype(c, s->upper);
  if (!lo.type || !hi.type) {
    // Compiled for their errors; the unit fails.
    if (!lo.type) compile_expr(c, s->lower);
    if (!hi.type) compile_expr(c, s->upper);
    return;
  }
  TType* common = get_common_type(lo.type, hi.type);
  if (!common) {
    add_parse_error(err::FOR_HIGH_TYPE);
    return;
  }
  // The counter is either INTEGER or BIGINT. Any common type with an id above INTEGER's selects
  // BIGINT, and both bounds are converted to the chosen type before they are stored.
  bool wide = common->type_id > TYPE_INTEGER;
  PlDType loop_type = pl_type_of(sys_type_by_id(wide ? TYPE_BIGINT : TYPE_INTEGER));
  // The variable is visible in the body only: the bounds read the names
  // around the loop.
  int32_t v = take_frame_slot(c);
  PlDType d = compile_expr(c, s->lower);
  if (!d.type) return;
  if (!compile_type_convert(c, d, loop_type)) {
    set_compile_pos(s->lower);
    add_parse_error(err::FOR_LOW_TYPE);
    return;
  }
  emit_instr(c, OPC_STO, PlOpVar{.var = v});
  d = compile_expr(c, s->upper);
  if (!d.type) return;
  if (!compile_type_convert(c, d, loop_type)) {
    set_compile_pos(s->upper);
    add_parse_error(err::FOR_HIGH_TYPE);
    return;
  }
  int32_t bound = take_frame_slot(c);
  emit_instr(c, OPC_STO, PlOpVar{.var = bound});
  declare_hidden_var(c, s->var_name, loop_type.type, -1, v);

  l->head_ip = c->code_len;
  // The bound is loaded first, so the comparison reads bound against variable; swapping the two
  // loads would turn the test round.
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = bound});
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = v});
  PlOp cmp = s->reverse ? (wide ? OPC_CMPJLEL : OPC_CMPJLEI) : (wide ? OPC_CMPJGEL : OPC_CMPJGEI);
  emit_instr(c, cmp, PlOpJump2{});
  // The compare is emitted with both targets open. True is filled in at once, as the body follows
  // directly; false has to wait until the code behind REP is reached.
  List* jumps = make_write_back_list(c, c->code_len);
  write_back_true(c, jumps, c->code_len);
  const YYLTYPE& at = reinterpret_cast<RawNode*>(s)->loc;
  reg_stmt_info(c, first, at.start_pos, reinterpret_cast<RawNode*>(s->upper)->loc.end_pos);
  compile_stmt_list(c, s->stmts);
  // CONTINUE lands on the step, not on the head; otherwise the variable would keep its value and
  // the same iteration would repeat without end.
  patch_all(c, l->continues, c->code_len);
  PlOp step = s->reverse ? (wide ? OPC_DEC_L : OPC_DEC_I) : (wide ? OPC_INC_L : OPC_INC_I);
  emit_instr(c, step, PlOpVar{.var = v});
  emit_instr(c, OPC_REP, PlOpJump{.target = l->head_ip});
  write_back_false(c, jumps, c->code_len);
  patch_all(c, l->exits, c->code_len);
}

}  // namespace

void compile_for(Compiler* c, ForStmt* s) {
  FlowScope guard(c);
  // Taken before the loop opens, so the range registered for its variables also covers the code
  // that evaluates the bounds.
  int32_t first = c->code_len;
  bool cursor = s->cursor_loop || s->query;
  PlLoop* l = open_loop(c, reinterpret_cast<Node*>(s), cursor ? PL_FOR_CURSOR : PL_FOR_NUM);
  if (cursor) compile_cursor_for(c, s, l);
  else numeric_for(c, s, l);
  // Reached also when numeric_for stopped early on an error, so the loop's scope is closed here
  // either way.
  close_with_vars(c, first);
}

// Fixes the label's position and patches the forward GOTOs recorded for it so far. Entries are
// matched by node, not by name, so equal label names elsewhere in the routine are left alone.
void compile_label(Compiler* c, LabelStmt* l) {
  PlRoutine* r = current_routine(c);
  QV_ASSERT(r);
  // Set before the labelled statement is compiled: a GOTO inside it then sees a known target and
  // jumps back. Recorded as a forward jump it would miss the patching below and keep target 0.
  l->spare_i2 = c->code_len;
  l->spare_i1 = c->frame_depth;
  for (List* cell = r->gotos; cell; cell = lnext(cell)) {
    auto* g = static_cast<PlGoto*>(lfirst(cell));
    if (g->label == l) patch_word(c, g->patch_ip, l->spare_i2);
  }
  if (l->stmt) compile_stmt(c, l->stmt);
}

namespace {

// A jump back to code already laid out closes a loop of its own: it counts
// as an iteration first, as the end of a loop does (its REP checks the
// loop limit, an abort and the client).
void emit_back_jump(Compiler* c, int32_t target, int32_t frames) {
  // code_len is read before REP is emitted, so it is REP's own position, and adding 2 gives the
  // GOTO behind it: REP at 40 continues at 42. The GOTO is still needed because REP carries no
  // frame count.
  emit_instr(c, OPC_REP, PlOpJump{.target = c->code_len + 2});
  emit_instr(c, OPC_GOTO, PlOpGoto{.target = target, .frames = frames});
}

}  // namespace

void compile_goto(Compiler* c, GotoStmt* g) {
  int32_t frames = 0;
  LabelStmt* l = get_label(c, g->label, &frames);
  if (!l) {
    add_parse_error(err::LABEL_NO_EXIST, name_or_empty(g->label));
    return;
  }
  // A nonzero position means the label is already laid out. Zero means it lies ahead, so the jump
  // is recorded for compile_label to patch.
  if (l->spare_i2) {
    emit_back_jump(c, l->spare_i2, frames);
    return;
  }
  PlRoutine* r = current_routine(c);
  auto* p = static_cast<PlGoto*>(mc_alloc0(curr_mem(), sizeof(PlGoto)));
  p->label = l;
  p->patch_ip = pl_operand_ip(emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = frames}), &PlOpGoto::target);
  r->gotos = mc_lappend(curr_mem(), r->gotos, p);
}

// EXIT is a forward GOTO whose operand joins the loop's exits, patched when the loop ends. With a
// condition, true leads to the GOTO and false to the code behind it.
void compile_break(Compiler* c, BreakStmt* b) {
  List* jumps = b->cond ? compile_cond(c, b->cond) : nullptr;
  PlLoop* l = find_loop(c, b->label);
  if (!l) {
    add_parse_error(err::EXIT_NO_LOOP, name_or_empty(b->label));
    return;
  }
  if (l->kind == PL_FORALL) return;
  // A loop opened at frame depth 1 with the EXIT in a block at depth 2 gives 1 frame to leave;
  // directly in the loop body it gives 0.
  int32_t jump = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = c->frame_depth - l->frames});
  l->exits = mc_lappendi(curr_mem(), l->exits, pl_operand_ip(jump, &PlOpGoto::target));
  if (b->cond) {
    write_back_true(c, jumps, jump);
    write_back_false(c, jumps, c->code_len);
  }
}

void compile_continue(Compiler* c, ContinueStmt* s) {
  PlLoop* l = find_loop(c, s->label);
  if (!l) {
    add_parse_error(err::CONTINUE_NO_LOOP, name_or_empty(s->label));
    return;
  }
  int32_t frames = c->frame_depth - l->frames;
  switch (l->kind) {
    case PL_FORALL: return;
    // The step of a numeric loop lies behind the body, so its position is not known yet and the
    // jump is queued. The other kinds go back to a head that already exists.
    case PL_FOR_NUM: {
      int32_t jump = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = frames});
      l->continues = mc_lappendi(curr_mem(), l->continues, pl_operand_ip(jump, &PlOpGoto::target));
      return;
    }
    default: emit_back_jump(c, l->head_ip, frames); return;
  }
}

// Picks the return instruction first, leaving a converted value behind where there is one, then
// emits the clean-up and the return. Each error path stops before any of that is emitted.
void compile_return(Compiler* c, ReturnStmt* s) {
  PlRoutine* r = current_routine(c);
  QV_ASSERT(r);
  ProcDef* def = r->def;
  PlOp op = OPC_RET;
  if (def->member_kind == 1) {
    auto* id = reinterpret_cast<Ident*>(s->value);
    // `id` is read only after the tag proves it is an Ident. Just the plain, unqualified name SELF
    // passes; leaving the value out is accepted as well.
    if (s->value && (s->value->tag != T_Ident || id->next || id->kind != IDENT_NAME || !pl_name_eq(id->name, "SELF"))) {
      add_parse_error(err::RET_NOT_SELF);
      return;
    }
    op = OPC_RET_SELF;
  } else if (r->ret_type) {
    if (!s->value) {
      // A function may omit the value only when its language is TSQL, in any letter case; it then
      // returns null.
      if (!def->ext_language || strcasecmp(def->ext_language, "TSQL") != 0) {
        add_parse_error(err::RET_NO_VALUE, name_or_empty(def->name));
        return;
      }
      op = OPC_RET_NULL;
    } else if (RetValue v = return_value(c, s->value, pl_type_of(r->ret_type, r->ret_typmod)); v != RetValue::OK) {
      if (v == RetValue::NO_CONVERT) add_parse_error(err::RET_FUNC_TYPE, name_or_empty(def->name));
      return;
    }
  } else if (!s->value) {
    // A procedure's RETURN may stand without a value, and one that is given must convert to
    // BIGINT.
    op = OPC_RET_NULL;
  } else if (RetValue v = return_value(c, s->value, pl_type_of(sys_type_by_id(TYPE_BIGINT))); v != RetValue::OK) {
    if (v == RetValue::NO_CONVERT) add_parse_error(err::RET_PROC_TYPE, name_or_empty(def->name));
    return;
  }
  // Comes after the value's code, so the return expression can still read those tables.
  compile_drop_temp_tables(c, r);
  // The commit also follows the value's code, so changes made while computing it are included, and
  // it precedes the pop that ends the autonomous transaction.
  if (r->autonomous) {
    emit_op(c, OPC_TRANS_COMMIT);
    emit_op(c, OPC_ATRAN_POP);
  }
  // Leaves every open block frame and one more: a RETURN at frame depth 2 carries 3.
  emit_instr(c, op, PlOpRet{.frames = c->frame_depth + 1});
}
