// Partition routing and pruning: which partition and subpartition of an
// index (or of a table, by the same rules) holds a row or a key, whether a
// partition can hold a key of some key ranges, and the partitions a scan over
// key ranges must visit. Pure functions of the descriptor and the arguments:
// they allocate nothing, copy no value and take no lock; the caller keeps the
// descriptor open for the call. Partition numbers count from 0.
//
// Routing compares a row with the bound keys column by column in partition
// key order with the column types' comparisons (an absent value sorts after
// every value; a bound item marked 1 lies above every value, -1 below).
// RANGE: partition p holds bound[p-1] <= k < bound[p] (binary search). LIST:
// partition p holds bound[p]; a last bound whose first item is marked is the
// catch-all. HASH, and every other kind: tag_hash over the present key
// values, taken unsigned, modulo the partition count; without partition key
// columns, 0. The Record form trims CHAR values of trailing blanks and NULs
// and NUMERIC values of trailing zero bytes (down to 2) before hashing.
#pragma once

#include <cstdint>

struct Index;
struct Table;
struct Record;
struct Row;
struct BRow;
struct BtLRow;
struct BmpLRow;
struct Key;

// Partition number of the row or key, -1 when none fits (a RANGE row not
// below the last bound, a LIST row matching no value without a catch-all, a
// partition count of 0 or less). A Key holds the partition key values as its
// items 0 .. parti_key_num - 1.
int get_parti_no(const Index* x, const Record* rec);
int get_parti_no(const Index* x, const Row* row);
int get_parti_no(const Index* x, const BRow* row);
int get_parti_no(const Index* x, const BtLRow* row);
int get_parti_no(const Index* x, const BmpLRow* row);
int get_parti_no(const Index* x, const Key* key);

// Subpartition number within the partition. Nothing fitting: the Record form
// answers -1 for RANGE and HASH and raises 1143 (level 3) for LIST; the
// stored-row forms raise 1143; the Key form (its items are the subpartition
// key values) answers -1.
int get_subparti_no(const Index* x, const Record* rec);
int get_subparti_no(const Index* x, const Row* row);
int get_subparti_no(const Index* x, const BRow* row);
int get_subparti_no(const Index* x, const BtLRow* row);
int get_subparti_no(const Index* x, const BmpLRow* row);
int get_subparti_no(const Index* x, const Key* key);
// The key holds the partition key values followed by the subpartition key
// values (an index key laid out as clip_flag says); -1 when none fits.
int get_subparti_no1(const Index* x, const Key* key);

// The table's own partitioning, same rules and answers as the index forms
// of the same row form. The heap table code reaches these through storage's
// routing hooks (catalog_layer.cpp registers them).
int table_parti_no(const Table* t, const Record* rec);
int table_parti_no(const Table* t, const Row* row);
int table_subparti_no(const Table* t, const Record* rec);
int table_subparti_no(const Table* t, const Row* row);
// The value of the table's first partition key column in the record or row
// image (exactly one non-null), as routing reads it: its bytes and length;
// false for an absent (NULL) value.
bool table_parti_key_val(const Table* t, const Record* rec, const Row* row, const uint8_t** bytes, int* len);

// Pruning. lows and highs each hold n keys packed one after another, every
// key with the item count of the first; range i is [lows[i], highs[i]], both
// inclusive. Items past a key's count and marked items are open sides (below
// every value on the low side, above on the high side); values order as in
// routing, an absent value after every value. An item of another type than
// its column, or of a type without a comparison, prunes nothing. RANGE and
// LIST partitions are tested one by one (the catch-all always holds a key);
// HASH prunes only a point range over integer columns whose items have the
// columns' types (other values may have other images of one value). 1 when
// partition p (subpartition s) can hold a key of some range, else 0.
int test_parti_cond(const Index* x, const Key* lows, const Key* highs, int n, int p);
int test_subparti_cond(const Index* x, const Key* lows, const Key* highs, int n, int s);
// 1 when partition p can hold the exact key (items 0 .. parti_key_num - 1,
// its marks not consulted), by the same test as the point range of the key.
int test_parti_cond(const Index* x, const Key* key, int p);

// Sets in bitmap (bit p: byte p / 8, bit p % 8; cleared by the caller, at
// least (parti_num + 7) / 8 bytes) every partition the n ranges can touch,
// by the test above: the index's partitioning, its subpartitioning, the
// table's own (subpartitions: those of every partition).
void clip_partitions(const Index* x, const Key* lows, const Key* highs, int n, unsigned char* bitmap);
void clip_subpartitions(const Index* x, const Key* lows, const Key* highs, int n, unsigned char* bitmap);
void clip_table_partitions(const Table* t, const Key* lows, const Key* highs, int n, unsigned char* bitmap);
void clip_table_subpartitions(const Table* t, const Key* lows, const Key* highs, int n, unsigned char* bitmap);

// ---- Partition keys of a descriptor.

// clip_flag: the leading key elements are the partition key columns and then
// the subpartition key columns, in order. Returns x.
Index* pre_set_clip_flag(Index* x);

// Fills the bound key (n items, key column numbers cols, room for n items)
// from a stored bound text: "MINVALUES" marks every item -1, "MAXVALUES" and
// "OTHERVALUES" 1 (whole text, ASCII case folded); items take their column's
// type id. A value list goes to g_parti_vals_hook. False for a damaged text
// (null, or a value count other than n), the key then unusable. Raises 245
// for a value list while no hook is set.
bool set_parti_key_vals(Index* x, const int16_t* cols, int n, Key* key, const char* text);

// Computes a value list into the bound's items (cast to the key columns'
// types, values in x->mem); false when the count is not n. The statement layer
// sets it: the values are the targets of "SELECT <text> FROM DUAL".
using PartiValsFn = bool (*)(Index* x, const int16_t* cols, int n, Key* key, const char* text);
extern PartiValsFn g_parti_vals_hook;
