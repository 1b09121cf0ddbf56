// Ejectors (see clu_eje.h).
#include "cluster/clu_eje.h"
#include "cluster/clu_eje_req.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_eje_kinds.h"
#include "cluster/clu_eje_query.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/udp_transport.h"
#include "exec/eval_value.h"
#include "net/sys_var.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "trans/lock_mgr.h"
#include "trans/trans_maint.h"
#include "trans/trans_proxy.h"
#include "types/null_type.h"
#include "trans/transaction.h"
#include "types/value_hash.h"

namespace {

DataEj* ej_hash_tab[EJ_HASH_SIZE];
std::mutex eje_hash_spins[EJE_SPINS_MAX];
std::atomic<int> para_num{4};

uint32_t data_size() { return static_cast<uint32_t>(clu_cfg.msg_data_size); }

int bucket_of(const DataEj* e) { return eje_bucket(e->tid, e->step, e->lpu); }
std::mutex& bucket_mutex(int bucket) { return eje_hash_spins[bucket % para_num.load()]; }

// The ejector of a key with its bucket mutex held in g; null (g held too)
// when none is registered.
DataEj* find_locked(uint64_t tid, uint16_t step, uint8_t lpu, std::unique_lock<std::mutex>& g) {
  int k = eje_bucket(tid, step, lpu);
  g = std::unique_lock<std::mutex>(bucket_mutex(k));
  for (DataEj* e = ej_hash_tab[k]; e; e = e->hash_next)
    if (e->tid == tid && e->step == step && e->lpu == lpu) return e;
  return nullptr;
}

template <typename T>
MsgBuff* new_msg(int type, const T& body) {
  MsgBuff* b = clu_alloc_buff(eje_msg_len(type));
  if (!b) return nullptr;
  memset(b->bytes(), 0, eje_msg_len(type));
  eje_put(b, body);
  b->msg()->type = static_cast<uint8_t>(type);
  b->msg()->frag_num = 1;
  b->msg()->length = eje_msg_len(type);
  return b;
}

template <typename T>
void post_msg(uint16_t node, int type, const T& body) {
  if (MsgBuff* b = new_msg(type, body)) clu_post_msg(node, b);
}

void send_receipt(uint16_t node, uint64_t tid, uint16_t step, uint16_t out_idx, uint8_t lpu, uint8_t stop) {
  EjeRecptMsg r{};
  r.tid = tid;
  r.step = step;
  r.out_idx = out_idx;
  r.lpu = lpu;
  r.stop = stop;
  post_msg(node, MSG_EJE_RECPT, r);
}

// The stop receipt for data that found no ejector: delivered at once to this
// node, else posted by a task so that the receiving thread never waits for
// a send window.
void answer_stop(const MsgBuff* data) {
  EjeDataMsg d = eje_get<EjeDataMsg>(data);
  EjeRecptMsg r{};
  r.tid = d.tid;
  r.step = d.step;
  r.out_idx = d.out_idx;
  r.lpu = d.lpu;
  r.stop = 1;
  uint16_t src = data->msg()->src_node;
  MsgBuff* b = new_msg(MSG_EJE_RECPT, r);
  if (!b) return;
  if (src == my_node_id()) return clu_post_msg(src, b);
  b->msg()->dst_node = src;
  try {
    add_task(TASK_MSG_POST, b, TASK_PRIO_HEAD);
  } catch (...) {
    clu_free_buff(b);
  }
}

// Ejectors of this node from construction to destruction (their inputs,
// outputs and tasks live as long). With DEBUG_PRINT on each change prints
// the count; the mutex keeps the last line printed the current count.
std::atomic<int> live_ejectors{0};
std::mutex live_print_mutex;

void count_live(int d) {
  if (!g_debug_print) {
    live_ejectors.fetch_add(d);
    return;
  }
  std::lock_guard<std::mutex> g(live_print_mutex);
  int n = live_ejectors.fetch_add(d) + d;
  debug_printf("ejectors", "live=%d", n);
  fflush(stdout);
}

void queue_at_tail(DataEj* e) { add_task(TASK_EJECTOR, e, TASK_PRIO_TAIL); }

// Waits for pred under the ejector's bucket mutex (g) with the waiter slot
// set; ends on an error recorded, and records 1125 when the watched node is
// no longer alive.
template <typename Pred>
void eje_wait(DataEj* e, std::unique_lock<std::mutex>& g, bool& waiting, Thd*& waiter, WaitState state,
              uint16_t watch, Pred pred) {
  Thd* thd = curr_thd();
  waiting = true;
  waiter = thd;
  if (thd) set_wait_state(thd, state);
  while (!pred() && e->err_no == 0) {
    // A kill of the waiting thread's transaction (statement time-out, client
    // cancel) that came while it was not waiting.
    if (thd && __atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) {
      e->err_level = ERR_ABORT;
      e->err_no = static_cast<int16_t>(err::ABORT);
      break;
    }
    e->cv.wait_for(g, std::chrono::milliseconds(200));
    if (!pred() && e->err_no == 0 && watch != 0 && watch != my_node_id() && !node_alive(watch)) {
      e->err_level = ERR_ERROR;
      e->err_no = static_cast<int16_t>(err::NODE_FAILED);
    }
  }
  waiting = false;
  waiter = nullptr;
  if (thd) set_wait_state(thd, WAIT_RUNNING);
}

}  // namespace

void (*eje_queue_task)(DataEj* e) = queue_at_tail;

// ---- Registry

void init_eject_system() { para_num.store(std::clamp(static_cast<int>(g_cata_parti_num), 4, EJE_SPINS_MAX)); }

int eje_para_num() { return para_num.load(); }

std::mutex& eje_bucket_mutex(const DataEj* e) { return bucket_mutex(bucket_of(e)); }

void reg_ejector(DataEj* e) {
  int k = bucket_of(e);
  e->lock_no = static_cast<uint32_t>(k % para_num.load());
  std::lock_guard<std::mutex> g(bucket_mutex(k));
  e->hash_next = ej_hash_tab[k];
  ej_hash_tab[k] = e;
}

void unreg_ejector(DataEj* e) {
  int k = bucket_of(e);
  std::lock_guard<std::mutex> g(bucket_mutex(k));
  for (DataEj** p = &ej_hash_tab[k]; *p; p = &(*p)->hash_next)
    if (*p == e) {
      *p = e->hash_next;
      e->hash_next = nullptr;
      return;
    }
}

DataEj* get_data_ej(uint64_t tid, uint16_t step, uint8_t lpu) {
  std::unique_lock<std::mutex> g;
  return find_locked(tid, step, lpu, g);
}

