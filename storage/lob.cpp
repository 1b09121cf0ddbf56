// Large objects across the tablets of a LOB store: page lists through the
// control record and index pages, allocation from the list's last tablet
// with a new tablet appended after a full one, and each tablet step routed
// to the major copy with a refresh and retry when the copy moved.
#include "storage/lob.h"

#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/lob_tablet.h"
#include "storage/remote_call.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"

namespace {

constexpr int MAJOR_TRIES = 100;

int C() { return lob_page_data(); }
int64_t F() { return lob_idx_fanout(); }

void bad_lob_pos(uint64_t p) {
  qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, 0, lob_pos_blk(p));
}

// The major copy of a tablet: its local store when it is on this node,
// else null and the node and local store number there.
struct LobMajor {
  Store* local;
  uint16_t node;
  uint32_t no;
};

// Runs op on the major copy of global store g. A copy that answers 1132
// makes the record be fetched again and the step repeat. No major copy
// raises 847.
template <class Op>
int on_major(uint32_t g, Op op) {
  if (g < 2) bad_lob_pos(uint64_t{g} << 32);
  for (int tries = 0; tries < MAJOR_TRIES; tries++) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(g, node, no, split);
    if (node == 0) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    LobMajor m{nullptr, node, no};
    if (node == g_my_node_id) {
      m.local = get_store(no);
      if (!m.local || store_gsto_no(m.local) != g) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    }
    int r = op(m);
    if (r != err::NOT_MAJOR) return r;
    reget_gstore(g);
  }
  qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return err::NOT_MAJOR;
}

// The writers a reader must take as not committed travel to no other node:
// a read of another node's tablet under such a list gives up (874) rather
// than return a newer version.
void no_unseen_remote() {
  if (lob_unseen_listed()) qv_raise(ERR_ERROR, err::RES_BUSY);
}

// ---- Each tablet step on the major copy, here or on its node.

int major_alloc_blks(const LobMajor& m, uint64_t* out, int n, int& got) {
  if (m.local) return loblet_alloc_blks(m.local, out, n, got);
  auto call = n >= LOB_PIPE_ALLOC ? g_remote.rpc_loblet_alloc_blks : g_remote.rfc_loblet_alloc_blks;
  return remote_op(call)(m.node, m.no, out, n, got);
}

int major_free_blks(const LobMajor& m, const uint64_t* pos, int n) {
  if (m.local) return loblet_free_blks(m.local, pos, n);
  return remote_op(g_remote.rfc_loblet_free_blks)(m.node, m.no, pos, n);
}

int major_init_meta(const LobMajor& m, uint64_t pos) {
  if (m.local) return loblet_init_meta(m.local, pos);
  return remote_op(g_remote.rfc_loblet_init_meta)(m.node, m.no, pos);
}

int major_get_meta_idx(const LobMajor& m, uint64_t pos, int i, int64_t& out) {
  if (m.local) return loblet_get_lob_meta_idx(m.local, pos, i, out);
  return remote_op(g_remote.rfc_loblet_get_lob_meta_idx)(m.node, m.no, pos, i, out);
}

int major_get_idx(const LobMajor& m, uint64_t pos, int i, uint64_t* out, int n) {
  if (m.local) return loblet_get_lob_idx(m.local, pos, i, out, n);
  return remote_op(g_remote.rfc_loblet_get_lob_idx)(m.node, m.no, pos, i, out, n);
}

int major_reg_idx(const LobMajor& m, uint64_t pos, int i, const uint64_t* in, int n) {
  if (m.local) return loblet_reg_lob_idx(m.local, pos, i, in, n);
  return remote_op(g_remote.rfc_loblet_reg_lob_idx)(m.node, m.no, pos, i, in, n);
}

int major_write_data(const LobMajor& m, const uint64_t* pos, int n, const char* bytes, int len, int& written,
                     int flags) {
  if (m.local) return loblet_write_data(m.local, pos, n, bytes, len, written, flags);
  return remote_op(g_remote.rpc_loblet_write_data)(m.node, m.no, pos, n, bytes, len, written, flags);
}

