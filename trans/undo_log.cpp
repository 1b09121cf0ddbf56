// Undo items in undo blocks: writing whole or in type-100 pieces, the chain of
// blocks of a log, reading items back whole, the applier table, and the walks
// that roll back a command, up to a savepoint or a whole transaction.
#include "trans/undo_log.h"

#include <algorithm>
#include <cstring>

#include "server/byte_field.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/buffer_cache.h"
#include "storage/space.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/trans_ctl.h"
#include "trans/tx.h"
#include "trans/undo_space.h"
#include "storage/heap_deps.h"

namespace {

constexpr int UNDO_BLK_START = 40;
constexpr uint32_t PIECE_HEAD = sizeof(UPieceHead);
constexpr uint32_t UNDO_REC_STACK = 512;  // record 94 built on the stack up to this

UndoApply undo_appliers[XT_TYPE_NUM];

uint64_t make_pos(int space, SpaceBlkNo blk, int off) {
  return (uint64_t(uint16_t(space)) << 48) | (uint64_t(uint32_t(blk)) << 16) | uint16_t(off);
}
int pos_space(uint64_t p) { return static_cast<int>(p >> 48); }
int pos_blk(uint64_t p) { return static_cast<int>((p >> 16) & 0xFFFFFFFFu); }
int pos_off(uint64_t p) { return static_cast<int>(p & 0xFFFF); }
int area_size() { return g_blk_size - UB_ITEMS; }

void start_block(UndoLog* log, const UndoUnit& u) {
  Buffer* b = lock_space_buff(u.space, u.blk, LOCK_X, BUF_NEW | BUF_NOSTACK);
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, 0, u.space, u.blk);
  log->block = b;
  log->data = reinterpret_cast<uint8_t*>(b->block);
  memset(log->data, 0, UNDO_BLK_START);
  log->space = u.space;
  log->blk = u.blk;
  log->offset = 0;
}

// Writes one framed item (length word + bytes) at the log's offset.
// REQUIRES: the block latched X.
void put_framed(UndoLog* log, uint64_t tid, const void* bytes, uint32_t len, const void* tail = nullptr,
                uint32_t tail_len = 0, RedoAfterUndo* then = nullptr) {
  uint8_t* d = log->data;
  put_at(d, UB_TID, tid);
  int at = UB_ITEMS + log->offset;
  put_at<uint16_t>(d, at, static_cast<uint16_t>(len + tail_len));
  memcpy(d + at + 2, bytes, len);
  if (tail_len) memcpy(d + at + 2 + len, tail, tail_len);
  uint64_t lsn =
      xlog_reg_undo_data(log->space, log->blk, tid, log->offset, d + at, static_cast<int>(len + tail_len + 2), then);
  log->block->lsn = std::max(log->block->lsn, lsn);
  log->offset += static_cast<int>(len + tail_len + 2);
  put_at<uint16_t>(d, UB_USED, static_cast<uint16_t>(log->offset));
}

uint16_t free_bytes(const UndoLog* log) { return static_cast<uint16_t>(area_size() - log->offset); }

// Releases held resources above mark, newest first.
void release_held_to(Thd* thd, int mark) {
  while (thd->held_num > mark) {
    HeldRes r = thd->held[thd->held_num - 1];
    if (r.kind == HELD_MUTEX) {
      pop_held(thd, r.obj);
      pthread_mutex_unlock(static_cast<pthread_mutex_t*>(r.obj));
    } else if (r.kind == HELD_BUFFER) {
      pop_held(thd, r.obj);
      release_held_buffer(static_cast<Buffer*>(r.obj));
    } else {
      --thd->held_num;
    }
  }
}

// Latches (S) the block of pos unless it is the current block of the calling
// transaction's log; `own` tells which.
Buffer* latch_for_read(int space, SpaceBlkNo blk, bool& own) {
  Thd* thd = curr_thd();
  UndoLog* log = thd && thd->curr_trans ? thd->curr_trans->undo : nullptr;
  if (log && log->block && log->space == space && log->blk == blk) {
    own = true;
    return log->block;
  }
  own = false;
  if (space <= 0) return nullptr;
  return lock_space_buff(space, blk, LOCK_S, 0);
}
void done_read(Buffer* b, bool own) {
  if (!own) unlock_buff(b, REUSE_LATER);
}

