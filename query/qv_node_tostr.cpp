// SQL text of raw and analysed trees.
#include "query/qv_node_tostr.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "catalog/cata_type.h"
#include "parser/dml_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/obj_nodes.h"
#include "parser/pl_nodes.h"
#include "query/ident_names.h"
#include "query/qv_nodes.h"
#include "query/qv_sublink_plan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "server/xvector.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "text/strconv.h"
#include "types/calendar.h"
#include "types/decimal.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#include "types/ttype.h"

namespace {

// Size of the stack buffers for formatted numbers, dates and interval qualifiers, and of the
// scratch area that add_literal lends to strconv.
constexpr int NUM_BUF = 128;

// Set while verb_node2str prints: where sublinks are named and collected.
struct VerbState {
  // Both pointers borrow from the caller of verb_node2str. The counter belongs to that caller, so
  // numbering runs on when several trees are printed one after another.
  XVector<VerbScan>* scans;
  int32_t* counter;
};
// Null means that an_sublink prints subqueries in full. When set, it points to an object on the
// stack of verb_node2str, which must put the old value back before it returns.
thread_local VerbState* t_verb = nullptr;

// Names the sublink into a fresh record, appends the record and the name.
void verb_sublink_name(ExprSubLink* s, XString& out) {
  // Call this only while t_verb is set, since it is used without a test. The empty braces zero the
  // fields that are not filled in below.
  VerbScan v{};
  // The name takes the counter before it moves on: a counter of 4 gives SublkExpr_4 and leaves 5
  // for the next sublink.
  snprintf(v.name, sizeof v.name, "SublkExpr_%u", static_cast<uint32_t>(*t_verb->counter));
  ++*t_verb->counter;
  v.plan = sublink_plan(s);
  v.kind = 1;
  out += v.name;
  t_verb->scans->add(v);
}

// Value kind of a MAXVALUE literal (partition bounds).
constexpr int32_t VAL_MAXVALUE = 157;
// Holds the copy of a FOR UPDATE OF name that raw_select splits at its dots. One byte is for the
// end mark, so a name of 392 bytes or more is refused.
constexpr int NAME_PART_BUF = 392;
// Names up to this length are quoted on the stack, longer ones in a block.
constexpr size_t QUOTE_STACK_NAME = 128;

void add(XString& out, const char* text) { out += text; }

// n bytes of text, which need not end with a zero byte.
void add_n(XString& out, const char* text, size_t n) {
  // Appending to an XString takes text that ends in a zero byte, so the bytes go through this
  // buffer in pieces of at most 256, each given its own end mark. 600 bytes go out as 256, 256 and
  // 88.
  char buf[257];
  while (n > 0) {
    size_t k = n < 256 ? n : 256;
    memcpy(buf, text, k);
    buf[k] = 0;
    out += buf;
    text += k;
    n -= k;
  }
}

// A null name is treated as an empty one, so callers may pass optional names without a test.
void add_quoted_name(XString& out, const char* name) {
  if (!name) name = "";
  size_t n = strlen(name);
  if (n <= QUOTE_STACK_NAME) {
    // Both this buffer and the allocated block below allow three bytes for each byte of the name
    // plus three, so a 128-byte name has 387. Keep the two sizes in step.
    char buf[3 * QUOTE_STACK_NAME + 3];
    out += std_name(name, buf);
    return;
  }
  // The block is freed only after the append, because the text std_name returns may lie inside it.
  auto* buf = static_cast<char*>(mc_alloc(curr_mem(), 3 * n + 3));
  out += std_name(name, buf);
  mc_free(buf);
}

void add_int(XString& out, int64_t v) {
  char buf[NUM_BUF];
  snprintf(buf, sizeof buf, "%" PRId64, v);
  out += buf;
}

// A literal's bytes in UTF-8 inside single quotes, inner quotes doubled, up
// to the first zero byte.
void add_literal(XString& out, const char* text, int len) {
  // With no current thread object, or none of its own charset, the bytes are taken to be UTF-8
  // already and are not converted.
  Thd* thd = curr_thd();
  const CharSet* from = thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
  char scratch[NUM_BUF];
  const char* s = text;
  // len is passed by address because the converted text can have another length. The end pointer
  // below is computed from it, so it must count the bytes of s, not of the original text.
  if (len > 0 && from != qv_charset_utf8_general_ci)
    s = strconv(from, qv_charset_utf8_general_ci, text, len, scratch, sizeof scratch, &len);
  out += "'";
  const char* end = s + len;
  const char* run = s;
  for (const char* p = s; p < end && *p; ++p) {
    if (*p != '\'') continue;
    // The run is copied up to and including the quote, then one more quote follows. For O'Brien
    // the pieces are O' and ' and, after the loop, Brien, which gives 'O''Brien'.
    add_n(out, run, static_cast<size_t>(p - run + 1));
    out += "'";
    run = p + 1;
  }
  // Finds the end of the last run, which is the first zero byte or the end of the text, whichever
  // comes first. Without any quote in the text this run is the whole literal.
  const char* stop = run;
  while (stop < end && *stop) ++stop;
  add_n(out, run, static_cast<size_t>(stop - run));
  out += "'";
  // strconv may answer with the input, the scratch area or a block of its own. Only the last may
  // be freed.
  if (s != text && s != scratch) mc_free(const_cast<char*>(s));
}

// The elements must be nodes, as each goes through node2str; lists of plain strings belong in
// add_names. An empty list prints nothing, so callers decide whether the brackets or keyword
// around it appear.
void add_list(XString& out, List* l, const char* sep = ",") {
  for (List* c = l; c; c = lnext(c)) {
    if (c != l) out += sep;
    node2str(static_cast<Node*>(lfirst(c)), out);
  }
}

// The elements here are C strings rather than nodes. A null element counts as an empty name.
void add_names(XString& out, List* l, bool quoted) {
  for (List* c = l; c; c = lnext(c)) {
    if (c != l) out += ",";
    const auto* name = static_cast<const char*>(lfirst(c));
    if (quoted) add_quoted_name(out, name);
    else add(out, name ? name : "");
  }
}

// The brackets appear even for a null node, which node2str prints as nothing, so the result is
// then ().
void paren(XString& out, Node* n) {
  out += "(";
  node2str(n, out);
  out += ")";
}

// Analysed nodes hold their children through other pointer types. This turns them into the Node
// pointer that node2str takes, dropping const on the way; the object must begin with a node tag.
Node* as_node(const void* p) { return static_cast<Node*>(const_cast<void*>(p)); }

// A written type name: the built-in keywords bare, other names quoted.
void add_type_name(XString& out, const char* name) {
  if (name && get_sys_type(name)) out += name;
  else add_quoted_name(out, name);
}

// Just the first eight letters count, in any case, so every type name that begins with INTERVAL
// takes the interval path.
bool starts_interval(const char* name) { return name && !strncasecmp(name, "INTERVAL", 8); }

// The qualifier of an interval type: in a literal (after the quoted value)
// or ending a CAST.
void add_interval_suffix(XString& out, const char* type_name, int32_t typmod, bool in_cast) {
  TType* t = get_type(type_name);
  if (!t || t->type_id < TYPE_INTERVAL_Y || t->type_id > TYPE_INTERVAL_S) return;
  // A negative modifier gives no precisions.
  int lead = typmod < 0 ? 0 : typmod >> 16;
  // The modifier packs the leading precision in the high 16 bits and the fraction digits in the
  // low 16. For example 196614 is 3 * 65536 + 6, so a day to second type prints as DAY(3) TO
  // SECOND(6).
  int frac = typmod < 0 ? 0 : static_cast<int>(static_cast<uint32_t>(typmod) & 0xFFFFu);
  // Indexed by type id minus TYPE_INTERVAL_Y, so the order must follow the type ids.
  // TYPE_INTERVAL_S has no entry because it is handled apart, and the range test above keeps other
  // ids out.
  static const char* const words[] = {"YEAR",   "YEAR%s TO MONTH", "MONTH",  "DAY",    "DAY%s TO HOUR",
                                      "HOUR",   "DAY%s TO MINUTE", "HOUR%s TO MINUTE", "MINUTE",
                                      "DAY%s TO SECOND(%d)", "HOUR%s TO SECOND(%d)",
                                      "MINUTE%s TO SECOND(%d)"};
  char lead_txt[NUM_BUF] = "";
  char buf[NUM_BUF];
  if (t->type_id == TYPE_INTERVAL_S) {
    // SECOND is written with both numbers, so a missing leading precision needs a stand-alone
    // default: with 6 fraction digits, a literal ends in SECOND(9,6) and a cast in SECOND(8,6).
    snprintf(buf, sizeof buf, "SECOND(%d,%d)", lead > 0 ? lead : (in_cast ? 8 : 9), frac);
  } else {
    if (lead > 0) snprintf(lead_txt, sizeof lead_txt, "(%d)", lead);
    const char* w = words[t->type_id - TYPE_INTERVAL_Y];
    // A word without a percent sign gets the precision at its end, as in MONTH(3). The others
    // serve as the format themselves, with the precision after the first unit; printf ignores the
    // fraction argument where a format has no use for it.
    if (!strchr(w, '%')) snprintf(buf, sizeof buf, "%s%s", w, lead_txt);
    else snprintf(buf, sizeof buf, w, lead_txt, frac);
  }
  out += in_cast ? " AS INTERVAL " : " ";
  out += buf;
  // Closes the bracket that raw_cast opened with CAST(. A literal has no such bracket.
  if (in_cast) out += ")";
}

// A constant without a type name prints as its bare value. With one, it becomes CAST(value AS
// type), or INTERVAL, the value and a qualifier for interval types, so the opening written here
// must match the ending chosen after the switch.
void raw_const(ConstNode* c, XString& out) {
  const char* tn = c->type_name;
  if (tn) out += starts_interval(tn) ? "INTERVAL " : "CAST(";
  switch (c->val_kind) {
    // The unknown truth value reads back as a NULL BOOLEAN.
    case T_Boolean: out += c->val.bval < 0 ? " NULL " : c->val.bval ? "TRUE" : "FALSE"; break;
    case T_Integer: {
      // i4toa writes at most 12 bytes here: the sign and ten digits of -2147483648 and the end
      // mark.
      char buf[16];
      i4toa(c->val.ival, buf);
      out += buf;
      break;
    }
    case T_Numeric: add(out, c->val.str ? c->val.str : ""); break;
    case T_String: add_literal(out, c->val.str ? c->val.str : "", c->val.str ? static_cast<int>(strlen(c->val.str)) : 0); break;
    case T_Null: out += " NULL "; break;
    case VAL_MAXVALUE: out += " MAXVALUE "; break;
    default: qv_raise(ERR_ERROR, err::NO_SQL_TEXT);
  }
  if (!tn) return;
  char buf[NUM_BUF];
  if (starts_interval(tn)) {
    add_interval_suffix(out, tn, c->typmod, false);
  } else if (!strcasecmp(tn, "NUMERIC")) {
    if (c->typmod < 1) {
      out += " AS NUMERIC)";
    } else {
      // Precision sits in the high 16 bits and scale in the low 16: 655362 is 10 * 65536 + 2 and
      // prints NUMERIC(10,2). The cast to int16_t keeps the sign of the scale, so low bits of
      // 0xFFFE print as -2.
      snprintf(buf, sizeof buf, " AS NUMERIC(%d,%d)) ", c->typmod >> 16, static_cast<int16_t>(c->typmod & 0xFFFF));
      out += buf;
    }
  } else {
    out += " AS ";
    add_type_name(out, tn);
    // For the remaining types the whole modifier is one number, such as a length, and values below
    // 1 mean that none was given.
    if (c->typmod >= 1) {
      snprintf(buf, sizeof buf, "(%d)", c->typmod);
      out += buf;
    }
    out += ") ";
  }
}

// The value is printed first and the type follows. For interval types add_interval_suffix writes
// both the AS part and the closing bracket, while the other two branches write their own.
void raw_cast(TypeCast* c, XString& out) {
  out += "CAST(";
  node2str(c->expr, out);
  const char* tn = c->type && c->type->name ? c->type->name : "";
  int32_t mod = c->type ? c->type->typmod : -1;
  char buf[NUM_BUF];
  if (starts_interval(tn)) {
    add_interval_suffix(out, tn, mod, true);
  } else if (!strcasecmp(tn, "NUMERIC")) {
    snprintf(buf, sizeof buf, " AS NUMERIC(%d,%d))", mod >> 16, static_cast<int16_t>(mod & 0xFFFF));
    out += buf;
  } else {
    out += " AS ";
    add_type_name(out, tn);
    if (mod >= 1) {
      snprintf(buf, sizeof buf, "(%d)", mod);
      out += buf;
    }
    out += ")";
  }
}

void raw_oper(OpNode* o, XString& out) {
  switch (o->kind) {
    case OP_OPER: {
      // A prefix operator has no left operand, so a minus sign on x prints as - (x).
      if (o->lexpr) {
        paren(out, o->lexpr);
        out += " ";
      }
      // The value 3 marks the left operand of an outer join and 1 the right one, so the sign (+)
      // comes before the operator here and after the right operand below.
      if (o->outer_join == 3) out += "(+)";
      const char* name = o->opname ? o->opname : "";
      // The tree keeps the negated forms as one word, which is not SQL, so they are spelled out as
      // two.
      out += !strcmp(name, "NOTLIKE") ? "NOT LIKE" : !strcmp(name, "NOTILIKE") ? "NOT ILIKE" : name;
      out += " ";
      paren(out, o->rexpr);
      if (o->outer_join == 1) out += "(+)";
      if (o->third && !strcasecmp(name, "LIKE")) {
        out += " ESCAPE ";
        node2str(o->third, out);
        out += " ";
      }
      break;
    }
    // AND brackets its operands but OR does not, because OR binds more loosely. Without the
    // brackets, an OR beneath an AND would regroup: (a OR b) AND (c) would read as a OR (b AND c).
    case OP_AND:
      paren(out, o->lexpr);
      out += " AND ";
      paren(out, o->rexpr);
      break;
    case OP_OR:
      node2str(o->lexpr, out);
      out += " OR ";
      node2str(o->rexpr, out);
      break;
    case OP_NOT:
      out += "NOT ";
      paren(out, o->rexpr);
      break;
    case OP_ISNULL:
      node2str(o->lexpr, out);
      out += " ISNULL ";
      break;
    case OP_NOTNULL:
      node2str(o->lexpr, out);
      out += " NOTNULL ";
      break;
    default: break;
  }
}

void raw_ident(Ident* id, XString& out) {
  // A procedural variable the analysis numbered prints as its parameter.
  if (id->var_resolved) {
    out += ":";
    // The index counts from zero and printed parameters from one, so index 0 becomes :1.
    add_int(out, id->var_index + 1);
    return;
  }
  // A named host variable prints with at most one further part, as in :rec.field. One without a
  // name falls back to its number.
  if (id->kind == IDENT_HOST) {
    out += ":";
    if (id->name) {
      add_quoted_name(out, id->name);
      if (id->next && id->next->name) {
        out += ".";
        add_quoted_name(out, id->next->name);
      }
    } else {
      add_int(out, id->param_no);
    }
    return;
  }
  if (id->name) add_quoted_name(out, id->name);
  // The rest of the chain follows in written order: a named part gets a dot before it, an argument
  // part gets brackets. The parts s, f and arguments a, b give s.f(a,b), with each name passed
  // through add_quoted_name.
  for (Ident* p = id->next; p; p = p->next) {
    if (p->name) {
      out += ".";
      // The kind is tested as well as the list, because a call without arguments has a null list
      // and must still print its brackets.
      add_quoted_name(out, p->name);
    } else if (p->args || p->kind == IDENT_ARGS) {
      out += "(";
      if (p->distinct) out += "DISTINCT ";
      if (p->star) out += "*";
      else add_list(out, p->args);
      out += ")";
    }
  }
}

void raw_window_bound(XString& out, int32_t frame, int32_t off, Node* expr, const char* word) {
  // A ROWS frame prints its stored offset, for instance 3 PRECEDING. A RANGE frame prints the
  // expression, and so does a ROWS frame whose offset is 0 while an expression exists. A ROWS
  // offset of 0 without an expression prints as 0.
  if (!(frame & WIN_ROWS) || (off == 0 && expr)) node2str(expr, out);
  else add_int(out, off);
  out += word;
}

void raw_window(WindowNode* w, XString& out) {
  node2str(reinterpret_cast<Node*>(w->func), out);
  out += "OVER(";
  // Puts a comma after each element but the last, which gets a space so that the next keyword does
  // not run into it.
  auto each = [&](List* l) {
    for (List* c = l; c; c = lnext(c)) {
      node2str(static_cast<Node*>(lfirst(c)), out);
      out += lnext(c) ? "," : " ";
    }
  };
  if (w->partition) {
    out += " PARTITION BY ";
    each(w->partition);
  }
  if (w->order) {
    out += " ORDER BY ";
    each(w->order);
  }
  int32_t f = w->frame;
  // A frame of zero means that no frame clause was written. Otherwise the bits are tested in turn
  // and the first match wins, once for the start and once for the end. The start texts carry the
  // AND that joins the two.
  if (f) {
    out += (f & WIN_ROWS) ? " ROWS BETWEEN " : (f & WIN_RANGE) ? " RANGE BETWEEN " : "";
    if (f & WIN_START_UNB_PREC) out += " UNBOUNDED PRECEDING AND ";
    else if (f & WIN_START_UNB_FOLL) out += " UNBOUNDED FOLLOWING AND ";
    else if (f & WIN_START_CURRENT) out += " CURRENT ROW AND ";
    else if (f & WIN_START_PREC) raw_window_bound(out, f, w->start_off, w->start_expr, " PRECEDING AND ");
    else if (f & WIN_START_FOLL) raw_window_bound(out, f, w->start_off, w->start_expr, " FOLLOWING AND ");
    if (f & WIN_END_UNB_PREC) out += " UNBOUNDED PRECEDING";
    else if (f & WIN_END_UNB_FOLL) out += " UNBOUNDED FOLLOWING";
    else if (f & WIN_END_CURRENT) out += " CURRENT ROW";
    else if (f & WIN_END_PREC) raw_window_bound(out, f, w->end_off, w->end_expr, " PRECEDING");
    else if (f & WIN_END_FOLL) raw_window_bound(out, f, w->end_off, w->end_expr, " FOLLOWING");
  }
  out += ")";
}

// Each branch leaves exactly one bracket open for the subquery, which the last line closes. A new
// kind must do the same.
void raw_sublink(SubLinkNode* s, XString& out) {
  switch (s->kind) {
    case SUBLINK_EXISTS: out += " EXISTS ("; break;
    case 2: out += " NOT EXISTS ("; break;
    case SUBLINK_EXPR: out += "("; break;
    case SUBLINK_UNIQUE: out += " UNIQUE ("; break;
    default:
      // The left operands print as a row before the operator, as in (a,b) = ANY (...), unless the
      // flag is set, in which case the text starts with the operator.
      if (!s->flag) {
        out += "(";
        add_list(out, s->lexprs);
        out += ") ";
      }
      add(out, s->opname ? s->opname : "");
      out += s->kind == SUBLINK_ALL ? " ALL(" : s->kind == SUBLINK_ANY ? " ANY (" : " (";
  }
  node2str(s->subquery, out);
  out += ")";
}

void raw_alias(XString& out, Alias* a, bool quoted) {
  // Without a name nothing prints, not even column names the alias may hold.
  if (!a || !a->name) return;
  out += " AS ";
  if (quoted) add_quoted_name(out, a->name);
  else add(out, a->name);
  if (a->col_names) {
    out += "(";
    add_names(out, a->col_names, quoted);
    out += ")";
  }
}

// The whole join is bracketed so that nested joins keep their grouping and an alias after the
// bracket covers all of it.
void raw_join(JoinedTable* j, XString& out) {
  out += "(";
  node2str(j->larg, out);
  if (j->natural) out += " NATURAL ";
  switch (j->join_type) {
    // An inner join with no ON, USING or NATURAL must be written as CROSS JOIN, since INNER JOIN
    // needs a condition.
    case 0: out += (!j->on_cond && !j->using_cols && !j->natural) ? " CROSS JOIN " : " INNER JOIN "; break;
    case 1: out += " LEFT JOIN "; break;
    case 2: out += " FULL JOIN "; break;
    case 3: out += " RIGHT JOIN "; break;
    case 4: out += " UNION JOIN "; break;
    default: break;
  }
  node2str(j->rarg, out);
  // SQL does not accept NATURAL and USING together, so the column list is passed over for a
  // natural join. When USING prints, an ON condition does not.
  if (j->using_cols && !j->natural) {
    out += " USING (";
    add_names(out, j->using_cols, true);
    out += ")";
  } else if (j->on_cond) {
    out += " ON ";
    node2str(j->on_cond, out);
  }
  out += ")";
  raw_alias(out, j->alias, true);
}

// LIMIT and OFFSET may hold a bare integer value instead of an expression. node2str has no case
// for T_Integer and would print nothing, so that form is handled here.
void raw_count(XString& out, Node* n) {
  if (n && n->tag == T_Integer) add_int(out, reinterpret_cast<Value*>(n)->val.ival);
  else node2str(n, out);
}

// Prints the WITH list, then either a plain select or a set operation, then the clauses that both
// forms share: ORDER BY, LIMIT, OFFSET, FOR UPDATE and PARALLEL.
void raw_select(SelectStmt* s, XString& out) {
  check_stack();
  for (List* c = s->with_clause; c; c = lnext(c)) {
    if (c == s->with_clause) out += "WITH ";
    auto* w = static_cast<SubqueryRef*>(lfirst(c));
    // A WITH element is a subquery reference whose alias supplies the name and the optional column
    // list.
    add_quoted_name(out, w->alias ? w->alias->name : "");
    if (w->alias && w->alias->col_names) {
      out += "(";
      add_names(out, w->alias->col_names, true);
      out += ")";
    }
    out += " AS (";
    node2str(reinterpret_cast<Node*>(w->query), out);
    out += lnext(c) ? "),\r\n" : ")\r\n";
  }
  if (s->set_op == 0) {
    out += s->distinct ? " SELECT DISTINCT\r\n" : " SELECT\r\n";
    add_list(out, s->target_list, ",\r\n");
    if (s->from_clause) {
      out += "\r\nFROM\r\n";
      add_list(out, s->from_clause, ",\r\n");
    }
    if (s->where_clause) {
      out += "\r\nWHERE ";
      node2str(s->where_clause, out);
    }
    // START WITH and KEEP are looked at only inside this branch, so they do not print without a
    // CONNECT BY.
    if (s->connect_by) {
      out += "\r\nCONNECT BY ";
      node2str(s->connect_by, out);
      if (s->start_with) {
        out += "\r\nSTART WITH ";
        node2str(s->start_with, out);
      }
      if (s->keep_clause) {
        out += "\r\nKEEP ";
        node2str(s->keep_clause, out);
      }
    }
    if (s->group_clause) {
      out += "\r\nGROUP BY ";
      add_list(out, s->group_clause);
    }
    if (s->having_clause) {
      out += "\r\nHAVING ";
      node2str(s->having_clause, out);
    }
  } else {
    // Both sides are bracketed so that nested set operations keep their grouping, as in (A UNION
    // B) EXCEPT (C), and a side's own ORDER BY or LIMIT stays with that side.
    paren(out, reinterpret_cast<Node*>(s->larg));
    static const char* const words[] = {"", "\r\nUNION ", "\r\nINTERSECT ", "\r\nEXCEPT "};
    if (s->set_op >= 1 && s->set_op <= 3) out += words[s->set_op];
    if (s->set_all) out += " ALL ";
    if (s->corresponding) {
      out += " CORRESPONDING ";
      // A list whose first element is null stands for CORRESPONDING without a BY list.
      if (lfirst(s->corresponding)) {
        out += " BY ";
        add_names(out, s->corresponding, true);
        out += " ";
      }
    }
    out += "\r\n(";
    node2str(reinterpret_cast<Node*>(s->rarg), out);
    out += ")";
  }
  if (s->sort_clause) {
    out += "\r\nORDER BY ";
    add_list(out, s->sort_clause);
  }
  if (s->limit_count) {
    out += "\r\nLIMIT ";
    raw_count(out, s->limit_count);
  }
  if (s->limit_offset) {
    out += "\r\nOFFSET ";
    raw_count(out, s->limit_offset);
  }
  // A null entry prints a plain FOR UPDATE. Named entries share one FOR UPDATE OF, so the names t1
  // and s.t2 give one clause with a comma between them; this flag tells the first name from the
  // later ones.
  bool named_seen = false;
  for (List* c = s->for_update; c; c = lnext(c)) {
    out += " ";
    const auto* name = static_cast<const char*>(lfirst(c));
    if (!name) {
      out += " FOR UPDATE";
      continue;
    }
    out += named_seen ? "," : "FOR UPDATE OF ";
    named_seen = true;
    char buf[NAME_PART_BUF];
    // This must come before the strcpy below, which does not check the size of the buffer.
    if (strlen(name) >= sizeof buf) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, name);
    strcpy(buf, name);
    char* parts[3];
    int n = 0;
    for (char* p = buf;;) {
      char* dot = strchr(p, '.');
      // Reached with three parts stored and a fourth begun. The earlier dots are zero bytes by
      // now, so for a.b.c.d the error names just a.
      if (n == 3) {
        char* first_dot = strchr(buf, '.');
        if (first_dot) *first_dot = 0;
        qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, buf);
      }
      parts[n++] = p;
      if (!dot) break;
      *dot = 0;
      p = dot + 1;
    }
    for (int i = 0; i < n; ++i) {
      if (i) out += ".";
      add_quoted_name(out, parts[i]);
    }
  }
  int degree = s->h.parallel;
  // A degree of 0 or 1 means no parallel hint and prints nothing.
  if (degree > 1) {
    out += " PARALLEL ";
    add_int(out, degree);
  }
}

