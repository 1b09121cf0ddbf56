// EXECUTE: a routine called as a statement (its status dropped or stored
// into a variable) and EXECUTE IMMEDIATE of a text with USING values and
// INTO or BULK COLLECT INTO targets. Dynamic statements hand their text and
// values to the runtime: each USING value is followed by CONST_I with its
// type id, and the instruction carries the number of values.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/procedure.h"
#include "query/ident_names.h"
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
    emit_instr(c, OPC_STO_GVAR, PlOpGlobal{.global = number});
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
  make_sto_target(c, d, kind);
}

bool is_sp_executesql(const ExecuteStmt* e) {
  auto* id = reinterpret_cast<const Ident*>(e->call);
  return id && e->call->tag == T_Ident && id->name && pl_name_eq(id->name, "SP_EXECUTESQL");
}

// The text expression of a dynamic statement, which must be CHAR (701).
bool compile_text(Compiler* c, Node* text) {
  int before = queued_errors();
  PlDType d = compile_expr(c, text);
  if (d.type && d.type->type_id == TYPE_CHAR) return true;
  if (d.type || queued_errors() == before) add_parse_error(err::IMMEDIATE_TEXT);
  return false;
}

// The target of the insert form as SQL text: the table's name and its
// columns, each quoted ("t"("a","b")), so that the runtime reads the names
// as written.
std::string insert_target_text(const ExecuteStmt* e) {
  auto* rel = reinterpret_cast<const RelationExpr*>(e->into_relation);
  std::vector<char> buf;
  auto quoted = [&](const char* name) {
    buf.resize(3 * strlen(name) + 3);
    return std::string(std_name(name, buf.data()));
  };
  std::string out = quoted(rel->rel_name);
  if (!e->into_columns) return out;
  out += '(';
  for (List* c = e->into_columns; c; c = lnext(c)) {
    auto* col = static_cast<Ident*>(lfirst(c));
    if (c != e->into_columns) out += ',';
    out += quoted(col->name);
  }
  out += ')';
  return out;
}

// INSERT INTO t [(columns)] EXECUTE routine args: the call's arguments,
// the target text, and CALL_INTO in place of the CALL, which runs the
// routine with the rows its queries would send going into the table.
void compile_call_into(Compiler* c, ExecuteStmt* e) {
  if (!e->call || e->call->tag != T_Ident) {
    add_parse_error(err::EXPR_ERR, text_of(e->call));
    return;
  }
  int before = queued_errors();
  c->no_value = 0;
  c->stmt_call = reinterpret_cast<Ident*>(e->call);
  int32_t start = c->code_len;
  compile_expr(c, e->call);
  c->stmt_call = nullptr;
  if (queued_errors() != before) return;
  // Only a stored procedure's call ends in CALL; a function, a package
  // member, a method or a built-in has no rows to give.
  int32_t at = c->code_len - pl_op_words(OPC_CALL);
  int64_t callee = 0;
  if (at >= start && c->code[at] == OPC_CALL) callee = pl_operands<PlOpCall>(&c->code[at]).callee.get();
  auto* p = reinterpret_cast<const Procedure*>(callee);
  if (c->no_value || !p || p->ret_type) {
    c->no_value = 0;
    add_parse_error(err::EXPR_ERR, text_of(e->call));
    return;
  }
  c->code_len = at;
  emit_instr(c, OPC_CONST_STR, PlOpText{.text = make_const_str(c, insert_target_text(e).c_str())});
  emit_instr(c, OPC_CALL_INTO, PlOpCall{PlWord64::of(callee)});
}

