// Full-text tablet on its major copy: the empty tree, the descriptor, the
// prefix look-up, inserts of (word, position) items (appended to the word's
// entry, put into a full entry whose last item moves to a new entry, or a
// new entry, splitting pages up the path through the shared tree code) and
// delete marks. The store LSN, mirror call and redo record of a change are
// one step under the store's operation mutex, the page latched X.
#include "storage/ftlet.h"

#include <climits>
#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/ftlet_internal.h"
#include "storage/ft_split.h"
#include "storage/store.h"
#include "storage/wal.h"

int ft_word_cmp(const uint8_t* a, int la, const uint8_t* b, int lb) {
  int n = la < lb ? la : lb;
  int c = n ? memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c) return c < 0 ? -1 : 1;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

namespace bt {

namespace {

// The key position of a leaf entry: its first item's, decoded; an entry
// without items (the low entry, a look-up probe) is below every position.
int64_t key_pos(const uint8_t* r) { return ft_nitems(r) ? ft_decode(ft_stored(r, 0)) : INT64_MIN; }

int ft_leaf_len(const uint8_t* e) { return ft_lrow_len(e); }

// A separator keeps its first item's position as stored; it is compared
// decoded, as the leaf entry it was made from, so a deleted first item does
// not move the separator below its page.
int ft_leaf_cmp(const uint8_t* e, const uint8_t* r, bool r_leaf, const uint8_t*, int) {
  int c;
  int64_t pr;
  if (r_leaf) {
    c = ft_word_cmp(e + 2, ft_wlen(e), r + 2, ft_wlen(r));
    pr = key_pos(r);
  } else {
    c = ft_word_cmp(e + 2, ft_wlen(e), r + FT_NL_WORD, rd<int16_t>(r + FT_NL_WLEN));
    pr = ft_decode(rd<int64_t>(r));
  }
  if (c) return c;
  int64_t pe = key_pos(e);
  return pe < pr ? -1 : (pe > pr ? 1 : 0);
}

int ft_leaf_sep(const uint8_t* r, int, int16_t child, uint8_t* out) {
  int wl = ft_wlen(r);
  wr<int64_t>(out, ft_nitems(r) ? ft_stored(r, 0) : 0);
  wr<int16_t>(out + FT_NL_CHILD, child);
  wr<int16_t>(out + FT_NL_WLEN, static_cast<int16_t>(wl));
  memcpy(out + FT_NL_WORD, r + 2, static_cast<size_t>(wl));
  return FT_NL_WORD + wl;
}

}  // namespace

const TreeShape FT_SHAPE{FT_LEAF,         FT_LOWER,          FT_UPPER,        LEAF_FORM,       NLEAF_FORM,
                         FT_NL_CHILD,     false,             XT_FT_ROOT,      XT_FT_INSERT_ROW, XT_FTLET_SPLIT1,
                         XT_FTLET_SPLIT2, ft_leaf_len,       ft_leaf_cmp,     ft_leaf_sep,     false,
                         false,           ft_nl_len,         true,            4};

void ft_format_tree(Store* s, uint64_t lsn, uint64_t redo_pos) {
  Buffer* root = new_page(s, 0, FT_LOWER, -1);
  Buffer* leaf = new_page(s, 1, FT_LEAF, -1);
  uint8_t nl[FT_ROOT_FIRST_LEN] = {};
  wr<int16_t>(nl + FT_NL_CHILD, 1);
  uint8_t lf[FT_LOW_ENTRY_LEN] = {};
  blk_insert_tup(root->block, nl, sizeof nl);
  blk_insert_tup(leaf->block, lf, sizeof lf);
  blk_put<uint64_t>(root->block, BLK_LSN, lsn);
  blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
  root->lsn = leaf->lsn = redo_pos;
  release_changed(root);
  release_changed(leaf);
  store_set_hot_blk(s, 1);
  s->root_blk_no = 0;
  s->flags2 = static_cast<uint8_t>(s->flags2 & ~STO_TABLET_FULL);
}

void ft_init_tree(Store* s, bool mirror) {
  if (mirror) sync_ftlet_init(s);
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s), pos = 0;
  if (!store_is_temp(s)) {
    XFtInit r{};
    r.head.type = XT_FT_NEW_INIT;
    r.head.lsn = lsn;
    r.store_no = store_number(s);
    pos = reg_redo_item(&r, sizeof r);
  }
  ft_format_tree(s, lsn, pos);
  save_store_ctl(s, !store_is_temp(s), true);
}

