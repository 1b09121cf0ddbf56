// Index-organised tablet build streams (clu_iot_build.h): the sender on
// the old tablet's node and the builder on each copy's node.
#include "cluster/clu_iot_build.h"

#include <cstring>
#include <set>
#include <tuple>

#include "cluster/clu_pipe_serve.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_split_calls.h"
#include "cluster/clu_sys_calls.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/file_table.h"
#include "storage/iot.h"
#include "storage/iot_page.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"

namespace {

using namespace pipe_serve;

// The writer id of a version every reader sees.
constexpr uint64_t VISIBLE_WRITER = 1;

// Offsets in the index-organised undo items (the layouts of iot_page.h).
constexpr uint32_t U_STORE = offsetof(UndoIotInsert, store_no), U_BLK = offsetof(UndoIotInsert, blk),
                   U_SLOT = offsetof(UndoIotInsert, slot);
constexpr uint32_t UPD_LEN = offsetof(UndoIotUpdate, len), UPD_ROW = offsetof(UndoIotUpdate, row);
constexpr uint32_t DEL_PREV_WRITER = offsetof(UndoIotDel, prev_writer), DEL_PREV_UNDO = offsetof(UndoIotDel, prev_undo);
static_assert(offsetof(UndoIotUpdate, store_no) == U_STORE && offsetof(UndoIotUpdate, blk) == U_BLK);
constexpr uint32_t DEL_STORE = offsetof(UndoIotDel, store_no), DEL_BLK = offsetof(UndoIotDel, blk),
                   DEL_SLOT = offsetof(UndoIotDel, slot);

int16_t item_type(const uint8_t* item) { return rd<int16_t>(item); }

// Where the key tail of an item starts; 0 for an item out of shape.
uint32_t tail_at(const uint8_t* item, uint32_t len) {
  if (len < UNDO_ITEM_HEAD) return 0;
  switch (item_type(item)) {
    case UT_IOT_INSERT: return sizeof(UndoIotInsert);
    case UT_IOT_DEL: return sizeof(UndoIotDel);
    case UT_IOT_UPDATE: {
      if (len < UPD_ROW) return 0;
      uint32_t n = rd<uint16_t>(item + UPD_LEN);
      if (n < BROW_PREFIX + 2) return 0;
      return UNDO_IOT_UPDATE_EXTRA + n;
    }
    default: return 0;
  }
}

// The version chain of a row from its undo position p and writer w, the
// newest item first: the items of writers the reader does not see yet,
// up to the first version it sees (or the row's insert, or the end of the
// chain). 47 for a chain longer than a stream carries.
std::vector<std::vector<uint8_t>> running_chain(const TransCtl* reader, uint64_t p, uint64_t w) {
  std::vector<std::vector<uint8_t>> out;
  while (p != UNDO_NONE && !trans_sees(reader, w)) {
    if (out.size() >= static_cast<size_t>(IOT_MOVED_UNDO_MAX)) qv_raise(ERR_ERROR, err::DISK_SPACE);
    uint32_t len = 0;
    uint64_t at = p;
    UndoItem* it = fetch_undo_item(at, w, len);
    if (!it) break;  // gone: the writer ended meanwhile
    const auto* b = reinterpret_cast<const uint8_t*>(it);
    std::vector<uint8_t> item(b, b + len);
    mc_free(it);
    if (!moved_undo_ok(item.data(), len)) break;
    int16_t t = item_type(item.data());
    if (t == UT_IOT_UPDATE) {
      const uint8_t* img = item.data() + UPD_ROW;
      p = static_cast<uint64_t>(brow_undo(img));
      w = brow_writer(img);
    } else if (t == UT_IOT_DEL) {
      p = rd<uint64_t>(item.data() + DEL_PREV_UNDO);
      w = rd<uint64_t>(item.data() + DEL_PREV_WRITER);
    }
    out.push_back(std::move(item));
    if (t == UT_IOT_INSERT) break;
  }
  return out;
}

// The record of writer w as its home node knows it; node 0 when w is no
// longer running.
MovedTransRec home_of(uint64_t w) {
  MovedTransRec r{};
  uint64_t id = w;
  int sp = 0, iso = ISO_READ_COMMITTED;
  uint32_t cmd = 0;
  uint16_t node = get_org_trans_info(id, sp, cmd, iso);
  if (!node) return r;
  r.node = static_cast<int16_t>(node);
  r.id = id;
  r.sp_num = static_cast<int16_t>(sp);
  r.iso = static_cast<int16_t>(iso);
  r.cmd_no = static_cast<int32_t>(cmd);
  return r;
}

// The insert item of a row its running writer inserted: the tablet keeps
// such a row without an undo position, the writer's item in its log
// alone; the copy's node needs one of its own.
std::vector<uint8_t> insert_item(Store* from, const uint8_t* row, int n, const uint8_t* types) {
  std::vector<uint8_t> item(sizeof(UndoIotInsert) + IOT_UNDO_TAIL_MIN + static_cast<size_t>(n));
  auto* u = reinterpret_cast<UndoIotInsert*>(item.data());
  u->u.type = UT_IOT_INSERT;
  u->u.tid = brow_writer(row);
  u->store_no = store_number(from);
  u->row_id = brow_id(row);
  uint8_t* t = item.data() + sizeof(UndoIotInsert);
  wr<uint32_t>(t, store_gsto_no(from));
  t[4] = static_cast<uint8_t>(n);
  memcpy(t + 5, types, static_cast<size_t>(n));
  wr<uint16_t>(t + 5 + n, 0);
  return item;
}

// One half's pipes, one per live copy, and the participants told so far.
struct HalfStreams {
  Store* from;
  int n;
  const uint8_t* types;
  std::vector<RpcPipe*> pipes;
  std::set<std::tuple<uint16_t, uint64_t, uint16_t>> told;
  ~HalfStreams() {
    for (RpcPipe* p : pipes) rpc_abort_quietly(p);
  }
};

// The copy's node becomes a participant of the writer's home transaction,
// so that the home's end reaches the proxies there.
void tell_participant(HalfStreams& hs, const MovedTransRec& r, uint16_t peer) {
  auto home = static_cast<uint16_t>(r.node);
  uint64_t id = r.id;  // out of the packed record
  if (!home || home == peer || !hs.told.emplace(home, id, peer).second) return;
  if (home != my_node_id()) return clu::rfc_create_rtrans_stub(home, id, peer);
  if (TransCtl* root = get_trans_ctl(id)) add_rtrans_stub(root, peer, id);
}

// The row entry of one row into frame; participants told for each pipe.
void put_row(HalfStreams& hs, const TransCtl* reader, const uint8_t* row, int len, std::vector<uint8_t>& frame) {
  uint64_t w = brow_writer(row);
  MovedTransRec home{};
  if (!trans_sees(reader, w)) home = home_of(w);
  if (!home.node) {
    // Visible, or its writer ended between the test and the lookup: a
    // version every reader sees (home node 0 must not end the stream).
    frame.resize(frame.size() + 2);
    wr<int16_t>(frame.data() + frame.size() - 2, IOT_ROW_VISIBLE);
  } else {
    auto chain = running_chain(reader, static_cast<uint64_t>(brow_undo(row)), w);
    if (chain.empty() && brow_undo(row) == -1) chain.push_back(insert_item(hs.from, row, hs.n, hs.types));
    for (RpcPipe* p : hs.pipes) tell_participant(hs, home, rpc_peer(p));
    put_moved_trans(frame, home);
    size_t at = frame.size();
    frame.resize(at + 2);
    wr<int16_t>(frame.data() + at, static_cast<int16_t>(chain.size()));
    // Oldest first: the receiver links each item to the one before it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::vector<uint8_t>& item = *it;
      at = frame.size();
      frame.resize(at + 2);
      wr<uint16_t>(frame.data() + at, static_cast<uint16_t>(item.size()));
      frame.insert(frame.end(), item.begin(), item.end());
      MovedTransRec by = home_of(rd<uint64_t>(item.data() + offsetof(UndoItem, tid)));
      for (RpcPipe* p : hs.pipes) tell_participant(hs, by, rpc_peer(p));
      put_moved_trans(frame, by);
      if (item_type(item.data()) == UT_IOT_DEL) {
        uint64_t before = rd<uint64_t>(item.data() + DEL_PREV_WRITER);
        MovedTransRec second = trans_sees(reader, before) ? MovedTransRec{} : home_of(before);
        for (RpcPipe* p : hs.pipes) tell_participant(hs, second, rpc_peer(p));
        put_moved_trans(frame, second);
      }
    }
  }
  size_t at = frame.size();
  frame.resize(at + 2 + static_cast<size_t>(len));
  wr<int16_t>(frame.data() + at, static_cast<int16_t>(len));
  memcpy(frame.data() + at + 2, row, static_cast<size_t>(len));
}

