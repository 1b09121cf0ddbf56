// The modification-log server and the write-lock daemon (see clu_modi_srv.h).
#include "cluster/clu_modi_srv.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "cluster/clu_modi_log.h"
#include "cluster/clu_modi_spill.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "net/info_views.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/remote_call.h"
#include "trans/trans_proxy.h"

// Holds modification-log items until their transaction ends, then hands them to the log writers or
// frees them. Messages pass through deliver_modi_chain into queue, and modi_msg_loop gives them
// one by one to modi_on_data and modi_on_ctl. Items are filed by transaction and partition, in
// memory or, beyond the limit, in a spill file. On commit the major of a partition writes and
// tells its peer, whose copy waits for both commits. hash_mtx guards the held state and queue_mtx
// the queue; queue_mtx may be taken under hash_mtx, not the reverse. A daemon serves pause and
// resume requests.
static_assert(offsetof(ModiItemHead, commit_time) == 24 && offsetof(ModiItemHead, file_off) == 40 &&
              offsetof(ModiItemHead, obj_id) == 48 && offsetof(ModiItemHead, length) == 56);

namespace {

constexpr int64_t kTimeoutUs = 599999999;  // a peer commit waits at most 600 s for its root's
constexpr int16_t RMC_PAUSE_MODI = 51, RMC_RESUME_MODI = 52, RMC_FLUSH_MODI = 53;

struct ModiTrans;

struct TransParti {
  ModiTrans* trans;
  // Whatever is in the file is older than everything in items. Writing, copying and spilling all
  // rely on this to keep the arrival order.
  std::unique_ptr<ModiSpill> spill;  // the oldest items, when spilled
  std::deque<ModiData*> items;       // the newer ones, oldest first
  int64_t mem_bytes = 0;             // of items
  uint16_t root;
  // Taken from partis when the entry is made and kept by the entry from then on. With 1 the root's
  // commit writes the items, with 0 they wait for the peer commit too.
  uint8_t major;
  uint8_t parti;
  uint8_t flags;                // 1 the root's commit came, 2 the major's peer commit
  uint64_t trans_id;
  int64_t commit_time;          // from the peer commit
  bool on_peer_list = false;
  // Valid while on_peer_list is true; it lets off_peer_list erase the entry without a search.
  std::list<TransParti*>::iterator peer_pos;
};

struct ModiTrans {
  uint64_t id;
  uint16_t root;
  // 0 until a commit time is known; modi_on_node_dead sorts such transactions last.
  int64_t commit_time = 0;
  std::list<TransParti*> partis;  // in creation order
};

using TransKey = std::pair<uint16_t, uint64_t>;
struct KeyHash {
  // Mixes both parts of the key: id 3 of root 2 gives 3 * 65537 + 2 = 196613. A wrap or a
  // collision does no harm, since the map still compares the whole pair.
  size_t operator()(const TransKey& k) const { return std::hash<uint64_t>()(k.second * 65537 + k.first); }
};

std::mutex hash_mtx;  // modi_hash_spin: everything held below
// Transactions in arrival order per key; the map keeps them findable.
std::unordered_map<TransKey, ModiTrans*, KeyHash> trans_tab;
// Per partition, the entries whose peer commit came, in the order those commits arrived. drain
// works from the front, so this order is the order of writing.
std::list<TransParti*> peer_lists[MODI_PARTI_MAX];
// The role of this node in each partition; a peer of 0 means that no other node holds it.
ModiParti partis[MODI_PARTI_MAX];

// The root of this node is answered without a message.
void default_ack(uint16_t root, uint64_t id) {
  if (root == my_node_id()) on_modi_ack(id, root);
  else send_rtrans_ctl(root, id, MODI_ACK_CODE, 0, 0);
}

void default_post_ctl(uint16_t node, const MsgModiCtl& m) {
  // A message to this node goes through the queue instead of being handled here: on_commit posts
  // while it holds hash_mtx, which modi_on_ctl would lock again. deliver_modi_chain takes over the
  // buffer and frees it.
  if (node == my_node_id()) {
    MsgBuff* b = static_cast<MsgBuff*>(calloc(1, sizeof(MsgBuff) + sizeof m));
    if (!b) raise_mem_err(64);
    b->cap = sizeof m;
    memcpy(b->bytes(), &m, sizeof m);
    deliver_modi_chain(b);
    return;
  }
  if (!node_alive(node)) return;
  clu_post_body(node, m.h.type, sizeof m, reinterpret_cast<const uint8_t*>(&m) + sizeof(Msg),
                sizeof m - sizeof(Msg));
}

// ---- Held bytes and spills, under hash_mtx (read without it through the
// atomics)

std::atomic<int64_t> hold_override{0};
// held_bytes follows the items in memory up and down. spilled_bytes is a running total that does
// not fall when a spill file goes; init_modi_log_hash_tab sets both to zero.
std::atomic<int64_t> held_bytes{0}, held_peak{0}, spilled_bytes{0}, spill_failed{0};
std::atomic<bool> spill_failing{false};

int64_t item_bytes(const ModiData* d) { return static_cast<int64_t>(sizeof(ModiData)) + d->head.length; }

void raise_peak(std::atomic<int64_t>& peak_of, int64_t now) {
  int64_t peak = peak_of.load();
  // A failed exchange loads the current peak into peak, so the loop ends as soon as another thread
  // has stored a value at least as high.
  while (now > peak && !peak_of.compare_exchange_weak(peak, now)) {
  }
}

void hold_item(TransParti* p, ModiData* d) {
  p->items.push_back(d);
  int64_t n = item_bytes(d);
  p->mem_bytes += n;
  raise_peak(held_peak, held_bytes.fetch_add(n) + n);
}

// Adjusts the counts and nothing else. It reads the length from d, so it has to run before d is
// freed or handed to a writer.
void unhold_item(TransParti* p, ModiData* d) {
  int64_t n = item_bytes(d);
  p->mem_bytes -= n;
  held_bytes.fetch_sub(n);
}

void note_spill(bool ok, const TransParti* p) {
  if (ok) {
    spill_failing = false;
    return;
  }
  spill_failed.fetch_add(1);
  // Traces the first failure of a row; the next success clears the flag. modi_grant_room also
  // reads the flag and refuses room while memory is full.
  if (!spill_failing.exchange(true))
    reg_sys_trace("QMODI", "held items of (%d,%ld,%d) cannot be spilled: room is refused while memory is full",
                  p->root, static_cast<long>(p->trans_id), p->parti);
}

bool has_spill_file(TransParti* p) {
  if (p->spill) return true;
  char tag[48];
  snprintf(tag, sizeof tag, "%04X_%016llX_%02X", p->root, static_cast<unsigned long long>(p->trans_id), p->parti);
  // A failure leaves spill null, so the next spill of this entry tries again. The tag for root 3,
  // id 0x1F and partition 5 is 0003_000000000000001F_05.
  p->spill = ModiSpill::create(tag);
  return p->spill != nullptr;
}

// Moves p's held items to its spill file, oldest first; those that cannot
// be written stay, in order, after the file's.
bool spill_entry(TransParti* p) {
  // Nothing to move counts as success, but without note_spill: no write was tried, so it must not
  // clear an earlier failure.
  if (p->items.empty()) return true;
  bool ok = has_spill_file(p);
  while (ok && !p->items.empty()) {
    ModiData* d = p->items.front();
    ok = p->spill->append(*d);
    if (!ok) break;
    p->items.pop_front();
    unhold_item(p, d);
    spilled_bytes.fetch_add(item_bytes(d));
    modi_free_item(d);
  }
  note_spill(ok, p);
  return ok;
}

// d behind the held items of p; false (d not taken) while p still holds
// items in memory, which come first.
bool spill_item(TransParti* p, ModiData* d) {
  // Appending d now would put it in the file ahead of older items still in memory. The caller runs
  // spill_entry first.
  if (!p->items.empty()) return false;
  bool ok = has_spill_file(p) && p->spill->append(*d);
  note_spill(ok, p);
  if (!ok) return false;
  spilled_bytes.fetch_add(item_bytes(d));
  modi_free_item(d);
  return true;
}

// Reads a spilled run back for a writer that does not take runs.
void write_run_here(std::unique_ptr<ModiSpill> run, int64_t commit_time) {
  bool whole = run->read_each([&](ModiData* d) {
    // The records were written before the commit, so their headers lack its time; it is put in as
    // each item comes back.
    d->head.commit_time = commit_time;
    if (modi_log_write_item) modi_log_write_item(d);
    else modi_free_item(d);
  });
  if (!whole) reg_sys_trace("QMODI", "spill file %s not read to its end", run->path().c_str());
}

void write_items(TransParti* p, int64_t commit_time) {
  // The file goes first because it holds the oldest items. release passes ownership to the writer,
  // together with the commit time that the file's records do not carry. The entry itself stays;
  // callers follow with remove_parti.
  if (p->spill) {
    if (modi_log_write_run) modi_log_write_run(p->parti, p->spill.release(), commit_time);
    else write_run_here(std::move(p->spill), commit_time);
  }
  while (!p->items.empty()) {
    ModiData* d = p->items.front();
    p->items.pop_front();
    unhold_item(p, d);
    d->head.commit_time = commit_time;
    if (modi_log_write_item) modi_log_write_item(d);
    else modi_free_item(d);
  }
}

// Also fits an entry that write_items has just emptied: there is then nothing left to free.
// Resetting spill removes its file.
void free_items(TransParti* p) {
  for (ModiData* d : p->items) {
    unhold_item(p, d);
    modi_free_item(d);
  }
  p->items.clear();
  p->spill.reset();
}

void off_peer_list(TransParti* p) {
  if (!p->on_peer_list) return;
  peer_lists[p->parti].erase(p->peer_pos);
  p->on_peer_list = false;
}

void to_peer_list(TransParti* p) {
  if (p->on_peer_list) return;
  auto& l = peer_lists[p->parti];
  p->peer_pos = l.insert(l.end(), p);
  p->on_peer_list = true;
}

// Takes p off its transaction and every list and frees it (items written or
// freed before).
void remove_parti(TransParti* p) {
  off_peer_list(p);
  free_items(p);
  // This changes t->partis, so callers that go through the list walk a copy of it. The transaction
  // stays even when this was its last entry; free_trans_if_empty deals with that.
  p->trans->partis.remove(p);
  delete p;
}

// t may be gone after this call, so it comes last wherever t is still in use.
void free_trans_if_empty(ModiTrans* t) {
  if (!t->partis.empty()) return;
  trans_tab.erase({t->root, t->id});
  delete t;
}

ModiTrans* find_trans(uint16_t root, uint64_t id) {
  auto it = trans_tab.find({root, id});
  return it == trans_tab.end() ? nullptr : it->second;
}

ModiTrans* get_trans(uint16_t root, uint64_t id) {
  if (ModiTrans* t = find_trans(root, id)) return t;
  auto* t = new ModiTrans{};
  t->id = id;
  t->root = root;
  trans_tab[{root, id}] = t;
  modi_monitor.trans_num.fetch_add(1, std::memory_order_relaxed);
  return t;
}

TransParti* find_parti(ModiTrans* t, int parti) {
  for (TransParti* p : t->partis)
    if (p->parti == parti) return p;
  return nullptr;
}

TransParti* new_parti(ModiTrans* t, int parti, uint8_t major) {
  // The braces zero the plain members, so a new entry starts with no commit flag set and no bytes
  // held.
  auto* p = new TransParti{};
  p->trans = t;
  p->root = t->root;
  p->trans_id = t->id;
  p->parti = static_cast<uint8_t>(parti);
  p->major = major;
  t->partis.push_back(p);
  return p;
}

// The entry holding the most bytes in memory.
TransParti* largest_entry() {
  TransParti* best = nullptr;
  // Walks every entry, which reg_modi_item pays for when an item would pass the limit. If all is
  // spilled already, the result is an entry with 0 bytes and spill_entry does nothing with it.
  for (auto& [key, t] : trans_tab)
    for (TransParti* p : t->partis)
      if (!best || p->mem_bytes > best->mem_bytes) best = p;
  return best;
}

void reg_modi_item(uint16_t root, ModiData* d) {
  ModiTrans* t = get_trans(root, d->head.trans_id);
  TransParti* p = find_parti(t, d->head.parti);
  if (!p) p = new_parti(t, d->head.parti, partis[d->head.parti].major);
  int64_t n = item_bytes(d), limit = modi_hold_limit();
  // The largest other entry is spilled first. With limit 100, 99 held, an item of 2 and another
  // entry of 40, 59 remain and the item stays in memory. If that is not enough, or p is the
  // largest itself, p's items go to its file and d right behind them. When a spill fails, d is
  // held in memory above the limit rather than lost.
  if (held_bytes.load() + n > limit) {
    TransParti* big = largest_entry();
    if (big && big != p) spill_entry(big);
    if (held_bytes.load() + n > limit && spill_entry(p) && spill_item(p, d)) return;
  }
  hold_item(p, d);
}

// Writes the partition's peer-committed entries from the front while both
// commits have arrived or the entry is at least 600 s older than ref.
void drain(int parti, int64_t ref, ModiTrans* current) {
  auto& l = peer_lists[parti];
  while (!l.empty()) {
    TransParti* e = l.front();
    // An entry that is not ready stops the ones behind it, which keeps the commit order. For an
    // entry committed at 1,000,000, a ref of 601,000,000 is 600,000,000 later and lets it go,
    // while 600,999,999 does not.
    if (e->flags != 3 && !(ref - e->commit_time > kTimeoutUs)) return;
    if (e->flags == 2)
      reg_sys_trace("QMODI", "timeout write copy(%d,%ld,%d) is major %d", e->root, static_cast<long>(e->trans_id),
                    e->parti, e->major);
    write_items(e, e->commit_time);
    ModiTrans* t = e->trans;
    remove_parti(e);
    // on_commit still uses its own transaction after this call and frees it itself; the others are
    // freed here once they are empty.
    if (t != current) free_trans_if_empty(t);
  }
}

// A commit answered once the writers of its partitions without a live peer
// wrote its items: the count of those still writing.
struct AckWait {
  uint16_t root;
  uint64_t trans_id;
  std::atomic<int> left;
};

void ack_when_written(void* arg) {
  auto* w = static_cast<AckWait*>(arg);
  // fetch_sub returns the count before the subtraction, so the one caller that sees 1 is the last.
  // It alone answers the root and frees w.
  if (w->left.fetch_sub(1) != 1) return;
  modi_ack_root(w->root, w->trans_id);
  delete w;
}

bool peer_alive(int parti) {
  uint16_t peer = partis[parti].peer;
  return peer != 0 && node_alive(peer);
}

void on_commit(const MsgModiCtl& m, ModiTrans* t) {
  t->commit_time = m.time_us;
  // Items that only this server holds are written before the answer; those
  // the peer holds too are answered at once.
  std::vector<int> alone;
  if (modi_log_after_written)
    for (TransParti* p : t->partis)
      if (p->major && !peer_alive(p->parti)) alone.push_back(p->parti);
  if (alone.empty()) modi_ack_root(m.root_node, m.trans_id);
  // A copy, because remove_parti and drain take entries out of t->partis during the loop.
  std::vector<TransParti*> list(t->partis.begin(), t->partis.end());
  for (TransParti* p : list) {
    p->flags |= 1;
    if (p->major) {
      uint16_t peer = partis[p->parti].peer;
      if (peer != 0) {  // modi_post_ctl passes over a peer that is not alive
        MsgModiCtl c{};
        c.h.type = MSG_MODI_PEER;
        c.h.src_node = my_node_id();
        c.h.length = sizeof c;
        c.trans_id = p->trans_id;
        // The peer gets the root's commit time, not a clock value of this node, so both servers
        // stamp the same time on their items.
        c.time_us = t->commit_time;
        c.code = MODI_CTL_PEER_COMMIT;
        c.root_node = p->root;
        c.parti = p->parti;
        modi_post_ctl(peer, c);
      }
      write_items(p, t->commit_time);
      remove_parti(p);
    } else if (p->flags & 2) {
      // The peer commit came first and p is waiting in its list. drain may write and delete p, so
      // p is not touched afterwards; the other entries in list belong to other partitions and stay
      // valid.
      drain(p->parti, t->commit_time, t);
    }
  }
  if (!alone.empty()) {
    // The count is complete before the first callback is registered, so an early one cannot bring
    // it to zero too soon. This follows the loop above because the items must have been handed to
    // the writers first. After the last registration w may already be freed.
    auto* w = new AckWait{m.root_node, m.trans_id, {static_cast<int>(alone.size())}};
    for (int parti : alone) modi_log_after_written(parti, ack_when_written, w);
  }
  free_trans_if_empty(t);
}

void on_peer_commit(const MsgModiCtl& m) {
  ModiTrans* t = get_trans(m.root_node, m.trans_id);
  TransParti* p = find_parti(t, m.parti);
  // The major's commit overtook everything else of this partition. An empty entry keeps its place
  // in the peer list, and the root's commit completes its flags to 3 later.
  if (!p) {
    p = new_parti(t, m.parti, 0);
    p->flags = 2;
    p->commit_time = m.time_us;
    to_peer_list(p);
    return;
  }
  t->commit_time = m.time_us;
  // The root's commit is here already and nothing waits ahead, so the copy can be written now.
  // With other entries waiting it has to queue behind them.
  if ((p->flags & 1) && peer_lists[p->parti].empty()) {
    write_items(p, t->commit_time);
    remove_parti(p);
    free_trans_if_empty(t);
    return;
  }
  p->flags |= 2;
  p->commit_time = m.time_us;
  to_peer_list(p);
}

// Frees the held items of every entry whose savepoint number is arg or
// later (by_sp), or whose statement number is arg.
void undo_items(ModiTrans* t, bool by_sp, int32_t arg, const char* after_text) {
  // The same tests as the two that drop_above passes to compact, so items in memory and in the
  // file are undone alike.
  auto drop = [&](const ModiData* d) { return by_sp ? d->sp_no >= arg : d->cmd_no == arg; };
  for (TransParti* p : t->partis) {
    int64_t before = static_cast<int64_t>(p->items.size()) + (p->spill ? p->spill->items() : 0);
    std::deque<ModiData*> kept;
    for (ModiData* d : p->items) {
      if (drop(d)) {
        unhold_item(p, d);
        modi_free_item(d);
      } else {
        kept.push_back(d);
      }
    }
    p->items.swap(kept);
    if (p->spill) {
      bool ok = by_sp ? p->spill->drop_from_savepoint(arg) : p->spill->drop_statement(arg);
      if (!ok)
        reg_sys_trace("QMODI", "undo of (%d,%ld,%d) lost the spilled items", p->root, static_cast<long>(p->trans_id),
                      p->parti);
      // An empty file is removed here, and a later spill makes a new one. The entry stays in the
      // transaction even with no items left, so a commit still finds it.
      if (p->spill->items() == 0) p->spill.reset();
    }
    int64_t after = static_cast<int64_t>(p->items.size()) + (p->spill ? p->spill->items() : 0);
    bool emptied = before > 0 && after == 0;
    if (emptied && (p->flags & 2))
      reg_sys_trace("QMODI", after_text, p->root, static_cast<long>(p->trans_id), p->parti, p->major);
  }
  modi_monitor.undo_num.fetch_add(1, std::memory_order_relaxed);
}

// ---- Message thread

std::mutex queue_mtx;
std::condition_variable queue_cv;
std::deque<std::vector<uint8_t>> queue;
// Running counts of messages put in and finished; flush_modi_msg_queue compares them.
uint64_t queued_num = 0, handled_num = 0;  // under queue_mtx
// Room of the queue, under queue_mtx: bytes of data messages queued, room
// granted and not yet used (per node and in all), the peak and the
// messages that came beyond their room, the asks refused.
int64_t queue_bound = MODI_QUEUE_BOUND;
int64_t queued_bytes = 0, granted_total = 0, queued_peak = 0, over_num = 0, refused_num = 0;
int64_t granted[MAX_NODE_ID + 1];
// Bytes waiting in the writers' queues, and their peak.
std::atomic<int64_t> writer_bytes{0}, writer_peak{0};

// Used when a message is queued and again when it is finished, so queued_bytes goes down by
// exactly what it went up.
bool is_data(const std::vector<uint8_t>& m) { return m.size() >= sizeof(Msg) && m[offsetof(Msg, type)] == MSG_MODI_DAT; }

// A data message of node queued: it uses the node's room (under queue_mtx).
void use_room(uint16_t node, int64_t bytes) {
  int64_t& g = granted[node <= MAX_NODE_ID ? node : 0];
  // Uses up to what was granted: with 100 granted, a message of 150 takes 100, leaves 0 and counts
  // in over_num. It is queued all the same, with its full 150 bytes.
  int64_t take = bytes < g ? bytes : g;
  g -= take;
  granted_total -= take;
  if (take < bytes) over_num++;
  queued_bytes += bytes;
  if (queued_bytes > queued_peak) queued_peak = queued_bytes;
}

void on_rfc_room(uint16_t src, BodyReader& in, BodyWriter& out) {
  int64_t need = static_cast<int64_t>(in.ui8());
  int64_t ask = static_cast<int64_t>(in.ui8());
  // No message is longer than the most datagrams a joined one may have.
  int64_t most = int64_t{MSG_FRAGS_MAX} * (clu_cfg.msg_data_size > 0 ? clu_cfg.msg_data_size : 65536);
  // The values arrive unsigned, so one above the signed range shows up here as negative. A need
  // beyond the longest message is an error, while a large ask is merely cut down.
  if (need < 0 || ask < 0 || need > most) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  if (ask > most) ask = most;
  out.put_ui8(static_cast<uint64_t>(modi_grant_room(src, need, ask)));
}
std::condition_variable handled_cv;
std::atomic<bool> running{false};

void handle_one(const std::vector<uint8_t>& m) {
  if (m.size() < sizeof(Msg)) return;
  uint8_t type = m[offsetof(Msg, type)];
  if (type == MSG_MODI_DAT) {
    modi_on_data(m.data(), m.size());
  } else if ((type == MSG_MODI_CTL || type == MSG_MODI_PEER) && m.size() == sizeof(MsgModiCtl)) {
    MsgModiCtl c;
    memcpy(&c, m.data(), sizeof c);
    modi_on_ctl(c);
  }
}

void modi_msg_handle_daem(Thd*) {
  modi_thread_priority("modification-log message thread");
  modi_msg_loop();
}

// ---- Write-lock daemon

struct WlockReq {
  // Requests live on the stack of modi_wlock_request; the queues hold plain pointers to them.
  int code;
  uint16_t node;
  bool done = false;
};
std::mutex wlock_mtx;
std::condition_variable wlock_cv;     // the daemon's queue
std::condition_variable wlock_done;   // the requesters
std::deque<WlockReq*> wlock_queue;
std::deque<WlockReq*> wlock_waiting;  // pauses behind a held one
std::atomic<bool> wlock_started{false};

void finish_req(WlockReq* r) {
  {
    std::lock_guard<std::mutex> g(wlock_mtx);
    // Once done is set and the mutex released, the requester may return and r is gone. Nothing may
    // read r after finish_req.
    r->done = true;
  }
  wlock_done.notify_all();
}

// A pause held for nobody now: the next waiting pause takes the lock.
void serve_waiting_pause() {
  for (;;) {
    WlockReq* r = nullptr;
    {
      std::lock_guard<std::mutex> g(wlock_mtx);
      if (modi_pause_node() != 0 || wlock_waiting.empty()) return;
      r = wlock_waiting.front();
      wlock_waiting.pop_front();
    }
    // A dead requester gets no pause, as it could not resume it. Its request is finished and the
    // next one is tried.
    if (!node_alive(r->node)) {
      finish_req(r);
      continue;
    }
    pause_modi_send(r->node);
    finish_req(r);
  }
}

void modi_wlock_handle_daem(Thd*) {
  modi_thread_priority("modification write-lock daemon");
  for (;;) {
    WlockReq* r = nullptr;
    {
      std::unique_lock<std::mutex> g(wlock_mtx);
      // The wait ends after 10 ms even without a request, so check_unlock_wlock and the waiting
      // pauses get their turn regularly.
      wlock_cv.wait_for(g, std::chrono::milliseconds(10), [] { return !wlock_queue.empty(); });
      if (!wlock_queue.empty()) {
        r = wlock_queue.front();
        wlock_queue.pop_front();
      }
    }
    check_unlock_wlock();
    serve_waiting_pause();
    if (!r) continue;
    if (r->code == RMC_PAUSE_MODI) {
      // One pause is held at a time. This request stays unfinished, which keeps its requester
      // blocked until serve_waiting_pause reaches it.
      if (modi_pause_node() != 0) {
        std::lock_guard<std::mutex> g(wlock_mtx);
        wlock_waiting.push_back(r);  // answered when the held pause ends
        continue;
      }
      pause_modi_send(r->node);
    } else {
      resume_modi_send(r->node);
      serve_waiting_pause();
    }
    finish_req(r);
  }
}

int on_rmc_pause(uint16_t src, const unsigned char*, int, unsigned char*, int) {
  // Returns once the daemon has finished the request or the requesting node has died, so the
  // caller's answer waits for the pause itself.
  modi_wlock_request(RMC_PAUSE_MODI, src);
  return 0;
}
int on_rmc_resume(uint16_t src, const unsigned char*, int, unsigned char*, int) {
  modi_wlock_request(RMC_RESUME_MODI, src);
  return 0;
}
int on_rmc_flush(uint16_t, const unsigned char*, int, unsigned char*, int) { return 0; }

std::vector<uint16_t> client_nodes() {
  std::vector<uint16_t> ids;
  for (int n = 1; n <= clu_node_num && n <= MAX_NODE_ID; n++)
    if (clu_nodes[n].node_id > 0 && (clu_nodes[n].flags & NODE_QUERY) && clu_nodes[n].state == NODE_ALIVE)
      ids.push_back(static_cast<uint16_t>(n));
  return ids;
}

void call_clients(int16_t code) {
  std::vector<uint16_t> ids = client_nodes();
  if (ids.empty()) return;
  // A QVEx1 ends here: callers of the three rmc_ functions below do not learn that the call
  // failed.
  try {
    rmc_call(code, ids.data(), static_cast<int>(ids.size()), RMC_ALIVE_ONLY, nullptr, 0, nullptr, 0, 0);
  } catch (QVEx1&) {
  }
}

void on_msg_modi(MsgBuff* b) { deliver_modi_chain(b); }

}  // namespace

