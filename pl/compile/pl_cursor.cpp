// Cursors: declarations (in routines and packages), OPEN of a declared
// cursor or of a REF CURSOR (FOR a static query or a dynamic text), FETCH
// into values, records and collections, CLOSE, and the cursor FOR loops.
//
// A declared cursor's query is analysed once, with its formal parameters
// numbered first (:1 .. :k) and the procedural values it reads after them
// (:k+1 ...); every OPEN pushes the actual arguments and then those values,
// each followed by CONST_I with its type id.
#include <cstring>
#include <string>

#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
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
#include "server/thd.h"
#include "types/ttype.h"

namespace {

// Cursor arguments are scalar values: type ids up to this one.
constexpr int32_t MAX_CURSOR_ARG_TYPE = 46;

PlCursorType* cursor_type_of(const PlDType& d) {
  return d.type && (d.type->type_id == PL_TYPE_CURSOR) ? static_cast<PlCursorType*>(d.type) : nullptr;
}

bool is_cursor_type(const TType* t) { return t && (t->type_id == PL_TYPE_CURSOR || t->type_id == TYPE_REFCUR); }

// One cursor argument or query value pushed with CONST_I of its type id.
// False when it has no type (the statement stops); a composite value is
// 697 and is not pushed (the statement goes on), except a collection the
// query reads (TABLE(v)).
bool push_cursor_value(Compiler* c, Node* value, int32_t* n, bool query_value) {
  PlDType d = compile_expr(c, value);
  if (!d.type) return false;
  bool coll = d.type->type_id == TYPE_VARRAY || d.type->type_id == TYPE_NESTED_TABLE;
  if (d.type->type_id > MAX_CURSOR_ARG_TYPE && !(query_value && coll)) {
    add_parse_error(err::CURSOR_ARG_BAD, name_or_empty(d.type->name));
    return true;
  }
  emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
  ++*n;
  return true;
}

// The arguments, then the values the query reads; their number, -1 when
// one had no type.
int32_t push_cursor_values(Compiler* c, List* args, List* refs) {
  int32_t n = 0;
  for (List* cell = args; cell; cell = lnext(cell))
    if (!push_cursor_value(c, static_cast<Node*>(lfirst(cell)), &n, false)) return -1;
  for (List* cell = refs; cell; cell = lnext(cell))
    if (!push_cursor_value(c, static_cast<Node*>(lfirst(cell)), &n, true)) return -1;
  return n;
}

// The declaration's query compiled into `t`; false when it has none or it
// fails (the caller queues 1061).
bool compile_cursor_query(Compiler* c, CursorDef* d, PlCursorType* t) {
  if (!d->query) return false;
  for (List* cell = d->params; cell; cell = lnext(cell)) {
    auto* fa = static_cast<FuncArg*>(lfirst(cell));
    if (!fa->type_name) {
      add_parse_error(err::PARAM_TYPE_ERR, name_or_empty(fa->name));
      return true;
    }
    if (!compile_typenam(c, fa->type_name).type) return true;
  }
  List* refs = nullptr;
  Query* q = nullptr;
  PlRecordType* row = compile_cursor(c, d->params, reinterpret_cast<Node*>(d->query), &refs, &q);
  if (!row) return false;
  char* text = nullptr;
  try {
    text = strof(reinterpret_cast<Node*>(d->query));
  } catch (const QVEx1&) {
    queue_analysis_error(err::PL_SQL_TEXT);
    return true;
  }
  t->sql_off = make_const_sql(c, text, collection_params(c, q, length(d->params)));
  t->row = row;
  t->formals = d->params;
  t->refs = refs;
  return true;
}

// A scalar target of FETCH: the next row's column `i` stored into it.
bool fetch_into(Compiler* c, int32_t cur, int32_t i, Node* target, const TType* column, int error) {
  if (!target || target->tag != T_Ident) {
    add_parse_error(err::EXPR_ERR, "INTO");
    return false;
  }
  int32_t kind = PL_STO_VAR;
  PlDType d = compile_lvar(c, reinterpret_cast<Ident*>(target), &kind);
  if (!d.type) return false;
  if (column && !value_converts(column, d.type)) {
    add_parse_error(error, name_or_empty(reinterpret_cast<Ident*>(target)->name));
    return false;
  }
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = cur});
  emit_instr(c, OPC_FETCH, PlOpFetch{.field = i, .type_id = d.type->type_id, .typmod = d.typmod});
  if (kind == PL_STO_PARAM) emit_instr(c, OPC_SET_PARAM, PlOpSetParam{.param = d.addr, .type_id = d.type->type_id});
  else make_sto_target(c, d, kind);
  return true;
}

