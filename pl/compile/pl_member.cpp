// Members of collection values: an element c(i), and the methods COUNT,
// LIMIT, FIRST, LAST, NEXT, PRIOR, EXIST, DELETE, EXTEND and TRIM of
// index-by tables, nested tables and VARRAYs. The collection is on the
// stack when a member is compiled; each member is one instruction (EXTEND
// of a record element carries the field count) after its arguments, which
// are converted to the collection's index type.
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "query/qv_node_tostr.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "types/ttype.h"

namespace {

// The values index kMemberOps, so they must keep the order of its rows.
enum Kind { ITAB = 0, TAB = 1, VARR = 2 };

// M_NONE stands for a name that the collection's kind does not have.
enum CollMethod { M_COUNT, M_LIMIT, M_FIRST, M_LAST, M_NEXT, M_PRIOR, M_DELETE, M_EXIST, M_EXTEND, M_TRIM, M_NONE };

struct MethodName {
  const char* name;
  CollMethod m;
};

// The names in the order each kind tests them.
constexpr MethodName kItabMethods[] = {{"COUNT", M_COUNT}, {"LIMIT", M_LIMIT}, {"FIRST", M_FIRST},
                                       {"NEXT", M_NEXT},   {"LAST", M_LAST},   {"PRIOR", M_PRIOR},
                                       {"DELETE", M_DELETE}, {"EXIST", M_EXIST}, {"EXISTS", M_EXIST}};
// Serves nested tables and VARRAYs alike. EXTEND and TRIM appear here and not in the index-by
// list, whose row of instructions has none for them.
constexpr MethodName kTabMethods[] = {{"COUNT", M_COUNT},   {"FIRST", M_FIRST}, {"NEXT", M_NEXT},
                                      {"LAST", M_LAST},     {"PRIOR", M_PRIOR}, {"DELETE", M_DELETE},
                                      {"EXIST", M_EXIST},   {"EXISTS", M_EXIST},  {"EXTEND", M_EXTEND},
                                      {"LIMIT", M_LIMIT},   {"TRIM", M_TRIM}};

// Instructions per kind: index-by table, nested table, VARRAY.
struct Ops {
  // The digit is the number of arguments the method was given, and a trailing r marks the form for
  // record elements. OPC_NULLOP fills a place the kind has no instruction for, and the argument
  // checks must keep it from being chosen.
  PlOp elem, count, first, last, next, prev, limit, exist, del0, del1, del2, ext0, ext1, ext0r, ext1r, trim0, trim1;
};
constexpr Ops kMemberOps[] = {
    {OPC_GET_ITAB_MEMBER, OPC_ITAB_COUNT, OPC_ITAB_FIRST, OPC_ITAB_LAST, OPC_ITAB_NEXT, OPC_ITAB_PREV, OPC_ITAB_LIMIT,
     OPC_ITAB_MEMBER_EXIST, OPC_DEL_ITAB_MEMBER, OPC_DEL_ITAB_MEMBER1, OPC_DEL_ITAB_MEMBER2, OPC_NULLOP, OPC_NULLOP,
     OPC_NULLOP, OPC_NULLOP, OPC_NULLOP, OPC_NULLOP},
    {OPC_GET_TAB_MEMBER, OPC_TAB_COUNT, OPC_TAB_FIRST, OPC_TAB_LAST, OPC_TAB_NEXT, OPC_TAB_PREV, OPC_TAB_LIMIT,
     OPC_TAB_MEMBER_EXIST, OPC_DEL_TAB_MEMBER, OPC_DEL_TAB_MEMBER1, OPC_DEL_TAB_MEMBER2, OPC_APPEND_TAB,
     OPC_APPEND_TAB_N, OPC_APPEND_TAB_R, OPC_APPEND_TAB_NR, OPC_TRIM_TAB, OPC_TRIM_TAB_N},
    {OPC_GET_VARRAY_MEMBER, OPC_VARRAY_COUNT, OPC_VARRAY_FIRST, OPC_VARRAY_LAST, OPC_VARRAY_NEXT, OPC_VARRAY_PREV,
     OPC_VARRAY_LIMIT, OPC_VARRAY_MEMBER_EXIST, OPC_DEL_VARRAY_MEMBER, OPC_NULLOP, OPC_NULLOP, OPC_APPEND_VARRAY,
     OPC_APPEND_VARRAY_N, OPC_APPEND_VARRAY_R, OPC_APPEND_VARRAY_NR, OPC_TRIM_VARRAY, OPC_TRIM_VARRAY_N},
};

// Used while an error is being reported, so a QVEx1 raised while printing the name is turned into
// an empty text and the original error is still queued.
const char* text_of(const Ident* id) {
  try {
    return strof(reinterpret_cast<Node*>(const_cast<Ident*>(id)));
  } catch (const QVEx1&) {
    return "";
  }
}

const char* type_name(const TType* t) { return t && t->name ? t->name : ""; }

// Whatever is neither an index-by nor a nested table is taken for a VARRAY, so the type passed in
// must be a collection.
Kind kind_of(const TType* t) {
  if (t->type_id == TYPE_INDEX_TABLE) return ITAB;
  return t->type_id == TYPE_NESTED_TABLE ? TAB : VARR;
}

// May return null for a key type outside the system types; compile_arg then refuses the argument
// with the caller's chosen error.
TType* index_type(const PlCollType* coll) {
  if (coll->type_id != TYPE_INDEX_TABLE) return SysTypeI4;
  if (coll->key_type_id == TYPE_REFCUR) return sys_type_by_id(TYPE_REFCUR);
  return coll->key_type_id > 0 && coll->key_type_id < SYS_DTYPE_SLOTS ? sys_type_by_id(coll->key_type_id) : nullptr;
}

// The name lists differ by kind, so EXTEND on an index-by table gives M_NONE and is reported like
// an unknown member.
CollMethod method_of(Kind k, const char* name) {
  if (!name) return M_NONE;
  if (k == ITAB) {
    for (const MethodName& m : kItabMethods)
      if (pl_name_eq(m.name, name)) return m.m;
    return M_NONE;
  }
  for (const MethodName& m : kTabMethods)
    if (pl_name_eq(m.name, name)) return m.m;
  return M_NONE;
}

// The error of an argument of `m` that does not convert to the index type.
enum class Refusal { SUBSCRIPT, CONVERT, EXPR };

// One argument compiled and converted to `to`; false after the refusal's
// error was queued.
bool compile_arg(Compiler* c, const Ident* head, Node* arg, TType* to, Refusal refusal) {
  // An argument may arrive wrapped in a NamedArg. With no name the wrapper is just removed; with a
  // name it is refused, since members take their arguments by position.
  if (arg && arg->tag == T_NamedArg) {
    auto* a = reinterpret_cast<NamedArg*>(arg);
    if (a->name) {
      add_parse_error(err::SUBSCRIPT_NAMED, text_of(head));
      return false;
    }
    arg = a->value;
  }
  // The value is left on the stack above the collection, where the member's instruction expects
  // it.
  PlDType d = compile_expr(c, arg);
  if (!d.type) {
    add_parse_error(err::EXPR_ERR, text_of(head));
    return false;
  }
  // A null target type skips the conversion and falls through to the refusal.
  if (to && compile_type_convert(c, d, pl_type_of(to))) return true;
  switch (refusal) {
    case Refusal::SUBSCRIPT: add_parse_error(err::SUBSCRIPT_TYPE, text_of(head)); break;
    case Refusal::CONVERT: add_parse_error(err::TYPE_CONVER, type_name(d.type), to ? type_name(to) : "INTEGER"); break;
    case Refusal::EXPR: add_parse_error(err::EXPR_ERR, text_of(head)); break;
  }
  return false;
}

// A method's no-value result.
PlDType no_value(Compiler* c) {
  // The returned type is the same as after an error, so this flag is what tells a method without a
  // value from a failed one.
  c->no_value = 1;
  return pl_no_type();
}

}  // namespace

