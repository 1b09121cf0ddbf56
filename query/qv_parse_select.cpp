// SELECT block analysis: the clauses in their fixed order and the grouping
// rules over targets, HAVING and ORDER BY.
#include "query/qv_parse_select.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_type.h"
#include "catalog/cata_table.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/ident_names.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_aggr.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_from.h"
#include "query/qv_parse_sublink.h"
#include "server/dbc.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "types/conv_table.h"
#include "server/qv_assert.h"
#include "types/type_ids.h"

namespace {

// Saves the thread's source position and puts it back on every exit.
struct PosGuard {
  // The size of this array fixes how much of parse_pos is saved and restored, so it must match the
  // length of that field.
  int32_t saved[4];
  PosGuard() { memcpy(saved, curr_thd()->parse_pos, sizeof saved); }
  ~PosGuard() { memcpy(curr_thd()->parse_pos, saved, sizeof saved); }
};

// The schema id a qualifier part names; 280 when none.
int32_t schema_of(const char* name) {
  int32_t id = find_schema_id(curr_thd()->db_id, name);
  // Zero and negative ids both count as not found, which leaves 0 free to mean "no schema given"
  // in the callers.
  if (id <= 0) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, name);
  return id;
}

// A dotted qualifier "[db.]schema.table" or "table": the schema id (0
// none) and the table part; 279 for more than three parts.
const char* split_qualifier(const char* qual, int32_t* schema) {
  *schema = 0;
  // An unqualified column takes this path: the table stays null and the schema stays 0.
  if (!qual) return nullptr;
  check_name_len(qual);
  List* parts = names2list(qual);
  int n = length(parts);
  if (n > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, qual);
  // A lone part is handed back as the caller's own text rather than the piece from the split list.
  if (n == 1) return qual;
  *schema = schema_of(static_cast<char*>(nth(n - 2, parts)));
  // For "d.s.t" n is 3, so the schema is part 1 (s) and the table part 2 (t); the database part is
  // not looked up here.
  return static_cast<char*>(nth(n - 1, parts));
}

// Tells a literal position such as GROUP BY 2 from an ordinary expression. GROUP BY passes true
// for `bigint` and ORDER BY false, so a BIGINT constant is a position in the first and a plain
// constant in the second. A constant without a present value is not a position.
bool is_int_const(const Expr* e, bool bigint) {
  if (e->tag != T_ExprConst || !e->type || !var_present(&static_cast<const ExprConst*>(e)->value)) return false;
  int32_t id = e->type->type_id;
  return id == TYPE_TINYINT || id == TYPE_SMALLINT || id == TYPE_INTEGER || (bigint && id == TYPE_BIGINT);
}

// Reads the member of the value that fits the constant's type. Whatever is not one of the three
// small types is read as 64 bits wide, so the caller must have passed the constant through
// is_int_const first.
int64_t int_value(const ExprConst* c) {
  switch (c->type->type_id) {
    case TYPE_TINYINT: return c->value.data.i1;
    case TYPE_SMALLINT: return c->value.data.i2;
    case TYPE_INTEGER: return c->value.data.i4;
    default: return c->value.data.i8;
  }
}

// The target at a 1-based position; `err` when out of range.
Expr* target_at(Query* q, const ExprConst* c, int err) {
  // The range is tested in 64 bits, before the position is narrowed to int for nth; a huge BIGINT
  // is therefore refused instead of wrapping round to a valid position.
  int64_t pos = int_value(c);
  if (pos < 1 || pos > length(q->targets)) qv_raise(ERR_ERROR, err);
  return static_cast<Expr*>(nth(static_cast<int>(pos - 1), q->targets));
}

// Aggregates without GROUP BY count too: the whole input is then one group and the same column
// rules hold.
bool grouped(const Query* q) { return q->group_exprs || q->aggregates; }

// Travels through the expression walk as its untyped argument: `q` is the block whose rule is
// checked, `bad` the first offending column, null while none is found.
struct GroupCheck {
  Query* q;
  Expr* bad;
};

// A grouping expression, also under another output name.
bool in_group(const Query* q, const Expr* e) {
  // Compares by structure and without the output name, so SELECT a + b AS s still matches GROUP BY
  // a + b.
  for (List* l = q->group_exprs; l; l = lnext(l))
    if (same_but_name(static_cast<const Expr*>(lfirst(l)), e)) return true;
  return false;
}

// Returns 1 to let the walk go down into the operands and 0 to leave them out.
int8_t group_visit(Expr* e, void* arg, void*) {
  auto* s = static_cast<GroupCheck*>(arg);
  // The whole expression is compared before its parts. With GROUP BY a + b, the target a + b
  // matches at the top and its columns are not looked at, while a + 1 goes down to a, which is
  // then the violation. Once a violation is found, later nodes are skipped and the first one is
  // kept.
  if (s->bad || in_group(s->q, e)) return 0;
  switch (e->tag) {
    case T_ExprAggRef: {
      // The block's own aggregate or an enclosing block's is one value per
      // group; a subquery's may read this block's columns.
      AggrItem* item = static_cast<ExprAggRef*>(e)->item;
      if (!item) return 0;
      // Climbs from the checked block through its parents; an owner found on the way means the
      // aggregate is constant within a group.
      for (Query* b = s->q; b; b = b->parent)
        if (item->owner == b) return 0;
      return 1;
    }
    case T_ExprGrouping:
    case T_ExprGroupingId: return 0;
    case T_ExprAttr:
      // A column of an enclosing block is one value for the whole group (its
      // own block checks it); one of a subquery's block varies inside it.
      if (static_cast<ExprAttr*>(e)->owner != s->q) return 0;
      // A column of this very block that is not a grouping expression and not inside an aggregate
      // has many values per group.
      s->bad = e;
      return 0;
    default: return 1;
  }
}

// The first column that breaks the grouping rule, or null.
Expr* grouping_violation(Query* q, Expr* e) {
  GroupCheck s{q, nullptr};
  traver_expr(e, group_visit, &s, nullptr);
  return s.bad;
}

