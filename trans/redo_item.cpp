// Registration of redo records, groups and commit records, the group sizes
// and the table of replay routines. Replay routines belong to the subsystems
// that write the records; they are weak references here, so a routine not
// linked into the program reads as null.
#include "trans/redo_item.h"

#include <atomic>

#include <cstring>

#include "server/list.h"
#include "server/log.h"
#include "server/thd.h"
#include "trans/redo_internal.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"

#define QV_REDO_APPLIERS(X)                                                                                    \
  X(0, redo_init_bmp_blk) X(1, redo_alloc_chunk) X(2, redo_free_chunk) X(3, redo_append_chunk)                 \
  X(4, redo_append_space) X(6, redo_cre_gstore) X(7, redo_append_gstore) X(8, redo_save_gstore)                \
  X(10, redo_save_gstore2) X(11, redo_cre_store) X(12, redo_zero_store) X(13, redo_store_info1)               \
  X(14, redo_store_info2) X(15, redo_store_info3) X(16, redo_store_lsn) X(18, redo_copy_blk)                  \
  X(19, redo_new_heap_blk) X(20, redo_blk_link0) X(21, redo_blk_link) X(22, redo_insert)                      \
  X(23, redo_insert_ov) X(24, redo_replace_tup) X(25, redo_part_update) X(26, redo_heap_mkdel)                \
  X(27, redo_replace_ov) X(28, redo_heap_undel) X(29, redo_set_seq_val) X(30, redo_init_ov_store)             \
  X(31, redo_append_ov) X(32, redo_del_ov) X(33, redo_free_ov_blk) X(34, redo_init_lob_bmp)                   \
  X(35, redo_init_lob_meta) X(36, redo_alloc_lob) X(37, redo_set_lob_ctl) X(38, redo_set_lob_idx)             \
  X(39, redo_lob_data) X(40, redo_btlet_init) X(41, redo_btlet_root) X(42, redo_btlet_insert)                 \
  X(43, redo_btlet_split1) X(44, redo_btlet_split2) X(45, redo_btlet_del) X(46, redo_iot_init)                \
  X(48, redo_iot_insert) X(51, redo_iot_mark_del) X(52, redo_iot_del) X(53, redo_iot_undel)                   \
  X(54, redo_iot_update) X(55, redo_rtree_init) X(56, redo_rtree_root) X(57, redo_rtree_set_bound)            \
  X(58, redo_rtree_prow_insert) X(59, redo_rtree_insert) X(60, redo_rtree_split) X(61, redo_rtree_del)        \
  X(62, redo_ft_new_init) X(63, redo_ft_root) X(64, redo_ft_insert_row) X(65, redo_ftlet_split1)              \
  X(66, redo_ftlet_split2) X(67, redo_ft_append_item) X(68, redo_ft_insert_item) X(69, redo_ftlet_del_item)   \
  X(70, redo_bmp_init) X(71, redo_bmp_root) X(72, redo_bmplet_insert) X(73, redo_bmplet_split1)               \
  X(74, redo_bmplet_split2) X(75, redo_bmp_set_bit) X(76, redo_bmp_clr_bit) X(77, redo_set_row_num)           \
  X(78, redo_vacuum_blk) X(82, redo_rec_id) X(85, redo_alloc_undo_head) X(86, redo_free_undo_head)            \
  X(87, redo_set_undo_head) X(88, redo_reset_undo_head) X(89, redo_append_unit) X(90, redo_alloc_undo_unit)   \
  X(91, redo_free_undo_unit) X(92, redo_trunc_undo_unit) X(93, redo_undo_blk_link) X(94, redo_undo_data)

#define QV_DECLARE_APPLIER(type, name) __attribute__((weak)) int name(XItem* rec);
QV_REDO_APPLIERS(QV_DECLARE_APPLIER)
#undef QV_DECLARE_APPLIER

namespace {

constexpr uint32_t GROUP_MARK_LEN = 24;
constexpr uint32_t COMMIT_LEN = 40;

uint32_t grp_id_gen;  // guarded by x_reg_lock; from 0 at each start

uint16_t u16_at(const XItem* rec, int off) {
  uint16_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(rec) + off, 2);
  return v;
}
uint32_t u32_at(const XItem* rec, int off) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(rec) + off, 4);
  return v;
}

