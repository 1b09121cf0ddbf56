// Heap row operations on a store whose major copy lives on another node: one
// single-node call per operation, answered with exactly what the local heap
// operation returns (storage/heap_block.h, storage/row_version.h). The
// caller names the store by its node and local number there.
//
// Every request but the import's starts with the caller's transaction
// (rtrans_wire.h); the server binds the caller's proxy, runs the local
// operation and binds its own transaction again. The changing calls answer
// the copy nodes the server sent page changes to (SyncNodes), which the
// caller adds to its transaction's participants and awaited confirmations.
// Result codes (47 store full, 1132 not the major copy, ...) travel in the
// answer; errors come back as the call's error. A call to node 0 or a node
// not alive raises 1125 (level 3) and sends nothing. A request whose counts
// or lengths do not agree with its body, or with the row it carries, is
// refused with 1138; received cells never carry the object bit or an
// address of the sender.
#pragma once

#include <cstdint>

#include "cluster/clu_rfc.h"
#include "server/xvector.h"
#include "storage/lock_mode.h"
#include "storage/row_pos.h"
#include "types/qvvar.h"

struct QVVar;
struct Row;
struct Record;
struct ROWID;
struct Key;
struct TransCtl;
class BodyWriter;
class BodyReader;
struct RpcPipe;
struct Store;

enum RowCallCode : int16_t {
  RFC_COPY_HEAP_VI = 63,
  RFC_COPY_HEAP_AI = 64,
  RFC_COPY_HEAP_BI = 65,
  RFC_HEAP_CHK_UK = 69,
  RFC_HEAP_CHK_FK = 70,
  RFC_IMPORT_HEAP_ROW = 73,
  RFC_INSERT_HEAP_ROW = 75,
  RFC_UPDATE_HEAP_ROW = 77,
  RFC_COPY_DELETE_HEAP_ROW = 79,
  RFC_DELETE_HEAP_ROW = 81,
};

// ---- Wire pieces (each written and read by one pair of functions)

// The copy nodes of a changing call's answer: count (0..2) nodes, and the
// nodes holding duplicate copies (bit i: node i + 1). Form: i32 count, when
// count > 0 u16 4 and two u16 nodes, u64 mask.
struct SyncNodes {
  int32_t count = 0;
  uint16_t nodes[2] = {0, 0};
  uint64_t dup_mask = 0;
};
void put_sync_nodes(BodyWriter& out, const SyncNodes& s);
SyncNodes get_sync_nodes(BodyReader& in);
// The pipe form: i32 count, when count > 0 two u16 nodes (no length before
// them), u64 mask. The reader refuses a count outside 0..2 (1138).
void send_sync_nodes(RpcPipe* p, const SyncNodes& s);
SyncNodes read_sync_nodes(RpcPipe* p);
// Each node (either listed one, each set bit of the mask) becomes a
// participant of t unless it is this node, and adds one awaited
// confirmation either way.
void apply_sync_nodes(TransCtl* t, const SyncNodes& s);

// A row image with its 8 spare bytes: u16 L, L bytes. Raises 1138 for a row
// whose stored size (prefix, serialised row, spare bytes) exceeds 65,535.
void put_row_image(BodyWriter& out, const Row* row);
// The row in place in the body, checked: L covers the prefix, one well-formed
// serialised row of at most the heap row limit and the spare bytes.
Row* get_row_image(BodyReader& in);
// Whether the len bytes at p are a row prefix and one well-formed
// serialised row of at most the heap row limit (no spare bytes).
bool row_bytes_ok(const unsigned char* p, uint32_t len);

// A record's changed and non-empty cells: i16 cell count c, i16 cells sent,
// then per cell i16 column, u8 changed mark, and u8 0, u16 length, the bytes
// (a value) or u8 1, u16 the low 16 bits of the length word (a NULL).
void put_change_list(BodyWriter& out, const Record* rec);
// A record of c cells in curr_mem(): absent and unmarked but those received;
// values longer than 8 bytes point into the body. Columns must rise and lie
// below c.
Record* get_change_list(BodyReader& in);

// A probe key and the columns it is compared with: u16 32n + 8 and the key
// as it lies in memory (n items of at most KEY_WIRE_ITEMS, addresses sent as
// zeros), then for each item held out of line u16 length and its bytes,
// then u16 4n and n i32 column numbers. The key alone (without the column
// part) is the key record of the index-organised key checks.
constexpr int KEY_WIRE_ITEMS = 32;
void put_key_block(BodyWriter& out, const Key* key, const int* cols);
void put_key_record(BodyWriter& out, const Key* key);
// The key in curr_mem() (*cols its column numbers, after the key): items
// without the object and reference marks and without addresses but their
// data's place in the body; each length checked against the body.
Key* get_key_block(BodyReader& in, const int** cols);
// The key record alone, read as get_key_block reads it, in curr_mem().
Key* get_key_record(BodyReader& in);