void raw_returning(XString& out, List* l) {
  if (!l) return;
  out += " RETURNING ";
  add_list(out, l);
}

// Shared by DELETE and UPDATE. The cursor name covers the positioned form, which changes the row
// the cursor stands on.
void raw_where(XString& out, Node* where, const char* cursor) {
  if (where) {
    out += " WHERE ";
    node2str(where, out);
  }
  if (cursor) {
    out += " WHERE CURRENT OF ";
    add_quoted_name(out, cursor);
  }
}

// A bit within h.dml_options, tested with a mask because other bits may be set beside it.
constexpr int32_t DML_NO_UNDO = 2;

void raw_insert(InsertStmt* s, XString& out) {
  out += " INSERT INTO ";
  node2str(s->relation, out);
  if (s->columns) {
    out += "(";
    add_list(out, s->columns);
    out += ")";
  }
  // The source is chosen in order: literal rows, then a query, then DEFAULT VALUES when neither is
  // there. Each element of values_rows is itself a list, so two rows print as (1,2),(3,4).
  if (s->values_rows) {
    out += " VALUES ";
    for (List* c = s->values_rows; c; c = lnext(c)) {
      out += "(";
      add_list(out, static_cast<List*>(lfirst(c)));
      out += lnext(c) ? ")," : ")";
    }
  } else if (s->query) {
    out += " (";
    node2str(s->query, out);
    out += ")";
  } else {
    out += " DEFAULT VALUES ";
  }
  raw_returning(out, s->returning);
}

