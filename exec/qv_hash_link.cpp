// HashLink: a WHERE sublink as a hash join. The stored side (the inner
// input, or the outer one when swapped) goes into a table of HashRows (the
// first 2000 from the current memory context, later ones from the work
// area); when the work area refuses a row, both sides go to partition spill
// files and are handled partition by partition. Normal orientation: each
// outer row is decided against its candidates in the table. Swapped: each
// inner row marks the stored outer rows it decides, and the stored rows are
// then returned by their marks. Cancellation: intr_code 101, read per row
// read, stored or returned, stops the operator with 1 at level 4.
#include <cstring>
#include <vector>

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
#include "types/ttype.h"
#include "types/value_hash.h"

namespace {

constexpr int32_t INTR_KILL = 101;
constexpr int CTX_ROWS = 2000;
// Swapped: kind 8, a stored outer row met twice; kind 6, met once.
constexpr uint8_t SECOND_MARK = 4;

struct HashLinkWksp : ScanWksp {
  SGACtl sga;
  int32_t parti_mode;
  int32_t parti_num;
  int32_t cur_parti;
  uint8_t prepared;
  uint8_t probe_done;
  QVVar* key_cells;
  QVVar* own_row;
  QVVar probe_cell;
  HashParti* partis;
  HashRow** slots;
  uint32_t slot_num;
  uint32_t emit_slot;  // swapped: the slot being returned
  HashRow* emit_row;   // swapped: the next stored row of that slot
  HashRow** ctx_rows;
  int32_t ctx_num;
  int64_t inner_rows;  // inner rows read (NOT IN over an empty subquery)
};

HashLinkWksp* hws(const Scan* s, char* ws) { return static_cast<HashLinkWksp*>(s->region(ws)); }

void poll_cancel(Scan* s, char* ws) {
  if (curr_thd()->intr_code == INTR_KILL) {
    s->stop(ws);
    qv_raise(ERR_ABORT, err::ABORT);
  }
}

bool not_in(const HashLink* h) { return h->not_in != 0; }

bool any_null(const QVVar* c, int n) {
  for (int i = 0; i < n; i++)
    if (!var_present(var_deref(&c[i]))) return true;
  return false;
}

// Outer keys (in key_cells) against the inner output row's first columns:
// present and the same bytes, or the same value for a key of a type whose
// equal values may differ in bytes (a NUMERIC's 3 and 3.00).
bool keys_equal(const HashLink* h, const QVVar* keys, const QVVar* inner_row) {
  for (int i = 0; i < h->key_num; i++) {
    const QVVar* a = var_deref(&keys[i]);
    const QVVar* b = var_deref(&inner_row[i]);
    if (!var_present(a) || !var_present(b)) return false;
    if (const TType* t = op_keyed_type(h->key_evals[i]->type)) {
      if (t->compare(var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b))) != 0)
        return false;
      continue;
    }
    if (var_len(a) != var_len(b) || memcmp(var_bytes(a), var_bytes(b), var_len(a)) != 0) return false;
  }
  return true;
}

// Both sides hash their keys by the keys' types, as keys_equal matches them.
uint32_t outer_hash(const HashLink* h, Eval** keys, int n, QVVar* cells, char* ws) {
  for (int i = 0; i < n; i++) compute_expr(keys[i], &cells[i], ws);
  return cells_hash_as(cells, n, h->key_evals);
}

// The comparison of the current outer row with the inner output row: 1
// when it holds, 0 when it fails or is unknown. An ordering is decided by
// the first pair that differs, and a NULL before it makes it unknown; rows
// are equal or unequal by all their pairs, so a pair that differs decides
// even after a NULL: (1, NULL) = (2, 3) fails and (3, 1) <> (NULL, 3) holds.
int link_test(const HashLink* h, const QVVar* inner_row, char* ws) {
  std::vector<QVVar> l(static_cast<size_t>(h->left_num > 0 ? h->left_num : 1));
  memset(l.data(), 0, sizeof(QVVar) * l.size());
  bool by_all = h->op == ROP_EQ || h->op == ROP_NE;
  bool unknown = false;
  int ans = (h->op == ROP_EQ || h->op == ROP_GE || h->op == ROP_LE) ? 1 : 0;
  for (int i = 0; i < h->left_num; i++) {
    compute_expr(h->left[i], &l[i], ws);
    const QVVar* a = var_deref(&l[i]);
    const QVVar* b = var_deref(&inner_row[h->col_map ? h->col_map[i] : i]);
    if (!var_present(a) || !var_present(b)) {
      unknown = true;
      if (by_all) continue;
      ans = 0;
      break;
    }
    int c = h->cmps[i](var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b)));
    if (c == 0) continue;
    switch (h->op) {
      case ROP_EQ: ans = 0; break;
      case ROP_GT: case ROP_GE: ans = c > 0; break;
      case ROP_LT: case ROP_LE: ans = c < 0; break;
      case ROP_NE: ans = 1; break;
      default: ans = 0; break;
    }
    unknown = false;
    break;
  }
  for (QVVar& v : l) var_release(&v);
  return unknown ? 0 : ans;
}