DataEj* get_data_ej_locked(uint64_t tid, uint16_t step, uint8_t lpu, std::unique_lock<std::mutex>& g) {
  return find_locked(tid, step, lpu, g);
}

int eje_count() {
  int n = 0;
  for (int k = 0; k < EJ_HASH_SIZE; k++) {
    std::lock_guard<std::mutex> g(bucket_mutex(k));
    for (DataEj* e = ej_hash_tab[k]; e; e = e->hash_next) n++;
  }
  return n;
}

int eje_live() { return live_ejectors.load(); }

// ---- DataEj

DataEj::DataEj(const EjeArgs& a, uint32_t tag_, int in_num_, int producers) {
  count_live(1);
  tag = tag_;
  tid = a.tid;
  step = a.step;
  aim_step = a.aim_step;
  charset_id = a.charset_id;
  input_no = a.input_no;
  lpu = a.lpu;
  eje_mode = a.eje_mode;
  degree = static_cast<uint16_t>(a.count);
  in_num = static_cast<uint16_t>(in_num_);
  route_num = static_cast<uint16_t>(a.route_num);
  target_num = a.target_num;
  targets = a.targets;
  filter = a.filter;
  routes = a.routes;
  row_cell = new QVVar{};
  if (target_num > 0) target_cells = new QVVar[static_cast<size_t>(target_num)]{};
  uint8_t credit = static_cast<uint8_t>(std::clamp(clu_cfg.eje_wind_num, 1, 255));
  if (eje_mode == 6) {
    out_num = 1;
    outputs = new EjeOutput[1];
    outputs[0].node = a.pe_node;
    outputs[0].unit = a.pe_unit;
  } else if (a.count > 0) {
    QV_ASSERT(EJE_PE_NUM > 0);
    out_num = static_cast<uint16_t>(a.count);
    outputs = new EjeOutput[out_num];
    for (int k = 0; k < out_num; k++) {
      const PeItem& pe = eje_pe(a.start + k);
      outputs[k].node = pe.node;
      outputs[k].unit = static_cast<uint8_t>(pe.unit);
    }
  }
  for (int k = 0; k < out_num; k++) outputs[k].credit = credit;
  if (in_num > 0) inputs = new EjeInput[in_num];
  for (int i = 0; i < in_num; i++) inputs[i].producers_left = producers;
}

namespace {

void free_chain(MsgBuff*& b) {
  if (b) clu_free_buff(b);
  b = nullptr;
}

// Frees every buffer an ejector holds; with answer set, queued buffers are
// answered with a stop receipt to their producers.
void drop_buffers(DataEj* e, bool answer) {
  for (int i = 0; i < e->in_num; i++) {
    EjeInput& in = e->inputs[i];
    free_chain(in.prev);
    MsgBuff* q;
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      q = in.head;
      in.head = in.tail = in.cur = nullptr;
    }
    while (q) {
      MsgBuff* next = q->next;
      if (answer) {
        EjeDataMsg d = eje_get<EjeDataMsg>(q);
        send_receipt(q->msg()->src_node, d.tid, d.step, d.out_idx, d.lpu, 1);
      }
      clu_free_buff(q);
      q = next;
    }
  }
  for (int k = 0; k < e->out_num; k++) {
    free_chain(e->outputs[k].pending);
    e->outputs[k].used = 0;
  }
}

}  // namespace

DataEj::~DataEj() {
  // A chained ejector is its host's.
  if (chain) {
    unreg_ejector(chain);
    delete chain;
  }
  drop_buffers(this, false);
  if (row_cell) var_release(row_cell);
  for (int i = 0; i < target_num && target_cells; i++) var_release(&target_cells[i]);
  delete row_cell;
  delete[] target_cells;
  delete[] inputs;
  delete[] outputs;
  if (mem_ctx) {
    auto* ctx = static_cast<MemCtx*>(mem_ctx);
    ctx->clear(ctx);
    mc_free(ctx);
  }
  count_live(-1);
}

void free_ejector(DataEj* e) { delete e; }

void DataEj::execute(char*) {}

void DataEj::clear(char*) {
  if (row_cell) var_release(row_cell);
  bool answer;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(this));
    answer = early_end != 0;
  }
  drop_buffers(this, answer);
  if (chain) {
    unreg_ejector(chain);
    chain->clear(nullptr);
  }
}

void DataEj::chain_proc(char* wks, SRow* row) {
  Thd* thd = curr_thd();
  QV_ASSERT(thd);
  SRow* saved_cur = thd->cur_srow;
  SRow* saved_first = thd->first_row;
  thd->cur_srow = thd->first_row = row;
  try {
    for (int i = 0; i < target_num; i++) compute_expr(targets[i], &target_cells[i], wks);
    make_srow(target_cells, target_num, row_cell);
    auto* out = static_cast<SRow*>(const_cast<void*>(var_bytes(row_cell)));
    thd->cur_srow = thd->first_row = out;
    if (!filter || check_filter(filter, wks)) eject_srow(wks, out, srow_len(out));
  } catch (...) {
    thd->cur_srow = saved_cur;
    thd->first_row = saved_first;
    throw;
  }
  thd->cur_srow = saved_cur;
  thd->first_row = saved_first;
}

void DataEj::eject_result(char* wks) {
  for (int i = 0; i < target_num; i++) compute_expr(targets[i], &target_cells[i], wks);
  make_srow(target_cells, target_num, row_cell);
  auto* out = static_cast<SRow*>(const_cast<void*>(var_bytes(row_cell)));
  Thd* thd = curr_thd();
  SRow* saved_cur = thd->cur_srow;
  SRow* saved_first = thd->first_row;
  thd->cur_srow = thd->first_row = out;
  try {
    eject_srow(wks, out, srow_len(out));
  } catch (...) {
    thd->cur_srow = saved_cur;
    thd->first_row = saved_first;
    throw;
  }
  thd->cur_srow = saved_cur;
  thd->first_row = saved_first;
}

void DataEj::chain_over() { end_eject(); }

void DataEj::on_signal(int) {}

void DataEj::raise_if_err() {
  // Read without the mutex first: it runs once per row produced.
  if (__atomic_load_n(&err_no, __ATOMIC_ACQUIRE) == 0) return;
  int level, number;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(this));
    level = err_level;
    number = err_no;
  }
  if (number != 0) qv_raise2(level, number);
}

void DataEj::abort(int number) {
  if (err_no == err::CMD_CANCELLED) return;
  err_level = ERR_ERROR;
  err_no = static_cast<int16_t>(number);
  wake_waiters();
}

void DataEj::wake_waiters() {
  for (int i = 0; i < in_num; i++)
    if (inputs[i].waiting) {
      cv.notify_all();
      break;
    }
  for (int k = 0; k < out_num; k++)
    if (outputs[k].waiting) {
      cv.notify_all();
      break;
    }
}

