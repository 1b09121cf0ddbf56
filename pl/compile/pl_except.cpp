// Exceptions: declarations, RAISE and the exception sections of blocks and
// routines.
#include <cstddef>

#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "types/ttype.h"

namespace {

// The highest number a declaration may not use; the first valid user code is 50001.
constexpr int32_t USER_EXC_BASE = 50000;

bool is_int_kind(const TType* t) {
  int32_t id = t->type_id;
  return id == TYPE_TINYINT || id == TYPE_SMALLINT || id == TYPE_INTEGER || id == TYPE_BIGINT;
}

// One of the three leading RAISERROR arguments, left on the stack as an
// INTEGER; the message may also be a text. Returns its type id, 0 when it
// failed (an error is queued).
int32_t raise_head_arg(Compiler* c, Node* arg, bool text_too) {
  // compile_expr can fail with or without queuing an error of its own. Comparing the count adds
  // the general error only when nothing more precise was reported.
  int before = queued_errors();
  PlDType d = compile_expr(c, arg);
  if (!d.type) {
    if (queued_errors() == before) add_parse_error(err::PARAM_TYPE_ERR, "");
    return 0;
  }
  // A text stays unconverted; the returned id later lets compile_raise choose between the two
  // RAISE instructions.
  if (text_too && d.type->type_id == TYPE_CHAR) return TYPE_CHAR;
  if (!is_int_kind(d.type)) {
    add_parse_error(err::PARAM_TYPE_ERR, "");
    return 0;
  }
  if (d.type->type_id != TYPE_INTEGER && !compile_type_convert(c, d, pl_type_of(sys_type_by_id(TYPE_INTEGER)))) {
    add_parse_error(err::PARAM_TYPE_ERR, "");
    return 0;
  }
  return TYPE_INTEGER;
}

}  // namespace

// An exc_code of -1 means the declaration gave no number, and one is assigned here. Each failed
// check returns before the list is touched, so user_excepts holds only accepted declarations with
// distinct names and numbers.
void compile_exception_def(Compiler* c, ExceptionDef* e) {
  if (e->exc_code != -1 && e->exc_code <= USER_EXC_BASE) {
    add_parse_error(err::EXC_NUM_LOW, USER_EXC_BASE);
    return;
  }
  if (get_sys_err_info(name_or_empty(e->name))) {
    add_parse_error(err::EXC_PREDEFINED, name_or_empty(e->name));
    return;
  }
  // Starting at the base makes the first assigned number 50001 when the list is empty.
  int32_t highest = USER_EXC_BASE;
  for (List* cell = c->user_excepts; cell; cell = lnext(cell)) {
    auto* other = static_cast<ExceptionDef*>(lfirst(cell));
    if (pl_name_eq(other->name, e->name)) {
      add_parse_error(err::EXC_DEFINED, name_or_empty(e->name));
      return;
    }
    if (e->exc_code != -1 && other->exc_code == e->exc_code) {
      add_parse_error(err::EXC_NUM_USED, e->exc_code);
      return;
    }
    if (other->exc_code > highest) highest = other->exc_code;
  }
  // One above the highest number in use, leaving gaps unfilled: after 50001 and 50010 comes 50011.
  if (e->exc_code == -1) e->exc_code = highest + 1;
  c->user_excepts = mc_lappend(curr_mem(), c->user_excepts, e);
}

// THROW finds one value on the stack in each form, the message as CHAR or NULL, so every path that
// emits it must push exactly one.
void compile_throw(Compiler* c, ThrowStmt* t) {
  if (!t->exc_name) {
    emit_op(c, OPC_CONST_NULL);
    emit_instr(c, OPC_THROW, PlOpThrow{.code = 0});
    return;
  }
  // Looked up before the message is compiled, so an unknown name emits no code.
  int32_t id = get_except_id(c, t->exc_name);
  if (id == -1) {
    add_parse_error(err::EXC_UNDEFINED, t->exc_name);
    return;
  }
  if (t->message) {
    PlDType d = compile_expr(c, t->message);
    if (!d.type) return;
    if (!compile_type_convert(c, d, pl_type_of(sys_type_by_id(TYPE_CHAR)))) {
      add_parse_error(err::TYPE_CONVER, d.type->name, "CHAR");
      return;
    }
  } else {
    emit_op(c, OPC_CONST_NULL);
  }
  emit_instr(c, OPC_THROW, PlOpThrow{.code = id});
}