// These hooks run under hash_mtx when write_items and on_commit call them, so they must not call
// back into functions that lock it. The item or run passed in belongs to the hook. Without an item
// hook the items are freed, and without modi_log_after_written a commit is answered at once.
void (*modi_log_write_item)(ModiData* item) = nullptr;
void (*modi_log_write_run)(int parti, ModiSpill* run, int64_t commit_time) = nullptr;
void (*modi_log_after_written)(int parti, void (*done)(void* arg), void* arg) = nullptr;
void (*modi_ack_root)(uint16_t root, uint64_t trans_id) = default_ack;
void (*modi_post_ctl)(uint16_t node, const MsgModiCtl& msg) = default_post_ctl;

ModiData* modi_new_item(uint32_t n) {
  auto* d = static_cast<ModiData*>(calloc(1, sizeof(ModiData) + n));
  if (!d) raise_mem_err(64);
  d->head.length = static_cast<int32_t>(n);
  return d;
}

void modi_free_item(ModiData* d) { free(d); }

std::vector<ModiParti> modi_assign_partis(const std::vector<ModiSrv>& tab, uint16_t node, int parti_num) {
  std::vector<ModiParti> out(MODI_PARTI_MAX, ModiParti{0, 0, 0});
  size_t n = tab.size();
  if (n == 0) return out;
  int count = parti_num < 1 ? 1 : (parti_num > MODI_PARTI_MAX ? MODI_PARTI_MAX : parti_num);
  for (int p = 0; p < count; p++) {
    // Partitions go round the servers, with the next server as mirror. With nodes 1, 2 and 3,
    // partition 4 has i = 1 and j = 2: node 2 is major and node 3 mirror.
    size_t i = static_cast<size_t>(p) % n, j = (i + 1) % n;
    uint16_t major = tab[i].node, mirror = tab[j].node;
    // With a single server i and j are the same, so major and mirror are this node; the peer
    // becomes 0 and no copy is expected.
    if (major == node) out[p] = ModiParti{1, 1, mirror == node ? uint16_t{0} : mirror};
    else if (mirror == node) out[p] = ModiParti{1, 0, major};
  }
  return out;
}