void DataEj::eject_srow(char* wks, SRow* row, int len) {
  eje_num++;
  if (chain) return chain->chain_proc(wks, row);
  if (out_num == 0) return;
  uint32_t h = 0;
  switch (eje_mode) {
    case 1: {
      QVVar cell{};
      try {
        for (int i = 0; i < route_num; i++) {
          compute_expr(routes[i], &cell, wks);
          // Values equal to the consumer's operator meet one consumer: a
          // NUMERIC hashes its value, text its compare form.
          h = static_cast<uint32_t>(op_value_hash(static_cast<int>(h), routes[i]->type, var_bytes(&cell),
                                                  static_cast<int>(var_len(&cell))));
        }
      } catch (...) {
        var_release(&cell);
        throw;
      }
      var_release(&cell);
      break;
    }
    case 2: {
      int n = std::min(static_cast<int>(route_num), srow_col_num(row));
      for (int i = 0; i < n; i++) {
        int clen = 0;
        uint8_t* p = srow_col(row, i, clen);
        if (srow_is_null(row, i)) clen = 0;
        // routes, when given, type the columns (a NUMERIC hashes its value,
        // text its compare form).
        h = static_cast<uint32_t>(routes && clen ? op_value_hash(static_cast<int>(h), routes[i]->type, p, clen)
                                                 : tag_hash(static_cast<int>(h), p, clen));
      }
      break;
    }
    case 3: h = static_cast<uint32_t>(tag_hash(0, row, srow_len(row))); break;
    case 4:
      for (int k = 0; k < out_num; k++) eject_data(k, row, len);
      return;
    case 5: {
      int k = rr_next % out_num;
      rr_next++;
      return eject_data(k, row, len);
    }
    case 6: return eject_data(0, row, len);
    default: return;
  }
  eject_data(static_cast<int>(h % out_num), h, row, len);
}

void DataEj::eject_data(int k, const void* data, int len) { eject_any(k, false, 0, data, len); }
void DataEj::eject_data(int k, uint32_t hash, const void* data, int len) { eject_any(k, true, hash, data, len); }

void DataEj::take_credit(int k) {
  EjeOutput& o = outputs[k];
  std::unique_lock<std::mutex> g(eje_bucket_mutex(this));
  if (o.stop) return;
  if (o.credit == 0 && err_no == 0)
    eje_wait(this, g, o.waiting, o.waiter, WAIT_EJE_CREDIT, o.node, [&o] { return o.credit > 0 || o.stop != 0; });
  if (err_no != 0) qv_raise2(err_level, err_no);
  if (o.credit > 0) o.credit--;
}

// Posts output k's pending buffer (taking a credit first when take is set).
void DataEj::post_pending(int k, bool take) {
  EjeOutput& o = outputs[k];
  EjeDataMsg d{};
  d.tid = tid;
  d.step = step;
  d.aim_step = aim_step;
  d.out_idx = static_cast<uint16_t>(k);
  d.lpu = lpu;
  d.unit = o.unit;
  d.input_no = input_no;
  eje_put(o.pending, d);
  o.pending->msg()->type = MSG_EJE_DATA;
  o.pending->msg()->frag_num = 1;
  o.pending->msg()->length = o.used + EJE_DATA_HEAD;
  if (take) take_credit(k);
  MsgBuff* b = o.pending;
  o.pending = nullptr;
  o.used = 0;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(this));
    if (o.stop) {  // stopped while waiting: the consumer takes nothing more
      clu_free_buff(b);
      return;
    }
  }
  clu_post_msg(o.node, b);
}

void DataEj::eject_any(int k, bool hashed, uint32_t hash, const void* data, int len) {
  QV_ASSERT(k >= 0 && k < out_num && len >= 0);
  EjeOutput& o = outputs[k];
  uint32_t cap = data_size();
  uint32_t need = static_cast<uint32_t>(len) + (hashed ? 4u : 0u);
  // Set once by a stop receipt; read without the mutex for every row, the
  // post of a buffer checks it again under the mutex.
  if (__atomic_load_n(&o.stop, __ATOMIC_ACQUIRE) != 0) {
    free_chain(o.pending);
    o.used = 0;
    raise_if_err();
    return;
  }
  if (o.pending && o.used > 0 && o.used + need > cap) {
    raise_if_err();
    post_pending(k, true);
  }
  raise_if_err();
  if (need <= cap) {
    if (!o.pending) {
      o.pending = clu_alloc_buff(EJE_DATA_HEAD + cap);
      if (!o.pending) qv_raise(ERR_ERROR, err::NODE_FAILED);
      o.used = 0;
    }
    unsigned char* at = o.pending->bytes() + EJE_DATA_HEAD + o.used;
    if (hashed) {
      memcpy(at, &hash, 4);
      at += 4;
    }
    memcpy(at, data, static_cast<size_t>(len));
    o.used += need;
    return;
  }
  // Larger than one message: one message of several pieces, each with the
  // full head; the pending buffer keeps its rows.
  take_credit(k);
  EjeDataMsg d{};
  d.tid = tid;
  d.step = step;
  d.aim_step = aim_step;
  d.out_idx = static_cast<uint16_t>(k);
  d.lpu = lpu;
  d.unit = o.unit;
  d.input_no = input_no;
  MsgBuff* first = nullptr;
  MsgBuff** link = &first;
  const auto* src = static_cast<const unsigned char*>(data);
  uint32_t left = static_cast<uint32_t>(len);
  bool head_piece = true;
  try {
    while (left > 0 || head_piece) {
      MsgBuff* b = clu_alloc_buff(EJE_DATA_HEAD + cap);
      if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
      b->next_frag = nullptr;
      *link = b;
      link = &b->next_frag;
      eje_put(b, d);
      b->msg()->type = MSG_EJE_DATA;
      unsigned char* at = b->bytes() + EJE_DATA_HEAD;
      uint32_t room = cap;
      if (head_piece && hashed) {
        memcpy(at, &hash, 4);
        at += 4;
        room -= 4;
      }
      uint32_t n = std::min(room, left);
      memcpy(at, src, n);
      src += n;
      left -= n;
      b->msg()->length = EJE_DATA_HEAD + (cap - room) + n;
      head_piece = false;
    }
  } catch (...) {
    if (first) clu_free_buff(first);
    throw;
  }
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(this));
    if (o.stop) {
      clu_free_buff(first);
      return;
    }
  }
  clu_post_msg(o.node, first);
}

