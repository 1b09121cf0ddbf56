// Prints analysed expressions and query blocks. Optional parts appear only
// when set; unknown tags print as "(tag N)".
#include "tests/query/qtree_dump.h"

#include <cstdio>
#include <cstring>

#include "query/qv_nodes.h"
#include "server/list.h"
#include "types/decimal.h"

namespace qvtest {

namespace {

// Turns an analysed tree into one line of text by recursion. dump_query writes a block's clauses
// in a fixed order, handing its lists to dump_exprs, its FROM items to dump_rel and single
// expressions to dump_expr, which picks a format by node tag; a sublink leads back into
// dump_query. The unnamed helpers add leading spaces and keys, so callers can append pieces
// directly. The tree is only read and no state is kept between calls, so a node shared by several
// places is printed in full at each. Tests compare the text exactly, so a change of spacing or
// order breaks their expected strings.
std::string str(const char* s) { return s ? s : "null"; }

// A missing type gives "?", while a type without a name gives "null", so the two cases stay apart
// in the output.
std::string type_name(const TType* t) { return t ? str(t->name) : "?"; }

std::string hex(const void* p, uint32_t n) {
  std::string s;
  char b[4];
  for (uint32_t i = 0; i < n; ++i) {
    // Two digits and the terminator fit the four-byte buffer; the uint8_t cast keeps bytes above
    // 7F from being sign-extended.
    snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(p)[i]);
    s += b;
  }
  return s;
}

// The value of a constant by its type.
std::string value_text(const ExprConst* c) {
  const QVVar* v = &c->value;
  // Must come before the bytes are read: an absent value has only its type to show, as in "(Const
  // INTEGER null)".
  if (!var_present(v)) return "null";
  const void* p = var_bytes(v);
  uint32_t n = var_len(v);
  char b[80];
  // A constant without a type switches on 0 instead of dereferencing null; the default branch
  // tests the pointer again for the same reason.
  switch (c->type ? c->type->type_id : 0) {
    case TYPE_BOOL: {
      uint8_t x = *static_cast<const uint8_t*>(p);
      return x == 1 ? "TRUE" : x == 0 ? "FALSE" : "UNKNOWN";
    }
    case TYPE_TINYINT: return std::to_string(v->data.i1);
    case TYPE_SMALLINT: return std::to_string(v->data.i2);
    case TYPE_INTEGER:
    // Dates and times print as their stored integer, not in calendar form.
    case TYPE_DATE:
    case TYPE_TIME:
      return std::to_string(v->data.i4);
    case TYPE_BIGINT:
    case TYPE_DATETIME:
      return std::to_string(v->data.i8);
    case TYPE_FLOAT:
      // Nine significant digits tell any two floats apart, and seventeen do so for doubles; 0.1 as
      // a float prints as 0.100000001.
      snprintf(b, sizeof b, "%.9g", static_cast<double>(v->data.r4));
      return b;
    case TYPE_DOUBLE:
      snprintf(b, sizeof b, "%.17g", v->data.r8);
      return b;
    case TYPE_NUMERIC: {
      char t[72];
      numeric2str(static_cast<const uint8_t*>(p), static_cast<int>(n), t);
      // The scale is read from the low bits of the first stored byte and printed with the length,
      // so numbers with the same text but different storage still compare unequal.
      int scale = static_cast<const uint8_t*>(p)[0] & DEC_SCALE_MASK;
      return std::string(t) + "/" + std::to_string(scale) + " len=" + std::to_string(n);
    }
    // Built from the length, not a terminator, so trailing blanks and embedded zero bytes are
    // kept. Quotes inside the value are not doubled.
    case TYPE_CHAR: return "'" + std::string(static_cast<const char*>(p), n) + "'";
    case TYPE_TIMEZ: {
      int32_t ms;
      int16_t zone;
      // The zone follows directly after the four-byte time, and after eight bytes in the case
      // below. memcpy reads both without requiring p to be aligned.
      memcpy(&ms, p, 4);
      memcpy(&zone, static_cast<const char*>(p) + 4, 2);
      return std::to_string(ms) + "@" + std::to_string(zone);
    }
    case TYPE_DATETIMEZ: {
      int64_t us;
      int16_t zone;
      memcpy(&us, p, 8);
      memcpy(&zone, static_cast<const char*>(p) + 8, 2);
      return std::to_string(us) + "@" + std::to_string(zone) + " len=" + std::to_string(n);
    }
    default:
      // These range tests rely on the interval type ids being consecutive: the first group holds a
      // 32-bit count, the second a 64-bit one. A new id placed inside a range takes that range's
      // format.
      if (c->type && c->type->type_id >= TYPE_INTERVAL_Y && c->type->type_id <= TYPE_INTERVAL_MI)
        return std::to_string(v->data.i4);
      if (c->type && c->type->type_id >= TYPE_INTERVAL_D2S && c->type->type_id <= TYPE_INTERVAL_S)
        return std::to_string(v->data.i8);
      return "x'" + hex(p, n) + "'";
  }
}

std::string mod_text(int32_t typmod, const TType* t) {
  // Zero and negative modifiers both count as unset.
  if (typmod <= 0) return "";
  if (t && t->type_id == TYPE_NUMERIC)
    return " mod=" + std::to_string(prec_of(typmod)) + "," + std::to_string(scale_of(typmod));
  return " mod=" + std::to_string(typmod);
}

// Each operand gets a leading space, and a null one prints as "null", so the remaining operands
// keep their positions. Use opt for operands that should vanish when absent.
std::string kids(std::initializer_list<const Expr*> l) {
  std::string s;
  for (const Expr* e : l) s += " " + dump_expr(e);
  return s;
}

std::string opt(const char* key, const Expr* e) { return e ? std::string(" ") + key + "=" + dump_expr(e) : ""; }

}  // namespace

