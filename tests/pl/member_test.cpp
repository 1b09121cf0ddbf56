// Members of collections: elements with their index converted, and the
// methods of index-by tables, nested tables and VARRAYs with their
// argument forms.
#include <gtest/gtest.h>

#include "tests/pl/pl_fixture.h"

namespace {

using pltest::Case;
using MemberTest = pltest::SqlUnitTest;

// Shared declarations, joined to each row's text by literal concatenation, so the trailing space
// must stay. Variables get slots in the order they are declared: n 0, i 1, v 2, r 3, k 4, s 5, b
// 6. That is why each expected text opens with ADJ_SP 7 0, for seven variables and no arguments,
// followed by one INIT for each of the four collections. Adding or reordering a variable changes
// these numbers in every row.
#define COLLS \
  "DECLARE TYPE nt IS TABLE OF INTEGER; TYPE it IS TABLE OF INTEGER INDEX BY VARCHAR(5); " \
  "TYPE va IS VARRAY(5) OF INTEGER; TYPE rt IS RECORD (f INTEGER, g CHAR(3)); TYPE rtab IS TABLE OF rt; " \
  "n nt; i it; v va; r rtab; k INTEGER; s CHAR(5); b BOOLEAN; "

// Each row pairs a block with the instructions it compiles to; where the block is refused, the
// error follows after a bar. Instructions emitted before the error stay in the expected text, so a
// row also pins how far the compiler got. For n.COUNT(1) only LOAD_VAR 0 is out when the argument
// is refused, while k := n.DELETE has already emitted DEL_TAB_MEMBER before its missing result is
// noticed.
TEST_F(MemberTest, MethodsAndElements) {
  // The collection is loaded first, then the arguments from left to right, then the method's
  // instruction: n.DELETE(1, 3) gives LOAD_VAR 0, CONST_I 1, CONST_I 3, DEL_TAB_MEMBER2. The
  // collection kind picks the instruction, so NEXT is ITAB_NEXT on i but VARRAY_NEXT on v. Empty
  // parentheses equal none. A value nobody uses is popped, as after n.FIRST. An index of another
  // type is converted if it can be, as in n('x'), whereas the BOOLEAN in i.NEXT(b) is an error. In
  // r(k).f the element is fetched before GET_OBJ_MEMBER takes field 0.
  const Case cases[] = {
      {COLLS "BEGIN k := n.COUNT; k := n.COUNT(); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "TAB_COUNT; STO 4; LOAD_VAR 0; TAB_COUNT; STO 4; RET_NULL 1"},
      {COLLS "BEGIN k := n.COUNT(1); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "RET_NULL 1 | E17021 表达式\"N\".\"COUNT\"(1)错误"},
      {COLLS "BEGIN k := n.COUNT.x; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "RET_NULL 1 | E17021 表达式\"N\".\"COUNT\".\"X\"错误"},
      // FIRST, LAST, NEXT and PRIOR answer the index type.
      {COLLS "BEGIN s := i.FIRST; s := i.NEXT(s); s := i.PRIOR('b'); s := i.LAST; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 1; "
       "ITAB_FIRST; STO_STR 5 5; LOAD_VAR 1; LOAD_VAR 5; ITAB_NEXT; STO_STR 5 5; LOAD_VAR 1; CONST_STR 'b'; "
       "ITAB_PREV; STO_STR 5 5; LOAD_VAR 1; ITAB_LAST; STO_STR 5 5; RET_NULL 1"},
      {COLLS "BEGIN k := n.FIRST; k := v.NEXT(k); k := n.LAST; b := n.EXIST(2); b := i.EXIST('a'); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "TAB_FIRST; STO 4; LOAD_VAR 2; LOAD_VAR 4; VARRAY_NEXT; STO 4; LOAD_VAR 0; TAB_LAST; STO 4; "
       "LOAD_VAR 0; CONST_I 2; TAB_MEMBER_EXIST; STO 6; LOAD_VAR 1; CONST_STR 'a'; ITAB_MEMBER_EXIST; "
       "STO 6; RET_NULL 1"},
      {COLLS "BEGIN k := n.NEXT(k).x; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "RET_NULL 1 | E17021 表达式\"N\".\"NEXT\"(\"K\").\"X\"错误"},
      {COLLS "BEGIN k := i.NEXT(b); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 1; "
       "LOAD_VAR 6; RET_NULL 1 | E17071 表达式\"I\".\"NEXT\"(\"B\")下标类型错误"},
      {COLLS "BEGIN n.DELETE; n.DELETE(); n.DELETE(1, 3); i.DELETE('a'); v.DELETE; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "DEL_TAB_MEMBER; LOAD_VAR 0; DEL_TAB_MEMBER; LOAD_VAR 0; CONST_I 1; CONST_I 3; DEL_TAB_MEMBER2; "
       "LOAD_VAR 1; CONST_STR 'a'; DEL_ITAB_MEMBER1; LOAD_VAR 2; DEL_VARRAY_MEMBER; RET_NULL 1"},
      {COLLS "BEGIN v.DELETE(1); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 2; "
       "RET_NULL 1 | E17021 表达式\"V\".\"DELETE\"(1)错误"},
      {COLLS "BEGIN i.EXTEND; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 1; "
       "RET_NULL 1 | E17021 表达式\"I\".\"EXTEND\"错误"},
      {COLLS "BEGIN i.TRIM(1); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 1; "
       "RET_NULL 1 | E17021 表达式\"I\".\"TRIM\"(1)错误"},
      {COLLS "BEGIN n.EXTEND; n.EXTEND(2); r.EXTEND(2); v.TRIM; v.TRIM(1); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "APPEND_TAB; LOAD_VAR 0; CONST_I 2; APPEND_TAB_N; LOAD_VAR 3; CONST_I 2; APPEND_TAB_NR 2; "
       "LOAD_VAR 2; TRIM_VARRAY; LOAD_VAR 2; CONST_I 1; TRIM_VARRAY_N; RET_NULL 1"},
      {COLLS "BEGIN k := n.DELETE; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "DEL_TAB_MEMBER; RET_NULL 1 | E17021 表达式\"N\".\"DELETE\"错误"},
      {COLLS "BEGIN n.FIRST; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "TAB_FIRST; POP; RET_NULL 1"},
      // An element, then the field of a record element.
      {COLLS "BEGIN k := n(2); k := r(k).f; s := r(1).g; k := v(1); k := i('x'); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "CONST_I 2; GET_TAB_MEMBER; STO 4; LOAD_VAR 3; LOAD_VAR 4; GET_TAB_MEMBER; GET_OBJ_MEMBER 0; STO 4; "
       "LOAD_VAR 3; CONST_I 1; GET_TAB_MEMBER; GET_OBJ_MEMBER 1; STO_STR 5 5; LOAD_VAR 2; CONST_I 1; "
       "GET_VARRAY_MEMBER; STO 4; LOAD_VAR 1; CONST_STR 'x'; GET_ITAB_MEMBER; STO 4; RET_NULL 1"},
      {COLLS "BEGIN k := n('x'); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "CONST_STR 'x'; TYPE_CONVERT 30 -1 5 -1; GET_TAB_MEMBER; STO 4; RET_NULL 1"},
      {COLLS "BEGIN k := n(1, 2); END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "RET_NULL 1 | E17021 表达式\"N\"(1,2)错误"},
      {COLLS "BEGIN k := n.nosuch; END",
       "ADJ_SP 7 0; INIT_TAB 0 5; INIT_ITAB 1 5 30; INIT_VARRAY 2 5 5; INIT_TAB 3 1003; LOAD_VAR 0; "
       "RET_NULL 1 | E17021 表达式\"N\".\"NOSUCH\"错误"},
  };
  // The array decays to a pointer in the call, so its length goes along separately; std::size
  // keeps that right when rows are added.
  check(cases, std::size(cases));
}

}  // namespace