int major_save_ctl(const LobMajor& m, LobCtl* ctl, int flags) {
  if (m.local) return loblet_save_lob_ctl(m.local, ctl, flags);
  return remote_op(g_remote.rfc_loblet_save_lob_ctl)(m.node, m.no, ctl, flags);
}

int major_open(const LobMajor& m, int64_t id, LobCtl& ctl, bool for_change) {
  if (m.local) return loblet_open_lob(m.local, id, ctl, for_change);
  no_unseen_remote();
  return remote_op(g_remote.rfc_loblet_open_lob)(m.node, m.no, id, ctl, for_change);
}

int major_read_data(const LobMajor& m, const uint64_t* pos, int n, char* out, int len) {
  if (m.local) return loblet_read_data(m.local, pos, n, out, len);
  no_unseen_remote();
  return remote_op(g_remote.rpc_loblet_read_data)(m.node, m.no, pos, n, out, len);
}

// On another node the version check opens the record again: the holder it
// names and whether that holder runs there are what the local check
// compares (loblet_read_view_holds).
int major_read_view_holds(const LobMajor& m, const LobCtl& ctl, bool& holds) {
  if (m.local) return loblet_read_view_holds(m.local, ctl, holds);
  holds = true;
  if ((ctl.unused1[0] & ~LOB_VIEW_HELD) != LOB_VIEW_LIVE) return 0;
  LobCtl now{};
  int r = remote_op(g_remote.rfc_loblet_open_lob)(m.node, m.no, lob_id(ctl), now, false);
  if (r != 0) return r;
  holds = memcmp(now.lock_id, ctl.lock_id, sizeof ctl.lock_id) == 0 &&
          (!(ctl.unused1[0] & LOB_VIEW_HELD) || (now.unused1[0] & LOB_VIEW_HELD));
  return 0;
}

