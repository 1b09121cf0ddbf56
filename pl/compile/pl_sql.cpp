// Embedded SQL: SELECT INTO, INSERT, UPDATE and DELETE analysed at compile
// time and kept as SQL constant records with their variables as numbered
// parameters; other SQL kept as its source text and run as dynamic SQL;
// CREATE TABLE.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "query/qv_auth.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_select.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/dbc.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/conv_table.h"
#include "types/ttype.h"

namespace {

// Compiles embedded SQL along two paths. SELECT, INSERT, UPDATE and DELETE go through
// analysed_sql: the analysis finds the variables, their values are pushed, the statement's text
// becomes a constant, the INTO targets' addresses and types follow, and an execute instruction and
// FREE_DML close the sequence. Other statements go through dynamic_sql, which keeps their source
// text. Tables a routine creates are registered on the session while it is compiled, so that later
// statements can be analysed against them, and untie_temp_tables removes them afterwards. Errors
// are mostly queued, and the step that queues one stops, leaving the instructions it has already
// emitted.
constexpr int32_t MAX_TABLE_COLUMNS = 1023;
constexpr int32_t COLL_KIND_BASE = 1000;  // 1003 record ... 1006 index-by table

// For error messages: a target that is null or not a named identifier gives an empty string, never
// null.
const char* into_target_name(Node* n) {
  auto* id = reinterpret_cast<Ident*>(n);
  return n && n->tag == T_Ident && id->name ? id->name : "";
}

int32_t type_id_or_0(const TType* t) { return t ? t->type_id : 0; }

// Includes the index-by table, which is_collection below leaves out: it can be a bulk target but
// gets no entry in collection_params.
bool into_is_collection(const TType* t) {
  return t && (t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TABLE || t->type_id == TYPE_INDEX_TABLE);
}

const PlRecordType* record_of(const TType* t) {
  return t && t->type_id == TYPE_RECORD ? static_cast<const PlRecordType*>(t) : nullptr;
}

// The type of result column `i` (null when the columns are not known).
const TType* column_type(const PlColumns* cols, int32_t i) {
  // An index past the end gives null as well, and value_converts accepts a null type on neither
  // side.
  return cols && i < static_cast<int32_t>(cols->size()) ? (*cols)[static_cast<size_t>(i)] : nullptr;
}

// Each record field takes the column in its position.
bool record_takes(const PlRecordType* rec, const PlColumns* cols) {
  // With unknown columns there is nothing to compare, so the record is accepted.
  if (!cols) return true;
  // The counts must be equal: a record of three fields takes neither two columns nor four.
  if (rec->nfields != static_cast<int32_t>(cols->size())) return false;
  for (int32_t i = 0; i < rec->nfields; ++i)
    if (!value_converts(column_type(cols, i), rec->fields[i].type)) return false;
  return true;
}

// An expression without a type leaves a null entry rather than being skipped, so positions still
// match the result columns.
PlColumns columns_of(List* exprs) {
  PlColumns cols;
  for (List* cell = exprs; cell; cell = lnext(cell)) cols.push_back(static_cast<Expr*>(lfirst(cell))->type);
  return cols;
}

}  // namespace

// Turns the error a failed analysis left on the thread into a queued compile error, with the old
// message as its argument. The text is copied first because resetting the thread's error state
// empties that very buffer; the copy is terminated by hand in case the message filled it.
void queue_analysis_error(int number) {
  Thd* thd = curr_thd();
  char text[sizeof thd->err_text];
  memcpy(text, thd->err_text, sizeof text);
  text[sizeof text - 1] = 0;
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
  add_parse_error(number, text);
}

// Equal type ids are enough, so two different record types pass here; a caller that needs the same
// structure must test that itself. An untyped NULL goes into any known type. Otherwise both ids
// must be at most 47 and the conversion table must allow the pair.
bool value_converts(const TType* from, const TType* to) {
  if (!from || !to) return false;
  int f = from->type_id, t = to->type_id;
  return from == to || f == TYPE_NULL || f == t || (f <= 47 && t <= 47 && can_convert(f, -1, t, -1));
}

// A varray gives 1004, a nested table 1005, an index-by table 1006, and any other type 1003. The
// type must not be null.
int32_t coll_kind_code(const TType* t) {
  switch (t->type_id) {
    case TYPE_VARRAY: return COLL_KIND_BASE + 4;
    case TYPE_NESTED_TABLE: return COLL_KIND_BASE + 5;
    case TYPE_INDEX_TABLE: return COLL_KIND_BASE + 6;
    default: return COLL_KIND_BASE + 3;
  }
}