void raw_delete(DeleteStmt* s, XString& out) {
  out += " DELETE ";
  node2str(s->relation, out);
  if (s->from_clause) {
    out += " FROM ";
    add_list(out, s->from_clause);
  }
  raw_where(out, s->where_clause, s->cursor_name);
  raw_returning(out, s->returning);
  if (s->h.dml_options & DML_NO_UNDO) out += " WITH NO UNDO";
}

void raw_update(UpdateStmt* s, XString& out) {
  out += " UPDATE ";
  add_list(out, s->tables);
  out += " SET ";
  // In the row form one query feeds all the targets, as in SET (a,b) = (SELECT ...), so only the
  // target of each entry is printed and its value is not read.
  if (s->row_query) {
    out += " ( ";
    for (List* c = s->set_list; c; c = lnext(c)) {
      if (c != s->set_list) out += ",";
      node2str(reinterpret_cast<Node*>(static_cast<UpdTarget*>(lfirst(c))->target), out);
    }
    out += " ) = (";
    node2str(s->row_query, out);
    out += ")";
  } else {
    for (List* c = s->set_list; c; c = lnext(c)) {
      if (c != s->set_list) out += ",";
      auto* t = static_cast<UpdTarget*>(lfirst(c));
      node2str(reinterpret_cast<Node*>(t->target), out);
      out += "=";
      // A null value stands for the keyword DEFAULT, not for SQL NULL, which would be a constant
      // node.
      if (t->value) node2str(t->value, out);
      else out += "DEFAULT";
    }
  }
  if (s->from_clause) {
    out += " FROM ";
    add_list(out, s->from_clause);
  }
  raw_where(out, s->where_clause, s->cursor_name);
  raw_returning(out, s->returning);
  if (s->h.dml_options & DML_NO_UNDO) out += " WITH NO UNDO";
}