// The walk back over a record's saves reads undo of the tablet's node,
// which no call carries: on another node the version is not found, and a
// read that needed it gives up (874).
int major_ctl_writers_since(const LobMajor& m, const LobCtl& ctl, std::vector<uint64_t>& later, bool& found) {
  if (m.local) return loblet_ctl_writers_since(m.local, ctl, later, found);
  later.clear();
  found = false;
  return 0;
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Allocates n pages from the list's last tablet on, appending tablets after
// full ones; returns the number obtained (all of them, or raises 18 when a
// full tablet cannot be followed by a new one).
int alloc_lob_blks(uint32_t head, uint64_t* out, int n) {
  uint32_t g = get_tail_gstore(head, nullptr);
  int total = 0;
  while (total < n) {
    int got = 0;
    on_major(g, [&](const LobMajor& m) { return major_alloc_blks(m, out + total, n - total, got); });
    total += got;
    if (total >= n) break;
    uint32_t next = append_gstore(head, g, nullptr);
    if (next == 0 || next == g) qv_raise(ERR_ERROR, err::LOB_ALLOC);
    g = next;
  }
  return total;
}

void release_lob_blks(const uint64_t* pos, int n) {
  for (int i = 0; i < n && pos[i];) {
    uint32_t g = lob_pos_gsto(pos[i]);
    int j = i;
    while (j < n && pos[j] && lob_pos_gsto(pos[j]) == g) j++;
    on_major(g, [&](const LobMajor& m) { return major_free_blks(m, pos + i, j - i); });
    i = j;
  }
}

uint64_t create_lob_meta_blk(uint32_t head) {
  uint64_t p = 0;
  if (alloc_lob_blks(head, &p, 1) < 1) qv_raise(ERR_ERROR, err::LOB_ALLOC);
  on_major(lob_pos_gsto(p), [&](const LobMajor& m) { return major_init_meta(m, p); });
  return p;
}

uint64_t get_lob_meta_idx(uint64_t pos, int i) {
  int64_t v = 0;
  on_major(lob_pos_gsto(pos), [&](const LobMajor& m) { return major_get_meta_idx(m, pos, i, v); });
  return static_cast<uint64_t>(v);
}

void get_lob_idx(uint64_t pos, int i, uint64_t* out, int n) {
  on_major(lob_pos_gsto(pos), [&](const LobMajor& m) { return major_get_idx(m, pos, i, out, n); });
}

void reg_lob_idx(uint64_t pos, int i, const uint64_t* in, int n) {
  on_major(lob_pos_gsto(pos), [&](const LobMajor& m) { return major_reg_idx(m, pos, i, in, n); });
}

// Entry i of an index page, a new index page registered there when it is 0.
uint64_t get_lob_meta_idx(uint32_t head, uint64_t pos, int i) {
  uint64_t v = get_lob_meta_idx(pos, i);
  if (v) return v;
  v = create_lob_meta_blk(head);
  reg_lob_idx(pos, i, &v, 1);
  return v;
}

// The index page holding the position of page k and the entry there, with
// the number of following pages it also holds (at most n). head != 0 creates
// missing index pages (top pages recorded in ctl); otherwise a missing one
// gives 0.
uint64_t leaf_of(LobCtl& ctl, uint32_t head, int64_t k, int n, int& entry, int& count) {
  int64_t f = F();
  int64_t i;
  uint64_t leaf;
  auto top = [&](uint64_t& slot) {
    if (!slot && head) slot = create_lob_meta_blk(head);
    return slot;
  };
  auto down = [&](uint64_t page, int64_t e) -> uint64_t {
    if (!page) return 0;
    return head ? get_lob_meta_idx(head, page, static_cast<int>(e)) : get_lob_meta_idx(page, static_cast<int>(e));
  };
  if (k < 8 + f) {
    i = k - 8;
    leaf = top(ctl.idx1);
  } else if (k < 8 + f + f * f) {
    i = k - 8 - f;
    leaf = down(top(ctl.idx2), i / f);
    i %= f;
  } else {
    i = k - 8 - f - f * f;
    uint64_t l2 = down(top(ctl.idx3), i / (f * f));
    i %= f * f;
    leaf = down(l2, i / f);
    i %= f;
  }
  entry = static_cast<int>(i);
  count = static_cast<int>(f - i < n ? f - i : n);
  return leaf;
}

// Writes positions of pages first .. first + n - 1, creating index pages.
void reg_lob_poss(LobCtl& ctl, uint32_t head, const uint64_t* in, int64_t first, int n) {
  int done = 0;
  for (; done < n && first + done < 8; done++) ctl.pos[first + done] = in[done];
  while (done < n) {
    int entry, count;
    uint64_t leaf = leaf_of(ctl, head, first + done, n - done, entry, count);
    reg_lob_idx(leaf, entry, in + done, count);
    done += count;
  }
}

// Writes len bytes into the pages; the first position carries the start
// offset. One tablet call per run of positions in one tablet.
void lob_write_data(const uint64_t* pos, int n, const char* bytes, int64_t len, int flags) {
  int64_t done = 0;
  int off = lob_pos_off(pos[0]);
  for (int i = 0; i < n && done < len;) {
    uint32_t g = lob_pos_gsto(pos[i]);
    if (g < 2) bad_lob_pos(pos[i]);
    int j = i;
    while (j < n && lob_pos_gsto(pos[j]) == g) j++;
    int64_t room = int64_t{j - i} * C() - off;
    int share = static_cast<int>(len - done < room ? len - done : room);
    int written = 0;
    on_major(g, [&](const LobMajor& m) { return major_write_data(m, pos + i, j - i, bytes + done, share, written, flags); });
    done += written;
    off = 0;
    i = j;
  }
}

}  // namespace

int64_t lob_max_pages() {
  int64_t f = F();
  return 8 + f + f * f + f * f * f;
}

void get_lob_poss(const LobCtl& ctl, int first, uint64_t* out, int n) {
  LobCtl c = ctl;
  int done = 0;
  for (; done < n && first + done < 8; done++) out[done] = c.pos[first + done];
  while (done < n) {
    int entry, count;
    uint64_t leaf = leaf_of(c, 0, first + done, n - done, entry, count);
    if (leaf) get_lob_idx(leaf, entry, out + done, count);
    else memset(out + done, 0, sizeof(uint64_t) * count);
    done += count;
  }
}