// A row image answer: u16 n, n bytes; n 0 is no image.
void put_image_answer(BodyWriter& out, const QVVar* image);
// Fills cell from the answer: no image leaves it absent (absent_ok) or
// present and empty; an object the cell held is released first.
void get_image_answer(BodyReader& in, QVVar* cell, bool absent_ok);

// ---- Client stubs (node and store: the major copy). REQUIRES: an active
// current transaction (245 without one), but for the import.

void rfc_copy_heap_vi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
void rfc_copy_heap_ai(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
// The before image (the version the caller's snapshot may see, from undo).
void rfc_copy_heap_bi(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell);
// The key checks over poss[from, to) (block << 16 | slot in the store): the
// count of rows holding the key (unique), at least 1 when one does (foreign).
int rfc_heap_chk_uk(uint16_t node, uint32_t store, XVector1K<long long>& poss, int from, int to, const Key* key,
                    const int* cols);
int rfc_heap_chk_fk(uint16_t node, uint32_t store, XVector1K<long long>& poss, int from, int to, const Key* key,
                    const int* cols);
// rid is filled whatever the result.
// The import runs outside the caller's transaction: no transaction record,
// no participant; the server takes the store lock in its own, waiting at
// most the server's default lock time-out (5 s without one) and raising 33
// when it is not granted (a transaction holds the store, perhaps the
// caller's own after an insert there). Flags with HEAP_LOCAL_ONLY are
// refused (1138): a replica is never written from afar.
int rfc_import_heap_row(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags);
int rfc_insert_heap_row(uint16_t node, uint32_t store, Row* row, int pct, ROWID& rid, int flags);
int rfc_update_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, const Record* rec, int flags);
int rfc_copy_delete_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, QVVar* cell, int flags);
int rfc_delete_heap_row(uint16_t node, uint32_t store, BlkNo blk, SlotNo slot, int flags);

// Installs the servers of the codes above in the single-node call table.
void register_row_calls();

// ---- The frame of the row call servers and stubs, shared with the
// index-organised row calls (clu_iot_calls.h).

// Raises 1138: a request body the server cannot take.
[[noreturn]] void refuse_row_call();

// The thread's current transaction; raises 245 when there is none active
// (a remote row call works in the caller's transaction).
TransCtl* caller_trans();
// The thread's transaction while one is active, else null.
TransCtl* active_trans();
// A pipe server's side of the caller's transaction: with a record (not the
// u64 0) the thread is bound to the caller's proxy.
void serve_pipe_trans(RpcPipe* p);

// A call of the current transaction to node: the node becomes a participant
// and the request starts with the transaction's record. Raises 245 without
// an active current transaction, 1125 before anything for node 0 or a node
// not alive.
struct RowCall {
  RowCall(uint16_t node, int16_t code);
  BodyWriter& args() { return call.args(); }
  RfcCall call;
  TransCtl* trans = nullptr;
};

// The store a request names; one this node does not have is being moved
// (847 at level 7).
Store* row_call_store(int32_t no);

// The server's end: its own transaction again, whatever the call bound.
// Meanwhile the thread serves another node: the copies its changes reach
// are registered by the caller, from the answer; the nodes its plain changes
// reached are drained before the call answers.
struct OwnTransAgain {
  OwnTransAgain();
  ~OwnTransAgain();
  OwnTransAgain(const OwnTransAgain&) = delete;
  OwnTransAgain& operator=(const OwnTransAgain&) = delete;
};
// The copies and duplicates the call's last transactional change went to.
SyncNodes sync_nodes_of_call();

// An image copied into a cell of the call's memory, released at the end.
struct ImageCell {
  QVVar v{};
  ImageCell() = default;
  ~ImageCell();
  ImageCell(const ImageCell&) = delete;
  ImageCell& operator=(const ImageCell&) = delete;
};

// A received change list (get_change_list), freed as one block when the
// scope ends: its cells point into the body.
struct ChangeList {
  explicit ChangeList(BodyReader& in) : rec(get_change_list(in)) {}
  ~ChangeList();
  ChangeList(const ChangeList&) = delete;
  ChangeList& operator=(const ChangeList&) = delete;
  Record* rec;
};

// A store lock (structure lock, kind 6) for one remote import, in the
// serving thread's own transaction (the request names no transaction; the
// import then finds it held and leaves it). A wait between nodes is seen by
// no deadlock detection, so the lock is waited for at most the server's
// default lock time-out (5 s without one) and a refusal raises 33, as a
// local import's refused conversion does.
class RemoteImportLock {
 public:
  RemoteImportLock(uint32_t store_no, LockT mode);
  ~RemoteImportLock();
  RemoteImportLock(const RemoteImportLock&) = delete;
  RemoteImportLock& operator=(const RemoteImportLock&) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};
