// BinMem: a size-binned allocator over fixed arena blocks drawn from the
// parent context (or the heap). Chunks carry boundary tags so that free merges
// with both neighbours in constant time; requests too large for an arena
// become big blocks of their own. Bin lists are filed at the newest end
// (sentinel prev) and taken from the oldest end (sentinel next).
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "server/config.h"
#include "server/dlist.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mem_internal.h"
#include "server/mem_limit.h"
#include "server/mutex_guard.h"

namespace {

struct Chunk {
  uint32_t prev_size;   // boundary tag of the preceding chunk; 1 marks a big block
  uint32_t size_flags;  // size (multiple of 8) | flags
};

constexpr uint32_t kHasPrev = 1, kHasNext = 2, kInUse = 4, kFlags = 7;
constexpr uint64_t kBlockHead = 24;  // {next, prev, u32 size} of arena and big blocks
constexpr uint64_t kMinChunk = 24;   // header plus the two bin links

struct BlockHead {
  MemLink link;
  uint32_t size;
  uint32_t pad;
};
static_assert(sizeof(BlockHead) == kBlockHead);

uint32_t csize(const Chunk* c) { return c->size_flags & ~kFlags; }
char* payload(Chunk* c) { return reinterpret_cast<char*>(c) + 8; }
Chunk* chunk_of(void* block) { return reinterpret_cast<Chunk*>(static_cast<char*>(block) - 8); }
MemLink* link_of(Chunk* c) { return reinterpret_cast<MemLink*>(payload(c)); }
Chunk* chunk_of_link(MemLink* l) { return chunk_of(l); }
Chunk* chunk_at(Chunk* c, uint32_t offset) { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(c) + offset); }
Chunk* next_chunk(Chunk* c) { return chunk_at(c, csize(c)); }
Chunk* prev_chunk(Chunk* c) { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(c) - c->prev_size); }
bool is_free(const Chunk* c) { return (c->size_flags & kInUse) == 0; }

void list_init(MemLink* h) { dl_init(h); }
bool list_empty(const MemLink* h) { return dl_empty(h); }
void list_unlink(MemLink* l) { dl_unlink(l); }
void list_push_front(MemLink* h, MemLink* l) { dl_push_front(h, l); }
void list_push_back(MemLink* h, MemLink* l) { dl_push_back(h, l); }

// Bin of a chunk size; the exact-size bins below 512 bytes need no table walk.
uint32_t bin_of(uint32_t size) { return size < 512 ? size / 8 : bin_mem_bin_index(size); }

// Chunk size of a request: header and slack, at least room for the bin links
// a free chunk keeps in its payload.
uint64_t chunk_size_for(uint64_t n) { return std::max<uint64_t>((n + 23) & ~uint64_t{7}, kMinChunk); }

// Filing marks the bin in bin_map; the mark is cleared lazily by the scan
// that finds the bin empty, so a clear mark always means an empty bin.
void file_chunk(BinMem* m, uint32_t bin, Chunk* c) {
  list_push_back(&m->bins[bin], link_of(c));
  m->bin_map[bin / 64] |= uint64_t{1} << (bin % 64);
}
void file_sized(BinMem* m, Chunk* c) { file_chunk(m, bin_of(csize(c)), c); }

// Smallest marked bin >= from, or BIN_MEM_BINS when there is none.
uint32_t next_marked(const BinMem* m, uint32_t from) {
  if (from >= BIN_MEM_BINS) return BIN_MEM_BINS;
  uint32_t w = from / 64;
  uint64_t bits = m->bin_map[w] & (~uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == 2) return BIN_MEM_BINS;
    bits = m->bin_map[w];
  }
  return w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
}

// Unlinks the oldest chunk of a non-empty bin.
Chunk* pop_oldest(MemLink* h) {
  MemLink* l = h->next;
  h->next = l->next;
  l->next->prev = h;
  return chunk_of_link(l);
}