// Compiles the link at *at and returns the type of what is left on the stack. When a method's
// argument link is used up, *at is moved onto it: for c.NEXT(3), *at goes from NEXT to the link
// holding 3, after the index is pushed and the kind's next instruction emitted. Otherwise *at
// stays where it was. Errors are queued and give no type.
PlDType compile_coll_member(Compiler* c, Ident* head, Ident** at, const PlDType& coll_dt) {
  Ident* m = *at;
  auto* coll = static_cast<PlCollType*>(coll_dt.type);
  Kind k = kind_of(coll);
  const Ops& ops = kMemberOps[k];
  TType* index = index_type(coll);
  // An argument link directly on the collection is a subscript, and exactly one index is accepted.
  if (m->kind == IDENT_ARGS) {
    if (length(m->args) != 1) {
      add_parse_error(err::EXPR_ERR, text_of(head));
      return pl_no_type();
    }
    Refusal r = k == VARR ? Refusal::EXPR : Refusal::CONVERT;
    if (!compile_arg(c, head, static_cast<Node*>(lfirst(m->args)), index, r)) return pl_no_type();
    emit_op(c, ops.elem);
    return pl_type_of(coll->elem, coll->elem_typmod);
  }
  // A method's arguments are expected in the link after its name, so a name link that carries
  // arguments itself is not taken as a method.
  CollMethod method = m->kind == IDENT_NAME && !m->args ? method_of(k, m->name) : M_NONE;
  if (method == M_NONE) {
    add_parse_error(err::EXPR_ERR, text_of(head));
    return pl_no_type();
  }
  Ident* n = m->next;
  bool has_args = n && n->kind == IDENT_ARGS;
  // Zero both for no parentheses and for empty ones; has_args tells the two apart.
  int32_t argc = has_args ? length(n->args) : 0;
  // Nothing may follow the argument link of a method.
  if (has_args && n->next) {
    add_parse_error(err::EXPR_ERR, text_of(head));
    return pl_no_type();
  }
  // Reads n->args, so it may be called only when has_args is true; each use below is reached only
  // then.
  auto arg = [&](int i) { return static_cast<Node*>(nth(i, n->args)); };
  switch (method) {
    case M_COUNT:
    case M_LIMIT:
    case M_FIRST:
    case M_LAST: {
      // COUNT and COUNT() are both accepted, while a further name after the method or any argument
      // is refused.
      if ((n && !has_args) || argc != 0) {
        add_parse_error(err::EXPR_ERR, text_of(head));
        return pl_no_type();
      }
      if (has_args) *at = n;
      PlOp op = method == M_COUNT ? ops.count : method == M_LIMIT ? ops.limit : method == M_FIRST ? ops.first : ops.last;
      emit_op(c, op);
      // COUNT and LIMIT are numbers whatever the key is, but FIRST and LAST return an index, so on
      // a table keyed by CHAR their result is CHAR.
      return method == M_COUNT || method == M_LIMIT ? pl_type_of(SysTypeI4) : pl_type_of(index);
    }
    case M_NEXT:
    case M_PRIOR:
    case M_EXIST: {
      if (!has_args || argc != 1) {
        add_parse_error(err::EXPR_ERR, text_of(head));
        return pl_no_type();
      }
      Refusal r = method != M_EXIST || k == ITAB ? Refusal::SUBSCRIPT : Refusal::CONVERT;
      if (!compile_arg(c, head, arg(0), index, r)) return pl_no_type();
      *at = n;
      if (method == M_EXIST) {
        emit_op(c, ops.exist);
        return pl_type_of(SysTypeBool);
      }
      emit_op(c, method == M_NEXT ? ops.next : ops.prev);
      return pl_type_of(index);
    }
    case M_DELETE: {
      if (!n) {
        emit_op(c, ops.del0);
        return no_value(c);
      }
      if (!has_args) {
        emit_op(c, ops.del0);
        add_parse_error(err::EXPR_ERR, text_of(head));
        return pl_no_type();
      }
      // A VARRAY can only be emptied as a whole, which also keeps the OPC_NULLOP places in its
      // del1 and del2 from being reached.
      if (argc > 2 || (k == VARR && argc > 0)) {
        add_parse_error(err::EXPR_ERR, text_of(head));
        return pl_no_type();
      }
      Refusal r = k == ITAB ? Refusal::SUBSCRIPT : Refusal::CONVERT;
      // Arguments are pushed left to right above the collection. DELETE(2, 5) leaves the
      // collection, 2 and 5 on the stack, the three cells that the two-argument instruction takes.
      for (int i = 0; i < argc; ++i)
        if (!compile_arg(c, head, arg(i), index, r)) return pl_no_type();
      *at = n;
      emit_op(c, argc == 0 ? ops.del0 : (argc == 1 ? ops.del1 : ops.del2));
      return no_value(c);
    }
    case M_EXTEND:
    case M_TRIM: {
      if ((n && !has_args) || argc > 1) {
        add_parse_error(err::EXPR_ERR, text_of(head));
        return pl_no_type();
      }
      // The argument is a number of elements and not an index, hence INTEGER. Without one, the
      // instruction form that takes the collection alone is chosen.
      if (argc == 1 && !compile_arg(c, head, arg(0), SysTypeI4, Refusal::CONVERT)) return pl_no_type();
      if (has_args) *at = n;
      if (method == M_TRIM) {
        emit_op(c, argc ? ops.trim1 : ops.trim0);
        return no_value(c);
      }
      const TType* elem = coll->elem;
      // Appending a record needs its number of fields, which only the compiler's type knows, so it
      // travels as an operand. EXTEND(2) on a nested table of three-field records emits
      // APPEND_TAB_NR with 3, and the 2 comes from the stack.
      if (elem && elem->type_id == TYPE_RECORD)
        emit_instr(c, argc ? ops.ext1r : ops.ext0r,
                   PlOpNFields{.nfields = static_cast<const PlRecordType*>(elem)->nfields});
      else emit_op(c, argc ? ops.ext1 : ops.ext0);
      return no_value(c);
    }
    default: break;
  }
  add_parse_error(err::EXPR_ERR, text_of(head));
  return pl_no_type();
}