std::vector<uint8_t> ft_entry(const uint8_t* word, int wlen, int64_t stored, int16_t value) {
  std::vector<uint8_t> e(static_cast<size_t>(2 + wlen + FT_ITEM_LEN));
  ft_set_head(e.data(), wlen, 1);
  memcpy(e.data() + 2, word, static_cast<size_t>(wlen));
  wr<int64_t>(e.data() + 2 + wlen, stored);
  wr<int16_t>(e.data() + 2 + wlen + 8, value);
  return e;
}

std::vector<uint8_t> ft_append(const uint8_t* r, int64_t pos, int16_t value, int& index) {
  int n = ft_nitems(r), len = ft_lrow_len(r);
  index = n;
  for (int i = 0; i < n; i++)
    if (ft_decode(ft_stored(r, i)) > pos) {
      index = i;
      break;
    }
  std::vector<uint8_t> out(static_cast<size_t>(len + FT_ITEM_LEN));
  int at = static_cast<int>(ft_item(r, index) - r);
  memcpy(out.data(), r, static_cast<size_t>(at));
  wr<int64_t>(out.data() + at, pos);
  wr<int16_t>(out.data() + at + 8, value);
  memcpy(out.data() + at + FT_ITEM_LEN, r + at, static_cast<size_t>(len - at));
  ft_set_head(out.data(), ft_wlen(r), n + 1);
  return out;
}

int ft_put_into_full(uint8_t* r, int64_t pos, int16_t value, uint8_t fallen[FT_ITEM_LEN]) {
  int n = ft_nitems(r);
  QV_ASSERT(n > 0);
  int index = n - 1;
  for (int i = 0; i < n; i++)
    if (ft_decode(ft_stored(r, i)) >= pos) {
      index = i;
      break;
    }
  uint8_t* first = ft_item(r, index);
  memcpy(fallen, ft_item(r, n - 1), FT_ITEM_LEN);
  memmove(first + FT_ITEM_LEN, first, static_cast<size_t>((n - 1 - index) * FT_ITEM_LEN));
  wr<int64_t>(first, pos);
  wr<int16_t>(first + 8, value);
  return index;
}

uint64_t ft_reg_item(int type, uint64_t lsn, uint32_t no, int16_t blk, int16_t slot, int16_t index, int64_t pos,
                     int16_t value) {
  XFtItem r{};
  r.head.type = static_cast<int16_t>(type);
  r.head.lsn = lsn;
  r.store_no = no;
  r.blk = blk;
  r.slot = slot;
  r.index = index;
  r.pos = pos;
  r.value = static_cast<uint16_t>(value);
  return reg_redo_item(&r, sizeof r);
}

uint64_t ft_reg_del(uint64_t lsn, uint32_t no, int16_t blk, int16_t slot, int16_t index) {
  XFtDelItem r{};
  r.head.type = XT_FTLET_DEL_ITEM;
  r.head.lsn = lsn;
  r.store_no = no;
  r.blk = blk;
  r.slot = slot;
  r.index = index;
  return reg_redo_item(&r, sizeof r);
}

}  // namespace bt

using namespace bt;


