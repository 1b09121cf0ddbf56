// Per-store row counts of a transaction: the heap layer's counting calls and
// the by-level arrays.
#include "trans/trans_row_num.h"

#include <atomic>
#include <cstring>

#include "server/mem.h"
#include "storage/heap_deps.h"
#include "trans/trans_ctl.h"
#include "trans/tx.h"

// The returned reference points into the array, so a later call that grows the same array leaves
// it dangling.
int32_t& row_num_at(TransCtl* ctl, int32_t*& arr, int32_t& cap, int level) {
  if (level >= cap) {
    // Rounds up to whole blocks of 256 that include level: 255 gives 256 entries, 256 gives 512.
    int32_t n = (level / 256 + 1) * 256;
    auto* a = static_cast<int32_t*>(mc_alloc0(&ctl->mem.head, sizeof(int32_t) * n));
    if (arr) {
      memcpy(a, arr, sizeof(int32_t) * cap);
      mc_free(arr);
    }
    arr = a;
    cap = n;
  }
  return arr[level];
}

// Must run before sp_num changes, or the pending counts land in the wrong level.
void fold_row_nums(TransCtl* ctl) {
  for (TransRowNum* e = ctl->row_nums; e; e = e->next) {
    row_num_at(ctl, e->ins_by_level, e->ins_cap, ctl->sp_num) += e->ins_pending;
    row_num_at(ctl, e->del_by_level, e->del_cap, ctl->sp_num) += e->del_pending;
    e->ins_pending = e->del_pending = 0;
  }
}

void tx::trans_count_rows(TransCtl* ctl, Store* s, int inserts, int deletes) {
  TransRowNum* e = ctl->row_nums;
  while (e && e->store != s) e = e->next;
  if (!e) {
    // Zeroed memory leaves both arrays null with capacity 0, so the first fold allocates them.
    e = static_cast<TransRowNum*>(mc_alloc0(&ctl->mem.head, sizeof(TransRowNum)));
    e->store = s;
    e->next = ctl->row_nums;
    ctl->row_nums = e;
  }
  e->ins_pending += inserts;
  e->del_pending += deletes;
}

int tx::trans_row_delta(const TransCtl* ctl, const Store* s) {
  for (const TransRowNum* e = ctl->row_nums; e; e = e->next) {
    if (e->store != s) continue;
    int d = e->ins_pending - e->del_pending;
    // Levels above sp_num are left out. With 3 inserts and 1 delete pending and 5 inserts at level
    // 0, the result is 7.
    for (int i = 0; i <= ctl->sp_num; ++i) {
      if (i < e->ins_cap) d += e->ins_by_level[i];
      if (i < e->del_cap) d -= e->del_by_level[i];
    }
    return d;
  }
  return 0;
}

namespace {

struct alignas(64) CountSpanSlot {
  std::atomic<int32_t> busy{0};
  std::atomic<uint64_t> ended{0};
};
constexpr uint32_t kCountSpanSlots = 1024;
CountSpanSlot count_span_slots[kCountSpanSlots];

CountSpanSlot& slot_of(const Store* s) { return count_span_slots[s->store_no % kCountSpanSlots]; }

}  // namespace

void enter_count_span(const Store* s) { slot_of(s).busy.fetch_add(1, std::memory_order_seq_cst); }

// Each entry must match one earlier enter_count_span, or busy never returns to 0.
void leave_count_spans(const TransRowNum* list) {
  for (const TransRowNum* e = list; e; e = e->next) {
    CountSpanSlot& slot = slot_of(e->store);
    // Raised before busy drops, so a reader that finds busy 0 also sees this end counted.
    slot.ended.fetch_add(1, std::memory_order_seq_cst);
    slot.busy.fetch_sub(1, std::memory_order_seq_cst);
  }
}

uint64_t count_span_version(Store* const* stores, size_t n) {
  // Starts at 1 because 0 means busy.
  uint64_t v = 1;
  for (size_t i = 0; i < n; ++i) {
    CountSpanSlot& slot = slot_of(stores[i]);
    if (slot.busy.load(std::memory_order_seq_cst) != 0) return 0;
    v += slot.ended.load(std::memory_order_seq_cst);
  }
  return v;
}