void send_half(Store* from, const int16_t* blks, int nblk, const GStore& half, int n, const uint8_t* types,
               const TransCtl* reader) {
  HalfStreams hs{from, n, types, {}, {}};
  std::vector<uint8_t> head;
  for (int i = 0; i < 3; i++) {
    uint16_t node = half.node_id[i];
    int st = gsto_copy_state(half, i);
    if (!node || (st != GCPY_MAJOR && st != GCPY_REPLICA)) continue;
    if (node != my_node_id() && !node_alive(node)) continue;
    head.clear();
    put_iot_build_head(head, IotBuildHead{half.store_no[i], static_cast<uint8_t>(n),
                                          std::vector<uint8_t>(types, types + n)});
    RpcPipe* p = rpc_begin(node, RPC_BUILD_IOT);
    hs.pipes.push_back(p);
    rpc_send(p, head.data(), head.size());
  }
  if (hs.pipes.empty()) qv_raise(ERR_ERROR, err::NODE_FAILED);
  std::vector<uint8_t> frame;
  for (int k = 0; k < nblk; k++) {
    iotlet_leaf_rows(from, blks[k], [&](const uint8_t* row, int len) {
      frame.clear();
      put_row(hs, reader, row, len, frame);
      for (RpcPipe* p : hs.pipes) rpc_send(p, frame.data(), frame.size());
    });
  }
  while (!hs.pipes.empty()) {
    RpcPipe* p = hs.pipes.front();
    send_val<int16_t>(p, IOT_ROW_END);
    rpc_flush(p);
    if (read_val<int16_t>(p) != 0) bad_request();
    hs.pipes.erase(hs.pipes.begin());
    rpc_stop(p);
  }
}

