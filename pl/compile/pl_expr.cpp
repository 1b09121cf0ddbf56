// Expressions, operators and conditions: each expression leaves one value on
// the stack and answers its static type; operands are brought to one type at
// compile time so that the interpreter runs a single typed instruction, and
// conditions become compare-and-jumps with open targets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "catalog/cata_method.h"
#include "net/session.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_table.h"
#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_package.h"
#include "pl/compile/pl_types.h"
#include "pl/pl_packages.h"
#include "pl/pl_routines.h"
#include "pl/pl_udt.h"
#include "pl/procedure.h"
#include "query/qv_auth.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_func.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_util.h"
#include "query/stmt_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "types/conv_table.h"
#include "types/ttype.h"

namespace {

// The right a dependency on a sequence records.
constexpr int32_t AUTH_SEQ_DEPEND = 2;

int id_of(const PlDType& d) { return d.type ? d.type->type_id : 0; }
const char* name_of(const PlDType& d) { return d.type && d.type->name ? d.type->name : ""; }

bool is_const(const Node* n) { return n && n->tag == T_ConstNode; }

bool in_class_i(int t) { return t == TYPE_INTEGER || (t >= TYPE_INTERVAL_Y && t <= TYPE_INTERVAL_MI); }
bool in_class_l(int t) { return t == TYPE_BIGINT || (t >= TYPE_INTERVAL_D2S && t <= TYPE_INTERVAL_S); }
bool in_class_i_plus(int t) { return in_class_i(t) || t == TYPE_DATE || t == TYPE_TIME; }
bool in_class_l_plus(int t) { return in_class_l(t) || t == TYPE_DATETIME; }

// Column of the typed tables: 0 I, 1 L, 2 N, 3 F, 4 D, 5 S; -1 none.
int arith_class(int t) {
  if (in_class_i(t)) return 0;
  if (in_class_l(t)) return 1;
  switch (t) {
    case TYPE_NUMERIC: return 2;
    case TYPE_FLOAT: return 3;
    case TYPE_DOUBLE: return 4;
    case TYPE_CHAR: return 5;
    default: return -1;
  }
}

int compare_class(int t) {
  if (in_class_i_plus(t)) return 0;
  if (in_class_l_plus(t)) return 1;
  int k = arith_class(t);
  return k >= 2 ? k : -1;
}

constexpr int NO_OP = -1;

// The typed instruction of an arithmetic operator, NO_OP when none.
int arith_op(const char* op, int t) {
  int k = arith_class(t);
  if (k < 0) return NO_OP;
  static const int add[] = {OPC_ADD_I, OPC_ADD_L, OPC_ADD_N, OPC_ADD_F, OPC_ADD_D, OPC_ADD_STR};
  static const int sub[] = {OPC_SUB_I, OPC_SUB_L, OPC_SUB_N, OPC_SUB_F, OPC_SUB_D, NO_OP};
  static const int mul[] = {OPC_MUL_I, OPC_MUL_L, OPC_MUL_N, OPC_MUL_F, OPC_MUL_D, NO_OP};
  if (!strcmp(op, "+")) return add[k];
  if (!strcmp(op, "-")) return sub[k];
  if (!strcmp(op, "*")) {
    if (k <= 1 && t != TYPE_INTEGER && t != TYPE_BIGINT) return NO_OP;
    return mul[k];
  }
  if (!strcmp(op, "/")) return t == TYPE_NUMERIC ? OPC_DIV_N : OPC_DIV_D;
  if (!strcmp(op, "%")) return t == TYPE_INTEGER ? OPC_MOD_I : (t == TYPE_BIGINT ? OPC_MOD_L : NO_OP);
  return NO_OP;
}

// Index of a comparison text in the order > >= < <= = <>; -1 for others.
int compare_index(const char* op) {
  static const char* const texts[] = {">", ">=", "<", "<=", "=", "<>"};
  for (int i = 0; i < 6; ++i)
    if (!strcmp(op, texts[i])) return i;
  return -1;
}

// Comparison in value position.
int compare_op(int cmp, int t) {
  int k = compare_class(t);
  if (k < 0) return NO_OP;
  static const int base[] = {OPC_CMPGI, OPC_CMPGEI, OPC_CMPLI, OPC_CMPLEI, OPC_CMPEI, OPC_CMPNEI};
  // Each family lists I, L, F, D, N, S.
  static const int col[] = {0, 1, 4, 2, 3, 5};
  return base[cmp] + col[k];
}

// Compare-and-jump, NO_OP for a refused pair.
int compare_jump(int cmp, int t) {
  // Families: > and < list I1 I2 I L F D N S; = and <> B I1 I2 I L F D N S LOB GUID;
  // >= and <= I1 I2 I L F D N S.
  static const int ord_base[] = {OPC_CMPJGI1, OPC_CMPJGEI1, OPC_CMPJLI1, OPC_CMPJLEI1};
  int slot;
  if (t == TYPE_TINYINT) slot = 0;
  else if (t == TYPE_SMALLINT) slot = 1;
  else if (in_class_i_plus(t)) slot = 2;
  else if (in_class_l_plus(t)) slot = 3;
  else if (t == TYPE_FLOAT) slot = 4;
  else if (t == TYPE_DOUBLE) slot = 5;
  else if (t == TYPE_NUMERIC) slot = 6;
  else if (t == TYPE_CHAR) slot = 7;
  else slot = -1;
  if (cmp < 4) return slot < 0 ? NO_OP : ord_base[cmp] + slot;
  int eq = cmp == 4 ? OPC_CMPJEB : OPC_CMPJNEB;
  if (t == TYPE_BOOL) return eq;
  if (slot >= 0) return eq + 1 + slot;
  if (t == TYPE_CLOB || t == TYPE_BLOB) return eq + 9;
  if (t == TYPE_GUID) return eq + 10;
  return NO_OP;
}

// The error just raised by a service, queued again as 707 with its text.
void queue_raised_as_707() {
  Thd* thd = curr_thd();
  char text[sizeof thd->err_text];
  memcpy(text, thd->err_text, sizeof text);
  text[sizeof text - 1] = 0;
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
  add_parse_error(err::PL_SQL_ERR, text);
}

const char* node_text(Node* n) {
  try {
    return strof(n);
  } catch (const QVEx1&) {
    return "";
  }
}

PlDType common_of(const PlDType& a, const PlDType& b) {
  DType x{0, a.type, a.typmod}, y{0, b.type, b.typmod};
  DType r = get_common_dtype(x, y);
  return pl_type_of(r.type, r.type ? r.len : -1);
}

// Compiles an operand brought to `target`: a constant is converted at
// compile time, anything else is followed by its conversion. False with 75
// queued when the conversion is impossible.
bool compile_operand_as(Compiler* c, Node* n, const PlDType& own, const PlDType& target) {
  if (is_const(n)) {
    int before = queued_errors();
    PlDType t = target;
    t.typmod = -1;
    compile_const_as(c, n, t);
    return queued_errors() == before;
  }
  PlDType d = compile_expr(c, n);
  if (!d.type) return false;
  if (compile_type_convert(c, d, target)) return true;
  add_parse_error(err::TYPE_CONVER, name_of(own), name_of(target));
  return false;
}

// The operator through the registry's implementation.
PlDType registry_oper(Compiler* c, OpNode* n, const PlDType& l, const PlDType& r) {
  Operator* op = get_operator(n->opname, l.type, r.type);
  if (!op) {
    add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(n)));
    return pl_no_type();
  }
  if (!compile_operand_as(c, n->lexpr, l, pl_type_of(op->left))) return pl_no_type();
  if (!compile_operand_as(c, n->rexpr, r, pl_type_of(op->right))) return pl_no_type();
  int32_t argc = 2;
  if (!strcasecmp(n->opname, "LIKE")) {
    argc = 3;
    if (n->third) {
      if (!compile_expr(c, n->third).type) return pl_no_type();
    } else {
      emit_op(c, OPC_CONST_NULL);
    }
  }
  int32_t rid = op->result ? op->result->type_id : 0;
  emit_instr(c, OPC_SYS_CALL, PlOpSysCall{.entry = PlWord64::of(reinterpret_cast<intptr_t>(op->fn)), .argc = argc, .result_type = rid});
  return pl_type_of(op->result);
}

// Probes both operands; when either has no type it is compiled for real so
// that its errors are queued. False then.
bool probe_operands(Compiler* c, Node* left, Node* right, PlDType* l, PlDType* r) {
  *l = get_expr_dtype(c, left);
  *r = get_expr_dtype(c, right);
  if (l->type && r->type) return true;
  if (!l->type) compile_expr(c, left);
  if (!r->type) compile_expr(c, right);
  return false;
}

// Operator nodes of a left-deep chain (a + b + c ..., a || b || c ...)
// from the innermost out: a long chain is compiled by a loop, where a
// recursion per operand would run out of stack.
constexpr size_t kLoopChain = 64;
bool is_binary(const Node* x) {
  if (!x || x->tag != T_OpNode) return false;
  auto* o = reinterpret_cast<const OpNode*>(x);
  return o->kind == 0 && o->lexpr && o->rexpr && o->opname;
}
std::vector<OpNode*> left_chain(OpNode* n, bool concat) {
  std::vector<OpNode*> spine;
  for (Node* x = reinterpret_cast<Node*>(n); is_binary(x); x = reinterpret_cast<OpNode*>(x)->lexpr) {
    auto* o = reinterpret_cast<OpNode*>(x);
    bool is_concat = !strcmp(o->opname, "||");
    if (is_concat != concat || (!concat && arith_op(o->opname, TYPE_INTEGER) == NO_OP && strcmp(o->opname, "/") != 0))
      break;
    spine.push_back(o);
  }
  std::reverse(spine.begin(), spine.end());
  return spine;
}

PlDType concat(Compiler* c, OpNode* n) {
  PlDType text = pl_type_of(SysTypeChar);
  std::vector<Node*> sides{n->lexpr, n->rexpr};
  std::vector<OpNode*> spine = left_chain(n, true);
  if (spine.size() > kLoopChain) {
    sides.assign(1, spine.front()->lexpr);
    for (OpNode* o : spine) sides.push_back(o->rexpr);
  }
  if (c->type_probe) {
    // The result is text whenever every side has a type; the conversions
    // are checked when the expression is compiled.
    for (Node* side : sides)
      if (!get_expr_dtype(c, side).type) return pl_no_type();
    return text;
  }
  size_t done = 0;
  for (Node* side : sides) {
    if (done++ >= 2) emit_op(c, OPC_ADD_STR);
    if (is_const(side)) {
      int before = queued_errors();
      compile_const_as(c, side, text);
      if (queued_errors() != before) return pl_no_type();
      continue;
    }
    PlDType d = compile_expr(c, side);
    if (!d.type) return pl_no_type();
    if (!compile_type_convert(c, d, text)) {
      add_parse_error(err::TYPE_CONVER, name_of(d), "CHAR");
      return pl_no_type();
    }
  }
  emit_op(c, OPC_ADD_STR);
  return text;
}

