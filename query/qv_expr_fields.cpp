// The field tables of the analysed expression kinds and their compile-time
// checks. A row's children come in walking order; the data fields in any
// order. The checks below fail the build when a field's kind does not match
// the member's type, when two fields of a row overlap or leave a gap a
// pointer could hide in (a member added to a struct and not to its row), or
// when a tag of 214-254 has no row at its place.
#include "query/qv_expr_fields.h"

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace {

template <class FT>
consteval bool fits(ExprFieldKind k) {
  switch (k) {
    case XF_EXPR: return std::is_same_v<FT, Expr*>;
    case XF_LIST:
    case XF_LISTS:
    case XF_SORTS: return std::is_same_v<FT, List*>;
    case XF_AGGR: return std::is_same_v<FT, AggrItem*>;
    case XF_QUERY: return std::is_same_v<FT, Query*>;
    case XF_I8: return std::is_same_v<FT, int8_t>;
    case XF_I16: return std::is_same_v<FT, int16_t>;
    case XF_U16: return std::is_same_v<FT, uint16_t>;
    case XF_I32: return std::is_same_v<FT, int32_t>;
    case XF_F64: return std::is_same_v<FT, double>;
    case XF_STR: return std::is_same_v<FT, char*>;
    case XF_VALUE: return std::is_same_v<FT, QVVar>;
    case XF_MASK: return std::is_same_v<FT, BitMask>;
    case XF_CMP: return std::is_same_v<FT, CmpFn>;
    case XF_INTS: return std::is_same_v<FT, int32_t*>;
    case XF_REF:
      return std::is_pointer_v<FT> && !std::is_same_v<FT, Expr*> && !std::is_same_v<FT, List*> &&
             !std::is_same_v<FT, char*> && !std::is_same_v<FT, int32_t*> && !std::is_same_v<FT, CmpFn>;
  }
  return false;
}

template <class FT>
consteval ExprField field(const char* name, size_t offset, ExprFieldKind k, uint8_t walk) {
  // Not a constant expression, so a mismatch stops the build here.
  if (!fits<FT>(k)) throw "the field kind does not match the member's type";
  if (!is_child_kind(k) && walk) throw "a data field has walking flags";
  return ExprField{name, static_cast<uint16_t>(offset), static_cast<uint8_t>(sizeof(FT)), k, walk};
}

// offsetof over the derived node structs (an Expr head, then the kind's
// members) is what GCC warns about for types that are not standard-layout;
// their layout is the plain one on every target we build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

#define C(T, f, k, w) field<decltype(T::f)>(#f, offsetof(T, f), k, w)
#define D(T, f, k) field<decltype(T::f)>(#f, offsetof(T, f), k, 0)

constexpr ExprField cast_children[] = {C(ExprCast, arg, XF_EXPR, 0)};
constexpr ExprField rownum_data[] = {D(ExprRowNum, qry, XF_REF)};
// SYS_CONNECT_BY_PATH's separator is a constant; the argument of a level
// pseudo column is shown to the search and visit callbacks, not entered.
constexpr ExprField level_children[] = {
    C(ExprLevelPseudo, arg, XF_EXPR, XW_SEARCH_SHOW | XW_VISIT_SHOW),
    C(ExprLevelPseudo, sep, XF_EXPR, XW_UNWALKED),
};
constexpr ExprField level_data[] = {D(ExprLevelPseudo, kind, XF_I32)};
constexpr ExprField msub_data[] = {
    D(ExprMSubAttr, owner, XF_REF), D(ExprMSubAttr, sublink, XF_REF), D(ExprMSubAttr, col, XF_I32),
};
constexpr ExprField attr_data[] = {
    D(ExprAttr, owner, XF_REF),     D(ExprAttr, rel, XF_REF),       D(ExprAttr, row_mode, XF_I32),
    D(ExprAttr, col, XF_I32),       D(ExprAttr, schema_id, XF_I32), D(ExprAttr, rel_name, XF_STR),
    D(ExprAttr, col_name, XF_STR),  D(ExprAttr, eq_sel, XF_F64),    D(ExprAttr, tab_cset, XF_I32),
    D(ExprAttr, sess_cset, XF_I32), D(ExprAttr, for_update, XF_I8), D(ExprAttr, sel_flag, XF_I8),
    D(ExprAttr, ref_id, XF_U16),
};
constexpr ExprField idx_filter_data[] = {
    D(ExprIdxFilter, key_num, XF_I16), D(ExprIdxFilter, key_col, XF_I16), D(ExprIdxFilter, tab_cset, XF_I32),
    D(ExprIdxFilter, sess_cset, XF_I32), D(ExprIdxFilter, col_name, XF_STR),
};
constexpr ExprField const_data[] = {D(ExprConst, value, XF_VALUE)};
constexpr ExprField count_star_data[] = {D(ExprCountStar, db_id, XF_I32), D(ExprCountStar, table_id, XF_I32)};
constexpr ExprField param_data[] = {
    D(ExprParam, source, XF_REF), D(ExprParam, index, XF_I32), D(ExprParam, pname, XF_STR),
};
// A constructor call is shared whole by the copy and left unentered.
// A constructor's arguments are operands like a call's: they may read the
// columns of a view or subquery.
constexpr ExprField constructor_children[] = {C(ExprConstructor, args, XF_LIST, 0)};
constexpr ExprField constructor_data[] = {
    D(ExprConstructor, fname, XF_STR), D(ExprConstructor, nargs, XF_I32), D(ExprConstructor, routine, XF_REF),
};
constexpr ExprField func_children[] = {C(ExprFunc, args, XF_LIST, 0)};
constexpr ExprField func_data[] = {
    D(ExprFunc, fname, XF_STR), D(ExprFunc, nargs, XF_I32), D(ExprFunc, routine, XF_REF),
    D(ExprFunc, call_kind, XF_I32),
};
// The ESCAPE of LIKE is a constant, shared by the copy.
constexpr ExprField op_children[] = {
    C(ExprOp, left, XF_EXPR, 0), C(ExprOp, right, XF_EXPR, 0), C(ExprOp, third, XF_EXPR, XW_UNWALKED),
};
constexpr ExprField op_data[] = {D(ExprOp, opname, XF_STR), D(ExprOp, op, XF_REF)};
constexpr ExprField between_children[] = {
    C(ExprBetween, arg, XF_EXPR, 0), C(ExprBetween, low, XF_EXPR, 0), C(ExprBetween, high, XF_EXPR, 0),
};
constexpr ExprField between_data[] = {D(ExprBetween, incl, XF_I32), D(ExprBetween, cmp, XF_CMP)};
// NOT's left operand is always null.
constexpr ExprField bool_children[] = {
    C(ExprBool, left, XF_EXPR, 0), C(ExprBool, right, XF_EXPR, 0), C(ExprBool, third, XF_EXPR, XW_UNWALKED),
};
constexpr ExprField bool_data[] = {D(ExprBool, opname, XF_STR)};
constexpr ExprField minmax_children[] = {C(ExprMinMax2, a, XF_EXPR, 0), C(ExprMinMax2, b, XF_EXPR, 0)};
constexpr ExprField minmax_data[] = {D(ExprMinMax2, cmp, XF_CMP)};
constexpr ExprField list_children[] = {C(ExprList, args, XF_LIST, 0)};
constexpr ExprField aggref_children[] = {C(ExprAggRef, item, XF_AGGR, 0)};
// The search shows the correlation values, left operands and subquery
// targets without entering them. The picked expressions are bookkeeping of
// the pull-up, entered by no walker.
constexpr ExprField sublink_children[] = {
    C(ExprSubLink, corr_outer, XF_LIST, XW_SEARCH_SHOW), C(ExprSubLink, lefts, XF_LIST, XW_SEARCH_SHOW),
    C(ExprSubLink, sub, XF_QUERY, XW_SEARCH_SHOW),       C(ExprSubLink, corr_picked, XF_LIST, XW_UNWALKED),
    C(ExprSubLink, corr_cond, XF_EXPR, 0),
};
constexpr ExprField sublink_data[] = {
    D(ExprSubLink, rel_mask, XF_MASK),  D(ExprSubLink, kind, XF_I32),      D(ExprSubLink, op, XF_I32),
    D(ExprSubLink, col_map, XF_INTS),   D(ExprSubLink, col_count, XF_I32), D(ExprSubLink, match_code, XF_I32),
    D(ExprSubLink, op_flag, XF_I8),
};
constexpr ExprField case_children[] = {C(ExprCase, whens, XF_LIST, 0), C(ExprCase, dflt, XF_EXPR, 0)};
constexpr ExprField when_children[] = {C(ExprWhen, cond, XF_EXPR, 0), C(ExprWhen, result, XF_EXPR, 0)};
constexpr ExprField nvl_children[] = {
    C(ExprNvl, first, XF_EXPR, 0), C(ExprNvl, second, XF_EXPR, 0), C(ExprNvl, third, XF_EXPR, 0),
};
constexpr ExprField unary_children[] = {C(ExprUnary, arg, XF_EXPR, 0)};
// Member and element accesses are leaves to the search and the rewrite and
// shared whole by the copy; the visit enters their base value.
constexpr ExprField member_children[] = {
    C(ExprMember, base, XF_EXPR, XW_SEARCH_SKIP | XW_MODIFY_SKIP),
};
// An attribute or element of a stored value reads its base (a column, a
// view's or subquery's output) like any other operand.
constexpr ExprField stored_member_children[] = {C(ExprMember, base, XF_EXPR, 0)};
constexpr ExprField stored_elem_children[] = {C(ExprElem, base, XF_EXPR, 0), C(ExprElem, index, XF_EXPR, 0)};
constexpr ExprField member_data[] = {D(ExprMember, field, XF_I32), D(ExprMember, flag, XF_I8)};
constexpr ExprField elem_children[] = {
    C(ExprElem, base, XF_EXPR, XW_SEARCH_SKIP | XW_MODIFY_SKIP),
    C(ExprElem, index, XF_EXPR, XW_UNWALKED),
};
constexpr ExprField elem_data[] = {D(ExprElem, flag, XF_I8)};
constexpr ExprField in_children[] = {C(ExprIn, arg, XF_EXPR, 0), C(ExprIn, items, XF_LIST, 0)};
constexpr ExprField in_data[] = {D(ExprIn, is_not, XF_I8)};
// The value rows hold constants and parameters only: the rewrite leaves
// them, the copy shares them.
constexpr ExprField vin_children[] = {
    C(ExprVIn, row, XF_LIST, 0), C(ExprVIn, rows, XF_LISTS, XW_MODIFY_SKIP | XW_COPY_SHARE),
};
constexpr ExprField vin_data[] = {D(ExprVIn, is_not, XF_I8)};
constexpr ExprField grouping_children[] = {C(ExprGrouping, arg, XF_EXPR, 0)};
constexpr ExprField grouping_data[] = {D(ExprGrouping, mask, XF_I32), D(ExprGrouping, reader, XF_REF)};
constexpr ExprField grouping_id_children[] = {C(ExprGroupingId, args, XF_LIST, 0)};
constexpr ExprField grouping_id_data[] = {D(ExprGroupingId, mask, XF_I32), D(ExprGroupingId, reader, XF_REF)};
// The LAG/LEAD default and the frame bounds are constants of the window.
constexpr ExprField window_children[] = {
    C(ExprWindow, arg, XF_EXPR, 0),
    C(ExprWindow, partition, XF_LIST, 0),
    C(ExprWindow, order, XF_SORTS, 0),
    C(ExprWindow, lag_default, XF_EXPR, XW_UNWALKED),
    C(ExprWindow, start_expr, XF_EXPR, XW_UNWALKED),
    C(ExprWindow, end_expr, XF_EXPR, XW_UNWALKED),
};
constexpr ExprField window_data[] = {
    D(ExprWindow, fkind, XF_I32),      D(ExprWindow, start, XF_I32),      D(ExprWindow, end, XF_I32),
    D(ExprWindow, default_frame, XF_I8), D(ExprWindow, int_arg, XF_I32),  D(ExprWindow, lag_offset, XF_I32),
    D(ExprWindow, aggr_no, XF_I32),    D(ExprWindow, distinct, XF_I8),    D(ExprWindow, frame_flags, XF_I32),
};

#undef C
#undef D
#pragma GCC diagnostic pop

template <size_t N>
constexpr uint8_t count_of(const ExprField (&)[N]) {
  return static_cast<uint8_t>(N);
}

// The steps of one walker over a kind's children.
consteval ExprWalkPlan plan_of(const ExprField* ch, int n, uint8_t skip, uint8_t show) {
  if (n > kExprMaxChildren) throw "more children than a walk plan holds";
  ExprWalkPlan p{};
  p.simple = true;
  for (int i = 0; i < n; ++i) {
    if (ch[i].walk & skip) continue;
    bool shown = (ch[i].walk & show) != 0;
    p.steps[p.n++] = ExprStep{ch[i].offset, ch[i].kind, shown};
    if (ch[i].kind != XF_EXPR || shown) p.simple = false;
  }
  return p;
}
template <size_t N>
consteval ExprLayout row(NodeTag tag, const char* name, size_t size, uint8_t flags, const ExprField (&ch)[N],
                         const ExprField* da, uint8_t nda) {
  return ExprLayout{tag, name, static_cast<uint16_t>(size), flags, count_of(ch), nda, ch, da,
                    plan_of(ch, N, XW_SEARCH_SKIP, XW_SEARCH_SHOW), plan_of(ch, N, XW_VISIT_SKIP, XW_VISIT_SHOW),
                    plan_of(ch, N, XW_MODIFY_SKIP, 0)};
}
consteval ExprLayout leaf_row(NodeTag tag, const char* name, size_t size, uint8_t flags, const ExprField* da,
                              uint8_t nda) {
  constexpr ExprWalkPlan none{0, true, {}};
  return ExprLayout{tag, name, static_cast<uint16_t>(size), flags, 0, nda, nullptr, da, none, none, none};
}

#define ROW(tag, T, flags, ch, da) row(tag, #T, sizeof(T), flags, ch, da, count_of(da))
#define ROW_C(tag, T, flags, ch) row(tag, #T, sizeof(T), flags, ch, nullptr, 0)
#define ROW_D(tag, T, flags, da) leaf_row(tag, #T, sizeof(T), flags, da, count_of(da))

}  // namespace