// ---- The builder.

// Binds the thread to the writer's proxy (the transaction itself for a
// home here); false, nothing bound, when the writer no longer runs.
bool bind_writer(const MovedTransRec& r) {
  if (!r.node) return false;
  auto home = static_cast<uint16_t>(r.node);
  // A home node that died decides its writers' fate in its recovery.
  if (home != my_node_id() && !node_alive(home)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  if (home == my_node_id()) {
    TransCtl* t = get_trans_ctl(r.id);
    if (!t || !t->active) return false;
  }
  touch_proxy_trans(home, r.id, 0, r.sp_num, static_cast<uint32_t>(r.cmd_no), r.iso, false, false);
  TransCtl* c = curr_thd()->curr_trans;
  if (!c || !c->active) return false;
  return home == my_node_id() ? c->id == r.id : c->root_node == home && c->root_id == r.id;
}

struct MovedItem {
  std::vector<uint8_t> bytes;
  MovedTransRec by{}, second{};
};

std::vector<uint8_t> read_row(const WireRead& read, int n) {
  int16_t len;
  read(&len, sizeof len);
  if (len < BROW_PREFIX + 2 || len > g_blk_size - BLK_HEAD_SIZE - 8) bad_request();
  std::vector<uint8_t> row(static_cast<size_t>(len));
  read(row.data(), row.size());
  const uint8_t* sr = row.data() + BROW_PREFIX;
  int cols = srow_col_num(brow_srow(row.data()));
  if (brow_low_bound(row.data()) || cols < n || !srow_image_ok(sr, len - BROW_PREFIX, cols)) bad_request();
  return row;
}

std::vector<MovedItem> read_chain(const WireRead& read) {
  int16_t count;
  read(&count, sizeof count);
  if (count < 0 || count > IOT_MOVED_UNDO_MAX) bad_request();
  std::vector<MovedItem> out(static_cast<size_t>(count));
  for (MovedItem& m : out) {
    uint16_t len;
    read(&len, sizeof len);
    m.bytes.resize(len);
    read(m.bytes.data(), len);
    if (!moved_undo_ok(m.bytes.data(), len)) bad_request();
    m.by = get_moved_trans(read);
    if (item_type(m.bytes.data()) == UT_IOT_DEL) m.second = get_moved_trans(read);
  }
  return out;
}

// Writes the chain into the proxies' undo logs, each item linked to the
// one before it; the newest item's position, or -1 for none. An item
// whose writer no longer runs is left out (its version is the committed
// one).
int64_t write_chain(std::vector<MovedItem>& chain, Store* s) {
  uint64_t link = UNDO_NONE, link_writer = VISIBLE_WRITER;
  for (MovedItem& m : chain) {
    uint64_t second = VISIBLE_WRITER;
    if (item_type(m.bytes.data()) == UT_IOT_DEL && link == UNDO_NONE && bind_writer(m.second))
      second = curr_thd()->curr_trans->id;
    if (!bind_writer(m.by)) continue;
    TransCtl* ctl = curr_thd()->curr_trans;
    rebase_moved_undo(m.bytes.data(), static_cast<uint32_t>(m.bytes.size()),
                      MovedUndoBase{store_number(s), store_gsto_no(s), link,
                                    link == UNDO_NONE ? second : link_writer});
    {
      MutexGuard g(trans_op_mutex(ctl));
      link = write_heap_undo(ctl, m.bytes.data(), static_cast<uint32_t>(m.bytes.size()));
    }
    link_writer = ctl->id;
  }
  return static_cast<int64_t>(link);
}

void svc_build_iot(RpcPipe* p) {
  ServeScope scope;
  WireRead read = pipe_reader(p);
  IotBuildHead h = get_iot_build_head(read);
  Store* s = row_call_store(static_cast<int32_t>(h.store));
  IotLoad L;
  iotlet_load_begin(L, s, h.n, 3, false);
  try {
    for (;;) {
      int16_t marker = read_val<int16_t>(p);
      if (marker == IOT_ROW_END) break;
      if (marker == IOT_ROW_VISIBLE) {
        std::vector<uint8_t> row = read_row(read, h.n);
        // Its undo position is the sender's: nothing here to read.
        brow_set_writer(row.data(), VISIBLE_WRITER);
        brow_set_undo(row.data(), -1);
        iotlet_load_row(L, row.data(), static_cast<int>(row.size()));
        continue;
      }
      if (marker < 0) bad_request();
      MovedTransRec w{};
      w.node = marker;
      read(reinterpret_cast<uint8_t*>(&w) + sizeof w.node, sizeof w - sizeof w.node);
      check_moved_trans(w);
      std::vector<MovedItem> chain = read_chain(read);
      std::vector<uint8_t> row = read_row(read, h.n);
      int64_t undo = write_chain(chain, s);
      // A row its writer inserted keeps no undo position, as in the tablet.
      if (!chain.empty() && item_type(chain.back().bytes.data()) == UT_IOT_INSERT) undo = -1;
      if (bind_writer(w)) {
        brow_set_undo(row.data(), undo);
        brow_set_writer(row.data(), curr_thd()->curr_trans->id);
      } else {
        brow_set_undo(row.data(), -1);
        brow_set_writer(row.data(), VISIBLE_WRITER);
      }
      iotlet_load_row(L, row.data(), static_cast<int>(row.size()));
    }
    iotlet_load_end(L);
  } catch (...) {
    iotlet_load_abort(L);
    throw;
  }
  send_val<int16_t>(p, 0);
  rpc_flush(p);
}

}  // namespace

