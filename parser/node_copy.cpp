// clone_node and equal: one pass over a node's field table per node, the
// kind of each field deciding how it is copied and compared.
#include "parser/node_copy.h"

#include <cstring>

#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/obj_nodes.h"
#include "server/list.h"
#include "parser/node_fields.h"
#include "server/config.h"
#include "server/stack_guard.h"
#include "text/str_util.h"
#include "server/mem.h"

namespace {

// Typed access to the member that starts f.offset bytes into the node. T has to match the field's
// kind, as nothing here checks it: reading an NF_I8 field as int32_t would take in the three bytes
// after it.
template <class T>
T& field(void* node, const NodeField& f) {
  return *reinterpret_cast<T*>(static_cast<char*>(node) + f.offset);
}

template <class T>
const T& field(const void* node, const NodeField& f) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(node) + f.offset);
}

// For lists whose elements are plain char strings. Passing such a list to clone_list instead would
// read string bytes as a node tag.
List* clone_names(MemCtx* ctx, const List* list) {
  List* out = nullptr;
  for (const List* c = list; c; c = lnext(c)) out = mc_lappend(ctx, out, mc_strdup(ctx, static_cast<char*>(lfirst(c))));
  return out;
}

DataFileSpec* clone_file(MemCtx* ctx, const DataFileSpec* f) {
  if (!f) return nullptr;
  auto* c = static_cast<DataFileSpec*>(mc_alloc0(ctx, sizeof(DataFileSpec)));
  *c = *f;
  // The struct assignment brought over the sizes but also the source's path pointer; this gives
  // the copy its own text, so it does not depend on the source's memory.
  c->path = mc_strdup(ctx, f->path);
  return c;
}

bool text_value(NodeTag kind) { return kind == T_Numeric || kind == T_String || kind == T_BitString; }

// TextPattern items hold their text where the operators hold a node.
bool pattern_leaf(const void* node) {
  int8_t op = static_cast<const TextPattern*>(node)->op;
  return op == '[' || op == 't';
}

// Copies one field between two nodes of the same type, going back to clone_node and clone_list for
// child nodes. A kind without a case here leaves the field as mcNewNode made it.
void clone_field(MemCtx* ctx, void* dst, const void* src, const NodeField& f) {
  switch (f.kind) {
    case NF_I32: field<int32_t>(dst, f) = field<int32_t>(src, f); break;
    case NF_I8: field<int8_t>(dst, f) = field<int8_t>(src, f); break;
    case NF_I16: field<int16_t>(dst, f) = field<int16_t>(src, f); break;
    case NF_I64: field<int64_t>(dst, f) = field<int64_t>(src, f); break;
    case NF_STR:
    case NF_NAME: field<char*>(dst, f) = mc_strdup(ctx, field<char*>(src, f)); break;
    case NF_NODE: field<Node*>(dst, f) = clone_node(ctx, field<Node*>(src, f)); break;
    case NF_LIST: field<List*>(dst, f) = clone_list(ctx, field<List*>(src, f)); break;
    case NF_NAMES: field<List*>(dst, f) = clone_names(ctx, field<List*>(src, f)); break;
    // Each element is itself a list: rows (1, 2) and (3, 4) become an outer list of two, each
    // element a new list of two copied nodes.
    case NF_LISTS: {
      List* out = nullptr;
      for (const List* c = field<List*>(src, f); c; c = lnext(c))
        out = mc_lappend(ctx, out, clone_list(ctx, static_cast<List*>(lfirst(c))));
      field<List*>(dst, f) = out;
      break;
    }
    case NF_CONST_VAL: {
      auto* s = static_cast<const ConstNode*>(src);
      auto* d = static_cast<ConstNode*>(dst);
      // The payload is copied whole first. For the text kinds that leaves a pointer into the
      // source tree, which the next line replaces.
      d->val = s->val;
      if (text_value(s->val_kind)) d->val.str = mc_strdup(ctx, s->val.str);
      break;
    }
    case NF_PATTERN:
      if (pattern_leaf(src)) field<char*>(dst, f) = mc_strdup(ctx, field<char*>(src, f));
      else field<Node*>(dst, f) = clone_node(ctx, field<Node*>(src, f));
      break;
    // Only the pointer is copied, so both nodes refer to one object, and that object must outlive
    // the copy.
    case NF_SHARED: field<void*>(dst, f) = field<void*>(src, f); break;
    case NF_FILE: field<DataFileSpec*>(dst, f) = clone_file(ctx, field<DataFileSpec*>(src, f)); break;
    case NF_FILES: {
      List* out = nullptr;
      for (const List* c = field<List*>(src, f); c; c = lnext(c))
        out = mc_lappend(ctx, out, clone_file(ctx, static_cast<const DataFileSpec*>(lfirst(c))));
      field<List*>(dst, f) = out;
      break;
    }
  }
}

