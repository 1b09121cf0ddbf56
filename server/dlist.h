// Circular doubly linked lists over the one link type DLink (also named
// MemLink, ThdLink, SgaLink, BufLink where a list's members are of one
// kind). A head is a link, self-linked when the list is empty. Not
// thread-safe: the owner of the list guards it.
#pragma once

struct DLink {
  DLink* next;
  DLink* prev;
};

template <class L>
inline void dl_init(L* head) {
  head->next = head->prev = head;
}

template <class L>
inline bool dl_empty(const L* head) {
  return head->next == head;
}

template <class L>
inline void dl_push_front(L* head, L* l) {
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
}

template <class L>
inline void dl_push_back(L* head, L* l) {
  l->prev = head->prev;
  l->next = head;
  head->prev->next = l;
  head->prev = l;
}

// Takes l out of its list; l's own links are left as they were.
template <class L>
inline void dl_unlink(L* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
}

// Takes l out of its list and nulls its links, so that a stale use fails fast.
template <class L>
inline void dl_remove(L* l) {
  dl_unlink(l);
  l->next = l->prev = nullptr;
}