// The item at pos, in curr_mem() behind `lead` spare bytes; its length in len.
// Null when it cannot be read: pos is then the previous item's position when
// the first piece was read but not the rest (cut set, when given), else UNDO_NONE.
uint8_t* read_item(uint64_t& pos, uint64_t tid, uint32_t lead, uint32_t& len, bool* cut = nullptr) {
  int space = pos_space(pos), blk = pos_blk(pos), off = pos_off(pos);
  bool own;
  Buffer* b = latch_for_read(space, blk, own);
  if (!b) {
    pos = UNDO_NONE;
    return nullptr;
  }
  const uint8_t* d = reinterpret_cast<const uint8_t*>(b->block);
  int used = get_at<uint16_t>(d, UB_USED);
  uint32_t l = off + 2 <= used ? get_at<uint16_t>(d, UB_ITEMS + off) : 0;
  if (off + 2 > used || get_at<uint64_t>(d, UB_TID) != tid || l < 2 || off + 2 + static_cast<int>(l) > used) {
    done_read(b, own);
    pos = UNDO_NONE;
    return nullptr;
  }
  const uint8_t* it = d + UB_ITEMS + off + 2;
  if (get_at<int16_t>(it, 0) != UT_PIECE) {
    uint8_t* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), lead + l));
    memcpy(out + lead, it, l);
    done_read(b, own);
    len = l;
    return out;
  }
  UPieceHead ph;
  memcpy(&ph, it, sizeof ph);
  uint32_t n = ph.len, total = ph.total;
  int next_space = get_at<int32_t>(d, UB_NEXT_SPACE), next_blk = get_at<int32_t>(d, UB_NEXT_BLK);
  if (n + PIECE_HEAD != l || n > total || n < UNDO_ITEM_HEAD) {
    done_read(b, own);
    pos = UNDO_NONE;
    return nullptr;
  }
  uint8_t* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), lead + total));
  memcpy(out + lead, it + PIECE_HEAD, n);
  done_read(b, own);
  if (!read_undo_pices(next_space, next_blk, out + lead + n, total - n, tid)) {
    if (cut) *cut = true;
    pos = get_at<uint64_t>(out + lead, 16);
    mc_free(out);
    return nullptr;
  }
  len = total;
  return out;
}

// Units a log takes at once: what it is about to use by the hint, within
// what one hold of the anchor takes.
int units_wanted(int hint, int least) { return std::clamp(hint, least, UNDO_UNITS_MAX); }

// Units the thread's last log wrote into: the first hold of the anchor of its
// next log takes as many.
thread_local int32_t units_hint = 1;

// Fills the log's units taken ahead (linked in front of its unit) when none
// is left.
void take_ahead(UndoLog* log, int want) {
  if (log->ahead_num == 0) log->ahead_num = alloc_undo_units(log->unit, want, log->ahead);
}

// Takes the oldest unit taken ahead.
UndoUnit pop_ahead(UndoLog* log) {
  UndoUnit u = log->ahead[0];
  --log->ahead_num;
  memmove(log->ahead, log->ahead + 1, sizeof(UndoUnit) * log->ahead_num);
  return u;
}

// The head names the newest unit of the chain before an item goes into a
// unit beyond the one it names: the rollback at start walks back from it.
void head_to_top(UndoLog* log, const TransCtl* ctl) {
  int32_t top = undo_log_top(log);
  if (log->head_unit == top) return;
  set_undo_head(log->head, ctl->id, ctl->root_node, ctl->root_id, top);
  log->head_unit = top;
}

// Undo goes to the undo spaces once they are reset at start; before that (and
// with use_undo_space off) into the redo stream.
bool undo_in_spaces() { return g_use_undo_space && __atomic_load_n(&undo_log_ok, __ATOMIC_ACQUIRE); }

}  // namespace

