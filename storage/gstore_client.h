// The calls through which every node creates, finds, grows, truncates and
// drops global stores. Each runs the master operation directly when this
// node serves the store's group and otherwise calls the serving master;
// a call that fails with 1125 (node failed) waits 100 ms (longer while
// nodes are being declared dead) and asks the master found anew. Other
// errors (47, 1144, 1210 from the master) reach the caller unchanged.
// Temporary numbers (above 0xBFFFFFFF) never reach a master.
#pragma once

#include <cstdint>

struct GStore;

// A store with a fixed number (system tables); nothing when n is in use.
void init_gstore(uint64_t obj_key, uint32_t n, int copies, int kind);
// A new list in the object's group; its number. Takes the group lock (IX)
// around a local creation. REQUIRES: a current transaction.
uint32_t create_gstore(uint64_t obj_key, int copies, int kind);
// The same, dropped again when the current transaction rolls back, a crash
// recovery's rollback included (undo item 103 written before the creation
// is logged, on a master of this node).
uint32_t create_gstore_undone(uint64_t obj_key, int copies, int kind);
// Whether (node, store) is one of the record's copies.
bool check_store_used(uint32_t n, uint16_t node, uint32_t store);

// The record; false with a zeroed out when the master has none.
bool get_gstore(uint32_t n, GStore& out);
// As get_gstore, always asking the master (on the master: the cache).
bool reget_gstore(uint32_t n, GStore& out);
// Refresh this node's cached record from the master.
void reget_gstore(uint32_t n);
void renew_gstore(uint32_t n);

// Node, store and split count of the major copy: up to 22 attempts 50 ms
// apart, refreshing the record each time; raises 847 (level 3) when no
// alive major copy appears.
void get_major_info(uint32_t n, uint16_t& node, uint32_t& store, uint32_t& split);
// The local store of the major copy; 245 when the copy is on another node
// (remote store calls belong to the cluster layer), 847 (level 6) when the
// store is missing here.
struct Store;
Store* major_local_store(uint32_t n);
// A copy this node may read: its own duplicate or copy, else the major copy.
// With mode 3 and no copy here, a duplicate of n for this node is asked for
// (build_gstore_dup); the answer is still the major copy.
void get_copy_info2(uint32_t n, uint16_t& node, uint32_t& store, int mode);

// Requests for a duplicate of a global store on this node, served in order
// by the store maintenance thread. A number already queued, 0, a temporary
// number and a request beyond DUP_REQ_MAX queued are dropped (the reader
// asks again on its next scan). Any thread may call.
constexpr int DUP_REQ_MAX = 256;
void build_gstore_dup(uint32_t n);
// The first queued request, taken off the queue; 0 when there is none.
uint32_t take_gstore_dup_req();

uint32_t get_next_gstore(uint32_t n, GStore* out);
uint32_t reget_next_gstore(uint32_t n, GStore* out);
uint32_t get_head_gstore(uint32_t n, GStore* out);
uint32_t get_tail_gstore(uint32_t n, GStore* out);

// Appends after `after` (the caller's idea of the tail) and returns the new
// last number; when another caller appended first, nothing is appended and
// the current tail comes back. 0 when the master has no such list.
uint32_t append_gstore(uint32_t head, uint32_t after, GStore* out);
uint32_t append_imp_gstore(uint32_t head, GStore* out);
// Every record of a list into this node's cache.
void load_gstores(uint32_t head);

// Queues a list to drop at drop_delay_gstores (once per head; 0 ignored).
// Within an active transaction on the list's serving master the list is
// also marked for drop (logged, with an undo item that clears the mark), so
// that a committed drop cut short by a crash is finished at start-up.
void delay_drop_gstores(uint32_t head);
// Clears the drop mark of a list served here (rollback of the mark).
void unmark_gstores_drop(uint32_t head);
// Drops the queued lists in queue order and empties the queue.
void drop_delay_gstores();
void drop_gstores(uint32_t head);
void truncate_gstores(uint32_t head);
// Cuts the list back to end at its member after (sys_cut_gstores) when this
// node serves it; from another node the members after it stay in the list,
// emptied on every live copy.
void cut_gstores(uint32_t head, uint32_t after);
// Makes the emptying of several lists (the stores of one table and of its
// indexes) whole across a crash: marks each head (0 entries skipped) for a
// truncation anchored at the first, then marks on the anchor that it began,
// each logged; returns the anchor. A start-up after a crash empties every
// list still marked once its truncation began, and forgets the marks of one
// that did not, so the lists come back all emptied or all untouched. 0
// (nothing marked) when a list is temporary or served by another node: the
// caller empties them unmarked. truncate_gstores clears a head's mark.
uint32_t begin_gstores_trunc(const uint32_t* heads, int n);
// Clears the anchor's begin mark once every list is emptied (0: nothing).
void end_gstores_trunc(uint32_t anchor);

// A marked truncation held by a scope: begin() marks the lists, end()
// clears the mark once every list is emptied. A scope left by an error
// clears it too, quietly, keeping that error: a later start must not empty
// the rest under rows inserted meanwhile.
class GStoresTruncScope {
 public:
  GStoresTruncScope() = default;
  GStoresTruncScope(const uint32_t* heads, int n) { begin(heads, n); }
  ~GStoresTruncScope();
  GStoresTruncScope(const GStoresTruncScope&) = delete;
  GStoresTruncScope& operator=(const GStoresTruncScope&) = delete;
  void begin(const uint32_t* heads, int n) { anchor_ = begin_gstores_trunc(heads, n); }
  void end();

 private:
  uint32_t anchor_ = 0;
};

// Pause of get_major_info between attempts (usleep by default; tests count).
extern void (*gstore_sleep_ms)(int ms);