// An aggregate of block q (an enclosing block's is an outer value there).
int8_t is_aggr_in_where(Expr* e, void* q, void*) {
  if (e->tag == T_ExprAggRef) {
    AggrItem* it = static_cast<ExprAggRef*>(e)->item;
    // A result of 1 reports a find and -1 lets the search go on, so an enclosing block's aggregate
    // is no find in itself.
    return it && it->owner == q ? 1 : -1;
  }
  // GROUPING and GROUPING_ID are refused whichever block they belong to, since groups do not exist
  // yet when WHERE filters rows.
  if (e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId) return 1;
  if (e->tag == T_ExprSubLink) return 0;
  return -1;
}

int8_t is_level_pseudo(Expr* e, void*, void*) { return e->tag == T_ExprLevelPseudo ? 1 : -1; }

// Compares the relation and column number, not the name, so a column shown under another label
// counts as well.
bool has_plain_target(Query* q, Relation* r, int32_t col) {
  for (List* c = q->targets; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->rel == r && static_cast<ExprAttr*>(e)->col == col)
      return true;
  }
  return false;
}

// Whether a join column's value comes from `member`, followed through
// nested joins; merged columns come from neither side.
bool column_from(RColumn* c, Relation* member) {
  if (c->merged) return false;
  Expr* e = c->src;
  while (e && e->tag == T_ExprAttr) {
    auto* a = static_cast<ExprAttr*>(e);
    if (a->rel == member) return true;
    // The chain goes on only through a join, whose columns stand for those of its members. A
    // negative column number, such as the -1 of ROWID, has no entry in `cols` to follow.
    if (!a->rel || a->rel->tag != T_RSubJoin || a->col < 0) return false;
    // With (a JOIN b) JOIN c and member a, the outer column's source is a column of the inner
    // join, and that column's source is a column of a: two steps lead to the member.
    RColumn* inner = a->rel->cols[a->col];
    if (inner->merged) return false;
    e = inner->src;
  }
  return false;
}

// Both callers ask this before they look at the FROM relations, so NEW, OLD and their trigger
// aliases win over a table of the same name.
bool is_new_old(const char* qual) {
  Thd* thd = curr_thd();
  return name_matches(qual, "NEW") || name_matches(qual, "OLD") || name_matches(qual, thd->trig_new_alias) ||
         name_matches(qual, thd->trig_old_alias);
}

// NEW.c / OLD.c / NEW.* of the trigger's table into the targets.
void new_old_targets(Query* q, const char* qual, const char* col) {
  Thd* thd = curr_thd();
  Table* t = thd->trig_table;
  if (!t) qv_raise(ERR_ERROR, err::NEW_OLD_OUTSIDE);
  int32_t row = name_matches(qual, "NEW") || name_matches(qual, thd->trig_new_alias) ? ROW_NEW : ROW_OLD;
  // The range is half open: the whole row is 0 to field_num, and a single column 2 narrows it to 2
  // up to 3.
  int32_t from = 0, to = t->field_num;
  if (col) {
    from = get_field_no(t, col);
    if (from < 0) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, qual, col);
    to = from + 1;
  }
  for (int32_t i = from; i < to; ++i) {
    ExprAttr* a = make_expr_attr(q, t, i, row);
    // The attribute goes to the front of `attrs` but to the end of `targets`: only the target
    // order is visible in the result.
    q->attrs = lcons(a, q->attrs);
    q->targets = lappend(q->targets, a);
  }
}

void star_targets(Query* q, const TargetEl* t, const Alias* star) {
  // No column list on the node means a bare star; otherwise `name` holds the qualifier of "t.*".
  if (!star->col_names) {
    if (!q->rels) {
      take_parse_pos(&t->h);
      qv_raise(ERR_ERROR, err::STAR_NO_TABLE);
    }
    for (List* c = q->rels; c; c = lnext(c)) {
      auto* r = static_cast<Relation*>(lfirst(c));
      for (int32_t i = 0; i < r->ncols; ++i) {
        // A bare star leaves out columns already shown plainly. For t(a, b), SELECT a, * gives a,
        // b, whereas SELECT *, a gives a, b, a, because an explicitly written column is appended
        // without this test.
        if (r->cols[i]->hidden || has_plain_target(q, r, i)) continue;
        q->targets = lappend(q->targets, block_attr(q, r, i));
      }
      // Set for the relation as a whole, even when the loop added none of its columns.
      r->used = 1;
    }
    return;
  }
  const char* qual = star->name;
  if (is_new_old(qual)) return new_old_targets(q, qual, nullptr);
  for (List* c = q->rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    if (cmp_rela_name(r, qual)) {
      // A qualified star does not skip columns that are already shown: SELECT a, t.* over t(a, b)
      // gives a, a, b.
      for (int32_t i = 0; i < r->ncols; ++i)
        if (!r->cols[i]->hidden) q->targets = lappend(q->targets, block_attr(q, r, i));
      return;
    }
    if (r->tag != T_RSubJoin) continue;
    auto* j = static_cast<RSubJoin*>(r);
    // The qualifier may name a table inside a join. The targets still refer to the join's columns,
    // those whose value comes from that member, because the join is the relation this block reads;
    // merged columns are left out.
    if (Relation* m = get_join_member(j->left, j->right, qual)) {
      for (int32_t i = 0; i < r->ncols; ++i)
        if (column_from(r->cols[i], m)) q->targets = lappend(q->targets, block_attr(q, r, i));
      return;
    }
  }
  qv_raise(ERR_ERROR, err::STAR_NO_REL, qual);
}

// The names of an identifier made of plain name parts only, else empty.
bool plain_names(Ident* id, List** names) {
  *names = nullptr;
  for (Ident* p = id; p; p = p->next) {
    if (p->kind != IDENT_NAME || !p->name) return false;
    *names = lappend(*names, p->name);
  }
  return true;
}

// Whether the first parts of a name of three or more name no schema but a
// column of a stored object or VARRAY type (alias.column.attribute,
// column.attribute.attribute): the rest are its attributes and elements.
bool names_udt_column(Query* q, List* names) {
  Thd* thd = curr_thd();
  auto* first = static_cast<char*>(nth(0, names));
  auto* second = static_cast<char*>(nth(1, names));
  // An existing schema wins: a.b.c is then read as schema, table and column.
  if (find_schema_id(thd->db_id, first) > 0) return false;
  // For p.addr.city the first try is column addr of table p; when that finds nothing, p itself is
  // tried as a column with addr and city as attributes.
  Expr* e = pqry_parse_attr(q, thd->db_id, 0, first, second);
  if (!e) e = pqry_parse_attr(q, thd->db_id, 0, nullptr, first);
  return e && is_stored_type(e->type);
}