UndoItem* fetch_undo_item(uint64_t& pos, uint64_t tid, uint32_t& len) {
  if (undo_in_spaces()) return reinterpret_cast<UndoItem*>(read_item(pos, tid, 0, len));
  uint64_t p = pos;
  XData* x = read_xdata(1, p);
  if (!x) return nullptr;
  len = x->length;
  void* it = mc_alloc(curr_mem(), len < UNDO_ITEM_HEAD ? UNDO_ITEM_HEAD : len);
  memset(it, 0, UNDO_ITEM_HEAD);
  memcpy(it, x->bytes, len);
  mc_free(x);
  return static_cast<UndoItem*>(it);
}

int32_t undo_log_top(const UndoLog* log) {
  return log->ahead_num > 0 ? log->ahead[log->ahead_num - 1].no : log->unit;
}

UndoLog* new_undo_log() { return static_cast<UndoLog*>(mc_alloc0(g_mem, sizeof(UndoLog))); }

uint64_t xlog_reg_undo_data(int space, SpaceBlkNo blk, uint64_t tid, int offset, const void* bytes, int len,
                            RedoAfterUndo* then) {
  uint32_t total = sizeof(XUndoData) + static_cast<uint32_t>(len);
  // The items of one row change fit the stack; a long piece goes to the
  // current context.
  uint8_t local[UNDO_REC_STACK];
  uint8_t* rec = total <= sizeof local ? local : static_cast<uint8_t*>(mc_alloc(curr_mem(), total));
  memset(rec, 0, sizeof(XUndoData));
  auto* x = reinterpret_cast<XUndoData*>(rec);
  x->h.type = XT_UNDO_DATA;
  x->space = space;
  x->blk = blk;
  x->tid = tid;
  x->offset = static_cast<uint16_t>(offset);
  x->len = static_cast<uint16_t>(len);
  memcpy(rec + sizeof(XUndoData), bytes, len);
  auto reg = [&] {
    if (!then) return reg_redo_item(rec, total);
    void* recs[2] = {rec, then->rec};
    uint32_t lens[2] = {total, then->len};
    uint64_t pos[2];
    xlog_reg_items(recs, lens, 2, pos);
    then->pos = pos[1];
    return pos[0];
  };
  if (rec == local) return reg();
  uint64_t pos;
  try {
    pos = reg();
  } catch (QVEx&) {
    mc_free(rec);
    throw;
  }
  mc_free(rec);
  return pos;
}

void append_undo_log(UndoLog* log, bool held_x) {
  TransCtl* ctl = curr_thd()->curr_trans;
  // Out of units taken ahead: as many as the transaction has used so far.
  take_ahead(log, units_wanted(log->units_used, 2));
  head_to_top(log, ctl);
  UndoUnit u = pop_ahead(log);
  log->prev_unit = log->unit;
  log->unit = u.no;
  ++log->units_used;
  XUndoBlkLink rec{};
  rec.h.type = XT_UNDO_BLK_LINK;
  rec.space = log->space;
  rec.blk = log->blk;
  rec.next_space = u.space;
  rec.next_blk = u.blk;
  uint64_t lsn = reg_redo_item(&rec, sizeof rec);
  if (!held_x) chg_buff_lock(log->block, LOCK_X);
  put_at<int32_t>(log->data, UB_NEXT_SPACE, u.space);
  put_at<int32_t>(log->data, UB_NEXT_BLK, u.blk);
  log->block->lsn = std::max(log->block->lsn, lsn);
  nochk_unlock_buff(log->block, REUSE_LATER);
  log->block = nullptr;
  start_block(log, u);
}