// ---- analysed trees ----

void an_const(ExprConst* c, XString& out) {
  const QVVar* v = var_deref(&c->value);
  // An absent value prints as a bare NULL whatever its type, and the test must come before the
  // bytes are read below.
  if (!var_present(v)) {
    out += " NULL ";
    return;
  }
  const void* b = var_bytes(v);
  char buf[NUM_BUF];
  int32_t id = c->type ? c->type->type_id : 0;
  // The numeric cases copy the bytes into a local variable of the right width rather than casting
  // the pointer, since the stored bytes need not be aligned for that type.
  switch (id) {
    case TYPE_BOOL: out += *static_cast<const uint8_t*>(b) ? "TRUE" : "FALSE"; break;
    case TYPE_TINYINT: { int8_t x; memcpy(&x, b, 1); add_int(out, x); break; }
    case TYPE_SMALLINT: { int16_t x; memcpy(&x, b, 2); add_int(out, x); break; }
    case TYPE_INTEGER: { int32_t x; memcpy(&x, b, 4); add_int(out, x); break; }
    case TYPE_BIGINT: { int64_t x; memcpy(&x, b, 8); add_int(out, x); break; }
    case TYPE_NUMERIC: {
      uint8_t dec[DEC_MAX_LEN] = {};
      uint32_t n = var_len(v);
      // The copy is capped at DEC_MAX_LEN so that a longer value cannot overrun the local buffer,
      // and numeric2str is given the same capped length.
      memcpy(dec, b, n < DEC_MAX_LEN ? n : DEC_MAX_LEN);
      numeric2str(dec, static_cast<int>(n < DEC_MAX_LEN ? n : DEC_MAX_LEN), buf);
      out += buf;
      break;
    }
    // Eight significant digits for a float and sixteen for a double hide the binary rounding: the
    // float nearest to 0.1 prints as 0.1, where nine digits would give 0.100000001.
    case TYPE_FLOAT: { float x; memcpy(&x, b, 4); snprintf(buf, sizeof buf, "%.8g", static_cast<double>(x)); out += buf; break; }
    case TYPE_DOUBLE: { double x; memcpy(&x, b, 8); snprintf(buf, sizeof buf, "%.16g", x); out += buf; break; }
    case TYPE_DATE: {
      int32_t days;
      memcpy(&days, b, 4);
      tagDateTime tm{};
      date2tm(days, &tm);
      // The mask used here is also written into the text as the second argument of TO_XDATE, so
      // the two must stay the same. The datetime case below has the same tie between its mask and
      // TO_DATE.
      tm2str(tm, buf, sizeof buf, "YYYY-MM-DD", 1);
      out += "TO_XDATE('";
      out += buf;
      out += "','YYYY-MM-DD')";
      break;
    }
    case TYPE_TIME: {
      int32_t ms;
      memcpy(&ms, b, 4);
      time2str(ms, buf);
      out += "'";
      out += buf;
      out += "'";
      break;
    }
    case TYPE_DATETIME: {
      int64_t us;
      memcpy(&us, b, 8);
      tagDateTime tm{};
      dt2tm(us, &tm);
      // Six fraction digits: the text keeps every microsecond of the value.
      tm2str(tm, buf, sizeof buf, "YYYY-MM-DD HH24:MI:SSSSSSSS", 3);
      out += "TO_DATE('";
      out += buf;
      out += "','YYYY-MM-DD HH24:MI:SSSSSSSS')";
      break;
    }
    case TYPE_CHAR: add_literal(out, static_cast<const char*>(b), static_cast<int>(var_len(v))); break;
    // A type without a case raises an error instead of leaving a gap in the SQL text.
    default: qv_raise(ERR_ERROR, err::NO_SQL_TEXT);
  }
}

