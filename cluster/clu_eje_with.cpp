// The WITH items of a parallel run: WithQryEj keeps its processing
// element's share of an item's rows, WithRefEj sends them on for one
// reference. See clu_eje_query.h.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "cluster/clu_eje_local.h"
#include "cluster/clu_eje_query.h"
#include "exec/aggr_slot.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "net/sys_var.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "storage/vfile.h"
#include "trans/lock_mgr.h"

namespace {

constexpr int64_t WITH_BLOCK_ROWS = 256;

std::atomic<uint64_t> with_mem_limit{0};

}  // namespace

void set_with_mem_limit(uint64_t bytes) { with_mem_limit.store(bytes); }

WithReadPos::~WithReadPos() {
  var_release(&cell);
  if (file) {
    vf_release_buff(file);
    delete file;
  }
}

// ---- WithQryEj

WithQryEj::WithQryEj(const EjeArgs& a, int producers, const EjeLocal& l, int n, Eval** c)
    : DataEj(a, EJE_TAG_WITH_QRY, 1, producers), local_plan(l), col_num(n), cols(c) {
  uint64_t set = with_mem_limit.load();
  mem_limit = set > 0 ? set : static_cast<uint64_t>(g_max_hash_mem) << 20;
  // Arriving rows never queue it as a task: its fill task reads them.
  fired = 1;
}

WithQryEj::~WithQryEj() {
  if (rows_mem) {
    rows_mem->clear(rows_mem);
    mc_free(rows_mem);
  }
  delete_vfile(file);
}

// The rows held so far to a new spill file, in order, their memory
// returned; every later row goes there too. The file is the ejector's, not
// the fill task's thread's.
void WithQryEj::spill() {
  file = open_spill_file(false);
  vf_unlink(file);
  for (int64_t i = 0; i < in_mem; i++) vf_write_srow1(file, blocks[static_cast<size_t>(i / WITH_BLOCK_ROWS)][i % WITH_BLOCK_ROWS]);
  blocks.clear();
  if (rows_mem) {
    rows_mem->clear(rows_mem);
    mc_free(rows_mem);
    rows_mem = nullptr;
  }
  in_mem = 0;
  mem_used = 0;
}

void WithQryEj::keep(const SRow* r) {
  int len = srow_len(r);
  if (!file) {
    if (mem_used + static_cast<uint64_t>(len) <= mem_limit) {
      if (!rows_mem) rows_mem = &create_link_mem(g_mem, false)->head;
      if (in_mem % WITH_BLOCK_ROWS == 0)
        blocks.push_back(static_cast<SRow**>(mc_alloc(rows_mem, sizeof(SRow*) * WITH_BLOCK_ROWS)));
      auto* copy = static_cast<SRow*>(mc_alloc(rows_mem, static_cast<uint64_t>(len)));
      memcpy(copy, r, static_cast<size_t>(len));
      blocks.back()[in_mem % WITH_BLOCK_ROWS] = copy;
      in_mem++;
      total++;
      mem_used += static_cast<uint64_t>(len);
      return;
    }
    spill();
  }
  vf_write_srow1(file, r);
  total++;
}

void WithQryEj::prepare(char* ws) {
  QV_ASSERT(local_plan.input && ws);
  int n = col_num;
  MemCtx* ctx = curr_mem();
  auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(n > 0 ? n : 1)));
  uint8_t* buf = nullptr;
  int32_t cap = 0;
  auto release = [&] {
    release_cells(cells, n);
    mc_free(cells);
    if (buf) mc_free(buf);
  };
  try {
    eje_with_input(this, local_plan.input, [&](Scan& in) {
      eje_with_op(in, ws, [&] {
        while (in.next(ws)) {
          for (int i = 0; i < n; i++) compute_expr(cols[i], &cells[i], ws);
          keep(build_row_image(&buf, &cap, cells, n));
        }
      });
    });
  } catch (...) {
    release();
    if (file) vf_release_buff(file);
    throw;
  }
  release();
  if (file) vf_release_buff(file);
}

SRow* WithQryEj::next_row(WithReadPos& r) {
  if (!file) {
    if (r.pos + 1 >= in_mem) return nullptr;
    ++r.pos;
    return blocks[static_cast<size_t>(r.pos / WITH_BLOCK_ROWS)][r.pos % WITH_BLOCK_ROWS];
  }
  // Readers of one element run side by side: each reads through its own
  // copy of the file's record (position and latched block its own).
  if (!r.file) {
    r.file = new VFile(*file);
    r.file->link.next = r.file->link.prev = &r.file->link;
    r.file->buffer = nullptr;
    r.file->keep = false;
  }
  if (r.pos < 0) r.pos = 0;
  if (r.pos >= r.file->size) return nullptr;
  vf_seek(r.file, r.pos, 0);
  if (vf_read_row1(r.file, &r.cell) != 1) {
    vf_release_buff(r.file);
    return nullptr;
  }
  r.pos += 2 + var_len(&r.cell);
  return static_cast<SRow*>(const_cast<void*>(var_bytes(&r.cell)));
}