uint64_t write_undo_item(UndoLog* log, UndoItem* item, uint32_t len, RedoAfterUndo* then) {
  TransCtl* ctl = curr_thd()->curr_trans;
  uint64_t tid = item->tid;
  // A block just started is still latched X: its first item goes in without
  // a conversion (nothing points into it yet).
  bool held_x = false;
  if (log->head == 0) {
    log->prev_unit = 0;
    take_ahead(log, units_wanted(units_hint, 1));
    UndoUnit u = pop_ahead(log);
    log->unit = u.no;
    try {
      log->head = alloc_undo_head(tid, ctl->root_node, ctl->root_id, undo_log_top(log));
    } catch (QVEx&) {
      free_undo_chain(undo_log_top(log), true);
      log->unit = 0;
      log->ahead_num = 0;
      throw;
    }
    log->head_unit = undo_log_top(log);
    log->units_used = 1;
    start_block(log, u);
    held_x = true;
  } else if (log->head < 0) {
    log->head = -log->head;
    log->head_unit = 0;
    head_to_top(log, ctl);
    log->units_used = 1;
  }
  uint16_t fr = free_bytes(log);
  if (len + 1 >= fr && fr <= 63) {
    append_undo_log(log, held_x);
    held_x = true;
    fr = free_bytes(log);
  }
  uint64_t pos = make_pos(log->space, log->blk, log->offset);
  if (len + 2 <= fr) {
    if (!held_x) chg_buff_lock(log->block, LOCK_X);
    put_framed(log, tid, item, len, nullptr, 0, then);
    chg_buff_lock(log->block, LOCK_S);
    return pos;
  }
  // The blocks stay X from the first piece to the last: each full block is
  // handed over X to the next.
  const uint8_t* src = reinterpret_cast<const uint8_t*>(item);
  try {
    for (uint32_t r = len; r > 0;) {
      fr = free_bytes(log);
      if (r + 17 >= fr && fr <= 63) {
        append_undo_log(log, held_x);
        fr = free_bytes(log);
      } else if (!held_x) {
        chg_buff_lock(log->block, LOCK_X);
      }
      held_x = true;
      uint32_t n = std::min<uint32_t>(fr - 18u, r);
      UPieceHead head{};
      head.type = UT_PIECE;
      head.len = static_cast<uint16_t>(n);
      head.total = static_cast<uint16_t>(r);
      head.pos = pos;
      put_framed(log, tid, &head, PIECE_HEAD, src + (len - r), n);
      r -= n;
    }
  } catch (QVEx&) {
    // The log keeps its block shared between writes, also after a failed one.
    if (held_x && log->block) chg_buff_lock(log->block, LOCK_S);
    throw;
  }
  chg_buff_lock(log->block, LOCK_S);
  return pos;
}

void reset_undo_log(UndoLog* log) {
  if (log->head <= 0 || log->unit == 0) return;
  // The replay of the reset starts again the block of the unit the head
  // names, as the current block is started again here: with units taken
  // ahead the head names the current unit first, or a restart after a crash
  // would find the items undone here again.
  if (log->head_unit != log->unit) {
    UndoHead h;
    load_undo_head(log->head, &h);
    set_undo_head(log->head, h.tid, h.root_node, h.root_id, log->unit);
    log->head_unit = log->unit;
  }
  reset_undo_head(log->head);
  if (log->block) {
    chg_buff_lock(log->block, LOCK_X);
    memset(log->data, 0, UNDO_BLK_START);
    clr_buff_dirty(log->block);
    chg_buff_lock(log->block, LOCK_S);
  }
  // The units taken ahead stay: they link to the unit kept.
  if (log->prev_unit) {
    trunc_free_undo_chain(log->unit, true);
    log->prev_unit = 0;
  }
  log->offset = 0;
  log->head = -log->head;
  log->units_used = 0;
}

int32_t give_up_undo_log(UndoLog* log) {
  if (log->block) nochk_unlock_buff(log->block, REUSE_LATER);
  log->block = nullptr;
  int32_t top = log->unit > 0 ? undo_log_top(log) : 0;
  if (log->units_used > 0) units_hint = log->units_used;
  int32_t head = log->head < 0 ? -log->head : log->head;
  mc_free(log);
  if (head > 0) free_undo_head(head);
  return top;
}

void destroy_undo_log(UndoLog* log) {
  if (!log) return;
  if (int32_t top = give_up_undo_log(log)) free_undo_chain(top, true);
}

