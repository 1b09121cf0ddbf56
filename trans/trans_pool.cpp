// The pool of transaction contexts that server threads take at start and give
// back at exit. Lock owners still attached to a returned context are released
// by the next taker, with a trace line each.
#include <unistd.h>

#include <cstring>

#include "server/config.h"
#include "server/log.h"
#include "trans/trans_ctl.h"

MemLink free_trans_list = {&free_trans_list, &free_trans_list};
int32_t free_ctl_num = 0;
int32_t trans_lock_id = 0;
pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

TransCtl* ctl_of(MemLink* l) {
  return reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, pool_link));
}

bool has_owners(const TransCtl* c) { return c->lock_owners.next && c->lock_owners.next != &c->lock_owners; }

void trace_owners(TransCtl* c, const char* what) {
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld %s", c->id, static_cast<long>(c->tid),
                c->ref_count, 0, 0L, what);
}

}  // namespace

__attribute__((weak)) void release_lock_owner(TransCtl*, MemLink* owner) {
  owner->prev->next = owner->next;
  owner->next->prev = owner->prev;
}

TransCtl* take_trans_ctl() {
  TransCtl* c = nullptr;
  pthread_mutex_lock(&trans_pool_spin);
  if (free_trans_list.prev != &free_trans_list) {
    MemLink* l = free_trans_list.prev;
    l->prev->next = l->next;
    l->next->prev = l->prev;
    --free_ctl_num;
    c = ctl_of(l);
  }
  pthread_mutex_unlock(&trans_pool_spin);
  if (!c) {
    c = static_cast<TransCtl*>(mc_alloc0(g_mem, sizeof(TransCtl)));
    pthread_mutex_lock(&trans_pool_spin);
    c->id = ++trans_lock_id;
    pthread_mutex_unlock(&trans_pool_spin);
  } else if (has_owners(c)) {
    trace_owners(c, "lock_owner_list not null on creating");
    while (has_owners(c)) {
      trace_owners(c, "unlock on creating");
      release_lock_owner(c, c->lock_owners.next);
    }
  }
  int32_t id = c->id;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->id = id;
  init_link_mem(&c->mem, false, tran_mem);
  c->lock_owners.next = c->lock_owners.prev = &c->lock_owners;
  c->thds.next = c->thds.prev = &c->thds;
  c->node = g_my_node_id;
  c->ref_count = 1;
  return c;
}

void give_back_trans_ctl(TransCtl* c) {
  c->mem.head.clear(&c->mem.head);
  if (has_owners(c)) {
    trace_owners(c, "lock_owner_list not null on deleting");
    sleep(2);
  }
  pthread_mutex_lock(&trans_pool_spin);
  c->pool_link.next = free_trans_list.next;
  c->pool_link.prev = &free_trans_list;
  free_trans_list.next->prev = &c->pool_link;
  free_trans_list.next = &c->pool_link;
  ++free_ctl_num;
  pthread_mutex_unlock(&trans_pool_spin);
}