// An empty list is a null pointer here and prints as "()".
std::string dump_exprs(const List* l) {
  std::string s = "(";
  for (const List* c = l; c; c = c->next) {
    if (c != l) s += " ";
    s += dump_expr(static_cast<const Expr*>(lfirst(c)));
  }
  return s + ")";
}

std::string dump_expr(const Expr* e) {
  if (!e) return "null";
  // Only column references and ROWNUM append this mark; on other nodes the flag does not show.
  std::string flags = (e->flags & EXPR_HIDDEN_ROWID) ? " hidden" : "";
  switch (e->tag) {
    case T_ExprConst: {
      auto* c = static_cast<const ExprConst*>(e);
      return "(Const " + type_name(c->type) + " " + value_text(c) + mod_text(c->typmod, c->type) + ")";
    }
    case T_ExprAttr: {
      auto* a = static_cast<const ExprAttr*>(e);
      // The qualifier is rel_name, not the FROM alias: T.A read through alias X still prints
      // "(Attr T.A #0)". Without a rel_name the column stands alone, as in "(Attr A #0)".
      return std::string(a->row_mode == ROW_NEW ? "(New " : a->row_mode == ROW_OLD ? "(Old " : "(Attr ") + (a->rel_name ? std::string(a->rel_name) + "." : "") + str(a->col_name) + " #" +
             std::to_string(a->col) + (a->name ? std::string(" as ") + a->name : "") + flags + ")";
    }
    case T_ExprCast: return "(Cast " + type_name(e->type) + mod_text(e->typmod, e->type) + kids({static_cast<const ExprCast*>(e)->arg}) + ")";
    case T_ExprIsNull: return "(IsNull" + kids({static_cast<const ExprUnary*>(e)->arg}) + ")";
    case T_ExprNotNull: return "(NotNull" + kids({static_cast<const ExprUnary*>(e)->arg}) + ")";
    case T_ExprPrior: return "(Prior" + kids({static_cast<const ExprUnary*>(e)->arg}) + ")";
    case T_ExprRowNum: return "(RowNum" + flags + ")";
    case T_ExprOp: {
      auto* o = static_cast<const ExprOp*>(e);
      std::string s = "(" + str(o->opname);
      // A prefix operator has no left operand and prints just the right one, which is written even
      // when null.
      if (o->left) s += " " + dump_expr(o->left);
      return s + " " + dump_expr(o->right) + opt("escape", o->third) + ")";
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto* o = static_cast<const ExprBool*>(e);
      return std::string(e->tag == T_ExprAnd ? "(AND" : "(OR") + kids({o->left, o->right}) + ")";
    }
    // NOT keeps its operand in the right field of ExprBool.
    case T_ExprNot: return "(NOT" + kids({static_cast<const ExprBool*>(e)->right}) + ")";
    case T_ExprBetween: {
      auto* b = static_cast<const ExprBetween*>(e);
      return "(Between " + std::to_string(b->incl) + kids({b->arg, b->low, b->high}) + ")";
    }
    case T_ExprMax2:
    case T_ExprMin2: {
      auto* m = static_cast<const ExprMinMax2*>(e);
      return std::string(e->tag == T_ExprMax2 ? "(Max2" : "(Min2") + kids({m->a, m->b}) + ")";
    }
    case T_ExprLeast:
    case T_ExprGreatest:
      return std::string(e->tag == T_ExprLeast ? "(Least " : "(Greatest ") +
             dump_exprs(static_cast<const ExprList*>(e)->args) + ")";
    case T_ExprFunc: {
      auto* f = static_cast<const ExprFunc*>(e);
      return "(Func " + str(f->fname) + " " + dump_exprs(f->args) + ")";
    }
    case T_ExprAggRef: {
      auto* a = static_cast<const ExprAggRef*>(e);
      // The aggregate function is not named, so references to different aggregates over the same
      // argument print alike. A missing item and a missing argument both give "null".
      return "(AggRef" + kids({a->item ? a->item->arg : nullptr}) + ")";
    }
    case T_ExprCase: {
      auto* c = static_cast<const ExprCase*>(e);
      return "(Case " + dump_exprs(c->whens) + opt("else", c->dflt) + ")";
    }
    case T_ExprWhen: {
      auto* w = static_cast<const ExprWhen*>(e);
      return "(When" + kids({w->cond, w->result}) + ")";
    }
    case T_ExprNvl: {
      auto* n = static_cast<const ExprNvl*>(e);
      return "(Nvl" + kids({n->first, n->second}) + opt("third", n->third) + ")";
    }
    case T_ExprIn: {
      auto* i = static_cast<const ExprIn*>(e);
      return std::string(i->is_not ? "(NotIn" : "(In") + kids({i->arg}) + " " + dump_exprs(i->items) + ")";
    }
    case T_ExprVIn: {
      auto* v = static_cast<const ExprVIn*>(e);
      std::string rows;
      // Each element of rows is itself a list, so two rows print as "((1 2) (3 4))" with constants
      // in place of the digits.
      for (const List* c = v->rows; c; c = c->next)
        rows += (rows.empty() ? "" : " ") + dump_exprs(static_cast<const List*>(lfirst(c)));
      return std::string(v->is_not ? "(NotVIn " : "(VIn ") + dump_exprs(v->row) + " (" + rows + "))";
    }
    case T_ExprGrouping: return "(Grouping" + kids({static_cast<const ExprGrouping*>(e)->arg}) + ")";
    case T_ExprGroupingId: return "(GroupingId " + dump_exprs(static_cast<const ExprGroupingId*>(e)->args) + ")";
    case T_ExprLevelPseudo: {
      auto* l = static_cast<const ExprLevelPseudo*>(e);
      return "(Level " + std::to_string(l->kind) + opt("arg", l->arg) + ")";
    }
    case T_ExprParam: {
      auto* p = static_cast<const ExprParam*>(e);
      return "(Param " + std::to_string(p->index) + (p->pname ? std::string(" :") + p->pname : "") + " " +
             type_name(p->type) + ")";
    }
    case T_ExprMSubAttr: return "(MSubAttr " + std::to_string(static_cast<const ExprMSubAttr*>(e)->col) + ")";
    case T_ExprSubLink: {
      auto* s = static_cast<const ExprSubLink*>(e);
      return "(SubLink " + std::to_string(s->kind) + " " + dump_exprs(s->lefts) + " " + dump_query(s->sub) +
             opt("corr", s->corr_cond) + ")";
    }
    case T_ExprWindow: {
      auto* w = static_cast<const ExprWindow*>(e);
      std::string order;
      for (const List* c = w->order; c; c = c->next) {
        auto* si = static_cast<const SortItem*>(lfirst(c));
        // Only the direction is printed here; nulls_first is shown for a block's ORDER BY but not
        // for a window's.
        order += std::string(order.empty() ? "" : " ") + (si->dir < 0 ? "-" : "+") + dump_expr(si->expr);
      }
      return "(Window " + std::to_string(w->fkind) + opt("arg", w->arg) + " part=" + dump_exprs(w->partition) +
             " order=(" + order + "))";
    }
    default:
      if (is_member_tag(e->tag)) return "(Member " + std::to_string(e->tag) + ")";
      return "(tag " + std::to_string(e->tag) + ")";
  }
}

