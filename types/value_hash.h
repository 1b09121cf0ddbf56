// Value hashing shared by every node: IN lists, hash joins and grouping, HASH
// partitions and row routing between nodes. The results are part of what is
// stored (hash partitions) and of what peers compute, so they never change.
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

// Hash of a NUMERIC value of `length` bytes that does not depend on its
// scale: the magnitude is brought to 9 decimal places first; the sign does
// not enter.
int num_hash(int seed, const char* data, int length);

// Robert Sedgewick's string hash; 0 for a length of 0 or less.
int RSHash(const char* data, int length);