// A column reference target: the qualifier's schema and table, the block,
// the enclosing blocks; other interpretations of the name after that.
Expr* column_target(Query* q, Ident* id, List* names) {
  int n = length(names);
  const char* col = static_cast<char*>(nth(n - 1, names));
  check_name_len(col);
  // The parts before the column are joined into one qualifier text, which split_qualifier and the
  // NEW/OLD test take as a whole.
  char* qual = n > 1 ? list2names(names, n - 1) : nullptr;
  // NEW.c puts its target in the list itself, so the null returned here means "done" and must not
  // be taken for a failed lookup.
  if (qual && n == 2 && is_new_old(qual)) {
    new_old_targets(q, qual, col);
    return nullptr;
  }
  Thd* thd = curr_thd();
  if (n >= 3) {
    check_name_len(qual);
    // Has to come before split_qualifier, which would take the alias in alias.column.attribute for
    // a schema and raise an error when no such schema exists.
    if (names_udt_column(q, names)) return parse_expr(q, reinterpret_cast<Node*>(id));
  }
  int32_t schema = 0;
  const char* table = split_qualifier(qual, &schema);
  if (Expr* e = pqry_parse_attr(q, thd->db_id, schema, table, col)) return e;
  // A lookup that failed with a recorded error of this level passes that error on; only a name
  // that was simply not found goes on to the general expression analysis.
  if (thd->err_level >= ERR_USEREX) qv_raise0();
  return parse_expr(q, reinterpret_cast<Node*>(id));
}

// Gives the target its label without renaming an expression that something else may share; without
// a label the expression keeps the name it has.
void add_target(Query* q, Expr* e, char* label) {
  if (!e->name) {
    if (label) {
      // Naming the node in place would also rename the entry already in the select list, so a
      // repeated expression gets a copy to carry the label.
      if (member(e, q->targets)) e = dup_expr(curr_mem(), e);
      e->name = label;
    }
  } else if (label && !name_matches(e->name, label)) {
    // SELECT a AS b names a copy: the column node itself keeps the name a for other places that
    // refer to it.
    e = dup_expr(curr_mem(), e);
    e->name = label;
  }
  q->targets = lappend(q->targets, e);
}

void parse_targets(Query* q, List* raw) {
  // Each item below moves the thread's source position, so that errors point at the item; the
  // guard gives the caller its own position back.
  PosGuard pos;
  for (List* c = raw; c; c = lnext(c)) {
    auto* t = static_cast<TargetEl*>(lfirst(c));
    take_parse_pos(&t->h);
    if (!t->expr) qv_raise(ERR_ERROR, err::PARSE);
    // A star arrives as an Alias node in the place of the expression and may expand to many
    // targets, so it takes no part in labelling.
    if (t->expr->tag == T_Alias) {
      star_targets(q, t, reinterpret_cast<Alias*>(t->expr));
      continue;
    }
    Expr* e;
    List* names;
    if (t->expr->tag == T_Ident && plain_names(reinterpret_cast<Ident*>(t->expr), &names)) {
      e = column_target(q, reinterpret_cast<Ident*>(t->expr), names);
      if (!e) continue;  // NEW and OLD columns are in the targets already
    } else {
      e = parse_expr(q, t->expr);
    }
    add_target(q, e, t->label);
  }
}

// One GROUP BY list: GroupRef items for expressions, analysed grouping-set
// nodes (same tag and kind, items analysed) for ROLLUP, CUBE, GROUPING SETS
// and parenthesised lists.
List* parse_group_items(Query* q, List* items) {
  PosGuard pos;
  List* clause = nullptr;
  for (List* c = items; c; c = lnext(c)) {
    auto* raw = static_cast<Node*>(lfirst(c));
    if (raw->tag == T_GroupingSet) {
      auto* in = reinterpret_cast<GroupingSet*>(raw);
      // A new node is built instead of changing the raw one, because its items become indexes into
      // this block's grouping expressions.
      auto* gs = static_cast<GroupingSet*>(mc_alloc0(curr_mem(), sizeof(GroupingSet)));
      gs->h = in->h;
      gs->kind = in->kind;
      // Nested lists add to the same q->group_exprs, so an index means the same expression at
      // every depth. GROUP BY a, ROLLUP(b, c) gives the expressions a, b, c and the clause 0,
      // ROLLUP(1, 2).
      gs->items = parse_group_items(q, in->items);
      clause = lappend(clause, gs);
      continue;
    }
    if (is_raw_tag(raw->tag)) take_parse_pos(reinterpret_cast<RawNode*>(raw));
    Expr* e = parse_expr(q, raw);
    // GROUP BY 2 becomes the second target itself, which is why the targets must be analysed
    // before this clause.
    if (is_int_const(e, true)) e = target_at(q, static_cast<ExprConst*>(e), err::GROUP_POS_RANGE);
    // An output column named by position or alias may be an aggregate.
    if (contains_aggr_of(e, q)) qv_raise(ERR_ERROR, err::AGGR_GRP_COND);
    // Rows are put into groups by comparing values, so a type without a comparison function cannot
    // be grouped.
    if (!e->type || !e->type->compare) qv_raise(ERR_ERROR, err::GRP_NO_COMP);
    // An expression already known from another list is reused by index. The repeat check looks
    // only at this list, so GROUP BY a, a is refused while GROUP BY a, ROLLUP(a, b) is accepted as
    // 0, ROLLUP(0, 1).
    int idx = member_no(e, q->group_exprs);
    for (List* k = clause; k && idx >= 0; k = lnext(k)) {
      auto* g = static_cast<GroupRef*>(lfirst(k));
      if (g->tag == T_GroupRef && g->index == idx) qv_raise(ERR_ERROR, err::GRP_REPEAT);
    }
    if (idx < 0) {
      // The length before the append is the index the new expression gets.
      idx = length(q->group_exprs);
      q->group_exprs = lappend(q->group_exprs, e);
    }
    auto* g = new_qnode<GroupRef>(T_GroupRef);
    g->index = idx;
    clause = lappend(clause, g);
  }
  return clause;
}