namespace {

int16_t item_value(const Word* w) { return static_cast<int16_t>(w->count > 32767 ? 32767 : w->count); }

// Stamps the page and registers the record of a change under the store's
// operation mutex (mirror first); rec(lsn) registers it and returns its
// redo position.
template <class Mirror, class Rec>
void logged_change(Store* s, Buffer* b, Mirror mirror, Rec rec) {
  MutexGuard g(store_op_mutex(store_number(s)));
  mirror();
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  if (!store_is_temp(s)) {
    blk_put<uint64_t>(b->block, BLK_LSN, lsn);
    b->lsn = rec(lsn);
  }
}

// A new entry at (blk, slot) of the latched leaf, which has room for it.
void insert_entry(Store* s, Buffer* leaf, int16_t blk, int16_t slot, const std::vector<uint8_t>& e) {
  int len = static_cast<int>(e.size());
  uint32_t no = store_number(s);
  logged_change(
      s, leaf, [&] { sync_ftlet_insert_row(s, blk, slot, e.data(), len); },
      [&](uint64_t lsn) { return xlog_reg_ft_insert_row(lsn, no, blk, slot, e.data(), len); });
  blk_insert_nth_tup_i(leaf->block, slot, e.data(), len);
  release_changed(leaf);
}

bool has_split_room(const Store* s) { return store_hot_blk(s) < blks_per_chunk() - BT_FULL_MARGIN; }

// Step 5 of an insert: a new entry of one item; under the IX lock `ix`,
// which it trades for X when the leaf has no room.
int insert_new_entry(Store* s, StoreLock& ix, Buffer* leaf, int16_t blk, int16_t slot,
                     const std::vector<uint8_t>& e, bool leaf_changed = false) {
  int len = static_cast<int>(e.size());
  if (len + 4 < blk_free(leaf->block)) {
    insert_entry(s, leaf, blk, static_cast<int16_t>(slot + 1), e);
    return 0;
  }
  if (leaf_changed) release_changed(leaf);
  else release(leaf);
  ix.release();
  StoreLock x(store_number(s), LOCK_X);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  VStack st{};
  leaf = descend_insert(FT_SHAPE, s, e.data(), nullptr, 0, &st);
  pop(st, blk, slot);
  if (len + 4 < blk_free(leaf->block)) {
    insert_entry(s, leaf, blk, static_cast<int16_t>(slot + 1), e);
    return 0;
  }
  if (has_split_room(s)) {
    sync_ftlet_split_insert(s, st, blk, static_cast<int16_t>(slot + 1), e.data(), len);
    ft_split_insert(s, st, blk, static_cast<int16_t>(slot + 1), leaf, e.data());
    return 0;
  }
  release(leaf);
  __atomic_fetch_or(&s->flags2, STO_TABLET_FULL, __ATOMIC_SEQ_CST);
  return err::DISK_SPACE;
}

}  // namespace

uint64_t xlog_reg_ft_insert_row(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const void* entry,
                                int len) {
  return reg_insert_rec(FT_SHAPE, lsn, store_no, blk, slot, entry, len);
}

Ftlet* make_ftlet(const uint8_t* r, uint32_t gsto_no) {
  int wl = ft_wlen(r);
  auto* d = static_cast<Ftlet*>(mc_alloc(curr_mem(), static_cast<uint32_t>(sizeof(Ftlet) + wl + 1)));
  d->gsto_no = gsto_no;
  d->len = static_cast<uint16_t>(wl);
  memcpy(d->word, r + 2, static_cast<size_t>(wl));
  d->word[wl] = 0;
  return d;
}

Ftlet* get_ftlet_info(uint16_t, uint32_t store_no) {
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  {
    MutexGuard g(store_op_mutex(store_no));
    if ((store_hot_blk(s) < 0 || s->root_blk_no < 0) && store_hot_blk(s) <= 0) ft_init_tree(s, true);
  }
  if (s->root_blk_no != 0 || store_hot_blk(s) <= 0) blk_error(s, 0);
  Buffer* b = latch(s, 1, LOCK_S, 0);
  if (blk_count(b->block) == 0 || blk_kind(b->block) != FT_LEAF) {
    release(b);
    blk_error(s, 0);
  }
  Ftlet* d = make_ftlet(entry(s, 1, b->block, 0), store_gsto_no(s));
  release(b);
  return d;
}

Buffer* ft_find_insert_page(Store* s, const Word* w, int64_t pos, VStack* st) {
  std::vector<uint8_t> e = ft_entry(reinterpret_cast<const uint8_t*>(w->text), static_cast<int>(w->length), pos, 1);
  return descend_insert(FT_SHAPE, s, e.data(), nullptr, 0, st);
}

