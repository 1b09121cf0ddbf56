// HashJoin: builds a table of the inner child's rows (the first 2000 from
// the current memory context, later ones from the work area), then probes it
// with the outer child's rows. When the work area refuses a row, the rows
// stored so far and the rest of the inner input go to the build-side files
// of hash_parti_num partitions, the outer input to their probe-side files,
// and the partitions are joined one after another, each loaded whole into
// the work area (64 when one does not fit). Outer joins mark matched stored
// rows and emit the unmarked ones after the probe side of each table ends.
// Cancellation: intr_code 101, read per built, spilled, probed and scanned
// row and every PARTI_POLL_ROWS rows of a probe's walk over its chain, stops
// the join with 1 at level 4; the code stays for its owner.
#include <cstring>

#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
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

constexpr int32_t INTR_KILL = 101;
// Stored rows taken from the current memory context before the work area.
constexpr int CTX_ROWS = 2000;

struct HashJoinWksp : ScanWksp {
  SGACtl sga;
  int32_t parti_mode;
  int32_t parti_num;
  int32_t cur_parti;
  int32_t phase;            // 0 probing, 1 emitting unmatched stored rows
  uint32_t slot_num;
  int32_t slot_cursor;
  uint32_t probe_hash;
  HashParti* partis;
  HashRow** slots;
  HashRow* chain;           // next stored row to look at
  QVVar probe_cell;         // a probe row read back, or a row being spilled
  HashRow* cur_row;
  int64_t stored_num;
  QVVar* key_cells;
  HashRow** ctx_rows;       // the rows taken from the memory context
  int32_t ctx_num;
  uint8_t prepared;
  uint8_t have_probe;       // a probe row is current
  uint8_t outer_unmatched;  // it has not matched yet
  uint8_t outer_done;       // the probe input ended
  uint8_t inner_open;       // the build has begun the inner child
};

HashJoinWksp* hws(const Scan* s, char* ws) { return static_cast<HashJoinWksp*>(s->region(ws)); }

void poll_cancel(Scan* s, char* ws) {
  if (curr_thd()->intr_code == INTR_KILL) {
    s->stop(ws);
    qv_raise(ERR_ABORT, err::ABORT);
  }
}

void clear_cells(QVVar* cells, int n) {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_release(&cells[i]);
}

bool outer_type(JType t) { return t == JT_LEFT || t == JT_FULL; }
bool marks(JType t) { return t == JT_RIGHT || t == JT_FULL; }

}  // namespace

HashJoin::HashJoin(MemCtx*, int n, Eval** t, Scan* o, Scan* i, int keys, Eval** okeys, Eval** ikeys, Eval* cond,
                   Eval* f, JType type, uint16_t st, uint8_t sd)
    : Scan(ST_HASH_JOIN, t, n, sizeof(HashJoinWksp)),
      join_cond(cond),
      filter(f),
      join_type(type),
      outer(o),
      inner(i),
      outer_keys(okeys),
      inner_keys(ikeys),
      key_num(keys) {
  step = st;
  side = sd;
}

bool HashJoin::parti_mode(char* ws) const { return hws(this, ws)->parti_mode != 0; }

void HashJoin::init(char* ws) {
  HashJoinWksp* w = hws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(HashJoinWksp));
  init_sga_ctl(&w->sga);
  w->cur_parti = -1;
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  if (key_num > 0) w->key_cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * key_num));
  inner->init(ws);
  outer->init(ws);
}

// Switches to partition mode: every stored row (the list, newest first) goes
// to its partition's build-side file and the memory they took is released.
static void start_parti_mode(HashJoinWksp* w, HashRow* list) {
  int n = g_hash_parti_num;
  w->partis = static_cast<HashParti*>(mc_alloc0(curr_mem(), sizeof(HashParti) * n));
  w->parti_num = n;
  w->parti_mode = 1;
  for (int p = 0; p < n; p++) {
    w->partis[p].build = open_spill_file(false);
    w->partis[p].probe = open_spill_file(false);
  }
  for (HashRow* r = list; r; r = hrow_next(r)) {
    HashParti& part = w->partis[parti_of(hrow_hash(r), n)];
    write_hash_rec(part.build, hrow_hash(r), hrow_srow(r));
    part.build_num++;
  }
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  free_sga_mems(&w->sga);
}