// Pushes a (type id, typmod) pair per field, in field order: a record of two fields pushes four
// constants. A field without a type pushes 0 as its id, which keeps the pairs aligned.
void push_record_fields(Compiler* c, const PlRecordType* rec) {
  for (int i = 0; i < rec->nfields; ++i) {
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = type_id_or_0(rec->fields[i].type)});
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = rec->fields[i].typmod});
  }
}

// Pushes the address of one INTO target. A result without a type means no address was made, and
// the callers stop there.
PlDType push_into_target(Compiler* c, Node* target) {
  if (!target || target->tag != T_Ident) {
    add_parse_error(err::EXPR_ERR, "INTO");
    return pl_no_type();
  }
  int32_t kind = 0;
  PlDType d = compile_lvar(c, reinterpret_cast<Ident*>(target), &kind);
  if (d.type) make_lvar_addr(c, d.addr, kind);
  return d;
}

// Pushes each target's address followed by its (type id, typmod) pair. A single record target is
// followed by one pair per field instead, and *fields is then the field count; in all other cases
// it is -1. Returns the number of targets, or -1 when a target failed. With `cols` null the column
// checks are skipped.
int32_t push_into_targets(Compiler* c, List* into, const PlColumns* cols, int32_t* fields) {
  int32_t n = length(into);
  int32_t ncols = cols ? static_cast<int32_t>(cols->size()) : 0;
  *fields = -1;
  if (n == 1) {
    Node* target = static_cast<Node*>(lfirst(into));
    PlDType d = push_into_target(c, target);
    if (!d.type) return -1;
    const PlRecordType* rec = record_of(d.type);
    // One column of the object's own type fills it whole.
    if (rec && cols && ncols == 1 && column_type(cols, 0) && column_type(cols, 0)->type_id == TYPE_RECORD &&
        (column_type(cols, 0) == d.type || same_composite(column_type(cols, 0), d.type)))
      rec = nullptr;
    if (rec) {
      if (!record_takes(rec, cols)) {
        add_parse_error(err::COLL_RESULT_TYPE, into_target_name(target));
        return -1;
      }
      push_record_fields(c, rec);
      *fields = rec->nfields;
      return 1;
    }
    // A lone target that is not spread over fields takes exactly one column.
    if (cols && ncols != 1) {
      add_parse_error(err::FETCH_COUNT);
      return -1;
    }
    if (cols && !value_converts(column_type(cols, 0), d.type)) {
      add_parse_error(err::COLL_RESULT_TYPE, into_target_name(target));
      return -1;
    }
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.typmod});
    return 1;
  }
  // Tested before the loop, so a wrong count pushes nothing and column_type(cols, i) stays in
  // range below.
  if (cols && n != ncols) {
    add_parse_error(err::FETCH_COUNT);
    return -1;
  }
  int32_t i = 0;
  for (List* cell = into; cell; cell = lnext(cell), ++i) {
    Node* target = static_cast<Node*>(lfirst(cell));
    PlDType d = push_into_target(c, target);
    if (!d.type) return -1;
    if (cols && !value_converts(column_type(cols, i), d.type)) {
      add_parse_error(err::FETCH_VAR_TYPE, into_target_name(target));
      return -1;
    }
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.typmod});
  }
  return n;
}

// The bulk form: each target pushes its address, its collection kind code, and its element's type
// id and typmod. A single collection of records pushes the pairs of the record's fields in place
// of the last two, and sets *fields. `SELECT a, b BULK COLLECT INTO recs`, with a two-field
// element, returns 1 with *fields = 2.
int32_t push_bulk_targets(Compiler* c, List* into, const PlColumns* cols, int32_t* fields) {
  int32_t n = length(into);
  int32_t ncols = cols ? static_cast<int32_t>(cols->size()) : 0;
  *fields = -1;
  // A single target is exempt because a collection of records may take several columns; its count
  // is checked further down.
  if (n > 1 && cols && n != ncols) {
    add_parse_error(err::FETCH_COUNT);
    return -1;
  }
  int32_t i = 0;
  for (List* cell = into; cell; cell = lnext(cell), ++i) {
    Node* target = static_cast<Node*>(lfirst(cell));
    PlDType d = push_into_target(c, target);
    if (!d.type) return -1;
    if (!into_is_collection(d.type)) {
      add_parse_error(err::BULK_NOT_COLL, into_target_name(target));
      return -1;
    }
    auto* coll = static_cast<const PlCollType*>(d.type);
    // An index-by table is accepted when its key's type id is not above TYPE_INTEGER; other keys
    // queue an error.
    if (coll->type_id == TYPE_INDEX_TABLE && coll->key_type_id > TYPE_INTEGER) {
      add_parse_error(err::BULK_ITAB_KEY, into_target_name(target));
      return -1;
    }
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = coll_kind_code(coll)});
    // Spreading columns over the fields needs a sole target. Among several targets each collection
    // gets one column, and a record element is compared with that column as a whole.
    if (const PlRecordType* rec = record_of(coll->elem); rec && n == 1) {
      if (!record_takes(rec, cols)) {
        add_parse_error(err::COLL_RESULT_TYPE, into_target_name(target));
        return -1;
      }
      push_record_fields(c, rec);
      *fields = rec->nfields;
      return 1;
    }
    // A single collection of plain elements needs exactly one column. For several targets the
    // count was settled before the loop.
    bool fits = !cols || (n == 1 ? ncols == 1 : true);
    if (fits && cols) fits = value_converts(column_type(cols, i), coll->elem);
    if (!fits) {
      add_parse_error(err::BULK_MEMBER_TYPE, into_target_name(target));
      return -1;
    }
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = type_id_or_0(coll->elem)});
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = coll->elem_typmod});
  }
  return n;
}

