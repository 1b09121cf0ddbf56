#include "query/qv_pool_index.h"

#include <cstring>
#include <utility>

#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/mem.h"
#include "types/qvvar.h"

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 29);
}

uint64_t bytes_hash(const void* p, uint32_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

// ASCII letters folded: names compare without regard to case when the
// catalog folds them, and equal names hash alike either way.
uint64_t name_hash(const char* s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (; s && *s; ++s) {
    auto c = static_cast<uint8_t>(*s);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    h = (h ^ c) * 0x100000001b3ull;
  }
  return h;
}

uint64_t pointer_hash(const void* p) { return mix(0, reinterpret_cast<uintptr_t>(p)); }

// Equal under expr_equivalent gives equal hashes: constants by type and
// bytes, parameters by name or number, null tests by their argument (a
// chain of them walked, not recursed), any other node by its address.
uint64_t value_hash(const Expr* e) {
  uint64_t h = 1;
  while (e && (e->tag == T_ExprIsNull || e->tag == T_ExprNotNull)) {
    h = mix(h, static_cast<uint64_t>(e->tag));
    e = static_cast<const ExprUnary*>(e)->arg;
  }
  if (!e) return mix(h, 0);
  switch (e->tag) {
    case T_ExprConst: {
      const QVVar* v = var_deref(&static_cast<const ExprConst*>(e)->value);
      uint64_t k = pointer_hash(e->type);
      return mix(h, var_present(v) ? mix(k, bytes_hash(var_bytes(v), var_len(v))) : mix(k, 7));
    }
    case T_ExprParam: {
      auto* p = static_cast<const ExprParam*>(e);
      return mix(h, p->pname ? name_hash(p->pname) : mix(3, static_cast<uint64_t>(p->index)));
    }
    default: return mix(h, pointer_hash(e));
  }
}

struct PoolEntry {
  PoolEntry* next;
  uint64_t key;
  Expr* node;
};

struct PoolIndex {
  List* head;   // the pool list indexed
  List* done;   // its last cell indexed
  uint32_t mask;
  uint32_t count;
  PoolEntry** first;  // per bucket, chains in pool order
  PoolEntry** last;
  MemCtx* mem;
};

bool key_of(const Expr* n, uint64_t* key) {
  switch (n->tag) {
    case T_ExprOp: {
      auto* o = static_cast<const ExprOp*>(n);
      *key = pool_op_key(o->opname, o->left, o->right, o->third);
      return true;
    }
    case T_ExprAnd:
    case T_ExprOr:
      *key = pool_bool_key(n->tag, static_cast<const ExprBool*>(n)->left, static_cast<const ExprBool*>(n)->right);
      return true;
    case T_ExprNot:
      *key = pool_bool_key(n->tag, nullptr, static_cast<const ExprBool*>(n)->right);
      return true;
    case T_ExprCast:
      *key = pool_cast_key(static_cast<const ExprCast*>(n)->arg, n->type, n->typmod);
      return true;
    default: return false;
  }
}

void alloc_buckets(PoolIndex* x, uint32_t n) {
  x->mask = n - 1;
  x->first = static_cast<PoolEntry**>(mc_alloc0(x->mem, sizeof(PoolEntry*) * n));
  x->last = static_cast<PoolEntry**>(mc_alloc0(x->mem, sizeof(PoolEntry*) * n));
}

void link_entry(PoolIndex* x, PoolEntry* en) {
  uint32_t b = static_cast<uint32_t>(en->key) & x->mask;
  en->next = nullptr;
  if (x->last[b]) x->last[b]->next = en;
  else x->first[b] = en;
  x->last[b] = en;
}

// Doubling splits each chain in two, each keeping its order.
void grow(PoolIndex* x) {
  PoolEntry** old = x->first;
  uint32_t n = x->mask + 1;
  alloc_buckets(x, n * 2);
  for (uint32_t i = 0; i < n; ++i)
    for (PoolEntry* en = old[i]; en;) {
      PoolEntry* next = en->next;
      link_entry(x, en);
      en = next;
    }
}

void add_node(PoolIndex* x, Expr* n) {
  uint64_t key;
  if (!n || !key_of(n, &key)) return;
  if (x->count >= (x->mask + 1) * 2) grow(x);
  auto* en = static_cast<PoolEntry*>(mc_alloc(x->mem, sizeof(PoolEntry)));
  en->key = key;
  en->node = n;
  link_entry(x, en);
  ++x->count;
}

// Brings the index up to the pool's current end; a pool that is another
// list now (set anew or emptied) is indexed again from its head.
PoolIndex* current_index(Query* q) {
  auto* x = static_cast<PoolIndex*>(q->pool_index);
  if (!x || x->head != q->pool) {
    MemCtx* mem = mc_owner(q);
    x = static_cast<PoolIndex*>(mc_alloc0(mem, sizeof(PoolIndex)));
    x->mem = mem;
    x->head = q->pool;
    alloc_buckets(x, 1024);
    q->pool_index = x;
  }
  for (List* c = x->done ? lnext(x->done) : x->head; c; c = lnext(c)) {
    add_node(x, static_cast<Expr*>(lfirst(c)));
    x->done = c;
  }
  return x;
}

}  // namespace

uint64_t pool_op_key(const char* op, const Expr* l, const Expr* r, const Expr* e) {
  uint64_t h = mix(name_hash(op), static_cast<uint64_t>(T_ExprOp));
  h = mix(h, value_hash(l));
  h = mix(h, value_hash(r));
  return mix(h, value_hash(e));
}

uint64_t pool_bool_key(int32_t tag, const Expr* l, const Expr* r) {
  uint64_t a = pointer_hash(l), b = pointer_hash(r);
  if (a > b) std::swap(a, b);
  return mix(mix(mix(0x51, static_cast<uint64_t>(tag)), a), b);
}

uint64_t pool_cast_key(const Expr* arg, const void* type, int32_t typmod) {
  return mix(mix(mix(0xca57, pointer_hash(arg)), pointer_hash(type)), static_cast<uint32_t>(typmod));
}

Expr* pool_find(Query* q, uint64_t key, PoolMatch match, const void* sought) {
  if (!q) return nullptr;
  if (!q->pool_index) {
    uint32_t seen = 0;
    for (List* c = q->pool; c; c = lnext(c), ++seen) {
      auto* n = static_cast<Expr*>(lfirst(c));
      if (match(n, sought)) return n;
    }
    if (seen < kPoolIndexFrom) return nullptr;
  }
  PoolIndex* x = current_index(q);
  for (PoolEntry* en = x->first[static_cast<uint32_t>(key) & x->mask]; en; en = en->next)
    if (en->key == key && match(en->node, sought)) return en->node;
  return nullptr;
}