// After GROUP BY, HAVING and ORDER BY: the bit of every GROUPING and
// GROUPING_ID call, and a clause of plain items dropped when no call needs
// it.
void finish_grouping(Query* q) {
  int n = length(q->group_exprs);
  bool sets = q->groupings != nullptr;
  // Anything other than a plain GroupRef at the top level, such as a ROLLUP, means the clause has
  // to be kept.
  for (List* c = q->group_clause; c; c = lnext(c)) sets |= static_cast<Node*>(lfirst(c))->tag != T_GroupRef;
  if (!sets) {
    // Only GroupRef items: the expressions alone describe the grouping.
    q->group_clause = nullptr;
    return;
  }
  // Grouping sets and GROUPING bits take one bit of a 32-bit mask per
  // expression.
  if (n > 31) qv_raise(ERR_ERROR, err::EXPR, "GROUP BY");
  // The first grouping expression gets the highest bit. With a, b, c the bits are 4, 2 and 1: a
  // has r = 0 and shifts by 3 - 0 - 1 = 2. The limit of 31 expressions keeps the largest shift at
  // 30, so the signed result stays positive.
  auto bit = [&](Expr* arg) {
    int r = member_no(arg, q->group_exprs);
    if (r < 0) qv_raise(ERR_ERROR, err::GROUPING_NOT_GROUPED);
    return static_cast<int32_t>(1u << (n - r - 1));
  };
  for (List* c = q->groupings; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (e->tag == T_ExprGrouping) {
      auto* g = static_cast<ExprGrouping*>(e);
      g->mask = bit(g->arg);
    } else {
      auto* g = static_cast<ExprGroupingId*>(e);
      g->mask = 0;
      // The arguments' bits are combined: GROUPING_ID(a, c) over a, b, c gives 4 | 1 = 5.
      for (List* a = g->args; a; a = lnext(a)) g->mask |= bit(static_cast<Expr*>(lfirst(a)));
    }
  }
}

void parse_order(Query* q, List* items) {
  if (q->aggregates && !q->group_exprs) return;  // one result row
  PosGuard pos;
  for (List* c = items; c; c = lnext(c)) {
    auto* s = static_cast<SortBy*>(lfirst(c));
    take_parse_pos(&s->h);
    Expr* e = parse_expr(q, s->expr);
    // Unlike in GROUP BY, a BIGINT constant is not read as a position here.
    if (is_int_const(e, false)) e = target_at(q, static_cast<ExprConst*>(e), err::ORDER_POS_RANGE);
    if (!e->type || !e->type->compare)
      qv_raise(ERR_ERROR, err::NO_COMP_FUNC, e->type ? e->type->name : "NULL");
    // Analysing the expression may have moved the position; it is taken again so that the errors
    // below point at the sort item.
    take_parse_pos(&s->h);
    // In a grouped block the grouping rule decides. Otherwise DISTINCT demands that the sort
    // expression be a target, since one remaining row may stand for several with different values
    // of a hidden expression.
    if (grouped(q)) {
      if (grouping_violation(q, e)) qv_raise(ERR_ERROR, err::ORDER_ITEM_CHECK, strof(s->expr));
    } else if (q->distinct && !member(e, q->targets)) {
      qv_raise(ERR_ERROR, err::ORDER_NOT_DISTINCT, strof(s->expr));
    }
    for (List* k = q->order; k; k = lnext(k)) {
      // Repeats are found by node identity: ORDER BY 1, 1 yields the same target node twice and is
      // refused.
      if (static_cast<SortItem*>(lfirst(k))->expr != e) continue;
      const char* name = get_expr_name(e);
      qv_raise(ERR_ERROR, err::AGGR_REPEAT, *name ? name : strof(s->expr));
    }
    auto* item = new_qnode<SortItem>(T_SortItem);
    item->expr = e;
    // A missing operator, or one other than ">", sorts upwards.
    item->dir = s->order_op && !strcmp(s->order_op, ">") ? -1 : 1;
    // 1 puts nulls first and 2 puts them last. Without a choice they come first in a descending
    // sort and last in an ascending one, as if null were the largest value.
    item->nulls_first = static_cast<int8_t>(s->nulls_order == 1 ? 1 : s->nulls_order == 2 ? 0 : item->dir < 0);
    q->order = lappend(q->order, item);
  }
}

// Marks the rows of every table of a FROM item, through its joins, to be
// locked.
void lock_rows_of(Relation* r) {
  // Relations other than tables and joins are passed over, so the tables inside a subquery are not
  // marked here.
  if (r->tag == T_RTable) {
    r->flag0 = 1;
  } else if (r->tag == T_RSubJoin) {
    lock_rows_of(static_cast<RSubJoin*>(r)->left);
    lock_rows_of(static_cast<RSubJoin*>(r)->right);
  }
}

void parse_for_update(Query* q, List* names) {
  for (List* c = names; c; c = lnext(c)) {
    auto* text = static_cast<const char*>(lfirst(c));
    // A null entry stands for FOR UPDATE without a column list and covers the tables of the whole
    // FROM clause.
    if (!text) {
      for (List* r = q->rels; r; r = lnext(r)) lock_rows_of(static_cast<Relation*>(lfirst(r)));
      continue;
    }
    check_name_len(text);
    List* parts = names2list(text);
    int n = length(parts);
    if (n > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, text);
    // The name ends in a column here, so three parts are schema, table and column: s.t.c gives s,
    // t and c, and t.c leaves the schema at 0.
    int32_t schema = n == 3 ? schema_of(static_cast<char*>(nth(0, parts))) : 0;
    const char* table = n >= 2 ? static_cast<char*>(nth(n - 2, parts)) : nullptr;
    const char* col = static_cast<char*>(nth(n - 1, parts));
    // The column names the table to lock: any column of a FROM relation
    // will do, whether or not the block reads it elsewhere.
    Expr* e = find_parsed_attr(q->attrs, schema, table, col);
    if (!e) e = parse_attr(q, 0, schema, table, col);
    if (!e || e->tag != T_ExprAttr) qv_raise(ERR_ERROR, err::FOR_UPDATE_NO_COL, text);
    auto* a = static_cast<ExprAttr*>(e);
    // A column of a join, subquery or view marks the base column it stands for.
    while (a->rel && a->rel->tag != T_RTable && a->col >= 0) {
      Expr* base = a->rel->cols[a->col]->base;
      // Stops where there is no further base column; a column that is its own base would otherwise
      // keep the loop going for ever.
      if (!base || base == a || base->tag != T_ExprAttr) break;
      a = static_cast<ExprAttr*>(base);
    }
    // The walk must end at a real table: a computed column of a subquery has no row that could be
    // locked.
    if (!a->rel || a->rel->tag != T_RTable) qv_raise(ERR_ERROR, err::COL_NOT_UPDATABLE, text);
    a->for_update = 1;
    a->rel->flag0 = 1;
    // The column as it was named is marked as well as the base column; for a column taken straight
    // from a table the two are the same node.
    static_cast<ExprAttr*>(e)->for_update = 1;
  }
}