// Chooses among four execute instructions. For the two record forms `ntargets` carries the number
// of fields, not of targets: INTO one record of three fields emits EXE_DML_REC with ntargets 3.
// When pushing the targets failed, no execute instruction is emitted. The parameters must have
// been pushed already, since only their number is passed in.
void compile_into(Compiler* c, int32_t slot, List* cols, List* into, bool bulk, int32_t nparams) {
  PlColumns types = columns_of(cols);
  // A null column list means the columns are not known, which is different from an empty vector:
  // the pushing functions skip their checks for null.
  const PlColumns* known = cols ? &types : nullptr;
  int32_t fields = -1;
  if (!bulk) {
    int32_t n = push_into_targets(c, into, known, &fields);
    if (n < 0) return;
    if (fields >= 0) emit_instr(c, OPC_EXE_DML_REC, PlOpExeDmlInto{.slot = slot, .ntargets = fields, .nparams = nparams});
    else emit_instr(c, OPC_EXE_DML_INTO, PlOpExeDmlInto{.slot = slot, .ntargets = n, .nparams = nparams});
    return;
  }
  int32_t n = push_bulk_targets(c, into, known, &fields);
  if (n < 0) return;
  if (fields >= 0) emit_instr(c, OPC_EXE_DML_BULK_REC, PlOpExeDmlInto{.slot = slot, .ntargets = fields, .nparams = nparams});
  else emit_instr(c, OPC_EXE_DML_BULK, PlOpExeDmlInto{.slot = slot, .ntargets = n, .nparams = nparams});
}

namespace {

// The procedural values the analysis found, as (value, type id) pairs in
// their parameter order. False after a queued error.
bool push_query_params(Compiler* c, Query* q, int32_t* nparams) {
  *nparams = 0;
  for (List* cell = q->var_refs; cell; cell = lnext(cell)) {
    auto* p = static_cast<ExprParam*>(lfirst(cell));
    // A parameter's index is its place in push order, so three variables get 0, 1 and 2. The
    // values must be pushed in this same order.
    p->index = *nparams;
    PlDType d = compile_expr(c, reinterpret_cast<Node*>(p->source));
    if (!d.type) return false;
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = d.type->type_id});
    ++*nparams;
  }
  return true;
}

// What is kept with the unit goes here; the statement's own context serves when no unit context is
// set.
MemCtx* unit_ctx(Compiler* c) { return c->unit_mem ? c->unit_mem : curr_mem(); }

bool is_collection(const TType* t) { return t && (t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TABLE); }

}  // namespace

// Lists the parameters whose types need more than a type id, for the SQL constant. `i` advances
// over every variable, not just the collections, because the entry holds the parameter's number:
// with first = 0 and an integer, a varray and an integer, the one entry has number 1. The type is
// cloned so that the entry does not lean on the analysed tree.
PlParamTypes collection_params(Compiler* c, Query* q, int32_t first) {
  PlParamTypes out;
  int32_t i = first;
  for (List* cell = q ? q->var_refs : nullptr; cell; cell = lnext(cell), ++i) {
    auto* p = static_cast<ExprParam*>(lfirst(cell));
    if (is_collection(p->type)) out.push_back(PlSqlParamType{i, 0, clone_pl_type(unit_ctx(c), p->type)});
  }
  return out;
}