namespace {

// A probe of `word` without items: it sorts below every entry of the word.
std::vector<uint8_t> word_probe(const uint8_t* w, int length) {
  std::vector<uint8_t> probe(static_cast<size_t>(2 + length));
  ft_set_head(probe.data(), length, 0);
  if (length) memcpy(probe.data() + 2, w, static_cast<size_t>(length));
  return probe;
}

// Moves b (latched S, read to its end) to the next leaf of the chain; false,
// b released, at the chain's end. `leaves` counts the steps, at most
// `limit`; a block out of the chunk or no leaf is the store's error.
bool next_leaf(Store* s, Buffer*& b, int& blk, int& i, int& leaves, int limit) {
  int next = blk_get<int16_t>(b->block, BLK_NEXT);
  release(b);
  if (next < 1) return false;
  if (next >= blks_per_chunk() || ++leaves > limit) blk_error(s, next);
  b = latch(s, next, LOCK_S, 0);
  if (blk_kind(b->block) != FT_LEAF) {
    release(b);
    blk_error(s, next);
  }
  blk = next;
  i = 0;
  return true;
}

}  // namespace

bool ftlet_get_rowposs(Store* s, const char* word, int length, XVector1K<long long>& out, int64_t cap) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  if (length < 0) length = 0;
  if (length > FT_MAX_WORD) return true;  // no stored word is that long
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  // A probe without items lies below every entry of its word.
  std::vector<uint8_t> probe = word_probe(w, length);
  int blk, i;
  Buffer* b = descend_below(FT_SHAPE, s, probe.data(), nullptr, 0, LOCK_S, blk, i);
  int bpc = blks_per_chunk();
  for (int leaves = 0;;) {
    if (i >= blk_count(b->block)) {
      if (!next_leaf(s, b, blk, i, leaves, bpc)) return true;
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i++);
    int wl = ft_wlen(r);
    if (wl >= length && (length == 0 || memcmp(r + 2, w, static_cast<size_t>(length)) == 0)) {
      for (int k = 0, n = ft_nitems(r); k < n; k++) {
        int64_t p = ft_stored(r, k);
        if (p > 0) out.add(p);
      }
      if (out.count > cap) {
        release(b);
        return false;
      }
    } else if (ft_word_cmp(r + 2, wl, w, length) > 0) {
      break;
    }
  }
  release(b);
  return true;
}

void ftlet_mark_rowposs(Store* s, const char* word, int length, const int64_t* want, int n, uint8_t* found) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  if (n <= 0 || length < 0 || length > FT_MAX_WORD) return;
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  // The stored word whose entries are walked, and the first wanted position
  // its entries have not passed yet; a word's entries hold ascending runs.
  std::vector<uint8_t> cur(w, w + length);
  int k = 0;
  std::vector<uint8_t> probe = word_probe(w, length);
  int blk, i;
  Buffer* b = descend_below(FT_SHAPE, s, probe.data(), nullptr, 0, LOCK_S, blk, i);
  int bpc = blks_per_chunk();
  // Each seek lands at or beyond the leaf it skips, so a walk meets at most
  // every leaf once by the chain and once by a seek.
  for (int leaves = 0;;) {
    if (i >= blk_count(b->block)) {
      if (!next_leaf(s, b, blk, i, leaves, 2 * bpc)) return;
      // A leaf whose last entry is still of the walked word and starts below
      // the wanted position (or past every one) holds nothing wanted before
      // that entry: seek to the last entry starting below the position.
      int cnt = blk_count(b->block);
      const uint8_t* last = cnt > 1 ? entry(s, blk, b->block, cnt - 1) : nullptr;
      if (last && ft_nitems(last) &&
          ft_word_cmp(last + 2, ft_wlen(last), cur.data(), static_cast<int>(cur.size())) == 0 &&
          (k >= n || key_pos(last) < want[k])) {
        std::vector<uint8_t> to = ft_entry(cur.data(), static_cast<int>(cur.size()), k < n ? want[k] : INT64_MAX, 1);
        release(b);
        if (++leaves > 2 * bpc) blk_error(s, blk);
        b = descend_below(FT_SHAPE, s, to.data(), nullptr, 0, LOCK_S, blk, i);
      }
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i++);
    int wl = ft_wlen(r);
    if (wl < length || (length && memcmp(r + 2, w, static_cast<size_t>(length)) != 0)) {
      if (ft_word_cmp(r + 2, wl, w, length) > 0) break;
      continue;
    }
    if (ft_word_cmp(r + 2, wl, cur.data(), static_cast<int>(cur.size())) != 0) {
      cur.assign(r + 2, r + 2 + wl);
      k = 0;
    }
    for (int j = 0, m = ft_nitems(r); j < m && k < n; j++) {
      int64_t st = ft_stored(r, j), p = ft_decode(st);
      while (k < n && want[k] < p) k++;
      if (k < n && want[k] == p && st > 0) found[k] = 1;
    }
  }
  release(b);
}

