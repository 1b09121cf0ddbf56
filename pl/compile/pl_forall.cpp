// FORALL: one data change prepared into a statement slot before the loop,
// run once per index value (a range, the indexes of a collection or the
// INTEGER values of one) with the values it reads pushed every time, and
// released after the loop. The loop variable is a constant of the FORALL's
// own scope: the statement reads it, nothing assigns it.
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "types/ttype.h"

namespace {

// What the slot holds: a prepared statement, nothing to prepare, or a
// routine called instead.
constexpr int32_t NOT_PREPARED = -1;
// Being negative like NOT_PREPARED, this value emits no free in release(), but it does not stop
// the loop forms, which test for NOT_PREPARED alone.
constexpr int32_t ROUTINE_CALL = -2;

// An unnamed or null type gives an empty text, so the conversion error gets a string to print in
// every case.
const char* name_of(const TType* t) { return t && t->name ? t->name : ""; }

// Closes the FORALL's scope on every way out.
class ForallScope {
 public:
  // The depth is taken at construction, so the guard has to be made before the scope it is to
  // close is opened.
  explicit ForallScope(Compiler* c) : c_(c), depth_(c->scope_depth) {}
  ~ForallScope() {
    while (c_->scope_depth > depth_) close_scope(c_);
  }
  // A copy would close the same scopes a second time from its own destructor.
  ForallScope(const ForallScope&) = delete;
  ForallScope& operator=(const ForallScope&) = delete;

