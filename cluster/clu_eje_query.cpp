// Creation of the window, hierarchy, subquery and WITH ejectors on this
// node, the fill tasks of the WITH items, and their entries in g_eje_ops.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdio>
#include <vector>

#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_query.h"
#include "cluster/clu_setup.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "trans/lock_mgr.h"

namespace {

// The nodes of a run's range, each once in order of first appearance; a
// node that is 0 or not alive fails the run (1125) before anything is made
// or sent.
std::vector<uint16_t> range_nodes(int first, int count) {
  std::vector<uint16_t> nodes;
  for (int k = 0; k < count; k++) {
    uint16_t n = g_eje_ops.pe_at(first + k).node;
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  }
  for (uint16_t n : nodes)
    if (n == 0 || (n != my_node_id() && !node_alive(n))) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return nodes;
}

std::vector<uint16_t> others(const std::vector<uint16_t>& nodes) {
  std::vector<uint16_t> v;
  for (uint16_t n : nodes)
    if (n != my_node_id()) v.push_back(n);
  return v;
}

void check_pe(PE pe) {
  if (pe.node == 0 || (pe.node != my_node_id() && !node_alive(pe.node))) qv_raise(ERR_ERROR, err::NODE_FAILED);
}

void cre_window_ej(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    const auto* w = static_cast<const Window*>(op);
    EjeReq q = eje_req_of(EK_WINDOW, l, op);
    q.base_num = w->in_num;
    q.base = w->in_exprs;
    q.grp_num = w->grp_num;
    q.grps = w->grps;
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_create_here(pe.node, l.wksp_size,
                  [&]() -> DataEj* { return new WindowEj(x, producers, l, static_cast<const Window*>(op)); });
}

void cre_ltree_ej(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    const auto* t = static_cast<const LevelTree*>(op);
    EjeReq q = eje_req_of(EK_LTREE, l, op);
    q.kept_num = t->stored_num;
    q.kept = t->stored;
    q.pair_num = t->key_num;
    q.prior_keys = t->prior_keys;
    q.plain_keys = t->child_keys;
    q.connect_by = t->connect_by;
    q.start_with = t->start_with;
    q.keep_cond = t->further;
    q.nocycle = t->nocycle ? 1 : 0;
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_create_here(pe.node, l.wksp_size,
                  [&]() -> DataEj* { return new LevelTreeEj(x, producers, l, static_cast<const LevelTree*>(op)); });
}

void cre_subqry_ej(char* ws, PE pe, const EjeArgs& a, int producers, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = eje_req_of(EK_SUBQRY, l, op);
    q.stop_cond = static_cast<const SubQry*>(op)->stop_cond;
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_create_here(pe.node, l.wksp_size,
                  [&]() -> DataEj* { return new SubQryEj(x, producers, l, static_cast<const SubQry*>(op)); });
}

void cre_with_qry_ej(char* ws, int first, int count, uint64_t tid, uint16_t step, int producers,
                     const EjeLocal& l, WithQry* item) {
  std::vector<uint16_t> remote = others(range_nodes(first, count));
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    if (pe.node != my_node_id()) continue;
    EjeArgs a;
    a.tid = tid;
    a.step = step;
    a.lpu = pe.lpu;
    a.eje_mode = 0;  // no outputs
    eje_create_here(pe.node, l.wksp_size,
                    [&]() -> DataEj* { return new WithQryEj(a, producers, l, item->col_num, item->columns); });
  }
  if (!remote.empty())
    rmc_cre_with_qry_ej(ws, remote.data(), static_cast<int>(remote.size()), first, count, tid, step,
                        item->col_num, item->columns, producers, l.input);
}