// Cuts a used chunk to s bytes; the rest becomes a free, unbinned chunk
// whose boundary tags are set. REQUIRES: size(c) >= s + kMinChunk.
Chunk* split(Chunk* c, uint32_t s) {
  uint32_t sf = c->size_flags, rest = (sf & ~kFlags) - s;
  c->size_flags = s | kInUse | kHasNext | (sf & kHasPrev);
  Chunk* tail = chunk_at(c, s);
  tail->prev_size = s;
  tail->size_flags = rest | kHasPrev | (sf & kHasNext);
  if (sf & kHasNext) chunk_at(tail, rest)->prev_size = rest;
  return tail;
}

// Marks an unbinned chunk used for s bytes; a tail of at least kMinChunk
// bytes is split off and filed (in bin 0 or the bin of its size).
[[gnu::always_inline]] inline void* use_chunk(BinMem* m, Chunk* c, uint32_t s, bool tail_to_bin0) {
  if (csize(c) < s + kMinChunk) {
    c->size_flags |= kInUse;
    return payload(c);
  }
  Chunk* tail = split(c, s);
  file_chunk(m, tail_to_bin0 ? 0 : bin_of(csize(tail)), tail);
  return payload(c);
}

// First chunk of at least s bytes in a bin, oldest first, unlinked.
Chunk* take_fit(BinMem* m, uint32_t bin, uint32_t s) {
  for (MemLink* l = m->bins[bin].next; l != &m->bins[bin]; l = l->next) {
    Chunk* c = chunk_of_link(l);
    if (csize(c) >= s) {
      list_unlink(l);
      return c;
    }
  }
  return nullptr;
}

[[noreturn, gnu::cold, gnu::noinline]] void corrupt_chunk() {
  qv_raise(ERR_ERROR, err::MEM_FREE);
  throw_ex(ERR_ERROR, err::MEM_FREE);
}

bool is_big(void* block) { return (chunk_of(block)->prev_size & 1) != 0; }
BlockHead* big_head(void* block) { return reinterpret_cast<BlockHead*>(static_cast<char*>(block) - 32); }

// The calling thread's draw limit (server/mem_limit.h): the limit set, and
// the bound checked, which the first refusal raises by a reserve.
thread_local const BinMem* t_limited = nullptr;
thread_local uint64_t t_limit = 0;
thread_local uint64_t t_bound = 0;

// Refuses a draw of `more` bytes that would take a limited context past its
// bound. The first refusal leaves the unwinding and the handlers that catch
// the error an eighth of the limit more (destructors and error texts may
// draw); a second one gets none.
void check_draw(const BinMem* m, uint64_t more) {
  if (__builtin_expect(m != t_limited, 1) || m->drawn + more <= t_bound) return;
  if (t_bound == t_limit) t_bound += t_limit / 8;
  qv_raise(ERR_ERROR, err::WORK_MEM_EXCEED, static_cast<int>(t_limit >> 20));
}

[[gnu::noinline]] void* big_alloc(BinMem* m, uint64_t s) {
  check_draw(m, s);
  auto* b = static_cast<BlockHead*>(parent_alloc(m->head.parent, s + kBlockHead));
  if (!b) return nullptr;
  b->size = static_cast<uint32_t>(s);
  list_push_front(&m->bigs, &b->link);
  m->drawn += s;
  auto* c = reinterpret_cast<Chunk*>(b + 1);
  c->prev_size = 1;
  c->size_flags = static_cast<uint32_t>(s);
  return payload(c);
}

[[gnu::noinline]] void* new_arena_chunk(BinMem* m, uint32_t s) {
  check_draw(m, m->chunk_size);
  auto* a = static_cast<BlockHead*>(parent_alloc(m->head.parent, uint64_t{m->chunk_size} + kBlockHead));
  if (!a) return nullptr;
  a->size = m->chunk_size;
  list_push_front(&m->arenas, &a->link);
  m->drawn += m->chunk_size;
  auto* c = reinterpret_cast<Chunk*>(a + 1);
  c->prev_size = 0;
  c->size_flags = m->chunk_size;
  return use_chunk(m, c, s, true);
}