// collect_access_auth may give null, and then nothing is added to the unit's access list.
void add_query_access(Compiler* c, Query* q) {
  MemCtx* mem = unit_ctx(c);
  if (AuthChk* a = collect_access_auth(mem, q)) c->access = mc_lappend(mem, c->access, a);
}

// The statement as SQL text without its INTO list: the targets are reached through pushed
// addresses and must not appear in the text. The list is detached while the text is built and put
// back afterwards, as the caller still compiles it.
char* statement_text(Node* stmt) {
  List** into = nullptr;
  switch (stmt->tag) {
    case T_SelectStmt: into = &reinterpret_cast<SelectStmt*>(stmt)->into_list; break;
    case T_InsertStmt: into = &reinterpret_cast<InsertStmt*>(stmt)->into_list; break;
    case T_UpdateStmt: into = &reinterpret_cast<UpdateStmt*>(stmt)->into_list; break;
    case T_DeleteStmt: into = &reinterpret_cast<DeleteStmt*>(stmt)->into_list; break;
    default: break;
  }
  List* saved = into ? *into : nullptr;
  if (into) *into = nullptr;
  char* text = nullptr;
  try {
    text = strof(stmt);
  } catch (...) {
    // Put back on an error too, so the caller's tree is whole when the exception reaches it.
    if (into) *into = saved;
    throw;
  }
  if (into) *into = saved;
  return text;
}

// Any tag other than SELECT, INSERT and UPDATE is treated as a DELETE, so callers must pass one of
// these four. Errors are thrown, not queued.
Query* analyse_sql_stmt(Node* stmt, List* formals) {
  switch (stmt->tag) {
    case T_SelectStmt: {
      auto* s = reinterpret_cast<SelectStmt*>(stmt);
      return s->set_op ? parse_setop(nullptr, s, QMODE_COMPILE, formals)
                       : parse_select(nullptr, s, QMODE_COMPILE, formals);
    }
    case T_InsertStmt: return parse_insert(reinterpret_cast<InsertStmt*>(stmt), QMODE_COMPILE, formals);
    case T_UpdateStmt: return parse_update(reinterpret_cast<UpdateStmt*>(stmt), QMODE_COMPILE, formals);
    default: return parse_delete(reinterpret_cast<DeleteStmt*>(stmt), QMODE_COMPILE, formals);
  }
}

// A record type with one field per result column. The name is the expression's, else that of the
// column it refers to, else NO_NAME. Names and types are shared with the expressions, not copied,
// so the record must not outlive them.
PlRecordType* make_result_row_type(List* cols) {
  MemCtx* mem = curr_mem();
  int32_t n = length(cols);
  auto* r = static_cast<PlRecordType*>(mc_alloc0(mem, sizeof(PlRecordType)));
  r->node_tag = PL_TAG_RECORD;
  r->type_id = TYPE_RECORD;
  r->fixed_len = -1;
  r->nfields = n;
  // Room for at least one field, so an empty column list does not ask for zero bytes.
  r->fields = static_cast<PlField*>(mc_alloc0(mem, sizeof(PlField) * static_cast<size_t>(n > 0 ? n : 1)));
  int i = 0;
  for (List* cell = cols; cell && i < n; cell = lnext(cell), ++i) {
    auto* e = static_cast<Expr*>(lfirst(cell));
    const char* name = e->name;
    if (!name && e->tag == T_ExprAttr) name = static_cast<ExprAttr*>(e)->col_name;
    r->fields[i].name = name ? name : "NO_NAME";
    r->fields[i].type = e->type;
    r->fields[i].typmod = e->typmod;
  }
  return r;
}

namespace {

// WHERE CURRENT OF c: the cursor variable's value goes last among the
// statement's parameters, where the executor finds the cursor at each run.
// False after a queued error (c names no cursor).
bool push_current_of(Compiler* c, Node* stmt, int32_t* nparams) {
  const char* name = stmt->tag == T_UpdateStmt   ? reinterpret_cast<UpdateStmt*>(stmt)->cursor_name
                     : stmt->tag == T_DeleteStmt ? reinterpret_cast<DeleteStmt*>(stmt)->cursor_name
                                                 : nullptr;
  // Without a cursor name nothing is pushed and the count stays as it is.
  if (!name) return true;
  PlDType d = get_var_dtype(c, name);
  if (!d.type || (d.type->type_id != PL_TYPE_CURSOR && d.type->type_id != TYPE_REFCUR)) {
    add_parse_error(err::CURSOR_NO_EXIST, name);
    return false;
  }
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = d.addr});
  // Typed as a cursor reference, whatever the variable's declaration: the
  // executor takes no other parameter for the cursor.
  emit_instr(c, OPC_CONST_I, PlOpImm{.value = TYPE_REFCUR});
  // Counted after the query's own parameters: with two variables in the statement the cursor
  // becomes number 2 and nparams 3.
  ++*nparams;
  return true;
}