WithQryEj* find_with_qry(uint64_t tid, uint16_t step, uint8_t lpu, std::unique_lock<std::mutex>& g) {
  auto* q = dynamic_cast<WithQryEj*>(get_data_ej_locked(tid, step, lpu, g));
  return q && !q->dropping ? q : nullptr;
}

void drop_with_qrys(const std::vector<WithQryEj*>& qs) {
  // Every fill is stopped before any is waited for: a prepare waits for all
  // of its node's fills and holds each of their ejectors meanwhile.
  for (WithQryEj* q : qs) {
    std::lock_guard<std::mutex> g(eje_bucket_mutex(q));
    QV_ASSERT(q->dropping);
    // A fill still running stops at its next row (with the error recorded
    // first, if any); one not begun never begins, and a reference not
    // begun finds no rows held.
    if (q->state == WithQryEj::WQ_FILLING) {
      if (q->err_no == 0) q->abort(err::ABORT);
    } else if (q->state == WithQryEj::WQ_EMPTY) {
      q->state = WithQryEj::WQ_FAILED;
      q->fail_level = ERR_ERROR;
      q->fail_no = static_cast<int16_t>(err::ABORT);
    }
  }
  for (WithQryEj* q : qs) {
    {
      std::unique_lock<std::mutex> g(eje_bucket_mutex(q));
      while (q->in_use()) q->cv.wait_for(g, std::chrono::milliseconds(200));
    }
    unreg_ejector(q);
    free_ejector(q);
  }
}

namespace {

// The task that drops claimed WITH-query ejectors (not registered, no
// inputs or outputs of its own).
class WithDropEj : public DataEj {
 public:
  WithDropEj(const EjeArgs& a, std::vector<WithQryEj*> qs) : DataEj(a, EJE_TAG_NONE, 0, 0), qs_(std::move(qs)) {}
  void execute(char*) override {
    drop_with_qrys(qs_);
    qs_.clear();
  }

 private:
  std::vector<WithQryEj*> qs_;
};

}  // namespace

void drop_with_qrys_later(std::vector<WithQryEj*> qs) {
  if (qs.empty()) return;
  EjeArgs a;
  a.tid = qs[0]->tid;
  a.step = qs[0]->step;
  a.lpu = qs[0]->lpu;
  a.eje_mode = 0;
  WithDropEj* d = nullptr;
  try {
    d = new WithDropEj(a, qs);
    std::lock_guard<std::mutex> g(eje_bucket_mutex(d));
    fire_ejector(d);
  } catch (...) {
    // Not queued: they stay claimed and registered, a leak but no wait.
    delete d;
    reg_sys_trace("EJE", "%d WITH-query ejectors of run %llu left undropped", static_cast<int>(qs.size()),
                  static_cast<unsigned long long>(a.tid));
  }
}

// ---- WithRefEj

WithRefEj::WithRefEj(const EjeArgs& a, uint16_t ws_step, const EjeLocal& l, const WithRef* o)
    : DataEj(a, EJE_TAG_WITH_REF, 0, 0), with_step(ws_step), local_plan(l), op(o) {}

void WithRefEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  // A reference reads only an item held for its run on its element; the
  // item's drop waits for it to end.
  WithQryEj* q;
  {
    std::unique_lock<std::mutex> g;
    q = find_with_qry(tid, with_step, lpu, g);
    if (q && q->state == WithQryEj::WQ_HELD) q->readers++;
    else q = nullptr;
  }
  if (!q) {
    if (g_debug_print) {
      printf("Error(1155),tid:%lld, step:%d, lpu:%d\r\n", static_cast<long long>(tid), with_step, lpu);
      fflush(stdout);
    }
    qv_raise(ERR_ERROR, err::EJE_CHAIN_FAILED);
  }
  int64_t before = eje_num;
  Thd* thd = curr_thd();
  {
    // The item is let go (its drop may go on) once its rows are read.
    struct Reading {
      WithQryEj* q;
      ~Reading() {
        std::lock_guard<std::mutex> g(eje_bucket_mutex(q));
        q->readers--;
        q->cv.notify_all();
      }
    } reading{q};
    // The reference's targets are the ejector's: the rows it sends are read
    // through the reference's own region by the routes of its consumers.
    ScanWksp* own = op->region(ws);
    own->out_row = target_cells;
    WithReadPos at;
    SRow* saved = thd->cur_srow;
    try {
      while (SRow* r = q->next_row(at)) {
        if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
        if (__atomic_load_n(&q->dropping, __ATOMIC_ACQUIRE)) qv_raise(ERR_ERROR, err::ABORT);
        thd->cur_srow = r;
        if (!filter || check_filter(filter, ws)) eject_result(ws);
        thd->cur_srow = saved;
      }
    } catch (...) {
      thd->cur_srow = saved;
      own->out_row = nullptr;
      throw;
    }
    own->out_row = nullptr;
  }
  if (g_debug_print)
    debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                 static_cast<int>(eje_num - before));
  end_eject();
}