// INSERT INTO t [(columns)] EXECUTE text: the rows of the dynamic query go
// into the table.
void compile_exec_into(Compiler* c, ExecuteStmt* e) {
  auto* rel = reinterpret_cast<const RelationExpr*>(e->into_relation);
  if (rel->h.tag != T_RelationExpr || !rel->rel_name || rel->db_link) {
    add_parse_error(err::NO_SUPPORT);
    return;
  }
  if (!e->sql_text) return compile_call_into(c, e);
  if (!compile_text(c, e->sql_text)) return;
  emit_instr(c, OPC_CONST_STR, PlOpText{.text = make_const_str(c, insert_target_text(e).c_str())});
  int32_t n = compile_using(c, e->using_args);
  if (n < 0) return;
  emit_instr(c, OPC_DYNSQL_INSERT, PlOpNParams{.nparams = n});
}

// The parameter names of a declaration text ("@a INT, @b VARCHAR(9)"):
// the first word of each part between commas outside parentheses, without
// its '@'.
std::vector<std::string> declared_names(const char* decls) {
  std::vector<std::string> names;
  int depth = 0;
  bool want = true;
  auto ends = [](char ch) { return !ch || strchr(" \t\r\n,()", ch); };
  for (const char* p = decls; *p; ++p) {
    if (*p == '(') ++depth;
    else if (*p == ')') --depth;
    else if (*p == ',' && depth == 0) want = true;
    if (!want || ends(*p)) continue;
    const char* start = *p == '@' ? p + 1 : p;
    const char* end = start;
    while (!ends(*end)) ++end;
    names.emplace_back(start, static_cast<size_t>(end - start));
    want = false;
    p = end - 1;
  }
  return names;
}

const char* literal_text(Node* n) {
  auto* k = reinterpret_cast<ConstNode*>(n);
  return n && n->tag == T_ConstNode && k->val_kind == T_String ? k->val.str : nullptr;
}

// EXEC SP_EXECUTESQL text [, declarations [, arguments]]: the text, the
// declarations (NULL when absent), the argument values (an OUTPUT variable
// by reference), then their type ids, and DYNA_TSQL with the number of
// arguments. Named arguments take the places of their declarations when the
// declarations are a literal.
void compile_sp_exec(Compiler* c, ExecuteStmt* e) {
  Ident* link = reinterpret_cast<Ident*>(e->call)->next;
  List* args = link && link->kind == IDENT_ARGS ? link->args : nullptr;
  auto bad = [&] { add_parse_error(err::EXPR_ERR, text_of(e->call)); };
  if (!args) return bad();
  auto value_of = [](Node* a) {
    return a->tag == T_NamedArg ? reinterpret_cast<NamedArg*>(a)->value : a;
  };
  int before = queued_errors();
  PlDType text = compile_expr(c, value_of(static_cast<Node*>(lfirst(args))));
  if (!text.type || text.type->type_id != TYPE_CHAR) {
    if (text.type || queued_errors() == before) bad();
    return;
  }
  if (!lnext(args)) {
    emit_op(c, OPC_CONST_NULL);
    emit_instr(c, OPC_DYNA_TSQL, PlOpNParams{.nparams = 0});
    return;
  }
  Node* decl = value_of(static_cast<Node*>(lfirst(lnext(args))));
  PlDType d = compile_expr(c, decl);
  if (!d.type || d.type->type_id != TYPE_CHAR) {
    if (d.type || queued_errors() == before) bad();
    return;
  }
  std::vector<Node*> given;
  for (List* a = lnext(lnext(args)); a; a = lnext(a)) given.push_back(static_cast<Node*>(lfirst(a)));
  const char* decl_text = literal_text(decl);
  if (decl_text) {
    std::vector<std::string> names = declared_names(decl_text);
    std::vector<Node*> placed(std::max(names.size(), given.size()), nullptr);
    size_t next = 0;
    for (Node* a : given) {
      size_t at = next++;
      if (a->tag == T_NamedArg && reinterpret_cast<NamedArg*>(a)->name) {
        const char* name = reinterpret_cast<NamedArg*>(a)->name;
        at = names.size();
        for (size_t i = 0; i < names.size(); ++i)
          if (!strcasecmp(names[i].c_str(), name)) at = i;
        if (at == names.size()) {
          add_parse_error(err::EXPR_ERR, name);
          return;
        }
      }
      if (at >= placed.size() || placed[at]) {
        add_parse_error(err::EXPR_ERR, text_of(a));
        return;
      }
      placed[at] = a;
    }
    given.clear();
    for (Node* a : placed)
      if (a) given.push_back(a);
  }
  std::vector<int32_t> types;
  for (Node* a : given) {
    auto* named = a->tag == T_NamedArg ? reinterpret_cast<NamedArg*>(a) : nullptr;
    Node* v = value_of(a);
    if (named && (named->mode & 2)) {
      // OUTPUT: the variable itself, by reference.
      auto* id = reinterpret_cast<Ident*>(v);
      int32_t kind = PL_STO_VAR;
      PlDType t = v && v->tag == T_Ident ? compile_lvar(c, id, &kind) : PlDType{};
      if (!t.type) {
        if (queued_errors() == before) add_parse_error(err::EXPR_ERR, text_of(v));
        return;
      }
      make_lvar_addr(c, t.addr, kind);
      types.push_back(t.type->type_id);
      continue;
    }
    PlDType t = compile_expr(c, v);
    if (!t.type) {
      if (queued_errors() == before) add_parse_error(err::EXPR_ERR, text_of(v));
      return;
    }
    types.push_back(t.type->type_id);
  }
  for (int32_t t : types) emit_instr(c, OPC_CONST_I, PlOpImm{.value = t});
  emit_instr(c, OPC_DYNA_TSQL, PlOpNParams{.nparams = static_cast<int32_t>(types.size())});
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
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
  }
  return n;
}