ModiParti modi_parti_state(int parti) {
  if (parti < 0 || parti >= MODI_PARTI_MAX) return ModiParti{};
  std::lock_guard<std::mutex> g(hash_mtx);
  return partis[parti];
}

void init_modi_log_hash_tab(const std::vector<ModiParti>& list) {
  std::lock_guard<std::mutex> g(hash_mtx);
  for (auto& [key, t] : trans_tab) {
    for (TransParti* p : t->partis) {
      // Entries are freed directly instead of through remove_parti, which would change the list
      // being walked. The peer lists then hold dangling pointers until they are cleared below.
      free_items(p);
      delete p;
    }
    delete t;
  }
  trans_tab.clear();
  for (auto& l : peer_lists) l.clear();
  held_bytes = held_peak = spilled_bytes = spill_failed = 0;
  spill_failing = false;
  // writer_bytes keeps its value because the writers still have those bytes queued; the peak
  // starts again from there.
  writer_peak = writer_bytes.load();
  for (int p = 0; p < MODI_PARTI_MAX; p++) partis[p] = p < static_cast<int>(list.size()) ? list[p] : ModiParti{};
}

void modi_on_data(const uint8_t* msg, size_t len) {
  if (len < sizeof(MsgModiDat)) return;
  MsgModiDat h;
  memcpy(&h, msg, sizeof h);
  size_t n = len - sizeof h;
  if (n > 0x7FFFFFFF) return;
  ModiData* d = modi_new_item(static_cast<uint32_t>(n));
  d->sp_no = h.sp_no;
  d->cmd_no = h.cmd_no;
  d->head.trans_id = h.trans_id;
  d->head.action = h.action;
  d->head.parti = h.parti;
  // This node becomes the root in the transaction's key, so it has to match the root_node that the
  // commit will carry. A value in unused26 goes before the sender of the message.
  d->head.src_node = h.unused26 != 0 ? h.unused26 : h.h.src_node;
  d->head.db_id = h.db_id;
  d->head.cap_time = h.cap_time;
  d->head.obj_id = h.obj_id;
  d->head.lob_refs = h.lob_refs;
  memcpy(d->payload(), msg + sizeof h, n);
  // Locked after the item has been built, so the payload is copied outside the mutex.
  std::lock_guard<std::mutex> g(hash_mtx);
  if (h.action < MODI_ACT_DDL_FIRST) {
    if (!partis[h.parti].served) {  // not ours: a stale routing table of the sender
      reg_sys_trace("QMODI", "item of partition %d not served here from node %d", h.parti, h.h.src_node);
      modi_free_item(d);
      return;
    }
    reg_modi_item(d->head.src_node, d);
    return;
  }
  // DDL and file switch: a copy in every partition served here.
  for (int p = 0; p < MODI_PARTI_MAX; p++) {
    if (!partis[p].served) continue;
    ModiData* c = static_cast<ModiData*>(malloc(sizeof(ModiData) + n));
    if (!c) {
      modi_free_item(d);
      raise_mem_err(64);
    }
    memcpy(c, d, sizeof(ModiData) + n);
    c->prev = c->next = nullptr;
    // Each copy gets its own partition number, since reg_modi_item files an item by the number in
    // its header.
    c->head.parti = static_cast<uint8_t>(p);
    reg_modi_item(c->head.src_node, c);
  }
  modi_free_item(d);
}