PlDType unary(Compiler* c, OpNode* n) {
  if (!strcmp(n->opname, "+")) return compile_expr(c, n->rexpr);
  if (strcmp(n->opname, "-") != 0) {
    add_parse_error(err::PL_BAD_EXPR, node_text(reinterpret_cast<Node*>(n)));
    return pl_no_type();
  }
  if (is_const(n->rexpr)) {
    auto* k = reinterpret_cast<ConstNode*>(n->rexpr);
    auto* copy = static_cast<ConstNode*>(mc_alloc(curr_mem(), sizeof(ConstNode)));
    *copy = *k;
    if (k->val_kind == T_Integer && k->val.ival != INT32_MIN) {
      copy->val.ival = -k->val.ival;
    } else if (k->val_kind == T_Numeric && k->val.str) {
      const char* s = k->val.str;
      if (s[0] == '-') {
        copy->val.str = mc_strdup(curr_mem(), s + 1);
      } else {
        size_t len = strlen(s);
        auto* t = static_cast<char*>(mc_alloc(curr_mem(), len + 2));
        t[0] = '-';
        memcpy(t + 1, s, len + 1);
        copy->val.str = t;
      }
    } else {
      add_parse_error(err::PL_BAD_EXPR, node_text(reinterpret_cast<Node*>(n)));
      return pl_no_type();
    }
    return compile_const(c, reinterpret_cast<Node*>(copy));
  }
  PlDType d = compile_expr(c, n->rexpr);
  if (!d.type) return d;
  int t = id_of(d);
  PlOp op;
  if (t == TYPE_TINYINT) op = OPC_NEG_I1;
  else if (t == TYPE_SMALLINT) op = OPC_NEG_I2;
  else if (in_class_i(t)) op = OPC_NEG_I;
  else if (in_class_l(t)) op = OPC_NEG_L;
  else if (t == TYPE_NUMERIC) op = OPC_NEG_N;
  else if (t == TYPE_FLOAT) op = OPC_NEG_F;
  else if (t == TYPE_DOUBLE) op = OPC_NEG_D;
  else {
    add_parse_error(err::PL_BAD_EXPR, node_text(reinterpret_cast<Node*>(n)));
    return pl_no_type();
  }
  emit_op(c, op);
  return d;
}

PlDType compile_member(Compiler* c, Ident* head, const PlDType& loaded, Ident* from = nullptr);

// r.f of a cursor FOR loop's record r: field f of the cursor's current row,
// fetched as the field's own type, then the components after f (r.f.g,
// r.f(i), r.f.COUNT) from it. d becomes the type of the whole; false when id
// is not such a reference (nothing emitted).
bool row_field(Compiler* c, Ident* id, PlDType& d) {
  Ident* f = id->next;
  if (!f || f->kind != IDENT_NAME || !f->name || f->args || f->star) return false;
  PlSymbol* sym = find_var_symbol(c, id->name);
  if (!sym || !sym->row_cursor || !d.type || d.type->type_id != TYPE_RECORD) return false;
  auto* r = static_cast<PlRecordType*>(d.type);
  int32_t fno = get_rec_field_no(r, f->name);
  if (fno < 0) return false;
  const PlField& field = r->fields[fno];
  emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = sym->row_cursor - 1});
  emit_instr(c, OPC_FETCH, PlOpFetch{.field = fno, .type_id = field.type->type_id, .typmod = field.typmod});
  d = pl_type_of(field.type, field.typmod);
  d.not_null = field.not_null;
  if (f->next) d = compile_member(c, id, d, f);
  return true;
}

// The components after a loaded value (those after `from` when given, else
// after head): record fields by GET_OBJ_MEMBER (726 for a record without
// fields, 727 for a field it lacks), collection elements and methods; any
// other component, or one after a value without members, is 309.
PlDType compile_member(Compiler* c, Ident* head, const PlDType& loaded, Ident* from) {
  PlDType cur = pl_type_of(loaded.type, loaded.typmod);
  cur.not_null = loaded.not_null;
  for (Ident* comp = (from ? from : head)->next; comp; comp = comp->next) {
    int t = cur.type ? cur.type->type_id : 0;
    if (t == TYPE_VARRAY || t == TYPE_NESTED_TABLE || t == TYPE_INDEX_TABLE) {
      c->no_value = 0;
      cur = compile_coll_member(c, head, &comp, cur);
      // A method without a value ends a call statement; anywhere else it
      // is no expression.
      if (c->no_value && (head != c->stmt_call || comp->next)) {
        c->no_value = 0;
        add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(head)));
        return pl_no_type();
      }
      if (!cur.type) return cur;
      continue;
    }
    if (cur.type && cur.type->type_id == TYPE_RECORD && comp->kind == IDENT_NAME && comp->name && !comp->args &&
        !comp->star) {
      auto* r = static_cast<PlRecordType*>(cur.type);
      if (r->nfields == 0) {
        add_parse_error(err::REC_NO_FIELDS, name_of(cur));
        return pl_no_type();
      }
      int32_t f = get_rec_field_no(r, comp->name);
      if (f < 0) {
        add_parse_error(err::REC_NO_FIELD, name_of(cur), comp->name);
        return pl_no_type();
      }
      emit_instr(c, OPC_GET_OBJ_MEMBER, PlOpField{.field = f});
      cur = pl_type_of(r->fields[f].type, r->fields[f].typmod);
      cur.not_null = r->fields[f].not_null;
      continue;
    }
    add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(head)));
    return pl_no_type();
  }
  return cur;
}

// NEW.c and OLD.c of the trigger being compiled: NEW and OLD exactly, the
// REFERENCING names as catalog names compare.
int trigger_row(const char* name) {
  Thd* thd = curr_thd();
  if (!name) return 0;
  if (!strcmp(name, "NEW") || (thd->trig_new_alias && pl_name_eq(name, thd->trig_new_alias))) return 1;
  if (!strcmp(name, "OLD") || (thd->trig_old_alias && pl_name_eq(name, thd->trig_old_alias))) return 2;
  return 0;
}

bool is_trigger_column(const Ident* id) {
  const Ident* col = id->next;
  return trigger_row(id->name) && !id->args && col && !col->next && col->kind == IDENT_NAME && col->name &&
         !col->args && !col->star;
}

PlDType trigger_column(Compiler* c, Ident* id) {
  Table* t = curr_thd()->trig_table;
  if (!t) {
    add_parse_error(err::EXPR_KIND);
    return pl_no_type();
  }
  int row = trigger_row(id->name);
  const char* name = id->next->name;
  int fno = get_field_no(t, name);
  if (fno < 0 || fno >= t->field_num) {
    add_parse_error(err::FIELD_NO_EXIST, name);
    return pl_no_type();
  }
  const Field& f = t->fields[fno];
  // The trigger compiler reads the mark to keep old values the body reads.
  if (row == 2 && !c->type_probe) const_cast<Field&>(f).old_read = 1;
  emit_instr(c, row == 1 ? OPC_GET_NEW_FIELD : OPC_GET_OLD_FIELD, PlOpField{.field = fno});
  PlDType d = pl_type_of(const_cast<TType*>(f.type), f.SCALE);
  d.trigger_col = 1;
  d.addr = fno;
  d.not_null = f.NOT_NULL;
  return d;
}

// UPDATE(col) of a trigger in the second dialect.
PlDType updated_column(Compiler* c, UpdatedCol* n) {
  Table* t = curr_thd()->trig_table;
  if (!t) {
    add_parse_error(err::TAB_NO_EXIST, "INSERTED");
    return pl_no_type();
  }
  for (int i = 0; i < t->field_num; ++i) {
    if (t->fields[i].name && pl_name_eq(t->fields[i].name, n->column)) {
      emit_instr(c, OPC_CHK_UPDATED, PlOpColumn{.column = i});
      return pl_type_of(SysTypeBool);
    }
  }
  add_parse_error(err::FIELD_NO_EXIST, n->column ? n->column : "");
  return pl_no_type();
}

// A unit's TYPE definition named `name` that can build a value.
TType* get_compiled_udt(Compiler* c, const char* name) {
  if (!name) return nullptr;
  for (List* cell = c->unit_types; cell; cell = lnext(cell)) {
    auto* t = static_cast<TType*>(lfirst(cell));
    int id = t->type_id;
    if (t->name && !strcasecmp(t->name, name) && (id == TYPE_UDT_FIRST || (id >= TYPE_RECORD && id <= TYPE_INDEX_TABLE)))
      return t;
  }
  // A stored object, VARRAY or nested-table type (a copy of the catalog's).
  if (TType* t = get_type(name); t && t->node_tag != 0 && t->db_id != 0 &&
                                 (t->type_id == TYPE_RECORD || t->type_id == TYPE_VARRAY ||
                                  t->type_id == TYPE_NESTED_TABLE))
    return t;
  return nullptr;
}

PlDType compile_param_expr(Compiler* c, Node* n) {
  if (n && n->tag == T_NamedArg) {
    auto* a = reinterpret_cast<NamedArg*>(n);
    if (a->name) {
      add_parse_error(err::SUBSCRIPT_NAMED, node_text(a->value));
      return pl_no_type();
    }
    n = a->value;
  }
  return compile_expr(c, n);
}

// A record or collection value built from a type and its arguments.
PlDType compile_default_construct(Compiler* c, TType* type, List* args) {
  int32_t argc = length(args);
  int id = type->type_id;
  auto* rec = id == TYPE_RECORD ? static_cast<PlRecordType*>(type) : nullptr;
  auto* coll = rec ? nullptr : static_cast<PlCollType*>(type);
  if (rec && argc != rec->nfields) {
    add_parse_error(err::REC_ARGC, name_of(pl_type_of(type)));
    return pl_no_type();
  }
  if (id == TYPE_VARRAY && argc > coll->limit) {
    add_parse_error(err::VARRAY_ARGC, name_of(pl_type_of(type)));
    return pl_no_type();
  }
  int32_t i = 0;
  for (List* cell = args; cell; cell = lnext(cell), ++i) {
    TType* to = rec ? rec->fields[i].type : coll->elem;
    PlDType d = compile_param_expr(c, static_cast<Node*>(lfirst(cell)));
    if (!d.type) {
      if (!rec) add_parse_error(err::EXPR_ERR, node_text(static_cast<Node*>(lfirst(cell))));
      return pl_no_type();
    }
    if (compile_type_convert(c, d, pl_type_of(to))) continue;
    if (rec) add_parse_error(err::REC_ARG, name_of(pl_type_of(type)));
    else
      add_parse_error(id == TYPE_VARRAY ? err::VARRAY_ARG : err::TABLE_ARG, name_of(d), name_of(pl_type_of(type)),
                      name_of(pl_type_of(to)));
    return pl_no_type();
  }
  if (rec) emit_instr(c, OPC_BUILD_REC, PlOpNFields{.nfields = argc});
  else if (id == TYPE_VARRAY) emit_instr(c, OPC_BUILD_VARRAY, PlOpBuildVarray{.limit = coll->limit, .count = argc, .elem_type = coll->elem ? coll->elem->type_id : 0});
  else if (id == TYPE_INDEX_TABLE)
    emit_instr(c, OPC_BUILD_ITAB, PlOpBuildITab{.count = argc, .elem_type = coll->elem ? coll->elem->type_id : 0, .key_type = coll->key_type_id});
  else emit_instr(c, OPC_BUILD_TAB, PlOpBuildTab{.count = argc, .elem_type = coll->elem ? coll->elem->type_id : 0});
  return pl_type_of(type);
}