 private:
  Compiler* c_;
  int32_t depth_;
};

// Filled once by compile_forall_dml and then read by run_statement and release. The default slot
// means failure, so an early return after an error needs no other mark.
struct Prepared {
  int32_t slot = NOT_PREPARED;
  List* params = nullptr;     // Node*: the values pushed before every run
  List* returning = nullptr;  // Expr*: the statement's returned columns
  List* into = nullptr;
  bool bulk = false;
  // Set only together with ROUTINE_CALL. The call is compiled inside the loop body, so its
  // arguments are evaluated on every pass.
  ExecuteStmt* call = nullptr;
};

// Any tag other than INSERT or UPDATE is read as a DELETE, so the caller must already have
// narrowed the statement to these three.
List* into_of(Node* stmt, bool* bulk) {
  switch (stmt->tag) {
    case T_InsertStmt:
      *bulk = reinterpret_cast<InsertStmt*>(stmt)->bulk_collect != 0;
      return reinterpret_cast<InsertStmt*>(stmt)->into_list;
    case T_UpdateStmt:
      *bulk = reinterpret_cast<UpdateStmt*>(stmt)->bulk_collect != 0;
      return reinterpret_cast<UpdateStmt*>(stmt)->into_list;
    default:
      *bulk = reinterpret_cast<DeleteStmt*>(stmt)->bulk_collect != 0;
      return reinterpret_cast<DeleteStmt*>(stmt)->into_list;
  }
}

// Prepares the statement into a slot of its own (CONST_DML, or DYNA_DML of
// the dynamic text).
Prepared compile_forall_dml(Compiler* c, Node* stmt) {
  Prepared p;
  switch (stmt->tag) {
    case T_InsertStmt:
    case T_UpdateStmt:
    case T_DeleteStmt: {
      Query* q = nullptr;
      try {
        q = analyse_sql_stmt(stmt, nullptr);
      } catch (const QVEx1&) {
        // The slot is still NOT_PREPARED here, which makes the calling form stop before it emits
        // any loop.
        queue_analysis_error(err::PL_SQL_ERR);
        return p;
      }
      add_query_access(c, q);
      int32_t n = 0;
      // Each reference gets its position as its index, and its source expression goes to the same
      // position in params. With two references the indexes are 0 and 1, and run_statement pushes
      // the sources in that order; changing one order without the other would bind values to the
      // wrong parameters.
      for (List* cell = q->var_refs; cell; cell = lnext(cell), ++n) {
        auto* param = static_cast<ExprParam*>(lfirst(cell));
        param->index = n;
        p.params = mc_lappend(curr_mem(), p.params, param->source);
      }
      p.returning = q->returning;
      p.into = into_of(stmt, &p.bulk);
      char* text = nullptr;
      try {
        text = statement_text(stmt);
      } catch (const QVEx1&) {
        queue_analysis_error(err::PL_SQL_TEXT);
        return p;
      }
      int32_t off = make_const_sql(c, text);
      // The slot is taken only after analysis and text have succeeded, so a slot of 0 or more
      // means that the prepare instruction follows.
      p.slot = take_frame_slot(c);
      emit_instr(c, OPC_CONST_DML, PlOpConstDml{.sql = off, .slot = p.slot});
      return p;
    }
    case T_ExecuteStmt: {
      auto* e = reinterpret_cast<ExecuteStmt*>(stmt);
      if (!e->sql_text) {
        if (e->call) {
          p.slot = ROUTINE_CALL;
          p.call = e;
        } else {
          p.slot = 0;
        }
        return p;
      }
      // The text is evaluated once, ahead of the loop and before the loop variable has been
      // stored. Only the USING values are evaluated again for each run.
      PlDType d = compile_expr(c, e->sql_text);
      if (!d.type || d.type->type_id != TYPE_CHAR) {
        add_parse_error(err::FORALL_DYN_TEXT, text_of(e->sql_text));
        return p;
      }
      // The statement is unknown until run time, so no returned columns are recorded and returning
      // stays null even when there is an INTO list.
      p.params = e->using_args;
      p.into = e->into_list;
      p.bulk = e->bulk_collect != 0;
      p.slot = take_frame_slot(c);
      // DYNA_DML pops the text and leaves the prepared statement in the slot.
      emit_instr(c, OPC_DYNA_DML, PlOpVar{.var = p.slot});
      return p;
    }
    default: add_parse_error(err::FORALL_STMT); return p;
  }
}

// The values, then the run of the prepared statement (or the routine's
// call); false when a value has no type (702).
bool run_statement(Compiler* c, const Prepared& p) {
  // A routine call has no slot and pushes its own arguments, so it bypasses the parameter loop and
  // the run instruction.
  if (p.slot == ROUTINE_CALL) {
    compile_execute(c, p.call);
    return true;
  }
  int32_t n = 0;
  for (List* cell = p.params; cell; cell = lnext(cell)) {
    PlDType d = compile_expr(c, static_cast<Node*>(lfirst(cell)));
    ++n;
    if (!d.type) {
      add_parse_error(err::NTH_ARG, n);
      return false;
    }
    // Each value is followed by its type id, so a parameter takes two cells. The count n is of
    // parameters: for two values, four cells are pushed and nparams is 2.
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
  }
  if (p.into) compile_into(c, p.slot, p.returning, p.into, p.bulk, n);
  else emit_instr(c, OPC_EXE_DML, PlOpExeDml{.slot = p.slot, .nparams = n});
  return true;
}

// Emitted once, at the point where the loop's exit jump lands, so the slot stays prepared across
// all the runs.
void release(Compiler* c, const Prepared& p) {
  if (p.slot >= 0) emit_instr(c, OPC_FREE_DML, PlOpVar{.var = p.slot});
}

// A bound compiled and converted to `to`; false after an error (`error`
// with the bound's text, or 75 when `error` is 0).
bool bound(Compiler* c, Node* n, TType* to, int error) {
  PlDType d = compile_expr(c, n);
  // No error is queued here, unlike the conversion failure below, which queues its own.
  if (!d.type) return false;
  if (compile_type_convert(c, d, pl_type_of(to))) return true;
  if (error) add_parse_error(error, text_of(n));
  else add_parse_error(err::TYPE_CONVER, name_of(d.type), name_of(to));
  return false;
}

// The collection a FORALL walks: a single name of a collection variable
// (768, 763, 764).
PlDType walked_collection(Node* n, Compiler* c) {
  auto* id = reinterpret_cast<Ident*>(n);
  // The tag is tested first, so the Ident fields are read only when the node really is one. A
  // dotted name such as a.b has a next link and is refused.
  if (n->tag != T_Ident || id->next || id->kind != IDENT_NAME || !id->name) {
    add_parse_error(err::FORALL_COUNT_IDENT, text_of(n));
    return pl_no_type();
  }
  PlDType d = get_var_dtype(c, id->name);
  if (!d.type) {
    add_parse_error(err::FORALL_COUNT_VAR, id->name);
    return pl_no_type();
  }
  int t = d.type->type_id;
  if (t != TYPE_VARRAY && t != TYPE_NESTED_TABLE && t != TYPE_INDEX_TABLE) {
    add_parse_error(err::FORALL_NOT_COLL, id->name);
    return pl_no_type();
  }
  return d;
}

// The four instructions that walk one kind of collection. first takes the collection alone; the
// other three take the collection and then an index, pushed in that order.
struct WalkOps {
  PlOp first, first_at, next, elem;
};

WalkOps walk_ops(const TType* t) {
  switch (t->type_id) {
    case TYPE_NESTED_TABLE: return {OPC_TAB_FIRST, OPC_TAB_FIRST_AT, OPC_TAB_NEXT, OPC_GET_TAB_MEMBER};
    case TYPE_INDEX_TABLE: return {OPC_ITAB_FIRST, OPC_ITAB_FIRST_AT, OPC_ITAB_NEXT, OPC_GET_ITAB_MEMBER};
    default: return {OPC_VARRAY_FIRST, OPC_VARRAY_FIRST_AT, OPC_VARRAY_NEXT, OPC_GET_VARRAY_MEMBER};
  }
}

// Nested tables and VARRAYs are indexed by INTEGER, index-by tables by their declared key. The
// result is null when the key's id is neither TYPE_REFCUR nor within 1 to SYS_DTYPE_SLOTS - 1.
TType* walk_index_type(const PlCollType* coll) {
  if (coll->type_id != TYPE_INDEX_TABLE) return SysTypeI4;
  if (coll->key_type_id == TYPE_REFCUR) return sys_type_by_id(TYPE_REFCUR);
  return coll->key_type_id > 0 && coll->key_type_id < SYS_DTYPE_SLOTS ? sys_type_by_id(coll->key_type_id) : nullptr;
}

// i <= upper for an index of type `t`; NULLOP when there is none.
PlOp less_equal_jump(int t) {
  // Dates, times and the first interval group share the INTEGER comparison, and the next test
  // sends DATETIME and the other intervals to the BIGINT one. Both interval tests rely on the type
  // ids of a group being consecutive.
  if (t == TYPE_INTEGER || t == TYPE_DATE || t == TYPE_TIME || (t >= TYPE_INTERVAL_Y && t <= TYPE_INTERVAL_MI))
    return OPC_CMPJLEI;
  if (t == TYPE_BIGINT || t == TYPE_DATETIME || (t >= TYPE_INTERVAL_D2S && t <= TYPE_INTERVAL_S)) return OPC_CMPJLEL;
  switch (t) {
    case TYPE_NUMERIC: return OPC_CMPJLEN;
    case TYPE_FLOAT: return OPC_CMPJLEF;
    case TYPE_DOUBLE: return OPC_CMPJLED;
    case TYPE_CHAR: return OPC_CMPJLES;
    default: return OPC_NULLOP;
  }
}

// Emits prepare, i := lower, then a loop that tests, runs and steps. For 1..3 the test passes with
// i at 1, 2 and 3 and fails at 4, giving three runs; for 5..4 it fails at once, and the prepared
// statement is still freed.
void range_form(Compiler* c, ForallStmt* f) {
  int32_t i = take_frame_slot(c);
  // The variable has to be declared before the statement is compiled, because the statement refers
  // to it by name.
  declare_hidden_var(c, f->var_name, SysTypeI4, -1, i);
  Prepared p = compile_forall_dml(c, f->dml);
  if (p.slot == NOT_PREPARED) return;
  if (!bound(c, f->lower, SysTypeI4, 0)) return;
  emit_instr(c, OPC_STO, PlOpVar{.var = i});
  int32_t head = c->code_len;
  // The upper bound is evaluated again before every run.
  if (!bound(c, f->upper, SysTypeI4, 0)) return;
  // The upper bound is already on the stack and i goes above it, so the jump asks whether upper >=
  // i.
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = i});
  int32_t test = emit_instr(c, OPC_CMPJGEI, PlOpJump2{});
  // The true branch is simply the next instruction. The false branch stays open until the end of
  // the loop is known.
  patch_word(c, pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
  reg_stmt_info(c, head, reinterpret_cast<Node*>(f));
  if (!run_statement(c, p)) return;
  emit_instr(c, OPC_INC_I, PlOpVar{.var = i});
  emit_instr(c, OPC_GOTO, PlOpGoto{.target = head, .frames = 0});
  // Patched before release() emits anything, so leaving the loop lands on the instruction that
  // frees the slot.
  patch_word(c, pl_operand_ip(test, &PlOpJump2::else_ip), c->code_len);
  release(c, p);
}

