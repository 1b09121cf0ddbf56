// Registration of redo records, groups and commit records; group sizes and
// replay routines come from the record-type table (redo_types.h).
#include "trans/redo_item.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "server/list.h"
#include "server/log.h"
#include "server/thd.h"
#include "trans/redo_internal.h"
#include "trans/redo_log.h"
#include "trans/redo_types.h"
#include "trans/trans_ctl.h"

namespace {

// Stamps rec for its position and copies its frame.
void put_frame(XInsert& ins, void* rec, uint32_t len) {
  uint32_t stamp = xpos_stamp(ins.pos);
  memcpy(static_cast<uint8_t*>(rec) + offsetof(XItem, stamp), &stamp, sizeof stamp);  // rec may be unaligned
  put_xdata(ins, rec, len);
}

// The transaction's last record ends at end.
void set_trans_end(uint64_t end) {
  Thd* thd = curr_thd();
  if (thd && thd->curr_trans) thd->curr_trans->last_xpos = end;
}

XCommit build_commit(const TransCtl* ctl) {
  XCommit rec{};
  rec.h.type = XT_COMMIT;
  rec.root_node = ctl->root_node;
  rec.root_id = ctl->root_id;
  rec.id = ctl->id;
  return rec;
}

}  // namespace

namespace {
std::atomic<RedoApply> applier_overrides[XT_TYPE_NUM];
}  // namespace

void set_redo_applier(int type, RedoApply fn) {
  if (type >= 0 && type < XT_TYPE_NUM) applier_overrides[type].store(fn);
}

RedoApply redo_applier(int type) {
  if (type >= 0 && type < XT_TYPE_NUM)
    if (RedoApply fn = applier_overrides[type].load()) return fn;
  const RedoType* t = redo_type(type);
  return t ? t->replay : nullptr;
}

uint32_t get_xsize(const XItem* rec) {
  const RedoType* t = redo_type(rec->type);
  return t && t->in_group ? t->size(rec) : 0;
}

// Below every record still being copied: a checkpoint or a transaction start
// taken here never lies past a record whose block change is not yet logged.
uint64_t xlog_put_position() { return xlog_copied_upto(); }

uint64_t xlog_reg_item(void* rec, uint32_t len) {
  XInsert ins = begin_xinsert(len + 4);
  uint64_t pos = ins.pos;
  put_frame(ins, rec, len);
  end_xinsert(ins);
  set_trans_end(ins.end);
  return pos;
}

void xlog_reg_items(void* const* recs, const uint32_t* lens, int count, uint64_t* pos) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += lens[i] + 4;
  XInsert ins = begin_xinsert(total);
  for (int i = 0; i < count; ++i) {
    pos[i] = ins.pos;
    put_frame(ins, recs[i], lens[i]);
  }
  end_xinsert(ins);
  set_trans_end(ins.end);
}

uint64_t reg_xgroup(List* list) {
  if (!(xthd_state.load() & 1)) return 0;
  uint32_t total = 0;
  for (List* c = list; c; c = lnext(c)) {
    const XItem* rec = static_cast<const XItem*>(lfirst(c));
    uint32_t size = get_xsize(rec);
    if (size == 0) {
      // Framing it with length 0 would end the readable log.
      reg_sys_event("XGRP", "", "", "reg_xgroup meets an unhandled redo item(type=%d)", rec->type);
      return 0;
    }
    total += size + 4;
  }
  XGroupMark head{};
  head.h.type = XT_GROUP_HEAD;
  head.total = total;
  uint32_t group_id;
  XInsert ins = begin_xinsert(total + 2 * (sizeof head + 4), &group_id);
  head.group_id = group_id;
  XGroupMark tail = head;
  tail.h.type = XT_GROUP_TAIL;
  uint64_t pos = ins.pos;
  put_frame(ins, &head, sizeof head);
  for (List* c = list; c; c = lnext(c)) {
    XItem* rec = static_cast<XItem*>(lfirst(c));
    put_frame(ins, rec, get_xsize(rec));
  }
  put_frame(ins, &tail, sizeof tail);
  end_xinsert(ins);
  set_trans_end(ins.end);
  wake_xlog_writer();
  return pos;
}

void xlog_reg_trans_commit(TransCtl* ctl, bool wait) {
  XCommit rec = build_commit(ctl);
  XInsert ins = begin_xinsert(sizeof rec + 4);
  uint64_t pos = ins.pos;
  put_frame(ins, &rec, sizeof rec);
  end_xinsert(ins);
  ctl->last_xpos = ins.end;
  if (!wait) {
    wake_xlog_writer();
    return;
  }
  wait_xlog_written(pos, WAIT_COMMIT_WRITE);
}

void xlog_reg_rtrans_commit(TransCtl* ctl, bool queue) {
  XCommit rec = build_commit(ctl);
  XInsert ins = begin_xinsert(sizeof rec + 4);
  put_frame(ins, &rec, sizeof rec);
  end_xinsert(ins);
  ctl->last_xpos = ins.end;
  // Queued after its reservation: the writer's cycle that takes it writes it.
  if (queue) queue_rtrans_commit(ctl);
  wake_xlog_writer();
}