void DataEj::end_eject() {
  // A notice of the run (its own thread's, or one its producers passed on)
  // goes with the end messages.
  int16_t notice;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(this));
    notice = this->notice;
  }
  Thd* thd = curr_thd();
  if (notice == 0 && thd && thd->err_level == ERR_NOTICE) notice = static_cast<int16_t>(thd->err_no);
  DataEj* e = this;
  while (e->chain) {
    uint8_t early;
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      early = e->early_end;
    }
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e->chain));
      e->chain->early_end = early;
    }
    e = e->chain;
  }
  uint8_t early_end_of_last;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    early_end_of_last = e->early_end;
  }
  for (int k = 0; k < e->out_num; k++) {
    EjeOutput& o = e->outputs[k];
    bool stopped;
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      stopped = o.stop != 0;
    }
    if (o.pending && o.used > 0 && !stopped) e->post_pending(k, false);
    free_chain(o.pending);
    o.used = 0;
    EjeEndMsg m{};
    m.tid = e->tid;
    m.step = e->step;
    m.aim_step = e->aim_step;
    m.lpu = e->lpu;
    m.unit = o.unit;
    m.input_no = e->input_no;
    m.early_end = early_end_of_last;
    m.notice = notice;
    post_msg(o.node, MSG_EJE_END, m);
  }
}

void DataEj::eject_error(int level, int number) {
  DataEj* e = this;
  while (e->chain) e = e->chain;
  for (int k = 0; k < e->out_num; k++) {
    EjeErrorMsg m{};
    m.tid = e->tid;
    m.step = e->step;
    m.aim_step = e->aim_step;
    m.unit = e->outputs[k].unit;
    m.level = static_cast<int8_t>(level);
    m.err_no = static_cast<int16_t>(number);
    post_msg(e->outputs[k].node, MSG_EJE_ERROR, m);
  }
}

// Makes the queue head current, joining a fragment chain into one buffer.
// REQUIRES: in.head set; called by the reading thread.
static void take_head(DataEj* e, EjeInput& in) {
  MsgBuff* h;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    h = in.head;
    in.cur = h;
  }
  if (!h || !h->next_frag) return;
  MsgBuff* joined = h->owner ? h->owner->merge_buffs(h) : nullptr;
  if (!joined) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
    joined->next = h->next;
    in.head = joined;
    if (in.tail == h) in.tail = joined;
    in.cur = joined;
  }
  h->next = nullptr;
  clu_free_buff(h);
}

void DataEj::finish_buffer(EjeInput& in) {
  MsgBuff* done = in.cur;
  EjeDataMsg d = eje_get<EjeDataMsg>(done);
  send_receipt(done->msg()->src_node, d.tid, d.step, d.out_idx, d.lpu, 0);
  free_chain(in.prev);
  in.prev = done;
  bool more;
  {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(this));
    in.head = done->next;
    if (!in.head) in.tail = nullptr;
    in.cur = nullptr;
    more = in.head != nullptr;
  }
  done->next = nullptr;
  in.read_pos = 0;
  if (more) take_head(this, in);
}