std::string dump_rel(const Relation* r) {
  if (!r) return "null";
  // Indexed by distance from T_RTable, so the names must follow the order of the relation tags up
  // to T_RWithRef.
  static const char* const kinds[] = {"RTable", "RSubJoin", "RSubQry", "RSetOp", "RWithRef"};
  std::string s = "(";
  s += (r->tag >= T_RTable && r->tag <= T_RWithRef) ? kinds[r->tag - T_RTable] : "tag";
  s += " " + str(r->name);
  if (r->alias) s += std::string(" alias=") + r->alias;
  // Joins and subqueries list their columns; a column whose value is no
  // plain column reference shows it.
  if (r->tag == T_RSubJoin || r->tag == T_RSubQry || r->tag == T_RWithRef) {
    s += " [";
    for (int32_t i = 0; i < r->ncols; ++i) {
      const RColumn* c = r->cols[i];
      // vname, when set, takes precedence over the column's own name.
      s += (i ? " " : "") + str(c->vname ? c->vname : c->name);
      // Restricted to joins. The merged column of a FULL JOIN with USING, for example, prints as
      // "ID=(Case ...)".
      if (c->src && c->src->tag != T_ExprAttr && r->tag == T_RSubJoin) s += "=" + dump_expr(c->src);
    }
    s += "]";
  }
  return s + ")";
}

