// EXECUTE: a routine called as a statement (its status dropped or stored
// into a variable) and EXECUTE IMMEDIATE of a text with USING values and
// INTO or BULK COLLECT INTO targets. Dynamic statements hand their text and
// values to the runtime: each USING value is followed by CONST_I with its
// type id, and the instruction carries the number of values.
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "query/qv_node_tostr.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "types/ttype.h"

namespace {

// The routine's INTEGER status, on the stack, stored into the statement's
// status variable: converted to the variable's type (309, 759).
void store_status(Compiler* c, Node* var) {
  auto* id = reinterpret_cast<Ident*>(var);
  if (var->tag != T_Ident) {
    add_parse_error(err::EXPR_ERR, text_of(var));
    return;
  }
  PlDType status = pl_type_of(SysTypeI4);
  if (id->kind == 3) {
    TType* type = nullptr;
    int32_t number = get_gvar_dtype(id->name, &type);
    if (!number) {
      add_parse_error(err::EXPR_ERR, text_of(var));
      return;
    }
    if (!compile_type_convert(c, status, pl_type_of(type))) {
      add_parse_error(err::ASSIGN_TYPE);
      return;
    }
    emit_op(c, OPC_STO_GVAR, {number});
    return;
  }
  int32_t kind = PL_STO_VAR;
  PlDType d = compile_lvar(c, id, &kind);
  if (!d.type) {
    add_parse_error(err::EXPR_ERR, text_of(var));
    return;
  }
  if (!compile_type_convert(c, status, d)) {
    add_parse_error(err::ASSIGN_TYPE);
    return;
  }
  make_sto_var(c, d.addr, d.type, d.typmod, kind);
}

bool is_sp_executesql(const ExecuteStmt* e) {
  auto* id = reinterpret_cast<const Ident*>(e->call);
  return id && e->call->tag == T_Ident && id->name && pl_name_eq(id->name, "SP_EXECUTESQL");
}

}  // namespace

int32_t compile_using(Compiler* c, List* values) {
  int32_t n = 0;
  for (List* cell = values; cell; cell = lnext(cell)) {
    PlDType d = compile_expr(c, static_cast<Node*>(lfirst(cell)));
    ++n;
    if (!d.type) {
      add_parse_error(err::NTH_ARG, n);
      return -1;
    }
    emit_op(c, OPC_CONST_I, {d.type->type_id});
  }
  return n;
}

void compile_immediate_execute(Compiler* c, ExecuteStmt* e) {
  int before = queued_errors();
  PlDType text = compile_expr(c, e->sql_text);
  if (!text.type || text.type->type_id != TYPE_CHAR) {
    if (text.type || queued_errors() == before) add_parse_error(err::IMMEDIATE_TEXT);
    return;
  }
  int32_t n = compile_using(c, e->using_args);
  if (n < 0) return;
  int32_t limit = e->row_limit > 0 ? e->row_limit : 0;
  int32_t fields = -1;
  if (e->into_list && e->bulk_collect) {
    int32_t targets = push_bulk_targets(c, e->into_list, nullptr, &fields);
    if (targets < 0) return;
    if (fields >= 0) emit_op(c, OPC_DYNSQL_BULK_REC, {fields, limit, n});
    else emit_op(c, OPC_DYNSQL_BULK, {targets, limit, n});
    return;
  }
  if (e->into_list) {
    int32_t targets = push_into_targets(c, e->into_list, nullptr, &fields);
    if (targets < 0) return;
    if (fields >= 0) emit_op(c, OPC_DYNSQL_INTO_REC, {fields, n});
    else emit_op(c, OPC_DYNSQL_INTO, {targets, n});
    return;
  }
  if (e->result_var) {
    emit_op(c, OPC_DYNA_EXEC, {n});
    store_status(c, e->result_var);
    return;
  }
  emit_op(c, OPC_DYNA_SQL, {n});
}

void compile_execute(Compiler* c, ExecuteStmt* e) {
  // The insert form and SP_EXECUTESQL belong to the second dialect, whose
  // grammar does not build them yet.
  if (e->into_relation || is_sp_executesql(e)) {
    add_parse_error(err::NO_SUPPORT);
    return;
  }
  if (e->sql_text) {
    compile_immediate_execute(c, e);
    return;
  }
  if (!e->call || e->call->tag != T_Ident) {
    add_parse_error(err::EXPR_ERR, text_of(e->call));
    return;
  }
  // The call leaves the routine's status (NULL for a procedure without
  // one) on the stack.
  int before = queued_errors();
  c->no_value = 0;
  c->stmt_call = reinterpret_cast<Ident*>(e->call);
  compile_expr(c, e->call);
  c->stmt_call = nullptr;
  if (queued_errors() != before) return;
  // A collection method such as DELETE leaves nothing.
  if (c->no_value) {
    c->no_value = 0;
    if (e->result_var) add_parse_error(err::EXPR_ERR, text_of(e->call));
    return;
  }
  if (e->result_var) store_status(c, e->result_var);
  else emit_op(c, OPC_POP);
}
