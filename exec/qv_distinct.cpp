// Distinct: keeps the first of each set of equal rows (byte-identical, a
// NUMERIC column equal by value) in a hash table (the first 2000 rows from the current memory context, later ones from
// the work area). When the work area refuses a row, the kept rows and the rest
// of the input go to hash_parti_num partition files, and the partitions are
// made distinct one after another, each loaded into the work area (64 when
// its distinct rows do not fit). Rows come slot by slot, each chain newest
// first, partition after partition.
// Cancellation: intr_code 101, read per input row and at every next, stops
// the operator with 1 at level 4; the code stays for its owner.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "storage/vfile.h"

namespace {

// Kept rows taken from the current memory context before the work area.
constexpr int CTX_ROWS = 2000;

struct DistinctWksp : ScanWksp {
  SGACtl sga;
  int32_t parti_mode;
  int32_t parti_num;
  int32_t cur_parti;
  uint32_t cur_slot_num;
  HashParti* partis;  // build side only
  HashRow** slots;
  HashRow* cur;       // the row last returned
  int32_t slot_cursor;
  int32_t ctx_num;
  HashRow** ctx_rows;
  QVVar scratch;      // a row read back from a partition
  uint8_t* row_buf;   // the input row being looked up or spilled
  int32_t row_cap;
  uint8_t prepared;
};

DistinctWksp* dw(const Scan* s, char* ws) { return static_cast<DistinctWksp*>(s->region(ws)); }

void rewind_output(DistinctWksp* w) {
  w->cur = nullptr;
  w->slot_cursor = -1;
}

// The stored row of hash h equal to r, or null.
HashRow* find_row(const Distinct* d, DistinctWksp* w, uint32_t h, const SRow* r, int len) {
  for (HashRow* s = w->slots[slot_of(h, w->cur_slot_num)]; s; s = hrow_next(s)) {
    if (hrow_hash(s) != h) continue;
    SRow* sr = hrow_srow(s);
    if (d->vkeys ? vk_srow_equal(sr, r, d->col_num, d->vkeys)
                 : srow_len(sr) == len && memcmp(sr, r, static_cast<size_t>(len)) == 0)
      return s;
  }
  return nullptr;
}

void link_row(DistinctWksp* w, HashRow* s, uint32_t h, const SRow* r, int len) {
  memcpy(hrow_srow(s), r, static_cast<size_t>(len));
  hrow_set_hash(s, h);
  HashRow*& head = w->slots[slot_of(h, w->cur_slot_num)];
  hrow_next(s) = head;
  head = s;
}

// Every kept row to its partition's file; the memory they took released.
void start_parti_mode(DistinctWksp* w) {
  int n = g_hash_parti_num;
  w->partis = static_cast<HashParti*>(mc_alloc0(curr_mem(), sizeof(HashParti) * static_cast<size_t>(n)));
  w->parti_num = n;
  w->parti_mode = 1;
  for (int p = 0; p < n; p++) w->partis[p].build = open_spill_file(false);
  for (uint32_t s = 0; s < w->cur_slot_num; s++) {
    for (HashRow* r = w->slots[s]; r; r = hrow_next(r)) {
      HashParti& part = w->partis[parti_of(hrow_hash(r), n)];
      write_hash_rec(part.build, hrow_hash(r), hrow_srow(r));
      part.build_num++;
    }
  }
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->cur_slot_num);
}

void spill_row(DistinctWksp* w, uint32_t h, const SRow* r) {
  HashParti& part = w->partis[parti_of(h, w->parti_num)];
  write_hash_rec(part.build, h, r);
  part.build_num++;
}

// Loads partition p without its duplicates into a fresh table.
void parti_distinct(Distinct* d, DistinctWksp* w, char* ws, int p) {
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->cur_slot_num);
  w->cur_parti = p;
  HashParti& part = w->partis[p];
  uint32_t n = static_cast<uint32_t>(part.build_num);
  uint32_t cap = static_cast<uint32_t>(g_max_hash_size);
  alloc_hash_slots(w->slots, w->cur_slot_num, n < cap ? n : cap);
  VFile* f = part.build;
  vf_seek(f, 0, 0);
  uint32_t h;
  Thd* thd = curr_thd();
  for (int64_t rows = 1; read_hash_rec(f, &h, &w->scratch); rows++) {
    if (rows % PARTI_POLL_ROWS == 0 && thd->intr_code == store_scan::INTR_KILL) {
      vf_release_buff(f);
      store_scan::poll_cancel(d, ws);
    }
    const auto* r = static_cast<const SRow*>(var_bytes(&w->scratch));
    int len = srow_len(r);
    if (find_row(d, w, h, r, len)) continue;
    auto* s = static_cast<HashRow*>(alloc_sga_mem(&w->sga, HASH_ROW_PREFIX + static_cast<uint64_t>(len)));
    if (!s) {
      vf_release_buff(f);
      free_sga_mems(&w->sga);
      qv_raise(ERR_ERROR, err::MEM_ALLOC);
    }
    link_row(w, s, h, r, len);
  }
  vf_release_buff(f);
  rewind_output(w);
}

}  // namespace

Distinct::Distinct(MemCtx* ctx, Scan* c, Eval** ex, int n, uint32_t slots, uint16_t st, uint8_t sd)
    : Scan(ST_DISTINCT, nullptr, n, sizeof(DistinctWksp)),
      slot_num(slots > 0 ? slots : 1),
      child(c),
      exprs(ex),
      vkeys(value_keys_of(ctx, ex, n)) {
  step = st;
  side = sd;
}

bool Distinct::parti_mode(char* ws) const { return dw(this, ws)->parti_mode != 0; }

