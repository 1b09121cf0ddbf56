// Sorting, de-duplication, set operations and the global-to-local
// conversion of row-position lists; single linear passes over sorted input.
#include "storage/pos_list.h"

#include <algorithm>
#include <vector>

#include "server/config.h"
#include "storage/gstore_client.h"
#include "storage/row_pos.h"

namespace {

// A list that is in order already (the positions of one index key, a list
// converted from a sorted one) is left as it is after one pass. Otherwise
// it is sorted in one contiguous run: a list within its first page in
// place, a longer one through a flat copy.
template <class T, int P>
void sort_list(XVectorP<T, P>& v) {
  int i = 1;
  while (i < v.count && !(v[i] < v[i - 1])) i++;
  if (i >= v.count) return;
  if (v.count <= P) {
    std::sort(v.pages[0], v.pages[0] + v.count);
    return;
  }
  std::vector<T> flat;
  flat.reserve(static_cast<size_t>(v.count));
  for (int k = 0; k < v.count; k++) flat.push_back(v[k]);
  std::sort(flat.begin(), flat.end());
  for (int k = 0; k < v.count; k++) v[k] = flat[static_cast<size_t>(k)];
}

template <class T, int P>
void distinct_list(XVectorP<T, P>& v) {
  int w = 0;
  for (int r = 0; r < v.count;) {
    T x = v[r];
    v[w++] = x;
    while (r < v.count && v[r] == x) r++;
  }
  v.count = w;
}

}  // namespace

void sort_rowpos_tab(XVector1K<long long>& list) { sort_list(list); }
void distinct_rowpos_tab(XVector1K<long long>& list) { distinct_list(list); }
void sort_lpos_tab(XVector1K<LPos>& list) { sort_list(list); }
void distinct_lpos_tab(XVector1K<LPos>& list) { distinct_list(list); }
void sort_tablet_tab(XVector<Tablet>& list) { sort_list(list); }

XVector1K<long long> merge_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b) {
  XVector1K<long long> out;
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    long long x = a[i];
    while (j < b.count && b[j] < x) out.add(b[j++]);
    out.add(x);
    if (j < b.count && b[j] == x) j++;
  }
  while (j < b.count) out.add(b[j++]);
  a.clear();
  b.clear();
  return out;
}

XVector1K<long long> intersect_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b) {
  XVector1K<long long> out;
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    long long x = a[i];
    while (j < b.count && b[j] < x) j++;
    if (j < b.count && b[j] == x) {
      out.add(x);
      j++;
    }
  }
  a.clear();
  b.clear();
  return out;
}

XVector1K<long long> minus_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b) {
  XVector1K<long long> out;
  int j = 0;
  for (int i = 0; i < a.count; i++) {
    long long x = a[i];
    while (j < b.count && b[j] < x) j++;
    if (!(j < b.count && b[j] == x)) out.add(x);
  }
  a.clear();
  b.clear();
  return out;
}

XVector1K<LPos> merge_lpos_tab(XVector1K<LPos>& a, XVector1K<LPos>& b) {
  XVector1K<LPos> out;
  LPos last{0, 0};
  auto take = [&](LPos x) {
    if (!(x == last)) out.add(x);
    last = x;
  };
  int i = 0, j = 0;
  while (i < a.count && j < b.count) {
    if (b[j] < a[i]) {
      take(b[j++]);
    } else {
      if (a[i] == b[j]) j++;
      take(a[i++]);
    }
  }
  while (i < a.count) take(a[i++]);
  while (j < b.count) take(b[j++]);
  a.clear();
  b.clear();
  return out;
}

XVector1K<LPos> GPos2LPos(XVector1K<long long>& list, int mode, bool in_place, bool distinct) {
  static_assert(sizeof(LPos) == sizeof(long long));
  // A list taken over is sorted as plain words first (cheaper to compare):
  // a copy choice that keeps the global order leaves the converted list
  // sorted for the check below.
  if (in_place) sort_list(list);
  XVector1K<LPos> out;
  if (in_place) {
    out.pages = reinterpret_cast<LPos**>(list.pages);
    out.capacity = list.capacity;
    out.count = list.count;
    list.pages = nullptr;
    list.capacity = list.count = 0;
  }
  uint32_t prev = 0, split = 0, store = 0;
  uint16_t node = 0;
  bool copy = g_enable_read_copy2 ? (mode & 1) != 0 : mode == 3;
  int count = in_place ? out.count : list.count;
  for (int i = 0; i < count; i++) {
    long long g = in_place ? reinterpret_cast<long long&>(out[i]) : list[i];
    RowPos rp = unpack_row_pos(g);
    uint32_t gsto = rp.store;
    if (i == 0 || gsto != prev) {
      if (copy) get_copy_info2(gsto, node, store, mode);
      else get_major_info(gsto, node, store, split);
      prev = gsto;
    }
    LPos p = make_lpos(store, node, static_cast<uint16_t>(rp.blk), static_cast<uint16_t>(rp.slot));
    if (in_place) out[i] = p;
    else out.add(p);
  }
  sort_list(out);
  if (distinct) distinct_list(out);
  return out;
}