bool record_fits(const PlRecordType* row, const PlRecordType* rec) {
  if (!row) return true;
  if (row->nfields != rec->nfields) return false;
  for (int32_t i = 0; i < rec->nfields; ++i)
    if (!value_converts(row->fields[i].type, rec->fields[i].type)) return false;
  return true;
}

// The cursor package.cursor names, its package variable with the cursor
// type, or the package's own cursor by its plain name; no type after a
// queued 684. Another package's cursor has no known row: FETCH checks it
// at run time, as for a REF CURSOR.
PlDType package_cursor(Compiler* c, const char* package, const char* cursor) {
  bool own = false;
  int32_t addr = named_package_cursor(c, package, cursor, &own);
  if (own) return get_var_dtype(c, cursor);
  if (addr < 0) {
    std::string full = std::string(package) + "." + name_or_empty(cursor);
    add_parse_error(err::VAR_UNDEFINED, full.c_str());
    return pl_no_type();
  }
  PlDType d = pl_type_of(SysTypeRefCur);
  d.addr = addr;
  return d;
}

void patch_all_exits(Compiler* c, PlLoop* l) {
  for (List* cell = l->exits; cell; cell = lnext(cell)) patch_word(c, lfirsti(cell), c->code_len);
}

}  // namespace

PlRecordType* compile_cursor(Compiler*, List* formals, Node* query, List** refs, Query** analysed) {
  *refs = nullptr;
  Query* q = nullptr;
  try {
    q = analyse_sql_stmt(query, formals);
  } catch (const QVEx1&) {
    queue_analysis_error(err::PL_SQL_ERR);
    return nullptr;
  }
  MemCtx* mem = curr_mem();
  for (List* cell = q->var_refs; cell; cell = lnext(cell))
    *refs = mc_lappend(mem, *refs, static_cast<ExprParam*>(lfirst(cell))->source);
  if (analysed) *analysed = q;
  return make_result_row_type(q->targets);
}

void compile_cursordef(Compiler* c, CursorDef* d) {
  if (is_defined_var(c, d->name)) {
    add_parse_error(err::DUP_VAR, name_or_empty(d->name));
    return;
  }
  PlCursorType* t = new_cursor_type(curr_mem(), PL_TYPE_CURSOR);
  int32_t slot = take_frame_slot(c);
  declare_node_var(c, reinterpret_cast<Node*>(d), d->name, t, -1, slot);
  if (!compile_cursor_query(c, d, t)) add_parse_error(err::CURSOR_DEF, name_or_empty(d->name));
}

void compile_pack_cursordef(Compiler* c, CursorDef* d, int32_t addr) {
  for (List* cell = c->pack_vars; cell; cell = lnext(cell)) {
    auto* s = static_cast<PlSymbol*>(lfirst(cell));
    if (s->node && s->node->tag == T_CursorDef && pl_name_eq(s->name, d->name)) {
      add_parse_error(err::DUP_VAR, name_or_empty(d->name));
      return;
    }
  }
  MemCtx* mem = curr_mem();
  PlCursorType* t = new_cursor_type(mem, PL_TYPE_CURSOR);
  auto* s = static_cast<PlSymbol*>(mc_alloc0(mem, sizeof(PlSymbol)));
  s->node = reinterpret_cast<Node*>(d);
  s->name = d->name;
  s->kind = SYM_PACK_VAR;
  s->read_only = 1;
  s->has_type = 1;
  s->addr = addr;
  s->type = t;
  s->typmod = -1;
  c->pack_vars = mc_lappend(mem, c->pack_vars, s);
  // A cursor declared without its query is completed by the body.
  if (d->query && !compile_cursor_query(c, d, t)) add_parse_error(err::CURSOR_DEF, name_or_empty(d->name));
}