void Distinct::init(char* ws) {
  DistinctWksp* w = dw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(DistinctWksp));
  init_sga_ctl(&w->sga);
  w->cur_parti = -1;
  w->slot_cursor = -1;
  w->out_row = alloc_out_row(col_num);
  child->init(ws);
}

bool Distinct::prepare(char* ws) {
  DistinctWksp* w = dw(this, ws);
  MemCtx* ctx = curr_mem();
  free_sga_mems(&w->sga);
  alloc_hash_slots(w->slots, w->cur_slot_num, slot_num);
  if (!child->begin(ws)) {
    child->stop(ws);
    free_hash_slots(w->slots, w->cur_slot_num);
    return false;
  }
  auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(col_num > 0 ? col_num : 1)));
  Thd* thd = curr_thd();
  int64_t rows = 0;
  try {
    while (child->next(ws)) {
      rows++;
      if (thd->intr_code) store_scan::poll_cancel(this, ws);
      for (int i = 0; i < col_num; i++) compute_expr(exprs[i], &cells[i], ws);
      uint32_t h = vk_cells_hash(cells, col_num, vkeys);
      const SRow* r = build_row_image(&w->row_buf, &w->row_cap, cells, col_num);
      if (w->parti_mode) {
        spill_row(w, h, r);
        continue;
      }
      int len = srow_len(r);
      if (find_row(this, w, h, r, len)) continue;
      uint64_t size = HASH_ROW_PREFIX + static_cast<uint64_t>(len);
      HashRow* s;
      if (w->ctx_num < CTX_ROWS) {
        if (!w->ctx_rows) w->ctx_rows = static_cast<HashRow**>(mc_alloc(ctx, sizeof(HashRow*) * CTX_ROWS));
        s = static_cast<HashRow*>(mc_alloc(ctx, size));
        w->ctx_rows[w->ctx_num++] = s;
      } else {
        s = static_cast<HashRow*>(alloc_sga_mem(&w->sga, size));
      }
      if (s) {
        link_row(w, s, h, r, len);
        continue;
      }
      start_parti_mode(w);
      spill_row(w, h, r);
    }
    child->stop(ws);
  } catch (...) {
    release_cells(cells, col_num);
    mc_free(cells);
    child->stop(ws);
    throw;
  }
  release_cells(cells, col_num);
  mc_free(cells);
  if (rows == 0) {
    free_hash_slots(w->slots, w->cur_slot_num);
    return false;
  }
  if (w->parti_mode) {
    for (int p = 0; p < w->parti_num; p++) vf_release_buff(w->partis[p].build);
    parti_distinct(this, w, ws, 0);
  }
  rewind_output(w);
  w->prepared = 1;
  return true;
}

bool Distinct::begin(char* ws) {
  DistinctWksp* w = dw(this, ws);
  w->row_num = 0;
  if (!w->prepared) return prepare(ws);
  if (w->parti_mode && w->cur_parti != 0) parti_distinct(this, w, ws, 0);
  rewind_output(w);
  return true;
}

bool Distinct::next(char* ws) {
  DistinctWksp* w = dw(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (!w->prepared) return false;
  for (;;) {
    HashRow* r = w->cur ? hrow_next(w->cur) : nullptr;
    while (!r && w->slots && w->slot_cursor + 1 < static_cast<int32_t>(w->cur_slot_num))
      r = w->slots[++w->slot_cursor];
    if (r) {
      w->cur = r;
      unpack_srow(hrow_srow(r), w->out_row, col_num);
      return true;
    }
    if (!w->parti_mode || w->cur_parti + 1 >= w->parti_num) {
      // Stay at the end: a further next finds nothing either.
      w->slot_cursor = static_cast<int32_t>(w->cur_slot_num);
      w->cur = nullptr;
      release_cells(w->out_row, col_num);
      return false;
    }
    parti_distinct(this, w, ws, w->cur_parti + 1);
  }
}

void Distinct::pause(char* ws) {
  DistinctWksp* w = dw(this, ws);
  if (w->parti_mode && w->cur_parti >= 0) vf_release_buff(w->partis[w->cur_parti].build);
}

void Distinct::stop(char* ws) {
  DistinctWksp* w = dw(this, ws);
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  free_sga_mems(&w->sga);
  init_sga_ctl(&w->sga);
  if (w->parti_mode) {
    for (int p = 0; p < w->parti_num; p++) delete_vfile(w->partis[p].build);
    mc_free(w->partis);
    w->partis = nullptr;
    w->parti_mode = 0;
    w->parti_num = 0;
  }
  w->cur_parti = -1;
  free_hash_slots(w->slots, w->cur_slot_num);
  rewind_output(w);
  var_release(&w->scratch);
  if (w->row_buf) mc_free(w->row_buf);
  w->row_buf = nullptr;
  w->row_cap = 0;
  w->prepared = 0;
}

void Distinct::clean(char* ws) {
  DistinctWksp* w = dw(this, ws);
  child->clean(ws);
  stop(ws);
  if (w->ctx_rows) {
    mc_free(w->ctx_rows);
    w->ctx_rows = nullptr;
  }
  free_out_row(w->out_row, col_num);
}

int Distinct::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                  Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  // Equal rows hash alike, so each distinct row meets one consumer.
  int n = child->run(ws, tid, first, count, step, PE{}, 1, col_num, exprs, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = exprs;
  EjeLocal l{eje_plan_wksp(), child};
  uint32_t slots = slot_num / static_cast<uint32_t>(count > 0 ? count : 1);
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_distinct_ej(ws, pe, a, n, slots < 200 ? 200 : slots, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
