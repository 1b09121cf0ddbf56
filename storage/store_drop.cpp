// Delayed drop, drop and release of local stores. Every list change logs one
// record of all the images it touches before the records are written.
#include "storage/store_drop.h"
#include "storage/tmp_store.h"

#include <pthread.h>

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/config.h"
#include "server/event_center.h"
#include "server/kill_point.h"
#include "server/log.h"
#include "server/clock.h"
#include "server/mutex_guard.h"
#include "storage/ov_store.h"
#include "storage/redo_ctl.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"

int32_t delay_drop_slots[DELAY_DROP_SLOTS];
int32_t drops_per_checkpoint = 64;
int64_t (*store_drop_tick)() = [] { return my_sys_tick.load(); };


namespace {

// Where each drop made since start-up stands; guarded by the system space's
// mutex. A record goes back to the free list only once the recovery start has
// passed its drop (a replay from an earlier start would apply the old store's
// records to the blocks of the store that reuses its number and chunk) and
// no transaction that began before it is still active (it may still hold the
// store's number). Drops made before start-up are behind the start that
// recovery set.
struct DropMark {
  uint64_t redo_pos;    // the log's end at the drop
  uint64_t next_trans;  // the id the next transaction would take then
};
std::unordered_map<uint32_t, DropMark> drop_marks;

// Whether a checkpoint was asked for and no release ran since; guarded by
// the system space's mutex.
bool drops_asked = false;

// Whether the dropped stores have come to ask for a checkpoint now; the
// caller posts it once the system space's mutex is free.
bool drops_due_locked() {
  if (drops_asked || droped_store_num < drops_per_checkpoint) return false;
  drops_asked = true;
  return true;
}

void write_images(Store* a, Store* b, Store* c) {
  Store* imgs[3] = {a, b, c};
  int n = c ? 3 : b ? 2 : 1;
  uint64_t pos = log_store_images(imgs, n);
  for (int i = 0; i < n; i++)
    if (i == 0 || imgs[i] != imgs[i - 1]) save_store_ctl1(imgs[i], pos);
}

// Appends s to the list headed by `head` (0 delayed, 1 dropped) and writes the three records.
void append_to_list(uint32_t head_no, Store* s) {
  Store* head = store_rec(head_no);
  Store* last = head->head_no ? store_rec(head->head_no) : head;
  last->next_no = s->store_no;
  head->head_no = s->store_no;
  write_images(head, last, s);
}

// Keeps number, chunk, space, overflow chain and the media-error bit.
void reset_as_dropped(Store* s) {
  Store k;
  memset(&k, 0, sizeof k);
  k.store_no = s->store_no;
  k.chunk_no = s->chunk_no;
  k.space_id = s->space_id;
  k.ov_sto_no = s->ov_sto_no;
  k.ov_blk_no = s->ov_blk_no;
  k.flags2 = s->flags2 & STO_MEDIA_ERROR;
  set_store_state_bits(&k, STO_DROPPED);
  k.row_num = get_max_chk_no();
  drop_marks[s->store_no] = {get_redo_put_pos(), static_cast<uint64_t>(get_trans_id_base())};
  *s = k;
}

// Whether no replay can reach records of the store's life before its drop
// and no transaction older than the drop is active (`oldest`: the oldest
// active transaction's id, or the next id).
bool drop_released(uint32_t no, uint64_t oldest) {
  auto it = drop_marks.find(no);
  return it == drop_marks.end() || (it->second.redo_pos <= ctl_redo_start() && oldest >= it->second.next_trans);
}

int minute_now() { return static_cast<int>((store_drop_tick() / 60000) % DELAY_DROP_SLOTS); }

}  // namespace

int32_t delay_drop_store(uint32_t no) {
  Store* s = get_store(no);
  if (!s) return delay_drop_num;
  MutexGuard lock(&sys_space->mutex);
  int slot = static_cast<int>((store_drop_tick() / 60000 + g_store_drop_delay) % DELAY_DROP_SLOTS);
  __atomic_store_n(&delay_drop_slots[slot], static_cast<int32_t>(no), __ATOMIC_RELAXED);
  if (store_state(s) == STO_MAJOR) major_num--;
  s->head_no = s->prev_no = s->next_no = 0;
  set_store_state_bits(s, STO_REPLICA);
  __atomic_fetch_or(&s->flags, STO_DELAY_DROP, __ATOMIC_SEQ_CST);
  if (g_trace_print & 4)
    reg_sys_trace("DlyDropSto", "delay drop store(gsto:%d,sto:%d) time:%ld slot:%d", s->gsto_no, no,
                  static_cast<long>(sys_time.load()), slot);
  append_to_list(0, s);
  return ++delay_drop_num;
}

