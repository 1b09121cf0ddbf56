// Value hashing shared by every node: IN lists, hash joins and grouping, and
// the routing of rows between the operators of a parallel plan. tag_hash and
// value_hash are part of what is stored (hash partitions hash with tag_hash)
// and of what peers compute, so they never change.
#pragma once

#include <cstdint>

// Hash of `length` bytes continuing from `seed` (0 for a fresh hash): whole
// little-endian 32-bit words, then the last 1-3 bytes, h = h * 37 ^ w with
// 32-bit wrap-around, reduced once modulo 1048583 keeping the sign of h.
// Callers wanting a bucket take the result as unsigned before reducing it.
int tag_hash(int seed, const void* data, int length);

// Hash of a value of built-in type `type_id` continuing from seed: the
// type's own hash when its equal values may differ in bytes (NUMERIC), else
// tag_hash over the bytes (an absent value, null or empty, too).
int value_hash(int seed, int32_t type_id, const void* data, int length);

// value_hash and value_keyed_type for the in-memory hash operators of the
// calling thread (hash join and grouping, DISTINCT, set operations, IN)
// and for the routes that hand their rows to a parallel plan's workers, so
// that rows their compare finds equal meet one worker: a CHAR value hashes
// as its compare matches under the thread's collation (str_key_hash; every
// worker of a run takes the session's character set), and CHAR is
// value-keyed (str_key_type) unless that collation compares bytes as they
// are. Never stored: no partition nor stored placement follows it.
int op_value_hash(int seed, int32_t type_id, const void* data, int length);
struct TType;
const TType* op_keyed_type(int32_t id);

// Whether the calling thread's collation compares text bytes as they are:
// no case or blank folding (the binary collation).
bool str_cmp_bytewise();
// Hash of text continuing from seed, equal for texts str_cmp finds equal
// (it ignores trailing zero bytes under every collation): under a folding
// collation the collation's hash of the text without its trailing zero
// bytes and blanks, else tag_hash over the bytes without the zero bytes.
int str_key_hash(int seed, const void* a, int alen);
// A CHAR descriptor for the hash operators: str_cmp and str_key_hash.
const TType* str_key_type();

// Hash of a NUMERIC value of `length` bytes that does not depend on its
// scale: the magnitude is brought to 9 decimal places first; the sign does
// not enter.
int num_hash(int seed, const char* data, int length);

// Robert Sedgewick's string hash; 0 for a length of 0 or less.
int RSHash(const char* data, int length);
