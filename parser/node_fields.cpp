// The field tables of every raw node type the grammars build, and the lookup
// by tag. Which types copy and which compare follows the node families: the
// transient carriers (LIMIT clause) copy to null, set-level statements whose
// repetition means nothing (CREATE TABLE) compare as equal whatever they hold.
#include "parser/node_fields.h"

#include <cstddef>
#include <iterator>

#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/obj_nodes.h"
#include "parser/pl_nodes.h"

namespace {

// F turns a struct member into a NodeField: its name as text, its byte offset cut to 16 bits, and
// its kind. The kind is chosen by hand and not checked against the member's type, so a 64-bit
// pointer listed as NF_I32 would have only four of its bytes copied. A member left out of its
// table is neither copied nor compared, so a new struct member needs a new entry here as well.
#define F(T, f, k) NodeField{#f, static_cast<uint16_t>(offsetof(T, f)), k}

// ---- queries and data-change statements ----
constexpr NodeField select_fields[] = {
    F(SelectStmt, into_table, NF_NAME), F(SelectStmt, aux_flag, NF_I8), F(SelectStmt, bulk_collect, NF_I8),
    F(SelectStmt, distinct, NF_I8), F(SelectStmt, for_snapshot, NF_I8), F(SelectStmt, with_ties, NF_I8),
    F(SelectStmt, no_cycle, NF_I8), F(SelectStmt, with_clause, NF_LIST), F(SelectStmt, into_list, NF_LIST),
    F(SelectStmt, target_list, NF_LIST), F(SelectStmt, from_clause, NF_LIST),
    F(SelectStmt, where_clause, NF_NODE), F(SelectStmt, connect_by, NF_NODE), F(SelectStmt, start_with, NF_NODE),
    F(SelectStmt, keep_clause, NF_NODE), F(SelectStmt, group_clause, NF_LIST),
    F(SelectStmt, having_clause, NF_NODE), F(SelectStmt, sort_clause, NF_LIST),
    F(SelectStmt, limit_offset, NF_NODE), F(SelectStmt, limit_count, NF_NODE), F(SelectStmt, comma_limit, NF_I8),
    F(SelectStmt, for_update, NF_NAMES), F(SelectStmt, set_op, NF_I32), F(SelectStmt, set_all, NF_I8),
    F(SelectStmt, larg, NF_NODE), F(SelectStmt, rarg, NF_NODE), F(SelectStmt, corresponding, NF_NAMES),
    F(SelectStmt, wait_time, NF_I32), F(SelectStmt, snapshot_id, NF_I32), F(SelectStmt, snapshot_after, NF_I64),
    F(SelectStmt, snapshot_start, NF_I64), F(SelectStmt, snapshot_name, NF_NAME),
};
// values_rows is a list of lists, so it needs NF_LISTS; under NF_LIST each inner list would be
// handed to clone_node as if it were a node. All eight fields are compared, so two inserts that
// differ only in wait_time are not equal.
constexpr NodeField insert_fields[] = {
    F(InsertStmt, relation, NF_NODE), F(InsertStmt, columns, NF_LIST), F(InsertStmt, values_rows, NF_LISTS),
    F(InsertStmt, query, NF_NODE), F(InsertStmt, returning, NF_LIST), F(InsertStmt, into_list, NF_LIST),
    F(InsertStmt, wait_time, NF_I32), F(InsertStmt, bulk_collect, NF_I8),
};
// cursor_name is compared as a name, and a null matches only a null, so a delete with a cursor
// name does not equal the same delete without one.
constexpr NodeField delete_fields[] = {
    F(DeleteStmt, relation, NF_NODE), F(DeleteStmt, from_clause, NF_LIST), F(DeleteStmt, where_clause, NF_NODE),
    F(DeleteStmt, cursor_name, NF_NAME), F(DeleteStmt, returning, NF_LIST), F(DeleteStmt, into_list, NF_LIST),
    F(DeleteStmt, wait_time, NF_I32), F(DeleteStmt, bulk_collect, NF_I8),
};
// set_list is compared position by position, so the same assignments written in another order make
// a different statement. relation and tables are separate fields, and both must match.
constexpr NodeField update_fields[] = {
    F(UpdateStmt, relation, NF_NODE), F(UpdateStmt, tables, NF_LIST), F(UpdateStmt, set_list, NF_LIST),
    F(UpdateStmt, where_clause, NF_NODE), F(UpdateStmt, from_clause, NF_LIST), F(UpdateStmt, row_query, NF_NODE),
    F(UpdateStmt, cursor_name, NF_NAME), F(UpdateStmt, returning, NF_LIST), F(UpdateStmt, into_list, NF_LIST),
    F(UpdateStmt, wait_time, NF_I32), F(UpdateStmt, bulk_collect, NF_I8),
};
// tables holds plain strings, hence NF_NAMES. They are matched in order, so locking (a, b) and
// locking (b, a) are different statements.
constexpr NodeField lock_fields[] = {
    F(LockStmt, tables, NF_NAMES), F(LockStmt, lock_mode, NF_I32), F(LockStmt, wait_time, NF_I32),
};
// The prepared statement is part of this tree and is copied with it to its full depth. The layout
// has no comparison, so a PREPARE equals only itself.
constexpr NodeField prepare_fields[] = {F(PrepareStmt, name, NF_NAME), F(PrepareStmt, statement, NF_NODE)};
// The prepared statement is referred to by name alone, so the copy holds no link to its tree.
constexpr NodeField deallocate_fields[] = {F(DeallocateStmt, name, NF_NAME)};
// db_link and rel_name are matched separately, so a table reached through a link does not equal a
// table of the same name without one. alias and table_func may be null and then stay null in the
// copy.
constexpr NodeField relation_fields[] = {
    F(RelationExpr, db_link, NF_NAME), F(RelationExpr, rel_name, NF_NAME), F(RelationExpr, alias, NF_NODE),
    F(RelationExpr, table_func, NF_NODE),
};
// larg and rarg can hold further joins, and each level adds one level of recursion: a left-deep
// join of four tables nests three JoinedTables. using_cols is a list of strings, while on_cond is
// a whole expression tree.
constexpr NodeField join_fields[] = {
    F(JoinedTable, join_type, NF_I32), F(JoinedTable, natural, NF_I8), F(JoinedTable, larg, NF_NODE),
    F(JoinedTable, rarg, NF_NODE), F(JoinedTable, using_cols, NF_NAMES), F(JoinedTable, on_cond, NF_NODE),
    F(JoinedTable, alias, NF_NODE),
};
// The query is copied in full, so a change to the copied subquery does not reach the source.
constexpr NodeField subquery_fields[] = {F(SubqueryRef, query, NF_NODE), F(SubqueryRef, alias, NF_NODE)};
// order_op is text compared byte for byte, not a name, so g_cata_caps has no effect on it.
constexpr NodeField sortby_fields[] = {
    F(SortBy, order_op, NF_STR), F(SortBy, expr, NF_NODE), F(SortBy, nulls_order, NF_I32),
};
// Copied but not compared: two separately built GroupingSets are unequal even with the same items,
// and so are two statements that hold them.
constexpr NodeField grouping_fields[] = {F(GroupingSet, kind, NF_I32), F(GroupingSet, items, NF_LIST)};
// Column names count in order, so t(a, b) differs from t(b, a). With g_cata_caps set, T(A, B)
// equals t(a, b).
constexpr NodeField alias_fields[] = {F(Alias, name, NF_NAME), F(Alias, col_names, NF_NAMES)};
// This type has neither copy nor comparison, so clone_node turns it into null. SelectStmt has its
// own comma_limit, limit_count and limit_offset, and those are copied.
constexpr NodeField limit_fields[] = {
    F(LimitClause, comma_form, NF_I8), F(LimitClause, count, NF_NODE), F(LimitClause, offset, NF_NODE),
};
// The query and the parameter list are copied to their full depth, so the new definition can be
// changed on its own. There is no comparison for this type.
constexpr NodeField cursor_def_fields[] = {
    F(CursorDef, name, NF_NAME), F(CursorDef, cursor_attrs, NF_I32), F(CursorDef, aux_flags, NF_I32),
    F(CursorDef, statement_name, NF_NAME), F(CursorDef, query, NF_NODE), F(CursorDef, params, NF_LIST),
    F(CursorDef, aux_list, NF_LIST),
};

// ---- expressions and type names ----
constexpr NodeField op_fields[] = {
    F(OpNode, kind, NF_I32), F(OpNode, opname, NF_STR), F(OpNode, outer_join, NF_I32),
    F(OpNode, lexpr, NF_NODE), F(OpNode, rexpr, NF_NODE), F(OpNode, third, NF_NODE),
};
// PriorNode has no comparison, so two connect_by trees that each contain their own PriorNode are
// unequal, even if one was cloned from the other.
constexpr NodeField prior_fields[] = {F(PriorNode, expr, NF_NODE)};
// val_kind must stay ahead of val. equal stops at the first difference, so once it reaches the
// payload both kinds are known to match; with the order reversed, a T_String against a T_Integer
// would read the integer's payload as a text pointer. Copying does not depend on the order, since
// it takes the kind from the source node.
constexpr NodeField const_fields[] = {
    F(ConstNode, val_kind, NF_I32), F(ConstNode, val, NF_CONST_VAL), F(ConstNode, type_name, NF_STR),
    F(ConstNode, typmod, NF_I32),
};
// next links nodes into a chain, and each link is cloned from within the one before it: a chain of
// three nests three clone_node calls, plus a last one for the null. The var_ fields are compared
// too, so an Ident with var_resolved set does not equal the same name without it.
constexpr NodeField ident_fields[] = {
    F(Ident, kind, NF_I32), F(Ident, next, NF_NODE), F(Ident, name, NF_NAME), F(Ident, args, NF_LIST),
    F(Ident, mark, NF_I8), F(Ident, star, NF_I8), F(Ident, distinct, NF_I8), F(Ident, param_no, NF_I32),
    F(Ident, aux, NF_I32), F(Ident, var_resolved, NF_I8), F(Ident, var_index, NF_I32), F(Ident, var_type, NF_I32),
};
// cursor is a child node and not a name, so it is copied through clone_node, while attr is
// duplicated as text.
constexpr NodeField cursor_attr_fields[] = {F(CursorAttr, cursor, NF_NODE), F(CursorAttr, attr, NF_STR)};
constexpr NodeField updated_col_fields[] = {F(UpdatedCol, column, NF_NAME)};
// items is a flat list of nodes, so NF_LIST is enough. The negation is kept in is_not; a copy
// without it would turn NOT IN into IN.
constexpr NodeField in_list_fields[] = {
    F(InListNode, is_not, NF_I8), F(InListNode, expr, NF_NODE), F(InListNode, items, NF_LIST),
};
// row is one list of nodes and rows a list of such lists: (a, b) IN ((1, 2), (3, 4)) gives row two
// elements and rows two inner lists of two.
constexpr NodeField row_in_fields[] = {
    F(RowInNode, is_not, NF_I8), F(RowInNode, row, NF_LIST), F(RowInNode, rows, NF_LISTS),
};
// Serves both T_LeastNode and T_GreatestNode, which share one struct. Each tag has its own layout
// entry, and clone_node takes the new tag from that entry, so a copied GREATEST does not turn into
// a LEAST.
constexpr NodeField least_fields[] = {F(LeastNode, args, NF_LIST)};
// The frame bounds exist as integers and as nodes (start_off and start_expr, end_off and
// end_expr). Both forms are copied, so the copy does not need to know which one is in use.
constexpr NodeField window_fields[] = {
    F(WindowNode, func, NF_NODE), F(WindowNode, frame, NF_I32), F(WindowNode, partition, NF_LIST),
    F(WindowNode, order, NF_LIST), F(WindowNode, start_off, NF_I32), F(WindowNode, end_off, NF_I32),
    F(WindowNode, start_expr, NF_NODE), F(WindowNode, end_expr, NF_NODE),
};
// The label is compared along with the expression, so a AS x and a AS y are different entries.
constexpr NodeField target_fields[] = {
    F(TargetEl, target, NF_NODE), F(TargetEl, label, NF_NAME), F(TargetEl, expr, NF_NODE),
};
// type is a node as well, so two casts are equal only when the whole type node matches: with a
// Typenam there, casts that differ only in size or typmod are unequal.
constexpr NodeField cast_fields[] = {F(TypeCast, expr, NF_NODE), F(TypeCast, type, NF_NODE)};
// Comparison goes down into the subquery. If that query holds a node type without comparison, such
// as InListNode, two separately built links are unequal however alike they look.
constexpr NodeField sublink_fields[] = {
    F(SubLinkNode, kind, NF_I32), F(SubLinkNode, opname, NF_STR), F(SubLinkNode, match, NF_I32),
    F(SubLinkNode, lexprs, NF_LIST), F(SubLinkNode, subquery, NF_NODE), F(SubLinkNode, flag, NF_I8),
};
// The arms in whens are compared in order. WhenClause has a comparison of its own, so two
// separately built CASE expressions can match by content.
constexpr NodeField case_fields[] = {
    F(CaseNode, case_kind, NF_I32), F(CaseNode, arg, NF_NODE), F(CaseNode, whens, NF_LIST),
    F(CaseNode, dflt, NF_NODE),
};
// aux takes part in the comparison, so two arms with the same condition and result but a different
// aux are unequal.
constexpr NodeField when_fields[] = {
    F(WhenClause, cond, NF_NODE), F(WhenClause, result, NF_NODE), F(WhenClause, aux, NF_I32),
};
// A null if_not_null matches only a null, so a node with that part set does not equal one without
// it.
constexpr NodeField nvl_fields[] = {
    F(NvlNode, expr, NF_NODE), F(NvlNode, if_null, NF_NODE), F(NvlNode, if_not_null, NF_NODE),
};
// The parameter's number and name are both carried over. With no comparison for this type, two
// expressions that each hold their own ParamNode are unequal.
constexpr NodeField param_fields[] = {
    F(ParamNode, kind, NF_I32), F(ParamNode, number, NF_I32), F(ParamNode, name, NF_NAME),
    F(ParamNode, aux, NF_I32),
};
// The negation is a flag on this node and not a node around it, so a copy that lost is_not would
// reverse the test.
constexpr NodeField between_fields[] = {
    F(BetweenNode, is_not, NF_I8), F(BetweenNode, expr, NF_NODE), F(BetweenNode, low, NF_NODE),
    F(BetweenNode, high, NF_NODE),
};
// All three parts are child nodes, each copied to its full depth; a null part stays null.
constexpr NodeField upd_target_fields[] = {
    F(UpdTarget, target, NF_NODE), F(UpdTarget, column, NF_NODE), F(UpdTarget, value, NF_NODE),
};
// resolved is NF_SHARED: the copy points to the same object as the source, which must therefore
// live at least as long as the copy. It is compared by address, so a Typenam whose resolved is set
// does not equal one with the same name whose resolved is still null.
constexpr NodeField typenam_fields[] = {
    F(Typenam, kind, NF_I32), F(Typenam, resolved, NF_SHARED), F(Typenam, name, NF_NAME),
    F(Typenam, charset, NF_NAME), F(Typenam, collation, NF_NAME), F(Typenam, size, NF_I32),
    F(Typenam, members, NF_LIST), F(Typenam, elem, NF_NODE), F(Typenam, index, NF_NODE),
    F(Typenam, varying, NF_I8), F(Typenam, is_timestamp, NF_I8), F(Typenam, reserved, NF_I8),
    F(Typenam, auto_fill, NF_I8), F(Typenam, typmod, NF_I32),
};
// op decides how left is read: as text for '[' and 't', as a node otherwise. clone_field takes op
// from the source node, so the copy's own op need not be set first. right is treated as a node
// whatever op is, so in a text item it has to be null or a real node.
constexpr NodeField pattern_fields[] = {
    F(TextPattern, op, NF_I8), F(TextPattern, left, NF_PATTERN), F(TextPattern, right, NF_NODE),
};

// ---- procedural pieces ----
constexpr NodeField func_arg_fields[] = {
    F(FuncArg, mode, NF_I32), F(FuncArg, name, NF_NAME), F(FuncArg, default_value, NF_NODE),
    F(FuncArg, type_name, NF_NODE), F(FuncArg, aux1, NF_I8), F(FuncArg, aux2, NF_I8),
};
// value is copied in full, but arg_type and analysed are shared with the source. A copied argument
// is therefore not independent: what those two point to must outlive it, and a change made there
// shows in both nodes.
constexpr NodeField named_arg_fields[] = {
    F(NamedArg, name, NF_NAME), F(NamedArg, aux_value, NF_I64), F(NamedArg, aux, NF_I32),
    F(NamedArg, value, NF_NODE), F(NamedArg, mode, NF_I32), F(NamedArg, arg_type, NF_SHARED),
    F(NamedArg, arg_typmod, NF_I32), F(NamedArg, analysed, NF_SHARED),
};
// C++ has no arrays of length zero, so one dummy entry gives the layouts something to point to.
// The three layouts that use it are written out by hand with both counts at 0, so the entry is not
// read; the L macro would count it as one real field.
constexpr NodeField null_stmt_fields[] = {{"", 0, NF_I32}};

// ---- table, index and schema-object definitions ----
constexpr NodeField create_tab_fields[] = {
    F(CreateTabStmt, temp_kind, NF_I32), F(CreateTabStmt, name, NF_NAME), F(CreateTabStmt, elements, NF_LIST),
    F(CreateTabStmt, constraints, NF_LIST), F(CreateTabStmt, constraint_props, NF_LIST),
    F(CreateTabStmt, partitioning, NF_NODE), F(CreateTabStmt, subpartitioning, NF_NODE),
    F(CreateTabStmt, store_props, NF_NODE), F(CreateTabStmt, physical_props, NF_NODE),
    F(CreateTabStmt, on_commit_delete, NF_I8), F(CreateTabStmt, table_variable, NF_I8),
    F(CreateTabStmt, comment, NF_STR),
};
// Both numbers are held as nodes and not as integers, so a missing one is null and stays null in
// the copy.
constexpr NodeField identity_fields[] = {F(IdentitySpec, start, NF_NODE), F(IdentitySpec, increment, NF_NODE)};
// ColumnDef has a comparison but IdentitySpec has none. A column whose identity holds an
// IdentitySpec is therefore unequal to its own clone, while a column without one can match by
// content. The spare members are copied and compared like the rest.
constexpr NodeField column_fields[] = {
    F(ColumnDef, name, NF_NAME), F(ColumnDef, type_name, NF_NODE), F(ColumnDef, spare_flag, NF_I8),
    F(ColumnDef, is_identity, NF_I8), F(ColumnDef, identity, NF_NODE), F(ColumnDef, spare_node, NF_NODE),
    F(ColumnDef, spare_text1, NF_STR), F(ColumnDef, constraints, NF_LIST), F(ColumnDef, spare_text2, NF_STR),
    F(ColumnDef, comment, NF_STR),
};
// raw_expr and cooked_text are separate fields and both count in the comparison, so a constraint
// whose cooked_text is filled in does not equal the same one where it is still null. keys is a
// list of strings, matched in order.
constexpr NodeField constraint_fields[] = {
    F(ConstraintDef, kind, NF_I32), F(ConstraintDef, name, NF_NAME), F(ConstraintDef, column, NF_NAME),
    F(ConstraintDef, exceptions, NF_NAME), F(ConstraintDef, raw_expr, NF_NODE),
    F(ConstraintDef, cooked_text, NF_STR), F(ConstraintDef, keys, NF_NAMES), F(ConstraintDef, extra, NF_NODE),
    F(ConstraintDef, enabled, NF_I8), F(ConstraintDef, validate, NF_I8), F(ConstraintDef, flag3, NF_I8),
    F(ConstraintDef, cascade, NF_I8),
};
// fk_columns and ref_columns are copied and compared as two independent name lists; nothing here
// checks that they have the same length. match and extra_text are NF_STR, so their case counts
// even when g_cata_caps is set.
constexpr NodeField fk_fields[] = {
    F(FkConstraint, kind, NF_I32), F(FkConstraint, name, NF_NAME), F(FkConstraint, ref_table, NF_NAME),
    F(FkConstraint, match, NF_STR), F(FkConstraint, extra_text, NF_STR), F(FkConstraint, fk_columns, NF_NAMES),
    F(FkConstraint, ref_columns, NF_NAMES), F(FkConstraint, actions, NF_I32),
    F(FkConstraint, deferrable, NF_I8), F(FkConstraint, initially_deferred, NF_I8),
    F(FkConstraint, extra, NF_NODE), F(FkConstraint, enabled, NF_I8), F(FkConstraint, spare_flag1, NF_I8),
    F(FkConstraint, spare_flag2, NF_I8),
};
// Copied only. A CREATE TABLE keeps a list named constraint_props, but equal answers for CREATE
// TABLE without reading its fields, so no comparison is needed on that path.
constexpr NodeField constraint_prop_fields[] = {
    F(ConstraintProp, target_kind, NF_I32), F(ConstraintProp, target_name, NF_NAME),
    F(ConstraintProp, target_columns, NF_NAMES), F(ConstraintProp, exceptions, NF_NAME),
    F(ConstraintProp, enabled, NF_I8), F(ConstraintProp, validate, NF_I8), F(ConstraintProp, cascade, NF_I8),
    F(ConstraintProp, spare_flag, NF_I8),
};
// Four integers and no pointers, so the copy needs no allocation beyond the node itself.
constexpr NodeField store_fields[] = {
    F(StoreProps, hotspot, NF_I32), F(StoreProps, copy_num, NF_I32), F(StoreProps, pctfree, NF_I32),
    F(StoreProps, flags, NF_I32),
};
// keys and hash_names hold strings while items holds nodes, so their kinds must not be swapped.
// PartiProp has no comparison: an index or other statement that contains one equals only a
// statement sharing that very node.
constexpr NodeField parti_fields[] = {
    F(PartiProp, kind, NF_I32), F(PartiProp, count, NF_I32), F(PartiProp, keys, NF_NAMES),
    F(PartiProp, hash_names, NF_NAMES), F(PartiProp, items, NF_LIST), F(PartiProp, interval, NF_I32),
};
// values holds nodes, so bounds written as expressions are copied with their whole trees.
constexpr NodeField parti_item_fields[] = {F(PartiItem, name, NF_NAME), F(PartiItem, values, NF_LIST)};
// NF_NAME and NF_STR are copied in the same way and differ only in comparison, where names follow
// g_cata_caps. As this type has no comparison, the choice between them has no effect here.
constexpr NodeField physical_fields[] = {
    F(PhysicalProps, index_organized, NF_I8), F(PhysicalProps, external, NF_I8),
    F(PhysicalProps, iot_keys, NF_NAMES), F(PhysicalProps, file_type, NF_NAME),
    F(PhysicalProps, default_dir, NF_STR), F(PhysicalProps, record_delimiter, NF_STR),
    F(PhysicalProps, field_terminator, NF_STR), F(PhysicalProps, bad_file, NF_STR),
    F(PhysicalProps, discard_file, NF_STR), F(PhysicalProps, location, NF_STR), F(PhysicalProps, log_file, NF_STR),
    F(PhysicalProps, extra_text, NF_STR), F(PhysicalProps, missing_value, NF_NODE),
};
// add_columns and alter_columns hold nodes, while drop_columns and constraint_names hold strings.
// The members are all List pointers, so the compiler would accept either kind, but a wrong one
// would make clone_field treat strings as nodes. All fields are compared, flags and wait included.
constexpr NodeField alter_table_fields[] = {
    F(AlterTableStmt, command, NF_I32), F(AlterTableStmt, table, NF_NAME), F(AlterTableStmt, owner, NF_NAME),
    F(AlterTableStmt, partition, NF_NAME), F(AlterTableStmt, operations, NF_I32),
    F(AlterTableStmt, parti_kind, NF_I32), F(AlterTableStmt, add_columns, NF_LIST),
    F(AlterTableStmt, alter_columns, NF_LIST), F(AlterTableStmt, drop_columns, NF_NAMES),
    F(AlterTableStmt, constraint_names, NF_NAMES), F(AlterTableStmt, parti_values, NF_LIST),
    F(AlterTableStmt, cascade, NF_I32), F(AlterTableStmt, keep_index, NF_I8),
    F(AlterTableStmt, rebuild_global_index, NF_I8), F(AlterTableStmt, force, NF_I8),
    F(AlterTableStmt, spare_flag, NF_I8), F(AlterTableStmt, wait, NF_I32),
};
// With no comparison here, two ALTER TABLE statements that each carry their own AlterColumnDef are
// unequal, although AlterTableStmt itself can be compared.
constexpr NodeField alter_column_fields[] = {
    F(AlterColumnDef, action, NF_I32), F(AlterColumnDef, spare, NF_NODE), F(AlterColumnDef, column, NF_NAME),
    F(AlterColumnDef, default_expr, NF_NODE),
};
// cascade is 32 bits wide here but a single byte in ConstraintDef. The kind has to follow each
// struct's own member and cannot be carried over from a field of the same name.
constexpr NodeField drop_fields[] = {
    F(DropStmt, kind, NF_I32), F(DropStmt, name, NF_NAME), F(DropStmt, keep, NF_I8), F(DropStmt, cascade, NF_I32),
};
// wait is compared as well: truncating the same table with another wait value is another
// statement.
constexpr NodeField truncate_fields[] = {F(TruncateStmt, table, NF_NAME), F(TruncateStmt, wait, NF_I32)};
// With g_cata_caps set the three names are matched without regard to case, but cascade must still
// be identical.
constexpr NodeField rename_fields[] = {
    F(RenameStmt, table, NF_NAME), F(RenameStmt, old_name, NF_NAME), F(RenameStmt, new_name, NF_NAME),
    F(RenameStmt, cascade, NF_I32),
};
// query_text is a node in spite of its name and goes through clone_node; as NF_STR its bytes would
// be duplicated as if they were characters.
constexpr NodeField open_fields[] = {
    F(OpenCursorStmt, cursor, NF_NAME), F(OpenCursorStmt, query_text, NF_NODE), F(OpenCursorStmt, query, NF_NODE),
    F(OpenCursorStmt, args, NF_LIST), F(OpenCursorStmt, package, NF_NAME),
};
// A null package matches only a null, so closing c does not equal closing c with a package named.
constexpr NodeField close_fields[] = {F(CloseCursorStmt, cursor, NF_NAME), F(CloseCursorStmt, package, NF_NAME)};
// The names are matched in order, so listing the same constraints the other way round gives an
// unequal statement.
constexpr NodeField constraints_set_fields[] = {
    F(ConstraintsSetStmt, names, NF_NAMES), F(ConstraintsSetStmt, deferred, NF_I8),
};
constexpr NodeField recompile_fields[] = {F(RecompileStmt, object_kind, NF_I32), F(RecompileStmt, name, NF_NAME)};
constexpr NodeField enable_fields[] = {
    F(EnableStmt, object_kind, NF_I32), F(EnableStmt, name, NF_NAME), F(EnableStmt, enabled, NF_I8),
};
// spare is copied and compared like the other fields, so a value put there would make two
// otherwise identical statements unequal.
constexpr NodeField cluster_fields[] = {
    F(ClusterStmt, table, NF_NAME), F(ClusterStmt, columns, NF_NAMES), F(ClusterStmt, spare, NF_STR),
};
constexpr NodeField check_tab_fields[] = {F(CheckTabStmt, tables, NF_NAMES)};
// index and table are names and follow g_cata_caps, while index_type, vocable_table, filter and
// lexer are plain text. With the setting on, T1 and t1 match as table but not as vocable_table.
// partitioning and subpartitioning are child nodes, and if they hold a PartiProp, which has no
// comparison, two separate statements do not match.
constexpr NodeField index_fields[] = {
    F(IndexStmt, spare1, NF_I32), F(IndexStmt, index, NF_NAME), F(IndexStmt, table, NF_NAME),
    F(IndexStmt, index_type, NF_STR), F(IndexStmt, vocable_table, NF_STR), F(IndexStmt, filter, NF_STR),
    F(IndexStmt, lexer, NF_STR), F(IndexStmt, params, NF_LIST), F(IndexStmt, word_every, NF_I32),
    F(IndexStmt, parti_kind, NF_I32), F(IndexStmt, parallel2, NF_I32), F(IndexStmt, spare2, NF_I32),
    F(IndexStmt, partitioning, NF_NODE), F(IndexStmt, subpartitioning, NF_NODE), F(IndexStmt, unique, NF_I8),
    F(IndexStmt, spare3, NF_I8), F(IndexStmt, online, NF_I8), F(IndexStmt, spare4, NF_I8),
    F(IndexStmt, wait, NF_I32),
};
// descending is compared, so the same column in ascending and in descending order gives two
// unequal elements. args is a list of nodes and is null when there are none.
constexpr NodeField index_elem_fields[] = {
    F(IndexElem, name, NF_NAME), F(IndexElem, args, NF_LIST), F(IndexElem, descending, NF_I32),
};
// partition is a single name, while parti_values is a list of nodes copied one by one.
constexpr NodeField alter_index_fields[] = {
    F(AlterIndexStmt, command, NF_I32), F(AlterIndexStmt, index, NF_NAME), F(AlterIndexStmt, partition, NF_NAME),
    F(AlterIndexStmt, parti_kind, NF_I32), F(AlterIndexStmt, parti_values, NF_LIST),
};
// All eight fields count, so two rebuilds of the same index that differ only in online or
// parallel2 are unequal.
constexpr NodeField reindex_fields[] = {
    F(ReindexStmt, scope, NF_I32), F(ReindexStmt, parallel2, NF_I32), F(ReindexStmt, name, NF_NAME),
    F(ReindexStmt, partition, NF_NAME), F(ReindexStmt, force, NF_I8), F(ReindexStmt, fast, NF_I8),
    F(ReindexStmt, online, NF_I8), F(ReindexStmt, wait, NF_I32),
};
// spare is walked as a list of nodes like any other NF_LIST, so whatever is stored there has to be
// nodes.
constexpr NodeField extend_fields[] = {
    F(ExtendStmt, index, NF_NAME), F(ExtendStmt, where, NF_NODE), F(ExtendStmt, spare, NF_LIST),
};
// Only the text in file is duplicated; copying the statement does not open or read anything.
constexpr NodeField load_vocable_fields[] = {F(LoadVocableStmt, file, NF_STR)};
constexpr NodeField compile_vocable_fields[] = {
    F(CompileVocableStmt, file, NF_STR), F(CompileVocableStmt, auto_load, NF_I8),
};
// The copy duplicates the locator's characters, not the data that the locator refers to.
constexpr NodeField get_lob_fields[] = {
    F(GetLobStmt, locator, NF_STR), F(GetLobStmt, offset, NF_I32), F(GetLobStmt, limit, NF_I32),
};

// ---- procedural definitions and statements ----
constexpr NodeField pack_decl_fields[] = {
    F(PackDecl, create_mode, NF_I32), F(PackDecl, authid, NF_I32), F(PackDecl, name, NF_NAME),
    F(PackDecl, spare_i1, NF_I32), F(PackDecl, spare_i2, NF_I32), F(PackDecl, spare_i3, NF_I32),
    F(PackDecl, specs, NF_LIST), F(PackDecl, spare_l1, NF_LIST), F(PackDecl, spare_l2, NF_LIST),
    F(PackDecl, spare_l3, NF_LIST), F(PackDecl, spare_l4, NF_LIST), F(PackDecl, spare_l5, NF_LIST),
    F(PackDecl, comment, NF_STR),
};
// Copying reaches all declarations, procedures, initial statements and handlers, so the time and
// memory of one clone grow with the size of the whole package body.
constexpr NodeField pack_body_fields[] = {
    F(PackBody, create_mode, NF_I32), F(PackBody, name, NF_NAME), F(PackBody, decls, NF_LIST),
    F(PackBody, procs, NF_LIST), F(PackBody, init_stmts, NF_LIST), F(PackBody, handlers, NF_LIST),
};
// elem_type is a single node and members a list of nodes. Both are copied whatever type_kind says,
// and the one not in use is simply null.
constexpr NodeField udt_decl_fields[] = {
    F(UdtDecl, create_mode, NF_I32), F(UdtDecl, name, NF_NAME), F(UdtDecl, super_name, NF_NAME),
    F(UdtDecl, elem_type, NF_NODE), F(UdtDecl, varray_limit, NF_I32), F(UdtDecl, type_kind, NF_I32),
    F(UdtDecl, class_flags, NF_I32), F(UdtDecl, members, NF_LIST), F(UdtDecl, authid, NF_I32),
    F(UdtDecl, comment, NF_STR),
};
// methods holds nodes, so each method is cloned with everything below it.
constexpr NodeField udt_body_fields[] = {
    F(UdtBody, create_mode, NF_I32), F(UdtBody, name, NF_NAME), F(UdtBody, methods, NF_LIST),
};
// The procedure is a child node, so the clone contains its whole definition and not a reference to
// the source's.
constexpr NodeField cre_proc_fields[] = {
    F(CreProcedureStmt, create_mode, NF_I32), F(CreProcedureStmt, language, NF_STR),
    F(CreProcedureStmt, proc, NF_NODE),
};
// The five statement and declaration lists (decls, body, block_aux, handlers, spare_l) are copied
// separately, and an empty one stays null. The ext_ members and the spare ones are listed too, so
// a value set in any of the 20 fields reaches the copy.
constexpr NodeField proc_def_fields[] = {
    F(ProcDef, spare_i1, NF_I32), F(ProcDef, spare_i2, NF_I32), F(ProcDef, name, NF_NAME),
    F(ProcDef, member_kind, NF_I32), F(ProcDef, ret_type, NF_NODE), F(ProcDef, args, NF_LIST),
    F(ProcDef, decls, NF_LIST), F(ProcDef, body, NF_LIST), F(ProcDef, block_aux, NF_LIST),
    F(ProcDef, handlers, NF_LIST), F(ProcDef, spare_l, NF_LIST), F(ProcDef, ext_language, NF_STR),
    F(ProcDef, ext_name, NF_NAME), F(ProcDef, ext_library, NF_NAME), F(ProcDef, with_context, NF_I8),
    F(ProcDef, spare_b, NF_I8), F(ProcDef, ext_params, NF_LIST), F(ProcDef, comment, NF_STR),
    F(ProcDef, spare_i3, NF_I32), F(ProcDef, authid, NF_I32),
};
// Holds only the head of a procedure: unlike ProcDef it has no declarations or body, so copying it
// costs no more than its arguments and return type.
constexpr NodeField proc_decl_fields[] = {
    F(ProcDecl, name, NF_NAME), F(ProcDecl, member_kind, NF_I32), F(ProcDecl, args, NF_LIST),
    F(ProcDecl, ret_type, NF_NODE), F(ProcDecl, authid, NF_I32),
};
// type_name is a node despite its name; the parameter's own name is the only text in this table.
constexpr NodeField ext_param_fields[] = {
    F(ExtParam, name, NF_NAME), F(ExtParam, type_name, NF_NODE), F(ExtParam, spare, NF_I32),
    F(ExtParam, param_kind, NF_I32),
};
// The exception can be given in exc_name or exc_code, and both are carried over as they stand.
// stmts is copied to its full depth.
constexpr NodeField exception_item_fields[] = {
    F(ExceptionItem, spare, NF_NODE), F(ExceptionItem, exc_name, NF_NAME), F(ExceptionItem, exc_code, NF_I32),
    F(ExceptionItem, stmts, NF_LIST),
};
// type_name and default_value are both trees. Each copied variable gets its own default
// expression, so rewriting one does not alter another.
constexpr NodeField var_def_fields[] = {
    F(VarDef, spare, NF_I32), F(VarDef, name, NF_NAME), F(VarDef, is_constant, NF_I8),
    F(VarDef, not_null, NF_I8), F(VarDef, type_name, NF_NODE), F(VarDef, default_value, NF_NODE),
};
constexpr NodeField var_def_stmt_fields[] = {F(VarDefStmt, vars, NF_LIST)};
// args holds plain strings, so NF_NAMES applies; under NF_LIST the strings would be taken for
// nodes.
constexpr NodeField pragma_fields[] = {F(PragmaDef, name, NF_NAME), F(PragmaDef, args, NF_NAMES)};
constexpr NodeField type_def_fields[] = {
    F(TypeDef, name, NF_NAME), F(TypeDef, type_name, NF_NODE), F(TypeDef, not_null, NF_I8),
};
constexpr NodeField exception_def_fields[] = {F(ExceptionDef, name, NF_NAME), F(ExceptionDef, exc_code, NF_I32)};
// The labelled statement hangs below its label, so cloning the label brings the statement along.
constexpr NodeField label_fields[] = {
    F(LabelStmt, spare_i1, NF_I32), F(LabelStmt, spare_i2, NF_I32), F(LabelStmt, label, NF_NAME),
    F(LabelStmt, stmt, NF_NODE),
};
// Blocks can hold further blocks in stmts or handlers, and each nested block makes the recursion
// in clone_node deeper, which is what its stack check watches.
constexpr NodeField block_fields[] = {
    F(StmtBlock, spare_i1, NF_I32), F(StmtBlock, spare_i2, NF_I32), F(StmtBlock, spare_l, NF_LIST),
    F(StmtBlock, stmts, NF_LIST), F(StmtBlock, aux_list, NF_LIST), F(StmtBlock, catch_stmts, NF_LIST),
    F(StmtBlock, handlers, NF_LIST),
};
constexpr NodeField assign_fields[] = {F(VarAssign, target, NF_NODE), F(VarAssign, value, NF_NODE)};
// ELSIF branches sit side by side in elsif_list and are walked by a loop, so twenty of them add no
// depth. Twenty IFs nested through else_stmts are cloned each inside the last.
constexpr NodeField if_fields[] = {
    F(IfElseStmt, cond, NF_NODE), F(IfElseStmt, then_stmts, NF_LIST), F(IfElseStmt, elsif_list, NF_LIST),
    F(IfElseStmt, else_stmts, NF_LIST),
};
constexpr NodeField elsif_fields[] = {F(ElsIfItem, cond, NF_NODE), F(ElsIfItem, stmts, NF_LIST)};
// A loop without a condition has a null cond, and since clone_node returns null for null, the copy
// has none either.
constexpr NodeField loop_fields[] = {
    F(LoopStmt, spare_i1, NF_I32), F(LoopStmt, spare_i2, NF_I32), F(LoopStmt, spare_s, NF_STR),
    F(LoopStmt, spare_l, NF_LIST), F(LoopStmt, cond, NF_NODE), F(LoopStmt, stmts, NF_LIST),
};
// One struct covers loops over a cursor or query and loops over a range. The members a given loop
// does not use are null or zero and are copied as such, so cursor_loop need not be consulted here.
constexpr NodeField for_fields[] = {
    F(ForStmt, spare_s, NF_STR), F(ForStmt, spare_l, NF_LIST), F(ForStmt, var_name, NF_NAME),
    F(ForStmt, cursor_name, NF_NAME), F(ForStmt, reverse, NF_I8), F(ForStmt, cursor_loop, NF_I8),
    F(ForStmt, cursor_args, NF_LIST), F(ForStmt, query, NF_NODE), F(ForStmt, lower, NF_NODE),
    F(ForStmt, upper, NF_NODE), F(ForStmt, stmts, NF_LIST),
};
// dml is a single node and not a list, so this statement carries exactly one statement as its
// body.
constexpr NodeField forall_fields[] = {
    F(ForallStmt, spare_s, NF_STR), F(ForallStmt, spare_l, NF_LIST), F(ForallStmt, var_name, NF_NAME),
    F(ForallStmt, indices_of, NF_NODE), F(ForallStmt, values_of, NF_NODE), F(ForallStmt, lower, NF_NODE),
    F(ForallStmt, upper, NF_NODE), F(ForallStmt, dml, NF_NODE),
};
// message is a node, so it may be an expression; exc_name is plain text.
constexpr NodeField throw_fields[] = {
    F(ThrowStmt, spare, NF_I32), F(ThrowStmt, exc_name, NF_NAME), F(ThrowStmt, message, NF_NODE),
};
constexpr NodeField raise_fields[] = {F(RaiseStmt, args, NF_LIST)};
// when_list keeps its order in the copy, which matters because the first condition that holds
// decides the branch taken.
constexpr NodeField case_stmt_fields[] = {
    F(CaseStmt, spare, NF_I32), F(CaseStmt, arg, NF_NODE), F(CaseStmt, when_list, NF_LIST),
    F(CaseStmt, else_stmts, NF_LIST),
};
constexpr NodeField when_item_fields[] = {F(WhenItem, cond, NF_NODE), F(WhenItem, stmts, NF_LIST)};
// The destination is stored as a name and not as a pointer, so the GOTOs in a cloned block do not
// point back into the source tree.
constexpr NodeField goto_fields[] = {F(GotoStmt, label, NF_NAME)};
// Either part may be null: a null cond or label stays null in the copy.
constexpr NodeField break_fields[] = {F(BreakStmt, cond, NF_NODE), F(BreakStmt, label, NF_NAME)};
constexpr NodeField return_fields[] = {F(ReturnStmt, value, NF_NODE)};
constexpr NodeField continue_fields[] = {F(ContinueStmt, label, NF_NAME)};
// sql_text and call are nodes, so the statement text may itself be an expression. row_limit and
// limit_expr are carried over side by side, without a choice between the number and the
// expression.
constexpr NodeField execute_fields[] = {
    F(ExecuteStmt, into_relation, NF_NODE), F(ExecuteStmt, into_columns, NF_LIST),
    F(ExecuteStmt, result_var, NF_NODE), F(ExecuteStmt, call, NF_NODE), F(ExecuteStmt, sql_text, NF_NODE),
    F(ExecuteStmt, using_args, NF_LIST), F(ExecuteStmt, into_list, NF_LIST), F(ExecuteStmt, bulk_collect, NF_I8),
    F(ExecuteStmt, row_limit, NF_I32), F(ExecuteStmt, limit_expr, NF_NODE),
};
// Refers to the prepared statement by name, so a clone contains the arguments but not the
// statement that will run.
constexpr NodeField exe_prepare_fields[] = {F(ExePrepareStmt, name, NF_NAME), F(ExePrepareStmt, args, NF_LIST)};
constexpr NodeField disassemble_fields[] = {F(DisassembleStmt, name, NF_NAME)};

// ---- users, roles, schemas and privileges ----
constexpr NodeField acl_fields[] = {
    F(ChangeACLStmt, schema, NF_NAME), F(ChangeACLStmt, object, NF_NAME), F(ChangeACLStmt, is_grant, NF_I8),
    F(ChangeACLStmt, grant_option, NF_I8), F(ChangeACLStmt, object_kind, NF_I32),
    F(ChangeACLStmt, sys_privs, NF_LIST), F(ChangeACLStmt, grantees, NF_LIST), F(ChangeACLStmt, privileges, NF_I32),
    F(ChangeACLStmt, cascade, NF_I8),
};
// columns is a list of strings and grantees a list of nodes, although both serve to name things;
// the kinds must stay as they are.
constexpr NodeField attr_acl_fields[] = {
    F(ChangeAttrACLStmt, object, NF_NAME), F(ChangeAttrACLStmt, is_grant, NF_I8),
    F(ChangeAttrACLStmt, grant_option, NF_I8), F(ChangeAttrACLStmt, columns, NF_NAMES),
    F(ChangeAttrACLStmt, grantees, NF_LIST), F(ChangeAttrACLStmt, privileges, NF_I32),
    F(ChangeAttrACLStmt, cascade, NF_I8),
};
// kind is one byte here, where OpNode and many other types have 32 bits. NF_I32 would also
// overwrite the three bytes that follow it in the copy.
constexpr NodeField grantee_fields[] = {F(GranteeDef, kind, NF_I8), F(GranteeDef, name, NF_NAME)};
constexpr NodeField sys_priv_fields[] = {F(SysPrivDef, privilege, NF_I32), F(SysPrivDef, object_kind, NF_I32)};
constexpr NodeField quota_fields[] = {
    F(UserQuotaDef, resource, NF_STR), F(UserQuotaDef, tablespace, NF_NAME), F(UserQuotaDef, amount, NF_I32),
};
// The layout compares only the first field, so two CREATE USER statements are equal as soon as the
// names match, even with different passwords or quotas. name must therefore stay first; the
// remaining fields are still copied.
constexpr NodeField create_user_fields[] = {
    F(CreateUserStmt, name, NF_NAME), F(CreateUserStmt, alias, NF_NAME), F(CreateUserStmt, password, NF_STR),
    F(CreateUserStmt, valid_until, NF_STR), F(CreateUserStmt, trusted_ip, NF_STR),
    F(CreateUserStmt, password_expire, NF_I8), F(CreateUserStmt, priority, NF_I32),
    F(CreateUserStmt, account_lock, NF_I32), F(CreateUserStmt, default_roles, NF_NAMES),
    F(CreateUserStmt, quotas, NF_LIST),
};
// Only name is compared. new_name comes second and does not count, so renaming u to a and renaming
// u to b are equal statements here.
constexpr NodeField alter_user_fields[] = {
    F(AlterUserStmt, name, NF_NAME), F(AlterUserStmt, new_name, NF_NAME), F(AlterUserStmt, alias, NF_NAME),
    F(AlterUserStmt, password, NF_STR), F(AlterUserStmt, password_expire, NF_I8), F(AlterUserStmt, priority, NF_I32),
    F(AlterUserStmt, account_lock, NF_I32), F(AlterUserStmt, valid_until, NF_STR),
    F(AlterUserStmt, trusted_ip, NF_STR), F(AlterUserStmt, quotas, NF_LIST),
};
// Comparison stops after role, so the initial users have no effect on it.
constexpr NodeField create_role_fields[] = {
    F(CreateRoleStmt, role, NF_NAME), F(CreateRoleStmt, initial_users, NF_NAMES),
};
// Two fields are compared, role and direction. Adding x to a role and adding y to the same role
// are therefore equal, while adding and removing are not. Inserting a field ahead of direction
// would change this without any error.
constexpr NodeField alter_role_fields[] = {
    F(AlterRoleStmt, role, NF_NAME), F(AlterRoleStmt, direction, NF_I32), F(AlterRoleStmt, users, NF_NAMES),
};
constexpr NodeField create_schema_fields[] = {
    F(CreateSchemaStmt, schema, NF_NAME), F(CreateSchemaStmt, owner, NF_NAME), F(CreateSchemaStmt, spare, NF_STR),
};
// new_name and new_owner are independent, and a null in either is kept, so the copy still shows
// which change was asked for.
constexpr NodeField alter_schema_fields[] = {
    F(AlterSchemaStmt, schema, NF_NAME), F(AlterSchemaStmt, new_name, NF_NAME),
    F(AlterSchemaStmt, new_owner, NF_NAME), F(AlterSchemaStmt, spare, NF_STR),
};

// ---- session, transaction and system statements ----
constexpr NodeField alter_clu_fields[] = {
    F(AlterCluStmt, node_id, NF_I32), F(AlterCluStmt, action, NF_I32), F(AlterCluStmt, description, NF_STR),
};
constexpr NodeField shutdown_fields[] = {F(ShutdownStmt, restart, NF_I8), F(ShutdownStmt, immediate, NF_I8)};
// columns is null when no columns are named and stays null in the copy, whatever column_mode
// holds.
constexpr NodeField analyze_fields[] = {
    F(AnalyzeStmt, table, NF_NAME), F(AnalyzeStmt, column_mode, NF_I32), F(AnalyzeStmt, columns, NF_NAMES),
};
// The layout compares the first 4 of these 10 fields: spare1, spare2, count and cursor. Two
// fetches of the same count from the same cursor are equal even if they store into different
// targets. New fields belong after cursor, unless they are meant to count.
constexpr NodeField fetch_fields[] = {
    F(FetchStmt, spare1, NF_I32), F(FetchStmt, spare2, NF_I32), F(FetchStmt, count, NF_I32),
    F(FetchStmt, cursor, NF_NAME), F(FetchStmt, bulk, NF_I8), F(FetchStmt, spare3, NF_I32),
    F(FetchStmt, limit, NF_I32), F(FetchStmt, into, NF_LIST), F(FetchStmt, limit_expr, NF_NODE),
    F(FetchStmt, package, NF_NAME),
};
// Only channel is compared, so two NOTIFY statements on one channel are equal whatever their
// messages say.
constexpr NodeField notify_fields[] = {F(NotifyStmt, channel, NF_NAME), F(NotifyStmt, message, NF_STR)};
// Serves T_ListenStmt and T_UnlistenStmt. The tags differ, so equal tells the two apart before it
// reads the channel.
constexpr NodeField listen_fields[] = {F(ListenStmt, channel, NF_NAME)};
// Only command is compared: two statements with the same command are equal even if they name
// different savepoints. The savepoint name is still copied.
constexpr NodeField transaction_fields[] = {
    F(TransactionStmt, command, NF_I32), F(TransactionStmt, savepoint, NF_NAME),
};
// The password is duplicated like any other text, so each clone holds its own characters in its
// own context.
constexpr NodeField login_fields[] = {
    F(LoginStmt, database, NF_NAME), F(LoginStmt, user, NF_NAME), F(LoginStmt, password, NF_STR),
};
// table and columns are null when the statement names none, and nulls are kept in the copy.
constexpr NodeField vacuum_fields[] = {
    F(VacuumStmt, verbose, NF_I8), F(VacuumStmt, analyze, NF_I8), F(VacuumStmt, table, NF_NAME),
    F(VacuumStmt, columns, NF_NAMES), F(VacuumStmt, spare, NF_I8),
};
// The outcome rests on the explained statement: if its type has no comparison, two separate
// EXPLAINs of it are unequal.
constexpr NodeField explain_fields[] = {F(ExplainStmt, statement, NF_NODE), F(ExplainStmt, verbose, NF_I8)};
// value is an NF_NAME like the variable's name, so with g_cata_caps set the values ON and on count
// as the same.
constexpr NodeField var_set_fields[] = {F(VariableSetStmt, name, NF_NAME), F(VariableSetStmt, value, NF_NAME)};
constexpr NodeField var_show_fields[] = {F(VariableShowStmt, name, NF_NAME)};
// node is 16 bits wide, hence NF_I16. Only copying uses this table, because equal answers for
// CHECKPOINT before it looks up a layout.
constexpr NodeField checkpoint_fields[] = {F(CheckPointStmt, node, NF_I16), F(CheckPointStmt, flag, NF_I8)};
// Serves T_DropSessionStmt and T_AbortSessionStmt, and the layout entry for each tag keeps the two
// apart in a copy.
constexpr NodeField session_fields[] = {
    F(DropSessionStmt, session_id, NF_I32), F(DropSessionStmt, immediate, NF_I8),
};
// With copy and comparison both off, clone_node gives null for this statement, and it equals only
// itself.
constexpr NodeField conn_policy_fields[] = {
    F(ConnectPolicyStmt, action, NF_I32), F(ConnectPolicyStmt, kind, NF_I32), F(ConnectPolicyStmt, user, NF_STR),
    F(ConnectPolicyStmt, database, NF_STR), F(ConnectPolicyStmt, from_ip, NF_STR), F(ConnectPolicyStmt, to_ip, NF_STR),
    F(ConnectPolicyStmt, drop_all, NF_I8), F(ConnectPolicyStmt, node, NF_I32),
};

// ---- views, sequences, synonyms, links, triggers, domains and storage objects ----
constexpr NodeField view_fields[] = {
    F(ViewStmt, create_mode, NF_I32), F(ViewStmt, name, NF_NAME), F(ViewStmt, columns, NF_NAMES),
    F(ViewStmt, query, NF_NODE), F(ViewStmt, check_option, NF_I32), F(ViewStmt, comment, NF_STR),
};
// physical_props and query are child trees, while start_time is plain text and is not parsed or
// normalised on copying.
constexpr NodeField mview_fields[] = {
    F(CreateMViewStmt, name, NF_NAME), F(CreateMViewStmt, columns, NF_NAMES), F(CreateMViewStmt, prebuilt, NF_I32),
    F(CreateMViewStmt, physical_props, NF_NODE), F(CreateMViewStmt, build_immediate, NF_I32),
    F(CreateMViewStmt, refresh, NF_I32), F(CreateMViewStmt, rewrite, NF_I32), F(CreateMViewStmt, spare, NF_I32),
    F(CreateMViewStmt, start_time, NF_STR), F(CreateMViewStmt, period, NF_I32), F(CreateMViewStmt, query, NF_NODE),
    F(CreateMViewStmt, comment, NF_STR),
};
// options holds nodes whose order is kept, so an option given twice appears twice in the copy.
constexpr NodeField create_seq_fields[] = {
    F(CreateSeqStmt, name, NF_NAME), F(CreateSeqStmt, options, NF_LIST), F(CreateSeqStmt, comment, NF_STR),
};
constexpr NodeField alter_seq_fields[] = {F(AlterSeqStmt, name, NF_NAME), F(AlterSeqStmt, options, NF_LIST)};
// SeqOption can be compared although the CREATE and ALTER SEQUENCE statements that hold options
// cannot. option is plain text, so its case counts.
constexpr NodeField seq_option_fields[] = {F(SeqOption, option, NF_STR), F(SeqOption, value, NF_NODE)};
// target is stored as a name, so copying a synonym does not look up or copy the object it stands
// for.
constexpr NodeField synonym_fields[] = {
    F(CreateSynonymStmt, create_mode, NF_I32), F(CreateSynonymStmt, name, NF_NAME),
    F(CreateSynonymStmt, target, NF_NAME), F(CreateSynonymStmt, is_public, NF_I8),
};
// user is a name and password is plain text. The type has no comparison, so this matters only if
// one is added: names would then follow g_cata_caps and the password would stay case-sensitive.
constexpr NodeField link_fields[] = {
    F(CreateLinkStmt, is_public, NF_I8), F(CreateLinkStmt, link_kind, NF_STR), F(CreateLinkStmt, name, NF_NAME),
    F(CreateLinkStmt, spare1, NF_STR), F(CreateLinkStmt, connect_string, NF_STR), F(CreateLinkStmt, user, NF_NAME),
    F(CreateLinkStmt, password, NF_STR), F(CreateLinkStmt, spare2, NF_STR),
};
// The trigger's body lies in three lists of nodes (decls, stmts, handlers) and its condition in
// when; all are copied in full. update_columns holds strings, and events and timing are integers
// copied as they are.
constexpr NodeField trigger_fields[] = {
    F(CreateTrigStmt, create_mode, NF_I32), F(CreateTrigStmt, language, NF_STR), F(CreateTrigStmt, name, NF_NAME),
    F(CreateTrigStmt, table, NF_NAME), F(CreateTrigStmt, object_kind, NF_STR),
    F(CreateTrigStmt, new_alias, NF_NAME), F(CreateTrigStmt, old_alias, NF_NAME),
    F(CreateTrigStmt, update_columns, NF_NAMES), F(CreateTrigStmt, for_each, NF_I32),
    F(CreateTrigStmt, timing, NF_I32), F(CreateTrigStmt, events, NF_I32), F(CreateTrigStmt, when, NF_NODE),
    F(CreateTrigStmt, decls, NF_LIST), F(CreateTrigStmt, stmts, NF_LIST), F(CreateTrigStmt, handlers, NF_LIST),
    F(CreateTrigStmt, for_replication, NF_I8), F(CreateTrigStmt, spare, NF_STR), F(CreateTrigStmt, comment, NF_STR),
};
// events and columns correspond to events and update_columns in CreateTrigStmt. That statement has
// a copy rule and this carrier does not, so a carrier still in a tree when it is cloned becomes
// null.
constexpr NodeField trigger_event_fields[] = {F(TriggerEvent, events, NF_I32), F(TriggerEvent, columns, NF_NAMES)};
// Also without a copy rule: both aliases survive cloning only once they are in CreateTrigStmt's
// own members.
constexpr NodeField trigger_alias_fields[] = {
    F(TriggerAlias, new_alias, NF_NAME), F(TriggerAlias, old_alias, NF_NAME),
};
// constraints is a list of nodes, so each constraint's expression is copied along with the domain.
constexpr NodeField create_domain_fields[] = {
    F(CreateDomainStmt, name, NF_NAME), F(CreateDomainStmt, comment, NF_STR),
    F(CreateDomainStmt, type_name, NF_NODE), F(CreateDomainStmt, constraints, NF_LIST),
    F(CreateDomainStmt, global, NF_I8),
};
// default_expr and check are both trees, and the ones that action does not use are null and stay
// so.
constexpr NodeField alter_domain_fields[] = {
    F(AlterDomainStmt, name, NF_NAME), F(AlterDomainStmt, action, NF_I32),
    F(AlterDomainStmt, constraint_name, NF_NAME), F(AlterDomainStmt, owner, NF_NAME),
    F(AlterDomainStmt, default_expr, NF_NODE), F(AlterDomainStmt, check, NF_NODE),
    F(AlterDomainStmt, behavior, NF_I32),
};
constexpr NodeField drop_domain_fields[] = {F(DropDomainStmt, name, NF_NAME), F(DropDomainStmt, behavior, NF_I32)};
// text is the comment itself, copied as plain text; name identifies the commented object, whose
// type is given by object_kind.
constexpr NodeField comment_fields[] = {
    F(CommentStmt, object_kind, NF_I32), F(CommentStmt, name, NF_NAME), F(CommentStmt, spare_str, NF_STR),
    F(CommentStmt, spare_list, NF_LIST), F(CommentStmt, text, NF_STR),
};
// Used for T_CreateDirStmt and T_ShowDirStmt alike, both with the size of CreateDirStmt.
constexpr NodeField dir_fields[] = {F(CreateDirStmt, node, NF_I32), F(CreateDirStmt, path, NF_STR)};
// files holds DataFileSpec structs, which have no node tag. NF_FILES therefore uses clone_file and
// same_file; NF_LIST would look for a tag in them.
constexpr NodeField create_space_fields[] = {
    F(CreatespacStmt, space_kind, NF_I32), F(CreatespacStmt, node, NF_I32), F(CreatespacStmt, name, NF_NAME),
    F(CreatespacStmt, files, NF_FILES),
};
// A single DataFileSpec, which may be null. same_file compares its path exactly and its three
// sizes as well, so the same path with another size makes the statements unequal.
constexpr NodeField alter_space_fields[] = {
    F(AlterspacStmt, node, NF_I32), F(AlterspacStmt, action, NF_I8), F(AlterspacStmt, name, NF_NAME),
    F(AlterspacStmt, file, NF_FILE),
};
// The limits are plain 32-bit values copied without any check of their range, so a negative or
// zero one arrives unchanged.
constexpr NodeField createdb_fields[] = {
    F(CreatedbStmt, name, NF_NAME), F(CreatedbStmt, charset, NF_STR), F(CreatedbStmt, time_zone, NF_STR),
    F(CreatedbStmt, spare, NF_STR), F(CreatedbStmt, max_size, NF_I32), F(CreatedbStmt, max_users, NF_I32),
    F(CreatedbStmt, max_connects, NF_I32), F(CreatedbStmt, max_tables, NF_I32),
    F(CreatedbStmt, max_triggers, NF_I32), F(CreatedbStmt, max_views, NF_I32),
    F(CreatedbStmt, max_sequences, NF_I32), F(CreatedbStmt, max_procedures, NF_I32),
    F(CreatedbStmt, max_packages, NF_I32), F(CreatedbStmt, max_types, NF_I32), F(CreatedbStmt, max_jobs, NF_I32),
    F(CreatedbStmt, encrypt, NF_I8), F(CreatedbStmt, policy, NF_I8), F(CreatedbStmt, audit, NF_I8),
};
// members holds nodes, and PolicyMemberDef has its own layout, so each member is cloned together
// with its texts.
constexpr NodeField create_policy_fields[] = {
    F(CreatePolicyStmt, policy, NF_NAME), F(CreatePolicyStmt, members, NF_LIST),
};
constexpr NodeField alter_policy_fields[] = {
    F(AlterPolicyStmt, policy, NF_NAME), F(AlterPolicyStmt, members, NF_LIST),
};
// Old and new names are separate members (level and new_level, category and new_category). All are
// copied whatever action says, and unused ones stay null.
constexpr NodeField policy_member_fields[] = {
    F(PolicyMemberDef, action, NF_I32),      F(PolicyMemberDef, spare, NF_STR),
    F(PolicyMemberDef, new_name, NF_NAME),   F(PolicyMemberDef, level, NF_NAME),
    F(PolicyMemberDef, new_level, NF_NAME),  F(PolicyMemberDef, level_value, NF_I32),
    F(PolicyMemberDef, category, NF_NAME),   F(PolicyMemberDef, new_category, NF_NAME),
};
// level is one name, while categories is a list of plain strings.
constexpr NodeField alter_user_policy_fields[] = {
    F(AlterUserPolicyStmt, action, NF_I32), F(AlterUserPolicyStmt, policy, NF_NAME),
    F(AlterUserPolicyStmt, user, NF_NAME),  F(AlterUserPolicyStmt, level, NF_NAME),
    F(AlterUserPolicyStmt, categories, NF_NAMES),
};
// label is plain text and is copied as written, while table, target and column are names.
constexpr NodeField alter_tab_policy_fields[] = {
    F(AlterTabPolicyStmt, action, NF_I32), F(AlterTabPolicyStmt, table, NF_NAME),
    F(AlterTabPolicyStmt, target, NF_NAME), F(AlterTabPolicyStmt, column, NF_NAME),
    F(AlterTabPolicyStmt, hide, NF_I8),     F(AlterTabPolicyStmt, label, NF_STR),
};
// condition is 16 bits wide; NF_I32 would read past it. The users are compared in order, so the
// same audit for (a, b) and for (b, a) is unequal.
constexpr NodeField audit_fields[] = {
    F(AuditStmt, scope, NF_I32), F(AuditStmt, action, NF_I32), F(AuditStmt, items, NF_I32),
    F(AuditStmt, users, NF_NAMES), F(AuditStmt, object, NF_NAME), F(AuditStmt, condition, NF_I16),
};

// ---- procedure debugger, data movement and encryption ----
constexpr NodeField trace_fields[] = {
    F(TraceStmt, command, NF_I32), F(TraceStmt, session_id, NF_I32), F(TraceStmt, object, NF_NAME),
    F(TraceStmt, position, NF_I32), F(TraceStmt, variable, NF_NAME), F(TraceStmt, value, NF_NODE),
    F(TraceStmt, watches, NF_LIST),
};
// No copy rule, so clone_node gives null, also when the statement hangs below another one: the
// clone of the outer node then has a null in its place.
constexpr NodeField backup_fields[] = {
    F(BackupStmt, kind, NF_I32), F(BackupStmt, table, NF_NAME), F(BackupStmt, path, NF_STR),
    F(BackupStmt, from_trans, NF_I64), F(BackupStmt, to_trans, NF_I64), F(BackupStmt, incremental, NF_I8),
    F(BackupStmt, append, NF_I8), F(BackupStmt, online, NF_I8),
};
// Like BackupStmt this has a table but neither copy nor comparison, so at present its fields are
// not visited by clone_node or equal.
constexpr NodeField import_fields[] = {
    F(ImportStmt, kind, NF_I32), F(ImportStmt, name, NF_NAME), F(ImportStmt, new_name, NF_NAME),
    F(ImportStmt, source, NF_STR), F(ImportStmt, encryptor, NF_STR), F(ImportStmt, until_time, NF_STR),
    F(ImportStmt, until_trans, NF_I64), F(ImportStmt, field_terminator, NF_STR),
    F(ImportStmt, record_delimiter, NF_STR), F(ImportStmt, columns, NF_NAMES), F(ImportStmt, query, NF_NODE),
    F(ImportStmt, append_mode, NF_I32), F(ImportStmt, import_mode, NF_I32), F(ImportStmt, reindex, NF_I8),
};
// file is compared as plain text, so two paths that differ only in case are different whatever
// g_cata_caps says.
constexpr NodeField load_fields[] = {F(LoadStmt, file, NF_STR)};
constexpr NodeField create_encrypt_fields[] = {
    F(CreateEncryptStmt, spare, NF_I32), F(CreateEncryptStmt, password, NF_STR),
};
// Shared by T_EncryptStmt and T_DecryptStmt, which use the same struct; the tag in the layout
// entry tells them apart.
constexpr NodeField encrypt_fields[] = {F(EncryptStmt, tables, NF_NAMES), F(EncryptStmt, spare, NF_I8)};
// The password is copied as text into the target context, separate from the source's.
constexpr NodeField start_encrypt_fields[] = {
    F(StartEncryptStmt, password, NF_STR), F(StartEncryptStmt, spare, NF_I8),
};

#undef F

// L builds a layout in which both counts are the length of the field table, so a comparison covers
// every field: join_fields with seven entries gives 7 and 7. fields has to be the array itself,
// because std::size does not accept a pointer. The name text comes from the struct T and not from
// the tag, so T_GreatestNode carries "LeastNode"; the entries that need another text are written
// out in full. Sizes are cut to 16 bits, so a node must stay below 65536 bytes.
#define L(tag, T, copy, cmp, fields)                                                                          \
  NodeLayout {                                                                                               \
    tag, #T, static_cast<uint16_t>(sizeof(T)), copy, cmp, fields, static_cast<uint16_t>(std::size(fields)), \
        static_cast<uint16_t>(std::size(fields))                                                             \
  }
// Compares only the first `n` fields.
#define LC(tag, T, fields, n) \
  NodeLayout { tag, #T, static_cast<uint16_t>(sizeof(T)), true, true, fields, static_cast<uint16_t>(std::size(fields)), n }

// One entry per tag, with separate switches for copying and comparing. A type with comparison off
// equals only itself, and this spreads upwards: two trees that each hold their own such node are
// unequal. A new node type needs a field table and an entry here; without the entry it is cloned
// to null, silently.
constexpr NodeLayout layouts[] = {
    L(T_RelationExpr, RelationExpr, true, true, relation_fields),
    L(T_JoinedTable, JoinedTable, true, true, join_fields),
    L(T_SubqueryRef, SubqueryRef, true, true, subquery_fields),
    L(T_SortBy, SortBy, true, true, sortby_fields),
    L(T_GroupingSet, GroupingSet, true, false, grouping_fields),
    L(T_OpNode, OpNode, true, true, op_fields),
    L(T_PriorNode, PriorNode, true, false, prior_fields),
    L(T_Alias, Alias, true, true, alias_fields),
    L(T_ConstNode, ConstNode, true, true, const_fields),
    L(T_Ident, Ident, true, true, ident_fields),
    // Copied so that cloned defaults and package heads keep c%ROWCOUNT.
    L(T_CursorAttr, CursorAttr, true, false, cursor_attr_fields),
    L(T_UpdatedCol, UpdatedCol, true, false, updated_col_fields),
    L(T_InListNode, InListNode, true, false, in_list_fields),
    L(T_RowInNode, RowInNode, true, false, row_in_fields),
    L(T_LeastNode, LeastNode, true, false, least_fields),
    L(T_GreatestNode, LeastNode, true, false, least_fields),
    L(T_WindowNode, WindowNode, true, false, window_fields),
    L(T_TargetEl, TargetEl, true, true, target_fields),
    L(T_TypeCast, TypeCast, true, true, cast_fields),
    L(T_SubLinkNode, SubLinkNode, true, true, sublink_fields),
    L(T_CaseNode, CaseNode, true, true, case_fields),
    L(T_WhenClause, WhenClause, true, true, when_fields),
    L(T_NvlNode, NvlNode, true, true, nvl_fields),
    L(T_TextPattern, TextPattern, true, false, pattern_fields),
    L(T_ParamNode, ParamNode, true, false, param_fields),
    L(T_BetweenNode, BetweenNode, true, false, between_fields),
    L(T_LimitClause, LimitClause, false, false, limit_fields),
    L(T_UpdTarget, UpdTarget, true, false, upd_target_fields),
    L(T_IndexElem, IndexElem, true, true, index_elem_fields),
    L(T_IdentitySpec, IdentitySpec, true, false, identity_fields),
    L(T_ColumnDef, ColumnDef, true, true, column_fields),
    L(T_ConstraintDef, ConstraintDef, true, true, constraint_fields),
    L(T_FkConstraint, FkConstraint, true, true, fk_fields),
    L(T_PrepareStmt, PrepareStmt, true, false, prepare_fields),
    L(T_DeallocateStmt, DeallocateStmt, true, false, deallocate_fields),
    L(T_InsertStmt, InsertStmt, true, true, insert_fields),
    L(T_DeleteStmt, DeleteStmt, true, true, delete_fields),
    L(T_UpdateStmt, UpdateStmt, true, true, update_fields),
    L(T_SelectStmt, SelectStmt, true, true, select_fields),
    L(T_AlterColumnDef, AlterColumnDef, true, false, alter_column_fields),
    L(T_AlterTableStmt, AlterTableStmt, true, true, alter_table_fields),
    L(T_AlterIndexStmt, AlterIndexStmt, true, false, alter_index_fields),
    L(T_OpenCursorStmt, OpenCursorStmt, true, false, open_fields),
    L(T_CloseCursorStmt, CloseCursorStmt, true, true, close_fields),
    L(T_ClusterStmt, ClusterStmt, true, true, cluster_fields),
    L(T_CreateTabStmt, CreateTabStmt, true, true, create_tab_fields),
    L(T_DropStmt, DropStmt, true, true, drop_fields),
    L(T_TruncateStmt, TruncateStmt, true, true, truncate_fields),
    L(T_ExtendStmt, ExtendStmt, true, false, extend_fields),
    L(T_IndexStmt, IndexStmt, true, true, index_fields),
    L(T_RecompileStmt, RecompileStmt, true, false, recompile_fields),
    L(T_EnableStmt, EnableStmt, true, false, enable_fields),
    L(T_LoadVocableStmt, LoadVocableStmt, true, false, load_vocable_fields),
    L(T_CompileVocableStmt, CompileVocableStmt, true, false, compile_vocable_fields),
    L(T_GetLobStmt, GetLobStmt, true, false, get_lob_fields),
    L(T_RenameStmt, RenameStmt, true, true, rename_fields),
    L(T_LockStmt, LockStmt, true, true, lock_fields),
    L(T_ConstraintsSetStmt, ConstraintsSetStmt, true, true, constraints_set_fields),
    L(T_ReindexStmt, ReindexStmt, true, true, reindex_fields),
    L(T_ConstraintProp, ConstraintProp, true, false, constraint_prop_fields),
    L(T_StoreProps, StoreProps, true, false, store_fields),
    L(T_PartiProp, PartiProp, true, false, parti_fields),
    L(T_PartiItem, PartiItem, true, false, parti_item_fields),
    L(T_PhysicalProps, PhysicalProps, true, false, physical_fields),
    L(T_PackDecl, PackDecl, true, false, pack_decl_fields),
    L(T_PackBody, PackBody, true, false, pack_body_fields),
    L(T_UdtDecl, UdtDecl, true, false, udt_decl_fields),
    L(T_UdtBody, UdtBody, true, false, udt_body_fields),
    L(T_CreProcedureStmt, CreProcedureStmt, true, false, cre_proc_fields),
    L(T_ProcDef, ProcDef, true, false, proc_def_fields),
    L(T_ProcDecl, ProcDecl, true, false, proc_decl_fields),
    L(T_ExtParam, ExtParam, true, false, ext_param_fields),
    L(T_ExceptionItem, ExceptionItem, true, false, exception_item_fields),
    L(T_VarDef, VarDef, true, false, var_def_fields),
    L(T_VarDefStmt, VarDefStmt, true, false, var_def_stmt_fields),
    L(T_PragmaDef, PragmaDef, true, false, pragma_fields),
    L(T_TypeDef, TypeDef, true, false, type_def_fields),
    L(T_LabelStmt, LabelStmt, true, false, label_fields),
    L(T_StmtBlock, StmtBlock, true, false, block_fields),
    L(T_VarAssign, VarAssign, true, false, assign_fields),
    L(T_IfElseStmt, IfElseStmt, true, false, if_fields),
    L(T_ElsIfItem, ElsIfItem, true, false, elsif_fields),
    L(T_LoopStmt, LoopStmt, true, false, loop_fields),
    L(T_ForStmt, ForStmt, true, false, for_fields),
    L(T_ForallStmt, ForallStmt, true, false, forall_fields),
    L(T_ExceptionDef, ExceptionDef, true, false, exception_def_fields),
    L(T_ThrowStmt, ThrowStmt, true, false, throw_fields),
    L(T_RaiseStmt, RaiseStmt, true, false, raise_fields),
    L(T_CaseStmt, CaseStmt, true, false, case_stmt_fields),
    L(T_WhenItem, WhenItem, true, false, when_item_fields),
    L(T_GotoStmt, GotoStmt, true, false, goto_fields),
    L(T_BreakStmt, BreakStmt, true, false, break_fields),
    L(T_ReturnStmt, ReturnStmt, true, false, return_fields),
    L(T_ContinueStmt, ContinueStmt, true, false, continue_fields),
    L(T_ExecuteStmt, ExecuteStmt, true, false, execute_fields),
    L(T_ExePrepareStmt, ExePrepareStmt, true, false, exe_prepare_fields),
    L(T_DisassembleStmt, DisassembleStmt, true, false, disassemble_fields),
    L(T_ChangeACLStmt, ChangeACLStmt, true, false, acl_fields),
    L(T_ChangeAttrACLStmt, ChangeAttrACLStmt, true, false, attr_acl_fields),
    L(T_GranteeDef, GranteeDef, true, false, grantee_fields),
    L(T_SysPrivDef, SysPrivDef, true, false, sys_priv_fields),
    L(T_UserQuotaDef, UserQuotaDef, true, false, quota_fields),
    LC(T_CreateUserStmt, CreateUserStmt, create_user_fields, 1),
    LC(T_AlterUserStmt, AlterUserStmt, alter_user_fields, 1),
    LC(T_CreateRoleStmt, CreateRoleStmt, create_role_fields, 1),
    LC(T_AlterRoleStmt, AlterRoleStmt, alter_role_fields, 2),
    L(T_CreateSchemaStmt, CreateSchemaStmt, true, false, create_schema_fields),
    L(T_AlterSchemaStmt, AlterSchemaStmt, true, false, alter_schema_fields),
    L(T_AlterCluStmt, AlterCluStmt, true, false, alter_clu_fields),
    L(T_ShutdownStmt, ShutdownStmt, true, false, shutdown_fields),
    L(T_AnalyzeStmt, AnalyzeStmt, true, false, analyze_fields),
    // FETCH compares its spare words (zero from the parser), count and cursor.
    LC(T_FetchStmt, FetchStmt, fetch_fields, 4),
    LC(T_NotifyStmt, NotifyStmt, notify_fields, 1),
    L(T_ListenStmt, ListenStmt, true, true, listen_fields),
    LC(T_UnlistenStmt, ListenStmt, listen_fields, 1),
    LC(T_TransactionStmt, TransactionStmt, transaction_fields, 1),
    L(T_LoginStmt, LoginStmt, true, false, login_fields),
    NodeLayout{T_LogoutStmt, "LogoutStmt", static_cast<uint16_t>(sizeof(LogoutStmt)), true, false, null_stmt_fields, 0, 0},
    L(T_VacuumStmt, VacuumStmt, true, false, vacuum_fields),
    L(T_ExplainStmt, ExplainStmt, true, true, explain_fields),
    L(T_VariableSetStmt, VariableSetStmt, true, true, var_set_fields),
    L(T_VariableShowStmt, VariableShowStmt, true, true, var_show_fields),
    L(T_CheckPointStmt, CheckPointStmt, true, true, checkpoint_fields),
    L(T_DropSessionStmt, DropSessionStmt, true, false, session_fields),
    L(T_AbortSessionStmt, DropSessionStmt, true, false, session_fields),
    // A connect-policy statement has no copy rule.
    L(T_ConnectPolicyStmt, ConnectPolicyStmt, false, false, conn_policy_fields),
    L(T_FuncArg, FuncArg, true, false, func_arg_fields),
    L(T_NamedArg, NamedArg, true, false, named_arg_fields),
    L(T_Typenam, Typenam, true, true, typenam_fields),
    L(T_CursorDef, CursorDef, true, false, cursor_def_fields),
    NodeLayout{T_NullStmt, "NullStmt", static_cast<uint16_t>(sizeof(NullStmt)), true, false, null_stmt_fields, 0, 0},
    L(T_CheckTabStmt, CheckTabStmt, true, false, check_tab_fields),
    L(T_ViewStmt, ViewStmt, true, false, view_fields),
    L(T_CreateMViewStmt, CreateMViewStmt, true, false, mview_fields),
    L(T_CreateSeqStmt, CreateSeqStmt, true, false, create_seq_fields),
    L(T_AlterSeqStmt, AlterSeqStmt, true, false, alter_seq_fields),
    L(T_SeqOption, SeqOption, true, true, seq_option_fields),
    L(T_CreateSynonymStmt, CreateSynonymStmt, true, false, synonym_fields),
    L(T_CreateLinkStmt, CreateLinkStmt, true, false, link_fields),
    L(T_CreateTrigStmt, CreateTrigStmt, true, false, trigger_fields),
    // Transient carriers, unpacked into the trigger at once.
    L(T_TriggerEvent, TriggerEvent, false, false, trigger_event_fields),
    L(T_TriggerAlias, TriggerAlias, false, false, trigger_alias_fields),
    L(T_CreateDomainStmt, CreateDomainStmt, true, false, create_domain_fields),
    L(T_AlterDomainStmt, AlterDomainStmt, true, false, alter_domain_fields),
    L(T_DropDomainStmt, DropDomainStmt, true, false, drop_domain_fields),
    L(T_CommentStmt, CommentStmt, true, false, comment_fields),
    L(T_CreateDirStmt, CreateDirStmt, true, false, dir_fields),
    NodeLayout{T_ShowDirStmt, "ShowDirStmt", static_cast<uint16_t>(sizeof(CreateDirStmt)), true, false, dir_fields,
               static_cast<uint16_t>(std::size(dir_fields)), static_cast<uint16_t>(std::size(dir_fields))},
    L(T_CreatespacStmt, CreatespacStmt, true, true, create_space_fields),
    L(T_AlterspacStmt, AlterspacStmt, true, true, alter_space_fields),
    L(T_CreatedbStmt, CreatedbStmt, true, false, createdb_fields),
    L(T_CreatePolicyStmt, CreatePolicyStmt, true, false, create_policy_fields),
    L(T_AlterPolicyStmt, AlterPolicyStmt, true, false, alter_policy_fields),
    L(T_PolicyMemberDef, PolicyMemberDef, true, false, policy_member_fields),
    L(T_AlterUserPolicyStmt, AlterUserPolicyStmt, true, false, alter_user_policy_fields),
    L(T_AlterTabPolicyStmt, AlterTabPolicyStmt, true, false, alter_tab_policy_fields),
    L(T_AuditStmt, AuditStmt, true, true, audit_fields),
    // The debugger and data-movement statements have no copy rule.
    L(T_TraceStmt, TraceStmt, false, false, trace_fields),
    L(T_BackupStmt, BackupStmt, false, false, backup_fields),
    L(T_ImportStmt, ImportStmt, false, false, import_fields),
    L(T_LoadStmt, LoadStmt, true, true, load_fields),
    L(T_CreateEncryptStmt, CreateEncryptStmt, true, false, create_encrypt_fields),
    NodeLayout{T_DropEncryptStmt, "DropEncryptStmt", static_cast<uint16_t>(sizeof(DropEncryptStmt)), true, false,
               null_stmt_fields, 0, 0},
    L(T_EncryptStmt, EncryptStmt, true, false, encrypt_fields),
    NodeLayout{T_DecryptStmt, "DecryptStmt", static_cast<uint16_t>(sizeof(EncryptStmt)), true, false,
               encrypt_fields, static_cast<uint16_t>(std::size(encrypt_fields)),
               static_cast<uint16_t>(std::size(encrypt_fields))},
    L(T_StartEncryptStmt, StartEncryptStmt, true, false, start_encrypt_fields),
};

#undef L
#undef LC

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed. Value nodes have no entry; clone_node and equal deal with them before they call this.
const NodeLayout* node_layout(NodeTag tag) {
  // A linear search, made once for each node that is cloned or compared by its fields:
  // T_RelationExpr is found at the first step, T_StartEncryptStmt only at the last. If a tag were
  // listed twice, the first entry would win and the second would have no effect.
  for (const NodeLayout& l : layouts)
    if (l.tag == tag) return &l;
  // Both callers test for this null: clone_node then returns null and equal returns false.
  return nullptr;
}