void an_relation_cols(Relation* r, XString& out) {
  out += "(";
  for (int i = 0; i < r->ncols; ++i) {
    RColumn* c = r->cols[i];
    // Stops at the first missing column or name, so the list holds just the leading named columns.
    if (!c || !c->vname) break;
    if (i) out += ",";
    add_quoted_name(out, c->vname);
  }
  out += ")";
}

void an_query(Query* q, XString& out) {
  check_stack();
  // A set operation prints its two sides in brackets and returns at once; the select clauses below
  // belong to plain queries.
  if (q->setop) {
    auto* s = static_cast<RSetOp*>(q->setop);
    out += "(";
    node2str(as_node(s->left), out);
    switch (s->op_kind) {
      case SETOP_UNION: out += s->all ? ")UNION ALL(" : ")UNION("; break;
      case SETOP_INTERSECT: out += s->all ? ")INTERSECT ALL(" : ")INTERSECT("; break;
      case SETOP_EXCEPT: out += s->all ? ")EXCEPT ALL(" : ")EXCEPT("; break;
      default: break;
    }
    node2str(as_node(s->right), out);
    out += ")";
    return;
  }
  // Queries of other kinds add nothing to the text.
  if (q->kind != QRY_SELECT) return;
  out += "SELECT ";
  if (q->distinct) out += " DISTINCT ";
  add_list(out, q->targets);
  if (q->rels) {
    out += " FROM ";
    add_list(out, q->rels);
  }
  if (q->where) {
    out += " WHERE ";
    node2str(as_node(q->where), out);
  }
  if (q->group_exprs) {
    out += " GROUP BY";
    add_list(out, q->group_exprs);
  }
  if (q->having) {
    out += " HAVING ";
    node2str(as_node(q->having), out);
  }
  if (q->order && !q->distinct) {
    out += "ORDER BY ";
    add_list(out, q->order);
  }
}

