// NestJoin: each outer row against every inner row. Materialised, the inner
// side is read once at begin into a cache of row images (the first 1000 in
// memory, later ones in a spill file) and replayed for every outer row;
// otherwise the inner side is stopped and begun again for every outer row.
// The full join keeps one matched bit per cached inner row and returns the
// unmatched ones after the outer side ends. A row matches when the join
// condition holds, whether or not the filter then passes the joined row.
// Cancellation: intr_code 101, read at every next, per materialised row and
// per pair tried, stops the join with 1 at level 4; the code stays.
#include <cstring>

#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "storage/vfile.h"

namespace {

constexpr int32_t INTR_KILL = 101;
// Inner rows kept in memory; later ones go to the spill file.
constexpr int CACHE_ROWS = 1000;

struct NestJoinWksp : ScanWksp {
  int32_t outer_done;       // full join: the outer side ended, unmatched inner rows follow
  uint8_t outer_unmatched;  // the current outer row has matched nothing yet
  uint8_t inner_open;       // the inner side is begun and not stopped
  uint8_t inner_has;        // not materialised: the inner begin gave rows
  uint8_t inner_end;        // the inner side ended for this pass
  uint8_t* matched;         // full join: bit k for the k-th delivered row (from 1)
  XVector<SRow*> cache;
  VFile* spill;
  QVVar read_cell;
  int32_t read_pos;
  int32_t row_count;
};

NestJoinWksp* nws(const Scan* s, char* ws) { return static_cast<NestJoinWksp*>(s->region(ws)); }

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

void drop_cache(NestJoinWksp* w) {
  for (int i = 0; i < w->cache.count; i++) mc_free(w->cache[i]);
  w->cache.clear();
  delete_vfile(w->spill);
  w->spill = nullptr;
  if (w->matched) mc_free(w->matched);
  w->matched = nullptr;
  w->row_count = 0;
  w->read_pos = 0;
}

// Reads the inner side into the cache and the spill file and stops it.
void materialise(NestJoin* j, NestJoinWksp* w, char* ws, bool has_rows) {
  Thd* thd = curr_thd();
  QVVar* cells = j->inner->region(ws)->out_row;
  int n = j->inner->col_num;
  int count = 0;
  while (has_rows && j->inner->next(ws)) {
    if (thd->intr_code == INTR_KILL) poll_cancel(j, ws);
    if (count < CACHE_ROWS) {
      int len;
      w->cache.add(make_srow(cells, n, len));
    } else {
      if (!w->spill) w->spill = open_spill_file(true);
      make_srow(cells, n, &w->read_cell);
      vf_write_srow1(w->spill, static_cast<const SRow*>(var_bytes(&w->read_cell)));
    }
    count++;
  }
  j->inner->stop(ws);
  w->inner_open = 0;
  w->row_count = count;
  w->read_pos = 0;
  if (w->spill) vf_seek(w->spill, 0, 0);
  if (j->join_type == JT_FULL) w->matched = static_cast<uint8_t*>(mc_alloc0(curr_mem(), count / 8 + 1));
}

// The next inner row of this pass into the inner side's output row.
bool inner_next(NestJoin* j, NestJoinWksp* w, char* ws) {
  ScanWksp* in = j->inner->region(ws);
  in->null_row = 0;
  if (w->inner_end) return false;
  bool got;
  if (!j->materialised) {
    got = w->inner_has && j->inner->next(ws);
  } else if (w->read_pos < w->cache.count) {
    unpack_srow(w->cache[w->read_pos], in->out_row, j->inner->col_num);
    got = true;
  } else if (w->read_pos >= CACHE_ROWS && w->spill && vf_read_row1(w->spill, &w->read_cell)) {
    unpack_srow(static_cast<SRow*>(const_cast<void*>(var_bytes(&w->read_cell))), in->out_row, j->inner->col_num);
    got = true;
  } else {
    got = false;
  }
  if (got) {
    if (j->materialised) w->read_pos++;
  } else {
    w->inner_end = 1;
  }
  return got;
}

// Starts a new pass over the inner side.
void restart_inner(NestJoin* j, NestJoinWksp* w, char* ws) {
  w->inner_end = 0;
  if (j->materialised) {
    w->read_pos = 0;
    if (w->spill) vf_seek(w->spill, 0, 0);
    return;
  }
  // A begun inner side is stopped first, so that it starts afresh from the
  // new outer row's values.
  if (w->inner_open) j->inner->stop(ws);
  w->inner_open = 1;
  w->inner_has = j->inner->begin(ws) ? 1 : 0;
}

bool matched_bit(NestJoinWksp* w) { return w->matched[w->read_pos / 8] & (1u << (w->read_pos % 8)); }

// One row of the left join (or the first phase of the full join); false
// when the outer side ended.
bool left_next(NestJoin* j, NestJoinWksp* w, char* ws, bool full) {
  Thd* thd = curr_thd();
  for (;;) {
    if (thd->intr_code == INTR_KILL) poll_cancel(j, ws);
    if (inner_next(j, w, ws)) {
      if (!check_filter(j->join_cond, ws)) continue;
      w->outer_unmatched = 0;
      if (full) w->matched[w->read_pos / 8] |= static_cast<uint8_t>(1u << (w->read_pos % 8));
      if (check_filter(j->filter, ws)) return true;
      continue;
    }
    if (w->outer_unmatched) {
      w->outer_unmatched = 0;
      j->inner->region(ws)->null_row = 1;
      if (check_filter(j->filter, ws)) return true;
      continue;
    }
    if (!j->outer->next(ws)) return false;
    w->outer_unmatched = 1;
    restart_inner(j, w, ws);
  }
}

}  // namespace