// NOT IN's end: an inner row whose compared columns are all NULL.
bool all_compared_null(const HashLink* h, const QVVar* inner_row) {
  for (int i = 0; i < h->left_num; i++)
    if (var_present(var_deref(&inner_row[h->col_map ? h->col_map[i] : i]))) return false;
  return true;
}

uint32_t inner_hash(const HashLink* h, const QVVar* inner_row) {
  return cells_hash_as(inner_row, h->key_num, h->key_evals);
}

// The stored side's current row in its table, or null when the work area
// refused it.
HashRow* store(HashLinkWksp* w, const QVVar* cells, int n, uint32_t hash, int64_t at) {
  uint64_t d = count_vars_len(cells, n);
  int hl = srow_header_len(n, d > 255 ? 2 : 1);
  uint64_t len = static_cast<uint64_t>(hl) + d;
  if (len > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
  HashRow* r;
  if (at < CTX_ROWS) {
    if (!w->ctx_rows) w->ctx_rows = static_cast<HashRow**>(mc_alloc(curr_mem(), sizeof(HashRow*) * CTX_ROWS));
    r = static_cast<HashRow*>(mc_alloc(curr_mem(), HASH_ROW_PREFIX + len));
    w->ctx_rows[w->ctx_num++] = r;
  } else {
    r = static_cast<HashRow*>(alloc_sga_mem(&w->sga, HASH_ROW_PREFIX + len));
    if (!r) return nullptr;
  }
  build_srow(cells, n, srow_bytes(hrow_srow(r)), hl, static_cast<int>(d));
  hrow_set_hash(r, hash);
  return r;
}

void spill(HashLinkWksp* w, const QVVar* cells, int n, uint32_t hash, bool probe) {
  make_srow(cells, n, &w->probe_cell);
  const SRow* r = static_cast<const SRow*>(var_bytes(&w->probe_cell));
  if (!r) qv_raise(ERR_ERROR, err::MEM_ALLOC);
  HashParti& p = w->partis[parti_of(hash, w->parti_num)];
  write_hash_rec(probe ? p.probe : p.build, hash, r);
  (probe ? p.probe_num : p.build_num)++;
}

void link_slots(HashLinkWksp* w, HashRow* list, uint32_t slots) {
  w->slot_num = slots;
  w->slots = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * slots));
  for (HashRow* r = list; r;) {
    HashRow* nx = hrow_next(r);
    HashRow*& head = w->slots[slot_of(hrow_hash(r), slots)];
    hrow_next(r) = head;
    head = r;
    r = nx;
  }
}

}  // namespace

HashLink::HashLink(MemCtx*, int k, int o, Scan* out, Scan* in, int ln, Eval** l, int32_t* map, TypeID* types,
                   CmpFn* c, int kn, Eval** keys, Eval* f, Eval* res, int attr, int mode, bool ni, uint16_t st,
                   uint8_t sd)
    : Scan(ST_HASH_LINK, nullptr, out->col_num, 312),
      filter(f),
      attr_flag(attr > 65535),
      attr_low(static_cast<int8_t>(attr & 0xFF)),
      mode_byte(static_cast<int8_t>(mode & 0xFF)),
      swapped(out->result_num * 1.5 < in->result_num ? 1 : 0),
      not_in(ni),
      kind(k),
      op(o),
      outer(out),
      inner(in),
      left_num(ln),
      left(l),
      type_ids(types),
      cmps(c),
      col_map(map),
      key_num(kn),
      key_evals(keys),
      residual(res) {
  static_assert(sizeof(HashLinkWksp) <= 312);
  step = st;
  side = sd;
}

bool HashLink::parti_mode(char* ws) const { return hws(this, ws)->parti_mode != 0; }