// REQUIRES: x_reg_lock. Stamps and frames rec at the put position.
uint64_t put_locked(void* rec, uint32_t len) {
  uint64_t pos = xlog_put_pos;
  uint32_t stamp = xpos_stamp(pos);
  memcpy(static_cast<uint8_t*>(rec) + 4, &stamp, 4);
  put_xdata(pos, rec, len);
  xlog_put_pos = pos + len + 4;
  return pos;
}

void set_trans_end() {
  Thd* thd = curr_thd();
  if (thd && thd->curr_trans) thd->curr_trans->last_xpos = xlog_put_pos;
}

void build_commit(const TransCtl* ctl, uint8_t* rec) {
  memset(rec, 0, COMMIT_LEN);
  int16_t type = XT_COMMIT;
  memcpy(rec, &type, 2);
  memcpy(rec + 16, &ctl->root_node, 2);
  memcpy(rec + 24, &ctl->root_id, 8);
  memcpy(rec + 32, &ctl->id, 8);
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
  switch (type) {
#define QV_APPLIER_CASE(type, name) \
  case type:                        \
    return name;
    QV_REDO_APPLIERS(QV_APPLIER_CASE)
#undef QV_APPLIER_CASE
    default:
      return nullptr;
  }
}

uint32_t get_xsize(const XItem* rec) {
  switch (rec->type) {
    case 6: return 160;
    case 7: return 304;
    case 11: case 14: return 176;
    case 12: return 20;
    case 13: return 96;
    case 15: return 256;
    case 16: return 36;
    case 41: case 71: return 28u + u16_at(rec, 20) + u16_at(rec, 22);
    case 42: case 72: case 48: return 32u + u16_at(rec, 24);
    case 43: case 65: case 73: case 75: case 76: case 49: return 28;
    case 44: case 66: case 74: case 50: return 32u + u16_at(rec, 22) + u16_at(rec, 24);
    case 45: case 70: return 24;
    case 47: return 36u + u16_at(rec, 28) + u16_at(rec, 30);
    case 63: return (32u + u32_at(rec, 20) + u32_at(rec, 24)) & 0xFFFF;
    case 64: return (32u + u32_at(rec, 24)) & 0xFFFF;
    default: return 0;
  }
}

uint64_t xlog_put_position() { return xlog_put_pos; }

uint64_t xlog_reg_item(void* rec, uint32_t len) {
  pthread_mutex_lock(&x_reg_lock);
  uint64_t pos = put_locked(rec, len);
  set_trans_end();
  pthread_mutex_unlock(&x_reg_lock);
  return pos;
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
  uint8_t head[GROUP_MARK_LEN] = {}, tail[GROUP_MARK_LEN] = {};
  int16_t type = XT_GROUP_HEAD;
  memcpy(head, &type, 2);
  memcpy(head + 20, &total, 4);
  pthread_mutex_lock(&x_reg_lock);
  uint32_t id = grp_id_gen++;
  memcpy(head + 16, &id, 4);
  memcpy(tail, head, GROUP_MARK_LEN);
  type = XT_GROUP_TAIL;
  memcpy(tail, &type, 2);
  uint64_t pos = put_locked(head, GROUP_MARK_LEN);
  for (List* c = list; c; c = lnext(c)) {
    XItem* rec = static_cast<XItem*>(lfirst(c));
    put_locked(rec, get_xsize(rec));
  }
  put_locked(tail, GROUP_MARK_LEN);
  set_trans_end();
  pthread_mutex_unlock(&x_reg_lock);
  wake_xlog_writer();
  return pos;
}

void xlog_reg_trans_commit(TransCtl* ctl, bool wait) {
  uint8_t rec[COMMIT_LEN];
  build_commit(ctl, rec);
  pthread_mutex_lock(&x_reg_lock);
  uint64_t pos = put_locked(rec, COMMIT_LEN);
  ctl->last_xpos = xlog_put_pos;
  if (!wait) {
    pthread_mutex_unlock(&x_reg_lock);
    wake_xlog_writer();
    return;
  }
  wait_xlog_written(pos, 10, true);
}

void xlog_reg_rtrans_commit(TransCtl* ctl, bool queue) {
  uint8_t rec[COMMIT_LEN];
  build_commit(ctl, rec);
  pthread_mutex_lock(&x_reg_lock);
  put_locked(rec, COMMIT_LEN);
  ctl->last_xpos = xlog_put_pos;
  if (queue) queue_rtrans_commit(ctl);
  pthread_mutex_unlock(&x_reg_lock);
  wake_xlog_writer();
}