// The next item of an input: a row (fixed 0) or fixed raw bytes.
SRow* DataEj::next_row(int input, bool hashed, uint32_t* hash, int fixed) {
  QV_ASSERT(input >= 1 && input <= in_num);
  EjeInput& in = inputs[input - 1];
  if (!in.cur) {
    bool have;
    {
      std::unique_lock<std::mutex> g(eje_bucket_mutex(this));
      if (!in.head && in.producers_left > 0 && err_no == 0)
        eje_wait(this, g, in.waiting, in.waiter, WAIT_EJE_DATA, 0,
                 [&in] { return in.head != nullptr || in.producers_left <= 0; });
      if (err_no != 0) qv_raise2(err_level, err_no);
      have = in.head != nullptr;
    }
    if (!have) return nullptr;
    take_head(this, in);
  }
  // A message whose rows do not fit what arrived is refused (1138).
  MsgBuff* b = in.cur;
  uint32_t rows_len = held_length(b) - EJE_DATA_HEAD;
  unsigned char* p = b->bytes() + EJE_DATA_HEAD + in.read_pos;
  uint32_t left = rows_len - in.read_pos;
  uint32_t size;
  if (fixed > 0) {
    if (left < static_cast<uint32_t>(fixed)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    size = static_cast<uint32_t>(fixed);
  } else {
    if (hashed) {
      if (left < 4) qv_raise(ERR_ERROR, ERR_RFC_ARG);
      memcpy(hash, p, 4);
      p += 4;
      left -= 4;
    }
    auto* r = reinterpret_cast<SRow*>(p);
    // A row must hold its own header within what arrived.
    if (left < 2 || static_cast<uint32_t>(srow_header_len(r)) > left || static_cast<uint32_t>(srow_len(r)) > left)
      qv_raise(ERR_ERROR, ERR_RFC_ARG);
    size = static_cast<uint32_t>(srow_len(r)) + (hashed ? 4u : 0u);
  }
  in.read_pos += size;
  if (in.read_pos >= rows_len) finish_buffer(in);
  return reinterpret_cast<SRow*>(p);
}

SRow* DataEj::get_srow(int input) { return next_row(input, false, nullptr, 0); }
SRow* DataEj::get_srow(int input, uint32_t& hash) { return next_row(input, true, &hash, 0); }

bool DataEj::get_data(int input, long long& v) {
  SRow* r = next_row(input, false, nullptr, 8);
  v = 0;
  if (!r) return false;
  memcpy(&v, r, 8);
  return true;
}

// ---- Firing and the task

namespace {

// Tasks of each run on this node, from their firing to the end of eje_task:
// the end of the run's plan waits for them, so that no task reads the plan's
// memory (the statement's) after the statement is over.
std::mutex live_mutex;
std::condition_variable live_cv;
std::unordered_map<uint64_t, int> live_tasks;  // by run id; absent: none

void task_started(uint64_t tid) {
  std::lock_guard<std::mutex> g(live_mutex);
  live_tasks[tid]++;
}

// Ends the count of the task it was made for when it goes out of scope.
struct TaskDone {
  uint64_t tid;
  ~TaskDone() {
    std::lock_guard<std::mutex> g(live_mutex);
    auto it = live_tasks.find(tid);
    if (it != live_tasks.end() && --it->second <= 0) live_tasks.erase(it);
    live_cv.notify_all();
  }
};

}  // namespace

void fire_ejector(DataEj* e) {
  if (e->fired) return;
  e->fired = 1;
  task_started(e->tid);
  eje_queue_task(e);
}

int eje_live_tasks(uint64_t tid) {
  std::lock_guard<std::mutex> g(live_mutex);
  auto it = live_tasks.find(tid);
  return it == live_tasks.end() ? 0 : it->second;
}

namespace {

constexpr int RUN_END_NUDGE_SLICES = 5;  // of 200 ms

// Interrupts the running tasks of run tid and wakes their waits.
void stop_run_tasks(uint64_t tid);

}  // namespace

void wait_run_tasks(uint64_t tid) {
  if (eje_live_tasks(tid) == 0) return;
  // Queued tasks of the run may need a worker this one keeps busy.
  TaskWaitScope blocked;
  std::unique_lock<std::mutex> g(live_mutex);
  for (int slices = 1; live_tasks.count(tid); ++slices) {
    live_cv.wait_for(g, std::chrono::milliseconds(200));
    // The run is over: a task still at work after a while is stopped as a
    // cancel stops it, again every RUN_END_NUDGE_SLICES slices.
    if (slices % RUN_END_NUDGE_SLICES == 0 && live_tasks.count(tid)) {
      g.unlock();
      stop_run_tasks(tid);
      g.lock();
    }
    // Every task of a run ends by itself once the run is over (cancelled or
    // drained); one that does not is traced, not left behind.
    if (slices % 50 == 0 && live_tasks.count(tid))
      reg_sys_trace("EJE", "run %llu: %d tasks still running after its end", static_cast<unsigned long long>(tid),
                    live_tasks[tid]);
  }
}

namespace {

// The creating session's context on the task's thread for the run of an
// ejector created on this node, and the ejector's memory context current;
// the worker's own are put back at the end.
class ThdCtxScope {
 public:
  ThdCtxScope(Thd* thd, DataEj* e) : thd_(thd) {
    if (!thd_) return;
    saved_.trans = thd_->curr_trans;
    saved_.cset = thd_->cset;
    saved_.client_cset = thd_->client_cset;
    saved_.db_id = thd_->db_id;
    saved_.user_id = thd_->user_id;
    saved_.schema_id = thd_->schema_id;
    memcpy(saved_.time_fmt, thd_->time_fmt, sizeof saved_.time_fmt);
    saved_.params = thd_->params;
    saved_.param_num = thd_->param_num;
    saved_mem_ = thd_->cur_mem;
    if (e->mem_ctx) thd_->cur_mem = static_cast<MemCtx*>(e->mem_ctx);
    if (!e->local.set) return;
    apply(e->local);
    // Bound, not only made current: a kill or a time-out of the statement
    // reaches this thread, and the block is not given back while it runs.
    if (e->local.trans) bind_trans(e->local.trans);
  }
  ~ThdCtxScope() {
    if (!thd_) return;
    apply(saved_);
    bind_trans(saved_.trans);
    thd_->cur_mem = saved_mem_;
    thd_->cur_srow = nullptr;
    thd_->first_row = thd_->second_row = nullptr;
  }
  ThdCtxScope(const ThdCtxScope&) = delete;
  ThdCtxScope& operator=(const ThdCtxScope&) = delete;

 private:
  // All but the transaction, which goes through bind_trans.
  void apply(const EjeThdCtx& c) {
    thd_->cset = c.cset;
    thd_->client_cset = c.client_cset;
    thd_->db_id = c.db_id;
    thd_->user_id = c.user_id;
    thd_->schema_id = c.schema_id;
    memcpy(thd_->time_fmt, c.time_fmt, sizeof c.time_fmt);
    thd_->params = c.params;
    thd_->param_num = c.param_num;
    set_thread_label(c.has_label, c.label);
  }
  Thd* thd_;
  EjeThdCtx saved_;
  MemCtx* saved_mem_ = nullptr;
};

}  // namespace

EjeThdCtx eje_thd_ctx() {
  EjeThdCtx c;
  Thd* thd = curr_thd();
  if (!thd) return c;
  c.set = true;
  c.trans = thd->curr_trans;
  c.cset = thd->cset;
  c.client_cset = thd->client_cset;
  c.db_id = thd->db_id;
  c.user_id = thd->user_id;
  c.schema_id = thd->schema_id;
  memcpy(c.time_fmt, thd->time_fmt, sizeof c.time_fmt);
  c.params = thd->params;
  c.param_num = thd->param_num;
  if (thd->dbc) {
    c.has_label = true;
    c.label = __atomic_load_n(&thd->dbc->label_value, __ATOMIC_ACQUIRE);
  }
  return c;
}

void eje_task(DataEj* e) {
  // Declared first, so counted done after everything below (the clear, the
  // free, the thread's own context back).
  TaskDone done{e->tid};
  Thd* thd = curr_thd();
  std::unique_ptr<char[]> wks;
  if (e->wks_size > 0) wks.reset(new char[e->wks_size + 8]());
  // Unregistered first: a cancellation that marked it is then over, and it
  // owes exactly one receipt.
  auto send_cancel = [e] {
    bool cancelled;
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      cancelled = e->err_no == err::CMD_CANCELLED;
    }
    if (cancelled) send_cancel_receipt(static_cast<uint16_t>(e->home_node), e->tid, e->cancel_recpt);
  };
  ThdCtxScope ctx(thd, e);
  // While it runs, a cancellation also interrupts the thread, so that a scan
  // whose filter passes no row stops at its next row instead of its end; a
  // cancellation or error that came while the task was queued interrupts it
  // at its start.
  auto running = [e, thd](bool on) {
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      e->running = on ? thd : nullptr;
      if (on && thd && e->err_no != 0)
        __atomic_store_n(&thd->intr_code, INTR_KILLED, __ATOMIC_RELEASE);
    }
    if (!on && thd) __atomic_store_n(&thd->intr_code, 0, __ATOMIC_RELEASE);
  };
  // The query's transaction (the proxy of a root on another node) is the
  // thread's for the run; its own one again once the ejector is cleared.
  bool bound = false;
  try {
    if (thd && thd->own_trans && e->trans.root_id != 0) {
      bound = true;
      const EjeTransHead& h = e->trans;
      touch_proxy_trans(static_cast<uint16_t>(e->home_node), h.root_id, h.word2, h.h1, static_cast<uint32_t>(h.i1),
                        h.h2, h.b1 != 0, h.b2 != 0);
    }
    if (thd) {
      if (CharSet* cs = charset_by_id(static_cast<uint32_t>(e->charset_id))) thd->cset = cs;
    }
    if (e->chain) reg_ejector(e->chain);
    // A notice a previous task left on this worker is not this run's.
    if (thd && thd->err_level == ERR_NOTICE) {
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_text[0] = '\0';
    }
    running(true);
    e->execute(wks.get());
    running(false);
    if (g_debug_print)
      debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", e->step, e->lpu, e->aim_step,
                   e->eje_mode, static_cast<int>(e->eje_num));
    unreg_ejector(e);
    send_cancel();
  } catch (const QVEx& ex) {
    running(false);
    if (thd) release_failed_task(thd);
    unreg_ejector(e);
    int level = ex.level, number = ex.err_no;
    bool cancelled;
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(e));
      cancelled = e->err_no == err::CMD_CANCELLED;
      // An error recorded here (a producer's, a node's death, a kill) is what
      // stopped it, also when it surfaced as the interrupt that error set at
      // the task's start: that error travels on, not the interrupt's 1.
      if (!cancelled && e->err_no != 0) {
        level = e->err_level;
        number = e->err_no;
      }
    }
    try {
      if (number != err::CMD_CANCELLED && !cancelled) e->eject_error(level, number);
      send_cancel();
    } catch (...) {
    }
    if (level == ERR_SYSEX) set_signal_handler();
  }
  try {
    e->clear(wks.get());
  } catch (...) {
  }
  if (bound) bind_trans(thd->own_trans);
  delete e;
}