// Analysed SQL: parameters, CONST_DML, INTO or EXE_DML, FREE_DML.
// One form for both: the targets of INTO, or (value_slot >= 0) the frame
// slot that takes the single column of a one-row SELECT.
void analysed_sql(Compiler* c, Node* stmt, List* into, bool bulk, int32_t value_slot, PlDType value_type) {
  Query* q = nullptr;
  try {
    // Only QVEx1 becomes a queued error; another kind of exception passes through to the caller.
    q = analyse_sql_stmt(stmt, nullptr);
  } catch (const QVEx1&) {
    queue_analysis_error(stmt->tag == T_SelectStmt ? err::PL_SQL_ERR : err::PL_DML_COMPILE);
    return;
  }
  int32_t nparams = 0;
  // The order is fixed: parameter values are pushed first, then the targets, then the execute
  // instruction, which is told how many of each to expect.
  if (!push_query_params(c, q, &nparams) || !push_current_of(c, stmt, &nparams)) return;
  add_query_access(c, q);
  char* text = nullptr;
  try {
    text = statement_text(stmt);
  } catch (const QVEx1&) {
    queue_analysis_error(err::PL_SQL_TEXT);
    return;
  }
  int32_t off = make_const_sql(c, text, collection_params(c, q, 0));
  // Every statement takes its own frame slot for the prepared statement, in use from CONST_DML to
  // FREE_DML.
  int32_t slot = take_frame_slot(c);
  emit_instr(c, OPC_CONST_DML, PlOpConstDml{.sql = off, .slot = slot});
  // One target at a known slot, written out here instead of through compile_into, so the column
  // count and type are not compared. value_type must have a type.
  if (value_slot >= 0) {
    make_lvar_addr(c, value_slot, PL_STO_VAR);
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = value_type.type->type_id});
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = value_type.typmod});
    emit_instr(c, OPC_EXE_DML_INTO, PlOpExeDmlInto{.slot = slot, .ntargets = 1, .nparams = nparams});
  } else if (into) {
    // The columns that feed INTO are a SELECT's result list, or the RETURNING list of an INSERT,
    // UPDATE or DELETE.
    compile_into(c, slot, stmt->tag == T_SelectStmt ? q->targets : q->returning, into, bulk, nparams);
  } else {
    emit_instr(c, OPC_EXE_DML, PlOpExeDml{.slot = slot, .nparams = nparams});
  }
  // Follows all three forms, so the slot is released whether or not the statement had targets.
  emit_instr(c, OPC_FREE_DML, PlOpVar{.var = slot});
}

// The form for ordinary statements: -1 stands for no value slot, and the empty type is then never
// looked at.
void analysed_sql(Compiler* c, Node* stmt, List* into, bool bulk) { analysed_sql(c, stmt, into, bulk, -1, PlDType{}); }

// The statement as written, converted to UTF-8, run by DYNA_UTFSQL.
void dynamic_sql(Compiler* c, const RawNode* stmt) {
  const YYLTYPE& l = stmt->loc;
  if (!c->source || l.start_off >= l.end_off) {
    add_parse_error(err::PL_SQL_TEXT);
    return;
  }
  int32_t len = l.end_off - l.start_off;  // the end offset is exclusive
  int32_t src_len = static_cast<int32_t>(strlen(c->source));
  // An end beyond the source is cut back to it: start 10 and end 50 in a source of 40 bytes give a
  // length of 30. A negative start, or a start at or past the end of the source, is refused just
  // below.
  if (l.start_off < 0 || l.start_off + len > src_len) len = src_len - l.start_off;
  if (l.start_off < 0 || len <= 0) {
    add_parse_error(err::PL_SQL_TEXT);
    return;
  }
  // The source is in the client's character set; without one it is taken as UTF-8 already.
  const CharSet* from = curr_thd()->client_cset ? curr_thd()->client_cset : qv_charset_utf8_general_ci;
  int out_len = 0;
  char* text = strconv(curr_mem(), from, qv_charset_utf8_general_ci, c->source + l.start_off, len, &out_len);
  emit_instr(c, OPC_CONST_UTFSTR, PlOpText{.text = make_const_utfstr(c, text, out_len > 0 ? out_len : 0)});
  emit_op(c, OPC_DYNA_UTFSQL);
}