void put_iot_build_head(std::vector<uint8_t>& out, const IotBuildHead& h) {
  if (h.n < 1 || h.n > SPLIT_KEY_MAX || h.types.size() != h.n) bad_request();
  size_t at = out.size();
  out.resize(at + sizeof h.store + 1);
  memcpy(out.data() + at, &h.store, sizeof h.store);
  out[at + sizeof h.store] = h.n;
  out.insert(out.end(), h.types.begin(), h.types.end());
}

IotBuildHead get_iot_build_head(const WireRead& read) {
  IotBuildHead h;
  read(&h.store, sizeof h.store);
  read(&h.n, 1);
  if (h.n < 1 || h.n > SPLIT_KEY_MAX) bad_request();
  h.types.resize(h.n);
  read(h.types.data(), h.n);
  return h;
}

void put_moved_trans(std::vector<uint8_t>& out, const MovedTransRec& r) {
  size_t at = out.size();
  out.resize(at + sizeof r);
  memcpy(out.data() + at, &r, sizeof r);
}

void check_moved_trans(const MovedTransRec& r) {
  if (r.node < 0 || r.iso < ISO_READ_ONLY || r.iso > ISO_SERIALIZABLE || r.sp_num < 0 || (r.node && !r.id))
    bad_request();
}

MovedTransRec get_moved_trans(const WireRead& read) {
  MovedTransRec r;
  read(&r, sizeof r);
  check_moved_trans(r);
  return r;
}

