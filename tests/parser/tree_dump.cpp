// Prints raw nodes as "(Tag field ...)": optional fields appear as
// " key=value" only when set; unknown tags print as "(tag N)".
#include "tests/parser/tree_dump.h"

#include <cstddef>

#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "server/list.h"
#include "parser/node_fields.h"
#include "parser/pl_nodes.h"

namespace qvtest {

namespace {

// False while printing without the head words (parallel, dml_options),
// which copies do not carry.
bool with_head = true;

// Cells here hold plain C strings, not nodes, and List itself does not tell the two apart, so the
// caller must know which kind it has. A null list gives "()" and a null cell gives "null".
std::string str_list(const List* l) {
  std::string s = "(";
  for (const List* c = l; c; c = c->next) {
    if (c != l) s += " ";
    s += lfirst(c) ? static_cast<const char*>(lfirst(c)) : "null";
  }
  return s + ")";
}

std::string str(const char* s) { return s ? s : "null"; }

// Builds one "(Tag ...)" form. The caller supplies the opening parenthesis and tag as the initial
// text, end() adds the closing one, and each method returns the object so that calls chain. The
// order of the calls is the order of the output, and expected strings in tests depend on it.
struct Out {
  std::string s;
  // A null child adds nothing, not even its key. Calling dump_node directly prints "null" instead,
  // which the forms with fixed positions use to keep their places.
  Out& add(const char* key, const Node* n) {
    if (n) s += std::string(" ") + key + "=" + dump_node(n);
    return *this;
  }
  Out& add(const char* key, const List* l) {
    if (l) s += std::string(" ") + key + "=" + dump_list(l);
    return *this;
  }
  // For lists whose cells are strings. Passing such a list to add() would make dump_node read the
  // characters as a node tag.
  Out& names(const char* key, const List* l) {
    if (l) s += std::string(" ") + key + "=" + str_list(l);
    return *this;
  }
  // Only a null pointer is left out; an empty string still prints its key and the equals sign.
  Out& add(const char* key, const char* v) {
    if (v) s += std::string(" ") + key + "=" + v;
    return *this;
  }
  // Leaves the field out when it equals dflt, so the default decides which value is invisible in
  // the text. With dflt 1, a value of 1 prints nothing and 0 prints "=0"; with the usual dflt 0 it
  // is the other way round.
  Out& num(const char* key, long long v, long long dflt = 0) {
    if (v != dflt) s += std::string(" ") + key + "=" + std::to_string(v);
    return *this;
  }
  // Prints the key alone for any nonzero value, so two different nonzero values give the same
  // text.
  Out& flag(const char* key, int v) {
    if (v) s += std::string(" ") + key;
    return *this;
  }
  std::string end() { return s + ")"; }
};

// An unchecked cast: the caller must already have matched n->tag to T.
template <class T>
const T* as(const Node* n) {
  return reinterpret_cast<const T*>(n);
}

// A name is a chain of parts linked by next, and an argument list is one more part of the chain. F
// followed by DISTINCT arguments holding A prints as "(Id F distinct((Id A)))". Apart from host
// variables the kind of the identifier is not shown, so a variable @v and a column V both print
// "(Id V)".
std::string dump_ident(const Ident* id) {
  if (id->kind == IDENT_HOST)
    return "(Host :" + (id->name ? std::string(id->name) : std::to_string(id->param_no)) + ")";
  std::string s = "(Id";
  for (const Ident* p = id; p; p = p->next) {
    if (p->kind == IDENT_ARGS)
      s += std::string(" ") + (p->star ? "*" : "") + (p->distinct ? "distinct" : "") + dump_list(p->args);
    else
      s += " " + str(p->name);
  }
  return s + ")";
}

// set_op indexes ops directly, so its values must stay 0 to 3 in this order. Zero is a plain
// query.
std::string dump_select(const SelectStmt* s) {
  static const char* const ops[] = {"Select", "Union", "Intersect", "Except"};
  Out o{std::string("(") + ops[s->set_op]};
  // A set operation prints its two arms where a plain query prints its targets. The clauses below
  // are printed for both forms, since an ORDER BY or a limit can belong to the whole union.
  if (s->set_op) {
    o.flag("all", s->set_all);
    o.s += " " + dump_node(reinterpret_cast<const Node*>(s->larg)) + " " +
           dump_node(reinterpret_cast<const Node*>(s->rarg));
    o.names("corr", s->corresponding);
  } else {
    o.flag("distinct", s->distinct);
    o.s += " " + dump_list(s->target_list);
  }
  o.add("table", s->into_table).num("temp", s->aux_flag);
  o.flag("bulk", s->bulk_collect).add("into", s->into_list).add("from", s->from_clause);
  o.add("where", s->where_clause).flag("nocycle", s->no_cycle).add("connect", s->connect_by);
  o.add("start", s->start_with).add("keep", s->keep_clause).add("group", s->group_clause);
  o.add("having", s->having_clause).add("with", s->with_clause).add("order", s->sort_clause);
  o.add("offset", s->limit_offset).add("count", s->limit_count).flag("comma", s->comma_limit);
  o.names("forupdate", s->for_update);
  if (s->for_snapshot)
    o.s += " snapshot=" + std::to_string(s->snapshot_id) + "/" + std::to_string(s->snapshot_after) + "/" +
           std::to_string(s->snapshot_start);
  // Both -2 and 0 print nothing here, while the INSERT, UPDATE and DELETE forms do print a wait of
  // 0.
  if (s->wait_time != -2 && s->wait_time != 0) o.num("wait", s->wait_time);
  // The head words come last, so leaving them out is just an early return.
  if (!with_head) return o.end();
  // Neither 1 nor 0 is shown: this test drops 1 and num() drops its own default of 0.
  if (s->h.parallel != 1) o.num("par", s->h.parallel);
  return o.num("opts", s->h.dml_options).end();
}

std::string dump_type(const Typenam* t) {
  Out o{"(Type"};
  if (t->kind) o.num("kind", t->kind);
  if (t->name) o.s += std::string(" ") + t->name;
  // The type modifier is printed even when it is -1, as in "(Type INT -1)", but only for kind 0
  // and for kinds from TYPE_ROWTYPE up.
  if (!t->kind || t->kind >= TYPE_ROWTYPE) o.s += " " + std::to_string(t->typmod);
  o.flag("varying", t->varying).add("cs", t->charset).flag("ts", t->is_timestamp);
  // The field holds a character code, so it is cast to print as a letter and not as a number.
  if (t->auto_fill) o.s += std::string(" fill=") + static_cast<char>(t->auto_fill);
  o.num("size", t->size);
  o.add("members", t->members).add("elem", reinterpret_cast<const Node*>(t->elem)).add("index", reinterpret_cast<const Node*>(t->index));
  return o.end();
}

// Reads a field in place at its byte offset. T must have the width that f.kind stands for, or the
// read takes in neighbouring bytes.
template <class T>
const T& at(const Node* n, const NodeField& f) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(n) + f.offset);
}

