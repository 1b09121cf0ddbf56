// The general-purpose list of the server: a singly linked chain of cells with
// no header; the head cell also names the last cell so appends take constant
// time. A datum is a pointer, a 32-bit integer (low half) or a 64-bit integer,
// by the owner's convention. The empty list is null.
// Allocating operations raise error 64 (level 9) when the context has no
// memory; nothing is linked then. Plain names allocate in curr_mem(), mc_*
// in the given context, cata_* in cata_mem. No operation takes a lock.
#pragma once

#include <cstdint>

struct MemCtx;

struct List {
  List* next;   // null in the last cell
  List* last;   // the last cell; meaningful in the head cell only
  union {
    void* ptr;
    int32_t ival;
    int64_t lval;
  } datum;
};

inline void* lfirst(const List* cell) { return cell->datum.ptr; }
inline int32_t lfirsti(const List* cell) { return cell->datum.ival; }
inline int64_t lfirstl(const List* cell) { return cell->datum.lval; }
inline List* lnext(const List* cell) { return cell->next; }

// Building. Each returns the head of the resulting list.
// lcons clears the old head's `last`; the other cons forms leave it.
List* lcons(void* datum, List* list);
List* mc_lcons(MemCtx* ctx, void* datum, List* list);
List* lconsi(int value, List* list);
List* cata_lcons(void* datum, List* list);
// REQUIRES (all but mc_lappend): a non-empty list's head names its last cell.
// mc_lappend walks to the end when the head's `last` is null.
List* lappend(List* list, void* datum);
List* mc_lappend(MemCtx* ctx, List* list, void* datum);
List* lappendi(List* list, int value);
List* mc_lappendi(MemCtx* ctx, List* list, int value);
List* lappendl(List* list, long long value);
List* mc_lappendl(MemCtx* ctx, List* list, long long value);
List* cata_lappend(List* list, void* datum);
List* cata_lappendi(List* list, int value);
// Inserts into a list kept in ascending order, before equal values. Keeps no
// `last` pointer: such a list is afterwards changed only with linserti.
List* linserti(List* list, int value);
// Joins list2 behind list1 in place (cells then shared); error 21 (level 3)
// when both are the same non-empty list.
List* lconc(List* list1, List* list2);

// Reading. n <= 0 names the first cell. nth gives null past the end; nthi and
// nthl REQUIRE n below the length.
void* nth(int n, List* list);
int nthi(int n, List* list);
long long nthl(int n, List* list);
int length(List* list);
int member(void* p, List* list);
int int_member(int v, List* list);
int long_member(long long v, List* list);
int member_no(void* p, List* list);   // -1 when absent
int int_member_no(int v, List* list); // -1 when absent
int is_subseti(List* sub, List* set);

// Changing and freeing. Cells go back to the context in their owner header.
List* lremove(void* p, List* list);   // first match only; datum not freed
List* lremovei(int v, List* list);
// Keeps the first n cells; cut cells are not freed. n <= 0 gives null.
List* ltruncate(int n, List* list);
void freeList(List* list);
void freeListD(List* list);           // also frees each non-null datum block