bool moved_undo_ok(const uint8_t* item, uint32_t len) {
  uint32_t at = tail_at(item, len);
  if (!at || at > len) return false;
  IotUndoTail t{};
  return read_iot_undo_tail(item + at, len - at, t) && at + iot_undo_tail_len(item + at) <= len;
}

void rebase_moved_undo(uint8_t* item, uint32_t len, const MovedUndoBase& base) {
  bool del = item_type(item) == UT_IOT_DEL;
  wr<uint32_t>(item + (del ? DEL_STORE : U_STORE), base.store);
  wr<int16_t>(item + (del ? DEL_BLK : U_BLK), 0);
  wr<int16_t>(item + (del ? DEL_SLOT : U_SLOT), 0);
  wr<uint32_t>(item + tail_at(item, len), base.gsto);
  if (item_type(item) == UT_IOT_UPDATE) {
    uint8_t* img = item + UPD_ROW;
    brow_set_undo(img, static_cast<int64_t>(base.link));
    brow_set_writer(img, base.link_writer);
  } else if (del) {
    wr<uint64_t>(item + DEL_PREV_WRITER, base.link_writer);
    wr<int64_t>(item + DEL_PREV_UNDO, static_cast<int64_t>(base.link));
  }
}

namespace clu {

void rpc_send_iot_half(Store* from, const int16_t* blks, int nblk, const GStore& half, int n, const uint8_t* types) {
  if (n < 1 || n > SPLIT_KEY_MAX || !types) qv_raise(ERR_ERROR, err::RFC_ARG);
  // The rows' writers are judged against a snapshot of the split's own;
  // one begun here ends here.
  TransCtl* t = curr_thd()->curr_trans;
  if (!t) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  bool began = !t->active;
  if (began) begin_trans(true);
  t = curr_thd()->curr_trans;
  try {
    send_half(from, blks, nblk, half, n, types, t);
  } catch (...) {
    if (began) abort_trans(nullptr);
    throw;
  }
  if (began) commit_trans(nullptr);
}

}  // namespace clu

void register_iot_build_pipe() { set_rpc_service(RPC_BUILD_IOT, svc_build_iot); }
