// MergeJoin: both inputs arrive sorted ascending on their join keys and are
// walked in step. The inner rows of one key (a group) are kept as row images
// (in memory up to max_hash_mem, then in a spill file) and replayed for each
// outer row of that key, through a cell array put in place of the inner
// side's output row; the inner side's own row meanwhile holds the row read
// past the group. A key with a NULL never matches. Left and full joins
// return an outer row without a match NULL-extended once; a full join
// returns each inner row without a match once, when its group is left or
// when the inner side moves past it.
// Cancellation: intr_code 101, read per row taken from either input, stops
// the join with 1 at level 4.
#include <cstring>
#include <initializer_list>

#include "exec/aggr_slot.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "storage/vfile.h"

namespace {

constexpr int32_t MJ_INTR_KILL = 101;

enum MjState : int32_t {
  MJ_START = 0,       // nothing read yet
  MJ_NEXT_OUTER = 1,  // fetch the next outer row and place it
  MJ_ADVANCE = 2,     // move the inner side up to the current outer row
  MJ_REPLAY = 3,      // pair the current outer row with the group's rows
  MJ_FLUSH = 4,       // full join: the group's rows that never matched
  MJ_TAIL = 5,        // full join: the inner rows after the outer side ended
  MJ_END = 6,
};

struct MergeJoinWksp : ScanWksp {
  QVVar* okeys;        // keys of the current outer row
  QVVar* ikeys;        // keys of the inner side's current row
  QVVar* gkeys;        // the group's keys, own copies
  QVVar* replay;       // inner columns of the group row being paired
  QVVar* inner_own;    // the inner side's own output row
  SRow** rows;         // the group's images held in memory
  int64_t row_cap;
  int64_t group_num;   // rows of the group (in memory or spilled)
  int64_t pos;         // next group row to pair or flush
  uint64_t mem_bytes;  // bytes of the images held
  VFile* spill;        // the group's images once it outgrew memory
  QVVar spill_cell;
  uint8_t* matched;    // full join: one bit per group row
  int64_t matched_cap;
  int32_t state;
  int32_t after_flush;
  uint8_t have_group;
  uint8_t outer_hit;   // the current outer row matched
  uint8_t inner_done;
  uint8_t fetch_inner; // the inner row was returned: read the next first
  uint8_t begun;
  uint8_t outer_empty;  // the outer side's begin found no rows
};

MergeJoinWksp* mj_ws(const Scan* s, char* ws) { return static_cast<MergeJoinWksp*>(s->region(ws)); }

bool mj_outer_type(JType t) { return t == JT_LEFT || t == JT_FULL; }

bool mj_any_null(const QVVar* keys, int n) {
  for (int i = 0; i < n; i++)
    if (!var_present(var_deref(&keys[i]))) return true;
  return false;
}

}  // namespace

MergeJoin::MergeJoin(MemCtx*, int n, Eval** t, Scan* o, Scan* i, int keys, Eval** okeys, Eval** ikeys, CmpFn* cmp,
                     Eval* cond, Eval* f, JType type, uint16_t st, uint8_t sd)
    : Scan(ST_MERGE_JOIN, t, n, sizeof(MergeJoinWksp)),
      join_cond(cond),
      filter(f),
      join_type(type),
      outer(o),
      inner(i),
      key_num(keys),
      outer_keys(okeys),
      inner_keys(ikeys),
      cmps(cmp) {
  step = st;
  side = sd;
}