bool ftlet_has_item(Store* s, const char* word, int length, int64_t pos) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  if (length <= 0 || length > FT_MAX_WORD || pos < 0) return false;
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  // The entries of a word hold ascending runs of positions that follow one
  // another, so pos can only be in the last entry that starts below it or
  // in entries that start with it (a deleted and a live item of one row);
  // the walk stops at the first entry that starts beyond it.
  std::vector<uint8_t> probe = ft_entry(w, length, pos, 1);
  int blk, i;
  Buffer* b = descend_below(FT_SHAPE, s, probe.data(), nullptr, 0, LOCK_S, blk, i);
  int bpc = blks_per_chunk();
  for (int leaves = 0;;) {
    if (i >= blk_count(b->block)) {
      if (!next_leaf(s, b, blk, i, leaves, bpc)) return false;
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i++);
    int c = ft_word_cmp(r + 2, ft_wlen(r), w, length);
    if (c < 0 || ft_nitems(r) == 0) continue;
    if (c > 0 || key_pos(r) > pos) break;
    for (int k = 0, n = ft_nitems(r); k < n; k++)
      if (ft_stored(r, k) == pos) {
        release(b);
        return true;
      }
  }
  release(b);
  return false;
}

uint32_t ftlet_get_irow_num(Store* s) {
  uint32_t sum = 0;
  int blk = 1, bpc = blks_per_chunk();
  for (int pages = 0; blk > 0 && pages < bpc; pages++) {
    Buffer* b = latch(s, blk, LOCK_S, 0);
    sum += static_cast<uint32_t>(blk_count(b->block));
    blk = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
  }
  return sum;
}