void an_rtable(RTable* t, XString& out) {
  add_quoted_name(out, t->name ? t->name : "");
  if (!t->alias) return;
  // An alias equal to the table name is left out as redundant. The catalog setting g_cata_caps
  // decides whether astricmp or the exact strcmp makes the comparison.
  bool same = t->name && (g_cata_caps ? !astricmp(t->alias, t->name) : !strcmp(t->alias, t->name));
  if (same) return;
  out += " AS ";
  add_quoted_name(out, t->alias);
}

void an_subjoin(RSubJoin* j, XString& out) {
  out += "(";
  node2str(as_node(j->left), out);
  switch (j->op_kind) {
    case JOIN_INNER: out += " INNER JOIN "; break;
    case JOIN_LEFT: out += " LEFT JOIN "; break;
    case JOIN_FULL: out += " FULL JOIN "; break;
    case JOIN_RIGHT: out += " RIGHT JOIN "; break;
    default:
      if (j->natural) out += " NATURAL JOIN ";
  }
  node2str(as_node(j->right), out);
  if (j->join_cond) {
    out += " ON ";
    node2str(as_node(j->join_cond), out);
  }
  out += ")";
  // An alias that starts with a question mark is left out along with its column list. an_subqry
  // does the same for one that starts with a less-than sign.
  if (j->alias && j->alias[0] != '?') {
    out += " AS ";
    add_quoted_name(out, j->alias);
    an_relation_cols(j, out);
  }
}

void an_subqry(RSubQry* s, XString& out) {
  paren(out, as_node(s->query));
  if (s->alias && s->alias[0] != '<') {
    out += "as ";
    add_quoted_name(out, s->alias);
    an_relation_cols(s, out);
  }
}

void an_sublink(ExprSubLink* s, XString& out) {
  switch (s->kind) {
    case SUBLK_EXISTS: out += " EXISTS ("; break;
    case SUBLK_NOT_EXISTS: out += " NOT EXISTS ("; break;
    case SUBLK_EXPR:
      // While t_verb is set the subquery is replaced by its generated name, so the text reads
      // (SublkExpr_0) for a counter of 0, and the sublink's own name is not printed.
      if (t_verb) {
        out += "(";
        verb_sublink_name(s, out);
        out += ")";
        return;
      }
      paren(out, as_node(s->sub));
      if (s->name && s->name[0] != '<') {
        out += " AS ";
        add_quoted_name(out, s->name);
      }
      return;
    default: {
      out += "(";
      add_list(out, s->lefts);
      out += ") ";
      // Indexed by the operator code, so the order must follow the ROP_ values from ROP_EQ to
      // ROP_NE. The range test below keeps other codes from reading past the table.
      static const char* const ops[] = {"", "=", ">", "<", ">=", "<=", "<>"};
      if (s->op >= ROP_EQ && s->op <= ROP_NE) out += ops[s->op];
      out += s->kind == SUBLK_ALL ? " ALL(" : s->kind == SUBLK_ANY ? " ANY (" : " (";
    }
  }
  // Every kind that reaches this point has opened a bracket, which is closed below around either
  // the generated name or the full subquery.
  if (t_verb) verb_sublink_name(s, out);
  else node2str(as_node(s->sub), out);
  out += ")";
}

}  // namespace

// Writes the decimal text and a zero byte; buf must have room for 12 bytes.
void i4toa(int32_t v, char* buf) {
  char tmp[12];
  int n = 0;
  // Negating in unsigned arithmetic avoids overflow for the smallest value: -2147483648 becomes
  // 2147483648, which does not fit in int32_t.
  auto u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  // Digits come out lowest first and are copied back in reverse below. The test stands at the end
  // so that zero still yields one digit.
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  char* o = buf;
  if (v < 0) *o++ = '-';
  while (n) *o++ = tmp[--n];
  *o = 0;
}