// The row in cells, built into the spill cell and written to side `probe`
// of the partition of hash h.
static void spill_row(HashJoinWksp* w, const QVVar* cells, int n, uint32_t h, bool probe) {
  make_srow(cells, n, &w->probe_cell);
  const SRow* r = static_cast<const SRow*>(var_bytes(&w->probe_cell));
  if (!r) qv_raise(ERR_ERROR, err::MEM_ALLOC);
  HashParti& part = w->partis[parti_of(h, w->parti_num)];
  write_hash_rec(probe ? part.probe : part.build, h, r);
  (probe ? part.probe_num : part.build_num)++;
}

// Links the stored rows (newest first) into a fresh slot array; each chain
// ends up in reading order.
static void build_table(HashJoinWksp* w, HashRow* list, int64_t n) {
  alloc_hash_slots(w->slots, w->slot_num, slots_for_rows(static_cast<uint32_t>(n)));
  for (HashRow* r = list; r;) {
    HashRow* nx = hrow_next(r);
    HashRow*& head = w->slots[slot_of(hrow_hash(r), w->slot_num)];
    hrow_next(r) = head;
    head = r;
    r = nx;
  }
}

// The whole outer input into the probe-side files.
static void prepare_outer_data(HashJoin* j, HashJoinWksp* w, char* ws) {
  if (!j->outer->begin(ws)) {
    j->outer->stop(ws);
    return;
  }
  Thd* thd = curr_thd();
  QVVar* cells = j->outer->region(ws)->out_row;
  while (j->outer->next(ws)) {
    if (thd->intr_code == INTR_KILL) poll_cancel(j, ws);
    uint32_t h = keys_hash(j->outer_keys, j->key_num, w->key_cells, ws);
    spill_row(w, cells, j->outer->col_num, h, true);
  }
  j->outer->stop(ws);
}

