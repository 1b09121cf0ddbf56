// List cells and their operations. Each cell is its own block with the owner
// header, so lremove and freeList release cells without naming a context.
#include "server/list.h"

#include "server/error.h"
#include "server/mem.h"

namespace {

// Zeroed memory gives null links, and an integer stored in the low half of the datum leaves the
// rest zero.
List* new_cell(MemCtx* ctx) { return static_cast<List*>(mc_alloc0(ctx, sizeof(List))); }

// The new head inherits the tail from the old head, so a null last there is passed on. A first
// cell is its own last.
List* cons_cell(MemCtx* ctx, List* list) {
  List* cell = new_cell(ctx);
  cell->next = list;
  cell->last = list ? list->last : cell;
  return cell;
}

// Links `cell` behind the head's last cell; `walk` tolerates a null `last`.
List* append_cell(List* list, List* cell, bool walk) {
  // The new cell was allocated before this call, so an allocation error leaves the list untouched.
  if (!list) {
    cell->last = cell;
    return cell;
  }
  List* tail = list->last;
  // Without walk a null last is dereferenced below, which is why the plain append forms need a
  // head that names its tail.
  if (!tail && walk) {
    tail = list;
    while (tail->next) tail = tail->next;
  }
  tail->next = cell;
  // Only the head is updated; last in the former tail goes stale, which is harmless as long as
  // appends start from the head.
  list->last = cell;
  return list;
}

List* append_ptr(MemCtx* ctx, List* list, void* datum, bool walk) {
  List* cell = new_cell(ctx);
  cell->datum.ptr = datum;
  return append_cell(list, cell, walk);
}

List* append_int(MemCtx* ctx, List* list, int value) {
  List* cell = new_cell(ctx);
  cell->datum.ival = value;
  return append_cell(list, cell, false);
}

List* append_long(MemCtx* ctx, List* list, long long value) {
  List* cell = new_cell(ctx);
  cell->datum.lval = value;
  return append_cell(list, cell, false);
}

// A negative or zero n never enters the loop and yields the head; running past the end yields
// null.
List* nth_cell(int n, List* list) {
  for (int i = 0; list && i < n; i++) list = list->next;
  return list;
}

// Unlinks and frees the first cell for which `match` holds.
template <class Match>
List* remove_first(List* list, Match match) {
  if (!list) return nullptr;
  if (match(list)) {
    List* rest = list->next;
    // The second cell becomes the head, so it must take over the tail pointer, which only the old
    // head kept current.
    if (rest) rest->last = list->last;
    mc_free(list);
    return rest;
  }
  for (List* prev = list; prev->next; prev = prev->next) {
    List* cell = prev->next;
    if (!match(cell)) continue;
    prev->next = cell->next;
    // When the tail itself goes, the head has to name the cell before it, or the next append would
    // write into freed memory.
    if (!cell->next) list->last = prev;
    mc_free(cell);
    break;
  }
  return list;
}

}  // namespace

List* lcons(void* datum, List* list) {
  List* cell = cons_cell(curr_mem(), list);
  cell->datum.ptr = datum;
  // From here on only the new head knows the tail; an append through the old head works only with
  // mc_lappend, which walks.
  if (list) list->last = nullptr;
  return cell;
}

List* mc_lcons(MemCtx* ctx, void* datum, List* list) {
  List* cell = cons_cell(ctx, list);
  cell->datum.ptr = datum;
  return cell;
}

List* lconsi(int value, List* list) {
  List* cell = cons_cell(curr_mem(), list);
  cell->datum.ival = value;
  return cell;
}

List* cata_lcons(void* datum, List* list) { return mc_lcons(cata_mem, datum, list); }

List* lappend(List* list, void* datum) { return append_ptr(curr_mem(), list, datum, false); }
List* mc_lappend(MemCtx* ctx, List* list, void* datum) { return append_ptr(ctx, list, datum, true); }
List* lappendi(List* list, int value) { return append_int(curr_mem(), list, value); }
List* mc_lappendi(MemCtx* ctx, List* list, int value) { return append_int(ctx, list, value); }
List* lappendl(List* list, long long value) { return append_long(curr_mem(), list, value); }
List* mc_lappendl(MemCtx* ctx, List* list, long long value) { return append_long(ctx, list, value); }
List* cata_lappend(List* list, void* datum) { return append_ptr(cata_mem, list, datum, false); }
List* cata_lappendi(List* list, int value) { return append_int(cata_mem, list, value); }

