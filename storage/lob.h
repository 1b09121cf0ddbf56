// Large objects over the tablets of a LOB store (a list of global stores of
// kind 2 named by its head): create, open, read, write, truncate and delete.
// Every step runs the tablet operation on the node of the major copy of the
// tablet concerned, refreshing the global store and repeating when the copy
// answers that it is no longer the major one. A LOB's pages are addressed by
// the 8 positions of its control record, then one-, two- and three-level
// index pages, so it has at most 8 + F + F^2 + F^3 pages.
//
// The caller holds a LobCtl while it works on a LOB: open fills it, write and
// trunc change it; the stored length changes only through trunc_lob. A LOB is
// changed only after open_lob(..., true). Errors: 18 (no pages), 19 (a
// truncation past the pages, a broken page list), 57 (a write past the
// largest LOB), 847 (no major copy), and what the tablet operations raise
// (329, 372, 874).
#pragma once

#include <cstdint>

#include "types/lob_store.h"

// A new LOB of len bytes in the LOB store of head; ctl describes it and its
// first position is the LOB id. No undo: only the row that refers to it
// reaches it. REQUIRES: a current read-write transaction.
void create_lob(LobCtl& ctl, uint32_t head, const char* bytes, uint32_t len, int flags);
// A read committed reader took the handle of the LOB from the heap row at
// row_pos (global store << 32 | block << 16 | slot), in the version
// row_writer wrote: the thread's later opens and reads of that LOB in the
// same transaction give it as that row version had it (the changes of the
// row's later writers read back through undo; 874 once that undo is gone).
// A note lasts until another of the thread's notes takes its slot (256 by
// id and transaction); one of a row of another table, or of a store of
// another node, is not used.
void note_lob_row(int64_t lob_id, uint64_t row_pos, uint64_t row_writer);
// While it lives, the thread's opens and reads leave the notes aside: they
// give the version the transaction may see now (the upkeep of an index
// reads the text of the row it changes).
class LobNotesOff {
 public:
  LobNotesOff();
  ~LobNotesOff();
  LobNotesOff(const LobNotesOff&) = delete;
  LobNotesOff& operator=(const LobNotesOff&) = delete;
};
// The record the current transaction may see (for change: waited for and
// held). What g_lob_store.open_lob runs.
void lob_open(LobCtl& ctl, int64_t lob_id, bool for_change);
// Bytes from offset, clipped to the length; returns their number. What
// g_lob_store.read_lob runs. A read committed reader's read that a writer's
// end or a new holder overtook is done again on the version visible then:
// ctl is opened anew, its length may change (874 after 64 tries).
int lob_read(LobCtl& ctl, uint32_t offset, char* buf, int len);
// Tests: run by lob_read between its pages and the check of its version.
extern void (*g_lob_read_paused)();
int read_lob(int64_t lob_id, uint32_t offset, char* buf, int len);
// Writes len bytes at min(offset, length), adding pages as needed (saved
// with the record, no undo); the caller's length grows, the stored one does
// not. Returns len.
int write_lob(LobCtl& ctl, uint32_t offset, const char* bytes, int len, int flags);
// Sets and saves the length (undo item 108 unless flags has bit 1); pages are
// kept. Raises 19 above pages * C - 120.
void trunc_lob(LobCtl& ctl, uint32_t len, int flags);
void trunc_lob(int64_t lob_id, uint32_t len, int flags);
// Frees every data and index page. Called only once the deleting transaction
// committed: the pages go at once.
void delete_lob(LobCtl& ctl);
void delete_lob(int64_t lob_id);

// Positions of pages first .. first + n - 1 of the LOB (0 where none).
void get_lob_poss(const LobCtl& ctl, int first, uint64_t* out, int n);
// Largest number of pages of a LOB.
int64_t lob_max_pages();

// Fills g_lob_store (storage's register function).
void register_lob_store();
