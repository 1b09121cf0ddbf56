// Full-text indexes above the full-text tablets: the text of a row is split
// into words (the index's vocabulary, else groups of its word length), each
// word with the row's position goes to the tablet whose word range holds
// it; a deleted row's words go at the transaction's commit; a search reads
// the positions of every word beginning with a given one. The tablet lists
// of the partition slots are the B-tree index's (storage/btree_index.h),
// holding Ftlet descriptors ordered by low word.
//
// Routing: a word goes into the last tablet whose low word sorts strictly
// before it (tablet 0 when none does); a deletion looks from there to the
// last tablet whose low word is at most the word; a search also takes the
// tablets whose low word begins with it.
//
// Transactions: every inserted item is preceded by its undo item (type
// 118), so the words of a rolled-back row go, also at restart, and a reused
// row position never matches them; the removals at the commit run before
// the commit is logged, each after its undo item (119), so a crash in
// between puts them back with the row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/xvector.h"
#include "storage/ft_split.h"
#include "storage/heap_table.h"
#include "storage/pos_list.h"

struct Ftlet;
struct GStore;
struct QVVar;
struct UndoItem;
struct QVVar;

// The bytes of a stored large-object column value (n bytes at stored: its
// handle, or an inline value): a stored object is read whole into hold,
// which the caller releases. False for NULL or an empty object.
bool lob_text(const uint8_t* stored, uint32_t n, QVVar& hold, const char*& p, int& len);

// The words of a text as the index splits it (merged, upper-cased Latin
// letters), in the table's character set; with search, the pieces of a
// search word (split_text_by_len). REQUIRES: x->table set.
WordList ftidx_split(const Index* x, const char* text, int len, bool search = false);

// Adds the words of a new row's text column at pos (nothing for NULL).
// A full tablet is split and the word routed again; a row that meets a
// full tablet a 101st time raises 47. Also 847, 56.
// REQUIRES: a current read-write transaction.
void insert_ftidx(Index* x, const Record* rec, uint64_t pos);
void insert_ftidx(Index* x, const Row* row, uint64_t pos);
// Registers the removal of the row's words for the commit (dropped when
// the command fails); a temporary table's words go at once.
void delete_ftidx(Index* x, const Record* rec, uint64_t pos);
void delete_ftidx(Index* x, const Row* row, uint64_t pos);
// An update of the text: the words only the old text holds go at the
// commit, the words only the new one holds are added now.
void update_ftidx(Index* x, const Record* old, const Record* now, uint64_t pos);

// The major copies of the tablets of the slot that may hold words beginning
// with word (len bytes).
std::vector<Tablet> pick_ftlets(Index* x, int slot, const char* word, int len);
// Positions of the rows holding a word that begins with word, over every
// slot; sorted, distinct. Raises 56 for an index that is not usable.
XVector1K<long long> ftidx_find_prefix(Index* x, const char* word, int len);
// Positions of the rows matching one search word: the word is split as the
// index splits texts and the rows of its pieces intersected (a word longer
// than the group length is cut into groups). The word is in the session's
// character set.
XVector1K<long long> ftidx_find_term(Index* x, const char* word, int len);
// ftidx_find_term giving up (false, out empty) once its first piece has more
// than cap rows: the cheap way to learn which of two words is the rarer.
bool ftidx_find_term_upto(Index* x, const char* word, int len, int64_t cap, XVector1K<long long>& out);
// Of the sorted, distinct positions in (taken over: its pages are released),
// those that match the search word as ftidx_find_term answers it; the
// tablets seek to the positions asked for, so the cost follows in's count
// rather than the word's.
XVector1K<long long> ftidx_filter_term(Index* x, const char* word, int len, XVector1K<long long> in);
// The pieces a search word is looked up by (ftidx_find_term): the word in
// the session's character set converted and split as the index splits.
std::vector<std::string> ftidx_term_pieces(Index* x, const char* word, int len);
// The words of a value of the text column as the index holds them (none
// for NULL); a large object is read whole.
std::vector<std::string> ftidx_cell_words(const Index* x, const QVVar* cell);

// Whether a word is one an index holds: not empty, at most FT_MAX_WORD
// (storage/ftlet_page.h) bytes.
inline bool ft_usable_word(const Word& w) { return w.length > 0 && w.length <= 1023; }

// The words of a stored row's text column (none for NULL); a large object
// is read whole into hold, which the caller releases after the words.
WordList ftidx_row_words(const Index* x, const Row* row, QVVar& hold);

// The word items of the rows of another node's stores, split and sorted
// there: the cluster layer fills g_ft_pick_net; left unset, a build reads
// those rows through the table's source scan.
struct FtPickItem {
  const uint8_t* word;  // valid until the next call
  int len;
  uint16_t count;  // occurrences in the row's text
  int64_t pos;     // the row's position
};
struct FtPickNet {
  // Opens node's stream over its n local stores: the words of column
  // `column` of t's rows (large objects when lob), split by the vocabulary
  // (null: groups of word_len), in ascending order of word, then position.
  void* (*open)(uint16_t node, Table* t, int column, bool lob, const char* vocabulary, int word_len,
                const uint32_t* stores, int n);
  // The next item; false at the end, the stream then ended;
  // one that raises is left for abort.
  bool (*next)(void* stream, FtPickItem& out);
  // Ends a stream before its end.
  void (*abort)(void* stream);
};
extern FtPickNet g_ft_pick_net;

// Build from the rows the current transaction sees; the index is valid only
// when every row went in. A new (empty) index of a permanent table takes
// the sorted build (ftidx_sorted_build), any other each row's words through
// the insert. A table with stores on other nodes (an unpartitioned or local
// index) has each of those nodes split its own rows (g_ft_pick_net): their
// streams are merged per slot and each item inserted.
void build_fulltext_index(Index* x);
// The sorted build (storage/ft_build.cpp): the items are gathered and
// sorted, spilling runs of about g_ftidx_build_mem bytes, and each slot's
// tablets written in word order as logged block images, a tablet appended
// once half a chunk went into the one before. REQUIRES: every slot holds
// one tablet, without items, on this node; not a temporary table's index.
void ftidx_sorted_build(Index* x);
extern int64_t g_ftidx_build_mem;

// The split of a full tablet g (split count gen when it was routed) on the
// serving master of its group: the first half keeps g, the second half is
// a new global store linked after it, and the lists of the index learn it
// (add_new_split_ftlet). A request whose gen is stale does nothing.
void sys_split_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                     int copies);
// Copies the old store's entries into A's and B's major copies, cut at a
// leaf boundary near the middle; B's descriptor (current memory).
Ftlet* split_ftlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types);
// The slot's list learns tablet d after g (nothing when it has it already)
// or at its end (nothing when d is the head or the last tablet).
void add_new_split_ftlet(Index* x, int slot, uint32_t g, const Ftlet* d, const GStore& a, const GStore& b);
void append_new_ftlet(Index* x, int slot, const Ftlet* d);

// Undo of an inserted item: marks it deleted in the tablet it went to or a
// later one of the chain. Nonzero once applied.
int undo_ftidx_insert(UndoItem* item);
// Undo of a removal at the commit: makes a deleted item of the word at the
// row live again in that tablet or a later one, unless one is live.
int undo_ftidx_del(UndoItem* item);