// Central dispatch on the node tag for raw and analysed trees; the helpers above come back here
// for their children. It appends to out without clearing it. A null node, or a tag without a case,
// adds nothing, so a new node type stays invisible in the text until it gets one.
void node2str(Node* n, XString& out) {
  check_stack();
  if (!n) return;
  switch (n->tag) {
    case T_InsertStmt: raw_insert(reinterpret_cast<InsertStmt*>(n), out); break;
    case T_DeleteStmt: raw_delete(reinterpret_cast<DeleteStmt*>(n), out); break;
    case T_UpdateStmt: raw_update(reinterpret_cast<UpdateStmt*>(n), out); break;
    case T_SelectStmt: raw_select(reinterpret_cast<SelectStmt*>(n), out); break;
    case T_ViewStmt: {
      auto* v = reinterpret_cast<ViewStmt*>(n);
      out += "CREATE ";
      // The mode is a set of bits that can combine: 3 prints CREATE OR REPLACE FORCE VIEW.
      if (v->create_mode & 1) out += "OR REPLACE ";
      if (v->create_mode & 2) out += "FORCE ";
      out += "VIEW ";
      add_quoted_name(out, v->name);
      if (v->columns) {
        out += "(";
        add_names(out, v->columns, true);
        out += ")";
      }
      out += "\r\nAS\r\n";
      node2str(v->query, out);
      if (v->check_option == 1) out += "\r\nWITH READ ONLY";
      else if (v->check_option == 2) out += "\r\nWITH CHECK OPTION";
      break;
    }
    case T_ExecuteStmt: {
      auto* e = reinterpret_cast<ExecuteStmt*>(n);
      out += "EXECUTE ";
      // The call form wins when present; otherwise the expression that holds the SQL text is
      // printed.
      node2str(e->call ? e->call : e->sql_text, out);
      out += " ";
      add_list(out, e->using_args);
      break;
    }
    case T_RelationExpr: {
      auto* r = reinterpret_cast<RelationExpr*>(n);
      if (r->table_func) {
        out += " TABLE(";
        node2str(r->table_func, out);
        out += ") ";
      } else {
        add_quoted_name(out, r->rel_name);
        if (r->db_link) {
          out += "@";
          add_quoted_name(out, r->db_link);
        }
      }
      raw_alias(out, r->alias, true);
      break;
    }
    case T_JoinedTable: raw_join(reinterpret_cast<JoinedTable*>(n), out); break;
    case T_SubqueryRef: {
      auto* s = reinterpret_cast<SubqueryRef*>(n);
      paren(out, reinterpret_cast<Node*>(s->query));
      raw_alias(out, s->alias, true);
      break;
    }
    case T_SortBy: {
      auto* s = reinterpret_cast<SortBy*>(n);
      node2str(s->expr, out);
      // Ascending order is the SQL default and gets no word, so only the operator > leaves a mark.
      if (s->order_op && !strcmp(s->order_op, ">")) out += " DESC";
      if (s->nulls_order == 1) out += " NULLS FIRST";
      else if (s->nulls_order == 2) out += " NULLS LAST";
      break;
    }
    case T_GroupingSet: {
      auto* g = reinterpret_cast<GroupingSet*>(n);
      out += g->kind == 1 ? "ROLLUP" : g->kind == 2 ? "CUBE" : g->kind == 3 ? "GROUPING SETS" : "";
      out += "(";
      add_list(out, g->items);
      out += ")";
      break;
    }
    case T_OpNode: raw_oper(reinterpret_cast<OpNode*>(n), out); break;
    case T_PriorNode:
      out += "PRIOR ";
      node2str(reinterpret_cast<PriorNode*>(n)->expr, out);
      break;
    case T_ConstNode: raw_const(reinterpret_cast<ConstNode*>(n), out); break;
    case T_Ident: raw_ident(reinterpret_cast<Ident*>(n), out); break;
    case T_InListNode: {
      auto* i = reinterpret_cast<InListNode*>(n);
      node2str(i->expr, out);
      out += i->is_not ? " NOT IN (" : " IN (";
      add_list(out, i->items);
      out += ")";
      break;
    }
    case T_RowInNode: {
      auto* r = reinterpret_cast<RowInNode*>(n);
      out += "(";
      add_list(out, r->row);
      out += ") ";
      out += r->is_not ? " NOT IN (" : " IN (";
      // Each element of rows is itself a list of expressions, so the result has the form (a,b) IN
      // ((1,2),(3,4)).
      for (List* c = r->rows; c; c = lnext(c)) {
        if (c != r->rows) out += ",";
        out += "(";
        add_list(out, static_cast<List*>(lfirst(c)));
        out += ")";
      }
      out += ")";
      break;
    }
    case T_LeastNode:
    case T_GreatestNode:
      out += n->tag == T_LeastNode ? " LEAST (" : " GREATEST (";
      // Both tags are read through LeastNode, which holds only as long as the two node types keep
      // args in the same place.
      add_list(out, reinterpret_cast<LeastNode*>(n)->args);
      out += ")";
      break;
    case T_WindowNode: raw_window(reinterpret_cast<WindowNode*>(n), out); break;
    case T_TargetEl: {
      auto* t = reinterpret_cast<TargetEl*>(n);
      // A target without an expression stands for the keyword DEFAULT.
      if (t->expr) node2str(t->expr, out);
      else out += "Default";
      if (t->label) {
        out += " AS ";
        add_quoted_name(out, t->label);
      }
      break;
    }
    case T_Alias: {
      // Only the star targets "*" and "rel.*" print here.
      auto* a = reinterpret_cast<Alias*>(n);
      if (a->name && strcmp(a->name, "*") == 0 && !a->col_names) {
        out += "*";
      } else if (a->name && a->col_names && !lnext(a->col_names) &&
                 strcmp(static_cast<const char*>(lfirst(a->col_names)), "*") == 0) {
        add_quoted_name(out, a->name);
        out += ".*";
      }
      break;
    }
    case T_TypeCast: raw_cast(reinterpret_cast<TypeCast*>(n), out); break;
    case T_SubLinkNode: raw_sublink(reinterpret_cast<SubLinkNode*>(n), out); break;
    case T_CaseNode: {
      auto* c = reinterpret_cast<CaseNode*>(n);
      out += " CASE ";
      // A simple CASE (and DECODE) keeps its operand.
      if (c->arg) node2str(c->arg, out);
      // The separator is empty because each WHEN clause brings its own leading space.
      add_list(out, c->whens, "");
      if (c->dflt) {
        out += " ELSE ";
        node2str(c->dflt, out);
      }
      out += " END ";
      break;
    }
    case T_WhenClause: {
      auto* w = reinterpret_cast<WhenClause*>(n);
      out += " WHEN ";
      node2str(w->cond, out);
      out += " THEN ";
      node2str(w->result, out);
      break;
    }
    case T_NvlNode: {
      auto* v = reinterpret_cast<NvlNode*>(n);
      // NVL2(a, b, c) keeps b as if_not_null and c as if_null: written order.
      out += v->if_not_null ? " NVL2(" : " NVL(";
      node2str(v->expr, out);
      out += ",";
      if (v->if_not_null) {
        node2str(v->if_not_null, out);
        out += ",";
      }
      node2str(v->if_null, out);
      out += ")";
      break;
    }
    case T_TextPattern: {
      // The operator decides what left points to: a node for the combining and bracket forms, a
      // plain C string for 't'. Reading it the wrong way would treat text as a node. The & form
      // prints as a comma.
      auto* p = reinterpret_cast<TextPattern*>(n);
      switch (p->op) {
        case '^':
        case '|':
        case '&':
          out += "(";
          node2str(static_cast<Node*>(p->left), out);
          out += p->op == '^' ? "^" : p->op == '|' ? "|" : ",";
          node2str(p->right, out);
          out += ")";
          break;
        case '[':
          out += "[";
          node2str(static_cast<Node*>(p->left), out);
          out += "]";
          break;
        case 't': add(out, p->left ? static_cast<const char*>(p->left) : ""); break;
        default: break;
      }
      break;
    }
    case T_ParamNode: {
      auto* p = reinterpret_cast<ParamNode*>(n);
      if (p->kind == 0) {
        out += "?";
      } else {
        out += ":";
        if (p->name) add_quoted_name(out, p->name);
        else add_int(out, p->number);
      }
      break;
    }
    case T_BetweenNode: {
      auto* b = reinterpret_cast<BetweenNode*>(n);
      node2str(b->expr, out);
      out += b->is_not ? " NOT BETWEEN " : " BETWEEN ";
      node2str(b->low, out);
      out += " AND ";
      node2str(b->high, out);
      break;
    }
    // Analysed trees.
    case T_Query: an_query(reinterpret_cast<Query*>(n), out); break;
    case T_RTable: an_rtable(reinterpret_cast<RTable*>(n), out); break;
    case T_RSubJoin: an_subjoin(reinterpret_cast<RSubJoin*>(n), out); break;
    case T_RSubQry: an_subqry(reinterpret_cast<RSubQry*>(n), out); break;
    case T_SetItem: {
      auto* s = reinterpret_cast<SetItem*>(n);
      node2str(as_node(s->target), out);
      out += "=";
      node2str(as_node(s->value), out);
      break;
    }
    // This wrapper and the two after it, for sort items and casts, print only the expression
    // inside, so a sort direction or cast type does not show in analysed text.
    case T_AggrItem: node2str(as_node(reinterpret_cast<AggrItem*>(n)->arg), out); break;
    case T_SortItem: node2str(as_node(reinterpret_cast<SortItem*>(n)->expr), out); break;
    case T_ExprCast: node2str(as_node(reinterpret_cast<ExprCast*>(n)->arg), out); break;
    case T_ExprAttr: add(out, get_detail_expr_name(reinterpret_cast<Expr*>(n))); break;
    case T_ExprIdxFilter: {
      auto* f = reinterpret_cast<ExprIdxFilter*>(n);
      if (f->col_name) add(out, f->col_name);
      break;
    }
    case T_ExprConst: an_const(reinterpret_cast<ExprConst*>(n), out); break;
    case T_ExprFunc: {
      auto* f = reinterpret_cast<ExprFunc*>(n);
      add_quoted_name(out, f->fname);
      out += "(";
      add_list(out, f->args);
      out += ")";
      break;
    }
    case T_ExprOp: {
      auto* o = reinterpret_cast<ExprOp*>(n);
      // A prefix operator has no left side. The brackets around the operands keep the operator
      // name apart from them, so no spaces are needed.
      if (o->left) paren(out, as_node(o->left));
      add(out, o->opname ? o->opname : "");
      paren(out, as_node(o->right));
      break;
    }
    // Each bound can include or exclude its end value, which BETWEEN cannot express, so two
    // comparisons are printed: 1 excluded and 5 included give (x)>(1) AND (x)<=(5). The argument
    // is printed twice, so under verb_node2str a sublink inside it is named and collected twice.
    case T_ExprBetween: {
      auto* b = reinterpret_cast<ExprBetween*>(n);
      paren(out, as_node(b->arg));
      out += (b->incl & BETWEEN_LOW_INCL) ? ">=" : ">";
      paren(out, as_node(b->low));
      out += " AND ";
      paren(out, as_node(b->arg));
      out += (b->incl & BETWEEN_HIGH_INCL) ? "<=" : "<";
      paren(out, as_node(b->high));
      break;
    }
    case T_ExprAnd: {
      auto* b = reinterpret_cast<ExprBool*>(n);
      out += "(";
      node2str(as_node(b->left), out);
      out += " ) AND (";
      node2str(as_node(b->right), out);
      out += ")";
      break;
    }
    case T_ExprOr: {
      auto* b = reinterpret_cast<ExprBool*>(n);
      paren(out, as_node(b->left));
      out += "OR";
      paren(out, as_node(b->right));
      break;
    }
    case T_ExprNot:
      out += " NOT";
      paren(out, as_node(reinterpret_cast<ExprBool*>(n)->right));
      break;
    case T_ExprMax2:
    case T_ExprMin2: {
      auto* m = reinterpret_cast<ExprMinMax2*>(n);
      out += n->tag == T_ExprMax2 ? "MAX(" : "MIN(";
      node2str(as_node(m->a), out);
      out += ",";
      node2str(as_node(m->b), out);
      out += ")";
      break;
    }
    case T_ExprAggRef: {
      auto* a = reinterpret_cast<ExprAggRef*>(n);
      // An aggregate without its item still prints the brackets, with no name or argument.
      add(out, a->item && a->item->aggr ? a->item->aggr->name : "");
      out += "(";
      if (a->item) node2str(as_node(a->item->arg), out);
      out += ") ";
      if (a->name) {
        out += " AS";
        add(out, a->name);
      }
      break;
    }
    case T_ExprSubLink: an_sublink(reinterpret_cast<ExprSubLink*>(n), out); break;
    case T_ExprCase: {
      auto* c = reinterpret_cast<ExprCase*>(n);
      out += " CASE ";
      add_list(out, c->whens, "");
      if (c->dflt) {
        out += " ELSE ";
        node2str(as_node(c->dflt), out);
      }
      out += " END ";
      break;
    }
    case T_ExprWhen: {
      auto* w = reinterpret_cast<ExprWhen*>(n);
      out += " WHEN ";
      node2str(as_node(w->cond), out);
      out += " THEN ";
      node2str(as_node(w->result), out);
      break;
    }
    case T_ExprNvl: {
      auto* v = reinterpret_cast<ExprNvl*>(n);
      out += v->third ? " NVL2( " : " NVL( ";
      node2str(as_node(v->first), out);
      out += ",";
      // NVL2 takes the value for a non-null operand before the one for null. The field third is
      // the former and second the latter, so third goes out first, while a plain NVL has just
      // first and second.
      if (v->third) {
        node2str(as_node(v->third), out);
        out += ",";
      }
      node2str(as_node(v->second), out);
      out += ")";
      break;
    }
    case T_ExprIsNull:
    case T_ExprNotNull:
      node2str(as_node(reinterpret_cast<ExprUnary*>(n)->arg), out);
      out += n->tag == T_ExprIsNull ? " ISNULL " : " NOTNULL ";
      break;
    case T_ExprPrior:
      out += " PRIOR ";
      node2str(as_node(reinterpret_cast<ExprUnary*>(n)->arg), out);
      break;
    case T_ExprIn: {
      auto* i = reinterpret_cast<ExprIn*>(n);
      node2str(as_node(i->arg), out);
      out += i->is_not ? " NOT IN (" : " IN (";
      add_list(out, i->items);
      out += ") ";
      break;
    }
    case T_ExprGrouping:
      out += "GROUPING(";
      node2str(as_node(reinterpret_cast<ExprGrouping*>(n)->arg), out);
      out += ")";
      break;
    case T_ExprGroupingId:
      out += "GROUPING_ID(";
      add_list(out, reinterpret_cast<ExprGroupingId*>(n)->args);
      out += ")";
      break;
    default: break;
  }
}

