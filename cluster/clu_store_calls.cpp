// Local-store calls (see clu_store_calls.h).
#include "cluster/clu_store_calls.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cluster/clu_detect.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_store_repli.h"
#include "cluster/rtrans_wire.h"
#include "server/boot.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/remote_call.h"
#include "storage/store_copy.h"
#include "storage/store_drop.h"
#include "server/thd.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"

namespace {

// Gives storage operations a remote form. A clu:: function runs the operation directly when the
// node is this one; otherwise it writes the arguments into an RfcCall, and the on_ handler on the
// other node reads them back and calls the same storage function or local helper. The fields are
// read purely by position, so the writes in a caller and the reads in its handler must change
// together, in the same order and widths. The row count call also carries the caller's
// transaction, which the handler binds for the count and then replaces with the thread's own.
constexpr int kStageStoresOpen = 2;
constexpr int kStartWaitStepMs = 10;

// The test on 0 keeps an unset node from matching should my_node_id() itself be 0. While this node
// is not marked alive, even its own id answers false, and the clu:: functions then take the
// RfcCall path.
bool is_me(uint16_t node) { return node != 0 && node == my_node_id() && node_alive(node); }

// Shared by on_create and rfc_create_store, so a null from create_store becomes store number 0 on
// both paths.
uint32_t create_here(uint32_t gsto_no, int kind, int role) {
  Store* s = create_store(gsto_no, kind, role, 0, 0, -1);
  return s ? s->store_no : 0;
}

// Node 0 clears the whole mask.
bool remove_dup_here(uint32_t no, uint16_t node) {
  Store* s = get_store(no);
  // Nodes map to bits 0..63 of the mask; a number above 64 would shift past the width of the
  // 64-bit value, which is undefined.
  if (!s || node > 64) return false;
  // Clearing a bit reads the mask and writes it back, so two removals at once could lose one
  // without the mutex.
  MutexGuard g(store_op_mutex(no));
  // Node n owns bit n - 1: with dup_mask 5 (nodes 1 and 3), node 3 clears the value 4 and leaves
  // 1. A bit that was already clear still gives true, since the answer only tells that the store
  // exists.
  s->dup_mask = node ? s->dup_mask & ~(uint64_t{1} << (node - 1)) : 0;
  return true;
}

void on_delay_drop(uint16_t, BodyReader& in, BodyWriter&) { delay_drop_store(in.ui4()); }

void on_create(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t gsto_no = in.ui4();
  int kind = in.i4();
  int role = in.i4();
  // A node still starting answers once its stores are open.
  while (my_proc_stage.load() < kStageStoresOpen) {
    // Tested on each round, because a shutdown during start-up could otherwise keep this handler
    // waiting for a stage that is never reached.
    if (g_b_exiting) qv_raise(ERR_ERROR, err::NODE_FAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartWaitStepMs));
  }
  out.put_ui4(create_here(gsto_no, kind, role));
}

void on_drop(uint16_t, BodyReader& in, BodyWriter&) { drop_store(in.ui4()); }
void on_zero(uint16_t, BodyReader& in, BodyWriter&) { zero_store(in.ui4()); }
void on_get_lsn(uint16_t, BodyReader& in, BodyWriter& out) { out.put_ui8(get_store_lsn(in.ui4())); }

void on_set_state(uint16_t, BodyReader& in, BodyWriter&) {
  // Read into a local first: C++ does not fix the order in which arguments of one call are
  // evaluated, so two reads inside the call could swap the fields.
  uint32_t no = in.ui4();
  set_store_state(no, in.i4());
}

void on_set_mirror(uint16_t, BodyReader& in, BodyWriter&) {
  uint32_t no = in.ui4();
  int states = in.i4();
  uint16_t nodes[3];
  uint32_t stores[3];
  // put_data on the sending side puts a length word before each array, here 3 * 2 = 6 bytes and
  // below 3 * 4 = 12. Checking it before get_any keeps a block of another size from shifting all
  // the fields after it.
  if (in.ui2() != sizeof nodes) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  in.get_any(nodes, sizeof nodes);
  if (in.ui2() != sizeof stores) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  in.get_any(stores, sizeof stores);
  set_store_mirror(no, states, nodes, stores, in.ui8());
}

void on_get_store(uint16_t, BodyReader& in, BodyWriter& out) {
  Store s;
  get_store(in.ui4(), s);
  put_store_rec(out, s);
}

void on_remove_dup(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t no = in.ui4();
  out.put_bool(remove_dup_here(no, in.ui2()));
}

void on_replicate(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t store = in.ui4();
  uint16_t target_node = in.ui2();
  uint32_t target_store = in.ui4();
  bool sent = false;
  uint32_t result = replicate_store(store, target_node, target_store, sent);
  out.put_bool(sent);
  out.put_ui4(result);
}

