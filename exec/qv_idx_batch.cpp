// Batches of the index join and the index link: stored rows, search keys,
// one-slot-per-row tables and the byte pairing of hash key values.
#include <cstring>

#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/idx_batch.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "storage/row_image.h"
#include "types/value_hash.h"
#include "types/value_obj.h"

namespace {

// A copy of src in the zeroed cell dst that dst owns (var_release frees it).
void own_copy(QVVar* dst, const QVVar* src) {
  src = var_deref(src);
  // dst stays zeroed, which is how a NULL is represented here.
  if (!var_present(src)) return;
  if (src->len & VAR_OBJECT) {
    // An object is cloned, not copied by its bytes, and CAP_OWNED makes the clone dst's to free.
    dst->data.ptr = clone_obj(curr_mem(), static_cast<const PlsObj*>(src->data.ptr));
    dst->len = var_len(src) | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
    dst->cap = CAP_OWNED;
    return;
  }
  var_write(dst, var_bytes(src), var_len(src));
}

}  // namespace

Key* make_search_key(Eval** exprs, int n, char* ws) {
  // Key and items share one block. Zeroed items matter for the catch below, which releases all n
  // of them even when only some were filled.
  auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n)));
  k->count = n;
  QVVar v{};
  try {
    for (int i = 0; i < n; i++) {
      compute_expr(exprs[i], &v, ws);
      k->items[i].type_id = static_cast<int32_t>(exprs[i]->type);
      // v is reused for the next expression, so the key needs a copy of its own.
      own_copy(&k->items[i].val, &v);
    }
  } catch (...) {
    var_release(&v);
    for (int i = 0; i < n; i++) var_release(&k->items[i].val);
    mc_free(k);
    throw;
  }
  var_release(&v);
  return k;
}

// Releases the item values before the block that holds them; null entries are allowed.
void free_search_keys(XVector<Key*>& keys) {
  for (int i = 0; i < keys.count; i++) {
    Key* k = keys[i];
    if (!k) continue;
    for (int j = 0; j < k->count; j++) var_release(&k->items[j].val);
    mc_free(k);
  }
  keys.clear();
}

// Unlike the hash link's store, a refusal by the work area is an error here, not a reason to
// spill.
HashRow* store_batch_row(SGACtl* sga, const QVVar* cells, int n, uint32_t hash) {
  uint64_t d = count_vars_len(cells, n);
  int hl = srow_header_len(n, d > 255 ? 2 : 1);
  uint64_t len = static_cast<uint64_t>(hl) + d;
  if (len > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
  auto* r = static_cast<HashRow*>(alloc_sga_mem(sga, HASH_ROW_PREFIX + len));
  if (!r) qv_raise(ERR_ERROR, err::SGA_MEM_FULL);
  build_srow(cells, n, srow_bytes(hrow_srow(r)), hl, static_cast<int>(d));
  hrow_set_hash(r, hash);
  hrow_next(r) = nullptr;
  return r;
}

// Takes over the list by rewriting its next pointers, so the caller can't walk it afterwards. Each
// row is pushed at the head of its chain, which reverses the order: A, B, C in one slot become C,
// B, A.
HashRow** link_batch(HashRow* list, uint32_t count) {
  // A count of 0 still gets one empty slot; the list must then be empty, since slot_of is given
  // count itself.
  auto** slots = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * (count ? count : 1)));
  for (HashRow* r = list; r;) {
    // The next pointer is saved first because linking the row overwrites it.
    HashRow* nx = hrow_next(r);
    HashRow*& head = slots[slot_of(hrow_hash(r), count)];
    hrow_next(r) = head;
    head = r;
    r = nx;
  }
  return slots;
}

// A NULL on either side never matches, not even another NULL; two present values of length 0 do.
bool same_key_bytes(const QVVar* a, const QVVar* b) {
  a = var_deref(a);
  b = var_deref(b);
  if (!var_present(a) || !var_present(b) || var_len(a) != var_len(b)) return false;
  return memcmp(var_bytes(a), var_bytes(b), var_len(a)) == 0;
}

// Pairs with cells_hash_as given the same keys: both take the type from keys[i], so rows that
// match here also share a hash. Any NULL key makes the rows differ.
bool same_key_values(const QVVar* a, const QVVar* b, int n, Eval* const* keys) {
  for (int i = 0; i < n; i++) {
    const TType* t = op_keyed_type(keys[i]->type);
    if (!t) {
      if (!same_key_bytes(&a[i], &b[i])) return false;
      continue;
    }
    const QVVar* x = var_deref(&a[i]);
    const QVVar* y = var_deref(&b[i]);
    if (!var_present(x) || !var_present(y)) return false;
    if (t->compare(var_bytes(x), static_cast<int>(var_len(x)), var_bytes(y), static_cast<int>(var_len(y))) != 0)
      return false;
  }
  return true;
}