void HashLink::init(char* ws) {
  HashLinkWksp* w = hws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(HashLinkWksp));
  init_sga_ctl(&w->sga);
  w->cur_parti = -1;
  if (col_num > 0) w->own_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  if (key_num > 0) w->key_cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * key_num));
  w->out_row = w->own_row;
  outer->init(ws);
  inner->init(ws);
}

namespace {

// Decides the current outer row (keys in key_cells) against the candidates
// of one table: the stored inner rows of its chain.
bool decide_outer(HashLink* h, HashLinkWksp* w, char* ws, uint32_t hash) {
  bool null_key = any_null(w->key_cells, h->key_num);
  QVVar* irow = h->inner->region(ws)->out_row;
  int matched = 0;
  bool row_ok = false;  // kind 6: the only candidate compared TRUE
  int8_t verdict = -1;  // -1 undecided
  if (!null_key && w->slot_num) {
    for (HashRow* r = w->slots[slot_of(hash, w->slot_num)]; r && verdict < 0; r = hrow_next(r)) {
      if (hrow_hash(r) != hash) continue;
      unpack_srow(hrow_srow(r), irow, h->inner->col_num);
      if (!keys_equal(h, w->key_cells, irow)) continue;
      if (h->residual && !check_filter(h->residual, ws)) continue;
      switch (h->kind) {
        case SUBLK_EXISTS: verdict = 1; break;
        case SUBLK_ONE_ROW:
          if (++matched > 1) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
          break;
        case SUBLK_NOT_EXISTS: verdict = 0; break;
        case SUBLK_ALL:
          if (!link_test(h, irow, ws)) verdict = 0;
          break;
        case SUBLK_ANY:
          if (link_test(h, irow, ws)) verdict = 1;
          break;
        case SUBLK_SINGLE_CMP:
          if (link_test(h, irow, ws) && ++matched > 1) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
          break;
        case SUBLK_ROW_CMP:
          if (++matched > 1) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
          row_ok = link_test(h, irow, ws);
          break;
        case SUBLK_UNIQUE:
          if (++matched > 1) verdict = 0;
          break;
        default: verdict = 0; break;
      }
    }
  }
  if (verdict >= 0) return verdict == 1;
  switch (h->kind) {
    case SUBLK_ONE_ROW: return matched == 1;
    case SUBLK_SINGLE_CMP: return matched == 1;
    case SUBLK_ROW_CMP: return row_ok;
    case SUBLK_NOT_EXISTS: case SUBLK_UNIQUE: return true;
    case SUBLK_ALL: return !(not_in(h) && null_key && w->inner_rows > 0);
    default: return false;
  }
}

// Swapped: one inner row (in its output row) against the stored outer rows
// of its chain; marks them by kind.
void mark_pass_row(HashLink* h, HashLinkWksp* w, char* ws, uint32_t hash) {
  QVVar* irow = h->inner->region(ws)->out_row;
  QVVar* orow = h->outer->region(ws)->out_row;
  for (HashRow* r = w->slots[slot_of(hash, w->slot_num)]; r; r = hrow_next(r)) {
    if (hrow_hash(r) != hash) continue;
    if ((h->kind == SUBLK_EXISTS || h->kind == SUBLK_NOT_EXISTS) && hrow_marked(r)) continue;
    unpack_srow(hrow_srow(r), orow, h->outer->col_num);
    for (int i = 0; i < h->key_num; i++) compute_expr(h->key_evals[i], &w->key_cells[i], ws);
    if (!keys_equal(h, w->key_cells, irow)) continue;
    if (h->residual && !check_filter(h->residual, ws)) continue;
    switch (h->kind) {
      case SUBLK_EXISTS: case SUBLK_NOT_EXISTS: hrow_mark(r); break;
      case SUBLK_ONE_ROW:
        if (hrow_marked(r)) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        hrow_mark(r);
        break;
      case SUBLK_ALL:
        if (!link_test(h, irow, ws)) hrow_mark(r);
        break;
      case SUBLK_ANY:
        if (link_test(h, irow, ws)) hrow_mark(r);
        break;
      case SUBLK_SINGLE_CMP:
        if (link_test(h, irow, ws)) {
          if (hrow_marked(r)) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
          hrow_mark(r);
        }
        break;
      case SUBLK_ROW_CMP:
        // As when probing: a second match is an error whether or not the
        // first one compared TRUE (SECOND_MARK records a match).
        if (srow_bytes(hrow_srow(r))[0] & SECOND_MARK) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        srow_bytes(hrow_srow(r))[0] |= SECOND_MARK;
        if (link_test(h, irow, ws)) hrow_mark(r);
        break;
      case SUBLK_UNIQUE:
        if (hrow_marked(r)) srow_bytes(hrow_srow(r))[0] |= SECOND_MARK;
        else hrow_mark(r);
        break;
      default: break;
    }
  }
}

// The marking pass over inner rows read from the input or a probe file.
// False when NOT IN met a row of NULLs (nothing is returned then).
bool marking_pass(HashLink* h, HashLinkWksp* w, char* ws, VFile* probe) {
  QVVar* irow = h->inner->region(ws)->out_row;
  bool live = probe || h->inner->begin(ws);
  bool ended = false;
  while (live) {
    poll_cancel(h, ws);
    uint32_t hash;
    if (probe) {
      if (!read_hash_rec(probe, &hash, &w->probe_cell)) break;
      unpack_srow(static_cast<SRow*>(const_cast<void*>(var_bytes(&w->probe_cell))), irow, h->inner->col_num);
    } else {
      if (!h->inner->next(ws)) break;
      irow = h->inner->region(ws)->out_row;
      w->inner_rows++;
      hash = inner_hash(h, irow);
    }
    if (not_in(h) && all_compared_null(h, irow)) ended = true;
    if (any_null(irow, h->key_num) || !w->slot_num) continue;
    mark_pass_row(h, w, ws, hash);
  }
  if (!probe) h->inner->stop(ws);
  return !ended;
}

// Loads partition p's build side into a fresh table; 64 when it does not fit.
void load_parti(HashLink* h, HashLinkWksp* w, char* ws, int p) {
  free_hash_slots(w->slots, w->slot_num);
  free_sga_mems(&w->sga);
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  w->cur_parti = p;
  HashParti& part = w->partis[p];
  HashRow* list = nullptr;
  vf_seek(part.build, 0, 0);
  uint32_t hash;
  Thd* thd = curr_thd();
  for (int64_t rows = 1; read_hash_rec(part.build, &hash, &w->probe_cell); rows++) {
    if (rows % PARTI_POLL_ROWS == 0 && thd->intr_code == INTR_KILL) {
      vf_release_buff(part.build);
      poll_cancel(h, ws);
    }
    const SRow* img = static_cast<const SRow*>(var_bytes(&w->probe_cell));
    int len = srow_len(img);
    auto* r = static_cast<HashRow*>(alloc_sga_mem(&w->sga, HASH_ROW_PREFIX + static_cast<uint64_t>(len)));
    if (!r) {
      free_sga_mems(&w->sga);
      qv_raise(ERR_ERROR, err::MEM_ALLOC);
    }
    memcpy(srow_bytes(hrow_srow(r)), img, static_cast<size_t>(len));
    hrow_set_hash(r, hash);
    hrow_next(r) = list;
    list = r;
  }
  vf_release_buff(part.build);
  link_slots(w, list, slots_for_parti(static_cast<uint32_t>(part.build_num)));
  vf_seek(part.probe, 0, 0);
  w->emit_slot = 0;
  w->emit_row = w->slot_num ? w->slots[0] : nullptr;
  w->probe_done = 0;
}

void prepare(HashLink* h, HashLinkWksp* w, char* ws) {
  Scan* s = h->swapped ? h->outer : h->inner;
  Scan* p = h->swapped ? h->inner : h->outer;
  w->inner_rows = 0;
  w->prepared = 1;
  if (!s->begin(ws)) {
    s->stop(ws);
    link_slots(w, nullptr, 10);
    if (h->swapped) {
      // No outer row: nothing to return, but the inner side is not read.
      w->end = 1;
    }
    return;
  }
  int n = s->col_num;
  HashRow* list = nullptr;
  int64_t stored = 0;
  while (s->next(ws)) {
    // Read after next: a source may hand out each row in a buffer of its
    // choosing (a HashLink returns its outer's row, or its own before the
    // first).
    QVVar* cells = s->region(ws)->out_row;
    poll_cancel(h, ws);
    uint32_t hash;
    if (h->swapped) {
      hash = outer_hash(h, h->key_evals, h->key_num, w->key_cells, ws);
    } else {
      w->inner_rows++;
      if (not_in(h) && all_compared_null(h, cells)) {
        s->stop(ws);
        w->end = 1;
        return;
      }
      // An inner row with a NULL key is nobody's candidate.
      if (any_null(cells, h->key_num)) continue;
      hash = inner_hash(h, cells);
    }
    if (!w->parti_mode) {
      HashRow* r = store(w, cells, n, hash, stored);
      if (r) {
        hrow_next(r) = list;
        list = r;
        stored++;
        continue;
      }
      w->parti_num = g_hash_parti_num;
      w->partis = static_cast<HashParti*>(mc_alloc0(curr_mem(), sizeof(HashParti) * w->parti_num));
      for (int i = 0; i < w->parti_num; i++) {
        w->partis[i].build = open_spill_file(false);
        w->partis[i].probe = open_spill_file(false);
      }
      w->parti_mode = 1;
      for (HashRow* r2 = list; r2; r2 = hrow_next(r2)) {
        HashParti& part = w->partis[parti_of(hrow_hash(r2), w->parti_num)];
        write_hash_rec(part.build, hrow_hash(r2), hrow_srow(r2));
        part.build_num++;
      }
      list = nullptr;
      free_ctx_rows(w->ctx_rows, w->ctx_num);
      free_sga_mems(&w->sga);
    }
    spill(w, cells, n, hash, false);
  }
  s->stop(ws);
  if (!w->parti_mode) {
    link_slots(w, list, slots_for_rows(static_cast<uint32_t>(stored)));
    if (h->swapped) {
      if (!marking_pass(h, w, ws, nullptr)) w->end = 1;
      w->emit_slot = 0;
      w->emit_row = w->slots[0];
    }
    return;
  }
  for (int i = 0; i < w->parti_num; i++) vf_release_buff(w->partis[i].build);
  // The probe side into its partitions.
  if (p->begin(ws)) {
    while (p->next(ws)) {
      QVVar* pcells = p->region(ws)->out_row;
      poll_cancel(h, ws);
      uint32_t hash;
      if (h->swapped) {
        w->inner_rows++;
        if (not_in(h) && all_compared_null(h, pcells)) {
          p->stop(ws);
          w->end = 1;
          return;
        }
        if (any_null(pcells, h->key_num)) continue;
        hash = inner_hash(h, pcells);
      } else {
        hash = outer_hash(h, h->key_evals, h->key_num, w->key_cells, ws);
      }
      spill(w, pcells, p->col_num, hash, true);
    }
  }
  p->stop(ws);
  for (int i = 0; i < w->parti_num; i++) vf_release_buff(w->partis[i].probe);
}

// Swapped: whether a stored outer row (unpacked in the outer output row)
// qualifies by its marks.
bool stored_qualifies(HashLink* h, HashLinkWksp* w, HashRow* r, char* ws) {
  uint8_t b = srow_bytes(hrow_srow(r))[0];
  bool marked = b & 1;
  switch (h->kind) {
    case SUBLK_NOT_EXISTS: return !marked;
    case SUBLK_ALL:
      if (marked) return false;
      if (not_in(h) && w->inner_rows > 0) {
        for (int i = 0; i < h->key_num; i++) compute_expr(h->key_evals[i], &w->key_cells[i], ws);
        if (any_null(w->key_cells, h->key_num)) return false;
      }
      return true;
    case SUBLK_UNIQUE: return !(b & SECOND_MARK);
    case SUBLK_EXPR: case SUBLK_MATCH: return false;
    default: return marked;
  }
}

}  // namespace