void compile_open_cursor(Compiler* c, OpenCursorStmt* s) {
  if (s->package) {
    // Another package's cursor opens only inside it: its query and plan are
    // that package's code, compiled with its names and rights.
    bool own = false;
    if (named_package_cursor(c, s->package, s->cursor, &own) >= 0) {
      add_parse_error(err::PACK_CURSOR_OUTSIDE, s->package, name_or_empty(s->cursor));
      return;
    }
    if (!own) {
      std::string full = std::string(s->package) + "." + name_or_empty(s->cursor);
      add_parse_error(err::VAR_UNDEFINED, full.c_str());
      return;
    }
  }
  PlSymbol* sym = find_var_symbol(c, s->cursor);
  if (!sym || !sym->has_type || !is_cursor_type(sym->type)) {
    add_parse_error(err::VAR_UNDEFINED, name_or_empty(s->cursor));
    return;
  }
  int32_t name = make_const_utfstr(c, s->cursor, 0);
  if (sym->type->type_id == PL_TYPE_CURSOR) {
    auto* t = static_cast<PlCursorType*>(sym->type);
    if (s->query || s->query_text) {
      add_parse_error(err::CURSOR_SQL_GIVEN, s->cursor);
      return;
    }
    if (!t->sql_off) {
      add_parse_error(err::CURSOR_CREATE, s->cursor);
      return;
    }
    if (t->formals && length(s->args) != length(t->formals)) add_parse_error(err::CURSOR_ARG_COUNT, s->cursor);
    int32_t n = push_cursor_values(c, s->args, t->refs);
    if (n < 0) return;
    emit_instr(c, OPC_CONST_CURSOR, PlOpConstCursor{.name = name, .sql = t->sql_off, .var = sym->addr, .nparams = n});
    return;
  }
  if (s->query) {
    List* refs = nullptr;
    Query* q = nullptr;
    PlRecordType* row = compile_cursor(c, nullptr, s->query, &refs, &q);
    if (!row) {
      add_parse_error(err::CURSOR_CREATE, s->cursor);
      return;
    }
    // The row belongs to this variable's own descriptor: a REF CURSOR type
    // may be shared with other variables and sessions.
    PlCursorType* own = new_cursor_type(curr_mem(), TYPE_REFCUR);
    own->name = sym->type->name;
    own->row = row;
    sym->type = own;
    char* text = nullptr;
    try {
      text = strof(s->query);
    } catch (const QVEx1&) {
      queue_analysis_error(err::PL_SQL_TEXT);
      return;
    }
    int32_t off = make_const_sql(c, text, collection_params(c, q, 0));
    int32_t n = 0;
    for (List* cell = refs; cell; cell = lnext(cell), ++n) {
      PlDType d = compile_expr(c, static_cast<Node*>(lfirst(cell)));
      if (!d.type) return;
      emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
    }
    emit_instr(c, OPC_CONST_CURSOR, PlOpConstCursor{.name = name, .sql = off, .var = sym->addr, .nparams = n});
    return;
  }
  if (!s->query_text) {
    add_parse_error(err::REFCUR_NO_SQL);
    return;
  }
  int before = queued_errors();
  PlDType text = compile_expr(c, s->query_text);
  if (!text.type) {
    if (queued_errors() == before) add_parse_error(err::DYN_NOT_TEXT);
    return;
  }
  if (text.type->type_id != TYPE_CHAR) add_parse_error(err::DYN_NOT_TEXT);
  int32_t n = 0;
  for (List* cell = s->args; cell; cell = lnext(cell), ++n) {
    PlDType d = compile_expr(c, static_cast<Node*>(lfirst(cell)));
    if (!d.type) {
      add_parse_error(err::NTH_ARG, n + 1);
      return;
    }
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
  }
  emit_instr(c, OPC_DYNA_CURSOR, PlOpDynaCursor{.name = name, .var = sym->addr, .nparams = n});
}