// A reference on another node: its node builds the ejectors of all its
// elements of the range at once, asked when the first of them comes.
void cre_with_ref_ej(char* ws, PE pe, const EjeArgs& a, uint16_t with_step, const EjeLocal& l, Scan* op) {
  check_pe(pe);
  if (pe.node != my_node_id()) {
    for (int k = 0; k < a.count; k++) {
      PE at = g_eje_ops.pe_at(a.start + k);
      if (at.node != pe.node) continue;
      if (at.lpu != pe.lpu) return;
      break;
    }
    range_nodes(a.start, a.count);
    EjeReq q = eje_req_of(EK_WITHREF, l, op);
    q.with_step = with_step;
    return rmc_cre_ej_on(ws, &pe.node, 1, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_create_here(pe.node, l.wksp_size,
                  [&]() -> DataEj* { return new WithRefEj(x, with_step, l, static_cast<const WithRef*>(op)); });
}

// The task that fills one element's WITH-query ejector: not registered (the
// item's key is the ejector's), no inputs or outputs of its own.
class WithFillEj : public DataEj {
 public:
  WithFillEj(const EjeArgs& a, WithQryEj* q) : DataEj(a, EJE_TAG_NONE, 0, 0), store_(q) {}
  void execute(char* ws) override {
    int level = 0, number = 0;
    try {
      store_->prepare(ws);
    } catch (const QVEx& ex) {
      level = ex.level;
      number = ex.err_no;
    } catch (...) {
      level = ERR_ERROR;
      number = err::MEM_ALLOC;
    }
    {
      std::lock_guard<std::mutex> g(eje_bucket_mutex(store_));
      store_->state = number ? WithQryEj::WQ_FAILED : WithQryEj::WQ_HELD;
      store_->fail_level = static_cast<int8_t>(level);
      store_->fail_no = static_cast<int16_t>(number);
      store_->cv.notify_all();
    }
  }

 private:
  WithQryEj* store_;
};

void fail_store(WithQryEj* q, int number) {
  std::lock_guard<std::mutex> g(eje_bucket_mutex(q));
  q->state = WithQryEj::WQ_FAILED;
  q->fail_level = ERR_ERROR;
  q->fail_no = static_cast<int16_t>(number);
  q->cv.notify_all();
}

// Every element's fill task at once: the item's plan deals its rows to the
// elements in turn, so one element not read would hold up the others. A
// kill of the waiting thread (time-out, cancel) stops the fills, which end
// at their next row.
}  // namespace

void eje_prepare_with_here(int first, int count, uint64_t tid, uint16_t step) {
  std::vector<WithQryEj*> stores;
  for (int k = 0; k < count && EJE_PE_NUM > 0; k++) {
    const PeItem& pe = eje_pe(first + k);
    if (pe.node != my_node_id()) continue;
    std::unique_lock<std::mutex> g;
    WithQryEj* q = find_with_qry(tid, step, static_cast<uint8_t>(pe.unit), g);
    if (!q || q->state != WithQryEj::WQ_EMPTY) continue;
    q->state = WithQryEj::WQ_FILLING;
    q->waiters++;
    stores.push_back(q);
  }
  // The last this call touches of each store: a drop waits for it.
  struct Release {
    std::vector<WithQryEj*>& v;
    ~Release() {
      for (WithQryEj* q : v) {
        std::lock_guard<std::mutex> g(eje_bucket_mutex(q));
        q->waiters--;
        q->cv.notify_all();
      }
    }
  } release{stores};
  EjeThdCtx ctx = eje_thd_ctx();
  for (size_t i = 0; i < stores.size(); i++) {
    try {
      if (i == 0) reserve_task_thds(static_cast<int>(stores.size()));
      EjeArgs a;
      a.tid = tid;
      a.step = step;
      a.lpu = stores[i]->lpu;
      a.eje_mode = 0;
      auto* f = new WithFillEj(a, stores[i]);
      f->local = ctx;
      int32_t wksp = stores[i]->wksp_size();
      f->wks_size = static_cast<uint32_t>(wksp > 0 ? wksp : 0);
      std::lock_guard<std::mutex> g(eje_bucket_mutex(f));
      fire_ejector(f);
    } catch (...) {
      for (size_t j = i; j < stores.size(); j++) fail_store(stores[j], err::MEM_ALLOC);
      break;
    }
  }
  Thd* thd = curr_thd();
  bool killed = false;
  for (WithQryEj* q : stores) {
    std::unique_lock<std::mutex> g(eje_bucket_mutex(q));
    while (q->state == WithQryEj::WQ_FILLING) {
      q->cv.wait_for(g, std::chrono::milliseconds(200));
      if (!killed && thd && __atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) {
        killed = true;
        g.unlock();
        for (WithQryEj* o : stores) {
          std::lock_guard<std::mutex> og(eje_bucket_mutex(o));
          o->abort(err::ABORT);
        }
        g.lock();
      }
    }
  }
  if (killed) qv_raise(ERR_ABORT, err::ABORT);
  for (WithQryEj* q : stores) {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(q));
    if (q->state == WithQryEj::WQ_FAILED) qv_raise(q->fail_level, q->fail_no);
  }
}