void compile_immediate_execute(Compiler* c, ExecuteStmt* e) {
  if (!compile_text(c, e->sql_text)) return;
  int32_t n = compile_using(c, e->using_args);
  if (n < 0) return;
  int32_t limit = e->row_limit > 0 ? e->row_limit : 0;
  int32_t fields = -1;
  if (e->into_list && e->bulk_collect) {
    int32_t targets = push_bulk_targets(c, e->into_list, nullptr, &fields);
    if (targets < 0) return;
    if (e->limit_expr) {
      // The value's limit lies above the targets (limit word -1).
      PlDType d = compile_expr(c, e->limit_expr);
      if (!d.type) return;
      if (!compile_type_convert(c, d, pl_type_of(SysTypeI4))) {
        add_parse_error(err::TYPE_CONVER, d.type->name ? d.type->name : "", "INTEGER");
        return;
      }
      limit = -1;
    }
    if (fields >= 0) emit_instr(c, OPC_DYNSQL_BULK_REC, PlOpDynsqlBulk{.ntargets = fields, .limit = limit, .nparams = n});
    else emit_instr(c, OPC_DYNSQL_BULK, PlOpDynsqlBulk{.ntargets = targets, .limit = limit, .nparams = n});
    return;
  }
  if (e->into_list) {
    int32_t targets = push_into_targets(c, e->into_list, nullptr, &fields);
    if (targets < 0) return;
    if (fields >= 0) emit_instr(c, OPC_DYNSQL_INTO_REC, PlOpDynsqlInto{.ntargets = fields, .nparams = n});
    else emit_instr(c, OPC_DYNSQL_INTO, PlOpDynsqlInto{.ntargets = targets, .nparams = n});
    return;
  }
  if (e->result_var) {
    emit_instr(c, OPC_DYNA_EXEC, PlOpNParams{.nparams = n});
    store_status(c, e->result_var);
    return;
  }
  emit_instr(c, OPC_DYNA_SQL, PlOpNParams{.nparams = n});
}

void compile_execute(Compiler* c, ExecuteStmt* e) {
  if (e->into_relation) {
    compile_exec_into(c, e);
    return;
  }
  if (e->sql_text) {
    compile_immediate_execute(c, e);
    return;
  }
  if (is_sp_executesql(e)) {
    compile_sp_exec(c, e);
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
