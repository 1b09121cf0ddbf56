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
// row position never matches them.
#pragma once

#include <cstdint>
#include <vector>

#include "server/xvector.h"
#include "storage/ft_split.h"
#include "storage/heap_table.h"
#include "storage/pos_list.h"

struct UndoItem;
struct QVVar;

// The bytes of a stored large-object column value (n bytes at stored: its
// handle, or an inline value): a stored object is read whole into hold,
// which the caller releases. False for NULL or an empty object.
bool lob_text(const uint8_t* stored, uint32_t n, QVVar& hold, const char*& p, int& len);

// The words of a text as the index splits it (merged, upper-cased Latin
// letters), in the table's character set. REQUIRES: x->table set.
WordList ftidx_split(const Index* x, const char* text, int len);

// Adds the words of a new row's text column at pos (nothing for NULL).
// Raises 47 when a tablet is full (splits are not done here), 847, 56.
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

// Serial build from the rows the current transaction sees; the index is
// valid only when every row went in.
void build_fulltext_index(Index* x);

// Undo of an inserted item: marks it deleted in the tablet it went to or a
// later one of the chain. Nonzero once applied.
int undo_ftidx_insert(UndoItem* item);