[[gnu::always_inline]] inline void* bin_alloc(BinMem* m, uint64_t n) {
  uint64_t s64 = chunk_size_for(n);
  if (__builtin_expect(s64 + kBlockHead >= m->chunk_size, 0)) return big_alloc(m, s64);
  auto s = static_cast<uint32_t>(s64);
  uint32_t start;
  if (s <= 496) {
    // Exact bins hold one size each: a chunk of bin s/8 or s/8 + 1 is used whole.
    MemLink* h = &m->bins[s / 8];
    if (list_empty(h)) ++h;
    if (!list_empty(h)) {
      Chunk* c = pop_oldest(h);
      c->size_flags |= kInUse;
      return payload(c);
    }
    start = s / 8 + 2;
  } else {
    uint32_t b = bin_of(s);
    if (Chunk* c = take_fit(m, b, s)) return use_chunk(m, c, s, false);
    start = b + 1;
  }
  MemLink* h0 = &m->bins[0];
  if (!list_empty(h0)) {
    MemLink* l = h0->next;
    Chunk* r = chunk_of_link(l);
    if (csize(r) >= s + kMinChunk && l->next == h0) {
      // The only chunk of bin 0 is carved: its tail takes its place there.
      MemLink* tl = link_of(split(r, s));
      tl->next = tl->prev = h0;
      h0->next = h0->prev = tl;
      return payload(r);
    }
    pop_oldest(h0);
    if (csize(r) >= s) return use_chunk(m, r, s, true);
    file_sized(m, r);
  }
  for (uint32_t b = next_marked(m, start); b <= m->top_bin; b = next_marked(m, b + 1)) {
    if (list_empty(&m->bins[b])) {
      m->bin_map[b / 64] &= ~(uint64_t{1} << (b % 64));
      continue;
    }
    if (Chunk* c = take_fit(m, b, s)) return use_chunk(m, c, s, true);
  }
  return new_arena_chunk(m, s);
}

// Header words of a chunk and of its neighbours; a missing neighbour reads
// as in use, so it is never merged.
struct Tags {
  uint32_t self, next, prev;
};

// Boundary tags of a used chunk must agree with both neighbours; anything
// else (a double free, an overrun, a foreign pointer) raises error 65 before
// a list is touched. A neighbour is read only once the words leading to it
// are sane.
[[gnu::always_inline]] inline Tags check_chunk(BinMem* m, Chunk* c) {
  uint32_t sf = c->size_flags, size = sf & ~kFlags, ps = c->prev_size, lim = m->chunk_size;
  Tags t{sf, kInUse, kInUse};
  // size - kMinChunk wraps for a size below kMinChunk: one test for both bounds.
  if (!(sf & kInUse) || size - kMinChunk > lim - kMinChunk || ps > lim) corrupt_chunk();
  if (sf & kHasNext) {
    const Chunk* n = chunk_at(c, size);
    t.next = n->size_flags;
    if (!(t.next & kHasPrev) || n->prev_size != size) corrupt_chunk();
  }
  if (sf & kHasPrev) {
    if (ps < kMinChunk) corrupt_chunk();
    t.prev = prev_chunk(c)->size_flags;
    if (!(t.prev & kHasNext) || (t.prev & ~kFlags) != ps) corrupt_chunk();
  }
  return t;
}

// Merges a free predecessor into c (both unbinned afterwards); returns the
// merged chunk, still marked in use.
Chunk* absorb_prev(Chunk* c) {
  Chunk* p = prev_chunk(c);
  list_unlink(link_of(p));
  uint32_t merged = csize(p) + csize(c);
  p->size_flags = merged | (p->size_flags & kHasPrev) | (c->size_flags & kHasNext) | kInUse;
  if (p->size_flags & kHasNext) next_chunk(p)->prev_size = merged;
  return p;
}

bool prev_is_free(Chunk* c) { return (c->size_flags & kHasPrev) && is_free(prev_chunk(c)); }

[[gnu::noinline]] void big_free(BinMem* m, void* block) {
  BlockHead* b = big_head(block);
  m->drawn -= b->size;
  list_unlink(&b->link);
  parent_free(m->head.parent, b);
}