// Returns a block from the current memory context, which the caller then owns. A null tree gives
// an empty string.
char* strof(Node* n) {
  XString text;
  node2str(n, text);
  // Two extra bytes, because the text is ended with two zero bytes.
  auto* block = static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(text.length) + 2));
  for (int i = 0; i < text.length; ++i) block[i] = text.at(i);
  block[text.length] = block[text.length + 1] = 0;
  return block;
}

void verb_node2str(Node* n, XString& out, XVector<VerbScan>& scans, int32_t& counter) {
  VerbState state{&scans, &counter};
  // The previous state is kept so that a nested call, on the same thread, gives the outer one its
  // own list and counter back.
  VerbState* saved = t_verb;
  t_verb = &state;
  try {
    node2str(n, out);
  } catch (...) {
    // An error raised while printing must also restore the pointer, or t_verb would go on pointing
    // at this finished stack frame. Records and counter steps made before the error remain with
    // the caller.
    t_verb = saved;
    throw;
  }
  t_verb = saved;
}

// Like strof, but sublinks appear by name and their records are added to scans. Passing the same
// counter again keeps names distinct across several trees.
char* verb_strof(Node* n, XVector<VerbScan>& scans, int32_t& counter) {
  XString text;
  verb_node2str(n, text, scans, counter);
  auto* block = static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(text.length) + 2));
  for (int i = 0; i < text.length; ++i) block[i] = text.at(i);
  block[text.length] = block[text.length + 1] = 0;
  return block;
}
