// Index-organised row operations on a tablet whose major copy lives on
// another node: one single-node call per operation, answered with exactly
// what the local tablet operation returns (storage/iot.h). They share the
// frame of the heap row calls (clu_row_calls.h): every request but the
// import's starts with the caller's transaction, the changing calls answer
// the copy nodes the server's changes went to, and a malformed body is
// refused with 1138.
//
// A row is named by the block and slot it was last seen at and its row id
// (the 48-bit id of its BRow), by which the serving node finds it again
// after a page split moved it (iot_repos).
#pragma once

#include <cstdint>

struct QVVar;
struct Record;
struct ROWID;
struct Key;
struct BRow;
class BodyWriter;
class BodyReader;

enum IotCallCode : int16_t {
  RFC_COPY_IOT_VI = 66,
  RFC_COPY_IOT_AI = 67,
  RFC_COPY_IOT_BI = 68,
  RFC_IOT_CHK_UK = 71,
  RFC_IOT_CHK_FK = 72,
  RFC_IMPORT_IOT_ROW = 74,
  RFC_INSERT_IOT_ROW = 76,
  RFC_UPDATE_IOT_ROW = 78,
  RFC_COPY_DELETE_IOT_ROW = 80,
  RFC_DELETE_IOT_ROW = 82,
};

// ---- Wire pieces (each written and read by one pair of functions)

// The row of an image call: u32 store, i16 block, i16 slot, u64 row id.
// Of a changing call: u32 store, i16 block, i16 slot, i16 flags, u64 row id.
// The reader refuses a block outside a chunk and a row id over 48 bits.
#pragma pack(push, 1)
struct IotRowRef {
  uint32_t store;
  int16_t blk;
  int16_t slot;
  uint64_t row_id;
};
struct IotRowChange {
  uint32_t store;
  int16_t blk;
  int16_t slot;
  int16_t flags;
  uint64_t row_id;
};
#pragma pack(pop)
static_assert(sizeof(IotRowRef) == 16 && sizeof(IotRowChange) == 18);
void put_iot_row_ref(BodyWriter& out, const IotRowRef& r);
IotRowRef get_iot_row_ref(BodyReader& in);
void put_iot_row_change(BodyWriter& out, const IotRowChange& r);
IotRowChange get_iot_row_change(BodyReader& in);

// A stored row: u16 L and the L bytes of the BRow (24-byte prefix, then its
// serialised row). The reader returns the row in place in the body, checked
// to be one well-formed row of L bytes (not the low-boundary row); L 0 is
// refused.
void put_brow(BodyWriter& out, const BRow* row);
BRow* get_brow(BodyReader& in);
// Key column types: u8 k, then u16 k and the k type ids. The reader
// refuses k 0 (rows compared on no column would be stored out of order).
void put_key_types(BodyWriter& out, const uint8_t* types, uint8_t k);
const uint8_t* get_key_types(BodyReader& in, uint8_t& k);
// An image answer (clu_row_calls.h) whose bytes must be one stored row.
void get_brow_answer(BodyReader& in, QVVar* cell, bool absent_ok);

// ---- Client stubs (node and store: the major copy), with the arguments
// and results of the local operations. REQUIRES: an active current
// transaction (245 without one), but for the import.

// The image the caller's snapshot may see, the latest one, the before
// image; the cell is left absent when there is none.
void rfc_copy_iot_vi(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell);
void rfc_copy_iot_ai(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell);
void rfc_copy_iot_bi(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell);
// The visible rows holding the first n items of key, counted up to 2,
// compared in the caller's character set.
int rfc_iot_chk_uk(uint16_t node, uint32_t store, const Key* key, int n);
int rfc_iot_chk_fk(uint16_t node, uint32_t store, const Key* key, int n);
// rid is filled whatever the result. The import runs outside the caller's
// transaction (no transaction record, no participant): the server holds
// the store IX in its own transaction for the call, waiting at most the
// server's default lock time-out (5 s without one), and raises 33 when it is
// not granted.
int rfc_import_iot_row(uint16_t node, uint32_t store, const BRow* row, const uint8_t* types, uint8_t n,
                       ROWID& rid);
int rfc_insert_iot_row(uint16_t node, uint32_t store, const BRow* row, const uint8_t* types, uint8_t n,
                       ROWID& rid, int flags);
int rfc_update_iot_row(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, const Record* rec,
                       int flags);
// The row's latest image into cell (present and empty when the row is gone,
// which is then not deleted: 802), then its delete.
int rfc_copy_delete_iot_row(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, QVVar* cell,
                            int flags);
int rfc_delete_iot_row(uint16_t node, uint32_t store, int16_t blk, int16_t slot, uint64_t row_id, int flags);

// Installs the servers of the codes above in the single-node call table.
void register_iot_calls();