void create_lob(LobCtl& ctl, uint32_t head, const char* bytes, uint32_t len, int flags) {
  int64_t n = ceil_div(int64_t{len} + LOB_CTL_SIZE, C());
  if (n > lob_max_pages()) qv_raise(ERR_ERROR, err::LOB_WRITE);
  std::vector<uint64_t> poss(static_cast<size_t>(n));
  int got = alloc_lob_blks(head, poss.data(), static_cast<int>(n));
  if (got < n) {
    release_lob_blks(poss.data(), got);
    qv_raise(ERR_ERROR, err::LOB_ALLOC);
  }
  memset(&ctl, 0, sizeof ctl);
  ctl.undo_pos = -1;
  ctl.length = len;
  ctl.pages = static_cast<int32_t>(n);
  for (int i = 0; i < n && i < 8; i++) ctl.pos[i] = poss[i];
  if (n > 8) reg_lob_poss(ctl, head, poss.data() + 8, 8, static_cast<int>(n - 8));
  std::vector<char> first(static_cast<size_t>(C()));
  uint32_t in_first = len < static_cast<uint32_t>(C()) - LOB_CTL_SIZE ? len : static_cast<uint32_t>(C()) - LOB_CTL_SIZE;
  memcpy(first.data(), &ctl, LOB_CTL_SIZE);
  if (in_first) memcpy(first.data() + LOB_CTL_SIZE, bytes, in_first);
  lob_write_data(poss.data(), 1, first.data(), LOB_CTL_SIZE + in_first, flags | LOB_NO_UNDO);
  if (n > 1) lob_write_data(poss.data() + 1, static_cast<int>(n - 1), bytes + in_first, len - in_first, flags | LOB_NO_UNDO);
}

namespace {

// Where a read committed reader took a stored LOB's handle from: the heap
// row and the writer of the version it read. One per hash slot of the id
// and the reader; a newer note of another takes the slot.
struct RowNote {
  int64_t lob_id;
  uint64_t row_pos;  // global store << 32 | block << 16 | slot
  uint64_t writer;
  uint64_t reader;   // the transaction that read the row
};
constexpr int NOTE_SLOTS = 256;
thread_local RowNote t_notes[NOTE_SLOTS];
thread_local int t_notes_off = 0;

// The slot of a LOB's note by one transaction (an autonomous one that reads
// the row in between takes another).
RowNote& note_slot(int64_t id, uint64_t reader) {
  return t_notes[((static_cast<uint64_t>(id) ^ (reader << 20)) * 0x9E3779B97F4A7C15ull) >> 56];
}

TransCtl* committed_reader() {
  Thd* t = curr_thd();
  TransCtl* c = t ? t->curr_trans : nullptr;
  return c && trans_id(c) && trans_iso_level(c) == ISO_LEVEL_READ_COMMITTED ? c : nullptr;
}

// A note of the current transaction; an older one tells nothing now.
const RowNote* note_of(int64_t id) {
  TransCtl* me = committed_reader();
  if (!me || t_notes_off) return nullptr;
  const RowNote& n = note_slot(id, trans_id(me));
  return n.lob_id == id && n.writer && n.reader == trans_id(me) ? &n : nullptr;
}

// The local store of the noted row when it is a store of this node of the
// LOB's own table; null otherwise (the note tells nothing).
Store* noted_row_store(const RowNote& n) {
  uint32_t g = static_cast<uint32_t>(n.row_pos >> 32);
  uint32_t lob_g = lob_pos_gsto(static_cast<uint64_t>(n.lob_id));
  GStore row_rec, lob_rec;
  if (g < 2 || !cache_get_gstore(g, row_rec) || !cache_get_gstore(lob_g, lob_rec)) return nullptr;
  if (row_rec.obj_key != lob_rec.obj_key) return nullptr;
  uint16_t node;
  uint32_t no, split;
  get_major_info(g, node, no, split);
  if (node != g_my_node_id) return nullptr;
  Store* s = get_store(no);
  if (!s || store_gsto_no(s) != g || store_type(s) == STO_TYPE_LOB || store_type(s) == STO_TYPE_TMP_LOB) return nullptr;
  return s;
}

// What a noted read leaves out: the writers of the row's versions newer than
// the noted one, less the reader itself (it sees its own changes).
enum class Later { None, Listed, Unknown };

Later later_writers(const RowNote& n, std::vector<uint64_t>& later) {
  later.clear();
  Store* s = noted_row_store(n);
  if (!s) return Later::None;
  auto blk = static_cast<BlkNo>(static_cast<uint16_t>(n.row_pos >> 16));
  auto slot = static_cast<SlotNo>(static_cast<uint16_t>(n.row_pos));
  int r = row_writers_since(s, blk, slot, n.writer, later);
  if (r <= 0) return r < 0 ? Later::Unknown : Later::None;
  TransCtl* me = committed_reader();
  uint64_t self = me ? trans_id(me) : 0;
  std::erase(later, self);
  return later.empty() ? Later::None : Later::Listed;
}

void open_on_major(LobCtl& ctl, int64_t lob_id, bool for_change) {
  on_major(lob_pos_gsto(static_cast<uint64_t>(lob_id)),
           [&](const LobMajor& m) { return major_open(m, lob_id, ctl, for_change); });
}

// The record as the noted row version had it: the changes of the row's later
// writers are read back through undo. 874 when the row's chain or the LOB's
// undo no longer reaches that version.
void open_as_noted(LobCtl& ctl, int64_t lob_id, const RowNote& n, std::vector<uint64_t>& later) {
  Later l = later_writers(n, later);
  if (l == Later::Unknown) qv_raise(ERR_ERROR, err::RES_BUSY);
  LobUnseen unseen(later);
  open_on_major(ctl, lob_id, false);
  if (unseen.lost()) qv_raise(ERR_ERROR, err::RES_BUSY);
}

}  // namespace

