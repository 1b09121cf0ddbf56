// Temporary list of the rows a transaction inserted and deleted per store,
// until the transaction layer owns it (commit then adds the difference to the
// store's row count). Entries live in the transaction's memory context.
#include "server/mem.h"
#include "storage/heap_deps.h"
#include "trans/trans_ctl.h"

struct TransRowNum {
  TransRowNum* next;
  const Store* store;
  int32_t inserts;
  int32_t deletes;
};

__attribute__((weak)) void trans_count_rows(TransCtl* ctl, Store* s, int inserts, int deletes) {
  TransRowNum* e = ctl->row_nums;
  while (e && e->store != s) e = e->next;
  if (!e) {
    e = static_cast<TransRowNum*>(mc_alloc0(&ctl->mem.head, sizeof(TransRowNum)));
    e->store = s;
    e->next = ctl->row_nums;
    ctl->row_nums = e;
  }
  e->inserts += inserts;
  e->deletes += deletes;
}

__attribute__((weak)) int trans_row_delta(const TransCtl* ctl, const Store* s) {
  for (const TransRowNum* e = ctl->row_nums; e; e = e->next)
    if (e->store == s) return e->inserts - e->deletes;
  return 0;
}