// Walks the collection's own indexes, so i takes index values and not elements. An optional lower
// bound picks the starting index and an optional upper bound replaces the end-of-walk NULL test.
void indices_form(Compiler* c, ForallStmt* f) {
  PlDType coll = walked_collection(f->indices_of, c);
  if (!coll.type) return;
  auto* ct = static_cast<PlCollType*>(coll.type);
  TType* index = walk_index_type(ct);
  WalkOps ops = walk_ops(ct);
  int32_t i = take_frame_slot(c);
  declare_hidden_var(c, f->var_name, index, -1, i);
  Prepared p = compile_forall_dml(c, f->dml);
  if (p.slot == NOT_PREPARED) return;
  // The collection goes below the lower bound on the stack, the order in which first_at takes its
  // two cells.
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = coll.addr});
  if (f->lower) {
    if (!bound(c, f->lower, index, err::FORALL_LOWER)) return;
    emit_op(c, ops.first_at);
  } else {
    emit_op(c, ops.first);
  }
  emit_instr(c, OPC_STO, PlOpVar{.var = i});
  // The head lies after the store of the first index, so each pass begins with the test and the
  // step at the bottom only has to store a new i.
  int32_t head = c->code_len;
  int32_t test = -1;
  if (f->upper) {
    // The comparison depends on the index type: an INTEGER index uses CMPJLEI, a CHAR key CMPJLES.
    PlOp le = less_equal_jump(index ? index->type_id : 0);
    if (le == OPC_NULLOP) {
      add_parse_error(err::FORALL_INDEX_TYPE, index ? index->type_id : 0);
      return;
    }
    emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = i});
    if (!bound(c, f->upper, index, err::FORALL_UPPER)) return;
    test = emit_instr(c, le, PlOpJump2{});
    patch_word(c, pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
  } else {
    emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = i});
    test = emit_instr(c, OPC_IF_NULL, PlOpJump2{});
    // Here the true branch means that no index is left, so it is the false branch that enters the
    // body, the reverse of the bounded test above.
    patch_word(c, pl_operand_ip(test, &PlOpJump2::else_ip), c->code_len);
  }
  reg_stmt_info(c, head, reinterpret_cast<Node*>(f));
  if (!run_statement(c, p)) return;
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = coll.addr});
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = i});
  emit_op(c, ops.next);
  emit_instr(c, OPC_STO, PlOpVar{.var = i});
  emit_instr(c, OPC_GOTO, PlOpGoto{.target = head, .frames = 0});
  // The two tests leave the loop on opposite branches: the comparison when it is false, the NULL
  // test when it is true.
  patch_word(c, f->upper ? pl_operand_ip(test, &PlOpJump2::else_ip) : pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
  release(c, p);
}