// ---- Message handlers

namespace {

// Ejector messages count only from this node or an alive member.
bool from_member(const MsgBuff* b, uint32_t min_len) {
  uint16_t src = b->msg()->src_node;
  return held_length(b) >= min_len && (src == my_node_id() || node_alive(src));
}

}  // namespace

void deliver_eje_data(MsgBuff* b) {
  if (!from_member(b, EJE_DATA_HEAD)) return clu_free_buff(b);
  EjeDataMsg d = eje_get<EjeDataMsg>(b);
  bool stray = false;
  {
    std::unique_lock<std::mutex> g;
    DataEj* e = find_locked(d.tid, d.aim_step, d.unit, g);
    if (!e) {
      stray = true;
    } else if (d.input_no >= 1 && d.input_no <= e->in_num) {
      EjeInput& in = e->inputs[d.input_no - 1];
      b->next = nullptr;
      if (in.tail) in.tail->next = b;
      else in.head = b;
      in.tail = b;
      fire_ejector(e);
      if (in.waiting) e->cv.notify_all();
      return;
    }
  }
  // Locks released: a stop receipt to this node is handled on this thread.
  if (stray) answer_stop(b);
  clu_free_buff(b);
}

void on_msg_eje_end(MsgBuff* b) {
  if (!from_member(b, sizeof(EjeEndMsg))) return;
  EjeEndMsg m = eje_get<EjeEndMsg>(b);
  std::unique_lock<std::mutex> g;
  DataEj* e = find_locked(m.tid, m.aim_step, m.unit, g);
  if (!e || m.input_no < 1 || m.input_no > e->in_num) return;
  fire_ejector(e);
  if (m.early_end) e->early_end = 1;
  if (m.notice != 0 && e->notice == 0) e->notice = m.notice;
  EjeInput& in = e->inputs[m.input_no - 1];
  if (in.producers_left > 0) in.producers_left--;
  if (in.producers_left == 0 && in.waiting) e->cv.notify_all();
}

void on_msg_eje_recpt(MsgBuff* b) {
  if (!from_member(b, sizeof(EjeRecptMsg))) return;
  EjeRecptMsg m = eje_get<EjeRecptMsg>(b);
  std::unique_lock<std::mutex> g;
  DataEj* e = find_locked(m.tid, m.step, m.lpu, g);
  if (!e || m.out_idx >= e->out_num) return;
  EjeOutput& o = e->outputs[m.out_idx];
  if (m.stop) o.stop = m.stop;
  if (o.credit < 255) o.credit++;
  if (o.waiting) e->cv.notify_all();
}

void on_msg_eje_signal(MsgBuff* b) {
  if (!from_member(b, sizeof(EjeSignalMsg))) return;
  EjeSignalMsg m = eje_get<EjeSignalMsg>(b);
  std::unique_lock<std::mutex> g;
  DataEj* e = find_locked(m.tid, m.step, m.lpu, g);
  if (!e || m.code == 12) return;
  if (m.code == 11) fire_ejector(e);
  else e->on_signal(m.code);
}

void on_msg_eje_error(MsgBuff* b) {
  if (!from_member(b, sizeof(EjeErrorMsg))) return;
  EjeErrorMsg m = eje_get<EjeErrorMsg>(b);
  std::unique_lock<std::mutex> g;
  DataEj* e = find_locked(m.tid, m.aim_step, m.unit, g);
  if (!e) return;
  fire_ejector(e);
  // The first error is kept: it is the cause, and what other producers
  // report after it (cancellations, broken inputs) follows from it. A
  // cancelled ejector keeps its 11 too: it owes its canceller a receipt.
  if (e->err_no == 0) {
    e->err_level = m.level;
    e->err_no = m.err_no != 0 ? m.err_no : static_cast<int16_t>(err::NODE_FAILED);
  }
  e->wake_waiters();
}

void fire_ejectors(XVector<EjeNode>& list, uint64_t tid) {
  // The plan's ejectors here run side by side: their workers are there
  // before the signals queue their tasks.
  int here = 0;
  for (int i = 0; i < list.count; i++) here += list[i].node == my_node_id();
  reserve_task_thds(here);
  for (int i = 0; i < list.count; i++) {
    EjeSignalMsg m{};
    m.tid = tid;
    m.step = list[i].step;
    m.lpu = list[i].lpu;
    m.code = 11;
    post_msg(list[i].node, MSG_EJE_SIGNAL, m);
  }
}

// ---- Cancellation

namespace {

// One running cancellation on the cancelling node; found by the handle
// (generation x 65536 + slot) its cancel receipts carry back.
struct Receipt {
  uint64_t tid = 0;
  uint64_t handle = 0;
  int expected = 0;
  bool answered = false;
  int waiter_tid = 0;
  bool waiting = false;
  std::vector<uint16_t> cancelled;  // by node id
  std::vector<uint16_t> received;
};

std::mutex cancel_recpt_spin;
std::condition_variable cancel_cv;
std::vector<Receipt*> cancel_recpt_list;  // slots; null = free
uint64_t recpt_gen = 0;

Receipt* find_receipt(uint64_t handle, uint64_t tid) {
  size_t slot = handle & 0xFFFF;
  if (slot >= cancel_recpt_list.size()) return nullptr;
  Receipt* r = cancel_recpt_list[slot];
  return r && r->handle == handle && r->tid == tid ? r : nullptr;
}

// REQUIRES: cancel_recpt_spin.
bool receipts_in(const Receipt* r) {
  if (!r->answered) return false;
  int sum = 0;
  for (size_t n = 0; n < r->cancelled.size(); n++)
    if (r->cancelled[n] != 0) sum += r->received[n];
  return sum >= r->expected;
}

}  // namespace

