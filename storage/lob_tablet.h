// Large-object tablets: one local store whose block 0 is a page bitmap and
// whose blocks 1 to B - 1 hold four pages each. A page is a data page, an
// index page of page positions, or a LOB's first page holding its control
// record (LobCtl, types/lob_store.h) before its data. The operations here run
// on the node of the tablet's copy; all but loblet_init_bmp and
// loblet_read_data answer 1132 (err::NOT_MAJOR) without doing anything on a
// copy that is not the major one.
//
// Lock order: store structure lock (kind 6, IX, kept to the transaction's
// end: open, save, write) or store rows lock (kind 7: X to format, IX to
// allocate, free, format index pages and register entries, released before
// return) -> block latch -> store operation mutex -> transaction operation
// mutex (undo items are written with the block latched, before the store
// mutex). Readers take no lock and only shared latches.
//
// Positions read from rows, control records and index pages are checked
// before any latch: block 1 to B - 1, page 0-3, offset + 16 + share <= P and
// the tablet's own global store, else 329 at level 7.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/loblet_init.h"
#include "storage/lob_redo.h"

struct Store;

constexpr int LOB_BMP_KIND = 17;   // block 0
constexpr int LOB_PAGE_KIND = 18;  // page blocks
constexpr int LOB_TUP_SIZE = 16;   // page header
constexpr int LOB_PAGES_PER_BLK = 4;
constexpr int LOB_BMP_PAGES = 12, LOB_BMP_FREE = 16, LOB_BMP_BITS = 20;  // block 0 fields
constexpr int LOB_NO_UNDO = 2;     // flag of the writing operations: no undo item

// Page geometry of the configured block size: P bytes per page, C data bytes
// per page, F positions per index page.
int lob_page_size();
int lob_page_data();
int lob_idx_fanout();

// Page position: global store << 32 | block << 16 | page << 12 | offset.
inline uint64_t lob_pos(uint32_t gsto, int blk, int page, int off = 0) {
  return uint64_t{gsto} << 32 | uint64_t{static_cast<uint16_t>(blk)} << 16 | uint64_t(page & 0xF) << 12 |
         uint64_t(off & 0xFFF);
}
inline uint32_t lob_pos_gsto(uint64_t p) { return static_cast<uint32_t>(p >> 32); }
inline int lob_pos_blk(uint64_t p) { return static_cast<int16_t>(p >> 16); }
inline int lob_pos_page(uint64_t p) { return static_cast<int>((p >> 12) & 0xF); }
inline int lob_pos_off(uint64_t p) { return static_cast<int>(p & 0xFFF); }
inline uint64_t lob_pos_base(uint64_t p) { return p & ~uint64_t{0xFFF}; }

// Byte offset of a page of a block.
inline int lob_page_at(int page) { return 12 + page * lob_page_size(); }

// 48-bit big-endian ids of the page header and the control record.
uint64_t lob_get_id48(const uint8_t* p);
void lob_put_id48(uint8_t* p, uint64_t id);

// Allocates up to n pages (lowest free bits of each bitmap byte first);
// their positions in bit order go to out, their number to got (fewer when
// the tablet is full). 0 or 1132.
int loblet_alloc_blks(Store* s, uint64_t* out, int n, int& got);
// Clears the pages' bits; a page already free is counted once. 0 or 1132.
int loblet_free_blks(Store* s, const uint64_t* pos, int n);
// Zeroes the page as an empty index page. 0 or 1132.
int loblet_init_meta(Store* s, uint64_t pos);
// Entry i of an index page into out; 0 or 1132 (out 0).
int loblet_get_lob_meta_idx(Store* s, uint64_t pos, int i, int64_t& out);
// n entries from entry i of an index page; 0 or 1132.
int loblet_get_lob_idx(Store* s, uint64_t pos, int i, uint64_t* out, int n);
// Writes n entries from entry i of an index page (record 38); 0 or 1132.
int loblet_reg_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n);
// The control record of the LOB as the current transaction may see it;
// for_change waits for a running holder (874 when the wait fails), refuses a
// record saved after the snapshot above isolation 1 (372) and stamps the
// caller's row lock id. 0 or 1132.
int loblet_open_lob(Store* s, int64_t id, LobCtl& ctl, bool for_change);
// The copy of a reader that judges writers by what runs now (read
// committed, or no transaction) keeps the holder of its open in lock_id and
// is marked in unused1[0]: LOB_VIEW_LIVE, plus LOB_VIEW_HELD when that
// holder was running.
constexpr uint8_t LOB_VIEW_LIVE = 0x56, LOB_VIEW_HELD = 1;
// While it lives, the calling thread's reads (loblet_open_lob for reading,
// loblet_read_data) take the changes of these writers as not committed and
// read their before images; the reader's own changes are never listed.
// lost(): a walk back over a listed writer's change found its undo gone, so
// what was read is not the version wanted.
class LobUnseen {
 public:
  explicit LobUnseen(const std::vector<uint64_t>& writers);
  ~LobUnseen();
  LobUnseen(const LobUnseen&) = delete;
  LobUnseen& operator=(const LobUnseen&) = delete;
  bool lost() const;

