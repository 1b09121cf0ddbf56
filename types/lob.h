// BLOB and CLOB: the large-object handle Blob held by a cell, the two
// descriptors, their entry tables, comparison, lengths, CONTAINS, the
// conversions to and from BINARY and CHAR, and the wire forms (plain bytes or
// locators). Handles made here are kind 43 blocks of curr_mem() owned by the
// result cell. Raises 64 (memory), 73 (a length beyond INTEGER or the cell
// limit) and what the large-object store raises for stored objects.
#pragma once

#include <cstdint>

#include "types/ttype.h"

// Handle kinds (bits 0-23 of the kind word).
// 44: a value the client streams during the statement (its handle at byte 8).
enum LobKind : int32_t { LOB_STORED = 34, LOB_INLINE = 40, LOB_BY_PTR = 42, LOB_OWNED = 43, LOB_STREAMED = 44 };

// The handle, a block with the owner header. Kind 40 holds its `len` bytes
// from byte 8 (the block is len + 8 bytes long); the others are 16 bytes.
// Packed: a cell of a stored row holds its handle at any byte offset.
struct __attribute__((packed)) Blob {
  int32_t kind;  // bits 0-23 the kind; bits 24-31 a CLOB's charset registry id, <= 0: session's
  uint32_t len;  // bytes of the value
  union {
    int64_t lob_id;  // kind 34
    char* ptr;       // kinds 42 (not owned) and 43 (owned block)
    char bytes[8];   // kind 40: the first of len bytes
  } u;
};
static_assert(sizeof(Blob) == 16, "a LOB handle is 16 bytes");

inline int lob_kind(const Blob* h) { return static_cast<int32_t>(static_cast<uint32_t>(h->kind) << 8) >> 8; }
inline int lob_cset_id(const Blob* h) { return static_cast<int8_t>(static_cast<uint32_t>(h->kind) >> 24); }
// The bytes of a kind 40, 42 or 43 handle (null for a null pointer); null for other kinds.
const char* lob_bytes(const Blob* h);

// The handle a present LOB cell holds; null for an absent cell or a LOB
// without a handle (bits 28 and 29 clear, or a null data), which is empty.
Blob* lob_of(const QVVar* cell);

TType* make_type_blob();
TType* make_type_clob();
void blob_output(QVVar* cell, DBC* conn);
void clob_output(QVVar* cell, DBC* conn);

// Contents compared as unsigned bytes: 1 when the lengths differ, else
// -1, 0 or 1 by the first differing byte. Stored objects are read in pieces.
int lob_cmp(const Blob* a, const Blob* b);

extern Operator blob_ops[];
extern const int blob_op_count;
extern Operator clob_ops[];
extern const int clob_op_count;
extern Method blob_methods[];
extern const int blob_method_count;
extern Method clob_methods[];
extern const int clob_method_count;

void lob_equ(QVVar* args, QVVar* result);
void lob_ne(QVVar* args, QVVar* result);
void clob_contain_str(QVVar* args, QVVar* result);
void create_empty_lob(QVVar* args, QVVar* result);
void lob_compare(QVVar* args, QVVar* result);
void lob_length(QVVar* args, QVVar* result);
void clob_len(QVVar* args, QVVar* result);
void clob_blen(QVVar* args, QVVar* result);
// TO_CHAR(CLOB): the text in the thread's character set.
void clob_to_nstr(QVVar* args, QVVar* result);

// Conversions (fn(src, param, dst); param is not used).
void bin2lob(QVVar* src, int param, QVVar* dst);
void str2clob(QVVar* src, int param, QVVar* dst);
void lob2bin(QVVar* src, int param, QVVar* dst);
void clob2bin(QVVar* src, int param, QVVar* dst);
void clob2str(QVVar* src, int param, QVVar* dst);