uint64_t write_trans_undo(TransCtl* ctl, void* item, uint32_t len, RedoAfterUndo* then) {
  UndoItem* it = static_cast<UndoItem*>(item);
  it->prev = ctl->last_undo;
  it->tid = ctl->id;
  if (it->type != UT_SAVEPOINT) it->cmd_no = static_cast<int32_t>(ctl->cmd_no);
  if (then) then->pos = 0;
  uint64_t pos;
  if (undo_in_spaces()) {
    if (!ctl->undo) ctl->undo = new_undo_log();
    pos = write_undo_item(ctl->undo, it, len, then);
  } else if (then) {
    void* recs[2] = {item, then->rec};
    uint32_t lens[2] = {len, then->len};
    uint64_t at[2];
    xlog_reg_items(recs, lens, 2, at);
    pos = at[0];
    then->pos = at[1];
  } else {
    pos = reg_redo_item(item, len);
  }
  ctl->last_undo = pos;
  // An item cut into pieces: the record follows the last piece's.
  if (then && then->pos == 0) then->pos = reg_redo_item(then->rec, then->len);
  return pos;
}

UndoItem* read_undo_item(uint64_t& pos, uint64_t tid) {
  uint32_t len;
  return reinterpret_cast<UndoItem*>(read_item(pos, tid, 0, len));
}

void* read_undo_data(uint64_t pos, uint64_t tid) {
  uint32_t len = 0;
  uint8_t* p = read_item(pos, tid, 4, len);
  if (p) put_at<uint32_t>(p, 0, len);
  return p;
}

bool read_undo_pices(int space, SpaceBlkNo blk, uint8_t* buf, uint32_t remaining, uint64_t tid) {
  while (remaining > 0) {
    if (space <= 0) return false;
    bool own;
    Buffer* b = latch_for_read(space, blk, own);
    if (!b) return false;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(b->block);
    uint32_t used = get_at<uint16_t>(d, UB_USED);
    uint32_t l = get_at<uint16_t>(d, UB_ITEMS);
    const uint8_t* it = d + UB_ITEMS + 2;
    uint32_t n = reinterpret_cast<const UPieceHead*>(it)->len;
    bool ok = used > 0 && get_at<uint64_t>(d, UB_TID) == tid && l + 2 <= used && get_at<int16_t>(it, 0) == UT_PIECE &&
              n + PIECE_HEAD == l && n <= remaining;
    if (ok) {
      memcpy(buf, it + PIECE_HEAD, n);
      buf += n;
      remaining -= n;
      space = get_at<int32_t>(d, UB_NEXT_SPACE);
      blk = get_at<int32_t>(d, UB_NEXT_BLK);
    }
    done_read(b, own);
    if (!ok) return false;
  }
  return true;
}

uint64_t get_last_undo_pos(int space, SpaceBlkNo blk, uint64_t tid) {
  if (space <= 0) return UNDO_NONE;
  bool own;
  Buffer* b = latch_for_read(space, blk, own);
  if (!b) return UNDO_NONE;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(b->block);
  // Items of an earlier owner of the block: this transaction wrote none here.
  int used = get_at<uint64_t>(d, UB_TID) == tid ? get_at<uint16_t>(d, UB_USED) : 0;
  int last = -1;
  for (int off = 0; off + 2 <= used;) {
    int l = get_at<uint16_t>(d, UB_ITEMS + off);
    if (l < 2 || off + 2 + l > used) break;
    last = off;
    off += l + 2;
  }
  uint64_t r = UNDO_NONE;
  if (last >= 0) {
    const uint8_t* it = d + UB_ITEMS + last + 2;
    int16_t type = get_at<int16_t>(it, 0);
    if (type == UT_PIECE) r = reinterpret_cast<const UPieceHead*>(it)->pos;
    else if (type >= UT_CMD_BEGIN && type <= XT_UNDO_ITEM_LAST) r = make_pos(space, blk, last);
  }
  done_read(b, own);
  return r;
}

void tx::set_undo_applier(int type, UndoApply fn) {
  if (type >= 0 && type < XT_TYPE_NUM) undo_appliers[type] = fn;
}

