// Field layouts of the analysed expression kinds (tags 214-254): one row per
// tag lists the children of the kind, in the order the walkers visit them,
// and every other field after the Expr head, each with its offset and size.
// The generic walkers (search, visit, rewrite in qv_expr_traver.cpp, the deep
// copy in qv_expr_dup.cpp) take a kind's children from its row, so a child
// added to a node needs one line here; qv_expr_fields.cpp checks at compile
// time that each row holds exactly its struct's fields and that every tag
// has a row. The tables are constant; any thread may read them.
#pragma once

#include <cstdint>

#include "parser/node.h"
#include "query/qv_nodes.h"

enum ExprFieldKind : uint8_t {
  // Children.
  XF_EXPR,   // Expr*
  XF_LIST,   // List of Expr*
  XF_LISTS,  // List of Lists of Expr*
  XF_SORTS,  // List of SortItem: each item's expression
  XF_AGGR,   // AggrItem*: the item is shared, its argument is the child
  XF_QUERY,  // Query*: a sublink's subquery, shared; its targets, WHERE and HAVING are the children
             // (XW_SEARCH_SHOW: the targets are shown, WHERE and HAVING entered)
  // Data, never walked.
  XF_I8,
  XF_I16,
  XF_U16,
  XF_I32,
  XF_F64,
  XF_STR,    // char*
  XF_VALUE,  // QVVar
  XF_MASK,   // BitMask
  XF_CMP,    // CmpFn
  XF_INTS,   // int32_t* array
  XF_REF,    // pointer to something outside the expression tree (block, relation, routine, evaluator)
};

constexpr bool is_child_kind(ExprFieldKind k) { return k <= XF_QUERY; }

// How a walker treats a child; zero for all is "entered by every walker,
// copied by the deep copy".
enum : uint8_t {
  XW_SEARCH_SKIP = 0x01,  // traver_check_expr leaves it out
  XW_SEARCH_SHOW = 0x02,  // traver_check_expr calls back on it (each element of a list) without entering it
  XW_VISIT_SKIP = 0x04,   // traver_expr leaves it out
  XW_VISIT_SHOW = 0x08,   // traver_expr calls back on it without entering it
  XW_MODIFY_SKIP = 0x10,  // traver_modify_expr leaves it out
  XW_COPY_SHARE = 0x20,   // Copy_Expr keeps the pointer as it is
  // Held by the node but entered by no walker and shared by the copy.
  XW_UNWALKED = XW_SEARCH_SKIP | XW_VISIT_SKIP | XW_MODIFY_SKIP | XW_COPY_SHARE,
};

// Flags of a kind.
enum : uint8_t {
  XK_SEARCH_PASS = 0x01,   // traver_check_expr walks the children without calling back on the node
  XK_COPY_SHARED = 0x02,   // Copy_Expr returns the node itself
  XK_COPY_REFUSED = 0x04,  // Copy_Expr reports the tag and returns the node itself
  XK_NO_DUP = 0x08,        // dup_expr returns the node itself
  XK_COLLAPSE = 0x10,      // AND, OR: traver_modify_expr collapses to the surviving operand
};

struct ExprField {
  const char* name;
  uint16_t offset;
  uint8_t size;
  ExprFieldKind kind;
  uint8_t walk;  // XW_ flags; zero for data
};

// A child as one walker takes it, the ones it leaves out dropped: made from
// the children at compile time so that a walk tests no flags.
struct ExprStep {
  uint16_t offset;
  ExprFieldKind kind;
  bool show;  // shown to the callback, not entered
};
constexpr int kExprMaxChildren = 6;
struct ExprWalkPlan {
  uint8_t n;
  bool simple;  // every step a single XF_EXPR child, entered: the walkers' fast path
  ExprStep steps[kExprMaxChildren];
};

struct ExprLayout {
  NodeTag tag;
  const char* name;  // the struct
  uint16_t size;
  uint8_t flags;  // XK_ flags
  uint8_t nchildren;
  uint8_t ndata;
  const ExprField* children;  // in walking order
  const ExprField* data;
  ExprWalkPlan search, visit, modify;
};

// One row per tag from T_ExprBare to T_ExprWindow, in tag order.
extern const ExprLayout expr_layouts[T_ExprWindow - T_ExprBare + 1];

// The layout of an expression tag, null for any other tag.
inline const ExprLayout* expr_layout(NodeTag tag) {
  return tag >= T_ExprBare && tag <= T_ExprWindow ? &expr_layouts[tag - T_ExprBare] : nullptr;
}

// Whether a row can describe its struct: children of child kinds and data
// of data kinds, every field inside the struct after the head, none
// overlapping another, and no run of uncovered bytes long enough for a
// pointer (padding is shorter), which a member missing from the row leaves.
constexpr bool expr_row_sound(const ExprLayout& l) {
  constexpr int kMax = 512;
  if (l.size > kMax || l.size < sizeof(Expr)) return false;
  bool used[kMax] = {};
  for (int part = 0; part < 2; ++part) {
    const ExprField* fs = part ? l.data : l.children;
    int n = part ? l.ndata : l.nchildren;
    for (int i = 0; i < n; ++i) {
      const ExprField& f = fs[i];
      if (is_child_kind(f.kind) != (part == 0)) return false;
      if (f.offset < sizeof(Expr) || f.offset + f.size > l.size) return false;
      for (int b = f.offset; b < f.offset + f.size; ++b) {
        if (used[b]) return false;
        used[b] = true;
      }
    }
  }
  int run = 0;
  for (int b = static_cast<int>(sizeof(Expr)); b < l.size; ++b) {
    run = used[b] ? 0 : run + 1;
    if (run >= static_cast<int>(sizeof(void*))) return false;
  }
  return true;
}

// The field of e that f describes.
template <class T>
inline T& expr_field(Expr* e, const ExprField& f) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(e) + f.offset);
}

// The address of a single child of e (an XF_EXPR field, the argument of an
// XF_AGGR item) at `offset`; null where an XF_AGGR node has no item.
inline Expr** expr_child_slot(Expr* e, uint16_t offset, ExprFieldKind kind) {
  char* at = reinterpret_cast<char*>(e) + offset;
  if (kind == XF_EXPR) return reinterpret_cast<Expr**>(at);
  AggrItem* it = *reinterpret_cast<AggrItem**>(at);
  return it ? &it->arg : nullptr;
}
inline Expr** expr_child_slot(Expr* e, const ExprField& f) { return expr_child_slot(e, f.offset, f.kind); }

// The field of e at `offset`.
template <class T>
inline T& expr_field_at(Expr* e, uint16_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(e) + offset);
}