// A local temporary table named with one "#" lives as long as the routine
// that made it: its exits drop it.
bool dropped_at_exit(const Table* t) { return t->name && t->name[0] == '#' && t->name[1] != '#'; }

// The table name as a quoted identifier, inner quotes doubled.
std::string quoted_table_name(const char* name) {
  // A name such as a"b comes out as "a""b", which reads back as the same single identifier.
  std::string out = "\"";
  for (const char* p = name; *p; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

// A column of a provisional table.
struct ProvisionalCol {
  const char* name;
  PlDType type;
  bool not_null;
};

// Registers a provisional table on the session's list, so that the
// statements after it analyse against it; the routine takes it off again
// once its body is compiled. A failure registers nothing (the statement
// still runs at run time and reports its own errors).
void add_provisional_table(Compiler* c, const char* name, const std::vector<ProvisionalCol>& cols) {
  Thd* thd = curr_thd();
  PlRoutine* r = current_routine(c);
  // A name with a dot is left out, as are tables with no columns or more than MAX_TABLE_COLUMNS,
  // and nothing is registered outside a routine, since no routine would take the table off again.
  if (!r || !thd->dbc || !name || strchr(name, '.') || cols.empty() || cols.size() > MAX_TABLE_COLUMNS) return;
  Table* t = nullptr;
  try {
    t = new_local_temp_table(thd->db_id, thd->schema_id, thd->user_id, name, false,
                             static_cast<int32_t>(cols.size()));
  } catch (const QVEx1&) {
    // The thread's error state is reset, or the next check of it would see an error nobody
    // reported.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    return;
  }
  // The descriptor was made just above and is on no list yet, so its column array can still be
  // written.
  auto* fields = const_cast<Field*>(t->fields);
  for (size_t j = 0; j < cols.size(); ++j) {
    Field& f = fields[j];
    // Names are copied into the table's own context, because the parse tree they come from need
    // not live as long as the table.
    f.name = mc_strdup(t->mem, cols[j].name);
    f.type = cols[j].type.type;
    f.type_name = mc_strdup(t->mem, f.type->name ? f.type->name : "");
    f.SCALE = cols[j].type.typmod;
    // The length is derived from type and scale together, so both must be set before this line.
    f.fixed_len = get_preset_dlen(f.type, f.SCALE);
    f.is_lob = f.type->lob_flag;
    if (cols[j].not_null) f.NOT_NULL = 1;
  }
  // The table goes on two lists: the session's, where later statements find it, and the routine's,
  // which compile_drop_temp_tables and untie_temp_tables walk.
  thd->dbc->temp_tables = cata_lappend(thd->dbc->temp_tables, t);
  r->temp_tables = mc_lappend(curr_mem(), r->temp_tables, t);
}

// CREATE TABLE registers its table for the statements after it; a table
// whose column types do not resolve registers nothing.
void register_provisional_table(Compiler* c, CreateTabStmt* s, int32_t ncols) {
  Thd* thd = curr_thd();
  if (!current_routine(c) || !thd->dbc || !s->name || ncols <= 0 || ncols > MAX_TABLE_COLUMNS) return;
  List* queued = thd->parse_errors;
  // The number of errors queued so far marks where to cut back to if a column type does not
  // resolve.
  int32_t nqueued = length(queued);
  std::vector<ProvisionalCol> cols;
  for (List* cell = s->elements; cell; cell = lnext(cell)) {
    auto* e = static_cast<Node*>(lfirst(cell));
    if (e->tag != T_ColumnDef) continue;
    auto* def = reinterpret_cast<ColumnDef*>(e);
    PlDType d = def->type_name ? compile_typenam(c, def->type_name) : pl_no_type();
    // One unusable column gives up the whole table: a table lacking a column would cause false
    // errors in later statements.
    if (!d.type || d.type->type_id > 47) {
      // Removes the errors compile_typenam queued here and keeps the older ones: with two queued
      // before, the first two stay. The statement itself still runs from its text and reports its
      // own errors.
      thd->parse_errors = nqueued ? ltruncate(nqueued, queued) : nullptr;
      return;
    }
    bool not_null = false;
    for (List* k = def->constraints; k; k = lnext(k)) {
      auto* d = static_cast<Node*>(lfirst(k));
      if (d->tag == T_ConstraintDef && reinterpret_cast<ConstraintDef*>(d)->kind == CONSTR_NOTNULL) not_null = true;
    }
    cols.push_back(ProvisionalCol{def->name, d, not_null});
  }
  add_provisional_table(c, s->name, cols);
}

// SELECT ... INTO a table that does not open yet: the table its result
// columns describe, for the statements after it (a column without a name
// is NO_NAME).
void register_result_table(Compiler* c, const Query* q) {
  Thd* thd = curr_thd();
  if (!q->result_table || !thd->dbc) return;
  try {
    // The table opens, so later statements can be analysed against it and nothing needs
    // registering.
    if (open_table(thd->db_id, q->result_table, LOCK_NONE, 0)) return;
  } catch (const QVEx1&) {
    // Failing to open is the expected case here, so the error is cleared and the table is built
    // from the result columns.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
  std::vector<ProvisionalCol> cols;
  for (List* cell = q->targets; cell; cell = lnext(cell)) {
    auto* e = static_cast<Expr*>(lfirst(cell));
    // The hidden row id is not a column of the new table.
    if (e->flags & EXPR_HIDDEN_ROWID) continue;
    if (!e->type || e->type->type_id > 47) return;
    cols.push_back(ProvisionalCol{e->name && *e->name ? e->name : "NO_NAME", pl_type_of(e->type, e->typmod), false});
  }
  add_provisional_table(c, q->result_table, cols);
}

}  // namespace

// Wraps an expression in a SELECT without FROM, so that it takes the same route as a written
// statement and its result lands in `slot`. The value's node must begin with a RawNode, whose
// position both new nodes take over. `slot` must not be negative, or the result would have no
// destination.
void compile_select_value(Compiler* c, Node* value, int32_t slot, PlDType type) {
  auto* el = make_node<TargetEl>(T_TargetEl);
  el->h.loc = reinterpret_cast<RawNode*>(value)->loc;
  el->expr = value;
  auto* s = make_node<SelectStmt>(T_SelectStmt);
  s->h.loc = el->h.loc;
  s->target_list = lappend(nullptr, el);
  analysed_sql(c, reinterpret_cast<Node*>(s), nullptr, false, slot, type);
}

// Emits the drops for one exit of the routine. A table #t gives DROP TABLE "#t"; while names
// without the single "#" are passed over. The list is left as it is, so every exit can call this,
// but it must come before untie_temp_tables, which empties it.
void compile_drop_temp_tables(Compiler* c, PlRoutine* r) {
  for (List* cell = r->temp_tables; cell; cell = lnext(cell)) {
    auto* t = static_cast<Table*>(lfirst(cell));
    if (!dropped_at_exit(t)) continue;
    std::string text = "DROP TABLE " + quoted_table_name(t->name) + ";";
    emit_instr(c, OPC_CONST_UTFSTR, PlOpText{.text = make_const_utfstr(c, text.c_str(), static_cast<int32_t>(text.size()))});
    emit_op(c, OPC_DYNA_UTFSQL);
  }
}

// Ends the compile-time life of the provisional tables. The list is detached first, so a second
// call finds nothing to close.
void untie_temp_tables(PlRoutine* r) {
  List* tables = r->temp_tables;
  r->temp_tables = nullptr;
  // close_table takes a session instance off the list and frees it.
  for (List* cell = tables; cell; cell = lnext(cell)) {
    // Caught table by table, so a failure on one does not leave the rest on the session's list.
    try {
      close_table(static_cast<Table*>(lfirst(cell)), 0);
    } catch (const QVEx&) {
      // Runs while an error may be passing: the table is gone either way.
    }
  }
}

void compile_select(Compiler* c, SelectStmt* s) {
  // TSQL SELECT @v = x, ...: the variables are the statement's INTO
  // targets (moved once; the statement is then an ordinary SELECT INTO).
  if (!s->into_list) {
    // Moves the leading run of assigned items and stops at the first item without a variable.
    // SELECT @a = x, @b = y leaves the targets @a, @b and the plain values x, y in the same order.
    for (List* cell = s->target_list; cell; cell = lnext(cell)) {
      auto* el = static_cast<TargetEl*>(lfirst(cell));
      if (el->h.tag != T_TargetEl || !el->target) break;
      s->into_list = lappend(s->into_list, el->target);
      el->target = nullptr;
    }
  }
  if (!s->from_clause && !s->set_op && s->into_list) {
    // Values without a table: assignments, no query.
    if (length(s->into_list) != length(s->target_list)) {
      add_parse_error(err::VALUE_COUNT);
      return;
    }
    List* value = s->target_list;
    // Both lists advance together, which the length test above makes possible. The assignments run
    // in list order, so a later value sees an earlier result: after @a = 1, the item @b = @a + 1
    // gives 2.
    for (List* cell = s->into_list; cell; cell = lnext(cell), value = lnext(value)) {
      auto* el = static_cast<TargetEl*>(lfirst(value));
      auto* a = make_node<VarAssign>(T_VarAssign);
      a->h.loc = s->h.loc;
      a->target = static_cast<Node*>(lfirst(cell));
      a->value = el->h.tag == T_TargetEl ? el->expr : reinterpret_cast<Node*>(el);
      compile_varassign(c, a);
    }
    return;
  }
  if (s->into_table) {
    // SELECT ... INTO a new table (second dialect) runs as written; the
    // table its result describes is there for the statements after it.
    Query* q = nullptr;
    try {
      q = analyse_sql_stmt(reinterpret_cast<Node*>(s), nullptr);
    } catch (const QVEx1&) {
      queue_analysis_error(err::PL_SQL_ERR);
      return;
    }
    // The analysed query supplies the access entry and the result columns; what runs is the source
    // text.
    add_query_access(c, q);
    register_result_table(c, q);
    dynamic_sql(c, reinterpret_cast<RawNode*>(s));
    return;
  }
  analysed_sql(c, reinterpret_cast<Node*>(s), s->into_list, s->bulk_collect != 0);
}

// Finds the RETURNING targets and the bulk mark. A tag other than INSERT or UPDATE is read as a
// DELETE, as in analyse_sql_stmt.
void compile_dmlstmt(Compiler* c, Node* stmt) {
  List* into = nullptr;
  bool bulk = false;
  switch (stmt->tag) {
    case T_InsertStmt:
      into = reinterpret_cast<InsertStmt*>(stmt)->into_list;
      bulk = reinterpret_cast<InsertStmt*>(stmt)->bulk_collect != 0;
      break;
    case T_UpdateStmt:
      into = reinterpret_cast<UpdateStmt*>(stmt)->into_list;
      bulk = reinterpret_cast<UpdateStmt*>(stmt)->bulk_collect != 0;
      break;
    default:
      into = reinterpret_cast<DeleteStmt*>(stmt)->into_list;
      bulk = reinterpret_cast<DeleteStmt*>(stmt)->bulk_collect != 0;
      break;
  }
  analysed_sql(c, stmt, into, bulk);
}

// SHOW and the two prepare statements are refused at compile time. Everything else is kept as text
// without analysis, so a mistake in it appears when it runs.
void compile_sql(Compiler* c, Node* stmt) {
  switch (stmt->tag) {
    case T_VariableShowStmt: add_parse_error(err::PL_SHOW); return;
    case T_PrepareStmt:
    case T_ExePrepareStmt: add_parse_error(err::PL_PREPARE); return;
    default: dynamic_sql(c, reinterpret_cast<RawNode*>(stmt)); return;
  }
}

void compile_create_table(Compiler* c, CreateTabStmt* s) {
  // The start of the statement's code, remembered so that reg_stmt_info can record it once the
  // instructions are out.
  int32_t first = c->code_len;
  int32_t ncols = 0;
  bool constraints = false;
  for (List* cell = s->elements; cell; cell = lnext(cell)) {
    auto* e = static_cast<Node*>(lfirst(cell));
    if (e->tag == T_ColumnDef) {
      ++ncols;
      // Within a column, foreign keys count, and so do the kinds from CONSTR_CHECK to
      // CONSTR_UNIQUE, a range test that depends on the order of the enumeration. NOT NULL is
      // handled by register_provisional_table. A table-level constraint counts whatever its kind.
      for (List* k = reinterpret_cast<ColumnDef*>(e)->constraints; k; k = lnext(k)) {
        auto* d = static_cast<Node*>(lfirst(k));
        if (d->tag == T_FkConstraint) constraints = true;
        else if (d->tag == T_ConstraintDef && reinterpret_cast<ConstraintDef*>(d)->kind >= CONSTR_CHECK &&
                 reinterpret_cast<ConstraintDef*>(d)->kind <= CONSTR_UNIQUE)
          constraints = true;
      }
    } else if (e->tag == T_ConstraintDef || e->tag == T_FkConstraint) {
      constraints = true;
    }
  }
  // Neither error stops the function: both can be queued for one statement, and its code is still
  // emitted.
  if (ncols > MAX_TABLE_COLUMNS) add_parse_error(err::TOO_MANY_FIELDS);
  if (s->temp_kind != 0 && constraints) add_parse_error(err::TEMP_TAB_CONS);
  // The table itself comes into being when the text runs; this entry stands in for it while the
  // following statements are compiled.
  register_provisional_table(c, s, ncols);
  dynamic_sql(c, reinterpret_cast<RawNode*>(s));
  reg_stmt_info(c, first, reinterpret_cast<Node*>(s));
}