// LIMIT and OFFSET: an integer literal; a parameter goes to the parameter
// analyser; anything else is refused.
int32_t limit_value(Query* q, Node* n) {
  if (n->tag == T_ConstNode && reinterpret_cast<ConstNode*>(n)->val_kind == T_Integer)
    return reinterpret_cast<ConstNode*>(n)->val.ival;
  if (n->tag == T_ParamNode) parse_expr(q, n);
  qv_raise(ERR_ERROR, err::EXPR_ERR, strof(n));
  return 0;
}

void hidden_rowids(Query* q) {
  for (List* c = q->rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    if (r->tag != T_RTable) continue;
    ExprAttr* a = nullptr;
    // A ROWID column the statement already reads from this table is reused, so the table does not
    // get a second attribute for column -1.
    for (List* k = q->attrs; k && !a; k = lnext(k)) {
      auto* x = static_cast<ExprAttr*>(lfirst(k));
      if (x->rel == r && x->col == -1) a = x;
    }
    if (!a) {
      a = make_expr_attr("ROWID", r, -1);
      a->owner = q->owner;
      q->attrs = lcons(a, q->attrs);
    }
    // Only the outermost block sends rows to the client; a subquery gets the attribute but no
    // extra target, which would change its column count.
    if (!q->parent) {
      // A ROWID the select list shows stays visible: the hidden target is
      // its copy.
      Expr* h = member(a, q->targets) ? dup_expr(curr_mem(), a) : a;
      h->flags |= EXPR_HIDDEN_ROWID;
      q->targets = lappend(q->targets, h);
    }
  }
}

void parse_with_list(Query* q, List* items) {
  Query* top = outermost_block(q);
  for (List* c = items; c; c = lnext(c)) {
    // An item is analysed before it joins the list, and it goes to the outermost block even when a
    // nested block declares it.
    Relation* r = parse_relation(q, static_cast<Node*>(lfirst(c)), FROM_READ);
    top->withs = lappend(top->withs, r);
  }
}

}  // namespace

Query* outermost_block(Query* q) {
  while (q->parent) q = q->parent;
  return q;
}

// A single part matches the relation's name or its alias; with a schema in front only the real
// name counts. For table t of schema s with alias x, the texts t, x and s.t match and s.x does
// not.
int cmp_rela_name(Relation* r, const char* text) {
  check_name_len(text);
  List* parts = names2list(text);
  int n = length(parts);
  if (n > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, text);
  if (n == 1) return name_matches(text, r->name) || name_matches(text, r->alias);
  // Databases are not named here: a three-part qualifier's first part must
  // be the session's database, which cannot be looked up yet.
  if (n == 3) return 0;
  // A qualifier with an unknown schema raises an error here instead of merely failing to match.
  if (schema_of(static_cast<char*>(nth(0, parts))) != r->schema_id) return 0;
  return name_matches(static_cast<char*>(nth(1, parts)), r->name);
}

// Searches depth first, the left side before the right, and tests a join's own name before its
// members; the first match wins.
Relation* get_join_member(Relation* left, Relation* right, const char* text) {
  check_stack();
  for (Relation* r : {left, right}) {
    if (cmp_rela_name(r, text)) return r;
    if (r->tag == T_RSubJoin) {
      auto* j = static_cast<RSubJoin*>(r);
      if (Relation* m = get_join_member(j->left, j->right, text)) return m;
    }
  }
  return nullptr;
}

namespace {

// The degree a statement asks for: PARALLEL n, or max_parallel for a bare
// PARALLEL; 1 without the clause.
int32_t stmt_parallel(const SelectStmt* stmt) {
  // A bare PARALLEL is held as a negative degree.
  int32_t n = stmt->h.parallel;
  return n < 0 ? g_max_parallel : n;
}

}  // namespace