// Keeps two cells: pos walks the collection's indexes and i receives the element found there. With
// elements 7 and 3 at indexes 1 and 2, pos goes 1, 2 and the statement runs with i = 7 and then i
// = 3; a repeated element runs it again.
void values_form(Compiler* c, ForallStmt* f) {
  PlDType coll = walked_collection(f->values_of, c);
  if (!coll.type) return;
  auto* ct = static_cast<PlCollType*>(coll.type);
  // The element is stored into i without any conversion, so its type must already be INTEGER.
  if (!ct->elem || ct->elem->type_id != TYPE_INTEGER) {
    add_parse_error(err::FORALL_VALUES_TYPE, reinterpret_cast<Ident*>(f->values_of)->name);
    return;
  }
  WalkOps ops = walk_ops(ct);
  // This cell has no declared name, so the statement cannot refer to the position, only to the
  // value in i.
  int32_t pos = take_frame_slot(c);
  int32_t i = take_frame_slot(c);
  declare_hidden_var(c, f->var_name, ct->elem, -1, i);
  Prepared p = compile_forall_dml(c, f->dml);
  if (p.slot == NOT_PREPARED) return;
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = coll.addr});
  emit_op(c, ops.first);
  emit_instr(c, OPC_STO, PlOpVar{.var = pos});
  int32_t head = c->code_len;
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = pos});
  int32_t test = emit_instr(c, OPC_IF_NULL, PlOpJump2{});
  patch_word(c, pl_operand_ip(test, &PlOpJump2::else_ip), c->code_len);
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = coll.addr});
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = pos});
  emit_op(c, ops.elem);
  emit_instr(c, OPC_STO, PlOpVar{.var = i});
  reg_stmt_info(c, head, reinterpret_cast<Node*>(f));
  if (!run_statement(c, p)) return;
  // The step starts from pos and not from i, since i holds an element and not an index.
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = coll.addr});
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = pos});
  emit_op(c, ops.next);
  emit_instr(c, OPC_STO, PlOpVar{.var = pos});
  emit_instr(c, OPC_GOTO, PlOpGoto{.target = head, .frames = 0});
  patch_word(c, pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
  release(c, p);
}

}  // namespace

void compile_forall(Compiler* c, ForallStmt* f) {
  // Made before open_scope so that it remembers the outer depth, and destroyed after the last line
  // of the function.
  ForallScope guard(c);
  open_scope(c, reinterpret_cast<Node*>(f));
  int32_t first = c->code_len;
  // INDICES OF may carry bounds of its own, so it is tested before the plain range, which is
  // recognised by its two bounds.
  if (f->indices_of) indices_form(c, f);
  else if (f->values_of) values_form(c, f);
  else if (f->lower && f->upper) range_form(c, f);
  else add_parse_error(err::FORALL_STMT);
  // The scope is still open here, so its variables are the top entry of scope_vars; they are
  // registered from the first instruction of the FORALL.
  reg_local_var_info(c, first, c->scope_vars[c->scope_depth - 1]);
}