// A request parameter read by name or number: 730 and 731 when the
// request has none. A probe answers its type; otherwise its current value
// becomes a constant.
PlDType request_param(Compiler* c, Ident* id) {
  Thd* thd = curr_thd();
  int32_t at = -1;
  if (id->name) {
    for (int32_t i = 0; i < thd->param_num && at < 0; ++i)
      if (thd->params[i].name && pl_name_eq(thd->params[i].name, id->name)) at = i;
    if (at < 0) {
      add_parse_error(err::CALL_PARAM_NOT_GIVEN, id->name);
      return pl_no_type();
    }
  } else {
    if (id->param_no < 1 || id->param_no > thd->param_num) {
      add_parse_error(err::CALL_PARAM_NO_NOT_GIVEN, id->param_no);
      return pl_no_type();
    }
    at = id->param_no - 1;
  }
  if (c->type_probe) return pl_type_of(sys_type_by_id(thd->params[at].type_id));
  return compile_qry_param(c, &thd->params[at]);
}

PlDType compile_ctor_call(Compiler* c, TType* t, List* raw, bool* found);

// The call forms of a plain name: a built-in method, the routine being
// compiled calling itself, a unit type built from its arguments. `found`
// is false when none applies.
PlDType compile_call(Compiler* c, Ident* id, bool* found) {
  *found = true;
  Ident* args_part = id->next;
  List* raw = args_part ? args_part->args : nullptr;
  List* actuals = raw ? precompile_rparams(c, raw) : nullptr;
  if (raw && !actuals) return pl_no_type();
  bool typed = true;
  for (List* cell = actuals; cell; cell = lnext(cell))
    if (!reinterpret_cast<NamedArg*>(lfirst(cell))->arg_type) typed = false;
  if (typed) {
    Method* m = nullptr;
    try {
      m = get_method(id->name, arg_types(actuals), false);
    } catch (const QVEx1&) {
      queue_recorded_error();
      return pl_no_type();
    }
    if (m) return compile_bldin_func(c, m, actuals);
  }
  // A package's routines first: a member calls its overloads by their
  // parameter types, itself included.
  if (c->package) {
    PlDType d = compile_pack_call(c, id->name, actuals, found);
    if (*found) return d;
    *found = true;
  }
  PlRoutine* r = current_routine(c);
  if (r && r->def && r->def->name && pl_name_eq(r->def->name, id->name)) {
    if (!compile_rparams(c, id->name, compile_func_args(r), actuals)) return pl_no_type();
    emit_instr(c, OPC_LCALL, PlOpLocalCall{.header = r->header_ip});
    emit_out_fits(c);
    return r->ret_type ? pl_type_of(r->ret_type) : pl_type_of(SysTypeI4);
  }
  if (StoredProc* sp = open_procedure(curr_thd()->db_id, 0, id->name, LOCK_S))
    return compile_proc_call(c, sp, actuals);
  if (args_part) {
    if (TType* t = get_compiled_udt(c, id->name); t && t->type_id != TYPE_UDT_FIRST) {
      PlDType d = compile_ctor_call(c, t, raw, found);
      return *found ? d : (*found = true, compile_default_construct(c, t, raw));
    }
  }
  *found = false;
  return pl_no_type();
}

// Schemas, routines and sequences are looked up once the system tables are
// open.
bool catalog_open() { return sys_tables[kSysProcedures] != nullptr; }

// seq.NEXTVAL or schema.seq.NEXTVAL: the registry's NEXTVAL of the
// sequence's database and id, typed BIGINT.
PlDType compile_nextval(Compiler* c, Ident* id, bool* found) {
  *found = false;
  if (!catalog_open()) return pl_no_type();
  Ident* seq = id;
  int32_t schema = 0;
  Thd* thd = curr_thd();
  if (id->next && id->next->next) {
    schema = get_schema_id(thd->db_id, id->name);
    if (schema < 1) return pl_no_type();
    seq = id->next;
  }
  Ident* suffix = seq->next;
  if (!suffix || suffix->next || suffix->kind != IDENT_NAME || !suffix->name || suffix->args || seq->args ||
      !seq->name || !pl_name_eq(suffix->name, "NEXTVAL"))
    return pl_no_type();
  Sequence* q = open_sequence(thd->db_id, schema, seq->name, LOCK_S);
  if (!q) return pl_no_type();
  List* two_ints = mc_lappend(curr_mem(), mc_lappend(curr_mem(), nullptr, SysTypeI4), SysTypeI4);
  Method* m = get_method("NEXTVAL", two_ints, true);
  if (!m) return pl_no_type();
  *found = true;
  emit_instr(c, OPC_CONST_I, PlOpImm{.value = q->db_id});
  emit_instr(c, OPC_CONST_I, PlOpImm{.value = q->obj_id});
  add_depend_item(c, q->schema_id, q->owner_id, q->obj_id, OBJ_SEQUENCE, AUTH_SEQ_DEPEND);
  emit_instr(c, OPC_SYS_CALL, PlOpSysCall{.entry = PlWord64::of(reinterpret_cast<intptr_t>(m->fn)), .argc = 2, .result_type = TYPE_BIGINT});
  return pl_type_of(SysTypeI8);
}

// schema.routine(...): a stored routine of that schema.
PlDType compile_schema_call(Compiler* c, Ident* id, bool* found) {
  *found = false;
  if (!catalog_open()) return pl_no_type();
  Ident* r = id->next;
  if (!r || r->kind != IDENT_NAME || !r->name || r->args || (r->next && (r->next->kind != IDENT_ARGS || r->next->next)))
    return pl_no_type();
  int32_t schema = get_schema_id(curr_thd()->db_id, id->name);
  if (schema < 1) return pl_no_type();
  StoredProc* sp = open_procedure(curr_thd()->db_id, schema, r->name, LOCK_S);
  if (!sp) {
    // schema.t(...): a stored type of that schema built from its arguments.
    if (!r->next) return pl_no_type();
    std::string full = std::string(id->name) + "." + r->name;
    TType* t = get_type(full.c_str());
    if (!t || t->node_tag == 0 || !t->db_id ||
        (t->type_id != TYPE_RECORD && t->type_id != TYPE_VARRAY && t->type_id != TYPE_NESTED_TABLE))
      return pl_no_type();
    PlDType d = compile_ctor_call(c, t, r->next->args, found);
    return *found ? d : (*found = true, compile_default_construct(c, t, r->next->args));
  }
  *found = true;
  List* raw = r->next ? r->next->args : nullptr;
  List* actuals = raw ? precompile_rparams(c, raw) : nullptr;
  if (raw && !actuals) return pl_no_type();
  return compile_proc_call(c, sp, actuals);
}

// Whether id starts with the name of the package whose body is being
// compiled (pkg.x or schema.pkg.x), and the part after it. Its members are
// the compile's; the stored package is not opened, as it may be the one
// whose loading runs this compile.
bool names_own_package(const Compiler* c, Ident* id, Ident** member) {
  const PLPackage* p = c ? c->package : nullptr;
  if (!p || p->obj_kind != PL_PACK_OBJ_KIND || id->kind != IDENT_NAME || !id->name || id->args) return false;
  Ident* second = id->next;
  if (!second || second->kind != IDENT_NAME || !second->name) return false;
  Thd* thd = curr_thd();
  Ident* third = second->next;
  if (third && third->kind == IDENT_NAME && third->name && pl_name_eq(second->name, p->name) &&
      get_schema_id(thd->db_id, id->name) == p->schema_id) {
    *member = third;
    return true;
  }
  if (!pl_name_eq(id->name, p->name) || thd->schema_id != p->schema_id) return false;
  *member = second;
  return true;
}

// The package pkg (or schema.pkg) that id starts with, and the part after
// its name; null when there is none or it is the package being compiled.
StoredPack* pack_of_ident(Compiler* c, Ident* id, Ident** member) {
  if (!catalog_open() || id->kind != IDENT_NAME || !id->name || id->args) return nullptr;
  Thd* thd = curr_thd();
  Ident* second = id->next;
  if (!second || second->kind != IDENT_NAME || !second->name) return nullptr;
  if (Ident* own = nullptr; names_own_package(c, id, &own)) return nullptr;
  if (second->next && second->next->kind == IDENT_NAME && second->next->name) {
    int32_t schema = get_schema_id(thd->db_id, id->name);
    if (schema > 0)
      if (StoredPack* sp = open_package(thd->db_id, schema, second->name, LOCK_S)) {
        *member = second->next;
        return sp;
      }
  }
  StoredPack* sp = open_package(thd->db_id, 0, id->name, LOCK_S);
  if (sp) *member = second;
  return sp;
}

PlSymbol* pack_var_named(StoredPack* sp, const char* name) {
  if (!sp->pack) return nullptr;
  for (List* l = sp->pack->vars; l; l = lnext(l)) {
    auto* s = static_cast<PlSymbol*>(lfirst(l));
    if (s->has_type && pl_name_eq(s->name, name)) return s;
  }
  return nullptr;
}

constexpr int32_t kExecuteDepend = 4;

// Type `name` of the package head of sp, copied into the current context,
// the unit depending on the package; null when it has none.
TType* pack_type_of(Compiler* c, StoredPack* sp, const char* name) {
  if (!sp->pack || !name) return nullptr;
  for (List* l = sp->pack->types; l; l = lnext(l)) {
    auto* t = static_cast<TType*>(lfirst(l));
    if (t->name && pl_name_eq(t->name, name)) {
      add_depend_item(c, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PACKAGE, kExecuteDepend);
      return clone_pl_type(curr_mem(), t);
    }
  }
  return nullptr;
}

}  // namespace

TType* pack_type_named(Compiler* c, const char* dotted) {
  if (!dotted || !strchr(dotted, '.') || !catalog_open()) return nullptr;
  std::string parts[3];
  int n = 0;
  for (const char* p = dotted; *p; ++p) {
    if (*p != '.') {
      parts[n] += *p;
    } else if (++n > 2) {
      return nullptr;
    }
  }
  if (n < 1) return nullptr;
  Thd* thd = curr_thd();
  int32_t schema = 0;
  if (n == 2) {
    schema = get_schema_id(thd->db_id, parts[0].c_str());
    if (schema < 1) return nullptr;
  }
  // The package being compiled names its own types without the prefix.
  if (const PLPackage* own = c->package; own && own->obj_kind == PL_PACK_OBJ_KIND &&
                                         pl_name_eq(own->name, parts[n - 1].c_str()) &&
                                         (schema ? schema : thd->schema_id) == own->schema_id)
    return nullptr;
  StoredPack* sp = open_package(thd->db_id, schema, parts[n - 1].c_str(), LOCK_S);
  if (!sp || (c->package && c->package->obj_id == sp->obj_id)) return nullptr;
  return pack_type_of(c, sp, parts[n].c_str());
}