// The clause order carries the analysis. FROM comes first because names resolve against its
// relations; the targets follow, since GROUP BY and ORDER BY positions index them; grouping is
// settled after HAVING and ORDER BY, which may still bring in aggregates or GROUPING calls. The
// targets are checked against the grouping rule near the end for the same reason.
Query* parse_select(Query* parent, SelectStmt* stmt, int8_t mode, List* params) {
  check_stack();
  if (stmt->set_op) return parse_setop(parent, stmt, mode, params);
  Thd* thd = curr_thd();
  thd->plan_steps = 0;
  auto* q = new_qnode<Query>(T_Query);
  q->kind = QRY_SELECT;
  q->parent = parent;
  q->owner = q;
  q->mode = mode;
  // Minus one stands for no LIMIT, because LIMIT 0 is a valid request.
  q->limit = -1;
  // A subquery shares its parent's parameters and lock settings, and the `params` argument is then
  // not used. The parallel degree is set on the outermost block alone.
  if (parent) {
    q->read_only = parent->read_only;
    q->params = parent->params;
    q->param_count = parent->param_count;
    q->lock_wait = parent->lock_wait;
  } else {
    q->params = params;
    q->lock_wait = stmt->wait_time;
    q->parallel = stmt_parallel(stmt);
    q->read_only = !stmt->for_update && mode == QMODE_DIRECT;
  }
  if (stmt->with_clause) parse_with_list(q, stmt->with_clause);

  q->phase = PHASE_FROM;
  if (!stmt->from_clause) {
    // A SELECT without FROM reads from DUAL, so the later steps find a relation to work on. The
    // item is put into the statement node itself and stays there after the analysis.
    auto* dual = reinterpret_cast<RelationExpr*>(newNode(static_cast<int>(sizeof(RelationExpr)), T_RelationExpr));
    dual->rel_name = const_cast<char*>("DUAL");
    stmt->from_clause = lappend(nullptr, dual);
  }
  parse_from_clause(q, stmt->from_clause, FROM_READ);

  q->phase = PHASE_TARGETS;
  parse_targets(q, stmt->target_list);
  if (!q->targets) qv_raise(ERR_ERROR, err::NO_TARGETS);

  q->phase = PHASE_WHERE;
  if (stmt->where_clause) {
    q->where = parse_expr(q, stmt->where_clause);
    if (traver_check_expr(q->where, is_aggr_in_where, q, nullptr) == 1) qv_raise(ERR_ERROR, err::WHERE_AGGR);
    // A condition without a type is refused like one of a wrong type.
    if (q->where && (!q->where->type || q->where->type->type_id != TYPE_BOOL)) qv_raise(ERR_ERROR, err::MUST_BOOL);
    rewrite_correlated_in(q, q->where);
  }

  // Must be set before parse_order, which reads it to check sort items against the targets.
  q->distinct = stmt->distinct;
  q->phase = PHASE_HIER;
  if (stmt->connect_by) {
    q->nocycle = stmt->no_cycle;
    q->connect_by = parse_expr(q, stmt->connect_by);
    if (stmt->start_with) {
      q->start_with = parse_expr(q, stmt->start_with);
      // LEVEL is refused because START WITH picks the root rows, before the hierarchy has any
      // levels.
      if (traver_check_expr(q->start_with, is_level_pseudo, nullptr, nullptr) == 1)
        qv_raise(ERR_ERROR, err::START_WITH_ERR, strof(stmt->start_with));
    }
    if (stmt->keep_clause) q->keep = parse_expr(q, stmt->keep_clause);
  }

  q->phase = PHASE_GROUP;
  if (stmt->group_clause) q->group_clause = parse_group_items(q, stmt->group_clause);
  q->phase = PHASE_HAVING;
  if (stmt->having_clause) {
    // Analysed before the test for grouping, since an aggregate in HAVING can itself turn the
    // block into a grouped one.
    q->having = parse_expr(q, stmt->having_clause);
    if (grouped(q))
      if (Expr* bad = grouping_violation(q, q->having))
        qv_raise(ERR_ERROR, err::HAV_EXPR_CHECK, strof(reinterpret_cast<Node*>(bad)));
  }

  q->phase = PHASE_ORDER;
  // WITH TIES extends the last row counted by LIMIT with its equals in the sort order, so it means
  // nothing without both clauses.
  if (stmt->with_ties && (!stmt->sort_clause || !stmt->limit_count)) qv_raise(ERR_ERROR, err::TAB_INVALID);
  q->with_ties = stmt->with_ties;
  if (stmt->sort_clause) parse_order(q, stmt->sort_clause);
  finish_grouping(q);

  q->phase = PHASE_DONE;
  if (stmt->into_list) {
    q->into = stmt->into_list;
    q->bulk_into = stmt->bulk_collect;
  } else if (!stmt->into_table && !q->aggregates && !q->group_exprs && !q->distinct && thd->dbc && thd->dbc->return_rowid &&
             (mode == QMODE_DIRECT || mode == QMODE_PREPARED) && thd->compile_mode == 0) {
    // Row ids make sense only where a result row still belongs to single table rows, which is why
    // grouping, aggregates and DISTINCT rule them out above.
    hidden_rowids(q);
  }
  if (stmt->for_update) parse_for_update(q, stmt->for_update);
  q->result_table = stmt->into_table;

  // An aggregate first seen in a late clause counts too: in SELECT a FROM t ORDER BY COUNT(*) the
  // sort item makes the block grouped, and the plain target a is refused here.
  if (grouped(q))
    for (List* c = q->targets; c; c = lnext(c))
      if (grouping_violation(q, static_cast<Expr*>(lfirst(c)))) qv_raise(ERR_ERROR, err::OUT_ITEM);

  if (stmt->limit_count) q->limit = limit_value(q, stmt->limit_count);
  if (stmt->limit_offset) q->offset = limit_value(q, stmt->limit_offset);
  if (stmt->for_snapshot) {
    q->sync_read = 1;
    q->sync_param = stmt->snapshot_id;
    q->sync_from = stmt->snapshot_after;
    q->sync_to = stmt->snapshot_start;
  }
  // The outermost block collects the flag, so that looking there answers for its subqueries as
  // well.
  if (q->calls_routine) outermost_block(q)->calls_routine = 1;
  return q;
}

namespace {

const char* setop_name(int32_t op) {
  return op == SETOP_INTERSECT ? "INTERSECT" : op == SETOP_EXCEPT ? "EXCEPT" : "UNION";
}

// A column's name for matching: visible name, else name, else "".
const char* match_name(const RColumn* c) {
  // Gives an empty text rather than null, so the result can go straight into name_matches and
  // error messages.
  if (c->vname) return c->vname;
  return c->name ? c->name : "";
}

// Applies f to every leaf (RSubQry) of an arm.
template <class F>
void each_leaf(Relation* arm, F f) {
  // Arms nest as deep as the statement chains its set operations, so the recursion watches the
  // stack.
  check_stack();
  if (arm->tag == T_RSetOp) {
    auto* s = static_cast<RSetOp*>(arm);
    each_leaf(s->left, f);
    each_leaf(s->right, f);
    return;
  }
  // An arm that is not a set operation must be an RSubQry, as setop_leaf builds it; the cast
  // relies on that.
  f(static_cast<RSubQry*>(arm));
}

// Entry i of `map` is the old position of new column i. The map {2, 0} turns the targets x, y, z
// into z, x and drops y. The block's targets and the leaf's columns are rebuilt together, because
// column i must go on describing target i.
void keep_columns(RSubQry* leaf, const int32_t* map, int32_t n) {
  Query* b = leaf->query;
  List* targets = nullptr;
  // At least one slot is allocated, so that zero columns do not ask for an empty block.
  auto** cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (n ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    targets = lappend(targets, nth(map[i], b->targets));
    cols[i] = leaf->cols[map[i]];
  }
  b->targets = targets;
  leaf->cols = cols;
  leaf->ncols = n;
}

RSubQry* setop_leaf(Query* block, SelectStmt* raw) {
  // No parameter list is passed, since the arm takes the parameters from `block`, its parent.
  Query* sub = parse_select(block, raw, block->mode, nullptr);
  // What an arm reads of the blocks around the set operation, the set
  // operation reads.
  for (List* c = sub->outer_refs; c; c = lnext(c))
    if (lfirst(c) != block && !member(lfirst(c), block->outer_refs)) block->outer_refs = lappend(block->outer_refs, lfirst(c));
  auto* r = new_qnode<RSubQry>(T_RSubQry);
  r->query = sub;
  r->ncols = length(sub->targets);
  r->cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (r->ncols ? r->ncols : 1)));
  int32_t i = 0;
  // Column i mirrors target i of the arm's block; the functions that cast, reorder or shorten the
  // columns keep the two in step.
  for (List* c = sub->targets; c; c = lnext(c), ++i) {
    auto* e = static_cast<Expr*>(lfirst(c));
    auto* col = new_qnode<RColumn>(T_RColumn);
    col->type = e->type;
    col->typmod = e->typmod;
    col->name = const_cast<char*>(get_expr_name(e));
    col->src = e;
    col->base = get_orig_expr(e);
    r->cols[i] = col;
  }
  return r;
}