namespace {

// The inner side's own output row back in place (before any call on it).
void mj_own_rows(MergeJoin* j, MergeJoinWksp* w, char* ws) {
  ScanWksp* in = j->inner->region(ws);
  if (w->inner_own) in->out_row = w->inner_own;
  in->null_row = 0;
}

// Inner keys against outer keys: an inner NULL counts smaller, an outer NULL
// larger, so neither ever compares equal.
int mj_compare_keys(MergeJoin* j, const QVVar* ik, const QVVar* ok) {
  for (int i = 0; i < j->key_num; i++) {
    const QVVar* a = var_deref(&ik[i]);
    const QVVar* b = var_deref(&ok[i]);
    if (!var_present(a)) return -1;
    if (!var_present(b)) return 1;
    int c = j->cmps[i](var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b)));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

void mj_poll(MergeJoin* j, char* ws) {
  if (curr_thd()->intr_code == MJ_INTR_KILL) {
    j->stop(ws);
    qv_raise(ERR_ABORT, err::ABORT);
  }
}

bool mj_fetch_outer(MergeJoin* j, char* ws) {
  mj_poll(j, ws);
  j->outer->region(ws)->null_row = 0;
  MergeJoinWksp* w = mj_ws(j, ws);
  if (w->outer_empty || !j->outer->next(ws)) return false;
  for (int i = 0; i < j->key_num; i++) compute_expr(j->outer_keys[i], &w->okeys[i], ws);
  return true;
}

void mj_fetch_inner(MergeJoin* j, MergeJoinWksp* w, char* ws) {
  mj_poll(j, ws);
  mj_own_rows(j, w, ws);
  w->fetch_inner = 0;
  if (w->inner_done) return;
  if (!j->inner->next(ws)) {
    w->inner_done = 1;
    return;
  }
  w->inner_own = j->inner->region(ws)->out_row;
  for (int i = 0; i < j->key_num; i++) compute_expr(j->inner_keys[i], &w->ikeys[i], ws);
}

void mj_drop_group(MergeJoinWksp* w) {
  for (int64_t i = 0; i < w->group_num && i < w->row_cap && w->rows; i++) {
    if (w->rows[i]) mc_free(w->rows[i]);
    w->rows[i] = nullptr;
  }
  if (w->spill) {
    delete_vfile(w->spill);
    w->spill = nullptr;
  }
  var_release(&w->spill_cell);
  w->group_num = 0;
  w->mem_bytes = 0;
  w->have_group = 0;
}

// The inner row in the inner side's own row joins the group: kept in
// memory while the group fits max_hash_mem, else all go to a spill file.
void mj_add_group_row(MergeJoin* j, MergeJoinWksp* w) {
  int n = j->inner->col_num;
  if (!w->spill) {
    int len;
    SRow* r = make_srow(w->inner_own, n, len);
    uint64_t limit = static_cast<uint64_t>(g_max_hash_mem) << 20;
    if (w->mem_bytes + static_cast<uint64_t>(len) <= limit) {
      if (w->group_num >= w->row_cap) {
        int64_t cap = w->row_cap ? w->row_cap * 2 : 64;
        w->rows = static_cast<SRow**>(w->rows ? mc_realloc(curr_mem(), w->rows, sizeof(SRow*) * cap)
                                              : mc_alloc0(curr_mem(), sizeof(SRow*) * cap));
        for (int64_t i = w->row_cap; i < cap; i++) w->rows[i] = nullptr;
        w->row_cap = cap;
      }
      w->rows[w->group_num++] = r;
      w->mem_bytes += static_cast<uint64_t>(len);
      return;
    }
    mc_free(r);
    w->spill = open_spill_file(true);
    for (int64_t i = 0; i < w->group_num; i++) {
      write_hash_rec(w->spill, 0, w->rows[i]);
      mc_free(w->rows[i]);
      w->rows[i] = nullptr;
    }
    w->mem_bytes = 0;
  }
  make_srow(w->inner_own, n, &w->spill_cell);
  const SRow* r = static_cast<const SRow*>(var_bytes(&w->spill_cell));
  if (!r) qv_raise(ERR_ERROR, err::MEM_ALLOC);
  write_hash_rec(w->spill, 0, r);
  w->group_num++;
}

// Reads the inner rows equal to the current outer keys (the first of them
// is the inner side's current row) into a new group.
void mj_build_group(MergeJoin* j, MergeJoinWksp* w, char* ws) {
  mj_drop_group(w);
  for (int i = 0; i < j->key_num; i++) {
    const QVVar* v = var_deref(&w->ikeys[i]);
    var_write(&w->gkeys[i], var_bytes(v), var_len(v));
  }
  do {
    mj_add_group_row(j, w);
    mj_fetch_inner(j, w, ws);
  } while (!w->inner_done && mj_compare_keys(j, w->ikeys, w->gkeys) == 0);
  w->have_group = 1;
  if (j->join_type == JT_FULL) {
    int64_t bytes = w->group_num / 8 + 1;
    if (bytes > w->matched_cap) {
      if (w->matched) mc_free(w->matched);
      w->matched = static_cast<uint8_t*>(mc_alloc0(curr_mem(), static_cast<uint64_t>(bytes)));
      w->matched_cap = bytes;
    } else {
      memset(w->matched, 0, static_cast<size_t>(bytes));
    }
  }
  if (w->spill) vf_seek(w->spill, 0, 0);
}

// Group row pos into the replay cells, put in place of the inner row.
void mj_present_row(MergeJoin* j, MergeJoinWksp* w, char* ws, int64_t pos) {
  SRow* r;
  if (!w->spill) {
    r = w->rows[pos];
  } else {
    if (pos == 0) vf_seek(w->spill, 0, 0);
    uint32_t h;
    if (!read_hash_rec(w->spill, &h, &w->spill_cell)) qv_raise(ERR_ERROR, err::MEM_ALLOC);
    r = static_cast<SRow*>(const_cast<void*>(var_bytes(&w->spill_cell)));
  }
  unpack_srow(r, w->replay, j->inner->col_num);
  ScanWksp* in = j->inner->region(ws);
  in->out_row = w->replay;
  in->null_row = 0;
}

bool mj_group_equals_outer(MergeJoin* j, MergeJoinWksp* w) {
  return w->have_group && mj_compare_keys(j, w->gkeys, w->okeys) == 0;
}

// The current outer row NULL-extended, when the filter holds.
bool mj_emit_outer_alone(MergeJoin* j, MergeJoinWksp* w, char* ws) {
  mj_own_rows(j, w, ws);
  j->inner->region(ws)->null_row = 1;
  if (check_filter(j->filter, ws)) return true;
  j->inner->region(ws)->null_row = 0;
  return false;
}

// The given inner row (already in place) with the outer side NULL.
bool mj_emit_inner_alone(MergeJoin* j, char* ws) {
  j->outer->region(ws)->null_row = 1;
  if (check_filter(j->filter, ws)) return true;
  j->outer->region(ws)->null_row = 0;
  return false;
}

bool mj_merge_next(MergeJoin* j, MergeJoinWksp* w, char* ws) {
  JType t = j->join_type;
  bool full = t == JT_FULL;
  j->outer->region(ws)->null_row = 0;
  j->inner->region(ws)->null_row = 0;
  for (;;) {
    switch (w->state) {
      case MJ_START:
        mj_fetch_inner(j, w, ws);
        if (w->inner_done && !mj_outer_type(t)) {
          w->state = MJ_END;
          break;
        }
        w->state = MJ_NEXT_OUTER;
        break;
      case MJ_NEXT_OUTER:
        j->outer->region(ws)->null_row = 0;
        if (!mj_fetch_outer(j, ws)) {
          if (full) {
            w->pos = 0;
            w->state = w->have_group ? MJ_FLUSH : MJ_TAIL;
            w->after_flush = MJ_TAIL;
          } else {
            w->state = MJ_END;
          }
          break;
        }
        w->outer_hit = 0;
        if (mj_any_null(w->okeys, j->key_num)) {
          if (mj_outer_type(t) && mj_emit_outer_alone(j, w, ws)) return true;
          break;
        }
        if (mj_group_equals_outer(j, w)) {
          w->pos = 0;
          w->state = MJ_REPLAY;
          break;
        }
        if (w->have_group && full) {
          w->pos = 0;
          w->state = MJ_FLUSH;
          w->after_flush = MJ_ADVANCE;
          break;
        }
        mj_drop_group(w);
        w->state = MJ_ADVANCE;
        break;
      case MJ_ADVANCE: {
        if (w->fetch_inner) mj_fetch_inner(j, w, ws);
        mj_own_rows(j, w, ws);
        if (w->inner_done) {
          if (!mj_outer_type(t) && !w->have_group) {
            w->state = MJ_END;
            break;
          }
          w->state = MJ_NEXT_OUTER;
          if (mj_outer_type(t) && mj_emit_outer_alone(j, w, ws)) return true;
          break;
        }
        int c = mj_compare_keys(j, w->ikeys, w->okeys);
        if (c < 0) {
          w->fetch_inner = 1;
          if (full && mj_emit_inner_alone(j, ws)) return true;
          j->outer->region(ws)->null_row = 0;
          break;
        }
        if (c > 0) {
          w->state = MJ_NEXT_OUTER;
          if (mj_outer_type(t) && mj_emit_outer_alone(j, w, ws)) return true;
          break;
        }
        mj_build_group(j, w, ws);
        w->pos = 0;
        w->state = MJ_REPLAY;
        break;
      }
      case MJ_REPLAY:
        while (w->pos < w->group_num) {
          int64_t p = w->pos++;
          mj_poll(j, ws);
          mj_present_row(j, w, ws, p);
          if (!check_filter(j->join_cond, ws)) continue;
          w->outer_hit = 1;
          if (full) w->matched[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
          if (check_filter(j->filter, ws)) return true;
        }
        w->state = MJ_NEXT_OUTER;
        if (mj_outer_type(t) && !w->outer_hit && mj_emit_outer_alone(j, w, ws)) return true;
        break;
      case MJ_FLUSH:
        while (w->pos < w->group_num) {
          int64_t p = w->pos++;
          bool hit = (w->matched[p / 8] >> (p % 8)) & 1;
          // A spilled group is read in order: every row passes the reader.
          if (hit && !w->spill) continue;
          mj_poll(j, ws);
          mj_present_row(j, w, ws, p);
          if (hit) continue;
          if (mj_emit_inner_alone(j, ws)) return true;
        }
        j->outer->region(ws)->null_row = 0;
        mj_drop_group(w);
        w->state = w->after_flush;
        break;
      case MJ_TAIL:
        if (w->fetch_inner) mj_fetch_inner(j, w, ws);
        mj_own_rows(j, w, ws);
        if (w->inner_done) {
          w->state = MJ_END;
          break;
        }
        w->fetch_inner = 1;
        if (mj_emit_inner_alone(j, ws)) return true;
        break;
      default:
        return false;
    }
  }
}

}  // namespace

void MergeJoin::init(char* ws) {
  MergeJoinWksp* w = mj_ws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(MergeJoinWksp));
  MemCtx* ctx = curr_mem();
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * col_num));
  size_t kb = sizeof(QVVar) * static_cast<size_t>(key_num > 0 ? key_num : 1);
  w->okeys = static_cast<QVVar*>(mc_alloc0(ctx, kb));
  w->ikeys = static_cast<QVVar*>(mc_alloc0(ctx, kb));
  w->gkeys = static_cast<QVVar*>(mc_alloc0(ctx, kb));
  w->replay = static_cast<QVVar*>(
      mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(inner->col_num > 0 ? inner->col_num : 1)));
  inner->init(ws);
  outer->init(ws);
}