void note_lob_row(int64_t lob_id, uint64_t row_pos, uint64_t row_writer) {
  TransCtl* me = committed_reader();
  if (!lob_id || !row_writer || !me) return;
  note_slot(lob_id, trans_id(me)) = RowNote{lob_id, row_pos, row_writer, trans_id(me)};
}

LobNotesOff::LobNotesOff() { ++t_notes_off; }
LobNotesOff::~LobNotesOff() { --t_notes_off; }

void lob_open(LobCtl& ctl, int64_t lob_id, bool for_change) {
  const RowNote* n = for_change ? nullptr : note_of(lob_id);
  if (!n) return open_on_major(ctl, lob_id, for_change);
  std::vector<uint64_t> later;
  open_as_noted(ctl, lob_id, *n, later);
}

namespace {

// Reading again after a writer moved the version under the reader is
// bounded: each try needs another commit within the read.
constexpr int VIEW_TRIES = 64;

int read_pages(LobCtl& ctl, uint32_t offset, char* buf, int len) {
  if (offset >= ctl.length || len <= 0) return 0;
  if (static_cast<uint32_t>(len) > ctl.length - offset) len = static_cast<int>(ctl.length - offset);
  int64_t s = int64_t{offset} + LOB_CTL_SIZE;
  int64_t first = s / C();
  int l = static_cast<int>(s % C());
  auto m = static_cast<int>(ceil_div(int64_t{len} + l, C()));
  if (first + m > ctl.pages) qv_raise(ERR_ERROR, err::INVALID_LOB);
  std::vector<uint64_t> poss(static_cast<size_t>(m));
  get_lob_poss(ctl, static_cast<int>(first), poss.data(), m);
  poss[0] |= static_cast<uint64_t>(l);
  int done = 0;
  for (int i = 0; i < m && done < len;) {
    uint32_t g = lob_pos_gsto(poss[i]);
    // A page the record counts but no index names: the LOB is broken.
    if (g < 2) qv_raise(ERR_ERROR, err::INVALID_LOB);
    int j = i;
    while (j < m && lob_pos_gsto(poss[j]) == g) j++;
    int64_t room = int64_t{j - i} * C() - (i == 0 ? l : 0);
    int share = static_cast<int>(len - done < room ? len - done : room);
    int got = 0;
    on_major(g, [&](const LobMajor& m) {
      got = major_read_data(m, poss.data() + i, j - i, buf + done, share);
      return 0;
    });
    done += got;
    i = j;
  }
  return done;
}

bool read_view_holds(const LobCtl& ctl) {
  bool holds = true;
  on_major(lob_pos_gsto(ctl.pos[0]), [&](const LobMajor& m) { return major_read_view_holds(m, ctl, holds); });
  return holds;
}

}  // namespace

// A reader judging writers by what runs now decides page by page, so a
// writer ending during the read would leave the earlier pages of one version
// and the later ones of the next: such a read is done again on the version
// visible then (ctl opened anew).
void (*g_lob_read_paused)() = nullptr;