// Merges with both free neighbours at once from the checked header words,
// writing each header once.
[[gnu::always_inline]] inline void bin_free(BinMem* m, void* block) {
  if (is_big(block)) return big_free(m, block);
  Chunk* c = chunk_of(block);
  Tags t = check_chunk(m, c);
  uint32_t size = t.self & ~kFlags, flags = t.self & (kHasPrev | kHasNext);
  bool to_bin0 = false;
  if (!(t.next & kInUse)) {
    MemLink* l = link_of(chunk_at(c, size));
    to_bin0 = m->bins[0].next == l;
    list_unlink(l);
    size += t.next & ~kFlags;
    flags = (flags & kHasPrev) | (t.next & kHasNext);
  }
  MemLink* pl = nullptr;  // link of a merged free predecessor, still filed
  if (!(t.prev & kInUse)) {
    c = prev_chunk(c);
    pl = link_of(c);
    to_bin0 |= m->bins[0].next == pl;
    size += t.prev & ~kFlags;
    flags = (t.prev & kHasPrev) | (flags & kHasNext);
  }
  if (__builtin_expect(size == m->chunk_size, 0) && m->arenas.next != m->arenas.prev) {
    if (pl) list_unlink(pl);
    auto* a = reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(c) - kBlockHead);
    list_unlink(&a->link);
    m->drawn -= m->chunk_size;
    parent_free(m->head.parent, a);
    return;
  }
  c->size_flags = size | flags;
  if (flags & kHasNext) chunk_at(c, size)->prev_size = size;
  uint32_t bin = to_bin0 ? 0 : bin_of(size);
  if (pl) {
    // A predecessor that is already the newest chunk of the target bin
    // would be unlinked and filed back in the same place: leave it.
    if (pl->next == &m->bins[bin]) return;
    list_unlink(pl);
  }
  file_chunk(m, bin, c);
}

void* bin_realloc(BinMem* m, void* block, uint64_t n) {
  if (!block) return bin_alloc(m, n);
  uint64_t s = chunk_size_for(n);
  if (is_big(block)) {
    BlockHead* b = big_head(block);
    uint32_t old = b->size;
    if (s > old) check_draw(m, s - old);
    list_unlink(&b->link);
    m->drawn -= old;
    // On failure the old block is untouched: keep it listed.
    auto keep_old = [&] {
      list_push_front(&m->bigs, &b->link);
      m->drawn += old;
    };
    BlockHead* nb;
    try {
      nb = static_cast<BlockHead*>(parent_realloc(m->head.parent, b, s + kBlockHead));
    } catch (...) {
      keep_old();
      throw;
    }
    if (!nb) {
      keep_old();
      return nullptr;
    }
    list_push_front(&m->bigs, &nb->link);
    m->drawn += s;
    nb->size = static_cast<uint32_t>(s);
    auto* c = reinterpret_cast<Chunk*>(nb + 1);
    c->size_flags = static_cast<uint32_t>(s);
    return payload(c);
  }
  Chunk* c = chunk_of(block);
  check_chunk(m, c);
  uint32_t o = csize(c);
  if (o >= s) {
    if (o >= s + kMinChunk) file_sized(m, split(c, static_cast<uint32_t>(s)));  // no merge with a free follower
    return block;
  }
  uint64_t keep = std::min<uint64_t>(n, o - 8);
  if (prev_is_free(c) && csize(prev_chunk(c)) + uint64_t{o} >= s) {
    bool newest_bin0 = m->bins[0].prev == link_of(prev_chunk(c));
    Chunk* p = absorb_prev(c);
    memmove(payload(p), block, keep);
    return use_chunk(m, p, static_cast<uint32_t>(s), newest_bin0);
  }
  // Moving: the new block is allocated before the old one is touched, so a
  // failure (null or a raised error) leaves the caller's block as it was.
  void* nb = bin_alloc(m, n);
  if (!nb) return nullptr;
  memcpy(nb, block, keep);
  bool newest_bin0 = false;
  if (prev_is_free(c)) {
    newest_bin0 = m->bins[0].prev == link_of(prev_chunk(c));
    c = absorb_prev(c);
  }
  c->size_flags &= ~kInUse;
  if (newest_bin0 && !list_empty(&m->bins[0])) file_chunk(m, 0, c);
  else file_sized(m, c);
  return nb;
}

void release_all(BinMem* m) {
  for (MemLink* h : {&m->arenas, &m->bigs}) {
    while (!list_empty(h)) {
      MemLink* l = h->next;
      list_unlink(l);
      parent_free(m->head.parent, l);
    }
  }
  for (MemLink& b : m->bins) list_init(&b);
  m->bin_map[0] = m->bin_map[1] = 0;
  m->drawn = 0;
}