// The build: the inner input into the table or the partitions.
static void prepare(HashJoin* j, char* ws) {
  Scan* inner = j->inner;
  Eval** inner_keys = j->inner_keys;
  int key_num = j->key_num;
  HashJoinWksp* w = hws(j, ws);
  Thd* thd = curr_thd();
  w->stored_num = 0;
  w->inner_open = 1;
  if (!inner->begin(ws)) {
    inner->stop(ws);
    w->inner_open = 0;
    alloc_hash_slots(w->slots, w->slot_num, 10);
    w->prepared = 1;
    return;
  }
  QVVar* cells = inner->region(ws)->out_row;
  int nc = inner->col_num;
  HashRow* list = nullptr;
  int64_t n = 0;
  while (inner->next(ws)) {
    if (thd->intr_code == INTR_KILL) poll_cancel(j, ws);
    uint32_t h = keys_hash(inner_keys, key_num, w->key_cells, ws);
    if (!w->parti_mode) {
      uint64_t d = count_vars_len(cells, nc);
      int hl = srow_header_len(nc, d > 255 ? 2 : 1);
      uint64_t len = static_cast<uint64_t>(hl) + d;
      if (len > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
      uint64_t size = HASH_ROW_PREFIX + len;
      HashRow* r;
      if (n < CTX_ROWS) {
        if (!w->ctx_rows) w->ctx_rows = static_cast<HashRow**>(mc_alloc(curr_mem(), sizeof(HashRow*) * CTX_ROWS));
        r = static_cast<HashRow*>(mc_alloc(curr_mem(), size));
        w->ctx_rows[w->ctx_num++] = r;
      } else {
        r = static_cast<HashRow*>(alloc_sga_mem(&w->sga, size));
      }
      if (r) {
        build_srow(cells, nc, srow_bytes(hrow_srow(r)), hl, static_cast<int>(d));
        hrow_set_hash(r, h);
        hrow_next(r) = list;
        list = r;
        n++;
        continue;
      }
      start_parti_mode(w, list);
      list = nullptr;
    }
    spill_row(w, cells, nc, h, false);
  }
  inner->stop(ws);
  w->inner_open = 0;
  w->stored_num = n;
  if (!w->parti_mode) {
    build_table(w, list, n);
  } else {
    for (int p = 0; p < w->parti_num; p++) vf_release_buff(w->partis[p].build);
    prepare_outer_data(j, w, ws);
    for (int p = 0; p < w->parti_num; p++) vf_release_buff(w->partis[p].probe);
  }
  w->prepared = 1;
}

// Loads partition p's build side into a fresh table in the work area and
// rewinds its probe side. 64 when the work area refuses a row.
static void parti_begin(HashJoin* j, HashJoinWksp* w, char* ws, int p) {
  free_hash_slots(w->slots, w->slot_num);
  free_sga_mems(&w->sga);
  w->cur_parti = p;
  HashParti& part = w->partis[p];
  alloc_hash_slots(w->slots, w->slot_num, slots_for_parti(static_cast<uint32_t>(part.build_num)));
  VFile* f = part.build;
  vf_seek(f, 0, 0);
  Thd* thd = curr_thd();
  for (int64_t rows = 1;; rows++) {
    if (rows % PARTI_POLL_ROWS == 0 && thd->intr_code == INTR_KILL) {
      vf_release_buff(f);
      poll_cancel(j, ws);
    }
    uint8_t head[6];
    if (vf_read(f, head, 6) != 6) break;
    uint16_t len;
    memcpy(&len, head + 4, 2);
    if (len == 0) break;
    auto* r = static_cast<HashRow*>(alloc_sga_mem(&w->sga, HASH_ROW_PREFIX + uint64_t{len}));
    if (!r) {
      free_sga_mems(&w->sga);
      qv_raise(ERR_ERROR, err::MEM_ALLOC);
    }
    if (vf_read(f, srow_bytes(hrow_srow(r)), len) != len) break;
    uint32_t h = static_cast<uint32_t>(head[0] | head[1] << 8 | head[2] << 16) | static_cast<uint32_t>(head[3]) << 24;
    hrow_set_hash(r, h);
    HashRow*& slot = w->slots[slot_of(h, w->slot_num)];
    hrow_next(r) = slot;
    slot = r;
  }
  vf_release_buff(f);
  vf_seek(part.probe, 0, 0);
  w->phase = 0;
  w->chain = nullptr;
  w->cur_row = nullptr;
  w->have_probe = 0;
  w->outer_done = 0;
  j->outer->region(ws)->null_row = 0;
}

// The next probe row into the outer child's output row and its hash.
static bool fetch_probe(HashJoin* j, HashJoinWksp* w, char* ws) {
  if (w->outer_done) return false;
  if (curr_thd()->intr_code == INTR_KILL) poll_cancel(j, ws);
  if (!w->parti_mode) {
    if (!j->outer->next(ws)) {
      w->outer_done = 1;
      return false;
    }
    w->probe_hash = keys_hash(j->outer_keys, j->key_num, w->key_cells, ws);
    return true;
  }
  VFile* f = w->partis[w->cur_parti].probe;
  if (!read_hash_rec(f, &w->probe_hash, &w->probe_cell)) {
    vf_release_buff(f);
    w->outer_done = 1;
    return false;
  }
  unpack_srow(static_cast<SRow*>(const_cast<void*>(var_bytes(&w->probe_cell))), j->outer->region(ws)->out_row,
              j->outer->col_num);
  return true;
}

// The next unmarked stored row of the current table whose filter holds,
// with the outer side NULL.
static bool unmatched_next(HashJoin* j, HashJoinWksp* w, char* ws) {
  Thd* thd = curr_thd();
  ScanWksp* in = j->inner->region(ws);
  for (;;) {
    while (!w->chain) {
      if (++w->slot_cursor >= static_cast<int32_t>(w->slot_num)) return false;
      w->chain = w->slots[w->slot_cursor];
    }
    HashRow* r = w->chain;
    w->chain = hrow_next(r);
    if (hrow_marked(r)) continue;
    if (thd->intr_code == INTR_KILL) poll_cancel(j, ws);
    w->cur_row = r;
    unpack_srow(hrow_srow(r), in->out_row, j->inner->col_num);
    in->null_row = 0;
    j->outer->region(ws)->null_row = 1;
    if (check_filter(j->filter, ws)) return true;
  }
}

// The next joined row from the current table (the one in memory or the
// current partition's); false when it has no more.
static bool match_next(HashJoin* j, HashJoinWksp* w, char* ws) {
  JType t = j->join_type;
  ScanWksp* in = j->inner->region(ws);
  if (w->phase == 1) return unmatched_next(j, w, ws);
  for (;;) {
    if (!w->have_probe) {
      if (!fetch_probe(j, w, ws)) {
        if (!marks(t)) return false;
        w->phase = 1;
        w->slot_cursor = -1;
        w->probe_hash = 0;
        w->chain = nullptr;
        return unmatched_next(j, w, ws);
      }
      w->have_probe = 1;
      w->outer_unmatched = 1;
      w->chain = w->slot_num ? w->slots[slot_of(w->probe_hash, w->slot_num)] : nullptr;
    }
    in->null_row = 0;
    // A chain of many equal keys that the condition rejects is one long walk.
    for (int64_t walked = 1; w->chain; walked++) {
      if (walked % PARTI_POLL_ROWS == 0 && curr_thd()->intr_code == INTR_KILL) poll_cancel(j, ws);
      HashRow* r = w->chain;
      w->chain = hrow_next(r);
      if (hrow_hash(r) != w->probe_hash) continue;
      w->cur_row = r;
      unpack_srow(hrow_srow(r), in->out_row, j->inner->col_num);
      if (!check_filter(j->join_cond, ws)) continue;
      if (t == JT_INNER) return true;
      if (marks(t)) hrow_mark(r);
      w->outer_unmatched = 0;
      if (check_filter(j->filter, ws)) return true;
    }
    w->have_probe = 0;
    if (outer_type(t) && w->outer_unmatched) {
      w->outer_unmatched = 0;
      w->cur_row = nullptr;
      in->null_row = 1;
      if (check_filter(j->filter, ws)) return true;
      in->null_row = 0;
    }
  }
}

bool HashJoin::begin(char* ws) {
  HashJoinWksp* w = hws(this, ws);
  w->phase = 0;
  w->row_num = 0;
  w->end = 0;
  auto refuse = [w] {
    w->end = 1;
    return false;
  };
  if (join_type < JT_INNER || join_type > JT_RIGHT) return refuse();
  if (join_conds_fail(filter, join_cond, join_type == JT_INNER, ws)) return refuse();
  if (!w->prepared) prepare(this, ws);
  if (w->stored_num == 0 && !w->parti_mode && (join_type == JT_INNER || join_type == JT_RIGHT)) return refuse();
  if (w->parti_mode) {
    parti_begin(this, w, ws, 0);
    return true;
  }
  w->have_probe = 0;
  w->chain = nullptr;
  w->outer_done = outer->begin(ws) ? 0 : 1;
  return true;
}

bool HashJoin::next(char* ws) {
  HashJoinWksp* w = hws(this, ws);
  w->row_num++;
  if (w->end) return false;
  if (curr_thd()->intr_code == INTR_KILL) poll_cancel(this, ws);
  for (;;) {
    if (match_next(this, w, ws)) {
      for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
      return true;
    }
    if (!w->parti_mode || w->cur_parti + 1 >= w->parti_num) break;
    parti_begin(this, w, ws, w->cur_parti + 1);
  }
  clear_cells(w->out_row, col_num);
  w->end = 1;
  return false;
}

void HashJoin::pause(char* ws) {
  HashJoinWksp* w = hws(this, ws);
  if (!w->parti_mode) {
    outer->pause(ws);
    return;
  }
  for (int p = 0; p < w->parti_num; p++) {
    vf_release_buff(w->partis[p].build);
    vf_release_buff(w->partis[p].probe);
  }
}

void HashJoin::stop(char* ws) {
  HashJoinWksp* w = hws(this, ws);
  outer->stop(ws);
  if (w->inner_open) {
    inner->stop(ws);
    w->inner_open = 0;
  }
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  var_release(&w->probe_cell);
  w->prepared = 0;
  w->null_row = 0;
  w->chain = nullptr;
  w->cur_row = nullptr;
  w->have_probe = 0;
  w->stored_num = 0;
  if (w->parti_mode) {
    for (int p = 0; p < w->parti_num; p++) {
      delete_vfile(w->partis[p].build);
      delete_vfile(w->partis[p].probe);
    }
    mc_free(w->partis);
    w->partis = nullptr;
    w->parti_mode = 0;
    w->parti_num = 0;
  }
  w->cur_parti = -1;
}

void HashJoin::clean(char* ws) {
  HashJoinWksp* w = hws(this, ws);
  inner->clean(ws);
  outer->clean(ws);
  if (w->out_row) {
    clear_cells(w->out_row, col_num);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
  if (w->key_cells) {
    clear_cells(w->key_cells, key_num);
    mc_free(w->key_cells);
    w->key_cells = nullptr;
  }
  if (w->ctx_rows) {
    free_ctx_rows(w->ctx_rows, w->ctx_num);
    mc_free(w->ctx_rows);
    w->ctx_rows = nullptr;
  }
}

int HashJoin::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                  int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (join_type < JT_INNER || join_type > JT_RIGHT) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Equal keys hash alike on both sides, so each pair that can join meets
  // in one instance. The build side first: its producers start first.
  int inner_n = inner->run(ws, tid, first, count, step, PE{}, 1, key_num, inner_keys, ejes, nullptr, 2);
  int outer_n = outer->run(ws, tid, first, count, step, PE{}, 1, key_num, outer_keys, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = targets;
  a.filter = filter;
  EjeLocal l{eje_plan_wksp(), nullptr};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_hash_join_ej(ws, pe, a, key_num, outer_keys, inner_keys, join_cond, join_type, inner_n, outer_n, l,
                               this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