constexpr ExprLayout expr_layouts[] = {
    leaf_row(T_ExprBare, "Expr", sizeof(Expr), XK_COPY_REFUSED, nullptr, 0),
    ROW_C(T_ExprCast, ExprCast, XK_SEARCH_PASS, cast_children),
    ROW_D(T_ExprRowNum, ExprRowNum, XK_COPY_SHARED, rownum_data),
    ROW(T_ExprLevelPseudo, ExprLevelPseudo, 0, level_children, level_data),
    ROW_D(T_ExprMSubAttr, ExprMSubAttr, XK_COPY_REFUSED | XK_NO_DUP, msub_data),
    ROW_D(T_ExprAttr, ExprAttr, XK_COPY_SHARED, attr_data),
    ROW_D(T_ExprIdxFilter, ExprIdxFilter, XK_COPY_SHARED | XK_NO_DUP, idx_filter_data),
    ROW_D(T_ExprConst, ExprConst, XK_COPY_SHARED, const_data),
    ROW_D(T_ExprCountStar, ExprCountStar, XK_COPY_REFUSED | XK_NO_DUP, count_star_data),
    ROW_D(T_ExprParam, ExprParam, XK_COPY_SHARED, param_data),
    ROW(T_ExprConstructor, ExprConstructor, 0, constructor_children, constructor_data),
    ROW(T_ExprFunc, ExprFunc, 0, func_children, func_data),
    ROW(T_ExprOp, ExprOp, 0, op_children, op_data),
    ROW(T_ExprBetween, ExprBetween, 0, between_children, between_data),
    ROW(T_ExprAnd, ExprBool, XK_COLLAPSE, bool_children, bool_data),
    ROW(T_ExprOr, ExprBool, XK_COLLAPSE, bool_children, bool_data),
    ROW(T_ExprNot, ExprBool, 0, bool_children, bool_data),
    ROW(T_ExprMax2, ExprMinMax2, 0, minmax_children, minmax_data),
    ROW(T_ExprMin2, ExprMinMax2, 0, minmax_children, minmax_data),
    ROW_C(T_ExprLeast, ExprList, 0, list_children),
    ROW_C(T_ExprGreatest, ExprList, 0, list_children),
    ROW_C(T_ExprAggRef, ExprAggRef, 0, aggref_children),
    ROW(T_ExprSubLink, ExprSubLink, 0, sublink_children, sublink_data),
    ROW_C(T_ExprCase, ExprCase, 0, case_children),
    ROW_C(T_ExprWhen, ExprWhen, XK_SEARCH_PASS, when_children),
    ROW_C(T_ExprNvl, ExprNvl, 0, nvl_children),
    ROW_C(T_ExprIsNull, ExprUnary, 0, unary_children),
    ROW_C(T_ExprNotNull, ExprUnary, 0, unary_children),
    ROW_C(T_ExprPrior, ExprUnary, 0, unary_children),
    ROW(T_ExprRecMember, ExprMember, 0, stored_member_children, member_data),
    ROW(T_ExprRowMember, ExprMember, XK_COPY_SHARED, member_children, member_data),
    ROW(T_ExprCurMember, ExprMember, XK_COPY_SHARED, member_children, member_data),
    ROW(T_ExprTabElem, ExprElem, XK_COPY_SHARED, elem_children, elem_data),
    ROW(T_ExprITabElem, ExprElem, XK_COPY_SHARED, elem_children, elem_data),
    ROW(T_ExprVarrayElem, ExprElem, 0, stored_elem_children, elem_data),
    ROW(T_ExprCVarrayElem, ExprElem, XK_COPY_SHARED, elem_children, elem_data),
    ROW(T_ExprIn, ExprIn, 0, in_children, in_data),
    ROW(T_ExprVIn, ExprVIn, 0, vin_children, vin_data),
    ROW(T_ExprGrouping, ExprGrouping, 0, grouping_children, grouping_data),
    ROW(T_ExprGroupingId, ExprGroupingId, 0, grouping_id_children, grouping_id_data),
    ROW(T_ExprWindow, ExprWindow, 0, window_children, window_data),
};

#undef ROW
#undef ROW_C
#undef ROW_D

namespace {

constexpr int kKinds = T_ExprWindow - T_ExprBare + 1;
static_assert(std::size(expr_layouts) == kKinds, "one row per expression tag");

consteval bool rows_agree() {
  for (int i = 0; i < kKinds; ++i) {
    if (expr_layouts[i].tag != T_ExprBare + i) return false;
    if (!expr_row_sound(expr_layouts[i])) return false;
  }
  return true;
}
static_assert(rows_agree(), "an expression row is out of place or disagrees with its struct");

}  // namespace