PlDType compile_pack_ref(Compiler* c, Ident* id, bool* found) {
  *found = false;
  Ident* m = nullptr;
  StoredPack* sp = pack_of_ident(c, id, &m);
  if (!sp) return pl_no_type();
  // The package being compiled reaches its own members by their names.
  if (c->package && c->package->obj_id == sp->obj_id) return pl_no_type();
  *found = true;
  if (!sp->pack) {
    add_parse_error(err::PKG_OPEN_FAILED, sp->obj_id);
    return pl_no_type();
  }
  add_depend_item(c, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PACKAGE, kExecuteDepend);
  if (PlSymbol* v = pack_var_named(sp, m->name)) {
    emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = v->addr});
    PlDType d = pl_type_of(v->type, v->typmod);
    d.addr = v->addr;
    return compile_member(c, m, d);
  }
  Ident* ap = m->next && m->next->kind == IDENT_ARGS ? m->next : nullptr;
  if (m->next && !ap) {
    add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(id)));
    return pl_no_type();
  }
  List* raw = ap ? ap->args : nullptr;
  List* actuals = raw ? precompile_rparams(c, raw) : nullptr;
  if (raw && !actuals) return pl_no_type();
  bool is_private = false;
  // Overloads are told apart by the actuals' types. A routine that is not
  // overloaded takes the call and its binding reports an actual it cannot
  // take; among overloads none is picked blindly.
  int32_t candidates = 0;
  PackRoutine* r = choose_pack_overload(sp->pack, m->name, actuals, true, &candidates);
  if (!r && candidates > 1) {
    add_parse_error(err::PKG_NO_MEMBER, sp->name, call_shown(m->name, actuals).c_str());
    return pl_no_type();
  }
  if (!r) r = find_pack_member(sp, m->name, length(actuals), &is_private);
  if (!r && ap && !is_private)
    if (TType* t = pack_type_of(c, sp, m->name); t && t->type_id != TYPE_UDT_FIRST)
      return compile_default_construct(c, t, raw);
  if (!r) {
    std::string full = std::string(sp->name) + "." + m->name;
    // A private member is refused outright, whatever else the unit holds.
    if (is_private) qv_raise(ERR_ERROR, err::PKG_PRIVATE_MEMBER, full.c_str());
    add_parse_error(err::PROC_NO_EXIST, full.c_str());
    return pl_no_type();
  }
  // A routine whose body is not compiled (not given yet, in error, or being
  // built, as when two bodies call each other) is called by its heading; a
  // call that finds no body fails when it runs (794).
  PlDType d = compile_pack_routine_call(c, r, actuals);
  // Parts after the call reach into its result: pkg.f(1).x, pkg.f(1)(2).
  if (ap && ap->next && d.type) return compile_member(c, id, d, ap);
  if (ap && ap->next) {
    add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(id)));
    return pl_no_type();
  }
  return d;
}

PlDType get_pack_var_dtype(Compiler* c, Ident* id) {
  Ident* m = nullptr;
  PlDType d = get_pack_var_head(c, id, &m);
  return m && !m->next ? d : pl_no_type();
}

PlDType get_pack_var_head(Compiler* c, Ident* id, Ident** member) {
  *member = nullptr;
  Ident* m = nullptr;
  if (names_own_package(c, id, &m)) {
    PlDType own = m->args ? pl_no_type() : get_pack_var_dt(c, c->pack_vars, m->name);
    if (own.type) *member = m;
    return own;
  }
  StoredPack* sp = pack_of_ident(c, id, &m);
  if (!sp || m->args) return pl_no_type();
  *member = m;
  // The unit needs the execute right on the package it writes into.
  add_depend_item(c, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PACKAGE, kExecuteDepend);
  PlSymbol* v = pack_var_named(sp, m->name);
  if (!v) return pl_no_type();
  PlDType d = pl_type_of(v->type, v->typmod);
  d.addr = v->addr;
  d.read_only = v->read_only;
  return d;
}

namespace {

// The member routines of the stored object type t: the package being
// compiled when it is that type's, else the type's compiled body.
PLPackage* type_methods(Compiler* c, const TType* t) {
  if (!t || !t->name) return nullptr;
  PLPackage* own = c->package;
  if (own && own->obj_kind == OBJ_OBJECT && own->db_id == t->db_id && own->schema_id == t->schema_id &&
      pl_name_eq(own->name, t->name))
    return own;
  return open_udt_methods(t->db_id, t->schema_id, t->name, LOCK_S);
}

bool is_self_param(const PackRoutine* r) {
  return r->proc.param_num > 0 && r->proc.params[0].name && !strcmp(r->proc.params[0].name, "SELF");
}

// The call of routine m of the type's methods p with the actuals (SELF
// first for a member); `found` false when p has none of that name.
PlDType compile_type_routine(Compiler* c, PLPackage* p, const char* m, bool member, List* raw, bool* found) {
  int32_t argc = length(raw);
  PackRoutine* r = nullptr;
  for (List* cell = p->routines; cell && !r; cell = lnext(cell)) {
    auto* x = static_cast<PackRoutine*>(lfirst(cell));
    if (!x->is_private && pl_name_eq(x->proc.name, m) && is_self_param(x) == member && argc <= x->proc.param_num)
      r = x;
  }
  if (!r) return pl_no_type();
  *found = true;
  if (p != c->package) {
    add_depend_item(c, p->schema_id, p->owner_id, p->obj_id, OBJ_OBJECT, kExecuteDepend);
    if (!r->compiled) {
      add_parse_error(err::PROC_INVALID, r->proc.name ? r->proc.name : "");
      return pl_no_type();
    }
  }
  List* actuals = raw ? precompile_rparams(c, raw) : nullptr;
  if (raw && !actuals) return pl_no_type();
  return compile_pack_routine_call(c, r, actuals);
}

// How well the actuals fit constructor r's parameters after SELF (the sum
// of arg_fit), -1 when they do not bind.
int32_t ctor_fit(const PackRoutine* r, List* actuals) {
  const int32_t n = r->proc.param_num - 1;
  std::vector<bool> given(static_cast<size_t>(n > 0 ? n : 0), false);
  int32_t score = 0, at = 0;
  for (List* a = actuals; a; a = lnext(a), ++at) {
    NamedArg* x = reinterpret_cast<NamedArg*>(lfirst(a));
    int32_t k = at;
    if (x->name)
      for (k = 0; k < n && !pl_name_eq(r->proc.params[k + 1].name, x->name); ++k) {
      }
    if (k >= n) return -1;
    int32_t fit = arg_fit(x->arg_type, r->proc.params[k + 1].type);
    if (fit <= 0) return -1;
    score += fit;
    given[static_cast<size_t>(k)] = true;
  }
  List* fa = r->args ? lnext(r->args) : nullptr;
  for (int32_t k = 0; k < n; ++k, fa = fa ? lnext(fa) : nullptr)
    if (!given[static_cast<size_t>(k)] && !(fa && static_cast<FuncArg*>(lfirst(fa))->default_value)) return -1;
  return score;
}

// t(args) where the stored object type t has a CONSTRUCTOR of as many
// parameters: a fresh object passed as SELF, which the constructor
// returns. `found` false when there is none.
PlDType compile_ctor_call(Compiler* c, TType* t, List* raw, bool* found) {
  *found = false;
  if (t->type_id != TYPE_RECORD || !t->db_id || !t->name || !catalog_open()) return pl_no_type();
  PLPackage* p = type_methods(c, t);
  if (!p) return pl_no_type();
  bool any = false;
  for (List* cell = p->routines; cell && !any; cell = lnext(cell)) {
    auto* x = static_cast<PackRoutine*>(lfirst(cell));
    any = !x->is_private && is_self_param(x) && !x->proc.ret_type && pl_name_eq(x->proc.name, t->name);
  }
  if (!any) return pl_no_type();
  List* actuals = raw ? precompile_rparams(c, raw) : nullptr;
  if (raw && !actuals) {
    *found = true;  // its errors are queued
    return pl_no_type();
  }
  // The constructor whose parameters fit the arguments best; the attribute
  // constructor when none binds, or when it fits strictly better.
  PackRoutine* r = nullptr;
  int32_t best = -1;
  for (List* cell = p->routines; cell; cell = lnext(cell)) {
    auto* x = static_cast<PackRoutine*>(lfirst(cell));
    if (x->is_private || !is_self_param(x) || x->proc.ret_type || !pl_name_eq(x->proc.name, t->name)) continue;
    if (int32_t fit = ctor_fit(x, actuals); fit > best) {
      r = x;
      best = fit;
    }
  }
  if (!r) return pl_no_type();
  bool named = false;
  for (List* a = actuals; a; a = lnext(a)) named |= reinterpret_cast<NamedArg*>(lfirst(a))->name != nullptr;
  auto* rec = static_cast<PlRecordType*>(t);
  if (!named && length(actuals) == rec->nfields) {
    int32_t fit = 0, i = 0;
    for (List* a = actuals; a && fit >= 0; a = lnext(a), ++i) {
      int32_t f = arg_fit(reinterpret_cast<NamedArg*>(lfirst(a))->arg_type, rec->fields[i].type);
      fit = f > 0 ? fit + f : -1;
    }
    if (fit > best) return pl_no_type();
  }
  *found = true;
  if (p != c->package) {
    add_depend_item(c, p->schema_id, p->owner_id, p->obj_id, OBJ_OBJECT, kExecuteDepend);
    if (!r->compiled) {
      add_parse_error(err::PROC_INVALID, r->proc.name);
      return pl_no_type();
    }
  }
  // SELF: a fresh object, every attribute NULL.
  const int32_t nfields = static_cast<PlRecordType*>(t)->nfields;
  for (int32_t i = 0; i < nfields; ++i) emit_op(c, OPC_CONST_NULL);
  emit_instr(c, OPC_BUILD_REC, PlOpNFields{.nfields = nfields});
  List* formals = nullptr;
  int32_t i = 1;
  for (List* a = lnext(r->args); a; a = lnext(a), ++i) {
    auto* fa = static_cast<FuncArg*>(lfirst(a));
    auto* f = static_cast<ProcParam*>(mc_alloc0(curr_mem(), sizeof(ProcParam)));
    f->name = fa->name;
    f->type = r->proc.params[i].type;
    f->typmod = r->proc.params[i].typmod;
    f->dflt = fa->default_value;
    f->mode = r->proc.params[i].mode;
    formals = mc_lappend(curr_mem(), formals, f);
  }
  if (!compile_rparams(c, r->proc.name, formals, actuals)) return pl_no_type();
  emit_instr(c, OPC_PACK_CALL, PlOpCall{PlWord64::of(reinterpret_cast<intptr_t>(r))});
  emit_out_fits(c);
  return pl_type_of(t);
}

// obj.m(args), obj.f.m(args): member routine m of the stored object type of
// the value before it, that value passed as SELF.
PlDType compile_method_call(Compiler* c, Ident* id, bool* found) {
  *found = false;
  Ident* before = id;
  Ident* m = id->next;
  if (!m) return pl_no_type();
  while (m->next && !(m->next->kind == IDENT_ARGS && !m->next->next)) {
    before = m;
    m = m->next;
  }
  if (m->kind != IDENT_NAME || !m->name || m->args || m->star) return pl_no_type();
  Ident* prefix = nullptr;
  Ident** at = &prefix;
  for (Ident* p = id;; p = p->next) {
    auto* copy = make_node<Ident>(T_Ident);
    *copy = *p;
    copy->next = nullptr;
    *at = copy;
    at = &copy->next;
    if (p == before) break;
  }
  PlDType t = get_expr_dtype(c, reinterpret_cast<Node*>(prefix));
  if (!t.type || t.type->type_id != TYPE_RECORD || !t.type->db_id) return pl_no_type();
  if (get_rec_field_no(static_cast<PlRecordType*>(t.type), m->name) >= 0) return pl_no_type();
  PLPackage* p = type_methods(c, t.type);
  if (!p) return pl_no_type();
  List* raw = lappend(nullptr, prefix);
  if (m->next)
    for (List* a = m->next->args; a; a = lnext(a)) raw = lappend(raw, lfirst(a));
  return compile_type_routine(c, p, m->name, true, raw, found);
}

// t.m(args): STATIC routine m of the stored object type t.
PlDType compile_static_call(Compiler* c, Ident* id, bool* found) {
  *found = false;
  Ident* m = id->next;
  if (!m || m->kind != IDENT_NAME || !m->name || m->args || (m->next && (m->next->kind != IDENT_ARGS || m->next->next)))
    return pl_no_type();
  if (!catalog_open()) return pl_no_type();
  TType* t = get_type(id->name);
  if (!t || t->type_id != TYPE_RECORD || !t->db_id) return pl_no_type();
  PLPackage* p = type_methods(c, t);
  if (!p) return pl_no_type();
  return compile_type_routine(c, p, m->name, false, m->next ? m->next->args : nullptr, found);
}

}  // namespace

