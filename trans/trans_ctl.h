// The transaction context and the pool threads take it from. Each server
// thread owns one context from its start (Thd::own_trans) and gives it back
// when it ends; records are recycled, never freed, and keep their id.
// Only the fields the thread framework touches are here so far.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "server/mem.h"
#include "server/thd.h"

struct TransCtl {
  int32_t id;              // from ++trans_lock_id; kept across reuse (stripe of trans_op_lock)
  MemLink pool_link;       // in free_trans_list while free
  int64_t tid;             // transaction id
  LinkMem mem;             // unlocked, parent tran_mem; cleared when returned
  MemLink lock_owners;     // lock owners held by the transaction
  ThdLink thds;            // threads working in it, through Thd::trans_link
  int32_t node;            // node id of the owning node
  int32_t ref_count;
};

// Pool: free_trans_list (circular, through pool_link), free_ctl_num and
// trans_lock_id, all guarded by trans_pool_spin.
extern MemLink free_trans_list;
extern int32_t free_ctl_num;
extern int32_t trans_lock_id;
extern pthread_mutex_t trans_pool_spin;

// Takes a context (a new one from g_mem when the pool is empty), releases
// lock owners a previous user left behind, and returns it fresh: zeroed but
// for its id, LinkMem initialised, lists empty, node my_node_id, ref 1.
// May raise error 64. Locks: takes trans_pool_spin.
TransCtl* take_trans_ctl();
// Clears the context's memory and puts it at the head of the pool.
// Locks: takes trans_pool_spin.
void give_back_trans_ctl(TransCtl* ctl);

// Releases one lock owner left on a context. The lock manager replaces this
// (unlock or gunlock by the owner's lock id); until then it only unlinks.
void release_lock_owner(TransCtl* ctl, MemLink* owner);