// Pairs a column position in the left arm with one in the right, under the name the result column
// will bear.
struct Match {
  int32_t l;
  int32_t r;
  const char* name;
};

// Column i of an arm's leaves; a nested set operation's own column too.
void cast_arm_column(Relation* arm, int32_t i, const DType& t) {
  // The set operation's own column describes what its leaves deliver, so it must take the new type
  // along with them.
  if (arm->tag == T_RSetOp) {
    arm->cols[i]->type = t.type;
    arm->cols[i]->typmod = t.len;
  }
  cast_src_expr(arm, i, t);
}

// Where a matched column sits in an arm: rearranged when some match takes
// a column out of its place, truncated when columns are left over.
void reshape_arm(Relation* arm, const std::vector<int32_t>& picks) {
  // Each entry of `picks` is an old position. For an arm of three columns, {0, 1} only cuts off
  // the tail, while {0, 2} needs a rearrangement; {0, 1} on an arm of two columns changes nothing.
  int32_t n = static_cast<int32_t>(picks.size());
  bool moved = false;
  for (int32_t i = 0; i < n; ++i) moved = moved || picks[i] != i;
  if (moved) rearrange_target(arm, picks.data(), n);
  else if (arm->ncols > n) truncate_target(arm, n);
}

}  // namespace

// Casts column `col` in every SELECT below the arm, so the rows already have the common type when
// the set operation reads them.
void cast_src_expr(Relation* arm, int32_t col, const DType& t) {
  each_leaf(arm, [&](RSubQry* leaf) {
    Query* b = leaf->query;
    List* cell = b->targets;
    for (int32_t i = 0; i < col && cell; ++i) cell = lnext(cell);
    QV_ASSERT(cell);
    Expr* e = cast_expr(b, static_cast<Expr*>(lfirst(cell)), t.type, t.len);
    // The cast replaces the expression inside the existing list cell, which leaves the positions
    // of the other targets alone; the leaf column's source must follow, or it would still point at
    // the uncast expression.
    cell->datum.ptr = e;
    leaf->cols[col]->src = e;
    leaf->cols[col]->type = t.type;
    leaf->cols[col]->typmod = t.len;
  });
}

void rearrange_target(Relation* arm, const int32_t* map, int32_t n) {
  if (arm->tag == T_RSetOp) {
    auto** cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (n ? n : 1)));
    for (int32_t i = 0; i < n; ++i) cols[i] = arm->cols[map[i]];
    arm->cols = cols;
    arm->ncols = n;
  }
  // One map fits all leaves, because parse_setop_tree has already lined up the arms below so that
  // column i means the same in each.
  each_leaf(arm, [&](RSubQry* leaf) { keep_columns(leaf, map, n); });
}

void truncate_target(Relation* arm, int32_t n) {
  // Lowering the count is enough: the column array keeps its length and the entries past `n` are
  // no longer read.
  if (arm->tag == T_RSetOp) arm->ncols = n;
  each_leaf(arm, [&](RSubQry* leaf) {
    leaf->query->targets = ltruncate(n, leaf->query->targets);
    leaf->ncols = n;
  });
}