int do_undo_item(UndoItem* item) {
  int type = item->type;
  bool change = type == XT_SET_ROW_NUM || type > UT_SAVEPOINT;
  UndoApply fn = type >= 0 && type < XT_TYPE_NUM && change ? undo_appliers[type] : nullptr;
  if (!fn) {
    if (change)
      reg_sys_trace("UNDO_ERR", "undo item %d of transaction %lu has no applier", type,
                    static_cast<unsigned long>(item->tid));
    return change ? 0 : 1;
  }
  Thd* thd = curr_thd();
  int mark = thd->held_num;
  // The error that made the rollback stays the thread's: one an applier
  // meets on the way is traced, never reported in its place.
  struct KeepErr {
    Thd* thd;
    int32_t level, no, code;
    char text[sizeof(Thd::err_text)];
    explicit KeepErr(Thd* t) : thd(t), level(t->err_level), no(t->err_no), code(t->err_code) {
      memcpy(text, t->err_text, sizeof text);
    }
    ~KeepErr() {
      thd->err_level = level;
      thd->err_no = no;
      thd->err_code = code;
      memcpy(thd->err_text, text, sizeof text);
    }
  } keep(thd);
  try {
    if (fn(item)) return 1;
    reg_sys_trace("UNDO_ERR", "undo item %d of transaction %lu not applied", type,
                  static_cast<unsigned long>(item->tid));
    return 0;
  } catch (QVEx& e) {
    release_held_to(thd, mark);
    reg_sys_trace("UNDO_ERR", "undo item %d of transaction %lu failed: error %d %s", type,
                  static_cast<unsigned long>(item->tid), e.err_no, thd->err_text);
    return 0;
  }
}

// Walks share one loop: each item read is handed to `step`, which says
// whether to apply it and continue, or to stop (setting last_undo itself).
namespace {

enum Step { APPLY, STOP };

template <class F>
void walk(TransCtl* ctl, F step) {
  uint64_t p = ctl->last_undo;
  while (p != UNDO_NONE) {
    uint32_t len;
    UndoItem* it = fetch_undo_item(p, ctl->id, len);
    if (!it || it->type <= 98 || it->tid != ctl->id) {
      if (it) mc_free(it);
      ctl->last_undo = UNDO_NONE;
      ctl->modify_count = 0;
      return;
    }
    Step s = step(it, p);
    if (s == STOP) {
      mc_free(it);
      return;
    }
    do_undo_item(it);
    p = it->prev;
    ctl->last_undo = p;
    mc_free(it);
  }
  ctl->last_undo = UNDO_NONE;
}

}  // namespace

void undo_trans(TransCtl* ctl) {
  walk(ctl, [](UndoItem*, uint64_t) { return APPLY; });
  ctl->last_undo = UNDO_NONE;
  ctl->modify_count = 0;
}

void undo_trans_to(TransCtl* ctl, int savepoint) {
  walk(ctl, [&](UndoItem* it, uint64_t p) {
    if (it->type == UT_SAVEPOINT && it->cmd_no == savepoint) {
      ctl->last_undo = p;
      return STOP;
    }
    return APPLY;
  });
}

// A command is undone back to its own start marker, passing over the
// statements run inside it: their numbers are above its own, each after a
// marker of its own. An earlier command's item or marker, or a savepoint,
// ends the walk and stays.
void undo_cmd(TransCtl* ctl, uint32_t cmd) {
  walk(ctl, [&](UndoItem* it, uint64_t p) {
    uint32_t no = static_cast<uint32_t>(it->cmd_no);
    if (it->type == UT_CMD_BEGIN && no == cmd) {
      ctl->last_undo = it->prev;
      return STOP;
    }
    if (it->type == UT_SAVEPOINT || no < cmd) {
      ctl->last_undo = p;
      return STOP;
    }
    return APPLY;
  });
}

// ---- Replay.

int redo_undo_data(XItem* item) {
  const auto* rec = reinterpret_cast<const XUndoData*>(item);
  int space = rec->space, blk = rec->blk;
  int off = rec->offset, len = rec->len;
  if (off + len > area_size()) return 1;
  Buffer* b = lock_space_buff(space, blk, LOCK_X, 0);
  if (!b) return 0;
  uint8_t* d = reinterpret_cast<uint8_t*>(b->block);
  put_at<uint64_t>(d, UB_TID, rec->tid);
  memcpy(d + UB_ITEMS + off, rec + 1, len);
  put_at<int32_t>(d, UB_NEXT_SPACE, 0);
  put_at<int32_t>(d, UB_NEXT_BLK, 0);
  put_at<uint16_t>(d, UB_USED, static_cast<uint16_t>(off + len));
  unlock_buff(b, REUSE_LATER);
  return 1;
}