void modi_on_ctl(const MsgModiCtl& m) {
  modi_monitor.ctl_num.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(hash_mtx);
  if (m.h.type == MSG_MODI_PEER) {
    if (m.code == MODI_CTL_PEER_COMMIT) on_peer_commit(m);
    return;
  }
  ModiTrans* t = find_trans(m.root_node, m.trans_id);
  // Nothing is held for this transaction, so a commit has nothing to wait for and is answered at
  // once; otherwise the root would get no answer. Undo requests have nothing to remove.
  if (!t) {
    if (m.code == MODI_CTL_COMMIT) {
      modi_ack_root(m.root_node, m.trans_id);
      reg_sys_trace("QMODI", "null trans commit %d,%ld", m.root_node, static_cast<long>(m.trans_id));
    }
    return;
  }
  switch (m.code) {
    case MODI_CTL_COMMIT: on_commit(m, t); break;
    case MODI_CTL_ROLLBACK: {
      // Walks a copy since remove_parti edits t->partis. Items and spill files are dropped
      // unwritten.
      std::vector<TransParti*> list(t->partis.begin(), t->partis.end());
      for (TransParti* p : list) remove_parti(p);
      free_trans_if_empty(t);
      modi_monitor.undo_num.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    case MODI_CTL_ROLLBACK_TO:
      undo_items(t, true, m.arg, "undo to after major commit (%d,%ld,%d) is major %d");
      break;
    case MODI_CTL_UNDO_CMD:
      undo_items(t, false, m.arg, "undo cmd after major commit (%d,%ld,%d) is major %d");
      break;
    default: break;
  }
}

void modi_on_node_dead(uint16_t node) {
  set_modi_srv_ready(node, false);
  modi_forget_room(node);
  if (node <= MAX_NODE_ID) {
    std::lock_guard<std::mutex> q(queue_mtx);
    // Room the dead node was granted and did not use goes back to the others.
    granted_total -= granted[node];
    granted[node] = 0;
  }
  std::lock_guard<std::mutex> g(hash_mtx);
  bool serves = false;
  for (ModiParti& p : partis) {
    serves |= p.served != 0;
    // This server takes the partition over, so entries made from now on are written at their
    // root's commit.
    if (p.served && p.peer == node) p.major = 1;
  }
  if (!serves) return;
  // In commit order: the entries written here continue their partitions
  // as the dead peer would have written them. Uncommitted ones last.
  std::vector<ModiTrans*> all;
  for (auto& [key, t] : trans_tab) all.push_back(t);
  auto order = [](const ModiTrans* t) {
    // Sorts by commit time, then root and id. Commit times 500, 0 and 300 come out as 300, 500, 0,
    // since 0 counts as INT64_MAX.
    return std::make_tuple(t->commit_time == 0 ? INT64_MAX : t->commit_time, t->root, t->id);
  };
  std::sort(all.begin(), all.end(), [&](const ModiTrans* a, const ModiTrans* b) { return order(a) < order(b); });
  for (ModiTrans* t : all) {
    std::vector<TransParti*> list(t->partis.begin(), t->partis.end());
    for (TransParti* p : list) {
      long id = static_cast<long>(p->trans_id);
      if (partis[p->parti].peer == node) {
        // The root's commit is here, but the peer commit can no longer come from the dead node, so
        // the copy is written now. Without a root commit the entry turns major, leaves the peer
        // list and is written when that commit arrives.
        if (p->flags & 1) {
          reg_sys_trace("QMODI", "mirror dead write modilog(%d,%ld,%d) is major %d", p->root, id, p->parti, p->major);
          write_items(p, t->commit_time);
          remove_parti(p);
        } else {
          reg_sys_trace("QMODI", "mirror dead switch major (%d,%ld,%d) is major %d", p->root, id, p->parti, p->major);
          p->major = 1;
          off_peer_list(p);
        }
      } else if (p->root == node) {
        // The flags say that the major saw the commit though the root's own message did not arrive
        // here, so the copy is written. Any other entry of a dead root is dropped.
        if (p->flags == 2 && p->major == 0) {
          reg_sys_trace("QMODI", "no commit write copy while mirror commit (%d,%ld,%d) is major %d", node, id,
                        p->parti, 0);
          write_items(p, p->commit_time);
        } else {
          reg_sys_trace("QMODI", "root node dead ignore (%d,%ld,%d) is major %d", p->root, id, p->parti, p->major);
        }
        remove_parti(p);
      }
    }
    free_trans_if_empty(t);
  }
  // Cleared last because the loop above recognises the affected partitions by this peer number.
  for (ModiParti& p : partis)
    if (p.peer == node) p.peer = 0;
}

void send_hash_modis(RpcPipe* pipe, int parti, uint8_t flag) {
  assert(parti >= 0 && parti < MODI_PARTI_MAX);
  struct Free {
    void operator()(ModiData* d) const { modi_free_item(d); }
  };
  using Item = std::unique_ptr<ModiData, Free>;
  // Copies, so that the pipe is not written under the mutex (a death of the
  // joiner, handled under it, ends the pipe): of a spill file a file.
  struct HeldCopy {
    std::unique_ptr<ModiSpill> run;
    Item item;
  };
  std::vector<HeldCopy> copies;
  {
    std::lock_guard<std::mutex> g(hash_mtx);
    for (auto& [key, t] : trans_tab)
      for (TransParti* p : t->partis) {
        if (p->parti != parti) continue;
        // The file's copy goes in before the items in memory, so the joiner receives the entry in
        // arrival order.
        if (p->spill) {
          std::unique_ptr<ModiSpill> c = p->spill->copy("JOIN");
          if (!c) qv_raise(ERR_ERROR, err::MODI_SEND);
          copies.push_back(HeldCopy{std::move(c), nullptr});
        }
        for (const ModiData* d : p->items) {
          ModiData* c = modi_new_item(static_cast<uint32_t>(d->head.length));
          copies.push_back(HeldCopy{nullptr, Item(c)});
          memcpy(c, d, sizeof(ModiData) + static_cast<size_t>(d->head.length));
          c->prev = c->next = nullptr;
        }
      }
  }
  auto send = [pipe](const ModiData* d) {
    int32_t size = static_cast<int32_t>(sizeof(ModiData)) + d->head.length;
    rpc_send(pipe, &size, sizeof size);
    rpc_send(pipe, d, static_cast<size_t>(size));
  };
  for (const HeldCopy& c : copies) {
    if (c.item) {
      send(c.item.get());
    } else if (!c.run->read_each([&](ModiData* d) {
                 // Frees the item even when sending raises an error.
                 Item owned(d);
                 send(d);
               })) {
      qv_raise(ERR_ERROR, err::MODI_SEND);
    }
  }
  // A size of 0 ends the stream. It cannot be mistaken for a record, whose size is at least that
  // of ModiData.
  int32_t end = 0;
  rpc_send(pipe, &end, sizeof end);
  rpc_flush(pipe);
  std::lock_guard<std::mutex> g(hash_mtx);
  for (auto& [key, t] : trans_tab)
    for (TransParti* p : t->partis)
      if (p->parti == parti && p->major == flag) p->major = flag ? 0 : 1;
}

void recv_hash_modis(RpcPipe* pipe, int parti) {
  assert(parti >= 0 && parti < MODI_PARTI_MAX);
  for (;;) {
    int32_t size = 0;
    rpc_read(pipe, &size, sizeof size);
    if (size == 0) return;
    // Checked before anything is allocated, so a wrong size word cannot ask for a huge block. The
    // subtraction is done in 64 bits.
    if (size < static_cast<int32_t>(sizeof(ModiData)) || size - static_cast<int64_t>(sizeof(ModiData)) > modi_max_payload())
      qv_raise(ERR_ERROR, err::RFC_ARG);
    ModiData h;
    rpc_read(pipe, &h, sizeof h);
    if (h.head.length != size - static_cast<int32_t>(sizeof h) || h.head.parti != parti)
      qv_raise(ERR_ERROR, err::RFC_ARG);
    ModiData* d = modi_new_item(static_cast<uint32_t>(h.head.length));
    d->sp_no = h.sp_no;
    d->cmd_no = h.cmd_no;
    d->head = h.head;
    try {
      if (h.head.length > 0) rpc_read(pipe, d->payload(), static_cast<size_t>(h.head.length));
    } catch (...) {
      modi_free_item(d);
      throw;
    }
    // Locked per item, so a slow pipe does not hold up the server. A new entry takes its major
    // from partis as it stands at this moment.
    std::lock_guard<std::mutex> g(hash_mtx);
    reg_modi_item(d->head.src_node, d);
  }
}

void modi_set_parti(int parti, uint8_t major, uint16_t peer) {
  assert(parti >= 0 && parti < MODI_PARTI_MAX);
  std::lock_guard<std::mutex> g(hash_mtx);
  // Changes the table alone; entries already held keep the major they have.
  partis[parti].served = 1;
  partis[parti].major = major;
  partis[parti].peer = peer;
}

int modi_held_trans() {
  std::lock_guard<std::mutex> g(hash_mtx);
  return static_cast<int>(trans_tab.size());
}

int modi_held_partis() {
  std::lock_guard<std::mutex> g(hash_mtx);
  int n = 0;
  for (auto& [key, t] : trans_tab) n += static_cast<int>(t->partis.size());
  return n;
}

void deliver_modi_chain(MsgBuff* chain) {
  std::vector<uint8_t> m;
  const Msg* h = chain->msg();
  // Read now because the chain is freed before the sender is needed for use_room.
  uint16_t h_src = h->src_node;
  if (h->type == MSG_MODI_DAT) {
    m = modi_join(chain);
  } else if (!chain->next_frag && h->length == sizeof(MsgModiCtl) && h->length <= chain->cap) {
    const auto* b = reinterpret_cast<const uint8_t*>(h);
    m.assign(b, b + sizeof(MsgModiCtl));
  }
  modi_free_chain(chain);
  if (m.empty()) return;
  if (!running.load()) {
    // Nothing is held before the server runs, so a commit is answered here to keep its root from
    // waiting. Other messages are dropped.
    if (m[offsetof(Msg, type)] == MSG_MODI_CTL) {
      MsgModiCtl c;
      memcpy(&c, m.data(), sizeof c);
      if (c.code == MODI_CTL_COMMIT) {
        reg_sys_trace("QMODI", "immediate modi resp  before modi_srv_started trans(%d,%ld)", c.root_node,
                      static_cast<long>(c.trans_id));
        modi_ack_root(c.root_node, c.trans_id);
      }
    }
    return;
  }
  {
    std::lock_guard<std::mutex> g(queue_mtx);
    // Counted before the move, after which m no longer has its size.
    if (is_data(m)) use_room(h_src, static_cast<int64_t>(m.size()));
    queue.push_back(std::move(m));
    queued_num++;
  }
  queue_cv.notify_one();
}

void set_modi_queue_bound(int64_t bytes) {
  std::lock_guard<std::mutex> g(queue_mtx);
  queue_bound = bytes < 4096 ? 4096 : bytes;
}

int64_t modi_room_grant(int64_t bound, int64_t queued, int64_t granted_all, int64_t need, int64_t ask) {
  int64_t free_room = bound - queued - granted_all;
  // A message larger than the whole bound passes when the queue is empty; it would otherwise be
  // refused for good.
  if (need > free_room && !(queued == 0 && need > bound)) return 0;
  int64_t grant = need;
  int64_t more = (ask < need ? need : ask) - need;
  // The extra beyond need is capped at an eighth of the bound. With bound 800, 200 queued and 100
  // granted, 500 are free; need 100 and ask 400 want 300 more, get 100, and the grant is 200.
  if (more > bound / 8) more = bound / 8;
  if (more > free_room - need) more = free_room - need;
  if (more > 0) grant += more;
  return grant;
}

int64_t modi_grant_room(uint16_t node, int64_t need, int64_t ask) {
  if (ask < need) ask = need;
  std::lock_guard<std::mutex> g(queue_mtx);
  // Before the server runs everything is dropped on arrival.
  if (!running.load() || node > MAX_NODE_ID) return ask;
  // Memory full and nothing can be spilled: the senders wait, then fail.
  bool full = spill_failing.load() && held_bytes.load() >= modi_hold_limit();
  // The writers lag: the senders wait until they drain.
  full = full || writer_bytes.load() >= queue_bound;
  // A grant of 0 means refused. Otherwise the grant is booked on the node until use_room or its
  // death takes it back.
  int64_t grant = full ? 0 : modi_room_grant(queue_bound, queued_bytes, granted_total, need, ask);
  if (grant == 0) refused_num++;
  granted[node] += grant;
  granted_total += grant;
  return grant;
}

void set_modi_hold_limit(int64_t bytes) { hold_override = bytes < 0 ? 0 : bytes; }

int64_t modi_hold_limit() {
  int64_t o = hold_override.load();
  // An override of 0 falls back to the configured value, which is in MB: 64 gives 67,108,864
  // bytes.
  return o > 0 ? o : static_cast<int64_t>(g_modify_log_hold_len) << 20;
}

ModiHoldFigures modi_hold_figures() {
  return ModiHoldFigures{held_bytes.load(), held_peak.load(), spilled_bytes.load(), modi_spill_files(),
                         spill_failed.load()};
}

void modi_writer_queued(int64_t bytes) {
  // Takes a positive count when bytes enter the writers' queues and a negative one when they
  // leave; the sum must not drop below zero.
  int64_t now = writer_bytes.fetch_add(bytes) + bytes;
  assert(now >= 0);
  raise_peak(writer_peak, now);
}

ModiQueueFigures modi_queue_figures() {
  std::lock_guard<std::mutex> g(queue_mtx);
  return ModiQueueFigures{queued_peak, over_num, refused_num, writer_bytes.load(), writer_peak.load()};
}

void modi_msg_loop() {
  for (;;) {
    std::vector<uint8_t> m;
    {
      std::unique_lock<std::mutex> g(queue_mtx);
      queue_cv.wait(g, [] { return !queue.empty(); });
      m = std::move(queue.front());
      queue.pop_front();
    }
    try {
      // Runs without queue_mtx, since handling locks hash_mtx and may queue a message to this
      // node.
      handle_one(m);
    } catch (QVEx& e) {
      reg_sys_trace("QMODI", "message of type %d failed: error %d", m.size() > 2 ? m[2] : 0, e.err_no);
    }
    {
      std::lock_guard<std::mutex> g(queue_mtx);
      // The bytes are released after handling, so a message in work still takes up room. Failed
      // messages count as handled too, or flush_modi_msg_queue would wait without end.
      if (is_data(m)) queued_bytes -= static_cast<int64_t>(m.size());
      handled_num++;
    }
    handled_cv.notify_all();
  }
}

void start_modi_server(bool launch, int writer_num) {
  // A second call does nothing. Without launch the server merely accepts messages, and no thread
  // is made here to handle them.
  if (running.exchange(true) || !launch) return;
  set_thd_body(THD_MODI_MSG, modi_msg_handle_daem);
  make_modi_srv_thds(writer_num);
}

bool modi_srv_running() { return running.load(); }

void flush_modi_msg_queue() {
  if (!running.load()) return;
  std::unique_lock<std::mutex> g(queue_mtx);
  // Waits for what is queued at this moment, not for later arrivals: with 12 queued and 9 handled
  // it returns at 12. The message thread must not call it, as its own message is not yet counted
  // as handled.
  uint64_t target = queued_num;
  handled_cv.wait(g, [&] { return handled_num >= target; });
}

void init_modi_wlock_mgr() {
  if (wlock_started.exchange(true)) return;
  set_thd_body(THD_MODI_WLOCK, modi_wlock_handle_daem);
  make_modi_wlock_maint_thd();
}

void modi_wlock_request(int code, uint16_t node) {
  WlockReq r{code, node};
  std::unique_lock<std::mutex> g(wlock_mtx);
  if (!wlock_started.load()) return;
  // The daemon gets a pointer to this stack frame, so the function may return only when r is done
  // or out of both queues.
  wlock_queue.push_back(&r);
  wlock_cv.notify_one();
  // A pause behind another one waits while its requester lives.
  while (!r.done) {
    wlock_done.wait_for(g, std::chrono::milliseconds(10));
    if (r.done) break;
    if (!node_alive(node)) {
      auto drop = [&](std::deque<WlockReq*>& q) {
        for (auto it = q.begin(); it != q.end(); ++it)
          if (*it == &r) {
            q.erase(it);
            return true;
          }
        return false;
      };
      // If r is in neither queue, the daemon is working on it and will set done, so the wait goes
      // on even though the node is dead.
      if (drop(wlock_waiting) || drop(wlock_queue)) return;
    }
  }
}

void rmc_pause_modi_send() { call_clients(RMC_PAUSE_MODI); }
void rmc_resume_modi_send() { call_clients(RMC_RESUME_MODI); }
void rmc_flush_modi_msgs() { call_clients(RMC_FLUSH_MODI); }

void modi_thread_priority(const char* what) {
  sched_param sp{};
  sp.sched_priority = 25;
  int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
  // A refusal is traced and the thread carries on with its default scheduling.
  if (rc != 0) reg_sys_trace("MODI", "%s runs at the default policy: round-robin priority refused (%d)", what, rc);
}

void register_modi_srv() {
  // The three message types share one handler because deliver_modi_chain tells them apart by their
  // header.
  set_msg_handler(MSG_MODI_DAT, on_msg_modi, true);
  set_msg_handler(MSG_MODI_CTL, on_msg_modi, true);
  set_msg_handler(MSG_MODI_PEER, on_msg_modi, true);
  set_rmc_handler(RMC_PAUSE_MODI, on_rmc_pause);
  set_rmc_handler(RMC_RESUME_MODI, on_rmc_resume);
  set_rmc_handler(RMC_FLUSH_MODI, on_rmc_flush);
  set_rfc_handler(RFC_MODI_ROOM, on_rfc_room);
  set_rpc_service(RPC_MODI_BLOB, _modi_recv_blob);
}