Ident* self_attr_ref(Compiler* c, Ident* id) {
  if (!c->package || c->package->obj_kind != OBJ_OBJECT || id->kind != IDENT_NAME || !id->name || id->args)
    return nullptr;
  PlDType self = get_var_dtype(c, "SELF");
  if (!self.type || self.type->type_id != TYPE_RECORD) return nullptr;
  if (get_rec_field_no(static_cast<PlRecordType*>(self.type), id->name) < 0) return nullptr;
  auto* head = make_node<Ident>(T_Ident);
  *head = *id;
  head->name = const_cast<char*>("SELF");
  head->next = id;
  return head;
}

namespace {

// Identifiers in the fixed order: variables and parameters, trigger
// columns, then the call forms; qualified names of other objects are 309.
PlDType compile_ident(Compiler* c, Ident* id) {
  switch (id->kind) {
    case IDENT_HOST: {
      PlDType p = id->name ? get_fparam_dtype(c, id->name) : pl_no_type();
      if (p.type) {
        emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = p.addr});
        return compile_member(c, id, p);
      }
      if (is_trigger_column(id)) return trigger_column(c, id);
      if (id->next) {
        add_parse_error(err::CALL_PARAM_EXPR, node_text(reinterpret_cast<Node*>(id)));
        return pl_no_type();
      }
      return request_param(c, id);
    }
    case 2: {
      PlDType d = get_var_dtype(c, id->name);
      if (!d.type) {
        add_parse_error(err::PARAM_VAR_ERR, node_text(reinterpret_cast<Node*>(id)));
        return pl_no_type();
      }
      emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = d.addr});
      return compile_member(c, id, d);
    }
    case 3: {
      TType* type = nullptr;
      int32_t number = get_gvar_dtype(id->name, &type);
      if (!number) {
        add_parse_error(err::PARAM_VAR_ERR, node_text(reinterpret_cast<Node*>(id)));
        return pl_no_type();
      }
      emit_instr(c, OPC_LOAD_GVAR, PlOpGlobal{.global = number});
      return pl_type_of(type);
    }
    case IDENT_NAME: break;
    default:
      add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(id)));
      return pl_no_type();
  }
  if (id->name && !id->args && !id->star) {
    PlSymbol* sym = find_var_symbol(c, id->name);
    uint8_t whole = sym ? sym->row_whole : 0;
    PlDType d = get_var_dtype(c, id->name);
    // An attribute of SELF by its bare name, in a member routine.
    if (!d.type)
      if (Ident* self = self_attr_ref(c, id)) return compile_ident(c, self);
    if (d.type && id->next) {
      bool found = false;
      PlDType r = compile_method_call(c, id, &found);
      if (found) return r;
    }
    if (d.type && row_field(c, id, d)) {
      sym->row_whole = whole;
      return d;
    }
    if (d.type) {
      emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = d.addr});
      return compile_member(c, id, d);
    }
    if (is_trigger_column(id)) return trigger_column(c, id);
    bool found = false;
    if (!id->next || (id->next->kind == IDENT_ARGS && !id->next->next)) {
      PlDType r = compile_call(c, id, &found);
      if (found) return r;
    } else if (id->next->kind == IDENT_ARGS) {
      // f(1).x, f(1)(2): the call alone, then the parts after it on its
      // result.
      Ident args = *id->next;
      args.next = nullptr;
      Ident call = *id;
      call.next = &args;
      PlDType r = compile_call(c, &call, &found);
      if (found) return r.type ? compile_member(c, id, r, id->next) : r;
    }
    PlDType r = compile_schema_call(c, id, &found);
    if (found) return r;
    r = compile_pack_ref(c, id, &found);
    if (found) return r;
    r = compile_static_call(c, id, &found);
    if (found) return r;
    r = compile_nextval(c, id, &found);
    if (found) return r;
  }
  add_parse_error(err::EXPR_ERR, node_text(reinterpret_cast<Node*>(id)));
  return pl_no_type();
}

// c%FOUND, c%NOTFOUND (or NOFOUND), c%ISOPEN, c%ROWCOUNT of a cursor
// variable, or of SQL, the implicit cursor of the last statement.
// The package variable of cursor pkg.cur (or schema.pkg.cur) of a package
// head, -1 when id names none. The unit needs the execute right on the
// package.
int32_t pack_cursor_var(Compiler* c, Ident* id) {
  Ident* m = nullptr;
  const PLPackage* p = nullptr;
  if (names_own_package(c, id, &m)) {
    p = c->package;
  } else if (StoredPack* sp = pack_of_ident(c, id, &m); sp && sp->pack) {
    p = sp->pack;
    if (m && !m->args && !m->next) add_depend_item(c, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PACKAGE, kExecuteDepend);
  }
  if (!p || !m || m->args || m->next || !m->name) return -1;
  for (List* cell = p->cursors; cell; cell = lnext(cell)) {
    auto* d = static_cast<CursorDef*>(lfirst(cell));
    if (d->name && pl_name_eq(d->name, m->name)) return d->aux_flags;
  }
  return -1;
}

PlDType compile_ident_attr(Compiler* c, CursorAttr* n) {
  static const char* const names[] = {"FOUND", "NOFOUND", "NOTFOUND", "ISOPEN", "ROWCOUNT"};
  static const int32_t codes[] = {0, 1, 1, 2, 3};
  const char* cursor = n->cursor ? n->cursor->name : nullptr;
  int32_t code = -1;
  for (int i = 0; i < 5 && code < 0; ++i)
    if (n->attr && pl_name_eq(n->attr, names[i])) code = codes[i];
  PlDType v = cursor && !n->cursor->next ? get_var_dtype(c, cursor) : pl_no_type();
  int32_t pack_cursor = n->cursor && n->cursor->next ? pack_cursor_var(c, n->cursor) : -1;
  if (pack_cursor >= 0) {
    if (code < 0) {
      add_parse_error(err::CURSOR_ATTR, cursor, n->attr ? n->attr : "");
      return pl_no_type();
    }
    emit_instr(c, OPC_GET_CUR_ATTR, PlOpCurAttr{.cursor = pack_cursor, .attr = code});
  } else if (v.type && (v.type->type_id == TYPE_REFCUR || v.type->type_id == PL_TYPE_CURSOR)) {
    if (code < 0) {
      add_parse_error(err::CURSOR_ATTR, cursor, n->attr ? n->attr : "");
      return pl_no_type();
    }
    emit_instr(c, OPC_GET_CUR_ATTR, PlOpCurAttr{.cursor = v.addr, .attr = code});
  } else if (cursor && pl_name_eq(cursor, "SQL")) {
    if (code < 0) {
      add_parse_error(err::SQL_ATTR, n->attr ? n->attr : "");
      return pl_no_type();
    }
    emit_instr(c, OPC_GET_SQL_ATTR, PlOpSqlAttr{.attr = code});
  } else {
    add_parse_error(err::VAR_UNDEFINED, cursor ? cursor : "");
    return pl_no_type();
  }
  return pl_type_of(code == 3 ? SysTypeI4 : SysTypeBool);
}

PlDType bool_connective(Compiler* c, OpNode* n) {
  auto check = [&](Node* operand) {
    PlDType d = compile_expr(c, operand);
    if (d.type && id_of(d) != TYPE_BOOL) add_parse_error(err::EXPR_NOT_BOOL, node_text(operand));
  };
  if (n->kind == 3) {
    check(n->rexpr);
    emit_op(c, OPC_NOT);
  } else {
    check(n->lexpr);
    check(n->rexpr);
    emit_op(c, n->kind == 1 ? OPC_AND : OPC_OR);
  }
  return pl_type_of(SysTypeBool);
}

// IS [NOT] NULL as a value: the test jumps to one of two constants.
PlDType null_test_value(Compiler* c, OpNode* n) {
  if (!compile_expr(c, n->lexpr).type) return pl_no_type();
  int32_t test = emit_instr(c, OPC_IF_NULL, PlOpJump2{});
  patch_word(c, pl_operand_ip(test, &PlOpJump2::else_ip), c->code_len);
  emit_instr(c, OPC_CONST_BOOL, PlOpBool{.value = n->kind == 5 ? 1 : 0});
  int32_t jump = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = 0});
  patch_word(c, pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
  emit_instr(c, OPC_CONST_BOOL, PlOpBool{.value = n->kind == 5 ? 0 : 1});
  patch_word(c, pl_operand_ip(jump, &PlOpGoto::target), c->code_len);
  return pl_type_of(SysTypeBool);
}