Node* clone_value(MemCtx* ctx, const Value* v) {
  auto* c = reinterpret_cast<Value*>(mcNewNode(ctx, sizeof(Value), v->tag));
  c->val = v->val;
  if (text_value(v->tag)) c->val.str = mc_strdup(ctx, v->val.str);
  return reinterpret_cast<Node*>(c);
}

bool same_text(const char* a, const char* b) { return a == b || (a && b && astrcmp(a, b) == 0); }

// With g_cata_caps set, Emp and EMP are the same name; otherwise they differ. Two nulls match, a
// null and a name do not.
bool same_name(const char* a, const char* b) {
  return a == b || (a && b && (g_cata_caps ? astricmp(a, b) : astrcmp(a, b)) == 0);
}

bool same_file(const DataFileSpec* a, const DataFileSpec* b) {
  if (a == b) return true;
  return a && b && same_text(a->path, b->path) && a->max_size == b->max_size && a->size == b->size &&
         a->next_size == b->next_size;
}

// Equal lengths are required before the walk, so b cannot run out while a still has elements.
// Order counts: (x, y) does not equal (y, x).
bool equal_lists(const List* a, const List* b) {
  if (length(const_cast<List*>(a)) != length(const_cast<List*>(b))) return false;
  for (; a; a = lnext(a), b = lnext(b))
    if (!equal(lfirst(a), lfirst(b))) return false;
  return true;
}

bool equal_names(const List* a, const List* b) {
  if (length(const_cast<List*>(a)) != length(const_cast<List*>(b))) return false;
  for (; a; a = lnext(a), b = lnext(b)) {
    auto* x = static_cast<const char*>(lfirst(a));
    auto* y = static_cast<const char*>(lfirst(b));
    if (!same_name(x, y)) return false;  // a null entry (FOR UPDATE without names) matches only a null
  }
  return true;
}

// The payload of a Value or of a ConstNode, read by its kind.
template <class Payload>
bool equal_values(int32_t kind, const Payload& a, const Payload& b) {
  switch (kind) {
    case T_Boolean: return a.bval == b.bval;
    case T_Integer: return a.ival == b.ival;
    case T_Numeric:
    case T_String:
    case T_BitString: return same_text(a.str, b.str);
  }
  return true;  // the null kind has no payload
}