// Works from the leaves up: both arms are analysed, their columns paired by position or by name,
// the arms reshaped to the pairs, and each pair brought to a common type, from which the result
// columns are made.
Relation* parse_setop_tree(Query* block, SelectStmt* raw) {
  check_stack();
  // parse_setop takes the target table off the leftmost SELECT beforehand, so one still found here
  // belongs to another arm.
  if (raw->into_table) qv_raise(ERR_ERROR, err::INTO);
  if (raw->for_update) qv_raise(ERR_ERROR, err::SEL_UPDATE_UNION);
  if (!raw->set_op) return setop_leaf(block, raw);
  auto* s = new_qnode<RSetOp>(T_RSetOp);
  s->op_kind = raw->set_op;
  s->all = raw->set_all;
  s->left = parse_setop_tree(block, raw->larg);
  s->right = parse_setop_tree(block, raw->rarg);
  Relation* l = s->left;
  Relation* r = s->right;
  std::vector<Match> matches;
  if (!raw->corresponding) {
    if (l->ncols != r->ncols) qv_raise(ERR_ERROR, err::COL_NUM_NO_MATCH, setop_name(raw->set_op));
    for (int32_t i = 0; i < l->ncols; ++i) matches.push_back({i, i, match_name(l->cols[i])});
  } else if (!lfirst(raw->corresponding)) {
    for (int32_t i = 0; i < l->ncols; ++i) {
      const char* name = match_name(l->cols[i]);
      int32_t found = -1;
      for (int32_t k = 0; k < r->ncols; ++k) {
        if (!name_matches(name, match_name(r->cols[k]))) continue;
        if (found >= 0) qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, name);
        found = k;
      }
      // Columns without a partner are dropped. With left (a, b, c) and right (c, a) the pairs are
      // {0, 1} for a and {2, 0} for c, so the left arm picks {0, 2}, the right {1, 0}, and both
      // end up as (a, c).
      if (found >= 0) matches.push_back({i, found, name});
    }
  } else {
    // With names given, the list sets the order of the result, and each name must occur exactly
    // once in both arms.
    for (List* c = raw->corresponding; c; c = lnext(c)) {
      auto* name = static_cast<const char*>(lfirst(c));
      int32_t pos[2] = {-1, -1};
      Relation* arms[2] = {l, r};
      for (int side = 0; side < 2; ++side) {
        for (int32_t k = 0; k < arms[side]->ncols; ++k) {
          if (!name_matches(name, match_name(arms[side]->cols[k]))) continue;
          if (pos[side] >= 0) qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, name);
          pos[side] = k;
        }
      }
      if (pos[0] < 0 || pos[1] < 0) qv_raise(ERR_ERROR, err::CORRESP_COL_MISSING, name);
      matches.push_back({pos[0], pos[1], name});
    }
  }
  if (raw->corresponding) {
    if (matches.empty()) qv_raise(ERR_ERROR, err::NO_MATCH_COL);
    std::vector<int32_t> lp, rp;
    for (const Match& m : matches) {
      lp.push_back(m.l);
      rp.push_back(m.r);
    }
    reshape_arm(l, lp);
    reshape_arm(r, rp);
    // After the reshaping, pair i sits at position i in both arms, so the old positions would
    // point at the wrong columns.
    for (size_t i = 0; i < matches.size(); ++i) matches[i].l = matches[i].r = static_cast<int32_t>(i);
  }
  auto n = static_cast<int32_t>(matches.size());
  s->ncols = n;
  s->cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (n ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    RColumn* lc = l->cols[matches[i].l];
    RColumn* rc = r->cols[matches[i].r];
    DType t{0, lc->type, lc->typmod};
    // Equal types and lengths need no cast; otherwise both arms are cast, since the common type
    // may differ from either of them.
    if (lc->type != rc->type || lc->typmod != rc->typmod) {
      t = get_common_dtype(DType{0, lc->type, lc->typmod}, DType{0, rc->type, rc->typmod});
      if (!t.type)
        qv_raise(ERR_ERROR, err::NO_CONVERSION, lc->type ? lc->type->name : "NULL", rc->type ? rc->type->name : "NULL");
      cast_arm_column(l, matches[i].l, t);
      cast_arm_column(r, matches[i].r, t);
    }
    // Without ALL, rows have to be compared to find duplicates, and large objects cannot be
    // compared.
    if (t.type && (t.type->type_id == TYPE_CLOB || t.type->type_id == TYPE_BLOB) && !s->all)
      qv_raise(ERR_ERROR, err::NOT_COMPARABLE, match_name(lc), match_name(rc));
    // The result column gets a type and a name but no source expression, because its value may
    // come from either arm.
    auto* col = new_qnode<RColumn>(T_RColumn);
    col->type = t.type;
    col->typmod = t.len;
    col->name = const_cast<char*>(matches[i].name);
    s->cols[i] = col;
  }
  return s;
}

// Builds a block whose single relation is the tree of set operations and whose targets are that
// relation's columns. ORDER BY, LIMIT and INTO belong to this block, so its sort items resolve
// against the combined result and not against an arm.
Query* parse_setop(Query* parent, SelectStmt* stmt, int8_t mode, List* params) {
  Thd* thd = curr_thd();
  thd->plan_steps = 0;
  auto* q = new_qnode<Query>(T_Query);
  q->kind = QRY_SELECT;
  q->parent = parent;
  q->owner = q;
  q->mode = mode;
  q->limit = -1;
  q->params = params;
  if (parent) {
    q->read_only = parent->read_only;
    q->params = parent->params;
    q->param_count = parent->param_count;
    q->lock_wait = parent->lock_wait;
  } else {
    q->lock_wait = stmt->wait_time;
    q->parallel = stmt_parallel(stmt);
    q->read_only = !stmt->for_update;
  }
  if (stmt->with_clause) parse_with_list(q, stmt->with_clause);
  // In a chain of set operations INTO is written in the first SELECT, which is the leftmost leaf
  // of the tree.
  SelectStmt* first = stmt;
  while (first->set_op) first = first->larg;
  char* result_table = first->into_table;
  int8_t result_flag = first->aux_flag;
  // An INTO on the whole statement wins over one in the first SELECT, and the bulk flag is taken
  // from the same place as the list.
  List* into = stmt->into_list ? stmt->into_list : first->into_list;
  int8_t bulk = stmt->into_list ? stmt->bulk_collect : first->bulk_collect;
  // Read out above and cleared before the tree is analysed: parse_setop_tree refuses a target
  // table, and the first arm would otherwise take the INTO list for itself.
  first->into_table = nullptr;
  first->aux_flag = 0;
  first->into_list = nullptr;
  if (stmt->for_update) qv_raise(ERR_ERROR, err::SEL_UPDATE_UNION);
  // The statement-level clauses belong to this block, not to the tree.
  List* for_update = stmt->for_update;
  stmt->for_update = nullptr;
  Relation* tree = parse_setop_tree(q, stmt);
  stmt->for_update = for_update;
  q->setop = tree;
  q->rels = lappend(nullptr, tree);
  // Each column of the tree becomes a target of this block and also an entry in `attrs`, with the
  // block as its owner.
  for (int32_t i = 0; i < tree->ncols; ++i) {
    ExprAttr* a = make_expr_attr(tree->cols[i]->name, tree, i);
    a->type = tree->cols[i]->type;
    a->typmod = tree->cols[i]->typmod;
    a->owner = q;
    q->targets = lappend(q->targets, a);
    q->attrs = lcons(a, q->attrs);
  }
  q->result_table_flag = result_flag;
  q->phase = PHASE_ORDER;
  if (stmt->with_ties && (!stmt->sort_clause || !stmt->limit_count)) qv_raise(ERR_ERROR, err::TAB_INVALID);
  q->with_ties = stmt->with_ties;
  // The targets must exist by now, since ORDER BY 2 is looked up among them.
  if (stmt->sort_clause) parse_order(q, stmt->sort_clause);
  q->phase = PHASE_DONE;
  q->into = into;
  q->bulk_into = bulk;
  q->result_table = result_table;
  if (stmt->limit_count) q->limit = limit_value(q, stmt->limit_count);
  if (stmt->limit_offset) q->offset = limit_value(q, stmt->limit_offset);
  if (q->calls_routine) outermost_block(q)->calls_routine = 1;
  return q;
}