bool HashLink::begin(char* ws) {
  HashLinkWksp* w = hws(this, ws);
  w->row_num = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  if (!w->prepared) prepare(this, w, ws);
  if (w->end) return false;
  if (w->parti_mode) {
    load_parti(this, w, ws, 0);
    if (swapped && !marking_pass(this, w, ws, w->partis[0].probe)) w->end = 1;
    return !w->end;
  }
  if (!swapped) return outer->begin(ws);
  return true;
}

bool HashLink::next(char* ws) {
  HashLinkWksp* w = hws(this, ws);
  w->row_num++;
  poll_cancel(this, ws);
  if (w->end) return false;
  QVVar* orow = outer->region(ws)->out_row;
  for (;;) {
    if (!swapped) {
      uint32_t hash;
      bool have;
      if (!w->parti_mode) {
        have = outer->next(ws);
        if (have) {
          orow = outer->region(ws)->out_row;
          hash = outer_hash(this, key_evals, key_num, w->key_cells, ws);
        }
      } else {
        have = read_hash_rec(w->partis[w->cur_parti].probe, &hash, &w->probe_cell);
        if (have) {
          unpack_srow(static_cast<SRow*>(const_cast<void*>(var_bytes(&w->probe_cell))), orow, outer->col_num);
          for (int i = 0; i < key_num; i++) compute_expr(key_evals[i], &w->key_cells[i], ws);
        }
      }
      if (have) {
        poll_cancel(this, ws);
        if (decide_outer(this, w, ws, hash) && check_filter(filter, ws)) {
          w->out_row = orow;
          return true;
        }
        continue;
      }
    } else {
      while (w->emit_row || w->emit_slot + 1 < w->slot_num) {
        if (!w->emit_row) {
          w->emit_row = w->slots[++w->emit_slot];
          continue;
        }
        HashRow* r = w->emit_row;
        w->emit_row = hrow_next(r);
        poll_cancel(this, ws);
        unpack_srow(hrow_srow(r), orow, outer->col_num);
        if (stored_qualifies(this, w, r, ws) && check_filter(filter, ws)) {
          w->out_row = orow;
          return true;
        }
      }
    }
    // The table (or partition) is done.
    if (w->parti_mode && w->cur_parti + 1 < w->parti_num) {
      vf_release_buff(w->partis[w->cur_parti].probe);
      load_parti(this, w, ws, w->cur_parti + 1);
      if (swapped && !marking_pass(this, w, ws, w->partis[w->cur_parti].probe)) {
        w->end = 1;
        return false;
      }
      continue;
    }
    w->out_row = w->own_row;
    w->end = 1;
    return false;
  }
}

