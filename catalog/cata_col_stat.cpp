// The largest and smallest values of indexed columns read from the ends of
// their B-tree indexes: one entry per partition slot instead of a scan (a
// tablet of another node read there from its leaf pages).
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_statis.h"
#include "catalog/cata_tablet_net.h"
#include "server/mem.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "types/qvvar.h"

namespace {

struct Cells {
  std::vector<QVVar> v;
  explicit Cells(int n) : v(static_cast<size_t>(n)) {}
  ~Cells() { clear(); }
  void clear() {
    for (QVVar& c : v) var_release(&c);
  }
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;
};

int cmp_cells(const IdxKey& k, const QVVar* a, const QVVar* b) {
  a = var_deref(a);
  b = var_deref(b);
  return k.cmp_func(var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b)));
}

// The cell's value copied into the table's memory: the descriptor keeps it.
void keep_value(Table* t, QVVar* dst, const QVVar* src) {
  src = var_deref(src);
  uint32_t n = var_len(src);
  QVVar out{};
  if (n <= 8) {
    var_set_fixed(&out, var_bytes(src), n);
  } else {
    void* copy = mc_alloc(t->mem, n);
    memcpy(copy, var_bytes(src), n);
    var_set_view(&out, copy, n);
  }
  *dst = out;
}

// Only the leading key orders the entries, so the end entries give the
// leading column's extremes and say nothing of the other key columns.
void pick_field_vals(Table* t, Index* x, bool high) {
  if (!t || !x || x->index_type != 0 || x->field_num <= 0 || !x->btlets) return;
  const IdxKey& k0 = x->keys[0];
  if (k0.func_expr || !k0.cmp_func || k0.field_no < 0 || k0.field_no >= t->field_num) return;
  // A descending key keeps its largest value in the first entry.
  bool from_last = high != (k0.desc != 0);
  int slots = idx_slot_count(x);
  if (slots <= 0) return;
  bool single = x->is_unique || x->is_primary || x->parti_type == 0;
  int first = single ? (from_last ? slots - 1 : 0) : 0;
  int last = single ? first : slots - 1;
  std::deque<std::string> far;  // bytes of values read on other nodes
  Cells acc(x->field_num), cur(x->field_num);
  for (int slot = first; slot <= last; slot++) {
    std::vector<Tablet> lets = pick_btlets(x, slot, 0);
    if (lets.empty()) continue;
    const Tablet& let = from_last ? lets.back() : lets.front();
    if (let.node == 0) continue;
    cur.clear();
    if (let.node != my_node_id()) {
      // Read on its node from the leaf pages: the tablet's smallest and
      // largest leading key.
      if (!g_tablet_data_net.idx_analyze_tablets) continue;
      int32_t at = 0, type = x->key_types[0] & 0x7F;
      std::vector<std::string> got;
      g_tablet_data_net.idx_analyze_tablets(let.node, x->field_num, 1, &at, &type, 3, 0, false, &let.store, 1,
                                            [&](int, const uint8_t* b, int len) {
                                              got.emplace_back(reinterpret_cast<const char*>(b), len);
                                            });
      if (got.empty()) continue;
      far.push_back(high ? got.back() : got.front());
      var_set_view(&cur.v[0], far.back().data(), static_cast<uint32_t>(far.back().size()));
    } else if (from_last) {
      btlet_get_max_val(let.store, cur.v.data(), x->field_num);
    } else {
      btlet_get_min_val(let.store, cur.v.data(), x->field_num);
    }
    QVVar* a = &acc.v[0];
    QVVar* c = &cur.v[0];
    if (!var_present(var_deref(c))) continue;
    int r = var_present(var_deref(a)) ? cmp_cells(k0, c, a) : 0;
    if (!var_present(var_deref(a)) || (high ? r > 0 : r < 0)) std::swap(*a, *c);
  }
  if (!var_present(var_deref(&acc.v[0]))) return;
  auto* f = const_cast<Field*>(&t->fields[k0.field_no]);
  keep_value(t, high ? &f->max_val : &f->min_val, &acc.v[0]);
}

}  // namespace

void pick_field_max_vals(Table* t, Index* x) { pick_field_vals(t, x, true); }
void pick_field_min_vals(Table* t, Index* x) { pick_field_vals(t, x, false); }