 private:
  const std::vector<uint64_t>* prev_;
  bool prev_lost_;
};
// Whether a LobUnseen of the calling thread lists any writer now.
bool lob_unseen_listed();
// Whether the transaction of row lock id `holder` runs (0: none; an id
// whose bit another running transaction shares counts as running).
bool lob_holder_running(uint32_t holder);
// Whether the version a marked reader's copy was opened on still stands: the
// same holder, and it still runs if it ran then. Otherwise a writer may have
// committed between the reader's pages, or a new one opened the LOB, and
// the pages read may mix versions. Unmarked copies hold. 0 or 1132.
int loblet_read_view_holds(Store* s, const LobCtl& ctl, bool& holds);
// The writers of the record's saves newer than the version a reader's copy
// was opened on (its undo position and writer), newest first, walking back
// from the stored record; found tells whether that version was reached
// (not when the walk met the record's first version, an item gone or more
// than 64 saves first). 0 or 1132.
int loblet_ctl_writers_since(Store* s, const LobCtl& ctl, std::vector<uint64_t>& later, bool& found);
// Saves the caller's record (undo item 108 unless LOB_NO_UNDO, record 37);
// the record gets the undo position and the current transaction as writer.
// 0 or 1132.
int loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags);
// Writes len bytes over the pages (the first position carries the start
// offset); undo item 109 per page unless LOB_NO_UNDO, record 39 per page.
// written gets the bytes written. 0 or 1132.
int loblet_write_data(Store* s, const uint64_t* pos, int n, const char* bytes, int len, int& written, int flags);
// Copies up to len bytes from the pages, laying before images over the
// bytes whose writer the reader does not see. Returns the bytes copied.
int loblet_read_data(Store* s, const uint64_t* pos, int n, char* out, int len);
// Lays the before images of a page over out[0, len) (the page's bytes from
// off on), walking back from the page header while its writer is unseen.
void read_lob_bi_data(char* out, const LobTup* tup, int off, int len);

// Mirror appliers on a replica (copy state 2); a copy in another state is
// left alone. They register the same redo records as the major copy.
void on_sync_lob_alloc_info(Store* s, int free_pages, int byte_no, uint8_t value);
void on_sync_loblet_init_meta(Store* s, uint64_t pos);
void on_sync_loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags);
void on_sync_reg_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n);
int on_sync_write_lob_data(Store* s, uint64_t pos, const char* bytes, int len, int flags);
void on_sync_set_lob_data(Store* s, uint64_t pos, const char* bytes, int len);

// Mirror calls to the copies of the tablet (storage/dsync.cpp): the map,
// slot and index changes are plain; the control record asks for an answer
// inside the transaction, a data write on its last piece.
void sync_lob_alloc_info(Store* s, int free_pages, int byte_no, uint8_t value);
void sync_loblet_init_meta(Store* s, uint64_t pos);
void sync_loblet_save_lob_ctl(Store* s, const LobCtl* ctl, int flags);
void sync_set_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n);
void sync_write_lob_data(Store* s, uint64_t pos, const char* bytes, int len, int flags, bool last);
