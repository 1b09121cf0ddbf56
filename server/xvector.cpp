// The out-of-line parts of the growable text and the list move.
#include "server/xvector.h"

// The vector's clear frees only its own pages, so the pieces they point to must go first.
XString::~XString() {
  for (int i = 0; i < pieces.count; i++) mc_free(pieces[i]);
  pieces.clear();
  length = capacity = 0;
}

XString& XString::operator+=(const char* text) {
  if (capacity == 0) {
    pieces.add(static_cast<char*>(mc_alloc(curr_mem(), XSTRING_PIECE)));
    capacity = XSTRING_PIECE;
  }
  size_t left = strlen(text);
  while (left > 0) {
    // Example: with length 1000 and capacity 1024, appending 100 bytes puts 24 into the first
    // piece and 76 into a new one.
    size_t room = capacity - length;
    char* piece = pieces[length / XSTRING_PIECE];
    if (left < room) {
      memcpy(piece + length % XSTRING_PIECE, text, left);
      length += static_cast<int32_t>(left);
      break;
    }
    if (room > 0) {
      memcpy(piece + length % XSTRING_PIECE, text, room);
      length += static_cast<int32_t>(room);
      text += room;
      left -= room;
    }
    if (left == 0) break;
    pieces.add(static_cast<char*>(mc_alloc(curr_mem(), XSTRING_PIECE)));
    capacity += XSTRING_PIECE;
  }
  return *this;
}

void ListMov2List(XList* destination, XList* source) {
  // Without this, first and last would be the source head itself and be linked into the
  // destination.
  if (xlist_empty(source)) return;
  XList* first = source->next;
  XList* last = source->prev;
  if (xlist_empty(destination)) {
    destination->next = first;
    destination->prev = last;
    first->prev = destination;
    last->next = destination;
  } else {
    XList* old_first = destination->next;
    destination->next = first;
    first->prev = destination;
    last->next = old_first;
    old_first->prev = last;
  }
  // The moved elements no longer lead back to this head, so its old links must not be followed.
  xlist_init(source);
}