// Any node with a field table: "(Type field=value ...)", zero fields left out.
std::string dump_by_layout(const Node* n, const NodeLayout& l) {
  Out o{std::string("(") + l.name};
  // Here the head word comes before the fields, and only 0 is left out, so a value of 1 does show.
  if (with_head) o.num("par", reinterpret_cast<const RawNode*>(n)->parallel);
  for (uint16_t i = 0; i < l.nfields; ++i) {
    const NodeField& f = l.fields[i];
    switch (f.kind) {
      case NF_I32: o.num(f.name, at<int32_t>(n, f)); break;
      // One-byte fields hold either a character code or a small number. Values above the blank
      // (32) print as a character, so 68 gives "D" while 7 gives "7".
      case NF_I8: {
        int8_t v = at<int8_t>(n, f);
        if (v > ' ') o.s += std::string(" ") + f.name + "=" + static_cast<char>(v);
        else o.num(f.name, v);
        break;
      }
      case NF_I16: o.num(f.name, at<int16_t>(n, f)); break;
      case NF_I64: o.num(f.name, at<int64_t>(n, f)); break;
      case NF_STR:
      case NF_NAME: o.add(f.name, at<const char*>(n, f)); break;
      case NF_NODE: o.add(f.name, at<const Node*>(n, f)); break;
      case NF_LIST: o.add(f.name, at<const List*>(n, f)); break;
      case NF_NAMES: o.names(f.name, at<const List*>(n, f)); break;
      // The same slot holds a string or a node, depending on op. Reading op through TextPattern
      // means this field kind fits only in the table of that node type.
      case NF_PATTERN: {
        int8_t op = reinterpret_cast<const TextPattern*>(n)->op;
        if (op == '[' || op == 't') o.add(f.name, at<const char*>(n, f));
        else o.add(f.name, at<const Node*>(n, f));
        break;
      }
      case NF_LISTS:
      case NF_CONST_VAL:
      case NF_SHARED: break;  // printed by the hand-written forms
    }
  }
  return o.end();
}