void compile_fetch(Compiler* c, FetchStmt* f) {
  if (!f->into) {
    add_parse_error(err::FETCH_NO_INTO);
    return;
  }
  PlDType cd = f->package ? package_cursor(c, f->package, f->cursor) : get_var_dtype(c, f->cursor);
  if (f->package && !cd.type) return;
  if (!is_cursor_type(cd.type)) {
    add_parse_error(err::VAR_UNDEFINED, name_or_empty(f->cursor));
    return;
  }
  const PlRecordType* row = nullptr;
  if (PlCursorType* t = cursor_type_of(cd)) {
    row = t->row;
    if (!row) {
      add_parse_error(err::CURSOR_NO_EXIST, f->cursor);
      return;
    }
  }
  PlColumns cols;
  if (row)
    for (int32_t i = 0; i < row->nfields; ++i) cols.push_back(row->fields[i].type);
  const PlColumns* known = row ? &cols : nullptr;
  int32_t cur = cd.addr;
  int32_t limit = f->limit < 0 ? 0 : f->limit;
  int32_t n = length(f->into);
  if (f->bulk) {
    int32_t fields = -1;
    int32_t pushed = push_bulk_targets(c, f->into, known, &fields);
    if (pushed < 0) return;
    if (f->limit_expr) {
      // The value's limit lies above the targets (operand -1).
      PlDType d = compile_expr(c, f->limit_expr);
      if (!d.type) return;
      if (!compile_type_convert(c, d, pl_type_of(SysTypeI4))) {
        add_parse_error(err::TYPE_CONVER, d.type->name ? d.type->name : "", "INTEGER");
        return;
      }
      limit = -1;
    }
    if (fields >= 0) emit_instr(c, OPC_FETCH_BULK_REC, PlOpFetchBulk{.cursor = cur, .ntargets = fields, .limit = limit});
    else emit_instr(c, OPC_FETCH_BULK, PlOpFetchBulk{.cursor = cur, .ntargets = pushed, .limit = limit});
    return;
  }
  if (n == 1) {
    Node* target = static_cast<Node*>(lfirst(f->into));
    PlDType t = get_expr_dtype(c, target);
    if (t.type && t.type->type_id == TYPE_RECORD) {
      auto* rec = static_cast<PlRecordType*>(t.type);
      int32_t kind = PL_STO_VAR;
      PlDType d = compile_lvar(c, reinterpret_cast<Ident*>(target), &kind);
      if (!d.type) return;
      if (!record_fits(row, rec)) {
        add_parse_error(err::COLL_RESULT_TYPE, name_or_empty(reinterpret_cast<Ident*>(target)->name));
        return;
      }
      push_record_fields(c, rec);
      emit_instr(c, OPC_FETCH_REC, PlOpFetchRec{.cursor = cur, .nfields = rec->nfields});
      make_sto_target(c, d, kind);
      return;
    }
    // As SELECT INTO: a lone value takes a row of one column.
    if (row && row->nfields != 1) {
      add_parse_error(err::FETCH_COUNT);
      return;
    }
    emit_instr(c, OPC_CURSOR_NEXT, PlOpVar{.var = cur});
    fetch_into(c, cur, 0, target, row ? row->fields[0].type : nullptr, err::COLL_RESULT_TYPE);
    return;
  }
  if (row && row->nfields != n) {
    add_parse_error(err::FETCH_COUNT);
    return;
  }
  emit_instr(c, OPC_CURSOR_NEXT, PlOpVar{.var = cur});
  int32_t i = 0;
  for (List* cell = f->into; cell; cell = lnext(cell), ++i)
    if (!fetch_into(c, cur, i, static_cast<Node*>(lfirst(cell)), row ? row->fields[i].type : nullptr,
                    err::FETCH_VAR_TYPE))
      return;
}

void compile_close_cursor(Compiler* c, CloseCursorStmt* s) {
  PlDType d = s->package ? package_cursor(c, s->package, s->cursor)
              : s->cursor ? get_var_dtype(c, s->cursor) : pl_no_type();
  if (s->package && !d.type) return;
  if (!is_cursor_type(d.type)) {
    add_parse_error(err::VAR_UNDEFINED, name_or_empty(s->cursor));
    return;
  }
  emit_instr(c, OPC_CLOSE_CURSOR, PlOpVar{.var = d.addr});
}