std::string dump_query(const Query* q) {
  if (!q) return "null";
  std::string s = "(Query " + std::to_string(q->kind);
  if (q->distinct) s += " distinct";
  s += " " + dump_exprs(q->targets);
  if (q->rels) {
    s += " from=(";
    for (const List* c = q->rels; c; c = c->next)
      s += (c == q->rels ? "" : " ") + dump_rel(static_cast<const Relation*>(lfirst(c)));
    s += ")";
  }
  s += opt("where", q->where);
  if (q->group_exprs) s += " group=" + dump_exprs(q->group_exprs);
  s += opt("having", q->having);
  if (q->order) {
    s += " order=(";
    for (const List* c = q->order; c; c = c->next) {
      auto* si = static_cast<const SortItem*>(lfirst(c));
      // The sign gives the direction and "nf" marks nulls first, so a descending key with nulls
      // first starts "-nf(".
      s += std::string(c == q->order ? "" : " ") + (si->dir < 0 ? "-" : "+") + (si->nulls_first ? "nf" : "") +
           dump_expr(si->expr);
    }
    s += ")";
  }
  if (q->target_rel) s += " target=" + dump_rel(q->target_rel);
  // Each VALUES row gets its own "row=" key instead of sharing one list.
  for (const List* c = q->insert_rows; c; c = c->next) s += " row=" + dump_exprs(static_cast<const List*>(lfirst(c)));
  if (q->insert_query) s += " source=" + dump_query(q->insert_query);
  if (q->set_items) {
    s += " set=(";
    for (const List* c = q->set_items; c; c = c->next) {
      auto* si = static_cast<const SetItem*>(lfirst(c));
      s += std::string(c == q->set_items ? "" : " ") + dump_expr(si->target) + "=" + dump_expr(si->value);
      // Position 0 means none and is left out; otherwise the number follows the value, as in "@2".
      if (si->sub_pos) s += "@" + std::to_string(si->sub_pos);
    }
    s += ")";
  }
  if (q->returning) s += " returning=" + dump_exprs(q->returning);
  // A limit of 0 is a real limit and prints; a negative one means no limit. An offset of 0 prints
  // nothing, the same as no offset.
  if (q->limit >= 0) s += " limit=" + std::to_string(q->limit);
  if (q->offset) s += " offset=" + std::to_string(q->offset);
  return s + ")";
}

}  // namespace qvtest