namespace {

// A noted read: each try opens the record as the noted row version had it
// and reads under the same list of later writers; it stands when the version
// held through the pages and no new writer came to the row meanwhile (a new
// one is listed by the next try, so every try reads the same version).
int read_as_noted(LobCtl& ctl, const RowNote& note, uint32_t offset, char* buf, int len) {
  RowNote n = note;
  std::vector<uint64_t> later, after;
  for (int tries = 0;; tries++) {
    open_as_noted(ctl, lob_id(ctl), n, later);
    int got;
    {
      LobUnseen unseen(later);
      got = read_pages(ctl, offset, buf, len);
      if (g_lob_read_paused) g_lob_read_paused();
      if (unseen.lost()) qv_raise(ERR_ERROR, err::RES_BUSY);
    }
    bool holds = read_view_holds(ctl) && later_writers(n, after) != Later::Unknown && after == later;
    if (holds) return got;
    if (tries + 1 >= VIEW_TRIES) qv_raise(ERR_ERROR, err::RES_BUSY);
  }
}

// A read of the version ctl was opened on, whatever writers committed since:
// their saves and pages are read back through undo (874 once it is gone).
int read_as_opened(LobCtl& ctl, uint32_t offset, char* buf, int len) {
  std::vector<uint64_t> later;
  for (int tries = 0; tries < VIEW_TRIES; tries++) {
    bool found = false;
    LobCtl pin = ctl;
    on_major(lob_pos_gsto(ctl.pos[0]), [&](const LobMajor& m) { return major_ctl_writers_since(m, pin, later, found); });
    if (!found) break;
    TransCtl* me = committed_reader();
    if (me) std::erase(later, trans_id(me));
    int got;
    {
      LobUnseen unseen(later);
      open_on_major(ctl, lob_id(pin), false);
      if (unseen.lost() || ctl.undo_pos != pin.undo_pos || memcmp(ctl.writer, pin.writer, sizeof pin.writer) != 0)
        break;
      got = read_pages(ctl, offset, buf, len);
      if (g_lob_read_paused) g_lob_read_paused();
      if (unseen.lost()) break;
    }
    if (read_view_holds(ctl)) return got;
    ctl = pin;
  }
  qv_raise(ERR_ERROR, err::RES_BUSY);
  return 0;
}

}  // namespace

int lob_read(LobCtl& ctl, uint32_t offset, char* buf, int len) {
  // Only a reader's copy is opened anew; one held for change is the writer's.
  bool reader_copy = (ctl.unused1[0] & ~LOB_VIEW_HELD) == LOB_VIEW_LIVE;
  const RowNote* noted = reader_copy ? note_of(lob_id(ctl)) : nullptr;
  if (noted) return read_as_noted(ctl, *noted, offset, buf, len);
  for (int tries = 0;; tries++) {
    int n = read_pages(ctl, offset, buf, len);
    if (g_lob_read_paused) g_lob_read_paused();
    if (read_view_holds(ctl)) return n;
    // A later piece of a value keeps the version of the first.
    if (offset > 0 && reader_copy) return read_as_opened(ctl, offset, buf, len);
    if (tries + 1 >= VIEW_TRIES) qv_raise(ERR_ERROR, err::RES_BUSY);
    lob_open(ctl, lob_id(ctl), false);
  }
}

int read_lob(int64_t lob_id, uint32_t offset, char* buf, int len) {
  LobCtl ctl{};
  lob_open(ctl, lob_id, false);
  return lob_read(ctl, offset, buf, len);
}