List* linserti(List* list, int value) {
  List* cell = new_cell(curr_mem());
  cell->datum.ival = value;
  // A value not above the first one becomes the new head, so callers must keep the returned
  // pointer. Otherwise the walk stops at the last smaller cell: 5 put into 3, 5, 7 goes right
  // behind 3, ahead of the old 5.
  if (!list || list->datum.ival >= value) {
    cell->next = list;
    return cell;
  }
  List* prev = list;
  while (prev->next && prev->next->datum.ival < value) prev = prev->next;
  cell->next = prev->next;
  prev->next = cell;
  return list;
}

List* lconc(List* list1, List* list2) {
  if (!list1) return list2;
  if (!list2) return list1;
  // Joining a list to itself would link its tail to its own head, and every later walk would go
  // round for ever. The raise does not return at this level.
  if (list1 == list2) qv_raise(3, 21);
  list1->last->next = list2;
  // list2 still points into the joined chain, so freeing both lists would release its cells twice.
  list1->last = list2->last;
  return list1;
}

void* nth(int n, List* list) {
  List* cell = nth_cell(n, list);
  return cell ? cell->datum.ptr : nullptr;
}

// Unlike nth, the integer forms read the cell without a null test, so a position past the end is
// not allowed.
int nthi(int n, List* list) { return nth_cell(n, list)->datum.ival; }
long long nthl(int n, List* list) { return nth_cell(n, list)->datum.lval; }

int length(List* list) {
  int n = 0;
  for (; list; list = list->next) n++;
  return n;
}

// The test is >= 0 because a match in the head cell has position 0.
int member(void* p, List* list) { return member_no(p, list) >= 0; }
int int_member(int v, List* list) { return int_member_no(v, list) >= 0; }

int long_member(long long v, List* list) {
  for (; list; list = list->next)
    if (list->datum.lval == v) return 1;
  return 0;
}

int member_no(void* p, List* list) {
  for (int i = 0; list; list = list->next, i++)
    if (list->datum.ptr == p) return i;
  return -1;
}

int int_member_no(int v, List* list) {
  for (int i = 0; list; list = list->next, i++)
    if (list->datum.ival == v) return i;
  return -1;
}

// Each element of sub is searched for in set from the start, so the cost grows with the product of
// the lengths. An empty sub gives 1, and duplicates in it need no matching count in set.
int is_subseti(List* sub, List* set) {
  for (; sub; sub = sub->next)
    if (!int_member(sub->datum.ival, set)) return 0;
  return 1;
}

// Cells are matched by pointer identity, not by what the datum points to. The head cell may be the
// one freed, so the caller must go on with the returned list.
List* lremove(void* p, List* list) {
  return remove_first(list, [p](List* c) { return c->datum.ptr == p; });
}

List* lremovei(int v, List* list) {
  return remove_first(list, [v](List* c) { return c->datum.ival == v; });
}

List* ltruncate(int n, List* list) {
  if (n <= 0 || !list) return nullptr;
  // The cell at n - 1 becomes the tail: with n = 2 on a list of three, the second cell is cut
  // loose from the third. A list of n cells or fewer comes back unchanged.
  List* cell = nth_cell(n - 1, list);
  if (!cell || !cell->next) return list;
  cell->next = nullptr;
  list->last = cell;
  return list;
}

void freeList(List* list) {
  while (list) {
    // The successor is read before the cell is freed, since the link lies in the freed block.
    List* next = list->next;
    mc_free(list);
    list = next;
  }
}

void freeListD(List* list) {
  while (list) {
    List* next = list->next;
    // Each non-null datum must be a block of its own that mc_free accepts: a pointer held by two
    // cells would be freed twice, and an integer list would have its values taken for addresses.
    if (list->datum.ptr) mc_free(list->datum.ptr);
    mc_free(list);
    list = next;
  }
}