void compile_cursor_for(Compiler* c, ForStmt* s, PlLoop* l) {
  int32_t r = take_frame_slot(c);
  int32_t cur = 0;
  int32_t sql = 0;
  int32_t n = 0;
  PlRecordType* row = nullptr;
  int32_t end_pos = reinterpret_cast<RawNode*>(s)->loc.end_pos;
  if (!s->query) {
    const char* name = name_or_empty(s->cursor_name);
    Node* def = get_var_node(c, s->cursor_name);
    PlDType d = get_var_dtype(c, s->cursor_name);
    if (!def) {
      add_parse_error(err::VAR_UNDEFINED, name);
      return;
    }
    if (def->tag != T_CursorDef || !cursor_type_of(d)) {
      add_parse_error(err::FOR_NOT_CURSOR, name);
      return;
    }
    PlCursorType* t = cursor_type_of(d);
    if (!t->sql_off) {
      add_parse_error(err::CURSOR_NO_EXIST, name);
      return;
    }
    cur = d.addr;
    sql = t->sql_off;
    row = t->row;
    n = push_cursor_values(c, s->cursor_args, t->refs);
    if (n < 0) return;
    if (s->stmts) end_pos = static_cast<RawNode*>(lfirst(s->stmts))->loc.start_pos;
  } else {
    List* refs = nullptr;
    Query* q = nullptr;
    row = compile_cursor(c, nullptr, s->query, &refs, &q);
    if (!row) return;
    cur = take_frame_slot(c);
    n = push_cursor_values(c, nullptr, refs);
    if (n < 0) return;
    // Its rights join the unit's access list, like a statement's.
    add_query_access(c, q);
    char* text = nullptr;
    try {
      text = strof(s->query);
    } catch (const QVEx1&) {
      queue_analysis_error(err::PL_SQL_TEXT);
      return;
    }
    sql = make_const_sql(c, text, collection_params(c, q, 0));
    end_pos = reinterpret_cast<RawNode*>(s->query)->loc.end_pos;
  }
  emit_instr(c, OPC_CONST_CURSOR, PlOpConstCursor{.name = -1, .sql = sql, .var = cur, .nparams = n});
  // Its fields are read from the cursor's current row (FETCH). Only a body
  // that names the record otherwise has it filled from each row, by a block
  // after the loop that the head jumps through.
  PlSymbol* sym = declare_hidden_var(c, s->var_name, row, -1, r);
  sym->row_cursor = cur + 1;
  l->head_ip = c->code_len;
  emit_instr(c, OPC_CURSOR_NEXT, PlOpVar{.var = cur});
  int32_t jz = emit_instr(c, OPC_JZ, PlOpJump{.target = 0});
  int32_t fill = emit_instr(c, OPC_JMP, PlOpJump{.target = 0});
  int32_t body = c->code_len;
  patch_word(c, pl_operand_ip(fill, &PlOpJump::target), body);
  reg_stmt_info(c, l->head_ip, reinterpret_cast<RawNode*>(s)->loc.start_pos, end_pos);
  compile_stmt_list(c, s->stmts);
  emit_instr(c, OPC_REP, PlOpJump{.target = l->head_ip});
  if (sym->row_whole && row) {
    patch_word(c, pl_operand_ip(fill, &PlOpJump::target), c->code_len);
    for (int32_t i = 0; i < row->nfields; ++i) {
      emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = cur});
      emit_instr(c, OPC_FETCH, PlOpFetch{.field = i, .type_id = row->fields[i].type->type_id, .typmod = row->fields[i].typmod});
    }
    emit_instr(c, OPC_BUILD_REC, PlOpNFields{.nfields = row->nfields});
    make_sto_var(c, r, row, -1, PL_STO_VAR);
    emit_instr(c, OPC_JMP, PlOpJump{.target = body});
  }
  patch_word(c, pl_operand_ip(jz, &PlOpJump::target), c->code_len);
  patch_all_exits(c, l);
  emit_instr(c, OPC_CLOSE_CURSOR, PlOpVar{.var = cur});
}
