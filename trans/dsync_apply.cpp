// Apply lines, appliers' decoding and answers of page-change mirroring (see
// dsync_apply.h).
#include "trans/dsync_apply.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/bitmap.h"
#include "storage/btree.h"
#include "storage/dsync.h"
#include "storage/btree_page.h"
#include "storage/ftlet.h"
#include "storage/gstore.h"
#include "storage/heap_sync.h"
#include "storage/iot.h"
#include "storage/lob_tablet.h"
#include "storage/remote_call.h"
#include "storage/rtlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_copy.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "trans/tx.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

// Brings local copies of stores up to date with page changes received as messages, and tracks the
// answers their senders wait for. deliver_dsync_data copies a message onto the line its store
// number selects; the line's thread runs dsync_line_step, apply and dispatch, which decodes the
// body and calls storage's applier. One store's changes thus stay in arrival order while lines run
// in parallel. A failed change costs the local copy but is still answered. For a sending
// transaction, expect raises want_sync and on_dsync_resp raises done_sync until they meet.
// init_dsync_lines must come first: earlier messages are dropped.
DsyncNet g_dsync_net{};

namespace {

// A barrier shared by its waiter and the lines it was queued on: it lives
// until the last of them lets go, so a line that reaches it after the
// waiter gave up posts nothing that is gone.
struct Barrier {
  sem_t sema;
  // One reference for each line the barrier is queued on, plus one for the waiter.
  std::atomic<int> refs;
  // Set by a waiter that gives up; a line that finds it set skips the post and just lets go of its
  // reference.
  std::atomic<bool> abandoned{false};
};

// fetch_sub returns the count before the decrement, so exactly one caller sees 1 and destroys the
// barrier. The caller must not touch b afterwards.
void drop_ref(Barrier* b) {
  if (b->refs.fetch_sub(1) == 1) {
    sem_destroy(&b->sema);
    delete b;
  }
}

// A queued change (bytes copied from the transport) or a barrier.
struct Item {
  Item* next;
  Barrier* barrier;  // a barrier item: no bytes
  uint32_t len;
  // Flexible array: a change is allocated as sizeof(Item) + len, a barrier item as sizeof(Item)
  // alone. The bytes start with the MsgSync header.
  uint8_t bytes[];
};

// queued counts the items ever put on the line (under mutex), settled those
// its thread has finished with: equal, the line has nothing in hand.
struct Line {
  // Posted once per queued item, so the line's thread sleeps here while the list is empty.
  sem_t sema;
  pthread_mutex_t mutex;
  Item* head;
  Item* tail;
  uint64_t queued;
  std::atomic<uint64_t> settled;
};

Line lines[DSYNC_LINES_MAX];
// 0 until init_dsync_lines has run, which is how the other functions tell that there are no lines
// yet.
int line_num = 0;
pthread_mutex_t line_gen_mutex = PTHREAD_MUTEX_INITIALIZER;
// The number the next starting line thread takes, under line_gen_mutex.
int line_gen = 0;
// Messages refused before they reached a line: no lines yet, a wrong length, or no memory.
std::atomic<int64_t> dropped{0};
// Changes that reached a line but whose apply raised an error.
std::atomic<int64_t> failed{0};

// Appends it to the line; with only_busy, only when the line has an item
// queued or being applied (false: not queued).
bool enqueue(int line, Item* it, bool only_busy = false) {
  Line& l = lines[line];
  it->next = nullptr;
  pthread_mutex_lock(&l.mutex);
  // queued cannot change while the mutex is held, and settled only grows. If the last item settles
  // just after this test, the barrier lands on an idle line, which merely answers it at once.
  if (only_busy && l.queued == l.settled.load()) {
    pthread_mutex_unlock(&l.mutex);
    return false;
  }
  if (l.tail) l.tail->next = it;
  else l.head = it;
  l.tail = it;
  l.queued++;
  pthread_mutex_unlock(&l.mutex);
  // Posted after the item is linked, so a thread woken by this post finds something to pop.
  sem_post(&l.sema);
  return true;
}

// An absolute time on CLOCK_REALTIME, the clock sem_timedwait measures against. With 1500 ms at
// 10.7 s, the seconds become 11 and the nanoseconds 1200000000, which carries over to 12.2 s.
timespec deadline_in(int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Takes sema, waiting at most ms (0: not at all); false when it was not
// posted in time.
bool take(sem_t* sema, int ms) {
  if (ms <= 0) return sem_trywait(sema) == 0;
  timespec ts = deadline_in(ms);
  int rc;
  // A signal may interrupt the wait. The deadline is absolute, so trying again does not lengthen
  // it.
  while ((rc = sem_timedwait(sema, &ts)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// ---- Reading a body. A body shorter than its fields is refused with 1138.
class Reader {
 public:
  // REQUIRES: len is at least sizeof(MsgSync), as reading starts just past that header;
  // deliver_dsync_data refuses shorter messages.
  Reader(uint8_t* bytes, uint32_t len) : p_(bytes), end_(bytes + len), at_(bytes + sizeof(MsgSync)) {}
  template <class T>
  T get() {
    T v;
    // Fields follow one another without alignment, so the value is copied out rather than read
    // through a cast pointer.
    memcpy(&v, take(sizeof v), sizeof v);
    return v;
  }
  uint8_t* take(size_t n) {
    // Compares with the bytes that remain instead of forming at_ + n, which could point beyond the
    // buffer. On failure the position stays where it was.
    if (static_cast<size_t>(end_ - at_) < n) qv_raise(ERR_ERROR, err::RFC_ARG);
    uint8_t* r = at_;
    at_ += n;
    return r;
  }
  // u16 n and n bytes in place; null for n 0.
  uint8_t* data(int& n) {
    n = get<uint16_t>();
    return n ? take(static_cast<size_t>(n)) : nullptr;
  }
  uint8_t* base() { return p_; }

 private:
  uint8_t* p_;
  uint8_t* end_;
  uint8_t* at_;
};

MsgSync* head_of(Item* it) { return reinterpret_cast<MsgSync*>(it->bytes); }

// This node's duplicate of the message's global store, 0 when none.
uint32_t dup_of(const MsgSync* m) {
  uint32_t d = get_cache_store_no(m->gsto_no);
  // The lookup's 0xFFFFFFFF is folded into 0, so callers have one value to test for a missing
  // duplicate.
  return d == 0xFFFFFFFFu ? 0 : d;
}

// A duplicate that cannot take a change: dropped here, so that no read
// finds it stale, then forgotten by the serving master (the major copy
// sends it nothing more; a later read asks for a new one).
void forget_dup(const MsgSync* m) {
  // Later changes for a duplicate that is already gone end here, without another call to the
  // master.
  if (!dup_of(m)) return;
  sys_drop_dup_store(m->gsto_no);
  if (!g_remote.rfc_remove_gstore_dup) return;
  try {
    g_remote.rfc_remove_gstore_dup(m->gsto_no, my_node_id());
  } catch (const QVEx& e) {
    // Errors up to ERR_ERROR are traced and swallowed, since the local duplicate is gone either
    // way; a more severe one goes on to the caller.
    if (e.level > ERR_ERROR) throw;
    reg_sys_trace("SYNC_ERR", "dup of gstore %d dropped, master not told: errno=%d", m->gsto_no, e.err_no);
    if (Thd* thd = curr_thd()) FreeAllRs(thd);
  }
}

// The copy a change is for: the target store, which must carry the
// message's global store (847 otherwise). A duplicate's change (target 0)
// is not applied: its duplicate is dropped (a temporary store follows no
// transaction of the sender).
Store* target_of(const MsgSync* m) {
  if (m->target_store == 0) {
    forget_dup(m);
    return nullptr;
  }
  Store* s = get_store(m->target_store);
  // A store number may since have come to stand for another global store; applying the change
  // there would damage unrelated data.
  if (!s || store_gsto_no(s) != m->gsto_no) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// Puts the thread under the sender's transaction for the change that follows. The caller goes back
// with bind_own; when the applier raises, on_apply_error does that.
void bind_proxy(const SyncTransHead& h) {
  touch_proxy_trans(h.home_node, h.root_id, h.outer_root_id, h.level, static_cast<uint32_t>(h.cmd_no), h.isolation,
                    h.read_only != 0, h.cmd_read_only != 0);
}

// A changed-column record rebuilt in mem from the list the sender wrote.
Record* read_changed(Reader& r, MemCtx* mem) {
  // The list is i16 column count, i16 number of changed columns, then per changed column its i16
  // index, a flag byte and the value. With count 5 and changed 2, the record has five cells, of
  // which the two named ones are filled and the rest stay zero.
  int16_t count = r.get<int16_t>();
  int16_t changed = r.get<int16_t>();
  if (count < 0 || changed < 0 || changed > count) qv_raise(ERR_ERROR, err::RFC_ARG);
  size_t bytes = sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(count);
  auto* rec = static_cast<Record*>(mc_alloc(mem, bytes));
  memset(rec, 0, bytes);
  rec->count = count;
  for (int k = 0; k < changed; k++) {
    int16_t col = r.get<int16_t>();
    // The index comes from the message and addresses the cells array, so it must lie in 0 to count
    // - 1.
    if (col < 0 || col >= count) qv_raise(ERR_ERROR, err::RFC_ARG);
    QVVar* v = &rec->cells[col];
    v->cap |= CAP_MODIFIED;
    // A flag of 1 means no data follows, only the u16 stored as the cell's len; otherwise a u16
    // length and the bytes follow.
    if (r.get<uint8_t>() == 1) {
      v->len = r.get<uint16_t>();
      continue;
    }
    int n;
    uint8_t* p = r.data(n);
    // Short values are copied into the cell. Longer ones point into the message, so the record
    // must not be used after the queued item is freed.
    if (n <= static_cast<int>(VAR_INLINE_MAX)) {
      if (n) memcpy(v->data.bytes, p, static_cast<size_t>(n));
      v->len = VAR_PRESENT | static_cast<uint32_t>(n);
    } else {
      v->data.ptr = p;
      v->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(n);
    }
  }
  return rec;
}

// A descent path: i32 word count N, u16 4 N, the N words. A path over the
// stack's room, or whose counts disagree, fails the apply.
VStack read_path(Reader& r) {
  auto words = r.get<int32_t>();
  int n;
  uint8_t* p = r.data(n);
  // The length is redundant and must agree: 3 words need n to be 12. The range of words is tested
  // first, so 4 * words is not computed for a huge value, and the copy below is bounded.
  if (words < 0 || words > SYNC_PATH_WORDS_MAX || n != 4 * words) qv_raise(ERR_ERROR, err::RFC_ARG);
  VStack v{};
  if (n) memcpy(v.item, p, static_cast<size_t>(n));
  v.top = words;
  return v;
}

// A received body, decoded along its sub-code's layout (storage/dsync.h):
// bytes point into the message, a path and a transaction header into the
// body itself.
struct SyncBody {
  // Indexed by the field's position in the sub-code's layout; the k of the accessors below is that
  // position.
  SyncVal v[SYNC_FIELDS_MAX];
  VStack path{};
  SyncTransHead th{};
  Record* changed = nullptr;  // in the thread's memory context
  SyncBody() = default;
  // A copy would keep v[k].p pointing at the path or header of the old body, and both destructors
  // would free the same changed record.
  SyncBody(const SyncBody&) = delete;
  SyncBody& operator=(const SyncBody&) = delete;
  ~SyncBody() {
    if (changed) mc_free(changed);
  }
  int64_t i(int k) const { return v[k].i; }
  // The narrow accessors cut the stored 64-bit value back to the width the field was read with.
  int16_t i2(int k) const { return static_cast<int16_t>(v[k].i); }
  int32_t i4(int k) const { return static_cast<int32_t>(v[k].i); }
  uint64_t u8(int k) const { return static_cast<uint64_t>(v[k].i); }
  // Null for a data field of length 0, so appliers that need bytes have to check for it.
  uint8_t* bytes(int k) const { return static_cast<uint8_t*>(const_cast<void*>(v[k].p)); }
  int len(int k) const { return v[k].n; }
};

void read_body(Reader& r, int code, SyncBody& b) {
  // apply has already refused codes outside the known range, so a code without a layout here is a
  // programming error rather than bad input.
  const SyncLayout* l = sync_layout(code);
  QV_ASSERT(l);
  // Fields have no tags in the message: their order and widths come from the layout alone, so
  // sender and receiver must use the same one.
  for (int k = 0; k < l->n; k++) {
    SyncVal& v = b.v[k];
    switch (l->f[k]) {
      case SyncField::I16: v.i = r.get<int16_t>(); break;
      case SyncField::I32: v.i = r.get<int32_t>(); break;
      case SyncField::U64: v.i = static_cast<int64_t>(r.get<uint64_t>()); break;
      case SyncField::BYTE: v.i = r.get<uint8_t>(); break;
      case SyncField::DATA: case SyncField::DATA_PAD8: v.p = r.data(v.n); break;
      case SyncField::PATH:
        b.path = read_path(r);
        v.p = &b.path;
        break;
      case SyncField::TRANS:
        b.th = r.get<SyncTransHead>();
        v.p = &b.th;
        break;
      case SyncField::CHANGED:
        b.changed = read_changed(r, curr_mem());
        v.p = b.changed;
        break;
    }
  }
}

// The local store a B-tree tablet change is for: the target store, or for
// a duplicate's message (target 0) this node's duplicate of the global
// store; 0 when there is none (the change is dropped).
uint32_t btlet_target(const MsgSync* m) {
  // A non-zero target is used as it stands; whether the store still exists is left to the applier.
  if (m->target_store) return m->target_store;
  return get_cache_store_no(m->gsto_no);
}

// The B-tree and bitmap tablet families: plain changes, never answered.
void dispatch_tablet(const MsgSync* m, const SyncBody& b, int code) {
  switch (code) {
    case SC_BTLET_INIT: case SC_BMPLET_INIT: {
      // Throughout this switch the bitmap codes use the message's target store directly, while the
      // B-tree codes go through btlet_target and can so reach a duplicate.
      if (code == SC_BMPLET_INIT) return on_sync_bmplet_init(m->target_store);
      if (uint32_t no = btlet_target(m)) on_sync_btlet_init(no);
      return;
    }
    case SC_BTLET_CONVERT_FORMAT: {
      int n = b.i4(0);
      if (n < 1 || n > 255) qv_raise(ERR_ERROR, err::RFC_ARG);
      Store* s = m->target_store ? get_store(m->target_store) : nullptr;
      // The conversion works on the Store itself instead of handing on a number, so the check
      // target_of makes is done here too. A target of 0 fails with it.
      if (!s || store_gsto_no(s) != m->gsto_no) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      // Only a copy is rewritten from afar.
      if (store_state(s) == STO_REPLICA) convert_btlet_format(s, n, false);
      return;
    }
    case SC_BTLET_INSERT: case SC_BMPLET_INSERT: {
      if (code == SC_BMPLET_INSERT)
        return on_sync_bmplet_insert(m->target_store, b.i2(0), b.i2(1), reinterpret_cast<const BmpLRow*>(b.bytes(2)),
                                     b.len(2));
      if (uint32_t no = btlet_target(m))
        on_sync_btlet_insert(no, b.i2(0), b.i2(1), reinterpret_cast<const BtLRow*>(b.bytes(2)), b.len(2));
      return;
    }
    case SC_BTLET_SPLIT_INSERT: case SC_BMPLET_SPLIT_INSERT: {
      // A local copy, because b is const and belongs to the caller.
      VStack path = b.path;
      if (code == SC_BMPLET_SPLIT_INSERT)
        return on_sync_bmplet_split_insert(m->target_store, path, b.i2(1), b.i2(2),
                                           reinterpret_cast<const BmpLRow*>(b.bytes(3)), b.len(3), b.i2(4));
      if (uint32_t no = btlet_target(m))
        on_sync_btlet_split_insert(no, path, b.i2(1), b.i2(2), reinterpret_cast<const BtLRow*>(b.bytes(3)), b.i4(4));
      return;
    }
    case SC_BTLET_SPLIT1: case SC_BMPLET_SPLIT1: {
      if (code == SC_BMPLET_SPLIT1) return on_sync_bmplet_split1(m->target_store, b.i2(0), b.i2(1), b.i2(2));
      if (uint32_t no = btlet_target(m)) on_sync_btlet_split1(no, b.i2(0), b.i2(1), b.i2(2));
      return;
    }
    case SC_BTLET_SPLIT2: case SC_BMPLET_SPLIT2: {
      if (code == SC_BMPLET_SPLIT2)
        return on_sync_bmplet_split2(m->target_store, b.i2(0), b.bytes(1), b.len(1), b.bytes(2), b.len(2));
      if (uint32_t no = btlet_target(m)) on_sync_btlet_split2(no, b.i2(0), b.bytes(1), b.len(1), b.bytes(2), b.len(2));
      return;
    }
    case SC_BTLET_DELETE: {
      if (uint32_t no = btlet_target(m)) on_sync_btlet_delete(no, b.i2(0), b.i2(1));
      return;
    }
    case SC_BMPLET_SET_BIT: case SC_BMPLET_CLR_BIT: {
      if (code == SC_BMPLET_SET_BIT) on_sync_bmplet_set_bit(m->target_store, b.i2(0), b.i2(1), b.i2(2));
      else on_sync_bmplet_clr_bit(m->target_store, b.i2(0), b.i2(1), b.i2(2));
      return;
    }
  }
}

// A tablet row that a change cannot go without: 1138 when it is missing.
uint8_t* needed_row(const SyncBody& b, int k) {
  // Reader::data gives null for a zero length, so an empty row is caught here before an applier
  // could dereference it.
  if (!b.bytes(k)) qv_raise(ERR_ERROR, err::RFC_ARG);
  return b.bytes(k);
}

// An R-tree entry or rectangle: its u16 length must be the field's own.
template <class T>
T rt_field(const SyncBody& b, int k) {
  // The exact length is checked before the copy, which also gives the applier a properly aligned
  // object instead of bytes inside the message.
  if (b.len(k) != static_cast<int>(sizeof(T))) qv_raise(ERR_ERROR, err::RFC_ARG);
  T v;
  memcpy(&v, b.bytes(k), sizeof v);
  return v;
}

// The full-text and R-tree tablet families: plain changes for the target
// store as it is (a duplicate's, target 0, fails with 847: these tablets
// keep no duplicates).
void dispatch_ft_rt(const MsgSync* m, SyncBody& b, int code) {
  uint32_t no = m->target_store;
  switch (code) {
    case SC_FTLET_INIT:
      return on_sync_ftlet_init(no);
    case SC_FTLET_INSERT_ROW:
      return on_sync_ftlet_insert_row(no, b.i2(0), b.i2(1), needed_row(b, 2), b.len(2));
    case SC_FTLET_APPEND_ITEM:
      return on_sync_ftlet_append_item(no, b.i2(0), b.i2(1), b.i2(2), b.i(3), b.i2(4));
    case SC_FTLET_INSERT_ITEM:
      return on_sync_ftlet_insert_item(no, b.i2(0), b.i2(1), b.i2(2), b.i(3), b.i2(4));
    case SC_FTLET_SPLIT_INSERT:
      return on_sync_ftlet_split_insert(no, b.path, b.i2(1), b.i2(2), needed_row(b, 3), b.len(3));
    case SC_FTLET_SPLIT1:
      return on_sync_ftlet_split1(no, b.i2(0), b.i2(1), b.i2(2));
    case SC_FTLET_SPLIT2:
      return on_sync_ftlet_split2(no, b.i2(0), b.bytes(1), b.len(1), b.bytes(2), b.len(2));
    case SC_FTLET_DELETE_ITEM:
      return on_sync_ftlet_delete_item(no, b.i2(0), b.i2(1), b.i2(2));
    case SC_RT_INIT: {
      auto e = rt_field<RtLRow>(b, 1);
      return on_sync_rt_init(no, b.i2(0), &e, b.u8(2));
    }
    case SC_RT_INSERT: {
      auto e = rt_field<RtLRow>(b, 2);
      return on_sync_rt_insert(no, b.i2(0), b.i2(1), &e, b.u8(3));
    }
    case SC_RT_SET_BOUND: {
      auto rect = rt_field<Rect>(b, 2);
      return on_sync_rt_set_bound(no, b.i2(0), b.i2(1), &rect, b.u8(3));
    }
    case SC_RT_SPLIT: {
      auto e = rt_field<RtLRow>(b, 2);
      // The path is passed by pointer into b, which lives until dispatch returns.
      return on_sync_rt_split(no, &b.path, b.i2(1), &e, b.u8(3));
    }
  }
}

// The copy a tablet change is for; a duplicate's (target 0) drops the
// duplicate and raises 847 as a missing store does.
Store* tablet_target(const MsgSync* m) {
  // target_of has already dropped the duplicate when it returns null; the error raised here then
  // takes the change through on_apply_error, which still answers it.
  Store* s = target_of(m);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

const BRow* brow_at(uint8_t* p) { return reinterpret_cast<const BRow*>(p); }

void answer(const MsgSync* m) {
  // Callers need not know whether an answer is due: nothing is sent unless the message asks for
  // one and names a transaction.
  if (!sync_answer_wanted(m) || m->trans_id == 0) return;
  // When the transaction's home is this node, the answer is counted directly, without going
  // through the network.
  if (m->home_node == my_node_id()) on_dsync_resp(my_node_id(), m->trans_id);
  else if (g_dsync_net.answer) g_dsync_net.answer(m->home_node, m->trans_id);
}

void bind_own() {
  Thd* thd = curr_thd();
  // Does nothing when the thread is already on its own transaction, so calling it on every exit
  // path is harmless.
  if (thd && thd->own_trans && thd->curr_trans != thd->own_trans) bind_trans(thd->own_trans);
}

// The applier of one change, its body decoded first.
void dispatch(Item* it, int code) {
  MsgSync* m = head_of(it);
  Reader r(it->bytes, it->len);
  SyncBody b;
  // The whole body is decoded before anything is bound or changed, so a truncated message fails
  // without leaving a half-applied change.
  read_body(r, code, b);
  switch (code) {
    case SC_STORE_CTL: {
      if (m->target_store == 0) return forget_dup(m);
      // A store that no longer exists is passed over silently here, whereas target_of would raise
      // 847.
      if (Store* s = get_store(m->target_store)) on_sync_store_ctl(s, b.i2(0), b.i2(1), b.i4(2), b.i4(3), b.u8(4));
      return;
    }
    case SC_BLOCK_DATA: {
      if (m->target_store == 0) return forget_dup(m);
      Store* s = get_store(m->target_store);
      if (!s) return;
      // The image replaces a whole block, so any other length is refused before the applier sees
      // it.
      if (b.len(2) != g_blk_size) qv_raise(ERR_ERROR, err::RFC_ARG);
      on_sync_block_data(s, b.i2(0), b.bytes(2), b.i(1) != 0);
      return;
    }
    case SC_HEAP_INSERT: case SC_HEAP_INSERT_OV: case SC_HEAP_UPDATE: case SC_HEAP_REPLACE: case SC_HEAP_DELETE: {
      // The transaction header, block, slot, then the change.
      bind_proxy(b.th);
      int16_t blk = b.i2(1), slot = b.i2(2);
      // Looked up after the proxy is bound. When it is null (a duplicate's change), the appliers
      // below are skipped, but the binding is undone and the answer still goes out.
      Store* s = target_of(m);
      if (code == SC_HEAP_INSERT) {
        if (s) on_sync_insert_heap(s, blk, slot, reinterpret_cast<Row*>(b.bytes(4)), b.len(4), b.i2(3));
      } else if (code == SC_HEAP_INSERT_OV) {
        if (s) on_sync_insert_heap_ov(s, blk, slot, b.bytes(3), b.len(3));
      } else if (code == SC_HEAP_UPDATE) {
        if (s) on_sync_part_update(s, blk, slot, b.changed, b.i2(3));
      } else if (code == SC_HEAP_REPLACE) {
        // The last 8 bytes of the field are not part of the row: a field of 108 bytes passes a row
        // length of 100. Fewer than 8 would make that length negative.
        if (b.len(4) < 8) qv_raise(ERR_ERROR, err::RFC_ARG);
        if (s) on_sync_replace_row(s, blk, slot, reinterpret_cast<Row*>(b.bytes(4)), b.len(4) - 8, b.i2(3));
      } else {
        if (s) on_sync_delete_heap_row(s, blk, slot, b.i2(3));
      }
      bind_own();
      answer(m);
      return;
    }
    case SC_HEAP_LOCK_ROW: {
      bind_proxy(b.th);
      Store* s = target_of(m);
      Thd* thd = curr_thd();
      // The lock is recorded under the id of the proxy just bound, so the change is skipped when
      // no transaction is current.
      if (s && thd && thd->curr_trans) on_sync_heap_lock_row(s, b.i2(1), b.i2(2), thd->curr_trans->id);
      bind_own();
      return;
    }
    case SC_UNDO_HEAP_INSERT: case SC_UNDO_HEAP_REPLACE: case SC_UNDO_REPLACE_OV: case SC_UNDO_PART_UPDATE:
    case SC_UNDO_HEAP_DELETE: {
      // Undo messages carry no transaction header, so no proxy is bound, and none of these cases
      // sends an answer.
      int16_t blk = b.i2(0), slot = b.i2(1);
      Store* s = target_of(m);
      if (!s) return;
      if (code == SC_UNDO_HEAP_INSERT) on_sync_undo_heap_insert(s, blk, slot);
      else if (code == SC_UNDO_HEAP_REPLACE)
        on_sync_undo_heap_replace(s, blk, slot, reinterpret_cast<Row*>(b.bytes(2)), b.len(2));
      else if (code == SC_UNDO_REPLACE_OV) on_sync_undo_heap_replace_ov(s, blk, slot, b.bytes(2), b.len(2));
      else if (code == SC_UNDO_PART_UPDATE) on_sync_undo_parti_update(s, blk, slot, b.i2(2), b.bytes(3), b.len(3));
      else on_sync_undo_heap_delete(s, blk, slot);
      return;
    }
    case SC_HEAP_IMPORT: case SC_HEAP_IMPORT_OV: {
      Store* s = target_of(m);
      if (s && code == SC_HEAP_IMPORT)
        on_sync_import_heap(s, b.i2(0), b.i2(1), reinterpret_cast<Row*>(b.bytes(3)), b.len(3), b.i4(2));
      if (s && code == SC_HEAP_IMPORT_OV) on_sync_import_heap_ov(s, b.i2(0), b.i2(1), b.bytes(3), b.len(3), b.i4(2));
      // Of the two imports, only the overflow one answers.
      if (code == SC_HEAP_IMPORT_OV) answer(m);
      return;
    }
    case SC_SET_SEQ_VAL: {
      // The target store alone decides.
      if (m->target_store == 0) return forget_dup(m);
      Store* s = get_store(m->target_store);
      // A store in any other state keeps its own sequence value, so a message from afar cannot
      // overwrite it.
      if (s && store_state(s) == STO_REPLICA) on_sync_set_seq_val(s, b.i2(0), b.i2(1), b.i(2));
      return;
    }
    case SC_BTLET_INIT: case SC_BTLET_CONVERT_FORMAT: case SC_BTLET_INSERT: case SC_BTLET_SPLIT_INSERT:
    case SC_BTLET_SPLIT1: case SC_BTLET_SPLIT2: case SC_BTLET_DELETE: case SC_BMPLET_INIT: case SC_BMPLET_INSERT:
    case SC_BMPLET_SPLIT_INSERT: case SC_BMPLET_SPLIT1: case SC_BMPLET_SPLIT2: case SC_BMPLET_SET_BIT:
    case SC_BMPLET_CLR_BIT:
      dispatch_tablet(m, b, code);
      answer(m);
      return;
    case SC_FTLET_INIT: case SC_FTLET_INSERT_ROW: case SC_FTLET_APPEND_ITEM: case SC_FTLET_INSERT_ITEM:
    case SC_FTLET_SPLIT_INSERT: case SC_FTLET_SPLIT1: case SC_FTLET_SPLIT2: case SC_FTLET_DELETE_ITEM:
    case SC_RT_INIT: case SC_RT_INSERT: case SC_RT_SET_BOUND: case SC_RT_SPLIT:
      dispatch_ft_rt(m, b, code);
      answer(m);
      return;
    case SC_IOT_INIT:
      on_sync_iot_init(store_number(tablet_target(m)), m->lsn, b.i2(0));
      return;
    case SC_IOT_IMPORT: {
      on_sync_iot_import(store_number(tablet_target(m)), b.i2(0), b.i2(1), brow_at(b.bytes(2)), b.len(2));
      return;
    }
    case SC_IOT_SPLIT_IMPORT: {
      on_sync_iot_split_import(store_number(tablet_target(m)), b.path, b.i2(1), b.i2(2), brow_at(b.bytes(3)), b.len(3),
                               b.i2(4));
      return;
    }
    case SC_IOT_INSERT: case SC_IOT_UPDATE: case SC_IOT_DELETE: case SC_IOT_SPLIT_INSERT: {
      // The row's fields, then the transaction header.
      if (code != SC_IOT_DELETE && !b.bytes(3)) qv_raise(ERR_ERROR, err::RFC_ARG);
      bind_proxy(b.th);
      uint32_t no = store_number(tablet_target(m));
      if (code == SC_IOT_INSERT) on_sync_iot_insert(no, b.i2(0), b.i2(1), brow_at(b.bytes(3)), b.len(3), b.i2(2));
      else if (code == SC_IOT_UPDATE) on_sync_iot_update(no, b.i2(0), b.i2(1), brow_at(b.bytes(3)), b.len(3), b.i2(2));
      else if (code == SC_IOT_DELETE) on_sync_iot_delete(no, b.i2(0), b.i2(1), b.i2(2));
      else
        on_sync_iot_split_insert(no, b.path, b.i2(1), b.i2(2), brow_at(b.bytes(3)), b.len(3), b.i2(4), b.i2(5));
      bind_own();
      answer(m);
      return;
    }
    case SC_LOB_ALLOC_INFO:
      on_sync_lob_alloc_info(tablet_target(m), b.i4(0), b.i4(1), static_cast<uint8_t>(b.i(2)));
      return;
    case SC_LOBLET_INIT_META:
      on_sync_loblet_init_meta(tablet_target(m), b.u8(0));
      return;
    case SC_SET_LOB_IDX: {
      int count = b.i4(2);
      if (count < 0 || b.len(3) != 8 * count) qv_raise(ERR_ERROR, err::RFC_ARG);
      std::vector<uint64_t> poss(static_cast<size_t>(count));
      // Copied out, since the bytes in the message need not be aligned for uint64_t.
      if (count) memcpy(poss.data(), b.bytes(3), static_cast<size_t>(b.len(3)));
      on_sync_reg_lob_idx(tablet_target(m), b.u8(0), b.i4(1), poss.data(), count);
      return;
    }
    case SC_LOBLET_SAVE_LOB_CTL: case SC_WRITE_LOB_DATA: {
      // The transaction header, then the change.
      bind_proxy(b.th);
      if (code == SC_LOBLET_SAVE_LOB_CTL) {
        // The length must match exactly, because the next step copies LOB_CTL_SIZE bytes into a
        // fixed structure.
        if (b.len(2) != static_cast<int>(LOB_CTL_SIZE)) qv_raise(ERR_ERROR, err::RFC_ARG);
        LobCtl ctl;
        memcpy(&ctl, b.bytes(2), LOB_CTL_SIZE);
        on_sync_loblet_save_lob_ctl(tablet_target(m), &ctl, b.i2(1));
      } else {
        on_sync_write_lob_data(tablet_target(m), b.u8(2), reinterpret_cast<const char*>(b.bytes(3)), b.len(3),
                               b.i4(1));
      }
      bind_own();
      answer(m);
      return;
    }
    default:
      // Every code in range has an applier; one without fails the apply.
      qv_raise(ERR_SYSEX, err::NO_SUPPORT);
  }
}

// The error path: the copy is marked invalid (only a store that carries
// the message's global store), traced and reported; the change is still
// answered.
void on_apply_error(Item* it, int code, int err_no) {
  failed++;
  MsgSync* m = head_of(it);
  Thd* thd = curr_thd();
  // The applier may have raised while holding resources; they are released before the store is
  // looked up and its control data saved.
  if (thd) FreeAllRs(thd);
  // A duplicate that failed a change goes; its major copy is not told of
  // an error.
  if (m->target_store == 0) {
    if (dup_of(m) && err_no != err::BLK_ERROR)
      reg_sys_trace("SYNC_ERR", "src_nid=%d sync_fno:%d src_gno=%d stono=%d src_lsn=%d targ_lsn=%d targ_gno=%d errno=%d",
                    m->src_node, code, m->gsto_no, 0, static_cast<int>(m->lsn), 0, 0, err_no);
    forget_dup(m);
    bind_own();
    answer(m);
    return;
  }
  Store* s = m->target_store ? get_store(m->target_store) : nullptr;
  // The number now belongs to another global store, so that store must not be marked invalid for a
  // change that was never its own.
  if (s && store_gsto_no(s) != m->gsto_no) s = nullptr;
  if (err_no != err::BLK_ERROR)
    reg_sys_trace("SYNC_ERR", "src_nid=%d sync_fno:%d src_gno=%d stono=%d src_lsn=%d targ_lsn=%d targ_gno=%d errno=%d",
                  m->src_node, code, m->gsto_no, m->target_store, static_cast<int>(m->lsn),
                  s ? static_cast<int>(store_lsn(s)) : 0, s ? static_cast<int>(store_gsto_no(s)) : 0, err_no);
  if (s) {
    // The copy has missed a change and no longer matches its major copy. The state is saved at
    // once, so the mark is not held in memory alone.
    set_store_state_bits(s, STO_DROPPED);
    save_store_ctl(s, true, false);
    // A BLK_ERROR still invalidates the copy, but is neither traced nor reported.
    if (err_no != err::BLK_ERROR) report_dsync_error(store_gsto_no(s), store_number(s), code, err_no);
  }
  bind_own();
  // Without this the sender's done_sync would stay short of want_sync and its transaction would go
  // on waiting for this node.
  answer(m);
}

void apply(Item* it) {
  if (it->barrier) {
    Barrier* b = it->barrier;
    // The line's own reference keeps the semaphore alive here, even if the waiter gives up between
    // the test and the post.
    if (!b->abandoned.load()) sem_post(&b->sema);
    drop_ref(b);
    return;
  }
  MsgSync* m = head_of(it);
  int code = sync_code_of(m);
  // The sub-code selects the body's layout, so a message with an unknown one cannot be decoded; it
  // is discarded without an answer and is not counted as failed.
  if (code < SC_STORE_CTL || code > SC_LAST) {
    printf("syc_err(%d) \r\n", code);
    fflush(stdout);
    return;
  }
  Thd* thd = curr_thd();
  // An interruption left over from earlier work must not cut this change short.
  if (thd) thd->intr_code = 0;
  try {
    dispatch(it, code);
  } catch (QVEx& e) {
    on_apply_error(it, code, e.err_no);
  }
  // Locks taken under the thread's own transaction are released after each change, whether it
  // succeeded or failed, so they do not pile up on a thread that never stops. The operation mutex
  // covers only the look at the list and is let go before the release.
  if (thd && thd->own_trans) {
    bool held;
    {
      MutexGuard op(trans_op_lock_of(thd->own_trans));
      held = !dl_empty(&thd->own_trans->owners);
    }
    if (held) free_trans_locks(thd->own_trans);
  }
}

Item* pop(Line& l) {
  pthread_mutex_lock(&l.mutex);
  Item* it = l.head;
  if (it) {
    l.head = it->next;
    // When the list empties, tail must go too, or the next enqueue would link its item behind one
    // that has been freed.
    if (!l.head) l.tail = nullptr;
  }
  pthread_mutex_unlock(&l.mutex);
  return it;
}

void data_sync_daem(Thd* thd) {
  int line;
  {
    MutexGuard g(&line_gen_mutex);
    // Each thread takes the next number and serves that line alone, which is what keeps a line's
    // changes in order.
    line = line_gen++;
  }
  // With 4 lines, a fifth thread gets number 4 and ends here.
  if (line >= line_num) return;
  int64_t n = 0;
  for (;;) {
    thd->thd_state = 0;
    set_wait_state(thd, WAIT_RUNNING);
    dsync_line_step(line, 1000);
    // Every 20 turns, idle ones included, the thread's memory is reset. It happens between steps,
    // when no decoded body is in use.
    if (++n % 20 == 0) thd->thd_mem.head.reset(&thd->thd_mem.head);
  }
}

// ---- Storage's hooks

bool trans_head(SyncTransHead& h) {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  // False tells the caller that there is no transaction to put in a header.
  if (!t || !t->active || t->id == 0) return false;
  // A node that works for another node's transaction names the root, not its local proxy, so that
  // answers go to the node that waits. On node 2, a proxy of node 1's transaction 77 gives root_id
  // 77 and home_node 1.
  bool proxy = t->root_node != 0 && t->root_node != my_node_id();
  h.root_id = proxy ? t->root_id : t->id;
  h.home_node = proxy ? t->root_node : my_node_id();
  h.outer_root_id = t->outer ? (proxy ? t->outer->root_id : t->outer->id) : 0;
  h.level = static_cast<int16_t>(t->sp_num);
  h.cmd_no = static_cast<int32_t>(t->cmd_no);
  h.isolation = static_cast<int16_t>(t->iso_level);
  // A change is a write: the copy's proxy begins writing.
  h.read_only = 0;
  h.cmd_read_only = 0;
  return true;
}

void expect(uint16_t node, int answers) {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  if (!t) return;
  // The stubs list the other nodes taking part; dsync_on_node_dead reads them to find the
  // survivors it should drain.
  if (node != my_node_id()) add_rtrans_stub(t, node);
  MutexGuard op(trans_op_lock_of(t));
  // Changed under the operation mutex, which on_dsync_resp also holds when it compares the two
  // counters.
  t->want_sync += answers;
}

void note_plain(uint16_t node) {
  Thd* thd = curr_thd();
  TransCtl* t = thd ? thd->curr_trans : nullptr;
  if (!t || node == 0 || node > MAX_NODE_ID) return;
  // Node numbers start at 1: node 1 is bit 0 of word 0, node 65 is bit 0 of word 1.
  int bit = node - 1;
  MutexGuard op(trans_op_lock_of(t));
  t->plain_sync[bit / 64] |= uint64_t{1} << (bit % 64);
}

void post_local(uint16_t node, const uint8_t* msg, uint32_t len) {
  // The fallback used when no transport is installed: a change for any other node goes nowhere.
  if (node == my_node_id()) deliver_dsync_data(msg, len);
}

}  // namespace

void init_dsync_lines(int n, bool start_threads) {
  int want = n < 1 ? 1 : n > DSYNC_LINES_MAX ? DSYNC_LINES_MAX : n;
  if (line_num == 0) {
    // All possible lines are initialised the first time, whatever n is, so a later call may raise
    // the number without further setup.
    for (int i = 0; i < DSYNC_LINES_MAX; i++) {
      sem_init(&lines[i].sema, 0, 0);
      pthread_mutex_init(&lines[i].mutex, nullptr);
      lines[i].head = lines[i].tail = nullptr;
      lines[i].queued = 0;
      lines[i].settled.store(0);
    }
  } else {
    // Set up again (tests): what is queued is forgotten.
    for (int i = 0; i < DSYNC_LINES_MAX; i++) {
      while (sem_trywait(&lines[i].sema) == 0) {
      }
      while (Item* it = pop(lines[i])) {
        // The barrier's reference is dropped without a post, so a waiter still there runs into its
        // timeout.
        if (it->barrier) drop_ref(it->barrier);
        free(it);
        // Keeps settled equal to queued; otherwise the emptied line would look busy for good.
        lines[i].settled++;
      }
    }
  }
  // Must be set before the threads start, as each compares its number with it and ends when it is
  // too high.
  line_num = want;
  {
    MutexGuard g(&line_gen_mutex);
    line_gen = 0;
  }
  if (!start_threads) return;
  set_thd_body(THD_DATA_SYNC, data_sync_daem);
  make_dsync_thd(line_num);
}

int dsync_line_num() { return line_num; }

int dsync_line_of(uint32_t target, uint32_t gsto) {
  uint32_t key = target ? target : gsto;
  return line_num > 0 ? static_cast<int>(key % static_cast<uint32_t>(line_num)) : 0;
}

void deliver_dsync_data(const uint8_t* msg, uint32_t len) {
  // The size is tested before the header's length field is read. The two lengths must be equal, so
  // a cut or run-together message is refused.
  if (line_num == 0 || len < sizeof(MsgSync) || reinterpret_cast<const MsgSync*>(msg)->length != len) {
    dropped++;
    return;
  }
  auto* it = static_cast<Item*>(malloc(sizeof(Item) + len));
  if (!it) {
    dropped++;
    return;
  }
  it->barrier = nullptr;
  it->len = len;
  // The line applies the message later on another thread, so it needs its own copy; the caller may
  // reuse its buffer on return.
  memcpy(it->bytes, msg, len);
  const MsgSync* m = head_of(it);
  enqueue(dsync_line_of(m->target_store, m->gsto_no), it);
}

bool dsync_line_step(int line, int timeout_ms) {
  if (line < 0 || line >= line_num) return false;
  Line& l = lines[line];
  if (!take(&l.sema, timeout_ms)) return false;
  Item* it = pop(l);
  if (!it) return false;
  Thd* thd = curr_thd();
  if (thd) set_wait_state(thd, WAIT_RUNNING);
  // Runs on every way out, also when apply throws. settled rises only after the change is
  // finished, so until then sync_barrier counts the line as busy.
  struct Settle {
    Line& l;
    Item* it;
    ~Settle() {
      free(it);
      l.settled++;
    }
  } settle{l, it};
  apply(it);
  return true;
}

bool sync_barrier() {
  // Returns true once the changes queued before the call are finished. Do not call it from a
  // line's thread: the barrier would queue behind the item that thread is still applying, and the
  // wait would time out.
  int n = line_num;
  if (n == 0) return true;
  // Only the lines with a change in hand get the barrier: an idle line has
  // applied all it was given.
  auto* b = new Barrier;
  sem_init(&b->sema, 0, 0);
  // References for all lines are taken before the first is queued, because a fast line may drop
  // its own while the loop still runs. With 4 lines of which 1 is busy, 5 falls to 2 below: that
  // line's and the waiter's.
  b->refs.store(n + 1);
  int busy = 0;
  for (int i = 0; i < n; i++) {
    auto* it = static_cast<Item*>(malloc(sizeof(Item)));
    if (!it) {
      b->abandoned.store(true);
      // Gives back the references of the lines that never got the barrier; those already queued on
      // still hold theirs, and the last of them frees it.
      b->refs.fetch_sub(n - busy);
      drop_ref(b);
      qv_raise(ERR_MEMER, err::MEM_ALLOC);
    }
    it->barrier = b;
    it->len = 0;
    if (enqueue(i, it, true)) busy++;
    else free(it);
  }
  b->refs.fetch_sub(n - busy);  // the waiter's own reference stays
  bool ok = true;
  int done = 0;
  for (; done < busy; done++)
    if (!take(&b->sema, DSYNC_BARRIER_MS)) {
      ok = false;
      break;
    }
  if (!ok) {
    // The number traced is how many lines had posted before the time ran out.
    reg_sys_trace("SYNC_WARNING", "sync_barrier timeout line_no:%d", done);
    // Set before the waiter's reference is dropped, so lines that get there later skip the post
    // and only let go.
    b->abandoned.store(true);
    usleep(DSYNC_BARRIER_PAUSE_MS * 1000);
  }
  drop_ref(b);
  return ok;
}

void on_dsync_resp(uint16_t node, uint64_t trans_id) {
  TransCtl* ctl;
  {
    MutexGuard h(trans_hash_stripe(trans_id));
    ctl = find_active_trans(trans_id);
    // The transaction has already ended, so a late answer has nothing to count for.
    if (!ctl) return;
    MutexGuard op(trans_op_lock_of(ctl));
    ctl->done_sync++;
    // With want_sync 3, the first two answers only count and the third wakes the waiter.
    if (ctl->sync_waiter && ctl->done_sync >= ctl->want_sync) {
      Thd* w = ctl->sync_waiter;
      // Cleared under the operation mutex, so neither a further answer nor dsync_on_node_dead
      // posts the same waiter again.
      ctl->sync_waiter = nullptr;
      pthread_mutex_lock(&w->wait_mutex);
      set_wait_state(w, WAIT_RUNNING);
      w->wait_obj = 0;
      pthread_mutex_unlock(&w->wait_mutex);
      sem_post(&w->wait_sema);
    }
  }
  if (node != my_node_id()) add_rtrans_stub(ctl, node, trans_id);
}

void dsync_on_node_dead(uint16_t node) {
  struct Short {
    uint64_t id;
    std::vector<uint16_t> nodes;
  };
  // Transactions are noted by id, not by pointer, because the locks are released before the drain
  // and a transaction may end in the meantime.
  std::vector<Short> shorts;
  {
    MutexGuard act(trans_act_lock);
    for (MemLink* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
      TransCtl* t = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
      MutexGuard op(trans_op_lock_of(t));
      // Only transactions still short of answers matter; the others have nothing to lose with the
      // dead node.
      if (t->done_sync >= t->want_sync) continue;
      Short s{t->id, {}};
      for (TransStub* st = t->stubs; st; st = st->next)
        if (st->node != node && node_alive(st->node)) s.nodes.push_back(st->node);
      shorts.push_back(std::move(s));
    }
  }
  if (shorts.empty()) return;
  std::vector<uint16_t> all;
  for (const Short& s : shorts)
    for (uint16_t n : s.nodes)
      if (std::find(all.begin(), all.end(), n) == all.end()) all.push_back(n);
  // Called with no transaction mutex held: the lines may be answering local transactions, and
  // on_dsync_resp takes those same mutexes.
  sync_barrier();
  if (!all.empty() && g_dsync_net.drain) g_dsync_net.drain(all.data(), static_cast<int>(all.size()));
  for (const Short& s : shorts) {
    MutexGuard h(trans_hash_stripe(s.id));
    TransCtl* t = find_active_trans(s.id);
    if (!t) continue;
    MutexGuard op(trans_op_lock_of(t));
    // Looked at again, because answers that arrived during the drain may have completed the count.
    if (t->done_sync >= t->want_sync) continue;
    // With 3 of 5 answers in, done_sync jumps to 5, which ends the wait, and ack_err tells the
    // waiter that it ended through a node failure.
    t->done_sync = t->want_sync;
    t->ack_err = static_cast<int16_t>(err::NODE_FAILED);
    if (Thd* w = t->sync_waiter) {
      t->sync_waiter = nullptr;
      pthread_mutex_lock(&w->wait_mutex);
      set_wait_state(w, WAIT_RUNNING);
      w->wait_obj = 0;
      pthread_mutex_unlock(&w->wait_mutex);
      sem_post(&w->wait_sema);
    }
  }
}

int64_t dsync_dropped_num() { return dropped.load(); }
int64_t dsync_failed_num() { return failed.load(); }

void drain_plain_sync(TransCtl* ctl) {
  uint64_t w[4];
  {
    MutexGuard op(trans_op_lock_of(ctl));
    bool any = false;
    for (int i = 0; i < 4; i++) {
      // The bits are read and cleared under one hold of the mutex, so a node noted afterwards is
      // kept for the next drain rather than lost.
      w[i] = ctl->plain_sync[i];
      ctl->plain_sync[i] = 0;
      any = any || w[i];
    }
    if (!any) return;
  }
  std::vector<uint16_t> others;
  bool here = false;
  for (int bit = 0; bit < MAX_NODE_ID; bit++) {
    if (!(w[bit / 64] & (uint64_t{1} << (bit % 64)))) continue;
    auto node = static_cast<uint16_t>(bit + 1);
    if (node == my_node_id()) here = true;
    else others.push_back(node);
  }
  // This node's own changes are waited for on its lines, the others through the transport. Both
  // run after the mutex is released, as the lines may need it to finish.
  if (here) sync_barrier();
  if (!others.empty() && g_dsync_net.drain) g_dsync_net.drain(others.data(), static_cast<int>(others.size()));
}

void register_dsync_hooks() {
  g_dsync_hooks.trans_head = trans_head;
  g_dsync_hooks.expect = expect;
  g_dsync_hooks.note_plain = note_plain;
  // A post hook that is already installed stays; the local one only fills the gap.
  if (!g_dsync_hooks.post) g_dsync_hooks.post = post_local;
}