void drop_delay_stores(bool all) {
  int slot = minute_now();
  uint32_t due = static_cast<uint32_t>(__atomic_exchange_n(&delay_drop_slots[slot], 0, __ATOMIC_RELAXED));
  if (!due && !all) return;
  bool ask = false;
  {
  MutexGuard lock(&sys_space->mutex);
  Store* head = store_rec(0);
  for (;;) {
    uint32_t d_no = head->next_no;
    Store* d = d_no ? store_rec(d_no) : nullptr;
    if (!d) break;
    head->next_no = d->next_no;
    if (!d->next_no) head->head_no = 0;
    write_images(head, nullptr, nullptr);
    if (store_state(d) == STO_MAJOR) major_num--;
    store_num--;
    delay_drop_num--;
    droped_store_num++;
    if (g_trace_print & 4)
      reg_sys_trace("DropDlySto", "drop delay store(gsto:%d,sto:%d) time:%ld slot:%d", d->gsto_no, d_no,
                    static_cast<long>(sys_time.load()), slot);
    reset_as_dropped(d);
    append_to_list(1, d);
    if (!all && d_no == due) break;
  }
  ask = drops_due_locked();
  }
  if (ask) report_drops_due();
}

void drop_store(uint32_t no) {
  if (is_tmp_store(no)) return drop_tmp_store(no);
  Store* s = store_rec(no);
  if (!s || !s->space_id || store_state(s) == STO_DROPPED) return;
  bool ask = false;
  {
    MutexGuard lock(&sys_space->mutex);
    if (store_state(s) == STO_MAJOR) major_num--;
    store_num--;
    droped_store_num++;
    reset_as_dropped(s);
    append_to_list(1, s);
    ask = drops_due_locked();
    kill_point("store_dropped");
  }
  if (ask) report_drops_due();
}

void drop_stores(uint32_t first) {
  if (is_tmp_store(first)) return drop_tmp_stores(first);
  for (uint32_t no = first; no;) {
    Store* s = get_store(no);
    if (!s) break;
    uint32_t next = s->next_no;
    drop_store(no);
    no = next;
  }
}

void free_droped_stores(bool force) {
  uint64_t oldest = g_trans_hooks.oldest_trans ? g_trans_hooks.oldest_trans() : UINT64_MAX;
  // Overflow chains of the released stores, returned once the system space's
  // mutex is free (their release takes overflow mutexes and block latches).
  std::vector<std::pair<uint32_t, int16_t>> chains;
  {
  MutexGuard lock(&sys_space->mutex);
  drops_asked = false;
  Store* dropped = store_rec(1);
  Store* free_head = store_rec(2);
  for (;;) {
    Store* b = dropped->next_no ? store_rec(dropped->next_no) : nullptr;
    if (!b || store_state(b) != STO_DROPPED) break;
    if (!force && !drop_released(b->store_no, oldest)) break;
    drop_marks.erase(b->store_no);
    if (g_trace_print & 4)
      reg_sys_trace("FreeDropSto", "free drop store(sto:%d) time:%ld,chkpt_no:%d", b->store_no,
                    static_cast<long>(sys_time.load()), get_max_chk_no());
    dropped->next_no = b->next_no;
    if (!dropped->next_no) dropped->head_no = 0;
    write_images(dropped, nullptr, nullptr);
    bool media = b->flags2 & STO_MEDIA_ERROR;
    if (b->ov_sto_no) chains.emplace_back(b->ov_sto_no, b->ov_blk_no);
    Store k;
    memset(&k, 0, sizeof k);
    k.store_no = b->store_no;
    if (!media) {
      // The chunk stays allocated in its space and goes with the record.
      k.chunk_no = b->chunk_no;
      k.space_id = b->space_id;
    }
    *b = k;
    free_store_num++;
    droped_store_num--;
    b->next_no = free_head->next_no;
    free_head->next_no = b->store_no;
    write_images(free_head, b, nullptr);
    kill_point("store_released");
  }
  }
  for (auto& c : chains) free_ov_blks(c.first, c.second);
}