bool equal_field(const void* a, const void* b, const NodeField& f) {
  switch (f.kind) {
    case NF_I32: return field<int32_t>(a, f) == field<int32_t>(b, f);
    case NF_I8: return field<int8_t>(a, f) == field<int8_t>(b, f);
    case NF_I16: return field<int16_t>(a, f) == field<int16_t>(b, f);
    case NF_I64: return field<int64_t>(a, f) == field<int64_t>(b, f);
    case NF_STR: return same_text(field<char*>(a, f), field<char*>(b, f));
    case NF_NAME: return same_name(field<char*>(a, f), field<char*>(b, f));
    case NF_NODE: return equal(field<Node*>(a, f), field<Node*>(b, f));
    case NF_LIST: return equal_lists(field<List*>(a, f), field<List*>(b, f));
    case NF_NAMES: return equal_names(field<List*>(a, f), field<List*>(b, f));
    case NF_LISTS: {
      const List* x = field<List*>(a, f);
      const List* y = field<List*>(b, f);
      if (length(const_cast<List*>(x)) != length(const_cast<List*>(y))) return false;
      for (; x; x = lnext(x), y = lnext(y))
        if (!equal_lists(static_cast<List*>(lfirst(x)), static_cast<List*>(lfirst(y)))) return false;
      return true;
    }
    // The kind is read from a alone. This relies on const_fields listing val_kind before val, so
    // that a difference in kind has already ended the loop in equal.
    case NF_CONST_VAL: {
      auto* x = static_cast<const ConstNode*>(a);
      return equal_values(x->val_kind, x->val, static_cast<const ConstNode*>(b)->val);
    }
    case NF_PATTERN:
      if (pattern_leaf(a)) return same_text(field<char*>(a, f), field<char*>(b, f));
      return equal(field<Node*>(a, f), field<Node*>(b, f));
    case NF_SHARED: return field<void*>(a, f) == field<void*>(b, f);
    case NF_FILE: return same_file(field<DataFileSpec*>(a, f), field<DataFileSpec*>(b, f));
    case NF_FILES: {
      const List* x = field<List*>(a, f);
      const List* y = field<List*>(b, f);
      if (length(const_cast<List*>(x)) != length(const_cast<List*>(y))) return false;
      for (; x; x = lnext(x), y = lnext(y))
        if (!same_file(static_cast<const DataFileSpec*>(lfirst(x)), static_cast<const DataFileSpec*>(lfirst(y))))
          return false;
      return true;
    }
  }
  return false;
}

}  // namespace

Node* clone_node(MemCtx* ctx, const Node* node) {
  // Runs at each level, because the recursion goes as deep as the tree is nested.
  check_stack();
  if (!node) return nullptr;
  // Value nodes have no entry in the layout table, so without this branch they would be cloned to
  // null. The range test relies on the tags from T_Boolean to T_BitString all being Values.
  if (node->tag >= T_Boolean && node->tag <= T_BitString) return clone_value(ctx, reinterpret_cast<const Value*>(node));
  const NodeLayout* l = node_layout(node->tag);
  if (!l || !l->copy) return nullptr;
  // Size and tag come from the layout, and only the listed fields are then filled in.
  Node* copy = mcNewNode(ctx, l->size, l->tag);
  for (uint16_t i = 0; i < l->nfields; ++i) clone_field(ctx, copy, node, l->fields[i]);
  return copy;
}

// An element without a copy rule becomes a null entry, so the length is kept: three elements with
// a LIMIT carrier in second place give node, null, node.
List* clone_list(MemCtx* ctx, const List* list) {
  List* out = nullptr;
  for (const List* c = list; c; c = lnext(c))
    out = mc_lappend(ctx, out, clone_node(ctx, static_cast<const Node*>(lfirst(c))));
  return out;
}

bool equal(const void* a, const void* b) {
  check_stack();
  // The address test comes before the layout is consulted, so a node equals itself even when its
  // type has no comparison, and two nulls are equal.
  if (a == b) return true;
  if (!a || !b) return false;
  auto* x = static_cast<const Node*>(a);
  auto* y = static_cast<const Node*>(b);
  if (x->tag != y->tag) return false;
  if (x->tag >= T_Boolean && x->tag <= T_BitString)
    return equal_values(x->tag, reinterpret_cast<const Value*>(x)->val, reinterpret_cast<const Value*>(y)->val);
  // The fields of these two types are not looked at, so any two CHECKPOINT statements are equal
  // too, whatever node and flag they hold.
  if (x->tag == T_CreateTabStmt || x->tag == T_CheckPointStmt) return true;
  const NodeLayout* l = node_layout(x->tag);
  if (!l || !l->compare) return false;
  // ncompare can be smaller than nfields: a FETCH looks at the first 4 of its 10 fields, so the
  // order within a field table matters.
  for (uint16_t i = 0; i < l->ncompare; ++i)
    if (!equal_field(a, b, l->fields[i])) return false;
  return true;
}

int astrcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Bytes are compared unsigned, so 0xE9 (233) sorts after z (122). A shorter string reaches its
    // zero first: "ab" against "abc" compares 0 with c and gives -1.
    auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x > y ? 1 : -1;
    if (!x) return 0;
  }
}