void on_build_dup(uint16_t, BodyReader& in, BodyWriter& out) {
  uint32_t store = in.ui4();
  out.put_ui1(static_cast<uint8_t>(build_store_dup(store, in.ui2())));
}

void on_drop_dup(uint16_t, BodyReader& in, BodyWriter&) { sys_drop_dup_store(in.ui4()); }

// The store's row counter, in the caller's transaction when this node has
// it; the thread's own transaction is current again afterwards.
uint32_t row_num_here(uint32_t no) {
  Store* s = get_store(no);
  return s ? s->row_num : 0;
}

void on_get_row_num(uint16_t, BodyReader& in, BodyWriter& out) {
  StoreTransRef ref;
  in.get_any(&ref, sizeof ref);
  uint32_t no = in.ui4();
  // Declared before the proxy is touched, so the destructor restores the thread's own transaction
  // on a normal return and also when binding or counting throws.
  struct OwnTransAgain {
    ~OwnTransAgain() {
      Thd* thd = curr_thd();
      if (thd && thd->own_trans) bind_trans(thd->own_trans);
    }
  } again;
  // A root_id of 0 means the caller had no active transaction with an id; the count then runs
  // without binding one.
  if (ref.root_id != 0)
    try_touch_proxy_trans(ref.root_node, ref.root_id, ref.sp_num, ref.cmd_no, ref.iso_level, ref.read_only != 0,
                          ref.cmd_read_only != 0);
  out.put_ui4(row_num_here(no));
}

}  // namespace

StoreTransRef store_trans_ref_of_caller() {
  StoreTransRef ref{};
  Thd* thd = curr_thd();
  const TransCtl* t = thd ? thd->curr_trans : nullptr;
  // The reference is zeroed above, so returning it here gives root_id 0, the value on_get_row_num
  // takes as no transaction.
  if (!t || !t->active || t->id == 0) return ref;
  RTransHead h = rtrans_pipe_head_of(t);
  ref.root_id = h.trans_id;
  ref.root_node = h.node;
  ref.sp_num = h.sp_num;
  ref.cmd_no = static_cast<uint32_t>(h.cmd_no);
  ref.iso_level = h.iso_level;
  ref.read_only = h.read_only;
  ref.cmd_read_only = h.cmd_read_only;
  return ref;
}

// Copies the raw bytes of Store without a length word, so a change to its fields changes the body
// of the call, and both nodes need the same layout.
void put_store_rec(BodyWriter& w, const Store& s) { w.put_any(&s, sizeof s); }

Store get_store_rec(BodyReader& in) {
  Store s;
  in.get_any(&s, sizeof s);
  return s;
}

namespace clu {

void rfc_delay_drop_store(uint16_t node, uint32_t store) {
  if (node == 0 || !node_alive(node)) return;
  if (is_me(node)) {
    delay_drop_store(store);
    return;
  }
  RfcCall c(node, RFC_DELAY_DROP_STORE);
  c.args().put_ui4(store);
  c.call();
}

uint32_t rfc_create_store(uint16_t node, uint32_t gsto_no, int kind, int role) {
  if (is_me(node)) return create_here(gsto_no, kind, role);
  RfcCall c(node, RFC_CREATE_STORE);
  c.args().put_ui4(gsto_no);
  c.args().put_i4(kind);
  c.args().put_i4(role);
  return c.call().ui4();
}

void rfc_drop_store(uint16_t node, uint32_t store) {
  if (is_me(node)) return drop_store(store);
  RfcCall c(node, RFC_DROP_STORE);
  c.args().put_ui4(store);
  c.call();
}

void rfc_zero_store(uint16_t node, uint32_t store) {
  if (is_me(node)) return zero_store(store);
  RfcCall c(node, RFC_ZERO_STORE);
  c.args().put_ui4(store);
  c.call();
}

uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store) {
  if (is_me(node)) return get_store_lsn(store);
  RfcCall c(node, RFC_GET_STORE_LSN);
  c.args().put_ui4(store);
  return c.call().ui8();
}

void rfc_set_store_state(uint16_t node, uint32_t store, int role) {
  if (is_me(node)) return set_store_state(store, role);
  RfcCall c(node, RFC_SET_STORE_STATE);
  c.args().put_ui4(store);
  c.args().put_i4(role);
  c.call();
}