// Drops the item's ejectors; an element without one (never made, dropped
// already) is passed over. Each is claimed under the bucket mutex it is
// found under, so that one drop frees it; a fill still running (its run
// given up meanwhile) stops at its next row, and the prepare that waits for
// it lets go, before its rows go.
void eje_clean_with_here(int first, int count, uint64_t tid, uint16_t step) {
  std::vector<WithQryEj*> claimed;
  for (int k = 0; k < count && EJE_PE_NUM > 0; k++) {
    const PeItem& pe = eje_pe(first + k);
    if (pe.node != my_node_id()) continue;
    std::unique_lock<std::mutex> g;
    WithQryEj* q = find_with_qry(tid, step, static_cast<uint8_t>(pe.unit), g);
    if (!q) continue;
    __atomic_store_n(&q->dropping, true, __ATOMIC_RELEASE);
    claimed.push_back(q);
  }
  drop_with_qrys(claimed);
}

namespace {

// The other nodes' answer to a prepare, waited for by the session.
struct RemotePrepare {
  std::mutex mtx;
  std::condition_variable cv;
  bool done = false;
  int level = 0, number = 0;
};

// Every element of the range fills at once: the other nodes' through a
// request sent from a thread of its own while this node's fill here. A
// kill of the session (time-out, cancel) ends the wait; the fills of the
// other nodes end once the run's cancel reaches their inputs, and the
// drop of the item waits for them.
void prepare_with_qry_ej(int first, int count, uint64_t tid, uint16_t step) {
  std::vector<uint16_t> remote = others(range_nodes(first, count));
  if (remote.empty()) return eje_prepare_with_here(first, count, tid, step);
  auto st = std::make_shared<RemotePrepare>();
  std::thread([st, remote, first, count, tid, step] {
    int level = 0, number = 0;
    try {
      rmc_prepare_with_qry_ej(remote.data(), static_cast<int>(remote.size()), first, count, tid, step);
    } catch (const QVEx& ex) {
      level = ex.level;
      number = ex.err_no;
    } catch (...) {
      level = ERR_ERROR;
      number = err::NODE_FAILED;
    }
    std::lock_guard<std::mutex> g(st->mtx);
    st->level = level;
    st->number = number;
    st->done = true;
    st->cv.notify_all();
  }).detach();
  eje_prepare_with_here(first, count, tid, step);
  Thd* thd = curr_thd();
  std::unique_lock<std::mutex> g(st->mtx);
  while (!st->done) {
    st->cv.wait_for(g, std::chrono::milliseconds(200));
    if (thd && __atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
  }
  if (st->number) qv_raise(st->level, st->number);
}

// A node that is not alive fails the drop (1125), but only after the alive
// ones dropped their shares: nothing else would free them.
void clean_with_qry_ej(int first, int count, uint64_t tid, uint16_t step) {
  std::vector<uint16_t> nodes;
  bool dead = false;
  for (int k = 0; k < count; k++) {
    uint16_t n = g_eje_ops.pe_at(first + k).node;
    if (n == 0 || (n != my_node_id() && !node_alive(n))) dead = true;
    else if (n != my_node_id() && std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  }
  eje_clean_with_here(first, count, tid, step);
  if (!nodes.empty()) rmc_clean_with_qry_ej(nodes.data(), static_cast<int>(nodes.size()), first, count, tid, step);
  if (dead) qv_raise(ERR_ERROR, err::NODE_FAILED);
}

}  // namespace

void register_eje_query_kinds() {
  g_eje_ops.cre_window_ej = cre_window_ej;
  g_eje_ops.cre_ltree_ej = cre_ltree_ej;
  g_eje_ops.cre_subqry_ej = cre_subqry_ej;
  g_eje_ops.cre_with_qry_ej = cre_with_qry_ej;
  g_eje_ops.prepare_with_qry_ej = prepare_with_qry_ej;
  g_eje_ops.clean_with_qry_ej = clean_with_qry_ej;
  g_eje_ops.cre_with_ref_ej = cre_with_ref_ej;
}