PlDType in_list(Compiler* c, InListNode* n) {
  PlDType tested = compile_expr(c, n->expr);
  if (!tested.type || !tested.type->compare) {
    if (tested.type) add_parse_error(err::EXPR);
    return pl_type_of(SysTypeBool);
  }
  int32_t count = 0;
  for (List* cell = n->items; cell; cell = lnext(cell), ++count) {
    auto* item = static_cast<Node*>(lfirst(cell));
    PlDType own = get_expr_dtype(c, item);
    if (!own.type) {
      compile_expr(c, item);
      add_parse_error(err::EXPR);
      return pl_type_of(SysTypeBool);
    }
    if (!compile_operand_as(c, item, own, tested)) return pl_type_of(SysTypeBool);
  }
  emit_instr(c, OPC_TEST_IN, PlOpTestIn{.val_num = count, .type_id = id_of(tested)});
  if (n->is_not) emit_op(c, OPC_NOT);
  return pl_type_of(SysTypeBool);
}

OpNode* make_op(const char* text, int kind, Node* l, Node* r, const Node* at) {
  auto* op = make_node<OpNode>(T_OpNode);
  op->h.loc = reinterpret_cast<const RawNode*>(at)->loc;
  op->kind = kind;
  op->opname = text;
  op->lexpr = l;
  op->rexpr = r;
  return op;
}

// BETWEEN as the conjunction of its two bounds (NOT BETWEEN: the negation).
Node* between_as_and(BetweenNode* b) {
  Node* at = reinterpret_cast<Node*>(b);
  Node* lo = reinterpret_cast<Node*>(make_op(">=", 0, b->expr, b->low, at));
  Node* hi = reinterpret_cast<Node*>(make_op("<=", 0, b->expr, b->high, at));
  Node* both = reinterpret_cast<Node*>(make_op(nullptr, 1, lo, hi, at));
  return b->is_not ? reinterpret_cast<Node*>(make_op(nullptr, 3, nullptr, both, at)) : both;
}

List* jtrue(Compiler* c) {
  emit_instr(c, OPC_JTRUE, PlOpJump2{});
  return make_write_back_list(c, c->code_len);
}

// A comparison steering a jump; false when nothing was emitted.
bool compile_rop(Compiler* c, OpNode* n, int cmp) {
  PlDType l, r;
  if (!probe_operands(c, n->lexpr, n->rexpr, &l, &r)) return false;
  PlDType common = common_of(l, r);
  if (!common.type) {
    add_parse_error(err::EXPR_NO_COMMON, name_of(l), n->opname, name_of(r));
    return false;
  }
  int t = id_of(common);
  if (t > 47) {
    add_parse_error(err::PL_BAD_EXPR, node_text(reinterpret_cast<Node*>(n)));
    return false;
  }
  int op = compare_jump(cmp, t);
  if (op == NO_OP) {
    static const int refused[] = {err::CMP_GT, err::CMP_GE, err::CMP_LT, err::CMP_LE, err::CMP_EQ, err::CMP_NE};
    add_parse_error(refused[cmp], name_of(l), name_of(r));
    return false;
  }
  // Unconverted values are never compared: a refused conversion is 75.
  if (!compile_operand_as(c, n->lexpr, l, common)) return false;
  if (!compile_operand_as(c, n->rexpr, r, common)) return false;
  emit_instr(c, static_cast<PlOp>(op), PlOpJump2{});
  return true;
}


// Compiles a value and converts it to `target`; false with 75 queued when
// the value does not convert.
bool compile_converted(Compiler* c, Node* n, const PlDType& target) {
  PlDType d = compile_expr(c, n);
  if (!d.type) return false;
  if (compile_type_convert(c, d, target)) return true;
  add_parse_error(err::TYPE_CONVER, name_of(d), name_of(target));
  return false;
}

// The MIN (LEAST) or MAX (GREATEST) instruction of a type; NO_OP when the
// type has no ordering instruction.
int least_op(int t, bool greatest) {
  int k;
  if (t == TYPE_TINYINT) k = 0;
  else if (t == TYPE_SMALLINT) k = 1;
  else if (in_class_i_plus(t)) k = 2;
  else if (in_class_l_plus(t)) k = 3;
  else if (t == TYPE_FLOAT) k = 4;
  else if (t == TYPE_DOUBLE) k = 5;
  else if (t == TYPE_NUMERIC) k = 6;
  else if (t == TYPE_CHAR) k = 7;
  else return NO_OP;
  return (greatest ? OPC_MAX_I1 : OPC_MIN_I1) + k;
}

PlDType least(Compiler* c, LeastNode* n, bool greatest) {
  TType* common = nullptr;
  for (List* cell = n->args; cell; cell = lnext(cell)) {
    auto* arg = static_cast<Node*>(lfirst(cell));
    PlDType d = get_expr_dtype(c, arg);
    if (!d.type) {
      compile_expr(c, arg);
      add_parse_error(err::LEAST_ARG);
      return pl_no_type();
    }
    if (d.type->type_id == TYPE_NULL) continue;
    common = common ? get_common_type(common, d.type) : d.type;
    if (!common) break;
  }
  if (!common) common = n->args ? SysTypeNull : nullptr;
  // Types without an ordering instruction have no smaller or larger value.
  int op = common ? least_op(common->type_id, greatest) : NO_OP;
  if (op == NO_OP) {
    add_parse_error(err::LEAST_NO_COMMON);
    return pl_no_type();
  }
  PlDType target = pl_type_of(common);
  bool first = true;
  for (List* cell = n->args; cell; cell = lnext(cell)) {
    if (!compile_converted(c, static_cast<Node*>(lfirst(cell)), target)) return pl_no_type();
    if (!first) emit_op(c, static_cast<PlOp>(op));
    first = false;
  }
  return target;
}

// NVL(a, b): a stays when not NULL, else it is dropped for b. NVL2(a, b, c):
// b when a is not NULL, else c.
PlDType nvl(Compiler* c, NvlNode* n) {
  Node* kept = n->if_not_null ? n->if_not_null : n->expr;
  PlDType k = get_expr_dtype(c, kept), e = get_expr_dtype(c, n->if_null);
  if (!k.type || !e.type) {
    if (!k.type) compile_expr(c, kept);
    if (!e.type) compile_expr(c, n->if_null);
    return pl_no_type();
  }
  PlDType common = common_of(k, e);
  if (!common.type) {
    add_parse_error(err::TYPE_CONVER, name_of(e), name_of(k));
    return pl_no_type();
  }
  if (!n->if_not_null) {
    if (!compile_converted(c, n->expr, common)) return pl_no_type();
    int32_t test = emit_instr(c, OPC_IF_NULL_KEEP, PlOpJump2{});
    patch_word(c, pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
    emit_op(c, OPC_POP);
    if (!compile_converted(c, n->if_null, common)) return pl_no_type();
    patch_word(c, pl_operand_ip(test, &PlOpJump2::else_ip), c->code_len);
    return common;
  }
  if (!compile_expr(c, n->expr).type) return pl_no_type();
  int32_t test = emit_instr(c, OPC_IF_NULL, PlOpJump2{});
  patch_word(c, pl_operand_ip(test, &PlOpJump2::then_ip), c->code_len);
  if (!compile_converted(c, n->if_null, common)) return pl_no_type();
  int32_t jump = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = 0});
  patch_word(c, pl_operand_ip(test, &PlOpJump2::else_ip), c->code_len);
  if (!compile_converted(c, n->if_not_null, common)) return pl_no_type();
  patch_word(c, pl_operand_ip(jump, &PlOpGoto::target), c->code_len);
  return common;
}

PlDType cast(Compiler* c, TypeCast* n) {
  int before = queued_errors();
  PlDType target = compile_typenam(c, n->type);
  if (!target.type) {
    if (queued_errors() == before) add_parse_error(err::TYPE_NO_EXIST, n->type && n->type->name ? n->type->name : "");
    return pl_no_type();
  }
  PlDType d = compile_expr(c, n->expr);
  if (!d.type) return pl_no_type();
  if (!compile_type_convert(c, d, target)) {
    add_parse_error(err::TYPE_CONVER, name_of(d), name_of(target));
    return pl_no_type();
  }
  return target;
}

bool is_null_const(const Node* n) {
  return is_const(n) && reinterpret_cast<const ConstNode*>(n)->val_kind == T_Null;
}

// The condition of one WHEN: a simple CASE compares its selector, built
// afresh so that the tree stays as the parser made it.
Node* when_cond(CaseNode* n, WhenClause* w) {
  if (!n->arg) return w->cond;
  Node* at = reinterpret_cast<Node*>(w);
  if (is_null_const(w->cond)) return reinterpret_cast<Node*>(make_op(nullptr, 4, n->arg, nullptr, at));
  return reinterpret_cast<Node*>(make_op("=", 0, n->arg, w->cond, at));
}

// The branch types are probed first, so that each branch converts its value
// in place, before its jump to the end.
PlDType case_expr(Compiler* c, CaseNode* n) {
  List* types = nullptr;
  auto branch_type = [&](Node* value) {
    PlDType d = get_expr_dtype(c, value);
    if (!d.type) {
      compile_expr(c, value);
      add_parse_error(err::CASE_WHEN_TYPE);
      return false;
    }
    if (d.type->type_id != TYPE_NULL) types = mc_lappend(curr_mem(), types, d.type);
    return true;
  };
  for (List* cell = n->whens; cell; cell = lnext(cell))
    if (!branch_type(static_cast<WhenClause*>(lfirst(cell))->result)) return pl_no_type();
  if (n->dflt && !branch_type(n->dflt)) return pl_no_type();
  TType* common = types ? get_common_type(types) : SysTypeNull;
  if (!common) {
    add_parse_error(err::CASE_WHEN_TYPE);
    return pl_no_type();
  }
  PlDType target = pl_type_of(common);
  List* exits = nullptr;
  for (List* cell = n->whens; cell; cell = lnext(cell)) {
    auto* w = static_cast<WhenClause*>(lfirst(cell));
    List* jumps = compile_cond(c, when_cond(n, w));
    write_back_true(c, jumps, c->code_len);
    PlDType d = compile_expr(c, w->result);
    if (!d.type) return pl_no_type();
    if (!compile_type_convert(c, d, target)) {
      add_parse_error(err::CASE_WHEN_TYPE);
      return pl_no_type();
    }
    int32_t jump = emit_instr(c, OPC_GOTO, PlOpGoto{.target = 0, .frames = 0});
    exits = mc_lappend(curr_mem(), exits, reinterpret_cast<void*>(static_cast<intptr_t>(jump)));
    write_back_false(c, jumps, c->code_len);
  }
  if (n->dflt) {
    PlDType d = compile_expr(c, n->dflt);
    if (!d.type) return pl_no_type();
    if (!compile_type_convert(c, d, target)) {
      add_parse_error(err::CASE_WHEN_TYPE);
      return pl_no_type();
    }
  } else {
    emit_op(c, OPC_CONST_NULL);
  }
  for (List* cell = exits; cell; cell = lnext(cell))
    patch_word(c, pl_operand_ip(static_cast<int32_t>(reinterpret_cast<intptr_t>(lfirst(cell))), &PlOpGoto::target),
               c->code_len);
  return target;
}
// Whether a table is one a CREATE TABLE of the units being compiled
// registered for the compile (freed once the unit is compiled).
bool is_provisional(const Compiler* c, const Table* t) {
  for (int32_t i = 0; i < c->scope_depth; ++i)
    if (const PlRoutine* r = c->scope_routine[i])
      for (List* l = r->temp_tables; l; l = lnext(l))
        if (lfirst(l) == t) return true;
  return false;
}