bool MergeJoin::begin(char* ws) {
  MergeJoinWksp* w = mj_ws(this, ws);
  w->row_num = 0;
  w->end = 0;
  if (join_type < JT_INNER || join_type > JT_FULL || join_conds_fail(filter, join_cond, join_type == JT_INNER, ws)) {
    w->end = 1;
    return false;
  }
  if (w->begun) stop(ws);
  w->inner_done = 0;
  w->fetch_inner = 0;
  w->state = MJ_START;
  w->begun = 1;
  w->outer_empty = outer->begin(ws) ? 0 : 1;
  if (!inner->begin(ws)) w->inner_done = 1;
  w->inner_own = inner->region(ws)->out_row;
  return true;
}

bool MergeJoin::next(char* ws) {
  MergeJoinWksp* w = mj_ws(this, ws);
  w->row_num++;
  if (w->end) return false;
  mj_poll(this, ws);
  if (mj_merge_next(this, w, ws)) {
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    return true;
  }
  w->state = MJ_END;
  release_cells(w->out_row, col_num);
  w->end = 1;
  return false;
}

void MergeJoin::pause(char* ws) {
  MergeJoinWksp* w = mj_ws(this, ws);
  ScanWksp* in = inner->region(ws);
  QVVar* shown = in->out_row;
  uint8_t null_row = in->null_row;
  mj_own_rows(this, w, ws);
  inner->pause(ws);
  outer->pause(ws);
  in->out_row = shown;
  in->null_row = null_row;
  if (w->spill) vf_release_buff(w->spill);
}

void MergeJoin::stop(char* ws) {
  MergeJoinWksp* w = mj_ws(this, ws);
  if (w->inner_own) mj_own_rows(this, w, ws);
  outer->stop(ws);
  inner->stop(ws);
  mj_drop_group(w);
  for (QVVar* k : {w->okeys, w->ikeys, w->gkeys})
    if (k) release_cells(k, key_num);
  w->null_row = 0;
  w->begun = 0;
  w->state = MJ_END;
}

void MergeJoin::clean(char* ws) {
  MergeJoinWksp* w = mj_ws(this, ws);
  if (w->inner_own) mj_own_rows(this, w, ws);
  mj_drop_group(w);
  inner->clean(ws);
  outer->clean(ws);
  free_out_row(w->out_row, col_num);
  free_out_row(w->okeys, key_num);
  free_out_row(w->ikeys, key_num);
  free_out_row(w->gkeys, key_num);
  free_out_row(w->replay, inner->col_num);
  if (w->rows) mc_free(w->rows);
  w->rows = nullptr;
  w->row_cap = 0;
  if (w->matched) mc_free(w->matched);
  w->matched = nullptr;
  w->matched_cap = 0;
}