void HashLink::pause(char* ws) {
  HashLinkWksp* w = hws(this, ws);
  if (w->parti_mode && w->cur_parti >= 0) vf_release_buff(w->partis[w->cur_parti].probe);
  (swapped ? inner : outer)->pause(ws);
}

void HashLink::stop(char* ws) {
  HashLinkWksp* w = hws(this, ws);
  if (!w->parti_mode && !swapped) outer->stop(ws);
  free_sga_mems(&w->sga);
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  if (w->parti_mode) {
    for (int p = 0; p < w->parti_num; p++) {
      delete_vfile(w->partis[p].probe);
      delete_vfile(w->partis[p].build);
    }
    mc_free(w->partis);
    w->partis = nullptr;
    w->parti_mode = 0;
    w->parti_num = 0;
  }
  var_release(&w->probe_cell);
  free_hash_slots(w->slots, w->slot_num);
  w->emit_row = nullptr;
  w->emit_slot = 0;
  w->prepared = 0;
  w->end = 0;
  w->cur_parti = -1;
}

void HashLink::clean(char* ws) {
  HashLinkWksp* w = hws(this, ws);
  outer->clean(ws);
  inner->clean(ws);
  if (w->own_row) {
    for (int i = 0; i < col_num; i++) var_release(&w->own_row[i]);
    mc_free(w->own_row);
    w->own_row = nullptr;
  }
  if (w->key_cells) {
    for (int i = 0; i < key_num; i++) var_release(&w->key_cells[i]);
    mc_free(w->key_cells);
    w->key_cells = nullptr;
  }
  if (w->ctx_rows) {
    mc_free(w->ctx_rows);
    w->ctx_rows = nullptr;
  }
  w->out_row = nullptr;
}

int HashLink::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                  int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  // The subquery's SubQry runs inside each ejector over its child's rows;
  // NOT IN's NULL rule reads the whole subquery, which no instance sees.
  if (inner->node_tag != ST_SUB_QRY || not_in) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* sq = static_cast<SubQry*>(inner);
  if (sq->stop_cond || sq->col_num < key_num) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // Both sides hash the key values alike: the outer side its key trees, the
  // subquery side the trees of its first key_num columns.
  int inner_n = sq->child->run(ws, tid, first, count, step, PE{}, 1, key_num, sq->targets, ejes, nullptr, 2);
  int outer_n = outer->run(ws, tid, first, count, step, PE{}, 1, key_num, key_evals, ejes, nullptr, 1);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.filter = filter;
  EjeLocal l{eje_plan_wksp(), nullptr};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_hash_link_ej(ws, pe, a, outer_n, inner_n, swapped, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
