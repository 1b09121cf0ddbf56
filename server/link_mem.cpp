// LinkMem: every block drawn separately from the parent (or the heap) and kept
// on one list behind a 16-byte link header, so that reset and clear release
// them all. Suited to few, large or long-lived blocks.
#include <pthread.h>

#include "server/dlist.h"
#include "server/mem.h"
#include "server/mem_internal.h"
#include "server/mutex_guard.h"

namespace {

// The payload starts right behind the link, so l + 1 leads to it and head_of leads back.
constexpr uint64_t kLinkHead = sizeof(MemLink);

LinkMem* as_link(MemCtx* ctx) { return reinterpret_cast<LinkMem*>(ctx); }
MemLink* head_of(void* block) { return reinterpret_cast<MemLink*>(static_cast<char*>(block) - kLinkHead); }

void push_front(LinkMem* m, MemLink* l) { dl_push_front(&m->blocks, l); }
void unlink(MemLink* l) { dl_remove(l); }

// n is 64 bits wide here, so adding the header to a 32-bit request from the entry points below
// cannot wrap.
void* link_alloc(LinkMem* m, uint64_t n) {
  auto* l = static_cast<MemLink*>(parent_alloc(m->head.parent, n + kLinkHead));
  if (!l) return nullptr;
  push_front(m, l);
  return l + 1;
}

void link_free(LinkMem* m, void* block) {
  if (!block) return;
  MemLink* l = head_of(block);
  // A null next marks a link that is on no list; such a block goes straight to the parent.
  if (l->next) unlink(l);
  parent_free(m->head.parent, l);
}

void* link_realloc(LinkMem* m, void* block, uint64_t n) {
  if (!block) return link_alloc(m, n);
  MemLink* l = head_of(block);
  // The link leaves the list first because the parent may move the block, and its neighbours would
  // then point at the old address. On success the block returns at the front, so reset counts it
  // among the newest.
  unlink(l);
  MemLink* nl;
  try {
    nl = static_cast<MemLink*>(parent_realloc(m->head.parent, l, n + kLinkHead));
  } catch (...) {  // the old block is intact: keep it listed
    push_front(m, l);
    throw;
  }
  // A null result also leaves the old block valid, so it is listed again and reset can still
  // release it.
  if (!nl) {
    push_front(m, l);
    return nullptr;
  }
  push_front(m, nl);
  return nl + 1;
}

void* link_mem_alloc(MemCtx* ctx, uint32_t n) { return link_alloc(as_link(ctx), n); }
void* link_mem_realloc(MemCtx* ctx, void* block, uint32_t n) { return link_realloc(as_link(ctx), block, n); }
void link_mem_free(MemCtx* ctx, void* block) { link_free(as_link(ctx), block); }
void* link_mem_alloc_l(MemCtx* ctx, uint32_t n) {
  // The guard covers the parent call as well as the list change, and it lets go of the mutex when
  // an allocation throws.
  MutexGuard g(&as_link(ctx)->mutex);
  return link_alloc(as_link(ctx), n);
}
void* link_mem_realloc_l(MemCtx* ctx, void* block, uint32_t n) {
  MutexGuard g(&as_link(ctx)->mutex);
  return link_realloc(as_link(ctx), block, n);
}
void link_mem_free_l(MemCtx* ctx, void* block) {
  MutexGuard g(&as_link(ctx)->mutex);
  link_free(as_link(ctx), block);
}

// Oldest first, from the back of the list.
void reset_link_mem(MemCtx* ctx) {
  LinkMem* m = as_link(ctx);
  // The list is circular through m->blocks, so it is empty when prev leads back there. Each link
  // is unlinked before its block is freed, since the link lies inside that block.
  while (m->blocks.prev != &m->blocks) {
    MemLink* l = m->blocks.prev;
    unlink(l);
    parent_free(m->head.parent, l);
  }
}

void clear_link_mem(MemCtx* ctx) {
  LinkMem* m = as_link(ctx);
  // The alloc pointer is the only record that the mutex was initialised. No other thread may still
  // use the context here, as the release that follows takes no lock.
  if (m->head.alloc == link_mem_alloc_l) pthread_mutex_destroy(&m->mutex);
  reset_link_mem(ctx);
}

}  // namespace

void init_link_mem(LinkMem* ctx, bool locked, MemCtx* parent) {
  ctx->head = MemCtx{};
  ctx->head.parent = parent;
  ctx->blocks.next = ctx->blocks.prev = &ctx->blocks;
  if (locked) {
    pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->head.alloc = link_mem_alloc_l;
    ctx->head.realloc = link_mem_realloc_l;
    ctx->head.free = link_mem_free_l;
  } else {
    ctx->head.alloc = link_mem_alloc;
    ctx->head.realloc = link_mem_realloc;
    ctx->head.free = link_mem_free;
  }
  ctx->head.reset = reset_link_mem;
  ctx->head.clear = clear_link_mem;
  // Set in both modes: on a locked context this entry changes the list without the mutex, so its
  // caller must keep other threads out.
  ctx->head.unlocked_alloc = link_mem_alloc;
}