NestJoin::NestJoin(MemCtx*, int n, Eval** t, Scan* first, Scan* second, Eval* cond, Eval* f, JType type, bool mat,
                   uint16_t st, uint8_t sd)
    : Scan(ST_NEST_JOIN, t, n, sizeof(NestJoinWksp)), join_cond(cond), filter(f), join_type(type) {
  step = st;
  side = sd;
  if (type == JT_RIGHT) {
    outer = second;
    inner = first;
    join_type = JT_LEFT;
  } else {
    outer = first;
    inner = second;
  }
  // The matched bits exist only for a cached inner side.
  materialised = mat || join_type == JT_FULL;
}

void NestJoin::init(char* ws) {
  NestJoinWksp* w = nws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(NestJoinWksp));
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  inner->init(ws);
  outer->init(ws);
}

bool NestJoin::begin(char* ws) {
  NestJoinWksp* w = nws(this, ws);
  w->row_num = 0;
  w->outer_done = 0;
  w->end = 0;
  auto refuse = [w] {
    w->end = 1;
    return false;
  };
  if (join_type < JT_INNER || join_type > JT_FULL) return refuse();
  if (join_conds_fail(filter, join_cond, join_type == JT_INNER, ws)) return refuse();
  // A begin without stop starts from an empty cache.
  if (materialised) drop_cache(w);
  outer->region(ws)->null_row = 0;
  if (!(outer->begin(ws) && outer->next(ws))) {
    if (join_type != JT_FULL) return refuse();
    w->outer_done = 1;
  }
  if (w->inner_open) inner->stop(ws);
  w->inner_open = 1;
  w->inner_end = 0;
  w->inner_has = inner->begin(ws) ? 1 : 0;
  w->outer_unmatched = 1;
  if (!materialised) return true;
  materialise(this, w, ws, w->inner_has);
  if (join_type == JT_INNER && w->row_count == 0) return refuse();
  return true;
}

bool NestJoin::next(char* ws) {
  NestJoinWksp* w = nws(this, ws);
  if (w->end) return false;
  w->row_num++;
  Thd* thd = curr_thd();
  if (thd->intr_code == INTR_KILL) poll_cancel(this, ws);
  bool got = false;
  switch (join_type) {
    case JT_INNER:
      for (;;) {
        if (thd->intr_code == INTR_KILL) poll_cancel(this, ws);
        if (inner_next(this, w, ws)) {
          if (check_filter(join_cond, ws)) {
            got = true;
            break;
          }
          continue;
        }
        if (!outer->next(ws)) break;
        restart_inner(this, w, ws);
      }
      break;
    case JT_LEFT:
      got = left_next(this, w, ws, false);
      break;
    case JT_FULL:
      if (!w->outer_done) {
        got = left_next(this, w, ws, true);
        if (got) break;
        restart_inner(this, w, ws);
        w->outer_done = 1;
      }
      while (inner_next(this, w, ws)) {
        if (thd->intr_code == INTR_KILL) poll_cancel(this, ws);
        if (matched_bit(w)) continue;
        outer->region(ws)->null_row = 1;
        if (check_filter(filter, ws)) {
          got = true;
          break;
        }
      }
      break;
    default:
      break;
  }
  if (got) {
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    return true;
  }
  clear_cells(w->out_row, col_num);
  w->end = 1;
  return false;
}

void NestJoin::pause(char* ws) {
  NestJoinWksp* w = nws(this, ws);
  inner->pause(ws);
  outer->pause(ws);
  if (w->spill) vf_release_buff(w->spill);
}

void NestJoin::stop(char* ws) {
  NestJoinWksp* w = nws(this, ws);
  outer->stop(ws);
  if (w->inner_open) {
    inner->stop(ws);
    w->inner_open = 0;
  }
  drop_cache(w);
  var_release(&w->read_cell);
  outer->region(ws)->null_row = 0;
  inner->region(ws)->null_row = 0;
}

void NestJoin::clean(char* ws) {
  NestJoinWksp* w = nws(this, ws);
  inner->clean(ws);
  outer->clean(ws);
  if (w->out_row) {
    clear_cells(w->out_row, col_num);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
}