int write_lob(LobCtl& ctl, uint32_t offset, const char* bytes, int len, int flags) {
  if (len <= 0) return 0;
  uint32_t start = offset < ctl.length ? offset : ctl.length;
  int64_t s = int64_t{start} + LOB_CTL_SIZE;
  int64_t end = s + len;
  // The bound is checked before anything is allocated.
  if (int64_t{start} + len > UINT32_MAX || ceil_div(end, C()) > lob_max_pages()) qv_raise(ERR_ERROR, err::LOB_WRITE);
  uint32_t home = get_head_gstore(lob_pos_gsto(ctl.pos[0]), nullptr);
  int64_t h = s / C();
  int l = static_cast<int>(s % C());
  auto m = static_cast<int>(ceil_div(int64_t{len} + l, C()));
  int64_t e = ctl.pages - h > 0 ? ctl.pages - h : 0;
  if (h + m > ctl.pages) {
    int need = static_cast<int>(h + m - ctl.pages);
    std::vector<uint64_t> added(static_cast<size_t>(need));
    int got = alloc_lob_blks(home, added.data(), need);
    reg_lob_poss(ctl, home, added.data(), ctl.pages, got);
    ctl.pages += got;
    on_major(lob_pos_gsto(ctl.pos[0]), [&](const LobMajor& m) { return major_save_ctl(m, &ctl, LOB_NO_UNDO); });
    if (got < need) qv_raise(ERR_ERROR, err::LOB_ALLOC);
  }
  std::vector<uint64_t> poss(static_cast<size_t>(m));
  get_lob_poss(ctl, static_cast<int>(h), poss.data(), m);
  poss[0] |= static_cast<uint64_t>(l);
  int64_t room = e * C() - l;
  if (room >= len) {
    lob_write_data(poss.data(), m, bytes, len, flags);
  } else {
    int64_t old = room > 0 ? room : 0;
    if (old > 0) lob_write_data(poss.data(), static_cast<int>(e), bytes, old, flags);
    int from = old > 0 ? static_cast<int>(e) : 0;
    lob_write_data(poss.data() + from, m - from, bytes + old, len - old, flags | LOB_NO_UNDO);
  }
  if (start + static_cast<uint32_t>(len) > ctl.length) ctl.length = start + static_cast<uint32_t>(len);
  return len;
}

void trunc_lob(LobCtl& ctl, uint32_t len, int flags) {
  if (int64_t{ctl.pages} * C() - LOB_CTL_SIZE < int64_t{len}) qv_raise(ERR_ERROR, err::INVALID_LOB);
  ctl.length = len;
  on_major(lob_pos_gsto(ctl.pos[0]), [&](const LobMajor& m) { return major_save_ctl(m, &ctl, flags); });
}

void trunc_lob(int64_t lob_id, uint32_t len, int flags) {
  LobCtl ctl{};
  lob_open(ctl, lob_id, true);
  trunc_lob(ctl, len, flags);
}

void delete_lob(LobCtl& ctl) {
  int64_t f = F();
  if (ctl.pages > 0) {
    std::vector<uint64_t> all(static_cast<size_t>(ctl.pages));
    get_lob_poss(ctl, 0, all.data(), ctl.pages);
    release_lob_blks(all.data(), ctl.pages);
  }
  std::vector<uint64_t> l2(static_cast<size_t>(f)), l1(static_cast<size_t>(f));
  if (ctl.idx3) {
    get_lob_idx(ctl.idx3, 0, l2.data(), static_cast<int>(f));
    for (uint64_t p : l2) {
      if (!p) continue;
      get_lob_idx(p, 0, l1.data(), static_cast<int>(f));
      std::vector<uint64_t> live;
      for (uint64_t q : l1)
        if (q) live.push_back(q);
      release_lob_blks(live.data(), static_cast<int>(live.size()));
    }
    std::vector<uint64_t> live;
    for (uint64_t q : l2)
      if (q) live.push_back(q);
    release_lob_blks(live.data(), static_cast<int>(live.size()));
    release_lob_blks(&ctl.idx3, 1);
  }
  if (ctl.idx2) {
    get_lob_idx(ctl.idx2, 0, l1.data(), static_cast<int>(f));
    std::vector<uint64_t> live;
    for (uint64_t q : l1)
      if (q) live.push_back(q);
    release_lob_blks(live.data(), static_cast<int>(live.size()));
    release_lob_blks(&ctl.idx2, 1);
  }
  if (ctl.idx1) release_lob_blks(&ctl.idx1, 1);
}

void delete_lob(int64_t lob_id) {
  LobCtl ctl{};
  lob_open(ctl, lob_id, true);
  delete_lob(ctl);
}

void register_lob_store() { g_lob_store = LobStoreHooks{.open_lob = lob_open, .read_lob = lob_read}; }
