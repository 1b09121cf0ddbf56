// Pending system operations on the spare master (see sys_oper.h).
#include "cluster/sys_oper.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "cluster/clu_gstore_calls.h"
#include "cluster/clu_rfc.h"
#include "cluster/listener_reg.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/gstore_master.h"
#include "storage/btree_page.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/wal.h"

namespace {

std::atomic<uint64_t> sys_op_id_gen{0};

// fetch_add returns the old value, so the first key is 1. Key 0 is kept for "nothing registered",
// which the queue and the calls below test for.
uint32_t new_key() { return static_cast<uint32_t>(sys_op_id_gen.fetch_add(1) + 1); }

void save_written_through(GStore& rec) { sys_save_gstore(rec, true); }

// A record sent as a data block: exactly one record.
GStore get_rec_block(BodyReader& in) {
  uint16_t n = in.ui2();
  // The length sent ahead of the record must match exactly, because the read that follows takes
  // one record and does not look at n.
  if (n != sizeof(GStore)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  return get_gstore_rec(in);
}

// Kinds not named here fall to btree, so a new split kind needs a case both here and in
// split_code.
LetKind let_kind_of(SysOperKind k) {
  switch (k) {
    case SysOperKind::split_bitmap: return LetKind::bitmap;
    case SysOperKind::split_fulltext: return LetKind::fulltext;
    case SysOperKind::split_rtree: return LetKind::rtree;
    default: return LetKind::btree;
  }
}
// The largest descriptor of any kind.
constexpr int kDescMax = MAX_IROW_LEN + BTLET_FORM.offs_at;

// The mutex of group g's system space, which guards its records.
pthread_mutex_t* group_mutex(int g) {
  // The range is tested before all_spaces is indexed; group 0 is refused like a group without a
  // space.
  Tablespace* ts = g > 0 && g < MAX_SPACE_NUM ? all_spaces[g] : nullptr;
  if (!ts) qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
  return &ts->mutex;
}

// An append: the four records applied here at once (the group's free head,
// the list's head, its old tail, the appended record), then queued. A free
// list out of step with the registrant's is applied while the registrant
// lives (it is the one that knows) and ignored once it is gone.
void on_reg_append(uint16_t, BodyReader& in, BodyWriter&) {
  // The four records are read in the order rfc_reg_append_gstore writes them, with the key last.
  GStore ctl = get_gstore_rec(in), head = get_gstore_rec(in), tail = get_gstore_rec(in), rec = get_gstore_rec(in);
  uint32_t key = in.ui4();
  {
    // Held from the reading of the free head to the last save, so the head that was compared is
    // still the current one when the new records replace it.
    MutexGuard m(group_mutex(gsto_group(head.gsto_no, gsto_grp_num())));
    GStore* local = cache_get_gstore(gsto_group(head.gsto_no, gsto_grp_num()), 0);
    uint32_t free_no = local ? local->next_no : 0;
    // An append takes the first free record, so the local free head must be the appended record's
    // number. With a local head of 57 and rec 57 the lists agree; with 60 and rec 57 they do not.
    // A missing control record counts as 0.
    if (free_no != rec.gsto_no) {
      bool gone = mirror_nid == 0 || !node_alive(mirror_nid);
      reg_sys_trace(gone ? "GSTO_ERR" : "GSTO_WARNING",
                    gone ? "append reg gstore ignored local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)"
                         : "append reg gstore exception local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)",
                    free_no, ctl.next_no, head.gsto_no, tail.gsto_no, rec.gsto_no);
      // Nothing is logged, cached or queued in this case, so a late append cannot overwrite the
      // lists of a node whose registrant is gone.
      if (gone) return;
    }
    const GStore* imgs[4] = {&ctl, &head, &tail, &rec};
    // One log entry covers all four images and is written before the cache and the saves, which
    // need its position.
    uint64_t pos = log_gstore_images(XT_APPEND_GSTORE, imgs, 4);
    for (const GStore* r : imgs) cache_set_gstore(*r);
    for (const GStore* r : imgs) save_gstore_ctl(r, pos);
  }
  // Queued after the block has ended, so the queue's mutex is not taken while the space mutex is
  // held. The key is the registrant's, by which it later takes the entry back.
  SysOper op{};
  op.kind = SysOperKind::append;
  op.key = key;
  op.nos[0] = head.gsto_no;
  op.nos[1] = tail.gsto_no;
  op.nos[2] = rec.gsto_no;
  sys_op_que().push(std::move(op));
}

// A drop: both records logged, cached and saved, then queued.
void on_reg_drop(uint16_t, BodyReader& in, BodyWriter&) {
  GStore first = get_gstore_rec(in), second = get_gstore_rec(in);
  uint32_t key = in.ui4();
  const GStore* imgs[2] = {&first, &second};
  // The same order as for an append: log both images together, then cache them, then save them
  // with the log position. Only the second record's number and obj_key go into the queued entry.
  uint64_t pos = log_gstore_images(XT_SAVE_GSTORE2, imgs, 2);
  for (const GStore* r : imgs) cache_set_gstore(*r);
  for (const GStore* r : imgs) save_gstore_ctl(r, pos);
  SysOper op{};
  op.kind = SysOperKind::drop;
  op.key = key;
  op.nos[0] = second.gsto_no;
  op.obj_key = second.obj_key;
  sys_op_que().push(std::move(op));
}

// A truncation: the record cached and saved without redo, then queued.
void on_reg_trunc(uint16_t, BodyReader& in, BodyWriter&) {
  GStore rec = get_gstore_rec(in);
  uint32_t key = in.ui4();
  cache_set_gstore(rec);
  // Position 0 is passed because no log entry was written for this record.
  save_gstore_ctl(&rec, 0);
  SysOper op{};
  op.kind = SysOperKind::trunc;
  op.key = key;
  op.nos[0] = rec.gsto_no;
  sys_op_que().push(std::move(op));
}

// Unlike the append, drop and truncation handlers, this one applies nothing: the whole record
// waits in op.rec, where on_rereg_modify can still replace it.
void on_reg_modify(uint16_t, BodyReader& in, BodyWriter&) {
  SysOper op{};
  op.kind = SysOperKind::modify;
  op.rec = get_gstore_rec(in);
  op.key = in.ui4();
  sys_op_que().push(std::move(op));
}

void on_rereg_modify(uint16_t, BodyReader& in, BodyWriter&) {
  GStore r = get_gstore_rec(in);
  // The record is read before the key, as the sender writes them. The result is ignored, so a key
  // that is no longer queued changes nothing.
  sys_op_que().rereg_modify(in.ui4(), r);
}

void on_unreg(uint16_t, BodyReader& in, BodyWriter&) { sys_op_que().unreg(in.ui4()); }

// Reads the body in the order rfc_reg_split writes it. The entry is queued only once the
// descriptor and both record lengths have been checked, so a malformed request leaves no entry
// behind.
void on_reg_split(SysOperKind kind, BodyReader& in) {
  SysOper op{};
  op.kind = kind;
  op.db = in.i4();
  op.table = in.i4();
  op.index = in.i4();
  op.parti = in.i4();
  // The value still has to be read, or the descriptor's length would be taken from the wrong
  // bytes.
  in.ui4();  // the split store: not kept
  uint16_t n = in.ui2();
  const unsigned char* d = in.take(n);
  // The length computed from the descriptor itself must equal the length sent: a block of 40 bytes
  // holding a 36-byte descriptor is refused. An empty block is refused before let_desc_len looks
  // at it.
  if (n == 0 || let_desc_len(let_kind_of(kind), d, n) != n) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  op.desc.assign(d, d + n);
  op.new1 = get_rec_block(in);
  op.new2 = get_rec_block(in);
  op.key = in.ui4();
  // The new stores of a full-text split are saved at registration; those of the other kinds wait
  // for unreg or cleanup.
  if (kind == SysOperKind::split_fulltext) {
    sys_op_que().save(op.new1);
    sys_op_que().save(op.new2);
  }
  sys_op_que().push(std::move(op));
}

// These four only supply the kind, which the handler signature has no argument for.
void on_reg_split_bt(uint16_t, BodyReader& in, BodyWriter&) { on_reg_split(SysOperKind::split_btree, in); }
void on_reg_split_bmp(uint16_t, BodyReader& in, BodyWriter&) { on_reg_split(SysOperKind::split_bitmap, in); }
void on_reg_split_ft(uint16_t, BodyReader& in, BodyWriter&) { on_reg_split(SysOperKind::split_fulltext, in); }
void on_reg_split_rt(uint16_t, BodyReader& in, BodyWriter&) { on_reg_split(SysOperKind::split_rtree, in); }

int16_t split_code(SysOperKind k) {
  switch (k) {
    case SysOperKind::split_bitmap: return RFC_REG_SPLIT_BMPLET;
    case SysOperKind::split_fulltext: return RFC_REG_SPLIT_FTLET;
    case SysOperKind::split_rtree: return RFC_REG_SPLIT_RTLET;
    default: return RFC_REG_SPLIT_BTLET;
  }
}

}  // namespace

void SysOperQueue::push(SysOper op) {
  std::lock_guard<std::mutex> g(mtx_);
  q_.push_back(std::move(op));
}

// Replaces the record of the first entry with this key, whatever its kind. Key 0 matches nothing,
// even if an entry carries it.
bool SysOperQueue::rereg_modify(uint32_t key, const GStore& rec) {
  std::lock_guard<std::mutex> g(mtx_);
  for (SysOper& op : q_)
    if (op.key == key && key != 0) {
      op.rec = rec;
      return true;
    }
  return false;
}

// Called by unreg with mtx_ held. The mutex is not recursive, so the save function must not call
// back into a locking method of the queue.
void SysOperQueue::save_split(SysOper& op) {
  save_(op.new1);
  save_(op.new2);
}

// Takes the registrant's entry off the queue. For a split this is the moment its two new stores
// are saved; entries of other kinds are just removed.
bool SysOperQueue::unreg(uint32_t key) {
  if (key == 0) return false;
  std::lock_guard<std::mutex> g(mtx_);
  for (auto it = q_.begin(); it != q_.end(); ++it) {
    if (it->key != key) continue;
    // The entry is moved out first because erase destroys it, and the saves below still need its
    // records.
    SysOper op = std::move(*it);
    q_.erase(it);
    if (sys_oper_is_split(op.kind)) save_split(op);
    return true;
  }
  return false;
}

// Empties the queue from the oldest entry on, holding the mutex throughout, so a push waits until
// all entries are settled.
void SysOperQueue::cleanup() {
  std::lock_guard<std::mutex> g(mtx_);
  while (!q_.empty()) {
    SysOper op = std::move(q_.front());
    q_.pop_front();
    // The registrant built these stores before it registered; dropping the
    // entry would leave the spare master without records of them.
    if (!sys_oper_is_split(op.kind)) continue;
    // Each half is tested by itself, so one store can be saved while the other, no longer in use,
    // is skipped; unreg saves both without this test.
    if (gsto_in_use(op.new1)) save_(op.new1);
    if (gsto_in_use(op.new2)) save_(op.new2);
  }
}

size_t SysOperQueue::size() const {
  std::lock_guard<std::mutex> g(mtx_);
  return q_.size();
}

// Returns a copy taken under the lock, which later pushes and removals do not affect.
std::vector<SysOper> SysOperQueue::entries() const {
  std::lock_guard<std::mutex> g(mtx_);
  return {q_.begin(), q_.end()};
}

// The queue is built on the first call, with the write-through save as its save function.
SysOperQueue& sys_op_que() {
  static SysOperQueue q(save_written_through);
  return q;
}

namespace clu {

// Returns 0 without sending when there is no live spare master. Otherwise the key is chosen before
// the call and returned without looking at the call's outcome, so a nonzero key does not prove
// that the spare has queued the entry.
uint32_t rfc_reg_append_gstore(const GStore& ctl, const GStore& head, const GStore& tail, const GStore& rec) {
  uint16_t spare = live_spare_master();
  if (!spare) return 0;
  uint32_t key = new_key();
  rfc_quietly([&] {
    RfcCall c(spare, RFC_REG_APPEND_GSTORE);
    for (const GStore* r : {&ctl, &head, &tail, &rec}) put_gstore_rec(c.args(), *r);
    c.args().put_ui4(key);
    c.call();
  });
  return key;
}

uint32_t rfc_reg_modify_gstore(const GStore& rec) {
  uint16_t spare = live_spare_master();
  if (!spare) return 0;
  uint32_t key = new_key();
  rfc_quietly([&] {
    RfcCall c(spare, RFC_REG_MODIFY_GSTORE);
    put_gstore_rec(c.args(), rec);
    c.args().put_ui4(key);
    c.call();
  });
  return key;
}

void rfc_rereg_modify_gstore(uint32_t key, const GStore& rec) {
  uint16_t spare = live_spare_master();
  // Key 0 comes from a registration made without a spare, so there is no entry to replace, even if
  // a spare has come up since.
  if (!spare || key == 0) return;
  rfc_quietly([&] {
    RfcCall c(spare, RFC_REREG_MODIFY_GSTORE);
    put_gstore_rec(c.args(), rec);
    c.args().put_ui4(key);
    c.call();
  });
}

// Ends a registration; on the spare this also saves the new stores of a split. Key 0 is ignored,
// so callers can pass on whatever the registration returned.
void rfc_unreg_sys_oper(uint32_t key) {
  uint16_t spare = live_spare_master();
  if (!spare || key == 0) return;
  rfc_quietly([&] {
    RfcCall c(spare, RFC_UNREG_SYS_OPER);
    c.args().put_ui4(key);
    c.call();
  });
}

uint32_t rfc_reg_split(SysOperKind kind, int db, int table, int index, int parti, uint32_t gsto_no, const void* desc,
                       const GStore& new1, const GStore& new2) {
  uint16_t spare = live_spare_master();
  if (!spare) return 0;
  // The descriptor's length is computed from its own contents, bounded by kDescMax. A bad one
  // raises here, outside rfc_quietly and before a key is used up.
  int len = let_desc_len(let_kind_of(kind), desc, kDescMax);
  if (len <= 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  uint32_t key = new_key();
  rfc_quietly([&] {
    RfcCall c(spare, split_code(kind));
    BodyWriter& w = c.args();
    w.put_i4(db);
    w.put_i4(table);
    w.put_i4(index);
    w.put_i4(parti);
    w.put_ui4(gsto_no);
    // The descriptor and both records go as data blocks with a length in front, which on_reg_split
    // checks; the append and modify calls send their records through put_gstore_rec instead.
    w.put_data(desc, static_cast<uint32_t>(len));
    w.put_data(&new1, sizeof new1);
    w.put_data(&new2, sizeof new2);
    w.put_ui4(key);
    c.call();
  });
  return key;
}

uint32_t rfc_reg_split_btlet(int db, int table, int index, int parti, uint32_t gsto_no, const void* btlet,
                             const GStore& new1, const GStore& new2) {
  return rfc_reg_split(SysOperKind::split_btree, db, table, index, parti, gsto_no, btlet, new1, new2);
}

uint32_t rfc_reg_split_bmplet(int db, int table, int index, int parti, uint32_t gsto_no, const void* bmplet,
                              const GStore& new1, const GStore& new2) {
  return rfc_reg_split(SysOperKind::split_bitmap, db, table, index, parti, gsto_no, bmplet, new1, new2);
}

uint32_t rfc_reg_split_ftlet(int db, int table, int index, int parti, uint32_t gsto_no, const void* ftlet,
                             const GStore& new1, const GStore& new2) {
  return rfc_reg_split(SysOperKind::split_fulltext, db, table, index, parti, gsto_no, ftlet, new1, new2);
}

uint32_t rfc_reg_split_rtlet(int db, int table, int index, int parti, uint32_t gsto_no, const void* rtlet,
                             const GStore& new1, const GStore& new2) {
  return rfc_reg_split(SysOperKind::split_rtree, db, table, index, parti, gsto_no, rtlet, new1, new2);
}

}  // namespace clu

// Settles the queue only on a node that has the master flag without the spare flag, and only when
// the dead node was its mirror. It therefore has to run after the flags have changed but while
// mirror_nid still names the dead node.
void sys_oper_on_node_dead(uint16_t node) {
  uint16_t me = my_node_id();
  uint16_t flags = clu_nodes[me].flags;
  if ((flags & NODE_MASTER) && !(flags & NODE_SPARE) && node != 0 && node == mirror_nid) sys_op_que().cleanup();
}

// The split codes set here must stay paired with the kinds in split_code, since the handler chosen
// by the code decides how the descriptor is measured.
void register_sys_oper_calls() {
  set_rfc_handler(RFC_REG_APPEND_GSTORE, on_reg_append);
  set_rfc_handler(RFC_REG_DROP_GSTORE, on_reg_drop);
  set_rfc_handler(RFC_REG_TRUNC_GSTORE, on_reg_trunc);
  set_rfc_handler(RFC_REG_MODIFY_GSTORE, on_reg_modify);
  set_rfc_handler(RFC_REREG_MODIFY_GSTORE, on_rereg_modify);
  set_rfc_handler(RFC_UNREG_SYS_OPER, on_unreg);
  set_rfc_handler(RFC_REG_SPLIT_BTLET, on_reg_split_bt);
  set_rfc_handler(RFC_REG_SPLIT_BMPLET, on_reg_split_bmp);
  set_rfc_handler(RFC_REG_SPLIT_FTLET, on_reg_split_ft);
  set_rfc_handler(RFC_REG_SPLIT_RTLET, on_reg_split_rt);
}
