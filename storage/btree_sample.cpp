// Key samples of a B-tree tablet read from its index pages alone: the root
// page, the level above the leaves, or every leaf, for the statistics.
#include <cstdio>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/qv_assert.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/btree_page.h"
#include "storage/buffer_cache.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Named: the unity build puts this file beside others with file-local names.
namespace btsample {
namespace {

using bt::blk_error;

// The entries of one page, copied out so the latch goes before they are
// used; leaf pages in the leaf form, the others in the upper one.
struct PageEntries {
  int kind = 0;
  int16_t next = 0;
  bool leaf = false;
  std::vector<std::vector<uint8_t>> rows;
};

PageEntries read_page(Store* s, int blk) {
  PageEntries out;
  BuffLatch b(latch_store_blk(s, static_cast<BlkNo>(blk), LOCK_S), REUSE_LAST);
  const Block* page = b->block;
  out.kind = blk_kind(page);
  out.next = blk_get<int16_t>(page, BLK_NEXT);
  out.leaf = out.kind == BT_LEAF;
  RowForm f = out.leaf ? LEAF_FORM : NLEAF_FORM;
  int count = blk_count(page);
  int slots_at = g_blk_size - 4 * count;
  for (int i = 0; i < count && BLK_HEAD_SIZE <= slots_at; i++) {
    uint32_t w = blk_get<uint32_t>(page, g_blk_size - 4 - 4 * i);
    // A free slot holds no entry.
    if (w & (SLOT_DELETED | SLOT_OV)) continue;
    int off = slot_off(w);
    if (off < BLK_HEAD_SIZE || off + f.offs_at > slots_at) blk_error(s, blk);
    const uint8_t* r = blk_bytes(page) + off;
    int len = row_len(r, f);
    if (len < f.offs_at || off + len > slots_at) blk_error(s, blk);
    out.rows.emplace_back(r, r + len);
  }
  return out;
}

// Keeps the values of one column: all of them, or the extremes.
struct ColumnTake {
  CmpFn cmp = nullptr;
  bool has = false;
  std::string lo, hi;
};

}  // namespace
}  // namespace btsample

void analyze_idx_store(uint32_t store_no, int key_columns, int n, const int* key_positions, const int32_t* types,
                       int page_mode, bool all, const std::function<void(int k, const uint8_t* bytes, int len)>& add) {
  using namespace btsample;
  Store* s = get_store(store_no);
  if (!s || n <= 0) return;
  for (int k = 0; k < n; k++) QV_ASSERT(key_positions[k] >= 0 && key_positions[k] < key_columns);
  int limit = blks_per_chunk();
  std::vector<std::vector<uint8_t>> taken;  // leaf or upper entries, with their form
  std::vector<bool> leaf_of;
  auto take_page = [&](PageEntries& pg) {
    for (auto& r : pg.rows) {
      RowForm f = pg.leaf ? LEAF_FORM : NLEAF_FORM;
      // The entry below every key: minus infinity, or a leaf's -1 position.
      if (row_minus_inf(r.data(), f)) continue;
      if (pg.leaf && lrow_pos(r.data()) == NO_ROW) continue;
      taken.push_back(std::move(r));
      leaf_of.push_back(pg.leaf);
    }
  };
  auto walk_level = [&](int blk) {
    for (int pages = 0; blk >= 1 && pages < limit; pages++) {
      PageEntries pg = read_page(s, blk);
      take_page(pg);
      blk = pg.next;
    }
  };
  switch (page_mode) {
    case 1: {
      PageEntries pg = read_page(s, 0);
      take_page(pg);
      break;
    }
    case 2: {
      int blk = 0;
      for (int depth = 0; depth < limit; depth++) {
        PageEntries pg = read_page(s, blk);
        if (pg.kind == BT_LOWER) break;
        // A leaf root has no level above its leaves; an empty page no way down.
        if (pg.leaf || pg.rows.empty()) {
          blk = -1;
          break;
        }
        blk = nlrow_child(pg.rows[0].data());
        if (blk < 0 || blk >= limit) blk_error(s, blk);
      }
      if (blk >= 0) {
        // The first page of the level is blk itself, then its next pages.
        for (int pages = 0; blk >= 0 && pages < limit; pages++) {
          PageEntries pg = read_page(s, blk);
          take_page(pg);
          blk = pg.next >= 1 ? pg.next : -1;
        }
      }
      break;
    }
    case 3: walk_level(1); break;
    default:
      printf("optimize mode error!!!\n");
      fflush(stdout);
      return;
  }
  std::vector<ColumnTake> cols(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) {
    TType* t = sys_type_by_id(types[k] & 0x7F);
    cols[static_cast<size_t>(k)].cmp = t ? t->compare : nullptr;
    if (!all && !cols[static_cast<size_t>(k)].cmp) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, t && t->name ? t->name : "?");
  }
  for (size_t e = 0; e < taken.size(); e++) {
    const uint8_t* r = taken[e].data();
    RowForm f = leaf_of[e] ? LEAF_FORM : NLEAF_FORM;
    int total = row_len(r, f);
    if (f.offs_at + 2 * key_columns > total) blk_error(s, 0);
    for (int k = 0; k < n; k++) {
      int len;
      const uint8_t* v = row_col(r, f, key_columns, key_positions[k], len);
      if (!v || len <= 0 || v + len > r + total) continue;
      if ((types[k] & 0x7F) == TYPE_CHAR)
        while (len > 0 && (v[len - 1] == 0x20 || v[len - 1] == 0)) len--;
      if (len == 0) continue;
      if (all) {
        add(k, v, len);
        continue;
      }
      ColumnTake& c = cols[static_cast<size_t>(k)];
      const char* b = reinterpret_cast<const char*>(v);
      if (!c.has) {
        c.lo.assign(b, static_cast<size_t>(len));
        c.hi = c.lo;
        c.has = true;
      } else if (c.cmp(b, len, c.lo.data(), static_cast<int>(c.lo.size())) < 0) {
        c.lo.assign(b, static_cast<size_t>(len));
      } else if (c.cmp(b, len, c.hi.data(), static_cast<int>(c.hi.size())) > 0) {
        c.hi.assign(b, static_cast<size_t>(len));
      }
    }
  }
  if (all) return;
  for (int k = 0; k < n; k++) {
    const ColumnTake& c = cols[static_cast<size_t>(k)];
    if (!c.has) continue;
    add(k, reinterpret_cast<const uint8_t*>(c.lo.data()), static_cast<int>(c.lo.size()));
    add(k, reinterpret_cast<const uint8_t*>(c.hi.data()), static_cast<int>(c.hi.size()));
  }
}
