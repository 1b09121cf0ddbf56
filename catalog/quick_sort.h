// The catalog's in-place quicksort: Hoare partitioning with the pivot at
// lo + (hi - lo) * k / 4, k cycling 2, 3, 1, 2, ... over the whole sort (it is
// passed by reference); the left part by recursion, the right part in the
// same call. Not stable: the order of equal elements follows from this exact
// procedure, and numberings made from it must not change. Also the
// bisection the registries start their scans of one key with.
#pragma once

// cmp(a, b) < 0 when a sorts before b.
template <typename T, typename Cmp>
void quick_sort(T* table, int lo, int hi, int& k, Cmp cmp) {
  for (;;) {
    T p = table[lo + (hi - lo) * k / 4];
    k = k > 2 ? 1 : k + 1;
    int i = lo, j = hi;
    for (;;) {
      while (cmp(table[i], p) < 0 && i < hi) ++i;
      while (cmp(table[j], p) > 0 && j > lo) --j;
      if (i > j) break;
      T t = table[i];
      table[i] = table[j];
      table[j] = t;
      ++i;
      --j;
      if (i >= j) break;
    }
    if (lo < j) quick_sort(table, lo, j, k, cmp);
    if (i >= hi) return;
    lo = i;
  }
}

// Where the scan for a key starts in table[0..n-1], sorted: the last position
// whose entry sorts before the key (before(entry) true), or 0 when none does;
// entries equal to the key may follow it.
template <typename T, typename Before>
int bisect_start(T* table, int n, Before before) {
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (before(table[mid]))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}