// Apart from integers and booleans, each tag that arrives here is read through val.str.
std::string dump_value(const Value* v) {
  switch (v->tag) {
    case T_Integer: return "(Integer " + std::to_string(v->val.ival) + ")";
    case T_Boolean: return "(Boolean " + std::to_string(v->val.bval) + ")";
    default: return "(Value " + str(v->val.str) + ")";
  }
}

}  // namespace

// with_head is shared by all the printers in this file, so setting it here reaches nested
// statements at any depth without passing a parameter down. The earlier value is put back, not
// simply true, so that a call inside another keeps the outer setting.
std::string dump_list(const List* l, bool head) {
  bool saved = with_head;
  with_head = head;
  std::string s = dump_list(l);
  with_head = saved;
  return s;
}

// Cells must be nodes or null. An empty list gives "()" and a null cell gives "null", so positions
// in the list stay visible.
std::string dump_list(const List* l) {
  std::string s = "(";
  for (const List* c = l; c; c = c->next) {
    if (c != l) s += " ";
    s += dump_node(static_cast<const Node*>(lfirst(c)));
  }
  return s + ")";
}

// Tries the hand-written forms first, then the plain values, then the field table, and last the
// bare tag number. A type that has both a case here and a field table is therefore printed by its
// case, and a new type with a table needs no case at all.
std::string dump_node(const Node* n) {
  if (!n) return "null";
  switch (n->tag) {
    case T_SelectStmt: return dump_select(as<SelectStmt>(n));
    case T_TargetEl: {
      auto* t = as<TargetEl>(n);
      return "(Target " + dump_node(t->expr) + (t->label ? std::string(" AS ") + t->label : "") + ")";
    }
    case T_ConstNode: {
      auto* c = as<ConstNode>(n);
      // val_kind tells which member of the val union is valid, so each case may read only its own
      // member. A kind with no case here falls out of the switch to "(Const ?)".
      switch (c->val_kind) {
        case T_Integer: return "(Int " + std::to_string(c->val.ival) + ")";
        case T_Numeric: return std::string("(Num ") + c->val.str + ")";
        case T_String:
          if (c->type_name)
            return std::string("(Str '") + c->val.str + "' " + c->type_name + " " + std::to_string(c->typmod) + ")";
          return std::string("(Str '") + c->val.str + "')";
        case T_BitString: return std::string("(Bits ") + c->val.str + ")";
        // A boolean constant has three states, with a negative value standing for null.
        case T_Boolean: return c->val.bval < 0 ? "(Bool null)" : c->val.bval ? "(Bool true)" : "(Bool false)";
        case T_Null: return "(Null)";
      }
      return "(Const ?)";
    }
    case T_OpNode: {
      auto* o = as<OpNode>(n);
      static const char* const kinds[] = {"", "AND", "OR", "NOT", "ISNULL", "NOTNULL"};
      // Kind 0 is an ordinary operator printed by its own name. Other kinds index the table, so
      // its order must match the OP_ constants.
      Out out{std::string("(") + (o->kind ? kinds[o->kind] : o->opname)};
      // A missing left operand is skipped, so NOT prints just its right one, as in "(NOT (< (Id B)
      // (Int 2)))".
      if (o->lexpr) out.s += " " + dump_node(o->lexpr);
      out.s += " " + dump_node(o->rexpr);
      // These two tests keep their operand on the left, so the empty right side has just been
      // printed as " null". Cutting those five characters turns "(ISNULL (Id X) null" into
      // "(ISNULL (Id X)".
      if (o->kind == OP_ISNULL || o->kind == OP_NOTNULL) out.s.resize(out.s.size() - 5);
      return out.num("oj", o->outer_join).add("third", o->third).end();
    }
    case T_Ident: return dump_ident(as<Ident>(n));
    case T_PriorNode: return "(Prior " + dump_node(as<PriorNode>(n)->expr) + ")";
    case T_ParamNode: return "(Param)";
    case T_CursorAttr: {
      auto* c = as<CursorAttr>(n);
      return "(CursorAttr " + dump_ident(c->cursor) + " " + c->attr + ")";
    }
    case T_InListNode: {
      auto* i = as<InListNode>(n);
      return std::string(i->is_not ? "(NotIn " : "(In ") + dump_node(i->expr) + " " + dump_list(i->items) + ")";
    }
    case T_RowInNode: {
      auto* r = as<RowInNode>(n);
      std::string rows;
      // Each row is itself a list, so its cell is cast to List and must not go through dump_node.
      // An empty row still prints "()", so rows.empty() is true only before the first one.
      for (const List* c = r->rows; c; c = c->next) rows += (rows.empty() ? "" : " ") + dump_list(static_cast<List*>(lfirst(c)));
      return std::string(r->is_not ? "(RowNotIn " : "(RowIn ") + dump_list(r->row) + " (" + rows + "))";
    }
    case T_LeastNode: return "(Least " + dump_list(as<LeastNode>(n)->args) + ")";
    // Read through LeastNode as well, which needs args to lie at the same place for both tags.
    case T_GreatestNode: return "(Greatest " + dump_list(as<LeastNode>(n)->args) + ")";
    case T_WindowNode: {
      auto* w = as<WindowNode>(n);
      Out o{"(Window " + dump_ident(w->func)};
      o.add("part", w->partition).add("order", w->order);
      if (w->frame) {
        // A 32-bit value takes at most 11 bytes: "0x", eight digits and the ending zero.
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x", w->frame);
        o.s += std::string(" frame=") + hex;
      }
      o.num("start", w->start_off).num("end", w->end_off).add("sx", w->start_expr).add("ex", w->end_expr);
      return o.end();
    }
    case T_TypeCast: {
      auto* t = as<TypeCast>(n);
      return "(Cast " + dump_node(t->expr) + " " + dump_type(t->type) + ")";
    }
    case T_SubLinkNode: {
      auto* s = as<SubLinkNode>(n);
      Out o{"(SubLink " + std::to_string(s->kind)};
      if (s->opname) o.s += std::string(" ") + s->opname;
      o.num("match", s->match);
      if (s->lexprs) o.s += " " + dump_list(s->lexprs);
      o.s += " " + dump_node(s->subquery);
      return o.end();
    }
    case T_CaseNode: {
      auto* c = as<CaseNode>(n);
      // A CASE without an operand prints "null" in its place, so the list of WHEN clauses stays in
      // the same position.
      return Out{"(Case " + dump_node(c->arg) + " " + dump_list(c->whens)}.add("else", c->dflt).end();
    }
    case T_WhenClause: {
      auto* w = as<WhenClause>(n);
      return "(When " + dump_node(w->cond) + " " + dump_node(w->result) + ")";
    }
    case T_NvlNode: {
      auto* v = as<NvlNode>(n);
      return Out{"(Nvl " + dump_node(v->expr) + " " + dump_node(v->if_null)}.add("notnull", v->if_not_null).end();
    }
    case T_BetweenNode: {
      auto* b = as<BetweenNode>(n);
      return std::string(b->is_not ? "(NotBetween " : "(Between ") + dump_node(b->expr) + " " + dump_node(b->low) +
             " " + dump_node(b->high) + ")";
    }
    case T_UpdTarget: {
      auto* u = as<UpdTarget>(n);
      return "(Set " + dump_node(reinterpret_cast<const Node*>(u->target)) + " " + dump_node(u->value) + ")";
    }
    case T_Typenam: return dump_type(as<Typenam>(n));
    case T_Alias: {
      auto* a = as<Alias>(n);
      return Out{"(Alias " + str(a->name)}.names("cols", a->col_names).end();
    }
    case T_RelationExpr: {
      auto* r = as<RelationExpr>(n);
      return Out{"(Rel " + str(r->rel_name)}.add("link", r->db_link).add("func", r->table_func)
          .add("alias", reinterpret_cast<const Node*>(r->alias)).end();
    }
    case T_JoinedTable: {
      auto* j = as<JoinedTable>(n);
      Out o{"(Join " + std::to_string(j->join_type)};
      o.flag("natural", j->natural);
      o.s += " " + dump_node(j->larg) + " " + dump_node(j->rarg);
      return o.names("using", j->using_cols).add("on", j->on_cond).add("alias", reinterpret_cast<const Node*>(j->alias)).end();
    }
    case T_SubqueryRef: {
      auto* s = as<SubqueryRef>(n);
      return Out{"(Sub " + dump_node(reinterpret_cast<const Node*>(s->query))}
          .add("alias", reinterpret_cast<const Node*>(s->alias)).end();
    }
    case T_SortBy: {
      auto* s = as<SortBy>(n);
      return Out{std::string("(Sort ") + s->order_op + " " + dump_node(s->expr)}.num("nulls", s->nulls_order).end();
    }
    case T_GroupingSet: {
      auto* g = as<GroupingSet>(n);
      return "(Grouping " + std::to_string(g->kind) + " " + dump_list(g->items) + ")";
    }
    case T_InsertStmt: {
      auto* s = as<InsertStmt>(n);
      Out o{"(Insert " + dump_node(s->relation)};
      o.add("cols", s->columns);
      // The rows are lists inside a list, as in the row IN form above, so dump_list on the outer
      // list would misread them as nodes.
      if (s->values_rows) {
        o.s += " rows=(";
        for (const List* c = s->values_rows; c; c = c->next)
          o.s += (c == s->values_rows ? "" : " ") + dump_list(static_cast<List*>(lfirst(c)));
        o.s += ")";
      }
      o.add("query", s->query).add("returning", s->returning).flag("bulk", s->bulk_collect).add("into", s->into_list);
      // Both -2 and -3 print nothing: the test drops the first and the default passed to num()
      // drops the second. Any other value shows, 0 included.
      if (s->wait_time != -2) o.num("wait", s->wait_time, -3);
      if (!with_head) return o.end();
      // With the default set to 1, a parallel value of 0 is printed, unlike in dump_select.
      return o.num("par", s->h.parallel, 1).num("opts", s->h.dml_options).end();
    }
    case T_UpdateStmt: {
      auto* s = as<UpdateStmt>(n);
      Out o{"(Update " + dump_list(s->tables) + " " + dump_list(s->set_list)};
      o.add("from", s->from_clause).add("where", s->where_clause).add("rowquery", s->row_query);
      o.add("current", s->cursor_name).add("returning", s->returning).flag("bulk", s->bulk_collect);
      o.add("into", s->into_list);
      if (s->wait_time != -2) o.num("wait", s->wait_time, -3);
      if (!with_head) return o.end();
      return o.num("par", s->h.parallel, 1).num("opts", s->h.dml_options).end();
    }
    case T_DeleteStmt: {
      auto* s = as<DeleteStmt>(n);
      Out o{"(Delete " + dump_node(s->relation)};
      o.add("from", s->from_clause).add("where", s->where_clause).add("current", s->cursor_name);
      o.add("returning", s->returning).flag("bulk", s->bulk_collect).add("into", s->into_list);
      if (s->wait_time != -2) o.num("wait", s->wait_time, -3);
      if (!with_head) return o.end();
      return o.num("par", s->h.parallel, 1).num("opts", s->h.dml_options).end();
    }
    case T_LockStmt: {
      auto* l = as<LockStmt>(n);
      // The table names are strings, hence str_list. The wait is hidden only at -2.
      return Out{"(Lock " + str_list(l->tables) + " mode=" + std::to_string(l->lock_mode)}
          .num("wait", l->wait_time, -2).end();
    }
    case T_PrepareStmt: {
      auto* p = as<PrepareStmt>(n);
      return "(Prepare " + str(p->name) + " " + dump_node(p->statement) + ")";
    }
    case T_DeallocateStmt: return "(Deallocate " + str(as<DeallocateStmt>(n)->name) + ")";
    case T_CursorDef: {
      auto* c = as<CursorDef>(n);
      return Out{"(Cursor " + str(c->name) + " attrs=" + std::to_string(c->cursor_attrs)}
          .add("params", c->params).add("for", c->statement_name)
          .add("query", reinterpret_cast<const Node*>(c->query)).end();
    }
    case T_FuncArg: {
      auto* a = as<FuncArg>(n);
      return Out{"(Arg " + str(a->name) + " mode=" + std::to_string(a->mode) + " " +
                 dump_node(reinterpret_cast<const Node*>(a->type_name))}.add("default", a->default_value).end();
    }
    case T_NamedArg: {
      auto* a = as<NamedArg>(n);
      return "(Named " + str(a->name) + " " + dump_node(a->value) + ")";
    }
    case T_NullStmt: return "(NullStmt)";
  }
  // Relies on the value tags lying together in the enum, from T_Boolean to T_BitString. A node tag
  // added between them would be read as a Value.
  if (n->tag >= T_Boolean && n->tag <= T_BitString) return dump_value(reinterpret_cast<const Value*>(n));
  if (const NodeLayout* l = node_layout(n->tag)) return dump_by_layout(n, *l);
  return "(tag " + std::to_string(n->tag) + ")";
}

}  // namespace qvtest
