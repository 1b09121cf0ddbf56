// Node allocation in any memory context and the literal value nodes.
// mc_alloc0 lays the 8-byte owner header in front of the node, so a single
// node can be freed with mc_free; most nodes die with their context.
#include "parser/node.h"

#include "server/mem.h"

Node* mcNewNode(MemCtx* ctx, int size, NodeTag tag) {
  auto* n = static_cast<Node*>(mc_alloc0(ctx ? ctx : g_mem, static_cast<uint64_t>(size)));
  n->tag = tag;
  return n;
}

Node* newNode(int size, NodeTag tag) { return mcNewNode(curr_mem(), size, tag); }
Node* gNewNode(int size, NodeTag tag) { return mcNewNode(g_mem, size, tag); }
Node* cataNewNode(int size, NodeTag tag) { return mcNewNode(cata_mem, size, tag); }

static Value* make_value(NodeTag tag) {
  return reinterpret_cast<Value*>(newNode(sizeof(Value), tag));
}

Value* makeInteger(int v) {
  Value* n = make_value(T_Integer);
  n->val.ival = v;
  return n;
}

static Value* make_text_value(NodeTag tag, char* text) {
  Value* n = make_value(tag);
  n->val.str = text;
  return n;
}

Value* makeNumeric(char* text) { return make_text_value(T_Numeric, text); }
Value* makeString(char* text) { return make_text_value(T_String, text); }
Value* makeBitString(char* text) { return make_text_value(T_BitString, text); }

int64_t longVal(const Value* v) {
  if (v->tag == T_Integer) return v->val.ival;
  const char* s = v->val.str;
  if (!s) return 0;
  // Unsigned accumulation: wrap-around on overlong text is defined, not UB.
  uint64_t acc = 0;
  bool neg = false;
  for (; *s; ++s) {
    if (*s == '-') neg = true;
    else if (*s >= '0' && *s <= '9') acc = acc * 10 + static_cast<uint64_t>(*s - '0');
    else return 0;
  }
  return static_cast<int64_t>(neg ? 0 - acc : acc);
}