void compile_raise(Compiler* c, RaiseStmt* r) {
  // Raised at once instead of queued, because the code below takes the first three list cells
  // without testing them.
  if (length(r->args) < 3) qv_raise(ERR_ERROR, err::ARGS_TOO_FEW);
  List* cell = r->args;
  int32_t head = raise_head_arg(c, static_cast<Node*>(lfirst(cell)), true);
  if (!head) return;
  for (int i = 0; i < 2; ++i) {
    cell = lnext(cell);
    if (!raise_head_arg(c, static_cast<Node*>(lfirst(cell)), false)) return;
  }
  // Counts the arguments after the first three. Each leaves its value and then its type id on the
  // stack, so a call with 5 arguments ends with npairs = 2.
  int32_t n = 0;
  for (cell = lnext(cell); cell; cell = lnext(cell)) {
    PlDType d = compile_expr(c, static_cast<Node*>(lfirst(cell)));
    if (!d.type) return;
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
    ++n;
  }
  emit_instr(c, head == TYPE_CHAR ? OPC_RAISE_S : OPC_RAISE_T, PlOpRaise{.npairs = n});
}

// Emits a count word, a table of one entry per handler, then the handler bodies. Entries are
// filled in as each body's address becomes known, and each body ends in a GOTO past all the
// handlers.
void compile_exception(Compiler* c, List* handlers) {
  int32_t n = length(handlers);
  int32_t table = emit_word(c, n);
  // The whole table is reserved before any body is compiled, because the bodies follow it directly
  // and entry positions must not shift.
  for (int32_t i = 0; i < n * static_cast<int32_t>(sizeof(PlExTabEntry) / 4); ++i) emit_word(c, 0);
  int32_t pairs = 0;
  auto put_entry = [&](int32_t k, PlExTabEntry e) {
    // Field offsets are in bytes and code positions in words, hence the division by 4.
    int32_t at = pl_extab_entry_ip(table, k);
    patch_word(c, at + static_cast<int32_t>(offsetof(PlExTabEntry, error) / 4), e.error);
    patch_word(c, at + static_cast<int32_t>(offsetof(PlExTabEntry, handler) / 4), e.handler);
  };
  // Records the current end of code as the handler's address, so it must be called right before
  // that handler's body is emitted.
  auto pair = [&](int32_t id) { put_entry(pairs++, PlExTabEntry{.error = id, .handler = c->code_len}); };
  List* ends = nullptr;
  auto handler_body = [&](ExceptionItem* h) {
    compile_stmt_list(c, h->stmts);
    set_compile_pos(h);
    // The end of the section is not known yet, so the target is 0 for now and the operand's
    // position is kept in ends.
    ends = mc_lappendi(curr_mem(), ends, pl_operand_ip(emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = 0}), &PlOpGoto::target));
  };
  ExceptionItem* others = nullptr;
  ExceptionItem* finally = nullptr;
  for (List* cell = handlers; cell; cell = lnext(cell)) {
    auto* h = static_cast<ExceptionItem*>(lfirst(cell));
    set_compile_pos(h);
    // A handler with a number uses it directly, even if it also has a name; names are resolved
    // only otherwise.
    if (h->exc_code >= 1) {
      pair(h->exc_code);
      handler_body(h);
    } else if (h->exc_name && pl_name_eq(h->exc_name, "OTHERS")) {
      others = h;
    } else if (h->exc_name) {
      int32_t id = get_except_id(c, h->exc_name);
      if (id == -1) {
        add_parse_error(err::EXC_UNDEFINED, h->exc_name);
        return;
      }
      pair(id);
      handler_body(h);
    } else {
      finally = h;
    }
  }
  // OTHERS is held back until the loop is done, so its pair follows the specific ones wherever it
  // was written.
  if (others) {
    set_compile_pos(others);
    pair(PL_EXTAB_OTHERS);
    handler_body(others);
  }
  clear_compile_pos();
  // The handlers' GOTOs all land here: on the FINALLY statements when there are any, otherwise on
  // CLR_EX.
  for (List* cell = ends; cell; cell = lnext(cell)) patch_word(c, lfirsti(cell), c->code_len);
  if (finally) {
    // The FINALLY part has no pair: the pairs left over match nothing.
    for (int32_t k = pairs; k < n; ++k) put_entry(k, PlExTabEntry{.error = 0, .handler = 0});
    // Emitted in line, so a handler that reaches its GOTO runs these statements and then falls
    // through to CLR_EX.
    compile_stmt_list(c, finally->stmts);
  }
  emit_op(c, OPC_CLR_EX);
}