int redo_undo_blk_link(XItem* item) {
  const auto* rec = reinterpret_cast<const XUndoBlkLink*>(item);
  Buffer* b = lock_space_buff(rec->space, rec->blk, LOCK_X, 0);
  if (!b) return 0;
  put_at<int32_t>(b->block, UB_NEXT_SPACE, rec->next_space);
  put_at<int32_t>(b->block, UB_NEXT_BLK, rec->next_blk);
  unlock_buff(b, REUSE_LATER);
  return 1;
}

uint64_t tx::write_heap_undo(TransCtl* ctl, void* item, uint32_t len, RedoAfterUndo* then) {
  return write_trans_undo(ctl, item, len, then);
}

// ---- Recovery.

namespace {

// Visits the heads in use, newest first; stops after more steps than heads
// so that a damaged chain cannot loop.
template <class F>
void each_used_head(F fn) {
  UndoHead h;
  load_undo_head(0, &h);
  int32_t limit = undo_head_max() > 0 ? undo_head_max() : (1 << 24);
  for (int32_t n = h.next, steps = 0; n > 1 && steps < limit; ++steps) {
    load_undo_head(n, &h);
    fn(n, h);
    n = h.next;
  }
}

}  // namespace

void load_uncommited_trans(std::vector<Trans>& table) {
  each_used_head([&](int32_t, const UndoHead& h) {
    if (h.tid) table.push_back(Trans{static_cast<int16_t>(h.root_node), h.root_id, h.tid});
  });
}

int undo_log_rollback(std::vector<Trans>& table) {
  // Each item is undone under the id it carries, in a context of its own
  // whose lock owners the appliers may use.
  ScratchTrans scratch;
  int failed = 0;
  std::vector<int32_t> done;
  each_used_head([&](int32_t no, const UndoHead& h) {
    if (!h.tid || std::none_of(table.begin(), table.end(), [&](const Trans& t) { return t.id == h.tid; })) return;
    // The head names the newest unit of the chain, which may be one taken
    // ahead or just started: the last item is in the newest block holding
    // one of the transaction's, at most every unit of one hold further back.
    UndoUnit u;
    load_undo_unit(h.unit, u);
    uint64_t p = get_last_undo_pos(u.space, u.blk, h.tid);
    for (int steps = 0; p == UNDO_NONE && u.link > 0 && steps < UNDO_UNITS_MAX; ++steps) {
      load_undo_unit(u.link, u);
      p = get_last_undo_pos(u.space, u.blk, h.tid);
    }
    bool ok = true;
    for (bool newest = true; p != UNDO_NONE && p != 0; newest = false) {
      uint64_t at = p;
      uint32_t len;
      bool cut = false;
      UndoItem* it = reinterpret_cast<UndoItem*>(read_item(p, h.tid, 0, len, &cut));
      if (!it && newest && cut) {
        // The crash cut the newest item after its first piece: the rest of
        // it never reached the log, nor did the change it would undo (made
        // only after the item was whole). Its previous item comes next, if
        // it has one: the transaction's first item leaves nothing to undo.
        continue;
      }
      if (!it) {
        // A long item that cannot be gathered leaves its previous position.
        reg_sys_trace("UNDO_ERR", "undo item at %llx of transaction %lu cannot be read",
                      static_cast<unsigned long long>(at), static_cast<unsigned long>(h.tid));
        ok = false;
        if (p == at || p == UNDO_NONE) break;
        continue;
      }
      // The block also holds the items of the transactions its owner ran
      // before this one, committed: the chain of this one ends at them.
      if (it->tid != h.tid) {
        mc_free(it);
        break;
      }
      scratch.ctl->id = it->tid;
      if (!do_undo_item(it)) ok = false;
      p = it->prev;
      mc_free(it);
    }
    if (ok) done.push_back(no);
    else ++failed;
  });
  // Rolled back: the head no longer names the transaction, so a crash before
  // the undo spaces are reset does not undo it twice.
  if (!failed)
    for (int32_t no : done) reset_undo_head(no);
  return failed;
}