void send_cancel_receipt(uint16_t node, uint64_t tid, uint64_t receipt) {
  EjeCancelRespMsg m{};
  m.tid = tid;
  m.receipt = receipt;
  post_msg(node, MSG_EJE_CANCEL_RESP, m);
}

namespace {

// Running tasks to stop: each is interrupted, and one waiting elsewhere than
// on its ejectors (a row lock, a remote call) is woken as a kill wakes it,
// once the buckets are let go.
struct TaskStops {
  struct Waiter {
    int os_tid;
    WaitState state;
  };
  std::vector<Waiter> waiters;
  // REQUIRES: e's bucket mutex.
  void note(const DataEj* e) {
    if (!e->running) return;
    __atomic_store_n(&e->running->intr_code, INTR_KILLED, __ATOMIC_RELEASE);
    WaitState s = wait_state_of(e->running);
    if (s != WAIT_RUNNING && (s < WAIT_EJE_DATA || s > WAIT_EJE_CANCEL)) waiters.push_back({e->running->os_tid, s});
  }
  void wake() const {
    for (const Waiter& w : waiters) wake_trans_waiter(w.os_tid, w.state, 0);
  }
};

}  // namespace

namespace {

void stop_run_tasks(uint64_t tid) {
  TaskStops stops;
  for (int k = 0; k < EJ_HASH_SIZE; k++) {
    std::lock_guard<std::mutex> g(bucket_mutex(k));
    for (DataEj* e = ej_hash_tab[k]; e; e = e->hash_next)
      if (e->tid == tid) stops.note(e);
  }
  if (stops.waiters.empty()) return;
  reg_sys_trace("EJE", "run %llu: %d tasks still waiting after its end woken", static_cast<unsigned long long>(tid),
                static_cast<int>(stops.waiters.size()));
  stops.wake();
}

}  // namespace

int on_cancel_ejector(uint64_t tid, uint16_t node, uint64_t receipt) {
  int n = 0;
  std::vector<DataEj*> unfired;
  TaskStops stops;  // so that the cancel's wait for their receipts ends
  for (int k = 0; k < EJ_HASH_SIZE; k++) {
    std::lock_guard<std::mutex> g(bucket_mutex(k));
    for (DataEj** p = &ej_hash_tab[k]; *p;) {
      DataEj* e = *p;
      if (e->tid != tid || e->tag == EJE_TAG_RESULT || e->tag == EJE_TAG_WITH_QRY) {
        p = &e->hash_next;
        continue;
      }
      // Failed already: it owes no receipt, but it stops at its next row
      // rather than at the end of a scan that passes nothing on.
      if (e->err_no != 0) {
        stops.note(e);
        p = &e->hash_next;
        continue;
      }
      if (!e->fired) {
        *p = e->hash_next;
        unfired.push_back(e);
        continue;
      }
      e->err_level = ERR_ERROR;
      e->home_node = static_cast<int16_t>(node);
      e->err_no = static_cast<int16_t>(err::CMD_CANCELLED);
      e->cancel_recpt = receipt;
      stops.note(e);
      e->wake_waiters();
      if (e->tag != EJE_TAG_CHAINED) n++;
      p = &e->hash_next;
    }
  }
  for (DataEj* e : unfired) delete e;
  stops.wake();
  return n;
}

void on_msg_eje_cancel_resp(MsgBuff* b) {
  if (!from_member(b, sizeof(EjeCancelRespMsg))) return;
  EjeCancelRespMsg m = eje_get<EjeCancelRespMsg>(b);
  uint16_t src = b->msg()->src_node;
  std::lock_guard<std::mutex> g(cancel_recpt_spin);
  Receipt* r = find_receipt(m.receipt, m.tid);
  if (!r || src >= r->received.size()) return;
  r->received[src]++;
  if (r->waiting && receipts_in(r)) cancel_cv.notify_all();
}

namespace {

// Ejectors of run tid on this node that were cancelled and still owe their
// receipt.
int owed_receipts(uint64_t tid) {
  int n = 0;
  for (int k = 0; k < EJ_HASH_SIZE; k++) {
    std::lock_guard<std::mutex> g(bucket_mutex(k));
    for (DataEj* e = ej_hash_tab[k]; e; e = e->hash_next)
      if (e->tid == tid && e->fired && e->tag != EJE_TAG_CHAINED && e->err_no == err::CMD_CANCELLED) n++;
  }
  return n;
}

}  // namespace

void cancel_ejectors(XVector<EjeNode>& list, int start, int count, uint64_t tid) {
  std::vector<uint16_t> nodes;
  auto add = [&nodes](uint16_t n) {
    if (n != 0 && (n == my_node_id() || node_alive(n)) && std::find(nodes.begin(), nodes.end(), n) == nodes.end())
      nodes.push_back(n);
  };
  for (int i = 0; i < list.count; i++) add(list[i].node);
  for (int i = 0; i < count && EJE_PE_NUM > 0; i++)
    add(eje_pe(start + i).node);
  auto* r = new Receipt;
  r->tid = tid;
  size_t width = static_cast<size_t>(257);
  r->cancelled.assign(width, 0);
  r->received.assign(width, 0);
  {
    std::lock_guard<std::mutex> g(cancel_recpt_spin);
    size_t slot = 0;
    while (slot < cancel_recpt_list.size() && cancel_recpt_list[slot]) slot++;
    if (slot == cancel_recpt_list.size()) cancel_recpt_list.push_back(nullptr);
    r->handle = (++recpt_gen << 16) | slot;
    cancel_recpt_list[slot] = r;
  }
  // This node's ejectors directly, the others' through the cancel call;
  // the receipt is linked first, so receipts that come before the answers
  // count.
  int local = 0;
  std::vector<uint16_t> others;
  for (uint16_t n : nodes) {
    if (n == my_node_id()) local = on_cancel_ejector(tid, my_node_id(), r->handle);
    else others.push_back(n);
  }
  std::vector<uint16_t> counts(others.size(), 0);
  if (!others.empty())
    rmc_cancel_ejector(others.data(), static_cast<int>(others.size()), tid, r->handle, counts.data());
  Thd* thd = curr_thd();
  std::unique_lock<std::mutex> g(cancel_recpt_spin);
  r->cancelled[my_node_id()] = static_cast<uint16_t>(local);
  r->expected = local;
  for (size_t k = 0; k < others.size(); k++) {
    r->cancelled[others[k]] = counts[k];
    r->expected += counts[k];
  }
  r->answered = true;
  if (!receipts_in(r)) {
    r->waiting = true;
    r->waiter_tid = thd ? thd->os_tid : 0;
    if (thd) set_wait_state(thd, WAIT_EJE_CANCEL);
    // Only this node's ejectors are cancelled here: once none of them owes
    // a receipt any more (seen twice, a receipt being sent in between), a
    // missing one would never come, and the wait ends.
    for (int idle = 0; r->waiting && !receipts_in(r);) {
      if (cancel_cv.wait_for(g, std::chrono::milliseconds(200)) == std::cv_status::no_timeout) continue;
      // A node that died owes nothing any more: its ejectors went with it.
      for (uint16_t n : others)
        if (r->received[n] < r->cancelled[n] && !node_alive(n)) {
          r->expected -= r->cancelled[n] - r->received[n];
          r->cancelled[n] = r->received[n];
        }
      if (receipts_in(r)) break;
      g.unlock();
      bool owed = owed_receipts(tid) > 0;
      g.lock();
      // Only this node's missing receipts are judged by what it owes.
      int remote_owed = 0;
      for (uint16_t n : others) remote_owed += r->cancelled[n] - std::min(r->cancelled[n], r->received[n]);
      idle = owed || remote_owed > 0 ? 0 : idle + 1;
      if (idle >= 2 && !receipts_in(r)) {
        reg_sys_trace("EJE", "cancel of run %llu: %d of %d receipts came, none is owed any more",
                      static_cast<unsigned long long>(tid), r->received[my_node_id()], r->expected);
        break;
      }
    }
    r->waiting = false;
    r->waiter_tid = 0;
    if (thd) set_wait_state(thd, WAIT_RUNNING);
  }
  cancel_recpt_list[r->handle & 0xFFFF] = nullptr;
  g.unlock();
  delete r;
}

