// Global store operations on a node that serves the store's group: numbers
// from the free list, placement of the copies on store servers, append,
// drop and truncation of lists, operations on all copies of a record, and
// the start-up layout and load of the groups' records. Each change goes to
// the cache, the redo log, the control slot and the mirror master.
//
// Lock order: group lock (kind 11, IX) -> global-store lock (kind 5, X) ->
// the group's system-space mutex -> the group's cache lock. nid_sel_spin
// guards sto_sel_seed and the random draws; never held across a creation.
// Errors 1210 (degraded), 47 (disk full) and 1144 (system space cannot grow)
// are raised at level 3.
#pragma once

#include <pthread.h>

#include <cstdint>

struct GStore;
struct Store;

extern pthread_mutex_t nid_sel_spin, dup_task_spin;
extern uint32_t sto_sel_seed;  // round-robin position of major copies
// Set by the first creation here that failed for a full disk.
extern bool have_err_no_space;

// Fresh database: page 0 of every group this node serves, logged and flushed.
void sys_init_gstores();
// Start-up of an existing database: every group's control records into the
// cache, up to the first slot out of sequence. Prints and logs its progress.
void sys_load_all_gstores();

// Start-up on a master node: every record's copies on live nodes report
// role and LSN; a copy a node does not have is cleared, the major is the
// copy on a node that did not roll its log forward, then the one of the
// highest LSN, and copies behind it become invalid. Repaired records are
// published and saved. Prints and logs its progress.
void mount_all_gstores();
// The store switch after node dead died, on the serving master of each
// group: the dead node's copies become invalid; a record that lost its major
// gets the live copy of the highest LSN, and live copies of another LSN
// become invalid. Takes each group's lock (X, with a bound).
void gstore_on_node_dead(uint16_t dead);
// A report only: prints, per record that had a copy on dead, the live
// copies whose LSN differs from the first live copy's.
void check_gstore_on_dead(uint16_t dead);

// A store with a fixed number; nothing when n is in use.
void sys_init_gstore(uint64_t obj_key, uint32_t n, int copies, int kind);
// A new global store, the head of a new list (head 0) or a member of head's.
// With undo_drop, the current transaction's undo item that drops the list
// again is written before the creation is logged. REQUIRES: the group lock
// in IX mode (the caller's); with undo_drop, a current transaction. Returns
// its number.
// major_node: as in sys_create_gstore_copys.
uint32_t sys_create_gstore(uint16_t node, uint64_t obj_key, uint32_t head, int copies, int kind, GStore* out,
                           bool undo_drop = false, uint16_t major_node = 0);
// Places and creates the copies. The major copy goes round robin over the
// store servers; after one full pass with none able to take it, raises 47
// (1125 when no store server is alive). A major_node other than 0 takes the
// major copy instead (a tablet split's halves, written by the old tablet's
// node); its failure to create it is raised.
void sys_create_gstore_copys(GStore& rec, int copies, int kind, uint16_t major_node = 0);
// A live store server for a new copy of rec, holding none of its copies
// (random draws); 0 when the major copy's store cannot be read or no node
// was found.
uint16_t sys_alloc_store_nid(const GStore& rec);
// The first copy of gsto_no on node that is not invalid becomes invalid;
// the record is published (copies, mirror master, listeners) and saved.
// Takes the group lock (IX) and the store's lock (X). False when there was
// none.
bool sys_invalid_copy(uint32_t gsto_no, uint16_t node);
// Repairs the copy states and sends the copy list to every copy.
void sys_set_mirror_info(GStore& rec);

// Appends after the tail; when after is not 0 and not the tail, appends
// nothing and returns the tail (its record in out).
uint32_t sys_append_gstore(uint32_t head, uint32_t after, GStore* out, bool notify);
uint32_t sys_append_imp_gstore(uint32_t head, GStore* out, bool notify);
// Releases the list and drops its copies; nothing when head is not in use.
void sys_drop_gstores(uint32_t head);
// Sets (on) or clears the drop mark of every record of the list; each
// change logged, saved and sent to the mirror master. Nothing when head is
// not in use. Takes the group lock (IX) and the head's lock (X).
void sys_mark_gstores_drop(uint32_t head, bool on);
// Start-up: drops every list (or the rest of a list cut short) whose
// records carry the drop mark, in the groups this node serves.
void sys_drop_marked_gstores();
// Sets the truncation marks of a list's head: anchor not 0 marks it for
// the truncation anchored at that head (0 clears the mark), begun says the
// truncation anchored at this head began. Logged, saved and sent to the
// mirror master; nothing when head is not in use or the marks already hold.
// Takes the group lock (IX) and the head's lock (X).
void sys_mark_gstores_trunc(uint32_t head, uint32_t anchor, bool begun);
// Start-up: empties every head marked for a truncation whose anchor says it
// began, clears the marks of the others, then the begin marks, in the
// groups this node serves.
void sys_finish_gstore_truncs();
// Empties the head's copies and drops the rest of the list; clears the
// head's truncation mark.
void sys_trunc_gstores(uint32_t head);
// Cuts the list back to end at its member `after` (the head or a member):
// the records after it are released and their copies dropped, the head's
// tail and after's successor changed in one logged step. Nothing when head
// is not in use or after is not its member or already its end, so that a
// second application after a crash does nothing more.
void sys_cut_gstores(uint32_t head, uint32_t after);
// Recovery's form of the cut: the records after `after` get the drop mark
// (each logged), then the list ends at after as in the cut, so that the
// start-up's drop of marked records (sys_drop_marked_gstores) releases them
// with their copies. A crash before the list ends leaves it whole for the
// same call again; nothing when there is nothing to cut.
void sys_detach_gstores(uint32_t head, uint32_t after);
// Drops the duplicates of every member of a list: the major copy forgets
// them, each is dropped on its node, the masks are cleared (mirrored and
// announced to the listening nodes).
void sys_drop_gstores_dups(uint32_t head);
// Drops the duplicate on every node of rec's mask; the mask stays.
void sys_drop_gstore_dups(const GStore& rec);

// Copies in state 1 or 2 (zero: on alive nodes only); errors of level 3 or
// lower are ignored.
void sys_drop_gstore_copys(GStore* rec);
void sys_zero_gstore_copys(GStore& rec);
void sys_delay_drop_gstore_copys(GStore& rec);

// Whether a local copy's recorded mirror pairs agree with the record: each
// pair is one of its copies, and the copies with a node and a store number
// one more than the pairs.
bool sys_check_gstore(const GStore& rec, const Store& s);

// Cache, redo, all 72 bytes of the control slot; raises 328 (level 7).
void sys_save_gstore(GStore& rec, bool write_through);

// ---- On the spare master: the serving master's changes applied to this
// node's cache and control records.
// A creation: the group's free head after the allocation and the new
// record, logged, cached and saved. A number other than the local first
// free one is applied with a "GSTO_WARNING" trace while the sender lives
// and ignored with "GSTO_ERR" once it is gone.
void on_sync_create_gstore(const GStore& free_head, const GStore& rec);
// A list (or the rest of one) released back to the free list.
void on_sync_drop_gstores(uint32_t head);
// The duplicate mask of a cached record in use (cache only).
void on_sync_dupli_gstore(uint32_t n, uint64_t mask);
