// Growable containers over the calling thread's current memory context:
// XVector (pages of 256 elements), XVector1K (1024), XVector2 (8192), whose
// elements never move once stored; XString, a text in 1024-byte pieces with
// no terminating zero; XList, a circular doubly linked list head.
// Growth allocates through curr_mem() and raises error 64 (level 9) when
// memory runs out; a vector must keep growing in the context it started in.
// None is thread-safe: the owner guards shared instances.
#pragma once

#include <cstdint>
#include <cstring>

#include "server/mem.h"

// P: elements per page and page-table growth step, in entries.
template <class T, int P>
struct XVectorP {
  T** pages = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;

  T& operator[](int i) { return pages[i / P][i % P]; }
  const T& operator[](int i) const { return pages[i / P][i % P]; }

  void add(const T& value) {
    if (count == capacity) grow();
    (*this)[count] = value;
    count++;
  }

  void clear() {
    for (int p = 0; p < (capacity + P - 1) / P; p++) {
      mc_free(pages[p]);
      pages[p] = nullptr;
    }
    if (pages) mc_free(pages);
    pages = nullptr;
    capacity = count = 0;
  }

 private:
  void grow() {
    MemCtx* ctx = curr_mem();
    int npages = capacity / P;
    if (!pages) {
      pages = static_cast<T**>(mc_alloc0(ctx, sizeof(T*) * P));
    } else if (npages % P == 0) {
      pages = static_cast<T**>(mc_realloc(ctx, pages, sizeof(T*) * (npages + P)));
    }
    pages[npages] = static_cast<T*>(mc_alloc0(ctx, sizeof(T) * P));
    capacity += P;
  }
};

template <class T> using XVector = XVectorP<T, 256>;
template <class T> using XVector1K = XVectorP<T, 1024>;
template <class T> using XVector2 = XVectorP<T, 8192>;

constexpr int XSTRING_PIECE = 1024;

struct XString {
  XVector<char*> pieces;
  int32_t length = 0;
  int32_t capacity = 0;

  XString() = default;
  XString(const XString&) = delete;
  XString& operator=(const XString&) = delete;
  ~XString();
  // Appends a zero-terminated text; the first call allocates the first piece
  // even for an empty text.
  XString& operator+=(const char* text);
  char at(int k) const { return pieces[k / XSTRING_PIECE][k % XSTRING_PIECE]; }
};

// An empty list's links point to the head; null links also count as empty.
struct XList {
  XList* next;
  XList* prev;
};

inline void xlist_init(XList* head) { head->next = head->prev = head; }
inline bool xlist_empty(const XList* head) { return !head->next || head->next == head; }
// Moves every element of `source` to the front of `destination`, in order;
// `source` is left empty.
void ListMov2List(XList* destination, XList* source);