int ftlet_insert_item(Store* s, const Word* w, int64_t pos) {
  QV_ASSERT(w->length > 0 && w->length <= FT_MAX_WORD && pos >= 0);
  wait_redo_barrier();
  uint32_t no = store_number(s);
  StoreLock ix(no, LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (s->flags2 & STO_TABLET_FULL) return err::DISK_SPACE;
  const auto* word = reinterpret_cast<const uint8_t*>(w->text);
  int wl = static_cast<int>(w->length);
  int16_t value = item_value(w);
  VStack st{};
  Buffer* leaf = ft_find_insert_page(s, w, pos, &st);
  int16_t blk = 0, slot = 0;
  pop(st, blk, slot);
  const uint8_t* r = entry(s, blk, leaf->block, slot);
  if (ft_nitems(r) == 0 || ft_word_cmp(r + 2, ft_wlen(r), word, wl) != 0)
    return insert_new_entry(s, ix, leaf, blk, slot, ft_entry(word, wl, pos, 1));
  int n = ft_nitems(r), len = ft_lrow_len(r);
  if (n < FT_MAX_ITEMS && blk_free(leaf->block) > 14) {
    int index;
    std::vector<uint8_t> e = ft_append(r, pos, value, index);
    blk_replace_nth_tup(leaf->block, slot, e.data(), static_cast<short>(e.size()));
    logged_change(
        s, leaf, [&] { sync_ftlet_append_item(s, blk, slot, static_cast<int16_t>(index), pos, value); },
        [&](uint64_t lsn) {
          return ft_reg_item(XT_FT_APPEND_ITEM, lsn, no, blk, slot, static_cast<int16_t>(index), pos, value);
        });
    release_changed(leaf);
    return 0;
  }
  if (len + 4 >= blk_free(leaf->block) && !has_split_room(s)) {
    release(leaf);
    return err::DISK_SPACE;
  }
  if (pos > ft_decode(ft_stored(r, n - 1)))
    return insert_new_entry(s, ix, leaf, blk, slot, ft_entry(word, wl, pos, 1));
  // Into the full entry: its last item moves to a new entry of the word,
  // keeping its stored position (a deleted one stays deleted) and value.
  std::vector<uint8_t> e(r, r + len);
  uint8_t fallen[FT_ITEM_LEN];
  int index = ft_put_into_full(e.data(), pos, value, fallen);
  blk_replace_nth_tup(leaf->block, slot, e.data(), static_cast<short>(len));
  logged_change(
      s, leaf, [&] { sync_ftlet_insert_item(s, blk, slot, static_cast<int16_t>(index), pos, value); },
      [&](uint64_t lsn) {
        return ft_reg_item(XT_FT_INSERT_ITEM, lsn, no, blk, slot, static_cast<int16_t>(index), pos, value);
      });
  std::vector<uint8_t> moved = ft_entry(word, wl, rd<int64_t>(fallen), rd<int16_t>(fallen + 8));
  return insert_new_entry(s, ix, leaf, blk, slot, moved, true);
}

void ft_split_insert(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, const uint8_t* e) {
  split_insert(FT_SHAPE, s, path, blk, slot, leaf, e, 0);
}

void ftlet_rebuild_nlblks(Store* s, int sum, bool log) { rebuild_nlblks(FT_SHAPE, s, 0, sum, log); }

namespace {

// Flips the delete mark (record 69, its own inverse) of the word's items
// stored as match: every one, or only the first.
int flip_items(Store* s, const char* word, int length, int64_t pos, int64_t match, bool all) {
  wait_redo_barrier();
  uint32_t no = store_number(s);
  StoreLock ix(no, LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (length <= 0 || length > FT_MAX_WORD || pos < 0) return err::NOT_FOUND;
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  std::vector<uint8_t> probe = ft_entry(w, length, pos, 1);
  int blk, i;
  Buffer* b = descend_below(FT_SHAPE, s, probe.data(), nullptr, 0, LOCK_X, blk, i);
  bool marked = false, changed = false;  // anywhere; on this leaf
  auto let_go = [&] {
    if (changed) release_changed(b);
    else release(b);
    changed = false;
  };
  int bpc = blks_per_chunk();
  for (int leaves = 0;;) {
    if (i >= blk_count(b->block)) {
      int next = blk_get<int16_t>(b->block, BLK_NEXT);
      let_go();
      if (next < 1) return marked ? 0 : err::NOT_FOUND;
      if (next >= bpc || ++leaves > bpc) blk_error(s, next);
      b = latch(s, next, LOCK_X, 0);
      blk = next;
      i = 0;
      continue;
    }
    int slot = i++;
    auto* r = const_cast<uint8_t*>(entry(s, blk, b->block, slot));
    int c = ft_word_cmp(r + 2, ft_wlen(r), w, length);
    if (c < 0 || ft_nitems(r) == 0) continue;
    // Entries that start beyond pos hold none of its items.
    if (c > 0 || key_pos(r) > pos) break;
    for (int k = 0, n = ft_nitems(r); k < n; k++) {
      if (ft_stored(r, k) != match) continue;
      auto b16 = static_cast<int16_t>(blk), s16 = static_cast<int16_t>(slot), k16 = static_cast<int16_t>(k);
      logged_change(
          s, b, [&] { sync_ftlet_delete_item(s, b16, s16, k16); },
          [&](uint64_t lsn) { return ft_reg_del(lsn, no, b16, s16, k16); });
      wr<int64_t>(ft_item(r, k), -match - 2);
      marked = changed = true;
      if (!all) {
        let_go();
        return 0;
      }
    }
  }
  let_go();
  return marked ? 0 : err::NOT_FOUND;
}

}  // namespace

int ftlet_delete(Store* s, const char* word, int length, int64_t pos) {
  return flip_items(s, word, length, pos, pos, true);
}

int ftlet_restore(Store* s, const char* word, int length, int64_t pos) {
  return flip_items(s, word, length, pos, ft_deleted(pos), false);
}

int wi_cmp(const void* a, int, const void* b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  int la = rd<uint16_t>(x + 2), lb = rd<uint16_t>(y + 2);
  if (la != lb) return ft_word_cmp(x + 4, la, y + 4, lb);
  return memcmp(x + 4, y + 4, static_cast<size_t>(la));
}
