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

// Takes l out of its list and leaves it self-linked (an empty list of its own).
template <class L>
inline void dl_unlink_self(L* l) {
  dl_unlink(l);
  dl_init(l);
}

// Moves every member of from, in order, to the empty head to; from is left empty.
template <class L>
inline void dl_take_all(L* to, L* from) {
  if (dl_empty(from)) {
    dl_init(to);
    return;
  }
  to->next = from->next;
  to->prev = from->prev;
  to->next->prev = to;
  to->prev->next = to;
  dl_init(from);
}