bool rfc_set_store_mirror(uint16_t node, uint32_t store, int states, const uint16_t nodes[3], const uint32_t stores[3],
                          uint64_t dup_mask) {
  // The local branch sits inside the lambda too, so an error in this node's own set_store_mirror
  // is reported as false just like a failed remote call.
  return rfc_quietly([&] {
    if (is_me(node)) return set_store_mirror(store, states, nodes, stores, dup_mask);
    RfcCall c(node, RFC_SET_STORE_MIRROR);
    BodyWriter& w = c.args();
    w.put_ui4(store);
    w.put_i4(states);
    w.put_data(nodes, 3 * sizeof nodes[0]);
    w.put_data(stores, 3 * sizeof stores[0]);
    w.put_ui8(dup_mask);
    c.call();
  });
}

void rfc_get_store(uint16_t node, uint32_t store, Store& out) {
  // Cleared before the call because a swallowed error leaves the lambda early; the caller then
  // finds zeros instead of old contents.
  memset(&out, 0, sizeof out);
  rfc_quietly([&] {
    if (is_me(node)) return get_store(store, out);
    RfcCall c(node, RFC_GET_STORE);
    c.args().put_ui4(store);
    out = get_store_rec(c.call());
  });
}

bool rfc_remove_dup_mask(uint16_t node, uint32_t store, uint16_t dup_node) {
  if (is_me(node)) return remove_dup_here(store, dup_node);
  RfcCall c(node, RFC_REMOVE_DUP_MASK);
  c.args().put_ui4(store);
  c.args().put_ui2(dup_node);
  return c.call().boolean();
}

uint32_t rfc_replicate_store(uint16_t node, uint32_t store, uint16_t target_node, uint32_t target_store, bool& sent) {
  sent = false;
  uint32_t result = 0;
  rfc_quietly([&] {
    if (is_me(node)) {
      result = replicate_store(store, target_node, target_store, sent);
      return;
    }
    RfcCall c(node, RFC_REPLICATE_STORE);
    c.args().put_ui4(store);
    c.args().put_ui2(target_node);
    c.args().put_ui4(target_store);
    BodyReader& r = c.call();
    // Held in a local until the store number has been read as well, so an answer that breaks off
    // between the two fields leaves sent false and result 0.
    bool got_sent = r.boolean();
    result = r.ui4();
    sent = got_sent;
  });
  return result;
}

int rfc_build_store_dup(uint16_t node, uint32_t store, uint16_t dup_node) {
  if (is_me(node)) return build_store_dup(store, dup_node);
  RfcCall c(node, RFC_BUILD_STORE_DUP);
  c.args().put_ui4(store);
  c.args().put_ui2(dup_node);
  // The handler narrows the result to one byte, so only values from 0 to 255 arrive unchanged; the
  // local path returns the int as it is.
  return c.call().ui1();
}

void rfc_drop_dup_store(uint16_t node, uint32_t gsto_no) {
  // The try also covers the local drop, so a caller cannot tell from this function whether the
  // duplicate was dropped on either path.
  try {
    if (is_me(node)) return sys_drop_dup_store(gsto_no);
    RfcCall c(node, RFC_DROP_DUP_STORE);
    c.args().put_ui4(gsto_no);
    c.call();
  } catch (const QVEx&) {
  }
}

uint32_t rfc_get_store_row_num(uint16_t node, uint32_t store) {
  if (is_me(node)) return row_num_here(store);
  RfcCall c(node, RFC_GET_STORE_ROW_NUM);
  // Taken here on the calling thread, since the handler runs on another node and cannot see this
  // thread's current transaction. The local path needs no reference because it counts on the
  // caller's own thread.
  StoreTransRef ref = store_trans_ref_of_caller();
  c.args().put_any(&ref, sizeof ref);
  c.args().put_ui4(store);
  return c.call().ui4();
}

}  // namespace clu

// A new call needs its code in StoreCallRfc, a handler installed here and a clu:: function that
// writes the fields in the order the handler reads them.
void register_store_calls() {
  register_store_repli();
  set_rfc_handler(RFC_REPLICATE_STORE, on_replicate);
  set_rfc_handler(RFC_BUILD_STORE_DUP, on_build_dup);
  set_rfc_handler(RFC_DROP_DUP_STORE, on_drop_dup);
  set_rfc_handler(RFC_GET_STORE_ROW_NUM, on_get_row_num);
  set_rfc_handler(RFC_DELAY_DROP_STORE, on_delay_drop);
  set_rfc_handler(RFC_CREATE_STORE, on_create);
  set_rfc_handler(RFC_DROP_STORE, on_drop);
  set_rfc_handler(RFC_ZERO_STORE, on_zero);
  set_rfc_handler(RFC_GET_STORE_LSN, on_get_lsn);
  set_rfc_handler(RFC_SET_STORE_STATE, on_set_state);
  set_rfc_handler(RFC_SET_STORE_MIRROR, on_set_mirror);
  set_rfc_handler(RFC_GET_STORE, on_get_store);
  set_rfc_handler(RFC_REMOVE_DUP_MASK, on_remove_dup);
}