BinMem* as_bin(MemCtx* ctx) { return reinterpret_cast<BinMem*>(ctx); }

void* bin_mem_alloc(MemCtx* ctx, uint32_t n) { return bin_alloc(as_bin(ctx), n); }
void* bin_mem_realloc(MemCtx* ctx, void* block, uint32_t n) { return bin_realloc(as_bin(ctx), block, n); }
void bin_mem_free(MemCtx* ctx, void* block) { bin_free(as_bin(ctx), block); }

void* bin_mem_alloc_l(MemCtx* ctx, uint32_t n) {
  MutexGuard g(&as_bin(ctx)->mutex);
  return bin_alloc(as_bin(ctx), n);
}
void* bin_mem_realloc_l(MemCtx* ctx, void* block, uint32_t n) {
  MutexGuard g(&as_bin(ctx)->mutex);
  return bin_realloc(as_bin(ctx), block, n);
}
void bin_mem_free_l(MemCtx* ctx, void* block) {
  MutexGuard g(&as_bin(ctx)->mutex);
  bin_free(as_bin(ctx), block);
}

void reset_bin_mem_context(MemCtx* ctx) { release_all(as_bin(ctx)); }

void clr_bin_mem_context(MemCtx* ctx) {
  BinMem* m = as_bin(ctx);
  if (m->head.alloc == bin_mem_alloc_l) pthread_mutex_destroy(&m->mutex);
  release_all(m);
}

}  // namespace

uint32_t bin_mem_bin_index(uint32_t s) {
  if (s < 512) return s / 8;
  if (s < 2560) return 56 + s / 64;
  if (s < 10752) return 91 + s / 512;
  if (s < 43520) return 110 + s / 4096;
  if (s < 174592) return 119 + s / 32768;
  if (s < 698880) return 124 + s / 262144;
  return 126;
}

void init_bin_mem(BinMem* ctx, uint32_t chunk_size, bool locked, MemCtx* parent) {
  memset(&ctx->head, 0, sizeof ctx->head);
  ctx->chunk_size = chunk_size;
  ctx->top_bin = bin_mem_bin_index(chunk_size);
  ctx->head.parent = parent;
  ctx->drawn = 0;
  list_init(&ctx->arenas);
  list_init(&ctx->bigs);
  for (MemLink& b : ctx->bins) list_init(&b);
  ctx->bin_map[0] = ctx->bin_map[1] = 0;
  if (locked) {
    pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->head.alloc = bin_mem_alloc_l;
    ctx->head.realloc = bin_mem_realloc_l;
    ctx->head.free = bin_mem_free_l;
  } else {
    ctx->head.alloc = bin_mem_alloc;
    ctx->head.realloc = bin_mem_realloc;
    ctx->head.free = bin_mem_free;
  }
  ctx->head.reset = reset_bin_mem_context;
  ctx->head.clear = clr_bin_mem_context;
  ctx->head.unlocked_alloc = bin_mem_alloc;
}

uint64_t bin_mem_in_use(const BinMem* ctx) {
  auto* m = const_cast<BinMem*>(ctx);
  uint64_t used = 0;
  for (MemLink* l = m->arenas.next; l != &m->arenas; l = l->next) {
    auto* c = reinterpret_cast<Chunk*>(reinterpret_cast<char*>(l) + kBlockHead);
    for (;;) {
      if (!is_free(c)) used += csize(c);
      if (!(c->size_flags & kHasNext)) break;
      c = next_chunk(c);
    }
  }
  for (MemLink* l = m->bigs.next; l != &m->bigs; l = l->next) used += reinterpret_cast<BlockHead*>(l)->size;
  return used;
}

void set_mem_limit(const BinMem* ctx, uint64_t bytes) {
  t_limited = bytes ? ctx : nullptr;
  t_limit = t_bound = bytes;
}

uint64_t session_mem_limit() {
  constexpr uint64_t kMb = 1u << 20, kLeast = 256 * kMb;
  if (g_max_session_mem > 0) return static_cast<uint64_t>(g_max_session_mem) * kMb;
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t machine = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  return std::max(machine / 8, kLeast);
}