struct ProvisionalReads {
  const Compiler* c;
  bool found;
};

void provisional_block(ProvisionalReads& p, Query* q);

int8_t provisional_in_expr(Expr* e, void* a, void*) {
  if (e->tag != T_ExprSubLink) return 1;
  provisional_block(*static_cast<ProvisionalReads*>(a), static_cast<ExprSubLink*>(e)->sub);
  return 0;
}

void provisional_expr(ProvisionalReads& p, Expr* e) {
  if (e && !p.found) traver_expr(e, provisional_in_expr, &p, nullptr);
}

void provisional_relation(ProvisionalReads& p, Relation* r) {
  if (!r || p.found) return;
  switch (r->tag) {
    case T_RSubJoin:
      provisional_relation(p, static_cast<RSubJoin*>(r)->left);
      provisional_relation(p, static_cast<RSubJoin*>(r)->right);
      provisional_expr(p, r->join_cond);
      provisional_expr(p, r->filter);
      return;
    case T_RSetOp:
      provisional_relation(p, static_cast<RSetOp*>(r)->left);
      provisional_relation(p, static_cast<RSetOp*>(r)->right);
      return;
    case T_RSubQry:
      if (!r->is_view) provisional_block(p, static_cast<RSubQry*>(r)->query);
      return;
    case T_RTable:
      if (is_provisional(p.c, static_cast<RTable*>(r)->table)) p.found = true;
      return;
    default:
      return;
  }
}

void provisional_block(ProvisionalReads& p, Query* q) {
  if (!q || p.found) return;
  for (List* l = q->withs; l; l = lnext(l)) provisional_relation(p, static_cast<Relation*>(lfirst(l)));
  provisional_relation(p, q->setop);
  for (List* l = q->rels; l; l = lnext(l)) provisional_relation(p, static_cast<Relation*>(lfirst(l)));
  for (List* l = q->sublinks; l; l = lnext(l))
    provisional_block(p, static_cast<ExprSubLink*>(lfirst(l))->sub);
}

// A sub-query over a table the unit itself creates cannot be planned now:
// the table exists only once its CREATE TABLE has run (nor one calling a
// routine whose compile has not ended). It is analysed now
// for its type and run as the text "SELECT value" when reached, its value
// kept in a hidden variable. A truth value travels as 1, 0 or NULL (CASE
// WHEN v THEN 1 WHEN NOT v THEN 0 END), as a select list takes no predicate.
PlDType sub_query_at_run(Compiler* c, Node* node, PlDType result) {
  YYLTYPE loc = reinterpret_cast<RawNode*>(node)->loc;
  bool truth = result.type->type_id == TYPE_BOOL;
  Node* value = node;
  PlDType held = result;
  if (truth) {
    auto number = [&](int32_t v) {
      auto* k = make_node<ConstNode>(T_ConstNode);
      k->h.loc = loc;
      k->val_kind = T_Integer;
      k->val.ival = v;
      return reinterpret_cast<Node*>(k);
    };
    auto* no = make_node<OpNode>(T_OpNode);
    no->h.loc = loc;
    no->kind = OP_NOT;
    no->rexpr = node;
    auto* yes_when = make_node<WhenClause>(T_WhenClause);
    yes_when->h.loc = loc;
    yes_when->cond = node;
    yes_when->result = number(1);
    auto* no_when = make_node<WhenClause>(T_WhenClause);
    no_when->h.loc = loc;
    no_when->cond = reinterpret_cast<Node*>(no);
    no_when->result = number(0);
    auto* cs = make_node<CaseNode>(T_CaseNode);
    cs->h.loc = loc;
    cs->whens = lappend(lappend(nullptr, yes_when), no_when);
    value = reinterpret_cast<Node*>(cs);
    held = pl_type_of(SysTypeI4, -1);
  }
  char buf[40];
  snprintf(buf, sizeof buf, "SubQry%p", static_cast<void*>(node));
  char* name = static_cast<char*>(mc_alloc(curr_mem(), strlen(buf) + 1));
  memcpy(name, buf, strlen(buf) + 1);
  int32_t slot = take_frame_slot(c);
  declare_hidden_var(c, name, held.type, held.typmod, slot);
  compile_select_value(c, value, slot, held);
  auto* id = make_node<Ident>(T_Ident);
  id->h.loc = loc;
  id->name = name;
  if (!truth) return compile_expr(c, reinterpret_cast<Node*>(id));
  auto* one = make_node<ConstNode>(T_ConstNode);
  one->h.loc = loc;
  one->val_kind = T_Integer;
  one->val.ival = 1;
  auto* eq = make_node<OpNode>(T_OpNode);
  eq->h.loc = loc;
  eq->kind = OP_OPER;
  eq->opname = "=";
  eq->lexpr = reinterpret_cast<Node*>(id);
  eq->rexpr = reinterpret_cast<Node*>(one);
  return compile_expr(c, reinterpret_cast<Node*>(eq));
}

// A sub-query or another SQL expression, through the analysis: a probe
// stops at its type; otherwise its rights join the unit's access list, the
// variables it names are pushed as (value, type id) pairs in the order the
// analysis numbered them, and the planned tree goes into SUB_LINK.
PlDType sub_query(Compiler* c, Node* node) {
  auto* q = new_qnode<Query>(T_Query);
  q->kind = QRY_SELECT;
  q->owner = q;
  q->mode = QMODE_COMPILE;
  q->limit = -1;
  MemCtx* mem = c->unit_mem ? c->unit_mem : curr_mem();
  Expr* e = nullptr;
  const int32_t unfinished = c->unfinished_descs;
  try {
    CurrMemScope in_unit(mem);
    e = parse_expr(q, node);
    if (e && !c->type_probe && e->tag == T_ExprSubLink) {
      if (Query* sub = static_cast<ExprSubLink*>(e)->sub)
        if (AuthChk* a = collect_access_auth(mem, sub)) c->access = mc_lappend(mem, c->access, a);
    }
  } catch (const QVEx1&) {
    queue_raised_as_707();
    return pl_no_type();
  }
  if (!e) {
    add_parse_error(err::EXPR);
    return pl_no_type();
  }
  PlDType result = pl_type_of(e->type, e->typmod);
  if (c->type_probe) return result;
  ProvisionalReads reads{c, false};
  provisional_expr(reads, e);
  // A call of a routine being compiled (the unit itself, its package's
  // members) is resolved when the statement runs, as the unit's other SQL.
  if (reads.found || c->unfinished_descs != unfinished) return sub_query_at_run(c, node, result);
  int32_t nparams = 0;
  for (List* cell = q->var_refs; cell; cell = lnext(cell), ++nparams) {
    auto* p = static_cast<ExprParam*>(lfirst(cell));
    PlDType d = compile_expr(c, reinterpret_cast<Node*>(p->source));
    if (!d.type) return pl_no_type();
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = id_of(d)});
  }
  Eval* plan = nullptr;
  int32_t workspace = 0;
  try {
    CurrMemScope in_unit(mem);
    WsCounterGuard counter;
    plan = plan_expr(mem, e);
    workspace = counter.used();
  } catch (const QVEx1&) {
    queue_raised_as_707();
    return pl_no_type();
  }
  emit_instr(c, OPC_SUB_LINK, PlOpSubLink{.plan = PlWord64::of(reinterpret_cast<intptr_t>(plan)), .result_type = id_of(result), .nparams = nparams, .workspace = workspace});
  return result;
}
}  // namespace

int32_t named_package_cursor(Compiler* c, const char* package, const char* cursor, bool* own) {
  Ident member{};
  member.h.tag = T_Ident;
  member.kind = IDENT_NAME;
  member.name = const_cast<char*>(cursor);
  Ident id = member;
  id.name = const_cast<char*>(package);
  id.next = &member;
  Ident* m = nullptr;
  *own = names_own_package(c, &id, &m);
  return *own ? -1 : pack_cursor_var(c, &id);
}

PlDType trigger_column_target(Compiler* c, Ident* target, int32_t* kind) {
  if (!curr_thd()->trig_table || !is_trigger_column(target)) return pl_no_type();
  if (trigger_row(target->name) != 1) {
    add_parse_error(err::VAR_READ_ONLY, node_text(reinterpret_cast<Node*>(target)));
    return pl_no_type();
  }
  Table* t = curr_thd()->trig_table;
  const char* name = target->next->name;
  int fno = get_field_no(t, name);
  if (fno < 0 || fno >= t->field_num) {
    add_parse_error(err::FIELD_NO_EXIST, name);
    return pl_no_type();
  }
  // Slot 0 of a trigger body holds the NEW row record.
  emit_instr(c, OPC_LOAD_OBJ, PlOpVar{.var = 0});
  const Field& f = t->fields[fno];
  PlDType d = pl_type_of(const_cast<TType*>(f.type), f.SCALE);
  d.addr = fno;
  *kind = TYPE_RECORD;
  return d;
}

struct PlProbeCache {
  struct Entry {
    const Node* node;
    PlDType type;
  };
  int32_t cap;  // a power of two
  int32_t used;
  Entry* slots;
};

namespace {

PlProbeCache::Entry* probe_slot(PlProbeCache* cache, const Node* node) {
  auto h = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(node) >> 3) * 2654435761u);
  for (uint32_t i = h & (cache->cap - 1);; i = (i + 1) & (cache->cap - 1))
    if (!cache->slots[i].node || cache->slots[i].node == node) return &cache->slots[i];
}

