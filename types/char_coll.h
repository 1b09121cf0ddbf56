// Private to types/: the character set and collation that text values of the
// calling thread are in. Text routines measure, compare and match through its
// handler tables (text/charset.h).
#pragma once

#include <cstdint>

struct CharSet;
struct DBC;

namespace charcoll {

// The calling thread's character set (Thd::cset); utf8_general_ci, the
// set every thread starts with, when the thread has none. Never null.
const CharSet* thd_cset();

// The connection's client character set; null there counts as UTF-8.
const CharSet* client_cset(const DBC* conn);

// Sends text of character set `from` in the wire framing, converted into the
// client's set unless it is that set already. The converted copy comes from
// curr_mem() and is freed before returning or raising (64 on memory).
void send_text(DBC* conn, const CharSet* from, const char* text, uint32_t n);

}  // namespace charcoll