int eje_cancel_count() {
  std::lock_guard<std::mutex> g(cancel_recpt_spin);
  return static_cast<int>(std::count_if(cancel_recpt_list.begin(), cancel_recpt_list.end(),
                                        [](Receipt* r) { return r != nullptr; }));
}

void abort_eje_cancel_waiter(int os_tid, uint64_t) {
  if (os_tid == 0) return;
  std::lock_guard<std::mutex> g(cancel_recpt_spin);
  for (Receipt* r : cancel_recpt_list)
    if (r && r->waiting && r->waiter_tid == os_tid) {
      r->waiting = false;
      cancel_cv.notify_all();
    }
}

namespace {

// Whether e runs for transaction id (0: any). The kill that woke a thread
// names the transaction it was bound to; by the time the wake comes the
// thread may wait on an ejector of the session's next statement or of
// another session, which that kill must not reach.
bool ejector_of_trans(const DataEj* e, uint64_t id) {
  if (id == 0 || e->trans.root_id == id) return true;
  const TransCtl* t = e->local.trans;
  return t && __atomic_load_n(&t->id, __ATOMIC_ACQUIRE) == id;
}

}  // namespace

void abort_eje_waiter(int os_tid, uint64_t id) {
  if (os_tid == 0) return;
  for (int k = 0; k < EJ_HASH_SIZE; k++) {
    std::lock_guard<std::mutex> g(bucket_mutex(k));
    for (DataEj* e = ej_hash_tab[k]; e; e = e->hash_next) {
      if (!ejector_of_trans(e, id)) continue;
      bool waits = false;
      for (int i = 0; i < e->in_num && !waits; i++)
        waits = e->inputs[i].waiting && e->inputs[i].waiter && e->inputs[i].waiter->os_tid == os_tid;
      for (int j = 0; j < e->out_num && !waits; j++)
        waits = e->outputs[j].waiting && e->outputs[j].waiter && e->outputs[j].waiter->os_tid == os_tid;
      if (!waits) continue;
      // A cancelled ejector keeps its 11: it owes its canceller a receipt.
      if (e->err_no != err::CMD_CANCELLED) {
        e->err_level = ERR_ABORT;
        e->err_no = 1;
      }
      e->cv.notify_all();
      break;
    }
  }
}

// ---- Node death

void eje_on_node_dead(uint16_t node) {
  // The WITH items of the dead node's runs, whose drop will never come:
  // dropped once their fills and readers end, which this does not wait for.
  std::vector<WithQryEj*> dropped;
  // An error recorded first (a cancellation's 11 among them) stays.
  auto fail = [](DataEj* e) {
    if (e->err_no != 0) return;
    e->err_level = ERR_ERROR;
    e->err_no = static_cast<int16_t>(err::NODE_FAILED);
    e->wake_waiters();
  };
  for (int k = 0; k < EJ_HASH_SIZE; k++) {
    std::lock_guard<std::mutex> g(bucket_mutex(k));
    for (DataEj** p = &ej_hash_tab[k]; *p;) {
      DataEj* e = *p;
      if (static_cast<uint16_t>(e->tid >> 48) == node) {
        if (e->tag == EJE_TAG_WITH_QRY) {
          auto* q = static_cast<WithQryEj*>(e);
          fail(e);
          if (!q->dropping) {
            __atomic_store_n(&q->dropping, true, __ATOMIC_RELEASE);
            dropped.push_back(q);
          }
          p = &e->hash_next;
          continue;
        }
        fail(e);
        fire_ejector(e);
      } else if (e->tag == EJE_TAG_RESULT || e->plan_nodes) {
        // A receiving end, or a builder fed by the ejectors of its list.
        bool uses = false;
        if (e->plan_nodes)
          for (int i = 0; i < e->plan_nodes->count && !uses; i++) uses = (*e->plan_nodes)[i].node == node;
        for (int i = 0; e->tag == EJE_TAG_RESULT && i < e->degree && EJE_PE_NUM > 0 && !uses; i++)
          uses = eje_pe(e->pe_start + i).node == node;
        if (uses) fail(e);
      }
      p = &e->hash_next;
    }
  }
  drop_with_qrys_later(std::move(dropped));
  std::lock_guard<std::mutex> g(cancel_recpt_spin);
  for (Receipt* r : cancel_recpt_list) {
    if (!r || node >= r->received.size()) continue;
    r->received[node] = r->cancelled[node];
    if (r->waiting && receipts_in(r)) cancel_cv.notify_all();
  }
}

void register_eje() {
  register_eje_kinds();
  set_msg_handler(MSG_EJE_DATA, deliver_eje_data, true);
  set_msg_handler(MSG_EJE_END, on_msg_eje_end, false);
  set_msg_handler(MSG_EJE_RECPT, on_msg_eje_recpt, false);
  set_msg_handler(MSG_EJE_SIGNAL, on_msg_eje_signal, false);
  set_msg_handler(MSG_EJE_CANCEL_RESP, on_msg_eje_cancel_resp, false);
  set_msg_handler(MSG_EJE_ERROR, on_msg_eje_error, false);
  set_task_handler(TASK_EJECTOR, [](void* d) { eje_task(static_cast<DataEj*>(d)); });
}