void remember_probe(Compiler* c, const Node* node, const PlDType& d) {
  PlProbeCache* cache = c->probe_cache;
  if (!cache) {
    cache = static_cast<PlProbeCache*>(mc_alloc0(curr_mem(), sizeof(PlProbeCache)));
    cache->cap = 64;
    cache->slots = static_cast<PlProbeCache::Entry*>(mc_alloc0(curr_mem(), 64 * sizeof(PlProbeCache::Entry)));
    c->probe_cache = cache;
  }
  if ((cache->used + 1) * 2 > cache->cap) {
    PlProbeCache::Entry* old = cache->slots;
    int32_t old_cap = cache->cap;
    if (old_cap > (1 << 28)) raise_mem_err(64);
    cache->cap = old_cap * 2;
    cache->slots =
        static_cast<PlProbeCache::Entry*>(mc_alloc0(curr_mem(), static_cast<uint64_t>(cache->cap) * sizeof(PlProbeCache::Entry)));
    for (int32_t i = 0; i < old_cap; ++i)
      if (old[i].node) *probe_slot(cache, old[i].node) = old[i];
    mc_free(old);
  }
  PlProbeCache::Entry* e = probe_slot(cache, node);
  if (!e->node) ++cache->used;
  *e = PlProbeCache::Entry{node, d};
}

}  // namespace

bool compile_type_convert(Compiler* c, const PlDType& from, const PlDType& to) {
  if (!from.type || !to.type) return false;
  int f = id_of(from), t = id_of(to);
  if (from.type == to.type || f == TYPE_NULL || (f == t && f <= 47) || same_composite(from.type, to.type)) return true;
  if (f > 47 || t > 47 || !can_convert(f, -1, t, -1)) return false;
  emit_instr(c, OPC_TYPE_CONVERT, PlOpTypeConvert{.from_type = f, .from_typmod = -1, .to_type = t, .to_typmod = -1});
  return true;
}

// A long chain of arithmetic operators, innermost first: the same code as
// the recursive compile (left value, its conversion, right value, its
// conversion, the operator, level by level), typed and emitted by a loop.
// No type and nothing queued when a level has no typed instruction: the
// recursive compile takes the chain then.
PlDType arith_chain(Compiler* c, const std::vector<OpNode*>& spine) {
  struct Level {
    PlDType right, common;
    int op;
  };
  std::vector<Level> levels;
  levels.reserve(spine.size());
  PlDType first = get_expr_dtype(c, spine.front()->lexpr);
  if (!first.type) return pl_no_type();
  PlDType cur = first;
  for (OpNode* o : spine) {
    PlDType r = get_expr_dtype(c, o->rexpr);
    if (!r.type) return pl_no_type();
    PlDType common = common_of(cur, r);
    if (!common.type) return pl_no_type();
    if (!strcmp(o->opname, "/") && id_of(common) != TYPE_NUMERIC) common = pl_type_of(SysTypeR8);
    int op = arith_op(o->opname, id_of(common));
    if (op == NO_OP) return pl_no_type();
    levels.push_back(Level{r, common, op});
    cur = common;
  }
  if (c->type_probe) return cur;
  if (!compile_operand_as(c, spine.front()->lexpr, first, levels.front().common)) return pl_no_type();
  for (size_t i = 0; i < spine.size(); ++i) {
    if (i > 0 && !compile_type_convert(c, levels[i - 1].common, levels[i].common)) {
      add_parse_error(err::TYPE_CONVER, name_of(levels[i - 1].common), name_of(levels[i].common));
      return pl_no_type();
    }
    if (!compile_operand_as(c, spine[i]->rexpr, levels[i].right, levels[i].common)) return pl_no_type();
    emit_op(c, static_cast<PlOp>(levels[i].op));
  }
  return cur;
}

PlDType compile_oper(Compiler* c, Node* node) {
  auto* n = reinterpret_cast<OpNode*>(node);
  if (!n->lexpr) return unary(c, n);
  if (!n->rexpr) {
    add_parse_error(err::EXPR_ERR, node_text(node));
    return pl_no_type();
  }
  if (!strcmp(n->opname, "||")) return concat(c, n);
  PlDType l, r;
  std::vector<OpNode*> spine = left_chain(n, false);
  if (spine.size() > kLoopChain) {
    int before = queued_errors();
    PlDType d = arith_chain(c, spine);
    if (d.type || queued_errors() != before) return d;
  }
  if (!probe_operands(c, n->lexpr, n->rexpr, &l, &r)) return pl_no_type();
  PlDType common = common_of(l, r);
  if (common.type) {
    int cmp = compare_index(n->opname);
    if (!strcmp(n->opname, "/") && id_of(common) != TYPE_NUMERIC) common = pl_type_of(SysTypeR8);
    int op = cmp >= 0 ? compare_op(cmp, id_of(common)) : arith_op(n->opname, id_of(common));
    if (op != NO_OP) {
      // A type probe needs no code: compiling the operands here would
      // compile every operand of a long chain once per level above it.
      if (c->type_probe) return cmp >= 0 ? pl_type_of(SysTypeBool) : common;
      if (!compile_operand_as(c, n->lexpr, l, common)) return pl_no_type();
      if (!compile_operand_as(c, n->rexpr, r, common)) return pl_no_type();
      emit_op(c, static_cast<PlOp>(op));
      return cmp >= 0 ? pl_type_of(SysTypeBool) : common;
    }
  }
  return registry_oper(c, n, l, r);
}

// A long expression takes its time: the request's time-out or a client gone
// (the sweep marks the session) and a kill (the thread's interrupt) end the
// compile as they end a running statement.
void poll_compile_interrupt() {
  constexpr int32_t kIntrKill = 101;
  Thd* thd = curr_thd();
  Session* s = as_session(thd->dbc);
  bool cancelled = s && __atomic_load_n(&s->cancel_why, __ATOMIC_ACQUIRE) != CANCEL_NONE;
  if (!cancelled && __atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) != kIntrKill) return;
  if (!cancelled) thd->intr_code = 0;
  qv_raise(ERR_ABORT, err::ABORT);
}

PlDType compile_expr(Compiler* c, Node* node) {
  check_stack();
  if ((++c->expr_steps & 1023) == 0) poll_compile_interrupt();
  if (!node) {
    add_parse_error(err::PL_BAD_EXPR, "");
    return pl_no_type();
  }
  switch (node->tag) {
    case T_ConstNode: {
      int before = queued_errors();
      PlDType d = compile_const(c, node);
      if (!d.type && queued_errors() == before) add_parse_error(err::PL_BAD_EXPR, node_text(node));
      return d;
    }
    case T_Ident: return compile_ident(c, reinterpret_cast<Ident*>(node));
    case T_OpNode: {
      auto* n = reinterpret_cast<OpNode*>(node);
      switch (n->kind) {
        case 0: return compile_oper(c, node);
        case 1:
        case 2:
        case 3: return bool_connective(c, n);
        case 4:
        case 5: return null_test_value(c, n);
        default: break;
      }
      break;
    }
    case T_InListNode: return in_list(c, reinterpret_cast<InListNode*>(node));
    case T_BetweenNode: return compile_expr(c, between_as_and(reinterpret_cast<BetweenNode*>(node)));
    case T_LeastNode: return least(c, reinterpret_cast<LeastNode*>(node), false);
    case T_GreatestNode: return least(c, reinterpret_cast<LeastNode*>(node), true);
    case T_NvlNode: return nvl(c, reinterpret_cast<NvlNode*>(node));
    case T_TypeCast: return cast(c, reinterpret_cast<TypeCast*>(node));
    case T_CaseNode: return case_expr(c, reinterpret_cast<CaseNode*>(node));
    case T_TargetEl: return compile_expr(c, reinterpret_cast<TargetEl*>(node)->expr);
    case T_UpdatedCol: return updated_column(c, reinterpret_cast<UpdatedCol*>(node));
    case T_SubLinkNode: return sub_query(c, node);
    case T_CursorAttr: return compile_ident_attr(c, reinterpret_cast<CursorAttr*>(node));
    case T_NamedArg: return compile_expr(c, reinterpret_cast<NamedArg*>(node)->value);
    default: break;
  }
  add_parse_error(err::PL_BAD_EXPR, node_text(node));
  return pl_no_type();
}

PlDType get_expr_dtype(Compiler* c, Node* node, bool remember) {
  if (remember && c->probe_cache && node) {
    PlProbeCache::Entry* e = probe_slot(c->probe_cache, node);
    if (e->node) return e->type;
  }
  int32_t depth = c->scope_depth, code_len = c->code_len, const_len = c->const_len;
  PlRoutine* r = c->scope_depth ? current_routine(c) : nullptr;
  int32_t slots = r ? r->slot_counter : 0;
  Thd* thd = curr_thd();
  List* errors = thd->parse_errors;
  uint8_t probing = c->type_probe;
  c->type_probe = 1;
  PlDType d = pl_no_type();
  try {
    d = compile_expr(c, node);
  } catch (const QVEx1&) {
    c->type_probe = probing;
    thd->parse_errors = errors;
    queue_raised_as_707();
    errors = thd->parse_errors;
    d = pl_no_type();
  }
  c->type_probe = probing;
  // What the probe queued is queued again when the caller compiles the tree.
  thd->parse_errors = errors;
  while (c->scope_depth > depth) close_scope(c);
  c->code_len = code_len;
  c->const_len = const_len;
  if (r) r->slot_counter = slots;
  if (remember && node) remember_probe(c, node, d);
  return d;
}

List* compile_cond(Compiler* c, Node* node) {
  check_stack();
  if (node && node->tag == T_BetweenNode) return compile_cond(c, between_as_and(reinterpret_cast<BetweenNode*>(node)));
  if (node && node->tag == T_OpNode) {
    auto* n = reinterpret_cast<OpNode*>(node);
    switch (n->kind) {
      case 0: {
        int cmp = compare_index(n->opname);
        if (cmp >= 0 && n->lexpr && n->rexpr) {
          if (!compile_rop(c, n, cmp)) return nullptr;
          return make_write_back_list(c, c->code_len);
        }
        PlDType d = compile_oper(c, node);
        if (!d.type) return nullptr;
        if (id_of(d) != TYPE_BOOL) {
          add_parse_error(err::COND_NOT_BOOL);
          return nullptr;
        }
        return jtrue(c);
      }
      case 1:
      case 2: {
        List* l = compile_cond(c, n->lexpr);
        if (n->kind == 1) write_back_true(c, l, c->code_len);
        else write_back_false(c, l, c->code_len);
        List* r = compile_cond(c, n->rexpr);
        return lconc(l, r);
      }
      case 3: {
        List* l = compile_cond(c, n->rexpr);
        for (List* cell = l; cell; cell = lnext(cell)) {
          auto* e = static_cast<WriteBack*>(lfirst(cell));
          e->negated = !e->negated;
        }
        return l;
      }
      case 4:
      case 5:
        if (!compile_expr(c, n->lexpr).type) return nullptr;
        emit_instr(c, n->kind == 4 ? OPC_IF_NULL : OPC_IF_NOTNULL, PlOpJump2{});
        return make_write_back_list(c, c->code_len);
      default:
        add_parse_error(err::PL_BAD_EXPR, node_text(node));
        return nullptr;
    }
  }
  PlDType d = compile_expr(c, node);
  if (!d.type) return nullptr;
  if (node->tag != T_Ident && id_of(d) != TYPE_BOOL) {
    add_parse_error(err::COND_NOT_BOOL);
    return nullptr;
  }
  return jtrue(c);
}
